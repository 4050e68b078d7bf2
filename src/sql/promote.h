// Type classes and operator type promotion: the result type of an operator
// from the types of its operands, shared by the validator (typing), the
// evaluator and the INSERT/UPDATE runners.
#pragma once
#include <cstdint>

#include "sql/nodes.h"

struct TYPEINFO;

// Type values that are not SQL types.
enum : int32_t {
    TYPE_UNTYPED = 0,       // a parameter marker: takes its type from context
    TYPE_NULL = 99,         // the NULL literal
    TYPE_TRUTH = 100,       // predicates, AND, OR, NOT, comparisons
    TYPE_CONFLICT = -9999,  // no valid type
};

// Type classes; TYPE_NO_CLASS for codes outside the class table (0, 99, 100,
// wide-character types, GUID, ...).
enum TypeClass : int32_t {
    TCLASS_NO_CLASS = -1,
    TCLASS_CHARACTER = 0,
    TCLASS_NUMERIC = 1,
    TCLASS_BINARY = 2,
    TCLASS_DATE = 3,
    TCLASS_TIME = 4,
    TCLASS_TIMESTAMP = 5,
    TCLASS_INTERVAL_YM = 6,
    TCLASS_INTERVAL_DT = 7,
};

int type_base(int32_t type);
// As type_base with date and time folded into the timestamp class: the class
// in which two types are merely compatible.
int type_base_viacast(int32_t type);

// Result type of left op right: an SQL type, TYPE_TRUTH or TYPE_CONFLICT.
// A missing left operand (unary minus) is passed as TYPE_CONFLICT.
int32_t promote_operation_type(int32_t left, int32_t right, int32_t op);

// As promote_operation_type for the two descriptions' types; when result is
// given it receives the description of the result (precision and scale of
// exact numerics, interval precisions). left may be none (unary minus).
int32_t promote_operation(const TYPEINFO* left, const TYPEINFO* right, int32_t op, TYPEINFO* result);

// The type that holds the values of both descriptions (CASE results,
// COALESCE arguments, the members of a UNION): the longer text, the exact
// number with room for both integral parts and the larger scale, the
// timestamp of a date and a timestamp. A type of 0 is no type: the other
// description is the result.
void common_type(const TYPEINFO* a, const TYPEINFO* b, TYPEINFO* result);

inline bool is_comparison_op(int32_t op) { return op >= OP_LT && op <= OP_NE; }
inline bool is_arithmetic_op(int32_t op) {
    return op == OP_ADD || op == OP_SUB || op == OP_MUL || op == OP_DIV;
}
