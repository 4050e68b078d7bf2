// The engine hands the rows it finds to the statement layer through the
// registered row sink and through nothing else: a sink wrapped around the
// statement layer's sees every row of a plain, a grouped and a sorted query
// and of a sub-query's child statement, and a row the sink refuses never
// reaches the application.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/row_sink.h"
#include "frame/handles.h"
#include "util/memory_link.h"

namespace {

using memlink::i;
using memlink::s;
using memlink::state;

// What passed the wrapped sink, by statement.
struct Seen {
    int takes = 0;
    int values = 0;
    int deliveries = 0;
};

ROW_SINK inner{};
std::map<STMT*, Seen> seen;
STMT* refusing = nullptr;  // deliver_row refuses this statement's rows

int take_row(STMT* stmt, QUERY_SPEC* query) {
    ++seen[stmt].takes;
    return inner.take_row(stmt, query);
}
VALUE* column_value(DESCREC* column) {
    ++seen[nullptr].values;
    return inner.column_value(column);
}
int deliver_row(STMT* stmt) {
    ++seen[stmt].deliveries;
    if (stmt == refusing) {
        post_error(stmt->diag, "HY000", "row refused by the sink");
        return -1;
    }
    return inner.deliver_row(stmt);
}

class RowSink : public memlink::Connection {
protected:
    void SetUp() override {
        state.tables.clear();
        state.info.clear();
        state.ignore_restrictions = false;
        memlink::Table t;
        t.columns = {{"a", SQL_INTEGER}, {"b", SQL_VARCHAR, 10}};
        for (int k = 1; k <= 6; ++k) t.rows.push_back({i(k), s(k % 2 ? "odd" : "even")});
        state.tables["t"] = t;
        memlink::Table u;
        u.columns = {{"k", SQL_INTEGER}};
        for (int k : {2, 3, 5}) u.rows.push_back({i(k)});
        state.tables["u"] = u;
        memlink::Connection::SetUp();
        inner = row_sink();
        ASSERT_NE(nullptr, inner.take_row) << "the statement layer registers its sink";
        ROW_SINK wrapped = inner;
        wrapped.take_row = take_row;
        wrapped.column_value = column_value;
        wrapped.deliver_row = deliver_row;
        register_row_sink(wrapped);
        seen.clear();
        refusing = nullptr;
    }
    void TearDown() override {
        register_row_sink(inner);
        memlink::Connection::TearDown();
    }
    STMT* top() { return static_cast<STMT*>(hstmt_); }
    // Runs sql and fetches to the end: the rows fetched, and the last result.
    int run(const std::string& sql, SQLRETURN* last) {
        SQLFreeStmt(hstmt_, SQL_CLOSE);
        int rows = 0;
        SQLRETURN rc = SQLExecDirect(hstmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
        while (SQL_SUCCEEDED(rc)) {
            rc = SQLFetch(hstmt_);
            if (SQL_SUCCEEDED(rc)) ++rows;
        }
        *last = rc;
        return rows;
    }
};

struct Shape {
    const char* name;
    const char* sql;
    int rows;
    bool child;  // a child statement runs (and hands its rows over) too
};

const Shape shapes[] = {
    {"plain", "SELECT a, b FROM t WHERE a <= 3", 3, false},
    {"grouped", "SELECT b, COUNT(*), MAX(a) FROM t GROUP BY b", 2, false},
    {"sorted", "SELECT a FROM t WHERE a > 1 ORDER BY b, a DESC", 5, false},
    {"set functions", "SELECT COUNT(*), SUM(a) FROM t", 1, false},
    {"sub-query", "SELECT a FROM t WHERE a IN (SELECT k FROM u WHERE k > 2)", 2, true},
};

TEST_F(RowSink, EveryRowOfEveryShapePassesTheSink) {
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        seen.clear();
        SQLRETURN last = SQL_SUCCESS;
        EXPECT_EQ(shape.rows, run(shape.sql, &last)) << diagnostics(hstmt_);
        EXPECT_EQ(SQL_NO_DATA, last) << diagnostics(hstmt_);
        EXPECT_GE(seen[top()].takes, shape.rows) << "each row is taken through the sink";
        EXPECT_GE(seen[top()].deliveries, shape.rows) << "each row is delivered through the sink";
        int child_takes = 0;
        for (const auto& [stmt, counts] : seen)
            if (stmt && stmt != top()) child_takes += counts.takes;
        if (shape.child)
            EXPECT_GT(child_takes, 0) << "the sub-query's child statement hands its rows over too";
        else
            EXPECT_EQ(0, child_takes);
    }
    // A sort reads its rows' columns through the sink as well.
    seen.clear();
    SQLRETURN last = SQL_SUCCESS;
    EXPECT_EQ(6, run("SELECT a + 1 FROM t ORDER BY 1 DESC", &last));
    EXPECT_GT(seen[nullptr].values, 0);
}

TEST_F(RowSink, ARowTheSinkRefusesNeverReachesTheApplication) {
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        refusing = top();
        SQLRETURN last = SQL_SUCCESS;
        EXPECT_EQ(0, run(shape.sql, &last));
        EXPECT_EQ(SQL_ERROR, last);
        EXPECT_NE(std::string::npos, diagnostics(hstmt_).find("row refused by the sink")) << diagnostics(hstmt_);
        refusing = nullptr;
        EXPECT_EQ(shape.rows, run(shape.sql, &last)) << "the statement runs again once the sink takes rows";
    }
}

}  // namespace
