// Date, time, timestamp and interval targets.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stmt/convert_internal.h"

namespace convert_detail {

namespace {

constexpr uint32_t kNanos = 1000000000u;

bool is_text_value(const VALUE* v) { return v->type == VT_CHAR || v->type == VT_LONG_CHAR; }

// A small reader over a text.
struct Reader {
    // A reference, so the string must outlive the reader. The methods move i forward as they
    // match, and a failed chain of calls leaves i at the mismatch; a caller that wants to try
    // another form must restore i itself.
    const std::string& s;
    size_t i = 0;
    explicit Reader(const std::string& text) : s(text) {}
    bool at(char c) const { return i < s.size() && s[i] == c; }
    bool eat(char c) {
        if (!at(c)) return false;
        ++i;
        return true;
    }
    void blanks() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    bool end() {
        blanks();
        return i >= s.size();
    }
    // Decimal digits (at least one) into a value of at most 32 bits.
    bool number(uint64_t* out) {
        size_t start = i;
        uint64_t v = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            v = v * 10 + static_cast<uint64_t>(s[i] - '0');
            // Checked after every digit, so v is below 2^32 whenever it is multiplied and the
            // 64-bit product cannot overflow: 4294967295 passes, 4294967296 fails.
            if (v > UINT32_MAX) return false;
            ++i;
        }
        *out = v;
        return i > start;
    }
    // '.' and fractional digits as billionths (digits past the ninth dropped).
    uint32_t fraction() {
        // Each digit is worth a tenth of the one before: ".25" gives 2 * 100000000 + 5 * 10000000
        // = 250000000. After nine digits scale has become 0, so later digits add nothing but are
        // still consumed, and end() can succeed behind them.
        uint32_t f = 0, scale = 100000000;
        if (!eat('.')) return 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            f += static_cast<uint32_t>(s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        return f;
    }
};

// ts starts zeroed, so a part absent from the text reads as 0. The flags tell such a part from one
// written as zeros, for example a date alone from a date at midnight.
struct DateTimeText {
    bool has_date = false, has_time = false;
    SQL_TIMESTAMP_STRUCT ts{};
};

bool read_date(Reader& r, SQL_TIMESTAMP_STRUCT* ts) {
    size_t start = r.i;
    uint64_t y, m, d;
    if (!(r.number(&y) && r.eat('-') && r.number(&m) && r.eat('-') && r.number(&d))) {
        // Not shaped like a date, so go back and let the same characters be tried as a time: in
        // "10:20:30" the 10 is already consumed when the '-' turns out to be missing.
        r.i = start;
        return false;
    }
    // The position is not restored here. An impossible date such as 2024-02-30 leaves the reader
    // behind the day, where read_time finds no digit, so the whole text is refused.
    if (!valid_date(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d))) return false;
    ts->year = static_cast<SQLSMALLINT>(y);
    ts->month = static_cast<SQLUSMALLINT>(m);
    ts->day = static_cast<SQLUSMALLINT>(d);
    return true;
}

// Needs all three fields: 10:20 is refused, and so are 24:00:00 and a second of 60.
bool read_time(Reader& r, SQL_TIMESTAMP_STRUCT* ts) {
    uint64_t h, mi, sec;
    if (!(r.number(&h) && r.eat(':') && r.number(&mi) && r.eat(':') && r.number(&sec))) return false;
    if (h > 23 || mi > 59 || sec > 59) return false;
    ts->hour = static_cast<SQLUSMALLINT>(h);
    ts->minute = static_cast<SQLUSMALLINT>(mi);
    ts->second = static_cast<SQLUSMALLINT>(sec);
    ts->fraction = r.fraction();
    // A zone after the time is accepted and ignored.
    if (r.at('+') || r.at('-') || r.at('Z')) r.i = r.s.size();
    return true;
}

// "YYYY-MM-DD", "YYYY-MM-DD hh:mm:ss[.f][zone]" (blank or 'T'), "hh:mm:ss[.f]".
bool read_datetime_text(const VALUE* v, DateTimeText* out) {
    std::string text;
    if (!value_text(v, &text)) return false;
    Reader r(text);
    r.blanks();
    if (read_date(r, &out->ts)) {
        out->has_date = true;
        // end() skips blanks as it looks, so the position is saved and put back; otherwise the
        // blank in "2024-05-06 10:20:30" would be gone when eat(' ') asks for it.
        size_t after_date = r.i;
        if (r.end()) return true;
        r.i = after_date;
        if (!(r.eat('T') || r.eat(' '))) return false;
        r.blanks();
    }
    if (!read_time(r, &out->ts)) return false;
    out->has_time = true;
    return r.end();
}

bool time_is_zero(const SQL_TIMESTAMP_STRUCT& ts) {
    return ts.hour == 0 && ts.minute == 0 && ts.second == 0 && ts.fraction == 0;
}

// Common exit of the conversions in this namespace, reached after their checks, so a refused value
// leaves the application's buffer and lengths untouched. The length is stored even without a data
// buffer, and memcpy puts no alignment demand on the buffer. With warn_fraction the data is
// written all the same, and the result is 1.
template <class T>
int write_struct(const T& value, SQLPOINTER data, SQLLEN* ind, SQLLEN* len, bool warn_fraction,
                 const CONVERT_CONTEXT& ctx) {
    put_length(ind, len, sizeof(T));
    if (data) std::memcpy(data, &value, sizeof(T));
    if (warn_fraction) {
        fractional(ctx);
        return 1;
    }
    return 0;
}

SQL_TIMESTAMP_STRUCT today() {
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(current_year());
    ts.month = static_cast<SQLUSMALLINT>(current_month());
    ts.day = static_cast<SQLUSMALLINT>(current_day());
    return ts;
}

}  // namespace

// Losing a nonzero time is a warning, not an error: 2024-05-06 10:00:00 yields the date and 1, the
// same day at 00:00:00 yields 0. Text holding a time alone is refused.
int to_date(const CONVERT_CONTEXT& ctx, const VALUE* v, SQLPOINTER data, SQLLEN* ind, SQLLEN* len) {
    SQL_DATE_STRUCT d{};
    bool cut = false;
    if (v->type == VT_DATE) {
        d = v->data.date;
    } else if (v->type == VT_TIMESTAMP) {
        d = {v->data.ts.year, v->data.ts.month, v->data.ts.day};
        cut = !time_is_zero(v->data.ts);
    } else if (is_text_value(v)) {
        DateTimeText t;
        if (!read_datetime_text(v, &t) || !t.has_date) return bad_datetime(ctx);
        d = {t.ts.year, t.ts.month, t.ts.day};
        cut = t.has_time && !time_is_zero(t.ts);
    } else {
        return restricted(ctx);
    }
    return write_struct(d, data, ind, len, cut, ctx);
}

// Dropping the date is silent; a nonzero fraction warns, because SQL_TIME_STRUCT has no field for
// it: 2024-05-06 10:20:30.5 yields 10:20:30 and 1. Text holding a date alone is refused rather
// than read as midnight.
int to_time(const CONVERT_CONTEXT& ctx, const VALUE* v, SQLPOINTER data, SQLLEN* ind, SQLLEN* len) {
    SQL_TIME_STRUCT t{};
    bool cut = false;
    if (v->type == VT_TIME) {
        t = v->data.time;
    } else if (v->type == VT_TIMESTAMP) {
        t = {v->data.ts.hour, v->data.ts.minute, v->data.ts.second};
        cut = v->data.ts.fraction != 0;
    } else if (is_text_value(v)) {
        DateTimeText x;
        if (!read_datetime_text(v, &x) || !x.has_time) return bad_datetime(ctx);
        t = {x.ts.hour, x.ts.minute, x.ts.second};
        cut = x.ts.fraction != 0;
    } else {
        return restricted(ctx);
    }
    return write_struct(t, data, ind, len, cut, ctx);
}

// Parts the source lacks are filled in: a date gets midnight from the zeroed structure, a time
// gets today's date. The target has a field for every part, so no warning is asked for.
int to_timestamp(const CONVERT_CONTEXT& ctx, const VALUE* v, SQLPOINTER data, SQLLEN* ind, SQLLEN* len) {
    SQL_TIMESTAMP_STRUCT ts{};
    if (v->type == VT_TIMESTAMP) {
        ts = v->data.ts;
    } else if (v->type == VT_DATE) {
        ts.year = v->data.date.year;
        ts.month = v->data.date.month;
        ts.day = v->data.date.day;
    } else if (v->type == VT_TIME) {
        ts = today();
        ts.hour = v->data.time.hour;
        ts.minute = v->data.time.minute;
        ts.second = v->data.time.second;
    } else if (is_text_value(v)) {
        DateTimeText x;
        if (!read_datetime_text(v, &x)) return bad_datetime(ctx);
        ts = x.ts;
        if (!x.has_date) {
            SQL_TIMESTAMP_STRUCT day = today();
            ts.year = day.year;
            ts.month = day.month;
            ts.day = day.day;
        }
    } else {
        return restricted(ctx);
    }
    return write_struct(ts, data, ind, len, false, ctx);
}

// ---- Intervals ----------------------------------------------------------------

namespace {

// Separates the two interval classes. A month has no fixed number of seconds, so to_interval
// refuses to turn an interval of one class into the other.
bool year_month_code(int code) {
    return code == SQL_IS_YEAR || code == SQL_IS_MONTH || code == SQL_IS_YEAR_TO_MONTH;
}
// Relies on the codes from SQL_IS_YEAR to SQL_IS_SECOND being 1 to 6, with the multi-field codes
// above them.
bool single_field(int code) { return code >= SQL_IS_YEAR && code <= SQL_IS_SECOND; }
bool has_seconds(int code) { return interval_code_has_seconds(code); }

// Seconds in one unit of the code's leading and smallest fields.
uint64_t leading_seconds(int code) {
    switch (code) {
        case SQL_IS_DAY: case SQL_IS_DAY_TO_HOUR: case SQL_IS_DAY_TO_MINUTE: case SQL_IS_DAY_TO_SECOND:
            return 86400;
        case SQL_IS_HOUR: case SQL_IS_HOUR_TO_MINUTE: case SQL_IS_HOUR_TO_SECOND: return 3600;
        case SQL_IS_MINUTE: case SQL_IS_MINUTE_TO_SECOND: return 60;
        default: return 1;
    }
}
uint64_t smallest_seconds(int code) {
    switch (code) {
        case SQL_IS_DAY: return 86400;
        case SQL_IS_HOUR: case SQL_IS_DAY_TO_HOUR: return 3600;
        case SQL_IS_MINUTE: case SQL_IS_DAY_TO_MINUTE: case SQL_IS_HOUR_TO_MINUTE: return 60;
        default: return 1;
    }
}

// Fills the day-time fields of code from a magnitude in seconds; false when
// the leading field does not fit 32 bits.
bool fill_day_second(SQL_INTERVAL_STRUCT* iv, int code, uint64_t seconds, uint32_t fraction) {
    // Example for SQL_IS_DAY_TO_SECOND and 93784 seconds: lead is 1 day and rest 7384, which gives
    // 7384 / 3600 = 2 hours, 184 / 60 = 3 minutes and 7384 % 60 = 4 seconds.
    uint64_t lead_unit = leading_seconds(code);
    uint64_t lead = seconds / lead_unit;
    // The leading field takes whatever the total holds and can outgrow its 32 bits; the others
    // come from rest, which is smaller than one leading unit.
    if (lead > UINT32_MAX) return false;
    uint64_t rest = seconds % lead_unit;
    auto& f = iv->intval.day_second;
    switch (code) {
        case SQL_IS_DAY: case SQL_IS_DAY_TO_HOUR: case SQL_IS_DAY_TO_MINUTE: case SQL_IS_DAY_TO_SECOND:
            f.day = static_cast<SQLUINTEGER>(lead);
            if (code != SQL_IS_DAY) f.hour = static_cast<SQLUINTEGER>(rest / 3600);
            if (code == SQL_IS_DAY_TO_MINUTE || code == SQL_IS_DAY_TO_SECOND)
                f.minute = static_cast<SQLUINTEGER>(rest % 3600 / 60);
            if (code == SQL_IS_DAY_TO_SECOND) f.second = static_cast<SQLUINTEGER>(rest % 60);
            break;
        case SQL_IS_HOUR: case SQL_IS_HOUR_TO_MINUTE: case SQL_IS_HOUR_TO_SECOND:
            f.hour = static_cast<SQLUINTEGER>(lead);
            if (code != SQL_IS_HOUR) f.minute = static_cast<SQLUINTEGER>(rest / 60);
            if (code == SQL_IS_HOUR_TO_SECOND) f.second = static_cast<SQLUINTEGER>(rest % 60);
            break;
        case SQL_IS_MINUTE: case SQL_IS_MINUTE_TO_SECOND:
            f.minute = static_cast<SQLUINTEGER>(lead);
            if (code == SQL_IS_MINUTE_TO_SECOND) f.second = static_cast<SQLUINTEGER>(rest);
            break;
        default:
            f.second = static_cast<SQLUINTEGER>(lead);
            break;
    }
    if (has_seconds(code)) f.fraction = fraction;
    return true;
}

// An interval target that would lose units of the value: 01004 as an error,
// nothing written.
int units_lost(const CONVERT_CONTEXT& ctx) {
    if (ctx.diag) {
        SetReturnCode(ctx.diag, SQL_ERROR);
        PostError(ctx.diag, 2, ctx.row, ctx.column, 0, 0, "ISO 9075", "01004", "%s", "String data, right truncated");
    }
    return -1;
}

// year_month and day_second share a union, so the code decides which member is written. The
// default stands for SQL_IS_SECOND.
void set_single(SQL_INTERVAL_STRUCT* iv, int code, uint32_t magnitude) {
    switch (code) {
        case SQL_IS_YEAR: iv->intval.year_month.year = magnitude; break;
        case SQL_IS_MONTH: iv->intval.year_month.month = magnitude; break;
        case SQL_IS_DAY: iv->intval.day_second.day = magnitude; break;
        case SQL_IS_HOUR: iv->intval.day_second.hour = magnitude; break;
        case SQL_IS_MINUTE: iv->intval.day_second.minute = magnitude; break;
        default: iv->intval.day_second.second = magnitude; break;
    }
}

// Multi-field interval text after the sign: the separators of the code.
bool read_interval_fields(Reader& r, int code, SQL_INTERVAL_STRUCT* iv) {
    // The leading field is bounded by the 32 bits of number() alone, the following ones by their
    // natural range: SQL_IS_HOUR_TO_MINUTE accepts 100:30 but not 1:75. Separators must match
    // exactly, with a single blank between day and hour.
    uint64_t a = 0, b = 0, c = 0, d = 0;
    auto& ds = iv->intval.day_second;
    switch (code) {
        case SQL_IS_YEAR_TO_MONTH:
            if (!(r.number(&a) && r.eat('-') && r.number(&b)) || b > 11) return false;
            iv->intval.year_month.year = static_cast<SQLUINTEGER>(a);
            iv->intval.year_month.month = static_cast<SQLUINTEGER>(b);
            return true;
        case SQL_IS_DAY_TO_HOUR:
            if (!(r.number(&a) && r.eat(' ') && r.number(&b)) || b > 23) return false;
            ds.day = static_cast<SQLUINTEGER>(a);
            ds.hour = static_cast<SQLUINTEGER>(b);
            return true;
        case SQL_IS_DAY_TO_MINUTE:
            if (!(r.number(&a) && r.eat(' ') && r.number(&b) && r.eat(':') && r.number(&c)) || b > 23 || c > 59)
                return false;
            ds.day = static_cast<SQLUINTEGER>(a);
            ds.hour = static_cast<SQLUINTEGER>(b);
            ds.minute = static_cast<SQLUINTEGER>(c);
            return true;
        case SQL_IS_DAY_TO_SECOND:
            if (!(r.number(&a) && r.eat(' ') && r.number(&b) && r.eat(':') && r.number(&c) && r.eat(':') &&
                  r.number(&d)) ||
                b > 23 || c > 59 || d > 59)
                return false;
            ds.day = static_cast<SQLUINTEGER>(a);
            ds.hour = static_cast<SQLUINTEGER>(b);
            ds.minute = static_cast<SQLUINTEGER>(c);
            ds.second = static_cast<SQLUINTEGER>(d);
            ds.fraction = r.fraction();
            return true;
        case SQL_IS_HOUR_TO_MINUTE:
            if (!(r.number(&a) && r.eat(':') && r.number(&b)) || b > 59) return false;
            ds.hour = static_cast<SQLUINTEGER>(a);
            ds.minute = static_cast<SQLUINTEGER>(b);
            return true;
        case SQL_IS_HOUR_TO_SECOND:
            if (!(r.number(&a) && r.eat(':') && r.number(&b) && r.eat(':') && r.number(&c)) || b > 59 || c > 59)
                return false;
            ds.hour = static_cast<SQLUINTEGER>(a);
            ds.minute = static_cast<SQLUINTEGER>(b);
            ds.second = static_cast<SQLUINTEGER>(c);
            ds.fraction = r.fraction();
            return true;
        case SQL_IS_MINUTE_TO_SECOND:
            if (!(r.number(&a) && r.eat(':') && r.number(&b)) || b > 59) return false;
            ds.minute = static_cast<SQLUINTEGER>(a);
            ds.second = static_cast<SQLUINTEGER>(b);
            ds.fraction = r.fraction();
            return true;
        default: {
            if (!r.number(&a)) return false;
            set_single(iv, code, static_cast<uint32_t>(a));
            // For the other single fields a '.' stays unread, so the caller's end() check refuses
            // "5.5" as hours.
            if (code == SQL_IS_SECOND) ds.fraction = r.fraction();
            return true;
        }
    }
}

}  // namespace

// Interval fields are unsigned, so each branch splits its source into a sign and a magnitude.
// Whole units the target cannot hold are an error, while a lost fraction is a warning with the
// data written.
int to_interval(const CONVERT_CONTEXT& ctx, const VALUE* v, int c_type, SQLPOINTER data, SQLLEN* ind,
                SQLLEN* len) {
    // The C codes lie 100 above the SQL_IS_ codes: SQL_C_INTERVAL_DAY, 103, becomes SQL_IS_DAY, 3.
    const int code = c_type - 100;  // SQL_IS_ code of the target
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = static_cast<SQLINTERVAL>(code);
    iv.interval_sign = SQL_FALSE;
    bool cut_fraction = false;
    switch (v->type) {
        case VT_INTEGER: case VT_BIGINT: {
            // One number cannot be spread over several fields, so a target such as
            // SQL_IS_DAY_TO_HOUR is refused.
            if (!single_field(code)) return interval_overflow(ctx);
            int64_t n = v->type == VT_INTEGER ? v->data.i : v->data.big;
            // Negating in unsigned arithmetic also works for the most negative 64-bit value, whose
            // positive counterpart does not fit int64_t. For -5 it gives 5, and the sign is stored
            // apart.
            uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
            if (magnitude > UINT32_MAX) return interval_overflow(ctx);
            iv.interval_sign = n < 0 ? SQL_TRUE : SQL_FALSE;
            set_single(&iv, code, static_cast<uint32_t>(magnitude));
            break;
        }
        case VT_CHAR: case VT_LONG_CHAR: {
            std::string text;
            if (!value_text(v, &text)) return interval_overflow(ctx);
            Reader r(text);
            r.blanks();
            // Taken off first because number() accepts digits alone. The sign covers the whole
            // interval: "-1 02" as day to hour is minus 26 hours.
            if (r.eat('-')) iv.interval_sign = SQL_TRUE;
            else r.eat('+');
            if (!read_interval_fields(r, code, &iv) || !r.end()) return interval_overflow(ctx);
            break;
        }
        case VT_INTERVAL_YM: {
            if (!year_month_code(code)) return restricted(ctx);
            int64_t total = get_base_value(v, nullptr);
            uint64_t months = total < 0 ? 0 - static_cast<uint64_t>(total) : static_cast<uint64_t>(total);
            iv.interval_sign = total < 0 ? SQL_TRUE : SQL_FALSE;
            // A total of -14 months becomes sign true, year 1, month 2 for SQL_IS_YEAR_TO_MONTH
            // and month 14 for SQL_IS_MONTH. SQL_IS_YEAR refuses it, as 14 % 12 leaves 2.
            if (code == SQL_IS_MONTH) {
                if (months > UINT32_MAX) return interval_overflow(ctx);
                iv.intval.year_month.month = static_cast<SQLUINTEGER>(months);
            } else {
                if (code == SQL_IS_YEAR && months % 12 != 0) {
                    return units_lost(ctx);  // months would be lost
                }
                if (months / 12 > UINT32_MAX) return interval_overflow(ctx);
                iv.intval.year_month.year = static_cast<SQLUINTEGER>(months / 12);
                if (code == SQL_IS_YEAR_TO_MONTH) iv.intval.year_month.month = static_cast<SQLUINTEGER>(months % 12);
            }
            break;
        }
        case VT_INTERVAL_DS: {
            if (year_month_code(code)) return restricted(ctx);
            uint32_t fraction = 0;
            int64_t total = get_base_value(v, &fraction);
            uint64_t seconds = total < 0 ? 0 - static_cast<uint64_t>(total) : static_cast<uint64_t>(total);
            // Minus half a second has a total of 0, which cannot carry a sign, so the sign is then
            // taken from the value itself, provided there is a fraction to be negative.
            iv.interval_sign = (total < 0 || (total == 0 && v->data.iv.interval_sign == SQL_TRUE && fraction))
                                   ? SQL_TRUE
                                   : SQL_FALSE;
            fraction %= kNanos;
            // 90000 seconds is 25 hours: it fits SQL_IS_HOUR, but for SQL_IS_DAY a remainder of
            // 3600 is left and the conversion fails.
            if (seconds % smallest_seconds(code) != 0) {
                return units_lost(ctx);
            }
            // One day and half a second into SQL_IS_DAY still succeeds: the day is written and the
            // fraction becomes a warning.
            if (!has_seconds(code) && fraction) cut_fraction = true;
            if (!fill_day_second(&iv, code, seconds, has_seconds(code) ? fraction : 0)) return interval_overflow(ctx);
            break;
        }
        default:
            return restricted(ctx);
    }
    // The fraction so far is in nanoseconds; the application's structure
    // counts it in units of its seconds precision.
    if (has_seconds(code)) {
        // Text and day-time sources both store nanoseconds up to this point, so the rescaling must
        // run once, after the switch. A digit lost to the precision gives the same warning as a
        // fraction dropped earlier.
        bool cut = false;
        auto& ds = iv.intval.day_second;
        ds.fraction = nanos_to_fraction(ds.fraction, ctx.seconds_precision, &cut);
        if (cut) cut_fraction = true;
    }
    return write_struct(iv, data, ind, len, cut_fraction, ctx);
}

}  // namespace convert_detail
