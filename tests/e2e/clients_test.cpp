// The driver under the clients people use, against the fake SugarCRM server:
// unixODBC's isql in batch mode and pyodbc (tests/e2e/pyodbc_client.py),
// each compared with the server's own rows; what browsing clients read of
// the catalog (tests/e2e/pyodbc_catalog.py); and the call sequence pyodbc
// makes for a query with parameters (they are released right after
// SQLExecute, before the rows are fetched).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <dlfcn.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

const char* const kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// Runs a shell command: its exit status, its output (both streams) in *output.
int run_command(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output->append(buffer, n);
    return pclose(pipe);
}

// The rows of a query on the server's database, one line each, values joined
// by commas as isql -d, writes them.
std::string sqlite_lines(const std::string& path, const std::string& sql) {
    std::string out;
    // NULL is written as nothing.
    auto cell = [](sqlite3_stmt* st, int i) -> std::string {
        return sqlite3_column_type(st, i) == SQLITE_NULL ? "" : tvtest::sqlite_text(st, i);
    };
    for (const auto& row : tvtest::sqlite_rows(path, sql, cell)) {
        for (size_t i = 0; i < row.size(); ++i) out += (i ? "," : "") + row[i];
        out += "\n";
    }
    return out;
}

int count_rows(const std::string& path, const std::string& sql) {
    return std::stoi(sqlite_lines(path, sql));
}

class Clients : public tvtest::FakeSugarTest {
protected:
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        dir_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*dir_, sugar().odbc_section("crm_clients"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }
    static tvtest::TempDir* dir_;
};
tvtest::TempDir* Clients::dir_ = nullptr;

// pyodbc binds, executes, then resets the parameters (SQLFreeStmt with
// SQL_RESET_PARAMS) and only then fetches: the rows must still be those of
// the values at execution.
TEST_F(Clients, ParametersReleasedAfterExecutionKeepTheirValuesForTheFetch) {
    e2e::Session s("DSN=crm_clients");
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts WHERE headcount_c > ? AND name LIKE ?",
                                      SQL_NTS))
        << s.stmt_text();
    SQLINTEGER low = 20000;
    char pattern[] = "%a%";
    SQLLEN pattern_length = SQL_NTS;
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &low, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, pattern,
                                            sizeof pattern, &pattern_length));
    ASSERT_EQ(SQL_SUCCESS, SQLExecute(s.stmt)) << s.stmt_text();
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(s.stmt, SQL_RESET_PARAMS));
    low = 99999999;  // what the buffers hold now must not matter
    int rows = 0;
    SQLRETURN rc;
    while ((rc = SQLFetch(s.stmt)) == SQL_SUCCESS) ++rows;
    EXPECT_EQ(SQL_NO_DATA, rc) << s.stmt_text();
    EXPECT_EQ(rows, count_rows(sugar().database_path(),
                               "SELECT COUNT(*) FROM accounts WHERE deleted = 0 AND headcount_c > 20000 AND "
                               "name LIKE '%a%'"));
    EXPECT_GT(rows, 0);
    // Executed again without parameters bound: refused, as before.
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    EXPECT_EQ(SQL_ERROR, SQLExecute(s.stmt));
    EXPECT_EQ("07002", s.first_state()) << s.stmt_text();
}

TEST_F(Clients, PyodbcAsAnApplicationUsesIt) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "Python cannot load a driver built with AddressSanitizer";
#endif
    std::string script = tvtest::source_dir() + "/tests/e2e/pyodbc_client.py";
    std::string command = "/usr/bin/python3 " + script + " 'DSN=crm_clients' '" + std::string(kSqliteDriver) + "' '" +
                          sugar().database_path() + "' 2>&1";
    std::string output;
    int status = run_command(command, &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("pyodbc client ok"), std::string::npos) << output;
}

// pyodbc's fast_executemany (tests/e2e/pyodbc_fast_executemany.py): arrays of
// parameter sets bound row-wise in one buffer laid out by the sizes
// SQLDescribeParam gives, INSERT, UPDATE and DELETE over every column type,
// each checked against the server's stored records.
TEST_F(Clients, PyodbcFastExecutemanyStoresEveryRowAsSent) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "Python cannot load a driver built with AddressSanitizer";
#endif
    std::string script = tvtest::source_dir() + "/tests/e2e/pyodbc_fast_executemany.py";
    std::string output;
    int status = run_command("/usr/bin/python3 " + script + " 'DSN=crm_clients' '" + sugar().database_path() + "' 2>&1",
                             &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("fast executemany ok"), std::string::npos) << output;
}

// pyodbc's Decimal (tests/e2e/pyodbc_decimals.py): decimal fields described
// at their own precision and scale, a Decimal stored with every digit and
// read back equal, one with digits the field's scale cannot keep refused
// (22001) with nothing stored.
TEST_F(Clients, PyodbcDecimalsKeepEveryDigitOrAreRefused) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "Python cannot load a driver built with AddressSanitizer";
#endif
    std::string script = tvtest::source_dir() + "/tests/e2e/pyodbc_decimals.py";
    std::string output;
    int status = run_command("/usr/bin/python3 " + script + " 'DSN=crm_clients' '" + sugar().database_path() + "' 2>&1",
                             &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("pyodbc decimals ok"), std::string::npos) << output;
}

// Texts holding U+0000 and extreme doubles written through pyodbc's execute,
// executemany and fast_executemany (tests/e2e/pyodbc_stored_values.py), each
// checked against the server's stored records.
TEST_F(Clients, PyodbcStoresTextsWithNulAndExtremeDoublesAsSent) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "Python cannot load a driver built with AddressSanitizer";
#endif
    std::string script = tvtest::source_dir() + "/tests/e2e/pyodbc_stored_values.py";
    std::string output;
    int status = run_command("/usr/bin/python3 " + script + " 'DSN=crm_clients' '" + sugar().database_path() + "' 2>&1",
                             &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("stored values ok"), std::string::npos) << output;
}

// What pyodbc and the browsing tools read when they open the data source
// (tests/e2e/pyodbc_catalog.py): every catalog call with its ODBC 3 result
// set, search patterns, catalog and schema arguments, each table's columns
// against the SELECT of it, type information and driver information.
TEST_F(Clients, PyodbcBrowsesTheCatalogAsTheSelectsDescribeIt) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "Python cannot load a driver built with AddressSanitizer";
#endif
    std::string script = tvtest::source_dir() + "/tests/e2e/pyodbc_catalog.py";
    std::string output;
    int status = run_command("/usr/bin/python3 " + script + " 'DSN=crm_clients' 2>&1", &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("pyodbc catalog ok"), std::string::npos) << output;
}

// The ODBC functions of the driver by identifier, as SQLGetFunctions numbers
// them (the driver manager answers SQLDataSources and SQLDrivers itself).
const std::map<SQLUSMALLINT, const char*> kFunctionNames = {
    {1, "SQLAllocConnect"}, {2, "SQLAllocEnv"}, {3, "SQLAllocStmt"}, {4, "SQLBindCol"}, {5, "SQLCancel"},
    {6, "SQLColAttributes"}, {7, "SQLConnect"}, {8, "SQLDescribeCol"}, {9, "SQLDisconnect"}, {10, "SQLError"},
    {11, "SQLExecDirect"}, {12, "SQLExecute"}, {13, "SQLFetch"}, {14, "SQLFreeConnect"}, {15, "SQLFreeEnv"},
    {16, "SQLFreeStmt"}, {17, "SQLGetCursorName"}, {18, "SQLNumResultCols"}, {19, "SQLPrepare"},
    {20, "SQLRowCount"}, {21, "SQLSetCursorName"}, {22, "SQLSetParam"}, {23, "SQLTransact"},
    {24, "SQLBulkOperations"}, {40, "SQLColumns"}, {41, "SQLDriverConnect"}, {42, "SQLGetConnectOption"},
    {43, "SQLGetData"}, {44, "SQLGetFunctions"}, {45, "SQLGetInfo"}, {46, "SQLGetStmtOption"},
    {47, "SQLGetTypeInfo"}, {48, "SQLParamData"}, {49, "SQLPutData"}, {50, "SQLSetConnectOption"},
    {51, "SQLSetStmtOption"}, {52, "SQLSpecialColumns"}, {53, "SQLStatistics"}, {54, "SQLTables"},
    {55, "SQLBrowseConnect"}, {56, "SQLColumnPrivileges"}, {58, "SQLDescribeParam"}, {59, "SQLExtendedFetch"},
    {60, "SQLForeignKeys"}, {61, "SQLMoreResults"}, {62, "SQLNativeSql"}, {63, "SQLNumParams"},
    {64, "SQLParamOptions"}, {65, "SQLPrimaryKeys"}, {66, "SQLProcedureColumns"}, {67, "SQLProcedures"},
    {68, "SQLSetPos"}, {69, "SQLSetScrollOptions"}, {70, "SQLTablePrivileges"}, {72, "SQLBindParameter"},
    {73, "SQLAllocHandleStd"}, {1001, "SQLAllocHandle"}, {1002, "SQLBindParam"}, {1003, "SQLCloseCursor"},
    {1004, "SQLCopyDesc"}, {1005, "SQLEndTran"}, {1006, "SQLFreeHandle"}, {1007, "SQLGetConnectAttr"},
    {1008, "SQLGetDescField"}, {1009, "SQLGetDescRec"}, {1010, "SQLGetDiagField"}, {1011, "SQLGetDiagRec"},
    {1012, "SQLGetEnvAttr"}, {1014, "SQLGetStmtAttr"}, {1016, "SQLSetConnectAttr"}, {1017, "SQLSetDescField"},
    {1018, "SQLSetDescRec"}, {1019, "SQLSetEnvAttr"}, {1020, "SQLSetStmtAttr"}, {1021, "SQLFetchScroll"},
};

// Every function SQLGetFunctions reports is one the driver exports, the two
// forms of the answer agree, and the rarely used ones that a tool may call
// after asking do their work instead of refusing.
TEST_F(Clients, FunctionsReportedAsSupportedAreExportedAndWork) {
    e2e::Session s("DSN=crm_clients");
    ASSERT_TRUE(s.connected);
    SQLUSMALLINT all[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLGetFunctions(s.dbc, SQL_API_ODBC3_ALL_FUNCTIONS, all));
    SQLUSMALLINT old[100] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLGetFunctions(s.dbc, SQL_API_ALL_FUNCTIONS, old));
    void* driver = dlopen(tvtest::driver_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, driver) << dlerror();
    int reported = 0;
    for (SQLUSMALLINT id = 1; id < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; ++id) {
        bool supported = SQL_FUNC_EXISTS(all, id);
        if (id < 100) {
            EXPECT_EQ(supported, old[id] == SQL_TRUE) << id;
        }
        if (kFunctionNames.count(id)) {
            SQLUSMALLINT one = 7;
            ASSERT_EQ(SQL_SUCCESS, SQLGetFunctions(s.dbc, id, &one)) << id;
            EXPECT_EQ(supported, one == SQL_TRUE) << id;
        }
        if (!supported || id == SQL_API_SQLDATASOURCES || id == SQL_API_SQLDRIVERS) continue;
        ++reported;
        auto name = kFunctionNames.find(id);
        if (name == kFunctionNames.end()) {
            ADD_FAILURE() << "function " << id << " is reported and is no ODBC function";
            continue;
        }
        EXPECT_NE(nullptr, dlsym(driver, name->second)) << name->second << " is reported and not exported";
    }
    dlclose(driver);
    EXPECT_GE(reported, 60);

    // The rare ones, each as a tool calls it.
    SQLHSTMT st = s.stmt;
    SQLULEN rows = 0, size = 0;
    SQLUSMALLINT status[1] = {};
    SQLSMALLINT type = 0, digits = 0, nullable = 0, length = 0;
    SQLCHAR text[256] = "";
    SQLINTEGER text_length = 0;
    struct Call {
        SQLUSMALLINT id;
        std::function<SQLRETURN()> call;
    };
    const std::vector<Call> calls = {
        {SQL_API_SQLSETSCROLLOPTIONS, [&] { return SQLSetScrollOptions(st, SQL_CONCUR_READ_ONLY, SQL_SCROLL_STATIC, 1); }},
        {SQL_API_SQLPARAMOPTIONS, [&] { return SQLParamOptions(st, 1, &rows); }},
        {SQL_API_SQLPREPARE,
         [&] { return SQLPrepare(st, (SQLCHAR*)"SELECT id, name FROM Accounts WHERE headcount_c > ?", SQL_NTS); }},
        {SQL_API_SQLDESCRIBEPARAM, [&] { return SQLDescribeParam(st, 1, &type, &size, &digits, &nullable); }},
        {SQL_API_SQLNUMPARAMS, [&] { return SQLNumParams(st, &type); }},
        {SQL_API_SQLNATIVESQL,
         [&] { return SQLNativeSql(s.dbc, (SQLCHAR*)"SELECT {fn UCASE(name)} FROM Accounts", SQL_NTS, text,
                                   sizeof text, &text_length); }},
        {SQL_API_SQLFREESTMT, [&] { return SQLFreeStmt(st, SQL_RESET_PARAMS); }},
        {SQL_API_SQLEXECDIRECT, [&] { return SQLExecDirect(st, (SQLCHAR*)"SELECT id, name FROM Accounts", SQL_NTS); }},
        {SQL_API_SQLEXTENDEDFETCH, [&] { return SQLExtendedFetch(st, SQL_FETCH_NEXT, 1, &rows, status); }},
        {SQL_API_SQLSETPOS, [&] { return SQLSetPos(st, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE); }},
        {SQL_API_SQLGETCURSORNAME, [&] { return SQLGetCursorName(st, text, sizeof text, &length); }},
        {SQL_API_SQLCLOSECURSOR, [&] { return SQLCloseCursor(st); }},
        {SQL_API_SQLGETSTMTOPTION, [&] { return SQLGetStmtOption(st, SQL_ROWSET_SIZE, &rows); }},
        {SQL_API_SQLGETCONNECTOPTION, [&] { return SQLGetConnectOption(s.dbc, SQL_AUTOCOMMIT, &rows); }},
        {SQL_API_SQLENDTRAN, [&] { return SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(kFunctionNames.at(c.id));
        ASSERT_TRUE(SQL_FUNC_EXISTS(all, c.id));
        SQLRETURN rc = c.call();
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << rc << " " << s.stmt_text();
    }
    // Copying a descriptor is refused, and so not reported.
    EXPECT_FALSE(SQL_FUNC_EXISTS(all, SQL_API_SQLCOPYDESC));
}

// A display size holds every value of the column shown as text: isql cuts
// each value to it. The numbers of the server's edge rows (32- and 64-bit
// extremes, doubles near their limits, decimals at every digit their
// field's column holds) are read as text and measured. The server's short
// fields carry values past their declared range, and are left out.
TEST_F(Clients, DisplaySizesHoldEveryValueShownAsText) {
    e2e::Session s("DSN=crm_clients");
    ASSERT_TRUE(s.connected);
    struct Expected {
        SQLLEN type;
        SQLLEN display;
    };
    const std::map<std::string, Expected> columns = {
        {"headcount_c", {SQL_INTEGER, 11}},   {"serial_number", {SQL_INTEGER, 11}},
        {"market_cap_c", {SQL_BIGINT, 20}},   {"mass_ulong", {SQL_BIGINT, 20}},
        {"score_c", {SQL_DOUBLE, 24}},        {"rebate", {SQL_DOUBLE, 24}},
        {"deleted", {SQL_TINYINT, 4}},        {"founded_c", {SQL_TYPE_DATE, 10}},
        {"opening_time_c", {SQL_TYPE_TIME, 8}}, {"credit_limit_c", {SQL_NUMERIC, 28}},
        {"ratio", {SQL_NUMERIC, 32}},         {"value_estimate", {SQL_NUMERIC, 28}},
    };
    for (const char* table : {"Accounts", "tvx_Specimens"}) {
        SCOPED_TRACE(table);
        std::string sql = std::string("SELECT * FROM ") + table;
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << s.stmt_text();
        SQLSMALLINT count = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(s.stmt, &count));
        std::map<SQLUSMALLINT, std::string> measured;  // column number -> name
        std::map<SQLUSMALLINT, SQLLEN> display;
        for (SQLUSMALLINT i = 1; i <= count; ++i) {
            char name[128] = "";
            SQLSMALLINT length = 0;
            SQLLEN type = 0, size = 0;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLColAttribute(s.stmt, i, SQL_DESC_NAME, name, sizeof name, &length, nullptr)));
            ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(s.stmt, i, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type));
            ASSERT_EQ(SQL_SUCCESS, SQLColAttribute(s.stmt, i, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &size));
            auto e = columns.find(name);
            if (e == columns.end()) continue;
            EXPECT_EQ(e->second.type, type) << name;
            EXPECT_EQ(e->second.display, size) << name;
            measured[i] = name;
            display[i] = size;
        }
        int values = 0;
        while (SQLFetch(s.stmt) == SQL_SUCCESS) {
            for (const auto& [column, name] : measured) {
                char text[256] = "";
                SQLLEN length = 0;
                ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s.stmt, column, SQL_C_CHAR, text, sizeof text, &length)));
                if (length == SQL_NULL_DATA) continue;
                ++values;
                EXPECT_LE(length, display[column]) << name << " " << text;
            }
        }
        EXPECT_GT(values, 100);
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
}

// isql's help lists the tables, and help <table> each table's columns in
// the order a SELECT * of the table then describes them.
TEST_F(Clients, IsqlHelpListsEachTablesColumnsAsTheSelectDescribesThem) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "isql cannot load a driver built with AddressSanitizer";
#endif
    auto field = [](const std::string& line, size_t index) {
        size_t start = 0;
        for (size_t i = 0; i < index && start != std::string::npos; ++i) {
            start = line.find(',', start);
            if (start != std::string::npos) ++start;
        }
        if (start == std::string::npos) return std::string();
        return line.substr(start, line.find(',', start) - start);
    };
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        return out;
    };
    const std::string isql = "isql -b -d, crm_clients " + tvtest::FakeSugar::user() + " " +
                             tvtest::FakeSugar::password();
    std::string output;
    ASSERT_EQ(0, run_command("echo help | " + isql + " 2>&1", &output)) << output;
    std::vector<std::string> tables;
    for (const std::string& line : lines(output)) {
        EXPECT_EQ("SUGAR,DBO,", line.substr(0, 10)) << line;
        EXPECT_EQ("TABLE", field(line, 3)) << line;
        tables.push_back(field(line, 2));
    }
    ASSERT_GE(tables.size(), 10u) << output;

    e2e::Session s("DSN=crm_clients");
    ASSERT_TRUE(s.connected);
    std::string input;
    for (const std::string& t : tables) input += "help " + t + "\n";
    tvtest::TempDir work;
    work.write("help.sql", input);
    output.clear();
    ASSERT_EQ(0, run_command(isql + " < " + work.file("help.sql") + " 2>&1", &output)) << output;
    std::map<std::string, std::vector<std::string>> listed;
    for (const std::string& line : lines(output)) listed[field(line, 2)].push_back(field(line, 3));
    for (const std::string& t : tables) {
        SCOPED_TRACE(t);
        std::string sql = "SELECT * FROM \"" + t + "\" WHERE 1 = 0";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << s.stmt_text();
        SQLSMALLINT count = 0;
        SQLNumResultCols(s.stmt, &count);
        std::vector<std::string> described;
        for (SQLUSMALLINT i = 1; i <= count; ++i) {
            SQLCHAR name[128] = "";
            SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            SQLDescribeCol(s.stmt, i, name, sizeof name, &length, &type, &size, &digits, &nullable);
            described.emplace_back(reinterpret_cast<char*>(name));
        }
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        EXPECT_EQ(described, listed[t]);
    }
}

// isql -b -d, reads statements from its input, one a line, and writes each
// row as a line; a failing statement is reported and the next ones run.
TEST_F(Clients, IsqlInBatchModeGivesTheServersRows) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "isql cannot load a driver built with AddressSanitizer";
#endif
    struct Query {
        const char* driver;
        const char* sqlite;
    };
    const std::vector<Query> queries = {
        {"SELECT user_name, is_admin FROM Users ORDER BY user_name",
         "SELECT user_name, is_admin FROM users WHERE deleted = 0 ORDER BY user_name"},
        {"SELECT COUNT(*), MIN(case_number), MAX(case_number) FROM Cases",
         "SELECT COUNT(*), MIN(case_number), MAX(case_number) FROM cases WHERE deleted = 0"},
        {"SELECT nosuchcolumn FROM Users", nullptr},
        {"SELECT name FROM Accounts WHERE name LIKE '%株式会社' ORDER BY name",
         "SELECT name FROM accounts WHERE deleted = 0 AND name LIKE '%株式会社' ORDER BY name"},
        {"SELECT status, COUNT(*) FROM Calls WHERE status IS NOT NULL GROUP BY status ORDER BY status",
         "SELECT status, COUNT(*) FROM calls WHERE deleted = 0 AND status IS NOT NULL GROUP BY status ORDER BY status"},
        {"SELECT id, founded_c FROM Accounts WHERE founded_c < {d '1950-01-01'} ORDER BY id",
         "SELECT id, founded_c FROM accounts WHERE deleted = 0 AND founded_c < '1950-01-01' ORDER BY id"},
    };
    tvtest::TempDir work;
    std::string input, expected;
    for (const Query& q : queries) {
        input += std::string(q.driver) + "\n";
        if (q.sqlite) expected += sqlite_lines(sugar().database_path(), q.sqlite);
    }
    work.write("input.sql", input);
    std::string output;
    int status = run_command("isql -b -d, crm_clients " + tvtest::FakeSugar::user() + " " +
                                 tvtest::FakeSugar::password() + " < " + work.file("input.sql") + " 2>" +
                                 work.file("errors"),
                             &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, expected);
    std::string errors = tvtest::read_file(work.file("errors"));
    EXPECT_NE(errors.find("Could not SQLPrepare"), std::string::npos) << errors;

    // With -v the driver's own message tells what went wrong.
    output.clear();
    run_command("echo 'SELECT nosuchcolumn FROM Users' | isql -b -v crm_clients " + tvtest::FakeSugar::user() + " " +
                    tvtest::FakeSugar::password() + " 2>&1",
                &output);
    EXPECT_NE(output.find("[S0022]Column 'NOSUCHCOLUMN' not found in specified tables"), std::string::npos) << output;
    // A wrong password fails the connection with the server's reason.
    output.clear();
    status = run_command("isql -b -v crm_clients " + tvtest::FakeSugar::user() + " wrong </dev/null 2>&1", &output);
    EXPECT_NE(status, 0);
    EXPECT_NE(output.find("[28000][unixODBC]Login refused by 127.0.0.1:" + std::to_string(sugar().port()) +
                          ": need_login: You must specify a valid username and password."),
              std::string::npos)
        << output;
}

}  // namespace
