// The execution life cycle: loading the statements of a validated text,
// starting the current one, releasing its execution, and reaching its rows.
#include "stmt/execute.h"

#include <ctime>

#include "dal/dal.h"
#include "dal/internal_stmt.h"
#include "engine/execution.h"
#include "engine/executor.h"
#include "engine/rewrite.h"
#include "engine/runners.h"
#include "frame/cursor_attributes.h"
#include "frame/upcalls.h"
#include "sql/parser.h"
#include "sql/validated.h"
#include "stmt/catalog.h"
#include "stmt/convert.h"
#include "stmt/descriptor.h"
#include "stmt/param_values.h"
#include "stmt/stmt_api.h"
#include "support/datetime.h"

namespace {

const char* const kGeneral = "General error: %s";

// Returns -1 so that a caller can post the error and fail in one return statement.
int general_error(STMT* s, int native, const char* text) {
    SetReturnCode(s->diag, SQL_ERROR);
    PostError(s->diag, 2, 0, 0, native, 0, "ISO 9075", "HY000", kGeneral, text);
    return -1;
}

// A procedure counts as having rows here although only its run decides whether it produces a
// result set; dispatch passes has_result_set on to it for that.
bool has_rows_kind(int kind) { return kind == VK_QUERY_SPEC || kind == VK_PROCEDURE; }

bool is_ddl_kind(int kind) {
    switch (kind) {
        // run_current commits after these kinds even when autocommit is off.
        case 407: case 409: case 410: case 411: case 421: case 422: case 424: case 425:
            return true;
        default:
            return false;
    }
}

// Result-set statements from pos to the end of the list, when the one at
// pos has a result set; 0 when it has none. The state machines read it: a
// positive count means the current statement opens a cursor, and more than
// one that further results follow.
int32_t result_sets_from(NODE* current, LISTPOS next) {
    // For query, insert, query the count at the first query is 2, since the insert is passed over.
    // At the insert it is 0, although a query follows.
    if (!has_rows_kind(node_kind(current))) return 0;
    int32_t n = 1;
    for (LISTPOS p = next; p; p = ListNext(p))
        if (has_rows_kind(node_kind(static_cast<NODE*>(ListData(p))))) ++n;
    return n;
}

// Makes the element at pos current and empties the IRD in use.
int make_current(STMT* s, LISTPOS pos) {
    auto* record = static_cast<NODE*>(ListData(pos));
    if (!record) return general_error(s, 10000, "null data in load_next_exec()");
    if (!open_execution(s)) {
        post_error(s->diag, "HY001", "Memory allocation error");
        return -1;
    }
    // The order matters: validated_next is stored before result_sets_from reads it, and the
    // columns of the previous statement are released before those of the new one are built.
    s->execution->current_validated = record;
    s->execution->validated_next = ListNext(pos);
    s->result_sets_loaded = result_sets_from(record, s->execution->validated_next);
    release_pd(s->ird);
    // A statement without a result set keeps this empty IRD, which then counts as filled in with
    // no columns.
    s->ird->records_valid = 1;
    return 0;
}

void release_ird_values(STMT* s) {
    DESC* ird = s->ird;
    // Only the values go; the column records stay, because another run of the same statement puts
    // its values into them. The walk starts at record 1 and leaves record 0, the bookmark record,
    // alone.
    for (int i = 1; ird && ird->records && i <= ird->count; ++i) {
        DESCREC& r = ird->records[i];
        if (r.value) {
            release_value(ird->record_pool, r.value);
            r.value = nullptr;
        }
    }
}

void release_param_values(STMT* s) {
    DESC* ipd = s->ipd;
    // A need-data sequence ends with the execution's parameter values.
    s->data_at_exec_param = 0;
    s->wide_carry_length = 0;
    if (ipd) release_param_set_values(s);
    if (!s->parse || !ipd || !ipd->records) return;
    // The IPD may hold fewer records than the text has markers, or more. With 5 markers and a
    // count of 3, records 1 to 3 are visited.
    const int n = s->parse->param_counter < ipd->count ? s->parse->param_counter : ipd->count;
    for (int i = 1; i <= n; ++i) {
        DESCREC& r = ipd->records[i];
        if (r.value) {
            // The value must be given back to the record pool of the descriptor it came from, and
            // clearing the pointer marks the parameter as having no data.
            release_param_value(ipd->record_pool, r.value);
            r.value = nullptr;
        }
    }
}

// Steps shared by release_exec and release_exec_private.
void release_execution_state(STMT* s) {
    NODE* exec = current_exec_of(s);
    switch (node_kind(exec)) {
        case VK_QUERY_SPEC: case VK_PROCEDURE:
            // The query is released before the column values of the IRD, while the records it
            // filled still exist.
            if (node_kind(exec) == VK_QUERY_SPEC) release_select_statement(reinterpret_cast<QUERY_SPEC*>(exec), s);
            release_ird_values(s);
            break;
        case EXEC_CATALOG: {
            auto* c = reinterpret_cast<CATALOG_EXEC*>(exec);
            // Each pointer is cleared once its object is released. This function can run more than
            // once for one execution, for example from SQLCloseCursor and later from drop_parse,
            // and the second pass then finds nothing to do.
            if (c->sort) SORTend(c->sort);
            c->sort = nullptr;
            if (c->sort_record && s->stmt_pool) tv_mem_free(s->stmt_pool, c->sort_record);
            c->sort_record = nullptr;
            if (c->iterator) DALCloseIterator(c->iterator);
            c->iterator = nullptr;
            break;
        }
        default:
            break;
    }
    release_execution_sort(s->execution);
    // The sort and the record set belong to the statement and not to one kind of record, so they
    // are released whatever the switch found.
    if (s->recordset) RSRelease(s->recordset);
    s->recordset = nullptr;
}

// Statement time and deadline of one execution. A top-level execution always
// takes a fresh instant; a sub-statement shares its parent's.
void stamp_time(STMT* s) {
    // runs_for is set for a sub-statement, which takes the clock only when it has been given no
    // time. Otherwise two sub-queries of one query could see different current times.
    if (!s->runs_for || !s->fixed_stmt_time) s->fixed_stmt_time = static_cast<int64_t>(time(nullptr));
    s->stmt_time = s->fixed_stmt_time;
    s->row_count_of_setpos = 0;
    // The timeout is widened before it is multiplied: 3,000,000 seconds are 3,000,000,000
    // milliseconds, more than 32 bits with a sign can hold.
    s->deadline = monotonic_deadline_ms(int64_t{s->query_timeout} * 1000);
}

// Runs the statement through the runner of its kind. has_result_set tells run_current whether to
// open a record set or to finish the statement: a query sets it here, a procedure sets it for
// itself, and for the others it stays 0.
int dispatch(STMT* s, NODE* record, int* has_result_set) {
    *has_result_set = 0;
    switch (node_kind(record)) {
        case VK_QUERY_SPEC: *has_result_set = 1; return initialise_select_exec(s);
        case 407: return run_create_table(s);
        case 409: return run_drop_table(s);
        case 410: return run_drop_index(s);
        case 411: return run_create_index(s);
        case 421: return run_grant(s);
        case 422: return run_revoke(s);
        case 424: return run_alter_drop(s);
        case 425: return run_alter_add(s);
        case 426: return run_create_view(s);
        case 427: return run_drop_view(s);
        case 430: return run_commit(s);
        case 431: return run_rollback(s);
        case 433: return run_createuser(s);
        case 434: return run_dropuser(s);
        case 413: return run_insert(s);
        case 415: return run_delete(s);
        case 416: return run_update(s);
        case 417: return run_delete_pos(s);
        case 418: return run_update_pos(s);
        case 432: return run_procedure(s, has_result_set);
        default: return general_error(s, 0, "statement cannot be executed");
    }
}

int start_record_set(STMT* s) {
    // A run may have made an execution record current; where it has not, the validated statement
    // is used.
    auto* q = reinterpret_cast<QUERY_SPEC*>(current_exec_of(s) ? current_exec_of(s) : current_validated_of(s));
    // The kind is tested before the field is read, because the pointer may refer to something
    // other than a query.
    int keyset = node_kind(q) == VK_QUERY_SPEC ? q->keyset_capable : 0;
    // A sub-statement's cursor type is the engine's own choice; an
    // application's statement reads back the cursor it was given.
    const bool application = s->runs_for == nullptr;
    CURSOR_CHOICE c = application ? choose_application_cursor(keyset, s->cursor_type)
                                  : choose_cursor(keyset, s->cursor_scrollable, s->cursor_type);
    // For a sub-statement a change is a plain difference between the requested and the chosen
    // type. For an application's statement the answer of grant_cursor_type replaces this one.
    bool changed = c.cursor_type != s->cursor_type;
    if (application)
        changed = grant_cursor_type(s, c.cursor_type);
    else
        s->cursor_type = c.cursor_type;
    int result = 0;
    if (changed) {
        post_warning(s->diag, "01S02", "Option value changed", "ODBC 3.0");
        result = 1;
    }
    // A statement that has no statement pool builds its record set in its own pool.
    s->recordset = RSCreate(s, s->stmt_pool ? s->stmt_pool : s->pool, c.mode, s->ird, c.key);
    if (!s->recordset) return -1;
    // On failure the record set stays attached to the statement, and release_execution_state
    // releases it later.
    if (c.lock_all && RSLockAll(s->recordset) == -1) return -1;
    return result;
}

// Declared ahead because initialise_exec calls it from outside this namespace, before its
// definition.
int run_current(STMT* s, NODE* record, int kind);

// Joins the results of two steps. An error beats no data, no data beats information, and
// information beats plain success: 0 and 1 give 1, 1 and 100 give 100.
int worst(int a, int b) {
    if (a == -1 || b == -1) return -1;
    if (a == 100 || b == 100) return 100;
    return a > b ? a : b;
}

}  // namespace

// ---- Cursors ----------------------------------------------------------------------

CURSOR_CHOICE choose_cursor(int keyset_capable, int scrollable, int32_t type) {
    // The choice for sub-statements. The values returned are the record set mode, the key flag,
    // the cursor type to report and whether the rows are locked at once. A scrollable static
    // cursor over rows with keys runs in mode 2 yet is still reported as static.
    const bool k = keyset_capable != 0;
    const bool scrolling = type != SQL_CURSOR_FORWARD_ONLY;
    if (k) {
        if (scrollable && (type == SQL_CURSOR_KEYSET_DRIVEN || type == SQL_CURSOR_DYNAMIC))
            return {2, 1, type, true};
        if (scrollable && type == SQL_CURSOR_STATIC) return {2, 1, SQL_CURSOR_STATIC, false};
        if (!scrolling) return {0, 1, SQL_CURSOR_FORWARD_ONLY, false};
        // A scrolling type was asked for without scrollability: the record set is still a keyset,
        // but its rows are not all locked on opening.
        if (!scrollable) return {2, 1, SQL_CURSOR_KEYSET_DRIVEN, false};
    }
    // Rows without keys end here, as forward-only or static, with no key image.
    if (!scrolling) return {0, 0, SQL_CURSOR_FORWARD_ONLY, false};
    return {1, 0, SQL_CURSOR_STATIC, false};
}

CURSOR_CHOICE choose_application_cursor(int keyset_capable, int32_t type) {
    const bool k = keyset_capable != 0;
    switch (type) {
        // A forward-only cursor also keeps the keys when the rows have them, so that a positioned
        // change can find its row.
        case SQL_CURSOR_FORWARD_ONLY: return {RS_FORWARD, k, SQL_CURSOR_FORWARD_ONLY, false};
        case SQL_CURSOR_KEYSET_DRIVEN: case SQL_CURSOR_DYNAMIC:
            // No dynamic cursor is offered: a keyset where the rows have
            // keys, else a static cursor.
            if (k) return {RS_KEYSET, 1, SQL_CURSOR_KEYSET_DRIVEN, true};
            return {RS_STATIC, 0, SQL_CURSOR_STATIC, false};
        default:
            // Static: the rows of the execution, with their keys where they
            // have them (for positioned changes).
            return {RS_STATIC, k, SQL_CURSOR_STATIC, false};
    }
}

// ---- Row functions --------------------------------------------------------------

ROW_FUNCTION exec_row_function(NODE* record) {
    // Other kinds of record have no rows to step through. The null returned for them is what
    // fetch_positioned turns into an invalid cursor state.
    switch (node_kind(record)) {
        case VK_QUERY_SPEC:
            return reinterpret_cast<ROW_FUNCTION>(reinterpret_cast<QUERY_SPEC*>(record)->row_function);
        case EXEC_CATALOG:
            return reinterpret_cast<CATALOG_EXEC*>(record)->row_function;
        default:
            return nullptr;
    }
}

void set_exec_row_function(NODE* record, ROW_FUNCTION function) {
    switch (node_kind(record)) {
        case VK_QUERY_SPEC:
            // A query stores its function as an untyped pointer, so this cast and the one in
            // exec_row_function must name the same function type.
            reinterpret_cast<QUERY_SPEC*>(record)->row_function = reinterpret_cast<void*>(function);
            break;
        case EXEC_CATALOG:
            reinterpret_cast<CATALOG_EXEC*>(record)->row_function = function;
            break;
        default:
            break;
    }
}

int fetch_positioned(STMT* s, int orientation, SQLLEN offset) {
    ROW_FUNCTION fn = exec_row_function(current_exec_of(s));
    if (!fn) {
        post_error(s->diag, "24000", "Invalid cursor state");
        return -1;
    }
    // The row function gets its own execution record back, which lets one function serve many
    // statements without state of its own.
    return fn(s, orientation, offset, current_exec_of(s));
}

// For a query the record set exists from start_record_set until release_execution_state, so its
// presence stands for an open cursor.
bool stmt_has_cursor(const STMT* s) { return s->recordset != nullptr; }

// ---- Loading ----------------------------------------------------------------------

int load_first_exec(STMT* s) {
    s->row_count = 0;
    VALIDATED_LIST* validated = validated_of(s);
    // A missing list and an empty one are handled alike: both leave pos null and end in the
    // general error below.
    LISTPOS pos = validated ? ListFirst(validated->records) : nullptr;
    if (!pos) {
        s->result_sets_loaded = 0;
        return general_error(s, 10000, "null list in load_first_exec()");
    }
    if (make_current(s, pos) == -1) return -1;
    NODE* record = current_validated_of(s);
    // The columns are described before the parameters, and only for kinds that can have rows; the
    // others keep the empty IRD from make_current.
    if (has_rows_kind(node_kind(record)) && populate_ird(s, record) == -1) return -1;
    return populate_ipd(s, record);
}

int load_validated(STMT* s, VALIDATED_LIST* validated) {
    if (!open_execution(s)) {
        post_error(s->diag, "HY001", "Memory allocation error");
        return -1;
    }
    // load_first_exec finds its list through the execution, so the list has to be stored before
    // the call.
    s->execution->validated = validated;
    return load_first_exec(s);
}

int load_first_sub_exec(STMT* s, QUERY_SPEC* query) {
    if (!open_execution(s)) {
        post_error(s->diag, "HY001", "Memory allocation error");
        return -1;
    }
    // A sub-statement consists of a single query: there is no list to walk and no IPD to fill, and
    // exactly one result set is loaded.
    s->execution->current_validated = reinterpret_cast<NODE*>(query);
    s->result_sets_loaded = 1;
    release_pd(s->ird);
    return populate_ird(s, reinterpret_cast<NODE*>(query));
}

int load_next_exec(STMT* s) {
    LISTPOS next = validated_next_of(s);
    // At the end of the list the result is 100 and the current statement stays as it was.
    if (!next) return 100;
    if (make_current(s, next) == -1) return -1;
    NODE* record = current_validated_of(s);
    switch (node_kind(record)) {
        case VK_QUERY_SPEC: case VK_PROCEDURE:
            if (populate_ird(s, record) == -1) return -1;
            return populate_ipd(s, record);
        case VK_INSERT: case VK_DELETE: case VK_UPDATE: case VK_UPDATE_POS:
            return populate_ipd(s, record);
        default:
            return 0;
    }
}

int check_for_data_at_exec(STMT* s, int* waiting) {
    *waiting = 0;
    if (!s->parse || s->parse->param_counter <= 0) return 0;
    DESC* apd = s->apd;
    DESC* ipd = s->ipd;
    const int n = s->parse->param_counter;
    // All markers are checked before any of them is asked for data, so an unbound parameter is
    // refused before the application has sent anything.
    for (int i = 1; i <= n; ++i) {
        DESCREC* a = desc_record(apd, i);
        // A null data pointer alone is accepted, because an indicator is enough to pass NULL or to
        // announce data at execution.
        if (!a || (!a->data_ptr && !a->indicator_ptr) || !desc_record(ipd, i)) {
            // A marker without a bound parameter.
            post_error(s->diag, "07002", "COUNT field incorrect");
            return -1;
        }
    }
    // An array of parameter sets asks for data set by set.
    if (apd->array_size > 1) return next_waiting_in_sets(s, waiting);
    // The offset is read anew at each call and added to the address of every indicator, so an
    // application can move all its buffers without binding again.
    const SQLLEN offset = apd->bind_offset_ptr ? *apd->bind_offset_ptr : 0;
    for (int i = 1; i <= n; ++i) {
        const DESCREC& a = apd->records[i];
        if (!a.indicator_ptr) continue;
        SQLLEN indicator = *reinterpret_cast<const SQLLEN*>(reinterpret_cast<const char*>(a.indicator_ptr) + offset);
        // SQL_LEN_DATA_AT_EXEC(500) is stored as -600, which is not above the limit of -100 and so
        // asks for data. SQL_NULL_DATA (-1) and SQL_NTS (-3) do not.
        bool at_exec = indicator == SQL_DATA_AT_EXEC || indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET;
        // A parameter that has its value already is passed over, so calling this again finds the
        // next one still waiting. The number reported starts at 1, and 0 means that none waits.
        if (at_exec && !ipd->records[i].value) {
            *waiting = i;
            return 0;
        }
    }
    return 0;
}

// ---- Starting -----------------------------------------------------------------------

int initialise_exec(STMT* s) {
    if (!open_execution(s)) {
        post_error(s->diag, "HY001", "Memory allocation error");
        return -1;
    }
    // The time is set before the rewriting and the conversion of parameters, so whatever they
    // evaluate sees the instant of this execution.
    stamp_time(s);
    s->current_row = 0;
    NODE* record = s->execution->current_validated;
    if (!record) return general_error(s, 10000, "null data in load_next_exec()");
    const int kind = node_kind(record);
    if (kind == VK_QUERY_SPEC) {
        NODE* rewritten = record;
        if (global_opt(s, record, &rewritten) != 0) return -1;
        // The rewritten query replaces the current statement, so a later execution of it starts
        // from the rewritten form. When none is returned the original stays.
        if (rewritten) s->execution->current_validated = record = rewritten;
    }
    if (s->rebuild_ipd) {
        int r = populate_ipd(s, record);
        if (r < 0 || r > 1) return -1;
        // The flag is cleared only after success, so a failed rebuild is tried again at the next
        // execution.
        s->rebuild_ipd = 0;
    }
    // Only a run that stands at set 0 takes up the whole array; one with a higher index goes
    // straight to run_current for its own set.
    if (s->apd->array_size > 1 && s->param_set_index == 0) {
        if (has_rows_kind(kind)) {
            // For a statement with rows the result of this call is not used, and the rows come
            // from run_current below. An insert, delete or update is finished by the array run,
            // whose result is returned.
            execute_param_array(s, 0);
        } else if (kind == VK_INSERT || kind == VK_DELETE || kind == VK_UPDATE) {
            return execute_param_array(s, 1);
        }
    }
    const int result = run_current(s, record, kind);
    if (!s->runs_for && s->apd->array_size <= 1) {
        // One parameter set: its status and the count of sets processed are
        // reported as for an array of one, whatever the outcome.
        if (SQLUSMALLINT* status = s->ipd->array_status_ptr)
            status[0] = result == -1 ? SQL_PARAM_ERROR : result == 1 ? SQL_PARAM_SUCCESS_WITH_INFO : SQL_PARAM_SUCCESS;
        if (s->ipd->rows_processed_ptr) *s->ipd->rows_processed_ptr = 1;
    }
    return result;
}

namespace {

// Converts the current parameter set and runs the current statement once.
int run_current(STMT* s, NODE* record, int kind) {
    // Conversion comes first because the runners take the parameter values from the IPD records.
    int converted = copy_apd_to_ipd(s);
    if (converted < 0 || converted > 1) return -1;

    int has_result_set = 0;
    int result = dispatch(s, record, &has_result_set);
    if (result == -1) return -1;
    if (!has_result_set) {
        // With autocommit off, an insert leaves its transaction open for SQLEndTran.
        if (is_ddl_kind(kind) || s->dbc->autocommit == SQL_AUTOCOMMIT_ON) {
            if (DALEndTransaction(s->dbc, s->dbc->dal, SQL_COMMIT) == DAL_ERROR)
                return general_error(s, 0, "the transaction could not be committed");
        }
        // A procedure has its columns described when it is loaded. When its run gives no result
        // set, those records are dropped and the IRD reads as empty.
        release_pd(s->ird);
        s->ird->records_valid = 1;
    } else if (kind == VK_QUERY_SPEC) {
        // The record must be current before the record set is made: start_record_set and the later
        // release both look for the query there.
        if (!current_exec_of(s)) s->execution->current_exec = record;
        int started = start_record_set(s);
        if (started == -1) return -1;
        result = worst(result, started);
    }
    // The index counts from 0, so set index 2 is reported as 3 processed. The single set of an
    // application's statement is counted in initialise_exec, where failures are counted too.
    if (s->ipd->rows_processed_ptr && (s->runs_for || s->apd->array_size > 1))
        *s->ipd->rows_processed_ptr = static_cast<SQLULEN>(s->param_set_index) + 1;
    SetErrorCount(s->diag, s->row_count);
    // A warning from the conversion, such as a truncated value, survives a run that gave 0.
    return worst(result, converted);
}

}  // namespace

// ---- Releasing ------------------------------------------------------------------------

void release_exec(STMT* s) {
    // Ends an execution but keeps the parse, so the statement can run again. The parameter values
    // go first, as their number is read from the parse.
    release_param_values(s);
    NODE* exec = current_exec_of(s);
    release_execution_state(s);
    // The catalog record is freed only after release_execution_state has closed what it holds, and
    // the current record is cleared next so that nothing keeps the freed pointer.
    if (node_kind(exec) == EXEC_CATALOG && !s->prepared && s->stmt_pool) tv_mem_free(s->stmt_pool, exec);
    clear_current_exec(s);
    s->row_number = 0;
}

// Unlike release_exec, this leaves the parameter values and the current record in place, so a
// sub-query can be run again for the next outer row.
void release_exec_private(STMT* s) {
    release_execution_state(s);
    s->row_number = 0;
}

void drop_parse(STMT* s) {
    // The execution goes while the parse and the pool still exist, because its release reads the
    // marker count and gives memory back to the statement pool.
    release_exec(s);
    // Evaluation state may point into the parse tree (an IN sub-query's
    // cache forgets itself on its node): the result columns' values go
    // before the parse, and a parse taken from the statement pool goes with
    // that pool, after the pools made later in it.
    release_pd(s->ird);
    s->ird->records_valid = 0;
    if (s->parse && (!s->stmt_pool || s->parse->caller_pool != s->stmt_pool)) sql92_free_handle(s->parse);
    s->parse = nullptr;
    if (s->stmt_pool) tv_mem_release_handle(s->stmt_pool);
    s->stmt_pool = nullptr;
    // The validated list describes the text just dropped, so it is forgotten as well and no later
    // execution can reach it.
    forget_validated(s);
    s->result_sets_loaded = 0;
}

// ---- What the layers below call of the statement layer ----------------------------------

namespace {

// The frame ends a statement's execution and reads the bookmark
// (frame/upcalls.h).
[[maybe_unused]] const bool statement_hooks_registered = [] {
    // The lambda runs while static objects are initialised, so the hooks are in place before an
    // entry point can be called. The constant exists only to trigger it.
    STATEMENT_HOOKS hooks{};
    hooks.release_execution = release_exec;
    // Column 0 is the bookmark column in ODBC, so the bookmark is read like any other column
    // value.
    hooks.bookmark = [](STMT* s, SQLPOINTER value) { return _SQLGetData(s, 0, SQL_C_LONG, value, 0, nullptr); };
    hooks.free_parse = sql92_free_handle;
    register_statement_hooks(hooks);
    return true;
}();

// Links and the catalog functions run internal statements
// (dal/internal_stmt.h).
[[maybe_unused]] const bool statement_service_registered = [] {
    STATEMENT_SERVICE service{};
    // Internal statements go through the same load, start, fetch and release functions as those of
    // an application, so the rules on their order hold for both.
    service.load = load_validated;
    service.forget = forget_validated;
    service.start = initialise_exec;
    // Internal statements read forward one row at a time, through whichever row function the
    // current execution record holds.
    service.fetch_next = [](STMT* s) { return fetch_positioned(s, SQL_FETCH_NEXT, 0); };
    service.get_data = [](STMT* s, int column, int c_type, SQLPOINTER buffer, SQLLEN buffer_length, SQLLEN* length) {
        return extract_data(s, column, c_type, DEFAULT_SECONDS_PRECISION, buffer, buffer_length, length, length, 1);
    };
    service.release = release_exec;
    service.catalog = set_up_internal_catalog;
    register_statement_service(service);
    return true;
}();

}  // namespace
