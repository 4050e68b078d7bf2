// Numeric functions: the ODBC numeric functions, CCUR and INT.
//
// Arguments are read as doubles (or 32-bit integers where a function counts),
// except where an exact number keeps its type (ABS, CCUR, ROUND, TRUNCATE);
// conversions to a 32-bit result that do not fit raise 22003 rather than
// wrapping. RAND runs on a generator of the driver's own, so that it never
// disturbs the application's rand().
#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>

#include "engine/function_support.h"
#include "sql/nodes.h"
#include "support/numeric.h"

namespace {

constexpr double kPi = M_PI;

[[noreturn]] void domain_error(EVALCTX* ctx) { function_error(ctx, "HY000", "DOMAIN error"); }

// Argument i as a double; false when NULL.
bool double_arg(int argc, void** args, int i, double* out) {
    VALUE* v = arg_value(argc, args, i);
    if (arg_is_null(v)) return false;
    *out = get_double_from_value(v);
    return true;
}

bool int_arg(int argc, void** args, int i, int32_t* out) {
    VALUE* v = arg_value(argc, args, i);
    if (arg_is_null(v)) return false;
    *out = get_int_from_value(v);
    return true;
}

VALUE* null_double(EVALCTX* ctx) { return result_null(ctx, VT_DOUBLE); }
VALUE* null_int(EVALCTX* ctx) { return result_null(ctx, VT_INTEGER); }

// A whole double as a 32-bit integer result; 22003 when it does not fit (NaN
// and infinities included).
VALUE* whole_to_int(EVALCTX* ctx, double whole) {
    if (!(whole >= -2147483648.0 && whole <= 2147483647.0))
        function_error(ctx, "22003", "Numeric value out of range");
    return result_int(ctx, static_cast<int32_t>(whole));
}

using UnaryMath = double (*)(double);

VALUE* unary(EVALCTX* ctx, int argc, void** args, UnaryMath f) {
    double x;
    if (!double_arg(argc, args, 0, &x)) return null_double(ctx);
    return result_double(ctx, f(x));
}

// A value of the argument's own type (integer, double, numeric, bigint), or
// none for other types.
bool is_number_type(int32_t type) {
    return type == VT_INTEGER || type == VT_DOUBLE || type == VT_NUMERIC || type == VT_BIGINT;
}

// ABS keeps the argument's type. The most negative integer and bigint have no
// absolute value of their type and raise 22003.
SCALAR_HANDLER(fn_abs) {
    VALUE* x = arg_value(argc, args, 0);
    if (arg_is_null(x)) return result_null(ctx, x && is_number_type(x->type) ? x->type : VT_DOUBLE);
    if (!is_number_type(x->type)) return nullptr;
    VALUE* v = result_value(ctx);
    if (!v) return nullptr;
    function_check_status(ctx, copy_value(v, x, ctx->pool));
    switch (v->type) {
        case VT_INTEGER:
            if (v->data.i == INT32_MIN) function_error(ctx, "22003", "Numeric value out of range");
            if (v->data.i < 0) v->data.i = -v->data.i;
            break;
        case VT_DOUBLE:
            v->data.d = std::fabs(v->data.d);
            break;
        case VT_NUMERIC:
            v->data.num.sign = 1;
            break;
        default:
            if (v->data.big == INT64_MIN) function_error(ctx, "22003", "Numeric value out of range");
            if (v->data.big < 0) v->data.big = -v->data.big;
            break;
    }
    return v;
}

SCALAR_HANDLER(fn_acos) {
    double x;
    if (!double_arg(argc, args, 0, &x)) return null_double(ctx);
    if (x < -1 || x > 1) domain_error(ctx);
    return result_double(ctx, std::acos(x));
}

SCALAR_HANDLER(fn_asin) {
    double x;
    if (!double_arg(argc, args, 0, &x)) return null_double(ctx);
    if (x < -1 || x > 1) domain_error(ctx);
    return result_double(ctx, std::asin(x));
}

SCALAR_HANDLER(fn_atan) { return unary(ctx, argc, args, [](double x) { return std::atan(x); }); }

SCALAR_HANDLER(fn_atan2) {
    double y, x;
    bool y_ok = double_arg(argc, args, 0, &y);
    if (!double_arg(argc, args, 1, &x) || !y_ok) return null_double(ctx);
    return result_double(ctx, std::atan2(y, x));
}

SCALAR_HANDLER(fn_ccur) {
    VALUE* x = arg_value(argc, args, 0);
    if (arg_is_null(x)) return result_null(ctx, x && is_number_type(x->type) ? x->type : VT_DOUBLE);
    if (!is_number_type(x->type)) return nullptr;
    VALUE* v = result_value(ctx);
    if (v) function_check_status(ctx, copy_value(v, x, ctx->pool));
    return v;
}

SCALAR_HANDLER(fn_ceiling) {
    double x;
    if (!double_arg(argc, args, 0, &x)) return null_int(ctx);
    return whole_to_int(ctx, std::ceil(x));
}

SCALAR_HANDLER(fn_floor) {
    double x;
    if (!double_arg(argc, args, 0, &x)) return null_int(ctx);
    return whole_to_int(ctx, std::floor(x));
}

SCALAR_HANDLER(fn_cos) { return unary(ctx, argc, args, [](double x) { return std::cos(x); }); }
SCALAR_HANDLER(fn_sin) { return unary(ctx, argc, args, [](double x) { return std::sin(x); }); }
SCALAR_HANDLER(fn_tan) { return unary(ctx, argc, args, [](double x) { return std::tan(x); }); }
SCALAR_HANDLER(fn_exp) { return unary(ctx, argc, args, [](double x) { return std::exp(x); }); }
SCALAR_HANDLER(fn_degrees) { return unary(ctx, argc, args, [](double x) { return x * 180 / kPi; }); }
SCALAR_HANDLER(fn_radians) { return unary(ctx, argc, args, [](double x) { return x * kPi / 180; }); }

SCALAR_HANDLER(fn_cot) {
    double x;
    if (!double_arg(argc, args, 0, &x)) return null_double(ctx);
    double t = std::tan(x);
    if (t == 0) domain_error(ctx);
    return result_double(ctx, 1 / t);
}

// INT (x): x arrives as its node; truncated toward zero.
SCALAR_HANDLER(fn_int) {
    OwnedValue x(ctx, evaluate_node(ctx, arg_node(argc, args, 0)));
    if (arg_is_null(x.value)) return null_int(ctx);
    return whole_to_int(ctx, std::trunc(get_double_from_value(x.value)));
}

SCALAR_HANDLER(fn_log) {
    double x;
    if (!double_arg(argc, args, 0, &x)) return null_double(ctx);
    if (x <= 0) domain_error(ctx);
    return result_double(ctx, std::log(x));
}

SCALAR_HANDLER(fn_log10) {
    double x;
    if (!double_arg(argc, args, 0, &x)) return null_double(ctx);
    if (x <= 0) domain_error(ctx);
    return result_double(ctx, std::log10(x));
}

// MOD (a, b): truncating division, the remainder takes a's sign.
SCALAR_HANDLER(fn_mod) {
    int32_t a, b;
    bool a_ok = int_arg(argc, args, 0, &a);
    if (!int_arg(argc, args, 1, &b) || !a_ok) return null_int(ctx);
    if (b == 0) function_error(ctx, "22012", "Division by zero");
    if (b == -1) return result_int(ctx, 0);  // also for INT32_MIN, whose quotient does not fit
    return result_int(ctx, a % b);
}

SCALAR_HANDLER(fn_pi) { return result_double(ctx, kPi); }

SCALAR_HANDLER(fn_power) {
    double x;
    int32_t n;
    bool x_ok = double_arg(argc, args, 0, &x);
    if (!int_arg(argc, args, 1, &n) || !x_ok) return null_double(ctx);
    return result_double(ctx, std::pow(x, n));
}

// The driver's own generator: RAND (seed) reseeds it, RAND () continues its
// sequence. Values are integers from 1 to 2^31 - 2 as doubles, like the C
// library's rand() not scaled into [0, 1).
std::mutex g_rand_mutex;
std::minstd_rand0 g_rand(1);

SCALAR_HANDLER(fn_rand) {
    int32_t seed = 0;
    bool seeded = argc > 0;
    if (seeded && !int_arg(argc, args, 0, &seed)) return null_double(ctx);
    std::lock_guard<std::mutex> lock(g_rand_mutex);
    if (seeded) g_rand.seed(static_cast<std::minstd_rand0::result_type>(static_cast<uint32_t>(seed)));
    return result_double(ctx, static_cast<double>(g_rand()));
}

// 10^n, and whether scaling x by it stays finite; when it does not, x has no
// digits at that position and is returned as it is (or 0 for a huge negative n).
bool scale_for(double x, int32_t n, double* p) {
    *p = std::pow(10.0, n);
    return std::isfinite(x * *p) && *p != 0;
}

// ROUND and TRUNCATE of an exact number stay exact: rounded half away from
// zero (as a decimal field rounds what it stores) or cut toward zero at the
// n-th decimal.
VALUE* exact_round(EVALCTX* ctx, int argc, void** args, bool truncate) {
    VALUE* x = arg_value(argc, args, 0);
    int32_t n;
    if (arg_is_null(x) || !int_arg(argc, args, 1, &n)) return result_null(ctx, VT_NUMERIC);
    VALUE* v = result_value(ctx);
    if (!v) return nullptr;
    function_check_status(ctx, copy_value(v, x, ctx->pool));
    function_check_status(ctx, numeric_round(&x->data.num, n, truncate, &v->data.num));
    v->precision = v->data.num.precision;
    v->scale = v->data.num.scale;
    return v;
}

bool exact_argument(int argc, void** args) {
    VALUE* x = arg_value(argc, args, 0);
    return x && x->type == VT_NUMERIC;
}

// ROUND (x, n) of a double: halves go upward.
SCALAR_HANDLER(fn_round) {
    if (exact_argument(argc, args)) return exact_round(ctx, argc, args, false);
    double x = 0.0;
    int32_t n;
    bool x_ok = double_arg(argc, args, 0, &x);
    if (!int_arg(argc, args, 1, &n) || !x_ok) return null_double(ctx);
    double p;
    if (!scale_for(x, n, &p)) return result_double(ctx, n < 0 && std::isfinite(x) ? 0.0 : x);
    return result_double(ctx, std::floor(x * p + 0.5) / p);
}

// TRUNCATE (x, n) of a double: toward zero at the n-th decimal.
SCALAR_HANDLER(fn_truncate) {
    if (exact_argument(argc, args)) return exact_round(ctx, argc, args, true);
    double x = 0.0;
    int32_t n;
    bool x_ok = double_arg(argc, args, 0, &x);
    if (!int_arg(argc, args, 1, &n) || !x_ok) return null_double(ctx);
    double p;
    if (!scale_for(x, n, &p)) return result_double(ctx, n < 0 && std::isfinite(x) ? 0.0 : x);
    return result_double(ctx, std::trunc(x * p) * std::pow(10.0, -n));
}

SCALAR_HANDLER(fn_sign) {
    double x;
    if (!double_arg(argc, args, 0, &x)) return null_int(ctx);
    return result_int(ctx, x < 0 ? -1 : x > 0 ? 1 : 0);
}

SCALAR_HANDLER(fn_sqrt) {
    double x;
    if (!double_arg(argc, args, 0, &x)) return null_double(ctx);
    if (x < 0) domain_error(ctx);
    return result_double(ctx, std::sqrt(x));
}

const FUNCTION_BINDING kBindings[] = {
    {"ABS", fn_abs},         {"ACOS", fn_acos},   {"ASIN", fn_asin},       {"ATAN", fn_atan},
    {"ATAN2", fn_atan2},     {"CCUR", fn_ccur},   {"CEILING", fn_ceiling}, {"COS", fn_cos},
    {"COT", fn_cot},         {"DEGREES", fn_degrees}, {"EXP", fn_exp},     {"FLOOR", fn_floor},
    {"INT", fn_int},         {"LOG", fn_log},     {"LOG10", fn_log10},     {"MOD", fn_mod},
    {"PI", fn_pi},           {"POWER", fn_power}, {"RADIANS", fn_radians}, {"RAND", fn_rand},
    {"ROUND", fn_round},     {"SIGN", fn_sign},   {"SIN", fn_sin},         {"SQRT", fn_sqrt},
    {"TAN", fn_tan},         {"TRUNCATE", fn_truncate},
};

}  // namespace

const FUNCTION_BINDING* numeric_function_bindings(size_t* count) {
    *count = sizeof kBindings / sizeof kBindings[0];
    return kBindings;
}
