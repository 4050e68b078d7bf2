// Link 1: the INFO_SCHEMA tables. This is the link's connection life cycle
// and its refusals; it answers no table yet, so lookups go on to the next
// link and catalog calls give no rows from it.
#include <new>
#include <string>

#include "dal/dal.h"
#include "frame/handles.h"

namespace {

struct INFO_LINK {
    DBC* dbc;
    DAL_SERVICE service;
    std::string dsn;  // any length
};

struct INFO_ITERATOR {
    STMT* stmt;
    INFO_LINK* link;
    int32_t table_code;  // -1 until a query starts
    int32_t no_rows;
};

DAL_RESULT info_open(DBC* dbc, void** h, DAL_SERVICE service, const char* dsn) {
    INFO_LINK* link = nullptr;
    try {
        link = new INFO_LINK{dbc, service, dsn ? dsn : ""};
    } catch (const std::bad_alloc&) {
        return DAL_ERROR;
    }
    *h = link;
    return DAL_OK;
}

DAL_RESULT info_close(void* h) {
    delete static_cast<INFO_LINK*>(h);
    return DAL_OK;
}

DAL_RESULT info_connect(void*, CONN_ATTR_LIST*, void*, char* out, int32_t) {
    if (out) out[0] = '\0';
    return DAL_OK;
}

DAL_RESULT info_disconnect(void*) { return DAL_OK; }

DAL_RESULT info_table_info(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TABLEINFO*) {
    return DAL_NOT_FOUND;
}

DAL_RESULT info_column_info(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, int32_t,
                            DAL_COLUMNINFO*) {
    return DAL_NOT_FOUND;
}

void* info_open_iterator(STMT* stmt, void* h) {
    auto* it = new (std::nothrow) INFO_ITERATOR{stmt, static_cast<INFO_LINK*>(h), -1, 0};
    if (!it && stmt) PostDalError(stmt, "ISO 9075", 0, "HY001", "Memory allocation error");
    return it;
}

void info_close_iterator(void* c) { delete static_cast<INFO_ITERATOR*>(c); }
void info_reset_iterator(void*) {}

DAL_RESULT info_fetch(void*) { return DAL_NO_DATA; }

// The information-schema tables never appear in catalog results.
DAL_RESULT info_no_rows(void* c) {
    static_cast<INFO_ITERATOR*>(c)->no_rows = 1;
    return DAL_OK;
}
DAL_RESULT info_tables(void* c, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t) {
    return info_no_rows(c);
}
DAL_RESULT info_columns(void* c, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t) {
    return info_no_rows(c);
}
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

DAL_RESULT info_get_data(void*, int32_t, int32_t, void*, SQLLEN, SQLLEN* length) {
    if (length) *length = SQL_NULL_DATA;
    return DAL_NO_DATA;
}

DAL_RESULT info_start_query(void*, DAL_TABLEINFO*, DAL_COLUMNINFO*, int32_t*, int32_t, RESTRICTION**) {
    return DAL_ERROR;
}

DAL_RESULT info_type_info(void*, int32_t) { return DAL_OK; }

// Changes are refused without a diagnostic; CREATE INDEX is accepted and does nothing.
DAL_RESULT info_create_table(void*, DAL_TABLEINFO*, int32_t, void*, int32_t, void*, int32_t, void*) {
    return DAL_ERROR;
}
DAL_RESULT info_create_index(void*, DAL_TABLEINFO*, void*, int32_t, int32_t, void*) { return DAL_OK; }
DAL_RESULT info_drop_table(void*, DAL_TABLEINFO*) { return DAL_ERROR; }
DAL_RESULT info_drop_index(void*, DAL_TABLEINFO*, void*) { return DAL_ERROR; }
DAL_RESULT info_pk_info(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, int32_t, DAL_PKINFO*,
                        DAL_TABLEINFO*, void*) {
    return DAL_ERROR;
}
DAL_RESULT info_fetch_row(void*, DAL_TABLEINFO*, DAL_COLUMNINFO*, int32_t, RESTRICTION*, int32_t, void*) {
    return DAL_ERROR;
}
DAL_RESULT info_insert(void*, DAL_TABLEINFO*, int32_t, DAL_COLUMN_VALUE*, int64_t*, void*) { return DAL_ERROR; }
DAL_RESULT info_delete(void*, DAL_TABLEINFO*, int32_t, RESTRICTION*, int64_t*) { return DAL_ERROR; }
DAL_RESULT info_update(void*, DAL_TABLEINFO*, int32_t, RESTRICTION*, int32_t, DAL_COLUMN_VALUE*, int64_t*, void*) {
    return DAL_ERROR;
}
DAL_RESULT info_transaction(DBC*, void*) { return DAL_OK; }
DAL_RESULT info_end_transaction(DBC*, void*, int32_t) { return DAL_OK; }
DAL_RESULT info_privilege(void*, DAL_TABLEINFO*, void*) { return DAL_ERROR; }
DAL_RESULT info_drop_column(void*, DAL_TABLEINFO*, const char*, int32_t) { return DAL_ERROR; }
DAL_RESULT info_add_column(void*, DAL_TABLEINFO*, int32_t, void*) { return DAL_ERROR; }

}  // namespace

const DAL_LINK_OPS info_link_ops = {
    info_open,           info_close,          info_connect,         info_disconnect,
    nullptr,             nullptr,             info_table_info,      info_column_info,
    info_open_iterator,  info_close_iterator, info_reset_iterator,  info_fetch,
    info_tables,         info_columns,        info_columns,         info_primary_keys,
    info_special_columns, info_statistics,    info_foreign_keys,    info_primary_keys,
    info_get_data,       info_start_query,    info_type_info,       info_create_table,
    info_create_index,   info_drop_table,     info_drop_index,      info_pk_info,
    info_fetch_row,      info_insert,         info_delete,          info_update,
    info_transaction,    info_end_transaction, info_privilege,      info_privilege,
    info_drop_column,    info_add_column,     nullptr,              nullptr,
    nullptr,             nullptr,             nullptr,              nullptr,
    nullptr,             nullptr,             nullptr,              nullptr,
    nullptr,
};
