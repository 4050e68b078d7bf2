// URI splitting, direct connections and the CONNECT proxy tunnel with Basic
// and Digest answers, against loopback servers.
#include <openssl/evp.h>

#include <map>

#include "client_fixture.h"
#include "http/tls.h"

using namespace httptest;

// Each row gives a URI and the parts expected from it. Without a port the scheme decides, 80 for
// http and 443 for https, while a port that is no number, as in "h:abc", gives 0 and not the
// default. The path comes back without its outer slashes: "/base/" becomes "base", "/a/b" becomes
// "a/b", and a lone "/" gives a null path, just like no path.
TEST(ExtractHost, SplitsSchemeHostPortAndPath) {
    struct Case {
        const char* uri;
        const char* host;
        int port, tls;
        const char* path;
    } cases[] = {
        {"https://crm.example.com:8443/base/", "crm.example.com", 8443, 1, "base"},
        {"http://crm.example.com", "crm.example.com", 80, 0, nullptr},
        {"https://h/a/b", "h", 443, 1, "a/b"},
        {"http://h:abc/x", "h", 0, 0, "x"},
        {"http://h/", "h", 80, 0, nullptr},
    };
    for (const auto& c : cases) {
        // The start values 1 and -1 match no row, so an output that the function forgot to write
        // fails the comparison.
        uint16_t port = 1;
        int tls = -1;
        char* path = nullptr;
        char* host = sugar_extract_host(c.uri, &port, &tls, &path);
        ASSERT_NE(host, nullptr) << c.uri;
        EXPECT_STREQ(host, c.host) << c.uri;
        EXPECT_EQ(port, c.port) << c.uri;
        EXPECT_EQ(tls, c.tls) << c.uri;
        if (c.path)
            EXPECT_STREQ(path, c.path) << c.uri;
        else
            EXPECT_EQ(path, nullptr) << c.uri;
        // Host and path are separate heap strings that belong to the caller. The path may be null,
        // which free accepts.
        free(host);
        free(path);
    }
    for (const char* bad : {"ftp://h", "HTTPS://h", "h:80", ""}) EXPECT_EQ(sugar_extract_host(bad, nullptr, nullptr, nullptr), nullptr);
}

class ConnectTest : public ClientTest {};

// The .invalid top-level domain is reserved and never resolves, so the lookup fails on any
// network. A failed connect returns -3, posts a single error to the owner and leaves the socket at
// -1.
TEST_F(ConnectTest, UnknownHostPostsOneConnectionError) {
    EXPECT_EQ(connect_to_socket(context, "no-such-host.invalid", 80, 0, nullptr, 0, nullptr, nullptr), -3);
    ASSERT_EQ(owner.errors.size(), 1u);
    EXPECT_EQ(owner.errors[0].sqlstate, "08001");
    EXPECT_EQ(owner.errors[0].origin, "Tavelin Marlpit Driver");
    EXPECT_EQ(owner.errors[0].native, 0);
    // rfind with position 0 is a prefix test. Text after the quoted host name is left unchecked.
    EXPECT_EQ(owner.errors[0].message.rfind("Failed to find host address 'no-such-host.invalid'", 0), 0u);
    EXPECT_EQ(context->socket, -1);
}

TEST_F(ConnectTest, RefusedConnectionReportsTheSystemError) {
    int port;
    {
        // The server lives just long enough to be given a port. Once the block ends nothing
        // listens there, so the connect below is refused and does not time out.
        CannedServer closed([](int, int) {}, 0);
        port = closed.port();
    }
    EXPECT_EQ(connect_to_socket(context, "127.0.0.1", port, 0, nullptr, 0, nullptr, nullptr), -3);
    ASSERT_EQ(owner.errors.size(), 1u);
    // The quoted part is the system's own text for the error, so this expectation depends on the
    // platform's wording.
    EXPECT_EQ(owner.errors[0].message, "OS Error: 'Connection refused'");
    EXPECT_EQ(context->socket, -1);
}

TEST_F(ConnectTest, SilentServerDoesNotHangWhenATimeOutIsSet) {
    CannedServer silent([](int fd, int) {
        // The request is read first, so the client gets past sending and has to wait for a reply.
        // The 5000 ms hold must outlast the client's time-out, or the closing connection would end
        // the wait instead. A client that hangs up makes the descriptor readable, which ends the
        // poll early.
        read_request(fd);
        struct pollfd p {fd, POLLIN, 0};
        poll(&p, 1, 5000);  // holds the connection, answers nothing
    });
    sugar_set_timeout(context, 1);
    SUGARRESPONSE* response = exchange(silent);
    EXPECT_EQ(response, nullptr);
    EXPECT_STREQ(sugar_last_read_error(context), "no reply from the server");
}

TEST_F(ConnectTest, KeepOpenReusesTheSocketUntilClosed) {
    // No request is sent in this test, so the handler sits in read_request and keeps its end open
    // while the client side is examined.
    CannedServer server([](int fd, int) { read_request(fd); });
    // The fourth argument, 1 here and 0 in the other tests, asks for the socket to be kept open.
    // The second call then succeeds with the descriptor it finds in the context.
    ASSERT_EQ(connect_to_socket(context, "127.0.0.1", server.port(), 1, nullptr, 0, nullptr, nullptr), 0);
    int socket = context->socket;
    ASSERT_EQ(connect_to_socket(context, "127.0.0.1", server.port(), 1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(context->socket, socket);
    disconnect_from_socket(context);
    EXPECT_EQ(context->socket, socket) << "a kept-open socket survives disconnect_from_socket";
    // disconnect_from_socket leaves a kept-open socket alone, so this is the call that really
    // closes one. Code that asks for keep-open has to end with it.
    disconnect_if_needed(context);
    EXPECT_EQ(context->socket, -1);
}

namespace {

// Returns the digest as 32 lower-case hex digits, the form in which Digest authentication feeds
// one hash into the next.
std::string md5(const std::string& text) {
    unsigned char d[16];
    unsigned n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
    // 32 digits and the terminator. Each snprintf writes two digits and a NUL, and the next round
    // overwrites that NUL, so the limit of 3 never passes the end: the last write covers hex[30]
    // to hex[32].
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

// Splits the Digest answer of a request into its name and value pairs. The map is empty when the
// request has no such header, which accept takes as a missing answer.
std::map<std::string, std::string> digest_fields(const std::string& request) {
    std::map<std::string, std::string> f;
    size_t at = request.find("Proxy-Authorization: Digest ");
    if (at == std::string::npos) return f;
    // 28 is the length of "Proxy-Authorization: Digest ", so the line starts at the first field
    // name and ends before the CRLF.
    std::string line = request.substr(at + 28, request.find("\r\n", at) - at - 28);
    size_t p = 0;
    while (p < line.size()) {
        size_t eq = line.find('=', p);
        if (eq == std::string::npos) break;
        std::string name = line.substr(p, eq - p);
        std::string value;
        // A quoted value runs to its closing quote, so a comma inside it does not split the field:
        // realm="r, with comma" gives the value r, with comma. An unquoted value such as
        // nc=00000001 ends at the next comma or at the end of the line.
        if (line[eq + 1] == '"') {
            size_t close = line.find('"', eq + 2);
            value = line.substr(eq + 2, close - eq - 2);
            p = close + 1;
        } else {
            size_t comma = line.find(',', eq);
            value = line.substr(eq + 1, comma == std::string::npos ? std::string::npos : comma - eq - 1);
            p = comma == std::string::npos ? line.size() : comma;
        }
        f[name] = value;
        // Moves over the comma and blank to the next name. Nothing left means that the last field
        // has been read.
        p = line.find_first_not_of(", ", p);
        if (p == std::string::npos) break;
    }
    return f;
}

// A proxy that demands credentials, checks the answer as a proxy would and
// then carries one HTTP reply through the "tunnel".
struct FakeProxy {
    std::string challenge;  // the Proxy-Authenticate value; empty: no 407
    bool close_after_challenge = false;
    // The CONNECT requests in order of arrival, counted over both connections when the client
    // dials again. The request sent through the tunnel is not added.
    std::vector<std::string> requests;
    std::string verdict;
    // Declared last on purpose. The handler uses the other members through this, so they must be
    // constructed before the server and destroyed after it.
    CannedServer server;

    // With close_after the server is given 2 connections instead of 1, because the client has to
    // come back on a new one to answer the challenge.
    explicit FakeProxy(std::string challenge_value, bool close_after = false)
        : challenge(std::move(challenge_value)),
          close_after_challenge(close_after),
          server([this](int fd, int) { serve(fd); }, close_after ? 2 : 1) {}

    // Recomputes the answer from the password the proxy knows and compares it with the one sent.
    // The Basic test includes the CRLF, so a longer encoded value that merely starts the same does
    // not match.
    bool accept(const std::string& request) {
        if (request.find("Proxy-Authorization: Basic ") != std::string::npos)
            return request.find("Proxy-Authorization: Basic dXNlcjpwYXNz\r\n") != std::string::npos;  // user:pass
        auto f = digest_fields(request);
        if (f.empty()) return false;
        // The realm comes from the client's own fields, so a realm that was parsed wrongly but
        // used consistently would still match here. Reading a missing field through operator[]
        // gives an empty string, which is how the absence of qop or algorithm is seen below.
        std::string ha1 = md5("user:" + f["realm"] + ":pass");
        // MD5-sess hashes the first result again with both nonces, so the client must use the same
        // cnonce here and in the final hash.
        if (f["algorithm"] == "MD5-sess") ha1 = md5(ha1 + ":" + f["nonce"] + ":" + f["cnonce"]);
        // auth-int also covers the message body. A CONNECT has none, so the hash of an empty
        // string stands in its place.
        std::string ha2 = f["qop"] == "auth-int" ? md5("CONNECT:" + f["uri"] + ":" + md5("")) : md5("CONNECT:" + f["uri"]);
        // Without qop the nonce count, cnonce and qop stay out of the hash. A client that mixed
        // the two forms would be refused.
        std::string expected = f["qop"].empty()
                                   ? md5(ha1 + ":" + f["nonce"] + ":" + ha2)
                                   : md5(ha1 + ":" + f["nonce"] + ":" + f["nc"] + ":" + f["cnonce"] + ":" + f["qop"] + ":" + ha2);
        // The uri has to be the host:port pair of the CONNECT line, not a path.
        return f["response"] == expected && f["username"] == "user" && f["uri"] == "crm.example.com:443";
    }

    // Serves one connection. The first CONNECT gets the challenge, the next one is judged by
    // accept, and success is followed by one exchange through the tunnel. With an empty challenge
    // the first CONNECT is accepted at once.
    void serve(int fd) {
        for (;;) {
            std::string request = read_request(fd);
            if (request.empty()) return;
            requests.push_back(request);
            // requests belongs to the proxy and not to the connection, so after a close the
            // CONNECT on the new connection counts as the second and is checked, not challenged
            // again.
            bool first = requests.size() == 1;
            if (!challenge.empty() && first) {
                // The 5-byte body makes the client read past it. Left unread on a connection that
                // stays open, "nope!" would stand before the status line of the next reply.
                send_bytes(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " + challenge +
                                   "\r\nContent-Length: 5\r\n" + (close_after_challenge ? "Connection: close\r\n" : "") +
                                   "\r\nnope!");
                if (close_after_challenge) return;
                continue;
            }
            if (!challenge.empty() && !accept(request)) {
                verdict = "refused";
                send_bytes(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            verdict = "accepted";
            send_bytes(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
            // From here on the connection belongs to the tunnelled exchange. Its request is read,
            // so that the reply does not come before it, but it is not examined.
            std::string tunnelled = read_request(fd);
            send_bytes(fd, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\ntunnel!");
            return;
        }
    }
};

}  // namespace

// Runs one whole request through the tunnel for each kind of challenge. When the proxy offers
// "auth,auth-int" the client is expected to choose auth.
TEST_F(ConnectTest, ProxyTunnelAnswersBasicAndDigestChallenges) {
    struct Case {
        const char* name;
        std::string challenge;
        // Null where the answer carries no qop to compare, which skips the checks of qop and nc.
        const char* qop_sent;
    } cases[] = {
        {"no challenge", "", nullptr},
        {"basic", "Basic realm=\"proxy\"", nullptr},
        {"digest without qop", "Digest realm=\"r1\", nonce=\"n1\"", nullptr},
        {"digest qop auth", "Digest realm=\"r, with comma\", nonce=\"abc\", qop=\"auth\", algorithm=MD5", "auth"},
        {"digest auth-int", "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", "auth-int"},
        {"digest auth,auth-int", "Digest realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\", algorithm=MD5", "auth"},
        {"digest MD5-sess", "Digest realm=\"r\", nonce=\"n2\", qop=\"auth\", algorithm=MD5-sess, opaque=\"op\"", "auth"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProxy proxy(c.challenge);
        // The fixture's context and owner serve all rows, so errors of an earlier row must not
        // show up in this one's failure text.
        owner.errors.clear();
        ASSERT_EQ(connect_to_socket(context, "crm.example.com", 443, 0, "127.0.0.1", proxy.server.port(), "user", "pass"), 0)
            << owner.messages();
        // The peer is the host behind the tunnel, although the socket is connected to 127.0.0.1.
        EXPECT_EQ(context->peer_host, "crm.example.com");
        // An http address and no TLS handshake: the request crosses the tunnel as plain text, even
        // though the CONNECT named port 443.
        sugar_set_uri(context, "http://crm.example.com/rest");
        sugar_replace_text(&context->access_token, "t");
        SUGARREQUEST* request = sugar_new_request_target(context, "Accounts");
        sugar_request_post(request);
        sugar_release_request(request);
        SUGARRESPONSE* response = sugar_response_read(context);
        ASSERT_NE(response, nullptr);
        EXPECT_STREQ(response->body, "tunnel!");
        sugar_release_response(response);
        disconnect_from_socket(context);
        // The handler fills requests and verdict while the client runs, so the server is stopped
        // before they are read.
        proxy.server.stop();
        ASSERT_FALSE(proxy.requests.empty());
        EXPECT_EQ(proxy.requests[0].rfind("CONNECT crm.example.com:443 HTTP/1.1\r\nHost: crm.example.com:443\r\nUser-Agent: zaRURA/1.0\r\n", 0), 0u);
        if (!c.challenge.empty()) {
            // One CONNECT without credentials and one with the answer. A third would mean that the
            // answer was not taken at the first attempt.
            ASSERT_EQ(proxy.requests.size(), 2u);
            EXPECT_EQ(proxy.verdict, "accepted");
            auto f = digest_fields(proxy.requests[1]);
            if (c.qop_sent) {
                EXPECT_EQ(f["qop"], c.qop_sent);
                // Each row brings a new challenge, so its nonce is used for the first time and the
                // count starts at 1, written as eight hex digits.
                EXPECT_EQ(f["nc"], "00000001");
            }
            if (c.challenge.find("algorithm=") != std::string::npos) {
                EXPECT_FALSE(f["algorithm"].empty());
            }
            // opaque has no part in the hash, so accept would not notice its loss. It has to be
            // returned unchanged, hence the separate check.
            if (c.challenge.find("opaque") != std::string::npos) {
                EXPECT_EQ(f["opaque"], "op");
            }
        }
    }
}

// After "Connection: close" the answer cannot go out on the old socket. The client has to connect
// a second time and still answer the challenge from the first connection, which makes two accepted
// connections.
TEST_F(ConnectTest, ProxyThatClosesAfterItsChallengeIsDialledAgain) {
    FakeProxy proxy("Digest realm=\"r\", nonce=\"n\", qop=\"auth\"", true);
    ASSERT_EQ(connect_to_socket(context, "crm.example.com", 443, 0, "127.0.0.1", proxy.server.port(), "user", "pass"), 0)
        << owner.messages();
    disconnect_from_socket(context);
    proxy.server.stop();
    EXPECT_EQ(proxy.server.accepted(), 2);
    EXPECT_EQ(proxy.verdict, "accepted");
}

// Each reply ends the attempt with -3, a closed socket and its own message. Missing credentials,
// an unusable scheme and an unknown algorithm or qop are all found before a second CONNECT goes
// out.
TEST_F(ConnectTest, ProxyFailuresGiveTheirMessages) {
    struct Case {
        const char* name;
        std::string reply;  // the proxy's first answer
        const char* user;
        const char* password;
        const char* message;
    } cases[] = {
        {"unknown algorithm",
         "HTTP/1.1 407 P\r\nProxy-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256\r\n\r\n", "user", "pass",
         "Conection to proxy failed - unknown algorithm"},
        {"unknown qop", "HTTP/1.1 407 P\r\nProxy-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"bogus\"\r\n\r\n", "user",
         "pass", "Conection to proxy failed - unknown qop"},
        {"no user", "HTTP/1.1 407 P\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n", nullptr, "pass",
         "Proxy Auth requested, but no username"},
        {"no password", "HTTP/1.1 407 P\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n", "user", nullptr,
         "Proxy Auth requested, but no password"},
        {"no scheme", "HTTP/1.1 407 P\r\n\r\n", "user", "pass", "Proxy Auth requested, but no Scheme"},
        {"other scheme", "HTTP/1.1 407 P\r\nProxy-Authenticate: NTLM\r\n\r\n", "user", "pass",
         "Proxy Auth: Unsupported Scheme >NTLM<"},
        {"redirect", "HTTP/1.1 302 Found\r\n\r\n", "user", "pass", "Conection to proxy failed 302"},
        {"no answer", "", "user", "pass", "Conection to proxy failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneReply proxy(c.reply);
        owner.errors.clear();
        EXPECT_EQ(connect_to_socket(context, "crm.example.com", 443, 0, "127.0.0.1", proxy.server.port(), c.user, c.password),
                  -3);
        EXPECT_EQ(context->socket, -1);
        ASSERT_FALSE(owner.errors.empty());
        // The last error posted is the one compared, so a row may post others before it.
        EXPECT_EQ(owner.errors.back().message, c.message);
        EXPECT_EQ(owner.errors.back().sqlstate, "08001");
        // No row may lead to a second connection, since none of these failures is worth another
        // attempt.
        EXPECT_EQ(proxy.server.accepted() <= 1, true);
        EXPECT_EQ(proxy.received().find("Proxy-Authorization"), std::string::npos) << "one CONNECT only";
    }
}

// The rows cover padding: 3 and 9 input bytes need none, 2 bytes end in "=", and empty input gives
// an empty string and not null. The result is a heap string that the caller frees.
TEST(Base64, EncodesWithoutLineBreaks) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"abc", "YWJj"}, {"", ""}, {"ab", "YWI="}, {"user:pass", "dXNlcjpwYXNz"}};
    for (const auto& c : cases) {
        char* encoded = sugar_base64_enc(c.in);
        EXPECT_STREQ(encoded, c.out);
        free(encoded);
    }
    // 300 bytes make 100 groups of three and so 400 characters, long enough for an encoder that
    // wraps its lines to show a newline. A line break inside the value would cut an HTTP header in
    // two.
    std::string longer(300, 'q');
    char* encoded = sugar_base64_enc(longer.c_str());
    EXPECT_EQ(strchr(encoded, '\n'), nullptr);
    EXPECT_EQ(strlen(encoded), 400u);
    free(encoded);
}
