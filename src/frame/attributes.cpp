// Environment, connection and statement attributes. Statement attributes set
// on a connection go to its defaults statement, from which new statements
// start. The bodies are shared by the narrow, W and ODBC 2 entry points.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "frame/connect.h"
#include "frame/cursor_attributes.h"
#include "frame/frame_internal.h"
#include "frame/handles.h"
#include "frame/wide.h"
#include "support/strcopy.h"
#include "support/threads.h"

namespace {

// Takes attribute values from the public ODBC calls, checks that each fits the field that keeps
// it, and writes it to the environment, connection, statement or descriptor record, or reads it
// back into the caller's buffer. An entry point opens a trace and goes through a frame helper,
// which resolves the handle with call_frame and runs the matching set or get body on the record.
// The W connection calls convert text around the same bodies, and numbers pass through them
// unchanged. Statement attributes set on a connection land in its defaults statement through the
// same field lookup that real statements use. Bodies report failure by posting to the diagnostics
// of the handle that was called and returning the code.
const char* const kInvalidValue = "Invalid attribute value";
const char* const kNotImplemented = "Optional feature not implemnted";
const char* const kOutOfRange = "Information type out of range";
const char* const kBadLength = "Invalid string or buffer length";
const char* const kCurrentCatalog = "SUGAR";

// Posts and returns in one step, so a caller can write it as its return statement. It takes the
// diagnostics header rather than a handle because environment, connection and statement bodies
// share it.
SQLRETURN invalid_value(DIAG_HEADER* diag) {
    post_error(diag, "HY024", kInvalidValue);
    return SQL_ERROR;
}

// Used for a statement attribute that is not known at all. Environment and connection bodies
// answer HY024 through invalid_value in that case, so the two states are not interchangeable.
SQLRETURN out_of_range(DIAG_HEADER* diag) {
    post_error(diag, "HY096", kOutOfRange);
    return SQL_ERROR;
}

// Integer attributes arrive in the pointer-sized argument. Every one is read
// whole: a value that does not fit the field that keeps it is refused (or,
// for a count, replaced by the largest one with 01S02), never cut to its low
// bits, which would make another value of it.
int64_t whole(SQLPOINTER value) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(value)); }

// A 32-bit attribute (an SQLUINTEGER, or an SQLULEN that holds a switch or a
// code): false when the value is outside 32 bits, signed or unsigned.
bool fits32(SQLPOINTER value, int32_t* out) {
    // An application may pass the same 32 bits sign-extended or zero-extended, and both forms have
    // to be taken. For example -1 and 4294967295 both end up as -1 in *out, while 4294967296 and
    // -2147483649 are refused. On refusal *out is left as it was.
    const int64_t v = whole(value);
    if (v < std::numeric_limits<int32_t>::min() || v > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
        return false;
    *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

// The counts the statement keeps in 32 bits (SQL_ATTR_MAX_ROWS,
// SQL_ATTR_MAX_LENGTH, SQL_ATTR_KEYSET_SIZE, SQL_ATTR_QUERY_TIMEOUT): a
// larger SQLULEN means at least as many rows, bytes or seconds as any 32-bit
// count, and is kept as the largest of them.
bool is_count_attribute(SQLINTEGER attribute) {
    // Attributes named here go to store_count, which clamps a large value. One left out would meet
    // the fits32 check instead and be refused with HY024. Each must also have a field in
    // plain_statement_field, because store_count writes through that pointer without testing it.
    return attribute == SQL_ATTR_MAX_ROWS || attribute == SQL_ATTR_MAX_LENGTH || attribute == SQL_ATTR_KEYSET_SIZE ||
           attribute == SQL_ATTR_QUERY_TIMEOUT;
}

// Array sizes (SQL_ATTR_PARAMSET_SIZE, SQL_ATTR_ROW_ARRAY_SIZE,
// SQL_ROWSET_SIZE) are kept whole; the sets and rows of one call are counted
// in 32 bits, so a larger size is refused.
bool array_size_value(SQLPOINTER value, SQLULEN* out) {
    // Read as unsigned, so a negative number cast to a pointer becomes a huge size and fails the
    // test below. 2147483647 is the largest size taken, 2147483648 is refused, and 0 passes.
    const auto v = reinterpret_cast<SQLULEN>(value);
    if (v > static_cast<SQLULEN>(std::numeric_limits<int32_t>::max())) return false;
    *out = v;
    return true;
}

// A row size (SQL_ATTR_ROW_BIND_TYPE, SQL_ATTR_PARAM_BIND_TYPE), kept whole:
// 0 binds column-wise, anything else is the distance between two rows.
bool bind_type_value(SQLPOINTER value, SQLULEN* out) {
    // The bound is the largest signed SQLLEN, so the stored distance can be read back as a signed
    // 64-bit number without turning negative. A negative argument, read as unsigned, lies above
    // the bound and is refused.
    const auto v = reinterpret_cast<SQLULEN>(value);
    if (v > static_cast<SQLULEN>(std::numeric_limits<SQLLEN>::max())) return false;
    *out = v;
    return true;
}

// The caller's buffer length is not consulted: four bytes are written whenever value is not null.
// A null value still reports the size through length, and memcpy keeps the write independent of
// the alignment of the caller's buffer.
void put_int32(SQLPOINTER value, SQLINTEGER* length, int32_t v) {
    if (value) std::memcpy(value, &v, sizeof v);
    if (length) *length = sizeof v;
}

// Writes eight bytes, so the attribute must be one whose variable is 64 bits wide for the caller.
// 32-bit fields passed in are sign-extended on the way: a stored -1 arrives as a 64-bit -1.
void put_int64(SQLPOINTER value, SQLINTEGER* length, int64_t v) {
    if (value) std::memcpy(value, &v, sizeof v);
    if (length) *length = sizeof v;
}

// Hands out the address itself, not what it points to. Going through intptr_t and put_int64 makes
// the reported length 8.
void put_pointer(SQLPOINTER value, SQLINTEGER* length, const void* p) {
    put_int64(value, length, static_cast<int64_t>(reinterpret_cast<intptr_t>(p)));
}

// The text of a character attribute: its length in bytes, or SQL_NTS.
bool text_argument(SQLPOINTER value, SQLINTEGER length, std::string* out) {
    // The text must not be null; both callers test that first. SQL_NTS is itself a negative
    // number, so it has to be recognised before the test that refuses negative lengths.
    const char* text = static_cast<const char*>(value);
    if (length == SQL_NTS) {
        *out = text;
        return true;
    }
    if (length < 0) return false;
    // The length is an upper bound only: copying stops at the first zero byte. A length of 10 over
    // "abc" and a terminator gives "abc", and a buffer of exactly 10 bytes without a terminator is
    // never read past its end.
    out->assign(text, strnlen(text, static_cast<size_t>(length)));
    return true;
}

// Replaces a heap copy of a text attribute; a null value clears it.
SQLRETURN set_heap_text(DIAG_HEADER* diag, char** slot, SQLPOINTER value, SQLINTEGER length) {
    // The new copy is complete before the old one is released, so a bad length or failed
    // allocation leaves the stored text as it was. With a null value copy stays null and the slot
    // is emptied.
    char* copy = nullptr;
    if (value) {
        std::string text;
        if (!text_argument(value, length, &text)) {
            post_error(diag, "HY090", kBadLength);
            return SQL_ERROR;
        }
        copy = strdup(text.c_str());
        if (!copy) throw std::bad_alloc();
    }
    // The slot owns memory from strdup, so it is released with free and must hold either null or
    // such a copy. Freeing a null slot does nothing.
    free(*slot);
    *slot = copy;
    return SQL_SUCCESS;
}

// The statement attributes that live in the statement record itself.
int32_t* plain_statement_field(STMT* s, SQLINTEGER attribute) {
    // One lookup serves both reading and writing; null means the attribute needs handling of its
    // own. SQL_ATTR_ASYNC_ENABLE is left out on purpose of that rule: the get and set bodies treat
    // it separately. An attribute added here becomes readable and settable on statements at once,
    // with only the 32-bit check.
    switch (attribute) {
        case SQL_ATTR_CURSOR_SENSITIVITY: return &s->cursor_sensitivity;
        case SQL_ATTR_CURSOR_SCROLLABLE: return &s->cursor_scrollable;
        case SQL_ATTR_QUERY_TIMEOUT: return &s->query_timeout;
        case SQL_ATTR_MAX_ROWS: return &s->max_rows;
        case SQL_ATTR_NOSCAN: return &s->noscan;
        case SQL_ATTR_MAX_LENGTH: return &s->max_length;
        case SQL_ATTR_KEYSET_SIZE: return &s->keyset_size;
        case SQL_ATTR_SIMULATE_CURSOR: return &s->simulate_cursor;
        case SQL_ATTR_RETRIEVE_DATA: return &s->retrieve_data;
        case SQL_ATTR_USE_BOOKMARKS: return &s->use_bookmarks;
        case SQL_ATTR_ENABLE_AUTO_IPD: return &s->enable_auto_ipd;
        case SQL_ATTR_METADATA_ID: return &s->metadata_id;
        case SQL_ATTR_CURSOR_TYPE: return &s->cursor_type;
        case SQL_ATTR_CONCURRENCY: return &s->concurrency;
        default: return nullptr;
    }
}

// The connection attributes stored as 32-bit integers.
int32_t* plain_connection_field(DBC* d, SQLINTEGER attribute) {
    // Reads consult this table before anything else, while writes reach it last, after the
    // attributes with side effects have been picked out. An attribute added here is therefore
    // readable straight away and settable as a plain 32-bit number unless _SQLSetConnectAttr gives
    // it a case.
    switch (attribute) {
        case SQL_ATTR_ASYNC_ENABLE: return &d->async_enable;
        case SQL_ATTR_ACCESS_MODE: return &d->access_mode;
        case SQL_ATTR_AUTOCOMMIT: return &d->autocommit;
        case SQL_ATTR_LOGIN_TIMEOUT: return &d->login_timeout;
        case SQL_ATTR_TRACE: return &d->trace;
        case SQL_ATTR_TRANSLATE_OPTION: return &d->translate_option;
        case SQL_ATTR_TXN_ISOLATION: return &d->txn_isolation;
        case SQL_ATTR_ODBC_CURSORS: return &d->odbc_cursors;
        case SQL_ATTR_PACKET_SIZE: return &d->packet_size;
        case SQL_ATTR_CONNECTION_TIMEOUT: return &d->connection_timeout;
        case SQL_ATTR_METADATA_ID: return &d->metadata_id;
        default: return nullptr;
    }
}

// These four go through set_cursor_attribute instead of being stored directly. _SQLSetStmtAttr has
// the same four as case labels, so a change here belongs there too.
bool is_cursor_attribute(SQLINTEGER attribute) {
    return attribute == SQL_ATTR_CURSOR_TYPE || attribute == SQL_ATTR_CURSOR_SCROLLABLE ||
           attribute == SQL_ATTR_CURSOR_SENSITIVITY || attribute == SQL_ATTR_CONCURRENCY;
}

// Statement attributes a connection keeps for its future statements.
bool is_connection_statement_attribute(SQLINTEGER attribute) {
    // Every attribute listed, apart from SQL_ATTR_FETCH_BOOKMARK_PTR, needs an entry in
    // plain_statement_field: _SQLSetConnectAttr dereferences that result without a null test.
    // SQL_ATTR_METADATA_ID is not listed because the connection has a field of its own for it.
    switch (attribute) {
        case SQL_ATTR_CURSOR_SENSITIVITY: case SQL_ATTR_CURSOR_SCROLLABLE: case SQL_ATTR_QUERY_TIMEOUT:
        case SQL_ATTR_MAX_ROWS: case SQL_ATTR_NOSCAN: case SQL_ATTR_MAX_LENGTH: case SQL_ATTR_CURSOR_TYPE:
        case SQL_ATTR_CONCURRENCY: case SQL_ATTR_KEYSET_SIZE: case SQL_ATTR_SIMULATE_CURSOR:
        case SQL_ATTR_RETRIEVE_DATA: case SQL_ATTR_USE_BOOKMARKS: case SQL_ATTR_ENABLE_AUTO_IPD:
        case SQL_ATTR_FETCH_BOOKMARK_PTR:
            return true;
        default:
            return false;
    }
}

// The value has been stored, only not as asked, so the call counts as a success with a warning and
// the caller should not undo anything.
SQLRETURN option_changed(DIAG_HEADER* diag) {
    post_warning(diag, "01S02", "Option value changed", "ODBC 3.0");
    return SQL_SUCCESS_WITH_INFO;
}

// Stores a count attribute of a statement (see is_count_attribute). A value
// beyond 32 bits becomes the largest 32-bit count and the call answers 01S02;
// so does a negative SQL_ATTR_MAX_ROWS of a statement, which becomes 0 (on the
// connection's defaults it is kept as given). Other negative values are
// SQLULENs beyond 2^63.
SQLRETURN store_count(STMT* s, DIAG_HEADER* diag, SQLINTEGER attribute, SQLPOINTER value, bool defaults) {
    // The diagnostics header is passed apart from the statement because a defaults statement is
    // reached through a connection call, whose messages belong to the connection.
    const int64_t v = whole(value);
    int32_t* field = plain_statement_field(s, attribute);
    const int32_t largest = std::numeric_limits<int32_t>::max();
    // On the defaults statement anything within signed 32 bits is taken as it is, negative numbers
    // included, which is why this test stands before the clamping ones. 3000000000 does not pass
    // it and goes on to become 2147483647 with 01S02.
    if (defaults && v >= std::numeric_limits<int32_t>::min() && v <= largest) {
        *field = static_cast<int32_t>(v);
        return SQL_SUCCESS;
    }
    // This has to come before the general test for negatives, which would turn -1 into the largest
    // count. On a statement -1 gives 0 for SQL_ATTR_MAX_ROWS, but 2147483647 for
    // SQL_ATTR_QUERY_TIMEOUT.
    if (v < 0 && attribute == SQL_ATTR_MAX_ROWS && !defaults) {
        *field = 0;
        return option_changed(diag);
    }
    if (v < 0 || v > largest) {
        *field = largest;
        return option_changed(diag);
    }
    *field = static_cast<int32_t>(v);
    return SQL_SUCCESS;
}

// SQL_ATTR_APP_ROW_DESC / SQL_ATTR_APP_PARAM_DESC: an explicit descriptor of
// the same connection, this statement's own implicit one, or none for the
// implicit one.
SQLRETURN set_app_descriptor(STMT* s, SQLINTEGER attribute, SQLPOINTER value) {
    // The attribute chooses the pair of implicit descriptor and slot once, and the rest works for
    // rows and parameters alike. in_use is a reference, so assigning to it changes the statement
    // itself.
    const bool row = attribute == SQL_ATTR_APP_ROW_DESC;
    DESC* implicit = row ? s->implicit_ard : s->implicit_apd;
    DESC*& in_use = row ? s->ard : s->apd;
    if (!value) {
        in_use = implicit;
        return SQL_SUCCESS;
    }
    DESC* d = as_desc(value);
    // The null test must come first, since the next operand reads the descriptor's connection. A
    // descriptor of another connection gets the same HY024 as a handle that is none.
    if (!d || d->dbc != s->dbc) return invalid_value(s->diag);
    // An implicit descriptor is accepted only in its own role on its own statement. Passing
    // implicit_apd for SQL_ATTR_APP_ROW_DESC fails here just as another statement's implicit
    // descriptor does.
    if (d->implicit && d != implicit) {
        post_error(s->diag, "HY017", "Invalid use of a automatically allocated descriptor handle");
        return SQL_ERROR;
    }
    // Only the pointer changes hands. Row or parameter settings made afterwards go into this
    // descriptor, so statements that share an explicit one see each other's sizes, offsets and
    // bindings.
    in_use = d;
    return SQL_SUCCESS;
}

}  // namespace

// ---- Environment ------------------------------------------------------------

SQLRETURN _SQLSetEnvAttr(ENV* env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
    switch (attribute) {
        case SQL_ATTR_ODBC_VERSION: {
            // Compared at full width before narrowing, so a 64-bit value whose low bits happen to
            // match a version is not mistaken for it. The version is stored as given, and
            // SQL_ATTR_ODBC_VERSION reads back the same number.
            const int64_t v = whole(value);
            // 380 (ODBC 3.8, passed on by the driver manager) works as ODBC 3.
            if (v != SQL_OV_ODBC2 && v != SQL_OV_ODBC3 && v != SQL_OV_ODBC3_80) return invalid_value(env->diag);
            env->odbc_version = static_cast<int32_t>(v);
            return SQL_SUCCESS;
        }
        // Accepted without being stored. get_env_attr has no case for either, so reading them back
        // gives HY024.
        case SQL_ATTR_CONNECTION_POOLING: case SQL_ATTR_CP_MATCH:
            return SQL_SUCCESS;
        // Output strings are zero-terminated here, so only a request to switch that off is
        // refused; any other value succeeds with nothing to store.
        case SQL_ATTR_OUTPUT_NTS:
            if (whole(value) == 0) {
                post_error(env->diag, "HYC00", kNotImplemented, "ODBC 3.0");
                return SQL_ERROR;
            }
            return SQL_SUCCESS;
        default:
            return invalid_value(env->diag);
    }
}

// Both attributes are 32-bit integers, which fixes the width written to the caller at four bytes.
static SQLRETURN get_env_attr(ENV* env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER* length) {
    switch (attribute) {
        case SQL_ATTR_ODBC_VERSION:
            put_int32(value, length, env->odbc_version);
            return SQL_SUCCESS;
        case SQL_ATTR_OUTPUT_NTS:
            put_int32(value, length, env->output_nts);
            return SQL_SUCCESS;
        default:
            return invalid_value(env->diag);
    }
}

// ---- Connection -------------------------------------------------------------

SQLRETURN _SQLGetConnectAttr(DBC* dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                             SQLINTEGER* length, int* is_text) {
    if (is_text) *is_text = 0;
    // Shared by the three text attributes. The text flag is set before anything can fail, so a
    // caller that asked for it learns the kind even when the call ends in an error. A stored null
    // is reported as an empty string, and a negative buffer length matters only when there is a
    // buffer.
    auto text = [&](const char* t) -> SQLRETURN {
        if (is_text) *is_text = 1;
        if (value && buffer_length < 0) {
            post_error(dbc->diag, "HY090", kBadLength);
            return SQL_ERROR;
        }
        if (copy_str_bufferi(static_cast<SQLCHAR*>(value), buffer_length, length, t ? t : "")) {
            post_warning(dbc->diag, "01004", "String data, right truncated");
            return SQL_SUCCESS_WITH_INFO;
        }
        return SQL_SUCCESS;
    };
    if (int32_t* field = plain_connection_field(dbc, attribute)) {
        put_int32(value, length, *field);
        return SQL_SUCCESS;
    }
    switch (attribute) {
        case SQL_ATTR_TRACEFILE: return text(dbc->tracefile);
        case SQL_ATTR_TRANSLATE_LIB: return text(dbc->translate_lib);
        case SQL_ATTR_CURRENT_CATALOG: return text(connection_catalog(dbc));
        case SQL_ATTR_QUIET_MODE:
            put_pointer(value, length, dbc->quiet_mode);
            return SQL_SUCCESS;
        // A constant answer: the connection is not probed.
        case SQL_ATTR_CONNECTION_DEAD:
            put_int32(value, length, SQL_CD_FALSE);
            return SQL_SUCCESS;
        case SQL_ATTR_AUTO_IPD:
            put_int32(value, length, SQL_TRUE);
            return SQL_SUCCESS;
        default:
            return invalid_value(dbc->diag);
    }
}

SQLRETURN _SQLSetConnectAttr(DBC* dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    int32_t v = 0;
    // The conversion is tried for every attribute but judged only where a number is needed.
    // Pointers and texts share the argument, and an address above 32 bits would fail this test
    // although it is perfectly valid for them.
    const bool fits = fits32(value, &v);
    STMT* defaults = dbc->defaults;
    if (is_connection_statement_attribute(attribute)) {
        // Kept as given (no 01S02 here) for statements allocated later.
        if (attribute == SQL_ATTR_FETCH_BOOKMARK_PTR) {
            defaults->fetch_bookmark_ptr = value;
            return SQL_SUCCESS;
        }
        // Counts leave before the fits test, so an oversized one is clamped with 01S02 rather than
        // refused.
        if (is_count_attribute(attribute)) return store_count(defaults, dbc->diag, attribute, value, true);
        if (!fits) return invalid_value(dbc->diag);
        if (is_cursor_attribute(attribute)) set_cursor_attribute(defaults, attribute, v);
        else *plain_statement_field(defaults, attribute) = v;
        return SQL_SUCCESS;
    }
    // The first switch deals with values that are not 32-bit numbers. Past it, v holds the checked
    // value for every attribute except SQL_ATTR_CURRENT_CATALOG, whose argument is a text. A new
    // pointer, text or 64-bit attribute needs a case here, otherwise the default branch may refuse
    // it.
    switch (attribute) {
        // Both sizes are kept on the connection record, not on the defaults statement, and
        // separately from each other.
        case SQL_ROWSET_SIZE: case SQL_ATTR_ROW_ARRAY_SIZE: {
            SQLULEN size = 0;
            if (!array_size_value(value, &size)) return invalid_value(dbc->diag);
            (attribute == SQL_ROWSET_SIZE ? dbc->rowset_size : dbc->row_array_size) = size;
            return SQL_SUCCESS;
        }
        case SQL_ATTR_QUIET_MODE:
            dbc->quiet_mode = value;
            return SQL_SUCCESS;
        case SQL_ATTR_TRACEFILE: return set_heap_text(dbc->diag, &dbc->tracefile, value, length);
        case SQL_ATTR_TRANSLATE_LIB: return set_heap_text(dbc->diag, &dbc->translate_lib, value, length);
        case SQL_ATTR_CURRENT_CATALOG: break;
        case 1041: case 1042:
            return SQL_SUCCESS;
        default:
            // Every other attribute is a 32-bit number.
            if (!fits) return invalid_value(dbc->diag);
            break;
    }
    switch (attribute) {
        case SQL_ATTR_ASYNC_ENABLE:
            // When asynchronous work is not possible the field ends up as off, so a failed attempt
            // to switch it on also clears an earlier setting.
            dbc->async_enable = v;
            if (v == SQL_ASYNC_ENABLE_ON && !can_connect_async()) {
                dbc->async_enable = SQL_ASYNC_ENABLE_OFF;
                post_error(dbc->diag, "IM001", "Driver does not support this function", "ODBC 3.0");
                return SQL_ERROR;
            }
            return SQL_SUCCESS;
        case SQL_ATTR_AUTOCOMMIT:
            // Stored first, so the commit below already runs with autocommit on. Outside the two
            // connected states there is no work to commit and only the value is kept.
            dbc->autocommit = v;
            // Switching autocommit on commits the open work; its outcome does
            // not change this call's result.
            if (v == SQL_AUTOCOMMIT_ON && (dbc->state == C4_CONNECTED || dbc->state == C5_STATEMENTS))
                dbc_state_transition(1, dbc, SQL_API_SQLENDTRAN, SQL_COMMIT);
            return SQL_SUCCESS;
        case SQL_ATTR_TXN_ISOLATION:
            // With fixed_isolation set the requested level is replaced, and the call still answers
            // plain success without 01S02.
            dbc->txn_isolation = dbc->fixed_isolation ? SQL_TXN_READ_UNCOMMITTED : v;
            return SQL_SUCCESS;
        case SQL_ATTR_METADATA_ID:
            // Two copies are kept in step: one for the connection itself, and one that later
            // statements start from. Statements that already exist are not changed.
            dbc->metadata_id = v;
            defaults->metadata_id = v;
            return SQL_SUCCESS;
        case SQL_ATTR_CURRENT_CATALOG: {
            char* copy = nullptr;
            if (value) {
                std::string text;
                if (!text_argument(value, length, &text)) {
                    post_error(dbc->diag, "HY090", kBadLength);
                    return SQL_ERROR;
                }
                copy = tv_mem_strdup(dbc->pool, text.c_str());
                if (!copy) throw std::bad_alloc();
            }
            // This text lives in the connection's pool, unlike the trace file and translation
            // library names, so it must go back through tv_mem_free and not free. The old copy is
            // given up only once the new one exists.
            if (dbc->current_catalog) tv_mem_free(dbc->pool, dbc->current_catalog);
            dbc->current_catalog = copy;
            return SQL_SUCCESS;
        }
        default:
            if (int32_t* field = plain_connection_field(dbc, attribute)) {
                *field = v;
                return SQL_SUCCESS;
            }
            return invalid_value(dbc->diag);
    }
}

// ---- Statement --------------------------------------------------------------

SQLRETURN _SQLGetStmtAttr(STMT* s, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER* length) {
    if (attribute == SQL_ATTR_ENABLE_AUTO_IPD) {
        // An SQLUINTEGER attribute: 64 bits would run past the caller's variable.
        put_int32(value, length, s->enable_auto_ipd);
        return SQL_SUCCESS;
    }
    // Reported as 64 bits although kept in 32, because the caller's variable for these is an
    // SQLULEN or pointer-sized. SQL_ATTR_ENABLE_AUTO_IPD is in this table too and has to be taken
    // out before this point.
    if (int32_t* field = plain_statement_field(s, attribute)) {
        put_int64(value, length, *field);
        return SQL_SUCCESS;
    }
    // Most of what follows lives in descriptors. Application descriptors (ard, apd) hold bindings,
    // sizes and operation arrays, and implementation descriptors (ird, ipd) hold status arrays and
    // processed counts. After an explicit descriptor is attached, the ard and apd values reported
    // are those of that descriptor.
    switch (attribute) {
        case SQL_ATTR_ASYNC_ENABLE: put_int64(value, length, s->async_enable); return SQL_SUCCESS;
        case SQL_ATTR_ROW_NUMBER: put_int64(value, length, s->row_number); return SQL_SUCCESS;
        case SQL_ATTR_FETCH_BOOKMARK_PTR: put_pointer(value, length, s->fetch_bookmark_ptr); return SQL_SUCCESS;
        case SQL_ATTR_ROW_BIND_TYPE: put_int64(value, length, s->ard->bind_type); return SQL_SUCCESS;
        case SQL_ROWSET_SIZE: put_int64(value, length, static_cast<int64_t>(s->ard->rowset_size)); return SQL_SUCCESS;
        case SQL_ATTR_PARAM_BIND_OFFSET_PTR: put_pointer(value, length, s->apd->bind_offset_ptr); return SQL_SUCCESS;
        case SQL_ATTR_PARAM_BIND_TYPE: put_int64(value, length, s->apd->bind_type); return SQL_SUCCESS;
        case SQL_ATTR_PARAM_OPERATION_PTR: put_pointer(value, length, s->apd->array_status_ptr); return SQL_SUCCESS;
        case SQL_ATTR_PARAM_STATUS_PTR: put_pointer(value, length, s->ipd->array_status_ptr); return SQL_SUCCESS;
        case SQL_ATTR_PARAMS_PROCESSED_PTR: put_pointer(value, length, s->ipd->rows_processed_ptr); return SQL_SUCCESS;
        case SQL_ATTR_PARAMSET_SIZE: put_int64(value, length, static_cast<int64_t>(s->apd->array_size)); return SQL_SUCCESS;
        case SQL_ATTR_ROW_BIND_OFFSET_PTR: put_pointer(value, length, s->ard->bind_offset_ptr); return SQL_SUCCESS;
        case SQL_ATTR_ROW_OPERATION_PTR: put_pointer(value, length, s->ard->array_status_ptr); return SQL_SUCCESS;
        case SQL_ATTR_ROW_STATUS_PTR: put_pointer(value, length, s->ird->array_status_ptr); return SQL_SUCCESS;
        case SQL_ATTR_ROWS_FETCHED_PTR: put_pointer(value, length, s->ird->rows_processed_ptr); return SQL_SUCCESS;
        case SQL_ATTR_ROW_ARRAY_SIZE: put_int64(value, length, static_cast<int64_t>(s->ard->array_size)); return SQL_SUCCESS;
        case SQL_ATTR_APP_ROW_DESC: put_pointer(value, length, s->ard); return SQL_SUCCESS;
        case SQL_ATTR_APP_PARAM_DESC: put_pointer(value, length, s->apd); return SQL_SUCCESS;
        case SQL_ATTR_IMP_ROW_DESC: put_pointer(value, length, s->ird); return SQL_SUCCESS;
        case SQL_ATTR_IMP_PARAM_DESC: put_pointer(value, length, s->ipd); return SQL_SUCCESS;
        default:
            return out_of_range(s->diag);
    }
}

SQLRETURN _SQLSetStmtAttr(STMT* s, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
    // Taken out first because the fits32 check further down would refuse a large count instead of
    // clamping it.
    if (is_count_attribute(attribute)) return store_count(s, s->diag, attribute, value, false);
    SQLULEN size = 0;
    switch (attribute) {
        case SQL_ATTR_FETCH_BOOKMARK_PTR: s->fetch_bookmark_ptr = value; return SQL_SUCCESS;
        case SQL_ATTR_ROW_BIND_TYPE: case SQL_ATTR_PARAM_BIND_TYPE:
            if (!bind_type_value(value, &size)) return invalid_value(s->diag);
            (attribute == SQL_ATTR_ROW_BIND_TYPE ? s->ard : s->apd)->bind_type = size;
            return SQL_SUCCESS;
        case SQL_ROWSET_SIZE: case SQL_ATTR_PARAMSET_SIZE: case SQL_ATTR_ROW_ARRAY_SIZE:
            if (!array_size_value(value, &size)) return invalid_value(s->diag);
            // SQL_ROWSET_SIZE and SQL_ATTR_ROW_ARRAY_SIZE are separate fields of the same
            // descriptor, so setting one leaves the other alone.
            if (attribute == SQL_ROWSET_SIZE) s->ard->rowset_size = size;
            else (attribute == SQL_ATTR_PARAMSET_SIZE ? s->apd : s->ard)->array_size = size;
            return SQL_SUCCESS;
        // The address is kept, not the value behind it, so the application's variable must stay
        // alive for as long as the statement may use it. The same holds for the other pointer
        // attributes here.
        case SQL_ATTR_PARAM_BIND_OFFSET_PTR: s->apd->bind_offset_ptr = static_cast<SQLLEN*>(value); return SQL_SUCCESS;
        case SQL_ATTR_PARAM_OPERATION_PTR: s->apd->array_status_ptr = static_cast<SQLUSMALLINT*>(value); return SQL_SUCCESS;
        case SQL_ATTR_PARAM_STATUS_PTR: s->ipd->array_status_ptr = static_cast<SQLUSMALLINT*>(value); return SQL_SUCCESS;
        case SQL_ATTR_PARAMS_PROCESSED_PTR: s->ipd->rows_processed_ptr = static_cast<SQLULEN*>(value); return SQL_SUCCESS;
        case SQL_ATTR_ROW_BIND_OFFSET_PTR: s->ard->bind_offset_ptr = static_cast<SQLLEN*>(value); return SQL_SUCCESS;
        case SQL_ATTR_ROW_OPERATION_PTR: s->ard->array_status_ptr = static_cast<SQLUSMALLINT*>(value); return SQL_SUCCESS;
        case SQL_ATTR_ROW_STATUS_PTR: s->ird->array_status_ptr = static_cast<SQLUSMALLINT*>(value); return SQL_SUCCESS;
        case SQL_ATTR_ROWS_FETCHED_PTR: s->ird->rows_processed_ptr = static_cast<SQLULEN*>(value); return SQL_SUCCESS;
        case SQL_ATTR_APP_ROW_DESC: case SQL_ATTR_APP_PARAM_DESC: return set_app_descriptor(s, attribute, value);
        // Accepted without effect, whatever the value.
        case SQL_ATTR_ROW_NUMBER: case 1227: case 1228: return SQL_SUCCESS;
        default:
            break;
    }
    // Every other attribute is a switch or a code.
    int32_t v = 0;
    // Whether the attribute is known is settled before its value is looked at. An unknown one
    // gives HY096 even with an oversized value, and a known one with a value outside 32 bits gives
    // HY024.
    const bool known = attribute == SQL_ATTR_ASYNC_ENABLE || plain_statement_field(s, attribute);
    if (!known) return out_of_range(s->diag);
    if (!fits32(value, &v)) return invalid_value(s->diag);
    switch (attribute) {
        case SQL_ATTR_ASYNC_ENABLE:
            // Asynchronous execution is switched on through the connection attribute, not for a
            // single statement.
            if (v == SQL_ASYNC_ENABLE_ON) {
                post_error(s->diag, "HYC00", kNotImplemented, "ODBC 3.0");
                return SQL_ERROR;
            }
            return SQL_SUCCESS;
        case SQL_ATTR_CURSOR_TYPE: case SQL_ATTR_CURSOR_SCROLLABLE: case SQL_ATTR_CURSOR_SENSITIVITY:
        case SQL_ATTR_CONCURRENCY:
            set_cursor_attribute(s, attribute, v);
            return SQL_SUCCESS;
        // The lookup cannot give null here: known was true and SQL_ATTR_ASYNC_ENABLE, the one
        // attribute known without a field, has its own case.
        default:
            *plain_statement_field(s, attribute) = v;
            return SQL_SUCCESS;
    }
}

// ---- Entry points -----------------------------------------------------------

namespace {

FrameSpec env_get(SQLINTEGER attribute) { return {SQL_API_SQLGETENVATTR, FRAME_PHASE0_ONLY, attribute}; }
FrameSpec env_set(SQLINTEGER attribute) { return {SQL_API_SQLSETENVATTR, FRAME_PHASE1_BEFORE, attribute}; }
// Reading a connection attribute carries the same frame flag as the setters, whereas the
// environment and statement getters use FRAME_PHASE0_ONLY. The attribute goes along in each
// specification so the frame can tell which one is being touched.
FrameSpec dbc_get(SQLINTEGER attribute) { return {SQL_API_SQLGETCONNECTATTR, FRAME_PHASE1_BEFORE, attribute}; }
FrameSpec dbc_set(SQLINTEGER attribute) { return {SQL_API_SQLSETCONNECTATTR, FRAME_PHASE1_BEFORE, attribute}; }
FrameSpec stmt_get(SQLINTEGER attribute) { return {SQL_API_SQLGETSTMTATTR, FRAME_PHASE0_ONLY, attribute}; }
FrameSpec stmt_set(SQLINTEGER attribute) { return {SQL_API_SQLSETSTMTATTR, FRAME_PHASE1_BEFORE, attribute}; }

// Must name the same attributes that the narrow bodies treat as text. One missing here would have
// its wide characters read as narrow ones, and a number listed here would be followed as a
// pointer.
bool is_text_connection_attribute(SQLINTEGER attribute) {
    return attribute == SQL_ATTR_TRACEFILE || attribute == SQL_ATTR_TRANSLATE_LIB ||
           attribute == SQL_ATTR_CURRENT_CATALOG;
}

}  // namespace

SQLRETURN frame_set_connect_attr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    return call_frame<DBC>(handle, dbc_set(attribute),
                           [&](DBC* dbc) { return _SQLSetConnectAttr(dbc, attribute, value, length); });
}

SQLRETURN frame_get_connect_attr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                                 SQLINTEGER* length) {
    return call_frame<DBC>(handle, dbc_get(attribute), [&](DBC* dbc) {
        return _SQLGetConnectAttr(dbc, attribute, value, buffer_length, length, nullptr);
    });
}

SQLRETURN frame_set_connect_attr_w(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    return call_frame<DBC>(handle, dbc_set(attribute), [&](DBC* dbc) -> SQLRETURN {
        // A null text needs no conversion and goes straight through, where it clears the
        // attribute.
        if (!is_text_connection_attribute(attribute) || !value)
            return _SQLSetConnectAttr(dbc, attribute, value, length);
        // Character attribute lengths of the W form count bytes.
        SQLINTEGER units = length >= 0 ? length / 2 : length;
        // Ten bytes are five two-byte units, and a negative length such as SQL_NTS is handed over
        // undivided. units is passed by address because the length given to the narrow body must
        // describe the converted text.
        char* text = to_c_string_i(static_cast<SQLWCHAR*>(value), &units);
        if (!text) {
            post_error(dbc->diag, "HY090", kBadLength);
            return SQL_ERROR;
        }
        SQLRETURN rc = _SQLSetConnectAttr(dbc, attribute, text, units);
        // The temporary text can go at once, since the text attributes keep copies of their own.
        free(text);
        return rc;
    });
}

SQLRETURN frame_get_connect_attr_w(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                                   SQLINTEGER* length) {
    return call_frame<DBC>(handle, dbc_get(attribute), [&](DBC* dbc) -> SQLRETURN {
        if (!is_text_connection_attribute(attribute))
            return _SQLGetConnectAttr(dbc, attribute, value, buffer_length, length, nullptr);
        // Checked against the caller's length here because the narrow body sees only the size of
        // the conversion buffer and could not notice a negative one.
        if (value && buffer_length < 0) {
            post_error(dbc->diag, "HY090", kBadLength);
            return SQL_ERROR;
        }
        bool cut = false;
        SQLLEN full = 0;
        SQLRETURN rc = wide_output(value, buffer_length, false, &full, &cut,
                                   [&](SQLCHAR* buf, SQLLEN size, SQLLEN* out) {
            // A first run into a scratch buffer too small for the text posts
            // a truncation the second run does not have.
            SetupErrorHeader(dbc->diag, 0);
            // The narrow body writes a 32-bit length while wide_output expects an SQLLEN, so the
            // value passes through a local variable.
            SQLINTEGER n = 0;
            SQLRETURN r = _SQLGetConnectAttr(dbc, attribute, buf, static_cast<SQLINTEGER>(size), &n, nullptr);
            *out = n;
            return r;
        });
        if (length) *length = static_cast<SQLINTEGER>(full);
        // Posted after the conversion has finished: each run of the function above clears the
        // diagnostics and would take an earlier warning with it.
        if (cut) post_warning(dbc->diag, "01004", "String data, right truncated");
        return rc;
    });
}

SQLRETURN frame_set_stmt_attr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    return call_frame<STMT>(handle, stmt_set(attribute),
                            [&](STMT* s) { return _SQLSetStmtAttr(s, attribute, value, length); });
}

SQLRETURN frame_get_stmt_attr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                              SQLINTEGER* length) {
    return call_frame<STMT>(handle, stmt_get(attribute),
                            [&](STMT* s) { return _SQLGetStmtAttr(s, attribute, value, buffer_length, length); });
}

SQLRETURN frame_set_env_attr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    return call_frame<ENV>(handle, env_set(attribute),
                           [&](ENV* env) { return _SQLSetEnvAttr(env, attribute, value, length); });
}

extern "C" {

// The buffer length is only traced, since the attributes that can be read are of fixed size.
SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                                SQLINTEGER* length) {
    return traced_call("SQLGetEnvAttr", handle, attribute, value, buffer_length, length)([&]() -> SQLRETURN {
        return call_frame<ENV>(handle, env_get(attribute),
                               [&](ENV* env) { return get_env_attr(env, attribute, value, length); });
    });
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    return traced_call("SQLSetEnvAttr", handle, attribute, value, length)([&]() -> SQLRETURN {
        return frame_set_env_attr(handle, attribute, value, length);
    });
}

SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER buffer_length, SQLINTEGER* length) {
    return traced_call("SQLGetConnectAttr", handle, attribute, value, buffer_length, length)([&]() -> SQLRETURN {
        return frame_get_connect_attr(handle, attribute, value, buffer_length, length);
    });
}

SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value,
                                     SQLINTEGER buffer_length, SQLINTEGER* length) {
    return traced_call("SQLGetConnectAttrW", handle, attribute, value, buffer_length, length)([&]() -> SQLRETURN {
        return frame_get_connect_attr_w(handle, attribute, value, buffer_length, length);
    });
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    return traced_call("SQLSetConnectAttr", handle, attribute, value, length)([&]() -> SQLRETURN {
        return frame_set_connect_attr(handle, attribute, value, length);
    });
}

SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    return traced_call("SQLSetConnectAttrW", handle, attribute, value, length)([&]() -> SQLRETURN {
        return frame_set_connect_attr_w(handle, attribute, value, length);
    });
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                                 SQLINTEGER* length) {
    return traced_call("SQLGetStmtAttr", handle, attribute, value, buffer_length, length)([&]() -> SQLRETURN {
        return frame_get_stmt_attr(handle, attribute, value, buffer_length, length);
    });
}

// None of the statement attributes handled here is a text, so the W form shares the narrow helper
// and differs only in the name it is traced under.
SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value,
                                  SQLINTEGER buffer_length, SQLINTEGER* length) {
    return traced_call("SQLGetStmtAttrW", handle, attribute, value, buffer_length, length)([&]() -> SQLRETURN {
        return frame_get_stmt_attr(handle, attribute, value, buffer_length, length);
    });
}

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    return traced_call("SQLSetStmtAttr", handle, attribute, value, length)([&]() -> SQLRETURN {
        return frame_set_stmt_attr(handle, attribute, value, length);
    });
}

// Needs no conversion for the same reason as SQLGetStmtAttrW; pointers and numbers mean the same
// in both forms.
SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    return traced_call("SQLSetStmtAttrW", handle, attribute, value, length)([&]() -> SQLRETURN {
        return frame_set_stmt_attr(handle, attribute, value, length);
    });
}

}  // extern "C"

// Every connection reports the same fixed name. The argument is not read, so the text kept by
// setting SQL_ATTR_CURRENT_CATALOG has no influence on the result. The string is static and must
// not be freed.
const char* connection_catalog(const DBC*) { return kCurrentCatalog; }
