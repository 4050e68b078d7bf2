// LIKE nodes: compiling their pattern onto the node and matching values.
#include "engine/like.h"

#include <cstring>
#include <string>

#include "engine/eval_internal.h"
#include "engine/like_match.h"
#include "support/engine_error.h"
#include "support/longbuf.h"
#include "support/utf8_text.h"

namespace {

// The text of a pattern or escape value: a long one is read whole up to
// 4,095 characters. False for a NULL (or textless) value.
bool pattern_text(VALUE* v, std::string* out) {
    if (!v || value_is_null(v)) return false;
    if (v->type == VT_CHAR) {
        out->assign(v->data.s ? v->data.s : "", v->data.s ? static_cast<size_t>(value_text_length(v)) : 0);
        return true;
    }
    if (v->type == VT_LONG_CHAR && v->longbuf) {
        char piece[4096];
        int64_t remaining = 0;
        rewind_long_buffer(v->longbuf);
        int rc = extract_from_long_buffer(v->longbuf, piece, sizeof piece, &remaining, 0);
        rewind_long_buffer(v->longbuf);
        if (rc > 1 || remaining < 0) return false;
        int64_t got = remaining < 4095 ? remaining : 4095;
        // A pattern cut short ends before a character the cut would split.
        if (got < remaining) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(piece);
            for (int64_t back = 1; back <= 3 && back <= got; ++back)
                if (utf8_incomplete(bytes + got - back, static_cast<size_t>(back))) {
                    got -= back;
                    break;
                }
        }
        out->assign(piece, static_cast<size_t>(got));
        return true;
    }
    return false;
}

const unsigned char* code_of(const LIKE_NODE* node) {
    const VALUE* c = node->compiled;
    if (!c || value_is_null(c) || !c->data.s) return nullptr;
    return reinterpret_cast<const unsigned char*>(c->data.s);
}

}  // namespace

int compile_like(LIKE_NODE* node, MEM_HANDLE pool, EVALCTX* ctx) {
    VALUE* pattern = nullptr;
    VALUE* escape = nullptr;
    bool evaluated = false;
    if (ctx) {
        try {
            pattern = eval_plain(node->pattern, ctx, 0);
            escape = node->escape ? eval_plain(node->escape, ctx, 0) : nullptr;
            evaluated = true;
        } catch (const EngineError&) {
            eval_release(ctx, pattern);
            return -1;
        }
    } else {
        // Without a context only literals can be read. A USER pattern is
        // left for the evaluation, which compiles it with its context.
        if (node_kind(node->pattern) != NODE_VALUE) return node_kind(node->pattern) == NODE_PARAM_MARKER ? -1 : 0;
        pattern = node_as<VALUE>(node->pattern);
        if (pattern->type == VT_USER) return 0;
        if (node->escape && node_kind(node->escape) == NODE_VALUE) escape = node_as<VALUE>(node->escape);
    }
    std::string text, escape_text;
    bool has_pattern = pattern_text(pattern, &text);
    // The escape is the first character of its text (backslash when none).
    if (!pattern_text(escape, &escape_text) || escape_text.empty()) escape_text.assign(1, '\\');
    escape_text.resize(utf8_char_size(escape_text.data(), escape_text.size()));
    if (evaluated) {
        eval_release(ctx, pattern);
        eval_release(ctx, escape);
    }

    VALUE* code = NewValue(pool, has_pattern ? static_cast<int64_t>(2 * text.size() + 2) : 0);
    if (!code) return -1;
    code->type = VT_CHAR;
    if (!has_pattern) {
        code->indicator = -1;  // a NULL pattern never matches
        node->compiled = code;
        return 0;
    }
    int n = like_compile_text(text.data(), text.size(), escape_text.data(), escape_text.size(),
                              reinterpret_cast<unsigned char*>(code->data.s));
    if (n < 0) {
        release_value(pool, code);
        return -1;
    }
    code->length = static_cast<int64_t>(2 * text.size() + 1);
    node->compiled = code;
    return 0;
}

int check_like(LIKE_NODE* node, VALUE* value) {
    const unsigned char* code = code_of(node);
    if (!code || !value || value_is_null(value)) return 0;
    if (value->type == VT_LONG_CHAR) {
        // Matched as it streams from the spool file, never held whole.
        LONGBUF* lb = value->longbuf;
        if (!lb) return 0;
        LikeStreamMatcher matcher(code);
        char piece[4097];
        rewind_long_buffer(lb);
        int result = -1;
        for (;;) {
            int64_t remaining = 0;
            int rc = extract_from_long_buffer(lb, piece, sizeof piece, &remaining, 0);
            if (rc > 1) break;
            if (remaining < 0) {
                result = 0;  // NULL
                break;
            }
            int64_t got = remaining < static_cast<int64_t>(sizeof piece) - 1 ? remaining : sizeof piece - 1;
            bool more = matcher.feed(piece, static_cast<size_t>(got));
            if (!more || rc == 0 || got == 0) {
                result = matcher.finish() ? 1 : 0;
                break;
            }
        }
        rewind_long_buffer(lb);
        return result;
    }
    if (value->type != VT_CHAR || !value->data.s) return 0;
    return like_match_text(code, value->data.s, static_cast<size_t>(value_text_length(value))) ? 1 : 0;
}

int get_like_start_string(LIKE_NODE* node, char* buffer, int size) {
    const unsigned char* code = code_of(node);
    if (!code || size < 0) {
        if (size >= 0) buffer[0] = 0;
        return 0;
    }
    return like_prefix(code, buffer, size);
}

int get_like_end_string(LIKE_NODE* node, char* buffer, int size) {
    int n = get_like_start_string(node, buffer, size);
    // The exclusive upper bound of the prefix: its last character raised to
    // the next code point (which may take a byte more), so that the bound is
    // well-formed UTF-8 and above every text that begins with the prefix.
    std::string bound(buffer, static_cast<size_t>(n));
    if (n > 0 && utf8_raise_last(&bound) && bound.size() <= static_cast<size_t>(size)) {
        std::memcpy(buffer, bound.data(), bound.size());
        buffer[bound.size()] = 0;
        return static_cast<int>(bound.size());
    }
    // Otherwise (a prefix that is not well-formed UTF-8, or no room) the last
    // byte is raised; a last byte of 0xFF cannot be, and is dropped and the
    // one before raised instead, so the bound never falls below the prefix.
    while (n > 0 && static_cast<unsigned char>(buffer[n - 1]) == 0xFF) buffer[--n] = 0;
    if (n > 0) buffer[n - 1] = static_cast<char>(static_cast<unsigned char>(buffer[n - 1]) + 1);
    return n;
}
