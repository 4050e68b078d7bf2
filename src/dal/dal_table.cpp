// Table descriptions, iterators, table queries, row reads and row changes:
// each goes to the link that owns the table.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "dal/dal.h"
#include "dal/dal_internal.h"
#include "frame/handles.h"
#include "support/strcopy.h"

// Routes each table-level call to the link that owns the table, and keeps the iterator that holds
// one cursor slot and one pending flag per link. DALGetTableInfo finds the owner and stores its
// index in the table description; later calls use that index to pick both the link and its cursor.
// Cursors open on first use through dal_open_link_iterators. Queries and row reads switch the
// iterator to single-link mode, where DALFetch reads only the current link; otherwise it walks the
// cursors in index order. Row changes open the cursor they need but leave that mode and position
// alone.
DAL_LINK* dal_link(DAL_HANDLE* dal, int32_t index) {
    if (!dal || index < 0 || index >= static_cast<int32_t>(dal->links.size())) return nullptr;
    return dal->links[static_cast<size_t>(index)].get();
}

// A missing description and an index outside the handle's links both give none, so callers need a
// single test. Once a link comes back, info is known not to be null.
DAL_LINK* dal_table_link(DAL_HANDLE* dal, const DAL_TABLEINFO* info) {
    return info ? dal_link(dal, info->link_index) : nullptr;
}

// Without an iterator or a statement there is nowhere to post, so the message is dropped and only
// the caller's return code tells of the failure.
void dal_post_routing(DAL_ITERATOR* it, const char* message) {
    if (it && it->stmt) PostDalError(it->stmt, DAL_ORIGIN_ROUTING, 0, "IM001", message);
}

void dal_post_memory(void* handle) {
    if (handle) PostDalError(handle, DAL_ORIGIN_MEMORY, 0, "HY001", "Memory allocation error");
}

// The bound is the iterator's own vector, sized when the iterator was opened. A null result means
// either a bad index or a link whose cursor has not been opened yet.
void* dal_cursor(DAL_ITERATOR* it, int32_t index) {
    if (!it || index < 0 || index >= static_cast<int32_t>(it->cursors.size())) return nullptr;
    return it->cursors[static_cast<size_t>(index)];
}

// With pending flags {1, 0, 1}, index -1 covers 0 to 2 and opens links 0 and 2, while index 1
// opens nothing and still succeeds. For an iterator without links, index -1 gives last = -1, the
// loop does not run and the result is true.
bool dal_open_link_iterators(DAL_ITERATOR* it, int32_t index) {
    DAL_HANDLE* dal = it->dal;
    int32_t first = index < 0 ? 0 : index;
    int32_t last = index < 0 ? static_cast<int32_t>(it->pending.size()) - 1 : index;
    // The loop indexes pending without a check, so an index past its end has to be turned away
    // here. Index -1 passes this test.
    if (index >= static_cast<int32_t>(it->pending.size())) return false;
    for (int32_t i = first; i <= last; ++i) {
        DAL_LINK* link = dal_link(dal, i);
        // An absent link or an already open cursor is skipped, not failed, so true alone does not
        // prove that a link exists. Callers look the link up first.
        if (!link || !it->pending[static_cast<size_t>(i)]) continue;
        // A failure part way through keeps the cursors opened so far, with their flags cleared. A
        // later call therefore resumes with the link that failed.
        if (!link->ops.OpenIterator) return false;
        void* cursor = link->ops.OpenIterator(it->stmt, link->handle);
        if (!cursor) return false;  // the link has posted why; it stays pending
        it->cursors[static_cast<size_t>(i)] = cursor;
        // DALFetch passes over links whose status is not DAL_OK when it walks them, so a newly
        // opened link has to start from DAL_OK. The status sits on the link, not on the iterator.
        link->status = DAL_OK;
        it->pending[static_cast<size_t>(i)] = 0;
        // DALSetFreshReads reaches only cursors that are already open; one opened after that call
        // gets the setting here.
        if (it->fresh_reads && link->ops.SetFreshReads) link->ops.SetFreshReads(cursor, 1);
    }
    // DALSetTimeout only stores the seconds, so they are handed on here, also to cursors opened by
    // an earlier call. Zero or a negative value is not passed on.
    if (it->timeout > 0) {
        for (int32_t i = first; i <= last; ++i) {
            DAL_LINK* link = dal_link(dal, i);
            void* cursor = dal_cursor(it, i);
            if (link && cursor && link->ops.SetTimeout) link->ops.SetTimeout(cursor, it->timeout);
        }
    }
    return true;
}

// Puts the iterator in single-link mode on the table's link and opens that
// link's cursor; the link, or none after a failure.
static DAL_LINK* single_link(DAL_ITERATOR* it, int32_t index) {
    DAL_LINK* link = dal_link(it->dal, index);
    if (!link) {
        dal_post_routing(it, "Unable to match LINK specification");
        return nullptr;
    }
    // The mode is set before the cursor is opened. If opening fails, DALFetch finds no cursor for
    // the current link and returns DAL_ERROR instead of walking the other links.
    it->single = 1;
    it->current = index;
    // A flag left from the previous query would make DALGetData answer NULL for the new rows.
    it->at_end = 0;
    if (!dal_open_link_iterators(it, index)) return nullptr;
    return link;
}

// Opens the table's link cursor without changing the iterator's mode.
static DAL_LINK* change_link(DAL_ITERATOR* it, const DAL_TABLEINFO* info) {
    // A change may come while rows are being read on the same iterator. Since current, single and
    // at_end stay as they are, the next DALFetch goes on from the same link.
    DAL_LINK* link = dal_table_link(it->dal, info);
    if (!link) {
        dal_post_routing(it, "Unable to match LINK specification");
        return nullptr;
    }
    if (!dal_open_link_iterators(it, info->link_index)) return nullptr;
    return link;
}

// Rows changed while the application commits by hand open the unit of work
// its COMMIT or ROLLBACK ends: the links are told, so that one without
// transactions can refuse to roll back what it has already applied.
static DAL_RESULT note_change(DAL_ITERATOR* it, DAL_RESULT result, const int64_t* rows) {
    DAL_HANDLE* dal = it->dal;
    // The count is read through the pointer here because the link's call, evaluated as an
    // argument, has filled it in by now. Without a counter, or with a count of zero, no unit of
    // work is opened. The link's result is returned unchanged in either case.
    if (rows && *rows > 0 && dal && dal->dbc && dal->dbc->autocommit == SQL_AUTOCOMMIT_OFF)
        DALStartTransaction(dal->dbc, dal);
    return result;
}

// Returns the error itself, so that an entry point can end with it when the link lacks the slot.
static DAL_RESULT unsupported(DAL_ITERATOR* it) {
    dal_post_routing(it, "Operation not supported by LINK");
    return DAL_ERROR;
}

extern "C" {

DAL_RESULT DALGetTableInfo(void* caller, DAL_HANDLE* dal, const char* link_name, int32_t, DAL_TEXT catalog,
                           int32_t catalog_len, DAL_TEXT schema, int32_t schema_len, DAL_TEXT table,
                           int32_t table_len, DAL_TABLEINFO* info) {
    if (!dal || !info) return DAL_ERROR;
    bool named = link_name && *link_name;
    // The search runs from the last link to the first. With links 0 and 1, link 1 is asked first,
    // and link 0 only if link 1 answers DAL_NOT_FOUND.
    for (int32_t i = static_cast<int32_t>(dal->links.size()) - 1; i >= 0; --i) {
        DAL_LINK* link = dal_link(dal, i);
        if (!link || !link->ops.GetTableInfo) continue;
        // The name is compared whole and without regard to case. A null or empty link name lets
        // the search ask each link in turn.
        if (named && strcasecmp(link->name, link_name) != 0) continue;
        DAL_RESULT r = link->ops.GetTableInfo(caller, link->handle, catalog, catalog_len, schema, schema_len, table,
                                              table_len, info);
        if (r == DAL_OK || r == DAL_INFO) {
            // This index is what later calls route by, so a description must pass through here
            // before it is used for columns, queries or changes.
            info->link_index = i;
            // The condition covers both tests: the value is 1 only when the link has a Prepare
            // slot and its no_pass_through is 0.
            info->pass_through = link->ops.Prepare && link->no_pass_through == 0 ? 1 : 0;
            copy_fixed(info->link_name, sizeof info->link_name, link->name);
            return r;
        }
        // Only DAL_NOT_FOUND moves on to the next link. Another failure ends the search, so that
        // it is not hidden by a table of the same name elsewhere.
        if (r != DAL_NOT_FOUND) return r;
    }
    return DAL_NOT_FOUND;
}

DAL_RESULT DALGetColumnInfo(void* caller, DAL_HANDLE* dal, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                            int32_t schema_len, DAL_TEXT table, int32_t table_len, int32_t count,
                            DAL_COLUMNINFO* columns, DAL_TABLEINFO* info) {
    DAL_LINK* link = dal_table_link(dal, info);
    if (!link || !link->ops.GetColumnInfo) return DAL_NOT_FOUND;
    DAL_RESULT r = link->ops.GetColumnInfo(caller, link->handle, catalog, catalog_len, schema, schema_len, table,
                                           table_len, count, columns);
    // The loop marks count entries even if the link described fewer, so the array must really hold
    // count elements.
    if ((r == DAL_OK || r == DAL_INFO) && columns) {
        for (int32_t i = 0; i < count; ++i) {
            columns[i].link_index = info->link_index;
            columns[i].used = 0;
        }
    }
    return r;
}

DAL_RESULT DALTablePKInfo(void* caller, DAL_HANDLE* dal, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                          int32_t schema_len, DAL_TEXT table, int32_t table_len, int32_t count, DAL_PKINFO* keys,
                          DAL_TABLEINFO* info, void* extra) {
    DAL_LINK* link = dal_table_link(dal, info);
    // A missing slot is an error here, whereas DALGetColumnInfo answers DAL_NOT_FOUND in the same
    // case.
    if (!link || !link->ops.TablePKInfo) return DAL_ERROR;
    return link->ops.TablePKInfo(caller, link->handle, catalog, catalog_len, schema, schema_len, table, table_len,
                                 count, keys, info, extra);
}

// Opens no cursor: it only marks the existing links as pending. A null handle gives an iterator
// with no slots, on which opening a given link fails.
DAL_ITERATOR* DALOpenIterator(STMT* stmt, DAL_HANDLE* dal) {
    auto* it = new (std::nothrow) DAL_ITERATOR{};
    if (!it) {
        dal_post_memory(stmt);
        return nullptr;
    }
    it->dal = dal;
    it->stmt = stmt;
    size_t n = dal ? dal->links.size() : 0;
    // Both vectors get the same size, which the other functions rely on when they use one index
    // for both. An allocation failure is caught here and becomes HY001 and a null result.
    try {
        it->cursors.assign(n, nullptr);
        it->pending.assign(n, 0);
    } catch (const std::bad_alloc&) {
        delete it;
        dal_post_memory(stmt);
        return nullptr;
    }
    for (size_t i = 0; i < n; ++i) it->pending[i] = dal->links[i] ? 1 : 0;
    return it;
}

// Cursors are closed through their links, so the handle and its links must still exist when this
// runs.
void DALCloseIterator(DAL_ITERATOR* it) {
    if (!it) return;
    for (size_t i = 0; i < it->cursors.size(); ++i) {
        DAL_LINK* link = dal_link(it->dal, static_cast<int32_t>(i));
        if (it->cursors[i] && link && link->ops.CloseIterator) link->ops.CloseIterator(it->cursors[i]);
        it->cursors[i] = nullptr;
    }
    delete it;
}

// Open cursors, pending flags, the timeout and the fresh-reads setting survive. Only the position
// and mode go back to a walk from link 0.
void DALResetIterator(DAL_ITERATOR* it) {
    if (!it) return;
    for (size_t i = 0; i < it->cursors.size(); ++i) {
        DAL_LINK* link = dal_link(it->dal, static_cast<int32_t>(i));
        if (it->cursors[i] && link && link->ops.ResetIterator) link->ops.ResetIterator(it->cursors[i]);
    }
    it->current = 0;
    it->single = 0;
    it->at_end = 0;
}

void DALSetTimeout(DAL_ITERATOR* it, int32_t seconds) {
    if (it) it->timeout = seconds;
}

void DALSetFreshReads(DAL_ITERATOR* it, int32_t on) {
    // Any nonzero value counts as 1, so a call with 5 while the setting is 1 changes nothing and
    // the links are not called.
    if (!it || (on ? 1 : 0) == it->fresh_reads) return;
    it->fresh_reads = on ? 1 : 0;
    for (size_t i = 0; i < it->cursors.size(); ++i) {
        DAL_LINK* link = dal_link(it->dal, static_cast<int32_t>(i));
        void* cursor = it->cursors[i];
        if (cursor && link && link->ops.SetFreshReads) link->ops.SetFreshReads(cursor, it->fresh_reads);
    }
}

DAL_RESULT DALStartQuery(DAL_ITERATOR* it, DAL_TABLEINFO* info, DAL_COLUMNINFO* columns, int32_t* key_positions,
                         int32_t count, RESTRICTION** restrictions) {
    if (!it || !info) return DAL_ERROR;
    DAL_LINK* link = single_link(it, info->link_index);
    if (!link) return DAL_ERROR;
    if (!link->ops.StartQuery) return unsupported(it);
    return link->ops.StartQuery(dal_cursor(it, info->link_index), info, columns, key_positions, count, restrictions);
}

DAL_RESULT DALFetch(DAL_ITERATOR* it) {
    if (!it) return DAL_ERROR;
    // The timeout is tested before the link is asked for a row, so an expired statement ends
    // without starting another fetch.
    if (it->stmt && check_timeout(it->stmt)) {
        post_timeout(it->stmt);
        return DAL_ERROR;
    }
    if (it->single) {
        DAL_LINK* link = dal_link(it->dal, it->current);
        void* cursor = dal_cursor(it, it->current);
        if (!link || !cursor || !link->ops.Fetch) return DAL_ERROR;
        DAL_RESULT r = link->ops.Fetch(cursor);
        // From here on DALGetData answers NULL for the columns until a new query, a row read or a
        // reset clears the flag.
        if (r == DAL_NO_DATA) it->at_end = 1;
        return r;
    }
    int32_t n = static_cast<int32_t>(it->cursors.size());
    while (it->current < n) {
        DAL_LINK* link = dal_link(it->dal, it->current);
        void* cursor = dal_cursor(it, it->current);
        // A link without an open cursor or with a status other than DAL_OK is stepped over and
        // adds no rows.
        if (!link || !cursor || link->status != DAL_OK || !link->ops.Fetch) {
            ++it->current;
            continue;
        }
        DAL_RESULT r = link->ops.Fetch(cursor);
        // The position stays on the failing link; only the end of its rows moves the walk on.
        if (r == DAL_ERROR) return DAL_ERROR;
        if (r == DAL_NO_DATA) {
            ++it->current;
            continue;
        }
        // current still names the link that gave the row, and DALGetData reads the columns from
        // there.
        return r == DAL_INFO ? DAL_INFO : DAL_OK;
    }
    return DAL_NO_DATA;
}

DAL_RESULT DALGetData(DAL_ITERATOR* it, int32_t column, int32_t c_type, void* buffer, SQLLEN buffer_length,
                      SQLLEN* length) {
    if (!it) return DAL_ERROR;
    // Past the end of a single-link query a column reads as NULL with DAL_OK, not as an error.
    if (it->at_end) {
        if (length) *length = SQL_NULL_DATA;
        return DAL_OK;
    }
    DAL_LINK* link = dal_link(it->dal, it->current);
    void* cursor = dal_cursor(it, it->current);
    if (!link || !cursor || !link->ops.GetData) return DAL_ERROR;
    return link->ops.GetData(cursor, column, c_type, buffer, buffer_length, length);
}

DAL_RESULT DALGetInfo(DAL_ITERATOR* it, DAL_TABLEINFO* info, int32_t item, void* answer) {
    DAL_LINK* link = dal_table_link(it ? it->dal : nullptr, info);
    if (!link || !link->ops.GetInfo) return DAL_NO_DATA;
    // The question goes to the link's handle, not to a cursor, so it can be asked before a cursor
    // is open.
    return link->ops.GetInfo(link->handle, item, answer);
}

DAL_RESULT DALFetchRow(DAL_ITERATOR* it, DAL_TABLEINFO* info, DAL_COLUMNINFO* columns, int32_t key_count,
                       RESTRICTION* keys, int32_t mode, void* row) {
    if (!it || !info) return DAL_ERROR;
    if (it->stmt && check_timeout(it->stmt)) {
        post_timeout(it->stmt);
        return DAL_ERROR;
    }
    // Single-link mode makes a following DALGetData read from the link that was asked for this
    // row.
    DAL_LINK* link = single_link(it, info->link_index);
    if (!link) return DAL_ERROR;
    if (!link->ops.FetchRow) return unsupported(it);
    return link->ops.FetchRow(dal_cursor(it, info->link_index), info, columns, key_count, keys, mode, row);
}

DAL_RESULT DALInsert(DAL_ITERATOR* it, DAL_TABLEINFO* info, int32_t value_count, DAL_COLUMN_VALUE* values,
                     int64_t* rows, void* new_key) {
    if (!it || !info) return DAL_ERROR;
    DAL_LINK* link = change_link(it, info);
    if (!link) return DAL_ERROR;
    if (!link->ops.Insert) return unsupported(it);
    return note_change(it, link->ops.Insert(dal_cursor(it, info->link_index), info, value_count, values, rows, new_key),
                       rows);
}

DAL_RESULT DALDeleteRow(DAL_ITERATOR* it, DAL_TABLEINFO* info, int32_t key_count, RESTRICTION* keys,
                        int64_t* rows) {
    if (!it || !info) return DAL_ERROR;
    DAL_LINK* link = change_link(it, info);
    if (!link) return DAL_ERROR;
    if (!link->ops.DeleteRow) return unsupported(it);
    return note_change(it, link->ops.DeleteRow(dal_cursor(it, info->link_index), info, key_count, keys, rows), rows);
}

DAL_RESULT DALUpdateRow(DAL_ITERATOR* it, DAL_TABLEINFO* info, int32_t key_count, RESTRICTION* keys,
                        int32_t value_count, DAL_COLUMN_VALUE* values, int64_t* rows, void* extra) {
    if (!it || !info) return DAL_ERROR;
    DAL_LINK* link = change_link(it, info);
    if (!link) return DAL_ERROR;
    if (!link->ops.UpdateRow) return unsupported(it);
    return note_change(it,
                       link->ops.UpdateRow(dal_cursor(it, info->link_index), info, key_count, keys, value_count,
                                           values, rows, extra),
                       rows);
}

DAL_RESULT DALPrepare(DAL_ITERATOR* it, DAL_TABLEINFO* info, PARSE_HANDLE* parse, int32_t link_index, void* a,
                      void* b, int32_t n) {
    if (!it) return DAL_ERROR;
    DAL_LINK* link = dal_link(it->dal, link_index);
    if (!link || !link->ops.Prepare) return DAL_ERROR;  // the caller runs its own plan
    // The cursor is opened before the mode changes, so a failed open leaves the iterator as it was
    // for the caller's own plan.
    if (!dal_open_link_iterators(it, link_index)) return DAL_ERROR;
    it->single = 1;
    it->current = link_index;
    it->at_end = 0;
    return link->ops.Prepare(dal_cursor(it, link_index), info, parse, link_index, a, b, n);
}

// These entry points give fixed answers: they look at no argument, ask no link and post no
// diagnostic.
DAL_RESULT DALExecute(DAL_ITERATOR*) { return DAL_ERROR; }
DAL_RESULT DALCallProcedure(DAL_ITERATOR*, ...) { return DAL_ERROR; }
DAL_RESULT DALGetProcInfo(DAL_ITERATOR*, ...) { return DAL_ERROR; }
DAL_RESULT DALGetArgInfo(DAL_ITERATOR*, ...) { return DAL_ERROR; }
int32_t DALGetReadOnly(DAL_HANDLE*) { return 0; }
const char* DALGetCatalog(DAL_HANDLE*) { return ""; }

}  // extern "C"

// The initializers are positional, so their order must follow the members of TABLE_LOOKUP.
const TABLE_LOOKUP dal_table_lookup = {DALGetTableInfo, DALGetColumnInfo, DALTablePKInfo};
