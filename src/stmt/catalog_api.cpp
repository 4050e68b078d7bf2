// The catalog entry points: SQLTables, SQLColumns, SQLColumnPrivileges,
// SQLTablePrivileges, SQLPrimaryKeys, SQLForeignKeys, SQLSpecialColumns,
// SQLStatistics, SQLProcedures, SQLProcedureColumns and SQLGetTypeInfo, with
// their W forms. Every one builds its fixed result description and runs its
// multiplexor call, on a worker thread when the statement is asynchronous.
#include <cctype>
#include <cstdlib>
#include <string>

#include "dal/dal.h"
#include "frame/wide.h"
#include "stmt/catalog.h"
#include "stmt/descriptor.h"
#include "stmt/execute.h"

namespace {

// One text argument, owned, so that a worker thread can use it after the
// application's call has returned.
struct OwnedText {
    // False means the application passed a null pointer. A non-null pointer with length 0 is
    // different: it is present with an empty text, and view() hands it on as a non-null pointer
    // with length 0.
    bool present = false;
    // The bytes as given until take_identifiers rewrites them, for an argument that it treats as
    // an identifier.
    std::string text;
    // Kept apart from text.size() so that view() can pass SQL_NTS on as SQL_NTS. take_identifiers
    // resets it to SQL_NTS, because the rewritten text can be longer or shorter than the count the
    // application gave.
    int32_t length = 0;  // SQL_NTS or the byte count given
};

// One call's arguments in the positions CATALOG_ARGS uses, held by value so that the whole set can
// be moved into the work that run_catalog starts. Six texts are what SQLForeignKeys needs and
// three numbers what SQLSpecialColumns needs; the other functions leave the rest at their
// defaults.
struct OwnedArgs {
    OwnedText texts[6];
    int32_t numbers[3] = {0, 0, 0};
    std::string exact[6];        // per text argument: the exact name its rows hold
    int32_t exact_column[6] = {};  // and the result column that holds it (0: none)

    // Builds the pointer form that query_catalog takes. The pointers lead into this object's
    // strings, so the object must outlive the result and must not be moved or changed meanwhile: a
    // short std::string usually keeps its characters inside itself, and a move would leave c_str()
    // pointing at the old place. For that reason run_catalog calls this inside the work, after the
    // last move.
    CATALOG_ARGS view() const {
        CATALOG_ARGS a{};
        // An absent text keeps the null pointer and length 0 of the zeroed CATALOG_ARGS, which is
        // how the links tell "not given" from "empty".
        for (int i = 0; i < 6; ++i) {
            if (!texts[i].present) continue;
            a.texts[i].text = texts[i].text.c_str();
            a.texts[i].length = texts[i].length == SQL_NTS ? SQL_NTS : static_cast<int32_t>(texts[i].text.size());
        }
        // Copied whatever the function is; numbers the function does not use stay 0.
        for (int i = 0; i < 3; ++i) a.numbers[i] = numbers[i];
        // The exact names are packed to the front, unlike the texts, which keep their positions.
        // If just the third argument of SQLTables was quoted, exact[0] is {3, name} and
        // exact_count is 1. A column of 0 leaves the argument out, even when take_identifiers
        // stored a name for it.
        for (int i = 0; i < 6; ++i)
            if (exact_column[i] > 0) a.exact[a.exact_count++] = CATALOG_EXACT_NAME{exact_column[i], exact[i].c_str()};
        return a;
    }
};

// A text argument and its length as the application passed them.
struct Arg {
    // Borrowed from the application, or from a Wide in the W forms, so it may be read only until
    // the entry point's body returns; take_texts makes the lasting copy. Null means the argument
    // was not given.
    const SQLCHAR* text;
    // Bytes, or SQL_NTS. It is checked in take_texts and nowhere earlier.
    SQLSMALLINT length;
};

// Copies the arguments; false (HY090 posted) for a length that is neither
// SQL_NTS nor a byte count.
bool take_texts(STMT* s, std::initializer_list<Arg> args, OwnedArgs* out) {
    // The position advances for a null argument too, so that each text stays in the slot its
    // meaning depends on: with a null schema, the table name still lands in texts[2]. The list may
    // hold at most six arguments, the size of texts[].
    int i = 0;
    for (const Arg& a : args) {
        OwnedText& t = out->texts[i++];
        // A null pointer makes the length irrelevant, so a negative one beside it is not an error.
        if (!a.text) continue;
        // SQL_NTS is itself negative (-3), hence the separate test. The check has to come before
        // the assign below, where a negative length cast to size_t would become a huge count.
        if (a.length < 0 && a.length != SQL_NTS) {
            post_error(s->diag, "HY090", "Invalid string or buffer length");
            return false;
        }
        const char* chars = reinterpret_cast<const char*>(a.text);
        t.present = true;
        t.length = a.length;
        // With a count, exactly that many bytes are taken and no terminator is needed or looked
        // for; an embedded NUL would be kept in the string.
        if (a.length == SQL_NTS)
            t.text.assign(chars);
        else
            t.text.assign(chars, static_cast<size_t>(a.length));
    }
    return true;
}

// The result column that holds what a text argument names: the catalog,
// schema, table (or procedure) and column names come first in every result
// but SQLSpecialColumns'; SQLForeignKeys names two tables.
int32_t named_column(int function, int argument) {
    // The rows of SQLSpecialColumns carry no catalog, schema or table name, so there is no column
    // to hold them to. The 0 makes view() drop the exact name.
    if (function == SQL_API_SQLSPECIALCOLUMNS) return 0;
    // PKCOLUMN_NAME is result column 4 and matches no argument, so the foreign-key names lie one
    // further on: arguments 3, 4 and 5 are columns 5, 6 and 7, while arguments 0, 1 and 2 are
    // columns 1, 2 and 3.
    if (function == SQL_API_SQLFOREIGNKEYS && argument >= 3) return argument + 2;
    return argument + 1;
}

// Arguments the links take as names, not as search patterns.
bool taken_as_name(int function, int argument) {
    // Argument numbers count from 0 over the text arguments alone, so 2 is the table name and 5
    // the foreign-key table name. The answer decides whether take_identifiers escapes a text: a
    // backslash put into a plain name would become part of the name and nothing would match.
    switch (function) {
        case SQL_API_SQLSPECIALCOLUMNS: case SQL_API_SQLPRIMARYKEYS: case SQL_API_SQLSTATISTICS:
        case SQL_API_SQLCOLUMNPRIVILEGES:
            return argument == 2;
        case SQL_API_SQLFOREIGNKEYS: return argument == 2 || argument == 5;
        default: return false;
    }
}

// A text with the search-pattern characters taken literally.
std::string escaped(const std::string& text) {
    std::string out;
    for (char ch : text) {
        // The backslash is escaped as well, because it is the escape character itself. A_B%
        // becomes A\_B\%, and A\B becomes A\\B.
        if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
        out += ch;
    }
    return out;
}

// With SQL_ATTR_METADATA_ID on, the first count text arguments are
// identifiers: none may be missing (HY009; SQLForeignKeys' two table names
// excepted, one of which names no table); a quoted one is taken literally,
// its case kept, between its quotes; any other loses its trailing blanks and
// is read in upper case; and neither is a search pattern. Names compare
// without regard to case, so a quoted identifier's rows are then held to it
// exactly. Off, the arguments stay as given: patterns or names, compared
// without regard to case. False after a diagnostic.
bool take_identifiers(STMT* s, int function, int count, OwnedArgs* a) {
    // SQL_ATTR_METADATA_ID is off: nothing is rewritten, no exact name is recorded, and a null
    // argument stays a null argument.
    if (s->metadata_id == SQL_FALSE) return true;
    // count leaves out trailing texts that are no identifiers, such as the table types of
    // SQLTables, which keep the form the application gave them.
    for (int i = 0; i < count; ++i) {
        OwnedText& t = a->texts[i];
        if (!t.present) {
            // This spares arguments 2 and 5 of SQLForeignKeys. foreign_keys has already refused
            // the call when both are null, so at least one table name is left. A null catalog or
            // schema still ends in HY009.
            if (taken_as_name(function, i) && function == SQL_API_SQLFOREIGNKEYS) continue;
            post_error(s->diag, "HY009", "Invalid use of null pointer");
            return false;
        }
        std::string text = t.text;
        // Only the blank character counts here, not tabs. Both are npos for an empty or all-blank
        // text.
        const size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
        // last > first keeps a lone quotation mark from serving as both the opening and the
        // closing one; it is then handled as an unquoted name. Blanks outside the quotes do not
        // count: for two blanks, "My_Tab" in quotes and one more blank, first is 2 and last is 9.
        if (first != std::string::npos && last > first && text[first] == '"' && text[last] == '"') {
            // Drops both quotes and all outside them. With first 2 and last 9 this takes 6
            // characters from position 3, My_Tab; blanks between the quotes are kept. A pair of
            // quotes with nothing between gives an empty name.
            text = text.substr(first + 1, last - first - 1);
            // Stored before escaping, because it is compared with values in the rows and not used
            // as a pattern. For SQLTables the link is asked for My\_Tab, which may also bring
            // MY_TAB, and the exact name My_Tab in column 3 then picks out the right rows.
            a->exact[i] = text;
            a->exact_column[i] = named_column(function, i);
        } else {
            // Cuts behind the last non-blank character; an all-blank text becomes empty. Leading
            // blanks stay, so a name with one blank on each side keeps the one in front.
            text.erase(last == std::string::npos ? 0 : last + 1);
            // The cast to unsigned char is needed because toupper is undefined for a negative
            // value, which a char of a UTF-8 sequence can be.
            for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        // The same identifier can reach the links in two forms: emp_x goes out as EMP_X for
        // SQLPrimaryKeys, which takes a name, and as EMP\_X for SQLTables, which takes a pattern
        // and would otherwise match EMPAX too.
        t.text = taken_as_name(function, i) ? text : escaped(text);
        // The byte count the application gave no longer fits the rewritten text, so the text
        // counts as NUL-terminated from here on.
        t.length = SQL_NTS;
    }
    return true;
}

// Releases what a failed catalog call made: its execution and its pool.
void abandon(STMT* s) {
    // The execution goes first, while the statement's pool still exists; whatever it holds from
    // that pool is gone after the next step.
    release_exec(s);
    if (s->stmt_pool) tv_mem_release_handle(s->stmt_pool);
    // Cleared so that a later release does not hand the same pool back twice. The test above lets
    // this run on a statement that has no pool.
    s->stmt_pool = nullptr;
    release_pd(s->ird);
    // generate_descriptors may have filled the IRD before the failure; with the count at 0 the
    // statement no longer claims any result columns.
    s->ird->records_valid = 0;
}

// The body every catalog function shares; the frame has asked the state
// machine and applies the outcome.
SQLRETURN run_catalog(STMT* s, int function, const CATALOG_FUNCTION* f, OwnedArgs args) {
    // Allocated before the statement is touched: when it fails, the call returns with the earlier
    // parse and pool as they were. f must not be null here; the callers pass the description of a
    // catalog function.
    MEM_HANDLE pool = tv_mem_alloc_handle(s->pool);
    if (!pool) {
        post_error(s->diag, "HY001", "Memory allocation error");
        return SQL_ERROR;
    }
    drop_parse(s);
    // The statement owns the pool from here on. It is set before generate_descriptors runs, so
    // that abandon finds it and releases it when the set-up fails.
    s->stmt_pool = pool;
    // Runs in the calling thread even for an asynchronous statement; the work below starts with
    // the IRD, the execution and the record set already in place.
    int described = generate_descriptors(s, function, f->columns, f->column_count, f->key_count, f->keys);
    if (described == -1) {
        abandon(s);
        return SQL_ERROR;
    }
    // Everything is captured by value, since this frame may be gone when a worker runs the work.
    // Only s is a pointer, so the statement has to live until the work is done. The arguments are
    // moved, not copied, and args is empty of use afterwards.
    return run_statement_work(s, function, [s, function, described, args = std::move(args)]() -> SQLRETURN {
        // Points into the closure's own args, which stay put while the body runs.
        CATALOG_ARGS a = args.view();
        int queried = query_catalog(s, function, &a);
        // Both failures end alike: the diagnostic is already posted, so the work just undoes the
        // set-up. It may do so on the worker thread.
        if (queried == -1 || queried == DAL_ERROR) {
            abandon(s);
            return SQL_ERROR;
        }
        // A warning from either step counts. described is carried into the work for this: if a
        // cursor attribute was forced (1) and the query itself returned 0, the application still
        // gets SQL_SUCCESS_WITH_INFO and can read the 01S02.
        return (queried == 1 || described == 1) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    });
}

// The frame of a catalog function: a collected asynchronous call that failed
// has released its execution already; the outcome goes to the machine.
template <class Body>
SQLRETURN catalog_frame(SQLHSTMT handle, int function, Body&& body) {
    // A narrow function and its W form pass the same SQL_API_ identifier, so the frame sees one
    // function whichever was called. The body runs with the STMT behind the handle, and its return
    // code is the outcome.
    return call_frame<STMT>(handle, FrameSpec{function, FRAME_ASYNC}, std::forward<Body>(body));
}

// The table types are a list of values and no identifier, so just the first three texts go through
// take_identifiers. The types still travel as texts[3].
SQLRETURN tables(STMT* s, Arg catalog, Arg schema, Arg table, Arg types) {
    OwnedArgs a;
    if (!take_texts(s, {catalog, schema, table, types}, &a)) return SQL_ERROR;
    if (!take_identifiers(s, SQL_API_SQLTABLES, 3, &a)) return SQL_ERROR;
    return run_catalog(s, SQL_API_SQLTABLES, catalog_function(SQL_API_SQLTABLES), std::move(a));
}

// Shared by the functions with a fourth name: SQLColumns, SQLColumnPrivileges and
// SQLProcedureColumns. In the last one the third argument is the procedure. function has to be
// passed through to take_identifiers, since it decides there whether the third text is a name or a
// pattern.
SQLRETURN columns(STMT* s, int function, Arg catalog, Arg schema, Arg table, Arg column) {
    OwnedArgs a;
    if (!take_texts(s, {catalog, schema, table, column}, &a)) return SQL_ERROR;
    if (!take_identifiers(s, function, 4, &a)) return SQL_ERROR;
    return run_catalog(s, function, catalog_function(function), std::move(a));
}

// Shared by SQLTablePrivileges, SQLPrimaryKeys and SQLProcedures. They differ in the function
// identifier alone, which selects the result columns, the ordering and, for SQLPrimaryKeys, a
// table argument taken as a name.
SQLRETURN three_names(STMT* s, int function, Arg catalog, Arg schema, Arg table) {
    OwnedArgs a;
    if (!take_texts(s, {catalog, schema, table}, &a)) return SQL_ERROR;
    if (!take_identifiers(s, function, 3, &a)) return SQL_ERROR;
    return run_catalog(s, function, catalog_function(function), std::move(a));
}

// Either table name alone is enough: the primary-key table asks for the keys that refer to it, the
// foreign-key table for the keys it holds, and both together for the keys between the two.
SQLRETURN foreign_keys(STMT* s, Arg pk_catalog, Arg pk_schema, Arg pk_table, Arg fk_catalog, Arg fk_schema,
                       Arg fk_table) {
    // Checked whatever SQL_ATTR_METADATA_ID says. take_identifiers relies on it when it lets one
    // of the two be null.
    if (!pk_table.text && !fk_table.text) {
        post_error(s->diag, "HY009", "Invalid use of null pointer");
        return SQL_ERROR;
    }
    OwnedArgs a;
    if (!take_texts(s, {pk_catalog, pk_schema, pk_table, fk_catalog, fk_schema, fk_table}, &a)) return SQL_ERROR;
    if (!take_identifiers(s, SQL_API_SQLFOREIGNKEYS, 6, &a)) return SQL_ERROR;
    // Decided after take_identifiers, on the text as the links will see it. A primary-key table
    // name of three blanks is present, but with SQL_ATTR_METADATA_ID on it has been trimmed to
    // nothing by now, so the ordering for a foreign-key table is chosen.
    const bool by_pk = a.texts[2].present && !a.texts[2].text.empty();
    return run_catalog(s, SQL_API_SQLFOREIGNKEYS, catalog_function(SQL_API_SQLFOREIGNKEYS, by_pk), std::move(a));
}

// The three codes are checked before run_catalog is reached, so a value out of range is refused
// without dropping the statement's parse. The arguments are unsigned, and each must be one of the
// listed constants.
SQLRETURN special_columns(STMT* s, SQLUSMALLINT identifier, Arg catalog, Arg schema, Arg table, SQLUSMALLINT scope,
                          SQLUSMALLINT nullable) {
    if (identifier != SQL_BEST_ROWID && identifier != SQL_ROWVER) {
        post_error(s->diag, "HY097", "Column type out of range");
        return SQL_ERROR;
    }
    if (scope != SQL_SCOPE_CURROW && scope != SQL_SCOPE_TRANSACTION && scope != SQL_SCOPE_SESSION) {
        post_error(s->diag, "HY098", "Scope type out of range");
        return SQL_ERROR;
    }
    if (nullable != SQL_NO_NULLS && nullable != SQL_NULLABLE) {
        post_error(s->diag, "HY099", "Nullable type out of range");
        return SQL_ERROR;
    }
    OwnedArgs a;
    if (!take_texts(s, {catalog, schema, table}, &a)) return SQL_ERROR;
    if (!take_identifiers(s, SQL_API_SQLSPECIALCOLUMNS, 3, &a)) return SQL_ERROR;
    // The order is fixed by CATALOG_ARGS: identifier type, scope, nullable. It is not the order of
    // the ODBC parameters, where the names stand between the first two.
    a.numbers[0] = identifier;
    a.numbers[1] = scope;
    a.numbers[2] = nullable;
    return run_catalog(s, SQL_API_SQLSPECIALCOLUMNS, catalog_function(SQL_API_SQLSPECIALCOLUMNS), std::move(a));
}

// Like special_columns, it refuses bad codes before anything on the statement changes. The
// argument called reserved is the accuracy option: SQL_ENSURE or SQL_QUICK.
SQLRETURN statistics(STMT* s, Arg catalog, Arg schema, Arg table, SQLUSMALLINT unique, SQLUSMALLINT reserved) {
    if (unique != SQL_INDEX_UNIQUE && unique != SQL_INDEX_ALL) {
        post_error(s->diag, "HY100", "Uniqueness option type out of range");
        return SQL_ERROR;
    }
    if (reserved != SQL_ENSURE && reserved != SQL_QUICK) {
        post_error(s->diag, "HY101", "Accuracy option type out of range");
        return SQL_ERROR;
    }
    OwnedArgs a;
    if (!take_texts(s, {catalog, schema, table}, &a)) return SQL_ERROR;
    if (!take_identifiers(s, SQL_API_SQLSTATISTICS, 3, &a)) return SQL_ERROR;
    // The uniqueness option comes first and the accuracy option second, as CATALOG_ARGS lays down
    // for SQLStatistics.
    a.numbers[0] = unique;
    a.numbers[1] = reserved;
    return run_catalog(s, SQL_API_SQLSTATISTICS, catalog_function(SQL_API_SQLSTATISTICS), std::move(a));
}

// There are no text arguments, so neither take_texts nor take_identifiers is called and
// SQL_ATTR_METADATA_ID has no effect here.
SQLRETURN type_info(STMT* s, SQLSMALLINT sql_type) {
    // Every type of the catalogue, all types, and SQL_GUID (an ODBC type the
    // driver lacks: no rows); anything else is no SQL type at all.
    TYPEINFO known;
    // The lookup is used purely as a test: nonzero means the type is unknown, and what it puts
    // into known is not read. The two exceptions come first, so they never reach the lookup.
    // SQL_GUID passes on and yields an empty result instead of HY004.
    if (sql_type != SQL_ALL_TYPES && sql_type != SQL_GUID && get_extended_type_info(&known, sql_type) != 0) {
        post_error(s->diag, "HY004", "Invalid SQL data type");
        return SQL_ERROR;
    }
    OwnedArgs a;
    // SQL_ALL_TYPES is 0, so a request for all types looks the same as a number left unset.
    a.numbers[0] = sql_type;
    return run_catalog(s, SQL_API_SQLGETTYPEINFO, catalog_function(SQL_API_SQLGETTYPEINFO), std::move(a));
}

// A W text argument converted to UTF-8 for the narrow body; freed on scope
// exit. A bad length is handed on unchanged for the body to refuse.
struct Wide {
    // Owned, and released with std::free, so it has to be memory from the malloc family. It stays
    // null when there was nothing to convert or the length was bad; free accepts that.
    char* converted = nullptr;
    // Starts as the application's count of SQLWCHAR units. The conversion gets its address,
    // because the UTF-8 text can have another length than the wide one.
    SQLSMALLINT length = 0;
    // Kept to tell a null argument from one that was not converted; converted is null in both
    // cases.
    const SQLWCHAR* source = nullptr;
    Wide(const SQLWCHAR* text, SQLSMALLINT units) : length(units), source(text) {
        // A length below 0 other than SQL_NTS is not converted, since it gives no usable extent
        // for the source. It stays in length as it came.
        if (text && (units >= 0 || units == SQL_NTS)) converted = to_c_string_s(text, &length);
    }
    ~Wide() { std::free(converted); }
    // A copy would free the same buffer twice.
    Wide(const Wide&) = delete;
    Wide& operator=(const Wide&) = delete;
    Arg arg() const {
        // A null pointer must stay null, so that the narrow body sees an argument that was not
        // given.
        if (!source) return Arg{nullptr, 0};
        // For a bad length the pointer must be non-null, because take_texts skips null arguments
        // before it looks at the length. A length of -5 thus ends in HY090, just as in the narrow
        // form.
        if (!converted) return Arg{reinterpret_cast<const SQLCHAR*>(""), length};
        return Arg{reinterpret_cast<const SQLCHAR*>(converted), length};
    }
};

}  // namespace

extern "C" {

// The pattern of all entry points: traced_call takes the name and the arguments for the trace and
// is then called with the work; inside it, catalog_frame turns the handle into a STMT and runs the
// body. The lambdas capture by reference, which suffices because take_texts copies the texts
// before any worker can start.
SQLRETURN SQL_API SQLTables(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length, SQLCHAR* schema,
                            SQLSMALLINT schema_length, SQLCHAR* table, SQLSMALLINT table_length, SQLCHAR* types,
                            SQLSMALLINT types_length) {
    return traced_call("SQLTables", handle, trace_text(catalog, catalog_length), catalog_length,
                       trace_text(schema, schema_length), schema_length, trace_text(table, table_length), table_length,
                       trace_text(types, types_length), types_length)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLTABLES, [&](STMT* s) {
            return tables(s, {catalog, catalog_length}, {schema, schema_length}, {table, table_length},
                          {types, types_length});
        });
    });
}

SQLRETURN SQL_API SQLTablesW(SQLHSTMT handle, SQLWCHAR* catalog, SQLSMALLINT catalog_length, SQLWCHAR* schema,
                             SQLSMALLINT schema_length, SQLWCHAR* table, SQLSMALLINT table_length, SQLWCHAR* types,
                             SQLSMALLINT types_length) {
    return traced_call("SQLTablesW", handle, trace_text(catalog, catalog_length), catalog_length,
                       trace_text(schema, schema_length), schema_length, trace_text(table, table_length), table_length,
                       trace_text(types, types_length), types_length)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLTABLES, [&](STMT* s) {
            // The Wide objects live until the body returns. By then tables has copied the
            // converted texts into its OwnedArgs, so a worker that is still running does not
            // depend on them.
            Wide c(catalog, catalog_length), sc(schema, schema_length), t(table, table_length), ty(types, types_length);
            return tables(s, c.arg(), sc.arg(), t.arg(), ty.arg());
        });
    });
}

SQLRETURN SQL_API SQLColumns(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length, SQLCHAR* schema,
                             SQLSMALLINT schema_length, SQLCHAR* table, SQLSMALLINT table_length, SQLCHAR* column,
                             SQLSMALLINT column_length) {
    return traced_call("SQLColumns", handle, trace_text(catalog, catalog_length), catalog_length,
                       trace_text(schema, schema_length), schema_length, trace_text(table, table_length), table_length,
                       trace_text(column, column_length), column_length)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLCOLUMNS, [&](STMT* s) {
            return columns(s, SQL_API_SQLCOLUMNS, {catalog, catalog_length}, {schema, schema_length},
                           {table, table_length}, {column, column_length});
        });
    });
}

// The trace shows the wide arguments as the application passed them; conversion to UTF-8 happens
// later, inside the frame.
SQLRETURN SQL_API SQLColumnsW(SQLHSTMT handle, SQLWCHAR* catalog, SQLSMALLINT catalog_length, SQLWCHAR* schema,
                              SQLSMALLINT schema_length, SQLWCHAR* table, SQLSMALLINT table_length,
                              SQLWCHAR* column, SQLSMALLINT column_length) {
    return traced_call("SQLColumnsW", handle, trace_text(catalog, catalog_length), catalog_length,
                       trace_text(schema, schema_length), schema_length, trace_text(table, table_length), table_length,
                       trace_text(column, column_length), column_length)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLCOLUMNS, [&](STMT* s) {
            Wide c(catalog, catalog_length), sc(schema, schema_length), t(table, table_length), co(column, column_length);
            return columns(s, SQL_API_SQLCOLUMNS, c.arg(), sc.arg(), t.arg(), co.arg());
        });
    });
}

// Of the last two names, the table is taken as a name and the column as a search pattern;
// taken_as_name makes the difference when SQL_ATTR_METADATA_ID is on.
SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                      SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                                      SQLSMALLINT table_length, SQLCHAR* column, SQLSMALLINT column_length) {
    return traced_call("SQLColumnPrivileges", handle, trace_text(catalog, catalog_length), catalog_length,
                       trace_text(schema, schema_length), schema_length, trace_text(table, table_length), table_length,
                       trace_text(column, column_length), column_length)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLCOLUMNPRIVILEGES, [&](STMT* s) {
            return columns(s, SQL_API_SQLCOLUMNPRIVILEGES, {catalog, catalog_length}, {schema, schema_length},
                           {table, table_length}, {column, column_length});
        });
    });
}

SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT handle, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                                       SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                                       SQLSMALLINT table_length, SQLWCHAR* column, SQLSMALLINT column_length) {
    return traced_call("SQLColumnPrivilegesW", handle, trace_text(catalog, catalog_length), catalog_length,
                       trace_text(schema, schema_length), schema_length, trace_text(table, table_length), table_length,
                       trace_text(column, column_length), column_length)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLCOLUMNPRIVILEGES, [&](STMT* s) {
            Wide c(catalog, catalog_length), sc(schema, schema_length), t(table, table_length), co(column, column_length);
            return columns(s, SQL_API_SQLCOLUMNPRIVILEGES, c.arg(), sc.arg(), t.arg(), co.arg());
        });
    });
}

// Unlike in SQLColumnPrivileges, the table argument counts as a search pattern here, so as an
// identifier it is escaped.
SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                     SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                                     SQLSMALLINT table_length) {
    return traced_call("SQLTablePrivileges", handle, trace_text(catalog, catalog_length), catalog_length,
                       trace_text(schema, schema_length), schema_length, trace_text(table, table_length),
                       table_length)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLTABLEPRIVILEGES, [&](STMT* s) {
            return three_names(s, SQL_API_SQLTABLEPRIVILEGES, {catalog, catalog_length}, {schema, schema_length},
                               {table, table_length});
        });
    });
}

SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT handle, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                                      SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                                      SQLSMALLINT table_length) {
    return traced_call("SQLTablePrivilegesW", handle, trace_text(catalog, catalog_length), catalog_length,
                       trace_text(schema, schema_length), schema_length, trace_text(table, table_length),
                       table_length)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLTABLEPRIVILEGES, [&](STMT* s) {
            Wide c(catalog, catalog_length), sc(schema, schema_length), t(table, table_length);
            return three_names(s, SQL_API_SQLTABLEPRIVILEGES, c.arg(), sc.arg(), t.arg());
        });
    });
}

// The table argument is a name: an underscore in it stands for itself, with SQL_ATTR_METADATA_ID
// on or off, and is never escaped.
SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length, SQLCHAR* schema,
                                 SQLSMALLINT schema_length, SQLCHAR* table, SQLSMALLINT table_length) {
    return traced_call("SQLPrimaryKeys", handle, trace_text(catalog, catalog_length), catalog_length,
                       trace_text(schema, schema_length), schema_length, trace_text(table, table_length),
                       table_length)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLPRIMARYKEYS, [&](STMT* s) {
            return three_names(s, SQL_API_SQLPRIMARYKEYS, {catalog, catalog_length}, {schema, schema_length},
                               {table, table_length});
        });
    });
}

SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT handle, SQLWCHAR* catalog, SQLSMALLINT catalog_length, SQLWCHAR* schema,
                                  SQLSMALLINT schema_length, SQLWCHAR* table, SQLSMALLINT table_length) {
    return traced_call("SQLPrimaryKeysW", handle, trace_text(catalog, catalog_length), catalog_length,
                       trace_text(schema, schema_length), schema_length, trace_text(table, table_length),
                       table_length)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLPRIMARYKEYS, [&](STMT* s) {
            Wide c(catalog, catalog_length), sc(schema, schema_length), t(table, table_length);
            return three_names(s, SQL_API_SQLPRIMARYKEYS, c.arg(), sc.arg(), t.arg());
        });
    });
}

// The six names keep the ODBC order, primary-key side first. named_column and taken_as_name depend
// on these positions: 0 to 2 for the primary-key table, 3 to 5 for the foreign-key table.
SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT handle, SQLCHAR* pk_catalog, SQLSMALLINT pk_catalog_length,
                                 SQLCHAR* pk_schema, SQLSMALLINT pk_schema_length, SQLCHAR* pk_table,
                                 SQLSMALLINT pk_table_length, SQLCHAR* fk_catalog, SQLSMALLINT fk_catalog_length,
                                 SQLCHAR* fk_schema, SQLSMALLINT fk_schema_length, SQLCHAR* fk_table,
                                 SQLSMALLINT fk_table_length) {
    return traced_call("SQLForeignKeys", handle, trace_text(pk_catalog, pk_catalog_length), pk_catalog_length,
                       trace_text(pk_schema, pk_schema_length), pk_schema_length, trace_text(pk_table, pk_table_length),
                       pk_table_length, trace_text(fk_catalog, fk_catalog_length), fk_catalog_length,
                       trace_text(fk_schema, fk_schema_length), fk_schema_length, trace_text(fk_table, fk_table_length),
                       fk_table_length)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLFOREIGNKEYS, [&](STMT* s) {
            return foreign_keys(s, {pk_catalog, pk_catalog_length}, {pk_schema, pk_schema_length},
                                {pk_table, pk_table_length}, {fk_catalog, fk_catalog_length},
                                {fk_schema, fk_schema_length}, {fk_table, fk_table_length});
        });
    });
}

SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT handle, SQLWCHAR* pk_catalog, SQLSMALLINT pk_catalog_length,
                                  SQLWCHAR* pk_schema, SQLSMALLINT pk_schema_length, SQLWCHAR* pk_table,
                                  SQLSMALLINT pk_table_length, SQLWCHAR* fk_catalog, SQLSMALLINT fk_catalog_length,
                                  SQLWCHAR* fk_schema, SQLSMALLINT fk_schema_length, SQLWCHAR* fk_table,
                                  SQLSMALLINT fk_table_length) {
    return traced_call("SQLForeignKeysW", handle, trace_text(pk_catalog, pk_catalog_length), pk_catalog_length,
                       trace_text(pk_schema, pk_schema_length), pk_schema_length, trace_text(pk_table, pk_table_length),
                       pk_table_length, trace_text(fk_catalog, fk_catalog_length), fk_catalog_length,
                       trace_text(fk_schema, fk_schema_length), fk_schema_length, trace_text(fk_table, fk_table_length),
                       fk_table_length)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLFOREIGNKEYS, [&](STMT* s) {
            // Six conversions, one for each name, all freed together when the body returns. A null
            // table name stays null through arg(), which the both-missing test in foreign_keys
            // needs.
            Wide pc(pk_catalog, pk_catalog_length), ps(pk_schema, pk_schema_length), pt(pk_table, pk_table_length);
            Wide fc(fk_catalog, fk_catalog_length), fs(fk_schema, fk_schema_length), ft(fk_table, fk_table_length);
            return foreign_keys(s, pc.arg(), ps.arg(), pt.arg(), fc.arg(), fs.arg(), ft.arg());
        });
    });
}

// The parameter order is ODBC's, with the identifier type ahead of the names; special_columns
// checks the codes and sorts them into numbers[].
SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT handle, SQLUSMALLINT identifier, SQLCHAR* catalog,
                                    SQLSMALLINT catalog_length, SQLCHAR* schema, SQLSMALLINT schema_length,
                                    SQLCHAR* table, SQLSMALLINT table_length, SQLUSMALLINT scope,
                                    SQLUSMALLINT nullable) {
    return traced_call("SQLSpecialColumns", handle, identifier, trace_text(catalog, catalog_length), catalog_length,
                       trace_text(schema, schema_length), schema_length, trace_text(table, table_length), table_length,
                       scope, nullable)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLSPECIALCOLUMNS, [&](STMT* s) {
            return special_columns(s, identifier, {catalog, catalog_length}, {schema, schema_length},
                                   {table, table_length}, scope, nullable);
        });
    });
}

SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT handle, SQLUSMALLINT identifier, SQLWCHAR* catalog,
                                     SQLSMALLINT catalog_length, SQLWCHAR* schema, SQLSMALLINT schema_length,
                                     SQLWCHAR* table, SQLSMALLINT table_length, SQLUSMALLINT scope,
                                     SQLUSMALLINT nullable) {
    return traced_call("SQLSpecialColumnsW", handle, identifier, trace_text(catalog, catalog_length), catalog_length,
                       trace_text(schema, schema_length), schema_length, trace_text(table, table_length), table_length,
                       scope, nullable)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLSPECIALCOLUMNS, [&](STMT* s) {
            Wide c(catalog, catalog_length), sc(schema, schema_length), t(table, table_length);
            return special_columns(s, identifier, c.arg(), sc.arg(), t.arg(), scope, nullable);
        });
    });
}

// unique and reserved go on unchecked from here; statistics refuses values out of range with HY100
// and HY101.
SQLRETURN SQL_API SQLStatistics(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length, SQLCHAR* schema,
                                SQLSMALLINT schema_length, SQLCHAR* table, SQLSMALLINT table_length,
                                SQLUSMALLINT unique, SQLUSMALLINT reserved) {
    return traced_call("SQLStatistics", handle, trace_text(catalog, catalog_length), catalog_length,
                       trace_text(schema, schema_length), schema_length, trace_text(table, table_length), table_length,
                       unique, reserved)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLSTATISTICS, [&](STMT* s) {
            return statistics(s, {catalog, catalog_length}, {schema, schema_length}, {table, table_length}, unique,
                              reserved);
        });
    });
}

SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT handle, SQLWCHAR* catalog, SQLSMALLINT catalog_length, SQLWCHAR* schema,
                                 SQLSMALLINT schema_length, SQLWCHAR* table, SQLSMALLINT table_length,
                                 SQLUSMALLINT unique, SQLUSMALLINT reserved) {
    return traced_call("SQLStatisticsW", handle, trace_text(catalog, catalog_length), catalog_length,
                       trace_text(schema, schema_length), schema_length, trace_text(table, table_length), table_length,
                       unique, reserved)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLSTATISTICS, [&](STMT* s) {
            Wide c(catalog, catalog_length), sc(schema, schema_length), t(table, table_length);
            return statistics(s, c.arg(), sc.arg(), t.arg(), unique, reserved);
        });
    });
}

// The procedure name takes the place of the table name: it becomes texts[2], and a quoted one is
// held against result column 3.
SQLRETURN SQL_API SQLProcedures(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length, SQLCHAR* schema,
                                SQLSMALLINT schema_length, SQLCHAR* procedure, SQLSMALLINT procedure_length) {
    return traced_call("SQLProcedures", handle, trace_text(catalog, catalog_length), catalog_length,
                       trace_text(schema, schema_length), schema_length, trace_text(procedure, procedure_length),
                       procedure_length)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLPROCEDURES, [&](STMT* s) {
            return three_names(s, SQL_API_SQLPROCEDURES, {catalog, catalog_length}, {schema, schema_length},
                               {procedure, procedure_length});
        });
    });
}

SQLRETURN SQL_API SQLProceduresW(SQLHSTMT handle, SQLWCHAR* catalog, SQLSMALLINT catalog_length, SQLWCHAR* schema,
                                 SQLSMALLINT schema_length, SQLWCHAR* procedure, SQLSMALLINT procedure_length) {
    return traced_call("SQLProceduresW", handle, trace_text(catalog, catalog_length), catalog_length,
                       trace_text(schema, schema_length), schema_length, trace_text(procedure, procedure_length),
                       procedure_length)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLPROCEDURES, [&](STMT* s) {
            Wide c(catalog, catalog_length), sc(schema, schema_length), p(procedure, procedure_length);
            return three_names(s, SQL_API_SQLPROCEDURES, c.arg(), sc.arg(), p.arg());
        });
    });
}

// Goes through columns with the procedure as third name and the parameter name as fourth. Both are
// search patterns, so as identifiers both are escaped.
SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT handle, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                                      SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* procedure,
                                      SQLSMALLINT procedure_length, SQLCHAR* column, SQLSMALLINT column_length) {
    return traced_call("SQLProcedureColumns", handle, trace_text(catalog, catalog_length), catalog_length,
                       trace_text(schema, schema_length), schema_length, trace_text(procedure, procedure_length),
                       procedure_length, trace_text(column, column_length), column_length)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLPROCEDURECOLUMNS, [&](STMT* s) {
            return columns(s, SQL_API_SQLPROCEDURECOLUMNS, {catalog, catalog_length}, {schema, schema_length},
                           {procedure, procedure_length}, {column, column_length});
        });
    });
}

SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT handle, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                                       SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* procedure,
                                       SQLSMALLINT procedure_length, SQLWCHAR* column, SQLSMALLINT column_length) {
    return traced_call("SQLProcedureColumnsW", handle, trace_text(catalog, catalog_length), catalog_length,
                       trace_text(schema, schema_length), schema_length, trace_text(procedure, procedure_length),
                       procedure_length, trace_text(column, column_length), column_length)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLPROCEDURECOLUMNS, [&](STMT* s) {
            Wide c(catalog, catalog_length), sc(schema, schema_length), p(procedure, procedure_length);
            Wide co(column, column_length);
            return columns(s, SQL_API_SQLPROCEDURECOLUMNS, c.arg(), sc.arg(), p.arg(), co.arg());
        });
    });
}

// sql_type is signed because many ODBC type codes are negative, SQL_GUID among them; type_info
// sorts out what is no type.
SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT handle, SQLSMALLINT sql_type) {
    return traced_call("SQLGetTypeInfo", handle, sql_type)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLGETTYPEINFO, [&](STMT* s) { return type_info(s, sql_type); });
    });
}

// With no text to convert, the body is the same as the narrow one's; just the name in the trace
// differs.
SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT handle, SQLSMALLINT sql_type) {
    return traced_call("SQLGetTypeInfoW", handle, sql_type)([&]() -> SQLRETURN {
        return catalog_frame(handle, SQL_API_SQLGETTYPEINFO, [&](STMT* s) { return type_info(s, sql_type); });
    });
}

}  // extern "C"
