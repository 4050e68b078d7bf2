// The reply reader against loopback servers that send exact bytes.
#include <jansson.h>

#include "client_fixture.h"
#include "http/socket_internal.h"

using namespace httptest;

namespace {

// Most lengths are computed from this text, so it can be changed, but the query reply test counts
// on exactly two records.
const std::string kJson = "{\"records\": [{\"id\": \"1\"}, {\"id\": \"2\"}], \"next_offset\": -1}";

// Each line in extra must bring its own CR LF, because the one added here forms the blank line
// that ends the head. An empty extra is fine.
std::string head(const std::string& extra) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + extra + "\r\n";
}

// The body is the text expected after chunk framing and compression have been removed, not the
// bytes on the wire.
struct GoodCase {
    const char* name;
    std::string reply;
    std::string body;
};

struct BadCase {
    const char* name;
    std::string reply;
    const char* reason;  // part of the reader's refusal text
};

}  // namespace

class ResponseTest : public ClientTest {};

TEST_F(ResponseTest, BodiesOfEveryFramingAreReadWhole) {
    std::string big(300000, 'x');
    // Changes every seventh byte, for example byte 7 to 'h', so that lost or swapped pieces show
    // up. A run of equal letters would hide pieces in the wrong order.
    for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
    // Some cases fix a choice between readings: chunked framing beats a Content-Length of 3, so
    // all of "hello" arrives; chunk extensions and trailers are skipped; and two gzip members in a
    // row give one body, "abc" plus "def".
    const GoodCase cases[] = {
        {"content-length", head("Content-Length: " + std::to_string(kJson.size()) + "\r\n") + kJson, kJson},
        {"lower-case content-length", head("content-length: " + std::to_string(kJson.size()) + "\r\n") + kJson, kJson},
        {"bytes beyond the length are ignored",
         head("Content-Length: " + std::to_string(kJson.size()) + "\r\n") + kJson + "GARBAGE", kJson},
        {"chunked, several chunks", head("Transfer-Encoding: chunked\r\n") + chunked(kJson, 10), kJson},
        {"chunked with extensions and trailers",
         head("Transfer-Encoding: chunked\r\n") + "5;name=value\r\nhello\r\n6 ; x\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n",
         "hello world"},
        {"chunked wins over content-length",
         head("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"chunked, first chunk 0", head("Transfer-Encoding: chunked\r\n") + "0\r\n\r\n", ""},
        {"chunked, large", head("Transfer-Encoding: chunked\r\n") + chunked(big, 70000), big},
        {"gzip", head("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gzip_bytes(kJson, 0, 0, 0).size()) + "\r\n") +
                     gzip_bytes(kJson, 0, 0, 0),
         kJson},
        {"gzip with FEXTRA, FNAME and FHCRC, chunked",
         head("Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") + chunked(gzip_bytes(big, 1, 1, 1), 1000), big},
        {"two gzip members",
         head("Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") +
             chunked(gzip_bytes("abc", 0, 1, 0) + gzip_bytes("def", 0, 0, 0), 7),
         "abcdef"},
        {"no length: read to the end", head("Connection: close\r\n") + kJson, kJson},
        {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 5\n\nhello", "hello"},
        {"interim 100 reply skipped", "HTTP/1.1 100 Continue\r\n\r\n" + head("Content-Length: 2\r\n") + "ok", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneReply server(c.reply);
        SUGARRESPONSE* response = exchange(server.server);
        ASSERT_NE(response, nullptr) << sugar_last_read_error(context);
        // Also checks the interim case: the status must come from the final reply, not from the
        // 100 before it.
        EXPECT_EQ(response->status, 200);
        // The size is the decoded length, so for gzip and chunked cases it differs from the number
        // of bytes received.
        EXPECT_EQ(response->size, static_cast<int32_t>(c.body.size()));
        // Even an empty body must be a real buffer and not null.
        ASSERT_NE(response->body, nullptr);
        EXPECT_EQ(std::string(response->body, static_cast<size_t>(response->size)), c.body);
        // A terminator follows the body but isn't counted in size, so the body can also be read as
        // a C string.
        EXPECT_EQ(response->body[response->size], '\0');
        sugar_release_response(response);
    }
}

TEST_F(ResponseTest, BrokenRepliesAreRefusedWithAReason) {
    std::string gz = gzip_bytes(kJson, 0, 0, 0);
    std::string corrupt = gz;
    // A gzip header without optional fields is 10 bytes long, so byte 14 lies in the compressed
    // data. The header stays valid and the fault appears only while inflating.
    corrupt[14] ^= 0x55;
    // The size limit is 0x20000000, or 536870912: chunk size 20000001 is one above it and refused
    // at once, while a length of 536870000 is allowed and fails only because the body ends early.
    // In the truncated gzip case Content-Length matches the shortened data, so the framing is in
    // order and the inflater has to notice. The cut of 12 removes the 8 trailer bytes and 4 bytes
    // of compressed data.
    const BadCase cases[] = {
        {"nothing at all", "", "no reply"},
        {"truncated Content-Length body", head("Content-Length: 100\r\n") + "short", "ended after fewer"},
        {"length near the limit, body short", head("Content-Length: 536870000\r\n") + std::string(3 << 20, 'b'),
         "ended after fewer"},
        {"head cut off", "HTTP/1.1 200 OK\r\nContent-Le", "inside its header"},
        {"truncated chunk", head("Transfer-Encoding: chunked\r\n") + "10\r\nabc", "inside a chunk"},
        {"missing last chunk", head("Transfer-Encoding: chunked\r\n") + "3\r\nabc\r\n", "chunked reply ended"},
        {"huge chunk", head("Transfer-Encoding: chunked\r\n") + "FFFFFFFFFFFFFFFFFF\r\nabc", "invalid chunk size"},
        {"chunk just above the limit", head("Transfer-Encoding: chunked\r\n") + "20000001\r\nabc", "invalid chunk size"},
        {"chunk size not hex", head("Transfer-Encoding: chunked\r\n") + "zz\r\nabc\r\n0\r\n\r\n", "invalid chunk size"},
        {"chunk without line end", head("Transfer-Encoding: chunked\r\n") + "3\r\nabcdef\r\n0\r\n\r\n", "line end"},
        {"huge Content-Length", head("Content-Length: 99999999999999999999\r\n") + "x", "invalid Content-Length"},
        {"negative Content-Length", head("Content-Length: -5\r\n") + "x", "invalid Content-Length"},
        {"two different Content-Lengths", head("Content-Length: 1\r\nContent-Length: 2\r\n") + "xy", "invalid Content-Length"},
        {"corrupt gzip", head("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(corrupt.size()) + "\r\n") + corrupt,
         "corrupt"},
        {"gzip with a wrong CRC",
         head("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gzip_bytes(kJson, 0, 0, 0, true).size()) + "\r\n") +
             gzip_bytes(kJson, 0, 0, 0, true),
         "corrupt"},
        {"truncated gzip",
         head("Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size() - 12) + "\r\n") + gz.substr(0, gz.size() - 12),
         "corrupt"},
        {"not gzip at all", head("Content-Encoding: gzip\r\nContent-Length: 40\r\n") + std::string(40, 'A'), "incorrect gzip header"},
        {"header section too large", "HTTP/1.1 200 OK\r\n" + std::string(70000, 'h') + "\r\n\r\n", "header larger"},
        {"no status line", "Content-Length: 2\r\n\r\nok", "no status line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneReply server(c.reply);
        SUGARRESPONSE* response = exchange(server.server);
        EXPECT_EQ(response, nullptr);
        // When the reply is refused as expected this passes null, which the release function has
        // to accept. If a response does come back, it is still freed.
        sugar_release_response(response);
        // The reason stays readable from the context after the read has failed and no response
        // exists.
        EXPECT_NE(std::string(sugar_last_read_error(context)).find(c.reason), std::string::npos)
            << sugar_last_read_error(context);
    }
}

TEST_F(ResponseTest, HeadersFillTheResponseAndTheOwner) {
    // The header names and values vary on purpose: a lower-case name, a reason of several words, a
    // charset behind the type, and extra spaces before "17" and "close".
    OneReply server(
        "HTTP/1.1 404 Not Found Here\r\n"
        "content-type: text/html; charset=utf-8\r\n"
        "Location: /elsewhere\r\n"
        "X-Rate-Limit-Problem: Minute limit reached\r\n"
        "X-MinLimit-Remaining:  17\r\n"
        "X-DayLimit-Remaining: 4000\r\n"
        "Connection:   close\r\n"
        "Content-Length: 4\r\n\r\ngone");
    SUGARRESPONSE* response = exchange(server.server);
    // A 404 is still a complete reply. The reader returns null for broken replies, not for error
    // statuses.
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(sugar_response_code(response), 404);
    EXPECT_STREQ(response->reason, "Not Found Here");
    EXPECT_EQ(response->content_kind, SUGAR_CONTENT_HTML);
    EXPECT_STREQ(response->location, "/elsewhere");
    // This flag comes from the X-Rate-Limit-Problem header, whose text names the minute limit.
    EXPECT_EQ(response->minute_limit, 1);
    EXPECT_EQ(response->server_close, 1);
    // The remaining call counts go to the owner and not into the response, so they outlive it.
    EXPECT_EQ(owner.minute, 17);
    EXPECT_EQ(owner.day, 4000);
    sugar_release_response(response);
    EXPECT_TRUE(owner.errors.empty()) << "the reader posts no diagnostics";
}

TEST_F(ResponseTest, CookiesAreKeptChangedDeletedAndSentBack) {
    {
        // Four forms are mixed: attributes after the semicolon are dropped, "junk" has no equals
        // sign and is ignored, and "gone=" has an empty value and so leaves no cookie.
        OneReply server(head("Set-Cookie: sid=abc; Path=/; HttpOnly\r\nSet-Cookie: lang=en\r\nSet-Cookie: junk\r\n"
                             "Set-Cookie: gone=\r\nContent-Length: 0\r\n"));
        sugar_release_response(exchange(server.server));
    }
    ASSERT_NE(context->cookies, nullptr);
    // lang arrived after sid but is listed first, because a new cookie goes to the front.
    EXPECT_EQ(sugar_cookie_line(context), "Cookie: lang=en; sid=abc\r\n");
    {
        // A known name gets its new value, and an empty value deletes the cookie.
        OneReply server(head("Set-Cookie: sid=xyz\r\nSet-Cookie: lang=\r\nContent-Length: 0\r\n"));
        SUGARRESPONSE* response = exchange(server.server);
        sugar_release_response(response);
        // The request went out before this reply was read, so it still carries the old values. The
        // changes show up only in the next cookie line.
        EXPECT_NE(server.received().find("\r\nCookie: lang=en; sid=abc\r\n"), std::string::npos);
    }
    EXPECT_EQ(sugar_cookie_line(context), "Cookie: sid=xyz\r\n");
    {
        OneReply server(head("Set-Cookie: sid=\r\nContent-Length: 0\r\n"));
        sugar_release_response(exchange(server.server));
        EXPECT_NE(server.received().find("\r\nCookie: sid=xyz\r\n"), std::string::npos);
    }
    // Deleting the last cookie must leave a null list and not an empty entry.
    EXPECT_EQ(context->cookies, nullptr);
}

TEST_F(ResponseTest, FaultRepliesGiveCodeAndMessage) {
    struct Case {
        const char* name;
        std::string reply;
        const char* code;
        std::string message;
    };
    // Far longer than a fault message may be: the result is cut to 897 characters plus "...", 900
    // in all.
    std::string long_text(2000, 'm');
    auto json_reply = [](const std::string& status, const std::string& body) {
        return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // The source of code and message depends on the reply: JSON gives its error fields, or fixed
    // texts where they are missing, while HTML falls back to the status code and the reason
    // phrase.
    const Case cases[] = {
        {"json error",
         json_reply("401 Unauthorized",
                    "{\"error\": \"invalid_grant\", \"error_message\": \"The access token provided is invalid.\"}"),
         "invalid_grant", "The access token provided is invalid."},
        {"json without error", "HTTP/1.1 400 Bad\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}", "no code",
         "no message"},
        {"long message", json_reply("500 Oops", "{\"error\": \"x\", \"error_message\": \"" + long_text + "\"}"), "x",
         std::string(897, 'm') + "..."},
        {"html 401", "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/html\r\nContent-Length: 4\r\n\r\nnope",
         "return code 401", "Unauthorized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneReply server(c.reply);
        SUGARRESPONSE* response = exchange(server.server);
        ASSERT_NE(response, nullptr) << sugar_last_read_error(context);
        FAULTREPLY* fault = nullptr;
        // Decoding succeeds even when the body holds no error details, so callers always get a
        // fault to show in these cases.
        ASSERT_EQ(sugar_response_decode_fault_reply(response, &fault), 0);
        EXPECT_STREQ(fault->code, c.code);
        EXPECT_EQ(std::string(fault->message), c.message);
        EXPECT_EQ(fault->extra, nullptr);
        // The fault and the response are released separately; freeing one doesn't free the other.
        release_fault_reply(fault);
        sugar_release_response(response);
    }
}

TEST_F(ResponseTest, QueryRepliesDecodeOrFail) {
    OneReply server(head("Content-Length: " + std::to_string(kJson.size()) + "\r\n") + kJson);
    SUGARRESPONSE* response = exchange(server.server);
    ASSERT_NE(response, nullptr);
    QUERYREPLY* reply = nullptr;
    ASSERT_EQ(sugar_response_decode_query_reply(response, &reply), 0);
    EXPECT_EQ(json_array_size(json_object_get(reply->root, "records")), 2u);
    // The work area must start out zeroed.
    for (int i = 0; i < 96; ++i) ASSERT_EQ(reply->work[i], 0);
    release_query_reply(reply);
    sugar_release_response(response);

    EXPECT_EQ(sugar_response_decode_text_reply("{\"a\": 1", &reply), -1);
    // The pointer still held the reply released above, so this shows that a failed decode sets it
    // to null and leaves no stale address behind.
    EXPECT_EQ(reply, nullptr);
    ASSERT_EQ(sugar_response_decode_text_reply("{\"records\": []}", &reply), 0);
    // json_object_get only lends its reference, so the test takes one of its own. Without it,
    // release_query_reply would drop the array once for records and again through the root.
    reply->records = json_incref(json_object_get(reply->root, "records"));
    // Tells release_query_reply that the reference in records has to be dropped too.
    reply->records_owned = 1;
    release_query_reply(reply);  // no leak, no double free under ASan
}

TEST_F(ResponseTest, ReadLineCutsLongLinesAndStopsAtEnd) {
    OneReply server("first line\r\n" + std::string(30, 'z') + "\nlast");
    ASSERT_EQ(connect_to_socket(context, "127.0.0.1", server.server.port(), 0, nullptr, 0, nullptr, nullptr), 0);
    // Sent by hand because this test calls the line reader directly, without a request record.
    send_bytes(context->socket, "GET / HTTP/1.1\r\n\r\n");
    // Room for 15 characters and the terminator, so the 30 z's take two full reads.
    char line[16];
    int length = -1;
    // The count leaves out the line end, here CR LF.
    EXPECT_EQ(sugar_read_line(context, line, sizeof line, &length), 10);
    EXPECT_STREQ(line, "first line");
    EXPECT_EQ(sugar_read_line(context, line, sizeof line, &length), 15);
    EXPECT_EQ(std::string(line), std::string(15, 'z'));
    EXPECT_EQ(sugar_read_line(context, line, sizeof line, &length), 15);
    // After both pieces only the LF is left, which reads as an empty line. A result of 0 therefore
    // doesn't by itself mean the end of the input.
    EXPECT_EQ(sugar_read_line(context, line, sizeof line, &length), 0);
    // The last line has no line end; the server closing the connection ends it.
    EXPECT_EQ(sugar_read_line(context, line, sizeof line, &length), 4);
    EXPECT_STREQ(line, "last");
    disconnect_from_socket(context);
}

TEST_F(ResponseTest, DeflateBodiesInZlibAndRawFormAreInflated) {
    std::string text = "deflated text, deflated text, deflated text";
    // In zlib, 15 window bits write the zlib header and checksum, and -15 writes raw deflate data.
    // Both go out under the same "deflate" header, so the reader has to tell them apart.
    for (int bits : {15, -15}) {
        // Zeroing the structure selects zlib's default allocators, which deflateInit2 needs to
        // find set.
        z_stream zs{};
        deflateInit2(&zs, 6, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY);
        std::string out(256, '\0');
        zs.next_in = reinterpret_cast<Bytef*>(text.data());
        zs.avail_in = static_cast<uInt>(text.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        // One call is enough because the output buffer is much larger than this short text needs.
        deflate(&zs, Z_FINISH);
        // Cuts the buffer to the bytes written, so that Content-Length below announces the real
        // size.
        out.resize(zs.total_out);
        deflateEnd(&zs);
        OneReply server(head("Content-Encoding: deflate\r\nContent-Length: " + std::to_string(out.size()) + "\r\n") + out);
        SUGARRESPONSE* response = exchange(server.server);
        ASSERT_NE(response, nullptr) << bits;
        EXPECT_EQ(std::string(response->body), text);
        sugar_release_response(response);
    }
}

TEST_F(ResponseTest, InflateRefusesOutputAboveItsBound) {
    std::string zeros(100000, '\0');
    std::string gz = gzip_bytes(zeros, 0, 0, 0);
    unsigned char* out = nullptr;
    size_t length = 0;
    // The zeros compress to very little, so the bound has to apply to the output and not to the
    // input size: 100000 bytes don't fit into 50000.
    EXPECT_FALSE(sugar_inflate(reinterpret_cast<const unsigned char*>(gz.data()), gz.size(), true, 50000, &out, &length));
    // The bound is inclusive, so exactly 100000 bytes are accepted.
    ASSERT_TRUE(sugar_inflate(reinterpret_cast<const unsigned char*>(gz.data()), gz.size(), true, 100000, &out, &length));
    EXPECT_EQ(length, zeros.size());
    // The caller owns the output and frees it with free(). The refused call above hands out
    // nothing that needs freeing.
    free(out);
}

// A reply leaves its connection fit for another exchange only when it ended
// exactly where its framing said and the server did not ask to close: the
// reader lets go of the kept connection otherwise.
TEST_F(ResponseTest, OnlyAnExactlyFramedReplyKeepsItsConnection) {
    struct Case {
        const char* name;
        std::string reply;
        bool server_closes;  // the server closes at once after the reply
        bool kept;
    };
    // A 204 has no body, so it ends exactly with its head. Bytes beyond the length don't spoil the
    // body, as the framing test shows, but they would be taken for the start of the next reply.
    // HTTP/1.0 closes by default, and a reply without a length ends only when the server closes,
    // which is why that case sets server_closes.
    const Case cases[] = {
        {"content-length", head("Content-Length: " + std::to_string(kJson.size()) + "\r\n") + kJson, false, true},
        {"chunked", head("Transfer-Encoding: chunked\r\n") + chunked(kJson, 10), false, true},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, true},
        {"interim 100 reply", "HTTP/1.1 100 Continue\r\n\r\n" + head("Content-Length: 2\r\n") + "ok", false, true},
        {"bytes beyond the length", head("Content-Length: " + std::to_string(kJson.size()) + "\r\n") + kJson + "GARBAGE",
         false, false},
        {"connection: close", head("Content-Length: 2\r\nConnection: close\r\n") + "ok", false, false},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, false},
        {"read to the end", head("") + kJson, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CannedServer server([&c](int fd, int) {
            read_request(fd);
            send_bytes(fd, c.reply);
            if (c.server_closes) return;
            struct pollfd p {fd, POLLIN, 0};
            // Holding the connection open makes sure that a closed one is the client's doing. The
            // 5 second limit keeps a client that never closes from blocking the test.
            poll(&p, 1, 5000);  // until the client closes
        });
        ASSERT_EQ(0, connect_to_socket(context, "127.0.0.1", server.port(), 1, nullptr, 0, nullptr, nullptr));
        // Confirms that keeping was on before the exchange, so a cleared flag afterwards must come
        // from reading the reply.
        ASSERT_EQ(1, context->keep_open);
        sugar_set_uri(context, server.url("/rest/v11_4").c_str());
        sugar_replace_text(&context->access_token, "T0KEN-VALUE");
        SUGARREQUEST* request = sugar_new_request_target(context, "Accounts");
        ASSERT_GT(sugar_request_post(request), 0);
        // The request can go before the reply is read, since the reader works from the context
        // alone.
        sugar_release_request(request);
        SUGARRESPONSE* response = sugar_response_read(context);
        ASSERT_NE(response, nullptr) << sugar_last_read_error(context);
        // Both have to hold: the flag must still be set and the socket must still be open.
        EXPECT_EQ(c.kept, context->keep_open && tvsock::still_open(context));
        sugar_release_response(response);
        // Clears the flag so that disconnect_if_needed really closes a kept connection. It would
        // otherwise carry over into the next case, which has a server of its own.
        context->keep_open = 0;
        disconnect_if_needed(context);
    }
}
