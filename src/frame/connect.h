// Driver information, the current catalog and the registry hooks: the bodies
// shared by the narrow, wide and ODBC 2 entry points. (Connection
// establishment, which reaches the multiplexor, is stmt/connect.h.)
#pragma once
#include <sql.h>
#include <sqlext.h>

struct DBC;
struct REGISTRY;

// The connection's catalog, as SQL_ATTR_CURRENT_CATALOG answers it.
const char* connection_catalog(const DBC* dbc);

// SQLGetInfo's body. is_text (may be none) is set to 1 for a text answer.
SQLRETURN _SQLGetInfo(DBC* dbc, SQLUSMALLINT info_type, SQLPOINTER value, SQLSMALLINT buffer_length,
                      SQLSMALLINT* string_length, int* is_text);
SQLRETURN _SQLGetFunctions(DBC* dbc, SQLUSMALLINT function, SQLUSMALLINT* supported);

// The supported function identifiers.
extern const SQLUSMALLINT supported_functions[70];

// The registry operations behind the view store: each refuses (-1).
int reg_open_key(REGISTRY* config, void* parent, const char* name, void** key);
int reg_create_key(REGISTRY* config, void* parent, const char* name, void** key);
int reg_set_value(REGISTRY* config, void* key, const char* name, int type, const void* data, int length);
int reg_close_key(REGISTRY* config, void* key);
int reg_query_value(REGISTRY* config, void* key, const char* name, int* type, void* data, int* length);
int reg_enum_value(REGISTRY* config, void* key, int index, char* name, int name_length);
int reg_enum_key(REGISTRY* config, void* key, int index, char* name, int name_length);
int reg_delete_key(REGISTRY* config, void* parent, const char* name);
int reg_delete_value(REGISTRY* config, void* key, const char* name);
