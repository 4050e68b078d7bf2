// Numbers written with a point are exact, through the unixODBC driver manager
// against the fake SugarCRM server: a change computed from them stores the
// exact decimal (read back from the server's own database, and nothing else
// changed), comparisons and totals of decimals with them are exact, a
// comparison of a decimal field with one is sent in the server's filter and
// gives the rows the driver's own evaluation gives, and a parameter beside
// one keeps every digit it was bound with.
#include <gtest/gtest.h>
#include <jansson.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

using e2e::row_texts;
using e2e::Session;

// A module's stored records as the server holds them: id -> column -> text.
using Stored = std::map<std::string, std::map<std::string, std::string>>;

class ExactNumbers : public tvtest::FakeSugarTest {
protected:
    static std::string connection(const std::string& extra = "") {
        return "DRIVER=" + tvtest::driver_path() + ";uri=" + sugar().base_url() + ";UID=" + tvtest::FakeSugar::user() +
               ";PWD=" + tvtest::FakeSugar::password() + ";" + extra;
    }
    static SQLRETURN exec(Session& s, const std::string& sql) {
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        return SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    }
    static SQLLEN row_count(Session& s) {
        SQLLEN n = -2;
        EXPECT_EQ(SQL_SUCCESS, SQLRowCount(s.stmt, &n));
        return n;
    }
    // The module's records in the server's database.
    static Stored stored(const std::string& module) {
        const std::string db = sugar().database_path();
        std::vector<std::string> names;
        for (const auto& r : tvtest::sqlite_rows(db, "PRAGMA table_info(" + module + ")")) names.push_back(r[1]);
        Stored out;
        for (const auto& r : tvtest::sqlite_rows(db, "SELECT * FROM " + module)) {
            auto& record = out[r[0]];
            for (size_t i = 0; i < r.size() && i < names.size(); ++i) record[names[i]] = r[i];
        }
        return out;
    }
    // "id.column" of every stored value that differs between two readings,
    // the server's own stamps of a change left out.
    static std::vector<std::string> changed(const Stored& before, const Stored& after) {
        std::vector<std::string> out;
        for (const auto& [id, record] : after) {
            auto was = before.find(id);
            for (const auto& [column, value] : record) {
                if (column == "date_modified" || column == "modified_user_id" || column == "modified_by_name") continue;
                if (was == before.end() || was->second.at(column) != value) out.push_back(id + "." + column);
            }
        }
        if (before.size() != after.size()) out.push_back("record count");
        return out;
    }
    // The first record of a module, by id.
    static std::string first_id(const std::string& module) {
        const tvtest::Rows r =
            tvtest::sqlite_rows(sugar().database_path(), "SELECT MIN(id) FROM " + module + " WHERE deleted = 0");
        return r.empty() ? "" : r[0][0];
    }
};

// The sum of two decimals near 2^52 has more digits than a double holds:
// computed through a double it stored 4503599627370496.00 (and ...265.00),
// reporting success. Each UPDATE stores the exact result, at the field's own
// decimals (credit_limit_c eight, the currency amount six), and changes that
// one value only.
TEST_F(ExactNumbers, ChangesComputedFromExactNumbersStoreExactDecimals) {
    struct Case {
        const char* module;
        const char* column;
        const char* start;       // the value set first
        const char* expression;  // then set to this
        const char* stored;      // what the server's database holds
    } cases[] = {
        {"Accounts", "credit_limit_c", "4503599627370495.50", "credit_limit_c + 0.25", "4503599627370495.75000000"},
        {"Opportunities", "amount", "1", "4503599626463264.5 + 0.25", "4503599626463264.750000"},
        {"Accounts", "credit_limit_c", "4503599627370495.50", "credit_limit_c * 2 - 0.01", "9007199254740990.99000000"},
        {"Accounts", "credit_limit_c", "123456789012345678.12345678", "credit_limit_c - 0.00000001",
         "123456789012345678.12345677"},  // every digit decimal(26,8) holds
        {"Opportunities", "amount", "4503599627370495.50", "{fn ROUND(amount / 3, 2)} + 0.005",
         "1501199875790165.175000"},
    };
    Session s(connection());
    ASSERT_TRUE(s.connected);
    for (const Case& c : cases) {
        const std::string id = first_id(c.module);
        ASSERT_FALSE(id.empty());
        const std::string where = " WHERE id = '" + id + "'";
        const std::string update = std::string("UPDATE ") + c.module + " SET " + c.column + " = ";
        SCOPED_TRACE(update + c.expression + where);
        ASSERT_EQ(SQL_SUCCESS, exec(s, update + c.start + where)) << s.stmt_text();
        std::string table = c.module;
        std::transform(table.begin(), table.end(), table.begin(), ::tolower);
        const Stored before = stored(table);
        ASSERT_EQ(SQL_SUCCESS, exec(s, update + c.expression + where)) << s.stmt_text();
        EXPECT_EQ(1, row_count(s));
        const Stored after = stored(table);
        EXPECT_EQ(after.at(id).at(c.column), c.stored);
        EXPECT_EQ(changed(before, after), std::vector<std::string>{id + "." + c.column});
    }
}

// Comparisons and totals of decimals with exact numbers: 0.1 + 0.2 is 0.3,
// a decimal plus 0.25 equals the 18-digit decimal it makes, and a SUM adds
// exactly. Each query gives the same rows with its conditions sent to the
// server and evaluated by the driver alone.
TEST_F(ExactNumbers, ComparisonsAndTotalsAreExact) {
    Session s(connection());
    Session local(connection("filter_local=1"));
    ASSERT_TRUE(s.connected && local.connected);
    const char* const values[] = {"4503599627370495.50", "0.25", "0.30"};
    for (int i = 0; i < 3; ++i) {
        const std::string sql = "INSERT INTO Accounts (id, name, credit_limit_c) VALUES ('e2e-exact-" +
                                std::to_string(i) + "', 'ExactSum', " + values[i] + ")";
        ASSERT_EQ(SQL_SUCCESS, exec(s, sql)) << s.stmt_text();
    }
    struct Case {
        const char* sql;
        std::vector<std::string> rows;
    } cases[] = {
        {"SELECT id FROM Accounts WHERE credit_limit_c = 4503599627370495.50", {"e2e-exact-0"}},
        {"SELECT id FROM Accounts WHERE credit_limit_c = 4503599627370495.5", {"e2e-exact-0"}},
        {"SELECT id FROM Accounts WHERE credit_limit_c = 4503599627370495.51", {}},
        {"SELECT id FROM Accounts WHERE credit_limit_c + 0.25 = 4503599627370495.75", {"e2e-exact-0"}},
        {"SELECT id FROM Accounts WHERE name = 'ExactSum' AND credit_limit_c = 0.1 + 0.2", {"e2e-exact-2"}},
        {"SELECT id FROM Accounts WHERE name = 'ExactSum' AND credit_limit_c > 0.25", {"e2e-exact-0", "e2e-exact-2"}},
        {"SELECT id FROM Accounts WHERE name = 'ExactSum' AND credit_limit_c <= 0.25", {"e2e-exact-1"}},
        {"SELECT SUM(credit_limit_c) FROM Accounts WHERE name = 'ExactSum'", {"4503599627370496.05000000"}},
        {"SELECT SUM(credit_limit_c + 0.25) FROM Accounts WHERE name = 'ExactSum'", {"4503599627370496.80000000"}},
        {"SELECT SUM(0.1) FROM Accounts WHERE name = 'ExactSum'", {"0.3"}},
        {"SELECT MAX(credit_limit_c) - 0.5 FROM Accounts WHERE name = 'ExactSum'", {"4503599627370495.00000000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(row_texts(s, c.sql), c.rows);
        EXPECT_EQ(row_texts(local, c.sql), c.rows);
    }
}

// Whether a query request's filter holds a condition on field.
bool filters_on(const std::string& body, const std::string& field) {
    json_t* root = json_loads(body.c_str(), 0, nullptr);
    bool found = false;
    size_t i;
    json_t* condition;
    json_array_foreach(json_object_get(root, "filter"), i, condition) {
        found = found || json_object_get(condition, field.c_str());
    }
    json_decref(root);
    return found;
}

// A comparison of a decimal or currency field with an exact number goes to
// the server in its filter, and the rows it gives are those the driver's own
// evaluation keeps.
TEST_F(ExactNumbers, ComparisonsWithExactNumbersAreSentToTheServer) {
    Session pushed(connection());
    Session local(connection("filter_local=1"));
    ASSERT_TRUE(pushed.connected && local.connected);
    struct Case {
        const char* sql;
        const char* path;
        const char* field;
    } cases[] = {
        {"SELECT id, amount FROM Opportunities WHERE amount > 0.25", "/Opportunities", "amount"},
        {"SELECT id, amount FROM Opportunities WHERE amount >= 0.1 AND amount < 99999999999.99",
         "/Opportunities", "amount"},
        {"SELECT id, credit_limit_c FROM Accounts WHERE credit_limit_c < 0.5", "/Accounts", "credit_limit_c"},
        {"SELECT id, credit_limit_c FROM Accounts WHERE credit_limit_c = -0.00000001", "/Accounts",
         "credit_limit_c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const std::vector<std::string> want = row_texts(local, c.sql);
        ASSERT_FALSE(want.empty());
        ASSERT_NE(want[0].rfind("error: ", 0), 0u) << want[0];
        sugar().clear_log();
        EXPECT_EQ(row_texts(pushed, c.sql), want);
        bool sent = false;
        for (const auto& r : sugar().requests())
            sent = sent || (r.path.find(c.path) != std::string::npos && filters_on(r.body, c.field));
        EXPECT_TRUE(sent) << "the comparison is in the server's filter";
    }
}

// A parameter beside an exact number is any exact number: described with 38
// digits, eighteen of them decimals, it keeps every digit it is bound with,
// as text or as a double, and is compared with its own value.
TEST_F(ExactNumbers, ParametersBesideExactNumbersKeepTheirDigits) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    const std::string id = first_id("Opportunities");
    ASSERT_FALSE(id.empty());
    char text[64] = "4503599626463264.5";
    SQLLEN text_length = SQL_NTS;
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)("UPDATE Opportunities SET amount = ? + 0.25 WHERE id = '" +
                                                        id + "'").c_str(), SQL_NTS))
        << s.stmt_text();
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLDescribeParam(s.stmt, 1, &type, &size, &digits, &nullable)) << s.stmt_text();
    EXPECT_EQ(SQL_NUMERIC, type);
    EXPECT_EQ(38u, size);
    EXPECT_EQ(18, digits);
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, text,
                                            sizeof text, &text_length));
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(s.stmt)) << s.stmt_text();
    EXPECT_EQ(1, row_count(s));
    EXPECT_EQ(stored("opportunities").at(id).at("amount"), "4503599626463264.750000");
    SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);

    // Compared: a value finer than the literal is not rounded to it.
    struct Compared {
        SQLSMALLINT c_type;
        const char* text;
        double number;
        size_t rows;
    } compared[] = {
        {SQL_C_DOUBLE, nullptr, 0.254, 0},
        {SQL_C_CHAR, "0.254", 0, 0},
        {SQL_C_CHAR, "0.2500", 0, 1},
        {SQL_C_DOUBLE, nullptr, 0.25, 1},
        {SQL_C_CHAR, "1000.25", 0, 0},
    };
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)("SELECT id FROM Opportunities WHERE id = '" + id +
                                                        "' AND ? = 0.25").c_str(), SQL_NTS))
        << s.stmt_text();
    for (const Compared& c : compared) {
        SCOPED_TRACE(c.text ? c.text : std::to_string(c.number));
        double number = c.number;
        std::snprintf(text, sizeof text, "%s", c.text ? c.text : "");
        if (c.c_type == SQL_C_DOUBLE)
            ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0,
                                                    &number, 0, nullptr));
        else
            ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, text,
                                                    sizeof text, &text_length));
        ASSERT_EQ(SQL_SUCCESS, SQLExecute(s.stmt)) << s.stmt_text();
        size_t n = 0;
        while (SQL_SUCCEEDED(SQLFetch(s.stmt))) ++n;
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        EXPECT_EQ(c.rows, n);
    }
}

}  // namespace
