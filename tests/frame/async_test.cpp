// Asynchronous execution, with a worker held on a latch: the protocol of the
// asynchronous-capable entry points, refusals meanwhile, cancel, and release
// while a worker runs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "frame_fixture.h"

using frametest::Handles;
using frametest::sqlstate;

namespace {

struct Latch {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void release() {
        {
            std::lock_guard<std::mutex> g(m);
            open = true;
        }
        cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [this] { return open; });
    }
};

// An asynchronous-capable entry point as the statement functions build
// them: the work waits for the latch, posts a warning and reports it.
SQLRETURN latched_exec(SQLHSTMT handle, Latch* latch, int function = SQL_API_SQLEXECDIRECT) {
    return call_frame<STMT>(handle, {function, FRAME_ASYNC}, [&](STMT* s) {
        return run_statement_work(s, function, [latch, s]() -> SQLRETURN {
            latch->wait();
            post_warning(s->diag, "01000", "General warning");
            return SQL_SUCCESS_WITH_INFO;
        });
    });
}

// Polls the call until its result is in.
SQLRETURN collect(SQLHSTMT handle, Latch* latch, int function = SQL_API_SQLEXECDIRECT) {
    SQLRETURN rc;
    while ((rc = latched_exec(handle, latch, function)) == SQL_STILL_EXECUTING) {
    }
    return rc;
}

}  // namespace

TEST_F(Handles, AsynchronousCallLifeCycle) {
    connect();
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
              SQL_SUCCESS);
    SQLHSTMT h = new_statement();
    STMT* s = as_stmt(h);
    Latch latch;
    ASSERT_EQ(latched_exec(h, &latch), SQL_STILL_EXECUTING);
    EXPECT_EQ(s->state, S11);
    EXPECT_EQ(latched_exec(h, &latch), SQL_STILL_EXECUTING);

    // Meanwhile: another asynchronous function, a statement function, a
    // release, a disconnect: all refused at once.
    EXPECT_EQ(latched_exec(h, &latch, SQL_API_SQLFETCH), SQL_ERROR);
    SQLLEN value = 0;
    EXPECT_EQ(SQLGetStmtAttr(h, SQL_ATTR_MAX_ROWS, &value, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLSetCursorName(h, (SQLCHAR*)"c1", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(SQLFreeStmt(h, SQL_CLOSE), SQL_ERROR);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, h), SQL_ERROR);
    // Each refusal's HY010 is its own, readable at once.
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, h), "HY010");
    EXPECT_EQ(frametest::record_count(SQL_HANDLE_STMT, h), 1);
    EXPECT_EQ(call_frame<DESC>(s->implicit_ard, {SQL_API_SQLGETDESCFIELD, FRAME_PHASE0_ONLY},
                               [](DESC*) { return SQL_SUCCESS; }),
              SQL_ERROR);
    EXPECT_EQ(free_connection_statements(as_dbc(dbc)), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_DBC, dbc), "HY010");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_DBC, dbc), "HY010");
    // A disconnect-like connection call does not wait for the worker's lock.
    bool ran = false;
    EXPECT_EQ(call_frame<DBC>(dbc, {SQL_API_SQLDISCONNECT, FRAME_REFUSE_WHILE_ASYNC | FRAME_NO_MACHINE},
                              [&](DBC*) {
                                  ran = true;
                                  return SQL_SUCCESS;
                              }),
              SQL_ERROR);
    EXPECT_FALSE(ran);
    EXPECT_EQ(sqlstate(SQL_HANDLE_DBC, dbc), "HY010");

    // A poll has no diagnostics of its own; the running call's are not
    // readable until it is collected.
    EXPECT_EQ(latched_exec(h, &latch), SQL_STILL_EXECUTING);
    SQLCHAR state[6];
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, h, 1, state, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
    SQLRETURN code = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, h, 0, SQL_DIAG_RETURNCODE, &code, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(code, SQL_STILL_EXECUTING);
    SQLINTEGER count = -1;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, h, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(s->state, S11);

    latch.release();
    // The worker's own result, in the state the synchronous call leaves.
    EXPECT_EQ(collect(h, &latch), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(s->state, S4);
    EXPECT_FALSE(is_stmt_async(s));
    // The worker's warning is there, with the refusals posted meanwhile.
    bool warning = false;
    for (int i = 1; i <= frametest::record_count(SQL_HANDLE_STMT, h); ++i)
        warning |= sqlstate(SQL_HANDLE_STMT, h, i) == "01000";
    EXPECT_TRUE(warning);
    // Free again for other functions.
    EXPECT_EQ(SQLGetStmtAttr(h, SQL_ATTR_MAX_ROWS, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, h), SQL_SUCCESS);
}

TEST_F(Handles, CancelDuringAsynchronousCall) {
    connect();
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
              SQL_SUCCESS);
    SQLHSTMT h = new_statement();
    STMT* s = as_stmt(h);
    Latch latch;
    ASSERT_EQ(latched_exec(h, &latch), SQL_STILL_EXECUTING);
    EXPECT_EQ(check_timeout(s), 0);
    EXPECT_EQ(SQLCancel(h), SQL_SUCCESS);
    EXPECT_EQ(s->state, S12);
    // The work sees the request through its time-out check.
    EXPECT_NE(check_timeout(s), 0);
    EXPECT_EQ(latched_exec(h, &latch), SQL_STILL_EXECUTING);
    latch.release();
    EXPECT_EQ(collect(h, &latch), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(s->state, S4);
}

TEST_F(Handles, SynchronousStatementsAndCancel) {
    connect();
    SQLHSTMT h = new_statement();
    Latch latch;
    latch.release();
    // Without the switch the work runs on the caller's thread.
    EXPECT_EQ(latched_exec(h, &latch), SQL_SUCCESS_WITH_INFO);
    STMT* s = as_stmt(h);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->state, S4);
    // Cancel on a statement that is not executing changes nothing.
    s->state = S6;
    EXPECT_EQ(SQLCancel(h), SQL_SUCCESS);
    EXPECT_EQ(s->state, S6);
    // Cancel ends a need-data sequence.
    s->state = S9;
    s->resume_function = SQL_API_SQLEXECDIRECT;
    EXPECT_EQ(SQLCancel(h), SQL_SUCCESS);
    EXPECT_EQ(s->state, S1);
    EXPECT_EQ(SQLCancel(dbc), SQL_INVALID_HANDLE);
}

TEST_F(Handles, TwoStatementsRunWorkersOneAfterTheOther) {
    connect();
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
              SQL_SUCCESS);
    SQLHSTMT a = new_statement();
    SQLHSTMT b = new_statement();
    Latch la, lb;
    lb.release();
    ASSERT_EQ(latched_exec(a, &la), SQL_STILL_EXECUTING);
    la.release();
    ASSERT_EQ(collect(a, &la), SQL_SUCCESS_WITH_INFO);
    // Work that is done at once is answered by the call that starts it.
    SQLRETURN first = latched_exec(b, &lb);
    if (first == SQL_STILL_EXECUTING) first = collect(b, &lb);
    EXPECT_EQ(first, SQL_SUCCESS_WITH_INFO);
    EXPECT_FALSE(is_stmt_async(as_stmt(b)));
    EXPECT_EQ(as_stmt(b)->state, S4);
    EXPECT_EQ(as_dbc(dbc)->async_calls, 0);
}

// The exported connection calls that would end what the worker uses are
// refused with HY010 while it runs, without waiting for the lock it holds. A
// call that waited would only come back once the latch opens; the guard
// opens it after a generous while so that such a fault fails instead of
// hanging the suite.
TEST_F(Handles, DisconnectAndEndTranRefuseAtOnceDuringWorker) {
    connect();
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
              SQL_SUCCESS);
    SQLHSTMT h = new_statement();
    Latch latch, entered;
    // The work signals once it runs, that is once its worker holds the lock.
    ASSERT_EQ(call_frame<STMT>(h, {SQL_API_SQLEXECDIRECT, FRAME_ASYNC}, [&](STMT* s) {
                  return run_statement_work(s, SQL_API_SQLEXECDIRECT, [&latch, &entered]() -> SQLRETURN {
                      entered.release();
                      latch.wait();
                      return SQL_SUCCESS_WITH_INFO;
                  });
              }),
              SQL_STILL_EXECUTING);
    entered.wait();
    struct Call {
        const char* name;
        std::function<SQLRETURN()> call;
    };
    const Call calls[] = {
        {"SQLDisconnect", [this] { return SQLDisconnect(dbc); }},
        {"SQLEndTran", [this] { return SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT); }},
        {"SQLTransact", [this] { return SQLTransact(SQL_NULL_HENV, dbc, SQL_ROLLBACK); }},
    };
    bool hung = false;
    for (const Call& c : calls) {
        if (hung) break;
        auto result = std::async(std::launch::async, c.call);
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << c.name << " waited for the worker";
            hung = true;
            latch.release();
        }
        EXPECT_EQ(result.get(), SQL_ERROR) << c.name;
        if (!hung) {
            EXPECT_EQ(sqlstate(SQL_HANDLE_DBC, dbc), "HY010") << c.name;
        }
    }
    EXPECT_EQ(as_dbc(dbc)->state, C5_STATEMENTS);
    latch.release();
    EXPECT_EQ(collect(h, &latch), SQL_SUCCESS_WITH_INFO);
    // With the worker gone the same calls go through.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, h), SQL_SUCCESS);
}

// SQLCancel from another thread races the collection of the call it
// cancels: whichever comes first, the statement ends in the state the call
// leaves (never stuck in S12 with no call running), and the result is the
// call's own.
TEST_F(Handles, CancelFromAnotherThreadWhileTheCallIsCollected) {
    connect();
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
              SQL_SUCCESS);
    SQLHSTMT h = new_statement();
    STMT* s = as_stmt(h);
    for (int round = 0; round < 200; ++round) {
        Latch latch;
        latch.release();
        std::atomic<bool> go{false};
        std::thread canceller([&] {
            while (!go.load()) std::this_thread::yield();
            EXPECT_EQ(SQLCancel(h), SQL_SUCCESS);
        });
        SQLRETURN rc = latched_exec(h, &latch);
        go = true;
        if (rc == SQL_STILL_EXECUTING) rc = collect(h, &latch);
        canceller.join();
        ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << "round " << round;
        ASSERT_FALSE(is_stmt_async(s)) << "round " << round;
        ASSERT_EQ(s->state, S4) << "round " << round;
        s->state = S1;
    }
    EXPECT_EQ(as_dbc(dbc)->async_calls, 0);
}

// Two threads polling the same call (an application fault) neither crash
// nor both collect it: one gets the result, the other a refusal or, once
// the call is over, a call of its own.
TEST_F(Handles, TwoThreadsPollingOneCall) {
    connect();
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
              SQL_SUCCESS);
    SQLHSTMT h = new_statement();
    for (int round = 0; round < 20; ++round) {
        Latch latch;
        ASSERT_EQ(latched_exec(h, &latch), SQL_STILL_EXECUTING);
        std::atomic<int> results{0}, refusals{0};
        auto poller = [&] {
            SQLRETURN rc = collect(h, &latch);
            if (rc == SQL_SUCCESS_WITH_INFO) ++results;
            else if (rc == SQL_ERROR) ++refusals;
        };
        std::thread a(poller), b(poller);
        latch.release();
        a.join();
        b.join();
        EXPECT_EQ(results + refusals, 2) << "round " << round;
        EXPECT_GE(results, 1) << "round " << round;
        ASSERT_FALSE(is_stmt_async(as_stmt(h)));
        as_stmt(h)->state = S1;
    }
    EXPECT_EQ(as_dbc(dbc)->async_calls, 0);
}
