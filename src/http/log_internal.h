// Shared pieces of the client log's file and ring writers.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>

#include "http/context.h"

namespace tvlog {

uint32_t record_flags(const SUGARHEAD* record);
const SUGARCONTEXT* record_context(const SUGARHEAD* record);
bool kind_enabled(uint32_t flags, int kind);
// The log file's name: the path, with ".%08X.%08X" of the process id when the
// per-process flag is set.
std::string file_name(const char* path, uint32_t flags);
// Appends text to the file (created with mode 0600) or standard error.
void write_out(const char* path, uint32_t flags, const std::string& text);
// The header and message of one line, secrets masked (no trailing newline).
std::string format_line(const SUGARHEAD* record, const char* source, int line, int kind, const char* tag,
                        bool millis, const char* format, va_list args);
std::string dump_row(const unsigned char* bytes, size_t n);
std::string dump_rows(const unsigned char* bytes, size_t length);
// Writes the ring out when SIGUSR1 arrived since the last check.
void check_dump_request();

}  // namespace tvlog
