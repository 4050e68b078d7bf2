// Definition statements: CREATE TABLE, ALTER TABLE ADD and DROP, CREATE and
// DROP INDEX, DROP TABLE, validated into records for the DDL runners.
#include <cstring>

#include "frame/handles.h"
#include "sql/validator_internal.h"
#include "support/diag.h"
#include "support/strcopy.h"

namespace {

// Longest column name accepted, in bytes: 127 pass, 128 are refused.
enum { NAME_LIMIT = 127 };

// Looks a table up: 4 is 42S02 (with message, when given, in place of the
// standard one), a link failure leaves with the link's diagnostic.
void look_up(VALIDATE_CTX* ctx, const QUALIFIED_NAME* name, DAL_TABLEINFO* info, const char* message = nullptr) {
    // Counted before the call, so that afterwards it can be seen whether the link posted a
    // diagnostic of its own.
    int before = DiagRecordCount(vdiag(ctx));
    DAL_RESULT r = vtable_info(ctx, extract_link(name), SQL_NTS, extract_catalog(name), SQL_NTS,
                               extract_schema(name), SQL_NTS, extract_name(name), SQL_NTS, info);
    if (r == DAL_OK || r == DAL_INFO) {
        // A negative count is brought to 0, because read_rows sizes an array by it and loops run
        // up to it.
        if (info->column_count < 0) info->column_count = 0;
        return;
    }
    if (r == DAL_NOT_FOUND) {
        // The message goes through "%s" and the call does not return, so the standard message is
        // posted only when none was given.
        if (message) validate_iso_error(ctx, "42S02", "%s", message);
        validate_table_not_found(ctx, name);
    }
    // An unchanged count means the link failed silently; a general message is posted so that the
    // caller does not get an error without a diagnostic.
    if (DiagRecordCount(vdiag(ctx)) == before)
        validate_iso_error(ctx, "HY000", "General error: %s", "error in DALGetTableInfo");
    validate_link_error(ctx);
}

// Column rows of a looked-up table; the result is returned (0 or 1 success).
DAL_COLUMNINFO* read_rows(VALIDATE_CTX* ctx, DAL_TABLEINFO* info, DAL_RESULT* result) {
    // The table must have been looked up first, since its column count sizes the array. A count of
    // 0 skips the link and reports DAL_OK. Failure is not raised here: callers must test the
    // result before they trust the rows.
    auto* rows = varray<DAL_COLUMNINFO>(ctx, info->column_count);
    *result = info->column_count > 0
                  ? vcolumn_info(ctx, info->catalog, SQL_NTS, info->schema, SQL_NTS, info->table,
                                 SQL_NTS, info->column_count, rows, info)
                  : DAL_OK;
    return rows;
}

// Returns the zero-based row, or -1 when the name is missing or matches none. With
// honour_delimited false, a delimited name is compared as if it were written without quotes.
int32_t find_row(const DAL_COLUMNINFO* rows, int32_t count, const IDENTIFIER* name, bool honour_delimited) {
    if (!name || !name->text) return -1;
    for (int32_t i = 0; i < count; ++i)
        if (names_equal(rows[i].column, name->text, honour_delimited && name->delimited)) return i;
    return -1;
}

// Each target must have room for DAL_NAME_SIZE bytes. A part that was not written becomes an empty
// string, so the record holds no stale or null names.
void copy_name_parts(const QUALIFIED_NAME* name, char* catalog, char* schema, char* table) {
    copy_fixed(catalog, DAL_NAME_SIZE, extract_catalog(name) ? extract_catalog(name) : "");
    copy_fixed(schema, DAL_NAME_SIZE, extract_schema(name) ? extract_schema(name) : "");
    copy_fixed(table, DAL_NAME_SIZE, extract_name(name) ? extract_name(name) : "");
}

// Builds the record from the name and type alone. column_constraints runs afterwards and may
// override what is set here.
COLUMN_DEF_RECORD* column_definition(VALIDATE_CTX* ctx, const COLUMN_DEF_NODE* def) {
    const char* name = def->column && def->column->text ? def->column->text : "";
    if (std::strlen(name) > NAME_LIMIT) validate_distinct_error(ctx, "HY000", "Column name exceeds limits");
    auto* c = vnew<COLUMN_DEF_RECORD>(ctx, VK_COLUMN_DEF);
    c->name = vstrdup(ctx, name);
    // Position 0 is a real column, so -1 stands for "no referenced column".
    c->ref_column = -1;
    c->increment = 1;
    if (const DATA_TYPE_NODE* t = def->type) {
        c->sql_type = t->sql_type;
        c->length = t->length;
        c->attribute = t->is_signed;
        // A precision and scale written out take precedence. Only without them does an interval
        // type get its precision from the length and its scale from the fractional seconds.
        if (t->prec_scale) {
            c->precision = t->prec_scale->precision;
            c->scale = t->prec_scale->scale;
        } else if (t->sql_type >= SQL_INTERVAL_YEAR && t->sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) {
            c->precision = t->length;
            c->scale = t->frac_precision;
        }
        // Identity through the type starts at 0 in steps of 1; an auto-increment constraint
        // handled later replaces both values.
        if (t->auto_increment) {
            c->identity = 1;
            c->seed = 0;
            c->increment = 1;
        }
    }
    return c;
}

// Gives the text of a character literal and null for anything else. Callers test it before
// vstrdup, which would turn null into an empty string.
const char* value_text(const VALUE* v) { return v && v->type == VT_CHAR && v->data.s ? v->data.s : nullptr; }

// Column constraints; all of them for CREATE TABLE, the value-shaping ones
// for ALTER TABLE ADD.
void column_constraints(VALIDATE_CTX* ctx, const COLUMN_DEF_NODE* def, COLUMN_DEF_RECORD* c, CREATE_TABLE_RECORD* table,
                        bool* primary_key_seen) {
    // A null table means ALTER TABLE ADD: the cases that need a table record are then passed over
    // without an error.
    for (void* x : ListItems(list_of(def->constraints))) {
        auto* k = node_as<COLUMN_CONSTRAINT_NODE>(x);
        switch (k->constraint) {
            case CC_NOT_NULL:
                c->not_null = 1;
                break;
            case CC_DEFAULT:
                c->default_value = k->default_value;
                break;
            case CC_AUTO_INCREMENT:
                c->identity = 1;
                c->seed = k->seed;
                c->increment = k->step;
                break;
            case CC_UNIQUE:
                if (table) {
                    auto* u = vnew<DDL_CONSTRAINT>(ctx, NODE_TABLE_CONSTRAINT);
                    // The kind is kept as a number: 1 for UNIQUE and 3 for CHECK, the same in the
                    // table-level code below.
                    u->constraint = 1;
                    // A column constraint covers just its own column, so the list holds one entry,
                    // shared with the table's column list.
                    u->columns = vappend(ctx, nullptr, c);
                    table->constraints = vappend(ctx, table->constraints, u);
                }
                break;
            case CC_PRIMARY_KEY:
                if (table) {
                    // The flag belongs to the caller, because this function runs once per column.
                    // With A INT PRIMARY KEY, B INT PRIMARY KEY the error comes at B; a key over
                    // several columns is written as a table constraint.
                    if (*primary_key_seen)
                        validate_distinct_error(ctx, "HY000", "Column constraint primary key on more than one column");
                    *primary_key_seen = true;
                    c->on_key = k->on_key;
                    table->on_key = k->on_key;
                    table->primary_key = vappend(ctx, nullptr, c);
                }
                break;
            case CC_CHECK:
                if (table) {
                    auto* u = vnew<DDL_CONSTRAINT>(ctx, NODE_TABLE_CONSTRAINT);
                    u->constraint = 3;
                    u->condition = k->check;
                    table->constraints = vappend(ctx, table->constraints, u);
                }
                break;
            case CC_REFERENCES:
                if (table) {
                    // The referenced table must exist already; the lookup throws if it does not,
                    // so reference is set only for a table that was found.
                    look_up(ctx, k->ref_table, &c->ref_table, "Base table or view in reference does not exist");
                    c->reference = 1;
                    // When only the table is named, ref_column keeps its -1 and no rows are read.
                    if (k->ref_column) {
                        DAL_RESULT r;
                        c->ref_columns = read_rows(ctx, &c->ref_table, &r);
                        int32_t i = -1;
                        // The read result is part of the loop condition: after a failed read the
                        // rows are not looked at, i stays -1 and the error below is raised.
                        for (int32_t j = 0; (r == DAL_OK || r == DAL_INFO) && j < c->ref_table.column_count; ++j)
                            if (names_equal(c->ref_columns[j].column, k->ref_column->text, k->ref_column->delimited)) {
                                i = j;
                                break;
                            }
                        if (i < 0) validate_iso_error(ctx, "42S22", "%s", "Column in reference does not exist");
                        c->ref_column = i;
                    }
                }
                break;
            case CC_AS:
                // A value that is not a character literal is ignored, not refused.
                if (table && value_text(k->as_text)) c->as_text = vstrdup(ctx, value_text(k->as_text));
                break;
            default:
                break;
        }
    }
}

// Searches only the columns defined by this statement and returns the record itself, so
// constraints and the column list point to the same object.
COLUMN_DEF_RECORD* find_definition(LIST* defs, const IDENTIFIER* name) {
    for (void* x : ListItems(defs)) {
        auto* d = static_cast<COLUMN_DEF_RECORD*>(x);
        if (names_equal(d->name, name->text, name->delimited)) return d;
    }
    return nullptr;
}

// Builds the record from the statement's text and asks the link only whether the name is free.
// Columns are collected before table constraints, which refer to them.
void validate_create_table(CREATE_TABLE_NODE* n, VALIDATE_CTX* ctx) {
    check_names(n->table, ctx);
    auto* rec = vnew<CREATE_TABLE_RECORD>(ctx, VK_CREATE_TABLE);
    ctx->current = reinterpret_cast<NODE*>(rec);
    copy_name_parts(n->table, rec->info.catalog, rec->info.schema, rec->info.table);
    copy_fixed(rec->info.link_name, DAL_NAME_SIZE, extract_link(n->table) ? extract_link(n->table) : "");
    // Only the lookup's outcome matters, so its details go into a scratch structure and do not
    // overwrite the names just copied into the record.
    DAL_TABLEINFO scratch{};
    int before = DiagRecordCount(vdiag(ctx));
    DAL_RESULT r = vtable_info(ctx, extract_link(n->table), SQL_NTS, extract_catalog(n->table), SQL_NTS,
                               extract_schema(n->table), SQL_NTS, extract_name(n->table), SQL_NTS, &scratch);
    // The test is turned round here: finding the table is the error.
    if (r == DAL_OK || r == DAL_INFO) validate_iso_error(ctx, "42S01", "%s", "Base table or view already exists");
    // Only a clear "not found" lets the statement go on. With any other failure it is unknown
    // whether the table exists.
    if (r != DAL_NOT_FOUND) {
        if (DiagRecordCount(vdiag(ctx)) == before)
            validate_iso_error(ctx, "HY000", "General error: %s", "error in DALGetTableInfo");
        validate_link_error(ctx);
    }
    bool primary_key_seen = false;
    // First pass: columns only. The constraints wait for the second pass, so PRIMARY KEY (B) may
    // stand before the definition of B.
    for (void* x : ListItems(list_of(n->elements))) {
        auto* e = node_as<TABLE_ELEMENT_NODE>(x);
        if (!e->column) continue;
        COLUMN_DEF_RECORD* c = column_definition(ctx, e->column);
        column_constraints(ctx, e->column, c, rec, &primary_key_seen);
        rec->columns = vappend(ctx, rec->columns, c);
    }
    for (void* x : ListItems(list_of(n->elements))) {
        auto* e = node_as<TABLE_ELEMENT_NODE>(x);
        const TABLE_CONSTRAINT_NODE* k = e->constraint;
        if (!k) continue;
        if (k->constraint == TC_PRIMARY_KEY || k->constraint == TC_UNIQUE) {
            // u is null for PRIMARY KEY, and the rest of this branch uses that to choose between
            // the constraint list and the table's key.
            auto* u = k->constraint == TC_UNIQUE ? vnew<DDL_CONSTRAINT>(ctx, NODE_TABLE_CONSTRAINT) : nullptr;
            if (u) u->constraint = 1;
            for (void* y : ListItems(list_of(k->columns))) {
                // Each name must match a column collected in the first pass; the lists then hold
                // those column records, not the identifiers.
                COLUMN_DEF_RECORD* d = find_definition(rec->columns, node_as<IDENTIFIER>(y));
                if (!d)
                    validate_distinct_error(ctx, "HY000",
                                            u ? "UNIQUE column not in table" : "Primary key column not in table");
                if (u) u->columns = vappend(ctx, u->columns, d);
                else rec->primary_key = vappend(ctx, rec->primary_key, d);
            }
            if (u) rec->constraints = vappend(ctx, rec->constraints, u);
            else rec->on_key = k->on_key;
        } else if (k->constraint == TC_CHECK) {
            auto* u = vnew<DDL_CONSTRAINT>(ctx, NODE_TABLE_CONSTRAINT);
            // The condition is attached as parsed; nothing in it is resolved here.
            u->constraint = 3;
            u->condition = k->check;
            rec->constraints = vappend(ctx, rec->constraints, u);
        }
    }
    // Left unset unless ON was given a character literal.
    if (value_text(n->on_text)) rec->location = vstrdup(ctx, value_text(n->on_text));
}

// Needs an existing table: look_up throws otherwise. New columns are described as in CREATE TABLE,
// while key and UNIQUE names are checked against the rows the link returned.
void validate_alter_add(ALTER_ADD_NODE* n, VALIDATE_CTX* ctx) {
    auto* rec = vnew<ALTER_ADD_RECORD>(ctx, VK_ALTER_ADD);
    ctx->current = reinterpret_cast<NODE*>(rec);
    look_up(ctx, n->table, &rec->info);
    DAL_RESULT r;
    rec->rows = read_rows(ctx, &rec->info, &r);
    // A failed read counts as no columns. Adding a plain column still works then, but a constraint
    // that names a column reports it as not in the table.
    int32_t count = (r == DAL_OK || r == DAL_INFO) ? rec->info.column_count : 0;
    for (void* x : ListItems(list_of(n->elements))) {
        const COLUMN_DEF_NODE* def = nullptr;
        const TABLE_CONSTRAINT_NODE* k = nullptr;
        // An element comes either as a bare column definition or wrapped in a table element, which
        // may hold a column, a constraint or both.
        if (node_kind(x) == NODE_COLUMN_DEF) def = node_as<COLUMN_DEF_NODE>(x);
        else if (node_kind(x) == NODE_TABLE_ELEMENT) {
            def = node_as<TABLE_ELEMENT_NODE>(x)->column;
            k = node_as<TABLE_ELEMENT_NODE>(x)->constraint;
        }
        if (def) {
            COLUMN_DEF_RECORD* c = column_definition(ctx, def);
            bool unused = false;
            // The null table limits this to NOT NULL, DEFAULT and auto-increment; the flag only
            // fills the parameter.
            column_constraints(ctx, def, c, nullptr, &unused);
            rec->columns = vappend(ctx, rec->columns, c);
        }
        if (!k) continue;
        if (k->constraint == TC_PRIMARY_KEY) {
            for (void* y : ListItems(list_of(k->columns))) {
                // Searches the table's existing columns, not the ones this statement adds.
                int32_t i = find_row(rec->rows, count, node_as<IDENTIFIER>(y), true);
                if (i < 0) validate_distinct_error(ctx, "HY000", "Primary key column not in table");
                // Points into rec->rows, so the rows must stay in place as long as the record
                // does.
                rec->primary_key = vappend(ctx, rec->primary_key, &rec->rows[i]);
            }
        } else if (k->constraint == TC_UNIQUE) {
            auto* u = vnew<DDL_CONSTRAINT>(ctx, NODE_TABLE_CONSTRAINT);
            u->constraint = 1;
            for (void* y : ListItems(list_of(k->columns))) {
                if (find_row(rec->rows, count, node_as<IDENTIFIER>(y), true) < 0)
                    validate_distinct_error(ctx, "HY000", "UNIQUE column not in table");
                // Holds the parsed identifiers, where CREATE TABLE puts column records in the same
                // list. Whoever reads the list has to know which statement built it.
                u->columns = vappend(ctx, u->columns, y);
            }
            rec->constraints = vappend(ctx, rec->constraints, u);
        } else if (k->constraint == TC_CHECK) {
            auto* u = vnew<DDL_CONSTRAINT>(ctx, NODE_TABLE_CONSTRAINT);
            u->constraint = 3;
            u->condition = k->check;
            rec->constraints = vappend(ctx, rec->constraints, u);
        }
    }
}

// Finds the column among the table's rows and records both its name and its position.
void validate_alter_drop(ALTER_DROP_NODE* n, VALIDATE_CTX* ctx) {
    // Clears what an earlier expression may have left in the context.
    ctx->in_select_list = ctx->in_having = ctx->aggregate_seen = 0;
    auto* rec = vnew<ALTER_DROP_RECORD>(ctx, VK_ALTER_DROP);
    ctx->current = reinterpret_cast<NODE*>(rec);
    look_up(ctx, n->table, &rec->info);
    DAL_RESULT r;
    rec->rows = read_rows(ctx, &rec->info, &r);
    // After a failed read nothing can be found, so the statement ends with "Column not found"
    // below.
    int32_t count = (r == DAL_OK || r == DAL_INFO) ? rec->info.column_count : 0;
    int32_t i = find_row(rec->rows, count, n->column, true);
    if (i < 0)
        validate_iso_error(ctx, "42S22", "Column %s not found in table %s",
                           n->column && n->column->text ? n->column->text : "", create_name(n->table).c_str());
    // Takes the spelling the link reported, not the one typed in the statement.
    rec->column = vstrdup(ctx, rec->rows[i].column);
    // One-based: the third column is found at i = 2 and recorded as 3.
    rec->column_number = i + 1;
    rec->drop_behaviour = n->drop_behaviour;
}

// The table is looked up before the index name is checked, so when both are wrong the table's
// error is the one reported.
void validate_create_index(CREATE_INDEX_NODE* n, VALIDATE_CTX* ctx) {
    auto* rec = vnew<CREATE_INDEX_RECORD>(ctx, VK_CREATE_INDEX);
    ctx->current = reinterpret_cast<NODE*>(rec);
    look_up(ctx, n->table, &rec->info);
    check_names(n->index, ctx);
    copy_name_parts(n->index, rec->catalog, rec->schema, rec->name);
    rec->unique = n->unique;
    DAL_RESULT r;
    rec->rows = read_rows(ctx, &rec->info, &r);
    // Every index column needs its row, so a failed read ends the statement here, while ALTER
    // TABLE carries on with no columns.
    if (r != DAL_OK && r != DAL_INFO) validate_link_error(ctx);
    for (void* x : ListItems(list_of(n->columns))) {
        auto* ic = node_as<INDEX_COLUMN_NODE>(x);
        // Quotes around the name are disregarded here, unlike in ALTER TABLE.
        int32_t i = find_row(rec->rows, rec->info.column_count, ic->column, false);
        if (i < 0) validate_distinct_error(ctx, "42S22", "Column not found");
        auto* c = vnew<INDEX_COLUMN_RECORD>(ctx, VK_INDEX_COLUMN);
        // Refers to the row inside rec->rows and copies nothing; the order of the list is the
        // order of the columns in the index.
        c->column = &rec->rows[i];
        c->order = ic->order;
        rec->columns = vappend(ctx, rec->columns, c);
    }
    rec->on_key = n->on_key;
}

// The index itself is not looked up: only its table is verified, and a missing index is left for
// the later steps to discover.
void validate_drop_index(DROP_INDEX_NODE* n, VALIDATE_CTX* ctx) {
    auto* rec = vnew<DROP_INDEX_RECORD>(ctx, VK_DROP_INDEX);
    ctx->current = reinterpret_cast<NODE*>(rec);
    check_names(n->index, ctx);
    copy_name_parts(n->index, rec->catalog, rec->schema, rec->name);
    // Tested before look_up, which would otherwise be called without a table name.
    if (!n->table || !extract_name(n->table))
        validate_iso_error(ctx, "HY000", "General error: %s", "Tablename must be specified to drop a index");
    look_up(ctx, n->table, &rec->info);
}

// The lookup ensures that the table exists and leaves its details in the record for the runner.
void validate_drop_table(DROP_TABLE_NODE* n, VALIDATE_CTX* ctx) {
    auto* rec = vnew<DROP_TABLE_RECORD>(ctx, VK_DROP_TABLE);
    ctx->current = reinterpret_cast<NODE*>(rec);
    look_up(ctx, n->table, &rec->info);
    rec->drop_behaviour = n->drop_behaviour;
}

}  // namespace

// Kinds that are not definition statements give 0, the code validate_statement also uses for
// statements without one of their own.
int validate_ddl_function_code(int32_t kind) {
    switch (kind) {
        case NODE_ALTER_ADD:
        case NODE_ALTER_DROP:
            return SQL_DIAG_ALTER_TABLE;
        case NODE_CREATE_INDEX:
            return SQL_DIAG_CREATE_INDEX;
        case NODE_CREATE_TABLE:
            return SQL_DIAG_CREATE_TABLE;
        case NODE_DROP_INDEX:
            return SQL_DIAG_DROP_INDEX;
        case NODE_DROP_TABLE:
            return SQL_DIAG_DROP_TABLE;
        default:
            return 0;
    }
}

// Each branch leaves its record in ctx->current, where sql92_validate picks it up. An unexpected
// kind raises an error, so no statement passes without a record.
void validate_ddl(NODE* node, VALIDATE_CTX* ctx) {
    switch (node_kind(node)) {
        case NODE_CREATE_TABLE:
            validate_create_table(node_as<CREATE_TABLE_NODE>(node), ctx);
            break;
        case NODE_ALTER_ADD:
            validate_alter_add(node_as<ALTER_ADD_NODE>(node), ctx);
            break;
        case NODE_ALTER_DROP:
            validate_alter_drop(node_as<ALTER_DROP_NODE>(node), ctx);
            break;
        case NODE_CREATE_INDEX:
            validate_create_index(node_as<CREATE_INDEX_NODE>(node), ctx);
            break;
        case NODE_DROP_INDEX:
            validate_drop_index(node_as<DROP_INDEX_NODE>(node), ctx);
            break;
        case NODE_DROP_TABLE:
            validate_drop_table(node_as<DROP_TABLE_NODE>(node), ctx);
            break;
        default:
            validate_general_error(ctx, "UNKNOWN STMT statement not supported");
    }
}
