// Equality joins: the equalities of a joined table's ON condition that pair
// an expression of the inner side with one of the outer side, the index of
// the inner side's rows by those keys (built once per scan from one run of
// the inner side, its rows then read back from the side's record set), and
// the inner rows each outer row can pair with.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/executor.h"

struct JOIN_KEYS;
struct COLUMN_REF;

// The sides of a key equality an expression reads: its column references
// are sorted by the caller's side function; SIDE_OTHER for a node kind the
// index cannot take (a sub-query, a predicate, AND/OR). Literals and
// parameters read no side.
enum { SIDE_OUTER = 1, SIDE_INNER = 2, SIDE_OTHER = 4 };
using ColumnSide = int (*)(const COLUMN_REF* ref, const void* arg);
int expression_sides(NODE* node, ColumnSide side, const void* arg);
// The operands of a condition's top-level AND chain (the condition itself
// when it is no AND).
void and_operands(NODE* condition, std::vector<NODE*>* out);

// The join's key equalities, found once per execution; none when the ON
// condition has none (the join then runs the inner side per outer row).
JOIN_KEYS* find_join_keys(JOIN_RECORD* join, QUERY_SPEC* outer, QUERY_SPEC* inner);
void release_join_keys(JOIN_KEYS* keys);
// Looking the inner rows up per outer row (the side runs again with the key
// equalities given to its link) while the outer rows are few: lookups is
// how many outer rows may be looked up before the side is read once.
void look_up_join_keys(JOIN_KEYS* keys, int64_t lookups);
// Whether the current outer row is looked up (counted); false once the
// lookups are spent: the side is then read once, its execution built anew
// without the key equalities (join_keys_replan).
bool join_keys_look_up(JOIN_KEYS* keys);
// Whether the lookups are spent and the side not read once since: its
// query must then be read whole (build_join_keys builds its plan anew).
bool join_keys_replan(const JOIN_KEYS* keys);
// Forgets the index: the next outer row builds it again.
void reset_join_keys(JOIN_KEYS* keys);
// Whether the index over the current scan's inner rows is built.
int join_keys_built(const JOIN_KEYS* keys);
// Runs the inner side once and indexes its rows by their keys: 0, 1 (a
// warning) or -1 after a diagnostic on stmt.
int build_join_keys(JOIN_KEYS* keys, STMT* stmt, STMT* inner, QUERY_SPEC* inner_query);
// Indexes the rows of the inner statement's current run (read from its
// first row) by their keys; 0, 1 (a warning) or -1 after a diagnostic.
int index_join_keys(JOIN_KEYS* keys, STMT* stmt, STMT* inner);
// Keys given directly: the inner expressions and those they are equated
// with (a derived table's columns in a join written in WHERE); none when
// there are none or no memory.
JOIN_KEYS* make_join_keys(const std::vector<NODE*>& inner, const std::vector<NODE*>& outer);
// Finds the inner rows the outer side's current row can pair with: every
// one whose key equals the outer row's (and a few alike in hash). 0, or -1
// after a diagnostic on stmt.
int probe_join_keys(JOIN_KEYS* keys, STMT* stmt);
// The next of those rows (numbers from 0, ascending), -1 after the last.
int32_t next_join_candidate(JOIN_KEYS* keys);
// The index went to a spill file (tests).
int join_keys_spilled(const JOIN_KEYS* keys);
