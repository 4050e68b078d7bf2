// The definition runners through the driver's own entry points, connected to
// the fake SugarCRM server, with the SugarCRM link's definition slots
// replaced by recorders: the argument records each statement hands the link.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "dal/dal.h"
#include "engine/runners.h"
#include "frame/handles.h"
#include "util/fake_sugar.h"
#include "util/odbc_env.h"
#include "util/typed_reading.h"

namespace {

// What the recording slots saw.
struct Seen {
    // Slot names in the order they were called. The tests compare the whole list, so an extra call
    // fails them just as a missing one does.
    std::vector<std::string> calls;
    std::vector<DDL_COLUMN> columns;
    std::vector<DDL_COLUMN> keys;
    std::vector<DDL_ITEM> items;
    // Has one list per item whatever its kind, as check_texts has one text per item, so both are
    // read with the item's own index.
    std::vector<std::vector<std::string>> unique_columns;
    std::vector<std::string> check_texts;
    std::vector<int32_t> default_ints;  // integer defaults, -1 for none
    DDL_INDEX_NAME index{};
    std::vector<DDL_INDEX_COLUMN> index_columns;
    // Starts at neither 0 nor 1, so a test that expects 0 cannot pass when the slot was never
    // called.
    int32_t non_unique = -1;
    std::string table;
};
// The recorders are plain functions outside the fixture, so they write here. SetUp clears it for
// each test; a test that records a second statement must clear it itself, because calls is only
// ever appended to.
Seen seen;

// n, k and m count the columns, the key columns and the other constraints in the three untyped
// arrays. Defaults, item column names and check texts are turned into integers and strings during
// the call, so the tests need not follow the records' pointers once the statement has finished.
DAL_RESULT record_create_table(void*, DAL_TABLEINFO* info, int32_t n, void* columns, int32_t k, void* keys, int32_t m,
                               void* items) {
    seen.calls.push_back("CreateTable");
    seen.table = info->table;
    auto* c = static_cast<DDL_COLUMN*>(columns);
    seen.columns.assign(c, c + n);
    for (int i = 0; i < n; ++i) {
        auto* v = static_cast<VALUE*>(c[i].default_value);
        // A column without a DEFAULT has a null pointer here. Recording -1 for it keeps this list
        // in step with columns: DEFAULT 7 on a gives 7, and b gives -1.
        seen.default_ints.push_back(v ? get_int_from_value(v) : -1);
    }
    auto* kc = static_cast<DDL_COLUMN*>(keys);
    seen.keys.assign(kc, kc + k);
    auto* it = static_cast<DDL_ITEM*>(items);
    seen.items.assign(it, it + m);
    for (int i = 0; i < m; ++i) {
        std::vector<std::string> names;
        for (int j = 0; j < it[i].column_count; ++j) names.push_back(it[i].columns[j].name);
        seen.unique_columns.push_back(names);
        // A std::string cannot be built from a null pointer, so an item without a condition gets
        // an empty text, which also keeps the indexes aligned.
        seen.check_texts.push_back(it[i].check_text ? it[i].check_text : "");
    }
    return DAL_OK;
}
DAL_RESULT record_add_column(void*, DAL_TABLEINFO*, int32_t n, void* columns) {
    seen.calls.push_back("AddColumn");
    auto* c = static_cast<DDL_COLUMN*>(columns);
    seen.columns.assign(c, c + n);
    return DAL_OK;
}
DAL_RESULT record_add_constraint(void*, DAL_TABLEINFO*, int32_t n, void* keys, void*, void*) {
    seen.calls.push_back("AddConstraint");
    auto* c = static_cast<DDL_COLUMN*>(keys);
    seen.keys.assign(c, c + n);
    return DAL_OK;
}
DAL_RESULT record_create_index(void*, DAL_TABLEINFO* info, void* name, int32_t non_unique, int32_t n,
                               void* columns) {
    seen.calls.push_back("CreateIndex");
    seen.table = info->table;
    seen.index = *static_cast<DDL_INDEX_NAME*>(name);
    seen.non_unique = non_unique;
    auto* c = static_cast<DDL_INDEX_COLUMN*>(columns);
    seen.index_columns.assign(c, c + n);
    // Differs from the other recorders' DAL_OK so that the test can see the link's own answer come
    // back as the statement's return code.
    return DAL_INFO;
}
DAL_RESULT record_drop_table(void*, DAL_TABLEINFO* info) {
    seen.calls.push_back("DropTable");
    seen.table = info->table;
    return DAL_OK;
}

class DefinitionRunners : public tvtest::FakeSugarTest {
protected:
    // The slots are reached through the connection's dal, so they are replaced only after
    // connecting. The fatal-failure checks end SetUp before that pointer is followed when opening
    // or connecting failed.
    void SetUp() override {
        tvtest::FakeSugarTest::SetUp();
        seen = Seen{};
        ASSERT_NO_FATAL_FAILURE(odbc.open());
        ASSERT_NO_FATAL_FAILURE(odbc.connect_with_statement(sugar().connection_string()));
        // Must be a reference: the assignments below have to change the link's own table, not a
        // copy. Slots not assigned here keep the functions they had.
        DAL_LINK_OPS& ops = as_dbc(dbc)->dal->links[DAL_LINK_SUGAR]->ops;
        ops.CreateTable = record_create_table;
        ops.AddColumn = record_add_column;
        ops.AddConstraint = record_add_constraint;
        ops.CreateIndex = record_create_index;
        ops.DropTable = record_drop_table;
    }
    void TearDown() override { odbc.close(); }
    SQLRETURN exec(const char* sql) { return SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS); }
    std::string diagnostics() { return tvtest::statement_diagnostics(stmt); }
    tvtest::OdbcEnv odbc;
    // Both references are bound before open() runs and show whatever handles odbc holds later.
    // They stay below odbc because members are initialised in declaration order.
    SQLHDBC& dbc = odbc.dbc;
    SQLHSTMT& stmt = odbc.stmt;
};

TEST_F(DefinitionRunners, CreateTableHandsTheLinkColumnsWithEvaluatedDefaultsKeysAndConstraints) {
    ASSERT_EQ(SQL_SUCCESS, exec("CREATE TABLE Gadgets (a INTEGER DEFAULT 7 NOT NULL, b VARCHAR(10), c INTEGER, "
                                "PRIMARY KEY (a, b), UNIQUE (c), CHECK (a > 0))"))
        << diagnostics();
    ASSERT_EQ(std::vector<std::string>{"CreateTable"}, seen.calls);
    EXPECT_EQ("GADGETS", seen.table) << "undelimited names are folded to upper case";
    ASSERT_EQ(3u, seen.columns.size());
    EXPECT_STREQ("A", seen.columns[0].name);
    EXPECT_EQ(SQL_INTEGER, seen.columns[0].sql_type);
    EXPECT_EQ(1, seen.columns[0].not_null);
    EXPECT_EQ(7, seen.default_ints[0]) << "the default reaches the link evaluated";
    EXPECT_EQ(-1, seen.default_ints[1]);
    EXPECT_STREQ("B", seen.columns[1].name);
    EXPECT_EQ(SQL_VARCHAR, seen.columns[1].sql_type);
    EXPECT_EQ(10, seen.columns[1].length);
    ASSERT_EQ(2u, seen.keys.size());
    EXPECT_STREQ("A", seen.keys[0].name);
    EXPECT_STREQ("B", seen.keys[1].name);
    // PRIMARY KEY (a, b) is not counted here, since it travels in keys; the UNIQUE and the CHECK
    // follow in the order they were written.
    ASSERT_EQ(2u, seen.items.size());
    EXPECT_EQ(DDL_ITEM_UNIQUE, seen.items[0].kind);
    EXPECT_EQ(std::vector<std::string>{"C"}, seen.unique_columns[0]);
    EXPECT_EQ(DDL_ITEM_CHECK, seen.items[1].kind);
    EXPECT_EQ("( A > 0  )", seen.check_texts[1]) << "the condition as the printer writes it";
}

TEST_F(DefinitionRunners, AlterTableAddPrimaryKeyAloneMakesOneConstraintCall) {
    ASSERT_EQ(SQL_SUCCESS, exec("ALTER TABLE Accounts ADD PRIMARY KEY (name)")) << diagnostics();
    ASSERT_EQ(std::vector<std::string>{"AddConstraint"}, seen.calls);
    ASSERT_EQ(1u, seen.keys.size());
    EXPECT_STREQ("name", seen.keys[0].name);

    // Without this, calls would still hold AddConstraint and the next comparison would fail.
    seen = Seen{};
    ASSERT_EQ(SQL_SUCCESS, exec("ALTER TABLE Accounts ADD extra INTEGER NOT NULL")) << diagnostics();
    ASSERT_EQ(std::vector<std::string>{"AddColumn"}, seen.calls);
    ASSERT_EQ(1u, seen.columns.size());
    EXPECT_STREQ("EXTRA", seen.columns[0].name);
    EXPECT_EQ(1, seen.columns[0].not_null);
    EXPECT_EQ(0, seen.columns[0].unique);
}

TEST_F(DefinitionRunners, CreateIndexNamesItsColumnsWithOrdinalsAndOrder) {
    // The link's answer 1 (success with information) is the statement's.
    ASSERT_EQ(SQL_SUCCESS_WITH_INFO, exec("CREATE UNIQUE INDEX ix ON Accounts (name DESC, id)")) << diagnostics();
    ASSERT_EQ(std::vector<std::string>{"CreateIndex"}, seen.calls);
    EXPECT_STREQ("IX", seen.index.name);
    // The flag is the inverse of the keyword: UNIQUE arrives as 0.
    EXPECT_EQ(0, seen.non_unique);
    ASSERT_EQ(2u, seen.index_columns.size());
    EXPECT_STREQ("name", seen.index_columns[0].name);
    EXPECT_EQ(0, seen.index_columns[0].ascending);
    EXPECT_STREQ("id", seen.index_columns[1].name);
    // The ordinal is the column's place in the table, counted from 1, not its place in the index,
    // where id comes second.
    EXPECT_EQ(1, seen.index_columns[1].ordinal) << "id is the first column";
    EXPECT_EQ(1, seen.index_columns[1].ascending);
}

TEST_F(DefinitionRunners, DropTableAndTransactions) {
    ASSERT_EQ(SQL_SUCCESS, exec("DROP TABLE Accounts")) << diagnostics();
    EXPECT_EQ(std::vector<std::string>{"DropTable"}, seen.calls);
    EXPECT_EQ("Accounts", seen.table);
    // No transaction slot is replaced, so these two statements are judged by their return codes
    // alone.
    EXPECT_EQ(SQL_SUCCESS, exec("COMMIT")) << diagnostics();
    EXPECT_EQ(SQL_SUCCESS, exec("ROLLBACK")) << diagnostics();
    EXPECT_EQ(SQL_ERROR, exec("DROP USER bob"));
    EXPECT_NE(std::string::npos, diagnostics().find("VEKDropUser not supported in VEK Driver")) << diagnostics();
}

}  // namespace
