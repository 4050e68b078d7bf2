// TLS handshakes against an in-process TLS server with certificates made by
// the openssl command: chain and host name verification and their messages.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <csignal>
#include <cstdlib>

#include "client_fixture.h"
#include "http/log.h"
#include "http/tls.h"
#include "util/test_util.h"

using namespace httptest;

namespace {

// Certificates for every case, made once for the whole program.
class Certificates {
public:
    static Certificates& get() {
        // The function-local static runs the script on the first call only, so the tests share one
        // set of files, and the temporary directory object lives until the program ends.
        static Certificates instance;
        return instance;
    }
    std::string path(const std::string& name) const { return dir_.file(name); }
    bool ok() const { return ok_; }

private:
    // One CA signs three certificates from the same srv.csr, so good.pem, wrong.pem and
    // expired.pem all pair with srv.key and differ only in serial, names or dates. The two
    // self-signed certificates have keys of their own.
    Certificates() {
        const std::string d = dir_.path();
        // With -nodes the private keys are written without a passphrase, so make_ctx can load them
        // without a prompt.
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        // Because of set -e the first failing command ends the script with a non-zero status. A
        // lifetime of -1 days puts the end date of expired.pem before the moment it is made. The
        // final rehash adds the hash-named links by which OpenSSL looks up a CA in a directory;
        // without them cadir could not serve as a CA location.
        std::string script =
            "set -e; cd '" + d + "';"
            "openssl req -x509" + ec + "-keyout ca.key -out ca.pem -days 30 -subj '/CN=Test CA'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign;"
            "openssl req" + ec + "-keyout srv.key -out srv.csr -subj /CN=localhost;"
            "echo 'subjectAltName=DNS:localhost,IP:127.0.0.1' > good.ext;"
            "echo 'subjectAltName=DNS:other.example.com' > wrong.ext;"
            "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 30 -extfile good.ext -out good.pem;"
            "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -set_serial 3 -days 30 -extfile wrong.ext -out wrong.pem;"
            "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -set_serial 4 -days -1 -extfile good.ext -out expired.pem;"
            "openssl req -x509" + ec + "-keyout self.key -out self.pem -days 30 -subj /CN=localhost"
            " -addext subjectAltName=DNS:localhost,IP:127.0.0.1;"
            "openssl req -x509" + ec + "-keyout selfwrong.key -out selfwrong.pem -days 30 -subj /CN=other.example.com"
            " -addext subjectAltName=DNS:other.example.com;"
            "mkdir cadir; cp ca.pem cadir/; openssl rehash cadir"
            ") >/dev/null 2>&1";
        // The opening parenthesis added here pairs with the one that closes the script, so the
        // redirection silences all of its commands. A missing openssl command gives a non-zero
        // status, ok_ stays false and SetUp skips the test.
        ok_ = system(("(" + script).c_str()) == 0;
    }
    tvtest::TempDir dir_;
    bool ok_ = false;
};

// Serves one TLS connection with the given certificate: reads a request and
// answers with a short reply.
struct TlsServer {
    // Declared before server because members are initialized in declaration order: the context
    // must exist before a connection can reach serve.
    SSL_CTX* ctx;
    CannedServer server;
    TlsServer(const std::string& cert, const std::string& key)
        : ctx(make_ctx(cert, key)), server([this](int fd, int) { serve(fd); }) {}
    ~TlsServer() {
        // Stopping comes first, since serve creates its session from ctx and must not run once
        // that is freed.
        server.stop();
        SSL_CTX_free(ctx);
    }
    static SSL_CTX* make_ctx(const std::string& cert, const std::string& key) {
        // This holds for the whole process and outlasts the server, which is why the test of a
        // closing server sets the default action again for itself.
        signal(SIGPIPE, SIG_IGN);  // the test server writes with plain write()
        SSL_CTX* c = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(c, cert.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(c, key.c_str(), SSL_FILETYPE_PEM);
        return c;
    }
    // A client that refuses the certificate makes SSL_accept fail; the request part is then
    // skipped and only the session is freed.
    void serve(int fd) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
            // The name is null when the client sent no server name, and a std::string cannot be
            // built from null.
            sni = name ? name : "";
            std::string request;
            char buffer[1024];
            // The blank line that ends the headers may be split between two reads, so the search
            // covers all the text gathered so far. A closed or failed connection ends the loop as
            // well.
            while (request.find("\r\n\r\n") == std::string::npos) {
                int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            // Content-Length must stay equal to the size of the body: {"ok": true} is 12 bytes.
            const char reply[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 12\r\n\r\n{\"ok\": true}";
            if (!request.empty()) SSL_write(ssl, reply, static_cast<int>(strlen(reply)));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        // OpenSSL keeps its error queue per thread, so entries left by a failed accept could be
        // taken for the result of a later connection served on the same thread.
        ERR_clear_error();
    }
    // Filled in by serve while the client runs; a test stops the server before reading it.
    std::string sni;
};

}  // namespace

class TlsTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        // A skip here also leaves out the test body, but TearDown still runs, and ssl is then
        // still null.
        if (!Certificates::get().ok()) GTEST_SKIP() << "the openssl command could not make certificates";
        ssl = sugar_ssl_init();
        ASSERT_NE(ssl, nullptr);
    }
    void TearDown() override {
        sugar_ssl_term(ssl);
        ClientTest::TearDown();
    }
    std::string cert(const std::string& name) { return Certificates::get().path(name); }

    // Connects to the server by host name, runs the handshake and, when it
    // succeeds, one request. Returns the handshake result.
    int handshake(TlsServer& server, const char* host, const std::string& ca, std::string* body = nullptr) {
        // The old string is released before its pointer is overwritten, as a test may call this
        // helper more than once. An empty ca leaves the pointer null, which stands for no cert
        // setting.
        sugar_release_string(context->ca_location);
        context->ca_location = ca.empty() ? nullptr : sugar_create_string_from_cstr(ca.c_str());
        // Clearing here means that the messages a test examines come from this attempt alone.
        owner.errors.clear();
        // The value -100 keeps a failed TCP connection apart from the 0 and -6 that the tests
        // expect of the handshake itself.
        if (connect_to_socket(context, host, server.server.port(), 0, nullptr, 0, nullptr, nullptr) != 0) return -100;
        int rc = sugar_ssl_handshake(context, ssl);
        if (rc == 0) {
            EXPECT_NE(context->ssl, nullptr);
            sugar_set_uri(context, "https://localhost/rest");
            sugar_replace_text(&context->access_token, "t");
            SUGARREQUEST* request = sugar_new_request_target(context, "Accounts");
            sugar_request_post(request);
            sugar_release_request(request);
            SUGARRESPONSE* response = sugar_response_read(context);
            // The text is copied before the response that holds it is released. Without a
            // response, *body keeps its old value and the caller's comparison fails.
            if (response && body) *body = response->body ? response->body : "";
            sugar_release_response(response);
            // The TLS session is ended while its socket is still open; the socket is closed below
            // on both paths.
            sugar_ssl_disconnect(context);
        } else {
            EXPECT_EQ(context->ssl, nullptr) << "a failed handshake leaves no session";
        }
        disconnect_from_socket(context);
        return rc;
    }

    SUGARSSL* ssl = nullptr;
};

TEST_F(TlsTest, CertificateSignedByTheConfiguredCaIsAcceptedWithSni) {
    // The CA is given once as a file and once as a directory, with the same result expected of
    // both.
    for (const std::string& ca : {cert("ca.pem"), cert("cadir")}) {
        SCOPED_TRACE(ca);
        TlsServer server(cert("good.pem"), cert("srv.key"));
        std::string body;
        EXPECT_EQ(handshake(server, "localhost", ca, &body), 0) << owner.messages();
        EXPECT_EQ(body, "{\"ok\": true}");
        // The server is stopped first so that serve is no longer writing sni when it is compared.
        server.server.stop();
        EXPECT_EQ(server.sni, "localhost");
    }
}

TEST_F(TlsTest, CertificateProblemsAreRefusedWithTheirMessages) {
    // Each row spoils one thing and names the message it must give. An empty ca means no cert
    // setting, and a null message marks the case whose text is put together in the loop.
    struct Case {
        const char* name;
        const char* server_cert;
        const char* key;
        const char* host;
        std::string ca;
        const char* message;
    } cases[] = {
        {"self-signed, no cert setting", "self.pem", "self.key", "localhost", "", "SSL Provider: self signed certificate"},
        {"private CA not in the system store", "good.pem", "srv.key", "localhost", "",
         "SSL Provider: unable to get local issuer certificate"},
        {"expired", "expired.pem", "srv.key", "localhost", cert("ca.pem"), "SSL Provider: certificate has expired"},
        {"wrong host", "wrong.pem", "srv.key", "localhost", cert("ca.pem"),
         "SSL Provider: certificate does not match the host name"},
        {"missing CA file", "good.pem", "srv.key", "localhost", cert("no-such.pem"), nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServer server(cert(c.server_cert), cert(c.key));
        std::string expected = c.message ? c.message : "";
        // This text contains the path of the temporary directory, which is known only at run time.
        if (std::string(c.name) == "missing CA file")
            expected = "cannot read CA file " + cert("no-such.pem") + ": No such file or directory";
        EXPECT_EQ(handshake(server, c.host, c.ca), -6);
        // An ASSERT rather than an EXPECT, because front() on an empty container is undefined.
        ASSERT_FALSE(owner.errors.empty());
        EXPECT_EQ(owner.errors.front().message, expected);
        EXPECT_EQ(owner.errors.front().sqlstate, "08001");
    }
}

TEST_F(TlsTest, SelfSignedCertificateIsAcceptedWhenNamedByCertButHostStillChecked) {
    {
        TlsServer server(cert("self.pem"), cert("self.key"));
        std::string body;
        // The certificate serves as its own CA, so the chain ends at a trusted certificate, and
        // its names include localhost.
        EXPECT_EQ(handshake(server, "localhost", cert("self.pem"), &body), 0) << owner.messages();
        EXPECT_EQ(body, "{\"ok\": true}");
    }
    {
        // A trusted self-signed certificate of another host.
        TlsServer server(cert("selfwrong.pem"), cert("selfwrong.key"));
        // The chain is trusted exactly as above, which leaves the host name as the only reason to
        // refuse.
        EXPECT_EQ(handshake(server, "localhost", cert("selfwrong.pem")), -6);
        ASSERT_FALSE(owner.errors.empty());
        EXPECT_EQ(owner.errors.front().message, "SSL Provider: certificate does not match the host name");
    }
    {
        // A trusted certificate reached by an address it does not carry.
        TlsServer server(cert("wrong.pem"), cert("srv.key"));
        // wrong.pem lists a DNS name and no IP entry, so a host given as an address finds nothing
        // to match. good.pem would not do here, as it carries IP:127.0.0.1.
        EXPECT_EQ(handshake(server, "127.0.0.1", cert("ca.pem")), -6);
        ASSERT_FALSE(owner.errors.empty());
        EXPECT_EQ(owner.errors.front().message, "SSL Provider: certificate does not match the host address");
    }
}

TEST_F(TlsTest, EntropySourceCannotBeUsed) {
    TlsServer server(cert("good.pem"), cert("srv.key"));
    // The certificate and CA are good, so the entropy setting alone makes the handshake fail.
    context->entropy = sugar_create_string_from_cstr("/var/run/egd-pool");
    EXPECT_EQ(handshake(server, "localhost", cert("ca.pem")), -6);
    ASSERT_EQ(owner.errors.size(), 1u);
    EXPECT_EQ(owner.errors[0].message, "Loading entropy from '/var/run/egd-pool' failed");
}

TEST_F(TlsTest, HandshakeWithoutSslContextFails) {
    TlsServer server(cert("good.pem"), cert("srv.key"));
    ASSERT_EQ(connect_to_socket(context, "localhost", server.server.port(), 0, nullptr, 0, nullptr, nullptr), 0);
    // Passed directly to sugar_ssl_handshake because the handshake helper uses the fixture's ssl,
    // which sugar_ssl_init has prepared.
    SUGARSSL empty;
    EXPECT_EQ(sugar_ssl_handshake(context, &empty), -6);
    ASSERT_EQ(owner.errors.size(), 1u);
    EXPECT_EQ(owner.errors[0].message, "Required SSL (no ssl_info)");
    disconnect_from_socket(context);
}

TEST_F(TlsTest, ServerClosingDuringTheHandshakeIsAnErrorNotASignal) {
    auto previous = signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end the program
    // Takes at most 16 bytes of the client's first message and returns without a reply, so the
    // client loses its peer in the middle of the handshake.
    CannedServer rude([](int fd, int) {
        char buffer[16];
        recv(fd, buffer, sizeof buffer, 0);
    });
    ASSERT_EQ(connect_to_socket(context, "localhost", rude.port(), 0, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(sugar_ssl_handshake(context, ssl), -6);
    ASSERT_FALSE(owner.errors.empty());
    EXPECT_EQ(owner.errors[0].message,
              "the server did not answer TLS: it closed the connection (is it an http:// address?)")
        << owner.messages();
    disconnect_from_socket(context);
    signal(SIGPIPE, previous);
}

// A plain HTTP server answers the handshake as a request it cannot read: the
// handshake fails at once saying the server did not answer TLS, with what it
// answered (the cause a failed login names); a TLS server's own refusal (an
// alert) is reported as before.
TEST_F(TlsTest, AServerThatAnswersPlainHttpDidNotAnswerTls) {
    CannedServer plain([](int fd, int) {
        char buffer[4096];
        recv(fd, buffer, sizeof buffer, 0);
        const char reply[] =
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
            "bad request";
        send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
        // Only the sending side is closed, and the client's remaining bytes are then read away.
        // Closing a socket with unread input can reset the connection and lose the reply before
        // the client has read it.
        shutdown(fd, SHUT_WR);
        while (recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    });
    ASSERT_EQ(connect_to_socket(context, "localhost", plain.port(), 0, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(sugar_ssl_handshake(context, ssl), -6);
    ASSERT_EQ(owner.errors.size(), 1u) << owner.messages();
    const std::string expected =
        "the server did not answer TLS: it answered \"HTTP/1.1 400 Bad Request\" (is it an http:// address?)";
    EXPECT_EQ(owner.errors[0].message, expected);
    EXPECT_EQ(std::string(context->cause), expected);
    EXPECT_EQ(context->ssl, nullptr);
    disconnect_from_socket(context);

    TlsServer refusing(cert("good.pem"), cert("srv.key"));
    // The server accepts TLS 1.3 or later and the client offers at most 1.2, so no common version
    // exists and the server refuses with an alert. The limit on ssl->ctx ends with this test, as
    // SetUp makes a new ssl for each one.
    SSL_CTX_set_min_proto_version(refusing.ctx, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ssl->ctx, TLS1_2_VERSION);
    owner.errors.clear();
    ASSERT_EQ(connect_to_socket(context, "localhost", refusing.server.port(), 0, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(sugar_ssl_handshake(context, ssl), -6);
    ASSERT_FALSE(owner.errors.empty());
    // rfind with position 0 returns 0 only when the message starts with this text; what follows it
    // is left open.
    EXPECT_EQ(owner.errors[0].message.rfind("SSL connection failed", 0), 0u) << owner.messages();
    disconnect_from_socket(context);
}

TEST_F(TlsTest, AcceptSwitchLetsListedProblemsThroughButNeverAWrongHost) {
    tvtest::TempDir dir;
    sugar_logging_file(context, dir.file("tls.log").c_str());
    sugar_logging_state(context, SUGAR_LOG_DETAIL | SUGAR_LOG_ERROR);
    context->accept_cert_problems = 1;
    {
        TlsServer server(cert("self.pem"), cert("self.key"));
        // The same certificate and empty CA setting are refused with -6 in the table of problems
        // above; here the switch turns the result into 0.
        EXPECT_EQ(handshake(server, "localhost", ""), 0) << owner.messages();
    }
    // The accepted problem does not pass silently: the log has to name it.
    EXPECT_NE(tvtest::read_file(dir.file("tls.log")).find("Connection was encrypted but self signed certificate"),
              std::string::npos);
    {
        TlsServer server(cert("wrong.pem"), cert("srv.key"));
        // The CA is trusted here, so the host name is the only problem, and the switch does not
        // cover it.
        EXPECT_EQ(handshake(server, "localhost", cert("ca.pem")), -6);
    }
}
