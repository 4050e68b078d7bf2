// Commit and rollback through the unixODBC driver manager against the fake
// SugarCRM server, which keeps no transactions: SQLGetInfo says so, COMMIT
// always succeeds, and a ROLLBACK after changes made since the last commit
// fails rather than report them undone (the server keeps them). pyodbc's
// default manual-commit mode keeps working (tests/e2e/pyodbc_transactions.py).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <string>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

using e2e::Session;

class Transactions : public tvtest::FakeSugarTest {
protected:
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        ini_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*ini_, sugar().odbc_section("crm_transactions"));
    }
    static void TearDownTestSuite() {
        delete ini_;
        ini_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }
    static SQLRETURN exec(Session& s, const std::string& sql) {
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        return SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    }
    static std::string stored_name(const std::string& id) {
        auto rows = tvtest::sqlite_rows(sugar().database_path(),
                                        "SELECT name FROM accounts WHERE deleted = 0 AND id = '" + id + "'");
        return rows.size() == 1 ? rows[0][0] : "<no record>";
    }
    static std::vector<e2e::DiagRecord> dbc_diagnostics(Session& s) { return e2e::diagnostics(SQL_HANDLE_DBC, s.dbc); }
    // A rollback that must be refused: SQL_ERROR, HYC00 saying the changes
    // stay.
    static void expect_rollback_refused(SQLRETURN rc, const std::vector<e2e::DiagRecord>& d) {
        EXPECT_EQ(SQL_ERROR, rc);
        ASSERT_EQ(1u, d.size()) << e2e::describe(d);
        EXPECT_EQ("HYC00", d[0].sqlstate);
        EXPECT_NE(std::string::npos, d[0].message.find("no transactions")) << d[0].message;
        EXPECT_NE(std::string::npos, d[0].message.find("cannot be rolled back")) << d[0].message;
    }

    static tvtest::TempDir* ini_;
};

tvtest::TempDir* Transactions::ini_ = nullptr;

TEST_F(Transactions, DriverInformationSaysThereAreNoTransactions) {
    Session s("DSN=crm_transactions");
    ASSERT_TRUE(s.connected);
    struct Case {
        SQLUSMALLINT type;
        int width;
        SQLUINTEGER answer;
    } cases[] = {
        {SQL_TXN_CAPABLE, 2, SQL_TC_NONE},
        {SQL_DEFAULT_TXN_ISOLATION, 4, 0},
        {SQL_TXN_ISOLATION_OPTION, 4, 0},
        {SQL_CURSOR_COMMIT_BEHAVIOR, 2, SQL_CB_PRESERVE},
        {SQL_CURSOR_ROLLBACK_BEHAVIOR, 2, SQL_CB_PRESERVE},
    };
    for (const Case& c : cases) {
        SQLUINTEGER value = 0xFFFFFFFF;
        SQLUSMALLINT small = 0xFFFF;
        SQLSMALLINT length = 0;
        void* buffer = c.width == 2 ? static_cast<void*>(&small) : static_cast<void*>(&value);
        ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(s.dbc, c.type, buffer, c.width, &length)) << c.type;
        EXPECT_EQ(c.width, length) << c.type;
        EXPECT_EQ(c.answer, c.width == 2 ? small : value) << c.type;
    }
    char text[8] = "";
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(s.dbc, SQL_MULTIPLE_ACTIVE_TXN, text, sizeof text, &length));
    EXPECT_STREQ("N", text);
}

// In autocommit mode (the default) each statement is committed as it runs:
// a rollback has nothing to undo and succeeds, and the change stays.
TEST_F(Transactions, AutocommitCommitsEachStatement) {
    Session s("DSN=crm_transactions");
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Accounts (id, name) VALUES ('e2e-txn-1', 'Auto')")) << s.stmt_text();
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_ROLLBACK)) << e2e::describe(dbc_diagnostics(s));
    EXPECT_EQ(SQL_SUCCESS, exec(s, "ROLLBACK")) << s.stmt_text();
    EXPECT_EQ("Auto", stored_name("e2e-txn-1"));
}

TEST_F(Transactions, ARollbackAfterChangesSaysTheyWereAppliedAndStay) {
    Session s("DSN=crm_transactions");
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Accounts (id, name) VALUES ('e2e-txn-2', 'Before')")) << s.stmt_text();
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(s.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    SQLUINTEGER mode = 99;
    ASSERT_EQ(SQL_SUCCESS, SQLGetConnectAttr(s.dbc, SQL_ATTR_AUTOCOMMIT, &mode, 0, nullptr));
    EXPECT_EQ(SQL_AUTOCOMMIT_OFF, mode);

    // Nothing changed since the last commit: a rollback succeeds; reads and
    // changes that change nothing are no change.
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_ROLLBACK));
    ASSERT_EQ(SQL_SUCCESS, exec(s, "SELECT name FROM Accounts WHERE id = 'e2e-txn-2'")) << s.stmt_text();
    EXPECT_EQ(SQL_NO_DATA, exec(s, "UPDATE Accounts SET name = 'x' WHERE id = 'e2e-txn-none'"));
    EXPECT_EQ(SQL_ERROR, exec(s, "UPDATE Accounts SET headcount_c = 'abc' WHERE id = 'e2e-txn-2'"));
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_ROLLBACK)) << e2e::describe(dbc_diagnostics(s));

    // A change, then ROLLBACK: refused; the server keeps the change, and
    // another connection sees it.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET name = 'After' WHERE id = 'e2e-txn-2'")) << s.stmt_text();
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_ROLLBACK);
    expect_rollback_refused(rc, dbc_diagnostics(s));
    EXPECT_EQ("After", stored_name("e2e-txn-2"));
    {
        Session other("DSN=crm_transactions");
        ASSERT_TRUE(other.connected);
        ASSERT_EQ(SQL_SUCCESS, exec(other, "SELECT name FROM Accounts WHERE id = 'e2e-txn-2'")) << other.stmt_text();
        char name[32] = "";
        SQLLEN ind = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(other.stmt));
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(other.stmt, 1, SQL_C_CHAR, name, sizeof name, &ind));
        EXPECT_STREQ("After", name);
    }
    // The refusal ended that work: the next rollback has nothing to undo.
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_ROLLBACK));

    // A commit ends the work; a rollback after it has nothing to undo.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Accounts (id, name) VALUES ('e2e-txn-3', 'Inserted')")) << s.stmt_text();
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT));
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_ROLLBACK));

    // The ROLLBACK statement, and the ODBC 2 SQLTransact, answer the same.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "DELETE FROM Accounts WHERE id = 'e2e-txn-3'")) << s.stmt_text();
    rc = exec(s, "ROLLBACK");
    expect_rollback_refused(rc, s.stmt_diagnostics());
    EXPECT_EQ("<no record>", stored_name("e2e-txn-3"));
    EXPECT_EQ(SQL_SUCCESS, exec(s, "ROLLBACK")) << s.stmt_text();
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET name = 'Again' WHERE id = 'e2e-txn-2'")) << s.stmt_text();
    rc = SQLTransact(SQL_NULL_HENV, s.dbc, SQL_ROLLBACK);
    expect_rollback_refused(rc, dbc_diagnostics(s));
    EXPECT_EQ("Again", stored_name("e2e-txn-2"));

    // COMMIT as a statement; switching autocommit back on commits too.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET name = 'Committed' WHERE id = 'e2e-txn-2'")) << s.stmt_text();
    EXPECT_EQ(SQL_SUCCESS, exec(s, "COMMIT")) << s.stmt_text();
    EXPECT_EQ(SQL_SUCCESS, exec(s, "ROLLBACK")) << s.stmt_text();
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET name = 'Switched' WHERE id = 'e2e-txn-2'")) << s.stmt_text();
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(s.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0));
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_ROLLBACK));
    EXPECT_EQ("Switched", stored_name("e2e-txn-2"));
}

// Changes through a keyset cursor (SQLSetPos) are changes too.
TEST_F(Transactions, SetPosChangesAreChangesToo) {
    Session s("DSN=crm_transactions");
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Accounts (id, name) VALUES ('e2e-txn-4', 'Cursor')")) << s.stmt_text();
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(s.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_ROWVER, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt,
                                         (SQLCHAR*)"SELECT id, name FROM Accounts WHERE id = 'e2e-txn-4' FOR UPDATE OF name",
                                         SQL_NTS))
        << s.stmt_text();
    char id[64] = "", name[64] = "";
    SQLLEN id_ind = 0, name_ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_CHAR, id, sizeof id, &id_ind));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 2, SQL_C_CHAR, name, sizeof name, &name_ind));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s.stmt))) << s.stmt_text();
    std::snprintf(name, sizeof name, "%s", "Positioned");
    name_ind = SQL_NTS;
    id_ind = SQL_COLUMN_IGNORE;
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << s.stmt_text();
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_ROLLBACK);
    expect_rollback_refused(rc, dbc_diagnostics(s));
    EXPECT_EQ("Positioned", stored_name("e2e-txn-4"));
}

int run_command(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output->append(buffer, n);
    return pclose(pipe);
}

// pyodbc connects in manual-commit mode and rolls back when it closes: it
// connects, reads, writes, commits and closes without an error, and its
// rollback() after changes raises the refusal.
TEST_F(Transactions, PyodbcInItsDefaultManualCommitMode) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "Python cannot load a driver built with AddressSanitizer";
#endif
    std::string script = tvtest::source_dir() + "/tests/e2e/pyodbc_transactions.py";
    std::string output;
    int status = run_command("/usr/bin/python3 " + script + " 'DSN=crm_transactions' '" +
                                 sugar().database_path() + "' 2>&1",
                             &output);
    EXPECT_EQ(0, status) << output;
    EXPECT_NE(std::string::npos, output.find("pyodbc transactions ok")) << output;
}

}  // namespace
