// Request records, the data-request writer, the reply cache key and percent
// coding.
#include "http/request.h"

#include <jansson.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "http/connect.h"
#include "http/log.h"
#include "http/oauth.h"
#include "http/tls.h"

namespace {

// Largest head (everything before the body) of a data request.
constexpr size_t kMaxHead = 32768;

// Null stays null, so optional fields can be copied without a test; other results are released
// with free.
char* heap_copy(const char* text) { return text ? strdup(text) : nullptr; }

// Null counts as having no line break, which lets optional fields be checked directly.
bool has_line_break(const char* text) { return text && strpbrk(text, "\r\n") != nullptr; }

// Builds a request for a path below the context's base URI and derives the Host value from that
// base. The four public target functions differ only in the method flag they pass, and a plain
// request passes none.
SUGARREQUEST* new_target(SUGARCONTEXT* context, const char* path, int post, int put, int del) {
    if (!context || !context->base_uri || !path) return nullptr;
    SUGARREQUEST* request = sugar_new_request(context);
    if (!request) return nullptr;
    std::string uri = context->base_uri;
    if (uri.empty() || uri.back() != '/') uri += '/';
    uri += path;
    request->uri = heap_copy(uri.c_str());
    uint16_t port = 0;
    int tls = 0;
    // The extracted host is a heap string owned here. It is freed once sugar_host_field has
    // combined it with port and scheme into the header value.
    if (char* host = sugar_extract_host(context->base_uri, &port, &tls, nullptr)) {
        request->host = heap_copy(sugar_host_field(host, port, tls).c_str());
        free(host);
    }
    request->post = post;
    request->put = put;
    request->del = del;
    // A target without its URI is useless to the writers, so the half-built record is released
    // through the normal path, which accepts null fields.
    if (!request->uri) {
        sugar_release_request(request);
        return nullptr;
    }
    return request;
}

// Takes URI and host from the caller as copies, without joining them to the context's base, and
// marks the record as a form.
SUGARREQUEST* new_form(SUGARCONTEXT* context, const char* uri, const char* host, int post, int put) {
    SUGARREQUEST* request = sugar_new_request(context);
    if (!request) return nullptr;
    request->uri = heap_copy(uri);
    request->host = heap_copy(host);
    request->form = 1;
    request->post = post;
    request->put = put;
    return request;
}

// The unreserved set of RFC 3986. Explicit ranges keep the answer independent of the locale, which
// isalnum would not.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Gives -1 for a non-digit, including the terminating NUL; from_rfc3986 relies on that to notice
// an escape cut off at the end of the text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The fields start from their default initialisers, then magic and parent are set. The record
// comes from new, so it must go back through sugar_release_request and not through free.
SUGARREQUEST* sugar_new_request(SUGARCONTEXT* context) {
    auto* request = new (std::nothrow) SUGARREQUEST;
    if (!request) return nullptr;
    request->magic = SUGAR_MAGIC_REQUEST;
    request->parent = context;
    return request;
}

SUGARREQUEST* sugar_new_request_target(SUGARCONTEXT* context, const char* path) {
    return new_target(context, path, 0, 0, 0);
}
SUGARREQUEST* sugar_new_post_target(SUGARCONTEXT* context, const char* path) {
    return new_target(context, path, 1, 0, 0);
}
SUGARREQUEST* sugar_new_put_target(SUGARCONTEXT* context, const char* path) {
    return new_target(context, path, 0, 1, 0);
}
SUGARREQUEST* sugar_new_delete_target(SUGARCONTEXT* context, const char* path) {
    return new_target(context, path, 0, 0, 1);
}
SUGARREQUEST* sugar_new_post(SUGARCONTEXT* context, const char* uri, const char* host) {
    return new_form(context, uri, host, 1, 0);
}
SUGARREQUEST* sugar_new_put(SUGARCONTEXT* context, const char* uri, const char* host) {
    return new_form(context, uri, host, 0, 1);
}
SUGARREQUEST* sugar_new_query(SUGARCONTEXT* context, const char* uri, const char* host) {
    return new_form(context, uri, host, 0, 0);
}

// The successor is read before the node is freed. Names and values belong to the node.
void release_param(SUGARPARAM* list) {
    while (list) {
        SUGARPARAM* next = list->next;
        free(list->name);
        free(list->value);
        free(list);
        list = next;
    }
}

void release_header(SUGARHEADER* list) {
    while (list) {
        SUGARHEADER* next = list->next;
        free(list->name);
        free(list->value);
        free(list);
        list = next;
    }
}

// Null is accepted. The strings and list nodes come from the malloc family and take free, while
// the record itself takes delete; the context is left alone.
void sugar_release_request(SUGARREQUEST* request) {
    if (!request) return;
    free(request->body);
    free(request->uri);
    free(request->host);
    free(request->basic_auth);
    release_param(request->params);
    release_header(request->headers);
    request->magic = 0;
    delete request;
}

char* sugar_request_set_uri(SUGARREQUEST* request, const char* text) { return sugar_replace_text(&request->uri, text); }
char* sugar_request_set_host(SUGARREQUEST* request, const char* text) {
    return sugar_replace_text(&request->host, text);
}
char* sugar_request_set_body(SUGARREQUEST* request, const char* text) {
    return sugar_replace_text(&request->body, text);
}
char* sugar_request_set_basic_auth(SUGARREQUEST* request, const char* text) {
    return sugar_replace_text(&request->basic_auth, text);
}

// Null text changes nothing and returns the current body, which may itself be null. The text must
// not lie inside the current body, because realloc may move that block before the copy.
char* sugar_request_append_body(SUGARREQUEST* request, const char* text) {
    if (!text) return request->body;
    if (!request->body) return sugar_request_set_body(request, text);
    size_t old_length = strlen(request->body), extra = strlen(text);
    char* grown = static_cast<char*>(realloc(request->body, old_length + extra + 1));
    // After a failed realloc the old block is still valid and still held by the request.
    if (!grown) return nullptr;
    // The extra byte copies the terminator too.
    memcpy(grown + old_length, text, extra + 1);
    request->body = grown;
    return grown;
}

// JSON_ENCODE_ANY admits bare values such as a string or number as well as objects and arrays. The
// old body is freed only after the new text exists, so a failure leaves it in place.
char* sugar_request_set_json_body(SUGARREQUEST* request, const json_t* value) {
    char* text = value ? json_dumps(value, JSON_ENCODE_ANY) : nullptr;
    if (!text) return nullptr;
    free(request->body);
    request->body = text;
    return text;
}

// Keeps one header per name, compared without case. A repeated name replaces the value in place
// and keeps the first spelling; a new one goes to the front, so the writer emits headers in
// reverse order of adding.
void sugar_add_header(SUGARREQUEST* request, const char* name, const char* value) {
    if (!request || !name || !value) return;
    for (SUGARHEADER* h = request->headers; h; h = h->next) {
        if (strcasecmp(h->name, name) == 0) {
            sugar_replace_text(&h->value, value);
            return;
        }
    }
    auto* header = static_cast<SUGARHEADER*>(malloc(sizeof(SUGARHEADER)));
    if (!header) return;
    header->name = heap_copy(name);
    header->value = heap_copy(value);
    header->next = request->headers;
    request->headers = header;
}

// Follows the same replace-or-prepend rule as sugar_add_header, and a repeated name also takes
// over the new skip flag.
void sugar_add_param(SUGARREQUEST* request, const char* name, const char* value, int skip) {
    if (!request || !name || !value) return;
    for (SUGARPARAM* p = request->params; p; p = p->next) {
        if (strcasecmp(p->name, name) == 0) {
            sugar_replace_text(&p->value, value);
            p->skip = skip;
            return;
        }
    }
    auto* param = static_cast<SUGARPARAM*>(malloc(sizeof(SUGARPARAM)));
    if (!param) return;
    param->name = heap_copy(name);
    param->value = heap_copy(value);
    param->skip = skip;
    param->next = request->params;
    request->params = param;
}

// Splits "a=1&b&c=2" at '&' and drops pieces without '='. Nodes are prepended, so this gives c=2,
// then a=1. Text is stored as found, without percent decoding, and the caller frees the list with
// release_param.
SUGARPARAM* extract_params(const char* text) {
    SUGARPARAM* list = nullptr;
    if (!text) return nullptr;
    const char* p = text;
    while (*p) {
        size_t length = strcspn(p, "&");
        const char* eq = static_cast<const char*>(memchr(p, '=', length));
        if (eq) {
            auto* param = static_cast<SUGARPARAM*>(malloc(sizeof(SUGARPARAM)));
            if (!param) break;
            param->name = strndup(p, static_cast<size_t>(eq - p));
            // The first '=' divides the piece, so "a=b=c" has length 5, eq at 1 and a value of 5 -
            // 1 - 1 = 3 characters, "b=c".
            param->value = strndup(eq + 1, length - static_cast<size_t>(eq - p) - 1);
            param->skip = 0;
            param->next = list;
            list = param;
        }
        p += length;
        if (*p == '&') ++p;
    }
    return list;
}

// Returns a pointer into the list, valid only as long as the node. On a list from extract_params a
// repeated name yields its last occurrence in the text, since that one stands first.
const char* find_param(const SUGARPARAM* list, const char* name) {
    for (; list; list = list->next)
        if (list->name && name && strcasecmp(list->name, name) == 0) return list->value;
    return nullptr;
}

// Lends the request's own body, possibly null; the caller must not free it.
int sugar_extract_body_from_post(const SUGARREQUEST* request, const char** body) {
    *body = request->body;
    return 0;
}

// Null text writes an empty string. The buffer must not overlap the text, because one input byte
// can become three.
char* to_rfc3986(const char* text, char* buffer) {
    char* out = buffer;
    static const char digits[] = "0123456789ABCDEF";
    // Bytes are read as unsigned so that the shift gives an index from 0 to 15: 0xE9 becomes
    // digits 14 and 9, "%E9".
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        if (is_unreserved(*p)) {
            *out++ = static_cast<char>(*p);
        } else {
            *out++ = '%';
            *out++ = digits[*p >> 4];
            *out++ = digits[*p & 15];
        }
    }
    *out = 0;
    return buffer;
}

// Allocates for the worst case, every byte escaped, then cuts the string to what was written. An
// embedded NUL ends the text.
std::string to_rfc3986(const std::string& text) {
    std::string out(text.size() * 3 + 1, '\0');
    to_rfc3986(text.c_str(), out.data());
    out.resize(strlen(out.c_str()));
    return out;
}

// The result is never longer than the text, so a buffer of strlen + 1 is enough, and decoding in
// place works. '+' is left alone. A bad escape empties the buffer before null is returned.
char* from_rfc3986(const char* text, char* buffer) {
    char* out = buffer;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '%') {
            int high = hex_value(p[1]);
            // The second digit is looked at only when the first is valid, so a trailing '%' does
            // not read past the terminator.
            int low = high < 0 ? -1 : hex_value(p[2]);
            if (high < 0 || low < 0) {
                *buffer = 0;
                return nullptr;
            }
            *out++ = static_cast<char>(high * 16 + low);
            p += 2;
        } else {
            *out++ = *p;
        }
    }
    *out = 0;
    return buffer;
}

// Returns a pointer into uri, not a copy. The scheme is skipped first, as its own slashes would
// otherwise match. Without a slash after the host the whole URI comes back.
const char* sugar_uri_path(const char* uri) {
    if (!uri) return "";
    const char* start = uri;
    if (strncmp(uri, "https://", 8) == 0)
        start = uri + 8;
    else if (strncmp(uri, "http://", 7) == 0)
        start = uri + 7;
    const char* slash = strchr(start, '/');
    return slash ? slash : uri;
}

// The flags have an order of precedence: post, then del, then put; with none set the request is a
// GET.
const char* sugar_request_method(const SUGARREQUEST* request) {
    if (request->post) return "POST";
    if (request->del) return "DELETE";
    if (request->put) return "PUT";
    return "GET";
}

// Parameters added as b=1 then a=2 give "b=1&a=2" unsorted and "a=2&b=1" sorted. Sorting compares
// bytes, so upper case comes before lower.
std::string sugar_joined_params(const SUGARREQUEST* request, bool sorted) {
    std::vector<const SUGARPARAM*> list;
    for (const SUGARPARAM* p = request->params; p; p = p->next)
        if (!p->skip) list.push_back(p);
    if (sorted)
        std::stable_sort(list.begin(), list.end(),
                         [](const SUGARPARAM* a, const SUGARPARAM* b) { return strcmp(a->name, b->name) < 0; });
    else
        std::reverse(list.begin(), list.end());  // new parameters stand at the front of the list
    std::string joined;
    for (const SUGARPARAM* p : list) {
        if (!joined.empty()) joined += '&';
        joined += to_rfc3986(std::string(p->name)) + "=" + to_rfc3986(std::string(p->value ? p->value : ""));
    }
    return joined;
}

// Sorting makes requests that differ only in the order of their parameters share one key. A GET is
// keyed by path alone, as in "GET /x?a=1"; other methods use the full URI and end with the
// protocol text. The body takes no part, and the format must stay stable between storing and
// looking up.
std::string sugar_extract_uri_from_post(const SUGARREQUEST* request) {
    std::string q = sugar_joined_params(request, true);
    const char* method = sugar_request_method(request);
    const char* uri = request->uri ? request->uri : "";
    std::string key;
    if (strcmp(method, "GET") == 0) {
        key = std::string("GET ") + sugar_uri_path(uri);
        if (!q.empty()) key += "?" + q;
    } else {
        key = std::string(method) + " " + uri;
        if (!q.empty()) key += "?" + q;
        key += " HTTP/1.1\r\n";
    }
    return key;
}

std::string sugar_cookie_line(const SUGARCONTEXT* context) {
    if (!context || !context->cookies) return "";
    std::string line = "Cookie:";
    for (const SUGARCOOKIE* c = context->cookies; c; c = c->next) {
        line += " " + c->name + "=" + c->value;
        if (c->next) line += ";";
    }
    return line + "\r\n";
}

// Assembles the head, then the body. On false, out is untouched: the context or URI is missing, a
// value contains a line break, or the head is too long. The request's parameters are not written
// here.
bool sugar_request_text(SUGARREQUEST* request, std::string* out) {
    SUGARCONTEXT* context = sugar_extract_context(request);
    if (!context || !request->uri) return false;
    const char* path = sugar_uri_path(request->uri);
    const char* host = request->host ? request->host : "";
    // Nothing the caller gives may break a header line.
    if (has_line_break(path) || has_line_break(host) || has_line_break(request->basic_auth) ||
        has_line_break(context->access_token))
        return false;
    for (const SUGARHEADER* h = request->headers; h; h = h->next)
        if (has_line_break(h->name) || has_line_break(h->value)) return false;
    for (const SUGARCOOKIE* c = context->cookies; c; c = c->next)
        if (c->name.find_first_of("\r\n") != std::string::npos || c->value.find_first_of("\r\n") != std::string::npos)
            return false;

    // The body is measured with strlen, so it is text up to its first NUL, and the same count is
    // announced and appended.
    size_t body_length = request->body ? strlen(request->body) : 0;
    std::string text;
    text.reserve(body_length + 1024);
    text += sugar_request_method(request);
    text += " ";
    text += path;
    text += " HTTP/1.1\r\n";
    text += "Host: ";
    text += host;
    text += "\r\n";
    text += "User-Agent: tvhttp/1.0\r\n";
    text += sugar_cookie_line(context);
    for (const SUGARHEADER* h = request->headers; h; h = h->next) text += std::string(h->name) + ": " + h->value + "\r\n";
    text += "Content-Type: application/json\r\n";
    text += "Content-Length: " + std::to_string(body_length) + "\r\n";
    text += "Accept: application/json\r\n";
    if (context->compression) text += "Accept-Encoding: gzip, deflate\r\n";
    // Exactly one Authorization line is written: Basic credentials win over the access token, and
    // the OAuth 1 header is built only when neither is set.
    if (request->basic_auth) {
        text += std::string("Authorization: Basic ") + request->basic_auth + "\r\n";
    } else if (context->access_token) {
        text += std::string("Authorization: Bearer ") + context->access_token + "\r\n";
    } else {
        char header[4096], params[4096];
        create_oauth_info(context, header, sizeof header, params, sizeof params, request->uri,
                          context->oauth1_callback, context->client_id, context->client_secret,
                          context->oauth1_token, context->oauth1_verifier, context->oauth1_token_secret);
        text += std::string("Authorization: ") + header + "\r\n";
    }
    if (!context->keep_open) text += "Connection: close\r\n";
    text += "\r\n";
    // Tested before the body is appended, so the limit applies to the head alone.
    if (text.size() > kMaxHead) return false;
    text.append(request->body ? request->body : "", body_length);
    *out = std::move(text);
    return true;
}

ssize_t sugar_request_post(SUGARREQUEST* request) {
    std::string text;
    if (!sugar_request_text(request, &text)) return -1;
    return sugar_ssl_send(sugar_extract_context(request), text.data(), text.size());
}

// Writes the full URI and the parameters, in order of adding, into the request line. Cookies and
// added headers are not sent on this route.
ssize_t sugar_request_get_query(SUGARREQUEST* request) {
    SUGARCONTEXT* context = sugar_extract_context(request);
    if (!context || !request->uri) return -1;
    // The parameters need no test here: percent coding turns a line break into %0D or %0A.
    if (has_line_break(request->uri) || has_line_break(request->host) || has_line_break(context->access_token))
        return -1;
    size_t body_length = request->body ? strlen(request->body) : 0;
    std::string q = sugar_joined_params(request, false);
    std::string text = std::string("GET ") + request->uri + "?" + q + " HTTP/1.1\r\n";
    text += std::string("Host: ") + (request->host ? request->host : "") + "\r\n";
    text += "Content-Length: " + std::to_string(body_length) + "\r\n";
    text += "Accept: application/json\r\n";
    if (context->compression) text += "Accept-Encoding: gzip, deflate\r\n";
    text += "User-Agent: tvHttp/1.0\r\n";
    if (context->access_token) text += std::string("Authorization: Bearer ") + context->access_token + "\r\n";
    text += "\r\n";
    text.append(request->body ? request->body : "", body_length);
    return sugar_ssl_send(context, text.data(), text.size());
}
