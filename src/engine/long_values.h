// Long values kept as bytes: a long column's value read by a scan is copied
// out of its buffer into a byte string (a sorted row's or a kept row's), and
// put back into a buffer when the row is delivered, so that the value need
// not be read from its table again.
#pragma once
#include <cstddef>
#include <vector>

#include "support/longbuf.h"
#include "support/value.h"

// Appends v as [int64 length, -1 for NULL][bytes]. False when v is no long
// value read whole into its buffer (nothing appended then) or its bytes cannot be read.
bool append_long_value(const VALUE* v, std::vector<unsigned char>* out);
// Reads the value appended at *at back into buffer, whole and rewound, and
// moves *at past it. False on bytes that hold no value or a write error.
bool restore_long_value(const unsigned char* data, size_t size, size_t* at, LONGBUF* buffer);
