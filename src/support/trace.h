// The driver's call trace. Off unless TVCRM_TRACE names a file (or "stderr");
// TVCRM_TRACE_LEVEL is a mask of the levels written (default 4|8: entry,
// success and failure lines). When tracing is off log_message returns before
// looking at its arguments.
//
// Directives: %h handle, %i signed int, %u unsigned int, %I SQLLEN, %U SQLULEN,
// %p pointer, %s string, %S text and its length (two arguments), %e SQLRETURN;
// %*h %*I %*S %*p print the value behind an output pointer (%*S takes the
// text pointer and a pointer to its SQLSMALLINT length). Texts are printed
// with the values of secret keys (pwd, password, token, ...) masked.
#pragma once
#include <atomic>
#include <cstdarg>
#include <string>

enum { TRACE_ENTRY = 4, TRACE_FAILURE = 8 };

namespace trace_detail {
// The levels written; -1 until the settings are read.
extern std::atomic<int> g_mask;
bool enabled_slow(int level);
}  // namespace trace_detail

// Whether lines of the level are written: one relaxed load when tracing is
// off (after the first call of the process, which reads the settings).
inline bool trace_enabled(int level) {
    const int mask = trace_detail::g_mask.load(std::memory_order_relaxed);
    return mask < 0 ? trace_detail::enabled_slow(level) : (mask & level) != 0;
}
void log_message(const char* module, int line, int level, const char* format, ...);
// Writes one line made by the caller (module and line as for log_message).
void trace_write(const char* module, int line, const std::string& text);
// Re-reads the trace settings (tests).
void trace_reconfigure();

#define TV_TRACE(level, ...)                                      \
    do {                                                          \
        if (trace_enabled(level)) log_message(__FILE__, __LINE__, (level), __VA_ARGS__); \
    } while (0)
