// HTTP replies: the reader (status, headers, cookies, rate-limit counts,
// Content-Length, chunked and gzip bodies) and the JSON reply decoders.
#pragma once
#include <cstddef>
#include <cstdint>

#include "http/context.h"

struct json_t;

enum { SUGAR_CONTENT_OTHER = 0, SUGAR_CONTENT_HTML = 1, SUGAR_CONTENT_XML = 2, SUGAR_CONTENT_JSON = 3 };

struct SUGARRESPONSE : SUGARHEAD {
    char* body = nullptr;  // the body, followed by one NUL byte
    int status = 0;        // 0 when no status line was read
    int content_kind = 0;
    char* reason = nullptr;
    char* proxy_challenge = nullptr;
    char* location = nullptr;
    int minute_limit = 0;
    int32_t size = 0;  // body length in bytes
    int chunked = 0;
    int server_close = 0;
};

struct FAULTREPLY {
    char* code;
    char* message;
    char* extra;  // always none
};

struct QUERYREPLY {
    json_t* root;
    json_t* records;
    json_t* current;
    int32_t records_owned;
    unsigned char* work;  // 96 zero bytes for the link's use
};

// Largest header section and body the reader accepts.
constexpr size_t SUGAR_MAX_HEADER_BYTES = 64 * 1024;
constexpr size_t SUGAR_MAX_BODY_BYTES = 512u * 1024 * 1024;

// Reads one reply from the context's connection. None when no complete reply
// could be read (truncated, too large, corrupt compressed body).
SUGARRESPONSE* sugar_response_read(SUGARCONTEXT* context);
// Why the latest sugar_response_read gave none ("reply body ended after ...").
const char* sugar_last_read_error(const SUGARCONTEXT* context);
int sugar_read_line(SUGARCONTEXT* context, char* buffer, int size, int* length);
SUGARRESPONSE* sugar_new_response(SUGARCONTEXT* context);
void sugar_release_response(SUGARRESPONSE* response);
int sugar_response_code(const SUGARRESPONSE* response);
SUGARRESPONSE* sugar_duplicate_response(SUGARCONTEXT* context, const SUGARRESPONSE* response);

int sugar_response_decode_query_reply(const SUGARRESPONSE* response, QUERYREPLY** reply);
int sugar_response_decode_text_reply(const char* text, QUERYREPLY** reply);
// A reply around a tree already parsed; takes the caller's reference of root
// (released on failure too).
int sugar_query_reply_from_tree(json_t* root, QUERYREPLY** reply);
int sugar_response_decode_fault_reply(const SUGARRESPONSE* response, FAULTREPLY** reply);
void release_query_reply(QUERYREPLY* reply);
void release_fault_reply(FAULTREPLY* reply);

// Decodes a gzip (or zlib/raw deflate) body into a new heap block followed by
// a NUL; false on corrupt data, a bad CRC or an output above max_out.
bool sugar_inflate(const unsigned char* data, size_t length, bool gzip, size_t max_out,
                   unsigned char** out, size_t* out_length);
