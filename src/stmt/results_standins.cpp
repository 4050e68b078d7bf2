// Stand-in for the engine routine the result layer calls that is not built
// yet: the column reads of a keyed row. It fails (the keyset re-read ends
// with an error); the owner deletes it from this file when the real one
// lands (a duplicate definition at link time is the reminder). Nothing else
// lives here.
#include "engine/executor.h"

DAL_RESULT read_column_value(DAL_ITERATOR*, int, VALUE*, TABLE_SLOT*) { return DAL_ERROR; }
