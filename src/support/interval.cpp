// Interval values: totals, normalising, comparing, text, and the interval
// arithmetic of the engine.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/value.h"

namespace {

constexpr int64_t kNanos = 1000000000;

// The numbers are those found in interval_type, and they also index the tables in fields_of, so
// the order must not change. Counting from 1, IV_DAY_TO_SECOND is 10.
enum Code {
    IV_YEAR = 1, IV_MONTH, IV_DAY, IV_HOUR, IV_MINUTE, IV_SECOND, IV_YEAR_TO_MONTH, IV_DAY_TO_HOUR,
    IV_DAY_TO_MINUTE, IV_DAY_TO_SECOND, IV_HOUR_TO_MINUTE, IV_HOUR_TO_SECOND, IV_MINUTE_TO_SECOND,
};

// Accepts null, so callers can test an optional operand directly. It looks only at the type, and a
// NULL interval also counts as an interval.
bool is_interval(const VALUE* v) { return v && (v->type == VT_INTERVAL_YM || v->type == VT_INTERVAL_DS); }

// Valid only for interval values, since it reads the interval member of the data without checking
// the type.
int code_of(const VALUE* v) { return static_cast<int>(v->data.iv.interval_type); }

// Tells which codes can hold a fraction. For the others normalise_interval drops it and the text
// omits it.
bool has_seconds(int code) {
    return code == IV_SECOND || code == IV_DAY_TO_SECOND || code == IV_HOUR_TO_SECOND || code == IV_MINUTE_TO_SECOND;
}

// Seconds in one unit of the code's leading field (months for year-month).
int64_t leading_unit(int code) {
    // Serves two purposes: the overflow test on the leading field in normalise_interval, and the
    // scaling of plain numbers in interval_operation. IV_SECOND takes the default, 1.
    switch (code) {
        case IV_YEAR:
        case IV_YEAR_TO_MONTH: return 12;
        case IV_MONTH: return 1;
        case IV_DAY:
        case IV_DAY_TO_HOUR:
        case IV_DAY_TO_MINUTE:
        case IV_DAY_TO_SECOND: return 86400;
        case IV_HOUR:
        case IV_HOUR_TO_MINUTE:
        case IV_HOUR_TO_SECOND: return 3600;
        case IV_MINUTE:
        case IV_MINUTE_TO_SECOND: return 60;
        default: return 1;
    }
}

// The leading field's value and name.
uint32_t leading_field(const SQL_INTERVAL_STRUCT& iv) {
    // Must name the same leading field as leading_unit does for each code. interval_as_text uses
    // it to find how many digits the precision has to allow.
    switch (static_cast<int>(iv.interval_type)) {
        case IV_YEAR:
        case IV_YEAR_TO_MONTH: return iv.intval.year_month.year;
        case IV_MONTH: return iv.intval.year_month.month;
        case IV_DAY:
        case IV_DAY_TO_HOUR:
        case IV_DAY_TO_MINUTE:
        case IV_DAY_TO_SECOND: return iv.intval.day_second.day;
        case IV_HOUR:
        case IV_HOUR_TO_MINUTE:
        case IV_HOUR_TO_SECOND: return iv.intval.day_second.hour;
        case IV_MINUTE:
        case IV_MINUTE_TO_SECOND: return iv.intval.day_second.minute;
        default: return iv.intval.day_second.second;
    }
}

// A signed total as seconds and nanoseconds of one sign.
struct Span {
    // Months for year-month intervals, despite the name. The arithmetic is the same, and nanos is
    // then 0.
    int64_t seconds = 0;
    int64_t nanos = 0;  // same sign as seconds (or seconds 0)
};

Span span_of(const VALUE* v) {
    uint32_t fraction = 0;
    // The total comes back signed but the fraction does not, so the sign is put on the fraction
    // below. Minus 1.5 seconds becomes seconds -1 and nanos -500000000.
    int64_t total = get_base_value(v, &fraction);
    Span s;
    s.seconds = total;
    s.nanos = v->data.iv.interval_sign ? -static_cast<int64_t>(fraction % kNanos) : fraction % kNanos;
    return s;
}

// Number of decimal digits of n.
int digits_of(uint64_t n) {
    // Starts at 1 so that 0 counts as one digit.
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

// ".fffffffff" without trailing zeros, or "" for no fraction.
std::string fraction_text(uint32_t fraction) {
    if (fraction == 0) return "";
    char work[16];
    // The padding to nine digits keeps the place value: 50000000 prints as .050000000 and is
    // trimmed to .05.
    std::snprintf(work, sizeof work, ".%09u", static_cast<unsigned>(fraction % kNanos));
    std::string s = work;
    while (s.back() == '0') s.pop_back();
    return s;
}

const char* field_name(int field) {
    static const char* const kNames[] = {"", "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
    // No range check: field must be 0..6, as the tables in fields_of provide.
    return kNames[field];
}

// Start and end field of a code (1 YEAR .. 6 SECOND).
void fields_of(int code, int* start, int* end) {
    // Both tables are indexed by the interval code, entry 0 being filler. Code 8, day to hour,
    // gives start 3 and end 4. Only codes 1 to 13 may be passed.
    static const int kStart[] = {0, 1, 2, 3, 4, 5, 6, 1, 3, 3, 3, 4, 4, 5};
    static const int kEnd[] = {0, 1, 2, 3, 4, 5, 6, 2, 4, 5, 6, 5, 6, 6};
    *start = kStart[code];
    *end = kEnd[code];
}

}  // namespace

bool interval_code_is_year_month(int code) {
    return code == IV_YEAR || code == IV_MONTH || code == IV_YEAR_TO_MONTH;
}

// Collapses the fields into one signed number, months or seconds by family. The fraction is
// returned without a sign, so minus half a second gives total 0 and fraction 500000000, and a
// caller that needs the sign must read interval_sign. Anything but an interval gives 0.
int64_t get_base_value(const VALUE* interval, uint32_t* fraction) {
    if (fraction) *fraction = 0;
    if (!is_interval(interval)) return 0;
    const SQL_INTERVAL_STRUCT& iv = interval->data.iv;
    int64_t total;
    if (interval_code_is_year_month(static_cast<int>(iv.interval_type))) {
        total = static_cast<int64_t>(iv.intval.year_month.year) * 12 + iv.intval.year_month.month;
    } else {
        const auto& ds = iv.intval.day_second;
        // Widened before multiplying: the fields are 32-bit, and a large day count times 86400
        // would wrap, while in 64 bits the whole sum fits with room to spare.
        total = static_cast<int64_t>(ds.day) * 86400 + static_cast<int64_t>(ds.hour) * 3600 +
                static_cast<int64_t>(ds.minute) * 60 + ds.second;
        if (fraction) *fraction = ds.fraction;
    }
    return iv.interval_sign ? -total : total;
}

// The reverse of get_base_value. The target code is read from interval itself, so the caller sets
// interval_type first. Units below the code's last field are cut off, not rounded: 93599 seconds
// as day to hour is 1 day 1 hour, and the remaining 3599 seconds are lost.
int normalise_interval(VALUE* interval, int64_t total, uint32_t fraction) {
    if (!interval) return VALUE_TYPE_MISMATCH;
    SQL_INTERVAL_STRUCT iv;
    std::memset(&iv, 0, sizeof iv);
    int code = code_of(interval);
    iv.interval_type = interval->data.iv.interval_type;
    iv.interval_sign = total < 0 ? SQL_TRUE : SQL_FALSE;
    // Negating in unsigned arithmetic also handles the most negative total, which has no positive
    // counterpart in int64_t.
    uint64_t m = total < 0 ? ~static_cast<uint64_t>(total) + 1 : static_cast<uint64_t>(total);
    uint64_t lead = m / static_cast<uint64_t>(leading_unit(code));
    // Only the leading field can grow without limit. The others are remainders below 60, 24 or 12,
    // so this one test covers every cast in the switch.
    if (lead > UINT32_MAX) return VALUE_INTERVAL_OVERFLOW;
    // Two views of the same union: a code must fill only the one of its own family.
    auto& ym = iv.intval.year_month;
    auto& ds = iv.intval.day_second;
    switch (code) {
        case IV_YEAR: ym.year = static_cast<SQLUINTEGER>(m / 12); break;
        case IV_MONTH: ym.month = static_cast<SQLUINTEGER>(m); break;
        case IV_YEAR_TO_MONTH:
            ym.year = static_cast<SQLUINTEGER>(m / 12);
            ym.month = static_cast<SQLUINTEGER>(m % 12);
            break;
        case IV_DAY: ds.day = static_cast<SQLUINTEGER>(m / 86400); break;
        case IV_HOUR: ds.hour = static_cast<SQLUINTEGER>(m / 3600); break;
        case IV_MINUTE: ds.minute = static_cast<SQLUINTEGER>(m / 60); break;
        case IV_SECOND:
            ds.second = static_cast<SQLUINTEGER>(m);
            ds.fraction = fraction;
            break;
        case IV_DAY_TO_HOUR:
            ds.day = static_cast<SQLUINTEGER>(m / 86400);
            ds.hour = static_cast<SQLUINTEGER>(m % 86400 / 3600);
            break;
        case IV_DAY_TO_MINUTE:
            ds.day = static_cast<SQLUINTEGER>(m / 86400);
            ds.hour = static_cast<SQLUINTEGER>(m % 86400 / 3600);
            ds.minute = static_cast<SQLUINTEGER>(m % 3600 / 60);
            break;
        case IV_DAY_TO_SECOND:
            // With 93784 seconds this gives day 1, then 7384 / 3600 = 2 hours, 184 / 60 = 3
            // minutes and 4 seconds.
            ds.day = static_cast<SQLUINTEGER>(m / 86400);
            ds.hour = static_cast<SQLUINTEGER>(m % 86400 / 3600);
            ds.minute = static_cast<SQLUINTEGER>(m % 3600 / 60);
            ds.second = static_cast<SQLUINTEGER>(m % 60);
            ds.fraction = fraction;
            break;
        case IV_HOUR_TO_MINUTE:
            ds.hour = static_cast<SQLUINTEGER>(m / 3600);
            ds.minute = static_cast<SQLUINTEGER>(m % 3600 / 60);
            break;
        case IV_HOUR_TO_SECOND:
            ds.hour = static_cast<SQLUINTEGER>(m / 3600);
            ds.minute = static_cast<SQLUINTEGER>(m % 3600 / 60);
            ds.second = static_cast<SQLUINTEGER>(m % 60);
            ds.fraction = fraction;
            break;
        case IV_MINUTE_TO_SECOND:
            ds.minute = static_cast<SQLUINTEGER>(m / 60);
            ds.second = static_cast<SQLUINTEGER>(m % 60);
            ds.fraction = fraction;
            break;
        default: return VALUE_TYPE_MISMATCH;
    }
    static const decltype(iv.intval) kZeroFields{};
    // Comparing the bytes of the whole union works because iv was cleared first. It catches a
    // value cut down to nothing, such as -30 seconds as minutes, which must not end up as a
    // negative zero.
    bool zero = std::memcmp(&iv.intval, &kZeroFields, sizeof kZeroFields) == 0;
    if (zero) iv.interval_sign = SQL_FALSE;
    // Nothing is stored before this point, so an overflow leaves interval as it was. The
    // precisions are not touched, and setting them is up to the caller.
    interval->type = interval_code_is_year_month(code) ? VT_INTERVAL_YM : VT_INTERVAL_DS;
    interval->indicator = 0;
    interval->data.iv = iv;
    return VALUE_OK;
}

// Both arguments must be non-NULL intervals, as neither pointers nor indicators are checked.
// Different codes of one family compare by amount, so 24 hours equals 1 day.
int interval_compare(const VALUE* a, const VALUE* b) {
    bool ay = interval_code_is_year_month(code_of(a)), by = interval_code_is_year_month(code_of(b));
    // Months and seconds have no common measure, so a fixed order is used: every year-month
    // interval sorts before every day-time one.
    if (ay != by) return ay ? -1 : 1;
    Span x = span_of(a), y = span_of(b);
    if (x.seconds != y.seconds) return x.seconds < y.seconds ? -1 : 1;
    // The signed nanos make this right for negative values too: -1.5 sorts before -1.2 because
    // -500000000 is less than -200000000.
    if (x.nanos != y.nanos) return x.nanos < y.nanos ? -1 : 1;
    return 0;
}

// Copies the indicator as well, so a NULL interval stays NULL. It is also fine when target and
// source are the same value.
void set_value_to_interval(VALUE* target, const VALUE* source) {
    if (!target || !source) return;
    target->type = source->type;
    target->indicator = source->indicator;
    target->lead_precision = source->lead_precision;
    target->frac_precision = source->frac_precision;
    target->length = source->length;
    target->data.iv = source->data.iv;
}

// Returns the full text length even when the buffer is missing or too small, so a result of size
// or more means that the text was cut. Mode 0 gives the bare value, any other mode a complete
// INTERVAL literal. A NULL or non-interval value gives an empty text.
int64_t interval_as_text(const VALUE* interval, char* buffer, size_t size, int mode) {
    std::string text;
    if (is_interval(interval) && !value_is_null(interval)) {
        const SQL_INTERVAL_STRUCT& iv = interval->data.iv;
        int code = static_cast<int>(iv.interval_type);
        const auto& ym = iv.intval.year_month;
        const auto& ds = iv.intval.day_second;
        char body[96];
        std::string frac = has_seconds(code) ? fraction_text(ds.fraction) : "";
        switch (code) {
            case IV_YEAR: std::snprintf(body, sizeof body, "%u", static_cast<unsigned>(ym.year)); break;
            case IV_MONTH: std::snprintf(body, sizeof body, "%u", static_cast<unsigned>(ym.month)); break;
            case IV_YEAR_TO_MONTH:
                // Only the fields after the leading one are padded to two digits: 1 year 2 months
                // is 1-02.
                std::snprintf(body, sizeof body, "%u-%02u", static_cast<unsigned>(ym.year), static_cast<unsigned>(ym.month));
                break;
            case IV_DAY: std::snprintf(body, sizeof body, "%u", static_cast<unsigned>(ds.day)); break;
            case IV_HOUR: std::snprintf(body, sizeof body, "%u", static_cast<unsigned>(ds.hour)); break;
            case IV_MINUTE: std::snprintf(body, sizeof body, "%u", static_cast<unsigned>(ds.minute)); break;
            case IV_SECOND:
                std::snprintf(body, sizeof body, "%u%s", static_cast<unsigned>(ds.second), frac.c_str());
                break;
            case IV_DAY_TO_HOUR:
                std::snprintf(body, sizeof body, "%u %02u", static_cast<unsigned>(ds.day), static_cast<unsigned>(ds.hour));
                break;
            case IV_DAY_TO_MINUTE:
                std::snprintf(body, sizeof body, "%u %02u:%02u", static_cast<unsigned>(ds.day),
                              static_cast<unsigned>(ds.hour), static_cast<unsigned>(ds.minute));
                break;
            case IV_DAY_TO_SECOND:
                std::snprintf(body, sizeof body, "%u %02u:%02u:%02u%s", static_cast<unsigned>(ds.day),
                              static_cast<unsigned>(ds.hour), static_cast<unsigned>(ds.minute),
                              static_cast<unsigned>(ds.second), frac.c_str());
                break;
            case IV_HOUR_TO_MINUTE:
                std::snprintf(body, sizeof body, "%u:%02u", static_cast<unsigned>(ds.hour), static_cast<unsigned>(ds.minute));
                break;
            case IV_HOUR_TO_SECOND:
                std::snprintf(body, sizeof body, "%u:%02u:%02u%s", static_cast<unsigned>(ds.hour),
                              static_cast<unsigned>(ds.minute), static_cast<unsigned>(ds.second), frac.c_str());
                break;
            case IV_MINUTE_TO_SECOND:
                std::snprintf(body, sizeof body, "%u:%02u%s", static_cast<unsigned>(ds.minute),
                              static_cast<unsigned>(ds.second), frac.c_str());
                break;
            // An unknown code leaves the body empty, which below suppresses both the sign and the
            // literal form. It also keeps such a code away from fields_of.
            default: body[0] = '\0'; break;
        }
        bool negative = iv.interval_sign != 0 && body[0];
        if (mode == 0 || !body[0]) {
            text = negative ? std::string("-") + body : std::string(body);
        } else {
            // A literal the parser accepts: precisions large enough for the digits.
            int start, end;
            fields_of(code, &start, &end);
            // An unset precision counts as 2 for the leading field. It is widened when the value
            // needs more: 12345 days gives INTERVAL '12345' DAY(5).
            int lead = interval->lead_precision > 0 ? interval->lead_precision : 2;
            int need = digits_of(leading_field(iv));
            if (need > lead) lead = need;
            // The text in frac begins with the decimal point, which is not a digit.
            int fdigits = frac.empty() ? 0 : static_cast<int>(frac.size()) - 1;
            int fprec = interval->frac_precision > 0 ? interval->frac_precision : 6;
            if (fdigits > fprec) fprec = fdigits;
            char qualifier[64];
            // A lone SECOND is both first and last field, so it carries both precisions in one
            // pair of parentheses.
            if (start == end && start == 6)
                std::snprintf(qualifier, sizeof qualifier, "SECOND(%d,%d)", lead, fprec);
            else if (start == end)
                std::snprintf(qualifier, sizeof qualifier, "%s(%d)", field_name(start), lead);
            else if (end == 6)
                std::snprintf(qualifier, sizeof qualifier, "%s(%d) TO SECOND(%d)", field_name(start), lead, fprec);
            else
                std::snprintf(qualifier, sizeof qualifier, "%s(%d) TO %s", field_name(start), lead, field_name(end));
            // The minus sign stands outside the quotes, and the quoted body is always unsigned.
            text = std::string("INTERVAL ") + (negative ? "-" : "") + "'" + body + "' " + qualifier;
        }
    }
    int64_t full = static_cast<int64_t>(text.size());
    if (buffer && size > 0) {
        // One byte is kept for the terminator, so a cut text is still a valid C string.
        size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return full;
}

// ---- Interval arithmetic ----------------------------------------------------

namespace {

// The interval code of a sum or difference whose left operand has code left:
// year-month sums keep YEAR or MONTH when both are, else YEAR TO MONTH;
// day-time sums widen to the families the validator types them as.
int sum_code(int left, int right) {
    // left and right must be of the same family, which interval_operation checks before calling.
    if (interval_code_is_year_month(left)) {
        if (left == right && (left == IV_YEAR || left == IV_MONTH)) return left;
        return IV_YEAR_TO_MONTH;
    }
    // For day-time intervals only the left code decides. The results all end in seconds, so no
    // part of either operand is lost to a coarser unit.
    switch (left) {
        case IV_MINUTE:
        case IV_SECOND:
        case IV_MINUTE_TO_SECOND: return IV_MINUTE_TO_SECOND;
        case IV_HOUR_TO_SECOND: return IV_HOUR_TO_SECOND;
        default: return IV_DAY_TO_SECOND;
    }
}

int max_int(int a, int b) { return a > b ? a : b; }

// Stores a signed (seconds, nanos) or months total into result as an interval
// of the given code and precisions.
int store_interval(VALUE* result, int code, int64_t total, int64_t nanos, int lead, int frac) {
    // One sign for both parts.
    if (total > 0 && nanos < 0) {
        // Borrows one second so that both parts agree: 2 seconds and -500000000 ns become 1 second
        // and 500000000 ns. The other branch does the same for negative totals.
        total -= 1;
        nanos += kNanos;
    } else if (total < 0 && nanos > 0) {
        total += 1;
        nanos -= kNanos;
    }
    // Remembered here because the fraction loses its sign on the next line.
    bool negative = total < 0 || (total == 0 && nanos < 0);
    uint32_t fraction = static_cast<uint32_t>(nanos < 0 ? -nanos : nanos);
    // Working on a copy leaves result unchanged on overflow and carries its remaining members
    // over.
    VALUE out = *result;
    out.data.iv.interval_type = static_cast<SQLINTERVAL>(code);
    int rc = normalise_interval(&out, total, fraction);
    if (rc != VALUE_OK) return rc;
    // normalise_interval takes the sign from the total alone, so minus half a second, with total
    // 0, would come out positive. Codes without seconds have dropped the fraction and must stay at
    // an unsigned zero.
    if (negative && total == 0 && fraction != 0 && has_seconds(code)) out.data.iv.interval_sign = SQL_TRUE;
    out.lead_precision = lead;
    out.frac_precision = frac;
    *result = out;
    return VALUE_OK;
}

// a +/- b on (seconds, nanos) spans with overflow checks.
bool span_add(Span a, Span b, bool subtract, Span* out) {
    if (subtract) {
        // The one value whose negation does not fit in 64 bits.
        if (b.seconds == INT64_MIN) return false;
        b.seconds = -b.seconds;
        b.nanos = -b.nanos;
    }
    if (__builtin_add_overflow(a.seconds, b.seconds, &out->seconds)) return false;
    out->nanos = a.nanos + b.nanos;  // |nanos| < 2e9: no overflow
    // Moves whole seconds out of the nanoseconds: 0.7 plus 0.6 seconds is 1300000000, hence carry
    // 1 and 300000000 left. The two parts may still differ in sign afterwards, which
    // store_interval settles.
    int64_t carry = out->nanos / kNanos;
    out->nanos -= carry * kNanos;
    return !__builtin_add_overflow(out->seconds, carry, &out->seconds);
}

// Turns the interval into a shift in months or in seconds and applies it through the timestamp
// functions, then stores the result in the type of dt. result is written only on success.
int datetime_plus_interval(const VALUE* dt, const VALUE* iv, VALUE* result, bool subtract) {
    SQL_TIMESTAMP_STRUCT ts;
    std::memset(&ts, 0, sizeof ts);
    if (dt->type == VT_DATE) {
        ts.year = dt->data.date.year;
        ts.month = dt->data.date.month;
        ts.day = dt->data.date.day;
    } else if (dt->type == VT_TIMESTAMP) {
        ts = dt->data.ts;
    }
    int64_t months = 0, seconds = 0, nanos = 0;
    if (interval_code_is_year_month(code_of(iv))) {
        months = get_base_value(iv, nullptr);
    } else {
        Span s = span_of(iv);
        seconds = s.seconds;
        nanos = s.nanos;
    }
    // Negating cannot overflow, since these totals were built from 32-bit fields.
    if (subtract) {
        months = -months;
        seconds = -seconds;
        nanos = -nanos;
    }
    if (dt->type == VT_TIME) {
        VALUE shifted = *dt;
        // A time wraps around midnight, 23:30:00 plus 1 hour being 00:30:00. The months are passed
        // as 0, so a year-month interval leaves the time as it is.
        int rc = timestamp_add_noconvert(&shifted, dt, 0, seconds, nanos);
        if (rc != VALUE_OK) return rc;
        result->type = VT_TIME;
        result->indicator = 0;
        // The shifted value is a timestamp. Only its clock fields are taken over, and a fraction
        // is dropped because SQL_TIME_STRUCT has no place for one.
        result->data.time.hour = shifted.data.ts.hour;
        result->data.time.minute = shifted.data.ts.minute;
        result->data.time.second = shifted.data.ts.second;
        return VALUE_OK;
    }
    SQL_TIMESTAMP_STRUCT out;
    int rc = timestamp_add(&out, &ts, months, seconds, nanos);
    if (rc != VALUE_OK) return rc;
    result->indicator = 0;
    // A date drops the time of day after the full shift: 2024-01-01 plus 36 hours is 2024-01-02,
    // and minus one second it is 2023-12-31.
    if (dt->type == VT_DATE) {
        result->type = VT_DATE;
        result->data.date.year = out.year;
        result->data.date.month = out.month;
        result->data.date.day = out.day;
    } else {
        result->type = VT_TIMESTAMP;
        result->data.ts = out;
    }
    return VALUE_OK;
}

bool is_datetime(const VALUE* v) { return v->type == VT_DATE || v->type == VT_TIME || v->type == VT_TIMESTAMP; }
// The types a plain number operand may have. interval_operation reads VT_BIGINT from data.big and
// the other two from data.i, so a type added here needs a matching member there.
bool is_whole_number(const VALUE* v) {
    return v->type == VT_INTEGER || v->type == VT_BIT || v->type == VT_BIGINT;
}

}  // namespace

// op 1 adds, 2 subtracts and 6 negates left, for which right is not looked at and may be null. The
// checks run from NULLs to interval pairs, then datetimes, then whole numbers, and each later step
// relies on the earlier ones having returned.
int interval_operation(const VALUE* left, const VALUE* right, VALUE* result, int op) {
    if (!left || !result) return VALUE_TYPE_MISMATCH;
    if (op == 6) {
        if (!is_interval(left)) return VALUE_TYPE_MISMATCH;
        set_value_to_interval(result, left);
        if (!value_is_null(left)) {
            uint32_t fraction;
            // The fraction has to be tested too, since half a second has a total of 0 but must
            // still change its sign. A true zero stays positive.
            bool zero = get_base_value(left, &fraction) == 0 && fraction == 0;
            result->data.iv.interval_sign = zero ? SQL_FALSE : (left->data.iv.interval_sign ? SQL_FALSE : SQL_TRUE);
        }
        return VALUE_OK;
    }
    if (!right || (op != 1 && op != 2)) return VALUE_TYPE_MISMATCH;
    bool subtract = op == 2;
    // The right operand is preferred, so when both are intervals iv is the right one and other is
    // an interval as well. The type tests on other allow for that.
    const VALUE* iv = is_interval(right) ? right : (is_interval(left) ? left : nullptr);
    if (!iv) return VALUE_TYPE_MISMATCH;
    const VALUE* other = iv == right ? left : right;

    // NULLs: a datetime operand decides the result type, else the interval.
    if (value_is_null(left) || value_is_null(right)) {
        if (is_datetime(other)) {
            set_value_to_null(result, other->type);
        } else {
            set_value_to_interval(result, iv);
            // Set after the copy, because the interval operand may itself be non-NULL when the
            // other one is the NULL.
            result->indicator = -1;
        }
        return VALUE_OK;
    }
    if (is_interval(left) && is_interval(right)) {
        bool ly = interval_code_is_year_month(code_of(left));
        // A month has no fixed number of seconds, so the two families cannot be added.
        if (ly != interval_code_is_year_month(code_of(right))) return VALUE_TYPE_MISMATCH;
        int code = sum_code(code_of(left), code_of(right));
        // The result takes the larger precision of each kind from the two operands.
        int lead = max_int(left->lead_precision, right->lead_precision);
        int frac = max_int(left->frac_precision, right->frac_precision);
        Span sum;
        if (!span_add(span_of(left), span_of(right), subtract, &sum)) return VALUE_INTERVAL_OVERFLOW;
        return store_interval(result, code, sum.seconds, sum.nanos, lead, frac);
    }
    if (is_datetime(other)) {
        // Only datetime +/- interval is defined (an interval minus a datetime is not).
        if (other != left) {
            if (subtract) return VALUE_TYPE_MISMATCH;
        }
        return datetime_plus_interval(other, iv, result, subtract);
    }
    if (is_whole_number(other)) {
        // The number counts units of the interval's leading field.
        int code = code_of(iv);
        // Must follow the type, as the two widths live in different members of the data.
        int64_t n = other->type == VT_BIGINT ? other->data.big : other->data.i;
        Span number;
        // The factor is in months for a year-month interval, which matches what span_of returns
        // for iv. For an hour interval the number 3 becomes 10800 seconds.
        if (__builtin_mul_overflow(n, leading_unit(code), &number.seconds)) return VALUE_INTERVAL_OVERFLOW;
        Span sum;
        // Operand order is kept for subtraction: 5 minus INTERVAL '2' DAY is 432000 - 172800 =
        // 259200 seconds, or 3 days.
        bool ok = other == left ? span_add(number, span_of(iv), subtract, &sum)
                                : span_add(span_of(iv), number, subtract, &sum);
        if (!ok) return VALUE_INTERVAL_OVERFLOW;
        // Unlike a sum of two intervals, the result keeps the interval's own code and precisions.
        return store_interval(result, code, sum.seconds, sum.nanos, iv->lead_precision, iv->frac_precision);
    }
    return VALUE_TYPE_MISMATCH;
}
