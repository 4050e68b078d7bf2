// The driver used from several threads at once against the fake SugarCRM
// server, as pyodbc, report servers and office suites use it:
//   - a connection per thread (one environment): queries, catalog calls and
//     inserts give what one thread alone gets, and no insert is lost;
//   - one connection shared by threads, each with statements of its own:
//     the same results, and each statement's diagnostics are its own;
//   - asynchronous execution (on the connection or the statement): every
//     step polled to completion gives the synchronous result; meanwhile
//     other calls on the statement are refused with HY010, its diagnostics
//     are empty, and it cannot be freed or its connection ended; SQLCancel
//     during the call leaves the call's own result to be collected.
//
// The same file is built twice: into test_e2e, through the unixODBC driver
// manager, and into test_threads, linked with the driver's code so that
// scripts/tsan.sh can run it under ThreadSanitizer. The assertions hold for
// both: where the driver manager answers a call itself, it answers as the
// driver would.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/fake_sugar.h"
#include "util/odbc_env.h"
#include "util/odbc_workload.h"
#include "util/test_util.h"
#ifdef TV_DIRECT_DRIVER
#include "http/log.h"
#endif

namespace {

using tvtest::diag_text;
using tvtest::poll;
using tvtest::WorkMode;
using tvtest::workload_steps;

constexpr int kThreads = 4;

// How asynchronous statements read their rows: through the driver manager
// with SQLFetchScroll (see WorkMode), linked directly with both functions.
#ifdef TV_DIRECT_DRIVER
constexpr bool kDirect = true;
#else
constexpr bool kDirect = false;
#endif
WorkMode async_mode(int thread) { return WorkMode{!kDirect || thread % 2 == 1}; }

// An environment (ODBC 3 unless asked otherwise) shared by the connections
// of a test.
struct Environment : tvtest::OdbcEnv {
    explicit Environment(SQLINTEGER version = SQL_OV_ODBC3) { open_environment(version); }
    ~Environment() { EXPECT_EQ(SQL_SUCCESS, close()); }
};

// A connection of the environment; may be made and dropped on any thread.
struct Connection {
    Connection(SQLHENV env, const std::string& text) {
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT);
        connected = SQL_SUCCEEDED(rc);
        EXPECT_TRUE(connected) << diag_text(SQL_HANDLE_DBC, dbc);
    }
    ~Connection() {
        if (connected) {
            EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(dbc)) << diag_text(SQL_HANDLE_DBC, dbc);
        }
        EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DBC, dbc));
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    SQLHSTMT statement() const {
        SQLHSTMT s = SQL_NULL_HSTMT;
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s)) << diag_text(SQL_HANDLE_DBC, dbc);
        return s;
    }
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
};

// Differences from the single-threaded run, gathered from all threads.
struct Mismatches {
    std::mutex lock;
    std::vector<std::string> found;
    void add(const std::string& what) {
        std::lock_guard<std::mutex> g(lock);
        found.push_back(what);
    }
    std::string first() {
        std::lock_guard<std::mutex> g(lock);
        return found.empty() ? "" : found.front();
    }
    size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return found.size();
    }
};

class Threads : public tvtest::FakeSugarTest {
protected:
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        ini_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*ini_, sugar().odbc_section("crm_threads"));
        // What one thread alone gets, step by step.
        Environment e;
        Connection c(e.env, connection());
        SQLHSTMT s = c.statement();
        expected_ = new std::vector<std::string>;
        for (const tvtest::WorkStep& step : workload_steps()) expected_->push_back(step.run(s, WorkMode{}));
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    static void TearDownTestSuite() {
        delete expected_;
        expected_ = nullptr;
        delete ini_;
        ini_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }
    static std::string connection(const std::string& extra = "") { return "DSN=crm_threads;" + extra; }

    // Runs every step on the statement, starting at a step of the thread's
    // own, and records each result that differs from the single run.
    static void run_steps(SQLHSTMT stmt, int thread, int rounds, Mismatches* out, const WorkMode& mode = {}) {
        const auto& steps = workload_steps();
        for (int r = 0; r < rounds; ++r)
            for (size_t i = 0; i < steps.size(); ++i) {
                size_t k = (i + static_cast<size_t>(thread) * 5 + static_cast<size_t>(r)) % steps.size();
                std::string got = steps[k].run(stmt, mode);
                if (got != (*expected_)[k])
                    out->add(std::string(steps[k].name) + " on thread " + std::to_string(thread) + ":\n" + got +
                             "\nexpected:\n" + (*expected_)[k]);
            }
    }

    // Inserts count notes with ids prefix-<thread>-<i> through a prepared
    // statement; returns what went wrong, "" when nothing did.
    static std::string insert_notes(SQLHSTMT stmt, const std::string& prefix, int thread, int count) {
        std::string sql = "INSERT INTO Notes (id, name) VALUES (?, ?)";
        if (SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS) != SQL_SUCCESS) return diag_text(SQL_HANDLE_STMT, stmt);
        char id[64], name[64];
        SQLLEN id_length = SQL_NTS, name_length = SQL_NTS;
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 36, 0, id, sizeof id, &id_length);
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 60, 0, name, sizeof name, &name_length);
        for (int i = 0; i < count; ++i) {
            std::snprintf(id, sizeof id, "%s-%d-%d", prefix.c_str(), thread, i);
            std::snprintf(name, sizeof name, "note %d of thread %d", i, thread);
            SQLRETURN rc = poll([&] { return SQLExecute(stmt); });
            if (rc != SQL_SUCCESS) return std::string(id) + ": " + diag_text(SQL_HANDLE_STMT, stmt);
            SQLLEN rows = 0;
            SQLRowCount(stmt, &rows);
            if (rows != 1) return std::string(id) + ": row count " + std::to_string(rows);
        }
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        return "";
    }

    // The ids of the notes whose id starts with prefix, as one sorted text.
    static std::string note_ids(SQLHSTMT stmt, const std::string& prefix) {
        return tvtest::query_text(stmt, "SELECT id, name FROM Notes WHERE id LIKE '" + prefix + "-%' ORDER BY id");
    }
    static std::string expected_note_ids(const std::string& prefix, int threads, int count) {
        std::vector<std::string> rows;
        for (int t = 0; t < threads; ++t)
            for (int i = 0; i < count; ++i)
                rows.push_back(prefix + "-" + std::to_string(t) + "-" + std::to_string(i) + "|note " +
                               std::to_string(i) + " of thread " + std::to_string(t));
        std::sort(rows.begin(), rows.end());
        std::string text = "SQLExecDirect: SUCCESS\nSQLNumResultCols: SUCCESS\ncolumns 2\n";
        for (const std::string& r : rows) text += r + "\n";
        return text + "SQLFetch: NO_DATA\nSQLFreeStmt: SUCCESS\n";
    }

    static tvtest::TempDir* ini_;
    static std::vector<std::string>* expected_;
};
tvtest::TempDir* Threads::ini_ = nullptr;
std::vector<std::string>* Threads::expected_ = nullptr;

TEST_F(Threads, TheSingleRunIsComplete) {
    // The reference run itself: every step succeeded as designed, so that
    // the comparisons below compare real results.
    const auto& steps = workload_steps();
    ASSERT_EQ(steps.size(), expected_->size());
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::string& text = (*expected_)[i];
        if (std::string(steps[i].name) == "failing-statement") {
            EXPECT_EQ(0u, text.find("SQLExecDirect: ERROR\n")) << text;
            EXPECT_NE(std::string::npos, text.find("NO_SUCH_COLUMN")) << text;
            continue;
        }
        EXPECT_EQ(std::string::npos, text.find(": ERROR")) << steps[i].name << "\n" << text;
        EXPECT_TRUE(tvtest::has_rows(text)) << steps[i].name << " gave no rows\n" << text;
    }
}

TEST_F(Threads, ConnectionPerThreadGivesTheSingleThreadResults) {
    Environment e;
    Mismatches mismatches;
    std::vector<std::string> insert_errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Connection c(e.env, connection());
            if (!c.connected) return;
            SQLHSTMT stmt = c.statement();
            SQLHSTMT insert = c.statement();
            run_steps(stmt, t, 2, &mismatches);
            insert_errors[t] = insert_notes(insert, "own", t, 4);
            EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, insert));
            EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, stmt));
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(0u, mismatches.count()) << mismatches.first();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ("", insert_errors[t]) << "thread " << t;

    Connection c(e.env, connection());
    SQLHSTMT s = c.statement();
    EXPECT_EQ(expected_note_ids("own", kThreads, 4), note_ids(s, "own"));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(Threads, SharedConnectionWithAStatementPerThread) {
    Environment e;
    Connection c(e.env, connection());
    ASSERT_TRUE(c.connected);
    Mismatches mismatches;
    std::vector<std::string> insert_errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            SQLHSTMT stmt = c.statement();
            SQLHSTMT insert = c.statement();
            run_steps(stmt, t, 1, &mismatches);
            insert_errors[t] = insert_notes(insert, "shared", t, 3);
            // A failure names the thread's own column, on its own statement
            // only: nothing of another thread's failure leaks in.
            std::string column = "MISSING_COLUMN_" + std::to_string(t);
            for (int i = 0; i < 5; ++i) {
                std::string sql = "SELECT " + column + " FROM Accounts";
                SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
                std::string diag = diag_text(SQL_HANDLE_STMT, stmt);
                const std::string message = " Column '" + column + "' not found in specified tables\n";
                if (rc != SQL_ERROR || diag.size() != 5 + message.size() || diag.substr(5) != message)
                    mismatches.add("thread " + std::to_string(t) + " failure diagnostics:\n" + diag);
                if (!diag_text(SQL_HANDLE_STMT, insert).empty())
                    mismatches.add("thread " + std::to_string(t) + " insert statement has diagnostics");
            }
            // Connection-level calls meanwhile.
            SQLCHAR name[64];
            SQLSMALLINT length = 0;
            if (SQLGetInfo(c.dbc, SQL_DBMS_NAME, name, sizeof name, &length) != SQL_SUCCESS)
                mismatches.add("SQLGetInfo: " + diag_text(SQL_HANDLE_DBC, c.dbc));
            EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, insert));
            EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, stmt));
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(0u, mismatches.count()) << mismatches.first();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ("", insert_errors[t]) << "thread " << t;
    SQLHSTMT s = c.statement();
    EXPECT_EQ(expected_note_ids("shared", kThreads, 3), note_ids(s, "shared"));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// Statements left open when the connection ends are freed by SQLDisconnect
// while other threads still work on their own connections.
TEST_F(Threads, ConnectAndDisconnectWhileOthersWork) {
    Environment e;
    Mismatches mismatches;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                Connection c(e.env, connection());
                if (!c.connected) return;
                SQLHSTMT stmt = c.statement();
                size_t k = static_cast<size_t>(t * 3 + round) % workload_steps().size();
                std::string got = workload_steps()[k].run(stmt, WorkMode{});
                if (got != (*expected_)[k]) mismatches.add(std::string(workload_steps()[k].name) + ":\n" + got);
                // Executed, cursor open: the disconnect frees it.
                SQLExecDirect(stmt, (SQLCHAR*)"SELECT id FROM Accounts", SQL_NTS);
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(0u, mismatches.count()) << mismatches.first();
}

// Connections of ODBC 2 and ODBC 3 environments side by side: each sees the
// type codes of its own version (the date and time types differ), whichever
// connected last.
TEST_F(Threads, OdbcVersionsSideBySide) {
    auto version_text = [](SQLHSTMT s) {
        std::string out = tvtest::catalog_text(s, "SQLGetTypeInfo", WorkMode{},
                                               [s] { return SQLGetTypeInfo(s, SQL_ALL_TYPES); });
        out += tvtest::catalog_text(s, "SQLColumns", WorkMode{}, [s] {
            return SQLColumns(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"Accounts", SQL_NTS, (SQLCHAR*)"%date%",
                              SQL_NTS);
        });
        SQLExecDirect(s, (SQLCHAR*)"SELECT date_entered, founded_c, opening_time_c FROM Accounts", SQL_NTS);
        for (SQLUSMALLINT c = 1; c <= 3; ++c) {
            SQLSMALLINT type = 0;
            SQLDescribeCol(s, c, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr);
            out += "type " + std::to_string(type) + "\n";
        }
        SQLFreeStmt(s, SQL_CLOSE);
        return out;
    };
    Environment odbc2(SQL_OV_ODBC2), odbc3(SQL_OV_ODBC3);
    struct Version {
        SQLHENV env = SQL_NULL_HENV;
        std::string expected;
    } versions[2] = {{odbc2.env, ""}, {odbc3.env, ""}};
    for (int v = 0; v < 2; ++v) {
        ASSERT_NE(nullptr, versions[v].env);
        Connection c(versions[v].env, connection());
        ASSERT_TRUE(c.connected);
        SQLHSTMT s = c.statement();
        versions[v].expected = version_text(s);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    ASSERT_NE(versions[0].expected, versions[1].expected);
    Mismatches mismatches;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                const Version& v = versions[(t + round) % 2];
                Connection c(v.env, connection());
                if (!c.connected) return;
                SQLHSTMT s = c.statement();
                std::string got = version_text(s);
                if (got != v.expected)
                    mismatches.add("ODBC " + std::string(&v == &versions[0] ? "2" : "3") + ":\n" + got);
                SQLFreeHandle(SQL_HANDLE_STMT, s);
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(0u, mismatches.count()) << mismatches.first();
}

// Connections that keep their client log in the memory ring, working at
// once while the application asks for dumps (SIGUSR1): the results are
// unchanged and every dump reaches the file whole, without a secret. Each
// connection's lines go to its own file (here they share one), whatever
// connections of earlier tests the ring held lines of.
TEST_F(Threads, ClientLogRingSharedByConnections) {
    tvtest::TempDir logs;
    const std::string file = logs.file("client.log");
#ifdef TV_DIRECT_DRIVER
    sugar_log_ring_reset();
#endif
    Environment e;
    Mismatches mismatches;
    std::atomic<int> connected{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Connection c(e.env, connection("logging=0x4C;logfile=" + file + ";"));
            ++connected;
            if (!c.connected) return;
            SQLHSTMT stmt = c.statement();
            run_steps(stmt, t, 1, &mismatches);
            EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, stmt));
        });
    // The ring (and its signal handler) exists once a connection has logged.
    while (connected.load() < kThreads) std::this_thread::yield();
    std::thread dumper([&] {
        for (int i = 0; i < 20 && !done.load(); ++i) {
            raise(SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    for (std::thread& th : threads) th.join();
    done = true;
    dumper.join();
    EXPECT_EQ(0u, mismatches.count()) << mismatches.first();
    // One more dump for certain: asked for, then written by the next line.
    raise(SIGUSR1);
    { Connection last(e.env, connection("logging=0x4C;logfile=" + file + ";")); }
    const std::string text = tvtest::read_file(file);
    size_t starts = 0, ends = 0;
    for (size_t at = 0; (at = text.find("*   Start of log dump", at)) != std::string::npos; ++at) ++starts;
    for (size_t at = 0; (at = text.find("*   End of log dump", at)) != std::string::npos; ++at) ++ends;
    EXPECT_GT(starts, 0u);
    EXPECT_EQ(starts, ends);
    EXPECT_EQ(std::string::npos, text.find(tvtest::FakeSugar::password()));
    EXPECT_NE(std::string::npos, text.find("ZAZUZEZO"));
}

// ---- Asynchronous execution -------------------------------------------------

// Switched on for the connection, the statements allocated afterwards run
// asynchronously; statements cannot switch it themselves (HYC00) and stay
// as they were made.
TEST_F(Threads, AsynchronousStepsGiveTheSynchronousResults) {
    Environment e;
    Connection c(e.env, connection());
    ASSERT_TRUE(c.connected);
    SQLHSTMT before = c.statement();
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(c.dbc, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0));
    SQLULEN value = 99;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(before, SQL_ATTR_ASYNC_ENABLE, &value, 0, nullptr));
    EXPECT_EQ(SQL_ASYNC_ENABLE_OFF, value);
    EXPECT_EQ(SQL_ERROR, SQLSetStmtAttr(before, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0));
    EXPECT_EQ("HYC00", diag_text(SQL_HANDLE_STMT, before).substr(0, 5));
    // Still synchronous: the first call has the result.
    EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(before, (SQLCHAR*)"SELECT id FROM Cases", SQL_NTS));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, before));

    Mismatches mismatches;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            SQLHSTMT stmt = c.statement();
            SQLULEN on = 0;
            SQLGetStmtAttr(stmt, SQL_ATTR_ASYNC_ENABLE, &on, 0, nullptr);
            if (on != SQL_ASYNC_ENABLE_ON) mismatches.add("a statement of the connection is not asynchronous");
            run_steps(stmt, t, 1, &mismatches, async_mode(t));
            EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, stmt));
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(0u, mismatches.count()) << mismatches.first();
}

// Asynchronous statements on connections of their own, one per thread.
TEST_F(Threads, AsynchronousConnectionPerThread) {
    Environment e;
    Mismatches mismatches;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Connection c(e.env, connection());
            if (!c.connected) return;
            SQLSetConnectAttr(c.dbc, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0);
            SQLHSTMT stmt = c.statement();
            run_steps(stmt, t, 1, &mismatches, async_mode(t + 1));
            EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, stmt));
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(0u, mismatches.count()) << mismatches.first();
}

// An execution made slow by the server, and what the application may and
// may not do on its statement and connection while it runs.
TEST_F(Threads, CallsDuringAnAsynchronousExecution) {
    Environment e;
    Connection c(e.env, connection());
    ASSERT_TRUE(c.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(c.dbc, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0));
    SQLHSTMT stmt = c.statement();
    SQLHSTMT other = c.statement();
    const char* sql = "SELECT id, name FROM Leads ORDER BY id";
    sugar().add_fault(R"({"mode":"slow","delay":0.5,"path":"/Leads"})");
    ASSERT_EQ(SQL_STILL_EXECUTING, SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS));

    // Other functions on the statement: HY010, readable at once (from the
    // driver manager or the driver itself), beside the running call's own.
    auto refused = [&](const char* what, SQLRETURN rc) {
        EXPECT_EQ(SQL_ERROR, rc) << what;
        EXPECT_EQ("HY010", diag_text(SQL_HANDLE_STMT, stmt).substr(0, 5)) << what;
    };
    refused("SQLFetch", SQLFetch(stmt));
    refused("SQLTables", SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
    SQLSMALLINT columns = 0;
    refused("SQLNumResultCols", SQLNumResultCols(stmt, &columns));
    refused("SQLPrepare", SQLPrepare(stmt, (SQLCHAR*)sql, SQL_NTS));
    // Neither the statement nor its connection can go.
    refused("SQLFreeHandle", SQLFreeHandle(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_ERROR, SQLDisconnect(c.dbc));
    EXPECT_EQ("HY010", diag_text(SQL_HANDLE_DBC, c.dbc).substr(0, 5));
    // Another statement of the connection works meanwhile (its work waits
    // for the running one's to end).
    std::string other_result = tvtest::query_text(other, "SELECT COUNT(*) FROM Cases", async_mode(0));
    EXPECT_EQ("SQLExecDirect: SUCCESS\nSQLNumResultCols: SUCCESS\ncolumns 1\n10\nSQLFetch: NO_DATA\n"
              "SQLFreeStmt: SUCCESS\n",
              other_result);

    // Collected: the rows of a synchronous run.
    SQLRETURN rc = poll([&] { return SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS); });
    ASSERT_EQ(SQL_SUCCESS, rc) << diag_text(SQL_HANDLE_STMT, stmt);
    std::string rows = tvtest::rows_text(stmt, async_mode(0));
    EXPECT_TRUE(tvtest::has_rows(rows)) << rows;
    EXPECT_NE(std::string::npos, rows.find("columns 2\n")) << rows;
    EXPECT_NE(std::string::npos, rows.find("SQLFetch: NO_DATA\nSQLFreeStmt: SUCCESS\n")) << rows;
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, other)) << diag_text(SQL_HANDLE_STMT, other);
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, stmt)) << diag_text(SQL_HANDLE_STMT, stmt);
}

TEST_F(Threads, DiagnosticsWhileAnAsynchronousCallRuns) {
    Environment e;
    Connection c(e.env, connection());
    ASSERT_TRUE(c.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(c.dbc, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0));
    SQLHSTMT stmt = c.statement();
    // A failure first, so that there are diagnostics to hide.
    const char* bad = "SELECT nope FROM Accounts";
    ASSERT_EQ(SQL_ERROR, poll([&] { return SQLExecDirect(stmt, (SQLCHAR*)bad, SQL_NTS); }));
    ASSERT_NE("", diag_text(SQL_HANDLE_STMT, stmt));
    sugar().add_fault(R"({"mode":"slow","delay":0.3,"path":"/Calls"})");
    const char* sql = "SELECT id FROM Calls";
    ASSERT_EQ(SQL_STILL_EXECUTING, SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS));
    SQLCHAR state[6];
    SQLINTEGER native = 0;
    SQLCHAR message[256];
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQL_NO_DATA, SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length));
    SQLRETURN rc = poll([&] { return SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS); });
    EXPECT_EQ(SQL_SUCCESS, rc) << diag_text(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ("", diag_text(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, stmt));
}

// Each call's diagnostics are its own: a call refused while an asynchronous
// call runs has its HY010 at once, and the collected result (succeeded,
// failed or cancelled) carries only the records of the asynchronous call.
TEST_F(Threads, RefusalsDuringAnAsynchronousCallKeepTheirOwnDiagnostics) {
    Environment e;
    Connection c(e.env, connection());
    Connection plain(e.env, connection());
    ASSERT_TRUE(c.connected && plain.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(c.dbc, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0));
    SQLHSTMT stmt = c.statement();
    SQLHSTMT reference = plain.statement();
    // The SQLSTATEs a statement holds, in order.
    auto states_of = [](SQLHSTMT s) {
        std::string states;
        SQLINTEGER count = -1;
        EXPECT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_STMT, s, 0, SQL_DIAG_NUMBER, &count, 0, nullptr));
        for (SQLSMALLINT i = 1; i <= count; ++i) {
            SQLCHAR state[6] = "", message[512] = "";
            EXPECT_EQ(SQL_SUCCESS, SQLGetDiagRec(SQL_HANDLE_STMT, s, i, state, nullptr, message, sizeof message, nullptr));
            states += (states.empty() ? "" : " ") + std::string(reinterpret_cast<char*>(state));
        }
        return states;
    };
    struct Case {
        const char* name;
        const char* sql;
        bool cancel;
    };
    const Case cases[] = {
        {"succeeds", "SELECT id FROM Calls", false},
        {"fails", "SELECT name FROM Calls ORDER BY 1 / (LENGTH(id) - LENGTH(id))", false},
        {"cancelled", "SELECT id, name, description FROM Calls", true},
    };
    for (const Case& k : cases) {
        // The synchronous run on a connection of its own is the reference.
        const SQLRETURN expected_rc = SQLExecDirect(reference, (SQLCHAR*)k.sql, SQL_NTS);
        const std::string expected = states_of(reference);
        SQLFreeStmt(reference, SQL_CLOSE);
        EXPECT_EQ(std::string(k.name) == "fails" ? SQL_ERROR : SQL_SUCCESS, expected_rc) << k.name;

        sugar().add_fault(R"({"mode":"slow","delay":0.4,"path":"/Calls"})");
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)k.sql, SQL_NTS);
        ASSERT_EQ(SQL_STILL_EXECUTING, rc) << k.name;
        SQLSMALLINT columns = 0;
        EXPECT_EQ(SQL_ERROR, SQLNumResultCols(stmt, &columns)) << k.name;
        EXPECT_EQ("HY010", states_of(stmt)) << k.name;
        EXPECT_EQ(SQL_ERROR, SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0)) << k.name;
        EXPECT_EQ("HY010", states_of(stmt)) << k.name;
        if (k.cancel) {
            EXPECT_EQ(SQL_SUCCESS, SQLCancel(stmt)) << k.name;
        }
        rc = poll([&] { return SQLExecDirect(stmt, (SQLCHAR*)k.sql, SQL_NTS); });
        const std::string states = states_of(stmt);
        if (k.cancel && rc == SQL_ERROR) {
            EXPECT_EQ("HY008", states) << k.name;
        } else {
            EXPECT_EQ(expected_rc, rc) << k.name;
            EXPECT_EQ(expected, states) << k.name << "\n" << diag_text(SQL_HANDLE_STMT, stmt);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        sugar().clear_faults();
    }
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, reference));
}

// SQLCancel from another thread while the application polls: the call ends
// by itself and its result is collected by polling it, never a hang; the
// statement is usable again afterwards.
TEST_F(Threads, CancelDuringAnAsynchronousCall) {
    Environment e;
    Connection c(e.env, connection());
    ASSERT_TRUE(c.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(c.dbc, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0));
    SQLHSTMT stmt = c.statement();
    struct Call {
        const char* name;
        std::function<SQLRETURN()> call;
    };
    const Call calls[] = {
        {"SQLExecDirect", [&] { return SQLExecDirect(stmt, (SQLCHAR*)"SELECT id FROM Meetings", SQL_NTS); }},
        {"SQLColumns",
         [&] { return SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"Meetings", SQL_NTS, nullptr, 0); }},
    };
    for (const Call& call : calls) {
        sugar().add_fault(R"({"mode":"slow","delay":0.3,"path":"/Meetings"})");
        SQLRETURN rc = call.call();
        if (rc == SQL_STILL_EXECUTING) {
            std::atomic<SQLRETURN> cancelled{-99};
            std::thread canceller([&] { cancelled = SQLCancel(stmt); });
            rc = poll(call.call);
            canceller.join();
            EXPECT_EQ(SQL_SUCCESS, cancelled.load()) << call.name;
        }
        EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_ERROR) << call.name << " " << rc;
        if (rc == SQL_ERROR) {
            EXPECT_NE("", diag_text(SQL_HANDLE_STMT, stmt)) << call.name;
        }
        EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE)) << call.name << diag_text(SQL_HANDLE_STMT, stmt);
        std::string again = tvtest::query_text(stmt, "SELECT COUNT(*) FROM Meetings", async_mode(0));
        EXPECT_EQ(0u, again.find("SQLExecDirect: SUCCESS")) << call.name << "\n" << again;
    }
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, stmt));
}

}  // namespace
