// 100,000 timestamp texts ("2001-02-03 10:20:30.5" and the like) through the
// literal parser's timestamp wrapper, against the C library's strptime with
// the same range checks (month length, hour <= 24, minute <= 59, second <=
// 62) and the fraction read by hand, in the same run. Reports texts per second
// and the ratio to the baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "sql/literal_parser.h"
#include "support/datetime.h"

namespace {

constexpr int kTexts = 100000;

// Made once, on the first call, and shared by the check in main and both benchmarks. Since main
// runs that check first, the texts exist before the first timing starts.
const std::vector<std::string>& texts() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v;
        v.reserve(kTexts);
        unsigned seed = 12345;
        for (int i = 0; i < kTexts; ++i) {
            // One draw supplies all six fields from differently shifted bits. The first,
            // 3554416254, gives "2004-07-02 20:29:31". Days stop at 28, so the date exists in any
            // month.
            seed = seed * 1103515245u + 12345u;
            char b[64];
            int year = 1990 + static_cast<int>(seed % 40), month = 1 + static_cast<int>((seed >> 8) % 12);
            int day = 1 + static_cast<int>((seed >> 12) % 28), hour = static_cast<int>((seed >> 16) % 24);
            int minute = static_cast<int>((seed >> 20) % 60), second = static_cast<int>((seed >> 24) % 60);
            // Odd rows get a fraction without leading zeros, so its length varies from one to
            // three digits: row 5 ends in ".5", which means half a second, and row 1001 ends in
            // ".1".
            if (i % 2)
                std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%d", year, month, day, hour, minute, second,
                              i % 1000);
            else
                std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
            v.emplace_back(b);
        }
        return v;
    }();
    return all;
}

void BM_LiteralParser(benchmark::State& state) {
    const auto& all = texts();
    int64_t failures = 0;
    for (auto _ : state) {
        for (const std::string& t : all) {
            SQL_TIMESTAMP_STRUCT ts;
            // Zero means success. Failures are counted here and reported after the loop, so the
            // timed path carries just an increment.
            if (parse_timestamp_value(nullptr, t.c_str(), &ts) != 0) ++failures;
            benchmark::DoNotOptimize(ts);
        }
    }
    if (failures) state.SkipWithError("a text did not parse");
    state.SetItemsProcessed(state.iterations() * kTexts);
}

// The baseline: strptime, the fraction by hand, the same range checks.
bool strptime_timestamp(const char* text, SQL_TIMESTAMP_STRUCT* out) {
    // Zeroed first, because strptime writes the fields its format names and may leave the others
    // alone.
    struct tm tm{};
    const char* rest = strptime(text, "%Y-%m-%d %H:%M:%S", &tm);
    if (!rest) return false;
    uint32_t fraction = 0;
    if (*rest == '.') {
        ++rest;
        int digits = 0;
        while (*rest >= '0' && *rest <= '9') {
            // The counter moves on for each digit, but digits after the ninth are dropped, so the
            // value stays at or below 999999999 and fits 32 bits.
            if (digits++ < 9) fraction = fraction * 10 + static_cast<uint32_t>(*rest - '0');
            ++rest;
        }
        // Scales to billionths of a second: ".5" has one digit, so 5 is multiplied by ten eight
        // times and becomes 500000000. With nine or more digits the loop does nothing.
        for (; digits < 9; ++digits) fraction *= 10;
    }
    // Text left over after the seconds or the fraction makes the whole value invalid.
    if (*rest) return false;
    int year = tm.tm_year + 1900, month = tm.tm_mon + 1;
    // The month is tested first, so days_in_month is called just for months 1 to 12. The day test
    // is needed because strptime takes a day up to 31 whatever the month, as in "2001-02-31".
    if (month < 1 || month > 12 || tm.tm_mday < 1 || tm.tm_mday > days_in_month(year, month)) return false;
    if (tm.tm_hour > 24 || tm.tm_min > 59 || tm.tm_sec > 62) return false;
    *out = {static_cast<SQLSMALLINT>(year), static_cast<SQLUSMALLINT>(month), static_cast<SQLUSMALLINT>(tm.tm_mday),
            static_cast<SQLUSMALLINT>(tm.tm_hour), static_cast<SQLUSMALLINT>(tm.tm_min),
            static_cast<SQLUSMALLINT>(tm.tm_sec), fraction};
    return true;
}

void BM_StrptimeBaseline(benchmark::State& state) {
    const auto& all = texts();
    int64_t failures = 0;
    for (auto _ : state) {
        for (const std::string& t : all) {
            SQL_TIMESTAMP_STRUCT ts;
            if (!strptime_timestamp(t.c_str(), &ts)) ++failures;
            benchmark::DoNotOptimize(ts);
        }
    }
    if (failures) state.SkipWithError("a text did not parse");
    state.SetItemsProcessed(state.iterations() * kTexts);
}

// Both read every text to the same fields (checked once before timing).
bool same_results() {
    for (const std::string& t : texts()) {
        // Both start zeroed, so the memcmp of the whole structs sees no leftover stack bytes.
        SQL_TIMESTAMP_STRUCT a{}, b{};
        if (parse_timestamp_value(nullptr, t.c_str(), &a) != 0 || !strptime_timestamp(t.c_str(), &b)) return false;
        if (std::memcmp(&a, &b, sizeof a) != 0) return false;
    }
    return true;
}

}  // namespace

BENCHMARK(BM_LiteralParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrptimeBaseline)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!same_results()) {
        std::fprintf(stderr, "the literal parser and the baseline disagree\n");
        return 1;
    }
    // Prints runs as the console reporter does and also keeps the two times needed for the ratio.
    // Both benchmarks use milliseconds, so the unit cancels out.
    struct Ratio : benchmark::ConsoleReporter {
        double parser = 0, baseline = 0;
        void ReportRuns(const std::vector<Run>& runs) override {
            ConsoleReporter::ReportRuns(runs);
            for (const Run& r : runs) {
                if (r.run_name.function_name == "BM_LiteralParser") parser = r.GetAdjustedRealTime();
                if (r.run_name.function_name == "BM_StrptimeBaseline") baseline = r.GetAdjustedRealTime();
            }
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A time stays 0 when a filter leaves its benchmark out, and no ratio is printed then.
    if (reporter.parser > 0 && reporter.baseline > 0)
        std::printf("literal parser / strptime baseline: %.2f times the baseline's time\n",
                    reporter.parser / reporter.baseline);
    benchmark::Shutdown();
    return 0;
}
