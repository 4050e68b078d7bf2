// The query a statement's cursor is open on, as the validator reaches it
// (sql/cursor_query.h). Registered while the driver loads, before any
// statement exists; read without a lock afterwards.
#include "sql/cursor_query.h"

namespace {

constinit CURSOR_QUERY_FN registered = nullptr;

}  // namespace

void register_cursor_query(CURSOR_QUERY_FN fn) { registered = fn; }

QUERY_SPEC* cursor_open_query(const STMT* stmt) { return registered && stmt ? registered(stmt) : nullptr; }
