// What the call trace costs when it is off: 100,000 SQLFetch calls through the
// unixODBC driver manager, one row each, on rows the reply cache holds, with
// TVCRM_TRACE unset. Two ways: four columns bound, and nothing bound (the
// call and the cursor's step alone, where the entry point's own cost weighs
// most).
//
// Measured in the same run, round after round in turn, so that a busy
// machine slows each alike:
//   tvcrm       this build;
//   before      the library TVCRM_BENCH_BASELINE_DRIVER names, a build of an
//               earlier commit (left out when unset);
//   sqliteodbc  Debian's SQLite ODBC driver reading the same rows from the
//               fake server's database file, the baseline both are held to.
// Prints nanoseconds per SQLFetch (the median of the rounds) and the ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

using namespace tvbench;

constexpr int kRows = 100000;
constexpr int kRounds = 7;
const char* const kCrmQuery = "SELECT id, name, industry, headcount_c FROM Accounts";
const char* const kLiteQuery = "SELECT id, name, industry, headcount_c FROM accounts WHERE deleted = 0";

struct Source {
    std::string name;
    std::unique_ptr<Connection> connection;
    const char* query;
};

// Executes the query and fetches every row a call at a time; the seconds
// the fetches took.
double fetch_all(Connection& c, const char* sql, bool bound) {
    DriverManager& a = dm();
    static char id[40], name[160], industry[60];
    static int32_t count;
    static SQLLEN lengths[4];
    a.free_stmt(c.stmt, SQL_CLOSE);
    a.free_stmt(c.stmt, SQL_UNBIND);
    c.exec(sql);
    if (bound) {
        a.bind_col(c.stmt, 1, SQL_C_CHAR, id, sizeof id, &lengths[0]);
        a.bind_col(c.stmt, 2, SQL_C_CHAR, name, sizeof name, &lengths[1]);
        a.bind_col(c.stmt, 3, SQL_C_CHAR, industry, sizeof industry, &lengths[2]);
        a.bind_col(c.stmt, 4, SQL_C_SLONG, &count, 0, &lengths[3]);
    }
    auto fetch = a.fetch;
    int rows = 0;
    SQLRETURN rc;
    const auto start = std::chrono::steady_clock::now();
    while ((rc = fetch(c.stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) ++rows;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(name);
    if (rc != SQL_NO_DATA) throw std::runtime_error(a.diagnostic(SQL_HANDLE_STMT, c.stmt));
    if (rows != kRows) throw std::runtime_error(std::to_string(rows) + " rows instead of " + std::to_string(kRows));
    return took.count();
}

std::vector<Source>& sources() {
    static std::vector<Source> list = [] {
        unsetenv("TVCRM_TRACE");
        std::vector<Source> s;
        tvtest::FakeSugar& server = fake_server(kRows);
        s.push_back({"tvcrm", std::make_unique<Connection>(driver_connection(server)), kCrmQuery});
        const char* before = std::getenv("TVCRM_BENCH_BASELINE_DRIVER");
        if (before && *before) {
            const std::string text = "DRIVER=" + std::string(before) + ";uri=" + server.base_url() +
                                     ";UID=" + tvtest::FakeSugar::user() + ";PWD=" + tvtest::FakeSugar::password();
            s.push_back({"before", std::make_unique<Connection>(text), kCrmQuery});
        }
        s.push_back({"sqliteodbc",
                     std::make_unique<Connection>("DRIVER=" + std::string(kSqliteDriver) +
                                                  ";Database=" + server.database_path()),
                     kLiteQuery});
        // The first reads fill the reply caches.
        for (Source& source : s) fetch_all(*source.connection, source.query, false);
        return s;
    }();
    return list;
}

void run(benchmark::State& state, bool bound) {
    guarded(state, [&] {
        std::vector<Source>& list = sources();
        std::map<std::string, std::vector<double>> seconds;
        for (auto _ : state) {
            for (int round = 0; round < kRounds; ++round)
                for (Source& s : list) seconds[s.name].push_back(fetch_all(*s.connection, s.query, bound));
        }
        for (auto& [name, times] : seconds) {
            std::sort(times.begin(), times.end());
            state.counters["ns/fetch " + name] = times[times.size() / 2] / kRows * 1e9;
        }
    });
}

void BM_Fetch_traceoff_bound(benchmark::State& s) { run(s, true); }
void BM_Fetch_traceoff_unbound(benchmark::State& s) { run(s, false); }

BENCHMARK(BM_Fetch_traceoff_bound)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_traceoff_unbound)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    FigureReporter reporter;
    if (!run_benchmarks(&argc, argv, &reporter)) return 1;
    for (const char* mode : {"bound", "unbound"}) {
        const std::string run = std::string("BM_Fetch_traceoff_") + mode;
        const double ours = reporter.counter(run, "ns/fetch tvcrm");
        const double before = reporter.counter(run, "ns/fetch before");
        const double lite = reporter.counter(run, "ns/fetch sqliteodbc");
        if (ours <= 0 || lite <= 0) continue;
        std::printf("SQLFetch %-7s trace off: tvcrm %.1f ns, sqliteodbc %.1f ns, tvcrm/sqliteodbc %.3f", mode, ours,
                    lite, ours / lite);
        if (before > 0)
            std::printf("; before %.1f ns, before/sqliteodbc %.3f, tvcrm/before %.3f", before, before / lite,
                        ours / before);
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
