// Row changes on the SugarCRM server. An insert is one POST on the module's
// path, an update one PUT and a delete one DELETE on the record's path (the
// module's path, "/" and the record id), each with a JSON object body built
// from the engine's values. A record is always named by its id: updates and
// deletes take exactly one restriction, on the key column.
//
// Each value is written in the shape the server gives it when it is read: a
// plain text as a string, the fields whose values are arrays or objects
// (e-mail addresses, multiple choices, tags, teams) as that array or object.
// A column the server would not store (the key, a field it keeps its own
// value of) is refused before anything is sent. A change counts only when
// the server's reply shows it made: the reply must be the record (for a
// delete, its id), holding every value sent. A change whose reply never came
// may have been made: it is reported as such, never sent again. An insert
// names its new record with an id of its own (as SugarCRM takes a client's
// id), so that a reply about another record is told from the new one.
//
// After a change the server answered, the reply cache is emptied (when
// flush_on_update is on) so that no query answers from a reply that the
// change made stale.
#include <jansson.h>
#include <openssl/rand.h>

#include <algorithm>
#include <string>

#include "crm/vek_change_reply.h"
#include "crm/vek_query.h"
#include "http/request.h"
#include "http/response.h"
#include "support/numeric.h"
#include "support/utf8_text.h"

namespace {

// The table and the statement (for diagnostics) a change works on.
struct ChangeTarget {
    VEKCONN* conn = nullptr;
    STMT* stmt = nullptr;
    VEKTABLE* table = nullptr;
};

bool is_null_value(const VALUE* v) {
    if (value_is_null(v)) return true;
    return (v->type == VT_LONG_CHAR || v->type == VT_LONG_BINARY) && v->longbuf && v->longbuf->is_null;
}

bool is_long_value(const VALUE* v) { return v->type == VT_LONG_CHAR || v->type == VT_LONG_BINARY; }

// What a flag's value says: any number but 0 is true, a fraction too (-0.5
// is not cut to 0 first).
bool value_truth(const VALUE* v) {
    switch (v->type) {
        case VT_DOUBLE: return v->data.d != 0.0;
        case VT_NUMERIC: return !numeric_is_zero(&v->data.num);
        case VT_BIGINT: return v->data.big != 0;
        default: return get_int_from_value(v) != 0;
    }
}

// The table of the description; static tables (audit, relationships) are
// read-only.
DAL_RESULT open_target(void* c, const DAL_TABLEINFO* info, ChangeTarget* t) {
    auto* cursor = static_cast<VEKITERATOR*>(c);
    if (!cursor || !cursor->conn || !info) return DAL_ERROR;
    t->conn = cursor->conn;
    t->stmt = cursor->target;
    t->table = vek_find_table(t->conn, info->table);
    if (!t->table) return DAL_NOT_FOUND;
    if (t->table->flags & VEK_TABLE_STATIC) {
        vek_post(t->conn, t->stmt, "Table can not be updated");
        return DAL_ERROR;
    }
    return DAL_OK;
}

// The column a value record names, none when the table has no such column.
VEKCOLUMN* named_column(const ChangeTarget& t, const DAL_COLUMN_VALUE& record) {
    if (!record.column) return nullptr;
    return find_column_info(t.table, record.column->column);
}

// The whole text of a long value, read through the service callback. False
// when it could not be read to its end.
bool read_long_text(VEKCONN* conn, VALUE* v, std::string* text) {
    const int64_t total = CBGetBufferLength(conn, v);
    CBResetBuffer(conn, v);
    text->clear();
    if (total <= 0) return total == 0;
    text->reserve(static_cast<size_t>(total));
    std::string chunk(65536, '\0');
    while (static_cast<int64_t>(text->size()) < total) {
        const int64_t want = std::min<int64_t>(total - static_cast<int64_t>(text->size()),
                                               static_cast<int64_t>(chunk.size()));
        int64_t got = 0;
        const int status = CBGetBuffer(conn, v, chunk.data(), want, &got);
        if (status > 1 || got <= 0) return false;
        text->append(chunk.data(), static_cast<size_t>(std::min(got, want)));
        if (status == 0) break;
    }
    CBResetBuffer(conn, v);
    return static_cast<int64_t>(text->size()) == total;
}

// How a column's values travel.
enum class Shape { text, array, object, any };

bool is_text_column(const VEKCOLUMN& c) { return c.sql_type == SQL_VARCHAR || c.sql_type == SQL_LONGVARCHAR; }

// The shape a column's value is written in: what the metadata says of its
// type, unless the server was seen to give its values in another one (then
// that: what the server gives is what it takes).
Shape write_shape(const VEKCOLUMN& c) {
    Shape declared = (c.flags & VEK_COL_JSON_ANY)      ? Shape::any
                     : (c.flags & VEK_COL_JSON_ARRAY)  ? Shape::array
                     : (c.flags & VEK_COL_JSON_OBJECT) ? Shape::object
                                                       : Shape::text;
    if (!is_text_column(c)) return declared;
    switch (c.seen & (VEK_SEEN_STRING | VEK_SEEN_ARRAY | VEK_SEEN_OBJECT)) {
        case VEK_SEEN_STRING: return Shape::text;
        case VEK_SEEN_ARRAY: return Shape::array;
        case VEK_SEEN_OBJECT: return Shape::object;
        default: return declared;
    }
}

// A JSON string of the text; none (after a diagnostic) when the text is not
// UTF-8, which a JSON body cannot carry, or when it is longer than the field
// keeps: the server would cut it.
json_t* text_member(const ChangeTarget& t, const VEKCOLUMN& column, const std::string& text) {
    if (column.stored_length > 0 && static_cast<int64_t>(text.size()) > column.stored_length &&
        utf8_count(text) > column.stored_length) {
        CBPostDalError(t.conn, t.stmt ? static_cast<void*>(t.stmt) : t.conn->error_target, VEK_ORIGIN, 0, "22001",
                       "String data, right truncated");
        return nullptr;
    }
    json_t* s = json_stringn(text.data(), text.size());
    if (!s) vek_post(t.conn, t.stmt, "Value for '%s' is not valid UTF-8 text", column.name.c_str());
    return s;
}

// The text of a column holding a JSON object or array, parsed; none (after a
// diagnostic) when the text is not JSON of that shape, so that nothing the
// server would pass over in silence is sent.
json_t* structured_member(const ChangeTarget& t, const VEKCOLUMN& column, const std::string& text, bool object) {
    const char* what = object ? "Object" : "Array";
    json_error_t error;
    json_t* parsed = json_loadb(text.data(), text.size(), JSON_ALLOW_NUL, &error);
    if (!parsed) {
        vek_post(t.conn, t.stmt, "Failed extracting JSON %s for '%s':'%s'", what, column.name.c_str(), error.text);
        return nullptr;
    }
    if (object ? !json_is_object(parsed) : !json_is_array(parsed)) {
        json_decref(parsed);
        vek_post(t.conn, t.stmt, "Failed extracting JSON %s for '%s':'%s'", what, column.name.c_str(),
                 object ? "not a JSON object" : "not a JSON array");
        return nullptr;
    }
    return parsed;
}

// A JSON field's text: the array or object it spells, else the text itself.
json_t* any_member(const ChangeTarget& t, const VEKCOLUMN& column, const std::string& text) {
    json_error_t error;
    json_t* parsed = json_loadb(text.data(), text.size(), JSON_ALLOW_NUL, &error);
    if (parsed) return parsed;  // without JSON_DECODE_ANY: an array or an object
    return text_member(t, column, text);
}

json_t* text_value_member(const ChangeTarget& t, const VEKCOLUMN& column, Shape shape, const std::string& text) {
    switch (shape) {
        case Shape::array: return structured_member(t, column, text, false);
        case Shape::object: return structured_member(t, column, text, true);
        case Shape::any: return any_member(t, column, text);
        default: return text_member(t, column, text);
    }
}

// The JSON form of one column's value (a new reference), none after a
// posted diagnostic.
json_t* column_member(const ChangeTarget& t, const VEKCOLUMN& column, VALUE* v) {
    const Shape shape = write_shape(column);
    if (is_null_value(v)) {
        // An array field reads as NULL when it is empty, and the server
        // passes over a null: NULL empties it.
        if (shape == Shape::array) return json_array();
        return json_null();
    }
    if (is_long_value(v)) {
        std::string text;
        if (!read_long_text(t.conn, v, &text)) {
            vek_post(t.conn, t.stmt, "Unable to read the value for '%s'", column.name.c_str());
            return nullptr;
        }
        return text_value_member(t, column, shape, text);
    }
    if (column.sql_type == SQL_TINYINT) return json_boolean(value_truth(v));
    return text_value_member(t, column, shape, sugar_value_as_text_key(t.conn, v));
}

// Refuses, before anything is sent, a value for a column the server keeps
// its own value of; false after the diagnostic.
bool column_writable(const ChangeTarget& t, const VEKCOLUMN& column, const char* verb) {
    if (!(column.flags & VEK_COL_READ_ONLY)) return true;
    vek_post(t.conn, t.stmt, "Column '%s' of %s cannot be %s: the server keeps its own value of it (read-only)",
             column.name.c_str(), t.table->name.c_str(), verb);
    return false;
}

// Sets the member of one value record in body; false after a diagnostic.
bool put_member(const ChangeTarget& t, json_t* body, const VEKCOLUMN& column, VALUE* v) {
    json_t* member = column_member(t, column, v);
    if (!member) return false;
    json_object_set_new(body, column.json_key.c_str(), member);
    return true;
}

// The record id named by the key restriction: 4 when there is not exactly
// one restriction or it is not on a key column; 3 (posted) when the id is
// NULL or empty, which names no record.
DAL_RESULT record_id(const ChangeTarget& t, int32_t key_count, RESTRICTION* keys, VEKCOLUMN** key_column,
                     std::string* id) {
    if (key_count != 1 || !keys || !keys[0].column) return DAL_NOT_FOUND;
    VEKCOLUMN* column = find_column_info(t.table, keys[0].column->column);
    if (!column || !(column->flags & VEK_COL_KEY)) return DAL_NOT_FOUND;
    if (!keys[0].value || is_null_value(keys[0].value)) {
        vek_post(t.conn, t.stmt, "Unable to identify the record to change: its %s is NULL", column->name.c_str());
        return DAL_ERROR;
    }
    *id = sugar_value_as_text_key(t.conn, keys[0].value);
    if (id->empty()) {
        vek_post(t.conn, t.stmt, "Unable to identify the record to change: its %s is empty", column->name.c_str());
        return DAL_ERROR;
    }
    *key_column = column;
    return DAL_OK;
}

// The record's path. The id is percent-coded so that it names exactly one
// record whatever characters it holds.
std::string record_path(const ChangeTarget& t, const std::string& id) { return t.table->path + "/" + to_rfc3986(id); }

// How a change names its record in messages.
std::string change_name(const ChangeTarget& t, VekMethod method, const std::string& id) {
    if (method != VEK_POST) return "the change to record " + id;
    if (id.empty()) return "the insert of a new record into " + t.table->name;
    return "the insert of record " + id + " into " + t.table->name;
}

// Reports a change that went out without a reply showing what became of it
// (08S01): the server may have made it.
DAL_RESULT outcome_unknown(const ChangeTarget& t, const std::string& what, const std::string& cause) {
    CBPostDalError(t.conn, t.stmt ? static_cast<void*>(t.stmt) : t.conn->error_target, VEK_ORIGIN, 0, "08S01",
                   (what + " was sent; its outcome is unknown (" + cause + ")").c_str());
    return DAL_UNKNOWN;
}

// Sends the change and reads the reply. 0 with the row count 1 when the
// reply shows the change made (the record's id in *made, when given); 3 (the
// row count 0) after a refusal, a reply that does not show it, or a value the
// record does not hold; 5 when the change went out and no reply came, or an
// insert was answered with another record: the server may have made it.
DAL_RESULT send_change(const ChangeTarget& t, VekMethod method, const std::string& path, const std::string& id,
                       json_t* body, int64_t* rows, std::string* made = nullptr) {
    if (rows) *rows = 0;
    struct Release {
        json_t* body;
        ~Release() { json_decref(body); }
    } release{body};
    VekRequest request;
    request.method = method;
    request.path = path.c_str();
    request.body = body;
    request.error_target = t.stmt;
    std::string unanswered;
    request.unanswered = &unanswered;
    SUGARRESPONSE* reply = nullptr;
    const std::string what = change_name(t, method, id);
    if (vek_rest_request(t.conn, request, &reply) != DAL_OK) {
        if (unanswered.empty()) return DAL_ERROR;  // refused, or never sent
        in_cache_query_update(t.conn);
        return outcome_unknown(t, what, unanswered);
    }
    // The server answered: whatever the reply holds, kept replies may be stale.
    in_cache_query_update(t.conn);
    VekSentChange sent;
    sent.method = method;
    sent.table = t.table;
    sent.id = id;
    sent.body = body;
    const VekReplyCheck check = vek_check_change_reply(sent, reply);
    sugar_release_response(reply);
    if (!check.not_record.empty()) {
        // An insert answered with another record (a proxy's kept reply, a
        // server answering for the wrong record): whether the new record was
        // made cannot be told.
        if (method == VEK_POST && !check.record_id.empty() && check.record_id != id)
            return outcome_unknown(t, what, check.not_record);
        vek_post(t.conn, t.stmt, "The reply to %s does not show the change made: %s", what.c_str(),
                 check.not_record.c_str());
        return DAL_ERROR;
    }
    if (!check.mismatches.empty()) {
        const std::string record = id.empty() ? check.record_id : id;
        for (const VekMismatch& m : check.mismatches)
            vek_post(t.conn, t.stmt,
                     "The server did not take the value of column '%s' for record %s: it holds %s, not the %s sent",
                     m.column.c_str(), record.c_str(), m.held.c_str(), m.sent.c_str());
        return DAL_ERROR;
    }
    if (rows) *rows = 1;
    if (made) *made = id.empty() ? check.record_id : id;
    return DAL_OK;
}

// A new record's id: a random (version 4) UUID in SugarCRM's form, 36
// lower-case characters; empty when no random bytes could be had.
std::string new_record_id() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) return "";
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    for (size_t i = 0; i < sizeof b; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        id += kHex[b[i] >> 4];
        id += kHex[b[i] & 0x0F];
    }
    return id;
}

DAL_RESULT no_memory(const ChangeTarget& t) {
    CBPostDalError(t.conn, t.stmt ? static_cast<void*>(t.stmt) : t.conn->error_target, VEK_ORIGIN, 0, "HY001",
                   "Memory allocation error");
    return DAL_ERROR;
}

}  // namespace

DAL_RESULT VEKInsert(void* c, DAL_TABLEINFO* info, int32_t value_count, DAL_COLUMN_VALUE* values, int64_t* rows,
                     void* new_key) {
    if (rows) *rows = 0;  // until a change is known made
    ChangeTarget t;
    if (DAL_RESULT r = open_target(c, info, &t); r != DAL_OK) return r;
    // A value for a field the server keeps its own value of is refused; a
    // NULL asks for no value and is left out.
    for (int32_t i = 0; values && i < value_count; ++i) {
        VEKCOLUMN* column = values[i].value ? named_column(t, values[i]) : nullptr;
        if (column && !is_null_value(values[i].value) && !column_writable(t, *column, "set")) return DAL_ERROR;
    }
    json_t* body = json_object();
    if (!body) return no_memory(t);
    std::string id;
    for (int32_t i = 0; values && i < value_count; ++i) {
        VEKCOLUMN* column = values[i].value ? named_column(t, values[i]) : nullptr;
        if (!column || ((column->flags & VEK_COL_READ_ONLY) && is_null_value(values[i].value))) continue;
        if (!put_member(t, body, *column, values[i].value)) {
            json_decref(body);
            return DAL_ERROR;
        }
        if (column->flags & VEK_COL_KEY) {
            const char* given = json_string_value(json_object_get(body, column->json_key.c_str()));
            id = given ? given : "";
        }
    }
    // Without an id of the application's, the record gets one of ours.
    const auto key = std::find_if(t.table->columns.begin(), t.table->columns.end(),
                                  [](const VEKCOLUMN& c) { return (c.flags & VEK_COL_KEY) != 0; });
    if (id.empty() && key != t.table->columns.end()) {
        id = new_record_id();
        if (id.empty()) {
            json_decref(body);
            vek_post(t.conn, t.stmt, "Unable to make an id for the new record of %s", t.table->name.c_str());
            return DAL_ERROR;
        }
        json_object_set_new(body, key->json_key.c_str(), json_string(id.c_str()));
    }
    return send_change(t, VEK_POST, t.table->path, id, body, rows, static_cast<std::string*>(new_key));
}

DAL_RESULT VEKUpdateRow(void* c, DAL_TABLEINFO* info, int32_t key_count, RESTRICTION* keys, int32_t value_count,
                        DAL_COLUMN_VALUE* values, int64_t* rows, void*) {
    if (rows) *rows = 0;  // until a change is known made
    ChangeTarget t;
    if (DAL_RESULT r = open_target(c, info, &t); r != DAL_OK) return r;
    VEKCOLUMN* key = nullptr;
    std::string id;
    if (DAL_RESULT r = record_id(t, key_count, keys, &key, &id); r != DAL_OK) return r;
    // The key names the record: setting it to the id it has is no change,
    // to another one is refused, as is a value for a field the server keeps
    // its own value of.
    for (int32_t i = 0; values && i < value_count; ++i) {
        if (!values[i].changed) continue;
        VEKCOLUMN* column = named_column(t, values[i]);
        if (!column) continue;
        if (!values[i].value) {
            // SET c = DEFAULT: the server has no default to give a field on a
            // change; leaving it out would count a change never made.
            vek_post(t.conn, t.stmt, "Column '%s' of %s cannot be set to DEFAULT: the server keeps no default for it",
                     column->name.c_str(), t.table->name.c_str());
            return DAL_ERROR;
        }
        if (column->flags & VEK_COL_KEY) {
            if (is_null_value(values[i].value) || sugar_value_as_text_key(t.conn, values[i].value) != id) {
                vek_post(t.conn, t.stmt, "Column '%s' of %s cannot be changed: it is the id that names the record",
                         column->name.c_str(), t.table->name.c_str());
                return DAL_ERROR;
            }
            continue;
        }
        if (!column_writable(t, *column, "changed")) return DAL_ERROR;
    }
    json_t* body = json_object();
    if (!body) return no_memory(t);
    for (int32_t i = 0; values && i < value_count; ++i) {
        if (!values[i].changed || !values[i].value) continue;
        VEKCOLUMN* column = named_column(t, values[i]);
        if (!column || (column->flags & VEK_COL_KEY)) continue;
        if (!put_member(t, body, *column, values[i].value)) {
            json_decref(body);
            return DAL_ERROR;
        }
    }
    return send_change(t, VEK_PUT, record_path(t, id), id, body, rows);
}

DAL_RESULT VEKDeleteRow(void* c, DAL_TABLEINFO* info, int32_t key_count, RESTRICTION* keys, int64_t* rows) {
    if (rows) *rows = 0;  // until a change is known made
    ChangeTarget t;
    if (DAL_RESULT r = open_target(c, info, &t); r != DAL_OK) return r;
    VEKCOLUMN* key = nullptr;
    std::string id;
    if (DAL_RESULT r = record_id(t, key_count, keys, &key, &id); r != DAL_OK) return r;
    json_t* body = json_object();
    if (!body) return no_memory(t);
    if (!put_member(t, body, *key, keys[0].value)) {
        json_decref(body);
        return DAL_ERROR;
    }
    return send_change(t, VEK_DELETE, record_path(t, id), id, body, rows);
}
