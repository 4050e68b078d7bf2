// The row sink: how the engine hands a query's rows to the statement that
// runs it.
//
// The engine finds a query's rows; what becomes of them (the statement's
// IRD, the application's bound buffers, a record set keeping them) is the
// statement layer's. That layer implements these functions and registers
// them once while the driver loads (stmt/deliver.cpp); the engine reaches
// them only through row_sink(), never by name. Every program that runs the
// driver's code links all of it, so the sink is always registered.
//
// For each row, a row function of the engine (fetch_plain_row, the sorted
// and grouped ones, a handed-over query's) calls take_row once the row is
// found and deliver_row to put it into the application's buffers; between
// the two the row's columns are read with column_value (a sort reading a
// row into its record, a change reading the row it walks). describe comes
// first, when a query's result is described before it runs.
#pragma once
#include "frame/handles.h"

struct NODE;
struct QUERY_SPEC;
struct DESCREC;

struct ROW_SINK {
    // Describes the result of a validated query specification in the
    // statement's IRD: 0, 1 (a statement attribute was changed) or -1 with
    // the diagnostic on the statement.
    int (*describe)(STMT* stmt, NODE* validated);
    // The query's current row becomes the statement's row: each select item
    // is evaluated when its value is first read. 0.
    int (*take_row)(STMT* stmt, QUERY_SPEC* query);
    // The value of a column of the row taken (an IRD record), evaluated now
    // when it was put off; none after an evaluation error (diagnostic
    // posted on the statement).
    VALUE* (*column_value)(DESCREC* column);
    // Delivers the row taken into the application's bound buffers at the
    // statement's current rowset row: 0, 1, or the first failing result.
    int (*deliver_row)(STMT* stmt);
};

void register_row_sink(const ROW_SINK& sink);
// The registered functions (members none while unregistered).
const ROW_SINK& row_sink();
