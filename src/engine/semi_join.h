// Correlated EXISTS, IN, ANY and ALL sub-queries as semi-joins.
//
// A sub-query that reads its enclosing queries only through equalities of
// its WHERE's top-level AND chain ("inner expression = outer expression")
// is run once without them; its rows are kept (the inner expressions' values
// and, for IN, its one result column) and indexed by the inner values
// (join_index.h). Each outer row then finds the rows its own values equal,
// instead of running the sub-query again. Sub-queries whose meaning depends
// on the rows they see as a whole (aggregates, GROUP BY, HAVING, TOP,
// DISTINCT, UNION) or that read outer columns any other way stay per outer
// row.
//
// While the outer rows are few against the sub-query's tables (their
// pages, as the links report their sizes), the sub-query runs per outer
// row (a link can look rows up by the outer value); once those runs have
// cost about one read of the tables, it is read once.
#pragma once
#include "engine/evaluator.h"

struct QUERY_SPEC;

// Answers EXISTS (operand none) or IN (operand the left-hand value) over
// the sub-query query from its semi-join: true with *truth TRUE, FALSE or
// UNKNOWN (before any NOT). false when the sub-query is to run for this
// outer row as before. Errors post on the context and throw as the
// evaluator's do.
bool semi_join_answer(EVALCTX* ctx, QUERY_SPEC* query, VALUE* operand, bool in, int* truth);
// The same for "operand op ANY (query)" (all false) or "... ALL (...)":
// TRUE, FALSE or UNKNOWN as SQL defines them over the rows the sub-query
// has for this outer row.
bool semi_join_quantified(EVALCTX* ctx, QUERY_SPEC* query, VALUE* operand, int op, bool all, int* truth);
// Drops the query's semi-join rows (with the execution they were read by).
void release_semi_join(QUERY_SPEC* query);
// Whether the query's current execution is a semi-join's one read (tests).
bool semi_join_built(const QUERY_SPEC* query);
