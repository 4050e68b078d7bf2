// Shared pieces of the conversions to application buffers (convert*.cpp).
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>

#include "stmt/convert.h"
#include "support/longbuf.h"
#include "support/value.h"

namespace convert_detail {

// Diagnostics: errors set the return code -1, warnings 1.
int fail(const CONVERT_CONTEXT& ctx, const char* sqlstate, const char* message);
void warn(const CONVERT_CONTEXT& ctx, const char* sqlstate, const char* message, const char* origin = "ISO 9075");
inline int restricted(const CONVERT_CONTEXT& ctx) {
    return fail(ctx, "07006", "restricted data type attribute violation");
}
inline int out_of_range(const CONVERT_CONTEXT& ctx) { return fail(ctx, "22003", "Numeric value out of range"); }
inline int bad_datetime(const CONVERT_CONTEXT& ctx) {
    return fail(ctx, "22008", "Data value is not a valid datetime");
}
inline int interval_overflow(const CONVERT_CONTEXT& ctx) { return fail(ctx, "22015", "Interval field overflow"); }
inline int bad_text(const CONVERT_CONTEXT& ctx) {
    return fail(ctx, "22018", "Invalid character value for cast specification");
}
inline void fractional(const CONVERT_CONTEXT& ctx) { warn(ctx, "01S07", "Fractional truncation", "ODBC 3.0"); }
inline void truncated(const CONVERT_CONTEXT& ctx) { warn(ctx, "01004", "String data, right truncated"); }

// Writes the octet length (and the indicator when it is another pointer).
inline void put_length(SQLLEN* indicator, SQLLEN* octet_length, SQLLEN length) {
    if (octet_length) *octet_length = length;
    if (indicator && indicator != octet_length) *indicator = length;
}

// The bytes of a character or binary value, in memory or in a long-value
// buffer's spool file, read from any offset.
class ByteSource {
public:
    explicit ByteSource(const VALUE* value);
    ByteSource(const char* bytes, int64_t size);
    bool is_long() const { return long_ != nullptr; }
    int64_t size() const { return size_; }
    // Copies up to length bytes at offset: the count, -1 on a read error.
    int64_t read(int64_t offset, void* out, int64_t length) const;
    // The whole text from offset (at most limit bytes) as a string; false on a
    // read error.
    bool text(int64_t offset, int64_t limit, std::string* out) const;

private:
    const unsigned char* memory_ = nullptr;
    const LONGBUF* long_ = nullptr;
    int64_t size_ = 0;
};

// The text of a character value (long values: at most its first 256 bytes),
// for the conversions that read a number, date or interval from text.
bool value_text(const VALUE* value, std::string* out);

// Numeric targets (convert_number.cpp).
int to_integer(const CONVERT_CONTEXT& ctx, const VALUE* v, int c_type, SQLPOINTER data, SQLLEN* ind, SQLLEN* len);
int to_floating(const CONVERT_CONTEXT& ctx, const VALUE* v, int c_type, SQLPOINTER data, SQLLEN* ind, SQLLEN* len);
int to_bit(const CONVERT_CONTEXT& ctx, const VALUE* v, SQLPOINTER data, SQLLEN* ind, SQLLEN* len);
int to_numeric(const CONVERT_CONTEXT& ctx, const VALUE* v, SQLPOINTER data, SQLLEN* ind, SQLLEN* len);

// Datetime and interval targets (convert_datetime.cpp).
int to_date(const CONVERT_CONTEXT& ctx, const VALUE* v, SQLPOINTER data, SQLLEN* ind, SQLLEN* len);
int to_time(const CONVERT_CONTEXT& ctx, const VALUE* v, SQLPOINTER data, SQLLEN* ind, SQLLEN* len);
int to_timestamp(const CONVERT_CONTEXT& ctx, const VALUE* v, SQLPOINTER data, SQLLEN* ind, SQLLEN* len);
int to_interval(const CONVERT_CONTEXT& ctx, const VALUE* v, int c_type, SQLPOINTER data, SQLLEN* ind, SQLLEN* len);

// Character, wide and binary targets (convert_text.cpp).
int to_char(const CONVERT_CONTEXT& ctx, VALUE* v, SQLPOINTER data, SQLLEN buffer_length, SQLLEN* ind, SQLLEN* len);
int to_wchar(const CONVERT_CONTEXT& ctx, VALUE* v, SQLPOINTER data, SQLLEN buffer_length, SQLLEN* ind, SQLLEN* len);
int to_binary(const CONVERT_CONTEXT& ctx, VALUE* v, SQLPOINTER data, SQLLEN buffer_length, SQLLEN* ind,
              SQLLEN* len);

// A decimal number read from text: the value when it is a whole number that
// fits 128 bits, else only the double. Returns false when the text does not
// start with a number (blanks aside).
struct TextNumber {
    bool integral = false;   // whole number read exactly into `whole`
    __int128 whole = 0;
    double real = 0;         // always set
    bool overflow = false;   // the double overflowed
};
bool read_text_number(const std::string& text, TextNumber* out);

}  // namespace convert_detail
