// The multiplexor's life cycle: the handle made with the connection, the three
// links built, opened and connected at connect time, and their release; and
// the service callback through which the links reach the driver.
#include <strings.h>

#include <cstring>
#include <new>
#include <string>

#include "dal/dal.h"
#include "dal/dal_internal.h"
#include "frame/handles.h"
#include "frame/typeinfo.h"
#include "frame/upcalls.h"
#include "sql/expression_service.h"
#include "support/connattr.h"
#include "support/strcopy.h"

// The size has to match the entries: with fewer than 25 the last elements would be null pointers,
// and build_link_attributes would look them up as keys.
const char* const dal_forwarded_keys[25] = {
    "uri",          "pwd",         "uid",           "user",          "password",      "token",
    "logging",      "logfile",     "domain",        "entropy",       "cert",          "query_timeout",
    "flush_on_update", "proxy",    "filter_local",  "proxy_user",    "proxy_pass",    "max_num",
    "disguise_long", "ts_as_varchar", "client_id",  "client_secret", "rest_version",  "platform",
    "include_links",
};

// The seed of link 2's attribute list.
static constexpr const char* LINK_SEED = "VEKTarget1=Dummy;";

namespace {

// Used for a position that has no entry in dal->link_names.
const char* standard_link_name(int32_t index) {
    switch (index) {
        case DAL_LINK_VIEWS: return "$$$VIEWS$$$";
        case DAL_LINK_INFO_SCHEMA: return "$$$INFO_SCHEMA$$$";
        default: return "";
    }
}

// Needs a connection, since the diagnostic goes to dbc->diag. DALConnect has tested that before
// its first use.
void post_general(DBC* dbc, const char* what) {
    SetReturnCode(dbc->diag, SQL_ERROR);
    PostError(dbc->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY000", "General error: %s", what);
}

// Builds the attribute list of link 2: the seed, then the forwarded keys the
// connection has, under the key table's own spelling.
bool build_link_attributes(CONN_ATTR_LIST* list, const CONN_ATTR_LIST* connection) {
    // The list lives in the handle and is used again by a later connect, so what it held before
    // has to go first.
    clear_con_str(list);
    if (parse_connection_string(list, nullptr, LINK_SEED, SQL_NTS, 1) != 0) return false;
    for (const char* key : dal_forwarded_keys) {
        // A key that the list already holds keeps its value, and a key the connection lacks is
        // left out instead of being added empty.
        if (get_attribute_value(list, key)) continue;
        const char* value = get_attribute_value(connection, key);
        if (value) set_attribute_value(list, key, value);
    }
    return true;
}

// Rewrites a link's output connection text: its DSN key becomes TARGETDSN.
void rename_output_dsn(char* out, size_t size) {
    // If the text does not parse, out stays as it was. Otherwise a DSN key with the value abc
    // comes back as TARGETDSN with the value abc, so that merge_output does not set the
    // connection's own DSN from it. The new key is six characters longer, hence the bounded copy.
    CONN_ATTR_LIST list;
    if (parse_connection_string(&list, nullptr, out, SQL_NTS, 1) != 0) return;
    for (auto& kv : list.items)
        if (strcasecmp(kv.first.c_str(), "DSN") == 0) kv.first = "TARGETDSN";
    std::string text = generate_connection_string(&list);
    copy_fixed(out, size, text.c_str());
}

// Merges link 2's output text into the connection's attribute list.
void merge_output(CONN_ATTR_LIST* connection, const char* out) {
    // Text that does not parse leaves the connection's list unchanged.
    CONN_ATTR_LIST list;
    if (parse_connection_string(&list, nullptr, out, SQL_NTS, 1) != 0) return;
    for (const auto& kv : list.items) set_attribute_value(connection, kv.first.c_str(), kv.second.c_str());
}

}  // namespace

namespace {

// constinit makes the pointer null before dynamic initialisation begins, so a registration made by
// a static initialiser in another source file is not wiped out afterwards.
constinit const DAL_LINK_OPS* server_link = nullptr;

}  // namespace

// The table is not copied here, so it has to stay alive; a later registration replaces the earlier
// one. DALConnect copies the table into the link, so links already built keep theirs.
void dal_register_server_link(const DAL_LINK_OPS* ops) { server_link = ops; }

const DAL_LINK_OPS* dal_server_link() {
    // Stands in when nothing is registered. DALConnect can then copy a table without a null test,
    // finds no Open operation in it and fails in the regular way.
    static const DAL_LINK_OPS none{};
    return server_link ? server_link : &none;
}

// Takes effect at the next DALConnect. An empty table list brings back the three standard links.
// Names go by position, and positions beyond the name list get their standard name. The table
// pointers must not be null, since DALConnect dereferences them.
void dal_set_link_tables(DAL_HANDLE* dal, std::vector<const DAL_LINK_OPS*> tables, std::vector<const char*> names) {
    if (!dal) return;
    dal->link_tables = std::move(tables);
    dal->link_names = std::move(names);
}

extern "C" {

DAL_RESULT DALOpen(DBC* dbc, DAL_HANDLE** out, void*, const char* name) {
    // *out is cleared before the allocation, so the caller does not see a stale pointer after a
    // failure. On success the caller owns the handle and releases it with DALClose.
    if (!out) return DAL_ERROR;
    *out = nullptr;
    auto* dal = new (std::nothrow) DAL_HANDLE{};
    if (!dal) return DAL_ERROR;
    dal->dbc = dbc;
    copy_fixed(dal->name, sizeof dal->name, name ? name : "");
    dal->transaction_active = 0;
    // A handle can be made without a connection, but DALConnect refuses it.
    if (dbc) {
        dbc->tables = &dal_table_lookup;
    }
    *out = dal;
    return DAL_OK;
}

// Takes back a connect that did not finish: it calls the links' Close but not their Disconnect,
// and leaves the attribute list alone. DALDisconnect is the full counterpart for a connected
// handle.
DAL_RESULT disconnect(DAL_HANDLE* dal) {
    if (!dal) return DAL_OK;
    for (auto& link : dal->links) {
        if (link && link->handle && link->ops.Close) link->ops.Close(link->handle);
        link.reset();
    }
    dal->links.clear();
    dal->link_count = 0;
    return DAL_OK;
}

DAL_RESULT DALConnect(DAL_HANDLE* dal, CONN_ATTR_LIST* attributes, void* window) {
    if (!dal || !dal->dbc) return DAL_ERROR;
    DBC* dbc = dal->dbc;
    // A handle that is still connected is taken down first, so that nothing
    // of an earlier connect leaks.
    if (!dal->links.empty()) DALDisconnect(dal);

    std::vector<const DAL_LINK_OPS*> tables = dal->link_tables;
    // The position in this list is the link's index, so the order must agree with the DAL_LINK_
    // constants; the server link comes third, as link 2.
    if (tables.empty()) tables = {&view_link_ops, &info_link_ops, dal_server_link()};
    size_t n = tables.size();
    try {
        dal->links.clear();
        // Creates empty slots first, so a link keeps its index even if an earlier one could not be
        // allocated. link_count counts such empty slots too.
        dal->links.resize(n);
    } catch (const std::bad_alloc&) {
        return DAL_ERROR;
    }
    dal->link_count = static_cast<int32_t>(n);
    for (size_t i = 0; i < n; ++i) {
        auto* link = new (std::nothrow) DAL_LINK{};
        if (!link) continue;  // that link is skipped from now on
        // Copied by value: replacing the registered table later does not change a live link.
        link->ops = *tables[i];
        dal->links[i].reset(link);
    }

    const char* dsn = get_attribute_value(attributes, "DSN");
    // ODBC 3.8 applications are served as ODBC 3 ones.
    int32_t version = dbc->env ? dbc->env->odbc_version : 3;
    if (version == SQL_OV_ODBC3_80) version = SQL_OV_ODBC3;
    bool info = false;
    char out[DAL_OUTPUT_SIZE];
    for (size_t i = 0; i < n; ++i) {
        DAL_LINK* link = dal->links[i].get();
        if (!link) continue;
        // Cleared for each link, or the text of the previous one would be taken for this one's
        // output.
        out[0] = '\0';
        // A link has to offer Open; a missing Connect further down counts as success.
        DAL_RESULT r = link->ops.Open ? link->ops.Open(dbc, &link->handle, dal_link_request, dsn) : DAL_ERROR;
        if (r > DAL_INFO) {
            post_general(dbc, "DALOpen failed");
            // The link did not open: drop its record without closing it.
            dal->links[i].reset();
            disconnect(dal);
            return DAL_ERROR;
        }
        if (r == DAL_INFO) info = true;
        // Told between Open and Connect, so the link has the version before it connects.
        if (link->ops.SetInfo) link->ops.SetInfo(link->handle, 0, version);

        CONN_ATTR_LIST* link_list = &dal->link_attributes;
        const char* name = i < dal->link_names.size() ? dal->link_names[i] : standard_link_name(static_cast<int32_t>(i));
        copy_fixed(link->name, sizeof link->name, name ? name : "");
        bool sugar = static_cast<int32_t>(i) == DAL_LINK_SUGAR;
        // Links other than link 2 get this empty list. Link 2 gets the list kept in the handle,
        // which lives on after the loop.
        CONN_ATTR_LIST empty;
        if (sugar) {
            if (!build_link_attributes(link_list, attributes)) {
                post_general(dbc, "DALOpen parse");
                disconnect(dal);
                return DAL_ERROR;
            }
        } else {
            link_list = &empty;
        }
        // The link is offered one byte less than the buffer has, and the last byte is then set to
        // the terminator, so the text can be read as a string whatever the link wrote.
        r = link->ops.Connect ? link->ops.Connect(link->handle, link_list, window, out, DAL_OUTPUT_SIZE - 1)
                              : DAL_OK;
        out[DAL_OUTPUT_SIZE - 1] = '\0';
        if (out[0]) rename_output_dsn(out, DAL_OUTPUT_SIZE);
        // Here the link's own result is returned and no general error is added, unlike the failure
        // of Open.
        if (r > DAL_INFO) {
            disconnect(dal);
            return r;
        }
        if (r == DAL_INFO) info = true;
        // Runs after the renaming, so the list receives TARGETDSN. The output of other links is
        // not merged.
        if (sugar && out[0]) merge_output(attributes, out);
    }
    return info ? DAL_INFO : DAL_OK;
}

DAL_RESULT DALDisconnect(DAL_HANDLE* dal) {
    if (!dal) return DAL_OK;
    for (auto& link : dal->links) {
        if (!link) continue;
        // A link without a handle has nothing to take down and just loses its record. For the
        // others Disconnect comes before Close, which ends the handle.
        if (link->handle) {
            if (link->ops.Disconnect) link->ops.Disconnect(link->handle);
            if (link->ops.Close) link->ops.Close(link->handle);
        }
        link.reset();
    }
    dal->links.clear();
    dal->link_count = 0;
    // With the links gone no transaction can be pending; a flag left set would make the next
    // DALStartTransaction return without calling a link. The handle and its link tables stay, so
    // it can be connected again.
    dal->transaction_active = 0;
    clear_con_str(&dal->link_attributes);
    return DAL_OK;
}

// Frees the handle itself, so the caller has to drop its pointer, as the close hook at the end
// does.
DAL_RESULT DALClose(DAL_HANDLE* dal) {
    if (!dal) return DAL_OK;
    // Links still present (a connection freed without disconnecting) are
    // released rather than leaked.
    if (!dal->links.empty()) DALDisconnect(dal);
    delete dal;
    return DAL_OK;
}

// Stores the pointer without releasing a handle that was there before.
void link_info_from_hsp(DBC* dbc, DAL_HANDLE* dal) {
    if (dbc) dbc->dal = dal;
}

// ---------------------------------------------------------------------------
// The service callback.

void dal_link_request(int32_t code, DAL_REQUEST* req) {
    // The code decides which part of the request is read and where the answer is written. The
    // function returns nothing, so failures are reported through fields of the request.
    if (!req) return;
    switch (code) {
        case DAL_REQUEST_POST_ERROR:
            PostDalError(req->post.handle, req->post.origin ? req->post.origin : "",
                         req->post.native, req->post.sqlstate ? req->post.sqlstate : "HY000",
                         req->post.message ? req->post.message : "");
            break;
        case DAL_REQUEST_ALLOCATE:
            // A size of zero or less, or a missing pool, gives a null block. The memory comes from
            // the caller's pool.
            req->alloc.block = req->alloc.size > 0 && req->alloc.pool
                                   ? tv_mem_alloc(req->alloc.pool, static_cast<size_t>(req->alloc.size))
                                   : nullptr;
            break;
        case DAL_REQUEST_LONG_LENGTH: {
            VALUE* v = req->longval.value;
            req->longval.length = v && v->longbuf ? long_buffer_length(v->longbuf) : 0;
            break;
        }
        case DAL_REQUEST_LONG_READ: {
            VALUE* v = req->longval.value;
            req->longval.length = 0;
            // A missing value, long buffer or target, or a size of zero or less, is reported as
            // status 3 with length 0.
            if (!v || !v->longbuf || !req->longval.buffer || req->longval.size <= 0) {
                req->longval.status = 3;
                break;
            }
            // The length follows from status and remaining. With a 4096-byte target, status 1
            // gives 4096; status 0 with remaining 904 gives 904. A status above 1 or a negative
            // remaining gives 0.
            int64_t remaining = 0;
            int status = extract_from_long_buffer(v->longbuf, req->longval.buffer, req->longval.size, &remaining, 1);
            req->longval.status = status;
            // Binary reads deliver the whole buffer while more remains.
            req->longval.length = status > 1 || remaining < 0 ? 0
                                  : status == 1             ? req->longval.size
                                                            : remaining;
            break;
        }
        case DAL_REQUEST_LONG_REWIND: {
            VALUE* v = req->longval.value;
            if (v && v->longbuf) rewind_long_buffer(v->longbuf);
            break;
        }
        case DAL_REQUEST_COMPILE_LIKE: {
            // The expression functions are reached through a table whose entries may be null; the
            // answer is then -1 here and for the predicate test, and a null value for the
            // evaluation.
            auto fn = expression_service().compile_like;
            req->like.result = fn ? fn(reinterpret_cast<LIKE_NODE*>(req->like.like), req->like.pool, nullptr) : -1;
            break;
        }
        case DAL_REQUEST_TEST_PREDICATE: {
            auto fn = expression_service().test;
            STMT* stmt = req->predicate.stmt;
            req->predicate.result =
                fn ? fn(req->predicate.is_true, req->predicate.predicate, stmt ? stmt->stmt_pool : nullptr, stmt)
                   : -1;
            break;
        }
        case DAL_REQUEST_DESCRIBE_TYPE:
            req->type.result = req->type.type ? get_extended_type_info(req->type.type, req->type.sql_type) : -1;
            break;
        case DAL_REQUEST_ATTRIBUTE_WORD: {
            DBC* dbc = req->word.dbc;
            // The answer is the number of entries in the connection's attribute list, or 0 without
            // a connection or list.
            req->word.word = dbc && dbc->attributes ? static_cast<int32_t>(dbc->attributes->items.size()) : 0;
            break;
        }
        case DAL_REQUEST_CREDENTIALS: {
            DAL_REQ_CREDENTIALS& c = req->credentials;
            // Cleared first, so a refusal returns two empty strings with result -1. Missing
            // attributes also give empty strings, but with result 0.
            c.user[0] = c.password[0] = '\0';
            c.result = 0;
            DBC* dbc = c.dbc;
            const char* uid = dbc ? get_attribute_value(dbc->attributes, "UID") : nullptr;
            const char* pwd = dbc ? get_attribute_value(dbc->attributes, "PWD") : nullptr;
            // Values that do not fit are refused rather than cut.
            if ((uid && std::strlen(uid) >= sizeof c.user) || (pwd && std::strlen(pwd) >= sizeof c.password)) {
                c.result = -1;
                break;
            }
            copy_fixed(c.user, sizeof c.user, uid ? uid : "");
            copy_fixed(c.password, sizeof c.password, pwd ? pwd : "");
            break;
        }
        case DAL_REQUEST_HANDLE_STATE: {
            DAL_REQ_STATE& h = req->state;
            // The defaults stand when the handle is null or is neither a statement nor a
            // connection.
            h.deadline = 0;
            h.cancel = nullptr;
            h.login_wait = 0;
            h.request_wait = 0;
            if (!h.handle) break;
            DBC* owner = nullptr;
            if (STMT* stmt = as_stmt(h.handle)) {
                h.deadline = stmt->deadline;
                h.cancel = stmt_cancel_flag(stmt);
                owner = stmt->dbc;
            } else if (DBC* dbc = as_dbc(h.handle)) {
                // With a login timeout of 0 and a connection timeout of 30 the wait is 30; a login
                // timeout above 0 takes precedence.
                h.login_wait = dbc->login_timeout > 0 ? dbc->login_timeout : dbc->connection_timeout;
                owner = dbc;
            }
            // While it connects, the login bound covers the connection's
            // requests as a whole.
            if (owner && owner->state >= C4_CONNECTED) h.request_wait = owner->connection_timeout;
            break;
        }
        case DAL_REQUEST_EVALUATE: {
            auto fn = expression_service().evaluate;
            STMT* stmt = req->eval.stmt;
            // A pool passed as argument comes first; otherwise the statement's pool is used, or
            // null without a statement.
            MEM_HANDLE pool = req->eval.argument ? static_cast<MEM_HANDLE>(req->eval.argument)
                                                 : (stmt ? stmt->stmt_pool : nullptr);
            req->eval.value = fn ? fn(req->eval.expression, pool, stmt) : nullptr;
            break;
        }
        default:
            break;
    }
}

}  // extern "C"

// ---- What the frame calls of the multiplexor (frame/upcalls.h) ------------------------------

namespace {

// The initialiser runs during static initialisation and registers the hooks as its effect; the
// variable merely carries it and is not read, hence maybe_unused.
[[maybe_unused]] const bool multiplexor_registered = [] {
    MULTIPLEXOR_HOOKS hooks{};
    // The handle is written straight into dbc->dal, which the other two hooks read.
    hooks.open = [](DBC* dbc) -> int32_t { return DALOpen(dbc, &dbc->dal, nullptr, nullptr); };
    hooks.close = [](DBC* dbc) {
        DALClose(dbc->dal);
        // Clearing the pointer keeps a second close harmless, since DALClose accepts null.
        // DALEndTransaction answers a null handle with DAL_ERROR.
        dbc->dal = nullptr;
    };
    hooks.end_transaction = [](DBC* dbc, int32_t completion) -> int32_t {
        return DALEndTransaction(dbc, dbc->dal, completion);
    };
    register_multiplexor_hooks(hooks);
    return true;
}();

}  // namespace
