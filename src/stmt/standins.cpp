// Stand-ins for the parts of the engine and of the result layer that the
// statement life cycle calls before they are built: query execution, global
// rewriting, record sets, sorts and the statement runners.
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

// Query execution and global rewriting.
int initialise_select_exec(STMT* s) { return not_yet(s, "executing a query"); }
void release_exec_select(QUERY_SPEC*, STMT*) {}
int global_opt(STMT*, NODE* validated, NODE** result) {
    *result = validated;
    return 0;
}

// Statement runners.
int run_create_table(STMT* s) { return not_yet(s, "CREATE TABLE"); }
int run_drop_table(STMT* s) { return not_yet(s, "DROP TABLE"); }
int run_drop_index(STMT* s) { return not_yet(s, "DROP INDEX"); }
int run_create_index(STMT* s) { return not_yet(s, "CREATE INDEX"); }
int run_grant(STMT* s) { return not_yet(s, "GRANT"); }
int run_revoke(STMT* s) { return not_yet(s, "REVOKE"); }
int run_alter_drop(STMT* s) { return not_yet(s, "ALTER TABLE ... DROP"); }
int run_alter_add(STMT* s) { return not_yet(s, "ALTER TABLE ... ADD"); }
int run_create_view(STMT* s) { return not_yet(s, "CREATE VIEW"); }
int run_drop_view(STMT* s) { return not_yet(s, "DROP VIEW"); }
int run_commit(STMT* s) { return not_yet(s, "COMMIT"); }
int run_rollback(STMT* s) { return not_yet(s, "ROLLBACK"); }
int run_createuser(STMT* s) { return not_yet(s, "CREATE USER"); }
int run_dropuser(STMT* s) { return not_yet(s, "DROP USER"); }
int run_insert(STMT* s) { return not_yet(s, "INSERT"); }
int run_delete(STMT* s) { return not_yet(s, "DELETE"); }
int run_update(STMT* s) { return not_yet(s, "UPDATE"); }
int run_delete_pos(STMT* s) { return not_yet(s, "positioned DELETE"); }
int run_update_pos(STMT* s) { return not_yet(s, "positioned UPDATE"); }
int run_procedure(STMT* s, int* has_result_set) {
    *has_result_set = 0;
    return not_yet(s, "CALL");
}
