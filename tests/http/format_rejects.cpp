// Compiled once per CASE by ctest (tests/CMakeLists.txt): case 0 must
// compile; every other case must be refused with the reason its test names.
// Without CASE (a build that compiles every .cpp of the folder) it is empty.
#ifdef CASE
#include <cstdint>

#include "http/format.h"

template <typename... Args>
void take(SugarFormatFor<Args...>, Args...) {}

void cases() {
#if CASE == 0
    uint16_t wide[] = {'a', 0};
    take("%d %c %x %X %r %l %u %p %s %q %q %Q %T %S", 1, 'c', 2u, short{3}, -1, int64_t{4}, uint64_t{5},
         static_cast<void*>(nullptr), "s", "q", 1, static_cast<const unsigned char*>(nullptr), 2, wide, -3, wide, 1,
         static_cast<SUGARSTRING*>(nullptr));
    take(nullptr);
    take("no conversions");
#elif CASE == 1
    take("%d", int64_t{1});  // a 64-bit value where an int is read
#elif CASE == 2
    take("%l", 1);  // an int where 64 bits are read
#elif CASE == 3
    take("%s", 5);
#elif CASE == 4
    take("%S", "not a SUGARSTRING");
#elif CASE == 5
    take("%q", "text without its length");
#elif CASE == 6
    take("%d and %s", 1);
#elif CASE == 7
    take("%d", 1, 2);
#elif CASE == 8
    take("100%%");
#elif CASE == 9
    const char* chosen = "%d";
    take(chosen, 1);  // not a constant: cannot be checked
#endif
}
#endif
