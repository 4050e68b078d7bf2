// Operator type promotion. The class of the right operand chooses the rule
// set; the rules are deliberately not symmetric (DATE + INTEGER is a DATE,
// INTEGER + DATE a TIMESTAMP), as the engine's date arithmetic expects.
#include "sql/promote.h"

#include <sqlext.h>

namespace {

bool is_char_varchar(int32_t t) { return t == SQL_CHAR || t == SQL_VARCHAR; }

bool is_datetime(int32_t t) {
    return t == SQL_DATE || t == SQL_TIME || t == SQL_TIMESTAMP || t == SQL_TYPE_DATE || t == SQL_TYPE_TIME ||
           t == SQL_TYPE_TIMESTAMP;
}

bool is_odbc3_datetime(int32_t t) { return t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP; }

bool is_approximate(int32_t t) { return t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE; }

bool is_whole_number(int32_t t) {
    return t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIGINT;
}

bool is_numeric_type(int32_t t) { return type_base(t) == TCLASS_NUMERIC; }

// Rules shared by the integer and exact-numeric sets; true when they decided.
bool integer_prelude(int32_t l, int32_t r, int32_t op, int32_t* out) {
    if (op == OP_NEG) return *out = r, true;
    if (is_char_varchar(l) && (op == OP_ADD || op == OP_CONCAT)) return *out = SQL_VARCHAR, true;
    if (op == OP_CONCAT) return *out = TYPE_CONFLICT, true;
    if (is_datetime(l) && op != OP_ADD && op != OP_SUB) return *out = TYPE_CONFLICT, true;
    if (is_char_varchar(l)) return *out = is_comparison_op(op) ? TYPE_TRUTH : TYPE_CONFLICT, true;
    if (is_comparison_op(op)) return *out = TYPE_TRUTH, true;
    return false;
}

int32_t right_character(int32_t l, int32_t r, int32_t op) {
    if (op == OP_NEG) return TYPE_CONFLICT;
    if (is_datetime(l)) return is_comparison_op(op) ? TYPE_TRUTH : TYPE_CONFLICT;
    if (is_char_varchar(r) && is_comparison_op(op)) return TYPE_TRUTH;
    if (type_base(l) == TCLASS_CHARACTER) {
        if (op == OP_ADD || op == OP_CONCAT) {
            if (l == SQL_LONGVARCHAR || r == SQL_LONGVARCHAR) return TYPE_CONFLICT;
            return (l == SQL_VARCHAR || r == SQL_VARCHAR) ? SQL_VARCHAR : SQL_CHAR;
        }
        return is_comparison_op(op) ? TYPE_TRUTH : TYPE_CONFLICT;
    }
    return (op == OP_ADD || op == OP_CONCAT) ? SQL_VARCHAR : TYPE_CONFLICT;
}

int32_t right_integer(int32_t l, int32_t r) {
    switch (r) {
        case SQL_INTEGER:
            return (l == SQL_SMALLINT || l == SQL_TINYINT || l == SQL_BIT) ? SQL_INTEGER : l;
        case SQL_SMALLINT:
            return (l == SQL_TINYINT || l == SQL_BIT) ? SQL_SMALLINT : l;
        case SQL_TINYINT:
            return l == SQL_BIT ? SQL_TINYINT : l;
        case SQL_BIT:
            return l;
        default:  // BIGINT; with an approximate number the result must keep its fraction
            if (is_datetime(l)) return l;  // moved by a whole number of days (seconds for a time)
            return is_approximate(l) ? SQL_DOUBLE : SQL_BIGINT;
    }
}

// A date, time or timestamp moved by a number with a fraction is a
// timestamp, as the evaluator delivers it.
int32_t shifted_datetime(int32_t l) { return is_odbc3_datetime(l) ? SQL_TYPE_TIMESTAMP : SQL_TIMESTAMP; }

bool is_interval_type(int32_t t) {
    int c = type_base(t);
    return c == TCLASS_INTERVAL_YM || c == TCLASS_INTERVAL_DT;
}

int32_t right_exact(int32_t l, int32_t r, int32_t t, int32_t op) {
    int32_t other = (l == t) ? r : l;
    // An exact number with an approximate one is approximate, as SQL has it:
    // the exact side's scale must not cut the result's fraction.
    if (is_approximate(other)) return SQL_DOUBLE;
    if (l == r || is_numeric_type(other)) return t;
    if (is_datetime(l)) return shifted_datetime(l);
    // An interval scaled by a number is an interval of its own kind.
    if (is_interval_type(l) && (op == OP_MUL || op == OP_DIV)) return l;
    return TYPE_CONFLICT;
}

int32_t right_approximate(int32_t l, int32_t r, int32_t op) {
    if (is_comparison_op(op)) return TYPE_TRUTH;
    if (is_char_varchar(l) && (op == OP_ADD || op == OP_CONCAT)) return SQL_VARCHAR;
    if (op == OP_CONCAT) return TYPE_CONFLICT;
    if (is_datetime(l) && op != OP_ADD && op != OP_SUB) return TYPE_CONFLICT;
    if (is_char_varchar(l)) return TYPE_CONFLICT;
    if (is_datetime(l)) return shifted_datetime(l);
    if (is_interval_type(l)) return (op == OP_MUL || op == OP_DIV) ? l : TYPE_CONFLICT;
    if (l == SQL_BIGINT) return SQL_DOUBLE;  // a BIGINT operand must not drop the fraction
    if (r == SQL_DOUBLE) return SQL_DOUBLE;
    if (r == SQL_FLOAT) return l == SQL_DOUBLE ? SQL_DOUBLE : SQL_FLOAT;
    // REAL
    if (l == SQL_DOUBLE) return SQL_DOUBLE;
    return l == SQL_FLOAT ? SQL_FLOAT : SQL_REAL;
}

int32_t right_numeric(int32_t l, int32_t r, int32_t op) {
    int32_t exact = 0;
    if (l == SQL_NUMERIC || r == SQL_NUMERIC) exact = SQL_NUMERIC;
    else if (l == SQL_DECIMAL || r == SQL_DECIMAL) exact = SQL_DECIMAL;
    if (!exact && is_approximate(r)) return right_approximate(l, r, op);
    int32_t out;
    if (integer_prelude(l, r, op, &out)) return out;
    return exact ? right_exact(l, r, exact, op) : right_integer(l, r);
}

int32_t right_binary(int32_t l, int32_t r, int32_t op) {
    if (op == OP_NEG || op == OP_CONCAT || l != r) return TYPE_CONFLICT;
    return r;
}

// DATE (same_class 3) and TIME (same_class 4) on the right.
int32_t right_date_or_time(int32_t l, int32_t r, int32_t op, int same_class) {
    if (op == OP_NEG || op == OP_CONCAT) return TYPE_CONFLICT;
    int lc = type_base(l);
    if (lc == TCLASS_CHARACTER || lc == same_class || lc == TCLASS_TIMESTAMP)
        return is_comparison_op(op) ? TYPE_TRUTH : TYPE_CONFLICT;
    if (lc == TCLASS_NUMERIC || lc == TCLASS_INTERVAL_YM || lc == TCLASS_INTERVAL_DT) {
        if (op != OP_ADD && op != OP_SUB) return TYPE_CONFLICT;
        return is_odbc3_datetime(r) ? SQL_TYPE_TIMESTAMP : SQL_TIMESTAMP;
    }
    return TYPE_CONFLICT;
}

int32_t right_timestamp(int32_t l, int32_t r, int32_t op) {
    if (op == OP_NEG || op == OP_CONCAT) return TYPE_CONFLICT;
    int lc = type_base(l);
    if (lc == TCLASS_CHARACTER || lc == TCLASS_DATE || lc == TCLASS_TIME || lc == TCLASS_TIMESTAMP)
        return is_comparison_op(op) ? TYPE_TRUTH : TYPE_CONFLICT;
    if (lc == TCLASS_NUMERIC || lc == TCLASS_INTERVAL_YM || lc == TCLASS_INTERVAL_DT)
        return (op == OP_ADD || op == OP_SUB) ? r : TYPE_CONFLICT;
    return TYPE_CONFLICT;
}

int32_t right_interval(int32_t l, int32_t r, int32_t op, bool year_month) {
    if (op == OP_CONCAT) return TYPE_CONFLICT;
    if (op == OP_NEG) return r;
    if (is_comparison_op(op)) return TYPE_TRUTH;
    if (!is_arithmetic_op(op)) return TYPE_CONFLICT;
    if (is_whole_number(l)) return r;
    if (is_odbc3_datetime(l)) return (op == OP_ADD || op == OP_SUB) ? l : TYPE_CONFLICT;
    if (year_month) {
        switch (l) {
            case SQL_INTERVAL_YEAR:
                return r == SQL_INTERVAL_YEAR ? SQL_INTERVAL_YEAR : SQL_INTERVAL_YEAR_TO_MONTH;
            case SQL_INTERVAL_MONTH:
                return r == SQL_INTERVAL_MONTH ? SQL_INTERVAL_MONTH : SQL_INTERVAL_YEAR_TO_MONTH;
            case SQL_INTERVAL_YEAR_TO_MONTH:
                return SQL_INTERVAL_YEAR_TO_MONTH;
            default:
                return TYPE_CONFLICT;
        }
    }
    switch (l) {
        case SQL_INTERVAL_DAY:
        case SQL_INTERVAL_HOUR:
        case SQL_INTERVAL_DAY_TO_HOUR:
        case SQL_INTERVAL_DAY_TO_MINUTE:
        case SQL_INTERVAL_DAY_TO_SECOND:
        case SQL_INTERVAL_HOUR_TO_MINUTE:
            return SQL_INTERVAL_DAY_TO_SECOND;
        case SQL_INTERVAL_MINUTE:
        case SQL_INTERVAL_SECOND:
        case SQL_INTERVAL_MINUTE_TO_SECOND:
            return SQL_INTERVAL_MINUTE_TO_SECOND;
        case SQL_INTERVAL_HOUR_TO_SECOND:
            return SQL_INTERVAL_HOUR_TO_SECOND;
        default:
            return TYPE_CONFLICT;
    }
}

}  // namespace

int type_base(int32_t type) {
    switch (type) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
            return TCLASS_CHARACTER;
        case SQL_NUMERIC:
        case SQL_DECIMAL:
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_FLOAT:
        case SQL_REAL:
        case SQL_DOUBLE:
        case SQL_BIT:
        case SQL_TINYINT:
        case SQL_BIGINT:
            return TCLASS_NUMERIC;
        case SQL_LONGVARBINARY:
        case SQL_VARBINARY:
        case SQL_BINARY:
            return TCLASS_BINARY;
        case SQL_DATE:
        case SQL_TYPE_DATE:
            return TCLASS_DATE;
        case SQL_TIME:
        case SQL_TYPE_TIME:
            return TCLASS_TIME;
        case SQL_TIMESTAMP:
        case SQL_TYPE_TIMESTAMP:
            return TCLASS_TIMESTAMP;
        case SQL_INTERVAL_YEAR:
        case SQL_INTERVAL_MONTH:
        case SQL_INTERVAL_YEAR_TO_MONTH:
            return TCLASS_INTERVAL_YM;
        default:
            if (type >= SQL_INTERVAL_DAY && type <= SQL_INTERVAL_MINUTE_TO_SECOND && type != SQL_INTERVAL_YEAR_TO_MONTH)
                return TCLASS_INTERVAL_DT;
            return TCLASS_NO_CLASS;
    }
}

int type_base_viacast(int32_t type) {
    int c = type_base(type);
    return (c == TCLASS_DATE || c == TCLASS_TIME) ? TCLASS_TIMESTAMP : c;
}

int32_t promote_operation_type(int32_t left, int32_t right, int32_t op) {
    switch (type_base(right)) {
        case TCLASS_CHARACTER:
            return right_character(left, right, op);
        case TCLASS_NUMERIC:
            return right_numeric(left, right, op);
        case TCLASS_BINARY:
            return right_binary(left, right, op);
        case TCLASS_DATE:
            return right_date_or_time(left, right, op, TCLASS_DATE);
        case TCLASS_TIME:
            return right_date_or_time(left, right, op, TCLASS_TIME);
        case TCLASS_TIMESTAMP:
            return right_timestamp(left, right, op);
        case TCLASS_INTERVAL_YM:
            return right_interval(left, right, op, true);
        case TCLASS_INTERVAL_DT:
            return right_interval(left, right, op, false);
        default:
            return TYPE_CONFLICT;
    }
}
