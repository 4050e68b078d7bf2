// The fake SugarCRM server through a hand-written HTTP client: the token,
// metadata and paged-query requests in the forms the driver sends them.
#include <gtest/gtest.h>
#include <jansson.h>

#include <set>
#include <string>
#include <vector>

#include "util/fake_sugar.h"

namespace {

using tvtest::FakeSugar;
using tvtest::FakeSugarTest;

struct HttpReply {
    int status = 0;
    std::string head, body;
};

HttpReply parse_reply(const std::string& raw) {
    HttpReply r;
    size_t end = raw.find("\r\n\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return r;
    r.status = std::stoi(raw.substr(9, 3));
    r.head = raw.substr(0, end + 2);
    r.body = raw.substr(end + 4);
    return r;
}

// A data request written the way the driver writes it (note the bare LF after Host).
HttpReply data_request(int port, const std::string& method, const std::string& path,
                       const std::string& token, const std::string& body) {
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\nUser-Agent: tvhttp/1.0\r\n"
                      "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nAccept: application/json\r\n";
    if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
    req += "Connection: close\r\n\r\n" + body;
    return parse_reply(tvtest::raw_http_exchange(port, req));
}

struct Json {
    json_t* root = nullptr;
    explicit Json(const std::string& text) {
        json_error_t err;
        root = json_loads(text.c_str(), 0, &err);
    }
    ~Json() { json_decref(root); }
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
    json_t* get(const char* key) const { return json_object_get(root, key); }
};

class FakeSugarHttp : public FakeSugarTest {
protected:
    std::string login() {
        std::string form = "client_id=sugar&client_secret=&grant_type=password&password=" +
                           FakeSugar::password() + "&platform=base&username=" + FakeSugar::user();
        std::string req = "POST /rest/v11_4/oauth2/token HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "User-Agent: tvhttp/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: " + std::to_string(form.size()) +
                          "\r\nAccept: */*\r\nConnection: close\r\n\r\n" + form;
        HttpReply r = parse_reply(tvtest::raw_http_exchange(sugar().port(), req));
        EXPECT_EQ(r.status, 200) << r.body;
        Json j(r.body);
        const char* token = json_string_value(j.get("access_token"));
        return token ? token : "";
    }
};

TEST_F(FakeSugarHttp, TokenRequestInEachParameterForm) {
    std::string query_form = "POST /rest/v11_4/oauth2/token?client_id=sugar&client_secret=&grant_type=password"
                             "&password=asdf&platform=base&username=admin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n"
                             "Accept: */*\r\nConnection: close\r\n\r\n";
    HttpReply r = parse_reply(tvtest::raw_http_exchange(sugar().port(), query_form));
    ASSERT_EQ(r.status, 200) << r.body;
    Json j(r.body);
    EXPECT_TRUE(json_is_string(j.get("access_token")));
    EXPECT_TRUE(json_is_string(j.get("refresh_token")));
    EXPECT_EQ(json_integer_value(j.get("expires_in")), 3600);

    EXPECT_FALSE(login().empty());

    HttpReply json_form = data_request(sugar().port(), "POST", "/rest/v10/oauth2/token", "",
                                       R"({"grant_type":"password","username":"admin","password":"wrong",)"
                                       R"("client_id":"sugar","client_secret":""})");
    EXPECT_EQ(json_form.status, 401);
    Json fault(json_form.body);
    EXPECT_STREQ(json_string_value(fault.get("error")), "need_login");

    auto log = sugar().requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/rest/v11_4/oauth2/token");
    EXPECT_NE(log[0].query.find("grant_type=password"), std::string::npos);
    EXPECT_EQ(log[1].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_NE(log[1].body.find("username=admin"), std::string::npos);
}

TEST_F(FakeSugarHttp, MetadataCarriesModulesFieldsAndQuirks) {
    std::string token = login();
    HttpReply r = data_request(sugar().port(), "GET", "/rest/v11_4/metadata?type_filter=full_module_list,modules",
                               token, "");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.head.find("Content-Type: application/json"), std::string::npos);
    Json j(r.body);
    json_t* modules = j.get("modules");
    ASSERT_TRUE(json_is_object(modules));
    json_t* fields = json_object_get(json_object_get(modules, "Accounts"), "fields");
    ASSERT_TRUE(json_is_object(fields));
    struct {
        const char* field;
        const char* type;
    } expected[] = {{"id", "id"}, {"name", "name"}, {"date_modified", "datetime"}, {"deleted", "bool"},
                    {"credit_limit_c", "decimal"}, {"regions_c", "multienum"}, {"email", "email"},
                    {"contacts", "link"}, {"assigned_user_name", "relate"}, {"founded_c", "date"}};
    for (const auto& e : expected) {
        json_t* f = json_object_get(fields, e.field);
        ASSERT_TRUE(json_is_object(f)) << e.field;
        EXPECT_STREQ(json_string_value(json_object_get(f, "type")), e.type) << e.field;
        EXPECT_STREQ(json_string_value(json_object_get(f, "name")), e.field);
    }
    EXPECT_EQ(json_integer_value(json_object_get(json_object_get(fields, "name"), "len")), 150);
    EXPECT_TRUE(json_is_string(json_object_get(fields, "_hash")));
    EXPECT_TRUE(json_is_object(json_object_get(modules, "Audit")));
    EXPECT_TRUE(json_is_string(json_object_get(modules, "_hash")));
    json_t* home = json_object_get(modules, "Home");
    ASSERT_TRUE(json_is_object(home));
    EXPECT_EQ(json_object_get(home, "fields"), nullptr);

    HttpReply bad = data_request(sugar().port(), "GET", "/rest/v11_4/metadata", "not-a-token", "");
    EXPECT_EQ(bad.status, 401);
    Json fault(bad.body);
    EXPECT_STREQ(json_string_value(fault.get("error")), "invalid_grant");
    EXPECT_STREQ(json_string_value(fault.get("error_message")), "The access token provided is invalid.");
}

TEST_F(FakeSugarHttp, FilteredPagedQueryReturnsEveryMatchOnce) {
    std::string token = login();
    const std::string filter =
        R"([{"$or":[{"industry":{"$in":["Banking","Energy","Retail"]}},{"verified_c":{"$equals":true}}]}])";
    HttpReply count = data_request(sugar().port(), "POST", "/rest/v11_4/Accounts/filter/count", token,
                                   R"({"filter":)" + filter + "}");
    ASSERT_EQ(count.status, 200) << count.body;
    long long expected = json_integer_value(Json(count.body).get("record_count"));
    ASSERT_GT(expected, 7) << "the sample data should hold more than one page of matches";

    std::set<std::string> seen;
    long long offset = 0;
    int pages = 0;
    while (offset >= 0 && pages < 100) {
        std::string body = R"({"filter":)" + filter + R"(,"fields":"id,industry,verified_c","max_num":7)";
        if (offset > 0) body += R"(,"offset":)" + std::to_string(offset);
        body += "}";
        HttpReply r = data_request(sugar().port(), "GET", "/rest/v11_4/Accounts", token, body);
        ASSERT_EQ(r.status, 200) << r.body;
        Json page(r.body);
        json_t* records = page.get("records");
        ASSERT_TRUE(json_is_array(records));
        EXPECT_LE(json_array_size(records), 7u);
        size_t i;
        json_t* rec;
        json_array_foreach(records, i, rec) {
            std::string industry = json_string_value(json_object_get(rec, "industry"))
                                       ? json_string_value(json_object_get(rec, "industry"))
                                       : "";
            bool verified = json_is_true(json_object_get(rec, "verified_c"));
            EXPECT_TRUE(verified || industry == "Banking" || industry == "Energy" || industry == "Retail")
                << industry;
            EXPECT_TRUE(seen.insert(json_string_value(json_object_get(rec, "id"))).second)
                << "record returned twice";
            EXPECT_EQ(json_object_get(rec, "name"), nullptr) << "only the requested fields come back";
        }
        json_t* next = page.get("next_offset");
        ASSERT_TRUE(json_is_integer(next));
        offset = json_integer_value(next);
        ++pages;
    }
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(static_cast<long long>(seen.size()), expected);
    EXPECT_GT(pages, 1);

    auto log = sugar().requests();
    ASSERT_FALSE(log.empty());
    const auto& last = log.back();
    EXPECT_EQ(last.method, "GET");
    EXPECT_NE(last.head.find("Host: 127.0.0.1\nUser-Agent"), std::string::npos) << "head kept as sent";
    EXPECT_NE(last.body.find("\"max_num\":7"), std::string::npos);
    EXPECT_EQ(last.header("Authorization"), "Bearer " + token);
}

TEST_F(FakeSugarHttp, DatabaseIsTheOneServed) {
    // The file the server serves is the one tests may read as an oracle.
    EXPECT_EQ(tvtest::read_file(sugar().database_path()).substr(0, 15), "SQLite format 3");
    std::string token = login();
    HttpReply created = data_request(sugar().port(), "POST", "/rest/v11_4/Leads", token,
                                     R"({"last_name":"Oracle check"})");
    ASSERT_EQ(created.status, 200) << created.body;
    std::string stored = tvtest::read_file(sugar().database_path()) + tvtest::read_file(sugar().database_path() + "-wal");
    EXPECT_NE(stored.find("Oracle check"), std::string::npos);
}

TEST_F(FakeSugarHttp, FaultsApplyToTheMatchingRequestOnly) {
    std::string token = login();
    sugar().add_fault(R"({"mode":"status","status":500,"path":"/Contacts"})");
    HttpReply accounts = data_request(sugar().port(), "GET", "/rest/v11_4/Accounts", token, R"({"max_num":1})");
    EXPECT_EQ(accounts.status, 200);
    HttpReply contacts = data_request(sugar().port(), "GET", "/rest/v11_4/Contacts", token, R"({"max_num":1})");
    EXPECT_EQ(contacts.status, 500);
    HttpReply again = data_request(sugar().port(), "GET", "/rest/v11_4/Contacts", token, R"({"max_num":1})");
    EXPECT_EQ(again.status, 200) << "a fault is used once unless told otherwise";

    sugar().expire_tokens();
    HttpReply expired = data_request(sugar().port(), "GET", "/rest/v11_4/Contacts", token, "");
    EXPECT_EQ(expired.status, 401);
}

// With chunked replies switched on, the fixture still reads the request log
// (control replies keep Content-Length), and a huge_length fault still sends
// its Content-Length instead of being lost behind the chunked framing.
TEST_F(FakeSugarHttp, ChunkedSwitchLeavesControlAndLengthFaultsAlone) {
    std::string token = login();
    sugar().configure(R"({"chunked":true})");
    HttpReply chunked = data_request(sugar().port(), "GET", "/rest/v11_4/Accounts", token, R"({"max_num":1})");
    EXPECT_NE(chunked.head.find("Transfer-Encoding: chunked"), std::string::npos) << chunked.head;
    std::vector<tvtest::LoggedRequest> log;
    EXPECT_NO_THROW(log = sugar().requests());
    EXPECT_EQ(log.size(), 2u);
    sugar().add_fault(R"({"mode":"huge_length"})");
    HttpReply huge = data_request(sugar().port(), "GET", "/rest/v11_4/Accounts", token, R"({"max_num":1})");
    sugar().configure(R"({"chunked":false})");
    EXPECT_EQ(huge.status, 200);
    EXPECT_NE(huge.head.find("Content-Length: 99999999999999\r\n"), std::string::npos) << huge.head;
    EXPECT_EQ(huge.head.find("Transfer-Encoding"), std::string::npos) << huge.head;
}

}  // namespace
