// GROUP BY and HAVING: every accepted row of the query is written into the
// group sort as a group record (the GROUP BY values, the used columns and
// the column references the select list and HAVING read from elsewhere),
// sorted by the GROUP BY values, and read back group by group while the set
// functions accumulate; one record of look-ahead is pushed back at each
// group break.
#include <cstring>
#include <initializer_list>
#include <vector>

#include "engine/cast.h"
#include "engine/grouping.h"
#include "engine/join_index.h"
#include "engine/long_values.h"
#include "engine/row_sink.h"
#include "engine/set_functions.h"
#include "engine/sort.h"
#include "engine/sorted_internal.h"
#include "frame/desc_records.h"
#include "support/rowimage.h"

using namespace sorted;

namespace {

// Falls back to the statement's pool when there is no plan or the plan has no pool of its own.
// Values made and released during grouping go through this one choice, so both ends agree on the
// pool.
MEM_HANDLE value_pool(EXEC* exec, STMT* stmt) { return exec && exec->pool ? exec->pool : stmt->pool; }

// ---- Column references read from outside the query's own tables ----------------------

// A reference whose value does not come from the query's own column values
// at the time the group is delivered: a column of a derived table, of a join
// side or of an outer query. Aliases of select items are evaluated in place.
bool is_foreign_reference(const COLUMN_REF* ref) {
    if (ref->select_item || ref->select_expr) return false;
    return ref->owner != nullptr;
}

// Handed to the tree walk as its user pointer. The order in which refs is filled becomes the order
// of the reference fields in the group record.
struct ReferenceWalk {
    std::vector<COLUMN_REF*>* refs;
    bool forget;  // only clear stored values
};

// Callback of the expression walk. Nodes other than column references are passed over. The stored
// value is cleared without being released, so whoever owns it must have released it before the
// walk starts.
void collect_set_function_arg(NODE* node, void* user) {
    if (node_kind(node) != NODE_COLUMN_REF) return;
    auto* walk = static_cast<ReferenceWalk*>(user);
    auto* ref = node_as<COLUMN_REF>(node);
    // A value kept from an earlier run is forgotten (its pool may be gone).
    ref->stored_value = nullptr;
    if (walk->forget || !is_foreign_reference(ref)) return;
    // Duplicates are found by node address: a node reached twice gets one field, while two
    // separate nodes that name the same column get a field each.
    for (COLUMN_REF* seen : *walk->refs)
        if (seen == ref) return;
    walk->refs->push_back(ref);
}

// Every column reference of the select items, the HAVING condition and the
// ORDER BY expressions that a group record must carry.
void walk_grouped_expressions(QUERY_SPEC* q, ReferenceWalk* walk) {
    for (int i = 0; i < q->item_count; ++i)
        inorder_traverse_expression(item_expression(q->items[i]), collect_set_function_arg, walk);
    inorder_traverse_expression(q->having, collect_set_function_arg, walk);
    for (void* x : ListItems(q->order_by)) {
        auto* item = node_as<ORDER_ITEM_NODE>(x);
        // Only items without a position are walked. One such as ORDER BY 2 points at a select
        // item, and those were walked above.
        if (item->column_number < 1) inorder_traverse_expression(item->expr, collect_set_function_arg, walk);
    }
}

// The captured array holds column values first and references after them, so the loop starts at
// captured_columns. Without a captured array it does nothing. Clearing each pointer keeps a second
// call from releasing the same value again.
void release_stored_values(EXEC* exec) {
    for (int k = exec->captured_columns; exec->captured && k < exec->captured_columns + exec->captured_arguments; ++k) {
        auto* ref = reinterpret_cast<COLUMN_REF*>(exec->captured[k]);
        if (ref->stored_value) release_value(nullptr, ref->stored_value);
        ref->stored_value = nullptr;
    }
}

// ---- Set functions -------------------------------------------------------------------

void collect_set_function(NODE* node, void* user) {
    if (node_kind(node) == NODE_SET_FUNCTION) static_cast<std::vector<NODE*>*>(user)->push_back(node);
}

// Evaluates one set function with the accumulate switch on.
int accumulate_one(NODE* function, STMT* stmt, MEM_HANDLE pool) {
    // The earlier setting is put back rather than zero, so a call made while accumulation is
    // already on leaves it on. It is restored before the result is checked, so a null result does
    // not leave the switch changed.
    const int32_t saved = stmt->execution->accumulate;
    stmt->execution->accumulate = 1;
    VALUE* v = evaluate(function, stmt, pool);
    stmt->execution->accumulate = saved;
    if (!v) return -1;
    // The value returned is not needed here; what counts is that the evaluation took the current
    // row into the accumulator.
    release_value(pool, v);
    return 0;
}

// Every accumulator of a list of aggregate records takes in the current row.
int accumulate_list(LIST* aggregates, STMT* stmt, MEM_HANDLE pool) {
    for (void* x : ListItems(aggregates)) {
        auto* record = static_cast<AGGREGATE_RECORD*>(x);
        if (record->function && accumulate_one(record->function, stmt, pool) == -1) return -1;
    }
    return 0;
}

// The current row's values must be in place before this call, because the arguments of the set
// functions are evaluated from them. Aggregates of the select list and of HAVING are kept in
// separate lists, and both must see the row.
int accumulate_row(QUERY_SPEC* q, STMT* stmt, EXEC* exec) {
    MEM_HANDLE pool = value_pool(exec, stmt);
    if (accumulate_list(q->select_aggregates, stmt, pool) == -1) return -1;
    return accumulate_list(q->having_aggregates, stmt, pool);
}

// ---- The group record ---------------------------------------------------------------

int write_field(DIAG_HEADER* diag, unsigned char* at, const VALUE* v, int32_t length) {
    // Stands in for a missing value, so that a null pointer is written as an SQL NULL field. It is
    // built once and shared by later calls.
    static const VALUE kNull = [] {
        VALUE n{};
        n.kind = NODE_VALUE;
        n.type = VT_NULL;
        n.indicator = -1;
        return n;
    }();
    if (value_to_dm(at, v ? v : &kNull, length) == -1) return general_error(diag, "Internal Error", 10002);
    return 0;
}

// Appends a captured long value (or NULL) to the bytes kept for a group record.
bool keep_long(VALUE* v, std::vector<unsigned char>* bytes) {
    // A deferred value has not been fetched yet, so it is read before its NULL state and buffer
    // are looked at.
    if (v && v->deferred && deferred_read(v) == -1) return false;
    if (value_is_null(v) || !v->longbuf) {
        // Each entry begins with an 8-byte length, and -1 marks NULL with no bytes after it. NULL
        // still needs its entry, since the reader finds values by order alone: a NULL takes 8
        // bytes, a value of 5 bytes takes 13.
        const int64_t null = -1;
        const auto* b = reinterpret_cast<const unsigned char*>(&null);
        bytes->insert(bytes->end(), b, b + sizeof null);
        return true;
    }
    if (append_long_value(v, bytes)) return true;
    // A value a join side holds complete in a buffer of its own.
    const LONGBUF* b = v->longbuf;
    // The copy below needs the whole value and its length in advance, so an unfinished buffer or
    // one of unknown length is refused.
    if (!b->complete || b->is_null || b->total_length < 0) return false;
    const size_t start = bytes->size();
    const int64_t length = b->total_length;
    bytes->resize(start + sizeof length + static_cast<size_t>(length));
    std::memcpy(bytes->data() + start, &length, sizeof length);
    // A short read cuts the vector back to where this entry began, so no half-written entry stays
    // behind the whole ones.
    if (length > 0 && read_long_buffer_at(b, 0, bytes->data() + start + sizeof length, length) != length) {
        bytes->resize(start);
        return false;
    }
    return true;
}

// Keeps the long values of the row being written (bytes), whole beside the
// sort (a column's buffer holds only the row read last), and writes their
// number into the record.
int keep_group_long_values(DIAG_HEADER* diag, unsigned char* rec, EXEC* exec, const std::vector<unsigned char>& bytes) {
    // The count before the addition is the index of the entry about to be added, 0 for the first.
    // Sorting moves the record but not the kept bytes, and this number is what ties them together
    // afterwards.
    const int64_t number = exec->group_longs->count();
    if (!exec->group_longs->add(bytes.data(), bytes.size()))
        return general_error(diag, spill_message(*exec->group_longs, "cannot keep a group's long values"));
    VALUE field{};
    field.kind = NODE_VALUE;
    set_value_to_bigint(&field, number);
    return write_field(diag, rec + exec->group_kept_offset, &field, field_length(SQL_BIGINT, 8));
}

// Puts the kept long values of a group record back: a column's into its
// buffer, an argument's into a buffer of its own.
int restore_group_long_values(STMT* stmt, const unsigned char* rec, EXEC* exec) {
    // Runs after the ordinary fields of the record have been restored, because it relies on the
    // NULL state of the column values and on the stored values of the references.
    MEM_HANDLE pool = value_pool(exec, stmt);
    OwnedValue field(pool, NewValue(pool, 0));
    if (!field.value || dm_to_value(rec + exec->group_kept_offset, field.value, pool) == -1 ||
        field.value->type != VT_BIGINT)
        return general_error(stmt->diag, "Internal Error", 10002);
    std::vector<unsigned char> bytes;
    if (!exec->group_longs->read(field.value->data.big, &bytes))
        return general_error(stmt->diag, spill_message(*exec->group_longs, "cannot read a group's long values"));
    // The position moves through the entries in the order in which build_group_record appended
    // them: columns first, then references. Changing the order on one side alone would give values
    // the wrong bytes.
    size_t at = 0;
    for (int k = 0; k < exec->captured_columns + exec->captured_arguments; ++k) {
        // Captured values of other types have no entry in the kept bytes, so the position must not
        // move for them.
        if (!exec->captured_long[k]) continue;
        VALUE* v = k < exec->captured_columns ? reinterpret_cast<VALUE*>(exec->captured[k])
                                              : reinterpret_cast<COLUMN_REF*>(exec->captured[k])->stored_value;
        int64_t length = 0;
        // At least the 8 bytes of a length must be left; otherwise the entries and the captured
        // values do not match.
        if (!v || at + sizeof length > bytes.size()) return general_error(stmt->diag, "Internal Error", 10002);
        std::memcpy(&length, bytes.data() + at, sizeof length);
        if (length < 0 || value_is_null(v) || !v->longbuf) {
            // NULL: the record says so already.
            at += sizeof length + static_cast<size_t>(length > 0 ? length : 0);
            continue;
        }
        LONGBUF* target = v->longbuf;
        if (k >= exec->captured_columns) {
            // The buffer is made when an argument first has a long value that is not NULL, and is
            // then used again for later records. The reference binds to the array slot, so the
            // assignment below stores the new buffer there.
            LONGBUF*& own = exec->captured_buffers[k];
            const int sql_type = v->type == VT_LONG_BINARY ? SQL_LONGVARBINARY : SQL_LONGVARCHAR;
            if (!own) own = allocate_long_buffer(exec->pool, -1, k, stmt->env ? stmt->env->config : nullptr, sql_type,
                                                 stmt_work_dir(stmt));
            if (!own) return memory_error(stmt->diag);
            target = own;
            v->longbuf = own;
        }
        if (!restore_long_value(bytes.data(), bytes.size(), &at, target)) {
            const char* why = long_buffer_failure(target);
            return general_error(stmt->diag, why ? why : "cannot keep a group's long values");
        }
    }
    return 0;
}

// A grouping value in the type its key is kept as: an expression may deliver
// a value of another type than it is described by (a CASE whose branches
// differ), and the key's field holds the described one. False after posting.
bool as_key_type(STMT* stmt, MEM_HANDLE pool, const TYPEINFO& type, OwnedValue* v) {
    // No conversion is made for NULL, for a value already of the wanted type, for a type without a
    // value type, for long types, or for a bit that goes into an integer key.
    const int want = sql_to_value_type(type.sql_type);
    const int have = v->value ? v->value->type : VT_NONE;
    if (value_is_null(v->value) || have == want || want == VT_NONE || is_long_sql_type(type.sql_type) ||
        (have == VT_BIT && want == VT_INTEGER))
        return true;
    EVALCTX ctx = make_evalctx(stmt, pool);
    try {
        VALUE* converted = promote_value(v->value, &type, &ctx);
        if (!converted) {
            memory_error(stmt->diag);
            return false;
        }
        // The conversion may hand back the value it was given. Only a different result replaces
        // the old one; releasing without this test would leave the owner holding a released value.
        if (converted != v->value) {
            release_value(pool, v->value);
            v->value = converted;
        }
    } catch (const EngineError&) {
        return false;
    }
    return true;
}

// Delivers the group whose values the query holds now.
int deliver_group(STMT* stmt, QUERY_SPEC* q, bool warned) {
    // The sink takes the row before it delivers it, and a failure to take it marks the row as an
    // error and stops there. A return of 1 counts as a warning.
    int attached = row_sink().take_row(stmt, q);
    if (attached == -1) {
        note_row_status(stmt, -1);
        return -1;
    }
    if (attached == 1) warned = true;
    note_row_status(stmt, warned ? 1 : 0);
    int converted = row_sink().deliver_row(stmt);
    // A clean delivery becomes 1 when there was a warning earlier. Other results pass through
    // unchanged, so -1 stays -1 even with a warning.
    return converted == 0 && warned ? 1 : converted;
}

}  // namespace

// ---- Set functions ----------------------------------------------------------------

int accumulate_set_functions(NODE* expression, STMT* stmt, EXEC* exec) {
    // A select item is a wrapper with its own kind, so the walk has to start from the expression
    // inside it.
    if (node_kind(expression) == VK_SELECT_ITEM) expression = item_expression(reinterpret_cast<SELECT_ITEM*>(expression));
    // The functions are gathered first and evaluated after the walk, so no evaluation happens
    // while the tree is being traversed.
    std::vector<NODE*> functions;
    inorder_traverse_expression(expression, collect_set_function, &functions);
    MEM_HANDLE pool = value_pool(exec, stmt);
    for (NODE* f : functions)
        if (accumulate_one(f, stmt, pool) == -1) return -1;
    return 0;
}

// Must run before the first row of a group is accumulated, or the totals of the group before would
// carry over. Both lists are reset because accumulate_row feeds both.
int restart_accumulators(DIAG_HEADER* diag, QUERY_SPEC* q, MEM_HANDLE pool) {
    for (LIST* list : {q->select_aggregates, q->having_aggregates})
        for (void* x : ListItems(list))
            if (init_set_value(static_cast<AGGREGATE_RECORD*>(x), pool) != 0) return memory_error(diag);
    return 0;
}

// ---- GROUP BY -------------------------------------------------------------------------

void end_group_sort(EXEC* exec) {
    if (!exec) return;
    // This has to come first: it finds the references through the captured array and its counts,
    // which are cleared below.
    release_stored_values(exec);
    if (exec->group_sort) SORTend(exec->group_sort);
    exec->group_sort = nullptr;
    // The arrays come from a pool and are only let go here, while group_longs was made with new
    // and has to be deleted. With everything set back to null or zero, a repeated call finds
    // nothing left to end.
    exec->group_offsets = nullptr;
    exec->group_types = nullptr;
    exec->group_record_length = 0;
    exec->group_key_length = 0;
    exec->captured = nullptr;
    exec->captured_lengths = nullptr;
    exec->captured_types = nullptr;
    exec->captured_arguments = 0;
    exec->captured_columns = 0;
    exec->captured_long = nullptr;
    exec->captured_buffers = nullptr;
    delete exec->group_longs;
    exec->group_longs = nullptr;
    exec->group_kept_offset = -1;
}

int prepare_group_sort(EXEC* exec, STMT* stmt) {
    QUERY_SPEC* q = running_query(stmt->execution);
    if (!exec || !q) return general_error(stmt->diag, "Internal Error", 10002);
    // Ends an earlier run before anything new is set up. It must precede the walk below, which
    // clears stored values without releasing them.
    end_group_sort(exec);

    // Key columns are read with every row as well.
    for (int t = 0; t < q->table_count; ++t) {
        TABLE_SLOT* slot = q->tables[t];
        if (!slot || !slot->columns || !slot->column_flags) continue;
        for (int c = 0; c < slot->info.column_count; ++c)
            if (slot->column_flags[c]) slot->columns[c].used = 1;
    }
    std::vector<COLUMN_REF*> refs;
    // Without GROUP BY the walk only clears stored values and the function returns with no sort
    // started; fetch_grouped_row then reports no data.
    ReferenceWalk walk{&refs, q->group_count <= 0};
    walk_grouped_expressions(q, &walk);
    if (q->group_count <= 0) return 0;
    // A group is no row of a table: no keyset over it.
    q->keyset_capable = 0;

    MEM_HANDLE pool = exec->pool;
    const int n = q->group_count;
    auto* keys = static_cast<SORT_KEY*>(tv_mem_calloc(pool, sizeof(SORT_KEY) * n));
    exec->group_offsets = static_cast<int32_t*>(tv_mem_calloc(pool, sizeof(int32_t) * n));
    exec->group_types = static_cast<TYPEINFO*>(tv_mem_calloc(pool, sizeof(TYPEINFO) * n));
    if (!keys || !exec->group_offsets || !exec->group_types) return memory_error(stmt->diag);
    int64_t total = 0;
    for (int i = 0; i < n; ++i) {
        TYPEINFO& type = exec->group_types[i];
        int sql_type = expression_sql_type(q->groups[i].expression, stmt, &type);
        if (sql_type == 0) return general_error(stmt->diag, "Internal Error", 10002);
        int32_t length = field_length(sql_type, type.length);
        // Keys lie one after another from the start of the record. With lengths 10 and 20 the
        // offsets are 0 and 10, and the key part ends at 30, which is kept as group_key_length.
        keys[i] = SORT_KEY{sql_to_value_type(sql_type), static_cast<int32_t>(total), length, 0};
        exec->group_offsets[i] = static_cast<int32_t>(total);
        total += length;
    }
    exec->group_key_length = static_cast<int32_t>(total);

    // The used columns of every table, then the references read from
    // elsewhere.
    std::vector<VALUE*> columns;
    std::vector<int32_t> lengths;
    std::vector<unsigned char> longs;
    for (int t = 0; t < q->table_count; ++t) {
        TABLE_SLOT* slot = q->tables[t];
        VALUE** values = q->column_values ? q->column_values[t] : nullptr;
        if (!slot || !slot->columns || !values) continue;
        for (int c = 0; c < slot->info.column_count; ++c) {
            if (!slot->columns[c].used || !values[c]) continue;
            // The pointer is to the query's live column value, not to a copy. Restoring a record
            // later writes straight into it, so the select list and HAVING need no change to read
            // grouped rows.
            columns.push_back(values[c]);
            lengths.push_back(field_length(slot->columns[c].type.sql_type, slot->columns[c].type.length));
            longs.push_back(is_long_sql_type(slot->columns[c].type.sql_type) ? 1 : 0);
        }
    }
    const int captured = static_cast<int>(columns.size() + refs.size());
    // With nothing to capture the arrays stay null and both counts are zero, so the loops over
    // them do not run.
    if (captured > 0) {
        exec->captured = static_cast<NODE**>(tv_mem_calloc(pool, sizeof(NODE*) * captured));
        exec->captured_lengths = static_cast<int32_t*>(tv_mem_calloc(pool, sizeof(int32_t) * captured));
        exec->captured_types = static_cast<int32_t*>(tv_mem_calloc(pool, sizeof(int32_t) * captured));
        if (!exec->captured || !exec->captured_lengths || !exec->captured_types) return memory_error(stmt->diag);
    }
    int k = 0;
    for (size_t i = 0; i < columns.size(); ++i, ++k) {
        exec->captured[k] = reinterpret_cast<NODE*>(columns[i]);
        exec->captured_lengths[k] = lengths[i];
        exec->captured_types[k] = columns[i]->type;
        // No offsets are stored for captured fields. The writer and the reader both start at the
        // end of the keys and add these lengths, so they must go through the fields in this same
        // order.
        total += lengths[i];
    }
    exec->captured_columns = static_cast<int32_t>(columns.size());
    for (COLUMN_REF* ref : refs) {
        TYPEINFO type;
        int sql_type = expression_sql_type(reinterpret_cast<NODE*>(ref), stmt, &type);
        exec->captured[k] = reinterpret_cast<NODE*>(ref);
        exec->captured_lengths[k] = field_length(sql_type, type.length);
        exec->captured_types[k] = sql_to_value_type(sql_type);
        // Flags for the columns are already in the vector, so adding one per reference keeps its
        // index equal to the index in the captured array.
        longs.push_back(is_long_sql_type(sql_type) ? 1 : 0);
        total += exec->captured_lengths[k];
        ++k;
    }
    exec->captured_arguments = static_cast<int32_t>(refs.size());
    bool any_long = false;
    for (unsigned char l : longs) any_long = any_long || l;
    if (any_long) {
        exec->captured_long = static_cast<unsigned char*>(tv_mem_calloc(pool, longs.size()));
        exec->captured_buffers = static_cast<LONGBUF**>(tv_mem_calloc(pool, sizeof(LONGBUF*) * longs.size()));
        // Created only when some captured value is long. Elsewhere a null group_longs means that
        // records carry no number field and that captured_long must not be read.
        exec->group_longs = new (std::nothrow) KeptRows(sort_memory_budget(stmt), sort_work_directory(stmt));
        if (!exec->captured_long || !exec->captured_buffers || !exec->group_longs) return memory_error(stmt->diag);
        std::memcpy(exec->captured_long, longs.data(), longs.size());
        // The number of the kept entry is the last field of the record, behind the keys and all
        // captured fields.
        exec->group_kept_offset = static_cast<int32_t>(total);
        total += field_length(SQL_BIGINT, 8);
    }
    // The sum is kept in 64 bits so that it cannot wrap before this check. The limit is 536870911
    // bytes, and the 32-bit offsets stored above come into use only once it has passed.
    if (total > INT32_MAX / 4) return general_error(stmt->diag, "Internal Error", 10002);

    STMT* owner = stmt;
    int r = SORTbegin(static_cast<int32_t>(total), 0, n, keys, &exec->group_sort, owner->stmt_pool ? owner->stmt_pool : owner->pool,
                      stmt);
    if (r == SORT_NO_MEMORY) return memory_error(stmt->diag);
    if (r != SORT_OK) return general_error(stmt->diag, "error in starting sort routine");
    // The length is recorded only after the sort has started, when the record layout is final.
    exec->group_record_length = static_cast<int32_t>(total);
    return 0;
}

int build_group_record(STMT* stmt, QUERY_SPEC* q, void* record, EXECLET*, EXEC* exec) {
    auto* rec = static_cast<unsigned char*>(record);
    // One buffer serves every row, so it is cleared first; a short value would otherwise be
    // followed by bytes of the row before.
    std::memset(rec, 0, static_cast<size_t>(exec->group_record_length));
    MEM_HANDLE pool = value_pool(exec, stmt);
    for (int i = 0; i < q->group_count; ++i) {
        OwnedValue v(pool, evaluate(q->groups[i].expression, stmt, pool));
        if (!v.value) return general_error(stmt->diag, "Internal Error", 10004);
        if (!as_key_type(stmt, pool, exec->group_types[i], &v)) return -1;
        // A key's length is the distance to the next key, or to the end of the key part for the
        // last one. Keys at 0 and 10 with a key part of 30 bytes give 10 and 20.
        int32_t length = (i + 1 < q->group_count ? exec->group_offsets[i + 1] : exec->group_key_length) -
                         exec->group_offsets[i];
        if (write_field(stmt->diag, rec + exec->group_offsets[i], v.value, length) == -1) return -1;
    }
    int32_t offset = exec->group_key_length;
    std::vector<unsigned char> longs;
    for (int k = 0; k < exec->captured_columns; ++k) {
        auto* v = reinterpret_cast<VALUE*>(exec->captured[k]);
        // A deferred column is fetched now, while its row is still current; by the time the group
        // is read back the table has moved on.
        if (v->deferred) {
            int read = deferred_read(v);
            if (read == -1) {
                general_error(stmt->diag, "Data Read Error 1", 10004);
                return read;
            }
        }
        if (write_field(stmt->diag, rec + offset, v, exec->captured_lengths[k]) == -1) return -1;
        offset += exec->captured_lengths[k];
        if (exec->group_longs && exec->captured_long[k] && !keep_long(v, &longs))
            return general_error(stmt->diag, "A long value could not be kept for grouping");
    }
    for (int k = exec->captured_columns; k < exec->captured_columns + exec->captured_arguments; ++k) {
        // The reference is evaluated for the row being written, since its source may stand on
        // another row when the group is delivered.
        OwnedValue v(pool, evaluate(exec->captured[k], stmt, pool));
        if (!v.value) return general_error(stmt->diag, "Internal Error", 10002);
        if (write_field(stmt->diag, rec + offset, v.value, exec->captured_lengths[k]) == -1) return -1;
        offset += exec->captured_lengths[k];
        if (exec->group_longs && exec->captured_long[k] && !keep_long(v.value, &longs))
            return general_error(stmt->diag, "A long value could not be kept for grouping");
    }
    // Called once per record after all captured values have been seen, so that the bytes are
    // complete. Even a row whose long values are all NULL gets an entry.
    if (exec->group_longs && keep_group_long_values(stmt->diag, rec, exec, longs) != 0) return -1;
    int r = SORTput(exec->group_sort, rec);
    if (r != SORT_OK) {
        // The error is taken from the sort before the sort is ended.
        sort_error(stmt, exec->group_sort, r);
        end_group_sort(exec);
        return -1;
    }
    return 0;
}

// The row source is passed in, so the same loop serves any plan. The source returns -1 on failure,
// SQL_NO_DATA at the end and 1 for a row with a warning; a warning on any row makes the whole call
// return 1.
int fill_group_sort_from(STMT* stmt, EXEC* exec, EXEC_ROW_FUNCTION next) {
    QUERY_SPEC* q = running_query(stmt->execution);
    if (!q || !exec || !exec->group_sort) return general_error(stmt->diag, "Internal Error", 10002);
    void* record = tv_mem_alloc(exec->pool, static_cast<size_t>(exec->group_record_length));
    if (!record) return memory_error(stmt->diag);
    // An input without rows forms no group: the nested loop is not asked for
    // a made-up first row.
    stmt->execution->first_group_call = 0;
    bool warned = false;
    int result = 0;
    for (;;) {
        int r = next(stmt, exec);
        stmt->execution->first_group_call = 0;
        if (r == -1) {
            result = -1;
            break;
        }
        if (r == SQL_NO_DATA) break;
        if (r == 1) warned = true;
        EXECLET* execlet = exec->execlets ? &exec->execlets[exec->current] : nullptr;
        if (build_group_record(stmt, q, record, execlet, exec) != 0) {
            result = -1;
            break;
        }
    }
    // Freed before the result is looked at, so the failure paths release it as well.
    tv_mem_free(exec->pool, record);
    if (result == -1) return -1;
    // Sorting starts once all rows have been put in, and must be done before fetch_grouped_row
    // reads the first record.
    int r = SORTexecute(exec->group_sort);
    if (r != SORT_OK) return sort_error(stmt, exec->group_sort, r);
    return warned ? 1 : 0;
}

int fill_group_sort(STMT* stmt, EXEC* exec) { return fill_group_sort_from(stmt, exec, fetch_joined_row); }

int restore_group_row(STMT* stmt, QUERY_SPEC*, EXECLET*, const void* record, EXEC* exec) {
    // Reads back what build_group_record wrote. The keys are skipped because the columns they use
    // were marked as used and are therefore captured in their own right.
    const auto* rec = static_cast<const unsigned char*>(record);
    int32_t offset = exec->group_key_length;
    MEM_HANDLE pool = value_pool(exec, stmt);
    for (int k = 0; k < exec->captured_columns; ++k) {
        auto* v = reinterpret_cast<VALUE*>(exec->captured[k]);
        if (dm_to_value(rec + offset, v) == -1) return memory_error(stmt->diag);
        // The value now comes from the record. Left deferred, it would be fetched again from the
        // table, which stands on some other row.
        v->deferred = 0;
        offset += exec->captured_lengths[k];
    }
    for (int k = exec->captured_columns; k < exec->captured_columns + exec->captured_arguments; ++k) {
        auto* ref = reinterpret_cast<COLUMN_REF*>(exec->captured[k]);
        VALUE* v = NewValue(pool, 0);
        if (!v || dm_to_value(rec + offset, v, pool) == -1) {
            if (v) release_value(pool, v);
            return memory_error(stmt->diag);
        }
        // The older value is released only after the new one has been read, so a failure leaves
        // the reference with a value it can still use.
        if (ref->stored_value) release_value(nullptr, ref->stored_value);
        ref->stored_value = v;
        offset += exec->captured_lengths[k];
    }
    // Comes last, because it attaches buffers to the stored values set in the loop above.
    if (exec->group_longs && restore_group_long_values(stmt, rec, exec) != 0) return -1;
    return 0;
}

int test_having(int* truth, STMT* stmt, EXEC* exec) {
    *truth = 0;
    QUERY_SPEC* q = running_query(stmt->execution);
    // A query without HAVING accepts every group.
    if (!q || !q->having) {
        *truth = 1;
        return 0;
    }
    MEM_HANDLE pool = value_pool(exec, stmt);
    OwnedValue v(pool, evaluate(q->having, stmt, pool));
    // The result stays 0 on failure. Only a definite true accepts the group; an unknown result, as
    // from a comparison with NULL, rejects it like false.
    if (!v.value) return -1;
    *truth = get_trivalue_from_value(v.value) == 1 ? 1 : 0;
    return 0;
}

// Each call returns at most one group. For keys A, A, B the first call accumulates both A rows,
// meets B, pushes it back and delivers A; the second call reads B again and delivers it at the end
// of the sort.
int fetch_grouped_row(STMT* stmt, EXEC* exec) {
    QUERY_SPEC* q = running_query(stmt->execution);
    if (!q || !exec) return general_error(stmt->diag, "Internal Error", 10002);
    if (!exec->group_sort) return SQL_NO_DATA;
    const size_t length = static_cast<size_t>(exec->group_record_length);
    std::vector<unsigned char> row(length), group(length);
    MEM_HANDLE pool = value_pool(exec, stmt);
    // A delivered group leaves its totals in the accumulators, since the caller may still need
    // them, so they are reset at the start of the next call.
    if (restart_accumulators(stmt->diag, q, pool) == -1) return -1;

    bool in_group = false;
    for (;;) {
        std::memset(row.data(), 0, length);
        int r = SORTget(exec->group_sort, row.data());
        if (r == SORT_END) {
            // Reaching the end with no open group means that the input was empty, that all groups
            // have been delivered, or that HAVING rejected the last ones.
            if (!in_group) return SQL_NO_DATA;
            int truth = 1;
            if (q->having && test_having(&truth, stmt, exec) == -1) return -1;
            if (!truth) {
                if (restart_accumulators(stmt->diag, q, pool) == -1) return -1;
                return SQL_NO_DATA;
            }
            return deliver_group(stmt, q, false);
        }
        if (r != SORT_OK) return sort_error(stmt, exec->group_sort, r);

        if (in_group) {
            bool differs = false;
            // Only the key fields are compared, against the first record of the group. Sorting has
            // put equal keys next to each other, so the first difference ends the group.
            for (int i = 0; i < q->group_count && !differs; ++i)
                differs = compare_dm(row.data() + exec->group_offsets[i], group.data() + exec->group_offsets[i]) != 0;
            if (differs) {
                // The row begins the next group.
                if ((r = SORTpush(exec->group_sort, row.data())) != SORT_OK)
                    return sort_error(stmt, exec->group_sort, r);
                // The new row has not been restored yet, so the column values still belong to the
                // last row of the finished group. HAVING and the delivery depend on that.
                int truth = 1;
                if (q->having && test_having(&truth, stmt, exec) == -1) return -1;
                if (truth) return deliver_group(stmt, q, false);
                // A rejected group is dropped without returning. The totals are cleared, and the
                // next pass reads the pushed-back row as the first of a new group.
                if (restart_accumulators(stmt->diag, q, pool) == -1) return -1;
                in_group = false;
                continue;
            }
        } else {
            std::memcpy(group.data(), row.data(), length);
            in_group = true;
        }
        // The row's values must be in place before the set functions evaluate their arguments from
        // them.
        if (restore_group_row(stmt, q, nullptr, row.data(), exec) == -1) return -1;
        if (accumulate_row(q, stmt, exec) == -1) return -1;
    }
}
