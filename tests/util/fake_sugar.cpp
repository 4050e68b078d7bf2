/*
 * Runs a Python server as a child process and drives it over loopback HTTP. The FakeSugar
 * constructor builds the command line, spawns the child, reads the ports from its first line of
 * output and pings it until it answers. From then on the fault, token, switch and log calls go
 * through control(), a plain socket exchange on the control port. stop() asks for a shutdown over
 * that same port, then falls back to signals. A pid_ of -1 means that no child is running, and
 * both control() and stop() test for it. FakeSugarTest keeps one such server for a suite and
 * clears its faults and log before each test.
 */
#include "util/fake_sugar.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <jansson.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tvtest {
namespace {

using Clock = std::chrono::steady_clock;

// The bare name works as a fallback because both spawns in this file use posix_spawnp, which
// searches PATH.
std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

std::string tool(const std::string& name) { return source_dir() + "/tools/fakesugar/" + name; }

// Runs argv to completion; returns its exit status (-1 when it could not start).
int run_command(const std::vector<std::string>& args) {
    // The pointers borrow the characters of args, which must stay unchanged until the spawn
    // returns.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // Without the retry, an interrupted wait would leave status at 0, which reads as a successful
    // exit.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal also gives -1, so callers can test for 0 alone.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int connect_loopback(int port, int timeout_ms) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. The
    // limits apply to each blocking socket call, not to the exchange as a whole.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// send() may take only part of the data, so the loop resumes at off. MSG_NOSIGNAL turns a closed
// peer into an error return; otherwise SIGPIPE could end the test process.
bool send_all(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

std::string json_text(json_t* obj, const char* key) {
    const char* s = json_string_value(json_object_get(obj, key));
    return s ? s : "";
}

// Finds "key=" in the line and reads the digits after it: with key "control", "port=41234
// control=41235" gives 41235. A missing key gives 0, which the constructor treats as no port.
int port_field(const std::string& line, const char* key) {
    std::string k = std::string(key) + "=";
    size_t at = line.find(k);
    if (at == std::string::npos) return 0;
    return std::atoi(line.c_str() + at + k.size());
}

}  // namespace

// Reads until the peer closes, so a request should ask for "Connection: close"; on a connection
// kept open, the call lasts until a recv times out. A timeout or receive error after sending does
// not throw: whatever has arrived is returned, possibly an empty string.
std::string raw_http_exchange(int port, const std::string& request, int timeout_ms) {
    int fd = connect_loopback(port, timeout_ms);
    if (fd < 0) throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    if (!send_all(fd, request)) {
        close(fd);
        throw std::runtime_error("send failed");
    }
    std::string reply;
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return reply;
}

std::string LoggedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return "";
}

// Tells an absent header from one with an empty value, since header() returns "" for both.
bool LoggedRequest::has_header(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

TestCertificates::TestCertificates(const TempDir& dir) {
    std::string d = dir.file("certs");
    // -B keeps Python from writing bytecode caches into the source tree.
    if (run_command({python(), "-B", tool("make_certs.py"), d}) != 0)
        throw std::runtime_error("make_certs.py failed (is openssl installed?)");
    ca = d + "/ca.pem";
    valid_cert = d + "/valid.pem", valid_key = d + "/valid.key";
    expired_cert = d + "/expired.pem", expired_key = d + "/expired.key";
    wrong_host_cert = d + "/wronghost.pem", wrong_host_key = d + "/wronghost.key";
    self_signed_cert = d + "/selfsigned.pem", self_signed_key = d + "/selfsigned.key";
}

FakeSugar::FakeSugar(FakeSugarOptions options) : dir_(std::make_unique<TempDir>()) {
    // database_path() builds the same file name again, so the two must change together.
    std::vector<std::string> args = {python(), "-B", tool("fakesugar.py"), "--db", dir_->file("sugar.sqlite"),
                                      "--rows", std::to_string(options.rows), "--seed",
                                      std::to_string(options.seed), "--cache-dir", "auto"};
    if (!options.tls_cert.empty()) {
        args.insert(args.end(), {"--tls-cert", options.tls_cert});
        if (!options.tls_key.empty()) args.insert(args.end(), {"--tls-key", options.tls_key});
        tls_ = true;
    }
    if (options.proxy) args.push_back("--proxy");
    if (!options.proxy_auth.empty()) args.insert(args.end(), {"--proxy-auth", options.proxy_auth});
    if (!options.config_json.empty()) args.insert(args.end(), {"--config", options.config_json});
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

    int out[2];
    // With O_CLOEXEC the child keeps neither original pipe end; the copy made on descriptor 1 by
    // dup2 does not carry the flag and survives the exec.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or read() would never report end of file when the child
    // dies early and the loop below would wait out its full deadline.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        pid_ = -1;
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    }

    // The first line names the ports; generating a large database may take a while.
    std::string line;
    auto deadline = Clock::now() + std::chrono::seconds(300);
    while (line.find('\n') == std::string::npos) {
        // The time left is worked out afresh on each pass, so output arriving in small pieces
        // cannot extend the 300 seconds.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{out[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char c[256];
        ssize_t n = read(out[0], c, sizeof c);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(c, static_cast<size_t>(n));
    }
    close(out[0]);
    port_ = port_field(line, "port");
    control_port_ = port_field(line, "control");
    proxy_port_ = port_field(line, "proxy");
    // proxy_port_ may stay 0, meaning no proxy. stop() is called by hand before throwing because
    // the destructor does not run for an object whose constructor failed.
    if (port_ <= 0 || control_port_ <= 0) {
        stop();
        throw std::runtime_error("the fake SugarCRM server did not start (first line: '" + line + "')");
    }
    // It listens before it prints; still, make sure it answers.
    for (int attempt = 0;; ++attempt) {
        try {
            control("GET", "/ping");
            break;
        } catch (const std::runtime_error&) {
            // Attempts 0 to 99 each sleep 50 ms and attempt 100 gives up: 101 tries with 5 seconds
            // of sleep. stop() handles its own runtime_error, so the bare throw still passes on
            // the one from the ping.
            if (attempt >= 100) {
                stop();
                throw;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

FakeSugar::~FakeSugar() { stop(); }

std::string FakeSugar::base_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string FakeSugar::database_path() const { return dir_->file("sugar.sqlite"); }

// extra starts on a line of its own, directly after the password line.
std::string FakeSugar::odbc_section(const std::string& dsn, const std::string& extra) const {
    return "[" + dsn + "]\nDriver=TVCRM\nuri=" + base_url() + "\nuser=" + user() + "\npassword=" + password() +
           "\n" + extra;
}

std::string FakeSugar::connection_string(const std::string& extra) const {
    return "DRIVER=TVCRM;uri=" + base_url() + ";UID=" + user() + ";PWD=" + password() + ";" + extra;
}

std::string FakeSugar::proxy_url() const {
    return proxy_port_ ? "http://127.0.0.1:" + std::to_string(proxy_port_) : "";
}

// The control port is spoken to in plain HTTP even when tls_ is set, because raw_http_exchange()
// has no TLS.
std::string FakeSugar::control(const std::string& method, const std::string& path, const std::string& body) {
    if (pid_ < 0) throw std::runtime_error("the fake SugarCRM server is not running");
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                      "Content-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string reply = raw_http_exchange(control_port_, req, 30000);
    size_t head_end = reply.find("\r\n\r\n");
    // "HTTP/1.1 " is 9 characters long, so the status code sits at offset 9. Passing this check
    // also guarantees that the compare at offset 9 stays within the string.
    if (reply.compare(0, 9, "HTTP/1.1 ") != 0 || head_end == std::string::npos)
        throw std::runtime_error("no reply from the control endpoint for " + method + " " + path);
    std::string payload = reply.substr(head_end + 4);
    // Only 200 counts as success; another code such as 204 throws, with the body as the
    // explanation.
    if (reply.compare(9, 3, "200") != 0)
        throw std::runtime_error("control " + method + " " + path + " failed: " + payload);
    return payload;
}

int FakeSugar::add_fault(const std::string& fault_json) {
    std::string reply = control("POST", "/faults", fault_json);
    json_error_t err;
    json_t* root = json_loads(reply.c_str(), 0, &err);
    // A reply that is not JSON or has no integer id gives 0. json_decref() accepts null, so that
    // path needs no branch.
    int id = root ? static_cast<int>(json_integer_value(json_object_get(root, "id"))) : 0;
    json_decref(root);
    return id;
}

void FakeSugar::clear_faults() { control("DELETE", "/faults"); }

void FakeSugar::configure(const std::string& switches_json) { control("POST", "/config", switches_json); }

void FakeSugar::expire_tokens(bool refresh_too) {
    control("POST", "/tokens/expire", refresh_too ? R"({"refresh":true})" : "{}");
}

void FakeSugar::lapse_tokens() { control("POST", "/tokens/expire", R"({"lapse":true})"); }

void FakeSugar::clear_log() { control("DELETE", "/log"); }

// The whole log is fetched and filtered here by kind. The texts are copied into each
// LoggedRequest, so the result stays valid once root is released.
std::vector<LoggedRequest> FakeSugar::requests(const std::string& kind) {
    std::string reply = control("GET", "/log");
    json_error_t err;
    json_t* root = json_loads(reply.c_str(), 0, &err);
    if (!root) throw std::runtime_error(std::string("request log is not JSON: ") + err.text);
    std::vector<LoggedRequest> out;
    size_t i;
    json_t* e;
    // A missing "requests" array has size 0 for jansson, so the result is then empty.
    json_array_foreach(json_object_get(root, "requests"), i, e) {
        LoggedRequest r;
        r.kind = json_text(e, "kind");
        if (!kind.empty() && r.kind != kind) continue;
        r.method = json_text(e, "method");
        r.target = json_text(e, "target");
        r.path = json_text(e, "path");
        r.query = json_text(e, "query");
        r.head = json_text(e, "head");
        r.body = json_text(e, "body");
        r.sni = json_text(e, "sni");
        r.outcome = json_text(e, "outcome");
        r.tls = json_is_true(json_object_get(e, "tls"));
        r.connection = static_cast<int>(json_integer_value(json_object_get(e, "connection")));
        size_t k;
        json_t* h;
        // Each header is a [name, value] pair. Order and duplicates are kept, which is what lets
        // header() return the first match.
        json_array_foreach(json_object_get(e, "headers"), k, h) {
            const char* name = json_string_value(json_array_get(h, 0));
            const char* value = json_string_value(json_array_get(h, 1));
            r.headers.emplace_back(name ? name : "", value ? value : "");
        }
        out.push_back(std::move(r));
    }
    json_decref(root);
    return out;
}

// Calling it again does nothing, as pid_ is -1 by then. pid_ must keep its value until the end,
// since control() refuses to work without it and the waits and signals need it.
void FakeSugar::stop() {
    if (pid_ < 0) return;
    try {
        if (control_port_ > 0) control("POST", "/shutdown");
    } catch (const std::runtime_error&) {
    }
    // Wait for it to finish; insist only after a grace period.
    auto reap = [this](int ms) {
        auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < until) {
            int status;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            // WNOHANG makes waitpid() return 0 while the child still runs. ECHILD means there is
            // no such child left to wait for, so it counts as finished.
            if (r == pid_ || (r < 0 && errno == ECHILD)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    // The child gets 5 seconds to exit after the shutdown request, 3 more after SIGTERM, and is
    // then killed.
    if (!reap(5000)) {
        kill(pid_, SIGTERM);
        if (!reap(3000)) {
            kill(pid_, SIGKILL);
            reap(3000);
        }
    }
    pid_ = -1;
}

FakeSugar* FakeSugarTest::shared_ = nullptr;
static std::string g_start_error;

void FakeSugarTest::SetUpTestSuite() {
    if (shared_) return;
    try {
        shared_ = new FakeSugar();
    } catch (const std::exception& e) {
        // The message is kept so that SetUp() can report it in each test; shared_ stays null
        // because the constructor threw.
        g_start_error = e.what();
    }
}

void FakeSugarTest::TearDownTestSuite() {
    delete shared_;
    // Back to null, so that the next suite using this fixture starts a server of its own.
    shared_ = nullptr;
}

void FakeSugarTest::SetUp() {
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so sugar() is not reached
    // there with a null pointer.
    ASSERT_NE(shared_, nullptr) << "the fake SugarCRM server did not start: " << g_start_error;
    shared_->clear_faults();
    shared_->clear_log();
}

FakeSugar& FakeSugarTest::sugar() { return *shared_; }

}  // namespace tvtest
