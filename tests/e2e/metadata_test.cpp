// Catalog functions through the unixODBC driver manager against the fake
// SugarCRM server: SQLTables, SQLColumns, SQLPrimaryKeys, SQLStatistics,
// SQLSpecialColumns and the other catalog calls, SQLGetTypeInfo in ODBC 3 and
// ODBC 2, the INFO_SCHEMA tables, pyodbc's cursor.tables()/columns() and
// isql's help.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/odbc_env.h"
#include "util/test_util.h"

namespace {

using e2e::Session;

// One result row as texts; kNull for NULL.
const std::string kNull = "<NULL>";
using Row = std::vector<std::string>;

// Reads every row of the statement's result as texts with SQLGetData.
std::vector<Row> read_rows(SQLHSTMT stmt) {
    // The statement must already have a result set open, and its cursor stays open after the last
    // row, so a caller that reuses the handle closes it with SQLFreeStmt first. Problems are
    // recorded with EXPECT rather than ASSERT because the function returns a value, so the caller
    // still gets whatever was read up to that point.
    std::vector<Row> rows;
    SQLSMALLINT columns = 0;
    // If this call fails, columns stays 0 and each row fetched below comes back as an empty
    // vector.
    EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(stmt, &columns));
    for (;;) {
        SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) break;
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, stmt));
        // Without this exit a fetch that keeps failing would loop without end, since only
        // SQL_NO_DATA stops the loop above.
        if (!SQL_SUCCEEDED(rc)) break;
        Row row;
        for (SQLSMALLINT c = 1; c <= columns; ++c) {
            // A value of more than 511 characters is cut to fit the buffer. SQLGetData then
            // returns SQL_SUCCESS_WITH_INFO, which SQL_SUCCEEDED accepts, so the cut is silent. A
            // test that needs long values whole has to read them in pieces, as the array field
            // test does.
            char buffer[512] = "";
            SQLLEN length = 0;
            rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buffer, sizeof buffer, &length);
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, stmt));
            // The length indicator is what tells a NULL from an empty text, so that "" and kNull
            // stay different values in a Row.
            row.push_back(length == SQL_NULL_DATA ? kNull : std::string(buffer));
        }
        rows.push_back(row);
    }
    return rows;
}

// Needs an open result set but fetches nothing, so it can run before read_rows on the same cursor,
// or on a result without rows. Return codes are not checked here: a column that cannot be
// described leaves its buffer at "", and the caller's comparison of names then fails.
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

// The fixture's state is static and shared by the whole suite. Tests keep apart by opening
// sessions of their own, so settings made on one connection or statement do not reach the next
// test.
class Catalog : public tvtest::FakeSugarTest {
protected:
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        // The base set-up has to run first, because the odbc.ini section written here is asked of
        // sugar(). The directory is held by a raw pointer because the suite hooks are static; it
        // is owned here until TearDownTestSuite deletes it.
        dir_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*dir_, sugar().odbc_section(kDsn));
    }
    static void TearDownTestSuite() {
        // Taken down in the reverse order of the set-up: first the directory, then what the base
        // class started.
        delete dir_;
        dir_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }
    // The driver manager keeps what it read of odbc.ini (and where it found
    // odbcinst.ini first): a data source name of its own, in a file that
    // sorts after the connection tests.
    static constexpr const char* kDsn = "crm_catalog";
    // Holds the odbc.ini with the kDsn section. It has to outlive the tests, as isql is run with
    // that data source name.
    static tvtest::TempDir* dir_;
    // Names the driver library by its path, so these connections need no data source entry; isql
    // is what uses kDsn. The text ends in a semicolon before extra is appended, so extra has to be
    // a run of "key=value;" pairs, such as "disguise_long=1;ts_as_varchar=1;".
    static std::string connection(const std::string& extra = "") {
        return "DRIVER=" + tvtest::driver_path() + ";uri=" + sugar().base_url() + ";uid=" + tvtest::FakeSugar::user() +
               ";pwd=" + tvtest::FakeSugar::password() + ";" + extra;
    }
};

tvtest::TempDir* Catalog::dir_ = nullptr;

// An ODBC 2 session (SQLAllocEnv sets the version).
struct Odbc2Session : tvtest::OdbcEnv {
    // The environment is opened as ODBC 2 before connecting, since the version belongs to the
    // environment and has to be fixed before a connection is made in it. A failed connection is
    // recorded as a test failure but does not stop the test: unlike Session, this type adds no
    // connected flag to assert on.
    explicit Odbc2Session(const std::string& text) {
        open_odbc2();
        SQLRETURN rc = driver_connect(text);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << e2e::describe(e2e::diagnostics(SQL_HANDLE_DBC, dbc));
        SQLAllocStmt(dbc, &stmt);
    }
};

// ---- SQLGetTypeInfo --------------------------------------------------------------------

TEST_F(Catalog, TypeInfoOdbc3ListsEveryTypeOrderedByDataTypeWithTheAutonumberInteger) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_ALL_TYPES)) << s.stmt_text();
    // The names come from the open cursor without moving it, so read_rows below still starts at
    // the first row.
    std::vector<std::string> names = column_names(s.stmt);
    ASSERT_EQ(19u, names.size());
    EXPECT_EQ("TYPE_NAME", names[0]);
    EXPECT_EQ("INTERVAL_PRECISION", names[18]);
    std::vector<Row> rows = read_rows(s.stmt);
    ASSERT_EQ(36u, rows.size());
    // The codes are compared as numbers because as texts "12" would sort before "4". Equal
    // neighbours are allowed, since a type may have more than one row, as the two integer rows do.
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_LE(std::stoi(rows[i - 1][1]), std::stoi(rows[i][1])) << "row " << i;
    int integers = 0;
    for (const Row& r : rows) {
        // Rows are indexed from 0 while ODBC counts columns from 1, so r[1] is column 2,
        // DATA_TYPE, and "4" is SQL_INTEGER.
        if (r[1] != "4") continue;
        ++integers;
        // r[11] is AUTO_UNIQUE_VALUE. The row that sets it must repeat its name in
        // LOCAL_TYPE_NAME, r[12], and must not be nullable, while the plain integer is nullable.
        if (r[11] == "1") {
            EXPECT_EQ("INTEGER AUTONUMBER", r[0]);
            EXPECT_EQ("INTEGER AUTONUMBER", r[12]);
            EXPECT_EQ("0", r[6]);  // NULLABLE
        } else {
            EXPECT_EQ("INTEGER", r[0]);
            EXPECT_EQ("1", r[6]);
        }
    }
    // Without this count a list with no integer row at all would pass the loop unnoticed.
    EXPECT_EQ(2, integers);
    // ODBC 3 codes for the datetime types, no ODBC 2 ones.
    bool date3 = false;
    // In DATA_TYPE, 9 is the ODBC 2 date code SQL_DATE and 91 is the ODBC 3 code SQL_TYPE_DATE.
    for (const Row& r : rows) {
        EXPECT_NE("9", r[1]);
        if (r[1] == "91") date3 = true;
    }
    EXPECT_TRUE(date3);
}

// Asking for one type has to return only rows of that type. SQL_INTEGER has two, the plain and the
// autonumber one, and the ODBC 2 code SQL_DATE (9) is answered with the ODBC 3 code 91 because the
// session is an ODBC 3 one.
TEST_F(Catalog, TypeInfoOfOneTypeAndOfTheOdbc2DateCode) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // data_type may be null where rows is 0, as for SQL_GUID: the loop that compares it then has
    // no row to run on.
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
        // An ASSERT, so that a wrong number of rows ends the test before the null data_type of the
        // SQL_GUID case could be compared with a text.
        ASSERT_EQ(c.rows, rows.size());
        for (const Row& r : rows) EXPECT_EQ(c.data_type, r[1]);
        // The cursor has to be closed before the handle is used again. Otherwise the next
        // SQLGetTypeInfo would be refused for an invalid cursor state.
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
}

TEST_F(Catalog, TypeInfoColumnValuesOfVarcharAndLongVarchar) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_VARCHAR));
    std::vector<Row> rows = read_rows(s.stmt);
    ASSERT_EQ(1u, rows.size());
    // Indexes are one less than the ODBC column numbers: v[2] is COLUMN_SIZE, v[3] and v[4] the
    // literal prefix and suffix, v[5] CREATE_PARAMS and v[12] LOCAL_TYPE_NAME.
    const Row& v = rows[0];
    EXPECT_EQ("CHARACTER VARYING", v[0]);
    // 2147483647 is 2^31 - 1, the largest value of a signed 32-bit integer.
    EXPECT_EQ("2147483647", v[2]);  // any length a length field holds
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
    // The concise code 110 that was asked for is reported here in its two parts: the general
    // interval type 10 and, in the next column, the subcode 10 for day to second, as 110 = 100 +
    // 10.
    EXPECT_EQ("10", rows[0][15]);  // SQL_DATA_TYPE
    EXPECT_EQ("10", rows[0][16]);  // SQL_DATETIME_SUB
    EXPECT_EQ("2", rows[0][18]);   // INTERVAL_PRECISION
}

TEST_F(Catalog, TypeInfoOdbc2HasNoIntervalsAndTheOdbc2DatetimeCodes) {
    Odbc2Session s(connection());
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_ALL_TYPES));
    std::vector<Row> rows = read_rows(s.stmt);
    // The 36 rows of ODBC 3 less the 13 interval codes, 101 to 113, leave 23.
    ASSERT_EQ(23u, rows.size());
    bool date2 = false;
    for (const Row& r : rows) {
        int type = std::stoi(r[1]);
        // The range takes in both the ODBC 3 datetime codes, 91 to 93, and the interval codes, 101
        // to 113. The ODBC 2 datetime codes 9, 10 and 11 lie below it.
        EXPECT_FALSE(type >= 91 && type <= 113) << type;
        if (type == 9) date2 = true;
    }
    EXPECT_TRUE(date2);
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    // The ODBC 3 code asks for the same row.
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_TYPE_TIMESTAMP));
    rows = read_rows(s.stmt);
    ASSERT_EQ(1u, rows.size());
    // 11 is the ODBC 2 code SQL_TIMESTAMP, though the request above used the ODBC 3 code 93. The
    // answer follows the application's version and not the form of the request.
    EXPECT_EQ("11", rows[0][1]);
}

// Every TYPE_NAME SQLGetTypeInfo lists, written with its CREATE_PARAMS
// filled in, is a CAST target, and the CAST is described as that row's
// DATA_TYPE (a text type in its wide form) and runs.
TEST_F(Catalog, EveryListedTypeNameIsACastTarget) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_ALL_TYPES)) << s.stmt_text();
    std::vector<Row> rows = read_rows(s.stmt);
    // All rows were copied out above, so the same handle is free to run the CASTs.
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    ASSERT_EQ(36u, rows.size());
    // A value of each kind of type, as a literal the CAST takes.
    auto value_for = [](int type) -> std::string {
        // An interval of a single field takes a plain number, while one of several fields needs a
        // text in its own layout, such as '1 02:03:04' for day to second. Types without a case of
        // their own, the text types among them, get 'ab'.
        switch (type) {
            case SQL_NUMERIC: case SQL_DECIMAL: case SQL_INTEGER: case SQL_SMALLINT: case SQL_FLOAT:
            case SQL_REAL: case SQL_DOUBLE: case SQL_BIT: case SQL_TINYINT: case SQL_BIGINT:
            case SQL_INTERVAL_YEAR: case SQL_INTERVAL_MONTH: case SQL_INTERVAL_DAY: case SQL_INTERVAL_HOUR:
            case SQL_INTERVAL_MINUTE: case SQL_INTERVAL_SECOND:
                return "12";
            case SQL_TYPE_DATE: return "{d '2020-01-02'}";
            case SQL_TYPE_TIME: return "{t '10:11:12'}";
            case SQL_TYPE_TIMESTAMP: return "{ts '2020-01-02 10:11:12'}";
            case SQL_INTERVAL_YEAR_TO_MONTH: return "'1-2'";
            case SQL_INTERVAL_DAY_TO_HOUR: return "'1 02'";
            case SQL_INTERVAL_DAY_TO_MINUTE: return "'1 02:03'";
            case SQL_INTERVAL_DAY_TO_SECOND: return "'1 02:03:04'";
            case SQL_INTERVAL_HOUR_TO_MINUTE: return "'01:02'";
            case SQL_INTERVAL_HOUR_TO_SECOND: return "'01:02:03'";
            case SQL_INTERVAL_MINUTE_TO_SECOND: return "'01:02'";
            default: return "'ab'";
        }
    };
    // CREATE_PARAMS filled in: a length of 10, a precision of 5 (10 with a
    // scale), a scale of 2.
    auto params_for = [](const std::string& create_params) -> std::string {
        // A type that takes no parameters must be written without parentheses, so it adds nothing
        // to its name.
        if (create_params == kNull || create_params.empty()) return "";
        if (create_params == "length") return "(10)";
        if (create_params == "precision") return "(5)";
        if (create_params == "precision,scale") return "(10,2)";
        if (create_params == "scale") return "(3)";  // an interval's seconds, after SECOND
        // A parameter list not known here is reported as a failure rather than left out of the
        // CAST, so a change to CREATE_PARAMS in the driver shows up in this test.
        ADD_FAILURE() << "CREATE_PARAMS " << create_params;
        return "";
    };
    for (const Row& r : rows) {
        const int type = std::stoi(r[1]);
        // For the SQL_VARCHAR row, with the name CHARACTER VARYING and the parameter "length",
        // this builds SELECT CAST('ab' AS CHARACTER VARYING(10)).
        const std::string sql = "SELECT CAST(" + value_for(type) + " AS " + r[0] + params_for(r[5]) + ")";
        SCOPED_TRACE(sql);
        const bool ran = SQL_SUCCEEDED(SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
        EXPECT_TRUE(ran) << s.stmt_text();
        // A refused CAST left no cursor to describe or close. Going on with the next row lets one
        // run report each type name that fails.
        if (!ran) continue;
        SQLCHAR name[64];
        SQLSMALLINT name_length = 0, described = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(s.stmt, 1, name, sizeof name, &name_length, &described, &size, &digits,
                                              &nullable));
        // Texts are described in their wide forms, as every text result is.
        const int text_form = type == SQL_CHAR      ? SQL_WCHAR
                              : type == SQL_VARCHAR ? SQL_WVARCHAR
                              : type == SQL_LONGVARCHAR ? SQL_WLONGVARCHAR
                                                      : type;
        EXPECT_EQ(text_form, described);
        // The description can be right while converting the value still fails, so the row is
        // fetched as well.
        EXPECT_TRUE(SQL_SUCCEEDED(SQLFetch(s.stmt))) << s.stmt_text();
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
}

// SQLGetTypeInfo of a type that does not exist is refused with HY004; a
// valid type the driver lacks has no rows.
TEST_F(Catalog, TypeInfoOfAnUnknownTypeIsRefused) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // None of these is an ODBC type code. 13 comes right after SQL_VARCHAR (12) and 100 right
    // before the first interval (101), so a check by loose ranges would let them through.
    for (SQLSMALLINT type : {SQLSMALLINT(999), SQLSMALLINT(-200), SQLSMALLINT(13), SQLSMALLINT(100)}) {
        EXPECT_EQ(SQL_ERROR, SQLGetTypeInfo(s.stmt, type)) << type;
        EXPECT_EQ("HY004", s.first_state()) << type << s.stmt_text();
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_GUID)) << s.stmt_text();
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.stmt));
    SQLFreeStmt(s.stmt, SQL_CLOSE);
}

// What SQLGetTypeInfo says of a type agrees with how SQLColumns, the
// information schema and SQLDescribeCol describe columns of that type: the
// same column size for the fixed-size types, SQL_DATA_TYPE equal to
// DATA_TYPE outside the datetime and interval types, and radix 10 with the
// declared scale for the exact numbers.
TEST_F(Catalog, TypeInfoAgreesWithColumnsAndDescriptions) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // -1 stands for a value not given. It cannot equal a real column size, so a fixed-size type
    // whose row has a NULL COLUMN_SIZE fails the comparison further down.
    struct TypeRow {
        SQLINTEGER column_size = -1;
        SQLSMALLINT sql_data_type = -1;
    };
    std::map<SQLSMALLINT, TypeRow> types;
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_ALL_TYPES));
    // Anything but SQL_SUCCESS ends the loop, an error as well as the end of the rows. Types
    // missed that way are caught later by the assertions on types.count.
    while (SQLFetch(s.stmt) == SQL_SUCCESS) {
        SQLSMALLINT type = 0, data_type = 0;
        SQLINTEGER size = -1;
        SQLLEN ind = 0, size_ind = 0;
        // SQLGetData counts columns from 1, so 2 is DATA_TYPE, 3 COLUMN_SIZE and 16 SQL_DATA_TYPE.
        // The buffer length is 0 because a fixed-length C type does not use it.
        SQLGetData(s.stmt, 2, SQL_C_SSHORT, &type, 0, &ind);
        SQLGetData(s.stmt, 3, SQL_C_SLONG, &size, 0, &size_ind);
        SQLGetData(s.stmt, 16, SQL_C_SSHORT, &data_type, 0, &ind);
        if (types.count(type)) continue;  // the first row of a type is its plain form
        types[type] = TypeRow{size_ind == SQL_NULL_DATA ? -1 : size, data_type};
        // Datetime and interval types are left out because their SQL_DATA_TYPE is the general code
        // and not the concise one: 110 reports 10, for example. The test type < 100 excludes the
        // intervals, which start at 101.
        if (type != SQL_TYPE_DATE && type != SQL_TYPE_TIME && type != SQL_TYPE_TIMESTAMP && type < 100) {
            EXPECT_EQ(type, data_type) << "SQL_DATA_TYPE of type " << type;
        }
    }
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    // Types whose column size does not depend on how a column was declared. Times and timestamps
    // are absent because their size grows with the digits of the second, and texts and exact
    // decimals because theirs is the declared length or precision.
    const std::set<SQLSMALLINT> fixed = {SQL_TINYINT, SQL_SMALLINT, SQL_INTEGER, SQL_BIGINT, SQL_BIT,
                                         SQL_REAL, SQL_DOUBLE, SQL_FLOAT, SQL_TYPE_DATE};

    // Every column of every module: SQLColumns against the type rows, against
    // SQLDescribeCol of a SELECT of the table, and against the information schema.
    int compared = 0, integers = 0;
    for (const char* table : {"Accounts", "Contacts", "Opportunities", "Calls"}) {
        // The indicators are kept beside the values because a NULL leaves the number at 0, and the
        // checks below treat a NULL scale and a scale of 0 differently.
        struct ColumnRow {
            std::string name;
            SQLSMALLINT type = 0;
            SQLINTEGER size = 0;
            SQLSMALLINT digits = 0, radix = 0;
            SQLLEN digits_ind = 0, radix_ind = 0;
        };
        std::vector<ColumnRow> columns;
        // A null catalog, schema or column argument puts no restriction on it, so this lists all
        // the columns of the one table.
        ASSERT_EQ(SQL_SUCCESS, SQLColumns(s.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)table, SQL_NTS, nullptr, 0));
        while (SQLFetch(s.stmt) == SQL_SUCCESS) {
            ColumnRow c;
            char name[128] = "";
            SQLLEN ind = 0;
            SQLGetData(s.stmt, 4, SQL_C_CHAR, name, sizeof name, &ind);
            SQLGetData(s.stmt, 5, SQL_C_SSHORT, &c.type, 0, &ind);
            SQLGetData(s.stmt, 7, SQL_C_SLONG, &c.size, 0, &ind);
            SQLGetData(s.stmt, 9, SQL_C_SSHORT, &c.digits, 0, &c.digits_ind);
            SQLGetData(s.stmt, 10, SQL_C_SSHORT, &c.radix, 0, &c.radix_ind);
            c.name = name;
            columns.push_back(c);
        }
        // Closed here because the same handle next prepares the SELECT.
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        // An empty list would make the loops below pass without comparing anything.
        ASSERT_FALSE(columns.empty()) << table;
        std::string select = std::string("SELECT * FROM ") + table;
        // Preparing is enough for SQLDescribeCol, so no rows are read from the table here.
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)select.c_str(), SQL_NTS)) << s.stmt_text();
        for (size_t i = 0; i < columns.size(); ++i) {
            const ColumnRow& c = columns[i];
            SCOPED_TRACE(std::string(table) + "." + c.name + " type " + std::to_string(c.type));
            SQLCHAR name[128];
            SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            // Column i + 1 of SELECT * is taken to be the row at index i of SQLColumns, so both
            // must list the columns in the same order. If the orders differed, the type and size
            // checks would compare different columns.
            ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(s.stmt, static_cast<SQLUSMALLINT>(i + 1), name, sizeof name,
                                                  &name_length, &type, &size, &digits, &nullable));
            EXPECT_EQ(c.type, type);
            EXPECT_EQ(static_cast<SQLULEN>(c.size), size);
            if (fixed.count(c.type)) {
                ASSERT_TRUE(types.count(c.type));
                EXPECT_EQ(types[c.type].column_size, c.size) << "SQLGetTypeInfo against SQLColumns";
            }
            // A timestamp column has the digits of a second its values keep
            // (none for a module's datetimes), within what the type allows.
            if (c.type == SQL_TYPE_TIMESTAMP) {
                ASSERT_TRUE(types.count(c.type));
                ASSERT_NE(SQL_NULL_DATA, c.digits_ind) << "DECIMAL_DIGITS";
                EXPECT_EQ(0, c.digits) << "DECIMAL_DIGITS";
                // 19 is the length of a timestamp with no fraction, as in 2020-01-02 10:11:12.
                EXPECT_EQ(19, c.size);
                EXPECT_EQ(c.digits, digits) << "SQLDescribeCol";
                // Only an upper bound: the type's own row gives the longest timestamp possible,
                // with a fraction, and a column may be shorter.
                EXPECT_LE(c.size, types[c.type].column_size) << "SQLGetTypeInfo against SQLColumns";
            }
            if (c.type == SQL_NUMERIC || c.type == SQL_DECIMAL) {
                EXPECT_EQ(static_cast<SQLSMALLINT>(digits), c.digits) << "scale";
            }
            // An exact integer type has no digits right of the point: 0, not NULL.
            if (c.type == SQL_TINYINT || c.type == SQL_SMALLINT || c.type == SQL_INTEGER || c.type == SQL_BIGINT) {
                // Counted so that the last check can tell that at least one integer column went
                // through this branch.
                ++integers;
                // A NULL becomes -1 here and so fails against 0, which a plain look at c.digits
                // would miss because it also starts at 0.
                EXPECT_EQ(0, c.digits_ind == SQL_NULL_DATA ? -1 : c.digits) << "DECIMAL_DIGITS";
                EXPECT_EQ(0, digits) << "SQLDescribeCol";
            }
            ++compared;
        }
        SQLFreeStmt(s.stmt, SQL_CLOSE);

        // The information schema's view of the same columns.
        std::string info = std::string("SELECT COLUMN_NAME, NUM_PREC_RADIX, NUM_SCALE, NUM_PREC "
                                       "FROM INFO_SCHEMA.COLUMNS WHERE TABLE_NAME = '") +
                           table + "'";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)info.c_str(), SQL_NTS)) << s.stmt_text();
        size_t seen = 0;
        while (SQLFetch(s.stmt) == SQL_SUCCESS) {
            char name[128] = "";
            SQLINTEGER radix = 0, scale = 0, precision = 0;
            SQLLEN ind = 0, radix_ind = 0, scale_ind = 0, precision_ind = 0;
            // NUM_PREC is the fourth column and is read before the first three. That works only
            // with a driver that lets SQLGetData read the columns of a row in any order.
            SQLGetData(s.stmt, 4, SQL_C_SLONG, &precision, 0, &precision_ind);
            SQLGetData(s.stmt, 1, SQL_C_CHAR, name, sizeof name, &ind);
            SQLGetData(s.stmt, 2, SQL_C_SLONG, &radix, 0, &radix_ind);
            SQLGetData(s.stmt, 3, SQL_C_SLONG, &scale, 0, &scale_ind);
            // Rows are paired with the SQLColumns list by name and not by position, as the SELECT
            // has no ORDER BY. A column the information schema leaves out lowers seen, which the
            // comparison after the loop notices.
            for (const ColumnRow& c : columns) {
                if (c.name != name) continue;
                ++seen;
                SCOPED_TRACE(std::string("INFO_SCHEMA.COLUMNS ") + table + "." + name);
                // Only exact numbers are compared. Floating-point types are left out, as are texts
                // and dates, which have no radix or scale to compare.
                const bool exact = c.type == SQL_TINYINT || c.type == SQL_SMALLINT || c.type == SQL_INTEGER ||
                                   c.type == SQL_BIGINT || c.type == SQL_NUMERIC || c.type == SQL_DECIMAL;
                if (exact) {
                    EXPECT_EQ(10, radix_ind == SQL_NULL_DATA ? -1 : radix);
                    // The two sides treat NULL differently: a scale SQLColumns leaves NULL counts
                    // as 0, while a NULL in the information schema becomes -1 and fails. The
                    // information schema must therefore give a number for each exact type.
                    EXPECT_EQ(c.digits_ind == SQL_NULL_DATA ? 0 : c.digits, scale_ind == SQL_NULL_DATA ? -1 : scale);
                    EXPECT_EQ(c.size, precision_ind == SQL_NULL_DATA ? -1 : precision);
                }
            }
        }
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        EXPECT_EQ(columns.size(), seen) << table;
    }
    // The two counts guard against a run that passes because the tables had hardly any columns or
    // no integer among them.
    EXPECT_GT(compared, 20);
    EXPECT_GT(integers, 0);
}

// Every column the driver describes, through SQLColumns and SQLDescribeCol,
// fits the SQLGetTypeInfo row of its type: its size within COLUMN_SIZE, its
// decimal digits within MINIMUM_SCALE and MAXIMUM_SCALE (0 where the row has
// no scale). And each type name with its CREATE_PARAMS, written in a CAST at
// the row's maxima, is accepted and described as that type.
TEST_F(Catalog, TypeInfoMaximaHoldEveryDescribedColumn) {
    // One row of SQLGetTypeInfo, reduced to its limits. For all three limits -1 means that the row
    // states none, which leaves the size unbounded but, for max_scale, allows no digits at all.
    struct TypeRow {
        SQLSMALLINT type = 0;
        std::string name, params;
        SQLLEN size = -1;  // -1: no limit (NULL or SQL_NO_TOTAL)
        SQLLEN min_scale = -1, max_scale = -1;  // -1: NULL
    };
    // One described column from any source, with what naming that source for the failure message.
    // A NULL number of digits is stored as 0.
    struct Described {
        std::string what;
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits;
    };
    Session s(connection());
    ASSERT_TRUE(s.connected);
    std::vector<TypeRow> rows;
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_ALL_TYPES));
    while (SQLFetch(s.stmt) == SQL_SUCCESS) {
        TypeRow r;
        char text[256];
        SQLINTEGER number = 0;
        SQLSMALLINT small = 0;
        SQLLEN ind = 0;
        SQLGetData(s.stmt, 1, SQL_C_CHAR, text, sizeof text, &ind);
        r.name = text;
        SQLGetData(s.stmt, 2, SQL_C_SSHORT, &r.type, 0, &ind);
        SQLGetData(s.stmt, 3, SQL_C_SLONG, &number, 0, &ind);
        // number keeps its earlier value when the column is NULL, so the indicator decides and not
        // the number.
        r.size = ind == SQL_NULL_DATA || ind == SQL_NO_TOTAL ? -1 : number;
        SQLGetData(s.stmt, 6, SQL_C_CHAR, text, sizeof text, &ind);
        r.params = ind == SQL_NULL_DATA ? "" : text;
        SQLGetData(s.stmt, 14, SQL_C_SSHORT, &small, 0, &ind);
        // NULL has to become -1 here, because a scale of 0 is a real limit and is checked
        // differently by fits.
        r.min_scale = ind == SQL_NULL_DATA ? -1 : small;
        SQLGetData(s.stmt, 15, SQL_C_SSHORT, &small, 0, &ind);
        r.max_scale = ind == SQL_NULL_DATA ? -1 : small;
        rows.push_back(r);
    }
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    ASSERT_GT(rows.size(), 20u);
    // Succeeds as soon as one row of the type holds the column, since a type may have several
    // rows. No mapping from wide to narrow texts is made, so a column described as SQL_WVARCHAR
    // needs a row with that very code. The failure message tells a type without any row from one
    // whose rows are too small.
    auto fits = [&](const Described& d) -> ::testing::AssertionResult {
        bool typed = false;
        for (const TypeRow& r : rows) {
            if (r.type != d.type) continue;
            typed = true;
            const bool size_fits = r.size < 0 || static_cast<SQLLEN>(d.size) <= r.size;
            // Where the row gives no maximum scale, only 0 digits fit. Otherwise the digits must
            // lie between both limits: with limits of 0 and 38, for example, 38 fits and 39 does
            // not.
            const bool digits_fit = r.max_scale < 0 ? d.digits == 0 : d.digits >= r.min_scale && d.digits <= r.max_scale;
            if (size_fits && digits_fit) return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << d.what << ": type " << d.type << " size " << d.size << " digits "
                                             << d.digits << (typed ? " exceeds its type rows" : " has no type row");
    };
    // Adds one entry to out for each column of the query, which is only prepared and never run. An
    // ASSERT in here leaves the lambda but not the test, so after a failure the caller simply
    // finds fewer entries. The session is a parameter because both s and the sessions with other
    // switches use it.
    auto describe_select = [&](Session& session, const std::string& sql, std::vector<Described>* out) {
        // Closing is harmless when no cursor is open, so the lambda can be called whatever the
        // statement was last used for.
        SQLFreeStmt(session.stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(session.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << sql << session.stmt_text();
        SQLSMALLINT columns = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(session.stmt, &columns));
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
            SQLCHAR name[128];
            SQLSMALLINT name_length = 0, nullable = 0;
            Described d{sql + " column " + std::to_string(c), 0, 0, 0};
            ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(session.stmt, c, name, sizeof name, &name_length, &d.type, &d.size,
                                                  &d.digits, &nullable));
            out->push_back(d);
        }
        SQLFreeStmt(session.stmt, SQL_CLOSE);
    };

    std::vector<Described> described;
    // SQLColumns and SELECT * of every table, also with the switches that
    // change column types.
    for (const std::string extra : {"", "disguise_long=1;ts_as_varchar=1;"}) {
        // The switches are part of the connection string, so each set of them needs a connection
        // of its own.
        Session t(connection(extra));
        ASSERT_TRUE(t.connected);
        std::vector<std::string> tables;
        // With all four arguments null, this lists each column of each table.
        ASSERT_EQ(SQL_SUCCESS, SQLColumns(t.stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
        while (SQLFetch(t.stmt) == SQL_SUCCESS) {
            char table[128] = "", column[128] = "";
            SQLINTEGER size = 0;
            SQLSMALLINT type = 0, digits = 0;
            SQLLEN ind = 0, digits_ind = 0;
            SQLGetData(t.stmt, 3, SQL_C_CHAR, table, sizeof table, &ind);
            SQLGetData(t.stmt, 4, SQL_C_CHAR, column, sizeof column, &ind);
            SQLGetData(t.stmt, 5, SQL_C_SSHORT, &type, 0, &ind);
            SQLGetData(t.stmt, 7, SQL_C_SLONG, &size, 0, &ind);
            SQLGetData(t.stmt, 9, SQL_C_SSHORT, &digits, 0, &digits_ind);
            // The switches go in front of the name so that a failure tells which of the two passes
            // it came from.
            described.push_back({extra + "SQLColumns " + table + "." + column, type, static_cast<SQLULEN>(size),
                                 digits_ind == SQL_NULL_DATA ? SQLSMALLINT(0) : digits});
            // Comparing with the last table alone is enough while the rows come grouped by table.
            // Were they not grouped, a table would only be described more than once.
            if (tables.empty() || tables.back() != table) tables.push_back(table);
        }
        SQLFreeStmt(t.stmt, SQL_CLOSE);
        // Makes sure that the loop below has a fair number of tables to go through.
        ASSERT_GT(tables.size(), 5u);
        // The name is quoted so that it is read exactly as SQLColumns gave it, letter case
        // included.
        for (const std::string& table : tables) describe_select(t, "SELECT * FROM \"" + table + "\"", &described);
    }
    // Expressions of every kind.
    const char* expressions[] = {
        "name", "'abc'", "N'abc'", "12.345", "1e0", "7", "2147483648", "{d '2001-01-01'}", "{t '10:11:12'}",
        "{ts '2001-01-01 10:11:12.123'}", "INTERVAL '3' DAY", "INTERVAL '1-2' YEAR TO MONTH",
        "INTERVAL '1' YEAR(12)", "INTERVAL '1 02:03:04.5' DAY TO SECOND", "headcount_c * 1.5", "headcount_c / 7",
        "name || name", "{fn UCASE(name)}", "{fn LEFT(description, 4000)}",
        "{fn SUBSTRING(name, 1, 3)}", "{fn CONCAT(name, name)}", "SUM(headcount_c)", "AVG(headcount_c)",
        "MAX(name)", "COUNT(*)", "CASE WHEN headcount_c > 1 THEN name ELSE 'x' END", "COALESCE(name, 'none')",
        "CAST(name AS VARCHAR(100000))", "CAST(name AS CHAR(5000))", "CAST(headcount_c AS NUMERIC(40,2))",
        "CAST(headcount_c AS NUMERIC(38,38))", "CAST(headcount_c AS DECIMAL(10,5))",
        "CAST(date_modified AS TIMESTAMP(6))", "CAST(date_modified AS TIME(3))", "CAST(date_modified AS DATE)",
        "CAST(headcount_c AS FLOAT(53))", "CAST(headcount_c AS REAL)", "CAST(headcount_c AS BIGINT)",
        "CAST(NULL AS INTERVAL YEAR(20))", "CAST(NULL AS INTERVAL DAY(12) TO SECOND(12))",
        "CAST(NULL AS INTERVAL SECOND(12,12))", "CAST(NULL AS BINARY(5000))", "CAST(NULL AS VARBINARY(70000))",
        "CAST(NULL AS LONG VARCHAR)", "CAST(NULL AS BIT)", "CAST(NULL AS TINYINT)", "CAST(NULL AS SMALLINT)",
        "{fn TIMESTAMPADD(SQL_TSI_DAY, 1, date_modified)}", "{fn NOW()}", "CURRENT_TIMESTAMP(6)",
        "CURRENT_TIME(3)",
    };
    // The columns named in the expressions, such as headcount_c and date_modified, have to exist
    // in Accounts, or preparing the query fails.
    for (const char* e : expressions) describe_select(s, std::string("SELECT ") + e + " FROM Accounts", &described);
    // Checked after everything is collected and with EXPECT, so one run lists all the columns that
    // do not fit.
    for (const Described& d : described) EXPECT_TRUE(fits(d));

    // Each type name with its create parameters at the row's maxima (an
    // interval's leading precision at 4).
    int written = 0;
    for (const TypeRow& r : rows) {
        if (r.params.empty()) continue;
        // The interval codes form one unbroken range, from year (101) to minute to second (113).
        const bool interval = r.type >= SQL_INTERVAL_YEAR && r.type <= SQL_INTERVAL_MINUTE_TO_SECOND;
        std::string args;
        size_t start = 0;
        // Takes the parameter words apart at the commas. For "precision,scale" the first comma is
        // at 9, which gives "precision"; start then becomes 10, the rest gives "scale", and with
        // no further comma the loop ends. Blanks are not trimmed, so the words have to follow the
        // comma directly.
        while (start <= r.params.size()) {
            size_t comma = r.params.find(',', start);
            std::string word = r.params.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            // "scale" is tested first, so an interval's digits of a second take the row's maximum
            // too, while its leading precision takes 4. Any other word, such as "length" or
            // "precision", takes COLUMN_SIZE.
            SQLLEN value = word == "scale" ? r.max_scale : interval ? 4 : r.size;
            // A limit the row leaves open is -1 and cannot be written in a CAST, so a type that
            // takes a parameter must state its maximum.
            ASSERT_GE(value, 0) << r.name << " " << word;
            args += (args.empty() ? "" : ",") + std::to_string(value);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        const std::string cast = "CAST(NULL AS " + r.name + "(" + args + "))";
        std::vector<Described> one;
        describe_select(s, "SELECT " + cast + " FROM Accounts WHERE 1 = 0", &one);
        // Needed before one[0] is read: a failed assertion inside describe_select only returns
        // from the lambda and leaves the vector empty.
        ASSERT_EQ(1u, one.size()) << cast;
        // Texts are described as the wide types.
        const SQLSMALLINT wide = r.type == SQL_CHAR ? SQL_WCHAR : r.type == SQL_VARCHAR ? SQL_WVARCHAR : r.type;
        EXPECT_EQ(wide, one[0].type) << cast;
        EXPECT_TRUE(fits(one[0]));
        // The temporary string that c_str() points into lives until the end of the full
        // expression, so it is still valid while SQLExecDirect runs. This time the query has no
        // WHERE clause, so the CAST is applied to real rows.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s.stmt, (SQLCHAR*)("SELECT " + cast + " FROM Accounts").c_str(),
                                                SQL_NTS)))
            << cast << s.stmt_text();
        // Needs at least one row in Accounts, as an empty table would give SQL_NO_DATA.
        EXPECT_EQ(SQL_SUCCESS, SQLFetch(s.stmt)) << cast << s.stmt_text();
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        ++written;
    }
    // Rows without parameters are skipped above, so this makes sure that enough type names were in
    // fact written out and tried.
    EXPECT_GE(written, 10);
}

TEST_F(Catalog, TypeInfoOpensACursorThatClosesAndReopens) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_ALL_TYPES));
    // Only one row is fetched, so the cursor is closed while most of the list is still unread.
    EXPECT_EQ(SQL_SUCCESS, SQLFetch(s.stmt));
    EXPECT_EQ(SQL_SUCCESS, SQLCloseCursor(s.stmt)) << s.stmt_text();
    // Closing again: no cursor is open any more.
    EXPECT_EQ(SQL_ERROR, SQLCloseCursor(s.stmt));
    EXPECT_EQ(SQL_SUCCESS, SQLGetTypeInfo(s.stmt, SQL_ALL_TYPES)) << s.stmt_text();
    // The full count shows that the reopened list starts again at its first row and does not go on
    // from the one fetched earlier.
    EXPECT_EQ(36u, read_rows(s.stmt).size());
}

// ---- Result-set column names by ODBC version ---------------------------------------------

// An application that asked for ODBC 2 reads the ODBC 2 names of the catalog
// results (TABLE_QUALIFIER, PRECISION, ...); an ODBC 3 one the ODBC 3 names.
TEST_F(Catalog, CatalogResultsCarryTheNamesOfTheApplicationsOdbcVersion) {
    using Names = std::vector<std::string>;
    // call runs the same catalog function on whichever statement it is given, so each case is
    // tried unchanged in both sessions. Only names differ between the two lists, never positions:
    // in SQLColumns the seventh column is COLUMN_SIZE for ODBC 3 and PRECISION for ODBC 2.
    struct Case {
        const char* function;
        std::function<SQLRETURN(SQLHSTMT)> call;
        Names odbc3, odbc2;
    };
    // The lambdas below capture this pointer by reference, so they may only be called while this
    // test is running.
    SQLCHAR* accounts = (SQLCHAR*)"Accounts";
    const std::vector<Case> cases = {
        {"SQLTables", [&](SQLHSTMT st) { return SQLTables(st, nullptr, 0, nullptr, 0, accounts, SQL_NTS, nullptr, 0); },
         {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"},
         {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "TABLE_TYPE", "REMARKS"}},
        {"SQLColumns", [&](SQLHSTMT st) { return SQLColumns(st, nullptr, 0, nullptr, 0, accounts, SQL_NTS, nullptr, 0); },
         {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE",
          "BUFFER_LENGTH", "DECIMAL_DIGITS", "NUM_PREC_RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF", "SQL_DATA_TYPE",
          "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE"},
         {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "PRECISION",
          "LENGTH", "SCALE", "RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF", "SQL_DATA_TYPE", "SQL_DATETIME_SUB",
          "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE"}},
        {"SQLPrimaryKeys", [&](SQLHSTMT st) { return SQLPrimaryKeys(st, nullptr, 0, nullptr, 0, accounts, SQL_NTS); },
         {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"},
         {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"}},
        {"SQLForeignKeys",
         [&](SQLHSTMT st) {
             // Only the primary key table is given. A result without rows still carries its column
             // names, which is all that is read here.
             return SQLForeignKeys(st, nullptr, 0, nullptr, 0, accounts, SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0);
         },
         {"PKTABLE_CAT", "PKTABLE_SCHEM", "PKTABLE_NAME", "PKCOLUMN_NAME", "FKTABLE_CAT", "FKTABLE_SCHEM",
          "FKTABLE_NAME", "FKCOLUMN_NAME", "KEY_SEQ", "UPDATE_RULE", "DELETE_RULE", "FK_NAME", "PK_NAME",
          "DEFERRABILITY"},
         {"PKTABLE_QUALIFIER", "PKTABLE_OWNER", "PKTABLE_NAME", "PKCOLUMN_NAME", "FKTABLE_QUALIFIER",
          "FKTABLE_OWNER", "FKTABLE_NAME", "FKCOLUMN_NAME", "KEY_SEQ", "UPDATE_RULE", "DELETE_RULE", "FK_NAME",
          "PK_NAME", "DEFERRABILITY"}},
        {"SQLSpecialColumns",
         [&](SQLHSTMT st) {
             return SQLSpecialColumns(st, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, accounts, SQL_NTS,
                                      SQL_SCOPE_SESSION, SQL_NULLABLE);
         },
         {"SCOPE", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE", "BUFFER_LENGTH", "DECIMAL_DIGITS",
          "PSEUDO_COLUMN"},
         {"SCOPE", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "PRECISION", "LENGTH", "SCALE", "PSEUDO_COLUMN"}},
        {"SQLStatistics",
         [&](SQLHSTMT st) {
             return SQLStatistics(st, nullptr, 0, nullptr, 0, accounts, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
         },
         {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "NON_UNIQUE", "INDEX_QUALIFIER", "INDEX_NAME", "TYPE",
          "ORDINAL_POSITION", "COLUMN_NAME", "ASC_OR_DESC", "CARDINALITY", "PAGES", "FILTER_CONDITION"},
         {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "NON_UNIQUE", "INDEX_QUALIFIER", "INDEX_NAME", "TYPE",
          "SEQ_IN_INDEX", "COLUMN_NAME", "COLLATION", "CARDINALITY", "PAGES", "FILTER_CONDITION"}},
        {"SQLProcedures", [&](SQLHSTMT st) { return SQLProcedures(st, nullptr, 0, nullptr, 0, nullptr, 0); },
         {"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME", "NUM_INPUT_PARAMS", "NUM_OUTPUT_PARAMS",
          "NUM_RESULT_SETS", "REMARKS", "PROCEDURE_TYPE"},
         {"PROCEDURE_QUALIFIER", "PROCEDURE_OWNER", "PROCEDURE_NAME", "NUM_INPUT_PARAMS", "NUM_OUTPUT_PARAMS",
          "NUM_RESULT_SETS", "REMARKS", "PROCEDURE_TYPE"}},
        {"SQLGetTypeInfo", [&](SQLHSTMT st) { return SQLGetTypeInfo(st, SQL_ALL_TYPES); },
         {"TYPE_NAME", "DATA_TYPE", "COLUMN_SIZE", "LITERAL_PREFIX", "LITERAL_SUFFIX", "CREATE_PARAMS", "NULLABLE",
          "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE", "FIXED_PREC_SCALE", "AUTO_UNIQUE_VALUE",
          "LOCAL_TYPE_NAME", "MINIMUM_SCALE", "MAXIMUM_SCALE", "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "NUM_PREC_RADIX",
          "INTERVAL_PRECISION"},
         {"TYPE_NAME", "DATA_TYPE", "PRECISION", "LITERAL_PREFIX", "LITERAL_SUFFIX", "CREATE_PARAMS", "NULLABLE",
          "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE", "MONEY", "AUTO_INCREMENT", "LOCAL_TYPE_NAME",
          "MINIMUM_SCALE", "MAXIMUM_SCALE", "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "NUM_PREC_RADIX",
          "INTERVAL_PRECISION"}},
    };
    // Both sessions are open at once, each with an environment of its own, as the ODBC version is
    // set per environment.
    Session odbc3(connection());
    ASSERT_TRUE(odbc3.connected);
    Odbc2Session odbc2(connection());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        ASSERT_TRUE(SQL_SUCCEEDED(c.call(odbc3.stmt))) << odbc3.stmt_text();
        // The names are read without fetching, so the number of rows a function returns does not
        // matter here.
        EXPECT_EQ(c.odbc3, column_names(odbc3.stmt));
        SQLFreeStmt(odbc3.stmt, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(c.call(odbc2.stmt)));
        EXPECT_EQ(c.odbc2, column_names(odbc2.stmt));
        SQLFreeStmt(odbc2.stmt, SQL_CLOSE);
    }
    // Under ODBC 2 the date columns carry the ODBC 2 type codes.
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(odbc2.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"Accounts", SQL_NTS,
                                      (SQLCHAR*)"founded_c", SQL_NTS));
    std::vector<Row> rows = read_rows(odbc2.stmt);
    ASSERT_EQ(1u, rows.size());
    // Index 4 is DATA_TYPE, and 9 is SQL_DATE, where an ODBC 3 session would get 91.
    EXPECT_EQ("9", rows[0][4]);
}

// ---- The SugarCRM link's catalog walks ---------------------------------------------------

std::vector<std::string> column_of(const std::vector<Row>& rows, size_t index) {
    // index counts from 0. at() throws when a row is too short, which the test framework reports
    // as a failure instead of reading past the end.
    std::vector<std::string> out;
    for (const Row& r : rows) out.push_back(r.at(index));
    return out;
}

TEST_F(Catalog, TablesListEveryModuleAndTheStaticTablesInOrder) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLTables(s.stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0)) << s.stmt_text();
    std::vector<Row> rows = read_rows(s.stmt);
    std::vector<std::string> names = column_of(rows, 2);
    // Checked before the searches, so that a nearly empty result ends the test with a plain
    // message.
    ASSERT_GT(names.size(), 3u);
    for (const char* t : {"Accounts", "Contacts", "audit", "Relationships"})
        EXPECT_NE(std::find(names.begin(), names.end(), t), names.end()) << t;
    // The order is by character code, in which capitals come before small letters, so
    // "Relationships" stands before "audit".
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const Row& r : rows) {
        EXPECT_EQ("SUGAR", r[0]);
        EXPECT_EQ("DBO", r[1]);
        EXPECT_EQ("TABLE", r[3]);
        EXPECT_EQ(kNull, r[4]);
    }
    // Never the information schema.
    EXPECT_EQ(std::find(names.begin(), names.end(), "TABLES"), names.end());
}

TEST_F(Catalog, TablesByPatternTypeListCatalogAndSchema) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // A case either names the exact values wanted or only a minimum number of rows. With at_least
    // at 0 the result must equal want, so the empty want of "views only" means no rows at all.
    struct Case {
        const char* name;
        // A null argument and an empty text are not the same. Null puts no restriction on a name,
        // while "%" for the catalog or the schema with empty texts for the rest is how SQLTables
        // is asked to list the catalogs or the schemas themselves.
        const char* catalog;
        const char* schema;
        const char* table;
        const char* types;
        int column;                  // column to collect (0-based)
        std::vector<std::string> want;  // empty with at_least: at least that many rows
        size_t at_least;
    } cases[] = {
        {"exact name", nullptr, nullptr, "Accounts", nullptr, 2, {"Accounts"}, 0},
        {"other case", nullptr, nullptr, "accounts", nullptr, 2, {"Accounts"}, 0},
        {"upper case", nullptr, nullptr, "ACCOUNTS", nullptr, 2, {"Accounts"}, 0},
        {"pattern in another case", nullptr, nullptr, "aCC%", nullptr, 2, {"Accounts"}, 0},
        {"catalog and schema in another case", "sugar", "dbo", "accounts", nullptr, 2, {"Accounts"}, 0},
        {"prefix pattern", nullptr, nullptr, "Acc%", nullptr, 2, {"Accounts"}, 0},
        {"leading percent", nullptr, nullptr, "%ccounts", nullptr, 2, {"Accounts"}, 0},
        {"every table", nullptr, nullptr, "%", nullptr, 2, {}, 4},
        {"table and view", nullptr, nullptr, nullptr, "TABLE,VIEW", 2, {}, 4},
        {"quoted table", nullptr, nullptr, "Accounts", "'TABLE'", 2, {"Accounts"}, 0},
        {"views only", nullptr, nullptr, nullptr, "VIEW", 2, {}, 0},
        {"catalogs", "%", "", "", "", 0, {"SUGAR"}, 0},
        {"schemas", "", "%", "", "", 1, {"DBO"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SQL_SUCCESS, SQLTables(s.stmt, (SQLCHAR*)c.catalog, SQL_NTS, (SQLCHAR*)c.schema, SQL_NTS,
                                         (SQLCHAR*)c.table, SQL_NTS, (SQLCHAR*)c.types, SQL_NTS))
            << s.stmt_text();
        // The column changes with the case because a list of catalogs has its values in column 0
        // and a list of schemas in column 1, while table names are in column 2.
        std::vector<std::string> got = column_of(read_rows(s.stmt), static_cast<size_t>(c.column));
        if (c.at_least)
            EXPECT_GE(got.size(), c.at_least);
        else
            EXPECT_EQ(c.want, got);
        // The statement is shared by all the cases, so each result is closed before the next call.
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
}

// Names are matched without regard to case, as SQL_IDENTIFIER_CASE
// (SQL_IC_MIXED) says, whether an argument is a search pattern or a name.
// With SQL_ATTR_METADATA_ID on, every argument is an identifier: no search
// pattern, a missing one refused, trailing blanks dropped from an unquoted
// one, and a quoted one taken literally, in its own case.
TEST_F(Catalog, CatalogArgumentsMatchNamesWithoutRegardToCase) {
    // A case with a state expects the call itself to fail, and its column and want are then not
    // looked at.
    struct Case {
        const char* name;
        bool identifiers;
        std::function<SQLRETURN(SQLHSTMT)> call;
        size_t column;                  // the column collected (0-based)
        std::vector<std::string> want;  // the rows' values of that column
        const char* state = nullptr;    // the call fails with this
    };
    auto tables = [](const char* catalog, const char* table) {
        // The arguments are captured by value because the returned function is called after this
        // lambda has ended. They are pointers to string literals, which stay valid. The schema is
        // always given, so in the identifier cases a missing argument is the catalog or the column
        // and nothing else.
        return [=](SQLHSTMT st) {
            return SQLTables(st, (SQLCHAR*)catalog, SQL_NTS, (SQLCHAR*)"DBO", SQL_NTS, (SQLCHAR*)table, SQL_NTS,
                             nullptr, 0);
        };
    };
    auto columns = [](const char* table, const char* column) {
        return [=](SQLHSTMT st) {
            return SQLColumns(st, (SQLCHAR*)"SUGAR", SQL_NTS, (SQLCHAR*)"DBO", SQL_NTS, (SQLCHAR*)table, SQL_NTS,
                              (SQLCHAR*)column, SQL_NTS);
        };
    };
    auto keys = [](const char* table) {
        return [=](SQLHSTMT st) {
            return SQLPrimaryKeys(st, (SQLCHAR*)"SUGAR", SQL_NTS, (SQLCHAR*)"DBO", SQL_NTS, (SQLCHAR*)table, SQL_NTS);
        };
    };
    const std::vector<std::string> accounts = {"Accounts"}, industry = {"industry"}, none;
    // The pairs of cases show the difference the attribute makes: "INDUST_Y" as a pattern finds
    // industry because the underscore stands for any one character, while as an identifier it is a
    // plain name that no column has.
    const Case cases[] = {
        {"tables, lower case", false, tables(nullptr, "accounts"), 2, accounts},
        {"tables, upper case", false, tables(nullptr, "ACCOUNTS"), 2, accounts},
        {"columns, upper case", false, columns("ACCOUNTS", "INDUSTRY"), 3, industry},
        {"columns, pattern", false, columns("accounts", "INDUST_Y"), 3, industry},
        {"primary keys, lower case", false, keys("accounts"), 3, {"id"}},
        {"identifier, any case", true, tables("sugar", "accounts"), 2, accounts},
        {"identifier, trailing blanks", true, tables("SUGAR  ", "Accounts  "), 2, accounts},
        {"identifier, no pattern", true, tables("SUGAR", "Acc%"), 2, none},
        {"identifier, no pattern character", true, columns("Accounts", "INDUST_Y"), 3, none},
        {"quoted identifier", true, tables("SUGAR", " \"Accounts\" "), 2, accounts},
        {"quoted identifier, other case", true, tables("SUGAR", "\"ACCOUNTS\""), 2, none},
        {"quoted column", true, columns("\"Accounts\"", "\"industry\""), 3, industry},
        {"quoted column, other case", true, columns("Accounts", "\"Industry\""), 3, none},
        {"identifier keys", true, keys("accounts"), 3, {"id"}},
        {"missing identifier", true, tables(nullptr, "Accounts"), 0, none, "HY009"},
        {"missing column identifier", true, columns("Accounts", nullptr), 0, none, "HY009"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case keeps SQL_ATTR_METADATA_ID, once set, from reaching the
        // cases that expect patterns.
        Session s(connection());
        ASSERT_TRUE(s.connected);
        if (c.identifiers) {
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_METADATA_ID, (SQLPOINTER)SQL_TRUE, 0));
        }
        SQLRETURN rc = c.call(s.stmt);
        // A refused call leaves no result to read, so the case ends after its state has been
        // compared.
        if (c.state) {
            EXPECT_EQ(SQL_ERROR, rc);
            EXPECT_EQ(c.state, s.first_state());
            continue;
        }
        ASSERT_EQ(SQL_SUCCESS, rc) << s.stmt_text();
        EXPECT_EQ(c.want, column_of(read_rows(s.stmt), c.column));
    }
    // Set on the connection, for the statements made after.
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(s.dbc, SQL_ATTR_METADATA_ID, (SQLPOINTER)SQL_TRUE, 0));
    SQLHSTMT st = SQL_NULL_HSTMT;
    // The session's own statement was made before the attribute was set, so a second one is
    // allocated to see what new statements take over from the connection.
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &st));
    EXPECT_EQ(SQL_SUCCESS, tables("SUGAR", "Acc%")(st));
    // Read as a search pattern, "Acc%" would have found Accounts. No rows shows that the new
    // statement takes it as an identifier.
    EXPECT_TRUE(read_rows(st).empty());
    // This handle was allocated outside the Session, so the test frees it itself.
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

TEST_F(Catalog, ColumnsDescribeTheModuleFieldsWithTheKeyFirst) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(s.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"Accounts", SQL_NTS, nullptr, 0));
    std::vector<Row> rows = read_rows(s.stmt);
    ASSERT_GT(rows.size(), 5u);
    // The key column comes first in the list, which is why the loop below starts at index 1 and
    // expects all the other columns to be nullable.
    const Row& id = rows[0];
    EXPECT_EQ("Accounts", id[2]);
    EXPECT_EQ("id", id[3]);
    EXPECT_EQ("0", id[10]);   // NULLABLE
    EXPECT_EQ("1", id[16]);   // ORDINAL_POSITION
    EXPECT_EQ("NO", id[17]);  // IS_NULLABLE as ODBC spells it
    for (size_t i = 1; i < rows.size(); ++i) {
        // ORDINAL_POSITION counts from 1 without gaps, so the row at index 1 has position 2.
        EXPECT_EQ(std::to_string(i + 1), rows[i][16]);
        EXPECT_EQ("1", rows[i][10]);
        EXPECT_EQ("YES", rows[i][17]);
    }
    // A text field: a wide VARCHAR of its size, twice as many octets.
    auto name = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r[3] == "name"; });
    // Has to stop the test, because the iterator is dereferenced right below.
    ASSERT_NE(name, rows.end());
    // -9 is SQL_WVARCHAR.
    EXPECT_EQ("-9", (*name)[4]);
    // COLUMN_SIZE counts characters and CHAR_OCTET_LENGTH bytes, at two bytes a character: a size
    // of 150 would give 300.
    EXPECT_EQ(std::to_string(2 * std::stoi((*name)[6])), (*name)[15]);
    SQLFreeStmt(s.stmt, SQL_CLOSE);

    // One column by name; a table without an id field has no key column.
    ASSERT_EQ(SQL_SUCCESS,
              SQLColumns(s.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"Accounts", SQL_NTS, (SQLCHAR*)"name", SQL_NTS));
    EXPECT_EQ(1u, read_rows(s.stmt).size());
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS,
              SQLColumns(s.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"Relationships", SQL_NTS, nullptr, 0));
    rows = read_rows(s.stmt);
    // With no rows the loop below would pass without having checked anything.
    ASSERT_FALSE(rows.empty());
    for (const Row& r : rows) {
        EXPECT_EQ("1", r[10]);
        EXPECT_EQ("YES", r[17]);
    }
}

// Fields whose values arrive as JSON arrays (e-mail addresses, multiple
// choices, tags, teams) are described with a size that holds every value the
// server sends, alike by SQLColumns and SQLDescribeCol, so that a client that
// sizes its buffers from the description gets no truncation.
TEST_F(Catalog, ArrayFieldsAreDescribedLongEnoughForWhatTheServerSends) {
    struct Case {
        const char* table;
        const char* column;
        // Keeps the test meaningful: a size that is large enough proves little unless the data
        // really holds a long value.
        size_t longest_at_least;  // the data holds a value at least this long
    } cases[] = {
        {"Contacts", "email", 257}, {"Accounts", "email", 257}, {"Accounts", "regions_c", 1},
        {"Accounts", "tag", 1},     {"tvx_Specimens", "team_name", 1}, {"tvx_Specimens", "kinds", 1},
    };
    Session s(connection());
    ASSERT_TRUE(s.connected);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.column);
        ASSERT_EQ(SQL_SUCCESS, SQLColumns(s.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)c.table, SQL_NTS,
                                          (SQLCHAR*)c.column, SQL_NTS));
        std::vector<Row> rows = read_rows(s.stmt);
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        ASSERT_EQ(1u, rows.size());
        // Index 6 is COLUMN_SIZE and index 4, below, DATA_TYPE. Both are kept to be compared with
        // what SQLDescribeCol says of the same column in a SELECT.
        const long long catalog_size = std::stoll(rows[0][6]);
        const int catalog_type = std::stoi(rows[0][4]);

        const std::string sql = std::string("SELECT ") + c.column + " FROM " + c.table;
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << s.stmt_text();
        SQLCHAR name[64];
        SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLDescribeCol(s.stmt, 1, name, sizeof name, &name_length, &type, &size, &digits,
                                              &nullable));
        EXPECT_EQ(catalog_type, type);
        EXPECT_EQ(catalog_size, static_cast<long long>(size));
        // Every value, read whole in pieces.
        auto read_values = [&s]() {
            // Reads the single column of the open result to its end and closes the cursor, so the
            // DISTINCT query can run on the same statement.
            std::vector<std::string> values;
            while (SQL_SUCCEEDED(SQLFetch(s.stmt))) {
                std::string value;
                char piece[200];
                SQLLEN length = 0;
                SQLRETURN rc;
                // Each call returns up to 199 characters and a terminator and goes on where the
                // last one stopped, until SQL_NO_DATA says that the value is used up. A text of
                // 257 characters arrives as 199 and then 58. The pieces before the last return
                // SQL_SUCCESS_WITH_INFO, which is expected here.
                while ((rc = SQLGetData(s.stmt, 1, SQL_C_CHAR, piece, sizeof piece, &length)) != SQL_NO_DATA) {
                    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << s.stmt_text();
                    if (!SQL_SUCCEEDED(rc)) break;
                    // A NULL has no pieces to add, and piece holds nothing to rely on, so the
                    // marker is stored and the inner loop ends.
                    if (length == SQL_NULL_DATA) {
                        value = kNull;
                        break;
                    }
                    value += piece;
                }
                values.push_back(value);
            }
            SQLFreeStmt(s.stmt, SQL_CLOSE);
            return values;
        };
        const std::vector<std::string> values = read_values();
        size_t longest = 0;
        // The NULL marker is left out because it is itself a text of six characters and would
        // count as data.
        for (const std::string& v : values)
            if (v != kNull) longest = std::max(longest, v.size());
        EXPECT_GE(longest, c.longest_at_least);
        EXPECT_GE(static_cast<unsigned long long>(size), longest);
        // The values stay whole through DISTINCT: as many as the plain rows
        // hold different values, each of them one of those.
        const std::string distinct = std::string("SELECT DISTINCT ") + c.column + " FROM " + c.table;
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)distinct.c_str(), SQL_NTS)) << s.stmt_text();
        const std::vector<std::string> distinct_values = read_values();
        // Building sets hides repeats, so equal sets alone would not catch a DISTINCT that returns
        // a value twice. The comparison of counts does. NULL takes part as one value of its own.
        const std::set<std::string> expected(values.begin(), values.end());
        EXPECT_EQ(expected, std::set<std::string>(distinct_values.begin(), distinct_values.end()));
        EXPECT_EQ(expected.size(), distinct_values.size());
    }
}

// NUM_PREC_RADIX: 10 for every numeric column, NULL for the others.
TEST_F(Catalog, ColumnsGiveRadixTenForNumbersAndNullOtherwise) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS,
              SQLColumns(s.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"tvx_Specimens", SQL_NTS, nullptr, 0));
    std::vector<Row> rows = read_rows(s.stmt);
    // Holds the exact and the approximate number types. A column of any other type must report
    // NULL rather than 0.
    const std::vector<int> numeric = {SQL_INTEGER, SQL_SMALLINT, SQL_TINYINT, SQL_BIGINT,
                                      SQL_NUMERIC, SQL_DECIMAL,  SQL_DOUBLE,  SQL_FLOAT, SQL_REAL};
    // Collects the number types met, since the loop proves nothing about a type the table does not
    // have.
    std::set<int> seen;
    for (const Row& r : rows) {
        const int type = std::stoi(r[4]);
        const bool is_number = std::find(numeric.begin(), numeric.end(), type) != numeric.end();
        EXPECT_EQ(is_number ? "10" : kNull, r[9]) << r[3] << " of type " << type;
        if (is_number) seen.insert(type);
    }
    for (int type : {SQL_INTEGER, SQL_SMALLINT, SQL_TINYINT, SQL_BIGINT})
        EXPECT_TRUE(seen.count(type)) << "the table has a column of type " << type;
}

TEST_F(Catalog, KeysSpecialColumnsAndStatisticsOfAModuleAndOfATableWithoutKey) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLPrimaryKeys(s.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"Accounts", SQL_NTS));
    std::vector<Row> rows = read_rows(s.stmt);
    ASSERT_EQ(1u, rows.size());
    // The fifth value is KEY_SEQ, counted from 1, and the last is PK_NAME, NULL because the key
    // has no name here. The extra parentheses keep the macro from splitting the braces at their
    // commas.
    EXPECT_EQ((Row{"SUGAR", "DBO", "Accounts", "id", "1", kNull}), rows[0]);
    SQLFreeStmt(s.stmt, SQL_CLOSE);

    // A table without a key gives an empty result and not an error.
    ASSERT_EQ(SQL_SUCCESS, SQLPrimaryKeys(s.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"Relationships", SQL_NTS));
    EXPECT_TRUE(read_rows(s.stmt).empty());
    SQLFreeStmt(s.stmt, SQL_CLOSE);

    ASSERT_EQ(SQL_SUCCESS, SQLSpecialColumns(s.stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, (SQLCHAR*)"accounts",
                                             SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE));
    rows = read_rows(s.stmt);
    ASSERT_EQ(1u, rows.size());
    // 2 is SQL_SCOPE_SESSION: the row identifier stays valid for the whole session, the longest
    // scope that can be asked for.
    EXPECT_EQ("2", rows[0][0]);
    EXPECT_EQ("id", rows[0][1]);
    EXPECT_EQ("-9", rows[0][2]);  // as SQLColumns and SELECT describe the key
    // 1 is SQL_PC_NOT_PSEUDO, which means that the key is an ordinary column.
    EXPECT_EQ("1", rows[0][7]);
    SQLFreeStmt(s.stmt, SQL_CLOSE);

    // SQL_ROWVER asks for columns that change by themselves whenever a row is updated. The module
    // reports none, again as an empty result.
    ASSERT_EQ(SQL_SUCCESS, SQLSpecialColumns(s.stmt, SQL_ROWVER, nullptr, 0, nullptr, 0, (SQLCHAR*)"Accounts",
                                             SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE));
    EXPECT_TRUE(read_rows(s.stmt).empty());
    SQLFreeStmt(s.stmt, SQL_CLOSE);

    ASSERT_EQ(SQL_SUCCESS, SQLStatistics(s.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"Accounts", SQL_NTS,
                                         SQL_INDEX_ALL, SQL_QUICK));
    rows = read_rows(s.stmt);
    ASSERT_EQ(2u, rows.size());
    // Index 6 is TYPE, where 0 is SQL_TABLE_STAT, a row about the table itself and not an index,
    // so its INDEX_NAME is NULL.
    EXPECT_EQ("0", rows[0][6]);  // the table's own row first
    EXPECT_EQ(kNull, rows[0][5]);
    // 3 is SQL_INDEX_OTHER. The checks that follow read NON_UNIQUE as 0, meaning a unique index,
    // with id as its first column.
    EXPECT_EQ("3", rows[1][6]);
    EXPECT_EQ("Primary", rows[1][5]);
    EXPECT_EQ("0", rows[1][3]);
    EXPECT_EQ("1", rows[1][7]);
    EXPECT_EQ("id", rows[1][8]);
    SQLFreeStmt(s.stmt, SQL_CLOSE);

    // An unknown table has no rows; foreign keys never do.
    ASSERT_EQ(SQL_SUCCESS, SQLPrimaryKeys(s.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"NoSuchTable", SQL_NTS));
    EXPECT_TRUE(read_rows(s.stmt).empty());
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLForeignKeys(s.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"Accounts", SQL_NTS, nullptr, 0,
                                          nullptr, 0, nullptr, 0));
    EXPECT_TRUE(read_rows(s.stmt).empty());
}

TEST_F(Catalog, WideCallsReadTheSameRows) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // SQLWCHAR is a 16-bit unit under unixODBC, the same width as char16_t, so the text can be
    // passed and read back with a cast.
    std::u16string table = u"Accounts";
    ASSERT_EQ(SQL_SUCCESS,
              SQLColumnsW(s.stmt, nullptr, 0, nullptr, 0, (SQLWCHAR*)table.c_str(), SQL_NTS, nullptr, 0));
    std::vector<std::u16string> names;
    while (SQLFetch(s.stmt) == SQL_SUCCESS) {
        // sizeof name gives 256 for these 128 units, which is right because SQLGetData takes the
        // buffer length in bytes for wide texts too.
        SQLWCHAR name[128] = {};
        SQLLEN length = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, 4, SQL_C_WCHAR, name, sizeof name, &length));
        names.emplace_back(reinterpret_cast<const char16_t*>(name));
    }
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(u"id", names[0]);
}

// ---- Applications -------------------------------------------------------------------------

std::string run(const std::string& command) {
    // The command goes through the shell, and only its standard output is collected, so callers
    // add 2>&1 to get error messages as well.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string output;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    int status = pclose(pipe);
    // A failure is added to the output so that it shows in the test's message. The number is the
    // raw status from pclose and not the exit code: a program that exits with 1 gives 256.
    if (status != 0) output += "\nexit status " + std::to_string(status);
    return output;
}

TEST_F(Catalog, PyodbcListsTablesAndColumns) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "Python cannot load a driver built with AddressSanitizer";
#endif
    tvtest::TempDir dir;
    // The script checks with assert, so the first wrong result ends it before the last print, and
    // the test needs to look for only that one line. The traceback of a failed assert comes back
    // in the output.
    dir.write("check.py",
              "import pyodbc, sys\n"
              "c = pyodbc.connect(sys.argv[1], autocommit=True)\n"
              "tables = [r.table_name for r in c.cursor().tables()]\n"
              "assert 'Accounts' in tables and tables == sorted(tables), tables\n"
              "assert [r.table_name for r in c.cursor().tables(table='Leads', tableType='TABLE')] == ['Leads']\n"
              "cols = c.cursor().columns(table='Accounts').fetchall()\n"
              "assert cols[0].column_name == 'id' and cols[0].nullable == 0, cols[0]\n"
              "assert [r.ordinal_position for r in cols] == list(range(1, len(cols) + 1))\n"
              "keys = c.cursor().primaryKeys('Accounts').fetchall()\n"
              "assert [(k.column_name, k.key_seq) for k in keys] == [('id', 1)], keys\n"
              "types = c.cursor().getTypeInfo().fetchall()\n"
              "assert len(types) == 36, len(types)\n"
              "print('pyodbc catalog ok')\n");
    // The connection string stands in single quotes because its semicolons would otherwise end the
    // shell command.
    std::string output = run("/usr/bin/python3 " + dir.file("check.py") + " '" + connection() + "' 2>&1");
    EXPECT_NE(std::string::npos, output.find("pyodbc catalog ok")) << output;
}

TEST_F(Catalog, IsqlHelpListsTablesAndColumns) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "isql cannot load a driver built with AddressSanitizer";
#endif
    // The commands reach isql through its standard input. This is the path that uses the data
    // source kDsn from the odbc.ini the suite wrote, where the other tests give the driver's path
    // themselves.
    std::string output = run(std::string("printf 'help\\nhelp Accounts\\nquit\\n' | isql -v -b ") + kDsn + " 2>&1");
    EXPECT_EQ(std::string::npos, output.find("ERROR")) << output;
    // The bar in front is part of the table isql draws, so this matches the catalog at the start
    // of a result row and not the word somewhere else in the output.
    EXPECT_NE(std::string::npos, output.find("| SUGAR")) << output;
    EXPECT_NE(std::string::npos, output.find("Accounts")) << output;
    EXPECT_NE(std::string::npos, output.find("Relationships")) << output;
    // help Accounts: the columns with their type names.
    EXPECT_NE(std::string::npos, output.find("| id")) << output;
    EXPECT_NE(std::string::npos, output.find("billing_address_city")) << output;
}

// ---- INFO_SCHEMA through SQL ---------------------------------------------------------------

TEST_F(Catalog, InfoSchemaTablesAnswerSelects) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    SQLRETURN rc = SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT * FROM INFO_SCHEMA.SERVER_INFO", SQL_NTS);
    // Only this one message leads to a skip. Any other error goes on to the assertion below and
    // fails the test.
    if (rc == SQL_ERROR && s.stmt_text().find("not supported yet") != std::string::npos)
        GTEST_SKIP() << "SELECT does not run end to end yet: " << s.stmt_text();
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << s.stmt_text();
    std::vector<Row> rows = read_rows(s.stmt);
    ASSERT_EQ(11u, rows.size());
    // SERVER_INFO gives one setting a row, its name and then its value, and the order of the rows
    // is fixed at both ends by these two checks.
    EXPECT_EQ((Row{"CATALOG_NAME", "YES"}), rows.front());
    EXPECT_EQ("USER_LENGTH", rows.back()[0]);
    SQLFreeStmt(s.stmt, SQL_CLOSE);

    ASSERT_EQ(SQL_SUCCESS,
              SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT TABLE_NAME, TABLE_TYPE FROM INFO_SCHEMA.TABLES", SQL_NTS))
        << s.stmt_text();
    rows = read_rows(s.stmt);
    ASSERT_FALSE(rows.empty());
    // The information schema says BASE TABLE for what SQLTables reports as TABLE.
    for (const Row& r : rows) EXPECT_EQ("BASE TABLE", r[1]);
    SQLFreeStmt(s.stmt, SQL_CLOSE);

    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt,
                                         (SQLCHAR*)"SELECT COLUMN_NAME, DATA_TYPE, INTERVAL_TYPE FROM "
                                                   "INFO_SCHEMA.COLUMNS WHERE TABLE_NAME = 'Accounts'",
                                         SQL_NTS))
        << s.stmt_text();
    rows = read_rows(s.stmt);
    ASSERT_FALSE(rows.empty());
    // The query has no ORDER BY, so the key has to come first by itself, as it does in SQLColumns.
    EXPECT_EQ("id", rows[0][0]);
    // The link describes its texts as wide VARCHAR; no column is an interval.
    EXPECT_EQ("NATIONAL CHARACTER VARYING", rows[0][1]);
    // An empty text is required here and not a NULL, which read_rows would return as kNull.
    for (const Row& r : rows) EXPECT_EQ("", r[2]) << r[0];
    SQLFreeStmt(s.stmt, SQL_CLOSE);

    // These exist but hold nothing: the SELECT must succeed and return no rows, unlike a SELECT
    // from an unknown table.
    for (const char* empty : {"SYSTEM_TABLES", "CHARACTER_SETS", "SCHEMATA"}) {
        std::string sql = std::string("SELECT * FROM INFO_SCHEMA.") + empty;
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << sql << s.stmt_text();
        EXPECT_TRUE(read_rows(s.stmt).empty()) << empty;
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
    // Plain names are read in capitals; quoted ones compare exactly.
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT * FROM info_schema.tables", SQL_NTS))
        << s.stmt_text();
    // If this cursor stayed open, the next call could fail because of it and not because of the
    // quoted name, and the check would pass for the wrong reason.
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT * FROM \"info_schema\".\"tables\"", SQL_NTS));
}

}  // namespace
