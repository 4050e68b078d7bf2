#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/cast.h"

namespace {

// Every type code the driver knows, and a few it does not.
const std::vector<int> kAllTypes = {
    SQL_CHAR, SQL_VARCHAR, SQL_LONGVARCHAR, SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR,
    SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY, SQL_NUMERIC, SQL_DECIMAL, SQL_INTEGER,
    SQL_SMALLINT, SQL_FLOAT, SQL_REAL, SQL_DOUBLE, SQL_TINYINT, SQL_BIGINT, SQL_BIT,
    SQL_DATE, SQL_TIME, SQL_TIMESTAMP, SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP,
    SQL_GUID, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 0, 99, 100,
};

TEST(CastRules, FullLegalityTable) {
    const std::set<int> text = {SQL_CHAR, SQL_VARCHAR, SQL_LONGVARCHAR};
    const std::set<int> bytes = {SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY};
    const std::set<int> numbers = {SQL_NUMERIC, SQL_DECIMAL, SQL_INTEGER, SQL_SMALLINT, SQL_FLOAT,
                                   SQL_REAL, SQL_DOUBLE, SQL_TINYINT, SQL_BIGINT};
    const std::set<int> single_intervals = {101, 102, 103, 104, 105, 106};
    const std::set<int> dates = {SQL_DATE, SQL_TYPE_DATE}, times = {SQL_TIME, SQL_TYPE_TIME},
                        stamps = {SQL_TIMESTAMP, SQL_TYPE_TIMESTAMP};
    auto join = [](std::initializer_list<std::set<int>> parts) {
        std::set<int> all;
        for (auto& p : parts) all.insert(p.begin(), p.end());
        return all;
    };
    for (int source : kAllTypes) {
        std::set<int> allowed;
        bool everything = false;
        if (text.count(source) || bytes.count(source))
            everything = true;
        else if (numbers.count(source))
            allowed = join({text, bytes, numbers, {SQL_BIT}, single_intervals});
        else if (source == SQL_BIT)
            allowed = join({text, bytes, numbers, {SQL_BIT}});
        else if (dates.count(source))
            allowed = join({text, bytes, dates, stamps});
        else if (times.count(source))
            allowed = join({text, bytes, times, stamps});
        else if (stamps.count(source))
            allowed = join({text, bytes, stamps});
        for (int target : kAllTypes)
            EXPECT_EQ(everything || allowed.count(target) ? 1 : 0, can_cast_types(source, target))
                << source << " -> " << target;
    }
}

SQL_INTERVAL_STRUCT ds(int code, unsigned d, unsigned h, unsigned m, unsigned s, unsigned frac = 0,
                       bool negative = false) {
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = static_cast<SQLINTERVAL>(code);
    iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    iv.intval.day_second = {d, h, m, s, frac};
    return iv;
}
SQL_INTERVAL_STRUCT ym(int code, unsigned y, unsigned m) {
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = static_cast<SQLINTERVAL>(code);
    iv.intval.year_month = {y, m};
    return iv;
}

TEST(CastRules, IntervalConversions) {
    struct Case {
        const char* name;
        SQL_INTERVAL_STRUCT from;
        int to;
        SQL_INTERVAL_STRUCT want;
    };
    const Case cases[] = {
        {"DAY 2 to HOUR", ds(SQL_IS_DAY, 2, 0, 0, 0), SQL_IS_HOUR, ds(SQL_IS_HOUR, 0, 48, 0, 0)},
        {"DAY TO HOUR 1 2 to MINUTE", ds(SQL_IS_DAY_TO_HOUR, 1, 2, 0, 0), SQL_IS_MINUTE,
         ds(SQL_IS_MINUTE, 0, 0, 1560, 0)},
        {"HOUR 30 to DAY TO HOUR", ds(SQL_IS_HOUR, 0, 30, 0, 0), SQL_IS_DAY_TO_HOUR,
         ds(SQL_IS_DAY_TO_HOUR, 1, 6, 0, 0)},
        {"MINUTE TO SECOND 90:30 to HOUR TO SECOND", ds(SQL_IS_MINUTE_TO_SECOND, 0, 0, 90, 30, 7),
         SQL_IS_HOUR_TO_SECOND, ds(SQL_IS_HOUR_TO_SECOND, 0, 1, 30, 30, 7)},
        {"MONTH 14 to YEAR TO MONTH", ym(SQL_IS_MONTH, 0, 14), SQL_IS_YEAR_TO_MONTH,
         ym(SQL_IS_YEAR_TO_MONTH, 1, 2)},
        {"DAY TO MINUTE to DAY TO HOUR is zero", ds(SQL_IS_DAY_TO_MINUTE, 1, 2, 3, 0),
         SQL_IS_DAY_TO_HOUR, ds(SQL_IS_DAY_TO_HOUR, 0, 0, 0, 0)},
        {"YEAR TO MONTH to YEAR is zero", ym(SQL_IS_YEAR_TO_MONTH, 3, 4), SQL_IS_YEAR, ym(SQL_IS_YEAR, 0, 0)},
        {"across families is zero", ym(SQL_IS_YEAR, 3, 0), SQL_IS_DAY, ds(SQL_IS_DAY, 0, 0, 0, 0)},
        {"sign is kept", ds(SQL_IS_DAY, 1, 0, 0, 0, 0, true), SQL_IS_HOUR, ds(SQL_IS_HOUR, 0, 24, 0, 0, 0, true)},
        {"fraction dropped without target seconds", ds(SQL_IS_SECOND, 0, 0, 0, 61, 5), SQL_IS_MINUTE_TO_SECOND,
         ds(SQL_IS_MINUTE_TO_SECOND, 0, 0, 1, 1, 5)},
    };
    for (const Case& c : cases) {
        SQL_INTERVAL_STRUCT got;
        ASSERT_TRUE(convert_interval(c.from, c.to, &got)) << c.name;
        EXPECT_EQ(c.want.interval_type, got.interval_type) << c.name;
        EXPECT_EQ(c.want.interval_sign, got.interval_sign) << c.name;
        EXPECT_EQ(0, memcmp(&c.want.intval, &got.intval, sizeof got.intval)) << c.name;
    }
    // A total past the field's range is refused rather than wrapped.
    SQL_INTERVAL_STRUCT got;
    EXPECT_FALSE(convert_interval(ds(SQL_IS_DAY, 4000000000u, 0, 0, 0), SQL_IS_SECOND, &got));
}

TEST(CastRules, LeadingFieldKeepsItsSign) {
    EXPECT_EQ(-5, interval_leading_value(ds(SQL_IS_DAY, 5, 0, 0, 0, 0, true)));
    EXPECT_EQ(7, interval_leading_value(ds(SQL_IS_MINUTE, 0, 0, 7, 0)));
    EXPECT_EQ(0, interval_leading_value(ds(SQL_IS_DAY_TO_HOUR, 1, 2, 0, 0)));
    EXPECT_EQ(14, interval_leading_value(ym(SQL_IS_MONTH, 0, 14)));
}

}  // namespace
