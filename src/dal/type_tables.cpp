// The SQLGetTypeInfo tables for ODBC 3 and ODBC 2 applications.
#include "dal/type_tables.h"

#include <atomic>

namespace {

constexpr int32_t kEnd = VIEW_TYPE_TABLE_END;

#define PLAIN(t) {t, 0, 0, 0, nullptr, 0, 0}
const VIEW_TYPE_ROW kOdbc3Types[] = {
    PLAIN(1),   PLAIN(-8),  PLAIN(12),  PLAIN(-9),  PLAIN(-1),  PLAIN(-10), PLAIN(3),
    PLAIN(2),   PLAIN(5),   PLAIN(4),   {4, 1, 1, 0, "INTEGER AUTONUMBER", 0, 0},
    PLAIN(7),   PLAIN(6),   PLAIN(8),   PLAIN(-7),  PLAIN(-6),  PLAIN(-5),  PLAIN(-2),
    PLAIN(-3),  PLAIN(-4),  PLAIN(91),  PLAIN(92),  PLAIN(93),  PLAIN(102), PLAIN(101),
    PLAIN(103), PLAIN(104), PLAIN(105), PLAIN(106), PLAIN(107), PLAIN(108), PLAIN(109),
    PLAIN(110), PLAIN(111), PLAIN(112), PLAIN(113), PLAIN(kEnd),
};
const VIEW_TYPE_ROW kOdbc2Types[] = {
    PLAIN(1),  PLAIN(-8), PLAIN(12), PLAIN(-9), PLAIN(-1), PLAIN(-10), PLAIN(3),
    PLAIN(2),  PLAIN(5),  PLAIN(4),  {4, 1, 1, 0, "INTEGER AUTONUMBER", 0, 0},
    PLAIN(7),  PLAIN(6),  PLAIN(8),  PLAIN(-7), PLAIN(-6), PLAIN(-5), PLAIN(-2),
    PLAIN(-3), PLAIN(-4), PLAIN(9),  PLAIN(10), PLAIN(11), PLAIN(kEnd),
};
#undef PLAIN
// Every interval type is listed: a result column can have any of them.
static_assert(sizeof kOdbc3Types / sizeof kOdbc3Types[0] == 37, "36 ODBC 3 types and the end row");
static_assert(sizeof kOdbc2Types / sizeof kOdbc2Types[0] == 24, "23 ODBC 2 types and the end row");

// The table of the latest connect (process-wide).
std::atomic<const VIEW_TYPE_ROW*> g_current_types{kOdbc3Types};

}  // namespace

const VIEW_TYPE_ROW* view_type_table(int odbc_version) { return odbc_version == 3 ? kOdbc3Types : kOdbc2Types; }
const VIEW_TYPE_ROW* view_current_type_table() { return g_current_types.load(); }
void view_use_type_table(int odbc_version) { g_current_types.store(view_type_table(odbc_version)); }
