// The view store: view texts kept in the configuration registry. The
// registry refuses every request, so saving ends with "Unable to create view"
// and reading finds nothing.
#include <cstdio>
#include <cstring>
#include <string>

#include "dal/internal_stmt.h"
#include "dal/views.h"
#include "frame/connect.h"
#include "frame/desc_records.h"
#include "sql/parser.h"
#include "sql/validated.h"
#include "support/strcopy.h"

namespace {

// Saves, reads, lists and removes view texts kept as registry keys, and removes the views that
// read a dropped table. Removal and dropping share one search: walk the store, prepare a stored
// text on an internal statement, look through its parsed queries for the table, and remove the
// first view that matches. That removal runs the same search for its own view, so dependent views
// go before the views they read. Keys are opened from the top down and closed from the bottom up,
// and a walk keeps its open keys and positions between calls until it is closed.
constexpr const char* kNoName = "$$NONAME$$";
constexpr int kRegString = 1;
constexpr int kRegInteger = 4;

void general_error(STMT* s, const char* text) {
    if (!s) return;
    SetReturnCode(s->diag, SQL_ERROR);
    PostError(s->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY000", "General error: %s", text);
}

// Null and empty both become the placeholder, so they lead to the same key. view_store_enum turns
// the placeholder back into an empty string.
const char* part_or_noname(const char* part) { return part && *part ? part : kNoName; }

REGISTRY* config_of(DBC* dbc) { return dbc && dbc->env ? dbc->env->config : nullptr; }

// Opens "views" / catalog / schema / view; the keys opened are in keys[0..3].
// false when one is missing (the opened ones are closed again).
bool open_view_key(REGISTRY* config, const char* catalog, const char* schema, const char* view, void* keys[4]) {
    const char* names[4] = {"views", part_or_noname(catalog), part_or_noname(schema), view};
    void* parent = nullptr;
    for (int i = 0; i < 4; ++i) {
        keys[i] = nullptr;
        if (reg_open_key(config, parent, names[i], &keys[i]) != 0) {
            // Closes what was opened, deepest first: a failure at i = 2 closes keys[1], then
            // keys[0]. The closed handles stay in the array, so a caller must not pass it to
            // close_keys after false.
            for (int j = i - 1; j >= 0; --j) reg_close_key(config, keys[j]);
            return false;
        }
        parent = keys[i];
    }
    return true;
}

// Null entries are skipped, so it also serves a partly opened set, or one whose last key was
// closed earlier and set to null.
void close_keys(REGISTRY* config, void* keys[4]) {
    for (int j = 3; j >= 0; --j)
        if (keys[j]) reg_close_key(config, keys[j]);
}

// Collects the printed text of a query.
int append_fragment(const char* fragment, void* user) {
    static_cast<std::string*>(user)->append(fragment);
    return 0;
}

// True when the query (its FROM items, derived tables, sub-queries and UNION
// members) reads the table of that link and names.
bool query_reads(const QUERY_SPEC* q, const DAL_TABLEINFO& t, int depth) {
    // The depth limit ends the recursion. Sub-queries, derived tables and UNION members each add
    // one to it.
    if (!q || depth > 64) return false;
    for (int32_t i = 0; i < q->table_count; ++i) {
        const TABLE_SLOT* slot = q->tables ? q->tables[i] : nullptr;
        if (!slot || slot->info.pass_through) continue;
        // Link, catalog, schema and table must all agree, and strcmp makes the names
        // case-sensitive.
        if (slot->info.link_index == t.link_index && std::strcmp(slot->info.catalog, t.catalog) == 0 &&
            std::strcmp(slot->info.schema, t.schema) == 0 && std::strcmp(slot->info.table, t.table) == 0)
            return true;
    }
    for (LIST* list : {q->derived, q->subqueries})
        for (void* x : ListItems(list))
            if (query_reads(static_cast<const QUERY_SPEC*>(x), t, depth + 1)) return true;
    return query_reads(q->next_member, t, depth + 1);
}

// True when the stored view's text reads the table.
bool view_reads(STMT* caller, const char* catalog, const char* schema, const char* view, const DAL_TABLEINFO& t) {
    // get_sql needs a buffer of the full VIEW_SQL_SIZE. The string keeps that size afterwards, so
    // the text is passed on with c_str() and ends at its first zero byte.
    std::string sql(VIEW_SQL_SIZE, '\0');
    if (!get_sql(caller->dbc, catalog, schema, view, sql.data(), nullptr)) return false;
    STMT* internal = nullptr;
    if (view_create_stmt(caller->dbc, caller, &internal) != 0) return false;
    DIAG_HEADER* own = internal->diag;
    // Lends the caller's diagnostics to the internal statement while the text is prepared. Its own
    // header must be put back before the release, so that the statement does not go away holding
    // the caller's.
    internal->diag = caller->diag;
    bool reads = false;
    VALIDATED_LIST* validated = nullptr;
    if (view_prepare_stmt(internal, sql.c_str(), &validated) == 0 && validated)
        for (void* x : ListItems(validated->records))
            if (node_kind(x) == VK_QUERY_SPEC && query_reads(static_cast<const QUERY_SPEC*>(x), t, 0)) reads = true;
    internal->diag = own;
    view_release_stmt(internal);
    return reads;
}

// Removes the first stored view (other than the table itself) that reads the
// table; true when one was removed (the walk must start again).
bool remove_one_reader(STMT* s, const DAL_TABLEINFO& t) {
    VIEW_STORE_WALK walk{};
    char catalog[VIEW_NAME_SIZE], schema[VIEW_NAME_SIZE], view[VIEW_NAME_SIZE];
    bool removed = false;
    for (int mode = 0; view_store_enum(&walk, s->dbc, catalog, schema, view, mode) == 1; mode = 1) {
        // A view being removed must not count as its own reader, or the search would pick the very
        // view whose removal is under way.
        const bool itself = t.link_index == DAL_LINK_VIEWS && std::strcmp(catalog, t.catalog) == 0 &&
                            std::strcmp(schema, t.schema) == 0 && std::strcmp(view, t.table) == 0;
        if (itself || !view_reads(s, catalog, schema, view, t)) continue;
        // The walk is closed before the removal, because the removal deletes a key at a level the
        // walk is counting through and its positions may no longer fit.
        view_store_enum(&walk, s->dbc, nullptr, nullptr, nullptr, 2);
        // Behaviour 1 makes the removal recursive. If v3 reads v2 and v2 reads v1, removing v1
        // finds v2, whose removal first finds v3; they go in the order v3, v2, v1.
        DALRemoveView(s, catalog, schema, view, 1);
        removed = true;
        break;
    }
    if (!removed) view_store_enum(&walk, s->dbc, nullptr, nullptr, nullptr, 2);
    return removed;
}

}  // namespace

// ---- The view store ------------------------------------------------------------------

int get_sql(DBC* dbc, const char* catalog, const char* schema, const char* view, char* sql, char* names) {
    REGISTRY* config = config_of(dbc);
    void* keys[4];
    // open_view_key has closed its own keys when it fails, so this return leaves nothing open.
    if (!sql || !view || !open_view_key(config, catalog, schema, view, keys)) return 0;
    int type = kRegString, length = VIEW_SQL_SIZE;
    bool ok = reg_query_value(config, keys[3], "sql", &type, sql, &length) == 0;
    if (ok) sql[VIEW_SQL_SIZE - 1] = '\0';
    if (ok && names) {
        int32_t count = 0;
        type = kRegInteger;
        length = sizeof count;
        // A view without a readable name_count still counts as found, with no column names.
        if (reg_query_value(config, keys[3], "name_count", &type, &count, &length) != 0) count = 0;
        if (count < 0) count = 0;
        // The limit keeps the entries and the closing empty one inside the caller's buffer: with
        // 128 names the terminator goes to entry 128, the last of the 129.
        if (count > VIEW_MAX_NAMES) count = VIEW_MAX_NAMES;
        for (int32_t i = 0; i < count && ok; ++i) {
            char key[32];
            std::snprintf(key, sizeof key, "name_%d", i);
            char* entry = names + static_cast<size_t>(i) * VIEW_NAME_SIZE;
            type = kRegString;
            // Type and length are passed by address, so they are set again for each query.
            length = VIEW_NAME_SIZE;
            ok = reg_query_value(config, keys[3], key, &type, entry, &length) == 0;
            entry[VIEW_NAME_SIZE - 1] = '\0';
        }
        names[static_cast<size_t>(count) * VIEW_NAME_SIZE] = '\0';
    }
    close_keys(config, keys);
    return ok ? 1 : 0;
}

int DALSaveView(STMT* s, const VIEW_DEFINITION* view) {
    std::string sql;
    sql92_print_expression(view->query, append_fragment, &sql);
    // The size is checked before a key is opened, so this return has nothing to close.
    if (sql.size() > VIEW_SQL_SIZE) {
        general_error(s, "Unable to create view, query to large");
        return -1;
    }
    int32_t count = 0;
    for (void* x : ListItems(view->column_names)) {
        (void)x;
        ++count;
    }
    REGISTRY* config = config_of(s->dbc);
    const char* names[4] = {"views", part_or_noname(view->catalog), part_or_noname(view->schema), view->name};
    // All four start as null because the steps below may stop early, and close_keys then closes
    // just those that were opened.
    void* keys[4] = {nullptr, nullptr, nullptr, nullptr};
    bool ok = reg_open_key(config, nullptr, names[0], &keys[0]) == 0;
    // The "views" key must already exist, as it is opened and not created. The levels below it are
    // created one under the other, and the loop stops at the first failure.
    for (int i = 1; ok && i < 4; ++i) ok = reg_create_key(config, keys[i - 1], names[i], &keys[i]) == 0;
    const char* failure = "Unable to create view";
    // The stored length includes the terminating zero: a text of 20 bytes is written as 21.
    if (ok) ok = reg_set_value(config, keys[3], "sql", kRegString, sql.c_str(), static_cast<int>(sql.size() + 1)) == 0;
    if (ok && count > VIEW_MAX_NAMES) {
        ok = false;
        failure = "Unable to create view, too many names";
    }
    if (ok) ok = reg_set_value(config, keys[3], "name_count", kRegInteger, &count, sizeof count) == 0;
    int32_t i = 0;
    for (void* x : ListItems(view->column_names)) {
        if (!ok) break;
        const char* name = static_cast<const char*>(x);
        char key[32];
        std::snprintf(key, sizeof key, "name_%d", i++);
        ok = reg_set_value(config, keys[3], key, kRegString, name, static_cast<int>(std::strlen(name) + 1)) == 0;
    }
    close_keys(config, keys);
    if (ok) return 0;
    general_error(s, failure);
    return -1;
}

int DALRemoveView(STMT* s, const char* catalog, const char* schema, const char* view, int32_t behaviour) {
    if (behaviour == 0 || behaviour == 1) {
        // Describes the view as a table of the views link, the form in which query_reads finds it
        // in another view's FROM items.
        DAL_TABLEINFO t{};
        copy_fixed(t.catalog, sizeof t.catalog, catalog ? catalog : "");
        copy_fixed(t.schema, sizeof t.schema, schema ? schema : "");
        copy_fixed(t.table, sizeof t.table, view ? view : "");
        t.link_index = DAL_LINK_VIEWS;
        while (remove_one_reader(s, t)) {
        }
    }
    REGISTRY* config = config_of(s->dbc);
    void* keys[4];
    if (!view || !open_view_key(config, catalog, schema, view, keys)) return -1;
    // Without a "sql" value the remaining deletions are skipped and the result is -1.
    bool ok = reg_delete_value(config, keys[3], "sql") == 0;
    int32_t count = 0;
    int type = kRegInteger, length = sizeof count;
    // The count must be read before name_count is deleted, since it tells which name values exist:
    // 3 means name_0 to name_2.
    if (ok && reg_query_value(config, keys[3], "name_count", &type, &count, &length) != 0) count = 0;
    for (int32_t i = 0; ok && i < count && i < VIEW_MAX_NAMES; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "name_%d", i);
        if (reg_delete_value(config, keys[3], key) != 0) {
            general_error(s, "Unable to create view");
            close_keys(config, keys);
            return -1;
        }
    }
    if (ok) ok = reg_delete_value(config, keys[3], "name_count") == 0;
    // The view's own key is closed before its parent deletes it by name. Setting it to null keeps
    // close_keys from closing it twice.
    reg_close_key(config, keys[3]);
    keys[3] = nullptr;
    if (ok) ok = reg_delete_key(config, keys[2], view) == 0;
    close_keys(config, keys);
    return ok ? 0 : -1;
}

int drop_matching_view(STMT* s, const DAL_TABLEINFO* dropped) {
    if (!dropped || dropped->link_index == 0) return 0;
    // The search starts afresh after each removal, until a full walk finds no reader.
    while (remove_one_reader(s, *dropped)) {
    }
    return 0;
}

int view_store_enum(VIEW_STORE_WALK* w, DBC* dbc, char* catalog, char* schema, char* view, int mode) {
    if (mode == 2) {
        // Closed keys are set to null, so closing a walk twice does nothing the second time. Mode
        // 0 relies on this too, and therefore needs a walk that was zeroed or used before.
        for (int i = 3; i >= 0; --i) {
            if (w->keys[i]) reg_close_key(w->config, w->keys[i]);
            w->keys[i] = nullptr;
        }
        return 0;
    }
    if (mode == 0) {
        view_store_enum(w, dbc, nullptr, nullptr, nullptr, 2);
        w->config = config_of(dbc);
        w->positions[0] = w->positions[1] = w->positions[2] = 0;
        if (reg_open_key(w->config, nullptr, "views", &w->keys[0]) != 0) {
            w->keys[0] = nullptr;
            return 0;
        }
    }
    if (!w->keys[0]) return 0;
    char* names[3] = {w->catalog, w->schema, w->view};
    // Descend from the deepest open level; a level that is used up is closed
    // and its parent moves on.
    int level = w->keys[2] ? 2 : (w->keys[1] ? 1 : 0);
    while (level >= 0) {
        char name[VIEW_NAME_SIZE] = {0};
        // The position moves on even when the key found cannot be opened, so the walk passes over
        // it. After the first view of a schema positions[2] is 1, where the next call resumes.
        if (reg_enum_key(w->config, w->keys[level], w->positions[level]++, name, VIEW_NAME_SIZE) != 0) {
            // At the end "views" itself stays open; a call with mode 2 closes it.
            if (level == 0) return 0;
            reg_close_key(w->config, w->keys[level]);
            w->keys[level] = nullptr;
            --level;
            continue;
        }
        // The caller sees an empty name for the placeholder, while the raw name is kept for
        // opening the key below.
        copy_fixed(names[level], VIEW_NAME_SIZE, std::strcmp(name, kNoName) == 0 ? "" : name);
        if (level == 2) {
            // The caller may pass the walk's own buffers, which already hold the names and are not
            // copied onto themselves.
            if (catalog && catalog != w->catalog) copy_fixed(catalog, VIEW_NAME_SIZE, w->catalog);
            if (schema && schema != w->schema) copy_fixed(schema, VIEW_NAME_SIZE, w->schema);
            if (view && view != w->view) copy_fixed(view, VIEW_NAME_SIZE, w->view);
            return 1;
        }
        if (reg_open_key(w->config, w->keys[level], name, &w->keys[level + 1]) != 0) {
            w->keys[level + 1] = nullptr;
            continue;
        }
        w->positions[level + 1] = 0;
        ++level;
    }
    return 0;
}
