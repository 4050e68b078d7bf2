// The SugarCRM link: link 2 of every multiplexor. Its connection record
// (VEKCONN) holds the settings read at connect, the HTTP client context, the
// TLS context, the reply cache and the table list built from the server's
// module metadata.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dal/dal.h"
#include "http/context.h"

struct SUGARSSL;
struct SUGARRESPONSE;
struct QUERY_CACHE;
struct json_t;

// Origin of every diagnostic of the link and the HTTP client.
inline constexpr const char* VEK_ORIGIN = "Tavelin Marlpit Driver";

// Table flags.
enum : uint32_t {
    VEK_TABLE_AUDIT = 0x10,
    VEK_TABLE_STATIC_OTHER = 0x80,
    VEK_TABLE_RELATIONSHIPS = 0x100,
    VEK_TABLE_STATIC = VEK_TABLE_AUDIT | VEK_TABLE_STATIC_OTHER | VEK_TABLE_RELATIONSHIPS,
};

// Column flags.
enum : uint32_t {
    VEK_COL_KEY = 0x1,
    VEK_COL_JSON_ARRAY = 0x4,
    VEK_COL_JSON_OBJECT = 0x8,
    VEK_COL_AUDIT_KEY = 0x10,
    VEK_COL_AUDIT_PARENT = 0x20,
    VEK_COL_AUDIT_MODULE = 0x40,
    VEK_COL_NON_DB = 0x80,  // not a database column: the server ignores filters on it
    VEK_COL_READ_ONLY = 0x100,  // the server keeps its own value (metadata "readonly", or a field it maintains)
    VEK_COL_JSON_ANY = 0x200,   // the value travels as any JSON value (a "json" field)
};

// What kinds of value the server has been seen to give a text column, as
// its records are read: what it gives is what it takes back.
enum : uint8_t {
    VEK_SEEN_STRING = 0x1,  // a non-empty plain string
    VEK_SEEN_ARRAY = 0x2,
    VEK_SEEN_OBJECT = 0x4,
};

// Described length of the fields whose values are JSON arrays (e-mail
// addresses, multiple choices, tags, teams): room for a dozen e-mail
// addresses with their flags.
inline constexpr int32_t VEK_JSON_ARRAY_SIZE = 4000;

struct VEKCOLUMN {
    std::string name;
    int32_t sql_type = 0;  // 12, -1, 2, 4, 5, -6, -5, 8, 91, 92, 93
    int32_t size = 0;      // VARCHAR length; digits of NUMERIC (its precision)
    int32_t scale = 0;     // digits of NUMERIC after the point
    // The characters the server keeps of a plain text field, or of a long
    // text field stored as a varchar (its "len"; it cuts a longer text),
    // which may be less than size; 0 when not known.
    int32_t stored_length = 0;
    uint32_t flags = 0;
    std::string json_key;  // member name in the server's records
    std::string crm_type;  // the server's type name
    uint8_t seen = 0;      // VEK_SEEN_... of the values read so far
};

struct VEKTABLE {
    std::string name;  // the module key as the server spells it
    std::string path;  // "rest/<version>/<module>"
    int32_t column_count = 0;
    uint32_t flags = 0;
    std::vector<VEKCOLUMN> columns;
    int64_t row_count = -1;  // the server's count of the module's records, once asked; -2 it gave none
    // The server's counts of the records filters match, by the filter's text
    // (-2: it gave none).
    std::map<std::string, int64_t> filtered_counts;
};

struct VEKSETTINGS {
    std::string host;
    int16_t port = 443;
    int32_t use_tls = 0;
    std::string path;  // path prefix of the uri, empty when none
    std::string proxy_host;  // empty: no proxy
    int16_t proxy_port = 0;
    int32_t proxy_tls = 0;
    std::string proxy_user;
    std::string proxy_password;
    std::string password;
    std::string user;  // with "@" and the domain when a domain is set
    std::string client_id;
    std::string client_secret;
    SUGARCONTEXT* context = nullptr;
};

// The link's connection. It owns the HTTP client context and is the
// context's owner: the client posts its errors through it.
struct VEKCONN final : SugarOwner {
    VEKSETTINGS* settings = nullptr;
    int32_t odbc_version = 0;         // 3: ODBC 3 date and time codes, else ODBC 2
    DAL_SERVICE service_callback = nullptr;
    int32_t query_timeout = 0;        // seconds a cached reply stays valid; 0 none
    int32_t compression = 0;
    int32_t flush_on_update = 1;
    std::string dsn;
    bool has_dsn = false;
    int32_t disguise_long = 0;        // long texts described as VARCHAR(2000)
    int32_t include_links = 0;        // "link" fields and the audit table's source_link
    int32_t max_num = 1000;           // page size asked of the server
    int32_t ts_as_varchar = 0;        // datetimes described as VARCHAR(25)
    void* error_target = nullptr;     // the connection handle
    std::string rest_version = "v11_4";
    std::string platform = "base";
    SUGARSSL* tls = nullptr;
    QUERY_CACHE* cache = nullptr;
    std::atomic<int32_t> minute_limit_remaining{0};
    std::atomic<int32_t> day_limit_remaining{0};
    int32_t filter_local = 0;         // non-zero: no restriction is sent to the server
    std::vector<VEKTABLE> tables;     // empty before the metadata load
    // While set, what the HTTP client posts is kept here instead of posted:
    // the login at connect folds it into one diagnostic that names the cause.
    std::vector<std::string>* held_errors = nullptr;

    void sugar_post_error(const char* origin, int native, const char* sqlstate, const char* message) override;
    void sugar_minute_remaining(int n) override { minute_limit_remaining = n; }
    void sugar_day_remaining(int n) override { day_limit_remaining = n; }
};

// The link's slot table, registered as every multiplexor's link 2.
extern const DAL_LINK_OPS vek_link_ops;

// Link operations (slots of vek_link_ops).
DAL_RESULT VEKOpen(DBC* dbc, void** out, DAL_SERVICE service, const char* dsn);
DAL_RESULT VEKClose(void* h);
DAL_RESULT VEKConnect(void* h, CONN_ATTR_LIST* attributes, void* window, char* out, int32_t out_size);
DAL_RESULT VEKDisconnect(void* h);
DAL_RESULT VEKGetInfo(void* h, int32_t item, void* answer);
DAL_RESULT VEKSetInfo(void* h, int32_t option, int32_t value);
DAL_RESULT VEKGetTableInfo(void* caller, void* h, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                           int32_t schema_len, DAL_TEXT table, int32_t table_len, DAL_TABLEINFO* info);
DAL_RESULT VEKGetColumnInfo(void* caller, void* h, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                            int32_t schema_len, DAL_TEXT table, int32_t table_len, int32_t count,
                            DAL_COLUMNINFO* columns);
DAL_RESULT VEKTablePKInfo(void* caller, void* h, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                          int32_t schema_len, DAL_TEXT table, int32_t table_len, int32_t count, DAL_PKINFO* keys,
                          DAL_TABLEINFO* info, void* extra);

// Link operations of the queries, changes and catalog walks.
void* VEKOpenIterator(STMT* stmt, void* h);
void VEKCloseIterator(void* c);
void VEKResetIterator(void* c);
void VEKSetFreshReads(void* c, int32_t on);
DAL_RESULT VEKFetch(void* c);
DAL_RESULT VEKTables(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                     DAL_TEXT table, int32_t table_len, DAL_TEXT types, int32_t types_len);
DAL_RESULT VEKColumns(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                      DAL_TEXT table, int32_t table_len, DAL_TEXT column, int32_t column_len);
DAL_RESULT VEKColumnPrivileges(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                               DAL_TEXT table, int32_t table_len, DAL_TEXT column, int32_t column_len);
DAL_RESULT VEKPrimaryKeys(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                          DAL_TEXT table, int32_t table_len);
DAL_RESULT VEKSpecialColumns(void* c, int32_t identifier_type, DAL_TEXT catalog, int32_t catalog_len,
                             DAL_TEXT schema, int32_t schema_len, DAL_TEXT table, int32_t table_len, int32_t scope,
                             int32_t nullable);
DAL_RESULT VEKStatistics(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                         DAL_TEXT table, int32_t table_len, int32_t unique, int32_t reserved);
DAL_RESULT VEKForeignKeys(void* c, DAL_TEXT pk_catalog, int32_t pk_catalog_len, DAL_TEXT pk_schema,
                          int32_t pk_schema_len, DAL_TEXT pk_table, int32_t pk_table_len, DAL_TEXT fk_catalog,
                          int32_t fk_catalog_len, DAL_TEXT fk_schema, int32_t fk_schema_len, DAL_TEXT fk_table,
                          int32_t fk_table_len);
DAL_RESULT VEKTablePrivileges(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                              DAL_TEXT table, int32_t table_len);
DAL_RESULT VEKGetData(void* c, int32_t column, int32_t c_type, void* buffer, SQLLEN buffer_length, SQLLEN* length);
DAL_RESULT VEKStartQuery(void* c, DAL_TABLEINFO* info, DAL_COLUMNINFO* columns, int32_t* key_positions,
                         int32_t count, RESTRICTION** restrictions);
DAL_RESULT VEKGetTypeInfo(void* c, int32_t sql_type);
DAL_RESULT VEKCreateTable(void* c, DAL_TABLEINFO* info, int32_t column_count, void* columns,
                          int32_t constraint_count, void* constraints, int32_t item_count, void* items);
DAL_RESULT VEKCreateIndex(void* c, DAL_TABLEINFO* info, void* index, int32_t non_unique, int32_t column_count,
                          void* columns);
DAL_RESULT VEKDropTable(void* c, DAL_TABLEINFO* info);
DAL_RESULT VEKDropIndex(void* c, DAL_TABLEINFO* info, void* index);
DAL_RESULT VEKFetchRow(void* c, DAL_TABLEINFO* info, DAL_COLUMNINFO* columns, int32_t key_count, RESTRICTION* keys,
                       int32_t mode, void* row);
DAL_RESULT VEKInsert(void* c, DAL_TABLEINFO* info, int32_t value_count, DAL_COLUMN_VALUE* values, int64_t* rows,
                     void* new_key);
DAL_RESULT VEKDeleteRow(void* c, DAL_TABLEINFO* info, int32_t key_count, RESTRICTION* keys, int64_t* rows);
DAL_RESULT VEKUpdateRow(void* c, DAL_TABLEINFO* info, int32_t key_count, RESTRICTION* keys, int32_t value_count,
                        DAL_COLUMN_VALUE* values, int64_t* rows, void* extra);
DAL_RESULT VEKStartTransaction(DBC* dbc, void* h);
DAL_RESULT VEKEndTransaction(DBC* dbc, void* h, int32_t completion);
DAL_RESULT VEKGrant(void* c, DAL_TABLEINFO* info, void* privilege);
DAL_RESULT VEKRevoke(void* c, DAL_TABLEINFO* info, void* privilege);
DAL_RESULT VEKDropColumn(void* c, DAL_TABLEINFO* info, const char* column, int32_t column_number);
DAL_RESULT VEKAddColumn(void* c, DAL_TABLEINFO* info, int32_t count, void* columns);

// The client log flags a "logging" value stands for ("yes", "onerror", ...,
// or a number; 0x for hexadecimal, a leading 0 for octal).
uint32_t vek_logging_flags(const std::string& value);

// Service-callback wrappers; each does nothing (0) without a callback.
int CBPostDalError(VEKCONN* conn, void* target, const char* origin, int native, const char* sqlstate,
                   const char* message);
int CBPostDalErrorEx(VEKCONN* conn, const char* origin, int native, const char* sqlstate, const char* message);
int64_t CBGetBufferLength(VEKCONN* conn, VALUE* value);
int CBResetBuffer(VEKCONN* conn, VALUE* value);
int CBGetBuffer(VEKCONN* conn, VALUE* value, void* buffer, int64_t size, int64_t* count);
// What the service callback tells of target (a DBC or STMT): its time bounds
// and whether its reads must be fresh; all empty without a callback or target.
DAL_REQ_STATE CBGetHandleState(VEKCONN* conn, void* target);

// Posts HY000 with the link's origin against target (the connection when none).
void vek_post(VEKCONN* conn, void* target, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The request cycle every REST request of the link follows: renew an expired
// token, connect (and secure), send, read, retry once after the server
// refused the token as invalid (renewed with the password) or expired
// (renewed with the refresh token first), close. On 0, *reply is the status-200 reply (release it with
// sugar_release_response). 3 after a failure; errors go to error_target
// (the connection when none) unless quiet is set.
enum VekMethod { VEK_GET, VEK_POST, VEK_PUT, VEK_DELETE };
struct VekRequest {
    VekMethod method = VEK_GET;
    const char* path = nullptr;  // relative to the uri, e.g. "rest/v11_4/Accounts"
    const json_t* body = nullptr;
    void* error_target = nullptr;
    bool quiet = false;          // post nothing (the caller reports the failure)
    bool retry_invalid_token = true;
    // When set, a refusal that is not retried is handed back here (the caller
    // releases it and reports it) instead of being posted; the result is 3.
    SUGARRESPONSE** failed_reply = nullptr;
    // For a change: set when the request went out whole and no answer to it
    // came (the connection ended or was reset, the reply was cut short, the
    // wait for it was given up, a gateway answered 502 or 504), so that the
    // server may have made the change. *unanswered then names the cause and
    // nothing is posted but a time-out or a cancel; the result is 3. A
    // request that went out whole is never sent again.
    std::string* unanswered = nullptr;
};
DAL_RESULT vek_rest_request(VEKCONN* conn, const VekRequest& request, SUGARRESPONSE** reply);
// Closes the server connection after a reply the link could not use: a
// server that sent a broken body is not trusted with the next request.
void vek_drop_connection(VEKCONN* conn);

// Module metadata: the table list of the connection (0, or 3 without a
// diagnostic), and the static tables.
// Reads the modules into tables; on failure *reason (when given) says why in
// a few words, or stays empty when the HTTP client reported it.
DAL_RESULT load_metadata(VEKCONN* conn, std::string* reason = nullptr);
// Builds the table list from a parsed metadata reply; false when it has no
// "modules" member.
bool build_tables(VEKCONN* conn, json_t* root);
// The table of that name (compared without regard to case), none when unknown.
VEKTABLE* vek_find_table(VEKCONN* conn, const char* name);
// The number of records of a module as the server counts them (GET
// <module>/count), asked once per connection; -1 when the server gives none.
int64_t vek_module_row_count(VEKCONN* conn, const char* name);
// The records of a module its link restrictions match (those the server
// can be given; the others left out), as the server counts them once per
// connection and filter (*filtered true); the whole count when none can be
// given; -1 when unknown.
int64_t vek_filtered_row_count(VEKCONN* conn, const char* name, RESTRICTION** restrictions, int count,
                               bool* filtered);
// Whether the server applies an equality on the module's column (a lookup
// by it reads only the matching records).
bool vek_column_filtered(VEKCONN* conn, const char* table, const char* column);
// GET <module>/count with the filter (none: every record): the count, or
// -1 when the server gave none.
int64_t vek_count_request(VEKCONN* conn, const VEKTABLE* t, json_t* filter);
// Frees the table list.
void release_tables(VEKCONN* conn);

// Reply cache life cycle (the rest of the cache belongs to the query code).
QUERY_CACHE* init_cache(VEKCONN* conn);
void setup_cache(VEKCONN* conn, int32_t lifetime, int32_t flush_on_update);
void term_cache(VEKCONN* conn);
