// The four state machines, one table each: (state, function, arguments,
// phase) -> the SQLSTATE of a refusal ("" when allowed) and the next state.
#include "frame_fixture.h"

using frametest::Handles;
using frametest::sqlstate;

namespace {

// Drives the four transition functions directly, with tables of rows instead of real ODBC calls. A
// loop writes the row's state into the handle, empties its diagnostics, calls the transition and
// compares the return code, the SQLSTATE and the state afterwards. Rows are therefore independent
// of each other and can be added or moved freely. A refused transition must return -1 and leave
// the state as it was. Since the states are planted by hand, each test puts back a harmless one
// before its handles are released.
struct Row {
    const char* name;
    int state;
    int function;
    // The meaning depends on the function. For SQLPrepare and the execute calls a1 is 1 for
    // success and 0 for failure, and a2 is 1 when parameter data is still needed. For attribute
    // calls a1 is the attribute, and for SQLFreeStmt it is the option.
    intptr_t a1, a2;
    // In most statement rows phase 0 asks whether the call may start and phase 1 reports how it
    // ended. The attribute setters are refused in phase 1, so the phase cannot be worked out from
    // the expected result.
    int phase;
    // Also decides the expected return code and record count: a non-empty string means -1 and one
    // record, an empty one means 0 and none.
    const char* refused;  // "" when allowed
    int next;             // state afterwards
    int prepared = 0;     // statement facts
    // Separates a query from a statement without rows: a successful prepare with 1 goes to S3,
    // with 0 to S2.
    int result_sets = 0;
    // The function that was interrupted to ask for parameter data. It decides where a failure or a
    // cancel leads: back to S1 after SQLExecDirect, back to the prepared state after SQLExecute.
    int resume = 0;
    // Only the SQLMoreResults rows set these. a3 = 1 leads to S5, a result with rows; a4 = 1 means
    // there are no more results and leads a prepared statement back to S2.
    intptr_t a3 = 0, a4 = 0;
};

}  // namespace

// Covers the statement states S1 to S12. The statement is a real one on an open connection, but
// nothing is executed: the transition function sees only the planted state and facts.
TEST_F(Handles, StatementMachine) {
    connect();
    SQLHSTMT h = new_statement();
    STMT* s = as_stmt(h);
    constexpr int EXEC_DIRECT = SQL_API_SQLEXECDIRECT, EXECUTE = SQL_API_SQLEXECUTE;
    // The same call in the same state can be refused with different codes, depending on the facts.
    // SQLExecute in S5 gives 24000 when the statement is prepared, but HY010 when the cursor came
    // from a catalog function and prepared is 0. A failed SQLExecute keeps the prepared statement
    // (S3 stays S3), while a failed SQLExecDirect drops it (S3 becomes S1).
    const Row rows[] = {
        // Prepare.
        {"prepare select", S1, SQL_API_SQLPREPARE, 1, 0, 1, "", S3, 0, 1},
        {"prepare insert", S1, SQL_API_SQLPREPARE, 1, 0, 1, "", S2, 0, 0},
        {"prepare fails", S3, SQL_API_SQLPREPARE, 0, 0, 1, "", S1, 1, 1},
        {"prepare with open cursor", S5, SQL_API_SQLPREPARE, 0, 0, 0, "24000", S5},
        {"prepare during need data", S8, SQL_API_SQLPREPARE, 0, 0, 0, "HY010", S8},
        {"prepare after batch with two results", S4, SQL_API_SQLPREPARE, 0, 0, 0, "24000", S4, 0, 2},
        // Execute direct.
        {"exec direct select", S1, EXEC_DIRECT, 1, 0, 1, "", S5, 0, 1},
        {"exec direct update", S2, EXEC_DIRECT, 1, 0, 1, "", S4, 1, 0},
        {"exec direct fails", S3, EXEC_DIRECT, 0, 0, 1, "", S1, 1, 1},
        {"exec direct need data", S1, EXEC_DIRECT, 1, 1, 1, "", S8, 0, 0},
        {"exec direct with open cursor", S6, EXEC_DIRECT, 0, 0, 0, "24000", S6},
        {"exec direct on executed query", S4, EXEC_DIRECT, 0, 0, 0, "24000", S4, 0, 1},
        // Execute.
        {"execute unprepared", S1, EXECUTE, 0, 0, 0, "HY010", S1},
        {"execute prepared select", S3, EXECUTE, 1, 0, 1, "", S5, 1, 1},
        {"execute fails keeps prepared", S3, EXECUTE, 0, 0, 1, "", S3, 1, 1},
        {"execute fails after execution", S4, EXECUTE, 0, 0, 1, "", S2, 1, 0},
        {"execute need data", S2, EXECUTE, 1, 1, 1, "", S8, 1, 0},
        {"execute on open cursor", S5, EXECUTE, 0, 0, 0, "24000", S5, 1},
        {"execute on open catalog cursor", S5, EXECUTE, 0, 0, 0, "HY010", S5, 0},
        {"execute executed direct", S4, EXECUTE, 0, 0, 0, "24000", S4, 0},
        // Fetch.
        {"fetch after prepare", S3, SQL_API_SQLFETCH, 0, 0, 0, "HY010", S3, 1, 1},
        {"fetch after update", S4, SQL_API_SQLFETCH, 0, 0, 0, "24000", S4},
        {"fetch open cursor", S5, SQL_API_SQLFETCH, 0, 0, 1, "", S6, 0, 1},
        {"fetch scroll after extended fetch", S7, SQL_API_SQLFETCHSCROLL, 0, 0, 0, "HY010", S7},
        {"extended fetch", S5, SQL_API_SQLEXTENDEDFETCH, 0, 0, 1, "", S7},
        {"extended fetch after fetch", S6, SQL_API_SQLEXTENDEDFETCH, 0, 0, 0, "HY010", S6},
        {"get data before fetch", S5, SQL_API_SQLGETDATA, 0, 0, 0, "24000", S5},
        {"get data positioned", S6, SQL_API_SQLGETDATA, 0, 0, 0, "", S6},
        {"set pos unexecuted", S2, SQL_API_SQLSETPOS, 0, 0, 0, "HY010", S2},
        // Close.
        {"close cursor without cursor", S4, SQL_API_SQLCLOSECURSOR, 0, 0, 0, "24000", S4},
        {"close cursor prepared", S6, SQL_API_SQLCLOSECURSOR, 0, 0, 1, "", S3, 1, 1},
        {"close cursor direct", S7, SQL_API_SQLCLOSECURSOR, 0, 0, 1, "", S1, 0, 1},
        {"free stmt close executed", S4, SQL_API_SQLFREESTMT, SQL_CLOSE, 0, 1, "", S2, 1},
        {"free stmt unbind keeps state", S6, SQL_API_SQLFREESTMT, SQL_UNBIND, 0, 1, "", S6},
        {"free stmt during async", S11, SQL_API_SQLFREESTMT, SQL_CLOSE, 0, 0, "HY010", S11},
        // Describe.
        {"describe col on insert", S2, SQL_API_SQLDESCRIBECOL, 0, 0, 0, "07005", S2, 1},
        {"describe col on select", S3, SQL_API_SQLDESCRIBECOL, 0, 0, 0, "", S3, 1, 1},
        {"col attribute count on insert", S2, SQL_API_SQLCOLATTRIBUTE, SQL_DESC_COUNT, 0, 0, "", S2, 1},
        {"col attribute name on insert", S2, SQL_API_SQLCOLATTRIBUTE, SQL_DESC_NAME, 0, 0, "07005", S2, 1},
        {"col attribute after update", S4, SQL_API_SQLCOLATTRIBUTE, SQL_DESC_COUNT, 0, 0, "24000", S4},
        {"num result cols unprepared", S1, SQL_API_SQLNUMRESULTCOLS, 0, 0, 0, "HY010", S1},
        {"describe param executed", S4, SQL_API_SQLDESCRIBEPARAM, 0, 0, 0, "HY010", S4},
        {"row count before execution", S2, SQL_API_SQLROWCOUNT, 0, 0, 0, "HY010", S2},
        // Cursor names and attributes.
        {"set cursor name with cursor", S5, SQL_API_SQLSETCURSORNAME, 0, 0, 0, "24000", S5},
        {"get cursor name need data", S9, SQL_API_SQLGETCURSORNAME, 0, 0, 0, "HY010", S9},
        {"row number before fetch", S3, SQL_API_SQLGETSTMTATTR, SQL_ATTR_ROW_NUMBER, 0, 0, "24000", S3},
        {"row number after fetch", S6, SQL_API_SQLGETSTMTATTR, SQL_ATTR_ROW_NUMBER, 0, 0, "", S6},
        {"cursor type after prepare", S2, SQL_API_SQLSETSTMTATTR, SQL_ATTR_CURSOR_TYPE, 0, 1, "HY010", S2, 1},
        {"cursor type after execute", S5, SQL_API_SQLSETSTMTATTR, SQL_ATTR_CURSOR_TYPE, 0, 1, "24000", S5},
        {"max rows after prepare", S2, SQL_API_SQLSETSTMTATTR, SQL_ATTR_MAX_ROWS, 0, 1, "", S2, 1},
        {"set attribute need data prepared", S8, SQL_API_SQLSETSTMTATTR, SQL_ATTR_MAX_ROWS, 0, 1, "HY011", S8, 1},
        {"set attribute need data direct", S8, SQL_API_SQLSETSTMTATTR, SQL_ATTR_MAX_ROWS, 0, 1, "HY010", S8, 0},
        // Need data.
        {"param data more", S8, SQL_API_SQLPARAMDATA, 1, 1, 1, "", S9},
        {"param data done", S10, SQL_API_SQLPARAMDATA, 1, 0, 1, "", S5, 0, 1},
        {"param data fails direct", S8, SQL_API_SQLPARAMDATA, 0, 0, 1, "", S1, 0, 0, EXEC_DIRECT},
        {"param data fails prepared", S10, SQL_API_SQLPARAMDATA, 0, 0, 1, "", S3, 1, 1, EXECUTE},
        {"param data out of sequence", S9, SQL_API_SQLPARAMDATA, 1, 0, 0, "HY010", S9},
        {"put data", S9, SQL_API_SQLPUTDATA, 1, 0, 1, "", S10},
        {"put data fails", S10, SQL_API_SQLPUTDATA, 0, 0, 1, "", S2, 1, 0, EXECUTE},
        {"put data before param data", S8, SQL_API_SQLPUTDATA, 1, 0, 0, "HY010", S8},
        // Cancel.
        {"cancel need data direct", S9, SQL_API_SQLCANCEL, 0, 0, 1, "", S1, 0, 0, EXEC_DIRECT},
        {"cancel need data prepared", S8, SQL_API_SQLCANCEL, 0, 0, 1, "", S3, 1, 1, EXECUTE},
        {"cancel async", S11, SQL_API_SQLCANCEL, 0, 0, 1, "", S12},
        {"cancel idle cursor", S6, SQL_API_SQLCANCEL, 0, 0, 1, "", S6},
        // More results.
        {"more results end prepared", S5, SQL_API_SQLMORERESULTS, 1, 0, 1, "", S2, 1, 1, 0, 0, 1},
        {"more results next has rows", S4, SQL_API_SQLMORERESULTS, 1, 0, 1, "", S5, 0, 1, 0, 1, 0},
        {"more results next without rows", S6, SQL_API_SQLMORERESULTS, 1, 1, 1, "", S4, 0, 1, 0, 0, 0},
        {"more results during async", S11, SQL_API_SQLMORERESULTS, 0, 0, 0, "HY010", S11},
        // Catalog functions.
        {"tables", S1, SQL_API_SQLTABLES, 1, 0, 1, "", S5, 1},
        {"tables fail after prepare", S3, SQL_API_SQLCOLUMNS, 0, 0, 1, "", S1, 1, 1},
        {"tables with open cursor", S6, SQL_API_SQLTABLES, 0, 0, 0, "24000", S6},
        // Functions the machine does not list.
        {"bind parameter during async", S11, SQL_API_SQLBINDPARAMETER, 0, 0, 0, "", S11},
    };
    for (const Row& r : rows) {
        // All four facts are written for each row, defaults included, so nothing that an earlier
        // row's transition changed can leak into this one.
        s->state = r.state;
        s->prepared = r.prepared;
        s->result_sets_loaded = r.result_sets;
        s->resume_function = r.resume;
        // Drops the record of the previous refused row. Without this the count below would grow
        // from row to row, and an allowed row would show an old SQLSTATE.
        SetupErrorHeader(s->diag, 0);
        int rc = stmt_state_transition(r.phase, s, r.function, r.a1, r.a2, r.a3, r.a4);
        EXPECT_EQ(rc, *r.refused ? -1 : 0) << r.name;
        EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, h), r.refused) << r.name;
        // In refused rows next equals the starting state, so this also proves that a refusal has
        // no side effect on the state.
        EXPECT_EQ(s->state, r.next) << r.name;
        // A refusal must post exactly one record; a second one would mean that two checks fired
        // for the same call.
        EXPECT_EQ(frametest::record_count(SQL_HANDLE_STMT, h), *r.refused ? 1 : 0) << r.name;
    }
    // The last row leaves the statement in S11, an asynchronous state in which even SQLFreeStmt is
    // refused. S1 matches what the handle really is: nothing was prepared or run on it.
    s->state = S1;
}

// Looks at the two fields that the table above sets but does not check afterwards. Executing
// directly replaces the prepared statement, so the flag must fall, and the function must be
// remembered for the time when the parameter data has arrived or is cancelled.
TEST_F(Handles, ExecDirectClearsPreparedFlagAndRecordsResume) {
    connect();
    STMT* s = as_stmt(new_statement());
    ASSERT_NE(s, nullptr);
    s->state = S3;
    s->prepared = 1;
    // Success with data needed, in phase 1: S3 goes to S8. The last two arguments are left to
    // their defaults.
    ASSERT_EQ(stmt_state_transition(1, s, SQL_API_SQLEXECDIRECT, 1, 1), 0);
    EXPECT_EQ(s->prepared, 0);
    EXPECT_EQ(s->state, S8);
    // If this were not recorded, a later SQLCancel could not tell whether to go back to S1 or to a
    // prepared state.
    EXPECT_EQ(s->resume_function, SQL_API_SQLEXECDIRECT);
    s->state = S1;
}

// Uses the fixture's connection handle without connecting it; C4 and C5 are only written into the
// state field. The statement facts in Row stay at their defaults and are not read here.
TEST_F(Handles, ConnectionMachine) {
    DBC* d = as_dbc(dbc);
    // For SQLBrowseConnect a1 is the outcome: 1 needs more attributes and goes to C3, 0 connects
    // and goes to C4, -1 fails and returns to C2. For SQLGetInfo and the attribute calls it is the
    // item asked for, because some items are allowed before connecting: the driver's ODBC version
    // can be read in C2, the DBMS name cannot.
    const Row rows[] = {
        {"disconnect never connected", C2_ALLOCATED, SQL_API_SQLDISCONNECT, 0, 0, 1, "08003", C2_ALLOCATED},
        {"disconnect", C4_CONNECTED, SQL_API_SQLDISCONNECT, 0, 0, 1, "", C1_DISCONNECTED},
        {"driver connect connected", C4_CONNECTED, SQL_API_SQLDRIVERCONNECT, 0, 0, 0, "08002", C4_CONNECTED},
        {"driver connect", C2_ALLOCATED, SQL_API_SQLDRIVERCONNECT, 0, 0, 1, "", C4_CONNECTED},
        {"browse needs more", C2_ALLOCATED, SQL_API_SQLBROWSECONNECT, 1, 0, 1, "", C3_BROWSING},
        {"browse connects", C3_BROWSING, SQL_API_SQLBROWSECONNECT, 0, 0, 1, "", C4_CONNECTED},
        {"browse fails", C3_BROWSING, SQL_API_SQLBROWSECONNECT, -1, 0, 1, "", C2_ALLOCATED},
        {"browse when connected", C5_STATEMENTS, SQL_API_SQLBROWSECONNECT, 1, 0, 0, "08002", C5_STATEMENTS},
        {"get functions unconnected", C2_ALLOCATED, SQL_API_SQLGETFUNCTIONS, 0, 0, 1, "HY010", C2_ALLOCATED},
        {"get info odbc version unconnected", C2_ALLOCATED, SQL_API_SQLGETINFO, SQL_DRIVER_ODBC_VER, 0, 0, "",
         C2_ALLOCATED},
        {"get info dbms name unconnected", C2_ALLOCATED, SQL_API_SQLGETINFO, SQL_DBMS_NAME, 0, 0, "08003",
         C2_ALLOCATED},
        {"get info browsing", C3_BROWSING, SQL_API_SQLGETINFO, SQL_ODBC_VER, 0, 0, "08003", C3_BROWSING},
        {"native sql unconnected", C2_ALLOCATED, SQL_API_SQLNATIVESQL, 0, 0, 0, "08003", C2_ALLOCATED},
        {"end tran unconnected", C2_ALLOCATED, SQL_API_SQLENDTRAN, SQL_COMMIT, 0, 1, "08003", C2_ALLOCATED},
        {"end tran", C4_CONNECTED, SQL_API_SQLENDTRAN, SQL_COMMIT, 0, 1, "", C4_CONNECTED},
        {"get attr autocommit unconnected", C2_ALLOCATED, SQL_API_SQLGETCONNECTATTR, SQL_ATTR_AUTOCOMMIT, 0, 1, "",
         C2_ALLOCATED},
        {"get attr catalog unconnected", C2_ALLOCATED, SQL_API_SQLGETCONNECTATTR, SQL_ATTR_CURRENT_CATALOG, 0, 1,
         "08003", C2_ALLOCATED},
        {"get attr browsing", C3_BROWSING, SQL_API_SQLGETCONNECTATTR, SQL_ATTR_AUTOCOMMIT, 0, 1, "HY010",
         C3_BROWSING},
        {"set translate lib unconnected", C2_ALLOCATED, SQL_API_SQLSETCONNECTATTR, SQL_ATTR_TRANSLATE_LIB, 0, 1,
         "08003", C2_ALLOCATED},
        {"set odbc cursors connected", C4_CONNECTED, SQL_API_SQLSETCONNECTATTR, SQL_ATTR_ODBC_CURSORS, 0, 1, "08002",
         C4_CONNECTED},
        {"set packet size connected", C5_STATEMENTS, SQL_API_SQLSETCONNECTATTR, SQL_ATTR_PACKET_SIZE, 0, 1, "HY011",
         C5_STATEMENTS},
        {"set autocommit connected", C5_STATEMENTS, SQL_API_SQLSETCONNECTATTR, SQL_ATTR_AUTOCOMMIT, 0, 1, "",
         C5_STATEMENTS},
        {"free connected", C4_CONNECTED, SQL_API_SQLFREEHANDLE, SQL_HANDLE_DBC, 0, 1, "HY010", C4_CONNECTED},
    };
    for (const Row& r : rows) {
        d->state = r.state;
        // As in the statement test, each row must start without records, or sqlstate would report
        // an earlier refusal.
        SetupErrorHeader(d->diag, 0);
        int rc = dbc_state_transition(r.phase, d, r.function, r.a1, r.a2);
        EXPECT_EQ(rc, *r.refused ? -1 : 0) << r.name;
        EXPECT_EQ(sqlstate(SQL_HANDLE_DBC, dbc), r.refused) << r.name;
        EXPECT_EQ(d->state, r.next) << r.name;
    }
    // The last row leaves C4, where freeing the handle is refused with HY010, as that same row
    // shows. The handle was never connected, so C2 is its true state.
    d->state = C2_ALLOCATED;
}

// Allocates its own environment instead of using the fixture, because the rows need one whose ODBC
// version has not been set.
TEST(StateMachines, Environment) {
    SQLHENV h = SQL_NULL_HENV;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h), SQL_SUCCESS);
    ENV* e = as_env(h);
    // Differs from Row in carrying the version, on which the refusals depend. There is no phase,
    // as the loop passes 1 for all rows.
    struct EnvRow {
        const char* name;
        int state;
        // -1 stands for a version not set yet. In that condition setting SQL_ATTR_ODBC_VERSION is
        // allowed, but reading it, setting another attribute or allocating a connection gives
        // HY010.
        int version;
        int function;
        intptr_t a1;
        const char* refused;
        int next;
    };
    const EnvRow rows[] = {
        {"get attr before version", E1_ALLOCATED, -1, SQL_API_SQLGETENVATTR, SQL_ATTR_ODBC_VERSION, "HY010",
         E1_ALLOCATED},
        {"set version", E1_ALLOCATED, -1, SQL_API_SQLSETENVATTR, SQL_ATTR_ODBC_VERSION, "", E1_ALLOCATED},
        {"set other before version", E1_ALLOCATED, -1, SQL_API_SQLSETENVATTR, SQL_ATTR_OUTPUT_NTS, "HY010",
         E1_ALLOCATED},
        {"set with connections", E2_CONNECTIONS, 3, SQL_API_SQLSETENVATTR, SQL_ATTR_ODBC_VERSION, "HY011",
         E2_CONNECTIONS},
        {"allocate connection without version", E1_ALLOCATED, -1, SQL_API_SQLALLOCHANDLE, SQL_HANDLE_DBC, "HY010",
         E1_ALLOCATED},
        {"free with connections", E2_CONNECTIONS, 3, SQL_API_SQLFREEHANDLE, SQL_HANDLE_ENV, "HY010",
         E2_CONNECTIONS},
    };
    for (const EnvRow& r : rows) {
        e->state = r.state;
        e->odbc_version = r.version;
        SetupErrorHeader(e->diag, 0);
        int rc = env_state_transition(1, e, r.function, r.a1);
        EXPECT_EQ(rc, *r.refused ? -1 : 0) << r.name;
        EXPECT_EQ(sqlstate(SQL_HANDLE_ENV, h), r.refused) << r.name;
        EXPECT_EQ(e->state, r.next) << r.name;
    }
    // The last row leaves E2, where freeing the environment is refused. State and count must both
    // say that there are no connections before the real SQLFreeHandle below can succeed.
    e->state = E1_ALLOCATED;
    e->connection_count = 0;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, h), SQL_SUCCESS);
}

// A descriptor has no state of its own here: whether it may be read or written follows from the
// state of the statement it belongs to. So the rows set the statement's state and then ask about
// the descriptor.
TEST_F(Handles, DescriptorMachine) {
    connect();
    SQLHSTMT h = new_statement();
    STMT* s = as_stmt(h);
    SQLHDESC explicit_desc = SQL_NULL_HDESC;
    // An explicit descriptor is allocated on the connection, not on the statement, and so should
    // not be held back by what the statement is doing.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &explicit_desc), SQL_SUCCESS);
    struct DescRow {
        const char* name;
        int stmt_state;
        DESC* desc;
        int function;
        const char* refused;
    };
    // The two S8 rows form a pair: while parameter data is awaited the implicit APD may not be
    // written, but the explicit descriptor may. The IRD describes the result, so reading it needs
    // a prepared or executed query; the ARD can be read even in S1.
    const DescRow rows[] = {
        {"read IRD unprepared", S1, s->implicit_ird, SQL_API_SQLGETDESCFIELD, "HY010"},
        {"read IRD after update", S4, s->implicit_ird, SQL_API_SQLGETDESCREC, "24000"},
        {"read IRD prepared", S3, s->implicit_ird, SQL_API_SQLGETDESCFIELD, ""},
        {"read ARD unprepared", S1, s->implicit_ard, SQL_API_SQLGETDESCFIELD, ""},
        {"write APD need data", S8, s->implicit_apd, SQL_API_SQLSETDESCFIELD, "HY010"},
        {"write explicit", S8, as_desc(explicit_desc), SQL_API_SQLSETDESCREC, ""},
    };
    for (const DescRow& r : rows) {
        s->state = r.stmt_state;
        // Only the descriptor's diagnostics are emptied. The statement's are left alone on
        // purpose, since the last check in the loop expects them never to receive anything.
        SetupErrorHeader(r.desc->diag, 0);
        int rc = desc_state_transition(0, r.desc, r.function);
        EXPECT_EQ(rc, *r.refused ? -1 : 0) << r.name;
        EXPECT_EQ(sqlstate(SQL_HANDLE_DESC, r.desc), r.refused) << r.name;
        // The refusal belongs to the handle that was passed in. A record on the statement would
        // surface in an application that asks the wrong handle for its errors.
        EXPECT_EQ(frametest::record_count(SQL_HANDLE_STMT, h), 0) << r.name;
    }
    // The last row leaves S8, although no execution is waiting for data.
    s->state = S1;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, explicit_desc), SQL_SUCCESS);
}
