// What the validator asks of the statement a positioned UPDATE names (UPDATE
// ... WHERE CURRENT OF cursor): the query that statement's cursor is open on,
// whose tables and columns the UPDATE may change.
//
// A statement's execution is the engine's, above the validator, so the
// engine registers the answer here (engine/execution.cpp), once, while the
// driver loads. Until then no statement has a query open.
#pragma once

struct STMT;
struct QUERY_SPEC;

using CURSOR_QUERY_FN = QUERY_SPEC* (*)(const STMT* stmt);

void register_cursor_query(CURSOR_QUERY_FN fn);
// The query the statement's current execution runs; none when it runs no
// query (a catalog function, a procedure, nothing).
QUERY_SPEC* cursor_open_query(const STMT* stmt);
