// Connection establishment: the bodies of SQLDriverConnect, SQLConnect,
// SQLBrowseConnect and SQLDisconnect shared by the narrow and wide entry
// points. They sit above the multiplexor, whose links they connect.
#pragma once
#include <sql.h>
#include <sqlext.h>

struct DBC;
struct CONN_ATTR_LIST;
struct REGISTRY;

SQLRETURN _SQLDriverConnect(DBC* dbc, SQLHWND window, const SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out,
                            SQLSMALLINT out_length, SQLSMALLINT* out_length_ptr, SQLUSMALLINT completion);
SQLRETURN connect_common(DBC* dbc, const SQLCHAR* dsn, SQLSMALLINT dsn_length, const SQLCHAR* user,
                         SQLSMALLINT user_length, const SQLCHAR* password, SQLSMALLINT password_length);
SQLRETURN _SQLBrowseConnect(DBC* dbc, const SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out,
                            SQLSMALLINT out_length, SQLSMALLINT* out_length_ptr);
SQLRETURN _SQLDisconnect(DBC* dbc);

// The prompting hook: prompts nothing and answers SQL_NO_DATA.
SQLRETURN complete_info(CONN_ATTR_LIST* attributes, SQLUSMALLINT completion, SQLHWND window, int from_dsn,
                        DBC* dbc);
// The schema hook: does nothing, 0.
int initialise_schema(REGISTRY* config, void** schema);
