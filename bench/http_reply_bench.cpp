// Reading a 10 MB chunked, gzip-coded reply: the driver's HTTP client against
// curl fetching the same reply from the same loopback server in the same run.
// Prints the ratio of the two.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "http/connect.h"
#include "http/context.h"
#include "http/request.h"
#include "http/response.h"

namespace {

// main builds one JSON body, gzips it, cuts it into chunks and hands the finished bytes to
// ReplyServer, whose thread sends them to each connection on a loopback port. The two benchmarks
// fetch that reply over a new connection per iteration and leave their mean times in
// seconds_client and seconds_curl, from which main prints the ratio. server and body_size are
// plain globals that the benchmarks read, so they must be set before the benchmarks run.
constexpr size_t kBodySize = 10u * 1024 * 1024;

// Stopping 200 bytes early leaves room for one more record, at most 159 characters, and the
// closing brackets, so the body stays just under kBodySize. The values vary with i: record 3 is
// "Account 21" with amount 39.03.
std::string make_body() {
    std::string body = "{\"records\": [";
    for (int i = 0; body.size() < kBodySize - 200; ++i) {
        char record[160];
        snprintf(record, sizeof record, "%s{\"id\": \"%08d-4e91-93bc\", \"name\": \"Account %d\", \"amount\": %d.%02d}",
                 i ? ", " : "", i, i * 7 % 1000, i * 13 % 100000, i % 100);
        body += record;
    }
    body += "]}";
    return body;
}

std::string gzip(const std::string& data) {
    z_stream zs{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own format, to agree with the Content-Encoding header.
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size for these settings, so a single deflate call with
    // Z_FINISH can take the whole input. The string is cut to the real length afterwards.
    std::string out(deflateBound(&zs, data.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string make_reply(const std::string& body) {
    std::string coded = gzip(body);
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
                        "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    char size[32];
    // Each chunk is its length in hex, the data and a line break. 40,000 coded bytes would go out
    // as 4000, 4000 and 1c40, and the zero-length chunk at the end closes the body.
    for (size_t at = 0; at < coded.size(); at += 16384) {
        size_t n = std::min<size_t>(16384, coded.size() - at);
        snprintf(size, sizeof size, "%zx\r\n", n);
        reply += size;
        // The coded data can hold null bytes, so it is appended by position and length, not as a C
        // string.
        reply.append(coded, at, n);
        reply += "\r\n";
    }
    return reply + "0\r\n\r\n";
}

// Serves the reply to every connection until stopped.
class ReplyServer {
public:
    explicit ReplyServer(std::string reply) : reply_(std::move(reply)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays 0, so the system picks a free one, and getsockname below reads back which
        // it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 16);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, when the socket is listening and the other members are set. Connections
        // are served one at a time; others wait in the listen queue.
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // The 200 ms limit lets an idle thread look at stop_ again, so the destructor
                // waits for about that long at most.
                if (poll(&p, 1, 200) <= 0) continue;
                int c = accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                std::string head;
                char ch;
                // Reads one byte at a time up to the blank line that ends the request head. The
                // content is ignored, so any path or token gets the same reply.
                while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos &&
                       recv(c, &ch, 1, 0) == 1)
                    head += ch;
                size_t done = 0;
                while (done < reply_.size()) {
                    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a
                    // client that hangs up early into an error return instead of a SIGPIPE that
                    // would end the process.
                    ssize_t n = send(c, reply_.data() + done, reply_.size() - done, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    done += static_cast<size_t>(n);
                }
                shutdown(c, SHUT_WR);
                close(c);
            }
        });
    }
    // The thread must be joined before the socket is closed, as it may still be polling it.
    ~ReplyServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

private:
    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Passes the client's error messages to stderr, so that a failed fetch shows its cause beside the
// benchmark's own error.
class NoOwner : public SugarOwner {
public:
    void sugar_post_error(const char*, int, const char*, const char* message) override {
        fprintf(stderr, "client error: %s\n", message);
    }
};

ReplyServer* server = nullptr;
size_t body_size = 0;
double seconds_client = 0, seconds_curl = 0;

void BM_ClientReadsChunkedGzipReply(benchmark::State& state) {
    NoOwner owner;
    SUGARCONTEXT* context = sugar_new_context2(&owner, "sugar", "", nullptr);
    std::string base = "http://127.0.0.1:" + std::to_string(server->port()) + "/rest/v11_4";
    sugar_set_uri(context, base.c_str());
    sugar_replace_text(&context->access_token, "token");
    context->compression = 1;
    double total = 0;
    for (auto _ : state) {
        // The time covers connecting, asking, reading and disconnecting, since curl also opens a
        // connection per run. Checking and releasing the reply are left out of this total.
        auto start = std::chrono::steady_clock::now();
        connect_to_socket(context, "127.0.0.1", server->port(), 0, nullptr, 0, nullptr, nullptr);
        SUGARREQUEST* request = sugar_new_request_target(context, "Accounts");
        sugar_request_post(request);
        SUGARRESPONSE* response = sugar_response_read(context);
        disconnect_from_socket(context);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The size is compared with the uncompressed body, so a reply that was cut off or not
        // decoded fails the benchmark.
        if (!response || static_cast<size_t>(response->size) != body_size) state.SkipWithError("incomplete reply");
        sugar_release_response(response);
        sugar_release_request(request);
    }
    seconds_client = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body_size));
    sugar_release_context(context);
}

void BM_CurlReadsChunkedGzipReply(benchmark::State& state) {
    std::string command = "curl -s --compressed -o /dev/null -w '%{size_download}' http://127.0.0.1:" +
                          std::to_string(server->port()) + "/rest/v11_4/Accounts";
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // Starting the shell and curl is part of the measured time. curl prints the -w text after
        // the transfer, so fgets waits for it, and pclose then waits for the process to exit.
        FILE* pipe = popen(command.c_str(), "r");
        char out[64] = {};
        if (!pipe || !fgets(out, sizeof out, pipe)) state.SkipWithError("curl did not run");
        if (pipe) pclose(pipe);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    seconds_curl = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body_size));
}

// Wall-clock time is used because curl works in another process, whose CPU time would not count
// here.
BENCHMARK(BM_ClientReadsChunkedGzipReply)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlReadsChunkedGzipReply)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::string body = make_body();
    body_size = body.size();
    ReplyServer reply_server(make_reply(body));
    server = &reply_server;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Either time stays 0 when its benchmark was filtered out, and then there is no ratio to
    // print. Below 1 the client is faster: 30 ms against 40 ms gives 0.75.
    if (seconds_client > 0 && seconds_curl > 0)
        printf("client / curl time ratio: %.2f (client %.1f ms, curl %.1f ms per 10 MB reply)\n",
               seconds_client / seconds_curl, seconds_client * 1000, seconds_curl * 1000);
    server = nullptr;
    return 0;
}
