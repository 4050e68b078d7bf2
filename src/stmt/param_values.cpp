// Conversion of an application's parameter buffer (an SQL_C_ type) into a
// VALUE of the parameter's SQL type: extract_value_from_param.
//
// Every conversion reads the application's buffer only within the length it
// was given (or up to the NUL of a text without one) and writes nothing into
// it; dates, times and intervals given as text go through the literal parser
// on a private NUL-terminated copy.
#include "stmt/param_values.h"

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "frame/wide.h"
#include "sql/literal_parser.h"
#include "support/datetime.h"
#include "support/longbuf.h"
#include "support/numeric.h"
#include "support/utf8_text.h"

namespace {

// A C type the conversion table does not take into the parameter's SQL type
// (SQLBindParameter refuses such a pair with the same state; a parameter
// whose type comes from where it stands may still meet one at execution).
const char* const kRestricted = "restricted data type attribute violation";

// Nanoseconds in a second: an interval's fraction must stay below it.
constexpr uint32_t kWholeSecond = 1000000000;

// ---- Diagnostics --------------------------------------------------------------------

VALUE* fail(STMT* s, const char* sqlstate, const char* message) {
    SetReturnCode(s->diag, SQL_ERROR);
    PostError(s->diag, 2, 0, 0, 0, 0, "ISO 9075", sqlstate, "%s", message);
    return nullptr;
}

VALUE* general(STMT* s, const char* text) {
    SetReturnCode(s->diag, SQL_ERROR);
    PostError(s->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY000", "General error: %s", text);
    return nullptr;
}

VALUE* truncated(STMT* s) { return fail(s, "22001", "String data, right truncated"); }
VALUE* out_of_range(STMT* s) { return fail(s, "22003", "Numeric value out of range"); }
VALUE* bad_datetime(STMT* s) { return fail(s, "22007", "Invalid datetime format"); }
VALUE* bad_number_text(STMT* s) { return fail(s, "22018", "Invalid character value for cast specification"); }
VALUE* no_memory(STMT* s) { return fail(s, "HY001", "Memory allocation error"); }
VALUE* restricted(STMT* s) { return fail(s, "07006", kRestricted); }
VALUE* datetime_overflow(STMT* s) { return fail(s, "22008", "Datetime field overflow"); }
VALUE* interval_overflow(STMT* s) { return fail(s, "22015", "Interval field overflow"); }

// ---- C types --------------------------------------------------------------------------

bool is_interval_c_type(int t) { return t >= SQL_C_INTERVAL_YEAR && t <= SQL_C_INTERVAL_MINUTE_TO_SECOND; }
bool is_char_c_type(int t) { return t == SQL_C_CHAR || t == SQL_C_WCHAR; }
// Character and binary data may come in pieces; other C types in one.
bool takes_pieces(int t) { return is_char_c_type(t) || t == SQL_C_BINARY; }
bool is_date_c_type(int t) { return t == SQL_C_DATE || t == SQL_C_TYPE_DATE; }
bool is_time_c_type(int t) { return t == SQL_C_TIME || t == SQL_C_TYPE_TIME; }
bool is_timestamp_c_type(int t) { return t == SQL_C_TIMESTAMP || t == SQL_C_TYPE_TIMESTAMP; }
// The interval codes with one field (YEAR, MONTH, DAY, HOUR, MINUTE, SECOND).
bool is_single_field_code(int code) { return code >= 1 && code <= 6; }

// Bytes of a fixed-length C type; 0 for character and binary data.
SQLLEN fixed_size(int c_type) {
    switch (c_type) {
        case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_LONG: return 4;
        case SQL_C_SSHORT: case SQL_C_USHORT: case SQL_C_SHORT: return 2;
        case SQL_C_STINYINT: case SQL_C_UTINYINT: case SQL_C_TINYINT: case SQL_C_BIT: return 1;
        case SQL_C_SBIGINT: case SQL_C_UBIGINT: return 8;
        case SQL_C_FLOAT: return 4;
        case SQL_C_DOUBLE: return 8;
        case SQL_C_NUMERIC: return static_cast<SQLLEN>(sizeof(SQL_NUMERIC_STRUCT));
        case SQL_C_DATE: case SQL_C_TYPE_DATE: return static_cast<SQLLEN>(sizeof(SQL_DATE_STRUCT));
        case SQL_C_TIME: case SQL_C_TYPE_TIME: return static_cast<SQLLEN>(sizeof(SQL_TIME_STRUCT));
        case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: return static_cast<SQLLEN>(sizeof(SQL_TIMESTAMP_STRUCT));
        case SQL_C_GUID: return 16;
        default:
            return is_interval_c_type(c_type) ? static_cast<SQLLEN>(sizeof(SQL_INTERVAL_STRUCT)) : 0;
    }
}

// The C type SQL_C_DEFAULT stands for with a parameter of the SQL type.
int default_c_type(int sql_type) {
    switch (sql_type) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_DECIMAL: case SQL_NUMERIC: case SQL_BIGINT:
            return SQL_C_CHAR;
        case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR: return SQL_C_WCHAR;
        case SQL_INTEGER: return SQL_C_SLONG;
        case SQL_SMALLINT: return SQL_C_SSHORT;
        case SQL_TINYINT: return SQL_C_STINYINT;
        case SQL_FLOAT: case SQL_DOUBLE: return SQL_C_DOUBLE;
        case SQL_REAL: return SQL_C_FLOAT;
        case SQL_BIT: return SQL_C_BIT;
        case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: return SQL_C_BINARY;
        case SQL_DATE: case SQL_TYPE_DATE: return SQL_C_TYPE_DATE;
        case SQL_TIME: case SQL_TYPE_TIME: return SQL_C_TYPE_TIME;
        case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
        default:
            // Intervals by their own codes.
            return sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND ? sql_type
                                                                                            : SQL_C_DEFAULT;
    }
}

// Unaligned reads of the application's buffer.
template <class T>
T load(const void* data) {
    T v;
    std::memcpy(&v, data, sizeof v);
    return v;
}

// A number read from a numeric C type.
struct Number {
    enum Kind { SIGNED, UNSIGNED, REAL, EXACT } kind = SIGNED;
    int64_t s = 0;
    uint64_t u = 0;
    double d = 0;
    SQL_NUMERIC_STRUCT n{};
};

// Reads the integer, bit, floating and numeric C types; false for others.
bool read_number(int c_type, const void* data, Number* out) {
    switch (c_type) {
        case SQL_C_SLONG: case SQL_C_LONG: out->s = load<int32_t>(data); return true;
        case SQL_C_SSHORT: case SQL_C_SHORT: out->s = load<int16_t>(data); return true;
        case SQL_C_STINYINT: case SQL_C_TINYINT: out->s = load<int8_t>(data); return true;
        case SQL_C_SBIGINT: out->s = load<int64_t>(data); return true;
        case SQL_C_BIT: out->s = load<uint8_t>(data) ? 1 : 0; return true;
        case SQL_C_ULONG: out->kind = Number::UNSIGNED; out->u = load<uint32_t>(data); return true;
        case SQL_C_USHORT: out->kind = Number::UNSIGNED; out->u = load<uint16_t>(data); return true;
        case SQL_C_UTINYINT: out->kind = Number::UNSIGNED; out->u = load<uint8_t>(data); return true;
        case SQL_C_UBIGINT: out->kind = Number::UNSIGNED; out->u = load<uint64_t>(data); return true;
        case SQL_C_FLOAT: out->kind = Number::REAL; out->d = load<float>(data); return true;
        case SQL_C_DOUBLE: out->kind = Number::REAL; out->d = load<double>(data); return true;
        case SQL_C_NUMERIC: out->kind = Number::EXACT; out->n = load<SQL_NUMERIC_STRUCT>(data); return true;
        default: return false;
    }
}

// ---- Text of the buffer ------------------------------------------------------------

// How the length of a text buffer reads: NULL, or that many bytes.
struct Span {
    bool null = false;
    const char* bytes = nullptr;
    size_t size = 0;
    bool explicit_length = false;  // given as a length (not SQL_NTS or no pointer)
};

// A character buffer: no length pointer and SQL_NTS mean up to its NUL; other
// negative lengths NULL.
Span char_span(const void* data, const SQLLEN* length_ptr) {
    Span s;
    s.bytes = static_cast<const char*>(data);
    if (length_ptr && *length_ptr != SQL_NTS) {
        if (*length_ptr < 0) {
            s.null = true;
            return s;
        }
        s.size = static_cast<size_t>(*length_ptr);
        s.explicit_length = true;
    } else {
        s.size = data ? std::strlen(s.bytes) : 0;
    }
    return s;
}

// UTF-16 units of a wide buffer (lengths in bytes); the text as UTF-8.
bool wide_text(const void* data, const SQLLEN* length_ptr, std::string* out, size_t* units_out, bool* null) {
    *null = false;
    size_t units = 0;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (length_ptr && *length_ptr != SQL_NTS) {
        if (*length_ptr < 0) {
            *null = true;
            return true;
        }
        units = static_cast<size_t>(*length_ptr) / 2;
    } else if (data) {
        while (load<SQLWCHAR>(bytes + units * 2) != 0) ++units;
    }
    // Copied to aligned storage: the application's buffer may be at any address.
    std::vector<SQLWCHAR> aligned(units);
    if (units) std::memcpy(aligned.data(), bytes, units * 2);
    *out = utf16_to_utf8(aligned.data(), units);
    if (units_out) *units_out = units;
    return true;
}

// Shortest decimal text of a double (or float) that reads back to the same
// number.
std::string real_text(double d, bool single) {
    char b[64];
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-Inf" : "Inf";
    const int from = single ? 6 : 15, to = single ? 9 : 17;
    for (int digits = from; digits <= to; ++digits) {
        std::snprintf(b, sizeof b, "%.*g", digits, d);
        if (single ? std::strtof(b, nullptr) == static_cast<float>(d) : std::strtod(b, nullptr) == d) break;
    }
    return b;
}

// Decimal text of a number read from a numeric C type.
std::string number_text(const Number& n, int c_type) {
    char b[80];
    switch (n.kind) {
        case Number::SIGNED: std::snprintf(b, sizeof b, "%" PRId64, n.s); return b;
        case Number::UNSIGNED: std::snprintf(b, sizeof b, "%" PRIu64, n.u); return b;
        case Number::REAL: return real_text(n.d, c_type == SQL_C_FLOAT);
        case Number::EXACT: numeric_to_string(&n.n, b, sizeof b, nullptr); return b;
    }
    return "";
}

// ---- Dates, times and intervals of the buffer ---------------------------------------

bool time_ok(unsigned h, unsigned m, unsigned s) { return h <= 24 && m <= 59 && s <= 62; }

bool date_struct_ok(const SQL_DATE_STRUCT& d) { return valid_date(d.year, d.month, d.day); }
bool time_struct_ok(const SQL_TIME_STRUCT& t) { return time_ok(t.hour, t.minute, t.second); }
bool timestamp_struct_ok(const SQL_TIMESTAMP_STRUCT& ts) {
    return valid_date(ts.year, ts.month, ts.day) && time_ok(ts.hour, ts.minute, ts.second) &&
           ts.fraction <= 999999999;
}

// ODBC's text forms: yyyy-mm-dd, hh:mm:ss and yyyy-mm-dd hh:mm:ss[.f...]
// (the fraction's digits without trailing zeros).
std::string date_text(const SQL_DATE_STRUCT& d) {
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02u-%02u", d.year, d.month, d.day);
    return b;
}
std::string time_text(const SQL_TIME_STRUCT& t) {
    char b[32];
    std::snprintf(b, sizeof b, "%02u:%02u:%02u", t.hour, t.minute, t.second);
    return b;
}
std::string timestamp_text(const SQL_TIMESTAMP_STRUCT& ts) {
    char b[64];
    std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u", ts.year, ts.month, ts.day, ts.hour, ts.minute,
                  ts.second);
    std::string out = b;
    if (ts.fraction) {
        std::snprintf(b, sizeof b, ".%09u", static_cast<unsigned>(ts.fraction));
        std::string fraction = b;
        while (fraction.back() == '0') fraction.pop_back();
        out += fraction;
    }
    return out;
}

// An interval buffer read as its C type says (fields outside that kind are
// not part of the value), as a VALUE on the stack. Its fraction of a second
// counts units of the application's seconds precision; one of a second or
// more is kept as a whole second of nanoseconds, which interval_fields_ok
// refuses.
VALUE interval_of_buffer(int c_type, const void* data, int seconds_precision) {
    VALUE v{};
    v.kind = NODE_VALUE;
    const int code = c_type - 100;
    v.type = interval_code_is_year_month(code) ? VT_INTERVAL_YM : VT_INTERVAL_DS;
    v.lead_precision = 2;
    v.frac_precision = 6;
    SQL_INTERVAL_STRUCT given = load<SQL_INTERVAL_STRUCT>(data);
    SQL_INTERVAL_STRUCT& iv = v.data.iv;
    iv.interval_type = static_cast<SQLINTERVAL>(code);
    iv.interval_sign = given.interval_sign ? SQL_TRUE : SQL_FALSE;
    const auto& ym = given.intval.year_month;
    const auto& ds = given.intval.day_second;
    const bool year = code == 1 || code == 7, month = code == 2 || code == 7;
    const bool day = code == 3 || (code >= 8 && code <= 10);
    const bool hour = code == 4 || (code >= 8 && code <= 12);
    const bool minute = code == 5 || code == 9 || code == 10 || (code >= 11 && code <= 13);
    const bool second = code == 6 || code == 10 || code == 12 || code == 13;
    if (year) iv.intval.year_month.year = ym.year;
    if (month) iv.intval.year_month.month = ym.month;
    if (day) iv.intval.day_second.day = ds.day;
    if (hour) iv.intval.day_second.hour = ds.hour;
    if (minute) iv.intval.day_second.minute = ds.minute;
    if (second) {
        iv.intval.day_second.second = ds.second;
        uint32_t nanos = 0;
        iv.intval.day_second.fraction =
            fraction_to_nanos(ds.fraction, seconds_precision, &nanos) ? nanos : kWholeSecond;
    }
    return v;
}

// Whether the fields after an interval's leading one are within their range
// (months below 12, hours below 24, minutes and seconds below 60, the
// fraction below a second).
bool interval_fields_ok(const VALUE& v) {
    const int code = static_cast<int>(v.data.iv.interval_type);
    const auto& ym = v.data.iv.intval.year_month;
    const auto& ds = v.data.iv.intval.day_second;
    if (interval_code_has_seconds(code) && ds.fraction >= kWholeSecond) return false;
    switch (code) {
        case 7: return ym.month < 12;
        case 8: return ds.hour < 24;
        case 9: return ds.hour < 24 && ds.minute < 60;
        case 10: return ds.hour < 24 && ds.minute < 60 && ds.second < 60;
        case 11: return ds.minute < 60;
        case 12: return ds.minute < 60 && ds.second < 60;
        case 13: return ds.second < 60;
        default: return true;
    }
}

// The one field of a single-field interval, signed.
int64_t single_field_value(const VALUE& v) {
    const auto& ym = v.data.iv.intval.year_month;
    const auto& ds = v.data.iv.intval.day_second;
    int64_t n = 0;
    switch (static_cast<int>(v.data.iv.interval_type)) {
        case 1: n = ym.year; break;
        case 2: n = ym.month; break;
        case 3: n = ds.day; break;
        case 4: n = ds.hour; break;
        case 5: n = ds.minute; break;
        default: n = ds.second; break;
    }
    return v.data.iv.interval_sign ? -n : n;
}

std::string guid_text(const SQLGUID& g) {
    char b[40];
    std::snprintf(b, sizeof b, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1),
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                  g.Data4[6], g.Data4[7]);
    return b;
}

// The buffer as text, for the targets that read numbers, dates and intervals
// from character data (SQL_C_CHAR and SQL_C_WCHAR). False when the C type is
// not character data.
bool buffer_text(int c_type, const void* data, const SQLLEN* length_ptr, std::string* text, bool* null) {
    *null = false;
    if (c_type == SQL_C_CHAR) {
        Span s = char_span(data, length_ptr);
        *null = s.null;
        if (!s.null) text->assign(s.bytes, strnlen(s.bytes, s.size));
        return true;
    }
    if (c_type == SQL_C_WCHAR) return wide_text(data, length_ptr, text, nullptr, null);
    return false;
}

// ---- Reading numbers from text ---------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(const std::string& t) {
    size_t b = 0, e = t.size();
    while (b < e && is_blank(t[b])) ++b;
    while (e > b && is_blank(t[e - 1])) --e;
    return t.substr(b, e - b);
}

// A whole number: optional sign and digits. INTEGER_OK, INTEGER_RANGE (digits
// beyond 64 bits) or INTEGER_NOT (not a plain whole number).
enum IntegerText { INTEGER_OK, INTEGER_RANGE, INTEGER_NOT };

IntegerText parse_integer(const std::string& t, int64_t* out) {
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i == t.size()) return INTEGER_NOT;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return INTEGER_NOT;
        unsigned digit = static_cast<unsigned>(t[i] - '0');
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
        else magnitude = magnitude * 10 + digit;
    }
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (overflow || magnitude > limit) return INTEGER_RANGE;
    *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return INTEGER_OK;
}

// Any decimal or exponent form strtod reads completely: REAL_OK, REAL_RANGE
// (beyond a double) or REAL_NOT.
enum RealText { REAL_OK, REAL_RANGE, REAL_NOT };

RealText parse_real(const std::string& t, double* out) {
    if (t.empty()) return REAL_NOT;
    char* end = nullptr;
    double d = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || std::isnan(d)) return REAL_NOT;
    if (std::isinf(d)) {
        // "inf" and "infinity" are words, not numbers out of range.
        return std::isdigit(static_cast<unsigned char>(t.back())) ? REAL_RANGE : REAL_NOT;
    }
    *out = d;
    return REAL_OK;
}

// ---- Values ----------------------------------------------------------------------------

VALUE* new_value(STMT* s, MEM_HANDLE pool, int32_t type, int64_t length) {
    VALUE* v = NewValue(pool, 0);
    if (!v) return no_memory(s);
    v->type = type;
    v->length = length;
    return v;
}

VALUE* null_value(STMT* s, MEM_HANDLE pool, int32_t type) {
    VALUE* v = new_value(s, pool, type, 0);
    if (v) v->indicator = SQL_NULL_DATA;
    return v;
}

// Appends bytes to a character or binary value, growing its block
// geometrically so that a value sent in many pieces costs linear time. A
// text is as long as the lengths it was given: one that holds U+0000 keeps
// every byte (text_bytes), never only those before its first NUL.
bool append_bytes(VALUE* v, const void* bytes, size_t n, MEM_HANDLE pool) {
    const int64_t need = v->length + static_cast<int64_t>(n) + 1;
    if (!v->block || v->capacity < need) {
        int64_t grow = v->capacity * 2;
        if (reserve_value_data(v, grow > need ? grow : need, pool) != VALUE_OK) return false;
    }
    char* block = static_cast<char*>(v->block);
    if (n) std::memcpy(block + v->length, bytes, n);
    const bool nul = n && std::memchr(block + v->length, 0, n);
    v->length += static_cast<int64_t>(n);
    block[v->length] = '\0';
    v->data.s = block;
    v->declared_length = v->length;
    if (v->type == VT_CHAR && (nul || v->text_bytes > 0)) v->text_bytes = v->length;
    return true;
}

// ---- The conversion of one piece --------------------------------------------------------

struct Request {
    STMT* stmt;
    const void* data;
    SQLLEN* length_ptr;
    int c_type;
    int c_precision;  // the application record's SQL_DESC_PRECISION
    int sql_type;
    int interval_code;
    SQLLEN octet_length;
    MEM_HANDLE pool;
    int precision;
    int scale;
};

SQL_NUMERIC_STRUCT exact(const char* digits) {
    SQL_NUMERIC_STRUCT n{};
    string_to_numeric(digits, &n, NUMERIC_MAX_PRECISION, 0);
    return n;
}

int integer_size(int sql_type) {
    switch (sql_type) {
        case SQL_SMALLINT: return 2;
        case SQL_TINYINT: case SQL_BIT: return 1;
        case SQL_BIGINT: return 8;
        default: return 4;
    }
}

// A whole number for the integer and BIGINT targets, within [lo, hi]. Text
// that loses digits (whole or fractional, judged by every digit it is
// written with) fails with 22001; a number of a numeric C type that does not
// fit fails with 22003. One with a fraction fails with 22001 as the same
// number written as text does, where ODBC's table of numeric conversions
// would let it be stored without its fraction: the value written must be the
// value stored. Returns the value or none (diagnostic posted).
VALUE* whole_value(const Request& r, int32_t type, int64_t lo, int64_t hi) {
    STMT* s = r.stmt;
    int64_t result = 0;
    Number n;
    std::string text;
    bool null = false;
    if (buffer_text(r.c_type, r.data, r.length_ptr, &text, &null)) {
        if (null) return null_value(s, r.pool, type);
        std::string t = trimmed(text);
        IntegerText form = parse_integer(t, &result);
        if (form == INTEGER_RANGE) return truncated(s);
        if (form == INTEGER_NOT) {
            // Read exactly, every digit of the text, never through a double
            // nor rounded to 38 digits first: -9223372036854775808.5 and
            // 1.00000000000000000000000000000000000001 have a fraction,
            // 9223372036854775807.0 is the largest BIGINT.
            SQL_NUMERIC_STRUCT whole{};
            const int status = string_to_numeric(t.c_str(), &whole, NUMERIC_MAX_PRECISION, 0);
            if (status == VALUE_BAD_TEXT) return bad_number_text(s);
            int order = 0;
            if (status != VALUE_OK || numeric_text_compare(&whole, t.c_str(), &order) != VALUE_OK || order != 0)
                return truncated(s);
            static const SQL_NUMERIC_STRUCT above = exact("9223372036854775808");
            static const SQL_NUMERIC_STRUCT below = exact("-9223372036854775809");
            if (numeric_compare(&whole, &above) >= 0 || numeric_compare(&whole, &below) <= 0) return truncated(s);
            result = numeric_to_bigint(&whole);
        }
        if (result < lo || result > hi) return truncated(s);
    } else if (r.c_type == SQL_C_BINARY) {
        // The raw bytes of the SQL type's own width.
        const int size = integer_size(r.sql_type);
        if (r.length_ptr && *r.length_ptr == SQL_NULL_DATA) return null_value(s, r.pool, type);
        if (r.length_ptr && *r.length_ptr != SQL_NTS && *r.length_ptr != size) return out_of_range(s);
        switch (size) {
            case 1: result = load<int8_t>(r.data); break;
            case 2: result = load<int16_t>(r.data); break;
            case 8: result = load<int64_t>(r.data); break;
            default: result = load<int32_t>(r.data); break;
        }
    } else if (is_interval_c_type(r.c_type)) {
        // A single-field interval is the number of its one field.
        if (!is_single_field_code(r.c_type - 100)) return restricted(s);
        result = single_field_value(interval_of_buffer(r.c_type, r.data, r.c_precision));
    } else if (read_number(r.c_type, r.data, &n)) {
        switch (n.kind) {
            case Number::SIGNED: result = n.s; break;
            case Number::UNSIGNED:
                if (n.u > static_cast<uint64_t>(hi)) return out_of_range(s);
                result = static_cast<int64_t>(n.u);
                break;
            case Number::REAL: {
                double d = std::trunc(n.d);
                // The 64-bit bounds as doubles: -2^63 is exact, 2^63 is one past.
                if (!(d >= static_cast<double>(lo) && d < static_cast<double>(hi) + 1.0)) return out_of_range(s);
                if (d >= 9223372036854775807.0) return out_of_range(s);
                if (d != n.d) return truncated(s);
                result = static_cast<int64_t>(d);
                break;
            }
            case Number::EXACT: {
                // Toward zero: in range strictly between -2^63 - 1 and 2^63.
                static const SQL_NUMERIC_STRUCT above = exact("9223372036854775808");
                static const SQL_NUMERIC_STRUCT below = exact("-9223372036854775809");
                if (numeric_compare(&n.n, &above) >= 0 || numeric_compare(&n.n, &below) <= 0) return out_of_range(s);
                result = numeric_to_bigint(&n.n);
                if (result < lo || result > hi) return out_of_range(s);
                SQL_NUMERIC_STRUCT whole{};
                if (bigint_to_numeric(result, &whole, NUMERIC_MAX_PRECISION, 0) != VALUE_OK ||
                    numeric_compare(&whole, &n.n) != 0)
                    return truncated(s);
                break;
            }
        }
    } else {
        return restricted(s);
    }
    if (result < lo || result > hi) return out_of_range(s);
    VALUE* v = new_value(s, r.pool, type, type == VT_BIGINT ? 8 : 4);
    if (!v) return nullptr;
    if (type == VT_BIGINT) v->data.big = result;
    else v->data.i = static_cast<int32_t>(result);
    return v;
}

// INTEGER, SMALLINT and TINYINT (signed or unsigned: -128 to 255).
VALUE* integer_target(const Request& r) {
    int64_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    if (r.sql_type == SQL_SMALLINT) lo = std::numeric_limits<int16_t>::min(), hi = std::numeric_limits<int16_t>::max();
    if (r.sql_type == SQL_TINYINT) lo = -128, hi = 255;
    return whole_value(r, VT_INTEGER, lo, hi);
}

VALUE* bigint_target(const Request& r) {
    return whole_value(r, VT_BIGINT, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

// BIT: 0 and 1 as they are; a number between 0 and 2 other than 1 loses its
// fraction (22001); anything else is out of range (22003). Each number is
// placed exactly, a text by every digit it has and a numeric structure as
// itself, never through a double: 1.00000000000000000001 is not 1.
VALUE* bit_target(const Request& r) {
    STMT* s = r.stmt;
    static const SQL_NUMERIC_STRUCT zero = exact("0"), one = exact("1"), two = exact("2");
    // The number's order against 0, 1 and 2 (below 0, 0 or above 0 each).
    int to_zero = 0, to_one = 0, to_two = 0;
    auto place_real = [&](double d) {
        if (std::isnan(d)) return false;
        to_zero = (d > 0) - (d < 0);
        to_one = (d > 1) - (d < 1);
        to_two = (d > 2) - (d < 2);
        return true;
    };
    Number n;
    std::string text;
    bool null = false;
    if (buffer_text(r.c_type, r.data, r.length_ptr, &text, &null)) {
        if (null) return null_value(s, r.pool, VT_BIT);
        const std::string t = trimmed(text);
        if (!text_is_number(t.c_str())) return bad_number_text(s);
        // The order of the text against each bound: the bound's order
        // against the text, turned round. More than 38 whole digits are
        // beyond 2 or below 0.
        int orders[3] = {};
        const SQL_NUMERIC_STRUCT* bounds[3] = {&zero, &one, &two};
        for (int i = 0; i < 3; ++i)
            if (numeric_text_compare(bounds[i], t.c_str(), &orders[i]) != VALUE_OK) return out_of_range(s);
        to_zero = -orders[0];
        to_one = -orders[1];
        to_two = -orders[2];
    } else if (r.c_type == SQL_C_BINARY) {
        if (r.length_ptr && *r.length_ptr == SQL_NULL_DATA) return null_value(s, r.pool, VT_BIT);
        if (r.length_ptr && *r.length_ptr != SQL_NTS && *r.length_ptr != 1) return out_of_range(s);
        place_real(load<uint8_t>(r.data));
    } else if (read_number(r.c_type, r.data, &n)) {
        switch (n.kind) {
            case Number::SIGNED: place_real(n.s < 0 ? -1.0 : n.s > 1 ? 2.0 : static_cast<double>(n.s)); break;
            case Number::UNSIGNED: place_real(n.u > 1 ? 2.0 : static_cast<double>(n.u)); break;
            case Number::REAL:
                if (!place_real(n.d)) return out_of_range(s);
                break;
            case Number::EXACT:
                to_zero = numeric_compare(&n.n, &zero);
                to_one = numeric_compare(&n.n, &one);
                to_two = numeric_compare(&n.n, &two);
                break;
        }
    } else {
        return restricted(s);
    }
    if (to_zero != 0 && to_one != 0) return to_zero > 0 && to_two < 0 ? truncated(s) : out_of_range(s);
    VALUE* v = new_value(s, r.pool, VT_BIT, 1);
    if (v) v->data.i = to_one == 0 ? 1 : 0;
    return v;
}

// REAL, FLOAT and DOUBLE; a REAL holds what a float holds.
VALUE* real_target(const Request& r) {
    STMT* s = r.stmt;
    double result = 0;
    Number n;
    std::string text;
    bool null = false;
    if (buffer_text(r.c_type, r.data, r.length_ptr, &text, &null)) {
        if (null) return null_value(s, r.pool, VT_DOUBLE);
        RealText real = parse_real(trimmed(text), &result);
        if (real == REAL_RANGE) return out_of_range(s);
        if (real == REAL_NOT) return bad_number_text(s);
    } else if (r.c_type == SQL_C_BINARY) {
        // The bytes of the SQL type's own number: a float for REAL, a double
        // for FLOAT and DOUBLE.
        if (r.length_ptr && *r.length_ptr == SQL_NULL_DATA) return null_value(s, r.pool, VT_DOUBLE);
        const SQLLEN size = r.sql_type == SQL_REAL ? 4 : 8;
        if (r.length_ptr && *r.length_ptr != SQL_NTS && *r.length_ptr != size) return out_of_range(s);
        result = size == 4 ? static_cast<double>(load<float>(r.data)) : load<double>(r.data);
    } else if (read_number(r.c_type, r.data, &n)) {
        switch (n.kind) {
            case Number::SIGNED: result = static_cast<double>(n.s); break;
            case Number::UNSIGNED: result = static_cast<double>(n.u); break;
            case Number::REAL: result = n.d; break;
            case Number::EXACT: result = numeric_to_double(&n.n); break;
        }
    } else {
        return restricted(s);
    }
    if (r.sql_type == SQL_REAL && std::isfinite(result) && std::fabs(result) > std::numeric_limits<float>::max())
        return out_of_range(s);
    VALUE* v = new_value(s, r.pool, VT_DOUBLE, 8);
    if (v) v->data.d = result;
    return v;
}

// NUMERIC and DECIMAL of the parameter's precision and scale. A number
// whose non-zero digits the scale cannot keep fails with 22001, whatever
// its C type (trailing zeros past the scale are no loss): rounding it
// would store another number than the application gave, 0.00000001
// becoming 0. One whose whole digits do not fit fails with 22003.
VALUE* exact_target(const Request& r) {
    STMT* s = r.stmt;
    const int p = r.precision > 0 && r.precision <= NUMERIC_MAX_PRECISION ? r.precision : NUMERIC_MAX_PRECISION;
    const int sc = r.scale < 0 ? 0 : (r.scale > p ? p : r.scale);
    SQL_NUMERIC_STRUCT result{};
    int status = VALUE_OK;
    Number n;
    std::string text;
    bool null = false;
    // The exact text of a number of a non-text C type, to check the result against.
    std::string given_text;
    if (buffer_text(r.c_type, r.data, r.length_ptr, &text, &null)) {
        if (null) return null_value(s, r.pool, VT_NUMERIC);
        // Text whose whole digits do not fit fails with 22003; text that
        // loses a non-zero digit past the scale with 22001. The value kept
        // is compared with the text itself, every digit of it: a text of
        // more than 38 digits is never rounded to fit first.
        const std::string t = trimmed(text);
        const int64_t whole_digits = text_whole_digits(t.c_str());
        if (whole_digits < 0) return bad_number_text(s);
        if (whole_digits > p - sc) return out_of_range(s);
        int order = 0;
        if (string_to_numeric(t.c_str(), &result, p, sc) != VALUE_OK ||
            numeric_text_compare(&result, t.c_str(), &order) != VALUE_OK || order != 0)
            return truncated(s);
    } else if (is_interval_c_type(r.c_type)) {
        // A single-field interval is the number of its one field.
        if (!is_single_field_code(r.c_type - 100)) return restricted(s);
        status = bigint_to_numeric(single_field_value(interval_of_buffer(r.c_type, r.data, r.c_precision)), &result,
                                   p, sc);
    } else if (r.c_type == SQL_C_BINARY) {
        if (r.length_ptr && *r.length_ptr == SQL_NULL_DATA) return null_value(s, r.pool, VT_NUMERIC);
        if (r.length_ptr && *r.length_ptr != SQL_NTS &&
            *r.length_ptr != static_cast<SQLLEN>(sizeof(SQL_NUMERIC_STRUCT)))
            return out_of_range(s);
        n.kind = Number::EXACT;
        n.n = load<SQL_NUMERIC_STRUCT>(r.data);
        given_text = number_text(n, r.c_type);
        status = numeric_rescale(&n.n, p, sc, &result);
    } else if (read_number(r.c_type, r.data, &n)) {
        // A float or double by its shortest text (a float's own: 0.1f is 0.1).
        given_text = number_text(n, r.c_type);
        switch (n.kind) {
            case Number::SIGNED: status = bigint_to_numeric(n.s, &result, p, sc); break;
            case Number::UNSIGNED:
            case Number::REAL: status = create_numeric(given_text.c_str(), &result, p, sc); break;
            case Number::EXACT: status = numeric_rescale(&n.n, p, sc, &result); break;
        }
    } else {
        return restricted(s);
    }
    if (status != VALUE_OK) return out_of_range(s);
    int order = 0;
    if (!given_text.empty() && numeric_text_compare(&result, given_text.c_str(), &order) == VALUE_OK && order != 0)
        return truncated(s);
    VALUE* v = new_value(s, r.pool, VT_NUMERIC, static_cast<int64_t>(sizeof(SQL_NUMERIC_STRUCT)));
    if (!v) return nullptr;
    v->data.num = result;
    v->precision = p;
    v->scale = sc;
    return v;
}

// ---- Dates and times -------------------------------------------------------------------

enum DatetimeKind { DT_DATE, DT_TIME, DT_TIMESTAMP };


VALUE* datetime_target(const Request& r, DatetimeKind kind) {
    STMT* s = r.stmt;
    static const int32_t types[] = {VT_DATE, VT_TIME, VT_TIMESTAMP};
    static const int64_t lengths[] = {6, 6, 16};
    const int32_t type = types[kind];
    SQL_TIMESTAMP_STRUCT ts{};
    std::string text;
    bool null = false;
    if (buffer_text(r.c_type, r.data, r.length_ptr, &text, &null)) {
        if (null || text.empty()) return null_value(s, r.pool, type);
        // A date or time may also be written as a timestamp whose other part
        // is zero; a timestamp target also takes a date or a time alone.
        // Text that is none of these fails with 22018.
        int rc;
        if (kind == DT_DATE) {
            SQL_DATE_STRUCT d{};
            rc = parse_date_value(nullptr, text.c_str(), &d);
            ts.year = d.year;
            ts.month = d.month;
            ts.day = d.day;
        } else if (kind == DT_TIME) {
            SQL_TIME_STRUCT t{};
            rc = parse_time_value(nullptr, text.c_str(), &t);
            ts.hour = t.hour;
            ts.minute = t.minute;
            ts.second = t.second;
        } else {
            rc = parse_timestamp_value(nullptr, text.c_str(), &ts);
        }
        if (rc != 0 && kind != DT_TIMESTAMP && parse_timestamp_literal(text.c_str(), &ts) == 0) {
            const bool other_part = kind == DT_DATE ? ts.hour || ts.minute || ts.second || ts.fraction : ts.fraction;
            if (other_part) return datetime_overflow(s);
            if (kind == DT_DATE) ts.hour = ts.minute = ts.second = 0;
            else ts.year = 0, ts.month = ts.day = 0;
            rc = 0;
        }
        if (rc != 0) return bad_number_text(s);
    } else if (r.c_type == SQL_C_BINARY) {
        if (r.length_ptr && *r.length_ptr == SQL_NULL_DATA) return null_value(s, r.pool, type);
        if (r.length_ptr && *r.length_ptr != SQL_NTS && *r.length_ptr != lengths[kind]) return out_of_range(s);
        if (kind == DT_DATE) {
            SQL_DATE_STRUCT d = load<SQL_DATE_STRUCT>(r.data);
            ts.year = d.year;
            ts.month = d.month;
            ts.day = d.day;
        } else if (kind == DT_TIME) {
            SQL_TIME_STRUCT t = load<SQL_TIME_STRUCT>(r.data);
            ts.hour = t.hour;
            ts.minute = t.minute;
            ts.second = t.second;
        } else {
            ts = load<SQL_TIMESTAMP_STRUCT>(r.data);
        }
    } else {
        const bool c_date = r.c_type == SQL_C_DATE || r.c_type == SQL_C_TYPE_DATE;
        const bool c_time = r.c_type == SQL_C_TIME || r.c_type == SQL_C_TYPE_TIME;
        const bool c_ts = r.c_type == SQL_C_TIMESTAMP || r.c_type == SQL_C_TYPE_TIMESTAMP;
        if (c_ts) {
            // A timestamp into a date or a time must not lose its other part
            // (the time, or the fraction of a second): 22008. Its date is not
            // looked at for a time.
            ts = load<SQL_TIMESTAMP_STRUCT>(r.data);
            if (kind == DT_TIME) ts.year = 0, ts.month = ts.day = 0;
            else if (!valid_date(ts.year, ts.month, ts.day)) return bad_datetime(s);
            if (kind != DT_DATE && !time_ok(ts.hour, ts.minute, ts.second)) return bad_datetime(s);
            if (kind == DT_DATE && (ts.hour || ts.minute || ts.second || ts.fraction)) return datetime_overflow(s);
            if (kind == DT_TIME && ts.fraction) return datetime_overflow(s);
        } else if (c_date && kind != DT_TIME) {
            SQL_DATE_STRUCT d = load<SQL_DATE_STRUCT>(r.data);
            ts.year = d.year;
            ts.month = d.month;
            ts.day = d.day;
        } else if (c_time && kind != DT_DATE) {
            SQL_TIME_STRUCT t = load<SQL_TIME_STRUCT>(r.data);
            ts.hour = t.hour;
            ts.minute = t.minute;
            ts.second = t.second;
            if (kind == DT_TIMESTAMP) {
                ts.year = static_cast<SQLSMALLINT>(current_year());
                ts.month = static_cast<SQLUSMALLINT>(current_month());
                ts.day = static_cast<SQLUSMALLINT>(current_day());
            }
        } else {
            return restricted(s);
        }
    }
    // Fields out of range are refused here rather than handed to the engine.
    if (kind != DT_TIME && !valid_date(ts.year, ts.month, ts.day)) return bad_datetime(s);
    if (kind != DT_DATE && !time_ok(ts.hour, ts.minute, ts.second)) return bad_datetime(s);
    if (kind == DT_TIMESTAMP && ts.fraction > 999999999) return bad_datetime(s);
    VALUE* v = new_value(s, r.pool, type, lengths[kind]);
    if (!v) return nullptr;
    if (kind == DT_DATE) v->data.date = {ts.year, ts.month, ts.day};
    else if (kind == DT_TIME) v->data.time = {ts.hour, ts.minute, ts.second};
    else v->data.ts = ts;
    return v;
}

// ---- Intervals ----------------------------------------------------------------------------

// Intervals: text as an interval literal of the parameter's kind (22018 when
// it is none, 22015 when a field is out of range); an exact number for a
// single-field interval, as the count of its one field; an interval of the
// same class (year-month or day-time) as the same span, 22015 when the
// parameter's fields cannot hold all of it.
VALUE* interval_target(const Request& r) {
    STMT* s = r.stmt;
    const int code = r.interval_code >= 1 && r.interval_code <= 13 ? r.interval_code : r.sql_type - 100;
    const int32_t type = interval_code_is_year_month(code) ? VT_INTERVAL_YM : VT_INTERVAL_DS;
    auto make = [&]() {
        VALUE* v = new_value(s, r.pool, type, static_cast<int64_t>(sizeof(SQL_INTERVAL_STRUCT)));
        if (v) {
            v->lead_precision = 2;
            v->frac_precision = 6;
            v->data.iv.interval_type = static_cast<SQLINTERVAL>(code);
        }
        return v;
    };
    auto null_interval = [&]() {
        VALUE* v = make();
        if (v) v->indicator = SQL_NULL_DATA;
        return v;
    };
    std::string text;
    bool null = false;
    Number n;
    if (buffer_text(r.c_type, r.data, r.length_ptr, &text, &null)) {
        if (null) return null_interval();
        VALUE* v = make();
        if (!v) return nullptr;
        const int rc = parse_interval_text(text.c_str(), v, code);
        if (rc != 0) {
            release_value(r.pool, v);
            if (rc == 2) return no_memory(s);
            return rc < 0 ? interval_overflow(s) : bad_number_text(s);
        }
        v->type = type;
        return v;
    }
    if (is_interval_c_type(r.c_type)) {
        VALUE given = interval_of_buffer(r.c_type, r.data, r.c_precision);
        if (interval_code_is_year_month(r.c_type - 100) != interval_code_is_year_month(code)) return restricted(s);
        if (!interval_fields_ok(given)) return interval_overflow(s);
        uint32_t fraction = 0;
        const int64_t total = get_base_value(&given, &fraction);
        VALUE* v = make();
        if (!v) return nullptr;
        uint32_t kept_fraction = 0;
        if (normalise_interval(v, total, fraction) != VALUE_OK || get_base_value(v, &kept_fraction) != total ||
            kept_fraction != fraction) {
            release_value(r.pool, v);
            return interval_overflow(s);
        }
        return v;
    }
    if (read_number(r.c_type, r.data, &n) && n.kind != Number::REAL && r.c_type != SQL_C_BIT) {
        if (!is_single_field_code(code)) return restricted(s);
        bool negative = false;
        uint64_t magnitude = 0;
        switch (n.kind) {
            case Number::UNSIGNED: magnitude = n.u; break;
            case Number::SIGNED:
                negative = n.s < 0;
                magnitude = negative ? 0 - static_cast<uint64_t>(n.s) : static_cast<uint64_t>(n.s);
                break;
            default: {
                // An exact number must be whole: its fraction has no field.
                SQL_NUMERIC_STRUCT whole{};
                if (numeric_rescale(&n.n, NUMERIC_MAX_PRECISION, 0, &whole) != VALUE_OK ||
                    numeric_compare(&whole, &n.n) != 0)
                    return interval_overflow(s);
                const int64_t w = numeric_to_bigint(&whole);
                negative = w < 0;
                magnitude = negative ? 0 - static_cast<uint64_t>(w) : static_cast<uint64_t>(w);
                break;
            }
        }
        if (magnitude > std::numeric_limits<SQLUINTEGER>::max()) return interval_overflow(s);
        VALUE* v = make();
        if (!v) return nullptr;
        SQL_INTERVAL_STRUCT& iv = v->data.iv;
        iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
        const SQLUINTEGER field = static_cast<SQLUINTEGER>(magnitude);
        switch (code) {
            case 1: iv.intval.year_month.year = field; break;
            case 2: iv.intval.year_month.month = field; break;
            case 3: iv.intval.day_second.day = field; break;
            case 4: iv.intval.day_second.hour = field; break;
            case 5: iv.intval.day_second.minute = field; break;
            default: iv.intval.day_second.second = field; break;
        }
        return v;
    }
    return restricted(s);
}

// ---- Character targets ----------------------------------------------------------------

// The text a character parameter receives from a buffer of a C type that is
// neither character nor binary data: numbers in decimal, bits as 0 or 1,
// dates, times and timestamps in ODBC's forms (22008 when the structure is no
// valid one), intervals as their literal's text (22015 when a field is out of
// range), GUIDs in their 36-character form. False after posting (07006 for a
// C type with no text form).
bool typed_text(const Request& r, std::string* out) {
    STMT* s = r.stmt;
    Number n;
    if (read_number(r.c_type, r.data, &n)) {
        *out = r.c_type == SQL_C_BIT ? (n.s ? "1" : "0") : number_text(n, r.c_type);
    } else if (is_date_c_type(r.c_type)) {
        SQL_DATE_STRUCT d = load<SQL_DATE_STRUCT>(r.data);
        if (!date_struct_ok(d)) return datetime_overflow(s), false;
        *out = date_text(d);
    } else if (is_time_c_type(r.c_type)) {
        SQL_TIME_STRUCT t = load<SQL_TIME_STRUCT>(r.data);
        if (!time_struct_ok(t)) return datetime_overflow(s), false;
        *out = time_text(t);
    } else if (is_timestamp_c_type(r.c_type)) {
        SQL_TIMESTAMP_STRUCT ts = load<SQL_TIMESTAMP_STRUCT>(r.data);
        if (!timestamp_struct_ok(ts)) return datetime_overflow(s), false;
        *out = timestamp_text(ts);
    } else if (is_interval_c_type(r.c_type)) {
        VALUE iv = interval_of_buffer(r.c_type, r.data, r.c_precision);
        if (!interval_fields_ok(iv)) return interval_overflow(s), false;
        char b[128];
        interval_as_text(&iv, b, sizeof b, 0);
        *out = b;
    } else if (r.c_type == SQL_C_GUID) {
        *out = guid_text(load<SQLGUID>(r.data));
    } else {
        return restricted(s), false;
    }
    return true;
}

// The buffer as the text of a character parameter: false after posting.
// *null for a NULL piece. Binary data is taken as the bytes of the text (the
// driver's character data is UTF-8); other C types as typed_text makes them.
// A text longer than the parameter's size in characters fails with 22001.
bool character_piece(const Request& r, std::string* owned, const char** bytes, size_t* size, bool* null) {
    STMT* s = r.stmt;
    *null = false;
    if (r.c_type == SQL_C_CHAR || r.c_type == SQL_C_BINARY) {
        Span sp = char_span(r.data, r.length_ptr);
        if (sp.null) {
            *null = true;
            return true;
        }
        // The size of a character column counts characters: so does the check.
        if (sp.explicit_length && r.octet_length > 0 && static_cast<SQLLEN>(sp.size) > r.octet_length &&
            utf8_count(sp.bytes, sp.size) > r.octet_length) {
            truncated(s);
            return false;
        }
        *bytes = sp.bytes;
        *size = sp.size;
        return true;
    }
    if (r.c_type == SQL_C_WCHAR) {
        size_t units = 0;
        wide_text(r.data, r.length_ptr, owned, &units, null);
        if (*null) return true;
        const bool explicit_length = r.length_ptr && *r.length_ptr != SQL_NTS;
        // Characters, as for narrow text: a character outside the BMP is two
        // UTF-16 units but one character of the column.
        if (explicit_length && r.octet_length > 0 && static_cast<SQLLEN>(units) > r.octet_length &&
            utf8_count(*owned) > r.octet_length) {
            truncated(s);
            return false;
        }
    } else {
        if (!typed_text(r, owned)) return false;
        if (r.octet_length > 0 && utf8_count(*owned) > r.octet_length) {
            truncated(s);
            return false;
        }
    }
    *bytes = owned->data();
    *size = owned->size();
    return true;
}

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes for a binary or long binary value: binary data as it is (up to its
// length, or its NUL without one), character data as pairs of hexadecimal
// digits (a last odd digit is not converted; 22018 for a character that is no
// hexadecimal digit). False after posting (07006 for other C types).
bool binary_piece(const Request& r, std::string* owned, const char** bytes, size_t* size, bool* null) {
    STMT* s = r.stmt;
    *null = false;
    if (r.c_type == SQL_C_BINARY) {
        Span sp = char_span(r.data, r.length_ptr);
        *null = sp.null;
        *bytes = sp.bytes;
        *size = sp.size;
        return true;
    }
    std::string text;
    if (!buffer_text(r.c_type, r.data, r.length_ptr, &text, null)) return restricted(s), false;
    if (*null) return true;
    owned->clear();
    owned->reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = hex_digit(static_cast<unsigned char>(text[i]));
        const int low = hex_digit(static_cast<unsigned char>(text[i + 1]));
        if (high < 0 || low < 0) return bad_number_text(s), false;
        owned->push_back(static_cast<char>(high * 16 + low));
    }
    if (text.size() % 2 && hex_digit(static_cast<unsigned char>(text.back())) < 0) return bad_number_text(s), false;
    *bytes = owned->data();
    *size = owned->size();
    return true;
}

bool is_long_target(int sql_type) {
    return sql_type == SQL_LONGVARCHAR || sql_type == SQL_WLONGVARCHAR || sql_type == SQL_LONGVARBINARY;
}
bool is_character_target(int sql_type) {
    return sql_type == SQL_CHAR || sql_type == SQL_VARCHAR || sql_type == SQL_WCHAR || sql_type == SQL_WVARCHAR;
}
bool is_binary_target(int sql_type) { return sql_type == SQL_BINARY || sql_type == SQL_VARBINARY; }

// Character and binary targets: a complete value, or one piece joined to the
// earlier ones (so_far none for a complete value or first piece).
VALUE* joined_target(const Request& r, VALUE* so_far) {
    STMT* s = r.stmt;
    const bool character = is_character_target(r.sql_type);
    const int32_t type = character ? VT_CHAR : VT_BINARY;
    std::string owned;
    const char* bytes = nullptr;
    size_t size = 0;
    bool null = false;
    if (character) {
        if (!character_piece(r, &owned, &bytes, &size, &null)) return nullptr;
    } else {
        if (!binary_piece(r, &owned, &bytes, &size, &null)) return nullptr;
        if (!null && r.octet_length > 0 && static_cast<SQLLEN>(size) > r.octet_length) return truncated(s);
    }
    if (null) {
        if (so_far) return fail(s, "HY020", "Attempt to concatenate a null value");
        return null_value(s, r.pool, type);
    }
    if (!bytes && size == 0) bytes = "";
    if (!bytes) return fail(s, "HY009", "Invalid use of null pointer");
    if (so_far) {
        if (value_is_null(so_far)) return fail(s, "HY020", "Attempt to concatenate a null value");
        if (!append_bytes(so_far, bytes, size, r.pool)) return no_memory(s);
        return so_far;
    }
    VALUE* v = new_value(s, r.pool, type, 0);
    if (!v) return nullptr;
    if (!append_bytes(v, bytes, size, r.pool)) {
        release_value(r.pool, v);
        return no_memory(s);
    }
    return v;
}

VALUE* long_target(const Request& r, VALUE* so_far) {
    STMT* s = r.stmt;
    const bool character = r.sql_type != SQL_LONGVARBINARY;
    const int32_t type = character ? VT_LONG_CHAR : VT_LONG_BINARY;
    std::string owned;
    const char* bytes = nullptr;
    size_t size = 0;
    bool null = false;
    if (character) {
        // Text as the character targets make it, without their length limit.
        Request unlimited = r;
        unlimited.octet_length = 0;
        if (!character_piece(unlimited, &owned, &bytes, &size, &null)) return nullptr;
    } else if (!binary_piece(r, &owned, &bytes, &size, &null)) {
        return nullptr;
    }
    if (null) {
        if (so_far) return fail(s, "HY020", "Attempt to concatenate a null value");
        return null_value(s, r.pool, type);
    }
    if (!bytes && size == 0) bytes = "";
    if (!bytes) {
        if (character)
            return general(s, "internal error, src_data_ptr == NULL and ( ind_ptr == NULL or *ind_ptr != SQL_NULL_DATA )");
        return fail(s, "HY009", "Invalid use of null pointer");
    }
    VALUE* v = so_far;
    if (v && value_is_null(v)) return fail(s, "HY020", "Attempt to concatenate a null value");
    bool fresh = false;
    if (!v) {
        v = NewValue(r.pool, 0);
        if (!v) return general(s, "internal error, MakeNode fails");
        v->type = type;
        REGISTRY* config = s->env ? s->env->config : nullptr;
        v->longbuf = allocate_long_buffer(r.pool, 0, 0, config, character ? SQL_LONGVARCHAR : SQL_LONGVARBINARY,
                                          stmt_work_dir(s));
        if (!v->longbuf) {
            release_value(r.pool, v);
            return general(s, "internal error, allocate_long_buffer fails");
        }
        fresh = true;
    }
    if (append_to_long_buffer(v->longbuf, bytes, static_cast<int64_t>(size)) != 0) {
        // Kept before the buffer goes: what failed, where and why.
        const std::string why = long_buffer_failure(v->longbuf) ? long_buffer_failure(v->longbuf)
                                                                  : "cannot keep the parameter's value";
        if (fresh) {
            free_long_buffer(v->longbuf);
            release_value(r.pool, v);
        }
        return general(s, why.c_str());
    }
    v->length = v->longbuf->total_length;
    return v;
}

// Whether a target joins the pieces of a C type as they come: character data
// for character parameters, binary data for binary and character ones.
bool target_joins(int c_type, int sql_type) {
    const bool character = is_character_target(sql_type) || sql_type == SQL_LONGVARCHAR || sql_type == SQL_WLONGVARCHAR;
    const bool binary = is_binary_target(sql_type) || sql_type == SQL_LONGVARBINARY;
    return character || (c_type == SQL_C_BINARY && binary);
}

// One piece of data at execution kept as it came (UTF-16 as UTF-8) in a value
// marked PARAM_VALUE_PIECES: character text (VT_CHAR) or bytes (VT_BINARY).
VALUE* collect_piece(const Request& r, VALUE* earlier) {
    STMT* s = r.stmt;
    if (earlier && value_is_null(earlier)) return fail(s, "HY020", "Attempt to concatenate a null value");
    if (earlier && !(earlier->flags & PARAM_VALUE_PIECES))
        return fail(s, "HY019", "Non-character and non-binary data sent in pieces");
    const bool text = is_char_c_type(r.c_type);
    std::string owned;
    const char* bytes = nullptr;
    size_t size = 0;
    bool null = false;
    if (text) {
        Request unlimited = r;
        unlimited.octet_length = 0;
        if (!character_piece(unlimited, &owned, &bytes, &size, &null)) return nullptr;
    } else {
        Span sp = char_span(r.data, r.length_ptr);
        bytes = sp.bytes;
        size = sp.size;
    }
    if (!bytes) bytes = "";
    VALUE* v = earlier;
    if (!v) {
        v = new_value(s, r.pool, text ? VT_CHAR : VT_BINARY, 0);
        if (!v) return nullptr;
        v->flags |= PARAM_VALUE_PIECES;
    }
    if (!append_bytes(v, bytes, size, r.pool)) {
        if (!earlier) release_value(r.pool, v);
        return no_memory(s);
    }
    return v;
}

}  // namespace

VALUE* new_started_value(MEM_HANDLE pool) {
    VALUE* v = NewValue(pool, 0);
    if (!v) return nullptr;
    v->type = VT_NULL;
    v->indicator = SQL_NULL_DATA;
    v->flags = PARAM_VALUE_STARTED;
    return v;
}

bool is_started_value(const VALUE* value) { return value && (value->flags & PARAM_VALUE_STARTED) != 0; }

VALUE* finish_param_pieces(STMT* stmt, VALUE* value, int sql_type, int sql_interval_code, SQLLEN octet_length,
                           MEM_HANDLE pool, int precision, int scale) {
    if (!value || !(value->flags & PARAM_VALUE_PIECES)) return value;
    SQLLEN length = static_cast<SQLLEN>(value->length);
    const char* data = value->data.s ? value->data.s : "";
    VALUE* converted = extract_value_from_param(stmt, const_cast<char*>(data), &length,
                                                value->type == VT_CHAR ? SQL_C_CHAR : SQL_C_BINARY,
                                                DEFAULT_SECONDS_PRECISION, &length,
                                                sql_type, sql_interval_code, octet_length, pool, nullptr, precision,
                                                scale);
    if (!converted) return nullptr;
    release_param_value(pool, value);
    return converted;
}

void release_param_value(MEM_HANDLE pool, VALUE* value) {
    if (!value) return;
    if ((value->type == VT_LONG_CHAR || value->type == VT_LONG_BINARY) && value->longbuf)
        free_long_buffer(value->longbuf);
    release_value(pool, value);
}

SQLLEN get_buffer_length(SQLLEN octet_length, int c_type) {
    SQLLEN fixed = fixed_size(c_type);
    return fixed > 0 ? fixed : octet_length;
}

VALUE* extract_value_from_param(STMT* stmt, SQLPOINTER data, SQLLEN* length_ptr, int c_type, int c_precision,
                                SQLLEN* indicator_ptr, int sql_type, int sql_interval_code, SQLLEN octet_length,
                                MEM_HANDLE pool, VALUE* so_far, int precision, int scale) {
    const bool first_piece = is_started_value(so_far);
    VALUE* earlier = first_piece ? nullptr : so_far;
    if (c_type == SQL_C_DEFAULT) c_type = default_c_type(sql_type);

    Request r{stmt, data, length_ptr, c_type, c_precision, sql_type, sql_interval_code, octet_length, pool, precision, scale};
    const bool joins = is_character_target(sql_type) || is_binary_target(sql_type) || is_long_target(sql_type);
    // Only character and binary data may be sent in pieces, for a parameter
    // of any type; pieces the target does not join itself are kept as they
    // come and converted once all of them have come (finish_param_pieces).
    if (earlier && !takes_pieces(c_type)) return fail(stmt, "HY019", "Non-character and non-binary data sent in pieces");
    const bool collects = so_far && takes_pieces(c_type) && !target_joins(c_type, sql_type);

    const bool null = (indicator_ptr && *indicator_ptr == SQL_NULL_DATA) ||
                      (length_ptr && *length_ptr == SQL_NULL_DATA);
    if (null && earlier) return fail(stmt, "HY020", "Attempt to concatenate a null value");
    VALUE* result = nullptr;
    if (null && !joins) {
        const int32_t type = sql_type == SQL_BIT ? VT_BIT : sql_to_value_type(sql_type);
        if (sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) {
            // The NULL keeps its interval code, as CAST's NULLs do.
            result = null_value(stmt, pool, type);
            if (result) result->data.iv.interval_type = static_cast<SQLINTERVAL>(sql_type - 100);
        } else if (type != 0 && type != VT_LONG_CHAR && type != VT_LONG_BINARY) {
            result = null_value(stmt, pool, type);
        } else {
            return restricted(stmt);
        }
    } else if (null) {
        int32_t type = is_character_target(sql_type) ? VT_CHAR
                       : is_binary_target(sql_type)  ? VT_BINARY
                       : sql_type == SQL_LONGVARBINARY ? VT_LONG_BINARY
                                                       : VT_LONG_CHAR;
        result = null_value(stmt, pool, type);
    } else if (!data) {
        // A zero-length piece needs no buffer.
        const bool empty = length_ptr && *length_ptr == 0;
        if (!((joins || collects) && empty)) {
            if (sql_type == SQL_LONGVARCHAR || sql_type == SQL_WLONGVARCHAR)
                return general(stmt,
                               "internal error, src_data_ptr == NULL and ( ind_ptr == NULL or *ind_ptr != SQL_NULL_DATA )");
            return fail(stmt, "HY009", "Invalid use of null pointer");
        }
        r.data = "";
    }
    if (!result && collects) {
        result = collect_piece(r, earlier);
    } else if (!result) {
        if (!null) {
            switch (sql_type) {
                case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
                case SQL_BINARY: case SQL_VARBINARY:
                    result = joined_target(r, earlier);
                    break;
                case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: case SQL_LONGVARBINARY:
                    result = long_target(r, earlier);
                    break;
                case SQL_NUMERIC: case SQL_DECIMAL: result = exact_target(r); break;
                case SQL_INTEGER: case SQL_SMALLINT: case SQL_TINYINT: result = integer_target(r); break;
                case SQL_BIGINT: result = bigint_target(r); break;
                case SQL_BIT: result = bit_target(r); break;
                case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE: result = real_target(r); break;
                case SQL_DATE: case SQL_TYPE_DATE: result = datetime_target(r, DT_DATE); break;
                case SQL_TIME: case SQL_TYPE_TIME: result = datetime_target(r, DT_TIME); break;
                case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: result = datetime_target(r, DT_TIMESTAMP); break;
                default:
                    if (sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND)
                        result = interval_target(r);
                    else
                        return restricted(stmt);
                    break;
            }
        }
    }
    if (!result) return nullptr;
    // The started marker gives way to the first piece.
    if (first_piece && result != so_far) release_value(pool, so_far);
    return result;
}
