// Date and time functions: fields and names, EXTRACT, DATEPART, CDATE, and
// the exactness of TIMESTAMPDIFF (every second of a day, month ends, leap
// days) with TIMESTAMPADD round trips.
#include <cstring>

#include "functions_fixture.h"

namespace {

using fntest::Case;

class DatetimeFunctions : public fntest::FunctionTest {
protected:
    // TIMESTAMPDIFF or TIMESTAMPADD straight through execute_function, the
    // result released at once: for the long loops.
    const FUNCTION_ENTRY* diff_row = nullptr;
    const FUNCTION_ENTRY* add_row = nullptr;
    void SetUp() override {
        FunctionTest::SetUp();
        diff_row = sql92_get_function_info(63);
        add_row = sql92_get_function_info(62);
    }
    int64_t diff(NODE* unit, VALUE* a, VALUE* b, bool* failed = nullptr) {
        void* args[] = {unit, a, b};
        if (failed) *failed = false;
        try {
            VALUE* v = execute_function(diff_row, &ctx, 3, args, nullptr, nullptr);
            int64_t r = v->data.i;
            release_value(pool, v);
            return r;
        } catch (const EngineError&) {
            if (failed) *failed = true;
            SetupErrorHeader(stmt->diag, 0);
            return INT64_MIN;
        }
    }
    VALUE* add(NODE* unit, int32_t n, VALUE* x) {
        void* args[] = {unit, I(n), x};
        return execute_function(add_row, &ctx, 3, args, nullptr, nullptr);
    }
};

TEST_F(DatetimeFunctions, CurrentDateAndTimeAreTheStartInstant) {
    std::vector<Case> cases = {
        {"CURDATE", {}, "date 2020-09-13"},
        {"CURRENT_DATE", {}, "date 2020-09-13"},
        {"CURTIME", {}, "time 12:26:40"},
        {"CURRENT_TIME", {I(3)}, "time 12:26:40"},
        {"CURRENT_TIME", {}, "time 12:26:40"},
        {"NOW", {}, "ts 2020-09-13 12:26:40"},
        {"CURRENT_TIMESTAMP", {}, "ts 2020-09-13 12:26:40"},
        {"CURRENT_TIMESTAMP", {I(6)}, "ts 2020-09-13 12:26:40"},
    };
    RUN_CASES(cases);
    // Twice in one statement: the same value.
    EXPECT_EQ(call("NOW", {}), call("NOW", {}));
}

TEST_F(DatetimeFunctions, FieldsAndNames) {
    std::vector<Case> cases = {
        {"DAYOFMONTH", {DATE(2001, 2, 3)}, "3"},
        {"DAYOFMONTH", {TS(2001, 2, 3, 4, 5, 6)}, "3"},
        {"MONTH", {DATE(2001, 2, 3)}, "2"},
        {"YEAR", {DATE(2001, 2, 3)}, "2001"},
        {"YEAR", {TS(1999, 12, 31, 23)}, "1999"},
        {"YEAR", {S("1999-05-01")}, "1999"},
        {"YEAR", {S("abc")}, "0"},
        {"YEAR", {S("99999999999")}, "22003 Numeric value out of range"},
        {"HOUR", {TIME(4, 5, 6)}, "4"},
        {"MINUTE", {TS(2001, 2, 3, 4, 5, 6)}, "5"},
        {"SECOND", {TIME(4, 5, 6)}, "6"},
        {"HOUR", {DATE(2001, 2, 3)}, "0"},
        {"QUARTER", {DATE(2001, 3, 31)}, "1"},
        {"QUARTER", {DATE(2001, 4, 1)}, "2"},
        {"QUARTER", {TS(2001, 12, 1)}, "4"},
        {"DAYOFWEEK", {DATE(2020, 9, 13)}, "1"},
        {"WEEKDAY", {DATE(2020, 9, 19)}, "7"},
        {"DAYNAME", {DATE(2020, 9, 13)}, "'Sunday'"},
        {"DAYNAME", {TS(2020, 9, 19, 10)}, "'Saturday'"},
        {"MONTHNAME", {DATE(2020, 1, 1)}, "'January'"},
        {"MONTHNAME", {DATE(2020, 12, 1)}, "'December'"},
        {"DAYOFYEAR", {DATE(2000, 12, 31)}, "366"},
        {"DAYOFYEAR", {DATE(2001, 12, 31)}, "365"},
        {"DAYOFYEAR", {DATE(2001, 1, 1)}, "1"},
        {"DAYOFYEAR", {DATE(2000, 3, 1)}, "61"},
        // 2020-01-01 is a Wednesday: its week ends on Saturday the 4th.
        {"WEEK", {DATE(2020, 1, 1)}, "1"},
        {"WEEK", {DATE(2020, 1, 4)}, "1"},
        {"WEEK", {DATE(2020, 1, 5)}, "2"},
        {"WEEK", {DATE(2000, 1, 1)}, "1"},
        {"WEEK", {DATE(2000, 1, 2)}, "2"},
        {"WEEK", {DATE(2000, 12, 31)}, "54"},
        // A date given as text.
        {"DAYOFMONTH", {S("2001-02-03")}, "3"},
        {"MONTH", {S("not a date")}, "22007 Invalid datetime format [ISO 9075]"},
        // Names of the zero date and of impossible months are NULL.
        {"MONTHNAME", {DATE(0, 0, 0)}, "NULL chr"},
        {"DAYNAME", {DATE(0, 0, 0)}, "NULL chr"},
        {"MONTHNAME", {DATE(2000, 13, 1)}, "NULL chr"},
        {"DAYNAME", {TS(2000, 99, 1)}, "NULL chr"},
    };
    RUN_CASES(cases);
}

TEST_F(DatetimeFunctions, NullArguments) {
    std::vector<Case> cases = {
        {"DAYOFMONTH", {NUL()}, "NULL int"},  {"MONTH", {NUL()}, "NULL int"},
        {"YEAR", {NUL()}, "NULL int"},        {"HOUR", {NUL()}, "NULL int"},
        {"MINUTE", {NUL()}, "NULL int"},      {"SECOND", {NUL()}, "NULL int"},
        {"QUARTER", {NUL()}, "NULL int"},     {"DAYOFWEEK", {NUL()}, "NULL int"},
        {"WEEKDAY", {NUL()}, "NULL int"},     {"DAYOFYEAR", {NUL()}, "NULL int"},
        {"WEEK", {NUL()}, "NULL int"},        {"DAYNAME", {NUL()}, "NULL chr"},
        {"MONTHNAME", {NUL()}, "NULL chr"},   {"EXTRACT", {I(0), NUL()}, "NULL int"},
        {"EXTRACT", {NUL(), DATE(2000, 1, 1)}, "NULL int"},
        {"TIMESTAMPADD", {K("SQL_TSI_DAY"), NUL(), DATE(2000, 1, 1)}, "NULL date"},
        {"TIMESTAMPADD", {K("SQL_TSI_DAY"), I(1), NUL()}, "NULL ts"},
        {"TIMESTAMPDIFF", {K("SQL_TSI_DAY"), NUL(), DATE(2000, 1, 1)}, "NULL int"},
        {"TIMESTAMPDIFF", {K("SQL_TSI_DAY"), DATE(2000, 1, 1), NUL()}, "NULL int"},
        {"DATEDIFF", {S("d"), NUL(), DATE(2000, 1, 1)}, "NULL int"},
        {"DATEPART", {S("d"), NUL()}, "NULL int"},
        {"CDATE", {NUL()}, "NULL ts"},
        {"CDATE", {LONG("", false, true)}, "NULL ts"},
    };
    RUN_CASES(cases);
}

TEST_F(DatetimeFunctions, Extract) {
    // Field codes: 0 YEAR, 1 MONTH, 2 DAY, 3 HOUR, 4 MINUTE, 5 SECOND.
    std::vector<Case> cases = {
        {"EXTRACT", {I(0), DATE(2001, 2, 3)}, "2001"},
        {"EXTRACT", {I(2), DATE(2001, 2, 3)}, "3"},
        {"EXTRACT", {I(3), DATE(2001, 2, 3)}, "0"},
        {"EXTRACT", {I(0), TIME(4, 5, 6)}, "0"},
        {"EXTRACT", {I(5), TIME(4, 5, 6)}, "6"},
        {"EXTRACT", {I(1), TS(2001, 2, 3, 4, 5, 6)}, "2"},
        {"EXTRACT", {I(4), TS(2001, 2, 3, 4, 5, 6)}, "5"},
        {"EXTRACT", {I(6), TS(2001, 2, 3, 4, 5, 6)}, "0"},
        {"EXTRACT", {I(-1), TS(2001, 2, 3, 4, 5, 6)}, "0"},
        {"EXTRACT", {I(0), I(7)}, "0"},
        // Interval fields are totals.
        {"EXTRACT", {I(1), IVL(7, 14)}, "14"},
        {"EXTRACT", {I(0), IVL(7, 14)}, "1"},
        {"EXTRACT", {I(0), IVL(7, -14)}, "-1"},
        {"EXTRACT", {I(3), IVL(10, 26 * 3600)}, "26"},
        {"EXTRACT", {I(2), IVL(10, 26 * 3600)}, "1"},
        {"EXTRACT", {I(5), IVL(5, 120)}, "120"},
        {"EXTRACT", {I(4), IVL(6, -3600)}, "-60"},
        {"EXTRACT", {I(5), IVL(3, 30000LL * 86400)}, "22003 Numeric value out of range"},
        {"EXTRACT", {I(2), IVL(7, 14)}, "HY000 Cannot extract DAY from INTERVAL YEAR/MONTH"},
        {"EXTRACT", {I(3), IVL(1, 12)}, "HY000 Cannot extract HOUR from INTERVAL YEAR/MONTH"},
        {"EXTRACT", {I(4), IVL(2, 1)}, "HY000 Cannot extract MINUTE from INTERVAL YEAR/MONTH"},
        {"EXTRACT", {I(5), IVL(7, 1)}, "HY000 Cannot extract SECOND from INTERVAL YEAR/MONTH"},
        {"EXTRACT", {I(0), IVL(3, 86400)}, "HY000 Cannot extract YEAR/MONTH from INTERVAL DAY"},
        {"EXTRACT", {I(1), IVL(13, 61)}, "HY000 Cannot extract YEAR/MONTH from INTERVAL DAY"},
    };
    RUN_CASES(cases);
}

TEST_F(DatetimeFunctions, TimestampAdd) {
    std::vector<Case> cases = {
        {"TIMESTAMPADD", {K("SQL_TSI_DAY"), I(1), DATE(2020, 1, 31)}, "date 2020-02-01"},
        {"TIMESTAMPADD", {K("sql_tsi_day"), I(-1), DATE(2020, 3, 1)}, "date 2020-02-29"},
        {"TIMESTAMPADD", {K("SQL_TSI_MONTH"), I(1), DATE(2021, 1, 31)}, "date 2021-02-28"},
        {"TIMESTAMPADD", {K("SQL_TSI_QUARTER"), I(-1), TS(2020, 5, 31, 1)}, "ts 2020-02-29 01:00:00"},
        {"TIMESTAMPADD", {K("SQL_TSI_YEAR"), I(1), DATE(2020, 2, 29)}, "date 2021-02-28"},
        {"TIMESTAMPADD", {K("SQL_TSI_WEEK"), I(2), DATE(2020, 12, 25)}, "date 2021-01-08"},
        // A date moved by hours is a timestamp.
        {"TIMESTAMPADD", {K("SQL_TSI_HOUR"), I(25), DATE(2020, 1, 1)}, "ts 2020-01-02 01:00:00"},
        {"TIMESTAMPADD", {K("SQL_TSI_HOUR"), I(25), TS(2020, 1, 1, 23)}, "ts 2020-01-03 00:00:00"},
        {"TIMESTAMPADD", {K("SQL_TSI_MINUTE"), I(-1), TS(2020, 1, 1)}, "ts 2019-12-31 23:59:00"},
        {"TIMESTAMPADD", {K("SQL_TSI_SECOND"), I(86400), TS(2020, 1, 1)}, "ts 2020-01-02 00:00:00"},
        {"TIMESTAMPADD", {K("SQL_TSI_FRAC_SECOND"), I(1500000000), TS(2020, 1, 1)}, "ts 2020-01-01 00:00:01.500000000"},
        // A time moved by hours stays a time (within the day); moved by days
        // it is taken on the start instant's date. A double count is truncated.
        {"TIMESTAMPADD", {K("SQL_TSI_HOUR"), I(1), TIME(23, 30, 0)}, "time 00:30:00"},
        {"TIMESTAMPADD", {K("SQL_TSI_DAY"), I(1), TIME(23, 30, 0)}, "ts 2020-09-14 23:30:00"},
        {"TIMESTAMPADD", {K("SQL_TSI_DAY"), D(1.9), DATE(2020, 1, 1)}, "date 2020-01-02"},
        {"TIMESTAMPADD", {K("SQL_TSI_DAY"), S("2"), S("2020-01-01")}, "ts 2020-01-03 00:00:00"},
        // Leaving the calendar, or counts too large for any calendar.
        {"TIMESTAMPADD", {K("SQL_TSI_YEAR"), I(8000), DATE(2020, 1, 1)}, "22008 Datetime field overflow"},
        {"TIMESTAMPADD", {K("SQL_TSI_DAY"), I(-800000), DATE(2020, 1, 1)}, "22008 Datetime field overflow"},
        {"TIMESTAMPADD", {K("SQL_TSI_WEEK"), B(INT64_MAX / 2), DATE(2020, 1, 1)}, "22008 Datetime field overflow"},
        {"TIMESTAMPADD", {K("SQL_TSI_YEAR"), B(INT64_MIN), DATE(2020, 1, 1)}, "22008 Datetime field overflow"},
        {"TIMESTAMPADD", {K("SQL_TSI_SECOND"), I(2147483647), TS(1990, 1, 1)}, "ts 2058-01-19 03:14:07"},
        // Units other than the SQL_TSI_ names are refused.
        {"TIMESTAMPADD", {K("DAY"), I(1), DATE(2020, 1, 1)}, "HY000 TIMESTAMPADD unknown interval argument"},
        {"TIMESTAMPADD", {S("SQL_TSI_DAY"), I(1), DATE(2020, 1, 1)}, "date 2020-01-02"},
    };
    RUN_CASES(cases);
}

TEST_F(DatetimeFunctions, TimestampDiffCases) {
    const std::string range = "22003 Numeric value out of range";
    std::vector<Case> cases = {
        {"TIMESTAMPDIFF", {K("SQL_TSI_DAY"), TS(2000, 1, 2), TS(2000, 1, 1, 12)}, "0"},
        {"TIMESTAMPDIFF", {K("SQL_TSI_DAY"), TS(2000, 1, 1, 12), TS(2000, 1, 2)}, "0"},
        {"TIMESTAMPDIFF", {K("SQL_TSI_HOUR"), TS(2000, 1, 2), TS(2000, 1, 1, 12)}, "-12"},
        {"TIMESTAMPDIFF", {K("SQL_TSI_HOUR"), TS(2000, 1, 1, 12), TS(2000, 1, 2)}, "12"},
        {"TIMESTAMPDIFF", {K("Sql_Tsi_Minute"), TS(2000, 1, 1), TS(2000, 1, 1, 1, 1, 59)}, "61"},
        {"TIMESTAMPDIFF", {K("SQL_TSI_SECOND"), TS(1930, 1, 1), TS(2000, 1, 1)}, range},
        {"TIMESTAMPDIFF", {K("SQL_TSI_SECOND"), TS(2000, 1, 1), TS(1930, 1, 1)}, range},
        {"TIMESTAMPDIFF", {K("SQL_TSI_SECOND"), TS(2000, 1, 1), TS(2068, 1, 19, 3, 14, 7)}, "2147483647"},
        {"TIMESTAMPDIFF", {K("SQL_TSI_SECOND"), TS(2068, 1, 19, 3, 14, 8), TS(2000, 1, 1)}, "-2147483648"},
        {"TIMESTAMPDIFF", {K("SQL_TSI_FRAC_SECOND"), TS(2000, 1, 1), TS(2000, 1, 1, 0, 0, 2, 5)}, "2000000005"},
        {"TIMESTAMPDIFF", {K("SQL_TSI_FRAC_SECOND"), TS(2000, 1, 1), TS(2000, 1, 1, 0, 0, 3)}, range},
        {"TIMESTAMPDIFF", {K("SQL_TSI_WEEK"), DATE(2020, 1, 1), DATE(2020, 1, 14)}, "1"},
        {"TIMESTAMPDIFF", {K("SQL_TSI_WEEK"), DATE(2020, 1, 15), DATE(2020, 1, 1)}, "-2"},
        {"TIMESTAMPDIFF", {K("SQL_TSI_DAY"), DATE(1, 1, 1), DATE(9999, 12, 31)}, "3652058"},
        {"TIMESTAMPDIFF", {K("SQL_TSI_YEAR"), DATE(1, 1, 1), DATE(9999, 12, 31)}, "9998"},
        // Mixed kinds: a time is on the start instant's date (2020-09-13).
        {"TIMESTAMPDIFF", {K("SQL_TSI_HOUR"), DATE(2020, 9, 13), TIME(10, 0, 0)}, "10"},
        {"TIMESTAMPDIFF", {K("SQL_TSI_DAY"), S("2020-01-01"), DATE(2020, 3, 1)}, "60"},
        {"TIMESTAMPDIFF", {K("SQL_TSI_DECADE"), DATE(2000, 1, 1), DATE(2020, 1, 1)},
         "HY000 TIMESTAMPDIFF unknown interval argument"},
    };
    RUN_CASES(cases);
}

// Calendar units count whole months: at month ends the earlier date's day is
// taken as the later month's last day when that month is shorter.
TEST_F(DatetimeFunctions, TimestampDiffMonthEndsAndLeapDays) {
    struct Row {
        const char* unit;
        VALUE* a;
        VALUE* b;
        int expect;
    } rows[] = {
        {"SQL_TSI_MONTH", DATE(2000, 1, 31), DATE(2000, 2, 29), 1},
        {"SQL_TSI_MONTH", DATE(2000, 1, 31), DATE(2000, 2, 28), 0},
        {"SQL_TSI_MONTH", DATE(2001, 1, 31), DATE(2001, 2, 28), 1},
        {"SQL_TSI_MONTH", DATE(2001, 1, 31), DATE(2001, 2, 27), 0},
        {"SQL_TSI_MONTH", DATE(2001, 1, 30), DATE(2001, 2, 28), 1},
        {"SQL_TSI_MONTH", DATE(2000, 3, 31), DATE(2000, 2, 29), -1},
        {"SQL_TSI_MONTH", DATE(2000, 3, 30), DATE(2000, 2, 29), -1},
        {"SQL_TSI_MONTH", DATE(2000, 2, 29), DATE(2000, 3, 28), 0},
        {"SQL_TSI_MONTH", DATE(2000, 2, 29), DATE(2000, 3, 29), 1},
        {"SQL_TSI_MONTH", TS(2000, 1, 31, 10), TS(2000, 2, 29, 9, 59, 59), 0},
        {"SQL_TSI_MONTH", TS(2000, 1, 31, 10), TS(2000, 2, 29, 10), 1},
        {"SQL_TSI_MONTH", TS(1999, 12, 31, 23, 59, 59, 999999999), TS(2000, 1, 31, 23, 59, 59, 999999998), 0},
        {"SQL_TSI_MONTH", DATE(1999, 12, 15), DATE(2000, 1, 15), 1},
        {"SQL_TSI_QUARTER", DATE(2000, 1, 15), DATE(2000, 4, 14), 0},
        {"SQL_TSI_QUARTER", DATE(2000, 1, 15), DATE(2000, 4, 15), 1},
        {"SQL_TSI_QUARTER", DATE(2000, 11, 30), DATE(2001, 2, 28), 1},
        {"SQL_TSI_QUARTER", DATE(2001, 2, 28), DATE(2000, 11, 30), -1},
        {"SQL_TSI_YEAR", DATE(2000, 2, 29), DATE(2001, 2, 28), 1},
        {"SQL_TSI_YEAR", DATE(2000, 2, 29), DATE(2004, 2, 28), 3},
        {"SQL_TSI_YEAR", DATE(2000, 2, 29), DATE(2004, 2, 29), 4},
        {"SQL_TSI_YEAR", DATE(2004, 2, 29), DATE(2000, 2, 29), -4},
        {"SQL_TSI_YEAR", DATE(1999, 12, 31), DATE(2000, 1, 1), 0},
        {"SQL_TSI_DAY", DATE(2000, 2, 28), DATE(2000, 3, 1), 2},
        {"SQL_TSI_DAY", DATE(2001, 2, 28), DATE(2001, 3, 1), 1},
        {"SQL_TSI_DAY", DATE(1900, 2, 28), DATE(1900, 3, 1), 1},
        {"SQL_TSI_DAY", DATE(2000, 12, 31), DATE(2001, 1, 1), 1},
        {"SQL_TSI_HOUR", DATE(2000, 2, 28), DATE(2000, 3, 1), 48},
        {"SQL_TSI_SECOND", TS(2000, 2, 28, 23, 59, 59), TS(2000, 3, 1), 86401},
    };
    for (const Row& r : rows) {
        bool failed = false;
        EXPECT_EQ(diff(K(r.unit), r.a, r.b, &failed), r.expect)
            << r.unit << " " << describe(r.a) << " -> " << describe(r.b);
        EXPECT_FALSE(failed);
    }
}

// Every one-second step of a day, and of a day that crosses into a leap day
// and a new month: exact in every unit, in both directions.
TEST_F(DatetimeFunctions, TimestampDiffIsExactForEverySecondOfADay) {
    NODE* frac = K("SQL_TSI_FRAC_SECOND");
    NODE* second = K("SQL_TSI_SECOND");
    NODE* minute = K("SQL_TSI_MINUTE");
    NODE* hour = K("SQL_TSI_HOUR");
    NODE* day = K("SQL_TSI_DAY");
    struct Start {
        int y, m, d, h;
    } starts[] = {{2021, 3, 14, 0}, {2000, 2, 28, 12}, {1999, 12, 31, 20}};
    for (const Start& s : starts) {
        VALUE* a = TS(s.y, s.m, s.d, s.h);
        VALUE* b = TS(s.y, s.m, s.d, s.h);
        int64_t a_day = ymd_to_jdnl(s.y, s.m, s.d, -1);
        int mismatches = 0;
        for (int k = 0; k < 86400; ++k) {
            // b = a + k seconds, its fields worked out independently.
            int64_t seconds = s.h * 3600 + k;
            int yy, mm, dd;
            jdnl_to_ymd(a_day + seconds / 86400, &yy, &mm, &dd, -1);
            b->data.ts = {static_cast<SQLSMALLINT>(yy), static_cast<SQLUSMALLINT>(mm), static_cast<SQLUSMALLINT>(dd),
                          static_cast<SQLUSMALLINT>(seconds % 86400 / 3600),
                          static_cast<SQLUSMALLINT>(seconds % 3600 / 60), static_cast<SQLUSMALLINT>(seconds % 60), 0};
            bool ok = diff(second, a, b) == k && diff(second, b, a) == -k && diff(minute, a, b) == k / 60 &&
                      diff(minute, b, a) == -(k / 60) && diff(hour, a, b) == k / 3600 &&
                      diff(hour, b, a) == -(k / 3600) && diff(day, a, b) == 0 && diff(day, b, a) == 0;
            if (k <= 2) ok = ok && diff(frac, a, b) == int64_t{k} * 1000000000;
            if (!ok && ++mismatches < 5) ADD_FAILURE() << "offset " << k << " from " << describe(a);
        }
        EXPECT_EQ(mismatches, 0);
        // One second short of a day, and the whole day.
        b->data.ts = a->data.ts;
        b->data.ts.fraction = 999999999;
        ASSERT_EQ(timestamp_add(&b->data.ts, &b->data.ts, 0, 86399, 0), VALUE_OK);
        EXPECT_EQ(diff(day, a, b), 0);
        EXPECT_EQ(diff(second, a, b), 86399);
        ASSERT_EQ(timestamp_add(&b->data.ts, &b->data.ts, 0, 0, 1), VALUE_OK);
        EXPECT_EQ(diff(day, a, b), 1);
        EXPECT_EQ(diff(day, b, a), -1);
    }
}

// TIMESTAMPADD then TIMESTAMPDIFF with the same unit gives the count back,
// from month ends, leap days and the last nanosecond of a year.
TEST_F(DatetimeFunctions, TimestampAddRoundTrips) {
    const char* units[] = {"SQL_TSI_FRAC_SECOND", "SQL_TSI_SECOND", "SQL_TSI_MINUTE", "SQL_TSI_HOUR",
                           "SQL_TSI_DAY",         "SQL_TSI_WEEK",   "SQL_TSI_MONTH",  "SQL_TSI_QUARTER",
                           "SQL_TSI_YEAR"};
    VALUE* bases[] = {TS(2000, 1, 31, 10, 20, 30), TS(2000, 2, 29), TS(2001, 3, 31, 23, 59, 59),
                      TS(1999, 12, 31, 23, 59, 59, 999999999), DATE(2004, 8, 31), TS(2021, 5, 30, 12)};
    int failures = 0;
    for (const char* unit_name : units) {
        NODE* unit = K(unit_name);
        for (VALUE* base : bases)
            for (int n = -60; n <= 60; ++n) {
                VALUE* moved = add(unit, n, base);
                ASSERT_NE(moved, nullptr);
                int64_t back = diff(unit, base, moved);
                if (back != n && ++failures < 10)
                    ADD_FAILURE() << unit_name << " " << n << " from " << describe(base) << " gave " << back
                                  << " via " << describe(moved);
                release_value(pool, moved);
            }
    }
    EXPECT_EQ(failures, 0);
}

TEST_F(DatetimeFunctions, DateDiffAndDatePart) {
    VALUE* a = TS(2000, 1, 2);
    VALUE* b = TS(2000, 1, 1, 12);
    std::vector<Case> cases = {
        {"DATEDIFF", {S("d"), a, b}, call("TIMESTAMPDIFF", {K("SQL_TSI_DAY"), a, b})},
        {"DATEDIFF", {S("h"), a, b}, "-12"},
        {"DATEDIFF", {S("n"), b, a}, "720"},
        {"DATEDIFF", {S("s"), b, a}, "43200"},
        {"DATEDIFF", {S("ww"), DATE(2020, 1, 1), DATE(2020, 1, 15)}, "2"},
        {"DATEDIFF", {S("m"), DATE(2020, 1, 31), DATE(2020, 2, 29)}, "1"},
        {"DATEDIFF", {S("q"), DATE(2020, 1, 1), DATE(2021, 1, 1)}, "4"},
        {"DATEDIFF", {S("yyyy"), DATE(2020, 1, 1), DATE(2021, 1, 1)}, "1"},
        {"DATEDIFF", {S("D"), a, b}, "HY000 DateDiff unknown interval argument"},
        {"DATEDIFF", {K("D"), a, b}, "HY000 DateDiff unknown interval argument"},
        {"DATEDIFF", {S("y"), a, b}, "HY000 DateDiff day of year not supported"},
        {"DATEDIFF", {S("w"), a, b}, "HY000 DateDiff weekday not supported"},
        {"DATEDIFF", {NUL(VT_CHAR), a, b}, "HY000 DateDiff unknown interval argument"},
        {"DATEPART", {S("s"), TS(2001, 2, 3, 4, 5, 6)}, "6"},
        {"DATEPART", {S("n"), TS(2001, 2, 3, 4, 5, 6)}, "5"},
        {"DATEPART", {S("h"), TS(2001, 2, 3, 4, 5, 6)}, "4"},
        {"DATEPART", {S("d"), TS(2001, 2, 3, 4, 5, 6)}, "3"},
        {"DATEPART", {S("m"), DATE(2001, 2, 3)}, "2"},
        {"DATEPART", {S("yyyy"), DATE(2001, 2, 3)}, "2001"},
        {"DATEPART", {S("q"), DATE(2001, 3, 31)}, "1"},
        {"DATEPART", {S("q"), DATE(2001, 12, 1)}, "4"},
        {"DATEPART", {S("w"), DATE(2020, 9, 13)}, "1"},
        {"DATEPART", {S("ww"), DATE(2020, 1, 5)}, "2"},
        {"DATEPART", {S("y"), DATE(2000, 12, 31)}, "366"},
        {"DATEPART", {S("h"), DATE(2001, 2, 3)}, "0"},
        {"DATEPART", {S("d"), TIME(1, 2, 3)}, "13"},
        {"DATEPART", {S("x"), DATE(2001, 2, 3)}, "HY000 DatePart unknown interval argument"},
        {"DATEPART", {S("S"), DATE(2001, 2, 3)}, "HY000 DatePart unknown interval argument"},
    };
    RUN_CASES(cases);
}

TEST_F(DatetimeFunctions, Cdate) {
    SQL_TIMESTAMP_STRUCT raw = {2001, 2, 3, 4, 5, 6, 7};
    std::string bytes(reinterpret_cast<const char*>(&raw), sizeof raw);
    char today[16];
    std::snprintf(today, sizeof today, "%04d-%02d-%02d", current_year(), current_month(), current_day());
    std::vector<Case> cases = {
        {"CDATE", {S("2001-02-03 04:05:06")}, "ts 2001-02-03 04:05:06"},
        {"CDATE", {S("2001-02-03")}, "ts 2001-02-03 00:00:00"},
        {"CDATE", {S("{ts '2001-02-03 04:05:06.5'}")}, "ts 2001-02-03 04:05:06.500000000"},
        {"CDATE", {S("{d '2001-02-03'}")}, "ts 2001-02-03 00:00:00"},
        {"CDATE", {S("04:05:06")}, std::string("ts ") + today + " 04:05:06"},
        {"CDATE", {LONG("2001-02-03 04:05:06")}, "ts 2001-02-03 04:05:06"},
        {"CDATE", {TS(2001, 2, 3, 4, 5, 6, 7)}, "ts 2001-02-03 04:05:06.7"},
        {"CDATE", {DATE(2001, 2, 3)}, "ts 2001-02-03 00:00:00"},
        {"CDATE", {TIME(4, 5, 6)}, std::string("ts ") + today + " 04:05:06"},
        {"CDATE", {BIN(bytes)}, "ts 2001-02-03 04:05:06.7"},
        {"CDATE", {BIN(bytes + "extra")}, "ts 2001-02-03 04:05:06.7"},
        {"CDATE", {BIN(bytes.substr(0, 15))}, "HY000 Underflow in CAST"},
        {"CDATE", {LONG(bytes, true)}, "ts 2001-02-03 04:05:06.7"},
        {"CDATE", {LONG("short", true)}, "HY000 Underflow in CAST"},
        {"CDATE", {I(5)}, "ts 0000-00-00 00:00:00"},
        {"CDATE", {D(5.5)}, "ts 0000-00-00 00:00:00"},
        {"CDATE", {IVL(3, 86400)}, "ts 0000-00-00 00:00:00"},
        {"CDATE", {S("2001-02-30")}, "22007 Invalid datetime format [ISO 9075]"},
        {"CDATE", {S("garbage")}, "22007 Invalid datetime format [ISO 9075]"},
    };
    RUN_CASES(cases);
}

}  // namespace
