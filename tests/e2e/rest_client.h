// The fake SugarCRM server's REST interface as its administrator uses it,
// outside the driver: what the server holds, to check a change against.
#pragma once
#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "util/fake_sugar.h"
#include "util/test_util.h"

namespace e2e {

// A parsed JSON document (owned).
class JsonDoc {
public:
    explicit JsonDoc(const std::string& text) {
        json_error_t error;
        root_ = json_loads(text.c_str(), JSON_DECODE_ANY | JSON_ALLOW_NUL, &error);
    }
    ~JsonDoc() { json_decref(root_); }
    JsonDoc(const JsonDoc&) = delete;
    JsonDoc& operator=(const JsonDoc&) = delete;
    json_t* root() const { return root_; }
    // The result is borrowed from the document: it must not be released, and it is gone once the
    // JsonDoc is destroyed.
    json_t* get(const char* key) const { return json_object_get(root_, key); }

private:
    json_t* root_ = nullptr;
};

class RestClient {
public:
    explicit RestClient(tvtest::FakeSugar& sugar) : sugar_(sugar) {}

    // Status and body of one request.
    std::pair<int, std::string> call(const std::string& method, const std::string& path,
                                     const std::string& json_body = "") {
        // Logs in on first use and again when the server has moved to another port, since the
        // token came from the server on the old one. A failed login leaves token_ empty, so the
        // next call tries again.
        if (token_.empty() || port_ != sugar_.port()) login();
        std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                              "OAuth-Token: " + token_ + "\r\n";
        if (!json_body.empty())
            request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(json_body.size()) +
                       "\r\n";
        return exchange(request + "\r\n" + json_body);
    }
    // The record as the server holds it ("" when it has none).
    std::string record(const std::string& module, const std::string& id) {
        auto [status, body] = call("GET", "/rest/v11_4/" + module + "/" + id);
        return status == 200 ? body : "";
    }

private:
    // Fetches a token with the password grant. It goes through exchange() directly, because call()
    // would come back here while token_ is empty.
    void login() {
        port_ = sugar_.port();
        const std::string form = "grant_type=password&client_id=sugar&client_secret=&username=" +
                                 tvtest::FakeSugar::user() + "&password=" + tvtest::FakeSugar::password();
        auto [status, body] = exchange("POST /rest/v11_4/oauth2/token HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "Connection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                       "Content-Length: " +
                                       std::to_string(form.size()) + "\r\n\r\n" + form);
        JsonDoc reply(body);
        const char* token = json_string_value(reply.get("access_token"));
        EXPECT_NE(nullptr, token) << status << " " << body;
        // Copies the token, since its characters belong to reply and go away with it.
        token_ = token ? token : "";
    }
    // Sends the request as given and splits the reply. The status is the three characters at
    // offset 9, so "HTTP/1.1 200 OK" gives 200; a reply of 12 bytes or fewer gives 0. The body is
    // what follows the first empty line, or "" when there is none.
    std::pair<int, std::string> exchange(const std::string& request) {
        const std::string reply = tvtest::raw_http_exchange(sugar_.port(), request);
        const size_t head = reply.find("\r\n\r\n");
        const int status = reply.size() > 12 ? std::atoi(reply.substr(9, 3).c_str()) : 0;
        return {status, head == std::string::npos ? "" : reply.substr(head + 4)};
    }

    tvtest::FakeSugar& sugar_;
    std::string token_;
    int port_ = 0;
};

}  // namespace e2e
