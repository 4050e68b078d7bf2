// Long values kept as bytes (long_values.h).
#include "engine/long_values.h"

#include <cstdint>
#include <cstring>

bool append_long_value(const VALUE* v, std::vector<unsigned char>* out) {
    if (!v || (v->type != VT_LONG_CHAR && v->type != VT_LONG_BINARY) || !v->longbuf) return false;
    const LONGBUF* b = v->longbuf;
    if (!b->complete || !b->filled) return false;
    const bool null = b->is_null || v->indicator == -1;
    const int64_t length = null ? -1 : b->total_length;
    const size_t start = out->size();
    // The value goes after whatever out already holds. A NULL or an empty value adds the eight
    // length bytes alone, -1 or 0; a value of 5 bytes adds 13.
    out->resize(start + sizeof length + static_cast<size_t>(length > 0 ? length : 0));
    std::memcpy(out->data() + start, &length, sizeof length);
    if (length > 0 && read_long_buffer_at(b, 0, out->data() + start + sizeof length, length) != length) {
        // Taking out back to its old size drops the length already written, so a failed read
        // leaves no half value behind.
        out->resize(start);
        return false;
    }
    return true;
}

bool restore_long_value(const unsigned char* data, size_t size, size_t* at, LONGBUF* buffer) {
    int64_t length = 0;
    if (!buffer || *at + sizeof length > size) return false;
    std::memcpy(&length, data + *at, sizeof length);
    *at += sizeof length;
    if (length < 0) {
        set_long_buffer_null(buffer);
        buffer->filled = 1;
        rewind_long_buffer(buffer);
        return true;
    }
    // The check above keeps *at within size, so this subtraction cannot wrap round.
    if (static_cast<uint64_t>(length) > size - *at) return false;
    empty_long_buffer(buffer);
    buffer->is_null = 0;
    // complete stays 0 until the bytes are in, so a failed write leaves no buffer marked whole.
    buffer->complete = 0;
    if (put_to_long_buffer(buffer, data + *at, length) != 0) return false;
    buffer->complete = 1;
    buffer->filled = 1;
    *at += static_cast<size_t>(length);
    rewind_long_buffer(buffer);
    return true;
}
