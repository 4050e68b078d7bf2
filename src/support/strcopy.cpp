/*
 * Copies strings into caller buffers with bounded writes and reports whether the text was cut. The
 * three typed entry points go through copy_as, which measures the text, hands it to
 * copy_bytes_buffer with 64-bit lengths and then narrows the reported length. Copies cut at bytes,
 * not characters, so trim_partial_utf8 is a separate pass for afterwards.
 */
#include "support/strcopy.h"

#include <cstring>
#include <limits>

#include "support/utf8_text.h"

int copy_bytes_buffer(SQLCHAR* target, int64_t length, int64_t* out_length, const char* text,
                      size_t n) {
    if (!text) {
        text = "";
        n = 0;
    }
    // Set before the early returns, so a call with a null target still learns the full length.
    if (out_length) *out_length = static_cast<int64_t>(n);
    if (!target) return 0;
    // Without room even for the NUL nothing is written, and only a non-empty text counts as cut.
    if (length <= 0) return n > 0 ? 1 : 0;
    // With length 5, room is 4: "abcd" fits, while "abcde" is stored as "abcd" and gives 1.
    size_t room = static_cast<size_t>(length) - 1;
    if (n <= room) {
        std::memcpy(target, text, n);
        target[n] = '\0';
        return 0;
    }
    std::memcpy(target, text, room);
    target[room] = '\0';
    return 1;
}

template <typename L>
static int copy_as(SQLCHAR* target, L length, L* out_length, const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    int64_t full = 0;
    int r = copy_bytes_buffer(target, length, &full, text, n);
    // Clamped, not cast: 40000 bytes reported through a SQLSMALLINT give 32767 instead of a
    // negative number.
    if (out_length)
        *out_length = full > static_cast<int64_t>(std::numeric_limits<L>::max())
                          ? std::numeric_limits<L>::max()
                          : static_cast<L>(full);
    return r;
}

int copy_str_buffer(SQLCHAR* target, SQLSMALLINT length, SQLSMALLINT* out_length, const char* text) {
    return copy_as<SQLSMALLINT>(target, length, out_length, text);
}

int copy_str_bufferi(SQLCHAR* target, SQLINTEGER length, SQLINTEGER* out_length, const char* text) {
    return copy_as<SQLINTEGER>(target, length, out_length, text);
}

int copy_str_bufferl(SQLCHAR* target, SQLLEN length, SQLLEN* out_length, const char* text) {
    return copy_as<SQLLEN>(target, length, out_length, text);
}

bool copy_fixed(char* field, size_t size, const char* text) {
    if (!field || size == 0) return false;
    if (!text) text = "";
    size_t n = std::strlen(text);
    if (n < size) {
        std::memcpy(field, text, n + 1);
        return true;
    }
    std::memcpy(field, text, size - 1);
    field[size - 1] = '\0';
    return false;
}

void trim_partial_utf8(char* text) {
    if (!text) return;
    const size_t n = std::strlen(text);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t lead = n;
    // At most three continuation bytes follow a lead byte.
    while (lead > 0 && n - lead < 4 && utf8_is_continuation(bytes[lead - 1])) --lead;
    // Empty, or continuation bytes only: there is no lead byte to judge.
    if (lead == 0) return;
    --lead;
    // For the bytes 61 E2 82, lead ends at 1; E2 announces three bytes but two are there, so the
    // text becomes "a".
    if (utf8_incomplete(bytes + lead, n - lead)) text[lead] = '\0';
}
