// ODBC's cursor-positioning rules of SQLFetchScroll as a model the scrolling
// tests compare the driver with: where each move puts the rowset, and which
// moves that would begin before the first row give the first rowset with the
// warning 01S06 instead.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>

namespace e2e {

// Where the rowset starts: a row number from 1, or before the start / after
// the end of the result.
constexpr long kBefore = 0, kAfter = -1;

struct CursorModel {
    long rows;                // LastResultRow
    long n;                   // the rowset size in force
    long start = kBefore;     // CurrRowsetStart
    long previous_n = 0;      // rowset size of the fetch that made the current rowset
    bool warned = false;      // the last move gave the first rowset with 01S06

    // Moves as SQLFetchScroll does (bookmark_row: the row the bookmark names,
    // for SQL_FETCH_BOOKMARK); false when no row is fetched.
    bool move(int orientation, long offset, long bookmark_row = 0) {
        warned = false;
        switch (orientation) {
            case SQL_FETCH_NEXT:
                if (start == kBefore) start = 1;
                else if (start != kAfter) start = start + previous_n <= rows ? start + previous_n : kAfter;
                break;
            case SQL_FETCH_PRIOR:
                if (start == kAfter) start = rows < n ? first() : rows - n + 1;
                else if (start == kBefore || start == 1) start = kBefore;
                else start = start <= n ? first() : start - n;
                break;
            case SQL_FETCH_FIRST: start = 1; break;
            case SQL_FETCH_LAST: start = n <= rows ? rows - n + 1 : 1; break;
            case SQL_FETCH_ABSOLUTE: absolute(offset); break;
            case SQL_FETCH_RELATIVE:
                if ((start == kBefore && offset > 0) || (start == kAfter && offset < 0)) {
                    absolute(offset);
                } else if (start == kBefore || start == kAfter) {
                    // Before the start with an offset of 0 or less, after
                    // the end with 0 or more: the cursor stays.
                } else if (offset < 0 && static_cast<uint64_t>(start) <= magnitude(offset)) {
                    // The rowset would begin before the first row.
                    start = start > 1 && magnitude(offset) <= static_cast<uint64_t>(n) ? first() : kBefore;
                } else {
                    start = offset > 0 && static_cast<uint64_t>(offset) > static_cast<uint64_t>(rows - start)
                                ? kAfter
                                : start + offset;
                }
                break;
            case SQL_FETCH_BOOKMARK: {
                // bookmark_row + offset, held at the ends of the range.
                __int128 target = static_cast<__int128>(bookmark_row) + offset;
                start = target < 1 ? kBefore : target > rows ? kAfter : static_cast<long>(target);
                break;
            }
        }
        if (rows == 0 && start != kBefore) start = kAfter;
        previous_n = n;
        return start >= 1;
    }
    long fetched() const { return start >= 1 ? std::min(n, rows - start + 1) : 0; }

private:
    static uint64_t magnitude(long k) { return k < 0 ? 0 - static_cast<uint64_t>(k) : static_cast<uint64_t>(k); }
    long first() {
        warned = true;
        return 1;
    }
    void absolute(long k) {
        if (k == 0) {
            start = kBefore;
        } else if (k > 0) {
            start = k > rows ? kAfter : k;
        } else if (magnitude(k) <= static_cast<uint64_t>(rows)) {
            start = rows + k + 1;
        } else {
            start = magnitude(k) > static_cast<uint64_t>(n) ? kBefore : first();
        }
    }
};

}  // namespace e2e
