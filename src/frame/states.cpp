// The four handle state machines. Phase 0 asks whether a function may run
// now; phase 1 records the effect of its outcome. A refusal posts exactly one
// diagnostic on the handle (a descriptor function's on the descriptor) and
// answers -1. Functions a machine does not list are allowed and change
// nothing.
#include "frame/handles.h"
#include "frame/upcalls.h"

namespace {

// Decides for every handle kind whether a call fits the handle's current state, and moves the
// state once the outcome is known. Each machine is a switch over the function number that either
// leaves through refuse or, in phase 1, writes the new state. Allocating and freeing climb the
// hierarchy: the statement machine consults the connection's, and the connection's consults the
// environment's for connection handles. Descriptor calls go from the statement machine to the
// descriptor machine, which looks back at the owning statement. stmt_apply_outcome turns a return
// code into the phase 1 arguments.
const char* const kSequence = "Function sequence error";
const char* const kCannotSetNow = "Attribute cannot be set now";
const char* const kCursorState = "Invalid cursor state";
const char* const kNotCursorSpec = "Prepared statement not a cursor-specification";
const char* const kNoConnection = "Connection does not exist";
const char* const kNameInUse = "Connection name in use";

// The caller chooses the diagnostic header, and the -1 lets a machine refuse in a single return
// statement.
int refuse(DIAG_HEADER* diag, const char* sqlstate, const char* message) {
    post_error(diag, sqlstate, message);
    return -1;
}

// Both ends are included. The tests built on it depend on the numeric order of the state
// constants, so a new state cannot be inserted freely.
bool in(int state, int lo, int hi) { return state >= lo && state <= hi; }

// Shared by stmt_state_transition and stmt_apply_outcome, so a function added here gets both the
// entry rule and the outcome rule of the catalog calls.
bool is_catalog_function(int fn) {
    switch (fn) {
        case SQL_API_SQLCOLUMNS: case SQL_API_SQLGETTYPEINFO: case SQL_API_SQLSPECIALCOLUMNS:
        case SQL_API_SQLSTATISTICS: case SQL_API_SQLTABLES: case SQL_API_SQLCOLUMNPRIVILEGES:
        case SQL_API_SQLFOREIGNKEYS: case SQL_API_SQLPRIMARYKEYS: case SQL_API_SQLPROCEDURECOLUMNS:
        case SQL_API_SQLPROCEDURES: case SQL_API_SQLTABLEPRIVILEGES:
            return true;
        default:
            return false;
    }
}

// Chooses between S2 and S3 and between S4 and S5, so result_sets_loaded must be up to date before
// phase 1 runs.
bool has_result_set(const STMT* s) { return s->result_sets_loaded > 0; }

// The prepared state a statement returns to when work started by
// SQLExecDirect (S1) or SQLExecute (S2/S3) is abandoned.
int resume_state(const STMT* s) {
    if (s->resume_function == SQL_API_SQLEXECDIRECT) return S1;
    return has_result_set(s) ? S3 : S2;
}

}  // namespace

int env_state_transition(int phase, ENV* env, int fn, intptr_t a1, intptr_t) {
    // State, version and connection count are judged and changed under one lock, which a thread
    // already holding it may take again.
    std::lock_guard<std::recursive_mutex> guard(env->mutex);
    switch (fn) {
        case SQL_API_SQLALLOCHANDLE:
            if (a1 == SQL_HANDLE_ENV) {
                if (phase == 1) env->state = E1_ALLOCATED;
            } else if (a1 == SQL_HANDLE_DBC) {
                // The application has to declare its ODBC version before it can allocate a
                // connection.
                if (env->odbc_version == -1) return refuse(env->diag, "HY010", kSequence);
                if (phase == 1) {
                    env->connection_count++;
                    env->state = E2_CONNECTIONS;
                }
            }
            return 0;
        case SQL_API_SQLFREEHANDLE:
            if (a1 == SQL_HANDLE_ENV) {
                // An environment cannot be freed while it still has connections.
                if (env->state == E2_CONNECTIONS) return refuse(env->diag, "HY010", kSequence);
                if (phase == 1) env->state = E0_FREED;
            } else if (a1 == SQL_HANDLE_DBC && phase == 1) {
                // The count still includes the connection being freed: at 1 this is the last one
                // and the state falls back to E1, at 2 it stays E2.
                if (env->state == E2_CONNECTIONS && env->connection_count <= 1) env->state = E1_ALLOCATED;
                if (env->connection_count > 0) env->connection_count--;
            }
            return 0;
        case SQL_API_SQLGETENVATTR:
            if (env->state == E1_ALLOCATED && env->odbc_version == -1)
                return refuse(env->diag, "HY010", kSequence);
            return 0;
        case SQL_API_SQLSETENVATTR:
            // Environment attributes are frozen as soon as a connection exists.
            if (env->state == E2_CONNECTIONS) return refuse(env->diag, "HY011", kCannotSetNow);
            // Until the version is known, the version itself is the one attribute that may be set.
            if (a1 != SQL_ATTR_ODBC_VERSION && env->odbc_version == -1)
                return refuse(env->diag, "HY010", kSequence);
            return 0;
        default:
            return 0;
    }
}

int dbc_state_transition(int phase, DBC* dbc, int fn, intptr_t a1, intptr_t) {
    const int st = dbc->state;
    switch (fn) {
        case SQL_API_SQLALLOCHANDLE:
            if (a1 == SQL_HANDLE_DBC) {
                // The environment is asked first, and its refusal is posted on the environment;
                // the connection's state is then left alone.
                if (env_state_transition(phase, dbc->env, fn, SQL_HANDLE_DBC) == -1) return -1;
                if (phase == 1) dbc->state = C2_ALLOCATED;
            } else if (phase == 0) {
                // Statements and descriptors belong to an open connection.
                if (!in(st, C4_CONNECTED, C5_STATEMENTS)) return refuse(dbc->diag, "08003", kNoConnection);
            } else if (a1 == SQL_HANDLE_STMT) {
                // Phase 1 counts the statement whatever the state, but C5 is entered only from C4.
                // Descriptors are not counted.
                if (st == C4_CONNECTED) dbc->state = C5_STATEMENTS;
                dbc->statement_count++;
            }
            return 0;
        case SQL_API_SQLFREEHANDLE:
            if (a1 == SQL_HANDLE_DBC) {
                // A connection that is browsing or open has to be disconnected before it can be
                // freed.
                if (in(st, C3_BROWSING, C5_STATEMENTS)) return refuse(dbc->diag, "HY010", kSequence);
                if (env_state_transition(phase, dbc->env, fn, SQL_HANDLE_DBC) == -1) return -1;
                if (phase == 1) dbc->state = C0_FREED;
            } else if (a1 == SQL_HANDLE_STMT && phase == 1) {
                // Every allocation counted one; every release takes it back, so
                // the count stays right for statements made before connecting.
                if (dbc->statement_count > 0) dbc->statement_count--;
                // Releasing the last statement takes an open connection back to C4.
                if (st == C5_STATEMENTS && dbc->statement_count == 0) dbc->state = C4_CONNECTED;
            }
            return 0;
        case SQL_API_SQLDISCONNECT:
            if (st == C2_ALLOCATED) return refuse(dbc->diag, "08003", kNoConnection);
            if (phase == 1) dbc->state = C1_DISCONNECTED;
            return 0;
        case SQL_API_SQLDRIVERCONNECT:
            if (in(st, C3_BROWSING, C5_STATEMENTS)) return refuse(dbc->diag, "08002", kNameInUse);
            // Statements counted before the connection opened put it straight into C5; with a
            // count of 0 it starts in C4.
            if (phase == 1) dbc->state = dbc->statement_count > 0 ? C5_STATEMENTS : C4_CONNECTED;
            return 0;
        case SQL_API_SQLBROWSECONNECT:
            if (in(st, C4_CONNECTED, C5_STATEMENTS)) return refuse(dbc->diag, "08002", kNameInUse);
            if (phase == 1 && in(st, C1_DISCONNECTED, C3_BROWSING)) {
                // Here a1 is the browse outcome: 1 means more input is needed, 0 means connected,
                // and anything else puts the connection back to C2.
                if (a1 == 1) dbc->state = C3_BROWSING;
                else if (a1 == 0) dbc->state = dbc->statement_count > 0 ? C5_STATEMENTS : C4_CONNECTED;
                else dbc->state = C2_ALLOCATED;
            }
            return 0;
        case SQL_API_SQLGETFUNCTIONS:
            if (in(st, C1_DISCONNECTED, C3_BROWSING)) return refuse(dbc->diag, "HY010", kSequence);
            return 0;
        case SQL_API_SQLGETINFO:
            if (st == C3_BROWSING) return refuse(dbc->diag, "08003", kNoConnection);
            // In C2 only the two ODBC version items can be answered.
            if (st == C2_ALLOCATED && a1 != SQL_ODBC_VER && a1 != SQL_DRIVER_ODBC_VER)
                return refuse(dbc->diag, "08003", kNoConnection);
            return 0;
        case SQL_API_SQLNATIVESQL:
            if (st == C2_ALLOCATED || st == C3_BROWSING) return refuse(dbc->diag, "08003", kNoConnection);
            return 0;
        case SQL_API_SQLENDTRAN: {
            if (in(st, C1_DISCONNECTED, C3_BROWSING)) return refuse(dbc->diag, "08003", kNoConnection);
            if (phase == 0) return 0;
            // Phase 1 does real work here: it runs the transaction end through the hook instead of
            // only recording an outcome. A missing hook counts as result 0.
            const auto end_transaction = multiplexor_hooks().end_transaction;
            int result = end_transaction ? end_transaction(dbc, static_cast<int32_t>(a1)) : 0;
            // The state is recomputed from the statement count whatever the hook answered.
            dbc->state = dbc->statement_count == 0 ? C4_CONNECTED : C5_STATEMENTS;
            // Result 3 becomes -1 and 1 is passed on as 1; no diagnostic is posted at this point.
            if (result == 3) return -1;
            return result == 1 ? 1 : 0;
        }
        case SQL_API_SQLGETCONNECTATTR:
            if (st == C3_BROWSING) return refuse(dbc->diag, "HY010", kSequence);
            if (st == C2_ALLOCATED) {
                // These attributes can be read before a connection exists; others need one.
                switch (a1) {
                    case SQL_ATTR_ACCESS_MODE: case SQL_ATTR_AUTOCOMMIT: case SQL_ATTR_LOGIN_TIMEOUT:
                    case SQL_ATTR_TRACE: case SQL_ATTR_TRACEFILE: case SQL_ATTR_ODBC_CURSORS:
                    case 30002:
                        return 0;
                    default:
                        return refuse(dbc->diag, "08003", kNoConnection);
                }
            }
            return 0;
        case SQL_API_SQLSETCONNECTATTR:
            if (st == C2_ALLOCATED && (a1 == SQL_ATTR_TRANSLATE_LIB || a1 == SQL_ATTR_TRANSLATE_OPTION))
                return refuse(dbc->diag, "08003", kNoConnection);
            if (st == C3_BROWSING) return refuse(dbc->diag, "HY010", kSequence);
            // The cursor library and the packet size have to be chosen before connecting.
            if (in(st, C4_CONNECTED, C5_STATEMENTS)) {
                if (a1 == SQL_ATTR_ODBC_CURSORS) return refuse(dbc->diag, "08002", kNameInUse);
                if (a1 == SQL_ATTR_PACKET_SIZE) return refuse(dbc->diag, "HY011", kCannotSetNow);
            }
            return 0;
        default:
            return 0;
    }
}

int desc_state_transition(int phase, DESC* desc, int fn, intptr_t a1, intptr_t a2) {
    switch (fn) {
        case SQL_API_SQLALLOCHANDLE:
            // For a descriptor, a nonzero a2 marks one allocated implicitly.
            if (phase == 1 && a1 == SQL_HANDLE_DESC) desc->state = a2 ? D1_IMPLICIT : D2_EXPLICIT;
            return 0;
        case SQL_API_SQLFREEHANDLE:
            // A descriptor ends either with its statement or by being freed itself.
            if (phase == 1 && (a1 == SQL_HANDLE_STMT || a1 == SQL_HANDLE_DESC)) desc->state = D0_FREED;
            return 0;
        case SQL_API_SQLGETDESCFIELD: case SQL_API_SQLGETDESCREC:
        case SQL_API_SQLSETDESCFIELD: case SQL_API_SQLSETDESCREC: {
            // Descriptor functions are judged by the statement the descriptor
            // belongs to, the refusal posted on the descriptor.
            const STMT* s = desc->stmt;
            // A descriptor tied to no statement has no state to conflict with.
            if (!s) return 0;
            if (in(s->state, S8, S12)) return refuse(desc->diag, "HY010", kSequence);
            bool getter = fn == SQL_API_SQLGETDESCFIELD || fn == SQL_API_SQLGETDESCREC;
            // The IRD describes result columns, so reading it fails in S1, where nothing is
            // prepared, and in S4, where the execution gave no result set. Other descriptors pass
            // both states.
            if (getter && desc->desc_kind == DESC_IRD) {
                if (s->state == S1) return refuse(desc->diag, "HY010", kSequence);
                if (s->state == S4) return refuse(desc->diag, "24000", kCursorState);
            }
            return 0;
        }
        default:
            return 0;
    }
}

// The meaning of a1 to a4 depends on the function. For SQLExecute, a1 says it ran and a2 that it
// needs data; for SQLSetStmtAttr, a1 is the attribute; for descriptor functions, a1 is the
// descriptor pointer.
int stmt_state_transition(int phase, STMT* s, int fn, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4) {
    (void)a3;
    // The state on entry, used throughout: S1 is unprepared, S2 and S3 prepared without and with a
    // result set, S4 executed without one, S5 an open cursor, S6 and S7 fetched rows, S8 to S10
    // waiting for data, S11 and S12 asynchronous.
    const int st = s->state;
    // While an asynchronous call runs, its worker owns the statement's
    // diagnostics; a refused call's own go beside them.
    DIAG_HEADER* diag = is_stmt_async(s) ? s->async_diag : s->diag;
    const bool busy = in(st, S8, S12);  // need data or asynchronous call
    const bool r = has_result_set(s);
    auto sequence = [&] { return refuse(diag, "HY010", kSequence); };
    auto cursor = [&] { return refuse(diag, "24000", kCursorState); };

    if (is_catalog_function(fn)) {
        if (busy) return sequence();
        if ((st == S4 && r) || in(st, S5, S7)) return cursor();
        if (phase == 1) {
            // Success opens a cursor and discards any prepared statement; failure from S2 to S4
            // drops the statement to S1.
            if (a1) {
                s->state = S5;
                s->prepared = 0;
            } else if (in(st, S2, S4)) {
                s->state = S1;
            }
        }
        return 0;
    }

    switch (fn) {
        case SQL_API_SQLALLOCHANDLE:
            // The connection is asked first, so a refusal there leaves the statement's state
            // untouched.
            if (dbc_state_transition(phase, s->dbc, fn, SQL_HANDLE_STMT) == -1) return -1;
            if (phase == 1) s->state = S1;
            return 0;
        case SQL_API_SQLFREEHANDLE:
            if (busy) return sequence();
            // The four implicit descriptors go down with their statement. The result is ignored
            // because the descriptor machine never refuses this function.
            for (DESC* d : {s->implicit_ard, s->implicit_apd, s->implicit_ird, s->implicit_ipd})
                if (d) desc_state_transition(phase, d, fn, SQL_HANDLE_STMT);
            if (dbc_state_transition(phase, s->dbc, fn, SQL_HANDLE_STMT) == -1) return -1;
            if (phase == 1) s->state = S0;
            return 0;
        case SQL_API_SQLFREESTMT:
            if (busy) return sequence();
            // Other SQLFreeStmt options change no state. Closing returns a prepared statement to
            // S2 or S3, ready to execute again, and a directly executed one to S1.
            if (phase == 1 && a1 == SQL_CLOSE) {
                if (st == S4) s->state = s->prepared ? S2 : S1;
                else if (in(st, S5, S7)) s->state = s->prepared ? S3 : S1;
            }
            return 0;
        case SQL_API_SQLCLOSECURSOR:
            // Unlike SQLFreeStmt with SQL_CLOSE, which passes quietly without a cursor, this call
            // reports 24000.
            if (in(st, S1, S4)) return cursor();
            if (busy) return sequence();
            if (phase == 1 && in(st, S5, S7)) s->state = s->prepared ? S3 : S1;
            return 0;
        case SQL_API_SQLPREPARE:
            if (phase == 0) {
                if (st == S4 && s->result_sets_loaded >= 2) return cursor();
                if (in(st, S5, S7)) return cursor();
                if (busy) return sequence();
                return 0;
            }
            if (in(st, S1, S4)) {
                // A successful prepare replaces the previous statement; a failed one also gives it
                // up and ends in S1.
                if (a1) {
                    s->prepared = 1;
                    s->state = r ? S3 : S2;
                } else {
                    s->state = S1;
                }
            }
            return 0;
        case SQL_API_SQLEXECDIRECT:
            if (phase == 0) {
                // A statement waiting for data or running asynchronously is refused with 24000
                // here, not with the sequence error used by most other calls.
                if ((st == S4 && r) || in(st, S5, S12)) return cursor();
                return 0;
            }
            if (in(st, S5, S12)) return cursor();
            // Cleared before the outcome is looked at, so even a failed direct execution forgets
            // the prepared statement.
            s->prepared = 0;
            // Needing data is tested before success. The function is remembered so that
            // resume_state can later tell S1 from S2 or S3.
            if (a2) {
                s->state = S8;
                s->resume_function = SQL_API_SQLEXECDIRECT;
            } else if (a1) {
                s->state = r ? S5 : S4;
            } else {
                s->state = (st == S4 && r) ? S4 : S1;
            }
            return 0;
        case SQL_API_SQLEXECUTE:
            if (st == S1 || busy) return sequence();
            if (st == S4 && !s->prepared) return cursor();
            // With a cursor open, a prepared statement gets 24000, while a directly executed one
            // has nothing to execute and gets HY010.
            if (in(st, S5, S7)) return s->prepared ? cursor() : sequence();
            if (phase == 1) {
                if (a2) {
                    s->state = S8;
                    s->resume_function = SQL_API_SQLEXECUTE;
                } else if (a1) {
                    s->state = r ? S5 : S4;
                } else if (st == S4) {
                    // A failed re-execution from S4 returns to S2; failing from S2 or S3 leaves
                    // the state as it was.
                    s->state = S2;
                }
            }
            return 0;
        case SQL_API_SQLFETCH: case SQL_API_SQLFETCHSCROLL:
            // S7 is refused because rows fetched by SQLExtendedFetch cannot be continued with
            // SQLFetch; the case below refuses S6 for the same reason.
            if (in(st, S1, S3) || st == S7 || busy) return sequence();
            if (st == S4) return cursor();
            // The first fetch moves S5 to S6, and later ones stay there.
            if (phase == 1 && st == S5) s->state = S6;
            return 0;
        case SQL_API_SQLEXTENDEDFETCH:
            if (in(st, S1, S3) || st == S6 || busy) return sequence();
            if (st == S4) return cursor();
            if (phase == 1 && st == S5) s->state = S7;
            return 0;
        case SQL_API_SQLGETDATA: case SQL_API_SQLSETPOS:
            // Reading or positioning needs a fetched row, so S6 and S7 are the states that pass.
            if (in(st, S1, S3) || busy) return sequence();
            if (st == S4 || st == S5) return cursor();
            return 0;
        case SQL_API_SQLROWCOUNT:
            if (in(st, S1, S3) || busy) return sequence();
            return 0;
        case SQL_API_SQLNUMRESULTCOLS: case SQL_API_SQLNUMPARAMS:
            if (st == S1 || busy) return sequence();
            return 0;
        case SQL_API_SQLDESCRIBEPARAM:
            if (st != S2 && st != S3) return sequence();
            return 0;
        case SQL_API_SQLCOLATTRIBUTE:
            if (st == S1 || busy) return sequence();
            // A prepared statement without a result set can still report its column count, but has
            // no columns to describe.
            if (st == S2 && a1 != SQL_DESC_COUNT) return refuse(diag, "07005", kNotCursorSpec);
            if (st == S4) return cursor();
            return 0;
        case SQL_API_SQLDESCRIBECOL:
            if (st == S1 || busy) return sequence();
            if (st == S2) return refuse(diag, "07005", kNotCursorSpec);
            if (st == S4) return cursor();
            return 0;
        case SQL_API_SQLBINDCOL: case SQL_API_SQLGETCURSORNAME:
            if (busy) return sequence();
            return 0;
        case SQL_API_SQLSETCURSORNAME:
            // The name has to be set before execution, in S1 to S3.
            if (in(st, S4, S7)) return cursor();
            if (busy) return sequence();
            return 0;
        case SQL_API_SQLCANCEL:
            if (phase == 1) {
                // Cancelling while data is awaited abandons the execution; cancelling an
                // asynchronous call only marks it with S12, as the call itself is still running.
                if (in(st, S8, S10)) s->state = resume_state(s);
                else if (st == S11 || st == S12) s->state = S12;
            }
            return 0;
        case SQL_API_SQLPARAMDATA:
            // S9 is refused: a parameter was asked for and SQLPutData has not yet supplied any of
            // it.
            if (st != S8 && st != S10) return sequence();
            if (phase == 1) {
                // With one such parameter SQLExecute leaves S8, SQLParamData moves to S9,
                // SQLPutData to S10, and the next SQLParamData to S4 or S5. A failure falls back
                // to the state before execution.
                if (!a1) s->state = resume_state(s);
                else if (a2) s->state = S9;
                else s->state = r ? S5 : S4;
            }
            return 0;
        case SQL_API_SQLPUTDATA:
            if (st != S9 && st != S10) return sequence();
            if (phase == 1) {
                // The first piece moves S9 to S10, and further pieces stay in S10.
                if (a1 && st == S9) s->state = S10;
                else if (!a1) s->state = resume_state(s);
            }
            return 0;
        case SQL_API_SQLMORERESULTS:
            if (phase == 0) return busy ? sequence() : 0;
            if (in(st, S4, S7)) {
                // Running out of results (a4) is tested first and ends the execution. Otherwise a3
                // tells whether the next result has rows, giving S5, or none, giving S4.
                if (a4) s->state = s->prepared ? S2 : S1;
                else if (a1) s->state = a3 ? S5 : S4;
            }
            return 0;
        case SQL_API_SQLGETSTMTATTR:
            // Tested before busy, so without a cursor the row number reports 24000.
            if (a1 == SQL_ATTR_ROW_NUMBER && in(st, S1, S4)) return cursor();
            if (busy) return sequence();
            return 0;
        case SQL_API_SQLSETSTMTATTR:
            // A busy prepared statement answers HY011, a busy directly executed one HY010.
            if (busy) return s->prepared ? refuse(diag, "HY011", kCannotSetNow) : sequence();
            switch (a1) {
                case SQL_ATTR_CURSOR_TYPE: case SQL_ATTR_CONCURRENCY: case SQL_ATTR_SIMULATE_CURSOR:
                case SQL_ATTR_USE_BOOKMARKS: case SQL_ATTR_CURSOR_SCROLLABLE:
                case SQL_ATTR_CURSOR_SENSITIVITY:
                    // These attributes shape the cursor, so they are fixed from the moment the
                    // statement is prepared.
                    if (st == S2 || st == S3) return sequence();
                    if (in(st, S4, S7)) return cursor();
                    break;
                default:
                    break;
            }
            return 0;
        case SQL_API_SQLGETDESCFIELD: case SQL_API_SQLGETDESCREC:
        case SQL_API_SQLSETDESCFIELD: case SQL_API_SQLSETDESCREC: {
            DESC* d = reinterpret_cast<DESC*>(a1);
            return d ? desc_state_transition(phase, d, fn, 0, 0) : 0;
        }
        default:
            return 0;
    }
}

// Runs phase 1 with arguments derived from the return code. Functions not listed, such as
// SQLCancel and SQLMoreResults, change nothing here.
int stmt_apply_outcome(STMT* s, int fn, intptr_t arg, SQLRETURN rc) {
    const bool ok = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
    if (is_catalog_function(fn)) return stmt_state_transition(1, s, fn, ok);
    switch (fn) {
        case SQL_API_SQLPREPARE:
            return stmt_state_transition(1, s, fn, ok);
        case SQL_API_SQLEXECDIRECT: case SQL_API_SQLEXECUTE:
            // SQL_NO_DATA counts as executed: an update that matches no rows ends in S4.
            // SQL_NEED_DATA gives a1 = 0 and a2 = 1, which leads to S8.
            return stmt_state_transition(1, s, fn, ok || rc == SQL_NO_DATA, rc == SQL_NEED_DATA);
        case SQL_API_SQLFETCH: case SQL_API_SQLFETCHSCROLL: case SQL_API_SQLEXTENDEDFETCH:
            // Reaching the end of the rows still moves S5 on, while a failed fetch leaves the
            // state alone.
            if (ok || rc == SQL_NO_DATA) return stmt_state_transition(1, s, fn);
            return 0;
        case SQL_API_SQLFREESTMT:
        case SQL_API_SQLCLOSECURSOR:
            return ok ? stmt_state_transition(1, s, fn, arg) : 0;
        case SQL_API_SQLPARAMDATA:
            // SQL_NEED_DATA sets both arguments and gives S9; plain success sets just a1 and
            // completes the execution; an error sets neither and abandons it.
            return stmt_state_transition(1, s, fn, ok || rc == SQL_NO_DATA || rc == SQL_NEED_DATA,
                                         rc == SQL_NEED_DATA);
        case SQL_API_SQLPUTDATA:
            return stmt_state_transition(1, s, fn, ok);
        default:
            return 0;
    }
}
