// Stand-ins for functions of subsystems that are not built yet. Each owner
// deletes its functions from this file when the real ones land (a duplicate
// definition at link time is the reminder). Nothing else may live here.

#include "frame/external.h"


