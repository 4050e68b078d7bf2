// Table replication: a connection may name a replication file whose lines
// pair a source table with a replica table ("source = target"). Every INSERT,
// searched UPDATE and searched DELETE that succeeds on a source table is then
// repeated, with the same values and condition, on each of its replicas;
// positioned changes of a replicated table are refused. A replica must have
// the columns of its source, in the same order, so that a repeated change
// writes the same columns.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/execution.h"
#include "engine/runners.h"
#include "frame/upcalls.h"

namespace {

struct REPLICA_ENTRY {
    DAL_TABLEINFO source;
    DAL_TABLEINFO replica;
    DAL_COLUMNINFO* columns;  // [replica.column_count]
};

void post_connection(DBC* dbc, const char* text) {
    SetReturnCode(dbc->diag, SQL_ERROR);
    PostError(dbc->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY000", "General error: %s", text);
}

int post_statement(STMT* s, const char* text) {
    SetReturnCode(s->diag, SQL_ERROR);
    PostError(s->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY000", "General error: %s", text);
    return -1;
}

std::string trimmed(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

// A name part: one in double quotes is taken up to the closing quote and
// folded to upper case; any other as written.
std::string name_part(const std::string& raw) {
    std::string text = trimmed(raw);
    if (text.empty() || text[0] != '"') return text;
    size_t end = text.find('"', 1);
    std::string inner = text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    for (char& c : inner) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return inner;
}

std::vector<std::string> split_dots(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

struct ReplicaLine {
    std::string link, catalog, schema, table;  // source
    std::string target_catalog, target_schema, target_table;
};

// One line: source (1 to 4 parts) "=" target (1 to 3 parts); false for a
// line that is not such a pair (it is skipped).
bool parse_line(const char* line, ReplicaLine* out) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    std::vector<std::string> source = split_dots(text.substr(0, eq));
    std::vector<std::string> target = split_dots(text.substr(eq + 1));
    if (source.size() > 4 || target.size() > 3) return false;
    auto at = [](const std::vector<std::string>& parts, size_t from_end) -> std::string {
        return parts.size() > from_end ? name_part(parts[parts.size() - 1 - from_end]) : std::string();
    };
    out->table = at(source, 0);
    out->schema = at(source, 1);
    out->catalog = at(source, 2);
    out->link = source.size() == 4 ? trimmed(source[0]) : std::string();
    out->target_table = at(target, 0);
    out->target_schema = at(target, 1);
    out->target_catalog = at(target, 2);
    return !out->table.empty() && !out->target_table.empty();
}

const char* or_none(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

bool find_table(STMT* s, const char* link, const std::string& catalog, const std::string& schema,
                const std::string& table, DAL_TABLEINFO* info) {
    *info = DAL_TABLEINFO{};
    return DALGetTableInfo(s, s->dbc->dal, link, SQL_NTS, or_none(catalog), SQL_NTS, or_none(schema), SQL_NTS,
                           table.c_str(), SQL_NTS, info) == DAL_OK;
}

DAL_COLUMNINFO* read_columns(STMT* s, MEM_HANDLE pool, DAL_TABLEINFO* info) {
    auto* rows = static_cast<DAL_COLUMNINFO*>(
        tv_mem_calloc(pool, sizeof(DAL_COLUMNINFO) * static_cast<size_t>(info->column_count + 1)));
    if (!rows) return nullptr;
    if (info->column_count > 0)
        DALGetColumnInfo(s, s->dbc->dal, info->catalog, SQL_NTS, info->schema, SQL_NTS, info->table, SQL_NTS,
                         info->column_count, rows, info);
    return rows;
}

// A replica takes the source's changes column by column: same keys, same
// columns in the same order.
bool same_shape(const DAL_TABLEINFO& a, const DAL_COLUMNINFO* a_rows, const DAL_TABLEINFO& b,
                const DAL_COLUMNINFO* b_rows) {
    if (a.column_count != b.column_count || a.key_count != b.key_count) return false;
    for (int32_t i = 0; i < a.column_count; ++i)
        if (strcasecmp(a_rows[i].column, b_rows[i].column) != 0) return false;
    return true;
}

REPLICA_ENTRY* make_entry(STMT* s, const ReplicaLine& line) {
    DBC* dbc = s->dbc;
    auto* entry = static_cast<REPLICA_ENTRY*>(tv_mem_calloc(dbc->pool, sizeof(REPLICA_ENTRY)));
    if (!entry) return nullptr;
    if (!find_table(s, or_none(line.link), line.catalog, line.schema, line.table, &entry->source)) return nullptr;
    if (!find_table(s, nullptr, line.target_catalog, line.target_schema, line.target_table, &entry->replica))
        return nullptr;
    entry->columns = read_columns(s, dbc->pool, &entry->replica);
    if (!entry->columns) return nullptr;
    MEM_HANDLE scratch = tv_mem_alloc_handle(dbc->pool);
    if (!scratch) return nullptr;
    DAL_COLUMNINFO* source_rows = read_columns(s, scratch, &entry->source);
    bool fits = source_rows && same_shape(entry->source, source_rows, entry->replica, entry->columns);
    tv_mem_release_handle(scratch);
    return fits ? entry : nullptr;
}

REPLICA_ENTRY* entry_at(LISTPOS pos) { return static_cast<REPLICA_ENTRY*>(ListData(pos)); }

bool same_source(const DAL_TABLEINFO& a, const DAL_TABLEINFO& b) {
    return a.link_index == b.link_index && std::strcmp(a.link_name, b.link_name) == 0 &&
           std::strcmp(a.catalog, b.catalog) == 0 && std::strcmp(a.schema, b.schema) == 0 &&
           std::strcmp(a.table, b.table) == 0;
}

bool has_replicas(DBC* dbc) { return dbc->replicas && ListCount(dbc->replicas) > 0; }

}  // namespace

int init_replication(STMT* s) {
    DBC* dbc = s->dbc;
    dbc->replicas = nullptr;
    if (!dbc->replication_path[0]) return 0;
    FILE* file = std::fopen(dbc->replication_path, "r");
    if (!file) {
        char text[300];
        std::snprintf(text, sizeof text, "Replication failed, unable to open \"%s\"", dbc->replication_path);
        post_connection(dbc, text);
        return -1;
    }
    // Lines are read whole: a long line cut in two would make its tail a
    // line of its own, naming a table nobody asked for.
    char* buffer = nullptr;
    size_t capacity = 0;
    struct Release {
        char** p;
        ~Release() { std::free(*p); }
    } release{&buffer};
    while (getline(&buffer, &capacity, file) >= 0) {
        ReplicaLine line;
        if (!parse_line(buffer, &line)) continue;
        REPLICA_ENTRY* entry = make_entry(s, line);
        if (!entry) {
            char text[600];
            std::snprintf(text, sizeof text, "Replication entry %s -> %s failed", line.table.c_str(),
                          line.target_table.c_str());
            post_connection(dbc, text);
            std::fclose(file);
            return -1;
        }
        dbc->replicas = ListAppend(entry, dbc->replicas, dbc->pool);
    }
    std::fclose(file);
    return 0;
}

int find_replica(DBC* dbc, const DAL_TABLEINFO* table, DAL_TABLEINFO* replica, DAL_COLUMNINFO** columns,
                 int position) {
    if (!has_replicas(dbc)) return 0;
    int index = 0;
    for (LISTPOS pos = ListFirst(dbc->replicas); pos; pos = ListNext(pos)) {
        ++index;
        if (index <= position) continue;
        REPLICA_ENTRY* e = entry_at(pos);
        if (!same_source(e->source, *table)) continue;
        if (replica) *replica = e->replica;
        if (columns) *columns = e->columns;
        return index;
    }
    return 0;
}

bool has_replica(DBC* dbc, const DAL_TABLEINFO* table) {
    return find_replica(dbc, table, nullptr, nullptr, 0) != 0;
}

namespace {

// Runs the change once per replica of `table`; swap puts a replica in place
// of the table (or, with none, puts the table back).
template <class Swap, class Run>
int repeat_on_replicas(STMT* s, int result, const DAL_TABLEINFO& table, const char* failure, Swap&& swap,
                       Run&& run) {
    const SQLLEN own_count = s->row_count;
    int final_result = result;
    int position = 0;
    DAL_TABLEINFO replica;
    DAL_COLUMNINFO* columns = nullptr;
    while ((position = find_replica(s->dbc, &table, &replica, &columns, position)) != 0) {
        swap(&replica, columns);
        int r = run();
        if (r == -1) {
            post_statement(s, failure);
            final_result = -1;
            break;
        }
        if (r == 1) final_result = 1;
    }
    swap(nullptr, nullptr);
    s->row_count = own_count;
    return final_result;
}

// The used flags of the statement's column rows carried over to a replica's
// (the replica's rows are shared by every statement of the connection).
void mark_used(DAL_COLUMNINFO* to, const DAL_COLUMNINFO* from, int32_t count) {
    for (int32_t i = 0; i < count; ++i) to[i].used = from[i].used;
}

}  // namespace

int replicate_insert(STMT* s, int result) {
    if (!has_replicas(s->dbc) || result < 0 || result > 1) return result;
    auto* rec = reinterpret_cast<INSERT_RECORD*>(current_validated_of(s));
    const DAL_TABLEINFO info = rec->info;
    DAL_COLUMNINFO* rows = rec->columns;
    rec->pass_through = 0;
    return repeat_on_replicas(
        s, result, info, "Replicated insert failed",
        [&](DAL_TABLEINFO* replica, DAL_COLUMNINFO* columns) {
            rec->info = replica ? *replica : info;
            rec->columns = replica ? columns : rows;
        },
        [&] { return insert_rows(s, rec); });
}

int replicate_update(STMT* s, int result) {
    if (!has_replicas(s->dbc) || result < 0 || result > 1) return result;
    auto* rec = reinterpret_cast<UPDATE_RECORD*>(current_validated_of(s));
    TABLE_SLOT* slot = rec->keyset->tables[0];
    const DAL_TABLEINFO info = rec->info, slot_info = slot->info;
    DAL_COLUMNINFO* rows = rec->columns;
    DAL_COLUMNINFO* slot_rows = slot->columns;
    rec->pass_through = 0;
    return repeat_on_replicas(
        s, result, info, "Replicated update failed",
        [&](DAL_TABLEINFO* replica, DAL_COLUMNINFO* columns) {
            if (replica) mark_used(columns, slot_rows, replica->column_count);
            rec->info = replica ? *replica : info;
            rec->columns = replica ? columns : rows;
            slot->info = replica ? *replica : slot_info;
            slot->columns = replica ? columns : slot_rows;
        },
        [&] { return update_rows(s, rec); });
}

int replicate_delete(STMT* s, int result) {
    if (!has_replicas(s->dbc) || result < 0 || result > 1) return result;
    auto* rec = reinterpret_cast<DELETE_RECORD*>(current_validated_of(s));
    TABLE_SLOT* slot = rec->keyset->tables[0];
    const DAL_TABLEINFO info = rec->info, slot_info = slot->info;
    DAL_COLUMNINFO* slot_rows = slot->columns;
    rec->pass_through = 0;
    return repeat_on_replicas(
        s, result, info, "Replicated delete failed",
        [&](DAL_TABLEINFO* replica, DAL_COLUMNINFO* columns) {
            if (replica) mark_used(columns, slot_rows, replica->column_count);
            rec->info = replica ? *replica : info;
            slot->info = replica ? *replica : slot_info;
            slot->columns = replica ? columns : slot_rows;
        },
        [&] { return delete_rows(s, rec); });
}

// The frame loads the replicas when a connection's first statement is made
// (frame/upcalls.h).
namespace {

[[maybe_unused]] const bool replica_loader_registered = [] {
    register_replica_loader(init_replication);
    return true;
}();

}  // namespace
