// A server that closes the connections the driver keeps open, as Apache does
// when its keep-alive time runs out: a little after each reply, or now and
// then at random, directly and through the proxy's tunnel. The close may
// cross the next request, which the server then drops unanswered: a read is
// sent again on a fresh connection and every query still gives all of its
// rows; a change is never sent twice, and a connection found closed before a
// request is written is dialled again, so an UPDATE of many rows is not cut
// short by the server's closes.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

using e2e::Session;
using tvtest::FakeSugar;
using Rows = std::vector<std::vector<std::string>>;

class KeptConnections : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ini_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*ini_, "");
        tvtest::FakeSugarOptions options;
        options.proxy = true;
        server_ = new FakeSugar(options);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete ini_;
        ini_ = nullptr;
    }
    void SetUp() override {
        server().configure(R"({"close_after_reply":null,"close_at_random":0.0})");
        server().clear_faults();
        server().clear_log();
    }
    void TearDown() override { server().configure(R"({"close_after_reply":null,"close_at_random":0.0})"); }

    static FakeSugar& server() { return *server_; }
    // Small pages, so that a query of the Accounts asks for ten of them.
    static std::string dsn(bool proxy) {
        std::string text = "DRIVER=" + tvtest::driver_path() + ";uri=" + server().base_url() +
                           ";UID=" + FakeSugar::user() + ";PWD=" + FakeSugar::password() + ";max_num=10;";
        if (proxy) text += "proxy=" + server().proxy_url() + ";";
        return text;
    }
    // Every row of the query as text, sorted; a failure of any call fails the test.
    static Rows query(Session& s, const std::string& sql) {
        Rows rows;
        SQLRETURN rc = SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        EXPECT_EQ(SQL_SUCCESS, rc) << sql << "\n" << s.stmt_text();
        SQLSMALLINT columns = 0;
        SQLNumResultCols(s.stmt, &columns);
        while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(rc = SQLFetch(s.stmt))) {
            std::vector<std::string> row;
            for (SQLUSMALLINT c = 1; c <= columns; ++c) {
                char text[512] = "";
                SQLLEN length = 0;
                SQLGetData(s.stmt, c, SQL_C_CHAR, text, sizeof text, &length);
                row.push_back(length == SQL_NULL_DATA ? "NULL" : text);
            }
            rows.push_back(row);
        }
        EXPECT_EQ(SQL_NO_DATA, rc) << sql << "\n" << s.stmt_text();
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    static Rows reference(const std::string& sql) {
        Rows rows = tvtest::sqlite_rows(server().database_path(), sql);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // Requests the server read and dropped unanswered because they crossed
    // its close.
    static int dropped() {
        int n = 0;
        for (const auto& r : server().requests("dropped")) (void)r, ++n;
        return n;
    }

    static tvtest::TempDir* ini_;
    static FakeSugar* server_;
};
tvtest::TempDir* KeptConnections::ini_ = nullptr;
FakeSugar* KeptConnections::server_ = nullptr;

struct Closing {
    const char* name;
    const char* switches;
};

// Reads of every kind (pages of a scan, the pages of both sides of a join,
// a sub-query) meet closed connections and still give every row once.
TEST_F(KeptConnections, QueriesGiveAllTheirRowsWhileTheServerClosesConnections) {
    const Closing closings[] = {
        {"closed 50 ms after each reply", R"({"close_after_reply":0.05})"},
        {"closed at random", R"({"close_at_random":0.5,"close_after_reply":0.01,"close_random_seed":7})"},
    };
    // Conditions the server filters by make each query a request of its own
    // (the reply cache would answer a repeated one).
    struct Query {
        std::string sql, reference;
    };
    int n = 0;
    for (bool proxy : {false, true}) {
        for (const Closing& c : closings) {
            SCOPED_TRACE(std::string(c.name) + (proxy ? " through the proxy" : ""));
            Session s(dsn(proxy));
            ASSERT_TRUE(s.connected);
            server().configure(c.switches);
            server().clear_log();
            const std::string tag = "'no such name " + std::to_string(++n) + "'";
            const Query queries[] = {
                {"SELECT id, name FROM Accounts WHERE name <> " + tag,
                 "SELECT id, name FROM accounts WHERE deleted = 0 AND name <> " + tag},
                {"SELECT a.id, c.id FROM Accounts a JOIN Contacts c ON c.account_id = a.id WHERE a.name <> " + tag,
                 "SELECT a.id, c.id FROM accounts a JOIN contacts c ON c.account_id = a.id "
                 "WHERE a.deleted = 0 AND c.deleted = 0 AND a.name <> " + tag},
                {"SELECT id FROM Accounts WHERE id IN (SELECT account_id FROM Contacts WHERE last_name <> " + tag +
                     ")",
                 "SELECT id FROM accounts WHERE deleted = 0 AND id IN (SELECT account_id FROM contacts WHERE "
                 "deleted = 0 AND last_name <> " + tag + ")"},
            };
            for (const Query& q : queries) {
                const Rows expected = reference(q.reference);
                ASSERT_FALSE(expected.empty()) << q.reference;
                EXPECT_EQ(expected, query(s, q.sql)) << q.sql;
            }
            EXPECT_GT(dropped(), 0) << "no request crossed a close: the server closed too late to test anything";
            server().configure(R"({"close_after_reply":null,"close_at_random":0.0})");
        }
    }
}

// A multi-row UPDATE against a server that closes each kept connection right
// behind a reply, always or at random: the driver finds the connection
// closed before it writes the next request and dials again, so no change is
// lost or cut short, and none is sent twice.
TEST_F(KeptConnections, AnUpdateOfManyRowsIsNotCutShort) {
    const Closing closings[] = {
        {"closed right after each reply", R"({"close_after_reply":0})"},
        {"closed at random right after a reply", R"({"close_at_random":0.5,"close_random_seed":11})"},
    };
    // A few dozen Accounts, found among all of them read a page at a time.
    const std::string where = "billing_address_country IN ('Japan', 'India', 'France', 'Poland')";
    int n = 0;
    for (bool proxy : {false, true}) {
        for (const Closing& c : closings) {
            SCOPED_TRACE(std::string(c.name) + (proxy ? " through the proxy" : ""));
            Session s(dsn(proxy));
            ASSERT_TRUE(s.connected);
            const std::string value = "kept " + std::to_string(++n);
            const Rows before = reference("SELECT id, description FROM accounts WHERE deleted = 0");
            const Rows chosen = reference("SELECT id FROM accounts WHERE deleted = 0 AND " + where);
            ASSERT_GT(chosen.size(), 10u);
            server().configure(c.switches);
            server().clear_log();
            const std::string sql = "UPDATE Accounts SET description = '" + value + "' WHERE " + where;
            ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << s.stmt_text();
            SQLLEN count = -1;
            EXPECT_EQ(SQL_SUCCESS, SQLRowCount(s.stmt, &count));
            EXPECT_EQ(static_cast<SQLLEN>(chosen.size()), count);
            SQLFreeStmt(s.stmt, SQL_CLOSE);
            const std::vector<tvtest::LoggedRequest> log = server().requests();
            server().configure(R"({"close_after_reply":null,"close_at_random":0.0})");

            // The server's records: the chosen ones changed, nothing else.
            std::map<std::string, std::string> expected;
            for (const auto& row : before) expected[row[0]] = row[1];
            for (const auto& row : chosen) expected[row[0]] = value;
            std::map<std::string, std::string> after;
            for (const auto& row : reference("SELECT id, description FROM accounts WHERE deleted = 0"))
                after[row[0]] = row[1];
            EXPECT_EQ(expected, after);
            // Each record was sent once, and the server had closed connections
            // under the driver meanwhile.
            std::map<std::string, int> puts;
            std::vector<int> connections;
            for (const auto& r : log) {
                if (r.method == "PUT") ++puts[r.path];
                if (connections.empty() || connections.back() != r.connection) connections.push_back(r.connection);
            }
            EXPECT_EQ(chosen.size(), puts.size());
            for (const auto& [path, times] : puts) EXPECT_EQ(1, times) << path;
            EXPECT_GT(connections.size(), 3u) << "the server closed no connection";
            EXPECT_EQ(0, dropped()) << "a request crossed a close";
        }
    }
}

}  // namespace
