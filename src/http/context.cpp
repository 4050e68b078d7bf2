// The client context, counted strings, lock shims and error posting.
#include "http/context.h"

#include <openssl/ssl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "http/connect.h"
#include "http/log.h"
#include "http/tls.h"
#include "support/datetime.h"
#include "support/strcopy.h"

// Creates and releases the client's contexts, replaces their text fields, reports errors and
// manages counted strings. An error may be posted on a context or a request: the record's magic
// leads to the context, which keeps the text, and its owner, if there is one, receives it with a
// SQLSTATE from this table. Row 0 is blank so that the SUGAR_ERR_ values index the table directly.
// Contexts come from new, while their texts and the counted strings come from malloc, so each
// needs its own release function.
const char* const _error_description[3][2] = {
    {"", ""},
    {"08001", "Client unable to establish connection"},
    {"HY001", "Memory allocation error"},
};

namespace {

char* heap_copy(const char* text) { return text ? strdup(text) : nullptr; }

// Wipes the text before freeing it, with OPENSSL_cleanse because a plain memset just before free
// may be optimised away. The pointer is taken by reference so that the field itself becomes null.
void free_secret(char*& text) {
    if (text) {
        OPENSSL_cleanse(text, strlen(text));
        free(text);
        text = nullptr;
    }
}

}  // namespace

uint64_t sugar_next_context_id() {
    static std::atomic<uint64_t> last{0};
    // fetch_add returns the value before the addition, so the first id is 1. Relaxed order is
    // enough, since only the uniqueness of the number matters.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Copies before freeing, so text may point into the field's old value. A null return means either
// that text was null or that the copy failed; in both cases the field is now null.
char* sugar_replace_text(char** field, const char* text) {
    char* copy = heap_copy(text);
    free(*field);
    *field = copy;
    return copy;
}

// The id and the secret are required, the refresh token is optional. The owner is kept as a
// pointer and not owned, so it must outlive the context's use of it.
SUGARCONTEXT* sugar_new_context2(SugarOwner* owner, const char* client_id, const char* client_secret,
                                 const char* refresh_token) {
    if (!client_id || !client_secret) return nullptr;
    auto* context = new (std::nothrow) SUGARCONTEXT;
    if (!context) return nullptr;
    context->magic = SUGAR_MAGIC_CONTEXT;
    context->parent = owner;
    context->client_id = heap_copy(client_id);
    context->client_secret = heap_copy(client_secret);
    context->refresh_token = heap_copy(refresh_token);
    // A missing refresh token is an error only if one was given. The release function copes with
    // fields still null, so a half-filled context can go straight to it.
    if (!context->client_id || !context->client_secret || (refresh_token && !context->refresh_token)) {
        sugar_release_context(context);
        return nullptr;
    }
    return context;
}

// Accepts null. No thread may still hold or wait for the context's mutexes, because they are
// destroyed with it.
void sugar_release_context(SUGARCONTEXT* context) {
    if (!context) return;
    context->log_flags = 0;
    if (context->keep_open) {
        // Cleared first, because disconnect_from_socket leaves a connection open while this is
        // set. TLS is ended before the socket it runs on is closed.
        context->keep_open = 0;
        if (context->tls_active) sugar_ssl_disconnect(context);
        disconnect_from_socket(context);
    }
    // A session left behind by an interrupted exchange is freed too.
    if (context->ssl) {
        SSL_free(context->ssl);
        context->ssl = nullptr;
    }
    sugar_release_string(context->ca_location);
    sugar_release_string(context->entropy);
    sugar_release_string(context->cipher_list);
    sugar_release_string(context->key_file);
    free(context->client_id);
    free_secret(context->client_secret);
    free_secret(context->oauth1_token_secret);
    free_secret(context->oauth1_token);
    free(context->oauth1_verifier);
    free(context->oauth1_callback);
    free(context->base_uri);
    free_secret(context->refresh_token);
    free_secret(context->access_token);
    sugar_release_cookies(context);
    context->magic = 0;
    delete context;
}

char* sugar_set_uri(SUGARCONTEXT* context, const char* text) { return sugar_replace_text(&context->base_uri, text); }
char* sugar_set_token(SUGARCONTEXT* context, const char* text) {
    return sugar_replace_text(&context->oauth1_token, text);
}
char* sugar_set_token_secret(SUGARCONTEXT* context, const char* text) {
    return sugar_replace_text(&context->oauth1_token_secret, text);
}

// Returns the former flags, so a caller can change them for a while and put them back.
uint32_t sugar_logging_state(SUGARCONTEXT* context, uint32_t flags) {
    uint32_t previous = context->log_flags;
    context->log_flags = flags;
    return previous;
}

// A null path counts as an empty one and selects standard error.
bool sugar_logging_file(SUGARCONTEXT* context, const char* path) {
    if (!copy_fixed(context->log_file, sizeof context->log_file, path ? path : "")) {
        context->log_file[0] = 0;
        return false;
    }
    return true;
}

void sugar_set_timeout(SUGARCONTEXT* context, int seconds) { context->io_timeout = seconds > 0 ? seconds : 0; }

// The flag is kept as a pointer and read during later waits, so it must stay alive until the
// bounds are set again. A deadline of 0 or less means none.
void sugar_set_bounds(SUGARCONTEXT* context, int64_t deadline_ms, const SharedInt32* cancel_flag) {
    context->deadline_ms = deadline_ms > 0 ? deadline_ms : 0;
    context->cancel_flag = cancel_flag;
    context->stopped = SUGAR_STOP_NONE;
}

int64_t sugar_now_ms() { return monotonic_ms(); }

// Reads next before deleting the cookie that holds it. The list head is then cleared, so the
// context can be used or released afterwards.
void sugar_release_cookies(SUGARCONTEXT* context) {
    SUGARCOOKIE* cookie = context->cookies;
    while (cookie) {
        SUGARCOOKIE* next = cookie->next;
        delete cookie;
        cookie = next;
    }
    context->cookies = nullptr;
}

// The magic decides how the record is read: a context is returned itself, a request through its
// parent. Null and any other magic give null.
SUGARCONTEXT* sugar_extract_context(const SUGARHEAD* record) {
    if (!record) return nullptr;
    if (record->magic == SUGAR_MAGIC_CONTEXT)
        return const_cast<SUGARCONTEXT*>(static_cast<const SUGARCONTEXT*>(record));
    if (record->magic == SUGAR_MAGIC_REQUEST) return static_cast<SUGARCONTEXT*>(record->parent);
    return nullptr;
}

SugarOwner* sugar_context_owner(const SUGARCONTEXT* context) {
    return context ? static_cast<SugarOwner*>(context->parent) : nullptr;
}

// The result points into the context: the next posted error overwrites it, and releasing the
// context ends it.
const char* last_sugar_error(const SUGARHEAD* record) {
    SUGARCONTEXT* context = sugar_extract_context(record);
    return context ? context->last_error : "";
}

// A null format posts an empty text. The text is stored in the context before the owner is called,
// and without an owner it is still available from last_sugar_error.
void post_sugar_error(const SUGARHEAD* record, int error_row, int native, const char* format, ...) {
    char text[1024];
    text[0] = 0;
    if (format) {
        va_list args;
        va_start(args, format);
        sugar_vsprintf(text, sizeof text, format, args);
        va_end(args);
    }
    // Keeps the table index in range: a row such as 0 or 7 is reported as a connection error.
    if (error_row < 1 || error_row > 2) error_row = SUGAR_ERR_CONNECT;
    SUGARCONTEXT* context = sugar_extract_context(record);
    if (!context) return;
    copy_fixed(context->last_error, sizeof context->last_error, text);
    if (SugarOwner* owner = sugar_context_owner(context))
        owner->sugar_post_error("Tavelin Marlpit Driver", native, _error_description[error_row][0], text);
}

// Counted strings.

SUGARSTRING* sugar_create_string(int32_t size) {
    if (size < 0) return nullptr;
    auto* string = static_cast<SUGARSTRING*>(malloc(sizeof(SUGARSTRING)));
    if (!string) return nullptr;
    string->borrowed = 0;
    string->length = size;
    string->data = nullptr;
    if (size > 0) {
        string->data = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
        if (!string->data) {
            free(string);
            return nullptr;
        }
    }
    return string;
}

SUGARSTRING* sugar_create_string_from_cstr(const char* text) {
    size_t length = text ? strlen(text) : 0;
    // Checked before the cast, since a longer text would not fit the 32-bit length. Null text
    // gives an empty string, not a null one.
    if (length > INT32_MAX) return nullptr;
    SUGARSTRING* string = sugar_create_string(static_cast<int32_t>(length));
    if (string && length) memcpy(string->data, text, length);
    return string;
}

// Takes over a buffer that must come from malloc. On a null return the buffer still belongs to the
// caller; with length 0 it is freed at once and the string has no data.
SUGARSTRING* sugar_create_string_from_buffer(unsigned char* buffer, int32_t length) {
    if (length < 0) return nullptr;
    auto* string = static_cast<SUGARSTRING*>(malloc(sizeof(SUGARSTRING)));
    if (!string) return nullptr;
    string->borrowed = 0;
    string->length = length;
    string->data = length ? buffer : nullptr;
    if (!length) free(buffer);
    return string;
}

void sugar_release_string(SUGARSTRING* string) {
    if (!string) return;
    // Borrowed bytes belong to someone else, so only the record itself is freed.
    if (!string->borrowed) free(string->data);
    free(string);
}

// Returns a malloc copy that the caller frees. An empty string gives "", a null one gives null. A
// zero byte inside the data is copied too, and C text functions will stop there.
char* sugar_string_to_cstr(const SUGARSTRING* string) {
    if (!string) return nullptr;
    int32_t length = sugar_byte_length(string);
    auto* text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (!text) return nullptr;
    if (length) memcpy(text, string->data, static_cast<size_t>(length));
    text[length] = 0;
    return text;
}

// Points at the string's own bytes, which have no terminating NUL, so use it together with
// sugar_byte_length.
unsigned char* sugar_word_buffer(const SUGARSTRING* string) { return string ? string->data : nullptr; }

int32_t sugar_byte_length(const SUGARSTRING* string) {
    // Missing data counts as length 0 whatever the field says, so callers can copy that many bytes
    // without a check of their own.
    if (!string || !string->data || string->length < 0) return 0;
    return string->length;
}

int32_t sugar_char_length(const SUGARSTRING* string) { return sugar_byte_length(string); }

// Lock shims.

void sugar_mutex_init(SUGARMUTEX*) {}
// Nothing to do here or in sugar_mutex_init: the std::mutex is constructed and destroyed along
// with the record that holds it.
void sugar_mutex_destroy(SUGARMUTEX*) {}
// Blocks until the mutex is free; the same thread must unlock it. The pointer is not checked for
// null.
void sugar_mutex_lock(SUGARMUTEX* lock) { lock->lock(); }
void sugar_mutex_unlock(SUGARMUTEX* lock) { lock->unlock(); }
int sugar_getpid() { return static_cast<int>(getpid()); }
