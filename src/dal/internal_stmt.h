// Internal statements: a statement of a connection that is not in its
// statement list. A link (the view link, the information-schema link), the
// catalog functions and the view rewriter run SQL text or a catalog set-up on
// one and read its rows.
//
// Making one, parsing and validating its text are the frame's and the SQL
// front end's, which the DAL calls directly; running it is the statement
// layer's, which is above the DAL. The statement layer registers that here
// as one narrow service (stmt/execute.cpp), once, while the driver loads;
// every object of the driver is linked (see src/CMakeLists.txt), so the
// service is there before any connection is.
#pragma once
#include "frame/handles.h"

struct VALIDATED_LIST;

// The catalog results the information-schema link sets an internal statement
// up with, each as the catalog function with every argument unset except
// those named.
enum CatalogSetup : int32_t {
    SETUP_TABLES = 0,             // SQLTables
    SETUP_EMPTY_TABLES = 1,       // SQLTables of the table type "EMPTY TABLES"
    SETUP_VIEWS = 2,              // SQLTables of the table type "VIEW"
    SETUP_COLUMNS = 3,            // SQLColumns
    SETUP_COLUMN_PRIVILEGES = 4,  // SQLColumnPrivileges of catalog, schema, table
    SETUP_INDEXES = 5,            // SQLStatistics (SQL_INDEX_ALL) of catalog, schema, table
    SETUP_TABLE_PRIVILEGES = 6,   // SQLTablePrivileges
};

// Running a statement. Every function posts its diagnostics on the statement.
struct STATEMENT_SERVICE {
    // Keeps the text's validated statements (sql92_validate's list) with the
    // statement, makes the first one current and builds its IRD: 0, 1
    // (information) or -1.
    int (*load)(STMT* stmt, VALIDATED_LIST* validated);
    // Forgets the validated statements kept by load (the text is going).
    void (*forget)(STMT* stmt);
    // Starts the current statement's execution: 0, 1, 100 or -1.
    int (*start)(STMT* stmt);
    // Moves to the next row: 0, 1, SQL_NO_DATA or -1.
    int (*fetch_next)(STMT* stmt);
    // Column (from 1, 0 the bookmark) of the current row as C type c_type into
    // buffer; *length the length or SQL_NULL_DATA: 0, 1, SQL_NO_DATA or -1.
    int (*get_data)(STMT* stmt, int column, int c_type, SQLPOINTER buffer, SQLLEN buffer_length,
                    SQLLEN* length);
    // Ends the current execution (its cursor and work), keeping the text.
    void (*release)(STMT* stmt);
    // Sets the statement up with a catalog result (texts may be none): 0, 1,
    // or -1.
    int (*catalog)(STMT* stmt, CatalogSetup which, const char* catalog, const char* schema, const char* table);
};

void register_statement_service(const STATEMENT_SERVICE& service);
const STATEMENT_SERVICE& statement_service();

// A statement of parent's connection (parent may be none) with its four
// descriptors, set up by the engine. 0, or -1 with HY001 posted on parent
// (the connection when parent is none).
int view_create_stmt(DBC* dbc, STMT* parent, STMT** out);
// Releases the previous execution, parse and pool of the internal statement,
// parses, validates and loads text on it; the validated statements in
// *validated when asked for (they live until the statement's pool is
// released again). 0, or -1 with the diagnostic posted on the internal
// statement.
int view_prepare_stmt(STMT* stmt, const char* text, VALIDATED_LIST** validated = nullptr);
// Undoes view_create_stmt (none is ignored).
void view_release_stmt(STMT* stmt);
// Gives the internal statement a fresh, empty execution pool (its previous
// execution, parse and pool released). 0, or -1 with HY001 posted on it.
int view_fresh_pool(STMT* stmt);
