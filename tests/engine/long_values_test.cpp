// Long values read by a scan are kept with the rows that carry them: a
// sorted result delivers each row's own value without reading its table
// again, a join's kept rows carry theirs, and both keep giving SQLite's
// values when they go to a work file for want of memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "engine/sort.h"
#include "support/connattr.h"
#include "util/memory_link.h"

namespace {

using memlink::Cell;
using memlink::state;

// d: 24 documents in 4 groups, with bodies of many lengths, NULL, empty and
// multi-byte; p: the groups, each with a value.
void load_tables() {
    state.tables.clear();
    state.info.clear();
    state.ignore_restrictions = false;
    memlink::Table d, p;
    d.columns = {{"id", SQL_INTEGER}, {"grp", SQL_INTEGER}, {"body", SQL_LONGVARCHAR}};
    d.keys = {"id"};
    p.columns = {{"pk", SQL_INTEGER}, {"pv", SQL_INTEGER}};
    for (int n = 0; n < 24; ++n) {
        Cell body;
        if (n % 5 == 3) body = Cell{};
        else if (n % 7 == 6) body = std::string();
        else body = std::string(static_cast<size_t>(n * 37 % 900), static_cast<char>('a' + n % 26)) + "\xC3\xA9" +
                    std::to_string(n);
        d.rows.push_back({int64_t{n}, int64_t{n % 4}, body});
    }
    for (int g = 0; g < 4; ++g) p.rows.push_back({int64_t{g}, int64_t{(g * 5) % 3}});
    d.cardinality = 800;
    p.cardinality = 4;
    state.tables["d"] = d;
    state.tables["p"] = p;
}

struct Case {
    const char* sql;
    bool ordered;  // compared in order (else as sorted rows)
    bool spills;   // with a budget of a few bytes its kept values need a work file
};

const Case cases[] = {
    {"SELECT id, body FROM d ORDER BY grp DESC, id", true, true},
    {"SELECT body, id FROM d WHERE grp <> 2 ORDER BY id DESC", true, true},
    {"SELECT id, body FROM d WHERE grp = 1 UNION ALL SELECT id, body FROM d WHERE grp = 3 ORDER BY 1", true, true},
    {"SELECT p.pv, d.id, d.body FROM p, d WHERE d.grp = p.pk ORDER BY p.pv, d.id", true, true},
    {"SELECT d.id, d.body FROM p, d WHERE d.grp = p.pk AND p.pv > 0", false, true},
    // d read once as the outer table, p kept.
    {"SELECT d.id, d.body FROM p, d WHERE d.grp < p.pk", false, false},
};

class LongValues : public memlink::Connection {
protected:
    void SetUp() override {
        load_tables();
        Connection::SetUp();
    }
    void TearDown() override {
        sort_forget_budget();
        Connection::TearDown();
    }
    void expect_sqlite_rows(sqlite3* db) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sql);
            ASSERT_FALSE(memlink::sqlite_rows(db, c.sql).empty());
            EXPECT_TRUE(agrees_with_sqlite(db, c.sql, c.ordered));
        }
    }
};

TEST_F(LongValues, RowsCarryTheirOwnLongValues) {
    sqlite3* db = memlink::sqlite_copy();
    expect_sqlite_rows(db);
    sqlite3_close(db);
}

TEST_F(LongValues, KeptLongValuesSpillWhenWorkMemoryIsSmall) {
    sqlite3* db = memlink::sqlite_copy();
    // A budget of a few bytes: the kept values go to a work file. A
    // directory that does not exist makes the spill visible as a failure.
    sort_set_budget(64);
    set_work_dir("/nonexistent/tvcrm");
    for (const Case& c : cases) {
        if (!c.spills) continue;
        SCOPED_TRACE(c.sql);
        SQLRETURN rc = SQL_SUCCESS;
        query(c.sql, &rc);
        EXPECT_EQ(SQL_ERROR, rc);
        // The sort's own work file or the kept values'.
        const std::string d = diagnostics(hstmt_);
        EXPECT_TRUE(d.find("work file") != std::string::npos || d.find("FILEOPEN") != std::string::npos) << d;
        SQLFreeStmt(hstmt_, SQL_CLOSE);
        // Every table the failed query read is let go.
        EXPECT_EQ(0, state.open_iterators);
    }
    char dir[] = "/tmp/tvlongXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    set_work_dir(dir);
    expect_sqlite_rows(db);
    EXPECT_EQ(0, rmdir(dir)) << "the work files are gone once made";
    sqlite3_close(db);
}

}  // namespace
