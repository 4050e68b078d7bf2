// The in-memory link of the query tests.
#include "query/memory_link.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame/typeinfo.h"
#include "support/value.h"

namespace qtest {

// Tests change the map through the returned reference. It lives until the program ends, so a table
// stays until a test removes or replaces it.
std::map<std::string, MemTable>& memory_tables() {
    static std::map<std::string, MemTable> tables;
    return tables;
}

int& rows_fetched_by_key() {
    static int count = 0;
    return count;
}

namespace {

// A walk over all entries, because the map orders its keys by case and its own lookup would miss a
// name in other case. A null name matches nothing.
MemTable* find(const char* name) {
    for (auto& [key, table] : memory_tables())
        if (name && strcasecmp(key.c_str(), name) == 0) return &table;
    return nullptr;
}

// One iterator's state. After the first fetch current is 0 and next is 1; a current of -1 means no
// row, and get_data then reports an error.
struct Cursor {
    MemTable* table = nullptr;
    int64_t next = 0;     // row the next Fetch delivers
    int64_t current = -1;
    std::map<int, size_t> read;  // bytes of a text column already delivered
};

// Its address is the handle open gives to every caller. It holds no state, so close has nothing to
// release.
int handle_word;

DAL_RESULT open(DBC*, void** h, DAL_SERVICE, const char*) {
    *h = &handle_word;
    return DAL_OK;
}
DAL_RESULT close(void*) { return DAL_OK; }
DAL_RESULT connect(void*, CONN_ATTR_LIST*, void*, char*, int32_t) { return DAL_OK; }
DAL_RESULT disconnect(void*) { return DAL_OK; }

DAL_RESULT table_info(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT name, int32_t,
                      DAL_TABLEINFO* info) {
    MemTable* t = find(name);
    if (!t) return DAL_NOT_FOUND;
    // The name is returned as the caller spelled it, not as the map's key has it; snprintf cuts it
    // to the field and terminates it.
    std::snprintf(info->table, sizeof info->table, "%s", name);
    info->column_count = static_cast<int32_t>(t->columns.size());
    info->key_count = static_cast<int32_t>(t->keys.size());
    return DAL_OK;
}

DAL_RESULT no_tables(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TABLEINFO*) {
    return DAL_NOT_FOUND;
}

DAL_RESULT column_info(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT name, int32_t, int32_t count,
                       DAL_COLUMNINFO* rows) {
    MemTable* t = find(name);
    if (!t) return DAL_NOT_FOUND;
    // Bounded by the caller's array as well as by the table, so a smaller count yields only the
    // first columns.
    for (int32_t i = 0; i < count && i < static_cast<int32_t>(t->columns.size()); ++i) {
        const MemColumn& c = t->columns[static_cast<size_t>(i)];
        std::snprintf(rows[i].table, sizeof rows[i].table, "%s", name);
        std::snprintf(rows[i].column, sizeof rows[i].column, "%s", c.name.c_str());
        get_extended_type_info(&rows[i].type, c.type);
        // Must follow get_extended_type_info, which fills in the type's own sizes. A size of 40
        // sets both fields to 40, while 0 keeps the type's.
        if (c.size) rows[i].type.length = rows[i].type.column_size = c.size;
        rows[i].ordinal = i + 1;
    }
    return DAL_OK;
}

DAL_RESULT pk_info(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT name, int32_t, int32_t count,
                   DAL_PKINFO* keys, DAL_TABLEINFO*, void*) {
    MemTable* t = find(name);
    if (!t) return DAL_ERROR;
    for (int32_t i = 0; i < count && i < static_cast<int32_t>(t->keys.size()); ++i) {
        const std::string& k = t->keys[static_cast<size_t>(i)];
        // A key of "#-1" gives position -1 and no column name; get_data and key_matches take
        // column -1 as the row number. A named key gets its place in the key list, counted from 1.
        if (k[0] == '#') {
            keys[i].position = std::stoi(k.substr(1));
        } else {
            std::snprintf(keys[i].column, sizeof keys[i].column, "%s", k.c_str());
            keys[i].position = i + 1;
        }
    }
    return DAL_OK;
}

// The caller owns the cursor and gives it back through close_iterator, which deletes it.
void* open_iterator(STMT*, void*) { return new Cursor; }
void close_iterator(void* c) { delete static_cast<Cursor*>(c); }
// Keeps the table, so the next fetch delivers its first row again without a new start_query.
void reset_iterator(void* c) {
    auto* cur = static_cast<Cursor*>(c);
    cur->next = 0;
    cur->current = -1;
    cur->read.clear();
}

// Binds the cursor to its table and rewinds it, so one iterator can serve several queries in turn.
DAL_RESULT start_query(void* c, DAL_TABLEINFO* info, DAL_COLUMNINFO*, int32_t*, int32_t, RESTRICTION**) {
    auto* cur = static_cast<Cursor*>(c);
    cur->table = find(info->table);
    if (!cur->table) return DAL_NOT_FOUND;
    cur->next = 0;
    cur->current = -1;
    cur->read.clear();
    return DAL_OK;
}

DAL_RESULT fetch(void* c) {
    auto* cur = static_cast<Cursor*>(c);
    // At the end current is left alone: with two rows the third fetch returns DAL_NO_DATA and
    // current is still 1.
    if (!cur->table || cur->next >= static_cast<int64_t>(cur->table->rows.size())) return DAL_NO_DATA;
    cur->current = cur->next++;
    // The offsets belong to the row just left; if they were kept, a text column of the new row
    // would start in the middle.
    cur->read.clear();
    return DAL_OK;
}

DAL_RESULT get_data(void* c, int32_t column, int32_t c_type, void* buffer, SQLLEN length, SQLLEN* indicator) {
    auto* cur = static_cast<Cursor*>(c);
    if (!cur->table || cur->current < 0) return DAL_ERROR;
    const auto& row = cur->table->rows[static_cast<size_t>(cur->current)];
    Cell cell;
    // Column -1 is the row number counted from 1, so the row at index 0 reads as 1.
    if (column == -1) cell = static_cast<int64_t>(cur->current + 1);
    else if (column >= 1 && column <= static_cast<int32_t>(row.size())) cell = row[static_cast<size_t>(column - 1)];
    else return DAL_ERROR;
    // Nulls are dealt with before the switch, so the conversions below can rely on a cell that
    // holds a value. The buffer is not touched.
    if (std::holds_alternative<std::monostate>(cell)) {
        *indicator = SQL_NULL_DATA;
        return DAL_OK;
    }
    switch (c_type) {
        case SQL_C_LONG: {
            int32_t v = std::holds_alternative<int64_t>(cell) ? static_cast<int32_t>(std::get<int64_t>(cell))
                        : std::holds_alternative<double>(cell) ? static_cast<int32_t>(std::get<double>(cell))
                                                                : std::atoi(std::get<std::string>(cell).c_str());
            std::memcpy(buffer, &v, sizeof v);
            *indicator = sizeof v;
            return DAL_OK;
        }
        case SQL_C_SBIGINT: {
            int64_t v = std::holds_alternative<int64_t>(cell) ? std::get<int64_t>(cell) : 0;
            std::memcpy(buffer, &v, sizeof v);
            *indicator = sizeof v;
            return DAL_OK;
        }
        case SQL_C_DOUBLE: {
            double v = std::holds_alternative<double>(cell)    ? std::get<double>(cell)
                       : std::holds_alternative<int64_t>(cell) ? static_cast<double>(std::get<int64_t>(cell))
                                                               : std::atof(std::get<std::string>(cell).c_str());
            std::memcpy(buffer, &v, sizeof v);
            *indicator = sizeof v;
            return DAL_OK;
        }
        case SQL_C_CHAR:
        case SQL_C_BINARY: {
            // std::to_string writes a double with six decimals, so 1.5 becomes 1.500000.
            std::string text = std::holds_alternative<std::string>(cell) ? std::get<std::string>(cell)
                               : std::holds_alternative<int64_t>(cell)  ? std::to_string(std::get<int64_t>(cell))
                                                                        : std::to_string(std::get<double>(cell));
            // Long text is delivered in pieces over repeated calls. With "abcdef" and a character
            // buffer of 4, the first call writes "abc", sets the indicator to 6 and returns
            // DAL_INFO; the second writes "def", sets it to 3 and returns DAL_OK. The indicator
            // thus tells what was left before the call.
            size_t& done = cur->read[column];
            const size_t rest = text.size() - std::min(done, text.size());
            // Character data gives up one byte for the terminator; binary data uses the whole
            // buffer.
            const size_t room = c_type == SQL_C_CHAR ? static_cast<size_t>(length > 0 ? length - 1 : 0)
                                                     : static_cast<size_t>(length);
            const size_t n = std::min(rest, room);
            std::memcpy(buffer, text.data() + done, n);
            if (c_type == SQL_C_CHAR && length > 0) static_cast<char*>(buffer)[n] = '\0';
            *indicator = static_cast<SQLLEN>(rest);
            done += n;
            return n < rest ? DAL_INFO : DAL_OK;
        }
        default:
            return DAL_ERROR;
    }
}

// Column -1 compares the key with the row number counted from 1 and ignores the cell. A null key
// or a null cell matches nothing, and neither does a cell holding a double.
bool key_matches(const Cell& cell, int64_t row_number, int32_t column, const VALUE* v) {
    if (column == -1) return v && v->type == VT_INTEGER && v->data.i == row_number + 1;
    if (!v || value_is_null(v)) return false;
    if (std::holds_alternative<int64_t>(cell)) return get_bigint_from_value(v) == std::get<int64_t>(cell);
    // The value carries its own length, so exactly that many bytes are compared, with regard to
    // case.
    if (std::holds_alternative<std::string>(cell))
        return v->type == VT_CHAR && std::string(v->data.s, static_cast<size_t>(v->length)) == std::get<std::string>(cell);
    return false;
}

// Scans from the top and places the cursor on the first row that satisfies all keys, ready for
// get_data. With a key_count of 0 the first row matches. The scan position in next is not moved.
DAL_RESULT fetch_row(void* c, DAL_TABLEINFO* info, DAL_COLUMNINFO*, int32_t key_count, RESTRICTION* keys, int32_t,
                     void*) {
    auto* cur = static_cast<Cursor*>(c);
    cur->table = find(info->table);
    if (!cur->table) return DAL_NOT_FOUND;
    // Counted before the search, so a lookup that finds no row counts too.
    ++rows_fetched_by_key();
    for (size_t r = 0; r < cur->table->rows.size(); ++r) {
        bool all = true;
        for (int32_t k = 0; k < key_count && all; ++k) {
            int32_t column = keys[k].column_number;
            // Stands in for the cell when the key is the row number, since column -1 has no place
            // in the row.
            const Cell none;
            const Cell& cell = column >= 1 ? cur->table->rows[r][static_cast<size_t>(column - 1)] : none;
            all = key_matches(cell, static_cast<int64_t>(r), column, keys[k].value);
        }
        if (all) {
            cur->current = static_cast<int64_t>(r);
            cur->read.clear();
            return DAL_OK;
        }
    }
    // After a miss get_data fails instead of delivering the row of an earlier lookup.
    cur->current = -1;
    return DAL_NO_DATA;
}

DAL_RESULT refuse_prepare(void*, DAL_TABLEINFO*, PARSE_HANDLE*, int32_t, void*, void*, int32_t) { return DAL_ERROR; }

DAL_LINK_OPS make_ops(bool tables, bool prepare = false) {
    // Value-initialization leaves unassigned slots null, so Prepare is null unless it was asked
    // for.
    DAL_LINK_OPS ops{};
    ops.Open = open;
    ops.Close = close;
    ops.Connect = connect;
    ops.Disconnect = disconnect;
    ops.GetTableInfo = tables ? table_info : no_tables;
    ops.GetColumnInfo = column_info;
    ops.TablePKInfo = pk_info;
    ops.OpenIterator = open_iterator;
    ops.CloseIterator = close_iterator;
    ops.ResetIterator = reset_iterator;
    ops.Fetch = fetch;
    ops.GetData = get_data;
    ops.StartQuery = start_query;
    ops.FetchRow = fetch_row;
    if (prepare) ops.Prepare = refuse_prepare;
    return ops;
}

const DAL_LINK_OPS kMemory = make_ops(true);
// Differs from kMemory only in GetTableInfo, which finds no table whatever memory_tables holds.
const DAL_LINK_OPS kEmpty = make_ops(false);
const DAL_LINK_OPS kPreparing = make_ops(true, true);

}  // namespace

const DAL_LINK_OPS* memory_link_ops() { return &kMemory; }
const DAL_LINK_OPS* empty_link_ops() { return &kEmpty; }
const DAL_LINK_OPS* memory_link_ops_with_prepare() { return &kPreparing; }

}  // namespace qtest
