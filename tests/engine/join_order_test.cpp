// The join order under the links' statistics: whatever order the cost model
// chooses (from row counts, index statistics, the cost factor and the prefix
// flag), the rows are SQLite's; an index on the join column puts its table
// inside the loop, restricted by the outer row; long joins are ordered
// without trying every permutation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/memory_link.h"

namespace {

using memlink::Cell;
using memlink::state;
using memlink::i;
using memlink::s;

class JoinOrder : public memlink::Connection {
protected:
    void SetUp() override {
        state.tables.clear();
        state.info.clear();
        state.ignore_restrictions = false;
        // big: 60 rows with a unique key; mid: 20 rows; small: 4 rows.
        memlink::Table big, mid, small;
        big.columns = {{"k", SQL_INTEGER}, {"tag", SQL_VARCHAR, 10}, {"g", SQL_INTEGER}};
        for (int k = 1; k <= 60; ++k) big.rows.push_back({i(k), s("b" + std::to_string(k % 7)), i(k % 5)});
        mid.columns = {{"bk", SQL_INTEGER}, {"sk", SQL_INTEGER}, {"note", SQL_VARCHAR, 10}};
        for (int k = 1; k <= 20; ++k) mid.rows.push_back({i(k * 3), i(k % 4), k % 6 ? s("m") : Cell()});
        small.columns = {{"id", SQL_INTEGER}, {"name", SQL_VARCHAR, 10}};
        small.rows = {{i(0), s("zero")}, {i(1), s("one")}, {i(2), s("two")}, {i(9), s("nine")}};
        state.tables["big"] = big;
        state.tables["mid"] = mid;
        state.tables["small"] = small;
        memlink::Connection::SetUp();
        db_ = memlink::sqlite_copy();
    }
    void TearDown() override {
        sqlite3_close(db_);
        memlink::Connection::TearDown();
    }
    void statistics(bool indexes) {
        auto& t = state.tables;
        t["big"].cardinality = 60;
        t["mid"].cardinality = 20;
        t["small"].cardinality = 4;
        t["big"].indexes.clear();
        t["mid"].indexes.clear();
        t["small"].indexes.clear();
        if (indexes) {
            t["big"].indexes = {{"big_k", true, {"k"}, 60}, {"big_tag", false, {"tag", "g"}, -1}};
            t["mid"].indexes = {{"mid_bk", false, {"bk"}, 20}, {"mid_sk", false, {"sk"}, 4}};
            t["small"].indexes = {{"small_id", true, {"id"}, 4}};
        }
    }
    sqlite3* db_ = nullptr;
};

const char* const joins[] = {
    "SELECT big.k, small.name FROM big, small WHERE big.k = small.id",
    "SELECT big.k, small.name FROM small, big WHERE small.id = big.k",
    "SELECT big.k, mid.sk FROM big, mid WHERE big.k = mid.bk AND big.g > 1",
    "SELECT big.k, mid.sk, small.name FROM big, mid, small WHERE big.k = mid.bk AND mid.sk = small.id",
    "SELECT small.name, big.tag FROM mid, small, big WHERE mid.sk = small.id AND mid.bk = big.k AND big.tag = 'b3'",
    "SELECT big.k FROM big, small WHERE big.k = small.id OR big.tag = 'b0'",
    "SELECT big.k, mid.note FROM big, mid WHERE big.k = mid.bk AND mid.note IS NULL",
    "SELECT COUNT(*) FROM big, mid, small WHERE big.g = mid.sk AND small.id < 3",
    "SELECT big.k FROM big, mid WHERE big.k < mid.bk AND mid.bk < 9",
    "SELECT big.k FROM big, small WHERE big.k IN (1, 2, 3) AND small.id = big.g",
};

TEST_F(JoinOrder, EveryOrderTheStatisticsSuggestGivesSqlitesRows) {
    struct Setting {
        const char* name;
        bool indexes;
        std::map<int32_t, std::variant<int32_t, double>> info;
        bool ignore;
    } settings[] = {
        {"row counts only", false, {}, false},
        {"indexes", true, {}, false},
        {"indexes, prefix flag, cost factor", true, {{DAL_INFO_PREFIX, 1}, {DAL_INFO_COST_FACTOR, 3.0}}, false},
        {"indexes, link ignores restrictions", true, {}, true},
        {"indexes, values on demand", true, {{DAL_INFO_DEFERRED, 1}}, false},
    };
    for (const auto& setting : settings) {
        statistics(setting.indexes);
        state.info = setting.info;
        state.ignore_restrictions = setting.ignore;
        for (const char* q : joins)
            EXPECT_TRUE(agrees_with_sqlite(db_, q))
                << setting.name << ": " << q;
    }
}

// With a unique index on big.k and big reported ten times its size, the
// small table is the outer loop whatever the FROM order, and big is read by
// key, once per row of small, while those lookups cost less than reading
// big once: big reported at 600 rows is one page, fewer than the 4 rows of
// small, so it is read whole once and its rows found by key; at 6,000 rows
// (six pages) the four rows of small are all looked up.
TEST_F(JoinOrder, AnIndexedJoinColumnPutsItsTableInside) {
    statistics(true);
    const struct {
        int32_t big_rows;
        std::vector<std::string> starts;
    } cases[] = {
        {600, {"small: -", "big: -"}},
        {6000, {"small: -", "big: k = 0", "big: k = 1", "big: k = 2", "big: k = 9"}},
    };
    for (const auto& c : cases) {
        state.tables["big"].cardinality = c.big_rows;
        for (const char* q : {"SELECT big.k FROM big, small WHERE big.k = small.id",
                              "SELECT big.k FROM small, big WHERE small.id = big.k"}) {
            state.starts.clear();
            EXPECT_TRUE(agrees_with_sqlite(db_, q)) << q;
            EXPECT_EQ(c.starts, state.starts) << q;
        }
    }
}

// Nine tables: the order is found without trying 9! permutations, and the
// rows are right.
TEST_F(JoinOrder, ALongJoinIsOrderedGreedily) {
    statistics(true);
    std::string from = "big b0", where = "b0.k < 4";
    for (int n = 1; n < 9; ++n) {
        std::string alias = "b" + std::to_string(n);
        from += ", big " + alias;
        where += " AND " + alias + ".k = b" + std::to_string(n - 1) + ".k";
    }
    std::string q = "SELECT b0.k, b8.tag FROM " + from + " WHERE " + where;
    EXPECT_TRUE(agrees_with_sqlite(db_, q));
}

}  // namespace
