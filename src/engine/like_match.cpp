#include "engine/like_match.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

inline unsigned char fold(unsigned char c) { return static_cast<unsigned char>(std::toupper(c)); }

}  // namespace

int like_compile_text(const char* pattern, size_t length, char escape, unsigned char* code) {
    int n = 0;
    bool after_any = false;
    for (size_t i = 0; i < length; i++) {
        char c = pattern[i];
        if (c == '%' || c == '*') {
            // One run of wildcards matches what a single one does.
            if (!after_any) code[n++] = LIKE_ANY;
            after_any = true;
            continue;
        }
        after_any = false;
        if (c == '_' || c == '?') {
            code[n++] = LIKE_ONE;
        } else {
            if (c == escape) {
                if (++i >= length) return -1;
                c = pattern[i];
            }
            code[n++] = LIKE_CHAR;
            code[n++] = static_cast<unsigned char>(c);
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
                    at++;
                    continue;
                }
                break;
            default:  // LIKE_CHAR
                if (at < length && fold(t[at]) == fold(p[1])) {
                    p += 2;
                    at++;
                    continue;
                }
                break;
        }
        // Mismatch: let the last wildcard run take one more character.
        if (!resume || run_end >= length) return false;
        at = ++run_end;
        p = resume;
    }
}

int like_prefix(const unsigned char* code, char* out, int size) {
    int n = 0;
    while (n < size && code[0] == LIKE_CHAR) {
        out[n++] = static_cast<char>(code[1]);
        code += 2;
    }
    out[n] = 0;
    return n;
}

LikeStreamMatcher::LikeStreamMatcher(const unsigned char* code) {
    for (const unsigned char* p = code; *p != LIKE_END;) {
        if (*p == LIKE_CHAR) {
            elements_.push_back({LIKE_CHAR, fold(p[1])});
            p += 2;
        } else {
            elements_.push_back({*p, 0});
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

bool LikeStreamMatcher::feed(const char* text, size_t length) {
    const size_t k = elements_.size();
    for (size_t i = 0; i < length && !decided_; i++) {
        unsigned char c = fold(static_cast<unsigned char>(text[i]));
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
                } else if (e.op == LIKE_ONE || e.upper == c) {
                    put(next_, j + 1);
                    any = true;
                }
            }
        }
        active_.swap(next_);
        if (!any) {
            decided_ = true;
            outcome_ = false;
            break;
        }
        close(active_);
        if (k && elements_[k - 1].op == LIKE_ANY && test(active_, k - 1)) {
            decided_ = true;
            outcome_ = true;
        }
    }
    return !decided_;
}

bool LikeStreamMatcher::finish() const {
    if (decided_) return outcome_;
    return test(active_, elements_.size());
}
