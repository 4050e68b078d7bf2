// Statements through the unixODBC driver manager against the fake SugarCRM
// server: preparing and executing, syntax errors, describing result columns
// and parameters (narrow and W), column attributes, descriptors of a prepared
// statement, native SQL, row counts, transactions, more results and cursor
// types, and pyodbc.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/test_util.h"

namespace {

using e2e::Session;

// UTF-16 text for the W entry points, and back (ASCII only).
std::vector<SQLWCHAR> wide(const std::string& text) {
    // Each byte becomes one UTF-16 unit. The added zero matters because most callers pass SQL_NTS
    // and the text is then read up to its terminator. The vector also gives the writable pointer
    // that the W functions take.
    std::vector<SQLWCHAR> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}
std::string narrow(const SQLWCHAR* text, size_t units) {
    std::string out;
    // Stops at the first zero or after the given number of units, whichever comes first, so a cut
    // label in a 4-unit buffer is read without going past its end.
    for (size_t i = 0; i < units && text[i]; ++i) out.push_back(static_cast<char>(text[i]));
    return out;
}

// Eight columns whose order is relied on by number: kColumns lists them in this order, kAttributes
// and the descriptor test address them as 1 to 8. Columns 7 ('abc') and 8 (the sum) have no alias
// and stand for unnamed expressions. Adding or moving a column means changing these tables and the
// literal counts of 8.
const char* const kDescribedQuery =
    "SELECT id, name AS account_name, credit_limit_c, description, founded_c, last_audit_c, 'abc', "
    "headcount_c + 1 FROM Accounts";

// Fixture for every test here. Each test opens its own Session from connection(), so attributes,
// bindings and prepared text on one statement handle do not reach another test.
class Statements : public tvtest::FakeSugarTest {
protected:
    // Names the driver by its library path in place of a configured data source, and takes the
    // address from the fake server, so the string must be built while that server is up.
    static std::string connection() {
        return "DRIVER=" + tvtest::driver_path() + ";uri=" + sugar().base_url() + ";uid=" + tvtest::FakeSugar::user() +
               ";pwd=" + tvtest::FakeSugar::password();
    }

    // True when a query could be started; false (the test skips) while query
    // execution is not part of the driver yet.
    static bool execution_available(Session& s, SQLRETURN rc) {
        // Anything but SQL_ERROR counts as started, including SQL_SUCCESS_WITH_INFO and
        // SQL_NO_DATA, and the diagnostics are then not read.
        if (rc != SQL_ERROR) return true;
        // The result code alone cannot tell a missing feature from a real failure, so the message
        // text decides. The records belong to the last call on the statement, so this has to run
        // before another call replaces them.
        for (const auto& d : s.stmt_diagnostics())
            if (d.message.find("not supported yet") != std::string::npos) return false;
        // An error with any other message still counts as available: the test goes on and fails at
        // its own assertion, where a skip would hide the failure.
        return true;
    }
};

// A macro and not a function because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave only the helper and the test would run on. The stream at the end is left
// open, so the caller supplies the semicolon.
#define SKIP_WITHOUT_EXECUTION(session, rc)                                                        \
    if (!execution_available(session, rc))                                                      \
    GTEST_SKIP() << "query execution is not built yet: " << (session).stmt_text()

// Runs the same sequence through the narrow and the W functions: a good prepare, a failed prepare,
// an execute that must find nothing, then a failed direct execution and the same check again.
TEST_F(Statements, SyntaxErrorsCarry182ThroughPrepareAnd0ThroughExecDirectAndLeaveNothingPrepared) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // Both passes share one statement handle, so the W pass also shows that the handle is usable
    // again after the errors of the narrow pass.
    for (bool use_wide : {false, true}) {
        SCOPED_TRACE(use_wide ? "W" : "narrow");
        const std::string bad = "SELECT FROM WHERE";
        // The wide copy is a local that lives until the call returns, which is long enough because
        // the text of a statement is an input read during the call.
        auto prepare = [&](const std::string& text) {
            if (!use_wide) return SQLPrepare(s.stmt, (SQLCHAR*)text.c_str(), SQL_NTS);
            auto w = wide(text);
            return SQLPrepareW(s.stmt, w.data(), SQL_NTS);
        };
        auto exec_direct = [&](const std::string& text) {
            if (!use_wide) return SQLExecDirect(s.stmt, (SQLCHAR*)text.c_str(), SQL_NTS);
            auto w = wide(text);
            return SQLExecDirectW(s.stmt, w.data(), SQL_NTS);
        };

        // A good statement first: the failed prepare must drop it.
        ASSERT_EQ(SQL_SUCCESS, prepare("SELECT id FROM Accounts")) << s.stmt_text();
        ASSERT_EQ(SQL_ERROR, prepare(bad));
        auto d = s.stmt_diagnostics();
        // Exactly one record is expected. Size is asserted, not just expected, because the next
        // lines index d[0].
        ASSERT_EQ(1u, d.size()) << e2e::describe(d);
        EXPECT_EQ("42000", d[0].sqlstate);
        EXPECT_EQ(182, d[0].native);
        EXPECT_NE(std::string::npos, d[0].message.find("Syntax error or access violation \"")) << d[0].message;
        // With the check above, this pins the shape of the message: the fixed words, an opening
        // quote, the detail, and a closing quote as the very last character.
        EXPECT_EQ('"', d[0].message.back()) << d[0].message;

        // If the failed prepare had kept the earlier SELECT, this would run it and succeed. HY010,
        // the function sequence error, shows that the statement was dropped.
        EXPECT_EQ(SQL_ERROR, SQLExecute(s.stmt));
        EXPECT_EQ("HY010", s.first_state());
        SQLSMALLINT columns = -1;
        EXPECT_EQ(SQL_ERROR, SQLNumResultCols(s.stmt, &columns)) << "nothing is prepared";

        ASSERT_EQ(SQL_ERROR, exec_direct(bad));
        d = s.stmt_diagnostics();
        ASSERT_EQ(1u, d.size()) << e2e::describe(d);
        EXPECT_EQ("42000", d[0].sqlstate);
        // The same text and the same 42000 as through prepare, but the native code is 0 here and
        // 182 there. An application may tell the two apart by it, so the difference is checked on
        // purpose.
        EXPECT_EQ(0, d[0].native);
        // A failed direct execution must not leave its text behind as a prepared statement either.
        EXPECT_EQ(SQL_ERROR, SQLExecute(s.stmt));
        EXPECT_EQ("HY010", s.first_state());
    }
}

TEST_F(Statements, ArgumentErrorsOfPrepare) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // Negative lengths are invalid apart from SQL_NTS, which is -3, so -7 has to be refused before
    // the text is looked at.
    EXPECT_EQ(SQL_ERROR, SQLPrepare(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts", -7));
    EXPECT_EQ("HY090", s.first_state());
    // "SELECT id FROM Accounts" is 6+1+2+1+4+1+8 = 23 characters, so the length ends the text just
    // before " trailing garbage".
    EXPECT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts trailing garbage", 23))
        << "the length given bounds the text: " << s.stmt_text();
    // Column names are resolved during prepare, so the unknown column is reported here and not
    // first at execution.
    EXPECT_EQ(SQL_ERROR, SQLPrepare(s.stmt, (SQLCHAR*)"SELECT nosuchcolumn FROM Accounts", SQL_NTS));
    EXPECT_EQ("42S22", s.first_state()) << s.stmt_text();
}

// One expected answer of SQLDescribeCol. Two fields are not compared in every row: size is skipped
// for SQL_INTEGER and digits for SQL_TYPE_TIMESTAMP, so the values in those rows are placeholders.
// An empty label stands for a column without a name.
struct ExpectedColumn {
    const char* label;
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT digits;
    SQLSMALLINT nullable;
};

// What the Accounts query of kDescribedQuery describes.
const ExpectedColumn kColumns[] = {
    {"id", SQL_WVARCHAR, 36, 0, SQL_NO_NULLS},
    {"ACCOUNT_NAME", SQL_WVARCHAR, 256, 0, SQL_NULLABLE},
    {"credit_limit_c", SQL_NUMERIC, 26, 8, SQL_NULLABLE},
    {"description", SQL_WLONGVARCHAR, 2147483647, 0, SQL_NULLABLE},
    {"founded_c", SQL_TYPE_DATE, 10, 0, SQL_NULLABLE},
    {"last_audit_c", SQL_TYPE_TIMESTAMP, 19, 0, SQL_NULLABLE},
    {"", SQL_WCHAR, 3, 0, SQL_NULLABLE},
    {"", SQL_INTEGER, 0, 0, SQL_NULLABLE},
};

TEST_F(Statements, DescribeColReportsWideCharacterTypesPrecisionScaleNullabilityAndLabels) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)kDescribedQuery, SQL_NTS)) << s.stmt_text();
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(s.stmt, &count));
    // Guards the loop below, which indexes kColumns by the count the driver returned: a larger
    // count would read past the table.
    ASSERT_EQ(static_cast<SQLSMALLINT>(std::size(kColumns)), count);
    for (SQLUSMALLINT i = 1; i <= count; ++i) {
        // ODBC numbers columns from 1 and the table starts at 0.
        const ExpectedColumn& e = kColumns[i - 1];
        SCOPED_TRACE(std::string("column ") + std::to_string(i) + " " + e.label);
        // Starts as "x" so that the empty labels of columns 7 and 8 pass only if the driver really
        // writes an empty string.
        SQLCHAR name[64] = "x";
        // The starting values are ones no expected column has, such as -1 for a length, so an
        // output the driver leaves alone shows up as a mismatch.
        SQLSMALLINT name_length = -1, type = 0, digits = -1, nullable = -1;
        SQLULEN size = 12345;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(s.stmt, i, name, sizeof name, &name_length, &type, &size, &digits,
                                              &nullable))
            << s.stmt_text();
        EXPECT_STREQ(e.label, reinterpret_cast<char*>(name));
        EXPECT_EQ(static_cast<SQLSMALLINT>(std::strlen(e.label)), name_length);
        EXPECT_EQ(e.type, type);
        // The integer column is the sum headcount_c + 1; its row in the table holds 0 for the
        // size, which is not an expectation.
        if (e.type != SQL_INTEGER) {
            EXPECT_EQ(e.size, size);
        }
        EXPECT_EQ(e.nullable, nullable);
        if (e.type != SQL_TYPE_TIMESTAMP) {
            EXPECT_EQ(e.digits, digits);
        }

        SQLWCHAR wname[64];
        SQLSMALLINT wtype = 0;
        // The buffer length of the W form counts characters, hence 64 and not sizeof wname, which
        // would be 128. The name length comes back in characters too.
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeColW(s.stmt, i, wname, 64, &name_length, &wtype, &size, &digits,
                                               &nullable));
        EXPECT_EQ(e.label, narrow(wname, 64));
        EXPECT_EQ(static_cast<SQLSMALLINT>(std::strlen(e.label)), name_length) << "characters";
        EXPECT_EQ(e.type, wtype);
    }
    // Every output is optional.
    EXPECT_EQ(SQL_SUCCESS, SQLDescribeCol(s.stmt, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr));

    SQLCHAR name[64];
    // Column 0 is the bookmark column and exists only when bookmarks are switched on, which this
    // statement has not done. The next call tests the other end: count + 1 is 9, one past the last
    // column.
    EXPECT_EQ(SQL_ERROR, SQLDescribeCol(s.stmt, 0, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ("07009", s.first_state()) << "column 0 without bookmarks";
    EXPECT_EQ(SQL_ERROR, SQLDescribeCol(s.stmt, count + 1, name, sizeof name, nullptr, nullptr, nullptr, nullptr,
                                        nullptr));
    EXPECT_EQ("07009", s.first_state());
}

TEST_F(Statements, DescribeColCutsTheLabelWith01004AndTheFullLength) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)kDescribedQuery, SQL_NTS)) << s.stmt_text();
    // Four bytes leave room for three characters and the terminator, so "ACCOUNT_NAME" is cut to
    // "ACC". The length still reports all 12 characters, which lets an application allocate 13
    // bytes and ask again.
    SQLCHAR name[4] = "xyz";
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLDescribeCol(s.stmt, 2, name, sizeof name, &length, nullptr, nullptr,
                                                    nullptr, nullptr));
    EXPECT_STREQ("ACC", reinterpret_cast<char*>(name));
    EXPECT_EQ(12, length);
    EXPECT_EQ("01004", s.first_state());

    SQLWCHAR wname[4];
    // Four units, not four bytes, so the wide label is cut at the same place and the length is
    // again 12.
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLDescribeColW(s.stmt, 2, wname, 4, &length, nullptr, nullptr, nullptr,
                                                     nullptr));
    EXPECT_EQ("ACC", narrow(wname, 4));
    EXPECT_EQ(12, length);
    EXPECT_EQ("01004", s.first_state());
}

// SQLColAttribute over every field identifier, on "name AS account_name"
// (column 2) and "credit_limit_c" (column 3).
struct AttributeCase {
    // The numeric identifier passed to the driver. The old SQL_COLUMN_ and the newer SQL_DESC_
    // forms of length, precision, scale, nullability and count are different numbers, so both are
    // listed.
    SQLUSMALLINT field;
    // Used only in the trace of a failing case.
    const char* name;
    // Counted from 1. The SQL_DESC_COUNT case passes 0, since the count belongs to the whole
    // result and not to a column.
    SQLUSMALLINT column;
    // Selects the output that is compared: text_answer when true, number when false. The other one
    // holds nullptr or 0 and is ignored.
    bool text;
    const char* text_answer;
    SQLLEN number;
};

// Some numbers derive from others. The octet length of column 2 is 512, that is 256 characters of
// 2 bytes each; that of column 3 is 28, the 26 digits plus a sign and a decimal point. The count
// of 8 is the number of columns in kDescribedQuery, and column 7 is the unnamed literal 'abc'. The
// base column name of column 2 is "name" although its label is the alias.
const AttributeCase kAttributes[] = {
    {SQL_COLUMN_NAME, "SQL_COLUMN_NAME", 2, true, "ACCOUNT_NAME", 0},
    {SQL_COLUMN_LABEL, "SQL_COLUMN_LABEL", 2, true, "ACCOUNT_NAME", 0},
    {SQL_COLUMN_TYPE, "SQL_COLUMN_TYPE", 2, false, nullptr, SQL_WVARCHAR},
    {SQL_COLUMN_TYPE, "SQL_COLUMN_TYPE", 3, false, nullptr, SQL_NUMERIC},
    {SQL_COLUMN_LENGTH, "SQL_COLUMN_LENGTH", 2, false, nullptr, 256},
    {SQL_DESC_LENGTH, "SQL_DESC_LENGTH", 2, false, nullptr, 256},
    {SQL_COLUMN_PRECISION, "SQL_COLUMN_PRECISION", 3, false, nullptr, 26},
    {SQL_DESC_PRECISION, "SQL_DESC_PRECISION", 3, false, nullptr, 26},
    {SQL_COLUMN_SCALE, "SQL_COLUMN_SCALE", 3, false, nullptr, 8},
    {SQL_DESC_SCALE, "SQL_DESC_SCALE", 3, false, nullptr, 8},
    {SQL_COLUMN_DISPLAY_SIZE, "SQL_COLUMN_DISPLAY_SIZE", 2, false, nullptr, 256},
    {SQL_COLUMN_NULLABLE, "SQL_COLUMN_NULLABLE", 1, false, nullptr, SQL_NO_NULLS},
    {SQL_DESC_NULLABLE, "SQL_DESC_NULLABLE", 2, false, nullptr, SQL_NULLABLE},
    {SQL_COLUMN_UNSIGNED, "SQL_COLUMN_UNSIGNED", 3, false, nullptr, 0},
    {SQL_COLUMN_MONEY, "SQL_COLUMN_MONEY", 3, false, nullptr, SQL_FALSE},  // a decimal field, not a currency
    {SQL_COLUMN_UPDATABLE, "SQL_COLUMN_UPDATABLE", 2, false, nullptr, SQL_ATTR_READWRITE_UNKNOWN},
    {SQL_COLUMN_AUTO_INCREMENT, "SQL_COLUMN_AUTO_INCREMENT", 2, false, nullptr, 0},
    {SQL_COLUMN_CASE_SENSITIVE, "SQL_COLUMN_CASE_SENSITIVE", 2, false, nullptr, 0},
    {SQL_COLUMN_SEARCHABLE, "SQL_COLUMN_SEARCHABLE", 2, false, nullptr, SQL_SEARCHABLE},
    {SQL_COLUMN_TYPE_NAME, "SQL_COLUMN_TYPE_NAME", 2, true, "NVARCHAR", 0},
    {SQL_COLUMN_TABLE_NAME, "SQL_COLUMN_TABLE_NAME", 2, true, "Accounts", 0},
    {SQL_COLUMN_OWNER_NAME, "SQL_COLUMN_OWNER_NAME", 2, true, "DBO", 0},
    {SQL_COLUMN_QUALIFIER_NAME, "SQL_COLUMN_QUALIFIER_NAME", 2, true, "SUGAR", 0},
    {SQL_DESC_BASE_COLUMN_NAME, "SQL_DESC_BASE_COLUMN_NAME", 2, true, "name", 0},
    {SQL_DESC_BASE_TABLE_NAME, "SQL_DESC_BASE_TABLE_NAME", 2, true, "Accounts", 0},
    {SQL_DESC_LITERAL_PREFIX, "SQL_DESC_LITERAL_PREFIX", 2, true, "'", 0},
    {SQL_DESC_LITERAL_SUFFIX, "SQL_DESC_LITERAL_SUFFIX", 2, true, "'", 0},
    {SQL_DESC_LOCAL_TYPE_NAME, "SQL_DESC_LOCAL_TYPE_NAME", 2, true, "name", 0},
    {SQL_DESC_NUM_PREC_RADIX, "SQL_DESC_NUM_PREC_RADIX", 3, false, nullptr, 10},
    {SQL_DESC_TYPE, "SQL_DESC_TYPE", 3, false, nullptr, SQL_NUMERIC},
    {SQL_DESC_NAME, "SQL_DESC_NAME", 2, true, "ACCOUNT_NAME", 0},
    {SQL_DESC_UNNAMED, "SQL_DESC_UNNAMED", 2, false, nullptr, SQL_NAMED},
    {SQL_DESC_UNNAMED, "SQL_DESC_UNNAMED", 7, false, nullptr, SQL_UNNAMED},
    {SQL_DESC_OCTET_LENGTH, "SQL_DESC_OCTET_LENGTH", 2, false, nullptr, 512},
    {SQL_DESC_OCTET_LENGTH, "SQL_DESC_OCTET_LENGTH", 3, false, nullptr, 28},
    {1212, "base column is Id", 1, false, nullptr, 0},
    {SQL_DESC_COUNT, "SQL_DESC_COUNT", 0, false, nullptr, 8},
    {SQL_COLUMN_COUNT, "SQL_COLUMN_COUNT", 1, false, nullptr, 8},
};

TEST_F(Statements, ColAttributeAnswersEveryFieldNarrowAndWide) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)kDescribedQuery, SQL_NTS)) << s.stmt_text();
    for (const AttributeCase& c : kAttributes) {
        SCOPED_TRACE(std::string(c.name) + " column " + std::to_string(c.column));
        char text[128];
        // Filled with a letter so that a text the driver never wrote cannot match the expected
        // one.
        std::memset(text, 'x', sizeof text);
        SQLSMALLINT length = -1;
        // No case in the table expects -777, so a number that was never stored fails the
        // comparison. It matters for the cases whose answer is 0.
        SQLLEN number = -777;
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(s.stmt, c.column, c.field, text, sizeof text, &length, &number))
            << s.stmt_text();
        if (c.text) {
            EXPECT_STREQ(c.text_answer, text);
            EXPECT_EQ(static_cast<SQLSMALLINT>(std::strlen(c.text_answer)), length);
        } else {
            EXPECT_EQ(c.number, number);
        }

        SQLWCHAR wtext[128];
        length = -1;
        number = -777;
        // Unlike SQLDescribeColW, this function measures in bytes, both for the buffer (sizeof
        // wtext, 256) and for the length returned. "ACCOUNT_NAME" therefore reports 24 here and 12
        // in the narrow call above.
        ASSERT_EQ(SQL_SUCCESS, SQLColAttributeW(s.stmt, c.column, c.field, wtext, sizeof wtext, &length, &number))
            << s.stmt_text();
        if (c.text) {
            EXPECT_EQ(c.text_answer, narrow(wtext, 128));
            EXPECT_EQ(static_cast<SQLSMALLINT>(2 * std::strlen(c.text_answer)), length) << "bytes";
        } else {
            EXPECT_EQ(c.number, number);
        }
    }
}

TEST_F(Statements, Odbc2ColAttributesMapsItsFieldsAndDateTypes) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)kDescribedQuery, SQL_NTS)) << s.stmt_text();
    SQLLEN number = 0;
    // Column 5 is founded_c. SQLColAttribute and SQLDescribeCol speak of SQL_TYPE_DATE (91), while
    // this older function has to give the ODBC 2 code.
    ASSERT_EQ(SQL_SUCCESS, SQLColAttributes(s.stmt, 5, SQL_COLUMN_TYPE, nullptr, 0, nullptr, &number))
        << s.stmt_text();
    EXPECT_EQ(SQL_DATE, number) << "ODBC 2 applications know the date type as 9";
    // The count does not depend on the column, so asking for it on column 1 still gives all 8.
    ASSERT_EQ(SQL_SUCCESS, SQLColAttributes(s.stmt, 1, SQL_COLUMN_COUNT, nullptr, 0, nullptr, &number));
    EXPECT_EQ(8, number);
    char text[32];
    // A text field is asked for with both the length and the number pointer null; the text must
    // arrive all the same.
    ASSERT_EQ(SQL_SUCCESS, SQLColAttributes(s.stmt, 2, SQL_COLUMN_NAME, text, sizeof text, nullptr, nullptr));
    EXPECT_STREQ("ACCOUNT_NAME", text);
    ASSERT_EQ(SQL_SUCCESS, SQLColAttributes(s.stmt, 1, SQL_COLUMN_NULLABLE, nullptr, 0, nullptr, &number));
    EXPECT_EQ(SQL_NO_NULLS, number);
}

TEST_F(Statements, ColAttributeErrorsAndTruncation) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)kDescribedQuery, SQL_NTS)) << s.stmt_text();
    SQLLEN number = 0;
    // An unknown field on a valid column is HY091; the next call pairs a valid field with a column
    // far past the eighth and gives 07009. Varying one argument at a time shows which one is being
    // refused.
    EXPECT_EQ(SQL_ERROR, SQLColAttribute(s.stmt, 1, 999, nullptr, 0, nullptr, &number));
    EXPECT_EQ("HY091", s.first_state());
    EXPECT_EQ(SQL_ERROR, SQLColAttribute(s.stmt, 99, SQL_DESC_TYPE, nullptr, 0, nullptr, &number));
    EXPECT_EQ("07009", s.first_state());

    char text[5];
    SQLSMALLINT length = 0;
    // Five bytes hold "ACCO" and the terminator, while the length gives the full 12.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLColAttribute(s.stmt, 2, SQL_DESC_NAME, text, sizeof text, &length, nullptr));
    EXPECT_STREQ("ACCO", text);
    EXPECT_EQ(12, length);
    EXPECT_EQ("01004", s.first_state());

    SQLWCHAR wtext[5];
    // sizeof wtext is 10 bytes, which is five units. Treating the argument as a character count
    // would allow ten units and overrun the array.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLColAttributeW(s.stmt, 2, SQL_DESC_NAME, wtext, sizeof wtext, &length, nullptr));
    EXPECT_EQ("ACCO", narrow(wtext, 5)) << "10 bytes hold four characters and the terminator";
    // The untruncated length in bytes: 12 characters of 2 bytes.
    EXPECT_EQ(24, length);
    EXPECT_EQ("01004", s.first_state());
}

// Reads the result description through descriptor functions, where the other tests use
// SQLDescribeCol and SQLColAttribute, and checks that writes by the application cannot disturb it.
TEST_F(Statements, ImplementationRowDescriptorOfAPreparedQuery) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    SQLHDESC ird = nullptr;
    // The handle is fetched before anything is prepared and used after it, so prepare has to fill
    // this same descriptor and not swap in another one.
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s.stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)kDescribedQuery, SQL_NTS)) << s.stmt_text();

    SQLSMALLINT count = 0;
    // SQL_DESC_COUNT is a header field, for which the record number plays no part. Its type is
    // SQLSMALLINT, so the variable must be one as well.
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescField(ird, 0, SQL_DESC_COUNT, &count, 0, nullptr));
    EXPECT_EQ(8, count);
    char text[64] = "";
    SQLINTEGER length = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescField(ird, 2, SQL_DESC_BASE_COLUMN_NAME, text, sizeof text, &length));
    EXPECT_STREQ("name", text);
    EXPECT_EQ(4, length);
    // Octet length is an SQLLEN; a narrower variable would be overrun by the store.
    SQLLEN octets = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescField(ird, 2, SQL_DESC_OCTET_LENGTH, &octets, 0, nullptr));
    EXPECT_EQ(512, octets) << "wide characters";

    SQLCHAR name[64];
    SQLSMALLINT name_length = 0, type = 0, subtype = -1, precision = -1, scale = -1, nullable = -1;
    SQLLEN rec_length = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescRec(ird, 2, name, sizeof name, &name_length, &type, &subtype, &rec_length,
                                         &precision, &scale, &nullable));
    EXPECT_STREQ("ACCOUNT_NAME", reinterpret_cast<char*>(name));
    EXPECT_EQ(SQL_WVARCHAR, type);
    EXPECT_EQ(512, rec_length);
    // Record 5 is founded_c. The date arrives as the concise type together with its subtype code,
    // and both are checked.
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescRec(ird, 5, name, sizeof name, &name_length, &type, &subtype, &rec_length,
                                         &precision, &scale, &nullable));
    EXPECT_EQ(SQL_TYPE_DATE, type);
    EXPECT_EQ(SQL_CODE_DATE, subtype);
    // Asking for a record past the last one is an end-of-data answer and not an error, unlike
    // column 9 in SQLDescribeCol, which gives 07009.
    EXPECT_EQ(SQL_NO_DATA, SQLGetDescRec(ird, 9, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr));

    // The IRD describes the result; it takes no bindings and keeps its count.
    EXPECT_EQ(SQL_ERROR, SQLSetDescField(ird, 1, SQL_DESC_DATA_PTR, text, 0));
    // The error is recorded on the descriptor handle that was passed in, so it is read from there
    // and not from the statement.
    EXPECT_EQ("HY016", e2e::diagnostics(SQL_HANDLE_DESC, ird).at(0).sqlstate);
    // Both this and the next write report success, one setting the count to 20 and one naming
    // record 30. Either would raise the count of an application descriptor; here it must still
    // read 8 afterwards.
    EXPECT_EQ(SQL_SUCCESS, SQLSetDescField(ird, 0, SQL_DESC_COUNT, (SQLPOINTER)20, 0));
    EXPECT_EQ(SQL_SUCCESS, SQLSetDescField(ird, 30, SQL_DESC_PRECISION, (SQLPOINTER)3, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescField(ird, 0, SQL_DESC_COUNT, &count, 0, nullptr));
    EXPECT_EQ(8, count);
}

TEST_F(Statements, NamesThroughDerivedTablesAndTheBookmarkColumn) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // Set before the prepare so that column 0 can be described at the end of the test. Without it,
    // column 0 is refused with 07009.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0));
    ASSERT_EQ(SQL_SUCCESS,
              SQLPrepare(s.stmt, (SQLCHAR*)"SELECT x, name, x || name FROM (SELECT id AS x, name FROM Accounts) d",
                         SQL_NTS))
        << s.stmt_text();
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(s.stmt, &count));
    EXPECT_EQ(3, count) << "the bookmark column is not counted";
    // The three columns cover an alias given inside the derived table (read in capitals), a plain
    // column passed through under its own name, and an expression, which is unnamed and read-only.
    struct {
        SQLUSMALLINT column;
        const char* label;
        SQLLEN unnamed;
        SQLLEN updatable;
    } rows[] = {{1, "X", SQL_NAMED, SQL_ATTR_READWRITE_UNKNOWN},
                {2, "name", SQL_NAMED, SQL_ATTR_READWRITE_UNKNOWN},
                {3, "", SQL_UNNAMED, SQL_ATTR_READONLY}};
    for (auto& r : rows) {
        SCOPED_TRACE(r.column);
        // Seeded with "?" so that the empty label of column 3 has to be written by the driver.
        char text[64] = "?";
        SQLLEN number = -1;
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(s.stmt, r.column, SQL_DESC_LABEL, text, sizeof text, nullptr, nullptr));
        EXPECT_STREQ(r.label, text);
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(s.stmt, r.column, SQL_DESC_UNNAMED, nullptr, 0, nullptr, &number));
        EXPECT_EQ(r.unnamed, number);
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(s.stmt, r.column, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &number));
        EXPECT_EQ(r.updatable, number);
    }
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    // Column 0 is accepted now that bookmarks are on, though SQLNumResultCols above did not count
    // it. Only type and size are asked for; the remaining outputs are null.
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(s.stmt, 0, nullptr, 0, nullptr, &type, &size, nullptr, nullptr))
        << s.stmt_text();
    EXPECT_EQ(SQL_BINARY, type);
    char text[32] = "";
    ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(s.stmt, 0, SQL_DESC_TYPE_NAME, text, sizeof text, nullptr, nullptr));
    EXPECT_STREQ("SQL_BOOKMARK", text);
}

TEST_F(Statements, ParametersAreCountedAndDescribed) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt,
                                      (SQLCHAR*)"SELECT id FROM Accounts WHERE name = ? AND credit_limit_c > ?",
                                      SQL_NTS))
        << s.stmt_text();
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumParams(s.stmt, &count));
    EXPECT_EQ(2, count);
    SQLSMALLINT type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    // Nothing is bound or executed at this point: the description comes from the column the marker
    // is compared with, here name, and for the second marker credit_limit_c.
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeParam(s.stmt, 1, &type, &size, &digits, &nullable)) << s.stmt_text();
    EXPECT_EQ(SQL_WVARCHAR, type);
    EXPECT_EQ(256u, size);
    EXPECT_EQ(0, digits);
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeParam(s.stmt, 2, &type, &size, &digits, &nullable)) << s.stmt_text();
    EXPECT_EQ(SQL_NUMERIC, type);
    EXPECT_EQ(26u, size);  // credit_limit_c is a decimal(26,8)
    EXPECT_EQ(8, digits);
    // Parameters are numbered from 1 and there are two, so 3 and 0 are the nearest invalid numbers
    // on either side. Parameter 0 has no special meaning, unlike column 0.
    EXPECT_EQ(SQL_ERROR, SQLDescribeParam(s.stmt, 3, &type, &size, &digits, &nullable));
    EXPECT_EQ("07009", s.first_state());
    EXPECT_EQ(SQL_ERROR, SQLDescribeParam(s.stmt, 0, &type, &size, &digits, &nullable));
    EXPECT_EQ("07009", s.first_state());
}

// A parameter compared with a column is described with that column's type
// and the column size ODBC gives the type (an application sizes its buffer
// from it).
TEST_F(Statements, ParametersOfEveryColumnTypeHaveTheirColumnSize) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    struct Case {
        const char* column;
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits;
    };
    // Sizes are decimal digits for the numeric types (10, 19 and 15) and characters for the date,
    // where yyyy-mm-dd takes 10.
    const Case cases[] = {
        {"headcount_c", SQL_INTEGER, 10, 0},
        {"market_cap_c", SQL_BIGINT, 19, 0},
        {"score_c", SQL_DOUBLE, 15, 0},
        {"founded_c", SQL_TYPE_DATE, 10, 0},
    };
    for (const Case& c : cases) {
        std::string sql = std::string("SELECT id FROM Accounts WHERE ") + c.column + " = ?";
        // Each prepare replaces the one before on the same handle, so a description left over from
        // the previous column would show up as a wrong type or size.
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << s.stmt_text();
        SQLSMALLINT type = 0, digits = -1, nullable = -1;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeParam(s.stmt, 1, &type, &size, &digits, &nullable)) << s.stmt_text();
        EXPECT_EQ(c.type, type) << c.column;
        EXPECT_EQ(c.size, size) << c.column;
        EXPECT_EQ(c.digits, digits) << c.column;
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
}

TEST_F(Statements, NativeSqlPrintsEscapeClausesAsTheDriverReadsThem) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    const char* text = "SELECT {fn UCASE(name)} FROM Accounts WHERE founded_c > {d '2020-01-31'}";
    SQLCHAR out[512];
    SQLINTEGER length = 0;
    // SQLNativeSql takes the connection and not a statement, so its errors are read from s.dbc
    // throughout this test.
    ASSERT_EQ(SQL_SUCCESS, SQLNativeSql(s.dbc, (SQLCHAR*)text, SQL_NTS, out, sizeof out, &length))
        << e2e::describe(e2e::diagnostics(SQL_HANDLE_DBC, s.dbc));
    std::string printed = reinterpret_cast<char*>(out);
    // The full output is kept as the reference: the narrow, cut, length-only and wide calls below
    // are all compared with this text or its length.
    EXPECT_EQ(static_cast<SQLINTEGER>(printed.size()), length);
    // The escape wrapper has to go, but the function name and the date inside must survive. The
    // exact printed form is left open.
    EXPECT_EQ(std::string::npos, printed.find("{fn")) << printed;
    EXPECT_NE(std::string::npos, printed.find("UCASE")) << printed;
    EXPECT_NE(std::string::npos, printed.find("2020-01-31")) << printed;

    // Too small a buffer: an exact prefix, 01004 and the whole length.
    SQLCHAR small[11];
    SQLINTEGER small_length = 0;
    // Eleven bytes hold ten characters and the terminator, hence the comparison with the first ten
    // characters of the full text.
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLNativeSql(s.dbc, (SQLCHAR*)text, SQL_NTS, small, sizeof small, &small_length));
    EXPECT_EQ(printed.substr(0, 10), reinterpret_cast<char*>(small));
    EXPECT_EQ(length, small_length);
    EXPECT_EQ("01004", e2e::diagnostics(SQL_HANDLE_DBC, s.dbc).at(0).sqlstate);

    // A buffer of length 0: the length alone (01004), nothing written; for
    // the W form the length counts characters.
    SQLCHAR untouched[4] = "#";
    // Both buffers start with '#' so that even a lone terminator written into a buffer of length 0
    // would be noticed.
    SQLWCHAR wuntouched[4] = {'#', 0};
    auto wquery = wide(text);
    for (bool w : {false, true}) {
        SQLINTEGER needed = -1;
        SQLRETURN rc = w ? SQLNativeSqlW(s.dbc, wquery.data(), SQL_NTS, wuntouched, 0, &needed)
                         : SQLNativeSql(s.dbc, (SQLCHAR*)text, SQL_NTS, untouched, 0, &needed);
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << w << e2e::describe(e2e::diagnostics(SQL_HANDLE_DBC, s.dbc));
        // The same number is expected from both forms: the W call counts characters, and a byte
        // count would be twice as large.
        EXPECT_EQ(length, needed) << w;
        EXPECT_EQ("01004", e2e::diagnostics(SQL_HANDLE_DBC, s.dbc).at(0).sqlstate) << w;
    }
    EXPECT_EQ('#', untouched[0]);
    EXPECT_EQ(SQLWCHAR('#'), wuntouched[0]);
    SQLINTEGER negative_length = 0;
    // Zero is an allowed buffer length and -1 is not, which marks the boundary between a
    // truncation warning and HY090.
    EXPECT_EQ(SQL_ERROR, SQLNativeSql(s.dbc, (SQLCHAR*)text, SQL_NTS, untouched, -1, &negative_length));
    EXPECT_EQ("HY090", e2e::diagnostics(SQL_HANDLE_DBC, s.dbc).at(0).sqlstate);

    SQLWCHAR wout[512];
    auto wtext = wide(text);
    ASSERT_EQ(SQL_SUCCESS, SQLNativeSqlW(s.dbc, wtext.data(), SQL_NTS, wout, 512, &small_length));
    EXPECT_EQ(printed, narrow(wout, 512));
    EXPECT_EQ(length, small_length);

    // The text is parsed in order to be printed, so a syntax error is reported here too, without
    // any statement handle.
    EXPECT_EQ(SQL_ERROR, SQLNativeSql(s.dbc, (SQLCHAR*)"SELECT FROM", SQL_NTS, out, sizeof out, &length));
    EXPECT_EQ("42000", e2e::diagnostics(SQL_HANDLE_DBC, s.dbc).at(0).sqlstate);
}

TEST_F(Statements, RowCountAfterARefusedStatementAndTransactions) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // The refusal has state HY000, not the 42000 that the syntax errors in this file get.
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(s.stmt, (SQLCHAR*)"GRANT SELECT ON Accounts TO someone", SQL_NTS));
    EXPECT_EQ("HY000", s.first_state()) << s.stmt_text();
    SQLLEN rows = 99;
    // The refused statement leaves no result behind, so asking for its row count is a sequence
    // error and not a count of 0 or -1.
    EXPECT_EQ(SQL_ERROR, SQLRowCount(s.stmt, &rows)) << "no statement ran";
    EXPECT_EQ("HY010", s.first_state());

    // No transaction work has been done, and commit and rollback must both still succeed, on the
    // connection as well as on the environment.
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT));
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_ROLLBACK));
    EXPECT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_ENV, s.env, SQL_COMMIT));
    // SQL_COMMIT is 0 and SQL_ROLLBACK is 1, so 2 is the first value outside the valid range.
    EXPECT_EQ(SQL_ERROR, SQLEndTran(SQL_HANDLE_DBC, s.dbc, 2));
    EXPECT_EQ("HY012", e2e::diagnostics(SQL_HANDLE_DBC, s.dbc).at(0).sqlstate);
    EXPECT_NE(std::string::npos,
              e2e::diagnostics(SQL_HANDLE_DBC, s.dbc).at(0).message.find("Invalid transaction operation code"))
        << e2e::describe(e2e::diagnostics(SQL_HANDLE_DBC, s.dbc));
}

// A statement with a marker that has no bound parameter is refused with
// 07002, whether it is prepared or executed directly, and runs once bound.
TEST_F(Statements, AnUnboundParameterIsACountFieldError) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    const char* sql = "SELECT COUNT(*) FROM Accounts WHERE name <> ?";
    // The direct pass comes first so that the prepared pass is the last one. It leaves the
    // statement prepared, and the final SQLExecute below relies on that.
    for (bool prepared : {false, true}) {
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        SQLRETURN rc;
        if (prepared) {
            ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)sql, SQL_NTS)) << s.stmt_text();
            rc = SQLExecute(s.stmt);
        } else {
            rc = SQLExecDirect(s.stmt, (SQLCHAR*)sql, SQL_NTS);
        }
        EXPECT_EQ(SQL_ERROR, rc) << prepared;
        EXPECT_EQ("07002", s.first_state()) << prepared << s.stmt_text();
    }
    SQLCHAR value[] = "nobody";
    SQLLEN indicator = SQL_NTS;
    // The driver is given addresses, and the value is read when the statement executes, so value
    // and indicator have to stay alive until then. SQL_NTS in the indicator makes the value end at
    // its terminator.
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, value, 0,
                                            &indicator));
    // The statement is not prepared again: the 07002 failure must have left it prepared, with only
    // the binding lacking.
    EXPECT_EQ(SQL_SUCCESS, SQLExecute(s.stmt)) << s.stmt_text();
}

TEST_F(Statements, CloseCursorWithoutACursorIsAnInvalidCursorState) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts", SQL_NTS));
    // Preparing opens no cursor, so there is nothing to close. SQLFreeStmt with SQL_CLOSE, used
    // elsewhere in this file, tolerates that case, while SQLCloseCursor has to report it.
    EXPECT_EQ(SQL_ERROR, SQLCloseCursor(s.stmt));
    EXPECT_EQ("24000", s.first_state());
    EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(s.stmt)) << "nothing was executed";
}

TEST_F(Statements, TwoStatementsWalkedWithMoreResults) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS,
              SQLPrepare(s.stmt, (SQLCHAR*)"SELECT id, name FROM Accounts; SELECT id FROM Contacts", SQL_NTS))
        << s.stmt_text();
    SQLSMALLINT columns = 0;
    // Before execution the description is that of the first statement, with two columns. The
    // second has one, so the column count tells throughout the test which statement is current.
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(s.stmt, &columns));
    EXPECT_EQ(2, columns);
    SQLRETURN rc = SQLExecute(s.stmt);
    SKIP_WITHOUT_EXECUTION(s, rc);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << s.stmt_text();
    SQLLEN rows = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLRowCount(s.stmt, &rows));
    EXPECT_EQ(-1, rows) << "a query's row count";
    // Reads to the end and keeps the last code in rc, so that the check after the loop can tell
    // the end of the rows from a fetch error.
    while (SQL_SUCCEEDED(rc = SQLFetch(s.stmt))) {
    }
    EXPECT_EQ(SQL_NO_DATA, rc) << s.stmt_text();
    ASSERT_EQ(SQL_SUCCESS, SQLMoreResults(s.stmt)) << s.stmt_text();
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(s.stmt, &columns));
    EXPECT_EQ(1, columns);
    SQLCHAR name[32];
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(s.stmt, 1, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("id", reinterpret_cast<char*>(name));
    // The rows of the second query were never fetched; moving on discards them. The repeated call
    // must go on answering SQL_NO_DATA and not wrap around to the first query.
    EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(s.stmt));
    EXPECT_EQ(SQL_NO_DATA, SQLMoreResults(s.stmt));
    // Back where a prepared statement starts: it executes again from the top.
    rc = SQLExecute(s.stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << s.stmt_text();
    // Two columns again, so the execution started with the first statement and not with the one
    // that was current last.
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(s.stmt, &columns));
    EXPECT_EQ(2, columns);
}

TEST_F(Statements, ADynamicCursorOnAQueryWithoutKeysetBecomesStatic) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // Scrollability is set before the cursor type because in ODBC the two are linked and setting
    // one may alter the other; the type asked for has to be the last word.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_SCROLLABLE, (SQLPOINTER)SQL_SCROLLABLE, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0));
    SQLRETURN rc = SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT d.id FROM (SELECT id FROM Accounts) d", SQL_NTS);
    SKIP_WITHOUT_EXECUTION(s, rc);
    // The query still runs. The replaced cursor type is only a warning, 01S02 (option value
    // changed), and not an error.
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, rc) << s.stmt_text();
    EXPECT_EQ("01S02", s.first_state());
    SQLULEN type = 0;
    // The attribute must give the type actually in use, so an application can find out what it got
    // in place of the dynamic cursor it asked for.
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
    EXPECT_EQ(static_cast<SQLULEN>(SQL_CURSOR_STATIC), type);
}

TEST_F(Statements, ReexecutingAPreparedStatementTakesAFreshInstant) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)"SELECT CURRENT_TIMESTAMP FROM Accounts", SQL_NTS))
        << s.stmt_text();
    // This first run only decides whether to skip. Its cursor is closed afterwards because a
    // statement cannot be executed again while its cursor is open.
    SQLRETURN rc = SQLExecute(s.stmt);
    SKIP_WITHOUT_EXECUTION(s, rc);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << s.stmt_text();
    ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(s.stmt));
    // Executes, reads the first row and closes the cursor, so it can be called repeatedly. It uses
    // EXPECT because ASSERT returns without a value, which does not compile in a lambda that
    // returns one.
    auto instant = [&]() {
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(s.stmt))) << s.stmt_text();
        SQL_TIMESTAMP_STRUCT ts{};
        EXPECT_EQ(SQL_SUCCESS, SQLFetch(s.stmt)) << s.stmt_text();
        EXPECT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, 1, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, nullptr));
        EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(s.stmt));
        // Seconds since midnight: 10:00:05 gives 36005. Date and fraction are left out.
        return ts.hour * 3600 + ts.minute * 60 + ts.second;
    };
    int first = instant();
    // The instant has a resolution of one second: wait past the next one.
    sleep(2);
    int second = instant();
    // Compared for difference and not for order, because a run across midnight goes from, say,
    // 86399 back to 1.
    EXPECT_NE(first, second);
}

TEST_F(Statements, PyodbcReadsTheDescriptionOfASelect) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "python cannot load a driver built with AddressSanitizer";
#endif
    {
        // A short probe in its own block: it decides whether to skip and goes out of scope before
        // Python makes its own connection.
        Session s(connection());
        ASSERT_TRUE(s.connected);
        SQLRETURN rc = SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts", SQL_NTS);
        SKIP_WITHOUT_EXECUTION(s, rc);
    }
    // Has to outlive the child process, which loads the script from this directory.
    tvtest::TempDir dir;
    // Prints one line per column with the name, the Python type, the internal size, the precision,
    // the scale and whether null is allowed, then the number of rows. That last number is not
    // compared, but fetching the rows must not raise an exception.
    dir.write("describe.py",
              "import pyodbc, sys\n"
              "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
              "cur = c.cursor()\n"
              "cur.execute('SELECT id, name AS account_name, credit_limit_c FROM Accounts')\n"
              "for d in cur.description:\n"
              "    print(d[0], d[1].__name__, d[3], d[4], d[5], d[6])\n"
              "print(len(cur.fetchall()))\n");
    // The connection string contains semicolons, which the shell would take as ends of commands,
    // hence the single quotes. Standard error is merged into the output so that a Python traceback
    // appears in the failure message.
    std::string command = "/usr/bin/python3 " + dir.file("describe.py") + " '" + connection() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string output;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // Zero means that the script ran to its end; an uncaught Python exception makes the exit
    // status non-zero.
    EXPECT_EQ(0, pclose(pipe)) << output;
    // The same facts as in kColumns, seen through pyodbc: size 36, scale 0, and False for a column
    // that allows no nulls.
    EXPECT_NE(std::string::npos, output.find("id str 36 36 0 False")) << output;
    // A plain alias is read in capitals, like every plain name.
    EXPECT_NE(std::string::npos, output.find("ACCOUNT_NAME str 256 256 0 True")) << output;
    // The numeric column has to arrive as Decimal with precision 26 and scale 8; a float here
    // would mean that its SQL type was lost on the way.
    EXPECT_NE(std::string::npos, output.find("credit_limit_c Decimal 26 26 8 True")) << output;
}

}  // namespace
