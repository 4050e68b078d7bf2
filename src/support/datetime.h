// Calendar arithmetic on day numbers, the date, time and timestamp structures
// of ODBC, and statement deadlines.
//
// Day numbers are Julian day numbers of the proleptic Gregorian calendar
// (2000-01-01 is 2451545), whatever calendar flag the caller passes, so every
// date from year 1 to 9999 round-trips and differences count days. Months
// outside 1..12 carry into the year (month 0 is December of the year before)
// and days count from the first of the month (day 0 is the last day of the
// month before), so un-normalised dates map to the day they mean.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

struct VALUE;

int64_t ymd_to_jdnl(int year, int month, int day, int calendar);
void jdnl_to_ymd(int64_t day_number, int* year, int* month, int* day, int calendar);
// 0 Sunday .. 6 Saturday.
int jdnl_to_dow(int64_t day_number);
bool is_leap_year(int year);
// Days of the month (0 when month is outside 1..12).
int days_in_month(int year, int month);
// Year 1..9999, month 1..12, day 1..days of the month.
bool valid_date(int year, int month, int day);

// Orders of the ODBC structures: below, 0 or above 0.
int date_compare(const SQL_DATE_STRUCT* a, const SQL_DATE_STRUCT* b);
int time_compare(const SQL_TIME_STRUCT* a, const SQL_TIME_STRUCT* b);
int timestamp_compare(const SQL_TIMESTAMP_STRUCT* a, const SQL_TIMESTAMP_STRUCT* b);

// result = ts shifted by months, then seconds and fraction nanoseconds (any
// sign, 64-bit), carrying into the larger fields. A day the target month does
// not have becomes its last day (January 31 + 1 month is February 28 or 29).
// result may be ts. VALUE_OK, or VALUE_DATETIME_OVERFLOW (result untouched)
// when the year leaves 1..9999.
int timestamp_add(SQL_TIMESTAMP_STRUCT* result, const SQL_TIMESTAMP_STRUCT* ts, int64_t months,
                  int64_t seconds, int64_t fraction);
// The same on a date, time or timestamp VALUE, the result a timestamp VALUE
// (result may be source): a date is its midnight; a time keeps its zero date
// and is shifted within the day (modulo 24 hours). A NULL source gives a NULL
// timestamp. VALUE_TYPE_MISMATCH for other value types.
int timestamp_add_noconvert(VALUE* result, const VALUE* source, int64_t months, int64_t seconds,
                            int64_t fraction);

// Today's local date.
int current_year();
int current_month();
int current_day();
// The local date and time of a moment (seconds since the epoch), fraction 0.
void local_timestamp(int64_t epoch_seconds, SQL_TIMESTAMP_STRUCT* out);

// Deadlines are 64-bit milliseconds of the monotonic clock (monotonic_ms);
// 0 means none. A time-out of N seconds counted there never ends before N
// seconds have passed, whatever the wall clock does. Non-zero once the
// deadline has been reached; check_timeout (STMT) applies it to the
// statement's deadline.
int64_t monotonic_ms();
// The deadline timeout_ms from now (0 for none, saturated), rounded up so
// that it never lies before the exact instant.
int64_t monotonic_deadline_ms(int64_t timeout_ms);
int check_deadline(int64_t deadline_ms);
// The same against a given current time (tests).
int check_deadline_at(int64_t deadline, int64_t now);
// The deadline of a time-out starting at start, in the same unit (0 for none), saturated.
int64_t deadline_after(int64_t start, int64_t timeout);
