// Implicit conversion of a run-time value to a described type (the type of
// a column or a result), expressed as a CAST of that type.
#include "engine/cast.h"
#include "engine/evaluator.h"
#include "frame/handles.h"
#include "frame/typeinfo.h"
#include "sql/nodes.h"

// A value converted to a described type, as a CAST (errors leave through the
// evaluator's exit); unchanged without a connection. NULL stays NULL (none).
VALUE* promote_value(VALUE* value, const TYPEINFO* type, EVALCTX* ctx) {
    if (!value || value_is_null(value)) return nullptr;
    STMT* stmt = ctx->statement;
    DBC* dbc = stmt ? stmt->dbc : nullptr;
    if (!dbc) return value;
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
    return eval_cast(cast, ctx, value);
}
