// Memory of the reply caches of a service's connections: 8 connections, each
// on a thread of its own, read 60 distinct large queries each (every field of
// the Contacts, each query with a condition of its own that the server
// filters by, so that no two requests are alike) and stay open, as the
// connections of a php-fpm pool or an application server do. Through the
// unixODBC driver manager against the fake SugarCRM server.
//
// The figure is the peak resident size of a fresh process that does it, less
// that of one whose 8 connections connect and read nothing; the goal is the
// caches' one budget (256 MiB for all connections of a process) + 64 MiB.
// The baseline, in the same run: the same reads with nothing kept, each on a
// connection of its own that is closed after it (its cache goes with it),
// which is the memory of the reading itself.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"

namespace {

using namespace tvbench;

constexpr int kConnections = 8;
constexpr int kQueries = 60;
constexpr int kAccounts = 4000;  // 2000 Contacts
constexpr long kBudgetKib = 256 * 1024;
constexpr long kAllowanceKib = 64 * 1024;

// Query q of connection c: all the Contacts' fields, a filter of its own.
std::string query(int c, int q) {
    return "SELECT * FROM Contacts WHERE portal_active = 0 OR last_name = 'none " + std::to_string(c) + "." +
           std::to_string(q) + "'";
}

// Reads the whole result; the rows, or -1 (with the reason on stderr).
long long read_all(Connection& connection, const std::string& sql) {
    DriverManager& d = dm();
    if (!SQL_SUCCEEDED(d.exec_direct(connection.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) {
        std::fprintf(stderr, "%s\n", d.diagnostic(SQL_HANDLE_STMT, connection.stmt).c_str());
        return -1;
    }
    long long rows = 0;
    char buffer[256];
    SQLLEN length = 0;
    SQLRETURN rc;
    while ((rc = d.fetch(connection.stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        d.get_data(connection.stmt, 2, SQL_C_CHAR, buffer, sizeof buffer, &length);
        ++rows;
    }
    if (rc != SQL_NO_DATA) {
        std::fprintf(stderr, "%s\n", d.diagnostic(SQL_HANDLE_STMT, connection.stmt).c_str());
        return -1;
    }
    d.free_stmt(connection.stmt, SQL_CLOSE);
    return rows;
}

// The child (a fresh process, given the connection string): prints the peak
// resident size in KiB.
//   idle      8 connections connect and read nothing
//   cached    8 connections read their 60 queries each and stay open
//   uncached  the same reads, each on a connection closed after it
int measure(const std::string& what, const std::string& text) {
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<Connection>> kept(kConnections);
    dm();  // the driver manager loaded before the threads start
    for (int c = 0; c < kConnections; ++c) {
        threads.emplace_back([&, c] {
            try {
                if (what == "uncached") {
                    for (int q = 0; q < kQueries && !failed; ++q) {
                        Connection connection(text);
                        if (read_all(connection, query(c, q)) < 1000) failed = true;
                    }
                    return;
                }
                kept[c] = std::make_unique<Connection>(text);
                if (what == "cached")
                    for (int q = 0; q < kQueries && !failed; ++q)
                        if (read_all(*kept[c], query(c, q)) < 1000) failed = true;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                failed = true;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    if (failed) return 1;
    std::printf("%ld\n", own_memory_kib("VmHWM"));
    std::fflush(stdout);
    kept.clear();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--measure") == 0) return measure(argv[2], argv[3]);
    std::printf("nproc %ld\n", sysconf(_SC_NPROCESSORS_ONLN));
    try {
        const std::string text = driver_connection(fake_server(kAccounts));
        auto timed = [&](const char* what) {
            const auto start = std::chrono::steady_clock::now();
            const long kib = measure_in_fresh_process(what, text);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("%-9s peak %8.1f MiB (%.1f s)\n", what, kib / 1024.0, seconds);
            return kib;
        };
        const long idle = timed("idle");
        const long uncached = timed("uncached");
        const long cached = timed("cached");
        if (idle < 0 || uncached < 0 || cached < 0) {
            std::printf("measurement failed\n");
            return 1;
        }
        const long with_caches = cached - idle;
        std::printf("%d connections x %d distinct queries: %.1f MiB above %d idle connections "
                    "(goal: within %ld MiB, the caches' budget + %ld MiB: %.2f of it); "
                    "baseline, nothing kept: %.1f MiB\n",
                    kConnections, kQueries, with_caches / 1024.0, kConnections, (kBudgetKib + kAllowanceKib) / 1024,
                    kAllowanceKib / 1024, static_cast<double>(with_caches) / (kBudgetKib + kAllowanceKib),
                    (uncached - idle) / 1024.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
