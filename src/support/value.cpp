// VALUE records: making, copying, releasing, reading, comparing and text forms.
#include "support/value.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/longbuf.h"

// Makes, copies, sets, reads, compares and prints VALUE records, whose type field says which
// member of the data union is live. Character and binary bytes sit in a separate block that the
// value owns: the text and binary setters get it from a pool and point data.s at it, while the
// number setters overwrite that pointer and leave block in place for reuse. The numeric getters,
// the comparison and the text output check for NULL before they read data. Operations that can
// fail only return a status; the caller turns it into a SQLSTATE and a message with the two
// lookups that come first.
const char* value_status_sqlstate(int status) {
    switch (status) {
        case VALUE_OK: return "00000";
        case VALUE_OVERFLOW: return "22003";
        case VALUE_DIVISION_BY_ZERO: return "22012";
        case VALUE_DATETIME_OVERFLOW: return "22008";
        case VALUE_INTERVAL_OVERFLOW: return "22015";
        case VALUE_BAD_TEXT: return "22018";
        case VALUE_NO_MEMORY: return "HY001";
        case VALUE_TRUNCATED: return "01004";
        // VALUE_TYPE_MISMATCH has no case of its own and lands here, as does a code outside the
        // enum.
        default: return "HY000";
    }
}

// Keep this switch in step with value_status_sqlstate: a status added to one but not the other
// would pair a specific SQLSTATE with the generic message, or the reverse.
const char* value_status_message(int status) {
    switch (status) {
        case VALUE_OK: return "";
        case VALUE_OVERFLOW: return "Numeric value out of range";
        case VALUE_DIVISION_BY_ZERO: return "Division by zero";
        case VALUE_DATETIME_OVERFLOW: return "Datetime field overflow";
        case VALUE_INTERVAL_OVERFLOW: return "Interval field overflow";
        case VALUE_BAD_TEXT: return "Invalid character value for cast specification";
        case VALUE_NO_MEMORY: return "Memory allocation error";
        case VALUE_TRUNCATED: return "String data, right truncated";
        default: return "Unsupported value types in operation";
    }
}

// ---- Making, copying and releasing ----------------------------------------

VALUE* NewValue(MEM_HANDLE pool, int64_t data_length) {
    // The pool is required here, unlike in the functions that can fall back on a value's own pool.
    // The type and length are not set even when a block is made, so the caller fills them in.
    if (!pool || data_length < 0) return nullptr;
    VALUE* v = newNodeOf<VALUE>(NODE_VALUE, pool);
    if (!v) return nullptr;
    v->pool = pool;
    if (data_length > 0) {
        // One byte more than asked, so that a full-length text still has room
        // for its terminating NUL.
        if (static_cast<uint64_t>(data_length) >= SIZE_MAX / 2) {
            // Where size_t has 64 bits the limit equals INT64_MAX, so this test also keeps
            // data_length + 1 from overflowing. The node already exists by now, so each failure
            // from here on has to give it back.
            tv_mem_free(pool, v);
            return nullptr;
        }
        void* block = tv_mem_calloc(pool, static_cast<size_t>(data_length) + 1);
        if (!block) {
            tv_mem_free(pool, v);
            return nullptr;
        }
        v->block = block;
        v->capacity = data_length + 1;
        v->data.s = static_cast<char*>(block);
    }
    return v;
}

// The pool argument is ignored, since each free finds the pool from the block itself. The data
// block goes first because its address is read from the value. A LONGBUF is left alone, as copies
// of the value may share it.
void release_value(MEM_HANDLE, VALUE* value) {
    if (!value) return;
    // Blocks are freed through their own pool (recorded in each block).
    if (value->block) tv_mem_free(nullptr, value->block);
    tv_mem_free(nullptr, value);
}

// Grows the block without changing type, length or indicator. Growth never happens in place: a new
// zero-filled block takes over the old contents, so pointers a caller kept into the old block are
// dead after a successful call that had to grow.
int reserve_value_data(VALUE* value, int64_t size, MEM_HANDLE pool) {
    if (!value || size < 0) return VALUE_NO_MEMORY;
    // A block that is already large enough is kept as it is, with its old bytes, so only newly
    // obtained room is known to be zero.
    if (value->block && value->capacity >= size) return VALUE_OK;
    MEM_HANDLE from = pool ? pool : value->pool;
    if (!from || static_cast<uint64_t>(size) >= SIZE_MAX / 2) return VALUE_NO_MEMORY;
    // Small requests are rounded up to 16 bytes, so a value that goes from a 3-byte text to a
    // 10-byte one keeps its block.
    size_t want = static_cast<size_t>(size < 16 ? 16 : size);
    void* block = tv_mem_calloc(from, want);
    if (!block) return VALUE_NO_MEMORY;
    void* old = value->block;
    if (old) {
        // The whole old capacity is copied, not just the used length. It fits, because this point
        // is reached only when the capacity was below size.
        std::memcpy(block, old, static_cast<size_t>(value->capacity));
        // The data union may hold a number or a date instead of a pointer, so data.s is redirected
        // only if it held the old block's address. The test has to come before the free.
        bool pointed = value->data.s == old;
        tv_mem_free(nullptr, old);
        if (pointed) value->data.s = static_cast<char*>(block);
    }
    value->block = block;
    value->capacity = static_cast<int64_t>(want);
    // A value that had no pool adopts the one its block came from, so that later calls can pass
    // none.
    if (!value->pool) value->pool = from;
    return VALUE_OK;
}

namespace {

// Length of the bytes a character or binary value carries.
int64_t data_bytes(const VALUE* v) {
    // A positive length is taken as it stands, even if the text ends earlier at a NUL, so this is
    // an upper bound that serves for sizing a block. With length 0 or below, the text is measured
    // to its NUL. For the bytes really in use see value_text_length.
    if (v->type == VT_CHAR) return v->data.s ? (v->length > 0 ? v->length : static_cast<int64_t>(std::strlen(v->data.s))) : 0;
    if (v->type == VT_BINARY) return v->data.b ? (v->length > 0 ? v->length : 0) : 0;
    return 0;
}

// Copies every field of source into target except the ones naming target's
// own memory, then the character or binary data into target's block.
int copy_into(VALUE* target, const VALUE* source, MEM_HANDLE pool) {
    // The target's own pool wins over the argument, so a value's block stays in the same pool as
    // the value. The pool, block, capacity and kind are saved here because the structure copy
    // below overwrites them.
    MEM_HANDLE own_pool = target->pool ? target->pool : pool;
    void* block = target->block;
    int64_t capacity = target->capacity;
    void* retired = nullptr;
    int32_t kind = target->kind;
    int64_t bytes = data_bytes(source);
    bool has_data = (source->type == VT_CHAR || source->type == VT_BINARY) && source->data.s;
    // A new block when needed; the old one goes only after the copy (the
    // source's data may live in it).
    if (has_data && (!block || capacity < bytes + 1)) {
        // Both failure returns come before anything in target is written, so a failed copy leaves
        // it as it was.
        if (!own_pool || static_cast<uint64_t>(bytes) >= SIZE_MAX / 2) return VALUE_NO_MEMORY;
        size_t want = static_cast<size_t>(bytes + 1 < 16 ? 16 : bytes + 1);
        void* fresh = tv_mem_alloc(own_pool, want);
        if (!fresh) return VALUE_NO_MEMORY;
        retired = block;
        block = fresh;
        capacity = static_cast<int64_t>(want);
    }
    // Taken before the structure copy and used after it. If the source's data lies in target's old
    // block, that block is still allocated at this point, because it is freed only at the end.
    const void* src_data = source->data.s;
    // Copies the source's block, capacity and pool along with the rest; the four assignments that
    // follow must put target's own back, or two values would own and free the same block.
    std::memmove(target, source, sizeof(VALUE));
    target->kind = kind;
    target->pool = own_pool;
    target->block = block;
    target->capacity = capacity;
    if (has_data) {
        // Character text ends at its first NUL: a read buffer as long as its
        // column holds mostly unused room, which is not copied.
        const int64_t used = source->type == VT_CHAR ? value_text_length(source) : bytes;
        // The bytes may overlap when target's block is reused and the source points into it, hence
        // memmove. For a column buffer with length 100 that holds "abc", used is 3: three bytes
        // and a NUL are written, while length stays 100.
        std::memmove(block, src_data, static_cast<size_t>(used));
        static_cast<char*>(block)[used] = '\0';
        target->data.s = static_cast<char*>(block);
        // A source text without a length was measured by data_bytes, so the copy records the
        // result: "hello" with length 0 becomes a copy with length 5.
        if (source->type == VT_CHAR && source->length <= 0) target->length = bytes;
    }
    if (retired) tv_mem_free(nullptr, retired);
    return VALUE_OK;
}

}  // namespace

// Starts from an empty value, so copy_into has to get a block of its own for character or binary
// data. The remaining fields come across too, among them deferred, owner, flags and read_offset;
// use duplicate_value_ex when those must not carry over.
VALUE* duplicate_value(MEM_HANDLE pool, const VALUE* value) {
    if (!value) return nullptr;
    VALUE* copy = NewValue(pool, 0);
    if (!copy) return nullptr;
    if (copy_into(copy, value, pool) != VALUE_OK) {
        release_value(pool, copy);
        return nullptr;
    }
    return copy;
}

VALUE* duplicate_value_ex(MEM_HANDLE pool, const VALUE* value) {
    VALUE* copy = duplicate_value(pool, value);
    if (copy) {
        copy->deferred = 0;
        copy->owner = nullptr;
        copy->flags = 0;
        copy->read_offset = 0;
    }
    return copy;
}

int copy_value(VALUE* target, const VALUE* source, MEM_HANDLE pool) {
    if (!target || !source) return VALUE_TYPE_MISMATCH;
    // A self-copy needs no work and must not reach copy_into, which relies on source staying
    // intact while target is rewritten.
    if (target == source) return VALUE_OK;
    return copy_into(target, source, pool);
}

// Writing data.i destroys the data.s pointer in the same union, but block still holds the memory,
// so nothing leaks and a later text setter can use it again. Length and text_bytes keep their old
// values; they mean nothing for a number. The other number setters work the same way.
void set_value_to_int(VALUE* value, int32_t i) {
    value->type = VT_INTEGER;
    value->indicator = 0;
    value->data.i = i;
}

void set_value_to_bigint(VALUE* value, int64_t i) {
    value->type = VT_BIGINT;
    value->indicator = 0;
    value->data.big = i;
}

void set_value_to_double(VALUE* value, double d) {
    value->type = VT_DOUBLE;
    value->indicator = 0;
    value->data.d = d;
}

void set_value_to_bit(VALUE* value, int bit) {
    value->type = VT_BIT;
    value->indicator = 0;
    value->data.i = bit ? 1 : 0;
}

namespace {
// A text given with its length is that long: one that holds a NUL byte
// (U+0000, at its end too) keeps every byte.
int64_t text_bytes_of(const char* text, int64_t length) {
    // Returns the length only when a NUL lies inside it, and 0 otherwise: "ab", NUL, "cd" with
    // length 5 gives 5, while "abc" with length 3 gives 0. The 0 tells value_text_length to look
    // for the end itself.
    return length > 0 && std::memchr(text, 0, static_cast<size_t>(length)) ? length : 0;
}

// Shared body of the text and binary setters. The type and the other fields are written only after
// the memory is in hand, so a failure leaves the value's meaning unchanged.
int set_bytes(VALUE* value, int32_t type, const void* bytes, int64_t length, MEM_HANDLE pool) {
    // A negative length means NUL-terminated input. This has to be settled first, because the
    // sizes below are computed from it.
    if (length < 0) length = bytes ? static_cast<int64_t>(std::strlen(static_cast<const char*>(bytes))) : 0;
    // The source may live in the value's own block: copy through a fresh one.
    if (value->block && bytes >= value->block &&
        static_cast<const char*>(bytes) < static_cast<const char*>(value->block) + value->capacity) {
        // A stack VALUE serves only to borrow reserve_value_data. The bytes are copied out before
        // the old block, which holds them, is freed; the new block then passes to value, so fresh
        // must not be released.
        VALUE fresh{};
        fresh.pool = value->pool;
        int rc = reserve_value_data(&fresh, length + 1, pool);
        if (rc != VALUE_OK) return rc;
        std::memcpy(fresh.block, bytes, static_cast<size_t>(length));
        tv_mem_free(nullptr, value->block);
        value->block = fresh.block;
        value->capacity = fresh.capacity;
        if (!value->pool) value->pool = fresh.pool;
    } else {
        int rc = reserve_value_data(value, length + 1, pool);
        if (rc != VALUE_OK) return rc;
        if (length > 0) std::memcpy(value->block, bytes, static_cast<size_t>(length));
    }
    // The extra byte reserved above is used here, so binary data ends in a NUL as well, which
    // length does not count.
    static_cast<char*>(value->block)[length] = '\0';
    value->type = type;
    value->indicator = 0;
    value->length = length;
    value->text_bytes = type == VT_CHAR ? text_bytes_of(static_cast<const char*>(value->block), length) : 0;
    value->data.s = static_cast<char*>(value->block);
    // Earlier partial reads counted bytes of the old data, so the position starts over.
    value->read_offset = 0;
    return VALUE_OK;
}
}  // namespace

int set_value_to_text(VALUE* value, const char* text, int64_t length, MEM_HANDLE pool) {
    if (!value) return VALUE_NO_MEMORY;
    return set_bytes(value, VT_CHAR, text ? text : "", text ? length : 0, pool);
}

int set_value_to_exact_text(VALUE* value, const char* text, int64_t length, MEM_HANDLE pool) {
    // Here a negative length gives an empty text, whereas set_value_to_text would measure the text
    // up to its NUL.
    int rc = set_value_to_text(value, text, text && length > 0 ? length : 0, pool);
    if (rc == VALUE_OK && value->length > 0 && std::memchr(value->data.s, 0, static_cast<size_t>(value->length)))
        value->text_bytes = value->length;
    return rc;
}

int set_value_to_binary(VALUE* value, const void* bytes, int64_t length, MEM_HANDLE pool) {
    if (!value) return VALUE_NO_MEMORY;
    return set_bytes(value, VT_BINARY, bytes ? bytes : "", bytes && length > 0 ? length : 0, pool);
}

// For the character, binary and long types the data union is left alone, so data.s may still point
// into the block. For the other types it is cleared, which leaves no stale number or date. The
// block stays with the value in either case.
void set_value_to_null(VALUE* value, int32_t type) {
    value->type = type;
    value->indicator = -1;
    value->length = 0;
    value->text_bytes = 0;
    if (type != VT_CHAR && type != VT_BINARY && type != VT_LONG_CHAR && type != VT_LONG_BINARY)
        std::memset(&value->data, 0, sizeof value->data);
}

// ---- Reading -----------------------------------------------------------------

int64_t value_text_length(const VALUE* value) {
    if (!value || !value->data.s) return 0;
    if (value->type == VT_CHAR && value->text_bytes > 0) return value->text_bytes;
    // The length may be that of a whole buffer, so the search for the NUL is bounded by it: length
    // 10 with "abc" and a NUL gives 3, and a text that fills its length without a NUL is never
    // read past its end.
    if (value->length > 0) return static_cast<int64_t>(strnlen(value->data.s, static_cast<size_t>(value->length)));
    return static_cast<int64_t>(std::strlen(value->data.s));
}

namespace {

int32_t saturate32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

// Converting an out-of-range or NaN double to an integer is undefined in C++, so those cases are
// handled before the cast, which then only drops the fraction.
int64_t double_to_int64(double d) {
    if (std::isnan(d)) return 0;
    // The literal rounds up to 2^63 as a double. That is the first value that does not fit, so the
    // test must be >= and not >.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// The leading characters of a value's text (long values: their first bytes),
// NUL-terminated, for numeric readings.
void leading_text(const VALUE* v, char* buffer, size_t size) {
    // Stays an empty string for a value without text or long data, which the numeric readings then
    // take as zero. At most size - 1 characters are copied, so the caller's buffer size limits how
    // much of a text counts.
    buffer[0] = '\0';
    if (v->type == VT_CHAR && v->data.s) {
        int64_t n = value_text_length(v);
        if (n > static_cast<int64_t>(size) - 1) n = static_cast<int64_t>(size) - 1;
        std::memcpy(buffer, v->data.s, static_cast<size_t>(n));
        buffer[n] = '\0';
    } else if (v->type == VT_LONG_CHAR && v->longbuf) {
        int64_t n = read_long_buffer_at(v->longbuf, 0, buffer, static_cast<int64_t>(size) - 1);
        buffer[n > 0 ? n : 0] = '\0';
    }
}

bool is_textual(const VALUE* v) { return v->type == VT_CHAR || v->type == VT_LONG_CHAR; }

}  // namespace

// Text is read up to the first character that cannot belong to a decimal integer: "12.7" gives 12
// and "abc" gives 0. Types without a numeric reading, such as dates and binary data, also give 0.
int64_t get_bigint_from_value(const VALUE* value) {
    if (value_is_null(value)) return 0;
    switch (value->type) {
        case VT_INTEGER:
        case VT_BIT: return value->data.i;
        case VT_BIGINT: return value->data.big;
        case VT_DOUBLE: return double_to_int64(value->data.d);
        case VT_NUMERIC: return numeric_to_bigint(&value->data.num);
        default:
            if (is_textual(value)) {
                char text[130];
                leading_text(value, text, sizeof text);
                errno = 0;
                long long v = std::strtoll(text, nullptr, 10);  // saturates on overflow
                return static_cast<int64_t>(v);
            }
            return 0;
    }
}

int32_t get_int_from_value(const VALUE* value) {
    if (value_is_null(value)) return 0;
    switch (value->type) {
        case VT_INTEGER:
        case VT_BIT: return value->data.i;
        case VT_NUMERIC: return numeric_to_int(&value->data.num);
        // Bigints, doubles and text go through the 64-bit reading and are then clamped: a double
        // of 3e9 becomes 3000000000 and then INT32_MAX, not a wrapped negative number.
        default: return saturate32(get_bigint_from_value(value));
    }
}

double get_double_from_value(const VALUE* value) {
    if (value_is_null(value)) return 0.0;
    switch (value->type) {
        case VT_INTEGER:
        case VT_BIT: return value->data.i;
        case VT_BIGINT: return static_cast<double>(value->data.big);
        case VT_DOUBLE: return value->data.d;
        case VT_NUMERIC: return numeric_to_double(&value->data.num);
        default:
            if (is_textual(value)) {
                char text[130];
                leading_text(value, text, sizeof text);
                return std::strtod(text, nullptr);
            }
            return 0.0;
    }
}

int sql_to_value_type(int sql_type) {
    switch (sql_type) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR: return VT_CHAR;
        case SQL_LONGVARCHAR:
        case SQL_WLONGVARCHAR: return VT_LONG_CHAR;
        case SQL_NUMERIC:
        case SQL_DECIMAL: return VT_NUMERIC;
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_TINYINT:
        // SQL_BIT columns are held as plain integers, not as VT_BIT.
        case SQL_BIT: return VT_INTEGER;
        case SQL_FLOAT:
        case SQL_REAL:
        case SQL_DOUBLE: return VT_DOUBLE;
        case SQL_BIGINT: return VT_BIGINT;
        case SQL_BINARY:
        case SQL_VARBINARY: return VT_BINARY;
        case SQL_LONGVARBINARY: return VT_LONG_BINARY;
        case SQL_DATE:
        case SQL_TYPE_DATE: return VT_DATE;
        case SQL_TIME:
        case SQL_TYPE_TIME: return VT_TIME;
        case SQL_TIMESTAMP:
        case SQL_TYPE_TIMESTAMP: return VT_TIMESTAMP;
        case SQL_INTERVAL_YEAR:
        case SQL_INTERVAL_MONTH:
        case SQL_INTERVAL_YEAR_TO_MONTH: return VT_INTERVAL_YM;
        default:
            // The year and month codes were picked out by the cases above, so what is left of the
            // interval code range is day-time. A year-month code dropped from those cases would
            // silently turn into a day-time interval here.
            if (sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) return VT_INTERVAL_DS;
            return VT_NONE;
    }
}

// ---- Comparing ------------------------------------------------------------

namespace {

// The order of these names matters: compare_values uses it to rank values of different kinds, and
// K_NULL must stay first for NULL to sort lowest.
enum Kind { K_NULL, K_NUMBER, K_TEXT, K_BINARY, K_DATETIME, K_TIME, K_YEAR_MONTH, K_DAY_TIME, K_OTHER };

// A long value can be NULL through its buffer while its own indicator is 0, so value_is_null alone
// does not catch it.
bool long_is_null(const VALUE* v) {
    return (v->type == VT_LONG_CHAR || v->type == VT_LONG_BINARY) && (!v->longbuf || v->longbuf->is_null);
}

Kind kind_of(const VALUE* v) {
    if (value_is_null(v) || long_is_null(v)) return K_NULL;
    switch (v->type) {
        case VT_INTEGER:
        case VT_BIT:
        case VT_BIGINT:
        case VT_DOUBLE:
        case VT_NUMERIC: return K_NUMBER;
        case VT_CHAR:
        case VT_LONG_CHAR: return K_TEXT;
        case VT_BINARY:
        case VT_LONG_BINARY: return K_BINARY;
        case VT_DATE:
        case VT_TIMESTAMP: return K_DATETIME;
        case VT_TIME: return K_TIME;
        case VT_INTERVAL_YM: return K_YEAR_MONTH;
        case VT_INTERVAL_DS: return K_DAY_TIME;
        default: return K_OTHER;
    }
}

template <typename T>
int three_way(T a, T b) {
    // Compares instead of subtracting, since a difference of two 64-bit integers could overflow
    // and give the wrong sign.
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool integral(const VALUE* v) { return v->type == VT_INTEGER || v->type == VT_BIT || v->type == VT_BIGINT; }

int64_t integral_value(const VALUE* v) { return v->type == VT_BIGINT ? v->data.big : v->data.i; }

// NaN sorts after every number and equals NaN.
int compare_long_double(long double a, long double b) {
    bool an = std::isnan(a), bn = std::isnan(b);
    if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
    return three_way(a, b);
}

long double number_as_long_double(const VALUE* v) {
    switch (v->type) {
        case VT_DOUBLE: return v->data.d;
        case VT_NUMERIC: return numeric_to_double(&v->data.num);
        default: return static_cast<long double>(integral_value(v));
    }
}

// Picks the narrowest exact route: two integers compare directly, a numeric with an integer or
// another numeric goes through numeric_compare, and only a pair with a double uses floating point.
// Both values must be non-NULL numbers, which kind_of has settled.
int compare_numbers(const VALUE* a, const VALUE* b) {
    if (integral(a) && integral(b)) return three_way(integral_value(a), integral_value(b));
    bool an = a->type == VT_NUMERIC, bn = b->type == VT_NUMERIC;
    if ((an || integral(a)) && (bn || integral(b))) {
        // Exact: integers become numerics of scale 0.
        SQL_NUMERIC_STRUCT x, y;
        if (an) x = a->data.num; else bigint_to_numeric(integral_value(a), &x, 38, 0);
        if (bn) y = b->data.num; else bigint_to_numeric(integral_value(b), &y, 38, 0);
        return numeric_compare(&x, &y);
    }
    // A double is involved: long doubles hold every 64-bit integer exactly.
    return compare_long_double(number_as_long_double(a), number_as_long_double(b));
}

// Character, binary and long data read piecewise.
struct ByteSource {
    const unsigned char* bytes = nullptr;
    const LONGBUF* longbuf = nullptr;
    int64_t length = 0;

    // Returns the number of bytes delivered, 0 at or past the end. The end test comes first, so a
    // source with neither bytes nor longbuf, whose length is 0, never touches a null pointer.
    int64_t read(int64_t offset, unsigned char* buffer, int64_t n) const {
        if (offset >= length) return 0;
        if (n > length - offset) n = length - offset;
        if (bytes) {
            std::memcpy(buffer, bytes + offset, static_cast<size_t>(n));
            return n;
        }
        return read_long_buffer_at(longbuf, offset, buffer, n);
    }
};

// The result only borrows the value's memory, so the value has to outlive it. A missing pointer
// gives length 0, and the source then compares as empty.
ByteSource bytes_of(const VALUE* v) {
    ByteSource s;
    if (v->type == VT_LONG_CHAR || v->type == VT_LONG_BINARY) {
        s.longbuf = v->longbuf;
        s.length = v->longbuf ? v->longbuf->total_length : 0;
    } else if (v->type == VT_CHAR) {
        s.bytes = reinterpret_cast<const unsigned char*>(v->data.s);
        s.length = value_text_length(v);
    } else {
        s.bytes = v->data.b;
        s.length = v->data.b && v->length > 0 ? v->length : 0;
    }
    return s;
}

int compare_bytes(const ByteSource& a, const ByteSource& b) {
    // When both sides are in memory a single memcmp does it. If either is a long value, or has no
    // data pointer, both are read in steps of 4096 bytes, so a long value need not be loaded
    // whole.
    if (a.bytes && b.bytes) {
        int64_t n = a.length < b.length ? a.length : b.length;
        int c = n > 0 ? std::memcmp(a.bytes, b.bytes, static_cast<size_t>(n)) : 0;
        if (c) return c < 0 ? -1 : 1;
        return three_way(a.length, b.length);
    }
    unsigned char x[4096], y[4096];
    for (int64_t offset = 0;; offset += sizeof x) {
        int64_t nx = a.read(offset, x, sizeof x);
        int64_t ny = b.read(offset, y, sizeof y);
        // A negative count from a long buffer ends the comparison, and that side sorts before one
        // that delivered data.
        if (nx < 0 || ny < 0) return three_way(nx, ny);
        int64_t n = nx < ny ? nx : ny;
        int c = n > 0 ? std::memcmp(x, y, static_cast<size_t>(n)) : 0;
        if (c) return c < 0 ? -1 : 1;
        // The common part matched, so the lengths decide once either side runs out. With 5000
        // bytes against an equal start of 4096, the first round matches, the second reads 904
        // against 0, and the longer one sorts after.
        if (nx != ny || nx == 0) return three_way(a.length, b.length);
    }
}

SQL_TIMESTAMP_STRUCT as_timestamp(const VALUE* v) {
    SQL_TIMESTAMP_STRUCT ts;
    // The hour, minute, second and fraction stay zero for a date, which makes it equal to the
    // timestamp at its midnight.
    std::memset(&ts, 0, sizeof ts);
    if (v->type == VT_TIMESTAMP) return v->data.ts;
    ts.year = v->data.date.year;
    ts.month = v->data.date.month;
    ts.day = v->data.date.day;
    return ts;
}

// Text that reads wholly as a number (blanks around it allowed).
bool text_as_number(const VALUE* v, double* out) {
    char text[130];
    leading_text(v, text, sizeof text);
    char* end = nullptr;
    const char* p = text;
    while (*p == ' ') ++p;
    if (!*p) return false;
    *out = std::strtod(p, &end);
    if (end == p) return false;
    while (*end == ' ') ++end;
    return *end == '\0';
}

}  // namespace

int compare_values(const VALUE* a, const VALUE* b) {
    Kind ka = kind_of(a), kb = kind_of(b);
    if (ka != kb) {
        // A number against text that is a number compares as numbers.
        double d;
        // Text that does not read as a number falls through to the order by kind, where a number
        // sorts before text. So 10 against "9" gives 1, but 10 against "abc" gives -1.
        if (ka == K_NUMBER && kb == K_TEXT && text_as_number(b, &d))
            return compare_long_double(number_as_long_double(a), d);
        if (ka == K_TEXT && kb == K_NUMBER && text_as_number(a, &d))
            return compare_long_double(d, number_as_long_double(b));
        return ka < kb ? -1 : 1;
    }
    switch (ka) {
        case K_NULL: return 0;
        case K_NUMBER: return compare_numbers(a, b);
        case K_TEXT:
        case K_BINARY: return compare_bytes(bytes_of(a), bytes_of(b));
        case K_DATETIME: {
            SQL_TIMESTAMP_STRUCT x = as_timestamp(a), y = as_timestamp(b);
            return timestamp_compare(&x, &y);
        }
        case K_TIME: return time_compare(&a->data.time, &b->data.time);
        case K_YEAR_MONTH:
        case K_DAY_TIME: return interval_compare(a, b);
        // Values of the remaining types have no content order here; two of the same type count as
        // equal.
        default: return three_way(a->type, b->type);
    }
}

void set_trivalue_in_value(VALUE* value, int truth) {
    value->type = VT_INTEGER;
    // Any truth other than 0 and 1 is stored as 2 and marked NULL, so code that knows nothing of
    // truth values sees UNKNOWN as an ordinary NULL.
    value->data.i = truth == 0 ? 0 : (truth == 1 ? 1 : 2);
    value->indicator = value->data.i == 2 ? -1 : 0;
}

int get_trivalue_from_value(const VALUE* value) {
    if (!value) return 2;
    // An integer or bit of 2 is UNKNOWN even with indicator 0, so a plain number 2 does not count
    // as TRUE here, though 3 does.
    if ((value->type == VT_INTEGER || value->type == VT_BIT) && value->data.i == 2) return 2;
    if (value_is_null(value)) return 2;
    switch (value->type) {
        case VT_INTEGER:
        case VT_BIT: return value->data.i != 0 ? 1 : 0;
        case VT_BIGINT: return value->data.big != 0 ? 1 : 0;
        case VT_DOUBLE: return value->data.d != 0.0 ? 1 : 0;
        case VT_NUMERIC: return numeric_is_zero(&value->data.num) ? 0 : 1;
        default: return 2;
    }
}

// ---- Text forms -------------------------------------------------------------

namespace {

// Returns the full length whatever was written, so a caller can detect a cut or ask for the size
// with no buffer: "12345" into 4 bytes stores "123" and returns 5.
int64_t put_text(char* buffer, size_t size, const char* text, int64_t length) {
    if (buffer && size > 0) {
        size_t n = static_cast<size_t>(length) < size - 1 ? static_cast<size_t>(length) : size - 1;
        std::memcpy(buffer, text, n);
        buffer[n] = '\0';
    }
    return length;
}

}  // namespace

int double_as_text(double d, char* buffer, size_t size) {
    int n = 0;
    // Tries ever more digits until the text reads back as the same double. For 0.25 one digit
    // gives "0.2", which differs, and two give "0.25". For 100.0 one digit is already enough, so
    // the text is "1e+02". Seventeen digits suffice for an IEEE double.
    for (int precision = 1; precision <= 17; ++precision) {
        n = std::snprintf(buffer, size, "%.*g", precision, d);
        // Infinities and NaN stop at the first pass; NaN never equals itself, so the read-back
        // test could not end the loop for it.
        if (!std::isfinite(d) || std::strtod(buffer, nullptr) == d) break;
    }
    return n;
}

// Most short forms are built in work and then cut to fit by put_text, so the returned length does
// not depend on the caller's buffer.
int64_t value_as_text(const VALUE* value, char* buffer, size_t size) {
    char work[128];
    if (!value || value_is_null(value)) return put_text(buffer, size, "", 0);
    switch (value->type) {
        case VT_INTEGER:
        case VT_BIT: {
            int n = std::snprintf(work, sizeof work, "%d", value->data.i);
            return put_text(buffer, size, work, n);
        }
        case VT_BIGINT: {
            int n = std::snprintf(work, sizeof work, "%" PRId64, value->data.big);
            return put_text(buffer, size, work, n);
        }
        case VT_DOUBLE: {
            int n = double_as_text(value->data.d, work, sizeof work);
            return put_text(buffer, size, work, n);
        }
        case VT_NUMERIC: {
            int64_t full = 0;
            numeric_to_string(&value->data.num, buffer, static_cast<int64_t>(size), &full);
            return full;
        }
        case VT_CHAR: return put_text(buffer, size, value->data.s ? value->data.s : "", value_text_length(value));
        case VT_BINARY: {
            int64_t n = value->data.b && value->length > 0 ? value->length : 0;
            if (buffer && size > 0) {
                static const char kHex[] = "0123456789ABCDEF";
                size_t at = 0;
                // Writes whole pairs of digits only and keeps a byte for the NUL: a size of 5
                // holds two bytes as four digits, a size of 4 only one byte. The length returned
                // still counts two digits for every byte.
                for (int64_t i = 0; i < n && at + 2 < size; ++i) {
                    buffer[at++] = kHex[value->data.b[i] >> 4];
                    buffer[at++] = kHex[value->data.b[i] & 15];
                }
                buffer[at] = '\0';
            }
            return n * 2;
        }
        case VT_DATE: {
            int n = std::snprintf(work, sizeof work, "%04d-%02u-%02u", value->data.date.year,
                                  value->data.date.month, value->data.date.day);
            return put_text(buffer, size, work, n);
        }
        case VT_TIME: {
            int n = std::snprintf(work, sizeof work, "%02u:%02u:%02u", value->data.time.hour,
                                  value->data.time.minute, value->data.time.second);
            return put_text(buffer, size, work, n);
        }
        case VT_TIMESTAMP: {
            const SQL_TIMESTAMP_STRUCT& ts = value->data.ts;
            int n = std::snprintf(work, sizeof work, "%04d-%02u-%02u %02u:%02u:%02u", ts.year, ts.month, ts.day,
                                  ts.hour, ts.minute, ts.second);
            if (ts.fraction) {
                // The fraction is printed as nine digits and its trailing zeros are then removed,
                // with n kept in step: 500000000 nanoseconds gives ".500000000" and then ".5".
                n += std::snprintf(work + n, sizeof work - static_cast<size_t>(n), ".%09u",
                                   static_cast<unsigned>(ts.fraction % 1000000000u));
                while (work[n - 1] == '0') work[--n] = '\0';
            }
            return put_text(buffer, size, work, n);
        }
        case VT_INTERVAL_YM:
        case VT_INTERVAL_DS: return interval_as_text(value, buffer, size, 0);
        case VT_LONG_CHAR:
        case VT_LONG_BINARY: {
            if (!buffer || size == 0 || !value->longbuf) return 0;
            // Only the stored part is counted for long values, so a result of size - 1 may mean
            // that more data follows.
            int64_t n = read_long_buffer_at(value->longbuf, 0, buffer, static_cast<int64_t>(size) - 1);
            if (n < 0) n = 0;
            buffer[n] = '\0';
            return n;
        }
        default: return put_text(buffer, size, "", 0);
    }
}
