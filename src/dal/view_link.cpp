// Link 0: stored views. The view store lives in the configuration registry,
// which refuses every request, so no view is ever found: table lookups answer
// "not found" and catalog calls give no rows. The link keeps the ODBC version
// of its connection for the type information it answers.
#include <new>

#include "dal/dal.h"
#include "frame/handles.h"

namespace {

struct VIEW_LINK {
    DBC* dbc;
    DAL_SERVICE service;
    int32_t odbc_version;  // 2 or 3, set at Connect
};

struct VIEW_ITERATOR {
    STMT* stmt;
    VIEW_LINK* link;
    int32_t empty;  // the next Fetch reports the end
};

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
    return DAL_OK;
}

DAL_RESULT view_disconnect(void*) { return DAL_OK; }

DAL_RESULT view_table_info(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TABLEINFO*) {
    return DAL_NOT_FOUND;
}

DAL_RESULT view_column_info(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, int32_t,
                            DAL_COLUMNINFO*) {
    return DAL_NOT_FOUND;
}

void* view_open_iterator(STMT* stmt, void* h) {
    auto* it = new (std::nothrow) VIEW_ITERATOR{stmt, static_cast<VIEW_LINK*>(h), 1};
    if (!it && stmt) PostDalError(stmt, "ISO 9075", 0, "HY001", "Memory allocation error");
    return it;
}

void view_close_iterator(void* c) { delete static_cast<VIEW_ITERATOR*>(c); }
void view_reset_iterator(void* c) { static_cast<VIEW_ITERATOR*>(c)->empty = 1; }
DAL_RESULT view_fetch(void*) { return DAL_NO_DATA; }

DAL_RESULT view_empty(void* c) {
    static_cast<VIEW_ITERATOR*>(c)->empty = 1;
    return DAL_OK;
}

DAL_RESULT view_tables(void* c, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t) {
    return view_empty(c);
}
DAL_RESULT view_columns(void* c, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t) {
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

DAL_RESULT view_get_data(void*, int32_t, int32_t, void*, SQLLEN, SQLLEN* length) {
    if (length) *length = SQL_NULL_DATA;
    return DAL_NO_DATA;
}

DAL_RESULT view_start_query(void*, DAL_TABLEINFO*, DAL_COLUMNINFO*, int32_t*, int32_t, RESTRICTION**) {
    return DAL_NOT_FOUND;
}

DAL_RESULT view_type_info(void* c, int32_t) { return view_empty(c); }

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
    auto* it = static_cast<VIEW_ITERATOR*>(c);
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

const DAL_LINK_OPS view_link_ops = {
    view_open,           view_close,          view_connect,         view_disconnect,
    nullptr,             nullptr,             view_table_info,      view_column_info,
    view_open_iterator,  view_close_iterator, view_reset_iterator,  view_fetch,
    view_tables,         view_columns,        view_columns,         view_primary_keys,
    view_special_columns, view_statistics,    view_foreign_keys,    view_primary_keys,
    view_get_data,       view_start_query,    view_type_info,       view_refuse_ddl,
    view_create_index,   view_drop_table,     view_drop_index,      view_pk_info,
    view_fetch_row,      view_insert,         view_delete,          view_update,
    view_transaction,    view_end_transaction, view_permissions,    view_permissions,
    view_drop_column,    view_add_column,     nullptr,              nullptr,
    nullptr,             nullptr,             nullptr,              nullptr,
    nullptr,             nullptr,             nullptr,              nullptr,
    nullptr,
};
