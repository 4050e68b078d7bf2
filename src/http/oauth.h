// OAuth: the OAuth2 token request (password and refresh-token grants) and the
// OAuth 1.0 HMAC-SHA1 signer used when no access token is held.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "http/context.h"
#include "http/request.h"

struct SUGARSSL;

// Where the token request goes: the link's settings.
struct SUGARENDPOINT {
    const char* host = nullptr;
    int port = 443;
    int use_tls = 1;
    const char* path = nullptr;  // path prefix, or none
    const char* proxy_host = nullptr;
    int proxy_port = 0;
    const char* proxy_user = nullptr;
    const char* proxy_password = nullptr;
    const char* client_id = nullptr;
    const char* client_secret = nullptr;
    const char* rest_version = "v11_4";
    const char* platform = "base";
    SUGARSSL* tls = nullptr;
};

// 0: tokens stored in the context; -1: failed, with a message in the buffer.
int get_oauth2(const SUGARENDPOINT* endpoint, SUGARCONTEXT* context, char* message, size_t message_size,
               const char* user, const char* password);

// The form writer: POST with the unskipped parameters form-encoded in the
// body (or GET with them in the query string). Returns the send result.
ssize_t sugar_auth_request_post_query_noa(SUGARREQUEST* request);
ssize_t sugar_auth_request_post_noa(SUGARREQUEST* request);
bool sugar_form_request_text(SUGARREQUEST* request, std::string* out);

// OAuth 1.0: writes the Authorization value into header (header_size bytes)
// and the parameter string into params (params_size bytes).
void create_oauth_info(SUGARCONTEXT* context, char* header, size_t header_size, char* params,
                       size_t params_size, const char* uri, const char* callback,
                       const char* consumer_key, const char* consumer_secret, const char* token,
                       const char* verifier, const char* token_secret);
char* generate_nonce(char* buffer, time_t* now);
