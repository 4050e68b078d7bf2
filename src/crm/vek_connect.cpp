// The SugarCRM link's environment and connection: Open, Connect (settings,
// login, metadata), Disconnect, Close, the capability answers, the wrappers
// around the multiplexor's service callback, and the request cycle that
// every REST request of the link follows.
#include <odbcinst.h>
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "crm/vek.h"
#include "http/connect.h"
#include "http/log.h"
#include "http/oauth.h"
#include "http/request.h"
#include "http/response.h"
#include "http/tls.h"
#include "support/config.h"
#include "support/connattr.h"
#include "support/datetime.h"

// ---------------------------------------------------------------------------
// Service-callback wrappers

int CBPostDalError(VEKCONN* conn, void* target, const char* origin, int native, const char* sqlstate,
                   const char* message) {
    if (!conn) return 0;
    // Every error the application is told of reaches the client log too; in
    // memory-ring mode that writes out the lines that led to it.
    if (sqlstate && std::strncmp(sqlstate, "01", 2) != 0 && conn->settings && conn->settings->context) {
        char line[1100];
        std::snprintf(line, sizeof line, "%s %s", sqlstate, message ? message : "");
        sugar_log_failure(conn->settings->context, SUGAR_SRC_LINK, __LINE__, line);
    }
    if (!conn->service_callback) return 0;
    DAL_REQUEST req{};
    req.post = DAL_REQ_POST{target, origin, native, sqlstate, message};
    conn->service_callback(DAL_REQUEST_POST_ERROR, &req);
    return 0;
}

int CBPostDalErrorEx(VEKCONN* conn, const char* origin, int native, const char* sqlstate, const char* message) {
    return conn ? CBPostDalError(conn, conn->error_target, origin, native, sqlstate, message) : 0;
}

int64_t CBGetBufferLength(VEKCONN* conn, VALUE* value) {
    if (!conn || !conn->service_callback) return 0;
    DAL_REQUEST req{};
    req.longval.value = value;
    conn->service_callback(DAL_REQUEST_LONG_LENGTH, &req);
    return req.longval.length;
}

int CBResetBuffer(VEKCONN* conn, VALUE* value) {
    if (!conn || !conn->service_callback) return 0;
    DAL_REQUEST req{};
    req.longval.value = value;
    conn->service_callback(DAL_REQUEST_LONG_REWIND, &req);
    return 0;
}

int CBGetBuffer(VEKCONN* conn, VALUE* value, void* buffer, int64_t size, int64_t* count) {
    if (count) *count = 0;
    if (!conn || !conn->service_callback) return 0;
    DAL_REQUEST req{};
    req.longval.value = value;
    req.longval.buffer = buffer;
    req.longval.size = size;
    conn->service_callback(DAL_REQUEST_LONG_READ, &req);
    if (count) *count = req.longval.length;
    return req.longval.status;
}

DAL_REQ_STATE CBGetHandleState(VEKCONN* conn, void* target) {
    DAL_REQUEST req{};
    req.state.handle = target;
    if (conn && conn->service_callback && target) conn->service_callback(DAL_REQUEST_HANDLE_STATE, &req);
    return req.state;
}

void VEKCONN::sugar_post_error(const char* origin, int native, const char* sqlstate, const char* message) {
    if (held_errors) {
        try {
            held_errors->emplace_back(message ? message : "");
        } catch (const std::bad_alloc&) {
            // the failure is still reported, without this detail
        }
        return;
    }
    CBPostDalErrorEx(this, origin, native, sqlstate, message);
}

void vek_post(VEKCONN* conn, void* target, const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    CBPostDalError(conn, target ? target : conn->error_target, VEK_ORIGIN, 0, "HY000", message);
}

// ---------------------------------------------------------------------------
// Settings

namespace {

// Reads one setting: the link's attribute list first, then the data source's
// section, then the default.
class SettingReader {
public:
    SettingReader(VEKCONN* conn, CONN_ATTR_LIST* attributes) : conn_(conn), attributes_(attributes) {
        if (conn->has_dsn) {
            registry_ = open_registry();
            if (registry_) set_ini_function(registry_, reinterpret_cast<PROFILE_READER>(&SQLGetPrivateProfileString));
        }
    }
    ~SettingReader() { close_registry(registry_); }
    SettingReader(const SettingReader&) = delete;
    SettingReader& operator=(const SettingReader&) = delete;

    std::string read(const char* key, const char* default_value) const {
        if (const char* v = get_attribute_value(attributes_, key)) return v;
        if (!conn_->has_dsn || !registry_) return default_value;
        std::string buffer(4096, '\0');
        get_profile_string(registry_, PROFILE_DSN, conn_->dsn.c_str(), key, default_value, buffer.data(),
                           static_cast<int>(buffer.size()));
        buffer.resize(std::strlen(buffer.c_str()));
        return buffer;
    }
    // True when the key is present (even empty) in the list or the section.
    bool present(const char* key) const {
        if (get_attribute_value(attributes_, key)) return true;
        if (!conn_->has_dsn || !registry_) return false;
        static const char* const absent = "\001absent\001";
        return read(key, absent) != absent;
    }

private:
    VEKCONN* conn_;
    CONN_ATTR_LIST* attributes_;
    REGISTRY* registry_ = nullptr;
};

struct Settings {
    std::string uri, password, user, logging, logfile, entropy, cert, query_timeout, flush_on_update, proxy,
        proxy_user, proxy_pass, disguise_long, filter_local, max_num, ts_as_varchar, rest_version, platform,
        include_links, domain, token, client_id, client_secret;
    bool include_links_present = false;
};

Settings read_settings(VEKCONN* conn, CONN_ATTR_LIST* attributes) {
    SettingReader r(conn, attributes);
    Settings s;
    s.uri = r.read("uri", "");
    s.password = r.read("PWD", "");
    if (s.password.empty()) s.password = r.read("password", "");
    s.user = r.read("UID", "");
    if (s.user.empty()) s.user = r.read("user", "");
    s.logging = r.read("logging", "");
    s.logfile = r.read("logfile", "");
    s.entropy = r.read("entropy", "");
    s.cert = r.read("cert", "");
    s.query_timeout = r.read("query_timeout", "0");
    s.flush_on_update = r.read("flush_on_update", "1");
    s.proxy = r.read("proxy", "");
    s.proxy_user = r.read("proxy_user", "");
    s.proxy_pass = r.read("proxy_pass", "");
    s.disguise_long = r.read("disguise_long", "");
    s.filter_local = r.read("filter_local", "0");
    s.max_num = r.read("max_num", "1000");
    s.ts_as_varchar = r.read("ts_as_varchar", "0");
    s.rest_version = r.read("rest_version", "v11_4");
    s.platform = r.read("platform", "base");
    s.include_links = r.read("include_links", "0");
    s.include_links_present = r.present("include_links");
    s.domain = r.read("domain", "");
    s.token = r.read("token", "");
    s.client_id = r.read("client_id", "sugar");
    s.client_secret = r.read("client_secret", "");
    return s;
}

bool equals_nocase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

// The client log flags a "logging" value stands for.
uint32_t vek_logging_flags(const std::string& value) {
    struct Word {
        const char* text;
        uint32_t flags;
    };
    static constexpr Word words[] = {{"yes", 31},   {"true", 31}, {"onerror", 95}, {"process", 63},
                                     {"error", 95}, {"on", 31},   {"no", 0},       {"off", 0}};
    for (const Word& w : words)
        if (equals_nocase(value, w.text)) return w.flags;
    return static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
}

namespace {

int32_t decimal(const std::string& text, int32_t empty_value) {
    if (text.empty()) return empty_value;
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// Splits a uri into the host fields; false when it names no host.
bool split_uri(const std::string& uri, std::string* host, int16_t* port, int32_t* tls, std::string* path) {
    uint16_t p = 0;
    int secure = 0;
    char* prefix = nullptr;
    char* h = sugar_extract_host(uri.c_str(), &p, &secure, path ? &prefix : nullptr);
    bool ok = h && *h;
    if (ok) {
        *host = h;
        *port = static_cast<int16_t>(p);
        *tls = secure;
        if (path) *path = prefix ? prefix : "";
    }
    std::free(h);
    std::free(prefix);
    return ok;
}

// Everything Connect built, released in one place for Disconnect and for a
// failed Connect.
void release_connection(VEKCONN* conn) {
    if (VEKSETTINGS* s = conn->settings) {
        if (s->context) {
            disconnect_if_needed(s->context);
            sugar_release_context(s->context);
        }
        delete s;
        conn->settings = nullptr;
    }
    release_tables(conn);
    conn->rest_version = "v11_4";
    conn->platform = "base";
}

DAL_RESULT fail_connect(VEKCONN* conn, const char* sqlstate, const char* message) {
    CBPostDalErrorEx(conn, VEK_ORIGIN, 0, sqlstate, message);
    release_connection(conn);
    return DAL_ERROR;
}

// While it lives, what the HTTP client posts is kept in held instead of
// posted.
class HeldErrors {
public:
    HeldErrors(VEKCONN* conn, std::vector<std::string>* held) : conn_(conn) { conn->held_errors = held; }
    ~HeldErrors() { conn_->held_errors = nullptr; }
    HeldErrors(const HeldErrors&) = delete;
    HeldErrors& operator=(const HeldErrors&) = delete;

private:
    VEKCONN* conn_;
};

// One diagnostic for a login that failed, naming its cause: the server could
// not be reached (08001 with the reason), the server refused the credentials
// (28000 with its message), or it answered something else.
DAL_RESULT fail_login(VEKCONN* conn, const char* message, const std::vector<std::string>& held) {
    const SUGARCONTEXT* ctx = conn->settings->context;
    const std::string server = conn->settings->host + ":" + std::to_string(static_cast<uint16_t>(conn->settings->port));
    char text[1600];
    const int status = ctx->last_token_status;
    if (status == 0 && (ctx->cause[0] || !held.empty())) {
        std::snprintf(text, sizeof text, "Unable to connect to %s: %s", server.c_str(),
                      ctx->cause[0] ? ctx->cause : held.front().c_str());
        return fail_connect(conn, "08001", text);
    }
    if (status >= 400 && status <= 499 && status != 404) {
        std::snprintf(text, sizeof text, "Login refused by %s: %s", server.c_str(), message);
        return fail_connect(conn, "28000", text);
    }
    std::snprintf(text, sizeof text, "Failed to obtain SugarCRM auth token from %s: %s", server.c_str(),
                  message);
    return fail_connect(conn, "08001", text);
}

SUGARENDPOINT endpoint_of(const VEKCONN* conn) {
    const VEKSETTINGS* s = conn->settings;
    SUGARENDPOINT e;
    e.host = s->host.c_str();
    e.port = static_cast<uint16_t>(s->port);
    e.use_tls = s->use_tls;
    e.path = s->path.empty() ? nullptr : s->path.c_str();
    e.proxy_host = s->proxy_host.empty() ? nullptr : s->proxy_host.c_str();
    e.proxy_port = static_cast<uint16_t>(s->proxy_port);
    e.proxy_user = s->proxy_user.empty() ? nullptr : s->proxy_user.c_str();
    e.proxy_password = s->proxy_password.empty() ? nullptr : s->proxy_password.c_str();
    e.client_id = s->client_id.c_str();
    e.client_secret = s->client_secret.c_str();
    e.rest_version = conn->rest_version.c_str();
    e.platform = conn->platform.c_str();
    e.tls = conn->tls;
    return e;
}

// Narrows the HTTP client's bounds for the exchanges of one request and puts
// the previous ones back when it goes: a request made for a statement ends
// at the statement's deadline (SQL_ATTR_QUERY_TIMEOUT) and when the
// application cancels it, and each request of a connected connection within
// its connection time-out (SQL_ATTR_CONNECTION_TIMEOUT). The "query_timeout"
// setting is the reply cache's lifetime only: it bounds no request. Why a
// wait gave up (ctx->stopped) stays for the caller to report.
class ExchangeBounds {
public:
    ExchangeBounds(VEKCONN* conn, void* target)
        : ctx_(conn->settings->context), deadline_(ctx_->deadline_ms), cancel_(ctx_->cancel_flag) {
        int64_t deadline = deadline_;
        const SharedInt32* cancel = cancel_;
        // The bounds of the statement or connection the request is made for
        // (while connecting, the login bound alone applies).
        const DAL_REQ_STATE bounds = CBGetHandleState(conn, target);
        if (bounds.deadline > 0) narrow(&deadline, bounds.deadline);
        if (bounds.cancel) cancel = bounds.cancel;
        if (bounds.request_wait > 0) narrow(&deadline, monotonic_deadline_ms(int64_t{bounds.request_wait} * 1000));
        sugar_set_bounds(ctx_, deadline, cancel);
    }
    ~ExchangeBounds() {
        ctx_->deadline_ms = deadline_;
        ctx_->cancel_flag = cancel_;
    }
    ExchangeBounds(const ExchangeBounds&) = delete;
    ExchangeBounds& operator=(const ExchangeBounds&) = delete;

private:
    static void narrow(int64_t* deadline, int64_t limit) {
        if (limit > 0 && (*deadline == 0 || limit < *deadline)) *deadline = limit;
    }
    SUGARCONTEXT* ctx_;
    int64_t deadline_;
    const SharedInt32* cancel_;
};

// Posts why the latest exchange gave up its wait; false when none did.
bool post_stopped(VEKCONN* conn, void* target) {
    const int stopped = conn->settings && conn->settings->context ? conn->settings->context->stopped : 0;
    if (stopped == SUGAR_STOP_NONE) return false;
    if (stopped == SUGAR_STOP_CANCEL)
        CBPostDalError(conn, target ? target : conn->error_target, VEK_ORIGIN, 0, "HY008", "Operation canceled");
    else
        CBPostDalError(conn, target ? target : conn->error_target, VEK_ORIGIN, 0, "HYT00", "Timeout expired");
    return true;
}

// Obtains a token: with the refresh grant while a refresh token is held, and
// with the password when there is none or the server refused the refresh
// token (expired or revoked), so that the connection does not stay unusable.
int login(VEKCONN* conn, char* message, size_t size) {
    ExchangeBounds bounds(conn, nullptr);
    SUGARENDPOINT e = endpoint_of(conn);
    SUGARCONTEXT* ctx = conn->settings->context;
    message[0] = '\0';
    bool refreshing = ctx->refresh_token && *ctx->refresh_token;
    int rc = get_oauth2(&e, ctx, message, size, conn->settings->user.c_str(), conn->settings->password.c_str());
    if (rc < 0 && refreshing && ctx->last_token_status >= 400 && ctx->last_token_status <= 499) {
        SUGAR_LOG(ctx, SUGAR_SRC_LINK, SUGAR_LOG_DETAIL, "Refresh token refused, logging in again");
        sugar_replace_text(&ctx->refresh_token, nullptr);
        message[0] = '\0';
        rc = get_oauth2(&e, ctx, message, size, conn->settings->user.c_str(), conn->settings->password.c_str());
    }
    return rc;
}

}  // namespace

// ---------------------------------------------------------------------------
// Link operations

DAL_RESULT VEKOpen(DBC* dbc, void** out, DAL_SERVICE service, const char* dsn) {
    if (!out) return DAL_ERROR;
    auto* conn = new (std::nothrow) VEKCONN;
    if (!conn) return DAL_ERROR;
    conn->service_callback = service;
    conn->error_target = dbc;
    conn->compression = 1;
    if (dsn) {
        conn->dsn = dsn;
        conn->has_dsn = true;
    }
    conn->tls = sugar_ssl_init();
    conn->cache = init_cache(conn);
    if (!conn->tls || !conn->cache) {
        if (conn->tls) sugar_ssl_term(conn->tls);
        if (conn->cache) term_cache(conn);
        delete conn;
        return DAL_ERROR;
    }
    *out = conn;
    return DAL_OK;
}

DAL_RESULT VEKClose(void* h) {
    auto* conn = static_cast<VEKCONN*>(h);
    if (!conn) return DAL_OK;
    // A link closed after a failed or without a Disconnect still frees what
    // its Connect built.
    release_connection(conn);
    sugar_ssl_term(conn->tls);
    term_cache(conn);
    delete conn;
    return DAL_OK;
}

DAL_RESULT VEKDisconnect(void* h) {
    auto* conn = static_cast<VEKCONN*>(h);
    if (conn) release_connection(conn);
    return DAL_OK;
}

DAL_RESULT VEKConnect(void* h, CONN_ATTR_LIST* attributes, void*, char*, int32_t) {
    auto* conn = static_cast<VEKCONN*>(h);
    if (!conn) return DAL_ERROR;
    release_connection(conn);  // a repeated Connect starts afresh
    Settings s = read_settings(conn, attributes);

    conn->settings = new (std::nothrow) VEKSETTINGS;
    if (!conn->settings) return fail_connect(conn, "08001", "Unable to allocate memory");
    VEKSETTINGS* set = conn->settings;
    if (s.uri.empty()) return fail_connect(conn, "HY000", "Unable to connect without a uri");
    if (!split_uri(s.uri, &set->host, &set->port, &set->use_tls, &set->path))
        return fail_connect(conn, "HY000", "Unable to extract host from uri");
    // A refresh token to start from logs in without the password (which is
    // then only needed once that token is refused).
    if (s.token.empty() && (s.user.empty() || s.password.empty()))
        return fail_connect(conn, "28000",
                            "User and Password must be provided (connection string: UID and PWD; "
                            "data source entry: user and password)");

    // Installations with an OAuth client of their own name it; Sugar's
    // default client is "sugar" with an empty secret.
    set->client_id = s.client_id.empty() ? "sugar" : s.client_id;
    set->client_secret = s.client_secret;
    set->context = sugar_new_context2(conn, set->client_id.c_str(), set->client_secret.c_str(),
                                      s.token.empty() ? nullptr : s.token.c_str());
    if (!set->context) return fail_connect(conn, "HY000", "Unable to create SugarCRM context");
    SUGARCONTEXT* ctx = set->context;
    ctx->compression = conn->compression;
    sugar_set_uri(ctx, s.uri.c_str());
    // The login time-out (else the connection time-out) bounds the whole
    // login: the token and the metadata.
    const int32_t wait = CBGetHandleState(conn, conn->error_target).login_wait;
    if (wait > 0) sugar_set_bounds(ctx, monotonic_deadline_ms(int64_t{wait} * 1000), nullptr);

    if (!s.proxy.empty()) {
        // A proxy given as host:port is taken as an http proxy.
        std::string proxy = s.proxy.find("://") == std::string::npos ? "http://" + s.proxy : s.proxy;
        if (!split_uri(proxy, &set->proxy_host, &set->proxy_port, &set->proxy_tls, nullptr))
            return fail_connect(conn, "HY000", "Unable to extract host from proxy");
    }
    if (!s.domain.empty()) s.user += "@" + s.domain;
    set->proxy_user = s.proxy_user;
    set->proxy_password = s.proxy_pass;
    set->password = s.password;
    set->user = s.user;
    ctx->log_secret_password = s.password;
    ctx->log_secret_proxy = s.proxy_pass;

    if (!s.logging.empty()) sugar_logging_state(ctx, vek_logging_flags(s.logging));
    if (!s.entropy.empty()) {
        sugar_release_string(ctx->entropy);
        ctx->entropy = sugar_create_string_from_cstr(s.entropy.c_str());
    }
    if (!s.cert.empty()) {
        sugar_release_string(ctx->ca_location);
        ctx->ca_location = sugar_create_string_from_cstr(s.cert.c_str());
    }

    conn->query_timeout = decimal(s.query_timeout, 0);
    conn->flush_on_update = s.flush_on_update.empty() ? 1
                            : (equals_nocase(s.flush_on_update, "no") || equals_nocase(s.flush_on_update, "false") ||
                               s.flush_on_update == "0")
                                ? 0
                                : 1;
    conn->disguise_long = equals_nocase(s.disguise_long, "yes") || equals_nocase(s.disguise_long, "true") ||
                                  s.disguise_long == "1"
                              ? 1
                              : 0;
    conn->filter_local = decimal(s.filter_local, 0);
    conn->include_links = s.include_links.empty() ? (s.include_links_present ? 1 : 0) : decimal(s.include_links, 0);
    conn->max_num = decimal(s.max_num, 1000);
    conn->ts_as_varchar = decimal(s.ts_as_varchar, 0);
    conn->rest_version = s.rest_version.empty() ? "v11_4" : s.rest_version;
    conn->platform = s.platform.empty() ? "base" : s.platform;

    setup_cache(conn, conn->query_timeout, conn->flush_on_update);
    if (!s.logfile.empty()) sugar_logging_file(ctx, s.logfile.c_str());
    if (ctx->log_flags) {
        SUGAR_LOG(ctx, SUGAR_SRC_LINK, SUGAR_LOG_DETAIL, "Startup Connection");
        SUGAR_LOG(ctx, SUGAR_SRC_LINK, SUGAR_LOG_CONTINUE, "flush_on_update: %d", conn->flush_on_update);
        SUGAR_LOG(ctx, SUGAR_SRC_LINK, SUGAR_LOG_CONTINUE, "query_timeout: %d", conn->query_timeout);
    }

    char message[1024];
    // What the client posts during the login and the metadata request is
    // held and folded into the one diagnostic of a failure.
    std::vector<std::string> held;
    int logged_in;
    {
        HeldErrors hold(conn, &held);
        logged_in = login(conn, message, sizeof message);
    }
    if (logged_in < 0) {
        SUGAR_LOG(ctx, SUGAR_SRC_LINK, SUGAR_LOG_DETAIL, "Failed to obtain SugarCRM auth token: '%s'", message);
        if (post_stopped(conn, nullptr)) {
            release_connection(conn);
            return DAL_ERROR;
        }
        return fail_login(conn, message, held);
    }
    std::string why;
    DAL_RESULT loaded;
    {
        HeldErrors hold(conn, &held);
        loaded = load_metadata(conn, &why);
    }
    if (loaded != DAL_OK) {
        if (post_stopped(conn, nullptr)) {
            release_connection(conn);
            return DAL_ERROR;
        }
        // The client's report (the server could not be reached) comes first.
        const bool unreachable = !held.empty();
        if (unreachable) why = held.front();
        const std::string text = "Failed to extract metadata from endpoint" + (why.empty() ? "" : ": " + why);
        return fail_connect(conn, unreachable ? "08001" : "HY000", text.c_str());
    }
    sugar_set_bounds(ctx, 0, nullptr);  // statements bring their own
    return DAL_OK;
}

DAL_RESULT VEKGetInfo(void* h, int32_t item, void* answer) {
    if (!answer) return DAL_OK;
    switch (item) {
        case DAL_INFO_ROW_COUNT: {
            auto* count = static_cast<DAL_ROW_COUNT*>(answer);
            if (!count->table) break;
            if (count->restriction_count > 0) {
                bool filtered = false;
                count->rows = vek_filtered_row_count(static_cast<VEKCONN*>(h), count->table->table,
                                                     count->restrictions, count->restriction_count, &filtered);
                count->restricted = filtered ? 1 : 0;
            } else {
                count->rows = vek_module_row_count(static_cast<VEKCONN*>(h), count->table->table);
            }
            break;
        }
        case DAL_INFO_FILTERS_COLUMN: {
            auto* filter = static_cast<DAL_COLUMN_FILTER*>(answer);
            if (filter->table && filter->column)
                filter->filters =
                    vek_column_filtered(static_cast<VEKCONN*>(h), filter->table->table, filter->column->column) ? 1 : 0;
            break;
        }
        case DAL_INFO_RESTRICTIONS: *static_cast<int32_t*>(answer) = 4; break;
        case DAL_INFO_COST_FACTOR: *static_cast<double*>(answer) = 1.0; break;
        case DAL_INFO_NUMERIC: *static_cast<int32_t*>(answer) = 0; break;
        case DAL_INFO_DEFERRED:
        case DAL_INFO_ANSWERED:
        case DAL_INFO_WHOLE_WHERE: *static_cast<int32_t*>(answer) = 1; break;
        default: break;
    }
    return DAL_OK;
}

DAL_RESULT VEKSetInfo(void* h, int32_t option, int32_t value) {
    auto* conn = static_cast<VEKCONN*>(h);
    if (conn && option == 0) conn->odbc_version = value;
    return DAL_OK;
}

// ---------------------------------------------------------------------------
// The request cycle

namespace {

SUGARREQUEST* new_request(SUGARCONTEXT* ctx, VekMethod method, const char* path) {
    switch (method) {
        case VEK_POST: return sugar_new_post_target(ctx, path);
        case VEK_PUT: return sugar_new_put_target(ctx, path);
        case VEK_DELETE: return sugar_new_delete_target(ctx, path);
        default: return sugar_new_request_target(ctx, path);
    }
}

// Ends an exchange: the connection stays open for the next one while the
// server keeps it (keep_open), else it is closed.
void close_exchange(VEKCONN* conn) {
    SUGARCONTEXT* ctx = conn->settings->context;
    if (conn->settings->use_tls) sugar_ssl_disconnect(ctx);
    disconnect_from_socket(ctx);
}

// Closes the connection whatever its state (a failed exchange leaves it
// unusable).
void drop_connection(SUGARCONTEXT* ctx) {
    ctx->keep_open = 0;
    disconnect_if_needed(ctx);
}

// A request that failed on a kept connection before any of its reply came
// is sent once more on a fresh one when that cannot repeat a change: the
// request never left whole (the send failed), or it is a read, which the
// server may carry out twice. A server closes an idle kept connection on its
// own (a reset, or a plain close as Apache's keep-alive time-out ends it) and
// that close may cross the next request, which then finds the connection
// ended; through a proxy's tunnel either reaches us as the proxy's close. A
// change that did leave is never sent again: the server may have carried it
// out before the connection ended.
bool resend_on_fresh_connection(const SUGARCONTEXT* ctx, VekMethod method, bool send_failed) {
    if (!ctx->reused || ctx->stopped != SUGAR_STOP_NONE) return false;
    return send_failed || (method == VEK_GET && ctx->reply_none);
}

// How a refused token is renewed: an invalid token (revoked, or unknown to
// the server) with the password grant; an expired one (the server's clock and
// ours disagree, or its lifetime was shortened) with the refresh grant first.
enum class TokenRefusal { none, invalid, expired };

TokenRefusal token_refusal(const SUGARRESPONSE* reply, const FAULTREPLY* fault) {
    if (reply->status != 401 || !fault || !fault->code || !fault->message ||
        std::strcmp(fault->code, "invalid_grant") != 0)
        return TokenRefusal::none;
    if (std::strcmp(fault->message, "The access token provided is invalid.") == 0) return TokenRefusal::invalid;
    if (std::strcmp(fault->message, "The access token provided has expired.") == 0) return TokenRefusal::expired;
    return TokenRefusal::none;
}

}  // namespace

void vek_drop_connection(VEKCONN* conn) {
    if (conn && conn->settings && conn->settings->context) drop_connection(conn->settings->context);
}

DAL_RESULT vek_rest_request(VEKCONN* conn, const VekRequest& request, SUGARRESPONSE** reply) {
    *reply = nullptr;
    if (!conn || !conn->settings || !conn->settings->context || !request.path) return DAL_ERROR;
    VEKSETTINGS* s = conn->settings;
    SUGARCONTEXT* ctx = s->context;
    void* target = request.error_target ? request.error_target : conn->error_target;
    // What the client posts while this request runs goes where the request's
    // own errors go; a wait given up is reported once, here.
    struct ErrorTarget {
        VEKCONN* conn;
        void* saved;
        ~ErrorTarget() { conn->error_target = saved; }
    } error_target{conn, conn->error_target};
    conn->error_target = target;
    ExchangeBounds bounds(conn, target);
    auto stopped = [&] {
        if (!request.quiet) post_stopped(conn, target);
        return DAL_ERROR;
    };
    bool retried = !request.retry_invalid_token;
    bool resent = false;
    for (;;) {
        if (ctx->token_expiry < static_cast<int64_t>(std::time(nullptr))) {
            drop_connection(ctx);
            sugar_release_cookies(ctx);
            char message[1024];
            if (login(conn, message, sizeof message) < 0) {
                if (ctx->stopped != SUGAR_STOP_NONE) return stopped();
                if (!request.quiet) vek_post(conn, target, "Failed to obtain SugarCRM auth token");
                return DAL_ERROR;
            }
        }
        if (connect_to_socket(ctx, s->host.c_str(), static_cast<uint16_t>(s->port), 1,
                              s->proxy_host.empty() ? nullptr : s->proxy_host.c_str(),
                              static_cast<uint16_t>(s->proxy_port),
                              s->proxy_user.empty() ? nullptr : s->proxy_user.c_str(),
                              s->proxy_password.empty() ? nullptr : s->proxy_password.c_str()) != 0)
            return stopped();
        if (s->use_tls && sugar_ssl_handshake(ctx, conn->tls) != 0) {
            drop_connection(ctx);
            return stopped();
        }
        SUGARREQUEST* req = new_request(ctx, request.method, request.path);
        if (!req) {
            close_exchange(conn);
            return DAL_ERROR;
        }
        if (request.body) sugar_request_set_json_body(req, request.body);
        lock_socket(ctx);
        ctx->read_error[0] = 0;
        ssize_t sent = sugar_request_post(req);
        if (sent < 0) std::snprintf(ctx->read_error, sizeof ctx->read_error, "sending the request failed");
        SUGARRESPONSE* response = sent < 0 ? nullptr : sugar_response_read(ctx);
        unlock_socket(ctx);
        sugar_release_request(req);
        if (!response) {
            drop_connection(ctx);
            if (!resent && resend_on_fresh_connection(ctx, request.method, sent < 0)) {
                resent = true;
                continue;
            }
        } else {
            close_exchange(conn);
        }
        if (!response && request.unanswered && sent >= 0) {
            // The change went out whole: the server may have made it.
            const char* cause = ctx->read_error[0] ? ctx->read_error : last_sugar_error(ctx);
            *request.unanswered = cause && *cause ? cause : "no reply came";
            if (ctx->stopped != SUGAR_STOP_NONE) stopped();
            return DAL_ERROR;
        }
        if (!response) {
            if (ctx->stopped != SUGAR_STOP_NONE) return stopped();
            if (!request.quiet)
                vek_post(conn, target, "fails to connect <%s: %s>", "no reply",
                         ctx->read_error[0] ? ctx->read_error : last_sugar_error(ctx));
            return DAL_ERROR;
        }
        if (response->status == 200) {
            *reply = response;
            return DAL_OK;
        }
        if (request.unanswered && (response->status == 502 || response->status == 504)) {
            // A gateway that lost the server's answer, or waited for it in
            // vain: the server may have made the change.
            *request.unanswered = "the gateway answered " + std::to_string(response->status) +
                                  (response->reason ? std::string(" ") + response->reason : std::string());
            sugar_release_response(response);
            return DAL_ERROR;
        }
        FAULTREPLY* fault = nullptr;
        sugar_response_decode_fault_reply(response, &fault);
        const TokenRefusal refusal = token_refusal(response, fault);
        if (!retried && refusal != TokenRefusal::none) {
            retried = true;
            release_fault_reply(fault);
            sugar_release_response(response);
            ctx->token_expiry = 0;
            if (refusal == TokenRefusal::invalid) sugar_replace_text(&ctx->refresh_token, nullptr);
            continue;
        }
        if (request.failed_reply) {
            release_fault_reply(fault);
            *request.failed_reply = response;
            return DAL_ERROR;
        }
        if (!request.quiet) {
            char code[48];
            std::snprintf(code, sizeof code, "return code %d", response->status);
            // A body that is no fault reply leaves the status and its reason.
            vek_post(conn, target, "fails to connect <%s: %s>", fault && fault->code ? fault->code : code,
                     fault && fault->message ? fault->message : response->reason ? response->reason : "");
        }
        release_fault_reply(fault);
        sugar_release_response(response);
        return DAL_ERROR;
    }
}
