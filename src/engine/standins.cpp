// Stand-ins for the parts of the select executor that the grouped, sorted
// and sub-query row functions call before the executor is built. Each fails
// cleanly with a diagnostic; the executor's owner deletes its functions from
// this file when the real ones land (a duplicate definition at link time is
// the reminder). Nothing else lives here.
#include "engine/executor.h"
#include "frame/handles.h"

namespace {

int not_yet(STMT* s) {
    post_error(s->diag, "HYC00", "Optional feature not implemented: executing a query is not supported yet",
               "ODBC 3.0");
    return -1;
}

}  // namespace

int fetch_joined_row(STMT* s, EXEC*) { return not_yet(s); }
int fetch_plain_row(STMT* s, EXEC*) { return not_yet(s); }
int build_select_exec(STMT* s, QUERY_SPEC*) { return not_yet(s); }
int restart_single_exec(STMT* s, QUERY_SPEC*, EXEC*) { return not_yet(s); }
