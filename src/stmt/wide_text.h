// The W forms of the statement entry points: a narrow body writes UTF-8 text
// into a scratch buffer and the text is widened into the application's
// buffer. The narrow body may run twice (once more with room for the whole
// text); the diagnostics of the first run are dropped.
#pragma once
#include "frame/handles.h"
#include "frame/wide.h"

template <class Narrow>
SQLRETURN wide_text_output(DIAG_HEADER* diag, SQLPOINTER buffer, SQLLEN buffer_length, bool chars, SQLLEN* full,
                           Narrow&& narrow) {
    bool cut = false;
    SQLRETURN rc = wide_output(buffer, buffer_length, chars, full, &cut, [&](SQLCHAR* scratch, SQLLEN size, SQLLEN* out) {
        SetupErrorHeader(diag, 0);
        return narrow(scratch, size, out);
    });
    if (cut) post_warning(diag, "01004", "String data, right truncated");
    return rc;
}
