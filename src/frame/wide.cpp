#include "frame/wide.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "support/utf8_text.h"

namespace {

const char16_t kReplacement = 0xFFFD;

template <class Len>
char* to_c_string(const SQLWCHAR* text, Len* length) {
    if (!text) return nullptr;
    size_t units;
    if (!length || *length == SQL_NTS) units = utf16_length(text);
    else if (*length < 0) return nullptr;
    else units = static_cast<size_t>(*length);
    std::string utf8 = utf16_to_utf8(text, units);
    char* copy = static_cast<char*>(std::malloc(utf8.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, utf8.c_str(), utf8.size() + 1);
    // Three bytes per unit may not fit a 16-bit length: the copy is
    // NUL-terminated, so SQL_NTS then stands for its length.
    if (length)
        *length = utf8.size() <= static_cast<size_t>(std::numeric_limits<Len>::max()) ? static_cast<Len>(utf8.size())
                                                                                       : static_cast<Len>(SQL_NTS);
    return copy;
}

template <class Len>
SQLRETURN from_c_string(SQLPOINTER buffer, SQLLEN buffer_length, Len* length, SQLRETURN result, int chars) {
    if (!buffer) {
        // Nothing to widen; still report the length in the wide unit.
        if (length && *length > 0 && !chars) *length = static_cast<Len>(*length * 2);
        return result;
    }
    const char* narrow = static_cast<const char*>(buffer);
    size_t n;
    if (length) {
        if (*length < 0) {
            write_wide(buffer, buffer_length, chars != 0, "", 0, nullptr);
            return result;
        }
        n = strnlen(narrow, static_cast<size_t>(*length));
    } else {
        size_t room = static_cast<size_t>(buffer_length > 0 ? buffer_length : 0);
        n = strnlen(narrow, chars ? room : room / 2);
    }
    std::string copy(narrow, n);
    SQLLEN full = 0;
    int cut = write_wide(buffer, buffer_length, chars != 0, copy.data(), copy.size(), &full);
    if (length) *length = static_cast<Len>(full);
    return cut ? SQL_SUCCESS_WITH_INFO : result;
}

}  // namespace

size_t utf16_length(const SQLWCHAR* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

std::u16string utf8_to_utf16(const char* text, size_t length) {
    std::u16string out;
    out.reserve(length);
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        size_t k = utf8_char_size(s + i, length - i);
        if (k == 1 && s[i] >= 0x80) {
            // Not a well-formed character: one replacement for the byte and
            // the continuation bytes that follow it, as many as it announces.
            size_t announced = utf8_lead_size(s[i]), j = 1;
            while (j < announced && i + j < length && utf8_is_continuation(s[i + j])) ++j;
            out += kReplacement;
            i += j;
            continue;
        }
        uint32_t cp = utf8_code_point(s + i, k);
        i += k;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf16_to_utf8(const SQLWCHAR* text, size_t units) {
    std::string out;
    out.reserve(units * 3);
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            utf8_append(0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00), &out);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            utf8_append(kReplacement, &out);
        } else {
            utf8_append(u, &out);
        }
    }
    return out;
}

char* to_c_string_s(const SQLWCHAR* text, SQLSMALLINT* length) { return to_c_string(text, length); }
char* to_c_string_i(const SQLWCHAR* text, SQLINTEGER* length) { return to_c_string(text, length); }
char* to_c_string_l(const SQLWCHAR* text, SQLLEN* length) { return to_c_string(text, length); }

int write_wide(SQLPOINTER buffer, SQLLEN buffer_length, bool chars, const char* text, size_t text_length,
               SQLLEN* full_length) {
    std::u16string wide = utf8_to_utf16(text, text_length);
    SQLLEN full = static_cast<SQLLEN>(wide.size());
    if (full_length) *full_length = chars ? full : full * 2;
    SQLLEN room = buffer_length < 0 ? 0 : (chars ? buffer_length : buffer_length / 2);  // units
    if (!buffer) return 0;
    if (room == 0) return wide.empty() ? 0 : 1;
    size_t n = wide.size();
    bool cut = false;
    if (static_cast<SQLLEN>(n) >= room) {
        n = static_cast<size_t>(room - 1);
        cut = true;
        // Never leave half of a surrogate pair.
        if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
    }
    SQLWCHAR* out = static_cast<SQLWCHAR*>(buffer);
    for (size_t i = 0; i < n; ++i) out[i] = wide[i];
    out[n] = 0;
    return cut ? 1 : 0;
}

SQLRETURN from_c_string_s(SQLPOINTER buffer, SQLLEN buffer_length, SQLSMALLINT* length, SQLRETURN result,
                          int chars) {
    return from_c_string(buffer, buffer_length, length, result, chars);
}
SQLRETURN from_c_string_i(SQLPOINTER buffer, SQLLEN buffer_length, SQLINTEGER* length, SQLRETURN result,
                          int chars) {
    return from_c_string(buffer, buffer_length, length, result, chars);
}
SQLRETURN from_c_string_l(SQLPOINTER buffer, SQLLEN buffer_length, SQLLEN* length, SQLRETURN result, int chars) {
    return from_c_string(buffer, buffer_length, length, result, chars);
}
