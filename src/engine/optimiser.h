// The optimiser: prepares a query specification for the nested loops of the
// executor. It rewrites the WHERE condition (IN lists into comparisons, AND
// over OR) and splits it into disjuncts, marks EXECLETs that can never
// deliver a row, loads the links' statistics, chooses the join order under a
// cost model and derives the RESTRICTIONs each table's link is given.
#pragma once
#include <cstdint>

#include "engine/executor.h"

// One column of an index as the link reported it.
struct INDEX_COLUMN_STATS {
    int32_t unique;          // 1 when the link reported NON_UNIQUE 0
    int32_t column_number;   // from 1
    int32_t ordinal;
    int32_t cardinality;
    int32_t matched;         // working fields of the cost model
    int32_t combined_op;
};

struct INDEX_STATS {
    char name[DAL_NAME_SIZE];
    LIST* columns;           // INDEX_COLUMN_STATS*, in the order the link reported them
};

// Statistics of one table of a query (QUERY_SPEC::statistics holds an array
// of table_count entries).
struct TABLE_STATS {
    int32_t table;
    int32_t loaded;
    int32_t row_count;
    double cost_factor;
    int32_t prefix;
    LIST* indexes;           // INDEX_STATS*
    int32_t filtered_known;  // filtered_rows was asked for
    int32_t filtered_specs;  // the constant restrictions counted
    int64_t filtered_rows;   // the rows the query's constant restrictions (literals, parameters)
                             // leave, as the link counts them; -1 unknown
};

// One position of a join order under evaluation.
struct PLAN_STEP {
    int32_t table;           // FROM index
    int32_t access_class;    // 0..5, higher is better
    int32_t restriction_count;
    int32_t outer_refs;
    int32_t available_outer_refs;
    double cost;             // kept in the first step of an order
    double estimated_rows;
    double table_rows;
    double cost_factor;
    int32_t looked_up;       // an equality with the outer tables' values that its link applies
};

// Bounds of the searches: orders of up to this many tables are tried
// exhaustively, longer ones greedily; AND-over-OR expansion stops at this many
// disjuncts.
enum { OPT_EXHAUSTIVE_TABLES = 8, OPT_MAX_DISJUNCTS = 64 };

// Rewrites the query's WHERE condition for its execution (the EXEC's
// condition, made in the EXEC's pool; the parse tree is left as it is) and
// sets its disjunct list (QUERY_SPEC::where_rewritten marks it as the
// execution's own) or its OR-restriction flag.
void expand_where_query(STMT* stmt, QUERY_SPEC* query);
// Sets the EXECLET's dead-end flag.
void check_for_dead_ends(STMT* stmt, EXECLET* execlet);
// Chooses the EXECLET's join order and builds each table's restriction
// array: 0, or -1 after a diagnostic.
int optimise_query_select(STMT* stmt, QUERY_SPEC* query, EXECLET* execlet, EXEC* exec);
long estimate_index_rows(long rows, int op, int unique, long cardinality);
void load_table_stats(STMT* stmt, QUERY_SPEC* query, int table, double* cost_factor, int32_t* prefix);
// The rows of table t as its link's statistics (or its count) give them,
// loaded when not yet; 10,000 when the link tells nothing.
int64_t table_row_estimate(STMT* stmt, QUERY_SPEC* query, int t);
// The rows of a base table as its link reports them (its count, else its
// statistics); -1 when it reports none.
int64_t reported_table_rows(STMT* stmt, TABLE_SLOT* slot);
// The rows of table t its constant restrictions leave, as its link counted
// them while the join order was chosen; -1 when not counted.
int64_t filtered_table_rows(QUERY_SPEC* query, int t);
// 1 when IN-list expansion applies to the column reference.
int column_has_index(NODE* column, QUERY_SPEC* query, STMT* stmt, MEM_HANDLE pool);
// The query's statistics array (table_count zero-filled entries), made in
// pool when missing; none when no memory.
TABLE_STATS* query_statistics(QUERY_SPEC* query, MEM_HANDLE pool);
