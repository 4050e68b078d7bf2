// Operator type promotion: the full rule table, checked row by row.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "sql/promote.h"

namespace {

constexpr int32_t C = TYPE_CONFLICT;
constexpr int32_t B = TYPE_TRUTH;
constexpr int32_t NONE = TYPE_CONFLICT;  // missing left operand of a unary minus

struct Row {
    int32_t left;
    int32_t op;
    int32_t right;
    int32_t expected;
};

std::string describe(const Row& r) {
    return std::to_string(r.left) + " op" + std::to_string(r.op) + " " + std::to_string(r.right);
}

TEST(TypeClasses, EveryCodeHasItsClass) {
    struct {
        int32_t type;
        int base, viacast;
    } rows[] = {
        {SQL_CHAR, 0, 0},          {SQL_VARCHAR, 0, 0},       {SQL_LONGVARCHAR, 0, 0},
        {SQL_NUMERIC, 1, 1},       {SQL_DECIMAL, 1, 1},       {SQL_INTEGER, 1, 1},
        {SQL_SMALLINT, 1, 1},      {SQL_FLOAT, 1, 1},         {SQL_REAL, 1, 1},
        {SQL_DOUBLE, 1, 1},        {SQL_BIT, 1, 1},           {SQL_TINYINT, 1, 1},
        {SQL_BIGINT, 1, 1},        {SQL_BINARY, 2, 2},        {SQL_VARBINARY, 2, 2},
        {SQL_LONGVARBINARY, 2, 2}, {SQL_DATE, 3, 5},          {SQL_TYPE_DATE, 3, 5},
        {SQL_TIME, 4, 5},          {SQL_TYPE_TIME, 4, 5},     {SQL_TIMESTAMP, 5, 5},
        {SQL_TYPE_TIMESTAMP, 5, 5}, {101, 6, 6},              {102, 6, 6},
        {107, 6, 6},               {103, 7, 7},               {104, 7, 7},
        {105, 7, 7},               {106, 7, 7},               {108, 7, 7},
        {113, 7, 7},               {0, -1, -1},               {99, -1, -1},
        {100, -1, -1},             {SQL_WCHAR, -1, -1},       {SQL_GUID, -1, -1},
        {TYPE_CONFLICT, -1, -1},   {114, -1, -1},
    };
    for (auto& r : rows) {
        EXPECT_EQ(type_base(r.type), r.base) << r.type;
        EXPECT_EQ(type_base_viacast(r.type), r.viacast) << r.type;
    }
}

// Every rule set, chosen by the class of the right operand.
TEST(PromoteOperationType, RuleTable) {
    const int32_t D = SQL_TYPE_DATE, T = SQL_TYPE_TIME, TS = SQL_TYPE_TIMESTAMP;
    const std::vector<Row> rows = {
        // 1. right operand character
        {NONE, OP_NEG, SQL_CHAR, C},
        {D, OP_LT, SQL_CHAR, B},
        {D, OP_ADD, SQL_CHAR, C},
        {SQL_DATE, OP_EQ, SQL_LONGVARCHAR, B},
        {SQL_INTEGER, OP_EQ, SQL_CHAR, B},
        {SQL_BINARY, OP_NE, SQL_VARCHAR, B},
        {SQL_CHAR, OP_ADD, SQL_CHAR, SQL_CHAR},
        {SQL_CHAR, OP_CONCAT, SQL_VARCHAR, SQL_VARCHAR},
        {SQL_VARCHAR, OP_CONCAT, SQL_CHAR, SQL_VARCHAR},
        {SQL_LONGVARCHAR, OP_CONCAT, SQL_CHAR, C},
        {SQL_CHAR, OP_CONCAT, SQL_LONGVARCHAR, C},
        {SQL_CHAR, OP_SUB, SQL_CHAR, C},
        {SQL_CHAR, OP_MUL, SQL_VARCHAR, C},
        {SQL_CHAR, OP_DIV, SQL_VARCHAR, C},
        {SQL_LONGVARCHAR, OP_EQ, SQL_LONGVARCHAR, B},
        {SQL_CHAR, OP_GE, SQL_LONGVARCHAR, B},
        {SQL_INTEGER, OP_ADD, SQL_CHAR, SQL_VARCHAR},
        {SQL_INTEGER, OP_CONCAT, SQL_LONGVARCHAR, SQL_VARCHAR},
        {SQL_INTEGER, OP_SUB, SQL_CHAR, C},
        {SQL_INTEGER, OP_EQ, SQL_LONGVARCHAR, C},
        {101, OP_ADD, SQL_VARCHAR, SQL_VARCHAR},
        // 2. right operand numeric: shared rules of the integer and exact sets
        {NONE, OP_NEG, SQL_INTEGER, SQL_INTEGER},
        {NONE, OP_NEG, SQL_NUMERIC, SQL_NUMERIC},
        {SQL_CHAR, OP_ADD, SQL_INTEGER, SQL_VARCHAR},
        {SQL_VARCHAR, OP_CONCAT, SQL_DECIMAL, SQL_VARCHAR},
        {SQL_INTEGER, OP_CONCAT, SQL_INTEGER, C},
        {SQL_LONGVARCHAR, OP_CONCAT, SQL_INTEGER, C},
        {D, OP_MUL, SQL_INTEGER, C},
        {D, OP_LT, SQL_INTEGER, C},
        {SQL_CHAR, OP_EQ, SQL_INTEGER, B},
        {SQL_CHAR, OP_SUB, SQL_INTEGER, C},
        {SQL_BINARY, OP_EQ, SQL_INTEGER, B},
        {SQL_INTEGER, OP_LE, SQL_NUMERIC, B},
        // integer set
        {SQL_BIT, OP_ADD, SQL_INTEGER, SQL_INTEGER},
        {SQL_TINYINT, OP_ADD, SQL_INTEGER, SQL_INTEGER},
        {SQL_SMALLINT, OP_ADD, SQL_INTEGER, SQL_INTEGER},
        {SQL_BIGINT, OP_ADD, SQL_INTEGER, SQL_BIGINT},
        {SQL_DOUBLE, OP_MUL, SQL_INTEGER, SQL_DOUBLE},
        {D, OP_ADD, SQL_INTEGER, D},
        {D, OP_SUB, SQL_SMALLINT, D},
        {103, OP_MUL, SQL_INTEGER, 103},
        {SQL_LONGVARCHAR, OP_ADD, SQL_INTEGER, SQL_LONGVARCHAR},
        {SQL_BIT, OP_ADD, SQL_SMALLINT, SQL_SMALLINT},
        {SQL_TINYINT, OP_ADD, SQL_SMALLINT, SQL_SMALLINT},
        {SQL_INTEGER, OP_ADD, SQL_SMALLINT, SQL_INTEGER},
        {SQL_BIT, OP_ADD, SQL_TINYINT, SQL_TINYINT},
        {SQL_SMALLINT, OP_ADD, SQL_TINYINT, SQL_SMALLINT},
        {SQL_SMALLINT, OP_ADD, SQL_BIT, SQL_SMALLINT},
        {SQL_INTEGER, OP_ADD, SQL_BIGINT, SQL_BIGINT},
        {SQL_BIT, OP_DIV, SQL_BIGINT, SQL_BIGINT},
        // a date moved by a whole number of days stays a date, whatever its width
        {D, OP_ADD, SQL_BIGINT, D},
        {T, OP_SUB, SQL_BIGINT, T},
        {TS, OP_ADD, SQL_BIGINT, TS},
        // exact set
        {SQL_INTEGER, OP_ADD, SQL_NUMERIC, SQL_NUMERIC},
        {SQL_NUMERIC, OP_ADD, SQL_INTEGER, SQL_NUMERIC},
        {SQL_DECIMAL, OP_MUL, SQL_NUMERIC, SQL_NUMERIC},
        {SQL_NUMERIC, OP_MUL, SQL_DECIMAL, SQL_NUMERIC},
        {SQL_DOUBLE, OP_ADD, SQL_DECIMAL, SQL_DOUBLE},
        {SQL_DECIMAL, OP_ADD, SQL_DOUBLE, SQL_DOUBLE},
        {SQL_NUMERIC, OP_MUL, SQL_REAL, SQL_DOUBLE},
        {SQL_DECIMAL, OP_SUB, SQL_DECIMAL, SQL_DECIMAL},
        {D, OP_ADD, SQL_DECIMAL, TS},
        {SQL_DATE, OP_ADD, SQL_NUMERIC, SQL_TIMESTAMP},
        {T, OP_SUB, SQL_NUMERIC, TS},
        {SQL_BINARY, OP_ADD, SQL_NUMERIC, C},
        {103, OP_ADD, SQL_NUMERIC, C},
        // approximate set
        {SQL_CHAR, OP_LT, SQL_DOUBLE, B},
        {D, OP_GT, SQL_DOUBLE, B},
        {SQL_CHAR, OP_ADD, SQL_FLOAT, SQL_VARCHAR},
        {SQL_INTEGER, OP_CONCAT, SQL_REAL, C},
        {D, OP_DIV, SQL_DOUBLE, C},
        {SQL_VARCHAR, OP_SUB, SQL_DOUBLE, C},
        {SQL_BIGINT, OP_ADD, SQL_DOUBLE, SQL_DOUBLE},
        {SQL_BIGINT, OP_MUL, SQL_REAL, SQL_DOUBLE},
        {SQL_INTEGER, OP_ADD, SQL_DOUBLE, SQL_DOUBLE},
        // a date moved by a fraction of days is a timestamp; an interval
        // scaled by a number an interval, as the evaluator delivers them
        {D, OP_ADD, SQL_DOUBLE, TS},
        {103, OP_MUL, SQL_DOUBLE, 103},
        {SQL_DOUBLE, OP_ADD, SQL_FLOAT, SQL_DOUBLE},
        {SQL_INTEGER, OP_ADD, SQL_FLOAT, SQL_FLOAT},
        {SQL_DOUBLE, OP_ADD, SQL_REAL, SQL_DOUBLE},
        {SQL_FLOAT, OP_ADD, SQL_REAL, SQL_FLOAT},
        {SQL_SMALLINT, OP_ADD, SQL_REAL, SQL_REAL},
        {NONE, OP_NEG, SQL_REAL, SQL_REAL},
        // 3. right operand binary
        {NONE, OP_NEG, SQL_BINARY, C},
        {SQL_BINARY, OP_CONCAT, SQL_BINARY, C},
        {SQL_VARBINARY, OP_EQ, SQL_BINARY, C},
        {SQL_INTEGER, OP_EQ, SQL_BINARY, C},
        {SQL_BINARY, OP_EQ, SQL_BINARY, SQL_BINARY},
        {SQL_VARBINARY, OP_ADD, SQL_VARBINARY, SQL_VARBINARY},
        // 4. right operand date
        {NONE, OP_NEG, D, C},
        {D, OP_CONCAT, D, C},
        {SQL_CHAR, OP_EQ, D, B},
        {D, OP_LT, D, B},
        {TS, OP_GE, D, B},
        {D, OP_SUB, D, C},
        {SQL_CHAR, OP_ADD, D, C},
        {SQL_INTEGER, OP_ADD, D, TS},
        {SQL_INTEGER, OP_ADD, SQL_DATE, SQL_TIMESTAMP},
        {101, OP_SUB, D, TS},
        {103, OP_ADD, D, TS},
        {SQL_INTEGER, OP_MUL, D, C},
        {SQL_INTEGER, OP_EQ, D, C},
        {T, OP_EQ, D, C},
        {SQL_BINARY, OP_EQ, D, C},
        // 5. right operand time
        {NONE, OP_NEG, T, C},
        {SQL_VARCHAR, OP_LT, T, B},
        {T, OP_EQ, T, B},
        {TS, OP_NE, T, B},
        {T, OP_ADD, T, C},
        {SQL_INTEGER, OP_ADD, T, TS},
        {SQL_INTEGER, OP_ADD, SQL_TIME, SQL_TIMESTAMP},
        {104, OP_SUB, T, TS},
        {SQL_DOUBLE, OP_DIV, T, C},
        {D, OP_EQ, T, C},
        {SQL_BINARY, OP_EQ, T, C},
        // 6. right operand timestamp
        {NONE, OP_NEG, TS, C},
        {TS, OP_CONCAT, TS, C},
        {SQL_CHAR, OP_EQ, TS, B},
        {D, OP_LT, TS, B},
        {T, OP_GT, TS, B},
        {TS, OP_EQ, TS, B},
        {TS, OP_SUB, TS, C},
        {SQL_INTEGER, OP_ADD, TS, TS},
        {SQL_DOUBLE, OP_SUB, SQL_TIMESTAMP, SQL_TIMESTAMP},
        {107, OP_ADD, TS, TS},
        {SQL_INTEGER, OP_MUL, TS, C},
        {SQL_BINARY, OP_EQ, TS, C},
        // 7. right operand year-month interval
        {101, OP_CONCAT, 101, C},
        {NONE, OP_NEG, 102, 102},
        {SQL_CHAR, OP_EQ, 101, B},
        {SQL_BINARY, OP_LT, 107, B},
        {SQL_INTEGER, OP_MUL, 101, 101},
        {SQL_SMALLINT, OP_MUL, 107, 107},
        {SQL_TINYINT, OP_MUL, 102, 102},
        {SQL_BIGINT, OP_MUL, 102, 102},
        {SQL_BIT, OP_MUL, 102, C},
        {SQL_DOUBLE, OP_MUL, 101, C},
        {D, OP_ADD, 101, D},
        {TS, OP_SUB, 102, TS},
        {D, OP_MUL, 101, C},
        {SQL_DATE, OP_ADD, 101, C},
        {101, OP_ADD, 101, 101},
        {101, OP_ADD, 102, 107},
        {102, OP_SUB, 102, 102},
        {102, OP_ADD, 101, 107},
        {107, OP_ADD, 101, 107},
        {103, OP_ADD, 101, C},
        // 8. right operand day-time interval
        {103, OP_CONCAT, 103, C},
        {NONE, OP_NEG, 110, 110},
        {SQL_INTEGER, OP_NE, 104, B},
        {SQL_INTEGER, OP_MUL, 104, 104},
        {SQL_BIGINT, OP_DIV, 113, 113},
        {SQL_NUMERIC, OP_MUL, 104, C},
        {T, OP_ADD, 105, T},
        {D, OP_DIV, 103, C},
        {SQL_TIME, OP_ADD, 105, C},
        {103, OP_ADD, 104, 110},
        {104, OP_ADD, 103, 110},
        {108, OP_ADD, 106, 110},
        {109, OP_SUB, 105, 110},
        {110, OP_ADD, 110, 110},
        {111, OP_ADD, 113, 110},
        {105, OP_ADD, 106, 113},
        {106, OP_ADD, 103, 113},
        {113, OP_SUB, 113, 113},
        {112, OP_ADD, 104, 112},
        {101, OP_ADD, 103, C},
        // right operands without a class
        {SQL_INTEGER, OP_ADD, 0, C},
        {SQL_INTEGER, OP_EQ, 99, C},
        {SQL_INTEGER, OP_EQ, SQL_WCHAR, C},
    };
    for (const Row& r : rows)
        EXPECT_EQ(promote_operation_type(r.left, r.right, r.op), r.expected) << describe(r);
}

// The examples of asymmetric pairs, as the engine's users see them.
TEST(PromoteOperationType, AsymmetricExamples) {
    const std::vector<Row> rows = {
        {91, OP_ADD, SQL_INTEGER, 91},    {SQL_INTEGER, OP_ADD, 91, 93},  {91, OP_ADD, SQL_DECIMAL, 93},
        {91, OP_ADD, SQL_DOUBLE, 93}, {91, OP_ADD, 101, 91},        {9, OP_ADD, 101, C},
        {103, OP_MUL, SQL_DOUBLE, 103}, {SQL_DOUBLE, OP_MUL, 103, C}, {103, OP_ADD, 104, 110},
        {SQL_BINARY, OP_EQ, SQL_INTEGER, B}, {SQL_INTEGER, OP_EQ, SQL_BINARY, C}, {SQL_CHAR, OP_EQ, SQL_INTEGER, B},
        {SQL_INTEGER, OP_EQ, SQL_LONGVARCHAR, C}, {SQL_CHAR, OP_ADD, SQL_VARCHAR, SQL_VARCHAR},
        {SQL_INTEGER, OP_CONCAT, SQL_INTEGER, C}, {91, OP_SUB, 91, C},
    };
    for (const Row& r : rows)
        EXPECT_EQ(promote_operation_type(r.left, r.right, r.op), r.expected) << describe(r);
}

// Between two numeric types every arithmetic operator gives, in both orders,
// the higher of the two in one fixed order. An approximate number combined
// with BIGINT or an exact numeric keeps its fraction (DOUBLE).
TEST(PromoteOperationType, NumericPairsGiveTheHigherType) {
    const int32_t order[] = {SQL_NUMERIC, SQL_DECIMAL, SQL_BIGINT, SQL_DOUBLE, SQL_FLOAT,
                             SQL_REAL,    SQL_INTEGER, SQL_SMALLINT, SQL_TINYINT, SQL_BIT};
    const int n = sizeof order / sizeof order[0];
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            int32_t expected = order[i];
            bool approximate = order[j] == SQL_DOUBLE || order[j] == SQL_FLOAT || order[j] == SQL_REAL;
            bool wide_exact = order[i] == SQL_BIGINT || order[i] == SQL_NUMERIC || order[i] == SQL_DECIMAL;
            if (wide_exact && approximate) expected = SQL_DOUBLE;
            for (int32_t op : {OP_ADD, OP_SUB, OP_MUL, OP_DIV}) {
                EXPECT_EQ(promote_operation_type(order[i], order[j], op), expected)
                    << order[i] << " op" << op << " " << order[j];
                EXPECT_EQ(promote_operation_type(order[j], order[i], op), expected)
                    << order[j] << " op" << op << " " << order[i];
            }
            EXPECT_EQ(promote_operation_type(order[i], order[j], OP_EQ), B);
        }
    }
}

}  // namespace

// The validated records compile on their own and keep their kind tags first.
#include "sql/validated.h"
static_assert(offsetof(QUERY_SPEC, kind) == 0 && offsetof(TABLE_SLOT, kind) == 0 &&
              offsetof(SELECT_ITEM, kind) == 0 && offsetof(VALIDATED_LIST, kind) == 0,
              "validated records start with their kind");
