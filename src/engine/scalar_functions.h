// The scalar-function library: the handlers behind the rows of the function
// catalogue (character, numeric, date and time, system and conversion
// functions) and the dispatch the evaluator calls for a function-call node.
//
// Handlers follow one set of conventions: the result is a new VALUE in the
// context's pool; a NULL argument gives a NULL result of the function's type
// unless the function says otherwise; a long character argument is read
// whole; an error posts one diagnostic on the context's statement (level 1,
// origin "ODBC3.0"), sets the context's status to -1 and throws EngineError.
#pragma once
#include "sql/function_catalogue.h"
#include "support/value.h"

struct EVALCTX;
struct NODE;

// Calls the row's handler with the call's arguments (VALUE*s, or the nodes
// of arguments whose mask is exactly FM_KEY or FM_ANY). With a visit function
// only IFNULL's handler runs (it walks its first argument); every other row
// gives none. A handler that cannot make its value gives none (the evaluator
// reports HY001).
VALUE* execute_function(const FUNCTION_ENTRY* row, EVALCTX* ctx, int argc, void** args, FUNCTION_VISIT visit,
                        void* visit_arg);

// TRIM([LEADING | TRAILING | BOTH] [character] FROM source): the TRIM node
// (kind 145) that a function-call node with the TRIM id holds.
VALUE* evaluate_trim(NODE* trim, EVALCTX* ctx);

// Attaches every handler to the catalogue. Runs once per process; called by
// execute_function itself, so that callers need not.
void register_scalar_functions();
