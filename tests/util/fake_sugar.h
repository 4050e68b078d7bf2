// The fake SugarCRM server (tools/fakesugar) run by tests.
//
//   tvtest::FakeSugar sugar;                        // plain HTTP, 100 Accounts
//   std::string uri = sugar.base_url();             // "http://127.0.0.1:41234"
//   sugar.add_fault(R"({"mode":"status","status":500,"path":"/Accounts"})");
//   ... drive the code under test ...
//   for (auto& r : sugar.requests()) EXPECT_EQ(r.method, "GET");
//
// The server listens on 127.0.0.1 on free ports, serves the database of
// (seed, rows) from a private directory (a pristine copy per seed and scale is
// cached under $TMPDIR), and stops when the object goes away. Every call
// throws std::runtime_error when the server cannot be reached.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/test_util.h"

namespace tvtest {

struct FakeSugarOptions {
    int rows = 100;               // Accounts; the other modules are sized from it
    int seed = 1;
    std::string tls_cert;         // PEM certificate: serve HTTPS instead of HTTP
    std::string tls_key;          // its key (when not inside tls_cert)
    bool proxy = false;           // also run the CONNECT proxy
    std::string proxy_auth;       // "none" (default), "basic" or "digest"
    std::string config_json;      // initial switches, e.g. {"chunked":true,"gzip":"on"}
    std::vector<std::string> extra_args;  // further command-line arguments
};

// One request the server (or its proxy) received.
struct LoggedRequest {
    std::string kind;             // "api" or "proxy"
    std::string method;           // "GET", "POST", "CONNECT", ...
    std::string target;           // as on the request line, with the query
    std::string path;             // without the query
    std::string query;
    std::string head;             // the request head exactly as received (line ends kept)
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool tls = false;
    std::string sni;              // server name the TLS client sent, "" when none
    std::string outcome;          // proxy: "tunnel", "407: <why>", ...
    int connection = 0;           // api: serial number of the connection it came on (1, 2, ...)
    // The first header of that name (any case), "" when absent.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
};

// Certificates made with the openssl command for TLS tests (see
// tools/fakesugar/make_certs.py): a CA, and certificates signed by it that
// are valid for 127.0.0.1/localhost, expired, or for another host, plus a
// self-signed one. Each *_cert has its key beside it as *_key.
struct TestCertificates {
    explicit TestCertificates(const TempDir& dir);
    std::string ca;
    std::string valid_cert, valid_key;
    std::string expired_cert, expired_key;
    std::string wrong_host_cert, wrong_host_key;
    std::string self_signed_cert, self_signed_key;
};

class FakeSugar {
public:
    explicit FakeSugar(FakeSugarOptions options = {});
    ~FakeSugar();
    FakeSugar(const FakeSugar&) = delete;
    FakeSugar& operator=(const FakeSugar&) = delete;

    int port() const { return port_; }
    int control_port() const { return control_port_; }
    int proxy_port() const { return proxy_port_; }
    bool tls() const { return tls_; }
    // "http://127.0.0.1:<port>", or "https://..." with TLS.
    std::string base_url() const;
    // "http://127.0.0.1:<proxy port>" (empty without proxy).
    std::string proxy_url() const;
    // The server's SQLite file (one table per module, named in lower case;
    // datetimes stored in UTC, multienums as ^a^,^b^, booleans as 0/1).
    std::string database_path() const;
    // An odbc.ini section for tvtest::setup_odbc_ini naming this server, and a
    // connection string doing the same; extra is appended (for example
    // "cert=/path/ca.pem\n" or "max_num=20;").
    std::string odbc_section(const std::string& dsn, const std::string& extra = "") const;
    std::string connection_string(const std::string& extra = "") const;
    // Credentials of the server's administrator and of its proxy.
    static std::string user() { return "admin"; }
    static std::string password() { return "asdf"; }
    static std::string proxy_user() { return "proxyuser"; }
    static std::string proxy_password() { return "proxypass"; }

    // A fault for the next matching request(s): a JSON object with "mode" and
    // optionally "path" (substring), "method", "times" (default 1, 0 = always).
    // Modes: status, invalid_token, malformed_json, drop_mid_body, short_body,
    // huge_length, huge_chunk, long_body, huge_body, slow, never_end,
    // stuck_offset, raw, headers, close, reset, gzip_corrupt, not_record,
    // drop_fields (see
    // tools/fakesugar/README.md). Returns its id.
    int add_fault(const std::string& fault_json);
    void clear_faults();
    // Changes switches, e.g. {"chunked":true} or {"proxy_auth":"digest"}.
    void configure(const std::string& switches_json);
    // Makes every access token (and with refresh_too every refresh token) invalid.
    void expire_tokens(bool refresh_too = false);
    // Makes every access token run out now: the server then answers it as
    // expired ("The access token provided has expired.").
    void lapse_tokens();
    // Requests received since the start or the last clear_log(), oldest first;
    // kind "" gives every kind.
    std::vector<LoggedRequest> requests(const std::string& kind = "api");
    void clear_log();
    // Any control request; returns the reply body (JSON).
    std::string control(const std::string& method, const std::string& path,
                        const std::string& body = "");
    // Stops the server (also done by the destructor).
    void stop();

private:
    std::unique_ptr<TempDir> dir_;
    pid_t pid_ = -1;
    int port_ = 0, control_port_ = 0, proxy_port_ = 0;
    bool tls_ = false;
};

// A fixture with one server for the whole test suite; each test starts with
// no faults and an empty request log.
class FakeSugarTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    static FakeSugar& sugar();

private:
    static FakeSugar* shared_;
};

// One HTTP exchange over a plain socket (no TLS), for tests that need a
// client before the driver's own exists. Returns the whole reply as received.
std::string raw_http_exchange(int port, const std::string& request, int timeout_ms = 10000);

}  // namespace tvtest
