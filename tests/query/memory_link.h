// An in-memory link for query tests: tables with typed columns, optional keys
// and rows, served through the link interface (descriptions, keys, scans,
// column reads and rows fetched by key). Restrictions are ignored: the engine
// re-checks every condition itself.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "dal/dal.h"

namespace qtest {

// A cell: NULL, an integer, a double or a text.
using Cell = std::variant<std::monostate, int64_t, double, std::string>;

struct MemColumn {
    std::string name;
    int32_t type;   // SQL type
    int32_t size;   // column size of character columns (0: the type's)
};

struct MemTable {
    std::vector<MemColumn> columns;
    std::vector<std::string> keys;        // key column names; "#-1" for row numbers
    std::vector<std::vector<Cell>> rows;
};

// The tables the link serves (names compared without regard to case).
std::map<std::string, MemTable>& memory_tables();

// The link's slot table.
const DAL_LINK_OPS* memory_link_ops();
// The same link with a Prepare operation (which refuses every query): its
// tables are marked as taking whole statements.
const DAL_LINK_OPS* memory_link_ops_with_prepare();
// A link that knows no table (for the views and INFO_SCHEMA positions).
const DAL_LINK_OPS* empty_link_ops();

// How many rows were fetched by key since the last reset.
int& rows_fetched_by_key();

}  // namespace qtest
