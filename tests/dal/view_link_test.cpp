// The view link through the multiplexor: its type information, its empty
// view store and its refusals.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "stmt/catalog_fixture.h"
#include "dal/type_tables.h"
#include "dal/views.h"

namespace {

using catalogtest::CatalogConnection;

class ViewLink : public CatalogConnection {
protected:
    void TearDown() override {
        if (it_) DALCloseIterator(it_);
        it_ = nullptr;
        CatalogConnection::TearDown();
    }
    DAL_ITERATOR* iterator() {
        if (!it_) it_ = DALOpenIterator(stmt_, dbc_->dal);
        return it_;
    }
    // The DATA_TYPE and TYPE_NAME of every type row the link gives.
    std::vector<std::pair<int, std::string>> types(int32_t sql_type) {
        std::vector<std::pair<int, std::string>> out;
        EXPECT_EQ(DAL_OK, DALGetTypeInfo(iterator(), sql_type));
        DAL_RESULT r;
        while ((r = DALFetch(it_)) == DAL_OK) {
            int32_t type = 0;
            char name[128] = "";
            SQLLEN length = 0;
            EXPECT_EQ(DAL_OK, DALGetData(it_, 2, SQL_C_LONG, &type, sizeof type, &length));
            EXPECT_EQ(DAL_OK, DALGetData(it_, 1, SQL_C_CHAR, name, sizeof name, &length));
            out.emplace_back(type, name);
        }
        EXPECT_EQ(DAL_NO_DATA, r);
        return out;
    }
    DAL_ITERATOR* it_ = nullptr;
};

TEST_F(ViewLink, TypeRowsComeInTableOrderFromTheConnectionsVersion) {
    auto all = types(SQL_ALL_TYPES);
    ASSERT_EQ(36u, all.size());
    EXPECT_EQ(std::make_pair(1, std::string("CHARACTER")), all[0]);
    // Every interval type, YEAR TO MONTH among them.
    EXPECT_NE(all.end(), std::find(all.begin(), all.end(), std::make_pair(107, std::string("INTERVAL YEAR TO MONTH"))));
    EXPECT_EQ(std::make_pair(4, std::string("INTEGER AUTONUMBER")), all[10]);
    EXPECT_EQ(std::make_pair(113, std::string("INTERVAL MINUTE TO SECOND")), all.back());
    // An ODBC 2 type code asks for its ODBC 3 row.
    auto dates = types(SQL_DATE);
    ASSERT_EQ(1u, dates.size());
    EXPECT_EQ(91, dates[0].first);
    EXPECT_EQ(view_type_table(3), view_current_type_table());
}

TEST_F(ViewLink, AnOdbc2ConnectionHasItsOwnTable) {
    close();
    open(SQL_OV_ODBC2);
    auto all = types(SQL_ALL_TYPES);
    ASSERT_EQ(23u, all.size());
    EXPECT_EQ(11, all.back().first);
    auto stamps = types(SQL_TYPE_TIMESTAMP);
    ASSERT_EQ(1u, stamps.size());
    EXPECT_EQ(11, stamps[0].first);
    EXPECT_EQ(view_type_table(2), view_current_type_table());
}

TEST_F(ViewLink, TextsAreCutToTheCallersBuffer) {
    ASSERT_EQ(DAL_OK, DALGetTypeInfo(iterator(), SQL_VARCHAR));
    ASSERT_EQ(DAL_OK, DALFetch(it_));
    char name[6];
    std::memset(name, 'x', sizeof name);
    SQLLEN length = 0;
    EXPECT_EQ(DAL_INFO, DALGetData(it_, 1, SQL_C_CHAR, name, sizeof name, &length));
    EXPECT_STREQ("CHARA", name);
    EXPECT_EQ(17, length);
}

TEST_F(ViewLink, TheStoreHoldsNoViews) {
    char sql[VIEW_SQL_SIZE];
    EXPECT_EQ(0, get_sql(dbc_, "", "", "v", sql, nullptr));
    DAL_TABLEINFO info{};
    EXPECT_EQ(DAL_NOT_FOUND, view_link_ops.GetTableInfo(stmt_, dbc_->dal->links[0]->handle, nullptr, 0, nullptr, 0,
                                                       "v", SQL_NTS, &info));
    VIEW_STORE_WALK walk{};
    char c[VIEW_NAME_SIZE], s[VIEW_NAME_SIZE], v[VIEW_NAME_SIZE];
    EXPECT_EQ(0, view_store_enum(&walk, dbc_, c, s, v, 0));
    view_store_enum(&walk, dbc_, nullptr, nullptr, nullptr, 2);
    EXPECT_EQ(-1, DALRemoveView(stmt_, "", "", "v", 2));
    DAL_TABLEINFO dropped{};
    dropped.link_index = 2;
    EXPECT_EQ(0, drop_matching_view(stmt_, &dropped));
    // Catalog calls over the store give no rows, whatever the arguments.
    ASSERT_EQ(SQL_SUCCESS, SQLTables(hstmt_, nullptr, 0, nullptr, 0, nullptr, 0, (SQLCHAR*)"VIEW", SQL_NTS));
    EXPECT_TRUE(rows().empty());
    SQLFreeStmt(hstmt_, SQL_CLOSE);
    ASSERT_EQ(SQL_SUCCESS, SQLColumns(hstmt_, nullptr, 0, (SQLCHAR*)"%", SQL_NTS, nullptr, 0, nullptr, 0));
    EXPECT_TRUE(rows().empty());
}

TEST_F(ViewLink, GrantIsRefusedWithItsMessageAndChangesSilently) {
    DAL_TABLEINFO info{};
    info.link_index = DAL_LINK_VIEWS;
    EXPECT_EQ(DAL_ERROR, DALGrant(iterator(), &info, nullptr));
    DiagRecordView r;
    ASSERT_TRUE(DiagGetRecord(stmt_->diag, 1, &r));
    EXPECT_EQ("HY000", r.sqlstate);
    EXPECT_EQ("General error: Permissions not currently supported on VIEWS", r.message);
    SetupErrorHeader(stmt_->diag, 0);
    int64_t rows_changed = 0;
    EXPECT_EQ(DAL_ERROR, DALInsert(it_, &info, 0, nullptr, &rows_changed, nullptr));
    EXPECT_EQ(0, DiagRecordCount(stmt_->diag));
}

}  // namespace
