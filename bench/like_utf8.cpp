// LIKE and character counting over UTF-8 names (ASCII, accented, CJK and
// emoji) in memory, 1,000,000 rows, against SQLite's in-memory database doing
// the same in the same run:
//
//   sum(name LIKE 'Caf_ %'), sum(name LIKE '%_ltd'), sum(CHAR_LENGTH(name))
//
// The counts of both sides are printed and must agree.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/like_match.h"
#include "support/utf8_text.h"

#ifdef TV_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace {

constexpr int kRows = 1000000;

// Built by the lambda on the first call and kept until exit, so both benchmarks read the same rows
// and their counts can be compared. Each calls it ahead of its timed loop, which keeps the
// building out of the figures.
const std::vector<std::string>& names() {
    static const std::vector<std::string> all = [] {
        // The last name is split into two literals because a hex escape takes in all hex digits
        // that follow it: unsplit, the d would become part of the escape before it.
        const char* first[] = {"Caf\xc3\xa9", "Cafe", "M\xc3\xbcller", "Acme", "\xe6\x9d\xb1\xe4\xba\xac",
                               "Soci\xc3\xa9t\xc3\xa9", "Blue Sky", "\xf0\x9f\x9a\x80 Rocket", "Northwind", "\xc5\x81\xc3\xb3""d\xc5\xba"};
        const char* second[] = {"Ltd", "GmbH", "\xe6\xa0\xaa\xe5\xbc\x8f\xe4\xbc\x9a\xe7\xa4\xbe", "Inc", "S.A.",
                                "Holdings", "ltd", "\xe2\x98\x95 Bar"};
        std::vector<std::string> out;
        out.reserve(kRows);
        unsigned seed = 4242;
        // Unsigned arithmetic wraps modulo 2^32, and the fixed seed repeats the same sequence on
        // each run. The low bits of such a generator repeat quickly, so they are shifted away
        // before the modulo: the first draw, 3892296291, becomes 15204282, which is index 2 in
        // either table.
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
        for (int i = 0; i < kRows; ++i)
            out.push_back(std::string(first[(next() >> 8) % 10]) + " " + second[(next() >> 8) % 8]);
        return out;
    }();
    return all;
}

struct Counts {
    long cafe = 0, ltd = 0, characters = 0;
    bool operator==(const Counts& o) const { return cafe == o.cafe && ltd == o.ltd && characters == o.characters; }
};

// The library may call a benchmark several times while it settles the iteration count, so these
// totals add up over the calls and main divides them by the matching run count.
double engine_seconds = 0, sqlite_seconds = 0;
int64_t engine_runs = 0, sqlite_runs = 0;
Counts engine_counts, sqlite_counts;

std::vector<unsigned char> compile(const std::string& pattern) {
    // Room for two code bytes per pattern byte and one more, 13 for the six bytes of "Caf_ %"; the
    // returned length then trims the buffer.
    std::vector<unsigned char> code(2 * pattern.size() + 1);
    code.resize(static_cast<size_t>(like_compile_text(pattern.data(), pattern.size(), '\\', code.data())));
    return code;
}

void BM_EngineLikeAndLength(benchmark::State& state) {
    const std::vector<std::string>& rows = names();
    const std::vector<unsigned char> cafe = compile("Caf_ %"), ltd = compile("%_ltd");
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        Counts c;
        for (const std::string& name : rows) {
            c.cafe += like_match_text(cafe.data(), name.data(), name.size());
            c.ltd += like_match_text(ltd.data(), name.data(), name.size());
            // Characters, not bytes: "Café Ltd" adds 8 although it takes 9 bytes.
            c.characters += utf8_count(name);
        }
        engine_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        engine_runs++;
        engine_counts = c;
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_EngineLikeAndLength)->Unit(benchmark::kMillisecond);

#ifdef TV_HAVE_SQLITE3
void BM_SQLiteLikeAndLength(benchmark::State& state) {
    const std::vector<std::string>& rows = names();
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(name TEXT); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?)", -1, &insert, nullptr);
    for (const std::string& name : rows) {
        // SQLITE_STATIC tells SQLite not to copy the text, which holds because the names outlive
        // the statement.
        sqlite3_bind_text(insert, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* query = nullptr;
    // LIKE yields 0 or 1, so its sum is a row count, and aggregates without GROUP BY give exactly
    // one row. SQLite's LIKE ignores ASCII case by default, so '%_ltd' counts "Ltd" and "ltd"
    // alike, and the engine must do so too for the counts to agree.
    sqlite3_prepare_v2(db, "SELECT sum(name LIKE 'Caf_ %'), sum(name LIKE '%_ltd'), sum(length(name)) FROM t", -1,
                       &query, nullptr);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        sqlite3_step(query);
        Counts c{static_cast<long>(sqlite3_column_int64(query, 0)), static_cast<long>(sqlite3_column_int64(query, 1)),
                 static_cast<long>(sqlite3_column_int64(query, 2))};
        sqlite3_reset(query);
        sqlite_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sqlite_runs++;
        sqlite_counts = c;
        benchmark::DoNotOptimize(c);
    }
    // The statement goes first, since sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(query);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SQLiteLikeAndLength)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A filter or a build without SQLite can leave one side with no runs; the check then skips the
    // comparison and avoids dividing by zero.
    if (engine_runs && sqlite_runs) {
        double ours = engine_seconds / engine_runs, theirs = sqlite_seconds / sqlite_runs;
        std::printf("counts: engine %ld %ld %ld, sqlite %ld %ld %ld%s\n", engine_counts.cafe, engine_counts.ltd,
                    engine_counts.characters, sqlite_counts.cafe, sqlite_counts.ltd, sqlite_counts.characters,
                    engine_counts == sqlite_counts ? "" : "  (MISMATCH)");
        std::printf("engine %.1f ms, sqlite :memory: %.1f ms per %d rows: ratio %.2f\n", ours * 1e3, theirs * 1e3,
                    kRows, ours / theirs);
    }
    return 0;
}
