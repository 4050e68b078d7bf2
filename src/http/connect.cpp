// TCP connections: URI splitting, the direct connection, closing, and the
// socket helpers the proxy tunnel and the TLS layer share.
#include "http/connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "http/log.h"
#include "http/socket_internal.h"

// Connects a context's TCP socket, moves bytes over it and closes it, and takes server URIs apart.
// connect_to_socket first tries a kept connection, which still_open must find idle; otherwise it
// closes what is left and dials through the proxy or through open_direct. Connecting, receive and
// the context form of send_all go through wait_ready, which applies the deadline, the per-wait
// limit and the cancel flag and records in stopped why it gave up. A socket value of -1 means
// closed. The lock functions only wrap the context's mutex, so the caller decides which calls it
// covers.
char* sugar_extract_host(const char* uri, uint16_t* port, int* tls, char** path) {
    if (!uri) return nullptr;
    const char* rest;
    uint16_t default_port;
    int secure;
    if (strncmp(uri, "https://", 8) == 0) {
        rest = uri + 8;
        default_port = 443;
        secure = 1;
    } else if (strncmp(uri, "http://", 7) == 0) {
        rest = uri + 7;
        default_port = 80;
        secure = 0;
    } else {
        return nullptr;
    }
    // With "host:8443/crm/" after the scheme, the host ends at the colon, the digits give port
    // 8443 and the path comes out as "crm". Without a colon the scheme's default port stands.
    size_t host_length = strcspn(rest, ":/");
    char* host = strndup(rest, host_length);
    if (!host) return nullptr;
    uint16_t value = default_port;
    const char* p = rest + host_length;
    if (*p == ':') {
        ++p;
        unsigned long number = 0;
        while (*p >= '0' && *p <= '9') {
            number = (number * 10 + static_cast<unsigned long>(*p - '0')) & 0xFFFFFFul;
            ++p;
        }
        value = static_cast<uint16_t>(number);
        p += strcspn(p, "/");
    }
    char* prefix = nullptr;
    if (*p == '/') {
        ++p;
        size_t length = strlen(p);
        // One trailing slash is dropped, and the leading one was skipped above, so a lone "/"
        // leaves length 0 and the path stays null.
        if (length && p[length - 1] == '/') --length;
        if (length) prefix = strndup(p, length);
    }
    // The outputs are written only once the host has been copied; a null return leaves them
    // untouched. Each output pointer may be null, and a path nobody asked for is freed here.
    if (port) *port = value;
    if (tls) *tls = secure;
    if (path)
        *path = prefix;
    else
        free(prefix);
    return host;
}

namespace {

// Longest idle time after which a kept connection is not tried again.
constexpr time_t kKeptSeconds = 300;

}  // namespace

// Port 443 is left out with TLS but written as ":443" without it, and port 80 the other way round.
// A null host counts as empty text.
std::string sugar_host_field(const char* host, uint16_t port, int tls) {
    std::string field = host ? host : "";
    if (port != (tls ? 443 : 80)) field += ":" + std::to_string(port);
    return field;
}

namespace tvsock {

// Sets kernel limits on single blocking reads and writes of the descriptor, apart from the limits
// wait_ready keeps. Zero or negative seconds change nothing, so limits already set stay.
void apply_timeouts(int fd, int seconds) {
    if (seconds <= 0) return;
    struct timeval limit;
    limit.tv_sec = seconds;
    limit.tv_usec = 0;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Frees the TLS session even when the socket is already closed, then closes the socket. Setting
// socket to -1 makes a second call harmless; without it, a later close could hit an unrelated
// descriptor that was given the same number.
void close_socket(SUGARCONTEXT* context) {
    if (context->ssl) {  // a session never outlives its socket
        SSL_free(context->ssl);
        context->ssl = nullptr;
    }
    if (context->socket < 0) return;
    shutdown(context->socket, SHUT_RDWR);
    close(context->socket);
    context->socket = -1;
    context->tls_active = 0;
}

// Resolves the host to IPv4, connects within the context's bounds and leaves the socket in its
// original blocking mode. Each failure returns -3 with socket at -1, so the caller has nothing to
// clean up.
int open_direct(SUGARCONTEXT* context, const char* host, int port) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &found);
    // An unknown name is handled by the next branch with a plain "not found"; other resolver
    // failures, such as a temporary one, keep the resolver's own text in cause.
    if (rc != 0 && rc != EAI_NONAME && rc != EAI_NODATA) {
        snprintf(context->cause, sizeof context->cause, "cannot look up host %s: %s", host, gai_strerror(rc));
        post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "Failed to find host address '%s' (%d)", host, rc);
        SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_ERROR, "Failed to find host address '%s' (%d)", host, rc);
        return -3;
    }
    if (rc != 0 || !found) {
        if (found) freeaddrinfo(found);
        snprintf(context->cause, sizeof context->cause, "host %s not found", host);
        post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "Failed to find host address '%s'", host);
        SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_ERROR, "Failed to find host address '%s'", host);
        return -3;
    }
    struct sockaddr_in address;
    // The first result is used. The hints ask for AF_INET alone, so it has the size of a
    // sockaddr_in. No service was given to the lookup, so the port must be filled in afterwards,
    // in network byte order.
    memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);
    address.sin_port = htons(static_cast<uint16_t>(port));

    // SOCK_CLOEXEC keeps the socket from being inherited by programs the process starts with exec.
    context->socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (context->socket < 0) {
        post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "Failed to create socket");
        SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_ERROR, "Failed to create socket");
        return -3;
    }
    // The connection is made without blocking, so that its wait keeps to the
    // context's bounds.
    const int flags = fcntl(context->socket, F_GETFL, 0);
    fcntl(context->socket, F_SETFL, flags | O_NONBLOCK);
    int rc2 = connect(context->socket, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    int error = rc2 == 0 ? 0 : errno;
    // A connect interrupted by a signal carries on in the background just like one in progress, so
    // both wait for the socket instead of calling connect again.
    if (error == EINPROGRESS || error == EINTR) {
        if (!wait_ready(context, POLLOUT)) {
            error = errno;
        } else {
            socklen_t size = sizeof error;
            // A socket also becomes ready when its connect failed, so readiness alone proves
            // nothing; SO_ERROR holds the real outcome, 0 for success. If the wait itself gave up,
            // error comes from the errno that wait_ready set.
            if (getsockopt(context->socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        }
    }
    // Runs on success and failure alike. The connect result is already held in error, so a change
    // of errno here does no harm.
    fcntl(context->socket, F_SETFL, flags);
    if (error != 0) {
        const char* text = error == ETIMEDOUT ? "Connection timed out" : strerror(error);
        snprintf(context->cause, sizeof context->cause, "%s", text);
        if (context->stopped == SUGAR_STOP_NONE)  // a wait given up is reported by the owner
            post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "OS Error: '%s'", text);
        SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_ERROR, "connect() returns OS Error '%s'", text);
        close(context->socket);
        context->socket = -1;
        return -3;
    }
    int one = 1;
    // Sends small writes at once instead of holding them back to be joined with later data.
    setsockopt(context->socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    context->tls_active = 0;
    return 0;
}

// Peeks at one byte without blocking or consuming it. Only "nothing to read yet" counts as open: 0
// means the peer closed, and a waiting byte, in the socket or already decrypted in the TLS
// session, belongs to no new reply, so such a connection is not reused.
bool still_open(SUGARCONTEXT* context) {
    if (context->socket < 0) return false;
    if (context->ssl && SSL_pending(context->ssl) > 0) return false;
    char c;
    ssize_t n = recv(context->socket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Waits until the socket is ready, returning false only when cancelled or out of time, with errno
// and stopped set to say which. True does not promise that the next call succeeds, since a socket
// error also ends the wait.
bool wait_ready(SUGARCONTEXT* context, short events) {
    const int64_t start = sugar_now_ms();
    int64_t limit = context->deadline_ms;
    if (context->io_timeout > 0) {
        const int64_t io_limit = start + static_cast<int64_t>(context->io_timeout) * 1000;
        // The earlier limit wins. At clock 10000 with a 5 second io_timeout, the wait's own limit
        // is 15000; a deadline of 12000 stays in force, and a deadline of 0 gives way to 15000.
        if (limit == 0 || io_limit < limit) limit = io_limit;
    }
    for (;;) {
        if (context->cancel_flag && *context->cancel_flag != 0) {
            context->stopped = SUGAR_STOP_CANCEL;
            errno = ECANCELED;
            return false;
        }
        // Without a cancel flag or a limit, -1 lets poll sleep until something happens. Otherwise
        // the sleep is cut into slices so that flag and clock are looked at again.
        int slice = context->cancel_flag ? SUGAR_WAIT_SLICE_MS : -1;
        if (limit > 0) {
            const int64_t left = limit - sugar_now_ms();
            if (left <= 0) {
                context->stopped = SUGAR_STOP_TIMEOUT;
                errno = ETIMEDOUT;
                return false;
            }
            // With 40 ms left poll sleeps 40 ms; with 2000 ms left it sleeps 100 ms and the loop
            // comes round again.
            if (slice < 0 || left < slice) slice = static_cast<int>(left < SUGAR_WAIT_SLICE_MS ? left : SUGAR_WAIT_SLICE_MS);
        }
        struct pollfd p = {context->socket, events, 0};
        int rc = poll(&p, 1, slice);
        if (rc > 0) return true;
        // A poll failure other than an interruption is reported as ready, so that the caller's own
        // socket call meets the error. An expired slice or a signal repeats the loop.
        if (rc < 0 && errno != EINTR) return true;
    }
}

// Returns as soon as some bytes arrive, so callers needing a fixed amount must call again. 0 means
// the peer closed, -1 an error or a wait given up; in the latter case nothing is posted here,
// whatever post_errors says.
ssize_t receive(SUGARCONTEXT* context, void* buffer, size_t size, bool post_errors) {
    for (;;) {
        if (!wait_ready(context, POLLIN)) return -1;  // the owner reports a wait given up
        ssize_t n = recv(context->socket, buffer, size, 0);
        if (n > 0) return n;
        if (n < 0 && errno == EINTR) {
            SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_DETAIL, "Recieved EINTR");
            continue;
        }
        if (post_errors) {
            if (n == 0)
                post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "read failed (peer shutdown)");
            else if (errno == EAGAIN || errno == EWOULDBLOCK)
                post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "read failed (timed out)");
            else
                post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "read failed");
        }
        return n == 0 ? 0 : -1;
    }
}

// Works on a bare descriptor and so knows no deadline or cancel flag. MSG_NOSIGNAL turns a write
// to a closed peer into an error return instead of a SIGPIPE that could end the process.
ssize_t send_all(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < length) {
        ssize_t n = send(fd, p + done, length - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Waits before each piece, so the bounds are checked between partial sends. If 6 of 10 bytes are
// taken, the next round sends 4 from offset 6. A return of -1 does not tell how much had already
// gone out.
ssize_t send_all(SUGARCONTEXT* context, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < length) {
        if (!wait_ready(context, POLLOUT)) return -1;
        ssize_t n = send(context->socket, p + done, length - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace tvsock

// Returns 0 with a usable socket or -3. Callers can tell a reused connection by reused, which
// matters because tls_active and the TLS session are then still those of the earlier exchange.
int connect_to_socket(SUGARCONTEXT* context, const char* host, int port, int keep_open, const char* proxy_host,
                      int proxy_port, const char* proxy_user, const char* proxy_password) {
    if (!context || !host) return -3;
    context->cause[0] = 0;
    // A kept connection (and its TLS session) carries the next request while
    // the server keeps it open; one it closed is dialled again.
    if (context->keep_open) {
        if (context->socket >= 0 && time(nullptr) <= context->keep_open_until && tvsock::still_open(context)) {
            SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_DETAIL, "Connection persistent");
            context->reused = 1;
            // Each reuse restarts the idle time: a connection reused at second 1000 may be tried
            // again up to second 1300.
            context->keep_open_until = time(nullptr) + kKeptSeconds;
            return 0;
        }
        SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_DETAIL, "Persistent connection closed, reconnecting");
        context->keep_open = 0;
    }
    context->reused = 0;
    // A socket left open by an earlier exchange is closed first.
    tvsock::close_socket(context);
    int rc;
    if (proxy_host && *proxy_host) {
        rc = tvsock::connect_via_proxy(context, host, port, keep_open, proxy_host, proxy_port, proxy_user,
                                       proxy_password);
    } else {
        SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_DETAIL, "Open connection to '%s', %d", host, port);
        context->stopped = SUGAR_STOP_NONE;
        // Set before dialling, so the name is in place for the TLS handshake that may follow.
        context->peer_host = host;
        rc = tvsock::open_direct(context, host, port);
        if (rc == 0 && keep_open) {
            context->keep_open = 1;
            context->tls_active = 0;
        }
    }
    if (rc == 0 && keep_open) context->keep_open_until = time(nullptr) + kKeptSeconds;
    return rc;
}

// Ends an exchange: a kept connection stays open for the next connect_to_socket.
void disconnect_from_socket(SUGARCONTEXT* context) {
    if (!context || context->socket < 0) return;
    if (context->keep_open) {
        SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_DETAIL, "Skip Close connection (Persisting)");
        return;
    }
    SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_DETAIL, "Close connection");
    tvsock::close_socket(context);
}

// Leaves keep_open as it is; the next connect_to_socket then finds socket at -1 and dials again.
void disconnect_if_needed(SUGARCONTEXT* context) {
    if (!context || context->socket < 0) return;
    SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_DETAIL, "Close connection");
    tvsock::close_socket(context);
}

// The mutex is not recursive, so a thread that holds it must not lock it again. A null context is
// ignored.
void lock_socket(SUGARCONTEXT* context) {
    if (context) sugar_mutex_lock(&context->socket_lock);
}

void unlock_socket(SUGARCONTEXT* context) {
    if (context) sugar_mutex_unlock(&context->socket_lock);
}
