// Reading diagnostics (SQLGetDiagRec, SQLGetDiagField, the ODBC 2 SQLError),
// posting helpers shared by the frame, and the frame's exception handling.
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "frame/frame_internal.h"
#include "frame/handles.h"
#include "frame/wide.h"

// ---- Posting ----------------------------------------------------------------

void post_error(DIAG_HEADER* diag, const char* sqlstate, const char* message, const char* origin) {
    SetReturnCode(diag, SQL_ERROR);
    PostError(diag, 2, 0, 0, 0, 0, origin, sqlstate, "%s", message);
}

void post_warning(DIAG_HEADER* diag, const char* sqlstate, const char* message, const char* origin) {
    SetReturnCode(diag, SQL_SUCCESS_WITH_INFO);
    PostError(diag, 2, 0, 0, 0, 0, origin, sqlstate, "%s", message);
}

void PostDalError(void* handle, const char* origin, int native, const char* sqlstate, const char* message) {
    DIAG_HEADER* diag = nullptr;
    if (DBC* dbc = as_dbc(handle)) diag = dbc->diag;
    else if (STMT* stmt = as_stmt(handle)) diag = stmt->diag;
    if (!diag) return;
    SetReturnCode(diag, SQL_ERROR);
    PostError(diag, 2, 0, 0, native, 0, origin ? origin : "ISO 9075", sqlstate ? sqlstate : "HY000", "%s",
              message ? message : "");
}

void copy_diagnostics(DIAG_HEADER* from, DIAG_HEADER* to) {
    DiagRecordView r;
    for (int i = 1; DiagGetRecord(from, i, &r); ++i)
        PostError(to, r.level, r.row, r.column, r.native, 0, r.origin.c_str(), r.sqlstate.c_str(), "%s",
                  r.message.c_str());
}

// ---- Call frame support -----------------------------------------------------

SQLRETURN frame_detail::exception_to_diag(DIAG_HEADER* diag) noexcept {
    try {
        throw;
    } catch (const EngineError&) {
        SetReturnCode(diag, SQL_ERROR);  // the diagnostic is already posted
    } catch (const std::bad_alloc&) {
        post_error(diag, "HY001", "Memory allocation error");
    } catch (const std::exception& e) {
        SetReturnCode(diag, SQL_ERROR);
        PostError(diag, 2, 0, 0, 0, 0, "ISO 9075", "HY000", "General error: %s", e.what());
    } catch (...) {
        post_error(diag, "HY000", "General error: unexpected failure");
    }
    return SQL_ERROR;
}

SQLRETURN frame_detail::refuse_during_worker(DIAG_HEADER* diag) noexcept {
    SetupErrorHeader(diag, 0);
    post_error(diag, "HY010", "Function sequence error");
    return SQL_ERROR;
}

bool frame_detail::refuse_during_async(STMT* stmt, DIAG_HEADER* diag, const FrameSpec& f,
                                       int (*phase0)(void*, const FrameSpec&), void* record,
                                       SQLRETURN* rc) noexcept {
    // The worker's diagnostics are kept: they belong to the call's result.
    // The refusal's own are readable at once, beside them.
    *rc = SQL_ERROR;
    try {
        std::lock_guard<std::mutex> hold(async_call_lock(stmt));
        if (!is_stmt_async(stmt)) return false;
        if (diag == stmt->diag) diag = stmt->async_diag;
        SetupErrorHeader(diag, 0);
        if (phase0(record, f) == -1) return true;
        post_error(diag, "HY010", "Function sequence error");
    } catch (...) {
    }
    return true;
}

// ---- Reading ----------------------------------------------------------------

namespace {

// The diagnostics of a handle given with its type: -2 for a handle of another
// kind, -1 for an unknown type.
SQLRETURN header_of(SQLSMALLINT type, SQLHANDLE handle, DIAG_HEADER** out, STMT** stmt) {
    *stmt = nullptr;
    if (!handle) return SQL_INVALID_HANDLE;
    switch (type) {
        case SQL_HANDLE_ENV:
            if (ENV* e = as_env(handle)) return *out = e->diag, SQL_SUCCESS;
            return SQL_INVALID_HANDLE;
        case SQL_HANDLE_DBC:
            if (DBC* d = as_dbc(handle)) return *out = d->diag, SQL_SUCCESS;
            return SQL_INVALID_HANDLE;
        case SQL_HANDLE_STMT:
            if (STMT* s = as_stmt(handle)) return *stmt = s, *out = is_stmt_async(s) ? s->async_diag : s->diag, SQL_SUCCESS;
            return SQL_INVALID_HANDLE;
        case SQL_HANDLE_DESC:
            if (DESC* d = as_desc(handle)) return *out = d->diag, SQL_SUCCESS;
            return SQL_INVALID_HANDLE;
        default:
            return SQL_ERROR;
    }
}

struct StateMap {
    const char* odbc2;
    const char* odbc3;
};

// Searched from the top; the first row whose ODBC 3 state matches wins.
const StateMap kStateMap[] = {
    {"01S03", "01001"}, {"01S04", "01001"}, {"22005", "22018"}, {"37000", "42000"}, {"70100", "HY018"},
    {"S0001", "42S02"}, {"S0002", "42S02"}, {"S0011", "42S11"}, {"S0012", "42S12"}, {"S0021", "42S21"},
    {"S0022", "42S22"}, {"S0023", "42S23"}, {"S1000", "HY000"}, {"S1001", "HY001"}, {"S1002", "07009"},
    {"S1003", "HY003"}, {"S1004", "HY004"}, {"S1008", "HY008"}, {"S1009", "HY009"}, {"S1009", "HY024"},
    {"S1009", "HY092"}, {"S1010", "HY007"}, {"S1010", "HY010"}, {"S1011", "HY011"}, {"S1012", "HY012"},
    {"S1090", "HY090"}, {"S1091", "HY091"}, {"S1092", "HY092"}, {"S1093", "07009"}, {"S1096", "HY096"},
    {"S1097", "HY097"}, {"S1098", "HY098"}, {"S1099", "HY099"}, {"S1100", "HY100"}, {"S1101", "HY101"},
    {"S1103", "HY103"}, {"S1104", "HY104"}, {"S1105", "HY105"}, {"S1106", "HY106"}, {"S1107", "HY107"},
    {"S1108", "HY108"}, {"S1109", "HY109"}, {"S1110", "HY110"}, {"S1111", "HY111"}, {"S1C00", "HYC00"},
    {"S1T00", "HYT00"}, {"S1000", "07008"},
};
static_assert(sizeof(kStateMap) / sizeof(kStateMap[0]) == 47);

}  // namespace

const char* map32_sql_state(const char* sqlstate) {
    if (!sqlstate) return nullptr;
    for (const StateMap& row : kStateMap)
        if (std::strncmp(row.odbc3, sqlstate, 5) == 0) return row.odbc2;
    return nullptr;
}

SQLRETURN _SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* sqlstate,
                         SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT buffer_length,
                         SQLSMALLINT* text_length) {
    DIAG_HEADER* diag = nullptr;
    STMT* stmt = nullptr;
    SQLRETURN rc = header_of(type, handle, &diag, &stmt);
    if (rc != SQL_SUCCESS) return rc;
    // While an asynchronous call runs: the diagnostics of the last call
    // answered meanwhile (a refusal's HY010), none for a poll.
    return GetDiagRec(diag, record, sqlstate, native, message, buffer_length, text_length);
}

SQLRETURN _SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT field,
                           SQLPOINTER buffer, SQLSMALLINT buffer_length, SQLSMALLINT* string_length) {
    DIAG_HEADER* diag = nullptr;
    STMT* stmt = nullptr;
    SQLRETURN rc = header_of(type, handle, &diag, &stmt);
    if (rc != SQL_SUCCESS) return rc;
    if (stmt && is_stmt_async(stmt) && DiagRecordCount(diag) == 0) {
        if (field == SQL_DIAG_RETURNCODE) {
            if (buffer) *static_cast<SQLRETURN*>(buffer) = SQL_STILL_EXECUTING;
        } else if (field == SQL_DIAG_NUMBER) {
            if (buffer) *static_cast<SQLINTEGER*>(buffer) = 0;
        }
        return SQL_SUCCESS;
    }
    return GetDiagField(type, diag, record, field, buffer, buffer_length, string_length);
}

extern "C" {

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* sqlstate,
                                SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT buffer_length,
                                SQLSMALLINT* text_length) {
    return traced_call("SQLGetDiagRec", type, handle, record, trace_out_text("SQLState", sqlstate, 6),
                       trace_out_number("NativeErrorPtr", native),
                       trace_out_text("MessageText", message, buffer_length), buffer_length,
                       text_length)([&]() -> SQLRETURN {
        return _SQLGetDiagRec(type, handle, record, sqlstate, native, message, buffer_length, text_length);
    });
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT field,
                                  SQLPOINTER buffer, SQLSMALLINT buffer_length, SQLSMALLINT* string_length) {
    return traced_call("SQLGetDiagField", type, handle, record, field, buffer, buffer_length,
                       string_length)([&]() -> SQLRETURN {
        return _SQLGetDiagField(type, handle, record, field, buffer, buffer_length, string_length);
    });
}

SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLWCHAR* sqlstate,
                                 SQLINTEGER* native, SQLWCHAR* message, SQLSMALLINT buffer_length,
                                 SQLSMALLINT* text_length) {
    return traced_call("SQLGetDiagRecW", type, handle, record, trace_out_text("SQLState", sqlstate, 6),
                       trace_out_number("NativeErrorPtr", native),
                       trace_out_text("MessageText", message, buffer_length), buffer_length,
                       text_length)([&]() -> SQLRETURN {
        if (buffer_length < 0) return SQL_ERROR;
        SQLCHAR state[6] = {0};
        bool cut = false;
        SQLLEN full = 0;
        SQLRETURN rc = wide_output(message, buffer_length, true, &full, &cut, [&](SQLCHAR* buf, SQLLEN size, SQLLEN* out) {
            SQLSMALLINT n = 0;
            SQLRETURN r = _SQLGetDiagRec(type, handle, record, state, native, buf,
                                         static_cast<SQLSMALLINT>(std::min<SQLLEN>(size, 32767)), &n);
            *out = n;
            return r;
        });
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
        if (text_length) *text_length = static_cast<SQLSMALLINT>(std::min<SQLLEN>(full, 32767));
        if (sqlstate) write_wide(sqlstate, 6, true, reinterpret_cast<const char*>(state), 5, nullptr);
        return rc;
    });
}

SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLSMALLINT field,
                                   SQLPOINTER buffer, SQLSMALLINT buffer_length, SQLSMALLINT* string_length) {
    return traced_call("SQLGetDiagFieldW", type, handle, record, field, buffer, buffer_length,
                       string_length)([&]() -> SQLRETURN {
        switch (field) {
            case SQL_DIAG_SQLSTATE: case SQL_DIAG_MESSAGE_TEXT: case SQL_DIAG_DYNAMIC_FUNCTION:
            case SQL_DIAG_CLASS_ORIGIN: case SQL_DIAG_SUBCLASS_ORIGIN: case SQL_DIAG_CONNECTION_NAME:
            case SQL_DIAG_SERVER_NAME:
                break;
            default:
                return _SQLGetDiagField(type, handle, record, field, buffer, buffer_length, string_length);
        }
        if (buffer && buffer_length < 0) return SQL_ERROR;
        bool cut = false;
        SQLLEN full = 0;
        SQLRETURN rc = wide_output(buffer, buffer_length, false, &full, &cut, [&](SQLCHAR* buf, SQLLEN size, SQLLEN* out) {
            SQLSMALLINT n = 0;
            SQLRETURN r = _SQLGetDiagField(type, handle, record, field, buf,
                                           static_cast<SQLSMALLINT>(std::min<SQLLEN>(size, 32767)), &n);
            *out = n;
            return r;
        });
        if ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && string_length)
            *string_length = static_cast<SQLSMALLINT>(std::min<SQLLEN>(full, 32767));
        return rc;
    });
}

// One record per call, from the last posted down to the first, with ODBC 2
// SQLSTATEs; then SQL_NO_DATA with "00000", and the walk starts over. The
// walk is kept per handle and restarts whenever its diagnostics are cleared.
SQLRETURN SQL_API SQLError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* sqlstate, SQLINTEGER* native,
                           SQLCHAR* message, SQLSMALLINT buffer_length, SQLSMALLINT* text_length) {
    return traced_call("SQLError", env, dbc, stmt, trace_out_text("SQLState", sqlstate, 6),
                       trace_out_number("NativeErrorPtr", native),
                       trace_out_text("MessageText", message, buffer_length), buffer_length,
                       text_length)([&]() -> SQLRETURN {
        SQLSMALLINT type;
        SQLHANDLE handle;
        if (stmt) type = SQL_HANDLE_STMT, handle = stmt;
        else if (dbc) type = SQL_HANDLE_DBC, handle = dbc;
        else if (env) type = SQL_HANDLE_ENV, handle = env;
        else return SQL_ERROR;
        DIAG_HEADER* diag = nullptr;
        STMT* owner = nullptr;
        SQLRETURN rc = header_of(type, handle, &diag, &owner);
        if (rc != SQL_SUCCESS) return rc;

        auto no_more = [&]() -> SQLRETURN {
            DiagSetWalk(diag, -1);
            if (sqlstate) std::memcpy(sqlstate, "00000", 6);
            if (message && buffer_length > 0) message[0] = '\0';
            if (text_length) *text_length = 0;
            return SQL_NO_DATA;
        };

        int walk = DiagGetWalk(diag);
        if (walk == -1) {
            SQLINTEGER count = 0;
            rc = _SQLGetDiagField(type, handle, 0, SQL_DIAG_NUMBER, &count, 0, nullptr);
            if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
            if (count == 0) return no_more();
            walk = count;
        }
        if (walk == 0) return no_more();
        rc = _SQLGetDiagRec(type, handle, static_cast<SQLSMALLINT>(walk), sqlstate, native, message, buffer_length,
                            text_length);
        DiagSetWalk(diag, walk - 1);
        if (rc == SQL_NO_DATA) return no_more();
        if (sqlstate && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)) {
            if (const char* old = map32_sql_state(reinterpret_cast<const char*>(sqlstate))) std::memcpy(sqlstate, old, 6);
        }
        return rc;
    });
}

}  // extern "C"
