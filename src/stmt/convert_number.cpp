// Numeric targets: the integer C types (8 to 64 bits, signed and unsigned),
// FLOAT and DOUBLE, BIT and SQL_NUMERIC_STRUCT. Values out of the target's
// range give 22003 and are never wrapped; a dropped fraction gives 01S07.
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stmt/convert_internal.h"

namespace convert_detail {

namespace {

using i128 = __int128;

// Bounds are inclusive and held in 128 bits, so one signed comparison serves both INT64_MIN and
// UINT64_MAX. The size is the number of bytes write_int stores and the length reported to the
// application.
struct IntTarget {
    i128 lo;
    i128 hi;
    int size;
    bool is_signed;
};

constexpr i128 kU64Max = static_cast<i128>(UINT64_MAX);

// Codes without a case of their own fall to the 4-byte signed range, so a new integer type needs
// its own case here.
IntTarget int_target(int c_type) {
    switch (c_type) {
        case SQL_C_ULONG: return {0, UINT32_MAX, 4, false};
        case SQL_C_SHORT: case SQL_C_SSHORT: return {INT16_MIN, INT16_MAX, 2, true};
        case SQL_C_USHORT: return {0, UINT16_MAX, 2, false};
        case SQL_C_TINYINT: case SQL_C_STINYINT: return {INT8_MIN, INT8_MAX, 1, true};
        case SQL_C_UTINYINT: return {0, UINT8_MAX, 1, false};
        case SQL_BIGINT: case SQL_C_SBIGINT: return {INT64_MIN, INT64_MAX, 8, true};
        case SQL_C_UBIGINT: return {0, kU64Max, 8, false};
        default: return {INT32_MIN, INT32_MAX, 4, true};  // LONG, SLONG
    }
}

// Expects a value already checked against the target's bounds, because the casts simply keep the
// low bytes: -2 for a 2-byte target is stored as 0xFFFE. memcpy makes no demand on the alignment
// of the application's buffer, and a null buffer is skipped.
void write_int(void* data, i128 v, const IntTarget& t) {
    if (!data) return;
    switch (t.size) {
        case 1: {
            uint8_t b = static_cast<uint8_t>(t.is_signed ? static_cast<uint8_t>(static_cast<int8_t>(v))
                                                         : static_cast<uint8_t>(v));
            std::memcpy(data, &b, 1);
            break;
        }
        case 2: {
            uint16_t b = static_cast<uint16_t>(v);
            std::memcpy(data, &b, 2);
            break;
        }
        case 4: {
            uint32_t b = static_cast<uint32_t>(v);
            std::memcpy(data, &b, 4);
            break;
        }
        default: {
            uint64_t b = static_cast<uint64_t>(v);
            std::memcpy(data, &b, 8);
            break;
        }
    }
}

// A double as a whole number truncated toward zero: false when it cannot be
// one of any 64-bit target (NaN, infinite, at least 2^64 in magnitude).
bool double_to_whole(double d, i128* out, bool* fraction) {
    if (std::isnan(d)) return false;
    double t = std::trunc(d);
    static const double k2_64 = std::ldexp(1.0, 64);
    // This must come before the cast, since converting a double too large for the integer type is
    // undefined. 2^64 is exact as a double while UINT64_MAX is not, hence the strict comparison;
    // infinities fail it too.
    if (!(t > -k2_64 && t < k2_64)) return false;
    *out = static_cast<i128>(t);
    *fraction = t != d;
    return true;
}

// The number of a character or exact-numeric value: whole or real.
enum class Num { ok, not_number, overflow };
// A numeric goes through its decimal text so that a whole value reaches the 128-bit integer
// without rounding through double. A long value that cannot be read also ends as not_number.
Num value_number(const VALUE* v, TextNumber* n) {
    std::string text;
    if (v->type == VT_NUMERIC) {
        char buf[64];
        numeric_to_string(&v->data.num, buf, sizeof buf, nullptr);
        text = buf;
    } else if (!value_text(v, &text)) {
        return Num::not_number;
    }
    if (!read_text_number(text, n)) return Num::not_number;
    return n->overflow ? Num::overflow : Num::ok;
}

// The same, posting 22018 (no number) or 22003 (out of range): 0 or -1.
int read_number(const CONVERT_CONTEXT& ctx, const VALUE* v, TextNumber* n) {
    switch (value_number(v, n)) {
        case Num::not_number: return bad_text(ctx);
        case Num::overflow: return out_of_range(ctx);
        case Num::ok: break;
    }
    return 0;
}

// Relies on the ODBC codes from YEAR to SECOND being consecutive, with the compound intervals such
// as YEAR TO MONTH numbered after them.
bool single_field_interval(int code) { return code >= SQL_IS_YEAR && code <= SQL_IS_SECOND; }

// The signed value of a single-field interval's field.
i128 interval_field(const SQL_INTERVAL_STRUCT& iv) {
    // The fields are unsigned and the sign is a separate flag, so the value is widened before it
    // is negated. Callers check single_field_interval first; any other code would be read as
    // seconds.
    i128 v;
    switch (iv.interval_type) {
        case SQL_IS_YEAR: v = iv.intval.year_month.year; break;
        case SQL_IS_MONTH: v = iv.intval.year_month.month; break;
        case SQL_IS_DAY: v = iv.intval.day_second.day; break;
        case SQL_IS_HOUR: v = iv.intval.day_second.hour; break;
        case SQL_IS_MINUTE: v = iv.intval.day_second.minute; break;
        default: v = iv.intval.day_second.second; break;
    }
    return iv.interval_sign == SQL_TRUE ? -v : v;
}

}  // namespace

// Scans blanks, sign, digits, fraction and exponent, and stops at the first character that does
// not fit: "12abc" reads as 12. The digits are gathered as an integer on the way, and the same
// span is then given to strtod.
bool read_text_number(const std::string& text, TextNumber* out) {
    *out = TextNumber{};
    size_t i = 0, n = text.size();
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    size_t digits = 0;
    bool exact = true;
    i128 whole = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
        // Below 2^120 another digit still fits in 128 bits. Past that the digits are still scanned
        // but no longer gathered, and the number is left to the double.
        if (whole < (static_cast<i128>(1) << 120)) whole = whole * 10 + (text[i] - '0');
        else exact = false;
        ++i, ++digits;
    }
    bool integral = true;
    if (i < n && text[i] == '.') {
        integral = false;
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    // Digits on both sides of the point count, so ".5" and "5." are numbers while "." and "-" are
    // not.
    if (digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        // Looks ahead so that the exponent is taken only when a digit follows: "12e+" stays the
        // whole number 12.
        size_t j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < n && std::isdigit(static_cast<unsigned char>(text[j]))) {
            integral = false;
            while (j < n && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
            i = j;
        }
    }
    // strtod sees just the scanned span; given the full text it would also accept forms such as
    // hexadecimal, where "0x10" reads as 0 here.
    std::string number = text.substr(start, i - start);
    errno = 0;
    out->real = std::strtod(number.c_str(), nullptr);
    // strtod may also set ERANGE for a result too small, so infinity is what tells overflow:
    // "1e400" overflows, "1e-400" does not. errno is cleared first because strtod leaves an old
    // value in place.
    out->overflow = errno == ERANGE && std::isinf(out->real);
    if (integral && exact) {
        out->integral = true;
        out->whole = negative ? -whole : whole;
    }
    return true;
}

// Each source is first brought to one 128-bit value and a fraction flag, then checked against the
// target. The buffer and the lengths are written only after that check, so an error leaves them
// untouched.
int to_integer(const CONVERT_CONTEXT& ctx, const VALUE* v, int c_type, SQLPOINTER data, SQLLEN* ind, SQLLEN* len) {
    IntTarget target = int_target(c_type);
    i128 value = 0;
    bool fraction = false;
    switch (v->type) {
        case VT_INTEGER: case VT_BIT: value = v->data.i; break;
        case VT_BIGINT: value = v->data.big; break;
        case VT_DOUBLE:
            if (!double_to_whole(v->data.d, &value, &fraction)) return out_of_range(ctx);
            break;
        case VT_CHAR: case VT_LONG_CHAR: case VT_NUMERIC: {
            TextNumber n;
            if (read_number(ctx, v, &n) == -1) return -1;
            // The exact integer is preferred: "9223372036854775807" fits a signed 64-bit target,
            // whereas its double rounds up to 2^63 and would be refused.
            if (n.integral) value = n.whole;
            else if (!double_to_whole(n.real, &value, &fraction)) return out_of_range(ctx);
            break;
        }
        case VT_INTERVAL_YM: case VT_INTERVAL_DS:
            if (!single_field_interval(v->data.iv.interval_type)) return restricted(ctx);
            value = interval_field(v->data.iv);
            fraction = v->data.iv.interval_type == SQL_IS_SECOND && v->data.iv.intval.day_second.fraction != 0;
            break;
        default:
            return restricted(ctx);
    }
    // The check sees the truncated value: 127.9 fits a signed 8-bit target as 127 with a warning,
    // 128 is refused, and -0.5 gives 0 even for an unsigned target.
    if (value < target.lo || value > target.hi) return out_of_range(ctx);
    put_length(ind, len, target.size);
    write_int(data, value, target);
    if (fraction) {
        fractional(ctx);
        return 1;
    }
    return 0;
}

int to_floating(const CONVERT_CONTEXT& ctx, const VALUE* v, int c_type, SQLPOINTER data, SQLLEN* ind, SQLLEN* len) {
    double d = 0;
    switch (v->type) {
        case VT_INTEGER: case VT_BIT: d = v->data.i; break;
        case VT_BIGINT: d = static_cast<double>(v->data.big); break;
        case VT_DOUBLE: d = v->data.d; break;
        case VT_NUMERIC: d = numeric_to_double(&v->data.num); break;
        case VT_CHAR: case VT_LONG_CHAR: {
            TextNumber n;
            if (read_number(ctx, v, &n) == -1) return -1;
            d = n.real;
            break;
        }
        default:
            return restricted(ctx);
    }
    if (c_type == SQL_C_DOUBLE) {
        put_length(ind, len, 8);
        if (data) std::memcpy(data, &d, 8);
        return 0;
    }
    // Infinities and NaN pass through to the float; a finite value beyond FLT_MAX is refused
    // before anything is written.
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return out_of_range(ctx);
    float f = static_cast<float>(d);
    put_length(ind, len, 4);
    if (data) std::memcpy(data, &f, 4);
    // The warning is for double sources whose value changes in the narrowing: 0.1 warns, 0.5 does
    // not. Text and numerics are rounded silently. NaN is excluded because it compares unequal to
    // itself.
    if (v->type == VT_DOUBLE && static_cast<double>(f) != d && !std::isnan(d)) {
        fractional(ctx);
        return 1;
    }
    return 0;
}

// Integers must be exactly 0 or 1. Other sources are truncated from the range 0 up to but not
// including 2: 1.5 gives 1 and 0.3 gives 0, both with 01S07, while 2 and -0.1 give 22003.
int to_bit(const CONVERT_CONTEXT& ctx, const VALUE* v, SQLPOINTER data, SQLLEN* ind, SQLLEN* len) {
    double d = 0;
    switch (v->type) {
        case VT_INTEGER: case VT_BIT:
            if (v->data.i < 0 || v->data.i > 1) return out_of_range(ctx);
            d = v->data.i;
            break;
        case VT_BIGINT:
            if (v->data.big < 0 || v->data.big > 1) return out_of_range(ctx);
            d = static_cast<double>(v->data.big);
            break;
        case VT_DOUBLE: d = v->data.d; break;
        case VT_NUMERIC: case VT_CHAR: case VT_LONG_CHAR: {
            TextNumber n;
            if (read_number(ctx, v, &n) == -1) return -1;
            d = n.real;
            break;
        }
        default:
            return restricted(ctx);
    }
    // NaN needs its own test, as both comparisons are false for it.
    if (std::isnan(d) || d < 0 || d >= 2) return out_of_range(ctx);
    unsigned char bit = std::trunc(d) != 0 ? 1 : 0;
    put_length(ind, len, 1);
    if (data) std::memcpy(data, &bit, 1);
    if (d != 0 && d != 1) {
        fractional(ctx);
        return 1;
    }
    return 0;
}

int to_numeric(const CONVERT_CONTEXT& ctx, const VALUE* v, SQLPOINTER data, SQLLEN* ind, SQLLEN* len) {
    // A precision that is unset or above the maximum, and a scale that is not positive, are passed
    // to the helpers as 0.
    int precision = ctx.precision > 0 && ctx.precision <= NUMERIC_MAX_PRECISION ? ctx.precision : 0;
    int scale = ctx.scale > 0 ? ctx.scale : 0;
    // Zeroed in full because the whole structure is copied out to the application.
    SQL_NUMERIC_STRUCT num{};
    int status = VALUE_OK;
    switch (v->type) {
        case VT_INTEGER: case VT_BIT: status = int_to_numeric(v->data.i, &num, precision, scale); break;
        case VT_BIGINT: status = bigint_to_numeric(v->data.big, &num, precision, scale); break;
        case VT_DOUBLE: status = double_to_numeric(v->data.d, &num, precision, scale); break;
        case VT_NUMERIC: num = v->data.num; break;
        case VT_CHAR: case VT_LONG_CHAR: {
            std::string text;
            if (!value_text(v, &text)) return bad_text(ctx);
            status = string_to_numeric(text.c_str(), &num, precision, scale);
            break;
        }
        case VT_INTERVAL_YM: case VT_INTERVAL_DS:
            if (!single_field_interval(v->data.iv.interval_type)) return restricted(ctx);
            // The cast loses nothing: a 32-bit field with a sign fits easily in 64 bits.
            status = bigint_to_numeric(static_cast<int64_t>(interval_field(v->data.iv)), &num, precision, scale);
            break;
        default:
            return restricted(ctx);
    }
    // Overflow and bad text are posted through the same helpers as for the other numeric targets;
    // a remaining status brings its own SQLSTATE and message. Lengths and data are written only
    // when the status is VALUE_OK.
    if (status == VALUE_OVERFLOW) return out_of_range(ctx);
    if (status == VALUE_BAD_TEXT) return bad_text(ctx);
    if (status != VALUE_OK) return fail(ctx, value_status_sqlstate(status), value_status_message(status));
    put_length(ind, len, sizeof num);
    if (data) std::memcpy(data, &num, sizeof num);
    return 0;
}

}  // namespace convert_detail
