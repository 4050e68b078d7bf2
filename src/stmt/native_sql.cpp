// SQLNativeSql (narrow and W): the statement text as the driver reads it,
// printed back from its parse (escape clauses resolved).
#include <cstdlib>
#include <cstring>
#include <string>

#include "stmt/wide_text.h"
#include "sql/parser.h"
#include "stmt/stmt_api.h"

namespace {

// Where the printed fragments go: an exact prefix of the whole text that fits
// in room bytes, and the length of the whole text.
struct NativeOutput {
    // Null when only the length is wanted; native_sql_append then copies nothing and just counts.
    char* buffer;
    // Bytes copied so far, without the terminator; it never exceeds room.
    int64_t written;
    int64_t total;
    // One less than the caller's buffer length, so the terminator always has a place.
    int64_t room;
};

// Called by sql92_dump with the printed text piece by piece. With room 4, a first fragment
// "SELECT" leaves "SELE" in the buffer, written 4 and total 6; later fragments only raise total.
int native_sql_append(const char* fragment, void* user) {
    auto* out = static_cast<NativeOutput*>(user);
    const int64_t length = static_cast<int64_t>(std::strlen(fragment));
    if (out->buffer && out->written < out->room) {
        int64_t n = out->room - out->written;
        if (n > length) n = length;
        std::memcpy(out->buffer + out->written, fragment, static_cast<size_t>(n));
        out->written += n;
        // Terminating after each copy keeps the buffer a valid string whichever fragment turns out
        // to be the last. The index is at most room, the buffer's last byte.
        out->buffer[out->written] = '\0';
    }
    // Counted even when nothing was copied: the difference from written is how truncation is
    // detected.
    out->total += length;
    return 0;
}

// Shared by both entry points. A failure leaves output and *output_length untouched, because both
// are written only after a successful parse.
SQLRETURN native_sql_common(DBC* dbc, const SQLCHAR* text, SQLINTEGER length, SQLCHAR* output,
                            SQLINTEGER buffer_length, SQLINTEGER* output_length) {
    if (!text) {
        post_error(dbc->diag, "HY009", "Invalid use of null pointer");
        return SQL_ERROR;
    }
    // A buffer of length 0 asks for the length alone.
    if ((length < 0 && length != SQL_NTS) || (output && buffer_length < 0)) {
        post_error(dbc->diag, "HY090", "Invalid string or buffer length");
        return SQL_ERROR;
    }
    // Done before anything is allocated, so a refusal has nothing to release.
    if (dbc_state_transition(0, dbc, SQL_API_SQLNATIVESQL) == -1) return SQL_ERROR;
    MEM_HANDLE pool = tv_mem_alloc_handle(dbc->pool);
    PARSE_HANDLE* parse = pool ? sql92_alloc_handle(pool) : nullptr;
    if (!parse) {
        if (pool) tv_mem_release_handle(pool);
        post_error(dbc->diag, "HY001", "Memory allocation error");
        return SQL_ERROR;
    }
    // The parser gets a writable, terminated copy; a text given with a length need not be
    // terminated.
    std::string copy = length == SQL_NTS ? std::string(reinterpret_cast<const char*>(text))
                                         : std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
    SQLRETURN rc = SQL_SUCCESS;
    if (sql92_parse(parse, copy.data(), 0, nullptr) != 0) {
        SetReturnCode(dbc->diag, SQL_ERROR);
        PostError(dbc->diag, 2, 0, 0, 0, 0, "ISO 9075", "42000", "Syntax error or access violation \"%s\"",
                  sql92_geterror(parse));
        rc = SQL_ERROR;
    } else {
        char* const into = buffer_length > 0 ? reinterpret_cast<char*>(output) : nullptr;
        NativeOutput out{into, 0, 0, into ? buffer_length - 1 : 0};
        if (into) into[0] = '\0';
        sql92_dump(parse, native_sql_append, &out);
        // The length of the whole text without its terminator, even when it was cut, capped at the
        // largest SQLINTEGER.
        if (output_length) *output_length = static_cast<SQLINTEGER>(out.total > 2147483647 ? 2147483647 : out.total);
        // A 20-byte result with buffer_length 10 delivers 9 bytes and a terminator, reports 20 and
        // warns. A non-null output of length 0 also warns for any non-empty result; a null output
        // never does.
        if (output && out.written < out.total) {
            post_warning(dbc->diag, "01004", "String data, right truncated");
            rc = SQL_SUCCESS_WITH_INFO;
        }
    }
    // The parse was allocated from the pool, so it goes first.
    sql92_free_handle(parse);
    tv_mem_release_handle(pool);
    return rc;
}

// The state check is made by native_sql_common itself, through dbc_state_transition.
const FrameSpec kNativeSql{SQL_API_SQLNATIVESQL, FRAME_NO_MACHINE};

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLNativeSql(SQLHDBC handle, SQLCHAR* text, SQLINTEGER length, SQLCHAR* output,
                               SQLINTEGER buffer_length, SQLINTEGER* output_length) {
    return traced_call("SQLNativeSql", handle, trace_text(text, length), length,
                       trace_out_text("OutStatementText", output, buffer_length), buffer_length,
                       output_length)([&]() -> SQLRETURN {
        return call_frame<DBC>(handle, kNativeSql, [&](DBC* dbc) {
            return native_sql_common(dbc, text, length, output, buffer_length, output_length);
        });
    });
}

SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC handle, SQLWCHAR* text, SQLINTEGER length, SQLWCHAR* output,
                                SQLINTEGER buffer_length, SQLINTEGER* output_length) {
    return traced_call("SQLNativeSqlW", handle, trace_text(text, length), length,
                       trace_out_text("OutStatementText", output, buffer_length), buffer_length,
                       output_length)([&]() -> SQLRETURN {
        return call_frame<DBC>(handle, kNativeSql, [&](DBC* dbc) -> SQLRETURN {
            // Checked here because wide_text_output receives the length before native_sql_common
            // could reject it.
            if (output && buffer_length < 0) {
                post_error(dbc->diag, "HY090", "Invalid string or buffer length");
                return SQL_ERROR;
            }
            SQLINTEGER narrow_length = length;
            char* converted = nullptr;
            const SQLCHAR* narrow = nullptr;
            if (text) {
                // An invalid length must not reach the conversion. The pointer only has to be
                // non-null: native_sql_common sees the unchanged negative length and posts HY090
                // without reading the text. A null text stays null and gets HY009.
                if (length < 0 && length != SQL_NTS) {
                    narrow = reinterpret_cast<const SQLCHAR*>("");
                } else {
                    converted = to_c_string_i(text, &narrow_length);
                    narrow = reinterpret_cast<const SQLCHAR*>(converted);
                }
            }
            SQLLEN full = 0;
            SQLRETURN rc = wide_text_output(dbc->diag, output, buffer_length, true, &full, [&](SQLCHAR* buffer, SQLLEN size, SQLLEN* out) {
                // Stays 0 when the call fails, so *out is always set.
                SQLINTEGER n = 0;
                SQLRETURN r = native_sql_common(dbc, narrow, narrow_length, buffer,
                                                static_cast<SQLINTEGER>(size > 2147483647 ? 2147483647 : size), &n);
                *out = n;
                return r;
            });
            // Only now, since the callback reads the converted text; freeing null does nothing.
            std::free(converted);
            if (output_length && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO))
                *output_length = static_cast<SQLINTEGER>(full);
            return rc;
        });
    });
}

}  // extern "C"
