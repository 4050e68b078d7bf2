// Every field of every module of the fake SugarCRM server, through the
// unixODBC driver manager: a value is read, another value of the same shape
// is written with UPDATE, and the field is read back, through the driver and
// from the server's own record. A plain string goes out as a string (a
// related record's id among them), an array or object as one; a field the
// server keeps its own value of is refused before anything is sent; and a
// change changes that one field and no other.
#include <gtest/gtest.h>
#include <jansson.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/rest_client.h"
#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/test_util.h"

namespace {

using e2e::JsonDoc;
using e2e::Session;

constexpr const char* kNull = "<null>";

struct Column {
    std::string name;
    SQLSMALLINT sql_type = 0;
    std::string crm_type;
};

// What the server's metadata says of a field.
struct FieldInfo {
    bool read_only = false;  // the driver refuses a change of it
    bool db = true;          // stored in the module's table (not "non-db")
    size_t length = 0;       // the most characters it holds ("len"), 0 when not said
    int scale = -1;          // the decimals a decimal field keeps ("precision"), -1 when not said
};

bool flag(const json_t* v) {
    if (json_is_true(v)) return true;
    if (json_is_integer(v)) return json_integer_value(v) != 0;
    const char* t = json_string_value(v);
    return t && (std::strcmp(t, "true") == 0 || std::strcmp(t, "1") == 0);
}

class FieldWrites : public tvtest::FakeSugarTest {
protected:
    static tvtest::TempDir* ini_;

    // A data source of the suite's own, in a private ini directory: the
    // driver manager settles where it reads its ini files at its first use.
    static void SetUpTestSuite() {
        tvtest::FakeSugarTest::SetUpTestSuite();
        ini_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*ini_, sugar().odbc_section("crm_field_writes"));
    }
    static void TearDownTestSuite() {
        delete ini_;
        ini_ = nullptr;
        tvtest::FakeSugarTest::TearDownTestSuite();
    }
    static std::string connection() { return "DSN=crm_field_writes"; }
    static SQLRETURN exec(Session& s, const std::string& sql) {
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        return SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    }
    // The first column of every row, read whole as text; NULL as kNull.
    static std::vector<std::string> column(Session& s, const std::string& sql) {
        std::vector<std::string> out;
        EXPECT_TRUE(SQL_SUCCEEDED(exec(s, sql))) << sql << "\n" << s.stmt_text();
        while (SQL_SUCCEEDED(SQLFetch(s.stmt))) out.push_back(text_of(s, 1));
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        return out;
    }
    static std::string text_of(Session& s, SQLUSMALLINT n) {
        std::string value;
        char piece[512];
        SQLLEN length = 0;
        SQLRETURN rc;
        while ((rc = SQLGetData(s.stmt, n, SQL_C_CHAR, piece, sizeof piece, &length)) != SQL_NO_DATA) {
            if (!SQL_SUCCEEDED(rc)) {
                ADD_FAILURE() << s.stmt_text();
                break;
            }
            if (length == SQL_NULL_DATA) return kNull;
            value += piece;
            if (rc == SQL_SUCCESS) break;
        }
        return value;
    }
};
tvtest::TempDir* FieldWrites::ini_ = nullptr;

std::string sql_text(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// The columns of a module as the driver describes them, with the server's
// type names.
std::vector<Column> columns_of(Session& s, const std::string& module) {
    std::vector<Column> out;
    const std::string sql = "SELECT * FROM " + module + " WHERE id = 'no such record'";
    EXPECT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) << s.stmt_text();
    SQLSMALLINT n = 0;
    SQLNumResultCols(s.stmt, &n);
    for (SQLSMALLINT i = 1; i <= n; ++i) {
        Column c;
        SQLCHAR name[256], local[256];
        SQLSMALLINT name_length = 0, digits = 0, nullable = 0, local_length = 0;
        SQLULEN size = 0;
        SQLDescribeCol(s.stmt, i, name, sizeof name, &name_length, &c.sql_type, &size, &digits, &nullable);
        SQLColAttribute(s.stmt, i, SQL_DESC_LOCAL_TYPE_NAME, local, sizeof local, &local_length, nullptr);
        c.name = reinterpret_cast<char*>(name);
        c.crm_type = reinterpret_cast<char*>(local);
        out.push_back(c);
    }
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    return out;
}

// The strings a JSON value holds, one per line.
std::string strings_in(const json_t* root) {
    std::string out;
    std::vector<const json_t*> todo{root};
    while (!todo.empty()) {
        const json_t* v = todo.back();
        todo.pop_back();
        if (json_is_string(v)) out += std::string(json_string_value(v)) + "\n";
        size_t i;
        json_t* e;
        if (json_is_array(v)) json_array_foreach(const_cast<json_t*>(v), i, e) todo.push_back(e);
        const char* key;
        if (json_is_object(v)) json_object_foreach(const_cast<json_t*>(v), key, e) todo.push_back(e);
    }
    return out;
}

// A new value for a column, of the shape the server gives its value in
// (held: the member of the record; read: its text through the driver), as
// an SQL literal; *expected is the text it reads back as (for arrays and
// objects: the strings it holds, one per line). A related record's id is a
// user's for the user fields, else the account's given.
std::string new_value(const Column& c, const FieldInfo& info, const json_t* held, const std::string& read, int n,
                      const std::string& account, std::string* expected) {
    // A short text, within the field's length, other than the one read.
    std::string tag = "w" + std::to_string(n);
    if (info.length > 0 && tag.size() > info.length) tag.resize(info.length);
    if (tag == read) tag = tag.substr(0, tag.size() - 1) + "x";
    switch (c.sql_type) {
        case SQL_TINYINT:
            *expected = read == "1" ? "0" : "1";
            return *expected;
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
            *expected = read == "7" ? "8" : "7";
            return *expected;
        case SQL_DOUBLE:
            *expected = read == "2.5" ? "3.5" : "2.5";
            return *expected;
        case SQL_NUMERIC:
            // With a fraction where the field keeps one.
            if (info.scale == 0) *expected = std::strtod(read.c_str(), nullptr) == 12 ? "13" : "12";
            else *expected = read.rfind("12.5", 0) == 0 ? "13.5" : "12.5";
            return *expected;
        case SQL_TYPE_DATE:
            *expected = read == "2020-02-29" ? "2020-03-01" : "2020-02-29";
            return "{d '" + *expected + "'}";
        case SQL_TYPE_TIME:
            *expected = read == "13:14:15" ? "13:14:16" : "13:14:15";
            return "{t '" + *expected + "'}";
        case SQL_TYPE_TIMESTAMP:
            *expected = read.rfind("2021-03-04 05:06:07", 0) == 0 ? "2021-03-04 05:06:08" : "2021-03-04 05:06:07";
            return "{ts '" + *expected + "'}";
        default: break;
    }
    const std::string& t = c.crm_type;
    json_t* value = nullptr;
    if ((json_is_array(held) && json_array_size(held) > 0) || (json_is_object(held) && json_object_size(held) > 0)) {
        // Like the one held: its first element (or itself), each text in it new.
        json_t* like = json_deep_copy(json_is_array(held) ? json_array_get(held, 0) : held);
        if (json_is_object(like)) {
            const char* key;
            json_t* member;
            void* tmp;
            json_object_foreach_safe(like, tmp, key, member) {
                if (json_is_string(member)) json_object_set_new(like, key, json_string((tag + "-" + key).c_str()));
            }
        } else {
            json_decref(like);
            like = json_string(tag.c_str());
        }
        value = like;
        if (json_is_array(held)) {
            value = json_array();
            json_array_append_new(value, like);
        }
        if (strings_in(value).empty()) {
            // No text to make new (a collection's empty list): another value of the kind.
            json_decref(value);
            value = t == "collection" ? json_pack("{s:[{s:s}]}", "records", "id", tag.c_str()) : nullptr;
        }
    } else if (json_is_string(held) || json_is_number(held) || json_is_boolean(held)) {
        // A text.
    } else if (t == "email") {
        value = json_pack("[{s:s}]", "email_address", (tag + "@example.org").c_str());
    } else if (t == "multienum" || t == "tag") {
        value = json_pack("[s]", tag.c_str());
    } else if (t == "collection") {
        value = json_pack("{s:[{s:s}]}", "records", "id", tag.c_str());
    }
    if (value) {
        char* dumped = json_dumps(value, JSON_COMPACT);
        const std::string json = dumped;
        std::free(dumped);
        *expected = strings_in(value);
        json_decref(value);
        return sql_text(json);
    }
    const bool user = c.name == "assigned_user_id" || c.name == "reports_to_id" || t == "assigned_user_name";
    if (c.name.size() > 3 && c.name.compare(c.name.size() - 3, 3, "_id") == 0 && t != "currency_id")
        *expected = user ? (read == "seed_sally_id" ? "seed_max_id" : "seed_sally_id") : account;
    else
        *expected = tag;
    return sql_text(*expected);
}

// The server's metadata of each field of each module.
std::map<std::string, std::map<std::string, FieldInfo>> field_infos(e2e::RestClient& rest) {
    std::map<std::string, std::map<std::string, FieldInfo>> out;
    auto [status, body] = rest.call("GET", "/rest/v11_4/metadata?type_filter=modules");
    EXPECT_EQ(200, status);
    JsonDoc doc(body);
    const char* module;
    json_t* m;
    json_object_foreach(doc.get("modules"), module, m) {
        json_t* fields = json_object_get(m, "fields");
        if (module[0] == '_' || std::strcmp(module, "Audit") == 0 || !json_is_object(fields)) continue;
        const char* name;
        json_t* f;
        json_object_foreach(fields, name, f) {
            if (!json_is_object(f)) continue;
            FieldInfo info;
            static const std::set<std::string> kept = {"date_entered", "date_modified", "modified_user_id",
                                                       "created_by", "deleted"};
            info.read_only = kept.count(name) || flag(json_object_get(f, "readonly")) ||
                             flag(json_object_get(f, "auto_increment"));
            const char* source = json_string_value(json_object_get(f, "source"));
            info.db = !(source && std::strcmp(source, "non-db") == 0);
            const json_t* len = json_object_get(f, "len");
            if (json_is_integer(len) && json_integer_value(len) > 0) info.length = static_cast<size_t>(json_integer_value(len));
            const json_t* precision = json_object_get(f, "precision");
            if (json_is_integer(precision)) info.scale = static_cast<int>(json_integer_value(precision));
            out[module][name] = info;
        }
    }
    return out;
}

// Numbers compare as numbers, timestamps to the second, arrays and objects
// by the strings they hold; other texts exactly.
bool reads_as(const Column& c, const std::string& got, const std::string& expected) {
    switch (c.sql_type) {
        case SQL_DOUBLE:
        case SQL_NUMERIC: return got != kNull && std::strtod(got.c_str(), nullptr) == std::strtod(expected.c_str(), nullptr);
        case SQL_TYPE_TIMESTAMP: return got.rfind(expected, 0) == 0;
        default: break;
    }
    if (expected.empty() || expected.back() != '\n') return got == expected;
    // Each string written is one the text read holds.
    const std::string held = strings_in(JsonDoc(got).root());
    size_t at = 0, next;
    while ((next = expected.find('\n', at)) != std::string::npos) {
        if (("\n" + held).find("\n" + expected.substr(at, next - at + 1)) == std::string::npos) return false;
        at = next + 1;
    }
    return true;
}

TEST_F(FieldWrites, EveryFieldOfEveryModuleIsWrittenInTheShapeItIsReadIn) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    e2e::RestClient rest(sugar());
    const auto infos = field_infos(rest);
    ASSERT_GE(infos.size(), 10u);
    const std::vector<std::string> accounts = column(s, "SELECT id FROM Accounts WHERE name IS NOT NULL");
    ASSERT_GE(accounts.size(), 3u);
    int n = 0, taken = 0, refused = 0, passed_over = 0;
    std::set<std::string> taken_names;
    for (const auto& [module, fields] : infos) {
        SCOPED_TRACE(module);
        for (const Column& c : columns_of(s, module)) {
            if (c.name == "id") continue;
            SCOPED_TRACE(c.name + " (" + c.crm_type + ")");
            const auto found = fields.find(c.name);
            ASSERT_NE(found, fields.end());
            const FieldInfo& info = found->second;
            // A record holding a value of the field, when one does (never the
            // administrator, whose name logs the tests in).
            const std::string not_admin = module == "Users" ? " AND id <> '1'" : "";
            std::string id, read = kNull;
            ASSERT_TRUE(SQL_SUCCEEDED(exec(s, "SELECT id, " + c.name + " FROM " + module + " WHERE " + c.name +
                                                  " IS NOT NULL" + not_admin)))
                << s.stmt_text();
            if (SQL_SUCCEEDED(SQLFetch(s.stmt))) {
                id = text_of(s, 1);
                read = text_of(s, 2);
            }
            SQLFreeStmt(s.stmt, SQL_CLOSE);
            if (id.empty()) {
                const auto ids = column(s, "SELECT id FROM " + module + " WHERE id <> '1'");
                ASSERT_FALSE(ids.empty());
                id = ids[0];
            }
            const std::string before = rest.record(module, id);
            ASSERT_FALSE(before.empty());
            JsonDoc was(before);
            const json_t* held = json_object_get(was.root(), c.name.c_str());
            std::string expected;
            const std::string account = accounts[accounts[0] == read ? 1 : 0];
            const std::string literal = new_value(c, info, held, read, ++n, account, &expected);
            sugar().clear_log();
            const SQLRETURN rc =
                exec(s, "UPDATE " + module + " SET " + c.name + " = " + literal + " WHERE id = " + sql_text(id));
            const std::string diagnostics = s.stmt_text();
            const std::string after = rest.record(module, id);
            JsonDoc now(after);
            std::vector<std::string> puts;
            for (const auto& r : sugar().requests())
                if (r.method == "PUT") puts.push_back(r.body);
            if (info.read_only) {
                ++refused;
                EXPECT_EQ(SQL_ERROR, rc);
                EXPECT_NE(diagnostics.find("Column '" + c.name + "' of " + module +
                                           " cannot be changed: the server keeps its own value of it"),
                          std::string::npos)
                    << diagnostics;
                EXPECT_TRUE(puts.empty()) << "nothing is sent";
                EXPECT_TRUE(json_equal(was.root(), now.root())) << before << "\n" << after;
                continue;
            }
            // The value went out in the shape it is read in.
            ASSERT_EQ(1u, puts.size()) << diagnostics;
            JsonDoc body(puts[0]);
            const json_t* member = body.get(c.name.c_str());
            ASSERT_NE(nullptr, member) << puts[0];
            if (c.sql_type == SQL_TINYINT) {
                EXPECT_TRUE(json_is_boolean(member)) << puts[0];
            } else if (json_is_array(held) || json_is_object(held)) {
                EXPECT_EQ(json_typeof(held), json_typeof(member)) << puts[0];
            } else if (json_is_string(held)) {
                EXPECT_TRUE(json_is_string(member)) << puts[0];
            }
            if (info.db) {
                EXPECT_EQ(SQL_SUCCESS, rc) << diagnostics;
            }
            if (rc == SQL_SUCCESS) {
                ++taken;
                taken_names.insert(module + "." + c.name);
                std::string back;
                ASSERT_TRUE(SQL_SUCCEEDED(
                    exec(s, "SELECT " + c.name + " FROM " + module + " WHERE id = " + sql_text(id))))
                    << s.stmt_text();
                ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s.stmt)));
                back = text_of(s, 1);
                SQLFreeStmt(s.stmt, SQL_CLOSE);
                EXPECT_TRUE(reads_as(c, back, expected)) << "read back " << back << ", written " << expected;
            } else {
                // A field the server passes over (computed from others): named, and kept.
                ++passed_over;
                EXPECT_EQ(SQL_ERROR, rc);
                EXPECT_NE(diagnostics.find("did not take the value of column '" + c.name + "' for record " + id),
                          std::string::npos)
                    << diagnostics;
                EXPECT_TRUE(json_equal(json_object_get(was.root(), c.name.c_str()),
                                       json_object_get(now.root(), c.name.c_str())));
            }
            // No other field stored changed but the server's own stamps.
            for (const auto& [name, other] : fields) {
                if (!other.db || name == c.name || name == "date_modified" || name == "modified_user_id") continue;
                EXPECT_TRUE(json_equal(json_object_get(was.root(), name.c_str()), json_object_get(now.root(), name.c_str())))
                    << name << " changed";
            }
        }
    }
    // The fields records are reassigned by, and array fields, among those taken.
    for (const char* name : {"Accounts.assigned_user_id", "Contacts.account_id", "Opportunities.account_id",
                             "Cases.account_id", "tvx_Specimens.team_id", "Contacts.email", "Accounts.regions_c",
                             "Accounts.tag", "tvx_Specimens.settings_json", "Notes.parent_id"})
        EXPECT_TRUE(taken_names.count(name)) << name;
    EXPECT_GT(taken, 250);
    EXPECT_GT(refused, 40);
    EXPECT_GT(passed_over, 10);
    std::printf("fields written: %d taken, %d refused, %d passed over by the server\n", taken, refused, passed_over);
}

}  // namespace
