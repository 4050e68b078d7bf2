// extract_data: one column of the current row into an application buffer, by
// SQL_C_ type; buffer sizes of SQL and C types.
#include "stmt/convert.h"

#include <cstring>

#include "frame/handles.h"
#include "stmt/convert_internal.h"
#include "stmt/descriptor.h"
#include "stmt/engine_seam.h"
#include "stmt/param_values.h"

namespace convert_detail {

// Returns -1 with or without a diagnostic area, so a conversion can end by returning this call.
// Passing the text through "%s" keeps a percent sign in it from being read as a format.
int fail(const CONVERT_CONTEXT& ctx, const char* sqlstate, const char* message) {
    if (ctx.diag) {
        SetReturnCode(ctx.diag, SQL_ERROR);
        PostError(ctx.diag, 2, ctx.row, ctx.column, 0, 0, "ISO 9075", sqlstate, "%s", message);
    }
    return -1;
}

// Hands no result back, so the caller must still return 1 itself.
void warn(const CONVERT_CONTEXT& ctx, const char* sqlstate, const char* message, const char* origin) {
    if (!ctx.diag) return;
    SetReturnCode(ctx.diag, SQL_SUCCESS_WITH_INFO);
    PostError(ctx.diag, 2, ctx.row, ctx.column, 0, 0, origin, sqlstate, "%s", message);
}

// Borrows the value's pointers and copies nothing, so the value must outlive the source and stay
// unchanged while it is read. A missing or NULL long buffer, like missing or negative-length
// binary data, counts as size 0, and read and text then stop before they use the pointer.
ByteSource::ByteSource(const VALUE* v) {
    if (v->type == VT_LONG_CHAR || v->type == VT_LONG_BINARY) {
        long_ = v->longbuf;
        size_ = long_ && !long_->is_null ? long_->total_length : 0;
    } else if (v->type == VT_CHAR) {
        memory_ = reinterpret_cast<const unsigned char*>(v->data.s);
        size_ = value_text_length(v);
    } else if (v->type == VT_BINARY) {
        memory_ = v->data.b;
        size_ = memory_ && v->length > 0 ? v->length : 0;
    }
}

// Clips to what is left and returns the bytes delivered: with size 10, offset 8 and length 5 it
// asks for 2. An offset outside the data gives 0.
int64_t ByteSource::read(int64_t offset, void* out, int64_t length) const {
    if (offset < 0 || length <= 0 || offset >= size_) return 0;
    // Comparing against the remainder avoids the sum of offset and length, which could overflow
    // for a huge length.
    if (length > size_ - offset) length = size_ - offset;
    if (long_) return read_long_buffer_at(long_, offset, out, length);
    std::memcpy(out, memory_ + offset, static_cast<size_t>(length));
    return length;
}

// A negative limit means no limit. An empty remainder is a success with an empty string; false
// means the source delivered fewer bytes than its size promised, and out then has the full length
// but not the full content.
bool ByteSource::text(int64_t offset, int64_t limit, std::string* out) const {
    int64_t n = size_ - offset;
    if (n < 0) n = 0;
    if (limit >= 0 && n > limit) n = limit;
    out->resize(static_cast<size_t>(n));
    if (n == 0) return true;
    return read(offset, out->data(), n) == n;
}

// An ordinary value is taken whole, a long one up to its first 256 bytes, so parsing a date or an
// interval does not load an entire long value.
bool value_text(const VALUE* v, std::string* out) {
    ByteSource source(v);
    return source.text(0, source.is_long() ? 256 : -1, out);
}

}  // namespace convert_detail

using namespace convert_detail;

int default_c_type(int sql_type) {
    switch (sql_type) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
        // Text can carry every digit of these types, where a double would round beyond about 15.
        case SQL_NUMERIC: case SQL_DECIMAL: case SQL_BIGINT:
            return SQL_C_CHAR;
        case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
            return SQL_C_WCHAR;
        case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
            return SQL_C_BINARY;
        case SQL_DATE: return SQL_C_TYPE_DATE;
        case SQL_TIME: return SQL_C_TYPE_TIME;
        case SQL_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
        case SQL_REAL: return SQL_C_FLOAT;
        // In ODBC, SQL_FLOAT is a double precision type; SQL_REAL is the single precision one.
        case SQL_FLOAT: case SQL_DOUBLE: return SQL_C_DOUBLE;
        case SQL_INTEGER: return SQL_C_SLONG;
        case SQL_SMALLINT: return SQL_C_SSHORT;
        case SQL_TINYINT: return SQL_C_STINYINT;
        default:
            // The remaining SQL type codes are C type codes of the same meaning
            // (BIT, the TYPE_ datetimes and the intervals).
            return sql_type;
    }
}

int convert_value(const CONVERT_CONTEXT& ctx, VALUE* value, int c_type, SQLPOINTER data, SQLLEN buffer_length,
                  SQLLEN* indicator, SQLLEN* octet_length, int first_call) {
    if (!value) return fail(ctx, "HY000", "General error: no value for the column");
    if (first_call) {
        // Both marks may stem from an earlier read: a leftover offset would make the value look
        // partly delivered, and the piece state may describe another value.
        value->read_offset = 0;
        if (ctx.pieces) *ctx.pieces = WIDE_PIECES{};
    }
    bool is_null = value_is_null(value) ||
                   ((value->type == VT_LONG_CHAR || value->type == VT_LONG_BINARY) && value->longbuf &&
                    value->longbuf->is_null);
    if (is_null) {
        if (!indicator) return fail(ctx, "22002", "Indicator variable required but not supplied");
        if (!first_call && value->read_offset > 0) return SQL_NO_DATA;  // reported before
        *indicator = SQL_NULL_DATA;
        // For NULL the offset is merely a "reported" mark: the first call stores SQL_NULL_DATA and
        // sets 1, and a following call with first_call 0 finds 1 > 0 and answers SQL_NO_DATA.
        value->read_offset = 1;
        return 0;
    }
    // Must come before the switch, which has no case for SQL_C_DEFAULT; the caller has to have set
    // column_type by then.
    if (c_type == SQL_C_DEFAULT) c_type = default_c_type(ctx.column_type);
    switch (c_type) {
        case SQL_C_CHAR: case SQL_VARCHAR:
            return to_char(ctx, value, data, buffer_length, indicator, octet_length);
        case SQL_C_WCHAR:
            return to_wchar(ctx, value, data, buffer_length, indicator, octet_length);
        case SQL_C_NUMERIC:
            return to_numeric(ctx, value, data, indicator, octet_length);
        case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG:
        case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT:
        case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT:
        case SQL_BIGINT: case SQL_C_SBIGINT: case SQL_C_UBIGINT:
            return to_integer(ctx, value, c_type, data, indicator, octet_length);
        case SQL_FLOAT: case SQL_C_FLOAT: case SQL_C_DOUBLE:
            return to_floating(ctx, value, c_type, data, indicator, octet_length);
        case SQL_C_BIT:
            return to_bit(ctx, value, data, indicator, octet_length);
        case SQL_LONGVARCHAR: case SQL_C_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
            return to_binary(ctx, value, data, buffer_length, indicator, octet_length);
        case SQL_C_DATE: case SQL_C_TYPE_DATE:
            return to_date(ctx, value, data, indicator, octet_length);
        case SQL_C_TIME: case SQL_C_TYPE_TIME:
            return to_time(ctx, value, data, indicator, octet_length);
        case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP:
            return to_timestamp(ctx, value, data, indicator, octet_length);
        default:
            // The interval C codes form one unbroken range, 101 to 113, so two comparisons cover
            // them.
            if (c_type >= SQL_C_INTERVAL_YEAR && c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND)
                return to_interval(ctx, value, c_type, data, indicator, octet_length);
            return restricted(ctx);
    }
}

// Bypasses convert_value: NULL is not checked and read_offset is not reset before to_char runs.
int extract_string_ctx(const CONVERT_CONTEXT& ctx, SQLPOINTER data, SQLLEN buffer_length, SQLLEN* octet_length,
                       VALUE* value) {
    return to_char(ctx, value, data, buffer_length, nullptr, octet_length);
}

int extract_string(STMT* stmt, SQLPOINTER data, SQLLEN buffer_length, SQLLEN* octet_length, VALUE* value) {
    CONVERT_CONTEXT ctx;
    // Without a statement the context keeps its defaults: failures show in the return value alone
    // and no length limit applies.
    if (stmt) {
        ctx.diag = stmt->diag;
        ctx.max_length = stmt->max_length > 0 ? stmt->max_length : 0;
    }
    return extract_string_ctx(ctx, data, buffer_length, octet_length, value);
}

int extract_data(STMT* stmt, int column, int c_type, int seconds_precision, SQLPOINTER data, SQLLEN buffer_length,
                 SQLLEN* indicator, SQLLEN* octet_length, int first_call) {
    CONVERT_CONTEXT ctx;
    ctx.diag = stmt->diag;
    ctx.seconds_precision = seconds_precision;
    ctx.max_length = stmt->max_length > 0 ? stmt->max_length : 0;
    // Diagnostic rows count from 1, so current_row 0 is reported as row 1.
    ctx.row = stmt->current_row + 1;
    ctx.column = column;
    GETDATA_STATE* state = stmt_getdata_state(stmt);
    // This state outlives the call, so the next piece of the same value can find the unit count
    // left by this one.
    ctx.pieces = state ? &state->pieces : nullptr;
    DESC* ird = stmt->ird;
    if (column < 0 || !ird || column > ird->count) return fail(ctx, "07009", "Invalid descriptor index");
    VALUE* value = nullptr;
    // The bookmark is taken from the statement, not from a descriptor record; typing it
    // SQL_INTEGER makes SQL_C_DEFAULT resolve to SQL_C_SLONG.
    if (column == 0) {
        value = stmt->bookmark;
        ctx.column_type = SQL_INTEGER;
        if (!value) return fail(ctx, "24000", "Invalid cursor state");
    } else {
        DESCREC* record = desc_record(ird, column);
        if (!record) return fail(ctx, "07009", "Invalid descriptor index");
        ctx.column_type = record->concise_type;
        ctx.precision = record->precision;
        ctx.scale = record->scale;
        // A deferred column gets its value here, so its evaluation can fail in the middle of a
        // read. The generic HY000 is added just when the return code is not yet SQL_ERROR, which
        // avoids a second record for one failure.
        if (record->deferred) {
            value = extract_deferred(record);
            if (!value) {
                // The evaluation posted its diagnostic.
                if (GetReturnCode(stmt->diag) != SQL_ERROR) fail(ctx, "HY000", "General error: column value lost");
                return -1;
            }
        } else {
            value = record->value;
        }
        if (!value) return fail(ctx, "24000", "Invalid cursor state");
    }
    return convert_value(ctx, value, c_type, data, buffer_length, indicator, octet_length, first_call);
}

int64_t get_length(int sql_type, int64_t column_size) {
    switch (sql_type) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_BINARY: case SQL_VARBINARY:
            // The extra byte leaves room for a terminator: size 10 needs 11, and a negative size
            // is treated like an empty string and needs 1.
            return column_size < 0 ? 1 : column_size + 1;
        case SQL_NUMERIC: case SQL_DECIMAL: return sizeof(SQL_NUMERIC_STRUCT);
        case SQL_INTEGER: case SQL_SMALLINT: case SQL_BIT: case SQL_TINYINT: return 4;
        case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE: case SQL_BIGINT: return 8;
        case SQL_DATE: case SQL_TIME: case SQL_TYPE_DATE: case SQL_TYPE_TIME: return 6;
        case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return 16;
        default:
            if (sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND)
                return sizeof(SQL_INTERVAL_STRUCT);
            return 0;
    }
}

// The octet length takes the place of the column size, so character and binary types get the extra
// byte on top of it. No record gives 0.
int64_t get_length_from_field(const DESCREC* record) {
    return record ? get_length(record->concise_type, record->octet_length) : 0;
}

int64_t get_buffer_length(int64_t octet_length, int c_type, const DESCREC* ird) {
    if (c_type == SQL_C_DEFAULT && ird) c_type = default_c_type(ird->concise_type);
    // The ODBC 2 codes of the 64-bit and double types name the same buffers.
    if (c_type == SQL_BIGINT) c_type = SQL_C_SBIGINT;
    if (c_type == SQL_FLOAT) c_type = SQL_C_DOUBLE;
    // Two arguments select the other overload, not this function again.
    SQLLEN size = get_buffer_length(static_cast<SQLLEN>(octet_length), c_type);
    return size > 0 ? size : 0;
}
