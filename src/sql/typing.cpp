// Expression typing: the SQL type of every expression the validator accepts,
// the typing rules of predicates, set functions, scalar functions, CASE,
// NULLIF and COALESCE, and the type sources of parameter markers.
#include <strings.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "sql/function_catalogue.h"
#include "sql/promote.h"
#include "sql/tree.h"
#include "sql/validator_internal.h"
#include "support/datetime.h"
#include "support/numeric.h"

namespace {

// Works out the SQL type of an expression tree from the leaves up and refuses trees whose operand
// types do not fit together. expression_type switches on the node kind and hands compound nodes to
// a helper, which calls back into it for the operands. The walk also writes to the tree: a
// parameter marker receives a type source or a type code from its surroundings, and set functions,
// CASE and TIMESTAMPADD keep their result type in the node. TYPE_UNTYPED means no type yet,
// TYPE_TRUTH a predicate and TYPE_CONFLICT no usable type. Sub-queries are not descended into, so
// their select items have to be typed before an enclosing expression is.
enum : int32_t {
    FN_ABS = 0,
    FN_IFNULL = 28,
    FN_ROUND = 52,
    FN_TIMESTAMPADD = 62,
    FN_TRUNCATE = 64,
};

// The NULL literal is left out here, so "? = NULL" passes the tests for markers on both sides that
// "? = ?" fails.
bool untyped(int32_t t) { return t == TYPE_UNTYPED; }
// Operands that take their type from the other side.
bool adopts_type(int32_t t) { return t == TYPE_UNTYPED || t == TYPE_NULL; }

// The markers that decide the type of an untyped expression: the marker
// itself, the results of a CASE, the arguments of COALESCE and IFNULL, the
// first part of NULLIF (an expression of markers alone, such as
// CASE WHEN c THEN ? ELSE ? END, takes its type from where it stands).
template <typename Visit>
void untyped_markers(NODE* operand, Visit visit, int depth = 0) {
    // The depth limit bounds the recursion; markers further down are left as they are, without an
    // error.
    if (!operand || depth > SQL92_MAX_DEPTH) return;
    switch (node_kind(operand)) {
        case NODE_PARAM_MARKER:
            visit(node_as<PARAM_MARKER>(operand));
            break;
        case NODE_CASE: {
            auto* c = node_as<CASE_NODE>(operand);
            // The WHEN conditions are skipped because they do not decide the type of the CASE;
            // type_case gives their markers a type from the CASE operand.
            for (void* x : ListItems(list_of(c->whens))) untyped_markers(node_as<WHEN_NODE>(x)->result, visit, depth + 1);
            untyped_markers(c->else_expr, visit, depth + 1);
            break;
        }
        case NODE_COALESCE:
            for (void* x : ListItems(list_of(node_as<COALESCE_NODE>(operand)->args)))
                untyped_markers(static_cast<NODE*>(x), visit, depth + 1);
            break;
        case NODE_NULLIF:
            // NULLIF yields its first part or NULL, so the second part has no say in the result
            // and is typed by type_nullif instead.
            untyped_markers(node_as<NULLIF_NODE>(operand)->first, visit, depth + 1);
            break;
        case NODE_FUNCTION: {
            auto* f = node_as<FUNCTION_NODE>(operand);
            // Any other function has argument types of its own, so a marker inside its call must
            // not take the type wanted from the result.
            if (f->id == FN_IFNULL)
                for (void* x : ListItems(list_of(f->args))) untyped_markers(static_cast<NODE*>(x), visit, depth + 1);
            break;
        }
        default:
            break;
    }
}

// The first type given to a marker stays, so a repeated walk changes nothing. Callers may also
// pass operands that have a type, such as each branch of a CASE: a column or literal contains no
// marker that the walk could reach.
void give_type_source(NODE* operand, NODE* source) {
    if (!source) return;
    untyped_markers(operand, [source](PARAM_MARKER* p) {
        if (!p->type_source && !p->type_column && !p->type_code) p->type_source = source;
    });
}

// The same for a marker whose value is compared with source.
void compare_with(NODE* operand, NODE* source) {
    if (!source) return;
    untyped_markers(operand, [source](PARAM_MARKER* p) {
        if (p->type_column || p->type_code) return;
        if (!p->type_source) p->type_source = source;
        // The flag is set just when source is also what typed the marker; a marker typed from
        // elsewhere in the tree keeps its flag unchanged.
        if (p->type_source == source) p->compared = 1;
    });
}

// A marker standing for a scalar function's argument takes the type that
// argument asks for: a number for ABS(?), a date for YEAR(?). Text (or any
// type) needs nothing: a marker is described as text by default.
void give_argument_type(NODE* operand, uint32_t mask) {
    // Handles a bare marker alone: a CASE or COALESCE made of markers is not searched here, unlike
    // in give_type_source.
    if (node_kind(operand) != NODE_PARAM_MARKER) return;
    auto* p = node_as<PARAM_MARKER>(operand);
    // A type source or column found earlier wins over the argument's wish. One text, key or
    // interval bit is enough to ask for nothing, even if the mask holds numeric bits too.
    if (p->type_source || p->type_column || (mask & (FM_CHR | FM_STR | FM_ANY | FM_KEY | FM_IVL))) return;
    // The order matters: FM_INT | FM_DBL gives SQL_DOUBLE, so a value with a fraction can be
    // passed. The tests for date and time demand the exact mask, so an argument that takes a date
    // or a timestamp gets SQL_TYPE_TIMESTAMP, which can hold either.
    if (mask & FM_DBL)
        p->type_code = SQL_DOUBLE;
    else if (mask & FM_INT)
        p->type_code = SQL_INTEGER;
    else if (mask == FM_DATE)
        p->type_code = SQL_TYPE_DATE;
    else if (mask == FM_TIME)
        p->type_code = SQL_TYPE_TIME;
    else if (mask & (FM_DATE | FM_TIME | FM_TS))
        p->type_code = SQL_TYPE_TIMESTAMP;
}

bool is_character(int32_t t) { return type_base(t) == TCLASS_CHARACTER; }
bool is_numeric(int32_t t) { return type_base(t) == TCLASS_NUMERIC; }
bool is_interval(int32_t t) {
    int c = type_base(t);
    return c == TCLASS_INTERVAL_YM || c == TCLASS_INTERVAL_DT;
}
// Compatible for comparison (a NULL literal or an untyped marker fits anything).
bool compatible(int32_t a, int32_t b) {
    if (adopts_type(a) || adopts_type(b)) return true;
    // The class test comes first because two codes without a class would otherwise compare equal;
    // such a type fits no typed operand, not even one of its own code.
    int ca = type_base_viacast(a);
    return ca != TCLASS_NO_CLASS && ca == type_base_viacast(b);
}

// Intervals are not included, so a marker beside an interval takes the interval as its type source
// in type_operator rather than becoming a count of days.
bool is_datetime_class(int32_t t) {
    int c = type_base(t);
    return c == TCLASS_DATE || c == TCLASS_TIME || c == TCLASS_TIMESTAMP;
}

// The type code that holds values of both compatible types (CASE results,
// COALESCE and IFNULL arguments), as common_type describes it in full.
int32_t common_code(int32_t a, int32_t b) {
    // With no type on either side the result is b, which may itself be untyped or NULL. Two typed
    // sides must have been found compatible by the caller.
    if (adopts_type(a)) return b;
    if (adopts_type(b) || a == b) return a;
    // Equal codes have returned already, so two different datetime codes meet here and only a
    // timestamp holds both. The result follows the code style of a: SQL_DATE with
    // SQL_TYPE_TIMESTAMP gives SQL_TIMESTAMP, and with the sides exchanged SQL_TYPE_TIMESTAMP.
    if (is_datetime_class(a) && is_datetime_class(b))
        return (a == SQL_DATE || a == SQL_TIME || a == SQL_TIMESTAMP) ? SQL_TIMESTAMP : SQL_TYPE_TIMESTAMP;
    // The long types go before the binary test and the promotion, so that a mix of a long and a
    // short value keeps the long type instead of being narrowed.
    if (a == SQL_LONGVARCHAR || b == SQL_LONGVARCHAR) return SQL_LONGVARCHAR;
    if (a == SQL_LONGVARBINARY || b == SQL_LONGVARBINARY) return SQL_LONGVARBINARY;
    if (type_base(a) == TCLASS_BINARY) return SQL_VARBINARY;
    // The promotion rule of addition serves as the widening rule for values that are never added.
    // Where it has no answer, the code of a is kept.
    int32_t p = promote_operation_type(a, b, OP_ADD);
    return p == TYPE_CONFLICT ? a : p;
}

// May be null, so callers test the result before they read its items.
QUERY_SPEC* subquery_spec(const QUERY_NODE* q) { return q ? q->validated : nullptr; }

int32_t literal_type(const VALUE* v) {
    switch (v->type) {
        case VT_INTEGER:
        case VT_IDENTITY:
            return SQL_INTEGER;
        case VT_DOUBLE:
            return SQL_DOUBLE;
        case VT_CHAR:
        case VT_USER:
            return SQL_VARCHAR;
        case VT_BIT:
            return SQL_BIT;
        case VT_BINARY:
            return SQL_BINARY;
        case VT_DATE:
        case VT_CURRENT_DATE:
            return SQL_TYPE_DATE;
        case VT_TIME:
        case VT_CURRENT_TIME:
            return SQL_TYPE_TIME;
        case VT_TIMESTAMP:
        case VT_CURRENT_TIMESTAMP:
            return SQL_TYPE_TIMESTAMP;
        case VT_NUMERIC:
            return SQL_NUMERIC;
        case VT_NULL:
            return TYPE_NULL;
        case VT_BIGINT:  // values put into a tree by global rewriting
            return SQL_BIGINT;
        case VT_LONG_CHAR:
            return SQL_LONGVARCHAR;
        case VT_LONG_BINARY:
            return SQL_LONGVARBINARY;
        case VT_INTERVAL_YM:
        case VT_INTERVAL_DS: {
            // ODBC numbers its interval SQL types as 100 plus the interval code: a day interval
            // has code 3 and becomes 103. A code outside 1 to 13 gives 0.
            int code = static_cast<int>(v->data.iv.interval_type);
            return (code >= 1 && code <= 13) ? 100 + code : 0;
        }
        default:
            return TYPE_CONFLICT;
    }
}

// Literals whose value cannot exist: an impossible date or time of day, a
// number beyond a double's range, an exact number of more digits than an
// exact numeric holds exactly (38).
void check_literal(const VALUE* v, VALIDATE_CTX* ctx) {
    // Both flags start as true, so a literal without a date part or without a time part passes the
    // shared test at the end. The numeric kinds report under a different SQLSTATE and return
    // before it.
    bool time_ok = true, date_ok = true;
    switch (v->type) {
        case VT_DATE:
            date_ok = valid_date(v->data.date.year, v->data.date.month, v->data.date.day);
            break;
        case VT_TIME:
            // Second 60 is refused, so a leap second written as 23:59:60 counts as an overflow.
            time_ok = v->data.time.hour < 24 && v->data.time.minute < 60 && v->data.time.second < 60;
            break;
        case VT_TIMESTAMP:
            date_ok = valid_date(v->data.ts.year, v->data.ts.month, v->data.ts.day);
            time_ok = v->data.ts.hour < 24 && v->data.ts.minute < 60 && v->data.ts.second < 60;
            break;
        case VT_DOUBLE:
            // A double beyond about 1.8E308 becomes infinity, and the finiteness test catches that
            // as well as a NaN.
            if (!std::isfinite(v->data.d)) validate_iso_error(ctx, "22003", "Numeric value out of range");
            return;
        case VT_NUMERIC:
            if (v->precision > NUMERIC_MAX_PRECISION)
                validate_iso_error(ctx, "22003",
                                   "Numeric value out of range: an exact number holds 38 digits (write a longer one "
                                   "with an exponent, as an approximate number)");
            return;
        default:
            return;
    }
    if (!date_ok || !time_ok) validate_iso_error(ctx, "22008", "Datetime field overflow");
}

// Type of a scalar sub-query used as a value: its one select item.
int32_t scalar_subquery_type(QUERY_NODE* node, VALIDATE_CTX* ctx) {
    QUERY_SPEC* q = subquery_spec(node);
    // The missing specification and the wrong degree share one message. The read of items[0] below
    // relies on the error call not returning.
    if (!q || q->item_count != 1) validate_general_error(ctx, "op ( sub_query ) degree not one");
    return q->items[0]->sql_type;
}

int32_t operand_type(NODE* operand, VALIDATE_CTX* ctx) {
    if (node_kind(operand) == NODE_QUERY) return scalar_subquery_type(node_as<QUERY_NODE>(operand), ctx);
    return expression_type(operand, ctx);
}

bool is_long_type(int32_t t) { return t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_LONGVARBINARY; }

// Supplies the operator for error messages. Callers ask for it after is_comparison_op, and an
// operator without a case of its own reads as "<>".
const char* comparison_text(int32_t op) {
    switch (op) {
        case OP_LT: return "<";
        case OP_GT: return ">";
        case OP_GE: return ">=";
        case OP_LE: return "<=";
        case OP_EQ: return "=";
        default: return "<>";
    }
}

// A long value (long text or binary) cannot be compared: refused here, at
// prepare, naming the column, rather than when the first row is evaluated.
void refuse_long_comparison(VALIDATE_CTX* ctx, NODE* operand, int32_t type, const char* how) {
    if (!is_long_type(type)) return;
    // A column is reported by its name, any other long value by the general message below; the
    // error call must not return, or both would be reported.
    if (operand && node_kind(operand) == NODE_COLUMN_REF) {
        const auto* ref = node_as<COLUMN_REF>(operand);
        const char* name = ref->column && ref->column->text ? ref->column->text : "";
        validate_iso_error(ctx, "42000", "Long column '%s' cannot be compared with %s; use LIKE or IS NULL", name,
                           how);
    }
    validate_iso_error(ctx, "42000", "A long value cannot be compared with %s; use LIKE or IS NULL", how);
}

// The same for the tested column of IN and of a quantified comparison.
void refuse_long_column(VALIDATE_CTX* ctx, NODE* operand, const char* how) {
    // The column's type is read directly, without expression_type, so this test can run before the
    // predicate's operands are typed and its message comes before any mismatch.
    if (operand && node_kind(operand) == NODE_COLUMN_REF)
        refuse_long_comparison(ctx, operand, column_ref_type(node_as<COLUMN_REF>(operand)), how);
}

int32_t type_operator(OPERATOR_NODE* op, VALIDATE_CTX* ctx) {
    // A node marked as a join condition is answered without visiting its operands, so this call
    // neither checks them nor gives types to markers below it.
    if (op->join_condition) return TYPE_TRUTH;
    // A missing operand counts as TYPE_CONFLICT, not as untyped. That is why "-?" does not fail
    // the test for markers on both sides although it has one operand.
    int32_t l = op->left ? operand_type(op->left, ctx) : TYPE_CONFLICT;
    int32_t r = op->right ? operand_type(op->right, ctx) : TYPE_CONFLICT;
    // For the logical connectives the operand types do not affect the result, but the calls above
    // have already run the checks inside both operands and typed their markers.
    if (op->op_class != OPC_OPERATOR) {
        if (op->op_class == OPC_NOT) return TYPE_TRUTH;
        if (untyped(l) && untyped(r)) validate_general_error(ctx, "can't have dynamic parameters on both sides");
        return TYPE_TRUTH;
    }
    if (untyped(l) && untyped(r)) validate_general_error(ctx, "can't have dynamic parameters on both sides");
    // Unary minus has no left side, and TYPE_CONFLICT stands in for it in the promotion. An
    // untyped or NULL operand passes its own code on, so the surroundings still see an expression
    // without a type.
    if (op->op == OP_NEG && !op->left) {
        if (adopts_type(r)) return r;
        int32_t t = promote_operation_type(TYPE_CONFLICT, r, OP_NEG);
        if (t == TYPE_CONFLICT) validate_general_error(ctx, "expression type conflict");
        return t;
    }
    if (is_comparison_op(op->op)) {
        // Tested before a marker takes over the other side's type, so the message concerns the
        // operand that is long itself: in "notes = ?" with a long column, the column is named and
        // not the marker.
        refuse_long_comparison(ctx, op->left, l, comparison_text(op->op));
        refuse_long_comparison(ctx, op->right, r, comparison_text(op->op));
    }
    // A marker (or the NULL literal) takes the other side's type; beside a
    // date, time or timestamp moved by it, it is a number of days (seconds).
    const bool compares = is_comparison_op(op->op);
    // Exactly one side may be untyped here. For "d + ?" with a DATE column d, the marker gets
    // SQL_INTEGER and so does the local code r; without the latter the adoption step below would
    // turn the sum into date plus date.
    if (is_arithmetic_op(op->op) && untyped(l) != untyped(r)) {
        NODE* marker = untyped(l) ? op->left : op->right;
        if (is_datetime_class(untyped(l) ? r : l) && node_kind(marker) == NODE_PARAM_MARKER) {
            give_argument_type(marker, FM_INT);
            if (untyped(l)) l = SQL_INTEGER;
            else r = SQL_INTEGER;
        }
    }
    // The local code is replaced as well, so the promotion sees two typed sides: "? + price" with
    // a DECIMAL price is promoted as DECIMAL with DECIMAL. A NULL literal changes the local code
    // alone, since it has no marker to write to.
    if (adopts_type(l) && !adopts_type(r)) {
        if (untyped(l)) compares ? compare_with(op->left, op->right) : give_type_source(op->left, op->right);
        l = r;
    } else if (adopts_type(r) && !adopts_type(l)) {
        if (untyped(r)) compares ? compare_with(op->right, op->left) : give_type_source(op->right, op->left);
        r = l;
    } else if (adopts_type(l) && adopts_type(r)) {
        // NULL against NULL (or a marker against NULL)
        return is_comparison_op(op->op) ? TYPE_TRUTH : TYPE_NULL;
    }
    // Both sides are typed by now, so a conflict means that the operator does not take this pair
    // of types.
    int32_t t = promote_operation_type(l, r, op->op);
    if (t == TYPE_CONFLICT) validate_general_error(ctx, "expression type conflict");
    return t;
}

int32_t type_set_function(SET_FUNCTION_NODE* sf, VALIDATE_CTX* ctx) {
    // With DISTINCT the argument is taken from a field of its own where that is set; otherwise arg
    // is used, which may be null for a COUNT.
    NODE* arg = (sf->distinct && sf->distinct_arg) ? reinterpret_cast<NODE*>(sf->distinct_arg) : sf->arg;
    // SUM(MAX(x)) is refused here. A set function inside a sub-query in the argument does not
    // count, because holds_set_function stops at sub-queries.
    if (holds_set_function(arg))
        validate_iso_error(ctx, "42000", "Syntax error or access violation: a set function's argument holds a set function");
    int32_t t = TYPE_CONFLICT;
    switch (sf->function) {
        case SF_COUNT:
        case SF_COUNT_STAR:
            // The argument's type has no influence on the count; it is worked out for the checks
            // made on the way. DISTINCT has to tell values apart, which is why it refuses long
            // ones.
            if (arg) {
                int32_t a = expression_type(arg, ctx);
                if (sf->distinct) refuse_long_key(ctx, arg, a, "COUNT(DISTINCT)");
            }
            t = SQL_INTEGER;
            break;
        case SF_MAX:
        // MAX and MIN have to compare values and so refuse long ones; FIRST and LAST below pick a
        // row without comparing and accept them.
        case SF_MIN:
            t = expression_type(arg, ctx);
            refuse_long_key(ctx, arg, t, sf->function == SF_MAX ? "MAX" : "MIN");
            break;
        case SF_FIRST:
        case SF_LAST:
            t = expression_type(arg, ctx);
            break;
        case SF_SUM: {
            int32_t a = expression_type(arg, ctx);
            // Totals of the integer types are BIGINT, as SQL engines make
            // them: a column of INTEGER adds up past its own range.
            if (a == SQL_INTEGER || a == SQL_SMALLINT || a == SQL_TINYINT || a == SQL_BIT) t = SQL_BIGINT;
            else if (is_numeric(a)) t = promote_operation_type(SQL_INTEGER, a, OP_ADD);
            else if (is_interval(a)) t = a;
            else validate_general_error(ctx, "SUM() requires numeric argument");
            break;
        }
        case SF_AVG: {
            int32_t a = expression_type(arg, ctx);
            // The result is approximate even for whole numbers: 1 and 2 average 1.5, which no
            // integer type holds.
            if (is_numeric(a)) t = SQL_DOUBLE;
            else if (is_interval(a)) t = a;
            else validate_general_error(ctx, "AVG() requires numeric argument");
            break;
        }
        default:
            break;
    }
    // Kept in the node as well as returned. For a function without a case above this is
    // TYPE_CONFLICT.
    sf->result_type = t;
    return t;
}

// A marker or NULL is accepted and left unchanged: a marker is described as text anyway, so it
// needs no type from here, unlike in require_number.
void require_string(NODE* operand, VALIDATE_CTX* ctx, const char* message) {
    int32_t t = expression_type(operand, ctx);
    if (!is_character(t) && !adopts_type(t)) validate_general_error(ctx, "%s", message);
}

void require_number(NODE* operand, VALIDATE_CTX* ctx, const char* message) {
    int32_t t = expression_type(operand, ctx);
    if (!is_numeric(t) && !adopts_type(t)) validate_general_error(ctx, "%s", message);
    // The operands checked this way are positions and lengths, so in SUBSTRING(s FROM ?) the
    // marker becomes an INTEGER.
    if (untyped(t)) give_argument_type(operand, FM_INT);
}

// Turns a type into the mask bits it satisfies, for comparison with a catalogue mask. Binary
// counts as text, and a number satisfies both numeric bits, so a DOUBLE is accepted where an
// argument asks for FM_INT.
uint32_t class_bits(int32_t t) {
    switch (type_base(t)) {
        case TCLASS_CHARACTER:
        case TCLASS_BINARY:
            return FM_CHR | FM_STR;
        case TCLASS_NUMERIC:
            return FM_INT | FM_DBL;
        case TCLASS_DATE:
        case TCLASS_TIME:
        case TCLASS_TIMESTAMP:
            return FM_TS;
        case TCLASS_INTERVAL_YM:
        case TCLASS_INTERVAL_DT:
            return FM_IVL;
        default:
            return 0;
    }
}

// Matches whole masks rather than single bits: FM_INT | FM_DBL has no case and leaves the result
// untyped. The caller has to strip FM_OPT first, or no case would match.
int32_t mask_type(uint32_t mask) {
    switch (mask) {
        case FM_CHR:
        case FM_STR:
            return SQL_VARCHAR;
        case FM_INT:
            return SQL_INTEGER;
        case FM_DBL:
            return SQL_DOUBLE;
        case FM_DATE:
            return SQL_TYPE_DATE;
        case FM_TIME:
            return SQL_TYPE_TIME;
        case FM_TS:
            return SQL_TYPE_TIMESTAMP;
        default:
            return TYPE_UNTYPED;
    }
}

NODE* nth_arg(const FUNCTION_NODE* f, int n) { return static_cast<NODE*>(ListNth(list_of(f->args), n)); }

int32_t type_timestampadd(FUNCTION_NODE* f, VALIDATE_CTX* ctx) {
    // The unit arrives as a column reference, but it is a keyword: only its text is read, and
    // passing it to expression_type would treat it as a real column.
    NODE* unit = nth_arg(f, 0);
    if (node_kind(unit) != NODE_COLUMN_REF || !node_as<COLUMN_REF>(unit)->column)
        validate_general_error(ctx, "First argument to TIMESTAPADD must be a interval specifier");
    // A marker counts the units; a marker moved by them is a timestamp.
    if (untyped(expression_type(nth_arg(f, 1), ctx))) give_argument_type(nth_arg(f, 1), FM_INT);
    int32_t base = expression_type(nth_arg(f, 2), ctx);
    if (untyped(base)) {
        give_argument_type(nth_arg(f, 2), FM_TS);
        base = SQL_TYPE_TIMESTAMP;
    }
    const char* name = node_as<COLUMN_REF>(unit)->column->text;
    static const char* const time_units[] = {"SQL_TSI_FRAC_SECOND", "SQL_TSI_SECOND", "SQL_TSI_MINUTE",
                                             "SQL_TSI_HOUR"};
    static const char* const date_units[] = {"SQL_TSI_DAY", "SQL_TSI_WEEK", "SQL_TSI_MONTH", "SQL_TSI_QUARTER",
                                             "SQL_TSI_YEAR"};
    // TYPE_CONFLICT doubles as the sign that neither list knows the unit; the names match in any
    // letter case. SQL_TSI_MONTH keeps a DATE a DATE but turns a TIME into a TIMESTAMP, and
    // SQL_TSI_HOUR on a DATE gives a TIMESTAMP.
    int32_t t = TYPE_CONFLICT;
    // The evaluator keeps a date moved by days a date, and a time moved
    // within the day a time.
    for (const char* u : time_units)
        if (strcasecmp(name, u) == 0) t = type_base(base) == TCLASS_TIME ? SQL_TYPE_TIME : SQL_TYPE_TIMESTAMP;
    for (const char* u : date_units)
        if (strcasecmp(name, u) == 0) t = type_base(base) == TCLASS_DATE ? SQL_TYPE_DATE : SQL_TYPE_TIMESTAMP;
    if (t == TYPE_CONFLICT)
        validate_general_error(ctx, "First argument to TIMESTAPADD must be a interval specifier not '%s'", name);
    // Kept in the call node: two calls in one statement keep their own types.
    f->result_type = t;
    return t;
}

// Checks a call against its catalogue row and derives the result from the row's masks. first_type
// receives the type of the first argument, but stays untouched when there is none or when it is
// not typed, so callers set it beforehand.
int32_t type_function_general(FUNCTION_NODE* f, VALIDATE_CTX* ctx, int32_t* first_type = nullptr) {
    const FUNCTION_ENTRY* row = f->entry ? f->entry : sql92_get_function_info(f->id);
    const char* name = row && row->name ? row->name : "";
    int i = 0;
    uint32_t first_mask = 0;
    for (void* x : ListItems(list_of(f->args))) {
        // An argument beyond the mask table, or of a function without a row, has mask 0, which no
        // type satisfies: a typed value there is an error, while a marker or NULL passes.
        uint32_t mask = (row && i < FUNCTION_MAX_ARGS) ? row->arg_masks[i] : 0;
        if (i == 0) first_mask = mask;
        // Raised before the checks so that messages count arguments from 1; this is also why the
        // first argument is recognised by i == 1 further down.
        ++i;
        uint32_t kind_bits = mask & ~static_cast<uint32_t>(FM_OPT);
        // Keywords are not values and have no type, and an argument of any type needs no check, so
        // neither is passed to expression_type.
        if (kind_bits == FM_KEY || kind_bits == FM_ANY) continue;
        int32_t t = expression_type(static_cast<NODE*>(x), ctx);
        if (i == 1 && first_type) *first_type = t;
        if (t == TYPE_CONFLICT) validate_general_error(ctx, "argument %d to %s() invalid type", i, name);
        if (untyped(t)) give_argument_type(static_cast<NODE*>(x), kind_bits);
        if (adopts_type(t)) continue;
        if (!(class_bits(t) & kind_bits)) validate_general_error(ctx, "argument %d to %s() invalid type", i, name);
    }
    if (!row) return TYPE_UNTYPED;
    uint32_t mask = row->result_mask;
    // A result of any type means the kind of the first argument: a first mask of FM_INT gives
    // SQL_INTEGER. If that mask is FM_ANY too, the result stays untyped.
    if (mask & FM_ANY) mask = first_mask;
    return mask_type(mask & ~static_cast<uint32_t>(FM_OPT));
}

int32_t type_function(FUNCTION_NODE* f, VALIDATE_CTX* ctx) {
    // The functions with a syntax of their own keep their arguments in operand1 to operand3. Where
    // UPPER, LOWER or BIT_LENGTH has no operand1, the call is treated as an ordinary one with an
    // argument list.
    switch (f->id) {
        case FN_UPPER_SYNTAX:
            if (!f->operand1) break;
            require_string(f->operand1, ctx, "argument to UPPER must be of type 'string'");
            return SQL_VARCHAR;
        case FN_LOWER_SYNTAX:
            if (!f->operand1) break;
            require_string(f->operand1, ctx, "argument to LOWER must be of type 'string'");
            return SQL_VARCHAR;
        case FN_BIT_LENGTH_SYNTAX:
            if (!f->operand1) break;
            require_string(f->operand1, ctx, "argument to BIT_LENGTH must be of type 'string'");
            return SQL_INTEGER;
        case FN_TRIM_SYNTAX: {
            NODE* source = f->operand1;
            // The full form of TRIM wraps its source in a TRIM node. The trim character is visited
            // for the checks inside it, its type is dropped, and the string test then applies to
            // the inner source.
            if (node_kind(source) == NODE_TRIM) {
                auto* t = node_as<TRIM_NODE>(source);
                if (t->character) expression_type(t->character, ctx);
                source = t->source;
            }
            require_string(source, ctx, "argument to TRIM must be of type 'string'");
            return SQL_VARCHAR;
        }
        case FN_SUBSTRING_SYNTAX:
            require_string(f->operand1, ctx, "first argument to SUBSTR must be of type 'string'");
            require_number(f->operand2, ctx, "second argument to SUBSTR must be of type 'number'");
            if (f->operand3) require_number(f->operand3, ctx, "third argument to SUBSTR must be of type 'number'");
            return SQL_VARCHAR;
        case FN_POSITION_SYNTAX:
            require_string(f->operand1, ctx, "first argument to POSITION must be of type 'string'");
            require_string(f->operand2, ctx, "second argument to POSITION must be of type 'string'");
            return SQL_INTEGER;
        case FN_OCTET_LENGTH_SYNTAX:
            require_string(f->operand1, ctx, "argument to OCTET_LENGTH must be of type 'string'");
            return SQL_INTEGER;
        case FN_CHAR_LENGTH_SYNTAX:
            require_string(f->operand1, ctx, "argument to CHARACTER_LENGTH must be of type 'string'");
            return SQL_INTEGER;
        case FN_IFNULL: {
            NODE* a = nth_arg(f, 0);
            NODE* b = nth_arg(f, 1);
            int32_t ta = expression_type(a, ctx);
            int32_t tb = expression_type(b, ctx);
            if (!compatible(ta, tb)) validate_general_error(ctx, "incompatible types across ISNULL()");
            if (untyped(ta)) give_type_source(a, b);
            if (untyped(tb)) give_type_source(b, a);
            // Either argument can become the value, so the result needs a type that holds both.
            return common_code(ta, tb);
        }
        case FN_TIMESTAMPADD:
            return type_timestampadd(f, ctx);
        case FN_ABS: {
            // ABS keeps a whole or exact number's type (the evaluator keeps
            // the argument's value type); an approximate number is a DOUBLE.
            int32_t argument = TYPE_UNTYPED;
            // The general pass is needed even when its result is dropped, because it checks the
            // argument and types a marker. Its result counts when abs_argument_type answers 0, as
            // it does for a DOUBLE or a marker.
            const int32_t t = type_function_general(f, ctx, &argument);
            const int32_t a = abs_argument_type(argument);
            return a ? a : t;
        }
        case FN_ROUND:
        case FN_TRUNCATE: {
            // An exact number is rounded exactly and stays exact.
            int32_t argument = TYPE_UNTYPED;
            // An INTEGER argument is not kept here as it is for ABS: it gets the result type of
            // the catalogue.
            const int32_t t = type_function_general(f, ctx, &argument);
            return argument == SQL_NUMERIC || argument == SQL_DECIMAL ? argument : t;
        }
        default:
            break;
    }
    return type_function_general(f, ctx);
}

void type_like(LIKE_NODE* like, VALIDATE_CTX* ctx) {
    int32_t t = expression_type(like->expr, ctx);
    // There is no exception for a marker or NULL as in require_string: the tested value needs a
    // character type of its own, since pattern and escape markers take their type from it.
    if (!is_character(t)) validate_general_error(ctx, "LIKE only applies to 'string' expressions");
    QUERY_SPEC* q = ctx_query(ctx);
    bool dynamic = false;
    for (NODE* part : {like->pattern, like->escape}) {
        if (node_kind(part) != NODE_PARAM_MARKER) continue;
        dynamic = true;
        compare_with(part, like->expr);
        // Adding once keeps a marker from being listed twice when its expression is typed again.
        // Without a current query, the marker goes to the list of the join, if there is one.
        if (q) q->parameters = vappend_once(ctx, q->parameters, part);
        else if (ctx->join_params) *ctx->join_params = vappend_once(ctx, *ctx->join_params, part);
    }
    if (dynamic) {
        // With a marker as pattern or escape there is no text to compile yet, so the node is
        // recorded for later instead.
        if (q) q->like_params = vappend_once(ctx, q->like_params, like);
        return;
    }
    // Both parts are known now, so a malformed pattern fails at prepare and not at the first row.
    if (compile_like_pattern(ctx, reinterpret_cast<NODE*>(like)) != 0)
        validate_general_error(ctx, "error in LIKE expressions");
}

void check_subquery_predicate(NODE* tested, QUERY_NODE* query, VALIDATE_CTX* ctx, const char* degree,
                              const char* mismatch) {
    int32_t t = expression_type(tested, ctx);
    QUERY_SPEC* q = subquery_spec(query);
    if (!q || q->item_count != 1) validate_general_error(ctx, "%s", degree);
    int32_t s = q->items[0]->sql_type;
    if (!compatible(t, s)) validate_general_error(ctx, "%s", mismatch);
    // The select item itself becomes the type source, which works because expression_type also
    // accepts select items.
    if (untyped(t)) compare_with(tested, reinterpret_cast<NODE*>(q->items[0]));
}

int32_t type_case(CASE_NODE* c, VALIDATE_CTX* ctx) {
    int32_t operand = TYPE_UNTYPED;
    if (c->operand) {
        operand = expression_type(c->operand, ctx);
        if (untyped(operand)) validate_general_error(ctx, "can't have dynamic parameters in CASE operand");
    }
    int32_t running = TYPE_UNTYPED;
    NODE* first_typed = nullptr;
    // Adds one THEN or ELSE result to the running type and remembers the first typed one. Markers
    // and NULL contribute nothing, so a CASE made of them alone ends as TYPE_UNTYPED.
    auto add_branch = [&](NODE* result, const char* mismatch) {
        int32_t t = expression_type(result, ctx);
        if (adopts_type(t)) return;
        if (!first_typed) first_typed = result;
        if (adopts_type(running)) {
            // The first typed result is promoted with itself, so a CASE with a single typed branch
            // has the type that adding two such values gives, or the branch's own type where
            // addition is not defined.
            int32_t p = promote_operation_type(t, t, OP_ADD);
            running = p == TYPE_CONFLICT ? t : p;
            return;
        }
        if (type_base_viacast(t) != type_base_viacast(running)) validate_general_error(ctx, "%s", mismatch);
        running = common_code(running, t);
    };
    for (void* x : ListItems(list_of(c->whens))) {
        auto* w = node_as<WHEN_NODE>(x);
        int32_t wt = expression_type(w->condition, ctx);
        if (c->operand) {
            // The two forms must not mix: "CASE x WHEN a = b" would compare x with a truth value,
            // and "CASE WHEN a" without an operand has no condition to test.
            if (wt == TYPE_TRUTH) validate_general_error(ctx, "can't have search_condition in CASE with operand");
            if (!compatible(wt, operand))
                validate_general_error(ctx, "type mismatch between operand and when clause in CASE");
            if (untyped(wt)) compare_with(w->condition, c->operand);
        } else if (wt != TYPE_TRUTH) {
            validate_general_error(ctx, "can't have non search_condition in CASE without operand");
        }
        add_branch(w->result, "type mismatch between then clauses in CASE");
    }
    if (c->else_expr) add_branch(c->else_expr, "type mismatch between then and else clauses in CASE");
    // A marker among the results is of the results' type.
    if (first_typed) {
        // Done after the loop because a marker may stand before the first typed result: in CASE
        // WHEN c THEN ? ELSE price END the marker takes its type from price.
        for (void* x : ListItems(list_of(c->whens))) give_type_source(node_as<WHEN_NODE>(x)->result, first_typed);
        give_type_source(c->else_expr, first_typed);
    }
    c->result_type = running;
    return running;
}

int32_t type_nullif(NULLIF_NODE* n, VALIDATE_CTX* ctx) {
    int32_t a = expression_type(n->first, ctx);
    int32_t b = expression_type(n->second, ctx);
    if (untyped(a) && untyped(b)) validate_general_error(ctx, "can't have dynamic parameters on both sides of a NULLIF");
    if (untyped(a)) {
        compare_with(n->first, n->second);
        // Taking the other side's code makes the compatibility test below pass and gives NULLIF(?,
        // 5) the type of the 5.
        a = b;
    } else if (untyped(b)) {
        compare_with(n->second, n->first);
        b = a;
    }
    if (!compatible(a, b)) validate_general_error(ctx, "Unmatched types in NULLIF");
    // The second part never widens the result: NULLIF of an INTEGER and a DOUBLE stays INTEGER,
    // because the DOUBLE is compared but not returned.
    return a;
}

int32_t type_coalesce(COALESCE_NODE* n, VALIDATE_CTX* ctx) {
    int32_t first = TYPE_UNTYPED;
    NODE* first_node = nullptr;
    int untyped_count = 0;
    for (void* x : ListItems(list_of(n->args))) {
        int32_t t = expression_type(static_cast<NODE*>(x), ctx);
        if (untyped(t)) {
            // Markers are counted and left for a second pass, since the part that types them may
            // come later, as in COALESCE(?, price).
            ++untyped_count;
            continue;
        }
        if (!first_node) {
            first = t;
            first_node = static_cast<NODE*>(x);
        } else if (!compatible(first, t)) {
            validate_general_error(ctx, "Unmatched types in COALESCE");
        } else {
            // A leading NULL gives way here: COALESCE(NULL, 5) starts as TYPE_NULL and becomes
            // SQL_INTEGER.
            first = common_code(first, t);
        }
    }
    if (!first_node) validate_general_error(ctx, "can't have dynamic parameters in all parts of a COALESCE");
    if (untyped_count)
        for (void* x : ListItems(list_of(n->args))) give_type_source(static_cast<NODE*>(x), first_node);
    return first;
}

}  // namespace

// Sorting, grouping and telling apart by a long value are refused at prepare
// too: the value is not held whole beside the row, so only a prefix of it
// (LEFT of the column) can be such a key.
void refuse_long_key(VALIDATE_CTX* ctx, NODE* operand, int32_t type, const char* how) {
    if (!is_long_type(type)) return;
    if (operand && node_kind(operand) == NODE_COLUMN_REF) {
        const auto* ref = node_as<COLUMN_REF>(operand);
        // A missing name becomes an empty text because a null pointer must not be formatted with
        // %s.
        const char* name = ref->column && ref->column->text ? ref->column->text : "";
        validate_iso_error(ctx, "42000", "Long column '%s' cannot be used in %s; use {fn LEFT(%s, 4000)}", name, how,
                           name);
    }
    validate_iso_error(ctx, "42000", "A long value cannot be used in %s; use {fn LEFT(value, 4000)}", how);
}

// The sources are tried in order: the column description, the select item referred to, then the
// item at the column's position in the owning query. The position counts from 0 and is checked
// against the item count; a reference with none of these gives TYPE_CONFLICT.
int32_t column_ref_type(const COLUMN_REF* ref) {
    if (ref->column_info) return ref->column_info->type.sql_type;
    if (ref->select_item) return ref->select_item->sql_type;
    if (ref->owner && ref->column_number >= 0 && ref->column_number < ref->owner->item_count)
        return ref->owner->items[ref->column_number]->sql_type;
    return TYPE_CONFLICT;
}

// Returns 0 where ABS has no rule of its own, which tells the caller to use the catalogue's type.
// A BIT widens to INTEGER; the other listed types stay as they are.
int32_t abs_argument_type(int32_t t) {
    switch (t) {
        case SQL_BIT:
            return SQL_INTEGER;
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            return t;
        default:
            return 0;
    }
}

// Types of one class fit without asking can_cast; across classes the cast from the value's type v
// to the column's type t decides.
bool value_fits_column(int32_t v, int32_t t) {
    int cv = type_base_viacast(v);
    if (cv != TCLASS_NO_CLASS && cv == type_base_viacast(t)) return true;
    return can_cast(v, t) != 0;
}

int32_t expression_type(NODE* node, VALIDATE_CTX* ctx) {
    if (!node) return TYPE_CONFLICT;
    switch (node_kind(node)) {
        case NODE_COLUMN_REF:
            return column_ref_type(node_as<COLUMN_REF>(node));
        case NODE_CAST: {
            auto* c = node_as<CAST_NODE>(node);
            // The cast alone sets the type; the operand is still visited so that errors inside it
            // are found.
            if (c->operand) expression_type(c->operand, ctx);
            return c->type ? c->type->sql_type : TYPE_CONFLICT;
        }
        case NODE_FUNCTION:
            return type_function(node_as<FUNCTION_NODE>(node), ctx);
        case NODE_SET_FUNCTION:
            return type_set_function(node_as<SET_FUNCTION_NODE>(node), ctx);
        case NODE_EXISTS:
            return TYPE_TRUTH;
        case NODE_IS_NULL:
            // The type is dropped, so "? IS NULL" is accepted and its marker gets no type from
            // here.
            expression_type(node_as<IS_NULL_NODE>(node)->expr, ctx);
            return TYPE_TRUTH;
        case NODE_LIKE:
            type_like(node_as<LIKE_NODE>(node), ctx);
            return TYPE_TRUTH;
        case NODE_IN_QUERY: {
            auto* in = node_as<IN_QUERY_NODE>(node);
            // Comes before the operand is typed, so a long column is reported as such and not as a
            // type mismatch.
            refuse_long_column(ctx, in->expr, "IN");
            if (in->query) {
                check_subquery_predicate(in->expr, in->query, ctx, "IN ( sub_query ) degree not one",
                                         "type mismatch across IN predicate");
            } else {
                int32_t t = expression_type(in->expr, ctx);
                NODE* typed_value = nullptr;
                for (void* v : ListItems(list_of(in->values))) {
                    const int32_t vt = expression_type(static_cast<NODE*>(v), ctx);
                    if (!compatible(t, vt)) validate_general_error(ctx, "type mismatch across IN predicate");
                    if (!typed_value && !adopts_type(vt)) typed_value = static_cast<NODE*>(v);
                    // A marker in the list is compared with the tested value.
                    if (untyped(vt) && !adopts_type(t)) compare_with(static_cast<NODE*>(v), in->expr);
                }
                // Waits for the end of the list because the first typed value may not be the first
                // one: in "? IN (NULL, 5)" the NULL is passed over and the marker is compared with
                // 5.
                if (untyped(t) && typed_value) compare_with(in->expr, typed_value);
            }
            return TYPE_TRUTH;
        }
        case NODE_QUANTIFIED: {
            auto* qn = node_as<QUANTIFIED_NODE>(node);
            refuse_long_column(ctx, qn->expr, "ANY, SOME or ALL");
            check_subquery_predicate(qn->expr, qn->query, ctx, "Quantified predicate, degree not one",
                                     "type mismatch across Quantified predicate");
            return TYPE_TRUTH;
        }
        case NODE_OPERATOR:
            return type_operator(node_as<OPERATOR_NODE>(node), ctx);
        case NODE_VALUE:
            check_literal(node_as<VALUE>(node), ctx);
            return literal_type(node_as<VALUE>(node));
        case NODE_CASE:
            return type_case(node_as<CASE_NODE>(node), ctx);
        case NODE_NULLIF:
            return type_nullif(node_as<NULLIF_NODE>(node), ctx);
        case NODE_COALESCE:
            return type_coalesce(node_as<COALESCE_NODE>(node), ctx);
        case NODE_QUERY:
            return scalar_subquery_type(node_as<QUERY_NODE>(node), ctx);
        case NODE_TRIM:
            return expression_type(node_as<TRIM_NODE>(node)->source, ctx);
        case VK_SELECT_ITEM: {
            auto* item = reinterpret_cast<SELECT_ITEM*>(node);
            // An item whose typing has not happened yet reports itself as untyped, so a stale
            // sql_type is not used.
            return item->typed ? item->sql_type : TYPE_UNTYPED;
        }
        // Parameter markers end up here, which is how they enter the typing rules as TYPE_UNTYPED.
        default:
            return TYPE_UNTYPED;
    }
}

namespace {

bool holds_set_function(NODE* node, int depth) {
    if (!node || depth > SQL92_MAX_DEPTH) return false;
    int kind = node_kind(node);
    if (kind == NODE_SET_FUNCTION) return true;
    // Set functions inside a sub-query belong to that query and do not count. The tested
    // expression of IN and of a quantified comparison stands outside the sub-query, so it is
    // searched.
    if (kind == NODE_QUERY || kind == NODE_EXISTS || kind == NODE_IN_QUERY || kind == NODE_QUANTIFIED) {
        if (kind == NODE_IN_QUERY) return holds_set_function(node_as<IN_QUERY_NODE>(node)->expr, depth + 1);
        if (kind == NODE_QUANTIFIED) return holds_set_function(node_as<QUANTIFIED_NODE>(node)->expr, depth + 1);
        return false;
    }
    // node_children takes a plain function pointer, so the callback cannot capture anything; the
    // depth and the result travel through the user pointer.
    struct Walk {
        int depth;
        bool found;
    } walk{depth, false};
    node_children(
        node,
        [](NODE* child, void* user) {
            auto* w = static_cast<Walk*>(user);
            // The child walk cannot be stopped early, so after a hit the remaining children are
            // skipped and cannot overwrite the result.
            if (!w->found) w->found = holds_set_function(child, w->depth + 1);
        },
        &walk);
    return walk.found;
}

}  // namespace

// Starts the depth count at 0. Beyond SQL92_MAX_DEPTH the search answers false and reports no
// error.
bool holds_set_function(NODE* node) { return holds_set_function(node, 0); }
