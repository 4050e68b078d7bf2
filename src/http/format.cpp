// The client's message formatter and the growing-string helper.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "http/log.h"

namespace {

// Bounded output: never writes past capacity-1, always leaves room for the NUL.
class Out {
public:
    // Borrows the buffer and writes nothing yet: the text has no terminator until finish() runs,
    // so each user must end with it.
    Out(char* buffer, size_t capacity) : buf_(buffer), cap_(capacity) {}
    // Counts the byte kept for the NUL too: 21 remaining means 20 more characters can be stored.
    size_t remaining() const { return cap_ - pos_; }
    void put(char c) {
        // Adding to pos_ instead of subtracting from cap_ keeps a capacity of 0 from wrapping
        // around. Characters that do not fit are dropped silently.
        if (pos_ + 1 < cap_) buf_[pos_++] = c;
    }
    void put(const char* text) {
        while (*text) put(*text++);
    }
    void finish() {
        if (cap_) buf_[pos_ < cap_ ? pos_ : cap_ - 1] = 0;
    }
    size_t pos() const { return pos_; }
    // Room for a text argument: up to the capacity less 20.
    bool text_fits(size_t units) const { return pos_ + units + 20 <= cap_; }

private:
    char* buf_;
    size_t cap_;
    size_t pos_ = 0;
};

// Appends one byte or 16-bit unit, escaping the high range; false when the
// text has to be cut here.
bool put_unit(Out& out, unsigned value, bool wide) {
    char tmp[16];
    // Wide escapes take six characters and narrow ones four: 0xE9 becomes \x00E9 or \xE9.
    if (value >= (wide ? 128u : 0x80u))
        snprintf(tmp, sizeof tmp, wide ? "\\x%04X" : "\\x%02X", value);
    else {
        tmp[0] = static_cast<char>(value);
        tmp[1] = 0;
    }
    // The whole escape is tested before any of it is written, so a cut never splits one. With
    // capacity 64, a plain character is accepted up to position 43, a wide escape up to 38.
    if (!out.text_fits(strlen(tmp))) return false;
    out.put(tmp);
    return true;
}

// Appends a text; returns false (after writing "...") when it was cut.
template <typename Unit>
bool put_text(Out& out, const Unit* text, long length, bool wide, const char* cut_suffix) {
    // A negative length reads up to the zero unit. A counted text does not stop at a zero; that
    // unit becomes an empty string in put_unit and leaves no trace.
    for (long i = 0; length < 0 ? text[i] != 0 : i < length; ++i) {
        // The unsigned casts prevent sign extension, which would turn a char of 0xE9 into a huge
        // value where char is signed.
        unsigned value = wide ? static_cast<uint16_t>(text[i]) : static_cast<unsigned char>(text[i]);
        if (!put_unit(out, value, wide)) {
            out.put(cut_suffix);
            return false;
        }
    }
    return true;
}

void put_length(Out& out, long length) {
    char tmp[32];
    if (length == -3)
        out.put("[SQL_NTS]");
    else {
        snprintf(tmp, sizeof tmp, "[%ld]", length);
        out.put(tmp);
    }
}

}  // namespace

// Returns the characters stored, without the NUL, so at most capacity - 1; unlike vsnprintf it
// does not report the length an uncut message would have had.
int sugar_vsprintf(char* buffer, size_t capacity, const char* format, va_list args) {
    if (!buffer || capacity == 0) return 0;
    Out out(buffer, capacity);
    char tmp[64];
    for (const char* f = format ? format : ""; *f; ++f) {
        // Past this test at least 20 characters and the NUL fit, just enough for the longest
        // 64-bit integer, -9223372036854775808.
        if (out.remaining() <= 20) {
            out.put("...");
            break;
        }
        if (*f != '%') {
            out.put(*f);
            continue;
        }
        char letter = *++f;
        // A lone % at the end must leave the loop here, or its ++f would step beyond the
        // terminator.
        if (!letter) break;
        // A break inside the switch only leaves the switch; this flag carries a cut out to the
        // loop.
        bool stop = false;
        switch (letter) {
            case 'd':
                snprintf(tmp, sizeof tmp, "%d", va_arg(args, int));
                out.put(tmp);
                break;
            case 'c':
                out.put(static_cast<char>(va_arg(args, int)));
                break;
            case 'x':
                snprintf(tmp, sizeof tmp, "%x", va_arg(args, unsigned));
                out.put(tmp);
                break;
            case 'X':
                snprintf(tmp, sizeof tmp, "%X", va_arg(args, unsigned));
                out.put(tmp);
                break;
            case 'l':
                snprintf(tmp, sizeof tmp, "%lld", static_cast<long long>(va_arg(args, int64_t)));
                out.put(tmp);
                break;
            case 'u':
                snprintf(tmp, sizeof tmp, "%ld", static_cast<long>(va_arg(args, int64_t)));
                out.put(tmp);
                break;
            case 'p':
                snprintf(tmp, sizeof tmp, "%p", va_arg(args, void*));
                out.put(tmp);
                break;
            case 's': {
                const char* text = va_arg(args, const char*);
                if (!text)
                    out.put("null");
                else
                    stop = !put_text(out, text, -1, false, "...");
                break;
            }
            case 'q':
            case 'Q':
            case 'T': {
                bool wide = letter != 'q';
                const void* text = va_arg(args, const void*);
                // Both arguments are taken before the null test, so the next conversion reads its
                // own argument even after a null text.
                long length = va_arg(args, int);
                if (!text) {
                    out.put("(nul)");
                } else {
                    out.put('\'');
                    // -3 becomes the read-to-zero mode; other negative lengths show an empty text,
                    // so -1 prints ''[-1].
                    long n = length == -3 ? -1 : (length < 0 ? 0 : length);
                    bool whole = wide ? put_text(out, static_cast<const uint16_t*>(text), n, true, "...'")
                                      : put_text(out, static_cast<const char*>(text), n, false, "...'");
                    if (whole) out.put('\'');
                    stop = !whole;
                }
                // Prints the length as passed, even after a cut. The 20 characters text_fits holds
                // back cover the suffix and the longest length, [-2147483648].
                put_length(out, length);
                break;
            }
            case 'S': {
                const SUGARSTRING* string = va_arg(args, const SUGARSTRING*);
                if (!string) {
                    out.put("(nul)");
                    break;
                }
                int32_t length = sugar_byte_length(string);
                const unsigned char* data = sugar_word_buffer(string);
                for (int32_t i = 0; i < length && data[i]; ++i) {
                    if (!put_unit(out, data[i], true)) {
                        stop = true;
                        break;
                    }
                }
                // A string that fit whole also gets the dots and ends the message when 40 or less
                // remain, as from position 60 of 100.
                if (stop || out.remaining() <= 40) {
                    out.put("...");
                    stop = true;
                }
                break;
            }
            case 'r': {
                int code = va_arg(args, int);
                switch (code) {
                    case 0: out.put("SQL_SUCCESS"); break;
                    case 1: out.put("SQL_SUCCESS_WITH_INFO"); break;
                    case 100: out.put("SQL_NO_DATA"); break;
                    case -1: out.put("SQL_ERROR"); break;
                    default:
                        snprintf(tmp, sizeof tmp, "%d", code);
                        out.put(tmp);
                }
                break;
            }
            default:
                break;  // unknown letters (and "%%") write nothing
        }
        if (stop) break;
    }
    out.finish();
    return static_cast<int>(out.pos());
}

int sugar_sprintf(char* buffer, size_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = sugar_vsprintf(buffer, capacity, format, args);
    va_end(args);
    return n;
}

// The text must be NUL-terminated and come from malloc or realloc. The result replaces the old
// pointer, which may have moved. On nullptr from a failed realloc, the old block and *capacity are
// unchanged and the caller still owns the block.
char* strcat_expand_if_needed(char* text, size_t* capacity, const char* addition) {
    if (!text || !capacity || !addition) return text;
    size_t used = strlen(text), extra = strlen(addition);
    // Grows even on an exact fit: 10 used plus 5 added in a capacity of 16 gives 38.
    if (used + extra + 1 >= *capacity) {
        size_t grown = *capacity + extra + 17;
        char* moved = static_cast<char*>(realloc(text, grown));
        if (!moved) return nullptr;
        text = moved;
        *capacity = grown;
    }
    // The extra byte copies the terminator along.
    memcpy(text + used, addition, extra + 1);
    return text;
}
