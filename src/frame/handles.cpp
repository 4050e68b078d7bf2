// Allocation, defaults and release of the four handle kinds, and the
// exported SQLAllocHandle, SQLAllocHandleStd, SQLFreeHandle and SQLFreeStmt.
#include "frame/handles.h"

#include <odbcinst.h>

#include <mutex>

#include "frame/desc_records.h"
#include "frame/frame_internal.h"
#include "frame/upcalls.h"
#include "support/threads.h"

namespace {

// Builds and tears down environments, connections, statements and descriptors as a tree of memory
// pools: a connection's record and pool come from its environment's pool, and statements and
// descriptors come from their connection's. Each allocation clears the parent's diagnostics,
// checks the output pointer, asks the state machine, fills in defaults and publishes the handle
// only near the end, so a failure is undone and reported on the parent. Release runs the other
// way, children first and the record's own memory last. A connection holds a hidden defaults
// statement, whose attributes are copied into new statements, and a list of live statements that
// its release walks.
const char* const kNoMemory = "Memory allocation error";
const char* const kNullPointer = "Invalid use of null pointer";

// Callers pass the parent's header, because the record being built is about to vanish and the
// application holds no handle to it. Returning SQL_ERROR lets them finish with a single return.
SQLRETURN no_memory(DIAG_HEADER* diag) {
    post_error(diag, "HY001", kNoMemory);
    return SQL_ERROR;
}

// ENV was constructed in place, so its destructor has to be called by hand. The record lives in
// the very pool it names, which is why the pool arrives as a separate argument and is released
// last.
void destroy_env(ENV* env, MEM_HANDLE pool) {
    env->~ENV();
    tv_mem_free(pool, env);
    tv_mem_release_handle(pool);
}

// Releases a connection record that never reached the application.
void discard_dbc(DBC* dbc, ENV* env) {
    // The pool goes first because its handle is read from the record. It takes the defaults
    // statement, diagnostics, attributes and cursor names with it; the record itself belongs to
    // the environment's pool.
    if (dbc->pool) tv_mem_release_handle(dbc->pool);
    dbc->~DBC();
    tv_mem_free(env->pool, dbc);
}

// There is no parent here to carry a diagnostic, so failures return a bare SQL_ERROR. After
// odbc_thread_init(1), each failure path that abandons the environment calls thread_term(1) to
// keep the pair balanced.
SQLRETURN alloc_env(SQLHANDLE* out) {
    if (!out) return SQL_ERROR;
    *out = SQL_NULL_HENV;
    odbc_thread_init(1);
    tv_mem_trace_init();
    init_ws();
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    ENV* env = pool ? make_locked_record<ENV>(KIND_ENV, pool) : nullptr;
    if (!env) {
        if (pool) tv_mem_release_handle(pool);
        thread_term(1);
        return SQL_ERROR;
    }
    env->config = open_registry();
    (void)config_name();  // names no configuration
    // Has to be set before init_env, which takes the diagnostic header from env->pool.
    env->pool = pool;
    if (!env->config || init_env(env) != 1) {
        close_registry(env->config);
        destroy_env(env, pool);
        thread_term(1);
        return SQL_ERROR;
    }
    *out = env;
    SetupErrorHeader(env->diag, 0);
    return env_state_transition(1, env, SQL_API_SQLALLOCHANDLE, SQL_HANDLE_ENV) == -1 ? SQL_ERROR : SQL_SUCCESS;
}

// Holds the environment's lock throughout, since it allocates from the environment's pool and
// writes to its diagnostics.
SQLRETURN alloc_dbc(ENV* env, SQLHANDLE* out) {
    std::lock_guard<std::recursive_mutex> guard(env->mutex);
    SetupErrorHeader(env->diag, 0);
    if (!out) {
        post_error(env->diag, "HY009", kNullPointer);
        return SQL_ERROR;
    }
    *out = SQL_NULL_HDBC;
    // Refuse before building anything when the version is not set yet.
    if (env_state_transition(0, env, SQL_API_SQLALLOCHANDLE, SQL_HANDLE_DBC) == -1) return SQL_ERROR;
    DBC* dbc = make_locked_record<DBC>(KIND_DBC, env->pool);
    if (!dbc) return no_memory(env->diag);
    // init_dbc needs the environment for the diagnostic header and for its configuration, so this
    // link is made first.
    dbc->env = env;
    dbc->pool = tv_mem_alloc_handle(env->pool);
    if (!dbc->pool) {
        discard_dbc(dbc, env);
        return no_memory(env->diag);
    }
    // The defaults statement is never handed to the application nor put on dbc->statements. It
    // lives in the connection's pool and disappears with it.
    STMT* defaults = newNodeOf<STMT>(KIND_STMT, dbc->pool);
    if (!defaults) {
        discard_dbc(dbc, env);
        return no_memory(env->diag);
    }
    defaults->dbc = dbc;
    defaults->env = env;
    dbc->defaults = defaults;
    // A null connection tells init_stmt to fill in built-in defaults instead of copying them from
    // dbc->defaults.
    if (init_stmt(defaults, nullptr) != 1 || init_dbc(dbc) != 1) {
        discard_dbc(dbc, env);
        return no_memory(env->diag);
    }
    const MULTIPLEXOR_HOOKS& multiplexor = multiplexor_hooks();
    // The hook is optional. Any nonzero result, not only a negative one, abandons the connection
    // and is reported as HY001.
    if (multiplexor.open && multiplexor.open(dbc) != 0) {
        discard_dbc(dbc, env);
        return no_memory(env->diag);
    }
    if (dbc_state_transition(1, dbc, SQL_API_SQLALLOCHANDLE, SQL_HANDLE_DBC) == -1) {
        // The multiplexor is already open at this point and its close hook takes the connection,
        // so it must run before the record is discarded.
        if (multiplexor.close) multiplexor.close(dbc);
        discard_dbc(dbc, env);
        return SQL_ERROR;
    }
    *out = dbc;
    return SQL_SUCCESS;
}

// Gives a statement its four implicit descriptors.
bool make_implicit_descriptors(STMT* s) {
    // Pairs the descriptor the statement owns with the one it currently uses. The two start out
    // equal; the application may later put its own descriptor in use, and the implicit one stays
    // available to fall back on.
    struct Slot {
        DESC** implicit;
        DESC** in_use;
        int kind;
        bool records;
    };
    const Slot slots[] = {
        {&s->implicit_ard, &s->ard, DESC_ARD, true},
        {&s->implicit_apd, &s->apd, DESC_APD, true},
        {&s->implicit_ird, &s->ird, DESC_IRD, false},
        {&s->implicit_ipd, &s->ipd, DESC_IPD, true},
    };
    for (const Slot& slot : slots) {
        // On failure the descriptors made so far stay attached to the statement. The caller passes
        // it to free_statement, which skips the null ones.
        if (LocalSQLAllocDesc(s->dbc, s, slot.implicit, 1) != SQL_SUCCESS) return false;
        setup_descriptor_defaults(*slot.implicit, slot.kind);
        *slot.in_use = *slot.implicit;
        // Must follow setup_descriptor_defaults, which sets both counts to 1. A connection value
        // of 50 then replaces the 1, while 0 means not set and leaves it.
        if (slot.kind == DESC_ARD) {
            // Row counts the application set on the connection.
            if (s->dbc->rowset_size) s->ard->rowset_size = s->dbc->rowset_size;
            if (s->dbc->row_array_size) s->ard->array_size = s->dbc->row_array_size;
        }
        // The row descriptor of the implementation is left without records here, matching the
        // records_valid of 0 it got from its defaults.
        if (slot.records && create_pd(*slot.implicit) == -1) return false;
    }
    return true;
}

SQLRETURN alloc_stmt(DBC* dbc, SQLHANDLE* out) {
    SetupErrorHeader(dbc->diag, 0);
    if (!out) {
        post_error(dbc->diag, "HY009", kNullPointer);
        return SQL_ERROR;
    }
    *out = SQL_NULL_HSTMT;
    // The first question goes to the connection's machine, before anything is built; the
    // statement's own machine is asked further down, once the record exists.
    if (dbc_state_transition(0, dbc, SQL_API_SQLALLOCHANDLE, SQL_HANDLE_STMT) == -1) return SQL_ERROR;
    STMT* s = newNodeOf<STMT>(KIND_STMT, dbc->pool);
    if (!s) return no_memory(dbc->diag);
    s->pool = tv_mem_alloc_handle(dbc->pool);
    s->env = dbc->env;
    s->dbc = dbc;
    // init_stmt takes the diagnostic headers from s->pool, so the pool is tested first and the
    // short circuit keeps a null one from being used.
    if (!s->pool || init_stmt(s, dbc) != 1) {
        if (s->pool) tv_mem_release_handle(s->pool);
        tv_mem_free(dbc->pool, s);
        return no_memory(dbc->diag);
    }
    if (stmt_state_transition(1, s, SQL_API_SQLALLOCHANDLE, SQL_HANDLE_STMT) == -1) {
        // The reason for the refusal was recorded on the statement, which is released on the next
        // lines, so it is copied to the connection where the application can read it.
        copy_diagnostics(s->diag, dbc->diag);
        tv_mem_release_handle(s->pool);
        tv_mem_free(dbc->pool, s);
        return SQL_ERROR;
    }
    // From here on the statement is counted: give it back through the
    // release path so that the connection's count follows.
    SQLRETURN result = SQL_SUCCESS;
    // Runs only for a connection without replicas of its own and when a loader is installed. Its
    // result of -1 fails the allocation, and 1 turns success into SQL_SUCCESS_WITH_INFO.
    if (!dbc->replicas && replica_loader()) {
        int r = replica_loader()(s);
        if (r == -1) {
            copy_diagnostics(s->diag, dbc->diag);
            SetReturnCode(dbc->diag, SQL_ERROR);
            // The statement is not on the connection's list yet. unlink_statement then finds no
            // match and leaves the list as it was.
            free_statement(s, false);
            return SQL_ERROR;
        }
        if (r == 1) result = SQL_SUCCESS_WITH_INFO;
    }
    if (!make_implicit_descriptors(s)) {
        free_statement(s, false);
        // Clears what the failed steps and the release left on the connection, so that HY001 is
        // the error reported.
        SetupErrorHeader(dbc->diag, 0);
        return no_memory(dbc->diag);
    }
    // Linked only when complete, so a walk of the list never meets a statement lacking its
    // descriptors.
    s->next = dbc->statements;
    dbc->statements = s;
    *out = s;
    return result;
}

SQLRETURN alloc_desc(DBC* dbc, SQLHANDLE* out) {
    SetupErrorHeader(dbc->diag, 0);
    if (!out) {
        post_error(dbc->diag, "HY009", kNullPointer);
        return SQL_ERROR;
    }
    *out = SQL_NULL_HDESC;
    if (dbc_state_transition(0, dbc, SQL_API_SQLALLOCHANDLE, SQL_HANDLE_DESC) == -1) return SQL_ERROR;
    DESC* desc = nullptr;
    SQLRETURN rc = LocalSQLAllocDesc(dbc, nullptr, &desc, 0);
    // LocalSQLAllocDesc has already posted its error on the connection.
    if (rc != SQL_SUCCESS) return rc;
    // An explicit descriptor starts as an application parameter descriptor. As its implicit flag
    // is 0, the defaults mark it SQL_DESC_ALLOC_USER.
    setup_descriptor_defaults(desc, DESC_APD);
    if (create_pd(desc) == -1) {
        copy_diagnostics(desc->diag, dbc->diag);
        LocalFreeDesc(desc);
        SetReturnCode(dbc->diag, SQL_ERROR);
        return SQL_ERROR;
    }
    *out = desc;
    return SQL_SUCCESS;
}

// Walks the links themselves rather than the statements, so removing the head needs no special
// case: p then points at dbc->statements. A statement that is not listed leaves the list
// unchanged.
void unlink_statement(STMT* s) {
    for (STMT** p = &s->dbc->statements; *p; p = &(*p)->next) {
        if (*p == s) {
            *p = s->next;
            break;
        }
    }
    s->next = nullptr;
}

SQLRETURN free_env(ENV* env) {
    // A unique_lock rather than a lock_guard, because the mutex sits inside the record and has to
    // be unlocked before the record is destroyed.
    std::unique_lock<std::recursive_mutex> guard(env->mutex);
    SetupErrorHeader(env->diag, 0);
    // A refusal leaves the environment whole, with its diagnostics still readable; nothing has
    // been released yet.
    if (env_state_transition(1, env, SQL_API_SQLFREEHANDLE, SQL_HANDLE_ENV) == -1) return SQL_ERROR;
    term_env(env);
    close_registry(env->config);
    env->config = nullptr;
    MEM_HANDLE pool = env->pool;
    guard.unlock();
    destroy_env(env, pool);
    term_ws();
    thread_term(1);
    return SQL_SUCCESS;
}

// A statement's worker still uses the connection: refused at once, without
// waiting for the lock the worker holds.
SQLRETURN refuse_while_async(DBC* dbc) { return frame_detail::refuse_during_worker(dbc->diag); }

SQLRETURN free_dbc(DBC* dbc) {
    if (dbc_has_async_call(dbc)) return refuse_while_async(dbc);
    std::unique_lock<std::recursive_mutex> guard(dbc->mutex);
    // Asked again under the lock, because a worker may have started between the first test and the
    // moment the lock was obtained.
    if (dbc_has_async_call(dbc)) return refuse_while_async(dbc);
    SetupErrorHeader(dbc->diag, 0);
    if (dbc_state_transition(1, dbc, SQL_API_SQLFREEHANDLE, SQL_HANDLE_DBC) == -1) return SQL_ERROR;
    // Statements allocated before connecting are released properly too.
    while (dbc->statements) free_statement(dbc->statements, false);
    // Closed after the statements are gone and while the connection's record and pool still exist.
    if (multiplexor_hooks().close) multiplexor_hooks().close(dbc);
    term_dbc(dbc);
    // Saved now because discard_dbc needs the environment's pool to take the record back. The
    // unlock comes before it, as the mutex is part of the record.
    ENV* env = dbc->env;
    guard.unlock();
    discard_dbc(dbc, env);
    return SQL_SUCCESS;
}

}  // namespace

// ---- Defaults ---------------------------------------------------------------

void init_ws() {}
void term_ws() {}
const char* config_name() { return nullptr; }

int init_env(ENV* env) {
    // No version chosen yet. SQLAllocHandleStd overwrites this with SQL_OV_ODBC3.
    env->odbc_version = -1;
    env->output_nts = SQL_TRUE;
    env->connection_count = 0;
    env->diag = CreateErrorHeader(env->pool, env);
    return env->diag ? 1 : 0;
}

int term_env(ENV* env) {
    FreeErrorHeader(env->diag);
    return 1;
}

// Returns 1 on success and 0 if any of the three pool objects is missing. Those that were made
// need no separate release, because the caller discards the connection together with its pool.
int init_dbc(DBC* dbc) {
    dbc->diag = CreateErrorHeader(dbc->pool, dbc->env);
    dbc->attributes = init_con_str(dbc->pool);
    dbc->cursor_names = create_cursor_names(dbc->pool);
    if (!dbc->diag || !dbc->attributes || !dbc->cursor_names) return 0;
    dbc->statement_count = 0;
    dbc->statements = nullptr;
    dbc->async_enable = SQL_ASYNC_ENABLE_OFF;
    dbc->auto_ipd = SQL_TRUE;
    dbc->access_mode = SQL_MODE_READ_WRITE;
    dbc->autocommit = SQL_AUTOCOMMIT_ON;
    dbc->odbc_cursors = SQL_CUR_USE_DRIVER;
    dbc->txn_isolation = SQL_TXN_READ_UNCOMMITTED;
    dbc->fixed_isolation = 1;
    dbc->profile_reader = SQLGetPrivateProfileString;
    // The configuration belongs to the environment, so the reader set here is shared by all its
    // connections.
    set_ini_function(dbc->env->config, dbc->profile_reader);

    return 1;
}

// Releases what the pool does not cover: the two strings come from the C heap, hence free.
// Attributes and cursor names are left to the pool. Nulling the pointers prevents a second free.
int term_dbc(DBC* dbc) {
    FreeErrorHeader(dbc->diag);
    free(dbc->tracefile);
    free(dbc->translate_lib);
    dbc->tracefile = dbc->translate_lib = nullptr;
    return 1;
}

// Has two modes. Without a connection it fills the defaults statement and makes no diagnostic
// headers; with one it copies the current defaults, so later changes to them do not reach
// statements that already exist. In the second mode s->pool and s->env must already be set.
int init_stmt(STMT* s, DBC* dbc) {
    if (!dbc) {
        // The connection's defaults statement.
        s->concurrency = SQL_CONCUR_READ_ONLY;
        s->cursor_scrollable = SQL_NONSCROLLABLE;
        s->cursor_sensitivity = SQL_INSENSITIVE;
        s->cursor_type = SQL_CURSOR_FORWARD_ONLY;
        s->enable_auto_ipd = SQL_TRUE;
        s->retrieve_data = SQL_RD_ON;
        return 1;
    }
    const STMT* d = dbc->defaults;
    s->concurrency = d->concurrency;
    s->cursor_scrollable = d->cursor_scrollable;
    s->cursor_sensitivity = d->cursor_sensitivity;
    s->cursor_type = d->cursor_type;
    s->fetch_bookmark_ptr = d->fetch_bookmark_ptr;
    s->keyset_size = d->keyset_size;
    s->max_length = d->max_length;
    s->max_rows = d->max_rows;
    s->metadata_id = d->metadata_id;
    s->noscan = d->noscan;
    s->query_timeout = d->query_timeout;
    s->retrieve_data = d->retrieve_data;
    s->simulate_cursor = d->simulate_cursor;
    s->use_bookmarks = d->use_bookmarks;
    // These two come from the connection itself, not from its defaults statement.
    s->enable_auto_ipd = dbc->auto_ipd;
    s->async_enable = dbc->async_enable;
    s->diag = CreateErrorHeader(s->pool, s->env);
    s->async_diag = CreateErrorHeader(s->pool, s->env);
    s->row_count_of_setpos = 0;
    s->row_number = 0;
    s->parse = nullptr;
    s->stmt_pool = nullptr;
    s->async_result = 0;
    s->async_saved_state = 0;
    s->async_function = 0;
    s->async_thread = nullptr;
    s->async_started = s->async_done = nullptr;
    s->cancel_requested = 0;
    // Both headers are required: one for ordinary calls, one kept apart for the asynchronous side.
    return s->diag && s->async_diag ? 1 : 0;
}

int term_stmt(STMT* s) {
    if (s->cursor_name_set) {
        // The name registry belongs to the connection and outlives the statement, so the name has
        // to be withdrawn while the statement can still supply it.
        remove_cursor_name(s, get_cursor_name(s));
        s->cursor_name_set = 0;
    }
    // A statement's parse is taken from its statement pool and goes with
    // it, after the pools made later in it: evaluation state there may point
    // into the parse tree (an IN sub-query's cache forgets itself on its node).
    if (s->stmt_pool) {
        tv_mem_release_handle(s->stmt_pool);
        s->stmt_pool = nullptr;
    } else if (s->parse && statement_hooks().free_parse) {
        // Used when there is no statement pool to carry the tree away. Either way s->parse ends up
        // null, so the tree cannot be released twice.
        statement_hooks().free_parse(s->parse);
    }
    s->parse = nullptr;
    FreeErrorHeader(s->diag);
    FreeErrorHeader(s->async_diag);
    return 1;
}

int init_desc(DESC* desc) {
    desc->diag = CreateErrorHeader(desc->pool, desc->env);
    return desc->diag ? 1 : 0;
}

// Reads d->implicit to choose the allocation type, so the flag must be set before the call. An
// application descriptor kind with implicit 1 becomes SQL_DESC_ALLOC_AUTO, and with 0
// SQL_DESC_ALLOC_USER; the implementation kinds are automatic regardless.
void setup_descriptor_defaults(DESC* d, int kind) {
    d->desc_kind = kind;
    d->array_size = 1;
    d->array_status_ptr = nullptr;
    d->bind_offset_ptr = nullptr;
    d->rows_processed_ptr = nullptr;
    d->bind_type = SQL_BIND_BY_COLUMN;
    d->count = 0;
    d->records_valid = 1;
    d->rowset_size = 1;
    switch (kind) {
        case DESC_ARD: case DESC_APD:
            d->alloc_type = d->implicit ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER;
            break;
        case DESC_IRD:
            d->alloc_type = SQL_DESC_ALLOC_AUTO;
            // Overrides the 1 set above: the result columns are not described yet.
            d->records_valid = 0;
            break;
        case DESC_IPD:
            d->alloc_type = SQL_DESC_ALLOC_AUTO;
            break;
        default:
            break;
    }
}

// Serves both kinds of descriptor: make_implicit_descriptors passes the owning statement and 1,
// alloc_desc passes null and 0. Errors go to the connection, whose diagnostics are cleared first.
// Defaults and records are left to the caller.
SQLRETURN LocalSQLAllocDesc(DBC* dbc, STMT* stmt, DESC** out, int implicit) {
    SetupErrorHeader(dbc->diag, 0);
    DESC* d = newNodeOf<DESC>(KIND_DESC, dbc->pool);
    if (!d) return no_memory(dbc->diag);
    d->pool = tv_mem_alloc_handle(dbc->pool);
    d->env = dbc->env;
    d->dbc = dbc;
    d->stmt = stmt;
    if (!d->pool || init_desc(d) != 1) {
        if (d->pool) tv_mem_release_handle(d->pool);
        tv_mem_free(dbc->pool, d);
        return no_memory(dbc->diag);
    }
    d->implicit = implicit;
    *out = d;
    desc_state_transition(1, d, SQL_API_SQLALLOCHANDLE, SQL_HANDLE_DESC, implicit);
    return SQL_SUCCESS;
}

// Does not look for statements still using the descriptor; callers deal with that beforehand. The
// record goes last because d->dbc is read from it to find the pool it came from.
SQLRETURN LocalFreeDesc(DESC* d) {
    if (node_kind(d) != KIND_DESC) return SQL_INVALID_HANDLE;
    SetupErrorHeader(d->diag, 0);
    FreeErrorHeader(d->diag);
    if (d->record_pool) tv_mem_release_handle(d->record_pool);
    tv_mem_release_handle(d->pool);
    tv_mem_free(d->dbc->pool, d);
    return SQL_SUCCESS;
}

// ---- Release ----------------------------------------------------------------

SQLRETURN free_statement(STMT* s, bool consult) {
    // Without consult the statement is released whatever its state, as needed when an allocation
    // is undone or the connection is emptied.
    if (consult) {
        SetupErrorHeader(s->diag, 0);
        if (stmt_state_transition(1, s, SQL_API_SQLFREEHANDLE, SQL_HANDLE_STMT) == -1) return SQL_ERROR;
    }
    release_execution(s);
    // Null tests matter because a statement whose construction failed halfway also comes through
    // here. The implicit_ird is absent, as it was given no records at allocation.
    if (s->implicit_apd) release_pd(s->implicit_apd);
    if (s->implicit_ipd) release_pd(s->implicit_ipd);
    if (s->implicit_ard) release_pd(s->implicit_ard);
    for (DESC* d : {s->implicit_ard, s->implicit_apd, s->implicit_ird, s->implicit_ipd})
        if (d) LocalFreeDesc(d);
    term_stmt(s);
    // Must come before the memory is returned, otherwise the connection's list would point at a
    // freed record. It also moves the loops in free_dbc and free_connection_statements forward,
    // since they keep freeing the head until the list is empty.
    unlink_statement(s);
    // Copied out because the record that holds the pointer is the last thing freed.
    DBC* dbc = s->dbc;
    tv_mem_release_handle(s->pool);
    tv_mem_free(dbc->pool, s);
    return SQL_SUCCESS;
}

// Empties the connection but keeps it allocated. The worker test is made before and after locking,
// as in free_dbc.
SQLRETURN free_connection_statements(DBC* dbc) {
    if (dbc_has_async_call(dbc)) return refuse_while_async(dbc);
    std::lock_guard<std::recursive_mutex> guard(dbc->mutex);
    if (dbc_has_async_call(dbc)) return refuse_while_async(dbc);
    while (dbc->statements) free_statement(dbc->statements, false);
    dbc->statement_count = 0;
    return SQL_SUCCESS;
}

bool dbc_has_async_call(DBC* dbc) { return dbc->async_calls > 0; }

// ---- Entry points -----------------------------------------------------------

SQLRETURN _SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
    switch (type) {
        case SQL_HANDLE_ENV:
            return alloc_env(output);
        case SQL_HANDLE_DBC: {
            ENV* env = as_env(input);
            if (!env) return SQL_INVALID_HANDLE;
            try {
                return alloc_dbc(env, output);
            } catch (...) {
                return frame_detail::exception_to_diag(env->diag);
            }
        }
        case SQL_HANDLE_STMT:
        case SQL_HANDLE_DESC: {
            // alloc_stmt and alloc_desc clear the connection's diagnostics and consult the state
            // machines themselves, hence the two flags.
            FrameSpec f{SQL_API_SQLALLOCHANDLE, FRAME_NO_MACHINE | FRAME_KEEP_DIAG};
            return call_frame<DBC>(input, f, [&](DBC* dbc) {
                return type == SQL_HANDLE_STMT ? alloc_stmt(dbc, output) : alloc_desc(dbc, output);
            });
        }
        default:
            return SQL_ERROR;
    }
}

SQLRETURN _SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    switch (type) {
        case SQL_HANDLE_ENV: {
            ENV* env = as_env(handle);
            if (!env) return SQL_INVALID_HANDLE;
            try {
                return free_env(env);
            } catch (...) {
                // A C++ exception must not cross the C interface, so it is turned into a
                // diagnostic and a return code.
                return frame_detail::exception_to_diag(env->diag);
            }
        }
        case SQL_HANDLE_DBC: {
            DBC* dbc = as_dbc(handle);
            if (!dbc) return SQL_INVALID_HANDLE;
            try {
                return free_dbc(dbc);
            } catch (...) {
                return frame_detail::exception_to_diag(dbc->diag);
            }
        }
        case SQL_HANDLE_STMT:
            // Passing true makes free_statement ask the statement's machine, so a call that is out
            // of sequence fails and leaves the statement intact.
            return call_frame<STMT>(handle, {SQL_API_SQLFREEHANDLE, FRAME_NO_MACHINE, SQL_HANDLE_STMT},
                                    [](STMT* s) { return free_statement(s, true); });
        case SQL_HANDLE_DESC:
            return call_frame<DESC>(handle, {SQL_API_SQLFREEHANDLE, FRAME_NO_MACHINE, SQL_HANDLE_DESC},
                                    [](DESC* d) -> SQLRETURN {
                // An implicit descriptor belongs to its statement and is freed in free_statement;
                // freeing it here would leave the statement with a dangling pointer.
                if (d->implicit) {
                    post_error(d->diag, "HY017", "Invalid use of a automatically allocated descriptor handle");
                    return SQL_ERROR;
                }
                // Statements using it go back to their implicit descriptors.
                for (STMT* s = d->dbc->statements; s; s = s->next) {
                    // One application descriptor may serve several statements of the connection,
                    // so the whole list is searched. Both roles are tested separately, since the
                    // same descriptor can be the ard and the apd of one statement.
                    if (s->ard == d) s->ard = s->implicit_ard;
                    if (s->apd == d) s->apd = s->implicit_apd;
                }
                desc_state_transition(1, d, SQL_API_SQLFREEHANDLE, SQL_HANDLE_DESC);
                return LocalFreeDesc(d);
            });
        default:
            return SQL_ERROR;
    }
}

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
    return traced_call("SQLAllocHandle", type, input, trace_out_handle("OutputHandlePtr", output))([&]() -> SQLRETURN {
        return _SQLAllocHandle(type, input, output);
    });
}

// Differs from SQLAllocHandle only for environments, which come back with the version already set
// to ODBC 3, so the application need not set it before allocating a connection.
SQLRETURN SQL_API SQLAllocHandleStd(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
    return traced_call("SQLAllocHandleStd", type, input,
                       trace_out_handle("OutputHandlePtr", output))([&]() -> SQLRETURN {
        SQLRETURN rc = _SQLAllocHandle(type, input, output);
        // The output pointer is dereferenced only after success, which alloc_env never returns for
        // a null one.
        if (type == SQL_HANDLE_ENV && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO))
            static_cast<ENV*>(*output)->odbc_version = SQL_OV_ODBC3;
        return rc;
    });
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    return traced_call("SQLFreeHandle", type, handle)([&]() -> SQLRETURN {
        return _SQLFreeHandle(type, handle);
    });
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
    return traced_call("SQLFreeStmt", handle, option)([&]() -> SQLRETURN {
        // Dropping destroys the statement, so it takes the same path as SQLFreeHandle. The other
        // options leave the handle allocated.
        if (option == SQL_DROP) return _SQLFreeHandle(SQL_HANDLE_STMT, handle);
        return call_frame<STMT>(handle, {SQL_API_SQLFREESTMT, FRAME_DEFAULT, option}, [option](STMT* s) -> SQLRETURN {
            switch (option) {
                case SQL_CLOSE:
                    release_execution(s);
                    return SQL_SUCCESS;
                case SQL_UNBIND:
                    // Acts on the descriptor in use, not necessarily the implicit one. If the
                    // application shares its own descriptor between statements, unbinding through
                    // one of them affects the others too. The same holds for the parameters below.
                    return create_pd(s->ard) == -1 ? SQL_ERROR : SQL_SUCCESS;
                case SQL_RESET_PARAMS:
                    return create_pd(s->apd) == -1 ? SQL_ERROR : SQL_SUCCESS;
                default:
                    post_error(s->diag, "HY092", "Option type out of range");
                    return SQL_ERROR;
            }
        });
    });
}

}  // extern "C"
