// Catalog results: the ODBC catalog functions (SQLTables, SQLColumns, ...,
// SQLGetTypeInfo) describe a fixed result from a static table of result
// columns, run one multiplexor catalog call on a DAL_ITERATOR and hand the
// rows to the application through the statement's record set, sorted by the
// ODBC ordering columns. The information-schema link reaches the same set-up
// through the statement service (dal/internal_stmt.h), which hands it to
// set_up_internal_catalog.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "dal/internal_stmt.h"
#include "frame/handles.h"

struct NODE;

// Sets an internal statement up with a catalog result (the statement
// service's catalog): 0, 1, or -1 after a diagnostic on the statement.
int set_up_internal_catalog(STMT* stmt, CatalogSetup which, const char* catalog, const char* schema,
                            const char* table);

// One result column of a catalog function.
struct CATALOG_COLUMN {
    const char* name;
    int32_t sql_type;  // SQL_VARCHAR, SQL_SMALLINT, SQL_INTEGER or SQL_CHAR
    int32_t length;
    int32_t nullable;
    int32_t reserved;  // always 0
};

// A text argument of a catalog call: none with length 0 when the
// application passed a null pointer; SQL_NTS for a NUL-terminated text.
struct CATALOG_TEXT {
    const char* text;
    int32_t length;
};

// A result column whose value must equal a text exactly: a quoted
// identifier argument, which the links match without regard to case.
struct CATALOG_EXACT_NAME {
    int32_t column;  // from 1
    const char* text;
};

// The arguments of one catalog call in ODBC order: texts in texts[], the
// other arguments in numbers[] (SQLSpecialColumns: identifier type, scope,
// nullable; SQLStatistics: unique, reserved; SQLGetTypeInfo: the SQL type),
// and the names the rows must hold exactly.
struct CATALOG_ARGS {
    CATALOG_TEXT texts[6];
    int32_t numbers[3];
    CATALOG_EXACT_NAME exact[6];
    int32_t exact_count;
};

// Builds the IRD of a catalog result from its column table, installs the
// CATALOG_EXEC (with its DAL_ITERATOR and, with ordering columns, its sort)
// as the statement's current execution and creates the record set. keys are
// the 1-based ordering columns. 0, 1 (01S02: a cursor attribute was forced
// to a read-only static cursor's) or -1 with the diagnostic posted.
int generate_descriptors(STMT* stmt, int function, const CATALOG_COLUMN* columns, int column_count, int key_count,
                         const int* keys);

// Runs the multiplexor catalog call of the function (an SQL_API_ identifier)
// on the current CATALOG_EXEC's iterator and, for a sorted result, reads all
// rows into the sort. The multiplexor result (0, 1), or -1 (3 from the
// multiplexor is returned as it is; its diagnostic stands).
int query_catalog(STMT* stmt, int function, const CATALOG_ARGS* args);

// Row functions of a catalog result: the next row from the multiplexor
// (fetch_tables) or from the finished sort (fetch_table_from_sort, which also
// delivers the row to the bound columns). 0, 1, 100 or -1.
int fetch_tables(STMT* stmt, int orientation, SQLLEN offset, NODE* record);
int fetch_table_from_sort(STMT* stmt, int orientation, SQLLEN offset, NODE* record);

// Sets the connection's current catalog from the first catalog the links
// list ("CATALOG" when none can be read).
void get_current_catalog(DBC* dbc);

// The result-column tables and ordering columns of the catalog functions.
struct CATALOG_FUNCTION {
    int function;                    // SQL_API_ identifier
    const CATALOG_COLUMN* columns;
    int column_count;
    const int* keys;                 // 1-based ordering columns
    int key_count;
};
// The description of a function; none for one that is not a catalog function.
// foreign_keys_by_pk chooses SQLForeignKeys' ordering (a primary-key table
// name was given).
const CATALOG_FUNCTION* catalog_function(int function, bool foreign_keys_by_pk = false);
