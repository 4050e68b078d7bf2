// The view store, which the view link reads and CREATE VIEW, DROP VIEW and
// DROP TABLE change. Internal statements are in dal/internal_stmt.h, the
// SQLGetTypeInfo tables in dal/type_tables.h.
//
// The view store lives in the configuration registry under "views" /
// catalog / schema / view name (an empty part is stored as "$$NONAME$$"),
// with the values "sql", "name_count" and "name_%d". The registry refuses
// every request, so no view is ever stored or found.
#pragma once
#include <cstdint>

#include "dal/dal.h"
#include "frame/handles.h"

struct NODE;
struct LIST;

// ---- The view store ---------------------------------------------------------

enum { VIEW_SQL_SIZE = 16384, VIEW_MAX_NAMES = 128, VIEW_NAME_SIZE = 128 };

// What CREATE VIEW stores: the view's names, its query and its column names
// (IDENTIFIER texts as char*, may be none).
struct VIEW_DEFINITION {
    const char* catalog;
    const char* schema;
    const char* name;
    NODE* query;
    LIST* column_names;
};

// Reads a view's SQL text (buffer of VIEW_SQL_SIZE bytes) and, when names is
// given, its column names as consecutive VIEW_NAME_SIZE-byte entries ended by
// an empty one (room for VIEW_MAX_NAMES + 1 entries). 1 found, 0 not.
int get_sql(DBC* dbc, const char* catalog, const char* schema, const char* view, char* sql, char* names);
// Stores a view. 0, or -1 with HY000 posted on stmt.
int DALSaveView(STMT* stmt, const VIEW_DEFINITION* view);
// Removes a view; with behaviour 0 or 1 the views that use it first. 0 or -1.
int DALRemoveView(STMT* stmt, const char* catalog, const char* schema, const char* view, int32_t behaviour);
// Removes every stored view whose query reads the dropped table. 0.
int drop_matching_view(STMT* stmt, const DAL_TABLEINFO* dropped);

// Walks the store in catalog, schema, view order: mode 0 first, 1 next, 2
// close. 1 with the three names (VIEW_NAME_SIZE bytes each), 0 at the end.
struct VIEW_STORE_WALK {
    void* keys[4];       // "views", catalog, schema, view
    int32_t positions[3];
    char catalog[VIEW_NAME_SIZE];
    char schema[VIEW_NAME_SIZE];
    char view[VIEW_NAME_SIZE];
    REGISTRY* config;
};
int view_store_enum(VIEW_STORE_WALK* walk, DBC* dbc, char* catalog, char* schema, char* view, int mode);
