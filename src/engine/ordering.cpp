// DISTINCT, ORDER BY and UNION.
//
// DISTINCT sorts the result rows of one query (unique on every column).
// ORDER BY and a UNION without ALL sort the rows of all UNION members in the
// statement's sort. A sorted record holds the image of every result column;
// a long column is not copied: the record keeps the key of the row it came
// from (and the UNION member), and the value is read again from its link
// when the row is delivered.
#include <cstring>
#include <vector>

#include "engine/grouping.h"
#include "engine/sorted_internal.h"
#include "stmt/descriptor.h"
#include "stmt/recordset.h"
#include "support/longbuf.h"
#include "support/rowimage.h"

using namespace sorted;

namespace {

MEM_HANDLE statement_pool(STMT* s) { return s->stmt_pool ? s->stmt_pool : s->pool; }

// The current value of an IRD record, computed first when it was put off;
// none after an evaluation error (posted).
bool ird_value(DESCREC* r, VALUE** out) {
    *out = r->deferred ? extract_deferred(r) : r->value;
    return !(r->deferred && !*out);
}

int write_image(STMT* s, unsigned char* at, const VALUE* v, int32_t length) {
    if (!v) return 0;  // no value: the field stays zero
    if (value_to_dm(at, v, length) == -1) return general_error(s, "Internal Error", 10002);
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
        if (!v) return memory_error(s);
    }
    r->deferred = 0;
    r->outer_join_pending = 0;
    if (dm_to_value(at, v, pool) == -1) return memory_error(s);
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

// ---- The layout of the statement's sorted rows ---------------------------------------

struct ResultLayout {
    QUERY_SPEC* head;          // the member the UNION chain starts from
    int32_t record_length;
    int32_t columns;           // IRD records
    int32_t* offsets;          // [columns + 1]: field offset, -1 for a long or unused column
    int32_t* lengths;          // [columns + 1]
    int32_t long_offset;       // member number and keys; -1 without long columns
    int32_t long_length;
    LONGBUF** longs;           // [columns + 1]: the buffers long values are read into
    unsigned char* record;
};

ResultLayout* layout_of(STMT* s) { return static_cast<ResultLayout*>(s->sort_record); }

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

struct OrderKey {
    int column;        // result column, or 0 for an expression
    NODE* expression;
    int32_t offset;
    int32_t length;
};

void release_statement_sort(STMT* s) {
    if (s->sort) SORTend(s->sort);
    s->sort = nullptr;
    if (s->sort_record) tv_mem_free(statement_pool(s), s->sort_record);
    s->sort_record = nullptr;
    s->sort_record_length = 0;
}

// Lays out and begins the statement's sort; with order_by the ORDER BY
// area and keys follow the result area.
int begin_statement_sort(QUERY_SPEC* head, STMT* s, bool order_by, bool distinct_union, std::vector<OrderKey>* order) {
    release_statement_sort(s);
    DESC* ird = s->ird;
    const int n = ird ? ird->count : 0;
    if (n < 1) return general_error(s, "Internal Error", 10002);
    const char* refused = order_by ? "Unable to ORDER a rowset with LONG types and no primary key information"
                                   : "Unable to UNION a rowset with LONG types and no primary key information";

    std::vector<int32_t> offsets(static_cast<size_t>(n) + 1, -1), lengths(static_cast<size_t>(n) + 1, 0);
    int64_t total = 0;
    for (int i = 1; i <= n; ++i) {
        DESCREC* r = &ird->records[i];
        if (!r->used || is_long_sql_type(r->concise_type)) continue;
        offsets[static_cast<size_t>(i)] = static_cast<int32_t>(total);
        lengths[static_cast<size_t>(i)] = field_length(r);
        total += lengths[static_cast<size_t>(i)];
    }
    std::vector<int> longs = long_items(s);
    int32_t long_offset = -1, long_length = 0;
    if (!longs.empty()) {
        for (QUERY_SPEC* m = head; m; m = m->next_member) {
            std::vector<int> tables;
            int32_t length = 0;
            if (!long_tables(m, longs, &tables, &length)) return general_error(s, refused);
            if (length > long_length) long_length = length;
        }
        long_length += 4;  // the member number
        long_offset = static_cast<int32_t>(total);
        total += long_length;
    }

    std::vector<SORT_KEY> keys;
    order->clear();
    if (order_by) {
        for (void* x : ListItems(head->order_by)) {
            auto* item = node_as<ORDER_ITEM_NODE>(x);
            OrderKey k{order_column(head, item), item->expr, static_cast<int32_t>(total), 0};
            int value_type;
            if (k.column >= 1 && k.column <= n) {
                DESCREC* r = &ird->records[k.column];
                k.length = field_length(r);
                value_type = sql_to_value_type(r->concise_type);
            } else {
                k.column = 0;
                TYPEINFO type;
                int sql_type = expression_sql_type(item->expr, s, &type);
                if (sql_type == 0) return general_error(s, "Internal Error", 10002);
                k.length = field_length(sql_type, type.length);
                value_type = sql_to_value_type(sql_type);
            }
            keys.push_back(SORT_KEY{value_type, k.offset, k.length, item->direction == ORDER_DESC ? 1 : 0});
            order->push_back(k);
            total += k.length;
        }
    }
    if (distinct_union)
        for (int i = 1; i <= n; ++i)
            if (offsets[static_cast<size_t>(i)] >= 0)
                keys.push_back(SORT_KEY{sql_to_value_type(ird->records[i].concise_type),
                                        offsets[static_cast<size_t>(i)], lengths[static_cast<size_t>(i)], 0});
    if (keys.empty() || total > INT32_MAX / 4) return general_error(s, "Internal Error", 10002);

    // The layout, its arrays and the record in one block of the statement
    // pool (freed with the statement's sort record).
    const size_t arrays = sizeof(int32_t) * 2 * (static_cast<size_t>(n) + 1) + sizeof(LONGBUF*) * (static_cast<size_t>(n) + 1);
    auto* block = static_cast<unsigned char*>(
        tv_mem_calloc(statement_pool(s), sizeof(ResultLayout) + arrays + static_cast<size_t>(total) + 8));
    if (!block) return memory_error(s);
    auto* layout = reinterpret_cast<ResultLayout*>(block);
    unsigned char* p = block + sizeof(ResultLayout);
    layout->longs = reinterpret_cast<LONGBUF**>(p);
    p += sizeof(LONGBUF*) * (static_cast<size_t>(n) + 1);
    layout->offsets = reinterpret_cast<int32_t*>(p);
    p += sizeof(int32_t) * (static_cast<size_t>(n) + 1);
    layout->lengths = reinterpret_cast<int32_t*>(p);
    p += sizeof(int32_t) * (static_cast<size_t>(n) + 1);
    layout->record = p;
    std::memcpy(layout->offsets, offsets.data(), sizeof(int32_t) * offsets.size());
    std::memcpy(layout->lengths, lengths.data(), sizeof(int32_t) * lengths.size());
    layout->head = head;
    layout->record_length = static_cast<int32_t>(total);
    layout->columns = n;
    layout->long_offset = long_offset;
    layout->long_length = long_length;
    s->sort_record = layout;
    s->sort_record_length = layout->record_length;

    SORT_HANDLE* sort = nullptr;
    int r = SORTbegin(layout->record_length, distinct_union ? 1 : 0, static_cast<int32_t>(keys.size()), keys.data(),
                      &sort, statement_pool(s), s);
    if (r != SORT_OK) {
        release_statement_sort(s);
        if (r == SORT_NO_MEMORY) return memory_error(s);
        return general_error(s, order_by ? "error starting sort routine" : "error in starting sort routine");
    }
    s->sort = sort;
    return 0;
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

// The member number and the keys of the rows the long columns come from.
int write_long_keys(STMT* s, ResultLayout* layout) {
    QUERY_SPEC* member = running_query(s);
    int32_t number = member ? member_number(layout, member) : -1;
    if (number < 0) return general_error(s, "Internal Error", 10002);
    unsigned char* at = layout->record + layout->long_offset;
    std::memcpy(at, &number, sizeof number);
    at += sizeof number;
    std::vector<int> tables;
    int32_t length = 0;
    long_tables(member, long_items(s), &tables, &length);
    for (int t : tables) {
        TABLE_SLOT* slot = member->tables[t];
        for (int k = 0; k < slot->info.key_count; ++k) {
            int32_t position = slot->key_positions[k];
            VALUE* v = key_value(member, t, position);
            if (v && v->deferred && deferred_read(v) == -1) return general_error(s, "Data Read Error", 10004);
            int32_t field = key_field_length(slot, position);
            if (write_image(s, at, v, field) == -1) return -1;
            at += field;
        }
    }
    return 0;
}

// Reads the long columns of a sorted row again from their tables.
int read_long_columns(STMT* s, ResultLayout* layout) {
    int32_t number = -1;
    const unsigned char* at = layout->record + layout->long_offset;
    std::memcpy(&number, at, sizeof number);
    at += sizeof number;
    QUERY_SPEC* member = member_at(layout, number);
    if (!member) return general_error(s, "Internal Error", 10002);
    std::vector<int> items = long_items(s), tables;
    int32_t length = 0;
    if (!long_tables(member, items, &tables, &length)) return general_error(s, "Internal Error", 10002);
    MEM_HANDLE pool = SORTpool(s->sort);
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
            if (!lb) lb = allocate_long_buffer(pool, t, src.column, s->env ? s->env->config : nullptr, sql_type);
            if (!lb) {
                result = memory_error(s);
                break;
            }
            lb->column = src.column;
            lb->table = t;
            int32_t read = rc == DAL_NO_DATA ? restart_long_buffer_null(lb, it) : restart_long_buffer(lb, it);
            if (read == -1) {
                result = -1;
                break;
            }
            VALUE* v = r->value;
            if (!v || r->deferred) {
                if (v) release_value(r->value_pool ? r->value_pool : ird->record_pool, v);
                v = r->value = NewValue(ird->record_pool, 0);
                if (!v) {
                    result = memory_error(s);
                    break;
                }
            }
            r->deferred = 0;
            v->type = sql_type == SQL_LONGVARBINARY ? VT_LONG_BINARY : VT_LONG_CHAR;
            v->longbuf = lb;
            v->indicator = lb->is_null ? -1 : 0;
        }
        if (it) DALCloseIterator(it);
        for (VALUE* v : values) release_value(pool, v);
        if (failed) return memory_error(s);
        if (result == -1) return -1;
    }
    return 0;
}

// Writes the current row of the query into the statement's sort.
int put_result_row(STMT* s, ResultLayout* layout, const std::vector<OrderKey>& order) {
    DESC* ird = s->ird;
    std::memset(layout->record, 0, static_cast<size_t>(layout->record_length));
    std::vector<VALUE*> values(static_cast<size_t>(layout->columns) + 1, nullptr);
    for (int i = 1; i <= layout->columns; ++i) {
        DESCREC* r = &ird->records[i];
        if (layout->offsets[i] < 0) continue;
        if (!ird_value(r, &values[static_cast<size_t>(i)])) return -1;
        if (write_image(s, layout->record + layout->offsets[i], values[static_cast<size_t>(i)], layout->lengths[i]) ==
            -1)
            return -1;
    }
    if (layout->long_offset >= 0 && write_long_keys(s, layout) == -1) return -1;
    for (const OrderKey& k : order) {
        if (k.column >= 1) {
            DESCREC* r = &ird->records[k.column];
            VALUE* v = values[static_cast<size_t>(k.column)];
            if (!v && !ird_value(r, &v)) return -1;
            if (write_image(s, layout->record + k.offset, v, k.length) == -1) return -1;
            continue;
        }
        MEM_HANDLE pool = statement_pool(s);
        OwnedValue v(pool, evaluate(k.expression, s, pool));
        if (!v.value) return general_error(s, "Internal Error", 10002);
        if (write_image(s, layout->record + k.offset, v.value, k.length) == -1) return -1;
    }
    int r = SORTput(s->sort, layout->record);
    if (r != SORT_OK) return sort_error(s, s->sort, r);
    return 0;
}

int fill_statement_sort(QUERY_SPEC* head, STMT* s, bool order_by, bool distinct_union) {
    std::vector<OrderKey> order;
    if (begin_statement_sort(head, s, order_by, distinct_union, &order) == -1) return -1;
    ResultLayout* layout = layout_of(s);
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
            if (put_result_row(s, layout, order) == -1) {
                result = -1;
                break;
            }
        }
    }
    if (result == 0) {
        int r = SORTexecute(s->sort);
        if (r != SORT_OK) result = sort_error(s, s->sort, r);
    }
    if (result == -1) {
        if (QUERY_SPEC* current = running_query(s)) release_exec_select(current, s);
        release_statement_sort(s);
        return -1;
    }
    auto fn = reinterpret_cast<void*>(static_cast<ROW_FUNCTION>(fetch_select_row));
    head->row_function = fn;
    if (QUERY_SPEC* current = running_query(s)) current->row_function = fn;
    return 0;
}

// The record of a DISTINCT sort: every IRD column in order.
std::vector<int32_t> distinct_lengths(STMT* s) {
    DESC* ird = s->ird;
    const int n = ird ? ird->count : 0;
    std::vector<int32_t> lengths(static_cast<size_t>(n) + 1, 0);
    for (int i = 1; i <= n; ++i) lengths[static_cast<size_t>(i)] = field_length(&ird->records[i]);
    return lengths;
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
    DESC* ird = s->ird;
    const int n = ird ? ird->count : 0;
    if (n < 1) return general_error(s, "error in sort routine");
    // The rows of a DISTINCT result are no rows of a table: no keyset.
    q->keyset_capable = 0;
    std::vector<int32_t> lengths = distinct_lengths(s);
    std::vector<SORT_KEY> keys;
    int64_t total = 0;
    for (int i = 1; i <= n; ++i) {
        keys.push_back(SORT_KEY{sql_to_value_type(ird->records[i].concise_type), static_cast<int32_t>(total),
                                lengths[static_cast<size_t>(i)], 0});
        total += lengths[static_cast<size_t>(i)];
    }
    if (total > INT32_MAX / 4) return general_error(s, "error in sort routine");
    SORT_HANDLE* sort = nullptr;
    int r = SORTbegin(static_cast<int32_t>(total), 1, n, keys.data(), &sort, statement_pool(s), s);
    if (r == SORT_NO_MEMORY) return memory_error(s);
    if (r != SORT_OK) return general_error(s, "error in sort routine");
    q->distinct_sort = sort;
    q->distinct_length = static_cast<int32_t>(total);
    return 0;
}

int fill_distinct_sort(STMT* s, EXEC* exec) {
    QUERY_SPEC* q = running_query(s);
    if (!q || !exec || !q->distinct_sort) return general_error(s, "Internal Error", 10002);
    auto* sort = static_cast<SORT_HANDLE*>(q->distinct_sort);
    EXEC_ROW_FUNCTION inner = exec->inner_row_function;
    if (!inner) inner = exec->group_sort ? fetch_grouped_row : fetch_plain_row;
    DESC* ird = s->ird;
    std::vector<int32_t> lengths = distinct_lengths(s);
    std::vector<unsigned char> record(static_cast<size_t>(q->distinct_length) + 1);
    bool warned = false;
    {
        QuietDelivery quiet(s);
        for (;;) {
            int r = inner(s, exec);
            if (r == SQL_NO_DATA) break;
            if (r != 0 && r != 1) return -1;
            if (r == 1) warned = true;
            std::memset(record.data(), 0, record.size());
            int32_t offset = 0;
            for (int i = 1; i <= ird->count; ++i) {
                VALUE* v = nullptr;
                if (!ird_value(&ird->records[i], &v)) return -1;
                if (write_image(s, record.data() + offset, v, lengths[static_cast<size_t>(i)]) == -1) return -1;
                offset += lengths[static_cast<size_t>(i)];
            }
            if ((r = SORTput(sort, record.data())) != SORT_OK) return sort_error(s, sort, r);
        }
    }
    int r = SORTexecute(sort);
    if (r != SORT_OK) return sort_error(s, sort, r);
    return warned ? 1 : 0;
}

int fetch_sorted_row(STMT* s, EXEC*) {
    QUERY_SPEC* q = running_query(s);
    if (!q || !q->distinct_sort) return SQL_NO_DATA;
    auto* sort = static_cast<SORT_HANDLE*>(q->distinct_sort);
    std::vector<unsigned char> record(static_cast<size_t>(q->distinct_length) + 1);
    int r = SORTget(sort, record.data());
    if (r == SORT_END) return SQL_NO_DATA;
    if (r != SORT_OK) return sort_error(s, sort, r);
    DESC* ird = s->ird;
    std::vector<int32_t> lengths = distinct_lengths(s);
    int32_t offset = 0;
    for (int i = 1; i <= ird->count; ++i) {
        if (read_image(s, &ird->records[i], record.data() + offset) == -1) return -1;
        offset += lengths[static_cast<size_t>(i)];
    }
    note_row_status(s, 0);
    return copy_ird_to_ard(s);
}

// ---- ORDER BY and UNION -------------------------------------------------------------

int sort_for_order_by(QUERY_SPEC* q, STMT* s) {
    const bool distinct_union = q->next_member && !q->union_all;
    // Sorted rows carry no keys of their tables' rows: no keyset over them.
    q->keyset_capable = 0;
    return fill_statement_sort(q, s, true, distinct_union);
}

int sort_for_distinct_union(QUERY_SPEC* q, STMT* s) {
    q->keyset_capable = 0;
    return fill_statement_sort(q, s, false, true);
}

int fetch_union_row(STMT* s) {
    QUERY_SPEC* q = running_query(s);
    if (!q) return SQL_NO_DATA;
    EXEC* exec = static_cast<EXEC*>(q->exec);
    int r = exec && exec->row_function ? exec->row_function(s, exec) : SQL_NO_DATA;
    while (r == SQL_NO_DATA && q->next_member) {
        QUERY_SPEC* next = q->next_member;
        void* row_function = q->row_function;
        // The member's execution is over: its iterators, sorts and pool go.
        release_exec_select(q, s);
        s->current_exec = reinterpret_cast<NODE*>(next);
        int built = build_select_exec(s, next);
        if (built < 0 || built > 1) return built < 0 ? -1 : built;
        if (node_kind(s->current_exec) == VK_EXEC) next->exec = s->current_exec;
        s->current_exec = reinterpret_cast<NODE*>(next);
        next->owner = s;
        // The statement keeps calling the same row function (a record set's
        // when one wraps the query).
        next->row_function = row_function;
        q = next;
        exec = static_cast<EXEC*>(q->exec);
        r = exec && exec->row_function ? exec->row_function(s, exec) : SQL_NO_DATA;
    }
    return r;
}

int fetch_select_row(STMT* s, int, SQLLEN, NODE*) {
    if (!s->sort) return fetch_union_row(s);
    ResultLayout* layout = layout_of(s);
    if (!layout) return general_error(s, "Internal Error", 10002);
    int r = SORTget(s->sort, layout->record);
    if (r == SORT_END) return SQL_NO_DATA;
    if (r != SORT_OK) return sort_error(s, s->sort, r);
    DESC* ird = s->ird;
    for (int i = 1; i <= layout->columns && i <= ird->count; ++i)
        if (layout->offsets[i] >= 0 && read_image(s, &ird->records[i], layout->record + layout->offsets[i]) == -1)
            return -1;
    if (layout->long_offset >= 0 && read_long_columns(s, layout) == -1) {
        note_row_status(s, -1);
        return -1;
    }
    note_row_status(s, 0);
    return copy_ird_to_ard(s);
}
