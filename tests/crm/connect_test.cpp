// The SugarCRM link's settings, login, metadata load and request cycle
// against the fake SugarCRM server.
#include <gtest/gtest.h>
#include <jansson.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "crm_fixture.h"
#include "http/response.h"
#include "support/connattr.h"
#include "util/fake_sugar.h"

namespace {

using crmtest::Link;
using crmtest::posted;

// Checks a link from three sides: the code that VEKConnect or vek_rest_request returns, the
// records collected in the shared list posted, and the fake server's own log of what reached it. A
// test connects a Link with a connection string, then alters the server (faults, expired tokens,
// keep-alive limits) or the link's stored settings and sends another request. The log and posted
// both accumulate, so a step that counts entries first clears what earlier steps left there.
// Request counts matter as much as results, since they show whether a login, retry or reconnection
// took place.
class LinkConnect : public tvtest::FakeSugarTest {
protected:
    // Takes the same route as a real connection string: the text is parsed into an attribute list,
    // which goes to VEKConnect. A parse failure is recorded without stopping, so the caller still
    // gets a DAL_RESULT to check. The size passed is one less than the buffer, which keeps its
    // last byte out of the link's reach.
    DAL_RESULT connect(Link& link, const std::string& text) {
        CONN_ATTR_LIST list;
        EXPECT_EQ(0, parse_connection_string(&list, nullptr, text.c_str(), SQL_NTS, 0));
        char out[DAL_OUTPUT_SIZE] = "";
        return VEKConnect(link.conn, &list, nullptr, out, DAL_OUTPUT_SIZE - 1);
    }
    // Ends without a semicolon, so text appended to it must begin with one, as in good() +
    // ";domain=example.org".
    std::string good() const {
        return "uri=" + sugar().base_url() + ";uid=" + tvtest::FakeSugar::user() +
               ";pwd=" + tvtest::FakeSugar::password();
    }
    // Streamed after an assertion, this runs only when the assertion fails, and then shows the
    // records as they stand at that moment, one per line.
    static std::string messages() {
        std::string out;
        for (const auto& p : posted) out += p.sqlstate + " " + p.message + "\n";
        return out;
    }
};

TEST_F(LinkConnect, LogsInWithThePasswordGrantAndReadsTheMetadataOnce) {
    Link link;
    ASSERT_EQ(DAL_OK, connect(link, good())) << messages();
    EXPECT_TRUE(posted.empty()) << messages();
    std::vector<tvtest::LoggedRequest> log = sugar().requests();
    // One token request and one metadata request, in that order. The log is copied here, before
    // the table lookups below, so the count covers the connect alone.
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("POST", log[0].method);
    EXPECT_EQ("/rest/v11_4/oauth2/token", log[0].path);
    // Body and query are searched as one string, so the check holds whichever of the two carries
    // the grant.
    std::string form = log[0].body + "&" + log[0].query;
    EXPECT_NE(std::string::npos, form.find("grant_type=password"));
    EXPECT_EQ("GET", log[1].method);
    EXPECT_EQ("/rest/v11_4/metadata", log[1].path);
    EXPECT_EQ("type_filter=full_module_list,modules", log[1].query);
    EXPECT_NE(std::string::npos, log[1].header("Authorization").find("Bearer "));

    DAL_TABLEINFO info;
    ASSERT_EQ(DAL_OK, link.table("Accounts", &info));
    EXPECT_EQ(1, info.key_count);
    EXPECT_EQ("id", link.column_names("Accounts").front());
    ASSERT_EQ(DAL_OK, link.table("Audit", &info));
    EXPECT_STREQ("audit", info.table) << "the server's Audit module is not a table of its own";
    // The connection string named neither setting, so these are the defaults; the version is the
    // one seen in both request paths above.
    EXPECT_EQ(1000, link.conn->max_num);
    EXPECT_EQ("v11_4", link.conn->rest_version);
}

TEST_F(LinkConnect, FailuresPostTheirMessageAndLeaveTheLinkReusable) {
    const std::string credentials =
        "User and Password must be provided (connection string: UID and PWD; data source entry: user and password)";
    // Address problems post HY000 and credential problems 28000. The first four cases are settled
    // by the settings themselves; the last needs the server's answer, so its message is built from
    // host, port, error code and error text.
    struct Case {
        const char* name;
        std::string text;
        const char* sqlstate;
        std::string message;
    } cases[] = {
        {"no uri", "uid=admin;pwd=asdf", "HY000", "Unable to connect without a uri"},
        {"no host", "uri=ftp://x;uid=admin;pwd=asdf", "HY000", "Unable to extract host from uri"},
        {"no user", "uri=" + sugar().base_url() + ";pwd=asdf", "28000", credentials},
        {"no password", "uri=" + sugar().base_url() + ";uid=admin", "28000", credentials},
        {"wrong password", "uri=" + sugar().base_url() + ";uid=admin;pwd=wrong", "28000",
         "Login refused by 127.0.0.1:" + std::to_string(sugar().port()) +
             ": need_login: You must specify a valid username and password."},
    };
    // One link serves all the cases, so each connect starts from what the previous failure left
    // behind. A new link per case would no longer test that.
    Link link;
    for (const Case& c : cases) {
        posted.clear();
        EXPECT_EQ(DAL_ERROR, connect(link, c.text)) << c.name;
        // Fatal on purpose: the lines below read posted[0], which must exist.
        ASSERT_EQ(1u, posted.size()) << c.name << "\n" << messages();
        EXPECT_EQ(c.sqlstate, posted[0].sqlstate) << c.name;
        EXPECT_EQ(c.message, posted[0].message) << c.name;
        EXPECT_EQ("Tavelin Marlpit Driver", posted[0].origin) << c.name;
        EXPECT_EQ(nullptr, link.conn->settings) << c.name << ": what Connect built is released";
        EXPECT_TRUE(link.conn->tables.empty()) << c.name;
    }
    // The same link that has just failed five times now has to connect.
    posted.clear();
    EXPECT_EQ(DAL_OK, connect(link, good())) << messages();
}

TEST_F(LinkConnect, AnUnreachableServerIsAConnectionError) {
    // A server is started just to obtain a port and is destroyed at the end of the inner scope, so
    // nothing listens there when the link dials and the system answers with a refusal.
    int port;
    {
        tvtest::FakeSugar gone;
        port = gone.port();
    }
    Link link;
    EXPECT_EQ(DAL_ERROR, connect(link, "uri=http://127.0.0.1:" + std::to_string(port) + ";uid=admin;pwd=asdf"));
    // One record, naming the cause: tools that show only the first one show it.
    ASSERT_EQ(1u, posted.size()) << messages();
    EXPECT_EQ("08001", posted.front().sqlstate) << messages();
    EXPECT_EQ("Unable to connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused",
              posted.front().message);
}

TEST_F(LinkConnect, RefusedMetadataFailsTheConnect) {
    // The fault is limited to the metadata path, so the login before it succeeds and the failure
    // comes from the second request of the connect.
    sugar().add_fault(R"({"mode":"status","status":500,"path":"/metadata"})");
    Link link;
    EXPECT_EQ(DAL_ERROR, connect(link, good()));
    // One record that says why.
    ASSERT_EQ(1u, posted.size()) << messages();
    EXPECT_EQ("HY000", posted[0].sqlstate);
    EXPECT_EQ("Failed to extract metadata from endpoint: return code 500, fatal_error: Internal server error",
              posted[0].message);
    // The status fault has to go first, or the second connect could meet the 500 again instead of
    // the malformed reply.
    sugar().clear_faults();
    sugar().add_fault(R"({"mode":"malformed_json","path":"/metadata"})");
    posted.clear();
    EXPECT_EQ(DAL_ERROR, connect(link, good()));
    ASSERT_EQ(1u, posted.size()) << messages();
    EXPECT_EQ("Failed to extract metadata from endpoint: the reply is not JSON", posted[0].message);
}

TEST_F(LinkConnect, SettingsAreReadWithTheirDefaultsAndSwitches) {
    struct Case {
        std::string extra;
        // The numbers in each row follow this order. An empty value is not the same as an absent
        // key for include_links: absent gives 0, "include_links=" gives 1. An empty max_num keeps
        // 1000. The value 2 leaves both switches at their defaults, so flush_on_update stays 1 and
        // disguise_long stays 0.
        int32_t include_links, flush, max_num, disguise, ts_as_varchar, query_timeout;
    } cases[] = {
        {"", 0, 1, 1000, 0, 0, 0},
        {";include_links=", 1, 1, 1000, 0, 0, 0},
        {";include_links=0;flush_on_update=FALSE;max_num=20", 0, 0, 20, 0, 0, 0},
        {";flush_on_update=2;disguise_long=Yes;ts_as_varchar=1;query_timeout=30", 0, 1, 1000, 1, 1, 30},
        {";flush_on_update=no;disguise_long=2;max_num=", 0, 0, 1000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A new link for each row, so that no setting carries over from the row before.
        Link link;
        ASSERT_EQ(DAL_OK, connect(link, good() + c.extra)) << c.extra << messages();
        EXPECT_EQ(c.include_links, link.conn->include_links) << c.extra;
        EXPECT_EQ(c.flush, link.conn->flush_on_update) << c.extra;
        EXPECT_EQ(c.max_num, link.conn->max_num) << c.extra;
        EXPECT_EQ(c.disguise, link.conn->disguise_long) << c.extra;
        EXPECT_EQ(c.ts_as_varchar, link.conn->ts_as_varchar) << c.extra;
        EXPECT_EQ(c.query_timeout, link.conn->query_timeout) << c.extra;
    }
}

TEST_F(LinkConnect, ADomainIsAppendedToTheUserName) {
    Link link;
    // The server knows no such user, so the connect fails; what matters is the name in the token
    // request, where the @ is form-encoded as %40.
    EXPECT_EQ(DAL_ERROR, connect(link, good() + ";domain=example.org"));
    std::vector<tvtest::LoggedRequest> log = sugar().requests();
    ASSERT_FALSE(log.empty());
    std::string form = log[0].body + "&" + log[0].query;
    EXPECT_NE(std::string::npos, form.find("username=admin%40example.org")) << form;
}

// The list holds PWD and UID with empty values and no uri or max_num at all. The section supplies
// all four, under the names user and password for the first two.
TEST_F(LinkConnect, EmptyKeysOfTheConnectionFallBackToTheDataSource) {
    tvtest::TempDir dir;
    tvtest::setup_odbc_ini(dir, "[crmdsn]\nDriver=TVCRM\nuri=" + sugar().base_url() + "\nuser=" +
                                    tvtest::FakeSugar::user() + "\npassword=" + tvtest::FakeSugar::password() +
                                    "\nmax_num=50\n");
    posted.clear();
    void* h = nullptr;
    // Opened by hand because the section name has to be given to VEKOpen. The test therefore owns
    // the handle and must disconnect and close it itself at the end.
    ASSERT_EQ(DAL_OK, VEKOpen(nullptr, &h, crmtest::record_request, "crmdsn"));
    auto* conn = static_cast<VEKCONN*>(h);
    CONN_ATTR_LIST list;
    parse_connection_string(&list, nullptr, "PWD=;UID=", SQL_NTS, 0);
    char out[DAL_OUTPUT_SIZE] = "";
    EXPECT_EQ(DAL_OK, VEKConnect(conn, &list, nullptr, out, DAL_OUTPUT_SIZE - 1)) << messages();
    EXPECT_EQ(50, conn->max_num) << "settings absent from the list come from the section";
    EXPECT_STREQ("", out) << "the link writes no output";
    VEKDisconnect(conn);
    VEKClose(conn);
}

TEST(LinkSettings, LoggingValuesStandForClientLogFlags) {
    // Words match in either case and numbers may be hexadecimal, octal or decimal: 0x1f is 31, 017
    // is 15, 12 is 12. "Process" adds 32 to the 31 of "yes", giving 63, and "OnError" adds 64,
    // giving 95. Text that is neither gives 0.
    struct Case {
        const char* value;
        uint32_t flags;
    } cases[] = {{"yes", 31},  {"TRUE", 31},     {"OnError", 95}, {"Process", 63}, {"error", 95}, {"on", 31},
                 {"no", 0},    {"off", 0},       {"0x1f", 31},    {"017", 15},     {"12", 12},    {"junk", 0}};
    for (const Case& c : cases) EXPECT_EQ(c.flags, vek_logging_flags(c.value)) << c.value;
}

TEST_F(LinkConnect, TheRequestCycleRenewsAnExpiredTokenAndRetriesOnceAfterAnInvalidOne) {
    Link link;
    ASSERT_EQ(DAL_OK, connect(link, good())) << messages();
    VekRequest request;
    request.path = "rest/v11_4/Accounts";
    SUGARRESPONSE* reply = nullptr;

    // An expired token is renewed with the refresh grant first.
    link.conn->settings->context->token_expiry = 0;
    sugar().clear_log();
    ASSERT_EQ(DAL_OK, vek_rest_request(link.conn, request, &reply)) << messages();
    // The caller owns the reply and releases it before the same pointer is handed to the next
    // request.
    sugar_release_response(reply);
    std::vector<tvtest::LoggedRequest> log = sugar().requests();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("/rest/v11_4/oauth2/token", log[0].path);
    EXPECT_NE(std::string::npos, (log[0].body + log[0].query).find("grant_type=refresh_token"));
    // The new expiry must lie in the future, otherwise the next step would begin with another
    // refresh and its count of three would not hold.
    EXPECT_GT(link.conn->settings->context->token_expiry, static_cast<int64_t>(std::time(nullptr)));

    // One invalid-token refusal: log in again with the password, then retry.
    sugar().add_fault(R"({"mode":"invalid_token","path":"/Accounts"})");
    sugar().clear_log();
    ASSERT_EQ(DAL_OK, vek_rest_request(link.conn, request, &reply)) << messages();
    EXPECT_EQ(200, reply->status);
    sugar_release_response(reply);
    log = sugar().requests();
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ("/rest/v11_4/Accounts", log[0].path);
    EXPECT_NE(std::string::npos, (log[1].body + log[1].query).find("grant_type=password"));
    EXPECT_EQ("/rest/v11_4/Accounts", log[2].path);

    // A second refusal in the same operation is an error.
    sugar().add_fault(R"({"mode":"invalid_token","path":"/Accounts","times":2})");
    posted.clear();
    EXPECT_EQ(DAL_ERROR, vek_rest_request(link.conn, request, &reply));
    // A failed request sets the pointer to null, so the reply of the previous step cannot be taken
    // for an answer to this one.
    EXPECT_EQ(nullptr, reply);
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ("fails to connect <invalid_grant: The access token provided is invalid.>", posted[0].message);
}

TEST_F(LinkConnect, ARefusedRefreshTokenFallsBackToThePasswordGrant) {
    Link link;
    ASSERT_EQ(DAL_OK, connect(link, good())) << messages();
    VekRequest request;
    request.path = "rest/v11_4/Accounts";
    SUGARRESPONSE* reply = nullptr;
    // The refresh token was revoked (or ran out) while the access token expired.
    sugar().expire_tokens(true);
    // Both sides have to be changed. With only the server's tokens expired, the link would still
    // believe its token good and send the Accounts request first instead of the refresh.
    link.conn->settings->context->token_expiry = 0;
    sugar().clear_log();
    posted.clear();
    ASSERT_EQ(DAL_OK, vek_rest_request(link.conn, request, &reply)) << messages();
    EXPECT_EQ(200, reply->status);
    sugar_release_response(reply);
    std::vector<tvtest::LoggedRequest> log = sugar().requests();
    ASSERT_EQ(3u, log.size());
    EXPECT_NE(std::string::npos, (log[0].body + log[0].query).find("grant_type=refresh_token"));
    EXPECT_NE(std::string::npos, (log[1].body + log[1].query).find("grant_type=password"));
    EXPECT_EQ("/rest/v11_4/Accounts", log[2].path);
    // The refused refresh leaves no record, because the password grant after it rescued the
    // request.
    EXPECT_TRUE(posted.empty()) << messages();

    // A server that refuses the password as well fails the request once.
    sugar().expire_tokens(true);
    link.conn->settings->context->token_expiry = 0;
    // The password grant reads the password from the settings at the time of the request, so
    // changing it here is enough to make the fallback fail.
    link.conn->settings->password = "wrong";
    sugar().clear_log();
    EXPECT_EQ(DAL_ERROR, vek_rest_request(link.conn, request, &reply));
    EXPECT_EQ(2u, sugar().requests().size()) << "one refresh, one password grant, no more";
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ("Failed to obtain SugarCRM auth token", posted[0].message);
}

}  // namespace

namespace {

// Serial numbers of the connections the logged requests came on, in order,
// with repeats folded.
std::vector<int> connections_of(const std::vector<tvtest::LoggedRequest>& log) {
    // Only neighbours are compared, so a return to an earlier connection counts again: 3, 3, 4, 3
    // becomes 3, 4, 3. An empty log gives an empty list.
    std::vector<int> out;
    for (const auto& r : log)
        if (out.empty() || out.back() != r.connection) out.push_back(r.connection);
    return out;
}

}  // namespace

// The requests of one link share one TCP connection (with its TLS session or
// proxy tunnel) while the server keeps it open; a connection the server
// closed, idle or after saying so, is dialled again without the caller
// seeing a failure.
TEST_F(LinkConnect, RequestsShareOneConnectionAndReconnectWhenTheServerClosesIt) {
    tvtest::TempDir dir;
    tvtest::TestCertificates certs(dir);
    struct Case {
        const char* name;
        bool tls;
        bool proxy;
    };
    const Case cases[] = {{"plain", false, false}, {"tls", true, false}, {"proxy", false, true}, {"tls tunnel", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvtest::FakeSugarOptions options;
        options.rows = 10;
        options.proxy = c.proxy;
        if (c.tls) {
            options.tls_cert = certs.valid_cert;
            options.tls_key = certs.valid_key;
        }
        tvtest::FakeSugar server(options);
        std::string text = "uri=" + server.base_url() + ";uid=" + tvtest::FakeSugar::user() +
                           ";pwd=" + tvtest::FakeSugar::password();
        // The server's certificate comes from the test's private CA, so the TLS cases must name
        // that CA to connect.
        if (c.tls) text += ";cert=" + certs.ca;
        if (c.proxy) text += ";proxy=" + server.proxy_url();
        Link link;
        ASSERT_EQ(DAL_OK, connect(link, text)) << messages();
        VekRequest request;
        request.path = "rest/v11_4/Accounts";
        // Each round starts from a null reply, and the status is read only if a reply arrived, so
        // a failed request is reported instead of crashing the test.
        auto run = [&](int times) {
            for (int i = 0; i < times; ++i) {
                SUGARRESPONSE* reply = nullptr;
                EXPECT_EQ(DAL_OK, vek_rest_request(link.conn, request, &reply)) << messages();
                EXPECT_TRUE(reply && reply->status == 200);
                sugar_release_response(reply);
            }
        };
        // Counts the proxy log entries whose outcome is "tunnel", each comparison adding 1 or 0.
        // Clearing the log resets this count too.
        auto tunnels = [&] {
            int n = 0;
            for (const auto& r : server.requests("proxy")) n += r.outcome == "tunnel";
            return n;
        };

        server.clear_log();
        run(6);
        EXPECT_EQ(1u, connections_of(server.requests()).size()) << "six requests, one connection";
        if (c.proxy) {
            EXPECT_EQ(0, tunnels()) << "the tunnel of the metadata request carried them";
        }

        // Each connection ends after two replies, the second saying
        // "Connection: close": the kept one ends at once, then 2 + 1.
        server.configure(R"({"keepalive_max":2})");
        server.clear_log();
        run(4);
        // Four requests split as 1 + 2 + 1: the kept connection is already past its limit and
        // closes after one reply, the next carries two, the last one. Only the two new connections
        // open a tunnel, and they do so for the plain http proxy case as well.
        EXPECT_EQ(3u, connections_of(server.requests()).size());
        if (c.proxy) {
            EXPECT_EQ(2, tunnels());
        }

        // A connection left idle past the server's time-out is closed by it
        // without a word.
        server.configure(R"({"keepalive_max":100,"keepalive_timeout":0.3})");
        run(1);  // the server waits with the new time-out from here on
        server.clear_log();
        run(1);
        // 800 ms is well past the 0.3 second time-out, so the server has closed the connection
        // before the two requests that follow, which then share a new one.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        run(2);
        std::vector<int> used = connections_of(server.requests());
        EXPECT_EQ(2u, used.size()) << "one before the pause, one after";

        // A read on a kept connection that ends before any of its reply,
        // reset or closed (as a server closes an idle connection just as the
        // request goes out), is sent again once on a fresh connection.
        for (const char* mode : {"close", "reset"}) {
            SCOPED_TRACE(mode);
            server.add_fault(std::string(R"({"mode":")") + mode + R"(","path":"/Accounts","method":"GET"})");
            server.clear_log();
            posted.clear();
            SUGARRESPONSE* reply = nullptr;
            EXPECT_EQ(DAL_OK, vek_rest_request(link.conn, request, &reply)) << messages();
            EXPECT_TRUE(reply && reply->status == 200);
            sugar_release_response(reply);
            std::vector<tvtest::LoggedRequest> log = server.requests();
            // The server logs the request it cut off as well as the repeat, so a hidden retry
            // shows as two entries on different connections.
            ASSERT_EQ(2u, log.size());
            EXPECT_NE(log[0].connection, log[1].connection) << "sent again on a fresh connection";
            EXPECT_TRUE(posted.empty()) << messages();
        }
        // Sent again once only: a read whose second connection ends the same
        // way fails, and the next request dials again.
        server.add_fault(R"({"mode":"close","path":"/Accounts","method":"GET","times":2})");
        server.clear_log();
        {
            SUGARRESPONSE* reply = nullptr;
            EXPECT_EQ(DAL_ERROR, vek_rest_request(link.conn, request, &reply));
            sugar_release_response(reply);
            EXPECT_EQ(2u, server.requests().size());
            ASSERT_FALSE(posted.empty());
            EXPECT_NE(std::string::npos, posted.back().message.find("no reply from the server")) << messages();
            posted.clear();
            // The fault was good for two requests and both are spent, so this one succeeds if the
            // link dials again after its failure.
            run(1);
            EXPECT_TRUE(posted.empty()) << messages();
        }
        // A change whose reply is lost is never sent again, whether the
        // connection was reset or closed under it.
        for (const char* mode : {"close", "reset"}) {
            SCOPED_TRACE(mode);
            SUGARRESPONSE* reply = nullptr;
            server.add_fault(std::string(R"({"mode":")") + mode + R"(","path":"/Accounts","method":"POST"})");
            server.clear_log();
            json_t* body = json_pack("{s:s}", "name", "connection lost under a change");
            VekRequest change;
            change.method = VEK_POST;
            change.path = "rest/v11_4/Accounts";
            change.body = body;
            EXPECT_EQ(DAL_ERROR, vek_rest_request(link.conn, change, &reply));
            // json_pack gave the test its own reference. It is dropped only after the call, since
            // the request points at the body until then.
            json_decref(body);
            EXPECT_EQ(1u, server.requests().size()) << "a change is never sent twice";
            EXPECT_FALSE(posted.empty());
            // Without this, the record of the "close" round would satisfy the check in the "reset"
            // round even if that one posted nothing.
            posted.clear();
        }
    }
}
