// Data at execution in many pieces: one character parameter receives N
// SQLPutData pieces of 100 bytes (N = 1,000, 10,000 and 100,000), through the
// unixODBC driver manager. This driver takes them for a query on the fake
// SugarCRM server's Accounts; the baseline is Debian's SQLite ODBC driver
// taking them for "SELECT length(?)" in an in-memory database, in the same
// run; the indicator tells the whole length in advance (SQL_LEN_DATA_AT_EXEC).
// This driver's sequences end with SQLCancel (the pieces are what is
// measured), the baseline's by running its statement.
// The time per piece stays flat as N grows when joining the pieces is linear.
//
// The driver manager is reached through dlsym, so that no call binds to the
// driver's own entry points linked into this program.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "util/fake_sugar.h"

namespace {

const char* const kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

struct Api {
    void* lib = nullptr;
    SQLRETURN (*alloc)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
    SQLRETURN (*free_handle)(SQLSMALLINT, SQLHANDLE) = nullptr;
    SQLRETURN (*set_env)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
    SQLRETURN (*driver_connect)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                SQLUSMALLINT) = nullptr;
    SQLRETURN (*disconnect)(SQLHDBC) = nullptr;
    SQLRETURN (*prepare)(SQLHSTMT, SQLCHAR*, SQLINTEGER) = nullptr;
    SQLRETURN (*bind_parameter)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                                SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
    SQLRETURN (*execute)(SQLHSTMT) = nullptr;
    SQLRETURN (*param_data)(SQLHSTMT, SQLPOINTER*) = nullptr;
    SQLRETURN (*put_data)(SQLHSTMT, SQLPOINTER, SQLLEN) = nullptr;
    SQLRETURN (*cancel)(SQLHSTMT) = nullptr;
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
        load(prepare, "SQLPrepare");
        load(bind_parameter, "SQLBindParameter");
        load(execute, "SQLExecute");
        load(param_data, "SQLParamData");
        load(put_data, "SQLPutData");
        load(cancel, "SQLCancel");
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
    static Api a;
    return a;
}

// A connection with one statement prepared with one data-at-execution
// character parameter.
struct Session {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    SQLLEN indicator = SQL_DATA_AT_EXEC;
    char token = 't';
    bool run_at_end;  // end each sequence by running the statement rather than cancelling it

    Session(const std::string& connection, const char* sql, SQLSMALLINT sql_type, bool run)
        : run_at_end(run) {
        Api& a = api();
        a.alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        a.set_env(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        a.alloc(SQL_HANDLE_DBC, env, &dbc);
        SQLRETURN rc = a.driver_connect(dbc, nullptr, (SQLCHAR*)connection.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) throw std::runtime_error("connect failed: " + a.diagnostic(SQL_HANDLE_DBC, dbc));
        a.alloc(SQL_HANDLE_STMT, dbc, &stmt);
        if (!SQL_SUCCEEDED(a.prepare(stmt, (SQLCHAR*)sql, SQL_NTS)))
            throw std::runtime_error("prepare failed: " + a.diagnostic(SQL_HANDLE_STMT, stmt));
        if (!SQL_SUCCEEDED(a.bind_parameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, sql_type, 100, 0, &token, 0,
                                            &indicator)))
            throw std::runtime_error("bind failed: " + a.diagnostic(SQL_HANDLE_STMT, stmt));
    }
    ~Session() {
        Api& a = api();
        a.free_handle(SQL_HANDLE_STMT, stmt);
        a.disconnect(dbc);
        a.free_handle(SQL_HANDLE_DBC, dbc);
        a.free_handle(SQL_HANDLE_ENV, env);
    }

    // One need-data sequence of n pieces of 100 bytes; false on any failure.
    bool pieces(int64_t n, std::string* why) {
        Api& a = api();
        static char piece[101] = {};
        if (!piece[0]) std::snprintf(piece, sizeof piece, "%0100d", 7);
        SQLPOINTER token_out = nullptr;
        // The whole length told in advance (the SQLite ODBC driver takes
        // pieces only so).
        indicator = SQL_LEN_DATA_AT_EXEC(n * 100);
        SQLRETURN rc = a.execute(stmt);
        if (rc != SQL_NEED_DATA) {
            *why = "SQLExecute " + std::to_string(rc) + ": " + a.diagnostic(SQL_HANDLE_STMT, stmt);
            return false;
        }
        rc = a.param_data(stmt, &token_out);
        if (rc != SQL_NEED_DATA) {
            *why = "SQLParamData " + std::to_string(rc) + ": " + a.diagnostic(SQL_HANDLE_STMT, stmt);
            return false;
        }
        for (int64_t i = 0; i < n; ++i) {
            if (a.put_data(stmt, piece, 100) != SQL_SUCCESS) {
                *why = "SQLPutData " + std::to_string(i) + ": " + a.diagnostic(SQL_HANDLE_STMT, stmt);
                a.cancel(stmt);
                return false;
            }
        }
        if (!run_at_end) return SQL_SUCCEEDED(a.cancel(stmt));
        if (!SQL_SUCCEEDED(a.param_data(stmt, &token_out))) {
            *why = "last SQLParamData: " + a.diagnostic(SQL_HANDLE_STMT, stmt);
            return false;
        }
        return SQL_SUCCEEDED(a.free_stmt(stmt, SQL_CLOSE));
    }
};

tvtest::FakeSugar& server() {
    static tvtest::FakeSugar instance;
    return instance;
}

void run(benchmark::State& state, Session& session) {
    const int64_t n = state.range(0);
    std::string why;
    for (auto _ : state) {
        if (!session.pieces(n, &why)) {
            state.SkipWithError(why.c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * 100);
}

void BM_PutData_Driver(benchmark::State& state) {
    static Session session("DRIVER=" + std::string(TV_DRIVER_PATH) + ";uri=" + server().base_url() +
                               ";uid=" + tvtest::FakeSugar::user() + ";pwd=" + tvtest::FakeSugar::password(),
                           "SELECT id FROM Accounts WHERE name = ?", SQL_VARCHAR, false);
    run(state, session);
}

void BM_PutData_SqliteOdbc(benchmark::State& state) {
    // The SQLite ODBC driver refuses SQLCancel in the middle of the
    // sequence: its sequences end by running the (cheap) statement.
    static Session session(std::string("DRIVER=") + kSqliteDriver + ";Database=:memory:", "SELECT length(?)",
                           SQL_LONGVARCHAR, true);
    run(state, session);
}

}  // namespace

BENCHMARK(BM_PutData_Driver)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutData_SqliteOdbc)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    struct Ratio : benchmark::ConsoleReporter {
        std::map<std::string, double> per_piece;  // ns per piece by "name/N"
        void ReportRuns(const std::vector<Run>& runs) override {
            ConsoleReporter::ReportRuns(runs);
            for (const Run& r : runs) {
                double items = r.counters.count("items_per_second") ? double(r.counters.at("items_per_second")) : 0;
                if (items > 0) per_piece[r.benchmark_name()] = 1e9 / items;
            }
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* n : {"1000", "10000", "100000"}) {
        auto d = reporter.per_piece.find(std::string("BM_PutData_Driver/") + n);
        auto b = reporter.per_piece.find(std::string("BM_PutData_SqliteOdbc/") + n);
        if (d != reporter.per_piece.end() && b != reporter.per_piece.end())
            std::printf("%6s pieces: driver %.0f ns per piece, SQLite ODBC %.0f ns per piece, ratio %.2f\n", n,
                        d->second, b->second, d->second / b->second);
    }
    benchmark::Shutdown();
    return 0;
}
