// TLS for the client: one OpenSSL client context per link (SUGARSSL), one
// session per connection. The server's chain is verified against the "cert"
// location (or the system's CA store), its host name is checked and sent as
// SNI.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "http/context.h"

struct SUGARSSL {
    const struct ssl_method_st* method = nullptr;
    struct ssl_ctx_st* ctx = nullptr;
    bool default_paths_loaded = false;
};

SUGARSSL* sugar_ssl_init();
void sugar_ssl_term(SUGARSSL* ssl);
// 0 secured, -6 failed (diagnostics posted; the context is left without a
// session and the caller closes the socket).
int sugar_ssl_handshake(SUGARCONTEXT* context, SUGARSSL* ssl);
// Sends all bytes (through the session when there is one); the count sent, or
// -1 on failure.
ssize_t sugar_ssl_send(SUGARCONTEXT* context, const void* bytes, size_t length);
// One read: bytes read, 0 at end of stream, negative on failure.
ssize_t sugar_ssl_read(SUGARCONTEXT* context, void* buffer, size_t size);
int sugar_ssl_disconnect(SUGARCONTEXT* context);
// Standard Base64 without line breaks; heap text.
char* sugar_base64_enc(const char* text);
