// DISTINCT, ORDER BY and UNION.
//
// DISTINCT sorts the result rows of one query (unique on every column).
// ORDER BY and a UNION without ALL sort the rows of all UNION members in the
// statement's sort. A sorted record holds the image of every result column;
// a long column is not copied: the record keeps the key of the row it came
// from (and the UNION member), which tells long values apart, and the
// values the scan read are kept beside the sort (in memory, then a private
// work file) and delivered with their row. A value the scan did not read
// whole is read again from its link by the row's key.
#include <cstring>
#include <vector>

#include "engine/execution.h"
#include "engine/grouping.h"
#include "engine/join_index.h"
#include "engine/long_values.h"
#include "engine/row_sink.h"
#include "engine/sorted_internal.h"
#include "frame/desc_records.h"
#include "stmt/engine_seam.h"
#include "support/longbuf.h"
#include "support/rowimage.h"

using namespace sorted;

namespace {

MEM_HANDLE statement_pool(STMT* s) { return s->stmt_pool ? s->stmt_pool : s->pool; }

// The current value of an IRD record, computed first when it was put off;
// false after an evaluation error (posted). Evaluation clears the record's
// deferred mark, so the mark is read before.
bool ird_value(DESCREC* r, VALUE** out) {
    const bool deferred = r->deferred != 0;
    *out = deferred ? row_sink().column_value(r) : r->value;
    return !(deferred && !*out);
}

int write_image(DIAG_HEADER* diag, unsigned char* at, const VALUE* v, int32_t length) {
    if (!v) return 0;  // no value: the field stays zero
    if (value_to_dm(at, v, length) == -1) return general_error(diag, "Internal Error", 10002);
    return 0;
}

// Reads a field back into an IRD record as its current value.
int read_image(STMT* s, DESCREC* r, const unsigned char* at) {
    DESC* ird = s->ird;
    MEM_HANDLE pool = ird->record_pool;
    VALUE* v = r->value;
    if (!v || r->deferred) {
        if (v) release_value(r->value_pool ? r->value_pool : pool, v);
        v = NewValue(pool, 0);
        r->value = v;
        if (!v) return memory_error(s->diag);
    }
    r->deferred = 0;
    r->outer_join_pending = 0;
    if (dm_to_value(at, v, pool) == -1) return memory_error(s->diag);
    return 0;
}

// ---- Keys of the rows long columns are read again from ---------------------------------

// Where a long result column of one UNION member comes from: a column of one
// of the member's own tables.
struct LongSource {
    int table;
    int column;
};

bool long_source(QUERY_SPEC* member, int item, LongSource* out) {
    if (item < 0 || item >= member->item_count) return false;
    NODE* e = item_expression(member->items[item]);
    if (node_kind(e) != NODE_COLUMN_REF) return false;
    auto* ref = node_as<COLUMN_REF>(e);
    if (ref->owner || ref->select_item || ref->select_expr || ref->slot < 0 || ref->slot >= member->table_count)
        return false;
    TABLE_SLOT* slot = member->tables[ref->slot];
    if (!slot->columns || ref->column_number < 0 || ref->column_number >= slot->info.column_count) return false;
    *out = LongSource{ref->slot, ref->column_number};
    return true;
}

int32_t key_field_length(TABLE_SLOT* slot, int32_t position) {
    if (position == KEY_ROW_ID_INT) return 16;
    if (position == KEY_ROW_ID_TEXT) return 44;
    if (!slot->columns || position < 0 || position >= slot->info.column_count) return DM_HEADER_SIZE;
    return field_length(slot->columns[position].type.sql_type, slot->columns[position].type.length);
}

bool table_has_keys(const TABLE_SLOT* slot) { return slot->info.key_count > 0 && slot->key_positions; }

// The bytes that name where a long column's value comes from in a sorted
// record: a hash of its link, table and column names.
constexpr size_t kSourceSize = sizeof(uint64_t);

uint64_t long_source_identity(QUERY_SPEC* member, int item) {
    LongSource src;
    if (!long_source(member, item, &src)) return 0;
    const TABLE_SLOT* slot = member->tables[src.table];
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    auto add = [&h](const char* text) {
        for (const char* p = text; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
        h = (h ^ 0xffu) * 1099511628211ull;  // separator
    };
    add(slot->info.link_name);
    add(slot->info.catalog);
    add(slot->info.schema);
    add(slot->info.table);
    add(slot->columns[src.column].column);
    return h;
}

// The tables of a member that long columns come from (FROM order), and the
// length of their keys; false when a long column has no table with keys.
bool long_tables(QUERY_SPEC* member, const std::vector<int>& long_items, std::vector<int>* tables, int32_t* length) {
    std::vector<bool> needed(static_cast<size_t>(member->table_count), false);
    for (int item : long_items) {
        LongSource src;
        if (!long_source(member, item, &src) || !table_has_keys(member->tables[src.table])) return false;
        needed[static_cast<size_t>(src.table)] = true;
    }
    *length = 0;
    tables->clear();
    for (int t = 0; t < member->table_count; ++t) {
        if (!needed[static_cast<size_t>(t)]) continue;
        tables->push_back(t);
        TABLE_SLOT* slot = member->tables[t];
        for (int k = 0; k < slot->info.key_count; ++k) *length += key_field_length(slot, slot->key_positions[k]);
    }
    return true;
}

VALUE* key_value(QUERY_SPEC* q, int table, int32_t position) {
    if (position < 0) return q->row_ids ? q->row_ids[table] : nullptr;
    return q->column_values && q->column_values[table] ? q->column_values[table][position] : nullptr;
}

// ---- The layout of sorted result rows ---------------------------------------------------
//
// A sorted result record: the image of every used result column that is not
// long, in IRD order; when long columns are present, one binary field that
// tells the long values apart (the table and column each comes from, and
// the keys of those tables' rows: equal fields mean equal values, whichever
// UNION member wrote them) and the number of the UNION member the row came
// from; with ORDER BY, the image of every ORDER BY item.

struct ResultLayout {
    QUERY_SPEC* head;          // the member the UNION chain starts from
    int32_t record_length;
    int32_t columns;           // IRD records
    int32_t* offsets;          // [columns + 1]: field offset, -1 for a long or unused column
    int32_t* lengths;          // [columns + 1]
    int32_t long_offset;       // the binary field of keys; -1 without long columns
    int32_t long_length;       // its field length
    int32_t long_payload;      // its bytes: the long columns' sources and key images
    int32_t member_offset;     // the UNION member a row with long columns came from
    int32_t member_length;
    LONGBUF** longs;           // [columns + 1]: the buffers long values are read into
    unsigned char* record;
    int32_t tag_offset;        // the field telling UNION ALL rows apart; -1 without one
    int32_t tag_length;
    QUERY_SPEC* distinct_from; // the last member of the UNION's distinct part
    int64_t tag_serial;        // the tag of the last UNION ALL row written
    int32_t kept_offset;       // the number of the row's kept long values, -1 for none; -1 without long columns
    int32_t kept_length;
    KeptRows* kept;            // the long values of the rows written
};

struct OrderKey {
    int column;        // result column, or 0 for an expression
    NODE* expression;
    int32_t offset;
    int32_t length;
};

// What a sorted result needs before its sort begins.
struct ResultPlan {
    std::vector<int32_t> offsets, lengths;
    int32_t long_offset = -1, long_length = 0, long_payload = 0;
    int32_t member_offset = -1, member_length = 0;
    int32_t tag_offset = -1, tag_length = 0;
    int32_t kept_offset = -1, kept_length = 0;
    int64_t total = 0;
    std::vector<SORT_KEY> keys;
    std::vector<OrderKey> order;
};

ResultLayout* layout_of(SORT_HANDLE* sort) { return static_cast<ResultLayout*>(SORTuser(sort)); }

std::vector<int> long_items(STMT* s) {
    std::vector<int> items;
    DESC* ird = s->ird;
    for (int i = 1; ird && ird->records && i <= ird->count; ++i)
        if (ird->records[i].used && is_long_sql_type(ird->records[i].concise_type)) items.push_back(i - 1);
    return items;
}

// The ORDER BY item's result column (from 1) when it names one, else 0.
int order_column(QUERY_SPEC* head, const ORDER_ITEM_NODE* item) {
    if (item->column_number >= 1) return item->column_number;
    if (node_kind(item->expr) != NODE_COLUMN_REF) return 0;
    auto* ref = node_as<const COLUMN_REF>(item->expr);
    for (int i = 0; i < head->item_count; ++i) {
        if (ref->select_item == head->items[i]) return i + 1;
        NODE* e = item_expression(head->items[i]);
        if (node_kind(e) != NODE_COLUMN_REF || ref->select_item) continue;
        auto* other = node_as<const COLUMN_REF>(e);
        if (other->owner == ref->owner && other->slot == ref->slot && other->column_number == ref->column_number &&
            other->is_outer == ref->is_outer && !other->select_item && !other->select_expr)
            return i + 1;
    }
    return 0;
}

// Lays out the record: unique adds a key over every column (and the long
// keys); with order_by the ORDER BY area and its keys come first; tagged
// adds a last key that keeps the rows of the UNION ALL members after a
// UNION's distinct part from being taken as duplicates.
int plan_result(QUERY_SPEC* head, STMT* s, bool order_by, bool unique, bool tagged, const char* refused,
                ResultPlan* plan) {
    DESC* ird = s->ird;
    const int n = ird ? ird->count : 0;
    if (n < 1) return general_error(s->diag, "Internal Error", 10002);
    plan->offsets.assign(static_cast<size_t>(n) + 1, -1);
    plan->lengths.assign(static_cast<size_t>(n) + 1, 0);
    for (int i = 1; i <= n; ++i) {
        DESCREC* r = &ird->records[i];
        if (!r->used || is_long_sql_type(r->concise_type)) continue;
        plan->offsets[static_cast<size_t>(i)] = static_cast<int32_t>(plan->total);
        plan->lengths[static_cast<size_t>(i)] = field_length(r);
        plan->total += plan->lengths[static_cast<size_t>(i)];
    }
    std::vector<int> longs = long_items(s);
    if (!longs.empty()) {
        int32_t keys = 0;
        for (QUERY_SPEC* m = head; m; m = m->next_member) {
            std::vector<int> tables;
            int32_t length = 0;
            if (!long_tables(m, longs, &tables, &length)) return general_error(s->diag, refused);
            if (length > keys) keys = length;
        }
        plan->long_payload = static_cast<int32_t>(kSourceSize * longs.size()) + keys;
        plan->long_length = field_length(SQL_VARBINARY, plan->long_payload);
        plan->long_offset = static_cast<int32_t>(plan->total);
        plan->total += plan->long_length;
        plan->member_length = field_length(SQL_INTEGER, 4);
        plan->member_offset = static_cast<int32_t>(plan->total);
        plan->total += plan->member_length;
        plan->kept_length = field_length(SQL_BIGINT, 8);
        plan->kept_offset = static_cast<int32_t>(plan->total);
        plan->total += plan->kept_length;
    }
    if (order_by) {
        for (void* x : ListItems(head->order_by)) {
            auto* item = node_as<ORDER_ITEM_NODE>(x);
            OrderKey k{order_column(head, item), item->expr, static_cast<int32_t>(plan->total), 0};
            int value_type;
            if (k.column >= 1 && k.column <= n) {
                DESCREC* r = &ird->records[k.column];
                k.length = field_length(r);
                value_type = sql_to_value_type(r->concise_type);
            } else {
                k.column = 0;
                TYPEINFO type;
                int sql_type = expression_sql_type(item->expr, s, &type);
                if (sql_type == 0) return general_error(s->diag, "Internal Error", 10002);
                k.length = field_length(sql_type, type.length);
                value_type = sql_to_value_type(sql_type);
            }
            plan->keys.push_back(SORT_KEY{value_type, k.offset, k.length, item->direction == ORDER_DESC ? 1 : 0});
            plan->order.push_back(k);
            plan->total += k.length;
        }
    }
    if (unique) {
        for (int i = 1; i <= n; ++i)
            if (plan->offsets[static_cast<size_t>(i)] >= 0)
                plan->keys.push_back(SORT_KEY{sql_to_value_type(ird->records[i].concise_type),
                                              plan->offsets[static_cast<size_t>(i)],
                                              plan->lengths[static_cast<size_t>(i)], 0});
        // Long values are told apart by the rows they come from.
        if (plan->long_offset >= 0)
            plan->keys.push_back(SORT_KEY{VT_BINARY, plan->long_offset, plan->long_length, 0});
        if (tagged) {
            plan->tag_offset = static_cast<int32_t>(plan->total);
            plan->tag_length = field_length(SQL_BIGINT, 8);
            plan->total += plan->tag_length;
            plan->keys.push_back(SORT_KEY{VT_BIGINT, plan->tag_offset, plan->tag_length, 0});
        }
    }
    if (plan->keys.empty() || plan->total > INT32_MAX / 4) return general_error(s->diag, "Internal Error", 10002);
    return 0;
}

// Begins the sort of a planned result; its layout lives in the sort's own
// pool. None after a diagnostic.
SORT_HANDLE* begin_result_sort(QUERY_SPEC* head, STMT* s, const ResultPlan& plan, bool unique,
                               const char* start_error) {
    SORT_HANDLE* sort = nullptr;
    int r = SORTbegin(static_cast<int32_t>(plan.total), unique ? 1 : 0, static_cast<int32_t>(plan.keys.size()),
                      plan.keys.data(), &sort, statement_pool(s), s);
    if (r != SORT_OK) {
        if (r == SORT_NO_MEMORY) memory_error(s->diag);
        else general_error(s->diag, start_error);
        return nullptr;
    }
    const size_t n = plan.offsets.size();
    auto* block = static_cast<unsigned char*>(tv_mem_calloc(
        SORTpool(sort), sizeof(ResultLayout) + (sizeof(int32_t) * 2 + sizeof(LONGBUF*)) * n + plan.total + 8));
    if (!block) {
        SORTend(sort);
        memory_error(s->diag);
        return nullptr;
    }
    auto* layout = reinterpret_cast<ResultLayout*>(block);
    unsigned char* p = block + sizeof(ResultLayout);
    layout->longs = reinterpret_cast<LONGBUF**>(p);
    p += sizeof(LONGBUF*) * n;
    layout->offsets = reinterpret_cast<int32_t*>(p);
    p += sizeof(int32_t) * n;
    layout->lengths = reinterpret_cast<int32_t*>(p);
    p += sizeof(int32_t) * n;
    layout->record = p;
    std::memcpy(layout->offsets, plan.offsets.data(), sizeof(int32_t) * n);
    std::memcpy(layout->lengths, plan.lengths.data(), sizeof(int32_t) * n);
    layout->head = head;
    layout->record_length = static_cast<int32_t>(plan.total);
    layout->columns = static_cast<int32_t>(n) - 1;
    layout->long_offset = plan.long_offset;
    layout->long_length = plan.long_length;
    layout->long_payload = plan.long_payload;
    layout->member_offset = plan.member_offset;
    layout->member_length = plan.member_length;
    layout->tag_offset = plan.tag_offset;
    layout->tag_length = plan.tag_length;
    layout->distinct_from = nullptr;
    layout->tag_serial = 0;
    layout->kept_offset = plan.kept_offset;
    layout->kept_length = plan.kept_length;
    layout->kept = nullptr;
    if (plan.kept_offset >= 0) {
        layout->kept = new (std::nothrow) KeptRows(sort_memory_budget(s), sort_work_directory(s));
        if (!layout->kept ||
            !tv_mem_on_release(SORTpool(sort), [](void* kept) { delete static_cast<KeptRows*>(kept); }, layout->kept)) {
            delete layout->kept;
            SORTend(sort);
            memory_error(s->diag);
            return nullptr;
        }
    }
    SORTset_user(sort, layout);
    return sort;
}

int member_number(ResultLayout* layout, QUERY_SPEC* member) {
    int i = 0;
    for (QUERY_SPEC* m = layout->head; m; m = m->next_member, ++i)
        if (m == member) return i;
    return -1;
}

QUERY_SPEC* member_at(ResultLayout* layout, int number) {
    QUERY_SPEC* m = layout->head;
    for (int i = 0; m && i < number; ++i) m = m->next_member;
    return m;
}

// The member number and the keys of the rows the long columns come from, as
// one binary field.
int write_long_keys(STMT* s, ResultLayout* layout) {
    QUERY_SPEC* member = running_query(s->execution);
    int32_t number = member ? member_number(layout, member) : -1;
    if (number < 0) return general_error(s->diag, "Internal Error", 10002);
    std::vector<unsigned char> payload(static_cast<size_t>(layout->long_payload), 0);
    const std::vector<int> items = long_items(s);
    size_t at = 0;
    for (int item : items) {
        uint64_t source = long_source_identity(member, item);
        if (at + kSourceSize > payload.size()) return general_error(s->diag, "Internal Error", 10002);
        std::memcpy(payload.data() + at, &source, kSourceSize);
        at += kSourceSize;
    }
    std::vector<int> tables;
    int32_t length = 0;
    long_tables(member, items, &tables, &length);
    for (int t : tables) {
        TABLE_SLOT* slot = member->tables[t];
        for (int k = 0; k < slot->info.key_count; ++k) {
            int32_t position = slot->key_positions[k];
            VALUE* v = key_value(member, t, position);
            if (v && v->deferred && deferred_read(v) == -1) return general_error(s->diag, "Data Read Error", 10004);
            int32_t field = key_field_length(slot, position);
            if (at + static_cast<size_t>(field) > payload.size() ||
                write_image(s->diag, payload.data() + at, v, field) == -1)
                return general_error(s->diag, "Internal Error", 10002);
            at += static_cast<size_t>(field);
        }
    }
    VALUE keys{};
    keys.kind = NODE_VALUE;
    keys.type = VT_BINARY;
    keys.data.b = payload.data();
    keys.length = static_cast<int64_t>(payload.size());
    if (write_image(s->diag, layout->record + layout->long_offset, &keys, layout->long_length) == -1) return -1;
    VALUE from{};
    from.kind = NODE_VALUE;
    set_value_to_int(&from, number);
    return write_image(s->diag, layout->record + layout->member_offset, &from, layout->member_length);
}

// Makes the long value in lb the IRD record's current value.
int set_long_result(STMT* s, DESCREC* r, LONGBUF* lb, int sql_type) {
    DESC* ird = s->ird;
    VALUE* v = r->value;
    if (!v || r->deferred) {
        if (v) release_value(r->value_pool ? r->value_pool : ird->record_pool, v);
        v = r->value = NewValue(ird->record_pool, 0);
        if (!v) return memory_error(s->diag);
    }
    r->deferred = 0;
    v->type = sql_type == SQL_LONGVARBINARY ? VT_LONG_BINARY : VT_LONG_CHAR;
    v->longbuf = lb;
    v->indicator = lb->is_null ? -1 : 0;
    return 0;
}

// Keeps the long values of the row being written, read whole by the scan,
// and writes their number; -1 (read again when delivered) when one was not.
int keep_long_values(STMT* s, ResultLayout* layout) {
    std::vector<unsigned char> bytes;
    int64_t number = -1;
    bool whole = true;
    for (int item : long_items(s)) {
        VALUE* v = nullptr;
        if (!ird_value(&s->ird->records[item + 1], &v)) return -1;
        if (!append_long_value(v, &bytes)) {
            whole = false;
            break;
        }
    }
    if (whole) {
        number = layout->kept->count();
        if (!layout->kept->add(bytes.data(), bytes.size()))
            return general_error(s->diag, spill_message(*layout->kept, "cannot keep a row's long values"));
    }
    VALUE field{};
    field.kind = NODE_VALUE;
    set_value_to_bigint(&field, number);
    return write_image(s->diag, layout->record + layout->kept_offset, &field, layout->kept_length);
}

// The long columns of a sorted row from the kept values: 1 when kept, 0 when
// not (they are read again), -1 after an error.
int restore_long_columns(STMT* s, SORT_HANDLE* sort, ResultLayout* layout) {
    MEM_HANDLE pool = SORTpool(sort);
    VALUE* field = NewValue(pool, 0);
    if (!field || dm_to_value(layout->record + layout->kept_offset, field, pool) == -1 || field->type != VT_BIGINT) {
        if (field) release_value(pool, field);
        return general_error(s->diag, "Internal Error", 10002);
    }
    const int64_t number = field->data.big;
    release_value(pool, field);
    if (number < 0) return 0;
    std::vector<unsigned char> bytes;
    if (!layout->kept->read(number, &bytes))
        return general_error(s->diag, spill_message(*layout->kept, "cannot read a row's long values"));
    DESC* ird = s->ird;
    size_t at = 0;
    for (int item : long_items(s)) {
        DESCREC* r = &ird->records[item + 1];
        LONGBUF*& lb = layout->longs[item + 1];
        const int sql_type = r->concise_type == SQL_LONGVARBINARY ? SQL_LONGVARBINARY : SQL_LONGVARCHAR;
        if (!lb) lb = allocate_long_buffer(pool, -1, item, s->env ? s->env->config : nullptr, sql_type,
                                          stmt_work_dir(s));
        if (!lb) return memory_error(s->diag);
        if (!restore_long_value(bytes.data(), bytes.size(), &at, lb)) {
            const char* why = long_buffer_failure(lb);
            return general_error(s->diag, why ? why : "cannot read a row's long values");
        }
        if (set_long_result(s, r, lb, sql_type) == -1) return -1;
    }
    return 1;
}

// Reads the long columns of a sorted row again from their tables.
int read_long_columns(STMT* s, SORT_HANDLE* sort, ResultLayout* layout) {
    const int kept = restore_long_columns(s, sort, layout);
    if (kept != 0) return kept == 1 ? 0 : -1;
    MEM_HANDLE pool = SORTpool(sort);
    VALUE* field = NewValue(pool, 0);
    if (!field || dm_to_value(layout->record + layout->long_offset, field, pool) == -1 ||
        field->type != VT_BINARY || field->length < static_cast<int64_t>(sizeof(int32_t))) {
        if (field) release_value(pool, field);
        return general_error(s->diag, "Internal Error", 10002);
    }
    std::vector<unsigned char> payload(field->data.b, field->data.b + field->length);
    release_value(pool, field);
    payload.resize(static_cast<size_t>(layout->long_payload), 0);
    VALUE* from = NewValue(pool, 0);
    if (!from || dm_to_value(layout->record + layout->member_offset, from, pool) == -1 || from->type != VT_INTEGER) {
        if (from) release_value(pool, from);
        return general_error(s->diag, "Internal Error", 10002);
    }
    const int32_t number = from->data.i;
    release_value(pool, from);
    std::vector<int> items = long_items(s), tables;
    const unsigned char* at = payload.data() + kSourceSize * items.size();
    QUERY_SPEC* member = member_at(layout, number);
    if (!member) return general_error(s->diag, "Internal Error", 10002);
    int32_t length = 0;
    if (!long_tables(member, items, &tables, &length)) return general_error(s->diag, "Internal Error", 10002);
    DESC* ird = s->ird;
    for (int t : tables) {
        TABLE_SLOT* slot = member->tables[t];
        std::vector<RESTRICTION> keys(static_cast<size_t>(slot->info.key_count));
        std::vector<VALUE*> values;
        bool failed = false;
        for (int k = 0; k < slot->info.key_count && !failed; ++k) {
            int32_t position = slot->key_positions[k];
            VALUE* v = NewValue(pool, 0);
            if (!v || dm_to_value(at, v, pool) == -1) {
                if (v) release_value(pool, v);
                failed = true;
                break;
            }
            values.push_back(v);
            RESTRICTION& r = keys[static_cast<size_t>(k)];
            r.column = position >= 0 ? &slot->columns[position] : nullptr;
            r.column_number = position >= 0 ? position + 1 : position;
            r.op = DAL_OP_EQ;
            r.value = v;
            at += key_field_length(slot, position);
        }
        DAL_ITERATOR* it = failed ? nullptr : DALOpenIterator(s, s->dbc->dal);
        DAL_RESULT rc = it ? DALFetchRow(it, &slot->info, slot->columns, slot->info.key_count, keys.data(), 0, nullptr)
                           : DAL_ERROR;
        int result = 0;
        if (rc == DAL_ERROR || rc == DAL_NOT_FOUND) result = -1;
        for (int item : items) {
            LongSource src;
            if (result == -1 || !long_source(member, item, &src) || src.table != t) continue;
            DESCREC* r = &ird->records[item + 1];
            LONGBUF*& lb = layout->longs[item + 1];
            const int sql_type = r->concise_type == SQL_LONGVARBINARY ? SQL_LONGVARBINARY : SQL_LONGVARCHAR;
            if (!lb)
                lb = allocate_long_buffer(pool, t, src.column, s->env ? s->env->config : nullptr, sql_type,
                                          stmt_work_dir(s));
            if (!lb) {
                result = memory_error(s->diag);
                break;
            }
            lb->column = src.column;
            lb->table = t;
            int32_t read = rc == DAL_NO_DATA ? restart_long_buffer_null(lb, it) : restart_long_buffer(lb, it);
            if (read == -1) {
                result = -1;
                break;
            }
            if (set_long_result(s, r, lb, sql_type) == -1) {
                result = -1;
                break;
            }
        }
        if (it) DALCloseIterator(it);
        for (VALUE* v : values) release_value(pool, v);
        if (failed) return memory_error(s->diag);
        if (result == -1) return -1;
    }
    return 0;
}

// Writes the current row of the query into a result sort.
int put_result_row(STMT* s, SORT_HANDLE* sort, const std::vector<OrderKey>& order) {
    ResultLayout* layout = layout_of(sort);
    DESC* ird = s->ird;
    std::memset(layout->record, 0, static_cast<size_t>(layout->record_length));
    std::vector<VALUE*> values(static_cast<size_t>(layout->columns) + 1, nullptr);
    for (int i = 1; i <= layout->columns; ++i) {
        DESCREC* r = &ird->records[i];
        if (layout->offsets[i] < 0) continue;
        if (!ird_value(r, &values[static_cast<size_t>(i)])) return -1;
        if (write_image(s->diag, layout->record + layout->offsets[i], values[static_cast<size_t>(i)], layout->lengths[i]) ==
            -1)
            return -1;
    }
    if (layout->long_offset >= 0 && (write_long_keys(s, layout) == -1 || keep_long_values(s, layout) == -1))
        return -1;
    if (layout->tag_offset >= 0) {
        // Rows of the distinct part share tag 0; every other row has a tag
        // of its own.
        QUERY_SPEC* member = running_query(s->execution);
        bool distinct = false;
        for (QUERY_SPEC* m = layout->distinct_from; m && !distinct; m = m->next_member) distinct = m == member;
        VALUE tag{};
        tag.kind = NODE_VALUE;
        set_value_to_bigint(&tag, distinct ? 0 : ++layout->tag_serial);
        if (write_image(s->diag, layout->record + layout->tag_offset, &tag, layout->tag_length) == -1) return -1;
    }
    for (const OrderKey& k : order) {
        if (k.column >= 1) {
            DESCREC* r = &ird->records[k.column];
            VALUE* v = values[static_cast<size_t>(k.column)];
            if (!v && !ird_value(r, &v)) return -1;
            if (write_image(s->diag, layout->record + k.offset, v, k.length) == -1) return -1;
            continue;
        }
        MEM_HANDLE pool = statement_pool(s);
        OwnedValue v(pool, evaluate(k.expression, s, pool));
        if (!v.value) return general_error(s->diag, "Internal Error", 10002);
        if (write_image(s->diag, layout->record + k.offset, v.value, k.length) == -1) return -1;
    }
    int r = SORTput(sort, layout->record);
    if (r != SORT_OK) return sort_error(s, sort, r);
    return 0;
}

// The next row of a result sort into the IRD: 0, 100 or -1.
int read_result_row(STMT* s, SORT_HANDLE* sort) {
    ResultLayout* layout = layout_of(sort);
    if (!layout) return general_error(s->diag, "Internal Error", 10002);
    int r = SORTget(sort, layout->record);
    if (r == SORT_END) return SQL_NO_DATA;
    if (r != SORT_OK) return sort_error(s, sort, r);
    DESC* ird = s->ird;
    for (int i = 1; i <= layout->columns && i <= ird->count; ++i)
        if (layout->offsets[i] >= 0 && read_image(s, &ird->records[i], layout->record + layout->offsets[i]) == -1)
            return -1;
    if (layout->long_offset >= 0 && read_long_columns(s, sort, layout) == -1) return -1;
    return 0;
}

// UNION is left-associative: "a UNION b UNION ALL c" removes the duplicates
// among the rows of a and b and then adds every row of c. The member written
// last whose UNION has no ALL ends the distinct part, which takes in every
// member written before it; none when all members are joined by UNION ALL.
QUERY_SPEC* distinct_part(QUERY_SPEC* head) {
    for (QUERY_SPEC* m = head; m && m->next_member; m = m->next_member)
        if (!m->union_all) return m;
    return nullptr;
}

// distinct_from: the last member of the UNION's distinct part, or none.
int fill_statement_sort(QUERY_SPEC* head, STMT* s, bool order_by, QUERY_SPEC* distinct_from) {
    if (!open_execution(s)) return memory_error(s->diag);
    release_execution_sort(s->execution);
    const char* refused = order_by ? "Unable to ORDER a rowset with LONG types and no primary key information"
                                   : "Unable to UNION a rowset with LONG types and no primary key information";
    const bool distinct_union = distinct_from != nullptr;
    ResultPlan plan;
    if (plan_result(head, s, order_by, distinct_union, distinct_union && distinct_from != head, refused, &plan) == -1)
        return -1;
    s->execution->sort = begin_result_sort(head, s, plan, distinct_union,
                                order_by ? "error starting sort routine" : "error in starting sort routine");
    if (!s->execution->sort) return -1;
    layout_of(s->execution->sort)->distinct_from = distinct_from;
    int result = 0;
    {
        QuietDelivery quiet(s);
        for (;;) {
            int r = fetch_union_row(s);
            if (r == SQL_NO_DATA) break;
            if (r != 0 && r != 1) {
                result = -1;
                break;
            }
            if (put_result_row(s, s->execution->sort, plan.order) == -1) {
                result = -1;
                break;
            }
        }
    }
    if (result == 0) {
        int r = SORTexecute(s->execution->sort);
        if (r != SORT_OK) result = sort_error(s, s->execution->sort, r);
    }
    if (result == -1) {
        // Every member goes, not only the one that was running.
        QUERY_SPEC* current = running_query(s->execution);
        release_select_statement(current ? current : head, s);
        release_execution_sort(s->execution);
        return -1;
    }
    auto fn = reinterpret_cast<void*>(static_cast<ROW_FUNCTION>(fetch_select_row));
    head->row_function = fn;
    if (QUERY_SPEC* current = running_query(s->execution)) current->row_function = fn;
    return 0;
}

}  // namespace

// ---- DISTINCT -------------------------------------------------------------------------

void end_distinct_sort(QUERY_SPEC* q) {
    if (!q) return;
    if (q->distinct_sort) SORTend(static_cast<SORT_HANDLE*>(q->distinct_sort));
    q->distinct_sort = nullptr;
    q->distinct_length = 0;
}

int begin_distinct_sort(QUERY_SPEC* q, STMT* s) {
    end_distinct_sort(q);
    // The rows of a DISTINCT result are no rows of a table: no keyset.
    q->keyset_capable = 0;
    ResultPlan plan;
    if (plan_result(q, s, false, true, false,
                    "Unable to DISTINCT a rowset with LONG types and no primary key information",
                    &plan) == -1)
        return -1;
    SORT_HANDLE* sort = begin_result_sort(q, s, plan, true, "error in sort routine");
    if (!sort) return -1;
    q->distinct_sort = sort;
    q->distinct_length = layout_of(sort)->record_length;
    return 0;
}

int fill_distinct_sort(STMT* s, EXEC* exec) {
    QUERY_SPEC* q = running_query(s->execution);
    if (!q || !exec || !q->distinct_sort) return general_error(s->diag, "Internal Error", 10002);
    auto* sort = static_cast<SORT_HANDLE*>(q->distinct_sort);
    EXEC_ROW_FUNCTION inner = exec->inner_row_function;
    if (!inner) inner = exec->group_sort ? fetch_grouped_row : fetch_plain_row;
    bool warned = false;
    {
        QuietDelivery quiet(s);
        for (;;) {
            int r = inner(s, exec);
            if (r == SQL_NO_DATA) break;
            if (r != 0 && r != 1) return -1;
            if (r == 1) warned = true;
            if (put_result_row(s, sort, {}) == -1) return -1;
        }
    }
    int r = SORTexecute(sort);
    if (r != SORT_OK) return sort_error(s, sort, r);
    return warned ? 1 : 0;
}

int fetch_sorted_row(STMT* s, EXEC*) {
    QUERY_SPEC* q = running_query(s->execution);
    if (!q || !q->distinct_sort) return SQL_NO_DATA;
    int r = read_result_row(s, static_cast<SORT_HANDLE*>(q->distinct_sort));
    if (r != 0) {
        if (r == -1) note_row_status(s, -1);
        return r;
    }
    note_row_status(s, 0);
    return row_sink().deliver_row(s);
}

// ---- ORDER BY and UNION -------------------------------------------------------------

int sort_for_order_by(QUERY_SPEC* q, STMT* s) {
    // Sorted rows carry no keys of their tables' rows: no keyset over them.
    q->keyset_capable = 0;
    return fill_statement_sort(q, s, true, distinct_part(q));
}

int sort_for_distinct_union(QUERY_SPEC* q, STMT* s) {
    QUERY_SPEC* distinct_from = distinct_part(q);
    if (!distinct_from) return 0;  // UNION ALL throughout: the rows as they come
    q->keyset_capable = 0;
    return fill_statement_sort(q, s, false, distinct_from);
}

namespace {

int run_exec(STMT* s, EXEC* exec) { return exec && exec->row_function ? exec->row_function(s, exec) : SQL_NO_DATA; }

// Makes member the statement's current query, built unless it already has
// its execution; the statement keeps calling the same row function (a
// record set's when one wraps the query). 0, or the build's failure.
int enter_member(STMT* s, QUERY_SPEC* member, void* row_function) {
    if (!open_execution(s)) return memory_error(s->diag);
    s->execution->current_exec = reinterpret_cast<NODE*>(member);
    if (!member->exec) {
        int built = build_select_exec(s, member);
        if (built < 0 || built > 1) return built < 0 ? -1 : built;
        if (node_kind(s->execution->current_exec) == VK_EXEC) member->exec = s->execution->current_exec;
        s->execution->current_exec = reinterpret_cast<NODE*>(member);
    } else {
        // Built before the others ran: the statement's one-row switches
        // (a tableless row, the row of set functions without grouping) were
        // used up by them and are set again for this member.
        s->execution->tableless_row = 0;
        s->execution->aggregate_row_pending = ListCount(member->select_aggregates) > 0 ? 1 : 0;
    }
    member->owner = s;
    member->row_function = row_function;
    return 0;
}

}  // namespace

int fetch_union_row(STMT* s) {
    QUERY_SPEC* q = running_query(s->execution);
    if (!q) return SQL_NO_DATA;
    auto* exec = static_cast<EXEC*>(q->exec);
    // Members are delivered in the order they were written. The statement
    // starts with the member written last: it waits, built, until the others
    // have run. A member that cannot be built ends the statement: the members
    // built ahead of it go too.
    if (exec && q->next_member && !q->prev_member && exec->union_state == 0) {
        exec->union_state = 1;
        QUERY_SPEC* first = q;
        for (int depth = 0; first->next_member && depth < SQL92_MAX_DEPTH; ++depth) first = first->next_member;
        if (int r = enter_member(s, first, q->row_function)) {
            release_select_statement(first, s);
            return r;
        }
        q = first;
        exec = static_cast<EXEC*>(q->exec);
    }
    int r = run_exec(s, exec);
    while (r == SQL_NO_DATA && q->prev_member) {
        QUERY_SPEC* next = q->prev_member;
        void* row_function = q->row_function;
        // The member's execution is over: its iterators, sorts and pool go.
        release_exec_select(q, s);
        if (int e = enter_member(s, next, row_function)) {
            release_select_statement(next, s);
            return e;
        }
        q = next;
        exec = static_cast<EXEC*>(q->exec);
        if (exec && !q->prev_member) exec->union_state = 2;
        r = run_exec(s, exec);
    }
    return r;
}

int fetch_select_row(STMT* s, int, SQLLEN, NODE*) {
    if (!s->execution->sort) return fetch_union_row(s);
    int r = read_result_row(s, s->execution->sort);
    if (r != 0) {
        if (r == -1) note_row_status(s, -1);
        return r;
    }
    note_row_status(s, 0);
    return row_sink().deliver_row(s);
}
