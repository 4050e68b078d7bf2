// The reply cache of a SugarCRM connection: query replies keyed by the
// request text and the request body that produced them, kept decoded as row
// pages or parsed (so that a repeated query costs no parsing) or as raw text.
// An entry a cursor is still reading is never freed under it: a text turns
// stale and goes when its last user lets it go, a page lives while any
// cursor holds a reference to it (its count is atomic), and a cursor gets a
// parsed reply as a copy of its own (Jansson's reference counts are not safe
// to drop from two threads at once).
//
// The caches of all connections of the process hold at most one budget of
// bytes together (256 MiB unless set otherwise; a decoded page counts the
// memory it holds, a parsed reply its tree's): storing a reply beyond it
// first frees the entries least recently stored or found, whichever
// connection they belong to, down to three quarters of the budget. Without it
// a long-lived connection (query_timeout 0, the default) would keep every
// reply of every query it ever ran, and every connection of a service as
// much again. One process-wide mutex guards every cache and the total.
#include <jansson.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "crm/row_page.h"
#include "crm/vek_query.h"

namespace {

struct CACHE_ENTRY {
    std::string request_text;
    char* reply_body = nullptr;   // heap text, NUL-terminated; none when kept parsed
    json_t* tree = nullptr;       // the parsed reply (one reference); none when kept otherwise
    ROW_PAGE* page = nullptr;     // the decoded page (one reference); none when kept otherwise
    std::string body_text;
    bool has_body = false;
    int64_t created = 0;
    int32_t users = 0;
    int32_t stale = 0;
    CACHE_ENTRY* next = nullptr;
    int64_t bytes = 0;   // what the entry holds, as the budget counts it
    uint64_t used = 0;   // the cache's clock when stored or last found
    bool evict = false;  // chosen to make room
};

constexpr int64_t kDefaultBudget = int64_t{256} << 20;

void free_entry(CACHE_ENTRY* e) {
    std::free(e->reply_body);
    json_decref(e->tree);
    row_page_release(e->page);
    delete e;
}

// About the memory Jansson takes for a parsed value: its record, a string's
// text, an array's slots, an object's table with its keys.
int64_t tree_bytes(const json_t* v) {
    switch (json_typeof(v)) {
        case JSON_OBJECT: {
            int64_t n = 64;
            const char* key;
            json_t* member;
            json_object_foreach(const_cast<json_t*>(v), key, member) n += 56 + static_cast<int64_t>(std::strlen(key)) + tree_bytes(member);
            return n;
        }
        case JSON_ARRAY: {
            int64_t n = 48;
            size_t i;
            json_t* item;
            json_array_foreach(v, i, item) n += 8 + tree_bytes(item);
            return n;
        }
        case JSON_STRING: return 48 + static_cast<int64_t>(json_string_length(v));
        case JSON_INTEGER:
        case JSON_REAL: return 32;
        default: return 0;  // true, false and null are shared
    }
}

}  // namespace

struct QUERY_CACHE {
    CACHE_ENTRY* head = nullptr;
    int64_t lifetime = 0;
    int32_t flush_on_change = 0;
    int64_t bytes = 0;  // held by this cache's entries, stale ones included
    QUERY_CACHE* prev = nullptr;  // the process's caches, in the registry's list
    QUERY_CACHE* next = nullptr;
};

namespace {

// Every cache of the process, what they hold together and their budget.
struct CacheRegistry {
    std::mutex lock;  // guards every cache, its entries and the fields below
    QUERY_CACHE* caches = nullptr;
    int64_t bytes = 0;  // held by all caches
    int64_t budget = kDefaultBudget;
    uint64_t clock = 0;  // orders entries by when they were last stored or found
};

// Never destroyed: a connection may still be freed while the process exits.
CacheRegistry& registry() {
    static CacheRegistry* instance = new CacheRegistry;
    return *instance;
}

// Frees an entry already unlinked (the caller holds the lock).
void drop_entry(QUERY_CACHE* cache, CACHE_ENTRY* e) {
    cache->bytes -= e->bytes;
    registry().bytes -= e->bytes;
    free_entry(e);
}

// Unlinks and frees one entry (the caller holds the lock).
void unlink_entry(QUERY_CACHE* cache, CACHE_ENTRY* entry) {
    for (CACHE_ENTRY** p = &cache->head; *p; p = &(*p)->next) {
        if (*p == entry) {
            *p = entry->next;
            drop_entry(cache, entry);
            return;
        }
    }
}

// Frees the entries without users least recently stored or found, of any
// cache, until all caches hold at most target bytes together (the caller
// holds the lock). Entries in use stay: they are transient, held while a
// cursor reads them.
void shrink_to(int64_t target) {
    CacheRegistry& r = registry();
    if (r.bytes <= target) return;
    std::vector<CACHE_ENTRY*> idle;
    for (QUERY_CACHE* c = r.caches; c; c = c->next)
        for (CACHE_ENTRY* e = c->head; e; e = e->next)
            if (e->users == 0) idle.push_back(e);
    std::sort(idle.begin(), idle.end(), [](const CACHE_ENTRY* a, const CACHE_ENTRY* b) { return a->used < b->used; });
    int64_t left = r.bytes;
    for (CACHE_ENTRY* e : idle) {
        if (left <= target) break;
        e->evict = true;
        left -= e->bytes;
    }
    for (QUERY_CACHE* c = r.caches; c; c = c->next) {
        for (CACHE_ENTRY** p = &c->head; *p;) {
            CACHE_ENTRY* e = *p;
            if (!e->evict) {
                p = &e->next;
                continue;
            }
            *p = e->next;
            drop_entry(c, e);
        }
    }
}

// Frees every entry without users and marks the others stale; with only_old,
// just the entries older than the lifetime.
void drop_entries(QUERY_CACHE* cache, bool only_old, int64_t now) {
    CACHE_ENTRY** p = &cache->head;
    while (*p) {
        CACHE_ENTRY* e = *p;
        bool old = !only_old || e->created + cache->lifetime < now;
        if (old && e->users == 0) {
            *p = e->next;
            drop_entry(cache, e);
            continue;
        }
        if (old) e->stale = 1;
        p = &e->next;
    }
}

}  // namespace

QUERY_CACHE* init_cache(VEKCONN*) {
    auto* cache = new (std::nothrow) QUERY_CACHE;
    if (!cache) return nullptr;
    CacheRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    cache->next = r.caches;
    if (r.caches) r.caches->prev = cache;
    r.caches = cache;
    return cache;
}

void setup_cache(VEKCONN* conn, int32_t lifetime, int32_t flush_on_update) {
    if (!conn || !conn->cache) return;
    std::lock_guard<std::mutex> guard(registry().lock);
    conn->cache->lifetime = lifetime;
    conn->cache->flush_on_change = flush_on_update;
}

void term_cache(VEKCONN* conn) {
    if (!conn || !conn->cache) return;
    QUERY_CACHE* cache = conn->cache;
    {
        CacheRegistry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        CACHE_ENTRY* e = cache->head;
        while (e) {
            CACHE_ENTRY* next = e->next;
            drop_entry(cache, e);
            e = next;
        }
        if (cache->prev) cache->prev->next = cache->next;
        else r.caches = cache->next;
        if (cache->next) cache->next->prev = cache->prev;
    }
    delete cache;
    conn->cache = nullptr;
}

int in_cache_query_reply(VEKCONN* conn, const char* request_text, const char* body_text, json_t** root,
                         ROW_PAGE** page, const void* owner, const char** body) {
    *body = nullptr;
    if (root) *root = nullptr;
    if (page) *page = nullptr;
    if (!conn || !conn->cache || !request_text) return 0;
    QUERY_CACHE* cache = conn->cache;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    CacheRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (CACHE_ENTRY* e = cache->head; e; e = e->next) {
        if (e->stale || e->request_text != request_text) continue;
        // A reply past its lifetime is never served, whether or not a newer
        // reply has been stored since (which is when old entries are freed).
        if (cache->lifetime > 0 && e->created + cache->lifetime < now) continue;
        if (e->has_body != (body_text != nullptr)) continue;
        if (body_text && e->body_text != body_text) continue;
        if (e->tree && !root) continue;
        if (e->page && (!page || e->page->owner != owner)) continue;
        e->used = ++r.clock;
        if (e->tree) {
            // A copy of its own: the cache's tree is only ever touched under
            // the lock, as another connection's thread may free it.
            *root = json_deep_copy(e->tree);
            return *root ? 1 : 0;
        }
        if (e->page) {
            *page = row_page_ref(e->page);
            return 1;
        }
        ++e->users;
        *body = e->reply_body;
        return 1;
    }
    return 0;
}

int in_cache_query(VEKCONN* conn, const char* request_text, const char* body_text, const char** body) {
    return in_cache_query_reply(conn, request_text, body_text, nullptr, nullptr, nullptr, body);
}

void cache_release_body(VEKCONN* conn, const char* body) {
    if (!conn || !conn->cache || !body) return;
    QUERY_CACHE* cache = conn->cache;
    std::lock_guard<std::mutex> guard(registry().lock);
    for (CACHE_ENTRY* e = cache->head; e; e = e->next) {
        if (e->reply_body != body) continue;
        if (e->users > 0) --e->users;
        if (e->users == 0 && e->stale) unlink_entry(cache, e);
        return;
    }
}

void cache_forget_reply(VEKCONN* conn, const void* reply) {
    if (!conn || !conn->cache || !reply) return;
    QUERY_CACHE* cache = conn->cache;
    std::lock_guard<std::mutex> guard(registry().lock);
    for (CACHE_ENTRY* e = cache->head; e; e = e->next) {
        if (e->page != reply && e->reply_body != reply) continue;
        if (e->users == 0) unlink_entry(cache, e);
        else e->stale = 1;
        return;
    }
}

namespace {

// A new entry for the request, without its reply; none when out of memory.
CACHE_ENTRY* new_entry(const char* request_text, const char* body_text) {
    auto* e = new (std::nothrow) CACHE_ENTRY;
    if (!e) return nullptr;
    try {
        e->request_text = request_text;
        if (body_text) {
            e->body_text = body_text;
            e->has_body = true;
        }
    } catch (const std::bad_alloc&) {
        free_entry(e);
        return nullptr;
    }
    e->created = static_cast<int64_t>(std::time(nullptr));
    e->bytes = static_cast<int64_t>(e->request_text.size() + e->body_text.size());
    return e;
}

// Links a new entry in, making room first (takes the lock); false (the
// entry freed) when it alone is larger than the budget.
bool store_entry(QUERY_CACHE* cache, CACHE_ENTRY* e) {
    const int64_t now = e->created;
    CacheRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (cache->lifetime > 0) drop_entries(cache, true, now);
    if (e->bytes > r.budget) {
        free_entry(e);
        return false;
    }
    if (r.bytes + e->bytes > r.budget) shrink_to(r.budget / 4 * 3 - e->bytes);
    e->used = ++r.clock;
    e->next = cache->head;
    cache->head = e;
    cache->bytes += e->bytes;
    r.bytes += e->bytes;
    return true;
}

}  // namespace

int add_to_cache_query(VEKCONN* conn, const char* request_text, const char* body_text, const char* reply,
                       int64_t reply_length) {
    if (!conn || !conn->cache || !request_text || !reply || reply_length < 0) return 0;
    CACHE_ENTRY* e = new_entry(request_text, body_text);
    if (!e) return 0;
    e->reply_body = static_cast<char*>(std::malloc(static_cast<size_t>(reply_length) + 1));
    if (!e->reply_body) {
        free_entry(e);
        return 0;
    }
    std::memcpy(e->reply_body, reply, static_cast<size_t>(reply_length));
    e->reply_body[reply_length] = '\0';
    e->bytes += reply_length;
    return store_entry(conn->cache, e) ? 1 : 0;
}

int add_parsed_to_cache_query(VEKCONN* conn, const char* request_text, const char* body_text, json_t* root) {
    if (!conn || !conn->cache || !request_text || !root) return 0;
    CACHE_ENTRY* e = new_entry(request_text, body_text);
    if (!e) return 0;
    // A copy of the cache's own (see the lookup): the caller keeps root.
    e->tree = json_deep_copy(root);
    if (!e->tree) {
        free_entry(e);
        return 0;
    }
    e->bytes += tree_bytes(root);
    return store_entry(conn->cache, e) ? 1 : 0;
}

int add_page_to_cache_query(VEKCONN* conn, const char* request_text, const char* body_text, ROW_PAGE* page) {
    if (!conn || !conn->cache || !request_text || !page) return 0;
    CACHE_ENTRY* e = new_entry(request_text, body_text);
    if (!e) return 0;
    e->page = row_page_ref(page);
    e->bytes += page->bytes();
    return store_entry(conn->cache, e) ? 1 : 0;
}

void in_cache_query_update(VEKCONN* conn) {
    if (!conn || !conn->cache) return;
    std::lock_guard<std::mutex> guard(registry().lock);
    if (conn->cache->flush_on_change) drop_entries(conn->cache, false, 0);
}

void set_cache_budget(int64_t bytes) {
    CacheRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.budget = bytes > 0 ? bytes : kDefaultBudget;
    if (r.bytes > r.budget) shrink_to(r.budget);
}

int64_t cache_bytes(VEKCONN* conn) {
    if (!conn || !conn->cache) return 0;
    std::lock_guard<std::mutex> guard(registry().lock);
    return conn->cache->bytes;
}

int64_t cache_total_bytes() {
    CacheRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.bytes;
}

int cache_entry_count(VEKCONN* conn, int* stale) {
    int n = 0, s = 0;
    if (conn && conn->cache) {
        std::lock_guard<std::mutex> guard(registry().lock);
        for (CACHE_ENTRY* e = conn->cache->head; e; e = e->next) {
            ++n;
            if (e->stale) ++s;
        }
    }
    if (stale) *stale = s;
    return n;
}
