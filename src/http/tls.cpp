// TLS sessions over the client's sockets. The handshake verifies the
// server's certificate chain and host name and refuses a failed verdict with
// a message naming the problem.
#include "http/tls.h"

#include <arpa/inet.h>
#include <poll.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

#include "http/log.h"
#include "http/socket_internal.h"

namespace {

// A socket BIO over the context's socket that sends with MSG_NOSIGNAL, so
// that a server closing the connection under a write never raises SIGPIPE in
// the application, and that waits within the context's bounds.
int bio_write(BIO* bio, const char* data, int length) {
    // handshake stores the bare context pointer in the BIO with BIO_set_data, so the context has
    // to outlive the session that owns the BIO.
    auto* context = static_cast<SUGARCONTEXT*>(BIO_get_data(bio));
    // With the retry flags cleared, a -1 from here is final for OpenSSL: SSL_connect, SSL_write
    // and SSL_read fail at once and do not ask to be called again. That is why their callers have
    // no retry loop.
    BIO_clear_retry_flags(bio);
    for (;;) {
        // A bound that stops the wait sets context->stopped. sugar_ssl_handshake looks at that
        // before it interprets the failure in any other way.
        if (!tvsock::wait_ready(context, POLLOUT)) return -1;
        ssize_t n = send(context->socket, data, static_cast<size_t>(length), MSG_NOSIGNAL);
        // A socket reported ready can still give EAGAIN. Going back through wait_ready, and not
        // straight to send, checks the deadline and the cancel flag on every attempt.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // The count may be smaller than length; OpenSSL then calls again for the rest.
        return static_cast<int>(n);
    }
}

// Besides feeding OpenSSL, this keeps a copy of the first bytes received in
// context->handshake_reply, so that post_no_tls_answer can quote a server that did not speak TLS.
// Waiting and retrying work as in bio_write.
int bio_read(BIO* bio, char* data, int length) {
    auto* context = static_cast<SUGARCONTEXT*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    for (;;) {
        if (!tvsock::wait_ready(context, POLLIN)) return -1;
        ssize_t n = recv(context->socket, data, static_cast<size_t>(length), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Copies only until the sample is full; later data passes through untouched. With a
        // 64-byte array, 5 bytes already kept and n = 100, keep is min(100, 59) = 59, while
        // OpenSSL still gets all 100 bytes.
        if (n > 0 && context->handshake_reply_length < static_cast<int>(sizeof context->handshake_reply)) {
            const int keep = std::min(static_cast<int>(n), static_cast<int>(sizeof context->handshake_reply) -
                                                               context->handshake_reply_length);
            memcpy(context->handshake_reply + context->handshake_reply_length, data, static_cast<size_t>(keep));
            context->handshake_reply_length += keep;
        }
        // 0 means that the peer closed the stream, -1 that recv failed.
        return static_cast<int>(n);
    }
}

int bio_puts(BIO* bio, const char* text) { return bio_write(bio, text, static_cast<int>(strlen(text))); }

// OpenSSL flushes the BIO while it handshakes and takes a result of 0 as a failure, so the flush
// has to answer 1 although nothing is buffered here. Every other command answers 0, meaning not
// supported.
long bio_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// BIO_write and BIO_read refuse a BIO whose init flag is unset. There is no matching destroy
// callback: freeing the BIO leaves both the socket and the context alone.
int bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* socket_method() {
    // Built on the first call and then shared by all sessions for the life of the process.
    // Initialisation of a local static runs once even when several threads arrive together.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "tvcrm socket");
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_puts(m, bio_puts);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, bio_create);
        return m;
    }();
    return method;
}

// One outcome of certificate verification, keyed by the X509_V_ERR number that
// SSL_get_verify_result returns. A null accepted text means that accept_cert_problems does not
// help: the handshake is refused.
struct Verdict {
    long code;
    const char* accepted;  // log text after "Connection was encrypted but "
    const char* refused;   // message after "SSL Provider: "
};

// A code that is absent here is refused with its bare number, whatever accept_cert_problems says.
// Adding an entry with an accepted text therefore makes that problem one the user can choose to
// tolerate.
const Verdict kVerdicts[] = {
    {2, "unable to get issuer certificate (X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT)", "unable to get issuer certificate"},
    {4, "unable to decrypt certificate's signature (X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE)",
     "unable to decrypt certificate's signature"},
    {6, "unable to decode issuer public key (X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY)",
     "unable to decode issuer public key"},
    {7, "certificate signature failure (X509_V_ERR_CERT_SIGNATURE_FAILURE)", "certificate signature failure"},
    {9, "certificate is not yet valid (X509_V_ERR_CERT_NOT_YET_VALID)", "certificate is not yet valid"},
    {10, "certificate has expired (X509_V_ERR_CERT_HAS_EXPIRED)", "certificate has expired"},
    {13, "format error in certificate's notBefore field", "format error in certificate's notBefore field"},
    {14, "format error in certificate's notAfter field", "format error in certificate's notAfter field"},
    {18, "self signed certificate", "self signed certificate"},
    {19, "self signed certificate in certificate chain (X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN)",
     "self signed certificate in certificate chain"},
    {20, "unable to get local issuer certificate (X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)",
     "unable to get local issuer certificate"},
    {21, "unable to verify the first certificate", "unable to verify the first certificate"},
    {24, "invalid CA certificate", "invalid CA certificate"},
    {25, "path length constraint exceeded", "path length constraint exceeded"},
    {26, "unsupported certificate purpose", "unsupported certificate purpose"},
    {27, "certificate not trusted", "certificate not trusted"},
    {28, "certificate rejected", "certificate rejected"},
    {32, "key usage does not include certificate signing", "key usage does not include certificate signing"},
    // The host name check: never accepted.
    {X509_V_ERR_HOSTNAME_MISMATCH, nullptr, "certificate does not match the host name"},
    {X509_V_ERR_IP_ADDRESS_MISMATCH, nullptr, "certificate does not match the host address"},
};

// Takes the entries off this thread's OpenSSL error queue, oldest first, and posts each one. The
// queue is empty afterwards, so nothing is left to confuse a later SSL_get_error.
void post_error_queue(SUGARCONTEXT* context) {
    while (unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        post_sugar_error_checked(context, SUGAR_ERR_CONNECT, static_cast<int>(code), "SSL error '%s'", text);
        SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_ERROR, "SSL error '%s'", text);
    }
}

// When what the server sent in the handshake is not TLS (a plain HTTP
// server answers the handshake as a malformed request, or closes), the
// failure says so: the uri most likely names an http server as https.
bool post_no_tls_answer(SUGARCONTEXT* context) {
    // Returns false, posting nothing, when the sample looks like TLS; the caller then reports the
    // ordinary failure. Bytes 22, 3 pass as a TLS record, whereas "HTTP/1.1 400" starts with 'H'
    // (72) and is reported as a plain answer.
    const unsigned char* reply = context->handshake_reply;
    // A TLS record starts with its content type (20 to 23) and major version 3.
    if (context->handshake_reply_length >= 2 && reply[0] >= 20 && reply[0] <= 23 && reply[1] == 3) return false;
    // TLS read only a record's head of it: the rest of its first line follows
    // when the server sent one.
    int& have = context->handshake_reply_length;
    const int room = static_cast<int>(sizeof context->handshake_reply);
    // Makes at most five passes of up to 50 ms each, so a silent server costs about 250 ms here.
    // The loop ends early once a newline has come or the sample is full, and it is skipped when
    // nothing was received at all.
    for (int waits = 0; have > 0 && have < room && !memchr(reply, '\n', static_cast<size_t>(have)) && waits < 5;
         ++waits) {
        struct pollfd p = {context->socket, POLLIN, 0};
        // A time-out or a failed poll uses up one of the five passes.
        if (poll(&p, 1, 50) <= 0) continue;
        // MSG_DONTWAIT keeps recv from blocking if the data poll announced is not there after all.
        const ssize_t n = recv(context->socket, context->handshake_reply + have, static_cast<size_t>(room - have),
                               MSG_DONTWAIT);
        // At end of stream or on an error, the message is made from what has arrived so far.
        if (n <= 0) break;
        // have is a reference, so this also advances context->handshake_reply_length.
        have += static_cast<int>(n);
    }
    // Only the first line is quoted: "HTTP/1.1 400 Bad Request\r\n" stops before the '\r'. Bytes
    // that cannot be printed become dots, so that binary data does not garble the message or the
    // log.
    std::string answer;
    for (int i = 0; i < have && reply[i] != '\r' && reply[i] != '\n'; ++i)
        answer += isprint(reply[i]) ? static_cast<char>(reply[i]) : '.';
    if (have == 0)
        snprintf(context->cause, sizeof context->cause,
                 "the server did not answer TLS: it closed the connection (is it an http:// address?)");
    else
        snprintf(context->cause, sizeof context->cause,
                 "the server did not answer TLS: it answered \"%s\" (is it an http:// address?)", answer.c_str());
    // The cause contains text chosen by the server, so it is passed as an argument to "%s" and not
    // as the format.
    post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "%s", context->cause);
    SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_ERROR, "%s", context->cause);
    // The caller returns without draining the OpenSSL queue, so the errors of the failed handshake
    // are dropped here.
    ERR_clear_error();
    return true;
}

// Common way out once a session exists. SSL_free also frees the BIO if one was attached, and
// clearing context->ssl keeps sugar_ssl_disconnect or the next handshake from freeing the session
// twice. The socket stays open.
int handshake_failed(SUGARCONTEXT* context, SSL* ssl) {
    SSL_free(ssl);
    if (context->ssl == ssl) context->ssl = nullptr;
    return -6;
}

bool is_ip_literal(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

SUGARSSL* sugar_ssl_init() {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    auto* ssl = new (std::nothrow) SUGARSSL;
    if (!ssl) return nullptr;
    ssl->method = TLS_client_method();
    if (ssl->method) ssl->ctx = SSL_CTX_new(ssl->method);
    if (!ssl->ctx) {
        delete ssl;
        return nullptr;
    }
    // With quiet shutdown, the SSL_shutdown in sugar_ssl_disconnect only marks the session as
    // closed: it sends no close_notify and does not wait for the peer's.
    SSL_CTX_set_quiet_shutdown(ssl->ctx, 1);
    SSL_CTX_set_options(ssl->ctx, SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A server that offers nothing newer than TLS 1.1 fails in the handshake.
    SSL_CTX_set_min_proto_version(ssl->ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ssl->ctx, SSL_VERIFY_NONE, nullptr);  // the verdict is judged after the handshake
    return ssl;
}

// OpenSSL counts references to the SSL_CTX, so a session still open keeps it alive until that
// session is freed too.
void sugar_ssl_term(SUGARSSL* ssl) {
    if (!ssl) return;
    SSL_CTX_free(ssl->ctx);
    delete ssl;
}

// Returns 0 with the session in context->ssl, or -6. Trust settings, ciphers, key and expected
// host name must all be in place before SSL_connect, because the certificate is verified during
// that call.
int sugar_ssl_handshake(SUGARCONTEXT* context, SUGARSSL* shared) {
    // tls_active is set only after a successful handshake with keep_open, and sugar_ssl_disconnect
    // leaves such a session in place, so the next request can go on using it.
    if (context->keep_open && context->tls_active) {
        SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_DETAIL, "Skip SSL handshake (Persistent)");
        return 0;
    }
    SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_DETAIL, "Starting SSL handshake");
    if (!shared || !shared->ctx) {
        post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "Required SSL (no ssl_info)");
        return -6;
    }
    // SSL_get_error consults this thread's error queue; an entry left by earlier work would make
    // it misjudge this handshake.
    ERR_clear_error();
    if (context->ssl) {  // a session of an earlier exchange
        SSL_free(context->ssl);
        context->ssl = nullptr;
    }
    // The certificates go into the shared SSL_CTX, not into this one session, so later handshakes
    // with the same SUGARSSL trust them as well. The system's default paths are loaded only by a
    // handshake without a ca_location.
    if (sugar_byte_length(context->ca_location) > 0) {
        SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_DETAIL, "Loading Certificate file '%S'", context->ca_location);
        char* path = sugar_string_to_cstr(context->ca_location);
        if (!path) {
            post_sugar_error_checked(context, SUGAR_ERR_MEMORY, 0, nullptr);
            return -6;
        }
        struct stat info;
        int rc;
        // Checked before OpenSSL sees the path, because errno gives a plain reason such as "No
        // such file or directory".
        if (stat(path, &info) != 0 || access(path, R_OK) != 0) {
            // Named as the user wrote it, with the system's reason.
            snprintf(context->cause, sizeof context->cause, "cannot read CA file %s: %s", path, strerror(errno));
            post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "%s", context->cause);
            SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_ERROR, "%s", context->cause);
            free(path);
            return -6;
        }
        // OpenSSL searches a CA directory by file names derived from the subject's hash, and only
        // when it needs an issuer. A directory with no usable certificates therefore shows up
        // later, as a failed verification.
        if (S_ISDIR(info.st_mode)) {
            SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_CONTINUE, "file found, treating as directory");
            rc = SSL_CTX_load_verify_locations(shared->ctx, nullptr, path);
        } else {
            SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_CONTINUE, "%s",
                      access(path, F_OK) == 0 ? "file found, treating as file" : "file not found, treating as file");
            rc = SSL_CTX_load_verify_locations(shared->ctx, path, nullptr);
        }
        if (rc != 1) {
            // Peeked at, not removed, so that post_error_queue below still finds the entry.
            unsigned long last = ERR_peek_last_error();
            const char* reason = last ? ERR_reason_error_string(last) : nullptr;
            snprintf(context->cause, sizeof context->cause, "cannot read CA file %s: %s", path,
                     reason ? reason : "no certificate could be loaded from it");
        }
        // rc is tested twice around this call: the cause above still needs path, while the
        // messages below use ca_location.
        free(path);
        if (rc != 1) {
            post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "Loading Certificate file '%S' failed", context->ca_location);
            SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_ERROR, "Loading Certificate file '%S' failed",
                      context->ca_location);
            post_error_queue(context);
            return -6;
        }
    } else if (!shared->default_paths_loaded) {
        // Done once for each SUGARSSL. The result is not checked: without a usable default store,
        // verification of the server's certificate fails instead. Errors queued by missing files
        // are cleared.
        SSL_CTX_set_default_verify_paths(shared->ctx);
        shared->default_paths_loaded = true;
        ERR_clear_error();
    }

    SSL* ssl = SSL_new(shared->ctx);
    if (!ssl) {
        post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "Required SSL (failed to allocate SSL)");
        SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_ERROR, "Required SSL (failed to allocate SSL)");
        return -6;
    }
    // Stored at once, so that handshake_failed finds it and resets it on every failure below.
    context->ssl = ssl;
    if (sugar_byte_length(context->entropy) > 0) {
        // This OpenSSL seeds itself from the system; an EGD socket cannot be used.
        SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_DETAIL, "Loading entropy from '%S'", context->entropy);
        post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "Loading entropy from '%S' failed", context->entropy);
        SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_ERROR, "Loading entropy from '%S' failed", context->entropy);
        return handshake_failed(context, ssl);
    }
    if (sugar_byte_length(context->cipher_list) > 0) {
        char* ciphers = sugar_string_to_cstr(context->cipher_list);
        SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_DETAIL, "Setting cypher list to '%s'", ciphers);
        // A failed string conversion takes the same path as a list OpenSSL rejects. The list
        // governs TLS 1.2; OpenSSL configures the TLS 1.3 suites separately.
        int rc = ciphers ? SSL_set_cipher_list(ssl, ciphers) : 0;
        free(ciphers);
        if (rc != 1) {
            post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "Setting cypher list to '%S' failed", context->cipher_list);
            post_error_queue(context);
            return handshake_failed(context, ssl);
        }
    }
    if (sugar_byte_length(context->key_file) > 0) {
        SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_DETAIL, "Loading Private Key file '%S'", context->key_file);
        char* key = sugar_string_to_cstr(context->key_file);
        int rc = key ? SSL_use_PrivateKey_file(ssl, key, SSL_FILETYPE_PEM) : 0;
        free(key);
        if (rc != 1) {
            post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "Loading Private Key file '%S' failed", context->key_file);
            post_error_queue(context);
            return handshake_failed(context, ssl);
        }
    }
    // Host name: sent as SNI (names only) and checked against the certificate.
    const std::string& host = context->peer_host;
    // With an empty peer_host no name or address is set, and verification covers the chain alone.
    if (!host.empty()) {
        if (is_ip_literal(host)) {
            // An address is compared with the IP entries of the certificate. It is not sent as
            // SNI, which carries only DNS names.
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl, host.c_str());
            // A certificate for "*.example.com" can match, one for "w*.example.com" cannot.
            SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            SSL_set1_host(ssl, host.c_str());
        }
    }
    BIO* bio = BIO_new(socket_method());
    if (!bio) {
        post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "Required SSL (failed to allocate SSL)");
        return handshake_failed(context, ssl);
    }
    BIO_set_data(bio, context);
    // The same BIO serves both directions, and the session takes over its single reference:
    // SSL_free releases it, and it must not be freed separately.
    SSL_set_bio(ssl, bio, bio);

    // Cleared so that a value left by an earlier call is not reported as the cause of this
    // failure.
    errno = 0;
    // bio_read stops storing once the sample is full, so without this reset a later handshake
    // could be judged by an earlier server's bytes.
    context->handshake_reply_length = 0;
    int rc = SSL_connect(ssl);
    if (rc == 1) {
        SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_DETAIL, "Connected!!!");
        // Because of SSL_VERIFY_NONE, SSL_connect succeeds even with a bad certificate; the
        // outcome of the check is found only here.
        long code = SSL_get_verify_result(ssl);
        if (code != X509_V_OK) {
            const Verdict* verdict = nullptr;
            for (const Verdict& v : kVerdicts)
                if (v.code == code) verdict = &v;
            // With accept_cert_problems set, code 10 (expired) is logged and the session goes on.
            // A host name mismatch has no accepted text and is refused below, and code 23, not
            // being in the table, ends in the last branch.
            if (verdict && verdict->accepted && context->accept_cert_problems) {
                SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_DETAIL, "Connection was encrypted but %s", verdict->accepted);
            } else if (verdict) {
                post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "SSL Provider: %s", verdict->refused);
                SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_ERROR, "SSL Provider: %s", verdict->refused);
                return handshake_failed(context, ssl);
            } else {
                post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "SSL connection failed, verify cert returned %d",
                                         static_cast<int>(code));
                SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_ERROR, "SSL connection failed, verify cert returned %d",
                          static_cast<int>(code));
                return handshake_failed(context, ssl);
            }
        }
        if (context->log_flags) {
            char description[256] = {};
            SSL_CIPHER_description(SSL_get_current_cipher(ssl), description, sizeof description);
            // OpenSSL ends the description with a newline; keeping only printable characters
            // removes it from the log line.
            std::string printable;
            for (const char* p = description; *p; ++p)
                if (isprint(static_cast<unsigned char>(*p))) printable += *p;
            SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_DETAIL, "SSL using cypher '%s'", printable.c_str());
        }
        if (context->keep_open) context->tls_active = 1;
        return 0;
    }
    // Has to come before any other OpenSSL call, since it reads the state that SSL_connect left in
    // the session and in the error queue.
    int status = SSL_get_error(ssl, rc);
    // Tested first: a wait that was given up may have received nothing, which post_no_tls_answer
    // would report as a server that closed the connection.
    if (context->stopped != SUGAR_STOP_NONE) {  // a wait given up is reported by the owner
        SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_ERROR, "SSL handshake stopped (%s)",
                  context->stopped == SUGAR_STOP_CANCEL ? "cancelled" : "timed out");
        ERR_clear_error();
        return handshake_failed(context, ssl);
    }
    if (post_no_tls_answer(context)) return handshake_failed(context, ssl);
    // A negative result is a fatal error; 0 means that the handshake was ended in a controlled
    // way.
    if (rc < 0) {
        SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_DETAIL, "SSL connect status %d", status);
        if (status == SSL_ERROR_SYSCALL) {
            int error = errno;
            if (error == ENOENT)
                post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0,
                                         "SSL connection failed in syscall (errno=%d, there may be no source of entropy on "
                                         "this system, consult OpenSSL documentation)",
                                         error);
            else
                post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "SSL connection failed in syscall (errno=%d)", error);
            SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_ERROR, "Required SSL (unexpected status, syscall %d)", error);
        } else {
            post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "SSL connection failed");
            SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_ERROR, "Required SSL (unexpected status)");
        }
    } else {
        SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_ERROR, "SSL Shutdown, reason %d", status);
        post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 0, "SSL connection failed");
    }
    // The details from OpenSSL follow the general message posted above.
    post_error_queue(context);
    return handshake_failed(context, ssl);
}

// Returns length once everything is handed over, or -1. After a failure the caller is not told how
// much had already gone out.
ssize_t sugar_ssl_send(SUGARCONTEXT* context, const void* bytes, size_t length) {
    log_pkt_checked(context, SUGAR_SRC_SSL, __LINE__, SUGAR_LOG_DETAIL, bytes, length, "%s",
                    context->ssl ? "Send Request (SSL)" : "Send Request");
    if (!context->ssl) return context->socket < 0 ? -1 : tvsock::send_all(context, bytes, length);
    const char* p = static_cast<const char*>(bytes);
    size_t done = 0;
    while (done < length) {
        // SSL_write takes an int, so larger data goes in pieces of at most 1 GiB: 2.5 GiB is sent
        // as 1, 1 and 0.5 GiB.
        size_t part = length - done > (1u << 30) ? (1u << 30) : length - done;
        int n = SSL_write(context->ssl, p + done, static_cast<int>(part));
        if (n <= 0) return -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Returns the bytes read, possibly fewer than size, 0 when the peer ended the TLS stream with
// close_notify, and -1 on other failures. Nothing is posted here, not even for a plain socket,
// where receive gets post_errors = false.
ssize_t sugar_ssl_read(SUGARCONTEXT* context, void* buffer, size_t size) {
    if (!context->ssl) {
        if (context->socket < 0) return -1;
        return tvsock::receive(context, buffer, size, false);
    }
    int part = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
    int n = SSL_read(context->ssl, buffer, part);
    if (n > 0) return n;
    int status = SSL_get_error(context->ssl, n);
    // A peer that closes without close_notify ends the stream as well; the
    // reader judges whether what came so far is complete.
    if (status == SSL_ERROR_ZERO_RETURN) return 0;
    // The failure is reported only through the result, so its queue entries are removed before
    // they can affect the next TLS call.
    ERR_clear_error();
    return -1;
}

int sugar_ssl_disconnect(SUGARCONTEXT* context) {
    // A kept connection holds on to its session, which sugar_ssl_handshake then reuses. The socket
    // itself is not closed here in either case.
    if (context->keep_open) return 0;
    if (context->ssl) {
        SSL_shutdown(context->ssl);
        SSL_free(context->ssl);
        context->ssl = nullptr;
    }
    return 0;
}

// Returns a heap string that the caller releases with free, or null when memory runs out. A null
// text is encoded like an empty one and gives "".
char* sugar_base64_enc(const char* text) {
    size_t length = text ? strlen(text) : 0;
    // Every started group of 3 bytes becomes 4 characters, plus the NUL that EVP_EncodeBlock
    // writes: 5 bytes make (5 + 2) / 3 = 2 groups, so 8 + 1 = 9 bytes are allocated.
    auto* out = static_cast<char*>(malloc(4 * ((length + 2) / 3) + 1));
    if (!out) return nullptr;
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), reinterpret_cast<const unsigned char*>(text ? text : ""),
                    static_cast<int>(length));
    return out;
}
