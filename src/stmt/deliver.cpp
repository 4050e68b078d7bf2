// Delivery of a row's values: the IRD's deferred values (a select item is
// evaluated only when its value is first read), their conversion into the
// bound buffers of the ARD, and the outer-join NULL row. These are the
// statement layer's row sink, registered here for the engine
// (engine/row_sink.h).
#include <cstring>

#include "engine/cast.h"
#include "engine/evaluator.h"
#include "engine/execution.h"
#include "engine/executor.h"
#include "engine/row_sink.h"
#include "frame/typeinfo.h"
#include "sql/promote.h"
#include "sql/validated.h"
#include "stmt/convert.h"
#include "stmt/descriptor.h"
#include "stmt/recordset.h"
#include "stmt/recordset_internal.h"
#include "support/engine_error.h"

namespace {

// The outer-join switch on a value's NULL flag: on marks it NULL with bit
// 0x200; off restores it.
void switch_null(VALUE* v, bool on) {
    if (!v) return;
    if (on) {
        v->indicator |= 0x200;
    } else if (v->indicator == 0x200) {
        v->indicator = 0;
    } else if (v->indicator != 0) {
        v->indicator = -1;
    }
}

// The class of value a described column holds; texts and binaries of any
// length count as one class (a long text may hold a short value).
int value_class(int type) {
    switch (type) {
        case VT_LONG_CHAR:
        case VT_USER:
            return VT_CHAR;
        case VT_LONG_BINARY:
            return VT_BINARY;
        case VT_IDENTITY:
            return VT_INTEGER;
        case VT_CURRENT_DATE:
            return VT_DATE;
        case VT_CURRENT_TIME:
            return VT_TIME;
        case VT_CURRENT_TIMESTAMP:
            return VT_TIMESTAMP;
        default:
            return type;
    }
}

// Whether a value must be converted to be what its column is described as:
// a value of another kind (an integer branch of a CASE described NUMERIC, a
// DATE member of a UNION described TIMESTAMP) or an exact number with more
// fraction digits than the described scale.
bool needs_described_type(const DESCREC* r, const VALUE* v) {
    if (value_is_null(v)) return false;
    const int expected = sql_to_value_type(r->concise_type);
    if (expected == VT_NONE) return false;
    if (value_class(v->type) != value_class(expected)) return true;
    if (v->type == VT_NUMERIC) return v->data.num.scale > r->scale;
    if (r->concise_type == SQL_BIT && v->type == VT_INTEGER) return v->data.i != 0 && v->data.i != 1;
    return false;
}

// The description a column's values are converted to.
TYPEINFO described_type(const DESCREC* r) {
    TYPEINFO type{};
    type.sql_type = r->concise_type;
    type.datetime_code = r->datetime_interval_code;
    type.interval_precision = r->datetime_interval_precision;
    type.length = static_cast<int32_t>(r->length > 0 ? r->length : r->octet_length);
    type.column_size = type.length;
    type.precision = r->precision;
    type.scale = r->scale;
    return type;
}

}  // namespace

int populate_ird_from_row(STMT* s, QUERY_SPEC* query) {
    if (!query) return 0;
    DESC* ird = s->ird;
    for (int i = 1; ird && ird->records && i <= ird->count; ++i) {
        DESCREC* r = &ird->records[i];
        if (!r->used || i > query->item_count) continue;
        r->deferred_expr = reinterpret_cast<NODE*>(query->items[i - 1]);
        r->deferred = 1;
        r->outer_join_null = 0;
        r->outer_join_pending = 0;
        r->stmt = s;
        r->value_pool = ird->record_pool;
    }
    return 0;
}

VALUE* extract_deferred(DESCREC* r) {
    if (!r) return nullptr;
    if (!r->deferred) return r->value;
    r->deferred = 0;
    MEM_HANDLE pool = r->value_pool;
    STMT* s = r->stmt;
    EVALCTX ctx = make_evalctx(s, pool);
    // The record keeps its value from row to row: a column's value is copied
    // into it without a new allocation.
    try {
        evaluate_into(r->deferred_expr, &ctx, &r->value);
        if (needs_described_type(r, r->value)) {
            const TYPEINFO type = described_type(r);
            VALUE* converted = promote_value(r->value, &type, &ctx);
            if (converted && converted != r->value) {
                release_value(pool, r->value);
                r->value = converted;
            }
        }
    } catch (const EngineError&) {
        if (r->value) release_value(pool, r->value);
        r->value = nullptr;
        return nullptr;
    }
    if (r->value && r->outer_join_pending) switch_null(r->value, r->outer_join_null != 0);
    r->outer_join_pending = 0;
    return r->value;
}

int copy_ird_to_ard(STMT* s) {
    RECORDSET* rs = s->recordset;
    // The bookmark follows the row the values are of, also when a row is
    // brought back without delivery (SQL_POSITION, SQLGetData).
    if (rs) {
        if (!s->bookmark) s->bookmark = NewValue(s->pool, 0);
        if (s->bookmark) set_value_to_int(s->bookmark, static_cast<int32_t>(rs->delivering));
    }
    if (rs && rs->skip_delivery) return 0;
    DESC* ard = s->ard;
    DESC* ird = s->ird;
    if (!ard || !ard->records || !ird || !ird->records) return 0;
    const int last = ard->count < ird->count ? ard->count : ird->count;
    const SQLLEN row = s->current_row;
    int result = 0;
    for (int i = 0; i <= last; ++i) {
        DESCREC* a = &ard->records[i];
        if (!a->data_ptr && !a->indicator_ptr && !a->octet_length_ptr) continue;
        DESCREC* r = &ird->records[i];
        if (i > 0 && !r->used) continue;
        if (i == 0 && !s->bookmark) continue;
        const int target = a->concise_type;
        const SQLLEN size = static_cast<SQLLEN>(get_buffer_length(a->octet_length, target, r));
        SQLPOINTER data = bound_element(static_cast<char*>(a->data_ptr), row, size, ard);
        SQLLEN* indicator = bound_element(a->indicator_ptr, row, sizeof(SQLLEN), ard);
        SQLLEN* octet = bound_element(a->octet_length_ptr, row, sizeof(SQLLEN), ard);
        int rc = extract_data(s, i, target, a->precision, data, size, indicator, octet, 1);
        if (rc == SQL_NO_DATA) continue;
        if (rc == 1) result = 1;
        else if (rc != 0) return rc;
    }
    return result;
}

void RSNull(RECORDSET* rs, int on) {
    STMT* s = rs->stmt;
    const bool null_row = on != 0;
    if (node_kind(current_exec_of(s)) == VK_QUERY_SPEC) {
        QUERY_SPEC* q = reinterpret_cast<QUERY_SPEC*>(current_exec_of(s));
        for (int t = 0; t < q->table_count; ++t) {
            TABLE_SLOT* slot = q->tables[t];
            VALUE** values = q->column_values ? q->column_values[t] : nullptr;
            for (int c = 0; values && slot->columns && c < slot->info.column_count; ++c)
                if (slot->columns[c].used) switch_null(values[c], null_row);
        }
    }
    DESC* ird = rs->ird;
    for (int i = 1; ird && ird->records && i <= ird->count; ++i) {
        DESCREC* r = &ird->records[i];
        if (!r->used) continue;
        if (r->deferred) {
            r->outer_join_null = null_row ? 1 : 0;
            r->outer_join_pending = 1;
        } else {
            switch_null(r->value, null_row);
        }
    }
}

namespace {

// The engine hands the rows it finds to these (engine/row_sink.h).
[[maybe_unused]] const bool row_sink_registered = [] {
    ROW_SINK sink{};
    sink.describe = populate_ird;
    sink.take_row = populate_ird_from_row;
    sink.column_value = extract_deferred;
    sink.deliver_row = copy_ird_to_ard;
    register_row_sink(sink);
    return true;
}();

}  // namespace
