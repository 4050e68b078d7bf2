// Connection-string attribute lists: the key=value pairs of a connection
// string, completed from the data source entry. Keys compare without regard
// to case; values may be brace-quoted ({a;b}, with }} for a literal brace).
#pragma once
#include <sql.h>

#include <string>
#include <utility>
#include <vector>

#include "support/pool.h"

struct CONN_ATTR_LIST {
    std::vector<std::pair<std::string, std::string>> items;  // in order of first appearance
};

// A fresh list whose lifetime is tied to the pool.
CONN_ATTR_LIST* init_con_str(MEM_HANDLE pool);
// Empties the list.
void clear_con_str(CONN_ATTR_LIST* list);
// Adds the pairs of text (length or SQL_NTS). flag 0: a key already present
// keeps its value; flag 1: later values replace earlier ones. Returns 0, or
// non-zero when the text is malformed (unterminated brace, missing '=', empty
// key); pairs before the fault are kept.
int parse_connection_string(CONN_ATTR_LIST* list, MEM_HANDLE pool, const char* text, SQLINTEGER length,
                            int flag);
// The value of key, none when absent. The pointer stays valid until the key
// is set again or the list is cleared.
const char* get_attribute_value(const CONN_ATTR_LIST* list, const char* key);
// Sets (replaces) or adds a key.
void set_attribute_value(CONN_ATTR_LIST* list, const char* key, const char* value);
void remove_attribute(CONN_ATTR_LIST* list, const char* key);
// key=value;key=value text; values that need it are brace-quoted so that the
// text parses back to the same list.
std::string generate_connection_string(const CONN_ATTR_LIST* list);
// Quotes one value when needed (contains ; { } = or leading/trailing blanks).
std::string quote_attribute_value(const std::string& value);

// What stands for a secret wherever one would be shown (the call trace, the
// client log's lines and packet dumps, connection strings): one fixed text,
// whatever the secret's length.
inline constexpr const char kSecretMask[] = "****";

// True for the keys whose values are secrets (pwd, password, token,
// client_secret, proxy_pass).
bool is_secret_key(const char* key, size_t length);
// A copy of a connection string or attribute text with secret values masked.
std::string mask_secrets(const char* text, size_t length);
