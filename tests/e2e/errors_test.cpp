// Statement errors through the unixODBC driver manager against the fake
// SugarCRM server: most tools show only the first diagnostic record, so it
// carries the cause with the SQLSTATE ODBC defines for it, and the statement
// is refused when it is prepared rather than when its rows are fetched.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/test_util.h"

namespace {

using e2e::Session;

// The tests below share one pattern: a table of statements is run through a single connection and
// statement handle, and the first diagnostic record is compared with the expected one. A refused
// statement must leave the handle usable for the next.
class StatementErrors : public tvtest::FakeSugarTest {
protected:
    static std::string connection() {
        return "DRIVER=" + tvtest::driver_path() + ";uri=" + sugar().base_url() + ";uid=" + tvtest::FakeSugar::user() +
               ";pwd=" + tvtest::FakeSugar::password();
    }
};

TEST_F(StatementErrors, PrepareRefusesWithTheCauseInTheFirstRecord) {
    // The tail for a refused equality. A list such as IN ('x', 'y') is expected to give this text
    // too, naming =, while IN with a sub-query names IN itself and so has its message written out.
    const std::string long_refused = "cannot be compared with =; use LIKE or IS NULL";
    // DISTINCT and UNION have to tell rows apart, which the expected text ties to the key of the
    // long column's own table. Selecting a.id next to o.description is therefore still refused, as
    // that id belongs to the other table, and so is a UNION in which one branch selects name in
    // place of id.
    const std::string long_unkeyed =
        "cannot be used in DISTINCT or UNION without its table's key; use {fn LEFT(DESCRIPTION, 4000)}";
    // The message is a std::string because many entries are joined from the column part and one of
    // the tails above. Names are expected in upper case, with a qualifier kept where the statement
    // has one: a.nosuch is reported as 'A.NOSUCH'. A comparison is named by the operator as
    // written, so 'x' < description reports < and isn't turned round to >. ORDER BY 2 is traced to
    // the second selected column and refused like ORDER BY description.
    struct Case {
        const char* sql;
        const char* sqlstate;
        std::string message;
    } cases[] = {
        {"SELECT nosuch FROM Accounts", "42S22", "Column 'NOSUCH' not found in specified tables"},
        {"SELECT a.name FROM Accounts a WHERE a.nosuch = 1", "42S22", "Column 'A.NOSUCH' not found in specified tables"},
        {"SELECT name FROM Accounts ORDER BY nosuch", "42S22", "Column 'NOSUCH' not found in specified tables"},
        {"INSERT INTO Accounts (name, nosuch) VALUES ('x', 1)", "42S22",
         "Column 'NOSUCH' not found in specified tables"},
        {"SELECT * FROM NoSuchTable", "42S02", "Base table or view NOSUCHTABLE not found"},
        {"SELECT x.* FROM Accounts a", "42S02", "Base table or view X not found for wildcard expansion"},
        {"SELECT name FROM Accounts WHERE description = 'x'", "42000", "Long column 'DESCRIPTION' " + long_refused},
        {"SELECT name FROM Accounts WHERE 'x' < description", "42000",
         "Long column 'DESCRIPTION' cannot be compared with <; use LIKE or IS NULL"},
        {"SELECT name FROM Accounts WHERE description IN ('x', 'y')", "42000",
         "Long column 'DESCRIPTION' " + long_refused},
        {"SELECT name FROM Accounts WHERE description IN (SELECT description FROM Notes)", "42000",
         "Long column 'DESCRIPTION' cannot be compared with IN; use LIKE or IS NULL"},
        {"SELECT a.name FROM Accounts a, Notes n WHERE a.description = n.description", "42000",
         "Long column 'DESCRIPTION' " + long_refused},
        {"SELECT description, COUNT(*) FROM Accounts GROUP BY description", "42000",
         "Long column 'DESCRIPTION' cannot be used in GROUP BY; use {fn LEFT(DESCRIPTION, 4000)}"},
        {"SELECT COUNT(DISTINCT description) FROM Accounts", "42000",
         "Long column 'DESCRIPTION' cannot be used in COUNT(DISTINCT); use {fn LEFT(DESCRIPTION, 4000)}"},
        {"SELECT MIN(description) FROM Accounts", "42000",
         "Long column 'DESCRIPTION' cannot be used in MIN; use {fn LEFT(DESCRIPTION, 4000)}"},
        {"SELECT name FROM Accounts GROUP BY name HAVING MAX(description) IS NULL", "42000",
         "Long column 'DESCRIPTION' cannot be used in MAX; use {fn LEFT(DESCRIPTION, 4000)}"},
        {"SELECT id, description FROM Accounts ORDER BY description", "42000",
         "Long column 'DESCRIPTION' cannot be used in ORDER BY; use {fn LEFT(DESCRIPTION, 4000)}"},
        {"SELECT id, description FROM Accounts ORDER BY 2", "42000",
         "Long column 'DESCRIPTION' cannot be used in ORDER BY; use {fn LEFT(DESCRIPTION, 4000)}"},
        {"SELECT DISTINCT description FROM Accounts", "42000", "Long column 'DESCRIPTION' " + long_unkeyed},
        {"SELECT DISTINCT name, description FROM Accounts", "42000", "Long column 'DESCRIPTION' " + long_unkeyed},
        {"SELECT description FROM Accounts UNION SELECT description FROM Opportunities", "42000",
         "Long column 'DESCRIPTION' " + long_unkeyed},
        {"SELECT id, description FROM Accounts UNION SELECT name, description FROM Opportunities", "42000",
         "Long column 'DESCRIPTION' " + long_unkeyed},
        {"SELECT DISTINCT a.id, o.description FROM Accounts a, Opportunities o", "42000",
         "Long column 'DESCRIPTION' " + long_unkeyed},
        {"SELECT COUNT(*) FROM (SELECT DISTINCT description FROM Accounts) d", "42000",
         "Long column 'DESCRIPTION' " + long_unkeyed},
        {"SELECT name FROM Accounts WHERE", "42000",
         "Syntax error or access violation \"syntax error at end of statement\""},
        {"SELECT name FROM", "42000", "Syntax error or access violation \"syntax error at end of statement\""},
        {"SELECT name FROM Accounts WHERE (name = 'x'", "42000",
         "Syntax error or access violation \"syntax error at end of statement\""},
    };
    Session s(connection());
    ASSERT_TRUE(s.connected);
    for (const Case& c : cases) {
        // The statements are prepared and not executed, so an error that came up at execution or
        // at the first fetch would fail here.
        EXPECT_EQ(SQL_ERROR, SQLPrepare(s.stmt, (SQLCHAR*)c.sql, SQL_NTS)) << c.sql;
        // Read straight after the prepare, since the next call on the handle replaces its
        // diagnostics.
        std::vector<e2e::DiagRecord> d = s.stmt_diagnostics();
        // An assertion rather than an expectation, because front() on an empty vector is
        // undefined. It ends the test, so the cases after it aren't tried.
        ASSERT_FALSE(d.empty()) << c.sql;
        // On a mismatch the complete list of records is printed, which shows whether the cause
        // came in a later record.
        EXPECT_EQ(c.sqlstate, d.front().sqlstate) << c.sql << "\n" << e2e::describe(d);
        EXPECT_EQ(c.message, d.front().message) << c.sql;
    }
}

// A sub-query written as a value where the grammar takes none is refused
// with a message naming it (a column of a select list, or a value elsewhere)
// and saying where sub-queries are accepted; those forms still prepare.
TEST_F(StatementErrors, ScalarSubQueriesAsValuesAreRefusedByName) {
    // The part both messages share, up to the point where the second one goes on to name FROM and
    // the SET item. A change in what the grammar accepts has to be matched here and in the
    // accepted statements at the end of the test.
    const std::string where =
        "sub-queries are accepted in conditions (IN, EXISTS, ANY/ALL, the right side of a comparison)";
    // Expected for a sub-query at any depth within a select item: alone, in arithmetic, in a
    // function call, in CAST or in a CASE branch. The token named after near is the inner SELECT.
    const std::string in_select_list = "Syntax error or access violation \"Sub-query not accepted as a column of a "
                                       "select list, nor inside one; " + where + " near 'SELECT'\"";
    // Expected outside the select list. One case has an accepted IN sub-query in its select list
    // and the refused one in WHERE, so the parser must have left the select-list state by then.
    // Doubled parentheses, as in = ((SELECT ...)), also turn the right side of a comparison into a
    // value.
    const std::string as_value = "Syntax error or access violation \"Sub-query not accepted as a value here; " + where +
                                 ", in FROM, and as the whole value of an UPDATE's SET item near 'SELECT'\"";
    struct Case {
        const char* sql;
        // Refers to one of the two strings above instead of copying it, so both have to be
        // declared before the table and live as long as it does.
        const std::string& message;
    } cases[] = {
        {"SELECT (SELECT COUNT(*) FROM Users) AS n FROM Users", in_select_list},
        {"SELECT id, 1 + (SELECT COUNT(*) FROM Users) FROM Users", in_select_list},
        {"SELECT {fn UCASE((SELECT MAX(user_name) FROM Users))} FROM Users", in_select_list},
        {"SELECT CAST((SELECT COUNT(*) FROM Users) AS INTEGER) FROM Users", in_select_list},
        // After a sub-query of a condition inside the item, still in the
        // select list.
        {"SELECT IIF(id IN (SELECT id FROM Accounts), (SELECT name FROM Accounts), 'x') FROM Accounts", in_select_list},
        {"SELECT CASE WHEN EXISTS (SELECT id FROM Users WHERE id IN (SELECT id FROM Users)) "
         "THEN 1 + (SELECT COUNT(*) FROM Users) END FROM Users",
         in_select_list},
        {"SELECT id FROM Users WHERE (SELECT COUNT(*) FROM Users) > 1", as_value},
        {"SELECT IIF(id IN (SELECT id FROM Users), 1, 0) FROM Users WHERE (SELECT COUNT(*) FROM Users) > 1", as_value},
        {"SELECT id FROM Users WHERE user_name = {fn LCASE((SELECT MAX(user_name) FROM Users))}", as_value},
        {"SELECT id FROM Users WHERE user_name IN ('x', (SELECT MAX(user_name) FROM Users))", as_value},
        {"SELECT id FROM Users WHERE user_name BETWEEN (SELECT MIN(user_name) FROM Users) AND 'z'", as_value},
        {"SELECT id FROM Users WHERE user_name = ((SELECT MAX(user_name) FROM Users))", as_value},
        {"SELECT id FROM Users ORDER BY (SELECT COUNT(*) FROM Users)", as_value},
        {"SELECT COUNT(*) FROM Users GROUP BY (SELECT COUNT(*) FROM Users)", as_value},
        {"UPDATE Accounts SET name = 'x' || (SELECT MAX(name) FROM Accounts) WHERE id = 'x'", as_value},
        {"INSERT INTO Accounts (name) VALUES ((SELECT MAX(name) FROM Accounts))", as_value},
    };
    Session s(connection());
    ASSERT_TRUE(s.connected);
    for (const Case& c : cases) {
        EXPECT_EQ(SQL_ERROR, SQLPrepare(s.stmt, (SQLCHAR*)c.sql, SQL_NTS)) << c.sql;
        std::vector<e2e::DiagRecord> d = s.stmt_diagnostics();
        ASSERT_FALSE(d.empty()) << c.sql;
        // The same SQLSTATE holds for each case, so the table carries the message alone.
        EXPECT_EQ("42000", d.front().sqlstate) << c.sql << "\n" << e2e::describe(d);
        EXPECT_EQ(c.message, d.front().message) << c.sql;
    }
    // A query written without its parentheses is a plain syntax error.
    EXPECT_EQ(SQL_ERROR, SQLPrepare(s.stmt, (SQLCHAR*)"SELECT id FROM Users WHERE user_name = SELECT 1", SQL_NTS));
    // at(0) throws on an empty list, which the test framework reports as a failure, where front()
    // would be undefined.
    EXPECT_EQ("Syntax error or access violation \"syntax error near 'SELECT'\"", s.stmt_diagnostics().at(0).message);
    // The counterpart of the refusals, with one statement for each form the messages recommend:
    // comparison, IN, EXISTS, ALL, FROM and SET. It keeps the advice true, and shows that =
    // (SELECT ...) passes where the doubled parentheses don't.
    for (const char* sql : {
             "SELECT id FROM Users WHERE user_name = (SELECT MAX(user_name) FROM Users)",
             "SELECT id FROM Users WHERE user_name IN (SELECT user_name FROM Users)",
             "SELECT id FROM Users WHERE EXISTS (SELECT id FROM Users)",
             "SELECT id FROM Users WHERE user_name >= ALL (SELECT user_name FROM Users)",
             "SELECT COUNT(*) FROM (SELECT id FROM Users) d",
             "UPDATE Accounts SET name = (SELECT MAX(name) FROM Accounts) WHERE id = 'x'",
         }) {
        // Preparing is enough to show that the grammar accepts the form, and it leaves the
        // server's data alone: the UPDATE isn't executed.
        EXPECT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)sql, SQL_NTS)) << sql << "\n" << s.stmt_text();
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
}

// What stays allowed on a long column: LIKE, IS NULL and functions of it.
TEST_F(StatementErrors, LongColumnsStillTakeLikeIsNullAndFunctions) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // COUNT(*) without GROUP BY gives one row even when nothing matches, so the fetch below must
    // succeed whatever the descriptions contain. The last statement is the way round the refusals:
    // = is accepted on the result of LEFT though not on the long column itself.
    for (const char* sql : {"SELECT COUNT(*) FROM Accounts WHERE description LIKE '%a%'",
                            "SELECT COUNT(*) FROM Accounts WHERE description IS NULL",
                            "SELECT COUNT(*) FROM Accounts WHERE {fn LEFT(description, 3)} = 'abc'"}) {
        // Executed, unlike the statements in the tests above, so the conditions are also evaluated
        // and not just parsed.
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)sql, SQL_NTS)) << sql << "\n" << s.stmt_text();
        EXPECT_EQ(SQL_SUCCESS, SQLFetch(s.stmt)) << sql << "\n" << s.stmt_text();
        // The fetch read one row and left the cursor open; the next SQLExecDirect on this handle
        // would be refused without the close.
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
}

}  // namespace
