// A full scan of 100,000 Accounts through the driver (unixODBC, a fresh
// connection per scan so that every page comes from the server) against the
// floor of the network and the server: curl asking the same server for the
// very same pages (the request bodies the driver sent, taken from the
// server's log) in one process, in the same run. Prints the ratio.
//
// The driver manager is reached through dlsym, so that no call binds to the
// driver's own entry points linked into this program.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <jansson.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/fake_sugar.h"
#include "util/test_util.h"

namespace {

constexpr int kRows = 100000;
const char* const kQuery = "SELECT id, name, industry, headcount_c, date_modified FROM Accounts";

struct DriverManager {
    void* lib = nullptr;
    SQLRETURN (*alloc)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
    SQLRETURN (*free_handle)(SQLSMALLINT, SQLHANDLE) = nullptr;
    SQLRETURN (*set_env)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN (*driver_connect)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                SQLUSMALLINT) = nullptr;
    SQLRETURN (*disconnect)(SQLHDBC) = nullptr;
    SQLRETURN (*exec_direct)(SQLHSTMT, SQLCHAR*, SQLINTEGER) = nullptr;
    SQLRETURN (*fetch)(SQLHSTMT) = nullptr;
    SQLRETURN (*get_data)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
    SQLRETURN (*diag_rec)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                          SQLSMALLINT*) = nullptr;

    DriverManager() {
        lib = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!lib) throw std::runtime_error(std::string("cannot load the driver manager: ") + dlerror());
        bind(alloc, "SQLAllocHandle");
        bind(free_handle, "SQLFreeHandle");
        bind(set_env, "SQLSetEnvAttr");
        bind(driver_connect, "SQLDriverConnect");
        bind(disconnect, "SQLDisconnect");
        bind(exec_direct, "SQLExecDirect");
        bind(fetch, "SQLFetch");
        bind(get_data, "SQLGetData");
        bind(diag_rec, "SQLGetDiagRec");
    }
    template <class F>
    void bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(lib, name));
        if (!f) throw std::runtime_error(std::string("the driver manager lacks ") + name);
    }
    std::string diagnostic(SQLSMALLINT type, SQLHANDLE h) {
        SQLCHAR state[6] = "", message[512] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        diag_rec(type, h, 1, state, &native, message, sizeof message, &length);
        return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
    }
};

DriverManager& dm() {
    static DriverManager instance;
    return instance;
}

tvtest::FakeSugar& server() {
    static tvtest::FakeSugar instance([] {
        tvtest::FakeSugarOptions o;
        o.rows = kRows;
        return o;
    }());
    return instance;
}

// One scan on a connection of its own: the number of rows.
int64_t scan_through_driver() {
    DriverManager& a = dm();
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    a.alloc(SQL_HANDLE_ENV, nullptr, &env);
    a.set_env(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    a.alloc(SQL_HANDLE_DBC, env, &dbc);
    std::string text = "DRIVER=" + std::string(TV_DRIVER_PATH) + ";uri=" + server().base_url() + ";UID=" +
                       tvtest::FakeSugar::user() + ";PWD=" + tvtest::FakeSugar::password();
    struct Release {
        DriverManager& a;
        SQLHENV env;
        SQLHDBC dbc;
        SQLHSTMT* stmt;
        bool connected = false;
        ~Release() {
            if (*stmt) a.free_handle(SQL_HANDLE_STMT, *stmt);
            if (connected) a.disconnect(dbc);
            a.free_handle(SQL_HANDLE_DBC, dbc);
            a.free_handle(SQL_HANDLE_ENV, env);
        }
    } release{a, env, dbc, &stmt};
    if (!SQL_SUCCEEDED(a.driver_connect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT)))
        throw std::runtime_error("connect failed: " + a.diagnostic(SQL_HANDLE_DBC, dbc));
    release.connected = true;
    a.alloc(SQL_HANDLE_STMT, dbc, &stmt);
    if (!SQL_SUCCEEDED(a.exec_direct(stmt, (SQLCHAR*)kQuery, SQL_NTS)))
        throw std::runtime_error(a.diagnostic(SQL_HANDLE_STMT, stmt));
    int64_t rows = 0;
    char buffer[512];
    SQLLEN length = 0;
    SQLRETURN rc;
    while ((rc = a.fetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        for (SQLUSMALLINT c = 1; c <= 5; ++c) a.get_data(stmt, c, SQL_C_CHAR, buffer, sizeof buffer, &length);
        benchmark::DoNotOptimize(buffer);
        ++rows;
    }
    if (rc != SQL_NO_DATA) throw std::runtime_error(a.diagnostic(SQL_HANDLE_STMT, stmt));
    return rows;
}

// A curl configuration that asks for the pages the driver asked for, with a
// token of its own, writing the replies to /dev/null.
std::string curl_config(const std::vector<tvtest::LoggedRequest>& pages, const std::string& token) {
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
        config += "data-binary = " + quoted(p.body) + "\n";
        config += "output = \"/dev/null\"\nsilent\nshow-error\nfail\n";
        if (&p != &pages.back()) config += "next\n";
    }
    return config;
}

std::string run_command(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    if (pclose(pipe) != 0) throw std::runtime_error(command + " failed: " + output);
    return output;
}

// The same pages with curl: the config of the pages, made once from the
// log of one driver scan.
const std::string& curl_pages(const tvtest::TempDir& dir) {
    static std::string path;
    if (!path.empty()) return path;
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
    dir.write("pages.curl", curl_config(pages, token));
    json_decref(root);
    path = dir.file("pages.curl");
    return path;
}

void BM_Scan_tvcrm(benchmark::State& state) {
    try {
        int64_t rows = 0;
        for (auto _ : state) rows += scan_through_driver();
        state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        for (auto _ : state) {
        }
    }
}

void BM_Scan_curl(benchmark::State& state) {
    try {
        static tvtest::TempDir dir;
        const std::string& config = curl_pages(dir);
        for (auto _ : state) run_command("curl -K '" + config + "'");
        state.counters["rows/s"] =
            benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                               benchmark::Counter::kIsRate);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        for (auto _ : state) {
        }
    }
}

BENCHMARK(BM_Scan_tvcrm)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_curl)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("rows/s");
            if (!r.error_occurred && it != r.counters.end()) rate[r.run_name.function_name] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rate;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    try {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    auto ours = reporter.rate.find("BM_Scan_tvcrm");
    auto floor = reporter.rate.find("BM_Scan_curl");
    if (ours != reporter.rate.end() && floor != reporter.rate.end() && ours->second > 0)
        std::printf("full scan: tvcrm %.0f rows/s, curl %.0f rows/s, time tvcrm/curl %.3f\n", ours->second,
                    floor->second, floor->second / ours->second);
    server().stop();
    benchmark::Shutdown();
    return 0;
}
