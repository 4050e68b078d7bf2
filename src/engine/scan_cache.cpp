// Kept rows of a base table scanned again and again (scan_cache.h).
#include "engine/scan_cache.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/join_index.h"
#include "engine/long_values.h"
#include "engine/optimiser.h"
#include "engine/select_internal.h"
#include "engine/sort.h"
#include "frame/handles.h"
#include "support/diag.h"
#include "support/engine_error.h"
#include "support/rowimage.h"

struct SCAN_CACHE {
    int32_t starts = 0;                  // scan starts on the link so far
    int32_t parameter_set = 0;           // the parameter set the rows were read with
    int64_t outer_rows = -2;             // whole_outer_rows, once found (-2 before)
    bool built = false;
    bool active = false;                 // the current scan delivers kept rows
    std::vector<RESTRICTION*> keys;      // "column = value of another table's row"
    std::vector<int> families;
    bool every_row = false;              // a key the index cannot compare
    std::unique_ptr<JoinKeyIndex> index;
    std::unique_ptr<KeptRows> rows;
    std::vector<int32_t> candidates;     // rows of the current scan
    size_t next = 0;
    bool all = false;                    // the current scan delivers every kept row
    int64_t next_all = 0;
    std::vector<unsigned char> image;    // scratch
};

namespace {

// Rows a link sends in one reply to a whole read (a server's usual page):
// looking rows up by key costs about a request each, reading the table a
// request per page.
constexpr int64_t kRowsPerPage = 1000;

struct OtherTables {
    const QUERY_SPEC* query;
    int table;
    bool found;
};

void find_other_table(NODE* node, void* user) {
    auto* w = static_cast<OtherTables*>(user);
    if (node_kind(node) != NODE_COLUMN_REF) return;
    const COLUMN_REF* ref = node_as<COLUMN_REF>(node);
    // A column of an enclosing query changes with its rows as well.
    if (ref->owner || ref->is_outer || ref->outer_reference || ref->slot != w->table) w->found = true;
}

// Whether a restriction's value comes from another table's row, of the query
// or of an enclosing one (it changes with the outer rows).
bool reads_other_table(const RESTRICTION* r, const QUERY_SPEC* query, int t) {
    if (!r->expression) return false;
    OtherTables w{query, t, false};
    inorder_traverse_expression(r->expression, find_other_table, &w);
    return w.found;
}

// The rows of the table just outside this one when that is the outermost
// table, a base table read whole (no restriction) whose link tells its
// size or one whose restrictions' rows its link counted; -1 otherwise.
int64_t whole_outer_rows(TABLE_CURSOR* cursor, STMT* stmt, EXEC* exec) {
    EXECLET* execlet = &exec->execlets[exec->current];
    const int n = exec->query->table_count;
    if (n < 2 || !execlet->ordered || execlet->ordered[n - 2] != cursor) return -1;
    TABLE_CURSOR* outer = execlet->ordered[n - 1];
    const RESTRICTION_LIST* restrictions = execlet->ordered_restrictions[n - 1];
    if (!outer->table->columns || outer->table->source) return -1;
    if (execlet->restriction && exec->query->or_restriction) return -1;
    // Filtered: the rows its link counted for its restrictions (the
    // outermost table has only constant ones), when it did.
    if (restrictions && restrictions->count > 0) return filtered_table_rows(exec->query, outer->slot);
    return reported_table_rows(stmt, outer->table);
}

// HY000 "General error: <text>" about a work file (native error 10004); -1.
int work_file_error(DIAG_HEADER* diag, const char* text) { return select_general_error(diag, 10004, text); }

// ---- Row images: [length][field] per used column, then the row identifier.
// A long value's length is kLongField, and its bytes follow as long_values.h
// keeps them.

constexpr uint32_t kLongField = UINT32_MAX;

bool is_long(const VALUE* v) { return v->type == VT_LONG_CHAR || v->type == VT_LONG_BINARY; }

void put_bytes(std::vector<unsigned char>* out, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    out->insert(out->end(), p, p + n);
}

template <class F>
void for_each_used(TABLE_CURSOR* cursor, F f) {
    TABLE_SLOT* slot = cursor->table;
    const bool listed = cursor->used_columns != nullptr;
    const int count = listed ? cursor->used_count : (slot->columns ? slot->info.column_count : 0);
    for (int i = 0; i < count; ++i) {
        const int c = listed ? cursor->used_columns[i] : i;
        if (slot->columns[c].used) f(c);
    }
}

// The current row of the table as an image: false when a deferred value
// could not be read or a field did not fit; *why then says why when a long
// value's work file failed.
bool make_image(TABLE_CURSOR* cursor, QUERY_SPEC* query, std::vector<unsigned char>* out, const char** why) {
    out->clear();
    VALUE** values = query->column_values[cursor->slot];
    bool ok = true;
    for_each_used(cursor, [&](int c) {
        VALUE* v = values[c];
        if (!v || !ok) return;
        if (v->deferred && deferred_read(v) == -1) {
            ok = false;
            return;
        }
        if (is_long(v)) {
            put_bytes(out, &kLongField, sizeof kLongField);
            if (!append_long_value(v, out)) {
                ok = false;
                *why = long_buffer_failure(v->longbuf);
            }
            return;
        }
        const int64_t room = value_dm_room(v);
        const uint32_t length = static_cast<uint32_t>(room);
        const size_t at = out->size();
        put_bytes(out, &length, sizeof length);
        out->resize(at + sizeof length + static_cast<size_t>(room));
        if (value_to_dm(out->data() + at + sizeof length, v, room) != 0) ok = false;
    });
    const VALUE* id = query->row_ids ? query->row_ids[cursor->slot] : nullptr;
    if (id) {
        const int32_t head[2] = {id->type, id->indicator};
        put_bytes(out, head, sizeof head);
        if (id->type == VT_CHAR && id->data.s) put_bytes(out, id->data.s, 33);
        else put_bytes(out, &id->data.i, sizeof id->data.i);
    }
    return ok;
}

// The row of an image back into the query's values: false when it holds no
// such row or a long value cannot be kept (*why then says why when its work
// file failed).
bool restore_image(TABLE_CURSOR* cursor, QUERY_SPEC* query, const std::vector<unsigned char>& image,
                   const char** why) {
    VALUE** values = query->column_values[cursor->slot];
    size_t at = 0;
    bool ok = true;
    for_each_used(cursor, [&](int c) {
        VALUE* v = values[c];
        if (!v || !ok) return;
        uint32_t length = 0;
        if (at + sizeof length > image.size()) {
            ok = false;
            return;
        }
        std::memcpy(&length, image.data() + at, sizeof length);
        at += sizeof length;
        if (length == kLongField) {
            if (!is_long(v) || !restore_long_value(image.data(), image.size(), &at, v->longbuf)) {
                ok = false;
                if (is_long(v)) *why = long_buffer_failure(v->longbuf);
            } else {
                v->indicator = v->longbuf->is_null ? -1 : 0;
            }
            v->deferred = 0;
            return;
        }
        if (at + length > image.size() || dm_to_value(image.data() + at, v) != 0) ok = false;
        v->deferred = 0;
        at += length;
    });
    VALUE* id = query->row_ids ? query->row_ids[cursor->slot] : nullptr;
    if (ok && id) {
        int32_t head[2];
        if (at + sizeof head > image.size()) return false;
        std::memcpy(head, image.data() + at, sizeof head);
        at += sizeof head;
        id->type = head[0];
        id->indicator = head[1];
        if (id->type == VT_CHAR) {
            char* text = query->row_id_text ? query->row_id_text[cursor->slot] : nullptr;
            if (!text || at + 33 > image.size()) return false;
            std::memcpy(text, image.data() + at, 33);
            text[32] = '\0';
            id->data.s = text;
            id->length = 32;
        } else {
            if (at + sizeof id->data.i > image.size()) return false;
            std::memcpy(&id->data.i, image.data() + at, sizeof id->data.i);
        }
    }
    return ok;
}

// Reads the table once with the restrictions that do not change with the
// outer rows, keeping its rows and indexing them by the join keys.
DAL_RESULT build(SCAN_CACHE* cache, TABLE_CURSOR* cursor, RESTRICTION_LIST* restrictions, STMT* stmt, EXEC* exec) {
    QUERY_SPEC* query = exec->query;
    std::vector<RESTRICTION*> constant;
    cache->keys.clear();
    for (int i = 0; restrictions && i < restrictions->count; ++i) {
        RESTRICTION* r = restrictions->array[i];
        if (!reads_other_table(r, query, cursor->slot)) constant.push_back(r);
        else if (r->op == DAL_OP_EQ && !r->second_column) cache->keys.push_back(r);
    }
    RESTRICTION_LIST once{nullptr, static_cast<int32_t>(constant.size()), constant.empty() ? nullptr : constant.data()};
    const int64_t budget = sort_memory_budget(stmt);
    const std::string dir = sort_work_directory(stmt);
    cache->rows = std::make_unique<KeptRows>(budget, dir);
    cache->index = std::make_unique<JoinKeyIndex>(budget, dir);
    cache->families.assign(cache->keys.size(), 0);
    cache->every_row = cache->keys.empty();
    DAL_RESULT rc = start_link_scan(cursor, &once, stmt, exec);
    if (rc != DAL_OK && rc != DAL_INFO) return rc;
    bool info = rc == DAL_INFO;
    EXECLET* execlet = &exec->execlets[exec->current];
    std::vector<const VALUE*> key_values(cache->keys.size());
    for (;;) {
        DAL_RESULT fetched = fetch_table_row(cursor, &once, stmt, execlet, exec);
        if (fetched == DAL_NO_DATA) break;
        if (fetched != DAL_OK && fetched != DAL_INFO) return DAL_ERROR;
        info = info || fetched == DAL_INFO;
        const char* why = nullptr;
        if (!make_image(cursor, query, &cache->image, &why)) {
            work_file_error(stmt->diag, why ? why : "Data Read Error");
            return DAL_ERROR;
        }
        const int32_t row = static_cast<int32_t>(cache->rows->count());
        if (!cache->rows->add(cache->image.data(), cache->image.size())) {
            work_file_error(stmt->diag, spill_message(*cache->rows, "Unable to write join work file"));
            return DAL_ERROR;
        }
        if (cache->every_row) continue;
        VALUE** values = query->column_values[cursor->slot];
        for (size_t k = 0; k < cache->keys.size(); ++k) key_values[k] = values[cache->keys[k]->column_number - 1];
        uint64_t hash = 0;
        switch (hash_key_values(key_values.data(), key_values.size(), &cache->families, true, &hash)) {
            case KEY_NULL: continue;
            case KEY_ANY: cache->every_row = true; continue;
            case KEY_HASHED: break;
        }
        if (!cache->index->add(hash, row)) {
            work_file_error(stmt->diag, spill_message(*cache->index, "Unable to write join work file"));
            return DAL_ERROR;
        }
    }
    if (!cache->index->finish()) {
        work_file_error(stmt->diag, spill_message(*cache->index, "Unable to write join work file"));
        return DAL_ERROR;
    }
    if (cache->every_row) cache->index.reset();
    // The link has nothing more to give this scan.
    if (cursor->iterator) DALResetIterator(cursor->iterator);
    cache->built = true;
    return info ? DAL_INFO : DAL_OK;
}

// The kept rows the outer rows' key values can pair with.
DAL_RESULT probe(SCAN_CACHE* cache, TABLE_CURSOR* cursor, STMT* stmt, EXEC* exec) {
    cache->candidates.clear();
    cache->next = 0;
    cache->next_all = 0;
    cache->all = false;
    cursor->exhausted = 0;
    if (exec->execlets[exec->current].dead_end) {
        cursor->exhausted = 1;
        return DAL_OK;
    }
    if (cache->every_row) {
        cache->all = true;
        return DAL_OK;
    }
    KeyValues key(exec->pool, cache->keys.size());
    EVALCTX ctx = make_evalctx(stmt, exec->pool);
    try {
        for (size_t k = 0; k < cache->keys.size(); ++k)
            key.values[k] = evaluate_expr(cache->keys[k]->expression, &ctx, nullptr, nullptr, EVAL_PLAIN);
    } catch (const EngineError&) {
        return DAL_ERROR;
    }
    uint64_t hash = 0;
    switch (key.hash(&cache->families, false, &hash)) {
        case KEY_NULL: cursor->exhausted = 1; return DAL_OK;
        case KEY_ANY: cache->all = true; return DAL_OK;
        case KEY_HASHED: break;
    }
    if (!cache->index->lookup(hash, &cache->candidates)) {
        work_file_error(stmt->diag, spill_message(*cache->index, "Unable to read join work file"));
        return DAL_ERROR;
    }
    if (cache->candidates.empty()) cursor->exhausted = 1;
    return DAL_OK;
}

}  // namespace

bool start_cached_scan(TABLE_CURSOR* cursor, RESTRICTION_LIST* restrictions, STMT* stmt, EXEC* exec,
                       DAL_RESULT* rc) {
    QUERY_SPEC* query = exec->query;
    SCAN_CACHE* cache = cursor->cache;
    if (!cache) {
        if (query->or_restriction) return false;
        cache = new (std::nothrow) SCAN_CACHE;
        if (!cache) return false;
        cursor->cache = cache;
    }
    // Rows read with another parameter set's values are read again.
    if (cache->parameter_set != stmt->param_set_index) {
        cache->built = false;
        cache->starts = 0;
        cache->parameter_set = stmt->param_set_index;
    }
    DAL_RESULT built = DAL_OK;
    if (!cache->built) {
        cache->active = false;
        ++cache->starts;
        // Lookups by key while they cost less than one whole read; a scan
        // that does not change with the outer rows is kept at its second
        // start.
        bool keyed = false;
        for (int i = 0; restrictions && i < restrictions->count; ++i)
            if (restrictions->array[i]->op == DAL_OP_EQ && reads_other_table(restrictions->array[i], query, cursor->slot))
                keyed = true;
        int64_t threshold = 1;
        if (keyed) {
            const int64_t pages = (table_row_estimate(stmt, query, cursor->slot) + kRowsPerPage - 1) / kRowsPerPage;
            threshold = pages > 2 ? pages : 2;
            // Inside an outer table read whole whose size the link tells:
            // as many rows as pages or more, and the table is read at once.
            if (cache->outer_rows == -2) cache->outer_rows = whole_outer_rows(cursor, stmt, exec);
            if (cache->outer_rows >= 0 && cache->outer_rows >= pages) threshold = 0;
        }
        if (cache->starts <= threshold) return false;
        try {
            built = build(cache, cursor, restrictions, stmt, exec);
        } catch (const std::bad_alloc&) {
            select_no_memory(stmt->diag);
            built = DAL_ERROR;
        }
        if (built != DAL_OK && built != DAL_INFO) {
            *rc = built;
            return true;
        }
    }
    cache->active = true;
    DAL_RESULT probed;
    try {
        probed = probe(cache, cursor, stmt, exec);
    } catch (const std::bad_alloc&) {
        select_no_memory(stmt->diag);
        probed = DAL_ERROR;
    }
    *rc = probed == DAL_OK && built == DAL_INFO ? DAL_INFO : probed;
    return true;
}

bool scan_is_cached(const TABLE_CURSOR* cursor) { return cursor->cache && cursor->cache->active; }

DAL_RESULT fetch_cached_row(TABLE_CURSOR* cursor, DIAG_HEADER* diag, EXEC* exec) {
    SCAN_CACHE* cache = cursor->cache;
    if (cursor->exhausted) return DAL_NO_DATA;
    int64_t row;
    if (cache->all) {
        row = cache->next_all < cache->rows->count() ? cache->next_all++ : -1;
    } else {
        row = cache->next < cache->candidates.size() ? cache->candidates[cache->next++] : -1;
    }
    if (row < 0) {
        cursor->exhausted = 1;
        return DAL_NO_DATA;
    }
    try {
        if (!cache->rows->read(row, &cache->image)) {
            work_file_error(diag, spill_message(*cache->rows, "Unable to read join work file"));
            return DAL_ERROR;
        }
        const char* why = nullptr;
        if (!restore_image(cursor, exec->query, cache->image, &why)) {
            work_file_error(diag, why ? why : "Data Read Error");
            return DAL_ERROR;
        }
    } catch (const std::bad_alloc&) {
        select_no_memory(diag);
        return DAL_ERROR;
    }
    return DAL_OK;
}

void release_scan_cache(TABLE_CURSOR* cursor) {
    delete cursor->cache;
    cursor->cache = nullptr;
}

bool scan_cache_spilled(const TABLE_CURSOR* cursor) {
    return cursor->cache && cursor->cache->rows && cursor->cache->rows->spilled();
}
