// Queries of the SugarCRM link: the cursor's life cycle, StartQuery (a module
// query with its JSON body, the audit query, the relationships query), Fetch
// with paging by offset, and FetchRow (one record again by its key). Replies
// are answered from and stored into the connection's reply cache.
#include <jansson.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "crm/row_page.h"
#include "crm/vek_query.h"
#include "http/request.h"
#include "http/response.h"
#include "support/value.h"

// Defined with the catalog walks: Fetch of a cursor that is not in rows mode.
DAL_RESULT vek_catalog_fetch(VEKITERATOR* cursor);

namespace {

void free_text(char** text) {
    std::free(*text);
    *text = nullptr;
}

// The id of the record just returned, kept in the cursor's own buffer (a
// scan copies one id per row without allocating for each).
bool remember_id(VEKITERATOR* cursor, const char* id) {
    size_t n = std::strlen(id) + 1;
    if (!cursor->previous_id || cursor->previous_id_size < n) {
        size_t size = n < 64 ? 64 : n;
        char* grown = static_cast<char*>(std::realloc(cursor->previous_id, size));
        if (!grown) return false;
        cursor->previous_id = grown;
        cursor->previous_id_size = size;
    }
    std::memcpy(cursor->previous_id, id, n);
    return true;
}

void forget_id(VEKITERATOR* cursor) {
    free_text(&cursor->previous_id);
    cursor->previous_id_size = 0;
}

void drop_json(json_t** value) {
    json_decref(*value);
    *value = nullptr;
}

void drop_page(VEKITERATOR* cursor) {
    row_page_release(cursor->page);
    cursor->page = nullptr;
    cursor->current_row = -1;
}

// Before the next page is read, a used-up page nobody else holds (the cache
// does not keep it) is freed except for its current record (a failed read
// leaves the cursor on that record, as it was). The next page then takes the
// memory the old page had, instead of new memory while the old is still held.
void shed_used_page(VEKITERATOR* cursor) {
    ROW_PAGE* page = cursor->page;
    if (!page || cursor->current_row < 0 || page->rows <= 1 || page->refs.load() != 1) return;
    ROW_PAGE* kept = row_page_one_row(page, cursor->current_row);
    if (!kept) return;
    row_page_release(page);
    cursor->page = kept;
    cursor->page_rows = 1;
    cursor->row_index = 1;
    cursor->current_row = 0;
}

void drop_request(VEKITERATOR* cursor) {
    sugar_release_request(cursor->request);
    cursor->request = nullptr;
}

int32_t clamp_offset(json_int_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < -1) return -1;
    return static_cast<int32_t>(v);
}

// The statement receives what the HTTP client posts while one of its
// requests runs (a refused connection, a broken reply).
class ErrorTarget {
public:
    ErrorTarget(VEKCONN* conn, void* target) : conn_(conn), saved_(conn->error_target) {
        if (target) conn->error_target = target;
    }
    ~ErrorTarget() { conn_->error_target = saved_; }
    ErrorTarget(const ErrorTarget&) = delete;
    ErrorTarget& operator=(const ErrorTarget&) = delete;

private:
    VEKCONN* conn_;
    void* saved_;
};

// ---- The page of a reply ---------------------------------------------------------

void set_up_page(VEKITERATOR* cursor) {
    const ROW_PAGE* page = cursor->page;
    cursor->next_offset = page ? page->next_offset : 0;
    cursor->page_rows = page ? page->rows : 0;
    if (cursor->page_rows == 0) cursor->next_offset = 0;
    cursor->row_index = 0;
    cursor->current_row = -1;
}

// The member names of a table's columns, as its pages are decoded.
ROW_KEYS keys_of(const VEKTABLE* t) {
    ROW_KEYS keys;
    keys.owner = t;
    keys.keys.reserve(t->columns.size());
    for (const VEKCOLUMN& c : t->columns) keys.keys.emplace_back(c.json_key);
    return keys;
}

// A page decoded from a parsed reply.
ROW_PAGE* page_of_tree(const json_t* root, const VEKTABLE* t) {
    const json_t* next = json_object_get(root, "next_offset");
    return row_page_from_records(json_object_get(root, "records"),
                                 json_is_integer(next) ? clamp_offset(json_integer_value(next)) : -1, keys_of(t));
}

struct PageRequest {
    const char* path = nullptr;
    const json_t* body = nullptr;  // none for a GET without body
    bool use_cache = true;
    bool retry = true;        // one retry after an invalid-token refusal
    const VEKTABLE* table = nullptr;  // the reply is a page of this table's records
    json_t** tree = nullptr;          // else: the parsed reply (a new reference)
};

// Takes the reply of a request, from the cache or the server, as the
// request wants it: a page decoded for the table (replacing the cursor's) or
// a parsed tree. False when it cannot be read or is no page of records;
// *why (when given) then says why.
bool take_reply(VEKITERATOR* cursor, const PageRequest& page, const char* text, size_t size, json_t* tree,
                std::string* why = nullptr) {
    if (page.tree) {
        if (!tree) {
            json_error_t error;
            tree = json_loadb(text, size, JSON_ALLOW_NUL, &error);
            if (!tree && why) *why = std::string("the reply is not JSON (") + error.text + ")";
        } else {
            json_incref(tree);
        }
        *page.tree = tree;
        return tree != nullptr;
    }
    ROW_PAGE* decoded =
        tree ? page_of_tree(tree, page.table) : row_page_from_body(text, size, keys_of(page.table), why);
    if (!decoded) return false;
    // A reply with no array of records is no page: never read as no rows.
    std::string problem = row_page_problem(decoded);
    if (!problem.empty()) {
        row_page_release(decoded);
        if (why) *why = std::move(problem);
        return false;
    }
    drop_page(cursor);
    cursor->page = decoded;
    return true;
}

// Answers the cursor's kept request from the cache or the server. 0 or 3.
DAL_RESULT run_request(VEKITERATOR* cursor, const PageRequest& page) {
    VEKCONN* conn = cursor->conn;
    std::string key = sugar_extract_uri_from_post(cursor->request);
    const char* body_text = page.body ? cursor->request->body : nullptr;
    // The rows a change walks are read from the server as it is now.
    const bool fresh = cursor->fresh_reads != 0;
    if (page.use_cache && !fresh) {
        const char* cached = nullptr;
        json_t* tree = nullptr;
        ROW_PAGE* kept = nullptr;
        if (in_cache_query_reply(conn, key.c_str(), body_text, page.tree ? &tree : nullptr, page.tree ? nullptr : &kept,
                                 page.table, &cached)) {
            if (kept) {
                drop_page(cursor);
                cursor->page = kept;
                return DAL_OK;
            }
            bool taken = take_reply(cursor, page, cached, cached ? std::strlen(cached) : 0, tree);
            json_decref(tree);
            // A kept text that is no page is asked of the server afresh, now and later.
            if (!taken) cache_forget_reply(conn, cached);
            if (cached) cache_release_body(conn, cached);
            if (taken) return DAL_OK;
        }
    }
    ErrorTarget to_statement(conn, cursor->target);
    VekRequest request;
    request.method = VEK_GET;
    request.path = page.path;
    request.body = page.body;
    request.error_target = cursor->target;
    request.retry_invalid_token = page.retry;
    SUGARRESPONSE* response = nullptr;
    // A refusal is reported by the request cycle, with the server's code and
    // message, on the first page as on every further one.
    if (vek_rest_request(conn, request, &response) != DAL_OK) return DAL_ERROR;
    std::string why;
    if (!response->body ||
        !take_reply(cursor, page, response->body, static_cast<size_t>(response->size), nullptr, &why)) {
        if (why.empty()) why = "the reply has no body";
        vek_post(conn, cursor->target, "fails to decode reply: %s", why.c_str());
        sugar_release_response(response);
        vek_drop_connection(conn);
        return DAL_ERROR;
    }
    sugar_release_response(response);
    if (page.use_cache && !fresh) {
        if (page.tree)
            add_parsed_to_cache_query(conn, key.c_str(), body_text, *page.tree);
        else
            add_page_to_cache_query(conn, key.c_str(), body_text, cursor->page);
    }
    return DAL_OK;
}

// A new kept request for a GET on path, with the body when given.
bool new_request(VEKITERATOR* cursor, const char* path, const json_t* body) {
    drop_request(cursor);
    VEKCONN* conn = cursor->conn;
    if (!conn->settings || !conn->settings->context) {
        vek_post(conn, cursor->target, "fails to connect <%s: %s>", "no connection", "the link is not connected");
        return false;
    }
    cursor->request = sugar_new_request_target(conn->settings->context, path);
    if (!cursor->request || (body && !sugar_request_set_json_body(cursor->request, body))) {
        drop_request(cursor);
        CBPostDalError(conn, cursor->target, VEK_ORIGIN, 0, "HY001", "Memory allocation error");
        return false;
    }
    return true;
}

// ---- Request bodies -------------------------------------------------------------

bool is_character(const VEKCOLUMN& c) {
    return c.sql_type == SQL_VARCHAR || c.sql_type == SQL_CHAR || c.sql_type == SQL_LONGVARCHAR ||
           c.sql_type == SQL_WVARCHAR || c.sql_type == SQL_WCHAR || c.sql_type == SQL_WLONGVARCHAR;
}

bool is_searchable(const VEKCOLUMN& c) { return c.sql_type != SQL_LONGVARCHAR; }

VEKCOLUMN* restricted_column(VEKTABLE* t, const RESTRICTION* r) {
    return r && r->column ? find_column_info(t, r->column->column) : nullptr;
}

const char* filter_operator(int op) {
    switch (op) {
        case DAL_OP_LT: return "$lt";
        case DAL_OP_GT: return "$gt";
        case DAL_OP_GE: return "$gte";
        case DAL_OP_LE: return "$lte";
        case DAL_OP_EQ: return "$equals";
        case DAL_OP_NE: return "$not_equals";
        default: return nullptr;
    }
}

// SugarCRM compares a float, decimal or currency field in a filter rounded
// to as many decimals as the value's text has after its point (to a whole
// number when it has none), and puts that comparison beside the whole
// filter, outside any $or it was written in.
bool rounded_by_server(const VEKCOLUMN& c) {
    return c.crm_type == "float" || c.crm_type == "decimal" || c.crm_type == "currency";
}

// Decimals written after the point of a value compared with a decimal or
// currency field: more than such a field holds, so that the server's
// rounding leaves the field's value as it is.
constexpr int kServerRoundingDecimals = 30;

// The exact text of an integer or decimal value with kServerRoundingDecimals
// digits after its point; empty when it cannot be written so.
std::string decimal_filter_text(const VALUE* v) {
    if (v->type != VT_INTEGER && v->type != VT_BIGINT && v->type != VT_NUMERIC) return {};
    std::string text = sugar_value_as_text(v);
    size_t at = text[0] == '-' ? 1 : 0;
    size_t point = text.find('.');
    size_t whole_end = point == std::string::npos ? text.size() : point;
    if (whole_end == at || whole_end - at > 35) return {};
    for (size_t i = at; i < text.size(); ++i)
        if (i != point && (text[i] < '0' || text[i] > '9')) return {};
    size_t decimals = point == std::string::npos ? 0 : text.size() - point - 1;
    if (decimals > static_cast<size_t>(kServerRoundingDecimals)) return {};
    if (point == std::string::npos) text += '.';
    text.append(static_cast<size_t>(kServerRoundingDecimals) - decimals, '0');
    return text;
}

// A number's text with kServerRoundingDecimals decimals: the exact value of
// the double d rounded there (locale-independent).
std::string fixed_text(double d) {
    char buffer[400];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed, kServerRoundingDecimals);
    if (written.ec != std::errc()) return {};
    return std::string(buffer, written.ptr);
}

// What the server compares a decimal field with for a value text it is sent:
// SugarCRM reads the text as a PHP float and writes that double into its SQL
// with as many decimals as the text had (sprintf("%.30F")). Past a double's
// digits the field is so compared with a neighbour of the value
// (99999999999.99 becomes 99999999999.990005493164...). Empty when the text
// reads as no finite double.
std::string server_literal(const std::string& text) {
    double d = 0;
    auto read = std::from_chars(text.data(), text.data() + text.size(), d);
    if (read.ec != std::errc() || read.ptr != text.data() + text.size() || !std::isfinite(d)) return {};
    return fixed_text(d);
}

// The order of two number texts with the same number of decimals.
int compare_fixed(const std::string& a, const std::string& b) {
    struct Parts {
        bool negative;
        std::string magnitude;  // without sign and leading zeros
    };
    auto parts = [](const std::string& s) {
        Parts p{!s.empty() && s[0] == '-', s.substr(!s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0)};
        size_t k = 0;
        while (k + 1 < p.magnitude.size() && p.magnitude[k] == '0' && p.magnitude[k + 1] != '.') ++k;
        p.magnitude.erase(0, k);
        if (p.magnitude.find_first_not_of("0.") == std::string::npos) p.negative = false;
        return p;
    };
    const Parts x = parts(a), y = parts(b);
    if (x.negative != y.negative) return x.negative ? -1 : 1;
    int order = 0;
    if (x.magnitude.size() != y.magnitude.size()) order = x.magnitude.size() < y.magnitude.size() ? -1 : 1;
    else order = x.magnitude.compare(y.magnitude) < 0 ? -1 : (x.magnitude == y.magnitude ? 0 : 1);
    return x.negative ? -order : order;
}

// A value text whose server literal lies on the given side of the exact
// value (below: at or under it; otherwise at or over it), so that a
// comparison the server makes with it can only keep more records than the
// exact one: the value itself when its literal is exact or already there,
// else the next double toward that side. Empty when there is none.
std::string bound_text(const std::string& exact, bool below) {
    const std::string literal = server_literal(exact);
    if (literal.empty()) return {};
    const int order = compare_fixed(literal, exact);
    if (below ? order <= 0 : order >= 0) return exact;
    double d = 0;
    std::from_chars(exact.data(), exact.data() + exact.size(), d);
    const std::string next = fixed_text(std::nextafter(d, below ? -HUGE_VAL : HUGE_VAL));
    const std::string next_literal = next.empty() ? std::string() : server_literal(next);
    if (next_literal.empty()) return {};
    const int next_order = compare_fixed(next_literal, exact);
    return (below ? next_order <= 0 : next_order >= 0) ? next : std::string();
}

json_t* text_value(const std::string& text) { return json_stringn(text.data(), text.size()); }

// A number text with kServerRoundingDecimals decimals moved by half a unit
// of the last decimal the driver reads a field at, its scale (up or down;
// the scale is below kServerRoundingDecimals). A value the server holds
// with more decimals than its field's scale is compared here rounded to that
// scale, so a bound sent to the server is widened by that half unit: every
// value that rounds into the condition stays inside the server's.
std::string widened(const std::string& exact, bool up, int32_t scale) {
    const bool negative = !exact.empty() && exact[0] == '-';
    std::string digits;
    for (char c : exact)
        if (c >= '0' && c <= '9') digits += c;
    // The half unit in units of the last decimal: 5 at the decimal after the read scale.
    std::string half(static_cast<size_t>(kServerRoundingDecimals - scale), '0');
    half[0] = '5';
    // Magnitudes as equal-length digit strings.
    const size_t width = std::max(digits.size(), half.size()) + 1;
    digits.insert(0, width - digits.size(), '0');
    half.insert(0, width - half.size(), '0');
    // Moving away from zero adds magnitudes; toward zero subtracts, possibly crossing it.
    const bool add = up != negative;
    std::string out(width, '0');
    bool result_negative = negative;
    if (add) {
        int carry = 0;
        for (size_t i = width; i-- > 0;) {
            const int d = (digits[i] - '0') + (half[i] - '0') + carry;
            out[i] = static_cast<char>('0' + d % 10);
            carry = d / 10;
        }
    } else {
        const std::string* big = &digits;
        const std::string* small = &half;
        if (digits < half) {  // equal widths: the text order is the numbers' order
            std::swap(big, small);
            result_negative = !negative;
        }
        int borrow = 0;
        for (size_t i = width; i-- > 0;) {
            int d = ((*big)[i] - '0') - ((*small)[i] - '0') - borrow;
            borrow = d < 0 ? 1 : 0;
            out[i] = static_cast<char>('0' + (d + 10) % 10);
        }
    }
    const size_t point = out.size() - static_cast<size_t>(kServerRoundingDecimals);
    std::string whole = out.substr(0, point);
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    return (result_negative ? "-" : "") + whole + "." + out.substr(point);
}

// The clauses of a comparison of a decimal or currency field with v. The
// server compares its own value of the field, however many decimals, with a
// double's neighbour of the value sent (server_literal); that must never
// make the condition stricter than it is here, where the field is read at
// its scale: bounds are widened by half a unit of that scale (widened) and
// then moved outward to the next double when their literal would cut into
// the values that qualify; an equality becomes the range between such
// bounds; an inequality is sent only with an exact literal. The engine
// checks every row itself. A field of kServerRoundingDecimals decimals or
// more (beyond what a MySQL decimal keeps) would be rounded by the server:
// its comparisons are not sent.
bool add_decimal_clauses(json_t* clauses, const VEKCOLUMN& c, int op, const VALUE* v) {
    if (c.scale >= kServerRoundingDecimals) return false;
    const char* key = c.json_key.c_str();
    const std::string exact = decimal_filter_text(v);
    if (exact.empty()) return false;
    auto add = [&](const char* name, const std::string& text) {
        json_t* clause = text.empty() ? nullptr : json_pack("{s:{s:o}}", key, name, text_value(text));
        return clause && json_array_append_new(clauses, clause) == 0;
    };
    const std::string literal = server_literal(exact);
    if (literal.empty()) return false;
    const bool literal_exact = compare_fixed(literal, exact) == 0;
    const std::string low = widened(exact, false, c.scale), high = widened(exact, true, c.scale);
    switch (op) {
        case DAL_OP_GT:
        case DAL_OP_GE: return add("$gte", bound_text(low, true));
        case DAL_OP_LT:
        case DAL_OP_LE: return add("$lte", bound_text(high, false));
        case DAL_OP_EQ: {
            const std::string from = bound_text(low, true), to = bound_text(high, false);
            if (from.empty() || to.empty()) return false;
            return add("$gte", from) && add("$lte", to);
        }
        case DAL_OP_NE:
            // The server leaves out the records equal to the value; a record
            // read here as the value is left out here too. Any other literal
            // would leave out records that qualify.
            return literal_exact && add("$not_equals", exact);
        default:
            return false;
    }
}

// The JSON value a filter compares a column with, or none when the condition
// cannot be given to the server without changing which records qualify.
json_t* clause_value(VEKCONN* conn, const VEKCOLUMN& c, const RESTRICTION* r) {
    VALUE* v = r->value;
    if (!v || value_is_null(v)) return nullptr;
    if (c.sql_type == SQL_TINYINT) {
        // Flags compare as true and false; only equality keeps its meaning.
        if (r->op != DAL_OP_EQ && r->op != DAL_OP_NE) return nullptr;
        int64_t n = get_bigint_from_value(v);
        if (n != 0 && n != 1) return nullptr;
        return json_boolean(n != 0);
    }
    // The server compares texts without regard to case and trailing blanks:
    // only equality is sure to keep every record that matches here.
    if (is_character(c) && r->op != DAL_OP_EQ) return nullptr;
    if (is_character(c) && (c.crm_type == "datetime" || c.crm_type == "datetimecombo")) return nullptr;
    if (c.crm_type == "relate") return nullptr;
    // A bound with a fraction of a second is sent without it: only a lower
    // bound stays as wide.
    if (v->type == VT_TIMESTAMP && v->data.ts.fraction != 0 && r->op != DAL_OP_GT && r->op != DAL_OP_GE)
        return nullptr;
    std::string text = sugar_value_as_text_key(conn, v);
    if (text.empty() || text[0] == '[' || text[0] == '{') return nullptr;
    return json_stringn(text.data(), text.size());
}

// The filter clauses of one restriction, appended to clauses; false when
// none can be sent. A scan's restriction is compared with its value side; a
// key of FetchRow carries its value alone.
bool add_clauses(json_t* clauses, VEKCONN* conn, VEKTABLE* t, const RESTRICTION* r, bool key) {
    VEKCOLUMN* c = restricted_column(t, r);
    // The server drops a condition on a field that is no database column.
    if (!c || !is_searchable(*c) || (c->flags & VEK_COL_NON_DB) || (!key && !r->expression)) return false;
    if (key && r->op != DAL_OP_EQ) return false;
    const char* op = filter_operator(r->op);
    if (!op || !r->value || value_is_null(r->value)) return false;
    if (rounded_by_server(*c)) {
        // A float field may hold any double: no number of decimals keeps
        // every value as it is (1e-300 rounds to 0), so the engine compares.
        if (c->sql_type != SQL_NUMERIC && c->sql_type != SQL_DECIMAL) return false;
        const size_t before = json_array_size(clauses);
        if (add_decimal_clauses(clauses, *c, r->op, r->value)) return true;
        while (json_array_size(clauses) > before) json_array_remove(clauses, json_array_size(clauses) - 1);
        return false;
    }
    json_t* value = clause_value(conn, *c, r);
    if (!value) return false;
    json_t* clause = json_pack("{s:{s:o}}", c->json_key.c_str(), op, value);
    return clause && json_array_append_new(clauses, clause) == 0;
}

// The filter of a query: none when no restriction can be sent. Alternatives
// (OR) are sent only when every one of them becomes a clause; otherwise the
// server would leave out records that satisfy a missing alternative.
json_t* build_filter(VEKCONN* conn, VEKTABLE* t, RESTRICTION** restrictions, int n, bool or_mode) {
    if (n <= 0 || !restrictions) return nullptr;
    bool counts = false;
    for (int i = 0; i < n; ++i) {
        const RESTRICTION* r = restrictions[i];
        VEKCOLUMN* c = restricted_column(t, r);
        if (c && is_searchable(*c) && ((r->op >= DAL_OP_LT && r->op <= DAL_OP_NE) || r->op == DAL_OP_IS_NULL))
            counts = true;
    }
    if (!counts) return nullptr;
    // A rounded comparison would leave the $or and narrow the whole filter.
    for (int i = 0; or_mode && i < n; ++i) {
        VEKCOLUMN* c = restricted_column(t, restrictions[i]);
        if (c && rounded_by_server(*c)) return nullptr;
    }
    json_t* clauses = json_array();
    if (!clauses) return nullptr;
    bool incomplete = false;
    for (int i = 0; i < n; ++i)
        if (!add_clauses(clauses, conn, t, restrictions[i], false)) incomplete = true;
    if (json_array_size(clauses) == 0 || (or_mode && incomplete)) {
        json_decref(clauses);
        return nullptr;
    }
    if (!or_mode) return clauses;
    return json_pack("[{s:o}]", "$or", clauses);
}

// The "fields" text: the first column row's key, then every used row's.
std::string fields_text(VEKTABLE* t, DAL_COLUMNINFO* columns, int32_t count, bool all) {
    std::string text;
    text.reserve(16384);
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0 && !all && !columns[i].used) continue;
        VEKCOLUMN* c = find_column_info(t, columns[i].column);
        if (!c) continue;
        if (!text.empty()) text += ",";
        text += c->json_key;
    }
    return text;
}

json_t* make_body(const json_t* filter, const char* fields, int32_t offset, int32_t max_num) {
    json_t* body = json_object();
    if (!body) return nullptr;
    if (filter) json_object_set(body, "filter", const_cast<json_t*>(filter));
    if (fields) json_object_set_new(body, "fields", json_string(fields));
    if (offset >= 0) json_object_set_new(body, "offset", json_integer(offset));
    if (max_num >= 1 && max_num != 20) json_object_set_new(body, "max_num", json_integer(max_num));
    return body;
}

void start_rows(VEKITERATOR* cursor, VEKTABLE* t) {
    cursor->table = t;
    cursor->at_end = 0;
    cursor->mode = VEK_MODE_ROWS;
    cursor->partial_offset = 0;
    cursor->last_column = 0;
}

// ---- Module, audit and relationships queries ---------------------------------------

// n restrictions that all hold, or with or_mode alternatives of which one holds.
DAL_RESULT start_module_query(VEKITERATOR* cursor, VEKTABLE* t, DAL_COLUMNINFO* columns, int32_t column_count,
                              int32_t n, RESTRICTION** restrictions, bool or_mode) {
    VEKCONN* conn = cursor->conn;
    if (conn->filter_local && n > 0) n = 0;
    std::string fields = fields_text(t, columns, column_count, false);
    cursor->fields = strdup(fields.c_str());
    cursor->filter = build_filter(conn, t, restrictions, n, or_mode);
    json_t* body = make_body(cursor->filter, cursor->fields, -1, conn->max_num);
    if (!cursor->fields || !body) {
        json_decref(body);
        CBPostDalError(conn, cursor->target, VEK_ORIGIN, 0, "HY001", "Memory allocation error");
        return DAL_ERROR;
    }
    DAL_RESULT rc = new_request(cursor, t->path.c_str(), body) ? DAL_OK : DAL_ERROR;
    if (rc == DAL_OK) {
        PageRequest page;
        page.path = t->path.c_str();
        page.body = body;
        page.table = t;
        rc = run_request(cursor, page);
    }
    json_decref(body);
    if (rc != DAL_OK) return rc;
    set_up_page(cursor);
    forget_id(cursor);
    cursor->last_offset = 0;
    start_rows(cursor, t);
    return DAL_OK;
}

const char* const audit_modules[] = {"Contacts", "Accounts", "KBDocuments", "RevenueLineItems", "Opportunities",
                                     "Leads"};

// The audit table holds the change history of one record at a time: its
// module and parent id must both be given by "=" restrictions that all hold.
// Alternatives (an OR node's) are never both true at once: the server cannot
// be asked for the rows of either, so they name no record.
DAL_RESULT start_audit_query(VEKITERATOR* cursor, VEKTABLE* t, int32_t n, RESTRICTION** restrictions,
                             bool alternatives) {
    VEKCONN* conn = cursor->conn;
    if (alternatives && n > 1) {
        vek_post(conn, cursor->target,
                 "Module field is not specified: the audit table is read for one record, named by module = ... "
                 "AND parent_id = ..., not by alternatives joined by OR");
        return DAL_ERROR;
    }
    if (n < 1 || !restrictions) {
        vek_post(conn, cursor->target, "Module field is not specified");
        return DAL_ERROR;
    }
    const RESTRICTION* module = nullptr;
    const RESTRICTION* parent = nullptr;
    for (int i = 0; i < n; ++i) {
        const RESTRICTION* r = restrictions[i];
        VEKCOLUMN* c = restricted_column(t, r);
        if (!c || r->op != DAL_OP_EQ || !r->value || value_is_null(r->value)) continue;
        if (c->flags & VEK_COL_AUDIT_MODULE) module = r;
        if (c->flags & VEK_COL_AUDIT_PARENT) parent = r;
    }
    if (!module) {
        vek_post(conn, cursor->target, "Module field is not specified");
        return DAL_ERROR;
    }
    if (!parent) {
        vek_post(conn, cursor->target, "parent_id field is not specified");
        return DAL_ERROR;
    }
    std::string module_text = sugar_value_as_text_key(conn, module->value);
    std::string parent_text = sugar_value_as_text_key(conn, parent->value);
    const char* spelled = nullptr;
    for (const char* m : audit_modules)
        if (strcasecmp(m, module_text.c_str()) == 0) spelled = m;
    if (!spelled) {
        vek_post(conn, cursor->target,
                 "Module field doesn't have one of the following values: [Contacts, Accounts, KBDocuments, "
                 "RevenueLineItems, Opportunities, Leads]");
        return DAL_ERROR;
    }
    // The record id becomes one path segment, whatever characters it holds.
    std::string path = t->path + "/" + spelled + "/" + to_rfc3986(parent_text) + "/audit";
    if (!new_request(cursor, path.c_str(), nullptr)) return DAL_ERROR;
    PageRequest page;
    page.path = path.c_str();
    page.table = t;
    DAL_RESULT rc = run_request(cursor, page);
    if (rc != DAL_OK) return rc;
    set_up_page(cursor);
    cursor->last_offset = 0;
    cursor->module_value = module_text;
    cursor->parent_id_value = parent_text;
    cursor->audit_values = true;
    start_rows(cursor, t);
    return DAL_OK;
}

DAL_RESULT start_relationships_query(VEKITERATOR* cursor, VEKTABLE* t) {
    std::string path = t->path + "/metadata?type_filter=relationships";
    if (!new_request(cursor, path.c_str(), nullptr)) return DAL_ERROR;
    PageRequest page;
    page.path = path.c_str();
    page.retry = false;
    json_t* root = nullptr;
    page.tree = &root;
    DAL_RESULT rc = run_request(cursor, page);
    if (rc != DAL_OK) return rc;
    json_t* records = json_array();
    json_t* relationships = json_object_get(root, "relationships");
    const char* name;
    json_t* member;
    if (records && json_is_object(relationships)) {
        json_object_foreach(relationships, name, member) {
            json_t* record = json_object();
            if (!record) continue;
            json_object_set_new(record, "name", json_string(name));
            for (const VEKCOLUMN& c : t->columns) {
                if (c.json_key == "name") continue;
                json_t* v = json_object_get(member, c.json_key.c_str());
                if (json_is_string(v)) json_object_set(record, c.json_key.c_str(), v);
            }
            json_array_append_new(records, record);
        }
    }
    ROW_PAGE* decoded = row_page_from_records(records, -1, keys_of(t));
    json_decref(records);
    json_decref(root);
    if (!decoded) {
        CBPostDalError(cursor->conn, cursor->target, VEK_ORIGIN, 0, "HY001", "Memory allocation error");
        return DAL_ERROR;
    }
    vek_set_page(cursor, decoded);
    cursor->last_offset = 0;
    start_rows(cursor, t);
    return DAL_OK;
}

// Reads the page at the cursor's next offset. 0 or 3.
DAL_RESULT read_next_page(VEKITERATOR* cursor) {
    VEKCONN* conn = cursor->conn;
    if (!cursor->request || !cursor->table) {
        vek_post(conn, cursor->target, "fails to connect <%s: %s>", "no request", "the query has no request to repeat");
        return DAL_ERROR;
    }
    // A server whose next page starts where this one did would be asked for
    // the same records for ever.
    if (cursor->next_offset <= cursor->last_offset) {
        // The page is refused: the cache must not answer its request with it
        // again (a later run asks the server, which may have mended).
        cache_forget_reply(conn, cursor->page);
        vek_post(conn, cursor->target, "server returned a next_offset that does not advance (%d after %d)",
                 cursor->next_offset, cursor->last_offset);
        return DAL_ERROR;
    }
    json_t* body = make_body(cursor->filter, cursor->fields, cursor->next_offset, conn->max_num);
    if (!body || !sugar_request_set_json_body(cursor->request, body)) {
        json_decref(body);
        CBPostDalError(conn, cursor->target, VEK_ORIGIN, 0, "HY001", "Memory allocation error");
        return DAL_ERROR;
    }
    const std::string path = cursor->table->path;
    PageRequest page;
    page.path = path.c_str();
    page.body = body;
    page.table = cursor->table;
    int32_t offset = cursor->next_offset;
    shed_used_page(cursor);
    DAL_RESULT rc = run_request(cursor, page);
    json_decref(body);
    if (rc != DAL_OK) return rc;
    set_up_page(cursor);
    cursor->last_offset = offset;
    cursor->at_end = 0;
    return DAL_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Cursor life cycle

void vek_set_page(VEKITERATOR* cursor, ROW_PAGE* page) {
    drop_page(cursor);
    cursor->page = page;
    set_up_page(cursor);
}

void* VEKOpenIterator(STMT* stmt, void* h) {
    auto* conn = static_cast<VEKCONN*>(h);
    auto* cursor = new (std::nothrow) VEKITERATOR{};
    if (!cursor) {
        CBPostDalError(conn, stmt, "Tavelin ODBC-VEK SQL Engine", 0, "HY001", "Memory allocation error");
        return nullptr;
    }
    cursor->target = stmt;
    cursor->conn = conn;
    cursor->table_cursor = -1;
    cursor->current_row = -1;
    cursor->column_cursor = -1;
    return cursor;
}

void VEKSetFreshReads(void* c, int32_t on) {
    if (auto* cursor = static_cast<VEKITERATOR*>(c)) cursor->fresh_reads = on ? 1 : 0;
}

void VEKResetIterator(void* c) {
    auto* cursor = static_cast<VEKITERATOR*>(c);
    if (!cursor) return;
    drop_request(cursor);
    drop_page(cursor);
    forget_id(cursor);
    free_text(&cursor->table_pattern);
    free_text(&cursor->column_pattern);
    free_text(&cursor->fields);
    drop_json(&cursor->filter);
    cursor->audit_values = false;
    cursor->parent_id_value.clear();
    cursor->module_value.clear();
    cursor->mode = VEK_MODE_IDLE;
    cursor->at_end = 0;
    cursor->page_rows = 0;
    cursor->row_index = 0;
    cursor->next_offset = 0;
    cursor->last_offset = 0;
    cursor->scratch.clear();
}

void VEKCloseIterator(void* c) {
    VEKResetIterator(c);
    delete static_cast<VEKITERATOR*>(c);
}

// ---------------------------------------------------------------------------
// Queries

DAL_RESULT VEKStartQuery(void* c, DAL_TABLEINFO* info, DAL_COLUMNINFO* columns, int32_t*, int32_t count,
                         RESTRICTION** restrictions) {
    auto* cursor = static_cast<VEKITERATOR*>(c);
    if (!cursor || !info) return DAL_ERROR;
    VEKTABLE* t = vek_find_table(cursor->conn, info->table);
    if (!t) return DAL_NOT_FOUND;
    VEKResetIterator(cursor);
    RESTRICTION** list = nullptr;
    bool alternatives = false;
    const int32_t n = restriction_list(count, restrictions, &list, &alternatives);
    if (t->flags & VEK_TABLE_AUDIT) return start_audit_query(cursor, t, n, list, alternatives);
    if (t->flags & VEK_TABLE_RELATIONSHIPS) return start_relationships_query(cursor, t);
    // One alternative is a plain condition.
    return start_module_query(cursor, t, columns, info->column_count, n, list, alternatives && n > 1);
}

DAL_RESULT VEKFetch(void* c) {
    auto* cursor = static_cast<VEKITERATOR*>(c);
    if (!cursor) return DAL_ERROR;
    if (cursor->mode != VEK_MODE_ROWS) return vek_catalog_fetch(cursor);
    cursor->partial_offset = 0;
    cursor->last_column = 0;
    if (cursor->page_rows == 0 || !cursor->page) {
        cursor->current_row = -1;
        cursor->at_end = 1;
        return DAL_NO_DATA;
    }
    for (;;) {
        ++cursor->row_index;
        if (cursor->row_index > cursor->page_rows) {
            if (cursor->next_offset < 1) {
                cursor->at_end = 1;
                cursor->current_row = -1;
                return DAL_NO_DATA;
            }
            DAL_RESULT rc = read_next_page(cursor);
            if (rc != DAL_OK) return rc;
            cursor->row_index = 1;
        }
        if (!cursor->page || cursor->row_index > cursor->page->rows) {
            cursor->at_end = 1;
            cursor->current_row = -1;
            return DAL_NO_DATA;
        }
        cursor->current_row = cursor->row_index - 1;
        const ROW_CELL& id = cursor->page->id(cursor->row_index - 1);
        if (id.kind == CELL_ABSENT) {
            forget_id(cursor);
            return DAL_OK;
        }
        if (id.kind != CELL_STRING) return DAL_OK;
        const char* text = cursor->page->text_of(id);
        if (cursor->previous_id && std::strcmp(cursor->previous_id, text) == 0) continue;
        if (!remember_id(cursor, text)) forget_id(cursor);
        return DAL_OK;
    }
}

DAL_RESULT VEKFetchRow(void* c, DAL_TABLEINFO* info, DAL_COLUMNINFO* columns, int32_t key_count, RESTRICTION* keys,
                       int32_t, void*) {
    auto* cursor = static_cast<VEKITERATOR*>(c);
    if (!cursor || !info) return DAL_ERROR;
    VEKCONN* conn = cursor->conn;
    VEKTABLE* t = vek_find_table(conn, info->table);
    if (!t) return DAL_NOT_FOUND;
    if (t->flags & VEK_TABLE_STATIC) {
        vek_post(conn, cursor->target, "Table can not be updated");
        return DAL_ERROR;
    }
    VEKResetIterator(cursor);
    json_t* clauses = json_array();
    std::string wanted_id;
    bool id_given = false;
    for (int32_t i = 0; clauses && keys && i < key_count; ++i) {
        if (!add_clauses(clauses, conn, t, &keys[i], true)) continue;
        VEKCOLUMN* col = restricted_column(t, &keys[i]);
        if (col && col->json_key == "id") {
            wanted_id = sugar_value_as_text_key(conn, keys[i].value);
            id_given = true;
        }
    }
    // Without a key the request would return some record, not the one asked for.
    if (!clauses || json_array_size(clauses) == 0) {
        json_decref(clauses);
        return DAL_NO_DATA;
    }
    std::string fields = fields_text(t, columns, info->column_count, true);
    json_t* body = json_pack("{s:O,s:s}", "filter", clauses, "fields", fields.c_str());
    cursor->filter = clauses;
    DAL_RESULT rc = body && new_request(cursor, t->path.c_str(), body) ? DAL_OK : DAL_ERROR;
    if (rc == DAL_OK) {
        PageRequest page;
        page.path = t->path.c_str();
        page.body = body;
        page.use_cache = false;
        page.table = t;
        rc = run_request(cursor, page);
    }
    json_decref(body);
    if (rc != DAL_OK) return rc;
    set_up_page(cursor);
    start_rows(cursor, t);
    if (cursor->page_rows == 0) return DAL_NO_DATA;
    if (id_given) {
        const ROW_CELL& id = cursor->page->id(0);
        if (id.kind != CELL_STRING || wanted_id != cursor->page->text_of(id)) return DAL_NO_DATA;
    }
    cursor->row_index = 1;
    cursor->current_row = 0;
    return DAL_OK;
}

int64_t vek_filtered_row_count(VEKCONN* conn, const char* name, RESTRICTION** restrictions, int count,
                               bool* filtered) {
    *filtered = false;
    VEKTABLE* t = vek_find_table(conn, name);
    if (!t || count <= 0 || conn->filter_local || t->path != "rest/" + conn->rest_version + "/" + t->name)
        return vek_module_row_count(conn, name);
    json_t* filter = build_filter(conn, t, restrictions, count, false);
    if (!filter) return vek_module_row_count(conn, name);
    char* text = json_dumps(filter, JSON_COMPACT | JSON_SORT_KEYS);
    if (!text) {
        json_decref(filter);
        return -1;
    }
    const std::string key = text;
    std::free(text);
    auto found = t->filtered_counts.find(key);
    if (found == t->filtered_counts.end()) {
        const int64_t rows = vek_count_request(conn, t, filter);
        found = t->filtered_counts.emplace(key, rows >= 0 ? rows : -2).first;
    }
    json_decref(filter);
    *filtered = found->second >= 0;
    return found->second >= 0 ? found->second : -1;
}

bool vek_column_filtered(VEKCONN* conn, const char* table, const char* column) {
    VEKTABLE* t = vek_find_table(conn, table);
    VEKCOLUMN* c = t ? find_column_info(t, column) : nullptr;
    // As add_clauses decides for an equality.
    return c && !conn->filter_local && is_searchable(*c) && !(c->flags & VEK_COL_NON_DB) && c->crm_type != "relate";
}
