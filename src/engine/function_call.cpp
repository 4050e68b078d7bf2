// Scalar-function call nodes: their arguments are evaluated (or passed as
// nodes where the catalogue row says so) and the row's handler is called
// through execute_function.
#include <vector>

#include "engine/eval_internal.h"
#include "engine/scalar_functions.h"
#include "sql/function_catalogue.h"

namespace {

// Arguments passed to the handler as their node, unevaluated.
bool passed_as_node(const FUNCTION_ENTRY* row, size_t index) {
    // An argument past the mask array, or a call without a catalogue row, counts as a value and is
    // evaluated. The mask must equal one of the two flags exactly, so a mask combining either with
    // other bits also means evaluation.
    if (!row || index >= FUNCTION_MAX_ARGS) return false;
    uint32_t mask = row->arg_masks[index];
    return mask == FM_KEY || mask == FM_ANY;
}

// Keeps the handler's argument array together with a note of which entries are evaluated values.
// The destructor releases only those, also when an exception leaves the call, while node entries
// stay with the statement tree.
struct Arguments {
    EVALCTX* ctx;
    std::vector<void*> items;
    std::vector<bool> evaluated;
    ~Arguments() {
        for (size_t i = 0; i < items.size(); i++)
            if (evaluated[i]) eval_release(ctx, static_cast<VALUE*>(items[i]));
    }
    void add_node(NODE* node) {
        items.push_back(node);
        evaluated.push_back(false);
    }
    // Both slots are added before the evaluation, so a growing vector cannot fail while a fresh
    // value has no owner. If the evaluation throws, the entry simply stays null.
    void add_value(NODE* node, EVAL_VISIT visit, void* arg, int flags) {
        items.push_back(nullptr);
        evaluated.push_back(true);
        items.back() = evaluate_expr(node, ctx, visit, arg, flags);
    }
};

}  // namespace

VALUE* eval_function_call(FUNCTION_NODE* node, EVALCTX* ctx, EVAL_VISIT visit, void* arg, int flags) {
    const FUNCTION_ENTRY* row = node->entry ? node->entry : sql92_get_function_info(node->id);
    // Handlers that receive a node evaluate it through this pointer (see evaluate_node), so it has
    // to be set before execute_function runs.
    ctx->evaluator = evaluate_expr;
    if (node->id == FN_TRIM_SYNTAX) {
        NODE* trim = node->operand1;
        // A visit walks only the two operands of the trim and discards their results; the null
        // returned here is no error.
        if (visit) {
            if (node_kind(trim) == NODE_TRIM) {
                TRIM_NODE* t = node_as<TRIM_NODE>(trim);
                eval_release(ctx, evaluate_expr(t->character, ctx, visit, arg, flags));
                eval_release(ctx, evaluate_expr(t->source, ctx, visit, arg, flags));
            }
            return nullptr;
        }
        VALUE* v = evaluate_trim(trim, ctx);
        if (!v) evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
        return v;
    }
    if (!row) evaluate_distinct_error(ctx, "HY000", "Unexpected type in eval expr");
    Arguments args{ctx, {}, {}};
    const int id = node->id;
    const bool one_operand = id == FN_UPPER_SYNTAX || id == FN_LOWER_SYNTAX || id == FN_BIT_LENGTH_SYNTAX ||
                             id == FN_OCTET_LENGTH_SYNTAX || id == FN_CHAR_LENGTH_SYNTAX;
    // Without operand1 these functions fall through to the general branch and take their argument
    // from the args list.
    if (one_operand && node->operand1) {
        args.add_value(node->operand1, visit, arg, flags);
    } else if (id == FN_SUBSTRING_SYNTAX || id == FN_POSITION_SYNTAX) {
        args.add_value(node->operand1, visit, arg, flags);
        args.add_value(node->operand2, visit, arg, flags);
        // The handler tells the two forms of SUBSTRING apart by argc: 2 without a length operand,
        // 3 with one.
        if (id == FN_SUBSTRING_SYNTAX && node->operand3) args.add_value(node->operand3, visit, arg, flags);
    } else {
        size_t index = 0;
        for (void* item : ListItems(list_of(node->args))) {
            NODE* argument = static_cast<NODE*>(item);
            if (passed_as_node(row, index))
                args.add_node(argument);
            else
                args.add_value(argument, visit, arg, flags);
            index++;
        }
    }
    VALUE* result = execute_function(row, ctx, static_cast<int>(args.items.size()), args.items.data(), visit, arg);
    // Null is a normal answer during a visit; otherwise it stands for a result that could not be
    // allocated, as the result_ helpers return null then.
    if (!result && !visit) evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
    return result;
}
