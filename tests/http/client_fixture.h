// A client context with a recording owner, for the HTTP client's tests.
#pragma once
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "canned_server.h"
#include "http/connect.h"
#include "http/context.h"
#include "http/request.h"
#include "http/response.h"

namespace httptest {

// The fixture gives each test its own context, whose diagnostics land in owner. exchange() runs a
// whole round trip against a CannedServer, whose handler decides the bytes of the reply.
// gzip_bytes and chunked build encoded bodies for such replies, and can be nested to get a
// compressed body sent in chunks.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = sugar_new_context2(&owner, "sugar", "", nullptr);
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        disconnect_if_needed(context);
        sugar_release_context(context);
    }

    // Connects to the server, sends a short GET and reads the reply.
    SUGARRESPONSE* exchange(const CannedServer& server) {
        if (connect_to_socket(context, "127.0.0.1", server.port(), 0, nullptr, 0, nullptr, nullptr) != 0)
            return nullptr;
        sugar_set_uri(context, server.url("/rest/v11_4").c_str());
        sugar_set_token(context, nullptr);
        SUGARREQUEST* request = sugar_new_request_target(context, "Accounts");
        sugar_replace_text(&context->access_token, "T0KEN-VALUE");
        sugar_request_post(request);
        sugar_release_request(request);
        // The reply is read before the socket is closed. The response is handed to the caller and
        // not released here; null means that connecting or reading failed.
        SUGARRESPONSE* response = sugar_response_read(context);
        disconnect_from_socket(context);
        return response;
    }

    TestOwner owner;
    SUGARCONTEXT* context = nullptr;
};

// gzip member around deflate data, with optional header fields.
inline std::string gzip_bytes(const std::string& data, bool fextra, bool fname, bool fhcrc, bool bad_crc = false) {
    std::string header = {'\x1f', '\x8b', '\x08', '\0', '\0', '\0', '\0', '\0', '\0', '\x03'};
    unsigned char flags = 0;
    if (fhcrc) flags |= 2;
    if (fextra) flags |= 4;
    if (fname) flags |= 8;
    header[3] = static_cast<char>(flags);
    // A two-byte little-endian length of 4, then four bytes. The explicit size 6 keeps the zero
    // byte, and the split literal keeps "abcd" out of the hex escape.
    if (fextra) header += std::string("\x04\x00" "abcd", 6);
    if (fname) header += std::string("reply.json\0", 11);
    if (fhcrc) {
        // The header checksum is the low 16 bits of the CRC-32 over all header bytes before it, so
        // the flags and optional fields must already be in place.
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
        header += static_cast<char>(crc & 0xFF);
        header += static_cast<char>((crc >> 8) & 0xFF);
    }
    z_stream zs{};
    // Negative window bits give raw deflate without a zlib wrapper, since the gzip header and
    // trailer are built by hand.
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound leaves enough room for the single deflate call with Z_FINISH to complete the
    // stream.
    std::string out(deflateBound(&zs, data.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    if (bad_crc) crc ^= 1;
    std::string trailer;
    // Both trailer numbers are written low byte first: a size of 300 becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) trailer += static_cast<char>((crc >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; ++i) trailer += static_cast<char>((data.size() >> (8 * i)) & 0xFF);
    return header + out + trailer;
}

inline std::string chunked(const std::string& data, size_t piece) {
    std::string out;
    char size[32];
    // piece must be above zero, or the loop would not advance. "hello" in pieces of 2 gives chunks
    // of 2, 2 and 1 bytes; empty data gives just the closing chunk.
    for (size_t at = 0; at < data.size(); at += piece) {
        size_t n = std::min(piece, data.size() - at);
        // Chunk sizes are hexadecimal, so 26 bytes are announced as "1a".
        snprintf(size, sizeof size, "%zx\r\n", n);
        out += size + data.substr(at, n) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

}  // namespace httptest
