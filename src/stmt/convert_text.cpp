// Character (UTF-8), wide-character (UTF-16) and binary targets. Every value
// becomes a run of bytes (its text, its hexadecimal text, or its stored bytes)
// that is delivered in pieces from the value's read offset; the octet length
// always counts what remains from that offset.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "stmt/convert_internal.h"
#include "support/utf8_text.h"

namespace convert_detail {

namespace {

bool is_char_value(const VALUE* v) { return v->type == VT_CHAR || v->type == VT_LONG_CHAR; }
bool is_binary_value(const VALUE* v) { return v->type == VT_BINARY || v->type == VT_LONG_BINARY; }

// The shortest decimal text that reads back as the same double.
std::string double_text(double d) {
    char buf[64];
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, d);
        if (std::strtod(buf, nullptr) == d || std::isnan(d)) break;
    }
    return buf;
}

// Writes n in decimal, at least width characters long, zero-padded after a
// minus sign, as printf's "%0*d" writes it; the end of what was written.
// (Values are made text for every row an application reads as characters:
// printf costs several times as much.)
char* put_decimal(char* p, int64_t n, int width) {
    uint64_t u = static_cast<uint64_t>(n);
    if (n < 0) {
        *p++ = '-';
        u = 0 - u;
        --width;
    }
    char digits[24];
    int k = 0;
    do {
        digits[k++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    while (k < width) digits[k++] = '0';
    while (k) *p++ = digits[--k];
    return p;
}

constexpr size_t kTextRoom = 128;

// Text of a value that is neither character nor binary data, written into
// buf (kTextRoom bytes): its length, or -1 when the value type has no text
// form.
int64_t format_text(const VALUE* v, char* buf) {
    char* p = buf;
    switch (v->type) {
        case VT_INTEGER: case VT_BIT:
            p = put_decimal(p, static_cast<int>(v->data.i), 0);
            break;
        case VT_BIGINT:
            p = put_decimal(p, v->data.big, 0);
            break;
        case VT_DOUBLE: {
            std::string t = double_text(v->data.d);
            size_t n = t.size() < kTextRoom ? t.size() : kTextRoom - 1;
            std::memcpy(buf, t.data(), n);
            return static_cast<int64_t>(n);
        }
        case VT_NUMERIC:
            numeric_to_string(&v->data.num, buf, kTextRoom, nullptr);
            return static_cast<int64_t>(std::strlen(buf));
        case VT_DATE:
            p = put_decimal(p, v->data.date.year, 4);
            *p++ = '-';
            p = put_decimal(p, v->data.date.month, 2);
            *p++ = '-';
            p = put_decimal(p, v->data.date.day, 2);
            break;
        case VT_TIME:
            p = put_decimal(p, v->data.time.hour, 2);
            *p++ = ':';
            p = put_decimal(p, v->data.time.minute, 2);
            *p++ = ':';
            p = put_decimal(p, v->data.time.second, 2);
            break;
        case VT_TIMESTAMP: {
            const SQL_TIMESTAMP_STRUCT& t = v->data.ts;
            p = put_decimal(p, t.year, 4);
            *p++ = '-';
            p = put_decimal(p, t.month, 2);
            *p++ = '-';
            p = put_decimal(p, t.day, 2);
            *p++ = ' ';
            p = put_decimal(p, t.hour, 2);
            *p++ = ':';
            p = put_decimal(p, t.minute, 2);
            *p++ = ':';
            p = put_decimal(p, t.second, 2);
            if (t.fraction) {
                // The fraction without trailing zeros: nothing of the value is lost.
                *p++ = '.';
                char* digits = p;
                p = put_decimal(p, t.fraction % 1000000000u, 9);
                while (p > digits + 1 && p[-1] == '0') --p;
            }
            break;
        }
        case VT_INTERVAL_YM: case VT_INTERVAL_DS:
            interval_as_text(v, buf, kTextRoom, 0);
            return static_cast<int64_t>(std::strlen(buf));
        default:
            return -1;
    }
    return p - buf;
}

// The stored bytes of a fixed-length value (binary targets).
bool fixed_bytes(const VALUE* v, std::string* out) {
    size_t n;
    switch (v->type) {
        case VT_INTEGER: case VT_BIT: n = 4; break;
        case VT_DOUBLE: case VT_BIGINT: n = 8; break;
        case VT_DATE: case VT_TIME: n = 6; break;
        case VT_TIMESTAMP: n = sizeof(SQL_TIMESTAMP_STRUCT); break;
        case VT_NUMERIC: n = sizeof(SQL_NUMERIC_STRUCT); break;
        case VT_INTERVAL_YM: case VT_INTERVAL_DS: n = sizeof(SQL_INTERVAL_STRUCT); break;
        default: return false;
    }
    out->assign(reinterpret_cast<const char*>(v->data.raw), n);
    return true;
}

// What remains to deliver: the byte source (a value's own bytes, or a text
// made from it) and its end, cut at the maximum length.
struct Stream {
    char text[kTextRoom];      // a text made from the value
    std::string made;          // a byte image made from the value
    ByteSource source{nullptr, 0};
    int64_t end = 0;           // bytes available in all
    bool hex = false;          // binary value delivered as hexadecimal text
};

// Builds the stream of a value for a text target; false (07006 posted) when
// the value has no text form.
bool text_stream(const CONVERT_CONTEXT& ctx, const VALUE* v, Stream* s) {
    if (is_char_value(v) || is_binary_value(v)) {
        s->source = ByteSource(v);
        s->hex = is_binary_value(v);
    } else {
        int64_t n = format_text(v, s->text);
        if (n < 0) {
            restricted(ctx);
            return false;
        }
        s->source = ByteSource(s->text, n);
    }
    s->end = s->source.size();
    if (ctx.max_length > 0) {
        int64_t limit = s->hex ? ctx.max_length / 2 : ctx.max_length;
        if (s->end > limit) {
            s->end = limit;
            // The cut keeps whole characters: a character the limit would
            // split is left out rather than delivered as broken bytes.
            if (!s->hex) {
                unsigned char b = 0;
                for (int back = 0; back < 3 && s->end > 0; ++back) {
                    if (s->source.read(s->end, &b, 1) != 1 || !utf8_is_continuation(b)) break;
                    --s->end;
                }
            }
        }
    }
    return true;
}

const char kHex[] = "0123456789ABCDEF";

// Ends a piece: the read offset moves on; 01004 when part of the data remains.
int end_piece(const CONVERT_CONTEXT& ctx, VALUE* v, int64_t offset, bool cut) {
    v->read_offset = offset;
    if (!cut) return 0;
    truncated(ctx);
    return 1;
}

// A buffer with no room: the data is cut (01004) unless there is none; the
// read offset stays where it is.
int no_room(const CONVERT_CONTEXT& ctx, int64_t rest) {
    if (rest <= 0) return 0;
    truncated(ctx);
    return 1;
}

int read_failed(const CONVERT_CONTEXT& ctx) {
    return fail(ctx, "HY000", "General error: the long value could not be read");
}

// ---- UTF-8 to UTF-16 ----------------------------------------------------------

// Decodes one character at p (n bytes available): its code point and the
// bytes it takes; malformed sequences give U+FFFD over one byte. 0 bytes when
// the sequence is cut by the end of the available bytes.
int decode(const unsigned char* p, int64_t n, uint32_t* cp) {
    const size_t announced = utf8_lead_size(p[0]);
    if (announced > 1 && n < static_cast<int64_t>(announced)) return 0;
    const size_t k = utf8_char_size(p, static_cast<size_t>(n));
    if (k == 1) {
        *cp = p[0] < 0x80 ? p[0] : 0xFFFD;
        return 1;
    }
    *cp = utf8_code_point(p, k);
    return static_cast<int>(k);
}

int units_of(uint32_t cp) { return cp >= 0x10000 ? 2 : 1; }

// UTF-16 units of the bytes [from, to) of a character source.
bool count_units(const ByteSource& src, int64_t from, int64_t to, int64_t* units) {
    // Read in pieces of up to 64 KiB into room of the first piece's size
    // (most texts are short: no large buffer to make for them).
    constexpr int64_t kPiece = 65536;
    const int64_t piece = std::min<int64_t>(kPiece, std::max<int64_t>(to - from, 0));
    unsigned char small[512];
    std::unique_ptr<unsigned char[]> large;
    unsigned char* buf = small;
    if (piece > static_cast<int64_t>(sizeof small)) {
        large.reset(new unsigned char[static_cast<size_t>(piece)]);
        buf = large.get();
    }
    int64_t total = 0, pos = from;
    while (pos < to) {
        int64_t want = std::min<int64_t>(piece, to - pos);
        int64_t got = src.read(pos, buf, want);
        if (got <= 0) return false;
        int64_t i = 0;
        while (i < got) {
            uint32_t cp;
            int len = decode(buf + i, got - i, &cp);
            if (len == 0) {
                if (pos + got >= to) {  // a sequence cut by the end: one replacement
                    total += 1;
                    i = got;
                    break;
                }
                break;  // read again from this character
            }
            total += units_of(cp);
            i += len;
        }
        pos += i;
    }
    *units = total;
    return true;
}

}  // namespace

ByteSource::ByteSource(const char* bytes, int64_t size)
    : memory_(reinterpret_cast<const unsigned char*>(bytes)), size_(bytes ? size : 0) {}

int to_char(const CONVERT_CONTEXT& ctx, VALUE* v, SQLPOINTER data, SQLLEN buffer_length, SQLLEN* ind, SQLLEN* len) {
    Stream s;
    if (!text_stream(ctx, v, &s)) return -1;
    int64_t offset = v->read_offset;
    int64_t rest = s.end - offset;
    if (rest <= 0 && offset > 0) return SQL_NO_DATA;
    if (rest < 0) rest = 0;
    put_length(ind, len, static_cast<SQLLEN>(s.hex ? rest * 2 : rest));
    if (!data) return 0;  // a length enquiry
    if (buffer_length <= 0) return no_room(ctx, rest);
    char* out = static_cast<char*>(data);
    int64_t room = buffer_length - 1;
    int64_t delivered;  // bytes of the source
    if (s.hex) {
        delivered = std::min(rest, room / 2);
        std::vector<unsigned char> bytes(static_cast<size_t>(std::min<int64_t>(delivered, 65536)));
        int64_t done = 0;
        while (done < delivered) {
            int64_t step = std::min<int64_t>(delivered - done, static_cast<int64_t>(bytes.size()));
            if (s.source.read(offset + done, bytes.data(), step) != step) return read_failed(ctx);
            for (int64_t i = 0; i < step; ++i) {
                out[2 * (done + i)] = kHex[bytes[static_cast<size_t>(i)] >> 4];
                out[2 * (done + i) + 1] = kHex[bytes[static_cast<size_t>(i)] & 15];
            }
            done += step;
        }
        out[2 * delivered] = '\0';
    } else {
        delivered = std::min(rest, room);
        if (delivered > 0 && s.source.read(offset, out, delivered) != delivered) return read_failed(ctx);
        out[delivered] = '\0';
    }
    return end_piece(ctx, v, offset + delivered, delivered < rest);
}

int to_wchar(const CONVERT_CONTEXT& ctx, VALUE* v, SQLPOINTER data, SQLLEN buffer_length, SQLLEN* ind,
             SQLLEN* len) {
    Stream s;
    if (!text_stream(ctx, v, &s)) return -1;
    int64_t offset = v->read_offset;
    int64_t rest = s.end - offset;
    bool half_sent = ctx.pieces && ctx.pieces->value == v && ctx.pieces->offset == offset && ctx.pieces->pending_low;
    if (rest <= 0 && offset > 0 && !half_sent) return SQL_NO_DATA;
    if (rest < 0) rest = 0;
    // UTF-16 units of what remains (a pending second half of a surrogate
    // pair included).
    int64_t units = 0;
    uint16_t pending = 0;
    if (s.hex) {
        units = rest * 2;
    } else if (ctx.pieces && ctx.pieces->value == v && ctx.pieces->offset == offset) {
        units = ctx.pieces->units;
        if (ctx.pieces->pending_low) pending = ctx.pieces->pending_low;
    } else if (!count_units(s.source, offset, s.end, &units)) {
        return read_failed(ctx);
    }
    put_length(ind, len, static_cast<SQLLEN>(units * 2));
    if (!data) return 0;  // a length enquiry
    if (buffer_length <= 0) return no_room(ctx, units);
    SQLWCHAR* out = static_cast<SQLWCHAR*>(data);
    int64_t room = buffer_length / 2 - 1;  // units before the NUL
    if (room < 0) {
        truncated(ctx);  // not even the NUL fits
        return 1;
    }
    int64_t written = 0, consumed = 0;
    if (s.hex) {
        int64_t bytes = std::min(rest, room / 2);
        std::vector<unsigned char> b(static_cast<size_t>(bytes));
        if (bytes > 0 && s.source.read(offset, b.data(), bytes) != bytes) return read_failed(ctx);
        for (int64_t i = 0; i < bytes; ++i) {
            out[written++] = static_cast<SQLWCHAR>(kHex[b[static_cast<size_t>(i)] >> 4]);
            out[written++] = static_cast<SQLWCHAR>(kHex[b[static_cast<size_t>(i)] & 15]);
        }
        consumed = bytes;
    } else {
        // At most three bytes per unit are needed (four for two units).
        if (pending && room > 0) {
            out[written++] = pending;
            pending = 0;
        }
        int64_t want = std::min(rest, room * 3 + 3);
        std::vector<unsigned char> b(static_cast<size_t>(want));
        if (want > 0 && s.source.read(offset, b.data(), want) != want) return read_failed(ctx);
        int64_t i = 0;
        while (i < want && !pending) {
            uint32_t cp;
            int n = decode(b.data() + i, want - i, &cp);
            if (n == 0) {
                if (offset + want < s.end) break;  // the rest of the character is not read yet
                cp = 0xFFFD;
                n = static_cast<int>(want - i);
            }
            if (written + units_of(cp) > room) {
                // Room for one unit only: send the first half of the pair now
                // and the second with the next piece, so that the piece fills
                // the buffer (applications read a truncated piece as a full
                // buffer).
                if (written + 1 == room && ctx.pieces) {
                    cp -= 0x10000;
                    out[written++] = static_cast<SQLWCHAR>(0xD800 + (cp >> 10));
                    pending = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
                    i += n;
                }
                break;
            }
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out[written++] = static_cast<SQLWCHAR>(0xD800 + (cp >> 10));
                out[written++] = static_cast<SQLWCHAR>(0xDC00 + (cp & 0x3FF));
            } else {
                out[written++] = static_cast<SQLWCHAR>(cp);
            }
            i += n;
        }
        consumed = i;
    }
    out[written] = 0;
    if (ctx.pieces) *ctx.pieces = WIDE_PIECES{v, offset + consumed, units - written, pending};
    return end_piece(ctx, v, offset + consumed, written < units);
}

int to_binary(const CONVERT_CONTEXT& ctx, VALUE* v, SQLPOINTER data, SQLLEN buffer_length, SQLLEN* ind,
              SQLLEN* len) {
    Stream s;
    if (is_char_value(v) || is_binary_value(v)) {
        s.source = ByteSource(v);
    } else {
        if (!fixed_bytes(v, &s.made)) return restricted(ctx);
        s.source = ByteSource(s.made.data(), static_cast<int64_t>(s.made.size()));
    }
    s.end = s.source.size();
    if (ctx.max_length > 0 && s.end > ctx.max_length) s.end = ctx.max_length;
    int64_t offset = v->read_offset;
    int64_t rest = s.end - offset;
    if (rest <= 0 && offset > 0) return SQL_NO_DATA;
    if (rest < 0) rest = 0;
    put_length(ind, len, static_cast<SQLLEN>(rest));
    if (!data) return 0;  // a length enquiry
    if (buffer_length <= 0) return no_room(ctx, rest);
    int64_t n = std::min<int64_t>(rest, buffer_length);
    if (n > 0 && s.source.read(offset, data, n) != n) return read_failed(ctx);
    return end_piece(ctx, v, offset + n, n < rest);
}

}  // namespace convert_detail
