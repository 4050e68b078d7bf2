// One million SQLGetStmtAttr calls through the unixODBC driver manager on a
// statement of this driver (connected to the fake SugarCRM server) against
// the same calls on a statement of Debian's SQLite ODBC driver, in the same
// run. Prints the ratio of the two.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench_util.h"

namespace {

using namespace tvbench;

constexpr int64_t kCalls = 1000000;

void get_attributes(benchmark::State& state, SQLHSTMT stmt) {
    auto get = dm().get_stmt_attr;
    SQLULEN value = 0;
    for (auto _ : state) {
        SQLRETURN rc = get(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &value, 0, nullptr);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(value);
    }
    if (value != 1) state.SkipWithError("unexpected attribute value");
}

void BM_GetStmtAttr_tvcrm(benchmark::State& state) {
    guarded(state, [&] {
        static Connection c(driver_connection(fake_server()));
        get_attributes(state, c.stmt);
    });
}

void BM_GetStmtAttr_sqliteodbc(benchmark::State& state) {
    static std::string db = "/tmp/tvcrm-bench-sqlite-" + std::to_string(getpid()) + ".db";
    guarded(state, [&] {
        static Connection c("DRIVER=" + std::string(kSqliteDriver) + ";Database=" + db);
        get_attributes(state, c.stmt);
    });
    unlink(db.c_str());
}

BENCHMARK(BM_GetStmtAttr_tvcrm)->Iterations(kCalls);
BENCHMARK(BM_GetStmtAttr_sqliteodbc)->Iterations(kCalls);

}  // namespace

int main(int argc, char** argv) {
    FigureReporter reporter;
    if (!run_benchmarks(&argc, argv, &reporter)) return 1;
    double ours = reporter.seconds("BM_GetStmtAttr_tvcrm");
    double theirs = reporter.seconds("BM_GetStmtAttr_sqliteodbc");
    if (ours > 0 && theirs > 0)
        std::printf("SQLGetStmtAttr through unixODBC: tvcrm %.1f ns/call, sqliteodbc %.1f ns/call, ratio %.2f\n",
                    ours * 1e9, theirs * 1e9, ours / theirs);
    benchmark::Shutdown();
    return 0;
}
