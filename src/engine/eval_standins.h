// Stand-ins for routines of other parts of the driver that the evaluator
// calls and that are not in the tree yet: the literal parser's wrappers
// (stmt/literal_parser.h), the scalar-function dispatch and TRIM
// (engine/scalar_functions.h), and the statement layer's result-column and
// parameter values (engine/row_access.h). eval_standins.cpp defines them
// until their owners land the real ones and delete them from it.
#pragma once
#include "engine/row_access.h"
#include "engine/scalar_functions.h"
#include "stmt/literal_parser.h"

struct STMT;

// Until descriptors exist, row_access.h answers through these; tests install
// them.
extern VALUE* (*standin_result_value)(STMT* stmt, int column, bool* failed);
extern int (*standin_parameter_value)(STMT* stmt, int number, VALUE** value);
