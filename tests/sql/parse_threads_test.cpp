// Parses on several threads at once give the trees of a single thread: all
// parse state lives in the parse handle (run it under ThreadSanitizer with
// scripts/tsan.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sexpr.h"
#include "sql/literals.h"

namespace {

const char* const kStatements[] = {
    "SELECT a, b + 1 AS c FROM t WHERE d BETWEEN ? AND ? ORDER BY 1",
    "SELECT x.* FROM s.t x JOIN u ON x.a = u.a WHERE u.b IN (1, 2, 3) AND NOT u.c LIKE 'x%'",
    "SELECT INTERVAL '1 2:3:4.5' DAY TO SECOND, {fn UCASE(a)}, CAST(b AS VARCHAR(5)) FROM t",
    "INSERT INTO t (a, b) VALUES (?, 'it''s')",
    "UPDATE t SET a = a * 2 WHERE b IS NULL OR c <> {d '2001-02-03'}",
    "SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v",
    "SELECT COUNT(DISTINCT a), MAX(b) FROM t GROUP BY c HAVING COUNT(*) > 1",
    "SELECT nosuch(1) FROM t",
    "SELECT a FROM t WHERE",
    "SELECT DAY, EXTRACT(DAY FROM d), INTERVAL '3' DAY FROM t WHERE (a, b) OVERLAPS (c, d)",
};

std::string outcome(const std::string& sql) {
    sqltest::Parsed p(sql);
    return std::to_string(p.result) + " " + p.tree() + " | " + p.printed();
}

TEST(ParseThreads, ConcurrentParsesMatchSingleThread) {
    std::vector<std::string> expected;
    for (const char* s : kStatements) expected.push_back(outcome(s));

    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const size_t n = sizeof kStatements / sizeof kStatements[0];
            for (int r = 0; r < kRounds; ++r) {
                // Each thread walks the statements in its own order.
                size_t i = (static_cast<size_t>(r) * (2 * t + 1) + static_cast<size_t>(t)) % n;
                if (outcome(kStatements[i]) != expected[i]) ++mismatches;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
