// Parameters on their way into an execution: the bound buffers of the current
// parameter set copied into the IPD as values (copy_apd_to_ipd), parameter
// arrays run set by set (execute_param_array), and data at execution
// (SQLParamData, SQLPutData).
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dal/dal.h"
#include "engine/execution.h"
#include "engine/runners.h"
#include "sql/parser.h"
#include "sql/validated.h"
#include "stmt/descriptor.h"
#include "stmt/execute.h"
#include "stmt/param_values.h"

namespace {

int general_error(STMT* s, const char* text) {
    SetReturnCode(s->diag, SQL_ERROR);
    PostError(s->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY000", "General error: %s", text);
    return -1;
}

int not_bound(STMT* s) {
    post_error(s->diag, "07002", "COUNT field incorrect");
    return -1;
}
int unmatched(STMT* s) { return general_error(s, "internal error, unmatched param value in data at exec"); }

int parameter_count(const STMT* s) { return s->parse ? s->parse->param_counter : 0; }

// An address of parameter set k: base + size * k, displaced by the bind
// offset; a null pointer stays null.
template <class T>
T* element(T* base, SQLLEN size, SQLULEN k, SQLLEN offset) {
    if (!base) return nullptr;
    char* p = reinterpret_cast<char*>(base) + size * static_cast<SQLLEN>(k) + offset;
    return reinterpret_cast<T*>(p);
}

SQLLEN bind_offset(const DESC* apd) { return apd->bind_offset_ptr ? *apd->bind_offset_ptr : 0; }

// Bytes between two sets' data and between two sets' lengths and indicators.
SQLLEN data_stride(const DESC* apd, const DESCREC* a) {
    return apd->bind_type > 0 ? apd->bind_type : get_buffer_length(a->octet_length, a->concise_type);
}
SQLLEN length_stride(const DESC* apd) {
    return apd->bind_type > 0 ? apd->bind_type : static_cast<SQLLEN>(sizeof(SQLLEN));
}

// Whether data at execution is collected set by set: an array of parameter
// sets on the statement itself (a sub-statement reads its parent's values).
bool collects_by_set(const STMT* s) { return s->apd && s->apd->array_size > 1 && !s->runs_for; }

bool set_proceeds(const STMT* s, SQLULEN k) {
    const SQLUSMALLINT* operations = s->apd->array_status_ptr;
    return !operations || operations[k] == SQL_PARAM_PROCEED;
}

// The statement's own collected values; none when it has none, or when the
// IPD's record pool they were made in is gone (and took them with it).
PARAM_SET_VALUES* held_values(STMT* s) {
    PARAM_SET_VALUES* held = s->param_set_values;
    if (!held || held->owner != s || held->pool != s->ipd->record_pool) return nullptr;
    return held;
}

VALUE** held_slot(PARAM_SET_VALUES* held, SQLULEN k, int param) {
    if (!held || k >= held->sets || param < 1 || param > held->params) return nullptr;
    return &held->values[k * static_cast<SQLULEN>(held->params) + static_cast<SQLULEN>(param - 1)];
}

PARAM_SET_VALUES* make_held_values(STMT* s, SQLULEN sets, int params) {
    release_param_set_values(s);
    if (params <= 0 || sets > SIZE_MAX / sizeof(VALUE*) / static_cast<size_t>(params)) return nullptr;
    auto* held = static_cast<PARAM_SET_VALUES*>(tv_mem_calloc(s->pool, sizeof(PARAM_SET_VALUES)));
    if (!held) return nullptr;
    held->values = static_cast<VALUE**>(tv_mem_calloc(s->pool, sets * static_cast<size_t>(params) * sizeof(VALUE*)));
    if (!held->values) {
        tv_mem_free(s->pool, held);
        return nullptr;
    }
    held->owner = s;
    held->pool = s->ipd->record_pool;
    held->sets = sets;
    held->params = params;
    s->param_set_values = held;
    return held;
}

// Where the pieces of parameter param go: with an array, the slot of the
// set receiving data; otherwise the IPD record's value.
VALUE** collecting_slot(STMT* s, int param) {
    if (collects_by_set(s)) return held_slot(held_values(s), static_cast<SQLULEN>(s->param_set_index), param);
    DESCREC* p = desc_record(s->ipd, param);
    return p ? &p->value : nullptr;
}

void rewind_if_long(VALUE* v) {
    if (v && (v->type == VT_LONG_CHAR || v->type == VT_LONG_BINARY) && v->longbuf) rewind_long_buffer(v->longbuf);
}

// Moves what was collected for parameter param of set k into its IPD record.
int take_set_value(STMT* s, SQLULEN k, int param, DESCREC* p) {
    VALUE** slot = held_slot(held_values(s), k, param);
    VALUE* v = slot ? *slot : nullptr;
    if (slot) *slot = nullptr;
    if (!v) {
        // Only a set that does not run was asked no data: it reads as NULL.
        if (set_proceeds(s, k)) return unmatched(s);
        v = new_started_value(s->ipd->record_pool);
        if (!v) {
            post_error(s->diag, "HY001", "Memory allocation error");
            return -1;
        }
    }
    release_param_value(s->ipd->record_pool, p->value);
    p->value = v;
    rewind_if_long(v);
    return 0;
}

int run_by_kind(STMT* s) {
    switch (node_kind(current_validated_of(s))) {
        case VK_INSERT: return run_insert(s);
        case VK_DELETE: return run_delete(s);
        case VK_UPDATE: return run_update(s);
        default: return general_error(s, "statement cannot be executed");
    }
}

}  // namespace

// ---- Whole parameter sets --------------------------------------------------------------

int copy_apd_to_ipd(STMT* s) {
    const int n = parameter_count(s);
    if (n <= 0) return 0;
    DESC* apd = s->apd;
    DESC* ipd = s->ipd;
    const SQLULEN k = static_cast<SQLULEN>(s->param_set_index < 0 ? 0 : s->param_set_index);
    const SQLLEN offset = bind_offset(apd);
    for (int i = 1; i <= n; ++i) {
        DESCREC* a = desc_record(apd, i);
        DESCREC* p = desc_record(ipd, i);
        if (!a || !p || (!a->data_ptr && !a->indicator_ptr)) return not_bound(s);
        rewind_if_long(p->value);

        // A column-wise array's elements are a buffer length apart: a
        // negative one would read before the buffer.
        const SQLLEN stride = data_stride(apd, a);
        if (stride < 0 && k > 0 && a->data_ptr) {
            post_error(s->diag, "HY090", "Invalid string or buffer length");
            return -1;
        }
        SQLPOINTER data = element(static_cast<char*>(a->data_ptr), stride, k, offset);
        SQLLEN* indicator = element(a->indicator_ptr, length_stride(apd), k, offset);
        SQLLEN* length = element(a->octet_length_ptr, length_stride(apd), k, offset);

        // Data at execution: the value SQLPutData built stays; with an array
        // the one built for this set takes its place.
        if (indicator && is_data_at_exec(*indicator)) {
            if (collects_by_set(s) && take_set_value(s, k, i, p) == -1) return -1;
            continue;
        }

        release_param_value(ipd->record_pool, p->value);
        p->value = nullptr;
        VALUE* v = extract_value_from_param(s, data, length, a->concise_type, a->precision, indicator,
                                            p->concise_type, p->datetime_interval_code, p->octet_length,
                                            ipd->record_pool, nullptr, p->precision, p->scale);
        if (!v) return -1;
        rewind_if_long(v);
        p->value = v;
    }
    return 0;
}

int execute_param_array_with(STMT* s, int run, PARAM_SET_RUNNER runner) {
    const SQLULEN n = s->apd->array_size;
    SQLUSMALLINT* status = s->ipd->array_status_ptr;
    if (status)
        for (SQLULEN k = 0; k < n; ++k) status[k] = SQL_PARAM_UNUSED;
    s->param_set_index = 0;
    if (!run) return 0;

    const SQLUSMALLINT* operations = s->apd->array_status_ptr;
    SQLULEN ran = 0, failed = 0, warned = 0, empty = 0;
    // Each set is run as a statement of its own: the runners report the rows
    // that set changed (a set that changed some rows before it failed is
    // SQL_PARAM_ERROR, its rows counted all the same), so the row count
    // starts at 0 for every set and the statement's count is their sum.
    SQLLEN total = s->row_count;
    for (SQLULEN k = 0; k < n; ++k) {
        if (operations && operations[k] != SQL_PARAM_PROCEED) continue;
        s->param_set_index = static_cast<int32_t>(k);
        ++ran;
        SQLUSMALLINT set_status = SQL_PARAM_SUCCESS;
        s->row_count = 0;
        int converted = copy_apd_to_ipd(s);
        if (converted < 0 || converted > 1) {
            set_status = SQL_PARAM_ERROR;
        } else {
            if (converted == 1) set_status = SQL_PARAM_SUCCESS_WITH_INFO;
            int result = runner(s);
            if (result == SQL_SUCCESS_WITH_INFO) set_status = SQL_PARAM_SUCCESS_WITH_INFO;
            else if (result == SQL_NO_DATA) ++empty;  // nothing matched: not an error
            else if (result != SQL_SUCCESS) set_status = SQL_PARAM_ERROR;
        }
        total += s->row_count;
        if (set_status == SQL_PARAM_ERROR) ++failed;
        if (set_status == SQL_PARAM_SUCCESS_WITH_INFO) ++warned;
        if (status) status[k] = set_status;
    }
    s->row_count = total;
    if (s->ipd->rows_processed_ptr) *s->ipd->rows_processed_ptr = n;

    // What a single execution of a statement without a result set ends with.
    if (ran > failed && s->dbc->autocommit == SQL_AUTOCOMMIT_ON) {
        if (DALEndTransaction(s->dbc, s->dbc->dal, SQL_COMMIT) == DAL_ERROR) {
            general_error(s, "the transaction could not be committed");
            return -1;
        }
    }
    SetErrorCount(s->diag, s->row_count);

    if (ran > 0 && failed == ran) return -1;
    if (failed > 0 || warned > 0) {
        // The call succeeds with information; the failures stay posted and
        // in the status array.
        return 1;
    }
    if (ran > 0 && empty == ran) return SQL_NO_DATA;
    return 0;
}

int execute_param_array(STMT* s, int run) { return execute_param_array_with(s, run, run_by_kind); }

// ---- Data at execution ------------------------------------------------------------------

int next_waiting_in_sets(STMT* s, int* waiting) {
    *waiting = 0;
    const int n = parameter_count(s);
    DESC* apd = s->apd;
    const SQLULEN sets = apd->array_size;
    PARAM_SET_VALUES* held = held_values(s);
    for (SQLULEN k = 0; k < sets; ++k) {
        if (!set_proceeds(s, k)) continue;
        for (int i = 1; i <= n; ++i) {
            const DESCREC* a = desc_record(apd, i);
            const SQLLEN* indicator = a ? element(a->indicator_ptr, length_stride(apd), k, bind_offset(apd)) : nullptr;
            if (!indicator || !is_data_at_exec(*indicator)) continue;
            VALUE** slot = held_slot(held, k, i);
            if (slot && *slot) continue;
            if (!held && !(held = make_held_values(s, sets, n))) {
                post_error(s->diag, "HY001", "Memory allocation error");
                return -1;
            }
            s->param_set_index = static_cast<int32_t>(k);
            if (s->ipd->rows_processed_ptr) *s->ipd->rows_processed_ptr = k + 1;
            *waiting = i;
            return 0;
        }
    }
    return 0;
}

SQLPOINTER data_at_exec_token(STMT* s, int param) {
    const DESCREC* a = desc_record(s->apd, param);
    if (!a) return nullptr;
    if (!collects_by_set(s)) return a->data_ptr;
    const SQLULEN k = static_cast<SQLULEN>(s->param_set_index < 0 ? 0 : s->param_set_index);
    const SQLLEN stride = data_stride(s->apd, a);
    return element(static_cast<char*>(a->data_ptr), stride < 0 ? 0 : stride, k, bind_offset(s->apd));
}

void release_param_set_values(STMT* s) {
    PARAM_SET_VALUES* held = s->param_set_values;
    if (!held || held->owner != s) return;
    s->param_set_values = nullptr;
    // Values whose pool is gone went with it.
    if (held->pool == s->ipd->record_pool) {
        const SQLULEN count = held->sets * static_cast<SQLULEN>(held->params);
        for (SQLULEN j = 0; j < count; ++j) release_param_value(held->pool, held->values[j]);
    }
    tv_mem_free(s->pool, held->values);
    tv_mem_free(s->pool, held);
}

int generate_target_value(STMT* s, int param) {
    DESC* ipd = s->ipd;
    if (!ipd->records || ipd->count < 1) return unmatched(s);
    DESCREC* a = desc_record(s->apd, param);
    if (!a || (!a->data_ptr && !a->indicator_ptr)) return not_bound(s);
    VALUE** slot = desc_record(ipd, param) ? collecting_slot(s, param) : nullptr;
    if (!slot) return unmatched(s);
    VALUE* started = new_started_value(ipd->record_pool);
    if (!started) {
        post_error(s->diag, "HY001", "Memory allocation error");
        return -1;
    }
    release_param_value(ipd->record_pool, *slot);
    *slot = started;
    s->data_at_exec_param = param;
    s->wide_carry_length = 0;
    return 0;
}

namespace {

// Whether the parameter's pieces are UTF-16 text.
bool wide_pieces(const DESCREC* a, const DESCREC* p) {
    if (a->concise_type == SQL_C_WCHAR) return true;
    return a->concise_type == SQL_C_DEFAULT &&
           (p->concise_type == SQL_WCHAR || p->concise_type == SQL_WVARCHAR || p->concise_type == SQL_WLONGVARCHAR);
}

int put_piece(STMT* s, DESCREC* a, DESCREC* p, SQLPOINTER data, SQLLEN given) {
    VALUE** slot = collecting_slot(s, s->data_at_exec_param);
    if (!slot) return unmatched(s);
    VALUE* v = extract_value_from_param(s, data, &given, a->concise_type, a->precision, &given,
                                        p->concise_type, p->datetime_interval_code, p->octet_length,
                                        s->ipd->record_pool, *slot, p->precision, p->scale);
    if (!v) return -1;
    *slot = v;
    return 0;
}

}  // namespace

int put_data(STMT* s, SQLPOINTER data, SQLLEN length) {
    const int param = s->data_at_exec_param;
    DESCREC* a = desc_record(s->apd, param);
    DESCREC* p = desc_record(s->ipd, param);
    if (param < 1 || !a || !p) return unmatched(s);
    if (!wide_pieces(a, p) || !data || (length < 0 && length != SQL_NTS)) return put_piece(s, a, p, data, length);
    // UTF-16 pieces may end anywhere (pyodbc sends 255 bytes at a time): the
    // bytes after the last whole unit, and a high surrogate waiting for its
    // pair, go with the next piece instead of being read on their own.
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    size_t size = 0;
    if (length == SQL_NTS) {
        while (bytes[size] != 0 || bytes[size + 1] != 0) size += 2;
    } else {
        size = static_cast<size_t>(length);
    }
    std::vector<unsigned char> joined(s->wide_carry, s->wide_carry + s->wide_carry_length);
    joined.insert(joined.end(), bytes, bytes + size);
    size_t whole = joined.size() & ~size_t{1};
    if (whole >= 2) {
        SQLWCHAR last;
        std::memcpy(&last, joined.data() + whole - 2, sizeof last);
        if (last >= 0xD800 && last <= 0xDBFF) whole -= 2;
    }
    s->wide_carry_length = static_cast<int32_t>(joined.size() - whole);
    std::memcpy(s->wide_carry, joined.data() + whole, static_cast<size_t>(s->wide_carry_length));
    return put_piece(s, a, p, joined.data(), static_cast<SQLLEN>(whole));
}

namespace {

// At the end of a parameter's pieces, what is still held.
int flush_wide_carry(STMT* s) {
    const int32_t held = s->wide_carry_length;
    s->wide_carry_length = 0;
    const int param = s->data_at_exec_param;
    DESCREC* a = desc_record(s->apd, param);
    DESCREC* p = desc_record(s->ipd, param);
    if (held <= 0 || param < 1 || !a || !p) return 0;
    // What is left is a lone byte or an unpaired high surrogate: read as it is.
    unsigned char rest[4];
    std::memcpy(rest, s->wide_carry, static_cast<size_t>(held));
    return put_piece(s, a, p, rest, held);
}

}  // namespace

namespace {

// At the end of a parameter's pieces, the ones kept to be converted as a
// whole (character data for a number, a date, ...) are converted. 0 or -1.
int finish_pieces(STMT* s) {
    const int param = s->data_at_exec_param;
    DESCREC* p = desc_record(s->ipd, param);
    VALUE** slot = param >= 1 && p ? collecting_slot(s, param) : nullptr;
    if (!slot || !*slot) return 0;
    VALUE* v = finish_param_pieces(s, *slot, p->concise_type, p->datetime_interval_code, p->octet_length,
                                   s->ipd->record_pool, p->precision, p->scale);
    if (!v) return -1;
    *slot = v;
    return 0;
}

// A failed call ends the need-data sequence: the statement machine goes back
// to where the execution started, and what was collected is dropped (with
// the parse, when SQLExecDirect started it).
SQLRETURN abandon(STMT* s, int function) {
    const int resumed = s->resume_function;
    stmt_apply_outcome(s, function, 0, SQL_ERROR);
    if (s->state < S8) {
        s->data_at_exec_param = 0;
        if (resumed == SQL_API_SQLEXECDIRECT) drop_parse(s);
        else release_exec(s);
    }
    return SQL_ERROR;
}

SQLRETURN param_data(STMT* s, SQLPOINTER* token) {
    if (stmt_state_transition(0, s, SQL_API_SQLPARAMDATA) == -1) return SQL_ERROR;
    if (flush_wide_carry(s) == -1 || finish_pieces(s) == -1) return abandon(s, SQL_API_SQLPARAMDATA);
    int waiting = 0;
    if (check_for_data_at_exec(s, &waiting) == -1) return abandon(s, SQL_API_SQLPARAMDATA);
    if (waiting) {
        // The parameter the scan found, whatever other parameter shares its token.
        if (token) *token = data_at_exec_token(s, waiting);
        if (generate_target_value(s, waiting) == -1) return abandon(s, SQL_API_SQLPARAMDATA);
        return stmt_apply_outcome(s, SQL_API_SQLPARAMDATA, 0, SQL_NEED_DATA) == -1 ? SQL_ERROR : SQL_NEED_DATA;
    }
    // Every parameter has its data: the statement runs.
    s->data_at_exec_param = 0;
    s->param_set_index = 0;
    s->row_count = 0;
    int rc = initialise_exec(s);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NO_DATA) return abandon(s, SQL_API_SQLPARAMDATA);
    if (stmt_apply_outcome(s, SQL_API_SQLPARAMDATA, 0, static_cast<SQLRETURN>(rc)) == -1) return SQL_ERROR;
    return static_cast<SQLRETURN>(rc);
}

SQLRETURN put_data_call(STMT* s, SQLPOINTER data, SQLLEN length) {
    if (stmt_state_transition(0, s, SQL_API_SQLPUTDATA) == -1) return SQL_ERROR;
    if (length < 0 && length != SQL_NTS && length != SQL_NULL_DATA) {
        post_error(s->diag, "HY090", "Invalid string or buffer length");
        return abandon(s, SQL_API_SQLPUTDATA);
    }
    if (put_data(s, data, length) == -1) return abandon(s, SQL_API_SQLPUTDATA);
    return stmt_apply_outcome(s, SQL_API_SQLPUTDATA, 0, SQL_SUCCESS) == -1 ? SQL_ERROR : SQL_SUCCESS;
}

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLParamData(SQLHSTMT handle, SQLPOINTER* token) {
    return traced_call("SQLParamData", handle, token)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLPARAMDATA, FRAME_NO_MACHINE},
                                [&](STMT* s) { return param_data(s, token); });
    });
}

SQLRETURN SQL_API SQLPutData(SQLHSTMT handle, SQLPOINTER data, SQLLEN length) {
    return traced_call("SQLPutData", handle, data, length)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLPUTDATA, FRAME_NO_MACHINE},
                                [&](STMT* s) { return put_data_call(s, data, length); });
    });
}

}  // extern "C"
