// The client log kept in memory (logging=onerror, or a mask with the ring's
// bit) is written out to the log file when the link reports an error: a
// refused connect, and a statement whose request the server refuses or whose
// reply the link refuses. Nothing reaches the file before that.
#include <gtest/gtest.h>

#include <string>

#include "http/log.h"
#include "query_fixture.h"
#include "util/test_util.h"

namespace {

using crmtest::Link;
using crmtest::posted_messages;
using crmtest::Scan;

class FailureLog : public crmtest::QueryTest {
protected:
    void TearDown() override { sugar_log_ring_reset(); }
};

enum class Failure { refused_login, refused_page, refused_paging };

TEST_F(FailureLog, TheKeptLogIsWrittenOutWhenAConnectOrAStatementFails) {
    struct Case {
        const char* logging;
        Failure failure;
        const char* error;     // the error the application is told (when ERROR lines are kept)
        const char* exchange;  // a line of the exchange that led to it
    } cases[] = {
        {"onerror", Failure::refused_login, "28000 Login refused", "HTTP/1.1 401 Unauthorized"},
        {"0x44", Failure::refused_login, "", "HTTP/1.1 401 Unauthorized"},
        {"onerror", Failure::refused_page, "HY000 fails to connect <fatal_error: Simulated failure>",
         "HTTP/1.1 500 Internal Server Error"},
        {"0x44", Failure::refused_page, "", "HTTP/1.1 500 Internal Server Error"},
        {"0x4c", Failure::refused_page, "HY000 fails to connect <fatal_error: Simulated failure>",
         "HTTP/1.1 500 Internal Server Error"},
        {"onerror", Failure::refused_paging, "HY000 server returned a next_offset that does not advance",
         "Respose Body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.logging) + " " + c.error);
        sugar_log_ring_reset();
        tvtest::TempDir dir;
        const std::string file = dir.file("http.log");
        Link link;
        std::string keys = std::string("max_num=40;logging=") + c.logging + ";logfile=" + file;
        if (c.failure == Failure::refused_login) {
            CONN_ATTR_LIST list;
            std::string text = "uri=" + sugar().base_url() + ";uid=" + tvtest::FakeSugar::user() +
                               ";pwd=not-the-password;" + keys;
            ASSERT_EQ(0, parse_connection_string(&list, nullptr, text.c_str(), SQL_NTS, 0));
            char out[DAL_OUTPUT_SIZE] = "";
            EXPECT_EQ(DAL_ERROR, VEKConnect(link.conn, &list, nullptr, out, DAL_OUTPUT_SIZE - 1));
        } else {
            connect(link, keys);
            Scan scan(link, "Accounts");
            ASSERT_EQ(DAL_OK, scan.start()) << posted_messages();
            EXPECT_EQ("", tvtest::read_file(file)) << "nothing is written before a failure";
            sugar().add_fault(c.failure == Failure::refused_page
                                  ? R"({"mode":"status","status":500,"path":"/Accounts",)"
                                    R"("message":"Simulated failure"})"
                                  : R"({"mode":"stuck_offset","path":"/Accounts"})");
            DAL_RESULT rc;
            while ((rc = VEKFetch(scan.cursor)) == DAL_OK) {
            }
            EXPECT_EQ(DAL_ERROR, rc);
            sugar().clear_faults();
        }
        const std::string log = tvtest::read_file(file);
        EXPECT_NE(std::string::npos, log.find("Start of log dump")) << log;
        EXPECT_NE(std::string::npos, log.find(c.error)) << log;
        EXPECT_NE(std::string::npos, log.find(c.exchange)) << log;
    }
}

// The requests a log shows: the first line of each request dumped (a dump's
// character columns joined up again), one a line.
std::string requests_in(const std::string& log) {
    std::string bytes;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        if (log.compare(at, 10, "          ") == 0 && end - at > 60) bytes += log.substr(at + 60, end - at - 60);
        else bytes += '\n';
        at = end + 1;
    }
    std::string out;
    for (const char* verb : {"GET /", "POST /", "PUT /", "DELETE /"})
        for (size_t from = bytes.find(verb); from != std::string::npos; from = bytes.find(verb, from + 1))
            out += bytes.substr(from, bytes.find("..", from) - from) + "\n";
    return out;
}

// Two connections of one process keep their lines in memory: when one
// fails, its own lines go to its own log file, and the other's stay kept
// until it fails in turn (or SIGUSR1 asks for them), then go to its file.
TEST_F(FailureLog, EachConnectionsKeptLogGoesToItsOwnFile) {
    sugar_log_ring_reset();
    tvtest::TempDir dir;
    const std::string a_file = dir.file("a.log"), b_file = dir.file("b.log");
    Link a, b;
    connect(a, "max_num=3;logging=onerror;logfile=" + a_file);
    connect(b, "max_num=3;logging=onerror;logfile=" + b_file);
    // Reads a module whole; with a fault, fails on its second page.
    auto read = [](Link& link, const char* module, bool fault) {
        Scan scan(link, module);
        ASSERT_EQ(DAL_OK, scan.start()) << posted_messages();
        if (fault)
            sugar().add_fault(std::string(R"({"mode":"status","status":500,"path":"/)") + module +
                              R"(","message":"Simulated failure"})");
        DAL_RESULT rc;
        while ((rc = VEKFetch(scan.cursor)) == DAL_OK) {
        }
        EXPECT_EQ(fault ? DAL_ERROR : DAL_NO_DATA, rc) << module << "\n" << posted_messages();
        sugar().clear_faults();
    };
    read(a, "Contacts", false);
    read(b, "Accounts", true);
    const std::string b_log = tvtest::read_file(b_file);
    EXPECT_EQ(0u, tvtest::read_file(a_file).size()) << "the other connection's failure writes nothing here";
    EXPECT_NE(std::string::npos, b_log.find("Start of log dump"));
    EXPECT_NE(std::string::npos, b_log.find("ERROR:\t HY000 fails to connect <fatal_error: Simulated failure>"));
    const std::string b_requests = requests_in(b_log);
    EXPECT_NE(std::string::npos, b_requests.find("/Accounts HTTP")) << b_requests;
    EXPECT_EQ(std::string::npos, b_requests.find("/Contacts HTTP")) << "the other connection's: " << b_requests;

    read(b, "Leads", false);
    read(a, "Opportunities", true);
    const std::string a_log = tvtest::read_file(a_file);
    EXPECT_NE(std::string::npos, a_log.find("Start of log dump"));
    EXPECT_NE(std::string::npos, a_log.find("ERROR:\t HY000 fails to connect <fatal_error: Simulated failure>"));
    const std::string a_requests = requests_in(a_log);
    EXPECT_NE(std::string::npos, a_requests.find("/Contacts HTTP")) << "kept through the other's failure: "
                                                                     << a_requests;
    EXPECT_NE(std::string::npos, a_requests.find("/Opportunities HTTP")) << a_requests;
    EXPECT_EQ(std::string::npos, a_requests.find("/Accounts HTTP")) << a_requests;
    EXPECT_EQ(std::string::npos, a_requests.find("/Leads HTTP")) << a_requests;
    EXPECT_TRUE(b_log == tvtest::read_file(b_file)) << "the other connection's failure adds nothing here";

    // What is kept of b (its Leads) goes to its file when asked for.
    sugar_log_dump_ring();
    const std::string b_now = tvtest::read_file(b_file);
    ASSERT_GT(b_now.size(), b_log.size());
    EXPECT_NE(std::string::npos, requests_in(b_now.substr(b_log.size())).find("/Leads HTTP"));
    EXPECT_TRUE(a_log == tvtest::read_file(a_file)) << "the other connection's lines add nothing here";
    for (const std::string& text : {a_log, b_now}) {
        EXPECT_EQ(std::string::npos, text.find("password=" + tvtest::FakeSugar::password()));
        EXPECT_EQ(std::string::npos, requests_in(text).find("password=" + tvtest::FakeSugar::password()));
    }
}

}  // namespace
