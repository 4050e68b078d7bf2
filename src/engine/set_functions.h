// Accumulators of the set functions COUNT, MAX, MIN, SUM, AVG, COUNT(*),
// FIRST and LAST. The executor starts one per set function of a query when it
// builds its execution and again at each group break, evaluates the set
// functions with the statement's accumulate switch on for every row of a
// group, and with it off to produce the group's result.
#pragma once
#include "support/pool.h"

struct AGGREGATE_RECORD;

// Starts (or restarts) an accumulator in pool: 0, or -1 when no value can
// be made.
int init_set_value(AGGREGATE_RECORD* record, MEM_HANDLE pool);
// Releases the accumulated value and the DISTINCT tree.
void clear_set_value(AGGREGATE_RECORD* record, MEM_HANDLE pool);
