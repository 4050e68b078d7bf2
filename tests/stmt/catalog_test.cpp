// Catalog functions over a connection whose SugarCRM link is scripted: the
// ODBC ordering of every result, duplicates, NULLs and numbers, bound columns,
// bookmarks, forced cursor attributes, failures of the multiplexor call,
// asynchronous calls, W forms, argument checks and the current catalog.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "catalog_fixture.h"
#include "engine/execution.h"
#include "stmt/catalog.h"
#include "stmt/descriptor.h"

namespace {

using catalogtest::CatalogConnection;
using catalogtest::Row;
using catalogtest::script;
using Texts = std::vector<std::vector<std::string>>;

// The variant alternative for SQL NULL, named so that a scripted row can mix it with integers and
// texts; rows() shows such a cell as "<NULL>".
const std::monostate null{};

// Builds the five cells of one Tables row in result order: catalog, schema, name, type, remarks.
// The remarks are an empty text and not NULL, a difference the bound-column test depends on. The
// pointers must not be null, because each goes straight into a std::string.
Row table_row(const char* cat, const char* schema, const char* name, const char* type) {
    return {std::string(cat), std::string(schema), std::string(name), std::string(type), std::string("")};
}

class CatalogFunctions : public CatalogConnection {};

// Six scripted rows give five results: the second SUGAR.DBO.Leads of type TABLE is dropped, while
// SUGAR.ABC.Leads stays because its schema differs.
TEST_F(CatalogFunctions, TablesAreOrderedByTypeCatalogSchemaNameWithoutDuplicates) {
    script.rows["Tables"] = {
        table_row("SUGAR", "DBO", "Leads", "TABLE"),       table_row("SUGAR", "DBO", "Accounts", "TABLE"),
        table_row("SUGAR", "DBO", "Leads", "TABLE"),       table_row("ALPHA", "DBO", "Zeta", "TABLE"),
        table_row("SUGAR", "DBO", "Audit", "SYSTEM TABLE"), table_row("SUGAR", "ABC", "Leads", "TABLE"),
    };
    ASSERT_EQ(SQL_SUCCESS, SQLTables(hstmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0)) << diagnostics(hstmt_);
    Texts got = rows();
    // Written in sort-key order (type, catalog, schema, name), not in column order. "SYSTEM TABLE"
    // sorts before "TABLE", so Audit leads although its catalog SUGAR comes after ALPHA.
    Texts expected = {{"SYSTEM TABLE", "SUGAR", "DBO", "Audit"}, {"TABLE", "ALPHA", "DBO", "Zeta"},
                      {"TABLE", "SUGAR", "ABC", "Leads"},        {"TABLE", "SUGAR", "DBO", "Accounts"},
                      {"TABLE", "SUGAR", "DBO", "Leads"}};
    ASSERT_EQ(expected.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // Maps the key order back to the result columns: the type is column 4 (index 3), and
        // catalog, schema and name are indices 0 to 2.
        EXPECT_EQ(expected[i][0], got[i][3]) << i;
        EXPECT_EQ(expected[i][1], got[i][0]) << i;
        EXPECT_EQ(expected[i][2], got[i][1]) << i;
        EXPECT_EQ(expected[i][3], got[i][2]) << i;
    }
    // The links saw the arguments as the application passed them.
    EXPECT_EQ((std::vector<std::string>{"<null>", "<null>", "<null>", "<null>"}), script.arguments["Tables"]);
}

// Runs one loop over a table of cases: script the rows, make the call, then check the column
// count, the leading column names and the row order.
TEST_F(CatalogFunctions, EveryFunctionDescribesItsColumnsAndOrdersItsRows) {
    struct Case {
        const char* name;
        // Deferred, so that the case's rows are in the script before the catalog function runs.
        std::function<SQLRETURN()> call;
        // The key in script.rows under which the link looks for this function's rows.
        const char* kind;
        // A row may have fewer cells than the result has columns; the cells left out are not
        // compared.
        std::vector<Row> rows;
        size_t columns;
        std::vector<std::string> first_names;
        std::vector<int> order;  // the scripted rows' indices in the expected order
    };
    // An order of {1, 0} means the second scripted row must come first. In the statistics case
    // that is the row whose NON_UNIQUE is NULL and whose TYPE is 0, placed ahead of the index row
    // with TYPE 3. In the table privileges case the rows differ in the privilege alone, so SELECT
    // must move ahead of UPDATE.
    const std::vector<Case> cases = {
        {"columns", [&] { return SQLColumns(hstmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"T", SQL_NTS, nullptr, 0); },
         "Columns",
         {{std::string("S"), std::string("D"), std::string("T"), std::string("b"), 12, std::string("varchar"), 20, 20,
           null, 0, 1, null, null, 12, 0, 40, 2, std::string("Yes")},
          {std::string("S"), std::string("D"), std::string("T"), std::string("a"), 4, std::string("int"), 9, 4, null,
           0, 0, null, null, 4, 0, null, 1, std::string("No")}},
         18, {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE"}, {1, 0}},
        {"primary keys", [&] { return SQLPrimaryKeys(hstmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"T", SQL_NTS); },
         "PrimaryKeys",
         {{std::string("S"), std::string("D"), std::string("T"), std::string("k2"), 2, null},
          {std::string("S"), std::string("D"), std::string("T"), std::string("k1"), 1, null}},
         6, {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"}, {1, 0}},
        {"statistics",
         [&] { return SQLStatistics(hstmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"T", SQL_NTS, SQL_INDEX_ALL, 0); },
         "Statistics",
         {{std::string("S"), std::string("D"), std::string("T"), 0, null, std::string("Primary"), 3, 1,
           std::string("id")},
          {std::string("S"), std::string("D"), std::string("T"), null, null, null, 0}},
         13, {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "NON_UNIQUE", "INDEX_QUALIFIER", "INDEX_NAME", "TYPE"},
         {1, 0}},
        {"special columns",
         [&] {
             // One row is scripted here, so this case checks the description and the values, not
             // the sorting.
             return SQLSpecialColumns(hstmt_, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, (SQLCHAR*)"T", SQL_NTS,
                                      SQL_SCOPE_SESSION, SQL_NULLABLE);
         },
         "SpecialColumns",
         {{2, std::string("id"), 12, std::string("VARCHAR"), 36, 36, null, 1}},
         8, {"SCOPE", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME"}, {0}},
        {"table privileges", [&] { return SQLTablePrivileges(hstmt_, nullptr, 0, nullptr, 0, nullptr, 0); },
         "TablePrivileges",
         {{std::string("S"), std::string("D"), std::string("T"), null, std::string("u"), std::string("UPDATE")},
          {std::string("S"), std::string("D"), std::string("T"), null, std::string("u"), std::string("SELECT")}},
         7, {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "GRANTOR", "GRANTEE", "PRIVILEGE"}, {1, 0}},
        {"column privileges",
         [&] { return SQLColumnPrivileges(hstmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"T", SQL_NTS, nullptr, 0); },
         "ColumnPrivileges",
         {{std::string("S"), std::string("D"), std::string("T"), std::string("c"), null, std::string("u"),
           std::string("UPDATE")},
          {std::string("S"), std::string("D"), std::string("T"), std::string("b"), null, std::string("u"),
           std::string("SELECT")}},
         8, {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "GRANTOR", "GRANTEE", "PRIVILEGE"}, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.rows[c.kind] = c.rows;
        ASSERT_EQ(SQL_SUCCESS, c.call()) << diagnostics(hstmt_);
        SQLSMALLINT n = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(hstmt_, &n));
        EXPECT_EQ(c.columns, static_cast<size_t>(n));
        // Column numbers start at 1 in ODBC, hence i + 1 in the call for the name at index i.
        for (size_t i = 0; i < c.first_names.size(); ++i) {
            SQLCHAR name[64] = "";
            SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            SQLDescribeCol(hstmt_, static_cast<SQLUSMALLINT>(i + 1), name, sizeof name, &length, &type, &size,
                           &digits, &nullable);
            EXPECT_EQ(c.first_names[i], reinterpret_cast<char*>(name));
        }
        Texts got = rows();
        ASSERT_EQ(c.order.size(), got.size());
        for (size_t r = 0; r < got.size(); ++r) {
            // The scripted row expected at result position r; with order {1, 0}, position 0 is
            // compared with c.rows[1].
            const Row& source = c.rows[static_cast<size_t>(c.order[r])];
            // Bounded by the scripted row and not by the result: the second statistics row has 7
            // cells, so columns 8 to 13 go unchecked.
            for (size_t col = 0; col < source.size(); ++col) {
                // Turns the cell into the text rows() yields for it: NULL becomes "<NULL>", the
                // integer 36 becomes "36" and a text stays as it is.
                std::string want = std::holds_alternative<std::monostate>(source[col]) ? "<NULL>"
                                   : std::holds_alternative<int>(source[col])
                                       ? std::to_string(std::get<int>(source[col]))
                                       : std::get<std::string>(source[col]);
                EXPECT_EQ(want, got[r][col]) << "row " << r << " column " << col + 1;
            }
        }
        // The cursor has to be closed here, since the next case runs another catalog function on
        // the same statement.
        EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(hstmt_, SQL_CLOSE));
    }
}

TEST_F(CatalogFunctions, ForeignKeysOrderByTheSideThatWasNotNamed) {
    // Builds the 14 cells of a foreign-key row. The checks below read index 2 (primary-key table),
    // index 6 (foreign-key table) and index 8 (KEY_SEQ).
    auto fk = [](const char* pk_table, int seq, const char* fk_table) {
        return Row{std::string("S"), std::string("D"), std::string(pk_table), std::string("id"),
                   std::string("S"), std::string("D"), std::string(fk_table), std::string("ref"),
                   seq,              null,             null,                  null,
                   null,             null};
    };
    // The rows are chosen so that the two orders differ: by primary-key table and sequence they
    // come out as A1, A2, B1, and by foreign-key table as X, Y, Z, which is B1, A1, A2.
    script.rows["ForeignKeys"] = {fk("B", 1, "X"), fk("A", 2, "Z"), fk("A", 1, "Y")};
    // Only the foreign-key table: ordered by the primary-key table and KEY_SEQ.
    ASSERT_EQ(SQL_SUCCESS,
              SQLForeignKeys(hstmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, (SQLCHAR*)"F", 1));
    Texts got = rows();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("A", got[0][2]);
    EXPECT_EQ("1", got[0][8]);
    EXPECT_EQ("A", got[1][2]);
    EXPECT_EQ("2", got[1][8]);
    EXPECT_EQ("B", got[2][2]);
    // Closes the cursor but leaves the script alone, so the second call sorts the same three rows
    // by the other side.
    SQLFreeStmt(hstmt_, SQL_CLOSE);
    // A primary-key table: ordered by the foreign-key table.
    ASSERT_EQ(SQL_SUCCESS,
              SQLForeignKeys(hstmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"P", 1, nullptr, 0, nullptr, 0, nullptr, 0));
    got = rows();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("X", got[0][6]);
    EXPECT_EQ("Y", got[1][6]);
    EXPECT_EQ("Z", got[2][6]);
}

// No rows are scripted. The result must still be described in full, so an application can bind its
// columns before the first fetch reports SQL_NO_DATA.
TEST_F(CatalogFunctions, ProceduresGiveAnEmptyResultOfEightColumns) {
    ASSERT_EQ(SQL_SUCCESS, SQLProcedures(hstmt_, nullptr, 0, nullptr, 0, nullptr, 0));
    SQLSMALLINT n = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(hstmt_, &n));
    EXPECT_EQ(8, n);
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(hstmt_));
    // Reaching SQL_NO_DATA does not close a cursor, so the statement must be closed before the
    // next catalog call.
    SQLFreeStmt(hstmt_, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLProcedureColumns(hstmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(hstmt_, &n));
    EXPECT_EQ(19, n);
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(hstmt_));
}

TEST_F(CatalogFunctions, AKeysetCursorBecomesStaticWithOptionValueChanged) {
    script.rows["Tables"] = {table_row("S", "D", "B", "TABLE"), table_row("S", "D", "A", "TABLE")};
    // The attribute itself is accepted without a warning; the change to a static cursor is
    // reported by the catalog call that follows.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(hstmt_, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLTables(hstmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
    // Read right after the call, because the next ODBC function on the statement replaces its
    // diagnostics.
    EXPECT_EQ("01S02", first_state());
    SQLULEN type = 0;
    // The statement attribute must now show the substituted type and not the one the application
    // asked for.
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(hstmt_, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr));
    EXPECT_EQ(static_cast<SQLULEN>(SQL_CURSOR_STATIC), type);
    SQLULEN concurrency = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(hstmt_, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr));
    EXPECT_EQ(static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY), concurrency);
    // The static cursor scrolls over the sorted rows.
    char name[32] = "";
    SQLLEN length = 0;
    // B was scripted first but is the last row after sorting, so fetching the last row and then
    // the first proves both the scrolling and the order.
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(hstmt_, SQL_FETCH_LAST, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(hstmt_, 3, SQL_C_CHAR, name, sizeof name, &length));
    EXPECT_STREQ("B", name);
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(hstmt_, SQL_FETCH_FIRST, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(hstmt_, 3, SQL_C_CHAR, name, sizeof name, &length));
    EXPECT_STREQ("A", name);
}

// The columns are bound before the catalog call, so the bindings must survive it and be filled by
// SQLFetch without any SQLGetData.
TEST_F(CatalogFunctions, BoundColumnsReceiveTheSortedRows) {
    script.rows["Tables"] = {table_row("S", "D", "Beta", "TABLE"), table_row("S", "D", "Alpha", "TABLE")};
    char name[8] = "";
    SQLLEN length = 0, remarks_length = 0;
    char remarks[8] = "x";
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(hstmt_, 3, SQL_C_CHAR, name, sizeof name, &length));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(hstmt_, 5, SQL_C_CHAR, remarks, sizeof remarks, &remarks_length));
    ASSERT_EQ(SQL_SUCCESS, SQLTables(hstmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(hstmt_));
    EXPECT_STREQ("Alpha", name);
    // The length of "Alpha" in bytes, without the terminator.
    EXPECT_EQ(5, length);
    EXPECT_EQ(0, remarks_length);  // an empty text stays empty, not NULL
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(hstmt_));
    EXPECT_STREQ("Beta", name);
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(hstmt_));
}

TEST_F(CatalogFunctions, ALongNameIsCutToTheColumnsLengthAndAShortOneLeavesNoRemnant) {
    // Longer than the 254 characters the column keeps, yet shorter than the 512-byte buffer in
    // rows(), so a cut seen in the result cannot come from SQLGetData.
    const std::string long_name(300, 'n');
    script.rows["Tables"] = {table_row("S", "D", long_name.c_str(), "TABLE"), table_row("S", "D", "z", "TABLE")};
    // The link reports the cut: success with information and 01004.
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, SQLTables(hstmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ("01004", first_state());
    Texts got = rows();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(std::string(254, 'n'), got[0][2]);
    // "z" sorts after the name made of n's and is therefore read right after it; characters left
    // over from the long name would show up here.
    EXPECT_EQ("z", got[1][2]);
}

// Uses no scripted rows, since the description alone is under test: turning bookmarks on must not
// change the visible column count.
TEST_F(CatalogFunctions, ColumnsWithBookmarksDescribeTheBookmarkRecordToo) {
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(hstmt_, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(hstmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
    SQLSMALLINT n = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLNumResultCols(hstmt_, &n));
    EXPECT_EQ(18, n);
    // The count leaves out the bookmark, which sits in record 0. The columns therefore keep their
    // numbers, and the last one, IS_NULLABLE, is record 18.
    ASSERT_EQ(18, stmt_->ird->count);
    EXPECT_EQ(SQL_C_BINARY, stmt_->ird->records[0].concise_type);
    EXPECT_STREQ("IS_NULLABLE", stmt_->ird->records[18].name);
}

TEST_F(CatalogFunctions, AFailingMultiplexorCallReturnsItsDiagnosticAndLeavesNoCursor) {
    // SetUp has already opened a connection without link names. It must be closed first, because
    // open() overwrites the handles and the attribute list without releasing them.
    close();
    open(SQL_OV_ODBC3, {"views", "info", ""});
    // The two catalog arguments name different links.
    ASSERT_EQ(SQL_ERROR, SQLForeignKeys(hstmt_, (SQLCHAR*)"views$a", SQL_NTS, nullptr, 0, (SQLCHAR*)"P", SQL_NTS,
                                        (SQLCHAR*)"$b", SQL_NTS, nullptr, 0, nullptr, 0));
    std::string text = diagnostics(hstmt_);
    EXPECT_NE(std::string::npos, text.find("IM001 SQLForeignKeys not currently supported across LINKS")) << text;
    // The failed call must put the statement back into its state before execution and leave no
    // current execution, which is why the SQLTables call below needs no SQLFreeStmt first.
    EXPECT_EQ(S1, stmt_->state);
    EXPECT_EQ(nullptr, current_exec_of(stmt_));
    // The statement is usable again.
    EXPECT_EQ(SQL_SUCCESS, SQLTables(hstmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0)) << diagnostics(hstmt_);
}

// Each case spoils one argument and names the SQLSTATE expected for it.
TEST_F(CatalogFunctions, BadArgumentsAreRefusedBeforeAnythingRuns) {
    struct Case {
        const char* name;
        std::function<SQLRETURN()> call;
        const char* sqlstate;
    };
    // The bad values lie outside what ODBC defines: -7 is negative without being SQL_NTS (-3), and
    // 9, 7 and 5 are not among the constants for their arguments.
    const std::vector<Case> cases = {
        {"length", [&] { return SQLTables(hstmt_, (SQLCHAR*)"x", -7, nullptr, 0, nullptr, 0, nullptr, 0); }, "HY090"},
        {"no table on either side",
         [&] { return SQLForeignKeys(hstmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); },
         "HY009"},
        {"identifier type",
         [&] { return SQLSpecialColumns(hstmt_, 9, nullptr, 0, nullptr, 0, (SQLCHAR*)"T", 1, 0, 1); }, "HY097"},
        {"scope", [&] { return SQLSpecialColumns(hstmt_, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, (SQLCHAR*)"T", 1, 9, 1); },
         "HY098"},
        {"nullable",
         [&] { return SQLSpecialColumns(hstmt_, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, (SQLCHAR*)"T", 1, 0, 7); },
         "HY099"},
        {"unique", [&] { return SQLStatistics(hstmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"T", 1, 5, 0); }, "HY100"},
        {"accuracy", [&] { return SQLStatistics(hstmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"T", 1, 0, 5); }, "HY101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so that the zero expected below speaks for this call alone.
        script.calls = 0;
        EXPECT_EQ(SQL_ERROR, c.call());
        EXPECT_EQ(c.sqlstate, first_state());
        EXPECT_EQ(0, script.calls);
        // A refused call leaves the statement as it was, so the next case can reuse it without
        // closing anything.
        EXPECT_EQ(S1, stmt_->state);
    }
}

TEST_F(CatalogFunctions, CountedAndWideArgumentsReachTheLinkAsTheirText) {
    // A length of 3 cuts "CATxx" to "CAT". The empty schema must arrive as an empty text, distinct
    // from the null column name, which is recorded as "<null>".
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(hstmt_, (SQLCHAR*)"CATxx", 3, (SQLCHAR*)"", 0, (SQLCHAR*)"Acc%", SQL_NTS,
                                      nullptr, 0));
    EXPECT_EQ((std::vector<std::string>{"CAT", "", "Acc%", "<null>"}), script.arguments["Columns"]);
    SQLFreeStmt(hstmt_, SQL_CLOSE);
    // The character U+00E4 is one UTF-16 unit here and must reach the link as the two UTF-8 bytes
    // C3 A4. The length 5 given for "TABLE" counts characters, not bytes.
    std::u16string table = u"Kont\u00e4kte";
    ASSERT_EQ(SQL_SUCCESS, SQLTablesW(hstmt_, nullptr, 0, nullptr, 0, (SQLWCHAR*)table.c_str(), SQL_NTS,
                                      (SQLWCHAR*)u"TABLE", 5));
    EXPECT_EQ("Kont\xc3\xa4kte", script.arguments["Tables"][2]);
    EXPECT_EQ("TABLE", script.arguments["Tables"][3]);
}

TEST_F(CatalogFunctions, AnAsynchronousCallIsPolledToItsResult) {
    script.rows["Tables"] = {table_row("S", "D", "B", "TABLE"), table_row("S", "D", "A", "TABLE")};
    // Set on the connection, this becomes the default for statements allocated later. The test
    // therefore allocates its own statement instead of using hstmt_.
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(hdbc_, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0))
        << diagnostics(hdbc_, SQL_HANDLE_DBC);
    SQLHANDLE h = nullptr;
    ASSERT_EQ(SQL_SUCCESS, _SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &h));
    SQLRETURN rc;
    // An asynchronous function is polled by calling it again on the same statement until it
    // returns something other than SQL_STILL_EXECUTING.
    while ((rc = SQLTables(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0)) == SQL_STILL_EXECUTING)
        std::this_thread::yield();
    ASSERT_EQ(SQL_SUCCESS, rc) << diagnostics(h);
    EXPECT_EQ(S5, as_stmt(h)->state);
    std::vector<std::string> names;
    // Each fetch may run asynchronously too, so it is polled in the same way before its row is
    // read.
    for (;;) {
        while ((rc = SQLFetch(h)) == SQL_STILL_EXECUTING) std::this_thread::yield();
        if (rc != SQL_SUCCESS) break;
        char name[32] = "";
        SQLLEN length = 0;
        ASSERT_EQ(SQL_SUCCESS, SQLGetData(h, 3, SQL_C_CHAR, name, sizeof name, &length));
        names.emplace_back(name);
    }
    // The loop also ends on an error; this check tells the normal end of the rows from a failure.
    EXPECT_EQ(SQL_NO_DATA, rc);
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), names);
    // close() frees hstmt_ alone, so this statement has to be freed here, before the fixture
    // disconnects.
    _SQLFreeHandle(SQL_HANDLE_STMT, h);
}

TEST_F(CatalogFunctions, TheCurrentCatalogIsTheFirstListedOrCatalog) {
    // With no rows scripted the link lists no catalogs, and the name falls back to "CATALOG". The
    // recorded arguments, "%" with three empty texts, are the ODBC form for listing catalogs.
    get_current_catalog(dbc_);
    EXPECT_STREQ("CATALOG", dbc_->current_catalog);
    EXPECT_EQ((std::vector<std::string>{"%", "", "", ""}), script.arguments["Tables"]);

    script.rows["Tables"] = {Row{std::string("SUGAR")}};
    get_current_catalog(dbc_);
    EXPECT_STREQ("SUGAR", dbc_->current_catalog);

    // A first catalog without a name: the next named one; none at all and
    // no schema either: both marked missing.
    script.rows["Tables"] = {Row{null}, Row{std::string("")}, Row{std::string("SECOND")}};
    // NULL and the empty text both count as unnamed, so the search passes over two rows and takes
    // the third.
    get_current_catalog(dbc_);
    EXPECT_STREQ("SECOND", dbc_->current_catalog);
    // A row without a name differs from no rows at all: the name becomes empty instead of
    // "CATALOG", and both missing flags are set.
    script.rows["Tables"] = {Row{null}};
    get_current_catalog(dbc_);
    EXPECT_STREQ("", dbc_->current_catalog);
    EXPECT_EQ(1, dbc_->no_catalogs);
    EXPECT_EQ(1, dbc_->no_schemas);
    // The script holds the arguments of the latest call. A "%" in second place shows that the
    // schemas were asked for after the catalogs gave no name.
    EXPECT_EQ((std::vector<std::string>{"", "%", "", ""}), script.arguments["Tables"]);
}

}  // namespace
