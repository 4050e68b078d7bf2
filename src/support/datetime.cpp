// Day numbers, date and time structures, timestamp shifts and deadlines.
#include "support/datetime.h"

#include <climits>
#include <cstring>
#include <ctime>

#include "support/value.h"

namespace {

constexpr int64_t kUnixEpochDay = 2440588;  // day number of 1970-01-01
constexpr int64_t kNanos = 1000000000;
constexpr int64_t kDaySeconds = 86400;

// C++ division truncates toward zero. This rounds down instead, so -1 / 12 gives -1 and dates
// before a base point land in the right year or day.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The remainder that matches floor_div: with a positive b it lies in 0..b-1, so -1 with 12 gives
// 11. The two must be used as a pair for q * b + r to give a back.
int64_t floor_mod(int64_t a, int64_t b) {
    int64_t r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Days since 1970-01-01 of a proleptic Gregorian date with month 1..12
// (the era arithmetic works for every year, negative ones included).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // January and February count as the end of the year before, which puts the leap day last in
    // the shifted year, where it disturbs no month offset.
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;                                  // 0..399
    // Month lengths from March on repeat in groups of five months with 153 days. March 1 gives 0,
    // and January 1 gives (153 * 10 + 2) / 5 = 306.
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // 0..365
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;          // 0..146096
    // 719468 is the distance from March 1 of year 0 to 1970-01-01, so 1970-01-01 itself gives 4 *
    // 146097 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// The exact inverse of days_from_civil: the same March-based year and 400-year eras, undone in
// reverse order. A change to one needs the matching change to the other.
void civil_from_days(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
    z += 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    // The corrections take out the leap days gathered so far, so that the division by 365 does not
    // reach the next year too early on the last days of a leap cycle.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2);
}

// Saturates rather than wraps when a year computed in 64 bits does not fit an int.
int clamp_int(int64_t v) { return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v)); }

template <typename T>
int three_way(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

// Only the month is normalised, the day is a plain offset from the first. Month 0 of 2000 makes
// months 23999, hence y = 1999 and m = 12. The calendar argument is ignored.
int64_t ymd_to_jdnl(int year, int month, int day, int) {
    int64_t months = static_cast<int64_t>(year) * 12 + (month - 1);
    int64_t y = floor_div(months, 12);
    int64_t m = floor_mod(months, 12) + 1;
    return days_from_civil(y, m, 1) + (day - 1) + kUnixEpochDay;
}

// Each output pointer may be null when the caller does not need that part.
void jdnl_to_ymd(int64_t day_number, int* year, int* month, int* day, int) {
    int64_t y, m, d;
    civil_from_days(day_number - kUnixEpochDay, &y, &m, &d);
    if (year) *year = clamp_int(y);
    if (month) *month = static_cast<int>(m);
    if (day) *day = static_cast<int>(d);
}

// Day number 0 is a Monday, hence the + 1 to make Sunday 0: 2451545 + 1 leaves 6 modulo 7, a
// Saturday.
int jdnl_to_dow(int64_t day_number) { return static_cast<int>(floor_mod(day_number + 1, 7)); }

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The range test comes before the table access, since month - 1 is the index.
    if (month < 1 || month > 12) return 0;
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

bool valid_date(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= days_in_month(year, month);
}

// Fields are compared from the largest down, and the first difference decides. Both pointers must
// be valid. The time and timestamp versions follow the same pattern.
int date_compare(const SQL_DATE_STRUCT* a, const SQL_DATE_STRUCT* b) {
    if (int c = three_way(a->year, b->year)) return c;
    if (int c = three_way(a->month, b->month)) return c;
    return three_way(a->day, b->day);
}

int time_compare(const SQL_TIME_STRUCT* a, const SQL_TIME_STRUCT* b) {
    if (int c = three_way(a->hour, b->hour)) return c;
    if (int c = three_way(a->minute, b->minute)) return c;
    return three_way(a->second, b->second);
}

int timestamp_compare(const SQL_TIMESTAMP_STRUCT* a, const SQL_TIMESTAMP_STRUCT* b) {
    if (int c = three_way(a->year, b->year)) return c;
    if (int c = three_way(a->month, b->month)) return c;
    if (int c = three_way(a->day, b->day)) return c;
    if (int c = three_way(a->hour, b->hour)) return c;
    if (int c = three_way(a->minute, b->minute)) return c;
    if (int c = three_way(a->second, b->second)) return c;
    return three_way(a->fraction, b->fraction);
}

// All work is done on locals and result is written only after the last check. That is what lets
// result be ts and keeps it untouched on overflow.
int timestamp_add(SQL_TIMESTAMP_STRUCT* result, const SQL_TIMESTAMP_STRUCT* ts, int64_t months,
                  int64_t seconds, int64_t fraction) {
    if (!result || !ts) return VALUE_TYPE_MISMATCH;
    // Months first: the day is kept, or becomes the target month's last day.
    constexpr int64_t kMonthLimit = int64_t{1} << 40;
    // The bound keeps the month sum below far from the 64-bit limit, so that sum needs no overflow
    // check of its own.
    if (months > kMonthLimit || months < -kMonthLimit) return VALUE_DATETIME_OVERFLOW;
    int64_t total_months = static_cast<int64_t>(ts->year) * 12 + (ts->month - 1) + months;
    int64_t y = floor_div(total_months, 12);
    int64_t m = floor_mod(total_months, 12) + 1;
    // Must come before the casts to int below. It also rejects a shift whose seconds would have
    // brought the year back into range.
    if (y < 1 || y > 9999) return VALUE_DATETIME_OVERFLOW;
    int day = ts->day;
    int last = days_in_month(static_cast<int>(y), static_cast<int>(m));
    if (day > last) day = last;
    // Then seconds and nanoseconds, carried through day numbers.
    int64_t nanos;
    if (__builtin_add_overflow(static_cast<int64_t>(ts->fraction), fraction, &nanos))
        return VALUE_DATETIME_OVERFLOW;
    // Rounding down keeps nanos in 0..999999999 for negative shifts too: fraction 0 shifted by -1
    // gives carry -1 and nanos 999999999.
    int64_t carry = floor_div(nanos, kNanos);
    nanos = floor_mod(nanos, kNanos);
    int64_t day_number = ymd_to_jdnl(static_cast<int>(y), static_cast<int>(m), day, -1);
    // With the year already within 1..9999 this product stays small. Only the caller's seconds and
    // the carry can overflow, and they are checked next.
    int64_t total = day_number * kDaySeconds + ts->hour * int64_t{3600} + ts->minute * int64_t{60} +
                    ts->second;
    if (__builtin_add_overflow(total, seconds, &total) || __builtin_add_overflow(total, carry, &total))
        return VALUE_DATETIME_OVERFLOW;
    int64_t new_day = floor_div(total, kDaySeconds);
    int64_t sod = floor_mod(total, kDaySeconds);
    int ny, nm, nd;
    // The seconds may have moved the date out of range again. Testing the day number first also
    // guarantees that the year fits SQLSMALLINT.
    if (new_day < ymd_to_jdnl(1, 1, 1, -1) || new_day > ymd_to_jdnl(9999, 12, 31, -1))
        return VALUE_DATETIME_OVERFLOW;
    jdnl_to_ymd(new_day, &ny, &nm, &nd, -1);
    result->year = static_cast<SQLSMALLINT>(ny);
    result->month = static_cast<SQLUSMALLINT>(nm);
    result->day = static_cast<SQLUSMALLINT>(nd);
    result->hour = static_cast<SQLUSMALLINT>(sod / 3600);
    result->minute = static_cast<SQLUSMALLINT>(sod / 60 % 60);
    result->second = static_cast<SQLUSMALLINT>(sod % 60);
    result->fraction = static_cast<SQLUINTEGER>(nanos);
    return VALUE_OK;
}

int timestamp_add_noconvert(VALUE* result, const VALUE* source, int64_t months, int64_t seconds,
                            int64_t fraction) {
    if (!result || !source) return VALUE_TYPE_MISMATCH;
    if (value_is_null(source)) {
        set_value_to_null(result, VT_TIMESTAMP);
        return VALUE_OK;
    }
    SQL_TIMESTAMP_STRUCT ts;
    // The zeroed time fields make a date its midnight, and the zeroed date fields are what a time
    // result keeps.
    std::memset(&ts, 0, sizeof ts);
    switch (source->type) {
        case VT_DATE:
            ts.year = source->data.date.year;
            ts.month = source->data.date.month;
            ts.day = source->data.date.day;
            break;
        case VT_TIMESTAMP:
            ts = source->data.ts;
            break;
        case VT_TIME: {
            // A time has no date: shift it within the day.
            int64_t nanos = fraction;
            int64_t carry = floor_div(nanos, kNanos);
            // Each shift is reduced modulo a day before adding, so huge values cannot overflow.
            // 23:00:00 plus 7200 seconds is 90000, which wraps to 3600, or 01:00:00. The months
            // argument has no effect here.
            int64_t sod = source->data.time.hour * int64_t{3600} + source->data.time.minute * int64_t{60} +
                          source->data.time.second + floor_mod(seconds, kDaySeconds) +
                          floor_mod(carry, kDaySeconds);
            sod = floor_mod(sod, kDaySeconds);
            ts.hour = static_cast<SQLUSMALLINT>(sod / 3600);
            ts.minute = static_cast<SQLUSMALLINT>(sod / 60 % 60);
            ts.second = static_cast<SQLUSMALLINT>(sod % 60);
            ts.fraction = static_cast<SQLUINTEGER>(floor_mod(nanos, kNanos));
            // Returns without timestamp_add, which would refuse the zero date of a time as being
            // before year 1.
            result->type = VT_TIMESTAMP;
            result->indicator = 0;
            result->data.ts = ts;
            return VALUE_OK;
        }
        default:
            return VALUE_TYPE_MISMATCH;
    }
    // A separate output leaves result as it was when the shift fails.
    SQL_TIMESTAMP_STRUCT out;
    int rc = timestamp_add(&out, &ts, months, seconds, fraction);
    if (rc != VALUE_OK) return rc;
    result->type = VT_TIMESTAMP;
    result->indicator = 0;
    result->data.ts = out;
    return VALUE_OK;
}

void local_timestamp(int64_t epoch_seconds, SQL_TIMESTAMP_STRUCT* out) {
    std::memset(out, 0, sizeof *out);
    time_t t = static_cast<time_t>(epoch_seconds);
    struct tm tm;
    // A moment that cannot be converted leaves the all-zero structure, which valid_date would
    // refuse.
    if (!localtime_r(&t, &tm)) return;
    out->year = static_cast<SQLSMALLINT>(tm.tm_year + 1900);
    out->month = static_cast<SQLUSMALLINT>(tm.tm_mon + 1);
    out->day = static_cast<SQLUSMALLINT>(tm.tm_mday);
    out->hour = static_cast<SQLUSMALLINT>(tm.tm_hour);
    out->minute = static_cast<SQLUSMALLINT>(tm.tm_min);
    // A leap second is reported as 60 by the C library and is folded into 59.
    out->second = static_cast<SQLUSMALLINT>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
}

namespace {
// Every call reads the clock anew, so date parts that must agree belong to one call.
SQL_TIMESTAMP_STRUCT now_local() {
    SQL_TIMESTAMP_STRUCT ts;
    local_timestamp(static_cast<int64_t>(time(nullptr)), &ts);
    return ts;
}
}  // namespace

int current_year() { return now_local().year; }
int current_month() { return now_local().month; }
int current_day() { return now_local().day; }

int64_t monotonic_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Never 0, which would read as "no deadline".
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + 1;
}

int64_t monotonic_deadline_ms(int64_t timeout_ms) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Rounds up where monotonic_ms rounds down. At 1 s and 500 ns this is 1002 while monotonic_ms
    // gives 1001. The + 1 must match the one there, or deadlines shift by a millisecond.
    const int64_t now_up = static_cast<int64_t>(now.tv_sec) * 1000 + (now.tv_nsec + 999999) / 1000000 + 1;
    return deadline_after(now_up, timeout_ms);
}

int check_deadline_at(int64_t deadline, int64_t now) { return deadline > 0 && now >= deadline ? 1 : 0; }

int check_deadline(int64_t deadline_ms) {
    // Without a deadline the clock is not read at all.
    if (deadline_ms <= 0) return 0;
    return check_deadline_at(deadline_ms, monotonic_ms());
}

int64_t deadline_after(int64_t start, int64_t timeout) {
    if (timeout <= 0) return 0;
    int64_t deadline;
    // A time-out too long to represent becomes the largest value, in effect unreachable, instead
    // of wrapping to a negative number that would read as no deadline.
    if (__builtin_add_overflow(start, timeout, &deadline)) return INT64_MAX;
    return deadline;
}
