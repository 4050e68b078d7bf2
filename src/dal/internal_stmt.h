// Internal statements: a statement of a connection that is not in its
// statement list. A link (the view link, the information-schema link), the
// catalog functions and the view rewriter run SQL text or a catalog set-up on
// one through the connection's ENGINE_TABLE and read its rows.
#pragma once
#include "frame/handles.h"

// A statement of parent's connection (parent may be none) with its four
// descriptors, set up by the engine. 0, or -1 with HY001 posted on parent
// (the connection when parent is none).
int view_create_stmt(DBC* dbc, STMT* parent, STMT** out);
// Releases the previous execution, parse and pool of the internal statement,
// parses, validates and loads text on it. 0, or -1 with the diagnostic
// posted on the internal statement.
int view_prepare_stmt(STMT* stmt, const char* text);
// Undoes view_create_stmt (none is ignored).
void view_release_stmt(STMT* stmt);
// Gives the internal statement a fresh, empty execution pool (its previous
// execution, parse and pool released). 0, or -1 with HY001 posted on it.
int view_fresh_pool(STMT* stmt);
