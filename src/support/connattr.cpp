/*
 * Keeps connection attributes as an ordered list of pairs whose keys match without regard to case.
 * A connection string is parsed into the list, and the list can be written back as a string, with
 * braces around values that need them. Masking works on the raw text without a list, but follows
 * the parser's treatment of braces and blanks, so a semicolon inside a braced secret does not end
 * it early.
 */
#include "support/connattr.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <new>

static void destroy_list(void* p) { delete static_cast<CONN_ATTR_LIST*>(p); }

CONN_ATTR_LIST* init_con_str(MEM_HANDLE pool) {
    auto* list = new (std::nothrow) CONN_ATTR_LIST;
    if (!list) return nullptr;
    // The pool destroys the list on release. If that cannot be arranged, the list is deleted here;
    // without a pool the caller has to delete it.
    if (pool && !tv_mem_on_release(pool, destroy_list, list)) {
        delete list;
        return nullptr;
    }
    return list;
}

void clear_con_str(CONN_ATTR_LIST* list) {
    if (list) list->items.clear();
}

static std::pair<std::string, std::string>* find(CONN_ATTR_LIST* list, const char* key) {
    for (auto& kv : list->items)
        if (strcasecmp(kv.first.c_str(), key) == 0) return &kv;
    return nullptr;
}

// The pointer belongs to the list and should not be kept across a change to it.
const char* get_attribute_value(const CONN_ATTR_LIST* list, const char* key) {
    if (!list || !key) return nullptr;
    for (const auto& kv : list->items)
        if (strcasecmp(kv.first.c_str(), key) == 0) return kv.second.c_str();
    return nullptr;
}

void set_attribute_value(CONN_ATTR_LIST* list, const char* key, const char* value) {
    if (!list || !key) return;
    if (auto* kv = find(list, key))
        kv->second = value ? value : "";
    else
        list->items.emplace_back(key, value ? value : "");
}

void remove_attribute(CONN_ATTR_LIST* list, const char* key) {
    if (!list || !key) return;
    for (auto it = list->items.begin(); it != list->items.end(); ++it)
        if (strcasecmp(it->first.c_str(), key) == 0) {
            list->items.erase(it);
            return;
        }
}

static std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

int parse_connection_string(CONN_ATTR_LIST* list, MEM_HANDLE, const char* text, SQLINTEGER length,
                            int flag) {
    if (!list) return 1;
    if (!text) return 0;
    // A negative length other than SQL_NTS counts as empty text.
    size_t n = length == SQL_NTS ? std::strlen(text) : (length < 0 ? 0 : static_cast<size_t>(length));
    // A length that runs past an embedded NUL stops at the NUL.
    n = strnlen(text, n);
    size_t i = 0;
    while (i < n) {
        while (i < n && (text[i] == ';' || std::isspace(static_cast<unsigned char>(text[i])))) ++i;
        if (i >= n) break;
        size_t k = i;
        while (i < n && text[i] != '=' && text[i] != ';') ++i;
        std::string key = trim(std::string(text + k, i - k));
        // Text such as "abc;" or "=x" fails here. Pairs parsed before it stay in the list.
        if (i >= n || text[i] != '=' || key.empty()) return 1;
        ++i;  // '='
        while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::string value;
        if (i < n && text[i] == '{') {
            ++i;
            bool closed = false;
            while (i < n) {
                if (text[i] == '}') {
                    // A doubled brace stands for one: "{a}}b}" gives a}b.
                    if (i + 1 < n && text[i + 1] == '}') {
                        value += '}';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed) return 1;
            // Only blanks may follow the closing brace: "{x} ;" passes, "{x}y" returns 1.
            while (i < n && text[i] != ';') {
                if (!std::isspace(static_cast<unsigned char>(text[i]))) return 1;
                ++i;
            }
        } else {
            size_t v = i;
            while (i < n && text[i] != ';') ++i;
            value = trim(std::string(text + v, i - v));
        }
        // With flag 0 the first value wins, including one set before the call: "UID=a;UID=b" keeps
        // a. With another flag it ends as b.
        if (flag == 0 && get_attribute_value(list, key.c_str())) continue;
        set_attribute_value(list, key.c_str(), value.c_str());
    }
    return 0;
}

std::string quote_attribute_value(const std::string& value) {
    // For example, a;b} becomes {a;b}}}, which the parser turns back into the same value.
    bool needs = value.find_first_of(";{}=") != std::string::npos;
    if (!value.empty() && (std::isspace(static_cast<unsigned char>(value.front())) ||
                           std::isspace(static_cast<unsigned char>(value.back()))))
        needs = true;
    if (!needs) return value;
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    out += '}';
    return out;
}

std::string generate_connection_string(const CONN_ATTR_LIST* list) {
    std::string out;
    if (!list) return out;
    for (const auto& kv : list->items) {
        if (!out.empty()) out += ';';
        out += kv.first;
        out += '=';
        out += quote_attribute_value(kv.second);
    }
    return out;
}

// The key need not end in a NUL, so n bounds each access. Lengths are compared first, so "pwd2"
// does not match "pwd".
bool is_secret_key(const char* key, size_t n) {
    static const char* const secrets[] = {"pwd", "password", "token", "client_secret", "proxy_pass",
                                          "refresh_token", "access_token"};
    while (n && std::isspace(static_cast<unsigned char>(*key))) ++key, --n;
    while (n && std::isspace(static_cast<unsigned char>(key[n - 1]))) --n;
    for (const char* s : secrets)
        if (std::strlen(s) == n && strncasecmp(s, key, n) == 0) return true;
    return false;
}

std::string mask_secrets(const char* text, size_t n) {
    std::string out;
    if (!text) return out;
    size_t i = 0;
    while (i < n) {
        size_t k = i;
        while (i < n && text[i] != '=' && text[i] != ';') ++i;
        out.append(text + k, i - k);
        if (i >= n) break;
        if (text[i] == ';') {
            out += ';';
            ++i;
            continue;
        }
        bool secret = is_secret_key(text + k, i - k);
        out += '=';
        ++i;
        // Taken before the blanks are skipped, so that an ordinary value is copied with them.
        size_t v = i;
        // Blanks may stand before a braced value, as the parser allows.
        while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i < n && text[i] == '{') {
            ++i;
            while (i < n) {
                if (text[i] == '}') {
                    if (i + 1 < n && text[i + 1] == '}') { i += 2; continue; }
                    ++i;
                    break;
                }
                ++i;
            }
        }
        while (i < n && text[i] != ';') ++i;
        // The mask replaces the whole value, braces included. In "PWD={a;b};UID=x" the second
        // semicolon ends the value, and the next round copies it out.
        if (secret)
            out += kSecretMask;
        else
            out.append(text + v, i - v);
    }
    return out;
}
