// Scrambling of strings and byte blocks under a caller's key (Blowfish), for
// outside tools that keep secrets in configuration files.
#pragma once

extern "C" {
// CBC with a zero vector; output is the text with its NUL, zero padded to a
// multiple of 8 (len/8*8 + 8 bytes). -1 when size is too small, -2 without memory.
int xxfake_string(const char* text, unsigned char* out, int size, const char* key);
// Inverse of xxfake_string over length bytes; writes at most length bytes.
int xxunfake_string(const unsigned char* in, char* out, int length, const char* key);
// CFB-64; outputs have exactly the input's length and no NUL is added.
int fake_string(const char* text, unsigned char* out, int length, const char* key);
int unfake_string(const unsigned char* in, char* out, int length, const char* key);
int fake_binary(const unsigned char* in, unsigned char* out, int length, const char* key);
int unfake_binary(const unsigned char* in, unsigned char* out, int length, const char* key);
}
