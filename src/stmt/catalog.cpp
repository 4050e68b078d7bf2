// Catalog results: the fixed result descriptions of the catalog functions,
// the multiplexor call that produces their rows, the sort into the ODBC
// order, the row functions the record set reads, the catalog set-up of
// internal statements and the connection's current catalog.
#include "stmt/catalog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "dal/dal.h"
#include "dal/internal_stmt.h"
#include "engine/execution.h"
#include "engine/sort.h"
#include "stmt/engine_seam.h"
#include "stmt/convert.h"
#include "stmt/descriptor.h"
#include "stmt/execute.h"
#include "support/rowimage.h"

namespace {

// ---- The result tables --------------------------------------------------------

constexpr int V = SQL_VARCHAR, S = SQL_SMALLINT, I = SQL_INTEGER, C = SQL_CHAR;

// The position in the array is the column number: generate_descriptors puts entry i into record i
// + 1, and fetch_catalog_row asks the iterator for that same number. Moving or inserting an entry
// puts the data under the wrong names and also shifts the key numbers below. The same holds for
// the other tables.
const CATALOG_COLUMN kTables[] = {
    {"TABLE_CAT", V, 254, 1, 0}, {"TABLE_SCHEM", V, 254, 1, 0}, {"TABLE_NAME", V, 254, 0, 0},
    {"TABLE_TYPE", V, 254, 0, 0}, {"REMARKS", V, 254, 1, 0},
};
// Keys are 1-based column numbers in order of weight: type first, then catalog, schema and name.
// SQLTables sorts uniquely, so two rows that differ only in REMARKS come out as one.
const int kTablesKeys[] = {4, 1, 2, 3};

const CATALOG_COLUMN kColumns[] = {
    {"TABLE_CAT", V, 254, 1, 0},       {"TABLE_SCHEM", V, 254, 1, 0},     {"TABLE_NAME", V, 254, 0, 0},
    {"COLUMN_NAME", V, 254, 0, 0},     {"DATA_TYPE", S, 0, 0, 0},         {"TYPE_NAME", V, 254, 0, 0},
    {"COLUMN_SIZE", I, 0, 1, 0},       {"BUFFER_LENGTH", I, 0, 1, 0},     {"DECIMAL_DIGITS", S, 0, 1, 0},
    {"NUM_PREC_RADIX", S, 0, 1, 0},    {"NULLABLE", S, 0, 0, 0},          {"REMARKS", V, 254, 1, 0},
    {"COLUMN_DEF", V, 254, 1, 0},      {"SQL_DATA_TYPE", S, 0, 0, 0},     {"SQL_DATETIME_SUB", S, 0, 1, 0},
    {"CHAR_OCTET_LENGTH", I, 0, 1, 0}, {"ORDINAL_POSITION", I, 0, 0, 0},  {"IS_NULLABLE", V, 254, 1, 0},
};
// Column 17 is ORDINAL_POSITION, so the columns of a table come in their table order and not by
// name.
const int kColumnsKeys[] = {1, 2, 3, 17};

const CATALOG_COLUMN kColumnPrivileges[] = {
    {"TABLE_CAT", V, 254, 1, 0},   {"TABLE_SCHEM", V, 254, 1, 0}, {"TABLE_NAME", V, 254, 0, 0},
    {"COLUMN_NAME", V, 254, 0, 0}, {"GRANTOR", V, 254, 1, 0},     {"GRANTEE", V, 254, 0, 0},
    {"PRIVILEGE", V, 254, 0, 0},   {"IS_GRANTABLE", V, 254, 1, 0},
};
// Column 7 is PRIVILEGE. This sort is not unique, so grants of one privilege to several grantees
// all stay in the result.
const int kColumnPrivilegesKeys[] = {1, 2, 3, 4, 7};

const CATALOG_COLUMN kTablePrivileges[] = {
    {"TABLE_CAT", V, 254, 1, 0}, {"TABLE_SCHEM", V, 254, 1, 0}, {"TABLE_NAME", V, 254, 0, 0},
    {"GRANTOR", V, 254, 1, 0},   {"GRANTEE", V, 254, 0, 0},     {"PRIVILEGE", V, 254, 0, 0},
    {"IS_GRANTABLE", V, 254, 1, 0},
};
const int kTablePrivilegesKeys[] = {1, 2, 3, 6};

const CATALOG_COLUMN kPrimaryKeys[] = {
    {"TABLE_CAT", V, 254, 1, 0},   {"TABLE_SCHEM", V, 254, 1, 0}, {"TABLE_NAME", V, 254, 0, 0},
    {"COLUMN_NAME", V, 254, 0, 0}, {"KEY_SEQ", S, 0, 0, 0},       {"PK_NAME", V, 254, 1, 0},  // NULL: keys have no name
};
const int kPrimaryKeysKeys[] = {1, 2, 3, 5};

const CATALOG_COLUMN kForeignKeys[] = {
    {"PKTABLE_CAT", V, 254, 1, 0},   {"PKTABLE_SCHEM", V, 254, 1, 0}, {"PKTABLE_NAME", V, 254, 0, 0},
    {"PKCOLUMN_NAME", V, 254, 0, 0}, {"FKTABLE_CAT", V, 254, 1, 0},   {"FKTABLE_SCHEM", V, 254, 1, 0},
    {"FKTABLE_NAME", V, 254, 0, 0},  {"FKCOLUMN_NAME", V, 254, 0, 0}, {"KEY_SEQ", S, 254, 0, 0},
    {"UPDATE_RULE", S, 254, 1, 0},   {"DELETE_RULE", S, 254, 1, 0},   {"FK_NAME", V, 254, 1, 0},
    {"PK_NAME", V, 254, 1, 0},       {"DEFERRABILITY", S, 254, 1, 0},
};
// Orders by the foreign key's table (5 to 7) and then KEY_SEQ (9). With the primary key table
// given, the referencing tables are what varies between rows.
const int kForeignKeysByPk[] = {5, 6, 7, 9};
// Orders by the primary key's table (1 to 3) and then KEY_SEQ (9), which keeps the columns of a
// compound key together and in sequence.
const int kForeignKeysByFk[] = {1, 2, 3, 9};

const CATALOG_COLUMN kSpecialColumns[] = {
    {"SCOPE", S, 0, 1, 0},         {"COLUMN_NAME", V, 254, 0, 0},   {"DATA_TYPE", S, 0, 0, 0},
    {"TYPE_NAME", V, 254, 0, 0},   {"COLUMN_SIZE", I, 0, 1, 0},     {"BUFFER_LENGTH", I, 0, 1, 0},
    {"DECIMAL_DIGITS", S, 0, 1, 0}, {"PSEUDO_COLUMN", S, 0, 1, 0},
};
const int kSpecialColumnsKeys[] = {1};

const CATALOG_COLUMN kStatistics[] = {
    {"TABLE_CAT", V, 254, 1, 0},       {"TABLE_SCHEM", V, 254, 1, 0}, {"TABLE_NAME", V, 254, 0, 0},
    {"NON_UNIQUE", S, 0, 1, 0},        {"INDEX_QUALIFIER", V, 254, 1, 0}, {"INDEX_NAME", V, 254, 1, 0},
    {"TYPE", S, 0, 0, 0},              {"ORDINAL_POSITION", S, 0, 1, 0}, {"COLUMN_NAME", V, 254, 1, 0},
    {"ASC_OR_DESC", C, 1, 1, 0},       {"CARDINALITY", I, 0, 1, 0},  {"PAGES", I, 0, 1, 0},
    {"FILTER_CONDITION", V, 254, 1, 0},
};
// The order is NON_UNIQUE, TYPE, INDEX_QUALIFIER, INDEX_NAME and ORDINAL_POSITION: unique indexes
// come before the others, and the columns of one index follow each other in index order.
const int kStatisticsKeys[] = {4, 7, 5, 6, 8};

const CATALOG_COLUMN kProcedures[] = {
    {"PROCEDURE_CAT", V, 254, 1, 0},     {"PROCEDURE_SCHEM", V, 254, 1, 0},   {"PROCEDURE_NAME", V, 254, 0, 0},
    {"NUM_INPUT_PARAMS", I, 0, 0, 0},    {"NUM_OUTPUT_PARAMS", I, 0, 0, 0},   {"NUM_RESULT_SETS", I, 0, 0, 0},
    {"REMARKS", V, 254, 1, 0},           {"PROCEDURE_TYPE", S, 0, 0, 0},
};
const int kProceduresKeys[] = {1, 2, 3};

const CATALOG_COLUMN kProcedureColumns[] = {
    {"PROCEDURE_CAT", V, 254, 1, 0},   {"PROCEDURE_SCHEM", V, 254, 1, 0},  {"PROCEDURE_NAME", V, 254, 0, 0},
    {"COLUMN_NAME", V, 254, 0, 0},     {"COLUMN_TYPE", S, 254, 0, 0},      {"DATA_TYPE", S, 0, 0, 0},
    {"TYPE_NAME", V, 254, 0, 0},       {"COLUMN_SIZE", I, 0, 1, 0},        {"BUFFER_LENGTH", I, 0, 1, 0},
    {"DECIMAL_DIGITS", S, 0, 1, 0},    {"NUM_PREC_RADIX", S, 0, 1, 0},     {"NULLABLE", S, 0, 0, 0},
    {"REMARKS", V, 254, 1, 0},         {"COLUMN_DEF", V, 254, 1, 0},       {"SQL_DATA_TYPE", S, 0, 0, 0},
    {"SQL_DATETIME_SUB", S, 0, 1, 0},  {"CHAR_OCTET_LENGTH", I, 0, 1, 0},  {"ORDINAL_POSITION", I, 0, 0, 0},
    {"IS_NULLABLE", V, 254, 1, 0},
};
const int kProcedureColumnsKeys[] = {1, 2, 3, 5};

const CATALOG_COLUMN kTypeInfo[] = {
    {"TYPE_NAME", V, 254, 0, 0},        {"DATA_TYPE", S, 0, 0, 0},         {"COLUMN_SIZE", I, 0, 1, 0},
    {"LITERAL_PREFIX", V, 254, 1, 0},   {"LITERAL_SUFFIX", V, 254, 1, 0},  {"CREATE_PARAMS", V, 254, 1, 0},
    {"NULLABLE", S, 0, 0, 0},           {"CASE_SENSITIVE", S, 0, 0, 0},    {"SEARCHABLE", S, 0, 0, 0},
    {"UNSIGNED_ATTRIBUTE", S, 0, 1, 0}, {"FIXED_PREC_SCALE", S, 0, 0, 0},  {"AUTO_UNIQUE_VALUE", S, 0, 1, 0},
    {"LOCAL_TYPE_NAME", V, 254, 1, 0},  {"MINIMUM_SCALE", S, 0, 1, 0},     {"MAXIMUM_SCALE", S, 0, 1, 0},
    {"SQL_DATA_TYPE", S, 0, 0, 0},      {"SQL_DATETIME_SUB", S, 0, 1, 0},  {"NUM_PREC_RADIX", I, 0, 1, 0},
    {"INTERVAL_PRECISION", S, 0, 1, 0},
};
// The order is DATA_TYPE, AUTO_UNIQUE_VALUE and TYPE_NAME. This sort is unique too, so TYPE_NAME
// has to be a key: without it, two type names with the same data type and auto-unique value would
// shrink to one row.
const int kTypeInfoKeys[] = {2, 12, 1};

// Takes both counts from the array types, so adding a column or key needs no number changed
// elsewhere. The result points to the arrays and does not copy them, so they must live as long as
// it does.
template <size_t N, size_t K>
constexpr CATALOG_FUNCTION describe(int function, const CATALOG_COLUMN (&columns)[N], const int (&keys)[K]) {
    return {function, columns, static_cast<int>(N), keys, static_cast<int>(K)};
}

// Searched by function number. SQLForeignKeys stands here with its order by primary key table; the
// other order has its own description below, because a search by number finds only one entry.
const CATALOG_FUNCTION kFunctions[] = {
    describe(SQL_API_SQLTABLES, kTables, kTablesKeys),
    describe(SQL_API_SQLCOLUMNS, kColumns, kColumnsKeys),
    describe(SQL_API_SQLCOLUMNPRIVILEGES, kColumnPrivileges, kColumnPrivilegesKeys),
    describe(SQL_API_SQLTABLEPRIVILEGES, kTablePrivileges, kTablePrivilegesKeys),
    describe(SQL_API_SQLPRIMARYKEYS, kPrimaryKeys, kPrimaryKeysKeys),
    describe(SQL_API_SQLFOREIGNKEYS, kForeignKeys, kForeignKeysByFk),
    describe(SQL_API_SQLSPECIALCOLUMNS, kSpecialColumns, kSpecialColumnsKeys),
    describe(SQL_API_SQLSTATISTICS, kStatistics, kStatisticsKeys),
    describe(SQL_API_SQLPROCEDURES, kProcedures, kProceduresKeys),
    describe(SQL_API_SQLPROCEDURECOLUMNS, kProcedureColumns, kProcedureColumnsKeys),
    describe(SQL_API_SQLGETTYPEINFO, kTypeInfo, kTypeInfoKeys),
};
const CATALOG_FUNCTION kForeignKeysByPkTable = describe(SQL_API_SQLFOREIGNKEYS, kForeignKeys, kForeignKeysByPk);

// ---- Helpers ------------------------------------------------------------------

int general_error(STMT* s, const char* text) {
    // Sets the return code along with the record. The result is -1 on every path, so callers can
    // report and fail in one return statement.
    SetReturnCode(s->diag, SQL_ERROR);
    PostError(s->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY000", "General error: %s", text);
    return -1;
}

// Turns a sort result other than SORT_OK into a diagnostic and returns -1. The handle may be null;
// the message is then the general one.
int sort_error(STMT* s, SORT_HANDLE* sort, int result) {
    // Stopped by the statement's time-out or by SQLCancel (HYT00, HY008).
    if (result == SORT_TIMEOUT) {
        post_timeout(s);
        return -1;
    }
    // The text starts empty, so the fallback message is used both without a handle and when
    // SORTerror writes nothing.
    char text[SORT_ERROR_SIZE] = {0};
    if (sort) SORTerror(sort, text);
    return general_error(s, text[0] ? text : "error in sort routine");
}

// Null when the statement's current execution record is of another kind. The cast is valid only
// after the kind test, so the row functions and query_catalog fetch the record through here and
// check for null.
CATALOG_EXEC* current_catalog(STMT* s) {
    NODE* exec = current_exec_of(s);
    return node_kind(exec) == EXEC_CATALOG ? reinterpret_cast<CATALOG_EXEC*>(exec) : nullptr;
}

// The four named types are the ones the result tables above use.
const char* type_name_of(int sql_type) {
    switch (sql_type) {
        case SQL_CHAR: return "CHARACTER";
        case SQL_INTEGER: return "INTEGER";
        case SQL_SMALLINT: return "SMALLINT";
        case SQL_VARCHAR: return "VARCHAR";
        default: return "UNKNOWN";
    }
}

// Diagnostic records count from 1, and the loop ends at the first number that has no record.
bool has_record(DIAG_HEADER* diag, const char* sqlstate) {
    DiagRecordView r;
    for (int i = 1; DiagGetRecord(diag, i, &r); ++i)
        if (r.sqlstate == sqlstate) return true;
    return false;
}

bool is_text_type(int sql_type) { return sql_type == SQL_CHAR || sql_type == SQL_VARCHAR; }

// The size of a column's field in the sort record.
int32_t field_size(const DESCREC* r) { return static_cast<int32_t>(get_length_from_field(r)) + DM_HEADER_SIZE; }

// Unique sorts drop rows whose ordering columns are all equal.
bool unique_sort(int function) { return function == SQL_API_SQLTABLES || function == SQL_API_SQLGETTYPEINFO; }

// Fills one result record and allocates its data buffer and value. A -1 means that memory ran out;
// nothing is posted here, since generate_descriptors posts HY001 and releases the descriptor.
int describe_column(DESC* ird, DESCREC* r, const CATALOG_COLUMN& column, const char* name) {
    if (!set_record_name(ird, &r->name, name)) return -1;
    r->label = r->name;
    r->unnamed = SQL_NAMED;
    r->literal_prefix[0] = r->literal_suffix[0] = '\0';
    const char* type_name = type_name_of(column.sql_type);
    std::snprintf(r->local_type_name, sizeof r->local_type_name, "%s", type_name);
    std::snprintf(r->type_name, sizeof r->type_name, "%s", type_name);
    r->display_size = get_display_size(column.sql_type, column.length);
    r->nullable = static_cast<int16_t>(column.nullable);
    r->num_prec_radix = (column.sql_type == SQL_INTEGER || column.sql_type == SQL_SMALLINT) ? 10 : 0;
    // octet_length must be set before the buffer is allocated below. It also limits what
    // fetch_catalog_row reads into that buffer.
    r->length = r->octet_length = get_octet_length(column.sql_type, column.length);
    r->case_sensitive = 1;
    r->precision = 0;
    r->scale = 0;
    r->searchable = SQL_SEARCHABLE;
    r->type = column.sql_type;
    r->concise_type = static_cast<int16_t>(column.sql_type);
    r->datetime_interval_code = 0;
    r->unsigned_attribute = 0;
    r->auto_unique = 0;
    r->base_column_name = r->base_table_name = r->catalog_name = r->schema_name = r->table_name = nullptr;
    r->updatable = SQL_ATTR_READONLY;
    r->used = 1;
    r->deferred = 0;
    // The extra byte is for the terminating zero. With an octet length of 254 the buffer has 255
    // bytes, and fetch_catalog_row may write the zero at index 254.
    r->data_ptr = tv_mem_calloc(ird->record_pool, static_cast<size_t>(r->octet_length) + 1);
    r->value = NewValue(ird->record_pool, 0);
    if (!r->data_ptr || !r->value) return -1;
    // Both integer types share VT_INTEGER, because the fetch reads either of them into a 32-bit
    // number. The value counts as NULL until a row is read.
    r->value->type = is_text_type(column.sql_type) ? VT_CHAR : VT_INTEGER;
    r->value->indicator = SQL_NULL_DATA;
    return 0;
}

// Forces the attributes of a read-only result; true when one changed.
bool force_read_only(STMT* s) {
    bool changed = false;
    if (s->concurrency != SQL_CONCUR_READ_ONLY) {
        s->concurrency = SQL_CONCUR_READ_ONLY;
        changed = true;
    }
    if (s->cursor_sensitivity != SQL_INSENSITIVE) {
        s->cursor_sensitivity = SQL_INSENSITIVE;
        changed = true;
    }
    // Only keyset-driven and dynamic cursors are turned into static ones. A forward-only cursor
    // stays as it is and does not count as a change.
    if (s->cursor_type == SQL_CURSOR_KEYSET_DRIVEN || s->cursor_type == SQL_CURSOR_DYNAMIC) {
        s->cursor_type = SQL_CURSOR_STATIC;
        changed = true;
    }
    return changed;
}

// Catalog results have at most 19 columns and 5 ordering columns.
constexpr int kMaxColumns = 32, kMaxKeys = 8;

// Lays the result columns one after another in a record of fixed length and opens a sort over it.
// row_to_sort_record and fetch_table_from_sort walk the same layout by calling field_size again,
// so the descriptor's lengths must not change between here and the last fetch.
int start_sort(STMT* s, CATALOG_EXEC* exec, int function, int key_count, const int* keys) {
    DESC* ird = s->ird;
    const int n = ird->count;
    int64_t total = 0;
    int32_t offsets[kMaxColumns];
    // Protects the offsets array on the stack, which has one place per result column; the test on
    // key_count below does the same for the keys.
    if (n > kMaxColumns) return general_error(s, "error in starting sort routine");
    for (int i = 1; i <= n; ++i) {
        // Each field starts where the one before it ends: fields of 10, 20 and 8 bytes get the
        // offsets 0, 10 and 30 and make a record of 38 bytes.
        offsets[i - 1] = static_cast<int32_t>(total);
        total += field_size(&ird->records[i]);
    }
    SORT_KEY sort_keys[kMaxKeys];
    if (key_count > kMaxKeys) return general_error(s, "error in starting sort routine");
    for (int k = 0; k < key_count; ++k) {
        // Key numbers are 1-based and the offsets array 0-based, so key column 4 is found at
        // offsets[3].
        const int column = keys[k];
        if (column < 1 || column > n) return general_error(s, "error in starting sort routine");
        const DESCREC& r = ird->records[column];
        sort_keys[k] = SORT_KEY{r.concise_type, offsets[column - 1], field_size(&r), 0};
    }
    exec->sort_record_length = static_cast<int32_t>(total);
    exec->sort_record = tv_mem_calloc(s->stmt_pool, static_cast<size_t>(total));
    if (!exec->sort_record) {
        post_error(s->diag, "HY001", "Memory allocation error");
        return -1;
    }
    if (SORTbegin(exec->sort_record_length, unique_sort(function) ? 1 : 0, key_count, sort_keys, &exec->sort,
                  s->stmt_pool, s) != SORT_OK) {
        // query_catalog takes a non-null sort as the sign that the rows are to be sorted, so a
        // sort that did not start must leave null here.
        exec->sort = nullptr;
        return general_error(s, "error in starting sort routine");
    }
    return 0;
}

// Writes the current row's values into the sort record.
int row_to_sort_record(STMT* s, CATALOG_EXEC* exec) {
    auto* record = static_cast<unsigned char*>(exec->sort_record);
    // Cleared for each row, so that no bytes of the previous row stay behind a shorter value.
    std::memset(record, 0, static_cast<size_t>(exec->sort_record_length));
    DESC* ird = s->ird;
    int64_t offset = 0;
    for (int i = 1; i <= ird->count; ++i) {
        DESCREC* r = &ird->records[i];
        VALUE* v = r->value;
        // The sort needs the value itself, so a deferred column is read now. describe_column marks
        // catalog columns as not deferred, and those use the record's own value.
        if (r->deferred) v = extract_deferred(r);
        const int32_t size = field_size(r);
        if (!v || value_to_dm(record + offset, v, size) == -1) return general_error(s, "catalog row does not fit");
        offset += size;
    }
    return 0;
}

// Switches the record set (or, without one, the execution record) to the
// sort reader.
void read_from_sort(STMT* s, CATALOG_EXEC* exec) {
    if (s->recordset)
        RSSubclassFetcher(s->recordset, fetch_table_from_sort);
    else
        exec->row_function = fetch_table_from_sort;
}

// Runs the sort over every row of the multiplexor result.
int sort_rows(STMT* s, CATALOG_EXEC* exec) {
    // Remembers that some row came with information while the loop goes on, so that the whole run
    // can return 1 at the end.
    bool info = false;
    for (;;) {
        // Called directly and not through the record set, so the exact-name filter works before
        // the sort and unwanted rows do not enter it.
        int r = fetch_tables(s, SQL_FETCH_NEXT, 0, current_exec_of(s));
        if (r == SQL_NO_DATA) break;
        if (r == -1) {
            read_from_sort(s, exec);
            return -1;
        }
        if (r == 1) info = true;
        if (row_to_sort_record(s, exec) == -1) return -1;
        if (int r = SORTput(exec->sort, exec->sort_record); r != SORT_OK) return sort_error(s, exec->sort, r);
    }
    if (int r = SORTexecute(exec->sort); r != SORT_OK) return sort_error(s, exec->sort, r);
    // The reader changes only after SORTexecute, because sorted rows can be taken out only then.
    // The iterator is at its end by now and has no more rows to give.
    read_from_sort(s, exec);
    return info ? 1 : 0;
}

DAL_TEXT text_of(const CATALOG_ARGS* a, int i) { return a->texts[i].text; }
// A missing text has length 0 whatever its length field holds. text_of still passes the null
// pointer on, so a missing name and an empty one stay different for the multiplexor.
int32_t length_of(const CATALOG_ARGS* a, int i) { return a->texts[i].text ? a->texts[i].length : 0; }

// A catalog call on a statement: descriptors, then the query.
int setup_and_query(STMT* s, int function, const CATALOG_ARGS& args) {
    // The function must be one listed in kFunctions, as the lookup gives null for others. Only -1
    // stops the set-up; a 1 for changed cursor options goes on to the query, whose result is the
    // one returned.
    const CATALOG_FUNCTION* f = catalog_function(function);
    if (generate_descriptors(s, function, f->columns, f->column_count, f->key_count, f->keys) == -1) return -1;
    return query_catalog(s, function, &args);
}

// All texts are null, all numbers 0 and no exact names are given; callers then fill in just what
// restricts their call.
CATALOG_ARGS no_arguments() {
    CATALOG_ARGS a;
    std::memset(&a, 0, sizeof a);
    return a;
}

// A null name becomes an empty string here, so it does not reach the call as a missing argument.
// SQL_NTS leaves the measuring to the receiver.
CATALOG_TEXT nts(const char* text) { return CATALOG_TEXT{text ? text : "", SQL_NTS}; }

}  // namespace

const CATALOG_FUNCTION* catalog_function(int function, bool foreign_keys_by_pk) {
    // Must come before the loop, which would find the same function number with the other sort
    // order.
    if (function == SQL_API_SQLFOREIGNKEYS && foreign_keys_by_pk) return &kForeignKeysByPkTable;
    for (const CATALOG_FUNCTION& f : kFunctions)
        if (f.function == function) return &f;
    return nullptr;
}

// ---- Result description ---------------------------------------------------------

namespace {

// The name ODBC 2 gives a result column that ODBC 3 renamed, for an
// application that asked for ODBC 2; the ODBC 3 name otherwise.
const char* odbc2_name(int function, const char* name) {
    struct Rename {
        int function;  // 0: every function
        const char* odbc3;
        const char* odbc2;
    };
    // Names with function 0 are renamed in every result, the others only for their own function:
    // ORDINAL_POSITION becomes SEQ_IN_INDEX for SQLStatistics but keeps its name for SQLColumns. A
    // column with no entry keeps its ODBC 3 name.
    static const Rename renames[] = {
        {0, "TABLE_CAT", "TABLE_QUALIFIER"},
        {0, "TABLE_SCHEM", "TABLE_OWNER"},
        {0, "PKTABLE_CAT", "PKTABLE_QUALIFIER"},
        {0, "PKTABLE_SCHEM", "PKTABLE_OWNER"},
        {0, "FKTABLE_CAT", "FKTABLE_QUALIFIER"},
        {0, "FKTABLE_SCHEM", "FKTABLE_OWNER"},
        {0, "PROCEDURE_CAT", "PROCEDURE_QUALIFIER"},
        {0, "PROCEDURE_SCHEM", "PROCEDURE_OWNER"},
        {SQL_API_SQLCOLUMNS, "COLUMN_SIZE", "PRECISION"},
        {SQL_API_SQLCOLUMNS, "BUFFER_LENGTH", "LENGTH"},
        {SQL_API_SQLCOLUMNS, "DECIMAL_DIGITS", "SCALE"},
        {SQL_API_SQLCOLUMNS, "NUM_PREC_RADIX", "RADIX"},
        {SQL_API_SQLPROCEDURECOLUMNS, "COLUMN_SIZE", "PRECISION"},
        {SQL_API_SQLPROCEDURECOLUMNS, "BUFFER_LENGTH", "LENGTH"},
        {SQL_API_SQLPROCEDURECOLUMNS, "DECIMAL_DIGITS", "SCALE"},
        {SQL_API_SQLPROCEDURECOLUMNS, "NUM_PREC_RADIX", "RADIX"},
        {SQL_API_SQLSPECIALCOLUMNS, "COLUMN_SIZE", "PRECISION"},
        {SQL_API_SQLSPECIALCOLUMNS, "BUFFER_LENGTH", "LENGTH"},
        {SQL_API_SQLSPECIALCOLUMNS, "DECIMAL_DIGITS", "SCALE"},
        {SQL_API_SQLSTATISTICS, "ORDINAL_POSITION", "SEQ_IN_INDEX"},
        {SQL_API_SQLSTATISTICS, "ASC_OR_DESC", "COLLATION"},
        {SQL_API_SQLGETTYPEINFO, "COLUMN_SIZE", "PRECISION"},
        {SQL_API_SQLGETTYPEINFO, "FIXED_PREC_SCALE", "MONEY"},
        {SQL_API_SQLGETTYPEINFO, "AUTO_UNIQUE_VALUE", "AUTO_INCREMENT"},
    };
    for (const Rename& r : renames)
        if ((r.function == 0 || r.function == function) && std::strcmp(r.odbc3, name) == 0) return r.odbc2;
    return name;
}

}  // namespace

// Builds what a catalog result needs before the call runs: column records, execution record with
// its iterator, the sort and the record set. It has to come before query_catalog, which works on
// that execution record. The result is 0, 1 when cursor attributes were changed (01S02), or -1.
// With key_count 0 no sort is opened and the rows keep the order of the iterator.
int generate_descriptors(STMT* s, int function, const CATALOG_COLUMN* columns, int column_count, int key_count,
                         const int* keys) {
    DESC* ird = s->ird;
    // Also takes back the partly filled descriptor, so that after a failure the statement does not
    // show columns without buffers or values.
    auto no_memory = [&]() {
        release_pd(ird);
        ird->count = 0;
        post_error(s->diag, "HY001", "Memory allocation error");
        return -1;
    };
    // Created on first need and kept if it is already there. The execution record, the sort record
    // and the record set are allocated from it.
    if (!s->stmt_pool) {
        s->stmt_pool = tv_mem_alloc_handle(s->pool);
        if (!s->stmt_pool) return no_memory();
    }
    // Records of an earlier result go first, so that none of them remain among or after the new
    // columns.
    if (empty_desc(ird, s->diag) == -1) return -1;
    if (expand_desc(ird, column_count, 0, s->diag) == -1) {
        release_pd(ird);
        return -1;
    }
    // Record 0 belongs to the bookmark, which is why catalog columns are written from record 1 on.
    if (s->use_bookmarks != SQL_UB_OFF) setup_bookmark_record(&ird->records[0]);
    const bool odbc2 = s->env && s->env->odbc_version == SQL_OV_ODBC2;
    for (int i = 0; i < column_count; ++i) {
        const char* name = odbc2 ? odbc2_name(function, columns[i].name) : columns[i].name;
        if (describe_column(ird, &ird->records[i + 1], columns[i], name) == -1) return no_memory();
    }
    ird->records_valid = 1;

    auto* exec = newNodeOf<CATALOG_EXEC>(EXEC_CATALOG, s->stmt_pool);
    if (!exec) return no_memory();
    // Rows come straight from the iterator at first. sort_rows needs that to fill the sort and
    // changes the reader afterwards.
    exec->row_function = fetch_tables;
    if (!open_execution(s)) return no_memory();
    // current_catalog finds the record through this field, so it must be set before any query or
    // fetch.
    s->execution->current_exec = reinterpret_cast<NODE*>(exec);
    exec->iterator = DALOpenIterator(s, s->dbc->dal);
    if (!exec->iterator) return -1;
    // Comes after the column loop because the field sizes are taken from the described records.
    if (key_count > 0 && start_sort(s, exec, function, key_count, keys) == -1) return -1;

    // The attributes are forced before the record set is made, since its mode depends on the
    // cursor type: a keyset-driven cursor is static by now and gets mode 1, a forward-only one
    // gets 0.
    const bool changed = force_read_only(s);
    const int mode = s->cursor_type == SQL_CURSOR_STATIC ? 1 : 0;
    s->recordset = RSCreate(s, s->stmt_pool, mode, ird, 0);
    if (!s->recordset) return -1;
    if (changed) {
        post_warning(s->diag, "01S02", "Option value changed", "ODBC 3.0");
        return 1;
    }
    return 0;
}

// ---- Running the catalog call -------------------------------------------------------

int query_catalog(STMT* s, int function, const CATALOG_ARGS* a) {
    CATALOG_EXEC* exec = current_catalog(s);
    if (!exec || !exec->iterator) return general_error(s, "no catalog result to run");
    // Counted up only after a name is copied, so the count does not cover an entry that has no
    // text when memory runs out.
    exec->exact_count = 0;
    // At most six names are taken over. They are copied into the statement's pool because without
    // a sort the rows are filtered in later fetches, when the caller's arguments may be gone.
    for (int i = 0; i < a->exact_count && i < 6; ++i) {
        char* text = tv_mem_strdup(s->stmt_pool, a->exact[i].text ? a->exact[i].text : "");
        if (!text) {
            post_error(s->diag, "HY001", "Memory allocation error");
            return -1;
        }
        exec->exact_columns[exec->exact_count] = a->exact[i].column;
        exec->exact_texts[exec->exact_count++] = text;
    }
    DAL_ITERATOR* it = exec->iterator;
    auto t = [a](int i) { return text_of(a, i); };
    auto l = [a](int i) { return length_of(a, i); };
    DAL_RESULT r;
    // Texts are handed over in slot order, but the use of the numbers depends on the function:
    // SQLSpecialColumns takes number 0 before the names and 1 and 2 after them, SQLStatistics
    // takes 0 and 1 after them. Whoever fills CATALOG_ARGS must keep to these places.
    switch (function) {
        case SQL_API_SQLCOLUMNS: r = DALColumns(it, t(0), l(0), t(1), l(1), t(2), l(2), t(3), l(3)); break;
        case SQL_API_SQLGETTYPEINFO: r = DALGetTypeInfo(it, a->numbers[0]); break;
        case SQL_API_SQLSPECIALCOLUMNS:
            r = DALSpecialColumns(it, a->numbers[0], t(0), l(0), t(1), l(1), t(2), l(2), a->numbers[1], a->numbers[2]);
            break;
        case SQL_API_SQLSTATISTICS:
            r = DALStatistics(it, t(0), l(0), t(1), l(1), t(2), l(2), a->numbers[0], a->numbers[1], -1);
            break;
        case SQL_API_SQLTABLES: r = DALTables(it, t(0), l(0), t(1), l(1), t(2), l(2), t(3), l(3)); break;
        case SQL_API_SQLCOLUMNPRIVILEGES:
            r = DALColumnPrivileges(it, t(0), l(0), t(1), l(1), t(2), l(2), t(3), l(3));
            break;
        case SQL_API_SQLFOREIGNKEYS:
            r = DALForeignKeys(it, t(0), l(0), t(1), l(1), t(2), l(2), t(3), l(3), t(4), l(4), t(5), l(5));
            break;
        case SQL_API_SQLPRIMARYKEYS: r = DALPrimaryKeys(it, t(0), l(0), t(1), l(1), t(2), l(2)); break;
        case SQL_API_SQLPROCEDURECOLUMNS:
            r = DALProcedureColumns(it, t(0), l(0), t(1), l(1), t(2), l(2), t(3), l(3));
            break;
        case SQL_API_SQLPROCEDURES: r = DALProcedures(it, t(0), l(0), t(1), l(1), t(2), l(2)); break;
        case SQL_API_SQLTABLEPRIVILEGES: r = DALTablePrivileges(it, t(0), l(0), t(1), l(1), t(2), l(2)); break;
        default: return -1;
    }
    // After an error there is nothing to sort. Without a sort the call's own result goes back, and
    // the rows are read later through fetch_tables.
    if (r == DAL_ERROR || !exec->sort) return r;
    // A call that answers with information, or that a named link answered
    // "not found", still goes through the sort: the rows keep the ODBC order
    // and reach the bound columns.
    int sorted = sort_rows(s, exec);
    if (sorted == -1) return -1;
    // Information from the call or from any row makes the result 1. Otherwise the call's own
    // result is kept, so a DAL_NOT_FOUND is still returned after a sort without incident.
    return r == DAL_INFO || sorted == 1 ? 1 : r;
}

// ---- Row functions ---------------------------------------------------------------------

namespace {

// True when the current row holds every exact name its call asked for.
bool holds_exact_names(STMT* s, const CATALOG_EXEC* exec) {
    // Without exact names the loop does not run and every row passes.
    for (int i = 0; i < exec->exact_count; ++i) {
        const int column = exec->exact_columns[i];
        // A column number outside the result restricts nothing.
        if (column < 1 || column > s->ird->count) continue;
        const VALUE* v = s->ird->records[column].value;
        // A NULL value does not match any exact name, not even an empty one. The comparison below
        // is by bytes, so upper and lower case differ.
        if (!v || v->indicator == SQL_NULL_DATA || v->type != VT_CHAR || !v->data.s) return false;
        if (std::strcmp(v->data.s, exec->exact_texts[i]) != 0) return false;
    }
    return true;
}

int fetch_catalog_row(STMT* s, CATALOG_EXEC* exec);

}  // namespace

// Reads rows from the iterator until one holds the exact names. The orientation and offset are
// ignored, as the iterator is read only forwards. On 0 or 1 the row is in the descriptor's values;
// SQL_NO_DATA is the end and -1 a failure.
int fetch_tables(STMT* s, int, SQLLEN, NODE*) {
    CATALOG_EXEC* exec = current_catalog(s);
    if (!exec || !exec->iterator) return general_error(s, "no catalog result to read");
    for (;;) {
        int rc = fetch_catalog_row(s, exec);
        // End of data and errors leave at once, as there is no row to compare. Each pass
        // overwrites the values of the row that was passed over.
        if (rc != 0 && rc != 1) return rc;
        if (holds_exact_names(s, exec)) return rc;
    }
}

namespace {

// Moves the iterator on by one row and reads every column into the value of its record: text
// through the record's buffer, the rest as 32-bit numbers. A 1 means that the fetch or one of the
// columns came with information.
int fetch_catalog_row(STMT* s, CATALOG_EXEC* exec) {
    DAL_RESULT fetched = DALFetch(exec->iterator);
    if (fetched == DAL_NO_DATA) return SQL_NO_DATA;
    if (fetched != DAL_OK && fetched != DAL_INFO) return -1;
    bool info = fetched == DAL_INFO;
    DESC* ird = s->ird;
    for (int i = 1; i <= ird->count; ++i) {
        DESCREC* r = &ird->records[i];
        VALUE* v = r->value;
        if (!v) return general_error(s, "catalog column has no value");
        SQLLEN length = 0;
        DAL_RESULT got;
        if (is_text_type(r->concise_type)) {
            auto* buffer = static_cast<char*>(r->data_ptr);
            got = DALGetData(exec->iterator, i, SQL_C_CHAR, buffer, r->octet_length + 1, &length);
            v->type = VT_CHAR;
            if (got == DAL_OK || got == DAL_INFO) {
                // The value is what the link wrote, never more than the
                // column holds.
                SQLLEN n = length < 0 ? 0 : std::min<SQLLEN>(length, r->octet_length);
                // Ends the value at the first zero byte within the limit, so that its length
                // agrees with the C string. A reported length of 300 in a column of 254 gives at
                // most 254; if the text stops after 200 bytes, n is 200.
                n = static_cast<SQLLEN>(strnlen(buffer, static_cast<size_t>(n)));
                buffer[n] = '\0';
                v->data.s = buffer;
                v->length = n;
            }
        } else {
            // Starts at 0, so the value holds a defined number even when the link writes none
            // because the column is NULL.
            int32_t number = 0;
            got = DALGetData(exec->iterator, i, SQL_C_LONG, &number, sizeof number, &length);
            v->type = VT_INTEGER;
            v->data.i = number;
            v->length = sizeof number;
        }
        // The value object is used again for each row, so what reading the last row left here has
        // to be cleared.
        v->read_offset = 0;
        if (got == DAL_ERROR) return -1;
        if (got == DAL_INFO) {
            // The link cut the value to the column's length: said once.
            if (!has_record(s->diag, "01004")) post_warning(s->diag, "01004", "String data, right truncated");
            info = true;
        }
        // DAL_ERROR has returned already; any other result without data makes just this column
        // NULL and the row goes on.
        if (got != DAL_OK && got != DAL_INFO) length = SQL_NULL_DATA;
        // SQL_NO_TOTAL gives no usable length, so such a value is treated as NULL too.
        if (length == SQL_NULL_DATA || length == SQL_NO_TOTAL) {
            v->indicator = SQL_NULL_DATA;
            v->length = 0;
        } else {
            v->indicator = 0;
        }
    }
    return info ? 1 : 0;
}

}  // namespace

// Row function once the rows are sorted. It reads the next record into the same buffer that
// row_to_sort_record filled and unpacks it in the same column order. The orientation and offset
// are ignored here as well.
int fetch_table_from_sort(STMT* s, int, SQLLEN, NODE*) {
    CATALOG_EXEC* exec = current_catalog(s);
    if (!exec || !exec->sort) return general_error(s, "no catalog result to read");
    int got = SORTget(exec->sort, exec->sort_record);
    if (got == SORT_END) return SQL_NO_DATA;
    if (got != SORT_OK) return sort_error(s, exec->sort, got);
    DESC* ird = s->ird;
    auto* record = static_cast<unsigned char*>(exec->sort_record);
    int64_t offset = 0;
    for (int i = 1; i <= ird->count; ++i) {
        DESCREC* r = &ird->records[i];
        if (!r->value || dm_to_value(record + offset, r->value, ird->record_pool) == -1) {
            post_error(s->diag, "HY001", "Memory allocation error");
            return -1;
        }
        // Must advance by the same size as when the record was written; a difference in one column
        // would misplace all the columns after it.
        offset += field_size(r);
    }
    // The copy to the bound columns is made here and not in fetch_tables, because sort_rows runs
    // that function over the whole result before the application has asked for a row.
    return copy_ird_to_ard(s);
}

// ---- Catalog results of internal statements ----------------------------------------------

int set_up_internal_catalog(STMT* s, CatalogSetup which, const char* catalog, const char* schema, const char* table) {
    // Starts without restrictions, so SETUP_TABLES, SETUP_COLUMNS and SETUP_TABLE_PRIVILEGES ask
    // for everything and ignore the names passed in.
    CATALOG_ARGS a = no_arguments();
    switch (which) {
        case SETUP_TABLES: return setup_and_query(s, SQL_API_SQLTABLES, a);
        case SETUP_EMPTY_TABLES:
            // Slot 3 is the table type argument of SQLTables. The length is written out and must
            // fit the literal: 12 characters here, 4 for VIEW.
            a.texts[3] = CATALOG_TEXT{"EMPTY TABLES", 12};
            return setup_and_query(s, SQL_API_SQLTABLES, a);
        case SETUP_VIEWS:
            a.texts[3] = CATALOG_TEXT{"VIEW", 4};
            return setup_and_query(s, SQL_API_SQLTABLES, a);
        case SETUP_COLUMNS: return setup_and_query(s, SQL_API_SQLCOLUMNS, a);
        case SETUP_TABLE_PRIVILEGES: return setup_and_query(s, SQL_API_SQLTABLEPRIVILEGES, a);
        // Both need the table's full name and share its set-up. The index listing also needs its
        // two numbers, where SQL_INDEX_ALL asks for indexes that are not unique as well.
        case SETUP_COLUMN_PRIVILEGES:
        case SETUP_INDEXES:
            a.texts[0] = nts(catalog);
            a.texts[1] = nts(schema);
            a.texts[2] = nts(table);
            if (which == SETUP_COLUMN_PRIVILEGES) return setup_and_query(s, SQL_API_SQLCOLUMNPRIVILEGES, a);
            a.numbers[0] = SQL_INDEX_ALL;
            a.numbers[1] = 0;
            return setup_and_query(s, SQL_API_SQLSTATISTICS, a);
    }
    return -1;
}

// ---- The current catalog -----------------------------------------------------------------

namespace {

// Column of the current row as text; false when it cannot be read.
bool read_name(STMT* s, int column, std::string* name) {
    char text[DAL_NAME_SIZE + 1] = {0};
    SQLLEN indicator = 0;
    int got = extract_data(s, column, SQL_C_CHAR, DEFAULT_SECONDS_PRECISION, text, sizeof text, &indicator, &indicator, 1);
    // A result of 1, success with information, still counts as read. A NULL column gives an empty
    // name, so callers need to test only for empty.
    if (got != 0 && got != 1) return false;
    *name = indicator == SQL_NULL_DATA ? std::string() : std::string(text);
    return true;
}

// Runs SQLTables on the internal statement; false when the call fails.
bool list_tables(STMT* s, const CATALOG_ARGS& args) {
    // get_current_catalog may list twice on one statement, first catalogs and then schemas, so
    // each listing begins by asking for a fresh pool.
    if (view_fresh_pool(s) == -1) return false;
    int r = setup_and_query(s, SQL_API_SQLTABLES, args);
    // query_catalog hands results of the multiplexor through, so DAL_ERROR has to be tested beside
    // -1. Other results count as a listing, which may turn out to have no rows.
    return r != -1 && r != DAL_ERROR;
}

// Reads the following rows until column holds a non-empty name.
bool next_non_empty(STMT* s, int column, std::string* name) {
    // Begins with the row after the current one and passes over names that are empty, NULL or
    // unreadable. It gives up at the end of the rows or at a failed fetch.
    for (;;) {
        int fetched = fetch_positioned(s, SQL_FETCH_NEXT, 0);
        if (fetched != 0 && fetched != 1) return false;
        if (read_name(s, column, name) && !name->empty()) return true;
    }
}

// An empty string, not a null pointer: SQLTables lists catalogs or schemas only when the other
// names are empty, while null would mean no restriction.
CATALOG_TEXT empty_text() { return CATALOG_TEXT{"", 0}; }

}  // namespace

// Finds the connection's current catalog by listing the catalogs on an internal statement, and may
// set no_catalogs and no_schemas on the way. Failures are not reported to the caller: if no first
// row can be read, the name becomes "CATALOG".
void get_current_catalog(DBC* dbc) {
    STMT* s = nullptr;
    std::string name;
    bool found = false;
    if (view_create_stmt(dbc, nullptr, &s) == 0) {
        CATALOG_ARGS catalogs = no_arguments();
        // In SQLTables, "%" as catalog with empty schema, table and type asks for the list of
        // catalogs.
        catalogs.texts[0] = CATALOG_TEXT{"%", 1};
        catalogs.texts[1] = catalogs.texts[2] = catalogs.texts[3] = empty_text();
        if (list_tables(s, catalogs)) {
            int fetched = fetch_positioned(s, SQL_FETCH_NEXT, 0);
            // Also true for a first row whose catalog is NULL; the name is empty then, and the
            // block below looks further.
            found = (fetched == 0 || fetched == 1) && read_name(s, 1, &name);
        }
        // The further search is skipped when catalog_schema_check is set, and an empty name is
        // then stored as it is.
        if (found && name.empty() && !dbc->catalog_schema_check) {
            // A first row without a name: the first named catalog, else
            // whether there are schemas at all.
            std::string later;
            if (next_non_empty(s, 1, &later)) {
                name = later;
            } else {
                // None of the rows had a name. found stays true, so the current catalog becomes an
                // empty string and not "CATALOG".
                dbc->no_catalogs = 1;
                CATALOG_ARGS schemas = no_arguments();
                // The same kind of listing for schemas: "%" now stands in slot 1, and the names
                // are read from column 2, TABLE_SCHEM. A listing that fails counts as having no
                // schemas.
                schemas.texts[0] = schemas.texts[2] = schemas.texts[3] = empty_text();
                schemas.texts[1] = CATALOG_TEXT{"%", 1};
                std::string schema;
                if (!list_tables(s, schemas) || !next_non_empty(s, 2, &schema)) dbc->no_schemas = 1;
            }
        }
        // Runs whenever the statement was created, whether or not the listing worked. The name is
        // held in a string of its own and outlives the statement.
        view_release_stmt(s);
    }
    // The new copy is made before the old one is freed, so the connection keeps its previous
    // catalog name when memory runs out.
    char* copy = tv_mem_strdup(dbc->pool, found ? name.c_str() : "CATALOG");
    if (!copy) return;
    if (dbc->current_catalog) tv_mem_free(dbc->pool, dbc->current_catalog);
    dbc->current_catalog = copy;
}
