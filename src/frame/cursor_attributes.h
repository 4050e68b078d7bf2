// The four statement attributes that describe a cursor (concurrency,
// scrollability, sensitivity and type) kept consistent with each other:
// setting one brings the others in line, as ODBC asks of a driver, and
// executing a statement makes them read back the cursor it was given.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include "frame/handles.h"

// Stores one of SQL_ATTR_CONCURRENCY, SQL_ATTR_CURSOR_SCROLLABLE,
// SQL_ATTR_CURSOR_SENSITIVITY and SQL_ATTR_CURSOR_TYPE in the statement (or
// a connection's defaults statement) and adjusts the other three.
void set_cursor_attribute(STMT* stmt, SQLINTEGER attribute, int32_t value);

// The cursor type a statement that asks for a scrollable cursor of this
// sensitivity is given: keyset-driven when it must see other changes, else
// static.
int32_t scrollable_cursor_type(int32_t sensitivity);

// After execution: the type of the cursor a statement got, with the
// scrollability and sensitivity that type has here. True when any of the
// three changed.
bool grant_cursor_type(STMT* stmt, int32_t type);
