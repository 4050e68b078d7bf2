// Link 0: stored views, and the driver's type information.
//
// A view is a stored query text; the link describes a view and reads its
// rows by running that text on an internal statement of the connection. The
// view store lives in the configuration registry, which refuses every
// request, so lookups answer "not found" and the catalog walks over the store
// end at once. SQLGetTypeInfo is answered here for the whole driver, from the
// type table of the connection's ODBC version (dal/type_tables.h).
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dal/dal.h"
#include "dal/internal_stmt.h"
#include "dal/type_tables.h"
#include "dal/views.h"
#include "frame/desc_records.h"
#include "sql/expression_service.h"
#include "sql/nodes.h"
#include "support/strcopy.h"

namespace {

// ---- Link and cursor ----------------------------------------------------------------

struct VIEW_LINK {
    DBC* dbc;
    DAL_SERVICE service;
    int32_t odbc_version;  // 2 or 3, set at Connect
};

// A compiled LIKE predicate over one name.
struct PATTERN {
    LIKE_NODE* like = nullptr;
};

// yyyy-mm-dd hh:mm:ss.fff
constexpr int32_t kTimestampSize = 23;

enum { MODE_NONE = 0, MODE_TABLES = 1, MODE_COLUMNS = 2, MODE_TYPES = 3, MODE_QUERY = 4 };

struct VIEW_ITERATOR {
    STMT* stmt = nullptr;
    VIEW_LINK* link = nullptr;
    STMT* internal = nullptr;
    int32_t active = 0;
    int32_t empty = 1;
    int32_t mode = MODE_NONE;
    int32_t walk_started = 0;  // the store walk has begun
    int32_t schemas_only = 0;
    VIEW_STORE_WALK walk{};
    char args[4][DAL_NAME_SIZE] = {};
    PATTERN patterns[4];
    MEM_HANDLE pattern_pool = nullptr;
    // columns mode
    int32_t column_position = 0;
    std::vector<DAL_COLUMNINFO> columns;
    // type-information mode
    int32_t requested_type = 0;
    int32_t position_valid = 0;
    int32_t position = 0;
    TYPEINFO type{};
};

VIEW_ITERATOR* cursor_of(void* c) { return static_cast<VIEW_ITERATOR*>(c); }

int32_t text_length(DAL_TEXT text, int32_t length) {
    if (!text) return 0;
    if (length == SQL_NTS) return static_cast<int32_t>(std::strlen(text));
    return length < 0 ? 0 : length;
}

// Copies an argument into a 128-byte field (a longer one is cut).
void copy_arg(char* field, DAL_TEXT text, int32_t length) {
    int32_t n = text_length(text, length);
    if (n > DAL_NAME_SIZE - 1) n = DAL_NAME_SIZE - 1;
    if (n > 0) std::memcpy(field, text, static_cast<size_t>(n));
    field[n] = '\0';
}

void drop_patterns(VIEW_ITERATOR* it) {
    for (PATTERN& p : it->patterns) p.like = nullptr;
    if (it->pattern_pool) tv_mem_release_handle(it->pattern_pool);
    it->pattern_pool = nullptr;
}

// Compiles the argument into a LIKE predicate; false when it cannot be made.
bool make_pattern(VIEW_ITERATOR* it, int index) {
    const char* text = it->args[index];
    DBC* dbc = it->link->dbc;
    if (!it->pattern_pool) it->pattern_pool = tv_mem_alloc_handle(dbc->pool);
    if (!it->pattern_pool) return false;
    auto* like = newNodeOf<LIKE_NODE>(NODE_LIKE, it->pattern_pool);
    VALUE* pattern = NewValue(it->pattern_pool, 0);
    if (!like || !pattern || set_value_to_text(pattern, text, -1, it->pattern_pool) != VALUE_OK) return false;
    like->pattern = reinterpret_cast<NODE*>(pattern);
    const EXPRESSION_SERVICE& expressions = expression_service();
    if (expressions.compile_like && expressions.compile_like(like, it->pattern_pool, nullptr) != 0) return false;
    it->patterns[index].like = like;
    return true;
}

// True when the name passes the argument's predicate (or there is none).
bool passes(VIEW_ITERATOR* it, int index, const char* name) {
    LIKE_NODE* like = it->patterns[index].like;
    if (!like) return true;
    VALUE value{};
    value.kind = NODE_VALUE;
    value.type = VT_CHAR;
    value.data.s = const_cast<char*>(name);
    value.length = static_cast<int64_t>(std::strlen(name));
    const EXPRESSION_SERVICE& expressions = expression_service();
    return expressions.check_like && expressions.check_like(like, &value) == 1;
}

// Ends a running store walk.
void end_walk(VIEW_ITERATOR* it) {
    if (!it->walk_started) return;
    view_store_enum(&it->walk, it->link->dbc, nullptr, nullptr, nullptr, 2);
    it->walk_started = 0;
}

// The next stored view that passes the catalog, schema and table predicates.
bool next_view(VIEW_ITERATOR* it) {
    for (;;) {
        int mode = it->walk_started ? 1 : 0;
        it->walk_started = 1;
        if (view_store_enum(&it->walk, it->link->dbc, it->walk.catalog, it->walk.schema, it->walk.view, mode) != 1)
            return false;
        if (passes(it, 0, it->walk.catalog) && passes(it, 1, it->walk.schema) && passes(it, 2, it->walk.view))
            return true;
    }
}

void clear_modes(VIEW_ITERATOR* it) {
    end_walk(it);
    drop_patterns(it);
    it->mode = MODE_NONE;
    it->schemas_only = 0;
    it->columns.clear();
    it->column_position = 0;
    it->position_valid = 0;
    it->active = 0;
}

// ---- Column values --------------------------------------------------------------------

DAL_RESULT put_null(SQLLEN* length) {
    if (length) *length = SQL_NULL_DATA;
    return DAL_OK;
}

DAL_RESULT put_int(int32_t v, void* buffer, SQLLEN* length) {
    if (buffer) std::memcpy(buffer, &v, sizeof v);
    if (length) *length = sizeof v;
    return DAL_OK;
}

DAL_RESULT put_text(const char* text, void* buffer, SQLLEN buffer_length, SQLLEN* length) {
    if (!text) return put_null(length);
    SQLLEN full = 0;
    int cut = copy_str_bufferl(static_cast<SQLCHAR*>(buffer), buffer_length, &full, text);
    if (length) *length = full;
    return cut ? DAL_INFO : DAL_OK;
}

// The most a type row of SQLGetTypeInfo admits, so that every column the
// driver describes fits the row of its type: texts and binary strings of
// any length a length field holds, exact numbers of 38 digits with any scale
// up to them, timestamps to the millisecond, intervals with leading fields of
// nine digits and seconds to the nanosecond.
constexpr int32_t kMaxLength = 2147483647;
constexpr int32_t kMaxPrecision = 38;
constexpr int32_t kMaxIntervalLead = 9, kMaxIntervalFraction = 9;

bool is_interval_type(int32_t type) { return type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND; }
bool has_seconds(int32_t type) {
    return type == SQL_INTERVAL_SECOND || type == SQL_INTERVAL_DAY_TO_SECOND || type == SQL_INTERVAL_HOUR_TO_SECOND ||
           type == SQL_INTERVAL_MINUTE_TO_SECOND;
}

// COLUMN_SIZE of a type row.
int32_t largest_size(const TYPEINFO& t) {
    switch (t.sql_type) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: case SQL_BINARY: case SQL_VARBINARY:
            return kMaxLength;
        case SQL_NUMERIC: case SQL_DECIMAL: return kMaxPrecision;
        case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return kTimestampSize;
        default: break;
    }
    if (!is_interval_type(t.sql_type)) return t.column_size;
    // The characters of the interval's text: the leading field, the other
    // fields (two digits and a separator each) and the fraction.
    static const int32_t kOtherFields[] = {0, 0, 0, 0, 0, 0, 3, 3, 6, 9, 3, 6, 3};
    const int code = t.sql_type - SQL_INTERVAL_YEAR;  // 0 YEAR .. 12 MINUTE TO SECOND
    return kMaxIntervalLead + kOtherFields[code] + (has_seconds(t.sql_type) ? 1 + kMaxIntervalFraction : 0);
}

// MINIMUM_SCALE and MAXIMUM_SCALE of a type; false where scale does not apply.
bool scale_range(const TYPEINFO& t, int32_t* low, int32_t* high) {
    switch (t.sql_type) {
        case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP:
            *low = 0;
            *high = kTimestampSize - 20;
            return true;
        case SQL_NUMERIC: case SQL_DECIMAL:
            *low = 0;
            *high = kMaxPrecision;
            return true;
        case SQL_BIT: case SQL_TINYINT: case SQL_BIGINT: case SQL_INTEGER: case SQL_SMALLINT:
            *low = *high = 0;
            return true;
        case SQL_INTERVAL_SECOND: case SQL_INTERVAL_DAY_TO_SECOND: case SQL_INTERVAL_HOUR_TO_SECOND:
        case SQL_INTERVAL_MINUTE_TO_SECOND:
            *low = 0;
            *high = kMaxIntervalFraction;
            return true;
        default:
            return false;
    }
}

// CREATE_PARAMS: what may follow the type name in parentheses. An interval
// of several fields takes its leading precision after its first field
// (INTERVAL DAY(4) TO SECOND), not after the name: it lists only the
// seconds' precision that may follow SECOND, or nothing.
const char* create_params(const TYPEINFO& t) {
    switch (t.sql_type) {
        case SQL_INTERVAL_YEAR_TO_MONTH: case SQL_INTERVAL_DAY_TO_HOUR: case SQL_INTERVAL_DAY_TO_MINUTE:
        case SQL_INTERVAL_HOUR_TO_MINUTE:
            return "";
        case SQL_INTERVAL_DAY_TO_SECOND: case SQL_INTERVAL_HOUR_TO_SECOND: case SQL_INTERVAL_MINUTE_TO_SECOND:
            return "scale";
        default:
            return t.create_params;
    }
}

DAL_RESULT type_column(VIEW_ITERATOR* it, int32_t column, void* buffer, SQLLEN buffer_length, SQLLEN* length) {
    const TYPEINFO& t = it->type;
    const bool odbc3 = it->link->odbc_version == 3;
    auto text_or_null = [&](const char* s) { return put_text(*s ? s : nullptr, buffer, buffer_length, length); };
    int32_t low = 0, high = 0;
    switch (column) {
        case 1: return put_text(t.type_name, buffer, buffer_length, length);
        case 2: return put_int(t.sql_type, buffer, length);
        case 3: {
            if (t.column_size <= 0) return put_null(length);
            // The long types have no size to speak of.
            const bool long_type =
                t.sql_type == SQL_LONGVARCHAR || t.sql_type == SQL_WLONGVARCHAR || t.sql_type == SQL_LONGVARBINARY;
            if (long_type && odbc3) {
                if (length) *length = SQL_NO_TOTAL;
                return DAL_OK;
            }
            // Timestamps keep milliseconds: 23 characters, as the columns
            // of every table describe them.
            return put_int(largest_size(t), buffer, length);
        }
        case 4: return text_or_null(t.literal_prefix);
        case 5: return text_or_null(t.literal_suffix);
        case 6: return text_or_null(create_params(t));
        case 7: return put_int(t.nullable, buffer, length);
        case 8: return put_int(t.case_sensitive, buffer, length);
        case 9: return put_int(t.searchable, buffer, length);
        case 10: return t.unsigned_attribute < 0 ? put_null(length) : put_int(t.unsigned_attribute, buffer, length);
        case 11: return put_int(t.fixed_prec_scale, buffer, length);
        case 12: return put_int(t.auto_unique, buffer, length);
        case 13: return put_text(t.constant_name, buffer, buffer_length, length);
        case 14: return scale_range(t, &low, &high) ? put_int(low, buffer, length) : put_null(length);
        case 15: return scale_range(t, &low, &high) ? put_int(high, buffer, length) : put_null(length);
        // SQL_DATA_TYPE is DATA_TYPE itself outside the datetime and interval
        // types (REAL is 7 here whatever its verbose type).
        case 16:
            if (t.verbose_type == SQL_DATETIME || t.verbose_type == SQL_INTERVAL)
                return put_int(t.verbose_type, buffer, length);
            return put_int(t.sql_type, buffer, length);
        case 17:
            if (t.verbose_type != SQL_DATETIME && t.verbose_type != SQL_INTERVAL) return put_null(length);
            return put_int(t.datetime_code, buffer, length);
        case 18: return t.radix < 1 ? put_null(length) : put_int(t.radix, buffer, length);
        case 19:
            if (t.verbose_type != SQL_INTERVAL) return put_null(length);
            return put_int(t.interval_precision, buffer, length);
        default: return DAL_OK;
    }
}

DAL_RESULT tables_column(VIEW_ITERATOR* it, int32_t column, void* buffer, SQLLEN buffer_length, SQLLEN* length) {
    if (it->schemas_only && column != 2) return put_null(length);
    switch (column) {
        case 1: return put_text(it->walk.catalog, buffer, buffer_length, length);
        case 2: return put_text(it->walk.schema, buffer, buffer_length, length);
        case 3: return put_text(it->walk.view, buffer, buffer_length, length);
        case 4: return put_text("VIEW", buffer, buffer_length, length);
        case 5: return put_text("", buffer, buffer_length, length);
        default: return put_null(length);
    }
}

DAL_RESULT columns_column(VIEW_ITERATOR* it, int32_t column, void* buffer, SQLLEN buffer_length, SQLLEN* length) {
    if (it->column_position < 1 || it->column_position > static_cast<int32_t>(it->columns.size()))
        return put_null(length);
    const DAL_COLUMNINFO& c = it->columns[static_cast<size_t>(it->column_position - 1)];
    const TYPEINFO& t = c.type;
    switch (column) {
        case 1: return put_text(it->walk.catalog, buffer, buffer_length, length);
        case 2: return put_text(it->walk.schema, buffer, buffer_length, length);
        case 3: return put_text(it->walk.view, buffer, buffer_length, length);
        case 4: return put_text(c.column, buffer, buffer_length, length);
        case 5: return put_int(t.sql_type, buffer, length);
        case 6: return put_text(t.type_name, buffer, buffer_length, length);
        case 7: return put_int(t.column_size, buffer, length);
        case 8: case 16: return put_int(t.length, buffer, length);
        case 9: return put_int(t.scale, buffer, length);
        case 10: return put_int(t.radix, buffer, length);
        case 11: return put_int(t.nullable, buffer, length);
        case 14: return put_int(t.verbose_type, buffer, length);
        case 15: return put_int(t.datetime_code, buffer, length);
        case 17: return put_int(it->column_position, buffer, length);
        case 18: return put_text(t.nullable ? "YES" : "NO", buffer, buffer_length, length);
        default: return put_null(length);
    }
}

// ---- Fetching ----------------------------------------------------------------------------

DAL_RESULT fetch_type(VIEW_ITERATOR* it) {
    if (!it->position_valid) return DAL_ERROR;
    const VIEW_TYPE_ROW* table = view_type_table(it->link->odbc_version);
    for (;;) {
        const VIEW_TYPE_ROW& row = table[it->position];
        if (row.sql_type == VIEW_TYPE_TABLE_END) {
            it->empty = 1;
            return DAL_NO_DATA;
        }
        ++it->position;
        if (it->requested_type != SQL_ALL_TYPES && row.sql_type != it->requested_type) continue;
        if (get_extended_type_info(&it->type, row.sql_type) != 0) continue;
        if (row.override) {
            it->type.auto_unique = row.auto_unique;
            it->type.nullable = row.nullable;
        }
        if (row.name) {
            copy_fixed(it->type.type_name, sizeof it->type.type_name, row.name);
            copy_fixed(it->type.constant_name, sizeof it->type.constant_name, row.name);
        }
        return DAL_OK;
    }
}

DAL_RESULT fetch_view_column(VIEW_ITERATOR* it) {
    for (;;) {
        while (it->column_position < static_cast<int32_t>(it->columns.size())) {
            ++it->column_position;
            const DAL_COLUMNINFO& c = it->columns[static_cast<size_t>(it->column_position - 1)];
            if (passes(it, 3, c.column)) return DAL_OK;
        }
        if (!next_view(it)) break;
        DAL_TABLEINFO info{};
        DAL_TEXT cat = it->walk.catalog, sch = it->walk.schema, name = it->walk.view;
        if (view_link_ops.GetTableInfo(it->stmt, it->link, cat, SQL_NTS, sch, SQL_NTS, name, SQL_NTS, &info) > 1)
            break;
        try {
            it->columns.assign(static_cast<size_t>(info.column_count > 0 ? info.column_count : 0), DAL_COLUMNINFO{});
        } catch (const std::bad_alloc&) {
            break;
        }
        if (view_link_ops.GetColumnInfo(it->stmt, it->link, cat, SQL_NTS, sch, SQL_NTS, name, SQL_NTS,
                                        info.column_count, it->columns.data()) > 1)
            break;
        it->column_position = 0;
    }
    it->empty = 1;
    return DAL_NO_DATA;
}

DAL_RESULT fetch_query(VIEW_ITERATOR* it) {
    int r = statement_service().fetch_next(it->internal);
    if (r == 0) return DAL_OK;
    if (r == 1) return DAL_INFO;
    if (r == SQL_NO_DATA) return DAL_NO_DATA;
    return DAL_ERROR;
}

// ---- Slots ----------------------------------------------------------------------------------

DAL_RESULT view_open(DBC* dbc, void** h, DAL_SERVICE service, const char*) {
    auto* link = new (std::nothrow) VIEW_LINK{dbc, service, 3};
    if (!link) return DAL_ERROR;
    *h = link;
    return DAL_OK;
}

DAL_RESULT view_close(void* h) {
    delete static_cast<VIEW_LINK*>(h);
    return DAL_OK;
}

DAL_RESULT view_connect(void* h, CONN_ATTR_LIST*, void*, char* out, int32_t) {
    auto* link = static_cast<VIEW_LINK*>(h);
    if (out) out[0] = '\0';
    int32_t version = link->dbc && link->dbc->env ? link->dbc->env->odbc_version : 3;
    link->odbc_version = version == 2 ? 2 : 3;
    view_use_type_table(link->odbc_version);
    return DAL_OK;
}

DAL_RESULT view_disconnect(void*) { return DAL_OK; }

// Prepares a view's text on a new internal statement.
DAL_RESULT prepare_view(void* caller, VIEW_LINK* link, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                        int32_t schema_len, DAL_TEXT table, int32_t table_len, std::string* names, STMT** out) {
    char cat[DAL_NAME_SIZE], sch[DAL_NAME_SIZE], name[DAL_NAME_SIZE];
    copy_arg(cat, catalog, catalog_len);
    copy_arg(sch, schema, schema_len);
    copy_arg(name, table, table_len);
    std::string sql(VIEW_SQL_SIZE, '\0');
    if (names) names->assign(static_cast<size_t>(VIEW_NAME_SIZE) * (VIEW_MAX_NAMES + 1), '\0');
    if (!get_sql(link->dbc, cat, sch, name, sql.data(), names ? names->data() : nullptr)) return DAL_NOT_FOUND;
    STMT* parent = node_kind(caller) == KIND_STMT ? static_cast<STMT*>(caller) : nullptr;
    if (view_create_stmt(link->dbc, parent, out) != 0) return DAL_ERROR;
    if (view_prepare_stmt(*out, sql.c_str()) != 0) {
        view_release_stmt(*out);
        *out = nullptr;
        return DAL_ERROR;
    }
    return DAL_OK;
}

DAL_RESULT view_table_info(void* caller, void* h, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                           int32_t schema_len, DAL_TEXT table, int32_t table_len, DAL_TABLEINFO* info) {
    auto* link = static_cast<VIEW_LINK*>(h);
    STMT* internal = nullptr;
    DAL_RESULT r =
        prepare_view(caller, link, catalog, catalog_len, schema, schema_len, table, table_len, nullptr, &internal);
    if (r != DAL_OK) return r;
    copy_arg(info->catalog, catalog, catalog_len);
    copy_arg(info->schema, schema, schema_len);
    copy_arg(info->table, table, table_len);
    info->key_count = 0;
    info->link_word = 0;
    info->column_count = internal->ird ? internal->ird->count : 0;
    view_release_stmt(internal);
    return DAL_OK;
}

DAL_RESULT view_column_info(void* caller, void* h, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                            int32_t schema_len, DAL_TEXT table, int32_t table_len, int32_t count,
                            DAL_COLUMNINFO* columns) {
    auto* link = static_cast<VIEW_LINK*>(h);
    STMT* internal = nullptr;
    std::string names;
    DAL_RESULT r =
        prepare_view(caller, link, catalog, catalog_len, schema, schema_len, table, table_len, &names, &internal);
    if (r != DAL_OK) return r;
    DESC* ird = internal->ird;
    bool in_names = true;
    for (int32_t i = 0; i < count; ++i) {
        DAL_COLUMNINFO& c = columns[i];
        std::memset(&c, 0, sizeof c);
        copy_arg(c.catalog, catalog, catalog_len);
        copy_arg(c.schema, schema, schema_len);
        copy_arg(c.table, table, table_len);
        c.ordinal = i + 1;
        const char* stored = nullptr;
        if (in_names && i <= VIEW_MAX_NAMES) {
            stored = names.c_str() + static_cast<size_t>(i) * VIEW_NAME_SIZE;
            if (!*stored) in_names = false;
        }
        const DESCREC* rec = ird && i + 1 <= ird->count ? &ird->records[i + 1] : nullptr;
        if (stored && *stored)
            copy_fixed(c.column, sizeof c.column, stored);
        else if (rec && rec->name)
            copy_fixed(c.column, sizeof c.column, rec->name);
        else if (rec && rec->base_column_name)
            copy_fixed(c.column, sizeof c.column, rec->base_column_name);
        else
            std::snprintf(c.column, sizeof c.column, "expr %d", i);
        if (!rec) continue;
        int32_t type = rec->concise_type;
        if (link->odbc_version == 2 && type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP) type -= 82;
        get_extended_type_info(&c.type, type);
        c.type.length = rec->length;
        c.type.column_size = rec->length;
        c.type.display_size = rec->display_size;
        c.type.precision = rec->precision;
        c.type.scale = rec->scale;
        c.type.nullable = rec->nullable;
    }
    view_release_stmt(internal);
    return DAL_OK;
}

void* view_open_iterator(STMT* stmt, void* h) {
    auto* link = static_cast<VIEW_LINK*>(h);
    auto* it = new (std::nothrow) VIEW_ITERATOR;
    if (it) {
        it->stmt = stmt;
        it->link = link;
        if (view_create_stmt(link->dbc, stmt, &it->internal) != 0) {
            delete it;
            return nullptr;
        }
        return it;
    }
    if (stmt) PostDalError(stmt, "ISO 9075", 0, "HY001", "Memory allocation error");
    return nullptr;
}

void view_close_iterator(void* c) {
    VIEW_ITERATOR* it = cursor_of(c);
    if (!it) return;
    end_walk(it);
    drop_patterns(it);
    view_release_stmt(it->internal);
    delete it;
}

void view_reset_iterator(void* c) {
    VIEW_ITERATOR* it = cursor_of(c);
    if (!it || !it->active) return;
    if (it->internal) statement_service().release(it->internal);
    clear_modes(it);
    it->empty = 1;
}

DAL_RESULT view_fetch(void* c) {
    VIEW_ITERATOR* it = cursor_of(c);
    if (it->mode == MODE_TYPES) return fetch_type(it);
    if (it->empty) return DAL_NO_DATA;
    switch (it->mode) {
        case MODE_TABLES:
            if (next_view(it)) return DAL_OK;
            it->empty = 1;
            return DAL_NO_DATA;
        case MODE_COLUMNS: return fetch_view_column(it);
        case MODE_QUERY: return fetch_query(it);
        default: return DAL_NO_DATA;
    }
}

// Starts a catalog call in the given mode.
void begin(VIEW_ITERATOR* it, int mode) {
    clear_modes(it);
    it->mode = mode;
    it->active = 1;
    it->empty = 0;
}

// True when a table-type list admits views (no list admits everything).
bool lists_views(DAL_TEXT types, int32_t types_len) {
    int32_t n = text_length(types, types_len);
    if (n == 0) return true;
    std::string list(types, static_cast<size_t>(n));
    for (char& ch : list) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    return list.find("VIEW") != std::string::npos;
}

DAL_RESULT view_tables(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                       DAL_TEXT table, int32_t table_len, DAL_TEXT types, int32_t types_len) {
    VIEW_ITERATOR* it = cursor_of(c);
    begin(it, MODE_TABLES);
    if (!lists_views(types, types_len)) {
        it->empty = 1;
        return DAL_OK;
    }
    copy_arg(it->args[0], catalog, catalog_len);
    copy_arg(it->args[1], schema, schema_len);
    copy_arg(it->args[2], table, table_len);
    const bool no_catalog = text_length(catalog, catalog_len) == 0;
    if (no_catalog && text_length(table, table_len) == 0 && text_length(types, types_len) == 0 &&
        schema_len != SQL_NTS && schema_len != 1) {
        it->schemas_only = 1;
        return DAL_OK;
    }
    bool ok = true;
    if (it->args[1][0]) ok = ok && make_pattern(it, 1);
    if (it->args[2][0]) ok = ok && make_pattern(it, 2);
    if (it->args[0][0] && it->link->odbc_version == 3) ok = ok && make_pattern(it, 0);
    if (!ok) it->empty = 1;
    return DAL_OK;
}

DAL_RESULT view_columns(void* c, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                        DAL_TEXT table, int32_t table_len, DAL_TEXT column, int32_t column_len) {
    VIEW_ITERATOR* it = cursor_of(c);
    begin(it, MODE_COLUMNS);
    copy_arg(it->args[0], catalog, catalog_len);
    copy_arg(it->args[1], schema, schema_len);
    copy_arg(it->args[2], table, table_len);
    copy_arg(it->args[3], column, column_len);
    for (int i = 0; i < 4; ++i)
        if (it->args[i][0] && !make_pattern(it, i)) it->empty = 1;
    return DAL_OK;
}

// Catalog calls the store has no rows for.
DAL_RESULT view_empty(void* c) {
    VIEW_ITERATOR* it = cursor_of(c);
    clear_modes(it);
    it->empty = 1;
    return DAL_OK;
}
DAL_RESULT view_column_privileges(void* c, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT,
                                  int32_t) {
    return view_empty(c);
}
DAL_RESULT view_primary_keys(void* c, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t) {
    return view_empty(c);
}
DAL_RESULT view_special_columns(void* c, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, int32_t,
                                int32_t) {
    return view_empty(c);
}
DAL_RESULT view_statistics(void* c, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, int32_t, int32_t) {
    return view_empty(c);
}
DAL_RESULT view_foreign_keys(void* c, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t,
                             DAL_TEXT, int32_t, DAL_TEXT, int32_t) {
    return view_empty(c);
}
DAL_RESULT view_table_privileges(void* c, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t) {
    return view_empty(c);
}

DAL_RESULT view_get_data(void* c, int32_t column, int32_t c_type, void* buffer, SQLLEN buffer_length,
                         SQLLEN* length) {
    VIEW_ITERATOR* it = cursor_of(c);
    switch (it->mode) {
        case MODE_TYPES: return type_column(it, column, buffer, buffer_length, length);
        case MODE_TABLES: return tables_column(it, column, buffer, buffer_length, length);
        case MODE_COLUMNS: return columns_column(it, column, buffer, buffer_length, length);
        case MODE_QUERY: break;
        default: return put_null(length);
    }
    int type = c_type;
    if (type == SQL_C_INTERVAL_YEAR || type == SQL_C_INTERVAL_DAY) {
        const DESCREC* r = it->internal->ird && column >= 1 && column <= it->internal->ird->count
                               ? &it->internal->ird->records[column]
                               : nullptr;
        if (r && r->datetime_interval_code >= 1 && r->datetime_interval_code <= 13)
            type = 100 + r->datetime_interval_code;
    }
    int r = statement_service().get_data(it->internal, column, type, buffer, buffer_length, length);
    if (r == 0) return DAL_OK;
    if (r == 1) return DAL_INFO;
    if (r == SQL_NO_DATA) return DAL_NO_DATA;
    return DAL_ERROR;
}

DAL_RESULT view_start_query(void* c, DAL_TABLEINFO* info, DAL_COLUMNINFO*, int32_t*, int32_t, RESTRICTION**) {
    VIEW_ITERATOR* it = cursor_of(c);
    std::string sql(VIEW_SQL_SIZE, '\0');
    if (!get_sql(it->link->dbc, info->catalog, info->schema, info->table, sql.data(), nullptr)) return DAL_NOT_FOUND;
    clear_modes(it);
    // The internal statement posts on the caller's diagnostics meanwhile.
    DIAG_HEADER* own = it->internal->diag;
    if (it->stmt) it->internal->diag = it->stmt->diag;
    int r = view_prepare_stmt(it->internal, sql.c_str());
    if (r == 0) {
        int started = statement_service().start(it->internal);
        r = (started == 0 || started == 1) ? 0 : -1;
    }
    it->internal->diag = own;
    if (r != 0) return DAL_ERROR;
    it->mode = MODE_QUERY;
    it->active = 1;
    it->empty = 0;
    return DAL_OK;
}

DAL_RESULT view_type_info(void* c, int32_t sql_type) {
    VIEW_ITERATOR* it = cursor_of(c);
    clear_modes(it);
    it->mode = MODE_TYPES;
    it->active = 1;
    it->empty = 0;
    if (it->link->odbc_version == 3 && sql_type >= SQL_DATE && sql_type <= SQL_TIMESTAMP) sql_type += 82;
    if (it->link->odbc_version == 2 && sql_type >= SQL_TYPE_DATE && sql_type <= SQL_TYPE_TIMESTAMP) sql_type -= 82;
    it->requested_type = sql_type;
    it->position_valid = 1;
    it->position = 0;
    return DAL_OK;
}

// Changes are refused without a diagnostic; CREATE INDEX is accepted and does nothing.
DAL_RESULT view_refuse_ddl(void*, DAL_TABLEINFO*, int32_t, void*, int32_t, void*, int32_t, void*) {
    return DAL_ERROR;
}
DAL_RESULT view_create_index(void*, DAL_TABLEINFO*, void*, int32_t, int32_t, void*) { return DAL_OK; }
DAL_RESULT view_drop_table(void*, DAL_TABLEINFO*) { return DAL_ERROR; }
DAL_RESULT view_drop_index(void*, DAL_TABLEINFO*, void*) { return DAL_ERROR; }
DAL_RESULT view_pk_info(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, int32_t, DAL_PKINFO*,
                        DAL_TABLEINFO*, void*) {
    return DAL_ERROR;
}
DAL_RESULT view_fetch_row(void*, DAL_TABLEINFO*, DAL_COLUMNINFO*, int32_t, RESTRICTION*, int32_t, void*) {
    return DAL_ERROR;
}
DAL_RESULT view_insert(void*, DAL_TABLEINFO*, int32_t, DAL_COLUMN_VALUE*, int64_t*, void*) { return DAL_ERROR; }
DAL_RESULT view_delete(void*, DAL_TABLEINFO*, int32_t, RESTRICTION*, int64_t*) { return DAL_ERROR; }
DAL_RESULT view_update(void*, DAL_TABLEINFO*, int32_t, RESTRICTION*, int32_t, DAL_COLUMN_VALUE*, int64_t*, void*) {
    return DAL_ERROR;
}
DAL_RESULT view_transaction(DBC*, void*) { return DAL_OK; }
DAL_RESULT view_end_transaction(DBC*, void*, int32_t) { return DAL_OK; }

DAL_RESULT view_permissions(void* c, DAL_TABLEINFO*, void*) {
    VIEW_ITERATOR* it = cursor_of(c);
    if (it->stmt) {
        SetReturnCode(it->stmt->diag, SQL_ERROR);
        PostError(it->stmt->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY000", "General error: %s",
                  "Permissions not currently supported on VIEWS");
    }
    return DAL_ERROR;
}
DAL_RESULT view_drop_column(void*, DAL_TABLEINFO*, const char*, int32_t) { return DAL_ERROR; }
DAL_RESULT view_add_column(void*, DAL_TABLEINFO*, int32_t, void*) { return DAL_ERROR; }

}  // namespace

// Slots not named are none.
const DAL_LINK_OPS view_link_ops = {
    .Open = view_open,
    .Close = view_close,
    .Connect = view_connect,
    .Disconnect = view_disconnect,
    .GetTableInfo = view_table_info,
    .GetColumnInfo = view_column_info,
    .OpenIterator = view_open_iterator,
    .CloseIterator = view_close_iterator,
    .ResetIterator = view_reset_iterator,
    .Fetch = view_fetch,
    .Tables = view_tables,
    .Columns = view_columns,
    .ColumnPrivileges = view_column_privileges,
    .PrimaryKeys = view_primary_keys,
    .SpecialColumns = view_special_columns,
    .Statistics = view_statistics,
    .ForeignKeys = view_foreign_keys,
    .TablePrivileges = view_table_privileges,
    .GetData = view_get_data,
    .StartQuery = view_start_query,
    .GetTypeInfo = view_type_info,
    .CreateTable = view_refuse_ddl,
    .CreateIndex = view_create_index,
    .DropTable = view_drop_table,
    .DropIndex = view_drop_index,
    .TablePKInfo = view_pk_info,
    .FetchRow = view_fetch_row,
    .Insert = view_insert,
    .DeleteRow = view_delete,
    .UpdateRow = view_update,
    .StartTransaction = view_transaction,
    .EndTransaction = view_end_transaction,
    .Grant = view_permissions,
    .Revoke = view_permissions,
    .DropColumn = view_drop_column,
    .AddColumn = view_add_column,
};
