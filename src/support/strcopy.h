// Copies of output strings into application buffers, ODBC style: the full
// length is always reported, at most length-1 bytes and a NUL are written, and
// the answer is 1 when the text was cut (the caller then posts 01004).
#pragma once
#include <sql.h>

#include <cstddef>
#include <cstdint>

int copy_str_buffer(SQLCHAR* target, SQLSMALLINT length, SQLSMALLINT* out_length, const char* text);
int copy_str_bufferi(SQLCHAR* target, SQLINTEGER length, SQLINTEGER* out_length, const char* text);
int copy_str_bufferl(SQLCHAR* target, SQLLEN length, SQLLEN* out_length, const char* text);
// The same for a text of known length (may hold no NUL).
int copy_bytes_buffer(SQLCHAR* target, int64_t length, int64_t* out_length, const char* text, size_t text_length);

// Bounded copy into a fixed-size field: writes at most size-1 bytes and a NUL;
// returns false when the text did not fit (the field then holds a prefix).
bool copy_fixed(char* field, size_t size, const char* text);

// Drops a multi-byte UTF-8 sequence left incomplete at the end of a
// NUL-terminated text (as a bounded copy or snprintf leaves one when it cuts
// inside a character); a complete last character stays, and so do bytes that
// no further bytes could make a character (they were not cut from one).
void trim_partial_utf8(char* text);
