// Stand-ins for routines of other parts of the driver that the evaluator
// calls and that are not in the tree yet: the scalar-function dispatch and
// TRIM (engine/scalar_functions.h). eval_standins.cpp defines them until
// their owner lands the real ones and deletes them from it.
#pragma once
#include "engine/scalar_functions.h"
