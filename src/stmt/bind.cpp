// Column and parameter binding: SQLBindCol, SQLBindParameter and the ODBC 2
// SQLBindParam and SQLSetParam.
#include <limits>

#include "stmt/stmt_api.h"
#include "stmt/descriptor.h"

namespace {

// Columns and parameters above this number do not fit a descriptor (COUNT is
// 16-bit and the bookmark may take one more record).
constexpr SQLULEN kMaxNumber = std::numeric_limits<int16_t>::max() - 1;

// Fills the application row descriptor's record for one column. Both argument checks come before
// expand_desc, so a call they refuse leaves the descriptor as it was.
SQLRETURN bind_col(STMT* s, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer, SQLLEN buffer_length,
                   SQLLEN* indicator) {
    // The number is unsigned, so only the upper end needs a test. 32766 passes and 32767 is
    // refused; 0, the bookmark column, goes on to expand_desc, which is told whether bookmarks are
    // in use.
    if (column > kMaxNumber) {
        post_error(s->diag, "07009", "Invalid descriptor index");
        return SQL_ERROR;
    }
    if (buffer_length < 0) {
        post_error(s->diag, "HY090", "Invalid string or buffer length");
        return SQL_ERROR;
    }
    DESC* ard = s->ard;
    if (expand_desc(ard, column, s->use_bookmarks != SQL_UB_OFF, s->diag) == -1) return SQL_ERROR;
    DESCREC& r = ard->records[column];
    // Type set-up and interval defaults come before the caller's values, so that nothing they
    // write to the record can replace the length and pointers stored below.
    setup_types(c_type, &r, 0);
    set_interval_defaults(&r);
    r.parameter_type = SQL_PARAM_OUTPUT;
    // One application variable serves as both NULL indicator and length, so both descriptor fields
    // get the same pointer.
    r.indicator_ptr = indicator;
    r.octet_length_ptr = indicator;
    r.octet_length = buffer_length;
    r.data_ptr = buffer;
    // A null buffer is ODBC's way to unbind a column. The trim therefore comes after data_ptr is
    // stored and sees the record in its final state.
    trim_desc(ard);
    return SQL_SUCCESS;
}

}  // namespace

// Shared body of the three parameter entry points. The application descriptor (apd) gets the
// buffer side and the implementation descriptor (ipd) the SQL type. The number and both types are
// checked before either descriptor is expanded.
SQLRETURN _SQLBindParameter(STMT* s, SQLUSMALLINT number, SQLSMALLINT, SQLSMALLINT c_type, SQLSMALLINT sql_type,
                            SQLULEN column_size, SQLSMALLINT digits, SQLPOINTER buffer, SQLLEN buffer_length,
                            SQLLEN* indicator) {
    // Parameters count from 1, so 0 is refused here, unlike in bind_col. Neither descriptor is
    // expanded for bookmarks.
    if (number < 1 || number > kMaxNumber) {
        post_error(s->diag, "07009", "Invalid descriptor index");
        return SQL_ERROR;
    }
    // The C type is tested alone first, so an unknown one gives HY003 and not the 07006 of a pair
    // that does not go together.
    if (!is_c_type(c_type)) {
        post_error(s->diag, "HY003", "Invalid application buffer type");
        return SQL_ERROR;
    }
    if (!check_ipd_type(sql_type, c_type)) {
        post_error(s->diag, "07006", "restricted data type attribute violation");
        return SQL_ERROR;
    }
    // The implementation descriptor is expanded only if the application one succeeded. The record
    // references are taken after both expansions, so they refer to the arrays that hold the new
    // number.
    if (expand_desc(s->apd, number, 0, s->diag) == -1 || expand_desc(s->ipd, number, 0, s->diag) == -1)
        return SQL_ERROR;
    DESCREC& a = s->apd->records[number];
    DESCREC& i = s->ipd->records[number];
    setup_types(c_type, &a, 0);
    set_interval_defaults(&a);
    setup_types(sql_type, &i, 0);
    a.parameter_type = SQL_PARAM_INPUT;
    // Both kept whole: the buffer length is the stride of a column-wise
    // array, and a column size above 2^31 is still the application's.
    a.octet_length = buffer_length;
    // The size is unsigned and the field signed, so a size above the signed maximum is clamped and
    // does not turn negative. With a 64-bit SQLLEN, 2^63 is stored as 2^63 - 1, while 4000 stays
    // 4000.
    a.length = column_size > static_cast<SQLULEN>(std::numeric_limits<SQLLEN>::max())
                   ? std::numeric_limits<SQLLEN>::max()
                   : static_cast<SQLLEN>(column_size);
    a.data_ptr = buffer;
    a.octet_length_ptr = indicator;
    a.indicator_ptr = indicator;
    a.scale = digits;
    // This call wrote only the SQL type to the implementation record, while column size and digits
    // went to the application record. The flag marks the implementation descriptor for rebuilding.
    s->rebuild_ipd = 1;
    return SQL_SUCCESS;
}

extern "C" {

SQLRETURN SQL_API SQLBindCol(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer,
                             SQLLEN buffer_length, SQLLEN* indicator) {
    return traced_call("SQLBindCol", handle, column, c_type, buffer, buffer_length, indicator)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLBINDCOL, FRAME_PHASE0_ONLY}, [&](STMT* s) {
            return bind_col(s, column, c_type, buffer, buffer_length, indicator);
        });
    });
}

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                                   SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT digits, SQLPOINTER buffer,
                                   SQLLEN buffer_length, SQLLEN* indicator) {
    return traced_call("SQLBindParameter", handle, number, io_type, c_type, sql_type, column_size, digits, buffer,
                       buffer_length, indicator)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLBINDPARAMETER, FRAME_PHASE0_ONLY}, [&](STMT* s) -> SQLRETURN {
            // The buffer length is the distance between the elements of a
            // column-wise array: a negative one is refused. (The ODBC 2 forms
            // below pass none and come through the body directly.)
            if (buffer_length < 0) {
                post_error(s->diag, "HY090", "Invalid string or buffer length");
                return SQL_ERROR;
            }
            return _SQLBindParameter(s, number, io_type, c_type, sql_type, column_size, digits, buffer, buffer_length,
                                     indicator);
        });
    });
}

// The trace shows the call under its own name, but the frame gets SQLBindParameter's function
// number, so both are framed alike.
SQLRETURN SQL_API SQLBindParam(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT c_type, SQLSMALLINT sql_type,
                               SQLULEN column_size, SQLSMALLINT digits, SQLPOINTER value, SQLLEN* indicator) {
    return traced_call("SQLBindParam", handle, number, c_type, sql_type, column_size, digits, value,
                       indicator)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLBINDPARAMETER, FRAME_PHASE0_ONLY}, [&](STMT* s) {
            return _SQLBindParameter(s, number, SQL_PARAM_INPUT, c_type, sql_type, column_size, digits, value, 0,
                                     indicator);
        });
    });
}

SQLRETURN SQL_API SQLSetParam(SQLHSTMT handle, SQLUSMALLINT number, SQLSMALLINT c_type, SQLSMALLINT sql_type,
                              SQLULEN column_size, SQLSMALLINT digits, SQLPOINTER value, SQLLEN* indicator) {
    return traced_call("SQLSetParam", handle, number, c_type, sql_type, column_size, digits, value,
                       indicator)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLBINDPARAMETER, FRAME_PHASE0_ONLY}, [&](STMT* s) {
            // The -1 reaches octet_length as it is. SQLBindParameter's test for negative lengths
            // would refuse it, so this form has to call the body directly.
            return _SQLBindParameter(s, number, SQL_PARAM_INPUT, c_type, sql_type, column_size, digits, value, -1,
                                     indicator);
        });
    });
}

}  // extern "C"
