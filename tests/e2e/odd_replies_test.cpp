// Replies of the fake SugarCRM server that hold what a reply may hold but
// seldom does, through the unixODBC driver manager: texts holding U+0000
// (JSON \u0000, which SugarCRM stores and sends), read whole with their
// length and deleted by a query over them; and query replies whose
// "records" is no array of records, which are errors that say so.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "e2e/rest_client.h"
#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/test_util.h"

namespace {

using e2e::Session;

class OddReplies : public tvtest::FakeSugarTest {
protected:
    static tvtest::TempDir* ini_;

    // A data source of the suite's own, in a private ini directory: the
    // driver manager settles where it reads its ini files at its first use.
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        ini_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*ini_, sugar().odbc_section("crm_odd_replies"));
    }
    static void TearDownTestSuite() {
        delete ini_;
        ini_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }
    static std::string connection() { return "DSN=crm_odd_replies"; }
    static SQLRETURN exec(Session& s, const std::string& sql) {
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        return SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    }
    // A column of the current row read whole in pieces of `piece` bytes, by
    // the lengths the driver gives; "<null>" for NULL.
    static std::string read_whole(Session& s, SQLUSMALLINT column, SQLSMALLINT c_type, size_t piece = 7) {
        std::string value;
        std::vector<char> buffer(piece);
        for (;;) {
            SQLLEN length = 0;
            SQLRETURN rc = SQLGetData(s.stmt, column, c_type, buffer.data(), static_cast<SQLLEN>(buffer.size()), &length);
            if (rc == SQL_NO_DATA) break;
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << s.stmt_text();
            if (!SQL_SUCCEEDED(rc)) break;
            if (length == SQL_NULL_DATA) return "<null>";
            const size_t room = c_type == SQL_C_CHAR ? buffer.size() - 1 : buffer.size();
            const size_t got = length == SQL_NO_TOTAL || static_cast<size_t>(length) > room ? room
                                                                                             : static_cast<size_t>(length);
            value.append(buffer.data(), got);
            if (rc == SQL_SUCCESS) break;
        }
        return value;
    }
};
tvtest::TempDir* OddReplies::ini_ = nullptr;

// A text holding U+0000 reads whole, its length counting every character;
// a DELETE over such records by their ids deletes them and no other.
TEST_F(OddReplies, TextsHoldingNulAreReadWholeAndTheirRecordsDeleted) {
    e2e::RestClient rest(sugar());
    const std::string description = std::string("before") + '\0' + "after" + '\0';
    const std::string name = std::string("Nul") + '\0' + "Name";
    for (const char* id : {"e2e-nul-1", "e2e-nul-2"}) {
        auto [status, body] = rest.call("POST", "/rest/v11_4/Accounts",
                                        std::string(R"({"id": ")") + id +
                                            R"(", "name": "Nul\u0000Name", "description": "before\u0000after\u0000"})");
        ASSERT_EQ(200, status) << body;
    }
    ASSERT_EQ(200, rest.call("POST", "/rest/v11_4/Accounts", R"({"id": "e2e-nul-3", "name": "Kept"})").first);
    Session s(connection());
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, exec(s, "SELECT id, name, description FROM Accounts WHERE id IN ('e2e-nul-1', "
                                   "'e2e-nul-2') ORDER BY id"))
        << s.stmt_text();
    for (const char* id : {"e2e-nul-1", "e2e-nul-2"}) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s.stmt))) << s.stmt_text();
        EXPECT_EQ(id, read_whole(s, 1, SQL_C_CHAR));
        EXPECT_EQ(name, read_whole(s, 2, SQL_C_CHAR));
        EXPECT_EQ(description, read_whole(s, 3, SQL_C_CHAR));
    }
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.stmt));
    // As bytes, and through DISTINCT (whose rows the driver keeps itself).
    ASSERT_EQ(SQL_SUCCESS, exec(s, "SELECT description, name FROM Accounts WHERE id = 'e2e-nul-2'")) << s.stmt_text();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s.stmt))) << s.stmt_text();
    EXPECT_EQ(description, read_whole(s, 1, SQL_C_BINARY, 4));
    EXPECT_EQ(name, read_whole(s, 2, SQL_C_BINARY, 4));
    ASSERT_EQ(SQL_SUCCESS, exec(s, "SELECT DISTINCT name FROM Accounts WHERE id IN ('e2e-nul-1', 'e2e-nul-2')"))
        << s.stmt_text();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s.stmt))) << s.stmt_text();
    EXPECT_EQ(name, read_whole(s, 1, SQL_C_CHAR));
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.stmt));
    // Through a bound buffer: the length counts the characters after the NUL.
    ASSERT_EQ(SQL_SUCCESS, exec(s, "SELECT description FROM Accounts WHERE id = 'e2e-nul-1'")) << s.stmt_text();
    char bound[64] = {};
    SQLLEN length = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_CHAR, bound, sizeof bound, &length));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.stmt)) << s.stmt_text();
    EXPECT_EQ(static_cast<SQLLEN>(description.size()), length);
    EXPECT_EQ(description, std::string(bound, description.size()));
    SQLFreeStmt(s.stmt, SQL_UNBIND);

    ASSERT_EQ(SQL_SUCCESS, exec(s, "DELETE FROM Accounts WHERE id IN ('e2e-nul-1', 'e2e-nul-2')")) << s.stmt_text();
    SQLLEN rows = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLRowCount(s.stmt, &rows));
    EXPECT_EQ(2, rows);
    EXPECT_EQ("", rest.record("Accounts", "e2e-nul-1"));
    EXPECT_EQ("", rest.record("Accounts", "e2e-nul-2"));
    EXPECT_NE("", rest.record("Accounts", "e2e-nul-3"));
}

// A query reply whose "records" is no array of records is an error naming
// what is wrong with it, never no rows or rows of NULLs.
TEST_F(OddReplies, AReplyWhoseRecordsAreNoArrayIsAnError) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    const struct {
        const char* body;
        const char* message;
    } cases[] = {
        {R"({"next_offset": -1, "records": "none"})",
         "fails to decode reply: its \"records\" member is a string, not an array"},
        {R"({"next_offset": -1, "records": {"id": "a"}})",
         "fails to decode reply: its \"records\" member is an object, not an array"},
        {R"({"next_offset": -1, "records": null})", "fails to decode reply: its \"records\" member is null, not an array"},
        {R"({"next_offset": -1})", "fails to decode reply: the reply has no \"records\" member"},
        {R"({"next_offset": -1, "records": [{"id": "a"}, "b"]})",
         "fails to decode reply: record 2 of its \"records\" is a string, not an object"},
        {R"({"records": [}})", "fails to decode reply: the reply is not JSON ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::string body = c.body;
        std::string escaped;
        for (char ch : body) escaped += ch == '"' ? std::string("\\\"") : std::string(1, ch);
        sugar().add_fault(R"({"mode":"status","status":200,"content_type":"application/json","method":"GET",)"
                          R"("path":"/Contacts","body":")" +
                          escaped + "\"}");
        EXPECT_EQ(SQL_ERROR, exec(s, "SELECT id, last_name FROM Contacts WHERE last_name = 'Smith'"));
        EXPECT_NE(s.stmt_text().find(c.message), std::string::npos) << s.stmt_text();
        sugar().clear_faults();
    }
}

}  // namespace
