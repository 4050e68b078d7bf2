// The diagnostics store of one handle: a return code, header fields and the
// records posted during the current call. Thread-safe.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdarg>
#include <string>

#include "support/pool.h"

struct DIAG_HEADER;

// A store for a handle whose records live until FreeErrorHeader (or until the
// pool is released). env is the owning environment record (may be none).
DIAG_HEADER* CreateErrorHeader(MEM_HANDLE pool, void* env);
void FreeErrorHeader(DIAG_HEADER* header);
// Empties the store at the start of a call: no records, return code 0, row
// counts 0, the given dynamic function code, and the SQLError walk reset.
void SetupErrorHeader(DIAG_HEADER* header, int dynamic_function_code);
// -1 before an error, 1 before a warning; an error is never downgraded.
void SetReturnCode(DIAG_HEADER* header, SQLRETURN code);
SQLRETURN GetReturnCode(DIAG_HEADER* header);
// Appends one record. level: 1 engine and validator, 2 entry points. row and
// column are the SQL_DIAG_ROW_NUMBER and SQL_DIAG_COLUMN_NUMBER values (0 for
// unknown). origin is the class origin ("ISO 9075", "ODBC 3.0", ...).
void PostError(DIAG_HEADER* header, int level, int row, int column, int native, int reserved,
               const char* origin, const char* sqlstate, const char* format, ...)
    __attribute__((format(printf, 9, 10)));
void vPostError(DIAG_HEADER* header, int level, int row, int column, int native, int reserved,
                const char* origin, const char* sqlstate, const char* format, va_list args);
// SQL_DIAG_ROW_COUNT and SQL_DIAG_CURSOR_ROW_COUNT (64-bit).
void SetErrorCount(DIAG_HEADER* header, SQLLEN rows);
void SetCursorRowCount(DIAG_HEADER* header, SQLLEN rows);
void SetDynamicFunction(DIAG_HEADER* header, int code);
// SQL_DIAG_CONNECTION_NAME and SQL_DIAG_SERVER_NAME of every record.
void SetDiagNames(DIAG_HEADER* header, const char* connection_name, const char* server_name);
int DiagRecordCount(DIAG_HEADER* header);
// The record walk of the ODBC 2 SQLError on this handle: -1 when none is in
// progress. Reset by SetupErrorHeader.
int DiagGetWalk(DIAG_HEADER* header);
void DiagSetWalk(DIAG_HEADER* header, int walk);

// Reading side (SQLGetDiagRec, SQLGetDiagField). SQL_NO_DATA when the record
// does not exist; SQL_SUCCESS_WITH_INFO when a text was cut.
SQLRETURN GetDiagRec(DIAG_HEADER* header, SQLSMALLINT record, SQLCHAR* sqlstate, SQLINTEGER* native,
                     SQLCHAR* message, SQLSMALLINT buffer_length, SQLSMALLINT* text_length);
SQLRETURN GetDiagField(SQLSMALLINT handle_type, DIAG_HEADER* header, SQLSMALLINT record,
                       SQLSMALLINT field, SQLPOINTER buffer, SQLSMALLINT buffer_length,
                       SQLSMALLINT* string_length);

// Test and tooling access to one record; false when it does not exist.
struct DiagRecordView {
    int level = 0;
    int native = 0;
    int row = 0;
    int column = 0;
    std::string origin, subclass_origin, sqlstate, message;
};
bool DiagGetRecord(DIAG_HEADER* header, int record, DiagRecordView* out);
