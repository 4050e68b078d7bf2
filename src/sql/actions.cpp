// Semantic actions of the grammar: node builders and the rewrites made while
// parsing (BETWEEN, IN lists, NOT, IIF, CONVERT, OVERLAPS).
#include "sql/actions.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "sql/function_catalogue.h"
#include "sql/literals.h"
#include "sql/tree.h"

namespace sql92 {

// The builders below write into new nodes without a null test, so running out of pool memory has
// to leave through sql92_out_of_memory rather than come back as a null node.
void* alloc_node(PARSE_HANDLE* ph, size_t size, int32_t kind) {
    void* node = newNode(size, kind, ph->pool);
    if (!node) sql92_out_of_memory(ph);
    return node;
}

// Appending to a null LIST starts a new one. The LIST sits inside a node of its own, so the
// grammar can hand lists around like other tree nodes.
LIST_NODE* list_new(PARSE_HANDLE* ph, void* first_item) {
    LIST_NODE* l = mk<LIST_NODE>(ph, NODE_LIST);
    l->list = ListAppend(first_item, nullptr, ph->pool);
    if (!l->list) sql92_out_of_memory(ph);
    return l;
}

// The same LIST_NODE is returned with its inner list replaced, so a grammar rule can pass its
// value on while the list grows. The result of ListAppend is tested before it is stored, which
// leaves the old list in place on failure.
LIST_NODE* list_add(PARSE_HANDLE* ph, LIST_NODE* list, void* item) {
    LIST* l = ListAppend(item, list->list, ph->pool);
    if (!l) sql92_out_of_memory(ph);
    list->list = l;
    return list;
}

// Does not return: the message is recorded first and then ParseAbort{-1} is thrown. Callers rely
// on this and carry on without a return or break after the call. A text longer than
// PARSE_ERROR_SIZE is cut off by vsnprintf.
void reject(PARSE_HANDLE* ph, const char* format, ...) {
    char message[PARSE_ERROR_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    sql92_set_error(ph, message);
    throw ParseAbort{-1};
}

// Does not return either, but throws 1 where reject throws -1, so whoever catches ParseAbort can
// tell the two apart.
void syntax_error(PARSE_HANDLE* ph) {
    sql92_set_error(ph, "syntax error");
    throw ParseAbort{1};
}

// Reads up to the first character that is not a digit; an empty text gives 0 and a sign is not
// understood. Too large a number saturates instead of failing: "2147483648" gives 2147483647.
int to_int(const char* digits) {
    long long n = 0;
    for (const char* p = digits; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        // Testing after each digit keeps n small: before the next multiplication it is at most
        // INT32_MAX, so the long long cannot overflow however long the text is.
        if (n > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int>(n);
}

// ---- Names -------------------------------------------------------------------

IDENTIFIER* ident(PARSE_HANDLE* ph, char* text, int delimited) {
    // The text pointer is stored as it is, not copied, so the characters must live as long as the
    // tree.
    IDENTIFIER* id = mk<IDENTIFIER>(ph, NODE_IDENTIFIER);
    id->text = text;
    id->delimited = delimited;
    return id;
}

namespace {

// The parts of a path from the right: up to five places (column or table
// first). false when the path is longer than max.
bool path_parts(LIST_NODE* parts, int max, IDENTIFIER* out[5]) {
    int n = list_count(parts);
    // This test also guards the array: the callers pass at most 5, so the index below stays inside
    // out.
    if (n > max) return false;
    // Places the path does not reach stay null, which the callers store as "not given".
    for (int i = 0; i < 5; ++i) out[i] = nullptr;
    // The list runs left to right while out is filled from its far end. For a.b.c, n is 3 and i
    // starts at 2, giving out[2] = a, out[1] = b and out[0] = c.
    int i = n - 1;
    for (void* item : ListItems(list_of(parts))) {
        out[i--] = static_cast<IDENTIFIER*>(item);
    }
    return true;
}

// Without a link, a catalog name holding "$" gives the link (before the first
// "$") and the catalog (after it; none when empty).
void split_link(PARSE_HANDLE* ph, IDENTIFIER** link, IDENTIFIER** catalog) {
    // A link written as its own path part wins; the catalog is then left alone, even if it
    // contains a "$".
    if (*link || !*catalog || !(*catalog)->text) return;
    char* dollar = std::strchr((*catalog)->text, '$');
    if (!dollar) return;
    // For the catalog "crm$main" this makes the link "crm", and the catalog becomes "main"; "crm$"
    // gives the link "crm" and no catalog. Both new identifiers inherit the delimited flag of the
    // original name.
    IDENTIFIER* l = ident(ph, sql92string_replicate(ph, (*catalog)->text, static_cast<size_t>(dollar - (*catalog)->text)),
                          (*catalog)->delimited);
    *link = l;
    if (dollar[1])
        *catalog = ident(ph, sql92string_replicate(ph, dollar + 1), (*catalog)->delimited);
    else
        *catalog = nullptr;
}

}  // namespace

// Accepts one to five parts, so a.b is column b of table a. A fifth part fills the link directly;
// with fewer, split_link may still find one in the catalog name.
COLUMN_REF* column_ref(PARSE_HANDLE* ph, LIST_NODE* parts) {
    IDENTIFIER* p[5];
    // A failed path_parts leaves p unset, which is harmless only because syntax_error throws
    // before p is read.
    if (!path_parts(parts, 5, p)) syntax_error(ph);
    COLUMN_REF* c = mk<COLUMN_REF>(ph, NODE_COLUMN_REF);
    c->column = p[0];
    c->table = p[1];
    c->schema = p[2];
    c->catalog = p[3];
    c->link = p[4];
    split_link(ph, &c->link, &c->catalog);
    return c;
}

// Like column_ref but without the column place, so four parts are the limit and the rightmost one
// is the table.
QUALIFIED_NAME* table_name(PARSE_HANDLE* ph, LIST_NODE* parts) {
    IDENTIFIER* p[5];
    if (!path_parts(parts, 4, p)) syntax_error(ph);
    QUALIFIED_NAME* q = mk<QUALIFIED_NAME>(ph, NODE_QUALIFIED_NAME);
    q->table = p[0];
    q->schema = p[1];
    q->catalog = p[2];
    q->link = p[3];
    split_link(ph, &q->link, &q->catalog);
    return q;
}

NODE* wildcard(PARSE_HANDLE* ph, LIST_NODE* prefix) {
    // Only in an item of the query being read: not in the other clauses of
    // a query nested in an item.
    if (!ph->in_select_list || ph->item_query != ph->queries) reject(ph, "Wildcard not allowed here");
    IDENTIFIER* p[5];
    if (!path_parts(prefix, 3, p)) syntax_error(ph);
    QUALIFIED_NAME* q = mk<QUALIFIED_NAME>(ph, NODE_QUALIFIED_NAME);
    q->table = p[0];
    q->schema = p[1];
    q->catalog = p[2];
    SELECT_ITEM_NODE* item = mk<SELECT_ITEM_NODE>(ph, NODE_SELECT_ITEM);
    item->wildcard_table = q;
    // The count lets select_item_end tell a wildcard that is the whole item from one buried in a
    // larger expression, since both arrive here in the same way.
    ++ph->wildcards;
    return as_node(item);
}

// The state of the enclosing item travels on the parser's stack (the value
// of the mid-rule action before the item): bit 0 whether there is one, bits
// 1-2 its qualified wildcards so far (0, 1, or 2 for more), the bits above
// the query it belongs to.
int select_item_begin(PARSE_HANDLE* ph) {
    // Example: inside an item of query 3 with one wildcard so far, the value is 1 | 1 << 1 | 3 <<
    // 3 = 27. The wildcard count is capped at 2 because it has just two bits; a larger one would
    // spill into the query number.
    const int outer = (ph->in_select_list ? 1 : 0) | (ph->wildcards < 2 ? ph->wildcards : 2) << 1 |
                      ph->item_query << 3;
    ph->in_select_list = 1;
    ph->wildcards = 0;
    // Remembers which query this item belongs to. Once a nested query changes ph->queries,
    // wildcard sees that the two differ and rejects a wildcard there.
    ph->item_query = ph->queries;
    return outer;
}

// Must be paired with select_item_begin and receive exactly the value it returned, since that is
// the sole record of the enclosing item's state.
SELECT_ITEM_NODE* select_item_end(PARSE_HANDLE* ph, NODE* expr, IDENTIFIER* alias, int outer) {
    // Taken before the restore below, which overwrites the counter with that of the enclosing
    // item.
    int wildcards = ph->wildcards;
    // Back in the enclosing item, if any: the rest of its expression (and of
    // the query nested in it) is still inside a select list.
    ph->in_select_list = outer & 1;
    // Undoes the packing: 27 gives 1 for the flag, (27 >> 1) & 3 = 1 wildcard and 27 >> 3 = query
    // 3.
    ph->wildcards = (outer >> 1) & 3;
    ph->item_query = outer >> 3;
    // wildcard returns a finished select item disguised as an expression, so the node kind alone
    // shows that the item is a bare wildcard.
    if (expr->kind == NODE_SELECT_ITEM) {
        // A qualified wildcard is a whole item, without an alias.
        if (alias || wildcards != 1) reject(ph, "Wildcard not allowed here");
        return reinterpret_cast<SELECT_ITEM_NODE*>(expr);
    }
    // The expression is something else, yet a wildcard was read while parsing it, so it is nested
    // inside, as in an operand or an argument.
    if (wildcards) reject(ph, "Wildcard not allowed here");
    SELECT_ITEM_NODE* item = mk<SELECT_ITEM_NODE>(ph, NODE_SELECT_ITEM);
    item->expr = expr;
    item->alias = alias;
    return item;
}

// ---- Expressions and conditions ----------------------------------------------

NODE* op(PARSE_HANDLE* ph, int32_t op_class, int32_t code, NODE* left, NODE* right) {
    // Operands are linked, not copied, and may be null. Unary operators keep their operand on the
    // right, which negate and is_interval_expr depend on.
    OPERATOR_NODE* o = mk<OPERATOR_NODE>(ph, NODE_OPERATOR);
    o->op_class = op_class;
    o->op = code;
    o->left = left;
    o->right = right;
    return as_node(o);
}

namespace {

// Rewrites that mention an operand twice need separate trees, because negate changes nodes in
// place and a shared one would be altered for both uses. A null node copies to null.
NODE* copy(PARSE_HANDLE* ph, const NODE* node) {
    if (!node) return nullptr;
    NODE* c = copy_tree(node, ph->pool);
    if (c) return c;
    // A null result from copy_tree does not say why it failed. Measuring the depth separates a
    // tree nested too deeply, reported as a parser limit, from a lack of memory.
    if (tree_depth(node, SQL92_MAX_DEPTH) > SQL92_MAX_DEPTH) {
        std::snprintf(ph->error, sizeof ph->error, "%s", "Parser limit exceeded (nesting)");
        throw ParseAbort{1};
    }
    sql92_out_of_memory(ph);
}

// Gives the logical complement, not the mirrored operator: the opposite of < is >=. With a NULL
// operand both forms are unknown, so replacing NOT (a < b) by a >= b keeps SQL's three-valued
// result.
int32_t negated_comparison(int32_t code) {
    switch (code) {
    case OP_LT: return OP_GE;
    case OP_GT: return OP_LE;
    case OP_GE: return OP_LT;
    case OP_LE: return OP_GT;
    case OP_EQ: return OP_NE;
    case OP_NE: return OP_EQ;
    default: return code;
    }
}

NODE* cmp(PARSE_HANDLE* ph, int32_t code, NODE* left, NODE* right) { return op(ph, OPC_OPERATOR, code, left, right); }
// For AND and OR the class says everything, so the operator code stays OP_NONE; comparisons share
// one class and differ by code.
NODE* and_(PARSE_HANDLE* ph, NODE* left, NODE* right) { return op(ph, OPC_AND, OP_NONE, left, right); }
NODE* or_(PARSE_HANDLE* ph, NODE* left, NODE* right) { return op(ph, OPC_OR, OP_NONE, left, right); }

}  // namespace

// Pushes NOT down to the leaves and edits the tree in place, so NOT (a < 1 AND b = 2) becomes a >=
// 1 OR b <> 2. Callers must use the returned node, which is not always c, and c must not be shared
// with another part of the tree.
NODE* negate(PARSE_HANDLE* ph, NODE* c) {
    switch (c->kind) {
    case NODE_OPERATOR: {
        OPERATOR_NODE* o = reinterpret_cast<OPERATOR_NODE*>(c);
        if (o->op_class == OPC_AND || o->op_class == OPC_OR) {
            // De Morgan's rule: the connective flips and both sides are negated in turn, so the
            // recursion goes as deep as the AND/OR nesting.
            o->op_class = o->op_class == OPC_AND ? OPC_OR : OPC_AND;
            o->left = negate(ph, o->left);
            o->right = negate(ph, o->right);
            return c;
        }
        // A double negation cancels out: the operand under the existing NOT is returned and the
        // NOT node drops out of the tree.
        if (o->op_class == OPC_NOT) return o->right;
        o->op = negated_comparison(o->op);
        return c;
    }
    // These predicates carry their own flag. Toggling it rather than setting it makes NOT (x NOT
    // LIKE y) come out as plain LIKE.
    case NODE_EXISTS: reinterpret_cast<EXISTS_NODE*>(c)->negated ^= 1; return c;
    case NODE_LIKE: reinterpret_cast<LIKE_NODE*>(c)->negated ^= 1; return c;
    case NODE_IS_NULL: reinterpret_cast<IS_NULL_NODE*>(c)->negated ^= 1; return c;
    case NODE_IN_QUERY: reinterpret_cast<IN_QUERY_NODE*>(c)->negated ^= 1; return c;
    case NODE_QUANTIFIED: reinterpret_cast<QUANTIFIED_NODE*>(c)->negated ^= 1; return c;
    // Conditions without a flag or a complement are wrapped in an explicit NOT, with the operand
    // on the right, where the OPC_NOT case above looks for it.
    default: return op(ph, OPC_NOT, OP_NONE, nullptr, c);
    }
}

// x BETWEEN 1 AND 5 becomes x >= 1 AND x <= 5, and the negated form x < 1 OR x > 5. The original x
// goes into the first comparison and a copy into the second, so no node has two parents.
NODE* between(PARSE_HANDLE* ph, NODE* x, NODE* low, NODE* high, int negated) {
    if (negated) return or_(ph, cmp(ph, OP_LT, x, low), cmp(ph, OP_GT, copy(ph, x), high));
    return and_(ph, cmp(ph, OP_GE, x, low), cmp(ph, OP_LE, copy(ph, x), high));
}

namespace {

// Joins comparisons [from, to) of the list: to the left in list order for
// short lists, as a balanced tree for long ones so that depth stays small.
NODE* join_terms(PARSE_HANDLE* ph, NODE** terms, size_t count, int32_t op_class) {
    enum { LEFT_NESTED_MAX = 64 };
    // A single term is returned without any connective. The count must be at least 1, as the first
    // term is read unconditionally.
    if (count == 1) return terms[0];
    if (count <= LEFT_NESTED_MAX) {
        NODE* acc = terms[0];
        for (size_t i = 1; i < count; ++i) acc = op(ph, op_class, OP_NONE, acc, terms[i]);
        return acc;
    }
    // Example: 130 terms split into 65 and 65, and each of those into 32 and 33, which are then
    // nested to the left. A purely left-nested tree would be 129 operators deep.
    size_t half = count / 2;
    return op(ph, op_class, OP_NONE, join_terms(ph, terms, half, op_class),
              join_terms(ph, terms + half, count - half, op_class));
}

}  // namespace

// x IN (1, 2, 3) becomes (x = 1 OR x = 2) OR x = 3, and NOT IN joins <> comparisons with AND.
// Negation is settled while building, so negate is not needed here.
NODE* in_list(PARSE_HANDLE* ph, NODE* x, LIST_NODE* values, int negated) {
    size_t count = static_cast<size_t>(list_count(values));
    NODE** terms = static_cast<NODE**>(tv_mem_alloc(ph->pool, count * sizeof(NODE*)));
    if (!terms) sql92_out_of_memory(ph);
    size_t i = 0;
    for (void* v : ListItems(list_of(values))) {
        // The first comparison takes x itself and the later ones take copies, so each x in the
        // result is a separate tree.
        terms[i] = cmp(ph, negated ? OP_NE : OP_EQ, i == 0 ? x : copy(ph, x), static_cast<NODE*>(v));
        ++i;
    }
    NODE* result = join_terms(ph, terms, count, negated ? OPC_AND : OPC_OR);
    // Only the pointer array is released; the comparisons it pointed to are now linked into the
    // result.
    tv_mem_free(ph->pool, terms);
    return result;
}

namespace {

// Whether an expression is recognisably an interval by its form: an interval
// literal, a CAST to an interval type, or arithmetic that keeps an interval.
bool is_interval_expr(const NODE* n) {
    // Judges by form alone, without looking up any types, so a column or parameter that holds an
    // interval still gives false.
    if (!n) return false;
    switch (n->kind) {
    case NODE_VALUE: {
        const VALUE* v = reinterpret_cast<const VALUE*>(n);
        return v->type == VT_INTERVAL_YM || v->type == VT_INTERVAL_DS;
    }
    case NODE_CAST: {
        const DATA_TYPE_NODE* t = reinterpret_cast<const CAST_NODE*>(n)->type;
        // The same range of codes that kConvertTypes gives its interval types, from 101 for YEAR
        // to 113 for MINUTE TO SECOND.
        return t && t->sql_type >= 101 && t->sql_type <= 113;
    }
    case NODE_OPERATOR: {
        const OPERATOR_NODE* o = reinterpret_cast<const OPERATOR_NODE*>(n);
        if (o->op_class != OPC_OPERATOR) return false;
        switch (o->op) {
        case OP_NEG: return is_interval_expr(o->right);
        case OP_ADD:
        // Both sides must be intervals: a date plus an interval is a date, not an interval.
        case OP_SUB: return is_interval_expr(o->left) && is_interval_expr(o->right);
        // An interval may be scaled from either side, but in a division only the dividend can be
        // the interval.
        case OP_MUL: return is_interval_expr(o->left) || is_interval_expr(o->right);
        case OP_DIV: return is_interval_expr(o->left);
        default: return false;
        }
    }
    default:
        return false;
    }
}

// Both trees serve as templates: overlaps puts copies of them in its result and never the trees
// themselves.
struct Period {
    NODE* start;  // S: the earlier end point
    NODE* end;    // T: the later one
};

// The SQL-92 ordering of a period (D, X): E is X, or D + X for an interval;
// when D is NULL or E < D the two swap.
Period period(PARSE_HANDLE* ph, NODE* d, NODE* x) {
    // Each call builds a fresh tree, because the end point is needed in several places. For (D,
    // INTERVAL '1' DAY) it is D + the interval, for (D, X) it is X.
    auto e = [&]() { return is_interval_expr(x) ? op(ph, OPC_OPERATOR, OP_ADD, copy(ph, d), copy(ph, x)) : copy(ph, x); };
    auto swap_test = [&]() {
        IS_NULL_NODE* isnull = mk<IS_NULL_NODE>(ph, NODE_IS_NULL);
        isnull->expr = copy(ph, d);
        return or_(ph, as_node(isnull), cmp(ph, OP_LT, e(), copy(ph, d)));
    };
    // pick(true) gives CASE WHEN D IS NULL OR E < D THEN E ELSE D END, and pick(false) has the
    // results exchanged. For D = 5 and E = 3 the test holds, so the start is 3 and the end 5. If
    // only E is NULL the test is unknown, so the start is D and the end NULL.
    auto pick = [&](bool first) {
        NODE* when = when_node(ph, swap_test(), first ? e() : copy(ph, d));
        return case_node(ph, nullptr, list_new(ph, when), first ? copy(ph, d) : e());
    };
    return {pick(true), pick(false)};
}

}  // namespace

// Expands the predicate into plain comparisons of the ordered end points. The result is large:
// with a plain end point, the first value of each side occurs 27 times in it, so deep operands
// cost a lot here.
NODE* overlaps(PARSE_HANDLE* ph, LIST_NODE* left, LIST_NODE* right) {
    if (list_count(left) != list_count(right)) reject(ph, "unmatched value count with OVERLAPS predicate");
    // Together with the equal-count test above, this ensures two values on each side, which is all
    // that l and r can hold.
    if (list_count(left) != 2) reject(ph, "OVERLAPS needs two values (start, end or interval) on each side");
    NODE* l[2];
    NODE* r[2];
    int i = 0;
    for (void* v : ListItems(list_of(left))) l[i++] = static_cast<NODE*>(v);
    i = 0;
    for (void* v : ListItems(list_of(right))) r[i++] = static_cast<NODE*>(v);
    Period p1 = period(ph, l[0], l[1]);
    Period p2 = period(ph, r[0], r[1]);
    // Each use of an end point takes a new copy, since the same point appears in several
    // comparisons below.
    auto S1 = [&]() { return copy(ph, p1.start); };
    auto T1 = [&]() { return copy(ph, p1.end); };
    auto S2 = [&]() { return copy(ph, p2.start); };
    auto T2 = [&]() { return copy(ph, p2.end); };
    // (S1 > S2 AND NOT (S1 >= T2 AND T1 >= T2))
    NODE* a = and_(ph, cmp(ph, OP_GT, S1(), S2()), or_(ph, cmp(ph, OP_LT, S1(), T2()), cmp(ph, OP_LT, T1(), T2())));
    // (S2 > S1 AND NOT (S2 >= T1 AND T2 >= T1))
    NODE* b = and_(ph, cmp(ph, OP_GT, S2(), S1()), or_(ph, cmp(ph, OP_LT, S2(), T1()), cmp(ph, OP_LT, T2(), T1())));
    // (S1 = S2 AND (T1 <> T2 OR T1 = T2))
    NODE* c = and_(ph, cmp(ph, OP_EQ, S1(), S2()), or_(ph, cmp(ph, OP_NE, T1(), T2()), cmp(ph, OP_EQ, T1(), T2())));
    // The negated parts are already folded, so NOT (S1 >= T2 AND T1 >= T2) was built as S1 < T2 OR
    // T1 < T2. Periods that merely touch do not overlap: for 1 to 5 and 5 to 8, S2 > S1 holds, but
    // neither 5 < 5 nor 8 < 5 does.
    return or_(ph, a, or_(ph, b, c));
}

NODE* when_node(PARSE_HANDLE* ph, NODE* condition, NODE* result) {
    WHEN_NODE* w = mk<WHEN_NODE>(ph, NODE_WHEN);
    w->condition = condition;
    w->result = result;
    return as_node(w);
}

// A null operand makes a searched CASE, whose WHEN parts hold full conditions; period and iif
// build theirs that way.
NODE* case_node(PARSE_HANDLE* ph, NODE* operand, LIST_NODE* whens, NODE* else_expr) {
    CASE_NODE* c = mk<CASE_NODE>(ph, NODE_CASE);
    c->operand = operand;
    c->whens = whens;
    c->else_expr = else_expr;
    return as_node(c);
}

// IIF(a, 1, 2) with a plain value a becomes CASE WHEN a <> 0 THEN 1 ELSE 2 END. A NULL test value
// makes the comparison unknown and so selects the ELSE value. A test that is already a condition
// is used unchanged.
NODE* iif(PARSE_HANDLE* ph, NODE* test, int is_condition, NODE* then_value, NODE* else_value) {
    if (!is_condition) {
        VALUE* zero = MakeInteger("0", ph->pool);
        if (!zero) sql92_out_of_memory(ph);
        test = cmp(ph, OP_NE, test, as_node(zero));
    }
    return case_node(ph, nullptr, list_new(ph, when_node(ph, test, then_value)), else_value);
}

// ---- Functions ----------------------------------------------------------------

NODE* cast(PARSE_HANDLE* ph, NODE* operand, DATA_TYPE_NODE* type) {
    CAST_NODE* c = mk<CAST_NODE>(ph, NODE_CAST);
    c->operand = operand;
    c->type = type;
    return as_node(c);
}

namespace {

// One type name CONVERT accepts, with the type code and length that go into the CAST's data type.
struct ConvertType {
    const char* name;
    int sql_type;
    int length;
};

// Searched from the top without regard to case. Several names may share a code, as SQL_DATE and
// SQL_TYPE_DATE both give 91, so the table cannot be used to turn a code back into one name.
const ConvertType kConvertTypes[] = {
    {"SQL_BIGINT", -5, 0},
    {"SQL_BINARY", -2, 254},
    {"SQL_BIT", -7, 1},
    {"SQL_CHAR", 1, 254},
    {"SQL_DECIMAL", 3, 0},
    {"SQL_DOUBLE", 8, 0},
    {"SQL_FLOAT", 6, 0},
    {"SQL_INTEGER", 4, 0},
    {"SQL_INTERVAL_MONTH", 102, 0},
    {"SQL_INTERVAL_YEAR", 101, 0},
    {"SQL_INTERVAL_YEAR_TO_MONTH", 107, 0},
    {"SQL_INTERVAL_DAY", 103, 0},
    {"SQL_INTERVAL_HOUR", 104, 0},
    {"SQL_INTERVAL_MINUTE", 105, 0},
    {"SQL_INTERVAL_SECOND", 106, 0},
    {"SQL_INTERVAL_DAY_TO_HOUR", 108, 0},
    {"SQL_INTERVAL_DAY_TO_MINUTE", 109, 0},
    {"SQL_INTERVAL_DAY_TO_SECOND", 110, 0},
    {"SQL_INTERVAL_HOUR_TO_MINUTE", 111, 0},
    {"SQL_INTERVAL_HOUR_TO_SECOND", 112, 0},
    {"SQL_INTERVAL_MINUTE_TO_SECOND", 113, 0},
    {"SQL_LONGVARBINARY", -4, 0},
    {"SQL_LONGVARCHAR", -1, 0},
    {"SQL_NUMERIC", 2, 0},
    {"SQL_REAL", 7, 0},
    {"SQL_SMALLINT", 5, 0},
    {"SQL_TYPE_DATE", 91, 0},
    {"SQL_TYPE_TIME", 92, 0},
    {"SQL_TYPE_TIMESTAMP", 93, 0},
    {"SQL_DATE", 91, 0},
    {"SQL_TIME", 92, 0},
    {"SQL_TIMESTAMP", 93, 0},
    {"SQL_TINYINT", -6, 0},
    {"SQL_VARBINARY", -3, 254},
    {"SQL_VARCHAR", 12, 254},
};
// Adding or removing a row stops the build until the count here is changed as well.
static_assert(sizeof kConvertTypes / sizeof kConvertTypes[0] == 35, "35 CONVERT type names");

// CONVERT(x, SQL_INTEGER) turns into a CAST node, so later stages need no separate handling for
// it. The type name is parsed like any other name and arrives as a column reference, from which
// only the text is used.
NODE* convert_function(PARSE_HANDLE* ph, LIST_NODE* args) {
    NODE* value = static_cast<NODE*>(ListNth(list_of(args), 0));
    NODE* target = static_cast<NODE*>(ListNth(list_of(args), 1));
    if (!target || target->kind != NODE_COLUMN_REF || !reinterpret_cast<COLUMN_REF*>(target)->column)
        reject(ph, "Second arg to CONVERT must be a SQL Date type, ie 'SQL_DATE'");
    const char* name = reinterpret_cast<COLUMN_REF*>(target)->column->text;
    for (const ConvertType& t : kConvertTypes)
        if (strcasecmp(name, t.name) == 0) return cast(ph, value, data_type(ph, t.sql_type, t.length));
    // Reached when no row matched. The precision in %.200s keeps an overlong name from filling the
    // message.
    reject(ph, "unexpected target type %.200s in CONVERT", name);
}

// EXTRACT(DAY FROM x): DAY outside an interval qualifier scans as a name; as
// the field of EXTRACT it is the DAY field like the other field keywords.
void extract_day_field(PARSE_HANDLE* ph, LIST_NODE* args) {
    // The field is the first argument. An empty list or any other kind of argument is left as it
    // is.
    LISTPOS first = ListFirst(list_of(args));
    NODE* arg = first ? static_cast<NODE*>(ListData(first)) : nullptr;
    if (!arg || arg->kind != NODE_COLUMN_REF) return;
    COLUMN_REF* c = reinterpret_cast<COLUMN_REF*>(arg);
    // Only a bare, undelimited DAY is the keyword; a qualified or quoted name is still treated as
    // a column.
    if (c->table || c->schema || c->catalog || c->link || !c->column || c->column->delimited ||
        std::strcmp(c->column->text, "DAY") != 0)
        return;
    // DAY is number 2 among the EXTRACT fields, while interval qualifiers count it as 3 (see codes
    // in interval_type). The two numberings must not be mixed.
    VALUE* day = MakeInteger("2", ph->pool);
    if (!day) sql92_out_of_memory(ph);
    ListSetData(first, day);
}

}  // namespace

// Resolves the name and checks the argument count before any node is built, so the special cases
// below see a count the catalogue permits. CONVERT leaves here as a CAST and never becomes a
// FUNCTION_NODE.
NODE* function_call(PARSE_HANDLE* ph, const char* name, LIST_NODE* args) {
    int id = sql92_get_function_id(name, 0);
    if (id == FUNCTION_UNKNOWN) reject(ph, "unknown function name %.200s", name);
    int minimum = 0, maximum = 0;
    sql92_get_function_arg_range(id, &minimum, &maximum);
    int count = list_count(args);
    if (count < minimum || count > maximum)
        reject(ph, "incorrect number of arguments to %.200s(), %d expected, %d found", name, minimum, count);
    if (id == FN_CONVERT) return convert_function(ph, args);
    if (id == FN_EXTRACT) extract_day_field(ph, args);
    FUNCTION_NODE* f = mk<FUNCTION_NODE>(ph, NODE_FUNCTION);
    f->id = id;
    f->args = args;
    f->entry = sql92_get_function_info(id);
    return as_node(f);
}

// For functions with a grammar of their own. The id is already known, so there is no name lookup
// or count check, and the operands go into three fixed places instead of the args list.
NODE* syntax_function(PARSE_HANDLE* ph, int id, NODE* op1, NODE* op2, NODE* op3) {
    FUNCTION_NODE* f = mk<FUNCTION_NODE>(ph, NODE_FUNCTION);
    f->id = id;
    f->operand1 = op1;
    f->operand2 = op2;
    f->operand3 = op3;
    f->entry = sql92_get_function_info(id);
    return as_node(f);
}

// The argument lands in one of two fields: distinct_arg, typed as a column reference, with
// DISTINCT, or arg without it. Code that reads the node has to look at distinct first.
NODE* set_function(PARSE_HANDLE* ph, int function, int distinct, NODE* arg) {
    SET_FUNCTION_NODE* s = mk<SET_FUNCTION_NODE>(ph, NODE_SET_FUNCTION);
    s->function = function;
    if (distinct) {
        if (!arg || arg->kind != NODE_COLUMN_REF) {
            // Indexed by the function code, so the order must follow those codes: 1 is COUNT and 5
            // is AVG.
            static const char* const names[] = {"", "COUNT", "MAX", "MIN", "SUM", "AVG"};
            reject(ph, "Column name expected in %s( DISTINCT ), expression found", names[function]);
        }
        s->distinct = 1;
        s->distinct_arg = reinterpret_cast<COLUMN_REF*>(arg);
    } else {
        s->arg = arg;
    }
    return as_node(s);
}

// Side, character and source are packed into one TRIM_NODE, which becomes the first operand of an
// ordinary function node.
NODE* trim_spec(PARSE_HANDLE* ph, int side, NODE* character, NODE* source) {
    TRIM_NODE* t = mk<TRIM_NODE>(ph, NODE_TRIM);
    t->side = side;
    t->character = character;
    t->source = source;
    return syntax_function(ph, FN_TRIM_SYNTAX, as_node(t), nullptr, nullptr);
}

// ---- Literals -----------------------------------------------------------------

NODE* literal(PARSE_HANDLE* ph, int kind, const char* text) {
    VALUE* v = MakeLiteral(kind, text, ph->pool);
    if (v) return as_node(v);
    // A null value means a malformed text for the date, time and bit kinds and a lack of memory
    // for the rest. The cases need no break because reject throws.
    switch (kind) {
    case LIT_DATE: reject(ph, "Invalid DATE literal");
    case LIT_TIME: reject(ph, "Invalid TIME literal");
    case LIT_TIMESTAMP:
    case LIT_HASH_DATE: reject(ph, "Invalid TIMESTAMP literal");
    case LIT_BIT: reject(ph, "Invalid BIT literal");
    default: sql92_out_of_memory(ph);
    }
}

// The pointer decides, not the digits: any non-null fraction, even an empty one, gives a numeric
// value, so "12" with "5" is 12.5, and a null fraction gives an integer.
NODE* number(PARSE_HANDLE* ph, const char* int_digits, const char* frac_digits) {
    VALUE* v = frac_digits ? MakeNumeric(int_digits, frac_digits, ph->pool) : MakeInteger(int_digits, ph->pool);
    if (!v) sql92_out_of_memory(ph);
    return as_node(v);
}

NODE* approx(PARSE_HANDLE* ph, const char* text) {
    VALUE* v = MakeFloat(text, ph->pool);
    if (!v) sql92_out_of_memory(ph);
    return as_node(v);
}

// No text is passed, so nothing can be malformed and a null result is treated as a lack of memory.
// The date form takes no precision.
NODE* current(PARSE_HANDLE* ph, int kind, int precision) {
    VALUE* v = kind == LIT_CURRENT_DATE ? MakeLiteral(kind, nullptr, ph->pool)
                                        : MakeLiteralWithPrec(kind, nullptr, precision, ph->pool);
    if (!v) sql92_out_of_memory(ph);
    return as_node(v);
}

NODE* param(PARSE_HANDLE* ph) {
    // Markers are numbered in the order they are parsed. Copies made by rewrites such as between
    // do not come through here and so do not advance the counter.
    PARAM_MARKER* m = MakeDynamic(ph->param_counter++, ph->pool);
    if (!m) sql92_out_of_memory(ph);
    return as_node(m);
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A run of digits as a non-negative int32; -1 when absent or too large.
int read_part(const char*& p) {
    if (*p < '0' || *p > '9') return -1;
    long long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        // Clamps to one above the limit and keeps reading, so that p still ends up after the last
        // digit while n cannot overflow. Unlike to_int, too large a number is then reported as -1
        // instead of being saturated.
        if (n > INT32_MAX) n = INT32_MAX + 1LL;
    }
    return n > INT32_MAX ? -1 : static_cast<int>(n);
}

// The fields of an interval literal's text: [sign] y-m, or [d blanks]
// p1[:p2[:p3]] with an optional fraction on the last part. A malformed text
// gives count -1.
INTERVAL_FIELDS_NODE* interval_fields(PARSE_HANDLE* ph, const char* text, char* sign) {
    INTERVAL_FIELDS_NODE* f = mk<INTERVAL_FIELDS_NODE>(ph, NODE_INTERVAL_FIELDS);
    // Set first, so that every early return below reports a malformed text without further work.
    f->count = -1;
    const char* p = text;
    if (*p == '+' || *p == '-') {
        // A minus inside the quotes reverses the sign given outside: INTERVAL -'-5' ends up
        // positive, and with no outer sign the result is negative. A plus changes nothing.
        if (*p == '-') *sign = *sign == '-' ? '+' : '-';
        ++p;
    }
    int a = read_part(p);
    if (a < 0) return f;
    // The year-month form: "3-6" gives first 3 and second 6. Nothing may follow the second number.
    if (*p == '-') {
        ++p;
        int m = read_part(p);
        if (m < 0 || *p) return f;
        f->first = a;
        f->second = m;
        f->count = 2;
        f->year_month = 1;
        return f;
    }
    if (is_blank(*p)) {
        while (is_blank(*p)) ++p;
        // In "4 10:30" the 4 becomes the leading day and reading starts again at 10. The day is
        // not included in count, which is 2 here.
        f->has_leading = 1;
        f->leading_day = a;
        a = read_part(p);
        if (a < 0) return f;
    }
    int parts[3] = {a, 0, 0};
    int n = 1;
    // Stops after three parts; a fourth leaves its colon unread and is caught by the end-of-text
    // test below.
    while (*p == ':' && n < 3) {
        ++p;
        parts[n] = read_part(p);
        if (parts[n] < 0) return f;
        ++n;
    }
    const char* frac = nullptr;
    const char* last_start = nullptr;
    if (*p == '.') {
        // The fraction belongs to the last part; find where that part began.
        last_start = p - 1;
        while (last_start > text && last_start[-1] >= '0' && last_start[-1] <= '9') --last_start;
        ++p;
        frac = p;
        while (*p >= '0' && *p <= '9') ++p;
        // A point must be followed by at least one digit, so "5." is malformed.
        if (p == frac) return f;
    }
    if (*p) return f;
    // Set only now that the whole text has been read, which replaces the -1 from the start.
    f->count = n;
    if (n == 3 || frac) {
        VALUE* s;
        if (frac) {
            // Converted from the original characters, whole digits included, so "10:20:30.25"
            // gives 30.25 as the seconds.
            s = MakeFloat(sql92string_replicate(ph, last_start, static_cast<size_t>(p - last_start)), ph->pool);
        } else {
            s = MakeInteger("0", ph->pool);
            // The node is created with a placeholder text and then given the number already read,
            // which saves turning it back into digits.
            if (s) s->data.i = parts[2];
        }
        if (!s) sql92_out_of_memory(ph);
        f->seconds = s;
    }
    f->first = parts[0];
    // When the second of two parts has a fraction, it is the seconds and not a second field:
    // "12:30.5" gives first 12, second 0 and seconds 30.5. Without the fraction, "12:30" gives
    // second 30.
    f->second = n >= 2 && !(n == 2 && frac) ? parts[1] : 0;
    return f;
}

}  // namespace

NODE* interval_literal(PARSE_HANDLE* ph, char sign, const char* text, INTERVAL_QUALIFIER_NODE* qualifier) {
    // Done before anything here can throw, so a rejected literal resets the interval state too.
    sql92_ininterval(ph, 0);
    char s = sign == '-' ? '-' : ' ';
    INTERVAL_FIELDS_NODE* fields = interval_fields(ph, text, &s);
    // The qualifier is needed to interpret the fields, so MakeInterval makes the final check; its
    // refusal and a malformed text share one message.
    VALUE* v = fields->count > 0 ? MakeInterval(s, fields, qualifier, ph->pool) : nullptr;
    if (!v) reject(ph, "Invalid INTERVAL literal");
    return as_node(v);
}

// ---- Data types ---------------------------------------------------------------

DATA_TYPE_NODE* data_type(PARSE_HANDLE* ph, int sql_type, int length) {
    DATA_TYPE_NODE* t = mk<DATA_TYPE_NODE>(ph, NODE_DATA_TYPE);
    t->sql_type = sql_type;
    t->length = length;
    // The starting value for all types built here, including those from CONVERT and the interval
    // types.
    t->is_signed = 1;
    return t;
}

// The grammar lets any word stand in this position, so the check for the right one is made here. A
// null word is reported as an empty name.
DATA_TYPE_NODE* national_type(PARSE_HANDLE* ph, const char* word, int sql_type, int length) {
    // NATIONAL is not a reserved word: it is read only before CHARACTER.
    if (!word || strcasecmp(word, "NATIONAL") != 0) reject(ph, "unknown data type %s", word ? word : "");
    return data_type(ph, sql_type, length);
}

DATA_TYPE_NODE* long_national_type(PARSE_HANDLE* ph, const char* word) {
    // NVARCHAR is not a reserved word either: it is read only after LONG.
    if (!word || strcasecmp(word, "NVARCHAR") != 0) reject(ph, "unknown data type LONG %s", word ? word : "");
    return data_type(ph, -10, 0);  // SQL_WLONGVARCHAR
}

PREC_SCALE_NODE* prec_scale(PARSE_HANDLE* ph, int precision, int scale) {
    PREC_SCALE_NODE* p = mk<PREC_SCALE_NODE>(ph, NODE_PREC_SCALE);
    p->precision = precision;
    p->scale = scale;
    return p;
}

INTERVAL_FIELD_NODE* interval_field(PARSE_HANDLE* ph, int field, int precision, PREC_SCALE_NODE* pair) {
    INTERVAL_FIELD_NODE* f = mk<INTERVAL_FIELD_NODE>(ph, NODE_INTERVAL_FIELD);
    f->field = field;
    f->precision = precision;
    f->prec_scale = pair;
    return f;
}

// Either single is given, or both start and end: interval_type tests single first and otherwise
// reads the other two without a null test.
INTERVAL_QUALIFIER_NODE* interval_qualifier(PARSE_HANDLE* ph, INTERVAL_FIELD_NODE* start, INTERVAL_FIELD_NODE* end,
                                            INTERVAL_FIELD_NODE* single) {
    sql92_ininterval(ph, 0);
    INTERVAL_QUALIFIER_NODE* q = mk<INTERVAL_QUALIFIER_NODE>(ph, NODE_INTERVAL_QUALIFIER);
    q->start = start;
    q->end = end;
    q->single = single;
    return q;
}

DATA_TYPE_NODE* interval_type(PARSE_HANDLE* ph, INTERVAL_QUALIFIER_NODE* q) {
    DATA_TYPE_NODE* t = data_type(ph, 0, 0);
    if (q->single) {
        INTERVAL_FIELD_NODE* f = q->single;
        // A single field maps directly to its type code: DAY is 3 and gives 103. SECOND on its own
        // has a separate field number and is mapped to 6, giving 106.
        t->sql_type = 100 + (f->field == IF_SECOND_SINGLE ? 6 : f->field);
        t->length = f->precision;
        t->prec_scale = f->prec_scale;
        return t;
    }
    // Indexed by start and then end field, with 0 for combinations that are not allowed. DAY TO
    // HOUR is codes[3][4] = 108, while the reverse, codes[4][3], is 0.
    static const int codes[7][7] = {
        {0, 0, 0, 0, 0, 0, 0},      {0, 101, 107, 0, 0, 0, 0},   {0, 0, 102, 0, 0, 0, 0},
        {0, 0, 0, 103, 108, 109, 110}, {0, 0, 0, 0, 104, 111, 112}, {0, 0, 0, 0, 0, 105, 113},
        {0, 0, 0, 0, 0, 0, 0},
    };
    int s = q->start->field, e = q->end->field;
    // The range tests have to come before the lookup, since || stops at the first true one and so
    // keeps both indexes inside the table.
    if (s < 1 || s > 6 || e < 1 || e > 6 || !codes[s][e]) reject(ph, "Invalid INTERVAL qualifier");
    t->sql_type = codes[s][e];
    // The start field supplies the leading precision; the end field's precision matters only when
    // it is SECOND, where it counts fractional digits.
    t->length = q->start->precision;
    if (e == IF_SECOND_END) t->frac_precision = q->end->precision;
    return t;
}

// ---- Statements and clauses -----------------------------------------------------

QUERY_EXPR_NODE* query_expr(PARSE_HANDLE* ph, QUERY_EXPR_NODE* left, QUERY_EXPR_NODE* right, int all, QUERY_NODE* q) {
    QUERY_EXPR_NODE* e = mk<QUERY_EXPR_NODE>(ph, NODE_QUERY_EXPR);
    e->left = left;
    e->right = right;
    e->union_all = all;
    e->query = q;
    return e;
}

// A row source can be a named table, a join or a derived table. All are stored as given, so
// supplying the right one is up to the calling grammar rule.
TABLE_REF_NODE* table_ref(PARSE_HANDLE* ph, QUALIFIED_NAME* table, IDENTIFIER* correlation, JOINED_TABLE_NODE* join,
                          QUERY_NODE* derived) {
    TABLE_REF_NODE* t = mk<TABLE_REF_NODE>(ph, NODE_TABLE_REF);
    t->table = table;
    t->correlation = correlation;
    t->join = join;
    t->derived = derived;
    return t;
}

JOINED_TABLE_NODE* joined_table(PARSE_HANDLE* ph, TABLE_REF_NODE* left, int natural, JOIN_TYPE_NODE* type,
                                 TABLE_REF_NODE* right, JOIN_SPEC_NODE* spec) {
    JOINED_TABLE_NODE* j = mk<JOINED_TABLE_NODE>(ph, NODE_JOINED_TABLE);
    j->left = left;
    j->natural = natural;
    // The join type node is just a carrier: its two values are copied and the node is not linked
    // into the tree. It must not be null, whereas spec may be, for a join without ON or USING.
    j->join_kind = type->join_kind;
    j->outer = type->outer;
    j->right = right;
    if (spec) {
        j->on = spec->on;
        j->using_columns = spec->using_columns;
    }
    return j;
}

}  // namespace sql92

namespace sql92 {

NODE* user_node(PARSE_HANDLE* ph, IDENTIFIER* user, IDENTIFIER* authorization, IDENTIFIER* in) {
    CREATE_USER_NODE* s = mk<CREATE_USER_NODE>(ph, NODE_CREATE_USER);
    s->user = user;
    s->authorization = authorization;
    s->in = in;
    return as_node(s);
}

NODE* index_column(PARSE_HANDLE* ph, IDENTIFIER* column, int order) {
    INDEX_COLUMN_NODE* c = mk<INDEX_COLUMN_NODE>(ph, NODE_INDEX_COLUMN);
    c->column = column;
    c->order = order;
    return as_node(c);
}

NODE* privilege(PARSE_HANDLE* ph, int privilege, LIST_NODE* columns) {
    PRIVILEGE_NODE* p = mk<PRIVILEGE_NODE>(ph, NODE_PRIVILEGE);
    p->privilege = privilege;
    p->columns = columns;
    return as_node(p);
}

INSERT_SOURCE_NODE* insert_source(PARSE_HANDLE* ph, int default_values, LIST_NODE* columns, QUERY_NODE* query,
                                  LIST_NODE* values) {
    INSERT_SOURCE_NODE* s = mk<INSERT_SOURCE_NODE>(ph, NODE_INSERT_SOURCE);
    s->default_values = default_values;
    s->columns = columns;
    s->query = query;
    s->values = values;
    return s;
}

NODE* values_entry(PARSE_HANDLE* ph, int entry) {
    VALUES_ENTRY_NODE* e = mk<VALUES_ENTRY_NODE>(ph, NODE_VALUES_ENTRY);
    e->entry = entry;
    return as_node(e);
}

NODE* set_item(PARSE_HANDLE* ph, IDENTIFIER* column, int set_null, int set_default, NODE* value, QUERY_NODE* query) {
    SET_ITEM_NODE* s = mk<SET_ITEM_NODE>(ph, NODE_SET_ITEM);
    s->column = column;
    s->set_null = set_null;
    s->set_default = set_default;
    s->value = value;
    s->query = query;
    return as_node(s);
}

NODE* call_node(PARSE_HANDLE* ph, QUALIFIED_NAME* procedure, LIST_NODE* params, PARAM_MARKER* return_marker) {
    CALL_NODE* c = mk<CALL_NODE>(ph, NODE_CALL);
    c->procedure = procedure;
    c->params = params;
    // Derived from the marker, so the flag and the pointer cannot disagree: a call written as ? =
    // call p has a marker and gives 0.
    c->no_return_value = return_marker ? 0 : 1;
    c->return_marker = return_marker;
    return as_node(c);
}

NODE* table_element(PARSE_HANDLE* ph, COLUMN_DEF_NODE* column, TABLE_CONSTRAINT_NODE* constraint) {
    TABLE_ELEMENT_NODE* e = mk<TABLE_ELEMENT_NODE>(ph, NODE_TABLE_ELEMENT);
    e->column = column;
    e->constraint = constraint;
    return as_node(e);
}

// Returned with its own type rather than as a NODE, so the caller can fill in further fields; step
// begins at 1 for every kind of constraint.
COLUMN_CONSTRAINT_NODE* column_constraint(PARSE_HANDLE* ph, int constraint) {
    COLUMN_CONSTRAINT_NODE* c = mk<COLUMN_CONSTRAINT_NODE>(ph, NODE_COLUMN_CONSTRAINT);
    c->constraint = constraint;
    c->step = 1;
    return c;
}

TABLE_CONSTRAINT_NODE* table_constraint(PARSE_HANDLE* ph, int constraint) {
    TABLE_CONSTRAINT_NODE* c = mk<TABLE_CONSTRAINT_NODE>(ph, NODE_TABLE_CONSTRAINT);
    c->constraint = constraint;
    return c;
}

NODE* as_entry(PARSE_HANDLE* ph, IDENTIFIER* name, NODE* expr) {
    AS_ENTRY_NODE* e = mk<AS_ENTRY_NODE>(ph, NODE_AS_ENTRY);
    e->name = name;
    e->expr = expr;
    return as_node(e);
}

// Holds the two values only until joined_table copies them.
JOIN_TYPE_NODE* join_type(PARSE_HANDLE* ph, int join_kind, int outer) {
    JOIN_TYPE_NODE* t = mk<JOIN_TYPE_NODE>(ph, NODE_JOIN_TYPE);
    t->join_kind = join_kind;
    t->outer = outer;
    return t;
}

// Builds the value as if the digit had been written in the query, so field 3 gives the integer 3.
// The field must lie between 0 and 9, because only one character is produced.
NODE* field_literal(PARSE_HANDLE* ph, int field) {
    char digit[2] = {static_cast<char>('0' + field), 0};
    return number(ph, digit, nullptr);
}

}  // namespace sql92
