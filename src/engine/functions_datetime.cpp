// Date and time functions: the current date and time, the field and name
// functions, EXTRACT, TIMESTAMPADD, TIMESTAMPDIFF, DATEDIFF, DATEPART and
// CDATE.
//
// Every current-date function, and every function that needs a date for a
// TIME argument, reads the statement's one start instant, so all rows of an
// execution agree. Differences are counted exactly in integers: nanoseconds
// for the units up to weeks, calendar months for months, quarters and years.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/function_support.h"
#include "sql/literal_parser.h"
#include "sql/nodes.h"
#include "support/datetime.h"

namespace {

constexpr int64_t kSecondNanos = 1000000000;
constexpr int64_t kDayNanos = 86400 * kSecondNanos;

const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
const char* const kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

VALUE* null_int(EVALCTX* ctx) { return result_null(ctx, VT_INTEGER); }

// ---- Values in and out ----------------------------------------------------------

bool is_datetime(int32_t type) { return type == VT_DATE || type == VT_TIME || type == VT_TIMESTAMP; }

// Where the date of a TIME argument comes from.
enum class TimeDate { StartInstant, Today };

// A date, time or timestamp as a timestamp: a date at midnight, a time on the
// start instant's date (or today's), fraction 0; character text is parsed
// (a text that does not parse leaves its diagnostic and fails). False for
// NULL; other types give the all-zero timestamp.
bool as_timestamp(EVALCTX* ctx, const VALUE* v, SQL_TIMESTAMP_STRUCT* out,
                  TimeDate time_date = TimeDate::StartInstant) {
    *out = {};
    if (arg_is_null(v)) return false;
    switch (v->type) {
        case VT_TIMESTAMP:
            *out = v->data.ts;
            break;
        case VT_DATE:
            out->year = v->data.date.year;
            out->month = v->data.date.month;
            out->day = v->data.date.day;
            break;
        case VT_TIME:
            if (time_date == TimeDate::StartInstant) {
                *out = start_instant(ctx);
            } else {
                out->year = static_cast<SQLSMALLINT>(current_year());
                out->month = static_cast<SQLUSMALLINT>(current_month());
                out->day = static_cast<SQLUSMALLINT>(current_day());
            }
            out->hour = v->data.time.hour;
            out->minute = v->data.time.minute;
            out->second = v->data.time.second;
            out->fraction = 0;
            break;
        case VT_CHAR:
        case VT_LONG_CHAR: {
            std::string text;
            if (!arg_text(ctx, v, &text)) return false;
            if (parse_timestamp_value(ctx->statement, text.c_str(), out) != 0) function_posted_error(ctx);
            break;
        }
        default:
            break;
    }
    return true;
}

VALUE* result_datetime(EVALCTX* ctx, int32_t type, const SQL_TIMESTAMP_STRUCT& ts) {
    VALUE* v = result_value(ctx);
    if (!v) return nullptr;
    v->type = type;
    v->indicator = 0;
    switch (type) {
        case VT_DATE:
            v->data.date = {ts.year, ts.month, ts.day};
            v->length = 6;
            break;
        case VT_TIME:
            v->data.time = {ts.hour, ts.minute, ts.second};
            v->length = 6;
            break;
        default:
            v->data.ts = ts;
            v->length = 16;
            break;
    }
    return v;
}

// ---- Calendar --------------------------------------------------------------------

int64_t day_number(int year, int month, int day) { return ymd_to_jdnl(year, month, day, -1); }

// A timestamp as a day number and the nanoseconds into that day (fields past
// their range, such as 24:00:00, carry into the day).
struct Instant {
    int64_t day;
    int64_t nanos;
    int year, month, mday;
};

Instant instant_of(const SQL_TIMESTAMP_STRUCT& ts) {
    Instant i;
    i.day = day_number(ts.year, ts.month, ts.day);
    i.nanos = ((static_cast<int64_t>(ts.hour) * 60 + ts.minute) * 60 + ts.second) * kSecondNanos + ts.fraction;
    i.day += i.nanos / kDayNanos;
    i.nanos %= kDayNanos;
    jdnl_to_ymd(i.day, &i.year, &i.month, &i.mday, -1);
    return i;
}

int day_of_year(const SQL_TIMESTAMP_STRUCT& ts) {
    return static_cast<int>(day_number(ts.year, ts.month, ts.day) - day_number(ts.year, 1, 1) + 1);
}

int week_of(const SQL_TIMESTAMP_STRUCT& ts) {
    int64_t jan1 = day_number(ts.year, 1, 1);
    return static_cast<int>((day_number(ts.year, ts.month, ts.day) + jdnl_to_dow(jan1) - jan1) / 7 + 1);
}

int day_of_week(const SQL_TIMESTAMP_STRUCT& ts) { return jdnl_to_dow(day_number(ts.year, ts.month, ts.day)) + 1; }

int quarter_of(const SQL_TIMESTAMP_STRUCT& ts) { return (ts.month - 1) / 3 + 1; }

// ---- Units -----------------------------------------------------------------------

enum class Unit { FracSecond, Second, Minute, Hour, Day, Week, Month, Quarter, Year };

struct UnitName {
    const char* name;
    Unit unit;
};

const UnitName kTsiUnits[] = {
    {"SQL_TSI_FRAC_SECOND", Unit::FracSecond}, {"SQL_TSI_SECOND", Unit::Second}, {"SQL_TSI_MINUTE", Unit::Minute},
    {"SQL_TSI_HOUR", Unit::Hour},              {"SQL_TSI_DAY", Unit::Day},       {"SQL_TSI_WEEK", Unit::Week},
    {"SQL_TSI_MONTH", Unit::Month},            {"SQL_TSI_QUARTER", Unit::Quarter}, {"SQL_TSI_YEAR", Unit::Year},
};

// The SQL_TSI_ unit of a keyword argument, matched without regard to case;
// anything else raises "<function> unknown interval argument".
Unit tsi_unit(EVALCTX* ctx, NODE* node, const char* function) {
    std::string text;
    if (keyword_text(ctx, node, &text))
        for (const UnitName& u : kTsiUnits)
            if (strcasecmp(text.c_str(), u.name) == 0) return u.unit;
    std::string message = std::string(function) + " unknown interval argument";
    function_error(ctx, "HY000", message.c_str());
}

// The whole number of calendar months from e to l (e not after l): a month
// is complete when l's day and time reach e's, e's day taken as the last day
// of l's month when that month is shorter. So adding n months and counting
// them again gives n back.
int64_t months_between(const Instant& e, const Instant& l) {
    int64_t months = (static_cast<int64_t>(l.year) - e.year) * 12 + (l.month - e.month);
    int reach = std::min(e.mday, days_in_month(l.year, l.month));
    if (l.mday < reach || (l.mday == reach && l.nanos < e.nanos)) --months;
    return months;
}

// b - a counted in unit, truncated toward zero; 22003 when it does not fit
// a 32-bit integer.
VALUE* difference(EVALCTX* ctx, Unit unit, const SQL_TIMESTAMP_STRUCT& a, const SQL_TIMESTAMP_STRUCT& b) {
    Instant ia = instant_of(a), ib = instant_of(b);
    __int128 diff = static_cast<__int128>(ib.day - ia.day) * kDayNanos + (ib.nanos - ia.nanos);
    bool negative = diff < 0;
    __int128 m = negative ? -diff : diff;
    const Instant& earlier = negative ? ib : ia;
    const Instant& later = negative ? ia : ib;
    switch (unit) {
        case Unit::FracSecond: break;
        case Unit::Second: m /= kSecondNanos; break;
        case Unit::Minute: m /= 60 * kSecondNanos; break;
        case Unit::Hour: m /= 3600 * kSecondNanos; break;
        case Unit::Day: m /= kDayNanos; break;
        case Unit::Week: m /= 7 * kDayNanos; break;
        case Unit::Month: m = months_between(earlier, later); break;
        case Unit::Quarter: m = months_between(earlier, later) / 3; break;
        case Unit::Year: m = months_between(earlier, later) / 12; break;
    }
    if (m > (negative ? __int128{1} << 31 : INT32_MAX)) function_error(ctx, "22003", "Numeric value out of range");
    return result_int(ctx, static_cast<int32_t>(negative ? -m : m));
}

// ---- Current date and time ---------------------------------------------------------

SCALAR_HANDLER(fn_curdate) { return result_datetime(ctx, VT_DATE, start_instant(ctx)); }
SCALAR_HANDLER(fn_curtime) { return result_datetime(ctx, VT_TIME, start_instant(ctx)); }
SCALAR_HANDLER(fn_now) { return result_datetime(ctx, VT_TIMESTAMP, start_instant(ctx)); }

// ---- Fields ------------------------------------------------------------------------

using Field = int (*)(const SQL_TIMESTAMP_STRUCT&);

VALUE* field_of(EVALCTX* ctx, int argc, void** args, Field field) {
    SQL_TIMESTAMP_STRUCT ts;
    if (!as_timestamp(ctx, arg_value(argc, args, 0), &ts)) return null_int(ctx);
    return result_int(ctx, field(ts));
}

int day_of(const SQL_TIMESTAMP_STRUCT& t) { return t.day; }
int month_of(const SQL_TIMESTAMP_STRUCT& t) { return t.month; }
int hour_of(const SQL_TIMESTAMP_STRUCT& t) { return t.hour; }
int minute_of(const SQL_TIMESTAMP_STRUCT& t) { return t.minute; }
int second_of(const SQL_TIMESTAMP_STRUCT& t) { return t.second; }

SCALAR_HANDLER(fn_dayofmonth) { return field_of(ctx, argc, args, day_of); }
SCALAR_HANDLER(fn_month) { return field_of(ctx, argc, args, month_of); }
SCALAR_HANDLER(fn_hour) { return field_of(ctx, argc, args, hour_of); }
SCALAR_HANDLER(fn_minute) { return field_of(ctx, argc, args, minute_of); }
SCALAR_HANDLER(fn_second) { return field_of(ctx, argc, args, second_of); }
SCALAR_HANDLER(fn_quarter) { return field_of(ctx, argc, args, quarter_of); }
SCALAR_HANDLER(fn_dayofweek) { return field_of(ctx, argc, args, day_of_week); }
SCALAR_HANDLER(fn_dayofyear) { return field_of(ctx, argc, args, day_of_year); }
SCALAR_HANDLER(fn_week) { return field_of(ctx, argc, args, week_of); }

// YEAR of a character argument reads its leading base-10 number.
SCALAR_HANDLER(fn_year) {
    VALUE* v = arg_value(argc, args, 0);
    if (arg_is_null(v)) return null_int(ctx);
    if (v->type == VT_CHAR || v->type == VT_LONG_CHAR) {
        std::string text;
        arg_text(ctx, v, &text);
        return result_int_checked(ctx, std::strtoll(text.c_str(), nullptr, 10));
    }
    SQL_TIMESTAMP_STRUCT ts;
    as_timestamp(ctx, v, &ts);
    return result_int(ctx, ts.year);
}

// Names of a date that has no month or day (the zero date) are NULL.
SCALAR_HANDLER(fn_dayname) {
    SQL_TIMESTAMP_STRUCT ts;
    if (!as_timestamp(ctx, arg_value(argc, args, 0), &ts) || ts.month < 1 || ts.month > 12 || ts.day < 1)
        return result_null(ctx, VT_CHAR);
    const char* name = kDayNames[day_of_week(ts) - 1];
    return result_text(ctx, name, std::strlen(name));
}

SCALAR_HANDLER(fn_monthname) {
    SQL_TIMESTAMP_STRUCT ts;
    if (!as_timestamp(ctx, arg_value(argc, args, 0), &ts) || ts.month < 1 || ts.month > 12)
        return result_null(ctx, VT_CHAR);
    const char* name = kMonthNames[ts.month - 1];
    return result_text(ctx, name, std::strlen(name));
}

// ---- EXTRACT -----------------------------------------------------------------------

enum { EX_YEAR = 0, EX_MONTH, EX_DAY, EX_HOUR, EX_MINUTE, EX_SECOND };

SCALAR_HANDLER(fn_extract) {
    NODE* field_node = arg_node(argc, args, 0);
    int32_t field;
    if (node_kind(field_node) == NODE_VALUE) {
        const VALUE* f = node_as<VALUE>(field_node);
        if (arg_is_null(f)) return null_int(ctx);
        field = get_int_from_value(f);
    } else {
        OwnedValue f(ctx, evaluate_node(ctx, field_node));
        if (arg_is_null(f.value)) return null_int(ctx);
        field = get_int_from_value(f.value);
    }
    const VALUE* x = arg_value(argc, args, 1);
    if (arg_is_null(x)) return null_int(ctx);
    if (field < EX_YEAR || field > EX_SECOND) return result_int(ctx, 0);
    if (x->type == VT_INTERVAL_YM) {
        static const char* const kRefused[] = {
            nullptr, nullptr, "Cannot extract DAY from INTERVAL YEAR/MONTH",
            "Cannot extract HOUR from INTERVAL YEAR/MONTH", "Cannot extract MINUTE from INTERVAL YEAR/MONTH",
            "Cannot extract SECOND from INTERVAL YEAR/MONTH"};
        if (kRefused[field]) function_error(ctx, "HY000", kRefused[field]);
        int64_t months = get_base_value(x, nullptr);
        return result_int_checked(ctx, field == EX_YEAR ? months / 12 : months);
    }
    if (x->type == VT_INTERVAL_DS) {
        if (field == EX_YEAR || field == EX_MONTH)
            function_error(ctx, "HY000", "Cannot extract YEAR/MONTH from INTERVAL DAY");
        static const int64_t kDivisor[] = {1, 1, 86400, 3600, 60, 1};
        return result_int_checked(ctx, get_base_value(x, nullptr) / kDivisor[field]);
    }
    if (!is_datetime(x->type)) return result_int(ctx, 0);
    bool has_date = x->type != VT_TIME, has_time = x->type != VT_DATE;
    SQL_TIMESTAMP_STRUCT ts;
    as_timestamp(ctx, x, &ts);
    switch (field) {
        case EX_YEAR: return result_int(ctx, has_date ? ts.year : 0);
        case EX_MONTH: return result_int(ctx, has_date ? ts.month : 0);
        case EX_DAY: return result_int(ctx, has_date ? ts.day : 0);
        case EX_HOUR: return result_int(ctx, has_time ? ts.hour : 0);
        case EX_MINUTE: return result_int(ctx, has_time ? ts.minute : 0);
        default: return result_int(ctx, has_time ? ts.second : 0);
    }
}

// ---- TIMESTAMPADD and TIMESTAMPDIFF ------------------------------------------------

[[noreturn]] void datetime_overflow(EVALCTX* ctx) { function_error(ctx, "22008", "Datetime field overflow"); }

SCALAR_HANDLER(fn_timestampadd) {
    Unit unit = tsi_unit(ctx, arg_node(argc, args, 0), "TIMESTAMPADD");
    const VALUE* n_value = arg_value(argc, args, 1);
    const VALUE* x = arg_value(argc, args, 2);
    // As typed: a date moved by days or longer stays a date, a time moved
    // within the day stays a time; anything else is a timestamp.
    const bool by_days = unit >= Unit::Day;
    int32_t kind = VT_TIMESTAMP;
    if (x && x->type == VT_DATE && by_days) kind = VT_DATE;
    if (x && x->type == VT_TIME && !by_days) kind = VT_TIME;
    SQL_TIMESTAMP_STRUCT ts;
    if (arg_is_null(n_value) || !as_timestamp(ctx, x, &ts)) return result_null(ctx, kind);
    int64_t n = get_bigint_from_value(n_value);
    int64_t months = 0, seconds = 0, fraction = 0;
    static const int64_t kSeconds[] = {0, 1, 60, 3600, 86400, 604800};
    bool overflow = false;
    switch (unit) {
        case Unit::FracSecond: fraction = n; break;
        case Unit::Month: months = n; break;
        case Unit::Quarter: overflow = __builtin_mul_overflow(n, 3, &months); break;
        case Unit::Year: overflow = __builtin_mul_overflow(n, 12, &months); break;
        default: overflow = __builtin_mul_overflow(n, kSeconds[static_cast<int>(unit)], &seconds); break;
    }
    SQL_TIMESTAMP_STRUCT out;
    if (overflow || timestamp_add(&out, &ts, months, seconds, fraction) != VALUE_OK) datetime_overflow(ctx);
    return result_datetime(ctx, kind, out);
}

SCALAR_HANDLER(fn_timestampdiff) {
    Unit unit = tsi_unit(ctx, arg_node(argc, args, 0), "TIMESTAMPDIFF");
    SQL_TIMESTAMP_STRUCT a, b;
    bool a_ok = as_timestamp(ctx, arg_value(argc, args, 1), &a);
    bool b_ok = as_timestamp(ctx, arg_value(argc, args, 2), &b);
    if (!a_ok || !b_ok) return null_int(ctx);
    return difference(ctx, unit, a, b);
}

// ---- DATEDIFF and DATEPART ---------------------------------------------------------

// The unit text of DATEDIFF and DATEPART, compared exactly.
std::string unit_text(EVALCTX* ctx, NODE* node) {
    std::string text;
    keyword_text(ctx, node, &text);
    return text;
}

SCALAR_HANDLER(fn_datediff) {
    std::string u = unit_text(ctx, arg_node(argc, args, 0));
    Unit unit;
    if (u == "s")
        unit = Unit::Second;
    else if (u == "n")
        unit = Unit::Minute;
    else if (u == "h")
        unit = Unit::Hour;
    else if (u == "d")
        unit = Unit::Day;
    else if (u == "ww")
        unit = Unit::Week;
    else if (u == "m")
        unit = Unit::Month;
    else if (u == "q")
        unit = Unit::Quarter;
    else if (u == "yyyy")
        unit = Unit::Year;
    else if (u == "y")
        function_error(ctx, "HY000", "DateDiff day of year not supported");
    else if (u == "w")
        function_error(ctx, "HY000", "DateDiff weekday not supported");
    else
        function_error(ctx, "HY000", "DateDiff unknown interval argument");
    SQL_TIMESTAMP_STRUCT a, b;
    bool a_ok = as_timestamp(ctx, arg_value(argc, args, 1), &a);
    bool b_ok = as_timestamp(ctx, arg_value(argc, args, 2), &b);
    if (!a_ok || !b_ok) return null_int(ctx);
    return difference(ctx, unit, a, b);
}

SCALAR_HANDLER(fn_datepart) {
    std::string u = unit_text(ctx, arg_node(argc, args, 0));
    static const char* const kUnits[] = {"s", "n", "h", "d", "ww", "w", "m", "q", "yyyy", "y"};
    int which = -1;
    for (int i = 0; i < 10; ++i)
        if (u == kUnits[i]) which = i;
    if (which < 0) function_error(ctx, "HY000", "DatePart unknown interval argument");
    SQL_TIMESTAMP_STRUCT ts;
    if (!as_timestamp(ctx, arg_value(argc, args, 1), &ts)) return null_int(ctx);
    switch (which) {
        case 0: return result_int(ctx, ts.second);
        case 1: return result_int(ctx, ts.minute);
        case 2: return result_int(ctx, ts.hour);
        case 3: return result_int(ctx, ts.day);
        case 4: return result_int(ctx, week_of(ts));
        case 5: return result_int(ctx, day_of_week(ts));
        case 6: return result_int(ctx, ts.month);
        case 7: return result_int(ctx, quarter_of(ts));
        case 8: return result_int(ctx, ts.year);
        default: return result_int(ctx, day_of_year(ts));
    }
}

// ---- CDATE -------------------------------------------------------------------------

// CDATE (x): x arrives as its node. Text is read as a timestamp, a date or a
// time; binary data of at least 16 bytes is taken as a timestamp structure;
// numbers and intervals give the all-zero timestamp.
SCALAR_HANDLER(fn_cdate) {
    OwnedValue x(ctx, evaluate_node(ctx, arg_node(argc, args, 0)));
    const VALUE* v = x.value;
    if (arg_is_null(v)) return result_null(ctx, VT_TIMESTAMP);
    SQL_TIMESTAMP_STRUCT ts{};
    std::string bytes;
    switch (v->type) {
        case VT_CHAR:
        case VT_TIMESTAMP:
        case VT_DATE:
            as_timestamp(ctx, v, &ts);
            break;
        case VT_TIME:
            as_timestamp(ctx, v, &ts, TimeDate::Today);
            break;
        case VT_LONG_CHAR:
            if (!long_prefix(ctx, v, 256, &bytes, nullptr)) return result_null(ctx, VT_TIMESTAMP);
            if (parse_timestamp_value(ctx->statement, bytes.c_str(), &ts) != 0) function_posted_error(ctx);
            break;
        case VT_BINARY:
            if (v->length < static_cast<int64_t>(sizeof ts) || !v->data.b)
                function_error(ctx, "HY000", "Underflow in CAST");
            std::memcpy(&ts, v->data.b, sizeof ts);
            break;
        case VT_LONG_BINARY:
            if (!long_prefix(ctx, v, 128, &bytes, nullptr)) return result_null(ctx, VT_TIMESTAMP);
            if (bytes.size() < sizeof ts) function_error(ctx, "HY000", "Underflow in CAST");
            std::memcpy(&ts, bytes.data(), sizeof ts);
            break;
        default:
            break;
    }
    return result_datetime(ctx, VT_TIMESTAMP, ts);
}

const FUNCTION_BINDING kBindings[] = {
    {"CURDATE", fn_curdate},
    {"CURRENT_DATE", fn_curdate},
    {"CURTIME", fn_curtime},
    {"CURRENT_TIME", fn_curtime},
    {"NOW", fn_now},
    {"CURRENT_TIMESTAMP", fn_now},
    {"DAYOFMONTH", fn_dayofmonth},
    {"MONTH", fn_month},
    {"YEAR", fn_year},
    {"HOUR", fn_hour},
    {"MINUTE", fn_minute},
    {"SECOND", fn_second},
    {"QUARTER", fn_quarter},
    {"DAYOFWEEK", fn_dayofweek},
    {"WEEKDAY", fn_dayofweek},
    {"DAYOFYEAR", fn_dayofyear},
    {"WEEK", fn_week},
    {"DAYNAME", fn_dayname},
    {"MONTHNAME", fn_monthname},
    {"EXTRACT", fn_extract},
    {"TIMESTAMPADD", fn_timestampadd},
    {"TIMESTAMPDIFF", fn_timestampdiff},
    {"DATEDIFF", fn_datediff},
    {"DATEPART", fn_datepart},
    {"CDATE", fn_cdate},
};

}  // namespace

const FUNCTION_BINDING* datetime_function_bindings(size_t* count) {
    *count = sizeof kBindings / sizeof kBindings[0];
    return kBindings;
}
