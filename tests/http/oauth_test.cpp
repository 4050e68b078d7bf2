// The OAuth2 token request against loopback servers.
#include <ctime>

#include "client_fixture.h"
#include "http/oauth.h"

using namespace httptest;

namespace {

// Content-Length is taken from the body itself, so a caller can change the JSON without touching
// the framing. The status must hold both code and reason, as in "200 OK", because it is placed
// straight after the HTTP version.
std::string json_reply(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

}  // namespace

class OAuthTest : public ClientTest {
protected:
    // Fills the endpoint anew on each call, since every OneReply listens on its own port. The
    // message buffer starts uninitialised and is read only when message_out is given, which only
    // the failure test does.
    int grant(OneReply& server, std::string* message_out = nullptr) {
        endpoint.host = "127.0.0.1";
        endpoint.port = server.server.port();
        endpoint.use_tls = 0;
        endpoint.path = "crm";
        endpoint.client_id = "sugar";
        endpoint.client_secret = "cl1ent-secret";
        char message[512];
        // The space and the & in the password are deliberate: unescaped, the & would end the field
        // early and start a new one. The body must show them as pa%20ss%26word.
        int rc = get_oauth2(&endpoint, context, message, sizeof message, "admin", "pa ss&word");
        if (message_out) *message_out = message;
        return rc;
    }
    SUGARENDPOINT endpoint;
};

TEST_F(OAuthTest, PasswordGrantSendsAFormBodyAndStoresTheTokens) {
    OneReply server(json_reply("200 OK", "{\"access_token\": \"acc-1\", \"expires_in\": 60, \"token_type\": \"bearer\", "
                                          "\"refresh_token\": \"ref-1\"}"));
    // The two clock readings bracket the call, because the expiry is worked out from a time
    // somewhere between them.
    time_t before = time(nullptr);
    ASSERT_EQ(grant(server), 0);
    time_t after = time(nullptr);
    // The fields are expected in alphabetical order, and the comparison below is byte for byte, so
    // a new field or another order breaks this test.
    const std::string body =
        "client_id=sugar&client_secret=cl1ent-secret&grant_type=password&password=pa%20ss%26word&platform=base&username=admin";
    EXPECT_EQ(server.received(),
              "POST /crm/rest/v11_4/oauth2/token HTTP/1.1\r\n"
              "Host: 127.0.0.1:" + std::to_string(server.server.port()) + "\r\n"
              "User-Agent: tvhttp/1.0\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: " + std::to_string(body.size()) + "\r\n"
              "Accept: */*\r\n"
              "Connection: close\r\n"
              "\r\n" + body);
    EXPECT_STREQ(context->access_token, "acc-1");
    EXPECT_STREQ(context->refresh_token, "ref-1");
    // The stored expiry lies 30 seconds before the announced one: 60 - 30 = 30. With before = 1000
    // and after = 1001, values from 1030 to 1031 pass.
    EXPECT_GE(context->token_expiry, before + 30);
    EXPECT_LE(context->token_expiry, after + 30);
    EXPECT_EQ(context->socket, -1);
}

TEST_F(OAuthTest, RefreshGrantIsUsedWhenARefreshTokenIsHeld) {
    // A held refresh token is what selects the refresh grant, even though grant() still passes a
    // user name and password.
    sugar_replace_text(&context->refresh_token, "ref-0");
    OneReply server(json_reply("200 OK", "{\"access_token\": \"acc-2\"}"));
    time_t before = time(nullptr);
    ASSERT_EQ(grant(server), 0);
    std::string request = server.received();
    // Starting the search text with the blank line pins the form to the very start of the body.
    EXPECT_NE(request.find("\r\n\r\nclient_id=sugar&client_secret=cl1ent-secret&grant_type=refresh_token&refresh_token=ref-0"),
              std::string::npos)
        << request;
    // The bare word covers both a password field and grant_type=password.
    EXPECT_EQ(request.find("password"), std::string::npos);
    EXPECT_STREQ(context->access_token, "acc-2");
    // The reply brings no refresh token, so the one just used must be dropped rather than kept.
    EXPECT_EQ(context->refresh_token, nullptr);
    // A missing expires_in counts as 0, and 0 - 30 puts the expiry 30 seconds in the past.
    EXPECT_LE(context->token_expiry, time(nullptr) - 30) << "no expires_in: expired 30 seconds ago";
    EXPECT_GE(context->token_expiry, before - 30);
}

TEST_F(OAuthTest, FailuresLeaveAMessageAndKeepTheTokens) {
    struct Case {
        const char* name;
        std::string reply;
        const char* message;
    } cases[] = {
        {"invalid grant", json_reply("400 Bad Request", "{\"error\": \"invalid_grant\", \"error_message\": \"Invalid user\"}"),
         "invalid_grant: Invalid user"},
        {"html refusal", "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\nno",
         "server response 401 Unauthorized"},
        {"server error", json_reply("500 Internal Server Error", "{}"), "unexpected code 500"},
        {"200 without access_token", json_reply("200 OK", "{\"refresh_token\": \"r\"}"),
         "the token reply holds no access_token"},
        {"200 not JSON", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "the token reply is not JSON"},
        {"no reply", "", "no usable reply from 127.0.0.1 (no reply from the server)"},
        {"truncated reply", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"access_token\": \"x",
         "no usable reply from 127.0.0.1 (reply body ended after fewer than the 50 bytes announced)"},
    };
    // Plants an old token so that each failing case can show it was left in place.
    sugar_replace_text(&context->access_token, "old-access");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneReply server(c.reply);
        std::string message;
        EXPECT_EQ(grant(server, &message), -1);
        EXPECT_EQ(message, c.message);
        EXPECT_STREQ(context->access_token, "old-access");
        EXPECT_EQ(context->socket, -1);
    }
}

TEST_F(OAuthTest, UnreachableServerFails) {
    int port;
    {
        // The server lives only inside this block, so its port number is known but nobody listens
        // on it when get_oauth2 connects.
        CannedServer gone([](int, int) {}, 0);
        port = gone.port();
    }
    endpoint.host = "127.0.0.1";
    endpoint.port = port;
    endpoint.use_tls = 0;
    char message[256];
    EXPECT_EQ(get_oauth2(&endpoint, context, message, sizeof message, "u", "p"), -1);
    EXPECT_STREQ(message, "failed to connect to 127.0.0.1");
}
