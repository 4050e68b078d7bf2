// Allocation and release of the four handle kinds, and their defaults.
#include "frame_fixture.h"

using frametest::Handles;
using frametest::record_count;
using frametest::sqlstate;

// Allocates its own environments, because the way one is allocated decides its ODBC version:
// SQLAllocHandle leaves it unset at -1, SQLAllocHandleStd sets ODBC 3 and SQLAllocEnv sets ODBC 2.
TEST(Allocation, EnvironmentLifeCycle) {
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, nullptr), SQL_ERROR);

    SQLHENV env = SQL_NULL_HENV;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ENV* e = as_env(env);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->odbc_version, -1);
    EXPECT_EQ(e->state, E1_ALLOCATED);

    // No version yet: connections cannot be allocated.
    SQLHDBC dbc = reinterpret_cast<SQLHDBC>(1);
    // The handle starts as a non-null dummy, so finding null afterwards proves that the failed
    // call cleared it.
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_ERROR);
    EXPECT_EQ(dbc, nullptr);
    EXPECT_EQ(sqlstate(SQL_HANDLE_ENV, env), "HY010");
    // This succeeds because the refused allocation left no connection behind to hold the
    // environment.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);

    ASSERT_EQ(SQLAllocHandleStd(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    EXPECT_EQ(as_env(env)->odbc_version, SQL_OV_ODBC3);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);

    ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
    EXPECT_EQ(as_env(env)->odbc_version, SQL_OV_ODBC2);
    EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
}

// The fixture has already allocated one connection, so the environment starts in E2_CONNECTIONS
// with a count of 1. While the count is above zero, freeing it is refused with HY010.
TEST_F(Handles, EnvironmentWithConnectionsIsNotFreed) {
    ENV* e = as_env(env);
    EXPECT_EQ(e->state, E2_CONNECTIONS);
    EXPECT_EQ(e->connection_count, 1);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_ENV, env), "HY010");
    // Still usable: a second connection comes and goes.
    SQLHDBC second = SQL_NULL_HDBC;
    ASSERT_EQ(SQLAllocConnect(env, &second), SQL_SUCCESS);
    EXPECT_EQ(e->connection_count, 2);
    EXPECT_EQ(SQLFreeConnect(second), SQL_SUCCESS);
    EXPECT_EQ(e->connection_count, 1);
    // One connection remains, so the state stays. It goes back to E1_ALLOCATED when the last one
    // is freed.
    EXPECT_EQ(e->state, E2_CONNECTIONS);
}

// A connection has to be disconnected before it can be freed. The refused attempt must leave it
// intact, since disconnect() and the fixture's teardown still use it.
TEST_F(Handles, ConnectedConnectionIsNotFreed) {
    connect();
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_DBC, dbc), "HY010");
    disconnect();
    EXPECT_EQ(as_dbc(dbc)->state, C1_DISCONNECTED);
    // The fixture frees it and then the environment.
}

// Passing a live handle of one kind as another must be detected from the handle itself and
// answered with SQL_INVALID_HANDLE. The refused calls may not damage the real object or leave a
// record on it.
TEST_F(Handles, InvalidHandlesAndWrongKinds) {
    connect();
    SQLHSTMT stmt = new_statement();
    SQLHDESC desc = SQL_NULL_HDESC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    struct Case {
        const char* name;
        SQLSMALLINT type;
        SQLHANDLE handle;
    };
    const Case wrong[] = {
        {"env as dbc", SQL_HANDLE_DBC, env},     {"dbc as env", SQL_HANDLE_ENV, dbc},
        {"dbc as stmt", SQL_HANDLE_STMT, dbc},   {"stmt as desc", SQL_HANDLE_DESC, stmt},
        {"desc as stmt", SQL_HANDLE_STMT, desc}, {"null stmt", SQL_HANDLE_STMT, nullptr},
        {"null env", SQL_HANDLE_ENV, nullptr},
    };
    for (const Case& c : wrong) {
        EXPECT_EQ(SQLFreeHandle(c.type, c.handle), SQL_INVALID_HANDLE) << c.name;
        SQLCHAR state[6];
        EXPECT_EQ(SQLGetDiagRec(c.type, c.handle, 1, state, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE)
            << c.name;
    }
    // Wrong kinds post nothing on the handle that was passed.
    EXPECT_EQ(record_count(SQL_HANDLE_ENV, env), 0);
    EXPECT_EQ(record_count(SQL_HANDLE_DBC, dbc), 0);
    EXPECT_EQ(record_count(SQL_HANDLE_STMT, stmt), 0);

    SQLHANDLE out = nullptr;
    // The parent has to be of the right kind as well: statements and descriptors are allocated on
    // a connection, and connections on an environment.
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, env, &out), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, stmt, &out), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, dbc, &out), SQL_INVALID_HANDLE);
    // Here the handle is good and the type number is unknown, which gives SQL_ERROR rather than
    // SQL_INVALID_HANDLE.
    EXPECT_EQ(SQLAllocHandle(7, dbc, &out), SQL_ERROR);
    EXPECT_EQ(SQLFreeHandle(7, dbc), SQL_ERROR);
    EXPECT_EQ(SQLFreeStmt(dbc, SQL_CLOSE), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLGetStmtAttr(desc, SQL_ATTR_MAX_ROWS, &out, 0, nullptr), SQL_INVALID_HANDLE);

    // These succeed only if the wrong-kind attempts to free the same handles released nothing.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// The connection is not open here, yet the answer is HY009 and not 08003, so the output pointer is
// checked before the connection's state. The record lands on the parent handle because no new
// handle exists to carry it.
TEST_F(Handles, NullOutputPointersGiveHY009) {
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, nullptr), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_ENV, env), "HY009");
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, nullptr), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_DBC, dbc), "HY009");
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, nullptr), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_DBC, dbc), "HY009");
    // A refused allocation must not be counted, or the parent could later seem to have children
    // that do not exist.
    EXPECT_EQ(as_env(env)->connection_count, 1);
    EXPECT_EQ(as_dbc(dbc)->statement_count, 0);
}

// Follows the connection's state and its linked list of statements. The first statement moves it
// from C4_CONNECTED to C5_STATEMENTS, and freeing the last one moves it back.
TEST_F(Handles, StatementLifeCycleOnConnection) {
    connect();
    DBC* d = as_dbc(dbc);
    SQLHSTMT a = new_statement();
    EXPECT_EQ(d->state, C5_STATEMENTS);
    SQLHSTMT b = new_statement();
    EXPECT_EQ(d->statement_count, 2);
    // Newest first.
    EXPECT_EQ(d->statements, as_stmt(b));
    EXPECT_EQ(as_stmt(b)->next, as_stmt(a));
    STMT* s = as_stmt(a);
    EXPECT_EQ(s->state, S1);
    // A statement brings four descriptors of its own, which point back to it and start with an
    // array size of one row or parameter set.
    for (DESC* desc : {s->implicit_ard, s->implicit_apd, s->implicit_ird, s->implicit_ipd}) {
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(desc->state, D1_IMPLICIT);
        EXPECT_EQ(desc->array_size, 1u);
        EXPECT_EQ(desc->alloc_type, SQL_DESC_ALLOC_AUTO);
        EXPECT_EQ(desc->stmt, s);
    }
    // The descriptor in use is held apart from the implicit one, so an application can put its own
    // in place and the statement can return to the original.
    EXPECT_EQ(s->ard, s->implicit_ard);
    EXPECT_EQ(s->implicit_ird->records_valid, 0);
    EXPECT_EQ(s->implicit_ipd->desc_kind, DESC_IPD);

    // SQL_DROP frees the handle just as SQLFreeHandle does. The older statement is at the end of
    // the list, so the head stays b and the state does not change.
    EXPECT_EQ(SQLFreeStmt(a, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(d->statements, as_stmt(b));
    EXPECT_EQ(d->state, C5_STATEMENTS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, b), SQL_SUCCESS);
    EXPECT_EQ(d->statements, nullptr);
    EXPECT_EQ(d->statement_count, 0);
    EXPECT_EQ(d->state, C4_CONNECTED);
}

TEST_F(Handles, AConnectionThatIsNotOpenHasNoStatementsOrDescriptors) {
    // Never connected, then connected and disconnected: 08003 for both kinds,
    // nothing allocated or counted.
    for (int round = 0; round < 2; ++round) {
        // Round 0 sees a connection that was never opened, round 1 one that was opened and closed
        // again at the end of round 0. Both must refuse alike and set the dummy handle to null.
        for (SQLSMALLINT type : {SQL_HANDLE_STMT, SQL_HANDLE_DESC}) {
            SQLHANDLE h = reinterpret_cast<SQLHANDLE>(0x1);
            EXPECT_EQ(SQLAllocHandle(type, dbc, &h), SQL_ERROR) << round << " " << type;
            EXPECT_EQ(h, nullptr) << round << " " << type;
            EXPECT_EQ(sqlstate(SQL_HANDLE_DBC, dbc), "08003") << round << " " << type;
            EXPECT_EQ(frametest::message(SQL_HANDLE_DBC, dbc), "Connection does not exist");
            EXPECT_EQ(as_dbc(dbc)->statement_count, 0);
        }
        connect();
        // The statement is not freed by hand. disconnect() releases the connection's statements
        // first, and the next round's count of 0 confirms it.
        new_statement();
        EXPECT_EQ(as_dbc(dbc)->statement_count, 1);
        disconnect();
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    // dbc refers to the fixture's own handle, so clearing it keeps TearDown from freeing the
    // connection a second time.
    dbc = SQL_NULL_HDBC;
    EXPECT_EQ(as_env(env)->connection_count, 0);
    EXPECT_EQ(as_env(env)->state, E1_ALLOCATED);
}

TEST_F(Handles, SQLFreeStmtOptions) {
    connect();
    SQLHSTMT s = new_statement();
    // The three options succeed on a fresh statement that has no cursor, bindings or parameters,
    // so an application may call them without checking first.
    EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(s, SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(s, SQL_RESET_PARAMS), SQL_SUCCESS);
    // 4 is one past the last option, SQL_RESET_PARAMS, which is 3.
    EXPECT_EQ(SQLFreeStmt(s, 4), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, s), "HY092");
    // Need data in progress: the statement is kept, execution included.
    as_stmt(s)->state = S8;
    // The state was set by hand, without a real execution. In S8 both closing and freeing are
    // sequence errors, and the statement must remain in the connection's list.
    EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, s), "HY010");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, s), "HY010");
    EXPECT_EQ(as_dbc(dbc)->statements, as_stmt(s));
    // Back to a state that permits freeing; the next line would be refused otherwise.
    as_stmt(s)->state = S1;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

// Implicit descriptors live and die with their statement, so freeing one is refused with HY017. An
// explicit one belongs to the connection, has no statement and can be freed by the application.
TEST_F(Handles, Descriptors) {
    connect();
    SQLHSTMT s = new_statement();
    SQLHDESC implicit = as_stmt(s)->implicit_ard;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, implicit), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_DESC, implicit), "HY017");

    SQLHDESC desc = SQL_NULL_HDESC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    DESC* d = as_desc(desc);
    EXPECT_EQ(d->state, D2_EXPLICIT);
    EXPECT_EQ(d->desc_kind, DESC_APD);
    EXPECT_EQ(d->alloc_type, SQL_DESC_ALLOC_USER);
    EXPECT_EQ(d->stmt, nullptr);

    // Used as the statement's ARD and APD; freeing it gives the statement
    // back its implicit descriptors.
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, desc, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_APP_PARAM_DESC, desc, 0), SQL_SUCCESS);
    EXPECT_EQ(stmt_attr(s, SQL_ATTR_APP_ROW_DESC), reinterpret_cast<SQLLEN>(desc));
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    // Without this step back the statement would keep pointing at freed memory.
    EXPECT_EQ(stmt_attr(s, SQL_ATTR_APP_ROW_DESC), reinterpret_cast<SQLLEN>(as_stmt(s)->implicit_ard));
    EXPECT_EQ(stmt_attr(s, SQL_ATTR_APP_PARAM_DESC), reinterpret_cast<SQLLEN>(as_stmt(s)->implicit_apd));
}

TEST_F(Handles, NewStatementDefaults) {
    connect();
    SQLHSTMT s = new_statement();
    struct Default {
        SQLINTEGER attribute;
        SQLLEN value;
    };
    const Default defaults[] = {
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY}, {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY},
        {SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE},   {SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE},
        {SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON},             {SQL_ATTR_QUERY_TIMEOUT, 0},
        {SQL_ATTR_MAX_ROWS, 0},                          {SQL_ATTR_NOSCAN, SQL_NOSCAN_OFF},
        {SQL_ATTR_MAX_LENGTH, 0},                        {SQL_ATTR_KEYSET_SIZE, 0},
        {SQL_ATTR_SIMULATE_CURSOR, 0},                   {SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF},
        {SQL_ATTR_METADATA_ID, SQL_FALSE},               {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF},
        {SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_BY_COLUMN},    {SQL_ROWSET_SIZE, 1},
        {SQL_ATTR_ROW_ARRAY_SIZE, 1},                    {SQL_ATTR_PARAMSET_SIZE, 1},
        {SQL_ATTR_PARAM_BIND_TYPE, SQL_PARAM_BIND_BY_COLUMN}, {SQL_ATTR_FETCH_BOOKMARK_PTR, 0},
        {SQL_ATTR_PARAM_BIND_OFFSET_PTR, 0},             {SQL_ATTR_PARAM_OPERATION_PTR, 0},
        {SQL_ATTR_PARAM_STATUS_PTR, 0},                  {SQL_ATTR_PARAMS_PROCESSED_PTR, 0},
        {SQL_ATTR_ROW_BIND_OFFSET_PTR, 0},               {SQL_ATTR_ROW_OPERATION_PTR, 0},
        {SQL_ATTR_ROW_STATUS_PTR, 0},                    {SQL_ATTR_ROWS_FETCHED_PTR, 0},
    };
    // stmt_attr() starts from -12345, so an attribute that reports success without writing a value
    // fails. The value also has to fill the whole SQLLEN, or part of the preset would remain in
    // it.
    for (const Default& d : defaults) EXPECT_EQ(stmt_attr(s, d.attribute), d.value) << "attribute " << d.attribute;
    SQLUINTEGER auto_ipd = 0;
    EXPECT_EQ(SQLGetStmtAttr(s, SQL_ATTR_ENABLE_AUTO_IPD, &auto_ipd, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(auto_ipd, SQL_TRUE);
    // A descriptor handle is the object's address, so the attribute can be compared with the
    // statement's own pointer.
    EXPECT_EQ(stmt_attr(s, SQL_ATTR_IMP_ROW_DESC), reinterpret_cast<SQLLEN>(as_stmt(s)->implicit_ird));
    EXPECT_EQ(stmt_attr(s, SQL_ATTR_IMP_PARAM_DESC), reinterpret_cast<SQLLEN>(as_stmt(s)->implicit_ipd));
}

// Statement attributes set on a connection act as defaults for statements allocated later. One
// statement is made before the calls and one after: the later one must have the new values and the
// earlier one must not.
TEST_F(Handles, StatementAttributesSetOnTheConnectionAreInherited) {
    connect();
    SQLHSTMT before = new_statement();
    struct Case {
        SQLINTEGER attribute;
        SQLLEN value;
    };
    // The values differ from the defaults in NewStatementDefaults; otherwise the comparison with
    // the earlier statement would fail.
    const Case cases[] = {
        {SQL_ATTR_MAX_ROWS, 10}, {SQL_ATTR_QUERY_TIMEOUT, 30}, {SQL_ATTR_MAX_LENGTH, 4096},
        {SQL_ATTR_NOSCAN, SQL_NOSCAN_ON}, {SQL_ATTR_KEYSET_SIZE, 7}, {SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF},
        {SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE}, {SQL_ATTR_SIMULATE_CURSOR, SQL_SC_UNIQUE},
    };
    // Integer attributes travel by value inside the pointer argument, hence the casts.
    for (const Case& c : cases)
        ASSERT_EQ(SQLSetConnectAttr(dbc, c.attribute, reinterpret_cast<SQLPOINTER>(c.value), 0), SQL_SUCCESS);
    // Kept out of the table because it has a second effect: a static cursor also makes the new
    // statement scrollable, where the default is forward-only and nonscrollable.
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
              SQL_SUCCESS);
    SQLHSTMT after = new_statement();
    for (const Case& c : cases) {
        EXPECT_EQ(stmt_attr(after, c.attribute), c.value) << "attribute " << c.attribute;
        EXPECT_NE(stmt_attr(before, c.attribute), c.value) << "attribute " << c.attribute;
    }
    EXPECT_EQ(stmt_attr(after, SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_STATIC);
    EXPECT_EQ(stmt_attr(after, SQL_ATTR_CURSOR_SCROLLABLE), SQL_SCROLLABLE);
    // A negative row limit set on the connection is kept as given.
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(-3), 0), SQL_SUCCESS);
    EXPECT_EQ(stmt_attr(new_statement(), SQL_ATTR_MAX_ROWS), -3);
    // Statement attributes are not connection attributes.
    SQLINTEGER value = 0;
    // Setting such an attribute on the connection works, but reading it back there is refused with
    // HY024. Its effect shows on new statements instead.
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_MAX_ROWS, &value, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_DBC, dbc), "HY024");
    // Row counts set on the connection reach the new statements' ARD.
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(20), 0), SQL_SUCCESS);
    // The row array size is kept in the descriptor, so inheriting it means filling the new
    // statement's ARD, not just the statement.
    EXPECT_EQ(stmt_attr(new_statement(), SQL_ATTR_ROW_ARRAY_SIZE), 20);
}
