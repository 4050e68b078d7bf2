// The ODBC 2 entry points of handles and options, mapped onto the ODBC 3
// bodies.
#include <cstdlib>
#include <cstring>

#include "frame/connect.h"
#include "frame/frame_internal.h"
#include "frame/handles.h"
#include "frame/upcalls.h"
#include "frame/wide.h"

namespace {

// Forwards the ODBC 2 calls to the shared handle and attribute bodies, each inside a traced_call.
// Option numbers are passed on unchanged as attribute numbers. The old signatures carry no buffer
// length, so the connection option calls supply one according to is_text_option: SQL_NTS on set
// and kOptionTextBuffer on get for text, 0 for the rest. SQLParamOptions and SQLSetScrollOptions
// split into several statement attributes; their frames run with FRAME_NO_MACHINE because
// set_stmt_attribute takes each attribute through the statement machine itself.
bool is_text_option(SQLUSMALLINT option) {
    return option == SQL_OPT_TRACEFILE || option == SQL_TRANSLATE_DLL || option == SQL_CURRENT_QUALIFIER;
}

// The length claimed on the caller's behalf when a text option is read; the caller's buffer must
// be at least this large.
const SQLLEN kOptionTextBuffer = 256;

SQLRETURN scroll_error(STMT* s, const char* sqlstate, const char* message) {
    post_error(s->diag, sqlstate, message, "ODBC 2.0");
    return SQL_ERROR;
}

// One statement attribute as SQLSetStmtAttr sets it, machine included.
SQLRETURN set_stmt_attribute(STMT* s, SQLINTEGER attribute, SQLPOINTER value) {
    // A refusal has already posted its diagnostic on the statement, so SQL_ERROR is all that is
    // left to return.
    if (stmt_state_transition(1, s, SQL_API_SQLSETSTMTATTR, attribute) == -1) return SQL_ERROR;
    return _SQLSetStmtAttr(s, attribute, value, 0);
}

// Translates keyset into a cursor type, checks with _SQLGetInfo that the cursor supports the
// concurrency, and sets the attributes last, so a refused combination leaves the statement
// unchanged.
SQLRETURN set_scroll_options(STMT* s, SQLUSMALLINT concurrency, SQLLEN keyset, SQLUSMALLINT rowset) {
    SQLINTEGER cursor_type;
    SQLUSMALLINT info_type;
    switch (keyset) {
        case SQL_SCROLL_FORWARD_ONLY: cursor_type = SQL_CURSOR_FORWARD_ONLY; info_type = SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2; break;
        case SQL_SCROLL_STATIC: cursor_type = SQL_CURSOR_STATIC; info_type = SQL_STATIC_CURSOR_ATTRIBUTES2; break;
        case SQL_SCROLL_DYNAMIC: cursor_type = SQL_CURSOR_DYNAMIC; info_type = SQL_DYNAMIC_CURSOR_ATTRIBUTES2; break;
        case SQL_SCROLL_KEYSET_DRIVEN: cursor_type = SQL_CURSOR_KEYSET_DRIVEN; info_type = SQL_KEYSET_CURSOR_ATTRIBUTES2; break;
        default:
            // Any other value is a keyset size in rows and must cover the rowset: 100 with a
            // rowset of 20 gives a keyset-driven cursor, while 10 with 20, or an unknown negative
            // value, is refused.
            if (keyset < 0 || keyset < static_cast<SQLLEN>(rowset))
                return scroll_error(s, "S1107", "Row value out of range");
            cursor_type = SQL_CURSOR_KEYSET_DRIVEN;
            info_type = SQL_KEYSET_CURSOR_ATTRIBUTES2;
            break;
    }
    SQLUINTEGER answer = 0;
    SQLRETURN rc = _SQLGetInfo(s->dbc, info_type, &answer, sizeof answer, nullptr, nullptr);
    if (rc != SQL_SUCCESS) {
        // The question was asked of the connection, but the application reads errors from the
        // statement it called with.
        copy_diagnostics(s->dbc->diag, s->diag);
        return rc;
    }
    SQLUINTEGER bit;
    switch (concurrency) {
        case SQL_CONCUR_READ_ONLY: bit = SQL_CA2_READ_ONLY_CONCURRENCY; break;
        case SQL_CONCUR_LOCK: bit = SQL_CA2_LOCK_CONCURRENCY; break;
        case SQL_CONCUR_ROWVER: bit = SQL_CA2_OPT_ROWVER_CONCURRENCY; break;
        case SQL_CONCUR_VALUES: bit = SQL_CA2_OPT_VALUES_CONCURRENCY; break;
        default: return scroll_error(s, "S1108", "Concurrency option out of range");
    }
    // The answer is a bit mask for the chosen cursor type, so the same concurrency may pass for
    // one type and fail for another.
    if (!(answer & bit)) return scroll_error(s, "S1C00", "Driver no capable");
    // The attribute setter takes integers in its pointer argument; going through intptr_t widens
    // them to pointer size first.
    auto as_value = [](SQLLEN v) { return reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(v)); };
    SQLRETURN results[4];
    int n = 0;
    results[n++] = set_stmt_attribute(s, SQL_ATTR_CURSOR_TYPE, as_value(cursor_type));
    results[n++] = set_stmt_attribute(s, SQL_ATTR_CONCURRENCY, as_value(concurrency));
    // The negative named types carry no row count, so the keyset size is left alone for them.
    if (keyset >= 0) results[n++] = set_stmt_attribute(s, SQL_ATTR_KEYSET_SIZE, as_value(keyset));
    results[n++] = set_stmt_attribute(s, SQL_ROWSET_SIZE, as_value(rowset));
    // All attributes have been attempted by now, whatever the earlier ones returned. The first
    // result other than SQL_SUCCESS, in setting order, is the answer.
    for (int i = 0; i < n; ++i)
        if (results[i] != SQL_SUCCESS) return results[i];
    return results[n - 1];
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocEnv(SQLHENV* output) {
    return traced_call("SQLAllocEnv", trace_out_handle("OutputHandlePtr", output))([&]() -> SQLRETURN {
        SQLRETURN rc = _SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, output);
        // An ODBC 2 application never declares a version, and the environment machine refuses
        // connections while odbc_version is -1, so the version is set here.
        if (rc == SQL_SUCCESS) _SQLSetEnvAttr(static_cast<ENV*>(*output), SQL_ATTR_ODBC_VERSION,
                                              reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0);
        return rc;
    });
}

SQLRETURN SQL_API SQLAllocConnect(SQLHENV env, SQLHDBC* output) {
    return traced_call("SQLAllocConnect", env, trace_out_handle("OutputHandlePtr", output))([&]() -> SQLRETURN {
        return _SQLAllocHandle(SQL_HANDLE_DBC, env, output);
    });
}

SQLRETURN SQL_API SQLAllocStmt(SQLHDBC dbc, SQLHSTMT* output) {
    return traced_call("SQLAllocStmt", dbc, trace_out_handle("OutputHandlePtr", output))([&]() -> SQLRETURN {
        return _SQLAllocHandle(SQL_HANDLE_STMT, dbc, output);
    });
}

SQLRETURN SQL_API SQLFreeConnect(SQLHDBC dbc) {
    return traced_call("SQLFreeConnect", dbc)([&]() -> SQLRETURN {
        return _SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    });
}

SQLRETURN SQL_API SQLFreeEnv(SQLHENV env) {
    return traced_call("SQLFreeEnv", env)([&]() -> SQLRETURN {
        return _SQLFreeHandle(SQL_HANDLE_ENV, env);
    });
}

SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT handle, SQLUSMALLINT option, SQLULEN value) {
    return traced_call("SQLSetStmtOption", handle, option, value)([&]() -> SQLRETURN {
        return frame_set_stmt_attr(handle, option, reinterpret_cast<SQLPOINTER>(value), 0);
    });
}

SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT handle, SQLUSMALLINT option, SQLPOINTER value) {
    return traced_call("SQLGetStmtOption", handle, option, value)([&]() -> SQLRETURN {
        // A bookmark is row data rather than an attribute, so it is framed as SQLGetData, which
        // the statement machine refuses in S1 to S5 and while the statement is busy.
        if (option == SQL_GET_BOOKMARK) {
            return call_frame<STMT>(handle, {SQL_API_SQLGETDATA}, [&](STMT* s) -> SQLRETURN {
                const auto bookmark = statement_hooks().bookmark;
                // The bookmark reader is an optional hook; without one the call is answered as a
                // sequence error.
                if (bookmark) return bookmark(s, value);
                post_error(s->diag, "HY010", "Function sequence error");
                return SQL_ERROR;
            });
        }
        return frame_get_stmt_attr(handle, option, value, 0, nullptr);
    });
}

SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC handle, SQLUSMALLINT option, SQLULEN value) {
    return traced_call("SQLSetConnectOption", handle, option, value)([&]() -> SQLRETURN {
        return frame_set_connect_attr(handle, option, reinterpret_cast<SQLPOINTER>(value),
                                      is_text_option(option) ? SQL_NTS : 0);
    });
}

SQLRETURN SQL_API SQLSetConnectOptionW(SQLHDBC handle, SQLUSMALLINT option, SQLULEN value) {
    return traced_call("SQLSetConnectOptionW", handle, option, value)([&]() -> SQLRETURN {
        // Integer options have no text to convert and go through the narrow body; text options
        // take the wide one.
        if (!is_text_option(option))
            return frame_set_connect_attr(handle, option, reinterpret_cast<SQLPOINTER>(value), 0);
        return frame_set_connect_attr_w(handle, option, reinterpret_cast<SQLPOINTER>(value), SQL_NTS);
    });
}

SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC handle, SQLUSMALLINT option, SQLPOINTER value) {
    return traced_call("SQLGetConnectOption", handle, option, value)([&]() -> SQLRETURN {
        return frame_get_connect_attr(handle, option, value, is_text_option(option) ? kOptionTextBuffer : 0, nullptr);
    });
}

SQLRETURN SQL_API SQLGetConnectOptionW(SQLHDBC handle, SQLUSMALLINT option, SQLPOINTER value) {
    return traced_call("SQLGetConnectOptionW", handle, option, value)([&]() -> SQLRETURN {
        if (!is_text_option(option)) return frame_get_connect_attr(handle, option, value, 0, nullptr);
        return frame_get_connect_attr_w(handle, option, value, kOptionTextBuffer, nullptr);
    });
}

SQLRETURN SQL_API SQLParamOptions(SQLHSTMT handle, SQLULEN rows, SQLULEN* row_index) {
    return traced_call("SQLParamOptions", handle, rows, row_index)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLPARAMOPTIONS, FRAME_NO_MACHINE}, [&](STMT* s) -> SQLRETURN {
            SQLRETURN first = set_stmt_attribute(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows));
            // An error setting the size is the answer; going on would hide it.
            if (first == SQL_ERROR || first >= 2) return first;
            SQLRETURN second = set_stmt_attribute(s, SQL_ATTR_PARAMS_PROCESSED_PTR, row_index);
            // A warning from the first attribute survives a clean second one:
            // SQL_SUCCESS_WITH_INFO followed by SQL_SUCCESS returns SQL_SUCCESS_WITH_INFO.
            return second != SQL_SUCCESS ? second : first;
        });
    });
}

SQLRETURN SQL_API SQLSetScrollOptions(SQLHSTMT handle, SQLUSMALLINT concurrency, SQLLEN keyset,
                                      SQLUSMALLINT rowset) {
    return traced_call("SQLSetScrollOptions", handle, concurrency, keyset, rowset)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLSETSCROLLOPTIONS, FRAME_NO_MACHINE},
                                [&](STMT* s) { return set_scroll_options(s, concurrency, keyset, rowset); });
    });
}

}  // extern "C"
