// Reading JSON texts into a flat document (see json_doc.h). The rules are
// Jansson's, so that a reply this reader refuses is one Jansson refuses too:
// the same tokens, the same string escapes and UTF-8 checks, the same integer
// range and real overflow, the same nesting limit.
#include "http/json_doc.h"

#include <jansson.h>
#include <locale.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace {

constexpr size_t kMaxDepth = 2048;  // Jansson's JSON_PARSER_MAX_DEPTH

// Bytes a string holds as they are: printable ASCII but the quote and the
// backslash.
struct PlainBytes {
    bool plain[256] = {};
    constexpr PlainBytes() {
        for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    }
};
constexpr PlainBytes kPlain;

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

inline void skip_space(char*& s, const char* e) {
    while (s < e && is_space(*s)) ++s;
}

// The first byte from s on that a string does not hold as it is (the quote,
// the backslash, a control character or a byte of a multi-byte sequence), or
// e. Sixteen bytes at a time where the processor allows.
inline const char* plain_run_end(const char* s, const char* e) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (e - s >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        // Signed: bytes from 0x80 on count as below the space too.
        __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                       _mm_cmplt_epi8(v, space));
        int mask = _mm_movemask_epi8(special);
        if (mask) return s + __builtin_ctz(static_cast<unsigned>(mask));
        s += 16;
    }
#endif
    while (s < e && kPlain.plain[static_cast<unsigned char>(*s)]) ++s;
    return s;
}

// Four hex digits at s; -1 when they are not.
int32_t hex4(const char* s, const char* e) {
    if (e - s < 4) return -1;
    int32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// Length of the valid UTF-8 sequence of 2 to 4 bytes at s, 0 when invalid
// (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF
// or cut short).
size_t utf8_sequence(const char* s, const char* e) {
    auto u = static_cast<unsigned char>(s[0]);
    size_t n;
    int32_t v;
    if (u >= 0xC2 && u <= 0xDF) {
        n = 2;
        v = u & 0x1F;
    } else if (u >= 0xE0 && u <= 0xEF) {
        n = 3;
        v = u & 0x0F;
    } else if (u >= 0xF0 && u <= 0xF4) {
        n = 4;
        v = u & 0x07;
    } else {
        return 0;
    }
    if (static_cast<size_t>(e - s) < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80 || c > 0xBF) return 0;
        v = (v << 6) + (c & 0x3F);
    }
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    if ((n == 3 && v < 0x800) || (n == 4 && v < 0x10000)) return 0;
    return n;
}

// Writes code point cp as UTF-8 at w; the bytes written.
size_t put_utf8(char* w, int32_t cp) {
    if (cp < 0x80) {
        w[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        w[0] = static_cast<char>(0xC0 | (cp >> 6));
        w[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        w[0] = static_cast<char>(0xE0 | (cp >> 12));
        w[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        w[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    w[0] = static_cast<char>(0xF0 | (cp >> 18));
    w[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    w[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    w[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Reals are read with the C locale's decimal point, whatever locale the
// application set.
locale_t c_locale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

bool JsonDoc::fail() {
    nodes_.clear();
    text_.clear();
    return false;
}

void JsonDoc::clear() {
    std::vector<Node>().swap(nodes_);
    std::string().swap(text_);
}

void JsonDoc::swap(JsonDoc& other) noexcept {
    nodes_.swap(other.nodes_);
    text_.swap(other.text_);
}

// Every value becomes a node here: kept inline in the readers.
[[gnu::always_inline]] inline JsonDoc::Ref JsonDoc::push(Type t) {
    Ref r = static_cast<Ref>(nodes_.size());
    Node& n = nodes_.emplace_back();
    n.type = t;
    n.end = r + 1;
    n.integer = 0;
    return r;
}

// Strings are decoded where they lie in the document's copy of the text:
// decoding never makes a string longer, and the closing quote makes room
// for the terminating NUL.
bool JsonDoc::read_string(char*& s, char* e) {
    ++s;  // the opening quote
    char* start = s;
    char* w = s;  // where the decoded text goes; never past s
    for (;;) {
        char* run = s;
        s = const_cast<char*>(plain_run_end(s, e));
        size_t n = static_cast<size_t>(s - run);
        if (w != run && n) std::memmove(w, run, n);
        w += n;
        if (s >= e) return false;
        auto c = static_cast<unsigned char>(*s);
        if (c == '"') {
            ++s;
            break;
        }
        if (c == '\\') {
            if (e - s < 2) return false;
            char x = s[1];
            s += 2;
            switch (x) {
                case '"':
                case '\\':
                case '/': *w++ = x; break;
                case 'b': *w++ = '\b'; break;
                case 'f': *w++ = '\f'; break;
                case 'n': *w++ = '\n'; break;
                case 'r': *w++ = '\r'; break;
                case 't': *w++ = '\t'; break;
                case 'u': {
                    int32_t cp = hex4(s, e);
                    if (cp < 0) return false;
                    s += 4;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        // A high surrogate needs its low one right after it.
                        if (e - s < 2 || s[0] != '\\' || s[1] != 'u') return false;
                        int32_t low = hex4(s + 2, e);
                        if (low < 0xDC00 || low > 0xDFFF) return false;
                        s += 6;
                        cp = ((cp - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return false;
                    }
                    if (cp == 0) return false;  // Jansson refuses NUL in strings and keys
                    w += put_utf8(w, cp);
                    break;
                }
                default: return false;
            }
            continue;
        }
        if (c < 0x20) return false;  // a control character (a NUL byte among them)
        size_t k = utf8_sequence(s, e);
        if (k == 0) return false;
        if (w != s) std::memmove(w, s, k);
        w += k;
        s += k;
    }
    *w = '\0';
    Ref r = push(STRING);
    nodes_[r].text.offset = static_cast<uint32_t>(start - text_.data());
    nodes_[r].text.length = static_cast<uint32_t>(w - start);
    return true;
}

namespace {

// Jansson looks one byte past a number or a word and puts it back; a NUL
// byte put back so is lost, and the text reads as if it were not there.
inline void skip_lost_nul(char*& s, const char* e) {
    if (s < e && *s == '\0') ++s;
}

}  // namespace

bool JsonDoc::read_number(char*& s, char* e) {
    const char* start = s;
    bool negative = *s == '-';
    if (negative) ++s;
    if (s >= e) return false;
    if (*s == '0') {
        ++s;
        if (s < e && is_digit(*s)) return false;  // no leading zeros
    } else if (is_digit(*s)) {
        while (s < e && is_digit(*s)) ++s;
    } else {
        return false;
    }
    const char* whole_end = s;
    bool real = false;
    if (s < e && *s == '.') {
        ++s;
        if (s >= e || !is_digit(*s)) return false;
        while (s < e && is_digit(*s)) ++s;
        real = true;
    }
    if (s < e && (*s == 'e' || *s == 'E')) {
        ++s;
        if (s < e && (*s == '+' || *s == '-')) ++s;
        if (s >= e || !is_digit(*s)) return false;
        while (s < e && is_digit(*s)) ++s;
        real = true;
    }
    if (!real) {
        // The range of json_int_t: beyond it Jansson refuses the text.
        const uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
        uint64_t v = 0;
        for (const char* p = negative ? start + 1 : start; p < whole_end; ++p) {
            auto d = static_cast<uint64_t>(*p - '0');
            if (v > (limit - d) / 10) return false;
            v = v * 10 + d;
        }
        Ref r = push(INTEGER);
        nodes_[r].integer = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
        skip_lost_nul(s, e);
        return true;
    }
    size_t n = static_cast<size_t>(s - start);
    char small[64];
    std::string large;
    const char* copy = small;
    if (n < sizeof small) {
        std::memcpy(small, start, n);
        small[n] = '\0';
    } else {
        large.assign(start, n);
        copy = large.c_str();
    }
    errno = 0;
    double d = strtod_l(copy, nullptr, c_locale());
    if ((d == HUGE_VAL || d == -HUGE_VAL) && errno == ERANGE) return false;  // overflow
    Ref r = push(REAL);
    nodes_[r].real = d;
    skip_lost_nul(s, e);
    return true;
}

bool JsonDoc::parse(const char* text, size_t length) {
    nodes_.clear();
    // Offsets are 32-bit: a text this size is refused (replies are far smaller).
    if (!text || length >= 0x7FFFFFFFu) return fail();
    nodes_.reserve(length / 12 + 8);
    text_.assign(text, length);
    char* s = text_.data();
    char* e = s + length;
    std::vector<Ref> open;  // the objects and arrays being read, innermost last
    skip_space(s, e);
    if (s >= e || (*s != '{' && *s != '[')) return fail();
    // The key of an object member up to its value: "key" ':'.
    auto read_key = [&]() {
        if (s >= e || *s != '"' || !read_string(s, e)) return false;
        skip_space(s, e);
        if (s >= e || *s != ':') return false;
        ++s;
        skip_space(s, e);
        return true;
    };
    for (;;) {
        // s is at the first character of a value.
        if (open.size() + 1 > kMaxDepth || s >= e) return fail();
        char c = *s;
        if (c == '{' || c == '[') {
            bool object = c == '{';
            Ref r = push(object ? OBJECT : ARRAY);
            ++s;
            skip_space(s, e);
            if (s < e && *s == (object ? '}' : ']')) {
                ++s;  // empty: a value that ended
            } else {
                open.push_back(r);
                if (object && !read_key()) return fail();
                continue;
            }
        } else if (c == '"') {
            if (!read_string(s, e)) return fail();
        } else if (c == '-' || is_digit(c)) {
            if (!read_number(s, e)) return fail();
        } else if (is_alpha(c)) {
            const char* word = s;
            while (s < e && is_alpha(*s)) ++s;
            std::string_view w(word, static_cast<size_t>(s - word));
            if (w == "true")
                push(TRUE);
            else if (w == "false")
                push(FALSE);
            else if (w == "null")
                push(NUL);
            else
                return fail();
            skip_lost_nul(s, e);
        } else {
            return fail();
        }
        // A value ended: close the containers that end with it.
        for (;;) {
            if (open.empty()) {
                skip_space(s, e);
                return s == e ? true : fail();
            }
            Ref top = open.back();
            bool object = nodes_[top].type == OBJECT;
            ++nodes_[top].count;
            skip_space(s, e);
            if (s >= e) return fail();
            if (*s == ',') {
                ++s;
                skip_space(s, e);
                if (object && !read_key()) return fail();
                break;  // the next value
            }
            if (*s != (object ? '}' : ']')) return fail();
            ++s;
            nodes_[top].end = static_cast<uint32_t>(nodes_.size());
            open.pop_back();
        }
    }
}

JsonDoc::Ref JsonDoc::member(Ref object, std::string_view key) const {
    if (object == npos || nodes_[object].type != OBJECT) return npos;
    Ref found = npos;
    Ref k = object + 1;
    for (uint32_t i = 0, n = nodes_[object].count; i < n; ++i) {
        Ref v = k + 1;
        if (string(k) == key) found = v;
        k = nodes_[v].end;
    }
    return found;
}

void JsonDoc::elements(Ref array, std::vector<Ref>* out) const {
    out->clear();
    if (array == npos || nodes_[array].type != ARRAY) return;
    out->reserve(nodes_[array].count);
    Ref x = array + 1;
    for (uint32_t i = 0, n = nodes_[array].count; i < n; ++i) {
        out->push_back(x);
        x = nodes_[x].end;
    }
}

void JsonDoc::members(Ref object, std::vector<Member>* out) const {
    out->clear();
    if (object == npos || nodes_[object].type != OBJECT) return;
    const uint32_t n = nodes_[object].count;
    out->reserve(n);
    // Repeated keys are rare: small objects look back, large ones hash.
    std::unordered_map<std::string_view, size_t> seen;
    const bool hashed = n > 16;
    Ref k = object + 1;
    for (uint32_t i = 0; i < n; ++i) {
        Ref v = k + 1;
        std::string_view key = string(k);
        size_t at = out->size();
        if (hashed) {
            auto [it, fresh] = seen.emplace(key, at);
            if (!fresh) at = it->second;
        } else {
            for (size_t j = 0; j < out->size(); ++j)
                if ((*out)[j].key == key) at = j;
        }
        if (at == out->size())
            out->push_back({key, v});
        else
            (*out)[at].value = v;
        k = nodes_[v].end;
    }
}

json_t* JsonDoc::to_json(Ref r) const {
    if (r == npos) return nullptr;
    const Node& n = nodes_[r];
    switch (n.type) {
        case OBJECT: {
            json_t* object = json_object();
            Ref k = r + 1;
            for (uint32_t i = 0; object && i < n.count; ++i) {
                Ref v = k + 1;
                json_t* value = to_json(v);
                std::string_view key = string(k);
                if (!value || json_object_setn_new_nocheck(object, key.data(), key.size(), value) != 0) {
                    json_decref(object);
                    return nullptr;
                }
                k = nodes_[v].end;
            }
            return object;
        }
        case ARRAY: {
            json_t* array = json_array();
            Ref x = r + 1;
            for (uint32_t i = 0; array && i < n.count; ++i) {
                json_t* value = to_json(x);
                if (!value || json_array_append_new(array, value) != 0) {
                    json_decref(array);
                    return nullptr;
                }
                x = nodes_[x].end;
            }
            return array;
        }
        case STRING: return json_stringn_nocheck(c_string(r), n.text.length);
        case INTEGER: return json_integer(n.integer);
        case REAL: return json_real(n.real);
        case TRUE: return json_true();
        case FALSE: return json_false();
        case NUL: return json_null();
    }
    return nullptr;
}
