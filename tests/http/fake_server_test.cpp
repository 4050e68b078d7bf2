// The client against the project's fake SugarCRM server: token grants, data
// requests with chunked and gzip replies, faults, TLS and the proxy.
#include <jansson.h>

#include "client_fixture.h"
#include "http/oauth.h"
#include "http/tls.h"
#include "util/fake_sugar.h"

using namespace httptest;

namespace {

// Plays the part of the driver's link for these tests. The endpoint holds plain pointers into host
// and to ssl, so a Client must stay where it was built and host must not change after the
// constructor.
struct Client {
    // Declared before context, whose initializer takes its address.
    TestOwner owner;
    SUGARCONTEXT* context = sugar_new_context2(&owner, "sugar", "", nullptr);
    SUGARSSL* ssl = sugar_ssl_init();
    SUGARENDPOINT endpoint;
    std::string host;

    explicit Client(tvtest::FakeSugar& sugar, const std::string& ca = "") {
        // Under TLS the name must be the one in the test certificate, which is compared with the
        // host. Without TLS the address avoids a lookup.
        host = sugar.tls() ? "localhost" : "127.0.0.1";
        endpoint.host = host.c_str();
        endpoint.port = sugar.port();
        endpoint.use_tls = sugar.tls() ? 1 : 0;
        endpoint.client_id = "sugar";
        endpoint.client_secret = "";
        endpoint.tls = ssl;
        // Left unset when no CA is given, so the client's default verification applies.
        if (!ca.empty()) context->ca_location = sugar_create_string_from_cstr(ca.c_str());
        // The base for request targets: get("Accounts") ends up below /rest/v11_4.
        sugar_set_uri(context, ((sugar.tls() ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(sugar.port()) +
                               "/rest/v11_4")
                                  .c_str());
    }
    ~Client() {
        // The connection is closed while the context and the TLS state it may use still exist, and
        // the TLS state goes last.
        disconnect_if_needed(context);
        sugar_release_context(context);
        sugar_ssl_term(ssl);
    }
    // Returns the result of get_oauth2 and hands its text to the caller on success and failure
    // alike. Whether a password or a refresh grant is sent depends on the context, not on the
    // arguments.
    int login(std::string* message, const std::string& password = tvtest::FakeSugar::password()) {
        char text[512];
        int rc = get_oauth2(&endpoint, context, text, sizeof text, tvtest::FakeSugar::user().c_str(), password.c_str());
        *message = text;
        return rc;
    }
    // One data request through the link's request cycle; the reply or none.
    SUGARRESPONSE* get(const std::string& path, const char* body) {
        if (connect_to_socket(context, endpoint.host, endpoint.port, 0, endpoint.proxy_host, endpoint.proxy_port,
                              endpoint.proxy_user, endpoint.proxy_password) != 0)
            return nullptr;
        // TLS starts after the connect, so that with a proxy the handshake runs through the
        // tunnel. A failed handshake still leaves an open socket, which has to be closed here.
        if (endpoint.use_tls && sugar_ssl_handshake(context, ssl) != 0) {
            disconnect_from_socket(context);
            return nullptr;
        }
        SUGARREQUEST* request = sugar_new_request_target(context, path.c_str());
        if (body) sugar_request_set_body(request, body);
        // The lock spans both the sending and the reading, so no other user of the context can
        // come between a request and its reply.
        lock_socket(context);
        sugar_request_post(request);
        SUGARRESPONSE* response = sugar_response_read(context);
        unlock_socket(context);
        sugar_release_request(request);
        // TLS is ended before the socket below it is closed. The reply stays valid after that and
        // belongs to the caller.
        sugar_ssl_disconnect(context);
        disconnect_from_socket(context);
        return response;
    }
    // Gives 0 for a missing reply and for one that cannot be decoded, so a test sees a wrong count
    // instead of a crash.
    size_t records(SUGARRESPONSE* response) {
        QUERYREPLY* reply = nullptr;
        if (!response || sugar_response_decode_query_reply(response, &reply) != 0) return 0;
        // json_object_get lends a reference that lives in the reply, so the count is taken before
        // the reply is released. A missing "records" counts as 0.
        size_t n = json_array_size(json_object_get(reply->root, "records"));
        release_query_reply(reply);
        return n;
    }
};

}  // namespace

class FakeServerTest : public tvtest::FakeSugarTest {};

// Logs in with a password, sends the same query under four reply encodings and then logs in again.
// Each step builds on the tokens left in the context by the one before.
TEST_F(FakeServerTest, LoginThenQueryWithPlainChunkedAndGzipReplies) {
    Client client(sugar());
    std::string message;
    ASSERT_EQ(client.login(&message), 0) << message;
    ASSERT_NE(client.context->access_token, nullptr);
    ASSERT_NE(client.context->refresh_token, nullptr);
    auto token_request = sugar().requests().back();
    EXPECT_EQ(token_request.method, "POST");
    EXPECT_EQ(token_request.query, "") << "no credential travels in the URL";
    EXPECT_EQ(token_request.header("Content-Type"), "application/x-www-form-urlencoded");

    const char* body = "{\"fields\": \"id,name\", \"max_num\": 5}";
    // Plain, chunked, gzip and both together. In the last case the chunks have to be joined before
    // the data is unpacked. Each form must give the same 5 records that max_num asks for.
    for (const char* switches : {"{}", "{\"chunked\":true}", "{\"gzip\":\"on\"}", "{\"chunked\":true,\"gzip\":\"on\"}"}) {
        SCOPED_TRACE(switches);
        sugar().configure(switches);
        // Makes the client offer compression, which the Accept-Encoding check below relies on.
        client.context->compression = 1;
        SUGARRESPONSE* response = client.get("Accounts", body);
        ASSERT_NE(response, nullptr) << sugar_last_read_error(client.context);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(client.records(response), 5u);
        sugar_release_response(response);
    }
    // The request log is read while the switches are still on (control
    // replies never follow them).
    auto requests = sugar().requests();
    sugar().configure("{\"chunked\":false,\"gzip\":\"off\"}");
    // One token request and four queries make at least 5 entries. The loop below looks at the last
    // four, which are the queries.
    ASSERT_GE(requests.size(), 5u);
    for (size_t i = requests.size() - 4; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].header("Authorization"), std::string("Bearer ") + client.context->access_token);
        EXPECT_EQ(requests[i].header("Accept-Encoding"), "gzip, deflate");
        EXPECT_EQ(requests[i].body, body);
    }

    // The refresh grant renews the token.
    std::string old_access = client.context->access_token;
    // The same call as the first login, but the context now holds a refresh token, so that grant
    // is used and the password is not needed.
    ASSERT_EQ(client.login(&message), 0) << message;
    EXPECT_NE(old_access, client.context->access_token);
    EXPECT_NE(sugar().requests().back().body.find("grant_type=refresh_token"), std::string::npos);
}

TEST_F(FakeServerTest, WrongPasswordGivesTheServersMessage) {
    Client client(sugar());
    std::string message;
    EXPECT_EQ(client.login(&message, "wrong"), -1);
    // The text joins the server's error code and its message with a colon. A failed login must
    // leave the context without an access token.
    EXPECT_EQ(message, "need_login: You must specify a valid username and password.");
    EXPECT_EQ(client.context->access_token, nullptr);
}

// An HTTP error status is not a read error. The 401 comes back as a normal response, and its body
// is then decoded into the fault's code and message.
TEST_F(FakeServerTest, RejectedTokenGivesTheInvalidGrantFault) {
    Client client(sugar());
    std::string message;
    ASSERT_EQ(client.login(&message), 0) << message;
    // Expires the tokens on the server side alone. The client still sends the one it has and
    // learns of the problem from the reply.
    sugar().expire_tokens();
    SUGARRESPONSE* response = client.get("Accounts", "{}");
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->status, 401);
    FAULTREPLY* fault = nullptr;
    ASSERT_EQ(sugar_response_decode_fault_reply(response, &fault), 0);
    EXPECT_STREQ(fault->code, "invalid_grant");
    EXPECT_STREQ(fault->message, "The access token provided is invalid.");
    release_fault_reply(fault);
    sugar_release_response(response);
}

TEST_F(FakeServerTest, BrokenRepliesAreRefused) {
    Client client(sugar());
    std::string message;
    ASSERT_EQ(client.login(&message), 0) << message;
    struct Case {
        // The inside of a JSON object. The loop adds the braces and the path, which ties the fault
        // to the Accounts request.
        const char* fault;
        const char* reason;  // part of the read error
    };
    // The two huge_length rows differ in where the refusal comes. Without a length of its own the
    // header itself is rejected. A length of 1000000 is accepted as a number, and the reply then
    // fails because the body ends too early.
    const Case cases[] = {
        {R"("mode":"drop_mid_body")", "ended after fewer"},
        {R"("mode":"short_body")", "ended after fewer"},
        {R"("mode":"huge_chunk")", "invalid chunk size"},
        {R"("mode":"gzip_corrupt")", "corrupt"},
        {R"("mode":"huge_length")", "invalid Content-Length"},
        {R"("mode":"huge_length","length":1000000)", "ended after fewer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        sugar().add_fault(std::string("{") + c.fault + R"(,"path":"/Accounts"})");
        client.context->compression = 1;
        SUGARRESPONSE* response = client.get("Accounts", "{}");
        // The text after << is evaluated just when the check fails, and then response is not null,
        // so reading its fields there is sound.
        EXPECT_EQ(response, nullptr) << response->status << " " << (response->body ? response->body : "");
        // Gets null when the test passes and frees the unexpected reply when it does not.
        sugar_release_response(response);
        EXPECT_NE(std::string(sugar_last_read_error(client.context)).find(c.reason), std::string::npos)
            << sugar_last_read_error(client.context);
        // Removes this row's fault, so that the next request meets its own fault and not this one.
        sugar().clear_faults();
    }
}

// The expired and wrong-host rows use the matching CA, so the date or the name is the one thing
// left to refuse. A self-signed certificate is refused by default but accepted when it is itself
// named as the CA.
TEST(FakeServerTls, CertificatesAreVerified) {
    tvtest::TempDir dir;
    tvtest::TestCertificates certs(dir);
    struct Case {
        const char* name;
        std::string server_cert, server_key, ca;
        const char* refusal;  // none: accepted
    } cases[] = {
        {"valid with cert", certs.valid_cert, certs.valid_key, certs.ca, nullptr},
        {"self-signed by default", certs.self_signed_cert, certs.self_signed_key, "", "SSL Provider: self signed certificate"},
        {"self-signed named by cert", certs.self_signed_cert, certs.self_signed_key, certs.self_signed_cert, nullptr},
        {"expired", certs.expired_cert, certs.expired_key, certs.ca, "SSL Provider: certificate has expired"},
        {"wrong host", certs.wrong_host_cert, certs.wrong_host_key, certs.ca,
         "SSL Provider: certificate does not match the host name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tvtest::FakeSugarOptions options;
        options.rows = 10;
        options.tls_cert = c.server_cert;
        options.tls_key = c.server_key;
        // A new server for each row, since the certificate and key are passed in when it is
        // created.
        tvtest::FakeSugar sugar(options);
        Client client(sugar, c.ca);
        std::string message;
        int rc = client.login(&message);
        if (!c.refusal) {
            EXPECT_EQ(rc, 0) << message;
            // The client must name the host during the handshake, so that a server with several
            // certificates can choose the right one.
            EXPECT_EQ(sugar.requests().back().sni, "localhost");
        } else {
            EXPECT_EQ(rc, -1);
            ASSERT_FALSE(client.owner.errors.empty());
            // The first error posted has to be the exact TLS reason. The login message may add
            // words around it, so there it is just searched for.
            EXPECT_EQ(client.owner.errors.front().message, c.refusal);
            EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
        }
    }
}

// Logs in through the proxy once for each form of authentication. An empty digest_qop stands for a
// challenge without qop, which calls for the shorter hash.
TEST(FakeServerProxy, DigestAndBasicCredentialsAreVerifiedByTheProxy) {
    struct Case {
        const char* switches;
    } cases[] = {
        {"{\"proxy_auth\":\"none\"}"},
        {"{\"proxy_auth\":\"basic\"}"},
        {"{\"proxy_auth\":\"digest\",\"digest_qop\":\"auth\",\"digest_algorithm\":\"MD5\"}"},
        {"{\"proxy_auth\":\"digest\",\"digest_qop\":\"auth-int\",\"digest_algorithm\":\"MD5\"}"},
        {"{\"proxy_auth\":\"digest\",\"digest_qop\":\"auth\",\"digest_algorithm\":\"MD5-sess\"}"},
        {"{\"proxy_auth\":\"digest\",\"digest_qop\":\"\",\"digest_algorithm\":\"MD5\"}"},
        {"{\"proxy_auth\":\"digest\",\"digest_qop\":\"auth,auth-int\",\"digest_algorithm\":\"MD5\"}"},
    };
    tvtest::FakeSugarOptions options;
    options.rows = 10;
    options.proxy = true;
    tvtest::FakeSugar sugar(options);
    // These strings must outlive the clients below, whose endpoints keep plain pointers to their
    // text.
    std::string proxy_user = tvtest::FakeSugar::proxy_user(), proxy_password = tvtest::FakeSugar::proxy_password();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches);
        sugar.configure(c.switches);
        // The log is emptied for each row, so the proxy entries read below belong to this login.
        sugar.clear_log();
        // A new client has no refresh token, so each row makes a full password login over a new
        // connection.
        Client client(sugar);
        client.endpoint.proxy_host = "127.0.0.1";
        client.endpoint.proxy_port = sugar.proxy_port();
        client.endpoint.proxy_user = proxy_user.c_str();
        client.endpoint.proxy_password = proxy_password.c_str();
        std::string message;
        EXPECT_EQ(client.login(&message), 0) << message << client.owner.messages();
        auto proxied = sugar.requests("proxy");
        ASSERT_FALSE(proxied.empty());
        // Earlier entries may be refused attempts that brought the challenge. The last one has to
        // be the CONNECT that opened the tunnel.
        EXPECT_EQ(proxied.back().outcome, "tunnel");
    }
    // An algorithm the client does not know has to end the login instead of being answered with
    // MD5.
    sugar.configure("{\"proxy_auth\":\"digest\",\"digest_qop\":\"auth\",\"digest_algorithm\":\"SHA-256\"}");
    Client client(sugar);
    client.endpoint.proxy_host = "127.0.0.1";
    client.endpoint.proxy_port = sugar.proxy_port();
    client.endpoint.proxy_user = proxy_user.c_str();
    client.endpoint.proxy_password = proxy_password.c_str();
    std::string message;
    EXPECT_EQ(client.login(&message), -1);
    // The login text names just the proxy's address. The reason is in the errors posted to the
    // owner, so both places are checked.
    EXPECT_EQ(message, "failed to connect to 127.0.0.1");
    EXPECT_NE(client.owner.messages().find("Conection to proxy failed - unknown algorithm"), std::string::npos);
}
