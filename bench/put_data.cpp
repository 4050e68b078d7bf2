// Data at execution in many pieces: one character parameter receives N
// SQLPutData pieces of 100 bytes (N = 1,000, 10,000 and 100,000), through the
// unixODBC driver manager. This driver takes them for a query on the fake
// SugarCRM server's Accounts; the baseline is Debian's SQLite ODBC driver
// taking them for "SELECT length(?)" in an in-memory database, in the same
// run; the indicator tells the whole length in advance (SQL_LEN_DATA_AT_EXEC).
// This driver's sequences end with SQLCancel (the pieces are what is
// measured), the baseline's by running its statement.
// The time per piece stays flat as N grows when joining the pieces is linear.
#include <cstdio>
#include <string>

#include "bench_util.h"

namespace {

using namespace tvbench;

// A connection with one statement prepared with one data-at-execution
// character parameter.
struct Session {
    Connection connection;
    SQLHSTMT stmt;
    SQLLEN indicator = SQL_DATA_AT_EXEC;
    char token = 't';
    bool run_at_end;  // end each sequence by running the statement rather than cancelling it

    Session(const std::string& text, const char* sql, SQLSMALLINT sql_type, bool run)
        : connection(text), stmt(connection.stmt), run_at_end(run) {
        DriverManager& a = dm();
        if (!SQL_SUCCEEDED(a.prepare(stmt, (SQLCHAR*)sql, SQL_NTS)))
            throw std::runtime_error("prepare failed: " + a.diagnostic(SQL_HANDLE_STMT, stmt));
        if (!SQL_SUCCEEDED(a.bind_parameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, sql_type, 100, 0, &token, 0,
                                            &indicator)))
            throw std::runtime_error("bind failed: " + a.diagnostic(SQL_HANDLE_STMT, stmt));
    }

    // One need-data sequence of n pieces of 100 bytes; false on any failure.
    bool pieces(int64_t n, std::string* why) {
        DriverManager& a = dm();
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
    guarded(state, [&] {
        static Session session(driver_connection(fake_server()), "SELECT id FROM Accounts WHERE name = ?",
                               SQL_VARCHAR, false);
        run(state, session);
    });
}

void BM_PutData_SqliteOdbc(benchmark::State& state) {
    // The SQLite ODBC driver refuses SQLCancel in the middle of the
    // sequence: its sequences end by running the (cheap) statement.
    guarded(state, [&] {
        static Session session(std::string("DRIVER=") + kSqliteDriver + ";Database=:memory:", "SELECT length(?)",
                               SQL_LONGVARCHAR, true);
        run(state, session);
    });
}

}  // namespace

BENCHMARK(BM_PutData_Driver)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutData_SqliteOdbc)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    FigureReporter reporter;
    if (!run_benchmarks(&argc, argv, &reporter)) return 1;
    for (int n : {1000, 10000, 100000}) {
        double d = reporter.seconds("BM_PutData_Driver/" + std::to_string(n)) / n * 1e9;
        double b = reporter.seconds("BM_PutData_SqliteOdbc/" + std::to_string(n)) / n * 1e9;
        if (d > 0 && b > 0)
            std::printf("%6d pieces: driver %.0f ns per piece, SQLite ODBC %.0f ns per piece, ratio %.2f\n", n, d, b,
                        d / b);
    }
    benchmark::Shutdown();
    return 0;
}
