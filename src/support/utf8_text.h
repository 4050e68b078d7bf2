// Characters of UTF-8 text: the one place that knows UTF-8's byte patterns.
// The driver's texts are UTF-8; the character functions and LIKE count, cut
// and match them in characters (code points), never in bytes, so no result
// ever ends inside a multi-byte sequence; the wide-character conversions and
// the cuts of bounded copies find characters with the same rules.
//
// A well-formed sequence (no overlong forms, no surrogates, nothing above
// U+10FFFF) is one character. Every byte that is not part of one (a stray
// continuation byte, a lead byte without its continuation, 0xC0, 0xC1,
// 0xF5..0xFF) counts as a character of its own, so any byte string can be
// walked without reading past its end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Whether b continues a multi-byte sequence (10xxxxxx).
inline bool utf8_is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The bytes a lead byte announces: 2 for 0xC2..0xDF, 3 for 0xE0..0xEF, 4 for
// 0xF0..0xF4, else 1 (ASCII, continuation bytes, 0xC0, 0xC1, 0xF5..0xFF).
size_t utf8_lead_size(unsigned char b);

// The bytes of the character that starts with a byte above 0x7F at s, where
// n >= 1 bytes remain: 2 to 4 for a well-formed sequence, else 1.
size_t utf8_sequence_size(const unsigned char* s, size_t n);

// The code point of the well-formed sequence of size bytes at s (or of the
// single byte when size is 1).
uint32_t utf8_code_point(const unsigned char* s, size_t size);

// Appends the UTF-8 form of code point cp (at most U+10FFFF) to out.
void utf8_append(uint32_t cp, std::string* out);

// The bytes of the character that starts at s, where n >= 1 bytes remain:
// 2 to 4 for a well-formed multi-byte sequence, else 1.
inline size_t utf8_char_size(const unsigned char* s, size_t n) { return s[0] < 0x80 ? 1 : utf8_sequence_size(s, n); }
inline size_t utf8_char_size(const char* s, size_t n) {
    return utf8_char_size(reinterpret_cast<const unsigned char*>(s), n);
}

// Whether s[0..n) (n >= 1) is the start of a well-formed multi-byte sequence
// that more bytes could complete: a piece of text that ends so is held back
// until the next piece arrives.
bool utf8_incomplete(const unsigned char* s, size_t n);

// Whether every byte of s[0..n) is part of a well-formed sequence.
bool utf8_well_formed(const char* s, size_t n);

// The number of characters in s[0..n).
int64_t utf8_count(const char* s, size_t n);
inline int64_t utf8_count(const std::string& s) { return utf8_count(s.data(), s.size()); }

// The byte offset of the character with 0-based index k in s[0..n): n when k
// is the character count, npos when k lies beyond it.
size_t utf8_offset(const char* s, size_t n, uint64_t k);
inline size_t utf8_offset(const std::string& s, uint64_t k) { return utf8_offset(s.data(), s.size(), k); }

// The byte offset of the first occurrence of find in s at or after the
// character boundary from that starts and ends on character boundaries of s
// (a match inside a multi-byte character is no match); npos when there is
// none. An empty find is found at from.
size_t utf8_find(const std::string& s, const std::string& find, size_t from);

// Raises the last character of a well-formed UTF-8 text to the next code
// point (past the surrogates; a last U+10FFFF is dropped and the one before
// raised), which makes it the least text above every text that begins with
// it, in byte order as in code-point order. False, with the text unchanged,
// when it is not well-formed or nothing can be raised.
bool utf8_raise_last(std::string* text);

// Splits a text that arrives in pieces into characters: a sequence cut by
// the end of a piece is held until the next one completes it. Each character
// is handed to a function taking (const unsigned char* bytes, size_t size).
class Utf8Pieces {
public:
    template <typename F>
    void feed(const char* text, size_t length, F&& each) {
        const auto* s = reinterpret_cast<const unsigned char*>(text);
        size_t i = 0;
        // Complete a held sequence with the first bytes of this piece.
        while (held_ > 0 && i < length) {
            buffer_[held_++] = s[i++];
            if (!utf8_incomplete(buffer_, held_)) drain(false, each);
        }
        while (i < length) {
            size_t k = utf8_char_size(s + i, length - i);
            if (k == 1 && utf8_incomplete(s + i, length - i)) {
                // The piece ends inside a sequence: hold its start.
                while (i < length) buffer_[held_++] = s[i++];
                return;
            }
            each(s + i, k);
            i += k;
        }
    }
    // The value has ended: what is held is handed on as it stands.
    template <typename F>
    void finish(F&& each) {
        drain(true, each);
    }

private:
    // Hands on the held bytes: a complete sequence at their front, and the
    // rest byte by byte unless it may still be completed (and not at_end).
    template <typename F>
    void drain(bool at_end, F& each) {
        size_t i = 0;
        while (i < held_) {
            if (!at_end && utf8_incomplete(buffer_ + i, held_ - i)) break;
            size_t k = utf8_char_size(buffer_ + i, held_ - i);
            each(buffer_ + i, k);
            i += k;
        }
        for (size_t j = i; j < held_; ++j) buffer_[j - i] = buffer_[j];
        held_ -= i;
    }

    unsigned char buffer_[4] = {};
    size_t held_ = 0;
};
