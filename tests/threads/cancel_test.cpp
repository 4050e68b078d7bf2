// SQLCancel of an asynchronous call whose worker has not started its work
// yet (the test holds the connection's lock, which the worker needs): the
// work stops at its first time-out check and the call ends with HY008
// "Operation canceled", never with an error that says nothing; the
// statement is usable again afterwards. And SQLCancel from another thread at
// any moment of queries with sub-queries, joins and sorts, synchronous and
// asynchronous: each ends with all its rows or with HY008, and
// ThreadSanitizer (scripts/tsan.sh) sees every flag the two threads share
// read and written atomically.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/handles.h"
#include "util/fake_sugar.h"
#include "util/odbc_env.h"
#include "util/odbc_workload.h"
#include "util/test_util.h"

namespace {

using tvtest::diag_text;
using tvtest::poll;

class CancelledCalls : public tvtest::FakeSugarTest {
protected:
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        ini_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*ini_, sugar().odbc_section("crm_cancel"));
    }
    static void TearDownTestSuite() {
        delete ini_;
        ini_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }
    void SetUp() override {
        tvtest::FakeSugarTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(odbc.open());
        ASSERT_TRUE(SQL_SUCCEEDED(odbc.driver_connect("DSN=crm_cancel;"))) << diag_text(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    }
    void TearDown() override {
        if (stmt) {
            EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, stmt));
        }
        stmt = SQL_NULL_HSTMT;
        odbc.close();
    }

    // Starts the call with its worker held back, cancels it, lets the worker
    // go and collects the call.
    SQLRETURN cancelled(const std::function<SQLRETURN()>& call) {
        {
            std::lock_guard<std::recursive_mutex> held(as_dbc(dbc)->mutex);
            SQLRETURN first = call();
            EXPECT_EQ(SQL_STILL_EXECUTING, first);
            if (first != SQL_STILL_EXECUTING) return first;
            EXPECT_EQ(SQL_SUCCESS, SQLCancel(stmt));
            EXPECT_EQ(S12, as_stmt(stmt)->state);
        }
        return poll(call);
    }

    static tvtest::TempDir* ini_;
    tvtest::OdbcEnv odbc;
    SQLHDBC& dbc = odbc.dbc;
    SQLHSTMT& stmt = odbc.stmt;
};
tvtest::TempDir* CancelledCalls::ini_ = nullptr;

TEST_F(CancelledCalls, EndWithOperationCanceled) {
    struct Case {
        const char* name;
        std::function<SQLRETURN(SQLHSTMT)> call;
    };
    const Case cases[] = {
        // Sorted, so that the execution reads the rows.
        {"SQLExecDirect",
         [](SQLHSTMT s) { return SQLExecDirect(s, (SQLCHAR*)"SELECT id FROM Accounts ORDER BY name", SQL_NTS); }},
        {"SQLColumns",
         [](SQLHSTMT s) { return SQLColumns(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"Accounts", SQL_NTS, nullptr, 0); }},
        {"SQLTables",
         [](SQLHSTMT s) { return SQLTables(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS, nullptr, 0); }},
        {"SQLGetTypeInfo", [](SQLHSTMT s) { return SQLGetTypeInfo(s, SQL_ALL_TYPES); }},
    };
    for (const Case& c : cases) {
        SQLRETURN rc = cancelled([&] { return c.call(stmt); });
        EXPECT_EQ(SQL_ERROR, rc) << c.name;
        EXPECT_EQ("HY008 Operation canceled\n", diag_text(SQL_HANDLE_STMT, stmt)) << c.name;
        EXPECT_FALSE(is_stmt_async(as_stmt(stmt))) << c.name;
        // Usable again, and no longer cancelled.
        EXPECT_EQ(SQL_SUCCESS, poll([&] { return c.call(stmt); })) << c.name << diag_text(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    }
}

TEST_F(CancelledCalls, FetchEndsWithOperationCanceled) {
    const char* sql = "SELECT id FROM Accounts ORDER BY id";
    ASSERT_EQ(SQL_SUCCESS, poll([&] { return SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS); }));
    ASSERT_EQ(SQL_SUCCESS, poll([&] { return SQLFetch(stmt); }));
    SQLRETURN rc = cancelled([&] { return SQLFetch(stmt); });
    EXPECT_EQ(SQL_ERROR, rc);
    EXPECT_EQ("HY008 Operation canceled\n", diag_text(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(stmt, SQL_CLOSE));
    EXPECT_EQ(SQL_SUCCESS, poll([&] { return SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS); }));
    EXPECT_EQ(SQL_SUCCESS, poll([&] { return SQLFetch(stmt); }));
}

// The work of one query on its own thread while this one cancels it from a
// moment on: the query ends with every row (the cancel came too late) or
// with HY008 (a sort stopped by it included), never otherwise, and the
// statement works again afterwards.
TEST_F(CancelledCalls, CancelFromAnotherThreadDuringSubQueriesJoinsAndSorts) {
    const char* const queries[] = {
        // a correlated sub-query per row, sorted
        "SELECT a.id, a.name FROM Accounts a WHERE EXISTS (SELECT c.id FROM Contacts c WHERE c.account_id = a.id "
        "AND c.last_name <> a.name) ORDER BY a.name, a.id",
        // both sides of a join on child statements, sorted
        "SELECT a.name, c.last_name, c.id FROM Accounts a LEFT JOIN Contacts c ON c.account_id = a.id "
        "ORDER BY c.last_name, a.name, c.id",
        // an uncorrelated sub-query, grouped
        "SELECT industry, COUNT(*) AS n FROM Accounts WHERE id IN (SELECT account_id FROM Contacts WHERE "
        "last_name > 'M') GROUP BY industry ORDER BY industry",
    };
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        // Statements take the connection's switch when they are made.
        ASSERT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, stmt));
        stmt = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_ASYNC_ENABLE,
                                                 (SQLPOINTER)(async ? SQL_ASYNC_ENABLE_ON : SQL_ASYNC_ENABLE_OFF), 0));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        for (const char* sql : queries) {
            SCOPED_TRACE(sql);
            // The rows, and how long the work takes once the replies are cached.
            const auto start = std::chrono::steady_clock::now();
            const std::string expected = tvtest::query_text(stmt, sql);
            const auto whole = std::chrono::steady_clock::now() - start;
            ASSERT_EQ(0u, expected.find("SQLExecDirect: SUCCESS")) << expected;
            // Eight moments spread over the work; on a busy machine, where
            // threads are scheduled late, more tries from its start until
            // a cancel has come while it worked.
            constexpr int kMoments = 8;
            constexpr int kMostTries = 200;
            int cancelled = 0;
            for (int k = 0; k < kMoments || (cancelled == 0 && k < kMostTries); ++k) {
                std::atomic<bool> started{false}, done{false};
                std::string got;
                std::thread worker([&] {
                    // The query works for a few milliseconds only: on a machine
                    // with one free core it would run to its end before the
                    // cancelling thread is scheduled. At the lowest priority
                    // it yields the core whenever the canceller wakes.
                    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
                    started = true;
                    got = tvtest::query_text(stmt, sql);
                    done = true;
                });
                while (!started) std::this_thread::yield();
                std::this_thread::sleep_for(whole * (k < kMoments ? k : 0) / kMoments);
                // From that moment on again and again until the work ends, so
                // that a cancel comes while it runs however the threads go.
                // The extra tries cancel as often as they can.
                while (!done) {
                    EXPECT_EQ(SQL_SUCCESS, SQLCancel(stmt));
                    if (k < kMoments)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    else
                        std::this_thread::yield();
                }
                worker.join();
                if (got != expected) {
                    ++cancelled;
                    EXPECT_NE(std::string::npos, got.find(": ERROR\nHY008 Operation canceled\n")) << got;
                }
                // Usable again, and no longer cancelled.
                EXPECT_EQ(expected, tvtest::query_text(stmt, sql));
            }
            EXPECT_GT(cancelled, 0) << "no cancel came while the query worked";
        }
    }
}

}  // namespace

namespace {

// SQLCancel with nothing running has no effect at all: the diagnostics of
// the call that just failed stay for the thread that made it (a watchdog's
// cancel that comes as the query fails takes nothing from it).
TEST_F(CancelledCalls, CancelWithNothingRunningKeepsTheDiagnostics) {
    ASSERT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, stmt));
    stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_OFF, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(stmt, (SQLCHAR*)"SELECT no_such_column FROM Accounts", SQL_NTS));
    const std::string before = diag_text(SQL_HANDLE_STMT, stmt);
    ASSERT_NE("", before);
    EXPECT_EQ(SQL_SUCCESS, SQLCancel(stmt));
    EXPECT_EQ(before, diag_text(SQL_HANDLE_STMT, stmt));
}

}  // namespace
