// Helpers shared by the frame's own files.
#pragma once
#include <atomic>
#include <new>

#include "frame/handles.h"

// Records with a lock are constructed in place in their zero-filled block.
template <class T>
T* make_locked_record(int32_t kind, MEM_HANDLE pool) {
    void* mem = newNode(sizeof(T), kind, pool);
    if (!mem) return nullptr;
    T* record = new (mem) T{};
    record->kind = kind;
    return record;
}

// The cursor-name registry of a connection, released with its pool.
CURSOR_NAMES* create_cursor_names(MEM_HANDLE pool);

// Frees a statement with everything it owns; consult: ask the statement
// machine first (SQLFreeHandle), else free unconditionally (SQLDisconnect).
SQLRETURN free_statement(STMT* stmt, bool consult);

// Copies every record of from onto to (the error of a record that is about
// to disappear reaches the application through its parent).
void copy_diagnostics(DIAG_HEADER* from, DIAG_HEADER* to);

void init_ws();
void term_ws();
const char* config_name();

// Attribute entry points with their frames, shared with the ODBC 2 options.
SQLRETURN frame_set_env_attr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
SQLRETURN frame_set_connect_attr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
SQLRETURN frame_get_connect_attr(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                                 SQLINTEGER* length);
SQLRETURN frame_set_connect_attr_w(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
SQLRETURN frame_get_connect_attr_w(SQLHDBC handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                                   SQLINTEGER* length);
SQLRETURN frame_set_stmt_attr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
SQLRETURN frame_get_stmt_attr(SQLHSTMT handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                              SQLINTEGER* length);
