// What the frame calls in the layers above it, and nothing more.
//
// The frame makes and frees the handle records, but some of what hangs on
// them belongs to layers above: a connection's multiplexor (dal), the
// replicas a connection's first statement reads (engine), a statement's
// execution and the current row's bookmark (stmt). The frame cannot call
// those layers; each of them registers here, once, the few functions the
// frame needs of it, from the file that defines them, while the driver is
// loaded (a namespace-scope registrar; every object of the driver is linked,
// see src/CMakeLists.txt). Until a part is registered the frame does without
// it: nothing of that layer can have been used yet.
#pragma once
#include "frame/handles.h"

// The connection's multiplexor (registered by dal/dal_connect.cpp).
struct MULTIPLEXOR_HOOKS {
    // Makes dbc->dal with the connection: 0, else no multiplexor (no memory).
    int32_t (*open)(DBC* dbc);
    // Frees dbc->dal (none is ignored) and clears it.
    void (*close)(DBC* dbc);
    // Ends the connection's transaction (SQLEndTran): the DAL's codes, 0, 1
    // information, 3 error (diagnostic on the connection).
    int32_t (*end_transaction)(DBC* dbc, int32_t completion);
};

// What a statement runs (registered by stmt/execute.cpp).
struct STATEMENT_HOOKS {
    // Ends the statement's current execution: its cursor, record set and
    // work (SQLFreeStmt SQL_CLOSE, SQLCancel of a running call, freeing).
    void (*release_execution)(STMT* stmt);
    // The current row's bookmark as a 32-bit number into value (ODBC 2's
    // SQLGetStmtOption SQL_GET_BOOKMARK): an SQLRETURN, diagnostics on the
    // statement.
    SQLRETURN (*bookmark)(STMT* stmt, SQLPOINTER value);
    // Frees the parse of the statement's text when it has no statement pool
    // to go with (a freed statement).
    void (*free_parse)(PARSE_HANDLE* parse);
};

// Replication (registered by engine/replication.cpp): the first statement of
// a connection reads the connection's replica list. 0, 1 with information,
// -1 after a diagnostic on the connection.
using REPLICA_LOADER = int (*)(STMT* stmt);

void register_multiplexor_hooks(const MULTIPLEXOR_HOOKS& hooks);
void register_statement_hooks(const STATEMENT_HOOKS& hooks);
void register_replica_loader(REPLICA_LOADER loader);

// The registered functions (members none while unregistered).
const MULTIPLEXOR_HOOKS& multiplexor_hooks();
const STATEMENT_HOOKS& statement_hooks();
REPLICA_LOADER replica_loader();

// The statement's execution ended through the registered hook (nothing to end
// while none is registered).
inline void release_execution(STMT* stmt) {
    if (statement_hooks().release_execution) statement_hooks().release_execution(stmt);
}
