// libFuzzer target: the SugarCRM link's handling of what the server sends.
// The input is a metadata reply and a query reply, separated by a line
// "--"; the first byte chooses the link's switches and the table queried.
// The metadata becomes the table list, whose tables and columns are
// described and walked as the catalog functions do; the query reply is
// answered to a query of one table (through the reply cache, as a repeated
// query is) and its records are read column by column into every type the
// engine asks for, in small pieces.
#include <jansson.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "crm/vek.h"
#include "crm/vek_query.h"
#include "http/request.h"

namespace {

void quiet(int32_t, DAL_REQUEST*) {}

// One link for the whole run: a connection whose server cannot be reached,
// so that nothing but the reply cache answers a query.
VEKCONN* link() {
    static VEKCONN* conn = [] {
        void* h = nullptr;
        if (VEKOpen(nullptr, &h, quiet, nullptr) != DAL_OK) return static_cast<VEKCONN*>(nullptr);
        auto* c = static_cast<VEKCONN*>(h);
        c->settings = new VEKSETTINGS;
        c->settings->host = "127.0.0.1";
        c->settings->port = 1;
        c->settings->client_id = "sugar";
        c->settings->context = sugar_new_context2(c, "sugar", "", nullptr);
        sugar_set_uri(c->settings->context, "http://127.0.0.1:1");
        c->settings->context->token_expiry = std::numeric_limits<int64_t>::max();
        setup_cache(c, 0, 1);
        return c;
    }();
    return conn;
}

// Reads every column of the current row into each C type.
void read_row(void* cursor, int32_t columns) {
    static const int32_t kTypes[] = {SQL_C_SLONG, SQL_C_SBIGINT, SQL_C_DOUBLE, SQL_C_TYPE_DATE, SQL_C_TYPE_TIME,
                                     SQL_C_TYPE_TIMESTAMP, SQL_C_BIT};
    alignas(8) unsigned char buffer[64];
    for (int32_t c = 0; c <= columns + 1; ++c) {
        SQLLEN length = 0;
        // Text in pieces of 7 characters, as SQLGetData with a small buffer reads it.
        for (int piece = 0; piece < 100000; ++piece)
            if (VEKGetData(cursor, c, SQL_C_CHAR, buffer, 8, &length) != DAL_INFO) break;
        VEKGetData(cursor, c, SQL_C_CHAR, buffer, 0, &length);
        for (int32_t type : kTypes) VEKGetData(cursor, c, type, buffer, sizeof buffer, &length);
    }
}

void walk_catalog(VEKCONN* conn) {
    void* cursor = VEKOpenIterator(nullptr, conn);
    if (!cursor) return;
    char buffer[300];
    SQLLEN length;
    auto drain = [&](DAL_RESULT started, int32_t columns) {
        for (int row = 0; started == DAL_OK && row < 100000 && VEKFetch(cursor) == DAL_OK; ++row)
            for (int32_t c = 1; c <= columns; ++c) {
                VEKGetData(cursor, c, SQL_C_CHAR, buffer, sizeof buffer, &length);
                VEKGetData(cursor, c, SQL_C_CHAR, buffer, 5, &length);
                VEKGetData(cursor, c, SQL_C_SLONG, buffer, sizeof buffer, &length);
            }
    };
    drain(VEKTables(cursor, nullptr, 0, nullptr, 0, "%", SQL_NTS, nullptr, 0), 5);
    drain(VEKColumns(cursor, nullptr, 0, nullptr, 0, "%", SQL_NTS, "%", SQL_NTS), 18);
    drain(VEKPrimaryKeys(cursor, nullptr, 0, nullptr, 0, "%", SQL_NTS), 6);
    drain(VEKStatistics(cursor, nullptr, 0, nullptr, 0, "%", SQL_NTS, 0, 0), 13);
    drain(VEKSpecialColumns(cursor, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, "%", SQL_NTS, 0, 1), 8);
    VEKCloseIterator(cursor);
}

// Describes one table and queries it with the reply as the server's answer.
void query(VEKCONN* conn, const VEKTABLE& table, const char* reply, size_t reply_length) {
    DAL_TABLEINFO info{};
    std::string name = table.name;
    if (VEKGetTableInfo(nullptr, conn, nullptr, 0, nullptr, 0, name.c_str(), SQL_NTS, &info) != DAL_OK) return;
    if (info.column_count < 0 || info.column_count > 100000) return;
    std::vector<DAL_COLUMNINFO> columns(static_cast<size_t>(info.column_count) + 1);
    if (VEKGetColumnInfo(nullptr, conn, nullptr, 0, nullptr, 0, name.c_str(), SQL_NTS, info.column_count,
                         columns.data()) != DAL_OK)
        return;
    for (DAL_COLUMNINFO& c : columns) c.used = 1;
    std::vector<DAL_PKINFO> keys(static_cast<size_t>(info.key_count) + 1);
    VEKTablePKInfo(nullptr, conn, nullptr, 0, nullptr, 0, name.c_str(), SQL_NTS, info.key_count, keys.data(), &info,
                   nullptr);

    void* cursor = VEKOpenIterator(nullptr, conn);
    if (!cursor) return;
    auto* it = static_cast<VEKITERATOR*>(cursor);
    // The first start finds no server but leaves its request, under which the
    // reply is then cached; the second start is answered from the cache.
    VEKStartQuery(cursor, &info, columns.data(), nullptr, 0, nullptr);
    if (it->request) {
        std::string key = sugar_extract_uri_from_post(it->request);
        std::string text(reply, reply_length);
        add_to_cache_query(conn, key.c_str(), it->request->body, text.c_str(), static_cast<int64_t>(text.size()));
        if (VEKStartQuery(cursor, &info, columns.data(), nullptr, 0, nullptr) == DAL_OK)
            for (int row = 0; row < 100000 && VEKFetch(cursor) == DAL_OK; ++row) read_row(cursor, info.column_count);
    }
    VEKCloseIterator(cursor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 200000) return 0;
    VEKCONN* conn = link();
    if (!conn) return 0;
    const uint8_t options = data[0];
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t cut = input.find("\n--\n");
    std::string metadata = input.substr(0, cut);
    std::string reply = cut == std::string::npos ? std::string("{}") : input.substr(cut + 4);

    conn->disguise_long = options & 1;
    conn->ts_as_varchar = (options >> 1) & 1;
    conn->include_links = (options >> 2) & 1;
    conn->odbc_version = (options & 8) ? 3 : 2;
    json_error_t error;
    json_t* root = json_loadb(metadata.data(), metadata.size(), 0, &error);
    if (root) {
        if (build_tables(conn, root)) {
            walk_catalog(conn);
            if (!conn->tables.empty()) {
                // The table queried: one of the modules, or the relationships table.
                const VEKTABLE& table = conn->tables[(options >> 4) % conn->tables.size()];
                if (!(table.flags & VEK_TABLE_AUDIT)) query(conn, table, reply.data(), reply.size());
            }
        }
        json_decref(root);
    }
    in_cache_query_update(conn);  // the cache starts empty for the next input
    release_tables(conn);
    return 0;
}
