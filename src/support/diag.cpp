/*
 * Keeps the return code, header fields and diagnostic records of one handle and hands them out in
 * the form of the ODBC diagnostic calls. A call begins with SetupErrorHeader, then posts records
 * and sets codes and counts, and the reading functions fetch them afterwards by 1-based record
 * number. One mutex per store guards the data, while an atomic flag lets the set-up skip the lock
 * when nothing has changed since the last one. Functions that change what the set-up resets must
 * therefore clear that flag under the lock. A store made with a pool is destroyed by that pool,
 * one made without by FreeErrorHeader.
 */
#include "support/diag.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "support/strcopy.h"

namespace {
// One posted diagnostic. row and column hold 0 for unknown, which GetDiagField turns into the ODBC
// constants when it reads them.
struct Record {
    int level, native, row, column;
    std::string origin, subclass_origin, sqlstate, message;
};
}  // namespace

struct DIAG_HEADER {
    std::mutex lock;
    // Decides ownership: null means that FreeErrorHeader deletes the store, otherwise the pool's
    // release does.
    MEM_HANDLE pool = nullptr;
    SQLRETURN rc = SQL_SUCCESS;
    SQLLEN row_count = 0;
    SQLLEN cursor_row_count = 0;
    int function_code = 0;
    int walk = -1;
    // Belong to the handle rather than to one call, so SetupErrorHeader leaves them alone.
    std::string connection_name, server_name;
    std::vector<Record> records;
    // Set while the store is as SetupErrorHeader(clean_code) leaves it, so
    // that the next call's set-up needs no lock (most calls post nothing).
    // Every change clears it first.
    std::atomic<bool> clean{false};
    std::atomic<int> clean_code{0};
};

namespace {
// Under the header's lock, before a change.
inline void soil(DIAG_HEADER* h) { h->clean.store(false, std::memory_order_relaxed); }
}  // namespace

// Has the untyped signature that the pool's release hook expects. The pointer must be the one
// CreateErrorHeader registered.
static void destroy_header(void* p) { delete static_cast<DIAG_HEADER*>(p); }

// Returns null when either the allocation or the registration with the pool fails. The second
// argument is not used.
DIAG_HEADER* CreateErrorHeader(MEM_HANDLE pool, void*) {
    DIAG_HEADER* h = new (std::nothrow) DIAG_HEADER;
    if (!h) return nullptr;
    h->pool = pool;
    // A header left behind by an error path is still freed with its pool.
    if (pool && !tv_mem_on_release(pool, destroy_header, h)) {
        // Without a registered hook the pool would never free the store, so it is deleted here.
        delete h;
        return nullptr;
    }
    return h;
}

void FreeErrorHeader(DIAG_HEADER* h) {
    if (!h) return;
    // Deleting a pooled store here would make the pool's hook delete it a second time.
    if (!h->pool) {
        delete h;
        return;
    }
    // The pool's clean-up owns the record; emptying it is all that is left.
    std::lock_guard<std::mutex> g(h->lock);
    h->records.clear();
    // clear alone keeps the vector's capacity. This asks for the memory back now, as the store
    // itself may live on until the pool is released.
    h->records.shrink_to_fit();
}

void SetupErrorHeader(DIAG_HEADER* h, int code) {
    if (!h) return;
    // The acquire load pairs with the release store at the end, so a thread that sees clean also
    // sees the matching clean_code. A different function code still takes the slow path, because
    // function_code has to change.
    if (h->clean.load(std::memory_order_acquire) && h->clean_code.load(std::memory_order_relaxed) == code) return;
    std::lock_guard<std::mutex> g(h->lock);
    h->records.clear();
    h->rc = SQL_SUCCESS;
    h->row_count = 0;
    h->cursor_row_count = 0;
    h->function_code = code;
    h->walk = -1;
    h->clean_code.store(code, std::memory_order_relaxed);
    // Must stay the last step: once it is visible, other threads skip the reset and rely on
    // everything above being done.
    h->clean.store(true, std::memory_order_release);
}

void SetReturnCode(DIAG_HEADER* h, SQLRETURN code) {
    if (!h) return;
    std::lock_guard<std::mutex> g(h->lock);
    // Only a warning is held back by an earlier error. Any other code, SQL_SUCCESS included,
    // replaces it.
    if (h->rc == SQL_ERROR && code == SQL_SUCCESS_WITH_INFO) return;
    // Setting the code that is already there keeps the store clean, so a call that merely reports
    // success does not cost the next set-up its shortcut.
    if (code != h->rc) soil(h);
    h->rc = code;
}

SQLRETURN GetReturnCode(DIAG_HEADER* h) {
    if (!h) return SQL_SUCCESS;
    std::lock_guard<std::mutex> g(h->lock);
    return h->rc;
}

// Chooses by prefix: 42S02 matches "42S" and gives ODBC 3.0, while 42000 matches none and gives
// ISO 9075.
static const char* subclass_origin_of(const char* state) {
    // States defined by ODBC rather than by SQL-92.
    static const char* const odbc_prefixes[] = {"01S", "07S", "08S", "21S", "25S", "42S",
                                                "HY",  "IM",  "S1",  "HYC", "HYT"};
    if (!state) return "ISO 9075";
    for (const char* p : odbc_prefixes)
        if (std::strncmp(state, p, std::strlen(p)) == 0) return "ODBC 3.0";
    return "ISO 9075";
}

// The record is built completely before the lock is taken, so formatting a long message does not
// block readers. The argument after native is ignored.
void vPostError(DIAG_HEADER* h, int level, int row, int column, int native, int,
                const char* origin, const char* sqlstate, const char* format, va_list args) {
    if (!h) return;
    Record r;
    r.level = level;
    r.native = native;
    r.row = row;
    r.column = column;
    r.origin = origin ? origin : "";
    // Takes at most five characters and needs no terminator after them. A missing state becomes
    // the general error HY000.
    r.sqlstate = sqlstate ? std::string(sqlstate, strnlen(sqlstate, 5)) : "HY000";
    r.subclass_origin = subclass_origin_of(r.sqlstate.c_str());
    if (format) {
        va_list copy;
        va_copy(copy, args);
        // The first pass only measures. It works on a copy because a va_list cannot be walked
        // twice, and the second pass still needs args.
        int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        // An empty or failed format leaves the message empty, but the record is still posted.
        if (n > 0) {
            // vsnprintf writes a terminator too, so there is one byte more for the second pass,
            // cut off again afterwards: "abc" uses size 4, then 3.
            r.message.resize(static_cast<size_t>(n) + 1);
            std::vsnprintf(r.message.data(), r.message.size(), format, args);
            r.message.resize(static_cast<size_t>(n));
        }
    }
    std::lock_guard<std::mutex> g(h->lock);
    soil(h);
    h->records.push_back(std::move(r));
}

void PostError(DIAG_HEADER* h, int level, int row, int column, int native, int reserved,
               const char* origin, const char* sqlstate, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vPostError(h, level, row, column, native, reserved, origin, sqlstate, format, args);
    va_end(args);
}

// The value stored is what SQL_DIAG_ROW_COUNT returns. It is independent of the number of posted
// records, which DiagRecordCount gives.
void SetErrorCount(DIAG_HEADER* h, SQLLEN rows) {
    if (!h) return;
    std::lock_guard<std::mutex> g(h->lock);
    soil(h);
    h->row_count = rows;
}

void SetCursorRowCount(DIAG_HEADER* h, SQLLEN rows) {
    if (!h) return;
    std::lock_guard<std::mutex> g(h->lock);
    soil(h);
    h->cursor_row_count = rows;
}

// Replaces the code given at set-up, for use once the kind of statement is known. The function's
// text is derived from this code on reading.
void SetDynamicFunction(DIAG_HEADER* h, int code) {
    if (!h) return;
    std::lock_guard<std::mutex> g(h->lock);
    soil(h);
    h->function_code = code;
}

void SetDiagNames(DIAG_HEADER* h, const char* connection_name, const char* server_name) {
    if (!h) return;
    // No soil call is needed here, as the names are not among the fields the set-up resets.
    std::lock_guard<std::mutex> g(h->lock);
    h->connection_name = connection_name ? connection_name : "";
    h->server_name = server_name ? server_name : "";
}

int DiagRecordCount(DIAG_HEADER* h) {
    if (!h) return 0;
    std::lock_guard<std::mutex> g(h->lock);
    return static_cast<int>(h->records.size());
}

int DiagGetWalk(DIAG_HEADER* h) {
    if (!h) return -1;
    std::lock_guard<std::mutex> g(h->lock);
    return h->walk;
}

void DiagSetWalk(DIAG_HEADER* h, int walk) {
    if (!h) return;
    std::lock_guard<std::mutex> g(h->lock);
    // An advanced walk makes the store dirty even without records. Otherwise the next set-up would
    // take its shortcut and leave the walk in the middle.
    soil(h);
    h->walk = walk;
}

// Copies the texts while holding the lock, so the view stays valid after the records are cleared.
// out is left unchanged when the record does not exist.
bool DiagGetRecord(DIAG_HEADER* h, int record, DiagRecordView* out) {
    if (!h) return false;
    std::lock_guard<std::mutex> g(h->lock);
    if (record < 1 || static_cast<size_t>(record) > h->records.size()) return false;
    const Record& r = h->records[static_cast<size_t>(record) - 1];
    out->level = r.level;
    out->native = r.native;
    out->row = r.row;
    out->column = r.column;
    out->origin = r.origin;
    out->subclass_origin = r.subclass_origin;
    out->sqlstate = r.sqlstate;
    out->message = r.message;
    return true;
}

SQLRETURN GetDiagRec(DIAG_HEADER* h, SQLSMALLINT record, SQLCHAR* sqlstate, SQLINTEGER* native,
                     SQLCHAR* message, SQLSMALLINT buffer_length, SQLSMALLINT* text_length) {
    if (!h) return SQL_INVALID_HANDLE;
    // A bad argument is an error, whereas a number past the last record is SQL_NO_DATA, which is
    // how callers looping from 1 find the end.
    if (record < 1 || buffer_length < 0) return SQL_ERROR;
    std::lock_guard<std::mutex> g(h->lock);
    if (static_cast<size_t>(record) > h->records.size()) return SQL_NO_DATA;
    const Record& r = h->records[static_cast<size_t>(record) - 1];
    // The caller's buffer must hold six bytes, five for the state and one for the terminator.
    if (sqlstate) {
        std::memcpy(sqlstate, r.sqlstate.c_str(), 5);
        sqlstate[5] = '\0';
    }
    if (native) *native = r.native;
    // A non-zero result means that the text was cut, which is reported as a warning and not as an
    // error.
    int cut = copy_str_buffer(message, buffer_length, text_length, r.message.c_str());
    return cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

static const char* dynamic_function_text(int code) {
    switch (code) {
        case SQL_DIAG_ALTER_TABLE: return "ALTER TABLE";
        case SQL_DIAG_CREATE_INDEX: return "CREATE INDEX";
        case SQL_DIAG_CREATE_TABLE: return "CREATE TABLE";
        case SQL_DIAG_CREATE_VIEW: return "CREATE VIEW";
        case SQL_DIAG_DELETE_WHERE: return "DELETE WHERE";
        case SQL_DIAG_DROP_INDEX: return "DROP INDEX";
        case SQL_DIAG_DROP_TABLE: return "DROP TABLE";
        case SQL_DIAG_DROP_VIEW: return "DROP VIEW";
        case SQL_DIAG_DYNAMIC_DELETE_CURSOR: return "DYNAMIC DELETE CURSOR";
        case SQL_DIAG_DYNAMIC_UPDATE_CURSOR: return "DYNAMIC UPDATE CURSOR";
        case SQL_DIAG_GRANT: return "GRANT";
        case SQL_DIAG_INSERT: return "INSERT";
        case SQL_DIAG_REVOKE: return "REVOKE";
        case SQL_DIAG_SELECT_CURSOR: return "SELECT CURSOR";
        case SQL_DIAG_UPDATE_WHERE: return "UPDATE WHERE";
        // A code without a name gives an empty text, and the field read still succeeds.
        default: return "";
    }
}

static SQLRETURN put_text(SQLPOINTER buffer, SQLSMALLINT buffer_length, SQLSMALLINT* len,
                          const std::string& text) {
    // A negative length is refused only when there is a buffer to write to.
    if (buffer_length < 0 && buffer) return SQL_ERROR;
    return copy_str_buffer(static_cast<SQLCHAR*>(buffer), buffer_length, len, text.c_str())
               ? SQL_SUCCESS_WITH_INFO
               : SQL_SUCCESS;
}

// Works in two stages under one lock: header fields are answered first, whatever the record
// number, then record fields after the number is checked. For numeric fields a null buffer
// succeeds and writes nothing.
SQLRETURN GetDiagField(SQLSMALLINT handle_type, DIAG_HEADER* h, SQLSMALLINT record,
                       SQLSMALLINT field, SQLPOINTER buffer, SQLSMALLINT buffer_length,
                       SQLSMALLINT* string_length) {
    if (!h) return SQL_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(h->lock);
    switch (field) {  // header fields: the record number is ignored
        case SQL_DIAG_RETURNCODE:
            if (buffer) *static_cast<SQLRETURN*>(buffer) = h->rc;
            return SQL_SUCCESS;
        case SQL_DIAG_NUMBER:
            if (buffer) *static_cast<SQLINTEGER*>(buffer) = static_cast<SQLINTEGER>(h->records.size());
            return SQL_SUCCESS;
        case SQL_DIAG_ROW_COUNT:
            // Row counts and the dynamic function exist only for statements, so other handle types
            // get an error.
            if (handle_type != SQL_HANDLE_STMT) return SQL_ERROR;
            if (buffer) *static_cast<SQLLEN*>(buffer) = h->row_count;
            return SQL_SUCCESS;
        case SQL_DIAG_CURSOR_ROW_COUNT:
            if (handle_type != SQL_HANDLE_STMT) return SQL_ERROR;
            if (buffer) *static_cast<SQLLEN*>(buffer) = h->cursor_row_count;
            return SQL_SUCCESS;
        case SQL_DIAG_DYNAMIC_FUNCTION:
            if (handle_type != SQL_HANDLE_STMT) return SQL_ERROR;
            return put_text(buffer, buffer_length, string_length, dynamic_function_text(h->function_code));
        case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
            if (handle_type != SQL_HANDLE_STMT) return SQL_ERROR;
            if (buffer) *static_cast<SQLINTEGER*>(buffer) = h->function_code;
            return SQL_SUCCESS;
        default:
            break;
    }
    // Filters unknown fields before the record number is looked at, so they give SQL_ERROR even
    // where the record is missing. A new record field must be added both here and in the switch
    // below.
    switch (field) {
        case SQL_DIAG_CLASS_ORIGIN: case SQL_DIAG_SUBCLASS_ORIGIN: case SQL_DIAG_CONNECTION_NAME:
        case SQL_DIAG_MESSAGE_TEXT: case SQL_DIAG_NATIVE: case SQL_DIAG_SERVER_NAME:
        case SQL_DIAG_SQLSTATE: case SQL_DIAG_ROW_NUMBER: case SQL_DIAG_COLUMN_NUMBER:
            break;
        default:
            return SQL_ERROR;
    }
    if (record < 1) return SQL_ERROR;
    if (static_cast<size_t>(record) > h->records.size()) return SQL_NO_DATA;
    const Record& r = h->records[static_cast<size_t>(record) - 1];
    switch (field) {
        case SQL_DIAG_CLASS_ORIGIN: return put_text(buffer, buffer_length, string_length, r.origin);
        case SQL_DIAG_SUBCLASS_ORIGIN: return put_text(buffer, buffer_length, string_length, r.subclass_origin);
        // Connection and server names come from the header, so all records show the current names,
        // even those posted before a change.
        case SQL_DIAG_CONNECTION_NAME: return put_text(buffer, buffer_length, string_length, h->connection_name);
        case SQL_DIAG_SERVER_NAME: return put_text(buffer, buffer_length, string_length, h->server_name);
        case SQL_DIAG_MESSAGE_TEXT: return put_text(buffer, buffer_length, string_length, r.message);
        case SQL_DIAG_SQLSTATE: return put_text(buffer, buffer_length, string_length, r.sqlstate);
        case SQL_DIAG_NATIVE:
            if (buffer) *static_cast<SQLINTEGER*>(buffer) = r.native;
            return SQL_SUCCESS;
        case SQL_DIAG_ROW_NUMBER:
            if (handle_type != SQL_HANDLE_STMT) return SQL_ERROR;
            // The row number is written as SQLLEN but the column number below as SQLINTEGER. The
            // caller's variable must have the matching width.
            if (buffer) *static_cast<SQLLEN*>(buffer) = r.row ? r.row : SQL_ROW_NUMBER_UNKNOWN;
            return SQL_SUCCESS;
        case SQL_DIAG_COLUMN_NUMBER:
            if (handle_type != SQL_HANDLE_STMT) return SQL_ERROR;
            if (buffer) *static_cast<SQLINTEGER*>(buffer) = r.column ? r.column : SQL_COLUMN_NUMBER_UNKNOWN;
            return SQL_SUCCESS;
    }
    return SQL_ERROR;
}
