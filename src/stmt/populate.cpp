// Filling the implementation row descriptor (result columns) and the
// implementation parameter descriptor (parameter markers) from a validated
// statement, and the name parts behind a select-list expression.
#include <algorithm>
#include <cstring>
#include <vector>

#include "sql/parser.h"
#include "support/strcopy.h"
#include "sql/promote.h"
#include "sql/validated.h"
#include "stmt/descriptor.h"
#include "support/engine_error.h"

namespace {

const char* identifier_text(const IDENTIFIER* id) { return id && id->text ? id->text : nullptr; }

// The expression of a select item (a SELECT_ITEM_NODE's expression).
NODE* item_expression(const SELECT_ITEM* item) {
    if (!item || node_kind(item->item) != NODE_SELECT_ITEM) return nullptr;
    return node_as<SELECT_ITEM_NODE>(item->item)->expr;
}

const char* item_alias(const SELECT_ITEM* item) {
    if (!item || node_kind(item->item) != NODE_SELECT_ITEM) return nullptr;
    return identifier_text(node_as<SELECT_ITEM_NODE>(item->item)->alias);
}

// The select item of a derived table or join side a column reference stands
// for, none for a base-table column.
const SELECT_ITEM* derived_item(const COLUMN_REF* ref) {
    if (ref->column_info || !ref->owner) return nullptr;
    const QUERY_SPEC* owner = ref->owner;
    if (ref->column_number < 0 || ref->column_number >= owner->item_count) return nullptr;
    return owner->items[ref->column_number];
}

enum class Part { Table, Schema, Link, Catalog };

const char* qualifier(const COLUMN_REF* ref, Part part) {
    switch (part) {
        case Part::Table: return identifier_text(ref->table);
        case Part::Schema: return identifier_text(ref->schema);
        case Part::Link: return identifier_text(ref->link);
        case Part::Catalog: return identifier_text(ref->catalog);
    }
    return nullptr;
}

NODE* set_function_argument(const SET_FUNCTION_NODE* f) {
    if (f->arg) return f->arg;
    return reinterpret_cast<NODE*>(f->distinct_arg);
}

const char* column_name_behind(NODE* e, int depth) {
    if (!e || depth > SQL92_MAX_DEPTH) return nullptr;
    switch (node_kind(e)) {
        case NODE_COLUMN_REF: {
            auto* ref = node_as<COLUMN_REF>(e);
            if (const SELECT_ITEM* item = derived_item(ref)) return column_name_behind(item_expression(item), depth + 1);
            // A base-table column is named as its table names it, not as typed.
            if (ref->column_info && ref->column_info->column[0]) return ref->column_info->column;
            return identifier_text(ref->column);
        }
        case NODE_SELECT_ITEM: {
            auto* item = node_as<SELECT_ITEM_NODE>(e);
            if (const char* alias = identifier_text(item->alias)) return alias;
            return column_name_behind(item->expr, depth + 1);
        }
        case NODE_SET_FUNCTION:
            return column_name_behind(set_function_argument(node_as<SET_FUNCTION_NODE>(e)), depth + 1);
        default:
            return nullptr;
    }
}

const char* part_behind(NODE* e, Part part, int depth) {
    if (!e || depth > SQL92_MAX_DEPTH) return nullptr;
    switch (node_kind(e)) {
        case NODE_COLUMN_REF: {
            auto* ref = node_as<COLUMN_REF>(e);
            if (const SELECT_ITEM* item = derived_item(ref)) return part_behind(item_expression(item), part, depth + 1);
            return qualifier(ref, part);
        }
        case NODE_SET_FUNCTION:
            return part_behind(set_function_argument(node_as<SET_FUNCTION_NODE>(e)), part, depth + 1);
        case NODE_SELECT_ITEM:
            if (part == Part::Table) return part_behind(node_as<SELECT_ITEM_NODE>(e)->expr, part, depth + 1);
            return nullptr;
        default:
            return nullptr;
    }
}

// Gives the record a label and name (both the same text); false when out of
// memory.
bool name_record(DESC* ird, DESCREC* r, const char* text) {
    if (!set_record_name(ird, &r->name, text)) return false;
    r->label = r->name;
    r->unnamed = text ? SQL_NAMED : SQL_UNNAMED;
    return true;
}

bool describe_item(DESC* ird, DESCREC* r, const SELECT_ITEM* item) {
    const TYPEINFO& t = item->type;
    setup_field_from_type(r, &t);  // names cleared, unnamed
    r->updatable = static_cast<int16_t>(t.updatable);
    copy_fixed(r->literal_suffix, sizeof r->literal_suffix, t.literal_suffix);
    r->used = 1;
    if (!name_record(ird, r, item_alias(item))) return false;

    NODE* e = item_expression(item);
    if (node_kind(e) != NODE_COLUMN_REF) {
        r->updatable = 0;
    } else {
        auto* ref = node_as<COLUMN_REF>(e);
        if (const SELECT_ITEM* inner = derived_item(ref)) {
            if (r->unnamed == SQL_UNNAMED) {
                const char* text = item_alias(inner);
                if (!text) text = column_name_behind(item_expression(inner), 0);
                if (text && !name_record(ird, r, text)) return false;
            }
        } else if (const DAL_COLUMNINFO* c = ref->column_info) {
            if (!set_record_name(ird, &r->catalog_name, c->catalog) ||
                !set_record_name(ird, &r->base_column_name, c->column) ||
                !set_record_name(ird, &r->base_table_name, c->table) ||
                !set_record_name(ird, &r->schema_name, c->schema))
                return false;
            r->table_name = r->base_table_name;
            if (r->unnamed == SQL_UNNAMED) {
                if (!set_record_name(ird, &r->name, c->column)) return false;
                r->unnamed = SQL_NAMED;
            }
            if (!c->used) r->used = 0;
        } else if (r->unnamed == SQL_UNNAMED && identifier_text(ref->column)) {
            if (!name_record(ird, r, identifier_text(ref->column))) return false;
        }
    }
    if (!r->label) r->label = r->name;
    r->value = nullptr;
    return true;
}

int ird_no_memory(STMT* stmt, DESC* ird) {
    release_pd(ird);
    post_error(stmt->diag, "HY001", "Memory allocation error");
    return -1;
}

// Room for any exact number a parameter may stand for: 38 digits, eighteen
// of them (or the scale asked, when more) decimals.
constexpr int32_t kWidestExact = 38, kWideDecimals = 18;

void set_widest_exact(TYPEINFO* t, int32_t scale) {
    TYPEINFO wide{};
    if (get_extended_type_info(&wide, SQL_NUMERIC) != 0) return;
    wide.precision = wide.column_size = kWidestExact;
    wide.scale = std::max<int32_t>(scale, kWideDecimals);
    wide.length = wide.display_size = kWidestExact + 2;
    *t = wide;
}

// A literal, or a literal with a sign.
bool is_literal(NODE* n) {
    while (node_kind(n) == NODE_OPERATOR && node_as<OPERATOR_NODE>(n)->op == OP_NEG)
        n = node_as<OPERATOR_NODE>(n)->right;
    return node_kind(n) == NODE_VALUE;
}

// The type a parameter marker takes: its target column (SQL_BIT for a
// flag), the column it is compared with, or the type of the expression that
// decides it.
bool parameter_type(STMT* stmt, const PARAM_MARKER* marker, TYPEINFO* t) {
    get_extended_type_info(t, SQL_VARCHAR);
    if (marker->type_column) {
        *t = marker->type_column->type;
        if (marker->type_column->flag) get_extended_type_info(t, SQL_BIT);
        return true;
    }
    NODE* source = marker->type_source;
    if (!source) {
        if (marker->type_code) get_extended_type_info(t, marker->type_code);
        return true;
    }
    if (node_kind(source) == NODE_COLUMN_REF && node_as<COLUMN_REF>(source)->column_info) {
        *t = node_as<COLUMN_REF>(source)->column_info->type;
        return true;
    }
    // Described from nothing: a CASE or COALESCE source gathers the common
    // type of its parts into what it is given.
    TYPEINFO described{};
    try {
        extract_extended_type(source, &stmt, &described);
    } catch (const EngineError&) {
        return false;
    }
    if (described.sql_type != 0) *t = described;
    // Compared with a text literal, a text parameter is any text: the
    // literal's own length is no limit on it ('A' = ? with 'sally').
    if (node_kind(source) == NODE_VALUE && type_base(t->sql_type) == TCLASS_CHARACTER) {
        const bool wide = t->sql_type == SQL_WCHAR || t->sql_type == SQL_WVARCHAR;
        TYPEINFO any{};
        if (get_extended_type_info(&any, wide ? SQL_WVARCHAR : SQL_VARCHAR) == 0 && any.length > t->length) *t = any;
    }
    // So is a number beside an exact literal: the literal's digits are no
    // limit on it (? + 0.25 with 1000, ? = 0.5 with 0.125).
    if (is_literal(source) && (t->sql_type == SQL_NUMERIC || t->sql_type == SQL_DECIMAL))
        set_widest_exact(t, t->scale);
    return true;
}

bool is_whole_number(int32_t t) {
    return t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIGINT || t == SQL_BIT;
}

bool is_whole_or_exact(int32_t t) {
    return t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT ||
           t == SQL_BIGINT || t == SQL_BIT;
}

// A number the application bound is compared in its own type: a parameter
// of an integer column bound as NUMERIC(6,1) or BIGINT is described by the
// type that holds both, so 18852.5 stays 18852.5 and 2^40 stays 2^40 (a text
// or date is still read as the column's type).
//
// A compared marker's value is compared, not stored: a text longer than its
// source's length or a number larger than its source's precision is a value
// like any other ('x' = a 37-character text is false, not 22001; 0.00999999
// <= 1000 is true, not 22003). Its description is widened to hold what was
// bound: a text to the bound column size, an exact number to the bound
// precision and scale, a number bound as text to NUMERIC(38) with eighteen
// decimals (twenty whole digits: past BIGINT).
void keep_bound_value(STMT* stmt, const PARAM_MARKER* marker, int bound, TYPEINFO* t) {
    const DESCREC* a = desc_record(stmt->apd, marker->number + 1);
    if (!a || (!a->data_ptr && !a->indicator_ptr)) return;
    const bool compared = marker->compared && !marker->type_column;
    const int described = type_base(t->sql_type);
    if (compared && described == TCLASS_CHARACTER) {
        if (a->length > t->length && t->sql_type != SQL_LONGVARCHAR && t->sql_type != SQL_WLONGVARCHAR) {
            t->length = a->length;
            t->column_size = a->length;
            t->display_size = a->length;
        }
        return;
    }
    if (described != TCLASS_NUMERIC) return;
    if (compared && type_base(bound) != TCLASS_NUMERIC && is_whole_or_exact(t->sql_type)) {
        set_widest_exact(t, t->scale);
        return;
    }
    if (type_base(bound) != TCLASS_NUMERIC) return;
    // A number stored into a whole-number column or a flag is converted to
    // the column's type (SQL_BIT for a flag), whatever type it was bound as:
    // 4.5 for an INTEGER column is refused (22001), never stored as 4.
    if (marker->type_column && is_whole_number(t->sql_type)) return;
    const bool exact_bound = bound == SQL_NUMERIC || bound == SQL_DECIMAL;
    if (bound == t->sql_type && !(compared && exact_bound)) return;
    TYPEINFO given{};
    if (get_extended_type_info(&given, bound) != 0) return;
    if (exact_bound) {
        given.precision = a->length > 0 ? a->length : given.precision;
        given.scale = a->scale;
    }
    TYPEINFO common{};
    common_type(t, &given, &common);
    *t = common;
}

LIST* parameter_list(NODE* validated) {
    switch (node_kind(validated)) {
        case VK_QUERY_SPEC: return reinterpret_cast<QUERY_SPEC*>(validated)->parameters;
        case VK_INSERT: return reinterpret_cast<INSERT_RECORD*>(validated)->parameters;
        case VK_DELETE: return reinterpret_cast<DELETE_RECORD*>(validated)->parameters;
        case VK_UPDATE: return reinterpret_cast<UPDATE_RECORD*>(validated)->parameters;
        case VK_UPDATE_POS: return reinterpret_cast<UPDATE_POS_RECORD*>(validated)->parameters;
        default: return nullptr;
    }
}

}  // namespace

const char* get_column_name_from_expr(NODE* e) { return column_name_behind(e, 0); }
const char* get_table_from_expr(NODE* e) { return part_behind(e, Part::Table, 0); }
const char* get_schema_from_expr(NODE* e) { return part_behind(e, Part::Schema, 0); }
const char* get_link_from_expr(NODE* e) { return part_behind(e, Part::Link, 0); }
const char* get_catalog_from_expr(NODE* e) { return part_behind(e, Part::Catalog, 0); }

int populate_ird(STMT* stmt, NODE* validated) {
    DESC* ird = stmt->ird;
    if (node_kind(validated) != VK_QUERY_SPEC) {
        // Procedure calls are refused by the validator; nothing else has rows.
        post_error(stmt->diag, "HYC00", "Optional feature not implemented");
        return -1;
    }
    auto* q = reinterpret_cast<QUERY_SPEC*>(validated);
    if (empty_desc(ird, stmt->diag) == -1) return -1;
    if (q->item_count > 0 || stmt->use_bookmarks) {
        if (expand_desc(ird, q->item_count, 0, stmt->diag) == -1) {
            release_pd(ird);
            return -1;
        }
    }
    if (stmt->use_bookmarks != SQL_UB_OFF) setup_bookmark_record(&ird->records[0]);
    // A UNION's columns are named by its first member (all members are
    // described alike).
    const QUERY_SPEC* first = q;
    for (int depth = 0; first->next_member && depth < SQL92_MAX_DEPTH; ++depth) first = first->next_member;
    for (int32_t i = 0; i < q->item_count; ++i) {
        const SELECT_ITEM* item = i < first->item_count ? first->items[i] : q->items[i];
        if (!describe_item(ird, &ird->records[i + 1], item)) return ird_no_memory(stmt, ird);
        if (first != q) ird->records[i + 1].updatable = 0;
    }
    ird->records_valid = 1;
    return 0;
}

int populate_ipd(STMT* stmt, NODE* validated) {
    DESC* ipd = stmt->ipd;
    if (!ipd->record_pool && empty_desc(ipd, stmt->diag) == -1) return -1;
    if (!stmt->parse || stmt->parse->param_counter <= 0) return 0;
    const int n = stmt->parse->param_counter;
    const bool rebound = stmt->rebuild_ipd != 0;
    DIAG_HEADER* diag = stmt->diag;  // where the failing call looks for it
    if (ipd->records && ipd->count < n) {
        if (expand_desc(ipd, n, 0, diag) == -1) return -1;
    } else if (!rebound) {
        if (empty_desc(ipd, diag) == -1 || expand_desc(ipd, n, 0, diag) == -1) return -1;
    }
    // The SQL types the application bound, read before any record is
    // rewritten: one marker may stand in several places (the tested value of
    // an IN list or BETWEEN is repeated for each comparison), and each copy
    // is typed from what was bound, not from what an earlier copy made of it.
    std::vector<int> bound(rebound ? static_cast<size_t>(n) + 1 : 0);
    for (size_t i = 1; i < bound.size(); ++i)
        if (const DESCREC* r = desc_record(ipd, static_cast<int>(i))) bound[i] = r->concise_type;
    for (void* x : ListItems(parameter_list(validated))) {
        auto* marker = static_cast<PARAM_MARKER*>(x);
        if (node_kind(marker) != NODE_PARAM_MARKER) continue;
        DESCREC* r = desc_record(ipd, marker->number + 1);
        if (!r) continue;
        r->base_column_name = r->base_table_name = r->catalog_name = r->label = r->name = nullptr;
        r->unnamed = SQL_UNNAMED;
        r->datetime_interval_code = 0;
        r->datetime_interval_precision = 0;
        r->parameter_type = SQL_PARAM_INPUT;
        r->used = 1;
        TYPEINFO t;
        if (!parameter_type(stmt, marker, &t)) return -1;
        if (rebound) {
            const size_t k = static_cast<size_t>(marker->number) + 1;
            keep_bound_value(stmt, marker, k < bound.size() ? bound[k] : r->concise_type, &t);
        }
        VALUE* keep = r->value;
        setup_field_from_type(r, &t);
        copy_fixed(r->literal_suffix, sizeof r->literal_suffix, t.literal_suffix);
        r->updatable = 0;
        r->value = keep;
        if (!rebound && r->value) {
            release_value(ipd->record_pool, r->value);
            r->value = nullptr;
        }
    }
    return 0;
}
