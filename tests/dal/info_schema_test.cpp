// The INFO_SCHEMA link through the multiplexor: its table descriptions, the
// rows it maps from the catalog results of the other links (here a scripted
// link), SERVER_INFO and its refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stmt/catalog_fixture.h"

namespace {

using catalogtest::CatalogConnection;
using catalogtest::Row;
using catalogtest::script;

// Queries the INFO_SCHEMA tables through the DAL calls and compares what comes back with the rows
// a scripted link was told to return. A test fills script.rows under the name of a catalog call,
// and select() then describes the table, opens an iterator, starts the query and reads the rows as
// text. Afterwards script.arguments and script.calls show what reached the link. The fixture has
// one iterator, it_, which select() closes before it opens another. The constant here is the NULL
// value in scripted rows.
const std::monostate null{};

class InfoSchema : public CatalogConnection {
protected:
    // The iterator was opened on the base fixture's statement and connection, so it is closed
    // before the base class tears down.
    void TearDown() override {
        if (it_) DALCloseIterator(it_);
        it_ = nullptr;
        CatalogConnection::TearDown();
    }

    // Clears the description first, so after a failed lookup column_count is 0 and not left over
    // from an earlier table.
    DAL_RESULT describe(const char* table, DAL_TABLEINFO* info, const char* schema = "INFO_SCHEMA") {
        *info = DAL_TABLEINFO{};
        return DALGetTableInfo(stmt_, dbc_->dal, nullptr, 0, nullptr, 0, schema, SQL_NTS, table, SQL_NTS, info);
    }
    std::vector<DAL_COLUMNINFO> columns(const char* table) {
        DAL_TABLEINFO info;
        EXPECT_EQ(DAL_OK, describe(table, &info)) << table;
        // The expectation above does not stop the function. If the table is not found, the count
        // is 0 and the vector is empty.
        std::vector<DAL_COLUMNINFO> out(static_cast<size_t>(info.column_count));
        EXPECT_EQ(DAL_OK, DALGetColumnInfo(stmt_, dbc_->dal, nullptr, 0, "INFO_SCHEMA", SQL_NTS, table, SQL_NTS,
                                           info.column_count, out.data(), &info));
        return out;
    }
    // Every row of the table, each column read as text ("<NULL>" for NULL).
    std::vector<std::vector<std::string>> select(const char* table) {
        DAL_TABLEINFO info;
        EXPECT_EQ(DAL_OK, describe(table, &info)) << table;
        std::vector<DAL_COLUMNINFO> cols = columns(table);
        // Lets a test select several times; the iterator of the last one is left for TearDown.
        if (it_) DALCloseIterator(it_);
        it_ = DALOpenIterator(stmt_, dbc_->dal);
        EXPECT_EQ(DAL_OK, DALStartQuery(it_, &info, cols.data(), nullptr, 0, nullptr)) << diagnostics(hstmt_);
        std::vector<std::vector<std::string>> out;
        DAL_RESULT r;
        // DAL_INFO also delivers a row. Any other result ends the loop, and the check after it
        // tells a normal end from an error.
        while ((r = DALFetch(it_)) == DAL_OK || r == DAL_INFO) {
            std::vector<std::string> row;
            for (int32_t c = 1; c <= info.column_count; ++c) {
                char buffer[256] = "";
                SQLLEN length = 0;
                // Columns are numbered from 1 in the DAL calls, but the vector starts at 0.
                const int32_t type = cols[static_cast<size_t>(c - 1)].type.sql_type;
                DAL_RESULT got;
                // Integer columns are fetched as numbers and printed, so the tests can compare
                // every column as text: an ordinal of 1 is expected as "1".
                if (type == SQL_INTEGER) {
                    int32_t v = 0;
                    got = DALGetData(it_, c, SQL_C_SLONG, &v, sizeof v, &length);
                    std::snprintf(buffer, sizeof buffer, "%d", v);
                } else {
                    got = DALGetData(it_, c, SQL_C_CHAR, buffer, sizeof buffer, &length);
                }
                EXPECT_LE(got, DAL_INFO) << table << " column " << c << "\n" << diagnostics(hstmt_);
                // NULL is recognised by the length alone. An integer column that is NULL has "0"
                // in the buffer at this point, and an empty string would look the same as NULL
                // without this check.
                row.push_back(length == SQL_NULL_DATA ? "<NULL>" : std::string(buffer));
            }
            out.push_back(row);
        }
        EXPECT_EQ(DAL_NO_DATA, r) << diagnostics(hstmt_);
        return out;
    }

    // NULL while no iterator is open; the fixture owns it otherwise.
    DAL_ITERATOR* it_ = nullptr;
};

TEST_F(InfoSchema, TablesAreFoundByTheirExactNamesOnly) {
    struct Case {
        const char* schema;
        const char* table;
        DAL_RESULT result;
        int32_t columns;
    };
    // Names must match in case and in full: lower case is not found in either part, and "TABLESX"
    // does not match on its beginning.
    const Case cases[] = {
        {"INFO_SCHEMA", "TABLES", DAL_OK, 5},           {"INFO_SCHEMA", "SYSTEM_TABLES", DAL_OK, 5},
        {"INFO_SCHEMA", "COLUMNS", DAL_OK, 23},         {"INFO_SCHEMA", "SCHEMATA", DAL_OK, 8},
        {"INFO_SCHEMA", "SERVER_INFO", DAL_OK, 2},      {"INFO_SCHEMA", "VIEWS", DAL_OK, 7},
        {"INFO_SCHEMA", "CHARACTER_SETS", DAL_OK, 9},   {"INFO_SCHEMA", "USAGE_PRIVILEGES", DAL_OK, 9},
        {"info_schema", "tables", DAL_NOT_FOUND, 0},     {"INFO_SCHEMA", "tables", DAL_NOT_FOUND, 0},
        {"INFO_SCHEMA", "TABLESX", DAL_NOT_FOUND, 0},    {"DBO", "TABLES", DAL_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.schema) + "." + c.table);
        DAL_TABLEINFO info;
        EXPECT_EQ(c.result, describe(c.table, &info, c.schema));
        // A table that was not found has no description to check.
        if (c.result != DAL_OK) continue;
        EXPECT_EQ(c.columns, info.column_count);
        EXPECT_EQ(DAL_LINK_INFO_SCHEMA, info.link_index);
        EXPECT_EQ(0, info.key_count);
    }
}

TEST_F(InfoSchema, ColumnDescriptionsCarryTheirTypesLengthsAndOrdinals) {
    std::vector<DAL_COLUMNINFO> cols = columns("SYSTEM_COLUMNS");
    ASSERT_EQ(23u, cols.size());
    EXPECT_STREQ("COLUMNS", cols[0].table);  // shared with COLUMNS
    EXPECT_STREQ("ORDINAL_POSITION", cols[4].column);
    EXPECT_EQ(SQL_INTEGER, cols[4].type.sql_type);
    EXPECT_EQ(SQL_VARCHAR, cols[7].type.sql_type);
    EXPECT_EQ(254, cols[7].type.length);
    EXPECT_EQ(23, cols[22].ordinal);

    cols = columns("SCHEMATA");
    ASSERT_EQ(8u, cols.size());
    // Ordinals need not follow the array: the sixth entry says 4. The eighth has neither a name
    // nor a type but is still counted in column_count.
    EXPECT_EQ(4, cols[5].ordinal);
    EXPECT_STREQ("", cols[7].column);
    EXPECT_EQ(0, cols[7].type.sql_type);

    cols = columns("INDEXES");
    EXPECT_EQ(SQL_CHAR, cols[7].type.sql_type);
    EXPECT_EQ(1, cols[7].type.length);
    // The ordinal starts over here, with 5 at index 5 and then 1 at index 6, so a column of this
    // table cannot be looked up by its ordinal.
    EXPECT_EQ(5, cols[5].ordinal);
    EXPECT_EQ(1, cols[6].ordinal);
}

TEST_F(InfoSchema, TablesListEveryTableWithBaseTableOrView) {
    // Scripted out of order on purpose of the sort, and with a NULL catalog and schema in the
    // view's row.
    script.rows["Tables"] = {
        {std::string("SUGAR"), std::string("DBO"), std::string("Leads"), std::string("TABLE"), null},
        {null, null, std::string("V"), std::string("VIEW"), std::string("r")},
        {std::string("SUGAR"), std::string("DBO"), std::string("Accounts"), std::string("SYSTEM TABLE"), null},
    };
    auto rows = select("TABLES");
    ASSERT_EQ(3u, rows.size());
    // Sorted by type first, as SQLTables is.
    EXPECT_EQ((std::vector<std::string>{"SUGAR", "DBO", "Accounts", "BASE TABLE", "<NULL>"}), rows[0]);
    // The order comes from the link's types, not from the ones shown. "SYSTEM TABLE" sorts before
    // "TABLE", so Accounts precedes Leads although both read "BASE TABLE".
    EXPECT_EQ((std::vector<std::string>{"SUGAR", "DBO", "Leads", "BASE TABLE", "<NULL>"}), rows[1]);
    // A NULL catalog or schema reads as an empty string, whereas a missing remark stays NULL in
    // the rows above.
    EXPECT_EQ((std::vector<std::string>{"", "", "V", "VIEW", "r"}), rows[2]);
    // The fourth argument recorded for Tables is the table type; "<null>" means that none was
    // given.
    EXPECT_EQ("<null>", script.arguments["Tables"][3]);

    // SYSTEM_TABLES asks for the type "EMPTY TABLES".
    select("SYSTEM_TABLES");
    EXPECT_EQ("EMPTY TABLES", script.arguments["Tables"][3]);
    // VIEWS asks for views and fills the fixed columns.
    script.rows["Tables"] = {{std::string("C"), std::string("S"), std::string("V"), std::string("VIEW"), null}};
    rows = select("VIEWS");
    EXPECT_EQ("VIEW", script.arguments["Tables"][3]);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"C", "S", "V", "<NULL>", "NONE", "NO", "<NULL>"}), rows[0]);
}

TEST_F(InfoSchema, TablesWithoutRowsEndAtOnce) {
    // With a row waiting in the link, an empty result shows that these tables do not draw on it.
    script.rows["Tables"] = {{std::string("S"), std::string("D"), std::string("T"), std::string("TABLE"), null}};
    for (const char* table : {"CHARACTER_SETS", "COLLATIONS", "SYSTEM_COLUMNS", "SCHEMATA", "SQL_LANGUAGES",
                              "TRANSLATIONS", "USAGE_PRIVILEGES"}) {
        SCOPED_TRACE(table);
        // Cleared for each table, since select() describes the table as well as querying it and
        // neither step may call the link.
        script.calls = 0;
        EXPECT_TRUE(select(table).empty());
        EXPECT_EQ(0, script.calls);
    }
}

TEST_F(InfoSchema, ServerInfoListsElevenAttributes) {
    auto rows = select("SERVER_INFO");
    ASSERT_EQ(11u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"CATALOG_NAME", "YES"}), rows.front());
    // The positions are checked along with the values: the attributes checked here come in
    // alphabetical order, from CATALOG_NAME to USER_LENGTH.
    EXPECT_EQ((std::vector<std::string>{"IDENTIFIER_LENGTH", "64"}), rows[2]);
    EXPECT_EQ((std::vector<std::string>{"ROW_LENGTH", "0"}), rows[5]);
    EXPECT_EQ((std::vector<std::string>{"SERVER_VERSION", "01.00.0017"}), rows[6]);
    EXPECT_EQ((std::vector<std::string>{"TXN_ISOLATION", "REPEATABLE READ"}), rows[9]);
    EXPECT_EQ((std::vector<std::string>{"USER_LENGTH", "64"}), rows.back());
}

TEST_F(InfoSchema, ColumnsDeriveTheTypeColumnsFromTheSqlType) {
    // Builds one row in the column order of SQLColumns, 18 values long. The type appears twice, as
    // the data type and again after the default, and the position is the last value but one.
    auto column = [](const char* name, int type, int position) {
        return Row{std::string("SUGAR"), null, std::string("T"), std::string(name), type, std::string("x"), 20, 40,
                   2, 10, 1, null, std::string("dflt"), type, 0, 40, position, std::string("YES")};
    };
    // One type for each case: an ordinary one, an interval, a date, and 9999 as a number without a
    // known type.
    script.rows["Columns"] = {column("a", SQL_VARCHAR, 1), column("b", SQL_INTERVAL_DAY_TO_SECOND, 2),
                              column("c", SQL_TYPE_DATE, 3), column("d", 9999, 4)};
    auto rows = select("COLUMNS");
    ASSERT_EQ(4u, rows.size());
    const auto& a = rows[0];
    EXPECT_EQ("SUGAR", a[0]);
    EXPECT_EQ("", a[1]);  // NULL schema reads as empty
    EXPECT_EQ("T", a[2]);
    EXPECT_EQ("a", a[3]);
    // The position is the seventeenth value of the scripted row and comes out as the fifth column.
    EXPECT_EQ("1", a[4]);
    EXPECT_EQ("dflt", a[5]);
    EXPECT_EQ("YES", a[6]);
    EXPECT_EQ("CHARACTER VARYING", a[7]);
    EXPECT_EQ("20", a[8]);
    EXPECT_EQ("40", a[9]);
    EXPECT_EQ("2", a[10]);
    EXPECT_EQ("10", a[11]);
    // INTERVAL_TYPE has three outcomes: empty for a known type that is no interval, the qualifier
    // for an interval, and NULL for an unknown type such as 9999.
    EXPECT_EQ("", a[14]);  // INTERVAL_TYPE
    EXPECT_EQ("<NULL>", a[15]);
    EXPECT_EQ("<NULL>", a[22]);
    EXPECT_EQ("INTERVAL DAY TO SECOND", rows[1][7]);
    EXPECT_EQ("DAY TO SECOND", rows[1][14]);
    // No scripted value is 6, so this number is derived from the type. The precision below is too:
    // row a has the same scripted numbers but NULL in that column.
    EXPECT_EQ("6", rows[1][12]);  // NUM_SCALE
    EXPECT_EQ("2", rows[1][15]);  // INTERVAL_PREC
    EXPECT_EQ("DATE", rows[2][7]);
    EXPECT_EQ("", rows[2][14]);   // a date is not an interval
    // An unknown type does not fail the row; just the columns derived from it are NULL.
    EXPECT_EQ("<NULL>", rows[3][7]);
    EXPECT_EQ("<NULL>", rows[3][14]);
}

TEST_F(InfoSchema, IndexesWalkTheTablesAndSkipTheStatisticsRows) {
    script.rows["Tables"] = {{std::string("S"), std::string("D"), std::string("T1"), std::string("TABLE"), null},
                             {std::string("S"), std::string("D"), std::string("T2"), std::string("TABLE"), null}};
    // The first row describes the table itself (type 0, no index name) and must be left out. The
    // second is a real key column, whose 0 for "non-unique" appears as "NO" in the result.
    script.rows["Statistics"] = {
        {std::string("S"), std::string("D"), std::string("T"), null, null, null, 0},
        {std::string("S"), std::string("D"), std::string("T"), 0, null, std::string("Primary"), 3, 1,
         std::string("id"), std::string("A")},
    };
    auto rows = select("INDEXES");
    // One key row for the first set-up (empty names) and one per table: the
    // scripted link answers the same whatever the table.
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"S", "D", "T", "id", "Primary", "1", "NO", "A", "<NULL>"}), rows[0]);
    // The script keeps the arguments of the latest call, so T2 shows that the walk reached the
    // last table.
    EXPECT_EQ("T2", script.arguments["Statistics"][2]);
    EXPECT_EQ("1", script.arguments["Statistics"][3]);  // SQL_INDEX_ALL
}

TEST_F(InfoSchema, PrivilegesAreMappedFromTheirCatalogColumns) {
    script.rows["TablePrivileges"] = {{std::string("C"), std::string("S"), std::string("T"), std::string("gr"),
                                       std::string("ge"), std::string("SELECT"), std::string("NO")}};
    auto rows = select("TABLE_PRIVILEGES");
    ASSERT_EQ(1u, rows.size());
    // Grantor and grantee, fourth and fifth in the catalog row, move to the front. The last column
    // has no source there and is NULL.
    EXPECT_EQ((std::vector<std::string>{"gr", "ge", "C", "S", "T", "SELECT", "NO", "<NULL>"}), rows[0]);

    // Column privileges are collected table by table, so both the table list and the privileges
    // have to be scripted.
    script.rows["Tables"] = {{std::string("C"), std::string("S"), std::string("T"), std::string("TABLE"), null}};
    script.rows["ColumnPrivileges"] = {{std::string("C"), std::string("S"), std::string("T"), std::string("col"),
                                        std::string("gr"), std::string("ge"), std::string("UPDATE"),
                                        std::string("YES")}};
    rows = select("COLUMN_PRIVILEGES");
    ASSERT_EQ(2u, rows.size());  // the start with empty names, then the table
    EXPECT_EQ((std::vector<std::string>{"gr", "ge", "C", "S", "T", "col", "UPDATE", "YES", "<NULL>"}), rows[1]);
}

TEST_F(InfoSchema, ChangesAreRefusedWithADiagnosticAndCreateIndexIsAccepted) {
    DAL_TABLEINFO info;
    ASSERT_EQ(DAL_OK, describe("TABLES", &info));
    // Stored in the fixture's member so that TearDown closes it.
    it_ = DALOpenIterator(stmt_, dbc_->dal);
    int64_t count = 0;
    EXPECT_EQ(DAL_ERROR, DALInsert(it_, &info, 0, nullptr, &count, nullptr));
    EXPECT_EQ(1, DiagRecordCount(stmt_->diag));
    EXPECT_EQ(DAL_ERROR, DALDeleteRow(it_, &info, 0, nullptr, &count));
    EXPECT_EQ(2, DiagRecordCount(stmt_->diag));
    // Records add up across the calls, one for each refusal, so both are still there to be read:
    // the insert's first, then the delete's.
    for (int record = 1; record <= 2; ++record) {
        DiagRecordView view;
        ASSERT_TRUE(DiagGetRecord(stmt_->diag, record, &view));
        EXPECT_EQ("HY000", view.sqlstate);
        // Searched for within the message, so text around it does not matter.
        EXPECT_NE(std::string::npos, view.message.find("INFO_SCHEMA.TABLES is read-only")) << view.message;
    }
    std::snprintf(info.link_name, sizeof info.link_name, "%s", "$$$INFO_SCHEMA$$$");
    EXPECT_EQ(DAL_OK, DALCreateIndex(it_, &info, nullptr, 0, 0, nullptr));
    // The accepted call adds no record. The refused drop that follows brings the count to 3.
    EXPECT_EQ(2, DiagRecordCount(stmt_->diag));
    EXPECT_EQ(DAL_ERROR, DALDropTable(it_, &info));
    EXPECT_EQ(3, DiagRecordCount(stmt_->diag));
}

TEST_F(InfoSchema, CatalogCallsNeverListTheInformationSchema) {
    // No filter is given and this test scripts no rows, so a row in the result would have to come
    // from INFO_SCHEMA.
    ASSERT_EQ(SQL_SUCCESS, SQLTables(hstmt_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
    EXPECT_TRUE(rows().empty());
}

}  // namespace
