// Type classes and operator type promotion: the result type of an operator
// from the types of its operands, shared by the validator (typing), the
// evaluator and the INSERT/UPDATE runners.
#pragma once
#include <cstdint>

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
    TC_NO_CLASS = -1,
    TC_CHARACTER = 0,
    TC_NUMERIC = 1,
    TC_BINARY = 2,
    TC_DATE = 3,
    TC_TIME = 4,
    TC_TIMESTAMP = 5,
    TC_INTERVAL_YM = 6,
    TC_INTERVAL_DT = 7,
};

// Operator codes of OPERATOR_NODE (class 4).
enum : int32_t {
    OP_PLUS = 1,
    OP_MINUS = 2,
    OP_CONCAT = 3,
    OP_TIMES = 4,
    OP_DIVIDE = 5,
    OP_NEGATE = 6,
    OP_LT = 7,
    OP_GT = 8,
    OP_GE = 9,
    OP_LE = 10,
    OP_EQ = 11,
    OP_NE = 12,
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

inline bool is_comparison_op(int32_t op) { return op >= OP_LT && op <= OP_NE; }
inline bool is_arithmetic_op(int32_t op) {
    return op == OP_PLUS || op == OP_MINUS || op == OP_TIMES || op == OP_DIVIDE;
}
