// Fetching 100,000 rows through the unixODBC driver manager three ways: bound
// columns row at a time, SQLGetData per column, and bound arrays of 1,000
// rows (SQL_ATTR_ROW_ARRAY_SIZE). This driver reads the fake SugarCRM
// server's Accounts (after a first run, from its reply cache); the baseline is
// Debian's SQLite ODBC driver reading the same rows from the server's own
// database file, in the same run. Reports rows per second and the ratios.
//
// The driver manager is reached through dlsym, so that no call binds to the
// driver's own entry points linked into this program.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char* const kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
constexpr int kRows = 100000;

struct Api {
    void* lib = nullptr;
    SQLRETURN (*alloc)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
    SQLRETURN (*free_handle)(SQLSMALLINT, SQLHANDLE) = nullptr;
    SQLRETURN (*set_env)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN (*driver_connect)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                SQLUSMALLINT) = nullptr;
    SQLRETURN (*disconnect)(SQLHDBC) = nullptr;
    SQLRETURN (*exec_direct)(SQLHSTMT, SQLCHAR*, SQLINTEGER) = nullptr;
    SQLRETURN (*fetch)(SQLHSTMT) = nullptr;
    SQLRETURN (*bind_col)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
    SQLRETURN (*get_data)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
    SQLRETURN (*set_stmt_attr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN (*free_stmt)(SQLHSTMT, SQLUSMALLINT) = nullptr;
    SQLRETURN (*diag_rec)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                          SQLSMALLINT*) = nullptr;

    Api() {
        lib = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!lib) throw std::runtime_error(std::string("cannot load the driver manager: ") + dlerror());
        load(alloc, "SQLAllocHandle");
        load(free_handle, "SQLFreeHandle");
        load(set_env, "SQLSetEnvAttr");
        load(driver_connect, "SQLDriverConnect");
        load(disconnect, "SQLDisconnect");
        load(exec_direct, "SQLExecDirect");
        load(fetch, "SQLFetch");
        load(bind_col, "SQLBindCol");
        load(get_data, "SQLGetData");
        load(set_stmt_attr, "SQLSetStmtAttr");
        load(free_stmt, "SQLFreeStmt");
        load(diag_rec, "SQLGetDiagRec");
    }
    template <class F>
    void load(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(lib, name));
        if (!f) throw std::runtime_error(std::string("driver manager lacks ") + name);
    }
    std::string diagnostic(SQLSMALLINT type, SQLHANDLE h) {
        SQLCHAR state[6] = "", message[512] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        diag_rec(type, h, 1, state, &native, message, sizeof message, &length);
        return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
    }
};

Api& api() {
    static Api instance;
    return instance;
}

struct Connection {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;

    explicit Connection(const std::string& text) {
        Api& a = api();
        a.alloc(SQL_HANDLE_ENV, nullptr, &env);
        a.set_env(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        a.alloc(SQL_HANDLE_DBC, env, &dbc);
        SQLRETURN rc = a.driver_connect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) throw std::runtime_error("connect failed: " + a.diagnostic(SQL_HANDLE_DBC, dbc));
        a.alloc(SQL_HANDLE_STMT, dbc, &stmt);
    }
    ~Connection() {
        Api& a = api();
        a.free_handle(SQL_HANDLE_STMT, stmt);
        a.disconnect(dbc);
        a.free_handle(SQL_HANDLE_DBC, dbc);
        a.free_handle(SQL_HANDLE_ENV, env);
    }
};

// The fake SugarCRM server with 100,000 Accounts (generated once and kept in
// the per-user cache directory).
struct FakeServer {
    pid_t pid = -1;
    std::string dir;
    int port = 0;

    FakeServer() {
        char templ[] = "/tmp/tvcrm-fetch-bench-XXXXXX";
        if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
        dir = templ;
        std::string script = std::string(TV_SOURCE_DIR) + "/tools/fakesugar/fakesugar.py";
        std::vector<std::string> args = {"python3",   script, "--db", db(), "--rows", std::to_string(kRows),
                                         "--cache-dir", "auto"};
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) throw std::runtime_error("cannot start the fake server");
        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, 300000) > 0 && read(out[0], &c, 1) == 1) line += c;
        close(out[0]);
        if (line.rfind("port=", 0) == 0) port = std::atoi(line.c_str() + 5);
        if (port <= 0) {
            stop();
            throw std::runtime_error("the fake server did not start: " + line);
        }
    }
    ~FakeServer() { stop(); }
    std::string db() const { return dir + "/sugar.sqlite"; }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

FakeServer& server() {
    static FakeServer instance;
    return instance;
}

// The same four columns from either source.
const char* const kCrmQuery = "SELECT id, name, industry, headcount_c FROM Accounts";
const char* const kLiteQuery = "SELECT id, name, industry, headcount_c FROM accounts WHERE deleted = 0";

enum class Mode { bound, get_data, arrays };

// Executes the query and reads every row; the number of rows.
int64_t read_all(Connection& c, const char* sql, Mode mode) {
    Api& a = api();
    constexpr SQLULEN kArray = 1000;
    static std::vector<char> ids(kArray * 40), names(kArray * 160), industries(kArray * 60);
    static std::vector<int32_t> counts(kArray);
    static std::vector<SQLLEN> lengths(kArray * 4);
    a.free_stmt(c.stmt, SQL_CLOSE);
    a.free_stmt(c.stmt, SQL_UNBIND);
    SQLULEN array = mode == Mode::arrays ? kArray : 1;
    SQLULEN fetched = 0;
    a.set_stmt_attr(c.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(array), 0);
    a.set_stmt_attr(c.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    if (!SQL_SUCCEEDED(a.exec_direct(c.stmt, (SQLCHAR*)sql, SQL_NTS)))
        throw std::runtime_error(a.diagnostic(SQL_HANDLE_STMT, c.stmt));
    if (mode != Mode::get_data) {
        a.bind_col(c.stmt, 1, SQL_C_CHAR, ids.data(), 40, &lengths[0]);
        a.bind_col(c.stmt, 2, SQL_C_CHAR, names.data(), 160, &lengths[kArray]);
        a.bind_col(c.stmt, 3, SQL_C_CHAR, industries.data(), 60, &lengths[2 * kArray]);
        a.bind_col(c.stmt, 4, SQL_C_SLONG, counts.data(), 0, &lengths[3 * kArray]);
    }
    int64_t rows = 0;
    SQLRETURN rc;
    while ((rc = a.fetch(c.stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        if (mode == Mode::get_data) {
            a.get_data(c.stmt, 1, SQL_C_CHAR, ids.data(), 40, &lengths[0]);
            a.get_data(c.stmt, 2, SQL_C_CHAR, names.data(), 160, &lengths[1]);
            a.get_data(c.stmt, 3, SQL_C_CHAR, industries.data(), 60, &lengths[2]);
            a.get_data(c.stmt, 4, SQL_C_SLONG, counts.data(), 0, &lengths[3]);
        }
        rows += static_cast<int64_t>(fetched);
        benchmark::DoNotOptimize(counts.data());
    }
    if (rc != SQL_NO_DATA) throw std::runtime_error(a.diagnostic(SQL_HANDLE_STMT, c.stmt));
    return rows;
}

void run(benchmark::State& state, bool ours, Mode mode) {
    try {
        Connection* c;
        if (ours) {
            static Connection crm("DRIVER=" + std::string(TV_DRIVER_PATH) + ";uri=http://127.0.0.1:" +
                                  std::to_string(server().port) + ";uid=admin;pwd=asdf");
            static bool warm = false;
            if (!warm) {
                read_all(crm, kCrmQuery, Mode::arrays);  // fills the reply cache
                warm = true;
            }
            c = &crm;
        } else {
            static Connection lite("DRIVER=" + std::string(kSqliteDriver) + ";Database=" + server().db());
            c = &lite;
        }
        int64_t rows = 0;
        for (auto _ : state) rows += read_all(*c, ours ? kCrmQuery : kLiteQuery, mode);
        state.SetItemsProcessed(rows);
        state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        for (auto _ : state) {
        }
    }
}

void BM_Fetch_bound_tvcrm(benchmark::State& s) { run(s, true, Mode::bound); }
void BM_Fetch_bound_sqliteodbc(benchmark::State& s) { run(s, false, Mode::bound); }
void BM_Fetch_getdata_tvcrm(benchmark::State& s) { run(s, true, Mode::get_data); }
void BM_Fetch_getdata_sqliteodbc(benchmark::State& s) { run(s, false, Mode::get_data); }
void BM_Fetch_arrays_tvcrm(benchmark::State& s) { run(s, true, Mode::arrays); }
void BM_Fetch_arrays_sqliteodbc(benchmark::State& s) { run(s, false, Mode::arrays); }

BENCHMARK(BM_Fetch_bound_tvcrm)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_bound_sqliteodbc)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_getdata_tvcrm)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_getdata_sqliteodbc)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_arrays_tvcrm)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_arrays_sqliteodbc)->Iterations(3)->Unit(benchmark::kMillisecond);

// Keeps each run's rows per second for the ratios.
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
    for (const char* mode : {"bound", "getdata", "arrays"}) {
        auto ours = reporter.rate.find(std::string("BM_Fetch_") + mode + "_tvcrm");
        auto theirs = reporter.rate.find(std::string("BM_Fetch_") + mode + "_sqliteodbc");
        if (ours != reporter.rate.end() && theirs != reporter.rate.end() && theirs->second > 0)
            std::printf("%-8s tvcrm %10.0f rows/s, sqliteodbc %10.0f rows/s, tvcrm/sqliteodbc %.3f\n", mode,
                        ours->second, theirs->second, ours->second / theirs->second);
    }
    server().stop();
    std::error_code ec;
    std::filesystem::remove_all(server().dir, ec);
    benchmark::Shutdown();
    return 0;
}
