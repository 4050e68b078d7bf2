// Connecting through the unixODBC driver manager to the fake SugarCRM server:
// driver and data-source connection strings, isql, TLS with a test CA, the
// Digest proxy, the failures with their messages, and browse connect.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "util/fake_sugar.h"
#include "util/odbc_env.h"
#include "util/test_util.h"

namespace {

using tvtest::FakeSugar;

// One diagnostic record of the connection handle, copied into strings so that it stays readable
// after the buffers given to SQLGetDiagRec are gone.
struct Diag {
    std::string sqlstate;
    std::string message;
};

// An environment and a connection handle of the driver manager.
class Odbc : public tvtest::OdbcEnv {
public:
    Odbc() { open(); }

    // Returns the raw return code, so that a test can expect a failure as well as a success. When
    // out is given it is written whatever the result; the buffer starts as an empty string, so a
    // connect that writes nothing gives "".
    SQLRETURN connect(const std::string& text, std::string* out = nullptr) {
        SQLCHAR buffer[4096] = "";
        SQLSMALLINT length = 0;
        // SQL_DRIVER_NOPROMPT forbids asking the user for missing values, so a string without a
        // user or password has to come back as an error. The failure cases below depend on that.
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, buffer, sizeof buffer,
                                        &length, SQL_DRIVER_NOPROMPT);
        if (out) *out = reinterpret_cast<char*>(buffer);
        return rc;
    }
    // Reading the records does not remove them, so a test can call this and then all_diagnostics()
    // for its failure text. Another ODBC call on the same handle replaces them, so they must be
    // read right after the connect that failed.
    std::vector<Diag> diagnostics() {
        std::vector<Diag> out;
        // ODBC numbers the records from 1, and the first call that does not succeed marks the end.
        // SQL_SUCCESS_WITH_INFO counts as success here, so a message longer than 1023 characters
        // is kept, cut, instead of ending the list.
        for (SQLSMALLINT i = 1;; ++i) {
            // A SQLSTATE is five characters, plus one for the terminating NUL.
            SQLCHAR state[6] = "", message[1024] = "";
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, i, state, &native, message, sizeof message,
                                             &length)))
                break;
            out.push_back({reinterpret_cast<char*>(state), reinterpret_cast<char*>(message)});
        }
        return out;
    }
    std::string all_diagnostics() {
        std::string text;
        for (const Diag& d : diagnostics()) text += d.sqlstate + " " + d.message + "\n";
        return text;
    }
};

// The tests of this fixture share one server and one set of data sources, made once for the suite.
// A test that changes the server's state, such as by adding a fault, has to put it back for the
// next one.
class EndToEnd : public tvtest::FakeSugarTest {
protected:
    static void SetUpTestSuite() {
        // The server has to run before the ini text is built, because base_url() goes into it.
        tvtest::FakeSugarTest::SetUpTestSuite();
        dir_ = new tvtest::TempDir;
        std::string uri = sugar().base_url();
        // crm is the working entry. crm_uid_keys holds the same credentials under UID and PWD,
        // which the driver does not accept in a data source entry, so connecting with it must
        // fail. The vek section supplies the two targets that browse connect offers.
        tvtest::setup_odbc_ini(*dir_, "[crm]\nDriver=TVCRM\nuri=" + uri + "\nuser=" + FakeSugar::user() +
                                          "\npassword=" + FakeSugar::password() +
                                          "\n\n[crm_uid_keys]\nDriver=TVCRM\nuri=" + uri + "\nUID=" +
                                          FakeSugar::user() + "\nPWD=" + FakeSugar::password() +
                                          "\n\n[vek]\ncount=2\nvek1=north\nvek2=south\n");
    }
    static void TearDownTestSuite() {
        // Torn down in the reverse order of the set-up: the directory first, then the server its
        // entries point to.
        delete dir_;
        dir_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }
    // Names the driver by its path and gives every setting itself, so a connect with this string
    // needs no data source entry.
    static std::string driver_string(const std::string& uri) {
        return "DRIVER=" + tvtest::driver_path() + ";uri=" + uri + ";uid=" + FakeSugar::user() +
               ";pwd=" + FakeSugar::password();
    }
    static tvtest::TempDir* dir_;
};

tvtest::TempDir* EndToEnd::dir_ = nullptr;

TEST_F(EndToEnd, DriverConnectionStringLogsInReadsTheMetadataAndCompletesTheString) {
    Odbc odbc;
    std::string out;
    ASSERT_EQ(SQL_SUCCESS, odbc.connect(driver_string(sugar().base_url()), &out)) << odbc.all_diagnostics();
    EXPECT_NE(std::string::npos, out.find("uri=" + sugar().base_url())) << out;
    std::vector<tvtest::LoggedRequest> log = sugar().requests();
    // The exact count also proves that connecting makes no further request: one for the token,
    // then one for the metadata.
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("/rest/v11_4/oauth2/token", log[0].path);
    // Body and query are searched together, so the grant type may travel in either.
    EXPECT_NE(std::string::npos, (log[0].body + log[0].query).find("grant_type=password"));
    EXPECT_EQ("/rest/v11_4/metadata", log[1].path);

    char name[64];
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(odbc.dbc, SQL_DBMS_NAME, name, sizeof name, nullptr));
    EXPECT_STREQ("Tavelin Marlpit Driver", name);
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(odbc.dbc));
    // The count is still 2 after SQLGetInfo as well, so the driver's name is answered without
    // asking the server.
    EXPECT_EQ(2u, sugar().requests().size()) << "disconnecting sends nothing";
}

TEST_F(EndToEnd, DataSourceFromTheIniFile) {
    Odbc odbc;
    std::string out;
    ASSERT_EQ(SQL_SUCCESS, odbc.connect("DSN=crm", &out)) << odbc.all_diagnostics();
    EXPECT_NE(std::string::npos, out.find("DSN=crm;")) << out;
    // The user is written out here while the ini entry takes it from FakeSugar::user(), so the two
    // have to stay equal.
    EXPECT_NE(std::string::npos, out.find("uid=admin;")) << out;
    char dsn[64];
    ASSERT_EQ(SQL_SUCCESS, SQLGetInfo(odbc.dbc, SQL_DATA_SOURCE_NAME, dsn, sizeof dsn, nullptr));
    EXPECT_STREQ("crm", dsn);

    // SQLConnect gets neither user nor password, so both must come from the entry. It uses a
    // second handle because the first is still connected.
    Odbc plain;
    EXPECT_EQ(SQL_SUCCESS, SQLConnect(plain.dbc, (SQLCHAR*)"crm", SQL_NTS, nullptr, 0, nullptr, 0))
        << plain.all_diagnostics();
}

// The output connection string reports the sizes in force: the default where
// a setting is missing or unusable, the largest where it is cut.
TEST_F(EndToEnd, OutputConnectionStringReportsTheSizesInForce) {
    // For work_mem_size, 0 and -5 give the default 30, and 100000 is cut to 65536. For
    // work_dir_size, abc, 12x and 2000000 all give 30: a number with trailing text is not read up
    // to the text. The closing semicolon in each expected text keeps 30 from matching 300.
    struct Case {
        std::string input, expected;
    } cases[] = {
        {"DSN=crm", "work_mem_size=30;work_dir_size=30;"},
        {"DSN=crm;work_mem_size=64;work_dir_size=100", "work_mem_size=64;work_dir_size=100;"},
        {"DSN=crm;work_mem_size=0;work_dir_size=abc", "work_mem_size=30;work_dir_size=30;"},
        {"DSN=crm;work_mem_size=100000;work_dir_size=2000000", "work_mem_size=65536;work_dir_size=30;"},
        {"DSN=crm;work_mem_size=-5;work_dir_size=12x", "work_mem_size=30;work_dir_size=30;"},
    };
    for (const Case& c : cases) {
        // A new handle for each case, since a handle that is already connected cannot connect
        // again.
        Odbc odbc;
        std::string out;
        ASSERT_EQ(SQL_SUCCESS, odbc.connect(c.input, &out)) << c.input << "\n" << odbc.all_diagnostics();
        EXPECT_NE(std::string::npos, out.find(c.expected)) << c.input << " gave " << out;
    }
}

TEST_F(EndToEnd, IsqlConnectsAndQuits) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "isql cannot load a driver built with AddressSanitizer";
#endif
    // The piped quit ends isql without a terminal, and 2>&1 brings its error text into the output
    // that is checked.
    std::string command = "echo quit | isql -v crm 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string output;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // The shell reports the status of the last command of a pipeline, here isql and not echo.
    int status = pclose(pipe);
    EXPECT_EQ(0, status) << output;
    EXPECT_NE(std::string::npos, output.find("Connected!")) << output;
    EXPECT_EQ(std::string::npos, output.find("[ISQL]ERROR")) << output;
}

// Most tools show only the first diagnostic record: it carries the cause,
// with the SQLSTATE ODBC defines for it. A message ending in "..." is
// compared up to there (the rest comes from the system or OpenSSL).
TEST_F(EndToEnd, FailuresCarryTheirCauseInTheFirstRecordAndTheHandleConnectsAgain) {
    // A server is started only to obtain a port and is gone at the end of the block. Nothing
    // listens on that port afterwards, which gives the "Connection refused" case.
    int gone_port;
    {
        FakeSugar gone;
        gone_port = gone.port();
    }
    tvtest::TempDir dir;
    // This file can be opened but holds no certificate, so it fails later than none.pem, which is
    // never created and fails on opening.
    dir.write("garbage.pem", "this is not a certificate\n");
    const std::string uri = sugar().base_url();
    const std::string server = "127.0.0.1:" + std::to_string(sugar().port());
    const std::string https = "https://" + server;
    const std::string driver = "DRIVER=" + tvtest::driver_path();
    const std::string login = ";uid=" + FakeSugar::user() + ";pwd=" + FakeSugar::password();
    const std::string credentials =
        "User and Password must be provided (connection string: UID and PWD; data source entry: user and password)";
    // text is the connection string, and fault is the JSON given to the server before the connect,
    // empty for none.
    struct Case {
        std::string name, text, fault, sqlstate, message;
    } cases[] = {
        {"no uri", driver + login, "", "HY000", "Unable to connect without a uri"},
        {"no password", driver + ";uri=" + uri + ";uid=admin", "", "28000", credentials},
        {"no user", driver + ";uri=" + uri + ";pwd=asdf", "", "28000", credentials},
        {"data source entry with UID and PWD", "DSN=crm_uid_keys", "", "28000", credentials},
        {"wrong password", driver + ";uri=" + uri + ";uid=admin;pwd=nope", "", "28000",
         "Login refused by " + server + ": need_login: You must specify a valid username and password."},
        {"unreachable", driver + ";uri=http://127.0.0.1:" + std::to_string(gone_port) + login, "", "08001",
         "Unable to connect to 127.0.0.1:" + std::to_string(gone_port) + ": Connection refused"},
        {"unknown host", driver + ";uri=http://no-such-host.invalid" + login, "", "08001",
         "Unable to connect to no-such-host.invalid:80: ..."},
        {"missing CA file", driver + ";uri=" + https + login + ";cert=" + dir.file("none.pem"), "", "08001",
         "Unable to connect to " + server + ": cannot read CA file " + dir.file("none.pem") +
             ": No such file or directory"},
        {"CA file without a certificate", driver + ";uri=" + https + login + ";cert=" + dir.file("garbage.pem"), "",
         "08001", "Unable to connect to " + server + ": cannot read CA file " + dir.file("garbage.pem") + ": ..."},
        {"metadata refused", driver_string(uri), R"({"mode":"status","status":403,"path":"/metadata"})", "HY000",
         "Failed to extract metadata from endpoint: return code 403, ..."},
    };
    // One handle serves all the cases and the successful connect at the end, so a failure that
    // left it unusable would show in the next case.
    Odbc odbc;
    for (const Case& c : cases) {
        // Cleared before each case so that a fault set for one cannot cause the failure of
        // another.
        sugar().clear_faults();
        if (!c.fault.empty()) sugar().add_fault(c.fault);
        EXPECT_EQ(SQL_ERROR, odbc.connect(c.text)) << c.name;
        std::vector<Diag> diags = odbc.diagnostics();
        ASSERT_FALSE(diags.empty()) << c.name;
        EXPECT_EQ(c.sqlstate, diags.front().sqlstate) << c.name << ":\n" << odbc.all_diagnostics();
        // The length up to the dots, or npos for a message compared whole. "Unable to connect to
        // no-such-host.invalid:80: ..." has 49 characters, so cut is 46 and the first 46 must
        // match. The size test comes first because size() - 3 would wrap around on a shorter
        // message.
        const size_t cut = c.message.size() >= 3 && c.message.compare(c.message.size() - 3, 3, "...") == 0
                               ? c.message.size() - 3
                               : std::string::npos;
        if (cut == std::string::npos) {
            EXPECT_EQ(c.message, diags.front().message) << c.name;
        } else {
            EXPECT_EQ(c.message.substr(0, cut), diags.front().message.substr(0, cut)) << c.name;
            // Longer than the compared part, so a message that stops where the reason should begin
            // fails.
            EXPECT_GT(diags.front().message.size(), cut) << c.name << ": the reason follows";
        }
    }
    // The last case leaves its 403 on the metadata request, which would make this connect fail
    // too.
    sugar().clear_faults();
    EXPECT_EQ(SQL_SUCCESS, odbc.connect(driver_string(uri))) << odbc.all_diagnostics();
}

// An https uri naming the server's plain HTTP port: the server answers the
// TLS handshake as a malformed request, and the connect fails at once saying
// the server did not answer TLS (not after the login time-out), directly and
// through a proxy's tunnel.
TEST_F(EndToEnd, HttpsToAPlainHttpPortFailsAtOnce) {
    // No certificate is set, so this server speaks plain HTTP, and it also acts as the proxy for
    // the second round.
    tvtest::FakeSugarOptions options;
    options.proxy = true;
    FakeSugar server(options);
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    const std::string text = "DRIVER=" + tvtest::driver_path() + ";uri=https://" + address +
                             ";uid=" + FakeSugar::user() + ";pwd=" + FakeSugar::password();
    for (bool proxy : {false, true}) {
        SCOPED_TRACE(proxy ? "through the proxy" : "direct");
        Odbc odbc;
        // The login time-out is far above the 5 seconds allowed below, so a connect that merely
        // waits for it to expire cannot pass.
        ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(odbc.dbc, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)30, 0));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SQL_ERROR, odbc.connect(proxy ? text + ";proxy=" + server.proxy_url() : text));
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_LT(waited, std::chrono::seconds(5));
        std::vector<Diag> diags = odbc.diagnostics();
        ASSERT_FALSE(diags.empty());
        EXPECT_EQ("08001", diags.front().sqlstate) << odbc.all_diagnostics();
        // The same text is expected on both routes: through the proxy, the message still names the
        // server's address.
        EXPECT_EQ("Unable to connect to " + address +
                      ": the server did not answer TLS: it answered \"HTTP/1.1 400 Bad Request\" (is it an http:// "
                      "address?)",
                  diags.front().message);
    }
}

// isql shows the first record of a failed connect with -v.
TEST_F(EndToEnd, IsqlShowsWhyTheConnectFailed) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "isql cannot load a driver built with AddressSanitizer";
#endif
    struct Case {
        // This goes unquoted into the shell command, so it may also carry a user and a password as
        // further arguments, as the second case does.
        const char* dsn;
        std::string expected;
    } cases[] = {
        {"crm_uid_keys",
         "[28000][unixODBC]User and Password must be provided (connection string: UID and PWD; data source entry: "
         "user and password)"},
        {"crm no_such_user nope", "[28000][unixODBC]Login refused by 127.0.0.1:" + std::to_string(sugar().port()) +
                                      ": need_login: You must specify a valid username and password."},
    };
    for (const Case& c : cases) {
        std::string command = std::string("echo quit | isql -v ") + c.dsn + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(nullptr, pipe);
        std::string output;
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        pclose(pipe);
        // The first line that is not isql's own is the driver's first record.
        std::string first;
        // Takes one line at a time; a last line without a newline is taken up to the end of the
        // output.
        for (size_t at = 0; at < output.size();) {
            size_t end = output.find('\n', at);
            std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? output.size() : end + 1;
            if (line.rfind("[ISQL]", 0) == 0) {
                // Other lines of isql are passed over, but this one may carry the driver's text
                // behind it. With the prefix removed, a remainder is used as the record; if none
                // is left the line is empty, and the search goes on to the next line.
                if (line.find("[ISQL]ERROR: Could not SQLConnect") != 0) continue;
                line = line.substr(std::strlen("[ISQL]ERROR: Could not SQLConnect"));
            }
            if (!line.empty()) {
                first = line;
                break;
            }
        }
        EXPECT_EQ(c.expected, first) << c.dsn << ":\n" << output;
    }
}

TEST_F(EndToEnd, BrowseConnectOffersTheConfiguredTargets) {
    Odbc odbc;
    SQLCHAR out[512];
    SQLSMALLINT length = 0;
    // SQL_NEED_DATA keeps the browse going on this handle, so the second call sends only the
    // values asked for and does not repeat the DSN.
    ASSERT_EQ(SQL_NEED_DATA, SQLBrowseConnect(odbc.dbc, (SQLCHAR*)"DSN=crm", SQL_NTS, out, sizeof out, &length))
        << odbc.all_diagnostics();
    // The braces list vek1 and vek2 of the ini file's vek section, whose count is 2.
    EXPECT_STREQ("PWD:Password=?;UID:UserID=?;VEK:VEKtarget={north,south};", reinterpret_cast<char*>(out));
    std::string rest = "UID=" + FakeSugar::user() + ";PWD=" + FakeSugar::password() + ";VEK=north";
    EXPECT_EQ(SQL_SUCCESS, SQLBrowseConnect(odbc.dbc, (SQLCHAR*)rest.c_str(), SQL_NTS, out, sizeof out, &length))
        << odbc.all_diagnostics();
}

TEST(EndToEndTransport, HttpsWithTheTestCertificateAuthority) {
    tvtest::TempDir dir;
    tvtest::TestCertificates certs(dir);
    tvtest::FakeSugarOptions options;
    // The certificate and key have to be in the options before the server is constructed from
    // them.
    options.tls_cert = certs.valid_cert;
    options.tls_key = certs.valid_key;
    FakeSugar secure(options);
    ASSERT_EQ(0u, secure.base_url().find("https://"));
    std::string text = "DRIVER=" + tvtest::driver_path() + ";uri=" + secure.base_url() + ";uid=" +
                       FakeSugar::user() + ";pwd=" + FakeSugar::password();
    Odbc odbc;
    ASSERT_EQ(SQL_SUCCESS, odbc.connect(text + ";cert=" + certs.ca)) << odbc.all_diagnostics();
    std::vector<tvtest::LoggedRequest> log = secure.requests();
    ASSERT_EQ(2u, log.size());
    EXPECT_TRUE(log[1].tls);
    // Server name indication is not meant for IP addresses, so an empty name is accepted as well
    // as the address itself.
    EXPECT_EQ("127.0.0.1", log[1].sni.empty() ? std::string("127.0.0.1") : log[1].sni);

    // The same string without cert, on a handle of its own, must fail; otherwise the success above
    // would say nothing about the certificate check.
    Odbc untrusted;
    EXPECT_EQ(SQL_ERROR, untrusted.connect(text)) << "the test CA is not trusted without cert";
}

TEST(EndToEndTransport, ThroughTheDigestProxy) {
    tvtest::FakeSugarOptions options;
    options.proxy = true;
    options.proxy_auth = "digest";
    FakeSugar proxied(options);
    // proxy_pass has to stay the last setting, because the refused connect below replaces whatever
    // follows the last equals sign.
    std::string text = "DRIVER=" + tvtest::driver_path() + ";uri=" + proxied.base_url() + ";uid=" +
                       FakeSugar::user() + ";pwd=" + FakeSugar::password() + ";proxy=" + proxied.proxy_url() +
                       ";proxy_user=" + FakeSugar::proxy_user() + ";proxy_pass=" + FakeSugar::proxy_password();
    Odbc odbc;
    ASSERT_EQ(SQL_SUCCESS, odbc.connect(text)) << odbc.all_diagnostics();
    int tunnels = 0;
    // Digest usually begins with a refusal that carries the challenge, so the proxy's log can hold
    // more entries than tunnels. Only those that opened one are counted.
    for (const auto& r : proxied.requests("proxy"))
        if (r.outcome == "tunnel") ++tunnels;
    EXPECT_EQ(2, tunnels) << "the token and the metadata request each open a tunnel";

    Odbc refused;
    // Everything up to and including the last equals sign is kept, so the string ends in
    // proxy_pass=wrong and differs from the working one in nothing else.
    std::string wrong = text.substr(0, text.rfind('=') + 1) + "wrong";
    EXPECT_EQ(SQL_ERROR, refused.connect(wrong));
}

}  // namespace
