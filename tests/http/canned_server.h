// Loopback servers for the HTTP client's tests: a thread that accepts
// connections on a free port and runs a handler on each (read the request,
// send exact bytes, close), a test owner that records posted diagnostics,
// and small helpers.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/context.h"

namespace httptest {

// Test servers run on their own thread: the CannedServer constructor opens the port and starts the
// thread, which passes each accepted connection to the handler. A handler usually calls
// read_request and then send_bytes, as OneReply does. stop() joins the thread, and what the
// handler stored is complete after that. TestOwner stands apart from the servers and collects what
// the client reports to its owner.
inline bool send_bytes(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a connection
        // closed by the client into an error return instead of SIGPIPE.
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads one request: the head up to the empty line (CRLF or bare LF), then a
// Content-Length body. Gives up after 10 s without data.
inline std::string read_request(int fd) {
    std::string data;
    char c;
    size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
        struct pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return data;
        // One byte at a time, so that nothing after the empty line is consumed before the body
        // length is known.
        ssize_t n = recv(fd, &c, 1, 0);
        if (n <= 0) return data;
        data += c;
        if (data.size() >= 2 && data.compare(data.size() - 2, 2, "\n\n") == 0) head_end = data.size();
        if (data.size() >= 4 && data.compare(data.size() - 4, 4, "\r\n\r\n") == 0) head_end = data.size();
    }
    size_t length = 0;
    size_t at = 0;
    while (true) {
        size_t line_end = data.find('\n', at);
        if (line_end == std::string::npos || line_end >= head_end) break;
        std::string line = data.substr(at, line_end - at);
        // For "Content-Length: 12" the text from offset 15 is " 12"; stoul skips the blank and
        // stops at a CR. Without this header the length stays 0 and no body is read.
        if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) length = std::stoul(line.substr(15));
        at = line_end + 1;
    }
    while (data.size() < head_end + length) {
        char buffer[4096];
        struct pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        // Never asks for more than the rest of the body: with a head of 50 bytes and a length of
        // 12, reading ends at 62 and later bytes stay in the socket.
        ssize_t n = recv(fd, buffer, std::min(sizeof buffer, head_end + length - data.size()), 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

// Accepts connections one after another on 127.0.0.1 and runs the handler
// on each; the handler's connection is closed afterwards.
class CannedServer {
public:
    using Handler = std::function<void(int fd, int index)>;

    explicit CannedServer(Handler handler, int connections = 1) : handler_(std::move(handler)) {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listen_fd_, 16);
        // The port was left at 0, so the system chose a free one, and getsockname tells which. The
        // socket already listens here, so a client can connect as soon as the constructor returns.
        socklen_t length = sizeof address;
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, connections] {
            for (int i = 0; i < connections; ++i) {
                struct pollfd p {listen_fd_, POLLIN, 0};
                // The thread ends after 15 s without a connection, even if fewer than the
                // requested number came.
                if (poll(&p, 1, 15000) <= 0) return;
                int fd = accept(listen_fd_, nullptr, nullptr);
                if (fd < 0) return;
                handler_(fd, i);
                shutdown(fd, SHUT_RDWR);
                close(fd);
                // Counted after the handler has returned and the connection is closed, so a client
                // may see its reply before accepted() rises.
                accepted_.fetch_add(1);
            }
        });
    }
    ~CannedServer() {
        stop();
    }
    void stop() {
        if (thread_.joinable()) {
            // Wakes a thread still waiting in poll or accept; a running handler is finished first
            // by the join. The descriptor is closed only after the join, so the thread never uses
            // a closed one. A second call does nothing.
            shutdown(listen_fd_, SHUT_RDWR);
            thread_.join();
        }
        if (listen_fd_ >= 0) close(listen_fd_);
        listen_fd_ = -1;
    }
    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }
    std::string url(const std::string& path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// A server that answers one request with exact bytes; the request it read is
// kept.
struct OneReply {
    std::string reply;
    std::string request;
    std::mutex lock;
    // Must stay the last member: its thread uses the reply, request and lock, which are therefore
    // constructed before it starts and destroyed after it is joined.
    CannedServer server;
    explicit OneReply(std::string bytes)
        : reply(std::move(bytes)), server([this](int fd, int) {
              std::string r = read_request(fd);
              {
                  std::lock_guard<std::mutex> hold(lock);
                  request = r;
              }
              send_bytes(fd, reply);
          }) {}
    std::string received() {
        // Call this after the client's exchange, since stopping earlier can end the server before
        // it accepts the connection.
        server.stop();
        std::lock_guard<std::mutex> hold(lock);
        return request;
    }
};

struct PostedError {
    std::string origin, sqlstate, message;
    int native;
};

class TestOwner : public SugarOwner {
public:
    void sugar_post_error(const char* origin, int native, const char* sqlstate, const char* message) override {
        // The braces follow the field order of PostedError, with native last, not the parameter
        // order.
        errors.push_back({origin, sqlstate, message, native});
    }
    void sugar_minute_remaining(int value) override { minute = value; }
    void sugar_day_remaining(int value) override { day = value; }
    std::string messages() const {
        std::string all;
        for (const auto& e : errors) all += e.message + "\n";
        return all;
    }
    std::vector<PostedError> errors;
    // -1 means that no value has been reported yet.
    int minute = -1, day = -1;
};

}  // namespace httptest
