// The descriptions of tables and columns the data access layer hands out
// (filled by the owning link, completed by the multiplexor), the result codes
// of its operations, and the lookups of a connection's descriptions. The
// validator, the engine and the links share them; the operations themselves
// are in dal/dal.h.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "frame/typeinfo.h"

struct DAL_HANDLE;

using DAL_RESULT = int32_t;
enum : int32_t {
    DAL_OK = 0,           // success
    DAL_INFO = 1,         // success with information (a warning was posted)
    DAL_NO_DATA = 2,      // end of rows, or nothing to answer
    DAL_ERROR = 3,        // error (a diagnostic has been posted)
    DAL_NOT_FOUND = 4,    // the link does not know the table; ask the next link
    DAL_UNKNOWN = 5,      // a change went out and no answer came: it may have been made (a diagnostic has
                          // been posted)
};

enum {
    DAL_NAME_SIZE = 128,   // every catalog, schema, table, column and link name field
    DAL_LINK_COUNT = 3,    // links of every connection
    DAL_LINK_VIEWS = 0,
    DAL_LINK_INFO_SCHEMA = 1,
    DAL_LINK_SUGAR = 2,
};

struct DAL_TABLEINFO {
    char catalog[DAL_NAME_SIZE];
    char schema[DAL_NAME_SIZE];
    char table[DAL_NAME_SIZE];
    int32_t column_count;
    int32_t key_count;       // columns that form the primary key
    int32_t link_index;      // set by DALGetTableInfo
    int32_t link_word;       // cleared by the view and information-schema links
    int32_t pass_through;    // 1 when the owning link takes whole statements (never here)
    char link_name[DAL_NAME_SIZE];  // the owning link's name; DDL routes by it
};

struct DAL_COLUMNINFO {
    char catalog[DAL_NAME_SIZE];
    char schema[DAL_NAME_SIZE];
    char table[DAL_NAME_SIZE];
    char column[DAL_NAME_SIZE];
    TYPEINFO type;
    int32_t ordinal;     // from 1
    int32_t link_index;  // set by DALGetColumnInfo
    int32_t used;        // cleared by DALGetColumnInfo; the engine marks the columns a query reads
    // 1 for a flag: a column of true and false that its link describes as an
    // integer type (TINYINT). A value written to it is converted to SQL_BIT
    // (see written_type), never cut to an integer first.
    int32_t flag;
};

// The SQL type a value written into a column is converted to: SQL_BIT for a
// flag (an expression's number is true unless it is 0, a parameter follows
// ODBC's table for SQL_BIT), else the column's own type.
inline int32_t written_type(const DAL_COLUMNINFO* column) { return column->flag ? SQL_BIT : column->type.sql_type; }

// One record of the key-column array of DALTablePKInfo.
struct DAL_PKINFO {
    char column[DAL_NAME_SIZE];
    int32_t position;  // from 1
};

// The description lookups of a connection's multiplexor, in the signatures of
// DALGetTableInfo, DALGetColumnInfo and DALTablePKInfo (dal/dal.h). The
// multiplexor sets DBC::tables to its own when it is opened; the validator
// looks tables up through them.
struct TABLE_LOOKUP {
    DAL_RESULT (*table_info)(void* caller, DAL_HANDLE* dal, const char* link, int32_t link_len,
                             const char* catalog, int32_t catalog_len, const char* schema, int32_t schema_len,
                             const char* table, int32_t table_len, DAL_TABLEINFO* info);
    DAL_RESULT (*column_info)(void* caller, DAL_HANDLE* dal, const char* catalog, int32_t catalog_len,
                              const char* schema, int32_t schema_len, const char* table, int32_t table_len,
                              int32_t count, DAL_COLUMNINFO* columns, DAL_TABLEINFO* info);
    DAL_RESULT (*pk_info)(void* caller, DAL_HANDLE* dal, const char* catalog, int32_t catalog_len,
                          const char* schema, int32_t schema_len, const char* table, int32_t table_len,
                          int32_t count, DAL_PKINFO* keys, DAL_TABLEINFO* info, void* extra);
};
