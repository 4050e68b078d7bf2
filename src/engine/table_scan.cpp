// One table of a nested loop: starting its scan on the table's link with the
// restrictions the link can take, fetching its rows, reading the used
// columns into the query's column values (or marking them to be read on
// first use), re-checking the pushed restrictions on a sample of the rows,
// and advancing the nested loop over all tables of an EXECLET.
#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "engine/evaluator.h"
#include "engine/like.h"
#include "engine/scan_cache.h"
#include "engine/select_internal.h"
#include "engine/subquery.h"
#include "frame/handles.h"
#include "support/datetime.h"
#include "support/diag.h"
#include "support/engine_error.h"
#include "support/numeric.h"
#include "support/utf8_text.h"

// ---- Shared helpers -------------------------------------------------------------------

int32_t statement_time_left(int64_t deadline) {
    if (deadline <= 0) return 0;
    // Whole seconds, rounded up: a link's wait never ends before the time-out
    // (the deadline itself lies up to a millisecond past the exact instant).
    const int64_t left = (deadline - monotonic_ms() + 998) / 1000;
    if (left < 1) return 1;  // 0 would mean no time-out at all
    return left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
}

namespace {

// Character and binary buffers of the column values are bounded: a column
// that declares more is read in pieces of this size (the link reports the
// truncation).
constexpr int64_t kMaxColumnBuffer = 1 << 20;

int64_t buffer_length_of(const TYPEINFO* type) {
    int64_t n = type->length > 0 ? type->length : type->column_size;
    if (n <= 0) n = 255;
    return n > kMaxColumnBuffer ? kMaxColumnBuffer : n;
}

}  // namespace

VALUE* make_column_value(MEM_HANDLE pool, const TYPEINFO* type, int table, int column, STMT* stmt) {
    const int value_type = sql_to_value_type(type->sql_type);
    VALUE* v = nullptr;
    switch (value_type) {
        case VT_CHAR:
        case VT_BINARY: {
            const int64_t n = buffer_length_of(type);
            v = NewValue(pool, value_type == VT_CHAR ? n + 1 : n);
            if (!v) return nullptr;
            v->length = n;
            v->declared_length = n;
            break;
        }
        case VT_LONG_CHAR:
        case VT_LONG_BINARY: {
            v = NewValue(pool, 0);
            if (!v) return nullptr;
            REGISTRY* config = stmt && stmt->env ? stmt->env->config : nullptr;
            v->longbuf = allocate_long_buffer(pool, table, column, config,
                                              value_type == VT_LONG_CHAR ? SQL_LONGVARCHAR : SQL_LONGVARBINARY,
                                              stmt_work_dir(stmt));
            if (!v->longbuf) {
                release_value(pool, v);
                return nullptr;
            }
            break;
        }
        case VT_INTERVAL_YM:
        case VT_INTERVAL_DS:
            v = NewValue(pool, 0);
            if (!v) return nullptr;
            v->lead_precision = type->interval_precision;
            v->frac_precision = type->scale;
            break;
        case VT_NONE:
            return nullptr;
        default:
            v = NewValue(pool, 0);
            if (!v) return nullptr;
            break;
    }
    v->type = value_type;
    v->precision = type->precision;
    v->scale = type->scale;
    return v;
}

// ---- Which restrictions a link is sent --------------------------------------------------

namespace {

bool is_numeric_kind(int type) {
    return type == VT_INTEGER || type == VT_DOUBLE || type == VT_BIT || type == VT_NUMERIC || type == VT_BIGINT;
}

// The integer range of a column type.
bool integer_range(const TYPEINFO& type, int64_t* low, int64_t* high) {
    switch (type.sql_type) {
        case SQL_BIT: *low = 0; *high = 1; return true;
        case SQL_TINYINT:
            *low = type.unsigned_attribute ? 0 : -128;
            *high = type.unsigned_attribute ? 255 : 127;
            return true;
        case SQL_SMALLINT: *low = -32768; *high = 32767; return true;
        case SQL_INTEGER: *low = INT32_MIN; *high = INT32_MAX; return true;
        case SQL_BIGINT: *low = INT64_MIN; *high = INT64_MAX; return true;
        default: return false;
    }
}

}  // namespace

// The value a link is sent for a comparison of a column with v: v in the
// column's own type when that conversion is exact and the link's comparison
// then means what the engine's does; none otherwise (the engine filters).
VALUE* exact_restriction_value(const VALUE* v, const DAL_COLUMNINFO* column, int op, MEM_HANDLE pool) {
    if (!v || value_is_null(v)) return nullptr;
    const TYPEINFO& type = column->type;
    VALUE* made = nullptr;
    switch (sql_to_value_type(type.sql_type)) {
        case VT_INTEGER:
        case VT_BIGINT: {
            int64_t low = 0, high = 0;
            if (!is_numeric_kind(v->type) || !integer_range(type, &low, &high)) return nullptr;
            if (v->type == VT_DOUBLE && !(v->data.d >= -9.2e18 && v->data.d <= 9.2e18)) return nullptr;
            const int64_t n = get_bigint_from_value(v);
            if (n < low || n > high) return nullptr;
            made = NewValue(pool, 0);
            if (!made) return nullptr;
            if (type.sql_type == SQL_BIGINT)
                set_value_to_bigint(made, n);
            else
                set_value_to_int(made, static_cast<int32_t>(n));
            break;
        }
        case VT_DOUBLE:
            // The engine's "=" on doubles compares six decimals; a link would
            // compare exactly and leave rows out.
            if (!is_numeric_kind(v->type) || op == DAL_OP_EQ) return nullptr;
            made = NewValue(pool, 0);
            if (!made) return nullptr;
            set_value_to_double(made, get_double_from_value(v));
            break;
        case VT_NUMERIC: {
            SQL_NUMERIC_STRUCT num{};
            int status = VALUE_BAD_TEXT;
            if (v->type == VT_INTEGER || v->type == VT_BIT) {
                status = int_to_numeric(v->data.i, &num, type.precision, type.scale);
            } else if (v->type == VT_BIGINT) {
                status = bigint_to_numeric(v->data.big, &num, type.precision, type.scale);
            } else if (v->type == VT_NUMERIC) {
                char text[128];
                if (numeric_to_string(&v->data.num, text, sizeof text, nullptr) == VALUE_OK)
                    status = string_to_numeric(text, &num, type.precision, type.scale);
            }
            if (status != VALUE_OK) return nullptr;
            made = NewValue(pool, 0);
            if (!made) return nullptr;
            made->type = VT_NUMERIC;
            made->data.num = num;
            made->precision = num.precision;
            made->scale = num.scale;
            break;
        }
        case VT_CHAR:
        case VT_LONG_CHAR:
            if (v->type != VT_CHAR) return nullptr;
            // A longer text would be cut to the column's length on its way.
            if (sql_to_value_type(type.sql_type) == VT_CHAR && type.length > 0 && value_text_length(v) > type.length)
                return nullptr;
            return duplicate_value_ex(pool, v);
        case VT_BINARY:
            if (v->type != VT_BINARY || (type.length > 0 && v->length > type.length)) return nullptr;
            return duplicate_value_ex(pool, v);
        case VT_DATE:
            if (v->type == VT_DATE) return duplicate_value_ex(pool, v);
            if (v->type == VT_TIMESTAMP && v->data.ts.hour == 0 && v->data.ts.minute == 0 && v->data.ts.second == 0 &&
                v->data.ts.fraction == 0) {
                made = NewValue(pool, 0);
                if (!made) return nullptr;
                made->type = VT_DATE;
                made->data.date = {v->data.ts.year, v->data.ts.month, v->data.ts.day};
                made->length = sizeof(SQL_DATE_STRUCT);
                return made;
            }
            return nullptr;
        case VT_TIME:
            return v->type == VT_TIME ? duplicate_value_ex(pool, v) : nullptr;
        case VT_TIMESTAMP:
            // A date against a timestamp compares date parts here: not for a link.
            return v->type == VT_TIMESTAMP ? duplicate_value_ex(pool, v) : nullptr;
        default:
            return nullptr;
    }
    if (compare_values(v, made) != 0) {
        release_value(pool, made);
        return nullptr;
    }
    return made;
}

namespace {

VALUE* text_literal(const std::string& text, MEM_HANDLE pool) {
    VALUE* v = NewValue(pool, 0);
    if (!v || set_value_to_text(v, text.c_str(), static_cast<int64_t>(text.size()), pool) != VALUE_OK) return nullptr;
    return v;
}

// The restrictions of one scan start, in a pool of their own released once
// the link has taken them.
class SentRestrictions {
public:
    SentRestrictions(STMT* stmt, MEM_HANDLE pool, int32_t capabilities)
        : stmt_(stmt), pool_(pool), capabilities_(capabilities) {}

    // Adds what the link is sent for r; false when nothing can be sent for it.
    bool add(RESTRICTION* r) {
        switch (r->op) {
            case DAL_OP_LIKE: return add_like(r);
            case DAL_OP_IS_NULL: return (capabilities_ & 4) ? push(*r, nullptr) : false;
            case DAL_OP_IN: return false;
            default: break;
        }
        if (!r->expression) {
            // Two columns of the table.
            if (!(capabilities_ & 1) || !r->second_column) return false;
            const int a = sql_to_value_type(r->column->type.sql_type);
            const int b = sql_to_value_type(r->second_column->type.sql_type);
            if (a != b || (a == VT_DOUBLE && r->op == DAL_OP_EQ)) return false;
            return push(*r, nullptr);
        }
        EVALCTX ctx = make_evalctx(stmt_, pool_);
        VALUE* v = evaluate_expr(r->expression, &ctx, nullptr, nullptr, EVAL_PLAIN);
        // A comparison with NULL holds for no row at all.
        if (value_is_null(v)) never_true_ = true;
        VALUE* exact = exact_restriction_value(v, r->column, r->op, pool_);
        release_value(pool_, v);
        return exact ? push(*r, exact) : false;
    }

    std::vector<RESTRICTION*> pointers() {
        std::vector<RESTRICTION*> out;
        out.reserve(sent_.size());
        for (RESTRICTION& r : sent_) out.push_back(&r);
        return out;
    }
    size_t size() const { return sent_.size(); }
    void clear() { sent_.clear(); }
    // A restriction compared its column with NULL.
    bool never_true() const { return never_true_; }

private:
    bool push(const RESTRICTION& r, VALUE* value) {
        sent_.push_back(r);
        sent_.back().value = value;
        return true;
    }

    // LIKE as it stands to a link that takes it; otherwise the range of texts
    // that can match a pattern with a literal prefix. Matching ignores case,
    // so the range runs from the prefix in capitals to the prefix in small
    // letters raised by one: every text that matches lies inside it for a
    // link that compares bytes as well as for one that ignores case.
    bool add_like(RESTRICTION* r) {
        auto* like = node_as<LIKE_NODE>(r->expression);
        if (capabilities_ & 2) return push(*r, nullptr);
        if (like->negated) return false;
        const int type = sql_to_value_type(r->column->type.sql_type);
        if (type != VT_CHAR && type != VT_LONG_CHAR) return false;
        char prefix[256];
        const int n = get_like_start_string(like, prefix, 255);
        if (n <= 0) return false;
        if (type == VT_CHAR && r->column->type.length > 0 &&
            utf8_count(prefix, static_cast<size_t>(n)) > r->column->type.length)
            return false;
        // Case is ignored for ASCII letters alone; the bytes of other
        // characters stay as they are. The upper bound raises the last
        // character to the next code point, so both bounds are well-formed
        // UTF-8; a prefix that is not is not sent.
        std::string low(prefix, static_cast<size_t>(n)), high(prefix, static_cast<size_t>(n));
        for (char& c : low)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        for (char& c : high)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!utf8_well_formed(prefix, static_cast<size_t>(n))) return false;
        const bool bounded = utf8_raise_last(&high);  // not when all is U+10FFFF
        VALUE* from = text_literal(low, pool_);
        VALUE* to = bounded ? text_literal(high, pool_) : nullptr;
        if (!from || (bounded && !to)) throw std::bad_alloc();
        RESTRICTION ge = *r;
        ge.op = DAL_OP_GE;
        ge.expression = reinterpret_cast<NODE*>(from);
        push(ge, from);
        if (to) {
            RESTRICTION lt = *r;
            lt.op = DAL_OP_LT;
            lt.expression = reinterpret_cast<NODE*>(to);
            push(lt, to);
        }
        return true;
    }

    STMT* stmt_;
    MEM_HANDLE pool_;
    int32_t capabilities_;
    std::vector<RESTRICTION> sent_;
    bool never_true_ = false;
};

DAL_ITERATOR* open_table_iterator(TABLE_CURSOR* cursor, STMT* stmt) {
    DAL_ITERATOR* it = DALOpenIterator(stmt, stmt->dbc->dal);
    if (!it) return nullptr;
    cursor->iterator = it;
    cursor->source.iterator = it;
    cursor->source.table = cursor->table;
    int32_t deferred = 0;
    if (DALGetInfo(it, &cursor->table->info, DAL_INFO_DEFERRED, &deferred) != DAL_OK) deferred = 0;
    cursor->table->deferred_read = deferred;
    return it;
}

int32_t link_capabilities(TABLE_SLOT* slot, DAL_ITERATOR* it) {
    if (!slot->capabilities_known) {
        int32_t answer = 0;
        if (DALGetInfo(it, &slot->info, DAL_INFO_RESTRICTIONS, &answer) != DAL_OK) answer = 0;
        slot->capabilities = answer;
        slot->capabilities_known = 1;
    }
    return slot->capabilities;
}

bool is_query_source(const TABLE_SLOT* slot) { return node_kind(slot->source) == NODE_QUERY; }
bool is_join_source(const TABLE_SLOT* slot) { return node_kind(slot->source) == NODE_JOINED_TABLE; }

}  // namespace

namespace {

// Lists the columns the query reads, once per scan: reading a row then skips
// the table's other columns (a module has dozens) without looking at each.
void list_used_columns(TABLE_CURSOR* cursor, EXEC* exec) {
    TABLE_SLOT* slot = cursor->table;
    const int n = slot->columns ? slot->info.column_count : 0;
    if (!cursor->used_columns && n > 0)
        cursor->used_columns = static_cast<int32_t*>(tv_mem_alloc(exec->pool, sizeof(int32_t) * static_cast<size_t>(n)));
    cursor->used_count = 0;
    for (int c = 0; cursor->used_columns && c < n; ++c)
        if (slot->columns[c].used) cursor->used_columns[cursor->used_count++] = c;
}

}  // namespace

DAL_RESULT start_table_scan(TABLE_CURSOR* cursor, RESTRICTION_LIST* restrictions, STMT* stmt, EXEC* exec) {
    cursor->exhausted = 0;
    TABLE_SLOT* slot = cursor->table;
    if (is_query_source(slot)) return start_derived_table(cursor, stmt, exec);
    if (is_join_source(slot)) return start_joined_table(cursor);
    list_used_columns(cursor, exec);
    DAL_RESULT cached = DAL_OK;
    if (start_cached_scan(cursor, restrictions, stmt, exec, &cached)) return cached;
    return start_link_scan(cursor, restrictions, stmt, exec);
}

DAL_RESULT start_link_scan(TABLE_CURSOR* cursor, RESTRICTION_LIST* restrictions, STMT* stmt, EXEC* exec) {
    TABLE_SLOT* slot = cursor->table;
    DAL_ITERATOR* it = cursor->iterator;
    if (it) {
        DALResetIterator(it);
    } else if (!(it = open_table_iterator(cursor, stmt))) {
        return DAL_ERROR;
    }
    DALSetTimeout(it, statement_time_left(stmt->deadline));
    DALSetFreshReads(it, stmt->execution && stmt->execution->fresh_reads);
    // A condition that can never be TRUE reads nothing.
    if (exec->execlets[exec->current].dead_end) return DAL_OK;
    if (!restrictions || restrictions->count == 0)
        return DALStartQuery(it, &slot->info, slot->columns, slot->key_positions, 0, nullptr);

    const bool or_mode = exec->query && exec->query->or_restriction;
    MEM_HANDLE pool = tv_mem_alloc_handle(exec->pool);
    if (!pool) {
        select_no_memory(stmt->diag);
        return DAL_ERROR;
    }
    DAL_RESULT rc;
    try {
        SentRestrictions sent(stmt, pool, link_capabilities(slot, it));
        bool every_one = true;
        for (int i = 0; i < restrictions->count; ++i) {
            RESTRICTION* r = restrictions->array[i];
            r->recheck = 0;
            if (!sent.add(r)) every_one = false;
        }
        // Conditions that must all hold, one of them never: no row, and
        // nothing to ask the link (a join key that is NULL, say).
        if (!or_mode && sent.never_true()) {
            cursor->exhausted = 1;
            tv_mem_release_handle(pool);
            return DAL_OK;
        }
        // Alternatives go to the link only all together: a missing one
        // would make the link leave out its rows.
        if (or_mode && !every_one) sent.clear();
        std::vector<RESTRICTION*> pointers = sent.pointers();
        // Alternatives travel as one OR node holding them.
        RESTRICTION either{};
        RESTRICTION* alternatives = &either;
        if (or_mode && !pointers.empty()) {
            either.op = DAL_OP_OR;
            either.alternative_count = static_cast<int32_t>(pointers.size());
            either.alternatives = pointers.data();
        }
        const bool as_or = or_mode && !pointers.empty();
        int32_t count = as_or ? 1 : static_cast<int32_t>(pointers.size());
        RESTRICTION** sent_list = as_or ? &alternatives : pointers.empty() ? nullptr : pointers.data();
        rc = DALStartQuery(it, &slot->info, slot->columns, slot->key_positions, count, sent_list);
    } catch (const EngineError&) {
        rc = DAL_ERROR;
    } catch (const std::bad_alloc&) {
        select_no_memory(stmt->diag);
        rc = DAL_ERROR;
    }
    tv_mem_release_handle(pool);
    return rc;
}

// ---- Fetching rows ------------------------------------------------------------------------

namespace {

// Reads the used columns of a base table's current row (or marks them to be
// read on first use) and its row identifiers: 0, 1 (information) or 3.
DAL_RESULT read_table_row(TABLE_CURSOR* cursor, QUERY_SPEC* query) {
    TABLE_SLOT* slot = cursor->table;
    const int t = cursor->slot;
    VALUE** values = query->column_values ? query->column_values[t] : nullptr;
    DAL_RESULT result = DAL_OK;
    const bool listed = cursor->used_columns != nullptr;
    const int count = listed ? cursor->used_count : (slot->columns ? slot->info.column_count : 0);
    for (int i = 0; values && i < count; ++i) {
        const int c = listed ? cursor->used_columns[i] : i;
        VALUE* v = values[c];
        if (!v || !slot->columns[c].used) continue;
        if (slot->deferred_read) {
            v->deferred = 1;
            v->owner = &cursor->source;
            v->flags = c + 1;
            continue;
        }
        v->deferred = 0;
        DAL_RESULT rc = read_column_value(cursor->iterator, c + 1, v, slot);
        if (rc == DAL_ERROR) return DAL_ERROR;
        if (rc == DAL_INFO) result = DAL_INFO;
    }
    VALUE* id = query->row_ids ? query->row_ids[t] : nullptr;
    for (int k = 0; id && slot->key_positions && k < slot->info.key_count; ++k) {
        SQLLEN indicator = 0;
        DAL_RESULT rc = DAL_OK;
        if (slot->key_positions[k] == KEY_ROW_ID_INT) {
            id->type = VT_INTEGER;
            rc = DALGetData(cursor->iterator, KEY_ROW_ID_INT, SQL_C_LONG, &id->data.i, 4, &indicator);
        } else if (slot->key_positions[k] == KEY_ROW_ID_TEXT) {
            id->type = VT_CHAR;
            id->length = 32;
            id->data.s = query->row_id_text[t];
            rc = DALGetData(cursor->iterator, KEY_ROW_ID_TEXT, SQL_C_CHAR, id->data.s, 33, &indicator);
        } else {
            continue;
        }
        if (rc == DAL_ERROR) return DAL_ERROR;
        id->indicator = indicator == SQL_NULL_DATA ? -1 : 0;
    }
    return result;
}

// Whether a sampled re-check of the table's pushed restrictions rejects the
// current row. Leaves by EngineError after an evaluation error.
bool recheck_rejects(RESTRICTION_LIST* restrictions, STMT* stmt, EXEC* exec) {
    EVALCTX ctx = make_evalctx(stmt, exec->pool);
    for (int i = 0; i < restrictions->count; ++i) {
        RESTRICTION* r = restrictions->array[i];
        if (!r->expression) continue;
        const int c = r->recheck;
        const bool check = c <= 10 || (c <= 100 && c % 10 == 0) || (c <= 1000 && c % 100 == 0) || c % 1000 == 0;
        if (!check) {
            ++r->recheck;
            continue;
        }
        VALUE* v;
        if (r->op == DAL_OP_LIKE || r->op == DAL_OP_IS_NULL || r->op == DAL_OP_IN) {
            v = evaluate_expr(r->expression, &ctx, nullptr, nullptr, EVAL_PLAIN);
        } else {
            OPERATOR_NODE comparison{NODE_OPERATOR, OPC_OPERATOR, r->op, r->column_node, r->expression, 0};
            v = evaluate_expr(reinterpret_cast<NODE*>(&comparison), &ctx, nullptr, nullptr, EVAL_PLAIN);
        }
        const int truth = get_trivalue_from_value(v);
        release_value(exec->pool, v);
        if (truth == TRUTH_FALSE) {
            r->recheck = 0;
            return true;
        }
        ++r->recheck;
    }
    return false;
}

}  // namespace

DAL_RESULT fetch_table_row(TABLE_CURSOR* cursor, RESTRICTION_LIST* restrictions, STMT* stmt, EXECLET* execlet,
                           EXEC* exec) {
    TABLE_SLOT* slot = cursor->table;
    if (is_query_source(slot)) return fetch_derived_table(cursor, stmt);
    if (is_join_source(slot)) return fetch_joined_table(cursor, stmt);
    if (scan_is_cached(cursor)) return fetch_cached_row(cursor, stmt->diag, exec);
    if (cursor->exhausted || execlet->dead_end || !cursor->iterator) return DAL_NO_DATA;
    QUERY_SPEC* query = exec->query;
    const bool recheck = restrictions && restrictions->count > 0 && !query->or_restriction;
    for (;;) {
        DAL_RESULT rc = DALFetch(cursor->iterator);
        if (rc == DAL_NO_DATA) {
            cursor->exhausted = 1;
            return DAL_NO_DATA;
        }
        if (rc == DAL_ERROR) return DAL_ERROR;
        cursor->fetched = 1;
        DAL_RESULT result = rc;
        for (int t = 0; t < exec->table_count; ++t) {
            TABLE_CURSOR* c = &execlet->cursors[t];
            if (!c->fetched) continue;
            c->fetched = 0;
            DAL_RESULT read = read_table_row(c, query);
            if (read == DAL_ERROR) return DAL_ERROR;
            if (read == DAL_INFO) result = DAL_INFO;
        }
        if (!recheck) return result;
        try {
            if (!recheck_rejects(restrictions, stmt, exec)) return result;
        } catch (const EngineError&) {
            return DAL_ERROR;
        }
    }
}

// ---- The nested loop ---------------------------------------------------------------------

namespace {

// Rewinds the long values of the tables so that each can be read from its
// start for the joined row.
void rewind_long_values(EXEC* exec) {
    QUERY_SPEC* query = exec->query;
    for (int t = 0; t < query->table_count; ++t) {
        TABLE_SLOT* slot = query->tables[t];
        VALUE** values = query->column_values ? query->column_values[t] : nullptr;
        for (int c = 0; values && slot->columns && c < slot->info.column_count; ++c) {
            VALUE* v = values[c];
            if (v && !v->deferred && slot->columns[c].used && v->longbuf &&
                (v->type == VT_LONG_CHAR || v->type == VT_LONG_BINARY))
                rewind_long_buffer(v->longbuf);
        }
    }
}

DAL_RESULT not_found(DIAG_HEADER* diag) {
    SetReturnCode(diag, SQL_ERROR);
    PostError(diag, 2, 0, 0, 10006, 0, "ISO 9075", "HY000", "General error: %s",
              "Base table or view not found (may be part of nested view)");
    return DAL_ERROR;
}

}  // namespace

DAL_RESULT start_scan_checked(TABLE_CURSOR* cursor, RESTRICTION_LIST* restrictions, STMT* stmt, EXEC* exec) {
    DAL_RESULT rc = start_table_scan(cursor, restrictions, stmt, exec);
    return rc == DAL_NOT_FOUND ? not_found(stmt->diag) : rc;
}

int advance_nested_loop(TABLE_CURSOR** ordered, int last, RESTRICTION_LIST** restrictions, STMT* stmt,
                        EXECLET* execlet, EXEC* exec) {
    // Only the outermost table ends the result. An inner table can be done
    // before it was read (its join condition with the outer row can never
    // hold, a NULL outer value say): that ends this combination alone, and
    // the loop below moves the outer tables on.
    if (ordered[last]->exhausted) return 100;
    bool info = false;
    for (;;) {
        DAL_RESULT rc = fetch_table_row(ordered[0], restrictions[0], stmt, execlet, exec);
        if (rc == DAL_ERROR) return -1;
        if (rc == DAL_OK || rc == DAL_INFO) {
            if (rc == DAL_INFO) info = true;
            break;
        }
        if (last == 0) return 100;
        // The innermost table is done: advance the tables around it, then
        // scan it again for their new row.
        int outer = advance_nested_loop(ordered + 1, last - 1, restrictions + 1, stmt, execlet, exec);
        if (outer == 100 || outer == -1) return outer;
        if (outer == 1) info = true;
        DAL_RESULT start = start_scan_checked(ordered[0], restrictions[0], stmt, exec);
        if (start == DAL_ERROR || start == DAL_NOT_FOUND) return -1;
        if (start == DAL_INFO) info = true;
    }
    if (last > 0) rewind_long_values(exec);
    return info ? 1 : 0;
}
