// Decimal and currency fields through the unixODBC driver manager against
// the fake SugarCRM server, at the precision and scale of their definition
// (tvx_Specimens.ratio a decimal(30,12), value_estimate and
// Opportunities.amount currency's decimal(26,6), Accounts.credit_limit_c a
// decimal(26,8), Cases.hours_to_first_response a decimal(12,2)): described
// so everywhere, read and compared with every digit, written with every
// digit, checked against the server's stored records. Digits past a field's
// scale follow one rule: a literal or expression is rounded half away from
// zero, a parameter that would lose a non-zero digit is refused with 22001.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

using e2e::Session;

class DecimalFields : public tvtest::FakeSugarTest {
protected:
    static tvtest::TempDir* ini_;

    // A data source of the suite's own, in a private ini directory: the
    // driver manager settles where it reads its ini files at its first use.
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        ini_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*ini_, sugar().odbc_section("crm_decimal_fields"));
    }
    static void TearDownTestSuite() {
        delete ini_;
        ini_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }
    static std::string connection(const std::string& extra = "") { return "DSN=crm_decimal_fields" + extra; }
    static SQLRETURN exec(Session& s, const std::string& sql) {
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
        return SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    }
    // The server's stored rows of a query on its own database.
    static tvtest::Rows server(const std::string& sql) { return tvtest::sqlite_rows(sugar().database_path(), sql); }
    // A field of a record as the server stores it.
    static std::string stored(const std::string& table, const std::string& id, const std::string& column) {
        const tvtest::Rows rows = server("SELECT " + column + " FROM " + table + " WHERE id = '" + id + "'");
        return rows.size() == 1 ? rows[0][0] : "<no record>";
    }
    // Every field of a record but `column` and the stamps the server sets on
    // each change: what must not change when `column` is written.
    static tvtest::Rows others(const std::string& table, const std::string& id, const std::string& column) {
        tvtest::Rows rows = server("SELECT * FROM " + table + " WHERE id = '" + id + "'");
        tvtest::Rows names = server("SELECT name FROM pragma_table_info('" + table + "')");
        for (auto& row : rows)
            for (size_t i = names.size(); i-- > 0;)
                if (names[i][0] == column || names[i][0] == "date_modified" || names[i][0] == "modified_user_id" ||
                    names[i][0] == "modified_by_name")
                    row.erase(row.begin() + static_cast<long>(i));
        return rows;
    }
    // After a write into value_estimate of a record holding 7: the text
    // stored, or a refusal that stored nothing, with 22001 (want none) or
    // the SQLSTATE of a want "!SQLSTATE"; and nothing else of the record
    // changed.
    static void expect_written(SQLRETURN rc, const std::string& diagnostics, const std::string& id, const char* want,
                               const tvtest::Rows& rest) {
        if (want && want[0] != '!') {
            EXPECT_EQ(SQL_SUCCESS, rc) << diagnostics;
            EXPECT_EQ(want, stored("tvx_specimens", id, "value_estimate"));
        } else {
            EXPECT_EQ(SQL_ERROR, rc);
            const std::string state = want ? want + 1 : "22001";
            EXPECT_NE(std::string::npos, diagnostics.find(state)) << state << ": " << diagnostics;
            EXPECT_EQ("7.000000", stored("tvx_specimens", id, "value_estimate")) << "nothing stored";
        }
        EXPECT_EQ(rest, others("tvx_specimens", id, "value_estimate"));
    }
    static void set_seven(Session& s, const std::string& id) {
        ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE tvx_Specimens SET value_estimate = 7 WHERE id = '" + id + "'"))
            << s.stmt_text();
    }
    // The first column of each row, read as text.
    static std::vector<std::string> texts(Session& s, const std::string& sql) {
        std::vector<std::string> out;
        EXPECT_TRUE(SQL_SUCCEEDED(exec(s, sql))) << sql << "\n" << s.stmt_text();
        char text[128];
        SQLLEN length = 0;
        while (SQL_SUCCEEDED(SQLFetch(s.stmt))) {
            EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(s.stmt, 1, SQL_C_CHAR, text, sizeof text, &length)));
            out.push_back(length == SQL_NULL_DATA ? "<NULL>" : text);
        }
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        return out;
    }
};
tvtest::TempDir* DecimalFields::ini_ = nullptr;

// A decimal text with no trailing fraction zeros (and no point when none is
// left): one number, one text.
std::string plain(std::string text) {
    if (text.find('.') == std::string::npos) return text;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text == "-0" ? "0" : text;
}

// A numeric structure of a decimal text ("-12.345").
SQL_NUMERIC_STRUCT numeric_of(const std::string& text) {
    SQL_NUMERIC_STRUCT n{};
    n.sign = text[0] == '-' ? 0 : 1;
    unsigned __int128 value = 0;
    int scale = 0;
    bool fraction = false;
    for (char c : text) {
        if (c == '.') fraction = true;
        if (c < '0' || c > '9') continue;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (fraction) ++scale;
    }
    n.precision = 38;
    n.scale = static_cast<SQLSCHAR>(scale);
    for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) n.val[i] = static_cast<SQLCHAR>(value >> (8 * i));
    return n;
}

// The decimal text of a numeric structure.
std::string text_of(const SQL_NUMERIC_STRUCT& n) {
    unsigned __int128 value = 0;
    for (int i = SQL_MAX_NUMERIC_LEN; i-- > 0;) value = (value << 8) | n.val[i];
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    if (n.scale > 0) {
        const size_t scale = static_cast<size_t>(n.scale);
        if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
        digits.insert(digits.size() - scale, ".");
    }
    return (n.sign ? "" : "-") + digits;
}

struct Field {
    const char* table;
    const char* column;
    SQLULEN precision;
    SQLSMALLINT scale;
    bool writable;
    SQLLEN money;  // SQL_DESC_FIXED_PREC_SCALE: a currency's digits are the server's own
};
const Field kFields[] = {
    {"tvx_Specimens", "ratio", 30, 12, true, SQL_FALSE},
    {"tvx_Specimens", "value_estimate", 26, 6, true, SQL_TRUE},
    {"Opportunities", "amount", 26, 6, true, SQL_TRUE},
    {"Accounts", "credit_limit_c", 26, 8, true, SQL_FALSE},
    {"Cases", "hours_to_first_response", 12, 2, false, SQL_FALSE},  // read-only: not written
};

// SQLDescribeCol, SQLColumns, SQLDescribeParam (a compared and a stored
// parameter) and INFO_SCHEMA.COLUMNS all give each field the precision and
// scale of its definition; SQLColAttribute its display size and octet
// length (a sign and a point besides the digits), and whether it is money.
TEST_F(DecimalFields, EachIsDescribedWithItsOwnPrecisionAndScale) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    for (const Field& f : kFields) {
        const std::string table = f.table, column = f.column;
        SCOPED_TRACE(table + "." + column);
        SQLSMALLINT type = 0, digits = -1, nullable = 0, name_length = 0;
        SQLULEN size = 0;
        SQLCHAR name[64];
        ASSERT_EQ(SQL_SUCCESS, exec(s, "SELECT " + column + " FROM " + table + " WHERE id = 'none'"))
            << s.stmt_text();
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(s.stmt, 1, name, sizeof name, &name_length, &type, &size, &digits,
                                              &nullable));
        EXPECT_EQ(SQL_NUMERIC, type) << "SQLDescribeCol";
        EXPECT_EQ(f.precision, size) << "SQLDescribeCol";
        EXPECT_EQ(f.scale, digits) << "SQLDescribeCol";
        SQLLEN display = 0, octets = 0, money = -1, old_money = -1;
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(s.stmt, 1, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display));
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(s.stmt, 1, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets));
        ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(s.stmt, 1, SQL_DESC_FIXED_PREC_SCALE, nullptr, 0, nullptr, &money));
        ASSERT_EQ(SQL_SUCCESS, SQLColAttributes(s.stmt, 1, SQL_COLUMN_MONEY, nullptr, 0, nullptr, &old_money));
        EXPECT_EQ(static_cast<SQLLEN>(f.precision) + 2, display) << "SQL_DESC_DISPLAY_SIZE";
        EXPECT_EQ(static_cast<SQLLEN>(f.precision) + 2, octets) << "SQL_DESC_OCTET_LENGTH";
        EXPECT_EQ(f.money, money) << "SQL_DESC_FIXED_PREC_SCALE";
        EXPECT_EQ(f.money, old_money) << "SQL_COLUMN_MONEY";

        SQLFreeStmt(s.stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLColumns(s.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)f.table, SQL_NTS,
                                          (SQLCHAR*)f.column, SQL_NTS));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.stmt)) << s.stmt_text();
        SQLSMALLINT data_type = 0, decimal_digits = -1, radix = 0;
        SQLINTEGER column_size = 0, buffer_length = 0;
        SQLLEN ind = 0;
        SQLGetData(s.stmt, 5, SQL_C_SSHORT, &data_type, 0, &ind);
        SQLGetData(s.stmt, 7, SQL_C_SLONG, &column_size, 0, &ind);
        SQLGetData(s.stmt, 8, SQL_C_SLONG, &buffer_length, 0, &ind);
        SQLGetData(s.stmt, 9, SQL_C_SSHORT, &decimal_digits, 0, &ind);
        SQLGetData(s.stmt, 10, SQL_C_SSHORT, &radix, 0, &ind);
        EXPECT_EQ(SQL_NUMERIC, data_type) << "SQLColumns";
        EXPECT_EQ(static_cast<SQLINTEGER>(f.precision), column_size) << "SQLColumns";
        EXPECT_EQ(static_cast<SQLINTEGER>(f.precision) + 2, buffer_length) << "SQLColumns: a sign and a point";
        EXPECT_EQ(f.scale, decimal_digits) << "SQLColumns";
        EXPECT_EQ(10, radix) << "SQLColumns";
        EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.stmt));

        std::vector<std::string> statements = {"SELECT id FROM " + table + " WHERE " + column + " = ?"};
        if (f.writable) statements.push_back("INSERT INTO " + table + " (name, " + column + ") VALUES ('x', ?)");
        for (const std::string& sql : statements) {
            SQLFreeStmt(s.stmt, SQL_CLOSE);
            ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << sql << s.stmt_text();
            type = 0;
            size = 0;
            digits = -1;
            ASSERT_EQ(SQL_SUCCESS, SQLDescribeParam(s.stmt, 1, &type, &size, &digits, &nullable)) << s.stmt_text();
            EXPECT_EQ(SQL_NUMERIC, type) << sql;
            EXPECT_EQ(f.precision, size) << sql;
            EXPECT_EQ(f.scale, digits) << sql;
        }

        const tvtest::Rows info = [&] {
            tvtest::Rows rows;
            EXPECT_EQ(SQL_SUCCESS, exec(s, "SELECT NUM_PREC, NUM_SCALE, NUM_PREC_RADIX FROM INFO_SCHEMA.COLUMNS "
                                           "WHERE TABLE_NAME = '" + table + "' AND COLUMN_NAME = '" + column + "'"))
                << s.stmt_text();
            while (SQLFetch(s.stmt) == SQL_SUCCESS) {
                SQLINTEGER values[3] = {};
                for (SQLUSMALLINT i = 0; i < 3; ++i) SQLGetData(s.stmt, i + 1, SQL_C_SLONG, &values[i], 0, &ind);
                rows.push_back({std::to_string(values[0]), std::to_string(values[1]), std::to_string(values[2])});
            }
            return rows;
        }();
        EXPECT_EQ((tvtest::Rows{{std::to_string(f.precision), std::to_string(f.scale), "10"}}), info)
            << "INFO_SCHEMA.COLUMNS";
    }
}

// Every value of the decimal fields reads as the server stores it, every
// digit, as text; and as SQL_C_NUMERIC at the scale the application asks
// for, the field's own.
TEST_F(DecimalFields, ValuesAreReadWithEveryDigit) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    for (const char* column : {"ratio", "value_estimate"}) {
        SCOPED_TRACE(column);
        const std::string order = std::string(" ORDER BY id");
        std::vector<std::string> want;
        for (const auto& row : server(std::string("SELECT ") + column + " FROM tvx_specimens WHERE deleted = 0" +
                                      order))
            want.push_back(row[0] == "<NULL>" || row[0].empty() ? "<NULL>" : plain(row[0]));
        std::vector<std::string> got;
        for (const std::string& text : texts(s, std::string("SELECT ") + column + " FROM tvx_Specimens" + order))
            got.push_back(text == "<NULL>" ? text : plain(text));
        EXPECT_EQ(want, got);
        EXPECT_GT(want.size(), 50u);
    }
    // A ratio with all twelve decimals, bound as a numeric structure of the
    // field's precision and scale.
    const tvtest::Rows pick = server("SELECT id, ratio FROM tvx_specimens WHERE deleted = 0 AND ratio LIKE "
                                     "'%.____________' AND ratio NOT LIKE '%0' ORDER BY id LIMIT 1");
    ASSERT_EQ(1u, pick.size());
    ASSERT_EQ(SQL_SUCCESS, exec(s, "SELECT ratio FROM tvx_Specimens WHERE id = '" + pick[0][0] + "'"))
        << s.stmt_text();
    SQL_NUMERIC_STRUCT n{};
    SQLLEN length = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_NUMERIC, &n, sizeof n, &length));
    SQLHDESC ard = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s.stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, SQL_DESC_PRECISION, (SQLPOINTER)30, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, SQL_DESC_SCALE, (SQLPOINTER)12, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, &n, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.stmt)) << s.stmt_text();
    EXPECT_EQ(12, n.scale);
    EXPECT_EQ(pick[0][1], text_of(n));
    SQLFreeStmt(s.stmt, SQL_UNBIND);
}

// A comparison with every digit of a value finds the records holding it,
// pushed to the server and with every condition tested by the driver
// (filter_local=1), as a literal, as a range and as a parameter; the value
// one unit of the last digit away finds none of them.
TEST_F(DecimalFields, ComparisonsKeepEveryDigit) {
    const tvtest::Rows pick = server("SELECT ratio FROM tvx_specimens WHERE deleted = 0 AND ratio LIKE "
                                     "'%.____________' AND ratio NOT LIKE '%0' AND ratio NOT LIKE '%9' "
                                     "ORDER BY id LIMIT 1");
    ASSERT_EQ(1u, pick.size());
    const std::string value = pick[0][0];
    std::string next = value;
    ++next.back();
    const tvtest::Rows want = server("SELECT id FROM tvx_specimens WHERE deleted = 0 AND ratio = '" + value + "'");
    ASSERT_FALSE(want.empty());
    for (const char* extra : {"", ";filter_local=1"}) {
        SCOPED_TRACE(std::string("connection") + extra);
        Session s(connection(extra));
        ASSERT_TRUE(s.connected);
        auto ids = [&](const std::string& condition) {
            tvtest::Rows out;
            for (const std::string& id : texts(s, "SELECT id FROM tvx_Specimens WHERE " + condition))
                out.push_back({id});
            return out;
        };
        sugar().clear_log();
        EXPECT_TRUE(tvtest::same_rows(ids("ratio = " + value), want, false)) << value;
        bool pushed = false;
        for (const auto& r : sugar().requests()) pushed = pushed || r.body.find("\"ratio\"") != std::string::npos;
        EXPECT_EQ(std::strlen(extra) == 0, pushed) << "the condition is sent to the server only without filter_local";
        EXPECT_TRUE(tvtest::same_rows(ids("ratio >= " + value + " AND ratio <= " + value), want, false));
        EXPECT_TRUE(ids("ratio = " + next).empty()) << next;

        SQLFreeStmt(s.stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)"SELECT id FROM tvx_Specimens WHERE ratio = ?", SQL_NTS));
        for (const std::string& bound : {value, next}) {
            SQLLEN length = SQL_NTS;
            ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 30, 12,
                                                    (SQLPOINTER)bound.c_str(), 0, &length));
            ASSERT_EQ(SQL_SUCCESS, SQLExecute(s.stmt)) << s.stmt_text();
            tvtest::Rows got;
            char id[64];
            SQLLEN id_length = 0;
            while (SQLFetch(s.stmt) == SQL_SUCCESS) {
                SQLGetData(s.stmt, 1, SQL_C_CHAR, id, sizeof id, &id_length);
                got.push_back({id});
            }
            SQLFreeStmt(s.stmt, SQL_CLOSE);
            EXPECT_TRUE(tvtest::same_rows(got, bound == value ? want : tvtest::Rows{}, false)) << "parameter " << bound;
        }
    }
}

// UPDATE and INSERT store every digit a field's scale keeps, as literals and
// as parameters (text and numeric structure), and answer success only then;
// nothing else of the record changes.
TEST_F(DecimalFields, ChangesStoreEveryDigit) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    const std::string id = server("SELECT id FROM tvx_specimens WHERE deleted = 0 ORDER BY id LIMIT 1 OFFSET 20")[0][0];
    const tvtest::Rows rest = others("tvx_specimens", id, "ratio");
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE tvx_Specimens SET ratio = 1046652.555657157531 WHERE id = '" + id + "'"))
        << s.stmt_text();
    EXPECT_EQ("1046652.555657157531", stored("tvx_specimens", id, "ratio"));
    EXPECT_EQ(rest, others("tvx_specimens", id, "ratio"));

    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO tvx_Specimens (id, name, ratio, value_estimate) VALUES "
                                   "('e2e-dec-insert', 'Every digit', -999999999999999999.999999999999, "
                                   "12345678901234567890.123456)"))
        << s.stmt_text();
    EXPECT_EQ((tvtest::Rows{{"-999999999999999999.999999999999", "12345678901234567890.123456"}}),
              server("SELECT ratio, value_estimate FROM tvx_specimens WHERE id = 'e2e-dec-insert'"));
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Accounts (id, name, credit_limit_c) VALUES ('e2e-dec-account', "
                                   "'Every digit', 123456789012345678.12345678)"))
        << s.stmt_text();
    EXPECT_EQ("123456789012345678.12345678", stored("accounts", "e2e-dec-account", "credit_limit_c"));

    // Parameters: a text and a numeric structure of every digit.
    const std::string value = "2305235.916589165865";
    const SQL_NUMERIC_STRUCT structure = numeric_of("-0.000000000001");
    struct Bound {
        const char* name;
        SQLSMALLINT c_type;
        const void* data;
        SQLLEN length;
        const char* expect;
    } bound[] = {
        {"text", SQL_C_CHAR, value.c_str(), SQL_NTS, "2305235.916589165865"},
        {"numeric structure", SQL_C_NUMERIC, &structure, sizeof structure, "-0.000000000001"},
    };
    for (const Bound& b : bound) {
        SCOPED_TRACE(b.name);
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)"UPDATE tvx_Specimens SET ratio = ? WHERE id = ?",
                                          SQL_NTS));
        SQLLEN length = b.length, id_length = SQL_NTS;
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, b.c_type, SQL_NUMERIC, 30, 12,
                                                const_cast<void*>(b.data), 0, &length));
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 36, 0,
                                                (SQLPOINTER)id.c_str(), 0, &id_length));
        ASSERT_EQ(SQL_SUCCESS, SQLExecute(s.stmt)) << s.stmt_text();
        EXPECT_EQ(b.expect, stored("tvx_specimens", id, "ratio"));
        EXPECT_EQ(rest, others("tvx_specimens", id, "ratio"));
    }
}

// Digits past a field's scale: a literal or an expression is rounded once,
// in decimal, half away from zero, to the field's scale (a double by its
// shortest text); a parameter of any C type whose non-zero digits the field
// cannot keep is refused with 22001 and nothing is stored, while zeros past
// the scale are no loss; a text is compared by every digit it is written
// with, more than 38 too, and one whose whole digits the field cannot hold
// is refused with 22003. Into value_estimate, a currency of scale 6.
TEST_F(DecimalFields, DigitsPastTheScaleAreRoundedInLiteralsAndRefusedInParameters) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    const std::string id = server("SELECT id FROM tvx_specimens WHERE deleted = 0 ORDER BY id LIMIT 1 OFFSET 30")[0][0];
    const tvtest::Rows rest = others("tvx_specimens", id, "value_estimate");
    const SQL_NUMERIC_STRUCT seven_digits = numeric_of("1.1234565"), trailing_zero = numeric_of("1.1234560"),
                             tiny = numeric_of("0.00000001");
    const double tenth_millionth = 1e-7, quarter = 0.25, seven_places = 0.1234567;
    const float tenth = 0.1f, tenth_millionth_float = 1e-7f;
    const char* const refused = nullptr;
    const char* const out_of_range = "!22003";
    const std::u16string wide_past_38 = u"0.000000000000000000000000000000000000001";
    struct Case {
        const char* name;
        const char* literal;  // the SET value, or nullptr for a parameter
        SQLSMALLINT c_type, sql_type;
        SQLULEN size;
        SQLSMALLINT digits;
        const void* data;
        const char* stored;  // the stored text, or refused (none)
    } cases[] = {
        {"literal at the scale", "1.123456", 0, 0, 0, 0, nullptr, "1.123456"},
        {"literal rounded up", "1.1234565", 0, 0, 0, 0, nullptr, "1.123457"},
        {"negative literal rounded away from zero", "-1.1234565", 0, 0, 0, 0, nullptr, "-1.123457"},
        {"literal rounded down", "2.000000499999", 0, 0, 0, 0, nullptr, "2.000000"},
        {"literal with zeros past the scale", "1.500000000000", 0, 0, 0, 0, nullptr, "1.500000"},
        {"tiny literal rounded to zero", "0.0000004", 0, 0, 0, 0, nullptr, "0.000000"},
        {"exact expression", "1.0000015 - 0.0000010", 0, 0, 0, 0, nullptr, "1.000001"},
        {"double literal", "0.25", 0, 0, 0, 0, nullptr, "0.250000"},
        {"double expression by its shortest text", "1e-7 * 5", 0, 0, 0, 0, nullptr, "0.000001"},
        {"text at the scale", nullptr, SQL_C_CHAR, SQL_NUMERIC, 26, 6, "1.123456", "1.123456"},
        {"text with zeros past the scale", nullptr, SQL_C_CHAR, SQL_NUMERIC, 26, 6, "1.1234560000", "1.123456"},
        {"text of seven digits", nullptr, SQL_C_CHAR, SQL_NUMERIC, 26, 6, "1.1234565", refused},
        {"text of a tiny fraction", nullptr, SQL_C_CHAR, SQL_NUMERIC, 26, 6, "0.00000001", refused},
        {"text of twelve digits", nullptr, SQL_C_CHAR, SQL_NUMERIC, 26, 6, "0.000000000001", refused},
        {"text bound finer than the field", nullptr, SQL_C_CHAR, SQL_DECIMAL, 20, 12, "0.00000001", refused},
        {"text bound finer, zeros past the scale", nullptr, SQL_C_CHAR, SQL_DECIMAL, 20, 12, "1.5000000", "1.500000"},
        {"text of a digit past 38", nullptr, SQL_C_CHAR, SQL_NUMERIC, 26, 6,
         "0.000000000000000000000000000000000000001", refused},
        {"text of a digit past 38 bound as a varchar", nullptr, SQL_C_CHAR, SQL_VARCHAR, 41, 0,
         "0.000000000000000000000000000000000000001", refused},
        {"text of a digit far past 38", nullptr, SQL_C_CHAR, SQL_NUMERIC, 26, 6,
         "7.0000000000000000000000000000000000000000000000000000000001", refused},
        {"wide text of a digit past 38", nullptr, SQL_C_WCHAR, SQL_WVARCHAR, 41, 0, wide_past_38.c_str(), refused},
        {"text of 21 whole digits", nullptr, SQL_C_CHAR, SQL_NUMERIC, 26, 6, "123456789012345678901.5", out_of_range},
        {"text of 40 whole digits by an exponent", nullptr, SQL_C_CHAR, SQL_VARCHAR, 4, 0, "1e39", out_of_range},
        {"numeric of seven digits", nullptr, SQL_C_NUMERIC, SQL_NUMERIC, 26, 6, &seven_digits, refused},
        {"numeric with a zero past the scale", nullptr, SQL_C_NUMERIC, SQL_NUMERIC, 26, 6, &trailing_zero,
         "1.123456"},
        {"numeric of a tiny fraction", nullptr, SQL_C_NUMERIC, SQL_NUMERIC, 26, 6, &tiny, refused},
        {"double", nullptr, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &quarter, "0.250000"},
        {"double of a tiny fraction", nullptr, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &tenth_millionth, refused},
        {"double of seven digits", nullptr, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &seven_places, refused},
        {"double bound as the field", nullptr, SQL_C_DOUBLE, SQL_NUMERIC, 26, 6, &tenth_millionth, refused},
        {"float by its own digits", nullptr, SQL_C_FLOAT, SQL_REAL, 7, 0, &tenth, "0.100000"},
        {"float of a tiny fraction", nullptr, SQL_C_FLOAT, SQL_REAL, 7, 0, &tenth_millionth_float, refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_seven(s, id);
        const std::string where = " WHERE id = '" + id + "'";
        SQLRETURN rc;
        if (c.literal) {
            rc = exec(s, std::string("UPDATE tvx_Specimens SET value_estimate = ") + c.literal + where);
        } else {
            SQLFreeStmt(s.stmt, SQL_CLOSE);
            const std::string sql = "UPDATE tvx_Specimens SET value_estimate = ?" + where;
            SQLLEN length = c.c_type == SQL_C_CHAR || c.c_type == SQL_C_WCHAR ? SQL_NTS : 0;
            ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, c.c_type, c.sql_type, c.size,
                                                    c.digits, const_cast<void*>(c.data), 0, &length));
            rc = SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        }
        expect_written(rc, s.stmt_text(), id, c.stored, rest);
    }
}

// A column bound for SQLSetPos is the application's value like a parameter:
// stored when the field keeps every non-zero digit, else refused with 22001
// (22003 for whole digits it cannot hold) and nothing sent.
TEST_F(DecimalFields, BoundColumnsOfSetPosFollowTheParameterRule) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    const std::string id = server("SELECT id FROM tvx_specimens WHERE deleted = 0 ORDER BY id LIMIT 1 OFFSET 40")[0][0];
    const tvtest::Rows rest = others("tvx_specimens", id, "value_estimate");
    struct Case {
        const char* name;
        SQLSMALLINT c_type;
        double number;
        const char* text;
        const char* stored;  // nullptr: refused
    } cases[] = {
        {"double", SQL_C_DOUBLE, 0.25, nullptr, "0.250000"},
        {"double of a tiny fraction", SQL_C_DOUBLE, 1e-7, nullptr, nullptr},
        {"text with zeros past the scale", SQL_C_CHAR, 0, "2.5000000", "2.500000"},
        {"text of a tiny fraction", SQL_C_CHAR, 0, "0.00000001", nullptr},
        {"text of a digit past 38", SQL_C_CHAR, 0, "0.000000000000000000000000000000000000001", nullptr},
        {"text of a digit far past 38", SQL_C_CHAR, 0,
         "7.0000000000000000000000000000000000000000000000000000000001", nullptr},
        {"text of 21 whole digits", SQL_C_CHAR, 0, "123456789012345678901.5", "!22003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_seven(s, id);
        SQLHSTMT cursor = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &cursor));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(cursor, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0));
        const std::string select = "SELECT value_estimate FROM tvx_Specimens WHERE id = '" + id + "' FOR UPDATE";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(cursor, (SQLCHAR*)select.c_str(), SQL_NTS))
            << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, cursor));
        double number = 0;
        char text[80] = "";
        SQLLEN ind = 0;
        if (c.c_type == SQL_C_DOUBLE)
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(cursor, 1, SQL_C_DOUBLE, &number, 0, &ind));
        else
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(cursor, 1, SQL_C_CHAR, text, sizeof text, &ind));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(cursor)) << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, cursor));
        number = c.number;
        if (c.text) std::snprintf(text, sizeof text, "%s", c.text);
        ind = c.c_type == SQL_C_DOUBLE ? 0 : SQL_NTS;
        const SQLRETURN rc = SQLSetPos(cursor, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        expect_written(rc, e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, cursor)), id, c.stored, rest);
        SQLFreeHandle(SQL_HANDLE_STMT, cursor);
    }
}

}  // namespace
