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

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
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
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path;
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << ": " << sql;
    } else {
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* t = sqlite3_column_text(st, i);
                out += (i ? "," : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
            }
            out += "\n";
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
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
    EXPECT_NE(s.stmt_text().find("Parameter not bound"), std::string::npos) << s.stmt_text();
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
    EXPECT_NE(output.find("column 'NOSUCHCOLUMN' not found"), std::string::npos) << output;
    // A wrong password fails the connection with the server's reason.
    output.clear();
    status = run_command("isql -b -v crm_clients " + tvtest::FakeSugar::user() + " wrong </dev/null 2>&1", &output);
    EXPECT_NE(status, 0);
    EXPECT_NE(output.find("auth token"), std::string::npos) << output;
}

}  // namespace
