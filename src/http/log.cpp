// Client log lines and packet dumps written to a file or standard error, and
// the masking of secrets in everything that is logged.
#include "http/log.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "http/log_internal.h"
#include "support/connattr.h"
#include "support/tempfile.h"

namespace {

// The caller clears the continuation bit before asking, since a kind matches here only when it
// equals one single constant; any other value, zero included, gets the default text.
const char* kind_label(int kind) {
    switch (kind) {
        case SUGAR_LOG_ENTRY: return "ENTRY:\t";
        case SUGAR_LOG_EXIT: return "EXIT:\t";
        case SUGAR_LOG_DETAIL: return "DETAIL:\t";
        case SUGAR_LOG_ERROR: return "ERROR:\t";
        case SUGAR_LOG_PKTDUMP: return "PKTDUMP:\t";
        default: return "UNKNOWN MODE";
    }
}

// Compares without regard to case, but lowers only the text, so word must be given in lower case.
// The text needs no terminating NUL: the length check comes first and keeps the loop inside it.
bool ieq_prefix(const char* text, size_t length, size_t at, const char* word) {
    size_t n = strlen(word);
    if (at + n > length) return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    return true;
}

// The stretches of a text that hold secrets, found by every rule below on the
// text as it was given; each is replaced by the one fixed mask, so that a
// masked value shows neither its characters nor its length.
using Stretches = std::vector<std::pair<size_t, size_t>>;

// Empty stretches are dropped, so a field with no value, such as "password=&x=1", gets no mask.
void mask_range(Stretches& out, size_t from, size_t to) {
    if (from < to) out.emplace_back(from, to);
}

// "Authorization: <scheme> <secret>" up to the line end.
void mask_authorization(const char* b, size_t n, Stretches& out) {
    for (size_t i = 0; i < n; ++i) {
        if (!ieq_prefix(b, n, i, "authorization:")) continue;
        // 14 is the length of "authorization:". In "Authorization: Basic abc" the scheme ends at
        // 20, the secret starts at 21 and the line at 24 ends it, so [21, 24) is masked and
        // "Basic" stays readable.
        size_t p = i + 14;
        while (p < n && b[p] == ' ') ++p;
        while (p < n && b[p] != ' ' && b[p] != '\r' && b[p] != '\n') ++p;  // scheme
        while (p < n && b[p] == ' ') ++p;
        size_t end = p;
        while (end < n && b[end] != '\r' && b[end] != '\n') ++end;
        mask_range(out, p, end);
        i = end;
    }
}

// Cookie values: every name=value pair of a "Cookie:" line, and the first
// pair of a "Set-Cookie:" line (its attributes, such as path, stay readable).
// A session cookie stands for the login as a token does.
void mask_cookies(const char* b, size_t n, Stretches& out) {
    for (size_t i = 0; i < n; ++i) {
        // A header name starts the line or follows the log line's label.
        if (i > 0 && b[i - 1] != '\n' && b[i - 1] != ' ' && b[i - 1] != '\t') continue;
        // The "Cookie:" inside "Set-Cookie:" is not matched a second time, because it follows a
        // '-' and the check above wants a line start, blank or tab.
        bool set = ieq_prefix(b, n, i, "set-cookie:");
        if (!set && !ieq_prefix(b, n, i, "cookie:")) continue;
        // 11 and 7 are the lengths of the two header names with their colons.
        size_t p = i + (set ? 11 : 7);
        size_t line_end = p;
        while (line_end < n && b[line_end] != '\r' && b[line_end] != '\n') ++line_end;
        while (p < line_end) {
            while (p < line_end && b[p] != '=') ++p;
            // The value runs to the next ';', so a value that itself holds '=' is masked whole.
            // "Cookie: a=1; b=x=y" gives the stretches "1" and "x=y".
            size_t end = p < line_end ? p + 1 : p;
            while (end < line_end && b[end] != ';') ++end;
            if (p < line_end) mask_range(out, p + 1, end);
            // Leaving after one pair keeps "Path=/" in "Set-Cookie: sid=abc; Path=/" readable,
            // while a "Cookie:" line goes on to its next pair.
            if (set) break;
            p = end;
        }
        i = line_end > i ? line_end - 1 : i;
    }
}

// Keep these in lower case: ieq_prefix lowers the text it checks, not the word.
const char* const kSecretKeys[] = {"password", "client_secret", "pwd", "proxy_pass", "token"};

// A member or field name that carries a secret: the names above and every
// name ending in "_token" (access, refresh, download and other tokens).
bool is_secret_name(const char* name, size_t n) {
    // The lengths must be equal, so "password" matches but "password_hint" does not.
    for (const char* key : kSecretKeys)
        if (strlen(key) == n && ieq_prefix(name, n, 0, key)) return true;
    // More than six characters are needed, so something must stand before the suffix; this also
    // keeps n - 6 from wrapping below zero. For "id_token" the comparison starts at 2.
    return n > 6 && ieq_prefix(name, n, n - 6, "_token");
}

bool is_name_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// name=value pairs of forms and query strings.
void mask_form_fields(const char* b, size_t n, Stretches& out) {
    for (size_t i = 0; i < n; ++i) {
        // A name can start only at the beginning of the text or after one of these separators, so
        // the tail of a longer name is not taken for a name of its own.
        if (i > 0 && b[i - 1] != '&' && b[i - 1] != '?' && b[i - 1] != ' ' && b[i - 1] != '\n' && b[i - 1] != ';')
            continue;
        size_t k = i;
        while (k < n && is_name_char(b[k])) ++k;
        if (k == i || k >= n || b[k] != '=' || !is_secret_name(b + i, k - i)) continue;
        size_t end = k + 1;
        // A ';' may come before a name but does not end a value: "pwd=a;b&x=1" has "a;b" masked.
        // The double quote ends a value so that a URL quoted in a line keeps its closing quote.
        while (end < n && b[end] != '&' && b[end] != ' ' && b[end] != '\r' && b[end] != '\n' && b[end] != '"')
            ++end;
        mask_range(out, k + 1, end);
        i = end - 1;
    }
}

// "key": "value" members of JSON texts.
void mask_json_members(const char* b, size_t n, Stretches& out) {
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != '"') continue;
        size_t k = i + 1;
        while (k < n && is_name_char(b[k])) ++k;
        // Names consist of letters, digits, '_' and '-' only; a quoted text with anything else in
        // it is not a member name, and the scan goes on from the next character.
        if (k >= n || b[k] != '"') continue;
        if (!is_secret_name(b + i + 1, k - i - 1)) {
            i = k - 1;  // the closing quote may open the next text
            continue;
        }
        size_t p = k + 1;
        while (p < n && isspace(static_cast<unsigned char>(b[p]))) ++p;
        if (p >= n || b[p] != ':') continue;
        ++p;
        while (p < n && isspace(static_cast<unsigned char>(b[p]))) ++p;
        if (p >= n || b[p] != '"') continue;
        size_t end = ++p;
        while (end < n && b[end] != '"') end += (b[end] == '\\' && end + 1 < n) ? 2 : 1;
        if (end > n) end = n;
        mask_range(out, p, end);
        i = end;
    }
}

// Finds the context's own secrets wherever they appear, also where no header or field name marks
// them. A null secret is skipped.
void mask_literal(const char* b, size_t n, const char* secret, Stretches& out) {
    if (!secret) return;
    size_t k = strlen(secret);
    if (k < 4 || k > n) return;  // very short secrets are left to the patterns
    for (size_t i = 0; i + k <= n; ++i)
        if (memcmp(b + i, secret, k) == 0) {
            mask_range(out, i, i + k);
            i += k - 1;
        }
}

}  // namespace

// Each rule reads the unchanged input and only records offsets, so the order of the calls does not
// matter and no rule sees another's mask. The text is taken by length, so packet data with NUL
// bytes goes through whole. Null or empty input gives an empty string, and without a context only
// the pattern rules run.
std::string sugar_mask_secrets(const SUGARCONTEXT* context, const char* text, size_t length) {
    if (!text || !length) return {};
    Stretches found;
    mask_authorization(text, length, found);
    mask_cookies(text, length, found);
    mask_form_fields(text, length, found);
    mask_json_members(text, length, found);
    if (context) {
        mask_literal(text, length, context->access_token, found);
        mask_literal(text, length, context->refresh_token, found);
        mask_literal(text, length, context->client_secret, found);
        mask_literal(text, length, context->oauth1_token_secret, found);
        mask_literal(text, length, context->log_secret_password.c_str(), found);
        mask_literal(text, length, context->log_secret_proxy.c_str(), found);
    }
    // The merge below looks only at the next stretch, so the stretches must be in order of their
    // start; each rule adds its own finds one after another.
    std::sort(found.begin(), found.end());
    std::string out;
    out.reserve(length);
    size_t at = 0;
    for (size_t i = 0; i < found.size();) {
        // Stretches that overlap or touch are one secret's mask.
        size_t from = found[i].first, to = found[i].second;
        // The end is the larger of the two because a later stretch can lie inside an earlier one.
        // [10, 20) and [15, 25), say from a field rule and a literal, become [10, 25) and one
        // mask.
        for (++i; i < found.size() && found[i].first <= to; ++i) to = std::max(to, found[i].second);
        if (from < at) from = at;
        out.append(text + at, from - at);
        out += kSecretMask;
        at = std::max(at, to);
    }
    out.append(text + at, length - at);
    return out;
}

namespace tvlog {

// A response carries no flags of its own: its parent record is followed first, and the context is
// found from there. With no record or no context the result is 0, which disables every kind.
uint32_t record_flags(const SUGARHEAD* record) {
    if (!record) return 0;
    if (record->magic == SUGAR_MAGIC_RESPONSE) record = static_cast<const SUGARHEAD*>(record->parent);
    const SUGARCONTEXT* context = sugar_extract_context(record);
    return context ? context->log_flags : 0;
}

const SUGARCONTEXT* record_context(const SUGARHEAD* record) {
    if (record && record->magic == SUGAR_MAGIC_RESPONSE) record = static_cast<const SUGARHEAD*>(record->parent);
    return sugar_extract_context(record);
}

// A continuation line depends on the DETAIL flag alone, whatever other bits its kind has: 0x1008
// is written when 0x04 is set, not when 0x08 is.
bool kind_enabled(uint32_t flags, int kind) {
    if (kind & SUGAR_LOG_CONTINUE) return (flags & SUGAR_LOG_DETAIL) != 0;
    return (static_cast<uint32_t>(kind) & flags) != 0;
}

// The process id appears twice, in eight hex digits each: for process 4660 the path gets
// ".00001234.00001234".
std::string file_name(const char* path, uint32_t flags) {
    if (!(flags & SUGAR_LOG_PER_PROCESS)) return path;
    char name[300];
    unsigned pid = static_cast<unsigned>(sugar_getpid());
    snprintf(name, sizeof name, "%s.%08X.%08X", path, pid, pid);
    return name;
}

// The file is opened and closed on each call, so no descriptor is kept between lines. Failures are
// not reported to the caller: text that can't be written is dropped. Callers do their own locking,
// since one text may take several writes.
void write_out(const char* path, uint32_t flags, const std::string& text) {
    if (!path || !*path) {
        fwrite(text.data(), 1, text.size(), stderr);
        fflush(stderr);
        return;
    }
    std::string name = file_name(path, flags);
    int fd = open_private_append(name.c_str());
    if (fd < 0) return;
    size_t done = 0;
    // write may take only part of the text; done marks where the next attempt continues.
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// Builds the line in a fixed buffer of 2048 bytes, header and message together, so a long message
// is cut to what fits. It reads args but leaves va_end to the caller.
std::string format_line(const SUGARHEAD* record, const char* source, int line, int kind, const char* tag,
                        bool millis, const char* format, va_list args) {
    char buffer[2048];
    size_t used = 0;
    const char* label = kind_label(kind & ~SUGAR_LOG_CONTINUE);
    if (kind & SUGAR_LOG_CONTINUE) {
        // A continuation line has no time or record header. A kind of exactly 0x1000 shows "+",
        // while 0x1004 shows the DETAIL label.
        used = static_cast<size_t>(snprintf(buffer, sizeof buffer, "\t\t%s ", kind == SUGAR_LOG_CONTINUE ? "+\t" : label));
    } else {
        struct timeval now;
        gettimeofday(&now, nullptr);
        const char* marker = record && record->magic == SUGAR_MAGIC_CONTEXT ? "(SUGARCONTEXT)" : "";
        if (millis)
            used = static_cast<size_t>(snprintf(buffer, sizeof buffer, "%s:[TID=%X][TIME=%ld.%03d][%s:%d][%p%s]\n\t\t%s ",
                                                tag, static_cast<unsigned>(sugar_getpid()), static_cast<long>(now.tv_sec),
                                                static_cast<int>(now.tv_usec / 1000), source ? source : "", line,
                                                static_cast<const void*>(record), marker, label));
        else
            used = static_cast<size_t>(snprintf(buffer, sizeof buffer, "%s:[TID=%X][TIME=%ld.%06ld][%s:%d][%p%s]\n\t\t%s ",
                                                tag, static_cast<unsigned>(sugar_getpid()), static_cast<long>(now.tv_sec),
                                                static_cast<long>(now.tv_usec), source ? source : "", line,
                                                static_cast<const void*>(record), marker, label));
    }
    // snprintf returns the length it wanted, which can exceed the buffer when tag or source is
    // long. The clamp keeps buffer + used inside the array and leaves at least one byte of
    // capacity.
    if (used >= sizeof buffer) used = sizeof buffer - 1;
    sugar_vsprintf(buffer + used, sizeof buffer - used, format, args);
    // Masking runs on the finished line, so secrets that came in through the arguments are covered
    // too. The strlen relies on sugar_vsprintf ending the text with a NUL.
    return sugar_mask_secrets(record_context(record), buffer, std::strlen(buffer));
}

// One row of a packet dump: hex bytes (padded to 16), two blanks, characters.
std::string dump_row(const unsigned char* bytes, size_t n) {
    std::string out;
    char hex[8];
    for (size_t i = 0; i < n; ++i) {
        snprintf(hex, sizeof hex, "%02X ", bytes[i]);
        out += hex;
    }
    // Each missing byte is replaced by three blanks, the width of "%02X ", so the character column
    // lines up: a row of 10 bytes gets 18. n must not exceed 16, or the unsigned subtraction
    // wraps.
    out.append(3 * (16 - n), ' ');
    out += "  ";
    for (size_t i = 0; i < n; ++i) out += isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
    return out;
}

std::string dump_rows(const unsigned char* bytes, size_t length) {
    std::string out = "\n          ";
    for (size_t row = 0; row < length; row += 16) {
        size_t n = length - row < 16 ? length - row : 16;
        out += dump_row(bytes + row, n);
        // A full row ends with the indent for the row after it, a short last row with a bare
        // newline. For 20 bytes the rows hold 16 and 4.
        out += n == 16 ? "\n          " : "\n";
    }
    out += '\n';
    return out;
}

}  // namespace tvlog

bool sugar_log_enabled(const SUGARHEAD* record, int kind) {
    return tvlog::kind_enabled(tvlog::record_flags(record), kind);
}

void log_msg(const SUGARHEAD* record, const char* source, int line, int kind, const char* format, ...) {
    // Runs before the kind is checked, so a waiting dump request is served even when this line
    // itself is not to be written.
    tvlog::check_dump_request();
    uint32_t flags = tvlog::record_flags(record);
    if (!tvlog::kind_enabled(flags, kind)) return;
    va_list args;
    va_start(args, format);
    // In memory mode the ring takes the line and nothing is written here; args is handed on, and
    // va_end still belongs to this function on each way out.
    if (flags & SUGAR_LOG_MEMORY) {
        sugar_log_mem_msg(record, source, line, kind, format, args);
        va_end(args);
        return;
    }
    // The flags and record are only read, but taking log_lock needs a context that is not const.
    SUGARCONTEXT* context = const_cast<SUGARCONTEXT*>(tvlog::record_context(record));
    if (!context) {
        va_end(args);
        return;
    }
    std::string text = tvlog::format_line(record, source, line, kind, "ZAZUZEZO", false, format, args);
    va_end(args);
    text += '\n';
    // Formatting and masking are done before the lock is taken, so it is held only for the write.
    // It belongs to the context and keeps lines from several threads on one context from mixing.
    std::lock_guard<SUGARMUTEX> hold(context->log_lock);
    tvlog::write_out(context->log_file, flags, text);
}

void log_pkt(const SUGARHEAD* record, const char* source, int line, int kind, const void* buffer, size_t length,
             const char* format, ...) {
    tvlog::check_dump_request();
    uint32_t flags = tvlog::record_flags(record);
    // The PKTDUMP flag alone decides here; kind only chooses the label, so an ENTRY packet is
    // dumped even when ENTRY lines are off.
    if (!(flags & SUGAR_LOG_PKTDUMP)) return;
    va_list args;
    va_start(args, format);
    if (flags & SUGAR_LOG_MEMORY) {
        sugar_log_mem_pkt(record, source, line, kind, buffer, length, format, args);
        va_end(args);
        return;
    }
    SUGARCONTEXT* context = const_cast<SUGARCONTEXT*>(tvlog::record_context(record));
    if (!context) {
        va_end(args);
        return;
    }
    std::string text = tvlog::format_line(record, source, line, kind, "ZAZUZEZO", false, format, args);
    va_end(args);
    text += '\n';
    if (buffer && length) {
        // The bytes are masked before they become hex, because the patterns could not recognise a
        // secret in the dump. A mask may change the length, so the rows follow the size of the
        // copy, not of the buffer.
        const std::string copy = sugar_mask_secrets(context, static_cast<const char*>(buffer), length);
        text += tvlog::dump_rows(reinterpret_cast<const unsigned char*>(copy.data()), copy.size());
    }
    // The line and its dump are already one text, so another thread's line can't come between
    // them.
    std::lock_guard<SUGARMUTEX> hold(context->log_lock);
    tvlog::write_out(context->log_file, flags, text);
}
