// Stand-ins for the parts of the SugarCRM link that are not built yet: the
// reply cache, the query cursor, row changes and the catalog walks. The
// cursor exists so that catalog calls over every link work; it yields no
// rows, and queries and changes are refused with a clear diagnostic. Each
// function here is replaced (and deleted from this file) by its real
// implementation.
#include <new>

#include "crm/vek.h"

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

struct STANDIN_CURSOR {
    STMT* stmt;
    VEKCONN* conn;
};

DAL_RESULT not_yet(void* c, const char* what) {
    auto* cursor = static_cast<STANDIN_CURSOR*>(c);
    vek_post(cursor->conn, cursor->stmt, "%s on SugarCRM tables is not supported yet", what);
    return DAL_ERROR;
}

DAL_RESULT refuse_ddl(void* c, const char* what) {
    auto* cursor = static_cast<STANDIN_CURSOR*>(c);
    vek_post(cursor->conn, cursor->stmt, "Driver does not support DDL (%s)", what);
    return DAL_ERROR;
}

}  // namespace

void* VEKOpenIterator(STMT* stmt, void* h) {
    auto* cursor = new (std::nothrow) STANDIN_CURSOR{stmt, static_cast<VEKCONN*>(h)};
    if (!cursor)
        CBPostDalError(static_cast<VEKCONN*>(h), stmt, "Tavelin ODBC-VEK SQL Engine", 0, "HY001",
                       "Memory allocation error");
    return cursor;
}
void VEKCloseIterator(void* c) { delete static_cast<STANDIN_CURSOR*>(c); }
void VEKResetIterator(void*) {}
DAL_RESULT VEKFetch(void*) { return DAL_NO_DATA; }

DAL_RESULT VEKTables(void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t) {
    return DAL_OK;
}
DAL_RESULT VEKColumns(void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t) {
    return DAL_OK;
}
DAL_RESULT VEKColumnPrivileges(void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t) {
    return DAL_OK;
}
DAL_RESULT VEKPrimaryKeys(void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t) { return DAL_OK; }
DAL_RESULT VEKSpecialColumns(void*, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, int32_t,
                             int32_t) {
    return DAL_OK;
}
DAL_RESULT VEKStatistics(void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, int32_t, int32_t) {
    return DAL_OK;
}
DAL_RESULT VEKForeignKeys(void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t,
                          DAL_TEXT, int32_t, DAL_TEXT, int32_t) {
    return DAL_OK;
}
DAL_RESULT VEKTablePrivileges(void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t) { return DAL_OK; }

DAL_RESULT VEKGetData(void*, int32_t, int32_t, void*, SQLLEN, SQLLEN* length) {
    if (length) *length = SQL_NULL_DATA;
    return DAL_ERROR;
}
DAL_RESULT VEKStartQuery(void* c, DAL_TABLEINFO*, DAL_COLUMNINFO*, int32_t*, int32_t, RESTRICTION**) {
    return not_yet(c, "Reading rows");
}
DAL_RESULT VEKGetTypeInfo(void*, int32_t) { return DAL_OK; }

DAL_RESULT VEKCreateTable(void* c, DAL_TABLEINFO*, int32_t, void*, int32_t, void*, int32_t, void*) {
    return refuse_ddl(c, "CREATE TABLE");
}
DAL_RESULT VEKCreateIndex(void* c, DAL_TABLEINFO*, void*, int32_t, int32_t, void*) {
    return refuse_ddl(c, "CREATE INDEX");
}
DAL_RESULT VEKDropTable(void* c, DAL_TABLEINFO*) { return refuse_ddl(c, "DROP TABLE"); }
DAL_RESULT VEKDropIndex(void* c, DAL_TABLEINFO*, void*) { return refuse_ddl(c, "DROP INDEX"); }
DAL_RESULT VEKFetchRow(void* c, DAL_TABLEINFO*, DAL_COLUMNINFO*, int32_t, RESTRICTION*, int32_t, void*) {
    return not_yet(c, "Reading rows");
}
DAL_RESULT VEKInsert(void* c, DAL_TABLEINFO*, int32_t, DAL_COLUMN_VALUE*, int64_t*, void*) {
    return not_yet(c, "INSERT");
}
DAL_RESULT VEKDeleteRow(void* c, DAL_TABLEINFO*, int32_t, RESTRICTION*, int64_t*) { return not_yet(c, "DELETE"); }
DAL_RESULT VEKUpdateRow(void* c, DAL_TABLEINFO*, int32_t, RESTRICTION*, int32_t, DAL_COLUMN_VALUE*, int64_t*,
                        void*) {
    return not_yet(c, "UPDATE");
}
DAL_RESULT VEKStartTransaction(DBC*, void*) { return DAL_OK; }
DAL_RESULT VEKEndTransaction(DBC*, void*, int32_t) { return DAL_OK; }
DAL_RESULT VEKGrant(void* c, DAL_TABLEINFO*, void*) { return refuse_ddl(c, "GRANT"); }
DAL_RESULT VEKRevoke(void* c, DAL_TABLEINFO*, void*) { return refuse_ddl(c, "REVOKE"); }
DAL_RESULT VEKDropColumn(void* c, DAL_TABLEINFO*, const char*, int32_t) { return refuse_ddl(c, "DROP COLUMN"); }
DAL_RESULT VEKAddColumn(void* c, DAL_TABLEINFO*, int32_t, void*) { return refuse_ddl(c, "ADD COLUMN"); }
