// The conversions between interval types.
#include <cstdint>

#include "engine/cast.h"

namespace {

// Fields of the two interval families, from the leading one down.
enum Field { F_YEAR, F_MONTH, F_DAY, F_HOUR, F_MINUTE, F_SECOND };

struct Shape {
    Field lead, last;
};

bool shape_of(int code, Shape* s) {
    switch (code) {
        case SQL_CODE_YEAR: *s = {F_YEAR, F_YEAR}; return true;
        case SQL_CODE_MONTH: *s = {F_MONTH, F_MONTH}; return true;
        case SQL_CODE_DAY: *s = {F_DAY, F_DAY}; return true;
        case SQL_CODE_HOUR: *s = {F_HOUR, F_HOUR}; return true;
        case SQL_CODE_MINUTE: *s = {F_MINUTE, F_MINUTE}; return true;
        case SQL_CODE_SECOND: *s = {F_SECOND, F_SECOND}; return true;
        case SQL_CODE_YEAR_TO_MONTH: *s = {F_YEAR, F_MONTH}; return true;
        case SQL_CODE_DAY_TO_HOUR: *s = {F_DAY, F_HOUR}; return true;
        case SQL_CODE_DAY_TO_MINUTE: *s = {F_DAY, F_MINUTE}; return true;
        case SQL_CODE_DAY_TO_SECOND: *s = {F_DAY, F_SECOND}; return true;
        case SQL_CODE_HOUR_TO_MINUTE: *s = {F_HOUR, F_MINUTE}; return true;
        case SQL_CODE_HOUR_TO_SECOND: *s = {F_HOUR, F_SECOND}; return true;
        case SQL_CODE_MINUTE_TO_SECOND: *s = {F_MINUTE, F_SECOND}; return true;
        default: return false;
    }
}

bool year_month(Field f) { return f == F_YEAR || f == F_MONTH; }

uint64_t field_of(const SQL_INTERVAL_STRUCT& iv, Field f) {
    switch (f) {
        case F_YEAR: return iv.intval.year_month.year;
        case F_MONTH: return iv.intval.year_month.month;
        case F_DAY: return iv.intval.day_second.day;
        case F_HOUR: return iv.intval.day_second.hour;
        case F_MINUTE: return iv.intval.day_second.minute;
        case F_SECOND: return iv.intval.day_second.second;
    }
    return 0;
}

void set_field(SQL_INTERVAL_STRUCT* iv, Field f, SQLUINTEGER v) {
    switch (f) {
        case F_YEAR: iv->intval.year_month.year = v; break;
        case F_MONTH: iv->intval.year_month.month = v; break;
        case F_DAY: iv->intval.day_second.day = v; break;
        case F_HOUR: iv->intval.day_second.hour = v; break;
        case F_MINUTE: iv->intval.day_second.minute = v; break;
        case F_SECOND: iv->intval.day_second.second = v; break;
    }
}

// How many of the next finer field make one of f.
uint64_t units_below(Field f) {
    switch (f) {
        case F_YEAR: return 12;
        case F_DAY: return 24;
        case F_HOUR: return 60;
        case F_MINUTE: return 60;
        default: return 1;
    }
}

}  // namespace

int interval_value_type(int code) {
    return (code == SQL_CODE_YEAR || code == SQL_CODE_MONTH || code == SQL_CODE_YEAR_TO_MONTH)
               ? VT_INTERVAL_YM
               : VT_INTERVAL_DS;
}

int64_t interval_leading_value(const SQL_INTERVAL_STRUCT& iv) {
    Shape s;
    if (!shape_of(iv.interval_type, &s) || s.lead != s.last) return 0;
    int64_t v = static_cast<int64_t>(field_of(iv, s.lead));
    return iv.interval_sign == SQL_TRUE ? -v : v;
}

bool convert_interval(const SQL_INTERVAL_STRUCT& from, int to_code, SQL_INTERVAL_STRUCT* to) {
    SQL_INTERVAL_STRUCT out{};
    out.interval_type = static_cast<SQLINTERVAL>(to_code);
    out.interval_sign = SQL_FALSE;
    Shape src, dst;
    if (!shape_of(from.interval_type, &src) || !shape_of(to_code, &dst) ||
        year_month(src.lead) != year_month(dst.lead) || src.last > dst.last) {
        *to = out;
        return true;
    }
    // Total of the source's fields in the target's smallest unit. Fields stay
    // below 2^32, so six steps of at most *60 cannot overflow 64 bits.
    uint64_t total = 0;
    for (int f = src.lead; f <= dst.last; f++) {
        if (f > src.lead) total *= units_below(static_cast<Field>(f - 1));
        if (f <= src.last) total += field_of(from, static_cast<Field>(f));
    }
    // Split from the smallest field up; the leading field takes the rest.
    for (int f = dst.last; f > dst.lead; f--) {
        uint64_t unit = units_below(static_cast<Field>(f - 1));
        set_field(&out, static_cast<Field>(f), static_cast<SQLUINTEGER>(total % unit));
        total /= unit;
    }
    if (total > UINT32_MAX) return false;
    set_field(&out, dst.lead, static_cast<SQLUINTEGER>(total));
    out.interval_sign = from.interval_sign;
    if (src.last == F_SECOND && dst.last == F_SECOND)
        out.intval.day_second.fraction = from.intval.day_second.fraction;
    *to = out;
    return true;
}
