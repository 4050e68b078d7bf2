// Parse time per statement against sqlite3_prepare_v2 of the same text, in the
// same run: a simple SELECT, a 10-table join and a 1 MB statement (a long IN
// list, as report tools generate). The driver parses into a fresh parse handle
// each time, from a copy of the text, as a prepare does. The ratios (driver
// time / SQLite time) are printed after the runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "sql/parser.h"

namespace {

std::string simple_select() {
    return "SELECT a, b, c FROM t0 WHERE a = 1 AND b LIKE 'x%' AND c BETWEEN 2 AND 5 ORDER BY c";
}

std::string ten_table_join() {
    std::string sql = "SELECT t0.a";
    for (int i = 1; i < 10; ++i) sql += ", t" + std::to_string(i) + ".b";
    sql += " FROM t0";
    for (int i = 1; i < 10; ++i)
        sql += " JOIN t" + std::to_string(i) + " ON t" + std::to_string(i - 1) + ".a = t" + std::to_string(i) + ".a";
    sql += " WHERE t0.c > 10 AND t9.b IS NOT NULL ORDER BY 1";
    return sql;
}

std::string megabyte_statement() {
    std::string sql = "SELECT a, b FROM t0 WHERE a IN (0";
    for (int i = 1; sql.size() < 1048000; ++i) sql += ", " + std::to_string(i);
    return sql + ")";
}

const std::vector<std::pair<std::string, std::string>>& cases() {
    static const std::vector<std::pair<std::string, std::string>> all = {
        {"simple_select", simple_select()}, {"join_10_tables", ten_table_join()}, {"one_megabyte", megabyte_statement()}};
    return all;
}

void driver_parse(benchmark::State& state, const std::string& sql) {
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    for (auto _ : state) {
        PARSE_HANDLE* handle = sql92_alloc_handle(pool);
        std::string text = sql;
        int result = sql92_parse(handle, text.data());
        if (result != 0) state.SkipWithError(sql92_geterror(handle));
        benchmark::DoNotOptimize(handle->statements);
        sql92_free_handle(handle);
    }
    tv_mem_release_handle(pool);
}

void sqlite_prepare(benchmark::State& state, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    for (int i = 0; i < 10; ++i) {
        std::string ddl = "CREATE TABLE t" + std::to_string(i) + " (a INTEGER, b TEXT, c INTEGER)";
        sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, nullptr);
    }
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
            state.SkipWithError(sqlite3_errmsg(db));
        benchmark::DoNotOptimize(stmt);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
}

// Keeps each run's time per iteration to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (const auto& [name, sql] : cases()) {
        benchmark::RegisterBenchmark(("parse/driver/" + name).c_str(), driver_parse, sql);
        benchmark::RegisterBenchmark(("parse/sqlite/" + name).c_str(), sqlite_prepare, sql);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nParse time, driver / sqlite3_prepare_v2:\n");
    for (const auto& [name, sql] : cases()) {
        auto d = reporter.times.find("parse/driver/" + name), s = reporter.times.find("parse/sqlite/" + name);
        if (d != reporter.times.end() && s != reporter.times.end() && s->second > 0)
            std::printf("  %-16s %8.2fx  (%zu bytes)\n", name.c_str(), d->second / s->second, sql.size());
    }
    benchmark::Shutdown();
    return 0;
}
