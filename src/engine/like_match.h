// LIKE pattern byte code and its matchers. A pattern is compiled once into a
// short byte code and then matched against each row's value without regard to
// case; '%' and '*' stand for any run of characters, '_' and '?' for one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Byte codes of a compiled pattern.
enum : unsigned char {
    LIKE_CHAR = 1,  // followed by the literal character
    LIKE_ONE = 2,   // exactly one character
    LIKE_END = 3,   // the value must end here
    LIKE_ANY = 4,   // any run of characters, also empty
};

// Compiles pattern[0..length) with the escape character into code, which must
// have room for 2 * length + 1 bytes. Runs of wildcards '%'/'*' become one
// LIKE_ANY. Returns the code length (LIKE_END included), or -1 when the pattern
// ends with the escape character.
int like_compile_text(const char* pattern, size_t length, char escape, unsigned char* code);

// Matches text[0..length) against a compiled code. Linear in the text for
// patterns with one wildcard run, at most text times pattern otherwise; never
// recursive.
bool like_match_text(const unsigned char* code, const char* text, size_t length);

// The literal prefix of a compiled code, up to its first wildcard or end, at
// most size characters, NUL-terminated (out has room for size + 1 bytes).
// Returns the number of characters.
int like_prefix(const unsigned char* code, char* out, int size);

// Matches a value that arrives in pieces (a long value read from its spool
// file) without keeping it: the pattern's positions are tracked as a set, so
// every character is looked at once.
class LikeStreamMatcher {
public:
    explicit LikeStreamMatcher(const unsigned char* code);
    // Feeds the next piece; returns false once the outcome is known (no more
    // input can change it), true while more input may matter.
    bool feed(const char* text, size_t length);
    // The outcome once the whole value has been fed.
    bool finish() const;

private:
    struct Element {
        unsigned char op;  // LIKE_CHAR, LIKE_ONE or LIKE_ANY
        unsigned char upper;
    };
    void close(std::vector<uint64_t>& set) const;
    bool test(const std::vector<uint64_t>& set, size_t bit) const {
        return (set[bit >> 6] >> (bit & 63)) & 1;
    }
    static void put(std::vector<uint64_t>& set, size_t bit) { set[bit >> 6] |= uint64_t(1) << (bit & 63); }

    std::vector<Element> elements_;
    std::vector<uint64_t> active_, next_;
    bool decided_ = false;
    bool outcome_ = false;
};
