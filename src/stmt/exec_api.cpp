// The entry points that prepare and execute statement texts: SQLPrepare,
// SQLExecDirect (narrow and W), SQLExecute and SQLMoreResults.
#include <cstdlib>
#include <string>

#include "engine/execution.h"
#include "frame/wide.h"
#include "sql/parser.h"
#include "sql/validated.h"
#include "stmt/execute.h"

namespace {

// Outcome of a failed call for the statement machine.
void fail_outcome(STMT* s, int function) { stmt_apply_outcome(s, function, 0, SQL_ERROR); }

// The state machine's answer for a successful call (result 0, 1, 100 or 99);
// a refusal drops the parse.
SQLRETURN success_outcome(STMT* s, int function, SQLRETURN rc, bool drop_on_refusal) {
    // A refusal by the state machine outranks the result of the work: even rc 0 becomes SQL_ERROR.
    if (stmt_apply_outcome(s, function, 0, rc) == -1) {
        if (drop_on_refusal) drop_parse(s);
        return SQL_ERROR;
    }
    return rc;
}

// Checks the text arguments; posts HY009 or HY090.
bool text_arguments_valid(STMT* s, const SQLCHAR* text, SQLINTEGER length) {
    // The pointer is judged before the length, so a null text with a bad length gives HY009. A
    // length of 0 passes, SQL_NTS (-3) passes, and -1 or -2 gives HY090.
    if (!text) {
        post_error(s->diag, "HY009", "Invalid use of null pointer");
        return false;
    }
    if (length < 0 && length != SQL_NTS) {
        post_error(s->diag, "HY090", "Invalid string or buffer length");
        return false;
    }
    return true;
}

// Parses and validates a text into a fresh parse and statement pool, and
// loads its first statement. The previous execution, parse and pool are
// released first. native is the native error of a syntax error. 0, 1 or -1
// (the parse is dropped on failure).
int install_text(STMT* s, const SQLCHAR* text, SQLINTEGER length, int native) {
    // The new pool, the parse and the copy of the text are all made before the old statement is
    // touched. When memory runs out here, the statement still holds its previous parse and pool.
    MEM_HANDLE pool = tv_mem_alloc_handle(s->pool);
    PARSE_HANDLE* parse = pool ? sql92_alloc_handle(pool) : nullptr;
    std::string copy;
    bool copied = false;
    if (parse) {
        // The exception is caught here so that a failed copy takes the same clean-up path as a
        // failed allocation and does not leave through the C entry point.
        try {
            const char* chars = reinterpret_cast<const char*>(text);
            if (length == SQL_NTS) copy.assign(chars);
            else copy.assign(chars, static_cast<size_t>(length));
            copied = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!copied) {
        // The parse was allocated from the pool, so it goes first.
        if (parse) sql92_free_handle(parse);
        if (pool) tv_mem_release_handle(pool);
        post_error(s->diag, "HY001", "Memory allocation error");
        return -1;
    }
    // From here the statement owns both the pool and the parse, and each later failure hands them
    // to drop_parse instead of freeing them here.
    drop_parse(s);
    s->stmt_pool = pool;
    s->parse = parse;

    if (sql92_parse(parse, copy.data(), 0, nullptr) != 0) {
        SetReturnCode(s->diag, SQL_ERROR);
        // The message takes its text from the parse, so it has to be posted before drop_parse
        // releases it.
        PostError(s->diag, 2, 0, 0, native, 0, "ISO 9075", "42000", "Syntax error or access violation \"%s\"",
                  sql92_geterror(parse));
        drop_parse(s);
        return -1;
    }
    // Starting at -1 lets a failed validation fall into the same failure branch as a failed load.
    int loaded = -1;
    VALIDATED_LIST* validated = nullptr;
    if (sql92_validate(s, &validated) == 0) loaded = load_validated(s, validated);
    if (loaded < 0 || loaded > 1) {
        if (GetReturnCode(s->diag) != SQL_ERROR) SetReturnCode(s->diag, SQL_ERROR);
        drop_parse(s);
        return -1;
    }
    return loaded;
}

// The order is arguments, permission of the state machine (phase 0), the work, then the outcome
// (phase 1). A call refused in phase 0 leaves the previous statement in place, because
// install_text has not run yet.
SQLRETURN prepare_common(STMT* s, const SQLCHAR* text, SQLINTEGER length) {
    if (!text_arguments_valid(s, text, length)) {
        fail_outcome(s, SQL_API_SQLPREPARE);
        return SQL_ERROR;
    }
    if (stmt_state_transition(0, s, SQL_API_SQLPREPARE) == -1) return SQL_ERROR;
    int loaded = install_text(s, text, length, 182);
    if (loaded == -1) {
        fail_outcome(s, SQL_API_SQLPREPARE);
        return SQL_ERROR;
    }
    return success_outcome(s, SQL_API_SQLPREPARE, static_cast<SQLRETURN>(loaded), true);
}

// Finishes a started execution: the worker's or the direct result.
SQLRETURN finish_execution(STMT* s, int function, SQLRETURN rc) {
    // Nothing is settled while the worker runs: no outcome is applied and no parse dropped. The
    // collect callbacks below come back to this function with the final result.
    if (rc == SQL_STILL_EXECUTING) return rc;
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NO_DATA) {
        // The text of SQLExecDirect belongs to this one execution, so a failure drops it. A
        // prepared text is kept and can be executed again.
        if (function == SQL_API_SQLEXECDIRECT) drop_parse(s);
        fail_outcome(s, function);
        return SQL_ERROR;
    }
    return success_outcome(s, function, rc, function == SQL_API_SQLEXECDIRECT);
}

// Runs the current statement, on a worker when the statement is asynchronous.
SQLRETURN start_execution(STMT* s, int function) {
    // initialise_exec starts a parameter array only at set 0, so the index left by an earlier run
    // has to be cleared first.
    s->param_set_index = 0;
    s->row_count = 0;
    // The lambda captures the pointer by value because a worker may still use it after this
    // function has returned.
    SQLRETURN rc = run_statement_work(s, function, [s]() -> SQLRETURN { return initialise_exec(s); });
    return finish_execution(s, function, rc);
}

SQLRETURN exec_direct_common(STMT* s, const SQLCHAR* text, SQLINTEGER length) {
    if (!text_arguments_valid(s, text, length)) {
        fail_outcome(s, SQL_API_SQLEXECDIRECT);
        return SQL_ERROR;
    }
    if (stmt_state_transition(0, s, SQL_API_SQLEXECDIRECT) == -1) return SQL_ERROR;
    int waiting = 0;
    // The check for data at execution reads the marker count and the IPD that install_text has
    // just built, so it runs only when the text was installed.
    if (install_text(s, text, length, 0) == -1 || check_for_data_at_exec(s, &waiting) == -1) {
        // install_text may have dropped the parse already; drop_parse accepts a statement that has
        // none. After a failed allocation this call is what drops the previous statement.
        drop_parse(s);
        fail_outcome(s, SQL_API_SQLEXECDIRECT);
        return SQL_ERROR;
    }
    // Nothing has run yet. The caller must first supply the waiting parameter data, so the state
    // machine is told SQL_NEED_DATA and the execution is not started.
    if (waiting) return success_outcome(s, SQL_API_SQLEXECDIRECT, SQL_NEED_DATA, true);
    return start_execution(s, SQL_API_SQLEXECDIRECT);
}

SQLRETURN execute(STMT* s) {
    if (stmt_state_transition(0, s, SQL_API_SQLEXECUTE) == -1) return SQL_ERROR;
    // This also clears the parameter values of the last run. check_for_data_at_exec takes a value
    // that is present as data already supplied, so an old one would keep it from asking again.
    release_exec(s);
    // A text of several statements starts again from its first one.
    if (VALIDATED_LIST* validated = validated_of(s)) {
        LISTPOS first = ListFirst(validated->records);
        // The following statement shows where the list stands. For A; B; C with A current, the
        // next one is B, which equals ListNext(first), and nothing is reloaded. After
        // SQLMoreResults has moved to B the next one is C, so A is loaded again.
        if (first && validated_next_of(s) != ListNext(first) && load_first_exec(s) == -1) {
            fail_outcome(s, SQL_API_SQLEXECUTE);
            return SQL_ERROR;
        }
    }
    int waiting = 0;
    if (check_for_data_at_exec(s, &waiting) == -1) {
        fail_outcome(s, SQL_API_SQLEXECUTE);
        return SQL_ERROR;
    }
    // A refusal does not drop the parse here, unlike in SQLExecDirect, because the text was
    // prepared by an earlier call.
    if (waiting) return success_outcome(s, SQL_API_SQLEXECUTE, SQL_NEED_DATA, false);
    return start_execution(s, SQL_API_SQLEXECUTE);
}

// Moves from the current result to the next statement of the text and runs it at once, on the
// calling thread. A catalog result has no successor, so it ends the sequence.
SQLRETURN more_results(STMT* s) {
    if (stmt_state_transition(0, s, SQL_API_SQLMORERESULTS) == -1) return SQL_ERROR;
    // Before an execution there are no results to move through.
    if (s->state < S4 || s->state > S7) return SQL_NO_DATA;
    int loaded = 0;
    for (;;) {
        if (node_kind(current_exec_of(s)) == EXEC_CATALOG || !validated_next_of(s)) {
            // No further result: the cursor is closed.
            release_exec(s);
            stmt_state_transition(1, s, SQL_API_SQLMORERESULTS, 0, 0, 0, 1);
            return SQL_NO_DATA;
        }
        // The old execution must be released while its record is still current, as load_next_exec
        // replaces the IRD.
        release_exec(s);
        loaded = load_next_exec(s);
        if (loaded == -1) return SQL_ERROR;
        // A load result of 0 or 1 leaves a statement to start; a higher one goes round to the test
        // at the top of the loop.
        if (loaded <= 1) break;
    }
    s->param_set_index = 0;
    s->row_count = 0;
    int started = initialise_exec(s);
    if (started == -1) return SQL_ERROR;
    const bool last = validated_next_of(s) == nullptr;
    if (stmt_state_transition(1, s, SQL_API_SQLMORERESULTS, 1, last, stmt_has_cursor(s), 0) == -1) return SQL_ERROR;
    // A start result of 100 is reported as success, because SQL_NO_DATA from this function means
    // that no further result exists.
    return (loaded == 1 || started == 1) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// A W text argument as UTF-8; a bad length is handed on for the body to
// refuse. Freed by the caller.
struct WideText {
    char* converted = nullptr;
    const SQLCHAR* text = nullptr;
    SQLINTEGER length = 0;
    // A null argument leaves text null, so the body posts HY009. For a bad length such as -1, text
    // is made non-null and the length is kept, so the body gets past the null test and posts
    // HY090.
    WideText(SQLWCHAR* wide, SQLINTEGER units) : length(units) {
        if (!wide) return;
        if (units < 0 && units != SQL_NTS) {
            text = reinterpret_cast<const SQLCHAR*>("");
            return;
        }
        converted = to_c_string_i(wide, &length);
        text = reinterpret_cast<const SQLCHAR*>(converted);
    }
    ~WideText() { std::free(converted); }
    // The object owns the converted buffer, and a copy would free it a second time.
    WideText(const WideText&) = delete;
    WideText& operator=(const WideText&) = delete;
};

// The bodies call stmt_state_transition and stmt_apply_outcome themselves, hence FRAME_NO_MACHINE
// in all three. Only the two that execute may leave work to a worker, so only they carry
// FRAME_ASYNC.
const FrameSpec kPrepare{SQL_API_SQLPREPARE, FRAME_NO_MACHINE};
const FrameSpec kExecDirect{SQL_API_SQLEXECDIRECT, FRAME_NO_MACHINE | FRAME_ASYNC};
const FrameSpec kExecute{SQL_API_SQLEXECUTE, FRAME_NO_MACHINE | FRAME_ASYNC};

auto collect_exec_direct = [](STMT* s, SQLRETURN rc) { return finish_execution(s, SQL_API_SQLEXECDIRECT, rc); };
auto collect_execute = [](STMT* s, SQLRETURN rc) { return finish_execution(s, SQL_API_SQLEXECUTE, rc); };

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLPrepare(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
    return traced_call("SQLPrepare", handle, trace_text(text, length), length)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, kPrepare, [&](STMT* s) { return prepare_common(s, text, length); });
    });
}

SQLRETURN SQL_API SQLPrepareW(SQLHSTMT handle, SQLWCHAR* text, SQLINTEGER length) {
    return traced_call("SQLPrepareW", handle, trace_text(text, length), length)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, kPrepare, [&](STMT* s) {
            // The converted text has to last only until prepare_common returns, since install_text
            // parses a copy of its own.
            WideText t(text, length);
            return prepare_common(s, t.text, t.length);
        });
    });
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT handle, SQLCHAR* text, SQLINTEGER length) {
    return traced_call("SQLExecDirect", handle, trace_text(text, length), length)([&]() -> SQLRETURN {
        return call_frame<STMT>(
            handle, kExecDirect, [&](STMT* s) { return exec_direct_common(s, text, length); }, collect_exec_direct);
    });
}

SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT handle, SQLWCHAR* text, SQLINTEGER length) {
    return traced_call("SQLExecDirectW", handle, trace_text(text, length), length)([&]() -> SQLRETURN {
        return call_frame<STMT>(
            handle, kExecDirect,
            [&](STMT* s) {
                // This buffer is freed when the body returns, even if a worker is still running.
                // That works because the text is copied and parsed before the execution starts.
                WideText t(text, length);
                return exec_direct_common(s, t.text, t.length);
            },
            collect_exec_direct);
    });
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT handle) {
    return traced_call("SQLExecute", handle)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, kExecute, [](STMT* s) { return execute(s); }, collect_execute);
    });
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT handle) {
    return traced_call("SQLMoreResults", handle)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLMORERESULTS, FRAME_NO_MACHINE}, [](STMT* s) { return more_results(s); });
    });
}

}  // extern "C"
