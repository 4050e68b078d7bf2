// OAuth2 tokens (password and refresh-token grants) over a connection of
// their own, the form-request writer, and the OAuth 1.0 signer.
#include "http/oauth.h"

#include <jansson.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "http/connect.h"
#include "http/log.h"
#include "http/response.h"
#include "http/tls.h"

namespace {

constexpr size_t kMaxFormRequest = 65536;

// The format may use none, one or both of the strings, since snprintf ignores surplus arguments. A
// long message is cut to fit and still terminated; a null or zero-sized buffer is skipped.
void set_message(char* message, size_t size, const char* format, const char* a = "", const char* b = "") {
    if (message && size) snprintf(message, size, format, a, b);
}

// Clearing a string only resets its length and leaves the bytes in memory. OPENSSL_cleanse
// overwrites them first, in a way the optimiser won't drop.
void wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

// TLS goes down first because its closing message still needs the open socket.
void close_exchange(SUGARCONTEXT* context) {
    sugar_ssl_disconnect(context);
    disconnect_from_socket(context);
}

}  // namespace

bool sugar_form_request_text(SUGARREQUEST* request, std::string* out) {
    SUGARCONTEXT* context = sugar_extract_context(request);
    if (!context || !request->uri) return false;
    const char* path = sugar_uri_path(request->uri);
    const char* host = request->host ? request->host : "";
    // A CR or LF in one of these values would end its line early and turn the rest into header
    // lines of its own, so the request is refused.
    if (strpbrk(path, "\r\n") || strpbrk(host, "\r\n") || (request->basic_auth && strpbrk(request->basic_auth, "\r\n")))
        return false;
    std::string q = sugar_joined_params(request, true);
    std::string body = request->body ? request->body : "";
    std::string text;
    if (request->post) {
        // The fields travel in the body, never in the URL.
        if (!q.empty()) body = body.empty() ? q : body + "&" + q;
        text = std::string("POST ") + path + " HTTP/1.1\r\n";
    } else if (!q.empty()) {
        // A path that already has a query is extended: "/a?x=1" with q "b=2" gives "/a?x=1&b=2",
        // while "/a" gives "/a?b=2".
        text = std::string("GET ") + path + (strchr(path, '?') ? "&" : "?") + q + " HTTP/1.1\r\n";
    } else {
        text = std::string("GET ") + path + " HTTP/1.1\r\n";
    }
    text += std::string("Host: ") + host + "\r\n";
    text += "User-Agent: tvhttp/1.0\r\n";
    // The cookie text is appended as it stands, so it has to bring its own CRLF or be empty.
    text += sugar_cookie_line(context);
    text += request->post ? "Content-Type: application/x-www-form-urlencoded\r\n"
                          : "Content-Type: text/xml; charset=utf-8\r\n";
    if (request->basic_auth) text += std::string("Authorization: Basic ") + request->basic_auth + "\r\n";
    // Counted only now, after the POST fields have been joined to the body; an earlier count would
    // cut the fields off at the server.
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "Accept: */*\r\n";
    text += "Connection: close\r\n";
    text += "\r\n";
    text += body;
    wipe(body);
    wipe(q);
    // The limit covers headers and body together, and exactly 65536 bytes still pass. On this and
    // the other false returns *out keeps its old content.
    if (text.size() > kMaxFormRequest) {
        wipe(text);
        return false;
    }
    *out = std::move(text);
    return true;
}

// Returns -1 when no text can be built, otherwise what the TLS layer's send reports. The text can
// hold a password or client secret, so it is wiped as soon as it is sent.
ssize_t sugar_auth_request_post_query_noa(SUGARREQUEST* request) {
    std::string text;
    if (!sugar_form_request_text(request, &text)) return -1;
    ssize_t sent = sugar_ssl_send(sugar_extract_context(request), text.data(), text.size());
    wipe(text);
    return sent;
}

// Requests marked as form go to the form writer. The rest are written here as a GET that still
// carries request->body, and their parameters, cookies and basic_auth are not sent.
ssize_t sugar_auth_request_post_noa(SUGARREQUEST* request) {
    if (request->form) return sugar_auth_request_post_query_noa(request);
    SUGARCONTEXT* context = sugar_extract_context(request);
    if (!context || !request->uri) return -1;
    const char* path = sugar_uri_path(request->uri);
    const char* host = request->host ? request->host : "";
    if (strpbrk(path, "\r\n") || strpbrk(host, "\r\n")) return -1;
    size_t body_length = request->body ? strlen(request->body) : 0;
    std::string text = std::string("GET ") + path + " HTTP/1.1\r\n";
    text += std::string("Host: ") + host + "\r\n";
    text += "User-Agent: tvhttp/1.0\r\n";
    text += "Content-Type: text/xml; charset=utf-8\r\n";
    text += "Content-Length: " + std::to_string(body_length) + "\r\n";
    text += "Accept: */*\r\n";
    text += "Connection: Keep-Alive\r\n";
    text += "\r\n";
    if (body_length) text += request->body;
    return sugar_ssl_send(context, text.data(), text.size());
}

int get_oauth2(const SUGARENDPOINT* endpoint, SUGARCONTEXT* context, char* message, size_t message_size,
               const char* user, const char* password) {
    if (message && message_size) message[0] = 0;
    // Reset first, so that after a failed connection the caller doesn't read the status of an
    // earlier token request.
    if (context) context->last_token_status = 0;
    if (!endpoint || !context || !endpoint->host) {
        set_message(message, message_size, "no server to ask for a token");
        return -1;
    }
    if (connect_to_socket(context, endpoint->host, endpoint->port, 0, endpoint->proxy_host, endpoint->proxy_port,
                          endpoint->proxy_user, endpoint->proxy_password) != 0) {
        set_message(message, message_size, "failed to connect to %s", endpoint->host);
        return -1;
    }
    if (endpoint->use_tls && sugar_ssl_handshake(context, endpoint->tls) != 0) {
        set_message(message, message_size, "TLS handshake with %s failed: %s", endpoint->host, context->last_error);
        disconnect_from_socket(context);
        return -1;
    }
    const char* scheme = endpoint->use_tls ? "https" : "http";
    std::string uri = std::string(scheme) + "://" + endpoint->host + "/";
    if (endpoint->path && *endpoint->path) uri += std::string(endpoint->path) + "/";
    uri += std::string("rest/") + (endpoint->rest_version ? endpoint->rest_version : "v11_4") + "/oauth2/token";
    const std::string host_field = sugar_host_field(endpoint->host, endpoint->port, endpoint->use_tls);
    SUGARREQUEST* request = sugar_new_post(context, uri.c_str(), host_field.c_str());
    if (!request) {
        set_message(message, message_size, "out of memory");
        close_exchange(context);
        return -1;
    }
    // The endpoint's client settings win over those in the context, separately for id and secret.
    // If neither side has one, an empty value is sent.
    const char* client_id = endpoint->client_id ? endpoint->client_id : context->client_id;
    const char* client_secret = endpoint->client_secret ? endpoint->client_secret : context->client_secret;
    // A stored refresh token takes precedence: user and password are then not sent at all. The
    // password grant is used only when the context holds no refresh token.
    if (context->refresh_token && *context->refresh_token) {
        sugar_add_param(request, "grant_type", "refresh_token", 0);
        sugar_add_param(request, "refresh_token", context->refresh_token, 0);
        sugar_add_param(request, "client_id", client_id ? client_id : "", 0);
        sugar_add_param(request, "client_secret", client_secret ? client_secret : "", 0);
    } else {
        sugar_add_param(request, "grant_type", "password", 0);
        sugar_add_param(request, "password", password ? password : "", 0);
        sugar_add_param(request, "username", user ? user : "", 0);
        sugar_add_param(request, "client_id", client_id ? client_id : "", 0);
        sugar_add_param(request, "client_secret", client_secret ? client_secret : "", 0);
        if (endpoint->platform && *endpoint->platform) sugar_add_param(request, "platform", endpoint->platform, 0);
    }
    // Kept in the context only while the exchange runs; it is wiped before the function returns.
    context->log_secret_password = password ? password : "";

    // One hold of the lock spans both send and read, so another user of the lock can't slip in
    // between and take this reply.
    lock_socket(context);
    ssize_t sent = sugar_auth_request_post_query_noa(request);
    // The parameters held the password: wipe them before freeing.
    for (SUGARPARAM* p = request->params; p; p = p->next)
        if (p->value) OPENSSL_cleanse(p->value, strlen(p->value));
    sugar_release_request(request);
    SUGARRESPONSE* reply = sent > 0 ? sugar_response_read(context) : nullptr;
    unlock_socket(context);

    // Stays -1 on every path except the one that stores a new access token.
    int result = -1;
    if (reply) context->last_token_status = reply->status;
    if (sent <= 0) {
        set_message(message, message_size, "failed to send the token request to %s", endpoint->host);
    } else if (!reply) {
        set_message(message, message_size, "no usable reply from %s (%s)", endpoint->host,
                    sugar_last_read_error(context));
    } else if (reply->status == 200) {
        json_error_t error;
        // The body is parsed by its length, so it needs no terminating zero. Jansson's getters
        // return null for a null root, which lets the lookup below run before root is checked.
        json_t* root = reply->body ? json_loadb(reply->body, static_cast<size_t>(reply->size), 0, &error) : nullptr;
        const char* access = json_string_value(json_object_get(root, "access_token"));
        if (!root || !json_is_object(root)) {
            set_message(message, message_size, "the token reply is not JSON");
        } else if (!access || !*access) {
            set_message(message, message_size, "the token reply holds no access_token");
        } else {
            const char* refresh = json_string_value(json_object_get(root, "refresh_token"));
            json_t* expires = json_object_get(root, "expires_in");
            // The lifetime is accepted as a JSON integer, a numeric string or a real number.
            // Anything else, including a missing field, counts as 0.
            long long expires_in = json_is_integer(expires) ? json_integer_value(expires)
                                   : json_is_string(expires) ? atoll(json_string_value(expires))
                                   : json_is_real(expires)   ? static_cast<long long>(json_real_value(expires))
                                                             : 0;
            // access and refresh point into the JSON tree, so they are copied before json_decref
            // frees it. The old tokens are then overwritten before being freed. A reply without a
            // refresh token clears the stored one, which sends the next call back to the password
            // grant.
            char* old_access = context->access_token;
            char* old_refresh = context->refresh_token;
            context->access_token = strdup(access);
            context->refresh_token = refresh ? strdup(refresh) : nullptr;
            if (old_access) OPENSSL_cleanse(old_access, strlen(old_access));
            if (old_refresh) OPENSSL_cleanse(old_refresh, strlen(old_refresh));
            free(old_access);
            free(old_refresh);
            // The token counts as expired 30 seconds early, so it doesn't run out while a request
            // is under way. With expires_in 3600 the expiry is now + 3570; without one it is now -
            // 30, already past.
            context->token_expiry = static_cast<int64_t>(time(nullptr)) + expires_in - 30;
            result = context->access_token ? 0 : -1;
            if (result) set_message(message, message_size, "out of memory");
        }
        json_decref(root);
    } else if (reply->status >= 300 && reply->status <= 499) {
        // For redirects and client errors the server's own code and text are preferred. If the
        // body isn't JSON or can't be decoded as a fault, the status line has to do.
        FAULTREPLY* fault = nullptr;
        if (reply->content_kind == SUGAR_CONTENT_JSON && sugar_response_decode_fault_reply(reply, &fault) == 0) {
            set_message(message, message_size, "%s: %s", fault->code, fault->message);
            release_fault_reply(fault);
        } else {
            // set_message takes only strings, so the number is turned into text first.
            char status[16];
            snprintf(status, sizeof status, "%d", reply->status);
            set_message(message, message_size, "server response %s %s", status, reply->reason ? reply->reason : "");
        }
    } else {
        // Reached by a status below 300 other than 200, and by 500 and above.
        char text[64];
        snprintf(text, sizeof text, "unexpected code %d", reply->status);
        set_message(message, message_size, "%s", text);
    }
    // The body may hold the new tokens in clear, so it is overwritten before release. This has to
    // follow the branches above, which still read from the reply.
    if (reply && reply->body) OPENSSL_cleanse(reply->body, static_cast<size_t>(reply->size));
    sugar_release_response(reply);
    wipe(context->log_secret_password);
    close_exchange(context);
    return result;
}

// OAuth 1.0.

namespace {

// Guards the two values below, which generate_nonce must read and change as one step.
std::mutex nonce_lock;
time_t nonce_second = 0;
unsigned long nonce_counter = 0;

// A null pointer is encoded as an empty string, so optional arguments can be passed straight in.
std::string enc(const char* text) { return to_rfc3986(std::string(text ? text : "")); }

}  // namespace

// Joins the time in 16 hex digits with a counter in 8, so calls within one second still differ. At
// second 1700000000 the first call gives "000000006553f10000000000" and the next one ends in 1.
// The buffer needs at least 25 bytes, including the terminator. The second goes to *now as well,
// so that timestamp and nonce agree.
char* generate_nonce(char* buffer, time_t* now) {
    time_t second = time(nullptr);
    unsigned long counter;
    {
        std::lock_guard<std::mutex> hold(nonce_lock);
        if (second == nonce_second) {
            counter = ++nonce_counter;
        } else {
            nonce_second = second;
            nonce_counter = 0;
            counter = 0;
        }
    }
    snprintf(buffer, 25, "%016lx%08lx", static_cast<unsigned long>(second), counter & 0xFFFFFFFFul);
    if (now) *now = second;
    return buffer;
}

void create_oauth_info(SUGARCONTEXT*, char* header, size_t header_size, char* params, size_t params_size,
                       const char* uri, const char* callback, const char* consumer_key, const char* consumer_secret,
                       const char* token, const char* verifier, const char* token_secret) {
    char nonce[32];
    time_t now;
    generate_nonce(nonce, &now);
    std::string timestamp = std::to_string(static_cast<unsigned long>(now));
    bool has_token = token && *token;
    // A callback belongs to the step before a token exists, so it is ignored once a token is
    // given.
    bool has_callback = !has_token && callback && *callback;
    bool has_verifier = verifier && *verifier;

    std::string p;
    // The signature covers the parameters in name order, from oauth_callback to oauth_version. A
    // new one must go in at its alphabetical place, or the server computes a different signature.
    if (has_callback) p += "oauth_callback=" + enc(callback) + "&";
    p += "oauth_consumer_key=" + enc(consumer_key) + "&";
    p += "oauth_nonce=" + enc(nonce) + "&";
    p += "oauth_signature_method=" + enc("HMAC-SHA1") + "&";
    p += "oauth_timestamp=" + enc(timestamp.c_str()) + "&";
    if (has_token) p += "oauth_token=" + enc(token) + "&";
    if (has_verifier) p += "oauth_verifier=" + enc(verifier) + "&";
    p += "oauth_version=" + enc("1.0");

    // The values in p are already encoded and are encoded again here as part of the whole string,
    // as OAuth 1.0 requires: a blank becomes "%20" and then "%2520". The method is fixed, so the
    // signature fits only a GET.
    std::string base = "GET&" + enc(uri) + "&" + enc(p.c_str());
    // The "&" stays even when there is no token secret; the key is then the consumer secret
    // followed by a bare "&".
    std::string key = enc(consumer_secret) + "&" + (token_secret && *token_secret ? enc(token_secret) : "");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(base.data()),
         base.size(), digest, &digest_length);
    OPENSSL_cleanse(key.data(), key.size());
    // A SHA-1 digest has 20 bytes, which base64 turns into 28 characters. EVP_EncodeBlock adds a
    // terminating zero, so enc can take the result as a C string.
    char signature[64];
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(signature), digest, static_cast<int>(digest_length));

    // Order is free in the header, unlike in the signed string, but the values must match the ones
    // signed above.
    std::string h = "OAuth oauth_consumer_key=\"" + enc(consumer_key) + "\", ";
    h += "oauth_signature_method=\"" + enc("HMAC-SHA1") + "\", ";
    h += "oauth_signature=\"" + enc(signature) + "\", ";
    h += "oauth_timestamp=\"" + enc(timestamp.c_str()) + "\", ";
    h += "oauth_nonce=\"" + enc(nonce) + "\", ";
    if (has_callback)
        h += "oauth_callback=\"" + enc(callback) + "\", ";
    else if (has_token)
        h += "oauth_token=\"" + enc(token) + "\", ";
    if (has_verifier) h += "oauth_verifier=\"" + enc(verifier) + "\", ";
    h += "oauth_version=\"" + enc("1.0") + "\"";
    // Output longer than the buffer is cut and still terminated. Either output can be skipped by
    // passing null or size 0.
    if (header && header_size) snprintf(header, header_size, "%s", h.c_str());
    if (params && params_size) snprintf(params, params_size, "%s", p.c_str());
}
