// Correlated EXISTS and IN sub-queries run as semi-joins: the same rows as
// SQLite (and as running the sub-query per outer row) over keys with NULLs
// and duplicates, an empty inner table and NOT IN over NULLs; the inner
// table read once instead of looked up per outer row once lookups would
// cost more; shapes whose meaning needs the per-row run keep it; the kept
// rows spill past work_mem_size; a parameter of the sub-query is read
// again on each execution.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "engine/sort.h"
#include "util/memory_link.h"

namespace {

using memlink::Cell;
using memlink::state;

Cell i(int64_t v) { return v; }
Cell s(const std::string& v) { return v; }
const Cell null{};

// l and r share keys in duplicates, each has keys the other lacks, both
// have NULL keys, r has NULL texts and values; e is empty.
void load_tables() {
    state.tables.clear();
    state.info.clear();
    state.ignore_restrictions = false;
    memlink::Table l, r, e;
    l.columns = {{"lk", SQL_INTEGER}, {"lt", SQL_VARCHAR, 10}, {"lv", SQL_INTEGER}};
    r.columns = {{"rk", SQL_INTEGER}, {"rt", SQL_VARCHAR, 10}, {"rw", SQL_INTEGER}};
    e.columns = {{"ek", SQL_INTEGER}, {"et", SQL_VARCHAR, 10}};
    for (int n = 0; n < 24; ++n) {
        l.rows.push_back({n % 5 == 4 ? null : i(n % 7), n % 6 == 5 ? null : s("t" + std::to_string(n % 4)), i(n)});
        r.rows.push_back({n % 5 == 2 ? null : i((n * 3) % 9), n % 4 == 3 ? null : s("t" + std::to_string(n % 6)),
                          n % 7 == 6 ? null : i(n % 8)});
    }
    state.tables["l"] = l;
    state.tables["r"] = r;
    state.tables["e"] = e;
}

// Sub-queries of one table that read the outer row only through
// equalities: run once.
const char* const decorrelated[] = {
    "SELECT lv FROM l WHERE EXISTS (SELECT * FROM r WHERE rk = lk)",
    "SELECT lv FROM l WHERE NOT EXISTS (SELECT * FROM r WHERE rk = lk)",
    "SELECT lv FROM l WHERE EXISTS (SELECT 1 FROM r WHERE lk = rk AND rw > 2)",
    "SELECT lv FROM l WHERE EXISTS (SELECT * FROM r WHERE rk = lk AND rt = lt)",
    "SELECT lv FROM l WHERE EXISTS (SELECT * FROM r WHERE rk = lk + 1 AND rw < 6)",
    "SELECT lv FROM l WHERE NOT EXISTS (SELECT * FROM r WHERE rk * 2 = lv)",
    "SELECT lv FROM l WHERE lt IN (SELECT rt FROM r WHERE rk = lk)",
    "SELECT lv FROM l WHERE lt NOT IN (SELECT rt FROM r WHERE rk = lk)",
    "SELECT lv FROM l WHERE lv NOT IN (SELECT rw FROM r WHERE rk = lk)",
    "SELECT lv FROM l WHERE lk NOT IN (SELECT rk FROM r WHERE rt = lt)",
    "SELECT lv FROM l WHERE lv IN (SELECT rw + 1 FROM r WHERE rt = lt AND rw > 1)",
    // TRUE, FALSE and UNKNOWN told apart: NOT IN over a NULL is UNKNOWN.
    "SELECT lv, CASE WHEN lt NOT IN (SELECT rt FROM r WHERE rk = lk) THEN 1 "
    "WHEN lt IN (SELECT rt FROM r WHERE rk = lk) THEN 2 ELSE 3 END FROM l",
    "SELECT lv, CASE WHEN lv NOT IN (SELECT rw FROM r WHERE rk = lk) THEN 1 "
    "WHEN lv IN (SELECT rw FROM r WHERE rk = lk) THEN 2 ELSE 3 END FROM l",
    "SELECT lv FROM l WHERE lv < 20 AND (EXISTS (SELECT * FROM r WHERE rk = lk) OR lt = 't1')",
    // An empty inner table.
    "SELECT lv FROM l WHERE EXISTS (SELECT * FROM e WHERE ek = lk)",
    "SELECT lv FROM l WHERE NOT EXISTS (SELECT * FROM e WHERE ek = lk)",
    "SELECT lv FROM l WHERE lt NOT IN (SELECT et FROM e WHERE ek = lk)",
    "SELECT lv FROM l WHERE lt IN (SELECT et FROM e WHERE ek = lk)",
};

// Shapes whose rows depend on the outer row otherwise, or of two tables:
// run per outer row.
const char* const per_row[] = {
    "SELECT lv FROM l WHERE EXISTS (SELECT MAX(rw) FROM r WHERE rk = lk)",
    "SELECT lv FROM l WHERE EXISTS (SELECT rk FROM r WHERE rk = lk GROUP BY rk HAVING COUNT(*) > 2)",
    "SELECT lv FROM l WHERE EXISTS (SELECT * FROM r WHERE rk > lk AND rt = 't1')",
    "SELECT lv FROM l WHERE EXISTS (SELECT * FROM r WHERE rk = lk OR rw = lv)",
    "SELECT lv FROM l WHERE EXISTS (SELECT * FROM r WHERE rk = lk AND rw < lv)",
    "SELECT lv FROM l WHERE lv IN (SELECT rw FROM r WHERE rk = lk AND rw <> lk)",
    "SELECT lv FROM l WHERE lv IN (SELECT MIN(rw) FROM r WHERE rk = lk)",
    // Two tables: read once, they could be a product the equalities narrow.
    "SELECT lv FROM l WHERE EXISTS (SELECT * FROM r, l m WHERE r.rk = l.lk AND m.lv = r.rw)",
};

// Sub-queries inside sub-queries, derived tables and UNION members.
const char* const nested[] = {
    "SELECT lv FROM l WHERE EXISTS (SELECT * FROM r WHERE rk = lk AND EXISTS (SELECT * FROM l m WHERE m.lv = r.rw))",
    "SELECT lv FROM l WHERE EXISTS (SELECT * FROM r WHERE rk = l.lk AND EXISTS (SELECT * FROM r s WHERE s.rw = l.lv))",
    "SELECT lv FROM l WHERE EXISTS (SELECT * FROM r WHERE rk = lk) UNION SELECT rw FROM r WHERE rw IN "
    "(SELECT lv FROM l WHERE lk = rk)",
    "SELECT x.lv FROM (SELECT lv, lk FROM l WHERE NOT EXISTS (SELECT * FROM r WHERE rk = lk)) x WHERE x.lv > 3",
    "SELECT lv FROM l WHERE 1 <= (SELECT COUNT(*) FROM r WHERE rk = lk AND rt IN (SELECT lt FROM l m WHERE m.lk = r.rw))",
};

class SemiJoin : public memlink::Connection {
protected:
    void SetUp() override {
        load_tables();
        Connection::SetUp();
    }
    void TearDown() override {
        sort_forget_budget();
        Connection::TearDown();
    }
    // Starts of the table whose restrictions name column = (a value).
    static int lookups_of(const char* table, const char* column) {
        int n = 0;
        for (const std::string& entry : state.starts)
            if (entry.rfind(std::string(table) + ":", 0) == 0 && entry.find(std::string(column) + " = ") != std::string::npos)
                ++n;
        return n;
    }
    static const char* inner_table(const std::string& sql) {
        return sql.find("FROM e ") != std::string::npos ? "e" : "r";
    }
};

TEST_F(SemiJoin, RowsAgreeWithSQLiteWhateverThePlan) {
    sqlite3* db = memlink::sqlite_copy();
    // One page (read at once), ten pages (lookups first) and unreported.
    for (int32_t inner_rows : {800, 10000, -1})
        for (bool ignore : {false, true}) {
            state.tables["r"].cardinality = inner_rows;
            state.tables["e"].cardinality = inner_rows;
            state.ignore_restrictions = ignore;
            std::vector<const char*> all(std::begin(decorrelated), std::end(decorrelated));
            all.insert(all.end(), std::begin(per_row), std::end(per_row));
            all.insert(all.end(), std::begin(nested), std::end(nested));
            for (const char* sql : all) {
                    SCOPED_TRACE(std::string(sql) + " at " + std::to_string(inner_rows) +
                                 (ignore ? " (link ignores restrictions)" : ""));
                    memlink::Rows expected = tvtest::sorted_rows(memlink::sqlite_rows(db, sql));
                    EXPECT_EQ(expected, tvtest::sorted_rows(query(sql)));
            }
        }
    sqlite3_close(db);
}

TEST_F(SemiJoin, TheInnerTableIsReadOnceWithoutLookups) {
    // Reported at one page: read at once; before, two lookups by the outer
    // row's key came first, and every outer row ran the sub-query again.
    state.tables["r"].cardinality = 800;
    state.tables["e"].cardinality = 800;
    for (const char* sql : decorrelated) {
        SCOPED_TRACE(sql);
        state.starts.clear();
        query(sql);
        const char* inner = inner_table(sql);
        EXPECT_EQ(0, lookups_of(inner, inner[0] == 'e' ? "ek" : "rk"));
        // One read per sub-query of the statement (the CASE forms have two).
        const std::string text = sql;
        const int subqueries = text.find("THEN 2") != std::string::npos ? 2 : 1;
        EXPECT_EQ(subqueries, starts_of(inner));
    }
}

TEST_F(SemiJoin, FewOuterRowsLookTheirRowsUpFirst) {
    const char* sql = "SELECT lv FROM l WHERE EXISTS (SELECT * FROM r WHERE rk = lk)";
    sqlite3* db = memlink::sqlite_copy();
    const memlink::Rows expected = tvtest::sorted_rows(memlink::sqlite_rows(db, sql));
    sqlite3_close(db);
    const struct {
        int32_t rows;
        int lookups;  // then one read, if any
        int reads;
    } cases[] = {
        {5000, 5, 1},     // five pages: five lookups cost as much as a read
        {100000, 20, 0},  // a hundred pages: the 20 outer rows with a key look theirs up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        state.tables["r"].cardinality = c.rows;
        state.starts.clear();
        EXPECT_EQ(expected, tvtest::sorted_rows(query(sql)));
        EXPECT_EQ(c.lookups, lookups_of("r", "rk"));
        EXPECT_EQ(c.lookups + c.reads, starts_of("r"));
    }
}

TEST_F(SemiJoin, QuantifiedComparisonsGiveSQLsThreeTruthValues) {
    // ANY and ALL over the rows of each outer row's key (rw has NULLs): 1
    // TRUE, 0 FALSE, 2 UNKNOWN; SQLite has neither, so its side spells them
    // out. The inner table is read once per sub-query, never looked up.
    const struct {
        const char* driver;
        const char* sqlite;
    } cases[] = {
        {"SELECT lv, CASE WHEN lv > ANY (SELECT rw FROM r WHERE rk = lk) THEN 1 "
         "WHEN NOT (lv > ANY (SELECT rw FROM r WHERE rk = lk)) THEN 0 ELSE 2 END FROM l",
         "SELECT lv, CASE WHEN EXISTS (SELECT 1 FROM r WHERE rk = lk AND lv > rw) THEN 1 "
         "WHEN EXISTS (SELECT 1 FROM r WHERE rk = lk AND rw IS NULL) THEN 2 ELSE 0 END FROM l"},
        {"SELECT lv, CASE WHEN lv >= ALL (SELECT rw FROM r WHERE rk = lk) THEN 1 "
         "WHEN NOT (lv >= ALL (SELECT rw FROM r WHERE rk = lk)) THEN 0 ELSE 2 END FROM l",
         "SELECT lv, CASE WHEN EXISTS (SELECT 1 FROM r WHERE rk = lk AND lv < rw) THEN 0 "
         "WHEN EXISTS (SELECT 1 FROM r WHERE rk = lk AND rw IS NULL) THEN 2 ELSE 1 END FROM l"},
        {"SELECT lv, CASE WHEN lv = ANY (SELECT rw FROM r WHERE rt = lt AND rw > 1) THEN 1 "
         "WHEN NOT (lv = ANY (SELECT rw FROM r WHERE rt = lt AND rw > 1)) THEN 0 ELSE 2 END FROM l",
         "SELECT lv, CASE WHEN EXISTS (SELECT 1 FROM r WHERE rt = lt AND rw > 1 AND lv = rw) THEN 1 "
         "WHEN EXISTS (SELECT 1 FROM r WHERE rt = lt AND rw > 1 AND rw IS NULL) THEN 2 ELSE 0 END FROM l"},
    };
    state.tables["r"].cardinality = 800;
    sqlite3* db = memlink::sqlite_copy();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        state.starts.clear();
        memlink::Rows expected = tvtest::sorted_rows(memlink::sqlite_rows(db, c.sqlite));
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(expected, tvtest::sorted_rows(query(c.driver)));
        EXPECT_EQ(2, starts_of("r"));
        EXPECT_EQ(0, lookups_of("r", "rk") + lookups_of("r", "rt"));
    }
    sqlite3_close(db);
}

TEST_F(SemiJoin, KeptRowsSpillWhenWorkMemoryIsSmall) {
    state.tables["r"].cardinality = 800;
    sqlite3* db = memlink::sqlite_copy();
    sort_set_budget(64);
    set_work_dir("/nonexistent/tvcrm");
    expect_work_file_failure("SELECT lv FROM l WHERE EXISTS (SELECT * FROM r WHERE rk = lk)");
    char dir[] = "/tmp/tvsemiXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    set_work_dir(dir);
    for (const char* sql : decorrelated) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(tvtest::sorted_rows(memlink::sqlite_rows(db, sql)), tvtest::sorted_rows(query(sql)));
    }
    EXPECT_EQ(0, rmdir(dir)) << "the work files are gone once made";
    sqlite3_close(db);
}

TEST_F(SemiJoin, AParameterOfTheSubQueryIsReadOnEachExecution) {
    state.tables["r"].cardinality = 800;
    sqlite3* db = memlink::sqlite_copy();
    const std::string sql = "SELECT lv FROM l WHERE EXISTS (SELECT * FROM r WHERE rk = lk AND rw > ?)";
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(hstmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS));
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &value, 0, &indicator));
    for (int v : {0, 5, 2}) {
        SCOPED_TRACE(v);
        value = v;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(hstmt_))) << diagnostics(hstmt_);
        memlink::Rows rows;
        while (SQL_SUCCEEDED(SQLFetch(hstmt_))) {
            SQLINTEGER lv = 0;
            SQLLEN length = 0;
            SQLGetData(hstmt_, 1, SQL_C_LONG, &lv, 0, &length);
            rows.push_back({std::to_string(lv)});
        }
        SQLFreeStmt(hstmt_, SQL_CLOSE);
        std::string literal = sql;
        literal.replace(literal.find('?'), 1, std::to_string(v));
        EXPECT_EQ(tvtest::sorted_rows(memlink::sqlite_rows(db, literal)), tvtest::sorted_rows(rows));
    }
    SQLFreeStmt(hstmt_, SQL_RESET_PARAMS);
    sqlite3_close(db);
}

}  // namespace
