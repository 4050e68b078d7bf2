// evaluate_expr: dispatch by node kind, column references, literals,
// parameters, operator nodes and the visit mode; the error exit and the
// entry points that build their own context.
#include <cstring>
#include <ctime>
#include <new>

#include "engine/eval_internal.h"
#include "engine/cast.h"
#include "engine/execution.h"
#include "engine/like.h"
#include "engine/row_access.h"
#include "frame/handles.h"
#include "sql/expression_service.h"
#include "sql/validated.h"
#include "support/connattr.h"
#include "support/diag.h"
#include "support/engine_error.h"

// ---- Errors and values --------------------------------------------------------

void evaluate_distinct_error(EVALCTX* ctx, const char* sqlstate, const char* message) {
    // Child statements share their parent's diagnostics, so the record lands
    // where the application looks whatever statement is evaluating.
    DIAG_HEADER* diag = ctx->statement ? ctx->statement->diag : nullptr;
    // Without a statement there is nowhere to post the record, so the caller learns of the failure
    // only from ctx->status and the exception.
    if (diag) {
        SetReturnCode(diag, SQL_ERROR);
        PostError(diag, 1, 0, 0, 0, 0, "ODBC3.0", sqlstate, "%s", message);
    }
    // This function never returns normally. Callers rely on that: they have no return or break
    // after the call, and values held by a ValueGuard or Operand are released as the exception
    // unwinds.
    ctx->status = -1;
    throw EngineError{};
}

// The same exit as evaluate_distinct_error, for a caller whose diagnostic is already posted. It
// adds no record of its own, so calling it without one posted leaves the application with an error
// and no explanation.
void evaluate_posted_error(EVALCTX* ctx) {
    ctx->status = -1;
    throw EngineError{};
}

VALUE* eval_new_value(EVALCTX* ctx) {
    VALUE* v = NewValue(ctx->pool, 0);
    if (!v) evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
    return v;
}

VALUE* eval_null_value(EVALCTX* ctx, int type) {
    VALUE* v = eval_new_value(ctx);
    set_value_to_null(v, type);
    return v;
}

VALUE* eval_copy(EVALCTX* ctx, const VALUE* value) {
    VALUE* v = duplicate_value_ex(ctx->pool, value);
    if (!v) evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
    return v;
}

VALUE* make_truth(EVALCTX* ctx, int truth) {
    VALUE* v = eval_new_value(ctx);
    set_trivalue_in_value(v, truth);
    return v;
}

// The error cases have no break because evaluate_distinct_error throws. If it ever returned, a
// division by zero would run on into the type mismatch case and then the default. Statuses without
// a case of their own take their SQLSTATE and text from the value library.
void eval_check_status(EVALCTX* ctx, int status) {
    switch (status) {
        case VALUE_OK:
        case VALUE_TRUNCATED:
            return;
        case VALUE_DIVISION_BY_ZERO:
            evaluate_distinct_error(ctx, "22012", "Division by hsp");
        case VALUE_TYPE_MISMATCH:
            evaluate_distinct_error(ctx, "HY000", "Unexpected type in eval expr");
        default:
            evaluate_distinct_error(ctx, value_status_sqlstate(status), value_status_message(status));
    }
}

// ---- Column references --------------------------------------------------------

namespace {

// Being noreturn lets value-returning functions such as evaluate_expr end with this call and no
// return statement.
[[noreturn]] void unexpected(EVALCTX* ctx) {
    evaluate_distinct_error(ctx, "HY000", "Unexpected type in eval expr");
}

// Gives null when there is no statement or when what it is executing is not a query. The kind has
// to be checked before the cast, since current_exec_of can hand back other node types. Callers may
// pass the null straight to row_value, which raises HY000 for it.
QUERY_SPEC* executing_query(STMT* stmt) {
    if (!stmt || node_kind(current_exec_of(stmt)) != VK_QUERY_SPEC) return nullptr;
    return reinterpret_cast<QUERY_SPEC*>(current_exec_of(stmt));
}

// A row value, read first when its reading was put off.
VALUE* ready_row_value(EVALCTX* ctx, VALUE* value) {
    if (!value) unexpected(ctx);
    // A deferred value has not been read from its row yet. The read happens here, at first use, so
    // a column no expression touches is not read by this path. Only -1 counts as failure.
    if (value->deferred && deferred_read(value) == -1)
        evaluate_distinct_error(ctx, "HY000", "Data Read Error");
    return value;
}

VALUE* copy_row_value(EVALCTX* ctx, VALUE* value) { return eval_copy(ctx, ready_row_value(ctx, value)); }

// The current row's value of (slot, column) of a query, as it is.
VALUE* row_value(EVALCTX* ctx, QUERY_SPEC* query, int slot, int column) {
    // The order of these tests matters: slot is checked against table_count before it indexes
    // tables or column_values. Both slot and column count from 0, so a table with column_count 3
    // accepts columns 0 to 2 and raises HY000 for 3.
    if (!query || !query->column_values || slot < 0 || slot >= query->table_count || column < 0 ||
        !query->tables || !query->tables[slot] || column >= query->tables[slot]->column_count ||
        !query->column_values[slot])
        unexpected(ctx);
    return ready_row_value(ctx, query->column_values[slot][column]);
}

// row_value returns the query's own value, which must not be released by an expression's consumer.
// The copy gives the caller one it owns.
VALUE* current_row_value(EVALCTX* ctx, QUERY_SPEC* query, int slot, int column) {
    return eval_copy(ctx, row_value(ctx, query, slot, column));
}

// Finds the expression behind a validated select item, taking off one NODE_SELECT_ITEM wrapper if
// there is one. The result is null for a missing item, and evaluate_expr turns a null node into a
// NULL value.
NODE* select_item_expression(SELECT_ITEM* item) {
    if (!item || !item->item) return nullptr;
    if (node_kind(item->item) == NODE_SELECT_ITEM) return node_as<SELECT_ITEM_NODE>(item->item)->expr;
    return item->item;
}

VALUE* eval_column_ref(COLUMN_REF* ref, EVALCTX* ctx, int flags) {
    // The sources are tried in a fixed order: a stored value first, then the owning query's alias,
    // expression, outer row or result, and last the references without an owner. A stored value
    // therefore hides all the others.
    if (ref->stored_value) return eval_copy(ctx, ref->stored_value);
    if (QUERY_SPEC* owner = ref->owner) {
        if (ref->select_item && ref->slot == SLOT_SELECT_ALIAS) {
            // An alias of the owning query: its select item, in its statement.
            int index = ref->column_number - 1;
            // An alias numbers its column from 1, unlike the slot and column pairs row_value
            // takes. With item_count 3, column_number 1 to 3 give index 0 to 2, while 0 and 4 are
            // refused.
            if (index < 0 || index >= owner->item_count) unexpected(ctx);
            // References without an owner are resolved through ctx->statement. Without the switch,
            // such a column inside the alias's expression would be read from the row of the
            // statement using the alias. The guard restores the old statement on an error too.
            StatementSwitch to(ctx, owner->owner);
            return eval_plain(reinterpret_cast<NODE*>(owner->items[index]), ctx, flags);
        }
        if (ref->select_expr) {
            StatementSwitch to(ctx, owner->owner);
            return eval_plain(ref->select_expr, ctx, flags);
        }
        // An outer reference names its query directly, so the value comes from that owner's
        // current row whatever statement ctx holds, and no switch is needed.
        if (ref->is_outer) return current_row_value(ctx, owner, ref->slot, ref->column_number);
        // A result column of the query being run itself (a join condition
        // scanned as the join side's own WHERE): its item on the current row.
        if (owner == executing_query(ctx->statement) && ref->column_number >= 0 &&
            ref->column_number < owner->item_count)
            return eval_plain(reinterpret_cast<NODE*>(owner->items[ref->column_number]), ctx, flags);
        // A column of a derived table or join side: the owning query's result.
        bool failed = false;
        // Result columns are asked for from 1, so column_number 0 becomes column 1. A null result
        // has three readings, told apart in order below: a failed read, a column the owner does
        // not use (giving NULL), and otherwise an unexpected reference.
        VALUE* v = statement_result_value(owner->owner, ref->column_number + 1, &failed);
        if (failed) evaluate_distinct_error(ctx, "HY000", "Data Read Error");
        // A column the owning statement does not read: no one needs its value.
        if (!v && statement_result_unused(owner->owner, ref->column_number + 1)) return eval_null_value(ctx, VT_NULL);
        if (!v) unexpected(ctx);
        return copy_row_value(ctx, v);
    }
    if (ref->select_expr) return eval_plain(ref->select_expr, ctx, flags);
    if (ref->select_item) return eval_plain(select_item_expression(ref->select_item), ctx, flags);
    // A plain column of the query now running. eval_borrow and evaluate_into repeat this case
    // without the copy, so a change to the order of the tests above has to be carried into both.
    return current_row_value(ctx, executing_query(ctx->statement), ref->slot, ref->column_number);
}

// ---- Literals and parameters --------------------------------------------------

struct tm start_instant(EVALCTX* ctx) {
    // Every row of one execution sees the one instant its statement started.
    time_t at = ctx->statement && ctx->statement->stmt_time ? static_cast<time_t>(ctx->statement->stmt_time)
                                                            : time(nullptr);
    // localtime_r fills this local struct rather than shared storage, and the parts are in local
    // time. With no statement, or a stmt_time of 0, the clock is read anew at each call and two
    // values in one row can differ.
    struct tm parts {};
    localtime_r(&at, &parts);
    return parts;
}

VALUE* eval_literal(VALUE* literal, EVALCTX* ctx) {
    // Types below VT_CURRENT_DATE carry their value in the literal and are just copied. Those from
    // it upwards are worked out at each evaluation. eval_borrow and evaluate_into use the same
    // boundary to decide what may be lent, so the order of the type codes matters.
    if (literal->type < VT_CURRENT_DATE) return eval_copy(ctx, literal);
    VALUE* v = eval_new_value(ctx);
    switch (literal->type) {
        case VT_CURRENT_DATE: {
            struct tm t = start_instant(ctx);
            v->type = VT_DATE;
            // struct tm counts years from 1900 and months from 0: 5 March 2024 arrives as tm_year
            // 124 and tm_mon 2, and is stored as 2024 and 3.
            v->data.date = {static_cast<SQLSMALLINT>(t.tm_year + 1900), static_cast<SQLUSMALLINT>(t.tm_mon + 1),
                            static_cast<SQLUSMALLINT>(t.tm_mday)};
            v->length = sizeof(SQL_DATE_STRUCT);
            return v;
        }
        case VT_CURRENT_TIME: {
            struct tm t = start_instant(ctx);
            v->type = VT_TIME;
            v->data.time = {static_cast<SQLUSMALLINT>(t.tm_hour), static_cast<SQLUSMALLINT>(t.tm_min),
                            static_cast<SQLUSMALLINT>(t.tm_sec)};
            v->length = sizeof(SQL_TIME_STRUCT);
            v->precision = literal->precision;
            return v;
        }
        case VT_CURRENT_TIMESTAMP: {
            struct tm t = start_instant(ctx);
            v->type = VT_TIMESTAMP;
            // The last member, the fraction, is 0 because the start time is kept in whole seconds.
            // The literal's precision is carried over but adds no digits.
            v->data.ts = {static_cast<SQLSMALLINT>(t.tm_year + 1900), static_cast<SQLUSMALLINT>(t.tm_mon + 1),
                          static_cast<SQLUSMALLINT>(t.tm_mday), static_cast<SQLUSMALLINT>(t.tm_hour),
                          static_cast<SQLUSMALLINT>(t.tm_min), static_cast<SQLUSMALLINT>(t.tm_sec), 0};
            v->length = sizeof(SQL_TIMESTAMP_STRUCT);
            v->precision = literal->precision;
            return v;
        }
        case VT_USER: {
            const char* uid = nullptr;
            if (ctx->statement && ctx->statement->dbc && ctx->statement->dbc->attributes)
                uid = get_attribute_value(ctx->statement->dbc->attributes, "UID");
            eval_check_status(ctx, set_value_to_text(v, uid ? uid : "", -1, ctx->pool));
            // Without a UID attribute the value is still given empty text first, and then its
            // indicator is set to -1.
            if (!uid) v->indicator = -1;
            return v;
        }
        case VT_IDENTITY:
            // Nothing in this driver records an inserted identity.
            set_value_to_int(v, 0);
            return v;
        default:
            break;
    }
    // Literals that refer to a variable of the caller (owner points at it).
    const void* at = literal->owner;
    // This first switch clears the way for the one below, which can then read through the pointer
    // without testing it. A null pointer gives NULL, and a type outside 19 to 28 is copied as it
    // is, after the value already allocated has been given back.
    switch (literal->type) {
        case 19: case 20: case 21: case 22: case 23: case 24: case 25: case 26: case 27: case 28:
            if (!at) {
                set_value_to_null(v, VT_NULL);
                return v;
            }
            break;
        default:
            release_value(ctx->pool, v);
            return eval_copy(ctx, literal);
    }
    switch (literal->type) {
        // The variable is read at each evaluation, so the result follows what it holds at that
        // moment. The caller has to keep it alive as long as the expression can run. The 16-bit
        // and 8-bit forms widen to an int value.
        case 19: set_value_to_int(v, *static_cast<const int32_t*>(at)); break;
        case 20: set_value_to_int(v, *static_cast<const int16_t*>(at)); break;
        case 21: set_value_to_int(v, *static_cast<const int8_t*>(at)); break;
        case 22: set_value_to_double(v, *static_cast<const double*>(at)); break;
        case 23: v->type = VT_DATE; std::memcpy(&v->data.date, at, sizeof v->data.date); break;
        case 24: v->type = VT_TIME; std::memcpy(&v->data.time, at, sizeof v->data.time); break;
        case 25: v->type = VT_TIMESTAMP; std::memcpy(&v->data.ts, at, sizeof v->data.ts); break;
        case 26:
            v->type = VT_INTERVAL_YM;
            std::memcpy(&v->data.iv, at, sizeof v->data.iv);
            break;
        case 27:
            v->type = VT_NUMERIC;
            std::memcpy(&v->data.num, at, sizeof v->data.num);
            // The precision and scale are held twice, in the numeric structure and in the value
            // itself, and have to agree.
            v->precision = v->data.num.precision;
            v->scale = v->data.num.scale;
            break;
        case 28: set_value_to_bigint(v, *static_cast<const int64_t*>(at)); break;
    }
    return v;
}

VALUE* eval_parameter(PARAM_MARKER* marker, EVALCTX* ctx) {
    VALUE* value = nullptr;
    // A non-zero result, or no statement at all, raises 07002. Success with a null value is
    // different: the parameter is there and is NULL.
    if (!ctx->statement || statement_parameter_value(ctx->statement, marker->number, &value) != 0)
        evaluate_distinct_error(ctx, "07002", "COUNT field incorrect");
    if (!value) return eval_null_value(ctx, VT_NULL);
    return eval_copy(ctx, value);
}

}  // namespace

// ---- Lending operands ---------------------------------------------------------

VALUE* eval_borrow(NODE* node, EVALCTX* ctx, int flags, bool* owned, VALUE* scratch) {
    *owned = false;
    switch (node_kind(node)) {
        case NODE_OPERATOR: {
            OPERATOR_NODE* n = node_as<OPERATOR_NODE>(node);
            // Only plain arithmetic can use the scratch value. Concatenation makes text that needs
            // memory, and a sub-query on the right may have no row, which eval_operator handles.
            // Both leave the switch and are evaluated in full.
            if (n->op_class != OPC_OPERATOR || n->op < OP_ADD || n->op > OP_DIV || n->op == OP_CONCAT ||
                node_kind(n->right) == NODE_QUERY)
                break;
            // Each nested operand has its own scratch value in its own frame. For (a + b) * 2, a
            // and b are lent, the sum lands in the outer operand's scratch, and only the final
            // product takes a value from the pool.
            Operand left(ctx, n->left, flags);
            Operand right(ctx, n->right, flags);
            VALUE* v = apply_arithmetic(ctx, n->op, left.value, right.value, scratch);
            *owned = v != scratch;
            return v;
        }
        case NODE_VALUE:
            // A current date, a user name or a literal pointing at a variable has to be computed
            // first, so it leaves the switch and becomes an owned value.
            if (node_as<VALUE>(node)->type < VT_CURRENT_DATE) return node_as<VALUE>(node);
            break;
        case NODE_SELECT_ITEM:
            return eval_borrow(node_as<SELECT_ITEM_NODE>(node)->expr, ctx, flags, owned, scratch);
        case NODE_COLUMN_REF: {
            COLUMN_REF* ref = node_as<COLUMN_REF>(node);
            if (ref->stored_value) return ref->stored_value;
            // The same test that leads eval_column_ref to its last line, but here the pointer into
            // the query's column_values is returned without a copy. Any other reference may switch
            // statements or run an expression, so it is evaluated instead.
            if (!ref->owner && !ref->select_expr && !ref->select_item)
                return row_value(ctx, executing_query(ctx->statement), ref->slot, ref->column_number);
            break;
        }
        default:
            break;
    }
    *owned = true;
    // If this throws, owned is already true but value was never set. That does no harm: the
    // Operand is still being constructed, so its destructor does not run.
    return evaluate_expr(node, ctx, nullptr, nullptr, flags);
}

VALUE* Operand::take() {
    if (owned) {
        // Clearing owned keeps the destructor from releasing the value now handed to the caller.
        owned = false;
        return value;
    }
    return eval_copy(ctx, value);  // lent, or computed into the scratch value
}

namespace {

// ---- Operator nodes -----------------------------------------------------------

bool stops_early(const NODE* left) {
    // Tells whether the left side of an AND is of a kind that may end it early: another AND, or a
    // node kind from NODE_EXISTS to NODE_IN_QUERY. The range test depends on the order of the
    // kinds, so a new kind placed between those two would join in.
    int kind = node_kind(left);
    if (kind == NODE_OPERATOR) return node_as<OPERATOR_NODE>(left)->op_class == OPC_AND;
    return kind >= NODE_EXISTS && kind <= NODE_IN_QUERY;
}

VALUE* eval_operator(OPERATOR_NODE* node, EVALCTX* ctx, EVAL_VISIT visit, void* arg, int flags) {
    // A visit only collects column references, so no operator is applied. The results of both
    // sides are released because some nodes, such as literals, return a value even during a visit.
    if (visit) {
        // Walk both sides; a scalar sub-query is not run.
        if (node->left && node_kind(node->left) != NODE_QUERY)
            eval_release(ctx, evaluate_expr(node->left, ctx, visit, arg, flags));
        if (node->right && node_kind(node->right) != NODE_QUERY)
            eval_release(ctx, evaluate_expr(node->right, ctx, visit, arg, flags));
        return nullptr;
    }
    // Comparisons and logical operators are worked out by eval_truth and only wrapped in a value
    // here. The recursion ends because eval_truth sends back only codes below OP_LT, which this
    // test lets through to the arithmetic below.
    if (node->op_class != OPC_OPERATOR || node->op >= OP_LT) return make_truth(ctx, eval_truth(reinterpret_cast<NODE*>(node), ctx, flags));
    int op = node->op;
    if (op < OP_ADD || op > OP_NE) evaluate_distinct_error(ctx, "HY000", "Unexpected bool expression");
    Operand left(ctx, node->left, flags);
    if (node_kind(node->right) == NODE_QUERY) {
        ValueGuard right(ctx, run_scalar_subquery(ctx, node_as<QUERY_NODE>(node->right)));
        // A sub-query without a row gives NULL arithmetic.
        if (!right.value) return eval_null_value(ctx, left.value ? left.value->type : VT_NULL);
        return apply_arithmetic(ctx, op, left.value, right.value);
    }
    Operand right(ctx, node->right, flags);
    return apply_arithmetic(ctx, op, left.value, right.value);
}

}  // namespace

int eval_truth(NODE* node, EVALCTX* ctx, int flags) {
    if (node_kind(node) != NODE_OPERATOR) {
        ValueGuard v(ctx, eval_plain(node, ctx, flags));
        return truth_of(v.value);
    }
    OPERATOR_NODE* n = node_as<OPERATOR_NODE>(node);
    switch (n->op_class) {
        case OPC_NOT:
            return truth_not(eval_truth(n->right, ctx, flags));
        case OPC_AND:
        case OPC_OR: {
            int l = eval_truth(n->left, ctx, flags);
            // With the flag set, a left side of the right kind that is FALSE or UNKNOWN becomes
            // the result, and the right side is not evaluated, including any error or sub-query in
            // it. Without the flag, and for OR, both sides are evaluated.
            if (n->op_class == OPC_AND && (flags & EVAL_AND_EARLY_STOP) && stops_early(n->left) && l != TRUTH_TRUE)
                return l;
            int r = eval_truth(n->right, ctx, flags);
            return n->op_class == OPC_AND ? truth_and(l, r) : truth_or(l, r);
        }
        case OPC_OPERATOR:
            if (n->op >= OP_LT && n->op <= OP_NE) {
                Operand left(ctx, n->left, flags);
                if (node_kind(n->right) == NODE_QUERY) {
                    // The missing row is treated differently from eval_operator, where it gives a
                    // NULL value. The guard releases the sub-query's value even if the comparison
                    // raises an error.
                    ValueGuard right(ctx, run_scalar_subquery(ctx, node_as<QUERY_NODE>(n->right)));
                    // A sub-query without a row makes the comparison FALSE.
                    if (!right.value) return TRUTH_FALSE;
                    return compare_for_truth(ctx, n->op, left.value, right.value);
                }
                Operand right(ctx, n->right, flags);
                return compare_for_truth(ctx, n->op, left.value, right.value);
            }
            // Arithmetic used as a condition is computed by eval_operator through eval_plain, and
            // truth_of then judges the resulting value.
            if (n->op >= OP_ADD && n->op < OP_LT) {
                ValueGuard v(ctx, eval_plain(node, ctx, flags));
                return truth_of(v.value);
            }
            break;
        default:
            break;
    }
    evaluate_distinct_error(ctx, "HY000", "Unexpected bool expression");
}

namespace {

VALUE* eval_cast_node(CAST_NODE* node, EVALCTX* ctx, EVAL_VISIT visit, void* arg, int flags) {
    if (visit) {
        eval_release(ctx, evaluate_expr(node->operand, ctx, visit, arg, flags));
        return nullptr;
    }
    Operand operand(ctx, node->operand, flags);
    return eval_cast(node, ctx, operand.value);
}

VALUE* eval_select_item(SELECT_ITEM* item, EVALCTX* ctx, EVAL_VISIT visit, void* arg, int flags) {
    // An item switched off by null_expr gives NULL without its expression being evaluated, and a
    // visit reports none of its columns.
    if (item->all_null) return visit ? nullptr : eval_null_value(ctx, VT_NULL);
    return evaluate_expr(select_item_expression(item), ctx, visit, arg, flags);
}

}  // namespace

// ---- Dispatch -----------------------------------------------------------------

VALUE* evaluate_expr(NODE* node, EVALCTX* ctx, EVAL_VISIT visit, void* visit_arg, int flags) {
    // Set on every entry, before any nested work, so that code given only the context can find the
    // evaluator.
    ctx->evaluator = evaluate_expr;
    if (!node) {
        if (visit) return nullptr;
        VALUE* v = eval_null_value(ctx, VT_NULL);
        v->indicator = 1;  // the value of an absent expression
        return v;
    }
    switch (node_kind(node)) {
        case NODE_SELECT_ITEM:
            return evaluate_expr(node_as<SELECT_ITEM_NODE>(node)->expr, ctx, visit, visit_arg, flags);
        case NODE_COLUMN_REF: {
            COLUMN_REF* ref = node_as<COLUMN_REF>(node);
            if (visit) {
                // A reference with a stored value already has its result and is not reported. For
                // the others only the reference itself is passed on; the expression or select item
                // behind it is not walked.
                if (!ref->stored_value) visit(node, visit_arg);
                return nullptr;
            }
            return eval_column_ref(ref, ctx, flags);
        }
        case NODE_CAST:
            return eval_cast_node(node_as<CAST_NODE>(node), ctx, visit, visit_arg, flags);
        case NODE_FUNCTION:
            return eval_function_call(node_as<FUNCTION_NODE>(node), ctx, visit, visit_arg, flags);
        case NODE_SET_FUNCTION:
            return eval_set_function(node_as<SET_FUNCTION_NODE>(node), ctx, visit, visit_arg, flags);
        case NODE_EXISTS:
            return eval_exists(node_as<EXISTS_NODE>(node), ctx, flags);
        case NODE_LIKE:
            return eval_like(node_as<LIKE_NODE>(node), ctx, visit, visit_arg, flags);
        case NODE_IS_NULL:
            return eval_is_null(node_as<IS_NULL_NODE>(node), ctx, flags);
        case NODE_IN_QUERY:
            return eval_in(node_as<IN_QUERY_NODE>(node), ctx, flags);
        case NODE_QUANTIFIED:
            return eval_quantified(node_as<QUANTIFIED_NODE>(node), ctx, flags);
        case NODE_OPERATOR:
            return eval_operator(node_as<OPERATOR_NODE>(node), ctx, visit, visit_arg, flags);
        case NODE_VALUE:
            // Literals and parameters make a value even when visiting, which is why the walking
            // code passes each result to eval_release.
            return eval_literal(node_as<VALUE>(node), ctx);
        case NODE_PARAM_MARKER:
            return eval_parameter(node_as<PARAM_MARKER>(node), ctx);
        case NODE_CASE:
            return eval_case(node_as<CASE_NODE>(node), ctx, visit, visit_arg, flags);
        case NODE_NULLIF:
            return eval_nullif(node_as<NULLIF_NODE>(node), ctx, visit, visit_arg, flags);
        case NODE_COALESCE:
            return eval_coalesce(node_as<COALESCE_NODE>(node), ctx, visit, visit_arg, flags);
        case NODE_WHEN:
            // A WHEN is walked on its own only in a visit. Evaluating one directly is an error, as
            // it has no value outside its CASE.
            if (visit) {
                WHEN_NODE* when = node_as<WHEN_NODE>(node);
                eval_release(ctx, evaluate_expr(when->condition, ctx, visit, visit_arg, flags));
                eval_release(ctx, evaluate_expr(when->result, ctx, visit, visit_arg, flags));
                return nullptr;
            }
            break;
        case VK_SELECT_ITEM:
            // Validated select items travel as NODE pointers, for instance from eval_column_ref,
            // and are recognised by their kind. Coming through here is what makes their all_null
            // mark count.
            return eval_select_item(reinterpret_cast<SELECT_ITEM*>(node), ctx, visit, visit_arg, flags);
        default:
            break;
    }
    unexpected(ctx);
}

// ---- Evaluation into a kept value ---------------------------------------------------

void evaluate_into(NODE* node, EVALCTX* ctx, VALUE** target) {
    ctx->evaluator = evaluate_expr;
    NODE* expr = node;
    // An all_null item is left wrapped on purpose. It then matches no lending case, and
    // evaluate_expr returns NULL for it; unwrapped, its real expression would be evaluated.
    if (node_kind(expr) == VK_SELECT_ITEM && !reinterpret_cast<SELECT_ITEM*>(expr)->all_null)
        expr = select_item_expression(reinterpret_cast<SELECT_ITEM*>(expr));
    if (node_kind(expr) == NODE_SELECT_ITEM) expr = node_as<SELECT_ITEM_NODE>(expr)->expr;
    const VALUE* lent = nullptr;
    switch (node_kind(expr)) {
        case NODE_COLUMN_REF: {
            COLUMN_REF* ref = node_as<COLUMN_REF>(expr);
            if (ref->stored_value)
                lent = ref->stored_value;
            else if (!ref->owner && !ref->select_expr && !ref->select_item)
                lent = row_value(ctx, executing_query(ctx->statement), ref->slot, ref->column_number);
            break;
        }
        case NODE_VALUE:
            if (node_as<VALUE>(expr)->type < VT_CURRENT_DATE) lent = node_as<VALUE>(expr);
            break;
        default:
            break;
    }
    if (!lent) {
        // The new value is made before the old one is released, so an error leaves *target holding
        // its previous value instead of a dangling pointer. On first use *target is null, which
        // eval_release accepts.
        VALUE* fresh = evaluate_expr(node, ctx, nullptr, nullptr, EVAL_PLAIN);
        eval_release(ctx, *target);
        *target = fresh;
        return;
    }
    // A lent value is copied into the VALUE already kept in *target, so repeated calls make one
    // only the first time. The caller must start with a null pointer or a value from this
    // context's pool.
    if (!*target) *target = eval_new_value(ctx);
    VALUE* v = *target;
    if (copy_value(v, lent, ctx->pool) != VALUE_OK) evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
    // As duplicate_value_ex leaves a copy.
    v->deferred = 0;
    v->owner = nullptr;
    v->flags = 0;
    v->read_offset = 0;
}

// ---- Entry points with their own context -----------------------------------------

VALUE* cb_eval_expression(void* node, MEM_HANDLE pool, STMT* statement) {
    // Errors do not leave this function as EngineError or bad_alloc: both become a null result. An
    // SQL NULL is still a real VALUE, so null means failure alone. The caller owns the result and
    // releases it to the same pool.
    EVALCTX ctx = make_evalctx(statement, pool);
    try {
        return evaluate_expr(static_cast<NODE*>(node), &ctx, nullptr, nullptr, EVAL_PLAIN);
    } catch (const EngineError&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        // Unlike an EngineError, a bad_alloc has no diagnostic yet. Posting one ends in a throw by
        // design, so it is caught at once and its only lasting effect is the record.
        try {
            evaluate_distinct_error(&ctx, "HY001", "Memory allocation error");
        } catch (const EngineError&) {
        }
        return nullptr;
    }
}

int check_expression(int* truth, void* node, MEM_HANDLE pool, STMT* statement) {
    *truth = 0;
    VALUE* v = cb_eval_expression(node, pool, statement);
    // The return code reports whether evaluation worked and *truth reports the answer. On failure
    // *truth stays 0. UNKNOWN also gives 0 but returns success, so a condition that is NULL
    // rejects without being an error.
    if (!v) return -1;
    *truth = get_trivalue_from_value(v) == TRUTH_TRUE ? 1 : 0;
    release_value(pool, v);
    return 0;
}

// The validator, the view link and the links' service callback reach these
// through the expression service (sql/expression_service.h).
namespace {

// The variable exists only so that its initialiser runs during static initialisation and registers
// the four functions. Code that runs earlier in that phase may not find the service yet.
[[maybe_unused]] const bool expression_service_registered = [] {
    register_expression_service(EXPRESSION_SERVICE{compile_like, check_like, cb_eval_expression, check_expression});
    return true;
}();

}  // namespace

// A non-zero flag makes the item evaluate to NULL and 0 brings its expression back. The expression
// itself is untouched, so the two can alternate between rows.
void null_expr(SELECT_ITEM* item, int flag) {
    if (item) item->all_null = flag ? 1 : 0;
}
