// A compact S-expression dump of parse trees for tests, and a parse fixture.
#pragma once
#include <charconv>
#include <cstdio>
#include <string>

#include "sql/function_catalogue.h"
#include "sql/parser.h"
#include "sql/tree.h"

namespace sqltest {

// Turns a parse tree into one compact line of text, so that a test can compare a whole tree with a
// string. sx switches on the kind at the head of a node and calls itself for the children,
// directly or through sx_list and generic, so the parentheses nest as the tree does. Small helpers
// write the leaves: names, literals and operators. Parsed owns a pool and a parse handle, parses
// once in its constructor, and afterwards hands out the tree text, the error or the printed form.
// This declaration comes first because sx_list and generic call sx before its body.
inline std::string sx(const void* n);

// With a head the items are wrapped, as in "(from a b)"; without one they are joined bare, as in
// "a b", for callers that write their own parentheses. A null or empty list gives "(from)" or an
// empty string.
inline std::string sx_list(const LIST_NODE* l, const char* head = nullptr) {
    std::string out = head ? std::string("(") + head : "";
    // A head already stands before the first item, so that item needs a space too; without a head
    // it must not get one.
    bool first = !head;
    if (l)
        for (void* item : ListItems(l->list)) {
            if (!first) out += " ";
            first = false;
            out += item ? sx(item) : "_";
        }
    return head ? out + ")" : out;
}

// Quotes mark a delimited identifier, so a test can tell "a" from a. A null gives an empty string,
// which path relies on for a part left out in the middle of a name.
inline std::string ident(const IDENTIFIER* id) {
    if (!id) return "";
    return id->delimited ? "\"" + std::string(id->text) + "\"" : std::string(id->text);
}

// link:catalog.schema.table[.column], from the first part present.
inline std::string path(IDENTIFIER* const* parts, int count) {
    std::string out;
    if (parts[0]) out = ident(parts[0]) + ":";
    // The search for the first part present stops at the last index, so the last part is written
    // even if it is null. With four parts of which only schema S and table T are set, first ends
    // at 2 and the result is "S.T".
    int first = 1;
    while (first < count - 1 && !parts[first]) ++first;
    for (int i = first; i < count; ++i) {
        if (i > first) out += ".";
        // A part missing after the first one present adds nothing but keeps its dot: catalog C and
        // table T without a schema give "C..T".
        out += ident(parts[i]);
    }
    return out;
}

// to_chars without a precision writes the shortest digits that read back as the same double,
// whatever the locale. It adds no terminating zero, so the string must be cut at r.ptr.
inline std::string fmt_double(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Each literal type has its own mark, so equal values of different types stay apart: integer 1 is
// "1", double 1 is "1d" and the text 1 is "'1'". v must not be null; sx has tested that before it
// calls.
inline std::string value(const VALUE* v) {
    char buf[128];
    switch (v->type) {
    case VT_INTEGER: return std::to_string(v->data.i);
    case VT_DOUBLE: return fmt_double(v->data.d) + "d";
    // The length field sets the end, not a terminating zero, so zero bytes inside the text are
    // kept.
    case VT_CHAR: return "'" + std::string(v->data.s, static_cast<size_t>(v->length)) + "'";
    case VT_BIT: return "B" + std::to_string(v->data.i);
    case VT_BINARY: {
        std::string s = "X";
        // Two hex digits a byte, then the declared length after a slash, since it can differ from
        // the bytes held: 0A 1B declared as 4 gives "X0A1B/4".
        for (int64_t i = 0; i < v->length; ++i) {
            std::snprintf(buf, sizeof buf, "%02X", v->data.b[i]);
            s += buf;
        }
        return s + "/" + std::to_string(v->declared_length);
    }
    case VT_DATE:
        std::snprintf(buf, sizeof buf, "D%d-%d-%d", v->data.date.year, v->data.date.month, v->data.date.day);
        return buf;
    case VT_TIME:
        std::snprintf(buf, sizeof buf, "T%d:%d:%d", v->data.time.hour, v->data.time.minute, v->data.time.second);
        return buf;
    case VT_TIMESTAMP:
        std::snprintf(buf, sizeof buf, "TS%d-%d-%d_%d:%d:%d", v->data.ts.year, v->data.ts.month, v->data.ts.day,
                      v->data.ts.hour, v->data.ts.minute, v->data.ts.second);
        return buf;
    case VT_NUMERIC: {
        unsigned __int128 x = 0;
        // val holds the number with its lowest byte first, so the loop starts at byte 15 to shift
        // the highest in first. Bytes 39 30 (hex) followed by zeros give hex 3039, which is 12345.
        for (int i = 15; i >= 0; --i) x = (x << 8) | v->data.num.val[i];
        std::string digits;
        // The body runs before the test so that zero still gives the digit "0". The scale is
        // printed beside the digits and not applied: 12345 with precision 5 and scale 2 is
        // "N5,2:12345".
        do {
            digits.insert(digits.begin(), char('0' + int(x % 10)));
            x /= 10;
        } while (x);
        return "N" + std::to_string(v->precision) + "," + std::to_string(v->scale) + ":" + digits;
    }
    case VT_NULL: return "NULL";
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS: {
        const auto& iv = v->data.iv;
        const auto& ds = iv.intval.day_second;
        // The value's type decides which arm of intval is read: year and month here, day to
        // fraction in the other branch.
        if (v->type == VT_INTERVAL_YM)
            std::snprintf(buf, sizeof buf, "IV%d%s:%u-%u", int(iv.interval_type), iv.interval_sign ? "-" : "",
                          iv.intval.year_month.year, iv.intval.year_month.month);
        else
            std::snprintf(buf, sizeof buf, "IV%d%s:%u_%u:%u:%u.%u", int(iv.interval_type), iv.interval_sign ? "-" : "",
                          ds.day, ds.hour, ds.minute, ds.second, ds.fraction);
        std::string s = buf;
        // The precisions are added when either differs from 2 and 6, so a plain interval stays
        // short. A leading precision of 3 with fraction 6 adds "(3,6)".
        if (v->lead_precision != 2 || v->frac_precision != 6)
            s += "(" + std::to_string(v->lead_precision) + "," + std::to_string(v->frac_precision) + ")";
        return s;
    }
    case VT_CURRENT_DATE: return "CURRENT_DATE";
    case VT_USER: return "USER";
    case VT_CURRENT_TIME: return "CURRENT_TIME(" + std::to_string(v->precision) + ")";
    case VT_CURRENT_TIMESTAMP: return "CURRENT_TIMESTAMP(" + std::to_string(v->precision) + ")";
    case VT_IDENTITY: return "@@IDENTITY";
    default: return "V?" + std::to_string(v->type);
    }
}

inline const char* op_name(int32_t op) {
    // The operator code is the index, so this order must follow the values of the OP_ constants; a
    // new operator needs an entry here and a higher bound below. Codes outside 0 to 12 give "?"
    // instead of reading past the table.
    static const char* const names[] = {"?", "+", "-", "||", "*", "/", "neg", "<", ">", ">=", "<=", "=", "<>"};
    return op >= 0 && op <= 12 ? names[op] : "?";
}

// Generic form for the kinds without a special one: (k<kind> children...).
inline std::string generic(const NODE* n) {
    std::string out = "(k" + std::to_string(n->kind);
    // The lambda captures nothing; the output string travels through the user pointer, and each
    // child adds a space and its own dump.
    node_children(
        n, [](NODE* child, void* user) { *static_cast<std::string*>(user) += " " + sx(child); }, &out);
    return out + ")";
}

inline std::string sx(const void* p) {
    // An absent child still takes a place in the output, so "(trim0 _ 'a')" shows that no trim
    // character was given.
    if (!p) return "_";
    const NODE* n = static_cast<const NODE*>(p);
    switch (n->kind) {
    case NODE_LIST: return sx_list(static_cast<const LIST_NODE*>(p), "list");
    case NODE_IDENTIFIER: return ident(static_cast<const IDENTIFIER*>(p));
    case NODE_QUALIFIED_NAME: {
        auto* q = static_cast<const QUALIFIED_NAME*>(p);
        // path takes index 0 as the link and the last index as the name itself, so the order of
        // this array matters.
        IDENTIFIER* parts[4] = {q->link, q->catalog, q->schema, q->table};
        return path(parts, 4);
    }
    case NODE_COLUMN_REF: {
        auto* c = static_cast<const COLUMN_REF*>(p);
        IDENTIFIER* parts[5] = {c->link, c->catalog, c->schema, c->table, c->column};
        return path(parts, 5);
    }
    case NODE_VALUE: return value(static_cast<const VALUE*>(p));
    case NODE_PARAM_MARKER: return "?" + std::to_string(static_cast<const PARAM_MARKER*>(p)->number);
    case NODE_OPERATOR: {
        auto* o = static_cast<const OPERATOR_NODE*>(p);
        // The class is tested before the operator code, because AND, OR and NOT are told apart by
        // op_class alone. NOT has its operand on the right.
        if (o->op_class == OPC_AND) return "(and " + sx(o->left) + " " + sx(o->right) + ")";
        if (o->op_class == OPC_OR) return "(or " + sx(o->left) + " " + sx(o->right) + ")";
        if (o->op_class == OPC_NOT) return "(not " + sx(o->right) + ")";
        // A null left side means a unary operator, such as "(neg 1)".
        if (!o->left) return std::string("(") + op_name(o->op) + " " + sx(o->right) + ")";
        return std::string("(") + op_name(o->op) + " " + sx(o->left) + " " + sx(o->right) + ")";
    }
    case NODE_QUERY_STMT: {
        auto* s = static_cast<const QUERY_STMT_NODE*>(p);
        std::string out = sx(s->query);
        if (s->order_by) out = "(order " + out + " " + sx_list(s->order_by) + ")";
        return out;
    }
    case NODE_ORDER_ITEM: {
        auto* o = static_cast<const ORDER_ITEM_NODE*>(p);
        // Ascending order gets no mark, so a written ASC and a missing direction look the same.
        return o->direction == ORDER_DESC ? "(desc " + sx(o->expr) + ")" : sx(o->expr);
    }
    case NODE_QUERY_EXPR: {
        auto* q = static_cast<const QUERY_EXPR_NODE*>(p);
        // A node with a query is a single SELECT; otherwise it joins left and right. Nesting shows
        // the grouping, as in "(union (union A B) C)".
        if (q->query) return sx(q->query);
        return std::string(q->union_all ? "(union-all " : "(union ") + sx(q->left) + " " + sx(q->right) + ")";
    }
    case NODE_QUERY: {
        auto* q = static_cast<const QUERY_NODE*>(p);
        const QUERY_SPEC_NODE* s = q->spec;
        std::string out = "(select";
        if (s->quantifier == QUANT_DISTINCT) out += " distinct";
        if (s->quantifier == QUANT_ALL) out += " all";
        // A flag of its own tells whether TOP was given, so TOP 0 is still shown.
        if (s->top_given) out += " (top " + std::to_string(s->top) + ")";
        // A null select list stands for the star. A simple query reads "(select * (from t) (where
        // (= a 1)))".
        out += s->select_list ? " " + sx_list(s->select_list, "items") : " *";
        if (s->from) out += " " + sx_list(s->from, "from");
        if (s->where) out += " (where " + sx(s->where) + ")";
        if (q->group_by) out += " " + sx_list(q->group_by, "group");
        if (q->having) out += " (having " + sx(q->having) + ")";
        return out + ")";
    }
    case NODE_SELECT_ITEM: {
        auto* s = static_cast<const SELECT_ITEM_NODE*>(p);
        // The wildcard form comes first and does not look at expr or alias.
        if (s->wildcard_table) return sx(s->wildcard_table) + ".*";
        if (s->alias) return "(as " + sx(s->expr) + " " + ident(s->alias) + ")";
        return sx(s->expr);
    }
    case NODE_TABLE_REF: {
        auto* t = static_cast<const TABLE_REF_NODE*>(p);
        // The leading space is part of corr, so it can be appended as it stands and adds nothing
        // when there is no correlation name. After a join it lands outside the join's parentheses.
        std::string corr = t->correlation ? " " + ident(t->correlation) : "";
        if (t->join) return sx(t->join) + corr;
        if (t->derived) return "(derived " + sx(t->derived) + corr + ")";
        return t->correlation ? "(" + sx(t->table) + corr + ")" : sx(t->table);
    }
    case NODE_JOINED_TABLE: {
        auto* j = static_cast<const JOINED_TABLE_NODE*>(p);
        // outer is tested before join_kind, so an inner join is "inner" whatever its join_kind; a
        // kind that is neither right nor full is "left".
        std::string kind = j->outer == JOIN_IS_INNER ? "inner" : j->join_kind == JOIN_RIGHT ? "right"
                          : j->join_kind == JOIN_FULL ? "full" : "left";
        std::string out = "(" + std::string(j->natural ? "natural-" : "") + kind + " " + sx(j->left) + " " + sx(j->right);
        if (j->on) out += " (on " + sx(j->on) + ")";
        if (j->using_columns) out += " " + sx_list(j->using_columns, "using");
        return out + ")";
    }
    case NODE_FUNCTION: {
        auto* f = static_cast<const FUNCTION_NODE*>(p);
        // A negative id is not looked up. It is written as a number, as is an id for which the
        // catalogue gives no name.
        const char* name = f->id < 0 ? nullptr : sql92_get_function_name(f->id);
        std::string out = "(fn " + (name ? std::string(name) : std::to_string(f->id));
        if (f->args) out += " " + sx_list(f->args);
        if (f->operand1) out += " " + sx(f->operand1);
        if (f->operand2) out += " " + sx(f->operand2);
        if (f->operand3) out += " " + sx(f->operand3);
        return out + ")";
    }
    case NODE_TRIM: {
        auto* t = static_cast<const TRIM_NODE*>(p);
        return "(trim" + std::to_string(t->side) + " " + sx(t->character) + " " + sx(t->source) + ")";
    }
    case NODE_SET_FUNCTION: {
        auto* s = static_cast<const SET_FUNCTION_NODE*>(p);
        // SF_ values index this table, so the order must match them.
        static const char* const names[] = {"", "count", "max", "min", "sum", "avg", "count*", "first", "last"};
        if (s->function == SF_COUNT_STAR) return "(count*)";
        // DISTINCT has its argument in a field of its own: "(count distinct a)" reads
        // distinct_arg, "(count a)" reads arg.
        return std::string("(") + names[s->function] + (s->distinct ? " distinct " + sx(s->distinct_arg) : " " + sx(s->arg)) +
               ")";
    }
    case NODE_CAST: {
        auto* c = static_cast<const CAST_NODE*>(p);
        return "(cast " + sx(c->operand) + " " + sx(c->type) + ")";
    }
    case NODE_DATA_TYPE: {
        auto* t = static_cast<const DATA_TYPE_NODE*>(p);
        std::string out = "T" + std::to_string(t->sql_type);
        // The parentheses open if either number is set, so a fraction alone still shows its place:
        // type 93 with fraction 3 is "T93(0,3)".
        if (t->length || t->frac_precision) out += "(" + std::to_string(t->length);
        if (t->frac_precision) out += "," + std::to_string(t->frac_precision);
        if (t->length || t->frac_precision) out += ")";
        if (t->prec_scale)
            out += "[" + std::to_string(t->prec_scale->precision) + "," + std::to_string(t->prec_scale->scale) + "]";
        if (!t->is_signed) out += "u";
        if (t->auto_increment) out += "+";
        return out;
    }
    case NODE_CASE: {
        auto* c = static_cast<const CASE_NODE*>(p);
        std::string out = "(case";
        if (c->operand) out += " " + sx(c->operand);
        out += " " + sx_list(c->whens);
        if (c->else_expr) out += " (else " + sx(c->else_expr) + ")";
        return out + ")";
    }
    case NODE_WHEN: {
        auto* w = static_cast<const WHEN_NODE*>(p);
        return "(when " + sx(w->condition) + " " + sx(w->result) + ")";
    }
    case NODE_LIKE: {
        auto* l = static_cast<const LIKE_NODE*>(p);
        std::string out = std::string(l->negated ? "(not-like " : "(like ") + sx(l->expr) + " " + sx(l->pattern);
        if (l->escape) out += " " + sx(l->escape);
        return out + ")";
    }
    case NODE_IS_NULL: {
        auto* i = static_cast<const IS_NULL_NODE*>(p);
        return std::string(i->negated ? "(is-not-null " : "(is-null ") + sx(i->expr) + ")";
    }
    case NODE_IN_QUERY: {
        auto* i = static_cast<const IN_QUERY_NODE*>(p);
        return std::string(i->negated ? "(not-in " : "(in ") + sx(i->expr) + " " + sx(i->query) + ")";
    }
    case NODE_EXISTS: {
        auto* e = static_cast<const EXISTS_NODE*>(p);
        return std::string(e->negated ? "(not-exists " : "(exists ") + sx(e->query) + ")";
    }
    case NODE_QUANTIFIED: {
        auto* q = static_cast<const QUANTIFIED_NODE*>(p);
        static const char* const qs[] = {"", "all", "any", "some"};
        std::string out = std::string("(") + op_name(q->comparison) + "-" + qs[q->quantifier] + " " + sx(q->expr) + " " +
                          sx(q->query) + ")";
        // Negation wraps the whole comparison, as in "(not (=-any a Q))", where Q is the dump of
        // the subquery.
        return q->negated ? "(not " + out + ")" : out;
    }
    case NODE_NULLIF: {
        auto* x = static_cast<const NULLIF_NODE*>(p);
        return "(nullif " + sx(x->first) + " " + sx(x->second) + ")";
    }
    case NODE_COALESCE: return "(coalesce " + sx_list(static_cast<const COALESCE_NODE*>(p)->args) + ")";
    default: return generic(n);
    }
}

// One parse in a pool of its own.
struct Parsed {
    // Members are initialised in the order declared, so the pool must stay above the handle that
    // is allocated from it.
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    PARSE_HANDLE* handle = sql92_alloc_handle(pool);
    int result = -99;
    std::string text;

    // text is initialised before the body runs, and the parser gets a writable pointer into this
    // object's own copy, which lives as long as the handle does.
    explicit Parsed(const std::string& sql) : text(sql) { result = sql92_parse(handle, text.data()); }
    ~Parsed() {
        // The handle goes before the pool it was allocated from.
        sql92_free_handle(handle);
        tv_mem_release_handle(pool);
    }
    // A copy would free the same handle and pool a second time.
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;

    std::string error() const { return sql92_geterror(handle); }
    int count() const { return list_count(handle->statements); }
    void* statement(int i = 0) const { return ListNth(list_of(handle->statements), i); }
    // With no statement list the error text appears in angle brackets, so a failed parse shows its
    // reason in a mismatch.
    std::string tree() const { return handle->statements ? sx_list(handle->statements) : "<" + error() + ">"; }
    std::string printed() const { return sql92_statements_text(handle); }
};

}  // namespace sqltest
