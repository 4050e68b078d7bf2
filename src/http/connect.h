// TCP connections to the CRM server, directly or through an HTTP proxy
// tunnel (CONNECT, answering one 407 challenge with Basic or Digest).
#pragma once
#include <cstdint>
#include <string>

#include "http/context.h"

// Splits "http://host[:port][/path]" or "https://...". Returns the host (heap
// text, the caller frees it) or none for another scheme; path may be none.
char* sugar_extract_host(const char* uri, uint16_t* port, int* tls, char** path);
// The value of a request's Host header: the host, with ":port" when the port
// is not the scheme's default (80 for http, 443 for https).
std::string sugar_host_field(const char* host, uint16_t port, int tls);

// 0 connected, -3 failed (the diagnostic is posted). The proxy is used when
// proxy_host is given.
int connect_to_socket(SUGARCONTEXT* context, const char* host, int port, int keep_open,
                      const char* proxy_host, int proxy_port, const char* proxy_user,
                      const char* proxy_password);
// Closes the connection unless it is kept open.
void disconnect_from_socket(SUGARCONTEXT* context);
// Closes the connection whether kept open or not.
void disconnect_if_needed(SUGARCONTEXT* context);
// Taken by the link around one request and its reply.
void lock_socket(SUGARCONTEXT* context);
void unlock_socket(SUGARCONTEXT* context);
