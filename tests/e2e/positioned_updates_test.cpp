// Positioned changes through the unixODBC driver manager against the fake
// SugarCRM server: UPDATE ... WHERE CURRENT OF and SQLSetPos on the rows of a
// SELECT ... FOR UPDATE. Each change is checked in the server's database:
// the fields written hold the new values, and no other field of any record
// changed.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/server_records.h"
#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/test_util.h"

namespace {

using e2e::Difference;
using e2e::Records;
using e2e::Session;
using e2e::differences;

// Runs positioned changes from a named cursor and checks them in the server's own database. A test
// inserts accounts under its own ticker, opens a SELECT on a second statement handle of the
// session's connection, gives it a cursor name and fetches a row, since WHERE CURRENT OF and
// SQLSetPos act on the row last fetched. It then takes a snapshot of the accounts, makes the
// change and compares a second snapshot with the first. The snapshot has to follow every
// preparatory change, or that change would show up as a difference.
class PositionedUpdates : public tvtest::FakeSugarTest {
protected:
    // The base class goes first because sugar() supplies the section written into the ini file,
    // and the directory must exist before that file is set up in it.
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        ini_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*ini_, sugar().odbc_section("crm_positioned"));
    }
    static void TearDownTestSuite() {
        delete ini_;
        ini_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }

    // Closes nothing beforehand, so a statement passed here must have no open result set. The
    // tests keep to that by running SELECTs on handles of their own and leaving s.stmt for INSERT,
    // UPDATE and DELETE.
    static SQLRETURN exec(SQLHSTMT stmt, const std::string& sql) {
        return SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    }

    // Covers the whole table and bypasses the driver, so a change that lands on the wrong record
    // is seen as well.
    static Records accounts() { return e2e::stored_records(sugar().database_path(), "accounts"); }

    // Ids and headcounts count from 1: ticker FUPD with count 2 gives FUPD-1 with headcount 1 and
    // FUPD-2 with headcount 2. The expected sums in the tests start from these headcounts.
    static void insert_accounts(Session& s, const std::string& ticker, int count) {
        for (int i = 1; i <= count; ++i) {
            char sql[256];
            std::snprintf(sql, sizeof sql,
                          "INSERT INTO Accounts (id, name, industry, headcount_c, ticker_symbol) "
                          "VALUES ('%s-%d', 'Row %d', 'Energy', %d, '%s')",
                          ticker.c_str(), i, i, i, ticker.c_str());
            ASSERT_EQ(SQL_SUCCESS, exec(s.stmt, sql)) << s.stmt_text();
        }
    }

    // For the cursor handles, which s.stmt_text() does not cover; a handle without diagnostics
    // gives an empty string.
    static std::string describe(SQLHSTMT stmt) { return e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, stmt)); }

    static tvtest::TempDir* ini_;
};

tvtest::TempDir* PositionedUpdates::ini_ = nullptr;

// FOR UPDATE without a column list makes every column of the query
// updatable, through UPDATE ... WHERE CURRENT OF and through SQLSetPos.
TEST_F(PositionedUpdates, ForUpdateWithoutAColumnListMakesEveryColumnUpdatable) {
    Session s("DSN=crm_positioned");
    ASSERT_TRUE(s.connected);
    insert_accounts(s, "FUPD", 2);
    struct Case {
        SQLULEN cursor_type;
        // True changes the row through the bound buffers with SQLSetPos, false through an UPDATE
        // on s.stmt that names the cursor.
        bool set_pos;
    } cases[] = {{SQL_CURSOR_FORWARD_ONLY, false}, {SQL_CURSOR_KEYSET_DRIVEN, false}, {SQL_CURSOR_KEYSET_DRIVEN, true}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(round);
        SQLHSTMT cursor = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &cursor));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)c.cursor_type, 0));
        if (c.set_pos) {
            // ODBC's default concurrency is read-only. The other two cases leave it there, so in
            // them FOR UPDATE alone has to make the cursor updatable.
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(cursor, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0));
        }
        // The same name serves every round, which works because the handle is freed at the end of
        // the round; two open cursors of one connection cannot share a name.
        ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(cursor, (SQLCHAR*)"every", SQL_NTS));
        ASSERT_EQ(SQL_SUCCESS, exec(cursor, "SELECT id, name, industry, headcount_c FROM Accounts "
                                            "WHERE id = 'FUPD-1' FOR UPDATE"))
            << describe(cursor);
        char id[40] = "", name[64] = "", industry[64] = "";
        SQLINTEGER headcount = 0;
        SQLLEN id_ind = 0, name_ind = 0, industry_ind = 0, headcount_ind = 0;
        // These buffers receive the fetched row and, in the SQLSetPos case, also carry the new
        // values back to the driver.
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(cursor, 1, SQL_C_CHAR, id, sizeof id, &id_ind));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(cursor, 2, SQL_C_CHAR, name, sizeof name, &name_ind));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(cursor, 3, SQL_C_CHAR, industry, sizeof industry, &industry_ind));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(cursor, 4, SQL_C_SLONG, &headcount, 0, &headcount_ind));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(cursor)) << describe(cursor);
        ASSERT_STREQ("FUPD-1", id);

        // Raised before use, so the first case writes "Name 1" and the values differ from round to
        // round.
        const std::string n = std::to_string(++round);
        const Records before = accounts();
        if (c.set_pos) {
            std::snprintf(name, sizeof name, "Name %s", n.c_str());
            std::snprintf(industry, sizeof industry, "Industry %s", n.c_str());
            headcount = 100 + round;
            // Keeps the bound id out of the update, so the key is not written.
            id_ind = SQL_COLUMN_IGNORE;
            // The fetch left the lengths of the old values here; SQL_NTS makes the driver measure
            // the new strings instead.
            name_ind = industry_ind = SQL_NTS;
            ASSERT_EQ(SQL_SUCCESS, SQLSetPos(cursor, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << describe(cursor);
        } else {
            // The headcount is 1 at the start of a round, so round 1 gives 1 + 100 = 101 and round
            // 2 gives 1 + 101 = 102, the same 100 + round that the SQLSetPos case stores directly.
            ASSERT_EQ(SQL_SUCCESS, exec(s.stmt, "UPDATE Accounts SET name = 'Name " + n + "', industry = 'Industry " +
                                                    n + "', headcount_c = headcount_c + " + std::to_string(99 + round) +
                                                    " WHERE CURRENT OF every"))
                << s.stmt_text();
            SQLLEN rows = -1;
            ASSERT_EQ(SQL_SUCCESS, SQLRowCount(s.stmt, &rows));
            EXPECT_EQ(1, rows);
        }
        // The comparison is exact and ordered, with fields sorted by name, so an additional
        // changed field fails it too.
        const std::vector<Difference> want = {{"FUPD-1", "headcount_c", std::to_string(100 + round)},
                                              {"FUPD-1", "industry", "Industry " + n},
                                              {"FUPD-1", "name", "Name " + n}};
        EXPECT_EQ(want, differences(before, accounts()));
        SQLFreeHandle(SQL_HANDLE_STMT, cursor);
        // Puts the headcount back to 1 for the next round's sum. Name and industry can stay, as
        // the next round overwrites them with a new number.
        ASSERT_EQ(SQL_SUCCESS, exec(s.stmt, "UPDATE Accounts SET headcount_c = 1 WHERE id = 'FUPD-1'"))
            << s.stmt_text();
    }
    // Without FOR UPDATE the cursor is read-only for a positioned UPDATE.
    SQLHSTMT cursor = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &cursor));
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(cursor, (SQLCHAR*)"plain", SQL_NTS));
    // Uses the second account, which the rounds above left alone.
    ASSERT_EQ(SQL_SUCCESS, exec(cursor, "SELECT id, name FROM Accounts WHERE id = 'FUPD-2'")) << describe(cursor);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(cursor)) << describe(cursor);
    const Records before = accounts();
    EXPECT_EQ(SQL_ERROR, exec(s.stmt, "UPDATE Accounts SET name = 'x' WHERE CURRENT OF plain"));
    EXPECT_NE(std::string::npos, s.stmt_text().find("Cursor not updatable")) << s.stmt_text();
    EXPECT_EQ(std::vector<Difference>{}, differences(before, accounts()));
    SQLFreeHandle(SQL_HANDLE_STMT, cursor);
}

// A positioned UPDATE whose row was deleted since the cursor read it fails,
// and says why on the UPDATE statement itself (not on the cursor).
TEST_F(PositionedUpdates, AnUpdateOfARowDeletedSinceItWasReadSaysWhy) {
    Session s("DSN=crm_positioned");
    ASSERT_TRUE(s.connected);
    for (SQLULEN type : {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC}) {
        SCOPED_TRACE(type);
        // The cursor type's number keeps the ids of the rounds apart: forward-only is 0 and static
        // is 3, giving GONE0-1 and GONE3-1.
        const std::string ticker = "GONE" + std::to_string(type), id = ticker + "-1";
        insert_accounts(s, ticker, 1);
        SQLHSTMT cursor = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &cursor));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)type, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(cursor, (SQLCHAR*)"gone", SQL_NTS));
        ASSERT_EQ(SQL_SUCCESS, exec(cursor, "SELECT id, name FROM Accounts WHERE id = '" + id + "' FOR UPDATE"))
            << describe(cursor);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(cursor)) << describe(cursor);
        // Deleted after the fetch, so the cursor still stands on a row that the server no longer
        // offers.
        ASSERT_EQ(SQL_SUCCESS, exec(s.stmt, "DELETE FROM Accounts WHERE id = '" + id + "'")) << s.stmt_text();
        const Records before = accounts();
        EXPECT_EQ(SQL_ERROR, exec(s.stmt, "UPDATE Accounts SET name = 'Back' WHERE CURRENT OF gone"));
        const auto d = s.stmt_diagnostics();
        ASSERT_FALSE(d.empty()) << "an error without a diagnostic";
        EXPECT_EQ("HY000", d[0].sqlstate);
        EXPECT_NE(std::string::npos, d[0].message.find(id)) << d[0].message;
        EXPECT_EQ("", describe(cursor)) << "the cursor made no call";
        EXPECT_EQ(std::vector<Difference>{}, differences(before, accounts()));
        SQLFreeHandle(SQL_HANDLE_STMT, cursor);
    }
}

// A column a SET expression reads is read from the row as the server holds
// it when the UPDATE runs, not from the cursor's copy: a change made since
// the cursor read the row (by another connection) is not overwritten.
TEST_F(PositionedUpdates, SetExpressionsReadTheRowAsTheServerHoldsItNow) {
    Session s("DSN=crm_positioned");
    ASSERT_TRUE(s.connected);
    Session other("DSN=crm_positioned");
    ASSERT_TRUE(other.connected);
    for (SQLULEN type : {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
        SCOPED_TRACE(type);
        const std::string ticker = "NOW" + std::to_string(type), id = ticker + "-1";
        // The second account is never addressed; it is there to reveal a change that reaches
        // beyond the current row.
        insert_accounts(s, ticker, 2);
        SQLHSTMT cursor = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &cursor));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)type, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(cursor, (SQLCHAR*)"now", SQL_NTS));
        ASSERT_EQ(SQL_SUCCESS, exec(cursor, "SELECT id, name, headcount_c FROM Accounts WHERE id = '" + id +
                                                "' FOR UPDATE OF name, headcount_c"))
            << describe(cursor);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(cursor)) << describe(cursor);
        // From here the cursor's copy (1, 'Row 1') and the server's record (50, 'Elsewhere')
        // disagree, so the result shows which of them the expressions read.
        ASSERT_EQ(SQL_SUCCESS,
                  exec(other.stmt, "UPDATE Accounts SET headcount_c = 50, name = 'Elsewhere' WHERE id = '" + id + "'"))
            << other.stmt_text();
        const Records before = accounts();
        ASSERT_EQ(SQL_SUCCESS, exec(s.stmt, "UPDATE Accounts SET headcount_c = headcount_c + 1, name = name || ' too' "
                                            "WHERE CURRENT OF now"))
            << s.stmt_text();
        SQLLEN rows = -1;
        ASSERT_EQ(SQL_SUCCESS, SQLRowCount(s.stmt, &rows));
        EXPECT_EQ(1, rows);
        // Working from the cursor's copy would have given 2 and 'Row 1 too'.
        const std::vector<Difference> want = {{id, "headcount_c", "51"}, {id, "name", "Elsewhere too"}};
        EXPECT_EQ(want, differences(before, accounts()));
        // A row gone since: refused, and nothing is changed.
        ASSERT_EQ(SQL_SUCCESS, exec(other.stmt, "DELETE FROM Accounts WHERE id = '" + id + "'")) << other.stmt_text();
        const Records kept = accounts();
        // Drops the PUT requests of the successful updates, so that any PUT found below belongs to
        // the refused one.
        sugar().clear_log();
        EXPECT_EQ(SQL_ERROR, exec(s.stmt, "UPDATE Accounts SET headcount_c = headcount_c + 1 WHERE CURRENT OF now"));
        const auto d = s.stmt_diagnostics();
        ASSERT_FALSE(d.empty()) << "an error without a diagnostic";
        EXPECT_NE(std::string::npos, d[0].message.find(id)) << d[0].message;
        for (const auto& r : sugar().requests()) EXPECT_NE("PUT", r.method) << r.path;
        EXPECT_EQ(std::vector<Difference>{}, differences(kept, accounts()));
        SQLFreeHandle(SQL_HANDLE_STMT, cursor);
    }
}

}  // namespace
