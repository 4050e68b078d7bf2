// Exact-numeric, 64-bit and 32-bit arithmetic and comparison on VALUEs. No
// operation wraps: overflow and division by zero come back as a status.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "support/value.h"

namespace {

constexpr int kAdd = 1, kSubtract = 2, kMultiply = 4, kDivide = 5;

bool is_comparison(int op) { return op >= 7 && op <= 12; }

int truth_of(int order, int op) {
    switch (op) {
        case 7: return order < 0;
        case 8: return order > 0;
        case 9: return order >= 0;
        case 10: return order <= 0;
        case 11: return order == 0;
        default: return order != 0;
    }
}

// A NULL operand: UNKNOWN for comparisons, else a NULL of the result type.
void null_result(VALUE* result, int op, int32_t type) {
    if (is_comparison(op))
        set_trivalue_in_value(result, 2);
    else
        set_value_to_null(result, type);
}

bool is_whole(const VALUE* v) { return v->type == VT_INTEGER || v->type == VT_BIT || v->type == VT_BIGINT; }

int64_t whole_value(const VALUE* v) { return v->type == VT_BIGINT ? v->data.big : v->data.i; }

// The text of a character value, NUL-terminated, in buffer.
const char* text_of(const VALUE* v, char* buffer, size_t size) {
    int64_t n = value_text_length(v);
    if (n > static_cast<int64_t>(size) - 1) n = static_cast<int64_t>(size) - 1;
    if (n > 0) std::memcpy(buffer, v->data.s, static_cast<size_t>(n));
    buffer[n > 0 ? n : 0] = '\0';
    return buffer;
}

// Any operand of an exact-numeric operation as a numeric.
int as_numeric(const VALUE* v, SQL_NUMERIC_STRUCT* out) {
    switch (v->type) {
        case VT_NUMERIC: *out = v->data.num; return VALUE_OK;
        case VT_INTEGER:
        case VT_BIT:
        case VT_BIGINT: return bigint_to_numeric(whole_value(v), out, NUMERIC_MAX_PRECISION, 0);
        case VT_DOUBLE: return double_to_numeric_exact(v->data.d, out);
        case VT_CHAR: {
            char text[512];
            return text_to_numeric_exact(text_of(v, text, sizeof text), out);
        }
        default: return VALUE_TYPE_MISMATCH;
    }
}

void store_numeric(VALUE* result, const SQL_NUMERIC_STRUCT& num) {
    result->type = VT_NUMERIC;
    result->indicator = 0;
    result->data.num = num;
    result->precision = num.precision;
    result->scale = num.scale;
}

// A double result back in 64 bits: NaN, infinities and values outside the
// range are overflow.
int double_to_bigint_checked(double d, int64_t* out) {
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return VALUE_OVERFLOW;
    *out = static_cast<int64_t>(d);
    return VALUE_OK;
}

int whole_arith(int64_t a, int64_t b, int op, int64_t* out) {
    switch (op) {
        case kAdd: return __builtin_add_overflow(a, b, out) ? VALUE_OVERFLOW : VALUE_OK;
        case kSubtract: return __builtin_sub_overflow(a, b, out) ? VALUE_OVERFLOW : VALUE_OK;
        case kMultiply: return __builtin_mul_overflow(a, b, out) ? VALUE_OVERFLOW : VALUE_OK;
        case kDivide:
            if (b == 0) return VALUE_DIVISION_BY_ZERO;
            if (a == INT64_MIN && b == -1) return VALUE_OVERFLOW;
            *out = a / b;
            return VALUE_OK;
        default: return VALUE_TYPE_MISMATCH;
    }
}

}  // namespace

int numeric_operation(const VALUE* left, const VALUE* right, VALUE* result, int op) {
    if (!left || !right || !result) return VALUE_TYPE_MISMATCH;
    if (!is_comparison(op) && op != kAdd && op != kSubtract && op != kMultiply && op != kDivide)
        return VALUE_TYPE_MISMATCH;
    if (value_is_null(left) || value_is_null(right)) {
        null_result(result, op, VT_NUMERIC);
        return VALUE_OK;
    }
    SQL_NUMERIC_STRUCT a, b;
    bool left_double = left->type == VT_DOUBLE, right_double = right->type == VT_DOUBLE;
    if (is_comparison(op) && left_double != right_double) {
        // Against a double, exactly: its digits past a numeric's reach count.
        int rc = as_numeric(left_double ? right : left, &a);
        int order = 0;
        if (rc == VALUE_OK) rc = numeric_double_compare(&a, left_double ? left->data.d : right->data.d, &order);
        if (rc != VALUE_OK) return rc;
        set_trivalue_in_value(result, truth_of(left_double ? -order : order, op));
        return VALUE_OK;
    }
    int rc = as_numeric(left, &a);
    if (rc == VALUE_OK) rc = as_numeric(right, &b);
    if (rc != VALUE_OK) return rc;
    if (is_comparison(op)) {
        set_trivalue_in_value(result, truth_of(numeric_compare(&a, &b), op));
        return VALUE_OK;
    }
    SQL_NUMERIC_STRUCT r;
    rc = numeric_arith(&a, &b, op, &r);
    if (rc != VALUE_OK) return rc;
    store_numeric(result, r);
    return VALUE_OK;
}

int bigint_operation(const VALUE* left, const VALUE* right, VALUE* result, int op) {
    if (!left || !right || !result) return VALUE_TYPE_MISMATCH;
    if (!is_comparison(op) && op != kAdd && op != kSubtract && op != kMultiply && op != kDivide)
        return VALUE_TYPE_MISMATCH;
    if (value_is_null(left) || value_is_null(right)) {
        null_result(result, op, VT_BIGINT);
        return VALUE_OK;
    }
    if (left->type == VT_NUMERIC || right->type == VT_NUMERIC) {
        // Exactness first: let the numeric rules decide, then come back to 64 bits.
        VALUE r = *result;
        int rc = numeric_operation(left, right, &r, op);
        if (rc != VALUE_OK) return rc;
        if (is_comparison(op)) {
            *result = r;
            return VALUE_OK;
        }
        // Toward zero; anything whose integer part leaves 64 bits is overflow.
        SQL_NUMERIC_STRUCT above, below;
        string_to_numeric("9223372036854775808", &above, NUMERIC_MAX_PRECISION, 0);
        string_to_numeric("-9223372036854775809", &below, NUMERIC_MAX_PRECISION, 0);
        if (numeric_compare(&r.data.num, &above) >= 0 || numeric_compare(&r.data.num, &below) <= 0)
            return VALUE_OVERFLOW;
        int64_t v = numeric_to_bigint(&r.data.num);
        set_value_to_bigint(result, v);
        return VALUE_OK;
    }
    bool floating = left->type == VT_DOUBLE || right->type == VT_DOUBLE;
    if (!floating) {
        auto whole_or_text = [](const VALUE* v, int64_t* out) -> int {
            if (is_whole(v)) {
                *out = whole_value(v);
                return VALUE_OK;
            }
            if (v->type == VT_CHAR) {
                char text[512];
                char* end = nullptr;
                const char* p = text_of(v, text, sizeof text);
                long long n = std::strtoll(p, &end, 10);
                if (end == p) return VALUE_BAD_TEXT;
                *out = n;
                return VALUE_OK;
            }
            return VALUE_TYPE_MISMATCH;
        };
        int64_t a, b;
        int rc = whole_or_text(left, &a);
        if (rc == VALUE_OK) rc = whole_or_text(right, &b);
        if (rc != VALUE_OK) return rc;
        if (is_comparison(op)) {
            set_trivalue_in_value(result, truth_of(a < b ? -1 : (a > b ? 1 : 0), op));
            return VALUE_OK;
        }
        int64_t r;
        rc = whole_arith(a, b, op, &r);
        if (rc != VALUE_OK) return rc;
        set_value_to_bigint(result, r);
        return VALUE_OK;
    }
    // A double operand: compare exactly (long doubles hold every 64-bit
    // integer), compute in doubles and come back to 64 bits with a range check.
    if (!(is_whole(left) || left->type == VT_DOUBLE) || !(is_whole(right) || right->type == VT_DOUBLE))
        return VALUE_TYPE_MISMATCH;
    long double x = left->type == VT_DOUBLE ? left->data.d : static_cast<long double>(whole_value(left));
    long double y = right->type == VT_DOUBLE ? right->data.d : static_cast<long double>(whole_value(right));
    if (is_comparison(op)) {
        if (std::isnan(x) || std::isnan(y)) {
            set_trivalue_in_value(result, op == 12 ? 1 : 0);
            return VALUE_OK;
        }
        set_trivalue_in_value(result, truth_of(x < y ? -1 : (x > y ? 1 : 0), op));
        return VALUE_OK;
    }
    double d;
    switch (op) {
        case kAdd: d = static_cast<double>(x + y); break;
        case kSubtract: d = static_cast<double>(x - y); break;
        case kMultiply: d = static_cast<double>(x * y); break;
        default:
            if (y == 0) return VALUE_DIVISION_BY_ZERO;
            d = static_cast<double>(x / y);
            break;
    }
    int64_t r;
    int rc = double_to_bigint_checked(d, &r);
    if (rc != VALUE_OK) return rc;
    set_value_to_bigint(result, r);
    return VALUE_OK;
}

int integer_operation(const VALUE* left, const VALUE* right, VALUE* result, int op) {
    if (!left || !right || !result) return VALUE_TYPE_MISMATCH;
    if (op != kAdd && op != kSubtract && op != kMultiply && op != kDivide && !is_comparison(op))
        return VALUE_TYPE_MISMATCH;
    if (value_is_null(left) || value_is_null(right)) {
        null_result(result, op, VT_INTEGER);
        return VALUE_OK;
    }
    if ((left->type != VT_INTEGER && left->type != VT_BIT) || (right->type != VT_INTEGER && right->type != VT_BIT))
        return VALUE_TYPE_MISMATCH;
    int32_t a = left->data.i, b = right->data.i;
    if (is_comparison(op)) {
        set_trivalue_in_value(result, truth_of(a < b ? -1 : (a > b ? 1 : 0), op));
        return VALUE_OK;
    }
    int32_t r;
    switch (op) {
        case kAdd:
            if (__builtin_add_overflow(a, b, &r)) return VALUE_OVERFLOW;
            break;
        case kSubtract:
            if (__builtin_sub_overflow(a, b, &r)) return VALUE_OVERFLOW;
            break;
        case kMultiply:
            if (__builtin_mul_overflow(a, b, &r)) return VALUE_OVERFLOW;
            break;
        default:
            if (b == 0) return VALUE_DIVISION_BY_ZERO;
            if (a == INT32_MIN && b == -1) return VALUE_OVERFLOW;
            r = a / b;
            break;
    }
    set_value_to_int(result, r);
    return VALUE_OK;
}
