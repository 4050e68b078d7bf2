// The four ODBC handle records (environment, connection, statement,
// descriptor) and the frame-level services that the rest of the driver reaches
// them through. What the frame calls above itself is in frame/upcalls.h.
//
// Every handle is a pointer to one of these records; the first 32-bit word is
// its kind tag. Records are made zero-filled in a pool: the environment in a
// root pool, a connection in its environment's pool, statements and
// descriptors in their connection's pool, each with a child pool of its own.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <mutex>

#include "support/config.h"
#include "support/connattr.h"
#include "support/diag.h"
#include "support/list.h"
#include "support/longbuf.h"
#include "support/pool.h"
#include "support/shared_int.h"
#include "support/value.h"

// Kind tags.
enum HandleKind : int32_t { KIND_ENV = 200, KIND_DBC = 201, KIND_STMT = 202, KIND_DESC = 203 };

// Descriptor kinds.
enum DescKind : int32_t { DESC_ARD = 10010, DESC_APD = 10011, DESC_IRD = 10012, DESC_IPD = 10013 };

// Environment states.
enum EnvState : int32_t { E0_FREED = 0, E1_ALLOCATED = 1, E2_CONNECTIONS = 2 };
// Connection states.
enum DbcState : int32_t {
    C0_FREED = 0,
    C1_DISCONNECTED = 1,
    C2_ALLOCATED = 2,
    C3_BROWSING = 3,
    C4_CONNECTED = 4,
    C5_STATEMENTS = 5,
};
// Statement states S0..S12.
enum StmtState : int32_t {
    S0 = 0, S1 = 1, S2 = 2, S3 = 3, S4 = 4, S5 = 5, S6 = 6,
    S7 = 7, S8 = 8, S9 = 9, S10 = 10, S11 = 11, S12 = 12,
};
// Descriptor states.
enum DescState : int32_t { D0_FREED = 0, D1_IMPLICIT = 1, D2_EXPLICIT = 2 };

// Records of other subsystems, reached through pointers only.
struct DAL_HANDLE;
struct TABLE_LOOKUP;
struct PARSE_HANDLE;
struct RECORDSET;
struct SORT_HANDLE;
struct DESCREC;
struct NODE;
struct QUERY_SPEC;
struct EVALCTX;
struct VALIDATE_CTX;
struct LIKE_NODE;
struct CAST_NODE;
struct TV_THREAD;
struct TV_SEMAPHORE;
struct CURSOR_NAMES;

struct ENV;
struct DBC;
struct STMT;
struct DESC;

// Who writes each field of the connection, statement and descriptor records:
// the tag in brackets at the end of a field's comment names the layers
// (folders of src/) whose code stores into it; every other layer only reads
// it. "frame" is allocation, the attribute calls, the state machines and the
// asynchronous calls; "sql" the parser and validator; "dal" the multiplexor;
// "engine" the select execution and the runners; "stmt" the statement layer
// and the connection entry points. Not tagged: the engine also writes any
// field of the child statements (and their descriptors) it makes with
// init_child_statement to run sub-queries and the rows a change walks; those
// records are its own.

// The environment (kind 200). Every field is written by the frame alone.
struct ENV {
    int32_t kind;
    MEM_HANDLE pool;          // root pool
    int32_t odbc_version;     // -1 until set; 2, 3 (380 is kept as 380)
    int32_t output_nts;       // always SQL_TRUE
    DIAG_HEADER* diag;
    int32_t state;            // EnvState
    int32_t connection_count;
    REGISTRY* config;         // data-source settings
    // Not part of the observable layout: guards state and count when several
    // connections are allocated or freed from different threads.
    std::recursive_mutex mutex;
};

// The connection (kind 201).
struct DBC {
    int32_t kind;                   // KIND_DBC [frame]
    MEM_HANDLE pool;                // child of the environment's pool [frame]
    ENV* env;                       // owning environment [frame]
    DIAG_HEADER* diag;              // the connection's diagnostics [frame]
    int32_t state;                  // DbcState [frame]
    int32_t statement_count;        // statements of the connection [frame]
    STMT* statements;               // newest first, linked through STMT::next [frame]
    int32_t async_enable;           // SQL_ATTR_ASYNC_ENABLE [frame]
    int32_t auto_ipd;               // value new statements take for SQL_ATTR_ENABLE_AUTO_IPD [frame]
    int32_t access_mode;            // SQL_ATTR_ACCESS_MODE [frame]
    int32_t autocommit;             // SQL_ATTR_AUTOCOMMIT [frame]
    int32_t connection_timeout;     // SQL_ATTR_CONNECTION_TIMEOUT [frame]
    char* current_catalog;          // in the connection's pool [frame, stmt]
    int32_t login_timeout;          // SQL_ATTR_LOGIN_TIMEOUT [frame]
    int32_t metadata_id;            // SQL_ATTR_METADATA_ID [frame]
    int32_t odbc_cursors;           // SQL_ATTR_ODBC_CURSORS [frame]
    int32_t packet_size;            // SQL_ATTR_PACKET_SIZE [frame]
    void* quiet_mode;               // SQL_ATTR_QUIET_MODE window [frame]
    int32_t trace;                  // SQL_ATTR_TRACE [frame]
    char* tracefile;                // SQL_ATTR_TRACEFILE (heap) [frame]
    char* translate_lib;            // SQL_ATTR_TRANSLATE_LIB (heap) [frame]
    int32_t translate_option;       // SQL_ATTR_TRANSLATE_OPTION [frame]
    int32_t txn_isolation;          // SQL_ATTR_TXN_ISOLATION [frame]
    int32_t fixed_isolation;        // while 1 every isolation is stored as 1 [frame]
    DAL_HANDLE* dal;                // the connection's multiplexor [dal; frame clears]
    void* schema;                   // schema hook handle, left none by the hook [stmt]
    CONN_ATTR_LIST* attributes;     // connection-string keys [frame; its keys: stmt at connect]
    PROFILE_READER profile_reader;  // unixODBC's SQLGetPrivateProfileString [frame]
    STMT* defaults;                 // statement attributes set on the connection [frame]
    LIST* replicas;                 // replica list (none until read) [engine; stmt drops]
    char replication_path[128];     // "replication_file" of the connection string [stmt]
    int32_t relational_opt;         // switch: a link's tables are grouped for it to join [stmt]
    int32_t in_expansion;           // switch: uncorrelated sub-queries become their values [stmt]
    int32_t catalog_schema_check;   // switch: the catalog calls check catalog and schema [stmt]
    int32_t no_catalogs;            // 1 once the catalog calls found no catalog [stmt]
    int32_t no_schemas;             // 1 once they found no schema [stmt]
    // Not part of the observable layout.
    CURSOR_NAMES* cursor_names;     // registered cursor names of the statements [frame]
    const TABLE_LOOKUP* tables;     // table descriptions, set by the multiplexor (DALOpen) [dal]
    SharedInt32 async_calls;        // statements in an uncollected asynchronous call [frame]
    SQLULEN rowset_size;            // SQL_ROWSET_SIZE set on the connection (0: none) [frame]
    SQLULEN row_array_size;         // SQL_ATTR_ROW_ARRAY_SIZE set on the connection (0: none) [frame]
    // Guards the connection's shared state: statement list, links, HTTP
    // context. Held by every call on the connection or its statements and by a
    // statement's worker while it works. Recursive: the driver calls itself.
    std::recursive_mutex mutex;     // [frame: made with the record]
};

// The statement (kind 202).
struct STMT {
    int32_t kind;                   // KIND_STMT [frame]
    MEM_HANDLE pool;                // child of the connection's pool [frame]
    ENV* env;                       // the connection's environment [frame]
    DBC* dbc;                       // owning connection [frame]
    DIAG_HEADER* diag;              // the statement's diagnostics [frame]
    // The engine's record of the statement's execution (engine/execution.h): the
    // validated statements of its text, its current execution record, sort,
    // row limit and run switches; made when the text is validated or the
    // statement first runs.
    struct EXECUTION* execution;    // [engine]
    // The fields of type SharedInt32 are read or written by other threads
    // while the statement's own thread works (SQLCancel, a poll of an
    // asynchronous call): every access to them is atomic, and a statement is
    // copied with its assignment (child statements), never byte by byte.
    SharedInt32 state;              // StmtState [frame]
    int32_t prepared;               // 1 after SQLPrepare [frame]
    DESC* implicit_ard;             // the four descriptors made with the statement [frame]
    DESC* implicit_apd;             // (ARD, APD, IRD, IPD) [frame]
    DESC* implicit_ird;             // [frame]
    DESC* implicit_ipd;             // [frame]
    DESC* ard;                      // the descriptors in use [frame]
    DESC* apd;                      // (the implicit ones or the application's) [frame]
    DESC* ird;                      // (the IRD and IPD are always the implicit ones) [frame]
    DESC* ipd;                      // [frame]
    int32_t concurrency;            // SQL_ATTR_CONCURRENCY [frame; stmt for catalog results]
    int32_t cursor_scrollable;      // SQL_ATTR_CURSOR_SCROLLABLE [frame]
    int32_t cursor_sensitivity;     // SQL_ATTR_CURSOR_SENSITIVITY [frame; stmt for catalog results]
    int32_t cursor_type;            // SQL_ATTR_CURSOR_TYPE [frame; stmt, engine: the type in force]
    int32_t enable_auto_ipd;        // SQL_ATTR_ENABLE_AUTO_IPD [frame]
    SQLPOINTER fetch_bookmark_ptr;  // SQL_ATTR_FETCH_BOOKMARK_PTR [frame]
    int32_t keyset_size;            // SQL_ATTR_KEYSET_SIZE [frame]
    int32_t max_length;             // SQL_ATTR_MAX_LENGTH [frame]
    int32_t max_rows;               // SQL_ATTR_MAX_ROWS [frame]
    int32_t metadata_id;            // SQL_ATTR_METADATA_ID [frame]
    int32_t noscan;                 // SQL_ATTR_NOSCAN [frame]
    int32_t query_timeout;          // SQL_ATTR_QUERY_TIMEOUT, seconds [frame]
    int32_t retrieve_data;          // SQL_ATTR_RETRIEVE_DATA [frame]
    int32_t simulate_cursor;        // SQL_ATTR_SIMULATE_CURSOR [frame]
    int32_t row_number;             // SQL_ATTR_ROW_NUMBER [stmt; frame resets]
    int32_t use_bookmarks;          // SQL_ATTR_USE_BOOKMARKS [frame]
    PARSE_HANDLE* parse;            // current statement text [stmt, sql/stmt_access.cpp; frame frees]
    MEM_HANDLE stmt_pool;           // parse and execution data [stmt]
    int32_t result_sets_loaded;     // result-set statements of the text, as loaded [stmt]
    int32_t result_sets_validated;  // ... as counted by the validator [sql]
    RECORDSET* recordset;           // record set over the current result [stmt]
    int32_t param_set_index;        // parameter set being run, from 0 [stmt, engine]
    int32_t current_row;            // row of the rowset being delivered [stmt]
    SQLLEN row_count;               // rows of the last execution [stmt, engine]
    int32_t row_count_of_setpos;    // 1: row_count is that of the last SQLSetPos update, delete or add [stmt]
    int32_t cursor_name_set;        // 1 while a cursor name is registered [frame, sql]
    int64_t stmt_time;              // seconds [stmt]
    int64_t fixed_stmt_time;        // the time the top-level execution started [stmt]
    STMT* next;                     // next statement of the connection [frame]
    // The statement a child statement (sub-query, derived table, join side,
    // the rows a change walks) or an internal statement of a link runs for;
    // none for the application's own. Its cancel flag is the one at the top
    // of these links (stmt_cancel_flag); a child posts on its diagnostics. The
    // engine's execution tree is EXECUTION::parent (engine/execution.h).
    STMT* runs_for;                 // [engine, dal]
    int32_t resume_function;        // 11 or 12 while need-data runs [frame]
    int32_t extended_fetch;         // 1 while SQLExtendedFetch fetches [stmt]
    VALUE* bookmark;                // the current row's bookmark value [stmt]
    int32_t async_enable;           // copy of the connection's switch [frame]
    int32_t async_result;           // 2 while the worker runs [frame]
    int32_t async_saved_state;      // the state before the call [frame]
    SharedInt32 async_function;     // the function running [frame]
    TV_THREAD* async_thread;        // its worker [frame]
    TV_SEMAPHORE* async_started;    // signalled once the worker runs [frame]
    TV_SEMAPHORE* async_done;       // signalled once async_result is stored [frame]
    // The diagnostics of the calls answered while an asynchronous call runs
    // (refusals, polls): the worker has the statement's own for its result.
    DIAG_HEADER* async_diag;        // [frame]
    SharedInt32 cancel_requested;   // raised by SQLCancel (stmt_cancel_flag) [frame]
    int64_t deadline;               // monotonic_ms of the query time-out; 0: none [stmt]
    SharedInt32 sync_calls;         // work running on the caller's thread (run_statement_work) [frame]
    int32_t data_at_exec_param;     // parameter SQLPutData fills, 0 none [stmt]
    // SQL_C_WCHAR data at execution: the bytes of a piece that end inside a
    // UTF-16 unit or a surrogate pair, held for the next piece.
    unsigned char wide_carry[4];    // [stmt]
    int32_t wide_carry_length;      // [stmt]
    int32_t rebuild_ipd;            // 1: parameters were bound since the IPD was built [stmt]
    // Results layer (stmt/convert.h): what SQLGetData keeps between calls.
    struct GETDATA_STATE* getdata_state;  // [stmt]
    // Data at execution with an array of parameter sets: what SQLPutData
    // collected for each set, kept until that set runs (stmt/param_values.h).
    struct PARAM_SET_VALUES* param_set_values;  // [stmt]
};

// The descriptor (kind 203).
struct DESC {
    int32_t kind;                   // KIND_DESC [frame]
    MEM_HANDLE pool;                // child of the connection's pool [frame]
    MEM_HANDLE record_pool;         // made by create_pd [stmt]
    ENV* env;                       // the connection's environment [frame]
    DBC* dbc;                       // owning connection [frame]
    STMT* stmt;                     // none when the application allocated it [frame]
    DIAG_HEADER* diag;              // the descriptor's diagnostics [frame]
    int32_t state;                  // DescState [frame]
    int32_t records_valid;          // 0 for an IRD until a statement is prepared [frame, stmt]
    int32_t implicit;               // 1 when made with a statement [frame]
    int32_t desc_kind;              // DescKind [frame]
    int16_t alloc_type;             // SQL_DESC_ALLOC_TYPE [frame]
    SQLULEN array_size;             // SQL_DESC_ARRAY_SIZE [frame, stmt]
    SQLULEN rowset_size;            // SQL_ROWSET_SIZE (ODBC 2) [frame]
    SQLUSMALLINT* array_status_ptr; // SQL_DESC_ARRAY_STATUS_PTR [frame, stmt]
    SQLLEN* bind_offset_ptr;        // SQL_DESC_BIND_OFFSET_PTR [frame, stmt]
    SQLULEN bind_type;              // SQL_DESC_BIND_TYPE: 0 column-wise, else the row size [frame, stmt]
    int16_t count;                  // SQL_DESC_COUNT [stmt]
    SQLULEN* rows_processed_ptr;    // SQL_DESC_ROWS_PROCESSED_PTR [frame, stmt]
    DESCREC* records;               // record 0 is the bookmark record [stmt]
    int32_t records_allocated;      // entries of records [stmt]
};

// ---- Allocation and release -------------------------------------------------

SQLRETURN _SQLAllocHandle(SQLSMALLINT handle_type, SQLHANDLE input, SQLHANDLE* output);
SQLRETURN _SQLFreeHandle(SQLSMALLINT handle_type, SQLHANDLE handle);
int init_env(ENV* env);
int init_dbc(DBC* dbc);
int init_stmt(STMT* stmt, DBC* dbc);
int init_desc(DESC* desc);
int term_env(ENV* env);
int term_dbc(DBC* dbc);
int term_stmt(STMT* stmt);
void setup_descriptor_defaults(DESC* desc, int kind);
SQLRETURN LocalSQLAllocDesc(DBC* dbc, STMT* stmt, DESC** out, int implicit);
SQLRETURN LocalFreeDesc(DESC* desc);
// Frees every remaining statement of the connection (SQLDisconnect). -1 with
// HY010 on the connection, freeing nothing, while any of them is in an
// asynchronous call.
SQLRETURN free_connection_statements(DBC* dbc);
// True while any statement of the connection is in an uncollected
// asynchronous call.
bool dbc_has_async_call(DBC* dbc);

// ---- State machines ---------------------------------------------------------
// phase 0 asks, phase 1 applies. 0 allowed, -1 refused (diagnostic posted);
// the connection machine answers 1 for a transaction end with information.
// Arguments by function as the callers pass them (see states.cpp).
int env_state_transition(int phase, ENV* env, int function, intptr_t a1 = 0, intptr_t a2 = 0);
int dbc_state_transition(int phase, DBC* dbc, int function, intptr_t a1 = 0, intptr_t a2 = 0);
int stmt_state_transition(int phase, STMT* stmt, int function, intptr_t a1 = 0, intptr_t a2 = 0,
                          intptr_t a3 = 0, intptr_t a4 = 0);
int desc_state_transition(int phase, DESC* desc, int function, intptr_t a1 = 0, intptr_t a2 = 0);
// Phase 1 of a statement function with the arguments derived from its result
// (success, need data, ...), for the functions whose outcome the result alone
// decides. Functions without such a rule are left unchanged (0).
int stmt_apply_outcome(STMT* stmt, int function, intptr_t arg, SQLRETURN rc);

// ---- Asynchronous execution -------------------------------------------------

bool is_async_function(int function);
// Saves the state, stores the function, sets the result to 2, enters S11.
int enter_async_operation(STMT* stmt, int function);
int is_stmt_async(STMT* stmt);
// The lock of the statement's asynchronous fields (see async.cpp).
std::mutex& async_call_lock(const STMT* stmt);
// SQLCancel of a running asynchronous call: S12 and the cancel request; false
// (nothing done) when the statement is not in one.
bool cancel_async_call(STMT* stmt);
// HY010 for another function's call; 2 while running (after waiting up to
// ticks * 100us); otherwise the saved state is back and the worker's result
// is returned, and *collected (when given) says so. Safe on several threads
// at once: one of them collects, the others get HY010.
SQLRETURN async_status_code(STMT* stmt, int function, int ticks = 100, bool* collected = nullptr);
// The worker's last act: store the result and signal.
void exit_async_operation(STMT* stmt, SQLRETURN result);
// Runs work on the statement: on a worker thread (holding the connection's
// lock) when the statement's asynchronous switch is on, answering 2 (or -1
// when no thread could be started), else directly with its result.
template <class F>
SQLRETURN run_statement_work(STMT* stmt, int function, F&& work);

// ---- Cursor names -----------------------------------------------------------

const char* get_cursor_name(STMT* stmt);
void generate_cursor_name(STMT* stmt);
void insert_cursor_name(STMT* stmt, const char* name);
void remove_cursor_name(STMT* stmt, const char* name);
STMT* get_stmt_by_cursor(STMT* stmt, const char* name);

// ---- Attributes (bodies shared by the narrow, W and ODBC 2 forms) -----------

SQLRETURN _SQLSetEnvAttr(ENV* env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
SQLRETURN _SQLGetConnectAttr(DBC* dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                             SQLINTEGER* string_length, int* is_text);
SQLRETURN _SQLSetConnectAttr(DBC* dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
SQLRETURN _SQLGetStmtAttr(STMT* stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                          SQLINTEGER* string_length);
SQLRETURN _SQLSetStmtAttr(STMT* stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);

// ---- Diagnostics ------------------------------------------------------------

SQLRETURN _SQLGetDiagRec(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* sqlstate,
                         SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT buffer_length,
                         SQLSMALLINT* text_length);
SQLRETURN _SQLGetDiagField(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record,
                           SQLSMALLINT field, SQLPOINTER buffer, SQLSMALLINT buffer_length,
                           SQLSMALLINT* string_length);
// The ODBC 2 SQLSTATE for an ODBC 3 one, none when unmapped.
const char* map32_sql_state(const char* sqlstate);
// Posts an error as a link reports it, on a DBC or STMT record (a level-2
// record with return code -1). Anything else is ignored.
void PostDalError(void* handle, const char* origin, int native, const char* sqlstate, const char* message);
// Posts a level-2 error on header with return code -1 (origin "ISO 9075"
// unless given).
void post_error(DIAG_HEADER* header, const char* sqlstate, const char* message,
                const char* origin = "ISO 9075");
void post_warning(DIAG_HEADER* header, const char* sqlstate, const char* message,
                  const char* origin = "ISO 9075");

// ---- Time-out ---------------------------------------------------------------

// Non-zero once the statement's deadline has passed, or once the application
// cancelled the statement's work (SQLCancel while it runs, on a worker or on
// another thread).
int check_timeout(STMT* stmt);
// Posts why work stopped on check_timeout: HY008 "Operation canceled" when
// the application cancelled the work, else HYT00 "Timeout expired".
void post_timeout(STMT* stmt);
// The flag SQLCancel raises for a statement's work: its own, or for a
// sub-statement its top-level statement's.
const SharedInt32* stmt_cancel_flag(STMT* stmt);
// Marks work running on the caller's thread, so that SQLCancel from another
// thread raises the cancel flag instead of waiting for the connection's lock.
void enter_sync_work(STMT* stmt);
void leave_sync_work(STMT* stmt);

// ---- Record helpers ---------------------------------------------------------

inline ENV* as_env(SQLHANDLE h) {
    return node_kind(h) == KIND_ENV ? static_cast<ENV*>(h) : nullptr;
}
inline DBC* as_dbc(SQLHANDLE h) {
    return node_kind(h) == KIND_DBC ? static_cast<DBC*>(h) : nullptr;
}
inline STMT* as_stmt(SQLHANDLE h) {
    return node_kind(h) == KIND_STMT ? static_cast<STMT*>(h) : nullptr;
}
inline DESC* as_desc(SQLHANDLE h) {
    return node_kind(h) == KIND_DESC ? static_cast<DESC*>(h) : nullptr;
}

// The statement's connection's work_dir_path (from the connection string or
// the data source entry), or none when neither sets it.
inline const char* stmt_work_dir(const STMT* stmt) {
    const char* dir = stmt && stmt->dbc ? get_attribute_value(stmt->dbc->attributes, "work_dir_path") : nullptr;
    return dir && *dir ? dir : nullptr;
}

#include "frame/callframe.h"
