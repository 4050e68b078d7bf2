// The client log: one line per event tagged "ZAZUZEZO", written to the
// context's log file (optionally one per process), to standard error, or kept
// in a process-wide memory ring with the context each line came from: a
// context's ERROR line writes out that context's lines to its own log file,
// and SIGUSR1 every context's lines, each to its own file. Secrets never
// reach a line.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/context.h"
#include "http/format.h"

enum : uint32_t {
    SUGAR_LOG_ENTRY = 0x01,
    SUGAR_LOG_EXIT = 0x02,
    SUGAR_LOG_DETAIL = 0x04,
    SUGAR_LOG_ERROR = 0x08,
    SUGAR_LOG_PKTDUMP = 0x10,
    SUGAR_LOG_PER_PROCESS = 0x20,
    SUGAR_LOG_MEMORY = 0x40,
    SUGAR_LOG_CONTINUE = 0x1000,  // a continuation line (kind only)
};

// Source labels of the log lines.
#define SUGAR_SRC_CONNECT "sugar_connect"
#define SUGAR_SRC_RESPONSE "sugar_response"
#define SUGAR_SRC_SSL "sugar_ssl"
#define SUGAR_SRC_LINK "sugar_vek"

// A log line, and a log line followed by a dump of the buffer, formatted with
// sugar_vsprintf. The driver calls them through SUGAR_LOG and
// log_pkt_checked below, whose formats are checked when compiled.
void log_msg(const SUGARHEAD* record, const char* source, int line, int kind, const char* format, ...);
void log_pkt(const SUGARHEAD* record, const char* source, int line, int kind, const void* buffer,
             size_t length, const char* format, ...);

template <typename... Args>
void log_msg_checked(const SUGARHEAD* record, const char* source, int line, int kind, SugarFormatFor<Args...> format,
                     Args... args) {
    log_msg(record, source, line, kind, format.text(), args...);
}
template <typename... Args>
void log_pkt_checked(const SUGARHEAD* record, const char* source, int line, int kind, const void* buffer,
                     size_t length, SugarFormatFor<Args...> format, Args... args) {
    log_pkt(record, source, line, kind, buffer, length, format.text(), args...);
}
void sugar_log_mem_msg(const SUGARHEAD* record, const char* source, int line, int kind,
                       const char* format, va_list args);
void sugar_log_mem_pkt(const SUGARHEAD* record, const char* source, int line, int kind,
                       const void* buffer, size_t length, const char* format, va_list args);
void sugar_log_mem_string(const SUGARHEAD* record, const char* source, int line, int kind,
                          const void* buffer, size_t length, const char* format, ...);

// True when a line of this kind would be written for the record.
bool sugar_log_enabled(const SUGARHEAD* record, int kind);

// Records a failure the driver reports to the application (a refused
// request or connect): an ERROR line when those are kept, which in memory
// ring mode writes out the context's lines in the ring; lines kept without
// ERROR lines are written out all the same. Other contexts' lines stay kept.
void sugar_log_failure(const SUGARHEAD* record, const char* source, int line, const char* text);

// Writes the memory ring out now, each context's lines to its own log file
// (what a SIGUSR1 asks for; the signal handler itself only raises a flag
// that the next log line acts on).
void sugar_log_dump_ring();
// Lines currently held in the ring, oldest first (tests and tools).
size_t sugar_log_ring_lines(void (*visit)(const char* line, void* arg), void* arg);
// Forgets the ring's lines and where they would go (tests).
void sugar_log_ring_reset();

// The client's formatter: %d %c %x %X %l (64-bit) %u (64-bit) %p %s %q %Q %T
// %S (SUGARSTRING*) %r; no flags or widths (http/format.h says what each
// conversion takes). Always NUL-terminates.
int sugar_vsprintf(char* buffer, size_t capacity, const char* format, va_list args);
int sugar_sprintf(char* buffer, size_t capacity, const char* format, ...);

// Appends addition to a heap text of the given capacity, growing it when
// needed; none when growing fails (the old block stays allocated).
char* strcat_expand_if_needed(char* text, size_t* capacity, const char* addition);

// A copy of a text with the values of secrets (Authorization headers,
// cookies, password, token and client-secret fields in forms and JSON, and
// the context's own secrets) each replaced by the fixed mask kSecretMask,
// whatever its length.
std::string sugar_mask_secrets(const SUGARCONTEXT* context, const char* text, size_t length);

// One-shot listener for an OAuth redirect on 127.0.0.1:9998: waits up to 60
// seconds for one request and returns the value of its "code" query
// parameter (heap text, or none). Always 0.
int listen_for_response(SUGARCONTEXT* context, char** code);
// The same on a listening socket the caller made (tests).
int accept_redirect(SUGARCONTEXT* context, int listen_socket, int timeout_seconds, char** code);

#define SUGAR_LOG(record, src, kind, ...) \
    do { if (sugar_log_enabled((record), (kind))) log_msg_checked((record), (src), __LINE__, (kind), __VA_ARGS__); } while (0)
