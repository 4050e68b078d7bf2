// Character functions: ASCII, BIT_LENGTH, CHAR, the length functions,
// CONCAT, DIFFERENCE, INSERT, LCASE, LEFT, LOCATE, LTRIM, POSITION, REPEAT,
// REPLACE, RIGHT, RTRIM, SOUNDEX, SPACE, SUBSTRING, UCASE and the TRIM form.
//
// Texts are taken whole (long values read from their buffers) and, where a
// function says so, with their trailing blanks cut. Texts are UTF-8:
// positions, counts and lengths are in characters (a byte that is not part of
// a well-formed sequence counts as one), and no result is cut inside a
// character; OCTET_LENGTH and BIT_LENGTH measure bytes. Positions are
// 1-based. Counts and positions are worked out in 64 bits; a result longer
// than FUNCTION_TEXT_CAP is refused, never attempted.
#include <cctype>
#include <new>
#include <string>

#include "engine/function_support.h"
#include "sql/function_catalogue.h"
#include "sql/nodes.h"
#include "support/utf8_text.h"

namespace {

enum : int32_t { FN_OCTET_LENGTH = 42 };

// Argument i as text; false when it is NULL.
bool text_arg(EVALCTX* ctx, int argc, void** args, int i, std::string* out) {
    return arg_text(ctx, arg_value(argc, args, i), out);
}

std::string trimmed_arg(EVALCTX* ctx, int argc, void** args, int i, bool* is_null) {
    std::string s;
    *is_null = !text_arg(ctx, argc, args, i, &s);
    trim_trailing_blanks(&s);
    return s;
}

// Argument i as a 32-bit integer; false when it is NULL.
bool int_arg(int argc, void** args, int i, int32_t* out) {
    VALUE* v = arg_value(argc, args, i);
    if (arg_is_null(v)) return false;
    *out = get_int_from_value(v);
    return true;
}

bool is_long(const VALUE* v) { return v->type == VT_LONG_CHAR || v->type == VT_LONG_BINARY; }

// The length in bytes of a text argument without reading a long value whole;
// false when it is NULL.
bool octet_length(EVALCTX* ctx, const VALUE* v, int64_t* length) {
    if (arg_is_null(v)) return false;
    if (v->type == VT_CHAR) {
        *length = value_text_length(v);
        return true;
    }
    std::string text;
    if (is_long(v)) return long_prefix(ctx, v, 0, &text, length);
    arg_text(ctx, v, &text);
    *length = static_cast<int64_t>(text.size());
    return true;
}

// The number of characters of a text argument, a long value counted as it is
// read; false when it is NULL.
bool char_length(EVALCTX* ctx, const VALUE* v, int64_t* length) {
    if (arg_is_null(v)) return false;
    if (v->type == VT_CHAR) {
        *length = v->data.s ? utf8_count(v->data.s, static_cast<size_t>(value_text_length(v))) : 0;
        return true;
    }
    std::string text;
    if (v->type == VT_LONG_CHAR) {
        int64_t count = 0;
        Utf8Pieces pieces;
        auto each = [&count](const unsigned char*, size_t) { ++count; };
        if (!long_pieces(ctx, v, [&](const char* piece, size_t size) { pieces.feed(piece, size, each); }))
            return false;
        pieces.finish(each);
        *length = count;
        return true;
    }
    if (is_long(v)) return long_prefix(ctx, v, 0, &text, length);  // binary: its bytes
    arg_text(ctx, v, &text);
    *length = utf8_count(text);
    return true;
}

// The byte offset of 0-based character position k of s, or its end when k
// lies beyond it.
size_t offset_of(const std::string& s, uint64_t k) {
    size_t at = utf8_offset(s, k);
    return at == std::string::npos ? s.size() : at;
}

// The 1-based character position of the first occurrence of find in s at or
// after byte offset from (a character boundary), or 0.
int64_t position_of(const std::string& s, const std::string& find, size_t from) {
    size_t at = utf8_find(s, find, from);
    return at == std::string::npos ? 0 : utf8_count(s.data(), at) + 1;
}

VALUE* null_text(EVALCTX* ctx) { return result_null(ctx, VT_CHAR); }
VALUE* null_int(EVALCTX* ctx) { return result_null(ctx, VT_INTEGER); }

// ---- Soundex ------------------------------------------------------------------------

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The four-character Soundex code of text; false when its first character is
// not a letter. Only the letters A to Z have codes; other characters are
// passed over.
bool soundex(const std::string& text, char code[5]) {
    static const char kCodes[] = "01230120022455012623010202";
    if (text.empty() || !is_ascii_letter(static_cast<unsigned char>(text[0]))) return false;
    code[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    code[1] = code[2] = code[3] = '0';
    code[4] = '\0';
    char last = code[0];
    int written = 1;
    for (size_t i = 1; i < text.size() && written < 4; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!is_ascii_letter(c)) continue;
        char digit = kCodes[std::toupper(c) - 'A'];
        if (digit == '0' || digit == last) continue;
        code[written++] = digit;
        last = digit;
    }
    return true;
}

// ---- Handlers -----------------------------------------------------------------------

SCALAR_HANDLER(fn_ascii) {
    VALUE* s = arg_value(argc, args, 0);
    if (arg_is_null(s)) return null_int(ctx);
    std::string text;
    if (is_long(s)) {
        int64_t total = 0;
        if (!long_prefix(ctx, s, 19, &text, &total)) return null_int(ctx);
        if (total < 1) return result_int(ctx, 0);
    } else {
        arg_text(ctx, s, &text);
    }
    return result_int(ctx, text.empty() ? 0 : static_cast<signed char>(text[0]));
}

SCALAR_HANDLER(fn_bit_length) {
    int64_t length = 0;
    if (!octet_length(ctx, arg_value(argc, args, 0), &length)) return null_int(ctx);
    return result_int_checked(ctx, length * 8);
}

// CHAR_LENGTH and CHARACTER_LENGTH count characters; OCTET_LENGTH, which
// shares the handler, counts bytes.
VALUE* fn_char_length(EVALCTX* ctx, int argc, void** args, FUNCTION_VISIT, void*, const FUNCTION_ENTRY* row) {
    const bool octets = row && (row->id == FN_OCTET_LENGTH || row->id == FN_OCTET_LENGTH_SYNTAX);
    const VALUE* s = arg_value(argc, args, 0);
    int64_t length = 0;
    if (!(octets ? octet_length(ctx, s, &length) : char_length(ctx, s, &length))) return null_int(ctx);
    return result_int_checked(ctx, length);
}

SCALAR_HANDLER(fn_char) {
    int32_t n = 0;
    if (!int_arg(argc, args, 0, &n)) return null_text(ctx);
    char c = static_cast<char>(static_cast<unsigned char>(n & 0xFF));
    return result_text(ctx, &c, 1, "Memory allocation error varn");
}

SCALAR_HANDLER(fn_concat) {
    bool a_null, b_null;
    std::string a = trimmed_arg(ctx, argc, args, 0, &a_null);
    std::string b = trimmed_arg(ctx, argc, args, 1, &b_null);
    if (a_null || b_null) return null_text(ctx);
    check_text_size(ctx, static_cast<int64_t>(a.size() + b.size()));
    a += b;
    return result_text(ctx, a, "Memory allocation error varn");
}

SCALAR_HANDLER(fn_difference) {
    std::string a, b;
    bool a_ok = text_arg(ctx, argc, args, 0, &a);
    bool b_ok = text_arg(ctx, argc, args, 1, &b);
    if (!a_ok || !b_ok) return null_int(ctx);
    char ca[5], cb[5];
    if (!soundex(a, ca) || !soundex(b, cb)) return result_int(ctx, 27000);
    int letters = ca[0] - cb[0];
    int digits = std::stoi(ca + 1) - std::stoi(cb + 1);
    return result_int(ctx, (letters < 0 ? -letters : letters) * 1000 + (digits < 0 ? -digits : digits));
}

// INSERT (s, start, length, r): s with length characters from start replaced
// by r. A start below 1 counts as 1 and a negative length as 0.
SCALAR_HANDLER(fn_insert) {
    bool s_null, r_null;
    std::string s = trimmed_arg(ctx, argc, args, 0, &s_null);
    std::string r = trimmed_arg(ctx, argc, args, 3, &r_null);
    int32_t start = 0, length = 0;
    bool start_ok = int_arg(argc, args, 1, &start);
    bool length_ok = int_arg(argc, args, 2, &length);
    if (s_null || r_null || !start_ok || !length_ok) return null_text(ctx);
    // Character positions as byte offsets.
    const int64_t size = static_cast<int64_t>(s.size());
    const size_t head = offset_of(s, start < 1 ? 0 : static_cast<uint64_t>(start) - 1);
    const size_t cut = utf8_offset(s.data() + head, s.size() - head, length < 0 ? 0 : static_cast<uint64_t>(length));
    const int64_t tail = cut == std::string::npos ? size : static_cast<int64_t>(head + cut);
    check_text_size(ctx, static_cast<int64_t>(head + r.size()) + (tail < size ? size - tail : 0));
    std::string out = s.substr(0, head);
    out += r;
    if (tail < size) out.append(s, static_cast<size_t>(tail), std::string::npos);
    return result_text(ctx, out);
}

SCALAR_HANDLER(fn_lower) {
    std::string s;
    if (!text_arg(ctx, argc, args, 0, &s)) return null_text(ctx);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result_text(ctx, s);
}

SCALAR_HANDLER(fn_upper) {
    std::string s;
    if (!text_arg(ctx, argc, args, 0, &s)) return null_text(ctx);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result_text(ctx, s);
}

// LEFT (s, n): the first n characters; the count is unsigned, so a negative
// n gives the whole text.
SCALAR_HANDLER(fn_left) {
    std::string s;
    int32_t n = 0;
    bool s_ok = text_arg(ctx, argc, args, 0, &s);
    if (!int_arg(argc, args, 1, &n) || !s_ok) return null_text(ctx);
    s.resize(offset_of(s, static_cast<uint32_t>(n)));
    return result_text(ctx, s);
}

SCALAR_HANDLER(fn_length) {
    bool is_null;
    std::string s = trimmed_arg(ctx, argc, args, 0, &is_null);
    if (is_null) return null_int(ctx);
    return result_int_checked(ctx, utf8_count(s));
}

// LOCATE (find, s [, start]): the search starts at start (absent, NULL or
// below 1: the first character); positions count from the start of s.
SCALAR_HANDLER(fn_locate) {
    std::string find, s;
    bool find_ok = text_arg(ctx, argc, args, 0, &find);
    bool s_ok = text_arg(ctx, argc, args, 1, &s);
    if (!find_ok || !s_ok) return null_int(ctx);
    int32_t start = 1;
    if (!int_arg(argc, args, 2, &start) || start < 1) start = 1;
    size_t offset = utf8_offset(s, static_cast<uint64_t>(start) - 1);
    if (offset == std::string::npos) return result_int(ctx, 0);
    return result_int_checked(ctx, position_of(s, find, offset));
}

SCALAR_HANDLER(fn_ltrim) {
    std::string s;
    if (!text_arg(ctx, argc, args, 0, &s)) return null_text(ctx);
    size_t begin = s.find_first_not_of(' ');
    s.erase(0, begin == std::string::npos ? s.size() : begin);
    return result_text(ctx, s);
}

// POSITION (find IN s): the trimmed find in s as it is.
SCALAR_HANDLER(fn_position) {
    bool find_null;
    std::string find = trimmed_arg(ctx, argc, args, 0, &find_null);
    std::string s;
    bool s_ok = text_arg(ctx, argc, args, 1, &s);
    if (find_null || !s_ok) return null_int(ctx);
    return result_int_checked(ctx, position_of(s, find, 0));
}

// REPEAT (s, n): a count below 1 gives the empty text.
SCALAR_HANDLER(fn_repeat) {
    bool s_null;
    std::string s = trimmed_arg(ctx, argc, args, 0, &s_null);
    int32_t n = 0;
    bool n_ok = int_arg(argc, args, 1, &n);
    if (s_null || !n_ok) return null_text(ctx);
    if (n < 1 || s.empty()) return result_text(ctx, "", 0);
    check_text_size(ctx, static_cast<int64_t>(s.size()) * n);
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) out += s;
    return result_text(ctx, out);
}

// REPLACE (s, find, r): non-overlapping occurrences from the left; an empty
// find replaces nothing.
SCALAR_HANDLER(fn_replace) {
    bool s_null, find_null, r_null;
    std::string s = trimmed_arg(ctx, argc, args, 0, &s_null);
    std::string find = trimmed_arg(ctx, argc, args, 1, &find_null);
    std::string r = trimmed_arg(ctx, argc, args, 2, &r_null);
    if (s_null || find_null || r_null) return null_text(ctx);
    if (find.empty()) return result_text(ctx, s);
    int64_t count = 0;
    for (size_t at = utf8_find(s, find, 0); at != std::string::npos; at = utf8_find(s, find, at + find.size()))
        ++count;
    check_text_size(ctx, static_cast<int64_t>(s.size()) +
                             count * (static_cast<int64_t>(r.size()) - static_cast<int64_t>(find.size())));
    std::string out;
    size_t from = 0;
    for (size_t at = utf8_find(s, find, 0); at != std::string::npos; at = utf8_find(s, find, from)) {
        out.append(s, from, at - from);
        out += r;
        from = at + find.size();
    }
    out.append(s, from, std::string::npos);
    return result_text(ctx, out);
}

// RIGHT (s, n): the last n characters of trimmed s; the count is unsigned.
SCALAR_HANDLER(fn_right) {
    bool s_null;
    std::string s = trimmed_arg(ctx, argc, args, 0, &s_null);
    int32_t n = 0;
    bool n_ok = int_arg(argc, args, 1, &n);
    if (s_null || !n_ok) return null_text(ctx);
    const uint64_t count = static_cast<uint32_t>(n);
    const uint64_t total = static_cast<uint64_t>(utf8_count(s));
    if (count < total) s.erase(0, utf8_offset(s, total - count));
    return result_text(ctx, s);
}

SCALAR_HANDLER(fn_rtrim) {
    bool is_null;
    std::string s = trimmed_arg(ctx, argc, args, 0, &is_null);
    if (is_null) return null_text(ctx);
    return result_text(ctx, s);
}

SCALAR_HANDLER(fn_soundex) {
    std::string s;
    char code[5];
    if (!text_arg(ctx, argc, args, 0, &s) || !soundex(s, code)) return null_text(ctx);
    return result_text(ctx, code, 4);
}

SCALAR_HANDLER(fn_space) {
    int32_t n = 0;
    if (!int_arg(argc, args, 0, &n)) return null_text(ctx);
    if (n < 1) return result_text(ctx, "", 0);
    check_text_size(ctx, n);
    return result_text(ctx, std::string(static_cast<size_t>(n), ' '));
}

// SUBSTRING (s, start [, length]) of trimmed s: the characters at positions
// start to start + length - 1 that lie inside s. A start below 1 therefore
// shortens the result; a negative length gives the empty text.
SCALAR_HANDLER(fn_substring) {
    bool s_null;
    std::string s = trimmed_arg(ctx, argc, args, 0, &s_null);
    int32_t start = 0, length = 0;
    bool start_ok = int_arg(argc, args, 1, &start);
    bool has_length = argc > 2;
    bool length_ok = !has_length || int_arg(argc, args, 2, &length);
    if (s_null || !start_ok || !length_ok) return null_text(ctx);
    const int64_t size = utf8_count(s);  // positions below are in characters
    int64_t first = start;  // 1-based, may lie outside s
    int64_t end = has_length ? first + length : size + 1;  // one past the last
    if (has_length && length < 0) end = first;
    if (first < 1) first = 1;
    if (end > size + 1) end = size + 1;
    if (first >= end) return result_text(ctx, "", 0);
    const size_t from = utf8_offset(s, static_cast<uint64_t>(first - 1));
    const size_t to = from + utf8_offset(s.data() + from, s.size() - from, static_cast<uint64_t>(end - first));
    return result_text(ctx, s.data() + from, to - from);
}

const FUNCTION_BINDING kBindings[] = {
    {"ASCII", fn_ascii},
    {"BIT_LENGTH", fn_bit_length},
    {"CHAR", fn_char},
    {"CHARACTER_LENGTH", fn_char_length},
    {"CHAR_LENGTH", fn_char_length},
    {"OCTET_LENGTH", fn_char_length},
    {"CONCAT", fn_concat},
    {"DIFFERENCE", fn_difference},
    {"INSERT", fn_insert},
    {"LCASE", fn_lower},
    {"LOWER", fn_lower},
    {"LEFT", fn_left},
    {"LEN", fn_length},
    {"LENGTH", fn_length},
    {"LOCATE", fn_locate},
    {"LTRIM", fn_ltrim},
    {"POSITION", fn_position},
    {"REPEAT", fn_repeat},
    {"REPLACE", fn_replace},
    {"RIGHT", fn_right},
    {"RTRIM", fn_rtrim},
    {"SOUNDEX", fn_soundex},
    {"SPACE", fn_space},
    {"MID", fn_substring},
    {"SUBSTR", fn_substring},
    {"SUBSTRING", fn_substring},
    {"UCASE", fn_upper},
    {"UPPER", fn_upper},
};

}  // namespace

const FUNCTION_BINDING* character_function_bindings(size_t* count) {
    *count = sizeof kBindings / sizeof kBindings[0];
    return kBindings;
}

// TRIM: the trim character (a blank unless given; a NULL one gives NULL; a
// whole character, of as many bytes as it takes) is cut from the start
// (unless TRAILING) and from the end (unless LEADING).
VALUE* evaluate_trim(NODE* node, EVALCTX* ctx) {
    if (node_kind(node) != NODE_TRIM) function_error(ctx, "HY000", "Unexpected type in eval expr");
    const TRIM_NODE* trim = node_as<TRIM_NODE>(node);
    try {
        std::string pad = " ";
        if (trim->character) {
            OwnedValue c(ctx, evaluate_node(ctx, trim->character));
            std::string text;
            if (!arg_text(ctx, c.value, &text)) return result_null(ctx, VT_CHAR);
            pad = text.substr(0, text.empty() ? 0 : utf8_char_size(text.data(), text.size()));
        }
        OwnedValue source(ctx, evaluate_node(ctx, trim->source));
        std::string s;
        if (!arg_text(ctx, source.value, &s)) return result_null(ctx, VT_CHAR);
        const size_t n = s.size();
        size_t begin = 0, end = n;
        if (!pad.empty()) {
            // Whole characters only: a trim character never matches part of one.
            auto pad_at = [&](size_t at, size_t size) {
                return size == pad.size() && s.compare(at, size, pad) == 0;
            };
            if (trim->side != TRIM_TRAILING) {
                for (size_t k; begin < n && pad_at(begin, k = utf8_char_size(s.data() + begin, n - begin));)
                    begin += k;
            }
            if (trim->side != TRIM_LEADING) {
                // The end of the last character that is not the trim character.
                end = begin;
                for (size_t at = begin, k; at < n; at += k) {
                    k = utf8_char_size(s.data() + at, n - at);
                    if (!pad_at(at, k)) end = at + k;
                }
            }
        }
        return result_text(ctx, s.data() + begin, end - begin);
    } catch (const std::bad_alloc&) {
        function_error(ctx, "HY001", "Memory allocation error");
    }
}
