// The statement life cycle through the driver's own entry points (no driver
// manager, no server): the cursor a query gets, the statement's instant and
// deadline, texts without result sets, transactions and their errors.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "frame/frame_fixture.h"
#include "stmt/execute.h"
#include "support/datetime.h"

namespace {

using frametest::message;
using frametest::sqlstate;

TEST(CursorChoice, TheCursorTypeFollowsTheKeysetAndTheScrollableAttribute) {
    const int F = SQL_CURSOR_FORWARD_ONLY, K = SQL_CURSOR_KEYSET_DRIVEN, D = SQL_CURSOR_DYNAMIC,
              S = SQL_CURSOR_STATIC;
    struct {
        int keyset, scrollable, type;
        int mode, key, after;
        bool lock;
    } rows[] = {
        {1, 1, K, 2, 1, K, true},  {1, 1, D, 2, 1, D, true},  {1, 1, S, 2, 1, S, false},
        {1, 1, F, 0, 1, F, false}, {1, 0, F, 0, 1, F, false}, {1, 0, K, 2, 1, K, false},
        {1, 0, D, 2, 1, K, false}, {1, 0, S, 2, 1, K, false}, {0, 1, K, 1, 0, S, false},
        {0, 1, D, 1, 0, S, false}, {0, 1, S, 1, 0, S, false}, {0, 1, F, 0, 0, F, false},
        {0, 0, F, 0, 0, F, false}, {0, 0, K, 1, 0, S, false}, {0, 0, D, 1, 0, S, false},
    };
    for (auto& r : rows) {
        CURSOR_CHOICE c = choose_cursor(r.keyset, r.scrollable, r.type);
        std::string row = "keyset " + std::to_string(r.keyset) + " scrollable " + std::to_string(r.scrollable) +
                          " type " + std::to_string(r.type);
        EXPECT_EQ(r.mode, c.mode) << row;
        EXPECT_EQ(r.key, c.key) << row;
        EXPECT_EQ(r.after, c.cursor_type) << row;
        EXPECT_EQ(r.lock, c.lock_all) << row;
    }
}

// An application's query: the cursor type asked for decides alone (the
// scrollable attribute follows the type); a dynamic cursor is given as
// keyset-driven, or static without keys; a static cursor keeps its rows'
// images, with their keys where the rows have keys.
TEST(CursorChoice, AnApplicationGetsTheTypeItAskedForOrTheNearestOne) {
    const int F = SQL_CURSOR_FORWARD_ONLY, K = SQL_CURSOR_KEYSET_DRIVEN, D = SQL_CURSOR_DYNAMIC,
              S = SQL_CURSOR_STATIC;
    struct {
        int keyset, type;
        int mode, key, after;
        bool lock;
    } rows[] = {
        {1, F, RS_FORWARD, 1, F, false}, {1, S, RS_STATIC, 1, S, false}, {1, K, RS_KEYSET, 1, K, true},
        {1, D, RS_KEYSET, 1, K, true},   {0, F, RS_FORWARD, 0, F, false}, {0, S, RS_STATIC, 0, S, false},
        {0, K, RS_STATIC, 0, S, false},  {0, D, RS_STATIC, 0, S, false},  {1, 77, RS_STATIC, 1, S, false},
    };
    for (auto& r : rows) {
        CURSOR_CHOICE c = choose_application_cursor(r.keyset, r.type);
        std::string row = "keyset " + std::to_string(r.keyset) + " type " + std::to_string(r.type);
        EXPECT_EQ(r.mode, c.mode) << row;
        EXPECT_EQ(r.key, c.key) << row;
        EXPECT_EQ(r.after, c.cursor_type) << row;
        EXPECT_EQ(r.lock, c.lock_all) << row;
    }
}

class Lifecycle : public frametest::Handles {
protected:
    void SetUp() override {
        Handles::SetUp();
        connect();
        stmt = new_statement();
    }
    SQLHSTMT stmt = nullptr;
};

TEST_F(Lifecycle, EveryExecutionTakesAFreshInstantAndDeadline) {
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)"COMMIT", SQL_NTS)) << message(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)5, 0));
    STMT* s = as_stmt(stmt);
    for (int run = 0; run < 2; ++run) {
        // As if the last execution had run long ago.
        s->stmt_time = s->fixed_stmt_time = 1000;
        s->deadline = 1005;
        const int64_t before = static_cast<int64_t>(time(nullptr));
        const int64_t before_ms = monotonic_ms();
        SQLExecute(stmt);  // the runner's outcome does not matter here
        const int64_t after_ms = monotonic_ms();
        EXPECT_GE(s->stmt_time, before) << "run " << run;
        // Five whole seconds from the instant the execution began, on the
        // monotonic clock: never from the start of the current second.
        EXPECT_GE(s->deadline, before_ms + 5000) << "run " << run;
        EXPECT_LE(s->deadline, after_ms + 5000 + 1) << "run " << run;  // rounded up to the millisecond
    }
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)0, 0));
    SQLExecute(stmt);
    EXPECT_EQ(0, s->deadline) << "no time-out, no deadline";
}

TEST_F(Lifecycle, TextsWithoutResultSets) {
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(stmt, (SQLCHAR*)"COMMIT; ROLLBACK", SQL_NTS)) << message(SQL_HANDLE_STMT, stmt);
    SQLSMALLINT columns = -1, params = -1;
    EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &columns));
    EXPECT_EQ(0, columns);
    EXPECT_EQ(SQL_SUCCESS, SQLNumParams(stmt, &params));
    EXPECT_EQ(0, params);
    SQLCHAR name[8];
    EXPECT_EQ(SQL_ERROR, SQLDescribeCol(stmt, 1, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ("07005", sqlstate(SQL_HANDLE_STMT, stmt)) << "not a cursor specification";
    SQLLEN count = -1;
    EXPECT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, 0, SQL_DESC_COUNT, nullptr, 0, nullptr, &count));
    EXPECT_EQ(0, count);

    // A statement that cannot run yet fails cleanly, and a failed direct
    // execution leaves nothing prepared.
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)"DROP TABLE nowhere", SQL_NTS);
    EXPECT_EQ(SQL_ERROR, rc);
    EXPECT_NE("", sqlstate(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_ERROR, SQLExecute(stmt));
    EXPECT_EQ("HY010", sqlstate(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(S1, as_stmt(stmt)->state);
}

TEST_F(Lifecycle, AsynchronousExecutionRunsOnAWorkerAndItsFailureDropsTheText) {
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0));
    stmt = new_statement();
    // Holding the connection's lock keeps the worker from starting, so the
    // call cannot end while the statement is looked at.
    std::unique_lock<std::recursive_mutex> held(as_dbc(dbc)->mutex);
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)"COMMIT", SQL_NTS);
    EXPECT_EQ(SQL_STILL_EXECUTING, rc);
    SQLSMALLINT columns = 0;
    EXPECT_EQ(SQL_ERROR, SQLNumResultCols(stmt, &columns)) << "busy";
    held.unlock();
    while (rc == SQL_STILL_EXECUTING) rc = SQLExecDirect(stmt, (SQLCHAR*)"COMMIT", SQL_NTS);
    if (rc == SQL_ERROR) {
        // A statement that cannot run (yet): nothing stays prepared.
        EXPECT_NE("", sqlstate(SQL_HANDLE_STMT, stmt));
        EXPECT_EQ(S1, as_stmt(stmt)->state);
        EXPECT_EQ(nullptr, as_stmt(stmt)->parse);
    } else {
        EXPECT_EQ(SQL_SUCCESS, rc) << message(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(S4, as_stmt(stmt)->state);
    }
}

TEST_F(Lifecycle, ArgumentErrors) {
    EXPECT_EQ(SQL_ERROR, SQLPrepare(stmt, nullptr, SQL_NTS));
    EXPECT_EQ("HY009", sqlstate(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(stmt, nullptr, SQL_NTS));
    EXPECT_EQ("HY009", sqlstate(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(stmt, (SQLCHAR*)"COMMIT", -5));
    EXPECT_EQ("HY090", sqlstate(SQL_HANDLE_STMT, stmt));
    SQLWCHAR text[] = {'C', 'O', 'M', 'M', 'I', 'T', 0};
    EXPECT_EQ(SQL_ERROR, SQLPrepareW(stmt, text, -5));
    EXPECT_EQ("HY090", sqlstate(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_SUCCESS, SQLPrepareW(stmt, text, 6)) << message(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLPrepare(dbc, (SQLCHAR*)"COMMIT", SQL_NTS));
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLExecute(nullptr));

    SQLCHAR out[64];
    SQLINTEGER length = 0;
    EXPECT_EQ(SQL_ERROR, SQLNativeSql(dbc, (SQLCHAR*)"COMMIT", SQL_NTS, out, -1, &length));
    EXPECT_EQ("HY090", sqlstate(SQL_HANDLE_DBC, dbc));
    // Length 0 asks for the length alone.
    SQLINTEGER needed = 0;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLNativeSql(dbc, (SQLCHAR*)"COMMIT", SQL_NTS, out, 0, &needed));
    EXPECT_EQ("01004", sqlstate(SQL_HANDLE_DBC, dbc));
    EXPECT_EQ(SQL_ERROR, SQLNativeSql(dbc, nullptr, SQL_NTS, out, sizeof out, &length));
    EXPECT_EQ("HY009", sqlstate(SQL_HANDLE_DBC, dbc));
    EXPECT_EQ(SQL_SUCCESS, SQLNativeSql(dbc, (SQLCHAR*)"COMMIT", SQL_NTS, nullptr, 0, &length)) << "the length alone";
    SQLINTEGER written = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLNativeSql(dbc, (SQLCHAR*)"COMMIT", SQL_NTS, out, sizeof out, &written));
    EXPECT_EQ(static_cast<SQLINTEGER>(std::strlen(reinterpret_cast<char*>(out))), length);
    EXPECT_EQ(length, needed);
    EXPECT_EQ(written, length);
}

TEST_F(Lifecycle, EndTranAndTransact) {
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT));
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_ENV, env, SQL_ROLLBACK));
    EXPECT_EQ(SQL_ERROR, SQLEndTran(SQL_HANDLE_DBC, dbc, 7));
    EXPECT_EQ("HY012", sqlstate(SQL_HANDLE_DBC, dbc));
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLEndTran(SQL_HANDLE_ENV, dbc, SQL_COMMIT));
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLEndTran(SQL_HANDLE_DBC, env, SQL_COMMIT));
    EXPECT_EQ(SQL_ERROR, SQLEndTran(SQL_HANDLE_STMT, dbc, SQL_COMMIT));
    EXPECT_EQ("HY092", sqlstate(SQL_HANDLE_DBC, dbc));
    EXPECT_EQ(SQL_SUCCESS, SQLTransact(env, dbc, SQL_COMMIT));
    EXPECT_EQ(SQL_SUCCESS, SQLTransact(env, nullptr, SQL_COMMIT));
    EXPECT_EQ(SQL_ERROR, SQLTransact(nullptr, nullptr, SQL_COMMIT));
}

}  // namespace
