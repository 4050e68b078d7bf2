// The set functions: starting accumulators, the accumulate mode (one row of
// a group) and the final mode (the group's result).
#include <climits>
#include <cstring>

#include "engine/eval_internal.h"
#include "engine/execution.h"
#include "engine/set_functions.h"
#include "engine/tree.h"
#include "frame/handles.h"
#include "sql/validated.h"
#include "support/numeric.h"

namespace {

bool is_interval_value(const VALUE* v) { return v->type == VT_INTERVAL_YM || v->type == VT_INTERVAL_DS; }

// DISTINCT keys are copies of the argument values, ordered by compare_values:
// the same equality the rest of the engine uses (1 and 1.0 are one value).
int compare_value_keys(int, const void* node_key, int, const void* key) {
    // A tree key is the pointer to a VALUE, not the value itself, so both sides are read back as
    // pointers before the values are compared. The lookup and the insert in accumulate must
    // therefore pass the address of a VALUE pointer and that pointer's size.
    const VALUE* a;
    const VALUE* b;
    std::memcpy(&a, node_key, sizeof a);
    std::memcpy(&b, key, sizeof b);
    return compare_values(a, b);
}

// accumulate inserts the same copy as key and as data, so releasing the data releases what the key
// points to as well.
void release_key_value(void* data) { release_value(nullptr, static_cast<VALUE*>(data)); }

// How SUM adds up its argument type.
enum SumMode { SUM_INTEGER, SUM_BIGINT, SUM_DOUBLE, SUM_NUMERIC, SUM_INTERVAL, SUM_UNKNOWN };

// Works from the declared type, which is known before any row is read. Types that have no way of
// their own to add up, such as the character types, give SUM_UNKNOWN, and add_to_sum then decides
// from each value.
SumMode sum_mode_of_sql_type(int t) {
    switch (t) {
        case SQL_NUMERIC:
        case SQL_DECIMAL: return SUM_NUMERIC;
        case SQL_FLOAT:
        case SQL_REAL:
        case SQL_DOUBLE: return SUM_DOUBLE;
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_TINYINT:
        case SQL_BIT: return SUM_INTEGER;
        case SQL_BIGINT: return SUM_BIGINT;
        default: return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND ? SUM_INTERVAL : SUM_UNKNOWN;
    }
}

// The fallback when the declared type does not settle the mode. Values that are neither integer,
// numeric nor interval are added up as doubles.
SumMode sum_mode_of_value(const VALUE* v) {
    switch (v->type) {
        case VT_INTEGER:
        case VT_BIT: return SUM_INTEGER;
        case VT_BIGINT: return SUM_BIGINT;
        case VT_NUMERIC: return SUM_NUMERIC;
        case VT_INTERVAL_YM:
        case VT_INTERVAL_DS: return SUM_INTERVAL;
        default: return SUM_DOUBLE;
    }
}

// Gives the accumulator its type before the first row, because a group without values still
// returns it: null_copy keeps this type on the NULL. Without a node the accumulator starts as a
// COUNT.
void set_initial_type(AGGREGATE_RECORD* record, SET_FUNCTION_NODE* node) {
    VALUE* v = record->value;
    int t = node ? node->arg_sql_type : 0;
    int fn = node ? node->function : SF_COUNT;
    switch (fn) {
        case SF_COUNT:
        case SF_COUNT_STAR:
        case SF_FIRST:
        case SF_LAST:
            set_value_to_int(v, 0);
            break;
        case SF_SUM:
            switch (sum_mode_of_sql_type(t)) {
                case SUM_NUMERIC:
                    v->type = VT_NUMERIC;
                    v->data.num.sign = 1;
                    break;
                case SUM_DOUBLE: set_value_to_double(v, 0.0); break;
                // Integers add up exactly in 64 bits.
                case SUM_INTEGER:
                case SUM_BIGINT: set_value_to_bigint(v, 0); break;
                default: break;  // set by the first value
            }
            break;
        case SF_AVG:
            // Numeric arguments start as a double here too; add_numeric_value replaces it when the
            // first one arrives, since count is still 0.
            if (sum_mode_of_sql_type(t) != SUM_INTERVAL) set_value_to_double(v, 0.0);
            break;
        default:  // MAX, MIN take the first value whole
            break;
    }
}

// Callers rely on this not returning: the code after each call stores or increments a number that
// would no longer fit.
[[noreturn]] void out_of_range(EVALCTX* ctx) { evaluate_distinct_error(ctx, "22003", "Numeric value out of range"); }

// Must run before record->count is raised for this value: a count of 0 is what makes the first
// interval replace the initial value instead of being added to it.
void add_interval(EVALCTX* ctx, AGGREGATE_RECORD* record, VALUE* arg) {
    if (record->count == 0 || !is_interval_value(record->value)) {
        set_value_to_interval(record->value, arg);
        return;
    }
    // The addition goes into a temporary, so the accumulator is written only after the status has
    // been checked.
    ValueGuard sum(ctx, eval_new_value(ctx));
    eval_check_status(ctx, interval_operation(record->value, arg, sum.value, OP_ADD));
    set_value_to_interval(record->value, sum.value);
}

// Brings the argument to a numeric first, whatever its type, so that the total itself is never
// held in floating point. As in add_interval, a count of 0 means the value replaces the initial
// one.
void add_numeric_value(EVALCTX* ctx, AGGREGATE_RECORD* record, VALUE* arg) {
    SQL_NUMERIC_STRUCT n{};
    if (arg->type == VT_NUMERIC) {
        n = arg->data.num;
    } else if (arg->type == VT_DOUBLE) {
        eval_check_status(ctx, double_to_numeric(arg->data.d, &n, NUMERIC_MAX_PRECISION, 16));
    } else {
        eval_check_status(ctx, bigint_to_numeric(get_bigint_from_value(arg), &n, NUMERIC_MAX_PRECISION, 0));
    }
    VALUE* acc = record->value;
    if (record->count == 0 || acc->type != VT_NUMERIC) {
        acc->type = VT_NUMERIC;
        acc->indicator = 0;
        acc->data.num = n;
    } else {
        eval_check_status(ctx, add_numeric(&acc->data.num, &n, &acc->data.num));
    }
    // The VALUE carries its own precision and scale beside those in the numeric; they are kept in
    // step after every change of the total.
    acc->precision = acc->data.num.precision;
    acc->scale = acc->data.num.scale;
}

// The declared argument type picks the arithmetic, so it stays the same for all rows; only when it
// gives no usable mode does each value pick its own. Interval values are added as intervals
// whatever was declared.
void add_to_sum(EVALCTX* ctx, AGGREGATE_RECORD* record, SET_FUNCTION_NODE* node, VALUE* arg) {
    if (is_interval_value(arg)) return add_interval(ctx, record, arg);
    SumMode mode = sum_mode_of_sql_type(node->arg_sql_type);
    if (mode == SUM_UNKNOWN || mode == SUM_INTERVAL) mode = sum_mode_of_value(arg);
    VALUE* acc = record->value;
    switch (mode) {
        case SUM_NUMERIC:
            return add_numeric_value(ctx, record, arg);
        case SUM_INTEGER:
        case SUM_BIGINT:
            // The test on the accumulator's type makes a change to doubles last. For an INTEGER
            // argument bringing 2, then a double 0.5, then 3, the total goes from BIGINT 2 to
            // DOUBLE 2.5 to DOUBLE 5.5.
            if (arg->type != VT_DOUBLE && (record->count == 0 || acc->type == VT_BIGINT)) {
                // Before the first value the accumulator may have no type yet, so its data is not
                // read.
                int64_t so_far = record->count ? acc->data.big : 0;
                int64_t total;
                // The check comes before the store: adding 1 to 9223372036854775807 raises 22003
                // and leaves the total as it was.
                if (__builtin_add_overflow(so_far, get_bigint_from_value(arg), &total)) out_of_range(ctx);
                set_value_to_bigint(acc, total);
                return;
            }
            // A double among integers: the sum carries on in doubles.
            [[fallthrough]];
        default: {
            double so_far = record->count ? get_double_from_value(acc) : 0.0;
            set_value_to_double(acc, so_far + get_double_from_value(arg));
            return;
        }
    }
}

// The group's result of SUM. Totals of the integer types are BIGINT: only a
// total outside BIGINT's range is out of range (reported as it is added up).
VALUE* sum_result(EVALCTX* ctx, SET_FUNCTION_NODE*, VALUE* acc) { return eval_copy(ctx, acc); }

// Result for a group that took in no values. The type from set_initial_type survives, so an empty
// SUM over INTEGER is a BIGINT NULL; type_when_untyped applies only where none was set.
VALUE* null_copy(EVALCTX* ctx, VALUE* acc, int type_when_untyped) {
    VALUE* v = eval_copy(ctx, acc);
    if (v->type == VT_NONE) v->type = type_when_untyped;
    v->indicator = -1;
    return v;
}

// Leaves the accumulator alone, so it can be called after each row and again at the end. count
// must not be 0: accumulate raises it first and final_value tests it.
VALUE* average(EVALCTX* ctx, AGGREGATE_RECORD* record, int64_t count) {
    VALUE* acc = record->value;
    if (is_interval_value(acc)) {
        uint32_t fraction = 0;
        int64_t total = get_base_value(acc, &fraction);
        // Starting from a copy of the total gives the result the same interval type.
        VALUE* v = eval_copy(ctx, acc);
        eval_check_status(ctx, normalise_interval(v, total / count, 0));
        return v;
    }
    VALUE* v = eval_new_value(ctx);
    // Exact totals become doubles only at this one division; integers 1 and 2 average to 1.5.
    set_value_to_double(v, get_double_from_value(acc) / static_cast<double>(count));
    return v;
}

// Takes one row into the accumulator and returns a copy of its running value. record->count is the
// number of values taken in, and 0 marks the first; NULLs and repeated DISTINCT values return
// early and leave it unchanged.
VALUE* accumulate(SET_FUNCTION_NODE* node, AGGREGATE_RECORD* record, EVALCTX* ctx, int flags) {
    STMT* stmt = ctx->statement;
    // While this is set, COUNT and COUNT(*) keep their number, although record->count still goes
    // up.
    const bool empty = stmt && stmt->execution && stmt->execution->empty_aggregate;
    VALUE* acc = record->value;
    if (node->function == SF_COUNT_STAR) {
        if (!empty) {
            // The count is a 32-bit integer, so the limit is tested before the increment, which
            // would otherwise overflow.
            if (acc->data.i == INT32_MAX) out_of_range(ctx);
            acc->data.i++;
        }
        record->count++;
        return eval_copy(ctx, acc);
    }
    NODE* arg_node = node->distinct ? reinterpret_cast<NODE*>(node->distinct_arg) : node->arg;
    Operand arg(ctx, arg_node, flags);
    if (value_is_null(arg.value)) return eval_copy(ctx, acc);  // not taken in, not counted
    // Repeats are dropped before any function sees them: SUM(DISTINCT) over 5, 5, 7 ends with
    // total 12 and count 2.
    if (node->distinct && record->distinct_tree) {
        TREE* tree = static_cast<TREE*>(record->distinct_tree);
        VALUE* key = arg.value;
        int found = TREElookup(tree, &key, sizeof key, nullptr);
        if (found == TREE_OK) return eval_copy(ctx, acc);
        if (found != TREE_NOT_FOUND) evaluate_distinct_error(ctx, "HY000", "Unexpected error in TREElookup");
        // The tree keeps its keys across rows while the argument belongs to this evaluation, so it
        // gets a copy of its own.
        VALUE* copy = duplicate_value(tree->pool, key);
        if (!copy) evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
        if (TREEinsert(tree, &copy, sizeof copy, copy) != TREE_OK) {
            // The tree did not take the copy, so it has to be released here.
            release_value(tree->pool, copy);
            evaluate_distinct_error(ctx, "HY000", "Unexpected error in TREEinsert");
        }
    }
    VALUE* handed_back = nullptr;
    switch (node->function) {
        case SF_COUNT:
            if (!empty) {
                if (acc->data.i == INT32_MAX) out_of_range(ctx);
                acc->data.i++;
            }
            break;
        case SF_MAX:
        case SF_MIN: {
            // With no value taken in yet there is nothing to compare with. The comparisons below
            // are strict, so among equal values the earliest one stays.
            int c = record->count ? compare_values(arg.value, acc) : 0;
            if (record->count == 0 || (node->function == SF_MAX ? c > 0 : c < 0))
                eval_check_status(ctx, copy_value(acc, arg.value, nullptr));
            break;
        }
        case SF_SUM:
            add_to_sum(ctx, record, node, arg.value);
            break;
        case SF_AVG:
            if (is_interval_value(arg.value)) {
                // The total stays numeric only while every value is numeric. Once another type has
                // turned it into a double, later numerics are added as doubles too.
                add_interval(ctx, record, arg.value);
            } else if (arg.value->type == VT_NUMERIC && (record->count == 0 || acc->type == VT_NUMERIC)) {
                // Exact numbers are totalled exactly and divided once: a
                // double total loses 20-digit values' cents (and more when
                // large values cancel).
                add_numeric_value(ctx, record, arg.value);
            } else {
                double so_far = record->count ? get_double_from_value(acc) : 0.0;
                set_value_to_double(acc, so_far + get_double_from_value(arg.value));
            }
            // Raised before dividing so that this row is in the divisor. The return that follows
            // skips the common increment after the switch, which would count the row twice.
            record->count++;
            // The running average goes back; the accumulator keeps the total.
            return average(ctx, record, record->count);
        case SF_FIRST:
            if (record->count == 0) eval_check_status(ctx, copy_value(acc, arg.value, nullptr));
            break;
        case SF_LAST:
            eval_check_status(ctx, copy_value(acc, arg.value, nullptr));
            break;
        default:
            evaluate_distinct_error(ctx, "HY000", "Unexpected type in eval expr");
    }
    record->count++;
    handed_back = eval_copy(ctx, acc);
    return handed_back;
}

// Only reads the accumulator and hands back a copy. Over no values COUNT gives its number, 0,
// where the other functions give NULL.
VALUE* final_value(SET_FUNCTION_NODE* node, AGGREGATE_RECORD* record, EVALCTX* ctx) {
    VALUE* acc = record->value;
    switch (node->function) {
        case SF_COUNT:
        case SF_COUNT_STAR:
            return eval_copy(ctx, acc);
        case SF_AVG:
            if (record->count == 0) return null_copy(ctx, acc, VT_DOUBLE);
            return average(ctx, record, record->count);
        case SF_SUM:
            if (record->count == 0) return null_copy(ctx, acc, VT_NULL);
            return sum_result(ctx, node, acc);
        default:
            if (record->count == 0) return null_copy(ctx, acc, VT_NULL);
            return eval_copy(ctx, acc);
    }
}

}  // namespace

int init_set_value(AGGREGATE_RECORD* record, MEM_HANDLE pool) {
    // Made before anything old is released, so a failure here leaves the previous accumulator as
    // it was.
    VALUE* v = NewValue(pool, 0);
    if (!v) return -1;
    if (record->value) release_value(nullptr, record->value);
    record->value = v;
    record->count = 0;
    v->length = record->argument_length;
    if (record->distinct_tree) TREEdelete(static_cast<TREE*>(record->distinct_tree));
    // Cleared before a new tree is tried, so a failure below cannot leave a pointer to the deleted
    // one.
    record->distinct_tree = nullptr;
    SET_FUNCTION_NODE* node = reinterpret_cast<SET_FUNCTION_NODE*>(record->function);
    if (node && node->distinct) {
        TREE* tree = nullptr;
        if (TREEnew(&tree, 0, compare_value_keys, nullptr, release_key_value, pool) != TREE_OK) return -1;
        record->distinct_tree = tree;
    }
    // Needs the new value to be in the record already, as it sets the type there.
    set_initial_type(record, node);
    return 0;
}

// Clearing the pointers makes a second call harmless and lets eval_set_function start the
// accumulator again on next use.
void clear_set_value(AGGREGATE_RECORD* record, MEM_HANDLE) {
    if (record->value) release_value(nullptr, record->value);
    record->value = nullptr;
    if (record->distinct_tree) TREEdelete(static_cast<TREE*>(record->distinct_tree));
    record->distinct_tree = nullptr;
    record->count = 0;
}

VALUE* eval_set_function(SET_FUNCTION_NODE* node, EVALCTX* ctx, EVAL_VISIT visit, void* arg, int flags) {
    // With a visitor only the argument is walked: no accumulator is touched and there is no
    // result. The argument may be absent, as it can be for COUNT(*).
    if (visit) {
        NODE* arg_node = node->distinct ? reinterpret_cast<NODE*>(node->distinct_arg) : node->arg;
        if (arg_node) eval_release(ctx, evaluate_expr(arg_node, ctx, visit, arg, flags));
        return nullptr;
    }
    AGGREGATE_RECORD* record = reinterpret_cast<AGGREGATE_RECORD*>(node->aggregate);
    if (!record) evaluate_distinct_error(ctx, "HY000", "Unexpected type in eval expr");
    // An accumulator that has not been started, or was cleared, is started on first use.
    if (!record->value && init_set_value(record, ctx->pool) != 0)
        evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
    // Without a statement or an execution there is no row to take in, so the final value is
    // returned.
    if (ctx->statement && ctx->statement->execution && ctx->statement->execution->accumulate)
        return accumulate(node, record, ctx, flags);
    return final_value(node, record, ctx);
}
