// The registry operations behind the view store. The driver keeps no
// registry of its own: every request is refused, so no view can be stored
// and none is ever found.
#include "frame/connect.h"

int reg_open_key(REGISTRY*, void*, const char*, void** key) {
    if (key) *key = nullptr;
    return -1;
}
int reg_create_key(REGISTRY*, void*, const char*, void** key) {
    if (key) *key = nullptr;
    return -1;
}
int reg_set_value(REGISTRY*, void*, const char*, int, const void*, int) { return -1; }
int reg_close_key(REGISTRY*, void*) { return -1; }
int reg_query_value(REGISTRY*, void*, const char*, int*, void*, int*) { return -1; }
int reg_enum_value(REGISTRY*, void*, int, char*, int) { return -1; }
int reg_enum_key(REGISTRY*, void*, int, char*, int) { return -1; }
int reg_delete_key(REGISTRY*, void*, const char*) { return -1; }
int reg_delete_value(REGISTRY*, void*, const char*) { return -1; }
