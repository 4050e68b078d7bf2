// Asynchronous execution: with SQL_ATTR_ASYNC_ENABLE on, the sixteen
// asynchronous-capable statement functions run their work on a worker thread
// and answer SQL_STILL_EXECUTING until the application, calling the same
// function again, collects the result. SQLCancel lives here too.
//
// Hand-over: the application's threads alone touch the asynchronous fields
// while the call runs, under the statement's asynchronous lock (the thread
// polling, one cancelling, one refused may meet there); the worker stores its
// result and then signals the second semaphore, and the caller reads the
// result only after seeing the signal. The worker holds the connection's lock
// while it works and never takes the asynchronous lock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "frame/frame_internal.h"
#include "frame/handles.h"
#include "frame/upcalls.h"
#include "support/datetime.h"
#include "support/threads.h"

namespace {

struct WorkBlock {
    STMT* stmt;
    std::function<SQLRETURN()> work;
};

void worker_body(void* argument) {
    WorkBlock* block = static_cast<WorkBlock*>(argument);
    STMT* s = block->stmt;
    SQLRETURN rc;
    {
        std::lock_guard<std::recursive_mutex> guard(s->dbc->mutex);
        try {
            rc = block->work();
        } catch (...) {
            rc = frame_detail::exception_to_diag(s->diag);
        }
        delete block;
    }
    // Last act: after this the caller may collect and free the statement.
    exit_async_operation(s, rc);
}

// Ends the call on the caller's side: the state from before the call comes
// back and the statement is free for other functions again.
void end_async_call(STMT* s) {
    SetupErrorHeader(s->async_diag, 0);
    s->state = s->async_saved_state;
    s->async_function = 0;
    s->dbc->async_calls.fetch_sub(1);
}

// Another asynchronous-capable function called while a call runs: HY010
// for that call alone, the running call's diagnostics untouched.
SQLRETURN refuse_other_function(STMT* s) {
    DIAG_HEADER* diag = s->diag;  // the call ended meanwhile
    if (is_stmt_async(s)) {
        diag = s->async_diag;
        SetupErrorHeader(diag, 0);
    }
    post_error(diag, "HY010", "Function sequence error");
    return SQL_ERROR;
}

}  // namespace

// One of a few locks, picked by the statement's address; held for the
// bounded wait of a poll at most.
std::mutex& async_call_lock(const STMT* s) {
    static std::mutex locks[32];
    const std::uint64_t mixed = (reinterpret_cast<std::uintptr_t>(s) >> 4) * 0x9E3779B97F4A7C15ull;
    return locks[mixed >> 59];
}

bool is_async_function(int fn) {
    switch (fn) {
        case SQL_API_SQLCOLUMNS: case SQL_API_SQLCOLUMNPRIVILEGES: case SQL_API_SQLEXECDIRECT:
        case SQL_API_SQLEXECUTE: case SQL_API_SQLFETCH: case SQL_API_SQLFETCHSCROLL:
        case SQL_API_SQLFOREIGNKEYS: case SQL_API_SQLGETTYPEINFO: case SQL_API_SQLPRIMARYKEYS:
        case SQL_API_SQLPROCEDURECOLUMNS: case SQL_API_SQLPROCEDURES: case SQL_API_SQLSETPOS:
        case SQL_API_SQLSPECIALCOLUMNS: case SQL_API_SQLSTATISTICS: case SQL_API_SQLTABLEPRIVILEGES:
        case SQL_API_SQLTABLES:
            return true;
        default:
            return false;
    }
}

int enter_async_operation(STMT* s, int fn) {
    int previous = s->state;
    s->async_saved_state = previous;
    s->async_result = SQL_STILL_EXECUTING;
    s->cancel_requested = 0;
    s->state = S11;
    s->dbc->async_calls.fetch_add(1);
    s->async_function = fn;
    return previous;
}

int is_stmt_async(STMT* s) { return s->async_function != 0 ? 1 : 0; }

SQLRETURN async_status_code(STMT* s, int fn, int ticks, bool* collected) {
    if (collected) *collected = false;
    std::unique_lock<std::mutex> hold(async_call_lock(s));
    if (fn != s->async_function) return refuse_other_function(s);
    // Each poll has diagnostics of its own: none until the result comes.
    SetupErrorHeader(s->async_diag, 0);
    // The bounded wait looks at the semaphore a tick at a time and lets go
    // of the lock in between: another thread may collect the call (and close
    // the semaphore) meanwhile, or cancel it.
    for (int tick = 0; thread_wait_on_semaphore(s->async_done, 0) != 0; ++tick) {
        if (tick >= ticks) return SQL_STILL_EXECUTING;
        hold.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        hold.lock();
        if (fn != s->async_function) return refuse_other_function(s);
    }
    thread_cleanup(s->async_thread);
    thread_close_semaphore(s->async_started);
    thread_close_semaphore(s->async_done);
    s->async_thread = nullptr;
    s->async_started = s->async_done = nullptr;
    SQLRETURN rc = static_cast<SQLRETURN>(s->async_result);
    end_async_call(s);
    if (collected) *collected = true;
    return rc;
}

void exit_async_operation(STMT* s, SQLRETURN result) {
    s->async_result = result;
    thread_clear_semaphore(s->async_done);
}

SQLRETURN frame_detail::start_worker(STMT* s, int fn, std::function<SQLRETURN()> work) {
    WorkBlock* block = new WorkBlock{s, std::move(work)};
    enter_async_operation(s, fn);
    // The worker's first act is to wait for the connection's lock, which
    // this call holds until the slots are filled; pollers on other threads
    // read them under the asynchronous lock.
    TV_THREAD* thread = nullptr;
    TV_SEMAPHORE* started = nullptr;
    TV_SEMAPHORE* done = nullptr;
    const int created = odbc_thread_create(&thread, worker_body, block, &started, &done);
    if (created == 0) {
        std::lock_guard<std::mutex> hold(async_call_lock(s));
        s->async_thread = thread;
        s->async_started = started;
        s->async_done = done;
    } else {
        // No worker: the call ends at once with -1 and no diagnostic of its own.
        delete block;
        std::lock_guard<std::mutex> hold(async_call_lock(s));
        s->async_result = SQL_ERROR;
        end_async_call(s);
        return SQL_ERROR;
    }
    // The worker waits for the connection's lock, which this call holds, so
    // the answer here is "still executing"; the call frame then lets go of the
    // lock and waits a short while for the result.
    return async_status_code(s, fn, 0);
}

const SharedInt32* stmt_cancel_flag(STMT* s) {
    while (s->runs_for) s = s->runs_for;
    return &s->cancel_requested;
}

int check_timeout(STMT* s) {
    if (!s) return 0;
    if (s->cancel_requested || *stmt_cancel_flag(s)) return 1;
    return check_deadline(s->deadline);
}

void post_timeout(STMT* s) {
    if (!s) return;
    if (s->cancel_requested || *stmt_cancel_flag(s))
        post_error(s->diag, "HY008", "Operation canceled");
    else
        post_error(s->diag, "HYT00", "Timeout expired");
}

bool cancel_async_call(STMT* s) {
    std::lock_guard<std::mutex> hold(async_call_lock(s));
    if (!is_stmt_async(s)) return false;
    // The worker holds the connection's lock; only the asynchronous fields
    // are touched here. Its diagnostics are kept for the result.
    s->state = S12;
    s->cancel_requested = 1;
    return true;
}

void enter_sync_work(STMT* s) {
    // A cancel meant for earlier work does not stop this one.
    if (s->sync_calls.fetch_add(1) == 0) s->cancel_requested = 0;
}

void leave_sync_work(STMT* s) { s->sync_calls.fetch_sub(1); }

extern "C" SQLRETURN SQL_API SQLCancel(SQLHSTMT handle) {
    return traced_call("SQLCancel", handle)([&]() -> SQLRETURN {
        STMT* s = as_stmt(handle);
        if (s && !is_stmt_async(s) && s->sync_calls > 0) {
            // The statement's work runs on another thread, which holds the
            // connection's lock: raise the flag its waits look at, and leave
            // everything else (its diagnostics included) to that thread.
            std::unique_lock<std::recursive_mutex> lock(s->dbc->mutex, std::try_to_lock);
            if (!lock.owns_lock()) {
                s->cancel_requested = 1;
                return SQL_SUCCESS;
            }
        }
        // With nothing to cancel the call has no effect at all: the
        // diagnostics of the work that just ended stay for the thread that
        // ran it, which may be about to read them.
        return call_frame<STMT>(handle, {SQL_API_SQLCANCEL, FRAME_NO_MACHINE | FRAME_CANCEL | FRAME_KEEP_DIAG},
                                [](STMT* st) -> SQLRETURN {
            // A call that became asynchronous while this one waited for the lock.
            if (cancel_async_call(st)) return SQL_SUCCESS;
            const int before = st->state;
            if (before >= S8 && before <= S10) SetupErrorHeader(st->diag, 0);
            if (stmt_state_transition(0, st, SQL_API_SQLCANCEL) == -1) return SQL_ERROR;
            if (stmt_state_transition(1, st, SQL_API_SQLCANCEL) == -1) return SQL_ERROR;
            if (before >= S8 && before <= S10) release_execution(st);
            return SQL_SUCCESS;
        });
    });
}
