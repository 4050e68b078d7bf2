// LIKE pattern byte code and its matchers. A pattern is compiled once into a
// short byte code and then matched against each row's value without regard to
// case; '%' and '*' stand for any run of characters, '_' and '?' for one.
// Texts are UTF-8 and are matched in characters: '_' takes one whole
// character, a literal multi-byte character matches only that character, and
// a byte that is not part of a well-formed sequence is a character of its own.
// Case is ignored for the ASCII letters.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/utf8_text.h"

// Byte codes of a compiled pattern.
enum : unsigned char {
    LIKE_CHAR = 1,  // followed by the first byte of a literal character
    LIKE_ONE = 2,   // exactly one character
    LIKE_END = 3,   // the value must end here
    LIKE_ANY = 4,   // any run of characters, also empty
    LIKE_MORE = 5,  // followed by a further byte of the literal character before
};

// Compiles pattern[0..length) with the escape character (escape[0..escape_size),
// one character) into code, which must have room for 2 * length + 1 bytes.
// Runs of wildcards '%'/'*' become one LIKE_ANY. Returns the code length
// (LIKE_END included), or -1 when the pattern ends with the escape character.
int like_compile_text(const char* pattern, size_t length, const char* escape, size_t escape_size,
                      unsigned char* code);
inline int like_compile_text(const char* pattern, size_t length, char escape, unsigned char* code) {
    return like_compile_text(pattern, length, &escape, 1, code);
}

// Matches text[0..length) against a compiled code. Linear in the text for
// patterns with one wildcard run, at most text times pattern otherwise; never
// recursive.
bool like_match_text(const unsigned char* code, const char* text, size_t length);

// The literal prefix of a compiled code, up to its first wildcard or end, at
// most size bytes of whole characters, NUL-terminated (out has room for size +
// 1 bytes). Returns the number of bytes.
int like_prefix(const unsigned char* code, char* out, int size);

// Matches a value that arrives in pieces (a long value read from its spool
// file) without keeping it: the pattern's positions are tracked as a set, so
// every character is looked at once. A character split between two pieces is
// put together first.
class LikeStreamMatcher {
public:
    explicit LikeStreamMatcher(const unsigned char* code);
    // Feeds the next piece; returns false once the outcome is known (no more
    // input can change it), true while more input may matter.
    bool feed(const char* text, size_t length);
    // The outcome once the whole value has been fed.
    bool finish();

private:
    struct Element {
        unsigned char op;  // LIKE_CHAR, LIKE_ONE or LIKE_ANY
        unsigned char size;  // LIKE_CHAR: the character's bytes, case folded
        unsigned char bytes[4];
    };
    void step(const unsigned char* c, size_t size);
    void close(std::vector<uint64_t>& set) const;
    bool test(const std::vector<uint64_t>& set, size_t bit) const {
        return (set[bit >> 6] >> (bit & 63)) & 1;
    }
    static void put(std::vector<uint64_t>& set, size_t bit) { set[bit >> 6] |= uint64_t(1) << (bit & 63); }

    std::vector<Element> elements_;
    std::vector<uint64_t> active_, next_;
    Utf8Pieces pieces_;
    bool decided_ = false;
    bool outcome_ = false;
};
