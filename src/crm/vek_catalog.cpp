// The SugarCRM link's catalog walks: tables, columns, special columns,
// primary keys, statistics, the catalog and the schema, read from the
// connection's table list on the link cursor; foreign keys and privileges
// have no rows. Also the link's refusals of DDL and DCL and its (empty)
// transactions. Catalog walks report the catalog "SUGAR" and the schema
// "DBO".
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crm/vek_query.h"
#include "support/utf8_text.h"

namespace {

constexpr const char* kCatalog = "SUGAR";
constexpr const char* kSchema = "DBO";

// A text argument: absent (a null pointer) or its bytes.
struct Text {
    bool present = false;
    std::string text;
};

Text text_of(DAL_TEXT text, int32_t length) {
    Text t;
    if (!text) return t;
    t.present = true;
    if (length == SQL_NTS)
        t.text = text;
    else if (length > 0)
        t.text.assign(text, static_cast<size_t>(length));
    return t;
}

char* heap_copy(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// ODBC search patterns: "%" any run of characters, "_" one character (a
// whole UTF-8 sequence), a backslash takes the next character literally.
// Names compare exactly, or without regard to ASCII case when fold is set.
size_t utf8_length(const char* p) {
    size_t n = 1;
    while (p[n] && utf8_is_continuation(static_cast<unsigned char>(p[n]))) ++n;
    return n;
}

bool like(const char* pattern, const char* name, bool fold) {
    while (*pattern) {
        if (*pattern == '%') {
            while (*pattern == '%') ++pattern;
            if (!*pattern) return true;
            for (const char* rest = name; *rest; rest += utf8_length(rest))
                if (like(pattern, rest, fold)) return true;
            return false;
        }
        if (!*name) return false;
        if (*pattern == '_') {
            ++pattern;
            name += utf8_length(name);
            continue;
        }
        if (*pattern == '\\' && pattern[1]) ++pattern;
        char a = *pattern++, b = *name++;
        if (fold) {
            a = static_cast<char>(std::tolower(static_cast<unsigned char>(a)));
            b = static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
        }
        if (a != b) return false;
    }
    return !*name;
}

// The link's one catalog and one schema: an argument naming another (a
// search pattern, compared without regard to case) leaves the walk without
// rows. An absent or empty argument does not restrict it.
bool names_other_than(const Text& argument, const char* ours) {
    return argument.present && !argument.text.empty() && !like(argument.text.c_str(), ours, true);
}

VEKITERATOR* cursor_of(void* c) { return static_cast<VEKITERATOR*>(c); }

// Starts a walk in the given mode from a clean cursor.
void begin(VEKITERATOR* cursor, int32_t mode) {
    VEKResetIterator(cursor);
    cursor->mode = mode;
    cursor->table_cursor = -1;
    cursor->column_cursor = -1;
    cursor->row_index = 0;
    cursor->at_end = 0;
    cursor->table = nullptr;
    cursor->column = nullptr;
}

// True when a table-type list asks for tables: one of its items (upper-cased,
// split at ",", blanks around it dropped) is TABLES, TABLE or SYSTEM TABLES,
// bare or in double or single quotes.
bool lists_tables(std::string list) {
    for (char& ch : list) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t first = item.find_first_not_of(' ');
        item = first == std::string::npos ? std::string() : item.substr(first, item.find_last_not_of(' ') - first + 1);
        if (item.size() >= 2 && (item.front() == '"' || item.front() == '\'') && item.back() == item.front())
            item = item.substr(1, item.size() - 2);
        if (item == "TABLES" || item == "TABLE" || item == "SYSTEM TABLES") return true;
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

// Names are read without regard to case (as unquoted SQL names are), so a
// table or column pattern matches them the same way.
bool matches(const char* pattern, const std::string& name) { return !pattern || like(pattern, name.c_str(), true); }

// The table of a name of exactly that length, without regard to case; none
// when the catalog or schema named is not the link's.
VEKTABLE* find_exact(VEKCONN* conn, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                     DAL_TEXT table, int32_t length) {
    Text t = text_of(table, length);
    if (!t.present || !conn) return nullptr;
    if (names_other_than(text_of(catalog, catalog_len), kCatalog) ||
        names_other_than(text_of(schema, schema_len), kSchema))
        return nullptr;
    for (VEKTABLE& candidate : conn->tables)
        if (candidate.name.size() == t.text.size() && strncasecmp(candidate.name.c_str(), t.text.c_str(), t.text.size()) == 0)
            return &candidate;
    return nullptr;
}

bool is_key(const VEKCOLUMN& c) { return (c.flags & VEK_COL_KEY) != 0; }

// The next key column after the walk's column, none when there is none.
VEKCOLUMN* next_key_column(VEKITERATOR* cursor) {
    VEKTABLE* t = cursor->table;
    for (int32_t i = cursor->column_cursor + 1; i < static_cast<int32_t>(t->columns.size()); ++i) {
        if (is_key(t->columns[static_cast<size_t>(i)])) {
            cursor->column_cursor = i;
            return &t->columns[static_cast<size_t>(i)];
        }
    }
    return nullptr;
}

DAL_RESULT end_of_walk(VEKITERATOR* cursor) {
    cursor->at_end = 1;
    return DAL_NO_DATA;
}

DAL_RESULT fetch_table(VEKITERATOR* cursor) {
    auto& tables = cursor->conn->tables;
    for (int32_t i = cursor->table_cursor + 1; i < static_cast<int32_t>(tables.size()); ++i) {
        if (!matches(cursor->table_pattern, tables[static_cast<size_t>(i)].name)) continue;
        cursor->table_cursor = i;
        cursor->table = &tables[static_cast<size_t>(i)];
        return DAL_OK;
    }
    return end_of_walk(cursor);
}

DAL_RESULT fetch_column(VEKITERATOR* cursor) {
    auto& tables = cursor->conn->tables;
    for (;;) {
        if (cursor->table_cursor >= 0 && cursor->table) {
            VEKTABLE* t = cursor->table;
            for (int32_t i = cursor->column_cursor + 1; i < static_cast<int32_t>(t->columns.size()); ++i) {
                if (!matches(cursor->column_pattern, t->columns[static_cast<size_t>(i)].name)) continue;
                cursor->column_cursor = i;
                cursor->column = &t->columns[static_cast<size_t>(i)];
                return DAL_OK;
            }
        }
        // The first column of the next matching table.
        int32_t next = cursor->table_cursor + 1;
        while (next < static_cast<int32_t>(tables.size()) &&
               !matches(cursor->table_pattern, tables[static_cast<size_t>(next)].name))
            ++next;
        if (next >= static_cast<int32_t>(tables.size())) return end_of_walk(cursor);
        cursor->table_cursor = next;
        cursor->table = &tables[static_cast<size_t>(next)];
        cursor->column_cursor = -1;
    }
}

DAL_RESULT fetch_key(VEKITERATOR* cursor) {
    VEKTABLE* t = cursor->table;
    if (cursor->row_index == 0) {
        if (t->columns.empty()) return end_of_walk(cursor);
        cursor->column_cursor = 0;
        cursor->column = &t->columns[0];
    } else if (!(cursor->column = next_key_column(cursor))) {
        return end_of_walk(cursor);
    }
    ++cursor->row_index;
    return DAL_OK;
}

DAL_RESULT fetch_statistics(VEKITERATOR* cursor) {
    if (cursor->row_index == 0) {
        cursor->column = nullptr;  // the table's own row
    } else if (!(cursor->column = next_key_column(cursor))) {
        return end_of_walk(cursor);
    }
    ++cursor->row_index;
    return DAL_OK;
}

// ---- Values ---------------------------------------------------------------------------

DAL_RESULT put_null(SQLLEN* length) {
    if (length) *length = SQL_NULL_DATA;
    return DAL_OK;
}

DAL_RESULT put_int(int32_t v, void* buffer, SQLLEN* length) {
    if (buffer) std::memcpy(buffer, &v, sizeof v);
    if (length) *length = sizeof v;
    return DAL_OK;
}

// A text that does not fit fills the buffer less one character, is ended and
// reports the buffer's length.
DAL_RESULT put_text(const std::string& text, void* buffer, SQLLEN buffer_length, SQLLEN* length) {
    auto* out = static_cast<char*>(buffer);
    const auto n = static_cast<SQLLEN>(text.size());
    if (n < buffer_length) {
        if (out) std::memcpy(out, text.c_str(), text.size() + 1);
        if (length) *length = n;
        return DAL_OK;
    }
    if (out && buffer_length > 0) {
        std::memcpy(out, text.data(), static_cast<size_t>(buffer_length - 1));
        out[buffer_length - 1] = '\0';
    }
    if (length) *length = buffer_length;
    return DAL_INFO;
}

// What SQLColumns reports for a column of each SQL type.
struct ColumnShape {
    int32_t data_type;
    const char* type_name;
    int32_t column_size;  // -1: the column's size
    int32_t buffer_length;
    int32_t digits;       // DECIMAL_DIGITS: -2 NULL (not applicable), else this
                          // (0 for exact integers)
    int32_t radix;
    int32_t sql_data_type;
    int32_t datetime_sub;
    int32_t octet_length;  // -1: twice the column's size
};

bool shape_of(const VEKCONN* conn, const VEKCOLUMN& c, ColumnShape* s) {
    const bool odbc3 = conn->odbc_version == 3;
    switch (c.sql_type) {
        case SQL_VARCHAR: *s = {SQL_WVARCHAR, "VARCHAR", -1, -1, -2, 0, SQL_WVARCHAR, 0, -1}; return true;
        case SQL_LONGVARCHAR:
            *s = {SQL_WLONGVARCHAR, "LONGNVARCHAR", 2147483647, 2147483647, -2, 0,
                  conn->disguise_long ? SQL_WVARCHAR : SQL_WLONGVARCHAR, 0, 2147483647};
            return true;
        // The field's own digits, with room for a sign and a point.
        case SQL_NUMERIC:
            *s = {SQL_NUMERIC, "NUMERIC", c.size, c.size + 2, c.scale, 10, SQL_NUMERIC, 0, 0};
            return true;
        // The sizes a result column of the type is described with: ten
        // digits for a 32-bit integer, nineteen for a 64-bit one, fifteen
        // for a double. An exact integer has 0 digits right of the point.
        case SQL_INTEGER: *s = {SQL_INTEGER, "INTEGER", 10, 4, 0, 10, SQL_INTEGER, 0, 0}; return true;
        case SQL_SMALLINT: *s = {SQL_SMALLINT, "SMALLINT", 5, 2, 0, 10, SQL_SMALLINT, 0, 0}; return true;
        case SQL_TINYINT: *s = {SQL_TINYINT, "TINYINT", 3, 1, 0, 10, SQL_TINYINT, 0, 0}; return true;
        case SQL_BIGINT: *s = {SQL_BIGINT, "BIGINT", 19, 8, 0, 10, SQL_BIGINT, 0, 0}; return true;
        case SQL_DOUBLE: *s = {SQL_DOUBLE, "DOUBLE", 15, 8, -2, 10, SQL_DOUBLE, 0, 0}; return true;
        case SQL_TYPE_DATE: case SQL_DATE:
            *s = {odbc3 ? SQL_TYPE_DATE : SQL_DATE, "DATE", 10, 6, -2, 0, SQL_DATETIME, 1, 0};
            return true;
        case SQL_TYPE_TIME: case SQL_TIME:
            *s = {odbc3 ? SQL_TYPE_TIME : SQL_TIME, "TIME", 8, 6, -2, 0, SQL_DATETIME, 2, 0};
            return true;
        // Datetimes are kept to the second: no digits of a second.
        case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP:
            *s = {odbc3 ? SQL_TYPE_TIMESTAMP : SQL_TIMESTAMP, "TIMESTAMP", 19, 16, 0, 0, SQL_DATETIME, 3, 0};
            return true;
        default: return false;
    }
}

DAL_RESULT column_value(VEKITERATOR* cursor, int32_t column, void* buffer, SQLLEN size, SQLLEN* length) {
    const VEKCOLUMN* c = cursor->column;
    if (!c || !cursor->table) return put_null(length);
    const bool key = is_key(*c);
    switch (column) {
        case 1: return put_text(kCatalog, buffer, size, length);
        case 2: return put_text(kSchema, buffer, size, length);
        case 3: return put_text(cursor->table->name, buffer, size, length);
        case 4: return put_text(c->name, buffer, size, length);
        case 11: return put_int(key ? SQL_NO_NULLS : SQL_NULLABLE, buffer, length);
        case 17: return put_int(cursor->column_cursor + 1, buffer, length);
        case 18: return put_text(key ? "NO" : "YES", buffer, size, length);
        default: break;
    }
    ColumnShape s;
    if (!shape_of(cursor->conn, *c, &s)) return put_null(length);
    switch (column) {
        case 5: return put_int(s.data_type, buffer, length);
        case 6: return put_text(c->crm_type.empty() ? s.type_name : c->crm_type, buffer, size, length);
        case 7: return put_int(s.column_size < 0 ? c->size : s.column_size, buffer, length);
        case 8: return put_int(s.buffer_length < 0 ? c->size : s.buffer_length, buffer, length);
        case 9:
            if (s.digits == -2) return put_null(length);
            return put_int(s.digits, buffer, length);
        case 10: return s.radix > 0 ? put_int(s.radix, buffer, length) : put_null(length);  // NULL: not numeric
        case 14: return put_int(s.sql_data_type, buffer, length);
        case 15: return put_int(s.datetime_sub, buffer, length);
        case 16: {
            int64_t octets = s.octet_length < 0 ? 2 * static_cast<int64_t>(c->size) : s.octet_length;
            return put_int(static_cast<int32_t>(octets > 2147483647 ? 2147483647 : octets), buffer, length);
        }
        default: return put_null(length);
    }
}

}  // namespace

// ---- Starting walks -------------------------------------------------------------------------

DAL_RESULT VEKTables(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                     DAL_TEXT table, int32_t table_len, DAL_TEXT types, int32_t types_len) {
    VEKITERATOR* cursor = cursor_of(c);
    if (!cursor) return DAL_ERROR;
    Text cat = text_of(catalog, catalog_len), sch = text_of(schema, schema_len), tab = text_of(table, table_len);
    Text typ = text_of(types, types_len);
    if (cat.text.size() == 1 && cat.text[0] == '%' && sch.present && sch.text.empty() && tab.present &&
        tab.text.empty()) {
        begin(cursor, VEK_MODE_CATALOGS);
        return DAL_OK;
    }
    if (sch.text.size() == 1 && sch.text[0] == '%' && cat.present && cat.text.empty() && tab.present &&
        tab.text.empty()) {
        begin(cursor, VEK_MODE_SCHEMAS);
        return DAL_OK;
    }
    // The table types: a type list of "%" with empty catalog, schema and
    // table names.
    if (typ.text == "%" && cat.present && cat.text.empty() && sch.present && sch.text.empty() && tab.present &&
        tab.text.empty()) {
        begin(cursor, VEK_MODE_TABLE_TYPES);
        return DAL_OK;
    }
    begin(cursor, VEK_MODE_TABLES);
    if (tab.present) {
        cursor->table_pattern = heap_copy(tab.text);
        if (!cursor->table_pattern) {
            vek_post(cursor->conn, cursor->target, "Memory allocation error");
            return DAL_ERROR;
        }
    }
    if (typ.present && typ.text != "%" && !lists_tables(typ.text)) cursor->at_end = 1;
    if (names_other_than(cat, kCatalog) || names_other_than(sch, kSchema)) cursor->at_end = 1;
    return DAL_OK;
}

DAL_RESULT VEKColumns(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                      DAL_TEXT table, int32_t table_len, DAL_TEXT column, int32_t column_len) {
    VEKITERATOR* cursor = cursor_of(c);
    if (!cursor) return DAL_ERROR;
    begin(cursor, VEK_MODE_COLUMNS);
    Text tab = text_of(table, table_len), col = text_of(column, column_len);
    if (names_other_than(text_of(catalog, catalog_len), kCatalog) ||
        names_other_than(text_of(schema, schema_len), kSchema))
        cursor->at_end = 1;
    if (tab.present) cursor->table_pattern = heap_copy(tab.text);
    if (col.present) cursor->column_pattern = heap_copy(col.text);
    if ((tab.present && !cursor->table_pattern) || (col.present && !cursor->column_pattern)) {
        vek_post(cursor->conn, cursor->target, "Memory allocation error");
        return DAL_ERROR;
    }
    return DAL_OK;
}

DAL_RESULT VEKSpecialColumns(void* c, int32_t identifier_type, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                             int32_t schema_len, DAL_TEXT table, int32_t table_len, int32_t, int32_t) {
    VEKITERATOR* cursor = cursor_of(c);
    if (!cursor) return DAL_ERROR;
    begin(cursor, VEK_MODE_SPECIAL_COLUMNS);
    cursor->table = find_exact(cursor->conn, catalog, catalog_len, schema, schema_len, table, table_len);
    if (!cursor->table) return DAL_NOT_FOUND;
    if (identifier_type != SQL_BEST_ROWID || cursor->table->columns.empty() || !is_key(cursor->table->columns[0]))
        cursor->at_end = 1;
    return DAL_OK;
}

DAL_RESULT VEKPrimaryKeys(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                          DAL_TEXT table, int32_t table_len) {
    VEKITERATOR* cursor = cursor_of(c);
    if (!cursor) return DAL_ERROR;
    begin(cursor, VEK_MODE_PRIMARY_KEYS);
    cursor->table = find_exact(cursor->conn, catalog, catalog_len, schema, schema_len, table, table_len);
    if (!cursor->table) return DAL_NOT_FOUND;
    if (cursor->table->columns.empty() || !is_key(cursor->table->columns[0])) cursor->at_end = 1;
    return DAL_OK;
}

DAL_RESULT VEKStatistics(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                         DAL_TEXT table, int32_t table_len, int32_t, int32_t) {
    VEKITERATOR* cursor = cursor_of(c);
    if (!cursor) return DAL_ERROR;
    begin(cursor, VEK_MODE_STATISTICS);
    cursor->table = find_exact(cursor->conn, catalog, catalog_len, schema, schema_len, table, table_len);
    return cursor->table ? DAL_OK : DAL_NOT_FOUND;
}

// Foreign keys and privileges: the walk has no rows.
DAL_RESULT VEKForeignKeys(void* c, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t,
                          DAL_TEXT, int32_t, DAL_TEXT, int32_t) {
    if (c) begin(cursor_of(c), VEK_MODE_IDLE);
    return DAL_OK;
}
DAL_RESULT VEKTablePrivileges(void* c, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t) {
    if (c) begin(cursor_of(c), VEK_MODE_IDLE);
    return DAL_OK;
}
DAL_RESULT VEKColumnPrivileges(void* c, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT,
                               int32_t) {
    if (c) begin(cursor_of(c), VEK_MODE_IDLE);
    return DAL_OK;
}

// Type information comes from the view link.
DAL_RESULT VEKGetTypeInfo(void*, int32_t) { return DAL_OK; }

// ---- Walking -----------------------------------------------------------------------------

DAL_RESULT vek_catalog_fetch(VEKITERATOR* cursor) {
    if (!cursor || cursor->at_end) return DAL_NO_DATA;
    if (!cursor->conn) return end_of_walk(cursor);
    switch (cursor->mode) {
        case VEK_MODE_TABLES: return fetch_table(cursor);
        case VEK_MODE_COLUMNS: return fetch_column(cursor);
        case VEK_MODE_SPECIAL_COLUMNS: case VEK_MODE_PRIMARY_KEYS:
            return cursor->table ? fetch_key(cursor) : end_of_walk(cursor);
        case VEK_MODE_STATISTICS: return cursor->table ? fetch_statistics(cursor) : end_of_walk(cursor);
        case VEK_MODE_CATALOGS: case VEK_MODE_SCHEMAS: case VEK_MODE_TABLE_TYPES:
            if (cursor->row_index > 0) return end_of_walk(cursor);
            cursor->row_index = 1;
            return DAL_OK;
        default: return end_of_walk(cursor);
    }
}

DAL_RESULT vek_catalog_get_data(VEKITERATOR* cursor, int32_t column, int32_t, void* buffer, SQLLEN size,
                                SQLLEN* length) {
    if (!cursor || cursor->at_end) return put_null(length);
    const VEKTABLE* t = cursor->table;
    const VEKCOLUMN* c = cursor->column;
    switch (cursor->mode) {
        case VEK_MODE_TABLES:
            if (!t) return put_null(length);
            switch (column) {
                case 1: return put_text(kCatalog, buffer, size, length);
                case 2: return put_text(kSchema, buffer, size, length);
                case 3: return put_text(t->name, buffer, size, length);
                case 4: return put_text("TABLE", buffer, size, length);
                default: return put_null(length);
            }
        case VEK_MODE_COLUMNS: return column_value(cursor, column, buffer, size, length);
        case VEK_MODE_SPECIAL_COLUMNS:
            if (!c) return put_null(length);
            switch (column) {
                case 1: return put_int(SQL_SCOPE_SESSION, buffer, length);
                case 2: return put_text(c->name, buffer, size, length);
                // The key's type as SQLColumns and a SELECT of it describe it.
                case 3: return put_int(SQL_WVARCHAR, buffer, length);
                case 4: return put_text(c->crm_type.empty() ? "VARCHAR" : c->crm_type, buffer, size, length);
                case 5: case 6: return put_int(c->size, buffer, length);
                case 8: return put_int(SQL_PC_NOT_PSEUDO, buffer, length);
                default: return put_null(length);
            }
        case VEK_MODE_PRIMARY_KEYS:
            if (!c || !t) return put_null(length);
            switch (column) {
                case 1: return put_text(kCatalog, buffer, size, length);
                case 2: return put_text(kSchema, buffer, size, length);
                case 3: return put_text(t->name, buffer, size, length);
                case 4: return put_text(c->name, buffer, size, length);
                case 5: return put_int(cursor->row_index, buffer, length);
                default: return put_null(length);
            }
        case VEK_MODE_STATISTICS:
            if (!t) return put_null(length);
            switch (column) {
                case 1: return put_text(kCatalog, buffer, size, length);
                case 2: return put_text(kSchema, buffer, size, length);
                case 3: return put_text(t->name, buffer, size, length);
                case 7: return put_int(c ? SQL_INDEX_OTHER : SQL_TABLE_STAT, buffer, length);
                default: break;
            }
            if (!c) return put_null(length);
            switch (column) {
                case 4: return put_int(0, buffer, length);
                case 6: return put_text("Primary", buffer, size, length);
                case 8: return put_int(cursor->row_index - 1, buffer, length);
                case 9: return put_text(c->name, buffer, size, length);
                default: return put_null(length);
            }
        case VEK_MODE_CATALOGS: return column == 1 ? put_text(kCatalog, buffer, size, length) : put_null(length);
        case VEK_MODE_SCHEMAS: return column == 2 ? put_text(kSchema, buffer, size, length) : put_null(length);
        case VEK_MODE_TABLE_TYPES: return column == 4 ? put_text("TABLE", buffer, size, length) : put_null(length);
        default: return put_null(length);
    }
}

// ---- Refusals and transactions ---------------------------------------------------------

namespace {

DAL_RESULT refuse(void* c, const char* what) {
    VEKITERATOR* cursor = cursor_of(c);
    if (cursor) vek_post(cursor->conn, cursor->target, "Driver does not support DDL (%s)", what);
    return DAL_ERROR;
}

}  // namespace

DAL_RESULT VEKCreateTable(void* c, DAL_TABLEINFO*, int32_t, void*, int32_t, void*, int32_t, void*) {
    return refuse(c, "CREATE TABLE");
}
DAL_RESULT VEKCreateIndex(void* c, DAL_TABLEINFO*, void*, int32_t, int32_t, void*) {
    return refuse(c, "CREATE INDEX");
}
DAL_RESULT VEKDropTable(void* c, DAL_TABLEINFO*) { return refuse(c, "DROP TABLE"); }
DAL_RESULT VEKDropIndex(void* c, DAL_TABLEINFO*, void*) { return refuse(c, "DROP INDEX"); }
DAL_RESULT VEKGrant(void* c, DAL_TABLEINFO*, void*) { return refuse(c, "GRANT"); }
DAL_RESULT VEKRevoke(void* c, DAL_TABLEINFO*, void*) { return refuse(c, "REVOKE"); }
DAL_RESULT VEKDropColumn(void* c, DAL_TABLEINFO*, const char*, int32_t) { return refuse(c, "DROP COLUMN"); }
DAL_RESULT VEKAddColumn(void* c, DAL_TABLEINFO*, int32_t, void*) { return refuse(c, "ADD COLUMN"); }

// The server keeps no transactions: each change is applied when it is made.
// A commit has nothing left to do; a rollback of changes cannot undo them,
// and says so rather than report them undone.
DAL_RESULT VEKStartTransaction(DBC*, void*) { return DAL_OK; }
DAL_RESULT VEKEndTransaction(DBC* dbc, void* h, int32_t completion) {
    if (completion != SQL_ROLLBACK) return DAL_OK;
    CBPostDalError(static_cast<VEKCONN*>(h), dbc, "ODBC 3.0", 0, "HYC00",
                   "Optional feature not implemented: the server keeps no transactions, so the changes made since "
                   "the last commit were applied and cannot be rolled back");
    return DAL_ERROR;
}
