// Bodies of statement entry points that several exported forms share (the
// narrow, W and ODBC 2 entry points).
#pragma once
#include <sql.h>
#include <sqlext.h>

#include "frame/handles.h"

SQLRETURN _SQLBindParameter(STMT* stmt, SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                            SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT digits, SQLPOINTER buffer,
                            SQLLEN buffer_length, SQLLEN* indicator);

// SQLColAttribute: *is_text is set when the answer is text (written to
// text/text_length), else the answer is in *numeric.
SQLRETURN _SQLColAttribute(STMT* stmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                           SQLSMALLINT buffer_length, SQLSMALLINT* text_length, SQLLEN* numeric, int* is_text);

// SQLGetData (and ODBC 2's SQLGetStmtOption SQL_GET_BOOKMARK, column 0).
SQLRETURN _SQLGetData(STMT* stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value, SQLLEN buffer_length,
                      SQLLEN* indicator);

// SQLEndTran and the ODBC 2 SQLTransact.
SQLRETURN _SQLEndTran(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion);
