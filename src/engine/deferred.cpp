// Reading one column of a link's current row into a VALUE by its value type:
// when a row is fetched, and later for values whose reading was put off
// (links that deliver values on demand).
#include "dal/dal.h"
#include "engine/evaluator.h"
#include "engine/executor.h"
#include "sql/validated.h"
#include "support/numeric.h"

namespace {

// Whether the link of the table delivers exact numerics as SQL_C_NUMERIC
// structures: asked once and remembered in the table.
bool numeric_structures(DAL_ITERATOR* it, TABLE_SLOT* table) {
    if (!table) return false;
    if (!table->numeric_format_known) {
        int32_t answer = 0;
        if (DALGetInfo(it, &table->info, DAL_INFO_NUMERIC, &answer) != DAL_OK) answer = 0;
        table->numeric_format = answer;
        table->numeric_format_known = 1;
    }
    return table->numeric_format != 0;
}

DAL_RESULT read_numeric(DAL_ITERATOR* it, TABLE_SLOT* table, int column, VALUE* value, SQLLEN* indicator) {
    if (numeric_structures(it, table)) {
        DAL_RESULT rc = DALGetData(it, column, SQL_C_NUMERIC, &value->data.num, sizeof(SQL_NUMERIC_STRUCT), indicator);
        if (rc != DAL_ERROR) return rc;
        // The link failed the structured read: read this column as text from
        // now on.
        table->numeric_format = 0;
    }
    char text[128] = {0};
    *indicator = 0;
    DAL_RESULT rc = DALGetData(it, column, SQL_C_CHAR, text, sizeof text, indicator);
    if (rc == DAL_ERROR) return rc;
    if (*indicator >= 0) string_to_numeric(text, &value->data.num, value->precision, value->scale);
    return rc;
}

}  // namespace

DAL_RESULT read_column_value(DAL_ITERATOR* it, int column, VALUE* value, TABLE_SLOT* table) {
    if (!it || !value) return DAL_ERROR;
    SQLLEN indicator = 0;
    DAL_RESULT rc;
    switch (value->type) {
        case VT_INTEGER: rc = DALGetData(it, column, SQL_C_LONG, &value->data.i, 4, &indicator); break;
        case VT_DOUBLE: rc = DALGetData(it, column, SQL_C_DOUBLE, &value->data.d, 8, &indicator); break;
        case VT_CHAR:
            if (!value->data.s) return DAL_ERROR;
            rc = DALGetData(it, column, SQL_C_CHAR, value->data.s, static_cast<SQLLEN>(value->length + 1), &indicator);
            value->read_offset = 0;
            break;
        case VT_BINARY: {
            // The buffer keeps the column's size from row to row; the value's
            // length is what this row holds, never more than the buffer.
            if (!value->data.b) return DAL_ERROR;
            if (value->declared_length <= 0) value->declared_length = value->length;
            int64_t size = value->declared_length;
            rc = DALGetData(it, column, SQL_C_BINARY, value->data.b, static_cast<SQLLEN>(size), &indicator);
            if (rc != DAL_ERROR)
                value->length = indicator < 0 ? 0 : (indicator > size ? size : static_cast<int64_t>(indicator));
            value->read_offset = 0;
            break;
        }
        case VT_DATE: rc = DALGetData(it, column, SQL_C_TYPE_DATE, &value->data.date, 6, &indicator); break;
        case VT_TIME: rc = DALGetData(it, column, SQL_C_TYPE_TIME, &value->data.time, 6, &indicator); break;
        case VT_TIMESTAMP: rc = DALGetData(it, column, SQL_C_TYPE_TIMESTAMP, &value->data.ts, 16, &indicator); break;
        case VT_NUMERIC: rc = read_numeric(it, table, column, value, &indicator); break;
        case VT_BIGINT: rc = DALGetData(it, column, SQL_C_SBIGINT, &value->data.big, 8, &indicator); break;
        case VT_INTERVAL_YM:
            rc = DALGetData(it, column, SQL_C_INTERVAL_YEAR, &value->data.iv, 28, &indicator);
            break;
        case VT_INTERVAL_DS:
            rc = DALGetData(it, column, SQL_C_INTERVAL_DAY, &value->data.iv, 28, &indicator);
            break;
        case VT_LONG_CHAR:
        case VT_LONG_BINARY:
            if (!value->longbuf) return DAL_ERROR;
            return restart_long_buffer(value->longbuf, it) == -1 ? DAL_ERROR : DAL_OK;
        default:
            return DAL_OK;
    }
    if (rc == DAL_ERROR) return rc;
    value->indicator = indicator == SQL_NULL_DATA ? -1 : 0;
    return rc;
}

int deferred_read(VALUE* value) {
    value->deferred = 0;
    DEFERRED_SOURCE* source = static_cast<DEFERRED_SOURCE*>(value->owner);
    if (!source || !source->iterator) return -1;
    DAL_RESULT rc = read_column_value(source->iterator, value->flags, value, source->table);
    return rc == DAL_ERROR ? -1 : rc;
}
