// One million SQLGetStmtAttr calls through the unixODBC driver manager on a
// statement of this driver (connected to the fake SugarCRM server) against
// the same calls on a statement of Debian's SQLite ODBC driver, in the same
// run. Prints the ratio of the two.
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
#include <stdlib.h>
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
constexpr int64_t kCalls = 1000000;

struct DriverManager {
    void* lib = nullptr;
    SQLRETURN (*alloc)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
    SQLRETURN (*free_handle)(SQLSMALLINT, SQLHANDLE) = nullptr;
    SQLRETURN (*set_env)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN (*driver_connect)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                SQLUSMALLINT) = nullptr;
    SQLRETURN (*disconnect)(SQLHDBC) = nullptr;
    SQLRETURN (*get_stmt_attr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) = nullptr;
    SQLRETURN (*diag_rec)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                          SQLSMALLINT*) = nullptr;

    DriverManager() {
        lib = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!lib) throw std::runtime_error(std::string("cannot load the driver manager: ") + dlerror());
        load(alloc, "SQLAllocHandle");
        load(free_handle, "SQLFreeHandle");
        load(set_env, "SQLSetEnvAttr");
        load(driver_connect, "SQLDriverConnect");
        load(disconnect, "SQLDisconnect");
        load(get_stmt_attr, "SQLGetStmtAttr");
        load(diag_rec, "SQLGetDiagRec");
    }
    template <class F>
    void load(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(lib, name));
        if (!f) throw std::runtime_error(std::string("driver manager lacks ") + name);
    }
};

DriverManager& dm() {
    static DriverManager instance;
    return instance;
}

// A connected statement through the driver manager.
struct Statement {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;

    explicit Statement(const std::string& connection_string) {
        DriverManager& d = dm();
        d.alloc(SQL_HANDLE_ENV, nullptr, &env);
        d.set_env(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        d.alloc(SQL_HANDLE_DBC, env, &dbc);
        SQLRETURN rc = d.driver_connect(dbc, nullptr, (SQLCHAR*)connection_string.c_str(), SQL_NTS, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) {
            SQLCHAR state[6] = "", message[512] = "";
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            d.diag_rec(SQL_HANDLE_DBC, dbc, 1, state, &native, message, sizeof message, &length);
            throw std::runtime_error("connect failed: " + std::string(reinterpret_cast<char*>(state)) + " " +
                                     reinterpret_cast<char*>(message));
        }
        d.alloc(SQL_HANDLE_STMT, dbc, &stmt);
    }
    ~Statement() {
        DriverManager& d = dm();
        d.free_handle(SQL_HANDLE_STMT, stmt);
        d.disconnect(dbc);
        d.free_handle(SQL_HANDLE_DBC, dbc);
        d.free_handle(SQL_HANDLE_ENV, env);
    }
};

// The fake SugarCRM server, started for the run.
struct FakeServer {
    pid_t pid = -1;
    std::string dir;
    int port = 0;

    FakeServer() {
        char templ[] = "/tmp/tvcrm-bench-XXXXXX";
        if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
        dir = templ;
        std::string script = std::string(TV_SOURCE_DIR) + "/tools/fakesugar/fakesugar.py";
        std::string db = dir + "/sugar.sqlite";
        std::vector<std::string> args = {"python3", script, "--db", db, "--rows", "10", "--cache-dir", "auto"};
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
        while (line.find('\n') == std::string::npos && poll(&p, 1, 60000) > 0 && read(out[0], &c, 1) == 1) line += c;
        close(out[0]);
        // "port=<n> control=<n> ..."
        if (line.rfind("port=", 0) == 0) port = std::atoi(line.c_str() + 5);
        if (port <= 0) {
            stop();
            throw std::runtime_error("the fake server did not start: " + line);
        }
    }
    ~FakeServer() { stop(); }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
        dir.clear();
    }
};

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

// The set-up is made once and kept for the process; a failure skips the run.
template <class Make>
void run(benchmark::State& state, Make make) {
    try {
        SQLHSTMT stmt = make();
        get_attributes(state, stmt);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        for (auto _ : state) {
        }
    }
}

void BM_GetStmtAttr_tvcrm(benchmark::State& state) {
    run(state, [] {
        static FakeServer server;
        static Statement statement("DRIVER=" + std::string(TV_DRIVER_PATH) + ";uri=http://127.0.0.1:" +
                                   std::to_string(server.port) + ";uid=admin;pwd=asdf");
        return statement.stmt;
    });
}

void BM_GetStmtAttr_sqliteodbc(benchmark::State& state) {
    static std::string db = "/tmp/tvcrm-bench-sqlite-" + std::to_string(getpid()) + ".db";
    run(state, [] {
        static Statement statement("DRIVER=" + std::string(kSqliteDriver) + ";Database=" + db);
        return statement.stmt;
    });
    unlink(db.c_str());
}

BENCHMARK(BM_GetStmtAttr_tvcrm)->Iterations(kCalls);
BENCHMARK(BM_GetStmtAttr_sqliteodbc)->Iterations(kCalls);

// Keeps each run's time per call for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0) per_call[r.benchmark_name()] = r.real_accumulated_time / r.iterations;
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> per_call;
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
    auto ours = reporter.per_call.find("BM_GetStmtAttr_tvcrm/iterations:1000000");
    auto theirs = reporter.per_call.find("BM_GetStmtAttr_sqliteodbc/iterations:1000000");
    if (ours != reporter.per_call.end() && theirs != reporter.per_call.end() && theirs->second > 0)
        std::printf("SQLGetStmtAttr through unixODBC: tvcrm %.1f ns/call, sqliteodbc %.1f ns/call, ratio %.2f\n",
                    ours->second * 1e9, theirs->second * 1e9, ours->second / theirs->second);
    benchmark::Shutdown();
    return 0;
}
