// Descriptor field and record access: SQLGetDescField, SQLSetDescField,
// SQLGetDescRec, SQLSetDescRec (narrow and W) and SQLCopyDesc.
#include <cstring>
#include <limits>

#include "stmt/wide_text.h"
#include "stmt/descriptor.h"
#include "support/strcopy.h"

namespace {

// These texts are paired with their SQLSTATE where they are posted: 07009 for a bad record number
// or count, HY091 for a field, HY007 for an IRD without valid records, HY016 for a refused change
// to an IRD. kTruncated goes out as warning 01004, not as an error.
const char* const kBadIndex = "Invalid descriptor index";
const char* const kBadField = "Invalid descriptor field identifier";
const char* const kNotPrepared = "Associated statement is not prepared";
const char* const kTruncated = "String data, right truncated";
const char* const kCannotModifyIrd = "Cannot modify an implementation row descriptor";

// How a field is written to the application: integers in the width ODBC
// defines for the field, pointers, or text.
enum class Width { I16, I32, Len, ULen, Ptr, Text };

// How SQLSetDescField treats a field.
enum class Setter {
    Refused,     // HY091
    Header,      // a header field, set
    Count,       // SQL_DESC_COUNT
    Record,      // a record field, set; ignored on an IRD
    // Record and Binding fields are both written by set_record. They part only on an IRD, where a
    // Record field answers SQL_SUCCESS and changes nothing, while a Binding field fails with
    // HY016.
    Binding,     // a record field, set; refused on an IRD (it has no bindings)
};

// One row of the field table. Reading uses width and header, setting uses setter and unbinds, so
// the two directions can differ: SQL_DESC_ALLOC_TYPE is readable as a header field but refused
// when set.
struct FieldSpec {
    int id;
    // Also picks the FieldValue member that write_field reads: text for Text, pointer for Ptr,
    // number for the rest. A width that disagrees with the member filled for the field would
    // return 0, null or an empty text.
    Width width;
    // A header field belongs to the whole descriptor, so a read ignores which record was named, as
    // long as the number is not negative.
    bool header;
    Setter setter;
    bool unbinds;  // setting it clears the record's data pointer first
};

// A new field needs a row here and a case in header_value or record_value, and, if it can be set,
// a case in set_header or set_record. Without the case a read gives zero or null and a set
// succeeds without effect. The order of the rows does not matter, since the lookup goes by id.
const FieldSpec kFields[] = {
    {SQL_DESC_CONCISE_TYPE, Width::I16, false, Setter::Record, true},
    {SQL_DESC_DISPLAY_SIZE, Width::Len, false, Setter::Refused, false},
    {SQL_DESC_UNSIGNED, Width::I16, false, Setter::Refused, false},
    {SQL_DESC_FIXED_PREC_SCALE, Width::I16, false, Setter::Refused, false},
    {SQL_DESC_UPDATABLE, Width::I16, false, Setter::Refused, false},
    {SQL_DESC_AUTO_UNIQUE_VALUE, Width::I32, false, Setter::Refused, false},
    {SQL_DESC_CASE_SENSITIVE, Width::I32, false, Setter::Refused, false},
    {SQL_DESC_SEARCHABLE, Width::I16, false, Setter::Refused, false},
    {SQL_DESC_TYPE_NAME, Width::Text, false, Setter::Refused, false},
    {SQL_DESC_TABLE_NAME, Width::Text, false, Setter::Refused, false},
    {SQL_DESC_SCHEMA_NAME, Width::Text, false, Setter::Refused, false},
    {SQL_DESC_CATALOG_NAME, Width::Text, false, Setter::Refused, false},
    {SQL_DESC_LABEL, Width::Text, false, Setter::Refused, false},
    {SQL_DESC_ARRAY_SIZE, Width::ULen, true, Setter::Header, false},
    {SQL_DESC_ARRAY_STATUS_PTR, Width::Ptr, true, Setter::Header, false},
    {SQL_DESC_BASE_COLUMN_NAME, Width::Text, false, Setter::Refused, false},
    {SQL_DESC_BASE_TABLE_NAME, Width::Text, false, Setter::Refused, false},
    {SQL_DESC_BIND_OFFSET_PTR, Width::Ptr, true, Setter::Header, false},
    {SQL_DESC_BIND_TYPE, Width::I32, true, Setter::Header, false},
    {SQL_DESC_DATETIME_INTERVAL_PRECISION, Width::I32, false, Setter::Record, true},
    {SQL_DESC_LITERAL_PREFIX, Width::Text, false, Setter::Refused, false},
    {SQL_DESC_LITERAL_SUFFIX, Width::Text, false, Setter::Refused, false},
    {SQL_DESC_LOCAL_TYPE_NAME, Width::Text, false, Setter::Refused, false},
    {SQL_DESC_NUM_PREC_RADIX, Width::I32, false, Setter::Record, true},
    {SQL_DESC_PARAMETER_TYPE, Width::I16, false, Setter::Binding, true},
    {SQL_DESC_ROWS_PROCESSED_PTR, Width::Ptr, true, Setter::Header, false},
    {SQL_DESC_COUNT, Width::I16, true, Setter::Count, false},
    {SQL_DESC_TYPE, Width::I16, false, Setter::Record, true},
    {SQL_DESC_LENGTH, Width::ULen, false, Setter::Record, true},
    {SQL_DESC_OCTET_LENGTH_PTR, Width::Ptr, false, Setter::Binding, false},
    {SQL_DESC_PRECISION, Width::I16, false, Setter::Record, true},
    {SQL_DESC_SCALE, Width::I16, false, Setter::Record, true},
    {SQL_DESC_DATETIME_INTERVAL_CODE, Width::I16, false, Setter::Record, true},
    {SQL_DESC_NULLABLE, Width::I16, false, Setter::Refused, false},
    {SQL_DESC_INDICATOR_PTR, Width::Ptr, false, Setter::Binding, false},
    {SQL_DESC_DATA_PTR, Width::Ptr, false, Setter::Binding, false},
    {SQL_DESC_NAME, Width::Text, false, Setter::Refused, false},
    {SQL_DESC_UNNAMED, Width::I16, false, Setter::Record, false},
    {SQL_DESC_OCTET_LENGTH, Width::Len, false, Setter::Record, true},
    {SQL_DESC_ALLOC_TYPE, Width::I16, true, Setter::Refused, false},
};

// A linear search over the static table, so the returned pointer stays valid for the life of the
// program. Null means an unknown id, which the get and set bodies report as HY091.
const FieldSpec* find_field(int id) {
    for (const FieldSpec& f : kFields)
        if (f.id == id) return &f;
    return nullptr;
}

// Posts the error and returns SQL_ERROR, so that a check can leave its function in one statement.
// It undoes nothing: callers test before they change the descriptor.
SQLRETURN fail(DESC* desc, const char* sqlstate, const char* message) {
    post_error(desc->diag, sqlstate, message);
    return SQL_ERROR;
}

// A field's value as read from the descriptor.
struct FieldValue {
    // Only the member that fits the field's width is filled. The defaults matter, because a field
    // without a case in the readers is written out from them.
    int64_t number = 0;
    void* pointer = nullptr;
    const char* text = nullptr;
};

// Octet lengths of character types are reported for their wide form by the
// implementation descriptors; application descriptors read back what was set.
int64_t reported_octet_length(const DESC* desc, const DESCREC& r) {
    // A VARCHAR record with an octet length of 20 reads as 40 from an implementation descriptor
    // and as 20 from an application descriptor. A length above half the int64_t range is reported
    // as the maximum, because doubling it would overflow.
    if (is_implementation_desc(desc) && (r.concise_type == SQL_CHAR || r.concise_type == SQL_VARCHAR))
        return r.octet_length > std::numeric_limits<int64_t>::max() / 2 ? std::numeric_limits<int64_t>::max()
                                                                        : static_cast<int64_t>(r.octet_length) * 2;
    return r.octet_length;
}

// The type as get_desc_rec hands it out: mapped through described_type for implementation
// descriptors, exactly as stored for application descriptors.
int reported_type(const DESC* desc, int concise_type) {
    return is_implementation_desc(desc) ? described_type(concise_type) : concise_type;
}

// Expects an id whose table row has header set. The numbers are widened to int64_t here and
// narrowed to the field's ODBC width later, in write_field.
FieldValue header_value(const DESC* d, int id) {
    FieldValue v;
    switch (id) {
        case SQL_DESC_ARRAY_SIZE: v.number = static_cast<int64_t>(d->array_size); break;
        case SQL_DESC_ARRAY_STATUS_PTR: v.pointer = d->array_status_ptr; break;
        case SQL_DESC_BIND_OFFSET_PTR: v.pointer = d->bind_offset_ptr; break;
        case SQL_DESC_BIND_TYPE: v.number = d->bind_type; break;
        case SQL_DESC_ROWS_PROCESSED_PTR: v.pointer = d->rows_processed_ptr; break;
        case SQL_DESC_COUNT: v.number = d->count; break;
        case SQL_DESC_ALLOC_TYPE: v.number = d->alloc_type; break;
        default: break;
    }
    return v;
}

// Expects a record that is within range and already populated; get_desc_field checks both before
// it calls. Text members may be null, which write_field turns into an empty string.
FieldValue record_value(const DESC* d, const DESCREC& r, int id) {
    FieldValue v;
    switch (id) {
        case SQL_DESC_CONCISE_TYPE: v.number = r.concise_type; break;
        // Only an IRD has its display size worked out from the record at the time of the read; the
        // other descriptors return the stored member.
        case SQL_DESC_DISPLAY_SIZE: v.number = d->desc_kind == DESC_IRD ? display_width(r) : r.display_size; break;
        case SQL_DESC_UNSIGNED: v.number = r.unsigned_attribute; break;
        case SQL_DESC_FIXED_PREC_SCALE: v.number = r.fixed_prec_scale; break;
        case SQL_DESC_UPDATABLE: v.number = r.updatable; break;
        case SQL_DESC_AUTO_UNIQUE_VALUE: v.number = r.auto_unique; break;
        case SQL_DESC_CASE_SENSITIVE: v.number = r.case_sensitive; break;
        case SQL_DESC_SEARCHABLE: v.number = r.searchable; break;
        case SQL_DESC_TYPE_NAME: v.text = r.type_name; break;
        case SQL_DESC_TABLE_NAME: v.text = r.table_name; break;
        case SQL_DESC_SCHEMA_NAME: v.text = r.schema_name; break;
        case SQL_DESC_CATALOG_NAME: v.text = r.catalog_name; break;
        case SQL_DESC_LABEL: v.text = r.label; break;
        case SQL_DESC_BASE_COLUMN_NAME: v.text = r.base_column_name; break;
        case SQL_DESC_BASE_TABLE_NAME: v.text = r.base_table_name; break;
        case SQL_DESC_DATETIME_INTERVAL_PRECISION: v.number = r.datetime_interval_precision; break;
        case SQL_DESC_LITERAL_PREFIX: v.text = r.literal_prefix; break;
        case SQL_DESC_LITERAL_SUFFIX: v.text = r.literal_suffix; break;
        case SQL_DESC_LOCAL_TYPE_NAME: v.text = r.local_type_name; break;
        case SQL_DESC_NUM_PREC_RADIX: v.number = r.num_prec_radix; break;
        case SQL_DESC_PARAMETER_TYPE: v.number = r.parameter_type; break;
        case SQL_DESC_TYPE: v.number = r.type; break;
        case SQL_DESC_LENGTH: v.number = r.length; break;
        case SQL_DESC_OCTET_LENGTH_PTR: v.pointer = r.octet_length_ptr; break;
        case SQL_DESC_PRECISION: v.number = r.precision; break;
        case SQL_DESC_SCALE: v.number = r.scale; break;
        case SQL_DESC_DATETIME_INTERVAL_CODE: v.number = r.datetime_interval_code; break;
        case SQL_DESC_NULLABLE: v.number = r.nullable; break;
        case SQL_DESC_INDICATOR_PTR: v.pointer = r.indicator_ptr; break;
        case SQL_DESC_DATA_PTR: v.pointer = r.data_ptr; break;
        case SQL_DESC_NAME: v.text = r.name; break;
        case SQL_DESC_UNNAMED: v.number = r.unnamed; break;
        case SQL_DESC_OCTET_LENGTH: v.number = reported_octet_length(d, r); break;
        default: break;
    }
    return v;
}

// Writes a fixed-width value and its size in bytes. The caller's buffer length plays no part, as T
// alone decides how much is written: an SQLSMALLINT writes 2 bytes and reports 2. Either pointer
// may be null, so an application can ask for the size alone. The copy goes through memcpy because
// the application's address need not be aligned for T.
template <class T>
void put(SQLPOINTER value, SQLINTEGER* length, T x) {
    if (value) std::memcpy(value, &x, sizeof x);
    if (length) *length = static_cast<SQLINTEGER>(sizeof x);
}

// Turns a FieldValue into the form the application expects. The casts must match the width ODBC
// defines for the field, since a wider write would run past the application's variable.
SQLRETURN write_field(DESC* desc, const FieldSpec& f, const FieldValue& v, SQLPOINTER value, SQLINTEGER buffer_length,
                      SQLINTEGER* length) {
    switch (f.width) {
        case Width::I16: put(value, length, static_cast<SQLSMALLINT>(v.number)); break;
        case Width::I32: put(value, length, static_cast<SQLINTEGER>(v.number)); break;
        case Width::Len: put(value, length, static_cast<SQLLEN>(v.number)); break;
        case Width::ULen: put(value, length, static_cast<SQLULEN>(v.number)); break;
        case Width::Ptr: put(value, length, v.pointer); break;
        case Width::Text:
            // A nonzero result means the text did not fit. The application then gets the cut text
            // with warning 01004 and SQL_SUCCESS_WITH_INFO, not an error.
            if (copy_str_bufferi(static_cast<SQLCHAR*>(value), buffer_length, length, v.text ? v.text : "")) {
                post_warning(desc->diag, "01004", kTruncated);
                return SQL_SUCCESS_WITH_INFO;
            }
            break;
    }
    return SQL_SUCCESS;
}

// Only an IRD can be unpopulated, as its records come from the statement's result. The other
// descriptors are filled by the application or the driver and can be read at any time.
bool is_populated(const DESC* desc) { return desc->desc_kind != DESC_IRD || desc->records_valid; }

// The shared body of SQLGetDescField and its W form, which calls it with a narrow buffer for text
// fields.
SQLRETURN get_desc_field(DESC* desc, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                         SQLINTEGER buffer_length, SQLINTEGER* length) {
    if (record < 0) return fail(desc, "07009", kBadIndex);
    const FieldSpec* f = find_field(field);
    if (!f) return fail(desc, "HY091", kBadField);
    // Header fields are answered before the record checks, so they can be read from an IRD whose
    // records are not valid yet.
    if (f->header) return write_field(desc, *f, header_value(desc, field), value, buffer_length, length);
    // Record 0 is the bookmark and the columns are 1 to count, so a record equal to count is still
    // valid. With a count of 3, record 3 is read and record 4 gives SQL_NO_DATA.
    if (record > desc->count) return SQL_NO_DATA;
    if (!is_populated(desc)) return fail(desc, "HY007", kNotPrepared);
    // Must come before records is indexed, because the record asked for may be the bookmark,
    // number 0. The call is given the descriptor's diagnostics, so no further error is posted here
    // when it fails.
    if (create_bookmark_field(desc, desc->diag) == -1) return SQL_ERROR;
    return write_field(desc, *f, record_value(desc, desc->records[record], field), value, buffer_length, length);
}

// ODBC passes an integer field in the pointer argument itself, not behind it. A value outside 16
// bits is clamped instead of losing its high bits: 70000 becomes 32767, where a plain cast would
// give 4464.
int16_t as_int16(SQLPOINTER value) {
    auto v = reinterpret_cast<intptr_t>(value);
    if (v > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    if (v < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
    return static_cast<int16_t>(v);
}
// The same for 32-bit fields: the pointer's bits are the number, and values out of range stop at
// the nearest limit.
int32_t as_int32(SQLPOINTER value) {
    auto v = reinterpret_cast<intptr_t>(value);
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}


// Sets the highest record number, growing or shrinking the record array to match. With a count of
// 5, setting 8 expands, 3 contracts, and 5 changes nothing if the records exist.
SQLRETURN set_count(DESC* desc, SQLPOINTER value) {
    // Setting the count of an IRD is accepted and ignored, as for its Record fields.
    if (desc->desc_kind == DESC_IRD) return SQL_SUCCESS;
    intptr_t n = reinterpret_cast<intptr_t>(value);
    // Record numbers are SQLSMALLINT throughout the API, so a count above 32767 would make records
    // that no call could name.
    if (n < 0 || n > std::numeric_limits<int16_t>::max()) return fail(desc, "07009", kBadIndex);
    // A missing array is expanded even when the count is not raised, so that later calls find
    // records to index.
    if (n > desc->count || !desc->records) {
        if (expand_desc(desc, static_cast<int>(n), 0, desc->diag) == -1) return SQL_ERROR;
    } else if (n < desc->count) {
        contract_desc(desc, static_cast<int>(n), 0);
    }
    return SQL_SUCCESS;
}

// A length given whole: an SQLLEN as it is, an SQLULEN up to the largest SQLLEN.
SQLLEN as_length(SQLPOINTER value) { return static_cast<SQLLEN>(reinterpret_cast<intptr_t>(value)); }
// A value above the largest SQLLEN is held at that limit, so a huge unsigned length cannot turn
// into a negative one when it is stored.
SQLLEN as_size(SQLPOINTER value) {
    const auto v = reinterpret_cast<SQLULEN>(value);
    const auto largest = static_cast<SQLULEN>(std::numeric_limits<SQLLEN>::max());
    return static_cast<SQLLEN>(v > largest ? largest : v);
}

// Stores the fields that apply to the whole descriptor. The pointers are kept as given and not
// followed here, so the application's variables must outlive their use by later calls.
SQLRETURN set_header(DESC* desc, int field, SQLPOINTER value) {
    const auto whole = reinterpret_cast<SQLULEN>(value);
    switch (field) {
        case SQL_DESC_ARRAY_SIZE:
            // The sets and rows of one call are counted in 32 bits.
            if (whole > static_cast<SQLULEN>(std::numeric_limits<int32_t>::max()))
                return fail(desc, "HY092", "Invalid attribute/option identifier");
            // Reached only after the range check, so a refused size leaves the earlier one in
            // force. 2147483647 is the largest size accepted.
            desc->array_size = whole;
            break;
        case SQL_DESC_ARRAY_STATUS_PTR: desc->array_status_ptr = static_cast<SQLUSMALLINT*>(value); break;
        case SQL_DESC_BIND_OFFSET_PTR: desc->bind_offset_ptr = static_cast<SQLLEN*>(value); break;
        case SQL_DESC_BIND_TYPE:
            // A row size: kept whole, never a negative distance between rows.
            if (whole > static_cast<SQLULEN>(std::numeric_limits<SQLLEN>::max()))
                return fail(desc, "HY092", "Invalid attribute/option identifier");
            desc->bind_type = whole;
            break;
        case SQL_DESC_ROWS_PROCESSED_PTR: desc->rows_processed_ptr = static_cast<SQLULEN*>(value); break;
        default: break;
    }
    return SQL_SUCCESS;
}

// Has no error path: set_desc_field has already refused unknown and read-only fields and made sure
// that the record exists. Small integers are clamped by as_int16 and as_int32 and pointers are
// stored as they are.
void set_record(DESCREC& r, int field, SQLPOINTER value) {
    switch (field) {
        // Both type fields go through setup_types, which is handed the whole record and not just
        // the type member. Assigning the member directly would bypass that.
        case SQL_DESC_CONCISE_TYPE: case SQL_DESC_TYPE: setup_types(as_int16(value), &r, 0); break;
        case SQL_DESC_DATETIME_INTERVAL_PRECISION: r.datetime_interval_precision = as_int32(value); break;
        case SQL_DESC_NUM_PREC_RADIX: r.num_prec_radix = as_int32(value); break;
        case SQL_DESC_PARAMETER_TYPE: r.parameter_type = as_int16(value); break;
        case SQL_DESC_LENGTH: r.length = as_size(value); break;
        case SQL_DESC_OCTET_LENGTH_PTR: r.octet_length_ptr = static_cast<SQLLEN*>(value); break;
        case SQL_DESC_PRECISION: r.precision = as_int16(value); break;
        case SQL_DESC_SCALE: r.scale = as_int16(value); break;
        case SQL_DESC_DATETIME_INTERVAL_CODE: r.datetime_interval_code = as_int16(value); break;
        case SQL_DESC_INDICATOR_PTR: r.indicator_ptr = static_cast<SQLLEN*>(value); break;
        // The data pointer's own table row does not unbind, and the value is stored after any
        // clearing, so this is the step that binds the record. A null value unbinds it.
        case SQL_DESC_DATA_PTR: r.data_ptr = value; break;
        case SQL_DESC_UNNAMED: r.unnamed = as_int16(value); break;
        case SQL_DESC_OCTET_LENGTH: r.octet_length = as_length(value); break;
        default: break;
    }
}

// The shared body of SQLSetDescField and its W form. The field is judged first, then the kind of
// descriptor, and only then is a record made, so a refused call does not grow the descriptor.
SQLRETURN set_desc_field(DESC* desc, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value) {
    if (record < 0) return fail(desc, "07009", kBadIndex);
    const FieldSpec* f = find_field(field);
    if (!f || f->setter == Setter::Refused) return fail(desc, "HY091", kBadField);
    // Header fields and the count leave here, before the IRD test. That is how the array status
    // and rows processed pointers of an IRD can be set while its records stay closed to the
    // application.
    switch (f->setter) {
        case Setter::Header: return set_header(desc, field, value);
        case Setter::Count: return set_count(desc, value);
        default: break;
    }
    if (desc->desc_kind == DESC_IRD) {
        // The IRD describes the result: its records are never made here.
        if (f->setter == Setter::Record) return SQL_SUCCESS;
        // Only Binding fields get this far on an IRD: the refused, header, count and Record
        // setters have all returned above.
        return fail(desc, "HY016", kCannotModifyIrd);
    }
    // Called for every record number, including those that exist already, so an application can
    // set fields of record 4 without first setting the count.
    if (expand_desc(desc, record, 0, desc->diag) == -1) return SQL_ERROR;
    // The reference is taken only after expand_desc, so that it names the record as that call
    // leaves it.
    DESCREC& r = desc->records[record];
    // A buffer bound for the old description may not fit the new one, so changing the type, a
    // length, the precision or the scale drops it. An application must therefore set
    // SQL_DESC_DATA_PTR last: setting the precision after it leaves the data unbound. The length
    // and indicator pointers are kept.
    if (f->unbinds) r.data_ptr = nullptr;
    set_record(r, field, value);
    return SQL_SUCCESS;
}

// Reads the common fields of one record in a single call, after the same checks in the same order
// as get_desc_field. Each output pointer may be null.
SQLRETURN get_desc_rec(DESC* desc, SQLSMALLINT record, SQLCHAR* name, SQLSMALLINT buffer_length,
                       SQLSMALLINT* name_length, SQLSMALLINT* type, SQLSMALLINT* subtype, SQLLEN* length,
                       SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
    if (record < 0) return fail(desc, "07009", kBadIndex);
    if (record > desc->count) return SQL_NO_DATA;
    if (!is_populated(desc)) return fail(desc, "HY007", kNotPrepared);
    if (create_bookmark_field(desc, desc->diag) == -1) return SQL_ERROR;
    const DESCREC& r = desc->records[record];
    SQLRETURN rc = SQL_SUCCESS;
    // A name that is cut short does not end the call. The warning is remembered in rc and the
    // remaining outputs are still filled.
    if (copy_str_buffer(name, buffer_length, name_length, r.name ? r.name : "")) {
        post_warning(desc->diag, "01004", kTruncated);
        rc = SQL_SUCCESS_WITH_INFO;
    }
    if (type) *type = static_cast<SQLSMALLINT>(reported_type(desc, r.concise_type));
    if (subtype) *subtype = r.datetime_interval_code;
    // This is the octet length, not SQL_DESC_LENGTH, and it has the same doubling for character
    // columns of implementation descriptors as SQL_DESC_OCTET_LENGTH.
    if (length) *length = static_cast<SQLLEN>(reported_octet_length(desc, r));
    if (precision) *precision = r.precision;
    if (scale) *scale = r.scale;
    if (nullable) *nullable = r.nullable;
    return rc;
}

// Sets type, sizes and binding together. All three pointers are overwritten, so passing null for
// one removes an earlier binding instead of keeping it.
SQLRETURN set_desc_rec(DESC* desc, SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT subtype, SQLLEN length,
                       SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data, SQLLEN* octet_length_ptr,
                       SQLLEN* indicator_ptr) {
    if (record < 0) return fail(desc, "07009", kBadIndex);
    // An IRD is refused outright, since this call always carries binding fields. It is not quietly
    // accepted as a single Record field is.
    if (desc->desc_kind == DESC_IRD) return fail(desc, "HY016", kCannotModifyIrd);
    if (expand_desc(desc, record, 0, desc->diag) == -1) return SQL_ERROR;
    DESCREC& r = desc->records[record];
    // Runs before the assignments below, so that the caller's subtype, precision, scale and length
    // are what the record ends up with, whatever setup_types puts there.
    setup_types(type, &r, 0);
    r.datetime_interval_code = subtype;
    r.precision = precision;
    r.scale = scale;
    // The length argument goes to the octet length, matching what get_desc_rec reads back.
    r.octet_length = length;
    r.data_ptr = data;
    r.octet_length_ptr = octet_length_ptr;
    r.indicator_ptr = indicator_ptr;
    return SQL_SUCCESS;
}

// One frame specification for each ODBC function id. The narrow and the W entry point of a
// function share it, so both are framed alike.
const FrameSpec kGetField{SQL_API_SQLGETDESCFIELD, FRAME_PHASE0_ONLY};
const FrameSpec kSetField{SQL_API_SQLSETDESCFIELD, FRAME_PHASE0_ONLY};
const FrameSpec kGetRec{SQL_API_SQLGETDESCREC, FRAME_PHASE0_ONLY};
const FrameSpec kSetRec{SQL_API_SQLSETDESCREC, FRAME_PHASE0_ONLY};

}  // namespace

extern "C" {

// Each entry point has the same layers: traced_call gets the arguments, call_frame turns the
// handle into a DESC, and the body does the work. The lambdas capture by reference, which holds
// because they run before the entry point returns.
SQLRETURN SQL_API SQLGetDescField(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                  SQLINTEGER buffer_length, SQLINTEGER* length) {
    return traced_call("SQLGetDescField", handle, record, field, value, buffer_length, length)([&]() -> SQLRETURN {
        return call_frame<DESC>(handle, kGetField, [&](DESC* d) {
            return get_desc_field(d, record, field, value, buffer_length, length);
        });
    });
}

SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER buffer_length, SQLINTEGER* length) {
    return traced_call("SQLGetDescFieldW", handle, record, field, value, buffer_length, length)([&]() -> SQLRETURN {
        return call_frame<DESC>(handle, kGetField, [&](DESC* d) -> SQLRETURN {
            const FieldSpec* f = find_field(field);
            // Only text differs between the narrow and the W form. Numbers and pointers go
            // straight to the narrow body, and so does an unknown field, which is then reported
            // there as HY091.
            if (!f || f->width != Width::Text) return get_desc_field(d, record, field, value, buffer_length, length);
            SQLLEN full = 0;
            // The narrow body fills a temporary buffer, and wide_text_output produces the wide
            // text from it. ODBC counts this buffer length in bytes but that of SQLGetDescRecW in
            // characters; the flag is false here and true there.
            SQLRETURN rc = wide_text_output(d->diag, value, buffer_length, false, &full,
                                            [&](SQLCHAR* buffer, SQLLEN size, SQLLEN* out) {
                // The body reports its length as an SQLINTEGER while the helper wants an SQLLEN.
                // Starting from 0 keeps the reported length defined when the body fails before
                // writing one.
                SQLINTEGER n = 0;
                SQLRETURN r = get_desc_field(d, record, field, buffer, static_cast<SQLINTEGER>(size), &n);
                *out = n;
                return r;
            });
            // The application's length is written only when there is text to describe; after an
            // error or SQL_NO_DATA it keeps its old value.
            if (length && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)) *length = static_cast<SQLINTEGER>(full);
            return rc;
        });
    });
}

// The length argument reaches only the trace, because no field that can be set is text.
SQLRETURN SQL_API SQLSetDescField(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                  SQLINTEGER length) {
    return traced_call("SQLSetDescField", handle, record, field, value, length)([&]() -> SQLRETURN {
        return call_frame<DESC>(handle, kSetField, [&](DESC* d) { return set_desc_field(d, record, field, value); });
    });
}

SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER length) {
    return traced_call("SQLSetDescFieldW", handle, record, field, value, length)([&]() -> SQLRETURN {
        // No settable field is text: the narrow body serves.
        return call_frame<DESC>(handle, kSetField, [&](DESC* d) { return set_desc_field(d, record, field, value); });
    });
}

SQLRETURN SQL_API SQLGetDescRec(SQLHDESC handle, SQLSMALLINT record, SQLCHAR* name, SQLSMALLINT buffer_length,
                                SQLSMALLINT* name_length, SQLSMALLINT* type, SQLSMALLINT* subtype, SQLLEN* length,
                                SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
    return traced_call("SQLGetDescRec", handle, record, trace_out_text("Name", name, buffer_length), buffer_length,
                       name_length, type, subtype, length, precision, scale, nullable)([&]() -> SQLRETURN {
        return call_frame<DESC>(handle, kGetRec, [&](DESC* d) {
            return get_desc_rec(d, record, name, buffer_length, name_length, type, subtype, length, precision, scale,
                                nullable);
        });
    });
}

// Only the name needs converting. The other outputs are passed through to get_desc_rec, which
// writes them directly.
SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC handle, SQLSMALLINT record, SQLWCHAR* name, SQLSMALLINT buffer_length,
                                 SQLSMALLINT* name_length, SQLSMALLINT* type, SQLSMALLINT* subtype, SQLLEN* length,
                                 SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
    return traced_call("SQLGetDescRecW", handle, record, trace_out_text("Name", name, buffer_length), buffer_length,
                       name_length, type, subtype, length, precision, scale, nullable)([&]() -> SQLRETURN {
        return call_frame<DESC>(handle, kGetRec, [&](DESC* d) -> SQLRETURN {
            SQLLEN full = 0;
            SQLRETURN rc = wide_text_output(d->diag, name, buffer_length, true, &full, [&](SQLCHAR* buffer, SQLLEN size, SQLLEN* out) {
                SQLSMALLINT n = 0;
                // get_desc_rec takes its buffer length as an SQLSMALLINT. An uncapped size of
                // 40000 would wrap to -25536, so the room offered stops at 32767.
                SQLSMALLINT room = static_cast<SQLSMALLINT>(size > 32767 ? 32767 : size);
                SQLRETURN r = get_desc_rec(d, record, buffer, room, &n, type, subtype, length, precision, scale, nullable);
                *out = n;
                return r;
            });
            // As in SQLGetDescFieldW, the length comes from the helper and not from the narrow
            // body's n, and it is left alone on failure or SQL_NO_DATA.
            if (name_length && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO))
                *name_length = static_cast<SQLSMALLINT>(full);
            return rc;
        });
    });
}

// Takes no text, so it needs no W form.
SQLRETURN SQL_API SQLSetDescRec(SQLHDESC handle, SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT subtype,
                                SQLLEN length, SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                SQLLEN* octet_length_ptr, SQLLEN* indicator_ptr) {
    return traced_call("SQLSetDescRec", handle, record, type, subtype, length, precision, scale, data, octet_length_ptr,
                       indicator_ptr)([&]() -> SQLRETURN {
        return call_frame<DESC>(handle, kSetRec, [&](DESC* d) {
            return set_desc_rec(d, record, type, subtype, length, precision, scale, data, octet_length_ptr,
                                indicator_ptr);
        });
    });
}

SQLRETURN SQL_API SQLCopyDesc(SQLHDESC source, SQLHDESC target) {
    return traced_call("SQLCopyDesc", source, target)([&]() -> SQLRETURN {
        DESC* from = as_desc(source);
        DESC* to = as_desc(target);
        // Stays the result when either handle does not give a descriptor. There may then be no
        // diagnostics area to post to, so nothing is posted.
        SQLRETURN rc = SQL_INVALID_HANDLE;
        if (from && to) {
            std::lock_guard<std::recursive_mutex> guard(from->dbc->mutex);
            for (DESC* d : {from, to}) {
                SetupErrorHeader(d->diag, 0);
                post_error(d->diag, "HY000", "General error: SQLCopyDesc not implemented");
                // When both handles name the same descriptor, one pass is enough; a second would
                // only clear the error and post it again.
                if (from == to) break;
            }
            rc = SQL_ERROR;
        }
        return rc;
    });
}

}  // extern "C"
