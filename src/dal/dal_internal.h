// Helpers shared by the multiplexor's source files (not used outside src/dal).
#pragma once
#include "dal/dal.h"

// Origins of the multiplexor's diagnostics.
inline constexpr const char* DAL_ORIGIN_ROUTING = "Brantel";
inline constexpr const char* DAL_ORIGIN_MEMORY = "Data Access Multiplexor";

// The link at index, none when the index is out of range or the link is absent.
DAL_LINK* dal_link(DAL_HANDLE* dal, int32_t index);
// The link that owns a described table.
DAL_LINK* dal_table_link(DAL_HANDLE* dal, const DAL_TABLEINFO* info);

// Posts IM001 with the routing origin on the iterator's statement.
void dal_post_routing(DAL_ITERATOR* it, const char* message);
// Posts HY001 "Memory allocation error" with the multiplexor's origin.
void dal_post_memory(void* handle);

// Opens the pending link cursors of the iterator: one link, or every link for
// index -1. false when a link could not open its cursor (it stays pending).
bool dal_open_link_iterators(DAL_ITERATOR* it, int32_t index);

// The iterator's cursor on link index, none when it is not open.
void* dal_cursor(DAL_ITERATOR* it, int32_t index);
