// The HTTP client's record of one CRM connection (SUGARCONTEXT), the common
// head shared with requests and responses, counted byte strings, the cookie
// jar, and the one way the client reports a failure: post_sugar_error.
//
// The client reaches the record that owns a context (the SugarCRM link's
// connection) only through the SugarOwner interface below, so the client can
// be used and tested on its own.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "http/format.h"
#include "support/shared_int.h"

struct SUGARSSL;
struct SUGARCONTEXT;

// Implemented by the owner of a context. Every call may come from the thread
// that is using the context; none of them calls back into the client.
class SugarOwner {
public:
    // Posts one diagnostic against the owner's connection handle.
    virtual void sugar_post_error(const char* origin, int native, const char* sqlstate,
                                  const char* message) = 0;
    // Rate-limit counts from the "X-MinLimit-Remaining" and
    // "X-DayLimit-Remaining" reply headers.
    virtual void sugar_minute_remaining(int) {}
    virtual void sugar_day_remaining(int) {}

protected:
    ~SugarOwner() = default;
};

enum : uint32_t {
    SUGAR_MAGIC_CONTEXT = 0x6A50,
    SUGAR_MAGIC_REQUEST = 0x6A51,
    SUGAR_MAGIC_RESPONSE = 0x6A52,
};

// Every record of the client begins alike, so that any of them can be handed
// to the log and error operations.
struct SUGARHEAD {
    uint32_t magic = 0;
    uint32_t log_flags = 0;  // a context's configured log flags; 0 in requests and responses
    void* parent = nullptr;  // context: its SugarOwner; request/response: its SUGARCONTEXT
};

// A counted byte string without terminating NUL.
struct SUGARSTRING {
    unsigned char* data;
    int32_t length;
    int32_t borrowed;  // non-zero: releasing the string leaves data alone
};

struct SUGARCOOKIE {
    std::string name;
    std::string value;
    SUGARCOOKIE* next = nullptr;
};

// One lock word of a context.
using SUGARMUTEX = std::mutex;

// A number no other context of the process has had (never 0).
uint64_t sugar_next_context_id();

struct SUGARCONTEXT : SUGARHEAD {
    // Tells this context's lines in the log's memory ring from those of the
    // other contexts of the process (an address may be taken again by a
    // later context).
    const uint64_t log_id = sugar_next_context_id();
    int socket = -1;               // TCP socket of the current exchange; -1 when closed
    SUGARMUTEX log_lock;           // taken around each log line
    SUGARMUTEX socket_lock;        // taken by the link around one request and its reply
    char log_file[256] = {};       // empty: log lines go to standard error
    char last_error[1024] = {};    // text of the latest post_sugar_error
    struct ssl_st* ssl = nullptr;  // TLS session of the current exchange
    int keep_open = 0;             // 1 while the connection is kept open for reuse
    time_t keep_open_until = 0;
    int reused = 0;                // 1 when the current exchange runs on a kept connection
    int reply_none = 0;            // 1 when the connection ended (closed or reset) before any byte of a reply
    int tls_active = 0;            // 1 once the handshake on the current socket completed
    SUGARSTRING* ca_location = nullptr;  // "cert": CA file or directory
    SUGARSTRING* entropy = nullptr;      // "entropy": EGD socket path (not supported)
    SUGARSTRING* cipher_list = nullptr;
    SUGARSTRING* key_file = nullptr;
    // Accept the listed certificate problems (self-signed, expired, ...).
    // Off: the chain and the host name are verified.
    int accept_cert_problems = 0;
    char* base_uri = nullptr;
    char* oauth1_token_secret = nullptr;
    char* oauth1_token = nullptr;
    char* oauth1_verifier = nullptr;
    int64_t token_expiry = 0;  // the access token counts as expired from this moment on
    char* oauth1_callback = nullptr;
    char* client_id = nullptr;
    char* client_secret = nullptr;
    char* refresh_token = nullptr;
    char* access_token = nullptr;
    int last_token_status = 0;  // status of the latest token reply; 0 when none came
    int compression = 0;  // non-zero: data requests advertise gzip
    SUGARCOOKIE* cookies = nullptr;

    // Seconds a socket wait (connect, send, receive) may take; 0 = no limit.
    int io_timeout = 0;
    // Bounds of the exchanges in progress, set by the owner around its
    // requests (sugar_set_bounds): the moment every wait gives up (epoch
    // milliseconds; 0 = none), and a flag that another thread may raise to
    // abandon the wait (none: not cancellable). Waits look at both at least
    // every SUGAR_WAIT_SLICE_MS.
    int64_t deadline_ms = 0;
    const SharedInt32* cancel_flag = nullptr;
    // Why the latest wait gave up early (SUGAR_STOP_...); 0 when none did
    // since the bounds were set.
    int stopped = 0;
    // Host name of the current exchange's target (the server, not the
    // proxy): checked against the server's certificate and sent as SNI.
    std::string peer_host;
    // Secrets that must never reach the log (password of a token request
    // in progress, proxy password); the tokens and the client secret above
    // are masked as well.
    std::string log_secret_password;
    std::string log_secret_proxy;
    // The first bytes the server sent in the latest TLS handshake: what it
    // answered when that was not TLS.
    unsigned char handshake_reply[64] = {};
    int handshake_reply_length = 0;
    // Why the latest reply was refused by the reader (empty after a good one).
    char read_error[256] = {};
    // Why the latest attempt to reach the server failed, in a few words
    // ("Connection refused", "cannot read CA file ...": empty when none did):
    // what a failed login names as its cause.
    char cause[512] = {};
};

enum { SUGAR_STOP_NONE = 0, SUGAR_STOP_TIMEOUT = 1, SUGAR_STOP_CANCEL = 2 };
inline constexpr int SUGAR_WAIT_SLICE_MS = 100;

// Rows of the connection error table.
enum { SUGAR_ERR_CONNECT = 1, SUGAR_ERR_MEMORY = 2 };
extern const char* const _error_description[3][2];

// Context.
SUGARCONTEXT* sugar_new_context2(SugarOwner* owner, const char* client_id, const char* client_secret,
                                 const char* refresh_token);
void sugar_release_context(SUGARCONTEXT* context);
char* sugar_set_uri(SUGARCONTEXT* context, const char* text);
char* sugar_set_token(SUGARCONTEXT* context, const char* text);
char* sugar_set_token_secret(SUGARCONTEXT* context, const char* text);
// Replaces a heap text field of the context (frees the old one); none clears it.
char* sugar_replace_text(char** field, const char* text);
uint32_t sugar_logging_state(SUGARCONTEXT* context, uint32_t flags);
// Copies the path into the log file field; false when it is longer than 255
// bytes (the field is then left empty and lines go to standard error).
bool sugar_logging_file(SUGARCONTEXT* context, const char* path);
void sugar_set_timeout(SUGARCONTEXT* context, int seconds);
// Sets the bounds of the following exchanges (see deadline_ms, cancel_flag)
// and forgets an earlier early stop.
void sugar_set_bounds(SUGARCONTEXT* context, int64_t deadline_ms, const SharedInt32* cancel_flag);
// The current time in milliseconds of the monotonic clock (the clock of
// deadline_ms and of the statements' deadlines, support/datetime.h).
int64_t sugar_now_ms();
void sugar_release_cookies(SUGARCONTEXT* context);
SUGARCONTEXT* sugar_extract_context(const SUGARHEAD* record);
SugarOwner* sugar_context_owner(const SUGARCONTEXT* context);
const char* last_sugar_error(const SUGARHEAD* record);
// Formats with sugar_vsprintf, keeps the text as the context's last error and
// posts it through the owner with the row's SQLSTATE and the origin
// "Tavelin Marlpit Driver".
// The driver calls it through post_sugar_error_checked, whose format is
// checked when compiled (http/format.h).
void post_sugar_error(const SUGARHEAD* record, int error_row, int native, const char* format, ...);
template <typename... Args>
void post_sugar_error_checked(const SUGARHEAD* record, int error_row, int native, SugarFormatFor<Args...> format,
                              Args... args) {
    post_sugar_error(record, error_row, native, format.text(), args...);
}

// Counted strings.
SUGARSTRING* sugar_create_string(int32_t size);
SUGARSTRING* sugar_create_string_from_cstr(const char* text);
SUGARSTRING* sugar_create_string_from_buffer(unsigned char* buffer, int32_t length);
void sugar_release_string(SUGARSTRING* string);
char* sugar_string_to_cstr(const SUGARSTRING* string);
unsigned char* sugar_word_buffer(const SUGARSTRING* string);
int32_t sugar_byte_length(const SUGARSTRING* string);
int32_t sugar_char_length(const SUGARSTRING* string);

// Lock shims: each lock word is a real mutex.
void sugar_mutex_init(SUGARMUTEX* lock);
void sugar_mutex_destroy(SUGARMUTEX* lock);
void sugar_mutex_lock(SUGARMUTEX* lock);
void sugar_mutex_unlock(SUGARMUTEX* lock);
int sugar_getpid();
