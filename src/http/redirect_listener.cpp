// A one-shot local listener that captures the code of an OAuth redirect.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/log.h"
#include "http/request.h"
#include "http/socket_internal.h"

namespace {

// Waits on a local port for the browser to come back from an OAuth login and picks the code out of
// the request. listen_for_response opens the socket and accept_redirect serves a single connection
// on it, answering with this page. Both return 0 in all cases, so success shows only in *code
// being non-null.
const char kPage[] = "<html><body><h2>Auth done, return to terminal window</h2></body></html>";

}  // namespace

int accept_redirect(SUGARCONTEXT*, int listen_socket, int timeout_seconds, char** code) {
    if (code) *code = nullptr;
    struct pollfd wait_for;
    wait_for.fd = listen_socket;
    wait_for.events = POLLIN;
    int ready;
    do {
        // A signal restarts the wait with the full timeout.
        ready = poll(&wait_for, 1, timeout_seconds * 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return 0;
    int peer = accept4(listen_socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return 0;
    tvsock::apply_timeouts(peer, timeout_seconds);
    char request[4096];
    ssize_t n;
    do {
        n = recv(peer, request, sizeof request - 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        close(peer);
        return 0;
    }
    // recv was given one byte less than the buffer, which leaves room for this terminator.
    request[n] = 0;
    char answer[512];
    int length = snprintf(answer, sizeof answer,
                          "HTTP/1.0 200 OK\nContent-Length: %d\nConnection: close\nContent-Type: text/html\n\n%s",
                          static_cast<int>(strlen(kPage)), kPage);
    // The page goes out before the request is examined, so the browser gets an answer even if no
    // code is found.
    tvsock::send_all(peer, answer, static_cast<size_t>(length));
    close(peer);

    std::string line(request, strcspn(request, "\r\n"));
    size_t question = line.find('?');
    if (question == std::string::npos) return 0;
    std::string query = line.substr(question + 1);
    // "GET /?state=x&code=a%2Fb HTTP/1.1" leaves "state=x&code=a%2Fb", from which the loop takes
    // "a/b".
    query = query.substr(0, query.find(' '));  // the protocol word follows the target
    size_t p = 0;
    while (p <= query.size()) {
        size_t amp = query.find('&', p);
        if (amp == std::string::npos) amp = query.size();
        std::string pair = query.substr(p, amp - p);
        size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.compare(0, eq, "code") == 0 && eq == 4) {
            std::string value = pair.substr(eq + 1);
            // Decoding turns three characters into one and never lengthens the text, so the
            // value's size plus a terminator is enough.
            std::string decoded(value.size() + 1, '\0');
            // The copy comes from strdup, so the caller frees it. The search ends at the first
            // code field even if decoding fails.
            if (from_rfc3986(value.c_str(), decoded.data()) && code) *code = strdup(decoded.c_str());
            return 0;
        }
        p = amp + 1;
    }
    return 0;
}

int listen_for_response(SUGARCONTEXT* context, char** code) {
    if (code) *code = nullptr;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    int one = 1;
    // Lets a repeated login bind the port while connections of the previous one are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(9998);
    // Bound to loopback, so only a browser on this machine can reach it; the redirect address has
    // to name port 9998 here.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 || listen(fd, 128) != 0) {
        close(fd);
        return 0;
    }
    int rc = accept_redirect(context, fd, 60, code);
    close(fd);
    return rc;
}
