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

}  // namespace
