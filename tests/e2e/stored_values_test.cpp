// Every value written is the value stored, or the statement fails and
// nothing is stored: through the unixODBC driver manager against the fake
// SugarCRM server, with parameters (INSERT and UPDATE), literals and
// expressions, SQLSetPos and SQLBulkOperations. Texts holding U+0000 are
// stored whole and their length is the one given; a number with a fraction
// is refused for an integer column; a flag takes a parameter by ODBC's table
// for SQL_BIT and an expression's number as true unless it is 0; subnormal
// and extreme doubles are stored and checked as the numbers they are; a long
// text field kept in a varchar refuses a text longer than its length.
//
// Each case reads the server's database afterwards: the record written holds
// exactly the value expected (doubles by their shortest exact text), no other
// field or record changed, and a refused statement sent no change at all.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/rest_client.h"
#include "e2e/server_records.h"
#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/test_util.h"

namespace {

using namespace std::string_literals;
using e2e::Difference;
using e2e::Records;
using e2e::Session;
using e2e::differences;

// What a case writes: a parameter of a C type (the SQL type it is bound as
// is the one an application binds that C type as), or a literal or
// expression (c_type 0).
struct Input {
    SQLSMALLINT c_type = 0;
    std::vector<unsigned char> data;
    SQLLEN length = 0;
    std::string sql;
};

template <class T>
Input fixed(SQLSMALLINT c_type, T value) {
    Input in;
    in.c_type = c_type;
    in.data.resize(sizeof value);
    std::memcpy(in.data.data(), &value, sizeof value);
    return in;
}
Input text(const std::string& bytes) {
    Input in;
    in.c_type = SQL_C_CHAR;
    in.data.assign(bytes.begin(), bytes.end());
    in.data.push_back(0);
    in.length = static_cast<SQLLEN>(bytes.size());
    return in;
}
// ASCII as UTF-16, U+0000 included.
Input wide(const std::string& ascii) {
    Input in;
    in.c_type = SQL_C_WCHAR;
    for (char c : ascii) {
        in.data.push_back(static_cast<unsigned char>(c));
        in.data.push_back(0);
    }
    in.data.insert(in.data.end(), {0, 0});
    in.length = static_cast<SQLLEN>(ascii.size() * 2);
    return in;
}
Input dbl(double d) { return fixed(SQL_C_DOUBLE, d); }
Input slong(SQLINTEGER n) { return fixed(SQL_C_SLONG, n); }
Input bit(unsigned char b) { return fixed(SQL_C_BIT, b); }
// unscaled / 10^scale, of 18 digits' precision (38 when it needs more).
Input numeric(__int128 unscaled, int scale) {
    SQL_NUMERIC_STRUCT n{};
    unsigned __int128 m = static_cast<unsigned __int128>(unscaled < 0 ? -unscaled : unscaled);
    n.precision = m < static_cast<unsigned __int128>(1000000000000000000ULL) ? 18 : 38;
    n.scale = static_cast<SQLSCHAR>(scale);
    n.sign = unscaled < 0 ? 0 : 1;
    for (int i = 0; i < SQL_MAX_NUMERIC_LEN && m; ++i, m >>= 8) n.val[i] = static_cast<SQLCHAR>(m & 0xFF);
    return fixed(SQL_C_NUMERIC, n);
}
Input literal(const std::string& sql) {
    Input in;
    in.sql = sql;
    return in;
}

SQLSMALLINT bound_sql_type(const Input& in) {
    switch (in.c_type) {
        case SQL_C_CHAR: return SQL_VARCHAR;
        case SQL_C_WCHAR: return SQL_WVARCHAR;
        case SQL_C_DOUBLE: return SQL_DOUBLE;
        case SQL_C_NUMERIC: return SQL_NUMERIC;
        case SQL_C_BIT: return SQL_BIT;
        default: return SQL_INTEGER;
    }
}

enum class Verb { update, insert };

struct Case {
    const char* name;
    Verb verb;
    const char* module;
    const char* column;
    Input input;
    std::string expected;  // the field's stored text, or "!SQLSTATE" when the statement is refused
};

class StoredValues : public tvtest::FakeSugarTest {
protected:
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        ini_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*ini_, sugar().odbc_section("crm_stored_values"));
        Session s(connection());
        ASSERT_TRUE(s.connected);
        for (const char* sql : {"INSERT INTO Accounts (id, name) VALUES ('sv-account', 'Stored values')",
                                "INSERT INTO Cases (id, name) VALUES ('sv-case', 'Stored values')",
                                "INSERT INTO Contacts (id, last_name) VALUES ('sv-contact', 'Stored')",
                                "INSERT INTO tvx_Specimens (id, name) VALUES ('sv-specimen', 'Stored values')"})
            ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)sql, SQL_NTS)) << sql << "\n" << s.stmt_text();
    }
    static void TearDownTestSuite() {
        delete ini_;
        ini_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }
    static std::string connection() { return "DSN=crm_stored_values"; }

    // The record each module's cases update.
    static std::string record_of(const std::string& module) {
        if (module == "Accounts") return "sv-account";
        if (module == "Cases") return "sv-case";
        if (module == "Contacts") return "sv-contact";
        return "sv-specimen";
    }

    static Records records(const std::string& module) {
        std::string table = module;
        for (char& ch : table) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return e2e::stored_records(sugar().database_path(), table);
    }

    // The requests that change records (not reads, not logins).
    static size_t change_requests() {
        size_t n = 0;
        for (auto& r : sugar().requests())
            if (r.method != "GET" && r.path.find("oauth2") == std::string::npos) ++n;
        return n;
    }

    // Empties a field of a record through the server's own interface, so
    // that whatever a case writes shows as a change.
    static void empty_field(const std::string& module, const std::string& id, const std::string& field) {
        e2e::RestClient rest(sugar());
        auto [status, body] = rest.call("PUT", "/rest/v11_4/" + module + "/" + id, "{\"" + field + "\": null}");
        ASSERT_EQ(200, status) << body;
    }

    // Runs the statement of a case: SQL_SUCCESS and friends, or SQL_ERROR.
    static SQLRETURN run(Session& s, const Case& c, const std::string& id) {
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
        const bool parameter = c.input.c_type != 0;
        const std::string value = parameter ? "?" : c.input.sql;
        const std::string sql =
            c.verb == Verb::update
                ? "UPDATE " + std::string(c.module) + " SET " + c.column + " = " + value + " WHERE id = '" + id + "'"
                : "INSERT INTO " + std::string(c.module) + " (id, " + c.column + ") VALUES ('" + id + "', " + value +
                      ")";
        static std::vector<unsigned char> buffer;
        static SQLLEN length;
        if (parameter) {
            buffer = c.input.data;
            length = c.input.length;
            const SQL_NUMERIC_STRUCT* structure = reinterpret_cast<const SQL_NUMERIC_STRUCT*>(buffer.data());
            const SQLULEN size = c.input.c_type == SQL_C_WCHAR ? static_cast<SQLULEN>(length / 2 + 1)
                                 : c.input.c_type == SQL_C_CHAR ? static_cast<SQLULEN>(length + 1)
                                 : c.input.c_type == SQL_C_NUMERIC ? structure->precision
                                                                   : 18;
            const SQLSMALLINT digits = c.input.c_type == SQL_C_NUMERIC ? structure->scale : 0;
            SQLRETURN rc = SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, c.input.c_type, bound_sql_type(c.input), size,
                                            digits, buffer.data(), static_cast<SQLLEN>(buffer.size()), &length);
            if (rc != SQL_SUCCESS) return rc;
        }
        return SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    }

    // Runs each case and checks what the server stores.
    static void check_cases(const std::vector<Case>& cases) {
        Session s(connection());
        ASSERT_TRUE(s.connected);
        static int k = 0;  // new records of the whole suite
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string id = c.verb == Verb::update ? record_of(c.module) : "sv-new-" + std::to_string(++k);
            if (c.verb == Verb::update) {
                ASSERT_NO_FATAL_FAILURE(empty_field(c.module, id, c.column));
            }
            const Records before = records(c.module);
            sugar().clear_log();
            const SQLRETURN rc = run(s, c, id);
            const std::string state = rc == SQL_ERROR ? s.first_state() : "";
            const std::vector<Difference> changed = differences(before, records(c.module));
            if (c.expected[0] == '!') {
                EXPECT_EQ(SQL_ERROR, rc);
                EXPECT_EQ(c.expected.substr(1), state) << s.stmt_text();
                EXPECT_EQ(0u, change_requests()) << "nothing is sent for a refused value";
                EXPECT_EQ(std::vector<Difference>{}, changed) << "a refused value changes nothing";
                continue;
            }
            EXPECT_EQ(SQL_SUCCESS, rc) << s.stmt_text();
            if (c.verb == Verb::update) {
                EXPECT_EQ(std::vector<Difference>({{id, c.column, c.expected}}), changed);
            } else {
                EXPECT_EQ(std::vector<Difference>({{id, "", "<new>"}}), changed);
                const Records after = records(c.module);
                auto made = after.find(id);
                ASSERT_NE(after.end(), made);
                EXPECT_EQ((Difference{id, c.column, c.expected}), (Difference{id, c.column, made->second.at(c.column)}));
            }
        }
    }

    static tvtest::TempDir* ini_;
};

tvtest::TempDir* StoredValues::ini_ = nullptr;

const std::string k22001 = "!22001", k22003 = "!22003";

// A text parameter is as long as the length given: U+0000 inside it is
// stored with the rest (name, varchar, phone and url fields alike), and the
// length check counts every character, not those before the NUL.
TEST_F(StoredValues, TextParametersHoldingNulAreStoredWhole) {
    const std::string past_the_length = "a\0"s + std::string(200, 'b');
    check_cases({
        {"char into a varchar", Verb::update, "Accounts", "rating", text("q\0z"s), "q\0z"s},
        {"wide char into a varchar", Verb::update, "Accounts", "rating", wide("q\0z"s), "q\0z"s},
        {"char into a name", Verb::update, "Accounts", "name", text("Acme\0Two"s), "Acme\0Two"s},
        {"wide char into a phone", Verb::update, "Accounts", "phone_office", wide("555\0" "1234"s), "555\0" "1234"s},
        {"char into a url", Verb::update, "Accounts", "website", text("http://x\0y"s), "http://x\0y"s},
        {"char into a long text", Verb::update, "Accounts", "description", text("end\0"s), "end\0"s},
        {"inserted char into a varchar", Verb::insert, "Accounts", "rating", text("i\0j"s), "i\0j"s},
        {"inserted wide char into a name", Verb::insert, "Accounts", "name", wide("n\0m"s), "n\0m"s},
        {"a NUL then more than the varchar's 100", Verb::update, "Accounts", "rating", text(past_the_length),
         k22001},
        {"the same as wide text", Verb::update, "Accounts", "rating", wide(past_the_length), k22001},
        {"the same inserted", Verb::insert, "Accounts", "rating", text(past_the_length), k22001},
    });
}

// A number that would lose its fraction is refused for an integer column
// (INTEGER, BIGINT, SMALLINT), whatever numeric C type it comes in, as the
// text '4.5' is; a whole number in a floating or exact type is taken.
TEST_F(StoredValues, NumbersWithAFractionAreRefusedForIntegerColumnsOrRounded) {
    check_cases({
        {"double 4.5 into an INTEGER", Verb::update, "Accounts", "headcount_c", dbl(4.5), k22001},
        {"double -5.7 into an INTEGER", Verb::update, "Accounts", "headcount_c", dbl(-5.7), k22001},
        {"numeric 4.5 into an INTEGER", Verb::update, "Accounts", "headcount_c", numeric(45, 1), k22001},
        {"text 4.5 into an INTEGER", Verb::update, "Accounts", "headcount_c", text("4.5"), k22001},
        {"double 4.5 into a BIGINT", Verb::update, "Accounts", "market_cap_c", dbl(4.5), k22001},
        {"numeric -5.7 into a BIGINT", Verb::update, "Accounts", "market_cap_c", numeric(-57, 1), k22001},
        {"double 4.5 into a SMALLINT", Verb::update, "tvx_Specimens", "shelf", dbl(4.5), k22001},
        {"inserted double 4.5", Verb::insert, "Accounts", "headcount_c", dbl(4.5), k22001},
        {"double 4.0 into an INTEGER", Verb::update, "Accounts", "headcount_c", dbl(4.0), "4"},
        {"numeric 4.0 into a BIGINT", Verb::update, "Accounts", "market_cap_c", numeric(40, 1), "4"},
        {"double -3.0 into a SMALLINT", Verb::update, "tvx_Specimens", "shelf", dbl(-3.0), "-3"},
        {"double past an INTEGER", Verb::update, "Accounts", "headcount_c", dbl(3e9 + 0.5), k22003},
        // Text is read exactly, not through a double that drops the half.
        {"text -2^63 - 0.5 into a BIGINT", Verb::update, "Accounts", "market_cap_c",
         text("-9223372036854775808.5"), k22001},
        {"text 2^63 - 1 with a zero fraction", Verb::update, "Accounts", "market_cap_c",
         text("9223372036854775807.0"), "9223372036854775807"},
        // Every digit of a text counts, past 38 too.
        {"text with a digit past 38 into an INTEGER", Verb::update, "Accounts", "headcount_c",
         text("1.00000000000000000000000000000000000001"), k22001},
        {"wide text with a digit past 38", Verb::update, "Accounts", "headcount_c",
         wide("1.00000000000000000000000000000000000001"), k22001},
        {"inserted text with a digit far past 38", Verb::insert, "Accounts", "market_cap_c",
         text("7.0000000000000000000000000000000000000000000000000000000001"), k22001},
        // A literal or an expression is rounded, in decimal and half away
        // from zero, as an assignment rounds, never cut.
        {"literal 4.5 into an INTEGER", Verb::update, "Accounts", "headcount_c", literal("4.5"), "5"},
        {"literal -2.5 into an INTEGER", Verb::update, "Accounts", "headcount_c", literal("-2.5"), "-3"},
        {"literal 4.4999 into an INTEGER", Verb::update, "Accounts", "headcount_c", literal("4.4999"), "4"},
        {"expression 10 - 0.4 into a SMALLINT", Verb::update, "tvx_Specimens", "shelf", literal("10 - 0.4"), "10"},
        {"double expression 2.5e0 into a BIGINT", Verb::update, "Accounts", "market_cap_c", literal("2.5e0"), "3"},
        {"inserted literal -5.7", Verb::insert, "Accounts", "headcount_c", literal("-5.7"), "-6"},
        {"literal rounded past a BIGINT", Verb::update, "Accounts", "market_cap_c",
         literal("9223372036854775807.5"), k22003},
        // A text literal or expression is read as the number it is, every
        // digit, and rounded the same way.
        {"text literal 2.5 into an INTEGER", Verb::update, "Accounts", "headcount_c", literal("'2.5'"), "3"},
        {"text literal -2.5 into an INTEGER", Verb::update, "Accounts", "headcount_c", literal("'-2.5'"), "-3"},
        {"text expression 2 || .5 into a SMALLINT", Verb::update, "tvx_Specimens", "shelf", literal("'2' || '.5'"),
         "3"},
        {"text literal rounded past an INTEGER", Verb::update, "Accounts", "headcount_c", literal("'2147483647.5'"),
         k22003},
        {"text literal rounded past a BIGINT", Verb::update, "Accounts", "market_cap_c",
         literal("'-9223372036854775808.5'"), k22003},
        {"inserted text literal -5.5", Verb::insert, "Accounts", "headcount_c", literal("'-5.5'"), "-6"},
    });
}

// A flag's parameter follows ODBC's table for SQL_BIT: 0 and 1 are taken, a
// number between 0 and 2 other than 1 loses digits (22001), one below 0 or
// from 2 up is out of range (22003). A literal or expression is true unless
// it is 0, tested before anything is cut: -0.5 and 0.5 are true.
TEST_F(StoredValues, FlagsTakeParametersAsBitsAndExpressionsAsTruths) {
    check_cases({
        {"double 0", Verb::update, "Accounts", "verified_c", dbl(0), "0"},
        {"double 1", Verb::update, "Accounts", "verified_c", dbl(1), "1"},
        {"double 0.5", Verb::update, "Accounts", "verified_c", dbl(0.5), k22001},
        {"double 1.5", Verb::update, "Cases", "portal_viewable", dbl(1.5), k22001},
        {"double -0.5", Verb::update, "Accounts", "verified_c", dbl(-0.5), k22003},
        {"slong 2", Verb::update, "Accounts", "verified_c", slong(2), k22003},
        {"slong -1", Verb::update, "Cases", "portal_viewable", slong(-1), k22003},
        {"numeric 0.5", Verb::update, "Accounts", "verified_c", numeric(5, 1), k22001},
        {"text 0.5", Verb::update, "Accounts", "verified_c", text("0.5"), k22001},
        {"text 1", Verb::update, "Accounts", "verified_c", text("1"), "1"},
        {"bit 1", Verb::update, "Cases", "portal_viewable", bit(1), "1"},
        {"inserted double 0.5", Verb::insert, "Cases", "portal_viewable", dbl(0.5), k22001},
        {"literal -0.5", Verb::update, "Accounts", "verified_c", literal("-0.5"), "1"},
        {"literal 0.5", Verb::update, "Cases", "portal_viewable", literal("0.5"), "1"},
        {"literal 2", Verb::update, "Accounts", "verified_c", literal("2"), "1"},
        {"literal 0.0", Verb::update, "Accounts", "verified_c", literal("0.0"), "0"},
        {"text literal 0.5", Verb::update, "Accounts", "verified_c", literal("'0.5'"), "1"},
        {"expression 1 - 1.5", Verb::update, "Accounts", "verified_c", literal("1 - 1.5"), "1"},
        {"double expression 0.25e0", Verb::update, "Accounts", "verified_c", literal("0.25e0"), "1"},
        {"inserted literal -0.5", Verb::insert, "Cases", "portal_viewable", literal("-0.5"), "1"},
        {"inserted literal 0", Verb::insert, "Cases", "portal_viewable", literal("0"), "0"},
        // A parameter is placed exactly against 0, 1 and 2, never through a
        // double: 1.00000000000000000001 is not 1.
        {"text 1 and a digit past 19 zeros", Verb::update, "Accounts", "verified_c", text("1.00000000000000000001"),
         k22001},
        {"wide text 1 and a digit past 19 zeros", Verb::update, "Cases", "portal_viewable",
         wide("1.00000000000000000001"), k22001},
        {"numeric 1 and a digit past 19 zeros", Verb::update, "Accounts", "verified_c",
         numeric(static_cast<__int128>(10000000000) * 10000000000 + 1, 20), k22001},
        {"text just below 2", Verb::update, "Accounts", "verified_c", text("1.99999999999999999999"), k22001},
    });
}

// Subnormal doubles, and the largest and smallest normal ones, are stored
// as written and the server's answer is compared as the numbers they are:
// no "the server did not take the value" for a value it holds exactly.
TEST_F(StoredValues, ExtremeDoublesAreStoredAndCheckedAsTheyAre) {
    check_cases({
        {"literal 1e-310", Verb::update, "Accounts", "score_c", literal("1e-310"), "1e-310"},
        {"literal 5e-324", Verb::update, "Accounts", "score_c", literal("5e-324"), "5e-324"},
        {"literal just below the smallest normal", Verb::update, "Accounts", "score_c",
         literal("2.225073858507201e-308"), "2.225073858507201e-308"},
        {"literal smallest normal", Verb::update, "Accounts", "score_c", literal("2.2250738585072014e-308"),
         "2.2250738585072014e-308"},
        {"literal largest", Verb::update, "Accounts", "score_c", literal("1.7976931348623157e308"),
         "1.7976931348623157e+308"},
        {"literal most negative", Verb::update, "Accounts", "score_c", literal("-1.7976931348623157e308"),
         "-1.7976931348623157e+308"},
        {"double 1e-310", Verb::update, "Accounts", "score_c", dbl(1e-310), "1e-310"},
        {"double 5e-324", Verb::update, "Accounts", "score_c", dbl(5e-324), "5e-324"},
        {"double -2.225073858507201e-308", Verb::update, "Accounts", "score_c", dbl(-2.225073858507201e-308),
         "-2.225073858507201e-308"},
        {"inserted double 1e-310", Verb::insert, "Accounts", "score_c", dbl(1e-310), "1e-310"},
        {"text 4.9e-324", Verb::update, "Accounts", "score_c", text("4.9e-324"), "5e-324"},
    });
}

// A long text field kept in a varchar ("dbType" varchar with a "len") keeps
// that many characters, as a plain text field does: a longer text is
// refused before anything is sent.
TEST_F(StoredValues, ALongTextFieldKeptInAVarcharRefusesTextsPastItsLength) {
    auto umlauts = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "\xc3\xa4";
        return s;
    };
    const std::string full(150, 's');
    const std::string longer(151, 's');
    check_cases({
        {"150 characters", Verb::update, "Accounts", "billing_address_street", text(full), full},
        {"151 characters", Verb::update, "Accounts", "billing_address_street", text(longer), k22001},
        {"151 wide characters", Verb::update, "Accounts", "shipping_address_street", wide(longer), k22001},
        {"151 characters of a literal", Verb::update, "Accounts", "billing_address_street",
         literal("'" + longer + "'"), k22001},
        {"150 characters and one more by an expression", Verb::update, "Accounts", "billing_address_street",
         literal("'" + full + "' || 'x'"), k22001},
        {"151 characters inserted", Verb::insert, "Accounts", "billing_address_street", text(longer), k22001},
        {"a contact's street", Verb::update, "Contacts", "primary_address_street", text(longer), k22001},
        {"150 two-byte characters", Verb::update, "Contacts", "primary_address_street", text(umlauts(150)),
         umlauts(150)},
        {"151 two-byte characters", Verb::update, "Contacts", "primary_address_street", text(umlauts(151)),
         k22001},
    });
}

// U+0000 made by an expression is part of the text written: 'a' ||
// CHAR(0) || 'b' is three characters, and CHAR(0) alone one.
TEST_F(StoredValues, NulMadeByAnExpressionIsStored) {
    check_cases({
        {"a CHAR(0) b", Verb::update, "Accounts", "rating", literal("'a' || {fn CHAR(0)} || 'b'"), "a\0b"s},
        {"CHAR(0) at the end", Verb::update, "Accounts", "description", literal("'a' || {fn CHAR(0)}"), "a\0"s},
        {"CONCAT with CHAR(0)", Verb::insert, "Accounts", "description", literal("{fn CONCAT({fn CHAR(0)}, 'x')}"),
         "\0x"s},
        // The server trims U+0000 around a varchar's text, as PHP's trim()
        // does, and the driver takes that as the value written.
        {"CHAR(0) around a varchar's text", Verb::update, "Accounts", "rating",
         literal("{fn CHAR(0)} || 'y' || {fn CHAR(0)}"), "y"},
    });
}

// A change of several rows writing a subnormal double goes through every
// row: none stops at "the server did not take the value".
TEST_F(StoredValues, ASubnormalDoubleWrittenToSeveralRowsChangesThemAll) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    for (int i = 1; i <= 3; ++i) {
        const std::string sql =
            "INSERT INTO Accounts (id, name) VALUES ('sv-many-" + std::to_string(i) + "', 'Many')";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << s.stmt_text();
    }
    const Records before = records("Accounts");
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt,
                                         (SQLCHAR*)"UPDATE Accounts SET score_c = 1e-310 WHERE id LIKE 'sv-many-%'",
                                         SQL_NTS))
        << s.stmt_text();
    SQLLEN rows = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLRowCount(s.stmt, &rows));
    EXPECT_EQ(3, rows);
    EXPECT_EQ(std::vector<Difference>({{"sv-many-1", "score_c", "1e-310"},
                                       {"sv-many-2", "score_c", "1e-310"},
                                       {"sv-many-3", "score_c", "1e-310"}}),
              differences(before, records("Accounts")));
}

// SQLSetPos (SQL_UPDATE) and SQLBulkOperations (SQL_ADD) convert their bound
// columns by the same rules: a text holding U+0000 is stored whole, a
// number with a fraction is refused for an integer column, a flag takes a
// bit.
TEST_F(StoredValues, BoundColumnsOfSetPosAndBulkAddAreStoredWholeOrRefused) {
    struct Row {
        const char* name;
        const char* column;
        Input input;
        std::string expected;
    };
    const Row rows[] = {
        {"char with U+0000", "rating", text("p\0q"s), "p\0q"s},
        {"wide char with U+0000", "name", wide("w\0x"s), "w\0x"s},
        {"double 4.5 into an INTEGER", "headcount_c", dbl(4.5), k22001},
        {"double 4.0 into an INTEGER", "headcount_c", dbl(4.0), "4"},
        {"slong 2 into a flag", "verified_c", slong(2), k22003},
        {"double 0.5 into a flag", "verified_c", dbl(0.5), k22001},
        {"slong 1 into a flag", "verified_c", slong(1), "1"},
        {"151 characters into a street", "billing_address_street", text(std::string(151, 's')), k22001},
        {"text with a digit past 38 into an INTEGER", "headcount_c",
         text("1.00000000000000000000000000000000000001"), k22001},
        {"text 1 and a digit past 19 zeros into a flag", "verified_c", text("1.00000000000000000001"), k22001},
        {"text with a digit past 38 into a decimal", "credit_limit_c",
         text("0.000000000000000000000000000000000000001"), k22001},
        {"text of 39 whole digits into a decimal", "credit_limit_c", text("1e39"), k22003},
        {"text of 20 whole digits into a decimal", "credit_limit_c", text("12345678901234567890.12345678"), k22003},
    };
    Session s(connection());
    ASSERT_TRUE(s.connected);
    int k = 0;
    for (const Row& r : rows) {
        for (bool add : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (add ? " (SQLBulkOperations)" : " (SQLSetPos)"));
            const std::string id = add ? "sv-bulk-" + std::to_string(++k) : "sv-account";
            if (!add) {
                ASSERT_NO_FATAL_FAILURE(empty_field("Accounts", id, r.column));
            }
            SQLFreeStmt(s.stmt, SQL_CLOSE);
            SQLFreeStmt(s.stmt, SQL_UNBIND);
            ASSERT_EQ(SQL_SUCCESS,
                      SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_ROWVER, 0));
            const std::string sql = "SELECT id, " + std::string(r.column) + " FROM Accounts WHERE id = 'sv-account'";
            ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << s.stmt_text();
            ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.stmt, SQL_FETCH_FIRST, 0)) << s.stmt_text();
            char id_buffer[40];
            std::snprintf(id_buffer, sizeof id_buffer, "%s", id.c_str());
            SQLLEN id_length = SQL_NTS;
            std::vector<unsigned char> buffer = r.input.data;
            SQLLEN length = r.input.length;
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_CHAR, id_buffer, sizeof id_buffer, &id_length));
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 2, r.input.c_type, buffer.data(),
                                              static_cast<SQLLEN>(buffer.size()), &length));
            const Records before = records("Accounts");
            sugar().clear_log();
            const SQLRETURN rc = add ? SQLBulkOperations(s.stmt, SQL_ADD) : SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
            const std::vector<Difference> changed = differences(before, records("Accounts"));
            if (r.expected[0] == '!') {
                EXPECT_EQ(SQL_ERROR, rc);
                EXPECT_EQ(r.expected.substr(1), s.first_state()) << s.stmt_text();
                EXPECT_EQ(0u, change_requests());
                EXPECT_EQ(std::vector<Difference>{}, changed);
                continue;
            }
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << s.stmt_text();
            if (add) {
                EXPECT_EQ(std::vector<Difference>({{id, "", "<new>"}}), changed);
                EXPECT_EQ(r.expected, records("Accounts")[id][r.column]);
            } else {
                EXPECT_EQ(std::vector<Difference>({{id, r.column, r.expected}}), changed);
            }
        }
    }
}

}  // namespace
