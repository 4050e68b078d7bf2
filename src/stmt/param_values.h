// Parameter values: before a statement runs, every parameter's application
// buffer (C type, data, length and indicator, described by the APD) becomes a
// VALUE of the parameter's SQL type (from the IPD), which the evaluator and
// the executor read from the IPD record (DESCREC::value).
//
// Data at execution: a parameter whose indicator is SQL_DATA_AT_EXEC or
// SQL_LEN_DATA_AT_EXEC(n) is supplied piece by piece with SQLPutData after
// SQLParamData named it; character, binary and long values join their pieces.
//
// Parameter arrays: an APD array size above 1 runs INSERT, UPDATE and DELETE
// once per parameter set, with a status per set in the IPD's status array.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include "frame/handles.h"
#include "stmt/interval_fraction.h"

// IPD record value of a data-at-execution parameter that SQLParamData has
// named but that has no data yet. Its VALUE::flags carry this bit; it is a
// real (NULL) value so that releasing it is always safe.
enum { PARAM_VALUE_STARTED = 0x40000000 };
VALUE* new_started_value(MEM_HANDLE pool);
bool is_started_value(const VALUE* value);
// Pieces of character data for a parameter that is not character data (and
// of binary data for one that is neither binary nor character data) are
// converted once all of them have come, as ODBC has it: until then the IPD
// record holds them as they came in a value with this flag.
enum { PARAM_VALUE_PIECES = 0x20000000 };
// The conversion of such a value into the parameter's type (the SQL type,
// interval code, octet length, precision and scale of its IPD record), which
// replaces it (it is released); any other value is returned as it is. None
// after posting the conversion's diagnostic, the value left as it was.
VALUE* finish_param_pieces(STMT* stmt, VALUE* value, int sql_type, int sql_interval_code, SQLLEN octet_length,
                           MEM_HANDLE pool, int precision, int scale);
// Releases a parameter value; a long value's spool file is closed at once
// (its record stays in the pool until the pool goes).
void release_param_value(MEM_HANDLE pool, VALUE* value);

// Converts one parameter's buffer into a VALUE made in pool.
//   data, length_ptr, indicator_ptr: the application's buffer, its octet
//     length and its indicator (either pointer may be none; the same pointer
//     may be passed twice). A length of SQL_NTS, or no length pointer at all,
//     means text up to its NUL; SQL_NULL_DATA in either means NULL.
//   c_type: SQL_C_ type (SQL_C_DEFAULT picks the one matching sql_type);
//     c_precision: the application record's SQL_DESC_PRECISION, which for an
//     interval C type with seconds gives the unit of its fraction.
//   sql_type, sql_interval_code, octet_length, precision, scale: of the IPD
//     record.
//   so_far: none for a complete value; a started value (new_started_value)
//     for the first piece of data at execution; the value the earlier pieces
//     made for each further piece.
// Returns the value (for a further piece of character or binary data the
// earlier value, extended in place), or none after posting one diagnostic on
// the statement (22001, 22003, 22007, 22015, 22018, HY019, HY020, HY000).
// On failure so_far is left as it was.
VALUE* extract_value_from_param(STMT* stmt, SQLPOINTER data, SQLLEN* length_ptr, int c_type, int c_precision,
                                SQLLEN* indicator_ptr, int sql_type, int sql_interval_code, SQLLEN octet_length,
                                MEM_HANDLE pool, VALUE* so_far, int precision, int scale);

// True when an indicator asks for data at execution.
inline bool is_data_at_exec(SQLLEN indicator) {
    return indicator == SQL_DATA_AT_EXEC || indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// Bytes of one element of a column-wise bound parameter array of a C type:
// the fixed size of fixed-length types, else the buffer length.
SQLLEN get_buffer_length(SQLLEN octet_length, int c_type);

// ---- Data at execution ------------------------------------------------------

// Makes parameter number param (from 1, the one check_for_data_at_exec found
// waiting) the one receiving data: its IPD value becomes a started value.
// 0, or -1 with HY000 posted.
int generate_target_value(STMT* stmt, int param);
// Appends a piece to the current data-at-execution parameter. 0 or -1.
int put_data(STMT* stmt, SQLPOINTER data, SQLLEN length);

// With an array of parameter sets (SQL_ATTR_PARAMSET_SIZE above 1) data is
// asked for set by set, and within a set parameter by parameter; sets marked
// SQL_PARAM_IGNORE are passed over. What SQLPutData builds for a set is held
// here until copy_apd_to_ipd moves it into the IPD for that set's run; the
// parameter-set index names the set receiving data.
struct PARAM_SET_VALUES {
    STMT* owner;       // copies of the statement record never touch it
    MEM_HANDLE pool;   // the IPD record pool the values were made in
    SQLULEN sets;
    int32_t params;
    VALUE** values;    // sets x params, set-major; none: no data yet
};
// The next parameter set and parameter waiting for data at execution in
// an array: *waiting gets the parameter (0: none) and the statement's
// parameter-set index and SQL_ATTR_PARAMS_PROCESSED_PTR the set (the
// latter counting from 1). 0, or -1 with HY001 posted.
int next_waiting_in_sets(STMT* stmt, int* waiting);
// The token SQLParamData returns for parameter param of the set receiving
// data: its data pointer, with an array the address of that set's element
// (displaced by the bind offset), as the set's values are read.
SQLPOINTER data_at_exec_token(STMT* stmt, int param);
// Releases what was collected for the sets and not yet used.
void release_param_set_values(STMT* stmt);

// ---- Whole parameter sets -----------------------------------------------------
// (copy_apd_to_ipd is declared in stmt/engine_seam.h, execute_param_array in
// stmt/execute.h)

// The runner execute_param_array calls once per parameter set (run_insert,
// run_delete or run_update by the statement's kind); tests may pass their own.
using PARAM_SET_RUNNER = int (*)(STMT* stmt);
// execute_param_array with the runner given: every set SQL_PARAM_UNUSED, then
// with run set each set not ignored is converted and run. 0 when every set
// that ran succeeded, 1 when some failed (or warned), -1 when all failed.
int execute_param_array_with(STMT* stmt, int run, PARAM_SET_RUNNER runner);
