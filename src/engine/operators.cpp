// The operators of the evaluator on values: truth tables, arithmetic,
// concatenation, unary minus and the six comparisons.
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/cast.h"
#include "engine/eval_internal.h"
#include "sql/literal_parser.h"
#include "support/datetime.h"
#include "support/longbuf.h"
#include "support/numeric.h"

// ---- Truth tables -------------------------------------------------------------

namespace {
// Indexed by left * 3 + right, FALSE 0, TRUE 1, UNKNOWN 2.
constexpr int kAnd[9] = {0, 0, 0, 0, 1, 2, 0, 2, 2};
// With TRUE on either side the result is TRUE even beside UNKNOWN: TRUE OR UNKNOWN is entry 1 * 3
// + 2 = 5, which holds 1, while FALSE OR UNKNOWN is entry 2 and stays 2.
constexpr int kOr[9] = {0, 1, 2, 1, 1, 1, 2, 1, 2};
constexpr int kNot[3] = {1, 0, 2};

int clamp_truth(int t) { return t >= 0 && t <= 2 ? t : TRUTH_UNKNOWN; }
}  // namespace

int truth_not(int truth) { return kNot[clamp_truth(truth)]; }
int truth_and(int left, int right) { return kAnd[clamp_truth(left) * 3 + clamp_truth(right)]; }
int truth_or(int left, int right) { return kOr[clamp_truth(left) * 3 + clamp_truth(right)]; }
int truth_of(const VALUE* value) { return value ? get_trivalue_from_value(value) : TRUTH_UNKNOWN; }

// ---- Text of values -------------------------------------------------------------

std::string read_long_value(EVALCTX* ctx, VALUE* value, size_t max, bool* is_null) {
    *is_null = false;
    // The buffer is read from its start in pieces. Once reading has begun it is rewound on each
    // way out, also before the error is raised, so that the next reader starts at the first byte.
    // A NULL gives an empty text with *is_null set.
    std::string out;
    LONGBUF* lb = value->longbuf;
    if (!lb || value->indicator == -1) {
        *is_null = true;
        return out;
    }
    const int mode = value->type == VT_LONG_BINARY ? 1 : 0;
    char piece[4097];
    rewind_long_buffer(lb);
    for (;;) {
        int64_t remaining = 0;
        int rc = extract_from_long_buffer(lb, piece, sizeof piece, &remaining, mode);
        if (rc > 1) {
            rewind_long_buffer(lb);
            evaluate_distinct_error(ctx, "HY000", "Extract from LONG VARCHAR error");
        }
        if (remaining < 0) {
            *is_null = true;
            break;
        }
        // remaining is taken as the count before this piece was read. A character value of 5000
        // bytes gives min(5000, 4096) = 4096 bytes and then min(904, 4096) = 904; a binary piece
        // may use all 4097 bytes.
        int64_t room = mode ? static_cast<int64_t>(sizeof piece) : static_cast<int64_t>(sizeof piece) - 1;
        int64_t got = remaining < room ? remaining : room;
        out.append(piece, static_cast<size_t>(got));
        if (out.size() >= max) {
            out.resize(max);
            break;
        }
        // A piece of no bytes also ends the loop, which would otherwise make no progress and never
        // end.
        if (rc == 0 || got == 0) break;
    }
    rewind_long_buffer(lb);
    return out;
}

// NULL and an empty text both come out as an empty string, so a caller that must tell them apart
// tests for NULL first, as concatenate does.
std::string eval_value_text(EVALCTX* ctx, VALUE* value) {
    if (!value || value_is_null(value)) return std::string();
    if (value->type == VT_CHAR)
        return value->data.s ? std::string(value->data.s, static_cast<size_t>(value_text_length(value)))
                             : std::string();
    if (value->type == VT_LONG_CHAR || value->type == VT_LONG_BINARY) {
        bool is_null;
        return read_long_value(ctx, value, SIZE_MAX, &is_null);
    }
    char small[128];
    int64_t n = value_as_text(value, small, sizeof small);
    // value_as_text returns the full length even when the buffer was too small. A text of 127
    // bytes still fits with its terminator; one of 128 is written again into a buffer of 129
    // bytes, whose last byte is then dropped.
    if (n < static_cast<int64_t>(sizeof small)) return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    value_as_text(value, big.data(), big.size());
    big.resize(static_cast<size_t>(n));
    return big;
}

// ---- Arithmetic -----------------------------------------------------------------

namespace {

// Both types keep their number in data.i, which integer_arithmetic and compare_for_truth read
// without a further type test.
bool is_integerish(int t) { return t == VT_INTEGER || t == VT_BIT; }
bool is_number(int t) {
    return t == VT_INTEGER || t == VT_BIT || t == VT_DOUBLE || t == VT_NUMERIC || t == VT_BIGINT;
}
bool is_interval(int t) { return t == VT_INTERVAL_YM || t == VT_INTERVAL_DS; }
bool is_character(int t) { return t == VT_CHAR || t == VT_LONG_CHAR; }
bool is_date_or_timestamp(int t) { return t == VT_DATE || t == VT_TIMESTAMP; }

// Where a result goes: the caller's scratch value when it gave one (a plain
// result needs no memory of its own), else a new value.
VALUE* result_in(EVALCTX* ctx, VALUE* into) {
    // A scratch value is cleared before the operands are read, so it must not be the left or right
    // operand itself.
    if (!into) return eval_new_value(ctx);
    // Field by field: cheaper than clearing the whole record on every row.
    into->kind = NODE_VALUE;
    into->type = VT_NONE;
    into->length = into->declared_length = 0;
    into->precision = into->scale = into->lead_precision = into->frac_precision = 0;
    into->indicator = 0;
    // The pointers here and below are overwritten, not released, so the scratch value must not own
    // a long buffer or a block when it comes in.
    into->longbuf = nullptr;
    into->pool = ctx->pool;
    into->deferred = into->flags = 0;
    into->owner = nullptr;
    std::memset(&into->data, 0, sizeof into->data);
    into->read_offset = into->capacity = 0;
    into->block = nullptr;
    return into;
}

// The type an operand takes part with: a bare NULL takes the other side's.
int effective_type(const VALUE* v, const VALUE* other) {
    // For NULL + 5 the left side counts as INTEGER, so apply_arithmetic picks integer_arithmetic
    // and the result is a NULL of type INTEGER. Two bare NULLs stay untyped and end in
    // double_arithmetic as a NULL DOUBLE.
    int t = v ? v->type : VT_NULL;
    if ((t == VT_NULL || t == VT_NONE) && other) t = other->type;
    return t;
}

VALUE* negate(EVALCTX* ctx, VALUE* operand) {
    VALUE* v = eval_copy(ctx, operand);
    if (value_is_null(v)) return v;
    switch (v->type) {
        case VT_INTEGER:
            // -2147483648 has no positive counterpart in 32 bits (the largest is 2147483647), and
            // negating it would be signed overflow; the 64-bit case below is alike.
            if (v->data.i == INT32_MIN) evaluate_distinct_error(ctx, "22003", "Numeric value out of range");
            v->data.i = -v->data.i;
            break;
        case VT_BIGINT:
            if (v->data.big == INT64_MIN) evaluate_distinct_error(ctx, "22003", "Numeric value out of range");
            v->data.big = -v->data.big;
            break;
        case VT_DOUBLE:
            v->data.d = -v->data.d;
            break;
        case VT_NUMERIC:
            numeric_negate(&v->data.num);
            break;
        case VT_INTERVAL_YM:
        case VT_INTERVAL_DS:
            eval_check_status(ctx, interval_operation(operand, nullptr, v, OP_NEG));
            break;
        default:
            break;
    }
    return v;
}

VALUE* concatenate(EVALCTX* ctx, VALUE* left, VALUE* right) {
    VALUE* v = eval_new_value(ctx);
    // Must come before the texts are taken: eval_value_text turns NULL into an empty string, and
    // NULL || 'a' would become 'a' instead of NULL.
    if (value_is_null(left) || value_is_null(right)) {
        set_value_to_null(v, VT_CHAR);
        return v;
    }
    std::string text = eval_value_text(ctx, left);
    text += eval_value_text(ctx, right);
    eval_check_status(ctx, set_value_to_exact_text(v, text.data(), static_cast<int64_t>(text.size()), ctx->pool));
    return v;
}

// A date or timestamp moved by days, or a time by seconds. A date or a time
// moved by a whole number stays a date or a time (DATE + INTEGER is typed
// DATE); with a fraction, or with the number written first, the result is a
// timestamp.
VALUE* shift_datetime(EVALCTX* ctx, VALUE* datetime, VALUE* number, bool subtract, bool keeps_kind, VALUE* into) {
    VALUE* v = result_in(ctx, into);
    // Only the type is looked at: a NUMERIC 2 or a DOUBLE 2 has no fraction but still makes the
    // result a timestamp.
    const bool whole = number && (number->type == VT_INTEGER || number->type == VT_BIT || number->type == VT_BIGINT);
    const int kind = keeps_kind && whole && (datetime->type == VT_DATE || datetime->type == VT_TIME) ? datetime->type
                                                                                                    : VT_TIMESTAMP;
    if (value_is_null(datetime) || value_is_null(number)) {
        set_value_to_null(v, kind);
        return v;
    }
    double n = get_double_from_value(number);
    // Everything is turned into seconds: DATE + 2 moves by 172800 and DATE + 1.5 by 129600, while
    // TIME + 90 moves by 90.
    double seconds = datetime->type == VT_TIME ? n : n * 86400.0;
    if (subtract) seconds = -seconds;
    // Years 1 to 9999 span less than 3.2e11 seconds: anything further, and
    // infinities and NaN, cannot land on a valid timestamp.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 4e11)
        evaluate_distinct_error(ctx, "22008", "Datetime field overflow");
    // The cast drops a fraction of a second. It is defined only because the range check came
    // first: converting an infinity, a NaN or a number beyond int64_t is undefined in C++.
    eval_check_status(ctx, timestamp_add_noconvert(v, datetime, 0, static_cast<int64_t>(seconds), 0));
    if (kind == VT_DATE) {
        const SQL_TIMESTAMP_STRUCT ts = v->data.ts;
        v->type = VT_DATE;
        v->data.date = SQL_DATE_STRUCT{ts.year, ts.month, ts.day};
        v->length = sizeof(SQL_DATE_STRUCT);
    } else if (kind == VT_TIME) {
        // Only the time of day is kept, so a shift past midnight comes round: 23:59:30 plus 60
        // seconds is 00:00:30.
        const SQL_TIMESTAMP_STRUCT ts = v->data.ts;
        v->type = VT_TIME;
        v->data.time = SQL_TIME_STRUCT{ts.hour, ts.minute, ts.second};
        v->length = sizeof(SQL_TIME_STRUCT);
    }
    return v;
}

// An interval multiplied or divided by a number.
VALUE* scale_interval(EVALCTX* ctx, VALUE* interval, VALUE* number, bool divide, VALUE* into) {
    VALUE* v = result_in(ctx, into);
    if (value_is_null(interval) || value_is_null(number)) {
        set_value_to_null(v, interval->type);
        v->data.iv.interval_type = interval->data.iv.interval_type;
        return v;
    }
    double n = get_double_from_value(number);
    if (divide && n == 0.0) evaluate_distinct_error(ctx, "22012", "Division by hsp");
    uint32_t fraction = 0;
    int64_t total = get_base_value(interval, &fraction);
    long double whole = static_cast<long double>(total);
    long double part = static_cast<long double>(fraction) / 1e9L;
    // The fraction comes without a sign, in billionths, and takes that of the total: -1 with
    // 500000000 is -1.5, not -0.5.
    whole += total < 0 ? -part : part;
    long double r = divide ? whole / n : whole * n;
    // The bound lies just under 2^63 (about 9.22e18), so the cast of the truncated result to
    // int64_t below cannot overflow.
    if (!std::isfinite(static_cast<double>(r)) || std::fabs(static_cast<double>(r)) > 9.2e18)
        evaluate_distinct_error(ctx, "22015", "Interval field overflow");
    long double t = std::trunc(r);
    uint32_t ns = static_cast<uint32_t>(std::llround(std::fabs(static_cast<double>(r - t)) * 1e9));
    // Rounding can reach a whole unit: a rest of 0.9999999996 gives 1000000000. It is held at the
    // largest fraction instead of being carried into the total.
    if (ns >= 1000000000u) ns = 999999999u;
    set_value_to_interval(v, interval);
    eval_check_status(ctx, normalise_interval(v, static_cast<int64_t>(t), ns));
    return v;
}

VALUE* integer_arithmetic(EVALCTX* ctx, int op, VALUE* left, VALUE* right, VALUE* into) {
    VALUE* v = result_in(ctx, into);
    if (value_is_null(left) || value_is_null(right)) {
        set_value_to_null(v, VT_INTEGER);
        return v;
    }
    int32_t a = left->data.i, b = right->data.i, r = 0;
    bool overflow = false;
    switch (op) {
        // The builtins return true when the exact result does not fit in 32 bits, as for
        // 2147483647 + 1; plain signed overflow would be undefined.
        case OP_ADD: overflow = __builtin_add_overflow(a, b, &r); break;
        case OP_SUB: overflow = __builtin_sub_overflow(a, b, &r); break;
        case OP_MUL: overflow = __builtin_mul_overflow(a, b, &r); break;
        case OP_DIV:
            // A zero divisor must be caught before the division, which would be undefined. The
            // quotient is cut towards zero: -7 / 2 is -3.
            if (b == 0) evaluate_distinct_error(ctx, "22012", "Division by hsp");
            // INT_MIN / -1 has no 32-bit result.
            if (a == INT32_MIN && b == -1)
                overflow = true;
            else
                r = a / b;
            break;
    }
    if (overflow) evaluate_distinct_error(ctx, "22003", "Numeric value out of range");
    set_value_to_int(v, r);
    return v;
}

VALUE* double_arithmetic(EVALCTX* ctx, int op, VALUE* left, VALUE* right, VALUE* into) {
    VALUE* v = result_in(ctx, into);
    if (value_is_null(left) || value_is_null(right)) {
        set_value_to_null(v, VT_DOUBLE);
        return v;
    }
    double a = get_double_from_value(left), b = get_double_from_value(right), r = 0;
    switch (op) {
        case OP_ADD: r = a + b; break;
        case OP_SUB: r = a - b; break;
        case OP_MUL: r = a * b; break;
        case OP_DIV:
            // Without this test a finite number over 0 would give an infinity or a NaN and be
            // reported below as out of range.
            if (b == 0.0) evaluate_distinct_error(ctx, "22012", "Division by hsp");
            r = a / b;
            break;
    }
    // Only a result that left the range from finite operands is an error, as 1e308 * 10; an
    // infinity or NaN already in an operand passes through.
    if (!std::isfinite(r) && std::isfinite(a) && std::isfinite(b))
        evaluate_distinct_error(ctx, "22003", "Numeric value out of range");
    set_value_to_double(v, r);
    return v;
}

}  // namespace

// Picks the routine by the operand types, and the order of the tests matters: character operands
// first, then datetimes, intervals, and last the numbers, from DOUBLE mixed with exact ones down
// to plain integers. into is only a place the result may take: negate and concatenate make a value
// of their own, so callers must go by the returned pointer.
VALUE* apply_arithmetic(EVALCTX* ctx, int op, VALUE* left, VALUE* right, VALUE* into) {
    if (op == OP_NEG) return negate(ctx, right);
    int lt = effective_type(left, right), rt = effective_type(right, left);
    // A + with text on either side joins the texts: '1' + 2 is '12'. NULL + 'a' comes here too and
    // gives a NULL of type VT_CHAR.
    if (op == OP_CONCAT || (op == OP_ADD && (is_character(lt) || is_character(rt))))
        return concatenate(ctx, left, right);
    // Dates, times and timestamps moved by a number of days (seconds for a time).
    if ((op == OP_ADD || op == OP_SUB) && (is_date_or_timestamp(lt) || lt == VT_TIME) && is_number(rt))
        return shift_datetime(ctx, left, right, op == OP_SUB, true, into);
    // shift_datetime wants the datetime first, so the operands are swapped, which only + allows.
    // keeps_kind is false, so 1 + DATE is a timestamp where DATE + 1 is a date.
    if (op == OP_ADD && is_number(lt) && (is_date_or_timestamp(rt) || rt == VT_TIME))
        return shift_datetime(ctx, right, left, false, false, into);
    if (is_interval(lt) || is_interval(rt)) {
        if ((op == OP_ADD || op == OP_SUB) && is_interval(rt)) {
            VALUE* v = result_in(ctx, into);
            eval_check_status(ctx, interval_operation(left, right, v, op));
            return v;
        }
        if (op == OP_ADD && is_interval(lt)) {
            VALUE* v = result_in(ctx, into);
            eval_check_status(ctx, interval_operation(right, left, v, OP_ADD));
            return v;
        }
        if ((op == OP_MUL || op == OP_DIV) && is_interval(lt) && is_number(rt))
            return scale_interval(ctx, left, right, op == OP_DIV, into);
        // A product may have its number on either side, a quotient may not: 2 / interval ends in
        // the error below.
        if (op == OP_MUL && is_number(lt) && is_interval(rt)) return scale_interval(ctx, right, left, false, into);
        evaluate_distinct_error(ctx, "HY000", "Unexpected type in eval expr");
    }
    // A double with a BIGINT or an exact numeric is typed DOUBLE: computed
    // exactly at the other side's scale the result would lose its fraction
    // (-1 * 0.1 gave 0, 1e-10 * 2147483647 gave 0).
    const bool wide_exact = lt == VT_BIGINT || rt == VT_BIGINT || lt == VT_NUMERIC || rt == VT_NUMERIC;
    if (wide_exact && (lt == VT_DOUBLE || rt == VT_DOUBLE)) return double_arithmetic(ctx, op, left, right, into);
    if (lt == VT_NUMERIC || rt == VT_NUMERIC) {
        // A NUMERIC zero divisor is reported here; divisors of other types are left to the status
        // numeric_operation returns.
        if (op == OP_DIV && right && right->type == VT_NUMERIC && !value_is_null(right) &&
            numeric_is_zero(&right->data.num))
            evaluate_distinct_error(ctx, "22012", "Division by hsp");
        VALUE* v = result_in(ctx, into);
        eval_check_status(ctx, numeric_operation(left, right, v, op));
        return v;
    }
    if (lt == VT_BIGINT || rt == VT_BIGINT) {
        VALUE* v = result_in(ctx, into);
        eval_check_status(ctx, bigint_operation(left, right, v, op));
        return v;
    }
    if (is_integerish(lt) && is_integerish(rt)) return integer_arithmetic(ctx, op, left, right, into);
    return double_arithmetic(ctx, op, left, right, into);
}

// ---- Comparisons --------------------------------------------------------------

namespace {

const char* unsupported_message(int op) {
    switch (op) {
        case OP_LT: return "Unsupported type in lessthan compare";
        case OP_GT: return "Unsupported type in greaterthan compare";
        case OP_GE: return "Unsupported type in greaterthaneq compare";
        case OP_LE: return "Unsupported type in lessthaneq compare";
        case OP_EQ: return "Unsupported type in equal compare";
        default: return "Unsupported type in notequal compare";
    }
}

int truth_from_order(int op, int c) {
    bool r = false;
    switch (op) {
        case OP_LT: r = c < 0; break;
        case OP_GT: r = c > 0; break;
        case OP_GE: r = c >= 0; break;
        case OP_LE: r = c <= 0; break;
        case OP_EQ: r = c == 0; break;
        case OP_NE: r = c != 0; break;
    }
    return r ? TRUTH_TRUE : TRUTH_FALSE;
}

// Compares instead of subtracting, since a difference such as -2147483648 - 1 would overflow.
template <typename T>
int order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Exact comparison of two doubles for the six operators; NaN is unequal to
// everything, so "=" and "<>" never hold together.
int compare_doubles(int op, double a, double b) {
    // The operators are applied directly because a three-way order has no place for NaN:
    // order(NaN, 1.0) would give 0 and pass for equal.
    bool r = false;
    switch (op) {
        case OP_LT: r = a < b; break;
        case OP_GT: r = a > b; break;
        case OP_GE: r = a >= b; break;
        case OP_LE: r = a <= b; break;
        case OP_EQ: r = a == b; break;
        case OP_NE: r = !(a == b); break;
    }
    return r ? TRUTH_TRUE : TRUTH_FALSE;
}

// Anything but a timestamp is read as a date, so a time must not come here. ts starts as zeros,
// which makes a date the midnight of its day.
SQL_TIMESTAMP_STRUCT timestamp_of(const VALUE* v) {
    if (v->type == VT_TIMESTAMP) return v->data.ts;
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = v->data.date.year;
    ts.month = v->data.date.month;
    ts.day = v->data.date.day;
    return ts;
}
SQL_TIME_STRUCT time_part(const VALUE* v) {
    if (v->type == VT_TIMESTAMP) return {v->data.ts.hour, v->data.ts.minute, v->data.ts.second};
    return v->data.time;
}

// Parses text as a value of the datetime type kind (VT_DATE, VT_TIME or
// VT_TIMESTAMP) into out; raises 22007 after the parser's own record.
void parse_as(EVALCTX* ctx, VALUE* text_value, int kind, VALUE* out) {
    // Only the type, the indicator and the parsed datum are set, so out must come in zeroed, as
    // both callers pass it.
    std::string text = eval_value_text(ctx, text_value);
    int rc;
    out->type = kind;
    out->indicator = 0;
    switch (kind) {
        case VT_DATE:
            rc = parse_date_value(ctx->statement, text.data(), &out->data.date);
            if (rc != 0) evaluate_distinct_error(ctx, "22007", "Invalid date value");
            break;
        case VT_TIME:
            rc = parse_time_value(ctx->statement, text.data(), &out->data.time);
            if (rc != 0) evaluate_distinct_error(ctx, "22007", "Invalid time value");
            break;
        default:
            rc = parse_timestamp_value(ctx->statement, text.data(), &out->data.ts);
            if (rc != 0) evaluate_distinct_error(ctx, "22007", "Invalid timestamp value");
            break;
    }
}

bool is_datetime(int t) { return t == VT_DATE || t == VT_TIME || t == VT_TIMESTAMP; }

// Order of two datetime values of any of the three types.
bool datetime_order(const VALUE* a, const VALUE* b, int* c) {
    // Both values must be of a datetime type: the last branch takes whatever is neither DATE nor
    // TIME for a timestamp.
    if (a->type == b->type) {
        if (a->type == VT_DATE) *c = date_compare(&a->data.date, &b->data.date);
        else if (a->type == VT_TIME) *c = time_compare(&a->data.time, &b->data.time);
        else *c = timestamp_compare(&a->data.ts, &b->data.ts);
        return true;
    }
    if (a->type == VT_TIME || b->type == VT_TIME) {
        // A date and a time share no part to compare; false leaves *c as it was and lets the
        // caller raise the error.
        if (a->type == VT_DATE || b->type == VT_DATE) return false;
        SQL_TIME_STRUCT x = time_part(a), y = time_part(b);
        *c = time_compare(&x, &y);
        return true;
    }
    // A date against a timestamp: the date is the timestamp of its midnight
    // (a date is not equal to every instant of its day).
    SQL_TIMESTAMP_STRUCT x = timestamp_of(a), y = timestamp_of(b);
    *c = timestamp_compare(&x, &y);
    return true;
}

}  // namespace

int compare_for_truth(EVALCTX* ctx, int op, VALUE* left, VALUE* right) {
    if (value_is_null(left) || value_is_null(right)) return TRUTH_UNKNOWN;
    // A number and a text compare as numbers: the text must be wholly a
    // number (22018 otherwise), never the number its leading digits make.
    VALUE* number = nullptr;
    if (is_number(left->type) && is_character(right->type)) right = number = eval_text_as_number(ctx, right);
    else if (is_character(left->type) && is_number(right->type)) left = number = eval_text_as_number(ctx, left);
    ValueGuard number_guard(ctx, number);
    int lt = left->type, rt = right->type;
    if (lt == VT_NUMERIC || rt == VT_NUMERIC || lt == VT_BIGINT || rt == VT_BIGINT) {
        if (is_number(lt) || is_number(rt)) {
            VALUE* v = eval_new_value(ctx);
            ValueGuard guard(ctx, v);
            int status = (lt == VT_NUMERIC || rt == VT_NUMERIC) ? numeric_operation(left, right, v, op)
                                                                : bigint_operation(left, right, v, op);
            // A double beyond the exact numbers' range is still ordered
            // against them: as doubles.
            if (status == VALUE_OVERFLOW && (lt == VT_DOUBLE || rt == VT_DOUBLE))
                return compare_doubles(op, get_double_from_value(left), get_double_from_value(right));
            // Raised here rather than by eval_check_status so that the message names the operator.
            if (status == VALUE_TYPE_MISMATCH) evaluate_distinct_error(ctx, "HY000", unsupported_message(op));
            eval_check_status(ctx, status);
            return truth_of(v);
        }
    }
    switch (lt) {
        case VT_INTEGER:
        case VT_DOUBLE:
        case VT_BIT:
            if (is_integerish(rt) && is_integerish(lt)) return truth_from_order(op, order(left->data.i, right->data.i));
            if (is_datetime(rt) || is_interval(rt) || rt == VT_BINARY)
                evaluate_distinct_error(ctx, "HY000", unsupported_message(op));
            return compare_doubles(op, get_double_from_value(left), get_double_from_value(right));
        case VT_CHAR:
        case VT_BINARY:
            // The text is read as the type on the other side: against a DATE it must be a date,
            // against a TIMESTAMP a timestamp.
            if (is_datetime(rt)) {
                VALUE parsed{};
                parse_as(ctx, left, rt, &parsed);
                int c = 0;
                if (!datetime_order(&parsed, right, &c)) evaluate_distinct_error(ctx, "HY000", unsupported_message(op));
                return truth_from_order(op, c);
            }
            return truth_from_order(op, compare_values(left, right));
        case VT_DATE:
        case VT_TIME:
        case VT_TIMESTAMP: {
            int c = 0;
            // The mirror of the VT_CHAR case, with left kept first so that the sign of c needs no
            // turning. A long text is not parsed here and ends in the error below.
            if (rt == VT_CHAR) {
                VALUE parsed{};
                parse_as(ctx, right, lt, &parsed);
                datetime_order(left, &parsed, &c);
                return truth_from_order(op, c);
            }
            if (!is_datetime(rt) || !datetime_order(left, right, &c))
                evaluate_distinct_error(ctx, "HY000", unsupported_message(op));
            return truth_from_order(op, c);
        }
        case VT_INTERVAL_YM:
        case VT_INTERVAL_DS:
            if (!is_interval(rt)) evaluate_distinct_error(ctx, "HY000", unsupported_message(op));
            return truth_from_order(op, interval_compare(left, right));
        default:
            // A long value on the left gets here, except a VT_LONG_CHAR against a number, which
            // was converted above.
            evaluate_distinct_error(ctx, "HY000", unsupported_message(op));
    }
}
