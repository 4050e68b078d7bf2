// Helpers shared by the grouped, sorted and UNION row functions and by the
// sub-query code (not for use outside the engine).
#pragma once
#include <cstdint>

#include "engine/executor.h"
#include "engine/sort.h"
#include "frame/handles.h"
#include "sql/validated.h"

namespace sorted {

// HY000 "General error: %s" (origin "ISO 9075", level 2) into the
// statement's diagnostics; -1.
int general_error(DIAG_HEADER* diag, const char* text, int native = 0);
// HY001 "Memory allocation error"; -1.
int memory_error(DIAG_HEADER* diag);
// A failed sort: its own text (or the result code when it has none); -1.
int sort_error(STMT* stmt, SORT_HANDLE* sort, int result);

// The query an execution runs now: its current execution record when that
// is a query specification (none without a record).
QUERY_SPEC* running_query(const EXECUTION* execution);

// Bytes of a row-image field (header included) for a value of an SQL type
// and length. Character and binary types without a known length get room for
// 4000 bytes.
int32_t field_length(int sql_type, int64_t length);
// The same for an IRD record.
int32_t field_length(const DESCREC* record);
// The SQL type of an expression as the validator describes it, 0 when it
// cannot be described.
int expression_sql_type(NODE* expression, STMT* stmt, TYPEINFO* type);

// The expression of a select item.
NODE* item_expression(const SELECT_ITEM* item);

// 1 for the long SQL types (LONG VARCHAR, LONG VARBINARY, WLONGVARCHAR).
bool is_long_sql_type(int sql_type);

// The row status entry of the statement's current rowset row (when the IRD
// has a status array and the row is within the ARD's array size) for a row
// result 0, 1 or -1, and a rows-fetched count of 1.
void note_row_status(STMT* stmt, int result);

// While a sort is filled, rows pass through the row functions without being
// delivered: no conversion into bound columns, no row status entries.
class QuietDelivery {
public:
    explicit QuietDelivery(STMT* stmt);
    ~QuietDelivery();
    QuietDelivery(const QuietDelivery&) = delete;
    QuietDelivery& operator=(const QuietDelivery&) = delete;

private:
    STMT* stmt_;
    DESC* ard_;
    SQLUSMALLINT* status_;
    SQLULEN* processed_;
    DESC quiet_ard_;
};

// A VALUE made by an evaluation, released when the scope ends.
struct OwnedValue {
    MEM_HANDLE pool;
    VALUE* value;
    OwnedValue(MEM_HANDLE p, VALUE* v) : pool(p), value(v) {}
    ~OwnedValue() {
        if (value) release_value(pool, value);
    }
    OwnedValue(const OwnedValue&) = delete;
    OwnedValue& operator=(const OwnedValue&) = delete;
};

// Evaluates node in the statement into pool: the value, or none after an
// evaluation error (the evaluator has posted its diagnostic).
VALUE* evaluate(NODE* node, STMT* stmt, MEM_HANDLE pool, int flags = 0);

}  // namespace sorted
