// Socket helpers shared by the direct connection, the proxy tunnel and TLS.
#pragma once
#include <sys/types.h>

#include <cstddef>

#include "http/context.h"

namespace tvsock {

// Send and receive time-outs of a socket (seconds; 0 leaves it blocking).
void apply_timeouts(int fd, int seconds);
// Shuts the context's socket down, closes it and frees any TLS session.
void close_socket(SUGARCONTEXT* context);
// False when a kept connection can no longer carry a request: the peer
// closed it, reset it, or sent bytes nobody asked for.
bool still_open(SUGARCONTEXT* context);
// Looks the host up and connects the context's socket; 0 or -3 (posted).
int open_direct(SUGARCONTEXT* context, const char* host, int port);
// Waits until the context's socket is ready for events (POLLIN, POLLOUT)
// within the context's bounds: its deadline, its cancel flag and the
// per-wait io_timeout. True when ready (or when poll itself fails: the I/O
// call that follows reports it); false when a bound stopped the wait, with
// context->stopped saying which and errno ETIMEDOUT or ECANCELED.
bool wait_ready(SUGARCONTEXT* context, short events);
// One recv with EINTR retry, after wait_ready: bytes, 0 at end of stream, -1
// on failure. With post_errors a failure or end of stream posts "read
// failed ...".
ssize_t receive(SUGARCONTEXT* context, void* buffer, size_t size, bool post_errors);
// Sends every byte (no SIGPIPE); the length, or -1. The context form waits
// for the socket within the context's bounds.
ssize_t send_all(int fd, const void* data, size_t length);
ssize_t send_all(SUGARCONTEXT* context, const void* data, size_t length);
int connect_via_proxy(SUGARCONTEXT* context, const char* host, int port, int keep_open, const char* proxy_host,
                      int proxy_port, const char* proxy_user, const char* proxy_password);

}  // namespace tvsock
