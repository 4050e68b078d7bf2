// Stand-ins for the engine routines the result layer calls that are not
// built yet: expression evaluation, deferred column reads and the column
// reads of a keyed row. Each fails cleanly with a diagnostic; the owners
// delete their functions from this file when the real ones land (a duplicate
// definition at link time is the reminder). Nothing else lives here.
#include "engine/evaluator.h"
#include "engine/executor.h"
#include "frame/handles.h"
#include "support/engine_error.h"

VALUE* evaluate_expr(NODE*, EVALCTX* ctx, EVAL_VISIT, void*, int) {
    if (ctx->statement)
        post_error(ctx->statement->diag, "HYC00",
                   "Optional feature not implemented: expression evaluation is not supported yet", "ODBC 3.0");
    ctx->status = -1;
    throw EngineError{};
}

int deferred_read(VALUE*) { return -1; }

DAL_RESULT read_column_value(DAL_ITERATOR*, int, VALUE*, TABLE_SLOT*) { return DAL_ERROR; }
