// A misbehaving SugarCRM server seen through the unixODBC driver manager:
// every fault the fake server can stage (error statuses, broken JSON, replies
// cut short or framed wrongly, corrupt compression, closed connections, slow
// and never-ending replies, paging that does not advance, rejected tokens) is
// injected at each stage of the driver's work: logging in, the first page of
// a query, a later page while fetching, data changes and catalog calls. Each
// call must fail with a diagnostic (or succeed where the fault is harmless),
// never hang, never hand over a broken page as the end of the data, and leave
// the statement and the connection usable.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/odbc_env.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

using e2e::Session;
using tvtest::FakeSugar;
using Ids = std::vector<std::string>;

// One fault of the server and what a call meeting it should give: success
// (the fault is harmless or recovered from), or an error.
struct Fault {
    const char* name;
    const char* json;  // the fault's members without "path"
    bool harmless;
    bool status_ok = false;  // a whole reply with status 200 (its body is broken)
    // A read on a connection kept from an earlier request is sent once more
    // on a fresh one and succeeds (a change is not).
    bool read_resent = false;
};

const Fault kFaults[] = {
    {"status 500", R"("mode":"status","status":500)", false},
    {"status 503 as html", R"("mode":"status","status":503,"body":"<html>down</html>","content_type":"text/html")",
     false},
    {"status 404 sugar error", R"("mode":"status","status":404,"error":"not_found","message":"gone")", false},
    {"malformed json", R"("mode":"malformed_json")", false, true},
    {"drop mid body", R"("mode":"drop_mid_body")", false},
    {"short body", R"("mode":"short_body","missing":7)", false},
    {"huge length", R"("mode":"huge_length")", false},
    {"huge chunk", R"("mode":"huge_chunk")", false},
    {"gzip data corrupt", R"("mode":"gzip_corrupt","where":"data")", false},
    {"gzip crc corrupt", R"("mode":"gzip_corrupt","where":"crc")", false},
    {"gzip truncated", R"("mode":"gzip_corrupt","where":"truncate")", false},
    {"gzip header corrupt", R"("mode":"gzip_corrupt","where":"header")", false},
    {"close without reply", R"("mode":"close")", false, false, true},
    {"raw garbage", R"("mode":"raw","data":"garbage\r\n\r\n")", false},
    {"raw head only", R"("mode":"raw","data":"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"rec")", false},
    // The server closes the connection after a raw reply, and says so: without
    // "Connection: close" the next request could meet that close.
    {"raw empty 200", R"("mode":"raw","data":"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")",
     false, true},
    {"raw not json 200",
     R"("mode":"raw","data":"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello")", false,
     true},
    {"long body", R"("mode":"long_body","extra":1000)", true},
    {"slow", R"("mode":"slow","delay":0.3)", true},
    {"invalid token once", R"("mode":"invalid_token")", true},
};

std::string fault_on(const Fault& f, const std::string& path, const std::string& method = "") {
    std::string json = std::string("{") + f.json + R"(,"path":")" + path + "\"";
    if (!method.empty()) json += R"(,"method":")" + method + "\"";
    return json + "}";
}

bool has_state(const std::vector<e2e::DiagRecord>& diags, const std::set<std::string>& states) {
    for (const auto& d : diags)
        if (states.count(d.sqlstate)) return true;
    return false;
}

std::string first_state(const std::vector<e2e::DiagRecord>& diags) { return diags.empty() ? "" : diags[0].sqlstate; }

// Every message says what went wrong.
void expect_clear(const std::vector<e2e::DiagRecord>& diags) {
    EXPECT_FALSE(diags.empty());
    for (const auto& d : diags) {
        EXPECT_EQ(5u, d.sqlstate.size()) << e2e::describe(diags);
        EXPECT_FALSE(d.message.empty()) << e2e::describe(diags);
        EXPECT_EQ(std::string::npos, d.message.find(": >")) << "a message without its reason\n" << e2e::describe(diags);
    }
}

std::string connection_to(const FakeSugar& server, const std::string& extra) {
    return "DRIVER=" + tvtest::driver_path() + ";uri=" + server.base_url() + ";UID=" + FakeSugar::user() +
           ";PWD=" + FakeSugar::password() + ";max_num=10;" + extra;
}

class Faults : public tvtest::FakeSugarTest {
protected:
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        ini_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*ini_, "");
    }
    static void TearDownTestSuite() {
        delete ini_;
        ini_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }
    // A connection string naming the driver's library; small pages, so that
    // a query of the Accounts reads ten of them.
    static std::string dsn(const std::string& extra = "") { return connection_to(sugar(), extra); }

    // The ids of the Accounts on the server, sorted.
    static Ids server_ids() {
        Ids ids;
        for (auto& row : tvtest::sqlite_rows(sugar().database_path(), "SELECT id FROM accounts WHERE deleted = 0"))
            ids.push_back(row[0]);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // True when every fault given to the server has been used.
    static bool faults_used() { return sugar().control("GET", "/faults").find("\"mode\"") == std::string::npos; }

    // Fetches up to limit rows of column 1 (0: to the end); the last fetch's result.
    static SQLRETURN fetch_ids(SQLHSTMT stmt, Ids* ids, size_t limit = 0) {
        SQLRETURN rc = SQL_SUCCESS;
        while (limit == 0 || ids->size() < limit) {
            rc = SQLFetch(stmt);
            if (!SQL_SUCCEEDED(rc)) return rc;
            char id[64] = "";
            SQLLEN length = 0;
            rc = SQLGetData(stmt, 1, SQL_C_CHAR, id, sizeof id, &length);
            if (!SQL_SUCCEEDED(rc)) return rc;
            ids->push_back(id);
        }
        return rc;
    }
    // The whole query on the statement: its ids sorted, and checks that
    // nothing came twice.
    static Ids query_ids(Session& s, const char* sql = "SELECT id FROM Accounts") {
        Ids ids;
        SQLRETURN rc = SQLExecDirect(s.stmt, (SQLCHAR*)sql, SQL_NTS);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << "\n" << s.stmt_text();
        if (SQL_SUCCEEDED(rc)) {
            EXPECT_EQ(SQL_NO_DATA, fetch_ids(s.stmt, &ids)) << s.stmt_text();
        }
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end())) << "a row came twice";
        return ids;
    }


    static tvtest::TempDir* ini_;
};
tvtest::TempDir* Faults::ini_ = nullptr;

// The fault meets the first page, asked for by SQLExecDirect.
TEST_F(Faults, OnTheFirstPageOfAQuery) {
    const Ids expected = server_ids();
    ASSERT_EQ(100u, expected.size());
    for (const Fault& f : kFaults) {
        SCOPED_TRACE(f.name);
        Session s(dsn());  // a connection of its own: nothing in its reply cache
        ASSERT_TRUE(s.connected);
        sugar().add_fault(fault_on(f, "/Accounts"));
        SQLRETURN rc = SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts", SQL_NTS);
        EXPECT_TRUE(faults_used());
        if (f.harmless || f.read_resent) {
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << s.stmt_text();
            Ids ids;
            EXPECT_EQ(SQL_NO_DATA, fetch_ids(s.stmt, &ids)) << s.stmt_text();
            std::sort(ids.begin(), ids.end());
            EXPECT_EQ(expected, ids);
        } else {
            EXPECT_EQ(SQL_ERROR, rc);
            auto diags = s.stmt_diagnostics();
            ASSERT_FALSE(diags.empty());
            EXPECT_TRUE(has_state(diags, {"HY000", "08001", "08S01"})) << s.stmt_text();
            expect_clear(diags);
        }
        sugar().clear_faults();
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        EXPECT_EQ(expected, query_ids(s)) << "the statement is usable again";
    }
}

// The fault meets the third page, asked for by SQLFetch in the middle of the
// result: the rows before it arrive once, the failed page is an error and
// never the end of the data, and a new query reads everything.
TEST_F(Faults, OnALaterPageWhileFetching) {
    const Ids expected = server_ids();
    for (const Fault& f : kFaults) {
        SCOPED_TRACE(f.name);
        Session s(dsn());
        ASSERT_TRUE(s.connected);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts", SQL_NTS)))
            << s.stmt_text();
        Ids ids;
        ASSERT_EQ(SQL_SUCCESS, fetch_ids(s.stmt, &ids, 15)) << s.stmt_text();
        sugar().add_fault(fault_on(f, "/Accounts"));
        SQLRETURN rc = fetch_ids(s.stmt, &ids);
        EXPECT_TRUE(faults_used());
        if (f.harmless || f.read_resent) {
            EXPECT_EQ(SQL_NO_DATA, rc) << s.stmt_text();
            std::sort(ids.begin(), ids.end());
            EXPECT_EQ(expected, ids);
        } else {
            EXPECT_EQ(SQL_ERROR, rc);
            EXPECT_EQ(20u, ids.size()) << "two pages arrived before the fault";
            auto diags = s.stmt_diagnostics();
            EXPECT_TRUE(has_state(diags, {"HY000", "08001", "08S01"})) << s.stmt_text();
            expect_clear(diags);
            // Fetching on reads the failed page again: every row arrives once.
            EXPECT_EQ(SQL_NO_DATA, fetch_ids(s.stmt, &ids)) << s.stmt_text();
            std::sort(ids.begin(), ids.end());
            EXPECT_EQ(expected, ids);
        }
        sugar().clear_faults();
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        EXPECT_EQ(expected, query_ids(s)) << "the statement is usable again";
    }
}

// A static cursor keeps the rows it holds when a later page fails, and
// reads the failed page again when asked for it once more.
TEST_F(Faults, AStaticCursorKeepsItsRowsWhenAPageFails) {
    Session s(dsn());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts", SQL_NTS)) << s.stmt_text();
    auto id_at = [&](SQLLEN row, std::string* id) {
        SQLRETURN rc = SQLFetchScroll(s.stmt, SQL_FETCH_ABSOLUTE, row);
        if (!SQL_SUCCEEDED(rc)) return rc;
        char text[64] = "";
        SQLLEN length = 0;
        rc = SQLGetData(s.stmt, 1, SQL_C_CHAR, text, sizeof text, &length);
        *id = text;
        return rc;
    };
    std::string fifth, twenty_fifth;
    ASSERT_EQ(SQL_SUCCESS, id_at(5, &fifth)) << s.stmt_text();
    sugar().add_fault(R"({"mode":"drop_mid_body","path":"/Accounts"})");
    EXPECT_EQ(SQL_ERROR, id_at(25, &twenty_fifth));
    EXPECT_TRUE(faults_used());
    std::string again;
    ASSERT_EQ(SQL_SUCCESS, id_at(5, &again)) << s.stmt_text();
    EXPECT_EQ(fifth, again);
    ASSERT_EQ(SQL_SUCCESS, id_at(25, &twenty_fifth)) << s.stmt_text();
    ASSERT_EQ(SQL_SUCCESS, SQLFetchScroll(s.stmt, SQL_FETCH_LAST, 0)) << s.stmt_text();
    SQLULEN row = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s.stmt, SQL_ATTR_ROW_NUMBER, &row, 0, nullptr));
    EXPECT_EQ(100u, row) << "every row once";
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    Ids ids = query_ids(s);
    EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), twenty_fifth));
}

// A long value is read from the page in hand: SQLGetData in small pieces
// sends nothing, so a server failing meanwhile cannot cut the value.
TEST_F(Faults, LongValuesAreReadWithoutTheServer) {
    auto rows = tvtest::sqlite_rows(sugar().database_path(),
                                    "SELECT id, description FROM accounts WHERE deleted = 0 AND "
                                    "length(description) > 5000");
    ASSERT_FALSE(rows.empty());
    Session s(dsn());
    ASSERT_TRUE(s.connected);
    std::string sql = "SELECT id, description FROM Accounts WHERE id = '" + rows[0][0] + "'";
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << s.stmt_text();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.stmt)) << s.stmt_text();
    sugar().clear_log();
    sugar().add_fault(R"({"mode":"close","path":"/","times":0})");
    std::string value;
    SQLRETURN rc;
    char piece[257];
    SQLLEN length = 0;
    while ((rc = SQLGetData(s.stmt, 2, SQL_C_CHAR, piece, sizeof piece, &length)) != SQL_NO_DATA) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << s.stmt_text();
        value += piece;
    }
    EXPECT_EQ(rows[0][1], value);
    EXPECT_TRUE(sugar().requests().empty()) << "SQLGetData asked the server";
    sugar().clear_faults();
}

// Catalog calls answer from the metadata read at connect.
TEST_F(Faults, CatalogCallsAnswerWithoutTheServer) {
    Session s(dsn());
    ASSERT_TRUE(s.connected);
    sugar().clear_log();
    sugar().add_fault(R"({"mode":"status","status":500,"path":"/","times":0})");
    auto rows_of = [&](SQLRETURN rc) {
        EXPECT_EQ(SQL_SUCCESS, rc) << s.stmt_text();
        int n = 0;
        while (SQL_SUCCEEDED(SQLFetch(s.stmt))) ++n;
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        return n;
    };
    SQLCHAR* accounts = (SQLCHAR*)"Accounts";
    EXPECT_LT(9, rows_of(SQLTables(s.stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0)));
    EXPECT_LT(9, rows_of(SQLColumns(s.stmt, nullptr, 0, nullptr, 0, accounts, SQL_NTS, nullptr, 0)));
    EXPECT_EQ(1, rows_of(SQLPrimaryKeys(s.stmt, nullptr, 0, nullptr, 0, accounts, SQL_NTS)));
    rows_of(SQLStatistics(s.stmt, nullptr, 0, nullptr, 0, accounts, SQL_NTS, SQL_INDEX_ALL, SQL_ENSURE));
    rows_of(SQLSpecialColumns(s.stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, accounts, SQL_NTS, SQL_SCOPE_SESSION,
                              SQL_NULLABLE));
    EXPECT_TRUE(sugar().requests().empty());
    sugar().clear_faults();
}

// The relationships table is read from the server's metadata, a request of
// its own: a failure there is an error, and the next read works.
TEST_F(Faults, OnTheRelationshipsTable) {
    for (const Fault& f : kFaults) {
        SCOPED_TRACE(f.name);
        if (std::string(f.name) == "invalid token once") continue;  // not retried for this table
        Session s(dsn());  // nothing in its reply cache
        ASSERT_TRUE(s.connected);
        sugar().clear_faults();
        sugar().add_fault(fault_on(f, "/metadata"));
        SQLRETURN rc = SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT name FROM Relationships", SQL_NTS);
        int rows = 0;
        if (SQL_SUCCEEDED(rc))
            while (SQL_SUCCEEDED(rc = SQLFetch(s.stmt))) ++rows;
        EXPECT_TRUE(faults_used());
        if (f.harmless || f.read_resent) {
            EXPECT_EQ(SQL_NO_DATA, rc) << s.stmt_text();
            EXPECT_LT(0, rows);
        } else {
            EXPECT_EQ(SQL_ERROR, rc);
            expect_clear(s.stmt_diagnostics());
        }
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        sugar().clear_faults();
        EXPECT_EQ(100u, query_ids(s).size()) << "the statement is usable again";
    }
}

// A driver-manager connection handle of its own.
struct Connection : tvtest::OdbcEnv {
    Connection() { open(); }
    SQLRETURN connect(const std::string& text) { return driver_connect(text); }
    std::vector<e2e::DiagRecord> diagnostics() const { return e2e::diagnostics(SQL_HANDLE_DBC, dbc); }
};

// Logging in: the token request and the metadata request each meet every
// fault; a failed connect says why, and the same handle connects afterwards.
TEST_F(Faults, DuringTheLogin) {
    // The one record of a failure: its SQLSTATE and how its message begins.
    using Outcomes = std::vector<std::pair<std::string, std::string>>;
    const std::string server = "127.0.0.1:" + std::to_string(sugar().port());
    struct Stage {
        const char* path;
        Outcomes outcomes;
    } stages[] = {{"/oauth2/token",
                   {{"08001", "Failed to obtain SugarCRM auth token from " + server + ": "},
                    {"08001", "Unable to connect to " + server + ": "},
                    {"28000", "Login refused by " + server + ": "}}},
                  {"/metadata", {{"HY000", "Failed to extract metadata from endpoint"}}}};
    for (const Stage& stage : stages) {
        for (const Fault& f : kFaults) {
            SCOPED_TRACE(std::string(stage.path) + ": " + f.name);
            // A rejected token is not retried while logging in.
            bool harmless = f.harmless && std::string(f.name) != "invalid token once";
            Connection c;
            sugar().clear_faults();
            sugar().add_fault(fault_on(f, stage.path));
            SQLRETURN rc = c.connect(dsn());
            EXPECT_TRUE(faults_used());
            if (harmless) {
                EXPECT_EQ(SQL_SUCCESS, rc) << e2e::describe(c.diagnostics());
            } else {
                EXPECT_EQ(SQL_ERROR, rc);
                auto diags = c.diagnostics();
                expect_clear(diags);
                ASSERT_FALSE(diags.empty());
                bool named = false;
                for (const auto& [state, start] : stage.outcomes)
                    if (diags.front().sqlstate == state && diags.front().message.rfind(start, 0) == 0) named = true;
                EXPECT_TRUE(named) << e2e::describe(diags);
                if (std::string(stage.path) == "/oauth2/token") {
                    EXPECT_EQ(1u, diags.size()) << e2e::describe(diags);
                }
                sugar().clear_faults();
                EXPECT_EQ(SQL_SUCCESS, c.connect(dsn())) << e2e::describe(c.diagnostics());
            }
            SQLHSTMT stmt = SQL_NULL_HSTMT;
            ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &stmt));
            EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)"SELECT id FROM Accounts", SQL_NTS));
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
    }
    sugar().clear_faults();
}

const char* const kNeverEnd = R"({"mode":"never_end","hold":6,"path":"%s"})";

std::string fault_text(const char* format, const char* path) {
    char text[256];
    snprintf(text, sizeof text, format, path);
    return text;
}

// A reply that is slow or never ends while logging in is bounded by the login
// time-out and the connection time-out: the connect ends with HYT00, and the
// handle connects afterwards.
TEST_F(Faults, TimeOutsBoundTheLogin) {
    struct LoginCase {
        const char* name;
        SQLINTEGER attribute;
        const char* key;
        const char* path;
    } logins[] = {
        {"login time-out, token", SQL_ATTR_LOGIN_TIMEOUT, "", "/oauth2/token"},
        {"login time-out, metadata", SQL_ATTR_LOGIN_TIMEOUT, "", "/metadata"},
        {"connection time-out, metadata", SQL_ATTR_CONNECTION_TIMEOUT, "", "/metadata"},
    };
    for (const LoginCase& l : logins) {
        SCOPED_TRACE(l.name);
        Connection c;
        if (l.attribute) {
            ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(c.dbc, l.attribute, (SQLPOINTER)1, 0));
        }
        sugar().clear_faults();
        sugar().add_fault(fault_text(kNeverEnd, l.path));
        EXPECT_EQ(SQL_ERROR, c.connect(dsn(l.key)));
        auto diags = c.diagnostics();
        EXPECT_EQ("HYT00", first_state(diags)) << e2e::describe(diags);
        expect_clear(diags);
        EXPECT_EQ(SQL_SUCCESS, c.connect(dsn(l.key))) << e2e::describe(c.diagnostics());
    }

    // Within the bounds, slow replies are waited for.
    Connection c;
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(c.dbc, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)5, 0));
    sugar().clear_faults();
    sugar().add_fault(R"({"mode":"slow","delay":0.3,"path":"/","times":2})");
    EXPECT_EQ(SQL_SUCCESS, c.connect(dsn("query_timeout=5;"))) << e2e::describe(c.diagnostics());
    EXPECT_TRUE(faults_used());
}

// A page that is slow or never ends is bounded by the statement's query
// time-out and by the connection time-out (each request): the call ends with
// HYT00 and the statement runs the next query. A reply quicker than the
// bound is waited for.
TEST_F(Faults, TimeOutsBoundQueries) {
    const char* never_end = kNeverEnd;
    struct QueryCase {
        const char* name;
        SQLULEN query_timeout;       // SQL_ATTR_QUERY_TIMEOUT
        SQLULEN connection_timeout;  // SQL_ATTR_CONNECTION_TIMEOUT, set once connected
        const char* fault;
        size_t rows_first;      // rows fetched before the fault is set; 0: it meets SQLExecDirect
    } queries[] = {
        {"statement time-out, first page", 2, 0, never_end, 0},
        {"statement time-out, later page", 2, 0, never_end, 15},
        {"statement time-out, slow later page", 2, 0, R"({"mode":"slow","delay":6,"path":"%s"})", 15},
        {"connection time-out, first page", 0, 1, R"({"mode":"slow","delay":6,"path":"%s"})", 0},
        {"connection time-out, later page", 0, 1, never_end, 15},
    };
    const Ids expected = server_ids();
    for (const QueryCase& q : queries) {
        SCOPED_TRACE(q.name);
        sugar().clear_faults();
        Session s(dsn());
        ASSERT_TRUE(s.connected);
        ASSERT_EQ(SQL_SUCCESS,
                  SQLSetConnectAttr(s.dbc, SQL_ATTR_CONNECTION_TIMEOUT, (SQLPOINTER)q.connection_timeout, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)q.query_timeout, 0));
        Ids ids;
        SQLRETURN rc;
        if (q.rows_first == 0) {
            sugar().add_fault(fault_text(q.fault, "/Accounts"));
            rc = SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts", SQL_NTS);
        } else {
            ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts", SQL_NTS));
            ASSERT_EQ(SQL_SUCCESS, fetch_ids(s.stmt, &ids, q.rows_first)) << s.stmt_text();
            sugar().add_fault(fault_text(q.fault, "/Accounts"));
            rc = fetch_ids(s.stmt, &ids);
        }
        EXPECT_EQ(SQL_ERROR, rc);
        auto diags = s.stmt_diagnostics();
        EXPECT_EQ("HYT00", first_state(diags)) << e2e::describe(diags);
        expect_clear(diags);
        sugar().clear_faults();
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        EXPECT_EQ(expected, query_ids(s)) << "the statement is usable again";
    }

    sugar().clear_faults();
    Session s(dsn());
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(s.dbc, SQL_ATTR_CONNECTION_TIMEOUT, (SQLPOINTER)5, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)5, 0));
    sugar().add_fault(R"({"mode":"slow","delay":0.3,"path":"/Accounts","times":3})");
    EXPECT_EQ(expected, query_ids(s));
    EXPECT_TRUE(faults_used());
}

// "query_timeout" is the reply cache's lifetime, not a bound on requests: a
// login and a page slower than it are waited for, and the page is answered
// from the cache while younger than the lifetime and asked again after.
TEST_F(Faults, QueryTimeoutIsTheCacheLifetimeOnly) {
    const Ids expected = server_ids();
    sugar().clear_faults();
    sugar().add_fault(R"({"mode":"slow","delay":2.5,"path":"/oauth2/token"})");
    Connection c;
    ASSERT_EQ(SQL_SUCCESS, c.connect(dsn("query_timeout=1;"))) << e2e::describe(c.diagnostics());
    EXPECT_TRUE(faults_used());
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &stmt));
    const char* sql = "SELECT id FROM Accounts";
    auto read = [&] {
        Ids ids;
        EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS))
            << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, stmt));
        EXPECT_EQ(SQL_NO_DATA, fetch_ids(stmt, &ids)) << e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, stmt));
        SQLFreeStmt(stmt, SQL_CLOSE);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    auto pages_asked = [] {
        size_t n = 0;
        for (const auto& r : sugar().requests("api"))
            if (r.path.find("/Accounts") != std::string::npos) ++n;
        return n;
    };
    sugar().add_fault(R"({"mode":"slow","delay":2.5,"path":"/Accounts"})");
    sugar().clear_log();
    EXPECT_EQ(expected, read()) << "a page slower than query_timeout is waited for";
    EXPECT_TRUE(faults_used());
    const size_t pages = pages_asked();
    EXPECT_GE(pages, 10u);
    sugar().clear_log();
    EXPECT_EQ(expected, read());
    EXPECT_EQ(0u, pages_asked()) << "within its lifetime the reply comes from the cache";
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    sugar().clear_log();
    EXPECT_EQ(expected, read());
    EXPECT_EQ(pages, pages_asked()) << "past its lifetime the reply is asked again";
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// Waits until the wall clock is late in its second, where a time-out counted
// in whole seconds from the current second would end soonest.
void wait_for_late_in_second() {
    for (;;) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto fraction = std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 1000;
        if (fraction >= 750 && fraction < 900) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(fraction < 750 ? 750 - fraction : 1100 - fraction));
    }
}

// A time-out of one second never ends a wait before that second has passed,
// wherever in the wall clock's second the wait starts: a reply 0.4 s away is
// waited for, and one that never comes ends the call no sooner than 1 s.
TEST_F(Faults, TimeOutsNeverEndEarly) {
    struct Case {
        const char* name;
        SQLINTEGER connect_attribute;  // set to 1 on the connection, 0 none
        SQLULEN query_timeout;         // SQL_ATTR_QUERY_TIMEOUT
        const char* key;
        const char* path;              // where the reply is held back
        bool login;                    // the connect waits, else SQLExecDirect
    };
    const Case cases[] = {
        {"statement time-out", 0, 1, "", "/Accounts", false},
        {"connection time-out, query", SQL_ATTR_CONNECTION_TIMEOUT, 0, "", "/Accounts", false},
        {"login time-out", SQL_ATTR_LOGIN_TIMEOUT, 0, "", "/oauth2/token", true},
        {"connection time-out", SQL_ATTR_CONNECTION_TIMEOUT, 0, "", "/metadata", true},
    };
    for (const Case& k : cases) {
        for (const bool reply_comes : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (reply_comes ? ", slow reply" : ", no reply"));
            sugar().clear_faults();
            const std::string fault = reply_comes ? fault_text(R"({"mode":"slow","delay":0.4,"path":"%s"})", k.path)
                                                  : fault_text(kNeverEnd, k.path);
            Connection c;
            if (k.connect_attribute) {
                ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(c.dbc, k.connect_attribute, (SQLPOINTER)1, 0));
            }
            if (k.login) sugar().add_fault(fault);
            wait_for_late_in_second();
            auto start = std::chrono::steady_clock::now();
            SQLRETURN rc = c.connect(dsn(k.key));
            std::vector<e2e::DiagRecord> diags = c.diagnostics();
            SQLHSTMT stmt = SQL_NULL_HSTMT;
            if (!k.login) {
                ASSERT_EQ(SQL_SUCCESS, rc) << e2e::describe(diags);
                ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &stmt));
                ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)k.query_timeout, 0));
                sugar().add_fault(fault);
                wait_for_late_in_second();
                start = std::chrono::steady_clock::now();
                rc = SQLExecDirect(stmt, (SQLCHAR*)"SELECT id FROM Accounts", SQL_NTS);
                diags = e2e::diagnostics(SQL_HANDLE_STMT, stmt);
            }
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (reply_comes) {
                EXPECT_EQ(SQL_SUCCESS, rc) << elapsed << " s\n" << e2e::describe(diags);
            } else {
                EXPECT_EQ(SQL_ERROR, rc);
                EXPECT_EQ("HYT00", first_state(diags)) << e2e::describe(diags);
                EXPECT_GE(elapsed, 1.0);
            }
            if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
    }
    sugar().clear_faults();
}

// SQLCancel from another thread ends a fetch or an execution that waits for
// the server (HY008); so does SQLCancel on an asynchronous execution. The
// statement then runs the next query.
TEST_F(Faults, CancelFromAnotherThreadEndsTheWait) {
    const Ids expected = server_ids();
    for (int stage = 0; stage < 2; ++stage) {
        SCOPED_TRACE(stage == 0 ? "SQLExecDirect" : "SQLFetch");
        Session s(dsn());
        ASSERT_TRUE(s.connected);
        Ids ids;
        if (stage == 1) {
            ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts", SQL_NTS));
            ASSERT_EQ(SQL_SUCCESS, fetch_ids(s.stmt, &ids, 15));
        }
        sugar().add_fault(R"({"mode":"never_end","hold":6,"path":"/Accounts"})");
        std::atomic<bool> done{false};
        std::atomic<int> cancel_rc{SQL_ERROR};
        std::thread canceller([&] {
            // Until the call is seen waiting: the server has its request.
            for (int i = 0; i < 500 && !done && !faults_used(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            cancel_rc = SQLCancel(s.stmt);
        });
        SQLRETURN rc = stage == 0 ? SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts", SQL_NTS)
                                  : fetch_ids(s.stmt, &ids);
        done = true;
        canceller.join();
        EXPECT_EQ(SQL_SUCCESS, cancel_rc.load());
        EXPECT_EQ(SQL_ERROR, rc);
        auto diags = s.stmt_diagnostics();
        EXPECT_EQ("HY008", first_state(diags)) << e2e::describe(diags);
        sugar().clear_faults();
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        EXPECT_EQ(expected, query_ids(s)) << "the statement is usable again";
    }

    Session s(dsn());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(s.dbc, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0));
    SQLHSTMT async = SQL_NULL_HSTMT;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &async));
    sugar().add_fault(R"({"mode":"never_end","hold":6,"path":"/Accounts"})");
    SQLRETURN rc = SQLExecDirect(async, (SQLCHAR*)"SELECT id FROM Accounts", SQL_NTS);
    EXPECT_EQ(SQL_STILL_EXECUTING, rc);
    for (int i = 0; i < 500 && !faults_used(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(SQL_SUCCESS, SQLCancel(async));
    while ((rc = SQLExecDirect(async, (SQLCHAR*)"SELECT id FROM Accounts", SQL_NTS)) == SQL_STILL_EXECUTING)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(SQL_ERROR, rc);
    auto diags = e2e::diagnostics(SQL_HANDLE_STMT, async);
    EXPECT_EQ("HY008", first_state(diags)) << e2e::describe(diags);
    SQLFreeHandle(SQL_HANDLE_STMT, async);
    sugar().clear_faults();
    EXPECT_EQ(expected, query_ids(s)) << "the connection is usable again";
}

// INSERT, UPDATE and DELETE meeting each fault: a refused or unreadable
// reply is an error, never a success; a change the server refused is not
// made; a rejected token is retried once and the change made once. A whole
// reply with status 200 whose body is not the record does not confirm the
// change: an error, though the server made it.
TEST_F(Faults, DuringChanges) {
    Session s(dsn());
    ASSERT_TRUE(s.connected);
    auto count = [&](const std::string& where) {
        return tvtest::sqlite_rows(sugar().database_path(), "SELECT count(*) FROM notes WHERE " + where)[0][0];
    };
    auto exec = [&](const std::string& sql) { return SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS); };
    int n = 0;
    for (const Fault& f : kFaults) {
        SCOPED_TRACE(f.name);
        const bool refused = std::string(f.json).find("\"status\"") != std::string::npos;
        const bool done = f.harmless;
        const std::string id = "fault-note-" + std::to_string(++n);
        // INSERT
        sugar().clear_faults();
        sugar().add_fault(fault_on(f, "/Notes", "POST"));
        SQLRETURN rc = exec("INSERT INTO Notes (id, name) VALUES ('" + id + "', 'before')");
        EXPECT_TRUE(faults_used());
        if (done) {
            EXPECT_EQ(SQL_SUCCESS, rc) << s.stmt_text();
            EXPECT_EQ("1", count("id = '" + id + "' AND deleted = 0"));
        } else {
            EXPECT_EQ(SQL_ERROR, rc);
            expect_clear(s.stmt_diagnostics());
            if (refused) {
                EXPECT_EQ("0", count("id = '" + id + "'"));
            }
            if (f.status_ok) {
                EXPECT_EQ("1", count("id = '" + id + "' AND deleted = 0"));
            }
            sugar().clear_faults();
            if (count("id = '" + id + "'") == "0") {
                ASSERT_EQ(SQL_SUCCESS, exec("INSERT INTO Notes (id, name) VALUES ('" + id + "', 'before')"))
                    << s.stmt_text();
            }
        }
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        // UPDATE
        sugar().clear_faults();
        sugar().add_fault(fault_on(f, "/Notes/", "PUT"));
        rc = exec("UPDATE Notes SET name = 'after' WHERE id = '" + id + "'");
        EXPECT_TRUE(faults_used());
        if (done) {
            EXPECT_EQ(SQL_SUCCESS, rc) << s.stmt_text();
            EXPECT_EQ("1", count("id = '" + id + "' AND name = 'after'"));
        } else {
            EXPECT_EQ(SQL_ERROR, rc);
            expect_clear(s.stmt_diagnostics());
            if (refused) {
                EXPECT_EQ("1", count("id = '" + id + "' AND name = 'before'"));
            }
            if (f.status_ok) {
                EXPECT_EQ("1", count("id = '" + id + "' AND name = 'after'"));
            }
        }
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        // DELETE
        sugar().clear_faults();
        sugar().add_fault(fault_on(f, "/Notes/", "DELETE"));
        rc = exec("DELETE FROM Notes WHERE id = '" + id + "'");
        EXPECT_TRUE(faults_used());
        if (done) {
            EXPECT_EQ(SQL_SUCCESS, rc) << s.stmt_text();
            EXPECT_EQ("0", count("id = '" + id + "' AND deleted = 0"));
        } else {
            EXPECT_EQ(SQL_ERROR, rc);
            expect_clear(s.stmt_diagnostics());
            if (refused) {
                EXPECT_EQ("1", count("id = '" + id + "' AND deleted = 0"));
            }
            if (f.status_ok) {
                EXPECT_EQ("0", count("id = '" + id + "' AND deleted = 0"));
            }
        }
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
    sugar().clear_faults();
    // Nothing was left half done in the driver: the connection still works.
    ASSERT_EQ(SQL_SUCCESS, exec("INSERT INTO Notes (id, name) VALUES ('fault-note-last', 'x')")) << s.stmt_text();
    EXPECT_EQ("1", count("id = 'fault-note-last' AND deleted = 0"));
    EXPECT_EQ(100u, query_ids(s).size());
}

// A token that stops working in the middle of a scan is renewed once and the
// scan goes on without losing or repeating a row; a token refused again right
// after the renewal ends the scan with an error, not a loop.
TEST_F(Faults, TokenExpiryInTheMiddleOfAScan) {
    const Ids expected = server_ids();
    for (bool refresh_too : {false, true}) {
        SCOPED_TRACE(refresh_too ? "refresh tokens too" : "access tokens");
        Session s(dsn());
        ASSERT_TRUE(s.connected);
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts", SQL_NTS));
        Ids ids;
        ASSERT_EQ(SQL_SUCCESS, fetch_ids(s.stmt, &ids, 15));
        sugar().clear_log();
        sugar().expire_tokens(refresh_too);
        EXPECT_EQ(SQL_NO_DATA, fetch_ids(s.stmt, &ids)) << s.stmt_text();
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(expected, ids);
        int logins = 0;
        for (const auto& r : sugar().requests())
            if (r.path.find("/oauth2/token") != std::string::npos) ++logins;
        EXPECT_EQ(1, logins);
    }
    Session s(dsn());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT id FROM Accounts", SQL_NTS));
    Ids ids;
    ASSERT_EQ(SQL_SUCCESS, fetch_ids(s.stmt, &ids, 15));
    sugar().add_fault(R"({"mode":"invalid_token","path":"/Accounts","times":2})");
    EXPECT_EQ(SQL_ERROR, fetch_ids(s.stmt, &ids));
    EXPECT_TRUE(faults_used());
    expect_clear(s.stmt_diagnostics());
    EXPECT_EQ(SQL_NO_DATA, fetch_ids(s.stmt, &ids)) << s.stmt_text();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(expected, ids);
}

// The server goes away between calls and comes back on the same port with
// none of the tokens it gave out: while it is away a query fails (08001)
// unless the connection's cache holds its reply; once it is back, the next
// request logs in again and works.
TEST(FaultsRestart, TheServerRestartsBetweenCalls) {
    tvtest::TempDir ini;
    tvtest::setup_odbc_ini(ini, "");
    auto server = std::make_unique<FakeSugar>();
    const int port = server->port();
    Session s(connection_to(*server, ""));
    ASSERT_TRUE(s.connected);
    auto rows_of = [&](const char* sql, SQLRETURN* last) {
        Ids ids;
        *last = SQLExecDirect(s.stmt, (SQLCHAR*)sql, SQL_NTS);
        if (SQL_SUCCEEDED(*last)) {
            while (SQL_SUCCEEDED(*last = SQLFetch(s.stmt))) {
                char id[64] = "";
                SQLLEN length = 0;
                SQLGetData(s.stmt, 1, SQL_C_CHAR, id, sizeof id, &length);
                ids.push_back(id);
            }
        }
        return ids;
    };
    SQLRETURN rc;
    const Ids all = rows_of("SELECT id FROM Accounts", &rc);
    ASSERT_EQ(SQL_NO_DATA, rc) << s.stmt_text();
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    ASSERT_EQ(100u, all.size());

    server.reset();  // down
    EXPECT_EQ(all, rows_of("SELECT id FROM Accounts", &rc)) << "the cached reply answers";
    EXPECT_EQ(SQL_NO_DATA, rc) << s.stmt_text();
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    rows_of("SELECT id FROM Accounts WHERE name = 'x'", &rc);
    EXPECT_EQ(SQL_ERROR, rc);
    EXPECT_EQ("08001", s.first_state()) << s.stmt_text();
    SQLFreeStmt(s.stmt, SQL_CLOSE);

    tvtest::FakeSugarOptions options;
    options.extra_args = {"--port", std::to_string(port)};
    server = std::make_unique<FakeSugar>(options);  // back, knowing no token
    ASSERT_EQ(port, server->port());
    Ids ids = rows_of("SELECT id FROM Accounts WHERE name <> 'x' OR name IS NULL", &rc);
    EXPECT_EQ(SQL_NO_DATA, rc) << s.stmt_text();
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    std::sort(ids.begin(), ids.end());
    Ids sorted = all;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, ids);
    int logins = 0;
    for (const auto& r : server->requests())
        if (r.path.find("/oauth2/token") != std::string::npos) ++logins;
    EXPECT_EQ(1, logins);
}

}  // namespace
