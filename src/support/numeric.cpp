// Exact numerics: decimal text, conversions and arithmetic on the 128-bit
// magnitudes of SQL_NUMERIC_STRUCT, with 256-bit intermediates so that no
// step can wrap.
#include "support/numeric.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/value.h"

namespace {

// Public calls unpack a SQL_NUMERIC_STRUCT or decimal text into a Dec, a sign plus a 256-bit
// magnitude and a decimal scale, and do the work there with plain integer arithmetic. The result
// goes back through store, which applies a given precision and scale, or through store_fitted,
// which first picks the scale that fits 38 digits. Two operands must pass through align before
// they are compared or added. Most results are built in a local structure and copied to the
// caller's on VALUE_OK, so an output may also be an input. The one shared state is the table of
// powers of ten, filled on first use.
__extension__ typedef unsigned __int128 u128;

// Unsigned 256-bit integer, little-endian 64-bit words.
struct U256 {
    // The zero default matters: divmod, from_u128 and the rounding steps declare a U256 and set
    // just some of its words or bits.
    uint64_t w[4] = {0, 0, 0, 0};
};

bool is_zero(const U256& a) { return (a.w[0] | a.w[1] | a.w[2] | a.w[3]) == 0; }

// The most significant word that differs decides, so the scan runs from w[3] down.
int cmp(const U256& a, const U256& b) {
    for (int i = 3; i >= 0; --i)
        if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
    return 0;
}

// a + b; false on a carry out of 256 bits.
bool add(const U256& a, const U256& b, U256* out) {
    uint64_t carry = 0;
    U256 r;
    for (int i = 0; i < 4; ++i) {
        // Two 64-bit words and a carry of at most 1 fit in 128 bits, so the upper half of s is
        // exactly the next carry. The result is built in r first, which lets out be one of the
        // operands.
        u128 s = static_cast<u128>(a.w[i]) + b.w[i] + carry;
        r.w[i] = static_cast<uint64_t>(s);
        carry = static_cast<uint64_t>(s >> 64);
    }
    *out = r;
    return carry == 0;
}

// a - b for a >= b.
U256 sub(const U256& a, const U256& b) {
    U256 r;
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        // The 128-bit difference wraps when the word of b (plus borrow) is larger, which sets its
        // upper half; that is how the borrow shows. With a < b the last borrow is dropped and the
        // result is meaningless, so callers compare first.
        u128 d = static_cast<u128>(a.w[i]) - b.w[i] - borrow;
        r.w[i] = static_cast<uint64_t>(d);
        borrow = (d >> 64) ? 1 : 0;
    }
    return r;
}

// a * m + addend; false when the result needs more than 256 bits.
bool mul_small(const U256& a, uint64_t m, uint64_t addend, U256* out) {
    U256 r;
    // Starting the carry at addend adds it in the same pass: 12 with m 10 and addend 3 gives 123,
    // which is how digits are appended to a number. The sum cannot wrap, since (2^64-1)^2 +
    // (2^64-1) is below 2^128.
    uint64_t carry = addend;
    for (int i = 0; i < 4; ++i) {
        u128 p = static_cast<u128>(a.w[i]) * m + carry;
        r.w[i] = static_cast<uint64_t>(p);
        carry = static_cast<uint64_t>(p >> 64);
    }
    *out = r;
    return carry == 0;
}

// a * b; false when the product needs more than 256 bits.
bool mul(const U256& a, const U256& b, U256* out) {
    // Schoolbook product over eight words, enough for any 256 x 256 bit result. Each step adds two
    // words to a 64 x 64 product, which peaks at exactly 2^128 - 1.
    uint64_t r[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < 4; ++j) {
            u128 p = static_cast<u128>(a.w[i]) * b.w[j] + r[i + j] + carry;
            r[i + j] = static_cast<uint64_t>(p);
            carry = static_cast<uint64_t>(p >> 64);
        }
        r[i + 4] = carry;
    }
    // Any bit in the upper four words means the product is too wide. out keeps its old value then,
    // unlike add and mul_small, which store the wrapped result before they return false.
    if (r[4] | r[5] | r[6] | r[7]) return false;
    for (int i = 0; i < 4; ++i) out->w[i] = r[i];
    return true;
}

// a / d with the remainder.
U256 divmod_small(const U256& a, uint64_t d, uint64_t* rem) {
    U256 q;
    u128 r = 0;
    for (int i = 3; i >= 0; --i) {
        // The remainder of the word above becomes the high half of the dividend. As r < d, each
        // quotient digit fits in 64 bits. d must not be zero.
        u128 cur = (r << 64) | a.w[i];
        q.w[i] = static_cast<uint64_t>(cur / d);
        r = cur % d;
    }
    if (rem) *rem = static_cast<uint64_t>(r);
    return q;
}

// Bits up to the highest one set: 5 gives 3, zero gives 0. The zero words are skipped before
// __builtin_clzll, whose result is undefined for 0.
int bit_length(const U256& a) {
    for (int i = 3; i >= 0; --i)
        if (a.w[i]) return i * 64 + 64 - __builtin_clzll(a.w[i]);
    return 0;
}

bool test_bit(const U256& a, int bit) { return (a.w[bit / 64] >> (bit % 64)) & 1; }

// Shifts left by one and puts low into bit 0; the top bit of the last word falls away.
U256 shl1(const U256& a, bool low) {
    U256 r;
    uint64_t carry = low ? 1 : 0;
    for (int i = 0; i < 4; ++i) {
        r.w[i] = (a.w[i] << 1) | carry;
        carry = a.w[i] >> 63;
    }
    return r;
}

// Long division, bit by bit (b non-zero).
U256 divmod(const U256& a, const U256& b, U256* rem) {
    U256 q, r;
    // Starts at the highest set bit of a, so a zero dividend skips the loop and leaves quotient
    // and remainder 0. The remainder is never more than the bits of a taken so far, so shifting it
    // cannot lose a bit even when b is above 2^255.
    for (int bit = bit_length(a) - 1; bit >= 0; --bit) {
        r = shl1(r, test_bit(a, bit));
        q = shl1(q, false);
        if (cmp(r, b) >= 0) {
            r = sub(r, b);
            q.w[0] |= 1;
        }
    }
    if (rem) *rem = r;
    return q;
}

// 10^k for k = 0..77 (10^77 is the largest power below 2^256).
const U256& pow10(int k) {
    static U256 table[78];
    // The initialiser of a local static runs once, even when several threads arrive together, and
    // the others wait for it; the table is read-only afterwards. k is not checked here, so callers
    // keep it within 0..77.
    static const bool ready = [] {
        table[0].w[0] = 1;
        for (int i = 1; i < 78; ++i) mul_small(table[i - 1], 10, 0, &table[i]);
        return true;
    }();
    (void)ready;
    return table[k];
}

// Counts up until 10^n exceeds a: for 1000 it passes 10, 100 and 1000 and returns 4. Zero counts
// as one digit, and values from 10^77 up give 78 without indexing past the table.
int digit_count(const U256& a) {
    int n = 1;
    while (n < 78 && cmp(a, pow10(n)) >= 0) ++n;
    return n;
}

U256 from_u128(u128 v) {
    U256 r;
    r.w[0] = static_cast<uint64_t>(v);
    r.w[1] = static_cast<uint64_t>(v >> 64);
    return r;
}

// Drops the upper 128 bits, so callers check first that the value is small enough.
u128 to_u128(const U256& a) { return (static_cast<u128>(a.w[1]) << 64) | a.w[0]; }

// mag / 10^k rounded half away from zero.
U256 round_div_pow10(const U256& mag, int k) {
    // Nothing to drop for k of 0 or less. Past 77 a 256-bit magnitude is less than half of 10^k,
    // so it rounds to 0 without a table entry.
    if (k <= 0) return mag;
    if (k > 77) return U256{};
    U256 rem;
    U256 q = divmod(mag, pow10(k), &rem);
    // rem * 2 >= 10^k rounds up.
    U256 twice;
    // 125 with k = 1 gives 12 remainder 5; twice 5 reaches 10, so the result is 13. A remainder of
    // 10^77 or so can overflow when doubled, and that carry also means more than half.
    if (!add(rem, rem, &twice) || cmp(twice, pow10(k)) >= 0) {
        U256 one;
        one.w[0] = 1;
        add(q, one, &q);
    }
    return q;
}

// A signed decimal: mag x 10^-scale.
struct Dec {
    // Zero is kept non-negative where a Dec is unpacked or computed, while one parsed from text
    // such as "-0" may carry the flag; signed_compare and store therefore test the magnitude too.
    bool negative = false;
    U256 mag;
    int scale = 0;
};

Dec from_numeric(const SQL_NUMERIC_STRUCT* n) {
    Dec d;
    u128 v = 0;
    // The magnitude's lowest byte comes first, so the loop starts at the last byte and shifts the
    // others in below it.
    for (int i = 15; i >= 0; --i) v = (v << 8) | n->val[i];
    d.mag = from_u128(v);
    // A sign byte of 0 means negative; a zero magnitude is taken as positive whatever its sign
    // byte says.
    d.negative = n->sign == 0 && !is_zero(d.mag);
    d.scale = n->scale;
    if (d.scale > NUMERIC_MAX_PRECISION) {
        // Structures from applications may carry any scale; beyond 38 the
        // digits are rounded away.
        d.mag = round_div_pow10(d.mag, d.scale - NUMERIC_MAX_PRECISION);
        d.scale = NUMERIC_MAX_PRECISION;
        // Rounding may have left zero, which must not stay negative.
        d.negative = d.negative && !is_zero(d.mag);
    }
    if (d.scale < 0) {
        // A negative scale multiplies; at most 38 digits more fit in 256 bits.
        int k = -d.scale > 38 ? 38 : -d.scale;
        mul(d.mag, pow10(k), &d.mag);
        d.scale = 0;
    }
    return d;
}

int normalise_precision(int precision) {
    // A precision outside 1..38 means 38, so the callers can use the result as a power-of-ten
    // index without another check.
    return precision <= 0 || precision > NUMERIC_MAX_PRECISION ? NUMERIC_MAX_PRECISION : precision;
}

// Rounds or extends d to scale s and stores it with precision p.
int store(const Dec& d, int precision, int scale, SQL_NUMERIC_STRUCT* out) {
    int p = normalise_precision(precision);
    int s = scale < 0 ? 0 : (scale > p ? p : scale);
    U256 mag = d.mag;
    if (s > d.scale) {
        // Zero needs no scaling. For other values the distance is tested before pow10, so the
        // table is not read past its end, and a product beyond 256 bits is an overflow.
        if (!is_zero(mag) && (s - d.scale > 77 || !mul(mag, pow10(s - d.scale), &mag)))
            return VALUE_OVERFLOW;
    } else if (s < d.scale) {
        mag = round_div_pow10(mag, d.scale - s);
    }
    // Checked after rounding, because rounding can add a digit: 99.5 with precision 2 and scale 0
    // becomes 100 and is an overflow. It also guarantees that the magnitude fits the 128 bits
    // taken below. out has not been touched up to here.
    if (cmp(mag, pow10(p)) >= 0) return VALUE_OVERFLOW;
    u128 v = to_u128(mag);
    out->precision = static_cast<SQLCHAR>(p);
    out->scale = static_cast<SQLSCHAR>(s);
    out->sign = (d.negative && !is_zero(mag)) ? 0 : 1;
    for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) {
        out->val[i] = static_cast<SQLCHAR>(v & 0xff);
        v >>= 8;
    }
    return VALUE_OK;
}

// Fits an exact result into 38 digits and a scale of at most 38, rounding
// away fraction digits as needed, and stores it with the precision it needs.
int store_fitted(Dec d, SQL_NUMERIC_STRUCT* out) {
    int digits = is_zero(d.mag) ? 1 : digit_count(d.mag);
    // drop is how many low digits must go. 40 digits at scale 5 give 2, leaving scale 3. A small
    // number with a large scale gives a negative drop, so the next test raises it: scale 50 always
    // needs at least 12 digits removed.
    int drop = digits - NUMERIC_MAX_PRECISION;
    if (d.scale - drop > NUMERIC_MAX_PRECISION) drop = d.scale - NUMERIC_MAX_PRECISION;
    if (drop > 0) {
        // Only fraction digits may be dropped; needing more than the scale has means the integer
        // part is over 38 digits.
        if (drop > d.scale) return VALUE_OVERFLOW;
        d.mag = round_div_pow10(d.mag, drop);
        d.scale -= drop;
        if (cmp(d.mag, pow10(NUMERIC_MAX_PRECISION)) >= 0) {  // rounding carried into a 39th digit
            if (d.scale == 0) return VALUE_OVERFLOW;
            // The carry produces exactly 10^38, so dividing by ten loses nothing. 39 nines at
            // scale 2 round to 10^38 at scale 1 and end as 10^37 at scale 0.
            d.mag = divmod_small(d.mag, 10, nullptr);
            d.scale -= 1;
        }
        digits = is_zero(d.mag) ? 1 : digit_count(d.mag);
    }
    // One digit before the point is counted even for fractions: 0.05 has one digit and scale 2,
    // giving precision 3. At scale 38 that would be 39, hence the cap.
    int precision = digits > d.scale + 1 ? digits : d.scale + 1;
    if (precision > NUMERIC_MAX_PRECISION) precision = NUMERIC_MAX_PRECISION;
    return store(d, precision, d.scale, out);
}

// Gives the output a defined value before parsing starts; the clamping matches store, so a failed
// conversion still shows the requested precision and scale.
void set_zero(SQL_NUMERIC_STRUCT* out, int precision, int scale) {
    int p = normalise_precision(precision);
    std::memset(out, 0, sizeof *out);
    out->precision = static_cast<SQLCHAR>(p);
    out->scale = static_cast<SQLSCHAR>(scale < 0 ? 0 : (scale > p ? p : scale));
    out->sign = 1;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Parses decimal text into digits x 10^exponent (digits without leading
// zeros). False when the text is not a number.
bool parse_decimal(const char* text, bool* negative, std::string* digits, int64_t* exponent) {
    const char* p = text;
    while (is_blank(*p)) ++p;
    *negative = false;
    // The sign must touch the number: "- 5" is refused, since blanks are skipped only before the
    // sign and at the end.
    if (*p == '+' || *p == '-') *negative = *p++ == '-';
    bool any = false;
    int64_t exp = 0;
    digits->clear();
    for (; *p >= '0' && *p <= '9'; ++p) {
        any = true;
        // Leading zeros are left out of digits but still count for the exponent after the point:
        // "0.05" gives "5" and -2, "-12.50e1" gives "1250" and -1. A text of zeros leaves digits
        // empty and is still a number.
        if (!digits->empty() || *p != '0') digits->push_back(*p);
    }
    if (*p == '.') {
        ++p;
        for (; *p >= '0' && *p <= '9'; ++p) {
            any = true;
            if (!digits->empty() || *p != '0') digits->push_back(*p);
            --exp;
        }
    }
    // At least one digit is required on either side of the point, so "5." and ".5" pass while "."
    // and "e5" do not.
    if (!any) return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        bool eneg = false;
        if (*p == '+' || *p == '-') eneg = *p++ == '-';
        if (!(*p >= '0' && *p <= '9')) return false;
        int64_t e = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            if (e < 100000) e = e * 10 + (*p - '0');
        exp += eneg ? -e : e;
    }
    while (is_blank(*p)) ++p;
    if (*p) return false;
    *exponent = exp;
    return true;
}

// digits x 10^exponent rounded to scale s, as a magnitude; false when it has
// more than 77 digits.
bool scaled_magnitude(const std::string& digits, int64_t exponent, int s, U256* mag) {
    *mag = U256{};
    if (digits.empty()) return true;
    // Example: 12.345 is "12345" with exponent -3; for s = 2 the shift is -1, four digits are kept
    // as 1234, and the next digit 5 rounds it to 1235.
    int64_t shift = exponent + s;  // digits x 10^shift
    int64_t n = static_cast<int64_t>(digits.size());
    int64_t keep = shift >= 0 ? n : n + shift;
    // Bounds the final digit count, zeros from a positive shift included. It must precede the loop
    // and the pow10 call, which rely on it to stay within 256 bits and within the table.
    if (keep + (shift > 0 ? shift : 0) > 77) return false;
    if (keep < 0) return true;  // far below the last kept digit: rounds to 0
    for (int64_t i = 0; i < keep; ++i) mul_small(*mag, 10, static_cast<uint64_t>(digits[i] - '0'), mag);
    // The first dropped digit alone decides. keep may be 0 here: 0.7 at scale 0 keeps nothing,
    // sees the 7 and becomes 1.
    if (keep < n && digits[keep] >= '5') {
        U256 one;
        one.w[0] = 1;
        add(*mag, one, mag);
    }
    if (shift > 0) return mul(*mag, pow10(static_cast<int>(shift)), mag);
    return true;
}

// The shortest "%g" text (15 to 17 significant digits) that reads back as
// the same double.
void shortest_text(double value, char* text, size_t size) {
    // 15 digits keep the plain form, so 0.1 stays "0.1" and not 0.10000000000000001; 17 are enough
    // for any finite double. NaN never equals itself, so callers turn away non-finite values
    // first.
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, size, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
}

}  // namespace

int string_to_numeric(const char* text, SQL_NUMERIC_STRUCT* out, int precision, int scale) {
    if (!out) return VALUE_BAD_TEXT;
    // From here on each failure leaves zero in out, overflow included, not the caller's earlier
    // value.
    set_zero(out, precision, scale);
    if (!text) return VALUE_BAD_TEXT;
    bool negative;
    std::string digits;
    int64_t exponent;
    if (!parse_decimal(text, &negative, &digits, &exponent)) return VALUE_BAD_TEXT;
    int p = normalise_precision(precision);
    int s = scale < 0 ? 0 : (scale > p ? p : scale);
    Dec d;
    d.negative = negative;
    d.scale = s;
    // The digits are rounded straight to the final scale, so store only checks the precision and
    // packs. Rounding in two steps could round up twice.
    if (!scaled_magnitude(digits, exponent, s, &d.mag)) return VALUE_OVERFLOW;
    SQL_NUMERIC_STRUCT result;
    int rc = store(d, p, s, &result);
    if (rc == VALUE_OK) *out = result;
    return rc;
}

int create_numeric(const char* text, SQL_NUMERIC_STRUCT* out, int precision, int scale) {
    return string_to_numeric(text, out, precision, scale);
}

bool text_is_number(const char* text) {
    bool negative;
    std::string digits;
    int64_t exponent;
    return text && parse_decimal(text, &negative, &digits, &exponent);
}

int64_t text_whole_digits(const char* text) {
    bool negative;
    std::string digits;
    int64_t exponent;
    if (!text || !parse_decimal(text, &negative, &digits, &exponent)) return -1;
    // The digits have no leading zeros: those before the point are all
    // but the exponent's worth after it.
    const int64_t whole = static_cast<int64_t>(digits.size()) + exponent;
    // A negative sum means zeros follow the point: "0.05" has one digit and exponent -2, giving
    // -1, reported as 0.
    return digits.empty() || whole < 0 ? 0 : whole;
}

int numeric_to_string(const SQL_NUMERIC_STRUCT* num, char* buffer, int64_t buffer_length,
                      int64_t* length_out) {
    std::string text;
    if (num) {
        Dec d = from_numeric(num);
        // Digits of the magnitude, most significant first.
        std::string digits;
        U256 m = d.mag;
        // Runs at least once so that zero yields "0".
        do {
            uint64_t r;
            m = divmod_small(m, 10, &r);
            digits.insert(digits.begin(), static_cast<char>('0' + r));
        } while (!is_zero(m));
        if (d.scale > 0) {
            // Pads with zeros so that one digit remains before the point: magnitude 5 at scale 2
            // becomes "005", then "0.05".
            if (static_cast<int>(digits.size()) <= d.scale)
                digits.insert(0, static_cast<size_t>(d.scale - digits.size() + 1), '0');
            digits.insert(digits.size() - static_cast<size_t>(d.scale), 1, '.');
        }
        if (d.negative) text.push_back('-');
        text += digits;
    } else {
        text = "0";
    }
    int64_t full = static_cast<int64_t>(text.size());
    if (length_out) *length_out = full;
    // Without a buffer the call still reports the full length and counts the text as cut, so it
    // can be used to ask for the size.
    if (!buffer || buffer_length <= 0) return full > 0 ? 1 : 0;
    int64_t n = full < buffer_length - 1 ? full : buffer_length - 1;
    std::memcpy(buffer, text.data(), static_cast<size_t>(n));
    buffer[n] = '\0';
    return n < full ? 1 : 0;
}

namespace {
// The integer part of a numeric (toward zero); all ones when it needs more
// than 128 bits (only a large negative scale can do that).
u128 integer_part(const SQL_NUMERIC_STRUCT* num, bool* negative) {
    Dec d = from_numeric(num);
    *negative = d.negative;
    // The remainder is discarded, so -1.9 gives 1 with negative set. The all-ones value for a
    // wider result lies above each integer limit, so the callers saturate without a separate
    // error.
    U256 q = d.scale > 0 ? (d.scale > 77 ? U256{} : divmod(d.mag, pow10(d.scale), nullptr)) : d.mag;
    if (q.w[2] | q.w[3]) return ~static_cast<u128>(0);
    return to_u128(q);
}
}  // namespace

int32_t numeric_to_int(const SQL_NUMERIC_STRUCT* num) {
    if (!num) return 0;
    bool neg;
    u128 v = integer_part(num, &neg);
    // The magnitude 2^31 has no positive int32_t, so it goes straight to INT32_MIN and is not
    // negated.
    if (neg) return v >= static_cast<u128>(2147483648u) ? INT32_MIN : -static_cast<int32_t>(v);
    return v > static_cast<u128>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(v);
}

int64_t numeric_to_bigint(const SQL_NUMERIC_STRUCT* num) {
    if (!num) return 0;
    bool neg;
    u128 v = integer_part(num, &neg);
    const u128 limit = static_cast<u128>(INT64_MAX);
    // A magnitude of exactly 2^63 is above the limit and gives INT64_MIN, which is also its exact
    // value.
    if (neg) return v > limit ? INT64_MIN : -static_cast<int64_t>(v);
    return v > limit ? INT64_MAX : static_cast<int64_t>(v);
}

double numeric_to_double(const SQL_NUMERIC_STRUCT* num) {
    char text[64];
    numeric_to_string(num, text, sizeof text, nullptr);
    // Converting the decimal text leaves the rounding to strtod, where scaling a double by a power
    // of ten would round more than once. A null num reads as "0" and gives 0.
    return std::strtod(text, nullptr);
}

int bigint_to_numeric(int64_t value, SQL_NUMERIC_STRUCT* out, int precision, int scale) {
    if (!out) return VALUE_OVERFLOW;
    Dec d;
    d.negative = value < 0;
    // Negating in unsigned arithmetic makes INT64_MIN come out as 2^63, where negating the signed
    // value would overflow.
    uint64_t mag = d.negative ? (~static_cast<uint64_t>(value) + 1) : static_cast<uint64_t>(value);
    d.mag.w[0] = mag;
    SQL_NUMERIC_STRUCT result;
    int rc = store(d, precision, scale, &result);
    if (rc == VALUE_OK) *out = result;
    return rc;
}

int int_to_numeric(int32_t value, SQL_NUMERIC_STRUCT* out, int precision, int scale) {
    return bigint_to_numeric(value, out, precision, scale);
}

int double_to_numeric(double value, SQL_NUMERIC_STRUCT* out, int precision, int scale) {
    if (!out || !std::isfinite(value)) return VALUE_OVERFLOW;
    char text[64];
    shortest_text(value, text, sizeof text);
    // string_to_numeric zeroes its output first, so a local takes that and the caller's value
    // survives a failure.
    SQL_NUMERIC_STRUCT result;
    int rc = string_to_numeric(text, &result, precision, scale);
    if (rc == VALUE_OK) *out = result;
    return rc;
}

int text_to_numeric_exact(const char* text, SQL_NUMERIC_STRUCT* out) {
    if (!out) return VALUE_BAD_TEXT;
    set_zero(out, NUMERIC_MAX_PRECISION, 0);
    if (!text) return VALUE_BAD_TEXT;
    bool negative;
    std::string digits;
    int64_t exponent;
    if (!parse_decimal(text, &negative, &digits, &exponent)) return VALUE_BAD_TEXT;
    if (digits.empty()) exponent = 0;  // zero needs no scale
    // Trailing zeros of the digits only raise the exponent.
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    int64_t n = static_cast<int64_t>(digits.size());
    int64_t scale = exponent < 0 ? -exponent : 0;
    int64_t integer_digits = n + exponent;  // digits before the point
    // Tested before scaling, so "1e39" (one digit, exponent 39, 40 integer digits) stops here.
    if (integer_digits > NUMERIC_MAX_PRECISION) return VALUE_OVERFLOW;
    // Integer digits use up the 38 places first: 12 followed by 50 fraction digits keeps 36 of
    // them. A number below 0.1 has no integer digits and can use all 38.
    int64_t room = NUMERIC_MAX_PRECISION - (integer_digits > 0 ? integer_digits : 0);
    if (scale > room) scale = room;
    Dec d;
    d.negative = negative;
    d.scale = static_cast<int>(scale);
    if (!scaled_magnitude(digits, exponent, d.scale, &d.mag)) return VALUE_OVERFLOW;
    SQL_NUMERIC_STRUCT result;
    // Rounding at the chosen scale may carry into a 39th digit; store_fitted then drops a fraction
    // digit, if there is one.
    int rc = store_fitted(d, &result);
    if (rc == VALUE_OK) *out = result;
    return rc;
}

int double_to_numeric_exact(double value, SQL_NUMERIC_STRUCT* out) {
    if (!out || !std::isfinite(value)) return VALUE_OVERFLOW;
    char text[64];
    shortest_text(value, text, sizeof text);
    return text_to_numeric_exact(text, out);
}

// Looks at the magnitude alone, so sign and scale do not matter; a null pointer counts as zero.
int numeric_is_zero(const SQL_NUMERIC_STRUCT* num) {
    if (!num) return 1;
    for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i)
        if (num->val[i]) return 0;
    return 1;
}

namespace {
// Brings a and b to one scale (the larger).
void align(Dec* a, Dec* b) {
    // Swaps the local pointers, not the values, so the caller's operands keep their order. 1.5 and
    // 2.25 become 150 and 225, both at scale 2.
    if (a->scale < b->scale) std::swap(a, b);
    // a has the larger scale: scale b up (both below 10^38, so at most 10^76).
    mul(b->mag, pow10(a->scale - b->scale), &b->mag);
    b->scale = a->scale;
}

int signed_compare(const Dec& a, const Dec& b) {
    // Both operands must be at one scale already. Zeros lose their sign here, so a negative zero
    // equals a positive one.
    bool az = is_zero(a.mag), bz = is_zero(b.mag);
    bool an = a.negative && !az, bn = b.negative && !bz;
    if (an != bn) return an ? -1 : 1;
    int c = cmp(a.mag, b.mag);
    // Among negatives the larger magnitude is the smaller number: -5 against -3 compares 5 with 3
    // and flips the answer.
    return an ? -c : c;
}

// a + b with signs.
Dec signed_add(const Dec& a, const Dec& b) {
    Dec r;
    r.scale = a.scale;
    if (a.negative == b.negative) {
        add(a.mag, b.mag, &r.mag);  // both below 10^76: no carry out
        r.negative = a.negative;
    } else if (cmp(a.mag, b.mag) >= 0) {
        // With unlike signs the smaller magnitude is taken from the larger, as sub requires, and
        // the larger one gives the sign: 3 + -5 becomes -(5 - 3).
        r.mag = sub(a.mag, b.mag);
        r.negative = a.negative;
    } else {
        r.mag = sub(b.mag, a.mag);
        r.negative = b.negative;
    }
    if (is_zero(r.mag)) r.negative = false;
    return r;
}
}  // namespace

int numeric_compare(const SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b) {
    // Neither pointer is tested for null, unlike in the two comparisons below.
    Dec x = from_numeric(a), y = from_numeric(b);
    align(&x, &y);
    return signed_compare(x, y);
}

int numeric_double_compare(const SQL_NUMERIC_STRUCT* a, double b, int* order) {
    if (!a || !order) return VALUE_TYPE_MISMATCH;
    if (!std::isfinite(b)) return VALUE_OVERFLOW;
    char text[64];
    shortest_text(b, text, sizeof text);
    return numeric_text_compare(a, text, order);
}

int numeric_text_compare(const SQL_NUMERIC_STRUCT* a, const char* text, int* order) {
    if (!a || !text || !order) return VALUE_TYPE_MISMATCH;
    bool negative;
    std::string digits;
    int64_t exponent;
    if (!parse_decimal(text, &negative, &digits, &exponent)) return VALUE_BAD_TEXT;
    // Without this, a text like "1" with fifty zeros after the point would count as cut and
    // compare as above 1. Once they are gone, a cut always removes a non-zero digit.
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    if (digits.empty()) exponent = 0;
    int64_t integer_digits = static_cast<int64_t>(digits.size()) + exponent;
    if (integer_digits > NUMERIC_MAX_PRECISION) return VALUE_OVERFLOW;
    int64_t room = NUMERIC_MAX_PRECISION - (integer_digits > 0 ? integer_digits : 0);
    int64_t scale = exponent < 0 ? -exponent : 0;
    // Digits below the finest scale a numeric holds are cut off (toward
    // zero), never rounded: the number then lies strictly beyond the cut
    // value, on the side of its sign.
    bool cut = scale > room;
    if (cut) {
        int64_t drop = scale - room;
        int64_t keep = static_cast<int64_t>(digits.size()) - drop;
        // For "1e-300" the scale is 300 and room 38, so 262 digits go and none remain. The
        // exponent moves to -38 to match the new scale, so scaled_magnitude has nothing left to
        // round.
        digits.resize(keep > 0 ? static_cast<size_t>(keep) : 0);
        exponent += drop;
        scale = room;
    }
    Dec y;
    y.negative = negative;
    y.scale = static_cast<int>(scale);
    if (!scaled_magnitude(digits, exponent, y.scale, &y.mag)) return VALUE_OVERFLOW;
    Dec x = from_numeric(a);
    align(&x, &y);
    int c = signed_compare(x, y);
    // Equal to the cut value means the text lies a little further from zero: a zero numeric is
    // below "1e-300" and above "-1e-300".
    if (c == 0 && cut) c = negative ? 1 : -1;
    *order = c;
    return VALUE_OK;
}

int numeric_arith(const SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b, int op,
                  SQL_NUMERIC_STRUCT* out) {
    if (!a || !b || !out) return VALUE_TYPE_MISMATCH;
    Dec x = from_numeric(a), y = from_numeric(b);
    Dec r;
    switch (op) {
        case 1:
        case 2:
            align(&x, &y);
            // Subtraction is addition with the second sign flipped; y is a copy, so b itself is
            // unchanged.
            if (op == 2) y.negative = !y.negative;
            r = signed_add(x, y);
            break;
        case 4:
            mul(x.mag, y.mag, &r.mag);  // below 10^76
            r.scale = x.scale + y.scale;
            r.negative = x.negative != y.negative;
            break;
        case 5: {
            if (is_zero(y.mag)) return VALUE_DIVISION_BY_ZERO;
            int target = x.scale + y.scale;
            if (target < 6) target = 6;
            if (target > NUMERIC_MAX_PRECISION) target = NUMERIC_MAX_PRECISION;
            // q = x.mag * 10^k / y.mag has the target scale; keep x.mag * 10^k
            // within 77 digits (the fitting below drops what does not fit).
            int k = target + y.scale - x.scale;
            int room = 77 - (is_zero(x.mag) ? 1 : digit_count(x.mag));
            if (k > room) {
                // Each power of ten not applied to the dividend costs one fraction digit of the
                // quotient, so the target scale falls by the same amount.
                target -= k - room;
                k = room;
            }
            U256 num;
            mul(x.mag, pow10(k), &num);
            U256 rem;
            r.mag = divmod(num, y.mag, &rem);
            U256 twice;
            // Rounds half away from zero on the magnitudes: 2 / 3 gives 666666 remainder 2, and 4
            // >= 3 makes it 0.666667.
            if (!add(rem, rem, &twice) || cmp(twice, y.mag) >= 0) {
                U256 one;
                one.w[0] = 1;
                add(r.mag, one, &r.mag);
            }
            r.scale = target;
            r.negative = x.negative != y.negative;
            break;
        }
        default:
            return VALUE_TYPE_MISMATCH;
    }
    if (is_zero(r.mag)) r.negative = false;
    SQL_NUMERIC_STRUCT result;
    int rc = store_fitted(r, &result);
    if (rc == VALUE_OK) *out = result;
    return rc;
}

int numeric_rescale(const SQL_NUMERIC_STRUCT* num, int precision, int scale, SQL_NUMERIC_STRUCT* out) {
    if (!num || !out) return VALUE_TYPE_MISMATCH;
    Dec d = from_numeric(num);
    SQL_NUMERIC_STRUCT result;
    int rc = store(d, precision, scale, &result);
    if (rc == VALUE_OK) *out = result;
    return rc;
}

int numeric_round(const SQL_NUMERIC_STRUCT* num, int places, bool truncate, SQL_NUMERIC_STRUCT* out) {
    if (!num || !out) return VALUE_TYPE_MISMATCH;
    Dec d = from_numeric(num);
    if (places < d.scale) {
        // Digits dropped: those below places (all of them past 77 digits).
        const int64_t drop = static_cast<int64_t>(d.scale) - places;
        U256 kept;
        if (drop <= 77) kept = truncate ? divmod(d.mag, pow10(static_cast<int>(drop)), nullptr)
                                        : round_div_pow10(d.mag, static_cast<int>(drop));
        // A place before the point: back to units (kept is zero past 77).
        if (places < 0 && !is_zero(kept) && !mul(kept, pow10(-places), &kept)) return VALUE_OVERFLOW;
        // For 1250 at places -2, 12.5 rounds to 13, is scaled back to 1300 and is kept at scale 0.
        d.mag = kept;
        d.scale = places < 0 ? 0 : places;
        if (is_zero(d.mag)) d.negative = false;
    }
    SQL_NUMERIC_STRUCT result;
    int rc = store_fitted(d, &result);
    if (rc == VALUE_OK) *out = result;
    return rc;
}

void numeric_negate(SQL_NUMERIC_STRUCT* num) {
    if (!num) return;
    // Zero is set to positive even if it came in with a negative sign byte.
    num->sign = numeric_is_zero(num) ? 1 : (num->sign ? 0 : 1);
}
