// Rewrites made while parsing give every comparison nodes of its own: no node
// of a tree is reachable twice, so a set function inside a rewritten
// predicate is one aggregate per comparison and later stages may change one
// copy without touching another.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "sexpr.h"

namespace {

using sqltest::Parsed;

// Nodes reached more than once from the root.
int shared_nodes(const NODE* root) {
    std::set<const NODE*> seen;
    std::vector<const NODE*> todo{root};
    int shared = 0;
    while (!todo.empty()) {
        const NODE* n = todo.back();
        todo.pop_back();
        if (!seen.insert(n).second) {
            ++shared;
            continue;
        }
        node_children(
            n, [](NODE* child, void* user) { static_cast<std::vector<const NODE*>*>(user)->push_back(child); }, &todo);
    }
    return shared;
}

const OPERATOR_NODE* where_of(const Parsed& p) {
    auto* stmt = static_cast<QUERY_STMT_NODE*>(p.statement());
    return node_as<OPERATOR_NODE>(stmt->query->query->spec->where);
}

TEST(ParseRewrites, BetweenAndInCopyTheTestedExpression) {
    Parsed between("SELECT a FROM t WHERE x + 1 BETWEEN 1 AND 2");
    ASSERT_EQ(between.result, 0);
    const OPERATOR_NODE* w = where_of(between);
    auto* ge = node_as<OPERATOR_NODE>(w->left);
    auto* le = node_as<OPERATOR_NODE>(w->right);
    EXPECT_NE(ge->left, le->left);
    EXPECT_EQ(sql92_expression_text(ge->left), sql92_expression_text(le->left));

    Parsed in("SELECT a FROM t WHERE UCASE(x) NOT IN ('A', 'B', 'C')");
    ASSERT_EQ(in.result, 0);
    EXPECT_EQ(shared_nodes(static_cast<NODE*>(in.statement())), 0);
    EXPECT_EQ(in.tree(),
              "(select (items A) (from T) (where (and (and (<> (fn UCASE X) 'A') (<> (fn UCASE X) 'B')) "
              "(<> (fn UCASE X) 'C'))))");
}

TEST(ParseRewrites, SetFunctionInsideBetweenIsOnePerComparison) {
    Parsed p("SELECT a FROM t GROUP BY a HAVING COUNT(DISTINCT b) BETWEEN 2 AND 5");
    ASSERT_EQ(p.result, 0);
    auto* stmt = static_cast<QUERY_STMT_NODE*>(p.statement());
    auto* having = node_as<OPERATOR_NODE>(stmt->query->query->having);
    auto* first = node_as<SET_FUNCTION_NODE>(node_as<OPERATOR_NODE>(having->left)->left);
    auto* second = node_as<SET_FUNCTION_NODE>(node_as<OPERATOR_NODE>(having->right)->left);
    ASSERT_EQ(first->kind, NODE_SET_FUNCTION);
    ASSERT_EQ(second->kind, NODE_SET_FUNCTION);
    EXPECT_NE(first, second);
    EXPECT_NE(first->distinct_arg, second->distinct_arg);
}

TEST(ParseRewrites, NoNodeIsSharedAnywhereInTheCorpus) {
    std::ifstream in(std::string(TV_SOURCE_DIR) + "/tests/sql/corpus.sql");
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        Parsed p(line);
        ASSERT_EQ(p.result, 0) << line;
        EXPECT_EQ(shared_nodes(reinterpret_cast<NODE*>(p.handle->statements)), 0) << line;
        ++checked;
    }
    EXPECT_GT(checked, 150);
}

TEST(ParseRewrites, FunctionNodesCarryTheirCatalogueRow) {
    Parsed p("SELECT {fn SUBSTR(a, 1, 2)}, SUBSTRING(a FROM 1), {fn LCASE(a)}, TRIM(a) FROM t");
    ASSERT_EQ(p.result, 0);
    auto* stmt = static_cast<QUERY_STMT_NODE*>(p.statement());
    int expected_ids[] = {60, -4, 30, -5};
    int i = 0;
    for (void* item : ListItems(stmt->query->query->spec->select_list->list)) {
        auto* f = node_as<FUNCTION_NODE>(static_cast<SELECT_ITEM_NODE*>(item)->expr);
        ASSERT_EQ(f->kind, NODE_FUNCTION);
        EXPECT_EQ(f->id, expected_ids[i]);
        EXPECT_EQ(f->entry, sql92_get_function_info(f->id)) << f->id;
        ++i;
    }
    // TRIM has no catalogue row.
    EXPECT_EQ(sql92_get_function_info(-5), nullptr);
}

TEST(ParseRewrites, TopZeroIsKeptApartFromNoTop) {
    Parsed zero("SELECT TOP 0 a FROM t");
    Parsed none("SELECT a FROM t");
    auto spec = [](const Parsed& p) { return static_cast<QUERY_STMT_NODE*>(p.statement())->query->query->spec; };
    EXPECT_EQ(spec(zero)->top, 0);
    EXPECT_EQ(spec(zero)->top_given, 1);
    EXPECT_EQ(spec(none)->top, 0);
    EXPECT_EQ(spec(none)->top_given, 0);
    Parsed huge("SELECT TOP 99999999999 a FROM t");
    EXPECT_EQ(spec(huge)->top, INT32_MAX);
}

}  // namespace
