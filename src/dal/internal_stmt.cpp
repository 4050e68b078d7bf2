// Internal statements: made with the frame's allocation, parsed and
// validated by the SQL front end, loaded and released through the statement
// service the statement layer registers.
#include "dal/internal_stmt.h"

#include <string>

#include "frame/desc_records.h"
#include "sql/parser.h"
#include "sql/validated.h"

namespace {

// Builds, reloads and tears down statements that run inside the driver on an existing connection.
// Creation allocates the statement from the connection's pool, gives it a pool of its own, then
// adds four implicit descriptors. Preparing text first renews the execution pool, then parses,
// validates and hands the result to the registered service's load. The service table starts out
// empty, so registration must come before anything here that calls through it.
constinit STATEMENT_SERVICE registered{};

// Posts on the parent or connection because the half-built statement, with its own diagnostics, is
// gone by the time the caller reads the error.
int no_memory(DBC* dbc, STMT* parent) {
    DIAG_HEADER* diag = parent ? parent->diag : dbc->diag;
    post_error(diag, "HY001", "Memory allocation error");
    return -1;
}

}  // namespace

void register_statement_service(const STATEMENT_SERVICE& service) { registered = service; }
const STATEMENT_SERVICE& statement_service() { return registered; }

int view_create_stmt(DBC* dbc, STMT* parent, STMT** out) {
    *out = nullptr;
    STMT* s = newNodeOf<STMT>(KIND_STMT, dbc->pool);
    if (!s) return no_memory(dbc, parent);
    s->pool = tv_mem_alloc_handle(dbc->pool);
    s->env = dbc->env;
    s->dbc = dbc;
    s->runs_for = parent;
    // Until this succeeds, cleanup is done by hand; later failures can go through
    // view_release_stmt.
    if (!s->pool || init_stmt(s, dbc) != 1) {
        if (s->pool) tv_mem_release_handle(s->pool);
        tv_mem_free(dbc->pool, s);
        return no_memory(dbc, parent);
    }
    // Internal statements always run on the caller's thread.
    s->async_enable = 0;
    s->state = S1;
    struct Slot {
        DESC** implicit;
        DESC** in_use;
        int kind;
    };
    const Slot slots[] = {{&s->implicit_ard, &s->ard, DESC_ARD},
                          {&s->implicit_apd, &s->apd, DESC_APD},
                          {&s->implicit_ird, &s->ird, DESC_IRD},
                          {&s->implicit_ipd, &s->ipd, DESC_IPD}};
    for (const Slot& slot : slots) {
        if (LocalSQLAllocDesc(dbc, s, slot.implicit, 1) != SQL_SUCCESS) {
            view_release_stmt(s);
            return no_memory(dbc, parent);
        }
        setup_descriptor_defaults(*slot.implicit, slot.kind);
        *slot.in_use = *slot.implicit;
        // The IRD gets no create_pd here, which is why view_release_stmt leaves it out of its
        // release_pd loop.
        if (slot.kind != DESC_IRD && create_pd(*slot.implicit) == -1) {
            view_release_stmt(s);
            return no_memory(dbc, parent);
        }
    }
    *out = s;
    return 0;
}

void view_release_stmt(STMT* s) {
    if (!s) return;
    // Saved first, as the final free needs the connection's pool after the statement's own parts
    // are gone.
    DBC* dbc = s->dbc;
    statement_service().release(s);
    // The null checks let this also clean up a statement whose descriptor loop stopped partway.
    for (DESC* d : {s->implicit_apd, s->implicit_ipd, s->implicit_ard})
        if (d) release_pd(d);
    for (DESC* d : {s->implicit_ard, s->implicit_apd, s->implicit_ird, s->implicit_ipd})
        if (d) LocalFreeDesc(d);
    term_stmt(s);
    tv_mem_release_handle(s->pool);
    tv_mem_free(dbc->pool, s);
}

int view_fresh_pool(STMT* s) {
    statement_service().release(s);
    // The parse handle was allocated from stmt_pool, so it must be freed before that pool is
    // released.
    if (s->parse) sql92_free_handle(s->parse);
    s->parse = nullptr;
    statement_service().forget(s);
    if (s->stmt_pool) tv_mem_release_handle(s->stmt_pool);
    s->stmt_pool = tv_mem_alloc_handle(s->pool);
    // On failure stmt_pool is left null, so a later call won't release the old pool twice.
    if (!s->stmt_pool) {
        post_error(s->diag, "HY001", "Memory allocation error");
        return -1;
    }
    return 0;
}

int view_prepare_stmt(STMT* s, const char* text, VALIDATED_LIST** validated) {
    if (view_fresh_pool(s) == -1) return -1;
    s->parse = sql92_alloc_handle(s->stmt_pool);
    if (!s->parse) {
        post_error(s->diag, "HY001", "Memory allocation error");
        return -1;
    }
    // The parser takes a writable buffer, so it gets a private copy; null text is parsed as an
    // empty string.
    std::string copy(text ? text : "");
    if (sql92_parse(s->parse, copy.data(), 0, nullptr) != 0) {
        SetReturnCode(s->diag, SQL_ERROR);
        PostError(s->diag, 2, 0, 0, 0, 0, "ISO 9075", "42000", "Syntax error or access violation \"%s\"",
                  sql92_geterror(s->parse));
        return -1;
    }
    VALIDATED_LIST* list = nullptr;
    if (sql92_validate(s, &list) != 0) return -1;
    int loaded = statement_service().load(s, list);
    // A load result of 1 (information) counts as success and is returned as 0; on any failure
    // *validated stays untouched.
    if (loaded != 0 && loaded != 1) return -1;
    if (validated) *validated = list;
    return 0;
}
