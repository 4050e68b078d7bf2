// What the evaluator reads from the statement layer: the values of a
// statement's result columns in its current row and its parameter values.
#pragma once
#include "support/value.h"

struct STMT;

// The value of result column `column` (from 1) of the statement's current
// row, completed first when its reading was deferred. None when the
// statement has no such column. *failed is set when completing it failed
// (the diagnostic is posted).
VALUE* statement_result_value(STMT* stmt, int column, bool* failed);

// True when result column `column` exists but the statement does not read
// it with its rows (a column of a join side that no one asks for).
bool statement_result_unused(STMT* stmt, int column);

// The current value of parameter `number` (from 0): 0 with *value set
// (none for a parameter without a value yet), -1 when the parameter is not
// bound (neither a data nor an indicator pointer).
int statement_parameter_value(STMT* stmt, int number, VALUE** value);
