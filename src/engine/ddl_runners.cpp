// The definition, control and transaction runners. Each turns its validated
// record into the argument records of one link operation, hands them to the
// multiplexor on an iterator of its own and maps the result: 0 and 1 are
// returned as they are, anything else is -1 with the link's or the
// multiplexor's diagnostic. No link of this driver creates or drops tables
// or indexes: the SugarCRM link refuses with its own message.
#include <cstring>
#include <vector>

#include "dal/dal.h"
#include "dal/views.h"
#include "engine/execution.h"
#include "engine/runners.h"
#include "sql/parser.h"
#include "support/diag.h"
#include "support/strcopy.h"

namespace {

// Returns -1 so that a runner can post the error and leave in one return statement. The text is
// handed over as an argument of the format, so percent signs in it are printed as they are.
int post_general(STMT* s, const char* text) {
    SetReturnCode(s->diag, SQL_ERROR);
    PostError(s->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY000", "General error: %s", text);
    return -1;
}

// Keeps the success-with-information result apart from plain success; every other code a link may
// return collapses to -1.
int link_result(DAL_RESULT r) { return r == DAL_OK || r == DAL_INFO ? r : -1; }

// A null text leaves the field as it was, so callers pass zeroed records and a missing name
// arrives as an empty string. The field must hold DAL_NAME_SIZE bytes; a longer name is cut to
// fit, with its terminating NUL.
void copy_name(char* field, const char* text) {
    if (!text) return;
    std::snprintf(field, DAL_NAME_SIZE, "%s", text);
}

// The column record of a column definition (no identity, no AS text: those
// are added by the caller where they apply).
DDL_COLUMN column_record(const COLUMN_DEF_RECORD* def) {
    DDL_COLUMN c{};
    copy_name(c.name, def->name);
    c.sql_type = def->sql_type;
    c.length = def->length;
    c.precision = def->precision;
    c.scale = def->scale;
    // This is still the unevaluated default expression. run_create_table replaces it with a
    // computed value before the link sees it.
    c.default_value = def->default_value;
    c.attribute = def->attribute;
    c.not_null = def->not_null;
    return c;
}

// Runs one link operation on an iterator of its own.
template <class Operation>
int with_iterator(STMT* s, Operation&& operation) {
    // The iterator lives for this one operation and is closed whether the operation succeeds or
    // fails. When none can be opened, the operation is not run and the result is -1.
    DAL_ITERATOR* it = DALOpenIterator(s, s->dbc->dal);
    if (!it) return -1;
    DAL_RESULT r = operation(it);
    DALCloseIterator(it);
    return link_result(r);
}

// The cast is sound only because the node's kind is compared first, so Record and kind must be
// given as a matching pair. Another kind gives nullptr, which the runners report as an error.
template <class Record>
Record* record_of(STMT* s, int kind) {
    NODE* n = current_validated_of(s);
    return node_kind(n) == kind ? reinterpret_cast<Record*>(n) : nullptr;
}

// Released values of evaluated defaults.
struct DefaultValues {
    // Must be the pool the values were evaluated in, since the destructor gives them back to it on
    // every way out, including a failure halfway through the defaults.
    MEM_HANDLE pool;
    std::vector<VALUE*> values;
    ~DefaultValues() {
        for (VALUE* v : values) release_value(pool, v);
    }
};

}  // namespace

// Builds columns, key columns and constraint items first, then evaluates the defaults and makes a
// single link call. The vectors own what the argument records point to, so they have to outlive
// that call.
int run_create_table(STMT* s) {
    auto* rec = record_of<CREATE_TABLE_RECORD>(s, VK_CREATE_TABLE);
    if (!rec) return post_general(s, "CREATE TABLE record expected");
    SetDynamicFunction(s->diag, 77);
    std::vector<DDL_COLUMN> columns;
    for (void* item : ListItems(rec->columns)) {
        auto* def = static_cast<COLUMN_DEF_RECORD*>(item);
        DDL_COLUMN c = column_record(def);
        c.seed = def->seed;
        c.increment = def->increment;
        c.as_text = def->as_text;
        columns.push_back(c);
    }
    std::vector<DDL_COLUMN> keys;
    for (void* item : ListItems(rec->primary_key)) {
        // Key columns are full copies of their definitions, each carrying the key's conflict
        // setting. Identity and AS text stay zero here.
        DDL_COLUMN c = column_record(static_cast<COLUMN_DEF_RECORD*>(item));
        c.on_key = rec->on_key;
        keys.push_back(c);
    }
    // Storage for what the UNIQUE and CHECK items refer to, one entry per item of that kind, in
    // the order of the constraint list.
    std::vector<std::vector<DDL_COLUMN>> unique_columns;
    std::vector<std::string> check_texts;
    std::vector<DDL_ITEM> items;
    for (void* item : ListItems(rec->constraints)) {
        auto* constraint = static_cast<DDL_CONSTRAINT*>(item);
        DDL_ITEM d{};
        d.kind = constraint->constraint;
        if (constraint->constraint == DDL_ITEM_UNIQUE) {
            unique_columns.emplace_back();
            for (void* c : ListItems(constraint->columns))
                unique_columns.back().push_back(column_record(static_cast<COLUMN_DEF_RECORD*>(c)));
        } else if (constraint->constraint == DDL_ITEM_CHECK) {
            check_texts.push_back(sql92_expression_text(constraint->condition));
        }
        // Constraints of other kinds are passed on with their kind alone.
        items.push_back(d);
    }
    // Pointers into the vectors are taken once they no longer grow.
    size_t u = 0, k = 0;
    // The counters u and k pair each item with its storage by order of appearance. For CHECK,
    // UNIQUE, CHECK the items receive check_texts[0], unique_columns[0] and check_texts[1]. Adding
    // to either storage vector without adding an item would shift the pairs.
    for (DDL_ITEM& d : items) {
        if (d.kind == DDL_ITEM_UNIQUE) {
            d.column_count = static_cast<int32_t>(unique_columns[u].size());
            d.columns = unique_columns[u].data();
            ++u;
        } else if (d.kind == DDL_ITEM_CHECK) {
            d.check_text = check_texts[k++].c_str();
        }
    }
    if (rec->location) items.push_back(DDL_ITEM{DDL_ITEM_LOCATION, 0, nullptr, nullptr, rec->location, 0});
    if (rec->on_key > 0) items.push_back(DDL_ITEM{DDL_ITEM_ON_KEY, 0, nullptr, nullptr, nullptr, rec->on_key});
    // The first item also carries the table-wide location and conflict setting, whatever its kind.
    // With one CHECK and on_key 2, the list is CHECK then ON_KEY, and both hold 2.
    if (!items.empty()) {
        items.front().location = rec->location;
        items.front().on_key = rec->on_key;
    }

    return with_iterator(s, [&](DAL_ITERATOR* it) -> DAL_RESULT {
        // Declared inside the operation so that the values last through the link call and are
        // released before the iterator is closed. The pointers in columns are stale after that.
        DefaultValues defaults{s->stmt_pool, {}};
        for (DDL_COLUMN& c : columns) {
            if (!c.default_value) continue;
            VALUE* v = cb_eval_expression(c.default_value, s->stmt_pool, s);
            // One default that cannot be evaluated ends the statement before the link is asked to
            // create anything.
            if (!v) return DAL_ERROR;
            // Recorded before further work, so a later default that fails still gets this one
            // released.
            defaults.values.push_back(v);
            c.default_value = v;
        }
        return DALCreateTable(it, &rec->info, static_cast<int32_t>(columns.size()), columns.data(),
                              static_cast<int32_t>(keys.size()), keys.data(), static_cast<int32_t>(items.size()),
                              items.data());
    });
}

// Runs up to two link operations, each on its own iterator: columns first, then the primary key,
// which may name a column just added. A failure on the columns skips the key. The result is that
// of the last operation run, or 0 when both lists are empty.
int run_alter_add(STMT* s) {
    auto* rec = record_of<ALTER_ADD_RECORD>(s, VK_ALTER_ADD);
    if (!rec) return post_general(s, "ALTER TABLE record expected");
    // One flag for the whole statement: any entry in the constraint list marks each added column
    // as unique.
    const int unique = ListCount(rec->constraints) > 0 ? 1 : 0;
    int result = 0;
    std::vector<DDL_COLUMN> columns;
    for (void* item : ListItems(rec->columns)) {
        auto* def = static_cast<COLUMN_DEF_RECORD*>(item);
        DDL_COLUMN c = column_record(def);
        c.unique = unique;
        c.seed = def->seed;
        c.increment = def->increment;
        columns.push_back(c);
    }
    if (!columns.empty()) {
        result = with_iterator(s, [&](DAL_ITERATOR* it) {
            return DALAddColumn(it, &rec->info, static_cast<int32_t>(columns.size()), columns.data());
        });
        if (result == -1) return -1;
    }
    std::vector<DDL_COLUMN> keys;
    for (void* item : ListItems(rec->primary_key)) {
        DDL_COLUMN c{};
        // The key list here holds column descriptions, not the column definitions run_create_table
        // finds in its list, so only the name is filled in and the other fields stay zero.
        copy_name(c.name, static_cast<DAL_COLUMNINFO*>(item)->column);
        keys.push_back(c);
    }
    if (!keys.empty()) {
        result = with_iterator(s, [&](DAL_ITERATOR* it) {
            return DALAddConstraint(it, &rec->info, static_cast<int32_t>(keys.size()), keys.data(), nullptr,
                                    nullptr);
        });
    }
    return result;
}

int run_alter_drop(STMT* s) {
    auto* rec = record_of<ALTER_DROP_RECORD>(s, VK_ALTER_DROP);
    if (!rec) return post_general(s, "ALTER TABLE record expected");
    return with_iterator(s, [&](DAL_ITERATOR* it) {
        return DALDropColumn(it, &rec->info, rec->column, rec->column_number);
    });
}

int run_create_index(STMT* s) {
    auto* rec = record_of<CREATE_INDEX_RECORD>(s, VK_CREATE_INDEX);
    if (!rec) return post_general(s, "CREATE INDEX record expected");
    SetDynamicFunction(s->diag, -1);
    DDL_INDEX_NAME name{};
    copy_name(name.catalog, rec->catalog);
    copy_name(name.schema, rec->schema);
    copy_name(name.name, rec->name);
    std::vector<DDL_INDEX_COLUMN> columns;
    for (void* item : ListItems(rec->columns)) {
        auto* ic = static_cast<INDEX_COLUMN_RECORD*>(item);
        DDL_INDEX_COLUMN c{};
        // An entry without a column keeps an empty name and ordinal 0.
        if (ic->column) {
            copy_name(c.name, ic->column->column);
            c.ordinal = ic->column->ordinal;
        }
        // Only order 2 means descending; any other value, including an unset 0, gives ascending.
        c.ascending = ic->order == 2 ? 0 : 1;
        c.on_key = rec->on_key;
        columns.push_back(c);
    }
    return with_iterator(s, [&](DAL_ITERATOR* it) {
        // The link's argument has the opposite sense of the record's flag: a unique index passes
        // 0, a non-unique one 1.
        return DALCreateIndex(it, &rec->info, &name, rec->unique ? 0 : 1, static_cast<int32_t>(columns.size()),
                              columns.data());
    });
}

int run_drop_index(STMT* s) {
    auto* rec = record_of<DROP_INDEX_RECORD>(s, VK_DROP_INDEX);
    if (!rec) return post_general(s, "DROP INDEX record expected");
    SetDynamicFunction(s->diag, -2);
    DDL_INDEX_NAME name{};
    copy_name(name.catalog, rec->catalog);
    copy_name(name.schema, rec->schema);
    copy_name(name.name, rec->name);
    return with_iterator(s, [&](DAL_ITERATOR* it) { return DALDropIndex(it, &rec->info, &name); });
}

int run_drop_table(STMT* s) {
    auto* rec = record_of<DROP_TABLE_RECORD>(s, VK_DROP_TABLE);
    if (!rec) return post_general(s, "DROP TABLE record expected");
    SetDynamicFunction(s->diag, 32);
    // Done before the link call, and only for behaviours 0 and 1 of the non-negative values; its
    // outcome does not stop the table from being dropped.
    if (rec->drop_behaviour < 2) drop_matching_view(s, &rec->info);
    return with_iterator(s, [&](DAL_ITERATOR* it) { return DALDropTable(it, &rec->info); });
}

namespace {

// COMMIT and ROLLBACK end the connection's work as SQLEndTran does. Why a
// link refused is posted on the connection; the statement reports it.
int end_transaction(STMT* s, int completion) {
    DIAG_HEADER* connection = s->dbc->diag;
    // Records already on the connection belong to earlier work. Counting them first lets only the
    // new ones be copied: with 2 before and 4 after, records 3 and 4 go to the statement.
    const int before = DiagRecordCount(connection);
    int r = dbc_state_transition(1, s->dbc, SQL_API_SQLENDTRAN, completion);
    if (r == -1) {
        SetReturnCode(s->diag, SQL_ERROR);
        const int after = DiagRecordCount(connection);
        DiagRecordView record;
        for (int i = before + 1; i <= after; ++i)
            if (DiagGetRecord(connection, i, &record))
                PostError(s->diag, record.level, 0, 0, record.native, 0, record.origin.c_str(),
                          record.sqlstate.c_str(), "%s", record.message.c_str());
        // A failure that left no record on the connection still gets a diagnostic, so the
        // statement does not fail silently.
        if (after == before)
            PostError(s->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY001", "%s", "Memory allocation error");
        return -1;
    }
    // Only 1 is kept as success with information; other results that are not -1 become 0.
    return r == 1 ? 1 : 0;
}

}  // namespace

// COMMIT and ROLLBACK differ only in the completion code and read nothing from the validated
// record, so no kind is checked.
int run_commit(STMT* s) { return end_transaction(s, SQL_COMMIT); }
int run_rollback(STMT* s) { return end_transaction(s, SQL_ROLLBACK); }

int run_createuser(STMT* s) {
    auto* rec = record_of<CREATE_USER_RECORD>(s, VK_CREATE_USER);
    if (!rec) return post_general(s, "CREATE USER record expected");
    return with_iterator(s, [&](DAL_ITERATOR* it) {
        return DALCreateUser(it, rec->user, rec->authorization, rec->in);
    });
}

int run_dropuser(STMT* s) {
    auto* rec = record_of<DROP_USER_RECORD>(s, VK_DROP_USER);
    if (!rec) return post_general(s, "DROP USER record expected");
    return with_iterator(s, [&](DAL_ITERATOR* it) { return DALDropUser(it, rec->user, rec->in); });
}

// Statements the validator refuses never reach a runner; a record of their
// kind is refused with the validator's message.
namespace {
// Unlike post_general, the text goes out without the "General error: " prefix.
int refuse(STMT* s, const char* text) {
    post_error(s->diag, "HY000", text);
    return -1;
}
}  // namespace

int run_grant(STMT* s) { return refuse(s, "GRANT not supported at this time"); }
int run_revoke(STMT* s) { return refuse(s, "REVOKE not supported at this time"); }
int run_create_view(STMT* s) { return refuse(s, "Current driver is read only, CREATE VIEW not supported"); }
int run_drop_view(STMT* s) { return refuse(s, "Current driver is read only, DROP VIEW not supported"); }
// The output flag is cleared before the refusal, so the caller reads a defined value even though
// the call fails.
int run_procedure(STMT* s, int* has_result_set) {
    *has_result_set = 0;
    return refuse(s, "Stored procedures not supported in the release");
}
