// The call frame every exported entry point goes through:
//
//   SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT h, SQLINTEGER attr, ...) {
//       return traced_call("SQLGetStmtAttr", h, attr, ...)([&] {
//           return call_frame<STMT>(h, {SQL_API_SQLGETSTMTATTR, FRAME_PHASE0_ONLY, attr},
//                                   [&](STMT* stmt) { return ...; });
//       });
//   }
//
// traced_call (call_trace.h) writes the call and its result to the call trace
// and is the outer layer of every exported function. call_frame checks the
// handle's kind (SQL_INVALID_HANDLE, no diagnostic), takes the connection's
// lock, empties the handle's diagnostics, asks the state machine (phase 0),
// runs the body, applies the outcome (phase 1), and turns any C++ exception
// into a diagnostic so that none crosses the C boundary.
//
// Statements in an asynchronous call are answered without the lock (their
// worker holds it): the function that started the call collects its status,
// anything else is refused (HY010, or the machine's own refusal).
// Included by handles.h; do not include directly.
#pragma once
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "frame/call_trace.h"
#include "support/engine_error.h"

enum FrameFlags : unsigned {
    // Phase 0 before the body; after it the function's outcome (phase 1) as
    // the state machine defines it for the result.
    FRAME_DEFAULT = 0,
    FRAME_PHASE0_ONLY = 1,      // getters: phase 0, no outcome
    FRAME_PHASE1_BEFORE = 2,    // setters: phase 1 before the body, nothing after
    FRAME_NO_MACHINE = 4,       // the body consults the machine itself
    FRAME_KEEP_DIAG = 8,        // do not empty the diagnostics
    FRAME_ASYNC = 16,           // one of the sixteen asynchronous-capable functions
    // Connection calls that would free or end what a statement's worker uses
    // (SQLDisconnect, SQLEndTran): HY010 at once while a statement of the
    // connection is in an asynchronous call, without waiting for the lock
    // its worker holds.
    FRAME_REFUSE_WHILE_ASYNC = 32,
    // SQLCancel: a statement in an asynchronous call is cancelled
    // (cancel_async_call), not refused.
    FRAME_CANCEL = 64,
};

struct FrameSpec {
    int function = 0;            // SQL_API identifier
    unsigned flags = FRAME_DEFAULT;
    intptr_t a1 = 0;             // machine arguments (attribute, option, type...)
    intptr_t a2 = 0;
};

namespace frame_detail {

template <class T> constexpr int32_t kind_of();
template <> constexpr int32_t kind_of<ENV>() { return KIND_ENV; }
template <> constexpr int32_t kind_of<DBC>() { return KIND_DBC; }
template <> constexpr int32_t kind_of<STMT>() { return KIND_STMT; }
template <> constexpr int32_t kind_of<DESC>() { return KIND_DESC; }

inline std::recursive_mutex& lock_of(ENV* e) { return e->mutex; }
inline std::recursive_mutex& lock_of(DBC* d) { return d->mutex; }
inline std::recursive_mutex& lock_of(STMT* s) { return s->dbc->mutex; }
inline std::recursive_mutex& lock_of(DESC* d) { return d->dbc->mutex; }

inline int machine(int phase, ENV* e, const FrameSpec& f) {
    return env_state_transition(phase, e, f.function, f.a1, f.a2);
}
inline int machine(int phase, DBC* d, const FrameSpec& f) {
    return dbc_state_transition(phase, d, f.function, f.a1, f.a2);
}
inline int machine(int phase, STMT* s, const FrameSpec& f) {
    return stmt_state_transition(phase, s, f.function, f.a1, f.a2);
}
inline int machine(int phase, DESC* d, const FrameSpec& f) {
    return desc_state_transition(phase, d, f.function, f.a1, f.a2);
}

// The statement whose asynchronous call decides how a call is answered.
inline STMT* async_owner(ENV*) { return nullptr; }
inline STMT* async_owner(DBC*) { return nullptr; }
inline STMT* async_owner(STMT* s) { return s; }
inline STMT* async_owner(DESC* d) { return d->stmt; }

// Outcome of the body for the handle's machine.
inline SQLRETURN outcome(ENV* e, const FrameSpec& f, SQLRETURN rc) {
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
    return env_state_transition(1, e, f.function, f.a1, f.a2) == -1 ? SQL_ERROR : rc;
}
inline SQLRETURN outcome(DBC* d, const FrameSpec& f, SQLRETURN rc) {
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
    return dbc_state_transition(1, d, f.function, f.a1, f.a2) == -1 ? SQL_ERROR : rc;
}
inline SQLRETURN outcome(STMT* s, const FrameSpec& f, SQLRETURN rc) {
    if (rc == SQL_STILL_EXECUTING) return rc;
    return stmt_apply_outcome(s, f.function, f.a1, rc) == -1 ? SQL_ERROR : rc;
}
inline SQLRETURN outcome(DESC* d, const FrameSpec& f, SQLRETURN rc) {
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
    return desc_state_transition(1, d, f.function, f.a1, f.a2) == -1 ? SQL_ERROR : rc;
}

// Posts the diagnostic for an exception that reached the frame; SQL_ERROR.
SQLRETURN exception_to_diag(DIAG_HEADER* diag) noexcept;
// A call on a statement in an asynchronous call that is not its collector:
// false when the call was collected meanwhile (the call goes ahead as
// usual), else true with the refusal in *rc.
bool refuse_during_async(STMT* stmt, DIAG_HEADER* diag, const FrameSpec& f,
                         int (*phase0)(void*, const FrameSpec&), void* record, SQLRETURN* rc) noexcept;

// HY010 on a connection whose statement runs a worker (diagnostics emptied first).
SQLRETURN refuse_during_worker(DIAG_HEADER* diag) noexcept;

}  // namespace frame_detail

// The frame with a custom collector: collect(record, result) runs, under the
// lock, when the call that started an asynchronous operation comes back for
// a finished worker's result (default: the function's outcome for it).
template <class T, class Body, class Collect>
SQLRETURN call_frame(SQLHANDLE handle, const FrameSpec& f, Body&& body, Collect&& collect) noexcept {
    using namespace frame_detail;
    if (!handle || node_kind(handle) != kind_of<T>()) return SQL_INVALID_HANDLE;
    T* rec = static_cast<T*>(handle);
    DIAG_HEADER* diag = rec->diag;
    try {
        if (STMT* owner = async_owner(rec); owner && is_stmt_async(owner)) {
            bool refusable = true;
            if constexpr (std::is_same_v<T, STMT>) {
                if (f.flags & FRAME_ASYNC) {
                    bool collected = false;
                    SQLRETURN rc = async_status_code(rec, f.function, 100, &collected);
                    if (!collected) return rc;
                    std::lock_guard<std::recursive_mutex> guard(lock_of(rec));
                    return collect(rec, rc);
                }
                // A cancel is never refused: the call seen running may have
                // been collected and the next one started on another thread
                // since; whichever runs now is cancelled, and with none
                // running the cancel goes on below as on an idle statement.
                if (f.flags & FRAME_CANCEL) {
                    if (cancel_async_call(rec)) return SQL_SUCCESS;
                    refusable = false;
                }
            }
            auto phase0 = +[](void* r, const FrameSpec& spec) { return machine(0, static_cast<T*>(r), spec); };
            SQLRETURN refused = SQL_ERROR;
            if (refusable && refuse_during_async(owner, diag, f, phase0, rec, &refused)) return refused;
        }
        if constexpr (std::is_same_v<T, DBC>) {
            if ((f.flags & FRAME_REFUSE_WHILE_ASYNC) && dbc_has_async_call(rec))
                return refuse_during_worker(diag);
        }
        std::unique_lock<std::recursive_mutex> guard(lock_of(rec));
        if constexpr (std::is_same_v<T, DBC>) {
            if ((f.flags & FRAME_REFUSE_WHILE_ASYNC) && dbc_has_async_call(rec))
                return refuse_during_worker(diag);
        }
        if (!(f.flags & FRAME_KEEP_DIAG)) SetupErrorHeader(diag, 0);
        if (!(f.flags & FRAME_NO_MACHINE)) {
            int phase = (f.flags & FRAME_PHASE1_BEFORE) ? 1 : 0;
            if (machine(phase, rec, f) == -1) return SQL_ERROR;
        }
        SQLRETURN rc = body(rec);
        if constexpr (std::is_same_v<T, STMT>) {
            if ((f.flags & FRAME_ASYNC) && rc == SQL_STILL_EXECUTING && is_stmt_async(rec)) {
                // A worker was started; it needs the connection's lock. Let
                // go of it and give the work its short while, so that quick
                // work is answered by this very call.
                guard.unlock();
                bool collected = false;
                rc = async_status_code(rec, f.function, 100, &collected);
                if (!collected) return rc;
                guard.lock();
                return collect(rec, rc);
            }
        }
        if (!(f.flags & (FRAME_NO_MACHINE | FRAME_PHASE0_ONLY | FRAME_PHASE1_BEFORE)))
            rc = outcome(rec, f, rc);
        return rc;
    } catch (...) {
        return exception_to_diag(diag);
    }
}

template <class T, class Body>
SQLRETURN call_frame(SQLHANDLE handle, const FrameSpec& f, Body&& body) noexcept {
    return call_frame<T>(handle, f, std::forward<Body>(body), [&f](T* rec, SQLRETURN rc) {
        return frame_detail::outcome(rec, f, rc);
    });
}

// ---- run_statement_work ------------------------------------------------------

namespace frame_detail {
// Starts the worker for an asynchronous call (the statement is already in
// S11): -1 at once when no thread can be started.
SQLRETURN start_worker(STMT* stmt, int function, std::function<SQLRETURN()> work);
}  // namespace frame_detail

// The work is moved to the worker thread: capture by value, never references
// to the caller's stack.
template <class F>
SQLRETURN run_statement_work(STMT* stmt, int function, F&& work) {
    if (!stmt->async_enable) {
        struct Mark {
            STMT* s;
            ~Mark() { leave_sync_work(s); }
        } mark{stmt};
        enter_sync_work(stmt);
        return work();
    }
    return frame_detail::start_worker(stmt, function, std::function<SQLRETURN()>(std::forward<F>(work)));
}
