// The type set-up of descriptor records (from an SQL or C type or from the
// type catalogue, the bookmark record) and the filling of the implementation
// row and parameter descriptors from a validated statement. The records and
// the record array are in frame/desc_records.h.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "frame/desc_records.h"
#include "frame/handles.h"
#include "frame/typeinfo.h"
#include "stmt/engine_seam.h"

struct NODE;
struct QUERY_SPEC;

// ---- Type fields --------------------------------------------------------------

// Sets the type fields of a record from an SQL or C type code (the concise
// type, SQL_DESC_TYPE, the datetime/interval code and the defaults that come
// with them). Nothing changes when the record already has that concise type.
void setup_types(int type, DESCREC* record, int ignored);
// The precisions an interval type starts with: leading field 2 digits
// (SQL_DESC_DATETIME_INTERVAL_PRECISION), fraction of a second 6 digits for a
// type with seconds, else 0 (SQL_DESC_PRECISION). Binding a column or a
// parameter sets them again; a record of another type is left as it is.
void set_interval_defaults(DESCREC* record);
// Sets the record from the type catalogue's row of sql_type (names cleared,
// unnamed 1, parameter type 1, updatable 0, used 1). -1 for an unknown type.
int setup_field(DESCREC* record, int sql_type);
// The same from a type description already at hand.
void setup_field_from_type(DESCREC* record, const TYPEINFO* type);
// Makes the record the bookmark record.
void setup_bookmark_record(DESCREC* record);
// Copies text into a name field of the record (in the descriptor's record
// pool); none stays none. False when out of memory.
bool set_record_name(DESC* desc, char** field, const char* text);

// The type an application is told for a character column or parameter:
// CHAR as SQL_WCHAR, VARCHAR as SQL_WVARCHAR, LONG VARCHAR as SQL_WLONGVARCHAR.
int described_type(int concise_type);
// Lengths of an SQL type of the given length (0 where not defined).
int get_display_size(int sql_type, int length);
// The characters a value of an implementation record's type can need shown
// as text (SQL_DESC_DISPLAY_SIZE): a sign and all digits for the numbers,
// the record's own size for the other types.
int32_t display_width(const DESCREC& r);
int get_octet_length(int sql_type, int length);
// 1 when a parameter of the SQL type may be bound as the C type, else 0: the
// pairs of ODBC's table of conversions from C to SQL data types (SQL_C_DEFAULT
// with any SQL type).
int check_ipd_type(int sql_type, int c_type);
// Whether a code is an ODBC C type (SQL_C_DEFAULT included).
bool is_c_type(int c_type);

// ---- Population from a validated statement --------------------------------------

// Fills the IRD in use from a query specification (400). 0, 1 (a statement
// attribute was changed) or -1 with the diagnostic on the statement. The
// engine reaches it as its row sink's describe (engine/row_sink.h).
int populate_ird(STMT* stmt, NODE* validated);
// Fills the IPD in use from the statement's parameter markers. 0 or -1.
int populate_ipd(STMT* stmt, NODE* validated);

// ---- Delivery of a row into the descriptors (stmt/deliver.cpp) -------------------
// The statement layer's row sink (engine/row_sink.h): the engine hands each
// row it finds over through these, registered as take_row, column_value and
// deliver_row.

// Attaches the query's select items to the IRD as deferred values (read on
// first use). 0.
int populate_ird_from_row(STMT* stmt, QUERY_SPEC* query);
// The IRD record's current value, computed now when it was deferred; none
// after an evaluation error (diagnostic posted).
VALUE* extract_deferred(DESCREC* record);
// Converts every bound column of the current row into the ARD's buffers at the
// statement's current rowset row: 0, 1, or the first failing result.
int copy_ird_to_ard(STMT* stmt);

// ---- Names ----------------------------------------------------------------------

// Name parts behind a select-list expression (none when there is none).
const char* get_column_name_from_expr(NODE* expression);
const char* get_table_from_expr(NODE* expression);
const char* get_schema_from_expr(NODE* expression);
const char* get_link_from_expr(NODE* expression);
const char* get_catalog_from_expr(NODE* expression);
