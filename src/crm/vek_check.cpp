// The connection test a setup tool calls without a connection handle
// (driver_test), the link's exports outside its slot table, and an indented
// printout of a JSON value for debugging.
#include "crm/vek_check.h"

#include <jansson.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crm/vek.h"
#include "http/connect.h"
#include "http/oauth.h"
#include "http/tls.h"

namespace {

// Field offsets of the connection test's input block (1024 bytes each).
enum : size_t {
    // The offsets below are multiples of this size, so each named field fills one whole slot. The
    // last one, at 13312, ends at 13312 + 1024 = 14336, which is DRIVER_TEST_INPUT_SIZE; a field
    // added behind it needs that constant raised too.
    FIELD_SIZE = 1024,
    FIELD_URI = 1024,
    FIELD_USER = 2048,
    FIELD_DOMAIN = 3072,
    FIELD_PASSWORD = 4096,
    FIELD_PROXY = 5120,
    FIELD_PROXY_USER = 6144,
    FIELD_PROXY_PASSWORD = 7168,
    FIELD_REST_VERSION = 9216,
    FIELD_PLATFORM = 10240,
    FIELD_CLIENT_ID = 11264,
    FIELD_CLIENT_SECRET = 12288,
    FIELD_CERT = 13312,
};

// A field of the block, read up to its zero byte but never past its end.
std::string field(const char* block, size_t offset) {
    const char* start = block + offset;
    return std::string(start, strnlen(start, FIELD_SIZE));
}

// Passing the text through "%s" keeps percent signs in a server's message from being read as
// format directives. Text longer than the output block is cut to 1023 characters plus the zero
// byte. With a null output the text is dropped and only the result reaches the caller.
int answer(char* output, int result, const char* text) {
    if (output) std::snprintf(output, DRIVER_TEST_OUTPUT_SIZE, "%s", text);
    return result;
}

// Splits a uri into its host fields; false without a host.
bool split(const std::string& uri, std::string* host, int* port, int* tls, std::string* path) {
    uint16_t p = 0;
    char* prefix = nullptr;
    // The prefix is requested only when the caller wants a path. Both returned strings belong to
    // this function and are freed below on success and failure alike, so the results are copied
    // out first.
    char* h = sugar_extract_host(uri.c_str(), &p, tls, path ? &prefix : nullptr);
    bool ok = h && *h;
    if (ok) {
        *host = h;
        *port = p;
        if (path) *path = prefix ? prefix : "";
    }
    std::free(h);
    std::free(prefix);
    return ok;
}

void print_indent(int level) {
    for (int i = 0; i < level; ++i) std::fputs("  ", stdout);
}

void print_value(json_t* value, int level) {
    print_indent(level);
    switch (json_typeof(value)) {
        case JSON_OBJECT: {
            size_t n = json_object_size(value);
            std::printf("JSON Object of %ld pair%s:\n", static_cast<long>(n), n == 1 ? "" : "s");
            const char* key = nullptr;
            json_t* member = nullptr;
            json_object_foreach(value, key, member) {
                print_indent(level + 1);
                std::printf("JSON Key: \"%s\"\n", key);
                print_value(member, level + 2);
            }
            break;
        }
        case JSON_ARRAY: {
            size_t n = json_array_size(value);
            std::printf("JSON Array of %ld element%s:\n", static_cast<long>(n), n == 1 ? "" : "s");
            size_t i = 0;
            json_t* element = nullptr;
            json_array_foreach(value, i, element) print_value(element, level + 1);
            break;
        }
        case JSON_STRING: std::printf("JSON String : \"%s\"\n", json_string_value(value)); break;
        case JSON_INTEGER:
            std::printf("JSON Integer: \"%" JSON_INTEGER_FORMAT "\"\n", json_integer_value(value));
            break;
        case JSON_REAL: std::printf("JSON Real: %f\n", json_real_value(value)); break;
        case JSON_TRUE: std::puts("JSON True"); break;
        case JSON_FALSE: std::puts("JSON False"); break;
        case JSON_NULL: std::puts("JSON Null"); break;
        default: std::fprintf(stderr, "unrecognized JSON type %d\n", static_cast<int>(json_typeof(value))); break;
    }
}

}  // namespace

extern "C" int driver_test(const char* input, char* output) {
    if (!input) return answer(output, 1, "unable to allocate Memory");
    VEKCONN* conn = new (std::nothrow) VEKCONN;  // no service callback: nothing is posted
    if (!conn) return answer(output, 1, "unable to allocate Memory");
    // Cleans up on every return from here on. The pointers stay null until their objects exist, so
    // an early return frees just the connection. The order matters: the socket is closed while its
    // context still exists, and the connection, which the context was created with, goes last.
    struct Release {
        VEKCONN* conn;
        SUGARCONTEXT* context = nullptr;
        SUGARSSL* tls = nullptr;
        ~Release() {
            if (context) {
                disconnect_if_needed(context);
                sugar_release_context(context);
            }
            if (tls) sugar_ssl_term(tls);
            delete conn;
        }
    } made{conn};

    const std::string uri = field(input, FIELD_URI);
    if (uri.empty()) return answer(output, 1, "URI MUST be supplied");
    std::string host, path, proxy_host;
    int port = 0, tls = 0, proxy_port = 0, proxy_tls = 0;
    if (!split(uri, &host, &port, &tls, &path)) return answer(output, 1, "unable to extract host from URI");
    const std::string proxy = field(input, FIELD_PROXY);
    if (!proxy.empty()) {
        std::string proxy_uri = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
        if (!split(proxy_uri, &proxy_host, &proxy_port, &proxy_tls, nullptr))
            return answer(output, 1, "unable to extract host from URI");
    }
    const std::string proxy_user = field(input, FIELD_PROXY_USER);
    const std::string proxy_password = field(input, FIELD_PROXY_PASSWORD);

    std::string user = field(input, FIELD_USER);
    const std::string domain = field(input, FIELD_DOMAIN);
    if (user.empty()) return answer(output, 1, "User MUST be supplied");
    // User "anna" with domain "sales" logs in as "anna@sales". The test for an empty user comes
    // first, since a domain alone would otherwise pass as "@sales".
    if (!domain.empty()) user += "@" + domain;
    const std::string password = field(input, FIELD_PASSWORD);
    if (password.empty()) return answer(output, 1, "Password MUST be supplied");
    std::string rest_version = field(input, FIELD_REST_VERSION);
    if (rest_version.empty()) rest_version = "v11_4";
    std::string platform = field(input, FIELD_PLATFORM);
    if (platform.empty()) platform = "base";

    // The OAuth client as a connection names it ("sugar" with an empty secret
    // unless given), and the CA file or directory a connection's "cert" names.
    std::string client_id = field(input, FIELD_CLIENT_ID);
    if (client_id.empty()) client_id = "sugar";
    const std::string client_secret = field(input, FIELD_CLIENT_SECRET);
    const std::string cert = field(input, FIELD_CERT);

    // The null last argument means there is no refresh token to start from, so the login has to
    // prove the user name and password.
    made.context = sugar_new_context2(conn, client_id.c_str(), client_secret.c_str(), nullptr);
    if (!made.context) return answer(output, 1, "unable to create SUGAR context");
    if (!cert.empty()) {
        // The context owns its CA location, so the old string is released before a new one takes
        // its place. An empty field keeps the context's own setting.
        sugar_release_string(made.context->ca_location);
        made.context->ca_location = sugar_create_string_from_cstr(cert.c_str());
    }
    // Only a uri that calls for TLS needs this; otherwise the endpoint's tls stays null. Storing
    // the result in made at once puts it under the same cleanup.
    if (tls) {
        made.tls = sugar_ssl_init();
        if (!made.tls) return answer(output, 1, "unable to create SUGAR context");
    }
    sugar_set_uri(made.context, uri.c_str());
    sugar_logging_state(made.context, 0);

    // The endpoint only borrows pointers into the local strings, which must stay alive and
    // unchanged until get_oauth2 returns. Empty optional texts become null, as in the endpoint a
    // regular connection builds.
    SUGARENDPOINT e;
    e.host = host.c_str();
    e.port = port;
    e.use_tls = tls;
    e.path = path.empty() ? nullptr : path.c_str();
    e.proxy_host = proxy_host.empty() ? nullptr : proxy_host.c_str();
    e.proxy_port = proxy_port;
    e.proxy_user = proxy_user.empty() ? nullptr : proxy_user.c_str();
    e.proxy_password = proxy_password.empty() ? nullptr : proxy_password.c_str();
    e.client_id = client_id.c_str();
    e.client_secret = client_secret.c_str();
    e.rest_version = rest_version.c_str();
    e.platform = platform.c_str();
    e.tls = made.tls;
    // Starts out empty so that a failure without a message still gives readable text. At most 511
    // characters follow the 39 of the prefix, which fits the output block.
    char message[512] = {0};
    if (get_oauth2(&e, made.context, message, sizeof message, user.c_str(), password.c_str()) != 0) {
        std::string text = std::string("Failed to obtain SugarCRM auth token: '") + message + "'";
        return answer(output, 1, text.c_str());
    }
    return answer(output, 0, "Connected and authenticated with Sugar");
}

// The null check is needed because print_value reads the type straight from the value. The caller
// keeps its reference.
void print_json(json_t* value) {
    if (value) print_value(value, 0);
}

void VEKSetTimeout(void*, int32_t) {}

int VEKCallProcedure() {
    std::puts("VEKCallProcedure");
    return 0;
}

int VEKGetArgInfo() {
    std::puts("VEKGetArgInfo");
    return 0;
}

int VEKGetProcInfo() {
    std::puts("VEKGetProcInfo");
    return 0;
}
