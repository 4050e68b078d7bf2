// The connection test (driver_test) against the fake SugarCRM server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crm/vek_check.h"
#include "util/fake_sugar.h"

namespace {

// The input block: 1024-byte texts at fixed offsets.
struct Block {
    std::vector<char> bytes = std::vector<char>(DRIVER_TEST_INPUT_SIZE, '\0');
    Block& set(size_t offset, const std::string& text) {
        std::memcpy(bytes.data() + offset, text.c_str(), text.size() + 1);
        return *this;
    }
};

enum : size_t {
    URI = 1024,
    USER = 2048,
    DOMAIN = 3072,
    PASSWORD = 4096,
    REST_VERSION = 9216,
    PLATFORM = 10240,
    CLIENT_ID = 11264,
    CLIENT_SECRET = 12288,
    CERT = 13312,
};

class DriverTest : public tvtest::FakeSugarTest {
protected:
    Block good() {
        Block b;
        b.set(URI, sugar().base_url()).set(USER, tvtest::FakeSugar::user()).set(PASSWORD, tvtest::FakeSugar::password());
        return b;
    }
};

TEST_F(DriverTest, AnswersEveryOutcomeWithItsMessage) {
    struct Case {
        const char* name;
        Block block;
        int result;
        std::string message;  // the start of the message
    };
    std::vector<Case> cases = {
        {"good", good(), 0, "Connected and authenticated with Sugar"},
        {"no uri", good().set(URI, ""), 1, "URI MUST be supplied"},
        {"not a uri", good().set(URI, "ftp://example.com"), 1, "unable to extract host from URI"},
        {"no user", good().set(USER, ""), 1, "User MUST be supplied"},
        {"no password", good().set(PASSWORD, ""), 1, "Password MUST be supplied"},
        {"wrong password", good().set(PASSWORD, "wrong"), 1, "Failed to obtain SugarCRM auth token: '"},
        {"explicit version", good().set(REST_VERSION, "v11_4").set(PLATFORM, "base"), 0,
         "Connected and authenticated with Sugar"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        char output[DRIVER_TEST_OUTPUT_SIZE];
        std::memset(output, 'x', sizeof output);
        EXPECT_EQ(c.result, driver_test(c.block.bytes.data(), output));
        EXPECT_EQ(0, std::string(output).rfind(c.message, 0)) << output;
    }
}

TEST_F(DriverTest, AnEmptyRestVersionAuthenticatesAgainstTheDefaultOne) {
    sugar().clear_log();
    char output[DRIVER_TEST_OUTPUT_SIZE];
    Block b = good().set(REST_VERSION, "");
    ASSERT_EQ(0, driver_test(b.bytes.data(), output)) << output;
    auto log = sugar().requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("/rest/v11_4/oauth2/token", log.back().path);
}

TEST_F(DriverTest, AFieldWithoutItsZeroByteIsReadOnlyToItsEnd) {
    Block b = good();
    // The domain fills its whole field: the user name takes 1024 bytes of it
    // and no more.
    std::memset(b.bytes.data() + DOMAIN, 'd', 1024);
    char output[DRIVER_TEST_OUTPUT_SIZE];
    EXPECT_EQ(1, driver_test(b.bytes.data(), output));
    EXPECT_EQ(0, std::string(output).rfind("Failed to obtain SugarCRM auth token", 0)) << output;
}

// The OAuth client a setup tool names is the one asked for the token: an
// installation's own client logs in, a wrong secret or unknown client does not.
TEST_F(DriverTest, LogsInWithTheNamedOAuthClient) {
    sugar().configure(R"({"clients":{"sugar":"","erp-odbc":"Sx9&secret"}})");
    struct Case {
        const char* name;
        const char* client_id;
        const char* client_secret;
        int result;
        const char* sent_id;  // the client_id the token request carried
    };
    const Case cases[] = {
        {"default client", "", "", 0, "sugar"},
        {"own client", "erp-odbc", "Sx9&secret", 0, "erp-odbc"},
        {"wrong secret", "erp-odbc", "nope", 1, "erp-odbc"},
        {"unknown client", "other", "", 1, "other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sugar().clear_log();
        Block b = good().set(CLIENT_ID, c.client_id).set(CLIENT_SECRET, c.client_secret);
        char output[DRIVER_TEST_OUTPUT_SIZE];
        EXPECT_EQ(c.result, driver_test(b.bytes.data(), output)) << output;
        auto log = sugar().requests();
        ASSERT_EQ(1u, log.size());
        EXPECT_NE(std::string::npos, log[0].body.find(std::string("client_id=") + c.sent_id + "&")) << log[0].body;
    }
    sugar().configure(R"({"clients":{"sugar":""}})");
}

// A TLS server whose certificate only a private CA vouches for is checked
// with the CA the cert field names, as a connection's "cert" setting does.
TEST(DriverTestTls, TheCertFieldNamesTheCertificateAuthority) {
    tvtest::TempDir dir;
    tvtest::TestCertificates certs(dir);
    tvtest::FakeSugarOptions options;
    options.tls_cert = certs.valid_cert;
    options.tls_key = certs.valid_key;
    tvtest::FakeSugar sugar(options);
    struct Case {
        const char* name;
        std::string cert;
        int result;
        const char* message;
    };
    const Case cases[] = {
        {"private CA named", certs.ca, 0, "Connected and authenticated with Sugar"},
        {"system store only", "", 1, "Failed to obtain SugarCRM auth token: '"},
        {"another CA", certs.self_signed_cert, 1, "Failed to obtain SugarCRM auth token: '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Block b;
        b.set(URI, sugar.base_url()).set(USER, tvtest::FakeSugar::user()).set(PASSWORD, tvtest::FakeSugar::password());
        b.set(CERT, c.cert);
        char output[DRIVER_TEST_OUTPUT_SIZE];
        EXPECT_EQ(c.result, driver_test(b.bytes.data(), output)) << output;
        EXPECT_EQ(0, std::string(output).rfind(c.message, 0)) << output;
    }
}

}  // namespace
