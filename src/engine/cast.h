// CAST: converts a run-time VALUE to an SQL type. The same conversion serves
// every implicit type change of the engine (promote_value, INSERT and UPDATE
// values, CASE results).
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "sql/cast_legality.h"
#include "support/value.h"

struct EVALCTX;
struct CAST_NODE;
struct TYPEINFO;

// The target of a conversion: an ODBC SQL type with its declared length and,
// for exact numerics, precision and scale (15 and 0 when not given); for
// intervals the leading and fractional-seconds precisions (0: defaults).
struct CAST_TARGET {
    int32_t sql_type;
    int32_t length;
    int32_t precision;
    int32_t scale;
    int32_t lead_precision;
    int32_t frac_precision;
};

// A new VALUE of the CAST node's (kind 142) target type made from source (which is not
// released), in the context's pool. Errors leave through the evaluator's
// error exit.
VALUE* eval_cast(CAST_NODE* node, EVALCTX* ctx, VALUE* source);
// The same for a target given directly.
VALUE* eval_cast_to(const CAST_TARGET* target, EVALCTX* ctx, VALUE* source);

// The number a character value stands for, to compare it with a number: an
// exact numeric, or a double when its integral part passes 38 digits. A text
// that is not wholly a number (blanks around it allowed) is 22018 "Invalid
// character value for cast specification", as it is in CAST.
VALUE* eval_text_as_number(EVALCTX* ctx, VALUE* text);

// The value cast to the described type, length, precision and scale through
// the connection's CAST entry; none for a NULL input. Errors leave through
// the evaluator's error exit.
VALUE* promote_value(VALUE* value, const TYPEINFO* type, EVALCTX* ctx);

// Interval helpers shared with the evaluator.
// Converts an interval to another interval code by the field rules: the
// zero interval when the families differ or the source is finer than the
// target. False when the leading field does not fit (interval field overflow).
bool convert_interval(const SQL_INTERVAL_STRUCT& from, int to_code, SQL_INTERVAL_STRUCT* to);
// The value of a single-field interval's field, signed; multi-field intervals
// give 0.
int64_t interval_leading_value(const SQL_INTERVAL_STRUCT& iv);
// The value type (VT_INTERVAL_YM or VT_INTERVAL_DS) of an interval code.
int interval_value_type(int code);
