// Parse-tree nodes (kinds 100 to 169). Every node begins with its 32-bit kind,
// is made zero-filled with newNode in the pool of the parse (or of the
// statement that makes it later) and is never freed alone, only with its pool.
// Nodes are trivially destructible; pointers to other nodes may be null
// ("none"); lists are LIST_NODEs whose items keep the order of the text.
//
// Expression fields are typed NODE*: look at the kind (node_kind) and cast to
// the record of that kind. VALUE (kind 154) is defined in support/value.h.
#pragma once
#include <cstdint>
#include <type_traits>

#include "support/list.h"
#include "support/pool.h"
#include "support/value.h"

struct FUNCTION_ENTRY;   // sql/function_catalogue.h
struct DAL_COLUMNINFO;   // resolution filled by the validator
struct QUERY_SPEC;       // validated query specification (kind 400)
struct SELECT_ITEM;      // validated select item (kind 402)
struct TREE;             // keyed red-black tree of the engine
struct AGGREGATE_RECORD; // accumulator of a set function (kind 406)
struct JOIN_RECORD;      // validated joined table (kind 419)

enum NodeKind : int32_t {
    // Statements.
    NODE_ALTER_ADD = 100,
    NODE_ALTER_DROP = 101,
    NODE_CREATE_INDEX = 102,
    NODE_CREATE_TABLE = 103,
    NODE_CREATE_VIEW = 104,
    NODE_DELETE_POSITIONED = 105,
    NODE_DELETE_SEARCHED = 106,
    NODE_DROP_INDEX = 107,
    NODE_DROP_TABLE = 108,
    NODE_DROP_VIEW = 109,
    NODE_GRANT = 110,
    NODE_INSERT = 111,
    NODE_REVOKE = 112,
    NODE_QUERY_STMT = 113,
    NODE_FOR_UPDATE = 114,
    NODE_QUERY_SPEC = 115,
    NODE_UPDATE_POSITIONED = 116,
    NODE_UPDATE_SEARCHED = 117,
    NODE_CALL = 118,
    // Names, clauses and definitions.
    NODE_QUALIFIED_NAME = 119,
    NODE_COLUMN_DEF = 120,
    NODE_IDENTIFIER = 121,
    NODE_QUERY = 122,
    NODE_QUERY_EXPR = 123,
    NODE_INSERT_SOURCE = 124,
    NODE_TABLE_REF = 125,
    NODE_SET_ITEM = 126,
    NODE_INDEX_COLUMN = 127,
    NODE_TABLE_ELEMENT = 128,
    NODE_PRIVILEGE = 129,
    NODE_SELECT_ITEM = 130,
    NODE_COLUMN_REF = 132,
    NODE_ORDER_ITEM = 133,
    NODE_DATA_TYPE = 134,
    NODE_COLUMN_CONSTRAINT = 135,
    NODE_TABLE_CONSTRAINT = 136,
    NODE_VALUES_ENTRY = 137,
    NODE_JOINED_TABLE = 138,
    NODE_PREC_SCALE = 139,
    NODE_INTERVAL_QUALIFIER = 140,
    NODE_INTERVAL_FIELD = 141,
    // Expressions.
    NODE_CAST = 142,
    NODE_FUNCTION = 143,
    NODE_SET_FUNCTION = 144,
    NODE_TRIM = 145,
    NODE_EXISTS = 146,
    NODE_LIKE = 147,
    NODE_IS_NULL = 148,
    NODE_IN_QUERY = 150,
    NODE_QUANTIFIED = 151,
    NODE_OPERATOR = 152,
    NODE_LIST = 153,
    // NODE_VALUE = 154 (support/value.h)
    NODE_PARAM_MARKER = 155,
    NODE_INTERVAL_FIELDS = 156,   // temporary: input of MakeInterval
    NODE_CASE = 157,
    NODE_NULLIF = 158,
    NODE_COALESCE = 159,
    NODE_WHEN = 160,
    NODE_COMMIT = 161,
    NODE_ROLLBACK = 162,
    NODE_AS_ENTRY = 163,          // temporary: AS-list entry of a column constraint
    NODE_CREATE_USER = 164,
    NODE_DROP_USER = 165,
    NODE_JOIN_TYPE = 167,         // temporary
    NODE_JOIN_SPEC = 168,         // temporary
    NODE_FROM_CLAUSE = 169,       // temporary
};

// Operator classes and codes of OPERATOR_NODE.
enum OperatorClass : int32_t { OPC_NOT = 1, OPC_AND = 2, OPC_OR = 3, OPC_OPERATOR = 4 };
enum OperatorCode : int32_t {
    OP_NONE = 0,
    OP_ADD = 1,
    OP_SUB = 2,
    OP_CONCAT = 3,
    OP_MUL = 4,
    OP_DIV = 5,
    OP_NEG = 6,   // unary minus, operand on the right
    OP_LT = 7,
    OP_GT = 8,
    OP_GE = 9,
    OP_LE = 10,
    OP_EQ = 11,
    OP_NE = 12,
};

// Drop behaviour of ALTER ... DROP, DROP TABLE, DROP VIEW and REVOKE.
enum { DROP_NONE = 0, DROP_CASCADE = 1, DROP_RESTRICT = 2 };
// Set quantifier of a query specification.
enum { QUANT_NONE = 0, QUANT_ALL = 1, QUANT_DISTINCT = 2 };
// Sort order of index columns and ORDER BY items.
enum { ORDER_ASC = 1, ORDER_DESC = 2 };
// Privileges.
enum { PRIV_DELETE = 1, PRIV_INSERT = 2, PRIV_SELECT = 3, PRIV_UPDATE = 4, PRIV_REFERENCES = 5 };
// Column constraints (COLUMN_CONSTRAINT_NODE::constraint).
enum {
    CC_UNIQUE = 1,
    CC_PRIMARY_KEY = 2,
    CC_CHECK = 3,
    CC_NOT_NULL = 5,
    CC_REFERENCES = 6,
    CC_DEFAULT = 7,
    CC_AUTO_INCREMENT = 8,
    CC_NULL = 9,
    CC_AS = 10,
};
// Table constraints (TABLE_CONSTRAINT_NODE::constraint) and ON DELETE actions.
enum { TC_UNIQUE = 1, TC_PRIMARY_KEY = 2, TC_CHECK = 3, TC_FOREIGN_KEY = 4 };
enum { ON_DELETE_NO_ACTION = 0, ON_DELETE_CASCADE = 1, ON_DELETE_SET_NULL = 2, ON_DELETE_SET_DEFAULT = 3 };
// VALUES row entries.
enum { VALUES_NULL = 1, VALUES_DEFAULT = 2 };
// Joins: kind and outer flag.
enum { JOIN_INNER_OR_LEFT = 4, JOIN_RIGHT = 6, JOIN_FULL = 8 };
enum { JOIN_IS_INNER = 2, JOIN_IS_OUTER = 3 };
// Interval fields (INTERVAL_FIELD_NODE::field).
enum {
    IF_YEAR = 1,
    IF_MONTH = 2,
    IF_DAY = 3,
    IF_HOUR = 4,
    IF_MINUTE = 5,
    IF_SECOND_END = 6,      // SECOND as the end field of a qualifier
    IF_SECOND_SINGLE = 7,   // SECOND as a single field
};
// Set functions.
enum {
    SF_COUNT = 1,
    SF_MAX = 2,
    SF_MIN = 3,
    SF_SUM = 4,
    SF_AVG = 5,
    SF_COUNT_STAR = 6,
    SF_FIRST = 7,
    SF_LAST = 8,
};
// TRIM side.
enum { TRIM_DEFAULT = 0, TRIM_LEADING = 1, TRIM_TRAILING = 2, TRIM_BOTH = 3 };
// Quantifiers of a quantified comparison.
enum { QC_ALL = 1, QC_ANY = 2, QC_SOME = 3 };

// Any node: look at the kind, then cast.
struct NODE {
    int32_t kind;
};

// 153: a list of nodes.
struct LIST_NODE {
    int32_t kind;
    LIST* list;
};

// 121: a name. Plain names are upper-cased (delimited 0), "..." names keep
// their case (delimited 1), [...] names keep their case (delimited 0).
struct IDENTIFIER {
    int32_t kind;
    char* text;
    int32_t delimited;
};

// 119: a table, view, index or procedure name.
struct QUALIFIED_NAME {
    int32_t kind;
    IDENTIFIER* link;
    IDENTIFIER* schema;
    IDENTIFIER* catalog;
    IDENTIFIER* table;
};

// 155: a ? marker, numbered from 0 in text order.
struct PARAM_MARKER {
    int32_t kind;
    int32_t number;
    // Validator: where the marker's type comes from (Part of describing
    // parameters): an expression it is compared with or assigned to, or the
    // target column of an INSERT value or SET item.
    NODE* type_source;
    DAL_COLUMNINFO* type_column;
    // With neither: the SQL type the argument of a scalar function it stands
    // for asks for (DOUBLE for ABS, INTEGER for MOD), 0 when none.
    int32_t type_code;
    // 1 when the marker's value is compared with its type source (=, <, IN,
    // LIKE, CASE WHEN, NULLIF), not stored or computed with it: a longer text
    // or a larger number than the source holds is then a value like any
    // other, not a truncation.
    int32_t compared;
};

struct QUERY_SPEC_NODE;
struct QUERY_NODE;
struct QUERY_EXPR_NODE;
struct INSERT_SOURCE_NODE;
struct JOINED_TABLE_NODE;
struct DATA_TYPE_NODE;
struct TABLE_CONSTRAINT_NODE;
struct PREC_SCALE_NODE;
struct INTERVAL_FIELD_NODE;

// ---- Statements --------------------------------------------------------

// 100: ALTER TABLE t ADD ...; elements are TABLE_ELEMENT_NODEs (ADD [COLUMN]
// element) or COLUMN_DEF_NODEs (ADD ( definitions )).
struct ALTER_ADD_NODE {
    int32_t kind;
    QUALIFIED_NAME* table;
    LIST_NODE* elements;
};

// 101: ALTER TABLE t DROP [COLUMN] c [CASCADE | RESTRICT].
struct ALTER_DROP_NODE {
    int32_t kind;
    QUALIFIED_NAME* table;
    IDENTIFIER* column;
    int32_t drop_behaviour;
};

// 102: CREATE [UNIQUE] INDEX i ON t ( columns ) [ON KEY ( n )].
struct CREATE_INDEX_NODE {
    int32_t kind;
    int32_t unique;
    QUALIFIED_NAME* index;
    QUALIFIED_NAME* table;
    LIST_NODE* columns;   // INDEX_COLUMN_NODEs
    int32_t on_key;       // 0 without ON KEY
};

// 103: CREATE TABLE t [ON name | ON 'text' | AS name] ( elements ).
struct CREATE_TABLE_NODE {
    int32_t kind;
    QUALIFIED_NAME* table;
    LIST_NODE* elements;  // TABLE_ELEMENT_NODEs
    IDENTIFIER* as_name;
    IDENTIFIER* on_name;
    VALUE* on_text;       // character VALUE
};

// 104: CREATE VIEW v [( columns )] AS query [WITH CHECK OPTION].
struct CREATE_VIEW_NODE {
    int32_t kind;
    QUALIFIED_NAME* view;
    LIST_NODE* columns;   // IDENTIFIERs or none
    QUERY_EXPR_NODE* query;
    int32_t check_option;
};

// 105: DELETE FROM t WHERE CURRENT OF cursor.
struct DELETE_POSITIONED_NODE {
    int32_t kind;
    QUALIFIED_NAME* table;
    IDENTIFIER* cursor;
};

// 106: DELETE FROM t [WHERE condition].
struct DELETE_SEARCHED_NODE {
    int32_t kind;
    QUALIFIED_NAME* table;
    NODE* where;
};

// 107: DROP INDEX i ON t.
struct DROP_INDEX_NODE {
    int32_t kind;
    QUALIFIED_NAME* index;
    QUALIFIED_NAME* table;
};

// 108: DROP TABLE t [CASCADE | RESTRICT].
struct DROP_TABLE_NODE {
    int32_t kind;
    QUALIFIED_NAME* table;
    int32_t drop_behaviour;
};

// 109: DROP VIEW v [CASCADE | RESTRICT].
struct DROP_VIEW_NODE {
    int32_t kind;
    QUALIFIED_NAME* view;
    int32_t drop_behaviour;
};

// 110: GRANT privileges ON [TABLE] t TO grantees [WITH GRANT OPTION].
struct GRANT_NODE {
    int32_t kind;
    LIST_NODE* privileges;  // PRIVILEGE_NODEs, none for ALL [PRIVILEGES]
    QUALIFIED_NAME* table;
    LIST_NODE* grantees;    // IDENTIFIERs, none for PUBLIC
    int32_t grant_option;
};

// 111: INSERT INTO t source.
struct INSERT_NODE {
    int32_t kind;
    QUALIFIED_NAME* table;
    INSERT_SOURCE_NODE* source;
};

// 112: REVOKE privileges ON [TABLE] t FROM grantees [CASCADE | RESTRICT].
struct REVOKE_NODE {
    int32_t kind;
    QUALIFIED_NAME* table;
    LIST_NODE* grantees;    // none for PUBLIC
    int32_t drop_behaviour;
    LIST_NODE* privileges;  // none for ALL
};

// 113: a query statement: query expression [ORDER BY items].
struct QUERY_STMT_NODE {
    int32_t kind;
    QUERY_EXPR_NODE* query;
    LIST_NODE* order_by;    // ORDER_ITEM_NODEs or none
};

// 114: query-specification FOR UPDATE OF [columns].
struct FOR_UPDATE_NODE {
    int32_t kind;
    QUERY_SPEC_NODE* spec;
    LIST_NODE* columns;     // COLUMN_REFs or none
};

// 116: UPDATE t SET items WHERE CURRENT OF cursor.
struct UPDATE_POSITIONED_NODE {
    int32_t kind;
    QUALIFIED_NAME* table;
    LIST_NODE* set_list;    // SET_ITEM_NODEs
    IDENTIFIER* cursor;
};

// 117: UPDATE t SET items [WHERE condition].
struct UPDATE_SEARCHED_NODE {
    int32_t kind;
    QUALIFIED_NAME* table;
    LIST_NODE* set_list;
    NODE* where;
};

// 118: {call p(...)} and {?=call p(...)}.
struct CALL_NODE {
    int32_t kind;
    QUALIFIED_NAME* procedure;
    LIST_NODE* params;           // expressions; an omitted parameter is a null item
    int32_t no_return_value;     // 1 for {call}, 0 for {?=call}
    PARAM_MARKER* return_marker; // the ?= marker or none
};

// 161, 162: COMMIT [WORK], ROLLBACK [WORK].
struct COMMIT_NODE {
    int32_t kind;
};
struct ROLLBACK_NODE {
    int32_t kind;
};

// 164: CREATE USER u [AUTHORIZATION a] [IN d].
struct CREATE_USER_NODE {
    int32_t kind;
    IDENTIFIER* user;
    IDENTIFIER* authorization;
    IDENTIFIER* in;
};

// 165: DROP USER u [IN d].
struct DROP_USER_NODE {
    int32_t kind;
    IDENTIFIER* user;
    IDENTIFIER* in;
};

// ---- Queries and clauses ----------------------------------------------

// 115: SELECT [ALL|DISTINCT] [TOP n] list [FROM ... [WHERE ...]].
// top_given tells TOP 0 apart from no TOP at all (top is 0 in both).
struct QUERY_SPEC_NODE {
    int32_t kind;
    int32_t quantifier;       // QUANT_NONE, QUANT_ALL, QUANT_DISTINCT
    int32_t top;              // TOP count, 0 without TOP
    LIST_NODE* select_list;   // SELECT_ITEM_NODEs, none for *
    LIST_NODE* from;          // TABLE_REF_NODEs, none without FROM
    NODE* where;
    int32_t top_given;        // 1 when the text has TOP (also TOP 0)
};

// 120: column data-type [constraints].
struct COLUMN_DEF_NODE {
    int32_t kind;
    IDENTIFIER* column;
    DATA_TYPE_NODE* type;
    LIST_NODE* constraints;   // COLUMN_CONSTRAINT_NODEs or none
};

// 122: a query specification with its grouping; also every sub-query and
// derived table.
struct QUERY_NODE {
    int32_t kind;
    QUERY_SPEC_NODE* spec;
    LIST_NODE* group_by;      // expressions or none
    NODE* having;
    QUERY_SPEC* validated;    // validator: the query made for this sub-query or derived table
};

// 123: a single query (query set) or left UNION [ALL] right.
struct QUERY_EXPR_NODE {
    int32_t kind;
    QUERY_EXPR_NODE* left;
    QUERY_EXPR_NODE* right;
    int32_t union_all;
    QUERY_NODE* query;
};

// 124: the source of an INSERT.
struct INSERT_SOURCE_NODE {
    int32_t kind;
    int32_t default_values;
    LIST_NODE* columns;       // IDENTIFIERs or none
    QUERY_NODE* query;
    LIST_NODE* values;        // expressions and VALUES_ENTRY_NODEs, or none
};

// 125: a FROM item: exactly one of table, join and derived is set.
struct TABLE_REF_NODE {
    int32_t kind;
    QUALIFIED_NAME* table;
    IDENTIFIER* correlation;
    JOINED_TABLE_NODE* join;
    QUERY_NODE* derived;
};

// 126: column = value | NULL | DEFAULT VALUE | ( query ).
struct SET_ITEM_NODE {
    int32_t kind;
    IDENTIFIER* column;
    int32_t set_null;
    int32_t set_default;
    NODE* value;
    QUERY_NODE* query;
};

// 127: an index column.
struct INDEX_COLUMN_NODE {
    int32_t kind;
    IDENTIFIER* column;
    int32_t order;            // ORDER_ASC (also when not given) or ORDER_DESC
};

// 128: a table element: a column definition or a table constraint.
struct TABLE_ELEMENT_NODE {
    int32_t kind;
    COLUMN_DEF_NODE* column;
    TABLE_CONSTRAINT_NODE* constraint;
};

// 129: a privilege with its optional column list.
struct PRIVILEGE_NODE {
    int32_t kind;
    int32_t privilege;        // PRIV_...
    LIST_NODE* columns;       // IDENTIFIERs or none
};

// 130: a select-list item; a qualified wildcard t.* has only wildcard_table.
struct SELECT_ITEM_NODE {
    int32_t kind;
    NODE* expr;
    IDENTIFIER* alias;
    QUALIFIED_NAME* wildcard_table;
};

// 132: a column reference. The parser fills the five names (never the link;
// column is none only inside a qualified wildcard); the rest is written by
// the validator, global rewriting and the executor.
struct COLUMN_REF {
    int32_t kind;
    IDENTIFIER* link;
    IDENTIFIER* schema;
    IDENTIFIER* catalog;
    IDENTIFIER* table;
    IDENTIFIER* column;
    // Marks of global rewriting.
    int32_t outer_reference;
    COLUMN_REF* referenced;   // the column this copy stands for
    void* statement;          // STMT of the referenced column
    int32_t available;
    // Resolution (validator).
    DAL_COLUMNINFO* column_info;
    SELECT_ITEM* select_item;
    QUERY_SPEC* owner;        // owning query when not the current one
    int32_t is_outer;
    int32_t column_number;
    int32_t slot;             // FROM item index, or -1, -2, -3, -6
    int32_t join_side;        // ON conditions: 1 first-searched side, 0 second
    NODE* other_side;         // ON conditions: source node of the other side
    // Executor.
    VALUE* stored_value;      // value restored from a group or sorted row
    NODE* select_expr;        // select-item expression evaluated in place
};

// 133: an ORDER BY item.
struct ORDER_ITEM_NODE {
    int32_t kind;
    NODE* expr;
    int32_t direction;        // ORDER_ASC or ORDER_DESC
    int32_t column_number;    // validator: result column, or -1
};

// 134: a data type. length holds the length, the precision of FLOAT, TIME
// and TIMESTAMP, or the leading precision of an interval.
struct DATA_TYPE_NODE {
    int32_t kind;
    int32_t sql_type;
    int32_t length;
    int32_t frac_precision;   // intervals with an end SECOND
    int32_t is_signed;        // 1 signed, 0 UNSIGNED
    int32_t auto_increment;
    PREC_SCALE_NODE* prec_scale;
};

// 135: a column constraint.
struct COLUMN_CONSTRAINT_NODE {
    int32_t kind;
    int32_t constraint;       // CC_...
    QUALIFIED_NAME* ref_table;
    IDENTIFIER* ref_column;
    NODE* check;
    NODE* default_value;      // VALUE, unary minus over a VALUE, or a NULL VALUE
    IDENTIFIER* as_name;
    LIST_NODE* as_list;       // AS_ENTRY_NODEs
    int32_t seed;             // auto-increment seed, 0 when not given
    int32_t step;             // auto-increment step, 1 when not given
    VALUE* as_text;
    int32_t on_key;
};

// 136: a table constraint (a CONSTRAINT name is accepted and not kept).
struct TABLE_CONSTRAINT_NODE {
    int32_t kind;
    int32_t constraint;       // TC_...
    LIST_NODE* columns;       // IDENTIFIERs
    NODE* check;
    QUALIFIED_NAME* ref_table;
    LIST_NODE* ref_columns;   // IDENTIFIERs or none
    int32_t on_delete;        // ON_DELETE_...
    int32_t on_key;
};

// 137: NULL or DEFAULT in a VALUES row.
struct VALUES_ENTRY_NODE {
    int32_t kind;
    int32_t entry;            // VALUES_NULL or VALUES_DEFAULT
};

struct TABLE_REF_NODE;

// 138: left join right.
struct JOINED_TABLE_NODE {
    int32_t kind;
    TABLE_REF_NODE* left;
    int32_t natural;
    int32_t join_kind;        // JOIN_INNER_OR_LEFT, JOIN_RIGHT, JOIN_FULL
    int32_t outer;            // JOIN_IS_INNER or JOIN_IS_OUTER
    TABLE_REF_NODE* right;
    NODE* on;
    LIST_NODE* using_columns; // IDENTIFIERs or none
    JOIN_RECORD* record;      // validator: the join record
};

// 139: precision and scale.
struct PREC_SCALE_NODE {
    int32_t kind;
    int32_t precision;
    int32_t scale;
};

// 140: an interval qualifier: start TO end, or a single field.
struct INTERVAL_QUALIFIER_NODE {
    int32_t kind;
    INTERVAL_FIELD_NODE* start;
    INTERVAL_FIELD_NODE* end;
    INTERVAL_FIELD_NODE* single;
};

// 141: one interval field. precision is the leading precision, for an end
// SECOND the fractional seconds precision; a single SECOND keeps its pair.
struct INTERVAL_FIELD_NODE {
    int32_t kind;
    int32_t field;            // IF_...
    int32_t precision;
    PREC_SCALE_NODE* prec_scale;
};

// ---- Expressions -------------------------------------------------------

// 142: CAST(operand AS type); operand none for CAST(NULL AS ...).
struct CAST_NODE {
    int32_t kind;
    NODE* operand;
    DATA_TYPE_NODE* type;
};

// 143: a scalar function; the SQL-92 forms (negative ids) use the operands.
struct FUNCTION_NODE {
    int32_t kind;
    int32_t id;
    LIST_NODE* args;          // expressions or none
    NODE* operand1;
    NODE* operand2;
    NODE* operand3;
    const FUNCTION_ENTRY* entry;
    int32_t result_type;      // validator: result type where the call decides it (TIMESTAMPADD)
};

// 144: a set function.
struct SET_FUNCTION_NODE {
    int32_t kind;
    int32_t function;         // SF_...
    int32_t distinct;
    COLUMN_REF* distinct_arg; // argument of the DISTINCT form
    NODE* arg;                // argument of the other forms (none for COUNT(*))
    // Aggregate run.
    AGGREGATE_RECORD* aggregate;
    int32_t arg_sql_type;
    int32_t result_type;      // validator: SQL type of the result
};

// 145: TRIM([side] [character] [FROM] source).
struct TRIM_NODE {
    int32_t kind;
    int32_t side;             // TRIM_...
    NODE* character;          // character VALUE or PARAM_MARKER, or none
    NODE* source;
};

// 146: [NOT] EXISTS ( query ).
struct EXISTS_NODE {
    int32_t kind;
    QUERY_NODE* query;
    int32_t negated;
};

// 147: expr [NOT] LIKE pattern [ESCAPE escape].
struct LIKE_NODE {
    int32_t kind;
    NODE* expr;
    int32_t negated;
    NODE* pattern;            // character VALUE, PARAM_MARKER or USER VALUE
    NODE* escape;             // the same kinds, or none
    VALUE* compiled;          // compiled pattern
};

// 148: expr IS [NOT] NULL.
struct IS_NULL_NODE {
    int32_t kind;
    NODE* expr;
    int32_t negated;
};

// 150: expr [NOT] IN ( query ); values is filled when global rewriting runs
// the sub-query first.
struct IN_QUERY_NODE {
    int32_t kind;
    NODE* expr;
    int32_t negated;
    QUERY_NODE* query;
    // Execution.
    TREE* cache;
    int32_t cache_complete;
    LIST_NODE* values;        // VALUEs or none
};

// 151: expr comparison ALL | ANY | SOME ( query ).
struct QUANTIFIED_NODE {
    int32_t kind;
    NODE* expr;
    int32_t comparison;       // OP_LT .. OP_NE
    int32_t quantifier;       // QC_...
    int32_t negated;
    QUERY_NODE* query;
};

// 152: NOT, AND, OR and the arithmetic and comparison operators.
struct OPERATOR_NODE {
    int32_t kind;
    int32_t op_class;         // OperatorClass
    int32_t op;               // OperatorCode (0 for AND and OR)
    NODE* left;               // none for NOT and unary minus
    NODE* right;
    int32_t join_condition;   // set by global rewriting
};

// 156 (temporary): the fields of an interval literal's text, the input of
// MakeInterval. The text is [d ]p1[:p2[:p3]] or y-m; p1 and p2 go to first
// and second, a last part with a fraction (or the third part) to seconds.
struct INTERVAL_FIELDS_NODE {
    int32_t kind;
    int32_t leading_day;      // d of "d h..."
    int32_t first;
    int32_t second;
    VALUE* seconds;           // integer or double VALUE, or none
    int32_t count;            // parts after the day: 1 to 3; -1 for a malformed text
    int32_t has_leading;      // 1 with a leading day part
    int32_t year_month;       // 1 for the y-m form
};

// 157: CASE [operand] WHEN ... [ELSE ...] END.
struct CASE_NODE {
    int32_t kind;
    NODE* operand;            // simple CASE, or none
    LIST_NODE* whens;         // WHEN_NODEs
    NODE* else_expr;
    int32_t result_type;      // SQL type, set by validation
};

// 158: NULLIF(first, second).
struct NULLIF_NODE {
    int32_t kind;
    NODE* first;
    NODE* second;
};

// 159: COALESCE(args).
struct COALESCE_NODE {
    int32_t kind;
    LIST_NODE* args;
};

// 160: WHEN condition-or-value THEN result.
struct WHEN_NODE {
    int32_t kind;
    NODE* condition;
    NODE* result;
};

// 163 (temporary): an AS-list entry of a column constraint.
struct AS_ENTRY_NODE {
    int32_t kind;
    IDENTIFIER* name;
    NODE* expr;
};

// 167, 168, 169 (temporary): join type, join specification, FROM clause.
struct JOIN_TYPE_NODE {
    int32_t kind;
    int32_t join_kind;
    int32_t outer;
};
struct JOIN_SPEC_NODE {
    int32_t kind;
    NODE* on;
    LIST_NODE* using_columns;
};
struct FROM_CLAUSE_NODE {
    int32_t kind;
    LIST_NODE* from;
    NODE* where;
};

// ---- Helpers -----------------------------------------------------------

// A new zero-filled node of kind in pool (none when the pool is exhausted).
template <typename T>
inline T* make_node(int32_t kind, MEM_HANDLE pool) {
    static_assert(std::is_trivially_destructible_v<T>, "nodes are released with their pool");
    return static_cast<T*>(newNode(sizeof(T), kind, pool));
}

// The node seen as record T (no check: look at the kind first).
template <typename T>
inline T* node_as(void* node) {
    return static_cast<T*>(node);
}
template <typename T>
inline const T* node_as(const void* node) {
    return static_cast<const T*>(node);
}

inline LIST* list_of(const LIST_NODE* l) { return l ? l->list : nullptr; }
inline int list_count(const LIST_NODE* l) { return l ? ListCount(l->list) : 0; }

// Depth of nesting that parse trees never exceed (parentheses, operator
// chains, joins, sub-queries): recursive walks of a tree may rely on it.
enum { SQL92_MAX_DEPTH = 1000 };
