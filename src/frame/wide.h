// UTF-8 <-> UTF-16 conversion for the wide ("W") entry points. The driver's
// bodies work on UTF-8; W forms convert their text arguments on the way in
// and their text results on the way out.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <string>

// Whole-text conversions. Malformed UTF-8 and lone surrogates become U+FFFD.
std::u16string utf8_to_utf16(const char* text, size_t length);
std::string utf16_to_utf8(const SQLWCHAR* text, size_t units);
// Units of a NUL-terminated UTF-16 text.
size_t utf16_length(const SQLWCHAR* text);

// Input: a new NUL-terminated UTF-8 copy of a UTF-16 argument (length in
// units or SQL_NTS), allocated with malloc and freed by the caller with free;
// the length becomes the byte length of the copy (SQL_NTS when that does not
// fit the length's type). None for a null text or a
// negative length other than SQL_NTS (the length is then left alone).
char* to_c_string_s(const SQLWCHAR* text, SQLSMALLINT* length);
char* to_c_string_i(const SQLWCHAR* text, SQLINTEGER* length);
char* to_c_string_l(const SQLWCHAR* text, SQLLEN* length);

// Output: writes UTF-8 text as UTF-16 into an application buffer whose
// length counts units (chars) or bytes. The whole text's length (units or
// bytes) goes to *full_length when given. Returns 1 when the text did not fit
// with its NUL (a buffer of 0 units, or of less than 2 bytes, gets nothing
// written), else 0 (also for a null buffer). A surrogate pair is never split.
int write_wide(SQLPOINTER buffer, SQLLEN buffer_length, bool chars, const char* text, size_t text_length,
               SQLLEN* full_length);

// In-place widening of the UTF-8 text a narrow body left in buffer (given the
// same buffer length in units, or half of it in bytes, and a length pointer
// holding the text's byte length, or none for a NUL-terminated text).
// Returns result, or 1 when the wide text did not fit. The narrow body must
// have had room for the whole text (see wide_output below); otherwise the
// length reported is that of the part it kept.
SQLRETURN from_c_string_s(SQLPOINTER buffer, SQLLEN buffer_length, SQLSMALLINT* length, SQLRETURN result,
                          int chars);
SQLRETURN from_c_string_i(SQLPOINTER buffer, SQLLEN buffer_length, SQLINTEGER* length, SQLRETURN result,
                          int chars);
SQLRETURN from_c_string_l(SQLPOINTER buffer, SQLLEN buffer_length, SQLLEN* length, SQLRETURN result, int chars);

// A W form's text output: narrow(buffer, size, &length) is a body that
// writes UTF-8 text ODBC style; it is run with a scratch buffer large enough
// for the whole text (twice at most), and the text is then written as UTF-16
// into (buffer, buffer_length) with its full length (units or bytes) in
// *out_length. Answers the body's result, or 1 when the wide text was cut
// (*cut is then set; the caller posts 01004).
template <class Narrow>
SQLRETURN wide_output(SQLPOINTER buffer, SQLLEN buffer_length, bool chars, SQLLEN* out_length, bool* cut,
                      Narrow&& narrow) {
    std::string scratch(256, '\0');
    SQLLEN length = 0;
    SQLRETURN rc = narrow(reinterpret_cast<SQLCHAR*>(scratch.data()), static_cast<SQLLEN>(scratch.size()), &length);
    if ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && length >= static_cast<SQLLEN>(scratch.size())) {
        scratch.assign(static_cast<size_t>(length) + 1, '\0');
        rc = narrow(reinterpret_cast<SQLCHAR*>(scratch.data()), static_cast<SQLLEN>(scratch.size()), &length);
    }
    *cut = false;
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
    size_t n = length < 0 ? 0 : std::min(static_cast<size_t>(length), scratch.size() - 1);
    if (write_wide(buffer, buffer_length, chars, scratch.data(), n, out_length)) {
        *cut = true;
        return SQL_SUCCESS_WITH_INFO;
    }
    return rc;
}
