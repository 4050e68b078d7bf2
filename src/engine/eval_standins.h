// Stand-ins for routines of other parts of the driver that the evaluator
// calls and that are not in the tree yet: the date, time, timestamp and
// interval text parser of the statement layer, and the scalar-function
// library's dispatcher and TRIM. Their owners replace eval_standins.cpp (and
// this header) with the real ones; the signatures are those the evaluator
// relies on.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include "support/value.h"

struct STMT;
struct EVALCTX;
struct FUNCTION_ENTRY;
struct NODE;

// Text as a date, time or timestamp ({d '...'} forms and bare text): 0, or -1
// with 22007 "Invalid datetime format" posted on the statement. The text may
// be changed in place.
int parse_date_value(STMT* stmt, char* text, SQL_DATE_STRUCT* out);
int parse_time_value(STMT* stmt, char* text, SQL_TIME_STRUCT* out);
int parse_timestamp_value(STMT* stmt, char* text, SQL_TIMESTAMP_STRUCT* out);
// An {INTERVAL '...' qualifier} literal into an interval value of code: 0,
// or -1 with the diagnostic posted (22015, or HY000 "Invalid interval literal").
int parse_interval_value(STMT* stmt, char* text, VALUE* out, int code);

// Calls a catalogue row's handler (args: VALUE*s, or nodes for FM_KEY/FM_ANY
// arguments). With a visit function only IFNULL's handler runs.
VALUE* execute_function(const FUNCTION_ENTRY* row, EVALCTX* ctx, int argc, void** args,
                        void (*visit)(void*, void*), void* visit_arg);
// The TRIM form: the function-call node (id -5) holding a TRIM node.
VALUE* evaluate_trim(NODE* trim, EVALCTX* ctx);

// The statement layer's result-column and parameter values (row_access.h)
// are answered through these until descriptors exist; tests install them.
extern VALUE* (*standin_result_value)(STMT* stmt, int column, bool* failed);
extern int (*standin_parameter_value)(STMT* stmt, int number, VALUE** value);
