// Stand-ins for the parts of the SugarCRM link that are not built yet: the
// reply cache and the query cursor. The cursor serves the catalog walks;
// queries are refused with a clear diagnostic. Each
// function here is replaced (and deleted from this file) by its real
// implementation.
#include <new>

#include <cstdlib>

#include "crm/vek_query.h"

struct QUERY_CACHE {
    int64_t lifetime = 0;
    int32_t flush_on_change = 0;
};

QUERY_CACHE* init_cache(VEKCONN*) { return new (std::nothrow) QUERY_CACHE; }

void setup_cache(VEKCONN* conn, int32_t lifetime, int32_t flush_on_update) {
    if (!conn || !conn->cache) return;
    conn->cache->lifetime = lifetime;
    conn->cache->flush_on_change = flush_on_update;
}

void term_cache(VEKCONN* conn) {
    if (!conn) return;
    delete conn->cache;
    conn->cache = nullptr;
}

namespace {

DAL_RESULT not_yet(void* c, const char* what) {
    auto* cursor = static_cast<VEKITERATOR*>(c);
    vek_post(cursor->conn, cursor->target, "%s on SugarCRM tables is not supported yet", what);
    return DAL_ERROR;
}

}  // namespace

// Defined with the catalog walks.
DAL_RESULT vek_catalog_fetch(VEKITERATOR* cursor);
DAL_RESULT vek_catalog_get_data(VEKITERATOR* cursor, int32_t column, int32_t c_type, void* buffer,
                                SQLLEN buffer_length, SQLLEN* length);

void* VEKOpenIterator(STMT* stmt, void* h) {
    auto* cursor = new (std::nothrow) VEKITERATOR{};
    if (!cursor) {
        CBPostDalError(static_cast<VEKCONN*>(h), stmt, "Tavelin ODBC-VEK SQL Engine", 0, "HY001",
                       "Memory allocation error");
        return nullptr;
    }
    cursor->target = stmt;
    cursor->conn = static_cast<VEKCONN*>(h);
    cursor->table_cursor = cursor->column_cursor = -1;
    return cursor;
}
void VEKResetIterator(void* c) {
    auto* cursor = static_cast<VEKITERATOR*>(c);
    if (!cursor) return;
    std::free(cursor->table_pattern);
    std::free(cursor->column_pattern);
    cursor->table_pattern = cursor->column_pattern = nullptr;
    cursor->mode = VEK_MODE_IDLE;
    cursor->at_end = 0;
}
void VEKCloseIterator(void* c) {
    VEKResetIterator(c);
    delete static_cast<VEKITERATOR*>(c);
}
DAL_RESULT VEKFetch(void* c) { return vek_catalog_fetch(static_cast<VEKITERATOR*>(c)); }
DAL_RESULT VEKGetData(void* c, int32_t column, int32_t c_type, void* buffer, SQLLEN buffer_length, SQLLEN* length) {
    return vek_catalog_get_data(static_cast<VEKITERATOR*>(c), column, c_type, buffer, buffer_length, length);
}

DAL_RESULT VEKStartQuery(void* c, DAL_TABLEINFO*, DAL_COLUMNINFO*, int32_t*, int32_t, RESTRICTION**) {
    return not_yet(c, "Reading rows");
}
DAL_RESULT VEKFetchRow(void* c, DAL_TABLEINFO*, DAL_COLUMNINFO*, int32_t, RESTRICTION*, int32_t, void*) {
    return not_yet(c, "Reading rows");
}
