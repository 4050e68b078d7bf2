// Helpers shared by the scalar-function handlers (function_dispatch.cpp and
// the functions_*.cpp families): making results, raising errors, reading
// arguments whole, evaluating the arguments that arrive as nodes, and the
// statement's start instant.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/evaluator.h"
#include "engine/scalar_functions.h"
#include "support/value.h"

// The longest text a function makes or reads whole (256 MiB). Larger results
// are refused with 22001 rather than attempted.
constexpr int64_t FUNCTION_TEXT_CAP = int64_t{1} << 28;

// A handler bound to a catalogue name.
struct FUNCTION_BINDING {
    const char* name;
    FUNCTION_HANDLER handler;
};

// Defines a handler whose visit arguments are not used (IFNULL alone uses them).
#define SCALAR_HANDLER(name)                                                                       \
    VALUE* name([[maybe_unused]] EVALCTX* ctx, [[maybe_unused]] int argc, [[maybe_unused]] void** args, \
                FUNCTION_VISIT, void*, const FUNCTION_ENTRY*)

// The handlers of each family.
const FUNCTION_BINDING* character_function_bindings(size_t* count);
const FUNCTION_BINDING* numeric_function_bindings(size_t* count);
const FUNCTION_BINDING* datetime_function_bindings(size_t* count);
const FUNCTION_BINDING* system_function_bindings(size_t* count);

// ---- Errors ---------------------------------------------------------------------

// Posts sqlstate/message on the context's statement (level 1, "ODBC3.0"),
// marks the context failed and throws EngineError.
[[noreturn]] void function_error(EVALCTX* ctx, const char* sqlstate, const char* message);
// Leaves after a routine (a literal parser) posted the diagnostic itself.
[[noreturn]] void function_posted_error(EVALCTX* ctx);
// Raises the diagnostic of a failed value operation; VALUE_OK returns.
void function_check_status(EVALCTX* ctx, int status);

// ---- Arguments ------------------------------------------------------------------

inline VALUE* arg_value(int argc, void** args, int i) {
    return i < argc && args ? static_cast<VALUE*>(args[i]) : nullptr;
}
inline NODE* arg_node(int argc, void** args, int i) { return i < argc && args ? static_cast<NODE*>(args[i]) : nullptr; }

// Whether an argument value is NULL (a long value whose buffer holds NULL
// counts as NULL; an absent argument too).
bool arg_is_null(const VALUE* value);

// The whole text of a value: character text up to its length, a long
// character or binary value read whole (at most FUNCTION_TEXT_CAP bytes, else
// HY001), any other value in its text form. False, with out empty, when the
// value is NULL. A long value that cannot be read raises HY000 "Extract from
// LONG VARCHAR error".
bool arg_text(EVALCTX* ctx, const VALUE* value, std::string* out);
// At most max bytes from the start of a long value; false when it is NULL.
// *total (may be none) receives its whole length.
bool long_prefix(EVALCTX* ctx, const VALUE* value, size_t max, std::string* out, int64_t* total);

// Hands a long value to each in the pieces it is read in, without holding it
// whole; false when it is NULL. A read error raises HY000 "Extract from LONG
// VARCHAR error".
bool long_pieces(EVALCTX* ctx, const VALUE* value, const std::function<void(const char*, size_t)>& each);

// Cuts the trailing blanks (0x20 only) of a text.
void trim_trailing_blanks(std::string* text);

// Evaluates an argument that arrived as its node through the context's
// evaluator; the caller owns the value (OwnedValue releases it).
VALUE* evaluate_node(EVALCTX* ctx, NODE* node, FUNCTION_VISIT visit = nullptr, void* visit_arg = nullptr);

struct OwnedValue {
    EVALCTX* ctx;
    VALUE* value;
    OwnedValue(EVALCTX* c, VALUE* v) : ctx(c), value(v) {}
    ~OwnedValue() {
        if (value) release_value(ctx->pool, value);
    }
    VALUE* release() {
        VALUE* v = value;
        value = nullptr;
        return v;
    }
    OwnedValue(const OwnedValue&) = delete;
    OwnedValue& operator=(const OwnedValue&) = delete;
};

// The text of a keyword argument: a plain name (SQL_TSI_DAY, d, 'yyyy'), a
// character literal, or anything else evaluated and read as text. False when
// it evaluates to NULL.
bool keyword_text(EVALCTX* ctx, NODE* node, std::string* out);

// ---- Results --------------------------------------------------------------------

// A new non-NULL VALUE of no type in the context's pool, or none.
VALUE* result_value(EVALCTX* ctx);
VALUE* result_int(EVALCTX* ctx, int32_t i);
// A 64-bit count as an integer result: 22003 beyond the 32-bit range.
VALUE* result_int_checked(EVALCTX* ctx, int64_t i);
VALUE* result_double(EVALCTX* ctx, double d);
VALUE* result_null(EVALCTX* ctx, int32_t type);
// A character result holding length bytes of text. A text that cannot be made
// raises HY001 with no_memory_message ("Memory allocation error" unless given).
VALUE* result_text(EVALCTX* ctx, const char* text, size_t length, const char* no_memory_message = nullptr);
inline VALUE* result_text(EVALCTX* ctx, const std::string& text, const char* no_memory_message = nullptr) {
    return result_text(ctx, text.data(), text.size(), no_memory_message);
}
// Refuses a text result longer than FUNCTION_TEXT_CAP with 22001.
void check_text_size(EVALCTX* ctx, int64_t size);

// ---- Time -----------------------------------------------------------------------

// The statement's start instant in local time (fraction 0): every row of one
// execution sees the same one.
SQL_TIMESTAMP_STRUCT start_instant(EVALCTX* ctx);
