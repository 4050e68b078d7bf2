/*
 * Checks the truth values, errors and row fetches of EXISTS, IN, quantified, IS NULL and scalar
 * sub-query nodes. The helpers build nodes by hand over a FakeSubquery, whose rows, failures and
 * execution identity a test can change between evaluations. Evaluation goes through truth_of for a
 * truth value or eval for the raw result, where a null pointer means an error with a diagnostic.
 * IN nodes carry a cache of the sub-query's values from one evaluation to the next, so many tests
 * edit one node in place and compare the fetch counter before and after.
 */
#include "eval_fixture.h"

namespace evaltest {
namespace {

class Predicates : public EvalTest {
public:
    // Negation is a flag on the node itself, not a NOT node around it; the same holds for the
    // other helpers here.
    NODE* exists(FakeSubquery* s, bool negated = false) {
        EXISTS_NODE* n = make_node<EXISTS_NODE>(NODE_EXISTS, pool);
        n->query = s->node;
        n->negated = negated;
        return reinterpret_cast<NODE*>(n);
    }
    // Returns the concrete type, unlike its neighbours, so that tests can replace expr or values
    // and inspect the cache fields; as_node converts it for evaluation. Without a sub-query, query
    // stays null and the caller supplies values.
    IN_QUERY_NODE* in(NODE* operand, FakeSubquery* s, bool negated = false) {
        IN_QUERY_NODE* n = make_node<IN_QUERY_NODE>(NODE_IN_QUERY, pool);
        n->expr = operand;
        n->query = s ? s->node : nullptr;
        n->negated = negated;
        return n;
    }
    // The negated flag reverses the whole predicate, not the comparison inside it: NOT 2 >= ALL
    // (2, 1, 3) is true because 2 >= 3 fails.
    NODE* quantified(NODE* operand, int comparison, int quantifier, FakeSubquery* s, bool negated = false) {
        QUANTIFIED_NODE* n = make_node<QUANTIFIED_NODE>(NODE_QUANTIFIED, pool);
        n->expr = operand;
        n->comparison = comparison;
        n->quantifier = quantifier;
        n->query = s->node;
        n->negated = negated;
        return reinterpret_cast<NODE*>(n);
    }
    NODE* is_null(NODE* operand, bool negated = false) {
        IS_NULL_NODE* n = make_node<IS_NULL_NODE>(NODE_IS_NULL, pool);
        n->expr = operand;
        n->negated = negated;
        return reinterpret_cast<NODE*>(n);
    }
    static NODE* as_node(IN_QUERY_NODE* n) { return reinterpret_cast<NODE*>(n); }
};

TEST_F(Predicates, OverEmptyNullAndMatchingSubqueries) {
    FakeSubquery* empty = subquery({});
    // The NULL comes first, so a match on 2 is found only if the scan goes on past an unknown
    // comparison.
    FakeSubquery* with_null = subquery({v_null(VT_INTEGER), v_int(2)});
    FakeSubquery* matching = subquery({v_int(2), v_int(1), v_int(3)});
    struct C {
        const char* name;
        NODE* node;
        int want;
    };
    // An empty set settles the answer even for a NULL operand. Otherwise a deciding row outweighs
    // a NULL: 1 > ALL (NULL, 2) is false because 1 > 2 is, whereas 3 > ALL (NULL, 2) stays
    // unknown. EXISTS counts rows, so a NULL row is enough. Several cases share one sub-query, so
    // each evaluation has to start at its first row.
    const C cases[] = {
        {"x IN empty", as_node(in(lit(v_int(1)), empty)), TRUTH_FALSE},
        {"NULL IN empty", as_node(in(lit(v_null()), empty)), TRUTH_FALSE},
        {"NOT (x IN empty)", logic(OPC_NOT, nullptr, as_node(in(lit(v_int(1)), empty))), TRUTH_TRUE},
        {"x NOT IN empty", as_node(in(lit(v_int(1)), empty, true)), TRUTH_TRUE},
        {"x = ANY empty", quantified(lit(v_int(1)), OP_EQ, QC_ANY, empty), TRUTH_FALSE},
        {"x > ALL empty", quantified(lit(v_int(1)), OP_GT, QC_ALL, empty), TRUTH_TRUE},
        {"EXISTS empty", exists(empty), TRUTH_FALSE},
        {"NOT EXISTS empty", exists(empty, true), TRUTH_TRUE},
        {"1 IN (NULL, 2)", as_node(in(lit(v_int(1)), with_null)), TRUTH_UNKNOWN},
        {"1 NOT IN (NULL, 2)", as_node(in(lit(v_int(1)), with_null, true)), TRUTH_UNKNOWN},
        {"2 IN (NULL, 2)", as_node(in(lit(v_int(2)), with_null)), TRUTH_TRUE},
        {"EXISTS (NULL, 2)", exists(with_null), TRUTH_TRUE},
        {"1 IN (2, 1, 3)", as_node(in(lit(v_int(1)), matching)), TRUTH_TRUE},
        {"1 NOT IN (2, 1, 3)", as_node(in(lit(v_int(1)), matching, true)), TRUTH_FALSE},
        {"5 NOT IN (2, 1, 3)", as_node(in(lit(v_int(5)), matching, true)), TRUTH_TRUE},
        {"NULL IN (2, 1, 3)", as_node(in(lit(v_null()), matching)), TRUTH_UNKNOWN},
        {"3 >= ALL (2, 1, 3)", quantified(lit(v_int(3)), OP_GE, QC_ALL, matching), TRUTH_TRUE},
        {"2 >= ALL (2, 1, 3)", quantified(lit(v_int(2)), OP_GE, QC_ALL, matching), TRUTH_FALSE},
        {"NOT 2 >= ALL (2, 1, 3)", quantified(lit(v_int(2)), OP_GE, QC_ALL, matching, true), TRUTH_TRUE},
        {"0 < SOME (2, 1, 3)", quantified(lit(v_int(0)), OP_LT, QC_SOME, matching), TRUTH_TRUE},
        {"9 < ANY (2, 1, 3)", quantified(lit(v_int(9)), OP_LT, QC_ANY, matching), TRUTH_FALSE},
        {"1 > ALL (NULL, 2)", quantified(lit(v_int(1)), OP_GT, QC_ALL, with_null), TRUTH_FALSE},
        {"3 > ALL (NULL, 2)", quantified(lit(v_int(3)), OP_GT, QC_ALL, with_null), TRUTH_UNKNOWN},
        {"1 = ANY (NULL, 2)", quantified(lit(v_int(1)), OP_EQ, QC_ANY, with_null), TRUTH_UNKNOWN},
        {"2 = ANY (NULL, 2)", quantified(lit(v_int(2)), OP_EQ, QC_ANY, with_null), TRUTH_TRUE},
        {"NULL IS NULL", is_null(lit(v_null())), TRUTH_TRUE},
        {"NULL IS NOT NULL", is_null(lit(v_null()), true), TRUTH_FALSE},
        {"1 IS NULL", is_null(lit(v_int(1))), TRUTH_FALSE},
    };
    for (const C& c : cases) EXPECT_EQ(c.want, truth_of(c.node)) << c.name;
    // Unknown results and empty sets are ordinary outcomes and must not leave a diagnostic.
    EXPECT_EQ(0, diag_count());
}

TEST_F(Predicates, RestrictionModeLeavesLikeAndIsNullUnread) {
    NODE* bad = op(OP_DIV, lit(v_int(1)), lit(v_int(0)));  // would fail if read
    // In restriction mode the predicate yields a NULL value, not a null pointer: undecided, but no
    // error. An evaluated operand would have left a division diagnostic.
    VALUE* v = eval(is_null(bad), EVAL_RESTRICTION);
    ASSERT_NE(nullptr, v);
    EXPECT_TRUE(value_is_null(v));
    EXPECT_EQ(0, diag_count());
}

TEST_F(Predicates, FetchFailuresAreReported) {
    for (int kind = 0; kind < 3; kind++) {
        clear_diags();
        FakeSubquery* s = subquery({v_int(1), v_int(2)});
        s->fail_at = 1;  // the second row's fetch fails
        // Each operand leaves the first row undecided, so the failing second fetch is reached: 9
        // does not match 1, 0 < 1 does not settle ALL, and the scalar form must look for a second
        // row.
        NODE* node = kind == 0   ? as_node(in(lit(v_int(9)), s))
                     : kind == 1 ? quantified(lit(v_int(0)), OP_LT, QC_ALL, s)
                                 : op(OP_EQ, lit(v_int(1)), reinterpret_cast<NODE*>(s->node));
        EXPECT_EQ(nullptr, eval(node)) << kind;
        ASSERT_EQ(1, diag_count()) << kind;
        EXPECT_EQ("Rowset error in sub query", diag().message) << kind;
    }
    clear_diags();
    FakeSubquery* s = subquery({v_int(1)});
    // One row is enough for EXISTS, so only a failure on the very first fetch can reach it.
    s->fail_at = 0;
    EXPECT_EQ(nullptr, eval(exists(s)));
    EXPECT_EQ("Rowset error in sub query", diag().message);
    clear_diags();
    s = subquery({v_int(1)});
    // A failing refresh is told apart from a failing fetch by its SQLSTATE, HY001, the memory
    // allocation error.
    s->refresh_fails = true;
    EXPECT_EQ(nullptr, eval(exists(s)));
    EXPECT_EQ("HY001", diag().sqlstate);
}

TEST_F(Predicates, ScalarSubqueries) {
    FakeSubquery* one = subquery({v_int(5)});
    FakeSubquery* none = subquery({});
    FakeSubquery* two = subquery({v_int(5), v_int(6)});
    EXPECT_EQ(TRUTH_TRUE, truth_of(op(OP_EQ, lit(v_int(5)), reinterpret_cast<NODE*>(one->node))));
    // Comparing with a scalar sub-query that has no row is expected to be false, even for <>, and
    // not unknown.
    EXPECT_EQ(TRUTH_FALSE, truth_of(op(OP_NE, lit(v_int(5)), reinterpret_cast<NODE*>(none->node))));
    VALUE* sum = eval(op(OP_ADD, lit(v_int(1)), reinterpret_cast<NODE*>(one->node)));
    ASSERT_NE(nullptr, sum);
    EXPECT_EQ("6", text_of(sum));
    EXPECT_EQ(0, diag_count());
    // The first row equals 5, yet the second makes the whole expression an error; the answer may
    // not be taken from the first row alone.
    EXPECT_EQ(nullptr, eval(op(OP_EQ, lit(v_int(5)), reinterpret_cast<NODE*>(two->node))));
    EXPECT_EQ("Sub query has more than one row", diag().message);
}

TEST_F(Predicates, InCacheAgreesWithTheScan) {
    // Values that tempt a byte-keyed cache: NULL, a text and the same text
    // with a blank, long texts, binaries of unequal length, 1 and 1.0.
    std::string long_a(600, 'a'), long_b = long_a + "b";
    std::vector<VALUE*> rows = {v_null(VT_CHAR), v_text("abc "), v_text(long_b), v_binary(std::string("\x01\x00", 2)),
                                v_double(1.0), v_text("Abc")};
    std::vector<VALUE*> operands = {v_text("abc"), v_text("abc "), v_text(long_a), v_text(long_b),
                                    v_binary("\x01"), v_binary(std::string("\x01\x00", 2)), v_int(1),
                                    v_null(VT_CHAR), v_text("ABC"), v_text("Abc")};
    for (bool negated : {false, true}) {
        for (VALUE* operand : operands) {
            // The reference: a fresh node, so a full scan.
            FakeSubquery* scan_source = subquery(rows);
            int from_scan = truth_of(as_node(in(lit(operand), scan_source, negated)));
            // A node whose cache was completed by an earlier operand that found nothing.
            FakeSubquery* cached_source = subquery(rows);
            // The operand zzz equals none of the rows, so the scan runs to its end; a match could
            // stop it early and leave the cache incomplete.
            IN_QUERY_NODE* node = in(lit(v_text("zzz")), cached_source, negated);
            truth_of(as_node(node));
            ASSERT_EQ(1, node->cache_complete);
            // Taken after the priming run, so any later increase means that the sub-query was read
            // again.
            int fetches = cached_source->fetches;
            // Only the operand changes. The node keeps its cache, and the answer must equal the
            // one a fresh node gave by scanning.
            node->expr = lit(operand);
            EXPECT_EQ(from_scan, truth_of(as_node(node))) << text_of(operand) << (negated ? " NOT IN" : " IN");
            EXPECT_EQ(fetches, cached_source->fetches) << "the cache answered alone";
        }
    }
    EXPECT_EQ(0, diag_count());
}

TEST_F(Predicates, InCacheIsFreshAfterReexecutionAndRerun) {
    FakeSubquery* s = subquery({v_int(1), v_int(2)});
    IN_QUERY_NODE* node = in(lit(v_int(3)), s);
    EXPECT_EQ(TRUTH_FALSE, truth_of(as_node(node)));
    EXPECT_EQ(1, node->cache_complete);
    // A new execution of the sub-query (new execution record) with new rows.
    s->rows = {v_int(3)};
    // The address of a local merely provides a pointer that differs from the previous one. With
    // the old cache of 1 and 2 the operand 3 would still be false.
    s->spec->exec = &node;  // another execution identity
    EXPECT_EQ(TRUTH_TRUE, truth_of(as_node(node)));
    // A correlated re-run also discards it.
    s->rows = {v_int(4)};
    // Here the execution identity stays the same and only the re-run is signalled. The operand is
    // still 3 and the rows are now just 4, so a kept cache would wrongly answer true.
    s->rerun_next = 1;
    EXPECT_EQ(TRUTH_FALSE, truth_of(as_node(node)));
    EXPECT_EQ(1, node->cache_complete);
    int fetches = s->fetches;
    // The last scan found no match and completed the cache with 4, so this operand is answered
    // without a fetch.
    node->expr = lit(v_int(4));
    EXPECT_EQ(TRUTH_TRUE, truth_of(as_node(node)));
    EXPECT_EQ(fetches, s->fetches);
}

TEST_F(Predicates, InCacheForgetsAPoolThatIsReleased) {
    // The cache lives under the evaluation's pool; when that pool goes the
    // node must not keep a pointer into it.
    FakeSubquery* s = subquery({v_int(1)});
    IN_QUERY_NODE* node = in(lit(v_int(1)), s);
    MEM_HANDLE short_lived = tv_mem_alloc_handle(pool);
    // The context's pool is switched before the first evaluation, so the caches of both IN nodes
    // are allocated under the short-lived pool.
    ctx.pool = short_lived;
    EXPECT_EQ(TRUTH_TRUE, truth_of(as_node(node)));
    EXPECT_EQ(TRUTH_FALSE, truth_of(as_node(in(lit(v_int(2)), s))));
    // Restored before the release, so that the context never refers to a released pool.
    ctx.pool = pool;
    tv_mem_release_handle(short_lived);
    EXPECT_EQ(nullptr, node->cache);
    // With its cache pointer cleared, the node has to build a new cache under the lasting pool and
    // gives the same answer.
    EXPECT_EQ(TRUTH_TRUE, truth_of(as_node(node)));
}

TEST_F(Predicates, InValueList) {
    IN_QUERY_NODE* node = in(lit(v_int(2)), nullptr);
    // The candidates come from a list of expressions instead of rows; the node is then edited in
    // place for each case. With 1 and 2 in the list, 7 NOT IN is true.
    node->values = reinterpret_cast<LIST_NODE*>(list({lit(v_int(1)), lit(v_int(2))}));
    EXPECT_EQ(TRUTH_TRUE, truth_of(as_node(node)));
    node->negated = 1;
    EXPECT_EQ(TRUTH_FALSE, truth_of(as_node(node)));
    node->expr = lit(v_int(7));
    EXPECT_EQ(TRUTH_TRUE, truth_of(as_node(node)));
    node->values = reinterpret_cast<LIST_NODE*>(list({lit(v_null()), lit(v_int(2))}));
    EXPECT_EQ(TRUTH_UNKNOWN, truth_of(as_node(node)));  // 7 NOT IN (NULL, 2): no match, a NULL candidate
    node->negated = 0;
    EXPECT_EQ(TRUTH_UNKNOWN, truth_of(as_node(node)));
    node->expr = lit(v_int(2));
    EXPECT_EQ(TRUTH_TRUE, truth_of(as_node(node)));  // a match wins over the NULL
}

TEST_F(Predicates, UncorrelatedInReadsNoRowsTheSecondTime) {
    FakeSubquery* s = subquery({v_int(1), v_int(2), v_int(3)});
    IN_QUERY_NODE* node = in(lit(v_int(7)), s);
    EXPECT_EQ(TRUTH_FALSE, truth_of(as_node(node)));
    // The operand 7 matched nothing, so the first run read all three rows. Neither the repeated
    // miss nor the later match on 2 may add to this count.
    int fetches = s->fetches;
    EXPECT_EQ(TRUTH_FALSE, truth_of(as_node(node)));
    node->expr = lit(v_int(2));
    EXPECT_EQ(TRUTH_TRUE, truth_of(as_node(node)));
    EXPECT_EQ(fetches, s->fetches);
}

}  // namespace
}  // namespace evaltest
