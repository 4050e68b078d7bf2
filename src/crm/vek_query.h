// The SugarCRM link's cursor (VEKITERATOR): one per link cursor the
// multiplexor opens. A table scan runs in rows mode: StartQuery sends one
// REST query, Fetch walks its pages, GetData converts the current record's
// members; catalog walks use the same cursor in their own modes. Also the
// reply cache of a connection and the text forms of engine values.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "crm/vek.h"

struct SUGARREQUEST;
struct ROW_PAGE;
struct json_t;

// Cursor modes.
enum : int32_t {
    VEK_MODE_IDLE = 0,
    VEK_MODE_TABLES = 1,
    VEK_MODE_COLUMNS = 2,
    VEK_MODE_ROWS = 3,
    VEK_MODE_SPECIAL_COLUMNS = 4,
    VEK_MODE_PRIMARY_KEYS = 6,
    VEK_MODE_STATISTICS = 7,
    VEK_MODE_CATALOGS = 8,
    VEK_MODE_SCHEMAS = 9,
    VEK_MODE_TABLE_TYPES = 10,  // SQLTables' list of table types
};

struct VEKITERATOR {
    STMT* target;               // the statement the cursor was opened for (errors go there)
    VEKCONN* conn;
    int32_t at_end;             // 1 once the cursor passed its last row
    int32_t mode;               // VEK_MODE_...
    int32_t table_cursor;       // catalog walks; -1 before the first
    int32_t column_cursor;
    int32_t page_rows;          // records in the current page
    int32_t row_index;          // 1-based index of the current record in the page (0 before the first)
    int32_t next_offset;        // the server's offset of the next page; below 1: none
    json_t* filter;             // the filter sent with the query, kept for the next pages
    char* fields;               // the "fields" text, kept for the next pages
    char* previous_id;          // id of the last record returned
    int32_t partial_offset;     // chunkwise read of a character value
    int32_t last_column;
    ROW_PAGE* page;             // the current page, decoded (one reference)
    VEKTABLE* table;
    VEKCOLUMN* column;          // catalog walks
    char* table_pattern;        // catalog walks
    char* column_pattern;
    bool audit_values;          // audit queries: the two flagged columns' answers are these
    std::string parent_id_value;
    std::string module_value;
    SUGARREQUEST* request;      // the query's request, re-sent for every further page
    // Not part of the observable layout.
    int32_t last_offset;        // offset of the current page (a next_offset must move past it)
    std::string scratch;        // text of a value being read in chunks
    size_t previous_id_size;    // bytes allocated at previous_id (reused from row to row)
    int32_t current_row;        // 0-based row of the current record in the page; -1 none
    int32_t fresh_reads;        // 1: the queries read the server, never the reply cache (SetFreshReads)
};

// Puts a decoded page on the cursor (taking the caller's reference), before
// its first record.
void vek_set_page(VEKITERATOR* cursor, ROW_PAGE* page);

// The column of a table by name, without regard to case; none when unknown.
VEKCOLUMN* find_column_info(VEKTABLE* table, const char* name);

// ---- Reply cache ----------------------------------------------------------------

// 1 with *body set (the cache keeps it alive until cache_release_body), or 0.
int in_cache_query(VEKCONN* conn, const char* request_text, const char* body_text, const char** body);
void cache_release_body(VEKCONN* conn, const char* body);
int add_to_cache_query(VEKCONN* conn, const char* request_text, const char* body_text, const char* reply,
                       int64_t reply_length);
// Replies kept parsed: a repeated request is answered with a copy of the
// decoded tree, never parsing its text again. The cache keeps a copy of root
// (the caller keeps root) and counts the tree's memory against its budget.
// 1 when stored.
int add_parsed_to_cache_query(VEKCONN* conn, const char* request_text, const char* body_text, json_t* root);
// Query pages kept decoded: a repeated request reads the same cells. The
// cache takes a reference of the page and counts its memory. 1 when stored.
int add_page_to_cache_query(VEKCONN* conn, const char* request_text, const char* body_text, ROW_PAGE* page);
// 1 when the cache holds a reply for the request: *page is a new reference to
// it when it is kept decoded for owner (page given), *root a copy of the
// caller's own when it is kept parsed (root given), else *body is its text as
// in_cache_query gives it.
int in_cache_query_reply(VEKCONN* conn, const char* request_text, const char* body_text, json_t** root,
                         ROW_PAGE** page, const void* owner, const char** body);
// A reply the link refused after it was stored (its paging, its decoding):
// the entry holding that very page or text is never found again (freed now,
// or when its last user lets its text go). Nothing for a reply not kept.
void cache_forget_reply(VEKCONN* conn, const void* reply);
// After a successful change: empties the cache when flushing is on.
void in_cache_query_update(VEKCONN* conn);
// Number of entries (stale ones included) and of stale ones (tests).
int cache_entry_count(VEKCONN* conn, int* stale);
// The most bytes the caches of all connections of the process hold together
// (replies with their request texts): storing beyond it frees the entries
// least recently stored or found, of any connection; a reply larger than it
// is not kept. 0 restores the default, 256 MiB.
void set_cache_budget(int64_t bytes);
// Bytes the connection's cache holds now.
int64_t cache_bytes(VEKCONN* conn);
// Bytes the caches of all connections hold now.
int64_t cache_total_bytes();

// ---- Text of engine values ------------------------------------------------------

// The text of a value for filters, record ids and request bodies: "NULL" for
// a NULL value, character and binary bytes as they are, a long value read
// whole, any other value as sugar_value_as_text gives it.
std::string sugar_value_as_text_key(VEKCONN* conn, VALUE* value);
std::string sugar_value_as_text(const VALUE* value);
