// Stand-ins for the parts of the engine and of the result layer that the
// statement life cycle calls before they are built: query execution.
// Each fails cleanly with a diagnostic saying what is not supported yet; the
// owners delete their functions from this file when the real ones land (a
// duplicate definition at link time is the reminder). Nothing else lives here.
#include <string>

#include "sql/parser.h"
#include "stmt/execute.h"

namespace {

int not_yet(STMT* s, const char* what) {
    std::string message = std::string("Optional feature not implemented: ") + what + " is not supported yet";
    post_error(s->diag, "HYC00", message.c_str(), "ODBC 3.0");
    return -1;
}

}  // namespace

// Query execution.
int initialise_select_exec(STMT* s) { return not_yet(s, "executing a query"); }
void release_exec_select(QUERY_SPEC*, STMT*) {}
