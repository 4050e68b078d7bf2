// The SugarCRM link through the unixODBC driver manager against the fake
// server: fields the server holds as arrays written back as arrays, changes
// of several rows that fail part-way, the requests of a one-row update,
// refusals that always carry a diagnostic, the OAuth client and starting
// refresh token, expired tokens, the request heads, cookies in the client
// log and the reply cache's lifetime.
#include <dirent.h>
#include <gtest/gtest.h>
#include <jansson.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/odbc_env.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

using e2e::Session;
using tvtest::FakeSugar;

class SugarLink : public tvtest::FakeSugarTest {
protected:
    void TearDown() override { sugar().configure(R"({"clients":{"sugar":""},"cookies":false})"); }

    static std::string connection(const std::string& extra = "") {
        return "DRIVER=" + tvtest::driver_path() + ";uri=" + sugar().base_url() + ";UID=" + FakeSugar::user() +
               ";PWD=" + FakeSugar::password() + ";" + extra;
    }
    static SQLRETURN exec(Session& s, const std::string& sql) {
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        return SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    }
    // The first column of every row of a query, NULL as "<null>".
    static std::vector<std::string> column(Session& s, const std::string& sql) {
        std::vector<std::string> out;
        EXPECT_TRUE(SQL_SUCCEEDED(exec(s, sql))) << sql << "\n" << s.stmt_text();
        while (SQL_SUCCEEDED(SQLFetch(s.stmt))) {
            char text[4096];
            SQLLEN length = 0;
            EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(s.stmt, 1, SQL_C_CHAR, text, sizeof text, &length)));
            out.push_back(length == SQL_NULL_DATA ? "<null>" : text);
        }
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        return out;
    }
    static std::string one(Session& s, const std::string& sql) {
        auto values = column(s, sql);
        return values.size() == 1 ? values[0] : "<" + std::to_string(values.size()) + " rows>";
    }
    static std::vector<tvtest::LoggedRequest> sent(const std::string& method, const std::string& path_part = "") {
        std::vector<tvtest::LoggedRequest> out;
        for (auto& r : sugar().requests())
            if (r.method == method && r.path.find(path_part) != std::string::npos) out.push_back(r);
        return out;
    }
    static bool any_message(const Session& s, const std::string& part) {
        for (const auto& d : s.stmt_diagnostics())
            if (d.message.find(part) != std::string::npos) return true;
        return false;
    }
    static std::string last_segment(const std::string& path) { return path.substr(path.rfind('/') + 1); }
};

// The addresses of an email value, in order.
std::vector<std::string> addresses(const std::string& json_text) {
    std::vector<std::string> out;
    json_error_t error;
    json_t* root = json_loads(json_text.c_str(), 0, &error);
    size_t i;
    json_t* item;
    json_array_foreach(root, i, item) out.push_back(json_string_value(json_object_get(item, "email_address")));
    json_decref(root);
    return out;
}

// Fields the server holds as arrays (email addresses, multienum choices) come
// back as the array's JSON text and go out as the array again, so that a
// change made through that text reaches the server (it passes over a string).
TEST_F(SugarLink, ArrayFieldsMakeTheRoundTripAsArrays) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Contacts (id, last_name, email) VALUES ('e2e-arr-1', 'Array', "
                                   "'[{\"email_address\":\"a@x.org\",\"primary_address\":true},"
                                   "{\"email_address\":\"b@x.org\"}]')"))
        << s.stmt_text();
    const std::string read = one(s, "SELECT email FROM Contacts WHERE id = 'e2e-arr-1'");
    EXPECT_EQ((std::vector<std::string>{"a@x.org", "b@x.org"}), addresses(read)) << read;
    EXPECT_EQ("a@x.org", one(s, "SELECT email1 FROM Contacts WHERE id = 'e2e-arr-1'"));

    // The text read, one address changed, written back.
    std::string changed = read;
    changed.replace(changed.find("b@x.org"), 7, "c@x.org");
    sugar().clear_log();
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Contacts SET email = '" + changed + "' WHERE id = 'e2e-arr-1'"))
        << s.stmt_text();
    auto puts = sent("PUT");
    ASSERT_EQ(1u, puts.size());
    json_error_t error;
    json_t* body = json_loads(puts[0].body.c_str(), 0, &error);
    EXPECT_TRUE(json_is_array(json_object_get(body, "email"))) << puts[0].body;
    json_decref(body);
    EXPECT_EQ((std::vector<std::string>{"a@x.org", "c@x.org"}),
              addresses(one(s, "SELECT email FROM Contacts WHERE id = 'e2e-arr-1'")));

    // A value longer than the column's 256 characters makes the trip whole.
    std::string many = "[";
    std::vector<std::string> expected;
    for (int i = 0; i < 6; ++i) {
        expected.push_back("a.rather.long.address.number." + std::to_string(i) + "@subsidiary.example.org");
        many += std::string(i ? "," : "") + "{\"email_address\":\"" + expected.back() + "\"}";
    }
    many += "]";
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Contacts SET email = '" + many + "' WHERE id = 'e2e-arr-1'"))
        << s.stmt_text();
    const std::string long_read = one(s, "SELECT email FROM Contacts WHERE id = 'e2e-arr-1'");
    EXPECT_GT(long_read.size(), 256u);
    EXPECT_EQ(expected, addresses(long_read)) << long_read;

    // A multienum, and NULL, which empties an array field.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Accounts (id, name, regions_c) VALUES ('e2e-arr-2', 'Regions', "
                                   "'[\"emea\",\"apac\"]')"))
        << s.stmt_text();
    EXPECT_EQ("[\"emea\",\"apac\"]", one(s, "SELECT regions_c FROM Accounts WHERE id = 'e2e-arr-2'"));
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET regions_c = '[\"amer\"]' WHERE id = 'e2e-arr-2'"));
    EXPECT_EQ("[\"amer\"]", one(s, "SELECT regions_c FROM Accounts WHERE id = 'e2e-arr-2'"));
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Contacts SET email = CAST(NULL AS VARCHAR(10)) WHERE id = 'e2e-arr-1'"))
        << s.stmt_text();
    EXPECT_EQ("<null>", one(s, "SELECT email FROM Contacts WHERE id = 'e2e-arr-1'"));
}

// Text that is not a JSON array is refused before anything is sent: the
// server would pass over it in silence.
TEST_F(SugarLink, TextThatIsNotAnArrayIsRefusedBeforeSending) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Contacts (id, last_name, email) VALUES ('e2e-arr-3', 'Kept', "
                                   "'[{\"email_address\":\"kept@x.org\"}]')"))
        << s.stmt_text();
    struct Case {
        const char* name;
        std::string sql;
    };
    const Case cases[] = {
        {"plain text", "UPDATE Contacts SET email = 'abc' WHERE id = 'e2e-arr-3'"},
        {"an object", "UPDATE Contacts SET email = '{\"email_address\":\"o@x.org\"}' WHERE id = 'e2e-arr-3'"},
        {"a bare address", "UPDATE Contacts SET email = 'new@x.org' WHERE id = 'e2e-arr-3'"},
        {"a multienum", "UPDATE Accounts SET regions_c = 'emea' WHERE id = 'e2e-arr-2'"},
        {"an insert", "INSERT INTO Contacts (last_name, email) VALUES ('No', '[oops')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sugar().clear_log();
        EXPECT_EQ(SQL_ERROR, exec(s, c.sql));
        EXPECT_TRUE(any_message(s, "Failed extracting JSON Array for '")) << s.stmt_text();
        EXPECT_TRUE(sent("PUT").empty() && sent("POST", "/Contacts").empty()) << "nothing is sent";
    }
    EXPECT_EQ((std::vector<std::string>{"kept@x.org"}),
              addresses(one(s, "SELECT email FROM Contacts WHERE id = 'e2e-arr-3'")));
}

// An UPDATE, DELETE or INSERT ... SELECT over several rows that meets a server
// error on its third (second) row keeps the rows before it changed (the
// server keeps no transaction) and fails all the same: the first diagnostic
// is the server's error, the second (01000) counts and names the rows
// changed before it and says that no later row was changed; the count stays
// in the diagnostics' row count. The server's records show those changes and
// no other.
TEST_F(SugarLink, AChangeOfSeveralRowsThatFailsPartWayFailsAndNamesTheRowsChanged) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    for (int i = 1; i <= 4; ++i)
        ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Accounts (id, name, industry) VALUES ('e2e-part-" +
                                           std::to_string(i) + "', 'Partial', 'Energy')"))
            << s.stmt_text();
    struct Case {
        const char* name;
        const char* sql;
        const char* method;
        const char* path;
        const char* table;   // the table changed
        int fails_at;        // the request that fails (from 1)
        const char* done;    // what the statement does to a row
        const char* failed;  // how the failing row is named
    };
    const Case cases[] = {
        {"update", "UPDATE Accounts SET industry = 'Banking' WHERE name = 'Partial'", "PUT", "/Accounts/",
         "accounts", 3, "changed", "the change of the record '%s' failed"},
        {"insert select",
         "INSERT INTO Notes (name, description) SELECT 'copied', id FROM Accounts WHERE name = 'Partial'", "POST",
         "/Notes", "notes", 3, "inserted", "the insert of source row 3 failed"},
        {"delete", "DELETE FROM Accounts WHERE name = 'Partial'", "DELETE", "/Accounts/", "accounts", 2, "deleted",
         "the change of the record '%s' failed"},
    };
    const std::string db = sugar().database_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = c.fails_at - 1;
        const tvtest::StoredRecords was = tvtest::stored_records(db, c.table);
        // Harmless faults on the requests before the failing one, then the failure.
        sugar().add_fault(std::string(R"({"mode":"slow","delay":0,"times":)") + std::to_string(before) +
                          R"(,"method":")" + c.method + R"(","path":")" + c.path + "\"}");
        sugar().add_fault(std::string(R"({"mode":"status","status":500,"error":"fatal_error","message":"disk full",)") +
                          R"("method":")" + c.method + R"(","path":")" + c.path + "\"}");
        sugar().clear_log();
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)c.sql, SQL_NTS)) << s.stmt_text();
        EXPECT_EQ(SQL_ERROR, SQLExecute(s.stmt));
        const auto d = s.stmt_diagnostics();
        ASSERT_EQ(2u, d.size()) << e2e::describe(d);
        EXPECT_EQ("HY000", d[0].sqlstate);
        EXPECT_NE(std::string::npos, d[0].message.find("disk full")) << "the cause comes first: " << d[0].message;
        const auto requests = sent(c.method, c.path);
        ASSERT_EQ(static_cast<size_t>(c.fails_at), requests.size()) << "no later row was sent";
        // The records the statement changed, as the server holds them.
        const std::vector<std::string> changed = tvtest::changed_records(was, tvtest::stored_records(db, c.table));
        ASSERT_EQ(static_cast<size_t>(before), changed.size()) << "only the rows before the failure changed";
        std::string named;
        for (int i = 0; i < before; ++i) {
            // In the order they were changed: the requests' records, or the new ones.
            const std::string id = std::string(c.method) == "POST" ? changed[static_cast<size_t>(i)]
                                                                   : last_segment(requests[static_cast<size_t>(i)].path);
            EXPECT_TRUE(std::binary_search(changed.begin(), changed.end(), id)) << id;
            named += (i ? ", " : "") + id;
        }
        char failed[200];
        std::snprintf(failed, sizeof failed, c.failed, last_segment(requests.back().path).c_str());
        const std::string row = before == 1 ? " row was " : " rows were ";
        EXPECT_EQ("01000", d[1].sqlstate);
        if (std::string(c.method) == "POST") {
            // New records: their ids in any order.
            for (const std::string& id : changed) EXPECT_NE(std::string::npos, d[1].message.find(id)) << d[1].message;
            EXPECT_EQ(0u, d[1].message.find(std::to_string(before) + row + c.done + " before " + failed))
                << d[1].message;
        } else {
            EXPECT_EQ(std::to_string(before) + row + c.done + " before " + failed + (before == 1 ? " and stays " : " and stay ") +
                          c.done + ": " + named + "; no later row was " + c.done,
                      d[1].message);
        }
        SQLLEN counted = -2;
        EXPECT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, 0, SQL_DIAG_ROW_COUNT, &counted, 0, nullptr));
        EXPECT_EQ(before, counted);
        for (const std::string& id : changed) {
            const std::string where = " FROM " + std::string(c.table) + " WHERE id = '" + id + "'";
            if (std::string(c.name) == "update")
                EXPECT_EQ("Banking", tvtest::sqlite_rows(db, "SELECT industry" + where)[0][0]);
            else if (std::string(c.name) == "delete")
                EXPECT_EQ("1", tvtest::sqlite_rows(db, "SELECT deleted" + where)[0][0]);
            else
                EXPECT_EQ("copied", tvtest::sqlite_rows(db, "SELECT name" + where)[0][0]);
        }
        sugar().clear_faults();
    }
}

// A one-row UPDATE reads the record once (the query that finds it) before
// its PUT, changes that record and no other, and works out its SET list
// from the row's own values.
TEST_F(SugarLink, AOneRowUpdateReadsTheRecordOnce) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Accounts (id, name, headcount_c) VALUES ('e2e-once-1', 'Once', 5)"));
    ASSERT_EQ(SQL_SUCCESS,
              exec(s, "INSERT INTO Accounts (id, name, headcount_c) VALUES ('e2e-once-2', 'Once more', 7)"));
    struct Case {
        const char* name;
        const char* sql;
    };
    // The second condition is checked by the driver (the server is asked for
    // both records, one of which it drops).
    const Case cases[] = {
        {"by id", "UPDATE Accounts SET industry = 'Retail', headcount_c = headcount_c + 1 WHERE id = 'e2e-once-1'"},
        {"by a condition checked here",
         "UPDATE Accounts SET industry = 'Retail', headcount_c = headcount_c + 1 "
         "WHERE name LIKE 'Once%' AND CHAR_LENGTH(name) = 4"},
    };
    int expected = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sugar().clear_log();
        ASSERT_EQ(SQL_SUCCESS, exec(s, c.sql)) << s.stmt_text();
        ++expected;
        std::vector<std::string> order;
        for (const auto& r : sugar().requests())
            if (r.path.find("/oauth2/") == std::string::npos) order.push_back(r.method + " " + r.target);
        ASSERT_EQ(2u, order.size()) << ::testing::PrintToString(order);
        EXPECT_EQ(0u, order[0].rfind("GET /rest/v11_4/Accounts", 0));
        EXPECT_EQ("PUT /rest/v11_4/Accounts/e2e-once-1", order[1]);
        EXPECT_EQ(std::to_string(expected), one(s, "SELECT headcount_c FROM Accounts WHERE id = 'e2e-once-1'"));
        EXPECT_EQ("7", one(s, "SELECT headcount_c FROM Accounts WHERE id = 'e2e-once-2'"));
        EXPECT_EQ("<null>", one(s, "SELECT industry FROM Accounts WHERE id = 'e2e-once-2'"));
    }
    // A DELETE needs only the keys of the rows its query found.
    for (const char* sql : {"DELETE FROM Accounts WHERE id = 'e2e-once-1'",
                            "DELETE FROM Accounts WHERE name LIKE 'Once%' AND CHAR_LENGTH(name) > 4"}) {
        SCOPED_TRACE(sql);
        sugar().clear_log();
        ASSERT_EQ(SQL_SUCCESS, exec(s, sql)) << s.stmt_text();
        std::vector<std::string> order;
        for (const auto& r : sugar().requests())
            if (r.path.find("/oauth2/") == std::string::npos) order.push_back(r.method + " " + r.path);
        ASSERT_EQ(2u, order.size()) << ::testing::PrintToString(order);
        EXPECT_EQ("GET /rest/v11_4/Accounts", order[0]);
        EXPECT_EQ(0u, order[1].rfind("DELETE /rest/v11_4/Accounts/e2e-once-", 0));
    }
    EXPECT_EQ("0", one(s, "SELECT COUNT(*) FROM Accounts WHERE name LIKE 'Once%'"));
}

// An UPDATE or DELETE finds and reads its rows at the server, never in the
// replies the connection keeps: a change made elsewhere since an earlier
// query is seen, so that no change is taken for a no-op and lost.
TEST_F(SugarLink, ChangesReadTheirRowsFromTheServerNotFromKeptReplies) {
    Session a(connection()), b(connection());
    ASSERT_TRUE(a.connected && b.connected);
    ASSERT_EQ(SQL_SUCCESS, exec(a, "INSERT INTO Accounts (id, name, industry, headcount_c) "
                                   "VALUES ('e2e-kept-1', 'Kept', 'Retail', 10)"));
    const std::string select = "SELECT * FROM Accounts WHERE id = 'e2e-kept-1'";
    column(a, select);  // the reply a keeps
    ASSERT_EQ(SQL_SUCCESS, exec(b, "UPDATE Accounts SET industry = 'Energy', headcount_c = 20 WHERE id = 'e2e-kept-1'"))
        << b.stmt_text();
    sugar().clear_log();
    column(a, select);
    ASSERT_TRUE(sent("GET", "/Accounts").empty()) << "a's query is answered from the reply it keeps";
    struct Case {
        const char* sql;
        const char* check;
        const char* expected;
    };
    const Case cases[] = {
        {"UPDATE Accounts SET industry = 'Retail' WHERE id = 'e2e-kept-1'",
         "SELECT industry FROM Accounts WHERE id = 'e2e-kept-1'", "Retail"},
        {"UPDATE Accounts SET headcount_c = headcount_c + 1 WHERE id = 'e2e-kept-1'",
         "SELECT headcount_c FROM Accounts WHERE id = 'e2e-kept-1'", "21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(SQL_SUCCESS, exec(a, c.sql)) << a.stmt_text();
        EXPECT_EQ(c.expected, one(b, c.check));
        // b's own reply of that query is out of date again: changes by a follow.
        column(a, select);
        ASSERT_EQ(SQL_SUCCESS, exec(b, "UPDATE Accounts SET industry = 'Energy', headcount_c = 20 "
                                       "WHERE id = 'e2e-kept-1'"));
    }
}

// Statements refused by the driver itself always say why: changes of the
// information schema and of the server's read-only tables, definitions.
TEST_F(SugarLink, EveryRefusedChangePostsADiagnostic) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    for (const char* sql : {"INSERT INTO INFO_SCHEMA.TABLES (TABLE_NAME) VALUES ('x')",
                            "UPDATE INFO_SCHEMA.TABLES SET TABLE_NAME = 'x'",
                            "DELETE FROM INFO_SCHEMA.TABLES", "DELETE FROM INFO_SCHEMA.COLUMNS WHERE 1 = 1",
                            "INSERT INTO INFO_SCHEMA.COLUMNS SELECT * FROM INFO_SCHEMA.COLUMNS",
                            "CREATE TABLE INFO_SCHEMA.T (a INTEGER)", "DROP TABLE INFO_SCHEMA.TABLES",
                            "ALTER TABLE INFO_SCHEMA.TABLES ADD extra INTEGER",
                            "GRANT SELECT ON INFO_SCHEMA.TABLES TO PUBLIC",
                            "REVOKE SELECT ON INFO_SCHEMA.TABLES FROM PUBLIC",
                            "DROP INDEX i ON INFO_SCHEMA.TABLES",
                            "INSERT INTO Audit (id) VALUES ('x')", "DELETE FROM Audit WHERE id = 'x'",
                            "UPDATE Audit SET field_name = 'x' WHERE id = 'x'",
                            "REVOKE SELECT ON Accounts FROM bob", "CREATE VIEW v AS SELECT id FROM Accounts",
                            "DROP VIEW v", "INSERT INTO NoSuchTable (a) VALUES (1)"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(SQL_ERROR, exec(s, sql));
        auto diags = s.stmt_diagnostics();
        ASSERT_FALSE(diags.empty());
        EXPECT_FALSE(diags[0].message.empty());
    }
}

// An installation's own OAuth client is named by client_id and
// client_secret; the token setting is a refresh token to start from.
TEST_F(SugarLink, LogsInWithTheNamedClientAndStartsFromTheGivenRefreshToken) {
    sugar().configure(R"({"clients":{"erp-odbc":"Sx9;secret"}})");
    struct Case {
        const char* name;
        std::string extra;
        bool connects;
    };
    const Case cases[] = {
        {"own client", "client_id=erp-odbc;client_secret={Sx9;secret}", true},
        {"wrong secret", "client_id=erp-odbc;client_secret=nope", false},
        {"default client (not configured here)", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sugar().clear_log();
        tvtest::OdbcEnv odbc;
        ASSERT_NO_FATAL_FAILURE(odbc.open());
        SQLRETURN rc = odbc.driver_connect(connection(c.extra));
        EXPECT_EQ(c.connects, SQL_SUCCEEDED(rc)) << e2e::describe(e2e::diagnostics(SQL_HANDLE_DBC, odbc.dbc));
        odbc.close();
        auto tokens = sent("POST", "/oauth2/token");
        ASSERT_FALSE(tokens.empty());
        const std::string id = c.extra.empty() ? "sugar" : "erp-odbc";
        EXPECT_NE(std::string::npos, tokens[0].body.find("client_id=" + id + "&")) << tokens[0].body;
    }

    // A refresh token obtained elsewhere: the connection starts with the
    // refresh grant and needs no password.
    sugar().configure(R"({"clients":{"sugar":""}})");
    std::string form = "grant_type=password&client_id=sugar&client_secret=&username=admin&password=asdf";
    std::string reply = tvtest::raw_http_exchange(
        sugar().port(), "POST /rest/v11_4/oauth2/token HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(form.size()) + "\r\n\r\n" + form);
    json_error_t error;
    json_t* root = json_loads(reply.substr(reply.find("\r\n\r\n") + 4).c_str(), 0, &error);
    const char* value = json_string_value(json_object_get(root, "refresh_token"));
    const std::string refresh = value ? value : "";
    json_decref(root);
    sugar().clear_log();
    Session s("DRIVER=" + tvtest::driver_path() + ";uri=" + sugar().base_url() + ";token=" + refresh);
    ASSERT_TRUE(s.connected);
    auto tokens = sent("POST", "/oauth2/token");
    ASSERT_EQ(1u, tokens.size());
    EXPECT_NE(std::string::npos, tokens[0].body.find("grant_type=refresh_token")) << tokens[0].body;
    EXPECT_EQ("1", one(s, "SELECT COUNT(*) FROM Users WHERE user_name = 'admin'"));
}

// A token the server says has expired is renewed (the refresh grant first,
// the password when the refresh token is refused too) and the request is
// sent again, once.
TEST_F(SugarLink, AnExpiredTokenIsRenewedAndTheRequestRetriedOnce) {
    struct Case {
        const char* name;
        bool refresh_revoked;
        const char* grant;
    };
    const Case cases[] = {{"refresh grant", false, "grant_type=refresh_token"},
                          {"password grant", true, "grant_type=password"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(connection());
        ASSERT_TRUE(s.connected);
        if (c.refresh_revoked) sugar().expire_tokens(true);
        sugar().lapse_tokens();
        sugar().clear_log();
        EXPECT_EQ("1", one(s, "SELECT COUNT(*) FROM Users WHERE user_name = 'admin'")) << s.stmt_text();
        auto log = sugar().requests();
        ASSERT_GE(log.size(), 3u);
        EXPECT_NE("/rest/v11_4/oauth2/token", log[0].path);
        auto tokens = sent("POST", "/oauth2/token");
        ASSERT_FALSE(tokens.empty());
        EXPECT_NE(std::string::npos, tokens.back().body.find(c.grant)) << tokens.back().body;
        EXPECT_EQ(log[0].target, log[1 + tokens.size()].target) << "the same request again";
    }
    // Expired again right after the renewal: an error, not a loop.
    Session s(connection());
    ASSERT_TRUE(s.connected);
    sugar().add_fault(R"({"mode":"status","status":401,"error":"invalid_grant",)"
                      R"("message":"The access token provided has expired.","path":"/Users","times":2})");
    EXPECT_EQ(SQL_ERROR, exec(s, "SELECT id FROM Users"));
    EXPECT_TRUE(any_message(s, "The access token provided has expired.")) << s.stmt_text();
}

// Every line of a request head ends in CRLF, and Host names the port when it
// is not the scheme's default.
TEST_F(SugarLink, RequestHeadsEndEveryLineInCrlfAndHostCarriesThePort) {
    sugar().clear_log();
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Accounts (id, name) VALUES ('e2e-head-1', 'Heads')"));
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET industry = 'Retail' WHERE id = 'e2e-head-1'"));
    ASSERT_EQ(SQL_SUCCESS, exec(s, "DELETE FROM Accounts WHERE id = 'e2e-head-1'"));
    auto log = sugar().requests();
    std::set<std::string> methods;
    for (const auto& r : log) {
        SCOPED_TRACE(r.method + " " + r.target);
        methods.insert(r.method);
        ASSERT_GE(r.head.size(), 4u);
        EXPECT_EQ("\r\n\r\n", r.head.substr(r.head.size() - 4));
        for (size_t at = r.head.find('\n'); at != std::string::npos; at = r.head.find('\n', at + 1))
            EXPECT_TRUE(at > 0 && r.head[at - 1] == '\r') << "bare LF at " << at << " in\n" << r.head;
        EXPECT_EQ("127.0.0.1:" + std::to_string(sugar().port()), r.header("Host"));
    }
    EXPECT_EQ((std::set<std::string>{"GET", "POST", "PUT", "DELETE"}), methods);
}

// Cookies the server sets stand for the login: the client log masks them.
TEST_F(SugarLink, TheClientLogMasksCookies) {
    tvtest::TempDir dir;
    sugar().configure(R"({"cookies":true})");
    sugar().add_fault(R"({"mode":"headers","path":"/oauth2/token","times":0,)"
                      R"("headers":["Set-Cookie: download_token_base=Dk7Qz4Lw; path=/; HttpOnly"]})");
    {
        Session s(connection("logging=yes;logfile=" + dir.file("client.log")));
        ASSERT_TRUE(s.connected);
        EXPECT_EQ("1", one(s, "SELECT COUNT(*) FROM Users WHERE user_name = 'admin'"));
    }
    sugar().clear_faults();
    std::string all;
    DIR* d = opendir(dir.path().c_str());
    ASSERT_NE(nullptr, d);
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir.path() + "/" + e->d_name);
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    closedir(d);
    ASSERT_NE(std::string::npos, all.find("Set-Cookie: download_token_base=")) << "the header is logged";
    EXPECT_EQ(std::string::npos, all.find("Dk7Qz4Lw"));
    ASSERT_NE(std::string::npos, all.find("PHPSESSID="));
    for (size_t at = all.find("PHPSESSID="); at != std::string::npos; at = all.find("PHPSESSID=", at + 1))
        EXPECT_EQ('*', all[at + 10]) << all.substr(at, 40);
}

// With query_timeout N > 0 no cached reply older than N seconds is served,
// whether or not another reply was stored since; with 0 a repeated query is
// answered from the cache.
TEST_F(SugarLink, TheReplyCacheServesNoReplyPastItsLifetime) {
    struct Case {
        const char* name;
        const char* extra;
        size_t requests_on_repeat;
    };
    const Case cases[] = {{"lifetime 1 second", "query_timeout=1", 1}, {"default (no lifetime)", "", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(connection(c.extra));
        ASSERT_TRUE(s.connected);
        const std::string sql = "SELECT name FROM Accounts WHERE name = 'Cache Probe'";
        column(s, sql);
        sleep(2);
        sugar().clear_log();
        column(s, sql);
        EXPECT_EQ(c.requests_on_repeat, sent("GET", "/Accounts").size() + sent("POST", "/Accounts").size());
    }
}

}  // namespace
