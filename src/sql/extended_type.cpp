// Full type descriptions (TYPEINFO) of expressions, and of operator results
// with precision and scale. Used for select items, parameters and by the
// result descriptors.
#include <algorithm>
#include <cstring>

#include "frame/handles.h"
#include "frame/typeinfo.h"
#include "sql/function_catalogue.h"
#include "sql/promote.h"
#include "sql/validator_internal.h"

namespace {

enum : int32_t {
    MAX_NUMERIC_PRECISION = 38,
    MAX_TIMESTAMP_FRACTION = 3,
    MAX_INTERVAL_PRECISION = 9,
    DEFAULT_PRECISION = 15,
    DIVISION_MIN_SCALE = 6,
    FN_ABS = 0,
    FN_CONCAT = 10,
    FN_DATABASE = 17,
    FN_DAYNAME = 18,
    FN_IFNULL = 28,
    FN_INSERT = 29,
    FN_LCASE = 30,
    FN_LEFT = 31,
    FN_LTRIM = 36,
    FN_MONTHNAME = 40,
    FN_REPEAT = 49,
    FN_REPLACE = 50,
    FN_RIGHT = 51,
    FN_ROUND = 52,
    FN_RTRIM = 53,
    FN_SOUNDEX = 57,
    FN_SPACE = 58,
    FN_MID = 60,
    FN_TRUNCATE = 64,
    FN_UCASE = 65,
    FN_USER = 66,
};

struct Context {
    STMT* stmt;
    int depth;
};

void describe(NODE* node, Context* c, TYPEINFO* dest);
void gather_common(NODE* n, Context* c, TYPEINFO* dest);
void set_exact(TYPEINFO* t, int32_t type, int32_t precision, int32_t scale);

bool set_row(TYPEINFO* dest, int32_t type) { return get_extended_type_info(dest, type) == 0; }

void set_text_length(TYPEINFO* t, int64_t length) {
    t->length = length_sum(length, 0);
    t->display_size = t->length;
    t->column_size = t->length;
}

bool is_exact(int32_t t) { return t == SQL_NUMERIC || t == SQL_DECIMAL; }

// The longest text of an exact number: its digits, a sign, a point and, when
// all its digits are decimals, a zero before the point ("-0.25").
int32_t exact_text_length(int32_t precision, int32_t scale) { return precision + 2 + (scale >= precision ? 1 : 0); }
bool is_whole(int32_t t) {
    return t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIGINT || t == SQL_BIT;
}
bool is_datetime_type(int32_t t) {
    int c = type_base(t);
    return c == TCLASS_DATE || c == TCLASS_TIME || c == TCLASS_TIMESTAMP;
}

// The digits of an exact or whole number's type.
int32_t exact_digits(const TYPEINFO& t) {
    switch (t.sql_type) {
        case SQL_BIT: return 1;
        case SQL_TINYINT: return 3;
        case SQL_SMALLINT: return 5;
        case SQL_INTEGER: return 10;
        case SQL_BIGINT: return 19;
        default: return t.precision > 0 ? t.precision : DEFAULT_PRECISION;
    }
}

bool odbc2(const Context* c) { return c->stmt && c->stmt->env && c->stmt->env->odbc_version == SQL_OV_ODBC2; }

int32_t interval_display(int code, int32_t lead, int32_t frac) {
    switch (code) {
        case 1: case 2: case 3: case 4: case 5:
            return lead;
        case 6:
            return frac ? lead + 1 + frac : lead;
        case 7: case 8: case 11:
            return lead + 3;
        case 9:
            return lead + 6;
        case 10:
            return frac ? lead + 10 + frac : lead + 9;
        case 12:
            return frac ? lead + 7 + frac : lead + 6;
        case 13:
            return frac ? lead + 4 + frac : lead + 3;
        default:
            return lead;
    }
}

// A timestamp with n digits of a second's fraction: timestamps keep
// milliseconds, so n is at most three.
void set_timestamp_fraction(TYPEINFO* dest, int32_t n) {
    if (n <= 0) return;
    n = std::min<int32_t>(n, MAX_TIMESTAMP_FRACTION);
    dest->display_size = dest->column_size = n + 20;
    dest->precision = n;
}

void describe_literal(const VALUE* v, Context* c, TYPEINFO* dest) {
    switch (v->type) {
        case VT_DOUBLE:
            set_row(dest, SQL_DOUBLE);
            break;
        case VT_CHAR:
            set_row(dest, SQL_CHAR);
            set_text_length(dest, v->length);
            break;
        case VT_BIT:
            set_row(dest, SQL_BIT);
            break;
        case VT_BINARY:
            set_row(dest, SQL_BINARY);
            dest->length = length_sum(v->length, 0);
            dest->display_size = length_product(v->length, 2);
            dest->column_size = dest->length;
            break;
        case VT_DATE:
        case VT_CURRENT_DATE:
            set_row(dest, odbc2(c) ? SQL_DATE : SQL_TYPE_DATE);
            break;
        case VT_TIME:
        case VT_CURRENT_TIME:
            set_row(dest, odbc2(c) ? SQL_TIME : SQL_TYPE_TIME);
            break;
        case VT_TIMESTAMP:
            set_row(dest, odbc2(c) ? SQL_TIMESTAMP : SQL_TYPE_TIMESTAMP);
            set_timestamp_fraction(dest, v->precision);  // the digits the literal was written with
            break;
        case VT_CURRENT_TIMESTAMP:
            set_row(dest, odbc2(c) ? SQL_TIMESTAMP : SQL_TYPE_TIMESTAMP);
            break;
        case VT_NUMERIC:
            set_row(dest, SQL_NUMERIC);
            dest->precision = v->precision;
            dest->scale = v->scale;
            dest->length = dest->display_size = exact_text_length(v->precision, v->scale);
            dest->column_size = v->precision;
            break;
        case VT_USER:
            set_row(dest, SQL_CHAR);
            break;
        case VT_LONG_CHAR:
            set_row(dest, SQL_LONGVARCHAR);
            break;
        case VT_LONG_BINARY:
            set_row(dest, SQL_LONGVARBINARY);
            break;
        case VT_INTERVAL_YM:
        case VT_INTERVAL_DS: {
            int code = static_cast<int>(v->data.iv.interval_type);
            if (code < 1 || code > 13 || !set_row(dest, 100 + code)) break;
            const int32_t lead = std::min<int32_t>(v->lead_precision, MAX_INTERVAL_PRECISION);
            const int32_t fraction = std::min<int32_t>(v->frac_precision, MAX_INTERVAL_PRECISION);
            dest->interval_precision = lead;
            dest->display_size = interval_display(code, lead, fraction);
            dest->column_size = dest->display_size;
            break;
        }
        default:  // integer, NULL, bigint, identity and the rest
            set_row(dest, SQL_INTEGER);
            break;
    }
}

void describe_cast(const CAST_NODE* cast, TYPEINFO* dest) {
    const DATA_TYPE_NODE* t = cast->type;
    if (!t || !set_row(dest, t->sql_type)) return;
    int32_t n = t->length;
    const PREC_SCALE_NODE* ps = t->prec_scale;
    switch (t->sql_type) {
        case SQL_CHAR:
        case SQL_WCHAR:
        case SQL_VARCHAR:
        case SQL_WVARCHAR:
            if (n) set_text_length(dest, n);
            break;
        case SQL_BINARY:
        case SQL_VARBINARY:
            if (n) {
                dest->length = n;
                dest->column_size = n;
                dest->display_size = length_product(n, 2);
            }
            break;
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            // An exact number holds 38 digits, its fraction at most all of
            // them; its text a sign and a point besides (and a zero before
            // the point when every digit is after it).
            if (ps) {
                const int32_t p = std::min<int32_t>(ps->precision, MAX_NUMERIC_PRECISION);
                dest->precision = dest->column_size = p;
                dest->scale = std::min<int32_t>(ps->scale, p);
                dest->length = dest->display_size = exact_text_length(p, dest->scale);
            }
            break;
        case SQL_FLOAT:
            if (n) dest->precision = n;
            break;
        case SQL_TIME:
        case SQL_TYPE_TIME:
            // A time of day keeps whole seconds: TIME(n) is a TIME.
            break;
        case SQL_TIMESTAMP:
        case SQL_TYPE_TIMESTAMP:
            set_timestamp_fraction(dest, n);
            break;
        case SQL_INTERVAL_SECOND:
            if (ps) {
                dest->interval_precision = std::min<int32_t>(ps->precision, MAX_INTERVAL_PRECISION);
                dest->scale = std::min<int32_t>(ps->scale, MAX_INTERVAL_PRECISION);
                dest->length = dest->display_size = dest->interval_precision;
            } else if (n) {
                dest->interval_precision = std::min<int32_t>(n, MAX_INTERVAL_PRECISION);
            }
            break;
        default:
            // An interval's leading field and its seconds' fraction have at
            // most nine digits (the fields of SQL_INTERVAL_STRUCT).
            if (t->sql_type >= SQL_INTERVAL_YEAR && t->sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) {
                if (n) dest->interval_precision = std::min<int32_t>(n, MAX_INTERVAL_PRECISION);
                bool seconds = t->sql_type == SQL_INTERVAL_DAY_TO_SECOND || t->sql_type == SQL_INTERVAL_HOUR_TO_SECOND ||
                               t->sql_type == SQL_INTERVAL_MINUTE_TO_SECOND;
                if (seconds && t->frac_precision)
                    dest->scale = std::min<int32_t>(t->frac_precision, MAX_INTERVAL_PRECISION);
            }
            break;
    }
}

NODE* nth(const FUNCTION_NODE* f, int n) { return static_cast<NODE*>(ListNth(list_of(f->args), n)); }

int32_t literal_int(const NODE* n) {
    if (node_kind(n) != NODE_VALUE) return -1;
    auto* v = node_as<VALUE>(n);
    if (v->type == VT_INTEGER) return v->data.i;
    if (v->type == VT_BIGINT && v->data.big >= 0 && v->data.big <= INT32_MAX) return static_cast<int32_t>(v->data.big);
    return -1;
}

// The descriptions of a call's first four arguments, each made once however
// often it is asked for: nested calls would otherwise describe their
// arguments again at every level, twice as often per level.
struct ArgTypes {
    FUNCTION_NODE* f;
    Context* c;
    TYPEINFO types[4] = {};
    bool made[4] = {};
    const TYPEINFO& at(int i) {
        if (!made[i]) {
            describe(nth(f, i), c, &types[i]);
            made[i] = true;
        }
        return types[i];
    }
    bool is_long(int i) { return at(i).sql_type == SQL_LONGVARCHAR; }
    // A text argument's declared length, 255 for a long one.
    int32_t text_length(int i) { return is_long(i) ? 255 : at(i).length; }
};

// A count argument given as an integer literal.
bool literal_count(const NODE* n, int64_t* count) {
    if (node_kind(n) != NODE_VALUE) return false;
    auto* v = node_as<VALUE>(n);
    if (v->type == VT_INTEGER) *count = v->data.i;
    else if (v->type == VT_BIGINT) *count = v->data.big;
    else return false;
    return true;
}

// The most characters a character function's result can hold, where its
// declared length could fall short of it (a result longer than its declared
// length would be cut where rows are kept: sorts, DISTINCT): -1 when there is
// no bound (a long argument, a count that is not a literal), 0 when the
// declared length is sure to do.
int64_t longest_result(FUNCTION_NODE* f, ArgTypes& args) {
    auto length = [&](int i) -> int64_t { return args.is_long(i) ? -1 : args.at(i).length; };
    // At most count characters of a text of length s (-1: unbounded).
    auto at_most = [](int64_t s, const NODE* count_node) -> int64_t {
        int64_t count = 0;
        if (!count_node || !literal_count(count_node, &count) || count < 0) return s;
        return s < 0 ? count : std::min(s, count);
    };
    int64_t count = 0;
    switch (f->id) {
        case FN_LEFT:
        case FN_RIGHT:
            return at_most(length(0), nth(f, 1));
        case FN_MID:
            return at_most(length(0), ListCount(list_of(f->args)) > 2 ? nth(f, 2) : nullptr);
        case FN_LCASE:
        case FN_UCASE:
        case FN_LTRIM:
        case FN_RTRIM:
            return length(0) < 0 ? -1 : 0;
        case FN_CONCAT:
        case FN_INSERT: {
            int64_t a = length(0), b = length(f->id == FN_CONCAT ? 1 : 3);
            return a < 0 || b < 0 ? -1 : 0;
        }
        case FN_REPEAT:
            if (!literal_count(nth(f, 1), &count)) return -1;
            return length(0) < 0 && count > 0 ? -1 : 0;
        case FN_SPACE:
            return literal_count(nth(f, 0), &count) ? 0 : -1;
        case FN_REPLACE: {
            // Each character of s replaced by all of r at most.
            int64_t s = length(0), r = length(2);
            if (s < 0 || r < 0) return -1;
            return s * std::max<int64_t>(r, 1);
        }
        default:
            return 0;
    }
}

// ROUND and TRUNCATE of an exact number: its integral digits (one more for a
// carry of ROUND) and the decimals kept, when the places are a literal; false
// for a number that is not exact.
bool describe_exact_rounding(FUNCTION_NODE* f, Context* c, TYPEINFO* dest) {
    TYPEINFO x{};
    describe(nth(f, 0), c, &x);
    if (!is_exact(x.sql_type)) return false;
    int64_t places = x.scale;
    if (!literal_count(nth(f, 1), &places)) places = x.scale;
    const int32_t scale = static_cast<int32_t>(std::clamp<int64_t>(places, 0, x.scale));
    const int32_t whole = exact_digits(x) - x.scale + (f->id == FN_ROUND ? 1 : 0);
    set_exact(dest, x.sql_type, whole + scale, scale);
    return true;
}

void describe_function(FUNCTION_NODE* f, Context* c, TYPEINFO* dest) {
    switch (f->id) {
        case FN_UPPER_SYNTAX:
        case FN_LOWER_SYNTAX:
        case FN_TRIM_SYNTAX: {
            NODE* operand = f->operand1;
            if (node_kind(operand) == NODE_TRIM) operand = node_as<TRIM_NODE>(operand)->source;
            if (!operand) break;
            TYPEINFO t{};
            describe(operand, c, &t);
            if (t.sql_type == SQL_LONGVARCHAR) {
                *dest = t;
            } else if (set_row(dest, SQL_VARCHAR)) {
                set_text_length(dest, 255);
            }
            return;
        }
        case FN_BIT_LENGTH_SYNTAX:
        case FN_POSITION_SYNTAX:
        case FN_OCTET_LENGTH_SYNTAX:
        case FN_CHAR_LENGTH_SYNTAX:
            set_row(dest, SQL_INTEGER);
            return;
        case FN_SUBSTRING_SYNTAX:
            describe(f->operand1, c, dest);
            return;
        case FN_IFNULL:
            gather_common(nth(f, 0), c, dest);
            gather_common(nth(f, 1), c, dest);
            return;
        case FN_ROUND:
        case FN_TRUNCATE:
            if (describe_exact_rounding(f, c, dest)) return;
            break;
        default:
            break;
    }
    if (f->result_type > 0) {  // decided by typing (TIMESTAMPADD)
        set_row(dest, f->result_type);
        return;
    }
    const FUNCTION_ENTRY* row = f->entry ? f->entry : sql92_get_function_info(f->id);
    if (!row) return;
    uint32_t mask = row->result_mask & ~static_cast<uint32_t>(FM_ANY);
    bool follows = (row->result_mask & FM_ANY) != 0;
    switch (mask) {
        case FM_INT:
            set_row(dest, SQL_INTEGER);
            return;
        case FM_STR:
            set_row(dest, SQL_CHAR);
            return;
        case FM_DATE:
            set_row(dest, SQL_TYPE_DATE);
            return;
        case FM_TIME:
            set_row(dest, SQL_TYPE_TIME);
            return;
        case FM_TS:
            set_row(dest, SQL_TYPE_TIMESTAMP);
            return;
        case FM_DBL: {
            TYPEINFO first{};
            if (follows && nth(f, 0)) describe(nth(f, 0), c, &first);
            if (follows && is_exact(first.sql_type)) {
                *dest = first;
            } else if (f->id == FN_ABS && abs_argument_type(first.sql_type) == first.sql_type) {
                *dest = first;  // ABS keeps a whole number's type
            } else if (f->id == FN_ABS && abs_argument_type(first.sql_type)) {
                set_row(dest, abs_argument_type(first.sql_type));
            } else {
                set_row(dest, SQL_DOUBLE);
            }
            return;
        }
        case FM_CHR: {
            if (!set_row(dest, SQL_VARCHAR)) return;
            ArgTypes args{f, c};
            int64_t length = 255;
            switch (f->id) {
                case FN_CONCAT:
                    length = int64_t{args.text_length(0)} + args.text_length(1);
                    break;
                case FN_INSERT:
                    length = int64_t{args.text_length(0)} + args.text_length(3);
                    break;
                case FN_DATABASE:
                case FN_DAYNAME:
                case FN_MONTHNAME:
                case FN_USER:
                    length = 64;
                    break;
                case FN_LCASE:
                case FN_LEFT:
                case FN_LTRIM:
                case FN_RTRIM:
                case FN_MID:
                case FN_UCASE:
                    length = args.text_length(0);
                    break;
                case FN_REPEAT: {
                    int32_t times = literal_int(nth(f, 1));
                    if (times >= 0) length = int64_t{args.text_length(0)} * times;
                    break;
                }
                case FN_SOUNDEX:
                    length = 4;
                    break;
                case FN_SPACE: {
                    int32_t n = literal_int(nth(f, 0));
                    if (n >= 0) length = n;
                    break;
                }
                default:
                    break;
            }
            const int64_t longest = longest_result(f, args);
            if (longest < 0) {
                set_row(dest, SQL_LONGVARCHAR);  // as long as its long argument, or unbounded
                return;
            }
            set_text_length(dest, std::min<int64_t>(std::max(length, longest), INT32_MAX));
            return;
        }
        default:
            return;
    }
}

void describe_set_function(SET_FUNCTION_NODE* sf, Context* c, TYPEINFO* dest) {
    NODE* arg = (sf->distinct && sf->distinct_arg) ? reinterpret_cast<NODE*>(sf->distinct_arg) : sf->arg;
    switch (sf->function) {
        case SF_COUNT:
        case SF_COUNT_STAR:
            set_row(dest, SQL_INTEGER);
            break;
        case SF_AVG: {
            TYPEINFO t{};
            describe(arg, c, &t);
            if (type_base(t.sql_type) == TCLASS_NUMERIC) set_row(dest, SQL_DOUBLE);
            else *dest = t;
            break;
        }
        default: {
            TYPEINFO t{};
            describe(arg, c, &t);
            // SUM of an integer type is a BIGINT (typing), and a sum of
            // decimals has the most digits an exact number holds, at their
            // scale (it outgrows each of them); other set functions summed
            // as a wider type are described as that (a type code may be
            // negative: BIGINT, TINYINT, BIT).
            if (sf->function == SF_SUM && sf->result_type == SQL_BIGINT && t.sql_type != SQL_BIGINT)
                set_row(&t, SQL_BIGINT);
            else if (sf->function == SF_SUM && is_exact(t.sql_type))
                set_exact(&t, t.sql_type, MAX_NUMERIC_PRECISION, t.scale);  // a total passes its terms' digits
            else if (type_base(sf->result_type) == TCLASS_NUMERIC && t.sql_type != sf->result_type &&
                     !is_exact(sf->result_type))
                set_row(&t, sf->result_type);
            *dest = t;
            break;
        }
    }
    if (sf->aggregate) sf->aggregate->argument_length = dest->length;
}

// A NULL literal or an untyped marker: a branch or argument that takes the
// type of the others.
bool takes_others_type(NODE* n) {
    if (node_kind(n) == NODE_VALUE) return node_as<VALUE>(n)->type == VT_NULL;
    if (node_kind(n) == NODE_PARAM_MARKER) {
        auto* p = node_as<PARAM_MARKER>(n);
        return !p->type_column && !p->type_source && !p->type_code;
    }
    return false;
}

// Folds the description of n into the common type gathered so far.
void gather_common(NODE* n, Context* c, TYPEINFO* dest) {
    if (!n || takes_others_type(n)) return;
    TYPEINFO t{};
    describe(n, c, &t);
    if (t.sql_type == 0) return;
    TYPEINFO sum{};
    common_type(dest, &t, &sum);
    *dest = sum;
}

// CASE: the common type of all its results.
void describe_case(CASE_NODE* cn, Context* c, TYPEINFO* dest) {
    for (void* x : ListItems(list_of(cn->whens))) gather_common(node_as<WHEN_NODE>(x)->result, c, dest);
    gather_common(cn->else_expr, c, dest);
}

void describe_column(const COLUMN_REF* ref, Context* c, TYPEINFO* dest) {
    if (ref->column_info) {
        *dest = ref->column_info->type;
    } else if (ref->select_item) {
        if (ref->select_item->typed) *dest = ref->select_item->type;
        else if (node_kind(ref->select_item->item) == NODE_SELECT_ITEM)
            describe(node_as<SELECT_ITEM_NODE>(ref->select_item->item)->expr, c, dest);
    } else if (ref->owner && ref->column_number >= 0 && ref->column_number < ref->owner->item_count) {
        *dest = ref->owner->items[ref->column_number]->type;
    }
}

void describe(NODE* node, Context* c, TYPEINFO* dest) {
    if (!node || c->depth > SQL92_MAX_DEPTH * 2) return;
    ++c->depth;
    switch (node_kind(node)) {
        case NODE_OPERATOR: {
            auto* op = node_as<OPERATOR_NODE>(node);
            if (op->op_class != OPC_OPERATOR) break;
            if (op->op == OP_NEG) {
                describe(op->right, c, dest);
            } else if (op->op == OP_CONCAT) {
                // A text whatever the operands: a number or a date joins as
                // its text, as long as its display size.
                TYPEINFO l{}, r{};
                describe(op->left, c, &l);
                describe(op->right, c, &r);
                auto text_length = [](const TYPEINFO& t) {
                    if (type_base(t.sql_type) == TCLASS_CHARACTER) return t.length;
                    return is_exact(t.sql_type) ? exact_text_length(t.precision, t.scale) : t.display_size;
                };
                const int32_t joined = l.sql_type == SQL_CHAR && r.sql_type == SQL_CHAR ? SQL_CHAR : SQL_VARCHAR;
                if (l.sql_type == SQL_LONGVARCHAR || r.sql_type == SQL_LONGVARCHAR) {
                    *dest = l.sql_type == SQL_LONGVARCHAR ? l : r;
                } else if (set_row(dest, joined)) {
                    set_text_length(dest, length_sum(text_length(l), text_length(r)));
                }
            } else if (is_arithmetic_op(op->op)) {
                TYPEINFO l{}, r{};
                describe(op->left, c, &l);
                describe(op->right, c, &r);
                promote_operation(&l, &r, op->op, dest);
            }
            break;
        }
        case NODE_CAST:
            describe_cast(node_as<CAST_NODE>(node), dest);
            break;
        case NODE_FUNCTION:
            describe_function(node_as<FUNCTION_NODE>(node), c, dest);
            break;
        case NODE_SET_FUNCTION:
            describe_set_function(node_as<SET_FUNCTION_NODE>(node), c, dest);
            break;
        case NODE_VALUE:
            describe_literal(node_as<VALUE>(node), c, dest);
            break;
        case NODE_COLUMN_REF:
            describe_column(node_as<COLUMN_REF>(node), c, dest);
            break;
        case NODE_CASE:
            describe_case(node_as<CASE_NODE>(node), c, dest);
            break;
        case NODE_NULLIF:
            describe(node_as<NULLIF_NODE>(node)->first, c, dest);
            break;
        case NODE_COALESCE:
            for (void* x : ListItems(list_of(node_as<COALESCE_NODE>(node)->args)))
                gather_common(static_cast<NODE*>(x), c, dest);
            break;
        case NODE_PARAM_MARKER: {
            auto* p = node_as<PARAM_MARKER>(node);
            if (p->type_column) *dest = p->type_column->type;
            else if (p->type_source) describe(p->type_source, c, dest);
            else if (p->type_code) set_row(dest, p->type_code);
            break;
        }
        case NODE_QUERY: {
            QUERY_SPEC* q = node_as<QUERY_NODE>(node)->validated;
            if (q && q->item_count == 1) *dest = q->items[0]->type;
            break;
        }
        case VK_SELECT_ITEM: {
            auto* item = reinterpret_cast<SELECT_ITEM*>(node);
            if (item->typed) *dest = item->type;
            break;
        }
        default:
            break;
    }
    --c->depth;
}

}  // namespace

void extract_extended_type(NODE* node, void* context, TYPEINFO* dest) {
    Context c{context ? *static_cast<STMT**>(context) : nullptr, 0};
    describe(node, &c, dest);
}

int32_t promote_operation(const TYPEINFO* left, const TYPEINFO* right, int32_t op, TYPEINFO* result) {
    int32_t lt = left ? left->sql_type : TYPE_CONFLICT;
    int32_t rt = right ? right->sql_type : TYPE_CONFLICT;
    int32_t code = promote_operation_type(lt, rt, op);
    if (!result) return code;
    if (op == OP_NEG) {
        // The negation of a number is described as the number.
        if (right && (is_whole(rt) || is_exact(rt))) {
            *result = *right;
            return code;
        }
    }
    if (code == TYPE_CONFLICT || code == TYPE_TRUTH || get_extended_type_info(result, code) != 0) return code;
    if (is_exact(code)) {
        if (is_datetime_type(lt)) {
            get_extended_type_info(result, SQL_TYPE_TIMESTAMP);
            return code;
        }
        // Whole numbers bring their digits (INTEGER ten, BIGINT nineteen) and
        // no fraction.
        int32_t p1 = left ? exact_digits(*left) : DEFAULT_PRECISION, s1 = left && is_exact(lt) ? left->scale : 0;
        int32_t p2 = right ? exact_digits(*right) : DEFAULT_PRECISION, s2 = right && is_exact(rt) ? right->scale : 0;
        // The scale is the one the evaluator's exact arithmetic gives the
        // value (numeric_arith): the larger for + and -, the sum for *, the
        // sum but at least six for /; the precision has room for the integral
        // digits the operands can make, up to 38 in all.
        int32_t whole, s;
        if (op == OP_MUL) {
            s = s1 + s2;
            whole = (p1 - s1) + (p2 - s2);
        } else if (op == OP_DIV) {
            // Dividing by a fraction moves digits into the integral part.
            s = std::max<int32_t>(s1 + s2, DIVISION_MIN_SCALE);
            whole = (p1 - s1) + s2;
        } else {
            // Room for the larger integral part, the larger fraction and a carry.
            s = std::max(s1, s2);
            whole = std::max(p1 - s1, p2 - s2) + 1;
        }
        s = std::min<int32_t>(s, MAX_NUMERIC_PRECISION);
        const int32_t p = std::clamp<int32_t>(whole + s, 1, MAX_NUMERIC_PRECISION);
        result->precision = p;
        result->scale = s;
        result->column_size = p;
        result->display_size = exact_text_length(p, s);
        return code;
    }
    int cls = type_base(code);
    if (cls == TCLASS_INTERVAL_YM || cls == TCLASS_INTERVAL_DT) {
        int32_t lp = (left && type_base(lt) == cls) ? left->interval_precision : 0;
        int32_t rp = (right && type_base(rt) == cls) ? right->interval_precision : 0;
        if (lp || rp) result->interval_precision = std::max(lp, rp);
        if (cls == TCLASS_INTERVAL_DT) {
            bool l_iv = left && type_base(lt) == cls, r_iv = right && type_base(rt) == cls;
            if (l_iv || r_iv) result->scale = std::max(l_iv ? left->scale : 0, r_iv ? right->scale : 0);
        }
    }
    return code;
}

namespace {

int whole_rank(int32_t t) {
    switch (t) {
        case SQL_BIT: return 0;
        case SQL_TINYINT: return 1;
        case SQL_SMALLINT: return 2;
        case SQL_INTEGER: return 3;
        default: return 4;
    }
}

bool is_approximate_type(int32_t t) { return t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE; }

void set_exact(TYPEINFO* t, int32_t type, int32_t precision, int32_t scale) {
    get_extended_type_info(t, type);
    precision = std::min<int32_t>(std::max(precision, 1), MAX_NUMERIC_PRECISION);
    t->precision = precision;
    t->scale = std::min(scale, precision);
    t->column_size = precision;
    t->length = t->display_size = exact_text_length(t->precision, t->scale);
}

// Texts and binaries: the longest length; long when either is long, varying
// unless both have the same fixed length.
void common_string(const TYPEINFO* a, const TYPEINFO* b, TYPEINFO* out, int32_t fixed, int32_t varying,
                   int32_t long_type) {
    int32_t type = fixed;
    if (a->sql_type == long_type || b->sql_type == long_type) type = long_type;
    else if (a->sql_type != fixed || b->sql_type != fixed || a->length != b->length) type = varying;
    if (type == long_type) {
        *out = a->sql_type == long_type ? *a : *b;
        return;
    }
    *out = a->length >= b->length ? *a : *b;
    get_extended_type_info(out, type);
    const int32_t longest = std::max(a->length, b->length);
    out->length = longest;
    out->column_size = longest;
    out->display_size = type == varying && fixed == SQL_BINARY ? length_product(longest, 2) : longest;
}

}  // namespace

void common_type(const TYPEINFO* a, const TYPEINFO* b, TYPEINFO* out) {
    if (a->sql_type == 0) {
        *out = *b;
        return;
    }
    if (b->sql_type == 0) {
        *out = *a;
        return;
    }
    const int32_t ta = a->sql_type, tb = b->sql_type;
    const int ca = type_base(ta), cb = type_base(tb);
    *out = *a;
    if (ca == TCLASS_CHARACTER && cb == TCLASS_CHARACTER) {
        common_string(a, b, out, SQL_CHAR, SQL_VARCHAR, SQL_LONGVARCHAR);
    } else if (ca == TCLASS_BINARY && cb == TCLASS_BINARY) {
        common_string(a, b, out, SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY);
    } else if (ca == TCLASS_NUMERIC && cb == TCLASS_NUMERIC) {
        if (is_approximate_type(ta) || is_approximate_type(tb)) {
            if (ta != tb) get_extended_type_info(out, SQL_DOUBLE);
        } else if (is_exact(ta) || is_exact(tb)) {
            // Room for the larger integral part and the larger fraction.
            const int32_t sa = is_exact(ta) ? a->scale : 0, sb = is_exact(tb) ? b->scale : 0;
            const int32_t scale = std::max(sa, sb);
            const int32_t whole = std::max(exact_digits(*a) - sa, exact_digits(*b) - sb);
            set_exact(out, is_exact(ta) ? ta : tb, whole + scale, scale);
        } else if (whole_rank(tb) > whole_rank(ta)) {
            *out = *b;
        }
    } else if (is_datetime_type(ta) && is_datetime_type(tb)) {
        if (ta != tb) {
            // Mixed dates, times and timestamps meet in a timestamp.
            const bool v2 = ta == SQL_DATE || ta == SQL_TIME || ta == SQL_TIMESTAMP;
            if (type_base(tb) == TCLASS_TIMESTAMP) *out = *b;
            else if (type_base(ta) != TCLASS_TIMESTAMP) get_extended_type_info(out, v2 ? SQL_TIMESTAMP : SQL_TYPE_TIMESTAMP);
        }
        out->precision = std::max(a->precision, b->precision);
        out->scale = std::max(a->scale, b->scale);
        out->column_size = std::max(out->column_size, std::max(a->column_size, b->column_size));
        out->display_size = std::max(out->display_size, std::max(a->display_size, b->display_size));
    } else if ((ca == TCLASS_INTERVAL_YM || ca == TCLASS_INTERVAL_DT) && ca == cb) {
        if (ta != tb) promote_operation(a, b, OP_ADD, out);
        out->interval_precision = std::max(a->interval_precision, b->interval_precision);
        out->scale = std::max(a->scale, b->scale);
        out->display_size = std::max(out->display_size, std::max(a->display_size, b->display_size));
        out->column_size = std::max(out->column_size, out->display_size);
    }
}
