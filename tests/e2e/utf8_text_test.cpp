// Character functions and LIKE over the server's UTF-8 data (accents, CJK,
// emoji) through the unixODBC driver manager: '_' takes one whole character,
// LEFT, SUBSTRING and the lengths count characters, every text delivered is
// whole characters (as UTF-8 and as UTF-16), and a function's long result is
// never cut where rows are sorted or made distinct.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Whether text is well-formed UTF-8 (no cut or stray sequence).
bool well_formed(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char b = p[i];
        size_t size = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (size == 0 || i + size > n) return false;
        for (size_t k = 1; k < size; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += size;
    }
    return true;
}

class Utf8Text : public tvtest::FakeSugarTest {
protected:
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        dir_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*dir_, sugar().odbc_section("crm_utf8"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }

    // The rows of a query through the driver as SQL_C_CHAR texts, each read
    // whole with SQLGetData, in the order delivered.
    static Rows driver_rows(e2e::Session& s, const std::string& sql) {
        Rows out;
        SQLRETURN rc = SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << "\n" << s.stmt_text();
        SQLSMALLINT columns = 0;
        SQLNumResultCols(s.stmt, &columns);
        std::vector<char> buffer(1 << 17);
        while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(rc = SQLFetch(s.stmt))) {
            std::vector<std::string> row;
            for (SQLSMALLINT c = 1; c <= columns; ++c) {
                SQLLEN length = 0;
                SQLRETURN got = SQLGetData(s.stmt, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buffer.data(),
                                           static_cast<SQLLEN>(buffer.size()), &length);
                EXPECT_EQ(SQL_SUCCESS, got) << sql << "\n" << s.stmt_text();
                row.push_back(length == SQL_NULL_DATA ? "<NULL>" : std::string(buffer.data(), static_cast<size_t>(length)));
            }
            out.push_back(row);
        }
        EXPECT_EQ(SQL_NO_DATA, rc) << sql << "\n" << s.stmt_text();
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        return out;
    }
    static Rows sorted(Rows rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    static Rows server_rows(const std::string& sql) { return sorted(tvtest::sqlite_rows(sugar().database_path(), sql)); }

    static tvtest::TempDir* dir_;
};
tvtest::TempDir* Utf8Text::dir_ = nullptr;

TEST_F(Utf8Text, ScalarFunctionsCountCharacters) {
    e2e::Session s("DSN=crm_utf8");
    ASSERT_TRUE(s.connected);
    Rows got = driver_rows(s,
                           "SELECT {fn LEFT('h\xc3\xa9llo', 2)}, {fn LENGTH('M\xc3\xbcller GmbH')}, "
                           "CHAR_LENGTH('h\xc3\xa9llo'), {fn SUBSTRING('h\xc3\xa9llo', 2, 3)}, "
                           "{fn LOCATE('l', 'h\xc3\xa9llo')}, {fn LOCATE('l', 'h\xc3\xa9llo', 4)}, "
                           "OCTET_LENGTH('h\xc3\xa9llo'), {fn RIGHT('\xe6\x9d\xb1\xe4\xba\xac\xf0\x9f\x9a\x80', 2)}, "
                           "{fn LEFT('\xf0\x9f\x9a\x80x', 1)}");
    Rows want = {{"h\xc3\xa9", "11", "5", "\xc3\xa9ll", "3", "4", "6", "\xe4\xba\xac\xf0\x9f\x9a\x80",
                  "\xf0\x9f\x9a\x80"}};
    EXPECT_EQ(want, got);
}

// name LIKE 'Caf_ %' finds the "Café ..." accounts, and LEFT(name, 4) of each
// is "Café" whole, as UTF-8 and as UTF-16.
TEST_F(Utf8Text, LikeUnderscoreAndLeftTakeWholeCharacters) {
    e2e::Session s("DSN=crm_utf8");
    ASSERT_TRUE(s.connected);
    Rows want = server_rows(
        "SELECT id, name, substr(name, 1, 4), length(substr(name, 1, 4)) FROM accounts "
        "WHERE deleted = 0 AND name LIKE 'Caf_ %'");
    Rows got = sorted(driver_rows(
        s, "SELECT id, name, LEFT(name, 4), {fn LENGTH(LEFT(name, 4))} FROM Accounts WHERE name LIKE 'Caf_ %'"));
    EXPECT_EQ(want, got);
    size_t accented = 0;
    for (const auto& row : got) {
        ASSERT_EQ(4u, row.size());
        EXPECT_TRUE(well_formed(row[2])) << row[1];
        if (row[1].rfind("Caf\xc3\xa9 ", 0) == 0) {
            ++accented;
            EXPECT_EQ("Caf\xc3\xa9", row[2]);
        }
    }
    ASSERT_GT(accented, 0u) << "the sample data has no Caf\xc3\xa9 accounts";

    // The same through SQL_C_WCHAR: four UTF-16 units, the last U+00E9.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
        s.stmt, (SQLCHAR*)"SELECT LEFT(name, 4) FROM Accounts WHERE name LIKE 'Caf\xc3\xa9 %'", SQL_NTS)))
        << s.stmt_text();
    size_t rows = 0;
    while (SQL_SUCCEEDED(SQLFetch(s.stmt))) {
        SQLWCHAR text[16] = {};
        SQLLEN length = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, 1, SQL_C_WCHAR, text, sizeof text, &length)) << s.stmt_text();
        EXPECT_EQ(static_cast<SQLLEN>(4 * sizeof(SQLWCHAR)), length);
        EXPECT_EQ(std::vector<SQLWCHAR>({'C', 'a', 'f', 0xE9}), std::vector<SQLWCHAR>(text, text + 4));
        ++rows;
    }
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    EXPECT_EQ(accented, rows);
}

// LEFT of a long text holds up to its count in characters (up to four bytes
// each): sorted or made distinct, the rows still carry all of it.
TEST_F(Utf8Text, LongFunctionResultsAreNotCutWhereRowsAreKept) {
    e2e::Session s("DSN=crm_utf8");
    ASSERT_TRUE(s.connected);
    Rows want = server_rows(
        "SELECT id, ifnull(substr(description, 1, 5000), '<NULL>'), length(CAST(substr(description, 1, 5000) AS "
        "BLOB)) FROM accounts WHERE deleted = 0");
    for (auto& row : want)
        if (row[1] == "<NULL>") row[2] = "<NULL>";
    const char* queries[] = {
        "SELECT id, LEFT(description, 5000), OCTET_LENGTH(LEFT(description, 5000)) FROM Accounts",
        "SELECT id, LEFT(description, 5000), OCTET_LENGTH(LEFT(description, 5000)) FROM Accounts ORDER BY 2, 1",
        "SELECT DISTINCT id, LEFT(description, 5000), OCTET_LENGTH(LEFT(description, 5000)) FROM Accounts",
    };
    bool multi_byte_long = false;
    for (const auto& row : want)
        if (row[2] != "<NULL>" && std::stoi(row[2]) > 5000 && row[1].size() > 5000) multi_byte_long = true;
    ASSERT_TRUE(multi_byte_long) << "the sample data has no long multi-byte description";
    for (const char* sql : queries) EXPECT_EQ(want, sorted(driver_rows(s, sql))) << sql;
}

// CHAR(0) is one character, U+0000: a text holding it is delivered with its
// length (as UTF-8, as UTF-16, into a bound buffer), also at the end of the
// text, and kept so where rows are sorted or made distinct; conditions count
// and compare it.
TEST_F(Utf8Text, TheNulCharacterIsDeliveredWithItsLength) {
    e2e::Session s("DSN=crm_utf8");
    ASSERT_TRUE(s.connected);
    const std::string nul(1, '\0');
    const char* items =
        "{fn CHAR(0)}, 'a' || {fn CHAR(0)}, {fn CONCAT({fn CHAR(0)}, 'b')}, {fn LENGTH({fn CHAR(0)})}, "
        "{fn SUBSTRING('x' || {fn CHAR(0)} || 'y', 2, 1)}";
    const Rows want = {{nul, "a" + nul, nul + "b", "1", nul}};
    EXPECT_EQ(want, driver_rows(s, std::string("SELECT ") + items));
    EXPECT_EQ(want, driver_rows(s, std::string("SELECT DISTINCT ") + items + " FROM Accounts"));
    EXPECT_EQ(want, driver_rows(s, std::string("SELECT ") + items + " FROM Accounts WHERE id = (SELECT MIN(id) FROM "
                                   "Accounts) ORDER BY 2"));

    // UTF-16, and a bound buffer.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT 'a' || {fn CHAR(0)}, 'a' || {fn CHAR(0)}", SQL_NTS)))
        << s.stmt_text();
    char bound[8] = "zzzzzzz";
    SQLLEN bound_length = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 2, SQL_C_CHAR, bound, sizeof bound, &bound_length));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.stmt)) << s.stmt_text();
    SQLWCHAR wide[8];
    std::fill(std::begin(wide), std::end(wide), SQLWCHAR{'z'});
    SQLLEN wide_length = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, 1, SQL_C_WCHAR, wide, sizeof wide, &wide_length)) << s.stmt_text();
    EXPECT_EQ(static_cast<SQLLEN>(2 * sizeof(SQLWCHAR)), wide_length);
    EXPECT_EQ(std::vector<SQLWCHAR>({'a', 0, 0}), std::vector<SQLWCHAR>(wide, wide + 3));
    EXPECT_EQ(2, bound_length);
    EXPECT_EQ(std::string("a\0\0", 3), std::string(bound, 3));
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    SQLFreeStmt(s.stmt, SQL_UNBIND);

    // Conditions: a name with U+0000 after it is one character longer and no
    // longer equal to the name.
    const Rows named = server_rows("SELECT COUNT(*) FROM accounts WHERE deleted = 0 AND name IS NOT NULL");
    ASSERT_NE("0", named.at(0).at(0));
    EXPECT_EQ(named, driver_rows(s, "SELECT COUNT(*) FROM Accounts WHERE "
                                    "CHAR_LENGTH(name || {fn CHAR(0)}) = CHAR_LENGTH(name) + 1"));
    EXPECT_EQ((Rows{{"0"}}), driver_rows(s, "SELECT COUNT(*) FROM Accounts WHERE name || {fn CHAR(0)} = name"));
    EXPECT_EQ(named, driver_rows(s, "SELECT COUNT(*) FROM Accounts WHERE name || {fn CHAR(0)} > name"));
}

// Texts that differ only at or after a U+0000 are different values where the
// driver keeps rows itself: GROUP BY makes a group of each, DISTINCT and
// UNION keep each, ORDER BY orders them byte-wise (the shorter first), and
// equality joins and IN match them whole.
TEST_F(Utf8Text, TextsDifferingAfterANulAreDifferentWhereRowsAreKept) {
    using namespace std::string_literals;
    e2e::Session s("DSN=crm_utf8");
    ASSERT_TRUE(s.connected);
    const Rows accounts =
        server_rows("SELECT id, CASE WHEN name < 'M' THEN 1 ELSE 0 END FROM accounts WHERE deleted = 0");
    size_t before_m = 0;
    for (const auto& row : accounts) before_m += row.at(1) == "1";
    const size_t after_m = accounts.size() - before_m;
    ASSERT_GT(before_m, 0u);
    ASSERT_GT(after_m, 0u);
    const std::string early = std::to_string(before_m), late = std::to_string(after_m);

    struct Case {
        const char* first;   // the item of the accounts whose name is before 'M'
        const char* second;  // of the others
        std::string a, b;    // their values
    } cases[] = {
        {"'a'", "'a' || {fn CHAR(0)}", "a", "a\0"s},
        {"'a' || {fn CHAR(0)} || 'c'", "'a' || {fn CHAR(0)} || 'b'", "a\0c"s, "a\0b"s},
        {"'a' || {fn CHAR(0)} || {fn CHAR(0)}", "'a' || {fn CHAR(0)}", "a\0\0"s, "a\0"s},
        {"{fn CHAR(0)}", "''", "\0"s, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " and " + c.second);
        const std::string x = std::string("IIF(name < 'M', ") + c.first + ", " + c.second + ")";
        const std::string derived = "(SELECT id, " + x + " AS x FROM Accounts) t";
        const bool a_first = c.a < c.b;
        const Rows groups = a_first ? Rows{{c.a, early}, {c.b, late}} : Rows{{c.b, late}, {c.a, early}};
        EXPECT_EQ(groups, driver_rows(s, "SELECT x, COUNT(*) FROM " + derived + " GROUP BY x ORDER BY x"));
        EXPECT_EQ(groups, sorted(driver_rows(s, "SELECT " + x + ", COUNT(*) FROM Accounts GROUP BY " + x)));
        const Rows distinct = a_first ? Rows{{c.a}, {c.b}} : Rows{{c.b}, {c.a}};
        EXPECT_EQ(distinct, driver_rows(s, "SELECT DISTINCT x FROM " + derived + " ORDER BY x"));
        EXPECT_EQ(distinct, sorted(driver_rows(s, "SELECT DISTINCT " + x + " FROM Accounts")));
        EXPECT_EQ(distinct, sorted(driver_rows(s, "SELECT " + std::string(c.first) + " FROM Accounts UNION SELECT " +
                                                      c.second + " FROM Accounts")));
        // Ordered by the text before the id: all of one value, then all of
        // the other.
        Rows ordered;
        for (const auto& row : accounts) ordered.push_back({row[1] == "1" ? c.a : c.b, row[0]});
        ordered = sorted(ordered);
        EXPECT_EQ(ordered, driver_rows(s, "SELECT x, id FROM " + derived + " ORDER BY x, id"));
        // An equality join and IN over the texts match each row with the
        // rows of the same value only.
        const std::string pairs = std::to_string(before_m * before_m + after_m * after_m);
        EXPECT_EQ((Rows{{pairs}}),
                  driver_rows(s, "SELECT COUNT(*) FROM " + derived + " JOIN (SELECT id AS id2, " + x +
                                     " AS y FROM Accounts) u ON x = y"));
        EXPECT_EQ((Rows{{early}}),
                  driver_rows(s, "SELECT COUNT(*) FROM " + derived + " WHERE x IN (SELECT " + c.first +
                                     " FROM Accounts)"));
    }

    // A long function result with U+0000 after it is another text.
    Rows want;
    for (auto row : server_rows("SELECT id, ifnull(substr(description, 1, 5000), '<NULL>') FROM accounts "
                                "WHERE deleted = 0")) {
        want.push_back(row);
        if (row[1] == "<NULL>") continue;
        row[1] += '\0';
        want.push_back(row);
    }
    ASSERT_GT(want.size(), accounts.size());
    EXPECT_EQ(sorted(want), sorted(driver_rows(s, "SELECT id, LEFT(description, 5000) || {fn CHAR(0)} FROM Accounts "
                                                  "UNION SELECT id, LEFT(description, 5000) FROM Accounts")));
}

}  // namespace
