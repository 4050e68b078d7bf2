// Day numbers, timestamp shifts and deadlines.
#include <gtest/gtest.h>

#include <cstring>

#include "support/datetime.h"
#include "support/value.h"

namespace {

// Checks calendar and clock arithmetic against exact values: dates to day numbers and back, shifts
// of timestamps by months, seconds and fractions, and deadlines in 64-bit seconds. Dates follow
// the proleptic Gregorian calendar, so day numbers run from year 1 to 9999 without a gap. The
// timestamp tests build their values with ts and compare them through timestamp_compare, directly
// or by way of same. The tests share no state, and only the last lines of the deadline test depend
// on the clock.
TEST(DayNumbers, RoundTripEveryDayOfYearsOneTo9999) {
    // The day before 0001-01-01, so that the first date checked also has a predecessor; year 0
    // works here although valid_date refuses it.
    int64_t previous = ymd_to_jdnl(0, 12, 31, -1);
    int64_t count = 0;
    for (int y = 1; y <= 9999; ++y) {
        for (int m = 1; m <= 12; ++m) {
            int days = days_in_month(y, m);
            for (int d = 1; d <= days; ++d) {
                int64_t n = ymd_to_jdnl(y, m, d, -1);
                // Consecutive dates are consecutive numbers, for either calendar flag.
                ASSERT_EQ(n, previous + 1) << y << "-" << m << "-" << d;
                ASSERT_EQ(ymd_to_jdnl(y, m, d, 1), n);
                int yy, mm, dd;
                // The way back must give the same date, which also rules out two dates sharing a
                // number.
                jdnl_to_ymd(n, &yy, &mm, &dd, -1);
                ASSERT_TRUE(yy == y && mm == m && dd == d) << y << "-" << m << "-" << d;
                previous = n;
                ++count;
            }
        }
    }
    // It agrees with the day numbers in the next test: 5373484 - 1721426 + 1 = 3652059.
    EXPECT_EQ(count, 3652059);  // days from 0001-01-01 to 9999-12-31
}

TEST(DayNumbers, KnownDatesAndWeekdays) {
    // dow runs from 0 for Sunday to 6 for Saturday. It follows from the day number as (n + 1) % 7:
    // 2451546 % 7 = 6 for 2000-01-01.
    struct Case { int y, m, d; int64_t jdn; int dow; } cases[] = {
        {2000, 1, 1, 2451545, 6},  // Saturday
        {1970, 1, 1, 2440588, 4},  // Thursday
        {1, 1, 1, 1721426, 1},     // Monday (proleptic Gregorian)
        {9999, 12, 31, 5373484, 5},  // Friday
        {1582, 10, 15, 2299161, 5},  // Friday
        {1582, 10, 4, 2299150, 1},   // Monday: no gap, the calendar is proleptic
        {2024, 2, 29, 2460370, 4},   // Thursday
        {1900, 3, 1, 2415080, 4},    // 1900 is not a leap year
        {2023, 12, 31, 2460310, 0},  // Sunday
    };
    for (const Case& c : cases) {
        int64_t n = ymd_to_jdnl(c.y, c.m, c.d, -1);
        EXPECT_EQ(n, c.jdn) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(jdnl_to_dow(n), c.dow) << c.y << "-" << c.m << "-" << c.d;
    }
}

TEST(DayNumbers, OutOfRangeFieldsCarry) {
    EXPECT_EQ(ymd_to_jdnl(2020, 13, 1, -1), ymd_to_jdnl(2021, 1, 1, -1));
    EXPECT_EQ(ymd_to_jdnl(2020, 0, 15, -1), ymd_to_jdnl(2019, 12, 15, -1));
    // Day 0 is the day before the first, so the leap year decides between February 28 and 29.
    EXPECT_EQ(ymd_to_jdnl(2020, 3, 0, -1), ymd_to_jdnl(2020, 2, 29, -1));
    EXPECT_EQ(ymd_to_jdnl(2020, 1, 32, -1), ymd_to_jdnl(2020, 2, 1, -1));
    // Month 0 is December 2019, and eleven months before that is January 2019.
    EXPECT_EQ(ymd_to_jdnl(2020, -11, 1, -1), ymd_to_jdnl(2019, 1, 1, -1));
    // Unlike the conversion, valid_date carries nothing: a field out of range makes the date
    // invalid, and years must lie between 1 and 9999.
    EXPECT_FALSE(valid_date(2023, 2, 29));
    EXPECT_TRUE(valid_date(2024, 2, 29));
    EXPECT_FALSE(valid_date(0, 1, 1));
    EXPECT_FALSE(valid_date(10000, 1, 1));
    EXPECT_EQ(days_in_month(2000, 2), 29);
    // 2100 is divisible by 100 but not by 400, so it is no leap year; 2000 is.
    EXPECT_EQ(days_in_month(2100, 2), 28);
    // A month that does not exist has no days; it is not carried into the next year.
    EXPECT_EQ(days_in_month(2000, 13), 0);
}

// Builds a timestamp without checking it, so ts(0, 0, 0) can fill the unused result of the
// overflow rows. The fraction is in nanoseconds.
SQL_TIMESTAMP_STRUCT ts(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, unsigned f = 0) {
    SQL_TIMESTAMP_STRUCT t;
    t.year = static_cast<SQLSMALLINT>(y);
    t.month = static_cast<SQLUSMALLINT>(mo);
    t.day = static_cast<SQLUSMALLINT>(d);
    t.hour = static_cast<SQLUSMALLINT>(h);
    t.minute = static_cast<SQLUSMALLINT>(mi);
    t.second = static_cast<SQLUSMALLINT>(s);
    t.fraction = f;
    return t;
}

bool same(const SQL_TIMESTAMP_STRUCT& a, const SQL_TIMESTAMP_STRUCT& b) { return timestamp_compare(&a, &b) == 0; }

TEST(Timestamps, AddCarriesAndClamps) {
    // One shift and its outcome; to counts only when status is VALUE_OK. A month shift keeps the
    // day where it can and otherwise takes the last day of the month, so January 31 plus one month
    // is February 29 in 2020 and February 28 in 2021. Seconds and fractions carry through to the
    // year.
    struct Case {
        SQL_TIMESTAMP_STRUCT from;
        int64_t months, seconds, fraction;
        int status;
        SQL_TIMESTAMP_STRUCT to;
    } cases[] = {
        {ts(2020, 1, 31), 1, 0, 0, VALUE_OK, ts(2020, 2, 29)},
        {ts(2021, 1, 31), 1, 0, 0, VALUE_OK, ts(2021, 2, 28)},
        {ts(2020, 3, 31), -1, 0, 0, VALUE_OK, ts(2020, 2, 29)},
        {ts(2020, 12, 15), 1, 0, 0, VALUE_OK, ts(2021, 1, 15)},
        {ts(2020, 1, 15), -13, 0, 0, VALUE_OK, ts(2018, 12, 15)},
        {ts(2020, 12, 31, 23, 59, 59), 0, 1, 0, VALUE_OK, ts(2021, 1, 1)},
        {ts(2021, 1, 1), 0, -1, 0, VALUE_OK, ts(2020, 12, 31, 23, 59, 59)},
        {ts(2020, 1, 1, 0, 0, 0, 999999999), 0, 0, 1, VALUE_OK, ts(2020, 1, 1, 0, 0, 1)},
        {ts(2020, 1, 1), 0, 0, -1, VALUE_OK, ts(2019, 12, 31, 23, 59, 59, 999999999)},
        {ts(2000, 2, 28), 0, 86400, 0, VALUE_OK, ts(2000, 2, 29)},
        {ts(2000, 1, 1), 0, 4102444800LL, 0, VALUE_OK, ts(2130, 1, 1)},  // beyond 32 bits
        {ts(9999, 12, 31, 23, 59, 59), 0, 1, 0, VALUE_DATETIME_OVERFLOW, ts(0, 0, 0)},
        {ts(1, 1, 1), 0, -1, 0, VALUE_DATETIME_OVERFLOW, ts(0, 0, 0)},
        {ts(9999, 12, 1), 1, 0, 0, VALUE_DATETIME_OVERFLOW, ts(0, 0, 0)},
        {ts(2000, 1, 1), INT64_MAX, 0, 0, VALUE_DATETIME_OVERFLOW, ts(0, 0, 0)},
        {ts(2000, 1, 1), 0, INT64_MAX, 0, VALUE_DATETIME_OVERFLOW, ts(0, 0, 0)},
        {ts(2000, 1, 1), 0, INT64_MIN, INT64_MIN, VALUE_DATETIME_OVERFLOW, ts(0, 0, 0)},
    };
    for (const Case& c : cases) {
        // A date that no row expects, so a partly written result is noticed.
        SQL_TIMESTAMP_STRUCT out = ts(1234, 5, 6);
        SQL_TIMESTAMP_STRUCT before = out;
        int rc = timestamp_add(&out, &c.from, c.months, c.seconds, c.fraction);
        EXPECT_EQ(rc, c.status) << c.from.year << "-" << c.from.month << "-" << c.from.day << " +" << c.months
                                << "m " << c.seconds << "s";
        if (rc == VALUE_OK) {
            EXPECT_EQ(timestamp_compare(&out, &c.to), 0) << out.year << "-" << out.month << "-" << out.day << " "
                                                        << out.hour << ":" << out.minute << ":" << out.second;
        } else {
            EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << "result must be untouched on failure";
        }
    }
    // In place.
    SQL_TIMESTAMP_STRUCT t = ts(2020, 1, 31, 10);
    // Source and result are the same structure, so the input must be read before it is
    // overwritten. The month moves to February 29, and 3600 seconds turn 10:00 into 11:00.
    ASSERT_EQ(timestamp_add(&t, &t, 1, 3600, 0), VALUE_OK);
    EXPECT_TRUE(same(t, ts(2020, 2, 29, 11)));
}

TEST(Timestamps, NoConvertOnValues) {
    VALUE v{};
    VALUE r{};
    v.type = VT_DATE;
    v.data.date = {2020, 1, 31};
    // A date counts as midnight, so 86400 seconds move it exactly one day and the result becomes a
    // timestamp.
    ASSERT_EQ(timestamp_add_noconvert(&r, &v, 0, 86400, 0), VALUE_OK);
    EXPECT_EQ(r.type, VT_TIMESTAMP);
    EXPECT_TRUE(same(r.data.ts, ts(2020, 2, 1)));
    ASSERT_EQ(timestamp_add_noconvert(&r, &v, 0, -86400, 0), VALUE_OK);
    EXPECT_TRUE(same(r.data.ts, ts(2020, 1, 30)));

    v.type = VT_TIME;
    v.data.time = {23, 30, 0};
    ASSERT_EQ(timestamp_add_noconvert(&v, &v, 0, 3600, 0), VALUE_OK);  // in place, wraps in the day
    EXPECT_EQ(v.type, VT_TIMESTAMP);
    EXPECT_EQ(v.data.ts.hour, 0);
    EXPECT_EQ(v.data.ts.minute, 30);
    // 23:30 plus an hour gives 00:30 with no day carried: a time has no date, and the year stays
    // 0.
    EXPECT_EQ(v.data.ts.year, 0);

    v.type = VT_TIMESTAMP;
    v.indicator = -1;
    // NULL in gives NULL out with a success status; the result still gets its type.
    ASSERT_EQ(timestamp_add_noconvert(&r, &v, 0, 1, 0), VALUE_OK);
    EXPECT_TRUE(value_is_null(&r));
    EXPECT_EQ(r.type, VT_TIMESTAMP);
    // Cleared so that the mismatch below comes from the type and not from a NULL.
    v.indicator = 0;
    v.type = VT_INTEGER;
    EXPECT_EQ(timestamp_add_noconvert(&r, &v, 0, 1, 0), VALUE_TYPE_MISMATCH);
}

TEST(Timestamps, StructureOrders) {
    SQL_DATE_STRUCT a{2020, 5, 1}, b{2020, 4, 30};
    EXPECT_GT(date_compare(&a, &b), 0);
    EXPECT_EQ(date_compare(&a, &a), 0);
    // Years are signed, so -5 must sort before 2020 and not as a large positive number.
    SQL_DATE_STRUCT early{-5, 1, 1};
    EXPECT_LT(date_compare(&early, &b), 0);
    SQL_TIME_STRUCT t1{10, 0, 1}, t2{10, 0, 0};
    EXPECT_GT(time_compare(&t1, &t2), 0);
    // The two differ by a single nanosecond, so the fraction has to take part in the order.
    SQL_TIMESTAMP_STRUCT x = ts(2020, 1, 1, 0, 0, 0, 1), y = ts(2020, 1, 1);
    EXPECT_GT(timestamp_compare(&x, &y), 0);
    EXPECT_LT(timestamp_compare(&y, &x), 0);
}

TEST(Deadlines, SixtyFourBitAndSaturating) {
    EXPECT_EQ(check_deadline_at(0, 5000000000LL), 0);           // no deadline
    EXPECT_EQ(check_deadline_at(5000000000LL, 4999999999LL), 0);  // past 2038
    // A deadline counts as passed in the very second it names.
    EXPECT_EQ(check_deadline_at(5000000000LL, 5000000000LL), 1);
    EXPECT_EQ(check_deadline_at(5000000000LL, 5000000001LL), 1);
    EXPECT_EQ(check_deadline(0), 0);
    EXPECT_EQ(check_deadline(1), 1);  // 1970 has passed
    EXPECT_EQ(check_deadline(INT64_MAX), 0);
    EXPECT_EQ(deadline_after(1000, 5), 1005);
    // A timeout of zero or less gives 0, which check_deadline_at takes as no deadline.
    EXPECT_EQ(deadline_after(1000, 0), 0);
    EXPECT_EQ(deadline_after(1000, -3), 0);
    // The plain sum would overflow, so it stops at the largest value, which never passes.
    EXPECT_EQ(deadline_after(INT64_MAX - 1, 5), INT64_MAX);
    SQL_TIMESTAMP_STRUCT now;
    local_timestamp(0, &now);
    // Second 0 is still 1969 in time zones west of Greenwich.
    EXPECT_TRUE(now.year == 1970 || now.year == 1969);
    int y = current_year(), m = current_month(), d = current_day();
    EXPECT_TRUE(valid_date(y, m, d));
}

}  // namespace
