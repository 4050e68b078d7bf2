// Stand-ins (see eval_standins.h): small working versions of routines whose
// owners have not landed them yet. Each owner deletes its part of this file
// when the real routine lands (a duplicate definition is the reminder).
#include "engine/eval_standins.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/eval_internal.h"
#include "engine/function_catalogue.h"
#include "frame/handles.h"

// ---- Scalar functions -----------------------------------------------------------------

VALUE* execute_function(const FUNCTION_ENTRY* row, EVALCTX* ctx, int argc, void** args, FUNCTION_VISIT visit,
                        void* visit_arg) {
    if (visit) {
        if (row->handler && std::strcmp(row->name, "IFNULL") == 0)
            return row->handler(ctx, argc, args, visit, visit_arg, row);
        return nullptr;
    }
    if (!row->handler) evaluate_distinct_error(ctx, "HYC00", "Optional feature not implemented");
    return row->handler(ctx, argc, args, visit, visit_arg, row);
}

VALUE* evaluate_trim(NODE* node, EVALCTX* ctx) {
    if (node_kind(node) != NODE_TRIM) evaluate_distinct_error(ctx, "HY000", "Unexpected type in eval expr");
    TRIM_NODE* trim = node_as<TRIM_NODE>(node);
    char pad = ' ';
    if (trim->character) {
        ValueGuard c(ctx, eval_plain(trim->character, ctx, 0));
        std::string t = eval_value_text(ctx, c.value);
        if (!t.empty()) pad = t[0];
    }
    ValueGuard source(ctx, eval_plain(trim->source, ctx, 0));
    if (value_is_null(source.value)) return eval_null_value(ctx, VT_CHAR);
    std::string text = eval_value_text(ctx, source.value);
    size_t begin = 0, end = text.size();
    if (trim->side != TRIM_TRAILING)
        while (begin < end && text[begin] == pad) begin++;
    if (trim->side != TRIM_LEADING)
        while (end > begin && text[end - 1] == pad) end--;
    VALUE* v = eval_new_value(ctx);
    eval_check_status(ctx, set_value_to_text(v, text.data() + begin, static_cast<int64_t>(end - begin), ctx->pool));
    return v;
}
