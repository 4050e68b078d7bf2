// Global rewriting without running sub-queries: the hand-over decision, the
// movable part of a condition, and the grouping of one link's tables into a
// derived table.
#include "engine/rewrite.h"
#include "engine/query_fixture.h"
#include "sql/parser.h"
#include "stmt/execute.h"

namespace qtest {
namespace {

void load_three_tables() {
    auto& tables = memlink::state.tables;
    tables.clear();
    tables["a"] = memlink::Table{.columns = {{"x", SQL_INTEGER, 0}, {"p", SQL_INTEGER, 0}}};
    tables["b"] = memlink::Table{.columns = {{"y", SQL_INTEGER, 0}}};
    tables["c"] = memlink::Table{.columns = {{"z", SQL_INTEGER, 0}, {"q", SQL_VARCHAR, 10}}};
}

// Printed text without blanks and parentheses.
std::string bare(const std::string& text) {
    std::string out;
    for (char ch : text)
        if (ch != ' ' && ch != '(' && ch != ')') out += ch;
    return out;
}

class Rewrite : public QueryTest {
protected:
    void SetUp() override {
        load_three_tables();
        memlink::state.offers_prepare = true;
        QueryTest::SetUp();
    }
    NODE* where() { return node_as<QUERY_SPEC_NODE>(query()->query_node)->where; }
};

TEST_F(Rewrite, OnlyCompleteConditionsOrTopLevelConjunctsMove) {
    struct {
        const char* where;
        int status;
        const char* moved;  // printed, "" for none
    } cases[] = {
        {"a.x = 1 AND b.y = 2", 1, "A.X=1"},
        {"b.y = 2 AND c.z > 3", 1, "C.Z>3"},
        {"a.x = c.z", 1, "A.X=C.Z"},
        {"1 = 1", 2, "1=1"},
        {"a.x = 1 OR b.y = 2", 0, ""},
        {"a.x = b.y", 0, ""},
        {"NOT (a.x = 1 AND b.y = 2)", 0, ""},
        {"(a.x = 1 AND b.y = 2) OR c.z = 3", 0, ""},
        {"a.x + 1 > 2 AND NOT (c.z = 3)", 1, "A.X+1>2ANDC.Z<>3"},
        {"a.x = 1 AND (c.z = 2 OR c.q = 'k') AND b.y = 4", 1, "A.X=1ANDC.Z=2ORC.Q='k'"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.where);
        prepare(std::string("SELECT a.x FROM a, b, c WHERE ") + c.where);
        query()->tables[1]->info.pass_through = 0;  // b belongs elsewhere
        VALIDATE_CTX ctx{};
        ctx.stmt = stmt();
        int status = -1;
        NODE* moved = move_condition(where(), &ctx, &status, query(), query()->tables[0]->info.link_index);
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(c.moved, moved ? bare(sql92_expression_text(moved)) : std::string());
    }
}

TEST_F(Rewrite, HandOverNeedsOneLinkThatTakesWholeStatements) {
    prepare("SELECT x FROM a WHERE x > 1");
    decide_handover(query());
    EXPECT_EQ(1, query()->handed_over);
    EXPECT_EQ(query()->tables[0]->info.link_index, query()->link_index);
    prepare("SELECT x FROM a, (SELECT y FROM b) d");
    decide_handover(query());
    EXPECT_EQ(0, query()->handed_over) << "a derived table that is not handed over keeps the query";
}

TEST_F(Rewrite, WithoutTheSwitchesTheQueryStaysAsValidated) {
    prepare("SELECT a.x, c.z FROM a, b, c WHERE a.x = c.z AND b.y = 1");
    NODE* result = nullptr;
    ASSERT_EQ(0, global_opt(stmt(), reinterpret_cast<NODE*>(query()), &result));
    EXPECT_EQ(reinterpret_cast<NODE*>(query()), result);
}

TEST_F(Rewrite, TablesOfOneLinkBecomeOneDerivedTable) {
    as_dbc(dbc_)->relational_opt = 1;
    // b is a view of another link here: only a and c are grouped.
    prepare("SELECT a.x, b.y, c.q FROM a, b, c WHERE a.x = c.z AND b.y = 1");
    query()->tables[1]->info.pass_through = 0;
    query()->tables[1]->info.link_index = DAL_LINK_INFO_SCHEMA;
    NODE* result = nullptr;
    ASSERT_EQ(0, global_opt(stmt(), reinterpret_cast<NODE*>(query()), &result)) << diagnostic();
    auto* q = reinterpret_cast<QUERY_SPEC*>(result);
    ASSERT_NE(reinterpret_cast<NODE*>(query()), result);
    ASSERT_EQ(2, q->table_count);
    ASSERT_EQ(NODE_QUERY, node_kind(q->tables[0]->source));
    QUERY_SPEC* derived = node_as<QUERY_NODE>(q->tables[0]->source)->validated;
    ASSERT_NE(nullptr, derived);
    EXPECT_EQ(2, derived->table_count);
    EXPECT_EQ("SELECT*FROMA,CWHEREA.X=C.Z", bare(sql92_expression_text(q->tables[0]->source)));
    EXPECT_EQ(3, q->item_count) << "the result keeps its columns";
    EXPECT_NE(nullptr, node_as<QUERY_SPEC_NODE>(q->query_node)->where) << "the outer condition stays";
}

TEST_F(Rewrite, AQueryWithOrderByOrAWildcardIsNeverGrouped) {
    as_dbc(dbc_)->relational_opt = 1;
    for (const char* sql : {"SELECT a.x, c.z FROM a, c ORDER BY 1", "SELECT * FROM a, c"}) {
        SCOPED_TRACE(sql);
        prepare(sql);
        NODE* result = nullptr;
        ASSERT_EQ(0, global_opt(stmt(), reinterpret_cast<NODE*>(query()), &result));
        EXPECT_EQ(2, reinterpret_cast<QUERY_SPEC*>(result)->table_count);
        EXPECT_EQ(nullptr, reinterpret_cast<QUERY_SPEC*>(result)->tables[0]->source);
    }
}

}  // namespace
}  // namespace qtest
