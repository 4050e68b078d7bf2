// Reading one column of a link's current row into a VALUE by its value type:
// when a row is fetched, and later for values whose reading was put off
// (links that deliver values on demand).
#include <cstring>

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
    if (*indicator < 0) return rc;
    // A link may hold more integer digits than the column declares (a CRM
    // decimal of 20 integer digits in a NUMERIC(19,8)): the value is kept
    // whole at the widest precision rather than becoming 0.
    if (string_to_numeric(text, &value->data.num, value->precision, value->scale) == VALUE_OVERFLOW &&
        string_to_numeric(text, &value->data.num, NUMERIC_MAX_PRECISION, value->scale) != VALUE_OK)
        return DAL_ERROR;
    return rc;
}

// A text or binary value may be longer than its column declares (a size in
// characters, multi-byte text): the link then delivers it in pieces, and
// the value's buffer grows to hold it whole, up to a bound.
constexpr int64_t kMaxValueBytes = 16 << 20;

// Makes room for more bytes after the first `used` of the value's buffer.
bool grow_buffer(VALUE* value, int64_t used, int64_t* room) {
    int64_t size = used * 2 < 4096 ? 4096 : used * 2;
    if (size > kMaxValueBytes) size = kMaxValueBytes;
    if (size <= used) return false;
    if (value->block != value->data.s) {
        // The buffer is not the value's own block yet: copy it there first.
        void* old = value->data.s;
        value->data.s = nullptr;
        if (reserve_value_data(value, size + 1, nullptr) != VALUE_OK) {
            value->data.s = static_cast<char*>(old);
            return false;
        }
        std::memcpy(value->block, old, static_cast<size_t>(used));
        value->data.s = static_cast<char*>(value->block);
    } else if (reserve_value_data(value, size + 1, nullptr) != VALUE_OK) {
        return false;
    }
    *room = size - used;
    return true;
}

// The bytes one piece of text put at `at`: the length the link gave when it
// fits the room (a text may hold NUL bytes), else up to its NUL.
int64_t piece_bytes(const char* at, SQLLEN length, int64_t room) {
    if (length >= 0 && length <= room) return static_cast<int64_t>(length);
    return static_cast<int64_t>(strnlen(at, static_cast<size_t>(room)));
}

DAL_RESULT read_text(DAL_ITERATOR* it, int column, VALUE* value, SQLLEN* indicator) {
    if (!value->data.s) return DAL_ERROR;
    value->text_bytes = 0;
    DAL_RESULT rc = DALGetData(it, column, SQL_C_CHAR, value->data.s, static_cast<SQLLEN>(value->length + 1), indicator);
    if (rc == DAL_ERROR || *indicator == SQL_NULL_DATA) return rc;
    int64_t used = piece_bytes(value->data.s, *indicator, value->length);
    while (rc == DAL_INFO) {
        int64_t room = 0;
        if (!grow_buffer(value, used, &room)) break;  // cut at the bound
        // The buffer stays as large for the rows that follow.
        value->length = value->capacity - 1;
        SQLLEN piece = 0;
        rc = DALGetData(it, column, SQL_C_CHAR, value->data.s + used, static_cast<SQLLEN>(room + 1), &piece);
        if (rc == DAL_ERROR) return rc;
        used += piece_bytes(value->data.s + used, piece, room);
    }
    value->data.s[used] = '\0';
    if (used > 0 && std::memchr(value->data.s, 0, static_cast<size_t>(used))) value->text_bytes = used;
    *indicator = static_cast<SQLLEN>(used);
    return rc;
}

DAL_RESULT read_bytes(DAL_ITERATOR* it, int column, VALUE* value, SQLLEN* indicator) {
    // The buffer keeps the column's size from row to row; the value's length
    // is what this row holds, never more than the buffer.
    if (!value->data.b) return DAL_ERROR;
    if (value->declared_length <= 0) value->declared_length = value->length;
    int64_t size = value->declared_length;
    DAL_RESULT rc = DALGetData(it, column, SQL_C_BINARY, value->data.b, static_cast<SQLLEN>(size), indicator);
    if (rc == DAL_ERROR) return rc;
    if (*indicator < 0) {
        value->length = 0;
        return rc;
    }
    int64_t used = *indicator > size ? size : static_cast<int64_t>(*indicator);
    while (rc == DAL_INFO && used >= size) {
        int64_t room = 0;
        if (!grow_buffer(value, used, &room)) break;
        SQLLEN piece = 0;
        rc = DALGetData(it, column, SQL_C_BINARY, value->data.b + used, static_cast<SQLLEN>(room), &piece);
        if (rc == DAL_ERROR) return rc;
        used += piece < 0 ? 0 : (piece > room ? room : static_cast<int64_t>(piece));
        size = value->capacity - 1;
        value->declared_length = size;
    }
    value->length = used;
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
            rc = read_text(it, column, value, &indicator);
            value->read_offset = 0;
            break;
        case VT_BINARY:
            rc = read_bytes(it, column, value, &indicator);
            value->read_offset = 0;
            break;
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
            if (restart_long_buffer(value->longbuf, it) == -1) return DAL_ERROR;
            // The value is NULL when its buffer is: IS NULL, COUNT and the
            // functions read the flag, not the buffer.
            value->indicator = value->longbuf->is_null ? -1 : 0;
            return DAL_OK;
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
