#include "engine/like_match.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Case is folded for ASCII letters only: bytes of multi-byte characters are
// never changed, whatever the process's locale makes of them.
inline unsigned char fold(unsigned char c) { return c < 0x80 ? static_cast<unsigned char>(std::toupper(c)) : c; }

// The bytes of the literal character whose LIKE_CHAR code is at p.
inline size_t literal_size(const unsigned char* p) {
    size_t m = 1;
    while (p[2 * m] == LIKE_MORE) ++m;
    return m;
}

// Whether the literal character at p (m bytes) is the character c (m bytes).
inline bool same_literal(const unsigned char* p, const unsigned char* c, size_t m) {
    if (m == 1) return fold(c[0]) == fold(p[1]);
    for (size_t i = 0; i < m; ++i)
        if (c[i] != p[2 * i + 1]) return false;
    return true;
}

}  // namespace

int like_compile_text(const char* pattern, size_t length, const char* escape, size_t escape_size,
                      unsigned char* code) {
    int n = 0;
    bool after_any = false;
    for (size_t i = 0; i < length;) {
        const char* c = pattern + i;
        size_t k = utf8_char_size(c, length - i);
        i += k;
        if (k == 1 && (*c == '%' || *c == '*')) {
            // One run of wildcards matches what a single one does.
            if (!after_any) code[n++] = LIKE_ANY;
            after_any = true;
            continue;
        }
        after_any = false;
        if (k == 1 && (*c == '_' || *c == '?')) {
            code[n++] = LIKE_ONE;
            continue;
        }
        if (k == escape_size && std::memcmp(c, escape, k) == 0) {
            if (i >= length) return -1;
            c = pattern + i;
            k = utf8_char_size(c, length - i);
            i += k;
        }
        code[n++] = LIKE_CHAR;
        code[n++] = static_cast<unsigned char>(c[0]);
        for (size_t j = 1; j < k; ++j) {
            code[n++] = LIKE_MORE;
            code[n++] = static_cast<unsigned char>(c[j]);
        }
    }
    code[n++] = LIKE_END;
    return n;
}

bool like_match_text(const unsigned char* code, const char* text, size_t length) {
    const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* p = code;
    size_t at = 0;
    // The last wildcard run seen: where the code resumes after it and the text
    // position its run currently ends at. Only the latest run ever needs to
    // grow: any match found by growing an earlier one is also found this way.
    const unsigned char* resume = nullptr;
    size_t run_end = 0;
    for (;;) {
        switch (*p) {
            case LIKE_ANY:
                if (p[1] == LIKE_END) return true;
                resume = ++p;
                run_end = at;
                continue;
            case LIKE_END:
                if (at == length) return true;
                break;
            case LIKE_ONE:
                if (at < length) {
                    p++;
                    at += utf8_char_size(t + at, length - at);
                    continue;
                }
                break;
            default: {  // LIKE_CHAR
                if (at >= length) break;
                const size_t m = literal_size(p);
                if (utf8_char_size(t + at, length - at) == m && same_literal(p, t + at, m)) {
                    p += 2 * m;
                    at += m;
                    continue;
                }
                break;
            }
        }
        // Mismatch: let the last wildcard run take one more character.
        if (!resume || run_end >= length) return false;
        run_end += utf8_char_size(t + run_end, length - run_end);
        at = run_end;
        p = resume;
    }
}

int like_prefix(const unsigned char* code, char* out, int size) {
    int n = 0;
    while (code[0] == LIKE_CHAR) {
        // Whole characters only: one that does not fit ends the prefix.
        const size_t m = literal_size(code);
        if (static_cast<int64_t>(n) + static_cast<int64_t>(m) > size) break;
        for (size_t i = 0; i < m; ++i) out[n++] = static_cast<char>(code[2 * i + 1]);
        code += 2 * m;
    }
    out[n] = 0;
    return n;
}

LikeStreamMatcher::LikeStreamMatcher(const unsigned char* code) {
    for (const unsigned char* p = code; *p != LIKE_END;) {
        if (*p == LIKE_CHAR) {
            Element e{LIKE_CHAR, static_cast<unsigned char>(literal_size(p)), {}};
            for (size_t i = 0; i < e.size; ++i) e.bytes[i] = p[2 * i + 1];
            if (e.size == 1) e.bytes[0] = fold(e.bytes[0]);
            elements_.push_back(e);
            p += 2 * e.size;
        } else {
            elements_.push_back({*p, 0, {}});
            p++;
        }
    }
    size_t words = (elements_.size() + 1 + 63) / 64;
    active_.assign(words, 0);
    next_.assign(words, 0);
    put(active_, 0);
    close(active_);
    // A pattern that ends in a wildcard run matches once its front has.
    if (!elements_.empty() && elements_.back().op == LIKE_ANY && test(active_, elements_.size() - 1)) {
        decided_ = true;
        outcome_ = true;
    }
}

void LikeStreamMatcher::close(std::vector<uint64_t>& set) const {
    // A wildcard run may match nothing: being before it is being after it.
    for (size_t j = 0; j < elements_.size(); j++)
        if (elements_[j].op == LIKE_ANY && test(set, j)) put(set, j + 1);
}

void LikeStreamMatcher::step(const unsigned char* c, size_t size) {
    const size_t k = elements_.size();
    const unsigned char first = size == 1 ? fold(c[0]) : c[0];
    std::fill(next_.begin(), next_.end(), 0);
    bool any = false;
    for (size_t w = 0; w < active_.size(); w++) {
        uint64_t bits = active_[w];
        while (bits) {
            size_t j = w * 64 + __builtin_ctzll(bits);
            bits &= bits - 1;
            if (j >= k) continue;  // past the end: this character is one too many
            const Element& e = elements_[j];
            if (e.op == LIKE_ANY) {
                put(next_, j);
                any = true;
            } else if (e.op == LIKE_ONE ||
                       (e.size == size && e.bytes[0] == first && std::memcmp(e.bytes + 1, c + 1, size - 1) == 0)) {
                put(next_, j + 1);
                any = true;
            }
        }
    }
    active_.swap(next_);
    if (!any) {
        decided_ = true;
        outcome_ = false;
        return;
    }
    close(active_);
    if (k && elements_[k - 1].op == LIKE_ANY && test(active_, k - 1)) {
        decided_ = true;
        outcome_ = true;
    }
}

bool LikeStreamMatcher::feed(const char* text, size_t length) {
    if (!decided_)
        pieces_.feed(text, length, [this](const unsigned char* c, size_t size) {
            if (!decided_) step(c, size);
        });
    return !decided_;
}

bool LikeStreamMatcher::finish() {
    if (!decided_)
        pieces_.finish([this](const unsigned char* c, size_t size) {
            if (!decided_) step(c, size);
        });
    if (decided_) return outcome_;
    return test(active_, elements_.size());
}
