// The reply reader: status line, headers, cookies, rate-limit counts and the
// body (Content-Length, chunked, or up to the end of the stream), inflated
// when it is gzip or deflate coded. A reply that is cut short, too large or
// corrupt is refused as a whole, never handed on in part.
#include "http/response.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "http/log.h"
#include "http/tls.h"

namespace {

// Reads one HTTP/1.x reply from the context's connection into a heap record, or returns null.
// sugar_response_read drives the work: Reader buffers the connection, and read_header_line spreads
// each header over the response, the local Head, the cookie jar and the owner's rate counts. The
// framing found there decides how the body is gathered, after which it is inflated or copied into
// the response. A faulty reply leaves its reason in the context's read_error and goes through
// refuse. Last, the reader's end position decides whether the connection may stay open.
constexpr size_t kMaxLine = 1023;
constexpr size_t kMaxCookies = 64;
constexpr size_t kMaxCookieBytes = 4096;

enum class Coding { None, Gzip, Deflate };

// Buffered reading of one reply from the context's connection. The
// connection carries this one reply, so reading ahead loses nothing.
class Reader {
public:
    // The context is borrowed and must outlive the reader.
    explicit Reader(SUGARCONTEXT* context) : context_(context) {}

    // One line without its CR/LF, at most max characters (the rest stays for
    // the next line). 1: a line; 0: end of stream before any byte; -1: failure
    // before any byte.
    int line(std::string* out, size_t max) {
        out->clear();
        for (;;) {
            // Text gathered before the stream stopped is still handed over as a line. End and
            // failure are told apart only when there is nothing to hand over.
            if (pos_ == end_ && !fill()) return out->empty() && !saw_cr_ ? (failed_ ? -1 : 0) : 1;
            unsigned char c = buffer_[pos_++];
            // CR is dropped wherever it stands, so lines ending in CRLF and in a bare LF read the
            // same.
            if (c == '\r') {
                saw_cr_ = true;
                continue;
            }
            if (c == '\n') {
                saw_cr_ = false;
                return 1;
            }
            out->push_back(static_cast<char>(c));
            if (out->size() >= max) return 1;
        }
    }

    // Exactly length bytes into target; false when the stream ends first.
    bool read(char* target, size_t length) {
        // Buffered bytes are used up first. Only then may the connection be read again, or the
        // body would arrive out of order.
        while (length) {
            if (pos_ < end_) {
                size_t n = end_ - pos_ < length ? end_ - pos_ : length;
                memcpy(target, buffer_ + pos_, n);
                pos_ += n;
                target += n;
                length -= n;
                continue;
            }
            if (eof_ || failed_) return false;
            if (length >= sizeof buffer_) {  // large parts go straight to their place
                // A read may return fewer bytes than asked, so the loop goes on from the new
                // target until length reaches zero.
                ssize_t n = sugar_ssl_read(context_, target, length);
                if (n <= 0) {
                    (n == 0 ? eof_ : failed_) = true;
                    return false;
                }
                target += n;
                length -= static_cast<size_t>(n);
            } else if (!fill()) {
                return false;
            }
        }
        return true;
    }

    // Everything up to the end of the stream, at most max bytes.
    bool read_to_end(std::string* out, size_t max) {
        for (;;) {
            out->append(reinterpret_cast<char*>(buffer_ + pos_), end_ - pos_);
            pos_ = end_;
            // Tested after appending, so out can exceed max by up to one buffer before it is
            // refused. A false result covers both an oversized body and a failed read; failed()
            // tells them apart.
            if (out->size() > max) return false;
            // Here the end of the stream is the normal end of the body, so only a failure counts
            // against it.
            if (!fill()) return !failed_;
        }
    }

    bool failed() const { return failed_; }
    // True when the reply ended exactly where the bytes read did, on a
    // connection that is still open: it can carry another exchange.
    bool clean_end() const { return pos_ == end_ && !eof_ && !failed_; }
    // True when not a byte came.
    bool nothing_read() const { return !started_; }

private:
    // Overwrites the buffer from its start, so it may be called only when pos_ has reached end_.
    // Once the stream has ended or failed, the flag stays set and the connection is not read
    // again.
    bool fill() {
        if (eof_ || failed_) return false;
        ssize_t n = sugar_ssl_read(context_, buffer_, sizeof buffer_);
        if (n > 0) {
            pos_ = 0;
            end_ = static_cast<size_t>(n);
            started_ = true;
            return true;
        }
        (n == 0 ? eof_ : failed_) = true;
        return false;
    }

    SUGARCONTEXT* context_;
    // This array makes the object larger than 64 KiB, which is why sugar_response_read places it
    // on the heap.
    unsigned char buffer_[64 * 1024];
    // The unread bytes are those from pos_ up to, but not including, end_.
    size_t pos_ = 0, end_ = 0;
    bool eof_ = false, failed_ = false, saw_cr_ = false, started_ = false;
};

// Strips blanks and tabs only; text made of nothing else becomes empty.
std::string trim(const std::string& text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

// Compares just the prefix, so "text/html; charset=utf-8" matches "text/html".
bool starts_nocase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

// Looks for a whole item in a comma-separated value: "keep-alive, Close" contains close, while
// "closed" does not.
bool has_token(const std::string& value, const char* token) {
    size_t n = strlen(token);
    size_t p = 0;
    while (p < value.size()) {
        size_t comma = value.find(',', p);
        if (comma == std::string::npos) comma = value.size();
        std::string item = trim(value.substr(p, comma - p));
        if (item.size() == n && strncasecmp(item.c_str(), token, n) == 0) return true;
        p = comma + 1;
    }
    return false;
}

// A decimal count without sign or junk; false when it is not one or too large.
bool parse_size(const std::string& text, unsigned long long* out) {
    if (text.empty()) return false;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit stops a long run of digits early instead of letting the value
        // wrap.
        if (value > SUGAR_MAX_BODY_BYTES) return false;
    }
    *out = value;
    return true;
}

// Applies one Set-Cookie value to the jar. Only the name and value are kept, and attributes after
// the first ';' are ignored. An empty value removes the cookie, a known name is updated, and a new
// one goes to the front.
void update_cookie_jar(SUGARCONTEXT* context, const std::string& value) {
    size_t eq = value.find('=');
    if (eq == std::string::npos) return;
    std::string name = trim(value.substr(0, eq));
    // In "sid=abc; Path=/" the '=' is at 3 and the ';' at 7, so the value is 7 - 3 - 1 = 3
    // characters long. The search for ';' starts at the '='.
    std::string cookie = value.substr(eq + 1, value.find(';', eq) == std::string::npos ? std::string::npos
                                                                                        : value.find(';', eq) - eq - 1);
    cookie = trim(cookie);
    // A nameless or oversized cookie is ignored as a whole, and an existing one of that name keeps
    // its value.
    if (name.empty() || name.size() + cookie.size() > kMaxCookieBytes) return;
    // link addresses the pointer that leads to the current cookie, so the first entry is removed
    // in the same way as a later one.
    SUGARCOOKIE** link = &context->cookies;
    size_t count = 0;
    for (SUGARCOOKIE* c = context->cookies; c; c = c->next, ++count) {
        if (c->name == name) {
            if (cookie.empty()) {
                *link = c->next;
                delete c;
            } else {
                c->value = cookie;
            }
            return;
        }
        link = &c->next;
    }
    // The loop ran to the end, so count is the size of the jar. A full jar refuses new names but
    // still updates or removes known ones.
    if (cookie.empty() || count >= kMaxCookies) return;
    auto* fresh = new (std::nothrow) SUGARCOOKIE;
    if (!fresh) return;
    fresh->name = name;
    fresh->value = cookie;
    fresh->next = context->cookies;
    context->cookies = fresh;
}

// Facts about the body's framing and coding that matter only while the reply is being read; a
// fresh one is started for each head.
struct Head {
    bool has_length = false;
    unsigned long long length = 0;
    bool bad_length = false;
    Coding coding = Coding::None;
};

// Handles one line of the head. A line beginning with "HTTP" is taken as the status line, and a
// line without a colon is ignored.
void read_header_line(SUGARCONTEXT* context, SUGARRESPONSE* response, Head* head, const std::string& line) {
    if (line.size() > 4 && line.compare(0, 4, "HTTP") == 0) {
        if (line.compare(0, 8, "HTTP/1.0") == 0) response->server_close = 1;  // 1.0 closes by default
        size_t blank = line.find(' ');
        if (blank == std::string::npos) return;
        // For "HTTP/1.1 404 Not Found" the first blank is at 8, atoi stops after 404, and the
        // reason starts behind the second blank. A line without a reason gives an empty string.
        response->status = atoi(line.c_str() + blank + 1);
        // An impossible code becomes 0, which the caller refuses as a missing status line.
        if (response->status < 0 || response->status > 999) response->status = 0;
        size_t reason = line.find(' ', blank + 1);
        // An interim reply may have stored a reason in this same record already.
        free(response->reason);
        response->reason = strdup(reason == std::string::npos ? "" : line.c_str() + reason + 1);
        return;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) return;
    std::string name = trim(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    const char* n = name.c_str();
    // Only the start of the value counts, so parameters such as a charset do not matter. The fault
    // decoder later depends on this kind to choose between JSON and the status line.
    if (strcasecmp(n, "Content-Type") == 0) {
        response->content_kind = starts_nocase(value, "text/html")          ? SUGAR_CONTENT_HTML
                                 : starts_nocase(value, "text/xml")         ? SUGAR_CONTENT_XML
                                 : starts_nocase(value, "application/json") ? SUGAR_CONTENT_JSON
                                                                            : SUGAR_CONTENT_OTHER;
    } else if (strcasecmp(n, "Content-Length") == 0) {
        unsigned long long size = 0;
        // Repeated lengths are accepted while they agree. An unreadable value or a disagreement
        // sets bad_length, which later lines do not clear.
        if (!parse_size(value, &size) || (head->has_length && size != head->length)) head->bad_length = true;
        head->has_length = true;
        head->length = size;
    } else if (strcasecmp(n, "Transfer-Encoding") == 0) {
        if (has_token(value, "chunked")) response->chunked = 1;
    } else if (strcasecmp(n, "Connection") == 0) {
        if (has_token(value, "close")) response->server_close = 1;
    } else if (strcasecmp(n, "Location") == 0) {
        free(response->location);
        response->location = strdup(value.c_str());
    } else if (strcasecmp(n, "X-Rate-Limit-Problem") == 0) {
        if (starts_nocase(value, "Minute")) response->minute_limit = 1;
    } else if (strcasecmp(n, "X-MinLimit-Remaining") == 0) {
        // The count goes straight to the owner, when there is one, before it is known whether the
        // whole reply will be accepted.
        if (SugarOwner* owner = sugar_context_owner(context)) owner->sugar_minute_remaining(atoi(value.c_str()));
    } else if (strcasecmp(n, "X-DayLimit-Remaining") == 0) {
        if (SugarOwner* owner = sugar_context_owner(context)) owner->sugar_day_remaining(atoi(value.c_str()));
    } else if (strcasecmp(n, "Content-Encoding") == 0) {
        if (strcasecmp(value.c_str(), "gzip") == 0 || strcasecmp(value.c_str(), "x-gzip") == 0)
            head->coding = Coding::Gzip;
        else if (strcasecmp(value.c_str(), "deflate") == 0)
            head->coding = Coding::Deflate;
        else
            head->coding = Coding::None;
    } else if (strcasecmp(n, "Set-Cookie") == 0) {
        // Cookies likewise take effect at once, and stay in the jar even if the body is refused
        // later.
        update_cookie_jar(context, value);
    }
}

// A chunk-size line: hex digits, then optional blanks and extensions.
bool parse_chunk_size(const std::string& line, unsigned long long* out) {
    unsigned long long value = 0;
    size_t i = 0;
    for (; i < line.size(); ++i) {
        char c = line[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) break;
        // "1A" gives 1, then 1 * 16 + 10 = 26. The bound is tested at each digit, as in
        // parse_size.
        value = value * 16 + static_cast<unsigned>(digit);
        if (value > SUGAR_MAX_BODY_BYTES) return false;
    }
    // At least one digit is required, so an empty line is not mistaken for the closing zero chunk.
    if (i == 0) return false;
    // After the digits only blanks may stand before a ';'. "1A ;x" passes and "1A x" does not; the
    // extension itself is not examined.
    for (; i < line.size(); ++i)
        if (line[i] == ';') break;
        else if (line[i] != ' ' && line[i] != '\t') return false;
    *out = value;
    return true;
}

// Why the latest reply was refused, for the caller's message.
void set_read_error(SUGARCONTEXT* context, const char* format, long long a = 0, long long b = 0) {
    // The text is formatted once, then both stored, cut to the size of read_error, and logged.
    // Formats may use up to two long long values; those left over are ignored.
    char text[256];
    snprintf(text, sizeof text, format, a, b);
    snprintf(context->read_error, sizeof context->read_error, "%s", text);
    SUGAR_LOG(context, SUGAR_SRC_RESPONSE, SUGAR_LOG_ERROR, "%s", text);
}

// Lets an error path release the record and return null in one statement.
SUGARRESPONSE* refuse(SUGARRESPONSE* response) {
    sugar_release_response(response);
    return nullptr;
}

// Takes the body text into the response (NUL-terminated).
bool store_body(SUGARRESPONSE* response, const std::string& body) {
    // The old body is freed only after the new block exists. The extra byte is for the terminator,
    // which size does not count.
    char* block = static_cast<char*>(malloc(body.size() + 1));
    if (!block) return false;
    memcpy(block, body.data(), body.size());
    block[body.size()] = 0;
    free(response->body);
    response->body = block;
    response->size = static_cast<int32_t>(body.size());
    return true;
}

}  // namespace

// The caller owns the record and returns it through sugar_release_response, as it comes from new.
SUGARRESPONSE* sugar_new_response(SUGARCONTEXT* context) {
    auto* response = new (std::nothrow) SUGARRESPONSE;
    if (!response) return nullptr;
    response->magic = SUGAR_MAGIC_RESPONSE;
    response->parent = context;
    return response;
}

// Null is accepted. The strings are malloc blocks and take free; the record takes delete.
void sugar_release_response(SUGARRESPONSE* response) {
    if (!response) return;
    free(response->body);
    free(response->reason);
    free(response->proxy_challenge);
    free(response->location);
    response->magic = 0;
    delete response;
}

int sugar_response_code(const SUGARRESPONSE* response) { return response ? response->status : 0; }

// Copies the status, reason and body only; content kind, location and the flags keep their initial
// values. A null source gives an empty record.
SUGARRESPONSE* sugar_duplicate_response(SUGARCONTEXT* context, const SUGARRESPONSE* response) {
    SUGARRESPONSE* copy = sugar_new_response(context);
    if (!copy || !response) return copy;
    copy->status = response->status;
    copy->reason = response->reason ? strdup(response->reason) : nullptr;
    if (response->body && response->size >= 0) {
        copy->body = static_cast<char*>(malloc(static_cast<size_t>(response->size) + 1));
        if (copy->body) {
            memcpy(copy->body, response->body, static_cast<size_t>(response->size));
            copy->body[response->size] = 0;
        }
    }
    // If there is no body, or its copy could not be allocated, size becomes 0 so that it does not
    // describe missing bytes.
    copy->size = copy->body ? response->size : 0;
    return copy;
}

// Reads byte by byte, so unlike Reader it takes nothing beyond the line from the connection. An
// empty line and the end of the stream both return 0. A failed read returns its negative result,
// with the text so far still terminated.
int sugar_read_line(SUGARCONTEXT* context, char* buffer, int size, int* length) {
    int stored = 0;
    if (size < 1) return 0;
    for (;;) {
        char c;
        ssize_t n = sugar_ssl_read(context, &c, 1);
        if (n < 0) {
            buffer[stored] = 0;
            if (length) *length = stored;
            return static_cast<int>(n);
        }
        if (n == 0 || c == '\n') break;
        if (c == '\r') continue;
        buffer[stored++] = c;
        if (stored >= size - 1) break;
    }
    buffer[stored] = 0;
    if (length) *length = stored;
    return stored;
}

// The text lives in the context and is cleared when the next reply is read.
const char* sugar_last_read_error(const SUGARCONTEXT* context) { return context ? context->read_error : ""; }

// The order is fixed: head, framing checks, body, decoding, then the decision about keeping the
// connection. The caller owns the result.
SUGARRESPONSE* sugar_response_read(SUGARCONTEXT* context) {
    if (!context) return nullptr;
    context->read_error[0] = 0;
    context->reply_none = 0;
    SUGAR_LOG(context, SUGAR_SRC_RESPONSE, SUGAR_LOG_DETAIL, "Reading Response");
    SUGARRESPONSE* response = sugar_new_response(context);
    if (!response) {
        SUGAR_LOG(context, SUGAR_SRC_RESPONSE, SUGAR_LOG_CONTINUE, "read line fails to allocate resp");
        return nullptr;
    }
    auto* reader = new (std::nothrow) Reader(context);
    if (!reader) return refuse(response);
    // Deletes the reader on every way out, including the many early returns below.
    struct Holder {
        Reader* r;
        ~Holder() { delete r; }
    } holder{reader};

    Head head;
    std::string line;
    // One running total for all heads, interim ones included, and for the trailer, so splitting
    // them up does not escape the limit.
    size_t header_bytes = 0;
    for (;;) {  // interim (1xx) replies are skipped
        // Starts afresh so that the length or coding of an interim head does not carry over to the
        // final one.
        head = Head();
        response->status = 0;
        bool seen = false;
        for (;;) {
            int rc = reader->line(&line, kMaxLine);
            if (rc <= 0) {
                if (!seen) {
                    SUGAR_LOG(context, SUGAR_SRC_RESPONSE, SUGAR_LOG_CONTINUE, "read line returns before head");
                    // Separates a connection that gave nothing at all from one that sent something
                    // before it stopped.
                    if (reader->nothing_read()) context->reply_none = 1;
                    set_read_error(context, "no reply from the server");
                    return refuse(response);
                }
                set_read_error(context, "reply ended inside its header");
                return refuse(response);
            }
            // The 2 stands for the CRLF already removed. It makes empty lines count too, so an
            // endless run of them reaches the limit.
            header_bytes += line.size() + 2;
            if (header_bytes > SUGAR_MAX_HEADER_BYTES) {
                set_read_error(context, "reply header larger than %lld bytes",
                               static_cast<long long>(SUGAR_MAX_HEADER_BYTES));
                return refuse(response);
            }
            // A line of a single character also counts as empty. Such lines are skipped before the
            // head has begun and end it afterwards.
            if (line.size() <= 1) {
                SUGAR_LOG(context, SUGAR_SRC_RESPONSE, SUGAR_LOG_CONTINUE, "read line returns %d",
                          static_cast<int>(line.size()));
                if (seen) break;
                continue;
            }
            seen = true;
            SUGAR_LOG(context, SUGAR_SRC_RESPONSE, SUGAR_LOG_CONTINUE, "%s", line.c_str());
            read_header_line(context, response, &head, line);
        }
        // 101 is final, because the connection changes protocol after it. A status of 0 also
        // leaves the loop and is refused next.
        if (response->status < 100 || response->status >= 200 || response->status == 101) break;
    }
    if (response->status == 0) {
        set_read_error(context, "reply has no status line");
        return refuse(response);
    }
    // Chunked framing overrides Content-Length, so a bad length matters only without it.
    if (head.bad_length && !response->chunked) {
        set_read_error(context, "reply has an invalid Content-Length");
        return refuse(response);
    }

    bool gzip_or_deflate = head.coding != Coding::None;
    // These replies carry no body whatever their headers announce. Of the 1xx codes only 101 can
    // reach this point.
    bool no_body = response->status == 204 || response->status == 304 || response->status < 200;
    std::string body;
    if (no_body) {
        // nothing follows the head
    } else if (response->chunked) {
        for (;;) {
            int rc = reader->line(&line, kMaxLine);
            if (rc <= 0) {
                set_read_error(context, "chunked reply ended after %lld bytes", static_cast<long long>(body.size()));
                return refuse(response);
            }
            SUGAR_LOG(context, SUGAR_SRC_RESPONSE, SUGAR_LOG_DETAIL, "CHUNK: %s", line.c_str());
            unsigned long long chunk = 0;
            if (!parse_chunk_size(line, &chunk)) {
                set_read_error(context, "reply has an invalid chunk size");
                return refuse(response);
            }
            if (chunk == 0) break;
            // Subtracting avoids overflow in the sum. The difference cannot go negative, since
            // this same test has kept body within the limit so far.
            if (chunk > SUGAR_MAX_BODY_BYTES - body.size()) {
                set_read_error(context, "reply body larger than %lld bytes", static_cast<long long>(SUGAR_MAX_BODY_BYTES));
                return refuse(response);
            }
            size_t at = body.size();
            // The size comes from the server, so a failed allocation is turned into a refused
            // reply and does not escape as an exception.
            try {
                body.resize(at + chunk);
            } catch (const std::bad_alloc&) {
                set_read_error(context, "no memory for a reply of %lld bytes", static_cast<long long>(at + chunk));
                return refuse(response);
            }
            if (!reader->read(&body[at], chunk)) {
                set_read_error(context, "chunked reply ended inside a chunk after %lld bytes", static_cast<long long>(at));
                return refuse(response);
            }
            // The line end after the data confirms the announced size; if the count was wrong,
            // other text turns up here.
            if (reader->line(&line, kMaxLine) <= 0 || !line.empty()) {
                set_read_error(context, "chunk of the reply is not followed by a line end");
                return refuse(response);
            }
        }
        // Trailer lines, up to the empty line (a stream ending here is complete).
        for (size_t trailers = 0; reader->line(&line, kMaxLine) > 0 && !line.empty(); ++trailers) {
            // Trailer lines are counted but not interpreted, so cookies or limits sent there have
            // no effect.
            header_bytes += line.size() + 2;
            if (header_bytes > SUGAR_MAX_HEADER_BYTES) {
                set_read_error(context, "reply trailer too large");
                return refuse(response);
            }
        }
        SUGAR_LOG(context, SUGAR_SRC_RESPONSE, SUGAR_LOG_DETAIL, "Total Data (Chunked): %d", static_cast<int>(body.size()));
        // Dumped whole: a secret cut by a chunk boundary is masked only
        // where its member name stands beside it.
        if (!gzip_or_deflate && !body.empty())
            log_pkt_checked(context, SUGAR_SRC_RESPONSE, __LINE__, SUGAR_LOG_DETAIL, body.data(), body.size(), "Respose Body");
    } else if (head.has_length) {
        if (head.length > 0) {
            // The buffer grows with the bytes that arrive, so that a length
            // announced but never sent costs no more memory than was sent.
            const size_t length = static_cast<size_t>(head.length);
            size_t have = 0;
            while (have < length) {
                // Steps start at 1 MiB and double: a length of 5 MiB is read up to 1, 2, 4 and
                // then 5 MiB. The minimum keeps the last step from passing the announced length.
                size_t next = std::min(length, std::max<size_t>(have * 2, 1u << 20));
                try {
                    body.resize(next);
                } catch (const std::bad_alloc&) {
                    set_read_error(context, "no memory for a reply of %lld bytes", static_cast<long long>(head.length));
                    return refuse(response);
                }
                if (!reader->read(body.data() + have, next - have)) {
                    set_read_error(context, "reply body ended after fewer than the %lld bytes announced",
                                   static_cast<long long>(head.length));
                    return refuse(response);
                }
                have = next;
            }
            // A compressed body is logged after inflation instead, where it is readable.
            if (!gzip_or_deflate)
                log_pkt_checked(context, SUGAR_SRC_RESPONSE, __LINE__, SUGAR_LOG_DETAIL, body.data(), body.size(), "Respose Body");
        }
    } else {
        // Neither length nor chunks: the body runs to the end of the stream.
        if (!reader->read_to_end(&body, SUGAR_MAX_BODY_BYTES)) {
            // The first message has no placeholder, so the size passed along is ignored for it.
            set_read_error(context, reader->failed() ? "reading the reply failed" : "reply body larger than %lld bytes",
                           static_cast<long long>(SUGAR_MAX_BODY_BYTES));
            return refuse(response);
        }
        if (!gzip_or_deflate && !body.empty())
            log_pkt_checked(context, SUGAR_SRC_RESPONSE, __LINE__, SUGAR_LOG_DETAIL, body.data(), body.size(), "Respose Body");
    }

    if (gzip_or_deflate && !body.empty()) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
        SUGAR_LOG(context, SUGAR_SRC_RESPONSE, SUGAR_LOG_DETAIL, "GZIP data, inflating");
        if (head.coding == Coding::Gzip) {
            // A gzip member has at least a 10-byte header and an 8-byte trailer, hence 18. The
            // bytes tested are the two magic numbers and method 8, deflate.
            if (body.size() < 18 || bytes[0] != 0x1F || bytes[1] != 0x8B || bytes[2] != 8) {
                unsigned b0 = bytes[0], b1 = body.size() > 1 ? bytes[1] : 0, b2 = body.size() > 2 ? bytes[2] : 0;
                SUGAR_LOG(context, SUGAR_SRC_RESPONSE, SUGAR_LOG_ERROR, "Incorrect gzip header %x,%x,%x", b0, b1, b2);
                set_read_error(context, "reply has an incorrect gzip header");
                return refuse(response);
            }
            const unsigned char* tail = bytes + body.size() - 4;
            // The last four bytes hold the original size, lowest byte first and modulo 2^32: 00 10
            // 00 00 means 4096. It is only logged; the inflation measures its own output.
            unsigned isize = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (static_cast<unsigned>(tail[3]) << 24);
            SUGAR_LOG(context, SUGAR_SRC_RESPONSE, SUGAR_LOG_DETAIL, "GZIP data, Original Size %d", static_cast<int>(isize));
        }
        unsigned char* inflated = nullptr;
        size_t inflated_length = 0;
        if (!sugar_inflate(bytes, body.size(), head.coding == Coding::Gzip, SUGAR_MAX_BODY_BYTES, &inflated,
                           &inflated_length)) {
            set_read_error(context, "compressed reply body is corrupt");
            return refuse(response);
        }
        free(response->body);
        // The response takes over the malloc block from sugar_inflate, which is already
        // NUL-terminated.
        response->body = reinterpret_cast<char*>(inflated);
        response->size = static_cast<int32_t>(inflated_length);
        log_pkt_checked(context, SUGAR_SRC_RESPONSE, __LINE__, SUGAR_LOG_DETAIL, inflated, inflated_length,
                        "Respose Body (after inflate)");
    } else if (!no_body && (response->chunked || !body.empty())) {
        // A chunked reply without data still gets an empty string as its body, while other empty
        // replies leave body null.
        if (!store_body(response, body)) {
            set_read_error(context, "no memory for a reply of %lld bytes", static_cast<long long>(body.size()));
            return refuse(response);
        }
    }
    // A connection whose reply ran to its end, or left bytes behind, cannot
    // carry another exchange.
    if (response->server_close || !reader->clean_end()) context->keep_open = 0;
    // keep_open is cleared above but not set anywhere in this function, so a connection meant for
    // one exchange stays that way.
    return response;
}
