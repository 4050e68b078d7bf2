// The INSERT, UPDATE and DELETE runners. Searched UPDATE and DELETE walk the
// rows of their keyset query (SELECT * FROM t WHERE condition) on a child
// statement and change each row by its key through the child's record set;
// every matching row is taken before the first is changed, so a change never
// moves a row into or out of the walk, and a row is read again by its key only
// when its values are needed and no longer at hand. INSERT builds one row from its values,
// or one row per row of its source query (all taken before the first
// insert), and hands each to the multiplexor. Each runner adds the rows it
// changed to the statement's row count and then repeats the change on the
// table's replicas.
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/cast.h"
#include "engine/execution.h"
#include "engine/row_sink.h"
#include "engine/runners.h"
#include "engine/subquery.h"
#include "frame/desc_records.h"
#include "frame/typeinfo.h"
#include "sql/literal_parser.h"
#include "sql/promote.h"
#include "stmt/engine_seam.h"
#include "support/engine_error.h"
#include "support/longbuf.h"
#include "support/numeric.h"
#include "support/utf8_text.h"

namespace {

constexpr int kNotTaken = -2;

int post_general(STMT* s, const char* text) {
    SetReturnCode(s->diag, SQL_ERROR);
    PostError(s->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY000", "General error: %s", text);
    return -1;
}

// The rows a change of several rows has changed so far, for the diagnostic
// that follows the failure that stops it. The server keeps no transaction,
// so those rows stay changed; the statement fails (SQL_ERROR) all the same,
// so that no application takes a change that stopped half-way for one that
// was made. The failure's own diagnostic comes first; a second record
// (01000) says how many rows were changed before it, names them (the first
// few) and says that no later row was changed. The row count, which
// SQLRowCount does not give after an error, stays in the diagnostics header
// (SQL_DIAG_ROW_COUNT).
class ChangedRows {
public:
    // verb: what was done to a row ("changed", "deleted", "inserted").
    ChangedRows(STMT* s, const char* verb) : s_(s), verb_(verb), start_(s->row_count) {}

    // Names a row the statement has counted; key() gives its key as text
    // ("" when unknown) and is asked only while rows are still named.
    template <class Key>
    void name(Key key) {
        if (names_.size() < kNamed) names_.push_back(key());
    }

    // After the failure that stopped the change (event: what failed, "the
    // change of the record 'x' failed"): -1, with the second record when
    // rows were changed before it.
    int stopped(const std::string& event) const {
        const SQLLEN changed = s_->row_count - start_;
        if (changed <= 0) return -1;
        std::string named;
        int64_t unnamed = changed;
        for (const std::string& key : names_) {
            if (key.empty()) continue;
            named += (named.empty() ? "" : ", ") + key;
            --unnamed;
        }
        if (!named.empty() && unnamed > 0) named += " and " + std::to_string(unnamed) + " more";
        const bool one = changed == 1;
        PostError(s_->diag, 2, 0, 0, 0, 0, "ODBC 3.0", "01000",
                  "%lld row%s %s before %s and stay%s %s%s%s; no later row was %s", static_cast<long long>(changed),
                  one ? " was" : "s were", verb_, event.c_str(), one ? "s" : "", verb_, named.empty() ? "" : ": ",
                  named.c_str(), verb_);
        SetErrorCount(s_->diag, s_->row_count);
        return -1;
    }

private:
    static constexpr size_t kNamed = 10;
    STMT* s_;
    const char* verb_;
    SQLLEN start_;
    std::vector<std::string> names_;
};

// The event that stopped a change of several rows at one row: the link
// refused it (failed), or sent it and no answer came (unknown).
std::string change_stopped(const std::string& row, bool unknown) {
    return "the change of " + row + (unknown ? " (its outcome is unknown)" : " failed");
}

// Reading the row after `done` of `total` rows failed.
std::string reading_stopped(int64_t done, int64_t total) {
    return "reading row " + std::to_string(done + 1) + " of the " + std::to_string(total) +
           " rows to change failed";
}

std::string record_named(const std::string& key) { return key.empty() ? "a row" : "the record '" + key + "'"; }

int no_memory(STMT* s) {
    post_error(s->diag, "HY001", "Memory allocation error");
    return -1;
}

// Offers the whole statement to the target's link: its result (0 or 1, the
// rows it changed added to the row count), or kNotTaken when the link did
// not take it and the runner does its own work.
int offer_to_link(STMT* s, DAL_TABLEINFO* info, int32_t pass_through) {
    if (!pass_through) return kNotTaken;
    DAL_ITERATOR* it = DALOpenIterator(s, s->dbc->dal);
    if (!it) return -1;
    int64_t count = 0;
    DAL_RESULT r = DALPrepare(it, info, s->parse, info->link_index, &count, nullptr, 0);
    DALCloseIterator(it);
    if (r != DAL_OK && r != DAL_INFO) return kNotTaken;
    s->row_count += static_cast<SQLLEN>(count);
    return r;
}

// ---- Child statements ----------------------------------------------------------------

}  // namespace

// An empty row descriptor for the child, with the header of the statement's.
DESC* child_descriptor(STMT* child, MEM_HANDLE pool, const DESC* model, int kind) {
    auto* d = static_cast<DESC*>(newNode(sizeof(DESC), KIND_DESC, pool));
    if (!d) return nullptr;
    if (model) *d = *model;
    d->kind = KIND_DESC;
    d->pool = tv_mem_alloc_handle(pool);
    d->record_pool = nullptr;
    d->stmt = child;
    d->implicit = 1;
    d->desc_kind = kind;
    d->records = nullptr;
    d->records_allocated = 0;
    d->count = 0;
    d->array_size = 1;
    d->rowset_size = 1;
    d->array_status_ptr = nullptr;
    d->rows_processed_ptr = nullptr;
    d->bind_offset_ptr = nullptr;
    d->bind_type = SQL_BIND_BY_COLUMN;
    if (!d->pool || create_pd(d) == -1) return nullptr;
    return d;
}

namespace {

bool is_long_type(int sql_type) {
    return sql_type == SQL_LONGVARCHAR || sql_type == SQL_LONGVARBINARY || sql_type == SQL_WLONGVARCHAR;
}

bool is_long_value(const VALUE* v) { return v && (v->type == VT_LONG_CHAR || v->type == VT_LONG_BINARY); }

// A NULL value (for a missing one), in the context's pool.
VALUE* null_value(EVALCTX* ctx) {
    VALUE* v = NewValue(ctx->pool, 0);
    if (!v) evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
    set_value_to_null(v, VT_NULL);
    return v;
}

// The current value of result column `column` (from 1) of a child, read now
// when it was put off; a diagnostic and EngineError when reading fails.
VALUE* result_value(STMT* child, int column, EVALCTX* ctx) {
    DESCREC* r = desc_record(child->ird, column);
    if (!r) return nullptr;
    if (!r->deferred) return r->value;
    VALUE* v = row_sink().column_value(r);
    if (!v) {
        ctx->status = -1;
        throw EngineError{};
    }
    return v;
}

// The column-value array of a table: one record per column, no values.
DAL_COLUMN_VALUE* column_values(STMT* s, MEM_HANDLE pool, DAL_COLUMNINFO* columns, int32_t count) {
    auto* values = static_cast<DAL_COLUMN_VALUE*>(tv_mem_calloc(pool, sizeof(DAL_COLUMN_VALUE) * (count + 1)));
    if (!values) {
        no_memory(s);
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) values[i] = DAL_COLUMN_VALUE{&columns[i], i + 1, nullptr, 0};
    return values;
}

// Scratch pool of one row's values; released as a whole after the row.
struct RowPool {
    explicit RowPool(MEM_HANDLE parent) : pool(tv_mem_alloc_handle(parent)) {}
    ~RowPool() {
        if (pool) tv_mem_release_handle(pool);
    }
    RowPool(const RowPool&) = delete;
    RowPool& operator=(const RowPool&) = delete;
    MEM_HANDLE pool;
};

}  // namespace

namespace {

bool is_character_column(int sql_type) {
    return sql_type == SQL_CHAR || sql_type == SQL_VARCHAR || sql_type == SQL_WCHAR || sql_type == SQL_WVARCHAR;
}

// The characters of a long text, read piece by piece; a piece that ends
// inside a character keeps those bytes for the next one. Stops counting past
// limit.
int64_t long_text_characters(const LONGBUF* buffer, int64_t limit) {
    unsigned char piece[8192];
    int64_t characters = 0, offset = 0;
    size_t held = 0;
    for (;;) {
        const int64_t got = read_long_buffer_at(buffer, offset, piece + held, static_cast<int64_t>(sizeof piece - held));
        if (got <= 0) break;
        offset += got;
        size_t n = held + static_cast<size_t>(got);
        // Bytes at the end that more bytes could complete wait for them.
        size_t keep = 0;
        for (size_t k = 1; k <= 3 && k <= n; ++k)
            if (utf8_incomplete(piece + n - k, k)) keep = k;
        characters += utf8_count(reinterpret_cast<const char*>(piece), n - keep);
        if (characters > limit) return characters;
        std::memmove(piece, piece + n - keep, keep);
        held = keep;
    }
    return characters + static_cast<int64_t>(held);
}

}  // namespace

bool text_fits_column(const VALUE* v, const DAL_COLUMNINFO* column) {
    if (!v || value_is_null(v) || !column || !is_character_column(column->type.sql_type)) return true;
    const int64_t size = column->type.column_size > 0 ? column->type.column_size : column->type.length;
    if (size <= 0) return true;
    if (v->type == VT_CHAR) {
        const int64_t bytes = value_text_length(v);
        // A character takes at least one byte.
        return bytes <= size || utf8_count(v->data.s, static_cast<size_t>(bytes)) <= size;
    }
    if (v->type == VT_LONG_CHAR && v->longbuf) {
        if (v->longbuf->total_length <= size) return true;
        return long_text_characters(v->longbuf, size) <= size;
    }
    return true;
}

bool fraction_fits_column(const VALUE* v, const DAL_COLUMNINFO* column) {
    if (!v || value_is_null(v) || v->type != VT_TIMESTAMP || !column) return true;
    const int sql_type = column->type.sql_type;
    if (sql_type != SQL_TYPE_TIMESTAMP && sql_type != SQL_TIMESTAMP) return true;
    int digits = column->type.precision;
    if (digits < 0) digits = 0;
    uint32_t unit = 1;
    for (int i = digits; i < 9; ++i) unit *= 10;
    return v->data.ts.fraction % unit == 0;
}

namespace {

// 22008's text for a datetime column that keeps only `kept`.
std::string datetime_overflow(const DAL_COLUMNINFO* column, const std::string& kept) {
    return std::string("Datetime field overflow: column '") + column->column + "' keeps " + kept;
}

}  // namespace

std::string fraction_overflow(const DAL_COLUMNINFO* column) {
    const int digits = column->type.precision > 0 ? column->type.precision : 0;
    return datetime_overflow(column, digits == 0 ? "whole seconds" : std::to_string(digits) + " digits of a second");
}

namespace {

bool is_date_column(int sql_type) { return sql_type == SQL_TYPE_DATE || sql_type == SQL_DATE; }
bool is_time_column(int sql_type) { return sql_type == SQL_TYPE_TIME || sql_type == SQL_TIME; }

// The timestamp a value written to a date (or time) column carries: a
// timestamp, or a text that reads as a timestamp and not as a date (or a
// time) alone. False for any other value.
bool carried_timestamp(const VALUE* v, bool date, SQL_TIMESTAMP_STRUCT* ts) {
    if (v->type == VT_TIMESTAMP) {
        *ts = v->data.ts;
        return true;
    }
    if (v->type != VT_CHAR || !v->data.s) return false;
    const std::string text(v->data.s, static_cast<size_t>(value_text_length(v)));
    SQL_DATE_STRUCT d{};
    SQL_TIME_STRUCT t{};
    if (date ? parse_date_value(nullptr, text.c_str(), &d) == 0 : parse_time_value(nullptr, text.c_str(), &t) == 0)
        return false;
    return parse_timestamp_literal(text.c_str(), ts) == 0;
}

// A datetime written to a DATE or TIME column, by ODBC's rules for
// converting one to a date or a time: a date column takes a timestamp only
// when its time of day, fraction included, is zero; a time column ignores a
// timestamp's date but not a fraction of a second (22008 for what the column
// cannot keep); a time is no date and a date no time (07006, where a CAST
// would make a zero date or midnight of them). Errors leave through the
// evaluator's exit. Gives the value as a timestamp, for the CAST to the
// column's type to take its part, or the value itself when it carries no
// timestamp or the column is of another type.
VALUE* datetime_for_column(VALUE* v, const DAL_COLUMNINFO* column, EVALCTX* ctx) {
    const int sql_type = column->type.sql_type;
    const bool date = is_date_column(sql_type);
    if (!v || value_is_null(v) || (!date && !is_time_column(sql_type))) return v;
    if (v->type == (date ? VT_TIME : VT_DATE)) {
        const std::string message = std::string("restricted data type attribute violation: ") +
                                    (date ? "date" : "time") + " column '" + column->column + "' takes no " +
                                    (date ? "time" : "date");
        evaluate_distinct_error(ctx, "07006", message.c_str());
    }
    SQL_TIMESTAMP_STRUCT ts{};
    if (!carried_timestamp(v, date, &ts)) return v;
    const bool lost = date ? ts.hour || ts.minute || ts.second || ts.fraction : ts.fraction != 0;
    if (lost) {
        const std::string message = datetime_overflow(column, date ? "no time of day" : "whole seconds");
        evaluate_distinct_error(ctx, "22008", message.c_str());
    }
    if (v->type == VT_TIMESTAMP) return v;
    VALUE* read = NewValue(ctx->pool, 0);
    if (!read) evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
    read->type = VT_TIMESTAMP;
    read->length = sizeof(SQL_TIMESTAMP_STRUCT);
    read->data.ts = ts;
    return read;
}

}  // namespace

namespace {

bool is_exact_column(int sql_type) { return sql_type == SQL_NUMERIC || sql_type == SQL_DECIMAL; }

// Whether an exact column's value dropped non-zero digits of the number a
// parameter gave: a number compared exactly, a double by its shortest text,
// one the application gave as a float by what a float holds (0.1f is 0.1).
bool digits_dropped(const VALUE* given, const VALUE* kept, const PARAM_MARKER* marker, EVALCTX* ctx) {
    if (kept->type != VT_NUMERIC) return false;
    if (given->type == VT_NUMERIC) return numeric_compare(&given->data.num, &kept->data.num) != 0;
    if (given->type != VT_DOUBLE) return false;
    const DESCREC* bound = ctx->statement ? desc_record(ctx->statement->apd, marker->number + 1) : nullptr;
    if (bound && bound->concise_type == SQL_C_FLOAT)
        return static_cast<float>(numeric_to_double(&kept->data.num)) != static_cast<float>(given->data.d);
    int order = 0;
    return numeric_double_compare(&kept->data.num, given->data.d, &order) == VALUE_OK && order != 0;
}

bool is_whole_number_column(const DAL_COLUMNINFO* column) {
    switch (column->type.sql_type) {
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_BIGINT:
        case SQL_TINYINT:
            return written_type(column) != SQL_BIT;
        default:
            return false;
    }
}

// A number with a fraction assigned to a whole-number column, rounded once,
// in decimal, half away from zero, as SQL databases round on assignment (a
// CAST to the column's type cuts the fraction instead): 9.6 is 10, -2.5 is
// -3, a double by its shortest decimal text, a text ('2.5') by every digit
// it is written with. The value itself when it has no fraction (or is a
// text that is no number, refused by the conversion with 22018); a rounded
// value past the column's range is then refused by the conversion to the
// column's type (22003).
VALUE* rounded_to_whole(VALUE* v, EVALCTX* ctx) {
    SQL_NUMERIC_STRUCT whole{};
    if (v->type == VT_NUMERIC) {
        if (v->data.num.scale <= 0) return v;
        if (numeric_rescale(&v->data.num, NUMERIC_MAX_PRECISION, 0, &whole) != VALUE_OK) return v;
    } else if (v->type == VT_DOUBLE) {
        const double d = v->data.d;
        if (!std::isfinite(d) || std::trunc(d) == d) return v;
        if (double_to_numeric(d, &whole, NUMERIC_MAX_PRECISION, 0) != VALUE_OK) return v;
    } else if (v->type == VT_CHAR && v->data.s && v->text_bytes == 0) {
        // Rounded once from the whole text, not from a double or a value
        // cut to 38 digits. A text of more than 38 whole digits is left to
        // the conversion, which finds it out of range.
        int order = 0;
        if (string_to_numeric(v->data.s, &whole, NUMERIC_MAX_PRECISION, 0) != VALUE_OK ||
            numeric_text_compare(&whole, v->data.s, &order) != VALUE_OK || order == 0)
            return v;
    } else {
        return v;
    }
    VALUE* out = NewValue(ctx->pool, 0);
    if (!out) evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
    out->type = VT_NUMERIC;
    out->length = sizeof(SQL_NUMERIC_STRUCT);
    out->data.num = whole;
    out->precision = whole.precision;
    out->scale = whole.scale;
    return out;
}

}  // namespace

VALUE* value_for_column(VALUE* v, const DAL_COLUMNINFO* column, EVALCTX* ctx, const NODE* source) {
    if (!v) return null_value(ctx);
    if (value_is_null(v) || is_long_type(column->type.sql_type)) return v;
    VALUE* converted = v;
    if (!is_long_value(v)) {
        // A flag takes any number but 0 as true: -0.5 is tested as it is,
        // not after a cut to an integer has made it 0.
        TYPEINFO bit{};
        const TYPEINFO* type = &column->type;
        if (written_type(column) == SQL_BIT && get_extended_type_info(&bit, SQL_BIT) == 0) type = &bit;
        VALUE* timestamp = datetime_for_column(v, column, ctx);
        if (is_whole_number_column(column)) timestamp = rounded_to_whole(timestamp, ctx);
        converted = promote_value(timestamp, type, ctx);
        if (timestamp != v && converted != timestamp) release_value(ctx->pool, timestamp);
        if (!converted) evaluate_distinct_error(ctx, "HY001", "Memory allocation error");
    }
    if (node_kind(source) == NODE_PARAM_MARKER && is_exact_column(column->type.sql_type) &&
        digits_dropped(v, converted, node_as<PARAM_MARKER>(source), ctx))
        evaluate_distinct_error(ctx, "22001", "String data, right truncated");
    if (!text_fits_column(converted, column))
        evaluate_distinct_error(ctx, "22001", "String data, right truncated");
    if (!fraction_fits_column(converted, column))
        evaluate_distinct_error(ctx, "22008", fraction_overflow(column).c_str());
    return converted;
}

STMT* open_sub_statement(STMT* s, QUERY_SPEC* query, MEM_HANDLE parent_pool, bool fresh_reads) {
    if (!query) {
        post_general(s, "missing sub-statement");
        return nullptr;
    }
    STMT* child = child_record(s, query);
    if (!child) {
        no_memory(s);
        return nullptr;
    }
    close_sub_statement(child, query);
    MEM_HANDLE pool = tv_mem_alloc_handle(parent_pool ? parent_pool : s->pool);
    if (!pool) {
        no_memory(s);
        return nullptr;
    }
    if (init_child_statement(child, s, pool, query->keyset_capable ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_STATIC) ==
        -1) {
        drop_child_pool(child, pool);
        no_memory(s);
        return nullptr;
    }
    // The walk goes on from where the statement stands. Its query belongs to
    // the statement's text (init_child_statement carries the text's validated
    // statements), so the records its sub-queries run on are made with the
    // text's and last as long (their own pools are the child's).
    child->row_count = s->row_count;
    child->extended_fetch = s->extended_fetch;
    child->execution->fresh_reads = fresh_reads || (s->execution && s->execution->fresh_reads) ? 1 : 0;
    // The statement's own parameters.
    child->implicit_apd = s->implicit_apd;
    child->apd = s->apd;
    child->implicit_ipd = s->implicit_ipd;
    child->ipd = s->ipd;
    child->implicit_ird = child->ird = child_descriptor(child, pool, s->ird, DESC_IRD);
    child->implicit_ard = child->ard = child_descriptor(child, pool, s->ard, DESC_ARD);
    if (!child->ird || !child->ard) {
        drop_child_pool(child, pool);
        no_memory(s);
        return nullptr;
    }
    query->owner = child;
    if (load_first_sub_exec(child, query) == -1 || initialise_exec(child) == -1) {
        close_sub_statement(child, query);
        return nullptr;
    }
    return child;
}

void close_sub_statement(STMT* child, QUERY_SPEC* query) {
    if (!child || !child->pool) return;
    // The pools of the children of its sub-queries live in the child's pool.
    close_sub_statements(query);
    release_exec_private(child);
    clear_current_exec(child);
    if (child->ird) release_pd(child->ird);
    if (child->ard) release_pd(child->ard);
    drop_child_pool(child, child->pool);
    child->ird = child->ard = child->implicit_ird = child->implicit_ard = nullptr;
}

VALUE* update_subquery_value(VALUE_RECORD* record, EVALCTX* ctx, STMT* s) {
    STMT* child = open_sub_statement(s, record->subquery, ctx->pool);
    if (!child) return nullptr;
    VALUE* value = nullptr;
    int rc = fetch_positioned(child, SQL_FETCH_FIRST, 0);
    if (rc == 0 || rc == 1) {
        DESCREC* r = desc_record(child->ird, 1);
        VALUE* first = r ? row_sink().column_value(r) : nullptr;
        if (first) value = duplicate_value(ctx->pool, first);
        if (!value && first) no_memory(s);
        if (value) {
            rc = fetch_positioned(child, SQL_FETCH_NEXT, 0);
            if (rc != SQL_NO_DATA) {
                if (rc != -1) post_general(s, "Update sub query generated vector result");
                release_value(ctx->pool, value);
                value = nullptr;
            }
        }
    } else if (rc == SQL_NO_DATA) {
        value = NewValue(ctx->pool, 0);
        if (value)
            set_value_to_null(value, VT_NULL);
        else
            no_memory(s);
    }
    close_sub_statement(child, record->subquery);
    return value;
}

// ---- INSERT ------------------------------------------------------------------------------

namespace {

int insert_values(STMT* s, INSERT_RECORD* rec, DAL_ITERATOR* it) {
    RowPool row(s->pool);
    if (!row.pool) return no_memory(s);
    const int32_t n = rec->info.column_count;
    DAL_COLUMN_VALUE* values = column_values(s, row.pool, rec->columns, n);
    if (!values) return -1;
    EVALCTX ctx = make_evalctx(s, row.pool);
    try {
        for (void* item : ListItems(rec->values)) {
            auto* v = static_cast<VALUE_RECORD*>(item);
            if (v->is_default || v->column_index < 0 || v->column_index >= n) continue;
            VALUE* value = evaluate_expr(v->expression, &ctx, nullptr, nullptr, 0);
            values[v->column_index].value = value_for_column(value, v->column, &ctx, v->expression);
            values[v->column_index].changed = 1;
        }
    } catch (const EngineError&) {
        return -1;
    }
    int64_t count = 0;
    DAL_RESULT r = DALInsert(it, &rec->info, n, values, &count, nullptr);
    if (r != DAL_OK && r != DAL_INFO) return -1;
    s->row_count += static_cast<SQLLEN>(count);
    return r;
}

int insert_selected(STMT* s, INSERT_RECORD* rec, DAL_ITERATOR* it) {
    STMT* child = open_sub_statement(s, rec->source, s->pool);
    if (!child) return -1;
    struct Closer {
        STMT* child;
        QUERY_SPEC* query;
        ~Closer() { close_sub_statement(child, query); }
    } closer{child, rec->source};
    // Every source row is taken before the first insert, so that rows the
    // insert adds to the source table are never read back.
    int rc = fetch_positioned(child, SQL_FETCH_FIRST, 0);
    if (rc == 0 || rc == 1) rc = fetch_positioned(child, SQL_FETCH_LAST, 0);
    if (rc == 0 || rc == 1) rc = fetch_positioned(child, SQL_FETCH_FIRST, 0);
    if (rc == -1) return -1;
    if (rc == SQL_NO_DATA) return SQL_NO_DATA;
    const int32_t n = rec->info.column_count;
    int result = 0;
    int64_t source_row = 1;
    ChangedRows inserted(s, "inserted");
    // What failed at the current source row.
    auto failed = [&](const char* what) {
        return what + std::string(" source row ") + std::to_string(source_row) + " failed";
    };
    for (;;) {
        RowPool row(child->pool);
        if (!row.pool) no_memory(s);
        DAL_COLUMN_VALUE* values = row.pool ? column_values(s, row.pool, rec->columns, n) : nullptr;
        if (!values) return inserted.stopped(failed("making the values of"));
        EVALCTX ctx = make_evalctx(child, row.pool);
        try {
            int k = 0;
            for (void* item : ListItems(rec->values)) {
                auto* v = static_cast<VALUE_RECORD*>(item);
                ++k;
                if (v->column_index < 0 || v->column_index >= n) continue;
                values[v->column_index].value =
                    value_for_column(result_value(child, k, &ctx), v->column, &ctx, nullptr);
                values[v->column_index].changed = 1;
            }
        } catch (const EngineError&) {
            return inserted.stopped(failed("working out the values of"));
        }
        int64_t count = 0;
        std::string key;
        DAL_RESULT r = DALInsert(it, &rec->info, n, values, &count, &key);
        if (r != DAL_OK && r != DAL_INFO)
            return inserted.stopped(r == DAL_UNKNOWN ? "the insert of source row " + std::to_string(source_row) +
                                                           " (its outcome is unknown)"
                                                     : failed("the insert of"));
        if (r == DAL_INFO) result = 1;
        s->row_count += static_cast<SQLLEN>(count);
        inserted.name([&] { return key; });
        ++source_row;
        rc = fetch_positioned(child, SQL_FETCH_NEXT, 0);
        if (rc == -1) return inserted.stopped(failed("reading"));
        if (rc == SQL_NO_DATA) break;
        DALResetIterator(it);
    }
    return result;
}

}  // namespace

int insert_rows(STMT* s, INSERT_RECORD* rec) {
    DAL_ITERATOR* it = DALOpenIterator(s, s->dbc->dal);
    if (!it) return -1;
    int result;
    if (rec->source) {
        result = insert_selected(s, rec, it);
    } else if (!rec->values) {
        int64_t count = 0;
        DAL_RESULT r = DALInsert(it, &rec->info, 0, nullptr, &count, nullptr);
        result = r == DAL_OK || r == DAL_INFO ? r : -1;
        if (result != -1) s->row_count += static_cast<SQLLEN>(count);
    } else {
        result = insert_values(s, rec, it);
    }
    DALCloseIterator(it);
    return result;
}

int run_insert(STMT* s) {
    auto* rec = reinterpret_cast<INSERT_RECORD*>(current_validated_of(s));
    if (node_kind(rec) != VK_INSERT) return post_general(s, "INSERT record expected");
    int result = offer_to_link(s, &rec->info, rec->pass_through);
    if (result == kNotTaken) result = insert_rows(s, rec);
    if (result == -1 || result == SQL_NO_DATA) return result;
    return replicate_insert(s, result);
}

// ---- Searched UPDATE ---------------------------------------------------------------------

namespace {

// Applies the SET list to the row's values; true when a column changed.
bool apply_set_list(STMT* s, UPDATE_RECORD* rec, DAL_COLUMN_VALUE* values, EVALCTX* ctx) {
    bool changed = false;
    const int32_t n = rec->info.column_count;
    for (void* item : ListItems(rec->set_list)) {
        auto* v = static_cast<VALUE_RECORD*>(item);
        if (v->column_index < 0 || v->column_index >= n) continue;
        DAL_COLUMN_VALUE& target = values[v->column_index];
        if (v->is_default) {
            target.value = nullptr;
            target.changed = 1;
            changed = true;
            continue;
        }
        VALUE* fresh = v->subquery ? update_subquery_value(v, ctx, s)
                                   : evaluate_expr(v->expression, ctx, nullptr, nullptr, 0);
        if (!fresh) {
            ctx->status = -1;
            throw EngineError{};
        }
        fresh = value_for_column(fresh, v->column, ctx, v->subquery ? nullptr : v->expression);
        // A value equal to the current one is no change; long values are
        // always written, as they cannot be compared here.
        bool replace = is_long_value(fresh) || is_long_value(target.value) || !target.value ||
                       value_is_null(target.value) != value_is_null(fresh) || compare_values(target.value, fresh) != 0;
        if (!replace) continue;
        target.value = fresh;
        target.changed = 1;
        changed = true;
    }
    return changed;
}

}  // namespace

int update_rows(STMT* s, UPDATE_RECORD* rec) {
    ChangedRows updated(s, "changed");
    // The rows to change and their values come from the server as it is now:
    // a kept reply could hide a change made elsewhere and turn this one into
    // a no-op.
    STMT* child = open_sub_statement(s, rec->keyset, s->pool, true);
    if (!child) return -1;
    struct Closer {
        STMT* child;
        QUERY_SPEC* query;
        ~Closer() { close_sub_statement(child, query); }
    } closer{child, rec->keyset};
    RECORDSET* rs = child->recordset;
    if (!rs) return post_general(s, "keyset statement without rows");
    const int32_t n = rec->info.column_count;
    int result = 0;
    // Writes the SET list's values of the current row; false after a diagnostic.
    auto change_row = [&](DAL_COLUMN_VALUE* values, bool changed) {
        int64_t count = 1;
        if (changed) {
            count = 0;
            int r = RSUpdateRecord(rs, 0, n, values, &count);
            if (r == 1) {
                result = 1;
            } else if (r != 0) {
                updated.stopped(change_stopped(record_named(RSCurrentKeyText(rs, 0)), r == -2));
                return false;
            }
        }
        s->row_count += static_cast<SQLLEN>(count);
        updated.name([&] { return RSCurrentKeyText(rs, 0); });
        return true;
    };
    // The row's current values, as read for their columns, and the SET
    // list's values over them (only the columns it changes are written);
    // -1 after a diagnostic, else whether a column changed.
    auto new_values = [&](DAL_COLUMN_VALUE* values, EVALCTX* ctx) {
        try {
            for (int32_t i = 0; i < n; ++i) values[i].value = result_value(child, i + 1, ctx);
            return apply_set_list(s, rec, values, ctx) ? 1 : 0;
        } catch (const EngineError&) {
            return -1;
        }
    };

    // The first row comes from the query's reply: its new values are worked
    // out before the other rows are taken (the record set then holds every
    // matching row before any is changed). When it is the only row, it is
    // changed with them: reading it again by its key would repeat the
    // request that just found it.
    int rc = fetch_positioned(child, SQL_FETCH_FIRST, 0);
    if (rc == -1) return -1;
    if (rc == SQL_NO_DATA) return SQL_NO_DATA;
    {
        RowPool row(child->pool);
        if (!row.pool) return no_memory(s);
        DAL_COLUMN_VALUE* values = column_values(s, row.pool, rec->columns, n);
        if (!values) return -1;
        EVALCTX ctx = make_evalctx(child, row.pool);
        const int changed = new_values(values, &ctx);
        if (changed == -1) return -1;
        if (RSTakeAll(rs) == -1) return -1;
        if (RSRowCount(rs) == 1) {
            const int restored = RSRestoreKeys(rs, 1);
            if (restored == -1) return -1;
            if (restored == 0) return change_row(values, changed == 1) ? result : -1;
        }
    }
    // Several rows: each is read again by its key when its turn comes. A
    // read, or working out a row's new values, that fails after rows were
    // changed stops the change there.
    const int64_t total = RSRowCount(rs);
    int64_t done = 0;
    auto failed = [&](const char* what) {
        return updated.stopped(std::string(what) + " row " + std::to_string(done + 1) + " of the " +
                               std::to_string(total) + " rows to change failed");
    };
    rc = fetch_positioned(child, SQL_FETCH_FIRST, 0);
    if (rc == -1) return failed("reading");
    for (;;) {
        RowPool row(child->pool);
        if (!row.pool) no_memory(s);
        DAL_COLUMN_VALUE* values = row.pool ? column_values(s, row.pool, rec->columns, n) : nullptr;
        if (!values) return failed("making the values of");
        EVALCTX ctx = make_evalctx(child, row.pool);
        const int changed = new_values(values, &ctx);
        if (changed == -1) return failed("reading or working out the new values of");
        if (!change_row(values, changed == 1)) return -1;
        ++done;
        rc = fetch_positioned(child, SQL_FETCH_NEXT, 0);
        if (rc == -1) return failed("reading");
        if (rc == SQL_NO_DATA) break;
    }
    return result;
}

int run_update(STMT* s) {
    auto* rec = reinterpret_cast<UPDATE_RECORD*>(current_validated_of(s));
    if (node_kind(rec) != VK_UPDATE) return post_general(s, "UPDATE record expected");
    int result = offer_to_link(s, &rec->info, rec->pass_through);
    if (result == kNotTaken) result = update_rows(s, rec);
    if (result == -1 || result == SQL_NO_DATA) return result;
    return replicate_update(s, result);
}

// ---- Searched DELETE ---------------------------------------------------------------------

namespace {

bool has_condition(const QUERY_SPEC* q) {
    if (node_kind(q->query_node) != NODE_QUERY_SPEC) return true;
    return node_as<QUERY_SPEC_NODE>(q->query_node)->where != nullptr;
}

// DELETE without a condition, as one request to the link: 0 or 1, -1, or
// kNotTaken when the link does not delete whole tables.
int delete_whole_table(STMT* s, DELETE_RECORD* rec) {
    DAL_ITERATOR* it = DALOpenIterator(s, s->dbc->dal);
    if (!it) return -1;
    int64_t count = 0;
    DAL_RESULT r = DALDeleteRow(it, &rec->info, 0, nullptr, &count);
    DALCloseIterator(it);
    if (r == DAL_ERROR) return -1;
    if (r != DAL_OK && r != DAL_INFO) return kNotTaken;
    s->row_count += static_cast<SQLLEN>(count);
    return r;
}

}  // namespace

int delete_rows(STMT* s, DELETE_RECORD* rec) {
    ChangedRows deleted(s, "deleted");
    if (!has_condition(rec->keyset)) {
        int r = delete_whole_table(s, rec);
        if (r != kNotTaken) return r;
        // The link deletes rows one by one only: walk them like any other DELETE.
    }
    STMT* child = open_sub_statement(s, rec->keyset, s->pool, true);
    if (!child) return -1;
    struct Closer {
        STMT* child;
        QUERY_SPEC* query;
        ~Closer() { close_sub_statement(child, query); }
    } closer{child, rec->keyset};
    RECORDSET* rs = child->recordset;
    if (!rs) return post_general(s, "keyset statement without rows");
    auto delete_current = [&] {
        int64_t count = 0;
        const int r = RSDeleteRecord(rs, 0, &count);
        if (r != 0) {
            deleted.stopped(change_stopped(record_named(RSCurrentKeyText(rs, 0)), r == -2));
            return false;
        }
        s->row_count += static_cast<SQLLEN>(count);
        deleted.name([&] { return RSCurrentKeyText(rs, 0); });
        return true;
    };
    // Every matching row is taken before the first is deleted.
    int rc = fetch_positioned(child, SQL_FETCH_FIRST, 0);
    if (rc == -1) return -1;
    if (rc == SQL_NO_DATA) return SQL_NO_DATA;
    if (RSTakeAll(rs) == -1) return -1;
    // A row is named by the keys the record set holds: a delete needs no
    // other value, so no row is read again.
    const int64_t rows = RSRowCount(rs);
    int64_t done = 0;
    auto reading_failed = [&] { return deleted.stopped(reading_stopped(done, rows)); };
    for (int64_t i = 1; i <= rows; ++i) {
        const int restored = RSRestoreKeys(rs, i);
        if (restored == -1) return reading_failed();
        if (restored == 1) break;  // no keys kept: each row is fetched below
        if (!delete_current()) return -1;
        ++done;
        if (i == rows) return 0;
    }
    rc = fetch_positioned(child, SQL_FETCH_FIRST, 0);
    while (rc == 0 || rc == 1) {
        if (!delete_current()) return -1;
        ++done;
        rc = fetch_positioned(child, SQL_FETCH_NEXT, 0);
    }
    return rc == -1 ? reading_failed() : 0;
}

int run_delete(STMT* s) {
    auto* rec = reinterpret_cast<DELETE_RECORD*>(current_validated_of(s));
    if (node_kind(rec) != VK_DELETE) return post_general(s, "DELETE record expected");
    int result = offer_to_link(s, &rec->info, rec->pass_through);
    if (result == kNotTaken) result = delete_rows(s, rec);
    if (result == -1 || result == SQL_NO_DATA) return result;
    return replicate_delete(s, result);
}
