// Record sets over a generated result: rowsets in every orientation, row
// statuses, bookmarks, MAX_ROWS, row-wise and column-wise binding with bind
// offsets, SQLGetData in pieces, long values in static cursors, failing rows.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/execution.h"
#include "frame/frame_fixture.h"
#include "stmt/convert.h"
#include "stmt/descriptor.h"
#include "stmt/execute.h"
#include "sql/validated.h"
#include "stmt/recordset.h"
#include "support/longbuf.h"
#include "support/rowimage.h"

namespace {

// A result of `rows` rows: (k, "row-k" ("" for row 2), a long text of k * 700
// bytes of letter k, NULL for every fifth) for row k; row `fail_at` fails.
struct FakeResult {
    int rows = 0;
    int fail_at = 0;
    // Number of the last row produced. It is raised before use, so rows count from 1 and a fail_at
    // of 0 matches no row.
    int next = 0;
    bool with_long = false;
    // One buffer serves all rows of a result and is refilled for each, so a cursor that keeps rows
    // must copy the text out before the next row is made.
    LONGBUF* longbuf = nullptr;
};
// The row function receives only the statement, so its result is looked up by that pointer.
// RecordSets::open fills the entry and TearDown removes it.
std::map<STMT*, FakeResult> g_results;

// Length and letter both depend on k, so text from a wrong row shows up: row 3 gives 2100 times
// 'd', row 61 gives 42700 times 'j' (61 % 26 is 9).
std::string long_text(int k) { return std::string(static_cast<size_t>(k) * 700, static_cast<char>('a' + k % 26)); }

void set_value(DESC* ird, int column, VALUE* v) {
    DESCREC* r = &ird->records[column];
    // The previous row's value goes back to the pool it came from before the pointer is
    // overwritten, otherwise each row would leave one behind.
    if (r->value) release_value(ird->record_pool, r->value);
    r->value = v;
    // The value is complete here, unlike the deferred ones of one_deferred_row further down, so
    // the mark is cleared.
    r->deferred = 0;
}

// Plays the part of an executor: each call makes the next row in the IRD and then delivers it to
// the bound columns through copy_ird_to_ard. It returns SQL_NO_DATA after the last row and -1,
// with a diagnostic posted, for the failing one.
int fake_rows(STMT* s, int, SQLLEN, NODE*) {
    FakeResult& r = g_results[s];
    if (r.next >= r.rows) return SQL_NO_DATA;
    // The count moves on even for the row that fails, so a further call would produce the row
    // after it.
    int k = ++r.next;
    if (k == r.fail_at) {
        post_error(s->diag, "HY000", "General error: the row could not be read");
        return -1;
    }
    DESC* ird = s->ird;
    VALUE* a = NewValue(ird->record_pool, 0);
    set_value_to_int(a, k);
    set_value(ird, 1, a);
    VALUE* b = NewValue(ird->record_pool, 0);
    // Row 2 has an empty text (not NULL).
    std::string text = k == 2 ? "" : "row-" + std::to_string(k);
    set_value_to_text(b, text.c_str(), -1, ird->record_pool);
    set_value(ird, 2, b);
    if (r.with_long) {
        if (!r.longbuf) r.longbuf = allocate_long_buffer(s->pool, 0, 2, nullptr, -1);
        // Drops the previous row's text. Rows 5, 10, 15 and so on append nothing afterwards and so
        // stay NULL.
        set_long_buffer_null(r.longbuf);
        if (k % 5 != 0) {
            std::string t = long_text(k);
            append_to_long_buffer(r.longbuf, t.data(), static_cast<int64_t>(t.size()));
        }
        VALUE* c = NewValue(ird->record_pool, 0);
        c->type = VT_LONG_CHAR;
        // The value refers to the shared buffer; the text itself is not copied here.
        c->longbuf = r.longbuf;
        set_value(ird, 3, c);
    }
    return copy_ird_to_ard(s);
}

// Fixture that gives each test a connected statement and puts it by hand into the state an
// executed query would leave, so that fetching can be tested without a real query. Tests make API
// calls through h and look at internals through s; both must name the same statement.
struct RecordSets : frametest::Handles {
    SQLHSTMT h = SQL_NULL_HSTMT;
    STMT* s = nullptr;

    void SetUp() override {
        frametest::Handles::SetUp();
        connect();
        h = new_statement();
        s = as_stmt(h);
    }
    void TearDown() override {
        // The map is global and outlives the test, so the entry goes while s still names this
        // statement.
        g_results.erase(s);
        frametest::Handles::TearDown();
    }

    // Executes the generated result with a cursor of the given mode.
    void open(int rows, int mode, bool with_long = false, int fail_at = 0) {
        // The zero for next starts the result before row 1, also when open is called again on the
        // same statement.
        g_results[s] = FakeResult{rows, fail_at, 0, with_long, nullptr};
        // The execution node and the record set are allocated from this pool, so it must exist
        // before them.
        if (!s->stmt_pool) s->stmt_pool = tv_mem_alloc_handle(s->pool);
        DESC* ird = s->ird;
        int columns = with_long ? 3 : 2;
        ASSERT_EQ(expand_desc(ird, columns, 0), 0);
        ASSERT_EQ(setup_field(&ird->records[1], SQL_INTEGER), 0);
        ASSERT_EQ(setup_field(&ird->records[2], SQL_VARCHAR), 0);
        // The lengths have to be set before RSCreate, which lays out the stored row from the
        // descriptor.
        ird->records[2].length = 20;
        ird->records[2].octet_length = 20;
        if (with_long) {
            ASSERT_EQ(setup_field(&ird->records[3], SQL_LONGVARCHAR), 0);
        }
        for (int i = 1; i <= columns; ++i) ird->records[i].used = 1;
        // A catalog node is enough here: fetching gets to fake_rows through the row_function of
        // current_exec.
        auto* exec = static_cast<CATALOG_EXEC*>(newNode(sizeof(CATALOG_EXEC), EXEC_CATALOG, s->stmt_pool));
        exec->row_function = fake_rows;
        // Has to come first, because the next line writes into s->execution.
        ASSERT_NE(nullptr, open_execution(s));
        s->execution->current_exec = reinterpret_cast<NODE*>(exec);
        s->recordset = RSCreate(s, s->stmt_pool, mode, ird, 0);
        ASSERT_NE(s->recordset, nullptr);
        // As executing leaves it: the cursor type that goes with the mode.
        s->cursor_type = mode == RS_STATIC ? SQL_CURSOR_STATIC
                                           : mode == RS_KEYSET ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_FORWARD_ONLY;
        // S5 is the ODBC state of an open cursor that has not been fetched from; the tests below
        // check the move to S6 or S7.
        s->state = S5;
    }
    void set_attr(SQLINTEGER attribute, SQLULEN value) {
        // Integer attributes travel by value inside the pointer argument; set_attr_ptr is for
        // attributes that really are addresses.
        ASSERT_EQ(SQLSetStmtAttr(h, attribute, reinterpret_cast<SQLPOINTER>(value), 0), SQL_SUCCESS);
    }
    void set_attr_ptr(SQLINTEGER attribute, void* value) {
        ASSERT_EQ(SQLSetStmtAttr(h, attribute, value, 0), SQL_SUCCESS);
    }
};

// ---- Static cursor: rowsets and orientations --------------------------------------

struct StaticRowset : RecordSets {
    // The arrays match the rowset size of 10 set in bind_rowset. They are members because fetches
    // write through the bound addresses long after bind_rowset has returned.
    int32_t ids[10];
    SQLLEN id_ind[10];
    SQLUSMALLINT status[10];
    SQLULEN fetched = 0;

    void bind_rowset() {
        set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 10);
        set_attr_ptr(SQL_ATTR_ROW_STATUS_PTR, status);
        set_attr_ptr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
        ASSERT_EQ(SQLBindCol(h, 1, SQL_C_SLONG, ids, 0, id_ind), SQL_SUCCESS);
    }
    // The ids fetched, -1 for rows without a row.
    std::vector<int> rows() {
        std::vector<int> out;
        // The limit is the fetched count, not the array size, so ids left over from an earlier,
        // fuller rowset are not taken for rows.
        for (SQLULEN i = 0; i < fetched; ++i) out.push_back(ids[i]);
        return out;
    }
    std::vector<int> range(int first, int last) {
        std::vector<int> out;
        for (int i = first; i <= last; ++i) out.push_back(i);
        return out;
    }
    // The offset matters only for ABSOLUTE, RELATIVE and BOOKMARK; the other orientations ignore
    // it, hence the default.
    SQLRETURN scroll(SQLSMALLINT orientation, SQLLEN offset = 0) { return SQLFetchScroll(h, orientation, offset); }
};

TEST_F(StaticRowset, TenAtATimeOverTwentyFive) {
    open(25, RS_STATIC);
    bind_rowset();
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS);
    EXPECT_EQ(rows(), range(1, 10));
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS);
    EXPECT_EQ(rows(), range(11, 20));
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS);
    EXPECT_EQ(fetched, 5u);
    EXPECT_EQ(rows(), range(21, 25));
    // Statuses are written for the whole rowset: five rows, then five marked as having no row.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(status[i], i < 5 ? SQL_ROW_SUCCESS : SQL_ROW_NOROW) << i;
    // The row number is that of the rowset's first row, 21, not of the last one read.
    EXPECT_EQ(stmt_attr(h, SQL_ATTR_ROW_NUMBER), 21);
    EXPECT_EQ(SQLFetch(h), SQL_NO_DATA);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(SQLFetch(h), SQL_NO_DATA) << "stays after the end";
    EXPECT_EQ(s->state, S6);
    // From after the end PRIOR gives the last full rowset.
    ASSERT_EQ(scroll(SQL_FETCH_PRIOR), SQL_SUCCESS);
    // The cursor remembers that it is after the end, so the start is 25 - 10 + 1 = 16, not 21 - 10
    // = 11.
    EXPECT_EQ(rows(), range(16, 25));
}

TEST_F(StaticRowset, EveryOrientationLandsOnTheRightRows) {
    open(25, RS_STATIC);
    bind_rowset();
    ASSERT_EQ(scroll(SQL_FETCH_LAST), SQL_SUCCESS);
    // LAST fills a whole rowset that ends on the last row: 25 - 10 + 1 = 16.
    EXPECT_EQ(rows(), range(16, 25));
    ASSERT_EQ(scroll(SQL_FETCH_FIRST), SQL_SUCCESS);
    EXPECT_EQ(rows(), range(1, 10));
    // No row comes back, but the cursor does move to before the start; the next call relies on
    // that.
    EXPECT_EQ(scroll(SQL_FETCH_PRIOR), SQL_NO_DATA) << "PRIOR from the first rowset";
    ASSERT_EQ(scroll(SQL_FETCH_NEXT), SQL_SUCCESS) << "NEXT from before the start";
    EXPECT_EQ(rows(), range(1, 10));
    ASSERT_EQ(scroll(SQL_FETCH_ABSOLUTE, 21), SQL_SUCCESS);
    EXPECT_EQ(rows(), range(21, 25));
    ASSERT_EQ(scroll(SQL_FETCH_PRIOR), SQL_SUCCESS) << "PRIOR from the third rowset";
    // The step back is the rowset size, not the five rows fetched: 21 - 10 = 11.
    EXPECT_EQ(rows(), range(11, 20));
    ASSERT_EQ(scroll(SQL_FETCH_RELATIVE, -3), SQL_SUCCESS);
    // RELATIVE counts from the start of the current rowset: 11 - 3 = 8.
    EXPECT_EQ(rows(), range(8, 17));
    ASSERT_EQ(scroll(SQL_FETCH_RELATIVE, 10), SQL_SUCCESS);
    // 8 + 10 = 18, which leaves eight rows.
    EXPECT_EQ(rows(), range(18, 25));
    // 18 + 10 = 28 lies beyond row 25, so the cursor goes after the end.
    EXPECT_EQ(scroll(SQL_FETCH_RELATIVE, 10), SQL_NO_DATA);
    // Rows count from 1, so 0 means before the start, even when coming from after the end.
    EXPECT_EQ(scroll(SQL_FETCH_ABSOLUTE, 0), SQL_NO_DATA);
    ASSERT_EQ(scroll(SQL_FETCH_NEXT), SQL_SUCCESS) << "NEXT from before the start";
    EXPECT_EQ(rows(), range(1, 10));
    // A negative row counts from the end; past the start by no more than a
    // rowset it gives the first rowset with 01S06, by more, before the start.
    ASSERT_EQ(scroll(SQL_FETCH_ABSOLUTE, -1), SQL_SUCCESS);
    // -1 is row 25 + 1 - 1 = 25, so the rowset holds a single row.
    EXPECT_EQ(rows(), range(25, 25));
    ASSERT_EQ(scroll(SQL_FETCH_ABSOLUTE, -25), SQL_SUCCESS);
    EXPECT_EQ(rows(), range(1, 10));
    // 35 exceeds both the 25 rows and the rowset size of 10, so the cursor goes before the start
    // instead of being moved up to row 1.
    EXPECT_EQ(scroll(SQL_FETCH_ABSOLUTE, -35), SQL_NO_DATA);
    ASSERT_EQ(scroll(SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS);
    // 3 - 10 would start at -7, so the rowset is moved up to row 1 and the warning tells the
    // caller that it overlaps the one before.
    ASSERT_EQ(scroll(SQL_FETCH_PRIOR), SQL_SUCCESS_WITH_INFO) << "PRIOR overlapping the start";
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, h), "01S06");
    EXPECT_EQ(rows(), range(1, 10));
    EXPECT_EQ(scroll(SQL_FETCH_ABSOLUTE, 26), SQL_NO_DATA);
    // 42 is no orientation at all, so the call is refused instead of ending in SQL_NO_DATA.
    EXPECT_EQ(scroll(42), SQL_ERROR);
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, h), "HY106");
}

TEST_F(StaticRowset, BookmarksOfHeldRowsOnly) {
    // ODBC does not let this attribute change while a cursor is open, so it comes before open.
    set_attr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
    open(25, RS_STATIC);
    bind_rowset();
    int32_t bookmarks[10];
    SQLLEN bm_length[10];
    ASSERT_EQ(SQLBindCol(h, 0, SQL_C_VARBOOKMARK, bookmarks, 4, bm_length), SQL_SUCCESS);
    ASSERT_EQ(scroll(SQL_FETCH_ABSOLUTE, 11), SQL_SUCCESS);
    EXPECT_EQ(ids[3], 14);
    // The rowset covers rows 11 to 20, so element 3 is the bookmark of row 14.
    int32_t bookmark = bookmarks[3];
    // Moves away first, so that landing on row 14 again can only be the bookmark's doing.
    ASSERT_EQ(scroll(SQL_FETCH_FIRST), SQL_SUCCESS);
    set_attr_ptr(SQL_ATTR_FETCH_BOOKMARK_PTR, &bookmark);
    ASSERT_EQ(scroll(SQL_FETCH_BOOKMARK, 0), SQL_SUCCESS);
    EXPECT_EQ(ids[0], 14);
    // The offset counts rows from the bookmarked one: 14 - 2 = 12.
    ASSERT_EQ(scroll(SQL_FETCH_BOOKMARK, -2), SQL_SUCCESS);
    EXPECT_EQ(ids[0], 12);
    // The bookmark of the row just delivered reads back through SQLGetData.
    int32_t got = 0;
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(h, 0, SQL_C_VARBOOKMARK, &got, 4, &length), SQL_SUCCESS);
    // The rowset starts at row 12, so no bookmark in it can be lower.
    EXPECT_GE(got, 12);
    // A row not held yet has no valid bookmark.
    bookmark = 24;
    EXPECT_EQ(scroll(SQL_FETCH_BOOKMARK, 0), SQL_ERROR);
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, h), "HY111");
    // The fetches so far reached row 23 (ten rows from 14), which made 24 the first one not held;
    // 0 lies before the first row and is refused as well.
    bookmark = 0;
    EXPECT_EQ(scroll(SQL_FETCH_BOOKMARK, 0), SQL_ERROR);
}

TEST_F(RecordSets, ForwardCursorWithMaxRows) {
    open(25, RS_FORWARD);
    // The limit of 3 cuts the 25 rows in the middle of the second rowset, so the rowsets hold two
    // rows and then one.
    set_attr(SQL_ATTR_MAX_ROWS, 3);
    set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 2);
    SQLULEN fetched = 0;
    set_attr_ptr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
    int32_t ids[2];
    ASSERT_EQ(SQLBindCol(h, 1, SQL_C_SLONG, ids, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS);
    EXPECT_EQ(fetched, 2u);
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(ids[0], 3);
    EXPECT_EQ(SQLFetch(h), SQL_NO_DATA);
    // A forward cursor keeps no earlier rows to return to, so FIRST is refused as an orientation.
    EXPECT_EQ(SQLFetchScroll(h, SQL_FETCH_FIRST, 0), SQL_ERROR) << "a forward-only cursor";
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, h), "HY106");
}

TEST_F(RecordSets, AFailingRowEndsTheFetch) {
    open(5, RS_STATIC, false, 3);
    set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 4);
    SQLUSMALLINT status[4];
    set_attr_ptr(SQL_ATTR_ROW_STATUS_PTR, status);
    // The fetch as a whole reports the error, though rows 1 and 2 were delivered; the status array
    // tells which rows are usable.
    EXPECT_EQ(SQLFetch(h), SQL_ERROR);
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, h), "HY000");
    EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(status[1], SQL_ROW_SUCCESS);
    EXPECT_EQ(status[2], SQL_ROW_ERROR);
}

// ---- Binding ----------------------------------------------------------------------------

TEST_F(RecordSets, RowWiseBindingWithAnOffset) {
    open(7, RS_STATIC);
    struct Row {
        int32_t id;
        SQLLEN id_ind;
        char name[12];
        SQLLEN name_ind;
    };
    Row rows[2 * 3];  // room for the offset of three rows
    std::memset(rows, 0, sizeof rows);
    set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 3);
    // The step between rows is the whole structure, padding included, and it applies to data and
    // indicators alike.
    set_attr(SQL_ATTR_ROW_BIND_TYPE, sizeof(Row));
    // The offset is in bytes and is added to each bound address, so rows[0] as bound becomes
    // rows[3] as written.
    SQLLEN offset = 3 * sizeof(Row);
    set_attr_ptr(SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset);
    ASSERT_EQ(SQLBindCol(h, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].id_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(h, 2, SQL_C_CHAR, rows[0].name, sizeof rows[0].name, &rows[0].name_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(h, SQL_FETCH_ABSOLUTE, 4), SQL_SUCCESS);
    EXPECT_EQ(rows[0].id, 0) << "the offset moved every row";
    for (int i = 0; i < 3; ++i) {
        // Result rows 4, 5 and 6 land in elements 3, 4 and 5.
        EXPECT_EQ(rows[3 + i].id, 4 + i);
        EXPECT_EQ(rows[3 + i].id_ind, 4);
        EXPECT_EQ(std::string(rows[3 + i].name), "row-" + std::to_string(4 + i));
        // The indicator gives the text length without the terminator: "row-4" is 5.
        EXPECT_EQ(rows[3 + i].name_ind, 5);
    }
}

TEST_F(RecordSets, ColumnWiseBindingWithAnOffset) {
    open(7, RS_STATIC);
    // The arrays leave room for the shifted second rowset: ids up to index 13, names up to 7 and
    // indicators up to 8.
    int32_t ids[16] = {0};
    char names[8][10];
    SQLLEN name_ind[12] = {0};
    std::memset(names, 0, sizeof names);
    set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 4);
    // The bound thing is the address of this variable, so a later change takes effect at the next
    // fetch without binding again.
    SQLLEN offset = 0;
    set_attr_ptr(SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset);
    ASSERT_EQ(SQLBindCol(h, 1, SQL_C_SLONG, ids, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(h, 2, SQL_C_CHAR, names, 10, name_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS);
    EXPECT_EQ(std::vector<int>(ids, ids + 4), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_STREQ(names[3], "row-4");
    // The offset (in bytes) moves every array by 40 bytes: ten ids, four
    // names of 10 bytes, five indicators; the element sizes stay.
    offset = 40;
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS);
    // Only rows 5 to 7 are left. Their ids start at 40 / 4 = 10.
    EXPECT_EQ(std::vector<int>(ids + 10, ids + 13), (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(ids[4], 0) << "untouched";
    EXPECT_STREQ(names[4], "row-5");
    EXPECT_STREQ(names[6], "row-7");
    // With 8-byte indicators the shift is 40 / 8 = 5, so element 5 belongs to row 5 and element 7
    // to row 7.
    EXPECT_EQ(name_ind[5], 5);
    EXPECT_EQ(name_ind[7], 5);
}

// ---- SQLGetData --------------------------------------------------------------------------

TEST_F(RecordSets, GetDataInPiecesThenNoData) {
    open(3, RS_FORWARD);
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS);
    char piece[4];
    SQLLEN length = 0;
    // Four bytes hold "row" and the terminator. The warning says that more is left, and the length
    // is what was available before this call, 5.
    ASSERT_EQ(SQLGetData(h, 2, SQL_C_CHAR, piece, 4, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, h), "01004");
    EXPECT_STREQ(piece, "row");
    EXPECT_EQ(length, 5);
    // The call goes on where the last one stopped; the remaining "-1" fits, so there is no
    // warning.
    ASSERT_EQ(SQLGetData(h, 2, SQL_C_CHAR, piece, 4, &length), SQL_SUCCESS);
    EXPECT_STREQ(piece, "-1");
    // The column is used up, and this is how a piecewise reading loop learns to stop.
    EXPECT_EQ(SQLGetData(h, 2, SQL_C_CHAR, piece, 4, &length), SQL_NO_DATA);
    int32_t id = 0;
    // Column 1 can still be read after column 2: the order of columns is free.
    ASSERT_EQ(SQLGetData(h, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(SQLGetData(h, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_NO_DATA) << "fixed-length data once";
    // A negative length is refused even for a fixed-length type, where the length is otherwise of
    // no use.
    EXPECT_EQ(SQLGetData(h, 1, SQL_C_SLONG, &id, -1, nullptr), SQL_ERROR);
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, h), "HY090");
    EXPECT_EQ(SQLGetData(h, 0, SQL_C_SLONG, &id, 0, nullptr), SQL_ERROR) << "bookmarks are off";
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, h), "07009");
    // The result has two columns, so 9 is past the last one.
    EXPECT_EQ(SQLGetData(h, 9, SQL_C_SLONG, &id, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, h), "07009");
    // SQL_ARD_TYPE takes the bound type.
    char name[16];
    SQLLEN name_length = 0;
    ASSERT_EQ(SQLBindCol(h, 1, SQL_C_CHAR, name, sizeof name, &name_length), SQL_SUCCESS);
    // Delivers row 2 to the bound text column; the same column can then still be read with
    // SQLGetData.
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS);
    char as_text[16];
    ASSERT_EQ(SQLGetData(h, 1, SQL_ARD_TYPE, as_text, sizeof as_text, &length), SQL_SUCCESS);
    EXPECT_STREQ(as_text, "2");
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(h), SQL_NO_DATA);
    // SQLFetch has run past the end, so there is no row to read from, although row 3 was fetched
    // before.
    EXPECT_EQ(SQLGetData(h, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_ERROR) << "no current row";
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, h), "24000");
}

TEST_F(RecordSets, ExtendedFetchPutsTheDescriptorFieldsBack) {
    open(12, RS_STATIC);
    SQLUSMALLINT mine[3];
    // 99 is a marker: it must survive, as SQLExtendedFetch reports its count elsewhere.
    SQLULEN my_fetched = 99;
    set_attr_ptr(SQL_ATTR_ROW_STATUS_PTR, mine);
    set_attr_ptr(SQL_ATTR_ROWS_FETCHED_PTR, &my_fetched);
    set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 3);
    // SQL_ROWSET_SIZE belongs to SQLExtendedFetch, while SQL_ATTR_ROW_ARRAY_SIZE serves SQLFetch
    // and SQLFetchScroll. The values 5 and 3 differ so that a mix-up shows.
    ASSERT_EQ(SQLSetStmtAttr(h, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
    int32_t ids[5];
    ASSERT_EQ(SQLBindCol(h, 1, SQL_C_SLONG, ids, 0, nullptr), SQL_SUCCESS);
    SQLULEN count = 0;
    SQLUSMALLINT status[5];
    // The count and status arguments stand in for the descriptor's pointers during this call only.
    ASSERT_EQ(SQLExtendedFetch(h, SQL_FETCH_NEXT, 0, &count, status), SQL_SUCCESS);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(ids[4], 5);
    EXPECT_EQ(status[4], SQL_ROW_SUCCESS);
    EXPECT_EQ(my_fetched, 99u) << "the application's own pointers are not used";
    EXPECT_EQ(stmt_attr(h, SQL_ATTR_ROW_ARRAY_SIZE), 3);
    // If the pointers were not put back, later fetches would write into the caller's count and
    // status arrays, which may be gone by then.
    EXPECT_EQ(s->ird->array_status_ptr, mine);
    EXPECT_EQ(s->ird->rows_processed_ptr, &my_fetched);
    // S7 is the state after SQLExtendedFetch, and ODBC forbids mixing in SQLFetch until the cursor
    // is closed.
    EXPECT_EQ(s->state, S7);
    EXPECT_EQ(SQLFetch(h), SQL_ERROR) << "SQLFetch after SQLExtendedFetch";
}

// ---- Long values and spills ---------------------------------------------------------------

TEST_F(RecordSets, StaticCursorKeepsEachRowsLongValue) {
    open(100, RS_STATIC, true);  // more rows than the store's cache slots: it spills
    // Going to the end runs all 100 rows through the one shared long buffer before any of them is
    // read back, so each value below must come from the cursor's own copy.
    ASSERT_EQ(SQLFetchScroll(h, SQL_FETCH_LAST, 0), SQL_SUCCESS);
    // The order jumps back and forth so that stored rows have to be brought back; 100 and 5 are
    // the ones with a NULL long value.
    for (int k : {3, 100, 5, 61, 1, 99}) {
        SCOPED_TRACE(k);
        ASSERT_EQ(SQLFetchScroll(h, SQL_FETCH_ABSOLUTE, k), SQL_SUCCESS);
        int32_t id = 0;
        ASSERT_EQ(SQLGetData(h, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(id, k);
        std::string text;
        // Each call delivers at most 299 characters and a terminator, so the 2100 characters of
        // row 3 take eight calls, the last one with 7.
        char piece[300];
        SQLLEN length = 0;
        SQLRETURN rc;
        while ((rc = SQLGetData(h, 3, SQL_C_CHAR, piece, sizeof piece, &length)) != SQL_NO_DATA) {
            ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO);
            // For NULL nothing usable is in piece, so the loop ends before appending; length keeps
            // SQL_NULL_DATA for the check below.
            if (length == SQL_NULL_DATA) break;
            text += piece;
        }
        if (k % 5 == 0) {
            EXPECT_EQ(length, SQL_NULL_DATA);
        } else {
            EXPECT_EQ(text, long_text(k));
        }
        char name[16];
        ASSERT_EQ(SQLGetData(h, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
        EXPECT_EQ(std::string(name), "row-" + std::to_string(k));
    }
}

}  // namespace

namespace {

TEST_F(RecordSets, AsynchronousFetchIsPolledToItsResult) {
    // Statements made after the connection's switch is on run asynchronously.
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
              SQL_SUCCESS);
    g_results.erase(s);
    // The fixture's statement was made before the switch was turned on, so it is replaced. h and s
    // change together, and TearDown then cleans up after the new one.
    h = new_statement();
    s = as_stmt(h);
    open(3, RS_STATIC);
    int32_t id = 0;
    ASSERT_EQ(SQLBindCol(h, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_SUCCESS);
    for (int expected : {1, 2}) {
        SQLRETURN rc;
        // The limit turns a fetch that never finishes into a failure instead of a hanging test.
        int polls = 0;
        while ((rc = SQLFetchScroll(h, SQL_FETCH_NEXT, 0)) == SQL_STILL_EXECUTING) ASSERT_LT(++polls, 100000);
        ASSERT_EQ(rc, SQL_SUCCESS);
        // The bound variable is looked at only after polling has ended.
        EXPECT_EQ(id, expected);
    }
    SQLRETURN rc;
    // SQLFetch is polled in the same way: repeating the call asks for the result and does not skip
    // a row. This one delivers row 3.
    while ((rc = SQLFetch(h)) == SQL_STILL_EXECUTING) {
    }
    EXPECT_EQ(rc, SQL_SUCCESS);
    while ((rc = SQLFetch(h)) == SQL_STILL_EXECUTING) {
    }
    // The end of the data, too, arrives as the final result of a polled call.
    EXPECT_EQ(rc, SQL_NO_DATA);
    EXPECT_EQ(s->state, S6);
}

}  // namespace

namespace {

TEST_F(RecordSets, EmptyTextComesBackEmptyNotNull) {
    open(5, RS_STATIC);
    char name[16];
    SQLLEN length = 0;
    ASSERT_EQ(SQLBindCol(h, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
    // Reads all five rows into the cursor first, so row 2 below comes from its stored image and
    // not straight from fake_rows.
    ASSERT_EQ(SQLFetchScroll(h, SQL_FETCH_LAST, 0), SQL_SUCCESS);
    EXPECT_STREQ(name, "row-5");
    ASSERT_EQ(SQLFetchScroll(h, SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS);
    // The buffer held "row-5", so an empty string proves that the terminator was written.
    EXPECT_STREQ(name, "");
    EXPECT_EQ(length, 0);
    char again[4];
    // -5 is neither a length nor SQL_NULL_DATA, so the 0 below must have been written by the call.
    SQLLEN again_length = -5;
    ASSERT_EQ(SQLGetData(h, 2, SQL_C_CHAR, again, sizeof again, &again_length), SQL_SUCCESS);
    EXPECT_EQ(again_length, 0);
}

}  // namespace

namespace {

// A tableless query's row function for the test: one row whose select items
// are attached to the IRD as deferred values, then delivered.
int one_deferred_row(STMT* s, int, SQLLEN, NODE* record) {
    // The record argument is current_exec, which open_query sets to the query's own node.
    auto* q = reinterpret_cast<QUERY_SPEC*>(record);
    if (s->execution->tableless_row) return SQL_NO_DATA;
    // Set before the row is built, so a row that fails is not tried again.
    s->execution->tableless_row = 1;
    // Attaches the select items without needing their values; an item is evaluated when something
    // reads it.
    if (populate_ird_from_row(s, q) != 0) return -1;
    return copy_ird_to_ard(s);
}

// Prepares a tableless query and opens it with a record set whose row
// function delivers its one row through deferred values.
void open_query(RecordSets* t, const char* sql, int mode) {
    ASSERT_EQ(SQLPrepare(t->h, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS) << frametest::sqlstate(SQL_HANDLE_STMT, t->h);
    STMT* s = t->s;
    auto* q = reinterpret_cast<QUERY_SPEC*>(current_validated_of(s));
    // The cast above is unchecked, so the node kind is confirmed before anything is written
    // through it.
    ASSERT_EQ(node_kind(q), VK_QUERY_SPEC);
    // Puts the test's function in place of the query's own; it has to be there before the first
    // fetch.
    q->row_function = reinterpret_cast<void*>(one_deferred_row);
    ASSERT_NE(nullptr, open_execution(s));
    s->execution->current_exec = reinterpret_cast<NODE*>(q);
    // Zero means that the one row has not been delivered yet.
    s->execution->tableless_row = 0;
    // No fields are set up here as in open: preparing the statement has already described the IRD.
    s->recordset = RSCreate(s, s->stmt_pool, mode, s->ird, 0);
    ASSERT_NE(s->recordset, nullptr);
    s->state = S5;
}

TEST_F(RecordSets, DeferredValuesAreEvaluatedWhenRead) {
    open_query(this, "SELECT 1 + 2, 'x' || 'yz', 7 / 0", RS_STATIC);
    // A failed ASSERT in open_query leaves only that function, so the test has to stop itself.
    if (HasFatalFailure()) return;
    int32_t sum = 0;
    ASSERT_EQ(SQLBindCol(h, 1, SQL_C_SLONG, &sum, 0, nullptr), SQL_SUCCESS);
    // The third item cannot be evaluated: keeping the row image reads it and fails.
    EXPECT_EQ(SQLFetch(h), SQL_ERROR);
    // 22012 is division by zero. It comes from the fetch, because preparing 7 / 0 succeeded.
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, h), "22012");
    // Delivery to bound columns comes before the row is stored, so 1 + 2 has arrived although the
    // fetch fails.
    EXPECT_EQ(sum, 3) << "the bound column was delivered before";
}

TEST_F(RecordSets, DeferredValuesOfAForwardCursor) {
    open_query(this, "SELECT 1 + 2, 'x' || 'yz', 7 / 0", RS_FORWARD);
    if (HasFatalFailure()) return;
    // A forward cursor stores no row image, and column 3 is not bound, so 7 / 0 is left
    // unevaluated.
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS) << "nothing reads the third column yet";
    char text[8];
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(h, 2, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_STREQ(text, "xyz");
    int32_t n = 0;
    // This is the first read of the third item, so its error belongs to this call and not to the
    // fetch.
    EXPECT_EQ(SQLGetData(h, 3, SQL_C_SLONG, &n, 0, &length), SQL_ERROR);
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, h), "22012");
    // The failed read does not bring the row back: tableless_row is already set.
    EXPECT_EQ(SQLFetch(h), SQL_NO_DATA);
}

}  // namespace

namespace {

TEST_F(RecordSets, AValueLongerThanItsSlotIsCutWithAWarning) {
    open(3, RS_STATIC);
    // A slot with room for four bytes of text (the layout is made at
    // creation; shrink it the way a short declared column would have it).
    s->recordset->column_lengths[2] = static_cast<int32_t>(4 + DM_HEADER_SIZE);
    SQLUSMALLINT status[1];
    set_attr_ptr(SQL_ATTR_ROW_STATUS_PTR, status);
    // "row-1" needs five bytes and the slot holds four. The fetch warns, and the row status marks
    // which row was affected.
    EXPECT_EQ(SQLFetch(h), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, h), "01004");
    EXPECT_EQ(status[0], SQL_ROW_SUCCESS_WITH_INFO);
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS) << "row 2's text is empty";
    // Row 3 is cut in the same way, so the warning belongs to each row stored and not just to the
    // first.
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS_WITH_INFO);
    // No warning this time: the row comes from its stored image, which already fits.
    ASSERT_EQ(SQLFetchScroll(h, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
    char name[16];
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(h, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_STREQ(name, "row-") << "kept as cut, never past its slot";
}

}  // namespace

namespace {

TEST_F(RecordSets, SetPosPositionsAndRefreshes) {
    open(12, RS_STATIC);
    set_attr(SQL_ATTR_ROW_ARRAY_SIZE, 5);
    int32_t ids[5];
    ASSERT_EQ(SQLBindCol(h, 1, SQL_C_SLONG, ids, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(h, SQL_FETCH_ABSOLUTE, 6), SQL_SUCCESS);
    // Position on the third row of the rowset (row 8) and read it.
    ASSERT_EQ(SQLSetPos(h, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    int32_t id = 0;
    char name[16];
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(h, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_SUCCESS);
    // The rowset starts at row 6, so its third row is 6 + 3 - 1 = 8.
    EXPECT_EQ(id, 8);
    ASSERT_EQ(SQLGetData(h, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_STREQ(name, "row-8");
    EXPECT_EQ(ids[0], 6) << "positioning leaves the bound rowset alone";
    // Refreshing the rowset delivers it again.
    ids[0] = ids[4] = -1;
    // Row number 0 means the whole rowset; both ends were spoiled above to show that each is
    // written again.
    ASSERT_EQ(SQLSetPos(h, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    EXPECT_EQ(ids[0], 6);
    EXPECT_EQ(ids[4], 10);
    ids[1] = -1;
    // A single row is refreshed in its own place: row 2 of the rowset goes to ids[1].
    ASSERT_EQ(SQLSetPos(h, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    EXPECT_EQ(ids[1], 7);
    // Refusals.
    EXPECT_EQ(SQLSetPos(h, 6, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, h), "HY109");
    // 0 is allowed for a refresh, but a position needs one particular row.
    EXPECT_EQ(SQLSetPos(h, 0, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, h), "HY092");
    EXPECT_EQ(SQLSetPos(h, 1, SQL_POSITION, SQL_LOCK_EXCLUSIVE), SQL_ERROR) << "no locks on a static cursor";
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, h), "HY092");
    // 9 is no lock type.
    EXPECT_EQ(SQLSetPos(h, 1, SQL_POSITION, 9), SQL_ERROR);
    EXPECT_EQ(SQLSetPos(h, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR) << "a read-only cursor";
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, h), "HY092");
    EXPECT_EQ(SQLBulkOperations(h, SQL_UPDATE_BY_BOOKMARK), SQL_ERROR);
    EXPECT_EQ(frametest::message(SQL_HANDLE_STMT, h), "General error: SQLBulkOperations not implemented");
}

TEST_F(RecordSets, SetPosOnAForwardCursorIsRefused) {
    open(3, RS_FORWARD);
    ASSERT_EQ(SQLFetch(h), SQL_SUCCESS);
    // The row number is within the rowset, yet the call fails: a forward cursor cannot be
    // positioned.
    EXPECT_EQ(SQLSetPos(h, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, h), "HY109");
}

}  // namespace

namespace {

TEST_F(RecordSets, UpdatingAnExpressionColumnIsRefused) {
    set_attr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);  // (it resets the concurrency)
    // Makes the cursor updatable, so that the refusal below comes from the column and not from a
    // read-only cursor (HY092 in the earlier test).
    set_attr(SQL_ATTR_CONCURRENCY, SQL_CONCUR_ROWVER);
    open_query(this, "SELECT 1 + 2", RS_STATIC);
    if (HasFatalFailure()) return;
    int32_t sum = 0;
    ASSERT_EQ(SQLBindCol(h, 1, SQL_C_SLONG, &sum, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(h, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    // 1 + 2 has no table column behind it to write to, which leaves nothing to update.
    EXPECT_EQ(SQLSetPos(h, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, h), "21S02");
}

}  // namespace
