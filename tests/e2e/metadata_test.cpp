// Catalog functions through the unixODBC driver manager against the fake
// SugarCRM server: SQLTables, SQLColumns, SQLPrimaryKeys, SQLStatistics,
// SQLSpecialColumns and the other catalog calls, SQLGetTypeInfo in ODBC 3 and
// ODBC 2, the INFO_SCHEMA tables, pyodbc's cursor.tables()/columns() and
// isql's help.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/test_util.h"

namespace {

using e2e::Session;

// One result row as texts; kNull for NULL.
const std::string kNull = "<NULL>";
using Row = std::vector<std::string>;

// Reads every row of the statement's result as texts with SQLGetData.
std::vector<Row> read_rows(SQLHSTMT stmt) {
    std::vector<Row> rows;
    SQLSMALLINT columns = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &columns));
    for (;;) {
        SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) break;
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, stmt));
        if (!SQL_SUCCEEDED(rc)) break;
        Row row;
        for (SQLSMALLINT c = 1; c <= columns; ++c) {
            char buffer[512] = "";
            SQLLEN length = 0;
            rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buffer, sizeof buffer, &length);
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, stmt));
            row.push_back(length == SQL_NULL_DATA ? kNull : std::string(buffer));
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> column_names(SQLHSTMT stmt) {
    std::vector<std::string> names;
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
        SQLCHAR name[128] = "";
        SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(c), name, sizeof name, &length, &type, &size, &digits,
                       &nullable);
        names.emplace_back(reinterpret_cast<char*>(name));
    }
    return names;
}

class Catalog : public tvtest::FakeSugarTest {
protected:
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        dir_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*dir_, sugar().odbc_section(kDsn));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }
    // The driver manager keeps what it read of odbc.ini (and where it found
    // odbcinst.ini first): a data source name of its own, in a file that
    // sorts after the connection tests.
    static constexpr const char* kDsn = "crm_catalog";
    static tvtest::TempDir* dir_;
    static std::string connection(const std::string& extra = "") {
        return "DRIVER=" + tvtest::driver_path() + ";uri=" + sugar().base_url() + ";uid=" + tvtest::FakeSugar::user() +
               ";pwd=" + tvtest::FakeSugar::password() + ";" + extra;
    }
};

tvtest::TempDir* Catalog::dir_ = nullptr;

// An ODBC 2 session (SQLAllocEnv sets the version).
struct Odbc2Session {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    explicit Odbc2Session(const std::string& text) {
        SQLAllocEnv(&env);
        SQLAllocConnect(env, &dbc);
        SQLCHAR out[1024];
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, out, sizeof out, &length,
                                        SQL_DRIVER_NOPROMPT);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << e2e::describe(e2e::diagnostics(SQL_HANDLE_DBC, dbc));
        SQLAllocStmt(dbc, &stmt);
    }
    ~Odbc2Session() {
        SQLFreeStmt(stmt, SQL_DROP);
        SQLDisconnect(dbc);
        SQLFreeConnect(dbc);
        SQLFreeEnv(env);
    }
};

// ---- SQLGetTypeInfo --------------------------------------------------------------------

TEST_F(Catalog, TypeInfoOdbc3ListsEveryTypeOrderedByDataTypeWithTheAutonumberInteger) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_ALL_TYPES)) << s.stmt_text();
    std::vector<std::string> names = column_names(s.stmt);
    ASSERT_EQ(19u, names.size());
    EXPECT_EQ("TYPE_NAME", names[0]);
    EXPECT_EQ("INTERVAL_PRECISION", names[18]);
    std::vector<Row> rows = read_rows(s.stmt);
    ASSERT_EQ(35u, rows.size());
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_LE(std::stoi(rows[i - 1][1]), std::stoi(rows[i][1])) << "row " << i;
    int integers = 0;
    for (const Row& r : rows) {
        if (r[1] != "4") continue;
        ++integers;
        if (r[11] == "1") {
            EXPECT_EQ("INTEGER AUTONUMBER", r[0]);
            EXPECT_EQ("INTEGER AUTONUMBER", r[12]);
            EXPECT_EQ("0", r[6]);  // NULLABLE
        } else {
            EXPECT_EQ("INTEGER", r[0]);
            EXPECT_EQ("1", r[6]);
        }
    }
    EXPECT_EQ(2, integers);
    // ODBC 3 codes for the datetime types, no ODBC 2 ones.
    bool date3 = false;
    for (const Row& r : rows) {
        EXPECT_NE("9", r[1]);
        if (r[1] == "91") date3 = true;
    }
    EXPECT_TRUE(date3);
}

TEST_F(Catalog, TypeInfoOfOneTypeAndOfTheOdbc2DateCode) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    struct Case {
        SQLSMALLINT type;
        size_t rows;
        const char* data_type;
    } cases[] = {{SQL_INTEGER, 2, "4"}, {SQL_DATE, 1, "91"}, {SQL_VARCHAR, 1, "12"}, {SQL_INTERVAL_DAY_TO_SECOND, 1, "110"},
                 {SQL_GUID, 0, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, c.type)) << s.stmt_text();
        std::vector<Row> rows = read_rows(s.stmt);
        ASSERT_EQ(c.rows, rows.size());
        for (const Row& r : rows) EXPECT_EQ(c.data_type, r[1]);
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
}

TEST_F(Catalog, TypeInfoColumnValuesOfVarcharAndLongVarchar) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_VARCHAR));
    std::vector<Row> rows = read_rows(s.stmt);
    ASSERT_EQ(1u, rows.size());
    const Row& v = rows[0];
    EXPECT_EQ("CHARACTER VARYING", v[0]);
    EXPECT_EQ("255", v[2]);
    EXPECT_EQ("'", v[3]);
    EXPECT_EQ("'", v[4]);
    EXPECT_EQ("length", v[5]);
    EXPECT_EQ(kNull, v[9]);   // UNSIGNED_ATTRIBUTE
    EXPECT_EQ("SQL_VARCHAR", v[12]);
    EXPECT_EQ(kNull, v[16]);  // SQL_DATETIME_SUB
    EXPECT_EQ(kNull, v[17]);  // NUM_PREC_RADIX
    SQLFreeStmt(s.stmt, SQL_CLOSE);

    // An unbounded size reads as unknown (NULL) with ODBC 3.
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_LONGVARCHAR));
    rows = read_rows(s.stmt);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("LONG VARCHAR", rows[0][0]);
    EXPECT_EQ(kNull, rows[0][2]);
    SQLFreeStmt(s.stmt, SQL_CLOSE);

    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_INTERVAL_DAY_TO_SECOND));
    rows = read_rows(s.stmt);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("10", rows[0][15]);  // SQL_DATA_TYPE
    EXPECT_EQ("10", rows[0][16]);  // SQL_DATETIME_SUB
    EXPECT_EQ("2", rows[0][18]);   // INTERVAL_PRECISION
}

TEST_F(Catalog, TypeInfoOdbc2HasNoIntervalsAndTheOdbc2DatetimeCodes) {
    Odbc2Session s(connection());
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_ALL_TYPES));
    std::vector<Row> rows = read_rows(s.stmt);
    ASSERT_EQ(23u, rows.size());
    bool date2 = false;
    for (const Row& r : rows) {
        int type = std::stoi(r[1]);
        EXPECT_FALSE(type >= 91 && type <= 113) << type;
        if (type == 9) date2 = true;
    }
    EXPECT_TRUE(date2);
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    // The ODBC 3 code asks for the same row.
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_TYPE_TIMESTAMP));
    rows = read_rows(s.stmt);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("11", rows[0][1]);
}

TEST_F(Catalog, TypeInfoOpensACursorThatClosesAndReopens) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_ALL_TYPES));
    EXPECT_EQ(SQL_SUCCESS, SQLFetch(s.stmt));
    EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(s.stmt)) << s.stmt_text();
    // Closing again: no cursor is open any more.
    EXPECT_EQ(SQL_ERROR, SQLCloseCursor(s.stmt));
    EXPECT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_ALL_TYPES)) << s.stmt_text();
    EXPECT_EQ(35u, read_rows(s.stmt).size());
}

}  // namespace
