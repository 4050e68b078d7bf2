// Scrolling through the unixODBC driver manager as applications do, against
// a fake SugarCRM server with 1,200 Accounts: every move of SQLFetchScroll's
// cursor-positioning rules at both ends of a result, for rowsets of 1, 7 and
// 100 rows, static and keyset-driven, compared with a model of those rules
// over the server's rows; and a reader that scrolls a keyset-driven cursor
// back and forth over every row a rowset at a time, and row by row with
// SQLGetData as Qt's ODBC driver does, checked against the server's rows.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/cursor_model.h"
#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

using e2e::CursorModel;
using e2e::Session;
using tvtest::FakeSugar;

class Scrolling : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tvtest::FakeSugarOptions o;
        o.rows = 1200;
        server_ = new FakeSugar(o);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static std::string connection() {
        return "DRIVER=" + tvtest::driver_path() + ";uri=" + server_->base_url() + ";UID=" + FakeSugar::user() +
               ";PWD=" + FakeSugar::password() + ";";
    }
    // The server's live Accounts, "id" -> {name, industry} as texts.
    static std::map<std::string, std::vector<std::string>> server_accounts() {
        std::map<std::string, std::vector<std::string>> out;
        for (auto& row : tvtest::sqlite_rows(server_->database_path(),
                                             "SELECT id, name, industry FROM accounts WHERE deleted = 0"))
            out[row[0]] = {row[1], row[2]};
        return out;
    }
    // The first column of every row of sql through a forward-only cursor.
    static std::vector<std::string> ids_of(const std::string& sql) {
        Session s(connection());
        std::vector<std::string> out;
        if (!s.connected) return out;
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << s.stmt_text();
        char id[64];
        SQLLEN length = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_CHAR, id, sizeof id, &length));
        while (SQLFetch(s.stmt) == SQL_SUCCESS) out.push_back(id);
        return out;
    }
    static FakeSugar* server_;
};
FakeSugar* Scrolling::server_ = nullptr;

// A fetch offset a + b * (rows of the result) + c * (rowset size).
struct Offset {
    long a = 0, b = 0, c = 0;
    long at(long rows, long n) const { return a + b * rows + c * n; }
};

constexpr int kSaveBookmark = -1;  // not a fetch: keeps the bookmark of the rowset's first row

struct Move {
    int orientation;
    Offset offset;
};

const char* name_of(int o) {
    switch (o) {
        case SQL_FETCH_NEXT: return "NEXT";
        case SQL_FETCH_PRIOR: return "PRIOR";
        case SQL_FETCH_FIRST: return "FIRST";
        case SQL_FETCH_LAST: return "LAST";
        case SQL_FETCH_ABSOLUTE: return "ABSOLUTE";
        case SQL_FETCH_RELATIVE: return "RELATIVE";
        case SQL_FETCH_BOOKMARK: return "BOOKMARK";
        default: return "save bookmark";
    }
}

// The moves of every rule, near the start of the result and near its end:
// overlapping the first row, from before the start and after the end,
// negative absolute rows within and past the result, bookmarks with offsets.
const std::vector<std::vector<Move>> kWalks = {
    // Near the start: PRIOR and RELATIVE moves that overlap the first row.
    {{SQL_FETCH_FIRST, {}}, {SQL_FETCH_PRIOR, {}}, {SQL_FETCH_PRIOR, {}}, {SQL_FETCH_NEXT, {}},
     {SQL_FETCH_NEXT, {}}, {SQL_FETCH_PRIOR, {}}, {SQL_FETCH_ABSOLUTE, {3}}, {SQL_FETCH_PRIOR, {}},
     {SQL_FETCH_ABSOLUTE, {2}}, {SQL_FETCH_RELATIVE, {-3}}, {SQL_FETCH_ABSOLUTE, {3}},
     {SQL_FETCH_RELATIVE, {0, 0, -1}}, {SQL_FETCH_ABSOLUTE, {3}}, {SQL_FETCH_RELATIVE, {-1, 0, -1}},
     {SQL_FETCH_RELATIVE, {0}}, {SQL_FETCH_RELATIVE, {4}}, {SQL_FETCH_RELATIVE, {-4}}, {SQL_FETCH_RELATIVE, {-1}},
     {SQL_FETCH_RELATIVE, {5}}, {SQL_FETCH_ABSOLUTE, {0}}, {SQL_FETCH_RELATIVE, {-1}}, {SQL_FETCH_RELATIVE, {0}},
     {SQL_FETCH_NEXT, {}}, {SQL_FETCH_ABSOLUTE, {1, 0, 1}}, {SQL_FETCH_PRIOR, {}}, {SQL_FETCH_ABSOLUTE, {2, 0, 1}},
     {SQL_FETCH_PRIOR, {}}},
    // Near the end: past it and back, negative absolute rows.
    {{SQL_FETCH_LAST, {}}, {SQL_FETCH_NEXT, {}}, {SQL_FETCH_NEXT, {}}, {SQL_FETCH_PRIOR, {}},
     {SQL_FETCH_PRIOR, {}}, {SQL_FETCH_ABSOLUTE, {0, 1}}, {SQL_FETCH_NEXT, {}}, {SQL_FETCH_RELATIVE, {-1}},
     {SQL_FETCH_RELATIVE, {1}}, {SQL_FETCH_RELATIVE, {0}}, {SQL_FETCH_RELATIVE, {-2}}, {SQL_FETCH_ABSOLUTE, {-1}},
     {SQL_FETCH_ABSOLUTE, {0, 0, -1}}, {SQL_FETCH_RELATIVE, {0, 1}}, {SQL_FETCH_ABSOLUTE, {1, 1}},
     {SQL_FETCH_PRIOR, {}}, {SQL_FETCH_ABSOLUTE, {-2, 1}}, {SQL_FETCH_NEXT, {}}, {SQL_FETCH_RELATIVE, {-1, 0, 1}},
     {SQL_FETCH_ABSOLUTE, {0, -1}}, {SQL_FETCH_ABSOLUTE, {-1, -1}}, {SQL_FETCH_NEXT, {}},
     {SQL_FETCH_ABSOLUTE, {0, -1, -1}}, {SQL_FETCH_ABSOLUTE, {-1, -1, -1}}, {SQL_FETCH_RELATIVE, {0, 1}},
     {SQL_FETCH_LAST, {}}, {SQL_FETCH_RELATIVE, {0, 0, -1}}},
    // Bookmarks with offsets that stay inside the result and that leave it.
    {{SQL_FETCH_ABSOLUTE, {3}}, {kSaveBookmark, {}}, {SQL_FETCH_LAST, {}}, {SQL_FETCH_BOOKMARK, {0}},
     {SQL_FETCH_BOOKMARK, {-2}}, {SQL_FETCH_BOOKMARK, {-3}}, {SQL_FETCH_NEXT, {}}, {SQL_FETCH_BOOKMARK, {4}},
     {SQL_FETCH_ABSOLUTE, {0, 1}}, {kSaveBookmark, {}}, {SQL_FETCH_FIRST, {}}, {SQL_FETCH_BOOKMARK, {0}},
     {SQL_FETCH_BOOKMARK, {1}}, {SQL_FETCH_PRIOR, {}}, {SQL_FETCH_BOOKMARK, {0, -1, 1}},
     {SQL_FETCH_BOOKMARK, {-1, 0, 1}}},
};

// Every move of every walk, static and keyset-driven, rowsets of 1, 7 and
// 100 rows, over a result of 250 rows and one of 5 (shorter than a rowset):
// the return code, the 01S06 warning, rows fetched, row statuses, the rows
// and the row number of each fetch are those of ODBC's rules.
TEST_F(Scrolling, EveryMoveFollowsTheCursorPositioningRules) {
    std::vector<std::string> all;
    for (auto& row : tvtest::sqlite_rows(server_->database_path(),
                                         "SELECT id FROM accounts WHERE deleted = 0 ORDER BY id"))
        all.push_back(row[0]);
    ASSERT_GE(all.size(), 1000u);
    for (long rows : {250L, 5L}) {
        // The rows up to an id, read by the driver in its own order.
        const std::string sql = "SELECT id FROM Accounts WHERE id <= '" + all[static_cast<size_t>(rows - 1)] + "'";
        const std::vector<std::string> order = ids_of(sql);
        std::vector<std::string> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(std::vector<std::string>(all.begin(), all.begin() + rows), sorted);
        for (SQLULEN cursor : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
            for (long n : {1L, 7L, 100L}) {
                for (size_t w = 0; w < kWalks.size(); ++w) {
                    Session s(connection());
                    ASSERT_TRUE(s.connected);
                    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursor, 0));
                    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)n, 0));
                    ASSERT_EQ(SQL_SUCCESS,
                              SQLSetStmtAttr(s.stmt, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0));
                    std::vector<SQLUSMALLINT> status(static_cast<size_t>(n) + 1);
                    SQLULEN fetched = 0;
                    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0));
                    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
                    SQLINTEGER saved = 0;
                    long saved_row = 0;
                    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, &saved, 0));
                    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << s.stmt_text();
                    std::vector<SQLINTEGER> bookmarks(static_cast<size_t>(n));
                    std::vector<char> ids(static_cast<size_t>(n) * 40);
                    std::vector<SQLLEN> lengths(static_cast<size_t>(n));
                    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 0, SQL_C_VARBOOKMARK, bookmarks.data(), 4, nullptr));
                    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_CHAR, ids.data(), 40, lengths.data()));
                    CursorModel m{rows, n};
                    for (size_t step = 0; step < kWalks[w].size(); ++step) {
                        const Move& move = kWalks[w][step];
                        const long offset = move.offset.at(rows, n);
                        const std::string where = "rows " + std::to_string(rows) + " cursor " +
                                                  std::to_string(cursor) + " rowset " + std::to_string(n) +
                                                  " walk " + std::to_string(w) + " step " + std::to_string(step) +
                                                  " " + name_of(move.orientation) + " " + std::to_string(offset);
                        if (move.orientation == kSaveBookmark) {
                            ASSERT_GE(m.start, 1) << where;
                            saved = bookmarks[0];
                            saved_row = m.start;
                            continue;
                        }
                        std::fill(ids.begin(), ids.end(), 0);
                        std::fill(status.begin(), status.end(), 77);
                        const bool any = m.move(move.orientation, offset, saved_row);
                        const SQLRETURN rc =
                            SQLFetchScroll(s.stmt, static_cast<SQLSMALLINT>(move.orientation), offset);
                        const SQLRETURN want = !any ? SQL_NO_DATA : m.warned ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
                        ASSERT_EQ(want, rc) << where << "\n" << s.stmt_text();
                        if (m.warned) {
                            EXPECT_EQ("01S06", s.first_state()) << where;
                        }
                        if (!any) continue;
                        ASSERT_EQ(static_cast<SQLULEN>(m.fetched()), fetched) << where;
                        for (long i = 0; i < n; ++i) {
                            if (i < m.fetched()) {
                                EXPECT_EQ(SQL_ROW_SUCCESS, status[i]) << where << " row " << i;
                                EXPECT_EQ(order[static_cast<size_t>(m.start - 1 + i)], std::string(&ids[i * 40]))
                                    << where << " row " << i;
                            } else {
                                EXPECT_EQ(SQL_ROW_NOROW, status[i]) << where << " row " << i;
                            }
                        }
                        EXPECT_EQ(77, status[n]) << where << ": written past the rowset";
                        SQLULEN number = 0;
                        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s.stmt, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr));
                        EXPECT_EQ(static_cast<SQLULEN>(m.start), number) << where;
                    }
                }
            }
        }
    }
}

// A grid reader over every Account: a keyset-driven cursor read forward a
// rowset of 37 at a time to the end, backward to the start, then by jumps,
// and row by row with SQLGetData at absolute positions (Qt's ODBC driver
// reads a scrollable result this way). Every row's values are the server's,
// every row is met once each way, and the bookmarks stay with their rows.
TEST_F(Scrolling, AKeysetCursorScrollsBackAndForthOverEveryRow) {
    const auto accounts = server_accounts();
    ASSERT_GE(accounts.size(), 1000u);
    Session s(connection());
    ASSERT_TRUE(s.connected);
    const SQLULEN n = 37;  // not a divisor of the row count: the way back overlaps the first row
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)n, 0));
    SQLULEN fetched = 0;
    std::vector<SQLUSMALLINT> status(n);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT id, name, industry FROM Accounts", SQL_NTS))
        << s.stmt_text();
    SQLULEN type = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
    ASSERT_EQ(static_cast<SQLULEN>(SQL_CURSOR_KEYSET_DRIVEN), type);
    // Row-wise binding, as a grid keeps its rows.
    struct Row {
        char id[40];
        SQLLEN id_length;
        char name[4096];
        SQLLEN name_length;
        char industry[1024];
        SQLLEN industry_length;
    };
    std::vector<Row> grid(n);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_CHAR, grid[0].id, sizeof grid[0].id, &grid[0].id_length));
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindCol(s.stmt, 2, SQL_C_CHAR, grid[0].name, sizeof grid[0].name, &grid[0].name_length));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 3, SQL_C_CHAR, grid[0].industry, sizeof grid[0].industry,
                                      &grid[0].industry_length));
    auto text = [](const char* value, SQLLEN length) {
        return length == SQL_NULL_DATA ? std::string("<NULL>") : std::string(value);
    };
    // Checks the rowset against the server; its ids in order.
    auto check_rowset = [&](const std::string& where) {
        std::vector<std::string> ids;
        for (SQLULEN i = 0; i < fetched; ++i) {
            const Row& r = grid[i];
            EXPECT_EQ(SQL_ROW_SUCCESS, status[i]) << where << " row " << i;
            auto it = accounts.find(r.id);
            if (it == accounts.end()) {
                ADD_FAILURE() << where << ": no Account " << r.id;
                continue;
            }
            EXPECT_EQ(it->second[0], text(r.name, r.name_length)) << where << " " << r.id;
            EXPECT_EQ(it->second[1], text(r.industry, r.industry_length)) << where << " " << r.id;
            ids.push_back(r.id);
        }
        return ids;
    };

    // Forward to the end: every Account once.
    std::vector<std::string> order;
    SQLRETURN rc;
    while ((rc = SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0)) == SQL_SUCCESS) {
        auto ids = check_rowset("forward from row " + std::to_string(order.size() + 1));
        order.insert(order.end(), ids.begin(), ids.end());
    }
    ASSERT_EQ(SQL_NO_DATA, rc) << s.stmt_text();
    ASSERT_EQ(accounts.size(), order.size());
    const std::set<std::string> distinct(order.begin(), order.end());
    ASSERT_EQ(accounts.size(), distinct.size());
    const long rows = static_cast<long>(order.size());

    // Backward to the start: the same rows, rowset by rowset in reverse.
    // The last rowset holds the last n rows; a move back that would begin
    // before the first row gives the first rowset with 01S06.
    long end = rows;  // the last row of the next rowset back
    bool at_start = false;
    while (!at_start) {
        rc = SQLFetchScroll(s.stmt, SQL_FETCH_PRIOR, 0);
        const long first = std::max(1L, end - static_cast<long>(n) + 1);
        ASSERT_EQ(first == end - static_cast<long>(n) + 1 ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO, rc)
            << "back to row " << first << ": " << s.stmt_text();
        auto ids = check_rowset("backward to row " + std::to_string(first));
        ASSERT_EQ(std::vector<std::string>(order.begin() + first - 1, order.begin() + first - 1 + fetched), ids);
        at_start = first == 1;
        end = first - 1;
    }
    EXPECT_EQ(SQL_NO_DATA, SQLFetchScroll(s.stmt, SQL_FETCH_PRIOR, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0));

    // Jumps: absolute from either end, relative both ways, last and first.
    const long jumps[][2] = {{SQL_FETCH_ABSOLUTE, rows / 2}, {SQL_FETCH_RELATIVE, -300}, {SQL_FETCH_ABSOLUTE, -100},
                             {SQL_FETCH_RELATIVE, 77},       {SQL_FETCH_LAST, 0},         {SQL_FETCH_RELATIVE, -rows / 3},
                             {SQL_FETCH_FIRST, 0},           {SQL_FETCH_ABSOLUTE, -rows}, {SQL_FETCH_ABSOLUTE, 999}};
    CursorModel m{rows, static_cast<long>(n)};
    m.start = 1;
    m.previous_n = static_cast<long>(n);
    for (auto& jump : jumps) {
        ASSERT_TRUE(m.move(static_cast<int>(jump[0]), jump[1]));
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.stmt, static_cast<SQLSMALLINT>(jump[0]), jump[1])) << s.stmt_text();
        auto ids = check_rowset("jump to row " + std::to_string(m.start));
        ASSERT_EQ(std::vector<std::string>(order.begin() + m.start - 1, order.begin() + m.start - 1 + m.fetched()), ids);
    }

    // Row by row with SQLGetData, as Qt reads: rowset of one, unbound.
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(s.stmt, SQL_UNBIND));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0));
    for (long r : {rows, 1L, rows / 3, rows - 1, 2L, rows / 2 + 1}) {
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.stmt, SQL_FETCH_ABSOLUTE, r)) << s.stmt_text();
        char id[40], name[4096];
        SQLLEN id_length = 0, name_length = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, 1, SQL_C_CHAR, id, sizeof id, &id_length));
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, 2, SQL_C_CHAR, name, sizeof name, &name_length));
        EXPECT_EQ(order[static_cast<size_t>(r - 1)], id) << "row " << r;
        EXPECT_EQ(accounts.at(id)[0], text(name, name_length)) << "row " << r;
        SQLULEN number = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s.stmt, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr));
        EXPECT_EQ(static_cast<SQLULEN>(r), number);
    }
}

}  // namespace
