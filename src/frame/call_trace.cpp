// How the call trace prints the arguments and results of the exported
// functions (see call_trace.h).
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "frame/handles.h"
#include "frame/wide.h"
#include "support/connattr.h"

namespace trace_detail {

namespace {

// The text as UTF-8, at most kTraceTextMax bytes of it; cut is set when more
// followed.
std::string utf8_of(const void* text, int64_t length, bool wide, bool* cut) {
    *cut = false;
    if (wide) {
        const auto* w = static_cast<const SQLWCHAR*>(text);
        size_t units = length == SQL_NTS || length < 0 ? utf16_length(w) : static_cast<size_t>(length);
        if (units > kTraceTextMax) {
            units = kTraceTextMax;
            *cut = true;
        }
        return utf16_to_utf8(w, units);
    }
    const auto* n = static_cast<const char*>(text);
    size_t bytes = length == SQL_NTS || length < 0 ? strnlen(n, kTraceTextMax + 1) : static_cast<size_t>(length);
    if (bytes > kTraceTextMax) {
        bytes = kTraceTextMax;
        *cut = true;
    }
    return std::string(n, bytes);
}

void put_quoted(std::string& out, const std::string& text, bool cut) {
    out += '"';
    out += mask_secrets(text.data(), text.size());
    out += cut ? "\"..." : "\"";
}

}  // namespace

void put(std::string& out, const void* pointer) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", pointer);
    out += buffer;
}

void put(std::string& out, int64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%" PRId64, value);
    out += buffer;
}

void put(std::string& out, uint64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%" PRIu64, value);
    out += buffer;
}

void put(std::string& out, const Text& text) {
    // A negative length other than SQL_NTS is the application's mistake, which
    // the call itself refuses: the text is not read.
    if (!text.text || (text.length < 0 && text.length != SQL_NTS)) {
        put(out, text.text);
        return;
    }
    bool cut = false;
    const std::string utf8 = utf8_of(text.text, text.length, text.wide, &cut);
    put_quoted(out, utf8, cut);
}

void put(std::string& out, const Secret& secret) {
    const bool empty = !secret.text || secret.length == 0 ||
                       (secret.length == SQL_NTS && (secret.wide ? static_cast<const SQLWCHAR*>(secret.text)[0] == 0
                                                                 : static_cast<const char*>(secret.text)[0] == 0));
    out += empty ? std::string("\"\"") : std::string("\"") + kSecretMask + "\"";
}

void put_result(std::string& out, const OutHandle& o) {
    if (!o.at) return;
    out += ", ";
    out += o.label;
    out += " = ";
    put(out, *o.at);
}

void put_result(std::string& out, const OutNumber& o) {
    if (!o.at) return;
    int64_t value = 0;
    switch (o.size) {
        case 2: value = *static_cast<const int16_t*>(o.at); break;
        case 4: value = *static_cast<const int32_t*>(o.at); break;
        default: value = *static_cast<const int64_t*>(o.at); break;
    }
    out += ", ";
    out += o.label;
    out += " = ";
    put(out, value);
}

void put_result(std::string& out, const OutText& o) {
    if (!o.buffer || o.size <= 0) return;
    // Up to the NUL the driver wrote, never past the buffer.
    int64_t length = 0;
    if (o.wide) {
        const auto* w = static_cast<const SQLWCHAR*>(o.buffer);
        while (length < o.size && w[length]) ++length;
    } else {
        const auto* n = static_cast<const char*>(o.buffer);
        while (length < o.size && n[length]) ++length;
    }
    if (length == o.size) return;  // no NUL: nothing was written
    bool cut = false;
    const std::string utf8 = utf8_of(o.buffer, length, o.wide, &cut);
    out += ", ";
    out += o.label;
    out += " = ";
    put_quoted(out, utf8, cut);
}

void put_result(std::string& out, const OutAttribute& o) {
    if (o.is_text && *o.is_text) {
        put_result(out, OutText{"CharacterAttributePtr", o.text, o.wide ? o.bytes / 2 : o.bytes, o.wide});
    } else if (o.numeric) {
        out += ", NumericAttributePtr = ";
        put(out, static_cast<int64_t>(*o.numeric));
    }
}

void put_return(std::string& out, SQLRETURN rc) {
    const char* name = "?";
    switch (rc) {
        case SQL_SUCCESS: name = "SQL_SUCCESS"; break;
        case SQL_SUCCESS_WITH_INFO: name = "SQL_SUCCESS_WITH_INFO"; break;
        case SQL_ERROR: name = "SQL_ERROR"; break;
        case SQL_INVALID_HANDLE: name = "SQL_INVALID_HANDLE"; break;
        case SQL_STILL_EXECUTING: name = "SQL_STILL_EXECUTING"; break;
        case SQL_NEED_DATA: name = "SQL_NEED_DATA"; break;
        case SQL_NO_DATA: name = "SQL_NO_DATA"; break;
        default: break;
    }
    out += name;
    out += '(';
    put(out, static_cast<int64_t>(rc));
    out += ')';
}

}  // namespace trace_detail
