// The values the evaluator reads from the statement layer: result columns of
// a statement's current row (the IRD records) and parameters (bound in the
// APD, converted into the IPD records before each execution).
#include "engine/row_access.h"

#include "frame/handles.h"
#include "stmt/descriptor.h"

VALUE* statement_result_value(STMT* stmt, int column, bool* failed) {
    *failed = false;
    DESC* ird = stmt ? stmt->ird : nullptr;
    if (!ird || !ird->records || column < 1 || column > ird->count) return nullptr;
    DESCREC* record = &ird->records[column];
    if (record->deferred) {
        // Computed on first use (a value the row left unread).
        VALUE* v = stmt->dbc && stmt->dbc->engine.extract_deferred ? stmt->dbc->engine.extract_deferred(record)
                                                                   : nullptr;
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
    DESC* apd = stmt ? stmt->apd : nullptr;
    if (!apd || !apd->records || number < 0 || number + 1 > apd->count) return -1;
    const DESCREC& bound = apd->records[number + 1];
    if (!bound.data_ptr && !bound.indicator_ptr) return -1;
    DESC* ipd = stmt->ipd;
    if (ipd && ipd->records && number + 1 <= ipd->count) *value = ipd->records[number + 1].value;
    return 0;
}
