// The type tables that answer SQLGetTypeInfo: which types of the driver's
// type catalogue are listed, in which order, for an ODBC 3 and for an ODBC 2
// application, and what a row overrides of the catalogue's entry. The view
// link (link 0) serves the rows.
#pragma once
#include <cstdint>

// One row of a type table: the catalogue type and what the row overrides.
struct VIEW_TYPE_ROW {
    int32_t sql_type;     // -9999 ends the table
    int32_t override;     // 1: auto_unique and nullable below replace the catalogue's
    int32_t auto_unique;
    int32_t spare;
    const char* name;     // replaces type name and local type name; none keeps them
    int32_t nullable;
    int32_t spare2;
};
constexpr int32_t VIEW_TYPE_TABLE_END = -9999;

// The table for an ODBC version (3: 36 rows, else 23 rows), and the table of
// the latest connect (the ODBC 3 table before any).
const VIEW_TYPE_ROW* view_type_table(int odbc_version);
const VIEW_TYPE_ROW* view_current_type_table();
// Makes the table of this ODBC version the latest connect's (process-wide).
void view_use_type_table(int odbc_version);
