// SQLCancel of an asynchronous call whose worker has not started its work
// yet (the test holds the connection's lock, which the worker needs): the
// work stops at its first time-out check and the call ends with HY008
// "Operation canceled", never with an error that says nothing; the
// statement is usable again afterwards.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <mutex>
#include <string>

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

}  // namespace
