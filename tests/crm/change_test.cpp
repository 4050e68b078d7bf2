// The SugarCRM link's inserts, updates and deletes against the fake SugarCRM
// server: the exact requests and bodies, the records the server holds
// afterwards, and the refusals.
#include <gtest/gtest.h>
#include <jansson.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "crm/vek_query.h"
#include "crm_fixture.h"
#include "http/response.h"
#include "support/connattr.h"
#include "support/longbuf.h"
#include "util/fake_sugar.h"

namespace {

using crmtest::Link;
using crmtest::posted;

// Records diagnostics and serves the long-value requests as the multiplexor
// does.
void change_request(int32_t code, DAL_REQUEST* req) {
    if (code == DAL_REQUEST_POST_ERROR)
        crmtest::record_request(code, req);
    else
        dal_link_request(code, req);
}

std::string messages() {
    std::string out;
    for (const auto& p : posted) out += p.sqlstate + " " + p.message + "\n";
    return out;
}

// A parsed JSON text (owned).
struct Json {
    explicit Json(const std::string& text) {
        json_error_t error;
        root = json_loads(text.c_str(), JSON_DECODE_ANY | JSON_ALLOW_NUL, &error);
        EXPECT_NE(nullptr, root) << text << ": " << error.text;
    }
    ~Json() { json_decref(root); }
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
    json_t* get(const char* key) const { return json_object_get(root, key); }
    json_t* root = nullptr;
};

bool same_json(const std::string& a, const std::string& b) {
    Json x(a), y(b);
    return x.root && y.root && json_equal(x.root, y.root);
}

class LinkChange : public tvtest::FakeSugarTest {
protected:
    void SetUp() override {
        tvtest::FakeSugarTest::SetUp();
        link = std::make_unique<Link>();
        link->conn->service_callback = change_request;
        pool = tv_mem_alloc_handle(nullptr);
        ASSERT_EQ(DAL_OK, connect(";flush_on_update=1")) << messages();
        cursor = VEKOpenIterator(nullptr, link->conn);
        ASSERT_NE(nullptr, cursor);
        rows = link->columns("Accounts");
        ASSERT_EQ(DAL_OK, link->table("Accounts", &info));
        sugar().clear_log();
        posted.clear();
    }
    void TearDown() override {
        VEKCloseIterator(cursor);
        link.reset();
        tv_mem_release_handle(pool);
    }
    DAL_RESULT connect(const std::string& extra) {
        CONN_ATTR_LIST list;
        std::string text = "uri=" + sugar().base_url() + ";uid=" + tvtest::FakeSugar::user() +
                           ";pwd=" + tvtest::FakeSugar::password() + extra;
        EXPECT_EQ(0, parse_connection_string(&list, nullptr, text.c_str(), SQL_NTS, 0));
        char out[DAL_OUTPUT_SIZE] = "";
        return VEKConnect(link->conn, &list, nullptr, out, DAL_OUTPUT_SIZE - 1);
    }

    DAL_COLUMNINFO* column(const char* name) {
        for (auto& r : rows)
            if (std::string(r.column) == name) return &r;
        ADD_FAILURE() << "no column " << name;
        return nullptr;
    }
    VALUE* text(const char* s) {
        VALUE* v = NewValue(pool, 0);
        EXPECT_EQ(VALUE_OK, set_value_to_text(v, s, -1, pool));
        return v;
    }
    VALUE* integer(int32_t i) {
        VALUE* v = NewValue(pool, 0);
        set_value_to_int(v, i);
        return v;
    }
    VALUE* null_value() {
        VALUE* v = NewValue(pool, 0);
        set_value_to_null(v, VT_CHAR);
        return v;
    }
    VALUE* long_text(const std::string& s) {
        VALUE* v = NewValue(pool, 0);
        v->type = VT_LONG_CHAR;
        v->longbuf = allocate_long_buffer(pool, 0, 0, nullptr, -1);
        EXPECT_NE(nullptr, v->longbuf);
        EXPECT_EQ(0, append_to_long_buffer(v->longbuf, s.data(), static_cast<int64_t>(s.size())));
        return v;
    }
    DAL_COLUMN_VALUE value(const char* name, VALUE* v, int changed = 1) {
        DAL_COLUMNINFO* c = column(name);
        return DAL_COLUMN_VALUE{c, c ? c->ordinal : 0, v, changed};
    }
    RESTRICTION key(const char* id, const char* name = "id") {
        RESTRICTION r{};
        r.column = column(name);
        r.column_number = r.column ? r.column->ordinal : 0;
        r.op = DAL_OP_EQ;
        r.value = id ? text(id) : null_value();
        return r;
    }

    // The record as the server returns it (GET <module>/<id>); an empty
    // text after a refusal, whose message is then the last one posted.
    std::string record(const std::string& id, const std::string& module = "Accounts") {
        VekRequest r;
        std::string path = "rest/v11_4/" + module + "/" + id;
        r.path = path.c_str();
        SUGARRESPONSE* reply = nullptr;
        if (vek_rest_request(link->conn, r, &reply) != DAL_OK) return "";
        std::string body(reply->body, static_cast<size_t>(reply->size));
        sugar_release_response(reply);
        return body;
    }
    // The one change request of the log (the reads made by record() are
    // not counted).
    tvtest::LoggedRequest change_request_logged() {
        std::vector<tvtest::LoggedRequest> changes;
        for (auto& r : sugar().requests())
            if (r.method != "GET" && r.path.find("oauth2") == std::string::npos) changes.push_back(r);
        EXPECT_EQ(1u, changes.size());
        return changes.empty() ? tvtest::LoggedRequest{} : changes.back();
    }

    std::unique_ptr<Link> link;
    MEM_HANDLE pool = nullptr;
    void* cursor = nullptr;
    std::vector<DAL_COLUMNINFO> rows;
    DAL_TABLEINFO info{};
};

TEST_F(LinkChange, InsertPostsEverySuppliedColumnAndTheServerKeepsTheRecord) {
    std::string history(5000, 'h');
    std::vector<DAL_COLUMN_VALUE> values = {
        value("id", text("acc-insert-1")),
        value("name", text("Quarry \"Q\" Ltd")),
        value("verified_c", integer(5)),
        value("my_favorite", integer(0)),
        value("tag", text(R"(["red","blue"])")),
        value("website", null_value()),
        value("headcount_c", integer(42)),
        value("history_c", long_text(history)),
        value("industry", nullptr),  // DEFAULT: no member at all
    };
    int64_t count = 0;
    ASSERT_EQ(DAL_OK, VEKInsert(cursor, &info, static_cast<int32_t>(values.size()), values.data(), &count, nullptr))
        << messages();
    EXPECT_EQ(1, count);
    tvtest::LoggedRequest sent = change_request_logged();
    EXPECT_EQ("POST", sent.method);
    EXPECT_EQ("/rest/v11_4/Accounts", sent.path);
    std::string expected = R"({"id": "acc-insert-1", "name": "Quarry \"Q\" Ltd", "verified_c": true, "my_favorite": false,
                               "tag": ["red", "blue"], "website": null, "headcount_c": "42",
                               "history_c": ")" + history + "\"}";
    EXPECT_TRUE(same_json(expected, sent.body)) << sent.body;

    Json created(record("acc-insert-1"));
    EXPECT_STREQ("Quarry \"Q\" Ltd", json_string_value(created.get("name"))) << messages();
    EXPECT_TRUE(json_is_true(created.get("verified_c")));
    EXPECT_TRUE(json_is_false(created.get("my_favorite")));
    EXPECT_EQ(42, json_integer_value(created.get("headcount_c")));
    EXPECT_EQ(history, json_string_value(created.get("history_c")) ? json_string_value(created.get("history_c")) : "");
    EXPECT_EQ(2u, json_array_size(created.get("tag")));
}

TEST_F(LinkChange, UpdatePutsOnlyChangedNonKeyColumnsOnTheRecordPath) {
    const std::string id = "acc-update-1";
    std::vector<DAL_COLUMN_VALUE> seed = {value("id", text(id.c_str())), value("name", text("Before"))};
    int64_t count = 0;
    ASSERT_EQ(DAL_OK, VEKInsert(cursor, &info, 2, seed.data(), &count, nullptr)) << messages();
    sugar().clear_log();

    std::vector<DAL_COLUMN_VALUE> values = {
        value("id", text(id.c_str())),                // key, as it is: never sent
        value("name", text("After")),
        value("billing_address_city", text("Ghent"), 0),  // unchanged: not sent
        value("verified_c", integer(1)),
    };
    RESTRICTION k = key(id.c_str());
    count = 0;
    ASSERT_EQ(DAL_OK, VEKUpdateRow(cursor, &info, 1, &k, 4, values.data(), &count, nullptr)) << messages();
    EXPECT_EQ(1, count);
    tvtest::LoggedRequest sent = change_request_logged();
    EXPECT_EQ("PUT", sent.method);
    EXPECT_EQ("/rest/v11_4/Accounts/" + id, sent.path);
    EXPECT_TRUE(same_json(R"({"name": "After", "verified_c": true})", sent.body)) << sent.body;

    Json now(record(id));
    EXPECT_STREQ("After", json_string_value(now.get("name"))) << messages();
    EXPECT_TRUE(json_is_true(now.get("verified_c")));

    // Only the key, as it is: an empty object.
    sugar().clear_log();
    std::vector<DAL_COLUMN_VALUE> only_key = {value("id", text(id.c_str()))};
    ASSERT_EQ(DAL_OK, VEKUpdateRow(cursor, &info, 1, &k, 1, only_key.data(), &count, nullptr)) << messages();
    EXPECT_TRUE(same_json("{}", change_request_logged().body));
}

// What one value sends and the record then holds: a text with U+0000 goes
// whole; a long text field kept in a varchar of 150 characters (an address's
// street) refuses a longer text, short or long value alike, while a long
// text field without that limit takes any length; a flag is true for any
// number but 0, a fraction included.
TEST_F(LinkChange, EachValueIsSentWholeOrRefusedBeforeSending) {
    const std::string id = "acc-whole-1";
    std::vector<DAL_COLUMN_VALUE> seed = {value("id", text(id.c_str())), value("name", text("Whole"))};
    int64_t count = 0;
    ASSERT_EQ(DAL_OK, VEKInsert(cursor, &info, 2, seed.data(), &count, nullptr)) << messages();
    auto counted = [this](const std::string& s) {
        VALUE* v = NewValue(pool, 0);
        EXPECT_EQ(VALUE_OK, set_value_to_text(v, s.data(), static_cast<int64_t>(s.size()), pool));
        return v;
    };
    auto number = [this](double d) {
        VALUE* v = NewValue(pool, 0);
        set_value_to_double(v, d);
        return v;
    };
    const std::string street(150, 's'), longer(151, 's');
    const struct {
        const char* name;
        const char* column;
        VALUE* v;
        const char* sent;  // the member sent (JSON); none when refused with 22001
    } cases[] = {
        {"text with U+0000", "rating", counted(std::string("q\0z", 3)), R"("q\u0000z")"},
        {"street at its length", "billing_address_street", counted(street), nullptr},
        {"street past its length", "billing_address_street", counted(longer), nullptr},
        {"long street past its length", "billing_address_street", long_text(longer), nullptr},
        {"long text without a limit", "description", long_text(std::string(5000, 'd')), nullptr},
        {"flag -0.5", "verified_c", number(-0.5), "true"},
        {"flag 0.0", "verified_c", number(0.0), "false"},
        {"flag 1e-310", "verified_c", number(1e-310), "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sugar().clear_log();
        posted.clear();
        std::vector<DAL_COLUMN_VALUE> values = {value(c.column, c.v)};
        RESTRICTION k = key(id.c_str());
        const DAL_RESULT r = VEKUpdateRow(cursor, &info, 1, &k, 1, values.data(), &count, nullptr);
        const bool refused = std::string(c.name).find("past its length") != std::string::npos;
        if (refused) {
            EXPECT_EQ(DAL_ERROR, r);
            ASSERT_EQ(1u, posted.size()) << messages();
            EXPECT_EQ("22001", posted[0].sqlstate);
            for (const auto& req : sugar().requests()) EXPECT_EQ("GET", req.method) << "nothing is sent";
            continue;
        }
        ASSERT_EQ(DAL_OK, r) << messages();
        const std::string body = change_request_logged().body;
        Json sent(body), now(record(id));
        if (c.sent) {
            Json want(c.sent);
            EXPECT_TRUE(json_equal(want.root, sent.get(c.column))) << body;
        }
        EXPECT_TRUE(json_equal(sent.get(c.column), now.get(c.column))) << "the record holds what was sent";
    }
}

TEST_F(LinkChange, DeleteSendsTheKeyAndTheRecordIsGone) {
    const std::string id = "acc-delete-1";
    std::vector<DAL_COLUMN_VALUE> seed = {value("id", text(id.c_str())), value("name", text("Doomed"))};
    int64_t count = 0;
    ASSERT_EQ(DAL_OK, VEKInsert(cursor, &info, 2, seed.data(), &count, nullptr)) << messages();
    sugar().clear_log();
    RESTRICTION k = key(id.c_str());
    count = 0;
    ASSERT_EQ(DAL_OK, VEKDeleteRow(cursor, &info, 1, &k, &count)) << messages();
    EXPECT_EQ(1, count);
    tvtest::LoggedRequest sent = change_request_logged();
    EXPECT_EQ("DELETE", sent.method);
    EXPECT_EQ("/rest/v11_4/Accounts/" + id, sent.path);
    EXPECT_TRUE(same_json(R"({"id": "acc-delete-1"})", sent.body)) << sent.body;

    posted.clear();
    EXPECT_EQ("", record(id));
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ("fails to connect <not_found: Could not find record: " + id + " in module: Accounts>",
              posted[0].message);

    // Deleting it again is the server's refusal, posted against the cursor's statement.
    posted.clear();
    EXPECT_EQ(DAL_ERROR, VEKDeleteRow(cursor, &info, 1, &k, &count));
    ASSERT_EQ(1u, posted.size()) << messages();
    EXPECT_EQ("HY000", posted[0].sqlstate);
    EXPECT_EQ("Tavelin Marlpit Driver", posted[0].origin);
    EXPECT_EQ("fails to connect <not_found: Could not find record: " + id + " in module: Accounts>",
              posted[0].message);
}

TEST_F(LinkChange, RecordIdsArePercentCodedSoThatTheyNameExactlyOneRecord) {
    const std::string id = "a/b?c d";
    std::vector<DAL_COLUMN_VALUE> seed = {value("id", text(id.c_str())), value("name", text("Odd id"))};
    int64_t count = 0;
    ASSERT_EQ(DAL_OK, VEKInsert(cursor, &info, 2, seed.data(), &count, nullptr)) << messages();
    sugar().clear_log();
    RESTRICTION k = key(id.c_str());
    std::vector<DAL_COLUMN_VALUE> values = {value("name", text("Renamed"))};
    ASSERT_EQ(DAL_OK, VEKUpdateRow(cursor, &info, 1, &k, 1, values.data(), &count, nullptr)) << messages();
    EXPECT_EQ("/rest/v11_4/Accounts/a%2Fb%3Fc%20d", change_request_logged().path);
    Json now(record("a%2Fb%3Fc%20d"));
    EXPECT_STREQ("Renamed", json_string_value(now.get("name"))) << messages();
}

TEST_F(LinkChange, RefusalsNameTheirReasonAndSendNothing) {
    std::vector<DAL_COLUMN_VALUE> bad_array = {value("tag", text("abc"))};
    json_error_t parser;
    ASSERT_EQ(nullptr, json_loads("abc", 0, &parser));
    int64_t count = 0;
    EXPECT_EQ(DAL_ERROR, VEKInsert(cursor, &info, 1, bad_array.data(), &count, nullptr));
    ASSERT_EQ(1u, posted.size()) << messages();
    EXPECT_EQ(std::string("Failed extracting JSON Array for 'tag':'") + parser.text + "'", posted[0].message);

    struct KeyCase {
        const char* name;
        std::vector<RESTRICTION> keys;
        DAL_RESULT result;
        const char* message;  // none: nothing posted
    } cases[] = {
        {"two keys", {key("k1"), key("k2")}, DAL_NOT_FOUND, nullptr},
        {"no key", {}, DAL_NOT_FOUND, nullptr},
        {"not a key column", {key("k1", "name")}, DAL_NOT_FOUND, nullptr},
        {"NULL id", {key(nullptr)}, DAL_ERROR, "Unable to identify the record to change: its id is NULL"},
        {"empty id", {key("")}, DAL_ERROR, "Unable to identify the record to change: its id is empty"},
    };
    std::vector<DAL_COLUMN_VALUE> values = {value("name", text("x"))};
    for (auto& c : cases) {
        posted.clear();
        auto n = static_cast<int32_t>(c.keys.size());
        EXPECT_EQ(c.result, VEKUpdateRow(cursor, &info, n, c.keys.data(), 1, values.data(), &count, nullptr))
            << c.name;
        EXPECT_EQ(c.result, VEKDeleteRow(cursor, &info, n, c.keys.data(), &count)) << c.name;
        if (c.message) {
            ASSERT_EQ(2u, posted.size()) << c.name << messages();
            EXPECT_EQ(c.message, posted[0].message) << c.name;
        } else {
            EXPECT_TRUE(posted.empty()) << c.name << messages();
        }
    }

    posted.clear();
    DAL_TABLEINFO audit;
    ASSERT_EQ(DAL_OK, link->table("audit", &audit));
    EXPECT_EQ(DAL_ERROR, VEKInsert(cursor, &audit, 0, nullptr, &count, nullptr));
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ("Table can not be updated", posted[0].message);
    DAL_TABLEINFO unknown{};
    std::snprintf(unknown.table, sizeof unknown.table, "NoSuchModule");
    EXPECT_EQ(DAL_NOT_FOUND, VEKInsert(cursor, &unknown, 0, nullptr, &count, nullptr));

    for (const auto& r : sugar().requests())
        EXPECT_EQ("GET", r.method) << "a refused change sends nothing: " << r.method << " " << r.path;
}

// A new record's id as the link makes it: SugarCRM's form, a random UUID.
bool is_made_id(const std::string& id) {
    if (id.size() != 36) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (id[i] == '-')) return false;
        if (!dash && !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
        if (!dash && std::isupper(static_cast<unsigned char>(id[i]))) return false;
    }
    return id[14] == '4';
}

TEST_F(LinkChange, AServerRefusalIsPostedAndAnEmptyInsertSendsOnlyTheIdItGivesTheRecord) {
    sugar().add_fault(R"({"mode":"status","status":500,"error":"fatal_error","message":"Database failure",
                         "method":"POST"})");
    int64_t count = 0;
    EXPECT_EQ(DAL_ERROR, VEKInsert(cursor, &info, 0, nullptr, &count, nullptr));
    ASSERT_EQ(1u, posted.size()) << messages();
    EXPECT_EQ("fails to connect <fatal_error: Database failure>", posted[0].message);
    EXPECT_EQ(0, count);
    posted.clear();
    // An unreadable reply is a failure: the driver cannot know the change
    // was made. The message names the record the insert would have made.
    sugar().add_fault(R"({"mode":"close","method":"POST"})");
    sugar().clear_log();
    EXPECT_EQ(DAL_UNKNOWN, VEKInsert(cursor, &info, 0, nullptr, &count, nullptr));
    ASSERT_EQ(1u, posted.size()) << messages();
    Json lost(change_request_logged().body);
    const char* lost_id = json_string_value(lost.get("id"));
    ASSERT_NE(nullptr, lost_id);
    EXPECT_EQ(0u, posted[0].message.rfind("the insert of record " + std::string(lost_id) +
                                              " into Accounts was sent; its outcome is unknown (",
                                          0))
        << posted[0].message;
    sugar().clear_log();
    posted.clear();
    ASSERT_EQ(DAL_OK, VEKInsert(cursor, &info, 0, nullptr, &count, nullptr)) << messages();
    Json body(change_request_logged().body);
    ASSERT_TRUE(json_is_object(body.root));
    EXPECT_EQ(1u, json_object_size(body.root));
    const char* made = json_string_value(body.get("id"));
    ASSERT_NE(nullptr, made);
    EXPECT_TRUE(is_made_id(made)) << made;
    EXPECT_NE(std::string(lost_id), made) << "each insert has an id of its own";
    Json kept(record(made));
    EXPECT_STREQ(made, json_string_value(kept.get("id"))) << "the server keeps the record under the id sent";
    // A NULL id asks for none: the record gets one of the link's.
    sugar().clear_log();
    std::vector<DAL_COLUMN_VALUE> null_id = {value("id", null_value()), value("name", text("Unnamed"))};
    ASSERT_EQ(DAL_OK, VEKInsert(cursor, &info, 2, null_id.data(), &count, nullptr)) << messages();
    Json named(change_request_logged().body);
    const char* given = json_string_value(named.get("id"));
    EXPECT_TRUE(given && is_made_id(given)) << change_request_logged().body;
}

// An insert answered with another record (a proxy's kept reply, a server
// answering for the wrong record) may or may not have made the new one: the
// outcome is unknown (08S01), the row is not counted, and the other record
// stays as it was.
TEST_F(LinkChange, AnInsertAnsweredWithAnotherRecordHasAnUnknownOutcome) {
    const std::string other = "acc-other-record";
    std::vector<DAL_COLUMN_VALUE> seed = {value("id", text(other.c_str())), value("name", text("Someone Else")),
                                          value("headcount_c", integer(7))};
    int64_t count = 0;
    ASSERT_EQ(DAL_OK, VEKInsert(cursor, &info, 3, seed.data(), &count, nullptr)) << messages();
    const std::string before = record(other);
    struct Case {
        const char* name;
        const char* id;  // the application's id, or none
        const char* fault;
    } cases[] = {
        {"its own id, the other record", "acc-new-1",
         R"({"mode":"not_record","body":"other_record","other":"acc-other-record","method":"POST"})"},
        {"no id, the other record", nullptr,
         R"({"mode":"not_record","body":"other_record","other":"acc-other-record","method":"POST"})"},
        {"no id, the new record under another id", nullptr,
         R"({"mode":"not_record","body":"other_id","other":"acc-other-record","method":"POST"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sugar().add_fault(c.fault);
        sugar().clear_log();
        posted.clear();
        std::vector<DAL_COLUMN_VALUE> values = {value("name", text("Fresh")), value("headcount_c", integer(99))};
        if (c.id) values.push_back(value("id", text(c.id)));
        count = -1;
        EXPECT_EQ(DAL_UNKNOWN,
                  VEKInsert(cursor, &info, static_cast<int32_t>(values.size()), values.data(), &count, nullptr));
        EXPECT_EQ(0, count);
        Json sent(change_request_logged().body);
        const char* id = json_string_value(sent.get("id"));
        ASSERT_NE(nullptr, id);
        if (c.id) {
            EXPECT_STREQ(c.id, id);
        }
        ASSERT_EQ(1u, posted.size()) << messages();
        EXPECT_EQ("08S01", posted[0].sqlstate);
        EXPECT_EQ("the insert of record " + std::string(id) +
                      " into Accounts was sent; its outcome is unknown (the reply is the record '" + other +
                      "', another record)",
                  posted[0].message);
        EXPECT_TRUE(same_json(before, record(other))) << "the other record is as it was";
        Json made(record(id));
        EXPECT_EQ(99, json_integer_value(made.get("headcount_c"))) << "the server made the insert it was sent";
        sugar().clear_faults();
    }
}

// The key, and fields the server keeps its own value of, are refused before
// anything is sent; the key set to the id it has is no change.
TEST_F(LinkChange, TheKeyAndReadOnlyFieldsAreRefusedBeforeSending) {
    const std::string id = "acc-read-only-1";
    std::vector<DAL_COLUMN_VALUE> seed = {value("id", text(id.c_str())), value("name", text("Kept"))};
    int64_t count = 0;
    ASSERT_EQ(DAL_OK, VEKInsert(cursor, &info, 2, seed.data(), &count, nullptr)) << messages();
    const std::string before = record(id);
    sugar().clear_log();
    posted.clear();
    RESTRICTION k = key(id.c_str());
    struct Case {
        const char* column;
        VALUE* v;
        const char* message;
    } cases[] = {
        {"id", text("another-id"), "Column 'id' of Accounts cannot be changed: it is the id that names the record"},
        {"id", null_value(), "Column 'id' of Accounts cannot be changed: it is the id that names the record"},
        {"date_modified", text("2001-01-01T00:00:00+00:00"),
         "Column 'date_modified' of Accounts cannot be changed: the server keeps its own value of it (read-only)"},
        {"date_entered", null_value(),
         "Column 'date_entered' of Accounts cannot be changed: the server keeps its own value of it (read-only)"},
        {"created_by", text("seed_sally_id"),
         "Column 'created_by' of Accounts cannot be changed: the server keeps its own value of it (read-only)"},
        {"modified_user_id", text("seed_sally_id"),
         "Column 'modified_user_id' of Accounts cannot be changed: the server keeps its own value of it (read-only)"},
        {"locked_fields", text("[]"),
         "Column 'locked_fields' of Accounts cannot be changed: the server keeps its own value of it (read-only)"},
        {"deleted", integer(1),
         "Column 'deleted' of Accounts cannot be changed: the server keeps its own value of it (read-only)"},
        {"industry", nullptr,
         "Column 'industry' of Accounts cannot be set to DEFAULT: the server keeps no default for it"},
    };
    for (const Case& c : cases) {
        posted.clear();
        std::vector<DAL_COLUMN_VALUE> values = {value("name", text("Changed")), value(c.column, c.v)};
        EXPECT_EQ(DAL_ERROR, VEKUpdateRow(cursor, &info, 1, &k, 2, values.data(), &count, nullptr)) << c.column;
        ASSERT_EQ(1u, posted.size()) << c.column << messages();
        EXPECT_EQ(c.message, posted[0].message);
        EXPECT_EQ(0, count);
    }
    // An insert: a value for a read-only field is refused, a NULL one is left out.
    posted.clear();
    std::vector<DAL_COLUMN_VALUE> stamped = {value("name", text("New")), value("date_entered", text("2001-01-01"))};
    EXPECT_EQ(DAL_ERROR, VEKInsert(cursor, &info, 2, stamped.data(), &count, nullptr));
    ASSERT_EQ(1u, posted.size()) << messages();
    EXPECT_EQ("Column 'date_entered' of Accounts cannot be set: the server keeps its own value of it (read-only)",
              posted[0].message);
    for (const auto& r : sugar().requests())
        EXPECT_EQ("GET", r.method) << "a refused change sends nothing: " << r.method << " " << r.path;
    EXPECT_TRUE(same_json(before, record(id))) << "the record is as it was";

    sugar().clear_log();
    std::vector<DAL_COLUMN_VALUE> blank = {value("id", text("acc-read-only-2")), value("name", text("New")),
                                           value("date_entered", null_value())};
    ASSERT_EQ(DAL_OK, VEKInsert(cursor, &info, 3, blank.data(), &count, nullptr)) << messages();
    EXPECT_TRUE(same_json(R"({"id": "acc-read-only-2", "name": "New"})", change_request_logged().body));
}

// A change whose reply does not show it made counts no row, whatever its
// status; one whose reply never came may have been made: it is reported
// as such, and never sent again.
TEST_F(LinkChange, AChangeCountsOnlyWhenItsReplyShowsItMade) {
    const std::string id = "acc-reply-1";
    std::vector<DAL_COLUMN_VALUE> seed = {value("id", text(id.c_str())), value("name", text("Start"))};
    int64_t count = 0;
    ASSERT_EQ(DAL_OK, VEKInsert(cursor, &info, 2, seed.data(), &count, nullptr)) << messages();
    RESTRICTION k = key(id.c_str());
    struct Case {
        const char* fault;
        DAL_RESULT result;
        const char* sqlstate;
        const char* message;  // the start of the one diagnostic
    } cases[] = {
        {R"({"mode": "not_record", "body": "html"})", DAL_ERROR, "HY000",
         "The reply to the change to record acc-reply-1 does not show the change made: the reply is an HTML page"},
        {R"({"mode": "not_record", "body": "other_id", "other": "acc-other"})", DAL_ERROR, "HY000",
         "The reply to the change to record acc-reply-1 does not show the change made: the reply is the record "
         "'acc-other', another record"},
        {R"({"mode": "not_record", "body": "truncated"})", DAL_ERROR, "HY000",
         "The reply to the change to record acc-reply-1 does not show the change made: the reply is cut short"},
        {R"({"mode": "drop_fields", "fields": ["name"]})", DAL_ERROR, "HY000",
         "The server did not take the value of column 'name' for record acc-reply-1: it holds \"Value "},
        {R"({"mode": "reset"})", DAL_UNKNOWN, "08S01",
         "the change to record acc-reply-1 was sent; its outcome is unknown ("},
        {R"({"mode": "drop_mid_body"})", DAL_UNKNOWN, "08S01",
         "the change to record acc-reply-1 was sent; its outcome is unknown ("},
        {R"({"mode": "status", "status": 502, "after": true})", DAL_UNKNOWN, "08S01",
         "the change to record acc-reply-1 was sent; its outcome is unknown (the gateway answered 502"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::string name = "Value " + std::to_string(++n);
        std::string fault = c.fault;
        fault.insert(fault.size() - 1, R"(, "method": "PUT")");
        sugar().add_fault(fault);
        sugar().clear_log();
        posted.clear();
        std::vector<DAL_COLUMN_VALUE> values = {value("name", text(name.c_str()))};
        count = -1;
        EXPECT_EQ(c.result, VEKUpdateRow(cursor, &info, 1, &k, 1, values.data(), &count, nullptr));
        EXPECT_EQ(0, count);
        ASSERT_EQ(1u, posted.size()) << messages();
        EXPECT_EQ(c.sqlstate, posted[0].sqlstate);
        EXPECT_EQ(0u, posted[0].message.rfind(c.message, 0)) << posted[0].message;
        std::vector<tvtest::LoggedRequest> puts;
        for (auto& r : sugar().requests())
            if (r.method == "PUT") puts.push_back(r);
        EXPECT_EQ(1u, puts.size()) << "a change is sent once";
        // The server made each change but the one whose field it dropped.
        Json now(record(id));
        const char* held = json_string_value(now.get("name"));
        EXPECT_EQ(std::string(c.fault).find("drop_fields") != std::string::npos ? "Value " + std::to_string(n - 1)
                                                                               : name,
                  held ? held : "")
            << messages();
        sugar().clear_faults();
    }
}

TEST_F(LinkChange, AnAcceptedChangeEmptiesTheReplyCacheWhenFlushingIsOnAndARefusedOneNever) {
    auto fill = [&] {
        add_to_cache_query(link->conn, "GET rest/v11_4/Accounts", "{\"max_num\": 1}", "{\"records\": []}", 15);
        add_to_cache_query(link->conn, "GET rest/v11_4/Contacts", nullptr, "{\"records\": []}", 15);
    };
    int stale = 0;
    fill();
    ASSERT_EQ(2, cache_entry_count(link->conn, &stale));
    // A refused change leaves every reply in place.
    std::vector<DAL_COLUMN_VALUE> values = {value("name", text("x"))};
    RESTRICTION missing = key("no-such-record");
    int64_t count = 0;
    EXPECT_EQ(DAL_ERROR, VEKUpdateRow(cursor, &info, 1, &missing, 1, values.data(), &count, nullptr));
    EXPECT_EQ(2, cache_entry_count(link->conn, &stale));
    // Two inserts: the first empties the cache, the second finds it empty.
    ASSERT_EQ(DAL_OK, VEKInsert(cursor, &info, 1, values.data(), &count, nullptr)) << messages();
    EXPECT_EQ(0, cache_entry_count(link->conn, &stale));
    fill();
    ASSERT_EQ(DAL_OK, VEKInsert(cursor, &info, 1, values.data(), &count, nullptr)) << messages();
    EXPECT_EQ(0, cache_entry_count(link->conn, &stale));

    // With flush_on_update 0 the replies survive.
    ASSERT_EQ(DAL_OK, connect(";flush_on_update=0")) << messages();
    fill();
    ASSERT_EQ(DAL_OK, VEKInsert(cursor, &info, 1, values.data(), &count, nullptr)) << messages();
    EXPECT_EQ(2, cache_entry_count(link->conn, &stale));
}

}  // namespace
