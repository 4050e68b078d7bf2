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
#include <cstdarg>

enum { TRACE_ENTRY = 4, TRACE_FAILURE = 8 };

bool trace_enabled(int level);
void log_message(const char* module, int line, int level, const char* format, ...);
// Re-reads the trace settings (tests).
void trace_reconfigure();

#define TV_TRACE(level, ...)                                      \
    do {                                                          \
        if (trace_enabled(level)) log_message(__FILE__, __LINE__, (level), __VA_ARGS__); \
    } while (0)
