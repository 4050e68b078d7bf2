// Name utilities of the validator.
#include "sql/names.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "sql/validator_internal.h"

namespace {

const char* part_text(const IDENTIFIER* id) { return (id && text_present(id->text)) ? id->text : nullptr; }

struct NameParts {
    const char* catalog = nullptr;
    const char* schema = nullptr;
    const char* table = nullptr;
};

NameParts parts_of(const NODE* node) {
    NameParts p;
    switch (node_kind(node)) {
        case NODE_QUALIFIED_NAME: {
            auto* q = node_as<QUALIFIED_NAME>(node);
            p.catalog = part_text(q->catalog);
            p.schema = part_text(q->schema);
            p.table = part_text(q->table);
            break;
        }
        case NODE_IDENTIFIER:
            p.table = part_text(node_as<IDENTIFIER>(node));
            break;
        case NODE_COLUMN_REF: {
            auto* c = node_as<COLUMN_REF>(node);
            p.catalog = part_text(c->catalog);
            p.schema = part_text(c->schema);
            p.table = part_text(c->table);
            break;
        }
        default:
            break;
    }
    return p;
}

// 0 equal (both absent, or both present and equal without regard to case).
int compare_part(const char* a, const char* b) {
    if (!a && !b) return 0;
    if (!a || !b) return 1;
    return strcasecmp(a, b) == 0 ? 0 : 1;
}

}  // namespace

const char* extract_link(const QUALIFIED_NAME* n) { return n && n->link ? n->link->text : nullptr; }
const char* extract_catalog(const QUALIFIED_NAME* n) { return n && n->catalog ? n->catalog->text : nullptr; }
const char* extract_schema(const QUALIFIED_NAME* n) { return n && n->schema ? n->schema->text : nullptr; }
const char* extract_name(const QUALIFIED_NAME* n) { return n && n->table ? n->table->text : nullptr; }
int32_t extract_catalog_quoted(const QUALIFIED_NAME* n) { return n && n->catalog ? n->catalog->delimited : 0; }
int32_t extract_schema_quoted(const QUALIFIED_NAME* n) { return n && n->schema ? n->schema->delimited : 0; }
int32_t extract_name_quoted(const QUALIFIED_NAME* n) { return n && n->table ? n->table->delimited : 0; }

PRINTED_NAME create_name(const QUALIFIED_NAME* n) {
    PRINTED_NAME out{};
    const char* link = n ? part_text(n->link) : nullptr;
    const char* catalog = n ? part_text(n->catalog) : nullptr;
    const char* schema = n ? part_text(n->schema) : nullptr;
    const char* table = n ? part_text(n->table) : nullptr;
    if (!table) table = "";
    char* t = out.text;
    const size_t size = sizeof out.text;
    if (link && catalog && schema) std::snprintf(t, size, "%s.%s.%s.%s", link, catalog, schema, table);
    else if (link && catalog) std::snprintf(t, size, "%s.%s..%s", link, catalog, table);
    else if (link && schema) std::snprintf(t, size, "%s..%s.%s", link, schema, table);
    else if (link) std::snprintf(t, size, "%s...%s", link, table);
    else if (catalog && schema) std::snprintf(t, size, "%s.%s.%s", catalog, schema, table);
    else if (catalog) std::snprintf(t, size, "%s..%s", catalog, table);
    else if (schema) std::snprintf(t, size, "%s.%s", schema, table);
    else std::snprintf(t, size, "%s", table);
    return out;
}

int compare_names(const NODE* a, const NODE* b) {
    NameParts pa = parts_of(a), pb = parts_of(b);
    if (compare_part(pa.catalog, pb.catalog)) return 1;
    if (compare_part(pa.schema, pb.schema)) return 1;
    return compare_part(pa.table, pb.table);
}

void check_names(const QUALIFIED_NAME* n, VALIDATE_CTX* ctx) {
    if (!n) return;
    struct {
        const IDENTIFIER* part;
        const char* message;
    } limits[] = {{n->link, "Link name exceeds limit"},
                  {n->catalog, "Catalog name exceeds limit"},
                  {n->schema, "Schema name exceeds limit"},
                  {n->table, "Table name exceeds limit"}};
    for (auto& l : limits)
        if (l.part && l.part->text && std::strlen(l.part->text) >= 128)
            validate_distinct_error(ctx, "HY000", l.message);
}

bool names_equal(const char* a, const char* b, bool exact) {
    if (!a || !b) return false;
    return exact ? std::strcmp(a, b) == 0 : strcasecmp(a, b) == 0;
}
