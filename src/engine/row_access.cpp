// The values the evaluator reads from the statement layer: result columns of
// a statement's current row (the IRD records) and parameters (bound in the
// APD, converted into the IPD records before each execution).
#include "engine/row_access.h"

#include "engine/execution.h"
#include "engine/row_sink.h"
#include "frame/desc_records.h"
#include "frame/handles.h"

VALUE* statement_result_value(STMT* stmt, int column, bool* failed) {
    *failed = false;
    DESC* ird = stmt ? stmt->ird : nullptr;
    if (!ird || !ird->records || column < 1 || column > ird->count) return nullptr;
    DESCREC* record = &ird->records[column];
    if (record->deferred) {
        // Computed on first use (a value the row left unread).
        VALUE* v = row_sink().column_value(record);
        if (!v) *failed = true;
        return v;
    }
    return record->value;
}

bool statement_result_unused(STMT* stmt, int column) {
    DESC* ird = stmt ? stmt->ird : nullptr;
    if (!ird || !ird->records || column < 1 || column > ird->count) return false;
    const DESCREC& record = ird->records[column];
    return !record.used && !record.value && !record.deferred;
}

int statement_parameter_value(STMT* stmt, int number, VALUE** value) {
    *value = nullptr;
    if (!stmt || number < 0) return -1;
    DESC* ipd = stmt->ipd;
    VALUE* copied = ipd && ipd->records && number + 1 <= ipd->count ? ipd->records[number + 1].value : nullptr;
    DESC* apd = stmt->apd;
    const bool bound = apd && apd->records && number + 1 <= apd->count &&
                       (apd->records[number + 1].data_ptr || apd->records[number + 1].indicator_ptr);
    // The application's buffers are read when the statement executes; it may
    // release them then (SQLFreeStmt SQL_RESET_PARAMS, as pyodbc does) while
    // the rows are still being fetched: the value copied at execution stays.
    if (!bound && !(copied && current_exec_of(stmt))) return -1;
    *value = copied;
    return 0;
}
