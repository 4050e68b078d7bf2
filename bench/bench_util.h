// What the benchmarks share: the unixODBC driver manager reached through
// dlsym (so that no call binds to the driver's own entry points linked into
// the benchmark program), a connection with one statement through it, the
// fake SugarCRM server started once for the process, and a console reporter
// that keeps every run's figures for the ratio lines printed at the end.
#pragma once

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/fake_sugar.h"

namespace tvbench {

// Debian's SQLite ODBC driver, the baseline of several benchmarks.
inline const char* const kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

struct DriverManager {
    void* lib = nullptr;
    SQLRETURN (*alloc)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
    SQLRETURN (*free_handle)(SQLSMALLINT, SQLHANDLE) = nullptr;
    SQLRETURN (*set_env)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN (*driver_connect)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                SQLUSMALLINT) = nullptr;
    SQLRETURN (*disconnect)(SQLHDBC) = nullptr;
    SQLRETURN (*exec_direct)(SQLHSTMT, SQLCHAR*, SQLINTEGER) = nullptr;
    SQLRETURN (*prepare)(SQLHSTMT, SQLCHAR*, SQLINTEGER) = nullptr;
    SQLRETURN (*execute)(SQLHSTMT) = nullptr;
    SQLRETURN (*fetch)(SQLHSTMT) = nullptr;
    SQLRETURN (*num_result_cols)(SQLHSTMT, SQLSMALLINT*) = nullptr;
    SQLRETURN (*bind_col)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
    SQLRETURN (*get_data)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
    SQLRETURN (*bind_parameter)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                                SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
    SQLRETURN (*param_data)(SQLHSTMT, SQLPOINTER*) = nullptr;
    SQLRETURN (*put_data)(SQLHSTMT, SQLPOINTER, SQLLEN) = nullptr;
    SQLRETURN (*cancel)(SQLHSTMT) = nullptr;
    SQLRETURN (*set_stmt_attr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN (*get_stmt_attr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) = nullptr;
    SQLRETURN (*free_stmt)(SQLHSTMT, SQLUSMALLINT) = nullptr;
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
        load(exec_direct, "SQLExecDirect");
        load(prepare, "SQLPrepare");
        load(execute, "SQLExecute");
        load(fetch, "SQLFetch");
        load(num_result_cols, "SQLNumResultCols");
        load(bind_col, "SQLBindCol");
        load(get_data, "SQLGetData");
        load(bind_parameter, "SQLBindParameter");
        load(param_data, "SQLParamData");
        load(put_data, "SQLPutData");
        load(cancel, "SQLCancel");
        load(set_stmt_attr, "SQLSetStmtAttr");
        load(get_stmt_attr, "SQLGetStmtAttr");
        load(free_stmt, "SQLFreeStmt");
        load(diag_rec, "SQLGetDiagRec");
    }
    template <class F>
    void load(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(lib, name));
        if (!f) throw std::runtime_error(std::string("the driver manager lacks ") + name);
    }
    // "SQLSTATE message" of the handle's first diagnostic.
    std::string diagnostic(SQLSMALLINT type, SQLHANDLE h) const {
        SQLCHAR state[6] = "", message[512] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        diag_rec(type, h, 1, state, &native, message, sizeof message, &length);
        return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
    }
};

inline DriverManager& dm() {
    static DriverManager instance;
    return instance;
}

// A connection through the driver manager with one statement; throws
// std::runtime_error when it cannot connect.
struct Connection {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;

    explicit Connection(const std::string& text) {
        DriverManager& d = dm();
        d.alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        d.set_env(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        d.alloc(SQL_HANDLE_DBC, env, &dbc);
        SQLRETURN rc = d.driver_connect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) {
            std::string why = d.diagnostic(SQL_HANDLE_DBC, dbc);
            d.free_handle(SQL_HANDLE_DBC, dbc);
            d.free_handle(SQL_HANDLE_ENV, env);
            throw std::runtime_error("connect failed: " + why);
        }
        d.alloc(SQL_HANDLE_STMT, dbc, &stmt);
    }
    ~Connection() {
        DriverManager& d = dm();
        d.free_handle(SQL_HANDLE_STMT, stmt);
        d.disconnect(dbc);
        d.free_handle(SQL_HANDLE_DBC, dbc);
        d.free_handle(SQL_HANDLE_ENV, env);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs a statement; throws with its diagnostic when it fails.
    void exec(const char* sql) const {
        if (!SQL_SUCCEEDED(dm().exec_direct(stmt, (SQLCHAR*)sql, SQL_NTS)))
            throw std::runtime_error(std::string(sql) + ": " + dm().diagnostic(SQL_HANDLE_STMT, stmt));
    }
};

// The fake SugarCRM server with that many Accounts, started at the first
// call and kept for the process (one size per program).
inline tvtest::FakeSugar& fake_server(int rows = 100) {
    static tvtest::FakeSugar instance([rows] {
        tvtest::FakeSugarOptions o;
        o.rows = rows;
        return o;
    }());
    return instance;
}

// The connection string of this driver (the library the benchmark was built
// with, or the one TVCRM_BENCH_DRIVER names, to compare two builds) for the
// fake server.
inline std::string driver_connection(const tvtest::FakeSugar& server) {
    const char* other = std::getenv("TVCRM_BENCH_DRIVER");
    std::string driver = other && *other ? other : TV_DRIVER_PATH;
    return "DRIVER=" + driver + ";uri=" + server.base_url() + ";UID=" + tvtest::FakeSugar::user() +
           ";PWD=" + tvtest::FakeSugar::password();
}

// Keeps the figures of every run that did not fail, by its full name
// ("BM_Scan/iterations:3") and by its function name ("BM_Scan").
class FigureReporter : public benchmark::ConsoleReporter {
public:
    struct Figures {
        double seconds = 0;  // real time per iteration
        std::map<std::string, double> counters;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations <= 0) continue;
            Figures f;
            f.seconds = r.real_accumulated_time / static_cast<double>(r.iterations);
            for (const auto& [name, counter] : r.counters) f.counters[name] = counter.value;
            figures_[r.benchmark_name()] = f;
            figures_[r.run_name.function_name] = f;
        }
    }
    // The figures of a run, none when it failed or did not run.
    const Figures* find(const std::string& name) const {
        auto it = figures_.find(name);
        return it == figures_.end() ? nullptr : &it->second;
    }
    // A counter of a run (rates are per second); 0 when there is none.
    double counter(const std::string& name, const std::string& counter) const {
        const Figures* f = find(name);
        if (!f) return 0;
        auto it = f->counters.find(counter);
        return it == f->counters.end() ? 0 : it->second;
    }
    // Real seconds per iteration; 0 when the run is missing.
    double seconds(const std::string& name) const {
        const Figures* f = find(name);
        return f ? f->seconds : 0;
    }

private:
    std::map<std::string, Figures> figures_;
};

// Runs the benchmarks selected on the command line; false (with the reason
// on stderr) when a set-up threw.
inline bool run_benchmarks(int* argc, char** argv, FigureReporter* reporter) {
    benchmark::Initialize(argc, argv);
    try {
        benchmark::RunSpecifiedBenchmarks(reporter);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    return true;
}

// Runs a benchmark's body; what it throws skips the run with its text.
template <class Body>
void guarded(benchmark::State& state, Body body) {
    try {
        body();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// Runs a shell command (curl for the paging baselines) and returns what it
// printed; throws when it cannot run or fails.
inline std::string run_command(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    if (pclose(pipe) != 0) throw std::runtime_error(command + " failed: " + output);
    return output;
}

// Memory of this process from /proc/self/status (KiB): "VmHWM" (the peak
// resident size) or "VmRSS" (the resident size now); -1 when unknown.
inline long own_memory_kib(const char* field = "VmHWM") {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    std::string prefix = std::string(field) + ":";
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, prefix.c_str(), prefix.size()) == 0) {
            kib = std::atol(line + prefix.size());
            break;
        }
    std::fclose(f);
    return kib;
}

// Memory figures are measured in a fresh process of the benchmark program,
// so that each starts from a clean heap: the program is run again as
// "<program> --measure <what> <argument>", does that one thing and prints a
// number (KiB). -1 when it could not.
inline long measure_in_fresh_process(const std::string& what, const std::string& argument) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    self[n] = '\0';
    std::string command = std::string("'") + self + "' --measure " + what + " '" + argument + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    long kib = -1;
    if (std::fscanf(pipe, "%ld", &kib) != 1) kib = -1;
    return pclose(pipe) == 0 ? kib : -1;
}

// The difference of two such measurements (what an operation adds to a
// process that did everything else); -1 when either failed.
inline long measured_difference(const std::string& what, const std::string& baseline, const std::string& argument) {
    long busy = measure_in_fresh_process(what, argument);
    long idle = measure_in_fresh_process(baseline, argument);
    return busy < 0 || idle < 0 ? -1 : busy - idle;
}

}  // namespace tvbench
