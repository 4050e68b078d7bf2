// What the validator needs from the statement and the connection.
#include "frame/handles.h"
#include "sql/cast_legality.h"
#include "sql/expression_service.h"
#include "sql/parser.h"
#include "sql/validator_internal.h"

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
    const auto compile = expression_service().compile_like;
    if (!ctx->stmt->dbc || !compile) return 0;
    return compile(node_as<LIKE_NODE>(like), vpool(ctx), nullptr);
}
