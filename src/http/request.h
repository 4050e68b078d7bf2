// HTTP requests to the CRM server: the SUGARREQUEST record, the data-request
// writer, the reply cache key and RFC 3986 percent coding.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "http/context.h"

struct json_t;

struct SUGARPARAM {
    char* name;
    char* value;
    int skip;  // non-zero leaves the parameter out of every encoded list
    SUGARPARAM* next;
};

struct SUGARHEADER {
    char* name;
    char* value;
    SUGARHEADER* next;
};

struct SUGARREQUEST : SUGARHEAD {
    char* uri = nullptr;   // full target URI
    char* host = nullptr;  // Host header value
    char* body = nullptr;
    char* basic_auth = nullptr;  // sent as "Basic" authorisation instead of a token
    int form = 0;
    int post = 0;
    int put = 0;
    int del = 0;
    SUGARPARAM* params = nullptr;
    SUGARHEADER* headers = nullptr;
};

SUGARREQUEST* sugar_new_request(SUGARCONTEXT* context);
SUGARREQUEST* sugar_new_request_target(SUGARCONTEXT* context, const char* path);
SUGARREQUEST* sugar_new_post_target(SUGARCONTEXT* context, const char* path);
SUGARREQUEST* sugar_new_put_target(SUGARCONTEXT* context, const char* path);
SUGARREQUEST* sugar_new_delete_target(SUGARCONTEXT* context, const char* path);
SUGARREQUEST* sugar_new_post(SUGARCONTEXT* context, const char* uri, const char* host);
SUGARREQUEST* sugar_new_put(SUGARCONTEXT* context, const char* uri, const char* host);
SUGARREQUEST* sugar_new_query(SUGARCONTEXT* context, const char* uri, const char* host);
void sugar_release_request(SUGARREQUEST* request);

char* sugar_request_set_uri(SUGARREQUEST* request, const char* text);
char* sugar_request_set_host(SUGARREQUEST* request, const char* text);
char* sugar_request_set_body(SUGARREQUEST* request, const char* text);
char* sugar_request_set_basic_auth(SUGARREQUEST* request, const char* text);
char* sugar_request_append_body(SUGARREQUEST* request, const char* text);
// Serialises the value (one line, ", " and ": " separators) as the body.
char* sugar_request_set_json_body(SUGARREQUEST* request, const json_t* value);

void sugar_add_header(SUGARREQUEST* request, const char* name, const char* value);
void sugar_add_param(SUGARREQUEST* request, const char* name, const char* value, int skip);
SUGARPARAM* extract_params(const char* text);
const char* find_param(const SUGARPARAM* list, const char* name);
void release_param(SUGARPARAM* list);
void release_header(SUGARHEADER* list);
int sugar_extract_body_from_post(const SUGARREQUEST* request, const char** body);
// The reply cache's key of the request (method, URI or path, parameters).
std::string sugar_extract_uri_from_post(const SUGARREQUEST* request);

// Percent coding. to_rfc3986 writes at most 3*strlen(text)+1 bytes.
char* to_rfc3986(const char* text, char* buffer);
std::string to_rfc3986(const std::string& text);
// Returns none when a '%' is not followed by two hex digits.
char* from_rfc3986(const char* text, char* buffer);

// The path of a target URI (from the first '/' after the scheme).
const char* sugar_uri_path(const char* uri);
// The request's method word.
const char* sugar_request_method(const SUGARREQUEST* request);
// The unskipped parameters, percent-encoded, joined by '&'; sorted by name
// when sorted is set, else in list order.
std::string sugar_joined_params(const SUGARREQUEST* request, bool sorted);
// "Cookie: a=1; b=2\r\n" for the context's jar, or empty.
std::string sugar_cookie_line(const SUGARCONTEXT* context);

// The data-request writer: the whole request in one send. Returns the send
// result (bytes sent, or negative).
ssize_t sugar_request_post(SUGARREQUEST* request);
// Builds the text sugar_request_post sends (tests and the benchmark).
bool sugar_request_text(SUGARREQUEST* request, std::string* out);
// GET with the form parameters in the query string.
ssize_t sugar_request_get_query(SUGARREQUEST* request);
