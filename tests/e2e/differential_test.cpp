// Differential test: every query of tests/e2e/differential_corpus.tsv runs
// through the unixODBC driver manager against the fake SugarCRM server and,
// translated where the dialects differ, through SQLite on the server's own
// database; the two must give the same multiset of rows (the same sequence
// when the case is marked "ordered"; with "max_rows=N" the driver's side runs
// with SQL_ATTR_MAX_ROWS set to N).
//
// On the SQLite side each module's table is shadowed by a temporary view of
// its live rows (deleted = 0) whose decimal columns, kept as text by the
// server, read as numbers; so most queries run unchanged on both sides.
// Values are compared in a normal form: numbers by their value (to nine
// significant digits), timestamps without a zero fraction, texts byte for
// byte. On the driver's side every value is read twice, by the C type its
// column's description calls for and as text (util/typed_reading.h): the two
// readings must agree and the value must fit the description.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/typed_reading.h"
#include "util/fake_sugar.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

struct Case {
    std::string name;
    std::string driver;  // through the driver
    std::string sqlite;  // on the server's database (the driver's text when empty)
    bool ordered = false;
    SQLULEN max_rows = 0;  // SQL_ATTR_MAX_ROWS for the driver's side; 0 = no limit
    std::string bad_flag;  // a flag the loader does not know
};

// The corpus: one case a line, "name<TAB>driver SQL<TAB>SQLite SQL[<TAB>flags]", the
// flags separated by commas: "ordered", "max_rows=N";
// an empty or "=" SQLite column repeats the driver's text; '#' starts a comment line.
std::vector<Case> load_corpus() {
    std::vector<Case> cases;
    std::ifstream in(tvtest::source_dir() + "/tests/e2e/differential_corpus.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t')) fields.push_back(field);
        Case c;
        c.name = fields.size() > 0 ? fields[0] : "";
        c.driver = fields.size() > 1 ? fields[1] : "";
        c.sqlite = fields.size() > 2 && !fields[2].empty() && fields[2] != "=" ? fields[2] : c.driver;
        std::stringstream flags(fields.size() > 3 ? fields[3] : "");
        std::string flag;
        while (std::getline(flags, flag, ',')) {
            if (flag == "ordered")
                c.ordered = true;
            else if (flag.rfind("max_rows=", 0) == 0 && flag.size() > 9 &&
                     flag.find_first_not_of("0123456789", 9) == std::string::npos)
                c.max_rows = std::stoul(flag.substr(9));
            else
                c.bad_flag = flag;
        }
        cases.push_back(c);
    }
    return cases;
}

const std::vector<Case>& corpus() {
    static const std::vector<Case> cases = load_corpus();
    return cases;
}

// The normal form of one value.
std::string normal(const std::string& text) {
    if (text.empty()) return text;
    const char* begin = text.c_str();
    char* end = nullptr;
    double d = std::strtod(begin, &end);
    bool numeric = end && *end == '\0' && !std::isspace(static_cast<unsigned char>(text[0])) &&
                   text.find_first_of("xXnN") == std::string::npos;
    if (numeric) {
        if (d == 0) d = 0;  // no negative zero
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.9g", d);
        return buffer;
    }
    // "2023-01-02 03:04:05.000000" -> "2023-01-02 03:04:05"
    if (text.size() > 19 && text[4] == '-' && text[10] == ' ' && text[19] == '.' &&
        text.find_first_not_of('0', 20) == std::string::npos)
        return text.substr(0, 19);
    return text;
}

using Row = std::vector<std::string>;
using tvtest::Rows;
const char* const kNull = "<NULL>";

class Reference {
public:
    explicit Reference(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path;
            return;
        }
        // Decimal and currency fields are text in the server's tables.
        const char* const views[] = {
            "accounts", "CAST(credit_limit_c AS REAL) AS credit_limit_c",
            "contacts", "",
            "leads", "",
            "opportunities",
            "CAST(amount AS REAL) AS amount, CAST(amount_usdollar AS REAL) AS amount_usdollar, "
            "CAST(base_rate AS REAL) AS base_rate, CAST(best_case AS REAL) AS best_case, "
            "CAST(worst_case AS REAL) AS worst_case",
            "cases", "CAST(hours_to_first_response AS REAL) AS hours_to_first_response",
            "notes", "",
            "calls", "",
            "meetings", "",
            "users", "",
        };
        for (size_t i = 0; i < std::size(views); i += 2) {
            std::string table = views[i], numeric = views[i + 1];
            std::string sql = "CREATE TEMP VIEW " + table + " AS SELECT *" +
                              (numeric.empty() ? "" : ", " + numeric) + " FROM main." + table +
                              " WHERE deleted = 0";
            if (!numeric.empty()) {
                // The numeric forms replace the text columns of the same names.
                sql = "CREATE TEMP VIEW " + table + " AS SELECT " + columns_except(table, numeric) + ", " +
                      numeric + " FROM main." + table + " WHERE deleted = 0";
            }
            exec(sql);
        }
    }
    ~Reference() { sqlite3_close(db_); }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    // Each value in its normal form.
    bool query(const std::string& sql, Rows* rows, std::string* error) {
        return tvtest::sqlite_query(db_, sql, rows, error, [](sqlite3_stmt* st, int i) -> std::string {
            if (sqlite3_column_type(st, i) == SQLITE_FLOAT) {
                // Its text form has 15 digits, which may not read back (1.79769313486232e+308).
                char buffer[64];
                std::snprintf(buffer, sizeof buffer, "%.17g", sqlite3_column_double(st, i));
                return normal(buffer);
            }
            if (sqlite3_column_type(st, i) == SQLITE_NULL) return kNull;
            return normal(tvtest::sqlite_text(st, i));
        });
    }

private:
    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
            ADD_FAILURE() << (message ? message : "?") << ": " << sql;
        sqlite3_free(message);
    }
    // The table's columns other than those the numeric list defines again.
    std::string columns_except(const std::string& table, const std::string& numeric) {
        std::string list;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, ("PRAGMA main.table_info(" + table + ")").c_str(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string column = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            if ((numeric + ",").find(" AS " + column + ",") != std::string::npos) continue;
            list += (list.empty() ? "" : ", ") + ("\"" + column + "\"");
        }
        sqlite3_finalize(st);
        return list;
    }
    sqlite3* db_ = nullptr;
};

class Differential : public ::testing::TestWithParam<size_t> {
protected:
    // The server and the session serve every suite of this fixture; they go
    // at the end of the program (one data source per process: the driver
    // manager keeps the first ini directory it reads).
    static void SetUpTestSuite() {
        if (sugar_ || !start_error_.empty()) return;
        try {
            tvtest::FakeSugarOptions options;
            options.rows = 200;
            sugar_ = new tvtest::FakeSugar(options);
        } catch (const std::exception& e) {
            start_error_ = e.what();
            return;
        }
        dir_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*dir_, sugar_->odbc_section("crm_differential"));
        session_ = new e2e::Session("DSN=crm_differential");
        reference_ = new Reference(sugar_->database_path());
    }
public:
    static void Release() {
        delete reference_;
        delete session_;
        delete dir_;
        delete sugar_;
        reference_ = nullptr;
        session_ = nullptr;
        dir_ = nullptr;
        sugar_ = nullptr;
    }
protected:
    void SetUp() override {
        ASSERT_NE(sugar_, nullptr) << "the fake SugarCRM server did not start: " << start_error_;
        ASSERT_TRUE(session_->connected);
    }

    // The rows of a query through the driver, each value in its normal form.
    static bool driver_rows(const std::string& sql, SQLULEN max_rows, Rows* rows, std::string* error) {
        rows->clear();
        SQLHSTMT stmt = session_->stmt;
        SQLRETURN rc = SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)max_rows, 0);
        if (!SQL_SUCCEEDED(rc)) {
            *error = "SQL_ATTR_MAX_ROWS: " + session_->stmt_text();
            return false;
        }
        // Each value read as a typed client reads it and as text: the two must agree.
        Rows texts;
        if (!tvtest::query_rows(stmt, sql, &texts, error)) return false;
        for (const auto& values : texts) {
            Row row;
            for (const std::string& v : values) row.push_back(v == kNull ? kNull : normal(v));
            rows->push_back(row);
        }
        return true;
    }

    static tvtest::FakeSugar* sugar_;
    static tvtest::TempDir* dir_;
    static e2e::Session* session_;
    static Reference* reference_;
    static std::string start_error_;
};
tvtest::FakeSugar* Differential::sugar_ = nullptr;
tvtest::TempDir* Differential::dir_ = nullptr;
e2e::Session* Differential::session_ = nullptr;
Reference* Differential::reference_ = nullptr;
std::string Differential::start_error_;

class DifferentialEnvironment : public ::testing::Environment {
public:
    void TearDown() override { Differential::Release(); }
};
::testing::Environment* const differential_environment =
    ::testing::AddGlobalTestEnvironment(new DifferentialEnvironment);

TEST_P(Differential, DriverAgreesWithSqlite) {
    const Case& c = corpus()[GetParam()];
    Rows want, got;
    std::string error;
    ASSERT_TRUE(reference_->query(c.sqlite, &want, &error)) << "SQLite: " << error << "\n" << c.sqlite;
    ASSERT_TRUE(driver_rows(c.driver, c.max_rows, &got, &error)) << error << c.driver;
    EXPECT_TRUE(tvtest::same_rows(got, want, c.ordered)) << c.driver;
}

// An IN sub-query keeps the values it read in a cache on its node; the cache
// lives in an evaluation pool that is released with the statement's other
// state. Replacing a statement's text and freeing the statement must release
// it before the parse tree it points into (checked by AddressSanitizer), and
// each statement still gives SQLite's rows.
class StatementLifetime : public Differential {};

TEST_F(StatementLifetime, InSubQueryCachesGoBeforeTheirParse) {
    const char* const queries[] = {
        // select list (result-column pool), ORDER BY, GROUP BY and HAVING
        "SELECT id, CASE WHEN headcount_c IN (SELECT probability FROM Opportunities) THEN 1 ELSE 0 END FROM Accounts",
        "SELECT id FROM Accounts WHERE headcount_c < 1000 ORDER BY CASE WHEN headcount_c IN "
        "(SELECT probability FROM Opportunities) THEN 0 ELSE 1 END, id",
        "SELECT CASE WHEN headcount_c IN (SELECT probability FROM Opportunities) THEN 'p' ELSE 'n' END, COUNT(*) "
        "FROM Accounts GROUP BY CASE WHEN headcount_c IN (SELECT probability FROM Opportunities) THEN 'p' ELSE 'n' END",
        "SELECT industry FROM Accounts GROUP BY industry HAVING MAX(headcount_c) IN (SELECT headcount_c FROM Accounts)",
    };
    SQLHSTMT shared = session_->stmt;
    for (const char* sql : queries) {
        for (bool replace_first : {true, false}) {
            SQLHSTMT stmt = SQL_NULL_HSTMT;
            ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, session_->dbc, &stmt));
            session_->stmt = stmt;
            Rows want, got;
            std::string error;
            ASSERT_TRUE(reference_->query(sql, &want, &error)) << error;
            EXPECT_TRUE(driver_rows(sql, 0, &got, &error)) << error << sql;
            EXPECT_TRUE(tvtest::same_rows(got, want, false)) << sql;
            // First given another text, or freed at once.
            if (replace_first) {
                EXPECT_TRUE(driver_rows("SELECT COUNT(*) FROM Users", 0, &got, &error)) << error;
            }
            session_->stmt = shared;
            EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, stmt));
        }
    }
}

TEST(DifferentialCorpus, IsWellFormed) {
    ASSERT_GE(corpus().size(), 200u);
    std::vector<std::string> names;
    for (const Case& c : corpus()) {
        EXPECT_FALSE(c.name.empty());
        EXPECT_FALSE(c.driver.empty()) << c.name;
        EXPECT_EQ(c.bad_flag, "") << c.name;
        EXPECT_TRUE(std::all_of(c.name.begin(), c.name.end(), [](char ch) { return std::isalnum(ch) || ch == '_'; }))
            << c.name;
        names.push_back(c.name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "duplicate case names";
}

std::string case_name(const ::testing::TestParamInfo<size_t>& info) { return corpus()[info.param].name; }

std::vector<size_t> indices() {
    std::vector<size_t> out(corpus().size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = i;
    return out;
}

INSTANTIATE_TEST_SUITE_P(Corpus, Differential, ::testing::ValuesIn(indices()), case_name);

}  // namespace
