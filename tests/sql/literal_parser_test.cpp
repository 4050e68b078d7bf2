// The date, time, timestamp and interval literal parser and its wrappers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame/handles.h"
#include "sql/literal_parser.h"
#include "stmt/bare_statement.h"
#include "support/datetime.h"
#include "support/diag.h"
#include "support/value.h"

namespace {

using LiteralParser = BareStatement;

// Renders a timestamp as one string so that a single comparison covers all seven fields. The
// fraction counts nanoseconds and is padded to nine digits: half a second reads .500000000, and
// one nanosecond reads .000000001.
std::string ts_text(const SQL_TIMESTAMP_STRUCT& t) {
    char b[64];
    // The buffer holds even nonsense fields: at most 6 characters of year, five fields of 5
    // digits, 10 digits of fraction and 6 separators make 47 characters plus the terminator. The
    // cast matches %u on platforms where the ODBC fraction type is an unsigned long.
    std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, static_cast<unsigned>(t.fraction));
    return b;
}

// Refused and accepted rows alternate on the same stmt_, so a diagnostic left over from one row
// would fail the next accepted one. The rows fix the leap-year rule (2000 has a 29 February, 1900
// and 2001 do not), slashes as separators, and a timestamp escape giving up its date part.
TEST_F(LiteralParser, Dates) {
    struct Case {
        const char* text;
        const char* expect;  // "y-m-d", or "" for 22007
    } cases[] = {
        {"2001-02-29", ""},
        {"2000-02-29", "2000-02-29"},
        {"1900-02-29", ""},
        {"2001/02/28", "2001-02-28"},
        {"2001-02/28", "2001-02-28"},
        {"  2001-12-31", "2001-12-31"},
        {" {d '2001-01-01'}", "2001-01-01"},
        {"{D '2001-01-01'}", ""},
        {"{ts '2001-01-01 10:20:30'}", "2001-01-01"},
        {"2001-13-01", ""},
        {"2001-00-01", ""},
        {"2001-01-00", ""},
        {"2001-04-31", ""},
        {"99999-01-01", ""},
        {"2001-01", ""},
        {"2001-01-01x", ""},
        {"2001-01-01'}", ""},
        {"", ""},
        {"{d '2001-01-01'} extra", ""},
        {"2001-01-99999999999999999999", ""},
    };
    for (const Case& c : cases) {
        SQL_DATE_STRUCT d{};
        int rc = parse_date_value(stmt_, c.text, &d);
        // An empty expectation selects the refused branch, so the table needs no separate flag.
        // The row whose input text is itself empty is also a refused one.
        if (*c.expect) {
            ASSERT_EQ(rc, 0) << c.text;
            char b[32];
            std::snprintf(b, sizeof b, "%04d-%02u-%02u", d.year, d.month, d.day);
            EXPECT_EQ(std::string(b), c.expect) << c.text;
            EXPECT_EQ(posted(), "") << c.text;
        } else {
            EXPECT_EQ(rc, -1) << c.text;
            EXPECT_EQ(posted(), "22007 Invalid datetime format") << c.text;
        }
    }
}

// Hour 24 and seconds up to 62 are accepted, while hour 25, minute 60 and second 63 are refused. A
// timestamp escape yields its time part, but a date escape has no time to give and is refused, as
// is a time without seconds.
TEST_F(LiteralParser, Times) {
    struct Case {
        const char* text;
        int h, m, s;  // h -1: 22007
    } cases[] = {
        {"24:00:00", 24, 0, 0},  {"23:59:62", 23, 59, 62}, {"23:60:00", -1, 0, 0}, {"25:00:00", -1, 0, 0},
        {"23:59:63", -1, 0, 0},  {"{t '01:02:03'}", 1, 2, 3}, {"1:2:3", 1, 2, 3},  {"10:20", -1, 0, 0},
        {"{ts '2001-01-01 04:05:06'}", 4, 5, 6}, {"{d '2001-01-01'}", -1, 0, 0}, {"ab:cd:ef", -1, 0, 0},
    };
    for (const Case& c : cases) {
        SQL_TIME_STRUCT t{};
        int rc = parse_time_value(stmt_, c.text, &t);
        // The hour doubles as the outcome flag. It is compared with >= 0 so that a midnight row,
        // with hour 0, would still count as an accepted one.
        if (c.h >= 0) {
            ASSERT_EQ(rc, 0) << c.text;
            EXPECT_EQ(t.hour, c.h) << c.text;
            EXPECT_EQ(t.minute, c.m) << c.text;
            EXPECT_EQ(t.second, c.s) << c.text;
            EXPECT_EQ(posted(), "") << c.text;
        } else {
            EXPECT_EQ(rc, -1) << c.text;
            EXPECT_EQ(posted(), "22007 Invalid datetime format") << c.text;
        }
    }
}

TEST_F(LiteralParser, Timestamps) {
    char today[16];
    // A time without a date takes the current day, so the expected text for that row has to be
    // built at run time from the same date helpers.
    std::snprintf(today, sizeof today, "%04d-%02d-%02d", current_year(), current_month(), current_day());
    struct Case {
        const char* text;
        // This is a std::string and not a char pointer because the row for a bare time joins
        // today's date to its text, and the table has to own the result.
        std::string expect;  // "" for 22007
    } cases[] = {
        {"2001-01-01 10:20:30.5", "2001-01-01 10:20:30.500000000"},
        {"2001-01-01 10:20:30.000000001", "2001-01-01 10:20:30.000000001"},
        {"2001-01-01 10:20:30.1234567891", "2001-01-01 10:20:30.123456789"},
        {"2001-01-01T10:20:30+01:00", "2001-01-01 10:20:30.000000000"},
        {"2001-01-01T10:20:30-05:30", "2001-01-01 10:20:30.000000000"},
        {"2001-01-01T10:20:30", "2001-01-01 10:20:30.000000000"},
        {"2001-01-01", "2001-01-01 00:00:00.000000000"},
        {"10:20:30", std::string(today) + " 10:20:30.000000000"},
        {"{ts '2004-02-29 23:59:59'}", "2004-02-29 23:59:59.000000000"},
        {"{d '2004-02-29'}", "2004-02-29 00:00:00.000000000"},
        {"2003-02-29 00:00:00", ""},
        {"2001-01-01 10:60:00", ""},
        {"2001-01-01 10:20", ""},
        {"2001-01-01 10:20:30.", ""},
        {"not a date", ""},
        {"{ts '2001-01-01 10:20:30'", ""},
    };
    // The rows with +01:00 and -05:30 both expect 10:20:30 again: an offset is accepted but does
    // not shift the time. A tenth fraction digit is dropped, while a point with no digit after it
    // is refused.
    for (const Case& c : cases) {
        SQL_TIMESTAMP_STRUCT t{};
        int rc = parse_timestamp_value(stmt_, c.text, &t);
        if (!c.expect.empty()) {
            ASSERT_EQ(rc, 0) << c.text;
            EXPECT_EQ(ts_text(t), c.expect) << c.text;
            EXPECT_EQ(posted(), "") << c.text;
        } else {
            EXPECT_EQ(rc, -1) << c.text;
            EXPECT_EQ(posted(), "22007 Invalid datetime format") << c.text;
        }
    }
}

// The text of a plain row carries no qualifier, so the code passed beside it decides how the
// fields are read: "1 2" under code 8 is one day and two hours. Codes 0 and 14 lie outside the
// accepted range. Text that does not read as an interval gives 22015; text that does, but breaks a
// limit such as two leading digits or 11 months, gives HY000.
TEST_F(LiteralParser, Intervals) {
    struct Case {
        const char* text;
        int code;
        const char* expect;  // interval_as_text mode 0, or the posted "SQLSTATE message"
        // A flag is needed here because expect holds text for both outcomes, so an empty string
        // cannot mark a refused row as it does in the date table.
        bool fails;
    } cases[] = {
        {"12", 3, "12", false},
        {"-12", 3, "-12", false},
        {"  -12", 3, "-12", false},
        {"+12", 3, "22015 Interval field overflow", true},
        {"1 2", 8, "1 02", false},
        {"1 SPACE 2", 8, "1 02", false},
        {"1 space 2", 8, "1 02", false},
        {"10.05", 6, "10.05", false},
        {".5", 6, "0.5", false},
        {"10.", 6, "10", false},
        {"100", 3, "HY000 General error: Invalid interval literal", true},
        {"1-2", 7, "1-02", false},
        {"1-12", 7, "HY000 General error: Invalid interval literal", true},
        {"5:30", 11, "5:30", false},
        {"1:02:03.25", 12, "1:02:03.25", false},
        {"3 04:05:06", 10, "3 04:05:06", false},
        {"3 04:05", 9, "3 04:05", false},
        {"3 04:05:06.5", 10, "3 04:05:06.5", false},
        {"2:30", 13, "2:30", false},
        {"2:30.5", 13, "2:30.5", false},
        {"", 3, "22015 Interval field overflow", true},
        {"abc", 3, "22015 Interval field overflow", true},
        {"1'} DAY {", 3, "22015 Interval field overflow", true},
        {"99999999999", 3, "HY000 General error: Invalid interval literal", true},
        {"12", 0, "HY000 General error: Invalid interval literal", true},
        {"12", 14, "HY000 General error: Invalid interval literal", true},
        // Escape forms as CAST writes them: used unchanged, precisions 0 meaning the defaults.
        {" {INTERVAL '7' MINUTE(0)}", 5, "7", false},
        {"{INTERVAL '7.25' SECOND(0,0)}", 6, "7.25", false},
        {"{INTERVAL '1 2' DAY TO HOUR(0)}", 8, "1 02", false},
        {"{INTERVAL '1-2' YEAR TO MONTH(3)}", 7, "1-02", false},
        {"{INTERVAL '3 04:05:06.5' DAY TO SECOND(0,0)}", 10, "3 04:05:06.5", false},
        {"{INTERVAL '3 04:05:06.5' DAY TO SECOND(2,0)}", 10, "3 04:05:06.5", false},
        {"{INTERVAL '3 04:05:06.55' DAY TO SECOND(1)}", 10, "HY000 General error: Invalid interval literal", true},
        {"{INTERVAL '123' DAY TO HOUR(0)}", 8, "HY000 General error: Invalid interval literal", true},
    };
    for (const Case& c : cases) {
        VALUE* v = NewValue(pool_, 0);
        int rc = parse_interval_value(stmt_, c.text, v, c.code);
        if (!c.fails) {
            // The message after << is evaluated only when the assertion fails, so on success this
            // call to posted() does not run and cannot disturb the check for an empty diagnostic
            // below.
            ASSERT_EQ(rc, 0) << c.text << " " << posted();
            char b[64];
            interval_as_text(v, b, sizeof b, 0);
            EXPECT_EQ(std::string(b), c.expect) << c.text;
            // The type must equal the requested code even for rows in escape form, which name
            // their own qualifier.
            EXPECT_EQ(v->data.iv.interval_type, c.code) << c.text;
            EXPECT_EQ(posted(), "") << c.text;
        } else {
            EXPECT_EQ(rc, -1) << c.text;
            EXPECT_EQ(posted(), c.expect) << c.text;
        }
        release_value(pool_, v);
    }
    // 1 day 2 hours is 26 hours in total; 10.05 seconds keeps its 50 ms.
    VALUE* v = NewValue(pool_, 0);
    // One VALUE serves both parses, so the second must replace the fields left by the first. One
    // day and two hours are 86400 + 7200 = 93600 seconds, which is 26 * 3600.
    ASSERT_EQ(parse_interval_value(stmt_, "1 2", v, 8), 0);
    EXPECT_EQ(get_base_value(v, nullptr), 26 * 3600);
    ASSERT_EQ(parse_interval_value(stmt_, "10.05", v, 6), 0);
    // Starting from 0 shows that the call really writes the fraction: 0.05 seconds is 50000000
    // nanoseconds, and the whole seconds are returned separately.
    uint32_t fraction = 0;
    EXPECT_EQ(get_base_value(v, &fraction), 10);
    EXPECT_EQ(fraction, 50000000u);
}

// Calls the parser below the wrappers to tell its results apart: 0 for success, 1 for text the
// grammar rejects, and -1 for well-formed text that does not suit the request or breaks a limit.
// One handle serves all the calls, so a failure must not spoil the next parse.
TEST_F(LiteralParser, ParseKindsAndErrorText) {
    DATAIO_HANDLE* h = dataio_alloc_handle(pool_);
    ASSERT_NE(h, nullptr);
    SQL_TIMESTAMP_STRUCT ts;
    // The filler makes a field that the parser leaves unwritten visible. If the time fields were
    // not cleared, the text expected after the date escape could not end in zeros.
    std::memset(&ts, 0x5a, sizeof ts);
    // A time does not suit a date; nothing beyond the cleared structure.
    EXPECT_EQ(dataio_parse(h, "{t '01:02:03'}", &ts, DATAIO_DATE), -1);
    EXPECT_EQ(dataio_parse(h, "{d '2001-02-03'}", &ts, DATAIO_TIMESTAMP), 0);
    EXPECT_EQ(ts_text(ts), "2001-02-03 00:00:00.000000000");
    // Control characters count as blanks.
    EXPECT_EQ(dataio_parse(h, "{d\t'2001-02-03'\n}", &ts, DATAIO_DATE), 0);
    EXPECT_EQ(ts.day, 3);
    EXPECT_EQ(dataio_parse(h, "{d '2001-02-03' x}", &ts, DATAIO_DATE), 1);
    EXPECT_STREQ(dataio_geterror(h), "syntax error near 'x'");
    EXPECT_EQ(dataio_parse(h, "{INTERVAL '100' DAY}", nullptr, 0), -1);
    EXPECT_STREQ(dataio_geterror(h), "Invalid INTERVAL literal near '}'");
    // Bounded: an over-long text is refused without being copied.
    std::string huge = "{d '" + std::string(100000, '1') + "'}";
    EXPECT_EQ(dataio_parse(h, huge.c_str(), &ts, DATAIO_DATE), 1);
    // The counterpart of the refused day of twenty nines: about 900 leading zeros still make day
    // 1, so the value of the digits decides and not how many there are.
    std::string long_digits = "{d '2001-01-" + std::string(900, '0') + "1'}";
    EXPECT_EQ(dataio_parse(h, long_digits.c_str(), &ts, DATAIO_DATE), 0);
    EXPECT_EQ(ts.day, 1);
    dataio_free_handle(h);
}

TEST_F(LiteralParser, ParsesRunOnSeveralThreads) {
    std::vector<std::thread> threads;
    // Sized before any thread starts, so the elements do not move. Each thread writes only its own
    // slot, which is why no lock is needed.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 1; i <= 500; ++i) {
                char text[64];
                // Adding t gives the threads different days at the same i, so state shared between
                // parses would show up as a wrong day. The remainder keeps the day within 1 to 28:
                // i = 27 with t = 0 gives 28, and i = 28 gives 1 again.
                int day = 1 + (i + t) % 28;
                std::snprintf(text, sizeof text, "2001-03-%02d 10:%02d:00", day, i % 60);
                SQL_TIMESTAMP_STRUCT ts{};
                // No statement is passed, so the outcome is judged by the return code and the
                // fields alone.
                if (parse_timestamp_value(nullptr, text, &ts) != 0 || ts.day != day || ts.minute != i % 60)
                    ++failures[t];
            }
        });
    // Joining comes before the counters are read; without it the reads would race with the
    // increments. It also keeps the assertions on the main thread.
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
