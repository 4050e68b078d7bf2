// The SugarCRM link's catalog walks on its cursor, over a table list built
// from a small metadata text: what starts which walk, table-type lists,
// patterns, the column values of each type in ODBC 3 and ODBC 2, texts cut to
// the caller's buffer, and the DDL refusals.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crm/vek_query.h"
#include "crm_fixture.h"

// Defined with the catalog walks.
DAL_RESULT vek_catalog_fetch(VEKITERATOR* cursor);
DAL_RESULT vek_catalog_get_data(VEKITERATOR* cursor, int32_t column, int32_t c_type, void* buffer,
                                SQLLEN buffer_length, SQLLEN* length);

namespace {

const char* const kMetadata = R"({"modules": {
  "Accounts": {"fields": {
    "id": {"name": "id", "type": "id"},
    "name": {"name": "name", "type": "name", "len": 150},
    "notes": {"name": "notes", "type": "text"},
    "born": {"name": "born", "type": "date"},
    "amount": {"name": "amount", "type": "currency"}}},
  "Acc_ounts": {"fields": {"id": {"name": "id", "type": "id"}}},
  "NoId": {"fields": {"a": {"name": "a", "type": "varchar"}}}
}})";

class CatalogWalk : public ::testing::Test {
protected:
    void SetUp() override {
        link.load(kMetadata);
        cursor = static_cast<VEKITERATOR*>(VEKOpenIterator(nullptr, link.conn));
        ASSERT_NE(nullptr, cursor);
    }
    void TearDown() override { VEKCloseIterator(cursor); }

    // Column `column` of every row of the walk as text ("<NULL>", integers as
    // decimal text).
    std::vector<std::string> walk(int32_t column, bool integer = false) {
        std::vector<std::string> out;
        while (vek_catalog_fetch(cursor) == DAL_OK) {
            SQLLEN length = 0;
            if (integer) {
                int32_t v = 0;
                vek_catalog_get_data(cursor, column, SQL_C_LONG, &v, sizeof v, &length);
                out.push_back(length == SQL_NULL_DATA ? "<NULL>" : std::to_string(v));
            } else {
                char text[256] = "";
                vek_catalog_get_data(cursor, column, SQL_C_CHAR, text, sizeof text, &length);
                out.push_back(length == SQL_NULL_DATA ? "<NULL>" : std::string(text));
            }
        }
        return out;
    }

    crmtest::Link link;
    VEKITERATOR* cursor = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(CatalogWalk, TablesByPatternAndTypeList) {
    struct Case {
        const char* name;
        const char* table;
        const char* types;
        Names want;
    } cases[] = {
        {"everything", nullptr, nullptr, {"Accounts", "Acc_ounts", "NoId", "audit", "Relationships"}},
        {"exact", "Accounts", nullptr, {"Accounts"}},
        {"escaped underscore", "Acc\\_ounts", nullptr, {"Acc_ounts"}},
        {"other case", "accounts", nullptr, {"Accounts"}},
        {"pattern in another case", "aCC_O%", nullptr, {"Acc_ounts"}},
        {"prefix", "Acc%", nullptr, {"Accounts", "Acc_ounts"}},
        {"leading percent", "%ts", nullptr, {"Accounts", "Acc_ounts"}},
        {"inner percent", "A%o%s", nullptr, {"Accounts", "Acc_ounts"}},
        {"percent alone", "%", nullptr, {"Accounts", "Acc_ounts", "NoId", "audit", "Relationships"}},
        {"matching no name", "%x", nullptr, {}},
        {"one-character wildcard", "Acco_nts", nullptr, {"Accounts"}},
        {"wildcard is not a run", "Acc_nts", nullptr, {}},
        {"escaped percent", "Acc\\%", nullptr, {}},
        {"empty name", "", nullptr, {}},
        {"every type", "NoId", "%", {"NoId"}},
        {"quoted type", "NoId", "\"table\"", {"NoId"}},
        {"system tables", "NoId", "VIEW,SYSTEM TABLES", {"NoId"}},
        {"blanks around an item", "NoId", "VIEW, TABLE ", {"NoId"}},
        {"views only", nullptr, "VIEW", {}},
        {"empty type list", nullptr, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DAL_OK, VEKTables(cursor, nullptr, 0, nullptr, 0, c.table, SQL_NTS, c.types, SQL_NTS));
        EXPECT_EQ(c.want, walk(3));
    }
}

// The link has one catalog and one schema: naming another leaves every walk
// without rows; naming its own (any case, or by a pattern) changes nothing.
TEST_F(CatalogWalk, CatalogAndSchemaArgumentsRestrictEveryWalk) {
    struct Case {
        const char* catalog;
        const char* schema;
        bool rows;
    } cases[] = {
        {nullptr, nullptr, true}, {"", "", true},      {"SUGAR", "DBO", true}, {"sugar", "dbo", true},
        {"SUG%", "D_O", true},    {"OTHER", nullptr, false}, {nullptr, "OTHER", false}, {"SUGAR", "DB", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.catalog ? c.catalog : "(null)") + "." + (c.schema ? c.schema : "(null)"));
        ASSERT_EQ(DAL_OK, VEKTables(cursor, c.catalog, SQL_NTS, c.schema, SQL_NTS, "Accounts", SQL_NTS, nullptr, 0));
        EXPECT_EQ(c.rows ? 1u : 0u, walk(3).size());
        ASSERT_EQ(DAL_OK, VEKColumns(cursor, c.catalog, SQL_NTS, c.schema, SQL_NTS, "Accounts", SQL_NTS, "id", SQL_NTS));
        EXPECT_EQ(c.rows ? 1u : 0u, walk(4).size());
        DAL_RESULT r = VEKPrimaryKeys(cursor, c.catalog, SQL_NTS, c.schema, SQL_NTS, "Accounts", SQL_NTS);
        EXPECT_EQ(c.rows ? DAL_OK : DAL_NOT_FOUND, r);
        if (r == DAL_OK) {
            EXPECT_EQ(Names{"id"}, walk(4));
        }
        r = VEKStatistics(cursor, c.catalog, SQL_NTS, c.schema, SQL_NTS, "Accounts", SQL_NTS, 0, 0);
        EXPECT_EQ(c.rows ? DAL_OK : DAL_NOT_FOUND, r);
        r = VEKSpecialColumns(cursor, SQL_BEST_ROWID, c.catalog, SQL_NTS, c.schema, SQL_NTS, "Accounts", SQL_NTS, 0,
                              0);
        EXPECT_EQ(c.rows ? DAL_OK : DAL_NOT_FOUND, r);
    }
}

// A type list of "%" with empty names lists the table types: one row, TABLE.
TEST_F(CatalogWalk, TableTypesListTheOneType) {
    ASSERT_EQ(DAL_OK, VEKTables(cursor, "", 0, "", 0, "", 0, "%", SQL_NTS));
    EXPECT_EQ(Names{"TABLE"}, walk(4));
    ASSERT_EQ(DAL_OK, VEKTables(cursor, "", 0, "", 0, "", 0, "%", SQL_NTS));
    EXPECT_EQ(Names{"<NULL>"}, walk(3));
}

TEST_F(CatalogWalk, CatalogAndSchemaWalksGiveOneRow) {
    ASSERT_EQ(DAL_OK, VEKTables(cursor, "%", 1, "", 0, "", 0, nullptr, 0));
    EXPECT_EQ(Names{"SUGAR"}, walk(1));
    ASSERT_EQ(DAL_OK, VEKTables(cursor, "%", 1, "", 0, "", 0, nullptr, 0));
    EXPECT_EQ(Names{"<NULL>"}, walk(2));
    ASSERT_EQ(DAL_OK, VEKTables(cursor, "", 0, "%", SQL_NTS, "", 0, nullptr, 0));
    EXPECT_EQ(Names{"DBO"}, walk(2));
    // An absent table argument is not an empty one: the tables walk.
    ASSERT_EQ(DAL_OK, VEKTables(cursor, "%", 1, "", 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ(5u, walk(3).size());
}

TEST_F(CatalogWalk, ColumnValuesFollowTheTypeInOdbc3AndOdbc2) {
    // Columns of Accounts: id, name, then the rest in the metadata's order.
    ASSERT_EQ(DAL_OK, VEKColumns(cursor, nullptr, 0, nullptr, 0, "Accounts", SQL_NTS, nullptr, 0));
    Names names = walk(4);
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ("id", names[0]);
    struct Case {
        const char* column;
        int field;
        std::string odbc3;
        std::string odbc2;
    } cases[] = {
        {"born", 5, "91", "9"},        {"born", 14, "9", "9"},   {"born", 15, "1", "1"},
        {"born", 7, "10", "10"},       {"notes", 5, "-10", "-10"}, {"notes", 7, "2147483647", "2147483647"},
        {"amount", 10, "10", "10"},    {"id", 11, "0", "0"},     {"name", 11, "1", "1"},
        {"name", 9, "<NULL>", "<NULL>"},
    };
    for (int version : {3, 2}) {
        link.conn->odbc_version = version;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.column) + " field " + std::to_string(c.field) + " ODBC " +
                         std::to_string(version));
            ASSERT_EQ(DAL_OK, VEKColumns(cursor, nullptr, 0, nullptr, 0, "Accounts", SQL_NTS, c.column, SQL_NTS));
            EXPECT_EQ(Names{version == 3 ? c.odbc3 : c.odbc2}, walk(c.field, true));
        }
    }
    // A text column reports twice its size as octets.
    ASSERT_EQ(DAL_OK, VEKColumns(cursor, nullptr, 0, nullptr, 0, "Accounts", SQL_NTS, "name", SQL_NTS));
    ASSERT_EQ(DAL_OK, vek_catalog_fetch(cursor));
    int32_t size = 0, octets = 0;
    SQLLEN length = 0;
    vek_catalog_get_data(cursor, 7, SQL_C_LONG, &size, sizeof size, &length);
    vek_catalog_get_data(cursor, 16, SQL_C_LONG, &octets, sizeof octets, &length);
    EXPECT_EQ(2 * size, octets);
    EXPECT_GT(size, 0);
}

TEST_F(CatalogWalk, ATextLongerThanTheBufferFillsItLessOne) {
    ASSERT_EQ(DAL_OK, VEKTables(cursor, nullptr, 0, nullptr, 0, "Accounts", SQL_NTS, nullptr, 0));
    ASSERT_EQ(DAL_OK, vek_catalog_fetch(cursor));
    char text[5];
    SQLLEN length = 0;
    EXPECT_EQ(DAL_INFO, vek_catalog_get_data(cursor, 3, SQL_C_CHAR, text, sizeof text, &length));
    EXPECT_STREQ("Acco", text);
    EXPECT_EQ(5, length);
    EXPECT_EQ(DAL_OK, vek_catalog_get_data(cursor, 2, SQL_C_CHAR, text, sizeof text, &length));
    EXPECT_STREQ("DBO", text);
    EXPECT_EQ(3, length);
}

TEST_F(CatalogWalk, KeyWalksNeedAKnownTableAndAKeyColumn) {
    EXPECT_EQ(DAL_NOT_FOUND, VEKPrimaryKeys(cursor, nullptr, 0, nullptr, 0, "Nope", SQL_NTS));
    EXPECT_TRUE(walk(4).empty());
    // The name is compared without regard to case but at its exact length.
    EXPECT_EQ(DAL_NOT_FOUND, VEKPrimaryKeys(cursor, nullptr, 0, nullptr, 0, "accountsX", 9));
    ASSERT_EQ(DAL_OK, VEKPrimaryKeys(cursor, nullptr, 0, nullptr, 0, "accountsX", 8));
    EXPECT_EQ(Names{"id"}, walk(4));
    ASSERT_EQ(DAL_OK, VEKPrimaryKeys(cursor, nullptr, 0, nullptr, 0, "ACCOUNTS", SQL_NTS));
    EXPECT_EQ(Names{"id"}, walk(4));
    ASSERT_EQ(DAL_OK, VEKPrimaryKeys(cursor, nullptr, 0, nullptr, 0, "NoId", SQL_NTS));
    EXPECT_TRUE(walk(4).empty());
    ASSERT_EQ(DAL_OK, VEKSpecialColumns(cursor, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, "Accounts", SQL_NTS, 0, 1));
    EXPECT_EQ(Names{"id"}, walk(2));
    ASSERT_EQ(DAL_OK, VEKSpecialColumns(cursor, SQL_ROWVER, nullptr, 0, nullptr, 0, "Accounts", SQL_NTS, 0, 1));
    EXPECT_TRUE(walk(2).empty());
    ASSERT_EQ(DAL_OK, VEKStatistics(cursor, nullptr, 0, nullptr, 0, "NoId", SQL_NTS, 1, 0));
    EXPECT_EQ(Names{"0"}, walk(7, true));  // only the table's row
    ASSERT_EQ(DAL_OK, VEKStatistics(cursor, nullptr, 0, nullptr, 0, "Accounts", SQL_NTS, 1, 0));
    EXPECT_EQ((Names{"0", "3"}), walk(7, true));
}

TEST_F(CatalogWalk, ForeignKeysAndPrivilegesHaveNoRows) {
    ASSERT_EQ(DAL_OK, VEKForeignKeys(cursor, nullptr, 0, nullptr, 0, "Accounts", SQL_NTS, nullptr, 0, nullptr, 0,
                                     nullptr, 0));
    EXPECT_TRUE(walk(1).empty());
    ASSERT_EQ(DAL_OK, VEKColumnPrivileges(cursor, nullptr, 0, nullptr, 0, "Accounts", SQL_NTS, nullptr, 0));
    EXPECT_TRUE(walk(1).empty());
}

TEST_F(CatalogWalk, DdlIsRefusedWithItsOwnMessage) {
    struct Case {
        std::function<DAL_RESULT()> call;
        const char* message;
    } cases[] = {
        {[&] { return VEKCreateTable(cursor, nullptr, 0, nullptr, 0, nullptr, 0, nullptr); },
         "Driver does not support DDL (CREATE TABLE)"},
        {[&] { return VEKDropTable(cursor, nullptr); }, "Driver does not support DDL (DROP TABLE)"},
        {[&] { return VEKDropIndex(cursor, nullptr, nullptr); }, "Driver does not support DDL (DROP INDEX)"},
        {[&] { return VEKCreateIndex(cursor, nullptr, nullptr, 0, 0, nullptr); },
         "Driver does not support DDL (CREATE INDEX)"},
        {[&] { return VEKGrant(cursor, nullptr, nullptr); }, "Driver does not support DDL (GRANT)"},
        {[&] { return VEKRevoke(cursor, nullptr, nullptr); }, "Driver does not support DDL (REVOKE)"},
        {[&] { return VEKDropColumn(cursor, nullptr, "c", 1); }, "Driver does not support DDL (DROP COLUMN)"},
        {[&] { return VEKAddColumn(cursor, nullptr, 0, nullptr); }, "Driver does not support DDL (ADD COLUMN)"},
    };
    for (const Case& c : cases) {
        crmtest::posted.clear();
        EXPECT_EQ(DAL_ERROR, c.call());
        ASSERT_EQ(1u, crmtest::posted.size());
        EXPECT_EQ("HY000", crmtest::posted[0].sqlstate);
        EXPECT_EQ("Tavelin Marlpit Driver", crmtest::posted[0].origin);
        EXPECT_EQ(c.message, crmtest::posted[0].message);
    }
    // The server keeps no transactions: a commit has nothing to do, a
    // rollback of changes already applied is refused.
    crmtest::posted.clear();
    EXPECT_EQ(DAL_OK, VEKStartTransaction(nullptr, link.conn));
    EXPECT_EQ(DAL_OK, VEKEndTransaction(nullptr, link.conn, SQL_COMMIT));
    EXPECT_TRUE(crmtest::posted.empty());
    EXPECT_EQ(DAL_ERROR, VEKEndTransaction(nullptr, link.conn, SQL_ROLLBACK));
    ASSERT_EQ(1u, crmtest::posted.size());
    EXPECT_EQ("HYC00", crmtest::posted[0].sqlstate);
    EXPECT_NE(std::string::npos, crmtest::posted[0].message.find("cannot be rolled back")) << crmtest::posted[0].message;
}

}  // namespace
