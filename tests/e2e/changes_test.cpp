// Data changes through the unixODBC driver manager against the fake SugarCRM
// server: INSERT with literals and parameters, SQLRowCount, searched UPDATE
// and DELETE, positioned changes through a keyset cursor, replication, and
// the definition statements the server refuses.
#include <gtest/gtest.h>
#include <jansson.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <memory>
#include <algorithm>
#include <cstring>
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

// A JSON document (owned).
struct Json {
    // JSON_DECODE_ANY also accepts a bare scalar as a document. On text that does not parse, root
    // becomes null, and the jansson calls used here take null: lookups give null and json_decref
    // does nothing. A bad body therefore shows up as a failed expectation.
    explicit Json(const std::string& text) {
        json_error_t error;
        root = json_loads(text.c_str(), JSON_DECODE_ANY, &error);
    }
    ~Json() { json_decref(root); }
    // A copy would hold the same single reference, and both destructors would release it.
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
    // The result is a borrowed reference that lives as long as this object. A temporary such as
    // Json(body).get(key) may be read only within the same full expression.
    json_t* get(const char* key) const { return json_object_get(root, key); }
    // Gives "" for a missing key and also for a value that is not a JSON string. Expecting "12"
    // from it therefore proves that the value travelled as a string, not as a number.
    std::string text(const char* key) const {
        const char* s = json_string_value(get(key));
        return s ? s : "";
    }
    json_t* root = nullptr;
};

// Fixture whose server, ini directory and data source name are static and so shared by the tests
// of a suite. Tests keep out of each other's way by giving their records an id prefix and, where
// they search by it, a ticker_symbol of their own; a new test needs unused ones too.
class Changes : public tvtest::FakeSugarTest {
protected:
    static void SetUpTestSuite() { start("crm_changes"); }
    // A data source of its own per suite (the driver manager keeps what it
    // read of a data source's section).
    static void start(const std::string& dsn) {
        // The base set-up has to come first, because the ini section below is asked of sugar().
        tvtest::FakeSugarTest::SetUpTestSuite();
        ini_ = new tvtest::TempDir;
        dsn_ = dsn;
        tvtest::setup_odbc_ini(*ini_, sugar().odbc_section(dsn));
    }
    // Undoes start in reverse order. The statics are also used by Replication, so clearing ini_
    // here leaves the next suite's start with nothing to leak or reuse.
    static void TearDownTestSuite() {
        delete ini_;
        ini_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }
    // The extra text is appended as it stands, so it must bring its own leading semicolon, as in
    // ";replication_file=/path".
    static std::string connection(const std::string& extra = "") { return "DSN=" + dsn_ + extra; }

    // One request to the server's REST interface as the administrator,
    // outside the driver: status and body.
    static std::pair<int, std::string> rest(const std::string& method, const std::string& path) {
        // The token outlives a single call and even a suite. The port is remembered with it so
        // that a server on another port gets a fresh login; an empty token also leads to a new
        // login on the next call.
        static std::string token;
        static int token_port = 0;
        if (token.empty() || token_port != sugar().port()) {
            token_port = sugar().port();
            std::string form = "grant_type=password&client_id=sugar&client_secret=&username=" + FakeSugar::user() +
                               "&password=" + FakeSugar::password();
            auto [status, body] = exchange("POST", "/rest/v11_4/oauth2/token", form, "");
            Json reply(body);
            token = reply.text("access_token");
            // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
            // value. After a failed login the request still goes out, just without a token header.
            EXPECT_FALSE(token.empty()) << body;
        }
        return exchange(method, path, "", token);
    }
    // Builds one HTTP request by hand and splits the raw reply. An empty form or token leaves out
    // its headers, so a GET carries no content headers. "Connection: close" asks the server to end
    // the connection after this reply.
    static std::pair<int, std::string> exchange(const std::string& method, const std::string& path,
                                                const std::string& form, const std::string& token) {
        std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        if (!token.empty()) request += "OAuth-Token: " + token + "\r\n";
        if (!form.empty())
            request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(form.size()) + "\r\n";
        request += "\r\n" + form;
        std::string reply = tvtest::raw_http_exchange(sugar().port(), request);
        size_t head = reply.find("\r\n\r\n");
        // "HTTP/1.1 " is nine characters long, so the three characters from offset 9 are the
        // status: "HTTP/1.1 404 Not Found" gives 404. A reply too short to hold a status gives 0,
        // which matches no expectation in the tests.
        int status = reply.size() > 12 ? std::atoi(reply.substr(9, 3).c_str()) : 0;
        return {status, head == std::string::npos ? "" : reply.substr(head + 4)};
    }
    // The record as the server holds it; its status is 404 once deleted.
    static std::pair<int, std::string> record(const std::string& id, const std::string& module = "Accounts") {
        // Reads past the driver, so a test compares what the server stored and not what the driver
        // reports. Being a GET, it never shows up in changes().
        return rest("GET", "/rest/v11_4/" + module + "/" + id);
    }

    // The change requests (not reads) the server received since the log was
    // cleared.
    static std::vector<tvtest::LoggedRequest> changes() {
        std::vector<tvtest::LoggedRequest> out;
        // Logging in is a POST as well, whether done by rest() or by a connection, so requests
        // with oauth2 in the path are left out. Otherwise a login after clear_log would spoil the
        // expected counts.
        for (auto& r : sugar().requests())
            if (r.method != "GET" && r.path.find("oauth2") == std::string::npos) out.push_back(r);
        return out;
    }

    // Runs on the session's one statement handle, which the tests use again and again. A SELECT
    // run this way leaves a cursor open that must be closed before the next call.
    static SQLRETURN exec(Session& s, const std::string& sql) {
        return SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    }
    static SQLLEN row_count(Session& s) {
        // ODBC uses -1 for a count that is not available, so starting at -2 tells a count that was
        // never written from one the driver reported.
        SQLLEN n = -2;
        EXPECT_EQ(SQL_SUCCESS, SQLRowCount(s.stmt, &n));
        return n;
    }

    // False (the test skips) while query execution is not part of the driver.
    static tvtest::TempDir* ini_;
    // Set by start and read by connection(), so no session can be opened before the suite's set-up
    // has run.
    static std::string dsn_;

    // Gives false only for SQL_ERROR with a diagnostic that says "not supported yet". For every
    // other error it gives true, so the assertion that follows fails the test instead of skipping
    // it.
    static bool execution_available(Session& s, SQLRETURN rc) {
        if (rc != SQL_ERROR) return true;
        for (const auto& d : s.stmt_diagnostics())
            if (d.message.find("not supported yet") != std::string::npos) return false;
        return true;
    }
};

tvtest::TempDir* Changes::ini_ = nullptr;
std::string Changes::dsn_;

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave only the helper and the test would run on.
#define SKIP_WITHOUT_EXECUTION(session, rc)       \
    if (!execution_available(session, rc))      \
    GTEST_SKIP() << "query execution is not built yet: " << (session).stmt_text()

TEST_F(Changes, InsertWithLiteralsWritesTheRecordAndCountsOneRow) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    sugar().clear_log();
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Accounts (id, name, verified_c, headcount_c, founded_c, website) "
                                   "VALUES ('e2e-lit-1', 'Literal Ltd', 1, 12, {d '2001-02-03'}, NULL)"))
        << s.stmt_text();
    EXPECT_EQ(1, row_count(s));
    auto sent = changes();
    // ASSERT, because sent[0] is read next and must exist.
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("POST", sent[0].method);
    EXPECT_EQ("/rest/v11_4/Accounts", sent[0].path);
    Json body(sent[0].body);
    EXPECT_EQ("Literal Ltd", body.text("name"));
    // The column type decides the JSON form. The literal 1 for verified_c goes out as true, while
    // 12 for headcount_c and the date escape go out as strings.
    EXPECT_TRUE(json_is_true(body.get("verified_c")));
    EXPECT_EQ("12", body.text("headcount_c"));
    EXPECT_EQ("2001-02-03", body.text("founded_c"));
    // An explicit NULL and an unnamed column differ on the wire: website is present with a JSON
    // null, whereas industry has no key at all, for which the lookup gives nullptr.
    EXPECT_TRUE(json_is_null(body.get("website")));
    EXPECT_EQ(nullptr, body.get("industry")) << "an unnamed column is not sent";

    auto [status, text] = record("e2e-lit-1");
    ASSERT_EQ(200, status) << text;
    Json held(text);
    EXPECT_EQ("Literal Ltd", held.text("name"));
    // The value went out as the string "12" and is held as a number, so it has to be read as an
    // integer here; text() would give "".
    EXPECT_EQ(12, json_integer_value(held.get("headcount_c")));
    EXPECT_EQ("2001-02-03", held.text("founded_c"));
}

TEST_F(Changes, InsertWithParametersAndDefaultValues) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt, (SQLCHAR*)"INSERT INTO Accounts (id, name, headcount_c) VALUES (?, ?, ?)",
                                      SQL_NTS))
        << s.stmt_text();
    // SQLBindParameter keeps the addresses of these buffers and the values are read at each
    // SQLExecute. They must stay in scope, and a new value is passed just by overwriting them.
    char id[40], name[64];
    SQLINTEGER headcount = 0;
    // SQL_NTS marks the two strings as null-terminated. For the integer the indicator matters only
    // when it is SQL_NULL_DATA.
    SQLLEN id_ind = SQL_NTS, name_ind = SQL_NTS, count_ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 36, 0, id,
                                            sizeof id, &id_ind));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 60, 0, name,
                                            sizeof name, &name_ind));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &headcount,
                                            0, &count_ind));
    struct Row {
        const char* id;
        const char* name;
        int headcount;
        bool null_count;
    } rows[] = {{"e2e-par-1", "First", 3, false}, {"e2e-par-2", "Zweite \xc3\xa9", 0, true}};
    // The second row holds a two-byte UTF-8 character, to show that the text passes through
    // unchanged, and a null headcount.
    for (const Row& r : rows) {
        std::snprintf(id, sizeof id, "%s", r.id);
        std::snprintf(name, sizeof name, "%s", r.name);
        headcount = r.headcount;
        // The indicator wins over the buffer: in the second row headcount holds 0, yet the record
        // must end up with null and not with 0.
        count_ind = r.null_count ? SQL_NULL_DATA : 0;
        ASSERT_EQ(SQL_SUCCESS, SQLExecute(s.stmt)) << r.id << s.stmt_text();
        EXPECT_EQ(1, row_count(s)) << r.id;
    }
    auto [status, text] = record("e2e-par-2");
    ASSERT_EQ(200, status) << text;
    Json held(text);
    EXPECT_EQ("Zweite \xc3\xa9", held.text("name"));
    EXPECT_TRUE(json_is_null(held.get("headcount_c")));
    auto first = record("e2e-par-1");
    EXPECT_EQ(3, json_integer_value(Json(first.second).get("headcount_c")));

    sugar().clear_log();
    // Bindings belong to the statement handle and survive a change of SQL text. They are dropped
    // here because the next statement has no parameter markers.
    ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(s.stmt, SQL_RESET_PARAMS));
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Notes DEFAULT VALUES")) << s.stmt_text();
    EXPECT_EQ(1, row_count(s));
    auto sent = changes();
    // One request is expected although the statement names no column and no value.
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("/rest/v11_4/Notes", sent[0].path);
    // Nothing but the id the driver gives the new record, which the server keeps.
    Json defaults(sent[0].body);
    ASSERT_TRUE(json_is_object(defaults.root)) << sent[0].body;
    EXPECT_EQ(1u, json_object_size(defaults.root)) << sent[0].body;
    const std::string new_id = defaults.text("id");
    EXPECT_EQ(36u, new_id.size()) << sent[0].body;
    // The id was made by the driver, so finding the record under it shows that the server took
    // over that id and did not choose another.
    EXPECT_EQ(200, record(new_id, "Notes").first);
}

TEST_F(Changes, ARefusedInsertFailsWithTheServersReason) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Accounts (id, name) VALUES ('e2e-dup-1', 'Once')")) << s.stmt_text();
    // The duplicate is found by the server, not by the driver, so this checks that the server's
    // own text travels back into the diagnostic record.
    EXPECT_EQ(SQL_ERROR, exec(s, "INSERT INTO Accounts (id, name) VALUES ('e2e-dup-1', 'Twice')"));
    auto d = s.stmt_diagnostics();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ("HY000", d[0].sqlstate);
    EXPECT_NE(std::string::npos, d[0].message.find("fails to connect <invalid_parameter: A record with id e2e-dup-1 "
                                                   "already exists>"))
        << d[0].message;
    // A different refusal: audit is a table that takes no inserts at all, and the message names
    // the table rule and no server reason.
    EXPECT_EQ(SQL_ERROR, exec(s, "INSERT INTO audit (id) VALUES ('x')"));
    d = s.stmt_diagnostics();
    ASSERT_FALSE(d.empty());
    EXPECT_NE(std::string::npos, d[0].message.find("Table can not be updated")) << d[0].message;
}

TEST_F(Changes, DefinitionStatementsAreRefusedByTheServerLink) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // Cleared once before the loop, so the check after it covers all the refused statements
    // together.
    sugar().clear_log();
    struct Case {
        const char* sql;
        const char* message;
    } cases[] = {
        {"CREATE TABLE Gadgets (a INTEGER DEFAULT 2, b VARCHAR(10), CHECK (a > 0))",
         "Driver does not support DDL (CREATE TABLE)"},
        {"DROP TABLE Accounts", "Driver does not support DDL (DROP TABLE)"},
        {"CREATE INDEX accounts_name ON Accounts (name)", "Driver does not support DDL (CREATE INDEX)"},
        {"DROP INDEX accounts_name ON Accounts", "Driver does not support DDL (DROP INDEX)"},
        {"ALTER TABLE Accounts ADD extra INTEGER", "Driver does not support DDL (ADD COLUMN)"},
        {"ALTER TABLE Accounts DROP name", "Driver does not support DDL (DROP COLUMN)"},
        {"CREATE USER bob AUTHORIZATION secret", "VEKCreateUser not supported in VEK Driver"},
        {"GRANT SELECT ON Accounts TO bob", "GRANT not supported at this time"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SQL_ERROR, exec(s, c.sql)) << c.sql;
        auto d = s.stmt_diagnostics();
        ASSERT_FALSE(d.empty()) << c.sql;
        // Only a part of the message is compared, as the driver may put text of its own in front.
        // A refusal with the wrong reason still fails.
        EXPECT_NE(std::string::npos, d[0].message.find(c.message)) << c.sql << ": " << d[0].message;
    }
    EXPECT_TRUE(changes().empty()) << "nothing reaches the server";
    // COMMIT and ROLLBACK as statement text are accepted, and on the same handle that has just
    // reported a row of errors.
    EXPECT_EQ(SQL_SUCCESS, exec(s, "COMMIT")) << s.stmt_text();
    EXPECT_EQ(SQL_SUCCESS, exec(s, "ROLLBACK")) << s.stmt_text();
}

TEST_F(Changes, SearchedUpdateAndDeleteChangeTheMatchingRecords) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // The three records share the ticker UPDX, which the searched statements below use to find
    // these records and no others.
    for (const char* id : {"e2e-upd-1", "e2e-upd-2", "e2e-upd-3"}) {
        std::string sql = std::string("INSERT INTO Accounts (id, name, ticker_symbol) VALUES ('") + id +
                          "', 'Before', 'UPDX')";
        ASSERT_EQ(SQL_SUCCESS, exec(s, sql)) << s.stmt_text();
    }
    sugar().clear_log();
    // SQL_ATTR_MAX_ROWS limits the rows a query returns, not the rows a change touches.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)1, 0));
    // The row limit of 1 set above stays in force for the rest of this test, so the counts of 3
    // and 2 further down also prove that it does not cut a change short.
    SQLRETURN rc = exec(s, "UPDATE Accounts SET name = 'After', headcount_c = 5 WHERE ticker_symbol = 'UPDX'");
    SKIP_WITHOUT_EXECUTION(s, rc);
    ASSERT_EQ(SQL_SUCCESS, rc) << s.stmt_text();
    EXPECT_EQ(3, row_count(s));
    auto sent = changes();
    ASSERT_EQ(3u, sent.size());
    // A searched change becomes one PUT for each matching record, and each body carries the new
    // values of both columns, the number again as a string.
    for (const auto& r : sent) {
        EXPECT_EQ("PUT", r.method);
        Json body(r.body);
        EXPECT_EQ("After", body.text("name"));
        EXPECT_EQ("5", body.text("headcount_c"));
    }
    EXPECT_EQ("After", Json(record("e2e-upd-2").second).text("name"));

    // Setting a column to the value it has changes nothing at the server.
    sugar().clear_log();
    // The count is that of the matched rows, not of the requests: three rows match and count,
    // though no PUT is sent for them.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET name = name WHERE ticker_symbol = 'UPDX'")) << s.stmt_text();
    EXPECT_EQ(3, row_count(s));
    EXPECT_TRUE(changes().empty());

    // ODBC 3 reports a searched UPDATE or DELETE that touches no row as SQL_NO_DATA, which is
    // neither an error nor SQL_SUCCESS.
    EXPECT_EQ(SQL_NO_DATA, exec(s, "UPDATE Accounts SET name = 'x' WHERE ticker_symbol = 'NOSUCH'"));
    EXPECT_EQ(SQL_NO_DATA, exec(s, "DELETE FROM Accounts WHERE ticker_symbol = 'NOSUCH'"));

    sugar().clear_log();
    // Of the three UPDX records the second condition spares e2e-upd-3, which leaves two to delete
    // and one to prove that the condition was applied.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "DELETE FROM Accounts WHERE ticker_symbol = 'UPDX' AND id <> 'e2e-upd-3'"))
        << s.stmt_text();
    EXPECT_EQ(2, row_count(s));
    EXPECT_EQ(2u, changes().size());
    EXPECT_EQ(404, record("e2e-upd-1").first);
    EXPECT_EQ(404, record("e2e-upd-2").first);
    EXPECT_EQ(200, record("e2e-upd-3").first);
}

TEST_F(Changes, InsertSelectSubQueryValuesAndWholeTableDelete) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // Two source rows with the ticker SELX. The statement below copies them with that same ticker,
    // so the copies match its own condition.
    for (const char* id : {"e2e-sel-1", "e2e-sel-2"}) {
        std::string sql = std::string("INSERT INTO Accounts (id, name, ticker_symbol) VALUES ('") + id +
                          "', 'Source', 'SELX')";
        ASSERT_EQ(SQL_SUCCESS, exec(s, sql)) << s.stmt_text();
    }
    sugar().clear_log();
    // Every source row is read before the first insert: the copies are not
    // copied again.
    SQLRETURN rc = exec(s, "INSERT INTO Accounts (name, ticker_symbol) SELECT name, ticker_symbol FROM Accounts "
                           "WHERE ticker_symbol = 'SELX'");
    SKIP_WITHOUT_EXECUTION(s, rc);
    ASSERT_EQ(SQL_SUCCESS, rc) << s.stmt_text();
    EXPECT_EQ(2, row_count(s));
    // Two rows read, two records written. Had the query been read while inserting, it could have
    // met the new records and gone on copying.
    EXPECT_EQ(2u, changes().size());
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET name = 'Renamed' WHERE ticker_symbol = 'SELX'"))
        << s.stmt_text();
    // Two sources and two copies now carry SELX.
    EXPECT_EQ(4, row_count(s));

    // SET c = (sub-query): one row gives its value, two rows are refused.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET description = (SELECT name FROM Accounts WHERE id = "
                                   "'e2e-sel-1') WHERE id = 'e2e-sel-2'"))
        << s.stmt_text();
    // The sub-query sees the effect of the statement before it: e2e-sel-1 was inserted as 'Source'
    // and renamed since.
    EXPECT_EQ("Renamed", Json(record("e2e-sel-2").second).text("description"));
    // Four records have the ticker SELX by now, so this sub-query yields four values where one is
    // needed.
    EXPECT_EQ(SQL_ERROR, exec(s, "UPDATE Accounts SET description = (SELECT name FROM Accounts WHERE ticker_symbol "
                                 "= 'SELX') WHERE id = 'e2e-sel-2'"));
    EXPECT_NE(std::string::npos, s.stmt_text().find("Update sub query generated vector result")) << s.stmt_text();

    // DELETE without a condition: every row of the module goes.
    SQLINTEGER calls = 0;
    // The number of calls depends on the server's own data, so it is read first and the count of
    // the delete is compared with it.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "SELECT COUNT(*) FROM Calls")) << s.stmt_text();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s.stmt)));
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, 1, SQL_C_SLONG, &calls, 0, nullptr));
    // The SELECT left a cursor open, and running another statement on this handle would fail with
    // an invalid cursor state.
    SQLCloseCursor(s.stmt);
    // With no calls to begin with, the DELETE would return SQL_NO_DATA and the test would show
    // nothing.
    ASSERT_GT(calls, 0);
    ASSERT_EQ(SQL_SUCCESS, exec(s, "DELETE FROM Calls")) << s.stmt_text();
    EXPECT_EQ(static_cast<SQLLEN>(calls), row_count(s));
    EXPECT_EQ(SQL_NO_DATA, exec(s, "DELETE FROM Calls"));
}

TEST_F(Changes, PositionedUpdateAndDeleteThroughAKeysetCursor) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    for (const char* id : {"e2e-pos-1", "e2e-pos-2"}) {
        std::string sql = std::string("INSERT INTO Accounts (id, name, ticker_symbol) VALUES ('") + id +
                          "', 'Cursor', 'POSX')";
        ASSERT_EQ(SQL_SUCCESS, exec(s, sql)) << s.stmt_text();
    }
    // The cursor needs a handle of its own, because it must stay open while s.stmt runs the
    // statement that refers to it. Both are on the same connection, which is where a cursor name
    // is known.
    SQLHSTMT cursor = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &cursor));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(cursor, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_ROWVER, 0));
    // The name has to be set before the SELECT opens the cursor. WHERE CURRENT OF c1 refers to it.
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(cursor, (SQLCHAR*)"c1", SQL_NTS));
    SQLRETURN rc = SQLExecDirect(cursor,
                                 (SQLCHAR*)"SELECT id, name FROM Accounts WHERE ticker_symbol = 'POSX' FOR UPDATE OF name",
                                 SQL_NTS);
    // Does the work of SKIP_WITHOUT_EXECUTION by hand, since that macro looks at the session's own
    // statement and not at this cursor.
    if (rc == SQL_ERROR) {
        // The diagnostics belong to the handle, so they are copied out before it is freed. The
        // handle is freed here because both ways out of this block leave the test.
        auto d = e2e::diagnostics(SQL_HANDLE_STMT, cursor);
        SQLFreeHandle(SQL_HANDLE_STMT, cursor);
        for (const auto& r : d)
            if (r.message.find("not supported yet") != std::string::npos)
                GTEST_SKIP() << "query execution is not built yet: " << e2e::describe(d);
        FAIL() << e2e::describe(d);
    }
    char id[40] = "", name[64] = "";
    SQLLEN id_ind = 0, name_ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(cursor, 1, SQL_C_CHAR, id, sizeof id, &id_ind));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(cursor, 2, SQL_C_CHAR, name, sizeof name, &name_ind));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(cursor))) << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, cursor));
    // The SELECT has no ORDER BY, so which record comes first is taken from the fetch. The copy is
    // needed because the next fetch overwrites the bound buffer.
    const std::string first = id;

    sugar().clear_log();
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET name = 'Positioned' WHERE CURRENT OF c1")) << s.stmt_text();
    EXPECT_EQ(1, row_count(s));
    auto sent = changes();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("PUT", sent[0].method);
    // The path proves that the change went to the row the cursor stands on, although the other
    // record matches the cursor's query just as well.
    EXPECT_EQ("/rest/v11_4/Accounts/" + first, sent[0].path);
    EXPECT_EQ("Positioned", Json(record(first).second).text("name"));

    // SQLSetPos: new values from the bound buffers, then a delete.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(cursor)));
    const std::string second = id;
    std::snprintf(name, sizeof name, "%s", "From buffers");
    // The indicators steer SQLSetPos as much as the buffers do. SQL_NTS makes the new name count
    // up to its terminator, and SQL_COLUMN_IGNORE keeps id out of the update. After the fetch they
    // still hold the lengths of the old values.
    name_ind = SQL_NTS;
    id_ind = SQL_COLUMN_IGNORE;
    sugar().clear_log();
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(cursor, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE))
        << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, cursor));
    sent = changes();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("/rest/v11_4/Accounts/" + second, sent[0].path);
    EXPECT_EQ("From buffers", Json(record(second).second).text("name"));
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(cursor, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE))
        << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, cursor));
    EXPECT_EQ(404, record(second).first);
    // The rowset size was left at its default of one row, so row 2 is out of range and ODBC's
    // HY109, invalid cursor position, is due.
    EXPECT_EQ(SQL_ERROR, SQLSetPos(cursor, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << "beyond a rowset of one";
    EXPECT_EQ("HY109", e2e::diagnostics(SQL_HANDLE_STMT, cursor).front().sqlstate);
    EXPECT_EQ(SQL_ERROR, SQLBulkOperations(cursor, SQL_UPDATE_BY_BOOKMARK));
    auto d = e2e::diagnostics(SQL_HANDLE_STMT, cursor);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ("General error: SQLBulkOperations not implemented", d.front().message);
    // The handle was allocated by this test and not by the session, so the test frees it.
    SQLFreeHandle(SQL_HANDLE_STMT, cursor);
}

TEST_F(Changes, APositionedUpdateChangesTheRowSQLSetPosNamedInABlockCursor) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    for (const char* id : {"e2e-blk-1", "e2e-blk-2", "e2e-blk-3"}) {
        std::string sql = std::string("INSERT INTO Accounts (id, name, ticker_symbol) VALUES ('") + id +
                          "', 'Block', 'BLKX')";
        ASSERT_EQ(SQL_SUCCESS, exec(s, sql)) << s.stmt_text();
    }
    SQLHSTMT cursor = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &cursor));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
    // One fetch fills three rows, so "the current row" is no longer plain from the fetch alone.
    // That is what this test is about.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(cursor, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(cursor, (SQLCHAR*)"blk", SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(cursor, (SQLCHAR*)"SELECT id, name FROM Accounts WHERE ticker_symbol = "
                                                            "'BLKX' FOR UPDATE OF name",
                                         SQL_NTS))
        << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, cursor));
    char ids[3][40] = {};
    SQLLEN id_ind[3] = {};
    // Binding is by column: the given element size of 40 bytes is the step between rows, so row n
    // of the rowset lands in ids[n - 1].
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(cursor, 1, SQL_C_CHAR, ids, sizeof ids[0], id_ind));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(cursor, SQL_FETCH_NEXT, 0)))
        << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, cursor));
    // Without SQLSetPos the current row is the rowset's first; after
    // SQL_POSITION 2 it is the second.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET name = 'First' || ' row' WHERE CURRENT OF blk"))
        << s.stmt_text();
    // SQL_POSITION only moves the current row within the rowset; it changes no data.
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(cursor, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE))
        << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, cursor));
    // Cleared after the first positioned update, so that only the second one is counted below.
    sugar().clear_log();
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET name = name || ' two' WHERE CURRENT OF blk"))
        << s.stmt_text();
    auto sent = changes();
    ASSERT_EQ(1u, sent.size());
    // Row numbers start at 1 and array indexes at 0, so row 2 is ids[1].
    EXPECT_EQ("/rest/v11_4/Accounts/" + std::string(ids[1]), sent[0].path);
    // The three names show where each update landed: row 1 got the constant expression, row 2 its
    // own old name 'Block' with ' two' added, and row 3 was left alone.
    EXPECT_EQ("First row", Json(record(ids[0]).second).text("name"));
    EXPECT_EQ("Block two", Json(record(ids[1]).second).text("name"));
    EXPECT_EQ("Block", Json(record(ids[2]).second).text("name"));
    SQLFreeHandle(SQL_HANDLE_STMT, cursor);
}

// SQLRowCount after SQLSetPos counts the rows it changed; a row deleted
// since it was fetched comes back from a re-fetch as SQL_ROW_DELETED with
// NULL in its bound columns.
TEST_F(Changes, SetPosCountsItsRowsAndDeletedRowsReadAsNull) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    const char* const accounts[] = {"e2e-cnt-1", "e2e-cnt-2", "e2e-cnt-3"};
    for (const char* id : accounts) {
        std::string sql = std::string("INSERT INTO Accounts (id, name, ticker_symbol) VALUES ('") + id +
                          "', 'Counted', 'CNTX')";
        ASSERT_EQ(SQL_SUCCESS, exec(s, sql)) << s.stmt_text();
    }
    SQLHSTMT cursor = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &cursor));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(cursor, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_ROWVER, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(cursor, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0));
    SQLUSMALLINT status[3] = {};
    // The driver keeps this address and writes the state of each row there on a fetch, so the
    // array must live as long as the cursor is used.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(cursor, SQL_ATTR_ROW_STATUS_PTR, status, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(cursor, (SQLCHAR*)"SELECT id, name FROM Accounts WHERE ticker_symbol = "
                                                            "'CNTX' FOR UPDATE OF name",
                                         SQL_NTS))
        << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, cursor));
    char ids[3][40] = {}, names[3][64] = {};
    SQLLEN id_ind[3] = {}, name_ind[3] = {};
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(cursor, 1, SQL_C_CHAR, ids, sizeof ids[0], id_ind));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(cursor, 2, SQL_C_CHAR, names, sizeof names[0], name_ind));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(cursor, SQL_FETCH_NEXT, 0)))
        << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, cursor));
    // Kept apart from the bound buffers, which the later re-fetch writes again. It holds the ids
    // in cursor order, so fetched[1] is row 2.
    std::string fetched[3];
    for (int i = 0; i < 3; ++i) fetched[i] = ids[i];
    // Without ORDER BY the rows may come in any order, so a sorted copy is compared. The cursor
    // order itself stays in fetched.
    std::vector<std::string> sorted(fetched, fetched + 3);
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ((std::vector<std::string>{accounts[0], accounts[1], accounts[2]}), sorted);

    // Row 0 stands for the whole rowset in SQLSetPos, so the first step counts 3; a row number
    // from 1 names a single row and counts 1.
    struct Step {
        const char* name;
        SQLSETPOSIROW row;
        SQLUSMALLINT operation;
        SQLLEN rows;
    } steps[] = {
        {"update of the whole rowset", 0, SQL_UPDATE, 3},
        {"update of one row", 1, SQL_UPDATE, 1},
        {"delete of one row", 2, SQL_DELETE, 1},
    };
    for (const Step& step : steps) {
        // Fills the buffers anew before each step, so that an update takes a name of known length
        // and leaves id out. For the delete the values do not matter.
        for (int i = 0; i < 3; ++i) {
            std::snprintf(names[i], sizeof names[i], "Step %d", i);
            name_ind[i] = SQL_NTS;
            id_ind[i] = SQL_COLUMN_IGNORE;
        }
        ASSERT_EQ(SQL_SUCCESS, SQLSetPos(cursor, step.row, step.operation, SQL_LOCK_NO_CHANGE))
            << step.name << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, cursor));
        SQLLEN rows = -2;
        EXPECT_EQ(SQL_SUCCESS, SQLRowCount(cursor, &rows)) << step.name;
        EXPECT_EQ(step.rows, rows) << step.name;
    }
    // The delete step named row 2, which is index 1.
    EXPECT_EQ(404, record(fetched[1]).first);

    // The third row goes behind the cursor's back; the re-fetch finds both
    // deleted rows gone.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "DELETE FROM Accounts WHERE id = '" + fetched[2] + "'"))
        << s.stmt_text();
    // A marker that the fetch must replace: 7 is neither SQL_NULL_DATA, which is -1, nor the
    // length of the ids, which is 9 for "e2e-cnt-1". An indicator left untouched is thus noticed.
    for (int i = 0; i < 3; ++i) id_ind[i] = name_ind[i] = 7;
    // Goes back to row 1 and reads the same rowset again. A keyset cursor fixes its members when
    // it opens, so deleted rows keep their places and the rows after them do not move up.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(cursor, SQL_FETCH_ABSOLUTE, 1)))
        << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, cursor));
    // Row 2 was deleted through this cursor and row 3 by another statement; both must read the
    // same way.
    const SQLUSMALLINT expected_status[3] = {SQL_ROW_SUCCESS, SQL_ROW_DELETED, SQL_ROW_DELETED};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(expected_status[i], status[i]);
        if (expected_status[i] == SQL_ROW_DELETED) {
            EXPECT_EQ(SQL_NULL_DATA, id_ind[i]);
            EXPECT_EQ(SQL_NULL_DATA, name_ind[i]);
        } else {
            EXPECT_EQ(fetched[i], ids[i]);
            EXPECT_EQ(static_cast<SQLLEN>(std::strlen(ids[i])), id_ind[i]);
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, cursor);
}

TEST_F(Changes, AnUpdateRunsOncePerParameterSet) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    for (const char* id : {"e2e-arr-1", "e2e-arr-2", "e2e-arr-3"}) {
        std::string sql = std::string("INSERT INTO Accounts (id, name, headcount_c) VALUES ('") + id + "', 'Set', 0)";
        ASSERT_EQ(SQL_SUCCESS, exec(s, sql)) << s.stmt_text();
    }
    // Traced by set: the first writes 10 to e2e-arr-1, the second 20 to e2e-arr-3, and the third
    // offers 30 to an id that does not exist. No set names e2e-arr-2.
    SQLINTEGER counts[3] = {10, 20, 30};
    char ids[3][16] = {"e2e-arr-1", "e2e-arr-3", "e2e-arr-none"};
    SQLLEN id_ind[3] = {SQL_NTS, SQL_NTS, SQL_NTS}, count_ind[3] = {0, 0, 0};
    SQLUSMALLINT status[3] = {};
    SQLULEN processed = 0;
    // Turns each bound address into an array of three values. The size of 16 bytes given for ids
    // is also the step from one id to the next.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, counts, 0,
                                            count_ind));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 36, 0, ids,
                                            sizeof ids[0], id_ind));
    SQLRETURN rc = exec(s, "UPDATE Accounts SET headcount_c = ? WHERE id = ?");
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << s.stmt_text();
    // The processed count includes the set that matched nothing, unlike the row count below.
    EXPECT_EQ(3u, processed);
    for (SQLUSMALLINT st : status) EXPECT_EQ(SQL_PARAM_SUCCESS, st) << "a set that matches nothing is no error";
    // The count is the sum over the sets: 1 + 1 + 0.
    EXPECT_EQ(2, row_count(s)) << "the rows of every set";
    EXPECT_EQ(10, json_integer_value(Json(record("e2e-arr-1").second).get("headcount_c")));
    // Still the 0 it was inserted with, so neither its neighbours' values nor the unmatched 30
    // spilled over to it.
    EXPECT_EQ(0, json_integer_value(Json(record("e2e-arr-2").second).get("headcount_c")));
    EXPECT_EQ(20, json_integer_value(Json(record("e2e-arr-3").second).get("headcount_c")));
}

// A prepared change whose rows or values come from queries of their own
// (the keyset query of UPDATE and DELETE with a sub-query in its condition,
// SET c = (sub-query) read once per changed row, the source query of INSERT
// ... SELECT) runs again with new parameter values: every run reads its
// queries afresh, and the stored records show each run's change and nothing
// else.
TEST_F(Changes, PreparedChangesWithQueriesOfTheirOwnRunAgainWithNewParameters) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // This test looks into the server's database file, which shows many records at once along with
    // their deleted flag, where the REST read gives one record at a time.
    const std::string db = sugar().database_path();
    // Makes e2e-again-1 to e2e-again-4 with the names A1 to A4. The comparisons on name in the
    // statements below rely on that order.
    for (int i = 1; i <= 4; ++i) {
        std::string sql = "INSERT INTO Accounts (id, name, ticker_symbol, description) VALUES ('e2e-again-" +
                          std::to_string(i) + "', 'A" + std::to_string(i) + "', 'AGN', 'orig')";
        ASSERT_EQ(SQL_SUCCESS, exec(s, sql)) << s.stmt_text();
    }
    const std::string others = "SELECT id, name, description, deleted FROM accounts WHERE id NOT LIKE 'e2e-again-%' "
                               "ORDER BY id";
    // A snapshot of the accounts that do not belong to this test, compared again at the very end.
    // It must not be empty, or that comparison would prove nothing.
    const tvtest::Rows other_accounts = tvtest::sqlite_rows(db, others);
    ASSERT_FALSE(other_accounts.empty());
    auto accounts = [&] {
        return tvtest::sqlite_rows(db, "SELECT id, description, deleted FROM accounts WHERE id LIKE 'e2e-again-%' "
                                       "ORDER BY id");
    };
    char first[40] = "", second[40] = "";
    SQLLEN first_ind = SQL_NTS, second_ind = SQL_NTS;
    // The assertions in here return only from the lambda, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well. Old bindings are dropped first, since each
    // statement is prepared on the same handle.
    auto bind_two = [&] {
        ASSERT_EQ(SQL_SUCCESS, SQLFreeStmt(s.stmt, SQL_RESET_PARAMS));
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 36, 0, first,
                                                sizeof first, &first_ind));
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 36, 0, second,
                                                sizeof second, &second_ind));
    };
    // One execution: the values for the two markers in order, and the number of rows it must
    // count.
    struct Run {
        const char* first;
        const char* second;
        SQLLEN rows;
    };

    // UPDATE: SET from a sub-query, rows from a sub-query.
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt,
                                      (SQLCHAR*)"UPDATE Accounts SET description = (SELECT name FROM Accounts WHERE id "
                                                "= ?) WHERE ticker_symbol = 'AGN' AND id IN (SELECT id FROM Accounts "
                                                "WHERE ticker_symbol = 'AGN' AND name >= ?)",
                                      SQL_NTS))
        << s.stmt_text();
    ASSERT_NO_FATAL_FAILURE(bind_two());
    // Run one reads the name of e2e-again-1, A1, and gives it to the names from A3 up, which are
    // records 3 and 4. Run two reads A2 and gives it to record 4 alone. A run that reused the
    // first run's results would count 2 again.
    for (const Run& r : {Run{"e2e-again-1", "A3", 2}, Run{"e2e-again-2", "A4", 1}}) {
        std::snprintf(first, sizeof first, "%s", r.first);
        std::snprintf(second, sizeof second, "%s", r.second);
        ASSERT_EQ(SQL_SUCCESS, SQLExecute(s.stmt)) << r.first << s.stmt_text();
        EXPECT_EQ(r.rows, row_count(s)) << r.first;
    }
    // Record 3 keeps what run one wrote and record 4 was overwritten by run two; the first two
    // records matched in neither run.
    EXPECT_EQ((tvtest::Rows{{"e2e-again-1", "orig", "0"},
                            {"e2e-again-2", "orig", "0"},
                            {"e2e-again-3", "A1", "0"},
                            {"e2e-again-4", "A2", "0"}}),
              accounts());

    // INSERT ... SELECT: the source rows of each run.
    sugar().clear_log();
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt,
                                      (SQLCHAR*)"INSERT INTO Notes (name, description) SELECT 'e2e-again-note', "
                                                "description FROM Accounts WHERE ticker_symbol = 'AGN' AND name "
                                                ">= ? AND name <= ?",
                                      SQL_NTS))
        << s.stmt_text();
    ASSERT_NO_FATAL_FAILURE(bind_two());
    // The descriptions written above are the source now. Names A3 to A4 give A1 and A2, and then
    // A4 alone gives A2 once more, three notes in all.
    for (const Run& r : {Run{"A3", "A4", 2}, Run{"A4", "A4", 1}}) {
        std::snprintf(first, sizeof first, "%s", r.first);
        std::snprintf(second, sizeof second, "%s", r.second);
        ASSERT_EQ(SQL_SUCCESS, SQLExecute(s.stmt)) << r.first << s.stmt_text();
        EXPECT_EQ(r.rows, row_count(s)) << r.first;
    }
    EXPECT_EQ(3u, changes().size());
    // The repeated A2 belongs here: one note from each run.
    EXPECT_EQ((tvtest::Rows{{"A1"}, {"A2"}, {"A2"}}),
              tvtest::sqlite_rows(db, "SELECT description FROM notes WHERE name = 'e2e-again-note' AND deleted = 0 "
                                      "ORDER BY description"));

    // DELETE: rows from a sub-query.
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(s.stmt,
                                      (SQLCHAR*)"DELETE FROM Accounts WHERE id IN (SELECT id FROM Accounts WHERE "
                                                "ticker_symbol = 'AGN' AND (description LIKE ? OR name = ?))",
                                      SQL_NTS))
        << s.stmt_text();
    ASSERT_NO_FATAL_FAILURE(bind_two());
    // Run one deletes record 3 for its description A1 and record 1 for its name A1. Run two
    // deletes record 4 for its description A2, as no record is named 'none'.
    for (const Run& r : {Run{"A1", "A1", 2}, Run{"A2", "none", 1}}) {
        std::snprintf(first, sizeof first, "%s", r.first);
        std::snprintf(second, sizeof second, "%s", r.second);
        ASSERT_EQ(SQL_SUCCESS, SQLExecute(s.stmt)) << r.first << s.stmt_text();
        EXPECT_EQ(r.rows, row_count(s)) << r.first;
    }
    // Record 2 stays. Its name is A2, but run two compares that value with the description, which
    // is still 'orig'.
    EXPECT_EQ((tvtest::Rows{{"e2e-again-2", "orig", "0"}}),
              tvtest::sqlite_rows(db, "SELECT id, description, deleted FROM accounts WHERE id LIKE 'e2e-again-%' "
                                      "AND deleted = 0 ORDER BY id"));
    EXPECT_EQ(other_accounts, tvtest::sqlite_rows(db, others)) << "no other account changed";
}

// Replication through a replication_file key; the fake server has no two
// modules of one shape, so Accounts is its own replica: a replicated insert
// reaches the server twice.
class Replication : public Changes {
protected:
    // Hides the set-up of Changes to start under another data source name. The teardown is
    // inherited and works on the same statics.
    static void SetUpTestSuite() { start("crm_replication"); }
    void SetUp() override {
        Changes::SetUp();
        // A new directory for each test, so replication files of the same name cannot meet.
        dir = std::make_unique<tvtest::TempDir>();
    }
    // Writes the text and gives back the full path for the replication_file key. The file has to
    // be complete before a session connects with it.
    std::string file(const std::string& name, const std::string& text) {
        std::string path = dir->path() + "/" + name;
        FILE* f = std::fopen(path.c_str(), "w");
        EXPECT_NE(nullptr, f);
        std::fputs(text.c_str(), f);
        std::fclose(f);
        return path;
    }
    std::unique_ptr<tvtest::TempDir> dir;
};

TEST_F(Replication, AnInsertIsRepeatedOnTheReplicaAndCountsOnce) {
    // A remark line, an empty line, a pair with an owner prefix and blanks around the sign, and a
    // name with too many parts. The two requests expected below, the table's own insert and one
    // copy, show that just one of these lines acts as a pair.
    std::string path = file("replicas.txt", "# not a pair\n\nDBO.Accounts = Accounts\na.b.c.d.e = Accounts\n");
    Session s(connection(";replication_file=" + path));
    ASSERT_TRUE(s.connected);
    sugar().clear_log();
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Accounts (name) VALUES ('Replicated')")) << s.stmt_text();
    EXPECT_EQ(1, row_count(s)) << "the table's own rows only";
    auto sent = changes();
    ASSERT_EQ(2u, sent.size());
    // The same values; each insert names a new record of its own.
    Json source(sent[0].body), replica(sent[1].body);
    // Both bodies must have parsed before ids are taken out of them and the rest is compared.
    ASSERT_TRUE(source.root && replica.root);
    EXPECT_NE(source.text("id"), replica.text("id"));
    EXPECT_EQ(200, record(source.text("id")).first);
    EXPECT_EQ(200, record(replica.text("id")).first);
    // The ids were checked to differ, so they are removed; what is left must be equal as JSON,
    // whatever the order of the keys.
    json_object_del(source.root, "id");
    json_object_del(replica.root, "id");
    EXPECT_TRUE(json_equal(source.root, replica.root)) << sent[0].body << "\n" << sent[1].body;

    // A second insert of the same id fails on the replica.
    ASSERT_EQ(SQL_ERROR, exec(s, "INSERT INTO Accounts (id, name) VALUES ('e2e-rep-1', 'Once')"));
    // This insert names its id, so the table takes it first and the copy then meets a duplicate.
    // Above, each copy got an id of its own and no clash arose.
    auto d = s.stmt_diagnostics();
    ASSERT_FALSE(d.empty());
    // The last diagnostic is the one compared, since the reason for the failure may come before
    // it.
    EXPECT_EQ("General error: Replicated insert failed", d.back().message) << s.stmt_text();
    EXPECT_EQ(200, record("e2e-rep-1").first) << "the table itself keeps the row";
}

TEST_F(Replication, UpdatesAndDeletesRunAgainOnTheReplicaAndPositionedUpdatesAreRefused) {
    {
        // The record is made over a connection without replication. With it, the fixed id would be
        // inserted twice and the statement would fail. The block closes this session before the
        // replicated one opens.
        Session plain(connection());
        ASSERT_TRUE(plain.connected);
        ASSERT_EQ(SQL_SUCCESS, exec(plain, "INSERT INTO Accounts (id, name, headcount_c, ticker_symbol) VALUES "
                                           "('e2e-rep-2', 'Counter', 1, 'REPX')"))
            << plain.stmt_text();
    }
    std::string path = file("self.txt", "Accounts=Accounts\n");
    Session s(connection(";replication_file=" + path));
    ASSERT_TRUE(s.connected);
    // The replica is the table itself: the increment runs twice, the count
    // is the table's own.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "UPDATE Accounts SET headcount_c = headcount_c + 1 WHERE ticker_symbol = 'REPX'"))
        << s.stmt_text();
    EXPECT_EQ(1, row_count(s));
    Json after(record("e2e-rep-2").second);
    // Inserted as 1 and raised by one in each of the two runs, which gives 3. The row count above
    // is still 1, as the replica's rows are not added.
    EXPECT_EQ(3, json_integer_value(after.get("headcount_c")));

    SQLHSTMT cursor = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &cursor));
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(cursor, (SQLCHAR*)"rc1", SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(cursor, (SQLCHAR*)"SELECT id, name FROM Accounts WHERE ticker_symbol = "
                                                            "'REPX' FOR UPDATE OF name",
                                         SQL_NTS))
        << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, cursor));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(cursor)));
    // Cleared just before the refused statement, so that the empty list below speaks for that
    // statement alone.
    sugar().clear_log();
    EXPECT_EQ(SQL_ERROR, exec(s, "UPDATE Accounts SET name = 'Nope' WHERE CURRENT OF rc1"));
    // The error code alone would not tell this refusal from some other failure, so the reason is
    // checked too.
    EXPECT_NE(std::string::npos, s.stmt_text().find("Positioned update not supported with replication"))
        << s.stmt_text();
    EXPECT_TRUE(changes().empty()) << "nothing is changed before the refusal";
    SQLFreeHandle(SQL_HANDLE_STMT, cursor);

    // The replica run of the delete finds the row gone: still a success.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "DELETE FROM Accounts WHERE ticker_symbol = 'REPX'")) << s.stmt_text();
    EXPECT_EQ(1, row_count(s));
    EXPECT_EQ(404, record("e2e-rep-2").first);
}

TEST_F(Replication, AFileThatCannotBeUsedFailsTheStatementAllocation) {
    // The files are written while this array is built, before any connection. The cases are a file
    // that does not exist, a module that does not exist, and a module that is known but does not
    // match Accounts.
    struct Case {
        std::string file;
        std::string message;
    } cases[] = {
        {dir->path() + "/missing.txt", "General error: Replication failed, unable to open \"" + dir->path() +
                                           "/missing.txt\""},
        {file("unknown.txt", "Accounts=NoSuchModule\n"), "General error: Replication entry Accounts -> NoSuchModule failed"},
        {file("shape.txt", "Accounts=Contacts\n"), "General error: Replication entry Accounts -> Contacts failed"},
    };
    for (const Case& c : cases) {
        // A fresh environment and connection for each case. The test uses OdbcEnv and not Session
        // because it must make the failing statement allocation itself.
        tvtest::OdbcEnv odbc;
        ASSERT_NO_FATAL_FAILURE(odbc.open());
        // Connecting succeeds even with an unusable file; the error comes only with the first
        // statement handle.
        ASSERT_TRUE(SQL_SUCCEEDED(odbc.driver_connect(connection(";replication_file=" + c.file))));
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        EXPECT_EQ(SQL_ERROR, SQLAllocHandle(SQL_HANDLE_STMT, odbc.dbc, &stmt)) << c.file;
        // No statement handle came into being, so the diagnostics are read from the connection.
        auto d = e2e::diagnostics(SQL_HANDLE_DBC, odbc.dbc);
        ASSERT_FALSE(d.empty()) << c.file;
        EXPECT_EQ(c.message, d.back().message) << c.file;
    }
}

// A line longer than any buffer is read whole: its tail never stands as a
// line of its own (here, one that would name a table that exists).
TEST_F(Replication, ALongLineIsOneLine) {
    // A reader with a 1024-byte buffer takes 1023 characters at a time. It would use up exactly
    // the x's and then see "Accounts=Accounts" as a valid line, and the allocation below would
    // succeed.
    std::string path = file("long.txt", std::string(1023, 'x') + "Accounts=Accounts\n");
    tvtest::OdbcEnv odbc;
    ASSERT_NO_FATAL_FAILURE(odbc.open());
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.driver_connect(connection(";replication_file=" + path))));
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(SQL_ERROR, SQLAllocHandle(SQL_HANDLE_STMT, odbc.dbc, &stmt));
    auto d = e2e::diagnostics(SQL_HANDLE_DBC, odbc.dbc);
    ASSERT_FALSE(d.empty());
    // Position 0 means that the message begins with this text: the entry named is the long one,
    // with its x's in front.
    EXPECT_EQ(0u, d.back().message.find("General error: Replication entry xxxxxxxx")) << d.back().message;
}

}  // namespace
