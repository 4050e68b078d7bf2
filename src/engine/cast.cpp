// eval_cast: the conversion of a run-time value to an SQL type, for CAST and
// every implicit type change of the engine.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/cast.h"
#include "engine/eval_internal.h"
#include "sql/literal_parser.h"
#include "support/datetime.h"
#include "support/numeric.h"
#include "support/utf8_text.h"

namespace {

// Converts a run-time value to a requested SQL type. A CAST node's declared type is first reduced
// to a plain target description; null sources are answered at once with a typed null, and other
// sources go to one converter chosen by the target type, which builds a new value. Converters then
// branch on the source type and share the helpers that read text, bytes and whole numbers. Errors
// are raised through the evaluation context and do not return, so the code after a check relies on
// it having passed.
bool is_interval(const VALUE* v) { return v->type == VT_INTERVAL_YM || v->type == VT_INTERVAL_DS; }
// The range covers the single-field and the multi-field interval types. Their codes lie 100 above
// the interval codes, so SQL_INTERVAL_YEAR (101) becomes SQL_IS_YEAR (1) by subtracting 100.
bool is_interval_type(int t) { return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND; }

[[noreturn]] void underflow(EVALCTX* ctx) { evaluate_distinct_error(ctx, "HY000", "Underflow in CAST"); }
[[noreturn]] void out_of_range(EVALCTX* ctx) { evaluate_distinct_error(ctx, "22003", "Numeric value out of range"); }

// The text a character source gives: a long one up to max characters.
std::string source_text(EVALCTX* ctx, VALUE* source, size_t max) {
    if (source->type == VT_LONG_CHAR) {
        bool is_null;
        return read_long_value(ctx, source, max, &is_null);
    }
    return eval_value_text(ctx, source);
}

// The first bytes of a binary source (a long one up to max bytes).
std::string source_bytes(EVALCTX* ctx, VALUE* source, size_t max) {
    if (source->type == VT_LONG_BINARY) {
        bool is_null;
        return read_long_value(ctx, source, max, &is_null);
    }
    // A missing buffer or a length of zero or less counts as no bytes, which structure_from_bytes
    // then refuses as too short.
    if (!source->data.b || source->length <= 0) return std::string();
    return std::string(reinterpret_cast<const char*>(source->data.b), static_cast<size_t>(source->length));
}

bool is_binary_source(const VALUE* v) { return v->type == VT_BINARY || v->type == VT_LONG_BINARY; }
bool is_text_source(const VALUE* v) { return v->type == VT_CHAR || v->type == VT_LONG_CHAR; }

// A fixed-size structure from the front of a binary source.
template <typename T>
T structure_from_bytes(EVALCTX* ctx, VALUE* source, size_t size = sizeof(T)) {
    std::string bytes = source_bytes(ctx, source, 256);
    // Too few bytes is an error, while surplus bytes are ignored: a 4-byte integer is refused from
    // 3 bytes and taken from the first 4 of 6.
    if (bytes.size() < size) underflow(ctx);
    // Zeroed first, so that when size is smaller than the structure the rest of it has a defined
    // value.
    T out{};
    std::memcpy(&out, bytes.data(), size < sizeof(T) ? size : sizeof(T));
    return out;
}

// Digits of a whole number (a sign and blanks before them) as a 64-bit
// integer; 22003 past 64 bits.
int64_t text_to_bigint(EVALCTX* ctx, const std::string& text) {
    // strtoll reports overflow through errno and does not clear it on success, so an older ERANGE
    // would otherwise be taken for this one.
    errno = 0;
    long long n = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) out_of_range(ctx);
    return n;
}

// The longest text read as a number: far past what any number needs, short
// enough that a long value is never read whole for it.
constexpr size_t kLongestNumberText = 1024;

// The text of a character source that is to be read as a number. A text
// that is not wholly a number (blanks around it allowed) is 22018: read by
// its leading digits, 'abc' would be written as 0 and '12abc' as 12.
std::string number_text(EVALCTX* ctx, VALUE* source) {
    // Asks for one character more than allowed, so that a longer text shows up as too long and is
    // not accepted as a cut-off number.
    std::string text = source_text(ctx, source, kLongestNumberText + 1);
    // The zero byte is looked for separately because the number check takes a C string and would
    // stop there: '12' followed by a zero byte and 'abc' would pass as 12.
    if (text.size() > kLongestNumberText || text.find('\0') != std::string::npos || !text_is_number(text.c_str()))
        evaluate_distinct_error(ctx, "22018", "Invalid character value for cast specification");
    return text;
}

// The exact value of a number text; false when its integral part passes
// 38 digits (text already checked by number_text).
bool exact_number(const std::string& text, SQL_NUMERIC_STRUCT* out) {
    return text_to_numeric_exact(text.c_str(), out) == VALUE_OK;
}

// A number text as a double; 22003 beyond a double's range.
double text_to_double(EVALCTX* ctx, const std::string& text) {
    errno = 0;
    double d = std::strtod(text.c_str(), nullptr);
    // ERANGE is also set for numbers too close to zero, and these are accepted as strtod returns
    // them. 1e400 gives infinity and is refused; 1e-400 is not.
    if (errno == ERANGE && std::isinf(d)) out_of_range(ctx);
    return d;
}

// Both limits are allowed: 2147483647 passes and 2147483648 is 22003.
int32_t checked_int32(EVALCTX* ctx, int64_t n) {
    if (n < INT32_MIN || n > INT32_MAX) out_of_range(ctx);
    return static_cast<int32_t>(n);
}

// Drops the fraction toward zero, so -2.9 gives -2. NaN needs its own test because it compares
// false with both limits, and converting it, or a number out of range, to an integer is undefined
// in C++.
int64_t double_to_bigint(EVALCTX* ctx, double d) {
    // 2^63 is the first double past the range.
    if (std::isnan(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) out_of_range(ctx);
    return static_cast<int64_t>(d);
}

// An exact numeric's whole part, toward zero; 22003 past 64 bits.
int64_t numeric_whole(EVALCTX* ctx, const SQL_NUMERIC_STRUCT& num) {
    char text[64];
    numeric_to_string(&num, text, sizeof text, nullptr);
    // Cutting the printed number at the point is what drops the fraction, whatever the sign:
    // -12.75 becomes "-12".
    if (char* point = std::strchr(text, '.')) *point = 0;
    return text_to_bigint(ctx, text);
}

// The whole part (toward zero) of a character source that is wholly a
// number; 22018 for other text, 22003 past 64 bits.
int64_t text_whole_number(EVALCTX* ctx, VALUE* source) {
    SQL_NUMERIC_STRUCT num;
    // The text goes through an exact numeric and not a double, so a large 64-bit number keeps its
    // last digits. One with too many digits for a numeric is refused here, one past 64 bits in the
    // next step.
    if (!exact_number(number_text(ctx, source), &num)) out_of_range(ctx);
    return numeric_whole(ctx, num);
}

// A whole number from any numeric, bit or interval source (64-bit).
bool whole_number(EVALCTX* ctx, VALUE* source, int64_t* out) {
    switch (source->type) {
        case VT_INTEGER:
        case VT_BIT: *out = source->data.i; return true;
        case VT_BIGINT: *out = source->data.big; return true;
        case VT_DOUBLE: *out = double_to_bigint(ctx, source->data.d); return true;
        case VT_NUMERIC: *out = numeric_whole(ctx, source->data.num); return true;
        case VT_INTERVAL_YM:
        case VT_INTERVAL_DS: *out = interval_leading_value(source->data.iv); return true;
        default: return false;
    }
}

// The null keeps the type of the target, so an expression has the same type whether or not its
// value is null. A target that is not listed gives a plain VT_NULL.
VALUE* null_of(EVALCTX* ctx, const CAST_TARGET* target) {
    int t = target->sql_type;
    int type = VT_NULL;
    switch (t) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: type = VT_CHAR; break;
        case SQL_NUMERIC: case SQL_DECIMAL: type = VT_NUMERIC; break;
        case SQL_INTEGER: case SQL_SMALLINT: case SQL_TINYINT: type = VT_INTEGER; break;
        case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE: type = VT_DOUBLE; break;
        case SQL_DATE: case SQL_TYPE_DATE: type = VT_DATE; break;
        case SQL_TIME: case SQL_TYPE_TIME: type = VT_TIME; break;
        case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: type = VT_TIMESTAMP; break;
        case SQL_BIT: type = VT_BIT; break;
        case SQL_BIGINT: type = VT_BIGINT; break;
        case SQL_BINARY: case SQL_VARBINARY: type = VT_BINARY; break;
        case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: type = VT_LONG_CHAR; break;
        case SQL_LONGVARBINARY: type = VT_LONG_BINARY; break;
        default:
            if (is_interval_type(t)) type = interval_value_type(t - 100);
            break;
    }
    VALUE* v = eval_null_value(ctx, type);
    // A null interval also carries its interval code and precisions, which the value type alone
    // does not tell: several interval codes share one value type.
    if (is_interval_type(t)) {
        v->data.iv.interval_type = static_cast<SQLINTERVAL>(t - 100);
        v->lead_precision = target->lead_precision;
        v->frac_precision = target->frac_precision;
    }
    return v;
}

VALUE* to_character(EVALCTX* ctx, const CAST_TARGET* target, VALUE* source) {
    std::string text = source_text(ctx, source, SIZE_MAX);
    // CHAR(n) is blank-padded to its length in characters; VARCHAR keeps the
    // text as it is.
    if (target->sql_type == SQL_CHAR && target->length > 0) {
        // Characters are counted, not bytes: 'é' cast to CHAR(3) gets two blanks and then takes 4
        // bytes in UTF-8.
        const int64_t characters = utf8_count(text);
        if (characters < target->length) text.append(static_cast<size_t>(target->length - characters), ' ');
    }
    VALUE* v = eval_new_value(ctx);
    eval_check_status(ctx, set_value_to_exact_text(v, text.data(), static_cast<int64_t>(text.size()), ctx->pool));
    return v;
}

// A new exact number of n's precision and scale.
VALUE* numeric_value(EVALCTX* ctx, const SQL_NUMERIC_STRUCT& n) {
    VALUE* v = eval_new_value(ctx);
    v->type = VT_NUMERIC;
    v->data.num = n;
    v->precision = n.precision;
    v->scale = n.scale;
    v->length = sizeof(SQL_NUMERIC_STRUCT);
    return v;
}

// The branches leave their result in status, and one check after the switch raises the error for
// them. Sources with no numeric reading, such as dates, give 0.
VALUE* to_numeric(EVALCTX* ctx, const CAST_TARGET* target, VALUE* source) {
    int p = target->precision, s = target->scale;
    SQL_NUMERIC_STRUCT n{};
    n.sign = 1;
    int status = VALUE_OK;
    switch (source->type) {
        case VT_INTEGER:
        case VT_BIT: status = int_to_numeric(source->data.i, &n, p, s); break;
        case VT_DOUBLE: status = double_to_numeric(source->data.d, &n, p, s); break;
        case VT_BIGINT: status = bigint_to_numeric(source->data.big, &n, p, s); break;
        case VT_NUMERIC: status = numeric_rescale(&source->data.num, p, s, &n); break;
        case VT_CHAR:
        case VT_LONG_CHAR: status = create_numeric(number_text(ctx, source).c_str(), &n, p, s); break;
        case VT_BINARY:
        // The bytes are taken as a complete numeric structure with its own precision and scale;
        // the target's are not applied.
        case VT_LONG_BINARY: n = structure_from_bytes<SQL_NUMERIC_STRUCT>(ctx, source); break;
        case VT_INTERVAL_YM:
        case VT_INTERVAL_DS: status = bigint_to_numeric(interval_leading_value(source->data.iv), &n, p, s); break;
        default: status = int_to_numeric(0, &n, p, s); break;
    }
    eval_check_status(ctx, status);
    return numeric_value(ctx, n);
}

// Sources other than binary pass through 64 bits and are narrowed at the end, so one range check
// covers them: '2147483648' is read without trouble and then refused by checked_int32. Fractions
// are dropped, 7.9 giving 7.
VALUE* to_integer(EVALCTX* ctx, VALUE* source) {
    int64_t n = 0;
    if (is_text_source(source)) n = text_whole_number(ctx, source);
    else if (is_binary_source(source)) n = structure_from_bytes<int32_t>(ctx, source);
    else if (!whole_number(ctx, source, &n)) n = 0;
    VALUE* v = eval_new_value(ctx);
    set_value_to_int(v, checked_int32(ctx, n));
    return v;
}

// Text must be wholly a number, binary must hold at least the 8 bytes of a double, and an interval
// gives its leading field. Types not listed give 0.
VALUE* to_double(EVALCTX* ctx, VALUE* source) {
    double d = 0;
    switch (source->type) {
        case VT_INTEGER: case VT_BIT: case VT_DOUBLE: case VT_NUMERIC: case VT_BIGINT:
            d = get_double_from_value(source);
            break;
        case VT_CHAR:
        case VT_LONG_CHAR: d = text_to_double(ctx, number_text(ctx, source)); break;
        case VT_BINARY:
        case VT_LONG_BINARY: d = structure_from_bytes<double>(ctx, source); break;
        case VT_INTERVAL_YM:
        case VT_INTERVAL_DS: d = static_cast<double>(interval_leading_value(source->data.iv)); break;
        default: break;
    }
    VALUE* v = eval_new_value(ctx);
    set_value_to_double(v, d);
    return v;
}

// Works like to_integer but needs no narrowing check, since the helpers have already refused
// whatever does not fit 64 bits. A binary source must hold at least 8 bytes.
VALUE* to_bigint(EVALCTX* ctx, VALUE* source) {
    int64_t n = 0;
    if (is_text_source(source)) n = text_whole_number(ctx, source);
    else if (is_binary_source(source)) n = structure_from_bytes<int64_t>(ctx, source);
    else if (!whole_number(ctx, source, &n)) n = 0;
    VALUE* v = eval_new_value(ctx);
    set_value_to_bigint(v, n);
    return v;
}

// Tests the source against zero without rounding it first, so 0.5 is on although to_integer would
// make it 0. A binary source is judged by its first byte.
VALUE* to_bit(EVALCTX* ctx, VALUE* source) {
    bool on = false;
    switch (source->type) {
        case VT_INTEGER: case VT_BIT: on = source->data.i != 0; break;
        case VT_BIGINT: on = source->data.big != 0; break;
        case VT_DOUBLE: on = source->data.d != 0.0; break;
        case VT_NUMERIC: on = !numeric_is_zero(&source->data.num); break;
        case VT_CHAR:
        case VT_LONG_CHAR: {
            // Any number but zero is on, as for the numeric sources; one past
            // 38 digits is not zero.
            SQL_NUMERIC_STRUCT num;
            // The order matters: num is looked at only when exact_number has filled it.
            on = !exact_number(number_text(ctx, source), &num) || !numeric_is_zero(&num);
            break;
        }
        case VT_BINARY:
        case VT_LONG_BINARY: on = structure_from_bytes<unsigned char>(ctx, source) != 0; break;
        case VT_INTERVAL_YM:
        case VT_INTERVAL_DS: on = interval_leading_value(source->data.iv) != 0; break;
        default: break;
    }
    VALUE* v = eval_new_value(ctx);
    set_value_to_bit(v, on ? 1 : 0);
    return v;
}

// Numbers, dates and intervals are copied as they lie in memory, each with the fixed size of its
// structure. structure_from_bytes reads the same layout, so such a value can be cast to binary and
// back.
VALUE* to_binary(EVALCTX* ctx, const CAST_TARGET* target, VALUE* source) {
    std::string bytes;
    bool data_length_is_source = false;
    auto put = [&bytes](const void* p, size_t n) { bytes.assign(static_cast<const char*>(p), n); };
    switch (source->type) {
        case VT_INTEGER: put(&source->data.i, 4); break;
        case VT_DOUBLE: put(&source->data.d, 8); break;
        case VT_BIT: bytes.assign(1, source->data.i ? '\1' : '\0'); break;
        case VT_BIGINT: put(&source->data.big, 8); break;
        case VT_CHAR:
            bytes = eval_value_text(ctx, source);
            // Marks the sources whose real byte count must survive the padding done below.
            data_length_is_source = true;
            break;
        case VT_BINARY:
            bytes = source_bytes(ctx, source, SIZE_MAX);
            data_length_is_source = true;
            break;
        case VT_DATE: put(&source->data.date, 6); break;
        case VT_TIME: put(&source->data.time, 6); break;
        case VT_TIMESTAMP: put(&source->data.ts, 16); break;
        case VT_NUMERIC: put(&source->data.num, 19); break;
        case VT_INTERVAL_YM:
        case VT_INTERVAL_DS: put(&source->data.iv, 28); break;
        case VT_LONG_CHAR:
        case VT_LONG_BINARY: {
            bool is_null;
            bytes = read_long_value(ctx, source, 256, &is_null);
            break;
        }
        default: break;
    }
    size_t size = bytes.size();
    if (target->sql_type == SQL_BINARY && target->length > 0) {
        // Too long a source is an error for BINARY(n) and is not cut. VARBINARY does not come here
        // and takes the size of its source.
        if (static_cast<size_t>(target->length) < bytes.size())
            evaluate_distinct_error(ctx, "HY000", "Overflow in CAST");
        size = static_cast<size_t>(target->length);
    }
    std::string buffer(size, '\0');
    // size is at least bytes.size() here, as a larger source was refused above, so the copy fits
    // and what is left of the buffer stays zero.
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    VALUE* v = eval_new_value(ctx);
    eval_check_status(ctx, set_value_to_binary(v, buffer.data(), static_cast<int64_t>(size), ctx->pool));
    v->declared_length = static_cast<int64_t>(size);
    // For text and binary sources length tells the real data and declared_length the padded size:
    // 'abc' cast to BINARY(10) has 10 bytes, a declared length of 10 and a length of 3.
    if (data_length_is_source) v->length = static_cast<int64_t>(bytes.size());
    return v;
}

VALUE* to_datetime(EVALCTX* ctx, int kind, VALUE* source) {
    VALUE* v = eval_new_value(ctx);
    // The guard holds the new value while the steps below can fail; the successful returns take it
    // out with release().
    ValueGuard guard(ctx, v);
    v->type = kind;
    // 16 and 6 are the sizes of the timestamp structure and of the date and time structures, the
    // same that to_binary copies.
    v->length = kind == VT_TIMESTAMP ? 16 : 6;
    std::memset(&v->data, 0, sizeof v->data);
    if (is_text_source(source)) {
        std::string text = source_text(ctx, source, 256);
        // The parsers are given the escape form. Plain text is wrapped, so 2024-01-31 becomes {d
        // '2024-01-31' }, while text that already starts with a brace is passed on as it is.
        if (text.empty() || text[0] != '{') {
            const char* open = kind == VT_DATE ? "{d '" : kind == VT_TIME ? "{t '" : "{ts '";
            text = open + text + "' }";
        }
        int rc = kind == VT_DATE   ? parse_date_value(ctx->statement, text.data(), &v->data.date)
                 : kind == VT_TIME ? parse_time_value(ctx->statement, text.data(), &v->data.time)
                                   : parse_timestamp_value(ctx->statement, text.data(), &v->data.ts);
        // The parser has posted 22007 "Invalid datetime format".
        if (rc != 0) evaluate_posted_error(ctx);
        return guard.release();
    }
    if (is_binary_source(source)) {
        if (kind == VT_TIMESTAMP)
            v->data.ts = structure_from_bytes<SQL_TIMESTAMP_STRUCT>(ctx, source);
        else if (kind == VT_DATE)
            v->data.date = structure_from_bytes<SQL_DATE_STRUCT>(ctx, source);
        else
            v->data.time = structure_from_bytes<SQL_TIME_STRUCT>(ctx, source);
        return guard.release();
    }
    // A mere reference into the data union; its fields may be read only where the source type is
    // known to be VT_TIMESTAMP.
    const auto& ts = source->data.ts;
    switch (kind) {
        case VT_DATE:
            if (source->type == VT_DATE) v->data.date = source->data.date;
            else if (source->type == VT_TIMESTAMP) v->data.date = {ts.year, ts.month, ts.day};
            break;
        case VT_TIME:
            if (source->type == VT_TIME) v->data.time = source->data.time;
            else if (source->type == VT_TIMESTAMP) v->data.time = {ts.hour, ts.minute, ts.second};
            break;
        default:
            if (source->type == VT_TIMESTAMP) {
                v->data.ts = ts;
            } else if (source->type == VT_DATE) {
                const auto& d = source->data.date;
                v->data.ts = {d.year, d.month, d.day, 0, 0, 0, 0};
            } else if (source->type == VT_TIME) {
                const auto& t = source->data.time;
                // A time has no date of its own, so the current one is filled in, with a fraction
                // of 0: 10:30:00 becomes today at 10:30:00.
                v->data.ts = {static_cast<SQLSMALLINT>(current_year()), static_cast<SQLUSMALLINT>(current_month()),
                              static_cast<SQLUSMALLINT>(current_day()), t.hour, t.minute, t.second, 0};
            }
            break;
    }
    return guard.release();
}

// The field is chosen by iv->interval_type, which must be set beforehand. Multi-field types change
// nothing, and the sign is kept apart by the caller.
void set_single_field(SQL_INTERVAL_STRUCT* iv, SQLUINTEGER n) {
    switch (iv->interval_type) {
        case SQL_IS_YEAR: iv->intval.year_month.year = n; break;
        case SQL_IS_MONTH: iv->intval.year_month.month = n; break;
        case SQL_IS_DAY: iv->intval.day_second.day = n; break;
        case SQL_IS_HOUR: iv->intval.day_second.hour = n; break;
        case SQL_IS_MINUTE: iv->intval.day_second.minute = n; break;
        case SQL_IS_SECOND: iv->intval.day_second.second = n; break;
        default: break;
    }
}

VALUE* to_interval(EVALCTX* ctx, const CAST_TARGET* target, VALUE* source) {
    const int code = target->sql_type - 100;
    VALUE* v = eval_new_value(ctx);
    ValueGuard guard(ctx, v);
    v->type = interval_value_type(code);
    v->length = sizeof(SQL_INTERVAL_STRUCT);
    v->lead_precision = target->lead_precision;
    v->frac_precision = target->frac_precision;
    std::memset(&v->data, 0, sizeof v->data);
    v->data.iv.interval_type = static_cast<SQLINTERVAL>(code);
    v->data.iv.interval_sign = SQL_FALSE;
    if (is_text_source(source)) {
        // The literal parser wraps the text in the target's qualifier itself.
        std::string text = source_text(ctx, source, 256);
        if (parse_interval_value(ctx->statement, text.c_str(), v, code) != 0) evaluate_posted_error(ctx);
        // The target's precisions are set again because the parser was handed v and may have put
        // its own there. A zero in the target means none was given, and the parsed one stays.
        if (target->lead_precision) v->lead_precision = target->lead_precision;
        if (target->frac_precision) v->frac_precision = target->frac_precision;
        return guard.release();
    }
    if (is_binary_source(source)) {
        // 28 is the number of bytes to_binary writes for an interval, so its output is long enough
        // to be read back.
        v->data.iv = structure_from_bytes<SQL_INTERVAL_STRUCT>(ctx, source, 28);
        return guard.release();
    }
    // A plain integer can fill one field, so it is accepted for the codes from YEAR to SECOND and
    // not for ranges such as DAY TO SECOND.
    const bool single = code >= SQL_CODE_YEAR && code <= SQL_CODE_SECOND;
    if (single && (source->type == VT_INTEGER || source->type == VT_BIGINT)) {
        int64_t n = source->type == VT_INTEGER ? source->data.i : source->data.big;
        // Negated as an unsigned number, because the smallest 64-bit integer has no positive
        // counterpart and negating it as signed would overflow. -5 gives a magnitude of 5, and the
        // sign is stored separately.
        uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
        // Interval fields are 32-bit unsigned, so 4294967295 is the largest magnitude that fits.
        if (magnitude > UINT32_MAX) evaluate_distinct_error(ctx, "22015", "Interval field overflow");
        v->data.iv.interval_sign = n < 0 ? SQL_TRUE : SQL_FALSE;
        set_single_field(&v->data.iv, static_cast<SQLUINTEGER>(magnitude));
    } else if (is_interval(source)) {
        if (!convert_interval(source->data.iv, code, &v->data.iv))
            evaluate_distinct_error(ctx, "22015", "Interval field overflow");
    }
    return guard.release();
}

}  // namespace

// Reads a text as a number when no target type is given. The exact form is tried first, so '12.50'
// stays a numeric; a text with more whole digits than a numeric holds, say 40, becomes a double
// and loses its last digits.
VALUE* eval_text_as_number(EVALCTX* ctx, VALUE* text) {
    const std::string digits = number_text(ctx, text);
    SQL_NUMERIC_STRUCT num;
    if (!exact_number(digits, &num)) {
        const double d = text_to_double(ctx, digits);
        VALUE* v = eval_new_value(ctx);
        set_value_to_double(v, d);
        return v;
    }
    return numeric_value(ctx, num);
}

VALUE* eval_cast_to(const CAST_TARGET* target, EVALCTX* ctx, VALUE* source) {
    // Nulls must be dealt with before the switch, since the converters read the source's data
    // without testing for null.
    if (!source || value_is_null(source)) return null_of(ctx, target);
    const int t = target->sql_type;
    switch (t) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
            return to_character(ctx, target, source);
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            return to_numeric(ctx, target, source);
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_TINYINT:
            return to_integer(ctx, source);
        case SQL_FLOAT:
        case SQL_REAL:
        case SQL_DOUBLE:
            return to_double(ctx, source);
        case SQL_BIGINT:
            return to_bigint(ctx, source);
        case SQL_BIT:
            return to_bit(ctx, source);
        case SQL_BINARY:
        case SQL_VARBINARY:
            return to_binary(ctx, target, source);
        case SQL_DATE:
        case SQL_TYPE_DATE:
            return to_datetime(ctx, VT_DATE, source);
        case SQL_TIME:
        case SQL_TYPE_TIME:
            return to_datetime(ctx, VT_TIME, source);
        case SQL_TIMESTAMP:
        case SQL_TYPE_TIMESTAMP:
            return to_datetime(ctx, VT_TIMESTAMP, source);
        default:
            if (is_interval_type(t)) return to_interval(ctx, target, source);
            // LONGVARCHAR, LONGVARBINARY and types without a conversion: the
            // value as it is.
            return eval_copy(ctx, source);
    }
}

// Translates the declared type into a CAST_TARGET. Where the node has no type, or the type has no
// precision and scale, the starting values of target stay in force.
VALUE* eval_cast(CAST_NODE* cast, EVALCTX* ctx, VALUE* source) {
    const DATA_TYPE_NODE* type = cast->type;
    CAST_TARGET target{0, 0, 15, 0, 0, 0};
    if (type) {
        target.sql_type = type->sql_type;
        target.length = type->length;
        if (type->prec_scale) {
            target.precision = type->prec_scale->precision;
            target.scale = type->prec_scale->scale;
        }
        if (is_interval_type(type->sql_type)) {
            // For an interval the type's own length comes first, then the general precision, then
            // 0. A type with length 0 and a precision and scale of 4 and 2 gives a leading
            // precision of 4 and, without a frac_precision, a fraction precision of 2.
            target.lead_precision = type->length ? type->length : (type->prec_scale ? type->prec_scale->precision : 0);
            target.frac_precision =
                type->frac_precision ? type->frac_precision : (type->prec_scale ? type->prec_scale->scale : 0);
        }
    }
    return eval_cast_to(&target, ctx, source);
}
