// Query tests: a connection whose CRM link is the in-memory link, statements
// prepared from SQL text through the driver's own SQLPrepare, the same rows
// loaded into SQLite as the oracle, and a stand-in nested loop over one
// table that feeds the grouped and sorted row functions rows the way the
// executor does (column values of the query, then the row function).
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "engine/executor.h"
#include "frame/handles.h"
#include "sql/validated.h"
#include "util/memory_link.h"
#include "util/sqlite_rows.h"

namespace qtest {

using memlink::Cell;

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// Text of a value as the tests compare it: NULL, integers, doubles with six
// significant digits, texts and long values as they are.
std::string value_text(const VALUE* v);

class QueryTest : public ::testing::Test {
protected:
    // The CRM link is the in-memory link (memlink::state.offers_prepare, set
    // before SetUp, gives it a Prepare operation that refuses every query).
    void SetUp() override;
    void TearDown() override;

    STMT* stmt() { return as_stmt(stmt_); }
    QUERY_SPEC* query();
    // Prepares sql on the statement; the test fails when it does not prepare.
    void prepare(const std::string& sql);
    // The first diagnostic's SQLSTATE and message on the statement.
    std::string diagnostic();

    // SQLite over the same tables: every row of sql, as text.
    Rows oracle(const std::string& sql);

    // ---- The stand-in nested loop over the query's first table ----
    // Builds an EXEC for the prepared query (the query becomes the statement's
    // current execution record, its column values are made) and starts the
    // accumulators.
    EXEC* begin_exec();
    // The next row of the first table that passes the WHERE condition, into
    // the query's column values: 0, or 100 at the end.
    static int next_row(STMT* stmt, EXEC* exec);
    // next_row, then the row attached to the IRD and delivered (a plain row
    // function).
    static int plain_row(STMT* stmt, EXEC* exec);
    // The current row of the IRD as text.
    Row ird_row();
    // Rows of a row function until it reports 100 (at most limit).
    Rows drain(EXEC_ROW_FUNCTION fn, EXEC* exec, size_t limit = 10000);

    tvtest::OdbcEnv odbc_;
    SQLHDBC& dbc_ = odbc_.dbc;
    SQLHSTMT stmt_ = nullptr;
    CONN_ATTR_LIST* attributes_ = nullptr;
    EXEC* exec_ = nullptr;
    size_t position_ = 0;
    static QueryTest* current_;
};

using tvtest::same_rows;
using tvtest::sorted_rows;
std::string show(const Rows& rows);

}  // namespace qtest
