// What the validator needs from the statement, the connection and the engine.
#include <type_traits>

#include "engine/cast.h"
#include "engine/evaluator.h"
#include "sql/promote.h"
#include "frame/handles.h"
#include "sql/parser.h"
#include "sql/validator_internal.h"

static_assert(std::is_trivially_copyable_v<STMT>, "statement copies are plain record copies");

STMT* copy_statement(VALIDATE_CTX* ctx, STMT* parent_link) {
    auto* copy = static_cast<STMT*>(valloc(ctx, sizeof(STMT)));
    *copy = *ctx->stmt;
    copy->parent = parent_link;
    copy->validated = nullptr;
    copy->current_exec = nullptr;
    copy->next = nullptr;
    return copy;
}

void apply_transaction_step(VALIDATE_CTX* ctx) {
    DBC* dbc = ctx->stmt->dbc;
    if (dbc) dbc_state_transition(1, dbc, SQL_API_SQLPREPARE);
}

PARSE_HANDLE* statement_parse(STMT* stmt) { return stmt->parse; }
void set_statement_parse(STMT* stmt, PARSE_HANDLE* parse) { stmt->parse = parse; }

// A sub-query's parse handle: its statement list holds the sub-query alone.
// It and its (empty) own pool live in the statement's pool; the nodes stay in
// the pool of the parse that made them.
PARSE_HANDLE* new_sub_parse(VALIDATE_CTX* ctx, NODE* subquery) {
    auto* parse = static_cast<PARSE_HANDLE*>(valloc(ctx, sizeof(PARSE_HANDLE)));
    parse->pool = tv_mem_alloc_handle(vpool(ctx));  // released with the statement's pool
    if (!parse->pool) validate_memory_error(ctx);
    parse->caller_pool = vpool(ctx);
    auto* list = vnew<LIST_NODE>(ctx, NODE_LIST);
    list->list = vappend(ctx, nullptr, subquery);
    parse->statements = list;
    return parse;
}

int32_t statement_odbc_version(STMT* stmt) { return stmt && stmt->env ? stmt->env->odbc_version : SQL_OV_ODBC3; }

int can_cast(int32_t source, int32_t target) { return can_cast_types(source, target); }

int compile_like_pattern(VALIDATE_CTX* ctx, NODE* like) {
    DBC* dbc = ctx->stmt->dbc;
    if (!dbc || !dbc->engine.compile_like) return 0;
    return dbc->engine.compile_like(node_as<LIKE_NODE>(like), vpool(ctx), nullptr);
}

// A value converted to a described type, through the connection's CAST entry
// (errors leave through the evaluator's exit). NULL stays NULL (none).
VALUE* promote_value(VALUE* value, const TYPEINFO* type, EVALCTX* ctx) {
    if (!value || value_is_null(value)) return nullptr;
    STMT* stmt = ctx->statement;
    DBC* dbc = stmt ? stmt->dbc : nullptr;
    if (!dbc || !dbc->engine.eval_cast) return value;
    auto* target = static_cast<DATA_TYPE_NODE*>(newNode(sizeof(DATA_TYPE_NODE), NODE_DATA_TYPE, ctx->pool));
    auto* precision = static_cast<PREC_SCALE_NODE*>(newNode(sizeof(PREC_SCALE_NODE), NODE_PREC_SCALE, ctx->pool));
    auto* cast = static_cast<CAST_NODE*>(newNode(sizeof(CAST_NODE), NODE_CAST, ctx->pool));
    if (!target || !precision || !cast) return nullptr;
    target->sql_type = type->sql_type;
    target->is_signed = 1;
    switch (type->sql_type) {
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            precision->precision = type->precision;
            precision->scale = type->scale;
            target->prec_scale = precision;
            break;
        case SQL_TIME:
        case SQL_TYPE_TIME:
        case SQL_TIMESTAMP:
        case SQL_TYPE_TIMESTAMP:
        case SQL_FLOAT:
            target->length = type->precision;
            break;
        default:
            if (type->sql_type >= SQL_INTERVAL_YEAR && type->sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) {
                target->length = type->interval_precision;
                target->frac_precision = type->scale;
            } else {
                target->length = type->length;
            }
            break;
    }
    cast->type = target;
    return dbc->engine.eval_cast(cast, ctx, value);
}
