// The SQL printer: turns parse trees back into SQL text, fragment by fragment,
// through the caller's callback. The text it prints parses back into the same
// tree.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sql/function_catalogue.h"
#include "sql/sql_internal.h"
#include "support/numeric.h"

// Turns a parse tree back into SQL text by a recursive walk. The public functions at the end put a
// PRINT_CONTEXT on the stack and a Printer over it; Printer::node switches on the node's kind, and
// the other methods come back to it for their children. Output goes through print_fragment, which
// formats one piece and hands it to the callback at once, so the order of the calls is the order
// of the text. Null nodes and null lists print nothing, which lets callers pass optional children
// unchecked. The context's mode is the one setting that changes what the walk prints.
void print_fragment(SQL92_PRINT_CB callback, PRINT_CONTEXT* context, const char* format, ...) {
    if (!callback) return;
    char small[256];
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses args up, so the second pass for long fragments needs a copy taken
    // before it.
    va_list again;
    va_copy(again, args);
    // The result is the length of the full text without its terminator, even when it was cut: 255
    // characters still fit in small, while 256 take the second pass with a buffer of 257.
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    // A formatting error drops the fragment without calling the callback. The copied argument list
    // still has to be ended on this path, as on the other two.
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        // The text lives in a local buffer, so a receiver that wants to keep it must copy it
        // before returning.
        callback(small, context ? context->user : nullptr);
        return;
    }
    // Fragments grow to fit: a long name or string literal is passed whole.
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, again);
    va_end(again);
    callback(big.data(), context ? context->user : nullptr);
}

namespace {

// Holds just a borrowed pointer to the caller's context, so a Printer must not outlive it. The
// methods are mutually recursive and keep no position or state of their own between calls.
struct Printer {
    PRINT_CONTEXT* ctx;

    // The format is read by printf rules, so it must be text from this code. Names and literals of
    // a statement go in as %s arguments or through text(), because a % in them would be taken for
    // a conversion.
    template <typename... Args>
    void f(const char* format, Args... args) {
        print_fragment(ctx->callback, ctx, format, args...);
    }
    // Passes built strings as an argument and not as the format: a literal such as '50%' comes out
    // unchanged.
    void text(const std::string& s) { print_fragment(ctx->callback, ctx, "%s", s.c_str()); }

    void node(const void* n);
    void list(const LIST_NODE* l, const char* separator = ", ");
    void identifier(const IDENTIFIER* id);
    void path(IDENTIFIER* const* parts, int count);
    void qualified_name(const QUALIFIED_NAME* q);
    void column_ref(const COLUMN_REF* c);
    void value(const VALUE* v);
    void data_type(const DATA_TYPE_NODE* t);
    void function(const FUNCTION_NODE* fn);
    void operator_node(const OPERATOR_NODE* o);
    void query_expr(const QUERY_EXPR_NODE* q);
    void joined_table(const JOINED_TABLE_NODE* j);
    // A value that is neither of the two prints nothing, so a statement without the clause does
    // not gain one.
    void drop_behaviour(int32_t d) {
        if (d == DROP_CASCADE) f(" CASCADE ");
        if (d == DROP_RESTRICT) f(" RESTRICT ");
    }
};

// An unchecked cast: the caller must already know the node's kind, which in Printer::node the case
// label establishes.
template <typename T>
const T* as(const void* n) {
    return static_cast<const T*>(n);
}

// ---- Names ---------------------------------------------------------------------

bool is_regular_name(const char* s) {
    // Accepts A to Z or @ first, then also digits and underscores. ORDER_1 passes; a1, 1A and _A
    // do not, nor does an empty or null name. Keywords pass here and have to be tested separately.
    if (!s || !*s) return false;
    if (!((*s >= 'A' && *s <= 'Z') || *s == '@')) return false;
    for (const char* p = s + 1; *p; ++p)
        if (!((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '@' || *p == '_')) return false;
    return true;
}

// Tells whether a name can stand between [ and ]. Blanks and lower case are fine, so Order Date
// becomes [Order Date]. A ] is refused because it ends a bracketed name and cannot be doubled
// there; such names fall back to quotes.
bool bracketable(const char* s) {
    if (!*s) return false;
    for (const char* p = s; *p; ++p)
        if (*p == ']' || *p == '\n' || *p == '!' || *p == '.' || *p == '[' || *p == '`') return false;
    return true;
}

// Wraps a name in double quotes and doubles the ones inside, so a"b becomes "a""b".
std::string quoted(const char* s) {
    std::string out = "\"";
    for (const char* p = s; *p; ++p) {
        out += *p;
        if (*p == '"') out += '"';
    }
    return out + "\"";
}

void Printer::identifier(const IDENTIFIER* id) {
    // path() relies on this: an empty inner place prints nothing here while its points are still
    // printed. Below, the delimited test has to come first, as a delimited FOO would otherwise
    // pass for a plain name and lose its quotes.
    if (!id || !id->text) return;
    const char* s = id->text;
    // Plain names print as they are; a name that would not read back as the
    // same plain name (keywords, lower case, other characters) is bracketed,
    // and a delimited name is quoted with its quotes doubled.
    if (id->delimited)
        text(quoted(s));
    else if (is_regular_name(s) && !sql92_is_keyword(s))
        f("%s", s);
    else if (bracketable(s))
        f("[%s]", s);
    else
        text(quoted(s));
}

// parts: link, catalog, schema, table[, column]; printed from the first part
// present on, empty places left between the points.
void Printer::path(IDENTIFIER* const* parts, int count) {
    // The search stops at the last part, which is therefore reached even when all parts are
    // absent. With no link, catalog CAT, no schema and table T the path prints as CAT..T; with
    // just a table it prints as T.
    int first = 0;
    while (first < count - 1 && !parts[first]) ++first;
    // Without a link or catalog the path starts at the schema, the table or
    // the last part; inner empty places stay.
    for (int i = first; i < count; ++i) {
        // The point belongs to the part after it, so none is printed before the first part or
        // after the last.
        if (i > first) f(".");
        identifier(parts[i]);
    }
}

void Printer::qualified_name(const QUALIFIED_NAME* q) {
    IDENTIFIER* parts[4] = {q->link, q->catalog, q->schema, q->table};
    path(parts, 4);
}

void Printer::column_ref(const COLUMN_REF* c) {
    IDENTIFIER* parts[5] = {c->link, c->catalog, c->schema, c->table, c->column};
    path(parts, 5);
    // The marks are not SQL and follow the column name only in mode 2; the other modes print an
    // outer reference like any other column.
    if (ctx->mode == 2 && c->outer_reference) f(c->available ? "(A) " : "(*) ");
}

// ---- Values --------------------------------------------------------------------

// The shortest text that reads back as the same double: the exponent form,
// as a number with a point and no exponent reads back as an exact numeric.
std::string double_text(double d) {
    // A literal beyond a double's range reads as infinity (the validator
    // refuses it); it prints as a text that reads back the same.
    if (std::isinf(d)) return d > 0 ? "1E999" : "-1E999";
    char buf[64];
    // Without a precision argument to_chars gives the fewest digits that restore the same double,
    // and it does not depend on the locale. It writes no terminator, so the string is built from
    // the end pointer.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // A nan has no exponent, so the replacement below would index with npos; it must leave here.
    if (s.find_first_of("ni") != std::string::npos) return s;  // nan: never made by the parser
    // Traced: 1500 arrives as 1.5e+03 and leaves as 1.5E+03; 0.5 becomes 5E-01.
    s[s.find('e')] = 'E';
    return s;
}

// The text of an exact numeric that reads back as the same exact numeric:
// its digits to its scale, with a point also when it has no fraction (a
// whole number without one reads back as an integer). A literal too long to
// be held keeps its text.
std::string numeric_literal(const VALUE* v) {
    if (v->precision > NUMERIC_MAX_PRECISION && v->block) return static_cast<const char*>(v->block);
    char buf[64];
    value_as_text(v, buf, sizeof buf);
    std::string s = buf;
    // For example, 42 held as an exact numeric prints as 42. with its point, while 4.20 at scale 2
    // already has one and stays as it is.
    if (s.find('.') == std::string::npos) s += '.';
    return s;
}

// The type tag decides which member of data is read, so the two must agree. Several forms end in a
// blank to keep the next token from running into the literal.
void Printer::value(const VALUE* v) {
    switch (v->type) {
    case VT_INTEGER: f("%d ", v->data.i); break;
    case VT_BIGINT: f("%lld ", static_cast<long long>(v->data.big)); break;
    case VT_DOUBLE: text(double_text(v->data.d)); break;
    case VT_CHAR: {
        std::string s = "'";
        const char* p = v->data.s ? v->data.s : "";
        // Copying stops at the declared length or at a terminator, whichever comes first, and a
        // null string prints as ''. Quotes are doubled: it's becomes 'it''s'.
        for (int64_t i = 0; i < v->length && p[i]; ++i) {
            s += p[i];
            if (p[i] == '\'') s += '\'';
        }
        text(s + "' ");
        break;
    }
    case VT_BIT: f("B'%d' ", v->data.i ? 1 : 0); break;
    case VT_BINARY: {
        std::string s;
        // Room for two hex digits and the terminator that snprintf writes after each byte.
        char hex[3];
        // Traced: X'ABC' is held as the bytes 0A BC with a declared length of 1, gives 0ABC here
        // and loses its first 0 below. With a declared length of 2 the same bytes print as 0ABC.
        for (int64_t i = 0; i < v->length; ++i) {
            std::snprintf(hex, sizeof hex, "%02X", v->data.b[i]);
            s += hex;
        }
        // An odd number of digits was read with a 0 before them: print it
        // as written so that it reads back with the same declared length.
        if (v->declared_length < v->length && !s.empty() && s[0] == '0') s.erase(0, 1);
        text("X'" + s + "'");
        break;
    }
    case VT_DATE: f("{d'%04d-%02d-%02d'}", v->data.date.year, v->data.date.month, v->data.date.day); break;
    case VT_TIME: f("{t'%02d:%02d:%02d'}", v->data.time.hour, v->data.time.minute, v->data.time.second); break;
    case VT_TIMESTAMP: {
        // The fraction as written: as many digits as the literal had (at
        // least those that are not zero), so that it reads back the same.
        std::string fraction;
        if (v->data.ts.fraction || v->precision > 0) {
            char nine[16];
            // The fraction counts billionths, so it is padded on the left to nine digits: 5000000
            // becomes 005000000. The remainder keeps a larger number from taking a tenth digit.
            std::snprintf(nine, sizeof nine, "%09u", static_cast<unsigned>(v->data.ts.fraction % 1000000000u));
            fraction = nine;
            // Traced: 120000000 with precision 3 has its last non-zero digit at index 1, so keep
            // is 2, is raised to 3 and prints .120. A zero fraction finds nothing, and npos + 1
            // wraps to 0, so precision 2 then prints .00.
            size_t keep = fraction.find_last_not_of('0') + 1;
            keep = std::max<size_t>(keep, static_cast<size_t>(std::clamp(v->precision, 0, 9)));
            fraction = "." + fraction.substr(0, std::max<size_t>(keep, 1));
        }
        f("{ts'%04d-%02d-%02d %02d:%02d:%02d%s'}", v->data.ts.year, v->data.ts.month, v->data.ts.day, v->data.ts.hour,
          v->data.ts.minute, v->data.ts.second, fraction.c_str());
        break;
    }
    case VT_NUMERIC: text(numeric_literal(v)); break;
    case VT_NULL: f(" NULL "); break;
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS: {
        char buf[128];
        interval_as_text(v, buf, sizeof buf, 1);
        text(std::string(buf) + " ");
        break;
    }
    case VT_CURRENT_DATE: f("CURRENT DATE "); break;
    case VT_USER: f("USER "); break;
    case VT_CURRENT_TIME:
    case VT_CURRENT_TIMESTAMP:
        f(v->type == VT_CURRENT_TIME ? "CURRENT TIME " : "CURRENT TIMESTAMP ");
        // Precision 0 counts as not given and prints no parentheses.
        if (v->precision) f("( %d ) ", v->precision);
        break;
    case VT_IDENTITY: f("@@IDENTITY "); break;
    default: f("<unexpected value type>"); break;
    }
}

// ---- Data types ----------------------------------------------------------------

void Printer::data_type(const DATA_TYPE_NODE* t) {
    // Selects the name by type code and prints nothing for a code not listed. Some types share
    // their text (9 with 91, 10 with 92, 11 with 93), so the printed form does not tell which code
    // the node held.
    switch (t->sql_type) {
    case 1:
        if (t->length)
            f(" CHARACTER( %d ) ", t->length);
        else
            f(" CHARACTER ");
        break;
    case 12: f(" CHARACTER VARYING( %d ) ", t->length); break;
    case -8: f(" NATIONAL CHARACTER( %d ) ", t->length); break;
    case -9: f(" NATIONAL CHARACTER VARYING( %d ) ", t->length); break;
    case -1: f(" LONG VARCHAR "); break;
    case -10: f(" LONG NVARCHAR "); break;
    // The precision and scale are a node of their own; when it is null, the bare type name
    // remains.
    case 2: f(" NUMERIC "); node(t->prec_scale); break;
    case 3: f(" DECIMAL "); node(t->prec_scale); break;
    case 4: f(" INTEGER "); break;
    case 5: f(" SMALLINT "); break;
    case -6: f(" TINYINT "); break;
    case -5: f(" BIGINT "); break;
    case 7: f(" REAL "); break;
    case 6:
        f(" FLOAT ");
        // A length of 0 stands for none given here and in the time and interval types, whereas the
        // varying and binary types print their length unconditionally.
        if (t->length) f("( %d ) ", t->length);
        break;
    case 8: f(" DOUBLE PRECISION "); break;
    case -7: f(" BIT "); break;
    case -2: f(" BINARY( %d ) ", t->length); break;
    case -3: f(" VARBINARY( %d ) ", t->length); break;
    case -4: f(" LONG VARBINARY "); break;
    case 9:
    case 91: f(" DATE "); break;
    case 10:
    case 92:
    case 11:
    case 93:
        f(t->sql_type == 10 || t->sql_type == 92 ? " TIME " : " TIMESTAMP ");
        if (t->length) f("( %d ) ", t->length);
        break;
    case 101: case 102: case 103: case 104: case 105: {
        static const char* const names[] = {" INTERVAL YEAR", " INTERVAL MONTH", " INTERVAL DAY", " INTERVAL HOUR",
                                            " INTERVAL MINUTE"};
        // The case labels keep the index within 0 to 4: code 103 picks entry 2, INTERVAL DAY.
        f("%s", names[t->sql_type - 101]);
        if (t->length)
            f("( %d ) ", t->length);
        else
            f(" ");
        break;
    }
    case 106:
        f(" INTERVAL SECOND");
        // SECOND may carry a precision and a scale together; that pair wins over the plain length.
        if (t->prec_scale)
            node(t->prec_scale);
        else if (t->length)
            f("( %d ) ", t->length);
        else
            f(" ");
        break;
    case 107: case 108: case 109: case 110: case 111: case 112: case 113: {
        int code = t->sql_type;
        // The start and end fields are worked out separately from the code. Code 109 gives DAY and
        // TO MINUTE, 112 gives HOUR and TO SECOND, and 113 gives MINUTE and TO SECOND.
        const char* start = code == 107 ? " INTERVAL YEAR" : code <= 110 ? " INTERVAL DAY"
                          : code <= 112 ? " INTERVAL HOUR" : " INTERVAL MINUTE";
        f("%s", start);
        if (t->length) f("( %d )", t->length);
        const char* end = code == 107 ? " TO MONTH " : code == 108 ? " TO HOUR "
                        : (code == 109 || code == 111) ? " TO MINUTE " : " TO SECOND ";
        f("%s", end);
        // Just the three codes that end in SECOND have a fraction. Code 110 with length 3 and
        // fraction 6 prints INTERVAL DAY( 3 ) TO SECOND ( 6 ).
        if ((code == 110 || code == 112 || code == 113) && t->frac_precision) f("( %d )", t->frac_precision);
        break;
    }
    default:
        break;
    }
}

// ---- Functions -----------------------------------------------------------------

// Names the parser reads as a keyword function (CHAR(...), LEFT(...), ...).
bool keyword_function(const char* name) {
    // The comparison is exact, so names must arrive in upper case. A keyword that is missing from
    // this table gets the {fn ...} wrapper in Printer::function.
    static const char* const names[] = {"CHAR", "YEAR", "MONTH", "HOUR", "MINUTE", "SECOND", "INSERT", "LEFT", "RIGHT"};
    for (const char* n : names)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

void Printer::function(const FUNCTION_NODE* fn) {
    // The ids fall into two groups that keep their arguments in different places: the _SYNTAX ids
    // use operand1 to operand3, while EXTRACT and the catalogue functions use the args list.
    switch (fn->id) {
    case FN_CHAR_LENGTH_SYNTAX:
    case FN_OCTET_LENGTH_SYNTAX:
    case FN_BIT_LENGTH_SYNTAX:
    case FN_TRIM_SYNTAX:
    case FN_LOWER_SYNTAX:
    case FN_UPPER_SYNTAX: {
        const char* name = fn->id == FN_CHAR_LENGTH_SYNTAX   ? " CHARACTER_LENGTH( "
                           : fn->id == FN_OCTET_LENGTH_SYNTAX ? " OCTET_LENGTH( "
                           : fn->id == FN_BIT_LENGTH_SYNTAX   ? " BIT_LENGTH( "
                           : fn->id == FN_TRIM_SYNTAX         ? " TRIM( "
                           : fn->id == FN_LOWER_SYNTAX        ? " LOWER( "
                                                              : " UPPER( ";
        f("%s", name);
        node(fn->operand1);
        f(" ) ");
        return;
    }
    case FN_POSITION_SYNTAX:
        f(" POSITION( ");
        node(fn->operand1);
        f(" IN ");
        node(fn->operand2);
        f(" ) ");
        return;
    case FN_SUBSTRING_SYNTAX:
        f(" SUBSTRING( ");
        node(fn->operand1);
        f(" FROM ");
        node(fn->operand2);
        // The length is optional, and FOR must disappear together with it.
        if (fn->operand3) {
            f(" FOR ");
            node(fn->operand3);
        }
        f(" ) ");
        return;
    case FN_EXTRACT: {
        static const char* const fields[] = {" YEAR ", " MONTH ", " DAY ", " HOUR ", " MINUTE ", " SECOND "};
        f(" EXTRACT( ");
        // The count is needed up front so that FROM goes between arguments and not after the last
        // one.
        int i = 0, n = list_count(fn->args);
        for (void* item : ListItems(list_of(fn->args))) {
            // The cast comes before the kind is known, so v may be read only after node_kind has
            // confirmed a value, as the order of the test below ensures. With the arguments 2 and
            // D the result is EXTRACT( DAY FROM D ).
            const VALUE* v = static_cast<const VALUE*>(item);
            // Only the first argument is a field; EXTRACT(x FROM 1) keeps its 1.
            if (i == 0 && node_kind(item) == NODE_VALUE && v->type == VT_INTEGER && v->data.i >= 0 && v->data.i <= 5)
                f("%s", fields[v->data.i]);
            else
                node(item);
            if (++i < n) f(" FROM ");
        }
        f(" )");
        return;
    }
    default:
        break;
    }
    const char* name = sql92_get_function_name(fn->id);
    // An id without a name continues with an empty string, because keyword_function hands the name
    // to strcmp, which needs a real string.
    if (!name) name = "";
    // A catalogue name that is a keyword reads back only inside {fn ...}.
    bool escape = fn->id == FN_POSITION || (sql92_is_keyword(name) && !keyword_function(name));
    // The same flag opens and closes the braces, so they stay balanced. Example: {fn POSITION( A
    // IN B )}, where the list separator supplies the IN.
    if (escape) f("{fn ");
    if (fn->id == FN_POSITION) {
        f("POSITION( ");
        list(fn->args, " IN ");
        f(" )");
    } else {
        f("%s", name);
        f("( ");
        list(fn->args);
        f(" ) ");
    }
    if (escape) f("}");
}

// ---- Operators and queries -------------------------------------------------------

const char* symbol(int32_t op) {
    // Indexed by the operator code, with "?" for codes outside 0 to 12. The minus sign stands at
    // both 2 and 6, so the printed symbol alone does not identify the code.
    static const char* const symbols[] = {"", "+", "-", "||", "*", "/", "-", "<", ">", ">=", "<=", "=", "<>"};
    return op >= 0 && op <= 12 ? symbols[op] : "?";
}

// Every form printed here brings its own parentheses, so the grouping of the tree survives without
// any precedence rules: A OR (B AND C) keeps its inner pair, and so does (A OR B) AND C.
void Printer::operator_node(const OPERATOR_NODE* o) {
    switch (o->op_class) {
    case OPC_AND:
    case OPC_OR:
        f("( ");
        node(o->left);
        f(o->op_class == OPC_AND ? " AND " : " OR ");
        node(o->right);
        f(")");
        return;
    case OPC_NOT:
        f("( ");
        f(" NOT ");
        // The single operand of NOT is kept on the right; left is not looked at.
        node(o->right);
        f(")");
        return;
    default:
        break;
    }
    // In mode 0 an operator flagged as a join condition is replaced by a comparison that is always
    // true, and its operands are not printed. The other modes print it in full. AND, OR and NOT
    // have already returned, so the flag counts for the remaining operators alone.
    if (ctx->mode == 0 && o->join_condition) {
        f(" (0=0) ");
        return;
    }
    f("( ");
    // A missing left operand makes this a unary operator: the symbol then directly precedes the
    // right one.
    if (o->left) node(o->left);
    f(" %s ", symbol(o->op));
    // A query node prints no parentheses of its own, so a subquery operand gets them here.
    if (node_kind(o->right) == NODE_QUERY) {
        f("( ");
        node(o->right);
        f(" )");
    } else {
        node(o->right);
    }
    f(" )");
}

void Printer::query_expr(const QUERY_EXPR_NODE* q) {
    // An expression is either a single query or a union of two; when query is set, left, right and
    // union_all are not read.
    if (q->query) {
        node(q->query);
        return;
    }
    // A union on the left keeps its parentheses: unions nest to the right.
    bool paren = q->left && !q->left->query;
    // Traced: (A UNION B) UNION C has a union on its left and keeps the pair, while A UNION (B
    // UNION C) prints as A UNION B UNION C and nests to the right again when read. Dropping the
    // pair would regroup the first one, which matters when UNION and UNION ALL are mixed.
    if (paren) f("( ");
    node(q->left);
    if (paren) f(" )");
    f(" UNION ");
    if (q->union_all) f("ALL ");
    node(q->right);
}

void Printer::joined_table(const JOINED_TABLE_NODE* j) {
    f(" ");
    node(j->left);
    if (j->natural) f(" NATURAL");
    // The kind is consulted for outer joins alone, and one that is neither RIGHT nor FULL prints
    // as LEFT. INNER is spelled out even if the statement left it implied.
    if (j->outer != JOIN_IS_OUTER)
        f(" INNER");
    else {
        f(j->join_kind == JOIN_RIGHT ? " RIGHT" : j->join_kind == JOIN_FULL ? " FULL" : " LEFT");
        f(" OUTER");
    }
    f(" JOIN ");
    // Joins nest to the left: a join on the right keeps its parentheses.
    bool paren = j->right && j->right->join;
    // The table reference case of node() prints a nested join bare, so A JOIN (B JOIN C ON x) ON y
    // would lose its grouping without this pair.
    if (paren) f("( ");
    node(j->right);
    if (paren) f(" )");
    // A column list takes precedence over an ON condition, and a natural join without a list
    // prints neither.
    if (j->using_columns) {
        f(" USING ( ");
        list(j->using_columns);
        f(" )");
    } else if (!j->natural) {
        f(" ON ");
        node(j->on);
    }
    f(" ");
}

void Printer::list(const LIST_NODE* l, const char* separator) {
    if (!l) return;
    bool first = true;
    for (void* item : ListItems(l->list)) {
        // The separator goes before every item but the first, so three items get two and an empty
        // list prints nothing. An item that prints nothing still gets its separator.
        if (!first) f("%s", separator);
        first = false;
        node(item);
    }
}

// Recursion follows the nesting of the tree, so stack use grows with depth. Trees from sql92_parse
// have passed its depth limit; this walk has no limit of its own. A new node kind needs a case
// here, or it ends in the marker text of the default.
void Printer::node(const void* n) {
    if (!n) return;
    switch (node_kind(n)) {
    case NODE_ALTER_ADD: {
        auto* s = as<ALTER_ADD_NODE>(n);
        f("ALTER TABLE ");
        node(s->table);
        f(" ADD COLUMN ");
        // Parentheses appear from two elements on; a single added column prints without them.
        bool paren = list_count(s->elements) >= 2;
        if (paren) f(" ( ");
        list(s->elements);
        if (paren) f(" ) ");
        break;
    }
    case NODE_ALTER_DROP: {
        auto* s = as<ALTER_DROP_NODE>(n);
        f("ALTER TABLE ");
        node(s->table);
        f(" DROP COLUMN ");
        node(s->column);
        drop_behaviour(s->drop_behaviour);
        break;
    }
    case NODE_CREATE_INDEX: {
        auto* s = as<CREATE_INDEX_NODE>(n);
        f("CREATE ");
        if (s->unique) f("UNIQUE ");
        f("INDEX ");
        node(s->index);
        f(" ON ");
        node(s->table);
        f(" ( ");
        list(s->columns);
        f(" ) ");
        break;
    }
    case NODE_CREATE_TABLE: {
        auto* s = as<CREATE_TABLE_NODE>(n);
        f("CREATE TABLE ");
        node(s->table);
        // The two names are alternatives: when both are set, ON is printed and AS is left out.
        if (s->on_name) {
            f(" ON ");
            node(s->on_name);
        } else if (s->as_name) {
            f(" AS ");
            node(s->as_name);
        }
        f(" ( ");
        list(s->elements);
        f(" ) ");
        break;
    }
    case NODE_CREATE_VIEW: {
        auto* s = as<CREATE_VIEW_NODE>(n);
        f("CREATE VIEW ");
        node(s->view);
        if (s->columns) {
            f(" ( ");
            list(s->columns);
            f(" ) ");
        }
        f(" AS ");
        node(s->query);
        if (s->check_option) f(" WITH CHECK OPTION ");
        break;
    }
    case NODE_DELETE_POSITIONED: {
        auto* s = as<DELETE_POSITIONED_NODE>(n);
        f("DELETE FROM ");
        node(s->table);
        f(" WHERE CURRENT OF ");
        node(s->cursor);
        break;
    }
    case NODE_DELETE_SEARCHED: {
        auto* s = as<DELETE_SEARCHED_NODE>(n);
        f("DELETE FROM ");
        node(s->table);
        if (s->where) {
            f(" WHERE ");
            node(s->where);
        }
        break;
    }
    case NODE_DROP_INDEX: {
        auto* s = as<DROP_INDEX_NODE>(n);
        f("DROP INDEX ");
        node(s->index);
        if (s->table) {
            f(" ON ");
            node(s->table);
        }
        break;
    }
    case NODE_DROP_TABLE:
        f("DROP TABLE ");
        node(as<DROP_TABLE_NODE>(n)->table);
        drop_behaviour(as<DROP_TABLE_NODE>(n)->drop_behaviour);
        break;
    case NODE_DROP_VIEW:
        f("DROP VIEW ");
        node(as<DROP_VIEW_NODE>(n)->view);
        drop_behaviour(as<DROP_VIEW_NODE>(n)->drop_behaviour);
        break;
    case NODE_GRANT: {
        auto* s = as<GRANT_NODE>(n);
        f("GRANT ");
        // A null list stands for all privileges and, below, a null grantee list for PUBLIC. REVOKE
        // uses the same convention.
        if (s->privileges)
            list(s->privileges);
        else
            f("ALL PRIVILEGES");
        f(" ON TABLE ");
        node(s->table);
        f(" TO ");
        if (s->grantees)
            list(s->grantees);
        else
            f("PUBLIC ");
        if (s->grant_option) f(" WITH GRANT OPTION");
        break;
    }
    case NODE_INSERT:
        f("INSERT INTO ");
        node(as<INSERT_NODE>(n)->table);
        node(as<INSERT_NODE>(n)->source);
        break;
    case NODE_REVOKE: {
        auto* s = as<REVOKE_NODE>(n);
        f("REVOKE ");
        if (s->privileges)
            list(s->privileges);
        else
            f("ALL PRIVILEGES ");
        f(" ON ");
        node(s->table);
        f(" FROM ");
        if (s->grantees)
            list(s->grantees);
        else
            f(" PUBLIC ");
        drop_behaviour(s->drop_behaviour);
        break;
    }
    case NODE_QUERY_STMT: {
        auto* s = as<QUERY_STMT_NODE>(n);
        node(s->query);
        if (s->order_by) {
            f(" ORDER BY ");
            list(s->order_by);
        }
        break;
    }
    case NODE_FOR_UPDATE: {
        auto* s = as<FOR_UPDATE_NODE>(n);
        node(s->spec);
        f(" FOR UPDATE");
        if (s->columns) {
            f(" OF ");
            list(s->columns);
        }
        break;
    }
    case NODE_QUERY_SPEC: {
        auto* s = as<QUERY_SPEC_NODE>(n);
        f(" SELECT ");
        if (s->quantifier == QUANT_ALL) f("ALL ");
        if (s->quantifier == QUANT_DISTINCT) f("DISTINCT ");
        // A separate flag says whether TOP was written, so that TOP 0 is still printed.
        if (s->top_given) f("TOP %d ", s->top);
        // A null select list is the plain *; a qualified T.* is a select item and is printed by
        // that case.
        if (s->select_list)
            list(s->select_list);
        else
            f("* ");
        if (s->from) {
            f(" FROM ");
            list(s->from);
        }
        if (s->where) {
            f(" WHERE ");
            node(s->where);
        }
        break;
    }
    case NODE_UPDATE_POSITIONED: {
        auto* s = as<UPDATE_POSITIONED_NODE>(n);
        f("UPDATE ");
        node(s->table);
        f(" SET ");
        list(s->set_list);
        f(" WHERE CURRENT OF ");
        node(s->cursor);
        break;
    }
    case NODE_UPDATE_SEARCHED: {
        auto* s = as<UPDATE_SEARCHED_NODE>(n);
        f("UPDATE ");
        node(s->table);
        f(" SET ");
        list(s->set_list);
        if (s->where) {
            f(" WHERE ");
            node(s->where);
        }
        break;
    }
    case NODE_CALL: {
        auto* s = as<CALL_NODE>(n);
        f("{ ");
        // The flag is negative: the ?= marker is printed unless the node says there is no return
        // value.
        if (!s->no_return_value) f("?= ");
        f("call ");
        node(s->procedure);
        // A null parameter list prints no parentheses at all, whereas a list without items prints
        // an empty pair.
        if (s->params) {
            f("(");
            list(s->params);
            f(")");
        }
        f("}");
        break;
    }
    case NODE_QUALIFIED_NAME: qualified_name(as<QUALIFIED_NAME>(n)); break;
    case NODE_COLUMN_REF: column_ref(as<COLUMN_REF>(n)); break;
    case NODE_COLUMN_DEF: {
        auto* s = as<COLUMN_DEF_NODE>(n);
        node(s->column);
        node(s->type);
        if (s->constraints)
            for (void* c : ListItems(s->constraints->list)) node(c);
        break;
    }
    case NODE_IDENTIFIER: identifier(as<IDENTIFIER>(n)); break;
    case NODE_QUERY: {
        auto* q = as<QUERY_NODE>(n);
        // The specification ends with its WHERE clause, so GROUP BY and HAVING follow in the order
        // SQL requires.
        node(q->spec);
        if (q->group_by) {
            f(" GROUP BY ");
            list(q->group_by);
        }
        if (q->having) {
            f(" HAVING ");
            node(q->having);
        }
        break;
    }
    case NODE_QUERY_EXPR: query_expr(as<QUERY_EXPR_NODE>(n)); break;
    case NODE_INSERT_SOURCE: {
        auto* s = as<INSERT_SOURCE_NODE>(n);
        if (s->columns) {
            f(" ( ");
            list(s->columns);
            f(" ) ");
        }
        // Three alternatives, tried in this order: DEFAULT VALUES, a query, and otherwise a VALUES
        // list.
        if (s->default_values) {
            f(" DEFAULT VALUES ");
        } else if (s->query) {
            node(s->query);
        } else {
            f(" VALUES ( ");
            list(s->values);
            f(" ) ");
        }
        break;
    }
    case NODE_TABLE_REF: {
        auto* t = as<TABLE_REF_NODE>(n);
        // A join comes first, then a derived table, then a plain name. Only the derived table gets
        // parentheses here; those of a nested join are the business of joined_table.
        if (t->join) {
            node(t->join);
        } else if (t->derived) {
            f("( ");
            node(t->derived);
            f(" )");
        } else {
            node(t->table);
        }
        if (t->correlation) {
            f(" ");
            node(t->correlation);
        }
        break;
    }
    case NODE_SET_ITEM: {
        auto* s = as<SET_ITEM_NODE>(n);
        node(s->column);
        f(" = ");
        // The flags for NULL and DEFAULT are tested before the value; when none of the three
        // applies, the source is a subquery and needs parentheses.
        if (s->set_null) {
            f("NULL ");
        } else if (s->set_default) {
            f("DEFAULT VALUE ");
        } else if (s->value) {
            node(s->value);
        } else {
            f("( ");
            node(s->query);
            f(" )");
        }
        break;
    }
    case NODE_INDEX_COLUMN:
        node(as<INDEX_COLUMN_NODE>(n)->column);
        // Any order other than descending prints ASC, so an order left out becomes explicit. Sort
        // items below do the same.
        f(as<INDEX_COLUMN_NODE>(n)->order == ORDER_DESC ? " DESC" : " ASC ");
        break;
    case NODE_TABLE_ELEMENT:
        // Both members are passed on without a test; the one that is null prints nothing.
        node(as<TABLE_ELEMENT_NODE>(n)->column);
        node(as<TABLE_ELEMENT_NODE>(n)->constraint);
        break;
    case NODE_PRIVILEGE: {
        auto* p = as<PRIVILEGE_NODE>(n);
        static const char* const names[] = {"", "DELETE", "INSERT", "SELECT", "UPDATE", "REFERENCES"};
        f("%s", p->privilege >= 1 && p->privilege <= 5 ? names[p->privilege] : "");
        // A column list is printed for UPDATE and REFERENCES alone; for other privileges it is
        // ignored even if present.
        if ((p->privilege == PRIV_UPDATE || p->privilege == PRIV_REFERENCES) && p->columns) {
            f(" ( ");
            list(p->columns);
            f(" ) ");
        }
        break;
    }
    case NODE_SELECT_ITEM: {
        auto* s = as<SELECT_ITEM_NODE>(n);
        if (s->wildcard_table) {
            node(s->wildcard_table);
            f(".*");
        } else {
            node(s->expr);
            if (s->alias) {
                f(" AS ");
                node(s->alias);
            }
        }
        break;
    }
    case NODE_ORDER_ITEM:
        node(as<ORDER_ITEM_NODE>(n)->expr);
        f(as<ORDER_ITEM_NODE>(n)->direction == ORDER_DESC ? " DESC " : " ASC ");
        break;
    case NODE_DATA_TYPE: data_type(as<DATA_TYPE_NODE>(n)); break;
    case NODE_COLUMN_CONSTRAINT: {
        auto* c = as<COLUMN_CONSTRAINT_NODE>(n);
        switch (c->constraint) {
        case CC_UNIQUE: f("UNIQUE "); break;
        case CC_PRIMARY_KEY: f("PRIMARY KEY "); break;
        case CC_CHECK:
            f("CHECK ( ");
            node(c->check);
            f(" ) ");
            break;
        case CC_NOT_NULL: f("NOT NULL "); break;
        case CC_REFERENCES:
            f("REFERENCES ");
            node(c->ref_table);
            if (c->ref_column) {
                f(" ( ");
                node(c->ref_column);
                f(" ) ");
            } else {
                f(" ");  // the next constraint must not run into the table's name
            }
            break;
        case CC_DEFAULT: {
            f("DEFAULT ");
            // A negative default reads back only as a sign before the literal.
            auto* o = node_kind(c->default_value) == NODE_OPERATOR ? as<OPERATOR_NODE>(c->default_value) : nullptr;
            // Going through operator_node would wrap the sign in parentheses. Here the operator is
            // skipped and its operand printed directly, so minus 5 becomes DEFAULT -5.
            if (o && o->op_class == OPC_OPERATOR && o->op == OP_NEG) {
                f("-");
                node(o->right);
            } else {
                node(c->default_value);
            }
            break;
        }
        default: break;
        }
        break;
    }
    case NODE_TABLE_CONSTRAINT: {
        auto* c = as<TABLE_CONSTRAINT_NODE>(n);
        switch (c->constraint) {
        case TC_UNIQUE:
            f(" UNIQUE ( ");
            list(c->columns);
            f(" ) ");
            break;
        case TC_PRIMARY_KEY:
            f(" PRIMARY KEY ( ");
            list(c->columns);
            f(" ) ");
            break;
        case TC_CHECK:
            f(" CHECK ( ");
            node(c->check);
            f(" ) ");
            break;
        case TC_FOREIGN_KEY: {
            static const char* const actions[] = {"ON DELETE NO ACTION ", "ON DELETE CASCADE ", "ON DELETE SET NULL ",
                                                  "ON DELETE SET DEFAULT "};
            f(" FOREIGN KEY ( ");
            list(c->columns);
            f(" ) REFERENCES ");
            node(c->ref_table);
            if (c->ref_columns) {
                f(" ( ");
                list(c->ref_columns);
                f(" ) ");
            } else {
                f(" ");
            }
            // Action 0 is written out as NO ACTION, while a number outside 0 to 3 prints no action
            // clause.
            f("%s", c->on_delete >= 0 && c->on_delete <= 3 ? actions[c->on_delete] : "");
            break;
        }
        default: break;
        }
        break;
    }
    case NODE_VALUES_ENTRY: f(as<VALUES_ENTRY_NODE>(n)->entry == VALUES_NULL ? " NULL " : " DEFAULT "); break;
    case NODE_JOINED_TABLE: joined_table(as<JOINED_TABLE_NODE>(n)); break;
    case NODE_PREC_SCALE: {
        auto* p = as<PREC_SCALE_NODE>(n);
        f(" ( %d", p->precision);
        // A scale of 0 is left out: precision 10 with scale 2 prints ( 10, 2 ), with scale 0 just
        // ( 10 ).
        if (p->scale)
            f(", %d ) ", p->scale);
        else
            f(" ) ");
        break;
    }
    case NODE_INTERVAL_QUALIFIER: {
        auto* q = as<INTERVAL_QUALIFIER_NODE>(n);
        if (q->single) {
            node(q->single);
        } else {
            node(q->start);
            f(" TO ");
            node(q->end);
        }
        break;
    }
    case NODE_INTERVAL_FIELD: {
        auto* fl = as<INTERVAL_FIELD_NODE>(n);
        static const char* const names[] = {"", "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND", "SECOND"};
        const char* name = fl->field >= 1 && fl->field <= 7 ? names[fl->field] : "";
        // This field takes its precision and scale from a node of their own; the other fields have
        // at most a plain precision, where 0 means none.
        if (fl->field == IF_SECOND_SINGLE) {
            f(" SECOND ");
            node(fl->prec_scale);
        } else if (fl->precision) {
            f(" %s( %d ) ", name, fl->precision);
        } else {
            f(" %s ", name);
        }
        break;
    }
    case NODE_CAST: {
        auto* c = as<CAST_NODE>(n);
        f(" CAST ( ");
        // A cast without an operand is a cast of NULL.
        if (c->operand)
            node(c->operand);
        else
            f("NULL");
        f(" AS ");
        node(c->type);
        f(") ");
        break;
    }
    case NODE_FUNCTION: function(as<FUNCTION_NODE>(n)); break;
    case NODE_SET_FUNCTION: {
        auto* s = as<SET_FUNCTION_NODE>(n);
        static const char* const names[] = {"", "COUNT", "MAX", "MIN", "SUM", "AVG", "COUNT", "FIRST", "LAST"};
        const char* name = s->function >= 1 && s->function <= 8 ? names[s->function] : "";
        // COUNT(*) has no argument to print and must leave before the general form below.
        if (s->function == SF_COUNT_STAR) {
            f(" COUNT(*) ");
            break;
        }
        // FIRST and LAST print no quantifier. The others print ALL when DISTINCT is not set, even
        // if the statement did not say so.
        if (s->function == SF_FIRST || s->function == SF_LAST)
            f(" %s( ", name);
        else
            f(" %s( %s ", name, s->distinct ? "DISTINCT" : "ALL");
        // The argument sits in a different member depending on the flag, so both tests of distinct
        // have to agree.
        if (s->distinct)
            node(s->distinct_arg);
        else
            node(s->arg);
        f(" ) ");
        break;
    }
    case NODE_TRIM: {
        auto* t = as<TRIM_NODE>(n);
        static const char* const sides[] = {"", "LEADING ", "TRAILING ", "BOTH "};
        // Prints just the inside of the call; the name and parentheses come from the
        // FN_TRIM_SYNTAX case of function(). Side 0 prints no keyword.
        f("%s", t->side >= 0 && t->side <= 3 ? sides[t->side] : "");
        node(t->character);
        f(" FROM ");
        node(t->source);
        break;
    }
    case NODE_EXISTS:
        f(as<EXISTS_NODE>(n)->negated ? " NOT EXISTS ( " : " EXISTS ( ");
        node(as<EXISTS_NODE>(n)->query);
        f(" ) ");
        break;
    case NODE_LIKE: {
        auto* l = as<LIKE_NODE>(n);
        node(l->expr);
        if (l->negated) f(" NOT ");
        f(" LIKE ");
        node(l->pattern);
        if (l->escape) {
            f(" ESCAPE ");
            node(l->escape);
        }
        break;
    }
    case NODE_IS_NULL:
        node(as<IS_NULL_NODE>(n)->expr);
        f(as<IS_NULL_NODE>(n)->negated ? " IS NOT NULL" : " IS NULL");
        break;
    case NODE_IN_QUERY: {
        auto* in = as<IN_QUERY_NODE>(n);
        // With neither a query nor a value list there is nothing to be in, so the test becomes a
        // constant: false for IN, true for NOT IN. The tested expression is not printed.
        if (!in->query && !in->values) {
            f(in->negated ? " 1 = 1 " : " 1 = 0 ");
            break;
        }
        node(in->expr);
        if (in->negated) f(" NOT ");
        f(" IN ");
        f(" ( ");
        if (in->values)
            list(in->values);
        else
            node(in->query);
        f(")");
        break;
    }
    case NODE_QUANTIFIED: {
        auto* q = as<QUANTIFIED_NODE>(n);
        static const char* const quantifiers[] = {"", " ALL ", " ANY ", " SOME "};
        // NOT applies to the whole comparison: ( NOT x = ANY ( ... ) ).
        if (q->negated) f("( NOT ");
        node(q->expr);
        f(" %s ", symbol(q->comparison));
        f("%s", q->quantifier >= 1 && q->quantifier <= 3 ? quantifiers[q->quantifier] : "");
        f(" ( ");
        node(q->query);
        f(" ) ");
        if (q->negated) f(" )");
        break;
    }
    case NODE_OPERATOR: operator_node(as<OPERATOR_NODE>(n)); break;
    case NODE_LIST: list(as<LIST_NODE>(n)); break;
    case NODE_VALUE: value(as<VALUE>(n)); break;
    case NODE_PARAM_MARKER: f(" ? "); break;
    case NODE_CASE: {
        auto* c = as<CASE_NODE>(n);
        f(" CASE ");
        // The operand is there in the form that compares one value with each WHEN; without it the
        // WHEN parts carry full conditions.
        if (c->operand) {
            node(c->operand);
            f(" ");
        }
        if (c->whens)
            for (void* w : ListItems(c->whens->list)) node(w);
        if (c->else_expr) {
            f(" ELSE ");
            node(c->else_expr);
        }
        f(" ");
        f("END");
        break;
    }
    case NODE_NULLIF:
        f("NULLIF( ");
        node(as<NULLIF_NODE>(n)->first);
        f(", ");
        node(as<NULLIF_NODE>(n)->second);
        f(")");
        break;
    case NODE_COALESCE:
        f("COALESCE( ");
        list(as<COALESCE_NODE>(n)->args);
        f(")");
        break;
    case NODE_WHEN:
        f(" WHEN ");
        node(as<WHEN_NODE>(n)->condition);
        f(" THEN ");
        node(as<WHEN_NODE>(n)->result);
        break;
    case NODE_COMMIT: f("COMMIT WORK "); break;
    case NODE_ROLLBACK: f("ROLLBACK WORK "); break;
    case NODE_CREATE_USER: {
        auto* u = as<CREATE_USER_NODE>(n);
        f("CREATE USER ");
        node(u->user);
        if (u->authorization) {
            f(" AUTHORIZATION ");
            node(u->authorization);
        }
        if (u->in) {
            f(" IN ");
            node(u->in);
        }
        break;
    }
    case NODE_DROP_USER: {
        auto* u = as<DROP_USER_NODE>(n);
        f("DROP USER ");
        node(u->user);
        if (u->in) {
            f(" IN ");
            node(u->in);
        }
        break;
    }
    default:
        // An unknown kind leaves a readable marker with the node's address and kind in the text,
        // and the walk goes on with the next node. The result is then not SQL.
        f("<unexpected node type %lx->%d>", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(n)), node_kind(n));
        break;
    }
}

// The user pointer must be a std::string. Appending copies the fragment, which is gone once
// print_fragment returns.
int append_to_string(const char* fragment, void* user) {
    static_cast<std::string*>(user)->append(fragment);
    return 0;
}

}  // namespace

void sql92_print_expression_ex(const void* node, SQL92_PRINT_CB callback, void* user, int mode) {
    // The context lives just for this call, and nothing keeps the callback or the user pointer
    // afterwards.
    PRINT_CONTEXT ctx{callback, user, mode};
    Printer{&ctx}.node(node);
}

void sql92_print_expression(const void* node, SQL92_PRINT_CB callback, void* user) {
    sql92_print_expression_ex(node, callback, user, 0);
}

void sql92_print_parse_tree(const LIST_NODE* statements, SQL92_PRINT_CB callback, void* user) {
    PRINT_CONTEXT ctx{callback, user, 0};
    Printer p{&ctx};
    // A statement list that is null leads to no callback call at all, so a receiver cannot count
    // on being called once.
    if (statements) p.list(statements, "; ");
}

void sql92_dump(PARSE_HANDLE* handle, SQL92_PRINT_CB callback, void* user) {
    // A failed parse leaves the handle's list null, so dumping such a handle prints nothing, just
    // like a null handle.
    if (handle) sql92_print_parse_tree(handle->statements, callback, user);
}

std::string sql92_expression_text(const void* node, int mode) {
    std::string out;
    // The string collects the fragments in order and is the caller's own, so it stays valid after
    // the tree's pool is released.
    sql92_print_expression_ex(node, append_to_string, &out, mode);
    return out;
}

std::string sql92_statements_text(PARSE_HANDLE* handle) {
    std::string out;
    sql92_dump(handle, append_to_string, &out);
    return out;
}
