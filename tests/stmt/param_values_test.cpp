// Parameter buffers into parameter values: every C type into every SQL type
// the conversion names, the failures it reports, data sent in pieces and
// long values.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frame/handles.h"
#include "stmt/bare_statement.h"
#include "stmt/param_values.h"
#include "support/datetime.h"
#include "support/diag.h"
#include "support/longbuf.h"
#include "support/value.h"

namespace {

// convert() turns this value into a null length pointer. It is the smallest SQLLEN, so it cannot
// collide with SQL_NTS, SQL_NULL_DATA or the plain negative lengths -5 and -7 that the tables pass
// on purpose: those must still reach the conversion through a real pointer.
constexpr SQLLEN kNoLength = std::numeric_limits<SQLLEN>::min();  // no length pointer at all

// Copies the object's own bytes in the host's byte order, as an application's buffer would hold
// them. The width comes from T, so integer callers spell the type out: raw<int8_t>(1) gives one
// byte, while raw(1) would deduce int and give four.
template <class T>
std::vector<unsigned char> raw(const T& v) {
    // Sized by sizeof v, padding included. The binary cases depend on it: a SQL_NUMERIC_STRUCT has
    // to come out as the 19 bytes that the rows pass as its length.
    std::vector<unsigned char> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
// The terminating zero is part of the buffer but not of any length given beside it. text("12345")
// is six bytes long and goes with length 5, SQL_NTS or no length pointer; rows that need a buffer
// without a terminator list their characters in braces instead.
std::vector<unsigned char> text(const std::string& s) {
    std::vector<unsigned char> b(s.begin(), s.end());
    b.push_back(0);
    return b;
}
// UTF-16 text with its terminating 0 unit.
std::vector<unsigned char> wide(const std::u16string& s) {
    // Two bytes per unit and one unit more than the text, all zero at first, so the terminator is
    // already there when the text is copied in. u"abcdef" becomes 14 bytes, and its length as a
    // parameter is 12, since wide lengths count bytes and not units.
    std::vector<unsigned char> b((s.size() + 1) * 2, 0);
    std::memcpy(b.data(), s.data(), s.size() * 2);
    return b;
}
// Adds no terminator, so a caller has to pass the length itself. It mainly lets a braced list
// stand as an argument inside the table rows.
std::vector<unsigned char> bytes(std::initializer_list<unsigned char> list) { return list; }

// The precision and scale are stored with the number, so the same value can carry more or fewer
// fraction digits: "1.4500" with scale 4 keeps two zeros past a DECIMAL(5,2), which tests that
// zeros are no loss.
SQL_NUMERIC_STRUCT numeric(const char* digits_text, int precision, int scale) {
    SQL_NUMERIC_STRUCT n{};
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and so cannot stand
    // in a function that returns one. A text that does not convert is reported by its digits and
    // the test goes on with whatever is in n.
    EXPECT_EQ(VALUE_OK, string_to_numeric(digits_text, &n, precision, scale)) << digits_text;
    return n;
}
// Fills one leading field: the year for SQL_IS_YEAR, the day for every other type. It therefore
// suits SQL_IS_YEAR and SQL_IS_DAY alone; an hour type built here would hold its count in the day
// field. Other fields are set by hand or through day_time() and year_month().
SQL_INTERVAL_STRUCT interval(SQLINTERVAL type, SQLUINTEGER leading, bool negative = false) {
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = type;
    // The sign is held apart from the fields, which are unsigned. Minus three days is the day
    // field 3 with interval_sign SQL_TRUE, and must come out as "-3".
    iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    if (type == SQL_IS_YEAR) iv.intval.year_month.year = leading;
    else iv.intval.day_second.day = leading;
    return iv;
}

// Fixture that runs one conversion at a time on the statement and value pool of its base.
// convert() makes the call and returns the value or null; show() turns a value into comparable
// text; posted(), from the base, yields the diagnostic of a failure. Tests read posted() right
// after a call, so that a message is matched with the conversion that caused it.
class ParamValues : public BareStatement {
protected:
    // A value as "<value type>:<text>" ("<type>:NULL" for NULL); long values
    // with their whole content.
    static std::string show(const VALUE* v) {
        // A null pointer means that the conversion failed. Giving it a text of its own lets a
        // comparison fail with a readable message.
        if (!v) return "none";
        std::string type = std::to_string(v->type);
        // The null test stands before the branch for long values, so a NULL long value is shown by
        // its type alone and its long buffer is not read.
        if (value_is_null(v)) return type + ":NULL";
        // Long values keep their content in longbuf and not in the value itself. The type number
        // stays in the text, so the same content in a long and an ordinary value compares as
        // different: "29:7" against "3:7".
        if (v->type == VT_LONG_CHAR || v->type == VT_LONG_BINARY) {
            // A std::string of the exact total length keeps zero bytes inside the content. That is
            // why the expected texts of long binaries are built with an explicit length, as in
            // std::string("30:a\0b", 6).
            std::string content(static_cast<size_t>(v->longbuf->total_length), '\0');
            read_long_buffer_at(v->longbuf, 0, content.data(), v->longbuf->total_length);
            return type + ":" + content;
        }
        // Ordinary values are rendered into 4096 bytes and read back up to the first zero byte.
        // Tests with larger values look at v->data.s directly instead, as ManyPiecesKeepEveryByte
        // does with its million bytes.
        std::vector<char> b(4096);
        value_as_text(v, b.data(), b.size());
        return type + ":" + b.data();
    }

    // Returns the converted value, or null with a diagnostic posted. so_far is null for a
    // parameter whose data comes at once; for data in pieces it is the value returned by the
    // previous call, or a started value before the first piece. octet_length bounds text and
    // binary targets, while precision and scale serve DECIMAL and NUMERIC.
    VALUE* convert(int c_type, std::vector<unsigned char> data, SQLLEN length, int sql_type, SQLLEN octet_length = 0,
                   int precision = 0, int scale = 0, VALUE* so_far = nullptr) {
        // The data moves into the fixture so that the address handed over stays valid for the
        // whole call. The next convert() replaces it, so a value that merely pointed into the
        // buffer would lose its content between two pieces.
        buffer_ = std::move(data);
        length_ = length;
        // One pointer serves as both the length and the indicator, as with a parameter bound in
        // the usual way through SQLBindParameter. The case of two separate pointers is tested by
        // calling extract_value_from_param() directly.
        SQLLEN* lp = length == kNoLength ? nullptr : &length_;
        // The concise interval types run from SQL_INTERVAL_YEAR, 101, to
        // SQL_INTERVAL_MINUTE_TO_SECOND, 113, and their datetime/interval codes are the same
        // numbers less 100. SQL_INTERVAL_DAY_TO_SECOND, 110, thus goes in with code 10. Types
        // outside the range, the date and time types among them, go in with code 0.
        int code = sql_type >= 101 && sql_type <= 113 ? sql_type - 100 : 0;
        // An empty vector becomes a null data pointer, explicitly, since data() of an empty vector
        // need not be null. The tests of NULL and of a missing buffer rest on this.
        return extract_value_from_param(stmt_, buffer_.empty() ? nullptr : buffer_.data(), lp, c_type,
                                        DEFAULT_SECONDS_PRECISION, lp, sql_type,
                                        code, octet_length, pool_, so_far, precision, scale);
    }

    // Holds the data of the latest convert() call. It is a member so that its storage outlives the
    // expression that built the test data.
    std::vector<unsigned char> buffer_;
    // Its address is what the conversion receives as length and indicator, so it has to live at
    // least as long as the call.
    SQLLEN length_ = 0;
};

// One row of conversion_table(): a buffer, the parameter type it is bound to and the single
// outcome expected. Rows are filled by position, so a new field in the middle would shift all the
// values after it.
struct Case {
    // Printed when a row fails. Names recur between the groups ("ulong", "numeric", "bit"), so the
    // failure message adds the C type and the SQL type.
    const char* name;
    int c_type;
    std::vector<unsigned char> data;
    // A count of bytes, SQL_NTS for text that ends in a zero, a negative number for NULL, or
    // kNoLength for no pointer. Fixed-size C types normally pass kNoLength.
    SQLLEN length;
    int sql_type;
    // The column size. For text targets it counts characters: four characters that take eleven
    // bytes in UTF-8 fit a size of 4. For binary targets it counts bytes. The long types are given
    // 0 here and still accept their data.
    SQLLEN octet_length;
    // Used by the DECIMAL and NUMERIC rows, mostly as 5 and 2, which leaves room for three whole
    // digits: 999 fits and 1000 does not. The other groups leave both at 0.
    int precision, scale;
    std::string expect;  // show() of the value, or "SQLSTATE message"
};

// These texts are compared whole with what posted() returns, SQLSTATE and message together, so
// rewording a message in the driver breaks the rows that expect it.
const std::string k07006 = "07006 restricted data type attribute violation";
// Marks lost characters, bytes or fraction digits. Integer targets give it for text that is too
// large as well: "12345678901" for an INTEGER ends here, while the double 3e9 for the same type
// gives 22003.
const std::string k22001 = "22001 String data, right truncated";
const std::string k22003 = "22003 Numeric value out of range";
// A date, time or timestamp structure with impossible fields gives this for a datetime target. The
// same structure offered to a text target gives 22008 instead.
const std::string k22007 = "22007 Invalid datetime format";
const std::string k22008 = "22008 Datetime field overflow";
const std::string k22015 = "22015 Interval field overflow";
// Text that cannot be read as the target type at all, such as "12a" for a number or 29 February
// 2001 for a date.
const std::string k22018 = "22018 Invalid character value for cast specification";

// A time without a date takes the current date when it becomes a timestamp, so those expected
// texts cannot be constants. The date comes from the driver's own current_year(), current_month()
// and current_day().
std::string today() {
    char b[16];
    // Padded to ten characters, as in 2001-02-03, because the result is pasted into an expected
    // text in front of a time. Sixteen bytes hold it with its terminator.
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", current_year(), current_month(), current_day());
    return b;
}

// Each group of rows covers one kind of target, and show() puts the value type in front of the
// result, so a right value under a wrong type still fails. Where two faults meet, the row fixes
// which one wins: 3e9 + 0.5 for an INTEGER is both too large and fractional and must report the
// range, 22003, whereas 2.9 is in range and reports the lost fraction, 22001.
std::vector<Case> conversion_table() {
    const SQL_DATE_STRUCT date{2001, 2, 3};
    const SQL_TIME_STRUCT time{10, 20, 30};
    // The fraction of a timestamp structure counts billionths of a second, so 500000000 is half a
    // second and prints as ".5". Its text has 21 characters, which is why a column of 20 must fail
    // and not drop the fraction silently.
    const SQL_TIMESTAMP_STRUCT ts{2001, 2, 3, 10, 20, 30, 500000000};
    // A zero fraction prints no fraction at all: the text has exactly 19 characters and fits a
    // column of 19. This value also converts to a TIME, which the one with half a second may not.
    const SQL_TIMESTAMP_STRUCT whole_seconds{2001, 2, 3, 10, 20, 30, 0};
    // A timestamp becomes a DATE when its time is zero. With a time in it the conversion fails
    // with 22008, so both kinds are needed.
    const SQL_TIMESTAMP_STRUCT midnight{2001, 2, 3, 0, 0, 0, 0};
    // Set by hand, since interval() would put the count into the day field. Its 48 hours are
    // allowed because hours lead here; as days they are exactly 2, as a DECIMAL(5,2) 48.00.
    SQL_INTERVAL_STRUCT hours{};
    hours.interval_type = SQL_IS_HOUR;
    hours.intval.day_second.hour = 48;
    // One day, 2 hours, 3 minutes and 4 seconds. It has several fields, so integer targets refuse
    // it with 07006, and its four seconds make day to minute fail with 22015, as that type has no
    // place for them.
    SQL_INTERVAL_STRUCT day_to_second{};
    day_to_second.interval_type = SQL_IS_DAY_TO_SECOND;
    day_to_second.intval.day_second = {1, 2, 3, 4, 0};
    // The first three members are numbers in host byte order, the last eight are plain bytes. The
    // text must give the numbers as numbers, "01234567-89AB-CDEF", and not in the order their
    // bytes have in memory.
    const SQLGUID guid{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    // Month 13 makes the structure invalid for every target that accepts dates; what changes is
    // the SQLSTATE, 22008 for text and 22007 for a DATE.
    const SQL_DATE_STRUCT bad_date{2001, 13, 1};
    const std::string ts_text = "2001-02-03 10:20:30.5";
    // Several rows guard against a shortcut through double. "1.00000000000000000001" for a BIT
    // would round to 1 and be accepted, "1.99999999999999999999" would round to 2 and report the
    // wrong error; both must give 22001. UINT64_MAX into a DECIMAL(20,0) has to keep all twenty
    // digits. For a BIGINT, the double 2^63 is one past the largest value and fails, while -2^63
    // is exactly the smallest and is kept.
    return {
        // Character targets (value type 3).
        {"char longer than the octet length", SQL_C_CHAR, text("12345"), 5, SQL_VARCHAR, 4, 0, 0, k22001},
        {"char within the octet length", SQL_C_CHAR, text("12345"), 5, SQL_VARCHAR, 5, 0, 0, "3:12345"},
        {"char NTS whatever the octet length", SQL_C_CHAR, text("12345"), SQL_NTS, SQL_VARCHAR, 4, 0, 0, "3:12345"},
        {"char without length pointer is NTS", SQL_C_CHAR, text("12345"), kNoLength, SQL_VARCHAR, 4, 0, 0, "3:12345"},
        // A column size counts characters: UTF-8 text is measured in them, not in bytes.
        {"char UTF-8 within the size in characters", SQL_C_CHAR, text("\u00c4\u00c4\u20ac\U0001F600"), 11, SQL_WVARCHAR, 4,
         0, 0, "3:\u00c4\u00c4\u20ac\U0001F600"},
        {"char UTF-8 more characters than the size", SQL_C_CHAR, text("\u00c4\u00c4\u00c4\u00c4\u00c4"), 10, SQL_VARCHAR,
         4, 0, 0, k22001},
        {"char UTF-8 length cutting the text short", SQL_C_CHAR, text("\u00c4\u00c4\u00c4\u00c4\u00c4"), 8, SQL_VARCHAR,
         4, 0, 0, "3:\u00c4\u00c4\u00c4\u00c4"},
        {"char length shorter than the text", SQL_C_CHAR, {'a', 'b', 'c', 'd'}, 3, SQL_CHAR, 10, 0, 0, "3:abc"},
        {"char negative length is NULL", SQL_C_CHAR, text("x"), -5, SQL_VARCHAR, 10, 0, 0, "3:NULL"},
        {"wide to UTF-8 with a surrogate pair", SQL_C_WCHAR, wide(u"a\u00e9\u20ac\U0001F600"), SQL_NTS, SQL_WVARCHAR, 10,
         0, 0, "3:a\u00e9\u20ac\U0001F600"},
        {"wide length in bytes", SQL_C_WCHAR, wide(u"abcdef"), 6, SQL_VARCHAR, 10, 0, 0, "3:abc"},
        {"wide more units than the octet length", SQL_C_WCHAR, wide(u"abcdef"), 12, SQL_VARCHAR, 5, 0, 0, k22001},
        // Characters are counted, not UTF-16 units: two faces are two characters in four units.
        {"wide characters beyond the BMP fit by their count", SQL_C_WCHAR, wide(u"\U0001F600\U0001F600"), 8,
         SQL_VARCHAR, 2, 0, 0, "3:\U0001F600\U0001F600"},
        {"wide characters beyond the BMP past the size", SQL_C_WCHAR, wide(u"\U0001F600\U0001F600a"), 10,
         SQL_VARCHAR, 2, 0, 0, k22001},
        {"wide lone surrogate", SQL_C_WCHAR, wide(u"a\xD800" u"b"), SQL_NTS, SQL_VARCHAR, 10, 0, 0, "3:a\uFFFDb"},
        {"slong", SQL_C_SLONG, raw<int32_t>(-5), kNoLength, SQL_VARCHAR, 10, 0, 0, "3:-5"},
        {"ulong", SQL_C_ULONG, raw<uint32_t>(4294967295u), kNoLength, SQL_VARCHAR, 20, 0, 0, "3:4294967295"},
        {"ushort", SQL_C_USHORT, raw<uint16_t>(65535), kNoLength, SQL_VARCHAR, 20, 0, 0, "3:65535"},
        {"stinyint", SQL_C_STINYINT, raw<int8_t>(-128), kNoLength, SQL_VARCHAR, 20, 0, 0, "3:-128"},
        {"sbigint", SQL_C_SBIGINT, raw<int64_t>(INT64_MIN), kNoLength, SQL_VARCHAR, 30, 0, 0,
         "3:-9223372036854775808"},
        {"ubigint", SQL_C_UBIGINT, raw<uint64_t>(UINT64_MAX), kNoLength, SQL_VARCHAR, 30, 0, 0,
         "3:18446744073709551615"},
        {"bit 0", SQL_C_BIT, raw<uint8_t>(0), kNoLength, SQL_VARCHAR, 1, 0, 0, "3:0"},
        {"bit 1", SQL_C_BIT, raw<uint8_t>(1), kNoLength, SQL_VARCHAR, 1, 0, 0, "3:1"},
        {"double shortest text", SQL_C_DOUBLE, raw(0.1), kNoLength, SQL_VARCHAR, 40, 0, 0, "3:0.1"},
        {"double 1e300", SQL_C_DOUBLE, raw(1e300), kNoLength, SQL_VARCHAR, 40, 0, 0, "3:1e+300"},
        {"double reads back exactly", SQL_C_DOUBLE, raw(1.0 / 3), kNoLength, SQL_VARCHAR, 40, 0, 0,
         "3:0.3333333333333333"},
        {"float", SQL_C_FLOAT, raw(0.1f), kNoLength, SQL_VARCHAR, 40, 0, 0, "3:0.1"},
        {"numeric", SQL_C_NUMERIC, raw(numeric("-123.45", 10, 2)), kNoLength, SQL_VARCHAR, 40, 0, 0, "3:-123.45"},
        {"number longer than the size", SQL_C_SLONG, raw<int32_t>(-12), kNoLength, SQL_VARCHAR, 2, 0, 0, k22001},
        {"binary as the bytes of the text", SQL_C_BINARY, bytes({'a', 0xC3, 0xA9, 'z'}), 4, SQL_VARCHAR, 40, 0, 0,
         "3:a\u00e9z"},
        {"binary longer than the size", SQL_C_BINARY, bytes({'a', 'b', 'c'}), 3, SQL_VARCHAR, 2, 0, 0, k22001},
        {"binary into wide text", SQL_C_BINARY, bytes({'o', 'k'}), 2, SQL_WVARCHAR, 2, 0, 0, "3:ok"},
        {"date as text", SQL_C_TYPE_DATE, raw(date), kNoLength, SQL_VARCHAR, 10, 0, 0, "3:2001-02-03"},
        {"date longer than the size", SQL_C_TYPE_DATE, raw(date), kNoLength, SQL_VARCHAR, 9, 0, 0, k22001},
        {"date that is no date", SQL_C_TYPE_DATE, raw(bad_date), kNoLength, SQL_VARCHAR, 40, 0, 0, k22008},
        {"time as text", SQL_C_TYPE_TIME, raw(time), kNoLength, SQL_WVARCHAR, 8, 0, 0, "3:10:20:30"},
        {"time longer than the size", SQL_C_TYPE_TIME, raw(time), kNoLength, SQL_CHAR, 7, 0, 0, k22001},
        {"timestamp as text", SQL_C_TYPE_TIMESTAMP, raw(ts), kNoLength, SQL_VARCHAR, 40, 0, 0,
         "3:2001-02-03 10:20:30.5"},
        {"timestamp of whole seconds", SQL_C_TIMESTAMP, raw(whole_seconds), kNoLength, SQL_VARCHAR, 19, 0, 0,
         "3:2001-02-03 10:20:30"},
        {"timestamp whose fraction does not fit", SQL_C_TYPE_TIMESTAMP, raw(ts), kNoLength, SQL_VARCHAR, 20, 0, 0,
         k22001},
        {"timestamp into a long text", SQL_C_TYPE_TIMESTAMP, raw(ts), kNoLength, SQL_LONGVARCHAR, 0, 0, 0,
         "29:2001-02-03 10:20:30.5"},
        {"interval as text", SQL_C_INTERVAL_DAY, raw(interval(SQL_IS_DAY, 3)), kNoLength, SQL_VARCHAR, 40, 0, 0,
         "3:3"},
        {"interval of several fields as text", SQL_C_INTERVAL_DAY_TO_SECOND, raw(day_to_second), kNoLength,
         SQL_VARCHAR, 40, 0, 0, "3:1 02:03:04"},
        {"guid as text", SQL_C_GUID, raw(guid), kNoLength, SQL_VARCHAR, 36, 0, 0,
         "3:01234567-89AB-CDEF-0123-456789ABCDEF"},
        {"default is char", SQL_C_DEFAULT, text("xyz"), SQL_NTS, SQL_CHAR, 10, 0, 0, "3:xyz"},

        // Exact numerics (value type 10) of DECIMAL(5,2).
        // Text whose whole digits do not fit is 22003; text that loses a
        // non-zero digit past the scale 22001, compared by every digit it is
        // written with, more than 38 too.
        {"five integer digits", SQL_C_CHAR, text("12345.6"), SQL_NTS, SQL_DECIMAL, 0, 5, 2, k22003},
        {"three and three digits", SQL_C_CHAR, text("123.456"), SQL_NTS, SQL_DECIMAL, 0, 5, 2, k22001},
        {"three and two digits", SQL_C_CHAR, text("123.450"), SQL_NTS, SQL_DECIMAL, 0, 5, 2, "10:123.45"},
        {"text of whole digits by an exponent", SQL_C_CHAR, text("1e39"), SQL_NTS, SQL_DECIMAL, 0, 5, 2, k22003},
        {"text of a digit past 38", SQL_C_CHAR, text("0.000000000000000000000000000000000000001"), SQL_NTS,
         SQL_DECIMAL, 0, 5, 2, k22001},
        {"text of a digit far past 38", SQL_C_CHAR,
         text("7.0000000000000000000000000000000000000000000000000000000001"), SQL_NTS, SQL_NUMERIC, 0, 5, 2,
         k22001},
        {"text of a tiny exponent", SQL_C_CHAR, text("1e-999"), SQL_NTS, SQL_DECIMAL, 0, 5, 2, k22001},
        {"wide text of a digit past 38", SQL_C_WCHAR, wide(u"0.000000000000000000000000000000000000001"), SQL_NTS,
         SQL_DECIMAL, 0, 5, 2, k22001},
        // Non-zero digits the scale cannot keep are refused whatever the C
        // type; zeros past it are no loss.
        {"numeric with more digits", SQL_C_NUMERIC, raw(numeric("1.456", 5, 3)), kNoLength, SQL_DECIMAL, 0, 5, 2,
         k22001},
        {"numeric with zeros past the scale", SQL_C_NUMERIC, raw(numeric("1.4500", 6, 4)), kNoLength, SQL_DECIMAL,
         0, 5, 2, "10:1.45"},
        {"numeric of a tiny fraction", SQL_C_NUMERIC, raw(numeric("0.00000001", 8, 8)), kNoLength, SQL_DECIMAL, 0,
         5, 2, k22001},
        {"double with more digits", SQL_C_DOUBLE, raw(2.345), kNoLength, SQL_DECIMAL, 0, 5, 2, k22001},
        {"double of a tiny fraction", SQL_C_DOUBLE, raw(1e-300), kNoLength, SQL_DECIMAL, 0, 5, 2, k22001},
        {"float by its own digits", SQL_C_FLOAT, raw(0.1f), kNoLength, SQL_DECIMAL, 0, 10, 8, "10:0.10000000"},
        {"binary numeric with more digits", SQL_C_BINARY, raw(numeric("7.255", 5, 3)), 19, SQL_DECIMAL, 0, 5, 2,
         k22001},
        {"single-field interval", SQL_C_INTERVAL_HOUR, raw(hours), kNoLength, SQL_NUMERIC, 0, 5, 2, "10:48.00"},
        {"numeric text with blanks", SQL_C_CHAR, text(" -1.5 "), SQL_NTS, SQL_NUMERIC, 0, 5, 2, "10:-1.50"},
        {"numeric text that is no number", SQL_C_CHAR, text("12a"), SQL_NTS, SQL_NUMERIC, 0, 5, 2, k22018},
        {"slong fits", SQL_C_SLONG, raw<int32_t>(999), kNoLength, SQL_DECIMAL, 0, 5, 2, "10:999.00"},
        {"slong too large", SQL_C_SLONG, raw<int32_t>(1000), kNoLength, SQL_DECIMAL, 0, 5, 2, k22003},
        {"ubigint exact", SQL_C_UBIGINT, raw<uint64_t>(UINT64_MAX), kNoLength, SQL_DECIMAL, 0, 20, 0,
         "10:18446744073709551615"},
        {"double", SQL_C_DOUBLE, raw(2.5), kNoLength, SQL_DECIMAL, 0, 5, 2, "10:2.50"},
        {"numeric rescaled", SQL_C_NUMERIC, raw(numeric("1.5", 5, 1)), kNoLength, SQL_DECIMAL, 0, 5, 2, "10:1.50"},
        {"binary numeric", SQL_C_BINARY, raw(numeric("7.25", 5, 2)), 19, SQL_DECIMAL, 0, 5, 2, "10:7.25"},
        {"binary of the wrong size", SQL_C_BINARY, bytes({1, 2, 3, 4}), 4, SQL_DECIMAL, 0, 5, 2, k22003},
        {"date for a decimal", SQL_C_TYPE_DATE, raw(date), kNoLength, SQL_DECIMAL, 0, 5, 2, k07006},

        // Integers (value type 1).
        {"double 3e9", SQL_C_DOUBLE, raw(3e9), kNoLength, SQL_INTEGER, 0, 0, 0, k22003},
        // A number that would lose its fraction is refused as its text is.
        {"double 2.9", SQL_C_DOUBLE, raw(2.9), kNoLength, SQL_INTEGER, 0, 0, 0, k22001},
        {"double -2.9", SQL_C_DOUBLE, raw(-2.9), kNoLength, SQL_INTEGER, 0, 0, 0, k22001},
        {"double 2.0", SQL_C_DOUBLE, raw(2.0), kNoLength, SQL_INTEGER, 0, 0, 0, "1:2"},
        {"double with a fraction beyond the range", SQL_C_DOUBLE, raw(3e9 + 0.5), kNoLength, SQL_INTEGER, 0, 0, 0,
         k22003},
        {"double with a fraction for a bigint", SQL_C_DOUBLE, raw(-5.7), kNoLength, SQL_BIGINT, 0, 0, 0, k22001},
        {"double NaN", SQL_C_DOUBLE, raw(std::nan("")), kNoLength, SQL_INTEGER, 0, 0, 0, k22003},
        {"char eleven digits", SQL_C_CHAR, text("12345678901"), SQL_NTS, SQL_INTEGER, 0, 0, 0, k22001},
        {"char with blanks", SQL_C_CHAR, text(" 42 "), SQL_NTS, SQL_INTEGER, 0, 0, 0, "1:42"},
        {"char with a fraction", SQL_C_CHAR, text("2.9"), SQL_NTS, SQL_INTEGER, 0, 0, 0, k22001},
        {"char with a zero fraction", SQL_C_CHAR, text("2.0"), SQL_NTS, SQL_INTEGER, 0, 0, 0, "1:2"},
        {"char with an exponent", SQL_C_CHAR, text("1e3"), SQL_NTS, SQL_INTEGER, 0, 0, 0, "1:1000"},
        {"char with a fraction past 38 digits", SQL_C_CHAR, text("1.00000000000000000000000000000000000001"),
         SQL_NTS, SQL_INTEGER, 0, 0, 0, k22001},
        {"char with a fraction far past 38 digits", SQL_C_CHAR,
         text("-5.0000000000000000000000000000000000000000000000000000000001"), SQL_NTS, SQL_BIGINT, 0, 0, 0, k22001},
        {"char of a tiny exponent", SQL_C_CHAR, text("1e-999"), SQL_NTS, SQL_INTEGER, 0, 0, 0, k22001},
        {"wide with a fraction past 38 digits", SQL_C_WCHAR, wide(u"1.00000000000000000000000000000000000001"),
         SQL_NTS, SQL_SMALLINT, 0, 0, 0, k22001},
        {"char that is no number", SQL_C_CHAR, text("4x"), SQL_NTS, SQL_INTEGER, 0, 0, 0, k22018},
        {"char length-delimited", SQL_C_CHAR, {'1', '2', '3'}, 2, SQL_INTEGER, 0, 0, 0, "1:12"},
        {"wide digits", SQL_C_WCHAR, wide(u"-17"), SQL_NTS, SQL_INTEGER, 0, 0, 0, "1:-17"},
        {"ulong beyond 31 bits", SQL_C_ULONG, raw<uint32_t>(4294967295u), kNoLength, SQL_INTEGER, 0, 0, 0, k22003},
        {"ulong", SQL_C_ULONG, raw<uint32_t>(5), kNoLength, SQL_INTEGER, 0, 0, 0, "1:5"},
        {"sbigint beyond 32 bits", SQL_C_SBIGINT, raw<int64_t>(int64_t{1} << 40), kNoLength, SQL_INTEGER, 0, 0, 0,
         k22003},
        {"sbigint", SQL_C_SBIGINT, raw<int64_t>(-5), kNoLength, SQL_INTEGER, 0, 0, 0, "1:-5"},
        {"ubigint beyond 32 bits", SQL_C_UBIGINT, raw<uint64_t>(UINT64_MAX), kNoLength, SQL_INTEGER, 0, 0, 0, k22003},
        {"sshort", SQL_C_SSHORT, raw<int16_t>(-300), kNoLength, SQL_SMALLINT, 0, 0, 0, "1:-300"},
        {"slong beyond a smallint", SQL_C_SLONG, raw<int32_t>(40000), kNoLength, SQL_SMALLINT, 0, 0, 0, k22003},
        {"char beyond a tinyint", SQL_C_CHAR, text("256"), SQL_NTS, SQL_TINYINT, 0, 0, 0, k22001},
        {"single-field interval", SQL_C_INTERVAL_HOUR, raw(hours), kNoLength, SQL_INTEGER, 0, 0, 0, "1:48"},
        {"negative single-field interval", SQL_C_INTERVAL_DAY, raw(interval(SQL_IS_DAY, 3, true)), kNoLength,
         SQL_SMALLINT, 0, 0, 0, "1:-3"},
        {"interval of several fields", SQL_C_INTERVAL_DAY_TO_SECOND, raw(day_to_second), kNoLength, SQL_INTEGER,
         0, 0, 0, k07006},
        {"bit", SQL_C_BIT, raw<uint8_t>(1), kNoLength, SQL_TINYINT, 0, 0, 0, "1:1"},
        {"numeric", SQL_C_NUMERIC, raw(numeric("-12.7", 5, 1)), kNoLength, SQL_INTEGER, 0, 0, 0, k22001},
        {"numeric with a zero fraction", SQL_C_NUMERIC, raw(numeric("-12.0", 5, 1)), kNoLength, SQL_INTEGER, 0, 0, 0,
         "1:-12"},
        {"numeric with a fraction for a bigint", SQL_C_NUMERIC, raw(numeric("4.5", 5, 1)), kNoLength, SQL_BIGINT, 0,
         0, 0, k22001},
        {"numeric beyond 32 bits", SQL_C_NUMERIC, raw(numeric("1e20", 38, 0)), kNoLength, SQL_INTEGER, 0, 0, 0,
         k22003},
        {"binary of the type's width", SQL_C_BINARY, raw<int32_t>(-7), 4, SQL_INTEGER, 0, 0, 0, "1:-7"},
        {"binary of another width", SQL_C_BINARY, bytes({1, 2, 3}), 3, SQL_INTEGER, 0, 0, 0, k22003},
        {"binary smallint", SQL_C_BINARY, raw<int16_t>(-2), 2, SQL_SMALLINT, 0, 0, 0, "1:-2"},
        {"time for an integer", SQL_C_TYPE_TIME, raw(time), kNoLength, SQL_INTEGER, 0, 0, 0, k07006},
        {"default of integer", SQL_C_DEFAULT, raw<int32_t>(77), kNoLength, SQL_INTEGER, 0, 0, 0, "1:77"},

        // BIT (value type 4).
        {"slong 2", SQL_C_SLONG, raw<int32_t>(2), kNoLength, SQL_BIT, 0, 0, 0, k22003},
        {"slong 1", SQL_C_SLONG, raw<int32_t>(1), kNoLength, SQL_BIT, 0, 0, 0, "4:1"},
        {"char 0", SQL_C_CHAR, text("0"), SQL_NTS, SQL_BIT, 0, 0, 0, "4:0"},
        {"char 1.5 loses its fraction", SQL_C_CHAR, text("1.5"), SQL_NTS, SQL_BIT, 0, 0, 0, k22001},
        {"char 2", SQL_C_CHAR, text("2"), SQL_NTS, SQL_BIT, 0, 0, 0, k22003},
        {"char -1", SQL_C_CHAR, text("-1"), SQL_NTS, SQL_BIT, 0, 0, 0, k22003},
        {"double 0.5 loses its fraction", SQL_C_DOUBLE, raw(0.5), kNoLength, SQL_BIT, 0, 0, 0, k22001},
        {"double 1", SQL_C_DOUBLE, raw(1.0), kNoLength, SQL_BIT, 0, 0, 0, "4:1"},
        // Placed exactly: a double would make these 1, 0 and 2.
        {"char 1 and a digit past 19 zeros", SQL_C_CHAR, text("1.00000000000000000001"), SQL_NTS, SQL_BIT, 0, 0, 0,
         k22001},
        {"char of a tiny exponent", SQL_C_CHAR, text("1e-400"), SQL_NTS, SQL_BIT, 0, 0, 0, k22001},
        {"char just below 2", SQL_C_CHAR, text("1.99999999999999999999"), SQL_NTS, SQL_BIT, 0, 0, 0, k22001},
        {"wide 1 and a digit past 19 zeros", SQL_C_WCHAR, wide(u"1.00000000000000000001"), SQL_NTS, SQL_BIT, 0, 0, 0,
         k22001},
        {"numeric 1 and a digit past 19 zeros", SQL_C_NUMERIC, raw(numeric("1.00000000000000000001", 38, 20)),
         kNoLength, SQL_BIT, 0, 0, 0, k22001},
        {"binary byte", SQL_C_BINARY, bytes({1}), 1, SQL_BIT, 0, 0, 0, "4:1"},
        {"binary of two bytes", SQL_C_BINARY, bytes({1, 9}), 2, SQL_BIT, 0, 0, 0, k22003},
        {"binary byte not a bit", SQL_C_BINARY, bytes({5}), 1, SQL_BIT, 0, 0, 0, k22003},

        // BIGINT (value type 12).
        {"char eleven digits keep their value", SQL_C_CHAR, text("12345678901"), SQL_NTS, SQL_BIGINT, 0, 0, 0,
         "12:12345678901"},
        {"char smallest", SQL_C_CHAR, text("-9223372036854775808"), SQL_NTS, SQL_BIGINT, 0, 0, 0,
         "12:-9223372036854775808"},
        {"char one past the largest", SQL_C_CHAR, text("9223372036854775808"), SQL_NTS, SQL_BIGINT, 0, 0, 0, k22001},
        {"ubigint beyond 63 bits", SQL_C_UBIGINT, raw<uint64_t>(uint64_t{1} << 63), kNoLength, SQL_BIGINT, 0, 0, 0,
         k22003},
        {"ubigint", SQL_C_UBIGINT, raw<uint64_t>(123), kNoLength, SQL_BIGINT, 0, 0, 0, "12:123"},
        {"double 2^63", SQL_C_DOUBLE, raw(9223372036854775808.0), kNoLength, SQL_BIGINT, 0, 0, 0, k22003},
        {"double -2^63", SQL_C_DOUBLE, raw(-9223372036854775808.0), kNoLength, SQL_BIGINT, 0, 0, 0,
         "12:-9223372036854775808"},
        {"numeric 2^63 - 1", SQL_C_NUMERIC, raw(numeric("9223372036854775807", 38, 0)), kNoLength, SQL_BIGINT, 0, 0, 0,
         "12:9223372036854775807"},
        {"numeric 2^63", SQL_C_NUMERIC, raw(numeric("9223372036854775808", 38, 0)), kNoLength, SQL_BIGINT, 0, 0, 0,
         k22003},
        {"binary 8 bytes", SQL_C_BINARY, raw<int64_t>(-9), 8, SQL_BIGINT, 0, 0, 0, "12:-9"},
        {"default of bigint is char", SQL_C_DEFAULT, text("5000000000"), SQL_NTS, SQL_BIGINT, 0, 0, 0,
         "12:5000000000"},

        // Floating (value type 2).
        {"char", SQL_C_CHAR, text(" 1.5 "), SQL_NTS, SQL_DOUBLE, 0, 0, 0, "2:1.5"},
        {"char that is no number", SQL_C_CHAR, text("x"), SQL_NTS, SQL_DOUBLE, 0, 0, 0, k22018},
        {"char beyond a double", SQL_C_CHAR, text("1e999"), SQL_NTS, SQL_FLOAT, 0, 0, 0, k22003},
        {"ubigint unsigned", SQL_C_UBIGINT, raw<uint64_t>(UINT64_MAX), kNoLength, SQL_DOUBLE, 0, 0, 0,
         "2:1.8446744073709552e+19"},
        {"ulong unsigned", SQL_C_ULONG, raw<uint32_t>(4294967295u), kNoLength, SQL_REAL, 0, 0, 0, "2:4294967295"},
        {"float read as a float whatever the length", SQL_C_FLOAT, raw(0.5f), 8, SQL_DOUBLE, 0, 0, 0, "2:0.5"},
        {"bit", SQL_C_BIT, raw<uint8_t>(1), kNoLength, SQL_DOUBLE, 0, 0, 0, "2:1"},
        {"numeric", SQL_C_NUMERIC, raw(numeric("-0.25", 5, 2)), kNoLength, SQL_DOUBLE, 0, 0, 0, "2:-0.25"},
        {"binary float for REAL", SQL_C_BINARY, raw(1.5f), kNoLength, SQL_REAL, 0, 0, 0, "2:1.5"},
        {"binary double for FLOAT", SQL_C_BINARY, raw(2.25), 8, SQL_FLOAT, 0, 0, 0, "2:2.25"},
        {"binary double for DOUBLE", SQL_C_BINARY, raw(2.25), 8, SQL_DOUBLE, 0, 0, 0, "2:2.25"},
        {"binary float for DOUBLE", SQL_C_BINARY, raw(1.5f), 4, SQL_DOUBLE, 0, 0, 0, k22003},
        {"binary of another width", SQL_C_BINARY, bytes({1, 2}), 2, SQL_DOUBLE, 0, 0, 0, k22003},
        {"char beyond a real", SQL_C_CHAR, text("1e39"), SQL_NTS, SQL_REAL, 0, 0, 0, k22003},
        {"double beyond a real", SQL_C_DOUBLE, raw(1e300), kNoLength, SQL_REAL, 0, 0, 0, k22003},
        {"double into a float", SQL_C_DOUBLE, raw(1e300), kNoLength, SQL_FLOAT, 0, 0, 0, "2:1e+300"},
        {"timestamp for a double", SQL_C_TYPE_TIMESTAMP, raw(ts), kNoLength, SQL_DOUBLE, 0, 0, 0, k07006},
        {"interval for a double", SQL_C_INTERVAL_HOUR, raw(hours), kNoLength, SQL_DOUBLE, 0, 0, 0, k07006},

        // Dates, times and timestamps (value types 7, 8, 9).
        {"date text", SQL_C_CHAR, text("2001-02-03"), SQL_NTS, SQL_TYPE_DATE, 0, 0, 0, "7:2001-02-03"},
        {"date text not in the calendar", SQL_C_CHAR, text("2001-02-29"), SQL_NTS, SQL_TYPE_DATE, 0, 0, 0, k22018},
        {"date of a timestamp text at midnight", SQL_C_CHAR, text("2001-02-03 00:00:00"), SQL_NTS, SQL_TYPE_DATE, 0,
         0, 0, "7:2001-02-03"},
        {"date of a timestamp text with a time", SQL_C_CHAR, text("2001-02-03 00:00:01"), SQL_NTS, SQL_TYPE_DATE, 0,
         0, 0, k22008},
        {"date text length-delimited", SQL_C_CHAR, text("2001-02-03xyz"), 10, SQL_DATE, 0, 0, 0, "7:2001-02-03"},
        {"date text without length pointer", SQL_C_CHAR, text("2001-02-03"), kNoLength, SQL_TYPE_DATE, 0, 0, 0,
         "7:2001-02-03"},
        {"date empty text", SQL_C_CHAR, text(""), SQL_NTS, SQL_TYPE_DATE, 0, 0, 0, "7:NULL"},
        {"date length 0", SQL_C_CHAR, text("2001-02-03"), 0, SQL_TYPE_DATE, 0, 0, 0, "7:NULL"},
        {"date 200 characters", SQL_C_CHAR, text("2001-02-03" + std::string(190, ' ') + "x"), SQL_NTS, SQL_TYPE_DATE,
         0, 0, 0, k22018},
        {"date wide text", SQL_C_WCHAR, wide(u"2001-02-03"), SQL_NTS, SQL_TYPE_DATE, 0, 0, 0, "7:2001-02-03"},
        {"date of a timestamp at midnight", SQL_C_TYPE_TIMESTAMP, raw(midnight), kNoLength, SQL_TYPE_DATE, 0, 0, 0,
         "7:2001-02-03"},
        {"date of a timestamp with a time", SQL_C_TYPE_TIMESTAMP, raw(ts), kNoLength, SQL_TYPE_DATE, 0, 0, 0, k22008},
        {"date structure", SQL_C_DATE, raw(date), kNoLength, SQL_TYPE_DATE, 0, 0, 0, "7:2001-02-03"},
        {"date structure out of range", SQL_C_TYPE_DATE, raw(bad_date), kNoLength, SQL_TYPE_DATE, 0, 0, 0, k22007},
        {"time for a date", SQL_C_TYPE_TIME, raw(time), kNoLength, SQL_TYPE_DATE, 0, 0, 0, k07006},
        {"date binary", SQL_C_BINARY, raw(date), 6, SQL_TYPE_DATE, 0, 0, 0, "7:2001-02-03"},
        {"date binary of another size", SQL_C_BINARY, bytes({1, 2, 3, 4, 5}), 5, SQL_TYPE_DATE, 0, 0, 0, k22003},
        {"slong for a date", SQL_C_SLONG, raw<int32_t>(1), kNoLength, SQL_TYPE_DATE, 0, 0, 0, k07006},
        {"time 24:00:00", SQL_C_CHAR, text("24:00:00"), SQL_NTS, SQL_TYPE_TIME, 0, 0, 0, "8:24:00:00"},
        {"time 23:60:00", SQL_C_CHAR, text("23:60:00"), SQL_NTS, SQL_TYPE_TIME, 0, 0, 0, k22018},
        {"time of a timestamp text", SQL_C_CHAR, text("2001-02-03 10:20:30"), SQL_NTS, SQL_TYPE_TIME, 0, 0, 0,
         "8:10:20:30"},
        {"time of a timestamp text with a fraction", SQL_C_CHAR, text("2001-02-03 10:20:30.5"), SQL_NTS,
         SQL_TYPE_TIME, 0, 0, 0, k22008},
        {"time of a timestamp", SQL_C_TIMESTAMP, raw(whole_seconds), kNoLength, SQL_TIME, 0, 0, 0, "8:10:20:30"},
        {"time of a timestamp with a fraction", SQL_C_TIMESTAMP, raw(ts), kNoLength, SQL_TIME, 0, 0, 0, k22008},
        {"date for a time", SQL_C_TYPE_DATE, raw(date), kNoLength, SQL_TYPE_TIME, 0, 0, 0, k07006},
        {"timestamp of a date text", SQL_C_CHAR, text("2001-01-01"), SQL_NTS, SQL_TYPE_TIMESTAMP, 0, 0, 0,
         "9:2001-01-01 00:00:00"},
        {"timestamp text", SQL_C_CHAR, text(ts_text), SQL_NTS, SQL_TYPE_TIMESTAMP, 0, 0, 0,
         "9:2001-02-03 10:20:30.5"},
        {"timestamp ten fraction digits", SQL_C_CHAR, text("2001-02-03 10:20:30.1234567891"), SQL_NTS,
         SQL_TYPE_TIMESTAMP, 0, 0, 0, "9:2001-02-03 10:20:30.123456789"},
        {"timestamp ISO with offset", SQL_C_CHAR, text("2001-02-03T10:20:30+01:00"), SQL_NTS, SQL_TYPE_TIMESTAMP, 0, 0,
         0, "9:2001-02-03 10:20:30"},
        {"timestamp empty text", SQL_C_CHAR, text(""), SQL_NTS, SQL_TYPE_TIMESTAMP, 0, 0, 0, "9:NULL"},
        {"timestamp of a date", SQL_C_TYPE_DATE, raw(date), kNoLength, SQL_TYPE_TIMESTAMP, 0, 0, 0,
         "9:2001-02-03 00:00:00"},
        {"timestamp of a time", SQL_C_TYPE_TIME, raw(time), kNoLength, SQL_TIMESTAMP, 0, 0, 0,
         "9:" + today() + " 10:20:30"},
        {"timestamp binary", SQL_C_BINARY, raw(ts), 16, SQL_TYPE_TIMESTAMP, 0, 0, 0, "9:2001-02-03 10:20:30.5"},
        {"timestamp fraction out of range", SQL_C_TYPE_TIMESTAMP,
         raw(SQL_TIMESTAMP_STRUCT{2001, 2, 3, 10, 20, 30, 1000000000}), kNoLength, SQL_TYPE_TIMESTAMP, 0, 0, 0,
         k22007},

        // Intervals (value types 13 and 14).
        {"slong -3 days", SQL_C_SLONG, raw<int32_t>(-3), kNoLength, SQL_INTERVAL_DAY, 0, 0, 0, "14:-3"},
        {"slong for day to hour", SQL_C_SLONG, raw<int32_t>(3), kNoLength, SQL_INTERVAL_DAY_TO_HOUR, 0, 0, 0,
         k07006},
        {"numeric minutes", SQL_C_NUMERIC, raw(numeric("-5", 3, 0)), kNoLength, SQL_INTERVAL_MINUTE, 0, 0, 0,
         "14:-5"},
        {"numeric with a fraction", SQL_C_NUMERIC, raw(numeric("1.5", 3, 1)), kNoLength, SQL_INTERVAL_DAY, 0, 0, 0,
         k22015},
        {"ubigint years", SQL_C_UBIGINT, raw<uint64_t>(7), kNoLength, SQL_INTERVAL_YEAR, 0, 0, 0, "13:7"},
        {"sbigint beyond a field", SQL_C_SBIGINT, raw<int64_t>(int64_t{1} << 40), kNoLength, SQL_INTERVAL_HOUR, 0, 0,
         0, "22015 Interval field overflow"},
        {"text", SQL_C_CHAR, text("12"), SQL_NTS, SQL_INTERVAL_DAY, 0, 0, 0, "14:12"},
        {"text that is no interval", SQL_C_CHAR, text("+12"), SQL_NTS, SQL_INTERVAL_DAY, 0, 0, 0, k22018},
        {"text beyond the leading precision", SQL_C_CHAR, text("100"), SQL_NTS, SQL_INTERVAL_DAY, 0, 0, 0, k22015},
        {"text length-delimited", SQL_C_CHAR, text("1-02junk"), 4, SQL_INTERVAL_YEAR_TO_MONTH, 0, 0, 0, "13:1-02"},
        {"interval structure", SQL_C_INTERVAL_DAY, raw(interval(SQL_IS_DAY, 5, true)), kNoLength, SQL_INTERVAL_DAY, 0,
         0, 0, "14:-5"},
        {"hours as days", SQL_C_INTERVAL_HOUR, raw(hours), kNoLength, SQL_INTERVAL_DAY, 0, 0, 0, "14:2"},
        {"seconds that days cannot hold", SQL_C_INTERVAL_DAY_TO_SECOND, raw(day_to_second), kNoLength,
         SQL_INTERVAL_DAY_TO_MINUTE, 0, 0, 0, k22015},
        {"days as hours", SQL_C_INTERVAL_DAY, raw(interval(SQL_IS_DAY, 2)), kNoLength, SQL_INTERVAL_HOUR, 0, 0, 0,
         "14:48"},
        {"year-month for day-time", SQL_C_INTERVAL_YEAR, raw(interval(SQL_IS_YEAR, 2)), kNoLength, SQL_INTERVAL_DAY,
         0, 0, 0, k07006},
        {"binary interval", SQL_C_BINARY, raw(interval(SQL_IS_YEAR, 4)), 28, SQL_INTERVAL_YEAR, 0, 0, 0, k07006},
        {"double for an interval", SQL_C_DOUBLE, raw(1.0), kNoLength, SQL_INTERVAL_DAY, 0, 0, 0, k07006},
        {"bit for an interval", SQL_C_BIT, raw<uint8_t>(1), kNoLength, SQL_INTERVAL_DAY, 0, 0, 0, k07006},

        // Binary (value type 5).
        {"bytes", SQL_C_BINARY, bytes({1, 2, 0}), 3, SQL_VARBINARY, 4, 0, 0, "5:010200"},
        {"bytes beyond the octet length", SQL_C_BINARY, bytes({1, 2, 3, 4, 5}), 5, SQL_BINARY, 4, 0, 0, k22001},
        // Text is read as pairs of hexadecimal digits.
        {"char hex text", SQL_C_CHAR, text("0aFf"), SQL_NTS, SQL_VARBINARY, 4, 0, 0, "5:0AFF"},
        {"char hex text of odd length", SQL_C_CHAR, text("ABC"), SQL_NTS, SQL_VARBINARY, 4, 0, 0, "5:AB"},
        {"char that is no hex", SQL_C_CHAR, text("0g"), SQL_NTS, SQL_VARBINARY, 4, 0, 0, k22018},
        {"char hex beyond the octet length", SQL_C_CHAR, text("0102030405"), SQL_NTS, SQL_BINARY, 4, 0, 0, k22001},
        {"wide hex text", SQL_C_WCHAR, wide(u"c3a9"), SQL_NTS, SQL_VARBINARY, 4, 0, 0, "5:C3A9"},
        {"slong bytes", SQL_C_SLONG, raw<int32_t>(0x01020304), kNoLength, SQL_VARBINARY, 8, 0, 0, k07006},
        {"default copies", SQL_C_DEFAULT, bytes({9, 8}), 2, SQL_VARBINARY, 4, 0, 0, "5:0908"},
        {"negative length is NULL", SQL_C_BINARY, bytes({1}), -7, SQL_VARBINARY, 4, 0, 0, "5:NULL"},

        // Long values (value types 29 and 30).
        {"long char", SQL_C_CHAR, text("hello"), SQL_NTS, SQL_LONGVARCHAR, 0, 0, 0, "29:hello"},
        {"long char from wide", SQL_C_WCHAR, wide(u"h\u00e9"), SQL_NTS, SQL_WLONGVARCHAR, 0, 0, 0, "29:h\u00e9"},
        {"long char from a number", SQL_C_SLONG, raw<int32_t>(7), kNoLength, SQL_LONGVARCHAR, 0, 0, 0, "29:7"},
        {"long binary", SQL_C_BINARY, bytes({'a', 0, 'b'}), 3, SQL_LONGVARBINARY, 0, 0, 0,
         std::string("30:a\0b", 6)},
        {"long binary of hex text", SQL_C_CHAR, text("61006200"), SQL_NTS, SQL_LONGVARBINARY, 0, 0, 0,
         std::string("30:a\0b\0", 7)},

        // Other SQL types.
        {"guid target", SQL_C_CHAR, text("x"), SQL_NTS, SQL_GUID, 0, 0, 0, k07006},
    };
}

// Runs the table above with whole values, so so_far stays null. A row passes when its value, or
// its diagnostic if no value came back, equals the expected text. EXPECT lets the remaining rows
// run after a mismatch.
TEST_F(ParamValues, EveryBufferTypeIntoEveryParameterType) {
    for (const Case& c : conversion_table()) {
        VALUE* v = convert(c.c_type, c.data, c.length, c.sql_type, c.octet_length, c.precision, c.scale);
        // Read for successful conversions too: a value that comes back along with a warning or an
        // error is caught by the check below.
        std::string diag = posted();
        std::string got = v ? show(v) : diag;
        EXPECT_EQ(got, c.expect) << c.name << " (C type " << c.c_type << ", SQL type " << c.sql_type << ")";
        // A conversion that succeeds must leave nothing posted. The value is then given back to
        // the pool it was taken from before the next row.
        if (v) {
            EXPECT_EQ(diag, "") << c.name;
            release_value(pool_, v);
        }
    }
}

// The number one in every C type that can hold it, into every parameter type.
TEST_F(ParamValues, TheNumberOneInEveryBufferType) {
    // The enumerators index the expect arrays of the targets, so their order has to match the
    // order of the columns there. Buffer types share a class when the same result is expected of
    // them for each target.
    enum Class { TEXT, WHOLE, BIT, REAL, EXACT };
    // The old unsuffixed codes SQL_C_LONG, SQL_C_SHORT and SQL_C_TINYINT stand beside the signed
    // ones with the same bytes, so both spellings must convert alike.
    const struct {
        int c_type;
        Class kind;
        // The number one in the exact width of the C type. A conversion that read too wide a
        // number would take in bytes past the end of the vector.
        std::vector<unsigned char> one;
    } buffers[] = {
        {SQL_C_CHAR, TEXT, text("1")},           {SQL_C_WCHAR, TEXT, wide(u"1")},
        {SQL_C_SLONG, WHOLE, raw<int32_t>(1)},   {SQL_C_LONG, WHOLE, raw<int32_t>(1)},
        {SQL_C_ULONG, WHOLE, raw<uint32_t>(1)},  {SQL_C_SSHORT, WHOLE, raw<int16_t>(1)},
        {SQL_C_SHORT, WHOLE, raw<int16_t>(1)},   {SQL_C_USHORT, WHOLE, raw<uint16_t>(1)},
        {SQL_C_STINYINT, WHOLE, raw<int8_t>(1)}, {SQL_C_TINYINT, WHOLE, raw<int8_t>(1)},
        {SQL_C_UTINYINT, WHOLE, raw<uint8_t>(1)}, {SQL_C_SBIGINT, WHOLE, raw<int64_t>(1)},
        {SQL_C_UBIGINT, WHOLE, raw<uint64_t>(1)}, {SQL_C_BIT, BIT, raw<uint8_t>(1)},
        {SQL_C_FLOAT, REAL, raw(1.0f)},          {SQL_C_DOUBLE, REAL, raw(1.0)},
        {SQL_C_NUMERIC, EXACT, raw(numeric("1", 1, 0))},
    };
    // Expected by buffer class: TEXT, WHOLE, BIT, REAL, EXACT.
    const struct {
        // The columns differ in few places. A bit and the floating types may not become intervals,
        // hence 07006. Text may become a date in principle, so "1" fails for its content with
        // 22018, whereas a number is refused for its type with 07006.
        int sql_type;
        std::string expect[5];
    } targets[] = {
        {SQL_CHAR, {"3:1", "3:1", "3:1", "3:1", "3:1"}},
        {SQL_WVARCHAR, {"3:1", "3:1", "3:1", "3:1", "3:1"}},
        {SQL_INTEGER, {"1:1", "1:1", "1:1", "1:1", "1:1"}},
        {SQL_SMALLINT, {"1:1", "1:1", "1:1", "1:1", "1:1"}},
        {SQL_TINYINT, {"1:1", "1:1", "1:1", "1:1", "1:1"}},
        {SQL_BIGINT, {"12:1", "12:1", "12:1", "12:1", "12:1"}},
        {SQL_BIT, {"4:1", "4:1", "4:1", "4:1", "4:1"}},
        {SQL_REAL, {"2:1", "2:1", "2:1", "2:1", "2:1"}},
        {SQL_FLOAT, {"2:1", "2:1", "2:1", "2:1", "2:1"}},
        {SQL_DOUBLE, {"2:1", "2:1", "2:1", "2:1", "2:1"}},
        {SQL_DECIMAL, {"10:1.00", "10:1.00", "10:1.00", "10:1.00", "10:1.00"}},
        {SQL_NUMERIC, {"10:1.00", "10:1.00", "10:1.00", "10:1.00", "10:1.00"}},
        {SQL_INTERVAL_MINUTE, {"14:1", "14:1", k07006, k07006, "14:1"}},
        {SQL_INTERVAL_MONTH, {"13:1", "13:1", k07006, k07006, "13:1"}},
        {SQL_TYPE_DATE, {k22018, k07006, k07006, k07006, k07006}},
        {SQL_TYPE_TIME, {k22018, k07006, k07006, k07006, k07006}},
        {SQL_TYPE_TIMESTAMP, {k22018, k07006, k07006, k07006, k07006}},
        {SQL_LONGVARCHAR, {"29:1", "29:1", "29:1", "29:1", "29:1"}},
    };
    // Each target meets all seventeen buffers. One set of sizes serves them all: 10 characters for
    // text, and precision 5 with scale 2 for the decimals, which is why those show "1.00".
    for (const auto& t : targets) {
        for (const auto& b : buffers) {
            // Text buffers are marked as ending in a zero. The others get no length pointer, since
            // their size follows from the C type.
            VALUE* v = convert(b.c_type, b.one, b.c_type == SQL_C_CHAR || b.c_type == SQL_C_WCHAR ? SQL_NTS : kNoLength,
                               t.sql_type, 10, 5, 2);
            std::string diag = posted();
            // The class of the buffer picks the column. The message gives both type codes because
            // the rows have no names.
            EXPECT_EQ(v ? show(v) : diag, t.expect[b.kind]) << "C type " << b.c_type << " into SQL type " << t.sql_type;
            if (v) release_value(pool_, v);
        }
    }
}

// ---- ODBC's table of conversions from C to SQL types, cell by cell -------------------

// Every SQL type a parameter may have, the ODBC 2 date, time and timestamp
// codes too.
const int kEverySqlType[] = {
    SQL_CHAR, SQL_VARCHAR, SQL_LONGVARCHAR, SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR, SQL_DECIMAL, SQL_NUMERIC,
    SQL_TINYINT, SQL_SMALLINT, SQL_INTEGER, SQL_BIGINT, SQL_REAL, SQL_FLOAT, SQL_DOUBLE, SQL_BIT, SQL_BINARY,
    SQL_VARBINARY, SQL_LONGVARBINARY, SQL_DATE, SQL_TIME, SQL_TIMESTAMP, SQL_TYPE_DATE, SQL_TYPE_TIME,
    SQL_TYPE_TIMESTAMP, SQL_INTERVAL_YEAR, SQL_INTERVAL_MONTH, SQL_INTERVAL_YEAR_TO_MONTH, SQL_INTERVAL_DAY,
    SQL_INTERVAL_HOUR, SQL_INTERVAL_MINUTE, SQL_INTERVAL_SECOND, SQL_INTERVAL_DAY_TO_HOUR,
    SQL_INTERVAL_DAY_TO_MINUTE, SQL_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_HOUR_TO_MINUTE,
    SQL_INTERVAL_HOUR_TO_SECOND, SQL_INTERVAL_MINUTE_TO_SECOND, SQL_GUID};

// Every C type, the ODBC 2 codes too.
const int kCharC[] = {SQL_C_CHAR, SQL_C_WCHAR};
// Whole numbers of all widths, with SQL_C_NUMERIC beside them because it too is exact and converts
// to single-field intervals. The unsuffixed codes are the ODBC 2 ones; number_in() fills them as
// signed.
const int kExactC[] = {SQL_C_STINYINT, SQL_C_UTINYINT, SQL_C_TINYINT, SQL_C_SSHORT, SQL_C_USHORT, SQL_C_SHORT,
                       SQL_C_SLONG,    SQL_C_ULONG,    SQL_C_LONG,    SQL_C_SBIGINT, SQL_C_UBIGINT, SQL_C_NUMERIC};
// Apart from the exact types because they do not convert to intervals: the whole row for 7 must
// give 07006 there.
const int kApproxC[] = {SQL_C_FLOAT, SQL_C_DOUBLE};
// The ODBC 2 and ODBC 3 codes of one structure. Rows offer the same bytes under both and expect
// the same result; the times and timestamps are paired in the same way.
const int kDateC[] = {SQL_C_DATE, SQL_C_TYPE_DATE};
const int kTimeC[] = {SQL_C_TIME, SQL_C_TYPE_TIME};
const int kTimestampC[] = {SQL_C_TIMESTAMP, SQL_C_TYPE_TIMESTAMP};
// The three year-month types have no list, as rows name them one at a time. The final count of the
// test adds them as a plain 3.
const int kDayTimeC[] = {SQL_C_INTERVAL_DAY,           SQL_C_INTERVAL_HOUR,           SQL_C_INTERVAL_MINUTE,
                         SQL_C_INTERVAL_SECOND,        SQL_C_INTERVAL_DAY_TO_HOUR,    SQL_C_INTERVAL_DAY_TO_MINUTE,
                         SQL_C_INTERVAL_DAY_TO_SECOND, SQL_C_INTERVAL_HOUR_TO_MINUTE, SQL_C_INTERVAL_HOUR_TO_SECOND,
                         SQL_C_INTERVAL_MINUTE_TO_SECOND};

// The groups of SQL types the table's rows name together.
using Types = std::vector<int>;
// Bounded by the column size, unlike the long texts: "12345" for four characters fails here with
// 22001 and is kept whole as "29:12345" there. The two groups therefore need separate cells.
const Types kTexts = {SQL_CHAR, SQL_VARCHAR, SQL_WCHAR, SQL_WVARCHAR};
const Types kLongTexts = {SQL_LONGVARCHAR, SQL_WLONGVARCHAR};
// The largest value is 999.99. 1000 fails with 22003, as do the 2880 minutes of a two-day
// interval, while 300 becomes "300.00".
const Types kDecimals = {SQL_DECIMAL, SQL_NUMERIC};  // of precision 5, scale 2 here
// These share value type 1. BIGINT is named by itself because it yields value type 12. The ranges
// differ, so rows with larger numbers split the group: 300 is too large for a TINYINT and fits the
// other two.
const Types kIntegers = {SQL_TINYINT, SQL_SMALLINT, SQL_INTEGER};
// FLOAT and DOUBLE take the range of a double, REAL that of a float. Rows with 1e39 or 1e300
// therefore name REAL apart.
const Types kReals = {SQL_REAL, SQL_FLOAT, SQL_DOUBLE};
const Types kBinaries = {SQL_BINARY, SQL_VARBINARY};
const Types kDates = {SQL_DATE, SQL_TYPE_DATE};
const Types kTimes = {SQL_TIME, SQL_TYPE_TIME};
const Types kTimestamps = {SQL_TIMESTAMP, SQL_TYPE_TIMESTAMP};
// A single field takes a plain number, so these and the one-field day-time types accept exact
// numbers. Interval types of several fields do not.
const Types kYearsOrMonths = {SQL_INTERVAL_YEAR, SQL_INTERVAL_MONTH};
const Types kOneDayTimeField = {SQL_INTERVAL_DAY, SQL_INTERVAL_HOUR, SQL_INTERVAL_MINUTE, SQL_INTERVAL_SECOND};
const Types kDayTimeFields = {SQL_INTERVAL_DAY_TO_HOUR,    SQL_INTERVAL_DAY_TO_MINUTE,
                              SQL_INTERVAL_DAY_TO_SECOND,  SQL_INTERVAL_HOUR_TO_MINUTE,
                              SQL_INTERVAL_HOUR_TO_SECOND, SQL_INTERVAL_MINUTE_TO_SECOND};

// What SQL types of a row receive: show() of the value, or "SQLSTATE message".
struct Cell {
    // All the types in the list must give the same text, value type included. A type may stand in
    // one cell of a row at most, which the test checks.
    Types sql_types;
    std::string expect;
};
using Cells = std::vector<Cell>;
// Joins cells so that rows can share a common part: the exact types add intervals to the cells of
// seven, while the approximate types use those cells unchanged. The left side is taken by value,
// so the shared list stays as it was.
Cells operator+(Cells a, const Cells& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One value offered in each C type of a class to the SQL types its cells
// name. A whole row names every SQL type the table converts the class into:
// all others must refuse the value with 07006.
struct Probe {
    // Goes into the failure messages. It need not be unique, as "7" and "-1" show, because both
    // type codes are printed too.
    std::string name;
    // The C types that must all give the same results for this value. A type that cannot hold the
    // value is passed over, so a row can name a whole list without sorting out the narrow types.
    std::vector<int> c_types;
    // The value in a C type; empty when that type cannot hold it (passed over).
    std::function<std::vector<unsigned char>(int c_type)> make;
    // Precision and scale have no field here, because the test passes 5 and 2 for all rows.
    SQLLEN octet_length;  // the column size of text and binary targets
    // Without it, types that are missing from the cells are left untested. With it they are
    // expected to fail, so a forgotten cell shows up as a mismatch with 07006.
    bool whole_row;
    Cells cells;
    // Character data with its length in bytes (else SQL_NTS, which is not
    // checked against the column size).
    bool counted = false;
};

// A decimal text in a numeric C type: empty when the type cannot hold it.
std::vector<unsigned char> number_in(int c_type, const std::string& t) {
    // Out of range, strtof gives an infinity, which the finite test turns into an empty buffer.
    // "1e300" is thus passed over for SQL_C_FLOAT and still offered as SQL_C_DOUBLE.
    if (c_type == SQL_C_FLOAT) {
        // Read straight as a float and not through a double, so the text is rounded once, to the
        // nearest float.
        float f = std::strtof(t.c_str(), nullptr);
        return std::isfinite(f) ? raw(f) : std::vector<unsigned char>{};
    }
    if (c_type == SQL_C_DOUBLE) {
        double d = std::strtod(t.c_str(), nullptr);
        return std::isfinite(d) ? raw(d) : std::vector<unsigned char>{};
    }
    // The scale is the number of digits after the point, so nothing of the text is lost: "0.5" has
    // three characters with the point at index 1, which gives 3 - 1 - 1 = 1. Precision 38 is the
    // most the structure can take and leaves the value as the one thing under test.
    if (c_type == SQL_C_NUMERIC) {
        const size_t point = t.find('.');
        const int scale = point == std::string::npos ? 0 : static_cast<int>(t.size() - point - 1);
        return raw(numeric(t.c_str(), 38, scale));
    }
    // What follows handles integer types. A point or an exponent rules them out, even if the
    // number happens to be whole.
    if (t.find_first_of(".eE") != std::string::npos) return {};
    // The parsing functions set errno on overflow and leave it alone on success, so an old ERANGE
    // would make a good number look too large.
    errno = 0;
    // Negative texts are read as signed and the rest as unsigned, since neither type covers both
    // ends: 10^19 is beyond a signed 64-bit number and fits an unsigned one. The variable that is
    // not used stays 0.
    const bool negative = t[0] == '-';
    const long long s = negative ? std::strtoll(t.c_str(), nullptr, 10) : 0;
    const unsigned long long u = negative ? 0 : std::strtoull(t.c_str(), nullptr, 10);
    // Not even 64 bits can hold the text, so no integer type can.
    if (errno == ERANGE) return {};
    // Compares the signed or the unsigned reading with the bounds of a type. long double gives
    // both readings and all the bounds one common type, which avoids the conversion of a negative
    // number to a huge unsigned one in a mixed comparison.
    auto fits = [&](long double lo, long double hi) {
        const long double v = negative ? static_cast<long double>(s) : static_cast<long double>(u);
        return v >= lo && v <= hi;
    };
    // For the narrow types the cast comes after the range test, so it does not change the number.
    // 300 is passed over for both one-byte types and written as two bytes for SQL_C_SSHORT.
    switch (c_type) {
        case SQL_C_STINYINT: case SQL_C_TINYINT:
            // s is non-zero just for negative texts, so s ? s : u picks the reading that was made.
            // For "0" both are 0 and the choice does not matter.
            return fits(INT8_MIN, INT8_MAX) ? raw(static_cast<int8_t>(s ? s : static_cast<long long>(u)))
                                            : std::vector<unsigned char>{};
        // The lower bound 0 is what excludes negative numbers. Without it -1 would be written as
        // 255.
        case SQL_C_UTINYINT: return fits(0, UINT8_MAX) ? raw(static_cast<uint8_t>(u)) : std::vector<unsigned char>{};
        case SQL_C_SSHORT: case SQL_C_SHORT:
            return fits(INT16_MIN, INT16_MAX) ? raw(static_cast<int16_t>(s ? s : static_cast<long long>(u)))
                                              : std::vector<unsigned char>{};
        case SQL_C_USHORT: return fits(0, UINT16_MAX) ? raw(static_cast<uint16_t>(u)) : std::vector<unsigned char>{};
        case SQL_C_SLONG: case SQL_C_LONG:
            return fits(INT32_MIN, INT32_MAX) ? raw(static_cast<int32_t>(s ? s : static_cast<long long>(u)))
                                              : std::vector<unsigned char>{};
        case SQL_C_ULONG: return fits(0, UINT32_MAX) ? raw(static_cast<uint32_t>(u)) : std::vector<unsigned char>{};
        case SQL_C_SBIGINT:
            return fits(static_cast<long double>(INT64_MIN), static_cast<long double>(INT64_MAX))
                       ? raw(static_cast<int64_t>(negative ? s : static_cast<long long>(u)))
                       : std::vector<unsigned char>{};
        // strtoull has already checked the upper end, so a negative sign is the one thing left to
        // exclude.
        case SQL_C_UBIGINT: return negative ? std::vector<unsigned char>{} : raw(static_cast<uint64_t>(u));
        default: return {};
    }
}

// An ASCII text in SQL_C_CHAR or SQL_C_WCHAR.
std::vector<unsigned char> text_in(int c_type, const std::string& t) {
    // Widens one char to one UTF-16 unit, which is right for ASCII alone. Text beyond it would
    // have its UTF-8 bytes turned into separate characters.
    return c_type == SQL_C_CHAR ? text(t) : wide(std::u16string(t.begin(), t.end()));
}

// Sets all five fields, and the type says which of them count. Callers have to put the amount into
// the field that leads the type: two days as SQL_IS_HOUR are hour 48 with day 0. The sign stays
// zero, so the interval is positive.
SQL_INTERVAL_STRUCT day_time(SQLINTERVAL type, SQLUINTEGER day, SQLUINTEGER hour, SQLUINTEGER minute,
                             SQLUINTEGER second, SQLUINTEGER fraction = 0) {
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = type;
    iv.intval.day_second = {day, hour, minute, second, fraction};
    return iv;
}
// The month is the amount itself for SQL_IS_MONTH and the rest beside the years for
// SQL_IS_YEAR_TO_MONTH. Fourteen months are therefore valid as a month interval, whereas a year to
// month of 1 and 12 is refused with 22015.
SQL_INTERVAL_STRUCT year_month(SQLINTERVAL type, SQLUINTEGER year, SQLUINTEGER month, bool negative = false) {
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = type;
    iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    iv.intval.year_month = {year, month};
    return iv;
}

// Builds the rows for the cell-by-cell test. Each C type needs one row marked as whole, with a
// value the type can hold, or the count at the end of that test fails. The other rows add values
// at the limits and leave out the types they have nothing to say about.
std::vector<Probe> conversion_table_rows() {
    using Bytes = std::vector<unsigned char>;
    // These three make the function that a row uses to fill its buffer. They capture by value
    // because the rows are used after this function has returned. fixed ignores the C type, so it
    // belongs to rows whose C types share one layout.
    auto number = [](std::string t) { return [t](int c) { return number_in(c, t); }; };
    auto chars = [](std::string t) { return [t](int c) { return text_in(c, t); }; };
    auto fixed = [](Bytes b) { return [b](int) { return b; }; };
    // All fourteen number types, for rows where exact and approximate numbers must agree, such as
    // 0.5 losing its fraction in an INTEGER whatever type it came in.
    std::vector<int> numbers(std::begin(kExactC), std::end(kExactC));
    numbers.insert(numbers.end(), std::begin(kApproxC), std::end(kApproxC));
    const std::vector<int> exact(std::begin(kExactC), std::end(kExactC)), approx(std::begin(kApproxC), std::end(kApproxC)),
        characters(std::begin(kCharC), std::end(kCharC)), dates(std::begin(kDateC), std::end(kDateC)),
        times(std::begin(kTimeC), std::end(kTimeC)), timestamps(std::begin(kTimestampC), std::end(kTimestampC));
    // The fraction is zero, so this one can become a TIME; as a DATE it fails with 22008 because
    // its time is not midnight.
    const SQL_TIMESTAMP_STRUCT ts{2001, 2, 3, 10, 20, 30, 0};
    const SQL_TIMESTAMP_STRUCT ts_fraction{2001, 2, 3, 10, 20, 30, 500000000};
    const SQL_TIMESTAMP_STRUCT midnight{2001, 2, 3, 0, 0, 0, 0};
    // 30 February is no date, but 10:20:30 is a valid time. A TIME target looks at the time fields
    // alone and succeeds, while text, DATE and TIMESTAMP fail.
    const SQL_TIMESTAMP_STRUCT ts_no_date{2001, 2, 30, 10, 20, 30, 0};
    const SQLGUID guid{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    // Thirty-six characters, so a column of 35 must refuse it.
    const std::string guid_text = "01234567-89AB-CDEF-0123-456789ABCDEF";
    // Seven in every exact or approximate number.
    const Cells seven = {{kTexts, "3:7"},       {kLongTexts, "29:7"},    {kDecimals, "10:7.00"},
                         {kIntegers, "1:7"},    {{SQL_BIGINT}, "12:7"},  {kReals, "2:7"},
                         {{SQL_BIT}, k22003}};
    // Some expected numbers need working out. The bytes 'a', 'b' are 0x61 and 0x62, which a
    // little-endian host reads as the SMALLINT 0x6261, 25185. One day 02:03:04 is 86400 + 7200 +
    // 180 + 4 = 93784 seconds, or 1440 + 120 + 3 = 1563 minutes and 4 seconds, or 26 hours 03:04.
    // A BIT tests the range before the fraction: 2.5 gives 22003 and 1.5 gives 22001.
    std::vector<Probe> rows = {
        // ---- Numeric C types
        {"7", exact, number("7"), 40, true,
         seven + Cells{{kYearsOrMonths, "13:7"}, {kOneDayTimeField, "14:7"}}},
        {"7", approx, number("7"), 40, true, seven},
        {"1", numbers, number("1"), 40, false, {{{SQL_BIT}, "4:1"}}},
        {"0", numbers, number("0"), 40, false, {{{SQL_BIT}, "4:0"}}},
        {"-1", numbers, number("-1"), 40, false,
         {{{SQL_BIT}, k22003}, {kTexts, "3:-1"}, {kIntegers, "1:-1"}, {kDecimals, "10:-1.00"}}},
        {"-1", exact, number("-1"), 40, false, {{{SQL_INTERVAL_YEAR}, "13:-1"}, {{SQL_INTERVAL_SECOND}, "14:-1"}}},
        {"0.5", numbers, number("0.5"), 40, false,
         {{{SQL_BIT}, k22001}, {kIntegers, k22001}, {{SQL_BIGINT}, k22001}, {kDecimals, "10:0.50"},
          {kReals, "2:0.5"}, {kTexts, "3:0.5"}}},
        {"1.5", exact, number("1.5"), 40, false, {{kYearsOrMonths, k22015}, {kOneDayTimeField, k22015}}},
        {"2.5", numbers, number("2.5"), 40, false, {{{SQL_BIT}, k22003}}},
        {"300", numbers, number("300"), 40, false,
         {{{SQL_TINYINT}, k22003}, {{SQL_SMALLINT, SQL_INTEGER}, "1:300"}, {kDecimals, "10:300.00"}}},
        {"1000", numbers, number("1000"), 40, false, {{kDecimals, k22003}}},
        {"70000", numbers, number("70000"), 40, false, {{{SQL_SMALLINT}, k22003}, {{SQL_INTEGER}, "1:70000"}}},
        {"3000000000", numbers, number("3000000000"), 40, false,
         {{{SQL_INTEGER}, k22003}, {{SQL_BIGINT}, "12:3000000000"}}},
        {"10^19", exact, number("10000000000000000000"), 40, false, {{{SQL_BIGINT}, k22003}}},
        {"1e300", approx, number("1e300"), 40, false,
         {{{SQL_REAL}, k22003}, {{SQL_FLOAT, SQL_DOUBLE}, "2:1e+300"}, {{SQL_BIGINT}, k22003}, {kDecimals, k22003}}},
        {"12345 for 4 characters", numbers, number("12345"), 4, false,
         {{kTexts, k22001}, {kLongTexts, "29:12345"}}},
        // ---- SQL_C_BIT
        {"bit 1", {SQL_C_BIT}, fixed(raw<uint8_t>(1)), 40, true,
         {{kTexts, "3:1"}, {kLongTexts, "29:1"}, {kDecimals, "10:1.00"}, {kIntegers, "1:1"}, {{SQL_BIGINT}, "12:1"},
          {kReals, "2:1"}, {{SQL_BIT}, "4:1"}}},
        {"bit 0", {SQL_C_BIT}, fixed(raw<uint8_t>(0)), 40, false, {{kTexts, "3:0"}, {{SQL_BIT}, "4:0"}}},
        // ---- Character C types: every SQL type but GUID, which this driver has not.
        {"text 7", characters, chars("7"), 40, true,
         {{kTexts, "3:7"}, {kLongTexts, "29:7"}, {kDecimals, "10:7.00"}, {kIntegers, "1:7"}, {{SQL_BIGINT}, "12:7"},
          {kReals, "2:7"}, {{SQL_BIT}, k22003},
          // An odd last hexadecimal digit is not converted.
          {kBinaries, "5:"}, {{SQL_LONGVARBINARY}, "30:"},
          {kDates, k22018}, {kTimes, k22018}, {kTimestamps, k22018},
          // A lone number is the leading field of an interval, as in SQL text.
          {kYearsOrMonths, "13:7"}, {{SQL_INTERVAL_YEAR_TO_MONTH}, "13:7-00"}, {kOneDayTimeField, "14:7"},
          {{SQL_INTERVAL_DAY_TO_HOUR}, "14:7 00"}, {{SQL_INTERVAL_DAY_TO_MINUTE}, "14:7 00:00"},
          {{SQL_INTERVAL_DAY_TO_SECOND}, "14:7 00:00:00"}, {{SQL_INTERVAL_HOUR_TO_MINUTE}, "14:7:00"},
          {{SQL_INTERVAL_HOUR_TO_SECOND}, "14:7:00:00"}, {{SQL_INTERVAL_MINUTE_TO_SECOND}, "14:7:00"}}},
        {"text with blanks", characters, chars(" 42 "), 40, false,
         {{kIntegers, "1:42"}, {kDecimals, "10:42.00"}, {kReals, "2:42"}, {kDates, k22018}}},
        {"text 4.5", characters, chars("4.5"), 40, false,
         {{kIntegers, k22001}, {{SQL_BIGINT}, k22001}, {kDecimals, "10:4.50"}, {kReals, "2:4.5"}, {{SQL_BIT}, k22003}}},
        {"text 1.5", characters, chars("1.5"), 40, false, {{{SQL_BIT}, k22001}}},
        {"text losing fractional digits", characters, chars("1.234"), 40, false, {{kDecimals, k22001}}},
        {"text losing whole digits", characters, chars("12345.6"), 40, false,
         {{kDecimals, k22003}, {{SQL_TINYINT, SQL_SMALLINT}, k22001}}},
        {"text beyond a double", characters, chars("1e999"), 40, false, {{kReals, k22003}, {kIntegers, k22001}}},
        {"text beyond a real", characters, chars("1e39"), 40, false,
         {{{SQL_REAL}, k22003}, {{SQL_FLOAT, SQL_DOUBLE}, "2:1e+39"}}},
        {"text that is no number", characters, chars("xyz"), 40, false,
         {{kDecimals, k22018}, {kIntegers, k22018}, {{SQL_BIGINT}, k22018}, {kReals, k22018}, {{SQL_BIT}, k22018},
          {kBinaries, k22018}, {{SQL_LONGVARBINARY}, k22018}, {kOneDayTimeField, k22018}}},
        {"hexadecimal text", characters, chars("0A1b"), 40, false,
         {{kBinaries, "5:0A1B"}, {{SQL_LONGVARBINARY}, "30:\x0a\x1b"}}},
        {"hexadecimal text beyond the column", characters, chars("0A1B2C"), 2, false,
         {{kBinaries, k22001}, {kTexts, k22001}, {kLongTexts, "29:0A1B2C"}}, true},
        {"text of a date", characters, chars("2001-02-03"), 40, false,
         {{kDates, "7:2001-02-03"}, {kTimestamps, "9:2001-02-03 00:00:00"}, {kTimes, k22018},
          {kTexts, "3:2001-02-03"}}},
        {"text of a timestamp at midnight", characters, chars("2001-02-03 00:00:00"), 40, false,
         {{kDates, "7:2001-02-03"}}},
        {"text of a timestamp", characters, chars("2001-02-03 10:20:30"), 40, false,
         {{kDates, k22008}, {kTimes, "8:10:20:30"}, {kTimestamps, "9:2001-02-03 10:20:30"}}},
        {"text of a timestamp with a fraction", characters, chars("2001-02-03 10:20:30.5"), 40, false,
         {{kTimes, k22008}, {kTimestamps, "9:2001-02-03 10:20:30.5"}}},
        {"text of a time", characters, chars("10:20:30"), 40, false,
         {{kTimes, "8:10:20:30"}, {kTimestamps, "9:" + today() + " 10:20:30"}, {kDates, k22018}}},
        {"text of a year-month interval", characters, chars("1-02"), 40, false,
         {{{SQL_INTERVAL_YEAR_TO_MONTH}, "13:1-02"}}},
        {"text of a day-time interval", characters, chars("1 02:03:04"), 40, false,
         {{{SQL_INTERVAL_DAY_TO_SECOND}, "14:1 02:03:04"}}},
        {"text beyond an interval's leading precision", characters, chars("100"), 40, false,
         {{kOneDayTimeField, k22015}}},
        {"text beyond the column", characters, chars("abcdefghijk"), 10, false,
         {{kTexts, k22001}, {kLongTexts, "29:abcdefghijk"}}, true},
        // ---- SQL_C_BINARY: the bytes of the SQL type's own data, whose length must be that type's.
        {"two bytes", {SQL_C_BINARY}, fixed(bytes({'a', 'b'})), 40, true,
         {{kTexts, "3:ab"}, {kLongTexts, "29:ab"}, {kBinaries, "5:6162"}, {{SQL_LONGVARBINARY}, "30:ab"},
          {{SQL_SMALLINT}, "1:25185"}, {{SQL_TINYINT, SQL_INTEGER, SQL_BIGINT}, k22003}, {kDecimals, k22003},
          {kReals, k22003}, {{SQL_BIT}, k22003}, {kDates, k22003}, {kTimes, k22003}, {kTimestamps, k22003}}},
        {"bytes beyond the column", {SQL_C_BINARY}, fixed(bytes({'a', 'b', 'c'})), 2, false,
         {{kTexts, k22001}, {kBinaries, k22001}, {kLongTexts, "29:abc"}}},
        {"one byte", {SQL_C_BINARY}, fixed(bytes({1})), 40, false, {{{SQL_TINYINT}, "1:1"}, {{SQL_BIT}, "4:1"}}},
        {"bytes of an integer", {SQL_C_BINARY}, fixed(raw<int32_t>(-7)), 40, false, {{{SQL_INTEGER}, "1:-7"}}},
        {"bytes of a bigint", {SQL_C_BINARY}, fixed(raw<int64_t>(-9)), 40, false, {{{SQL_BIGINT}, "12:-9"}}},
        {"bytes of a float", {SQL_C_BINARY}, fixed(raw(1.5f)), 40, false, {{{SQL_REAL}, "2:1.5"}}},
        {"bytes of a double", {SQL_C_BINARY}, fixed(raw(2.25)), 40, false, {{{SQL_FLOAT, SQL_DOUBLE}, "2:2.25"}}},
        {"bytes of a numeric", {SQL_C_BINARY}, fixed(raw(numeric("7.25", 5, 2))), 40, false,
         {{kDecimals, "10:7.25"}}},
        {"bytes of a date", {SQL_C_BINARY}, fixed(raw(SQL_DATE_STRUCT{2001, 2, 3})), 40, false,
         {{kDates, "7:2001-02-03"}}},
        {"bytes of a time", {SQL_C_BINARY}, fixed(raw(SQL_TIME_STRUCT{10, 20, 30})), 40, false,
         {{kTimes, "8:10:20:30"}}},
        {"bytes of a timestamp", {SQL_C_BINARY}, fixed(raw(ts)), 40, false, {{kTimestamps, "9:2001-02-03 10:20:30"}}},
        // ---- Dates, times and timestamps
        {"date", dates, fixed(raw(SQL_DATE_STRUCT{2001, 2, 3})), 40, true,
         {{kTexts, "3:2001-02-03"}, {kLongTexts, "29:2001-02-03"}, {kDates, "7:2001-02-03"},
          {kTimestamps, "9:2001-02-03 00:00:00"}}},
        {"date for 9 characters", dates, fixed(raw(SQL_DATE_STRUCT{2001, 2, 3})), 9, false, {{kTexts, k22001}}},
        {"date that is none", dates, fixed(raw(SQL_DATE_STRUCT{2001, 2, 30})), 40, false,
         {{kTexts, k22008}, {kLongTexts, k22008}, {kDates, k22007}, {kTimestamps, k22007}}},
        {"time", times, fixed(raw(SQL_TIME_STRUCT{10, 20, 30})), 40, true,
         {{kTexts, "3:10:20:30"}, {kLongTexts, "29:10:20:30"}, {kTimes, "8:10:20:30"},
          {kTimestamps, "9:" + today() + " 10:20:30"}}},
        {"time for 7 characters", times, fixed(raw(SQL_TIME_STRUCT{10, 20, 30})), 7, false, {{kTexts, k22001}}},
        {"time that is none", times, fixed(raw(SQL_TIME_STRUCT{10, 61, 0})), 40, false,
         {{kTexts, k22008}, {kTimes, k22007}, {kTimestamps, k22007}}},
        {"timestamp", timestamps, fixed(raw(ts)), 40, true,
         {{kTexts, "3:2001-02-03 10:20:30"}, {kLongTexts, "29:2001-02-03 10:20:30"}, {kDates, k22008},
          {kTimes, "8:10:20:30"}, {kTimestamps, "9:2001-02-03 10:20:30"}}},
        {"timestamp at midnight", timestamps, fixed(raw(midnight)), 40, false, {{kDates, "7:2001-02-03"}}},
        {"timestamp with a fraction", timestamps, fixed(raw(ts_fraction)), 21, false,
         {{kTexts, "3:2001-02-03 10:20:30.5"}, {kTimes, k22008}, {kTimestamps, "9:2001-02-03 10:20:30.5"}}},
        {"timestamp whose fraction does not fit", timestamps, fixed(raw(ts_fraction)), 19, false, {{kTexts, k22001}}},
        {"timestamp for 18 characters", timestamps, fixed(raw(ts)), 18, false, {{kTexts, k22001}}},
        {"timestamp of no date", timestamps, fixed(raw(ts_no_date)), 40, false,
         // A time takes the time fields alone.
         {{kTexts, k22008}, {kDates, k22007}, {kTimestamps, k22007}, {kTimes, "8:10:20:30"}}},
        // ---- Year-month intervals: single-field ones into exact numbers too.
        {"3 years", {SQL_C_INTERVAL_YEAR}, fixed(raw(year_month(SQL_IS_YEAR, 3, 0))), 40, true,
         {{kTexts, "3:3"}, {kLongTexts, "29:3"}, {kDecimals, "10:3.00"}, {kIntegers, "1:3"}, {{SQL_BIGINT}, "12:3"},
          {{SQL_INTERVAL_YEAR}, "13:3"}, {{SQL_INTERVAL_MONTH}, "13:36"}, {{SQL_INTERVAL_YEAR_TO_MONTH}, "13:3-00"}}},
        {"14 months", {SQL_C_INTERVAL_MONTH}, fixed(raw(year_month(SQL_IS_MONTH, 0, 14))), 40, true,
         {{kTexts, "3:14"}, {kLongTexts, "29:14"}, {kDecimals, "10:14.00"}, {kIntegers, "1:14"},
          {{SQL_BIGINT}, "12:14"}, {{SQL_INTERVAL_YEAR}, k22015}, {{SQL_INTERVAL_MONTH}, "13:14"},
          {{SQL_INTERVAL_YEAR_TO_MONTH}, "13:1-02"}}},
        {"a year and two months", {SQL_C_INTERVAL_YEAR_TO_MONTH}, fixed(raw(year_month(SQL_IS_YEAR_TO_MONTH, 1, 2))),
         40, true,
         {{kTexts, "3:1-02"}, {kLongTexts, "29:1-02"}, {{SQL_INTERVAL_YEAR}, k22015}, {{SQL_INTERVAL_MONTH}, "13:14"},
          {{SQL_INTERVAL_YEAR_TO_MONTH}, "13:1-02"}}},
        {"a year and two months for 3 characters", {SQL_C_INTERVAL_YEAR_TO_MONTH},
         fixed(raw(year_month(SQL_IS_YEAR_TO_MONTH, 1, 2))), 3, false, {{kTexts, k22001}}},
        {"12 months beside the years", {SQL_C_INTERVAL_YEAR_TO_MONTH},
         fixed(raw(year_month(SQL_IS_YEAR_TO_MONTH, 1, 12))), 40, false,
         {{kTexts, k22015}, {{SQL_INTERVAL_YEAR_TO_MONTH}, k22015}}},
        {"minus 3 years", {SQL_C_INTERVAL_YEAR}, fixed(raw(year_month(SQL_IS_YEAR, 3, 0, true))), 40, false,
         {{kTexts, "3:-3"}, {{SQL_INTERVAL_MONTH}, "13:-36"}, {{SQL_INTERVAL_YEAR}, "13:-3"}, {kIntegers, "1:-3"}}},
        {"300 years", {SQL_C_INTERVAL_YEAR}, fixed(raw(year_month(SQL_IS_YEAR, 300, 0))), 40, false,
         {{{SQL_TINYINT}, k22003}, {{SQL_SMALLINT}, "1:300"}}},
        // ---- Day-time intervals (two days in each type below)
        {"a day, 2 hours, 3 minutes and 4 seconds", {SQL_C_INTERVAL_DAY_TO_SECOND},
         fixed(raw(day_time(SQL_IS_DAY_TO_SECOND, 1, 2, 3, 4))), 40, false,
         {{kTexts, "3:1 02:03:04"}, {{SQL_INTERVAL_SECOND}, "14:93784"}, {{SQL_INTERVAL_DAY_TO_SECOND}, "14:1 02:03:04"},
          {{SQL_INTERVAL_HOUR_TO_SECOND}, "14:26:03:04"}, {{SQL_INTERVAL_MINUTE_TO_SECOND}, "14:1563:04"},
          {{SQL_INTERVAL_DAY, SQL_INTERVAL_HOUR, SQL_INTERVAL_MINUTE, SQL_INTERVAL_DAY_TO_HOUR,
            SQL_INTERVAL_DAY_TO_MINUTE, SQL_INTERVAL_HOUR_TO_MINUTE},
           k22015}}},
        {"a day to seconds for 5 characters", {SQL_C_INTERVAL_DAY_TO_SECOND},
         fixed(raw(day_time(SQL_IS_DAY_TO_SECOND, 1, 2, 3, 4))), 5, false, {{kTexts, k22001}}},
        {"24 hours beside the days", {SQL_C_INTERVAL_DAY_TO_HOUR}, fixed(raw(day_time(SQL_IS_DAY_TO_HOUR, 1, 24, 0, 0))),
         40, false, {{kTexts, k22015}, {{SQL_INTERVAL_DAY_TO_HOUR}, k22015}}},
        {"seconds with a fraction", {SQL_C_INTERVAL_SECOND}, fixed(raw(day_time(SQL_IS_SECOND, 0, 0, 0, 3, 500000))),
         40, false,
         {{{SQL_INTERVAL_MINUTE, SQL_INTERVAL_DAY, SQL_INTERVAL_HOUR_TO_MINUTE}, k22015}}},
        {"300 days", {SQL_C_INTERVAL_DAY}, fixed(raw(day_time(SQL_IS_DAY, 300, 0, 0, 0))), 40, false,
         {{{SQL_TINYINT}, k22003}, {{SQL_SMALLINT}, "1:300"}}},
        // ---- SQL_C_GUID: into text only (this driver has no GUID type).
        {"guid", {SQL_C_GUID}, fixed(raw(guid)), 40, true, {{kTexts, "3:" + guid_text}, {kLongTexts, "29:" + guid_text}}},
        {"guid for 35 characters", {SQL_C_GUID}, fixed(raw(guid)), 35, false, {{kTexts, k22001}}},
    };
    // Two days in every day-time interval type: into every day-time interval,
    // into text as the interval's own literal, and into exact numbers when it
    // is of one field.
    const Cells two_days = {{{SQL_INTERVAL_DAY}, "14:2"},
                            {{SQL_INTERVAL_HOUR}, "14:48"},
                            {{SQL_INTERVAL_MINUTE}, "14:2880"},
                            {{SQL_INTERVAL_SECOND}, "14:172800"},
                            {{SQL_INTERVAL_DAY_TO_HOUR}, "14:2 00"},
                            {{SQL_INTERVAL_DAY_TO_MINUTE}, "14:2 00:00"},
                            {{SQL_INTERVAL_DAY_TO_SECOND}, "14:2 00:00:00"},
                            {{SQL_INTERVAL_HOUR_TO_MINUTE}, "14:48:00"},
                            {{SQL_INTERVAL_HOUR_TO_SECOND}, "14:48:00:00"},
                            {{SQL_INTERVAL_MINUTE_TO_SECOND}, "14:2880:00"}};
    // The same two days written in each type's own leading unit: 2 days, 48 hours, 2880 minutes or
    // 172800 seconds. Since the length of time is equal, all of them share the cells of two_days,
    // and just the literal and the plain numbers differ from type to type.
    const struct {
        int c_type;
        SQL_INTERVAL_STRUCT value;
        // Without the value type, as the loop below puts both "3:" and "29:" before it. Fields
        // after the leading one have two digits, so two days to the hour read "2 00".
        std::string text;
        // A number is the count in the interval's own unit, not in days. 48 fits all the integer
        // types; 2880 is too large for a TINYINT and a DECIMAL(5,2), and 172800 for a SMALLINT
        // too. An empty list makes the whole row expect 07006 for all numbers.
        Cells numbers;  // none for intervals of several fields
    } day_time_types[] = {
        {SQL_C_INTERVAL_DAY, day_time(SQL_IS_DAY, 2, 0, 0, 0), "2",
         {{kIntegers, "1:2"}, {{SQL_BIGINT}, "12:2"}, {kDecimals, "10:2.00"}}},
        {SQL_C_INTERVAL_HOUR, day_time(SQL_IS_HOUR, 0, 48, 0, 0), "48",
         {{kIntegers, "1:48"}, {{SQL_BIGINT}, "12:48"}, {kDecimals, "10:48.00"}}},
        {SQL_C_INTERVAL_MINUTE, day_time(SQL_IS_MINUTE, 0, 0, 2880, 0), "2880",
         {{{SQL_TINYINT}, k22003}, {{SQL_SMALLINT, SQL_INTEGER}, "1:2880"}, {{SQL_BIGINT}, "12:2880"},
          {kDecimals, k22003}}},
        {SQL_C_INTERVAL_SECOND, day_time(SQL_IS_SECOND, 0, 0, 0, 172800), "172800",
         {{{SQL_TINYINT, SQL_SMALLINT}, k22003}, {{SQL_INTEGER}, "1:172800"}, {{SQL_BIGINT}, "12:172800"},
          {kDecimals, k22003}}},
        {SQL_C_INTERVAL_DAY_TO_HOUR, day_time(SQL_IS_DAY_TO_HOUR, 2, 0, 0, 0), "2 00", {}},
        {SQL_C_INTERVAL_DAY_TO_MINUTE, day_time(SQL_IS_DAY_TO_MINUTE, 2, 0, 0, 0), "2 00:00", {}},
        {SQL_C_INTERVAL_DAY_TO_SECOND, day_time(SQL_IS_DAY_TO_SECOND, 2, 0, 0, 0), "2 00:00:00", {}},
        {SQL_C_INTERVAL_HOUR_TO_MINUTE, day_time(SQL_IS_HOUR_TO_MINUTE, 0, 48, 0, 0), "48:00", {}},
        {SQL_C_INTERVAL_HOUR_TO_SECOND, day_time(SQL_IS_HOUR_TO_SECOND, 0, 48, 0, 0), "48:00:00", {}},
        {SQL_C_INTERVAL_MINUTE_TO_SECOND, day_time(SQL_IS_MINUTE_TO_SECOND, 0, 0, 2880, 0), "2880:00", {}},
    };
    // Each type becomes a whole row, which covers the ten day-time C types for the final count.
    // The three lists of cells name different SQL types, so joining them names none twice.
    for (const auto& d : day_time_types) {
        rows.push_back({"two days", {d.c_type}, fixed(raw(d.value)), 40, true,
                        two_days + d.numbers + Cells{{kTexts, "3:" + d.text}, {kLongTexts, "29:" + d.text}}});
    }
    return rows;
}

// Each row of ODBC's C-to-SQL conversion tables (Character, Numeric, Bit,
// Binary, Date, Time, Timestamp, Year-Month and Day-Time Intervals, GUID):
// every C type of a class offered to every SQL type, each converting as the
// table says or failing with its SQLSTATE; the pairs no table names fail
// with 07006.
TEST_F(ParamValues, ConversionTableCellByCell) {
    // A set, so a pair met by two whole rows counts once. Its size shows whether any combination
    // was left out.
    std::set<std::pair<int, int>> whole_rows;  // (C type, SQL type) met by a whole row
    for (const Probe& p : conversion_table_rows()) {
        // The cells spread out to one expected text per SQL type, for lookup in the loop below.
        std::map<int, std::string> want;
        for (const Cell& cell : p.cells) {
            for (int t : cell.sql_types) {
                // emplace() refuses a key that is already there, which would leave the second
                // expectation of a type silently unused. Reporting it here exposes rows whose
                // cells overlap.
                EXPECT_TRUE(want.emplace(t, cell.expect).second) << p.name << ": SQL type " << t << " named twice";
            }
        }
        for (int c_type : p.c_types) {
            // One buffer per C type, used for all the SQL types. convert() takes it by value, so
            // each call starts from a fresh copy.
            std::vector<unsigned char> data = p.make(c_type);
            // The value does not exist in this C type, for example 300 in one byte. A whole row
            // that was passed over here would leave its pairs out of whole_rows and fail the count
            // below.
            if (data.empty()) continue;
            // Texts end in a NUL of their character's size.
            const SQLLEN terminator = c_type == SQL_C_CHAR ? 1 : 2;
            // The data ends in its terminator, which a counted length must leave out: "0A1B2C" is
            // 14 bytes as wide text, so the length is 12. Binary data has no terminator and goes
            // by its full size. The remaining types have a fixed size and get no length pointer.
            const SQLLEN length =
                c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR
                    ? (p.counted ? static_cast<SQLLEN>(data.size()) - terminator : SQL_NTS)
                    : c_type == SQL_C_BINARY ? static_cast<SQLLEN>(data.size()) : kNoLength;
            for (int sql_type : kEverySqlType) {
                // A type without a cell is passed over in a partial row, and expected to fail in a
                // whole one.
                auto it = want.find(sql_type);
                if (it == want.end() && !p.whole_row) continue;
                // Noted before the conversion runs, so the set records what was tried whether or
                // not the result was right.
                if (p.whole_row) whole_rows.insert({c_type, sql_type});
                // 07006 says that the pair of types is not convertible at all, whatever the value.
                // A pair that is convertible but has a bad value must carry its own cell.
                const std::string& expect = it == want.end() ? k07006 : it->second;
                // Precision 5 and scale 2 go to all targets, since the expected decimals are
                // written for them. Other targets give the same results with them as the cells
                // say.
                VALUE* v = convert(c_type, data, length, sql_type, p.octet_length, 5, 2);
                std::string diag = posted();
                EXPECT_EQ(v ? show(v) : diag, expect)
                    << p.name << ": C type " << c_type << " into SQL type " << sql_type;
                // As in the first table test, success must come without a diagnostic. The value is
                // released through release_param_value(), the counterpart for values made from
                // parameters.
                if (v) {
                    EXPECT_EQ(diag, "") << p.name << ": C type " << c_type << " into SQL type " << sql_type;
                    release_param_value(pool_, v);
                }
            }
        }
    }
    // Every C type met every SQL type in a whole row.
    const size_t c_types = std::size(kCharC) + std::size(kExactC) + std::size(kApproxC) + 1 /* bit */ +
                           1 /* binary */ + std::size(kDateC) + std::size(kTimeC) + std::size(kTimestampC) +
                           3 /* year-month */ + std::size(kDayTimeC) + 1 /* guid */;
    // 2 + 12 + 2 + 1 + 1 + 2 + 2 + 2 + 3 + 10 + 1. The fixed number catches a type that is dropped
    // from a list, which the next check alone would miss because both of its sides would shrink.
    EXPECT_EQ(c_types, 38u);
    // 38 C types by 39 SQL types make 1482 pairs. A new entry in kEverySqlType is covered by the
    // whole rows by itself; a new C type needs a whole row of its own.
    EXPECT_EQ(whole_rows.size(), c_types * std::size(kEverySqlType));
}

// A NULL still has a type: the value must carry the value type of the parameter and not that of
// the C buffer, which is SQL_C_CHAR throughout.
TEST_F(ParamValues, NullIndicatorGivesANullOfTheTargetType) {
    const struct {
        int sql_type;
        int32_t value_type;
    } targets[] = {{SQL_VARCHAR, VT_CHAR},         {SQL_DECIMAL, VT_NUMERIC},      {SQL_INTEGER, VT_INTEGER},
                   {SQL_DOUBLE, VT_DOUBLE},        {SQL_TYPE_DATE, VT_DATE},       {SQL_TYPE_TIME, VT_TIME},
                   {SQL_TYPE_TIMESTAMP, VT_TIMESTAMP}, {SQL_INTERVAL_YEAR, VT_INTERVAL_YM},
                   {SQL_INTERVAL_DAY_TO_SECOND, VT_INTERVAL_DS}, {SQL_BIGINT, VT_BIGINT}, {SQL_BIT, VT_BIT},
                   {SQL_VARBINARY, VT_BINARY},     {SQL_LONGVARCHAR, VT_LONG_CHAR}, {SQL_LONGVARBINARY, VT_LONG_BINARY}};
    for (const auto& t : targets) {
        // With and without a data pointer.
        for (bool with_data : {true, false}) {
            // The "1" in the buffer would be invalid for a date and must not be looked at. Without
            // data, the empty vector becomes a null pointer, which is no error when the indicator
            // says NULL.
            VALUE* v = convert(SQL_C_CHAR, with_data ? text("1") : std::vector<unsigned char>{}, SQL_NULL_DATA,
                               t.sql_type, 10);
            ASSERT_NE(v, nullptr) << t.sql_type << " " << posted();
            EXPECT_TRUE(value_is_null(v)) << t.sql_type;
            EXPECT_EQ(v->type, t.value_type) << t.sql_type;
            // VT_INTERVAL_DS stands for all the day-time intervals, so the exact kind has to be
            // recorded in the value even when it is NULL. It is derived from the code that
            // convert() computes.
            if (t.value_type == VT_INTERVAL_DS) {
                EXPECT_EQ(v->data.iv.interval_type, SQL_IS_DAY_TO_SECOND);
            }
            release_value(pool_, v);
        }
    }
    // The indicator alone says NULL, whatever the length.
    SQLLEN length = 5, indicator = SQL_NULL_DATA;
    // Called directly because convert() passes one pointer for both roles. Here the length says 5
    // and the indicator says NULL, and the indicator must win over both the length and the text.
    VALUE* v = extract_value_from_param(stmt_, const_cast<char*>("hello"), &length, SQL_C_CHAR, 0, &indicator,
                                        SQL_VARCHAR, 0, 10, pool_, nullptr, 0, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(value_is_null(v));
}

// A missing buffer is an error when there should be data in it. Long text targets report it with a
// message of their own, so both are checked.
TEST_F(ParamValues, MissingDataPointer) {
    EXPECT_EQ(convert(SQL_C_SLONG, {}, kNoLength, SQL_INTEGER), nullptr);
    EXPECT_EQ(posted(), "HY009 Invalid use of null pointer");
    EXPECT_EQ(convert(SQL_C_CHAR, {}, SQL_NTS, SQL_LONGVARCHAR), nullptr);
    EXPECT_EQ(posted(),
              "HY000 General error: internal error, src_data_ptr == NULL and ( ind_ptr == NULL or *ind_ptr != "
              "SQL_NULL_DATA )");
    // An empty text needs no buffer.
    VALUE* v = convert(SQL_C_CHAR, {}, 0, SQL_VARCHAR, 10);
    // Empty text is a value and not a NULL, which is why "3:" is expected and not "3:NULL". A DATE
    // or TIMESTAMP target differs: there an empty text gives NULL.
    ASSERT_NE(v, nullptr) << posted();
    EXPECT_EQ(show(v), "3:");
}

// ---- Pieces --------------------------------------------------------------------------

TEST_F(ParamValues, CharacterPiecesJoin) {
    // A started value marks a parameter that has had no piece yet. Passing it as so_far is what
    // tells the conversion to expect pieces; from then on the returned value has to be passed
    // along.
    VALUE* v = new_started_value(pool_);
    for (const char* piece : {"ab", "", "cd"}) {
        // The result goes into a second variable first, so v still holds the value so far if a
        // piece fails. The empty piece in the middle adds nothing and must not end or restart the
        // value.
        VALUE* next = convert(SQL_C_CHAR, text(piece), SQL_NTS, SQL_VARCHAR, 10, 0, 0, v);
        ASSERT_NE(next, nullptr) << piece << " " << posted();
        v = next;
    }
    EXPECT_EQ(show(v), "3:abcd");
    // The length covers the joined text without its terminator, so the terminator of "ab" must not
    // have been kept between the pieces.
    EXPECT_EQ(v->length, 4);
    // A piece over the octet length fails and leaves the value as it was.
    EXPECT_EQ(convert(SQL_C_CHAR, text("0123456789x"), 11, SQL_VARCHAR, 10, 0, 0, v), nullptr);
    // Eleven characters against a column of ten. The text has to be refused before anything is
    // appended, which the last show(v) of this block confirms.
    EXPECT_EQ(posted(), k22001);
    // A NULL piece after data, with or without a data pointer.
    EXPECT_EQ(convert(SQL_C_CHAR, {}, SQL_NULL_DATA, SQL_VARCHAR, 10, 0, 0, v), nullptr);
    // NULL is a statement about the whole value, so it cannot follow data that has already come.
    // It must be recognised by the indicator, with or without a buffer, and leave the earlier data
    // in place.
    EXPECT_EQ(posted(), "HY020 Attempt to concatenate a null value");
    EXPECT_EQ(convert(SQL_C_CHAR, text("x"), SQL_NULL_DATA, SQL_VARCHAR, 10, 0, 0, v), nullptr);
    EXPECT_EQ(posted(), "HY020 Attempt to concatenate a null value");
    EXPECT_EQ(show(v), "3:abcd");
    // Wide pieces join as UTF-8.
    VALUE* w = new_started_value(pool_);
    // The first wide piece gives one character of two UTF-8 bytes. The value is kept as UTF-8 from
    // the start, so later pieces are converted and then appended.
    w = convert(SQL_C_WCHAR, wide(u"\u00e9"), SQL_NTS, SQL_WVARCHAR, 10, 0, 0, w);
    ASSERT_NE(w, nullptr);
    // Four bytes are two UTF-16 units, the "t" and the accented letter. Here the length is counted
    // and not SQL_NTS, so both ways of marking the end are used within one value.
    w = convert(SQL_C_WCHAR, wide(u"t\u00e9"), 4, SQL_WVARCHAR, 10, 0, 0, w);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(show(w), "3:\u00e9t\u00e9");
}

// A NULL is allowed as the first piece, and it settles the value.
TEST_F(ParamValues, AFirstNullPieceTakesNoMore) {
    VALUE* v = convert(SQL_C_CHAR, {}, SQL_NULL_DATA, SQL_VARCHAR, 10, 0, 0, new_started_value(pool_));
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(value_is_null(v));
    // The started marker has to be gone. If it stayed, the value would look as if no piece had
    // come and the next one would be accepted.
    EXPECT_FALSE(is_started_value(v));
    EXPECT_EQ(convert(SQL_C_CHAR, text("x"), SQL_NTS, SQL_VARCHAR, 10, 0, 0, v), nullptr);
    EXPECT_EQ(posted(), "HY020 Attempt to concatenate a null value");
}

// Binary pieces join byte by byte. The second begins with a zero byte, which would be lost if the
// data were handled as text that ends in zero.
TEST_F(ParamValues, BinaryPiecesJoin) {
    VALUE* v = new_started_value(pool_);
    v = convert(SQL_C_BINARY, bytes({1, 2}), 2, SQL_VARBINARY, 4, 0, 0, v);
    ASSERT_NE(v, nullptr);
    v = convert(SQL_C_BINARY, bytes({0, 4}), 2, SQL_VARBINARY, 4, 0, 0, v);
    ASSERT_NE(v, nullptr) << posted();
    EXPECT_EQ(show(v), "5:01020004");
    // The two pieces of two bytes add up to the column size of 4, and both the length and the
    // declared length must come to that.
    EXPECT_EQ(v->length, 4);
    EXPECT_EQ(v->declared_length, 4);
}

// Data of other C types comes in one piece, whatever the parameter's type.
TEST_F(ParamValues, OtherCTypesTakeOnePiece) {
    // An INTEGER, a text and a long text target, to show that the rule depends on the C type. Even
    // where the target could take more text, a second number is refused, because the digits 5 and
    // 6 are not parts of one value.
    for (int sql_type : {SQL_INTEGER, SQL_VARCHAR, SQL_LONGVARCHAR}) {
        // The first piece replaces the started marker with a finished value. That is how the
        // second call can tell that the data has already come.
        VALUE* v = convert(SQL_C_SLONG, raw<int32_t>(5), kNoLength, sql_type, 10, 0, 0, new_started_value(pool_));
        ASSERT_NE(v, nullptr) << sql_type << " " << posted();
        EXPECT_EQ(convert(SQL_C_SLONG, raw<int32_t>(6), kNoLength, sql_type, 10, 0, 0, v), nullptr) << sql_type;
        EXPECT_EQ(posted(), "HY019 Non-character and non-binary data sent in pieces") << sql_type;
    }
    // A failing first piece keeps the started marker.
    VALUE* started = new_started_value(pool_);
    // 3e9 is beyond an INTEGER. The failed call returns null, but the started value the caller
    // holds must remain as it was, neither released nor turned into something else.
    EXPECT_EQ(convert(SQL_C_DOUBLE, raw(3e9), kNoLength, SQL_INTEGER, 0, 0, 0, started), nullptr);
    EXPECT_EQ(posted(), k22003);
    EXPECT_TRUE(is_started_value(started));
}

// Character pieces for a parameter that is not character data (and binary
// pieces for one that is neither binary nor character data) are kept as they
// come and converted once all have come, as ODBC has it.
TEST_F(ParamValues, PiecesOfOtherTypesConvertOnceAllHaveCome) {
    // Hides the Case of the whole-value table within this test. It holds a list of pieces in place
    // of a single buffer.
    struct Case {
        const char* name;
        int c_type;
        // Each piece is a buffer of its own. Text pieces have their own terminators, which must
        // not end up between the joined parts.
        std::vector<std::vector<unsigned char>> pieces;
        int sql_type;
        // An error counts as the outcome of finishing, not of a piece: the test requires that
        // every piece is accepted.
        std::string expect;  // show() of the finished value, or "SQLSTATE message"
    };
    const SQL_DATE_STRUCT date{2001, 2, 3};
    // The six bytes of the structure are cut after the second, between the year and the month, so
    // neither part could be converted by itself.
    std::vector<unsigned char> date_bytes = raw(date);
    // The cases are cut where converting piece by piece would go wrong. The hexadecimal text "0",
    // "aF", "f" must be read as 0AFF, although no pair lies where a piece begins; read alone, "0"
    // would be dropped as an odd digit. "1" followed by "x" is valid at first and fails once
    // whole.
    const std::vector<Case> cases = {
        {"digits for an integer", SQL_C_CHAR, {text("1"), text("2"), text(" ")}, SQL_INTEGER, "1:12"},
        {"wide digits for a bigint", SQL_C_WCHAR, {wide(u"-12345"), wide(u"678901")}, SQL_BIGINT,
         "12:-12345678901"},
        {"a date text in pieces", SQL_C_CHAR, {text("2001-0"), text("2-03")}, SQL_TYPE_DATE, "7:2001-02-03"},
        {"hex pairs split between pieces", SQL_C_CHAR, {text("0"), text("aF"), text("f")}, SQL_VARBINARY, "5:0AFF"},
        {"text that is no number once whole", SQL_C_CHAR, {text("1"), text("x")}, SQL_INTEGER, k22018},
        {"bytes of a date in pieces", SQL_C_BINARY, {{date_bytes.begin(), date_bytes.begin() + 2},
                                                      {date_bytes.begin() + 2, date_bytes.end()}},
         SQL_TYPE_DATE, "7:2001-02-03"},
    };
    for (const Case& c : cases) {
        VALUE* v = new_started_value(pool_);
        for (const auto& piece : c.pieces) {
            // Binary pieces need their size, since nothing in the data marks their end. The text
            // pieces end in a zero.
            SQLLEN length = c.c_type == SQL_C_BINARY ? static_cast<SQLLEN>(piece.size()) : SQL_NTS;
            v = convert(c.c_type, piece, length, c.sql_type, 10, 0, 0, v);
            // Even the "x" for an INTEGER is accepted at this point. The content is not judged
            // until all pieces are there.
            ASSERT_NE(v, nullptr) << c.name << " " << posted();
        }
        // Has to follow the last piece: until then the value holds the raw characters or bytes and
        // not the parameter's type. The SQL type, column size, precision and scale are given
        // again, because the real conversion happens here.
        VALUE* done = finish_param_pieces(stmt_, v, c.sql_type, 0, 10, pool_, 0, 0);
        EXPECT_EQ(done ? show(done) : posted(), c.expect) << c.name;
    }
    // A NULL after pieces, and pieces after a NULL, fail with HY020.
    VALUE* v = convert(SQL_C_CHAR, text("1"), SQL_NTS, SQL_INTEGER, 0, 0, 0, new_started_value(pool_));
    // From here on the order of NULL and data is tested for kept pieces. The target is an INTEGER,
    // so the "1" is held as text, and a NULL after it must be refused just as it is for text
    // parameters.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(convert(SQL_C_CHAR, {}, SQL_NULL_DATA, SQL_INTEGER, 0, 0, 0, v), nullptr);
    EXPECT_EQ(posted(), "HY020 Attempt to concatenate a null value");
    VALUE* null = convert(SQL_C_CHAR, {}, SQL_NULL_DATA, SQL_INTEGER, 0, 0, 0, new_started_value(pool_));
    ASSERT_NE(null, nullptr);
    // Nothing is left to convert in a NULL, so the same pointer has to come back and not a new
    // value.
    EXPECT_EQ(finish_param_pieces(stmt_, null, SQL_INTEGER, 0, 0, pool_, 0, 0), null) << "a NULL is final";
    EXPECT_EQ(convert(SQL_C_CHAR, text("1"), SQL_NTS, SQL_INTEGER, 0, 0, 0, null), nullptr);
    EXPECT_EQ(posted(), "HY020 Attempt to concatenate a null value");
}

// Long values collect their pieces in a long buffer, and the column size of 0 sets no limit to
// them. 300 pieces make 15790 bytes: 10 of 51, 90 of 52 and 200 of 53.
TEST_F(ParamValues, LongValuesAppendEveryPiece) {
    VALUE* v = new_started_value(pool_);
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        // The number in front and the changing letter make each piece different, so one that is
        // lost, doubled or out of order changes the result.
        std::string piece = std::to_string(i) + std::string(50, static_cast<char>('a' + i % 26));
        expected += piece;
        // A counted length without the terminator. v is passed in and replaced by the result, so
        // the chain continues with the value that the call returned.
        v = convert(SQL_C_CHAR, text(piece), static_cast<SQLLEN>(piece.size()), SQL_LONGVARCHAR, 0, 0, 0, v);
        ASSERT_NE(v, nullptr) << posted();
    }
    EXPECT_EQ(show(v), "29:" + expected);
    // The value's own length has to follow the long buffer's as pieces are added.
    EXPECT_EQ(v->length, static_cast<int64_t>(expected.size()));
    // The NULL rule holds for long values as well, although their content is stored in another
    // way.
    EXPECT_EQ(convert(SQL_C_CHAR, {}, SQL_NULL_DATA, SQL_LONGVARCHAR, 0, 0, 0, v), nullptr);
    EXPECT_EQ(posted(), "HY020 Attempt to concatenate a null value");

    // Binary content that begins with a zero byte, so a text function anywhere along the path
    // would lose all of it.
    VALUE* b = new_started_value(pool_);
    b = convert(SQL_C_BINARY, bytes({0, 1}), 2, SQL_LONGVARBINARY, 0, 0, 0, b);
    ASSERT_NE(b, nullptr);
    b = convert(SQL_C_BINARY, bytes({'x', 'y'}), 2, SQL_LONGVARBINARY, 0, 0, 0, b);
    ASSERT_NE(b, nullptr);
    // The explicit length 7 counts "30:" and four bytes. Without it the expected string would stop
    // at the zero byte.
    EXPECT_EQ(show(b), std::string("30:\0\1xy", 7));
}

TEST_F(ParamValues, ManyPiecesKeepEveryByte) {
    // 10,000 pieces of 100 bytes: the value grows in place, never losing a piece.
    VALUE* v = new_started_value(pool_);
    // The column size in this test is 100 while the total reaches a million: the limit applies to
    // each piece and not to the joined value.
    std::string piece(100, 'x');
    for (int i = 0; i < 10000; ++i) {
        // Marks the start of the piece with a letter that depends on its number, so its position
        // can be checked later.
        piece[0] = static_cast<char>('A' + i % 26);
        v = convert(SQL_C_CHAR, text(piece), 100, SQL_VARCHAR, 100, 0, 0, v);
        ASSERT_NE(v, nullptr);
    }
    // ASSERT, because the loop below reads up to the last piece and must not run on a shorter
    // value.
    ASSERT_EQ(v->length, 1000000);
    const char* s = v->data.s;
    // Piece i has to begin at byte i * 100. A byte too many or too few anywhere before it would
    // shift the letter away from there.
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(s[i * 100], 'A' + i % 26) << i;
    // The terminator lies just past the counted length, so the text can be used as a C string, and
    // the capacity has to include room for it.
    EXPECT_EQ(s[v->length], '\0');
    // Growth may at most double the space in use, here 2,000,002 bytes, so that many small pieces
    // neither waste memory without bound nor lead to a large excess.
    EXPECT_LE(v->capacity, 2 * v->length + 2);
}

// With column-wise arrays the address of row i is the start plus i times this size. For text and
// binary data it is the buffer length the application gave; for the other types it follows from
// the C type and the given length is ignored, so 50 for an SQL_C_SLONG still means 4.
TEST(ParamBuffers, ElementSizeOfColumnWiseArrays) {
    EXPECT_EQ(get_buffer_length(50, SQL_C_CHAR), 50);
    EXPECT_EQ(get_buffer_length(50, SQL_C_BINARY), 50);
    EXPECT_EQ(get_buffer_length(50, SQL_C_SLONG), 4);
    EXPECT_EQ(get_buffer_length(0, SQL_C_DOUBLE), 8);
    EXPECT_EQ(get_buffer_length(0, SQL_C_TYPE_TIMESTAMP), 16);
    // The sizes of the ODBC structures: 19 bytes for a numeric, 28 for an interval. They are the
    // same lengths that the binary rows of the tables use.
    EXPECT_EQ(get_buffer_length(0, SQL_C_NUMERIC), 19);
    EXPECT_EQ(get_buffer_length(0, SQL_C_INTERVAL_DAY_TO_SECOND), 28);
    // SQL_LEN_DATA_AT_EXEC(n) is -n - 100, so a length of 1000 is -1100 and a length of 0 is -100.
    // The test must accept these along with SQL_DATA_AT_EXEC, -2, and still tell them from
    // SQL_NULL_DATA, -1, and SQL_NTS, -3, so being negative is not enough.
    EXPECT_TRUE(is_data_at_exec(SQL_DATA_AT_EXEC));
    EXPECT_TRUE(is_data_at_exec(SQL_LEN_DATA_AT_EXEC(1000)));
    EXPECT_TRUE(is_data_at_exec(SQL_LEN_DATA_AT_EXEC(0)));
    EXPECT_FALSE(is_data_at_exec(SQL_NTS));
    EXPECT_FALSE(is_data_at_exec(SQL_NULL_DATA));
}

}  // namespace
