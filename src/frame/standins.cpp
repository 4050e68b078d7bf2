// Stand-ins for functions of subsystems that are not built yet. Each owner
// deletes its functions from this file when the real ones land (a duplicate
// definition at link time is the reminder). Nothing else may live here.

#include "frame/external.h"

// Replication: no replication file.
int init_replication(STMT*) { return 0; }

VALUE* extract_deferred(DESCREC*) { return nullptr; }

// Engine.
int check_like(LIKE_NODE*, VALUE*) { return 0; }
// Accepts every pattern at validation; the evaluator compiles it when it runs.
int compile_like(LIKE_NODE*, MEM_HANDLE, EVALCTX*) { return 0; }
int check_expression(int* truth, void*, MEM_HANDLE, STMT*) {
    *truth = 0;
    return -1;
}
VALUE* cb_eval_expression(void*, MEM_HANDLE, STMT*) { return nullptr; }
VALUE* eval_cast(CAST_NODE*, EVALCTX*, VALUE*) { return nullptr; }
int refresh_correlated_querie(QUERY_SPEC*, int* changed) {
    *changed = 0;
    return -1;
}

// Catalog set-up callbacks and driver information.
int callback_table_setup(TABLE_SETUP_ARGS*) { return -1; }
int callback_cpriv_setup(STMT*, const char*, const char*, const char*) { return -1; }
int callback_columns_setup(STMT*) { return -1; }
int callback_indexes_setup(STMT*, const char*, const char*, const char*) { return -1; }
int callback_tpriv_setup(STMT*) { return -1; }
int callback_views_setup(STMT*) { return -1; }
