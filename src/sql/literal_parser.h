// The date, time, timestamp and interval literal parser: text that must
// become a datetime or an interval at run time (a character parameter bound
// to a date column, CAST of a string, a string compared with a date, CDATE)
// goes through this small parser of its own. It reads the ODBC escape forms
// {d '...'}, {t '...'}, {ts '...'} and {INTERVAL [+|-]'...' qualifier}; the
// wrappers turn bare text into these forms, check the fields' ranges and post
// failures on the statement.
//
// The parser is reentrant: all of its state lives in the handle of the parse,
// which works on a bounded private copy of the text.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include "support/pool.h"
#include "support/value.h"

struct STMT;
struct DATAIO_HANDLE;

// Result kinds of dataio_parse.
enum DataioKind { DATAIO_DATE = 9, DATAIO_TIME = 10, DATAIO_TIMESTAMP = 11, DATAIO_INTERVAL = 101 };

// Texts longer than this (after wrapping) are refused as malformed.
enum { DATAIO_MAX_TEXT = 1024 };

// A parse handle made in pool (its working memory is a pool of its own);
// none when memory runs out. dataio_free_handle releases it.
DATAIO_HANDLE* dataio_alloc_handle(MEM_HANDLE pool);
void dataio_free_handle(DATAIO_HANDLE* handle);
// The text of the last failure: "<message> near '<token>'", or "".
const char* dataio_geterror(DATAIO_HANDLE* handle);

// Parses one literal. 0 on success; 1 for a syntax error; 2 when the parse
// could not continue (memory); -1 when the interval fields are rejected or the
// literal does not suit the kind. Kinds DATAIO_DATE, DATAIO_TIME and
// DATAIO_TIMESTAMP clear and fill an SQL_TIMESTAMP_STRUCT at out (the date
// part, the time part, or both; a date read as a timestamp is its midnight);
// DATAIO_INTERVAL fills the interval VALUE at out (its pool and owned block
// are kept); other kinds write nothing.
int dataio_parse(DATAIO_HANDLE* handle, const char* text, void* out, int kind);

// Wrappers: bare text ("2001-02-03", "10:20:30", "2001-02-03 10:20:30.5",
// "2001-02-03T10:20:30+01:00") or an escape form, leading blanks skipped.
// 0, or -1 with one diagnostic posted on the statement (level 2, "ISO 9075"):
// 22007 "Invalid datetime format" for a malformed text or a field out of
// range, HY001 "Memory allocation error".
int parse_date_value(STMT* stmt, const char* text, SQL_DATE_STRUCT* out);
int parse_time_value(STMT* stmt, const char* text, SQL_TIME_STRUCT* out);
// A timestamp, else a date (at midnight), else a time (on today's date).
int parse_timestamp_value(STMT* stmt, const char* text, SQL_TIMESTAMP_STRUCT* out);
// The text of an interval of interval code 1 to 13 (YEAR ... MINUTE TO
// SECOND), with an optional leading "-", into the interval value out:
// 0, or -1 with 22015 "Interval field overflow" (malformed text) or HY000
// "General error: Invalid interval literal" (fields out of range) posted.
int parse_interval_value(STMT* stmt, const char* text, VALUE* out, int code);

// The same parses for callers that report their own SQLSTATE (nothing is
// posted). parse_timestamp_literal takes a full timestamp only (no bare date
// or time): 0, 1 when the text is no timestamp or a field is out of range, 2
// when memory ran out. parse_interval_text: 0; 1 for a malformed text; -1
// when the fields are out of range (or the code is not 1 to 13); 2 when
// memory ran out.
int parse_timestamp_literal(const char* text, SQL_TIMESTAMP_STRUCT* out);
int parse_interval_text(const char* text, VALUE* out, int code);
