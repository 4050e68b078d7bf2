// Stand-ins for routines of other parts of the driver that the evaluator
// calls and that are not in the tree yet: the literal parser's wrappers
// (stmt/literal_parser.h) and the scalar-function dispatch and TRIM
// (engine/scalar_functions.h). eval_standins.cpp defines them until their
// owners land the real ones and delete them from it.
#pragma once
#include "engine/scalar_functions.h"
#include "stmt/literal_parser.h"
