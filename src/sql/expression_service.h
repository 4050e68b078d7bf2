// What the layers below the engine ask of it: the validator compiles a LIKE
// pattern that is a literal once, the view link matches catalog names against
// LIKE patterns, and the multiplexor's service callback offers links the
// evaluation of an expression and of a predicate.
//
// The engine is above all of them, so it registers these functions here
// (engine/evaluate.cpp), once, while the driver loads; every object of the
// driver is linked (see src/CMakeLists.txt). Until then the members are none
// and each caller says what it does without them.
#pragma once
#include "support/pool.h"
#include "support/value.h"

struct STMT;
struct LIKE_NODE;
struct EVALCTX;

struct EXPRESSION_SERVICE {
    // Compiles the node's pattern (with its ESCAPE character) onto the node,
    // in pool. Without a context the pattern and escape must be literals. 0,
    // or -1 when no memory or the pattern ends with the escape.
    int (*compile_like)(LIKE_NODE* node, MEM_HANDLE pool, EVALCTX* ctx);
    // 1 when value matches the compiled pattern, 0 when not (or NULL), -1
    // when a long value could not be read.
    int (*check_like)(LIKE_NODE* node, VALUE* value);
    // Evaluates an expression node of the statement in pool: the value, or
    // none after an error (diagnostic posted on the statement).
    VALUE* (*evaluate)(void* node, MEM_HANDLE pool, STMT* stmt);
    // Evaluates a predicate: *truth 1 when TRUE, else 0; 0, or -1 when there
    // was no value or an error.
    int (*test)(int* truth, void* node, MEM_HANDLE pool, STMT* stmt);
};

void register_expression_service(const EXPRESSION_SERVICE& service);
const EXPRESSION_SERVICE& expression_service();
