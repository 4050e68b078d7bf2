// Parameters through the unixODBC driver manager against the fake SugarCRM
// server: date, time, timestamp and interval texts and the literal parser's
// verdicts, buffer types into the columns' types with their failures,
// queries with bound parameters compared with the server's own database
// (read through Debian's SQLite ODBC driver), data at execution, and
// parameter arrays.
//
// Until the engine runs queries (and the runners change rows) the driver says
// "... is not supported yet" at the last step; the checks up to that step
// still run, and the test is then skipped.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

using e2e::Session;

// Handed to the driver manager as DRIVER= by reference() and reference_values(), so the expected
// rows are read from the fake server's SQLite file by another driver than the one under test. A
// mistake of the tested driver therefore cannot slip into the expectation as well. On a machine
// that keeps this library elsewhere both helpers fail at their first statement.
const char* const kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
// Searched for as a substring by not_built(), so it must remain part of the text the driver
// reports. If the two drift apart, a statement that should be skipped is reported as a failure
// instead.
const char* const kNotYet = "not supported yet";

// Helpers shared by the tests, all static and without state: each test opens its own Session and
// passes it in. Expected and actual rows both go through ids(), so they are compared in the same
// form, as sorted lists of text.
class Params : public tvtest::FakeSugarTest {
protected:
    // Put together at each call, because the address belongs to the fake server that is running
    // now. The parts are joined by semicolons without quoting, so no value may hold a semicolon
    // itself.
    static std::string connection() {
        return "DRIVER=" + tvtest::driver_path() + ";uri=" + sugar().base_url() + ";uid=" + tvtest::FakeSugar::user() +
               ";pwd=" + tvtest::FakeSugar::password();
    }
    // The first diagnostic as "SQLSTATE message", "" for none.
    static std::string first(Session& s) {
        // An ODBC call on a statement replaces the diagnostics of the call before it. Read them
        // right after the call in question, before SQLFreeStmt or another execution.
        auto d = s.stmt_diagnostics();
        // Only the first record counts, joined with one blank so that the tests can compare the
        // state and the message in a single exact match.
        return d.empty() ? "" : d.front().sqlstate + " " + d.front().message;
    }
    // True when the driver refused only because the engine cannot run the
    // statement yet.
    static bool not_built(Session& s, SQLRETURN rc) {
        // Success and SQL_NEED_DATA are never "not built". An error with some other message also
        // ends as false, so the caller's own check still reports it.
        if (rc != SQL_ERROR) return false;
        // Every record is searched, as the message need not stand in the first one.
        for (const auto& d : s.stmt_diagnostics())
            if (d.message.find(kNotYet) != std::string::npos) return true;
        return false;
    }
    // The ids of the statement's rows (first column), sorted.
    static std::vector<std::string> ids(SQLHSTMT stmt) {
        std::vector<std::string> out;
        // Room for an id of 63 characters and its NUL.
        SQLCHAR id[64];
        SQLLEN length = 0;
        // An error ends the loop just as the end of the rows does, so a fetch that breaks off
        // shows up as ids missing from the caller's comparison.
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            if (SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, id, sizeof id, &length)))
                out.emplace_back(reinterpret_cast<char*>(id));
        }
        // Closing the cursor is what lets the caller execute the same prepared statement again.
        // The bindings stay, since SQL_CLOSE doesn't touch them.
        SQLFreeStmt(stmt, SQL_CLOSE);
        // The queries compared need not return their rows in the same order. Sorting removes that
        // difference but keeps duplicates, so a row returned twice still makes the comparison
        // fail.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The ids the server's own database gives for a condition.
    static std::vector<std::string> reference(const std::string& where) {
        // The statement belongs to this local session, so the rows have to be read before the
        // function returns; ids() hands back copies.
        Session lite(std::string("DRIVER=") + kSqliteDriver + ";Database=" + sugar().database_path());
        // The table keeps deleted records and marks them in this column, so they have to be left
        // out here to match what a query through the driver returns.
        std::string sql = "SELECT id FROM accounts WHERE deleted = 0 AND " + where;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(lite.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << lite.stmt_text();
        return ids(lite.stmt);
    }
    // The first column of every row of a query of the server's database.
    static std::vector<std::string> reference_values(const std::string& sql) {
        // Unlike reference(), this runs the SQL exactly as given and keeps its row order, so a
        // caller that needs particular rows must write its own ORDER BY and LIMIT.
        Session lite(std::string("DRIVER=") + kSqliteDriver + ";Database=" + sugar().database_path());
        std::vector<std::string> out;
        // Every value is fetched as text, numbers included: a headcount of 250 arrives as "250",
        // which the data-at-execution test then cuts into digits.
        SQLCHAR value[512] = "";
        SQLLEN length = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(lite.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << lite.stmt_text();
        while (SQL_SUCCEEDED(SQLFetch(lite.stmt)))
            if (SQL_SUCCEEDED(SQLGetData(lite.stmt, 1, SQL_C_CHAR, value, sizeof value, &length)))
                out.emplace_back(reinterpret_cast<char*>(value));
        return out;
    }
    // An SQL string literal.
    static std::string quoted(const std::string& text) {
        // A quote inside the text is doubled, so O'Neil becomes 'O''Neil'. Backslashes and percent
        // signs pass unchanged, because in an SQL string compared with = they are ordinary
        // characters.
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }
};

// ---- The literal parser's verdicts on texts for date, time, timestamp and
// interval parameters -----------------------------------------------------------------

TEST_F(Params, DatetimeAndIntervalTextsThroughTheDriverManager) {
    // One row is one execution. The condition decides which type the parameter is read as, since
    // the binding is the same SQL_VARCHAR in every case.
    struct Case {
        const char* where;  // one parameter of the column's type
        std::string text;
        std::string expect;  // "" accepted, else "SQLSTATE message"
    };
    // Text that is no date, time, timestamp or interval literal is 22018, as
    // ODBC's conversion table says; interval fields out of range are 22015.
    const std::string k22018 = "22018 Invalid character value for cast specification";
    // 2000 is a leap year and 2001 is not, so only the first 29 February is a date. A timestamp is
    // taken for a date column while its time is 00:00:00; one second more would be lost and gives
    // 22008. The text with 190 blanks has its stray x at position 201, so the whole text must be
    // read, not just its first ten characters. INTERVAL DAY holds two leading digits by default:
    // 12 and -12 fit, 100 does not.
    const Case cases[] = {
        {"founded_c = ?", "2000-02-29", ""},
        {"founded_c = ?", "2001-02-29", k22018},
        {"founded_c = ?", "2001/02/28", ""},
        {"founded_c = ?", "2001-02/28", ""},
        {"founded_c = ?", " {d '2001-01-01'}", ""},
        {"founded_c = ?", "{D '2001-01-01'}", k22018},
        {"founded_c = ?", "2001-01-01" + std::string(190, ' ') + "x", k22018},
        {"founded_c = ?", "2001-01-01 00:00:00", ""},
        {"founded_c = ?", "2001-01-01 00:00:01", "22008 Datetime field overflow"},
        {"opening_time_c = ?", "24:00:00", ""},
        {"opening_time_c = ?", "23:59:62", ""},
        {"opening_time_c = ?", "23:60:00", k22018},
        {"opening_time_c = ?", "2001-01-01 10:20:30", ""},
        {"last_audit_c = ?", "2001-01-01 10:20:30.5", ""},
        {"last_audit_c = ?", "2001-01-01T10:20:30+01:00", ""},
        {"last_audit_c = ?", "2001-01-01 10:20:30.1234567891", ""},
        {"last_audit_c = ?", "2001-01-01", ""},
        {"last_audit_c = ?", "10:20:30", ""},
        {"last_audit_c = ?", "2001-01-01 10:20", k22018},
        {"? = INTERVAL '1' DAY", "12", ""},
        {"? = INTERVAL '1' DAY", "-12", ""},
        {"? = INTERVAL '1' DAY", "+12", k22018},
        {"? = INTERVAL '1' DAY", "100", "22015 Interval field overflow"},
    };
    Session s(connection());
    ASSERT_TRUE(s.connected);
    for (const Case& c : cases) {
        std::string sql = std::string(c.where).rfind("UPDATE", 0) == 0 ? std::string(c.where)
                                                                       : std::string("SELECT id FROM Accounts WHERE ") + c.where;
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << sql << "\n" << s.stmt_text();
        // SQLBindParameter takes a pointer that is not const and only remembers it; the bytes are
        // read at SQLExecute. The copy and the length below must therefore live until the
        // execution is over.
        std::vector<char> buffer(c.text.begin(), c.text.end());
        // The length is given as SQL_NTS, so the driver finds the end of the text by this NUL.
        buffer.push_back(0);
        SQLLEN length = SQL_NTS;
        // The bind has to succeed even for texts that are refused later, as the verdict on the
        // text is expected from SQLExecute. The column size of 255 leaves room for the longest
        // text, 201 characters.
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0,
                                                buffer.data(), static_cast<SQLLEN>(buffer.size()), &length));
        SQLRETURN rc = SQLExecute(s.stmt);
        // An execution that stops with the "not supported yet" message also counts as accepted:
        // what is tested is the verdict on the text, not the rows.
        if (c.expect.empty()) {
            EXPECT_TRUE(SQL_SUCCEEDED(rc) || not_built(s, rc)) << c.where << " '" << c.text << "'\n" << s.stmt_text();
        } else {
            EXPECT_EQ(SQL_ERROR, rc) << c.where << " '" << c.text << "'";
            EXPECT_EQ(first(s), c.expect) << c.where << " '" << c.text << "'";
        }
        // This comes after the checks because it would replace the diagnostics that they read.
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        // The buffer and the length end with this pass of the loop, so the binding that points at
        // them is dropped before the next statement is prepared.
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
    }
}

// ---- Buffer types into the columns' types -------------------------------------------------

TEST_F(Params, BufferTypesIntoColumnTypesAndTheirFailures) {
    // where is either a bare condition on Accounts or a whole UPDATE statement. data holds the raw
    // bytes of the C type named by c_type, so that one table can mix numbers, structures and
    // texts.
    struct Case {
        const char* name;
        const char* where;
        SQLSMALLINT c_type;
        std::vector<unsigned char> data;
        // Passed through the length pointer: SQL_NTS for the texts, 0 for the types of fixed size,
        // where ODBC takes the length from the C type.
        SQLLEN length;
        std::string expect;  // "" accepted, else "SQLSTATE message"
    };
    // Copies the object as it lies in memory, so the argument must have exactly the size of the C
    // type it is bound as. That is why the cases spell out int32_t, uint32_t and uint64_t instead
    // of using plain literals.
    auto bytes_of = [](const auto& v) {
        std::vector<unsigned char> b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        return b;
    };
    // Adds the NUL that the SQL_NTS length of the text cases depends on.
    auto text = [](const std::string& t) {
        std::vector<unsigned char> b(t.begin(), t.end());
        b.push_back(0);
        return b;
    };
    const std::string k22001 = "22001 String data, right truncated";
    const std::string k22003 = "22003 Numeric value out of range";
    // A value stored into a column must fit it (SET column = ? of an UPDATE
    // that matches no record); a value compared with a column is compared,
    // however large.
    const char* const stored_int = "UPDATE Accounts SET headcount_c = ? WHERE id = 'no such id'";
    const char* const stored_big = "UPDATE Accounts SET market_cap_c = ? WHERE id = 'no such id'";
    const char* const stored_dec = "UPDATE Accounts SET credit_limit_c = ? WHERE id = 'no such id'";
    // 3e9 and 4000000000 lie above 2147483647, the largest 32-bit integer, and 1 << 63 is one more
    // than the largest bigint, 9223372036854775807. The same values appear stored, where they give
    // 22003, and compared, where they are accepted. 12345678901 needs more than 32 bits but fits a
    // bigint. 30 February is no date at all and gives 22007, while a valid timestamp for a date
    // column gives 22008 because its time 04:05:06 would be lost.
    const Case cases[] = {
        {"double into an integer", stored_int, SQL_C_DOUBLE, bytes_of(3e9), 0, k22003},
        {"double compared with an integer", "headcount_c = ?", SQL_C_DOUBLE, bytes_of(3e9), 0, ""},
        {"double truncated", "headcount_c = ?", SQL_C_DOUBLE, bytes_of(2.9), 0, ""},
        {"unsigned long beyond an integer", stored_int, SQL_C_ULONG, bytes_of(uint32_t{4000000000u}), 0, k22003},
        {"unsigned long compared with an integer", "headcount_c = ?", SQL_C_ULONG, bytes_of(uint32_t{4000000000u}),
         0, ""},
        {"unsigned bigint beyond a bigint", stored_big, SQL_C_UBIGINT, bytes_of(uint64_t{1} << 63), 0, k22003},
        {"unsigned bigint compared with a bigint", "market_cap_c = ?", SQL_C_UBIGINT, bytes_of(uint64_t{1} << 63), 0,
         ""},
        {"eleven digits into a bigint", "market_cap_c = ?", SQL_C_CHAR, text("12345678901"), SQL_NTS, ""},
        {"text that is no number", "headcount_c = ?", SQL_C_CHAR, text("many"), SQL_NTS,
         "22018 Invalid character value for cast specification"},
        {"too many integer digits for the decimal", stored_dec, SQL_C_CHAR,
         text("1234567890123456789012345678901.5"), SQL_NTS, k22003},
        {"date structure into a date", "founded_c = ?", SQL_C_TYPE_DATE, bytes_of(SQL_DATE_STRUCT{2001, 2, 3}), 0,
         ""},
        {"date structure out of range", "founded_c = ?", SQL_C_TYPE_DATE, bytes_of(SQL_DATE_STRUCT{2001, 2, 30}), 0,
         "22007 Invalid datetime format"},
        {"time structure into a date", "founded_c = ?", SQL_C_TYPE_TIME, bytes_of(SQL_TIME_STRUCT{1, 2, 3}), 0,
         "07006 restricted data type attribute violation"},
        {"timestamp structure into a date", "founded_c = ?", SQL_C_TYPE_TIMESTAMP,
         bytes_of(SQL_TIMESTAMP_STRUCT{2001, 2, 3, 4, 5, 6, 0}), 0, "22008 Datetime field overflow"},
        {"date structure into text", "name = ?", SQL_C_TYPE_DATE, bytes_of(SQL_DATE_STRUCT{2001, 2, 3}), 0, ""},
        {"bit 2", "verified_c = ?", SQL_C_SLONG, bytes_of(int32_t{2}), 0, ""},
        {"wide text", "name = ?", SQL_C_WCHAR, {'A', 0, 'b', 0, 0, 0}, SQL_NTS, ""},
    };
    Session s(connection());
    ASSERT_TRUE(s.connected);
    for (const Case& c : cases) {
        // rfind with position 0 can match only at the start, so this asks whether the text begins
        // with UPDATE. Such a case runs as it stands; any other is a condition and gets a SELECT
        // in front.
        std::string sql = std::string(c.where).rfind("UPDATE", 0) == 0 ? std::string(c.where)
                                                                       : std::string("SELECT id FROM Accounts WHERE ") + c.where;
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << c.name << "\n" << s.stmt_text();
        // The table is const and the bind wants a writable pointer, so each case is bound from a
        // copy that lasts until its execution.
        std::vector<unsigned char> buffer = c.data;
        SQLLEN length = c.length;
        // Bound as SQL_VARCHAR for every C type, numbers and structures too. The expected results
        // follow the column's type: a double of 3e9 for headcount_c is out of range although the
        // binding says text.
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, c.c_type, SQL_VARCHAR, 255, 0,
                                                buffer.data(), static_cast<SQLLEN>(buffer.size()), &length))
            << c.name << "\n" << s.stmt_text();
        SQLRETURN rc = SQLExecute(s.stmt);
        if (c.expect.empty()) {
            EXPECT_TRUE(SQL_SUCCEEDED(rc) || not_built(s, rc)) << c.name << "\n" << s.stmt_text();
        } else {
            EXPECT_EQ(SQL_ERROR, rc) << c.name;
            // The exact first diagnostic is compared, so a case that fails for another reason than
            // the expected one does not pass.
            EXPECT_EQ(first(s), c.expect) << c.name;
        }
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
    }

    // Text longer than the size it is bound with (the column's), with its
    // length given, is refused; the same text NUL-terminated is not checked.
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts WHERE ticker_symbol = ?", SQL_NTS));
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    // The size reported here sets the lengths used in the rest of the test, so nothing below
    // depends on knowing how long the column is.
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeParam(s.stmt, 1, &type, &size, &digits, &nullable));
    // Character parameters are described as wide text of the column's
    // length in characters.
    ASSERT_EQ(type, SQL_WVARCHAR);
    // With a size of 0 the texts built from it would be too short to test the limit.
    ASSERT_GT(size, 0u);
    // One character more than the column holds. The same buffer serves all three lengths below;
    // only the length announced to the driver changes.
    std::string long_text(size + 1, 'T');
    // With the length size just the part that fits is sent, with size + 1 the whole text is
    // announced and must give 22001, and with SQL_NTS the same size + 1 characters are sent
    // without an announced length and are accepted.
    for (SQLLEN length : {static_cast<SQLLEN>(size), static_cast<SQLLEN>(size + 1), SQLLEN{SQL_NTS}}) {
        // The driver gets the address of this copy, while length stays untouched for the check
        // after the execution.
        SQLLEN given = length;
        // Binding a parameter number again replaces its earlier binding, so no reset is needed
        // between the passes. The buffer length counts the NUL that std::string keeps after its
        // text.
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, size, 0,
                                                long_text.data(), static_cast<SQLLEN>(long_text.size() + 1), &given));
        SQLRETURN rc = SQLExecute(s.stmt);
        if (length == static_cast<SQLLEN>(size + 1)) {
            EXPECT_EQ(SQL_ERROR, rc);
            EXPECT_EQ(first(s), k22001);
        } else {
            EXPECT_TRUE(SQL_SUCCEEDED(rc) || not_built(s, rc)) << length << "\n" << s.stmt_text();
        }
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }

    // Texts bound with their length in bytes that are no longer than what
    // they are compared with, counted in characters: a column's full-length
    // UTF-8 value, and texts compared with a shorter text literal.
    std::string umlauts;
    // Each of these characters takes two bytes in UTF-8, so the value has size characters but
    // twice as many bytes. A driver that counted bytes against the column's length would refuse
    // it.
    for (SQLULEN k = 0; k < size; ++k) umlauts += "\xc3\x84";
    // The later values are compared with texts that can be shorter: "sally" has 5 characters
    // against a single blank, "Adventure Energy" 16 against the 14 of 'Transportation'. None of
    // them may be refused as too long.
    const struct {
        const char* sql;
        std::string value;
    } fitting[] = {
        {"SELECT id FROM Accounts WHERE ticker_symbol = ?", umlauts},
        {"SELECT id FROM Users WHERE ' ' <> ?", "sally"},
        {"SELECT id FROM Users WHERE 'Transportation' IN (?, 'Stark Media')", "Adventure Energy"},
        {"SELECT id FROM Users WHERE 'M' BETWEEN 'P1' AND ?", "P1"},
    };
    for (const auto& c : fitting) {
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)c.sql, SQL_NTS)) << c.sql << "\n" << s.stmt_text();
        std::string value = c.value;
        // The length is given explicitly, in bytes, because a length check like the one tested
        // above applies only to announced lengths.
        SQLLEN given = static_cast<SQLLEN>(value.size());
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, value.size(), 0,
                                                value.data(), static_cast<SQLLEN>(value.size() + 1), &given));
        SQLRETURN rc = SQLExecute(s.stmt);
        EXPECT_TRUE(SQL_SUCCEEDED(rc) || not_built(s, rc)) << c.sql << "\n" << s.stmt_text();
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
    }
}

// ---- Queries with bound parameters ---------------------------------------------------------

TEST_F(Params, BoundParametersSelectTheServersMatchingRows) {
    // Names of the server's first accounts, odd ones among them (quotes,
    // backslashes, percent signs, emoji), each with a revenue bound.
    const std::vector<std::string> names = reference_values(
        "SELECT name FROM accounts WHERE deleted = 0 AND name IS NOT NULL AND name <> '' ORDER BY id LIMIT 5");
    // With fewer names the loop below would still pass while testing less, so a change of the
    // sample data shows here.
    ASSERT_EQ(names.size(), 5u);
    const std::string revenue = "A";
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // Prepared and bound once, then executed for each name: only the contents of the buffers
    // change between the executions.
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts WHERE name = ? AND annual_revenue > ?",
                                      SQL_NTS));
    // Both buffers and their lengths are read at each SQLExecute, so they are declared outside the
    // loop and must outlive it.
    char name_buffer[512], revenue_buffer[64];
    SQLLEN nts = SQL_NTS, nts2 = SQL_NTS;
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 150, 0, name_buffer,
                                            sizeof name_buffer, &nts));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 100, 0,
                                            revenue_buffer, sizeof revenue_buffer, &nts2));
    // Filling the buffer after the bind works because the bind only stored its address.
    std::strcpy(revenue_buffer, revenue.c_str());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Guards the strcpy below: the name and its NUL must fit into the buffer.
        ASSERT_LT(name.size(), sizeof name_buffer);
        std::strcpy(name_buffer, name.c_str());
        // Emptied just before the execution, so that a request found afterwards belongs to this
        // name and not to an earlier one or to the preparation.
        sugar().clear_log();
        SQLRETURN rc = SQLExecute(s.stmt);
        // This has to come before the success check, which would otherwise report an unfinished
        // driver as a failure.
        if (not_built(s, rc)) GTEST_SKIP() << s.stmt_text();
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << s.stmt_text();
        // ids() also closes the cursor, which the next SQLExecute needs. It runs before the log is
        // searched, so requests sent only while rows are fetched are in the log as well.
        EXPECT_EQ(ids(s.stmt), reference("name = " + quoted(name) + " AND annual_revenue > " + quoted(revenue)));
        // The value went to the server in the query's filter.
        bool carried = false;
        // Only the first four bytes of the name are looked for, so a quote or backslash further
        // on, which may be written differently in a request body, does not matter. A shorter name
        // is looked for whole. The row comparison alone would not notice a driver that fetched
        // every account and filtered them itself.
        for (const auto& r : sugar().requests())
            if (r.path.find("/Accounts") != std::string::npos && r.body.find("filter") != std::string::npos &&
                r.body.find(name.substr(0, 4)) != std::string::npos)
                carried = true;
        EXPECT_TRUE(carried) << "the pushed-down filter carries the parameter value";
    }
}

// A parameter standing for a scalar function's argument takes the type the
// argument asks for: ABS(?) is a number however the value is bound (it was
// described as text, and ABS of text yields no value), MOD(?, 5) an integer,
// DAYOFMONTH(?) a timestamp.
TEST_F(Params, AFunctionsArgumentGivesItsParameterAType) {
    // sql_type is what the application declares in the bind and described is what SQLDescribeParam
    // must answer. They differ on purpose in most rows, as the described type has to come from the
    // function alone.
    struct Case {
        const char* expression;
        SQLSMALLINT c_type, sql_type;
        std::vector<unsigned char> data;
        SQLSMALLINT described;
    };
    auto bytes_of = [](const auto& v) {
        std::vector<unsigned char> b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        return b;
    };
    auto text = [](const std::string& t) {
        std::vector<unsigned char> b(t.begin(), t.end());
        b.push_back(0);
        return b;
    };
    // The conditions name no column, so each is true for all users or for none: SQRT(16) is 4,
    // MOD(17, 5) is 2, the day of 2001-02-03 is 3. A parameter read with the wrong type would
    // change the count instead of just a few rows.
    const Case cases[] = {
        {"ABS(?) = 2", SQL_C_SBIGINT, SQL_BIGINT, bytes_of(int64_t{2}), SQL_DOUBLE},
        {"ABS(?) = 2", SQL_C_SBIGINT, SQL_BIGINT, bytes_of(int64_t{-2}), SQL_DOUBLE},
        {"ABS(?) = 2.5", SQL_C_CHAR, SQL_VARCHAR, text("-2.5"), SQL_DOUBLE},
        {"ABS(?) + 1 > 2.5", SQL_C_CHAR, SQL_VARCHAR, text("2"), SQL_DOUBLE},
        {"SQRT(?) = 4", SQL_C_SLONG, SQL_INTEGER, bytes_of(int32_t{16}), SQL_DOUBLE},
        {"MOD(?, 5) = 2", SQL_C_CHAR, SQL_VARCHAR, text("17"), SQL_INTEGER},
        {"DAYOFMONTH(?) = 3", SQL_C_CHAR, SQL_VARCHAR, text("2001-02-03 04:05:06"), SQL_TYPE_TIMESTAMP},
        {"LCASE(?) = 'abc'", SQL_C_CHAR, SQL_VARCHAR, text("AbC"), SQL_WVARCHAR},
    };
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // Starts from -1, which no COUNT can return, so a failed fetch is not mistaken for a result.
    // It closes the cursor too, so the statement can be prepared again at once.
    auto count_of = [&s]() {
        SQLINTEGER n = -1;
        SQLLEN got = 0;
        if (SQLFetch(s.stmt) == SQL_SUCCESS) SQLGetData(s.stmt, 1, SQL_C_SLONG, &n, 0, &got);
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        return n;
    };
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT COUNT(*) FROM Users", SQL_NTS)) << s.stmt_text();
    // The count without a condition, which every case must reach.
    const SQLINTEGER users = count_of();
    // With no users, a condition that is false would give the same 0 as one that is true, and the
    // test would prove nothing.
    ASSERT_GT(users, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        // True for every user when the parameter is read as the number, date
        // or text it is.
        std::string sql = std::string("SELECT COUNT(*) FROM Users WHERE ") + c.expression;
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << s.stmt_text();
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        // Asked before anything is bound, so the answer can come only from the statement.
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeParam(s.stmt, 1, &type, &size, &digits, &nullable)) << s.stmt_text();
        EXPECT_EQ(type, c.described);
        std::vector<unsigned char> buffer = c.data;
        // The text cases carry a NUL and use SQL_NTS; for the numbers the length has no meaning.
        SQLLEN length = c.c_type == SQL_C_CHAR ? SQL_NTS : 0;
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, c.c_type, c.sql_type, 30, 0,
                                                buffer.data(), static_cast<SQLLEN>(buffer.size()), &length))
            << s.stmt_text();
        // Plain SQL_SUCCESS is required, so a conversion that works but leaves a warning fails
        // here.
        ASSERT_EQ(SQL_SUCCESS, SQLExecute(s.stmt)) << s.stmt_text();
        EXPECT_EQ(count_of(), users);
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
    }
}

// ---- Data at execution --------------------------------------------------------------------

TEST_F(Params, DataAtExecutionInPiecesWithDistinctAndEqualTokens) {
    // GLOB is case-sensitive in SQLite: the name must start with a capital letter followed by a
    // small one.
    const std::vector<std::string> names = reference_values(
        "SELECT name FROM accounts WHERE deleted = 0 AND name GLOB '[A-Z][a-z]*' ORDER BY id LIMIT 1");
    ASSERT_EQ(names.size(), 1u);
    const std::string name = names[0];

    // The second pass binds both parameters with null tokens. An application may do that, and then
    // the order of the requests alone tells which parameter is meant.
    for (bool equal_tokens : {false, true}) {
        SCOPED_TRACE(equal_tokens ? "equal (null) tokens" : "distinct tokens");
        Session s(connection());
        ASSERT_TRUE(s.connected);
        // Only the addresses matter: the driver hands them back through SQLParamData and the
        // numbers are not used.
        int tokens[2] = {1, 2};
        // The two forms by which ODBC announces data at execution: the constant, and the macro
        // with a length, which for 0 yields -100. Both must lead to a request for data.
        SQLLEN ind[2] = {SQL_DATA_AT_EXEC, SQL_LEN_DATA_AT_EXEC(0)};
        for (int p = 0; p < 2; ++p)
            ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, static_cast<SQLUSMALLINT>(p + 1), SQL_PARAM_INPUT,
                                                    p == 0 ? SQL_C_CHAR : SQL_C_BINARY, SQL_VARCHAR, 150, 0,
                                                    equal_tokens ? nullptr : &tokens[p], 0, &ind[p]));
        // Nothing has run yet at this point. The statement waits until SQLParamData has named each
        // parameter and its data has been put.
        ASSERT_EQ(SQL_NEED_DATA,
                  SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts WHERE name = ? OR name = ?", SQL_NTS))
            << s.stmt_text();
        SQLPOINTER token = nullptr;
        // The first parameter: text in many small pieces.
        ASSERT_EQ(SQL_NEED_DATA, SQLParamData(s.stmt, &token)) << s.stmt_text();
        EXPECT_EQ(token, equal_tokens ? nullptr : &tokens[0]);
        // Three bytes at a time, the last piece taking what is left: "Acme Inc" would go as "Acm",
        // "e I" and "nc". The driver must join them without adding or losing a byte.
        for (size_t i = 0; i < name.size(); i += 3) {
            std::string piece = name.substr(i, 3);
            ASSERT_EQ(SQL_SUCCESS, SQLPutData(s.stmt, (SQLPOINTER)piece.data(), static_cast<SQLLEN>(piece.size())))
                << s.stmt_text();
        }
        // The second: bytes in two pieces, which a character parameter
        // receives as they are, as the bytes of its text ("AbCd").
        ASSERT_EQ(SQL_NEED_DATA, SQLParamData(s.stmt, &token)) << s.stmt_text();
        EXPECT_EQ(token, equal_tokens ? nullptr : &tokens[1]);
        // These bytes are sent as SQL_C_BINARY and spell "Ab" and "Cd", the text that the
        // reference query below looks for.
        unsigned char first_piece[2] = {0x41, 0x62}, second_piece[2] = {0x43, 0x64};
        ASSERT_EQ(SQL_SUCCESS, SQLPutData(s.stmt, first_piece, 2)) << s.stmt_text();
        ASSERT_EQ(SQL_SUCCESS, SQLPutData(s.stmt, second_piece, 2)) << s.stmt_text();
        // The third call finds no parameter left to ask for and runs the statement, so its result
        // is the result of the execution.
        SQLRETURN rc = SQLParamData(s.stmt, &token);
        if (not_built(s, rc)) GTEST_SKIP() << s.stmt_text();
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << s.stmt_text();
        EXPECT_EQ(ids(s.stmt), reference("name = " + quoted(name) + " OR name = 'AbCd'"));
    }
}

// Character data may come in pieces for a parameter of any type: an integer's
// digits in three pieces are read as one number once all have come; a text
// that is no number then fails at SQLParamData. Data of another C type comes
// in one piece (HY019).
TEST_F(Params, PiecesOfTheWrongKindEndTheSequence) {
    // At least 100 means at least three digits, so the cuts at positions 1 and 2 below never give
    // an empty piece.
    const std::vector<std::string> counts = reference_values(
        "SELECT headcount_c FROM accounts WHERE deleted = 0 AND headcount_c >= 100 ORDER BY id LIMIT 1");
    ASSERT_EQ(counts.size(), 1u);
    const std::string count = counts[0];
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // The indicator and the token are used again when the parameter is rebound further down, so
    // both live through the whole test.
    SQLLEN ind = SQL_DATA_AT_EXEC;
    int token = 1;
    // Bound before the statement is prepared: bindings belong to the statement handle, not to its
    // SQL text, so they survive SQLPrepare.
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, &token, 0, &ind));
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts WHERE headcount_c = ?", SQL_NTS));
    SQLPOINTER got = nullptr;
    // For a count of 250 the first round sends 2, 5 and 0, the second 2, 5 and x. The bad piece
    // comes last, after two that look like a number, so the text can be judged only as a whole.
    for (const std::string& last : {count.substr(2), std::string("x")}) {
        ASSERT_EQ(SQL_NEED_DATA, SQLExecute(s.stmt)) << s.stmt_text();
        ASSERT_EQ(SQL_NEED_DATA, SQLParamData(s.stmt, &got));
        // The temporary string lives until the end of this statement, so the driver has to take
        // the bytes during the call. The pieces mix SQL_NTS with an explicit length of 1, and both
        // ways must join up.
        ASSERT_EQ(SQL_SUCCESS, SQLPutData(s.stmt, (SQLPOINTER)count.substr(0, 1).c_str(), SQL_NTS)) << s.stmt_text();
        ASSERT_EQ(SQL_SUCCESS, SQLPutData(s.stmt, (SQLPOINTER)count.substr(1, 1).c_str(), 1)) << s.stmt_text();
        ASSERT_EQ(SQL_SUCCESS, SQLPutData(s.stmt, (SQLPOINTER)last.c_str(), SQL_NTS)) << s.stmt_text();
        // The digits are converted only here, once no more pieces can follow. That is why each
        // SQLPutData above succeeds, even the one with the x.
        SQLRETURN rc = SQLParamData(s.stmt, &got);
        if (last == "x") {
            EXPECT_EQ(SQL_ERROR, rc);
            EXPECT_EQ(first(s), "22018 Invalid character value for cast specification");
        } else {
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << s.stmt_text();
            EXPECT_EQ(ids(s.stmt), reference("headcount_c = " + count));
        }
    }

    SQLINTEGER number = 5;
    // Replaces the character binding of the same parameter. The prepared statement stays, and it
    // can run again only because the failure before has ended its data sequence.
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &token, 0, &ind));
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(s.stmt)) << s.stmt_text();
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(s.stmt, &got));
    // The length is 0 because a SQL_C_SLONG has a fixed size: this single call already delivers
    // the whole number.
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(s.stmt, &number, 0));
    // A second call would be another piece of a value that is complete, so it has to fail.
    EXPECT_EQ(SQL_ERROR, SQLPutData(s.stmt, &number, 0));
    EXPECT_EQ(first(s), "HY019 Non-character and non-binary data sent in pieces");

    // Character data: nothing joins a NULL piece. (A NULL after data the
    // driver manager refuses itself.)
    SQLLEN text_ind = SQL_DATA_AT_EXEC;
    // Preparing new text is not allowed while a statement still waits for data, so this also shows
    // that the HY019 error ended the sequence.
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts WHERE name = ?", SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 150, 0, &token, 0, &text_ind));
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(s.stmt)) << s.stmt_text();
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(s.stmt, &got));
    // A null value is complete with this one call, which is why the text that follows cannot be
    // joined to it.
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(s.stmt, nullptr, SQL_NULL_DATA));
    EXPECT_EQ(SQL_ERROR, SQLPutData(s.stmt, (SQLPOINTER) "ab", SQL_NTS));
    EXPECT_EQ(first(s), "HY020 Attempt to concatenate a null value");
    // The statement is prepared again and runs anew.
    EXPECT_EQ(SQL_NEED_DATA, SQLExecute(s.stmt)) << s.stmt_text();
    // The statement is waiting for data again; cancelling ends that state without running it.
    EXPECT_EQ(SQL_SUCCESS, SQLCancel(s.stmt));
}

// ---- Parameter arrays ---------------------------------------------------------------------

TEST_F(Params, AnArrayOfThreeSetsWithOneIgnored) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // Each element is 32 bytes wide, and the bind passes that size as the distance between sets:
    // the name of set 2 is read 64 bytes after the first.
    char names[3][32] = {"Array One", "Array Ignored", "Array Three"};
    SQLINTEGER headcounts[3] = {11, 12, 13};
    SQLLEN name_len[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
    SQLUSMALLINT operations[3] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
    // 99 is no parameter status of ODBC, so an element the driver did not write can be told from
    // one it did.
    SQLUSMALLINT status[3] = {99, 99, 99};
    SQLULEN processed = 0;
    // The number of sets is passed as the pointer value itself, while the attributes below take
    // real addresses. The arrays they point to are read and written during the execution and must
    // outlive it.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 150, 0, names,
                                            sizeof names[0], name_len));
    // For a type of fixed size the driver steps by that size, so the buffer length can be 0. A
    // null length pointer says that no value is NULL.
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, headcounts,
                                            0, nullptr));
    SQLRETURN rc =
        SQLExecDirect(s.stmt, (SQLCHAR*)"INSERT INTO Accounts (name, headcount_c) VALUES (?, ?)", SQL_NTS);
    // The ignored set counts as processed too, so this is 3 and not 2.
    EXPECT_EQ(processed, 3u);
    EXPECT_EQ(status[1], SQL_PARAM_UNUSED) << "the ignored set";
    if (not_built(s, rc)) {
        // Every set that ran failed: the call fails, each status says so.
        EXPECT_EQ(status[0], SQL_PARAM_ERROR);
        EXPECT_EQ(status[2], SQL_PARAM_ERROR);
        GTEST_SKIP() << s.stmt_text();
    }
    ASSERT_EQ(SQL_SUCCESS, rc) << s.stmt_text();
    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
    // One row per set that ran, with its own headcount: 11 belongs to the first set, so a mix-up
    // between the sets would leave no match.
    EXPECT_EQ(reference("name = 'Array One' AND headcount_c = 11").size(), 1u);
    EXPECT_EQ(reference("name = 'Array Ignored'").size(), 0u);

    // A set whose value cannot be converted fails alone: with information.
    char bad[3][8] = {"21", "x", "23"};
    // Without an operation array every set runs, so the middle one is no longer ignored.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_OPERATION_PTR, nullptr, 0));
    // Only the second parameter is bound anew; the names remain from before. With a null length
    // pointer each text is read up to its NUL.
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, bad, sizeof bad[0], nullptr));
    rc = SQLExecDirect(s.stmt, (SQLCHAR*)"INSERT INTO Accounts (name, headcount_c) VALUES (?, ?)", SQL_NTS);
    // Some sets worked and one did not, so the call as a whole succeeds with information, and the
    // status array tells which set failed.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << s.stmt_text();
    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[1], SQL_PARAM_ERROR);
    EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
    EXPECT_EQ(first(s), "22018 Invalid character value for cast specification");
}

// Arrays of five sets whose third the server refuses, for INSERT, UPDATE and
// DELETE: that set alone is SQL_PARAM_ERROR, the others SQL_PARAM_SUCCESS, and
// the server holds exactly the other four sets' changes. With one set the
// status and the processed count are written as well, on success and on
// failure.
TEST_F(Params, AFailedSetOfAnArrayIsAnErrorAndTheOthersStand) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    const std::string db = sugar().database_path();
    // Reads the notes straight from the server's database file. The deleted column is part of the
    // rows so that a removed note can be told from a live one, and the order by name makes the
    // lists comparable.
    auto notes = [&db](const std::string& where) {
        return tvtest::sqlite_rows(db, "SELECT name, description, deleted FROM notes WHERE " + where + " ORDER BY name");
    };
    // Taken before any change and compared again at the end. The test for NULL is needed because
    // NULL NOT LIKE yields NULL, which would drop the notes without a name from both lists.
    const tvtest::Rows others = notes("name IS NULL OR name NOT LIKE 'arr-%'");
    char names[5][32] = {}, descriptions[5][32] = {};
    SQLLEN name_ind[5], description_ind[5];
    for (int k = 0; k < 5; ++k) {
        // The names differ only in their last digit, so "arr-2" occurs in the request of the third
        // set alone and the fault below can single it out.
        std::snprintf(names[k], sizeof names[k], "arr-%d", k);
        std::snprintf(descriptions[k], sizeof descriptions[k], "first %d", k);
        name_ind[k] = description_ind[k] = SQL_NTS;
    }
    SQLUSMALLINT status[5];
    SQLULEN processed = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)5, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
    // first and second choose the array for each marker: 0 is names, 1 is descriptions, and a
    // negative second means that the statement has one marker. UPDATE needs them the other way
    // round from INSERT, as its description comes before its name.
    auto run = [&](const char* sql, int first, int second) {
        // Refilled before every execution, so that results left from the last statement cannot
        // pass for new ones.
        std::fill(std::begin(status), std::end(status), SQLUSMALLINT{99});
        processed = 0;
        // Removes the second binding of the statement before, which the DELETE with its single
        // marker must not inherit.
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
        for (int p = 0; p < 2; ++p) {
            const int which = p == 0 ? first : second;
            // A pointer to rows of 32 characters keeps the element size in its type, so sizeof
            // values[0] below is 32, the step between sets, and not the size of a pointer.
            char(*values)[32] = which == 0 ? names : descriptions;
            SQLLEN* ind = which == 0 ? name_ind : description_ind;
            EXPECT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, static_cast<SQLUSMALLINT>(p + 1), SQL_PARAM_INPUT,
                                                    SQL_C_CHAR, SQL_VARCHAR, 30, 0, values, sizeof values[0], ind));
            if (second < 0) break;
        }
        return SQLExecDirect(s.stmt, (SQLCHAR*)sql, SQL_NTS);
    };
    const std::vector<SQLUSMALLINT> third_failed = {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_ERROR,
                                                    SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS};
    auto id_of = [&db](const char* name) {
        auto rows = tvtest::sqlite_rows(db, std::string("SELECT id FROM notes WHERE deleted = 0 AND name = '") + name + "'");
        return rows.size() == 1 ? rows[0][0] : std::string("<none>");
    };

    // INSERT: the server refuses the record of the third set.
    sugar().add_fault(R"({"mode":"status","status":500,"method":"POST","path":"/Notes","body_has":"arr-2"})");
    SQLRETURN rc = run("INSERT INTO Notes (name, description) VALUES (?, ?)", 0, 1);
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << s.stmt_text();
    EXPECT_EQ(std::vector<SQLUSMALLINT>(status, status + 5), third_failed) << s.stmt_text();
    EXPECT_EQ(processed, 5u);
    SQLLEN count = -1;
    EXPECT_EQ(SQL_SUCCESS, SQLRowCount(s.stmt, &count));
    // The row count is the sum over all sets: four inserted one row each and the refused one none.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(notes("name LIKE 'arr-%'"), (tvtest::Rows{{"arr-0", "first 0", "0"},
                                                        {"arr-1", "first 1", "0"},
                                                        {"arr-3", "first 3", "0"},
                                                        {"arr-4", "first 4", "0"}}));
    // The third set alone again, now stored.
    SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
    // The status and processed pointers set earlier stay in force; only the number of sets
    // changes.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0));
    // Points at the third element directly, so the one set that runs is the one refused before.
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, names[2],
                                            sizeof names[2], nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0,
                                            descriptions[2], sizeof descriptions[2], nullptr));
    // One set: its status and the processed count, on failure and on success.
    status[0] = 99;
    processed = 0;
    // The next INSERT must fail and the one after it succeed, with no call in between to remove
    // the fault. The test thus relies on a fault being used up by the request it hits.
    sugar().add_fault(R"({"mode":"status","status":500,"method":"POST","path":"/Notes"})");
    // With one set there is no success beside the failure, so the call returns SQL_ERROR and not
    // success with information.
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(s.stmt, (SQLCHAR*)"INSERT INTO Notes (name, description) VALUES (?, ?)", SQL_NTS));
    EXPECT_EQ(status[0], SQL_PARAM_ERROR);
    EXPECT_EQ(processed, 1u);
    status[0] = 99;
    processed = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)"INSERT INTO Notes (name, description) VALUES (?, ?)", SQL_NTS))
        << s.stmt_text();
    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(processed, 1u);
    // Back to five sets, which run() takes for granted in the UPDATE and DELETE below.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)5, 0));

    // UPDATE: the server refuses the change of the third set's record.
    for (int k = 0; k < 5; ++k) std::snprintf(descriptions[k], sizeof descriptions[k], "second %d", k);
    // The fault is tied to the record's id, which is known only now that the third note has been
    // stored. The raw string is split around the id, which ends up between the quotes of the path.
    sugar().add_fault(R"({"mode":"status","status":500,"method":"PUT","path":")" + id_of("arr-2") + R"("})");
    rc = run("UPDATE Notes SET description = ? WHERE name = ?", 1, 0);
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << s.stmt_text();
    EXPECT_EQ(std::vector<SQLUSMALLINT>(status, status + 5), third_failed) << s.stmt_text();
    EXPECT_EQ(processed, 5u);
    // The refused note keeps "first 2" while the others have changed, so the UPDATE neither
    // stopped at the failure nor skipped a later set.
    EXPECT_EQ(notes("name LIKE 'arr-%'"), (tvtest::Rows{{"arr-0", "second 0", "0"},
                                                        {"arr-1", "second 1", "0"},
                                                        {"arr-2", "first 2", "0"},
                                                        {"arr-3", "second 3", "0"},
                                                        {"arr-4", "second 4", "0"}}));

    // DELETE: the server refuses to delete the third set's record.
    sugar().add_fault(R"({"mode":"status","status":500,"method":"DELETE","path":")" + id_of("arr-2") + R"("})");
    // Here first is 0 for the names, and -1 stops run() after the first marker.
    rc = run("DELETE FROM Notes WHERE name = ?", 0, -1);
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << s.stmt_text();
    EXPECT_EQ(std::vector<SQLUSMALLINT>(status, status + 5), third_failed) << s.stmt_text();
    EXPECT_EQ(processed, 5u);
    EXPECT_EQ(notes("name LIKE 'arr-%' AND deleted = 0"), (tvtest::Rows{{"arr-2", "first 2", "0"}}));
    EXPECT_EQ(notes("name IS NULL OR name NOT LIKE 'arr-%'"), others) << "no other note changed";
}

// ---- Parameter arrays with data at execution ------------------------------------------------

// A text of n bytes that differs from every other one made with another seed.
std::string long_text(size_t n, char seed) {
    std::string out;
    out.reserve(n);
    // Seed a gives "a0 a1 a2 " and so on. The running number makes each stretch different, so a
    // piece that is lost, repeated or out of place changes the text even if its length stays
    // right.
    for (size_t i = 0; out.size() < n; ++i) out += std::string(1, seed) + std::to_string(i) + ' ';
    // The loop stops at or beyond n, so the last group is cut: for n = 5 "a0 a1 " becomes "a0 a1".
    out.resize(n);
    return out;
}

// The description of the one account with the name given, read through the
// driver in pieces of 1000 bytes; "<none>" when there is no such account.
std::string description_of(Session& s, const std::string& name) {
    // A statement of its own on the same connection: s.stmt may still carry an array size and
    // bindings, which would make this query run once per set.
    SQLHSTMT q = SQL_NULL_HSTMT;
    EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &q));
    std::string sql = "SELECT description FROM Accounts WHERE name = '" + name + "'";
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(q, (SQLCHAR*)sql.c_str(), SQL_NTS)))
        << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, q));
    std::string out = "<none>";
    if (SQL_SUCCEEDED(SQLFetch(q))) {
        out.clear();
        // 1000 bytes of text and the NUL that SQLGetData writes after each piece.
        char piece[1001];
        SQLLEN length = 0;
        SQLRETURN rc;
        // SQLGetData goes on where the last call stopped and returns success with information
        // while more is left. A text of 5000 bytes takes five calls, the fifth returning
        // SQL_SUCCESS, which ends the loop below.
        while (SQL_SUCCEEDED(rc = SQLGetData(q, 1, SQL_C_CHAR, piece, sizeof piece, &length))) {
            if (length == SQL_NULL_DATA) return "<null>";
            out += piece;
            if (rc == SQL_SUCCESS) break;
        }
        // A second row would mean that a set was inserted twice, which the text read above could
        // not show.
        EXPECT_EQ(SQL_NO_DATA, SQLFetch(q)) << "one account named " << name;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, q);
    return out;
}

// Every set of an INSERT gets its own long value, sent in pieces after
// SQLParamData named that set's parameter; the sets run after the last one.
TEST_F(Params, ArraysWithDataAtExecutionKeepEverySetsValue) {
    struct Case {
        const char* name;
        bool row_wise;
        bool ignore_middle;  // set 1 is SQL_PARAM_IGNORE
        size_t piece;        // bytes per SQLPutData
    };
    // The piece sizes cut the values in different places: 1000 sends 9001 bytes as nine full
    // pieces and a last one of a single byte, 4093 sends them as 4093, 4093 and 815, and 100000
    // exceeds every value, so each goes in one piece.
    const Case cases[] = {
        {"column-wise", false, false, 1000},
        {"row-wise", true, false, 4093},
        {"column-wise, middle ignored", false, true, 777},
        {"row-wise, middle ignored", true, true, 100000},
    };
    // The row-wise layout: everything for one set lies in one struct, and the driver gets from one
    // set to the next by adding sizeof(Row) to each bound address.
    struct Row {
        char name[48];
        SQLLEN name_len;
        SQLINTEGER token;  // what SQLParamData hands back for the row
        SQLLEN description_ind;
    };
    const char* const kInsert = "INSERT INTO Accounts (name, description) VALUES (?, ?)";
    // Numbers the names of each case, because the accounts of earlier cases stay on the server and
    // description_of() expects a single match.
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(connection());
        ASSERT_TRUE(s.connected);
        const std::string prefix = "DAE set " + std::to_string(++run) + " ";
        // Over 4 KiB, over 8 KiB, and one short value in a single piece.
        const std::vector<std::string> values = {long_text(5000, 'a'), long_text(9001, 'b'), "short third"};
        std::vector<std::string> names;
        for (int k = 0; k < 3; ++k) names.push_back(prefix + std::to_string(k));

        // Both layouts are declared in every case, but only the one chosen by row_wise is filled
        // and bound.
        Row rows[3] = {};
        char column_names[3][48] = {};
        SQLLEN column_name_len[3], column_ind[3];
        SQLINTEGER column_tokens[3] = {};
        std::vector<void*> expected_tokens;
        for (int k = 0; k < 3; ++k) {
            std::strcpy(c.row_wise ? rows[k].name : column_names[k], names[k].c_str());
            (c.row_wise ? rows[k].name_len : column_name_len[k]) = SQL_NTS;
            // An exact length announced for one set, none for the others.
            (c.row_wise ? rows[k].description_ind : column_ind[k]) =
                k == 1 ? SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(values[k].size())) : SQL_DATA_AT_EXEC;
            // An ignored set must not be asked for data, so its token is left out of the expected
            // list.
            if (!(c.ignore_middle && k == 1))
                expected_tokens.push_back(c.row_wise ? static_cast<void*>(&rows[k].token)
                                                     : static_cast<void*>(&column_tokens[k]));
        }
        SQLUSMALLINT operations[3] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
        SQLUSMALLINT status[3] = {99, 99, 99};
        SQLULEN processed = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
        if (c.ignore_middle) {
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0));
        }
        if (c.row_wise) {
            // A bind type other than column-wise is the size of one row. It has to be set before
            // the execution, which uses it for the data, the lengths and the tokens alike.
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0));
            ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 150, 0,
                                                    rows[0].name, sizeof rows[0].name, &rows[0].name_len));
            ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0,
                                                    &rows[0].token, 0, &rows[0].description_ind));
        } else {
            ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 150, 0,
                                                    column_names, sizeof column_names[0], column_name_len));
            // The element size is the buffer length: each set's token is its
            // own element.
            ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0,
                                                    column_tokens, sizeof column_tokens[0], column_ind));
        }

        SQLRETURN rc = SQLExecDirect(s.stmt, (SQLCHAR*)kInsert, SQL_NTS);
        ASSERT_EQ(SQL_NEED_DATA, rc) << s.stmt_text();
        std::vector<void*> tokens;
        std::vector<SQLULEN> sets_named;
        SQLPOINTER token = nullptr;
        // Each round serves one set. The loop ends with the return code of the execution itself,
        // since the call that finds nothing more to ask for runs the sets.
        while ((rc = SQLParamData(s.stmt, &token)) == SQL_NEED_DATA) {
            tokens.push_back(token);
            sets_named.push_back(processed);
            // Stops the test if the driver keeps asking, which would otherwise loop without end.
            ASSERT_LE(tokens.size(), expected_tokens.size()) << "data asked again";
            ASSERT_GE(processed, 1u);
            // While data is asked for, the processed count is the number of the current set,
            // counted from 1. With the middle set ignored the second request sees 3 and takes
            // values[2], not values[1].
            const std::string& value = values[processed - 1];
            for (size_t at = 0; at < value.size(); at += c.piece) {
                const size_t n = std::min(c.piece, value.size() - at);
                ASSERT_EQ(SQL_SUCCESS, SQLPutData(s.stmt, (SQLPOINTER)(value.data() + at), static_cast<SQLLEN>(n)))
                    << s.stmt_text();
            }
        }
        if (not_built(s, rc)) GTEST_SKIP() << s.stmt_text();
        ASSERT_EQ(SQL_SUCCESS, rc) << s.stmt_text();
        EXPECT_EQ(tokens, expected_tokens) << "each set's own token, sets in order";
        EXPECT_EQ(sets_named, c.ignore_middle ? (std::vector<SQLULEN>{1, 3}) : (std::vector<SQLULEN>{1, 2, 3}))
            << "the processed count names the set receiving data";
        EXPECT_EQ(processed, 3u);
        EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
        EXPECT_EQ(status[1], c.ignore_middle ? SQL_PARAM_UNUSED : SQL_PARAM_SUCCESS);
        EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
        for (int k = 0; k < 3; ++k) {
            const std::string got = description_of(s, names[k]);
            if (c.ignore_middle && k == 1) {
                EXPECT_EQ(got, "<none>") << "the ignored set inserted nothing";
            } else {
                // The sizes are compared on their own, since the comparison of the texts below
                // reports only true or false and so keeps thousands of characters out of the
                // output.
                EXPECT_EQ(got.size(), values[k].size()) << "set " << k;
                EXPECT_TRUE(got == values[k]) << "set " << k << " holds its own value";
            }
        }
    }
}

// A set whose bound value cannot be converted fails alone; the sets after it
// still get their own long values, not the failed set's.
TEST_F(Params, AFailingSetAmongDataAtExecutionSetsFailsAlone) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    const std::vector<std::string> names = {"DAE failing 0", "DAE failing 1", "DAE failing 2"};
    const std::vector<std::string> values = {long_text(4500, 'x'), long_text(6000, 'y'), long_text(7000, 'z')};
    char name_buffers[3][32] = {};
    // The middle text cannot become an integer, which makes set 1 fail while the sets on either
    // side are valid.
    char headcounts[3][8] = {"10", "many", "30"};
    SQLLEN description_ind[3] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
    for (int k = 0; k < 3; ++k) std::strcpy(name_buffers[k], names[k].c_str());
    SQLUSMALLINT status[3] = {99, 99, 99};
    SQLULEN processed = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 150, 0, name_buffers,
                                            sizeof name_buffers[0], nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, headcounts,
                                            sizeof headcounts[0], nullptr));
    // A null token for every set: the processed count tells the sets apart.
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, nullptr,
                                            0, description_ind));
    ASSERT_EQ(SQL_SUCCESS,
              SQLPrepare(s.stmt, (SQLCHAR*)"INSERT INTO Accounts (name, headcount_c, description) VALUES (?, ?, ?)",
                         SQL_NTS));
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(s.stmt)) << s.stmt_text();
    // Starts as a pointer that is not null, so the null seen in the loop must have been written by
    // SQLParamData.
    SQLPOINTER token = &token;
    SQLRETURN rc;
    int asked = 0;
    while ((rc = SQLParamData(s.stmt, &token)) == SQL_NEED_DATA) {
        ++asked;
        EXPECT_EQ(token, nullptr);
        // Guards the index below, which is the processed count less one.
        ASSERT_TRUE(processed >= 1 && processed <= 3);
        const std::string& value = values[processed - 1];
        const size_t half = value.size() / 2;
        ASSERT_EQ(SQL_SUCCESS, SQLPutData(s.stmt, (SQLPOINTER)value.data(), static_cast<SQLLEN>(half)));
        ASSERT_EQ(SQL_SUCCESS, SQLPutData(s.stmt, (SQLPOINTER)(value.data() + half),
                                          static_cast<SQLLEN>(value.size() - half)));
    }
    // The failing set is asked for its data like the others: its bad headcount comes to light only
    // when the sets run, after the last value has arrived.
    EXPECT_EQ(asked, 3);
    if (not_built(s, rc)) GTEST_SKIP() << s.stmt_text();
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << s.stmt_text();
    EXPECT_EQ(first(s), "22018 Invalid character value for cast specification");
    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[1], SQL_PARAM_ERROR);
    EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
    EXPECT_EQ(processed, 3u);
    EXPECT_TRUE(description_of(s, names[0]) == values[0]);
    EXPECT_EQ(description_of(s, names[1]), "<none>");
    // The value that the failed set left unused must not move on to the next one: 7000 bytes of z
    // are expected here, not 6000 of y.
    EXPECT_TRUE(description_of(s, names[2]) == values[2]) << "the third set's own value";
}

// An UPDATE run for each set, whose rows are found by a search of their
// own, writes each set's own long value.
TEST_F(Params, AnUpdateArrayWithDataAtExecutionWritesEachSetsValue) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    const std::vector<std::string> names = {"DAE update 0", "DAE update 1"};
    for (const std::string& name : names) {
        // These rows are inserted while the statement still has its default of one set. After the
        // array size is set to 2 below, each INSERT would run twice.
        std::string sql = "INSERT INTO Accounts (name, description) VALUES ('" + name + "', 'before')";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << s.stmt_text();
    }
    // The two values differ in seed and length, so swapping them between the records cannot go
    // unnoticed.
    const std::vector<std::string> values = {long_text(6000, 'u'), long_text(4200, 'w')};
    char name_buffers[2][32] = {};
    for (int k = 0; k < 2; ++k) std::strcpy(name_buffers[k], names[k].c_str());
    SQLLEN description_ind[2] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
    SQLUSMALLINT status[2] = {99, 99};
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, nullptr,
                                            0, description_ind));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 150, 0, name_buffers,
                                            sizeof name_buffers[0], nullptr));
    ASSERT_EQ(SQL_NEED_DATA,
              SQLExecDirect(s.stmt, (SQLCHAR*)"UPDATE Accounts SET description = ? WHERE name = ?", SQL_NTS))
        << s.stmt_text();
    SQLPOINTER token = nullptr;
    SQLRETURN rc;
    // Counts the requests in place of the processed count, so the test depends on the sets being
    // asked in order, the first one first.
    int k = 0;
    while ((rc = SQLParamData(s.stmt, &token)) == SQL_NEED_DATA) {
        ASSERT_LT(k, 2);
        // The whole value goes in a single call here; sending it in pieces is left to the INSERT
        // tests.
        ASSERT_EQ(SQL_SUCCESS, SQLPutData(s.stmt, (SQLPOINTER)values[k].data(), static_cast<SQLLEN>(values[k].size())));
        ++k;
    }
    if (not_built(s, rc)) GTEST_SKIP() << s.stmt_text();
    ASSERT_EQ(SQL_SUCCESS, rc) << s.stmt_text();
    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[1], SQL_PARAM_SUCCESS);
    EXPECT_TRUE(description_of(s, names[0]) == values[0]);
    EXPECT_TRUE(description_of(s, names[1]) == values[1]);
}

// A query run for each set reads each set's own data-at-execution value.
TEST_F(Params, AQueryWithAnArrayOfDataAtExecutionSets) {
    const std::vector<std::string> names = reference_values(
        "SELECT name FROM accounts WHERE deleted = 0 AND name GLOB '[A-Z][a-z]*' ORDER BY id LIMIT 2");
    ASSERT_EQ(names.size(), 2u);
    Session s(connection());
    ASSERT_TRUE(s.connected);
    SQLLEN ind[2] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0));
    // Row-wise binding with a row of just one SQLLEN: the address for set 1 is that of set 0 plus
    // sizeof(SQLLEN), which is &ind[1].
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)sizeof(SQLLEN), 0));
    SQLULEN processed = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
    // Row-wise over the indicators themselves: each set's token is its indicator.
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 150, 0, &ind[0], 0, &ind[0]));
    ASSERT_EQ(SQL_NEED_DATA, SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts WHERE name = ?", SQL_NTS))
        << s.stmt_text();
    SQLPOINTER token = nullptr;
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(SQL_NEED_DATA, SQLParamData(s.stmt, &token)) << s.stmt_text();
        EXPECT_EQ(token, &ind[k]);
        ASSERT_EQ(SQL_SUCCESS, SQLPutData(s.stmt, (SQLPOINTER)names[k].c_str(), SQL_NTS));
    }
    // Both values have arrived, so this call runs the query for the two sets.
    SQLRETURN rc = SQLParamData(s.stmt, &token);
    if (not_built(s, rc)) GTEST_SKIP() << s.stmt_text();
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << s.stmt_text();
    std::vector<std::string> expected = reference("name IN (" + quoted(names[0]) + ", " + quoted(names[1]) + ")");
    // The rows of both sets are expected in a single result, read to its end without a call to
    // SQLMoreResults.
    EXPECT_EQ(ids(s.stmt), expected);
}

}  // namespace
