// Scrollable cursors through the unixODBC driver manager against the fake
// SugarCRM server: every fetch orientation at and past both ends of the
// result with several rowset sizes (changing between fetches), compared with
// ODBC's positioning rules over the server's own rows (read through Debian's
// SQLite ODBC driver); row status and rows-fetched arrays, row-wise and column-wise
// binding with bind offsets, SQLGetData, SQLSetPos and SQLBulkOperations
// checked against the server's data, and the record store's spill file.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "e2e/cursor_model.h"
#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/odbc_env.h"
#include "util/test_util.h"

namespace {

using e2e::Session;

const char* const kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

class Cursors : public tvtest::FakeSugarTest {
protected:
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        ini_ = new tvtest::TempDir;
        work_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*ini_, sugar().odbc_section("crm_cursors") +
                                          sugar().odbc_section("crm_cursors_work", "work_dir_path=" + work_->path() + "\n"));
    }
    static void TearDownTestSuite() {
        delete ini_;
        ini_ = nullptr;
        delete work_;
        work_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }
    static std::string crm(const std::string& extra = "") { return "DSN=crm_cursors" + extra; }
    static std::string lite() { return std::string("DRIVER=") + kSqliteDriver + ";Database=" + sugar().database_path(); }

    // The first column of every row of a query, as texts.
    static std::vector<std::string> column_of(const std::string& connection, const std::string& sql) {
        Session s(connection);
        std::vector<std::string> out;
        if (!s.connected) return out;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql << s.stmt_text();
        std::vector<char> text(1 << 20);
        SQLLEN ind = 0;
        while (SQL_SUCCEEDED(SQLFetch(s.stmt))) {
            EXPECT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, 1, SQL_C_CHAR, text.data(), 1 << 20, &ind));
            out.push_back(ind == SQL_NULL_DATA ? "<null>" : text.data());
        }
        return out;
    }
    static tvtest::TempDir* ini_;
    static tvtest::TempDir* work_;  // the spill files' directory of crm_cursors_work
};
tvtest::TempDir* Cursors::ini_ = nullptr;
tvtest::TempDir* Cursors::work_ = nullptr;

// ---- Walks compared with ODBC's positioning rules (e2e/cursor_model.h) -------------

using e2e::CursorModel;

struct Step {
    int orientation;
    long offset;
    long rowset = 0;  // a new rowset size before this fetch (0: unchanged)
};

const char* orientation_name(int o) {
    switch (o) {
        case SQL_FETCH_NEXT: return "NEXT";
        case SQL_FETCH_PRIOR: return "PRIOR";
        case SQL_FETCH_FIRST: return "FIRST";
        case SQL_FETCH_LAST: return "LAST";
        case SQL_FETCH_ABSOLUTE: return "ABSOLUTE";
        case SQL_FETCH_RELATIVE: return "RELATIVE";
        default: return "?";
    }
}

// Every orientation at and past both ends of the result.
const std::vector<std::vector<Step>> kWalks = {
    {{SQL_FETCH_NEXT, 0}, {SQL_FETCH_NEXT, 0}, {SQL_FETCH_NEXT, 0}, {SQL_FETCH_NEXT, 0}, {SQL_FETCH_NEXT, 0},
     {SQL_FETCH_NEXT, 0}, {SQL_FETCH_NEXT, 0}, {SQL_FETCH_PRIOR, 0}, {SQL_FETCH_PRIOR, 0}, {SQL_FETCH_NEXT, 0}},
    {{SQL_FETCH_LAST, 0}, {SQL_FETCH_NEXT, 0}, {SQL_FETCH_NEXT, 0}, {SQL_FETCH_PRIOR, 0}, {SQL_FETCH_PRIOR, 0},
     {SQL_FETCH_PRIOR, 0}, {SQL_FETCH_PRIOR, 0}, {SQL_FETCH_PRIOR, 0}, {SQL_FETCH_PRIOR, 0}, {SQL_FETCH_PRIOR, 0},
     {SQL_FETCH_NEXT, 0}},
    {{SQL_FETCH_PRIOR, 0}, {SQL_FETCH_NEXT, 0}, {SQL_FETCH_PRIOR, 0}, {SQL_FETCH_PRIOR, 0}, {SQL_FETCH_FIRST, 0}},
    {{SQL_FETCH_ABSOLUTE, 3}, {SQL_FETCH_ABSOLUTE, 0}, {SQL_FETCH_NEXT, 0}, {SQL_FETCH_ABSOLUTE, -1},
     {SQL_FETCH_NEXT, 0}, {SQL_FETCH_ABSOLUTE, 7}, {SQL_FETCH_ABSOLUTE, 8}, {SQL_FETCH_ABSOLUTE, 100},
     {SQL_FETCH_PRIOR, 0}, {SQL_FETCH_ABSOLUTE, 1}, {SQL_FETCH_ABSOLUTE, 6}},
    {{SQL_FETCH_RELATIVE, 2}, {SQL_FETCH_RELATIVE, 0}, {SQL_FETCH_RELATIVE, 3}, {SQL_FETCH_RELATIVE, -1},
     {SQL_FETCH_RELATIVE, 10}, {SQL_FETCH_RELATIVE, 1}, {SQL_FETCH_RELATIVE, -2}, {SQL_FETCH_RELATIVE, -20},
     {SQL_FETCH_RELATIVE, -1}, {SQL_FETCH_RELATIVE, 1}, {SQL_FETCH_RELATIVE, 7}, {SQL_FETCH_RELATIVE, -7}},
    {{SQL_FETCH_LAST, 0}, {SQL_FETCH_RELATIVE, 1}, {SQL_FETCH_RELATIVE, -1}, {SQL_FETCH_FIRST, 0},
     {SQL_FETCH_RELATIVE, -1}, {SQL_FETCH_RELATIVE, 0}, {SQL_FETCH_RELATIVE, 1}},
    // Offsets at the ends of their range.
    {{SQL_FETCH_FIRST, 0}, {SQL_FETCH_RELATIVE, LONG_MAX}, {SQL_FETCH_PRIOR, 0}, {SQL_FETCH_RELATIVE, LONG_MIN},
     {SQL_FETCH_NEXT, 0}, {SQL_FETCH_ABSOLUTE, LONG_MAX}, {SQL_FETCH_RELATIVE, LONG_MIN}, {SQL_FETCH_LAST, 0},
     {SQL_FETCH_RELATIVE, LONG_MAX}, {SQL_FETCH_RELATIVE, -1}, {SQL_FETCH_ABSOLUTE, LONG_MIN}, {SQL_FETCH_NEXT, 0}},
    // The rowset size changes between fetches.
    {{SQL_FETCH_NEXT, 0, 2}, {SQL_FETCH_NEXT, 0, 4}, {SQL_FETCH_NEXT, 0, 1}, {SQL_FETCH_PRIOR, 0, 3},
     {SQL_FETCH_NEXT, 0, 2}, {SQL_FETCH_NEXT, 0, 1}, {SQL_FETCH_NEXT, 0, 5}, {SQL_FETCH_NEXT, 0}},
    {{SQL_FETCH_LAST, 0, 2}, {SQL_FETCH_PRIOR, 0, 4}, {SQL_FETCH_NEXT, 0, 1}, {SQL_FETCH_ABSOLUTE, 2, 3},
     {SQL_FETCH_NEXT, 0, 2}, {SQL_FETCH_RELATIVE, -1, 4}, {SQL_FETCH_NEXT, 0, 1}, {SQL_FETCH_PRIOR, 0, 2}},
};

}  // namespace

// Rowsets of 1, 3 and more than the result over 7 rows, static and keyset,
// column-wise binding: the rows, return codes, rows fetched and row statuses
// of every step equal the model over the server's rows.
TEST_F(Cursors, EveryOrientationMatchesTheModel) {
    const std::string where = "billing_address_city IS NOT NULL AND billing_address_city <> ''";
    std::vector<std::string> all = column_of(lite(), "SELECT id FROM accounts WHERE deleted = 0 AND " + where +
                                                         " ORDER BY id");
    ASSERT_GE(all.size(), 7u);
    all.resize(7);
    std::string in;
    for (auto& id : all) in += (in.empty() ? "'" : ", '") + id + "'";
    // Without ORDER BY (a sorted result is kept as a static cursor); the
    // order is the forward-only cursor's.
    const std::string sql = "SELECT id, name FROM Accounts WHERE id IN (" + in + ")";
    std::vector<std::string> order = column_of(crm(), sql);
    std::vector<std::string> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(all, sorted);
    all = order;
    for (SQLULEN cursor : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
        for (long n : {1L, 3L, 10L}) {
            for (size_t w = 0; w < kWalks.size(); ++w) {
                Session s(crm());
                ASSERT_TRUE(s.connected);
                ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursor, 0));
                ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)n, 0));
                const long most = std::max(n, 5L);
                std::vector<SQLUSMALLINT> status(static_cast<size_t>(most) + 1, 77);
                SQLULEN fetched = 99;
                ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0));
                ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
                ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << s.stmt_text();
                SQLULEN effective = 0;
                SQLGetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, &effective, 0, nullptr);
                ASSERT_EQ(cursor, effective);
                std::vector<char> ids(static_cast<size_t>(most) * 40);
                std::vector<SQLLEN> ind(static_cast<size_t>(most));
                ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_CHAR, ids.data(), 40, ind.data()));
                CursorModel m{7, n};
                int step = 0;
                for (const Step& st : kWalks[w]) {
                    if (st.rowset > 0) {
                        m.n = st.rowset;
                        ASSERT_EQ(SQL_SUCCESS,
                                  SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)st.rowset, 0));
                    }
                    std::string where_am_i = "cursor " + std::to_string(cursor) + " rowset " + std::to_string(m.n) +
                                             " walk " + std::to_string(w) + " step " + std::to_string(step++) + " " +
                                             orientation_name(st.orientation) + " " + std::to_string(st.offset);
                    std::fill(ids.begin(), ids.end(), 0);
                    std::fill(status.begin(), status.end(), 77);
                    bool any = m.move(st.orientation, st.offset);
                    SQLRETURN rc = SQLFetchScroll(s.stmt, st.orientation, st.offset);
                    const SQLRETURN want = !any ? SQL_NO_DATA : m.warned ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
                    ASSERT_EQ(want, rc) << where_am_i << "\n" << s.stmt_text();
                    if (m.warned) {
                        EXPECT_EQ("01S06", s.first_state()) << where_am_i;
                    }
                    if (!any) continue;
                    ASSERT_EQ(static_cast<SQLULEN>(m.fetched()), fetched) << where_am_i;
                    for (long i = 0; i < m.n; ++i) {
                        if (i < m.fetched()) {
                            EXPECT_EQ(SQL_ROW_SUCCESS, status[i]) << where_am_i << " row " << i;
                            EXPECT_EQ(all[m.start - 1 + i], std::string(&ids[i * 40])) << where_am_i << " row " << i;
                        } else {
                            EXPECT_EQ(SQL_ROW_NOROW, status[i]) << where_am_i << " row " << i;
                        }
                    }
                    EXPECT_EQ(77, status[m.n]) << where_am_i << ": written past the rowset";
                    SQLULEN number = 0;
                    EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s.stmt, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr));
                    EXPECT_EQ(static_cast<SQLULEN>(m.start), number) << where_am_i;
                }
            }
        }
    }
}

namespace {

// Inserts rows "<tag>-1" .. "<tag>-<count>" named "n1" .. "n<count>" with the
// tag as their ticker symbol.
void insert_tagged(Session& s, const std::string& tag, int count) {
    for (int i = 1; i <= count; ++i) {
        std::string sql = "INSERT INTO Accounts (id, name, ticker_symbol) VALUES ('" + tag + "-" + std::to_string(i) +
                          "', 'n" + std::to_string(i) + "', '" + tag + "')";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << s.stmt_text();
    }
}

}  // namespace

// "id=name" of every live row with the tag, as the server's database holds them.
static std::string server_rows(const std::string& connection, const std::string& tag) {
    Session s(connection);
    std::string out;
    std::string sql = "SELECT id || '=' || name FROM accounts WHERE deleted = 0 AND ticker_symbol = '" + tag +
                      "' ORDER BY id";
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << s.stmt_text();
    char text[256];
    SQLLEN ind = 0;
    while (SQL_SUCCEEDED(SQLFetch(s.stmt))) {
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(s.stmt, 1, SQL_C_CHAR, text, sizeof text, &ind)));
        out += (out.empty() ? "" : " ") + std::string(ind == SQL_NULL_DATA ? "<null>" : text);
    }
    return out;
}

// A static cursor over a sorted result keeps row images without keys: an
// update or delete through SQLSetPos is refused instead of changing whichever
// row the query read last.
TEST_F(Cursors, SetPosChangesNoRowOfAResultWithoutKeys) {
    Session s(crm());
    ASSERT_TRUE(s.connected);
    insert_tagged(s, "srt", 4);
    const std::string before = server_rows(lite(), "srt");
    ASSERT_EQ("srt-1=n1 srt-2=n2 srt-3=n3 srt-4=n4", before);
    for (int operation : {SQL_UPDATE, SQL_DELETE}) {
        for (long row : {1L, 2L, 4L}) {
            SQLHSTMT c = SQL_NULL_HSTMT;
            ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &c));
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(c, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(c, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_ROWVER, 0));
            ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(c, (SQLCHAR*)"SELECT id, name FROM Accounts WHERE ticker_symbol = "
                                                                "'srt' ORDER BY id",
                                                 SQL_NTS))
                << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, c));
            char id[40] = "", name[40] = "";
            SQLLEN id_ind = 0, name_ind = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(c, 1, SQL_C_CHAR, id, sizeof id, &id_ind));
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(c, 2, SQL_C_CHAR, name, sizeof name, &name_ind));
            ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(c, SQL_FETCH_LAST, 0));
            ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(c, SQL_FETCH_ABSOLUTE, row));
            ASSERT_EQ("srt-" + std::to_string(row), std::string(id));
            std::snprintf(name, sizeof name, "changed");
            name_ind = SQL_NTS;
            id_ind = SQL_COLUMN_IGNORE;
            EXPECT_EQ(SQL_ERROR, SQLSetPos(c, 1, static_cast<SQLUSMALLINT>(operation), SQL_LOCK_NO_CHANGE))
                << "operation " << operation << " row " << row;
            auto d = e2e::diagnostics(SQL_HANDLE_STMT, c);
            ASSERT_FALSE(d.empty());
            EXPECT_EQ("HY000", d.front().sqlstate);
            EXPECT_NE(std::string::npos, d.front().message.find("Cursor not updatable")) << d.front().message;
            EXPECT_EQ(before, server_rows(lite(), "srt")) << "operation " << operation << " row " << row;
            SQLFreeHandle(SQL_HANDLE_STMT, c);
        }
    }
}

// Update-all and delete-all (row 0) over the last, partial rowset change its
// rows alone, with or without a rows-fetched buffer: the statuses of the rows
// past the end stay SQL_ROW_NOROW and the call succeeds.
TEST_F(Cursors, SetPosOnTheWholeRowsetChangesTheRowsetsRowsOnly) {
    struct Case {
        const char* tag;
        int operation;
        bool rows_fetched_buffer;
        bool ignore_first;
    };
    const Case cases[] = {
        {"pu1", SQL_UPDATE, false, false}, {"pu2", SQL_UPDATE, true, false}, {"pu3", SQL_UPDATE, false, true},
        {"pd1", SQL_DELETE, false, false}, {"pd2", SQL_DELETE, true, false}, {"pd3", SQL_DELETE, false, true},
    };
    Session s(crm());
    ASSERT_TRUE(s.connected);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tag);
        const std::string tag = k.tag;
        insert_tagged(s, tag, 5);
        SQLHSTMT c = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &c));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(c, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(c, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_ROWVER, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(c, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0));
        SQLUSMALLINT status[3] = {};
        SQLUSMALLINT operations[3] = {SQL_ROW_PROCEED, SQL_ROW_PROCEED, SQL_ROW_PROCEED};
        SQLULEN fetched = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(c, SQL_ATTR_ROW_STATUS_PTR, status, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(c, SQL_ATTR_ROW_OPERATION_PTR, operations, 0));
        if (k.rows_fetched_buffer) {
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(c, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        }
        std::string sql = "SELECT id, name FROM Accounts WHERE ticker_symbol = '" + tag + "'";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(c, (SQLCHAR*)sql.c_str(), SQL_NTS))
            << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, c));
        char ids[3][40] = {}, names[3][40] = {};
        SQLLEN id_ind[3] = {}, name_ind[3] = {};
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(c, 1, SQL_C_CHAR, ids, 40, id_ind));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(c, 2, SQL_C_CHAR, names, 40, name_ind));
        // The last rowset: the server's rows 4 and 5, and no third.
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(c, SQL_FETCH_ABSOLUTE, 4));
        ASSERT_EQ(SQL_ROW_NOROW, status[2]);
        std::map<std::string, std::string> want;
        for (int i = 1; i <= 5; ++i) want[tag + "-" + std::to_string(i)] = "n" + std::to_string(i);
        if (k.ignore_first) operations[0] = SQL_ROW_IGNORE;
        for (int i = 0; i < 2; ++i) {
            std::string id = ids[i];
            ASSERT_EQ(1u, want.count(id)) << id;
            std::snprintf(names[i], 40, "set-%s", id.c_str());
            name_ind[i] = SQL_NTS;
            id_ind[i] = SQL_COLUMN_IGNORE;
            if (i == 0 && k.ignore_first) continue;
            if (k.operation == SQL_UPDATE) want[id] = names[i];
            else want.erase(id);
        }
        EXPECT_EQ(SQL_SUCCESS, SQLSetPos(c, 0, static_cast<SQLUSMALLINT>(k.operation), SQL_LOCK_NO_CHANGE))
            << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, c));
        const SQLUSMALLINT changed = k.operation == SQL_UPDATE ? SQL_ROW_UPDATED : SQL_ROW_DELETED;
        EXPECT_EQ(k.ignore_first ? SQL_ROW_SUCCESS : changed, status[0]);
        EXPECT_EQ(changed, status[1]);
        EXPECT_EQ(SQL_ROW_NOROW, status[2]);
        std::string after;
        for (auto& [id, name] : want) after += (after.empty() ? "" : " ") + id + "=" + name;
        EXPECT_EQ(after, server_rows(lite(), tag));
        SQLFreeHandle(SQL_HANDLE_STMT, c);
    }
}

// SQLBulkOperations (SQL_ADD) takes each row of the rowset from its own
// row-wise bound buffers (past a bind offset). A row whose length asks for
// data at execution, or is a negative length that means nothing, is refused
// with its own status and diagnostic instead of being added with a NULL; the
// other rows are added.
TEST_F(Cursors, BulkAddTakesEveryRowFromItsBuffersAndRefusesLengthsItCannotUse) {
    struct Case {
        SQLLEN name_length;       // length/indicator of the name
        SQLUSMALLINT status;      // the row's status afterwards
        const char* server_name;  // as the server holds it, none when not added
        const char* state;        // the diagnostic of a refused row
    };
    const Case cases[] = {
        {SQL_NTS, SQL_ROW_ADDED, "name0", nullptr},
        {3, SQL_ROW_ADDED, "nam", nullptr},
        {SQL_NULL_DATA, SQL_ROW_ADDED, "<null>", nullptr},
        {SQL_DATA_AT_EXEC, SQL_ROW_ERROR, nullptr, "HYC00"},
        {SQL_LEN_DATA_AT_EXEC(5), SQL_ROW_ERROR, nullptr, "HYC00"},
        {-77, SQL_ROW_ERROR, nullptr, "HY090"},
    };
    const size_t n = sizeof cases / sizeof cases[0];
    struct Row {
        char id[40];
        SQLLEN id_length;
        char name[30];
        SQLLEN name_length;
        SQLINTEGER headcount;
        SQLLEN headcount_length;
    };
    Session s(crm());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_ROWVER, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)n, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0));
    SQLLEN offset = 2 * sizeof(Row);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0));
    std::vector<SQLUSMALLINT> status(n, 77);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0));
    ASSERT_EQ(SQL_SUCCESS,
              SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT id, name, headcount_c FROM Accounts WHERE ticker_symbol = 'blk'",
                            SQL_NTS))
        << s.stmt_text();
    std::vector<Row> rows(n + 2);
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_CHAR, rows[0].id, 40, &rows[0].id_length));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 2, SQL_C_CHAR, rows[0].name, 30, &rows[0].name_length));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 3, SQL_C_SLONG, &rows[0].headcount, 0, &rows[0].headcount_length));
    // The rows before the offset hold what must never be sent.
    for (size_t i = 0; i < rows.size(); ++i) {
        Row& r = rows[i];
        std::snprintf(r.id, sizeof r.id, i < 2 ? "wrong-%zu" : "bulk-%zu", i - 2);
        r.id_length = SQL_NTS;
        std::snprintf(r.name, sizeof r.name, "name%zu", i - 2);
        r.name_length = i < 2 ? SQL_NTS : cases[i - 2].name_length;
        r.headcount = static_cast<SQLINTEGER>(100 + i);
        r.headcount_length = 0;
    }
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLBulkOperations(s.stmt, SQL_ADD)) << s.stmt_text();
    const std::string diagnostics = s.stmt_text();
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(cases[i].status, status[i]);
        if (cases[i].state) {
            EXPECT_NE(std::string::npos, diagnostics.find(cases[i].state)) << diagnostics;
        }
        std::string sql = "SELECT name || '/' || headcount_c FROM accounts WHERE deleted = 0 AND id = 'bulk-" +
                          std::to_string(i) + "'";
        std::vector<std::string> got = column_of(lite(), sql);
        if (!cases[i].server_name) {
            EXPECT_TRUE(got.empty());
        } else if (std::string(cases[i].server_name) == "<null>") {
            EXPECT_EQ(std::vector<std::string>{"<null>"}, got);  // NULL || ... is NULL
        } else {
            EXPECT_EQ(std::vector<std::string>{std::string(cases[i].server_name) + "/" + std::to_string(102 + i)},
                      got);
        }
    }
    EXPECT_TRUE(column_of(lite(), "SELECT id FROM accounts WHERE id LIKE 'wrong-%'").empty());
}

// SQLGetData on a block cursor reads the rowset's current row: the first
// after a fetch, then the row SQL_POSITION chooses, with that row's bookmark;
// bound and unbound columns alike. A forward-only cursor cannot go back to
// an earlier row of its rowset and says so.
TEST_F(Cursors, GetDataReadsTheRowsetsCurrentRow) {
    std::vector<std::string> names_by_id = column_of(lite(), "SELECT id || '=' || ifnull(name, '<null>') FROM "
                                                             "accounts WHERE deleted = 0");
    std::map<std::string, std::string> name_of;
    for (const std::string& pair : names_by_id) name_of[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
    const long total = static_cast<long>(name_of.size());  // other tests of the suite add rows
    ASSERT_GE(total, 100);
    struct Case {
        SQLULEN cursor;
        const char* sql;
    };
    const Case cases[] = {
        {SQL_CURSOR_STATIC, "SELECT id, name FROM Accounts"},
        {SQL_CURSOR_STATIC, "SELECT id, name FROM Accounts ORDER BY id"},  // row images, no keys
        {SQL_CURSOR_KEYSET_DRIVEN, "SELECT id, name FROM Accounts"},
    };
    for (const Case& k : cases) {
        for (long start : {1L, 4L, total - 1}) {
            SCOPED_TRACE(std::string(k.sql) + " from row " + std::to_string(start));
            Session s(crm());
            ASSERT_TRUE(s.connected);
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)k.cursor, 0));
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0));
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0));
            SQLULEN fetched = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
            ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)k.sql, SQL_NTS)) << s.stmt_text();
            SQLINTEGER bookmarks[3] = {};
            SQLLEN bookmark_length[3] = {};
            char ids[3][40] = {};
            SQLLEN id_length[3] = {};
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 0, SQL_C_VARBOOKMARK, bookmarks, 4, bookmark_length));
            ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_CHAR, ids, 40, id_length));
            ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.stmt, SQL_FETCH_ABSOLUTE, start)) << s.stmt_text();
            ASSERT_EQ(start == total - 1 ? 2u : 3u, fetched);
            for (SQLULEN i = 0; i < fetched; ++i) {
                SCOPED_TRACE("rowset row " + std::to_string(i + 1));
                // The first row is current after the fetch; later ones by SQL_POSITION.
                if (i > 0) {
                    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(s.stmt, static_cast<SQLSETPOSIROW>(i + 1), SQL_POSITION,
                                                     SQL_LOCK_NO_CHANGE))
                        << s.stmt_text();
                }
                char name[256] = "", id[40] = "";
                SQLLEN length = 0;
                // Out of column order: 2, then 0, then the bound column 1.
                ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, 2, SQL_C_CHAR, name, sizeof name, &length)) << s.stmt_text();
                EXPECT_EQ(name_of[ids[i]], length == SQL_NULL_DATA ? "<null>" : std::string(name));
                SQLINTEGER bookmark = 0;
                ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, 0, SQL_C_VARBOOKMARK, &bookmark, 4, &length));
                EXPECT_EQ(bookmarks[i], bookmark);
                ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, 1, SQL_C_CHAR, id, sizeof id, &length));
                EXPECT_STREQ(ids[i], id);
            }
            // Past the rowset's rows (in the last rowset, still within its size).
            for (SQLUSMALLINT operation : {SQL_POSITION, SQL_REFRESH}) {
                EXPECT_EQ(SQL_ERROR, SQLSetPos(s.stmt, fetched + 1, operation, SQL_LOCK_NO_CHANGE))
                    << "operation " << operation;
                EXPECT_EQ("HY109", s.first_state());
            }
        }
    }
    // Forward-only: a rowset of one reads its row; in a larger rowset the
    // earlier rows are gone.
    for (SQLULEN rowset : {1, 3}) {
        Session s(crm());
        ASSERT_TRUE(s.connected);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT id, name FROM Accounts", SQL_NTS));
        char ids[3][40] = {};
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_CHAR, ids, 40, nullptr));
        ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.stmt));
        char id[40] = "";
        SQLLEN length = 0;
        SQLRETURN rc = SQLGetData(s.stmt, 1, SQL_C_CHAR, id, sizeof id, &length);
        if (rowset == 1) {
            EXPECT_EQ(SQL_SUCCESS, rc) << s.stmt_text();
            EXPECT_STREQ(ids[0], id);
        } else {
            EXPECT_EQ(SQL_ERROR, rc);
            EXPECT_EQ("HYC00", s.first_state());
        }
    }
}

namespace {

// The files this process holds open in a directory: their link texts and modes.
std::vector<std::pair<std::string, mode_t>> open_files_in(const std::string& dir) {
    std::vector<std::pair<std::string, mode_t>> out;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return out;
    while (dirent* e = readdir(fds)) {
        std::string path = std::string("/proc/self/fd/") + e->d_name;
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        struct stat info {};
        if (std::strncmp(target, (dir + "/").c_str(), dir.size() + 1) == 0 && stat(path.c_str(), &info) == 0)
            out.emplace_back(target, info.st_mode & 07777);
    }
    closedir(fds);
    return out;
}

std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(d);
    return out;
}

}  // namespace

// A result larger than the record store's cache spills to a file in
// work_dir_path: the file is readable by its owner alone, has no name while
// the cursor reads it, gives every row back as the server holds it, and is
// closed with the cursor.
TEST_F(Cursors, SpilledRowsStayPrivateCorrectAndGoWithTheCursor) {
    std::map<std::string, std::string> want;  // id -> description
    for (const std::string& pair : column_of(lite(), "SELECT id || '=' || ifnull(description, '<null>') FROM accounts "
                                                     "WHERE deleted = 0"))
        want[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
    ASSERT_GE(want.size(), 100u);  // more than the store's 30 cached rows
    const std::string dir = work_->path();
    for (const char* sql : {"SELECT id, description FROM Accounts", "SELECT id, description FROM Accounts ORDER BY id"}) {
        SCOPED_TRACE(sql);
        Session s("DSN=crm_cursors_work");
        ASSERT_TRUE(s.connected);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)sql, SQL_NTS)) << s.stmt_text();
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.stmt, SQL_FETCH_LAST, 0)) << s.stmt_text();
        SQLULEN last = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s.stmt, SQL_ATTR_ROW_NUMBER, &last, 0, nullptr));
        EXPECT_EQ(want.size(), last);
        auto files = open_files_in(dir);
        EXPECT_FALSE(files.empty()) << "the rows spilled to no file";
        for (const auto& [name, mode] : files) {
            EXPECT_NE(std::string::npos, name.find("(deleted)")) << name;
            EXPECT_EQ(0600u, mode) << name;
        }
        EXPECT_TRUE(entries_of(dir).empty());
        // Every row back from the store, last to first.
        std::map<std::string, std::string> got;
        for (SQLULEN r = last; r >= 1; --r) {
            ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.stmt, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(r))) << r;
            std::string id(40, '\0'), text(20000, '\0');
            SQLLEN length = 0;
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, 1, SQL_C_CHAR, id.data(), 40, &length));
            ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, 2, SQL_C_CHAR, text.data(), 20000, &length));
            got[id.c_str()] = length == SQL_NULL_DATA ? "<null>" : text.c_str();
        }
        EXPECT_TRUE(got == want) << got.size() << " rows read back";
        ASSERT_EQ(SQL_SUCCESS, SQLCloseCursor(s.stmt));
        EXPECT_TRUE(open_files_in(dir).empty()) << open_files_in(dir).front().first;
    }
    EXPECT_TRUE(entries_of(dir).empty());
}

// An ODBC 2 application: SQLExtendedFetch makes a rowset of SQL_ROWSET_SIZE
// rows (the ODBC 3 row array size stays 1), and SQLSetPos numbers its rows
// within that rowset for positioning, updates and a refresh of the whole
// rowset.
TEST_F(Cursors, SetPosNumbersRowsWithinTheRowsetOfSQLExtendedFetch) {
    {
        Session s(crm());
        ASSERT_TRUE(s.connected);
        insert_tagged(s, "xf", 3);
    }
    tvtest::OdbcEnv odbc;
    ASSERT_NO_FATAL_FAILURE(odbc.open_odbc2());
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.driver_connect(crm())));
    SQLHSTMT& st = odbc.stmt;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocStmt(odbc.dbc, &st));
    auto text = [&] { return e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, st)); };
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtOption(st, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtOption(st, SQL_CONCURRENCY, SQL_CONCUR_VALUES));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtOption(st, SQL_ROWSET_SIZE, 3));
    ASSERT_EQ(SQL_SUCCESS,
              SQLExecDirect(st, (SQLCHAR*)"SELECT id, name FROM Accounts WHERE ticker_symbol = 'xf'", SQL_NTS))
        << text();
    char ids[3][40] = {}, names[3][40] = {};
    SQLLEN id_length[3] = {}, name_length[3] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(st, 1, SQL_C_CHAR, ids, 40, id_length));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(st, 2, SQL_C_CHAR, names, 40, name_length));
    SQLULEN fetched = 0;
    SQLUSMALLINT status[3] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLExtendedFetch(st, SQL_FETCH_NEXT, 0, &fetched, status)) << text();
    ASSERT_EQ(3u, fetched);
    std::map<std::string, std::string> want;
    for (SQLUSMALLINT k = 1; k <= 3; ++k) {
        SCOPED_TRACE("row " + std::to_string(k));
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(st, k, SQL_POSITION, SQL_LOCK_NO_CHANGE)) << text();
        char id[40] = "";
        SQLLEN length = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(st, 1, SQL_C_CHAR, id, sizeof id, &length));
        EXPECT_STREQ(ids[k - 1], id);
        std::snprintf(names[k - 1], 40, "odbc2 %d", k);
        name_length[k - 1] = SQL_NTS;
        id_length[k - 1] = SQL_COLUMN_IGNORE;
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(st, k, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << text();
        want[ids[k - 1]] = names[k - 1];
    }
    EXPECT_EQ(SQL_ERROR, SQLSetPos(st, 4, SQL_POSITION, SQL_LOCK_NO_CHANGE));
    // A refresh brings the three rows back as the server holds them now.
    for (auto& name : names) std::snprintf(name, 40, "stale");
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(st, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << text();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(want[ids[i]], names[i]) << ids[i];
    std::string server;
    for (auto& [id, name] : want) server += (server.empty() ? "" : " ") + id + "=" + name;
    EXPECT_EQ(server, server_rows(lite(), "xf"));
}

// A bookmark fetch whose offset reaches past either end of the result lands
// past that end.
TEST_F(Cursors, BookmarkOffsetsPastTheEndsLandPastThem) {
    std::vector<std::string> order = column_of(crm(), "SELECT id FROM Accounts");
    ASSERT_GE(order.size(), 10u);
    struct Case {
        SQLLEN offset;
        SQLRETURN result;     // of the bookmark fetch
        int orientation;      // the fetch after it
        long first_row;       // the row it starts with (0: none)
    };
    const long rows = static_cast<long>(order.size());
    const Case cases[] = {
        {0, SQL_SUCCESS, SQL_FETCH_NEXT, 6},
        {LONG_MAX, SQL_NO_DATA, SQL_FETCH_PRIOR, rows},
        {LONG_MIN, SQL_NO_DATA, SQL_FETCH_NEXT, 1},
        {-5, SQL_NO_DATA, SQL_FETCH_NEXT, 1},
        {rows - 5, SQL_SUCCESS, SQL_FETCH_PRIOR, rows - 1},  // the last row, then the one before
        {rows - 4, SQL_NO_DATA, SQL_FETCH_PRIOR, rows},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("offset " + std::to_string(k.offset));
        Session s(crm());
        ASSERT_TRUE(s.connected);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts", SQL_NTS)) << s.stmt_text();
        char id[40] = "";
        SQLINTEGER bookmark = 0;
        SQLLEN length = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_CHAR, id, sizeof id, &length));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 0, SQL_C_VARBOOKMARK, &bookmark, 4, nullptr));
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.stmt, SQL_FETCH_ABSOLUTE, 5));
        ASSERT_EQ(order[4], id);
        SQLINTEGER saved = bookmark;
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, &saved, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.stmt, SQL_FETCH_LAST, 0));
        EXPECT_EQ(k.result, SQLFetchScroll(s.stmt, SQL_FETCH_BOOKMARK, k.offset)) << s.stmt_text();
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.stmt, static_cast<SQLSMALLINT>(k.orientation), 0)) << s.stmt_text();
        EXPECT_EQ(order[static_cast<size_t>(k.first_row - 1)], id);
    }
}

// Update-all and delete-all over a rowset one of whose rows the server lost
// meanwhile: that row fails with SQL_ROW_ERROR, the rows after it are still
// changed, and the call answers SQL_SUCCESS_WITH_INFO.
TEST_F(Cursors, SetPosOnTheWholeRowsetGoesOnPastARowThatFails) {
    Session s(crm());
    ASSERT_TRUE(s.connected);
    for (int operation : {SQL_UPDATE, SQL_DELETE}) {
        const std::string tag = operation == SQL_UPDATE ? "fu" : "fd";
        SCOPED_TRACE(tag);
        insert_tagged(s, tag, 3);
        SQLHSTMT c = SQL_NULL_HSTMT;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &c));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(c, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(c, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_ROWVER, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(c, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0));
        SQLUSMALLINT status[3] = {};
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(c, SQL_ATTR_ROW_STATUS_PTR, status, 0));
        std::string sql = "SELECT id, name FROM Accounts WHERE ticker_symbol = '" + tag + "'";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(c, (SQLCHAR*)sql.c_str(), SQL_NTS))
            << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, c));
        char ids[3][40] = {}, names[3][40] = {};
        SQLLEN id_ind[3] = {}, name_ind[3] = {};
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(c, 1, SQL_C_CHAR, ids, 40, id_ind));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(c, 2, SQL_C_CHAR, names, 40, name_ind));
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(c, SQL_FETCH_FIRST, 0));
        // The rowset's first row goes at the server.
        std::string gone = ids[0];
        std::string del = "DELETE FROM Accounts WHERE id = '" + gone + "'";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)del.c_str(), SQL_NTS)) << s.stmt_text();
        std::map<std::string, std::string> want;
        for (int i = 0; i < 3; ++i) {
            std::snprintf(names[i], 40, "set-%.30s", ids[i]);
            name_ind[i] = SQL_NTS;
            id_ind[i] = SQL_COLUMN_IGNORE;
            if (i == 0) continue;
            if (operation == SQL_UPDATE) want[ids[i]] = names[i];
        }
        EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetPos(c, 0, static_cast<SQLUSMALLINT>(operation), SQL_LOCK_NO_CHANGE))
            << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, c));
        const SQLUSMALLINT changed = operation == SQL_UPDATE ? SQL_ROW_UPDATED : SQL_ROW_DELETED;
        EXPECT_EQ(SQL_ROW_ERROR, status[0]);
        EXPECT_EQ(changed, status[1]);
        EXPECT_EQ(changed, status[2]);
        std::string after;
        for (auto& [id, name] : want) after += (after.empty() ? "" : " ") + id + "=" + name;
        EXPECT_EQ(after, server_rows(lite(), tag));
        SQLFreeHandle(SQL_HANDLE_STMT, c);
    }
}

namespace {

SQLULEN statement_attribute(SQLHSTMT s, SQLINTEGER attribute) {
    SQLULEN value = 9999;
    EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s, attribute, &value, 0, nullptr)) << attribute;
    return value;
}

}  // namespace

// Another connection updates one row of an open result and deletes another:
// a static cursor gives its rows again as its execution read them, and says
// it is insensitive; a keyset-driven one shows the new value and the deleted
// row, and says it is sensitive. The server holds the changes either way.
TEST_F(Cursors, AStaticCursorKeepsTheRowsOfItsExecution) {
    Session other(crm());
    ASSERT_TRUE(other.connected);
    struct Case {
        SQLULEN cursor;
        SQLULEN sensitivity;
        const char* names[3];  // the rows' names when fetched again
        SQLUSMALLINT third;    // the deleted row's status
    };
    const Case cases[] = {
        {SQL_CURSOR_STATIC, SQL_INSENSITIVE, {"n1", "n2", "n3"}, SQL_ROW_SUCCESS},
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_SENSITIVE, {"n1", "changed", ""}, SQL_ROW_DELETED},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("cursor " + std::to_string(k.cursor));
        // Fresh rows for each cursor.
        const std::string tag = "snap" + std::to_string(k.cursor);
        insert_tagged(other, tag, 3);
        Session s(crm());
        ASSERT_TRUE(s.connected);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)k.cursor, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0));
        SQLUSMALLINT status[3] = {};
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0));
        const std::string sql = "SELECT id, name FROM Accounts WHERE ticker_symbol = '" + tag + "'";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << s.stmt_text();
        EXPECT_EQ(k.cursor, statement_attribute(s.stmt, SQL_ATTR_CURSOR_TYPE));
        EXPECT_EQ(k.sensitivity, statement_attribute(s.stmt, SQL_ATTR_CURSOR_SENSITIVITY));
        char ids[3][40] = {}, names[3][40] = {};
        SQLLEN id_length[3] = {}, name_length[3] = {};
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_CHAR, ids, 40, id_length));
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 2, SQL_C_CHAR, names, 40, name_length));
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.stmt, SQL_FETCH_FIRST, 0)) << s.stmt_text();
        std::map<std::string, int> row_of;
        for (int i = 0; i < 3; ++i) row_of[ids[i]] = i;
        // Row n2 changes and row n3 goes, at the server, by another connection.
        const std::string second = tag + "-2", third = tag + "-3";
        std::string update = "UPDATE Accounts SET name = 'changed' WHERE id = '" + second + "'";
        std::string remove = "DELETE FROM Accounts WHERE id = '" + third + "'";
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(other.stmt, (SQLCHAR*)update.c_str(), SQL_NTS)) << other.stmt_text();
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(other.stmt, (SQLCHAR*)remove.c_str(), SQL_NTS)) << other.stmt_text();
        ASSERT_EQ(tag + "-1=n1 " + second + "=changed", server_rows(lite(), tag));
        // Fetched again, and refreshed in place.
        for (int again = 0; again < 2; ++again) {
            SCOPED_TRACE(again ? "SQLSetPos refresh" : "fetched again");
            for (auto& name : names) std::snprintf(name, sizeof name, "stale");
            if (again) {
                ASSERT_EQ(SQL_SUCCESS, SQLSetPos(s.stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) << s.stmt_text();
            } else {
                ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.stmt, SQL_FETCH_LAST, 0)) << s.stmt_text();
                ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.stmt, SQL_FETCH_FIRST, 0)) << s.stmt_text();
            }
            for (int n = 1; n <= 3; ++n) {
                const int i = row_of[tag + "-" + std::to_string(n)];
                EXPECT_EQ(n == 3 ? k.third : SQL_ROW_SUCCESS, status[i]) << "row n" << n;
                if (n == 3 && k.third == SQL_ROW_DELETED) {
                    EXPECT_EQ(SQL_NULL_DATA, name_length[i]);
                } else {
                    EXPECT_STREQ(k.names[n - 1], names[i]) << "row n" << n;
                }
            }
        }
    }
}

// SQL_ATTR_CURSOR_SCROLLABLE alone asks for a scrollable cursor, the driver
// choosing its type from the sensitivity asked for; a dynamic cursor, never
// given, becomes keyset-driven (or static where the rows have no keys) with
// 01S02, and every cursor attribute reads back the cursor that was given.
TEST_F(Cursors, ScrollabilityAndSensitivityChooseTheCursor) {
    struct Set {
        SQLINTEGER attribute;
        SQLULEN value;
    };
    struct Case {
        const char* name;
        std::vector<Set> sets;
        const char* sql;
        SQLRETURN executed;
        SQLULEN type, scrollable, sensitivity;
    };
    const char* keyed = "SELECT id FROM Accounts";
    const char* unkeyed = "SELECT d.id FROM (SELECT id FROM Accounts) d";
    const Case cases[] = {
        {"scrollable", {{SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE}}, keyed, SQL_SUCCESS,
         SQL_CURSOR_STATIC, SQL_SCROLLABLE, SQL_INSENSITIVE},
        {"scrollable and sensitive",
         {{SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE}, {SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE}}, keyed,
         SQL_SUCCESS, SQL_CURSOR_KEYSET_DRIVEN, SQL_SCROLLABLE, SQL_SENSITIVE},
        {"insensitive", {{SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE}}, keyed, SQL_SUCCESS, SQL_CURSOR_STATIC,
         SQL_SCROLLABLE, SQL_INSENSITIVE},
        {"dynamic", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC}}, keyed, SQL_SUCCESS_WITH_INFO,
         SQL_CURSOR_KEYSET_DRIVEN, SQL_SCROLLABLE, SQL_SENSITIVE},
        {"dynamic without keys", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC}}, unkeyed, SQL_SUCCESS_WITH_INFO,
         SQL_CURSOR_STATIC, SQL_SCROLLABLE, SQL_INSENSITIVE},
        {"keyset without keys", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN}}, unkeyed, SQL_SUCCESS_WITH_INFO,
         SQL_CURSOR_STATIC, SQL_SCROLLABLE, SQL_INSENSITIVE},
    };
    std::vector<std::string> order = column_of(crm(), keyed);
    ASSERT_GE(order.size(), 10u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(crm());
        ASSERT_TRUE(s.connected);
        for (const Set& set : c.sets)
            ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, set.attribute, (SQLPOINTER)set.value, 0)) << s.stmt_text();
        ASSERT_EQ(c.executed, SQLExecDirect(s.stmt, (SQLCHAR*)c.sql, SQL_NTS)) << s.stmt_text();
        if (c.executed == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ("01S02", s.first_state());
        }
        EXPECT_EQ(c.type, statement_attribute(s.stmt, SQL_ATTR_CURSOR_TYPE));
        EXPECT_EQ(c.scrollable, statement_attribute(s.stmt, SQL_ATTR_CURSOR_SCROLLABLE));
        EXPECT_EQ(c.sensitivity, statement_attribute(s.stmt, SQL_ATTR_CURSOR_SENSITIVITY));
        // It scrolls: the last row, then the one before it.
        char id[40] = "";
        SQLLEN length = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_CHAR, id, sizeof id, &length));
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.stmt, SQL_FETCH_LAST, 0)) << s.stmt_text();
        if (c.sql == keyed) {
            EXPECT_EQ(order.back(), id);
        }
        ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.stmt, SQL_FETCH_PRIOR, 0)) << s.stmt_text();
        if (c.sql == keyed) {
            EXPECT_EQ(order[order.size() - 2], id);
        }
    }
}
