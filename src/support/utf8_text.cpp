#include "support/utf8_text.h"

#include <cstring>

namespace {

// The size a lead byte announces and the range its second byte must lie in
// (the first and last leads of each size narrow it to rule out overlong
// forms, surrogates and code points above U+10FFFF); 1 for a byte that
// starts no multi-byte sequence.
struct Lead {
    size_t size;
    unsigned char low, high;
};

Lead lead_of(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {1, 0, 0};
}

// How many of the first n bytes of s agree with a well-formed sequence of
// the lead's size (at most that size).
size_t agreeing(const unsigned char* s, size_t n, const Lead& lead) {
    size_t limit = n < lead.size ? n : lead.size;
    if (limit < 2) return limit;
    if (s[1] < lead.low || s[1] > lead.high) return 1;
    size_t i = 2;
    while (i < limit && utf8_is_continuation(s[i])) ++i;
    return i;
}

}  // namespace

size_t utf8_lead_size(unsigned char b) { return lead_of(b).size; }

void utf8_append(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

uint32_t utf8_code_point(const unsigned char* s, size_t size) {
    if (size == 1) return s[0];
    uint32_t cp = s[0] & (0x7F >> size);
    for (size_t i = 1; i < size; ++i) cp = (cp << 6) | (s[i] & 0x3F);
    return cp;
}

size_t utf8_sequence_size(const unsigned char* s, size_t n) {
    Lead lead = lead_of(s[0]);
    if (lead.size == 1) return 1;
    return agreeing(s, n, lead) == lead.size ? lead.size : 1;
}

bool utf8_incomplete(const unsigned char* s, size_t n) {
    if (s[0] < 0x80) return false;
    Lead lead = lead_of(s[0]);
    return n < lead.size && agreeing(s, n, lead) == n;
}

int64_t utf8_count(const char* s, size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    int64_t count = 0;
    size_t i = 0;
    while (i < n) {
        // Runs of ASCII eight bytes at a time.
        if (n - i >= 8) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                count += 8;
                continue;
            }
        }
        i += utf8_char_size(p + i, n - i);
        ++count;
    }
    return count;
}

size_t utf8_offset(const char* s, size_t n, uint64_t k) {
    size_t i = 0;
    for (; k > 0 && i < n; --k) i += utf8_char_size(s + i, n - i);
    return k > 0 ? std::string::npos : i;
}

size_t utf8_find(const std::string& s, const std::string& find, size_t from) {
    const size_t n = s.size();
    if (from > n) return std::string::npos;
    size_t boundary = from;  // a character boundary at or before every candidate looked at
    for (size_t at = s.find(find, from); at != std::string::npos; at = s.find(find, at + 1)) {
        while (boundary < at) boundary += utf8_char_size(s.data() + boundary, n - boundary);
        if (boundary != at) continue;  // the match starts inside a character
        size_t end = at;
        while (end < at + find.size()) end += utf8_char_size(s.data() + end, n - end);
        if (end == at + find.size()) return at;
    }
    return std::string::npos;
}

bool utf8_well_formed(const char* s, size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    for (size_t i = 0; i < n;) {
        size_t k = utf8_char_size(p + i, n - i);
        if (k == 1 && p[i] >= 0x80) return false;
        i += k;
    }
    return true;
}

bool utf8_raise_last(std::string* text) {
    if (!utf8_well_formed(text->data(), text->size())) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text->data());
    size_t n = text->size();
    while (n > 0) {
        size_t last = 0;
        for (size_t i = 0; i < n; i += utf8_char_size(p + i, n - i)) last = i;
        uint32_t cp = utf8_code_point(p + last, n - last);
        if (cp < 0x10FFFF) {
            ++cp;
            if (cp == 0xD800) cp = 0xE000;  // past the surrogates
            std::string raised = text->substr(0, last);
            utf8_append(cp, &raised);
            *text = std::move(raised);
            return true;
        }
        n = last;  // U+10FFFF cannot be raised: the character before is
    }
    return false;
}
