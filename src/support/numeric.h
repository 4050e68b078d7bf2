// Exact numerics in ODBC's SQL_NUMERIC_STRUCT: precision, scale, sign (1
// positive, 0 negative) and a 128-bit little-endian magnitude. Results are
// exact; a value that needs more digits than its precision allows (at most 38)
// is VALUE_OVERFLOW, digits beyond the scale are rounded half away from zero.
// Every function returns a ValueStatus (see value.h) unless said otherwise.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

enum { NUMERIC_MAX_PRECISION = 38 };

// A decimal text ("-123.45", " +1.5e3 ", ".5") as a numeric of precision p and
// scale s. p of 0 (or above 38) means 38; s is clamped to 0..p. Leading and
// trailing blanks are allowed; anything else is VALUE_BAD_TEXT (out becomes
// 0). Digits beyond s are rounded. To build a number from separate integer
// and fraction digit strings, join them with a point.
int string_to_numeric(const char* text, SQL_NUMERIC_STRUCT* out, int precision, int scale);
// The same conversion (the name CAST and parameter conversion use).
int create_numeric(const char* text, SQL_NUMERIC_STRUCT* out, int precision, int scale);
// Whether text is wholly a number as string_to_numeric reads it (a sign,
// digits with at most one point, an exponent, blanks around them), whatever
// its size.
bool text_is_number(const char* text);
// The digits a decimal text's value has before its point, however many
// digits the text is written with: "123.45" 3, "0.5" and "0" 0, "1e39" 40,
// "0012.0" 2. -1 when the text is no number.
int64_t text_whole_digits(const char* text);
// Text of the number ("-123.45", "0.5", "12"): at most buffer_length - 1
// characters and a NUL are written; *length_out (may be none) gets the full
// length. Returns 1 when the text was cut, else 0.
int numeric_to_string(const SQL_NUMERIC_STRUCT* num, char* buffer, int64_t buffer_length,
                      int64_t* length_out);
// Toward zero; saturated at the target's limits.
int32_t numeric_to_int(const SQL_NUMERIC_STRUCT* num);
int64_t numeric_to_bigint(const SQL_NUMERIC_STRUCT* num);
double numeric_to_double(const SQL_NUMERIC_STRUCT* num);
int int_to_numeric(int32_t value, SQL_NUMERIC_STRUCT* out, int precision, int scale);
int bigint_to_numeric(int64_t value, SQL_NUMERIC_STRUCT* out, int precision, int scale);
// NaN and infinities are VALUE_OVERFLOW. The double's shortest exact decimal
// text (17 significant digits at most) is what gets rounded to s.
int double_to_numeric(double value, SQL_NUMERIC_STRUCT* out, int precision, int scale);

// The number with just the scale its text needs (trailing fraction zeros
// dropped), rounded to fit 38 digits: "1.50" gives 1.5 (precision 2, scale 1),
// "1e-3" 0.001. VALUE_BAD_TEXT or VALUE_OVERFLOW as above.
int text_to_numeric_exact(const char* text, SQL_NUMERIC_STRUCT* out);
// The same for the shortest decimal text of a double.
int double_to_numeric_exact(double value, SQL_NUMERIC_STRUCT* out);

int numeric_is_zero(const SQL_NUMERIC_STRUCT* num);
// Order of two numerics of any scales: below, 0 or above 0.
int numeric_compare(const SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b);
// Exact order of a numeric against a double's shortest decimal text, even
// where that text has digits below what a numeric holds (1e-300 is above 0).
// VALUE_OVERFLOW for NaN, infinities and doubles beyond 38 integer digits.
int numeric_double_compare(const SQL_NUMERIC_STRUCT* a, double b, int* order);
// The same against a decimal text of any length (VALUE_BAD_TEXT when it is
// no number).
int numeric_text_compare(const SQL_NUMERIC_STRUCT* a, const char* text, int* order);
// out = a op b (1 add, 2 subtract, 4 multiply, 5 divide). out may be a or
// b. Result scale: the larger scale for + and -, the sum for *, and for / the
// sum but at least 6; the scale is reduced (rounding) when the digits would
// exceed 38; VALUE_OVERFLOW when even the integer part does not fit;
// VALUE_DIVISION_BY_ZERO for a zero divisor. The result's precision is the
// number of digits it needs (at least scale + 1).
int numeric_arith(const SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b, int op,
                  SQL_NUMERIC_STRUCT* out);
inline int add_numeric(const SQL_NUMERIC_STRUCT* a, const SQL_NUMERIC_STRUCT* b,
                       SQL_NUMERIC_STRUCT* out) {
    return numeric_arith(a, b, 1, out);
}
// Rounds (half away from zero) or extends num to scale s and checks it against
// precision p (0 means 38). out may be num.
int numeric_rescale(const SQL_NUMERIC_STRUCT* num, int precision, int scale, SQL_NUMERIC_STRUCT* out);
// num rounded (half away from zero) or, with truncate, cut toward zero at
// places digits after the point (a negative places counts digits before it:
// -2 gives hundreds). The result keeps num's scale, or places when that is
// smaller (0 when places is negative), and the precision it needs;
// VALUE_OVERFLOW when a carry makes it 39 digits. out may be num.
int numeric_round(const SQL_NUMERIC_STRUCT* num, int places, bool truncate, SQL_NUMERIC_STRUCT* out);
// Flips the sign (zero stays positive).
void numeric_negate(SQL_NUMERIC_STRUCT* num);
