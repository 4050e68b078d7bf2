// Configuration access: data-source settings read through unixODBC's
// installer library (SQLGetPrivateProfileString).
#pragma once
#include <string>

struct REGISTRY;

typedef int (*PROFILE_READER)(const char* section, const char* entry, const char* default_value,
                              char* buffer, int buffer_length, const char* file);

REGISTRY* open_registry();
void close_registry(REGISTRY* registry);
void set_ini_function(REGISTRY* registry, PROFILE_READER reader);
// The data source the registry reads for (set at connect). A copy: another
// connection of the environment may set it at any moment.
void set_dsn(REGISTRY* registry, const char* dsn);
std::string get_dsn(REGISTRY* registry);

enum { PROFILE_ODBCINST = 1, PROFILE_DSN = 2 };
// Fills buffer with the setting (mode PROFILE_DSN or 0: odbc.ini;
// PROFILE_ODBCINST: odbcinst.ini) or the default; returns its length.
int get_profile_string(REGISTRY* registry, int mode, const char* section, const char* key,
                       const char* default_value, char* buffer, int length);
