// A query run with an array of parameter sets delivers the rows of every set
// as one result: each set compiles its LIKE patterns again and runs its
// uncorrelated sub-queries again. Sub-queries never inherit the statement's
// SQL_ATTR_MAX_ROWS.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/memory_link.h"

namespace {

using memlink::Cell;
using memlink::Rows;
using memlink::state;
using memlink::i;
using memlink::s;

class ParameterSets : public memlink::Connection {
protected:
    void SetUp() override {
        state.tables.clear();
        state.info.clear();
        state.ignore_restrictions = false;
        memlink::Table t, u;
        t.columns = {{"a", SQL_INTEGER}, {"b", SQL_VARCHAR, 10}};
        t.rows = {{i(1), s("abc")}, {i(2), s("abd")}, {i(3), s("xyz")}, {i(4), s("xya")}, {i(5), s("q")}};
        u.columns = {{"k", SQL_INTEGER}, {"v", SQL_VARCHAR, 10}};
        u.rows = {{i(5), s("p")}, {i(4), s("p")}, {i(3), s("p")}, {i(1), s("r")}};
        state.tables["t"] = t;
        state.tables["u"] = u;
        memlink::Connection::SetUp();
    }

    // Prepares sql with one character parameter bound to an array of values
    // and executes it; the rows of all sets.
    Rows run_with_sets(const char* sql, const std::vector<std::string>& values) {
        SQLFreeStmt(hstmt_, SQL_CLOSE);
        constexpr int kWidth = 16;
        std::vector<char> data(values.size() * kWidth, '\0');
        std::vector<SQLLEN> lengths(values.size(), SQL_NTS);
        for (size_t k = 0; k < values.size(); ++k) std::strncpy(&data[k * kWidth], values[k].c_str(), kWidth - 1);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLPrepare(hstmt_, (SQLCHAR*)sql, SQL_NTS))) << diagnostics(hstmt_);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(hstmt_, SQL_ATTR_PARAMSET_SIZE,
                                                 reinterpret_cast<SQLPOINTER>(values.size()), 0)));
        EXPECT_TRUE(SQL_SUCCEEDED(SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0,
                                                   data.data(), kWidth, lengths.data())))
            << diagnostics(hstmt_);
        Rows out;
        SQLRETURN rc = SQLExecute(hstmt_);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << "\n" << diagnostics(hstmt_);
        while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(rc = SQLFetch(hstmt_))) {
            char buffer[64] = "";
            SQLLEN length = 0;
            SQLGetData(hstmt_, 1, SQL_C_CHAR, buffer, sizeof buffer, &length);
            out.push_back({buffer});
        }
        SQLFreeStmt(hstmt_, SQL_CLOSE);
        SQLFreeStmt(hstmt_, SQL_RESET_PARAMS);
        SQLSetStmtAttr(hstmt_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        return out;
    }
};

TEST_F(ParameterSets, EachSetCompilesItsOwnLikePattern) {
    Rows rows = run_with_sets("SELECT a FROM t WHERE b LIKE ?", {"ab%", "xy%", "q"});
    EXPECT_EQ((Rows{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}), rows);
    rows = run_with_sets("SELECT a FROM t WHERE b LIKE ?", {"%a", "%z"});
    EXPECT_EQ((Rows{{"4"}, {"3"}}), rows) << "the rows of the first set come first";
}

TEST_F(ParameterSets, EachSetRunsItsUncorrelatedSubQueryAgain) {
    Rows rows = run_with_sets("SELECT a FROM t WHERE a IN (SELECT k FROM u WHERE v = ?)", {"r", "p"});
    EXPECT_EQ((Rows{{"1"}, {"3"}, {"4"}, {"5"}}), rows);
}

TEST_F(ParameterSets, ASubQueryIgnoresTheStatementsMaxRows) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(hstmt_, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(2), 0)));
    // u delivers 5, 4, 3, 1: limited to two rows the sub-query would give 4 and 5.
    EXPECT_EQ((Rows{{"1"}, {"3"}}), query("SELECT a FROM t WHERE a IN (SELECT k FROM u)"));
    EXPECT_EQ((Rows{{"5"}}), query("SELECT a FROM t WHERE a = (SELECT MAX(k) FROM u)"));
}

}  // namespace
