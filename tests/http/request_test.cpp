// Request records, the exact bytes of the data request, the cache key, percent
// coding and the OAuth 1.0 signature.
#include <jansson.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <map>

#include "client_fixture.h"
#include "http/oauth.h"

using namespace httptest;

class RequestTest : public ClientTest {
protected:
    // Uses EXPECT_TRUE because the ASSERT macros can't be used in a function that returns a value.
    // After a failure the caller still gets whatever text was built, and its own comparison goes
    // on.
    std::string text_of(SUGARREQUEST* request) {
        std::string text;
        EXPECT_TRUE(sugar_request_text(request, &text));
        return text;
    }
};

TEST_F(RequestTest, TargetsJoinTheBaseUriWithOneSlash) {
    // The two bases differ only in the final slash and must give the same URI, with neither a
    // doubled nor a missing slash before "Accounts".
    for (const char* base : {"https://crm.example.com/rest/v11_4/", "https://crm.example.com/rest/v11_4"}) {
        sugar_set_uri(context, base);
        SUGARREQUEST* request = sugar_new_put_target(context, "Accounts/42");
        ASSERT_NE(request, nullptr);
        EXPECT_STREQ(request->uri, "https://crm.example.com/rest/v11_4/Accounts/42");
        EXPECT_STREQ(request->host, "crm.example.com");
        EXPECT_STREQ(sugar_request_method(request), "PUT");
        sugar_release_request(request);
    }
    EXPECT_EQ(sugar_new_request_target(nullptr, "x"), nullptr);
}

TEST_F(RequestTest, DataRequestBytesAreExact) {
    // The port must appear in the Host line, while the base path belongs in the request line.
    sugar_set_uri(context, "https://crm.example.com:8443/base/rest/v11_4");
    // Holding an access token selects the Bearer header; with none the request is signed with
    // OAuth 1.0, as a later test shows.
    sugar_replace_text(&context->access_token, "abc123");

    SUGARREQUEST* get = sugar_new_request_target(context, "Accounts");
    EXPECT_EQ(text_of(get),
              "GET /base/rest/v11_4/Accounts HTTP/1.1\r\n"
              "Host: crm.example.com:8443\r\n"
              "User-Agent: tvhttp/1.0\r\n"
              "Content-Type: application/json\r\n"
              "Content-Length: 0\r\n"
              "Accept: application/json\r\n"
              "Authorization: Bearer abc123\r\n"
              "Connection: close\r\n"
              "\r\n");
    sugar_release_request(get);

    // Two cookies, extra headers (newest first), compression and a JSON body.
    context->compression = 1;
    {
        // The second cookie is built first because the first one links to it. The Cookie line
        // follows list order, so sid comes before lang.
        auto* second = new SUGARCOOKIE{"lang", "en", nullptr};
        context->cookies = new SUGARCOOKIE{"sid", "s1", second};
    }
    SUGARREQUEST* post = sugar_new_post_target(context, "Accounts");
    sugar_add_header(post, "X-One", "1");
    sugar_add_header(post, "X-Two", "2");
    // The name matches X-One without regard to case, so the value is replaced in place: position
    // and original spelling stay, and only one such line is sent.
    sugar_add_header(post, "x-one", "uno");
    json_t* body = json_pack("{s:s, s:i}", "name", "Ann", "n", 3);
    sugar_request_set_json_body(post, body);
    // Drops the test's own reference before the text is built, so the request must not depend on
    // the caller keeping the JSON alive.
    json_decref(body);
    EXPECT_EQ(text_of(post),
              "POST /base/rest/v11_4/Accounts HTTP/1.1\r\n"
              "Host: crm.example.com:8443\r\n"
              "User-Agent: tvhttp/1.0\r\n"
              "Cookie: sid=s1; lang=en\r\n"
              "X-Two: 2\r\n"
              "X-One: uno\r\n"
              "Content-Type: application/json\r\n"
              "Content-Length: 23\r\n"
              "Accept: application/json\r\n"
              "Accept-Encoding: gzip, deflate\r\n"
              "Authorization: Bearer abc123\r\n"
              "Connection: close\r\n"
              "\r\n"
              "{\"name\": \"Ann\", \"n\": 3}");
    // Basic credentials take the place of the Bearer line even though the access token is still
    // set.
    sugar_request_set_basic_auth(post, "dXNlcjpwdw==");
    EXPECT_NE(text_of(post).find("\r\nAuthorization: Basic dXNlcjpwdw==\r\nConnection: close\r\n"), std::string::npos);
    sugar_release_request(post);
}

TEST_F(RequestTest, LineBreaksInHeaderMaterialAreRefused) {
    sugar_set_uri(context, "http://crm.example.com/rest");
    sugar_replace_text(&context->access_token, "t");
    SUGARREQUEST* request = sugar_new_request_target(context, "Accounts");
    // Sent as it stands, the CR LF would end this header and make "Injected: yes" a header of its
    // own. Both building the text and posting must fail.
    sugar_add_header(request, "X-Evil", "a\r\nInjected: yes");
    std::string text;
    EXPECT_FALSE(sugar_request_text(request, &text));
    EXPECT_LT(sugar_request_post(request), 0);
    sugar_release_request(request);
}

TEST_F(RequestTest, BodyIsSentWholeOverTheSocket) {
    // A body this large may not fit into one send call, so the post has to go on until everything
    // has been written.
    std::string big(200000, 'b');
    OneReply server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(connect_to_socket(context, "127.0.0.1", server.server.port(), 0, nullptr, 0, nullptr, nullptr), 0);
    sugar_set_uri(context, server.server.url("/rest").c_str());
    // With a Bearer token the text is the same each time it is built. An OAuth 1.0 signature
    // carries a fresh nonce, so the text built for comparison would differ from the one sent.
    sugar_replace_text(&context->access_token, "t");
    SUGARREQUEST* request = sugar_new_post_target(context, "Notes");
    sugar_request_set_body(request, big.c_str());
    std::string expected;
    ASSERT_TRUE(sugar_request_text(request, &expected));
    // The returned count covers head and body together, not just the 200000 body bytes.
    EXPECT_EQ(sugar_request_post(request), static_cast<ssize_t>(expected.size()));
    sugar_release_request(request);
    // Takes the reply off the socket before closing, since closing with unread bytes can make TCP
    // reset the connection.
    sugar_release_response(sugar_response_read(context));
    disconnect_from_socket(context);
    EXPECT_EQ(server.received(), expected);
}

TEST_F(RequestTest, CacheKeysNameMethodTargetAndSortedParameters) {
    sugar_set_uri(context, "https://h/rest");
    SUGARREQUEST* get = sugar_new_request_target(context, "Accounts");
    EXPECT_EQ(sugar_extract_uri_from_post(get), "GET /rest/Accounts");
    // Parameters are added as b, then a, but the key sorts them by name, so the same query gives
    // the same key in whatever order it was put together. Values are percent coded: "2 3" becomes
    // 2%203.
    sugar_add_param(get, "b", "2 3", 0);
    sugar_add_param(get, "a", "1", 0);
    // The final argument 1 keeps this parameter out of the key.
    sugar_add_param(get, "hidden", "x", 1);
    EXPECT_EQ(sugar_extract_uri_from_post(get), "GET /rest/Accounts?a=1&b=2%203");
    sugar_release_request(get);
    SUGARREQUEST* del = sugar_new_delete_target(context, "Accounts/7");
    // A DELETE key takes another form than a GET key: it holds the full URI with scheme and host,
    // and ends like a request line.
    EXPECT_EQ(sugar_extract_uri_from_post(del), "DELETE https://h/rest/Accounts/7 HTTP/1.1\r\n");
    sugar_release_request(del);
}

TEST(PercentCoding, RoundTripsAndRejectsBadEscapes) {
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {{"a b&c~", "a%20b%26c~"}, {"", ""}, {"A-z_0.9", "A-z_0.9"}, {"\xC3\xA9/?=", "%C3%A9%2F%3F%3D"}};
    // Coding can triple the length, plus one byte for the terminator. The longest result here is
    // 15 characters, from five input bytes.
    char buffer[64], back[64];
    for (const auto& c : cases) {
        EXPECT_STREQ(to_rfc3986(c.plain, buffer), c.encoded);
        // Stops on null, because the buffer would otherwise still hold the text of an earlier
        // case.
        ASSERT_NE(from_rfc3986(c.encoded, back), nullptr);
        EXPECT_STREQ(back, c.plain);
    }
    // A plus sign stays a plus sign; it is not turned into a space as form decoding would do.
    EXPECT_STREQ(from_rfc3986("a+b", back), "a+b");
    // The escapes are, in order: no digit, one digit, two characters that are not hex, and a bad
    // first digit after valid text. Each must give null rather than a partly decoded string.
    for (const char* bad : {"%", "%4", "%zz", "abc%G1"}) EXPECT_EQ(from_rfc3986(bad, back), nullptr) << bad;
}

TEST(FormParameters, ExtractAndFindIgnoreCaseAndDropPairsWithoutValue) {
    // "flag" has no equals sign and is dropped, while "c=" is kept although its value is empty.
    SUGARPARAM* list = extract_params("a=1&flag&B=two&c=");
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->name, "c");  // the last pair stands at the front
    EXPECT_STREQ(find_param(list, "b"), "two");
    EXPECT_STREQ(find_param(list, "A"), "1");
    EXPECT_EQ(find_param(list, "flag"), nullptr);
    release_param(list);
    EXPECT_EQ(extract_params(""), nullptr);
}

TEST_F(RequestTest, FormRequestCarriesFieldsInTheBody) {
    SUGARREQUEST* request = sugar_new_post(context, "https://crm/rest/v11_4/oauth2/token", "crm");
    sugar_add_param(request, "grant_type", "password", 0);
    sugar_add_param(request, "password", "p&ss word", 0);
    sugar_add_param(request, "username", "admin", 0);
    std::string text;
    ASSERT_TRUE(sugar_form_request_text(request, &text));
    const std::string body = "grant_type=password&password=p%26ss%20word&username=admin";
    EXPECT_EQ(text,
              "POST /rest/v11_4/oauth2/token HTTP/1.1\r\n"
              "Host: crm\r\n"
              "User-Agent: tvhttp/1.0\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: " + std::to_string(body.size()) + "\r\n"
              "Accept: */*\r\n"
              "Connection: close\r\n"
              "\r\n" + body);
    sugar_release_request(request);

    // The URI already has a query, so the parameter must be joined with & and not with a second
    // question mark.
    SUGARREQUEST* query = sugar_new_query(context, "https://crm/x?y=1", "crm");
    sugar_add_param(query, "k", "v", 0);
    ASSERT_TRUE(sugar_form_request_text(query, &text));
    // The same string held the POST text before, so this also shows that the builder replaces its
    // output instead of appending to it.
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "GET /x?y=1&k=v HTTP/1.1");
    sugar_release_request(query);
}

namespace {

// Splits an Authorization header of the form scheme name="value", name="value" into a map. Values
// are kept percent coded, so the signature still has to go through decode().
std::map<std::string, std::string> oauth_fields(const std::string& header) {
    std::map<std::string, std::string> fields;
    // If there is no space, find returns npos and adding 1 wraps to 0, so parsing starts at the
    // beginning of the text.
    size_t p = header.find(' ') + 1;
    while (p < header.size()) {
        size_t eq = header.find('=', p);
        size_t open = header.find('"', eq);
        size_t close = header.find('"', open + 1);
        // For the text a="b" with p = 0, eq is 1, open is 2 and close is 4, which gives the name
        // "a" and a value of 4 - 2 - 1 = 1 character.
        fields[header.substr(p, eq - p)] = header.substr(open + 1, close - open - 1);
        p = header.find_first_not_of(", ", close + 1);
        if (p == std::string::npos) break;
    }
    return fields;
}

std::string decode(const std::string& text) {
    // Decoding never lengthens text, since three characters become one, so the input size plus a
    // terminator is enough.
    std::string out(text.size() + 1, '\0');
    from_rfc3986(text.c_str(), out.data());
    // Going through c_str() cuts the string at the terminator and drops the unused bytes behind
    // it.
    return out.c_str();
}

}  // namespace

TEST_F(RequestTest, OAuth1SignatureVerifiesAsHmacSha1) {
    char header[4096], params[4096];
    const char* uri = "https://crm/rest/v11_4/Accounts";
    create_oauth_info(context, header, sizeof header, params, sizeof params, uri, nullptr, "sugar", "sec ret",
                      "tok", "ver", "tsecret");
    auto f = oauth_fields(header);
    // Searching with rfind from position 0 is a prefix test, so the scheme and the first two
    // fields must come in just this order.
    ASSERT_EQ(std::string(header).rfind("OAuth oauth_consumer_key=\"sugar\", oauth_signature_method=\"HMAC-SHA1\", ", 0), 0u)
        << header;
    EXPECT_EQ(f["oauth_token"], "tok");
    EXPECT_EQ(f["oauth_verifier"], "ver");
    EXPECT_EQ(f["oauth_version"], "1.0");
    // 16 hex digits for the second plus 8 for the counter make 24.
    EXPECT_EQ(f["oauth_nonce"].size(), 24u);
    // RFC 5849 base string from the header's own fields.
    std::string p = "oauth_consumer_key=sugar&oauth_nonce=" + f["oauth_nonce"] +
                    "&oauth_signature_method=HMAC-SHA1&oauth_timestamp=" + f["oauth_timestamp"] +
                    "&oauth_token=tok&oauth_verifier=ver&oauth_version=1.0";
    // The parameter string is sorted by name and leaves out oauth_signature, which can't be part
    // of what it signs.
    EXPECT_EQ(std::string(params), p);
    // The parameter string is coded as a whole here, so its own = and & become %3D and %26, and
    // only the two joining & stay plain.
    std::string base = "GET&" + to_rfc3986(std::string(uri)) + "&" + to_rfc3986(p);
    // The key is the client secret and the token secret, each percent coded, joined by &. The
    // space in "sec ret" makes a missing coding step show up.
    std::string key = "sec%20ret&tsecret";
    unsigned char digest[20];
    unsigned int n = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(base.data()),
         base.size(), digest, &n);
    // The 20 digest bytes become 28 base64 characters, and EVP_EncodeBlock adds a terminator.
    char expected[64];
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected), digest, static_cast<int>(n));
    // Base64 can contain +, / and =, which are percent coded in the header, so the value is
    // decoded before comparing.
    EXPECT_EQ(decode(f["oauth_signature"]), expected);
}

TEST_F(RequestTest, DataRequestWithoutTokenIsSignedWithOAuth1) {
    sugar_set_uri(context, "https://crm/rest");
    // No access token is set in this test, so the builder falls back to signing.
    SUGARREQUEST* request = sugar_new_request_target(context, "Accounts");
    std::string text;
    ASSERT_TRUE(sugar_request_text(request, &text));
    EXPECT_NE(text.find("\r\nAuthorization: OAuth oauth_consumer_key=\"sugar\", "), std::string::npos);
    sugar_release_request(request);
}

TEST(OAuthNonce, CountsWithinOneSecond) {
    char a[32], b[32], c[32];
    time_t ta, tb, tc;
    // Retry if a second boundary falls between the three.
    for (int attempt = 0; attempt < 5; ++attempt) {
        generate_nonce(a, &ta);
        generate_nonce(b, &tb);
        generate_nonce(c, &tc);
        // Comparing the first and last time is enough, because the middle call lies between them.
        if (ta == tc) break;
    }
    ASSERT_EQ(ta, tc);
    char second[20];
    snprintf(second, sizeof second, "%016lx", static_cast<unsigned long>(ta));
    EXPECT_EQ(std::string(a).substr(0, 16), second);
    // Skips the 16 digits of the second and reads the counter behind them, which must go up by one
    // per call within that second.
    unsigned long counter_a = strtoul(a + 16, nullptr, 16);
    EXPECT_EQ(strtoul(b + 16, nullptr, 16), counter_a + 1);
    EXPECT_EQ(strtoul(c + 16, nullptr, 16), counter_a + 2);
    EXPECT_EQ(strlen(c), 24u);
}
