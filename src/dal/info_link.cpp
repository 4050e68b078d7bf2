// Link 1: the read-only schema INFO_SCHEMA.
//
// The link keeps no data: a query on one of its tables runs the driver's own
// catalog set-up (SQLTables, SQLColumns, ... through the statement service,
// dal/internal_stmt.h) on internal statements of the connection and maps the
// catalog rows to the information-schema columns. SERVER_INFO is answered from
// a static row table and driver information. Restrictions are left to the
// engine, which re-checks every row.
#include <cstdio>
#include <cstring>
#include <new>

#include "dal/dal.h"
#include "dal/internal_stmt.h"
#include "frame/connect.h"
#include "support/strcopy.h"

namespace {

// Answers queries on the information-schema tables by translating the rows of catalog calls.
// info_start_query finds the table by name, stores its code in the cursor and runs the catalog
// set-up on the cursor's first statement. info_fetch and info_get_data then switch on that same
// code, so a new code needs a case in all three. Column privileges and indexes also use a second
// statement, started again for each table the first one lists. SERVER_INFO steps through a static
// table instead. Requests to change a table's rows or definition end in fixed answers or in
// refuse_change.
constexpr const char* kSchema = "INFO_SCHEMA";

// ---- Table descriptions ---------------------------------------------------------------

struct INFO_COLUMN {
    const char* name;
    int32_t sql_type;  // 0: an empty description
    // describe uses the length only for the character types; integer columns carry 0 and keep the
    // size of their type description.
    int32_t length;
    // Copied into the description as written. The value maps further down follow the order of the
    // array, not this number.
    int32_t ordinal;
};

// The code chooses the catalog set-up, the way rows are fetched and the way columns are read.
// Tables with CODE_NONE run no set-up and give no rows.
enum TableCode {
    CODE_NONE = -1,
    CODE_COLUMN_PRIVILEGES = 2,
    CODE_COLUMNS = 3,
    CODE_INDEXES = 4,
    CODE_SERVER_INFO = 7,
    CODE_TABLE_PRIVILEGES = 8,
    CODE_TABLES = 9,
    CODE_VIEWS = 12,
    CODE_SYSTEM_TABLES = 13,
};

constexpr int32_t VC = SQL_VARCHAR, IN = SQL_INTEGER, CH = SQL_CHAR;

const INFO_COLUMN kCharacterSets[] = {
    {"CHARSET_CAT", VC, 128, 1},       {"CHARSET_SCHEM", VC, 128, 2},     {"CHARSET_NAME", VC, 128, 3},
    {"FORM_OF_USE", VC, 128, 4},       {"NUM_CHARS", IN, 0, 5},           {"DEF_COLLATE_CAT", VC, 254, 6},
    {"DEF_COLLATE_SCHEM", VC, 254, 7}, {"DEF_COLATE_NAME", VC, 254, 8},   {"REMARKS", VC, 254, 9},
};
const INFO_COLUMN kCollations[] = {
    {"COLLATION_CAT", VC, 128, 1}, {"COLLATION_SCHEM", VC, 128, 1}, {"COLLATION_NAME", VC, 128, 1},
    {"CHARSET_CAT", VC, 128, 1},   {"CHARSET_SCHEM", VC, 128, 1},   {"CHARSET_NAME", VC, 128, 1},
    {"PAD_ATTRIBUTE", VC, 254, 1}, {"REMARKS", VC, 254, 1},
};
// The order is tied to the map for CODE_COLUMN_PRIVILEGES in info_get_data: GRANTOR stands first
// here and its map entry points to catalog column 5.
const INFO_COLUMN kColumnPrivileges[] = {
    {"GRANTOR", VC, 128, 1},        {"GRANTEE", VC, 128, 1},      {"TABLE_CAT", VC, 128, 1},
    {"TABLE_SCHEM", VC, 128, 1},    {"TABLE_NAME", VC, 128, 1},   {"COLUMN_NAME", VC, 128, 1},
    {"PRIVILEGE_TYPE", VC, 256, 1}, {"IS_GRANTABLE", VC, 256, 1}, {"REMARKS", VC, 256, 1},
};
// columns_value depends on these positions, both through its map and through its cases 8 and 11 to
// 16. The entries from CHAR_SET_CAT (17) on read as NULL.
const INFO_COLUMN kColumns[] = {
    {"TABLE_CAT", VC, 128, 1},         {"TABLE_SCHEM", VC, 128, 2},    {"TABLE_NAME", VC, 128, 3},
    {"COLUMN_NAME", VC, 128, 4},       {"ORDINAL_POSITION", IN, 0, 5}, {"COLUMN_DEF", VC, 254, 6},
    {"IS_NULLABLE", VC, 254, 7},       {"DATA_TYPE", VC, 254, 8},      {"CHAR_MAX_LENGTH", IN, 0, 9},
    {"CHAR_OCTET_LENGTH", IN, 0, 10},  {"NUM_PREC", IN, 0, 11},        {"NUM_PREC_RADIX", IN, 0, 12},
    {"NUM_SCALE", IN, 0, 13},          {"DATETIME_PREC", IN, 0, 14},   {"INTERVAL_TYPE", VC, 128, 15},
    {"INTERVAL_PREC", IN, 0, 16},      {"CHAR_SET_CAT", VC, 128, 17},  {"CHAR_SET_SCHEM", VC, 128, 18},
    {"CHAR_SET_NAME", VC, 128, 19},    {"COLLATION_CAT", VC, 128, 20}, {"COLLATION_SCHEM", VC, 128, 21},
    {"COLLATION_NAME", VC, 128, 22},   {"REMARKS", VC, 256, 23},
};
// The order is tied to the map in indexes_value. NON_UNIQUE, the seventh, is text here although
// the catalog gives a number, so it is translated there.
const INFO_COLUMN kIndexes[] = {
    {"TABLE_CAT", VC, 128, 1},   {"TABLE_SCHEM", VC, 128, 1},  {"TABLE_NAME", VC, 128, 1},
    {"COLUMN_NAME", VC, 128, 1}, {"INDEX_NAME", VC, 128, 1},   {"ORDINAL_POSITION", IN, 0, 5},
    {"NON_UNIQUE", VC, 128, 1},  {"ASC_OR_DESC", CH, 1, 1},    {"REMARKS", VC, 256, 1},
};
// The empty last entry counts as a column: the table reports eight columns, and describe leaves
// the type of the eighth zeroed.
const INFO_COLUMN kSchemata[] = {
    {"CAT_NAME", VC, 128, 1},         {"SCHEM_NAME", VC, 128, 2},         {"SCHEM_OWNER", VC, 128, 3},
    {"DEF_CHAR_SET_CAT", VC, 128, 4}, {"DEF_CHAR_SET_SCHEM", VC, 128, 4}, {"DEF_CHAR_SET_NAME", VC, 128, 4},
    {"REMARKS", VC, 254, 5},          {"", 0, 0, 0},
};
const INFO_COLUMN kServerInfo[] = {
    {"SERVER_ATTRIBUTE", VC, 254, 1}, {"ATTRIBUTE_VALUE", VC, 254, 1},
};
const INFO_COLUMN kSqlLanguages[] = {
    {"SOURCE", VC, 254, 1},         {"SOURCE_YEAR", VC, 254, 1},   {"CONFORMANCE", VC, 254, 1},
    {"INTEGRITY", VC, 254, 1},      {"IMPLEMENTATION", VC, 254, 1}, {"BINDING_STYLE", VC, 254, 1},
    {"PROGRAMMING_LANG", VC, 254, 1},
};
// The order is tied to the map for CODE_TABLE_PRIVILEGES in info_get_data; REMARKS, the last, has
// no catalog column and reads as NULL.
const INFO_COLUMN kTablePrivileges[] = {
    {"GRANTOR", VC, 128, 1},     {"GRANTEE", VC, 128, 1},    {"TABLE_CAT", VC, 128, 1},
    {"TABLE_SCHEM", VC, 128, 1}, {"TABLE_NAME", VC, 128, 1}, {"PRIVILEGE_TYPE", VC, 254, 1},
    {"IS_GRANTABLE", VC, 254, 1}, {"REMARKS", VC, 254, 1},
};
// Shared by TABLES and SYSTEM_TABLES. The five columns stand in the order of the SQLTables result,
// so tables_value can use a column's number unchanged.
const INFO_COLUMN kTables[] = {
    {"TABLE_CAT", VC, 128, 1}, {"TABLE_SCHEM", VC, 128, 2}, {"TABLE_NAME", VC, 128, 3},
    {"TABLE_TYPE", VC, 254, 4}, {"REMARKS", VC, 254, 5},
};
const INFO_COLUMN kTranslations[] = {
    {"TRANSLATION_CAT", VC, 128, 1},   {"TRANSLATION_SCHEM", VC, 128, 1}, {"TRANSLATION_NAME", VC, 128, 1},
    {"SRC_CHARSET_CAT", VC, 128, 1},   {"SRC_CHARSET_SCHEM", VC, 128, 1}, {"SRC_CHARSET_NAME", VC, 128, 1},
    {"TGT_CHARSET_CAT", VC, 128, 1},   {"TGT_CHARSET_SCHEM", VC, 128, 1}, {"TGT_CHARSET_NAME", VC, 128, 1},
};
const INFO_COLUMN kUsagePrivileges[] = {
    {"GRANTOR", VC, 128, 1},      {"GRANTEE", VC, 128, 1},        {"OBJECT_CAT", VC, 128, 1},
    {"OBJECT_SCHEM", VC, 128, 1}, {"OBJECT_NAME", VC, 128, 1},    {"OBJECT_TYPE", VC, 254, 1},
    {"PRIVILEGE_TYPE", VC, 254, 1}, {"IS_GRANTABLE", VC, 254, 1}, {"REMARKS", VC, 254, 1},
};
// Only the first three columns come from the catalog row. views_value gives constants for
// CHECK_OPTION and IS_UPDATABLE and NULL for the rest.
const INFO_COLUMN kViews[] = {
    {"TABLE_CAT", VC, 128, 1},      {"TABLE_SCHEM", VC, 128, 1},  {"TABLE_NAME", VC, 128, 1},
    {"VIEW_DEFINITION", VC, 16384, 1}, {"CHECK_OPTION", VC, 128, 1}, {"IS_UPDATABLE", VC, 128, 1},
    {"REMARKS", VC, 128, 1},
};

// Ties a table's name to its column list and to the code that steers a query on it.
struct INFO_TABLE {
    const char* name;
    const char* described_as;  // the table name the descriptions carry
    const INFO_COLUMN* columns;
    int32_t count;
    int32_t code;
    bool no_rows;  // the query ends at once
};

// The column count comes from the array's own bound, so it cannot drift from the list: kServerInfo
// gives 2 and kTables gives 5.
template <size_t N>
constexpr INFO_TABLE table(const char* name, const char* as, const INFO_COLUMN (&c)[N], int32_t code, bool none) {
    return {name, as, c, static_cast<int32_t>(N), code, none};
}

// SYSTEM_COLUMNS and SYSTEM_TABLES borrow the columns of another table and are described under its
// name. A table yields no rows either through its last flag or through CODE_NONE, which info_fetch
// answers with DAL_NO_DATA.
const INFO_TABLE kInfoTables[] = {
    table("CHARACTER_SETS", "CHARACTER_SETS", kCharacterSets, CODE_NONE, true),
    table("COLLATIONS", "COLLATIONS", kCollations, CODE_NONE, true),
    table("COLUMN_PRIVILEGES", "COLUMN_PRIVILEGES", kColumnPrivileges, CODE_COLUMN_PRIVILEGES, false),
    table("COLUMNS", "COLUMNS", kColumns, CODE_COLUMNS, false),
    table("SYSTEM_COLUMNS", "COLUMNS", kColumns, CODE_NONE, true),
    table("INDEXES", "INDEXES", kIndexes, CODE_INDEXES, false),
    table("SCHEMATA", "SCHEMATA", kSchemata, CODE_NONE, false),
    table("SERVER_INFO", "SERVER_INFO", kServerInfo, CODE_SERVER_INFO, false),
    table("SQL_LANGUAGES", "SQL_LANGUAGES", kSqlLanguages, CODE_NONE, false),
    table("TABLE_PRIVILEGES", "TABLE_PRIVILEGES", kTablePrivileges, CODE_TABLE_PRIVILEGES, false),
    table("TABLES", "TABLES", kTables, CODE_TABLES, false),
    table("SYSTEM_TABLES", "TABLES", kTables, CODE_SYSTEM_TABLES, false),
    table("TRANSLATIONS", "TRANSLATIONS", kTranslations, CODE_NONE, false),
    table("USAGE_PRIVILEGES", "USAGE_PRIVILEGES", kUsagePrivileges, CODE_NONE, false),
    table("VIEWS", "VIEWS", kViews, CODE_VIEWS, false),
};

// The table of an exact (case-sensitive, whole) schema and table name.
const INFO_TABLE* find_table(DAL_TEXT schema, int32_t schema_len, DAL_TEXT name, int32_t name_len) {
    auto equals = [](DAL_TEXT text, int32_t length, const char* want) {
        if (!text) return false;
        // A negative length other than SQL_NTS counts as zero, which matches none of the names
        // here.
        size_t n = length == SQL_NTS ? std::strlen(text) : (length < 0 ? 0 : static_cast<size_t>(length));
        // The lengths are compared first, so memcmp reads no further than either text reaches.
        return n == std::strlen(want) && std::memcmp(text, want, n) == 0;
    };
    // A null schema fails here as well, so a table name without its schema is not found in this
    // link. Neither is one written as info_schema.
    if (!equals(schema, schema_len, kSchema)) return nullptr;
    for (const INFO_TABLE& t : kInfoTables)
        if (equals(name, name_len, t.name)) return &t;
    return nullptr;
}

void describe(const INFO_TABLE& t, const INFO_COLUMN& c, DAL_COLUMNINFO* out) {
    // Clearing the description first leaves a zeroed type for an entry whose sql_type is 0, which
    // returns before a type is looked up.
    std::memset(out, 0, sizeof *out);
    copy_fixed(out->schema, sizeof out->schema, kSchema);
    copy_fixed(out->table, sizeof out->table, t.described_as);
    copy_fixed(out->column, sizeof out->column, c.name);
    out->ordinal = c.ordinal;
    if (c.sql_type == 0 || get_extended_type_info(&out->type, c.sql_type) != 0) return;
    if (c.sql_type == SQL_VARCHAR || c.sql_type == SQL_CHAR) {
        // The type lookup has just filled these fields with values for the type as a whole, so the
        // column's own length must be written after it. A VARCHAR column of 128 gets 128 as
        // length, column size and display size.
        out->type.length = out->type.column_size = out->type.display_size = c.length;
        out->type.binary_precision = c.length;
    }
}

// ---- SERVER_INFO ------------------------------------------------------------------------

enum ServerValue { CONSTANT, INFO_16, INFO_TEXT };

// kind decides which other field counts: text for CONSTANT, info_type for the two kinds that ask
// the driver.
struct SERVER_ROW {
    const char* name;
    ServerValue kind;
    const char* text;
    int info_type;
};

// The first and last entries are not rows. A query starts at index 0 and info_fetch steps before
// it answers, so CATALOG_NAME is the first row returned. The null name at the end stops the
// stepping. New rows belong between the two.
const SERVER_ROW kServerRows[] = {
    {"DUMMY_FIRST_ENTRY", CONSTANT, "", 0},
    {"CATALOG_NAME", CONSTANT, "YES", 0},
    {"COLLATION_SEQ", CONSTANT, "ISO 8859-1", 0},
    {"IDENTIFIER_LENGTH", INFO_16, nullptr, SQL_MAX_IDENTIFIER_LEN},
    {"INTERVAL_FRACTION_PRECISION", CONSTANT, "6", 0},
    {"INTERVAL_LEADING_PRECISION", CONSTANT, "2", 0},
    {"ROW_LENGTH", INFO_16, nullptr, SQL_MAX_ROW_SIZE},
    {"SERVER_VERSION", INFO_TEXT, nullptr, SQL_DRIVER_VER},
    {"TIME_PRECISION", CONSTANT, "2", 0},
    {"TIMESTAMP_PRECISION", CONSTANT, "2", 0},
    {"TXN_ISOLATION", CONSTANT, "REPEATABLE READ", 0},
    {"USER_LENGTH", INFO_16, nullptr, SQL_MAX_USER_NAME_LEN},
    {nullptr, CONSTANT, nullptr, 0},
};

// ---- Link and cursor -----------------------------------------------------------------

struct INFO_LINK {
    // The connection on which the internal statements are created. The link only refers to it;
    // info_close does not release it.
    DBC* dbc;
    DAL_SERVICE service;
    char dsn[136];
};

// One query's state. info_start_query sets the code, the flag and the server row anew and drops
// the second statement, while the first statement is kept from query to query.
struct INFO_ITERATOR {
    // The caller's statement, used for diagnostics and for creating the internal statements; it is
    // not released here.
    STMT* stmt;
    INFO_LINK* link;
    // Created together with the cursor and released when it closes, so it is present for as long
    // as the cursor is in use.
    STMT* first;
    // Present only for column privileges and indexes, where it holds the rows of one table at a
    // time.
    STMT* second;
    int32_t table_code;
    int32_t no_rows;
    // An index into kServerRows; 0 stands before the first row.
    int32_t server_row;
};

INFO_ITERATOR* cursor_of(void* c) { return static_cast<INFO_ITERATOR*>(c); }

// A failure on an internal statement reaches the caller's diagnostics.
DAL_RESULT pass_failure(INFO_ITERATOR* it, STMT* internal) {
    // internal may be null, as when start_second could not create its statement. Nothing is copied
    // then, and the result is still DAL_ERROR.
    if (it->stmt && internal) {
        DiagRecordView r;
        // Diagnostic records are numbered from 1, and the loop ends at the first number without a
        // record. The message goes through a "%s" format, so a percent sign in it is not taken for
        // a directive.
        for (int i = 1; DiagGetRecord(internal->diag, i, &r); ++i)
            PostError(it->stmt->diag, r.level, r.row, r.column, r.native, 0, r.origin.c_str(), r.sqlstate.c_str(),
                      "%s", r.message.c_str());
        // A return code that is already SQL_ERROR is left alone.
        if (GetReturnCode(it->stmt->diag) != SQL_ERROR) SetReturnCode(it->stmt->diag, SQL_ERROR);
    }
    return DAL_ERROR;
}

// A set-up result: 0 and 1 succeed.
bool set_up(int result) { return result == 0 || result == 1; }

// Turns ODBC return codes into the multiplexor's: 0 is success, 1 is success with information, and
// a code not named here counts as an error.
DAL_RESULT fetch_result(int r) {
    if (r == 0) return DAL_OK;
    if (r == 1) return DAL_INFO;
    if (r == SQL_NO_DATA) return DAL_NO_DATA;
    return DAL_ERROR;
}

// Reads a text column of an internal statement's row (NULL reads as empty).
bool read_text(INFO_ITERATOR*, STMT* s, int column, char* out, size_t size, bool* null = nullptr) {
    SQLLEN indicator = 0;
    // Cleared before the call, so the caller finds an empty text after a failure too. The buffer
    // must hold at least one byte.
    out[0] = '\0';
    int r = statement_service().get_data(s, column, SQL_C_CHAR, out, static_cast<SQLLEN>(size), &indicator);
    // Code 1, success with information, is accepted like 0, so a warning does not make the read
    // fail.
    if (r != 0 && r != 1) return false;
    if (indicator == SQL_NULL_DATA) out[0] = '\0';
    // Written only after a successful read, so the flag may be used only when the function
    // returned true.
    if (null) *null = indicator == SQL_NULL_DATA;
    return true;
}

// A NULL column is still a successful read. Callers must look at the null flag before they use the
// number, and after a false result neither output has been written.
bool read_int(INFO_ITERATOR*, STMT* s, int column, int32_t* out, bool* null) {
    SQLLEN indicator = 0;
    SQLINTEGER v = 0;
    int r = statement_service().get_data(s, column, SQL_C_SLONG, &v, sizeof v, &indicator);
    if (r != 0 && r != 1) return false;
    *null = indicator == SQL_NULL_DATA;
    *out = v;
    return true;
}

// Creates the second internal statement again and runs the column-privileges
// or indexes set-up for one table on it.
bool start_second(INFO_ITERATOR* it, const char* catalog, const char* schema, const char* table) {
    if (it->second) view_release_stmt(it->second);
    // Reset before the new statement is created: if that fails, the pointer must not still name
    // the released one, which closing the cursor would release again.
    it->second = nullptr;
    if (view_create_stmt(it->link->dbc, it->stmt, &it->second) != 0) return false;
    it->second->use_bookmarks = SQL_UB_OFF;
    if (view_fresh_pool(it->second) != 0) return false;
    // Only column privileges and indexes come here, so a code other than the first of them means
    // indexes.
    CatalogSetup which = it->table_code == CODE_COLUMN_PRIVILEGES ? SETUP_COLUMN_PRIVILEGES : SETUP_INDEXES;
    return set_up(statement_service().catalog(it->second, which, catalog, schema, table));
}

// The next row of the per-table statement, moving through the tables.
DAL_RESULT fetch_per_table(INFO_ITERATOR* it) {
    // Works as a nested loop: rows come from the second statement, and when it runs out the first
    // one names the next table. If table A has no rows and table B has two, the fetch that finds A
    // exhausted goes straight on to B and returns its first row. The second statement is read
    // first, so it must exist before the first call.
    const STATEMENT_SERVICE& run = statement_service();
    for (;;) {
        int r = run.fetch_next(it->second);
        if (r == 0 || r == 1) {
            if (it->table_code == CODE_INDEXES) {
                char name[DAL_NAME_SIZE];
                bool null = false;
                // Column 6 of the SQLStatistics result is the index name. It is NULL on the row
                // that describes the table itself, which the loop skips.
                if (!read_text(it, it->second, 6, name, sizeof name, &null)) return pass_failure(it, it->second);
                if (null) continue;  // the table's statistics row
            }
            return fetch_result(r);
        }
        // Only the plain end of rows may lead to the next table; a failure ends the query with its
        // diagnostics.
        if (r != SQL_NO_DATA) return pass_failure(it, it->second);
        int t = run.fetch_next(it->first);
        // The query is over only when the list of tables is, not when a single table has no more
        // rows.
        if (t == SQL_NO_DATA) return DAL_NO_DATA;
        if (t != 0 && t != 1) return pass_failure(it, it->first);
        char catalog[DAL_NAME_SIZE], schema[DAL_NAME_SIZE], table[DAL_NAME_SIZE];
        // The names are copied out of the table row because the set-up of the second statement
        // takes them as arguments. A NULL catalog or schema is passed on as an empty text.
        if (!read_text(it, it->first, 1, catalog, sizeof catalog) ||
            !read_text(it, it->first, 2, schema, sizeof schema) || !read_text(it, it->first, 3, table, sizeof table))
            return pass_failure(it, it->first);
        if (!start_second(it, catalog, schema, table)) return pass_failure(it, it->second);
    }
}

// ---- Writing values ----------------------------------------------------------------------

DAL_RESULT put_null(SQLLEN* length) {
    // NULL is a value, not a failure: the caller learns of it through the length alone, and its
    // buffer is left untouched.
    if (length) *length = SQL_NULL_DATA;
    return DAL_OK;
}

bool is_char_type(int32_t c_type) { return c_type == SQL_C_CHAR; }

DAL_RESULT put_text(const char* text, void* buffer, SQLLEN buffer_length, SQLLEN* length) {
    SQLLEN full = 0;
    // A text that does not fit is reported as DAL_INFO, and the length then carries the count that
    // copy_str_bufferl returned in full.
    int cut = copy_str_bufferl(static_cast<SQLCHAR*>(buffer), buffer_length, &full, text);
    if (length) *length = full;
    return cut ? DAL_INFO : DAL_OK;
}

// For SQL_C_CHAR the number is written as digits, so 10 becomes the text "10". Other C types
// receive the four bytes of the integer itself.
DAL_RESULT put_int(int32_t v, int32_t c_type, void* buffer, SQLLEN buffer_length, SQLLEN* length) {
    if (is_char_type(c_type)) {
        // The longest value, -2147483648, needs 11 characters and a terminator, so 16 are enough.
        char text[16];
        std::snprintf(text, sizeof text, "%d", v);
        return put_text(text, buffer, buffer_length, length);
    }
    if (buffer) std::memcpy(buffer, &v, sizeof v);
    if (length) *length = sizeof v;
    return DAL_OK;
}

// Column `from` of an internal statement's row into the caller's buffer;
// with empty_for_null a NULL text is written as an empty one.
DAL_RESULT copy_column(INFO_ITERATOR* it, STMT* s, int from, int32_t c_type, void* buffer, SQLLEN buffer_length,
                       SQLLEN* length, bool empty_for_null = false) {
    SQLLEN indicator = 0;
    int r = statement_service().get_data(s, from, c_type, buffer, buffer_length, &indicator);
    // Passed through without diagnostics, since it is not a failure: SQLGetData answers this way
    // once a value has been read to its end.
    if (r == SQL_NO_DATA) return DAL_NO_DATA;
    if (r != 0 && r != 1) return pass_failure(it, s);
    // Only a character read can show an empty text; a NULL read as another type stays NULL even
    // with empty_for_null.
    if (empty_for_null && indicator == SQL_NULL_DATA && is_char_type(c_type)) {
        if (buffer && buffer_length > 0) static_cast<char*>(buffer)[0] = '\0';
        // With a length of 0 the caller sees a text that is present but empty.
        indicator = 0;
    }
    if (length) *length = indicator;
    return r == 1 ? DAL_INFO : DAL_OK;
}

const char* interval_text(int32_t code) {
    // The empty first entry makes the index equal to the ODBC interval code: 1 is YEAR, 7 is YEAR
    // TO MONTH and 13 is MINUTE TO SECOND.
    static const char* const kTexts[] = {"",
                                         "YEAR",
                                         "MONTH",
                                         "DAY",
                                         "HOUR",
                                         "MINUTE",
                                         "SECOND",
                                         "YEAR TO MONTH",
                                         "DAY TO HOUR",
                                         "DAY TO MINUTE",
                                         "DAY TO SECOND",
                                         "HOUR TO MINUTE",
                                         "HOUR TO SECOND",
                                         "MINUTE TO SECOND"};
    // Codes outside 1 to 13 give an empty text, which also keeps the index inside the array.
    return code >= 1 && code <= 13 ? kTexts[code] : "";
}

DAL_RESULT tables_value(INFO_ITERATOR* it, int32_t column, int32_t c_type, void* buffer, SQLLEN buffer_length,
                        SQLLEN* length) {
    if (column == 4) {
        char type[DAL_NAME_SIZE];
        if (!read_text(it, it->first, 4, type, sizeof type)) return pass_failure(it, it->first);
        // A type other than exactly VIEW is shown as BASE TABLE, so the catalog's own TABLE is
        // renamed as well.
        return put_text(std::strcmp(type, "VIEW") == 0 ? "VIEW" : "BASE TABLE", buffer, buffer_length, length);
    }
    // A NULL in the three name columns is written as an empty text, while NULL remarks stay NULL.
    return copy_column(it, it->first, column, c_type, buffer, buffer_length, length, column <= 3);
}

DAL_RESULT views_value(INFO_ITERATOR* it, int32_t column, int32_t c_type, void* buffer, SQLLEN buffer_length,
                       SQLLEN* length) {
    switch (column) {
        // Unlike tables_value, this leaves a NULL catalog or schema as NULL.
        case 1: case 2: case 3: return copy_column(it, it->first, column, c_type, buffer, buffer_length, length);
        case 5: return put_text("NONE", buffer, buffer_length, length);
        case 6: return put_text("NO", buffer, buffer_length, length);
        default: return put_null(length);
    }
}

// Maps an information-schema column to a catalog column (0: NULL).
DAL_RESULT mapped_value(INFO_ITERATOR* it, STMT* s, const int* map, int32_t count, int32_t column, int32_t c_type,
                        void* buffer, SQLLEN buffer_length, SQLLEN* length) {
    // Maps are indexed from 0 and columns from 1. With the map {4, 5, 1, 2, 3, 6, 7, 0}, column 1
    // reads catalog column 4 and column 8 is NULL. A column outside the map is NULL too, not an
    // error.
    if (column < 1 || column > count || map[column - 1] == 0) return put_null(length);
    return copy_column(it, s, map[column - 1], c_type, buffer, buffer_length, length);
}

DAL_RESULT indexes_value(INFO_ITERATOR* it, int32_t column, int32_t c_type, void* buffer, SQLLEN buffer_length,
                         SQLLEN* length) {
    if (column == 7) {
        int32_t non_unique = 0;
        bool null = false;
        // Column 4 of the SQLStatistics result is the non-unique flag. The value 1 becomes YES; 0
        // and NULL become NO.
        if (!read_int(it, it->second, 4, &non_unique, &null)) return pass_failure(it, it->second);
        return put_text(!null && non_unique == 1 ? "YES" : "NO", buffer, buffer_length, length);
    }
    // Positions in the SQLStatistics result: 9 is the column name, 6 the index name, 8 the ordinal
    // position and 10 the sort order. The seventh entry is 0 because that column has been answered
    // above.
    static const int kMap[] = {1, 2, 3, 9, 6, 8, 0, 10, 0};
    return mapped_value(it, it->second, kMap, 9, column, c_type, buffer, buffer_length, length);
}

DAL_RESULT columns_value(INFO_ITERATOR* it, int32_t column, int32_t c_type, void* buffer, SQLLEN buffer_length,
                         SQLLEN* length) {
    // Positions in the SQLColumns result. ORDINAL_POSITION, the fifth column here, is catalog
    // column 17, and CHAR_MAX_LENGTH, the ninth, is column 7, the column size.
    static const int kMap[] = {1, 2, 3, 4, 17, 13, 18, 0, 7, 16, 9, 10};
    if (column <= 10 && column != 8)
        return copy_column(it, it->first, kMap[column - 1], c_type, buffer, buffer_length, length, column <= 2);
    // The character set, collation and remarks columns have no source, so they are answered before
    // the type is looked up.
    if (column > 16) return put_null(length);
    // Columns derived from the description of the column's SQL type.
    int32_t sql_type = 0;
    bool null = false;
    // Catalog column 5 of SQLColumns is the SQL type code, from which the remaining columns are
    // worked out.
    if (!read_int(it, it->first, 5, &sql_type, &null)) return pass_failure(it, it->first);
    TYPEINFO t;
    // A type without a description makes these columns NULL and does not fail the query.
    if (null || get_extended_type_info(&t, sql_type) != 0) return put_null(length);
    const bool interval = t.verbose_type == SQL_INTERVAL;
    const bool decimal = sql_type == SQL_NUMERIC || sql_type == SQL_DECIMAL;
    const bool integer = sql_type == SQL_INTEGER || sql_type == SQL_SMALLINT || sql_type == SQL_TINYINT ||
                         sql_type == SQL_BIGINT;
    switch (column) {
        // DATA_TYPE is declared as text in kColumns, so the type's name is returned and not its
        // code.
        case 8: return put_text(t.type_name, buffer, buffer_length, length);
        // A number's precision is its column size (NUMERIC(19,8) has 19).
        case 11:
            // Catalog column 7 is the column size and 9 the decimal digits; the second is used for
            // types without a radix.
            return copy_column(it, it->first, t.radix > 0 ? 7 : 9, c_type, buffer, buffer_length, length);
        // The radix of a number's precision (10 for the exact numbers, 2 for
        // the approximate ones).
        case 12:
            // The radix of the type description comes first. The catalog's own radix, column 10,
            // is read only when the type has none.
            if (t.radix > 0) return put_int(t.radix, c_type, buffer, buffer_length, length);
            return copy_column(it, it->first, 10, c_type, buffer, buffer_length, length);
        // An exact number's scale is the column's own (NUMERIC(19,8) has 8).
        case 13:
            if (decimal) return copy_column(it, it->first, 9, c_type, buffer, buffer_length, length);
            // Integer types have a fixed scale of 0, so the catalog row is not asked. Types that
            // are neither integer nor decimal take the scale of their type description.
            if (integer) return put_int(0, c_type, buffer, buffer_length, length);
            return put_int(t.scale, c_type, buffer, buffer_length, length);
        case 14: return put_int(t.interval_precision, c_type, buffer, buffer_length, length);
        // For a column that is not an interval this is an empty text, whereas INTERVAL_PREC below
        // is NULL.
        case 15: return put_text(interval ? interval_text(t.datetime_code) : "", buffer, buffer_length, length);
        case 16: return interval ? put_int(t.interval_precision, c_type, buffer, buffer_length, length)
                                 : put_null(length);
        default: return put_null(length);
    }
}

DAL_RESULT server_value(INFO_ITERATOR* it, int32_t column, void* buffer, SQLLEN buffer_length, SQLLEN* length) {
    // server_row must stand on a real row, which holds once info_fetch has returned DAL_OK.
    const SERVER_ROW& row = kServerRows[it->server_row];
    if (column == 1) return put_text(row.name, buffer, buffer_length, length);
    if (column != 2) return DAL_OK;
    DBC* dbc = it->link->dbc;
    char text[64] = {0};
    switch (row.kind) {
        case CONSTANT: return put_text(row.text, buffer, buffer_length, length);
        case INFO_16: {
            SQLUINTEGER answer = 0;  // room for a 32-bit answer; its first 16 bits are read
            _SQLGetInfo(dbc, static_cast<SQLUSMALLINT>(row.info_type), &answer, sizeof answer, nullptr, nullptr);
            SQLUSMALLINT v = 0;
            // Copying from the start of the answer reads the 16 bits where a 16-bit answer is
            // written, whatever the byte order of the machine.
            std::memcpy(&v, &answer, sizeof v);
            std::snprintf(text, sizeof text, "%d", static_cast<int>(v));
            return put_text(text, buffer, buffer_length, length);
        }
        case INFO_TEXT:
            _SQLGetInfo(dbc, static_cast<SQLUSMALLINT>(row.info_type), text, static_cast<SQLSMALLINT>(sizeof text),
                        nullptr, nullptr);
            // Ends the text even if the answer fills the whole buffer.
            text[sizeof text - 1] = '\0';
            return put_text(text, buffer, buffer_length, length);
    }
    return DAL_OK;
}

// ---- Slots -------------------------------------------------------------------------------

DAL_RESULT info_open(DBC* dbc, void** h, DAL_SERVICE service, const char* dsn) {
    // The handle is written only on success, and the caller then owns the link until it passes it
    // to info_close.
    auto* link = new (std::nothrow) INFO_LINK{dbc, service, {0}};
    if (!link) return DAL_ERROR;
    copy_fixed(link->dsn, sizeof link->dsn, dsn ? dsn : "");
    *h = link;
    return DAL_OK;
}

DAL_RESULT info_close(void* h) {
    // Cursors keep a pointer to the link and use it to create statements, so they must be closed
    // before the link is.
    delete static_cast<INFO_LINK*>(h);
    return DAL_OK;
}

// There is no server to reach, because the link works on the connection it was opened with. The
// output text is only made empty.
DAL_RESULT info_connect(void*, CONN_ATTR_LIST*, void*, char* out, int32_t) {
    if (out) out[0] = '\0';
    return DAL_OK;
}

DAL_RESULT info_disconnect(void*) { return DAL_OK; }

DAL_RESULT info_table_info(void*, void*, DAL_TEXT, int32_t, DAL_TEXT schema, int32_t schema_len, DAL_TEXT table,
                           int32_t table_len, DAL_TABLEINFO* info) {
    const INFO_TABLE* t = find_table(schema, schema_len, table, table_len);
    // DAL_NOT_FOUND, not an error, lets DALGetTableInfo go on to the next link.
    if (!t) return DAL_NOT_FOUND;
    info->catalog[0] = '\0';
    copy_fixed(info->schema, sizeof info->schema, kSchema);
    // The table's own name is stored, not the one its columns are described under.
    // info_start_query looks the table up again by this name, and SYSTEM_TABLES would otherwise
    // run as TABLES.
    copy_fixed(info->table, sizeof info->table, t->name);
    info->column_count = t->count;
    // No keys are announced, in line with info_pk_info and info_fetch_row, which answer DAL_ERROR.
    info->key_count = 0;
    info->link_word = 0;
    return DAL_OK;
}

DAL_RESULT info_column_info(void*, void*, DAL_TEXT, int32_t, DAL_TEXT schema, int32_t schema_len, DAL_TEXT table,
                            int32_t table_len, int32_t count, DAL_COLUMNINFO* columns) {
    const INFO_TABLE* t = find_table(schema, schema_len, table, table_len);
    if (!t) return DAL_NOT_FOUND;
    // Stops at the shorter of the two counts. If the caller asks for more columns than the table
    // has, the extra entries are left untouched.
    for (int32_t i = 0; i < count && i < t->count; ++i) describe(*t, t->columns[i], &columns[i]);
    return DAL_OK;
}

void* info_open_iterator(STMT* stmt, void* h) {
    auto* link = static_cast<INFO_LINK*>(h);
    // CODE_NONE makes a fetch before any query answer DAL_NO_DATA.
    auto* it = new (std::nothrow) INFO_ITERATOR{stmt, link, nullptr, nullptr, CODE_NONE, 0, 0};
    if (!it) {
        if (stmt) PostDalError(stmt, "ISO 9075", 0, "HY001", "Memory allocation error");
        return nullptr;
    }
    // A cursor is never handed out without its first statement, so the other functions use it
    // without testing for null.
    if (view_create_stmt(link->dbc, stmt, &it->first) != 0) {
        delete it;
        return nullptr;
    }
    return it;
}

void info_close_iterator(void* c) {
    INFO_ITERATOR* it = cursor_of(c);
    if (!it) return;
    // Both statements belong to the cursor, and the second may be absent if the query did not need
    // one.
    if (it->second) view_release_stmt(it->second);
    if (it->first) view_release_stmt(it->first);
    delete it;
}

// Nothing to do here: info_start_query sets up the state again before the next rows are read.
void info_reset_iterator(void*) {}

DAL_RESULT info_fetch(void* c) {
    INFO_ITERATOR* it = cursor_of(c);
    // Tested before the code, because a catalog call sets this flag without touching the table
    // code.
    if (it->no_rows) return DAL_NO_DATA;
    switch (it->table_code) {
        case CODE_COLUMNS: case CODE_TABLE_PRIVILEGES: case CODE_TABLES: case CODE_VIEWS: case CODE_SYSTEM_TABLES: {
            DAL_RESULT r = fetch_result(statement_service().fetch_next(it->first));
            return r == DAL_ERROR ? pass_failure(it, it->first) : r;
        }
        case CODE_COLUMN_PRIVILEGES: case CODE_INDEXES: return fetch_per_table(it);
        case CODE_SERVER_INFO:
            // Steps first, then answers, and stays on the end entry once there. The first fetch
            // moves from 0 to 1, the eleventh returns USER_LENGTH at index 11, and the twelfth
            // reaches the end; further fetches get DAL_NO_DATA again.
            if (kServerRows[it->server_row].name) ++it->server_row;
            return kServerRows[it->server_row].name ? DAL_OK : DAL_NO_DATA;
        default: return DAL_NO_DATA;
    }
}

// The information-schema tables never appear in catalog results.
DAL_RESULT info_no_rows(void* c) {
    // Reports success and lets the following fetch end at once, so a walk over the links simply
    // finds nothing here. The flag holds until the next info_start_query.
    cursor_of(c)->no_rows = 1;
    return DAL_OK;
}
DAL_RESULT info_tables(void* c, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t) {
    return info_no_rows(c);
}
// Also fills the ColumnPrivileges slot, which takes the same arguments.
DAL_RESULT info_columns(void* c, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t) {
    return info_no_rows(c);
}
// Also fills the TablePrivileges slot, which takes the same arguments.
DAL_RESULT info_primary_keys(void* c, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t) {
    return info_no_rows(c);
}
DAL_RESULT info_special_columns(void* c, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, int32_t,
                                int32_t) {
    return info_no_rows(c);
}
DAL_RESULT info_statistics(void* c, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, int32_t, int32_t) {
    return info_no_rows(c);
}
DAL_RESULT info_foreign_keys(void* c, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t,
                             DAL_TEXT, int32_t, DAL_TEXT, int32_t) {
    return info_no_rows(c);
}

DAL_RESULT info_get_data(void* c, int32_t column, int32_t c_type, void* buffer, SQLLEN buffer_length,
                         SQLLEN* length) {
    INFO_ITERATOR* it = cursor_of(c);
    switch (it->table_code) {
        case CODE_TABLES: case CODE_SYSTEM_TABLES:
            return tables_value(it, column, c_type, buffer, buffer_length, length);
        case CODE_VIEWS: return views_value(it, column, c_type, buffer, buffer_length, length);
        case CODE_TABLE_PRIVILEGES: {
            // Positions in the SQLTablePrivileges result: grantor and grantee are columns 4 and 5
            // there but come first here. The remarks have no source.
            static const int kMap[] = {4, 5, 1, 2, 3, 6, 7, 0};
            return mapped_value(it, it->first, kMap, 8, column, c_type, buffer, buffer_length, length);
        }
        case CODE_COLUMN_PRIVILEGES: {
            // The SQLColumnPrivileges result has the column name in fourth place, so the grantor
            // and the columns after it lie one further on than in the table privileges.
            static const int kMap[] = {5, 6, 1, 2, 3, 4, 7, 8, 0};
            // The rows come from the second statement; the first holds only the list of tables.
            return mapped_value(it, it->second, kMap, 9, column, c_type, buffer, buffer_length, length);
        }
        case CODE_INDEXES: return indexes_value(it, column, c_type, buffer, buffer_length, length);
        case CODE_COLUMNS: return columns_value(it, column, c_type, buffer, buffer_length, length);
        case CODE_SERVER_INFO: return server_value(it, column, buffer, buffer_length, length);
        default: return put_null(length);
    }
}

DAL_RESULT info_start_query(void* c, DAL_TABLEINFO* info, DAL_COLUMNINFO*, int32_t*, int32_t, RESTRICTION**) {
    INFO_ITERATOR* it = cursor_of(c);
    if (!info) return DAL_ERROR;
    const INFO_TABLE* t = find_table(info->schema, SQL_NTS, info->table, SQL_NTS);
    // An unknown table in this schema is reported as not found, while a description from another
    // schema should not have been routed here and is an error.
    if (!t) return std::strcmp(info->schema, kSchema) == 0 ? DAL_NOT_FOUND : DAL_ERROR;
    it->table_code = t->code;
    it->no_rows = t->no_rows ? 1 : 0;
    it->server_row = 0;
    // A second statement left from an earlier query holds rows of that query's table, so it is
    // dropped before any return below.
    if (it->second) view_release_stmt(it->second);
    it->second = nullptr;
    // These tables need no catalog rows, so the first statement is left as it is.
    if (t->no_rows || t->code == CODE_NONE || t->code == CODE_SERVER_INFO) return DAL_OK;

    // The first statement is used again for each query, so this comes before every set-up on it,
    // just as start_second does for a new statement.
    if (view_fresh_pool(it->first) != 0) return pass_failure(it, it->first);
    int r = 0;
    const STATEMENT_SERVICE& run = statement_service();
    switch (t->code) {
        // Null names set no limits: the catalog call covers what it can see, and narrowing the
        // rows is left to the engine.
        case CODE_COLUMNS: r = run.catalog(it->first, SETUP_COLUMNS, nullptr, nullptr, nullptr); break;
        case CODE_TABLE_PRIVILEGES: r = run.catalog(it->first, SETUP_TABLE_PRIVILEGES, nullptr, nullptr, nullptr); break;
        case CODE_VIEWS: r = run.catalog(it->first, SETUP_VIEWS, nullptr, nullptr, nullptr); break;
        case CODE_TABLES: case CODE_SYSTEM_TABLES: case CODE_COLUMN_PRIVILEGES: case CODE_INDEXES: {
            // Column privileges and indexes start from the ordinary list of tables, which
            // fetch_per_table then works through one by one.
            CatalogSetup which = t->code == CODE_SYSTEM_TABLES ? SETUP_EMPTY_TABLES : SETUP_TABLES;
            r = run.catalog(it->first, which, nullptr, nullptr, nullptr);
            break;
        }
        default: break;
    }
    if (!set_up(r)) return pass_failure(it, it->first);
    if (t->code == CODE_COLUMN_PRIVILEGES || t->code == CODE_INDEXES) {
        // Gives fetch_per_table a statement to read, since it asks the second statement before it
        // takes a table from the first.
        if (!start_second(it, "", "", "")) return pass_failure(it, it->second);
    }
    return DAL_OK;
}

// Accepts the call without preparing anything.
DAL_RESULT info_type_info(void*, int32_t) { return DAL_OK; }

// The information schema cannot be changed (neither its rows nor its
// tables): the refusal says so.
DAL_RESULT refuse_change(void* c, const DAL_TABLEINFO* info) {
    INFO_ITERATOR* it = cursor_of(c);
    // Without a cursor or a statement the change is still refused, only without a message.
    if (it && it->stmt) {
        // The fixed words and the schema name take 40 characters, so the extra 64 leave room for a
        // table name of DAL_NAME_SIZE. snprintf cuts anything longer.
        char message[DAL_NAME_SIZE + 64];
        std::snprintf(message, sizeof message, "General error: %s.%s is read-only", kSchema, info ? info->table : "");
        PostDalError(it->stmt, "ISO 9075", 0, "HY000", message);
    }
    return DAL_ERROR;
}
// Other definitions are refused; CREATE INDEX is accepted and does nothing.
DAL_RESULT info_create_table(void*, DAL_TABLEINFO*, int32_t, void*, int32_t, void*, int32_t, void*) {
    // Fails without posting a message of its own, unlike the refusals that go through
    // refuse_change.
    return DAL_ERROR;
}
DAL_RESULT info_create_index(void*, DAL_TABLEINFO*, void*, int32_t, int32_t, void*) { return DAL_OK; }
DAL_RESULT info_drop_table(void* c, DAL_TABLEINFO* info) { return refuse_change(c, info); }
DAL_RESULT info_drop_index(void* c, DAL_TABLEINFO* info, void*) { return refuse_change(c, info); }
DAL_RESULT info_pk_info(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, int32_t, DAL_PKINFO*,
                        DAL_TABLEINFO*, void*) {
    return DAL_ERROR;
}
// Rows cannot be read by key here; they are reached only through info_start_query and info_fetch.
DAL_RESULT info_fetch_row(void*, DAL_TABLEINFO*, DAL_COLUMNINFO*, int32_t, RESTRICTION*, int32_t, void*) {
    return DAL_ERROR;
}
// DALInsert opens this link's cursor before it calls the slot, so the refusal has a statement to
// post on. The same holds for deletes and updates.
DAL_RESULT info_insert(void* c, DAL_TABLEINFO* info, int32_t, DAL_COLUMN_VALUE*, int64_t*, void*) {
    return refuse_change(c, info);
}
DAL_RESULT info_delete(void* c, DAL_TABLEINFO* info, int32_t, RESTRICTION*, int64_t*) {
    return refuse_change(c, info);
}
DAL_RESULT info_update(void* c, DAL_TABLEINFO* info, int32_t, RESTRICTION*, int32_t, DAL_COLUMN_VALUE*, int64_t*,
                       void*) {
    return refuse_change(c, info);
}
// The link holds no changes of its own, so the start and the end of a transaction both succeed and
// do not hold up the other links.
DAL_RESULT info_transaction(DBC*, void*) { return DAL_OK; }
DAL_RESULT info_end_transaction(DBC*, void*, int32_t) { return DAL_OK; }
// Serves both the Grant and the Revoke slot, since either would be a change.
DAL_RESULT info_privilege(void* c, DAL_TABLEINFO* info, void*) { return refuse_change(c, info); }
DAL_RESULT info_drop_column(void* c, DAL_TABLEINFO* info, const char*, int32_t) { return refuse_change(c, info); }
DAL_RESULT info_add_column(void* c, DAL_TABLEINFO* info, int32_t, void*) { return refuse_change(c, info); }

}  // namespace

// Slots not named are none.
const DAL_LINK_OPS info_link_ops = {
    .Open = info_open,
    .Close = info_close,
    .Connect = info_connect,
    .Disconnect = info_disconnect,
    .GetTableInfo = info_table_info,
    .GetColumnInfo = info_column_info,
    .OpenIterator = info_open_iterator,
    .CloseIterator = info_close_iterator,
    .ResetIterator = info_reset_iterator,
    .Fetch = info_fetch,
    .Tables = info_tables,
    .Columns = info_columns,
    .ColumnPrivileges = info_columns,
    .PrimaryKeys = info_primary_keys,
    .SpecialColumns = info_special_columns,
    .Statistics = info_statistics,
    .ForeignKeys = info_foreign_keys,
    .TablePrivileges = info_primary_keys,
    .GetData = info_get_data,
    .StartQuery = info_start_query,
    .GetTypeInfo = info_type_info,
    .CreateTable = info_create_table,
    .CreateIndex = info_create_index,
    .DropTable = info_drop_table,
    .DropIndex = info_drop_index,
    .TablePKInfo = info_pk_info,
    .FetchRow = info_fetch_row,
    .Insert = info_insert,
    .DeleteRow = info_delete,
    .UpdateRow = info_update,
    .StartTransaction = info_transaction,
    .EndTransaction = info_end_transaction,
    .Grant = info_privilege,
    .Revoke = info_privilege,
    .DropColumn = info_drop_column,
    .AddColumn = info_add_column,
};
