// Changes through the unixODBC driver manager against the fake SugarCRM
// server, checked against what the server holds afterwards: a change counts
// only when the server's reply shows it made; a column the server would not
// store is refused before anything is sent; a change whose reply never came
// is reported as possibly made, counted out and never sent again; a change
// of several rows that stops part-way fails, and names the rows it changed
// before.
#include <gtest/gtest.h>
#include <jansson.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/rest_client.h"
#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

using e2e::JsonDoc;
using e2e::Session;

class ChangeChecks : public tvtest::FakeSugarTest {
protected:
    static tvtest::TempDir* ini_;

    // A data source of the suite's own, in a private ini directory: the
    // driver manager settles where it reads its ini files at its first use.
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        ini_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*ini_, sugar().odbc_section("crm_change_checks"));
    }
    static void TearDownTestSuite() {
        delete ini_;
        ini_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }
    static std::string connection(const std::string& extra = "") { return "DSN=crm_change_checks" + extra; }
    static SQLRETURN exec(Session& s, const std::string& sql) {
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        return SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    }
    static SQLLEN rows(Session& s) {
        SQLLEN n = -2;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLRowCount(s.stmt, &n)));
        return n;
    }
    // The rows a statement changed, as its diagnostics count them: what is
    // left of the count after an error (SQLRowCount is then refused).
    static SQLLEN diagnosed_rows(Session& s) {
        SQLLEN n = -2;
        EXPECT_EQ(SQL_SUCCESS, SQLGetDiagField(SQL_HANDLE_STMT, s.stmt, 0, SQL_DIAG_ROW_COUNT, &n, 0, nullptr));
        return n;
    }
    static std::string record_of(const tvtest::LoggedRequest& r) { return r.path.substr(r.path.rfind('/') + 1); }
    static std::vector<tvtest::LoggedRequest> sent(const std::string& method) {
        std::vector<tvtest::LoggedRequest> out;
        for (auto& r : sugar().requests())
            if (r.method == method && r.path.find("oauth2") == std::string::npos) out.push_back(r);
        return out;
    }
    // A member of a record as the server holds it, as its JSON text; "" when
    // the record is gone.
    static std::string held(e2e::RestClient& rest, const std::string& module, const std::string& id,
                            const char* field) {
        const std::string body = rest.record(module, id);
        if (body.empty()) return "";
        JsonDoc doc(body);
        char* text = json_dumps(json_object_get(doc.root(), field), JSON_ENCODE_ANY | JSON_COMPACT);
        std::string out = text ? text : "";
        free(text);
        return out;
    }
    // The records' fields that the server stores, as it holds them (the
    // server's stamps left out), for checking that nothing else changed.
    static std::string stored(e2e::RestClient& rest, const std::string& module, const std::vector<std::string>& ids) {
        std::string out;
        for (const std::string& id : ids) {
            JsonDoc doc(rest.record(module, id));
            json_t* r = doc.root();
            if (!r) {
                out += id + ": gone\n";
                continue;
            }
            json_object_del(r, "date_modified");
            json_object_del(r, "modified_user_id");
            char* text = json_dumps(r, JSON_SORT_KEYS | JSON_COMPACT);
            out += id + ": " + (text ? text : "") + "\n";
            free(text);
        }
        return out;
    }
    static bool has(const std::string& diagnostics, const std::string& part) {
        return diagnostics.find(part) != std::string::npos;
    }
    // Inserts records through the driver: ids prefix-1 .. prefix-n.
    static std::vector<std::string> make_accounts(Session& s, const std::string& prefix, int n,
                                                  const std::string& name) {
        std::vector<std::string> ids;
        for (int i = 1; i <= n; ++i) {
            ids.push_back(prefix + "-" + (i < 10 ? "0" : "") + std::to_string(i));
            EXPECT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Accounts (id, name, industry) VALUES ('" + ids.back() +
                                               "', '" + name + "', 'Energy')"))
                << s.stmt_text();
        }
        return ids;
    }
};
tvtest::TempDir* ChangeChecks::ini_ = nullptr;

// A 200 reply that is not the changed record (a proxy's page, a cut or
// broken body, another record) is an error for that row, which is not
// counted; the row's other fields and the other records are as they were.
TEST_F(ChangeChecks, AReplyThatIsNotTheRecordIsAnErrorAndTheRowIsNotCounted) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    e2e::RestClient rest(sugar());
    const auto ids = make_accounts(s, "e2e-reply", 2, "Reply");
    struct Case {
        const char* name;
        const char* fault;
        const char* reason;
        bool made;  // the server made the change before its reply went wrong
    } cases[] = {
        {"a proxy's page", R"({"mode":"status","status":200,"body":"<html><body>It works!</body></html>")",
         "the reply is an HTML page", false},
        {"an empty body", R"({"mode":"status","status":200,"body":"","content_type":"application/json")",
         "the reply is empty", false},
        {"HTML after the change", R"({"mode":"not_record","body":"html")", "the reply is an HTML page", true},
        {"cut JSON", R"({"mode":"not_record","body":"truncated")", "the reply is cut short or malformed JSON", true},
        {"a PHP error", R"({"mode":"malformed_json")", "the reply is cut short or malformed JSON", true},
        {"no id", R"({"mode":"not_record","body":"no_id")", "the reply has no id", true},
        {"another record", R"({"mode":"not_record","body":"other_id","other":"e2e-reply-02")",
         "the reply is the record 'e2e-reply-02', another record", true},
        {"an array", R"({"mode":"not_record","body":"array")", "the reply is an array, not the record", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string value = "Value " + std::to_string(++n);
        const std::string before = held(rest, "Accounts", ids[0], "industry");
        const std::string others = stored(rest, "Accounts", {ids[1]});
        sugar().add_fault(std::string(c.fault) + R"(,"method":"PUT"})");
        sugar().clear_log();
        EXPECT_EQ(SQL_ERROR, exec(s, "UPDATE Accounts SET industry = '" + value + "' WHERE id = '" + ids[0] + "'"));
        const std::string diagnostics = s.stmt_text();
        EXPECT_TRUE(has(diagnostics, "The reply to the change to record " + ids[0] +
                                         " does not show the change made: " + c.reason))
            << diagnostics;
        EXPECT_EQ(1u, sent("PUT").size());
        EXPECT_EQ(c.made ? "\"" + value + "\"" : before, held(rest, "Accounts", ids[0], "industry"));
        EXPECT_EQ(others, stored(rest, "Accounts", {ids[1]}));
        sugar().clear_faults();
    }
    // A DELETE whose reply is not the record's id; an INSERT whose reply is
    // not the new record.
    sugar().add_fault(R"({"mode":"not_record","body":"other_id","other":"someone-else","method":"DELETE"})");
    EXPECT_EQ(SQL_ERROR, exec(s, "DELETE FROM Accounts WHERE id = '" + ids[1] + "'"));
    EXPECT_TRUE(has(s.stmt_text(), "The reply to the change to record " + ids[1] +
                                       " does not show the change made: the reply is the record 'someone-else'"))
        << s.stmt_text();
    sugar().add_fault(R"({"mode":"status","status":200,"body":"OK","content_type":"text/plain","method":"POST"})");
    EXPECT_EQ(SQL_ERROR, exec(s, "INSERT INTO Accounts (id, name) VALUES ('e2e-reply-new', 'New')"));
    EXPECT_TRUE(has(s.stmt_text(), "The reply to the insert of record e2e-reply-new into Accounts does not show "
                                   "the change made: the reply is not JSON"))
        << s.stmt_text();
    EXPECT_EQ("", rest.record("Accounts", "e2e-reply-new")) << "the fault answered in the server's place";
}

// An INSERT answered with another existing record (a proxy's kept reply, a
// server answering for the wrong record): the new record has an id of the
// driver's, so the reply is told to be another record; whether the insert
// was made cannot be told (08S01), it is not counted, no value of the other
// record is blamed, and the other record stays as it was.
TEST_F(ChangeChecks, AnInsertAnsweredWithAnotherRecordHasAnUnknownOutcome) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    e2e::RestClient rest(sugar());
    const auto others = make_accounts(s, "e2e-elsewhere", 1, "Elsewhere");
    const std::string other = others[0];
    make_accounts(s, "e2e-copied", 2, "Copied");
    const std::string before = stored(rest, "Accounts", {other});
    const std::string fault =
        R"({"mode":"not_record","body":"other_record","other":")" + other + R"(","method":"POST"})";
    // The id a POST gave its record.
    auto posted_id = [](const tvtest::LoggedRequest& r) {
        JsonDoc doc(r.body);
        const char* id = json_string_value(json_object_get(doc.root(), "id"));
        return std::string(id ? id : "");
    };
    const std::string unknown = " into Accounts was sent; its outcome is unknown (the reply is the record '" + other +
                                "', another record)";

    sugar().add_fault(fault);
    sugar().clear_log();
    EXPECT_EQ(SQL_ERROR, exec(s, "INSERT INTO Accounts (name, headcount_c) VALUES ('Made Elsewhere', 250)"));
    std::vector<e2e::DiagRecord> d = s.stmt_diagnostics();
    auto posts = sent("POST");
    ASSERT_EQ(1u, posts.size());
    const std::string made = posted_id(posts[0]);
    ASSERT_FALSE(made.empty()) << posts[0].body;
    ASSERT_FALSE(d.empty());
    EXPECT_EQ("08S01", d[0].sqlstate) << e2e::describe(d);
    EXPECT_EQ("the insert of record " + made + unknown, d[0].message);
    EXPECT_FALSE(has(e2e::describe(d), "did not take")) << e2e::describe(d);
    EXPECT_EQ(before, stored(rest, "Accounts", {other}));
    EXPECT_EQ("250", held(rest, "Accounts", made, "headcount_c")) << "the server made the insert it was sent";

    // Part-way through an INSERT ... SELECT: the statement fails, the row
    // before it is counted and named, nothing after it is sent.
    sugar().add_fault(R"({"mode":"slow","delay":0,"times":1,"method":"POST"})");
    sugar().add_fault(fault);
    sugar().clear_log();
    EXPECT_EQ(SQL_ERROR,
              exec(s, "INSERT INTO Accounts (name, industry) SELECT 'Copy', industry FROM Accounts WHERE name = "
                      "'Copied'"));
    const std::string diagnostics = s.stmt_text();
    EXPECT_EQ(1, diagnosed_rows(s));
    posts = sent("POST");
    ASSERT_EQ(2u, posts.size()) << "nothing is sent after the row whose outcome is unknown";
    EXPECT_TRUE(has(diagnostics, "08S01 (0) the insert of record " + posted_id(posts[1]) + unknown)) << diagnostics;
    EXPECT_TRUE(has(diagnostics, "01000 (0) 1 row was inserted before the insert of source row 2 (its outcome is "
                                 "unknown) and stays inserted: " + posted_id(posts[0]) + "; no later row was inserted"))
        << diagnostics;
    EXPECT_EQ("\"Copy\"", held(rest, "Accounts", posted_id(posts[0]), "name"));
    EXPECT_EQ(before, stored(rest, "Accounts", {other}));
}

// A value the server did not take is named with the record, the column and
// what it holds: an error for a one-row change; in a change of several rows
// too, after which the rows before it stay changed, are counted and named.
TEST_F(ChangeChecks, AValueTheServerDidNotTakeIsNamed) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    e2e::RestClient rest(sugar());
    ASSERT_EQ(SQL_SUCCESS, exec(s, "INSERT INTO Contacts (id, first_name, last_name) VALUES ('e2e-take-1', 'Ann', "
                                   "'Smith')"))
        << s.stmt_text();
    // A full name is made of the first and last names: the server passes over one sent.
    EXPECT_EQ(SQL_ERROR, exec(s, "UPDATE Contacts SET full_name = 'Bob Jones' WHERE id = 'e2e-take-1'"));
    EXPECT_TRUE(has(s.stmt_text(), "The server did not take the value of column 'full_name' for record e2e-take-1: "
                                   "it holds \"Ann Smith\", not the \"Bob Jones\" sent"))
        << s.stmt_text();
    EXPECT_EQ("\"Ann Smith\"", held(rest, "Contacts", "e2e-take-1", "full_name"));

    const auto ids = make_accounts(s, "e2e-take", 3, "Taken");
    const std::string before = stored(rest, "Accounts", {ids[2]});
    // The second PUT loses its "industry" on the way.
    sugar().add_fault(R"({"mode":"slow","delay":0,"times":1,"method":"PUT"})");
    sugar().add_fault(R"({"mode":"drop_fields","fields":["industry"],"method":"PUT"})");
    sugar().clear_log();
    EXPECT_EQ(SQL_ERROR, exec(s, "UPDATE Accounts SET industry = 'Banking' WHERE name = 'Taken'"));
    const auto d = s.stmt_diagnostics();
    EXPECT_EQ(1, diagnosed_rows(s));
    const auto puts = sent("PUT");
    ASSERT_EQ(2u, puts.size()) << "no later row was sent";
    const std::string first = record_of(puts[0]), second = record_of(puts[1]);
    ASSERT_EQ(2u, d.size()) << e2e::describe(d);
    EXPECT_EQ("The server did not take the value of column 'industry' for record " + second +
                  ": it holds \"Energy\", not the \"Banking\" sent",
              d[0].message);
    EXPECT_EQ("01000", d[1].sqlstate);
    EXPECT_EQ("1 row was changed before the change of the record '" + second + "' failed and stays changed: " +
                  first + "; no later row was changed",
              d[1].message);
    int banking = 0;
    for (const std::string& id : ids) banking += held(rest, "Accounts", id, "industry") == "\"Banking\"";
    EXPECT_EQ(1, banking);
}

// NULL or an empty text for a field of a new record lets the server give it
// its own value (the current user as owner, the user's default team,
// currency -99, the field's default): the record is made and counted, and
// holds that value. A value given is still compared, and so is NULL or an
// empty text in an UPDATE: a record the server keeps another value in was
// not changed as asked.
TEST_F(ChangeChecks, NoValueForANewRecordTakesTheServersOwnAndIsCounted) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    const std::string db = sugar().database_path();
    struct Case {
        const char* sql;
        const char* table;
        const char* id;
        const char* column;
        const char* held;  // what the server stores
    } cases[] = {
        {"INSERT INTO Accounts (id, name, assigned_user_id) VALUES ('e2e-own-1', 'Owned', NULL)", "accounts",
         "e2e-own-1", "assigned_user_id", "1"},
        {"INSERT INTO Accounts (id, name, assigned_user_id) VALUES ('e2e-own-2', 'Owned', '')", "accounts",
         "e2e-own-2", "assigned_user_id", "1"},
        {"INSERT INTO Accounts (id, name, verified_c) VALUES ('e2e-own-3', 'Owned', NULL)", "accounts", "e2e-own-3",
         "verified_c", "0"},
        {"INSERT INTO tvx_Specimens (id, name, currency_id, team_id) VALUES ('e2e-own-4', 'Owned', NULL, '')",
         "tvx_specimens", "e2e-own-4", "currency_id", "-99"},
        {"INSERT INTO tvx_Specimens (id, name, team_id) VALUES ('e2e-own-5', 'Owned', NULL)", "tvx_specimens",
         "e2e-own-5", "team_id", "1"},
        {"INSERT INTO Notes (id, name, entry_source) VALUES ('e2e-own-6', 'Owned', NULL)", "notes", "e2e-own-6",
         "entry_source", "internal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const tvtest::StoredRecords before = tvtest::stored_records(db, c.table);
        EXPECT_EQ(SQL_SUCCESS, exec(s, c.sql)) << s.stmt_text();
        EXPECT_EQ(1, rows(s));
        EXPECT_EQ(std::vector<std::string>{c.id}, tvtest::changed_records(before, tvtest::stored_records(db, c.table)))
            << "the one record made";
        EXPECT_EQ(c.held, tvtest::sqlite_rows(db, "SELECT " + std::string(c.column) + " FROM " + c.table +
                                                      " WHERE id = '" + c.id + "'")[0][0]);
    }
    // A NULL parameter alike.
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    SQLLEN null_data = SQL_NULL_DATA;
    char owner[8] = "";
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 36, 0, owner,
                                            sizeof owner, &null_data));
    EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)"INSERT INTO Accounts (id, name, assigned_user_id) VALUES "
                                                           "('e2e-own-7', 'Owned', ?)",
                                         SQL_NTS))
        << s.stmt_text();
    EXPECT_EQ(1, rows(s));
    SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
    EXPECT_EQ("1", tvtest::sqlite_rows(db, "SELECT assigned_user_id FROM accounts WHERE id = 'e2e-own-7'")[0][0]);

    // Errors: a value given that the server replaces (a full name is made of
    // the first and last names), and no value in an UPDATE.
    const struct {
        const char* sql;
        const char* message;
    } refused[] = {
        {"INSERT INTO Contacts (id, first_name, last_name, full_name) VALUES ('e2e-own-8', 'Ann', 'Lee', 'Bob Ray')",
         "The server did not take the value of column 'full_name' for record e2e-own-8: it holds \"Ann Lee\", not the "
         "\"Bob Ray\" sent"},
        {"UPDATE tvx_Specimens SET team_id = '' WHERE id = 'e2e-own-4'",
         "The server did not take the value of column 'team_id' for record e2e-own-4: it holds \"1\", not the \"\" "
         "sent"},
        {"UPDATE tvx_Specimens SET team_id = NULL WHERE id = 'e2e-own-4'",
         "The server did not take the value of column 'team_id' for record e2e-own-4: it holds \"1\", not the null "
         "sent"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(SQL_ERROR, exec(s, c.sql));
        const auto d = s.stmt_diagnostics();
        ASSERT_EQ(1u, d.size()) << e2e::describe(d);
        EXPECT_EQ(c.message, d[0].message);
    }
    EXPECT_EQ("1", tvtest::sqlite_rows(db, "SELECT team_id FROM tvx_specimens WHERE id = 'e2e-own-4'")[0][0]);
}

// The key, and the fields the server keeps its own value of, are refused
// before anything is sent, with the column named; an updatable cursor that
// binds them all still updates the columns the application changed.
TEST_F(ChangeChecks, ColumnsTheServerWouldNotStoreAreRefusedBeforeSending) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    e2e::RestClient rest(sugar());
    const auto ids = make_accounts(s, "e2e-keep", 3, "Keep");
    const std::string before = stored(rest, "Accounts", ids);
    const std::string stamps = held(rest, "Accounts", ids[0], "date_modified");
    struct Case {
        const char* sql;
        const char* message;
    } cases[] = {
        {"UPDATE Accounts SET id = 'e2e-keep-new' WHERE id = 'e2e-keep-01'",
         "Column 'id' of Accounts cannot be changed: it is the id that names the record"},
        {"UPDATE Accounts SET name = 'Other', id = 'x' WHERE name = 'Keep'",
         "Column 'id' of Accounts cannot be changed: it is the id that names the record"},
        {"UPDATE Accounts SET date_modified = {ts '2001-01-01 00:00:00'} WHERE id = 'e2e-keep-01'",
         "Column 'date_modified' of Accounts cannot be changed: the server keeps its own value of it (read-only)"},
        {"UPDATE Accounts SET created_by = 'seed_sally_id' WHERE name = 'Keep'",
         "Column 'created_by' of Accounts cannot be changed: the server keeps its own value of it (read-only)"},
        {"INSERT INTO Accounts (name, date_entered) VALUES ('Stamped', {ts '2001-01-01 00:00:00'})",
         "Column 'date_entered' of Accounts cannot be set: the server keeps its own value of it (read-only)"},
        {"INSERT INTO Cases (name, case_number) VALUES ('Numbered', 7)",
         "Column 'case_number' of Cases cannot be set: the server keeps its own value of it (read-only)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        sugar().clear_log();
        EXPECT_EQ(SQL_ERROR, exec(s, c.sql));
        EXPECT_TRUE(has(s.stmt_text(), c.message)) << s.stmt_text();
        EXPECT_TRUE(sent("PUT").empty() && sent("POST").empty()) << "nothing is sent";
    }
    EXPECT_EQ(before, stored(rest, "Accounts", ids));
    EXPECT_EQ(stamps, held(rest, "Accounts", ids[0], "date_modified"));

    // The key and the server's stamps bound with the row, one other column
    // changed: SQLSetPos writes that one.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_VALUES, 0));
    ASSERT_EQ(SQL_SUCCESS, exec(s, "SELECT id, name, industry, date_modified, date_entered, created_by FROM Accounts "
                                   "WHERE id = 'e2e-keep-02' FOR UPDATE OF id, name, industry, date_modified, "
                                   "date_entered, created_by"))
        << s.stmt_text();
    SQLSMALLINT n = 0;
    SQLNumResultCols(s.stmt, &n);
    std::vector<std::vector<char>> buffers(static_cast<size_t>(n), std::vector<char>(8192));
    std::vector<SQLLEN> lengths(static_cast<size_t>(n));
    int industry = 0;
    for (SQLSMALLINT i = 1; i <= n; ++i) {
        SQLCHAR name[128];
        SQLSMALLINT length = 0;
        SQLColAttribute(s.stmt, i, SQL_DESC_NAME, name, sizeof name, &length, nullptr);
        if (std::string(reinterpret_cast<char*>(name)) == "industry") industry = i;
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, i, SQL_C_CHAR, buffers[i - 1].data(), 8192, &lengths[i - 1]));
    }
    ASSERT_GT(industry, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0))) << s.stmt_text();
    std::strcpy(buffers[industry - 1].data(), "Retail");
    lengths[industry - 1] = SQL_NTS;
    sugar().clear_log();
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << s.stmt_text();
    const auto puts = sent("PUT");
    ASSERT_EQ(1u, puts.size());
    JsonDoc body(puts[0].body);
    EXPECT_EQ(1u, json_object_size(body.root())) << puts[0].body;
    EXPECT_EQ("\"Retail\"", held(rest, "Accounts", ids[1], "industry"));
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    SQLFreeStmt(s.stmt, SQL_UNBIND);
}

// A change whose reply never came (the connection reset or closed, the
// reply cut short, a gateway's 502, the wait given up) may have been made:
// the statement fails, a diagnostic names the record whose outcome is
// unknown, the rows known changed before it are counted and named, and
// nothing is sent twice.
TEST_F(ChangeChecks, AChangeWhoseReplyWasLostIsReportedAsUnknownAndNeverSentAgain) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    e2e::RestClient rest(sugar());
    const auto ids = make_accounts(s, "e2e-lost", 41, "Lost");
    struct Case {
        const char* name;
        const char* fault;
    } cases[] = {
        {"reset", R"({"mode":"reset")"},
        {"closed", R"({"mode":"close")"},
        {"cut body", R"({"mode":"drop_mid_body")"},
        {"short body", R"({"mode":"short_body")"},
        {"gateway", R"({"mode":"status","status":502,"after":true)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string value = "Lost " + std::to_string(++n);
        // Four PUTs go through, the fifth loses its reply.
        sugar().add_fault(R"({"mode":"slow","delay":0,"times":4,"method":"PUT"})");
        sugar().add_fault(std::string(c.fault) + R"(,"method":"PUT"})");
        sugar().clear_log();
        EXPECT_EQ(SQL_ERROR, exec(s, "UPDATE Accounts SET industry = '" + value + "' WHERE name = 'Lost'"));
        const auto d = s.stmt_diagnostics();
        EXPECT_EQ(4, diagnosed_rows(s));
        const auto puts = sent("PUT");
        ASSERT_EQ(5u, puts.size()) << "no later row was sent, and no row twice";
        const std::string fifth = record_of(puts[4]);
        ASSERT_EQ(2u, d.size()) << e2e::describe(d);
        EXPECT_EQ("08S01", d[0].sqlstate);
        EXPECT_EQ(0u, d[0].message.find("the change to record " + fifth + " was sent; its outcome is unknown"))
            << d[0].message;
        EXPECT_EQ("01000", d[1].sqlstate);
        EXPECT_EQ("4 rows were changed before the change of the record '" + fifth + "' (its outcome is unknown) " +
                      "and stay changed: " + record_of(puts[0]) + ", " + record_of(puts[1]) + ", " +
                      record_of(puts[2]) + ", " + record_of(puts[3]) + "; no later row was changed",
                  d[1].message);
        int changed = 0;
        for (const std::string& id : ids) changed += held(rest, "Accounts", id, "industry") == "\"" + value + "\"";
        EXPECT_EQ(5, changed) << "the server made the fifth change too";
        sugar().clear_faults();
    }
    // One row: an error, the row not counted; a DELETE the same.
    sugar().add_fault(R"({"mode":"reset","method":"PUT"})");
    EXPECT_EQ(SQL_ERROR, exec(s, "UPDATE Accounts SET industry = 'One' WHERE id = '" + ids[0] + "'"));
    EXPECT_TRUE(has(s.stmt_text(), "the change to record " + ids[0] + " was sent; its outcome is unknown"))
        << s.stmt_text();
    EXPECT_EQ("\"One\"", held(rest, "Accounts", ids[0], "industry"));
    sugar().add_fault(R"({"mode":"close","method":"DELETE"})");
    sugar().clear_log();
    EXPECT_EQ(SQL_ERROR, exec(s, "DELETE FROM Accounts WHERE id = '" + ids[1] + "'"));
    EXPECT_TRUE(has(s.stmt_text(), "the change to record " + ids[1] + " was sent; its outcome is unknown"))
        << s.stmt_text();
    EXPECT_EQ(1u, sent("DELETE").size());
    EXPECT_EQ("", rest.record("Accounts", ids[1])) << "the server deleted it";
}

// The statement's time-out passing while the reply to a change is awaited.
TEST_F(ChangeChecks, AChangeWhoseReplyTheTimeOutGaveUpOnIsUnknown) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    e2e::RestClient rest(sugar());
    const auto ids = make_accounts(s, "e2e-slow", 1, "Slow");
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0));
    sugar().add_fault(R"({"mode":"slow","delay":3,"method":"PUT"})");
    sugar().clear_log();
    EXPECT_EQ(SQL_ERROR, exec(s, "UPDATE Accounts SET industry = 'Late' WHERE id = '" + ids[0] + "'"));
    const auto d = s.stmt_diagnostics();
    ASSERT_GE(d.size(), 2u) << s.stmt_text();
    EXPECT_EQ("HYT00", d[0].sqlstate);
    EXPECT_TRUE(has(s.stmt_text(), "the change to record " + ids[0] + " was sent; its outcome is unknown"))
        << s.stmt_text();
    EXPECT_EQ(1u, sent("PUT").size());
    SQLSetStmtAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)0, 0);
}

// A row that cannot be read again part-way through a change of several
// rows stops the change there, which fails: the rows changed before it are
// reported.
TEST_F(ChangeChecks, AReadThatFailsPartWayReportsTheRowsChanged) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    e2e::RestClient rest(sugar());
    const auto ids = make_accounts(s, "e2e-reread", 4, "Reread");
    // The query that finds the rows, then a read of each row by its key
    // before its PUT: the third row's read fails.
    sugar().add_fault(R"({"mode":"slow","delay":0,"times":3,"method":"GET","path":"/Accounts"})");
    sugar().add_fault(R"({"mode":"status","status":500,"message":"read failed","method":"GET","path":"/Accounts"})");
    sugar().clear_log();
    EXPECT_EQ(SQL_ERROR, exec(s, "UPDATE Accounts SET industry = 'Reread' WHERE name = 'Reread'"));
    const auto d = s.stmt_diagnostics();
    EXPECT_EQ(2, diagnosed_rows(s));
    const auto puts = sent("PUT");
    ASSERT_EQ(2u, puts.size());
    ASSERT_EQ(2u, d.size()) << e2e::describe(d);
    EXPECT_TRUE(has(d[0].message, "read failed")) << d[0].message;
    EXPECT_EQ("01000", d[1].sqlstate);
    EXPECT_EQ("2 rows were changed before reading row 3 of the 4 rows to change failed and stay changed: " +
                  record_of(puts[0]) + ", " + record_of(puts[1]) + "; no later row was changed",
              d[1].message);
    int changed = 0;
    for (const std::string& id : ids) changed += held(rest, "Accounts", id, "industry") == "\"Reread\"";
    EXPECT_EQ(2, changed);
}

}  // namespace
