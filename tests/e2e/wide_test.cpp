// A Unicode application through the unixODBC driver manager: connected with
// SQLDriverConnectW (as pyodbc and .NET connect), text parameters bound as
// UTF-16, character data cut by SQL_ATTR_MAX_LENGTH, and diagnostics whose
// text has characters outside the Basic Multilingual Plane.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>
#include <vector>

#include "util/fake_sugar.h"
#include "util/odbc_env.h"
#include "util/test_util.h"

namespace {

std::u16string utf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += static_cast<size_t>(n);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

SQLWCHAR* w(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

std::string first_state(SQLSMALLINT type, SQLHANDLE handle) {
    SQLWCHAR state[6] = {0}, message[512];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, 1, state, &native, message, 512, &length))) return "";
    return std::string(state, state + 5);
}

class Wide : public tvtest::FakeSugarTest {
protected:
    void SetUp() override {
        tvtest::FakeSugarTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(odbc_.open());
        std::u16string in = utf16("DRIVER=" + tvtest::driver_path() + ";uri=" + sugar().base_url() + ";uid=" +
                                  tvtest::FakeSugar::user() + ";pwd=" + tvtest::FakeSugar::password());
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLDriverConnectW(dbc, nullptr, w(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
            << first_state(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    }
    void TearDown() override { odbc_.close(); }

    // COUNT(*) of sql with one parameter bound as text of the given C type;
    // -1 when the bind or the execution fails (*state then holds why).
    long count_with(const std::string& sql, SQLSMALLINT c_type, SQLSMALLINT sql_type, const std::string& value,
                    std::string* state) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        std::u16string wide_value = utf16(value), text = utf16(sql);
        std::string narrow_value = value;
        SQLLEN indicator = SQL_NTS;
        SQLPOINTER data = c_type == SQL_C_WCHAR ? static_cast<SQLPOINTER>(w(wide_value))
                                                : static_cast<SQLPOINTER>(narrow_value.data());
        SQLRETURN rc = SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, c_type, sql_type, 30, 2, data, 0, &indicator);
        if (SQL_SUCCEEDED(rc)) rc = SQLExecDirectW(stmt, w(text), SQL_NTS);
        SQLINTEGER n = -1;
        if (SQL_SUCCEEDED(rc)) rc = SQLFetch(stmt);
        if (SQL_SUCCEEDED(rc)) rc = SQLGetData(stmt, 1, SQL_C_SLONG, &n, 0, nullptr);
        *state = SQL_SUCCEEDED(rc) ? "" : first_state(SQL_HANDLE_STMT, stmt);
        SQLFreeStmt(stmt, SQL_CLOSE);
        return SQL_SUCCEEDED(rc) ? n : -1;
    }

    tvtest::OdbcEnv odbc_;
    SQLHDBC& dbc = odbc_.dbc;
    SQLHSTMT& stmt = odbc_.stmt;
};

TEST_F(Wide, Utf16TextParametersReachEveryColumnTypeThat8BitTextReaches) {
    struct Case {
        const char* sql;
        SQLSMALLINT sql_type;
        const char* value;
        const char* state;  // of a refused value, "" when it matches rows
    } cases[] = {
        {"SELECT COUNT(*) FROM Accounts WHERE headcount_c = ?", SQL_INTEGER, "42", ""},
        {"SELECT COUNT(*) FROM Accounts WHERE headcount_c = ?", SQL_BIGINT, " 42 ", ""},
        {"SELECT COUNT(*) FROM Accounts WHERE headcount_c = ?", SQL_NUMERIC, "42.00", ""},
        {"SELECT COUNT(*) FROM Accounts WHERE headcount_c = ?", SQL_DOUBLE, "4.2e1", ""},
        {"SELECT COUNT(*) FROM Accounts WHERE founded_c = ?", SQL_TYPE_DATE, "2000-02-29", ""},
        {"SELECT COUNT(*) FROM Accounts WHERE name = ?", SQL_WVARCHAR, "\xF0\x9F\x99\x82", ""},
        {"SELECT COUNT(*) FROM Accounts WHERE name LIKE ?", SQL_WLONGVARCHAR, "%\xF0\x9F\x9A\x80%", ""},
        {"SELECT COUNT(*) FROM Accounts WHERE headcount_c = ?", SQL_INTEGER, "4\xC3\xA9" "2", "22018"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sql) + " <- " + c.value + " as SQL type " + std::to_string(c.sql_type));
        std::string narrow_state, wide_state;
        long narrow = count_with(c.sql, SQL_C_CHAR, c.sql_type, c.value, &narrow_state);
        long wide = count_with(c.sql, SQL_C_WCHAR, c.sql_type, c.value, &wide_state);
        EXPECT_EQ(wide_state, c.state);
        EXPECT_EQ(narrow_state, c.state);
        EXPECT_EQ(wide, narrow);
        if (!*c.state) {
            EXPECT_GE(wide, 1) << "the server's edge rows hold this value";
        }
    }
}

// SQLGetData with a buffer of length 0 tells the length with 01004 and
// leaves the whole value to be read by the next call, for every text and
// binary C type.
TEST_F(Wide, GetDataWithAnEmptyBufferLeavesTheValueToRead) {
    // 'é🚀x' is C3 A9 | F0 9F 9A 80 | 78 in UTF-8.
    const std::string utf8 = "\xC3\xA9\xF0\x9F\x9A\x80x";
    const std::u16string units = utf16(utf8);
    const std::string utf16_bytes(reinterpret_cast<const char*>(units.data()), units.size() * 2);
    std::u16string sql = utf16("SELECT '" + utf8 + "' FROM Accounts WHERE name = '\xF0\x9F\x99\x82'");
    struct Case {
        const char* name;
        SQLSMALLINT c_type;
        std::string value;  // the bytes delivered, without the terminating NUL
        size_t nul;         // bytes of the terminating NUL
    } cases[] = {
        {"SQL_C_CHAR", SQL_C_CHAR, utf8, 1},
        {"SQL_C_WCHAR", SQL_C_WCHAR, utf16_bytes, 2},
        {"SQL_C_BINARY", SQL_C_BINARY, utf8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirectW(stmt, w(sql), SQL_NTS)) << first_state(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
        char buffer[64];
        std::fill(std::begin(buffer), std::end(buffer), '#');
        SQLLEN length = -7;
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetData(stmt, 1, c.c_type, buffer, 0, &length));
        EXPECT_EQ("01004", first_state(SQL_HANDLE_STMT, stmt));
        EXPECT_EQ(static_cast<SQLLEN>(c.value.size()), length);
        EXPECT_EQ('#', buffer[0]) << "nothing is written to a buffer of length 0";
        length = -7;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, c.c_type, buffer, sizeof buffer, &length))
            << first_state(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(static_cast<SQLLEN>(c.value.size()), length);
        EXPECT_EQ(c.value + std::string(c.nul, '\0'), std::string(buffer, c.value.size() + c.nul));
        EXPECT_EQ(SQL_NO_DATA, SQLGetData(stmt, 1, c.c_type, buffer, sizeof buffer, &length));
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

TEST_F(Wide, MaximumLengthNeverSplitsACharacter) {
    // 'é🚀x' is C3 A9 | F0 9F 9A 80 | 78 in UTF-8.
    std::u16string sql = utf16("SELECT '\xC3\xA9\xF0\x9F\x9A\x80x' FROM Accounts WHERE name = '\xF0\x9F\x99\x82'");
    struct Case {
        SQLULEN max_length;
        std::u16string expected;
    } cases[] = {{1, u""}, {2, u"\u00e9"}, {4, u"\u00e9"}, {5, u"\u00e9"}, {6, u"\u00e9\U0001F680"},
                 {7, u"\u00e9\U0001F680x"}, {0, u"\u00e9\U0001F680x"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("max length " + std::to_string(c.max_length));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttrW(stmt, SQL_ATTR_MAX_LENGTH, (SQLPOINTER)c.max_length, 0));
        for (bool bound : {false, true}) {
            SCOPED_TRACE(bound ? "bound" : "SQLGetData");
            SQLWCHAR buffer[16];
            std::fill(std::begin(buffer), std::end(buffer), 0xBEEF);
            SQLLEN length = -7;
            if (bound) {
                ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_WCHAR, buffer, sizeof buffer, &length));
            }
            ASSERT_EQ(SQL_SUCCESS, SQLExecDirectW(stmt, w(sql), SQL_NTS))
                << first_state(SQL_HANDLE_STMT, stmt);
            ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
            if (!bound) {
                ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_WCHAR, buffer, sizeof buffer, &length));
            }
            EXPECT_EQ(length, static_cast<SQLLEN>(2 * c.expected.size()));
            EXPECT_EQ(std::u16string(buffer, buffer + c.expected.size() + 1), c.expected + u'\0');
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLFreeStmt(stmt, SQL_UNBIND);
        }
    }
}

TEST_F(Wide, DiagnosticTextOutsideTheBmpCountsUnitsInRecordsAndBytesInFields) {
    std::u16string sql = utf16("SELECT \"na\xC3\xAFve\xF0\x9F\x99\x82x\" FROM Accounts");
    ASSERT_EQ(SQL_ERROR, SQLExecDirectW(stmt, w(sql), SQL_NTS));
    SQLWCHAR state[6];
    SQLINTEGER native = 0;
    std::vector<SQLWCHAR> full(256, 0xBEEF);
    SQLSMALLINT units = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, full.data(), 256, &units));
    const std::u16string message(full.begin(), full.begin() + units);
    ASSERT_NE(std::u16string::npos, message.find(u"na\u00efve\U0001F642x")) << "the identifier comes back whole";
    EXPECT_EQ(full[static_cast<size_t>(units)], 0);
    const size_t pair = message.find(u"\U0001F642");

    struct Case {
        SQLSMALLINT buffer;  // SQLGetDiagRecW: units; SQLGetDiagFieldW: bytes
        bool record;
        size_t kept;         // units before the NUL
    } cases[] = {
        {static_cast<SQLSMALLINT>(pair + 1), true, pair},           // the pair does not fit: left out whole
        {static_cast<SQLSMALLINT>(pair + 2), true, pair},
        {static_cast<SQLSMALLINT>(pair + 3), true, pair + 2},
        {static_cast<SQLSMALLINT>(2 * pair + 2), false, pair},
        {static_cast<SQLSMALLINT>(2 * pair + 5), false, pair},      // odd byte count: its last byte unused
        {static_cast<SQLSMALLINT>(2 * pair + 6), false, pair + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.record ? "record, units " : "field, bytes ") + std::to_string(c.buffer));
        std::vector<SQLWCHAR> cut(256, 0xBEEF);
        SQLSMALLINT length = 0;
        SQLRETURN rc = c.record ? SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, cut.data(), c.buffer, &length)
                                : SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, cut.data(),
                                                   c.buffer, &length);
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc);
        EXPECT_EQ(length, c.record ? units : 2 * units);
        EXPECT_EQ(std::u16string(cut.begin(), cut.begin() + c.kept), message.substr(0, c.kept));
        EXPECT_EQ(cut[c.kept], 0);
        EXPECT_EQ(cut[c.kept + 1], 0xBEEF);
    }
}

}  // namespace
