// Decoding reply bodies: zlib inflation of gzip and deflate bodies, and the
// JSON query and fault replies.
#include <jansson.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/response.h"
#include "support/utf8_text.h"

namespace {

// Turns reply bodies into results callers can hold: compressed bytes become a NUL-terminated heap
// buffer, JSON becomes a query record, and a fault reply becomes a pair of heap strings.
// sugar_inflate chooses the stream format and run_inflate does the looping and growing. The query
// decoders all end in new_query_reply, which takes over the parsed tree, so the tree lives until
// release_query_reply. The fault decoder instead copies its strings and drops its tree at once.
// Decoders return 0 or -1 and leave a null result on failure.
bool only_zeros(const unsigned char* data, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (data[i]) return false;
    return true;
}

// One inflation run with the given window bits; false on corrupt or
// truncated data or an output above max_out.
bool run_inflate(const unsigned char* data, size_t length, int window_bits, bool gzip, size_t max_out,
                 unsigned char** out, size_t* out_length) {
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, window_bits) != Z_OK) return false;
    // The first guess is four times the input, at least 4096 and at most max_out: 10000 bytes
    // start with 40000. Comparing with max_out / 4 first keeps the product from overflowing.
    size_t capacity = length < max_out / 4 ? length * 4 : max_out;
    if (capacity < 4096) capacity = max_out < 4096 ? max_out : 4096;
    auto* buffer = static_cast<unsigned char*>(malloc(capacity + 1));
    size_t produced = 0;
    size_t consumed = 0;
    bool ok = buffer != nullptr;
    while (ok) {
        // zlib counts in 32-bit uInt, so each round offers at most 1 GiB. The pointers are rebuilt
        // from the offsets each round, which also copes with a buffer moved by realloc.
        size_t in_part = length - consumed > (1u << 30) ? (1u << 30) : length - consumed;
        size_t out_part = capacity - produced > (1u << 30) ? (1u << 30) : capacity - produced;
        zs.next_in = const_cast<unsigned char*>(data + consumed);
        zs.avail_in = static_cast<uInt>(in_part);
        zs.next_out = buffer + produced;
        zs.avail_out = static_cast<uInt>(out_part);
        int rc = inflate(&zs, Z_NO_FLUSH);
        consumed += in_part - zs.avail_in;
        produced += out_part - zs.avail_out;
        if (rc == Z_STREAM_END) {
            size_t rest = length - consumed;
            // gzip: further members follow, or padding zeros end the body
            if (gzip && rest >= 2 && data[consumed] == 0x1F && data[consumed + 1] == 0x8B) {
                // The reset keeps the window bits, and the next member's output is appended after
                // the bytes already produced.
                if (inflateReset(&zs) != Z_OK) ok = false;
                continue;
            }
            ok = rest == 0 || (gzip && only_zeros(data + consumed, rest));
            break;
        }
        // Z_BUF_ERROR only means that no progress was possible; the checks below tell a full
        // output from exhausted input.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            ok = false;
            break;
        }
        if (zs.avail_out == 0) {  // output full: grow within the bound
            if (capacity >= max_out) {
                ok = false;
                break;
            }
            size_t grown = capacity * 2 < max_out ? capacity * 2 : max_out;
            // A separate pointer keeps the old buffer reachable, so a failed realloc still frees
            // it below.
            auto* moved = static_cast<unsigned char*>(realloc(buffer, grown + 1));
            if (!moved) {
                ok = false;
                break;
            }
            buffer = moved;
            capacity = grown;
        } else if (consumed >= length) {
            ok = false;  // the input ended before the stream did
            break;
        }
    }
    inflateEnd(&zs);
    if (!ok) {
        free(buffer);
        return false;
    }
    // The extra byte of capacity + 1 holds this terminator even when the output is full;
    // out_length leaves it out.
    buffer[produced] = 0;
    *out = buffer;
    *out_length = produced;
    return true;
}

char* copy_text(const char* text) { return strdup(text ? text : ""); }

}  // namespace

bool sugar_inflate(const unsigned char* data, size_t length, bool gzip, size_t max_out, unsigned char** out,
                   size_t* out_length) {
    if (!data || !out || !out_length) return false;
    // Adding 16 makes zlib expect a gzip wrapper.
    if (gzip) return run_inflate(data, length, 16 + MAX_WBITS, true, max_out, out, out_length);
    // "deflate" is meant as the zlib format; some servers send raw deflate.
    if (run_inflate(data, length, MAX_WBITS, false, max_out, out, out_length)) return true;
    // Negative window bits select raw deflate. This run starts again at the first byte, the failed
    // one having freed its buffer.
    return run_inflate(data, length, -MAX_WBITS, false, max_out, out, out_length);
}

namespace {

// Owns root from the call on, even on failure, when it drops it; callers must not release it
// afterwards.
QUERYREPLY* new_query_reply(json_t* root) {
    auto* reply = static_cast<QUERYREPLY*>(calloc(1, sizeof(QUERYREPLY)));
    unsigned char* work = static_cast<unsigned char*>(calloc(1, 96));
    if (!reply || !work) {
        free(reply);
        free(work);
        json_decref(root);
        return nullptr;
    }
    reply->root = root;
    reply->work = work;
    return reply;
}

}  // namespace

int sugar_response_decode_query_reply(const SUGARRESPONSE* response, QUERYREPLY** reply) {
    *reply = nullptr;
    if (!response || !response->body) return -1;
    json_error_t error;
    json_t* root = json_loadb(response->body, static_cast<size_t>(response->size), 0, &error);
    if (!root) return -1;
    *reply = new_query_reply(root);
    return *reply ? 0 : -1;
}

int sugar_response_decode_text_reply(const char* text, QUERYREPLY** reply) {
    *reply = nullptr;
    if (!text) return -1;
    json_error_t error;
    json_t* root = json_loads(text, 0, &error);
    if (!root) return -1;
    *reply = new_query_reply(root);
    return *reply ? 0 : -1;
}

int sugar_query_reply_from_tree(json_t* root, QUERYREPLY** reply) {
    *reply = root ? new_query_reply(root) : nullptr;
    return *reply ? 0 : -1;
}

void release_query_reply(QUERYREPLY* reply) {
    if (!reply) return;
    // records is released separately only when it holds a reference of its own; otherwise only
    // root is dropped.
    if (reply->records_owned) json_decref(reply->records);
    json_decref(reply->root);
    free(reply->work);
    free(reply);
}

int sugar_response_decode_fault_reply(const SUGARRESPONSE* response, FAULTREPLY** reply) {
    *reply = nullptr;
    if (!response) return -1;
    auto* fault = static_cast<FAULTREPLY*>(calloc(1, sizeof(FAULTREPLY)));
    if (!fault) return -1;
    if (response->content_kind == SUGAR_CONTENT_JSON) {
        json_error_t error;
        json_t* root = response->body ? json_loadb(response->body, static_cast<size_t>(response->size), 0, &error)
                                      : nullptr;
        if (!root) {
            free(fault);
            return -1;
        }
        // Both strings belong to root and must be copied before json_decref. A missing or
        // non-string member gives null, hence the fallback texts.
        const char* code = json_string_value(json_object_get(root, "error"));
        const char* message = json_string_value(json_object_get(root, "error_message"));
        fault->code = copy_text(code ? code : "no code");
        std::string text = message ? message : "no message";
        // 900 bytes stay whole; 901 become at most 897 plus three dots.
        if (text.size() > 900) {
            // keep 897 bytes, not splitting a UTF-8 sequence
            size_t cut = 897;
            while (cut > 0 && utf8_is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
            text = text.substr(0, cut) + "...";
        }
        fault->message = copy_text(text.c_str());
        json_decref(root);
    } else {
        char code[48];
        snprintf(code, sizeof code, "return code %d", response->status);
        fault->code = copy_text(code);
        fault->message = copy_text(response->reason);
    }
    // copy_text turns null into an empty string, so null here means memory ran out.
    if (!fault->code || !fault->message) {
        release_fault_reply(fault);
        return -1;
    }
    *reply = fault;
    return 0;
}

void release_fault_reply(FAULTREPLY* reply) {
    if (!reply) return;
    free(reply->code);
    free(reply->message);
    free(reply->extra);
    free(reply);
}
