// Ending work: SQLCloseCursor, SQLEndTran and the ODBC 2 SQLTransact.
#include "stmt/execute.h"
#include "stmt/stmt_api.h"

SQLRETURN _SQLEndTran(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion) {
    switch (handle_type) {
        case SQL_HANDLE_ENV:
            return as_env(handle) ? SQL_SUCCESS : SQL_INVALID_HANDLE;
        case SQL_HANDLE_DBC:
            // The body steps the connection's state machine itself, since the step needs the
            // completion code, and that code is checked first so that a bad one never reaches the
            // transition.
            return call_frame<DBC>(handle, {SQL_API_SQLENDTRAN, FRAME_NO_MACHINE | FRAME_REFUSE_WHILE_ASYNC}, [&](DBC* dbc) -> SQLRETURN {
                if (completion != SQL_COMMIT && completion != SQL_ROLLBACK) {
                    post_error(dbc->diag, "HY012", "Invalid transaction operation code");
                    return SQL_ERROR;
                }
                int result = dbc_state_transition(1, dbc, SQL_API_SQLENDTRAN, completion);
                if (result == -1) {
                    // The return code is set here only when the transition has not already left an
                    // error, so what it recorded stays as it was.
                    if (GetReturnCode(dbc->diag) != SQL_ERROR) SetReturnCode(dbc->diag, SQL_ERROR);
                    return SQL_ERROR;
                }
                return result == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
            });
        default: {
            // The handle's own diagnostics tell what was wrong, where it has any.
            DIAG_HEADER* diag = nullptr;
            // A statement handle matches neither lookup, so the caller gets a plain SQL_ERROR and
            // no diagnostic record.
            if (ENV* env = as_env(handle)) diag = env->diag;
            else if (DBC* dbc = as_dbc(handle)) diag = dbc->diag;
            if (diag) {
                // This path runs outside call_frame, so the header is set up by hand before the
                // record is posted.
                SetupErrorHeader(diag, 0);
                post_error(diag, "HY092", "Invalid attribute/option identifier");
            }
            return SQL_ERROR;
        }
    }
}

extern "C" {

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT handle) {
    return traced_call("SQLCloseCursor", handle)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLCLOSECURSOR, FRAME_DEFAULT}, [](STMT* s) {
            // Only the execution goes; the parse and the statement pool stay, so a prepared
            // statement can be executed again.
            release_exec(s);
            return SQL_SUCCESS;
        });
    });
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion) {
    return traced_call("SQLEndTran", handle_type, handle, completion)([&]() -> SQLRETURN {
        return _SQLEndTran(handle_type, handle, completion);
    });
}

SQLRETURN SQL_API SQLTransact(SQLHENV env, SQLHDBC dbc, SQLUSMALLINT completion) {
    return traced_call("SQLTransact", env, dbc, completion)([&]() -> SQLRETURN {
        // The connection wins when both handles are given. With neither there is nowhere to post a
        // diagnostic, hence the bare SQL_ERROR.
        if (dbc) return _SQLEndTran(SQL_HANDLE_DBC, dbc, static_cast<SQLSMALLINT>(completion));
        if (env) return _SQLEndTran(SQL_HANDLE_ENV, env, static_cast<SQLSMALLINT>(completion));
        return SQL_ERROR;
    });
}

}  // extern "C"
