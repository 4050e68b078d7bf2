// The cursor attributes of a statement kept consistent. ODBC leaves the
// implied settings to the driver within two rules: a forward-only cursor is
// never scrollable, and an insensitive cursor is never updatable. Here a
// static cursor is insensitive (its rows are those of its execution), a
// keyset-driven one sensitive (each row is read again when it is fetched),
// and a dynamic cursor is asked for but never given: execution gives a
// keyset-driven or a static one instead.
#include "frame/cursor_attributes.h"

namespace {

void apply_type(STMT* s, int32_t type) {
    s->cursor_type = type;
    switch (type) {
        case SQL_CURSOR_FORWARD_ONLY:
            s->cursor_scrollable = SQL_NONSCROLLABLE;
            s->concurrency = SQL_CONCUR_READ_ONLY;
            s->cursor_sensitivity = SQL_INSENSITIVE;
            break;
        case SQL_CURSOR_STATIC:
            s->cursor_scrollable = SQL_SCROLLABLE;
            s->cursor_sensitivity = SQL_INSENSITIVE;
            s->concurrency = SQL_CONCUR_READ_ONLY;
            break;
        case SQL_CURSOR_KEYSET_DRIVEN: case SQL_CURSOR_DYNAMIC:
            s->cursor_scrollable = SQL_SCROLLABLE;
            s->cursor_sensitivity = SQL_SENSITIVE;
            break;
        default:
            break;
    }
}

bool shows_other_changes(int32_t type) { return type == SQL_CURSOR_KEYSET_DRIVEN || type == SQL_CURSOR_DYNAMIC; }

}  // namespace

int32_t scrollable_cursor_type(int32_t sensitivity) {
    return sensitivity == SQL_SENSITIVE ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_STATIC;
}

void set_cursor_attribute(STMT* s, SQLINTEGER attribute, int32_t value) {
    switch (attribute) {
        case SQL_ATTR_CURSOR_TYPE:
            apply_type(s, value);
            break;
        case SQL_ATTR_CURSOR_SCROLLABLE:
            s->cursor_scrollable = value;
            if (value == SQL_NONSCROLLABLE) {
                s->cursor_type = SQL_CURSOR_FORWARD_ONLY;
            } else if (value == SQL_SCROLLABLE && s->cursor_type == SQL_CURSOR_FORWARD_ONLY) {
                // The driver chooses the scrollable type that gives the
                // sensitivity asked for.
                s->cursor_type = scrollable_cursor_type(s->cursor_sensitivity);
            }
            break;
        case SQL_ATTR_CURSOR_SENSITIVITY:
            s->cursor_sensitivity = value;
            if (value == SQL_INSENSITIVE) {
                s->concurrency = SQL_CONCUR_READ_ONLY;
                s->cursor_type = SQL_CURSOR_STATIC;
                s->cursor_scrollable = SQL_SCROLLABLE;
            } else if (value == SQL_SENSITIVE) {
                if (s->concurrency == SQL_CONCUR_READ_ONLY) s->concurrency = SQL_CONCUR_VALUES;
                if (s->cursor_type == SQL_CURSOR_STATIC) s->cursor_type = SQL_CURSOR_KEYSET_DRIVEN;
            }
            break;
        case SQL_ATTR_CONCURRENCY:
            s->concurrency = value;
            if (value == SQL_CONCUR_READ_ONLY) {
                // A read-only keyset still shows the changes of others.
                if (!shows_other_changes(s->cursor_type)) s->cursor_sensitivity = SQL_INSENSITIVE;
            } else if (s->cursor_sensitivity == SQL_INSENSITIVE) {
                s->cursor_sensitivity = SQL_UNSPECIFIED;
            }
            break;
        default:
            break;
    }
}

bool grant_cursor_type(STMT* s, int32_t type) {
    const int32_t before[3] = {s->cursor_type, s->cursor_scrollable, s->cursor_sensitivity};
    s->cursor_type = type;
    if (type == SQL_CURSOR_FORWARD_ONLY) {
        s->cursor_scrollable = SQL_NONSCROLLABLE;
    } else {
        s->cursor_scrollable = SQL_SCROLLABLE;
        if (shows_other_changes(type))
            s->cursor_sensitivity = SQL_SENSITIVE;
        else
            s->cursor_sensitivity = s->concurrency == SQL_CONCUR_READ_ONLY ? SQL_INSENSITIVE : SQL_UNSPECIFIED;
    }
    return before[0] != s->cursor_type || before[1] != s->cursor_scrollable || before[2] != s->cursor_sensitivity;
}
