// The proxy tunnel: CONNECT through an HTTP proxy, answering one 407
// challenge with Basic or Digest (RFC 2617) credentials.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/connect.h"
#include "http/log.h"
#include "http/socket_internal.h"
#include "http/tls.h"
#include "support/connattr.h"

namespace {

// Opens a tunnel to a target host by way of an HTTP proxy. connect_via_proxy dials the proxy,
// sends a CONNECT and reads the answer into a ProxyReply. On a 407 it builds a Basic or Digest
// authorization line from the challenge, dials again if the proxy is closing the connection, and
// sends the CONNECT once more. Only status 200 counts as an open tunnel. Failures are posted to
// the context and logged, the socket is closed, and the caller gets -3.
struct ProxyReply {
    int status = 0;
    std::string challenge;
    bool server_close = false;
};

// Header names are case-insensitive in HTTP, so "proxy-authenticate:" has to match too.
bool prefix_nocase(const std::string& line, const char* name) {
    return strncasecmp(line.c_str(), name, strlen(name)) == 0;
}

// Gives the text after the first run of blanks, or nothing if there is none: "HTTP/1.1 407 Denied"
// yields "407 Denied", and "Content-Length: 12" yields "12".
std::string value_after_blank(const std::string& line) {
    size_t blank = line.find(' ');
    if (blank == std::string::npos) return "";
    size_t start = line.find_first_not_of(' ', blank);
    return start == std::string::npos ? "" : line.substr(start);
}

// Reads the proxy's reply head and any Content-Length body (dropped). False
// when nothing usable came back.
bool read_proxy_reply(SUGARCONTEXT* context, ProxyReply* reply) {
    SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_DETAIL, "Reading Response");
    // Tells whether a non-blank line has arrived. Before that, blank lines are skipped and a
    // failed read means no reply; afterwards, either one ends the head.
    bool seen = false;
    long long size = 0;
    size_t total = 0;
    for (;;) {
        std::string line;
        char c;
        bool failed = false;
        for (;;) {
            // Read one byte at a time so that nothing beyond the head is taken from the socket.
            // What follows may already belong to the tunnel and must stay there for its next
            // reader.
            ssize_t n = tvsock::receive(context, &c, 1, true);
            if (n <= 0) {
                failed = true;
                break;
            }
            // total runs across all lines, so this bounds the whole head at 64 KiB, while the
            // check on line.size() bounds a single line.
            if (++total > 64 * 1024) {
                failed = true;
                break;
            }
            if (c == '\r') continue;
            if (c == '\n') break;
            line += c;
            if (line.size() >= 1023) break;
        }
        // A head that breaks off after its first line is still used; whether it is good enough is
        // decided by the status check below the loop.
        if (failed) {
            if (!seen) return false;
            break;
        }
        // Carriage returns are already dropped, so the empty line that ends the head has size 0. A
        // line of one character is treated the same way.
        if (line.size() <= 1) {
            if (seen) break;
            continue;
        }
        seen = true;
        SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_CONTINUE, "%s", line.c_str());
        if (line.size() > 4 && line.compare(0, 4, "HTTP") == 0) {
            // atoi stops at the first non-digit, so "407 Denied" gives 407. Text without a number
            // gives 0, which is later taken as no reply.
            reply->status = atoi(value_after_blank(line).c_str());
        } else if (line.size() > 18 && prefix_nocase(line, "Proxy-Authenticate:")) {
            // The first Digest challenge is kept. Until one arrives, a later line replaces an
            // earlier one, so Basic followed by Digest ends as Digest, and so does the reverse
            // order.
            std::string value = value_after_blank(line);
            // Digest is preferred when the proxy offers several schemes.
            if (reply->challenge.compare(0, 6, "Digest") != 0) reply->challenge = value;
        } else if (line.size() > 15 && prefix_nocase(line, "Content-Length:")) {
            size = atoll(value_after_blank(line).c_str());
        } else if (prefix_nocase(line, "Connection:") || prefix_nocase(line, "Proxy-Connection:")) {
            // If several such lines arrive, the last one decides.
            reply->server_close = strcasestr(line.c_str(), "close") != nullptr;
        }
    }
    if (!reply->status) return false;
    // The body has to be drained because the second CONNECT may go out on this same connection;
    // leftover bytes would be read as the start of the next reply.
    if (size > 0) {
        // Checked before the buffer is allocated, since the size is whatever the proxy sent.
        if (size > 1024 * 1024) return false;
        std::string body(static_cast<size_t>(size), '\0');
        size_t got = 0;
        while (got < body.size()) {
            ssize_t n = tvsock::receive(context, &body[got], body.size() - got, false);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        body.resize(got);
        log_pkt_checked(context, SUGAR_SRC_CONNECT, __LINE__, SUGAR_LOG_DETAIL, body.data(), body.size(), "Respose Body");
        // Fewer bytes than announced means the stream ended or failed, so the connection can't be
        // used again. The flag makes connect_via_proxy dial anew.
        if (got < static_cast<size_t>(size)) reply->server_close = true;
    }
    return true;
}

// authorization is either empty or a complete header line with its own CRLF, because the blank
// line that ends the request is added directly after it.
bool send_connect(SUGARCONTEXT* context, const char* host, int port, const std::string& authorization) {
    char line[1200];
    snprintf(line, sizeof line, "CONNECT %s:%d HTTP/1.1\r\nHost: %s:%d\r\n", host, port, host, port);
    std::string text = line;
    text += "User-Agent: zaRURA/1.0\r\n";
    text += authorization;
    text += "\r\n";
    if (text.size() > 32000 || tvsock::send_all(context, text.data(), text.size()) < 0) {
        post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "Send to proxy failed");
        SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_ERROR, "Send to proxy failed");
        return false;
    }
    log_pkt_checked(context, SUGAR_SRC_CONNECT, __LINE__, SUGAR_LOG_PKTDUMP, text.data(), text.size(), "Sent %d bytes",
                    static_cast<int>(text.size()));
    return true;
}

// Returns lowercase hex, 32 characters for MD5's 16 bytes. The case matters: Digest hashes this
// text again, and uppercase letters would give another result.
std::string md5_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char pair[4];
    for (unsigned i = 0; i < length; ++i) {
        snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// Takes separate wordings for the posted error and the log, closes the socket and returns -3, so
// that a caller can end with "return fail(...)".
int fail(SUGARCONTEXT* context, const char* posted, const char* logged) {
    post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "%s", posted);
    SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_ERROR, "%s", logged);
    tvsock::close_socket(context);
    return -3;
}

// The "Proxy-Authorization: Digest ..." line for a challenge, or empty after
// posting the failure.
bool digest_line(SUGARCONTEXT* context, const std::string& challenge, const char* host, int port,
                 const char* user, const char* password, std::string* line) {
    std::string realm, nonce, qop, algorithm, opaque;
    bool stale = false;
    // Skips the scheme word. A challenge without a blank has no fields, so the loop below doesn't
    // run and all values stay empty.
    size_t p = challenge.find(' ');
    p = p == std::string::npos ? challenge.size() : p + 1;
    while (p < challenge.size()) {
        while (p < challenge.size() && (challenge[p] == ' ' || challenge[p] == '\t')) ++p;
        size_t eq = challenge.find('=', p);
        if (eq == std::string::npos) break;
        std::string name = challenge.substr(p, eq - p);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        p = eq + 1;
        std::string value;
        bool quoted = p < challenge.size() && challenge[p] == '"';
        if (quoted) {
            // A quoted value may itself contain commas, so the closing quote is found first and
            // only then the comma that separates the fields. In qop="auth,auth-int", nonce="x" the
            // first value is the whole "auth,auth-int". A missing closing quote makes the value
            // run to the end of the challenge.
            size_t close = challenge.find('"', p + 1);
            if (close == std::string::npos) close = challenge.size();
            value = challenge.substr(p + 1, close - p - 1);
            p = close + 1;
            size_t comma = challenge.find(',', p);
            p = comma == std::string::npos ? challenge.size() : comma + 1;
        } else {
            size_t comma = challenge.find(',', p);
            if (comma == std::string::npos) comma = challenge.size();
            value = challenge.substr(p, comma - p);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
            // Without a further comma this lands one past the end, which also stops the loop.
            p = comma + 1;
        }
        if (name == "realm") realm = value;
        else if (name == "nonce") nonce = value;
        else if (name == "qop") qop = value;
        else if (name == "algorithm") algorithm = value;
        else if (name == "opaque" && quoted) opaque = value;
        else if (name == "stale") stale = value == "true";
    }
    // The Digest uri for a CONNECT is its target, such as "example.com:443". The same text goes
    // into HA2 and into the header, and it must match the request line that send_connect writes.
    char uri[300];
    snprintf(uri, sizeof uri, "%s:%d", host, port);
    unsigned char random[8];
    // Without random bytes there is no client nonce, so the attempt is given up. fail's -3 is
    // discarded by the comma operator, because this function returns a bool.
    if (RAND_bytes(random, sizeof random) != 1) return fail(context, "Conection to proxy failed", "connection to proxy failed"), false;
    char cnonce[20];
    // Eight bytes become 16 hex digits; the terminator of one pair is overwritten by the next
    // pair.
    for (int i = 0; i < 8; ++i) snprintf(cnonce + 2 * i, 3, "%02x", random[i]);
    // nc counts the uses of the server's nonce. A challenge is answered only once here, so the
    // count is fixed at 1, and it is left out when the proxy sent no qop.
    std::string nc = qop.empty() ? "" : "00000001";
    SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_DETAIL, "Proxy Auth: Digest");
    SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_CONTINUE, "realm: \"%s\"", realm.c_str());
    SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_CONTINUE, "nonce: \"%s\"", nonce.c_str());
    SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_CONTINUE, "qop: \"%s\"", qop.c_str());
    SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_CONTINUE, "algorithm: \"%s\"", algorithm.c_str());
    SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_CONTINUE, "stale: %d", stale ? 1 : 0);
    SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_CONTINUE, "opaque: \"%s\"", opaque.c_str());
    SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_CONTINUE, "uri: \"%s\"", uri);
    SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_CONTINUE, "cnonce: \"%s\"", cnonce);
    SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_CONTINUE, "ncount: %s", nc.c_str());

    std::string ha1;
    // A challenge that names no algorithm means MD5.
    if (algorithm.empty() || strcasecmp(algorithm.c_str(), "MD5") == 0) {
        ha1 = md5_hex(std::string(user) + ":" + realm + ":" + password);
    } else if (strcasecmp(algorithm.c_str(), "MD5-sess") == 0) {
        // The session variant hashes the plain HA1 once more together with both nonces, which ties
        // the result to this challenge.
        ha1 = md5_hex(md5_hex(std::string(user) + ":" + realm + ":" + password) + ":" + nonce + ":" + cnonce);
    } else {
        fail(context, "Conection to proxy failed - unknown algorithm", "connection to proxy failed - unknown algorithm");
        return false;
    }
    std::string ha2;
    if (qop.empty() || qop == "auth") {
        ha2 = md5_hex(std::string("CONNECT:") + uri);
    } else if (qop == "auth,auth-int") {
        ha2 = md5_hex(std::string("CONNECT:") + uri);
        // Of the two offered protections the simpler one is chosen. qop is narrowed because the
        // response hash and the header below must name the single value used, not the list.
        qop = "auth";
    } else if (qop == "auth-int") {
        // auth-int also covers the request body. A CONNECT has none, so the hash of zero bytes
        // takes its place.
        ha2 = md5_hex(std::string("CONNECT:") + uri + ":" + md5_hex(""));
    } else {
        fail(context, "Conection to proxy failed - unknown qop", "connection to proxy failed - unknown qop");
        return false;
    }
    // Without qop the older three-part form applies. With it, nc, cnonce and qop are hashed too,
    // and the header must then send those three so that the proxy can repeat the calculation.
    std::string response = qop.empty() ? md5_hex(ha1 + ":" + nonce + ":" + ha2)
                                        : md5_hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
    // HA1 stands for the password: it is never logged.
    SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_CONTINUE, "HA1: %s", kSecretMask);
    SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_CONTINUE, "HA2: %s", ha2.c_str());
    SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_CONTINUE, "response: %s", response.c_str());

    std::string out = "Proxy-Authorization: Digest ";
    out += "username=\"" + std::string(user) + "\", ";
    out += "realm=\"" + realm + "\", ";
    out += "nonce=\"" + nonce + "\", ";
    out += "uri=\"" + std::string(uri) + "\", ";
    // Algorithm, qop and nc are written without quotes and the other fields with them, as the
    // Digest grammar lays down.
    if (!algorithm.empty()) out += "algorithm=" + algorithm + ", ";
    if (!qop.empty()) {
        out += "qop=" + qop + ", ";
        out += "nc=" + nc + ", ";
        out += "cnonce=\"" + std::string(cnonce) + "\", ";
    }
    out += "response=\"" + response + "\"";
    // The proxy's opaque value is handed back unchanged.
    if (!opaque.empty()) out += ", opaque=\"" + opaque + "\" ";
    out += "\r\n";
    *line = out;
    return true;
}

}  // namespace

namespace tvsock {

int connect_via_proxy(SUGARCONTEXT* context, const char* host, int port, int keep_open, const char* proxy_host,
                      int proxy_port, const char* proxy_user, const char* proxy_password) {
    SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_DETAIL, "Open proxy connection to '%s', %d, via '%s', %d", host,
              port, proxy_host, proxy_port);
    close_socket(context);
    // This is the target at the far end of the tunnel, not the proxy that is dialled next.
    context->peer_host = host;
    context->log_secret_proxy = proxy_password ? proxy_password : "";
    if (open_direct(context, proxy_host, proxy_port) != 0) {
        post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "Conection to proxy failed");
        SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_ERROR, "connection to proxy failed");
        return -3;
    }
    ProxyReply reply;
    // If sending fails, the read is skipped, since no answer would come.
    if (!send_connect(context, host, port, "") || !read_proxy_reply(context, &reply))
        return fail(context, "Conection to proxy failed", "connection to proxy failed");
    if (reply.status == 407) {
        if (reply.challenge.empty())
            return fail(context, "Proxy Auth requested, but no Scheme", "Proxy Auth requested, but no Scheme");
        if (!proxy_user || !*proxy_user)
            return fail(context, "Proxy Auth requested, but no username", "Proxy Auth requested, but no username");
        if (!proxy_password || !*proxy_password)
            return fail(context, "Proxy Auth requested, but no password", "Proxy Auth requested, but no password");
        // The scheme ends at the first blank; a challenge of one word is taken whole.
        std::string scheme = reply.challenge.substr(0, reply.challenge.find(' '));
        SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_DETAIL, "Auth Scheme: %s", scheme.c_str());
        std::string authorization;
        if (scheme == "Basic") {
            SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_DETAIL, "Basic Auth");
            // User "u" with password "p" is joined to "u:p" and encoded as "dTpw".
            std::string pair = std::string(proxy_user) + ":" + proxy_password;
            char* encoded = sugar_base64_enc(pair.c_str());
            if (!encoded) return fail(context, "Conection to proxy failed", "connection to proxy failed");
            authorization = std::string("Proxy-Authorization: Basic ") + encoded + "\r\n";
            free(encoded);
        } else if (scheme == "Digest") {
            // digest_line has already posted the error and closed the socket when it returns
            // false, so calling fail here would report it twice.
            if (!digest_line(context, reply.challenge, host, port, proxy_user, proxy_password, &authorization))
                return -3;
        } else {
            char text[300];
            // The name comes from the proxy, so it is cut to 200 characters; with the fixed words
            // around it the message still fits into text.
            snprintf(text, sizeof text, "Proxy Auth: Unsupported Scheme >%s<", scheme.substr(0, 200).c_str());
            return fail(context, text, text);
        }
        // A proxy that closed the connection after its challenge is dialled again.
        if (reply.server_close) {
            close_socket(context);
            if (open_direct(context, proxy_host, proxy_port) != 0) {
                post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "Conection to proxy failed");
                SUGAR_LOG(context, SUGAR_SRC_CONNECT, SUGAR_LOG_ERROR, "connection to proxy failed");
                return -3;
            }
        }
        // Starts from a blank reply, so that the 407, its challenge and the close flag can't carry
        // over into the second answer.
        reply = ProxyReply();
        if (!send_connect(context, host, port, authorization) || !read_proxy_reply(context, &reply))
            return fail(context, "Conection to proxy failed", "connection to proxy failed");
    }
    // A second 407 ends up here as well: the credentials are tried once and not repeated.
    if (reply.status != 200) {
        char text[64];
        snprintf(text, sizeof text, "Conection to proxy failed %d", reply.status);
        char logged[64];
        snprintf(logged, sizeof logged, "connection to proxy failed %d", reply.status);
        return fail(context, text, logged);
    }
    if (keep_open) {
        context->keep_open = 1;
        // The tunnel is still plain at this point; TLS with the target would have to start over it
        // afterwards.
        context->tls_active = 0;
    }
    return 0;
}

}  // namespace tvsock
