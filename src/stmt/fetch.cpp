// The fetch entry points: SQLFetch, SQLFetchScroll, the ODBC 2
// SQLExtendedFetch and SQLGetData. Fetches reach the rows through
// fetch_positioned (the current execution record's row function, a record
// set's rowset function for a query); SQLGetData converts one column of the
// current row.
#include <sql.h>
#include <sqlext.h>

#include <new>

#include "frame/handles.h"
#include "stmt/convert.h"
#include "stmt/descriptor.h"
#include "stmt/execute.h"
#include "stmt/recordset.h"
#include "stmt/stmt_api.h"

GETDATA_STATE* stmt_getdata_state(STMT* stmt) {
    if (!stmt->getdata_state) {
        void* block = tv_mem_alloc(stmt->pool, sizeof(GETDATA_STATE));
        if (!block) return nullptr;
        stmt->getdata_state = new (block) GETDATA_STATE();
    }
    return stmt->getdata_state;
}

void stmt_forget_getdata(STMT* stmt) {
    if (GETDATA_STATE* state = stmt->getdata_state) *state = GETDATA_STATE();
}

namespace {

// Every fetch starts at the rowset's first row and forgets SQLGetData's
// pieces. Whether a row is current afterwards decides what SQLGetData may read.
int run_fetch(STMT* stmt, int orientation, SQLLEN offset) {
    int rc = fetch_positioned(stmt, orientation, offset);
    if (GETDATA_STATE* state = stmt_getdata_state(stmt)) state->no_row = !(rc == 0 || rc == 1);
    return rc;
}

void start_fetch(STMT* stmt) {
    stmt->current_row = 0;
    stmt_forget_getdata(stmt);
}

}  // namespace

SQLRETURN _SQLGetData(STMT* stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value, SQLLEN buffer_length,
                      SQLLEN* indicator) {
    if (buffer_length < 0) {
        post_error(stmt->diag, "HY090", "Invalid string or buffer length");
        return SQL_ERROR;
    }
    if (column == 0 && stmt->use_bookmarks == SQL_UB_OFF) {
        post_error(stmt->diag, "07009", "Invalid descriptor index");
        return SQL_ERROR;
    }
    // An interval read by its C type has the default seconds precision; one
    // read as the ARD describes it has the record's.
    int precision = DEFAULT_SECONDS_PRECISION;
    int type = c_type;
    if (c_type == SQL_ARD_TYPE) {
        DESCREC* bound = desc_record(stmt->ard, column);
        if (!bound) {
            post_error(stmt->diag, "07009", "Invalid descriptor index");
            return SQL_ERROR;
        }
        type = bound->concise_type;
        precision = bound->precision;
    }
    GETDATA_STATE* state = stmt_getdata_state(stmt);
    if (!state) {
        post_error(stmt->diag, "HY001", "Memory allocation error");
        return SQL_ERROR;
    }
    if (state->no_row) {
        post_error(stmt->diag, "24000", "Invalid cursor state");
        return SQL_ERROR;
    }
    // A block cursor's rowset was delivered row by row: the values at hand
    // are its last row's until the rowset's current row is brought back.
    if (stmt->recordset && RSGetDataRow(stmt->recordset) == -1) return SQL_ERROR;
    int first_call = state->column != column;
    if (!first_call && state->done) return SQL_NO_DATA;  // delivered whole by an earlier call
    if (first_call) {
        state->column = column;
        state->done = 0;
    }
    int rc = extract_data(stmt, column, type, precision, value, buffer_length, indicator, indicator, first_call);
    if (rc == 0 || rc == SQL_NO_DATA) state->done = 1;
    return static_cast<SQLRETURN>(rc);
}

extern "C" {

SQLRETURN SQL_API SQLFetch(SQLHSTMT handle) {
    return traced_call("SQLFetch", handle)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLFETCH, FRAME_ASYNC}, [](STMT* stmt) -> SQLRETURN {
            start_fetch(stmt);
            return run_statement_work(stmt, SQL_API_SQLFETCH,
                                      [stmt]() { return static_cast<SQLRETURN>(run_fetch(stmt, SQL_FETCH_NEXT, 0)); });
        });
    });
}

SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT handle, SQLSMALLINT orientation, SQLLEN offset) {
    return traced_call("SQLFetchScroll", handle, orientation, offset)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLFETCHSCROLL, FRAME_ASYNC}, [=](STMT* stmt) -> SQLRETURN {
            start_fetch(stmt);
            int o = orientation;
            return run_statement_work(stmt, SQL_API_SQLFETCHSCROLL,
                                      [stmt, o, offset]() { return static_cast<SQLRETURN>(run_fetch(stmt, o, offset)); });
        });
    });
}

SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT handle, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* row_count,
                                   SQLUSMALLINT* row_status) {
    return traced_call("SQLExtendedFetch", handle, orientation, offset, trace_out_number("RowCountPtr", row_count),
                       row_status)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLEXTENDEDFETCH}, [=](STMT* stmt) -> SQLRETURN {
            start_fetch(stmt);
            // For the duration of the fetch the ODBC 2 arguments stand in for the
            // descriptor fields; the application's own come back afterwards.
            DESC* ird = stmt->ird;
            DESC* ard = stmt->ard;
            SQLUSMALLINT* saved_status = ird->array_status_ptr;
            SQLULEN* saved_processed = ird->rows_processed_ptr;
            SQLULEN saved_size = ard->array_size;
            ird->array_status_ptr = row_status;
            ird->rows_processed_ptr = row_count;
            ard->array_size = ard->rowset_size > 0 ? ard->rowset_size : 1;
            stmt->extended_fetch = 1;
            int rc;
            try {
                rc = run_fetch(stmt, orientation, offset);
            } catch (...) {
                stmt->extended_fetch = 0;
                ird->array_status_ptr = saved_status;
                ird->rows_processed_ptr = saved_processed;
                ard->array_size = saved_size;
                throw;
            }
            stmt->extended_fetch = 0;
            ird->array_status_ptr = saved_status;
            ird->rows_processed_ptr = saved_processed;
            ard->array_size = saved_size;
            return static_cast<SQLRETURN>(rc);
        });
    });
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value,
                             SQLLEN buffer_length, SQLLEN* indicator) {
    return traced_call("SQLGetData", handle, column, c_type, value, buffer_length, indicator)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLGETDATA, FRAME_PHASE0_ONLY}, [=](STMT* stmt) {
            return _SQLGetData(stmt, column, c_type, value, buffer_length, indicator);
        });
    });
}

}  // extern "C"
