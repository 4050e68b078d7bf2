// The type set-up of descriptor records.
#include "stmt/descriptor.h"

#include <limits>

#include "stmt/interval_fraction.h"
#include "support/strcopy.h"

namespace {

// Fills the type fields of descriptor records and answers questions about types for the code that
// describes columns and binds parameters. A record gets its type either from setup_types, which
// changes only the fields that follow from a new type number, or from setup_field, which loads a
// whole row of type information. The remaining functions translate a type into its reported
// number, its width or its permitted C types without changing any record. No state is shared: each
// function works on its arguments alone. Values from wider integers are clamped, not wrapped,
// where they go into 16-bit fields.
int16_t clamp16(int64_t v) {
    if (v > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    if (v < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
    return static_cast<int16_t>(v);
}

}  // namespace

// ---- Type fields --------------------------------------------------------------

void set_interval_defaults(DESCREC* r) {
    // Other types are left alone, so callers need not test first. The record's concise_type must
    // already be set.
    if (r->concise_type < SQL_INTERVAL_YEAR || r->concise_type > SQL_INTERVAL_MINUTE_TO_SECOND) return;
    r->datetime_interval_precision = 2;
    // An interval's concise type is its interval code plus 100, so DAY_TO_SECOND, 110, has code
    // 10. Only intervals that contain seconds have a fractional precision.
    r->precision = interval_code_has_seconds(r->concise_type - 100) ? DEFAULT_SECONDS_PRECISION : 0;
}

// Sets the fields that follow from a type number, SQL or C, and leaves the others as they were.
// The case decides which defaults are reset.
void setup_types(int type, DESCREC* r, int) {
    // Setting the same type again must not reset anything: a DECIMAL whose precision was set to 20
    // keeps it rather than going back to 15. The test has to come before concise_type is
    // overwritten.
    if (type == r->concise_type) return;
    r->concise_type = clamp16(type);
    switch (type) {
        case SQL_CHAR: case SQL_INTEGER: case SQL_SMALLINT: case SQL_DOUBLE: case SQL_VARCHAR:
        case SQL_LONGVARCHAR: case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
        case SQL_BIGINT: case SQL_TINYINT: case SQL_BIT:
        case SQL_C_SSHORT: case SQL_C_SLONG: case SQL_C_USHORT: case SQL_C_ULONG:
        case SQL_C_SBIGINT: case SQL_C_STINYINT: case SQL_C_UBIGINT: case SQL_C_UTINYINT:
            r->type = type;
            r->datetime_interval_code = 0;
            r->length = 1;
            r->precision = 0;
            return;
        case SQL_NUMERIC: case SQL_DECIMAL:
            // Precision and scale start at fixed defaults here, so an application that wants
            // others has to set them after the type.
            r->type = type;
            r->datetime_interval_code = 0;
            r->precision = 15;
            r->scale = 0;
            return;
        case SQL_FLOAT: case SQL_REAL:
            r->type = type;
            r->datetime_interval_code = 0;
            r->precision = 9;
            return;
        case SQL_DATE: case SQL_TYPE_DATE:
            // Datetime types are split in two: type holds the general SQL_DATETIME and the code
            // tells which one it is. The ODBC 2 and ODBC 3 numbers give the same pair, while
            // concise_type keeps the number that was passed.
            r->type = SQL_DATETIME;
            r->datetime_interval_code = SQL_CODE_DATE;
            return;
        case SQL_TIME: case SQL_TYPE_TIME:
            r->type = SQL_DATETIME;
            r->datetime_interval_code = SQL_CODE_TIME;
            return;
        case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP:
            r->type = SQL_DATETIME;
            r->datetime_interval_code = SQL_CODE_TIMESTAMP;
            return;
        case SQL_C_DEFAULT:
            r->type = SQL_C_DEFAULT;
            return;
        default:
            if (type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND) {
                r->type = SQL_INTERVAL;
                r->datetime_interval_code = clamp16(type - 100);
                // Works only because concise_type was stored at the top of the function;
                // set_interval_defaults reads it from the record.
                set_interval_defaults(r);
                return;
            }
            // Types not listed are accepted as they are, with no check and no defaults for length
            // or precision.
            r->type = type;
            r->datetime_interval_code = 0;
            return;
    }
}

// Loads a record from a row of type information, overwriting what an earlier type left in these
// fields. Names are cleared, so the caller has to set label, name and base names afterwards.
void setup_field_from_type(DESCREC* r, const TYPEINFO* t) {
    r->concise_type = clamp16(t->sql_type);
    r->datetime_interval_code = clamp16(t->datetime_code);
    r->datetime_interval_precision = t->interval_precision;
    // Despite its name, display_size receives the column size; display_width derives the printed
    // width from the record when it is needed.
    r->display_size = t->column_size;
    r->fixed_prec_scale = clamp16(t->fixed_prec_scale);
    r->length = t->length;
    r->octet_length = t->length;
    // The text fields filled here are arrays inside the record, so each copy is bounded by the
    // size of its array. The names cleared below are pointers.
    copy_fixed(r->literal_prefix, sizeof r->literal_prefix, t->literal_prefix);
    copy_fixed(r->local_type_name, sizeof r->local_type_name, t->constant_name);
    copy_fixed(r->type_name, sizeof r->type_name, t->type_name);
    r->nullable = clamp16(t->nullable);
    r->num_prec_radix = t->radix;
    r->precision = clamp16(t->precision);
    r->scale = clamp16(t->scale);
    r->type = t->verbose_type;
    r->searchable = clamp16(t->searchable);
    r->case_sensitive = t->case_sensitive;
    r->unsigned_attribute = clamp16(t->unsigned_attribute);
    r->auto_unique = t->auto_unique;
    r->base_column_name = r->base_table_name = r->catalog_name = nullptr;
    r->label = r->name = nullptr;
    // The record counts as unnamed until a name is given to it.
    r->unnamed = SQL_UNNAMED;
    r->parameter_type = SQL_PARAM_INPUT;
    r->updatable = 0;
    r->used = 1;
}

// Returns -1 for a type the type table does not know. The lookup goes into a local first, so the
// record is unchanged in that case.
int setup_field(DESCREC* r, int sql_type) {
    TYPEINFO t;
    if (get_extended_type_info(&t, sql_type) == -1) return -1;
    setup_field_from_type(r, &t);
    return 0;
}

// Describes the bookmark column by hand, since it has no row in the type information used by
// setup_field. Length, octet length and precision all say 4 and have to be changed together.
void setup_bookmark_record(DESCREC* r) {
    r->type = -27;  // SQL_C_BOOKMARK as 64-bit platforms define it
    r->concise_type = SQL_C_BINARY;
    r->datetime_interval_code = 0;
    r->datetime_interval_precision = 0;
    r->display_size = 11;
    r->fixed_prec_scale = 0;
    r->length = 4;
    r->literal_prefix[0] = '\0';
    copy_fixed(r->local_type_name, sizeof r->local_type_name, "BOOKMARK");
    r->nullable = SQL_NO_NULLS;
    r->num_prec_radix = 10;
    r->octet_length = 4;
    r->precision = 4;
    r->scale = 0;
    r->searchable = SQL_PRED_NONE;
    r->case_sensitive = SQL_FALSE;
    r->auto_unique = SQL_FALSE;
    copy_fixed(r->type_name, sizeof r->type_name, "SQL_BOOKMARK");
    r->unnamed = SQL_UNNAMED;
    r->unsigned_attribute = SQL_FALSE;
    r->updatable = 0;
    r->value = nullptr;
    r->used = 1;
    r->base_column_name = r->base_table_name = r->catalog_name = nullptr;
    r->label = r->name = r->schema_name = r->table_name = nullptr;
}

// Gives the type number shown to applications. Records keep the narrow character types, so code
// that tests concise_type must look for SQL_VARCHAR, not SQL_WVARCHAR. Wide and other types come
// back unchanged, so applying it twice does no harm.
int described_type(int concise_type) {
    switch (concise_type) {
        case SQL_CHAR: return SQL_WCHAR;
        case SQL_VARCHAR: return SQL_WVARCHAR;
        case SQL_LONGVARCHAR: return SQL_WLONGVARCHAR;
        default: return concise_type;
    }
}

// The number of characters needed to print any value of the column, sign included.
int32_t display_width(const DESCREC& r) {
    switch (r.concise_type) {
        case SQL_NUMERIC: case SQL_DECIMAL: {
            // A sign and a decimal point, and the zero before the point
            // when every digit is after it (-0.25 of a NUMERIC(2,2)).
            int32_t digits = r.precision > 0 ? r.precision : r.display_size;
            // NUMERIC(10,2) gives 10 + 2 = 12. NUMERIC(2,2) gives 2 + 2 + 1 = 5, the length of
            // -0.25. Without a known precision the scale is not considered.
            return digits + 2 + (r.precision > 0 && r.scale >= r.precision ? 1 : 0);
        }
        case SQL_BIT: return 1;
        // The integer widths are those of the lowest values: -128 takes 4 characters, -32768 takes
        // 6, -2147483648 takes 11 and the lowest BIGINT takes 20.
        case SQL_TINYINT: return 4;
        case SQL_SMALLINT: return 6;
        case SQL_INTEGER: return 11;
        case SQL_BIGINT: return 20;
        case SQL_REAL: return 14;
        case SQL_FLOAT: case SQL_DOUBLE: return 24;
        default: return r.display_size;
    }
}

// Works from a type and a length alone, without a record. Character types return the length given,
// and types not listed return 0.
int get_display_size(int sql_type, int length) {
    switch (sql_type) {
        case SQL_CHAR: case SQL_VARCHAR: return length;
        case SQL_INTEGER: return 11;
        case SQL_SMALLINT: return 6;
        default: return 0;
    }
}

// The counterpart of get_display_size for storage: a character length is passed through unchanged,
// not doubled for wide characters, and types not listed return 0.
int get_octet_length(int sql_type, int length) {
    switch (sql_type) {
        case SQL_CHAR: case SQL_VARCHAR: return length;
        case SQL_INTEGER: case SQL_SMALLINT: return 4;
        default: return 0;
    }
}

namespace {

// The classes of C types in ODBC's table of conversions from C to SQL types.
enum CClass { C_NONE, C_CHAR, C_EXACT, C_APPROX, C_BIT, C_BINARY, C_DATE, C_TIME, C_TIMESTAMP, C_YM, C_DT, C_GUID };

// Reduces the many C type numbers to the classes that check_ipd_type compares, with ODBC 2 and
// ODBC 3 datetime numbers in one class. SQL_C_DEFAULT falls to C_NONE like an unknown type, so
// callers have to test for it beforehand.
CClass c_class(int c_type) {
    switch (c_type) {
        case SQL_C_CHAR: case SQL_C_WCHAR: return C_CHAR;
        case SQL_C_STINYINT: case SQL_C_UTINYINT: case SQL_C_TINYINT: case SQL_C_SSHORT: case SQL_C_USHORT:
        case SQL_C_SHORT: case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_LONG: case SQL_C_SBIGINT:
        case SQL_C_UBIGINT: case SQL_C_NUMERIC:
            return C_EXACT;
        case SQL_C_FLOAT: case SQL_C_DOUBLE: return C_APPROX;
        case SQL_C_BIT: return C_BIT;
        case SQL_C_BINARY: return C_BINARY;
        case SQL_C_DATE: case SQL_C_TYPE_DATE: return C_DATE;
        case SQL_C_TIME: case SQL_C_TYPE_TIME: return C_TIME;
        case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: return C_TIMESTAMP;
        case SQL_C_GUID: return C_GUID;
        default:
            // Intervals fall into year-month and day-time classes, because a number of months has
            // no fixed number of days and the two kinds do not convert into each other.
            if (c_type >= SQL_C_INTERVAL_YEAR && c_type <= SQL_C_INTERVAL_MINUTE_TO_SECOND)
                return c_type == SQL_C_INTERVAL_YEAR || c_type == SQL_C_INTERVAL_MONTH ||
                               c_type == SQL_C_INTERVAL_YEAR_TO_MONTH
                           ? C_YM
                           : C_DT;
            return C_NONE;
    }
}

// An interval C type of one field (YEAR, MONTH, DAY, HOUR, MINUTE, SECOND).
bool single_field_c(int c_type) { return c_type >= SQL_C_INTERVAL_YEAR && c_type <= SQL_C_INTERVAL_SECOND; }

}  // namespace

// SQL_C_DEFAULT is named separately because c_class has no class for it.
bool is_c_type(int c_type) { return c_type == SQL_C_DEFAULT || c_class(c_type) != C_NONE; }

// Returns 1 when a parameter of the SQL type may be bound from the C type, otherwise 0.
// SQL_C_DEFAULT is accepted first, even for an SQL type the switch does not know.
int check_ipd_type(int sql_type, int c_type) {
    if (c_type == SQL_C_DEFAULT) return 1;
    const CClass c = c_class(c_type);
    if (c == C_NONE) return 0;
    auto one_of = [c](std::initializer_list<CClass> allowed) {
        for (CClass t : allowed)
            if (t == c) return 1;
        return 0;
    };
    switch (sql_type) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
            // Every known C type can be written as text, so only an unknown one, already refused
            // above, fails. These are the only SQL types that accept SQL_C_GUID.
            return 1;
        case SQL_NUMERIC: case SQL_DECIMAL: case SQL_INTEGER: case SQL_SMALLINT: case SQL_BIGINT: case SQL_TINYINT:
            // A single-field interval is a count of its field.
            if ((c == C_YM || c == C_DT) && single_field_c(c_type)) return 1;
            return one_of({C_CHAR, C_EXACT, C_APPROX, C_BIT, C_BINARY});
        case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE: case SQL_BIT:
            // The same classes as for exact numbers, but without the single-field intervals.
            return one_of({C_CHAR, C_EXACT, C_APPROX, C_BIT, C_BINARY});
        case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
            return one_of({C_CHAR, C_BINARY});
        case SQL_DATE: case SQL_TYPE_DATE:
            // A timestamp contains a date, so it is accepted; a time alone is not. The time types
            // below mirror this, and the timestamp types take all three.
            return one_of({C_CHAR, C_BINARY, C_DATE, C_TIMESTAMP});
        case SQL_TIME: case SQL_TYPE_TIME:
            return one_of({C_CHAR, C_BINARY, C_TIME, C_TIMESTAMP});
        case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP:
            return one_of({C_CHAR, C_BINARY, C_DATE, C_TIME, C_TIMESTAMP});
        default:
            if (sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) {
                const bool year_month = sql_type == SQL_INTERVAL_YEAR || sql_type == SQL_INTERVAL_MONTH ||
                                        sql_type == SQL_INTERVAL_YEAR_TO_MONTH;
                // Exact numbers only for the single-field intervals.
                const bool single = sql_type <= SQL_INTERVAL_SECOND;
                // SQL_INTERVAL_DAY accepts SQL_C_SLONG as a count of days, but
                // SQL_INTERVAL_DAY_TO_SECOND does not, as one number cannot fill several fields.
                // An interval C type must be of the same class, so SQL_C_INTERVAL_MONTH is refused
                // for both.
                return c == C_CHAR || (c == C_EXACT && single) || c == (year_month ? C_YM : C_DT);
            }
            return 0;
    }
}
