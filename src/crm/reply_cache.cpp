// The reply cache of a SugarCRM connection: raw query reply bodies keyed by
// the request text and the request body that produced them. An entry a cursor
// is still reading is never freed under it: it turns stale and goes when its
// last user lets it go.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#include "crm/vek_query.h"

namespace {

struct CACHE_ENTRY {
    std::string request_text;
    char* reply_body = nullptr;   // heap text, NUL-terminated
    std::string body_text;
    bool has_body = false;
    int64_t created = 0;
    int32_t users = 0;
    int32_t stale = 0;
    CACHE_ENTRY* next = nullptr;
};

void free_entry(CACHE_ENTRY* e) {
    std::free(e->reply_body);
    delete e;
}

}  // namespace

struct QUERY_CACHE {
    CACHE_ENTRY* head = nullptr;
    int64_t lifetime = 0;
    int32_t flush_on_change = 0;
    std::mutex lock;
};

namespace {

// Unlinks and frees one entry (the caller holds the lock).
void unlink_entry(QUERY_CACHE* cache, CACHE_ENTRY* entry) {
    for (CACHE_ENTRY** p = &cache->head; *p; p = &(*p)->next) {
        if (*p == entry) {
            *p = entry->next;
            free_entry(entry);
            return;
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
            free_entry(e);
            continue;
        }
        if (old) e->stale = 1;
        p = &e->next;
    }
}

}  // namespace

QUERY_CACHE* init_cache(VEKCONN*) { return new (std::nothrow) QUERY_CACHE; }

void setup_cache(VEKCONN* conn, int32_t lifetime, int32_t flush_on_update) {
    if (!conn || !conn->cache) return;
    std::lock_guard<std::mutex> guard(conn->cache->lock);
    conn->cache->lifetime = lifetime;
    conn->cache->flush_on_change = flush_on_update;
}

void term_cache(VEKCONN* conn) {
    if (!conn || !conn->cache) return;
    CACHE_ENTRY* e = conn->cache->head;
    while (e) {
        CACHE_ENTRY* next = e->next;
        free_entry(e);
        e = next;
    }
    delete conn->cache;
    conn->cache = nullptr;
}

int in_cache_query(VEKCONN* conn, const char* request_text, const char* body_text, const char** body) {
    *body = nullptr;
    if (!conn || !conn->cache || !request_text) return 0;
    QUERY_CACHE* cache = conn->cache;
    std::lock_guard<std::mutex> guard(cache->lock);
    for (CACHE_ENTRY* e = cache->head; e; e = e->next) {
        if (e->stale || e->request_text != request_text) continue;
        if (e->has_body != (body_text != nullptr)) continue;
        if (body_text && e->body_text != body_text) continue;
        ++e->users;
        *body = e->reply_body;
        return 1;
    }
    return 0;
}

void cache_release_body(VEKCONN* conn, const char* body) {
    if (!conn || !conn->cache || !body) return;
    QUERY_CACHE* cache = conn->cache;
    std::lock_guard<std::mutex> guard(cache->lock);
    for (CACHE_ENTRY* e = cache->head; e; e = e->next) {
        if (e->reply_body != body) continue;
        if (e->users > 0) --e->users;
        if (e->users == 0 && e->stale) unlink_entry(cache, e);
        return;
    }
}

int add_to_cache_query(VEKCONN* conn, const char* request_text, const char* body_text, const char* reply,
                       int64_t reply_length) {
    if (!conn || !conn->cache || !request_text || !reply || reply_length < 0) return 0;
    QUERY_CACHE* cache = conn->cache;
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    auto* e = new (std::nothrow) CACHE_ENTRY;
    if (!e) return 0;
    e->reply_body = static_cast<char*>(std::malloc(static_cast<size_t>(reply_length) + 1));
    if (!e->reply_body) {
        delete e;
        return 0;
    }
    try {
        e->request_text = request_text;
        if (body_text) {
            e->body_text = body_text;
            e->has_body = true;
        }
    } catch (const std::bad_alloc&) {
        free_entry(e);
        return 0;
    }
    std::memcpy(e->reply_body, reply, static_cast<size_t>(reply_length));
    e->reply_body[reply_length] = '\0';
    e->created = now;
    std::lock_guard<std::mutex> guard(cache->lock);
    if (cache->lifetime > 0) drop_entries(cache, true, now);
    e->next = cache->head;
    cache->head = e;
    return 1;
}

void in_cache_query_update(VEKCONN* conn) {
    if (!conn || !conn->cache) return;
    std::lock_guard<std::mutex> guard(conn->cache->lock);
    if (conn->cache->flush_on_change) drop_entries(conn->cache, false, 0);
}

int cache_entry_count(VEKCONN* conn, int* stale) {
    int n = 0, s = 0;
    if (conn && conn->cache) {
        std::lock_guard<std::mutex> guard(conn->cache->lock);
        for (CACHE_ENTRY* e = conn->cache->head; e; e = e->next) {
            ++n;
            if (e->stale) ++s;
        }
    }
    if (stale) *stale = s;
    return n;
}
