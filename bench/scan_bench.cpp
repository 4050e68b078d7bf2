// A full scan of 100,000 Accounts through the driver (unixODBC, a fresh
// connection per scan so that every page comes from the server) against the
// floor of the network and the server: curl asking the same server for the
// very same pages (the request bodies the driver sent, taken from the
// server's log) in one process, in the same run. Prints the ratio.
//
// The driver opens a connection of its own for every page; curl keeps one
// connection for all of them. A second baseline has curl ask with
// "Connection: close", so that it too connects for every page: the floor of
// what the driver does.
#include <jansson.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_util.h"
#include "util/test_util.h"

namespace {

using namespace tvbench;

constexpr int kRows = 100000;
const char* const kQuery = "SELECT id, name, industry, headcount_c, date_modified FROM Accounts";

tvtest::FakeSugar& server() { return fake_server(kRows); }

// One scan on the connection: the number of rows. A static cursor when
// asked (the driver keeps its rows in a record set).
int64_t scan(Connection& c, bool static_cursor = false) {
    DriverManager& a = dm();
    if (static_cursor)
        a.set_stmt_attr(c.stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    c.exec(kQuery);
    int64_t rows = 0;
    char buffer[512];
    SQLLEN length = 0;
    SQLRETURN rc;
    while ((rc = a.fetch(c.stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        for (SQLUSMALLINT col = 1; col <= 5; ++col) a.get_data(c.stmt, col, SQL_C_CHAR, buffer, sizeof buffer, &length);
        benchmark::DoNotOptimize(buffer);
        ++rows;
    }
    if (rc != SQL_NO_DATA) throw std::runtime_error(a.diagnostic(SQL_HANDLE_STMT, c.stmt));
    return rows;
}

// One scan on a connection of its own.
int64_t scan_through_driver() {
    Connection c(driver_connection(server()));
    return scan(c);
}

// The child side of the memory figures (a fresh process, given the
// connection string): prints KiB.
//   connected  the peak of a process that connected and did nothing more
//   forward    the peak of one forward-only scan
//   static     the peak of one scan through a static cursor
//   idle_rss   the resident size of a process that connected
//   kept_rss   the resident size after a scan whose cursor was closed (what
//              the connection keeps: its reply cache)
int measure(const std::string& what, const std::string& connection) {
    try {
        Connection c(connection);
        if (what == "forward" || what == "static" || what == "kept_rss") {
            if (scan(c, what == "static") != kRows) return 1;
            dm().free_stmt(c.stmt, SQL_CLOSE);
        }
        bool resident = what == "idle_rss" || what == "kept_rss";
        std::printf("%ld\n", own_memory_kib(resident ? "VmRSS" : "VmHWM"));
        return 0;
    } catch (const std::exception&) {
        return 1;
    }
}

// A curl configuration that asks for the pages the driver asked for, with a
// token of its own, writing the replies to /dev/null; with close, over a
// connection per page.
std::string curl_config(const std::vector<tvtest::LoggedRequest>& pages, const std::string& token, bool close) {
    auto quoted = [](const std::string& s) {
        std::string out = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    };
    std::string config;
    for (const auto& p : pages) {
        config += "url = " + quoted(server().base_url() + p.path) + "\n";
        config += "request = \"GET\"\n";
        config += "header = " + quoted("OAuth-Token: " + token) + "\n";
        config += "header = \"Content-Type: application/json\"\n";
        if (close) config += "header = \"Connection: close\"\n";
        config += "data-binary = " + quoted(p.body) + "\n";
        config += "output = \"/dev/null\"\nwrite-out = \"%{size_download}\\n\"\nsilent\nshow-error\nfail\n";
        if (&p != &pages.back()) config += "next\n";
    }
    return config;
}

// The same pages with curl: the configs of the pages (over one connection,
// and over a connection per page), made once from the log of one driver scan.
struct CurlPages {
    std::string one_connection, connection_per_page;
};

const CurlPages& curl_pages(const tvtest::TempDir& dir) {
    static CurlPages configs;
    if (!configs.one_connection.empty()) return configs;
    server().clear_log();
    if (scan_through_driver() != kRows) throw std::runtime_error("the driver's scan lost rows");
    std::vector<tvtest::LoggedRequest> pages;
    for (const auto& r : server().requests())
        if (r.method == "GET" && r.path.size() > 9 && r.path.compare(r.path.size() - 9, 9, "/Accounts") == 0)
            pages.push_back(r);
    std::string reply = run_command("curl -s -X POST '" + server().base_url() +
                                    "/rest/v11_4/oauth2/token' -d grant_type=password -d client_id=sugar "
                                    "-d client_secret= -d username=admin -d password=asdf");
    json_error_t error;
    json_t* root = json_loads(reply.c_str(), 0, &error);
    const char* token = json_string_value(json_object_get(root, "access_token"));
    if (!token) {
        json_decref(root);
        throw std::runtime_error("no token: " + reply);
    }
    dir.write("pages.curl", curl_config(pages, token, false));
    dir.write("pages-close.curl", curl_config(pages, token, true));
    json_decref(root);
    configs.one_connection = dir.file("pages.curl");
    configs.connection_per_page = dir.file("pages-close.curl");
    return configs;
}

void BM_Scan_tvcrm(benchmark::State& state) {
    guarded(state, [&] {
        int64_t rows = 0;
        for (auto _ : state) rows += scan_through_driver();
        state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
        // What a scan adds to a connected process (measured outside the timing).
        std::string connection = driver_connection(server());
        state.counters["peak_kib_forward"] =
            static_cast<double>(measured_difference("forward", "connected", connection));
        state.counters["peak_kib_static"] = static_cast<double>(measured_difference("static", "connected", connection));
        state.counters["kept_kib"] = static_cast<double>(measured_difference("kept_rss", "idle_rss", connection));
    });
}

void run_curl(benchmark::State& state, bool connection_per_page) {
    guarded(state, [&] {
        static tvtest::TempDir dir;
        const CurlPages& configs = curl_pages(dir);
        const std::string& config = connection_per_page ? configs.connection_per_page : configs.one_connection;
        double bytes = 0;
        for (auto _ : state) {
            std::string sizes = run_command("curl -K '" + config + "'");
            bytes = 0;
            for (const char* p = sizes.c_str(); *p;) {
                char* end = nullptr;
                bytes += std::strtod(p, &end);
                if (end == p) break;
                p = end;
            }
        }
        state.counters["reply_kib"] = bytes / 1024;
        state.counters["rows/s"] =
            benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                               benchmark::Counter::kIsRate);
    });
}

void BM_Scan_curl(benchmark::State& state) { run_curl(state, false); }
void BM_Scan_curl_connection_per_page(benchmark::State& state) { run_curl(state, true); }

BENCHMARK(BM_Scan_tvcrm)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_curl)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_curl_connection_per_page)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--measure") return measure(argv[2], argv[3]);
    FigureReporter reporter;
    if (!run_benchmarks(&argc, argv, &reporter)) return 1;
    double ours = reporter.counter("BM_Scan_tvcrm", "rows/s");
    double floor = reporter.counter("BM_Scan_curl", "rows/s");
    double per_page = reporter.counter("BM_Scan_curl_connection_per_page", "rows/s");
    if (ours > 0 && floor > 0)
        std::printf("full scan: tvcrm %.0f rows/s, curl %.0f rows/s, time tvcrm/curl %.3f\n", ours, floor,
                    floor / ours);
    if (ours > 0 && per_page > 0)
        std::printf("full scan: curl with a connection per page %.0f rows/s, time tvcrm/curl %.3f\n", per_page,
                    per_page / ours);
    double replies = reporter.counter("BM_Scan_curl", "reply_kib");
    if (replies > 0)
        std::printf("memory: replies of a scan %.0f KiB; a scan adds a peak of %.0f KiB (forward-only), %.0f KiB "
                    "(static cursor); after it %.0f KiB stay with the connection\n",
                    replies, reporter.counter("BM_Scan_tvcrm", "peak_kib_forward"),
                    reporter.counter("BM_Scan_tvcrm", "peak_kib_static"), reporter.counter("BM_Scan_tvcrm", "kept_kib"));
    server().stop();
    benchmark::Shutdown();
    return 0;
}
