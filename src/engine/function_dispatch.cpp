// Dispatch of scalar-function calls to their handlers, the registration of
// the handlers in the catalogue, and the helpers the handlers share.
#include <algorithm>
#include <ctime>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "engine/function_support.h"
#include "frame/handles.h"
#include "sql/nodes.h"
#include "support/datetime.h"
#include "support/diag.h"
#include "support/engine_error.h"
#include "support/longbuf.h"

namespace {

enum { FN_IFNULL = 28 };

// Each family function returns its binding array and writes the array's length through the
// pointer. Handlers are attached by name, so a binding's name has to match its catalogue row.
void register_all() {
    using Family = const FUNCTION_BINDING* (*)(size_t*);
    for (Family family : {character_function_bindings, numeric_function_bindings, datetime_function_bindings,
                          system_function_bindings}) {
        size_t count = 0;
        const FUNCTION_BINDING* bindings = family(&count);
        for (size_t i = 0; i < count; ++i) sql92_register_function_handler(bindings[i].name, bindings[i].handler);
    }
}

// The long-value entries of the statement's connection, or the support
// library's own when the statement has none (internal and test contexts).
struct LongReader {
    int (*extract)(LONGBUF*, void*, int64_t, int64_t*, int);
    void (*rewind)(LONGBUF*);
};

// The context is not consulted: every caller gets the support library's pair of functions.
LongReader long_reader(EVALCTX*) { return LongReader{extract_from_long_buffer, rewind_long_buffer}; }

bool is_long(const VALUE* v) { return v && (v->type == VT_LONG_CHAR || v->type == VT_LONG_BINARY); }

}  // namespace

// Concurrent first callers wait until the one registration is complete. If it throws, the flag
// stays unset and the next call tries again.
void register_scalar_functions() {
    static std::once_flag once;
    std::call_once(once, register_all);
}

// Runs a row's handler, first making sure that the handlers are registered. Null comes back for a
// missing row or handler and for a skipped visit, without a diagnostic. An EngineError from the
// handler passes through to the caller; only an allocation failure is turned into a diagnostic
// here.
VALUE* execute_function(const FUNCTION_ENTRY* row, EVALCTX* ctx, int argc, void** args, FUNCTION_VISIT visit,
                        void* visit_arg) {
    register_scalar_functions();
    if (!row || !row->handler) return nullptr;
    // Only IFNULL takes part in the walk of the visit mode.
    if (visit && row->id != FN_IFNULL) return nullptr;
    try {
        return row->handler(ctx, argc, args, visit, visit_arg, row);
    } catch (const std::bad_alloc&) {
        function_error(ctx, "HY001", "Memory allocation error");
    }
}

// ---- Errors ---------------------------------------------------------------------

void function_error(EVALCTX* ctx, const char* sqlstate, const char* message) {
    STMT* stmt = ctx ? ctx->statement : nullptr;
    if (stmt && stmt->diag) {
        SetReturnCode(stmt->diag, SQL_ERROR);
        PostError(stmt->diag, 1, 0, 0, 0, 0, "ODBC3.0", sqlstate, "%s", message);
    }
    function_posted_error(ctx);
}

// For callers whose diagnostic is already posted: marks the context as failed and throws without
// adding a second message.
void function_posted_error(EVALCTX* ctx) {
    if (ctx) ctx->status = -1;
    throw EngineError{};
}

void function_check_status(EVALCTX* ctx, int status) {
    if (status == VALUE_OK) return;
    function_error(ctx, value_status_sqlstate(status), value_status_message(status));
}

// ---- Arguments ------------------------------------------------------------------

bool arg_is_null(const VALUE* value) {
    // A long value can be null in its buffer alone, so both places are checked.
    if (value_is_null(value)) return true;
    return is_long(value) && value->longbuf && value->longbuf->is_null;
}

// Reads at most max bytes from the start of a long value and reports its whole length in total.
// False means a missing buffer or a negative length, which marks null; an empty value gives true
// with empty text. For length 10 and max 4, the first read yields byte 0, the second the next 3,
// and total is 10.
bool long_prefix(EVALCTX* ctx, const VALUE* value, size_t max, std::string* out, int64_t* total) {
    out->clear();
    if (total) *total = 0;
    if (!value->longbuf) return false;
    LongReader r = long_reader(ctx);
    // Earlier readers may have left the position anywhere in the buffer, so each prefix starts
    // from the beginning again.
    r.rewind(value->longbuf);
    int mode = value->type == VT_LONG_CHAR ? 0 : 1;
    // A first read of one byte gives the whole length.
    char first[2];
    int64_t length = 0;
    // Character mode needs room for 2 bytes to deliver one, because the terminating NUL takes the
    // other.
    int rc = r.extract(value->longbuf, first, mode == 0 ? 2 : 1, &length, mode);
    if (rc > 1) function_error(ctx, "HY000", "Extract from LONG VARCHAR error");
    if (length < 0) return false;
    if (total) *total = length;
    if (length == 0 || max == 0) return true;
    int64_t wanted = std::min<int64_t>(length, static_cast<int64_t>(max));
    out->resize(static_cast<size_t>(wanted));
    (*out)[0] = first[0];
    if (wanted > 1) {
        // Character reads leave room for the terminating NUL.
        std::vector<char> rest(static_cast<size_t>(wanted - 1) + 1);
        int64_t ignored = 0;
        // Continues after the byte already read, so there is no rewind here. With wanted 4,
        // character mode passes 4 (3 characters and the NUL) and binary mode passes 3.
        rc = r.extract(value->longbuf, rest.data(), mode == 0 ? wanted : wanted - 1, &ignored, mode);
        if (rc > 1) function_error(ctx, "HY000", "Extract from LONG VARCHAR error");
        std::memcpy(&(*out)[1], rest.data(), static_cast<size_t>(wanted - 1));
    }
    return true;
}

// Streams a long value through the callback in pieces of up to 65536 bytes, so that it is never
// held whole. A value of 100000 bytes arrives as 65536 and then 34464. The callback must use the
// bytes before it returns, since the next read overwrites them, and it is not called for an empty
// value.
bool long_pieces(EVALCTX* ctx, const VALUE* value, const std::function<void(const char*, size_t)>& each) {
    if (!value->longbuf) return false;
    LongReader r = long_reader(ctx);
    r.rewind(value->longbuf);
    const int mode = value->type == VT_LONG_CHAR ? 0 : 1;
    std::vector<char> piece(65536 + 1);
    const int64_t room = mode == 0 ? 65536 + 1 : 65536;  // character reads end with a NUL
    for (;;) {
        int64_t remaining = 0;
        int rc = r.extract(value->longbuf, piece.data(), room, &remaining, mode);
        if (rc > 1) function_error(ctx, "HY000", "Extract from LONG VARCHAR error");
        if (remaining < 0) return false;
        // The length reported is what was left before this read, so it can exceed the piece and is
        // capped to what the buffer received.
        int64_t got = std::min<int64_t>(remaining, 65536);
        if (got > 0) each(piece.data(), static_cast<size_t>(got));
        // A result of 0 means the value is finished, 1 that more follows. The test for an empty
        // piece keeps the loop from running on without progress.
        if (rc == 0 || got == 0) return true;
    }
}

// Gives any value as text; false means null and leaves out empty, which differs from true with an
// empty string.
bool arg_text(EVALCTX* ctx, const VALUE* value, std::string* out) {
    out->clear();
    if (arg_is_null(value)) return false;
    switch (value->type) {
        case VT_CHAR:
            if (value->data.s) out->assign(value->data.s, static_cast<size_t>(value_text_length(value)));
            return true;
        case VT_LONG_CHAR:
        case VT_LONG_BINARY: {
            int64_t total = 0;
            // The whole value: its length first, then a refusal of absurd sizes.
            if (!long_prefix(ctx, value, 1, out, &total)) return false;
            if (total > FUNCTION_TEXT_CAP) function_error(ctx, "HY001", "Memory allocation error");
            // The one-byte probe already left a value of length 0 or 1 complete in out. Longer
            // ones are read again from the start, now that the size is known to be within the cap.
            if (total > 1 && !long_prefix(ctx, value, static_cast<size_t>(total), out, nullptr)) return false;
            return true;
        }
        default: {
            char small[64];
            int64_t n = value_as_text(value, small, sizeof small);
            // The length returned is the full one even when the buffer is too small, and the NUL
            // needs a place too: 63 characters fit in the 64 bytes, 64 do not and are converted a
            // second time.
            if (n < static_cast<int64_t>(sizeof small)) {
                out->assign(small, static_cast<size_t>(n));
            } else {
                check_text_size(ctx, n);
                out->resize(static_cast<size_t>(n) + 1);
                value_as_text(value, out->data(), out->size());
                // Drops the place that was added for the terminating NUL.
                out->resize(static_cast<size_t>(n));
            }
            return true;
        }
    }
}

void trim_trailing_blanks(std::string* text) {
    size_t end = text->size();
    while (end > 0 && (*text)[end - 1] == ' ') --end;
    text->resize(end);
}

VALUE* evaluate_node(EVALCTX* ctx, NODE* node, FUNCTION_VISIT visit, void* visit_arg) {
    // The evaluator is set by eval_function_call; a context that did not come through it is
    // refused instead of calling a null pointer.
    if (!ctx->evaluator) function_error(ctx, "HY000", "Unexpected type in eval expr");
    return ctx->evaluator(node, ctx, visit, visit_arg, 0);
}

// Lets a keyword argument be written as a bare word. The parser's unqualified column reference or
// identifier gives its own name as the text, without a column being read. A qualified name such as
// t.c, or any other expression, is evaluated, and false then means it was null.
bool keyword_text(EVALCTX* ctx, NODE* node, std::string* out) {
    out->clear();
    switch (node_kind(node)) {
        case NODE_COLUMN_REF: {
            const COLUMN_REF* c = node_as<COLUMN_REF>(node);
            if (c->column && c->column->text && !c->table && !c->schema && !c->catalog) {
                *out = c->column->text;
                return true;
            }
            break;
        }
        case NODE_IDENTIFIER: {
            const IDENTIFIER* id = node_as<IDENTIFIER>(node);
            if (id->text) *out = id->text;
            return true;
        }
        default:
            break;
    }
    OwnedValue v(ctx, evaluate_node(ctx, node));
    return arg_text(ctx, v.value, out);
}

// ---- Results --------------------------------------------------------------------

VALUE* result_value(EVALCTX* ctx) { return NewValue(ctx->pool, 0); }

VALUE* result_int(EVALCTX* ctx, int32_t i) {
    VALUE* v = result_value(ctx);
    if (v) set_value_to_int(v, i);
    return v;
}

VALUE* result_int_checked(EVALCTX* ctx, int64_t i) {
    // Both limits are accepted: 2147483647 passes, 2147483648 raises 22003.
    if (i < INT32_MIN || i > INT32_MAX) function_error(ctx, "22003", "Numeric value out of range");
    return result_int(ctx, static_cast<int32_t>(i));
}

VALUE* result_double(EVALCTX* ctx, double d) {
    VALUE* v = result_value(ctx);
    if (v) set_value_to_double(v, d);
    return v;
}

VALUE* result_null(EVALCTX* ctx, int32_t type) {
    VALUE* v = result_value(ctx);
    if (v) set_value_to_null(v, type);
    return v;
}

void check_text_size(EVALCTX* ctx, int64_t size) {
    // A text of exactly the cap is still accepted.
    if (size > FUNCTION_TEXT_CAP) function_error(ctx, "22001", "String data, right truncated");
}

VALUE* result_text(EVALCTX* ctx, const char* text, size_t length, const char* no_memory_message) {
    // The size is checked before anything is allocated, so a refusal leaves nothing to release.
    check_text_size(ctx, static_cast<int64_t>(length));
    VALUE* v = result_value(ctx);
    if (!v) return nullptr;
    if (set_value_to_exact_text(v, text, static_cast<int64_t>(length), ctx->pool) != VALUE_OK) {
        // Released first because function_error throws and would leave the value behind in the
        // pool.
        release_value(ctx->pool, v);
        function_error(ctx, "HY001", no_memory_message ? no_memory_message : "Memory allocation error");
    }
    return v;
}

// ---- Time -----------------------------------------------------------------------

SQL_TIMESTAMP_STRUCT start_instant(EVALCTX* ctx) {
    // Using the statement's recorded time gives every call within one statement the same instant.
    // Zero counts as not recorded, and the current clock is read instead.
    int64_t when = ctx && ctx->statement ? ctx->statement->stmt_time : 0;
    if (when == 0) when = static_cast<int64_t>(time(nullptr));
    SQL_TIMESTAMP_STRUCT ts;
    local_timestamp(when, &ts);
    return ts;
}
