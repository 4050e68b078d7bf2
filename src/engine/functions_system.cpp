// System and conversion functions: USER, DATABASE, IFNULL, ISNULL, VAL, STR,
// FORMAT and CONVERT.
//
// IFNULL, ISNULL, STR and FORMAT receive their first argument as its node and
// evaluate it themselves, so that IFNULL evaluates its second argument only
// when the first is NULL.
#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/function_support.h"
#include "frame/connect.h"
#include "frame/handles.h"
#include "support/connattr.h"

namespace {

// A character value holding text; a NULL character value with an empty text
// when there is none.
VALUE* text_or_null(EVALCTX* ctx, const char* text, const char* no_memory_message) {
    if (text) return result_text(ctx, text, std::strlen(text), no_memory_message);
    VALUE* v = result_text(ctx, "", 0, no_memory_message);
    if (v) v->indicator = -1;
    return v;
}

SCALAR_HANDLER(fn_user) {
    DBC* dbc = ctx->statement ? ctx->statement->dbc : nullptr;
    const char* uid = dbc && dbc->attributes ? get_attribute_value(dbc->attributes, "UID") : nullptr;
    return text_or_null(ctx, uid, nullptr);
}

SCALAR_HANDLER(fn_database) {
    DBC* dbc = ctx->statement ? ctx->statement->dbc : nullptr;
    return text_or_null(ctx, dbc ? connection_catalog(dbc) : nullptr, "Memory allocation error varn");
}

// IFNULL (a, b): b is evaluated only when a is NULL. In the visit mode only a
// is walked and there is no value.
VALUE* fn_ifnull(EVALCTX* ctx, int argc, void** args, FUNCTION_VISIT visit, void* visit_arg, const FUNCTION_ENTRY*) {
    VALUE* a = evaluate_node(ctx, arg_node(argc, args, 0), visit, visit_arg);
    if (visit) {
        if (a) release_value(ctx->pool, a);
        return nullptr;
    }
    if (a && !arg_is_null(a)) return a;
    if (a) release_value(ctx->pool, a);
    return evaluate_node(ctx, arg_node(argc, args, 1));
}

SCALAR_HANDLER(fn_isnull) {
    OwnedValue x(ctx, evaluate_node(ctx, arg_node(argc, args, 0)));
    return result_int(ctx, arg_is_null(x.value) ? 1 : 0);
}

// VAL (s): the leading number of a text, Visual Basic style. Blanks, tabs and
// line feeds are skipped anywhere; "&H" and "&O" start hexadecimal and octal
// numbers; signs and exponents end the number.
double val_of(const std::string& text) {
    enum { UNDECIDED, DECIMAL, HEX, OCTAL } mode = UNDECIDED;
    std::string digits;
    const size_t end = text.size() < 4095 ? text.size() : 4095;
    for (size_t i = 0; i < end; ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') continue;
        if (mode == UNDECIDED && c == '&' && i + 1 < end) {
            char k = text[i + 1];
            if (k == 'H' || k == 'h' || k == 'O' || k == 'o') {
                mode = (k == 'H' || k == 'h') ? HEX : OCTAL;
                ++i;
                continue;
            }
        }
        bool take;
        if (mode == HEX)
            take = std::isxdigit(static_cast<unsigned char>(c)) || c == '.';
        else if (mode == OCTAL)
            take = (c >= '0' && c <= '7') || c == '.';
        else
            take = std::isdigit(static_cast<unsigned char>(c)) || c == '.';
        if (!take) break;
        if (mode == UNDECIDED) mode = DECIMAL;
        digits += c;
    }
    if (mode == HEX || mode == OCTAL) {
        long n = std::strtol(digits.c_str(), nullptr, mode == HEX ? 16 : 8);
        // Up to four digits make a 16-bit signed number (&HFFFF is -1).
        if (digits.size() <= 4) return static_cast<int16_t>(static_cast<uint16_t>(n));
        return static_cast<double>(n);
    }
    return digits.empty() ? 0.0 : std::strtod(digits.c_str(), nullptr);
}

SCALAR_HANDLER(fn_val) {
    const VALUE* s = arg_value(argc, args, 0);
    if (arg_is_null(s)) return result_null(ctx, VT_DOUBLE);
    std::string text;
    bool present = s->type == VT_LONG_CHAR || s->type == VT_LONG_BINARY ? long_prefix(ctx, s, 4095, &text, nullptr)
                                                                         : arg_text(ctx, s, &text);
    if (!present) return result_null(ctx, VT_DOUBLE);
    return result_double(ctx, val_of(text));
}

// STR (x): the text form of any value, as long as it is.
SCALAR_HANDLER(fn_str) {
    OwnedValue x(ctx, evaluate_node(ctx, arg_node(argc, args, 0)));
    std::string text;
    if (!arg_text(ctx, x.value, &text)) return result_null(ctx, VT_CHAR);
    return result_text(ctx, text);
}

// FORMAT (x, format): no format is supported; every non-NULL value raises an
// error that names the format asked for.
const char* numeric_format_message(const std::string& f) {
    struct Row {
        const char* names[3];
        const char* message;
    };
    static const Row kRows[] = {
        {{"General Number", "G", "g"}, "FORMAT Genarl Number not supported"},
        {{"Currency", "C", "c"}, "FORMAT Currency not supported"},
        {{"Fixed", "F", "f"}, "FORMAT Fixed not supported"},
        {{"P", "p", nullptr}, "FORMAT P not supported"},
        {{"Scientific", nullptr, nullptr}, "FORMAT Scientific not supported"},
        {{"E", "e", nullptr}, "FORMAT E not supported"},
        {{"D", "d", nullptr}, "FORMAT D not supported"},
        {{"X", "x", nullptr}, "FORMAT X not supported"},
        {{"Yes/No", nullptr, nullptr}, "FORMAT Yes/No not supported"},
        {{"True/False", nullptr, nullptr}, "FORMAT True/False not supported"},
        {{"On/Off", nullptr, nullptr}, "FORMAT On/Off not supported"},
    };
    for (const Row& r : kRows)
        for (const char* name : r.names) {
            if (!name) continue;
            // Single letters differ by case; names do not.
            bool same = name[1] ? strcasecmp(name, f.c_str()) == 0 : f == name;
            if (same) return r.message;
        }
    return "FORMAT unknown argument for numeric source";
}

const char* datetime_format_message(const std::string& f) {
    struct Row {
        const char* names[3];
        const char* message;
    };
    static const Row kRows[] = {
        {{"General Date", "G", "g"}, "FORMAT General Date not supported"},
        {{"Long Date", "Medium Date", "D"}, "FORMAT Long Date not supported"},
        {{"Short Date", "d", nullptr}, "FORMAT Short Date not supported"},
        {{"Long Time", "Medium Time", "T"}, "FORMAT Long Time not supported"},
        {{"Short Time", "t", nullptr}, "FORMAT Short Time not supported"},
        {{"f", nullptr, nullptr}, "FORMAT f not supported"},
        {{"F", nullptr, nullptr}, "FORMAT F not supported"},
        {{"M", "m", nullptr}, "FORMAT M, m not supported"},
        {{"R", "r", nullptr}, "FORMAT R, r not supported"},
        {{"s", nullptr, nullptr}, "FORMAT s not supported"},
    };
    for (const Row& r : kRows)
        for (const char* name : r.names) {
            if (!name) continue;
            bool same = name[1] ? strcasecmp(name, f.c_str()) == 0 : f == name;
            if (same) return r.message;
        }
    return "FORMAT unknown argument for datetime source";
}

SCALAR_HANDLER(fn_format) {
    OwnedValue x(ctx, evaluate_node(ctx, arg_node(argc, args, 0)));
    if (arg_is_null(x.value)) return result_null(ctx, VT_CHAR);
    std::string format;
    keyword_text(ctx, arg_node(argc, args, 1), &format);
    switch (x.value->type) {
        case VT_INTEGER:
        case VT_DOUBLE:
        case VT_BIT:
        case VT_NUMERIC:
        case VT_BIGINT:
            function_error(ctx, "HY000", numeric_format_message(format));
        case VT_DATE:
        case VT_TIME:
        case VT_TIMESTAMP:
            function_error(ctx, "HY000", datetime_format_message(format));
        default:
            function_error(ctx, "HY000", "FORMAT invalid source type");
    }
}

// CONVERT is rewritten into a CAST by the parser and never reaches a handler.
SCALAR_HANDLER(fn_convert) {
    return nullptr;
}

const FUNCTION_BINDING kBindings[] = {
    {"USER", fn_user},   {"DATABASE", fn_database}, {"IFNULL", fn_ifnull}, {"ISNULL", fn_isnull},
    {"VAL", fn_val},     {"STR", fn_str},           {"FORMAT", fn_format}, {"CONVERT", fn_convert},
};

}  // namespace

const FUNCTION_BINDING* system_function_bindings(size_t* count) {
    *count = sizeof kBindings / sizeof kBindings[0];
    return kBindings;
}
