// Functions of the layers above that the frame calls, declared here so that
// the frame includes nothing above it: the multiplexor's connection life
// cycle, replication, the statement life cycle, descriptors and the engine
// entry points that init_dbc puts in every ENGINE_TABLE.
#pragma once
#include "frame/handles.h"
#include "support/longbuf.h"

// Multiplexor (dal/dal.h declares them alike; dal_connect.cpp includes this
// header so that the compiler holds the two to the same signature). The frame
// makes and frees a connection's multiplexor with the connection, and ends
// its transactions; results are the DAL's codes: 0, 1 information, 3 error.
extern "C" {
int32_t DALOpen(DBC* dbc, DAL_HANDLE** out, void* unused, const char* name);
int32_t DALClose(DAL_HANDLE* dal);
int32_t DALEndTransaction(DBC* dbc, DAL_HANDLE* dal, int32_t completion);
}

// Replication: 0, 1 (information), -1 after a diagnostic.
int init_replication(STMT* stmt);

// Statement life cycle and descriptors.
void release_exec(STMT* stmt);
int load_first_exec(STMT* stmt);
int fetch_positioned(STMT* stmt, int orientation, SQLLEN offset);
int extract_data(STMT* stmt, int column, int c_type, int precision, SQLPOINTER data, SQLLEN buffer_length,
                 SQLLEN* indicator, SQLLEN* octet_length, int first_call);
int initialise_exec(STMT* stmt);
VALUE* extract_deferred(DESCREC* record);

// SQL front end (sql/parser.h and the validator).
PARSE_HANDLE* sql92_alloc_handle(MEM_HANDLE pool);
void sql92_free_handle(PARSE_HANDLE* handle);
int sql92_parse(PARSE_HANDLE* handle, char* text, int reserved, void* unused);
const char* sql92_geterror(PARSE_HANDLE* handle);
int sql92_validate(STMT* stmt);
int validate_query_specification(NODE* term, VALIDATE_CTX* ctx);
int extract_type_from_node(NODE* node, VALIDATE_CTX* ctx);

// Engine (engine/evaluator.h, engine/like.h, engine/cast.h).
VALUE* cb_eval_expression(void* node, MEM_HANDLE pool, STMT* statement);
int check_expression(int* truth, void* node, MEM_HANDLE pool, STMT* statement);
int compile_like(LIKE_NODE* node, MEM_HANDLE pool, EVALCTX* ctx);
int check_like(LIKE_NODE* node, VALUE* value);
VALUE* eval_cast(CAST_NODE* node, EVALCTX* ctx, VALUE* source);
int refresh_correlated_querie(QUERY_SPEC* query, int* changed);

// Catalog set-up callbacks and driver information.
int callback_table_setup(TABLE_SETUP_ARGS* args);
int callback_cpriv_setup(STMT* stmt, const char* catalog, const char* schema, const char* table);
int callback_columns_setup(STMT* stmt);
int callback_indexes_setup(STMT* stmt, const char* catalog, const char* schema, const char* table);
int callback_tpriv_setup(STMT* stmt);
int callback_views_setup(STMT* stmt);
SQLRETURN callback_get_info(DBC* dbc, SQLUSMALLINT info_type, SQLPOINTER value, SQLSMALLINT buffer_length,
                            SQLSMALLINT* string_length);

// Statement entry-point bodies.
SQLRETURN _SQLGetData(STMT* stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value,
                      SQLLEN buffer_length, SQLLEN* indicator);

// Deadlines (support/datetime.h).
int check_deadline(int64_t deadline_ms);
