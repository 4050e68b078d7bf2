// Literal constructors: literal text in, VALUE (or PARAM_MARKER) node out, made
// in the given pool; none when the text is malformed or memory runs out.
#pragma once
#include "sql/nodes.h"

// Literal kinds passed to MakeLiteral.
enum LiteralKind {
    LIT_USER = 2,
    LIT_STRING = 3,           // with its opening and closing quote
    LIT_BIT = 4,              // B'...'
    LIT_HEX = 5,              // X'...', x'...' or 0x...
    LIT_DATE = 6,             // text from the first apostrophe: 'y-m-d'
    LIT_TIME = 7,
    LIT_TIMESTAMP = 8,
    LIT_CURRENT_TIMESTAMP = 10,
    LIT_CURRENT_TIME = 11,
    LIT_CURRENT_DATE = 12,
    LIT_HASH_DATE = 13,       // #...#
    LIT_BOOLEAN = 14,         // text non-null for TRUE and YES
    LIT_IDENTITY = 15,        // @@IDENTITY
};

VALUE* MakeNull(MEM_HANDLE pool);
VALUE* MakeLiteral(int kind, const char* text, MEM_HANDLE pool);
// Kind 10 gives CURRENT TIMESTAMP, 11 CURRENT TIME, with the precision;
// any other kind a VALUE of type 0.
VALUE* MakeLiteralWithPrec(int kind, const char* unused, int precision, MEM_HANDLE pool);
PARAM_MARKER* MakeDynamic(int number, MEM_HANDLE pool);
VALUE* MakeFloat(const char* text, MEM_HANDLE pool);
// Up to six digits an integer, more an exact numeric.
VALUE* MakeInteger(const char* digits, MEM_HANDLE pool);
// int_digits "." frac_digits, an exact numeric whose scale is the fraction's
// digits ("" for "5."), whatever its size; frac_digits none for a whole number
// (an integer up to six digits). A literal of more than 38 significant digits
// keeps its digit count as its precision and no value: the validator refuses
// it.
VALUE* MakeNumeric(const char* int_digits, const char* frac_digits, MEM_HANDLE pool);
// A checked interval VALUE from the fields of its text and its qualifier;
// sign '-' makes it negative.
VALUE* MakeInterval(char sign, const INTERVAL_FIELDS_NODE* fields, const INTERVAL_QUALIFIER_NODE* qualifier,
                    MEM_HANDLE pool);
int ConvertToInteger(const char* text);
// Field order of #...# dates for the whole process: three letters of Y, M, D.
void SetHashTimeOrder(const char* order);
