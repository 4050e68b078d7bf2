// Stand-ins for what select execution calls in sub-queries, derived tables
// and joined tables before those are built. Each fails cleanly with a
// diagnostic saying what is not supported yet; the owner deletes its
// functions from this file when the real ones land (a duplicate definition at
// link time is the reminder). Nothing else lives here.
#include <string>

#include "engine/subquery.h"
#include "frame/handles.h"

namespace {

int not_yet(STMT* s, const char* what) {
    std::string message = std::string("Optional feature not implemented: ") + what + " is not supported yet";
    if (s) post_error(s->diag, "HYC00", message.c_str(), "ODBC 3.0");
    return -1;
}

}  // namespace

int prepare_subqueries(STMT* s, QUERY_SPEC* query) {
    return ListCount(query->subqueries) > 0 ? not_yet(s, "a sub-query") : 0;
}
int restart_correlated_queries(QUERY_SPEC* query) { return not_yet(query->owner, "a correlated sub-query"); }
int restart_for_parameter_set(STMT*, QUERY_SPEC*) { return 0; }
void release_sub_statements(QUERY_SPEC*) {}
int prepare_joined_table(STMT* s, TABLE_SLOT*) { return not_yet(s, "JOIN ... ON"); }
DAL_RESULT start_joined_table(TABLE_CURSOR*) { return DAL_ERROR; }
DAL_RESULT fetch_joined_table(TABLE_CURSOR*, STMT* s) {
    not_yet(s, "JOIN ... ON");
    return DAL_ERROR;
}
DAL_RESULT start_derived_table(TABLE_CURSOR*, STMT* s) {
    not_yet(s, "a derived table");
    return DAL_ERROR;
}
DAL_RESULT fetch_derived_table(TABLE_CURSOR*, STMT* s) {
    not_yet(s, "a derived table");
    return DAL_ERROR;
}
