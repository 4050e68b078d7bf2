// Describing results and parameters: SQLDescribeCol, SQLColAttribute (narrow,
// W and the ODBC 2 SQLColAttributes), SQLDescribeParam, SQLNumResultCols,
// SQLNumParams and SQLRowCount. Everything is read from the IRD and IPD;
// character columns and parameters are described with the wide SQL types.
#include <string_view>

#include "stmt/wide_text.h"
#include "engine/execution.h"
#include "sql/parser.h"
#include "sql/validated.h"
#include "stmt/descriptor.h"
#include "stmt/stmt_api.h"
#include "support/strcopy.h"

namespace {

// Answers an application's questions about a statement from descriptor records that are already
// filled; nothing here fetches or executes. Each exported function passes its arguments to
// traced_call, enters call_frame to turn the handle into a STMT, and then runs a small body that
// reads the IRD, the IPD or the parse result. Failures and truncation are posted to the
// statement's diagnostics and shown in the return code. The W entry points run the same narrow
// bodies into a scratch buffer and widen the text afterwards, so both forms give the same answers.
// The ODBC 2 entry points translate field numbers before the call and datetime type numbers after
// it.
const char* const kBadIndex = "Invalid descriptor index";

// The size SQLDescribeParam gives a long text or binary parameter. A long
// column holds up to 2^31 - 1 characters, but applications size their
// parameter buffers by the description: pyodbc's fast_executemany lays out
// one row of every parameter's described size per parameter set (two bytes a
// character), so 2^31 - 1 asks for 4 GiB a row. SugarCRM keeps its long text
// fields in MySQL TEXT columns of at most 65,535 bytes, so every value such a
// field can hold fits this size, and a row costs 128 KiB a long parameter
// (128 MiB for a thousand sets). A value longer than the description may
// still be bound with a larger size or sent in pieces; the description does
// not limit what the driver takes.
constexpr int64_t kLongParameterSize = 65535;
const char* const kTruncated = "String data, right truncated";

// Relies on the interval type numbers being one contiguous run from YEAR to MINUTE_TO_SECOND.
bool is_interval(int type) { return type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND; }
// Two ranges are needed because the ODBC 2 datetime numbers (9 to 11) and the ODBC 3 ones (91 to
// 93) can both stand in a record's concise_type.
bool is_datetime(int type) {
    return (type >= SQL_DATE && type <= SQL_TIMESTAMP) || (type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP);
}

// The IRD record of a result column, none (07009 posted) when there is none.
DESCREC* result_column(STMT* s, SQLUSMALLINT column) {
    DESC* ird = s->ird;
    // Records are indexed by column number: 1 to count are the result's columns and 0 is the
    // bookmark, which is valid only when bookmarks are on. The records array therefore has to hold
    // count + 1 entries. With a count of 3, column 3 is accepted and column 4 gets 07009.
    if (column > ird->count || (column == 0 && s->use_bookmarks == SQL_UB_OFF) || !ird->records) {
        post_error(s->diag, "07009", kBadIndex);
        return nullptr;
    }
    return &ird->records[column];
}

// Copies a narrow text answer and turns truncation into warning 01004 with SQL_SUCCESS_WITH_INFO.
// A null text is answered as an empty string, so a record with an unset name or label is no error.
SQLRETURN copy_text(STMT* s, SQLCHAR* buffer, SQLSMALLINT buffer_length, SQLSMALLINT* length, const char* text) {
    if (copy_str_buffer(buffer, buffer_length, length, text ? text : "")) {
        post_warning(s->diag, "01004", kTruncated);
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// The narrow body shared by SQLDescribeCol and SQLDescribeColW. Every output pointer may be null.
// A NUMERIC(10,2) column reports size 10 and 2 digits.
SQLRETURN describe_col(STMT* s, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT buffer_length,
                       SQLSMALLINT* name_length, SQLSMALLINT* data_type, SQLULEN* column_size,
                       SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) {
    const DESCREC* r = result_column(s, column);
    if (!r) return SQL_ERROR;
    // The return code is kept rather than returned at once: a truncated name is only a warning,
    // and the type, size, digits and nullability must still be filled in.
    SQLRETURN rc = copy_text(s, name, buffer_length, name_length, r->label);
    // The stored type, not the described one, drives the choices below; described_type changes
    // only the number shown to the application.
    const int type = r->concise_type;
    if (data_type) *data_type = static_cast<SQLSMALLINT>(described_type(type));
    if (nullable) *nullable = r->nullable;
    if (column_size) {
        // The starting value suits text and most other types. Exact numerics use their precision
        // instead, and intervals the precision of their leading field. A negative size becomes 0,
        // because converting it to the unsigned SQLULEN would give a huge column.
        int64_t size = r->display_size;
        if (type == SQL_NUMERIC || type == SQL_DECIMAL) size = r->precision;
        else if (is_interval(type)) size = r->datetime_interval_precision;
        *column_size = static_cast<SQLULEN>(size < 0 ? 0 : size);
    }
    // For datetime types the digits are those of the fractional seconds, which the record keeps in
    // precision rather than in scale.
    if (decimal_digits) *decimal_digits = is_datetime(type) ? r->precision : r->scale;
    return rc;
}

// The narrow and only body of SQLDescribeParam. It follows describe_col, but takes its record from
// the IPD and limits the size of long types.
SQLRETURN describe_param(STMT* s, SQLUSMALLINT number, SQLSMALLINT* data_type, SQLULEN* size,
                         SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    // A statement without a parse result has no markers, so any parameter number is refused with
    // 07009.
    const int markers = s->parse ? s->parse->param_counter : 0;
    // Parameters are numbered from 1. The range is checked before desc_record is called, so number
    // 0 or one past the last marker does not reach the IPD.
    const DESCREC* r = number >= 1 && number <= markers ? desc_record(s->ipd, number) : nullptr;
    if (!r) {
        post_error(s->diag, "07009", kBadIndex);
        return SQL_ERROR;
    }
    const int type = r->concise_type;
    if (data_type) *data_type = static_cast<SQLSMALLINT>(described_type(type));
    if (size) {
        // A text's size is its length in characters, as SQLDescribeCol says.
        int64_t n = r->display_size;
        // Only types whose size is not simply display_size need a case here; the rest keep the
        // value set above.
        switch (type) {
            case SQL_NUMERIC: case SQL_DECIMAL: case SQL_INTEGER: case SQL_SMALLINT: case SQL_DOUBLE:
            case SQL_TINYINT: case SQL_BIGINT:
                // The type table gives the integer types no precision; their
                // column size is the record's size, as SQLDescribeCol says.
                n = r->precision > 0 ? r->precision : r->display_size;
                break;
            case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: case SQL_LONGVARBINARY:
                // An unknown size and one above the limit both become 65,535, while a smaller
                // known size is kept: 2,000 stays 2,000 and 2,147,483,647 becomes 65,535.
                if (n <= 0 || n > kLongParameterSize) n = kLongParameterSize;
                break;
            default:
                if (is_interval(type)) n = r->datetime_interval_precision;
                break;
        }
        *size = static_cast<SQLULEN>(n < 0 ? 0 : n);
    }
    // Types without fractional digits answer 0 here whatever their record's scale holds;
    // describe_col passes the scale on instead.
    if (digits) {
        if (type == SQL_NUMERIC || type == SQL_DECIMAL || is_interval(type)) *digits = r->scale;
        else if (is_datetime(type)) *digits = r->precision;
        else *digits = 0;
    }
    if (nullable) *nullable = r->nullable;
    return SQL_SUCCESS;
}

// The text answer of a SQLColAttribute field, none for a numeric one.
bool text_attribute(SQLUSMALLINT field, const DESCREC& r, const char** text) {
    // The result tells whether the field is a text field, not whether a text exists: a known field
    // with a null pointer still returns true, and copy_text makes an empty string of it.
    switch (field) {
        // SQL_COLUMN_NAME gives the label, whereas SQL_DESC_NAME further down gives the name.
        // SQLColAttributes maps the first to the second, so the same field number answers the
        // label through SQLColAttribute and the name through the ODBC 2 call.
        case SQL_COLUMN_NAME: case SQL_COLUMN_LABEL: *text = r.label; return true;
        case SQL_COLUMN_TYPE_NAME: *text = r.type_name; return true;
        case SQL_COLUMN_TABLE_NAME: *text = r.table_name; return true;
        case SQL_COLUMN_OWNER_NAME: *text = r.schema_name; return true;
        case SQL_COLUMN_QUALIFIER_NAME: *text = r.catalog_name; return true;
        case SQL_DESC_BASE_COLUMN_NAME: *text = r.base_column_name; return true;
        case SQL_DESC_BASE_TABLE_NAME: *text = r.base_table_name; return true;
        case SQL_DESC_LITERAL_PREFIX: *text = r.literal_prefix; return true;
        case SQL_DESC_LITERAL_SUFFIX: *text = r.literal_suffix; return true;
        case SQL_DESC_LOCAL_TYPE_NAME: *text = r.local_type_name; return true;
        case SQL_DESC_NAME: *text = r.name; return true;
        // False sends _SQLColAttribute on to numeric_attribute. A new text field has to be added
        // to this switch; is_text_field, and with it the W path, then follows by itself.
        default: return false;
    }
}

// The numeric answer; false for an unknown field.
bool numeric_attribute(SQLUSMALLINT field, const DESCREC& r, SQLLEN* answer) {
    // Old and new numbers of a field stand side by side where they differ, since the ODBC 2 calls
    // translate only a few of them and rely on this switch to accept the others.
    switch (field) {
        // The type is given in its wide form, so it agrees with SQLDescribeCol for the same
        // column.
        case SQL_COLUMN_TYPE: *answer = described_type(r.concise_type); return true;
        case SQL_COLUMN_LENGTH: case SQL_DESC_LENGTH: *answer = r.length; return true;
        case SQL_COLUMN_PRECISION: case SQL_DESC_PRECISION: *answer = r.precision; return true;
        case SQL_COLUMN_SCALE: case SQL_DESC_SCALE: *answer = r.scale; return true;
        // The width is computed, not read from display_size, which describe_col reports as the
        // column size. A NUMERIC(10,2) needs 12 characters: ten digits, a sign and a point.
        case SQL_COLUMN_DISPLAY_SIZE: *answer = display_width(r); return true;
        case SQL_COLUMN_NULLABLE: case SQL_DESC_NULLABLE: *answer = r.nullable; return true;
        // Any nonzero attribute is reduced to 1, so the application sees a plain SQL_TRUE or
        // SQL_FALSE.
        case SQL_COLUMN_UNSIGNED: *answer = r.unsigned_attribute != 0 ? 1 : 0; return true;
        case SQL_COLUMN_MONEY: *answer = r.fixed_prec_scale; return true;
        case SQL_COLUMN_UPDATABLE: *answer = r.updatable; return true;
        case SQL_COLUMN_AUTO_INCREMENT: *answer = r.auto_unique; return true;
        case SQL_COLUMN_CASE_SENSITIVE: *answer = r.case_sensitive; return true;
        case SQL_COLUMN_SEARCHABLE: *answer = r.searchable; return true;
        case SQL_DESC_NUM_PREC_RADIX: *answer = r.num_prec_radix; return true;
        case SQL_DESC_TYPE: *answer = r.type; return true;
        case SQL_DESC_UNNAMED: *answer = r.unnamed; return true;
        case SQL_DESC_OCTET_LENGTH:
            *answer = r.octet_length;
            // CHAR and VARCHAR are described as wide types, whose characters take two bytes each,
            // so a stored octet length of 50 is answered as 100.
            if (r.concise_type == SQL_CHAR || r.concise_type == SQL_VARCHAR) *answer *= 2;
            return true;
        // Answers 1 only for a base column named exactly "Id", in that case. The null test has to
        // come first, because a string_view must not be built from a null pointer.
        case 1212:
            *answer = r.base_column_name && std::string_view(r.base_column_name) == "Id" ? 1 : 0;
            return true;
        default:
            return false;
    }
}

// Asks text_attribute about an empty record and ignores the text, so the list of text fields is
// kept in one place. The null pointers of the empty record are only copied, not read.
bool is_text_field(SQLUSMALLINT field) {
    DESCREC none{};
    const char* text = nullptr;
    return text_attribute(field, none, &text);
}

// ODBC 2 field numbers that name ODBC 3 fields.
SQLUSMALLINT odbc2_field(SQLUSMALLINT field) {
    // Needed where the ODBC 2 number is not the ODBC 3 one, or where the two lead to different
    // answers. Other fields pass through unchanged.
    switch (field) {
        case SQL_COLUMN_COUNT: return SQL_DESC_COUNT;
        case SQL_COLUMN_NAME: return SQL_DESC_NAME;
        case SQL_COLUMN_NULLABLE: return SQL_DESC_NULLABLE;
        default: return field;
    }
}

// ODBC 2 applications know the datetime types by their old numbers.
void odbc2_type(SQLUSMALLINT field, SQLLEN* numeric) {
    // Only the type field holds a type number; without this test a length or precision that
    // happened to be 91 would be rewritten to 9. The application may also have passed no numeric
    // pointer.
    if (field != SQL_COLUMN_TYPE || !numeric) return;
    // Rewrites the answer in place: 91 becomes 9, 92 becomes 10 and 93 becomes 11. Other types
    // keep their number.
    switch (*numeric) {
        case SQL_TYPE_DATE: *numeric = SQL_DATE; break;
        case SQL_TYPE_TIME: *numeric = SQL_TIME; break;
        case SQL_TYPE_TIMESTAMP: *numeric = SQL_TIMESTAMP; break;
        default: break;
    }
}

// Keeps the four column attribute entry points on one function id and phase rule. The field goes
// along as the frame's extra value; the ODBC 2 callers pass the translated field.
FrameSpec col_attribute_frame(SQLUSMALLINT field) {
    return {SQL_API_SQLCOLATTRIBUTE, FRAME_PHASE0_ONLY, static_cast<intptr_t>(field)};
}

// The W form of a text answer: the narrow body into a scratch buffer, then
// widened into the application's buffer (lengths in bytes).
SQLRETURN col_attribute_wide(STMT* s, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                             SQLSMALLINT buffer_length, SQLSMALLINT* text_length, SQLLEN* numeric, int* is_text) {
    // Numeric fields have no text to widen, so they go straight to the narrow body with the
    // application's own pointers. Unknown fields take this way too and get HY091 there.
    if (!is_text_field(field)) return _SQLColAttribute(s, column, field, text, buffer_length, text_length, numeric, is_text);
    SQLLEN full = 0;
    // The false argument says that the buffer length counts bytes, as ODBC defines it for
    // SQLColAttributeW; SQLDescribeColW passes true because its length counts characters.
    SQLRETURN rc = wide_text_output(s->diag, text, buffer_length, false, &full, [&](SQLCHAR* buffer, SQLLEN size, SQLLEN* out) {
        SQLSMALLINT n = 0;
        // The narrow body takes a 16-bit length. Without the limit a scratch buffer of 40,000
        // bytes would arrive as -25,536.
        SQLSMALLINT room = static_cast<SQLSMALLINT>(size > 32767 ? 32767 : size);
        SQLRETURN r = _SQLColAttribute(s, column, field, buffer, room, &n, numeric, is_text);
        *out = n;
        return r;
    });
    // The length is written only when the call succeeded, and is held at 32,767 so that a longer
    // text does not turn into a negative length.
    if (text_length && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO))
        *text_length = static_cast<SQLSMALLINT>(full > 32767 ? 32767 : full);
    return rc;
}

}  // namespace

// The common body of all the column attribute calls. It tries the count, then the text fields,
// then the numeric ones, and sets is_text to tell the caller which output was used.
SQLRETURN _SQLColAttribute(STMT* s, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                           SQLSMALLINT buffer_length, SQLSMALLINT* text_length, SQLLEN* numeric, int* is_text) {
    *is_text = 0;
    // The count belongs to the whole result, so it is answered before the column number is looked
    // at. It works with column 0 while bookmarks are off, and with a result of no columns.
    if (field == SQL_COLUMN_COUNT || field == SQL_DESC_COUNT) {
        if (numeric) *numeric = s->ird->count;
        return SQL_SUCCESS;
    }
    const DESCREC* r = result_column(s, column);
    if (!r) return SQL_ERROR;
    const char* answer = nullptr;
    if (text_attribute(field, *r, &answer)) {
        *is_text = 1;
        // A text answer leaves the numeric output untouched.
        return copy_text(s, static_cast<SQLCHAR*>(text), buffer_length, text_length, answer);
    }
    // The answer is gathered in a local first, so an unknown field fails with HY091 without
    // changing the application's number.
    SQLLEN value = 0;
    if (!numeric_attribute(field, *r, &value)) {
        post_error(s->diag, "HY091", "Invalid descriptor field identifier");
        return SQL_ERROR;
    }
    if (numeric) *numeric = value;
    return SQL_SUCCESS;
}

extern "C" {

// The output pointers are wrapped with names for the trace before the body runs; the work is done
// by describe_col inside the call frame.
SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT handle, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT buffer_length,
                                 SQLSMALLINT* name_length, SQLSMALLINT* data_type, SQLULEN* column_size,
                                 SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) {
    return traced_call("SQLDescribeCol", handle, column, trace_out_text("ColumnName", name, buffer_length),
                       buffer_length, name_length, trace_out_number("DataTypePtr", data_type),
                       trace_out_number("ColumnSizePtr", column_size),
                       trace_out_number("DecimalDigitsPtr", decimal_digits),
                       trace_out_number("NullablePtr", nullable))([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLDESCRIBECOL, FRAME_PHASE0_ONLY},
                                [&](STMT* s) {
            return describe_col(s, column, name, buffer_length, name_length, data_type, column_size, decimal_digits,
                                nullable);
        });
    });
}

// Only the column name goes through the scratch buffer; describe_col writes the type, size, digits
// and nullability straight to the application's pointers.
SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT handle, SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT buffer_length,
                                  SQLSMALLINT* name_length, SQLSMALLINT* data_type, SQLULEN* column_size,
                                  SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) {
    return traced_call("SQLDescribeColW", handle, column, trace_out_text("ColumnName", name, buffer_length),
                       buffer_length, name_length, trace_out_number("DataTypePtr", data_type),
                       trace_out_number("ColumnSizePtr", column_size),
                       trace_out_number("DecimalDigitsPtr", decimal_digits),
                       trace_out_number("NullablePtr", nullable))([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLDESCRIBECOL, FRAME_PHASE0_ONLY},
                                [&](STMT* s) -> SQLRETURN {
            SQLLEN full = 0;
            // The true argument makes buffer_length and the full length count characters, not
            // bytes.
            SQLRETURN rc = wide_text_output(s->diag, name, buffer_length, true, &full, [&](SQLCHAR* buffer, SQLLEN size, SQLLEN* out) {
                SQLSMALLINT n = 0;
                // The same 16-bit limit as in col_attribute_wide, for the same reason.
                SQLSMALLINT room = static_cast<SQLSMALLINT>(size > 32767 ? 32767 : size);
                SQLRETURN r = describe_col(s, column, buffer, room, &n, data_type, column_size, decimal_digits, nullable);
                *out = n;
                return r;
            });
            // On failure the application's name_length is left as it was; on truncation it gets
            // the full length, so the application can retry with a larger buffer.
            if (name_length && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO))
                *name_length = static_cast<SQLSMALLINT>(full > 32767 ? 32767 : full);
            return rc;
        });
    });
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT handle, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                                  SQLSMALLINT buffer_length, SQLSMALLINT* text_length, SQLLEN* numeric) {
    // Declared outside both lambdas because the trace is given its address before the body runs
    // and _SQLColAttribute sets it later. It has to outlive the whole traced call.
    int is_text = 0;
    return traced_call("SQLColAttribute", handle, column, field, text, buffer_length, text_length,
                       trace_out_attribute(text, buffer_length, false, numeric, &is_text))([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, col_attribute_frame(field), [&](STMT* s) {
            return _SQLColAttribute(s, column, field, text, buffer_length, text_length, numeric, &is_text);
        });
    });
}

SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT handle, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                                   SQLSMALLINT buffer_length, SQLSMALLINT* text_length, SQLLEN* numeric) {
    int is_text = 0;
    return traced_call("SQLColAttributeW", handle, column, field, text, buffer_length, text_length,
                       trace_out_attribute(text, buffer_length, true, numeric, &is_text))([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, col_attribute_frame(field), [&](STMT* s) {
            return col_attribute_wide(s, column, field, text, buffer_length, text_length, numeric, &is_text);
        });
    });
}

// The ODBC 2 form. The trace gets the field number as the application passed it, while the frame
// and the body get the translated one.
SQLRETURN SQL_API SQLColAttributes(SQLHSTMT handle, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                                   SQLSMALLINT buffer_length, SQLSMALLINT* text_length, SQLLEN* numeric) {
    int is_text = 0;
    return traced_call("SQLColAttributes", handle, column, field, text, buffer_length, text_length,
                       trace_out_attribute(text, buffer_length, false, numeric, &is_text))([&]() -> SQLRETURN {
        const SQLUSMALLINT mapped = odbc2_field(field);
        SQLRETURN rc = call_frame<STMT>(handle, col_attribute_frame(mapped), [&](STMT* s) {
            return _SQLColAttribute(s, column, mapped, text, buffer_length, text_length, numeric, &is_text);
        });
        // Runs only after success, because on failure the number may be whatever the application
        // had in it. It may test the mapped field, since odbc2_field leaves SQL_COLUMN_TYPE alone.
        if (SQL_SUCCEEDED(rc)) odbc2_type(mapped, numeric);
        return rc;
    });
}

// Joins the two translations: fields and datetime types as in SQLColAttributes, text and byte
// lengths as in SQLColAttributeW.
SQLRETURN SQL_API SQLColAttributesW(SQLHSTMT handle, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                                    SQLSMALLINT buffer_length, SQLSMALLINT* text_length, SQLLEN* numeric) {
    int is_text = 0;
    return traced_call("SQLColAttributesW", handle, column, field, text, buffer_length, text_length,
                       trace_out_attribute(text, buffer_length, true, numeric, &is_text))([&]() -> SQLRETURN {
        const SQLUSMALLINT mapped = odbc2_field(field);
        SQLRETURN rc = call_frame<STMT>(handle, col_attribute_frame(mapped), [&](STMT* s) {
            return col_attribute_wide(s, column, mapped, text, buffer_length, text_length, numeric, &is_text);
        });
        // A truncated text also counts as success here, but odbc2_type ignores every field except
        // the type, so a text answer does not touch the number.
        if (SQL_SUCCEEDED(rc)) odbc2_type(mapped, numeric);
        return rc;
    });
}

SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT* data_type, SQLULEN* size,
                                   SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    return traced_call("SQLDescribeParam", handle, number, trace_out_number("DataTypePtr", data_type),
                       trace_out_number("ParameterSizePtr", size), trace_out_number("DecimalDigitsPtr", digits),
                       trace_out_number("NullablePtr", nullable))([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLDESCRIBEPARAM, FRAME_PHASE0_ONLY}, [&](STMT* s) {
            return describe_param(s, number, data_type, size, digits, nullable);
        });
    });
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT handle, SQLSMALLINT* count) {
    return traced_call("SQLNumResultCols", handle, trace_out_number("ColumnCountPtr", count))([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLNUMRESULTCOLS, FRAME_PHASE0_ONLY}, [&](STMT* s) {
            // The same count that bounds result_column, so the bookmark record at index 0 is not
            // included.
            if (count) *count = s->ird->count;
            return SQL_SUCCESS;
        });
    });
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT handle, SQLSMALLINT* count) {
    return traced_call("SQLNumParams", handle, trace_out_number("ParameterCountPtr", count))([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLNUMPARAMS, FRAME_PHASE0_ONLY}, [&](STMT* s) {
            // The same marker count that bounds describe_param; 0 when there is no parse result.
            if (count) *count = static_cast<SQLSMALLINT>(s->parse ? s->parse->param_counter : 0);
            return SQL_SUCCESS;
        });
    });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT handle, SQLLEN* rows) {
    return traced_call("SQLRowCount", handle, trace_out_number("RowCountPtr", rows))([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLROWCOUNT, FRAME_PHASE0_ONLY}, [&](STMT* s) {
            // -1 is ODBC's answer for a row count that is not available. It stays when the
            // statement has no validated tree or is a query, so an UPDATE of three rows answers 3
            // and a SELECT answers -1.
            SQLLEN n = -1;
            if (current_validated_of(s) && node_kind(current_validated_of(s)) != VK_QUERY_SPEC) n = s->row_count;
            // A cursor's rows changed by SQLSetPos are counted.
            if (s->row_count_of_setpos) n = s->row_count;
            if (rows) *rows = n;
            return SQL_SUCCESS;
        });
    });
}

}  // extern "C"
