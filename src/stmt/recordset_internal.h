// Shared pieces of the record-set files: the images of rows and keys, and
// the copies of long values a static cursor keeps.
#pragma once
#include "stmt/recordset.h"

// Slot of a long column in a static row image: value type, offset and length
// of its copy in the long-value store (length -1 for NULL).
enum { kLongSlot = 24 };

// Writes the current row's used IRD values into the row image: 0, 1 (a value
// was cut to fit, 01004 posted) or -1.
int keep_row_image(RECORDSET* rs);
// Writes the current row's keys into the key image: 0 or -1.
int keep_key_image(RECORDSET* rs);
// Rebuilds the IRD values from the row image and delivers the row: 0, 1, -1.
int restore_row_image(RECORDSET* rs);
// Puts the keys of the key image back into the query's values: 0 or -1.
int restore_key_values(RECORDSET* rs);
// Reads the row of the key image again through the multiplexor and delivers
// it: 0, 1 or -1; *status becomes SQL_ROW_DELETED when the row is gone.
int reread_keyed_row(RECORDSET* rs, SQLUSMALLINT* status);

// The long-value store of a static cursor (a private spill file).
struct LONG_STORE;
LONG_STORE* long_store_open(RECORDSET* rs);
void long_store_close(RECORDSET* rs);
void long_store_reset(RECORDSET* rs);

// Address of element `row` of a bound array: rows apart by the bind type
// (row-wise binding) or by the element size (column-wise), plus the bind
// offset. None stays none.
template <class T>
T* bound_element(T* base, SQLLEN row, SQLLEN element_size, const DESC* ard) {
    if (!base) return nullptr;
    SQLLEN stride = ard->bind_type > 0 ? static_cast<SQLLEN>(ard->bind_type) : element_size;
    char* p = reinterpret_cast<char*>(base) + row * stride;
    if (ard->bind_offset_ptr) p += *ard->bind_offset_ptr;
    return reinterpret_cast<T*>(p);
}
