// The static catalogue of scalar functions: 87 named rows sorted by name
// (case-insensitive), then 8 rows with negative ids for the SQL-92 syntax
// forms (CHAR_LENGTH(x), POSITION(x IN y), SUBSTRING(x FROM y FOR z), ...).
// The parser looks names up for ids and argument ranges, the printer turns
// ids back into names, typing reads the masks and the evaluator calls the
// row's handler.
#pragma once
#include <cstddef>
#include <cstdint>

#include "support/value.h"

struct EVALCTX;
struct FUNCTION_ENTRY;

// Type mask bits of results and arguments.
enum FunctionMask : uint32_t {
    FM_CHR = 0x1,     // character
    FM_INT = 0x2,     // integer
    FM_STR = 0x4,     // character (POSITION operands, the result of CHAR)
    FM_DBL = 0x8,     // double
    FM_DATE = 0x10,
    FM_TIME = 0x20,
    FM_TS = 0x40,
    FM_IVL = 0x80,    // interval
    FM_KEY = 0x100,   // keyword operand, passed unevaluated (its node)
    FM_ANY = 0x200,   // any operand, passed unevaluated; as a result: follows the operands
    FM_OPT = 0x800,   // the argument may be omitted
};

enum { FUNCTION_MAX_ARGS = 11, FUNCTION_UNKNOWN = -99 };

// Ids used by the parser and printer.
enum {
    FN_CHAR_LENGTH_SYNTAX = -1,
    FN_OCTET_LENGTH_SYNTAX = -2,
    FN_POSITION_SYNTAX = -3,
    FN_SUBSTRING_SYNTAX = -4,
    FN_TRIM_SYNTAX = -5,
    FN_BIT_LENGTH_SYNTAX = -6,
    FN_LOWER_SYNTAX = -7,
    FN_UPPER_SYNTAX = -8,
    FN_CONVERT = 11,
    FN_EXTRACT = 25,
    FN_POSITION = 44,
    FN_SUBSTRING = 60,
};

// A visit function of the evaluator's visit mode (column reference, argument).
using FUNCTION_VISIT = void (*)(void* node, void* visit_arg);
// Computes a function: args holds VALUE*s, or the argument's node for
// arguments whose mask is exactly FM_KEY or FM_ANY. Returns a new VALUE in the
// context's pool, or none when it cannot be made.
using FUNCTION_HANDLER = VALUE* (*)(EVALCTX* context, int argc, void** args, FUNCTION_VISIT visit,
                                    void* visit_arg, const FUNCTION_ENTRY* row);

struct FUNCTION_ENTRY {
    const char* name;          // upper case
    int32_t id;
    int32_t max_args;
    FUNCTION_HANDLER handler;  // attached with sql92_register_function_handler
    uint32_t result_mask;
    uint32_t arg_masks[FUNCTION_MAX_ARGS];
};

// The id of a named row (syntax 0) or of a syntax row (syntax not 0), found
// without regard to case; FUNCTION_UNKNOWN when there is none.
int sql92_get_function_id(const char* name, int syntax);
// The name of the first named row with the id, else of the syntax row; none.
const char* sql92_get_function_name(int id);
// The row found the same way; none.
const FUNCTION_ENTRY* sql92_get_function_info(int id);
// For the first named row with the id: maximum = its argument count, minimum
// = the leading arguments without FM_OPT. False for an id without a named row.
bool sql92_get_function_arg_range(int id, int* minimum, int* maximum);

// Attaches handler to every row (named and syntax) of that name (case-
// insensitive); returns the number of rows changed. The scalar-function
// library registers its handlers once, before any function is executed.
int sql92_register_function_handler(const char* name, FUNCTION_HANDLER handler);

// The whole catalogue, for typing and tests: named rows, then syntax rows.
const FUNCTION_ENTRY* sql92_function_rows(size_t* named_count, size_t* syntax_count);
