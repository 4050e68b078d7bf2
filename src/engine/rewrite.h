// Global query rewriting, run on a SELECT statement's validated query before
// each execution (global_opt, which the statement life cycle calls): decides whether the whole query could be handed to one
// link, groups the tables of one link into a derived table that link can be
// given as a unit (connection switch relational_opt), and replaces
// uncorrelated IN and scalar sub-queries by their values (in_expansion).
// Every change is made on the parse tree, which is then validated again.
#pragma once
#include "sql/validated.h"

// Sets the query's hand-over flag and link index.
void decide_handover(QUERY_SPEC* query);

// The part of an expression that can be evaluated inside a derived query
// over the tables of one link, as a copy; *status 0 cannot be moved, 1 uses
// only columns of the link's tables, 2 constant, 3 refers to other tables
// (such parts are never moved: the outer condition still holds them).
NODE* move_condition(NODE* expression, VALIDATE_CTX* ctx, int* status, QUERY_SPEC* outer, int link_index);

// The rewriting loop over a SELECT statement's query: the query to execute
// (the same one when nothing changed), or none after a validation error
// (posted; *error holds the validator's code).
QUERY_SPEC* rewrite_query(QUERY_SPEC* query, VALIDATE_CTX* ctx, int* error);

// Rewrites a validated statement before it runs: *result is what to execute
// (a single SELECT query's rewritten query, else validated itself). 0, or the
// validator's code (-1 when it gives none) after a posted diagnostic.
int global_opt(STMT* stmt, NODE* validated, NODE** result);
