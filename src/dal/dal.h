// The data access multiplexor: every connection owns one DAL_HANDLE that puts
// three links (stored views, the INFO_SCHEMA tables, the SugarCRM server)
// behind one interface. The engine and the statement layer reach table data,
// catalog results, DDL and transactions only through the DAL... functions
// declared here; the validator, which lies below, asks for table
// descriptions through the lookups DALOpen hands to the connection. A link
// reaches the driver only through the service callback it is handed when it
// is opened: the DBC and STMT pointers it is given are opaque to it (it
// passes them back in requests and never reads the records).
//
// Every multiplexor and link operation answers a DAL_RESULT; the results,
// the table and column descriptions and the lookups are declared in
// frame/table_descriptions.h.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "frame/table_descriptions.h"
#include "frame/typeinfo.h"
#include "support/connattr.h"
#include "support/longbuf.h"
#include "support/pool.h"
#include "support/shared_int.h"
#include "support/value.h"

struct DBC;
struct STMT;
struct NODE;
struct PARSE_HANDLE;

// ---------------------------------------------------------------------------
// Sizes and codes

enum {
    DAL_OUTPUT_SIZE = 4096,  // output connection text a link's Connect may write (4095 + NUL)
};

// Catalog codes an iterator carries.
enum {
    DAL_CATALOG_NONE = 0,
    DAL_CATALOG_TABLES = 1,
    DAL_CATALOG_COLUMNS = 2,
    DAL_CATALOG_STATISTICS = 3,
    DAL_CATALOG_SPECIAL_COLUMNS = 4,
    DAL_CATALOG_PRIMARY_KEYS = 5,
    DAL_CATALOG_PRIVILEGES = 6,
    DAL_CATALOG_FOREIGN_KEYS = 7,
};

// Engine information items (DALGetInfo).
enum {
    DAL_INFO_RESTRICTIONS = 1,  // int32 mask: 1 column-to-column, 2 LIKE as written, 4 IS NULL
    DAL_INFO_COST_FACTOR = 2,   // double
    DAL_INFO_NUMERIC = 3,       // int32: non-zero, exact numerics are read as SQL_C_NUMERIC
    DAL_INFO_DEFERRED = 4,      // int32: non-zero, columns are read on demand
    DAL_INFO_ANSWERED = 5,      // int32
    DAL_INFO_PREFIX = 6,        // int32: optimiser statistics
    DAL_INFO_WHOLE_WHERE = 7,   // int32: a one-table WHERE may go to the link as OR-ed restrictions
    DAL_INFO_ROW_COUNT = 8,     // DAL_ROW_COUNT: the rows of the table it names, as far as the link knows
    DAL_INFO_FILTERS_COLUMN = 9,  // DAL_COLUMN_FILTER: whether the link applies "column = value" itself
};

// The answer of DAL_INFO_FILTERS_COLUMN: the asker sets table and column;
// a link that knows sets filters to 1 when it reads only the rows an
// equality on the column leaves (a lookup by key), 0 when it reads them all.
struct DAL_COLUMN_FILTER {
    const struct DAL_TABLEINFO* table;
    const struct DAL_COLUMNINFO* column;
    int32_t filters = -1;
};

// The answer of DAL_INFO_ROW_COUNT: the asker sets table and rows -1; a link
// that knows the table's row count sets rows. With restrictions (their
// values set), the rows they match as far as the link can tell (an upper
// bound when it can apply only some of them).
struct DAL_ROW_COUNT {
    const struct DAL_TABLEINFO* table;
    int64_t rows;
    int32_t restriction_count = 0;
    struct RESTRICTION** restrictions = nullptr;
    int32_t restricted = 0;  // set by a link whose rows are the restrictions' count
};

// Restriction operators (operator codes of OPERATOR_NODE, plus the predicates).
enum {
    DAL_OP_LT = 7,
    DAL_OP_GT = 8,
    DAL_OP_GE = 9,
    DAL_OP_LE = 10,
    DAL_OP_EQ = 11,
    DAL_OP_NE = 12,
    DAL_OP_LIKE = 14,
    DAL_OP_IS_NULL = 15,
    DAL_OP_IN = 16,
    DAL_OP_OR = 17,  // alternatives: holds when any of its alternatives holds
};

// ---------------------------------------------------------------------------
// Conditions and values handed to a link

// One condition on one column handed to a link. The operator reads: subject,
// operator, value. An OR node (DAL_OP_OR) has no column and no value: it
// holds its alternatives, each a condition on one column.
struct RESTRICTION {
    DAL_COLUMNINFO* column;         // the restricted column
    int32_t column_number;          // from 1
    DAL_COLUMNINFO* second_column;  // column-to-column comparison within one table, else none
    int32_t second_column_number;   // 0 when none
    int32_t op;                     // DAL_OP_...
    NODE* expression;               // the other side; the predicate node for LIKE, IS NULL, IN
    VALUE* value;                   // the evaluated value, converted to the column's type
    NODE* column_node;              // the subject's column reference
    int32_t recheck;                // re-check counter of the engine
    int32_t alternative_count;      // DAL_OP_OR: its alternatives, else 0
    RESTRICTION** alternatives;
};

// The restrictions a StartQuery received, as one list: the alternatives of a
// lone OR node (*alternatives true), else the restrictions themselves, all
// of which hold (*alternatives false). Returns how many.
inline int32_t restriction_list(int32_t count, RESTRICTION** restrictions, RESTRICTION*** list, bool* alternatives) {
    *alternatives = count == 1 && restrictions && restrictions[0] && restrictions[0]->op == DAL_OP_OR;
    if (!*alternatives) {
        *list = restrictions;
        return count;
    }
    *list = restrictions[0]->alternatives;
    return restrictions[0]->alternative_count;
}

// One record of the column-value array that Insert and UpdateRow receive.
struct DAL_COLUMN_VALUE {
    DAL_COLUMNINFO* column;
    int32_t column_number;  // from 1
    VALUE* value;           // none: the column gets no value
    int32_t changed;        // UpdateRow writes only changed columns
};

// ---------------------------------------------------------------------------
// The service callback offered to every link.

enum {
    DAL_REQUEST_POST_ERROR = 1,
    DAL_REQUEST_ALLOCATE = 2,
    DAL_REQUEST_LONG_LENGTH = 3,
    DAL_REQUEST_LONG_READ = 4,
    DAL_REQUEST_COMPILE_LIKE = 5,
    DAL_REQUEST_TEST_PREDICATE = 6,
    DAL_REQUEST_DESCRIBE_TYPE = 7,
    DAL_REQUEST_LONG_REWIND = 8,
    DAL_REQUEST_ATTRIBUTE_WORD = 9,
    DAL_REQUEST_CREDENTIALS = 10,
    DAL_REQUEST_EVALUATE = 11,
    DAL_REQUEST_HANDLE_STATE = 12,
};

// Request blocks; the first field of each is the handle or value concerned.
struct DAL_REQ_POST {            // 1: post a diagnostic
    void* handle;                // DBC or STMT that receives it
    const char* origin;
    int32_t native;
    const char* sqlstate;
    const char* message;
};
struct DAL_REQ_ALLOC {           // 2: allocate memory
    MEM_HANDLE pool;
    int64_t size;
    void* block;                 // out, none on failure
};
struct DAL_REQ_LONG {            // 3 length, 4 read, 8 rewind of a long value
    VALUE* value;                // a VT_LONG_CHAR or VT_LONG_BINARY value
    void* buffer;                // 4
    int64_t size;                // 4
    int64_t length;              // out: 3 the total length, 4 the bytes delivered
    int32_t status;              // out (4): 0 complete, 1 more data, above 1 error
};
struct DAL_REQ_LIKE {            // 5: compile a LIKE pattern
    NODE* like;
    MEM_HANDLE pool;
    int32_t result;              // out: 0 ok, -1 failure
};
struct DAL_REQ_PREDICATE {       // 6: test a predicate
    int32_t* is_true;
    int32_t result;              // out: 0 evaluated, -1 error
    NODE* predicate;
    STMT* stmt;
};
struct DAL_REQ_TYPE {            // 7: describe an SQL type
    TYPEINFO* type;
    int32_t sql_type;
    int32_t result;              // out: 0, or -1 unknown type
};
struct DAL_REQ_WORD {            // 9: connection attribute word
    DBC* dbc;
    int32_t word;                // out
};
struct DAL_REQ_CREDENTIALS {     // 10: the connection's user id and password
    DBC* dbc;
    char user[DAL_NAME_SIZE];    // out: "UID", empty when absent
    char password[DAL_NAME_SIZE];  // out: "PWD", empty when absent
    int32_t result;              // out: 0, or -1 when a value does not fit (both left empty)
};
struct DAL_REQ_EVAL {            // 11: evaluate an expression
    VALUE* value;                // out, none on error
    NODE* expression;
    void* argument;
    STMT* stmt;
};

struct DAL_REQ_STATE {           // 12: what a link needs to know of the handle its work is for
    void* handle;                // the DBC or STMT (none: every answer stays empty)
    int64_t deadline;            // out: a statement's query deadline (monotonic ms), 0 none
    const SharedInt32* cancel;   // out: the flag SQLCancel raises for a statement's work, none otherwise
    int32_t login_wait;          // out: a connection's login bound in seconds (login time-out, else
                                 // connection time-out), 0 none
    int32_t request_wait;        // out: seconds each request made for a connected connection or its
                                 // statements may take (connection time-out), 0 none
};

union DAL_REQUEST {
    void* first;
    DAL_REQ_POST post;
    DAL_REQ_ALLOC alloc;
    DAL_REQ_LONG longval;
    DAL_REQ_LIKE like;
    DAL_REQ_PREDICATE predicate;
    DAL_REQ_TYPE type;
    DAL_REQ_WORD word;
    DAL_REQ_CREDENTIALS credentials;
    DAL_REQ_EVAL eval;
    DAL_REQ_STATE state;
};

using DAL_SERVICE = void (*)(int32_t code, DAL_REQUEST* request);

// The multiplexor's service callback.
extern "C" void dal_link_request(int32_t code, DAL_REQUEST* request);

// ---------------------------------------------------------------------------
// The link interface: 49 operation slots in their fixed order. "h" is the
// link handle that Open returned, "c" a link cursor made by OpenIterator.
// Lengths may be SQL_NTS (-3). A slot is none when the link lacks the
// operation; a link fills its table by slot name (designated initialisers),
// so that a slot can never land in another's place.

using DAL_TEXT = const char*;

struct DAL_LINK_OPS {
    // 0-5: life cycle and information
    DAL_RESULT (*Open)(DBC* dbc, void** h, DAL_SERVICE service, const char* dsn) = nullptr;
    DAL_RESULT (*Close)(void* h) = nullptr;
    DAL_RESULT (*Connect)(void* h, CONN_ATTR_LIST* attributes, void* window, char* out, int32_t out_size) = nullptr;
    DAL_RESULT (*Disconnect)(void* h) = nullptr;
    DAL_RESULT (*GetInfo)(void* h, int32_t item, void* answer) = nullptr;
    DAL_RESULT (*SetInfo)(void* h, int32_t option, int32_t value) = nullptr;
    // 6-7: descriptions; caller is the STMT or DBC record asking
    DAL_RESULT (*GetTableInfo)(void* caller, void* h, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                               int32_t schema_len, DAL_TEXT table, int32_t table_len, DAL_TABLEINFO* info) = nullptr;
    DAL_RESULT (*GetColumnInfo)(void* caller, void* h, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                                int32_t schema_len, DAL_TEXT table, int32_t table_len, int32_t count,
                                DAL_COLUMNINFO* columns) = nullptr;
    // 8-11: cursors
    void* (*OpenIterator)(STMT* stmt, void* h) = nullptr;
    void (*CloseIterator)(void* c) = nullptr;
    void (*ResetIterator)(void* c) = nullptr;
    DAL_RESULT (*Fetch)(void* c) = nullptr;
    // 12-19: catalog calls
    DAL_RESULT (*Tables)(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                         DAL_TEXT table, int32_t table_len, DAL_TEXT types, int32_t types_len) = nullptr;
    DAL_RESULT (*Columns)(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                          DAL_TEXT table, int32_t table_len, DAL_TEXT column, int32_t column_len) = nullptr;
    DAL_RESULT (*ColumnPrivileges)(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                                   int32_t schema_len, DAL_TEXT table, int32_t table_len, DAL_TEXT column,
                                   int32_t column_len) = nullptr;
    DAL_RESULT (*PrimaryKeys)(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                              DAL_TEXT table, int32_t table_len) = nullptr;
    DAL_RESULT (*SpecialColumns)(void* c, int32_t identifier_type, DAL_TEXT catalog, int32_t catalog_len,
                                 DAL_TEXT schema, int32_t schema_len, DAL_TEXT table, int32_t table_len,
                                 int32_t scope, int32_t nullable) = nullptr;
    DAL_RESULT (*Statistics)(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                             DAL_TEXT table, int32_t table_len, int32_t unique, int32_t reserved) = nullptr;
    DAL_RESULT (*ForeignKeys)(void* c, DAL_TEXT pk_catalog, int32_t pk_catalog_len, DAL_TEXT pk_schema,
                              int32_t pk_schema_len, DAL_TEXT pk_table, int32_t pk_table_len, DAL_TEXT fk_catalog,
                              int32_t fk_catalog_len, DAL_TEXT fk_schema, int32_t fk_schema_len, DAL_TEXT fk_table,
                              int32_t fk_table_len) = nullptr;
    DAL_RESULT (*TablePrivileges)(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                                  int32_t schema_len, DAL_TEXT table, int32_t table_len) = nullptr;
    // 20-22: rows
    // 0 complete, 1 truncated (more data), 3 error; *length -1 for NULL.
    DAL_RESULT (*GetData)(void* c, int32_t column, int32_t c_type, void* buffer, SQLLEN buffer_length,
                          SQLLEN* length) = nullptr;
    // Starts a query of the table with count restrictions that all hold, or
    // with one OR node (DAL_OP_OR) whose alternatives are the restrictions
    // (restriction_list reads both). What a pushed restriction means:
    //  - The link must return every row the restrictions keep; it may return
    //    more. A restriction it cannot apply exactly (a type the server
    //    compares otherwise, a value it would round) it applies more widely or
    //    not at all, never more narrowly; an OR node it applies whole or not at
    //    all, since a missing alternative would leave out that alternative's
    //    rows.
    //  - The engine trusts the link: it does not test a pushed restriction on
    //    every row the link returns, but only on a sample of them (the first
    //    ten, then every tenth up to 100, every hundredth up to 1,000, every
    //    thousandth after; engine/table_scan.cpp, recheck_rejects), dropping a
    //    sampled row that fails and sampling afresh from there. Alternatives
    //    are not sampled. The query's whole condition is still evaluated on
    //    every joined row, so a link that returns more rows costs time, never
    //    a wrong answer; one that leaves out rows gives a wrong answer the
    //    engine cannot see.
    //  - The restrictions, their values and the array are the engine's and
    //    live only for the call; a link that needs them later copies them.
    // The capabilities the link answers for DAL_INFO_RESTRICTIONS decide
    // which kinds it is sent (column-to-column, LIKE, IS NULL).
    DAL_RESULT (*StartQuery)(void* c, DAL_TABLEINFO* info, DAL_COLUMNINFO* columns, int32_t* key_positions,
                             int32_t count, RESTRICTION** restrictions) = nullptr;
    DAL_RESULT (*GetTypeInfo)(void* c, int32_t sql_type) = nullptr;
    // 23-27: DDL and keys (the DDL records are the runners' own; links pass them on opaquely)
    DAL_RESULT (*CreateTable)(void* c, DAL_TABLEINFO* info, int32_t column_count, void* columns,
                              int32_t constraint_count, void* constraints, int32_t item_count, void* items) = nullptr;
    DAL_RESULT (*CreateIndex)(void* c, DAL_TABLEINFO* info, void* index, int32_t non_unique, int32_t column_count,
                              void* columns) = nullptr;
    DAL_RESULT (*DropTable)(void* c, DAL_TABLEINFO* info) = nullptr;
    DAL_RESULT (*DropIndex)(void* c, DAL_TABLEINFO* info, void* index) = nullptr;
    DAL_RESULT (*TablePKInfo)(void* caller, void* h, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                              int32_t schema_len, DAL_TEXT table, int32_t table_len, int32_t count,
                              DAL_PKINFO* keys, DAL_TABLEINFO* info, void* extra) = nullptr;
    // 28-31: row access by key and changes
    DAL_RESULT (*FetchRow)(void* c, DAL_TABLEINFO* info, DAL_COLUMNINFO* columns, int32_t key_count,
                           RESTRICTION* keys, int32_t mode, void* row) = nullptr;
    // Insert's new_key, when given, is a std::string where the link may put
    // the key of the row it made, as text, for messages that name the row.
    DAL_RESULT (*Insert)(void* c, DAL_TABLEINFO* info, int32_t value_count, DAL_COLUMN_VALUE* values,
                         int64_t* rows, void* new_key) = nullptr;
    DAL_RESULT (*DeleteRow)(void* c, DAL_TABLEINFO* info, int32_t key_count, RESTRICTION* keys,
                            int64_t* rows) = nullptr;
    DAL_RESULT (*UpdateRow)(void* c, DAL_TABLEINFO* info, int32_t key_count, RESTRICTION* keys,
                            int32_t value_count, DAL_COLUMN_VALUE* values, int64_t* rows, void* extra) = nullptr;
    // 32-33: transactions
    DAL_RESULT (*StartTransaction)(DBC* dbc, void* h) = nullptr;
    DAL_RESULT (*EndTransaction)(DBC* dbc, void* h, int32_t completion) = nullptr;
    // 34-37: DCL and ALTER TABLE
    DAL_RESULT (*Grant)(void* c, DAL_TABLEINFO* info, void* privilege) = nullptr;
    DAL_RESULT (*Revoke)(void* c, DAL_TABLEINFO* info, void* privilege) = nullptr;
    DAL_RESULT (*DropColumn)(void* c, DAL_TABLEINFO* info, const char* column, int32_t column_number) = nullptr;
    DAL_RESULT (*AddColumn)(void* c, DAL_TABLEINFO* info, int32_t count, void* columns) = nullptr;
    // 38-48: no link of this system fills these, but for SetFreshReads (41,
    // the SugarCRM link) and SetTimeout (48, none)
    DAL_RESULT (*AddConstraint)(void* c, DAL_TABLEINFO* info, int32_t count, void* constraints, void* a,
                                void* b) = nullptr;
    DAL_RESULT (*Procedures)(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                             DAL_TEXT procedure, int32_t procedure_len) = nullptr;
    DAL_RESULT (*ProcedureColumns)(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                                   int32_t schema_len, DAL_TEXT procedure, int32_t procedure_len, DAL_TEXT column,
                                   int32_t column_len) = nullptr;
    // The cursor's queries (and their further pages) are answered from the
    // server as it is now, never from replies the link keeps (on 1), or as
    // the link sees fit (0). Set before StartQuery; kept across
    // ResetIterator.
    void (*SetFreshReads)(void* c, int32_t on) = nullptr;
    void (*Reserved42)() = nullptr;
    void (*Reserved43)() = nullptr;
    DAL_RESULT (*Prepare)(void* c, DAL_TABLEINFO* info, PARSE_HANDLE* parse, int32_t link_index, void* a, void* b,
                          int32_t n) = nullptr;
    void (*Reserved45)() = nullptr;
    DAL_RESULT (*CreateUser)(void* c, const char* user, const char* password) = nullptr;
    DAL_RESULT (*DropUser)(void* c, const char* user) = nullptr;
    void (*SetTimeout)(void* c, int32_t seconds) = nullptr;
};
static_assert(sizeof(DAL_LINK_OPS) == 49 * sizeof(void*), "the link interface has 49 slots");

// One link of a connection.
struct DAL_LINK {
    int32_t status;            // 0 cursor opened; 3 failed or not asked by the current catalog call
    int32_t no_pass_through;   // 0 for every link of this system
    char name[DAL_NAME_SIZE];  // "$$$VIEWS$$$", "$$$INFO_SCHEMA$$$", "" (SugarCRM)
    DAL_LINK_OPS ops;
    void* handle;              // what Open returned; none until opened
};

// The slot tables of the multiplexor's own links (0 and 1).
extern const DAL_LINK_OPS view_link_ops;
extern const DAL_LINK_OPS info_link_ops;

// Link 2, the SugarCRM link, is not the multiplexor's: the link registers its
// slot table here (crm/vek_link.cpp) while the driver loads, and every
// connection's link 2 is the table registered (one without operations until
// then).
void dal_register_server_link(const DAL_LINK_OPS* ops);
const DAL_LINK_OPS* dal_server_link();

// One multiplexor per connection.
struct DAL_HANDLE {
    DBC* dbc;
    int32_t link_count;                      // 3 after DALConnect
    std::vector<std::unique_ptr<DAL_LINK>> links;  // an entry is none when it could not be made
    char name[DAL_NAME_SIZE];
    int32_t transaction_active;
    // The attribute list link 2 was connected with.
    CONN_ATTR_LIST link_attributes;
    // Link tables used by DALConnect instead of the three standard ones (tests).
    std::vector<const DAL_LINK_OPS*> link_tables;
    std::vector<const char*> link_names;
};

// One cursor over the links per table scan or catalog call of a statement.
struct DAL_ITERATOR {
    DAL_HANDLE* dal;
    STMT* stmt;
    std::vector<void*> cursors;    // per link, set when that link's cursor is opened
    std::vector<int32_t> pending;  // per link: 1 while it exists and its cursor is not opened
    int32_t current;               // current link
    int32_t single;                // 1 while the iterator serves one link
    int32_t catalog_code;          // DAL_CATALOG_...
    int32_t timeout;               // seconds, 0 none
    int32_t at_end;                // 1 after a single-link Fetch reported the end
    int32_t fresh_reads;           // 1: every link cursor reads from the server (DALSetFreshReads)
};

// ---------------------------------------------------------------------------
// Life cycle (one multiplexor per connection)

extern "C" {
// Allocates the handle (no links yet) and keeps the connection's three engine
// entry points for the service callback. 0, or 3 when it cannot be allocated.
DAL_RESULT DALOpen(DBC* dbc, DAL_HANDLE** out, void* unused, const char* name);
// Builds, opens and connects the links in order; 0, 1, or the failing code
// (every link closed again).
DAL_RESULT DALConnect(DAL_HANDLE* dal, CONN_ATTR_LIST* attributes, void* window);
// Disconnects, closes and frees every link; 0.
DAL_RESULT DALDisconnect(DAL_HANDLE* dal);
// Frees the handle (the links must be gone); 0.
DAL_RESULT DALClose(DAL_HANDLE* dal);
// Failure clean-up of DALConnect: closes every opened link and frees them.
DAL_RESULT disconnect(DAL_HANDLE* dal);
void link_info_from_hsp(DBC* dbc, DAL_HANDLE* dal);
}

// The lookups DALOpen hands to its connection (DBC::tables): DALGetTableInfo,
// DALGetColumnInfo and DALTablePKInfo.
extern const TABLE_LOOKUP dal_table_lookup;

// Test seam: DALConnect builds these link tables (with these names) instead
// of the standard three. Passing empty vectors restores the standard links.
void dal_set_link_tables(DAL_HANDLE* dal, std::vector<const DAL_LINK_OPS*> tables,
                         std::vector<const char*> names);

// The 25 keys forwarded from the connection's attribute list to link 2.
extern const char* const dal_forwarded_keys[25];

// ---------------------------------------------------------------------------
// Tables, iterators, queries and rows

extern "C" {
DAL_RESULT DALGetTableInfo(void* caller, DAL_HANDLE* dal, const char* link, int32_t link_len, DAL_TEXT catalog,
                           int32_t catalog_len, DAL_TEXT schema, int32_t schema_len, DAL_TEXT table,
                           int32_t table_len, DAL_TABLEINFO* info);
DAL_RESULT DALGetColumnInfo(void* caller, DAL_HANDLE* dal, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                            int32_t schema_len, DAL_TEXT table, int32_t table_len, int32_t count,
                            DAL_COLUMNINFO* columns, DAL_TABLEINFO* info);
DAL_RESULT DALTablePKInfo(void* caller, DAL_HANDLE* dal, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                          int32_t schema_len, DAL_TEXT table, int32_t table_len, int32_t count, DAL_PKINFO* keys,
                          DAL_TABLEINFO* info, void* extra);

DAL_ITERATOR* DALOpenIterator(STMT* stmt, DAL_HANDLE* dal);
void DALCloseIterator(DAL_ITERATOR* it);
void DALResetIterator(DAL_ITERATOR* it);
void DALSetTimeout(DAL_ITERATOR* it, int32_t seconds);
// Whether the iterator's queries must read the server as it is now (on 1:
// the rows a change walks) rather than replies a link keeps: handed to each
// link cursor, those open (when it changes) and those opened later. Kept
// across DALResetIterator.
void DALSetFreshReads(DAL_ITERATOR* it, int32_t on);

DAL_RESULT DALStartQuery(DAL_ITERATOR* it, DAL_TABLEINFO* info, DAL_COLUMNINFO* columns, int32_t* key_positions,
                         int32_t count, RESTRICTION** restrictions);
DAL_RESULT DALFetch(DAL_ITERATOR* it);
DAL_RESULT DALGetData(DAL_ITERATOR* it, int32_t column, int32_t c_type, void* buffer, SQLLEN buffer_length,
                      SQLLEN* length);
DAL_RESULT DALGetInfo(DAL_ITERATOR* it, DAL_TABLEINFO* info, int32_t item, void* answer);
DAL_RESULT DALFetchRow(DAL_ITERATOR* it, DAL_TABLEINFO* info, DAL_COLUMNINFO* columns, int32_t key_count,
                       RESTRICTION* keys, int32_t mode, void* row);
DAL_RESULT DALInsert(DAL_ITERATOR* it, DAL_TABLEINFO* info, int32_t value_count, DAL_COLUMN_VALUE* values,
                     int64_t* rows, void* new_key);
DAL_RESULT DALDeleteRow(DAL_ITERATOR* it, DAL_TABLEINFO* info, int32_t key_count, RESTRICTION* keys,
                        int64_t* rows);
DAL_RESULT DALUpdateRow(DAL_ITERATOR* it, DAL_TABLEINFO* info, int32_t key_count, RESTRICTION* keys,
                        int32_t value_count, DAL_COLUMN_VALUE* values, int64_t* rows, void* extra);
DAL_RESULT DALPrepare(DAL_ITERATOR* it, DAL_TABLEINFO* info, PARSE_HANDLE* parse, int32_t link_index, void* a,
                      void* b, int32_t n);

// Fixed answers: no link executes procedures or whole statements.
DAL_RESULT DALExecute(DAL_ITERATOR* it);
DAL_RESULT DALCallProcedure(DAL_ITERATOR* it, ...);
DAL_RESULT DALGetProcInfo(DAL_ITERATOR* it, ...);
DAL_RESULT DALGetArgInfo(DAL_ITERATOR* it, ...);
int32_t DALGetReadOnly(DAL_HANDLE* dal);
const char* DALGetCatalog(DAL_HANDLE* dal);

// Long values: re-spool a long column of the iterator's current row into the
// buffer's spool file (0, or -1 when the link fails), or mark it NULL.
int32_t restart_long_buffer(LONGBUF* buffer, DAL_ITERATOR* it);
int32_t restart_long_buffer_null(LONGBUF* buffer, DAL_ITERATOR* it);
int64_t long_buffer_length(LONGBUF* buffer);
}

// ---------------------------------------------------------------------------
// Catalog calls, DDL, DCL and transactions

extern "C" {
DAL_RESULT DALTables(DAL_ITERATOR* it, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                     DAL_TEXT table, int32_t table_len, DAL_TEXT types, int32_t types_len);
DAL_RESULT DALColumns(DAL_ITERATOR* it, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                      DAL_TEXT table, int32_t table_len, DAL_TEXT column, int32_t column_len);
DAL_RESULT DALColumnPrivileges(DAL_ITERATOR* it, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                               int32_t schema_len, DAL_TEXT table, int32_t table_len, DAL_TEXT column,
                               int32_t column_len);
DAL_RESULT DALTablePrivileges(DAL_ITERATOR* it, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                              int32_t schema_len, DAL_TEXT table, int32_t table_len);
DAL_RESULT DALPrimaryKeys(DAL_ITERATOR* it, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                          int32_t schema_len, DAL_TEXT table, int32_t table_len);
DAL_RESULT DALSpecialColumns(DAL_ITERATOR* it, int32_t identifier_type, DAL_TEXT catalog, int32_t catalog_len,
                             DAL_TEXT schema, int32_t schema_len, DAL_TEXT table, int32_t table_len, int32_t scope,
                             int32_t nullable);
// link_index >= 0 sends the call to that link alone (unless the catalog names a link).
DAL_RESULT DALStatistics(DAL_ITERATOR* it, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                         int32_t schema_len, DAL_TEXT table, int32_t table_len, int32_t unique, int32_t reserved,
                         int32_t link_index);
DAL_RESULT DALForeignKeys(DAL_ITERATOR* it, DAL_TEXT pk_catalog, int32_t pk_catalog_len, DAL_TEXT pk_schema,
                          int32_t pk_schema_len, DAL_TEXT pk_table, int32_t pk_table_len, DAL_TEXT fk_catalog,
                          int32_t fk_catalog_len, DAL_TEXT fk_schema, int32_t fk_schema_len, DAL_TEXT fk_table,
                          int32_t fk_table_len);
DAL_RESULT DALProcedures(DAL_ITERATOR* it, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                         int32_t schema_len, DAL_TEXT procedure, int32_t procedure_len);
DAL_RESULT DALProcedureColumns(DAL_ITERATOR* it, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                               int32_t schema_len, DAL_TEXT procedure, int32_t procedure_len, DAL_TEXT column,
                               int32_t column_len);
DAL_RESULT DALGetTypeInfo(DAL_ITERATOR* it, int32_t sql_type);

DAL_RESULT DALCreateTable(DAL_ITERATOR* it, DAL_TABLEINFO* info, int32_t column_count, void* columns,
                          int32_t constraint_count, void* constraints, int32_t item_count, void* items);
DAL_RESULT DALCreateIndex(DAL_ITERATOR* it, DAL_TABLEINFO* info, void* index, int32_t non_unique,
                          int32_t column_count, void* columns);
DAL_RESULT DALDropTable(DAL_ITERATOR* it, DAL_TABLEINFO* info);
DAL_RESULT DALDropIndex(DAL_ITERATOR* it, DAL_TABLEINFO* info, void* index);
DAL_RESULT DALGrant(DAL_ITERATOR* it, DAL_TABLEINFO* info, void* privilege);
DAL_RESULT DALRevoke(DAL_ITERATOR* it, DAL_TABLEINFO* info, void* privilege);
DAL_RESULT DALDropColumn(DAL_ITERATOR* it, DAL_TABLEINFO* info, const char* column, int32_t column_number);
DAL_RESULT DALAddColumn(DAL_ITERATOR* it, DAL_TABLEINFO* info, int32_t count, void* columns);
DAL_RESULT DALAddConstraint(DAL_ITERATOR* it, DAL_TABLEINFO* info, int32_t count, void* constraints, void* a,
                            void* b);
DAL_RESULT DALCreateUser(DAL_ITERATOR* it, const char* user, const char* password, const char* link);
DAL_RESULT DALDropUser(DAL_ITERATOR* it, const char* user, const char* link);

DAL_RESULT DALStartTransaction(DBC* dbc, DAL_HANDLE* dal);
DAL_RESULT DALEndTransaction(DBC* dbc, DAL_HANDLE* dal, int32_t completion);
}
