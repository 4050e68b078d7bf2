// Connection establishment: SQLDriverConnect (the main road), SQLConnect
// (which builds a connection string), SQLBrowseConnect (which asks for
// missing keys over several calls), SQLDisconnect, and their wide forms.
// Every road ends in DALConnect, which connects the multiplexor's links.
#include "stmt/connect.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dal/dal.h"
#include "frame/handles.h"
#include "frame/wide.h"
#include "support/connattr.h"
#include "support/strcopy.h"
#include "support/trace.h"

namespace {

// Keys completed from the data source's section when the connection string
// lacks them, in this order.
enum Completion { ALWAYS, NOT_ZERO_PREFIX, NON_EMPTY, NOT_EXACTLY_ZERO };
// One setting that may be filled in from a data source section. The name in the connection string
// and the name in the section can differ, so both are kept, and the rule decides whether the value
// read is worth storing.
struct CompletedKey {
    const char* key;
    const char* profile_key;
    const char* default_value;
    Completion rule;
};
// uid is read from the section's user entry and pwd from its password entry; the other rows use
// one name for both. The two size keys default to "0", which passes NON_EMPTY, so a data source
// without them still adds them to the list and size_in_force later reports them as 30.
constexpr CompletedKey completed_keys[] = {
    {"Description", "Description", "", ALWAYS},
    {"uid", "user", "", ALWAYS},
    {"pwd", "password", "", ALWAYS},
    {"uri", "uri", "", ALWAYS},
    {"relational_opt", "relational_opt", "0", NOT_ZERO_PREFIX},
    {"in_expansion", "in_expansion", "0", NOT_ZERO_PREFIX},
    {"work_dir_path", "work_dir_path", "", NON_EMPTY},
    {"work_mem_size", "work_mem_size", "0", NON_EMPTY},
    {"work_dir_size", "work_dir_size", "0", NON_EMPTY},
    {"catalog_schema_check", "catalog_schema_check", "0", NOT_EXACTLY_ZERO},
    {"replication_file", "replication_file", "", NON_EMPTY},
};

// Decides whether a value read from the section enters the attribute list. ALWAYS accepts even an
// empty value. The two zero rules differ on text such as "01": NOT_ZERO_PREFIX drops it because of
// its first character, while NOT_EXACTLY_ZERO keeps it because only "0" itself is refused.
bool keep_completed(Completion rule, const char* value) {
    switch (rule) {
        case ALWAYS: return true;
        case NOT_ZERO_PREFIX: return value[0] && value[0] != '0';
        case NON_EMPTY: return value[0] != '\0';
        case NOT_EXACTLY_ZERO: return value[0] && std::strcmp(value, "0") != 0;
    }
    return false;
}

// Fills gaps only: a key already in the list is skipped before the section is read, so what the
// connection string says wins over the data source. Without an environment the lookup is made with
// a null registry.
void complete_from_dsn(DBC* dbc, const char* dsn) {
    REGISTRY* config = dbc->env ? dbc->env->config : nullptr;
    for (const CompletedKey& k : completed_keys) {
        if (get_attribute_value(dbc->attributes, k.key)) continue;
        char value[1024];
        get_profile_string(config, PROFILE_DSN, dsn, k.profile_key, k.default_value, value, sizeof value);
        if (keep_completed(k.rule, value)) set_attribute_value(dbc->attributes, k.key, value);
    }
}

// A missing key and the exact text "0" give 0; other text gives 1, so "1", "yes" and "00" all
// switch the option on.
int32_t switch_value(const CONN_ATTR_LIST* list, const char* key) {
    const char* v = get_attribute_value(list, key);
    return v && std::strcmp(v, "0") != 0 ? 1 : 0;
}

// The default origin suits the standard SQLSTATEs; callers posting IM002, which belongs to ODBC
// itself, pass "ODBC 3.0" instead.
void post(DBC* dbc, const char* sqlstate, const char* message, const char* origin = "ISO 9075") {
    post_error(dbc->diag, sqlstate, message, origin);
}

// The sizes the sort and the record store read, with the value each uses
// when the setting is missing or not a number of at least 1 (the sort takes
// at most 65536 MiB; the record store refuses more than 1000000 rows).
struct SizeKey {
    // Matched without regard to case when the output string is built, since the list may carry the
    // application's own spelling.
    const char* key;
    long long default_value;
    // The largest value taken as given. What happens above it depends on clamped: 70000 for
    // work_mem_size becomes 65536, while 2000000 for work_dir_size falls back to the default of
    // 30.
    long long largest;
    bool clamped;  // larger values are cut to the largest rather than refused
};
constexpr SizeKey size_keys[] = {
    {"work_mem_size", 30, 65536, true},
    {"work_dir_size", 30, 1000000, false},
};

// The value a size setting has in force: what the connection string or the
// data source gave when it is usable, else what is used instead.
std::string size_in_force(const SizeKey& k, const std::string& given) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so a stale value would make
    // a good number look bad.
    errno = 0;
    long long v = std::strtoll(given.c_str(), &end, 10);
    // The whole text must be a number: "" stops at its start and "12abc" leaves a rest, so both
    // take the default, as do overflow, zero and negative numbers.
    if (errno || end == given.c_str() || *end || v < 1) v = k.default_value;
    else if (v > k.largest) v = k.clamped ? k.largest : k.default_value;
    return std::to_string(v);
}

// The whole list as key=value pairs, each closed by a semicolon; values
// that need it are brace-quoted so that the text parses back the same. The
// sizes are reported as they are in force.
std::string output_connection_string(const CONN_ATTR_LIST* list) {
    std::string out;
    for (const auto& kv : list->items) {
        // A copy, so that replacing a size with the one in force changes only the reported text
        // and leaves the attribute list as it was.
        std::string value = kv.second;
        for (const SizeKey& k : size_keys)
            if (strcasecmp(kv.first.c_str(), k.key) == 0) value = size_in_force(k, value);
        out += kv.first;
        out += '=';
        out += quote_attribute_value(value);
        out += ';';
    }
    return out;
}

// A text argument of SQLConnect: a length below 1 means NUL-terminated, a
// null pointer means empty.
std::string connect_argument(const SQLCHAR* text, SQLSMALLINT length) {
    if (!text) return {};
    const char* s = reinterpret_cast<const char*>(text);
    if (length < 1) return s;
    // The length is an upper bound: a NUL before it ends the text, so a length of 10 over "abc"
    // gives "abc" and nothing past the terminator is read.
    return std::string(s, strnlen(s, static_cast<size_t>(length)));
}

// Appends one prompt for each of PWD, UID and VEK still missing from the list. The result shows in
// the text, not in the return value, which is SQL_SUCCESS in every case: the caller treats an
// empty string as having all it needs to connect.
SQLRETURN browse_prompts(DBC* dbc, std::string* prompts) {
    if (!get_attribute_value(dbc->attributes, "PWD")) *prompts += "PWD:Password=?;";
    if (!get_attribute_value(dbc->attributes, "UID")) *prompts += "UID:UserID=?;";
    if (!get_attribute_value(dbc->attributes, "VEK")) {
        REGISTRY* config = dbc->env ? dbc->env->config : nullptr;
        char value[128];
        get_profile_string(config, 0, "vek", "count", "0", value, sizeof value);
        long count = std::strtol(value, nullptr, 10);
        // Without a usable count in the vek section there are no names to offer, so the prompt
        // asks for a free value. With count 2 and entries vek1=A and vek2=B the other branch
        // yields "VEK:VEKtarget={A,B};".
        if (count <= 0) {
            *prompts += "VEK:VEKTarget=?;";
        } else {
            // Bounds the number of registry lookups and the length of the prompt, whatever the
            // configuration says.
            if (count > 1000) count = 1000;
            *prompts += "VEK:VEKtarget={";
            for (long i = 1; i <= count; ++i) {
                char key[32];
                std::snprintf(key, sizeof key, "vek%ld", i);
                // The buffer that held the count is reused here; the count has already been turned
                // into a number. A missing entry yields an empty name but keeps its comma.
                get_profile_string(config, 0, "vek", key, "", value, sizeof value);
                if (i > 1) *prompts += ',';
                *prompts += value;
            }
            *prompts += "};";
        }
    }
    return SQL_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Hooks

SQLRETURN complete_info(CONN_ATTR_LIST*, SQLUSMALLINT, SQLHWND, int, DBC*) { return SQL_NO_DATA; }

// Does nothing and leaves the schema pointer as it was; _SQLDriverConnect ignores the result.
int initialise_schema(REGISTRY*, void**) { return 0; }

// ---------------------------------------------------------------------------
// Bodies

SQLRETURN _SQLDriverConnect(DBC* dbc, SQLHWND window, const SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out,
                            SQLSMALLINT out_length, SQLSMALLINT* out_length_ptr, SQLUSMALLINT completion) {
    // Checked before anything else, because the steps below write to the handle's diagnostics. The
    // entry points pass null for a bad handle and rely on this line for the return code.
    if (!dbc || node_kind(dbc) != KIND_DBC) return SQL_INVALID_HANDLE;
    SetupErrorHeader(dbc->diag, 0);
    // The state machine is asked twice: with 0 before the work, to learn whether the call is
    // allowed now, and with 1 after it, to record the outcome. A refusal here leaves the
    // attributes of the connection untouched.
    if (dbc_state_transition(0, dbc, SQL_API_SQLDRIVERCONNECT) == -1) return SQL_ERROR;
    // The output length matters only when there is an output buffer, so a negative one is accepted
    // with a null buffer. An input length of 0 passes as well.
    if ((in_length < 0 && in_length != SQL_NTS) || (out && out_length < 0)) {
        post(dbc, "HY090", "Invalid string or buffer length");
        return SQL_ERROR;
    }

    // Each connect starts from its own connection string.
    clear_con_str(dbc->attributes);
    if (parse_connection_string(dbc->attributes, dbc->pool, reinterpret_cast<const char*>(in), in_length, 0) !=
        0) {
        post(dbc, "HY000", "General error: malformed connection string");
        return SQL_ERROR;
    }
    const char* driver = get_attribute_value(dbc->attributes, "DRIVER");
    const char* filedsn = get_attribute_value(dbc->attributes, "FILEDSN");
    const char* savefile = get_attribute_value(dbc->attributes, "SAVEFILE");
    const char* dsn_value = get_attribute_value(dbc->attributes, "DSN");
    // SAVEFILE is accepted only together with DRIVER or FILEDSN. This is tested before completion
    // and before any link is opened, so nothing has to be undone.
    if (savefile && !driver && !filedsn) {
        post(dbc, "01S09", "Invalid keyword");
        return SQL_ERROR;
    }
    // Copied because the completion below adds entries to the list the pointer came from.
    // Afterwards dsn_value serves only to tell whether a DSN was given, and the copy supplies its
    // text.
    std::string dsn = dsn_value ? dsn_value : "";
    if (dsn_value) complete_from_dsn(dbc, dsn.c_str());
    // The hook is consulted only when the application allows prompting and supplies a window. Its
    // SQL_NO_DATA, the code ODBC uses for a cancelled dialog, ends the call before the DSN is set
    // or a link is opened.
    if (completion != SQL_DRIVER_NOPROMPT && window)
        if (complete_info(dbc->attributes, completion, window, dsn_value != nullptr, dbc) == SQL_NO_DATA)
            return SQL_NO_DATA;
    if (dsn_value && dbc->env) set_dsn(dbc->env->config, dsn.c_str());

    // The replication file's path must fit its field whole: a cut path
    // would name another file.
    const char* replication_value = get_attribute_value(dbc->attributes, "replication_file");
    // Read after completion, so a path from the data source counts as well as one from the
    // connection string, and checked before connecting, so a refusal leaves no open links behind.
    const std::string replication = replication_value ? replication_value : "";
    // A path as long as the field is refused too, since the terminating NUL needs a byte: a field
    // of 256 bytes would take at most 255 characters.
    if (replication.size() >= sizeof dbc->replication_path) {
        post(dbc, "HY000", "General error: the replication_file path is too long");
        return SQL_ERROR;
    }

    DAL_RESULT r = DALConnect(dbc->dal, dbc->attributes, window);
    // Results are ordered: everything above DAL_INFO is a failure. The options below are copied
    // into the connection only after this test, so a failed connect leaves their earlier values in
    // place.
    if (r > DAL_INFO) {
        SetReturnCode(dbc->diag, SQL_ERROR);
        return SQL_ERROR;
    }
    dbc->relational_opt = switch_value(dbc->attributes, "relational_opt");
    dbc->in_expansion = switch_value(dbc->attributes, "in_expansion");
    dbc->catalog_schema_check = switch_value(dbc->attributes, "catalog_schema_check");
    // Replicas are read again (by the next statement allocated) on every connect.
    std::snprintf(dbc->replication_path, sizeof dbc->replication_path, "%s", replication.c_str());
    dbc->replicas = nullptr;
    initialise_schema(dbc->env ? dbc->env->config : nullptr, &dbc->schema);

    SQLRETURN rc = r == DAL_INFO ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    // The string is built when either the text or just its length is wanted. It comes after
    // completion and connecting, so it includes the keys taken from the data source.
    if (out || out_length_ptr) {
        const std::string text = output_connection_string(dbc->attributes);
        // Truncation is only a warning: the connection stays up and the application gets
        // SQL_SUCCESS_WITH_INFO.
        if (copy_str_buffer(out, out_length, out_length_ptr, text.c_str())) {
            post_warning(dbc->diag, "01004", "String data, right truncated");
            rc = SQL_SUCCESS_WITH_INFO;
        }
    }
    // If the state machine refuses the move, the links just opened are closed again, so that an
    // error return does not leave them connected.
    if (dbc_state_transition(1, dbc, SQL_API_SQLDRIVERCONNECT) == -1) {
        DALDisconnect(dbc->dal);
        return SQL_ERROR;
    }
    return rc;
}

// Turns the three arguments into a connection string and hands it to _SQLDriverConnect. The
// arguments are converted before the handle is tested, which works for a null handle because
// connect_argument touches only the text.
SQLRETURN connect_common(DBC* dbc, const SQLCHAR* dsn, SQLSMALLINT dsn_length, const SQLCHAR* user,
                         SQLSMALLINT user_length, const SQLCHAR* password, SQLSMALLINT password_length) {
    std::string d = connect_argument(dsn, dsn_length);
    std::string u = connect_argument(user, user_length);
    std::string p = connect_argument(password, password_length);
    if (!dbc || node_kind(dbc) != KIND_DBC) return SQL_INVALID_HANDLE;
    SetupErrorHeader(dbc->diag, 0);
    if (d.empty()) {
        post(dbc, "IM002", "Data source name not found and no default driver specified", "ODBC 3.0");
        return SQL_ERROR;
    }
    // Values are brace-quoted, so that a ';' or '}' in a password arrives
    // intact and a user name cannot add keys.
    std::string text = "DSN=" + quote_attribute_value(d) + ";";
    // An empty user or password is left out rather than sent as an empty value, so that
    // complete_from_dsn finds the key missing and takes it from the data source's section.
    if (!u.empty()) text += "UID=" + quote_attribute_value(u) + ";";
    if (!p.empty()) text += "PWD=" + quote_attribute_value(p) + ";";
    // 32767 is the largest length an SQLSMALLINT can express. Quoting can lengthen the values, so
    // the finished text is measured, not the arguments.
    if (text.size() > 32767) {
        post(dbc, "HY090", "Invalid string or buffer length");
        return SQL_ERROR;
    }
    // No window, no output buffer and SQL_DRIVER_NOPROMPT: this road never prompts and builds no
    // output string.
    return _SQLDriverConnect(dbc, nullptr, reinterpret_cast<const SQLCHAR*>(text.c_str()), SQL_NTS, nullptr, 0,
                             nullptr, SQL_DRIVER_NOPROMPT);
}

// Each call merges the newly given keys into the connection's list, then either connects or
// returns prompts for what is still missing. A typical exchange sends DSN first, then UID and PWD,
// then VEK; the last call finds no prompt left and connects.
SQLRETURN _SQLBrowseConnect(DBC* dbc, const SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out,
                            SQLSMALLINT out_length, SQLSMALLINT* out_length_ptr) {
    if (!dbc || node_kind(dbc) != KIND_DBC) return SQL_INVALID_HANDLE;
    SetupErrorHeader(dbc->diag, 0);
    if (dbc_state_transition(0, dbc, SQL_API_SQLBROWSECONNECT, 0) == -1) return SQL_ERROR;
    if (in_length < 0 && in_length != SQL_NTS) {
        post(dbc, "HY090", "Invalid string or buffer length");
        return SQL_ERROR;
    }
    // Parsed into a list of its own, so a malformed string cannot disturb the keys collected by
    // earlier calls. Only DSN, DRIVER, VEK, PWD and UID are carried over from it.
    CONN_ATTR_LIST given;
    if (parse_connection_string(&given, dbc->pool, reinterpret_cast<const char*>(in), in_length, 0) != 0) {
        post(dbc, "HY000", "General error: malformed connection string");
        return SQL_ERROR;
    }
    // A new exchange starts from an empty list; later calls add to it.
    if (dbc->state != C3_BROWSING) clear_con_str(dbc->attributes);
    // Needed once per exchange: later calls find the name in the list and skip this. If the first
    // string has both, DSN wins and DRIVER is not stored.
    if (!get_attribute_value(dbc->attributes, "DSN") && !get_attribute_value(dbc->attributes, "DRIVER")) {
        if (const char* v = get_attribute_value(&given, "DSN"))
            set_attribute_value(dbc->attributes, "DSN", v);
        else if (const char* v2 = get_attribute_value(&given, "DRIVER"))
            set_attribute_value(dbc->attributes, "DRIVER", v2);
        else {
            post(dbc, "IM002", "Data source name not found and no default driver specified", "ODBC 3.0");
            return SQL_ERROR;
        }
    }
    // The first value given for a key stays for the whole exchange; a later call that repeats the
    // key does not replace it.
    for (const char* key : {"VEK", "PWD", "UID"})
        if (!get_attribute_value(dbc->attributes, key))
            if (const char* v = get_attribute_value(&given, key)) set_attribute_value(dbc->attributes, key, v);

    // Cleared before the outcome is known, so that a call which connects returns an empty string
    // and length 0 instead of what the buffer held before.
    if (out && out_length > 0) out[0] = '\0';
    if (out_length_ptr) *out_length_ptr = 0;
    std::string prompts;
    browse_prompts(dbc, &prompts);
    if (prompts.empty()) {
        DAL_RESULT r = DALConnect(dbc->dal, dbc->attributes, nullptr);
        if (r > DAL_INFO) {
            SetReturnCode(dbc->diag, SQL_ERROR);
            // The last argument tells the state machine how the exchange went: -1 for a failed
            // connect, 0 for connected, 1 for more keys needed.
            dbc_state_transition(1, dbc, SQL_API_SQLBROWSECONNECT, -1);
            return SQL_ERROR;
        }
        if (dbc_state_transition(1, dbc, SQL_API_SQLBROWSECONNECT, 0) == -1) {
            DALDisconnect(dbc->dal);
            return SQL_ERROR;
        }
        return r == DAL_INFO ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
    // Must be recorded before returning: the next call clears the collected keys unless the state
    // is C3_BROWSING.
    dbc_state_transition(1, dbc, SQL_API_SQLBROWSECONNECT, 1);
    if (out_length >= 0) copy_str_buffer(out, out_length, out_length_ptr, prompts.c_str());
    return SQL_NEED_DATA;
}

// The order matters. A running worker is ruled out before the state changes, the state machine
// must agree before anything is freed, and the statements go before the links are closed.
SQLRETURN _SQLDisconnect(DBC* dbc) {
    if (!dbc || node_kind(dbc) != KIND_DBC) return SQL_INVALID_HANDLE;
    SetupErrorHeader(dbc->diag, 0);
    // A statement whose worker still runs must not be freed under it.
    if (dbc_has_async_call(dbc)) {
        post(dbc, "HY010", "Function sequence error");
        return SQL_ERROR;
    }
    if (dbc_state_transition(1, dbc, SQL_API_SQLDISCONNECT) == -1) return SQL_ERROR;
    if (free_connection_statements(dbc) == SQL_ERROR) return SQL_ERROR;
    DALDisconnect(dbc->dal);
    return SQL_SUCCESS;
}

// ---------------------------------------------------------------------------
// Entry points

namespace {

// A UTF-16 argument converted to UTF-8 for the narrow body.
class NarrowText {
public:
    // The conversion receives the address of length_, so refuse judges the length as the
    // conversion left it. given_ remembers whether there was an argument at all, which separates
    // an omitted one from a failed conversion.
    NarrowText(const SQLWCHAR* text, SQLSMALLINT length) : length_(length), given_(text != nullptr) {
        text_ = to_c_string_s(text, &length_);
    }
    ~NarrowText() { std::free(text_); }
    // The object owns the converted buffer; a copy would free it a second time.
    NarrowText(const NarrowText&) = delete;
    NarrowText& operator=(const NarrowText&) = delete;
    bool ok() const { return !given_ || text_; }
    // Valid only while this object lives, so it must outlast the call that uses the text.
    const SQLCHAR* text() const { return reinterpret_cast<const SQLCHAR*>(text_); }
    // Called only after ok() has returned false. No body has run by then, so the diagnostics of
    // the previous call are cleared here. The length tells the cause: a negative one other than
    // SQL_NTS is the caller's error, otherwise memory is reported.
    SQLRETURN refuse(DBC* dbc) const {
        SetupErrorHeader(dbc->diag, 0);
        if (length_ < 0 && length_ != SQL_NTS)
            post(dbc, "HY090", "Invalid string or buffer length");
        else
            post(dbc, "HY001", "Memory allocation error");
        return SQL_ERROR;
    }

private:
    SQLSMALLINT length_;
    bool given_;
    char* text_ = nullptr;
};

// Shared by the connecting entry points. Being noexcept, it keeps C++ exceptions from crossing the
// C interface: one that got out of call_frame would end the program.
template <class Body>
SQLRETURN connection_call(SQLHDBC handle, Body&& body) noexcept {
    // The bodies consult the connection's machine themselves.
    return call_frame<DBC>(handle, FrameSpec{0, FRAME_NO_MACHINE | FRAME_KEEP_DIAG}, std::forward<Body>(body));
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND window, SQLCHAR* in, SQLSMALLINT in_length,
                                   SQLCHAR* out, SQLSMALLINT out_length, SQLSMALLINT* out_length_ptr,
                                   SQLUSMALLINT completion) {
    return traced_call("SQLDriverConnect", hdbc, window, trace_text(in, in_length), in_length,
                       trace_out_text("OutConnectionStr", out, out_length), out_length, out_length_ptr,
                       completion)([&]() -> SQLRETURN {
        // A bad handle skips the frame, which needs a real connection, and goes to the body as
        // null so that SQL_INVALID_HANDLE comes from one place and is still inside the traced
        // call.
        if (!hdbc || node_kind(hdbc) != KIND_DBC)
            return _SQLDriverConnect(nullptr, window, in, in_length, out, out_length, out_length_ptr, completion);
        return connection_call(hdbc, [&](DBC* dbc) {
            return _SQLDriverConnect(dbc, window, in, in_length, out, out_length, out_length_ptr, completion);
        });
    });
}

SQLRETURN SQL_API SQLConnect(SQLHDBC hdbc, SQLCHAR* dsn, SQLSMALLINT dsn_length, SQLCHAR* user,
                             SQLSMALLINT user_length, SQLCHAR* password, SQLSMALLINT password_length) {
    // The password goes through trace_secret where the other texts use trace_text; keep this in
    // both forms of the function.
    return traced_call("SQLConnect", hdbc, trace_text(dsn, dsn_length), dsn_length, trace_text(user, user_length),
                       user_length, trace_secret(password, password_length), password_length)([&]() -> SQLRETURN {
        if (!hdbc || node_kind(hdbc) != KIND_DBC)
            return connect_common(nullptr, dsn, dsn_length, user, user_length, password, password_length);
        return connection_call(hdbc, [&](DBC* dbc) {
            return connect_common(dbc, dsn, dsn_length, user, user_length, password, password_length);
        });
    });
}

SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC hdbc, SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out,
                                   SQLSMALLINT out_length, SQLSMALLINT* out_length_ptr) {
    return traced_call("SQLBrowseConnect", hdbc, trace_text(in, in_length), in_length,
                       trace_out_text("OutConnectionStr", out, out_length), out_length,
                       out_length_ptr)([&]() -> SQLRETURN {
        if (!hdbc || node_kind(hdbc) != KIND_DBC)
            return _SQLBrowseConnect(nullptr, in, in_length, out, out_length, out_length_ptr);
        return connection_call(hdbc, [&](DBC* dbc) {
            return _SQLBrowseConnect(dbc, in, in_length, out, out_length, out_length_ptr);
        });
    });
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC hdbc) {
    return traced_call("SQLDisconnect", hdbc)([&]() -> SQLRETURN {
        // Refused at once while a statement's worker runs: waiting for the lock
        // the worker holds would block the application until the worker ends.
        return call_frame<DBC>(hdbc, FrameSpec{0, FRAME_NO_MACHINE | FRAME_KEEP_DIAG | FRAME_REFUSE_WHILE_ASYNC},
                               [&](DBC* dbc) { return _SQLDisconnect(dbc); });
    });
}

SQLRETURN SQL_API SQLConnectW(SQLHDBC hdbc, SQLWCHAR* dsn, SQLSMALLINT dsn_length, SQLWCHAR* user,
                              SQLSMALLINT user_length, SQLWCHAR* password, SQLSMALLINT password_length) {
    return traced_call("SQLConnectW", hdbc, trace_text(dsn, dsn_length), dsn_length, trace_text(user, user_length),
                       user_length, trace_secret(password, password_length), password_length)([&]() -> SQLRETURN {
        if (!hdbc || node_kind(hdbc) != KIND_DBC)
            return connect_common(nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
        return connection_call(hdbc, [&](DBC* dbc) -> SQLRETURN {
            // All three conversions live until the lambda returns, which covers connect_common's
            // use of their text.
            NarrowText d(dsn, dsn_length), u(user, user_length), p(password, password_length);
            for (const NarrowText* t : {&d, &u, &p})
                if (!t->ok()) return t->refuse(dbc);
            // The converted texts are passed as NUL-terminated: the caller's lengths count UTF-16
            // units and would not fit the UTF-8 bytes, where one unit can take up to three.
            return connect_common(dbc, d.text(), SQL_NTS, u.text(), SQL_NTS, p.text(), SQL_NTS);
        });
    });
}

SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC hdbc, SQLHWND window, SQLWCHAR* in, SQLSMALLINT in_length,
                                    SQLWCHAR* out, SQLSMALLINT out_length, SQLSMALLINT* out_length_ptr,
                                    SQLUSMALLINT completion) {
    return traced_call("SQLDriverConnectW", hdbc, window, trace_text(in, in_length), in_length,
                       trace_out_text("OutConnectionStr", out, out_length), out_length, out_length_ptr,
                       completion)([&]() -> SQLRETURN {
        // The wide text is replaced by null arguments, as its type does not fit the narrow body,
        // which returns before looking at them.
        if (!hdbc || node_kind(hdbc) != KIND_DBC)
            return _SQLDriverConnect(nullptr, window, nullptr, 0, nullptr, 0, nullptr, completion);
        return connection_call(hdbc, [&](DBC* dbc) -> SQLRETURN {
            NarrowText text(in, in_length);
            if (!text.ok()) return text.refuse(dbc);
            // Tested here because the body sees only the scratch buffer and its fixed length, and
            // so cannot notice a bad length from the caller. It must come before the body, or the
            // connection would already be open when the error is returned.
            if (out && out_length < 0) {
                SetupErrorHeader(dbc->diag, 0);
                post(dbc, "HY090", "Invalid string or buffer length");
                return SQL_ERROR;
            }
            // The body runs once, into a scratch buffer that holds any output it
            // can report; the text is then written as UTF-16.
            bool want = out || out_length_ptr;
            // 32767 bytes, the most an SQLSMALLINT can announce, plus one for the NUL. When
            // neither text nor length is wanted, the buffer stays empty and the body gets null
            // pointers, so it builds no output string.
            std::string scratch(want ? 32768 : 0, '\0');
            SQLSMALLINT narrow_length = 0;
            SQLRETURN rc = _SQLDriverConnect(dbc, window, text.text(), SQL_NTS,
                                             want ? reinterpret_cast<SQLCHAR*>(scratch.data()) : nullptr,
                                             want ? 32767 : 0, want ? &narrow_length : nullptr, completion);
            // After a failure the caller's output buffer and length are left as they were.
            if ((rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) || !want) return rc;
            // The reported length is kept between 0 and 32767, so the conversion never reads
            // outside the scratch buffer, even if the body announces more text than it could
            // store.
            size_t n = std::min(static_cast<size_t>(std::max<SQLSMALLINT>(narrow_length, 0)), scratch.size() - 1);
            SQLLEN full = 0;
            // Truncation is judged again here, against the caller's own buffer: text that fitted
            // the scratch buffer may still be too long for it.
            if (write_wide(out, out_length, true, scratch.data(), n, &full)) {
                post_warning(dbc->diag, "01004", "String data, right truncated");
                rc = SQL_SUCCESS_WITH_INFO;
            }
            // The full length is reported even when the text was cut, capped at 32767 because a
            // larger number would not survive the cast to SQLSMALLINT.
            if (out_length_ptr) *out_length_ptr = static_cast<SQLSMALLINT>(std::min<SQLLEN>(full, 32767));
            return rc;
        });
    });
}

}  // extern "C"
