/*
 * Formats trace lines and appends them to the file or stderr chosen by the environment. While
 * g_mask is -1, trace_enabled goes through enabled_slow, which reads the settings under g_lock;
 * once a mask of 0 or more is stored, it is tested without the lock. log_message builds the whole
 * text in a string first, then trace_write stamps and writes it under g_lock, so lines of
 * different threads do not mix.
 */
#include "support/trace.h"

#include <sql.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "support/connattr.h"
#include "support/tempfile.h"

std::atomic<int> trace_detail::g_mask{-1};

namespace {
using trace_detail::g_mask;
std::mutex g_lock;
// Guarded by g_lock; null when there is nowhere to write. stderr may stand here but is not ours to
// close.
FILE* g_file = nullptr;

// The caller must hold g_lock, because the old stream is closed and replaced here.
void read_settings_locked() {
    if (g_file && g_file != stderr) std::fclose(g_file);
    g_file = nullptr;
    const char* where = std::getenv("TVCRM_TRACE");
    int mask = 0;
    if (where && *where) {
        if (std::strcmp(where, "stderr") == 0) {
            g_file = stderr;
        } else {
            int fd = open_private_append(where);
            g_file = fd < 0 ? nullptr : fdopen(fd, "a");
            // When fdopen fails the descriptor has no owner yet, so it is closed here.
            if (!g_file && fd >= 0) close(fd);
        }
        if (g_file) {
            const char* lv = std::getenv("TVCRM_TRACE_LEVEL");
            // atoi reads a decimal number: 4 keeps entry lines only, 12 adds failure lines, and
            // text without leading digits gives 0, which writes nothing.
            mask = lv ? std::atoi(lv) : (TRACE_ENTRY | TRACE_FAILURE);
        }
    }
    // Stored even when there is no stream: 0 replaces the initial -1, so later calls stay off the
    // slow path.
    g_mask.store(mask);
}
}  // namespace

void trace_reconfigure() {
    std::lock_guard<std::mutex> g(g_lock);
    read_settings_locked();
}

bool trace_detail::enabled_slow(int level) {
    int mask = g_mask.load();
    if (mask < 0) {
        std::lock_guard<std::mutex> g(g_lock);
        // Looked at again under the lock, since another thread may have read the settings while
        // this one waited; a second read would close and reopen the file.
        if (g_mask.load() < 0) read_settings_locked();
        mask = g_mask.load();
    }
    return (mask & level) != 0;
}

static const char* rc_name(long rc) {
    switch (rc) {
        case SQL_SUCCESS: return "SQL_SUCCESS";
        case SQL_SUCCESS_WITH_INFO: return "SQL_SUCCESS_WITH_INFO";
        case SQL_ERROR: return "SQL_ERROR";
        case SQL_INVALID_HANDLE: return "SQL_INVALID_HANDLE";
        case SQL_STILL_EXECUTING: return "SQL_STILL_EXECUTING";
        case SQL_NEED_DATA: return "SQL_NEED_DATA";
        case SQL_NO_DATA: return "SQL_NO_DATA";
        default: return "?";
    }
}

static void append_text(std::string& out, const char* text, long long len) {
    if (!text) {
        out += "(null)";
        return;
    }
    // Any negative length, SQL_NTS included, means the text ends at its NUL; otherwise len is the
    // byte count.
    size_t n = len == SQL_NTS || len < 0 ? std::strlen(text) : static_cast<size_t>(len);
    out += '"';
    // Values of %s and %S both pass through here for masking; the format's own characters do not.
    out += mask_secrets(text, n);
    out += '"';
}

// The directive alone decides which type va_arg takes, so each argument must match its directive
// exactly; a mismatch is undefined behaviour and can spoil the arguments after it.
void log_message(const char* module, int line, int level, const char* format, ...) {
    if (!trace_enabled(level) || !format) return;
    std::string out;
    va_list ap;
    va_start(ap, format);
    char num[64];
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            out += *f;
            continue;
        }
        ++f;
        bool deref = false;
        if (*f == '*') {
            deref = true;
            ++f;
        }
        switch (*f) {
            case 'h': case 'p': {
                void* p = va_arg(ap, void*);
                // A null output pointer is printed as it is instead of being followed.
                if (deref && p) p = *static_cast<void**>(p);
                std::snprintf(num, sizeof num, "%p", p);
                out += num;
                break;
            }
            case 'i': std::snprintf(num, sizeof num, "%d", va_arg(ap, int)); out += num; break;
            case 'u': std::snprintf(num, sizeof num, "%u", va_arg(ap, unsigned)); out += num; break;
            case 'I': {
                if (deref) {
                    SQLLEN* p = va_arg(ap, SQLLEN*);
                    if (p) std::snprintf(num, sizeof num, "%" PRId64, static_cast<int64_t>(*p));
                    else std::snprintf(num, sizeof num, "(null)");
                } else {
                    std::snprintf(num, sizeof num, "%" PRId64, static_cast<int64_t>(va_arg(ap, SQLLEN)));
                }
                out += num;
                break;
            }
            case 'U':
                std::snprintf(num, sizeof num, "%" PRIu64, static_cast<uint64_t>(va_arg(ap, SQLULEN)));
                out += num;
                break;
            case 's': append_text(out, va_arg(ap, const char*), SQL_NTS); break;
            case 'S': {
                // The text comes off the list before its length, and both are taken even when the
                // text is null, which keeps later directives in step.
                const char* t = va_arg(ap, const char*);
                long long len;
                if (deref) {
                    SQLSMALLINT* lp = va_arg(ap, SQLSMALLINT*);
                    // Without a length pointer the text is read up to its NUL.
                    len = lp ? *lp : SQL_NTS;
                } else {
                    // A short passed through the ellipsis arrives promoted to int, so int is what
                    // must be taken.
                    len = va_arg(ap, int);
                }
                append_text(out, t, len);
                break;
            }
            case 'e': {
                int rc = va_arg(ap, int);
                std::snprintf(num, sizeof num, "%d", rc);
                out += rc_name(rc);
                out += '(';
                out += num;
                out += ')';
                break;
            }
            case '%': out += '%'; break;
            // The format ended after a '%': stepping back lets the loop's ++f land on the NUL
            // again and stop, not run past it.
            case '\0': --f; break;
            // An unknown directive is echoed and takes no argument, so one passed for it would go
            // to the next directive.
            default: out += '%'; out += *f; break;
        }
    }
    va_end(ap);
    trace_write(module, line, out);
}

void trace_write(const char* module, int line, const std::string& text) {
    // Keeps the part after the last slash: "src/support/trace.cpp" is written as "trace.cpp", and
    // a null module as "?".
    const char* base = module ? std::strrchr(module, '/') : nullptr;
    base = base ? base + 1 : (module ? module : "?");
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    std::lock_guard<std::mutex> g(g_lock);
    // Checked under the lock, as trace_reconfigure may have closed the stream since the level was
    // tested.
    if (!g_file) return;
    std::fprintf(g_file, "[%ld.%06ld %d %s:%d] %s\n", static_cast<long>(tv.tv_sec),
                 static_cast<long>(tv.tv_usec), static_cast<int>(getpid()), base, line, text.c_str());
    // Flushed line by line, so a crash of the process does not lose lines already written.
    std::fflush(g_file);
}
