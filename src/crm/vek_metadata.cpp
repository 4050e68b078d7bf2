// Module metadata as tables and columns: the one metadata request made at
// connect, the table list built from it (every usable module a table, every
// field a typed column, plus the static "audit" and "Relationships" tables),
// and the descriptions the validator and the engine read from it.
#include <jansson.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crm/vek.h"
#include "http/response.h"
#include "support/numeric.h"
#include "support/strcopy.h"

namespace {

struct StaticColumn {
    const char* name;
    int32_t size;
    uint32_t flags;
    const char* json_key;
    const char* crm_type;
};

constexpr StaticColumn audit_columns[] = {
    {"parent_id", 36, 0x30, "parent_id", "id"},
    {"module", 128, 0x50, "module", "varchar"},
    {"id", 36, 0, "id", "id"},
    {"date_created", 128, 0, "date_created", "varchar"},
    {"created_by", 128, 0, "created_by", "varchar"},
    {"data_type", 128, 0, "data_type", "varchar"},
    {"after", 1000, 4, "after", "tag"},
    {"field_name", 128, 0, "field_name", "varchar"},
    {"created_by_username", 128, 0, "created_by_username", "varchar"},
    {"event_id", 128, 0, "event_id", "varchar"},
    {"source_link", 1000, 8, "source", "link"},
    {"date_updated", 128, 0, "date_updated", "varchar"},
    {"event_type", 128, 0, "event_type", "varchar"},
    {"before", 1000, 4, "before", "tag"},
};

constexpr StaticColumn relationship_columns[] = {
    {"Name", 64, 0, "name", "varchar"},
    {"DynamicSubpanel", 64, 0, "dynamic_subpanel", "varchar"},
    {"JoinKeyLhs", 64, 0, "join_key_lhs", "varchar"},
    {"JoinKeyRhs", 64, 0, "join_key_rhs", "varchar"},
    {"JoinTable", 64, 0, "join_table", "varchar"},
    {"LhsKey", 64, 0, "lhs_key", "varchar"},
    {"LhsModule", 64, 0, "lhs_module", "varchar"},
    {"LhsTable", 64, 0, "lhs_table", "varchar"},
    {"RelationshipRoleColumn", 64, 0, "relationship_role_column", "varchar"},
    {"RelationshipRoleColumnValue", 64, 0, "relationship_role_column_value", "varchar"},
    {"RelationshipType", 64, 0, "relationship_type", "varchar"},
    {"PrimaryFlagColumn", 64, 0, "primary_flag_column", "varchar"},
    {"PrimaryFlagDefault", 64, 0, "primary_flag_default", "varchar"},
    {"PrimaryFlagSide", 64, 0, "primary_flag_side", "varchar"},
    {"RhsKey", 64, 0, "rhs_key", "varchar"},
    {"RhsModule", 64, 0, "rhs_module", "varchar"},
    {"RhsTable", 64, 0, "rhs_table", "varchar"},
    {"RhsVName", 64, 0, "rhs_vname", "varchar"},
    {"TrueRelationshipType", 64, 0, "true_relationship_type", "varchar"},
    {"UserField", 64, 0, "user_field", "varchar"},
    {"Workflow", 64, 0, "workflow", "varchar"},
};

VEKTABLE static_table(const char* name, const char* path, uint32_t flags, const StaticColumn* columns, size_t n,
                      bool include_links) {
    VEKTABLE t;
    t.name = name;
    t.path = path;
    t.flags = flags;
    for (size_t i = 0; i < n; ++i) {
        if (!include_links && std::strcmp(columns[i].name, "source_link") == 0) continue;
        VEKCOLUMN c;
        c.name = columns[i].name;
        c.sql_type = SQL_VARCHAR;
        c.size = columns[i].size;
        c.flags = columns[i].flags;
        c.json_key = columns[i].json_key;
        c.crm_type = columns[i].crm_type;
        t.columns.push_back(std::move(c));
    }
    t.column_count = static_cast<int32_t>(t.columns.size());
    return t;
}

bool type_in(const char* type, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (std::strcmp(type, n) == 0) return true;
    return false;
}

// The server types of long texts (described as LONGVARCHAR).
bool long_text_type(const char* type) {
    return type_in(type, {"text", "file", "function", "textarea", "html", "image", "json", "link", "longtext",
                          "collection"});
}

// The column type, size and flags of a field, by its server type name
// (compared exactly; the first matching row wins).
void type_field(const VEKCONN* conn, const char* type, VEKCOLUMN* c) {
    c->size = 0;
    c->flags = 0;
    if (std::strcmp(type, "id") == 0) {
        c->sql_type = SQL_VARCHAR;
        c->size = 36;
    } else if (std::strcmp(type, "bool") == 0) {
        c->sql_type = SQL_TINYINT;
    } else if (type_in(type, {"tinyint", "short", "smallint"})) {
        c->sql_type = SQL_SMALLINT;
    } else if (type_in(type, {"datetime", "datetimecombo"})) {
        if (conn->ts_as_varchar) {
            c->sql_type = SQL_VARCHAR;
            c->size = 25;
        } else {
            c->sql_type = SQL_TYPE_TIMESTAMP;
        }
    } else if (std::strcmp(type, "date") == 0) {
        c->sql_type = SQL_TYPE_DATE;
    } else if (std::strcmp(type, "time") == 0) {
        c->sql_type = SQL_TYPE_TIME;
    } else if (type_in(type, {"email", "multienum", "teamset", "tag", "locked_fields"})) {
        // Values arrive as JSON arrays of objects or names: a record's
        // e-mail addresses, chosen options, tags or teams, each a few hundred
        // characters at most, written as JSON text. The server saves them
        // only from an array: they are written back as the array.
        c->sql_type = SQL_VARCHAR;
        c->size = VEK_JSON_ARRAY_SIZE;
        c->flags = VEK_COL_JSON_ARRAY;
    } else if (long_text_type(type)) {
        if (conn->disguise_long) {
            c->sql_type = SQL_VARCHAR;
            c->size = 2000;
        } else {
            c->sql_type = SQL_LONGVARCHAR;
        }
        // A collection's value is an object (its records and next offset);
        // a JSON field's is whatever JSON value it holds.
        if (std::strcmp(type, "collection") == 0) c->flags = VEK_COL_JSON_OBJECT;
        if (std::strcmp(type, "json") == 0) c->flags = VEK_COL_JSON_ANY;
    } else if (type_in(type, {"int", "integer"})) {
        c->sql_type = SQL_INTEGER;
    } else if (type_in(type, {"currency", "decimal"})) {
        // Its digits come from the field's definition (decimal_digits).
        c->sql_type = SQL_NUMERIC;
    } else if (type_in(type, {"float", "discount"})) {
        c->sql_type = SQL_DOUBLE;
    } else if (type_in(type, {"long", "ulong"})) {
        c->sql_type = SQL_BIGINT;
    } else if (std::strcmp(type, "relate") == 0) {
        // A related record's id or name: a plain string, read and written
        // as one.
        c->sql_type = SQL_VARCHAR;
        c->size = 1000;
    } else {
        c->sql_type = SQL_VARCHAR;
        c->size = 256;
    }
}

// The characters a field's definition says it holds: its "len", a number
// or a numeral text; 0 when it says none, or one past VEK_TEXT_SIZE_LIMIT,
// which is not believed.
int32_t field_length(json_t* field) {
    constexpr long long VEK_TEXT_SIZE_LIMIT = 16384;
    const json_t* len = json_object_get(field, "len");
    long long n = 0;
    if (json_is_integer(len)) {
        n = json_integer_value(len);
    } else if (const char* text = json_string_value(len)) {
        char* end = nullptr;
        errno = 0;
        n = std::strtoll(text, &end, 10);
        if (end == text || *end != '\0' || errno != 0) return 0;
    }
    return n > 0 && n <= VEK_TEXT_SIZE_LIMIT ? static_cast<int32_t>(n) : 0;
}

// A plain text field the server says is longer than the usual 256
// characters (a contact's full name joins a salutation and two names: "len"
// 510) is described at its own length, so that its values fit the
// description; a length is never narrowed. A shorter one is what the server
// keeps of a text written to the field.
//
// A long text field whose database column is a varchar ("dbType" varchar:
// an address's street, a "text" field of "len" 150) keeps that many
// characters too; the server cuts a longer text as it does a plain text
// field's. It stays described as a long text, as its type says and as
// SQLColumns has always listed it: the length is a limit on what is
// written, which is what the description alone could not make sure of.
void apply_field_length(json_t* field, const char* type, VEKCOLUMN* c) {
    const int32_t n = field_length(field);
    if (n == 0 || c->flags != 0) return;
    if (long_text_type(type)) {
        const char* db_type = json_string_value(json_object_get(field, "dbType"));
        if (db_type && std::strcmp(db_type, "varchar") == 0) c->stored_length = n;
        return;
    }
    if (c->sql_type == SQL_VARCHAR && c->size == 256) {
        c->stored_length = n;
        if (n > c->size) c->size = n;
    }
}

// A whole number of a field definition: a JSON integer or a text of digits
// (blanks around them allowed); false for anything else.
bool definition_number(const char* text, long long* n) {
    char* end = nullptr;
    errno = 0;
    *n = std::strtoll(text, &end, 10);
    if (end == text || errno != 0) return false;
    while (*end == ' ') ++end;
    return *end == '\0';
}

bool definition_number(const json_t* v, long long* n) {
    if (json_is_integer(v)) {
        *n = json_integer_value(v);
        return true;
    }
    const char* text = json_string_value(v);
    return text && definition_number(text, n);
}

// The digits of a decimal or currency field, as SugarCRM makes its database
// column of the definition (DBManager's column definition over MySQL's type
// names): the field's database type ("dbType" when it has one, else its
// type) names the column, "currency" a decimal(26,6) and "decimal" a plain
// decimal, which MySQL takes as decimal(10,0). A "len" replaces those
// digits: with a "precision" (a whole number) the column is
// decimal(len,precision), unless len holds the scale itself ("26,6"), which
// then wins; without one it is decimal(len), of the scale inside len or of
// none. A field whose database type is a binary floating type holds
// doubles: it is a DOUBLE column. Precision past 38, the most an exact
// number holds here, is cut to 38 (MySQL allows 65 digits) and the scale
// by as many digits, so that every whole digit the column holds is kept:
// decimal(65,30) is NUMERIC(38,3), whose values of 35 whole digits read
// and write as they are. Decimals past the cut scale are rounded when read
// (a description of 38 digits cannot hold both ends of such a column); a
// column of more than 38 whole digits is NUMERIC(38,0).
void decimal_digits(json_t* field, VEKCOLUMN* c) {
    if (c->sql_type != SQL_NUMERIC) return;
    const char* db_type = json_string_value(json_object_get(field, "dbType"));
    if (!db_type || !*db_type) db_type = json_string_value(json_object_get(field, "dbtype"));
    if (!db_type || !*db_type) db_type = c->crm_type.c_str();
    if (type_in(db_type, {"double", "float"})) {
        c->sql_type = SQL_DOUBLE;
        return;
    }
    long long precision = std::strcmp(db_type, "currency") == 0 ? 26 : 10;
    long long scale = std::strcmp(db_type, "currency") == 0 ? 6 : 0;
    const json_t* len = json_object_get(field, "len");
    long long digits = 0, places = 0;
    const char* text = json_string_value(len);
    const char* comma = text ? std::strchr(text, ',') : nullptr;
    if (comma) {
        // "26,6": both parts whole numbers.
        const std::string whole(text, static_cast<size_t>(comma - text));
        if (definition_number(whole.c_str(), &digits) && definition_number(comma + 1, &places) && digits > 0 &&
            places >= 0) {
            precision = digits;
            scale = places;
        }
    } else if (definition_number(len, &digits) && digits > 0) {
        precision = digits;
        scale = definition_number(json_object_get(field, "precision"), &places) && places > 0 ? places : 0;
    }
    scale = std::min(scale, precision);
    if (precision > NUMERIC_MAX_PRECISION) {
        scale = std::max<long long>(0, scale - (precision - NUMERIC_MAX_PRECISION));
        precision = NUMERIC_MAX_PRECISION;
    }
    c->size = static_cast<int32_t>(precision);
    c->scale = static_cast<int32_t>(scale);
}

// A metadata flag as SugarCRM reads one: true, a non-zero number, or a
// text such as "true" or "1".
bool metadata_flag(const json_t* v) {
    if (json_is_true(v)) return true;
    if (json_is_integer(v)) return json_integer_value(v) != 0;
    const char* text = json_string_value(v);
    if (!text) return false;
    for (const char* yes : {"1", "true", "yes", "on"})
        if (strcasecmp(text, yes) == 0) return true;
    return false;
}

// Whether the server keeps its own value of a field whatever a change sends
// for it: fields the metadata marks read-only, counters, values a formula
// computes, and the fields every record's save sets itself.
bool read_only_field(json_t* field, const char* name) {
    for (const char* kept : {"date_entered", "date_modified", "modified_user_id", "created_by", "deleted"})
        if (std::strcmp(name, kept) == 0) return true;
    if (metadata_flag(json_object_get(field, "readonly")) || metadata_flag(json_object_get(field, "auto_increment")))
        return true;
    return metadata_flag(json_object_get(field, "calculated")) && metadata_flag(json_object_get(field, "enforced"));
}

// The type a field's values are written and read in: SugarCRM formats a
// field by its "custom_type" when it has one (a record's teams are a
// "relate" field of the custom type "teamset", written as an array).
const char* value_type(json_t* field, const char* type) {
    const char* custom = json_string_value(json_object_get(field, "custom_type"));
    return custom && *custom ? custom : type;
}

// A field's name and type; false for a field that is not usable.
bool usable_field(const VEKCONN* conn, json_t* field, const char** name, const char** type) {
    if (!json_is_object(field)) return false;
    *name = json_string_value(json_object_get(field, "name"));
    if (!*name || (*name)[0] == '_') return false;
    // A field without a type text is taken as a plain text field.
    *type = json_string_value(json_object_get(field, "type"));
    if (!*type) *type = "varchar";
    if (!conn->include_links && std::strcmp(*type, "link") == 0) return false;
    return true;
}

template <class Visit>
void for_each_field(json_t* fields, Visit visit) {
    if (json_is_object(fields)) {
        const char* key;
        json_t* value;
        json_object_foreach(fields, key, value) visit(value);
    } else if (json_is_array(fields)) {
        size_t i;
        json_t* value;
        json_array_foreach(fields, i, value) visit(value);
    }
}

// Builds one module's table; false when the module has no usable field.
bool build_module(VEKCONN* conn, const char* key, json_t* module, VEKTABLE* t) {
    json_t* fields = json_object_get(module, "fields");
    if (!fields) return false;
    std::vector<VEKCOLUMN> columns;
    bool has_id = false;
    for_each_field(fields, [&](json_t* field) {
        const char* name;
        const char* type;
        if (!usable_field(conn, field, &name, &type)) return;
        VEKCOLUMN c;
        c.name = name;
        c.json_key = name;
        c.crm_type = type;
        type_field(conn, value_type(field, type), &c);
        apply_field_length(field, value_type(field, type), &c);
        decimal_digits(field, &c);
        const char* source = json_string_value(json_object_get(field, "source"));
        if (source && std::strcmp(source, "non-db") == 0) c.flags |= VEK_COL_NON_DB;
        if (read_only_field(field, name)) c.flags |= VEK_COL_READ_ONLY;
        if (!has_id && std::strcmp(name, "id") == 0) {
            // The first field named "id" is the key and comes first.
            has_id = true;
            c.flags |= VEK_COL_KEY;
            columns.insert(columns.begin(), std::move(c));
        } else {
            columns.push_back(std::move(c));
        }
    });
    if (columns.empty()) return false;
    auto rest = columns.begin() + (has_id ? 1 : 0);
    std::stable_sort(rest, columns.end(), [](const VEKCOLUMN& a, const VEKCOLUMN& b) {
        return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    t->name = key;
    t->path = "rest/" + conn->rest_version + "/" + key;
    t->flags = 0;
    t->column_count = static_cast<int32_t>(columns.size());
    t->columns = std::move(columns);
    return true;
}

// Copies a name into a description field; false (with a diagnostic) when
// it does not fit.
bool copy_name(VEKCONN* conn, void* caller, char* field, const std::string& name) {
    if (name.size() >= DAL_NAME_SIZE) {
        vek_post(conn, caller, "Identifier longer than %d bytes: '%.40s...'", DAL_NAME_SIZE - 1, name.c_str());
        return false;
    }
    std::memcpy(field, name.c_str(), name.size() + 1);
    return true;
}

// A table argument: a counted text, or NUL-terminated for SQL_NTS (and for
// 0, which some callers pass with a NUL-terminated name; an empty name
// matches no table either way).
std::string table_argument(DAL_TEXT table, int32_t length) {
    if (!table) return {};
    if (length <= 0) return table;
    return std::string(table, strnlen(table, static_cast<size_t>(length)));
}

void set_text(char* field, size_t size, const char* text) { copy_fixed(field, size, text); }

// Characters of the longest text of a NUMERIC(precision,scale): its
// digits, a sign, a point, and the zero before the point when every digit
// is after it.
int32_t exact_text_size(int32_t precision, int32_t scale) { return precision + 2 + (scale >= precision ? 1 : 0); }

// The type description of one column (ODBC 3 or 2 date and time codes).
bool describe_type(const VEKCONN* conn, const VEKCOLUMN& c, TYPEINFO* t) {
    bool odbc3 = conn->odbc_version >= 3;
    std::memset(t, 0, sizeof *t);
    auto sizes = [t](int32_t display, int32_t octet, int32_t column_size) {
        t->display_size = display;
        t->length = octet;
        t->column_size = column_size;
        t->binary_precision = column_size;
    };
    switch (c.sql_type) {
        case SQL_NUMERIC:
            t->sql_type = SQL_NUMERIC;
            set_text(t->type_name, sizeof t->type_name, "NUMERIC");
            // The digits of the field's database column, a sign and a
            // point besides them, and a zero before the point when every
            // digit is after it (-0.25 of a decimal(2,2) is five
            // characters).
            sizes(exact_text_size(c.size, c.scale), exact_text_size(c.size, c.scale), c.size);
            // A currency field is money: its digits are the server's own
            // (SQL_TRUE when it has decimals). A decimal field's are the
            // ones its definition chose, like any NUMERIC's (SQL_FALSE).
            t->fixed_prec_scale = c.crm_type == "currency" && c.scale > 0 ? SQL_TRUE : SQL_FALSE;
            t->radix = 10;
            t->precision = c.size;
            t->scale = c.scale;
            set_text(t->create_params, sizeof t->create_params, "precision,scale");
            break;
        case SQL_INTEGER:
            t->sql_type = SQL_INTEGER;
            set_text(t->type_name, sizeof t->type_name, "INTEGER");
            sizes(11, 4, 10);  // ten digits and a sign
            t->radix = 10;
            break;
        case SQL_SMALLINT:
            t->sql_type = SQL_SMALLINT;
            set_text(t->type_name, sizeof t->type_name, "SMALLINT");
            sizes(5, 2, 5);
            t->radix = 10;
            break;
        case SQL_TINYINT:
            t->sql_type = SQL_TINYINT;
            set_text(t->type_name, sizeof t->type_name, "TINYINT");
            sizes(4, 1, 3);  // three digits and a sign
            t->radix = 10;
            break;
        case SQL_BIGINT:
            // Eight bytes and nineteen digits: what a 64-bit integer needs.
            t->sql_type = SQL_BIGINT;
            set_text(t->type_name, sizeof t->type_name, "BIGINT");
            sizes(20, 8, 19);
            t->radix = 10;
            break;
        case SQL_DOUBLE:
            t->sql_type = SQL_DOUBLE;
            set_text(t->type_name, sizeof t->type_name, "DOUBLE");
            sizes(22, 8, 15);  // fifteen decimal digits
            t->radix = 10;
            t->precision = 15;
            break;
        case SQL_TYPE_DATE:
            t->sql_type = odbc3 ? SQL_TYPE_DATE : SQL_DATE;
            t->datetime_code = 1;
            set_text(t->type_name, sizeof t->type_name, "DATE");
            sizes(10, 6, 10);
            set_text(t->literal_prefix, sizeof t->literal_prefix, "{d '");
            set_text(t->literal_suffix, sizeof t->literal_suffix, "'}");
            break;
        case SQL_TYPE_TIME:
            t->sql_type = odbc3 ? SQL_TYPE_TIME : SQL_TIME;
            t->datetime_code = 2;
            set_text(t->type_name, sizeof t->type_name, "TIME");
            sizes(8, 6, 8);  // hh:mm:ss
            set_text(t->literal_prefix, sizeof t->literal_prefix, "{t '");
            set_text(t->literal_suffix, sizeof t->literal_suffix, "'}");
            break;
        case SQL_TYPE_TIMESTAMP:
            t->sql_type = odbc3 ? SQL_TYPE_TIMESTAMP : SQL_TIMESTAMP;
            t->datetime_code = 3;
            set_text(t->type_name, sizeof t->type_name, "TIMESTAMP");
            // yyyy-mm-dd hh:mm:ss: the server keeps datetimes to the second
            // (a fraction written to it is dropped), so the column has no
            // digits of a second and a value with some is refused.
            sizes(19, 16, 19);
            set_text(t->literal_prefix, sizeof t->literal_prefix, "{ts '");
            set_text(t->literal_suffix, sizeof t->literal_suffix, "'}");
            break;
        case SQL_VARCHAR:
            t->sql_type = SQL_VARCHAR;
            set_text(t->type_name, sizeof t->type_name, "NVARCHAR");
            sizes(c.size, c.size, c.size);
            set_text(t->literal_prefix, sizeof t->literal_prefix, "'");
            set_text(t->literal_suffix, sizeof t->literal_suffix, "'");
            set_text(t->create_params, sizeof t->create_params, "length");
            break;
        case SQL_LONGVARCHAR:
            t->sql_type = SQL_LONGVARCHAR;
            set_text(t->type_name, sizeof t->type_name, "LONGNVARCHAR");
            sizes(2147483647, 2147483647, 2147483647);
            set_text(t->literal_prefix, sizeof t->literal_prefix, "'");
            set_text(t->literal_suffix, sizeof t->literal_suffix, "'");
            break;
        default:
            return false;
    }
    t->verbose_type = c.sql_type;
    bool long_text = c.sql_type == SQL_LONGVARCHAR;
    t->nullable = (c.flags & VEK_COL_KEY) ? SQL_NO_NULLS : SQL_NULLABLE;
    t->searchable = long_text ? 1 : 3;
    t->updatable = long_text ? 1 : 2;
    set_text(t->constant_name, sizeof t->constant_name, c.crm_type.c_str());
    return true;
}

}  // namespace

void release_tables(VEKCONN* conn) {
    conn->tables.clear();
    conn->tables.shrink_to_fit();
}

VEKTABLE* vek_find_table(VEKCONN* conn, const char* name) {
    if (!conn || !name) return nullptr;
    for (VEKTABLE& t : conn->tables)
        if (strcasecmp(t.name.c_str(), name) == 0) return &t;
    return nullptr;
}

int64_t vek_count_request(VEKCONN* conn, const VEKTABLE* t, json_t* filter) {
    std::string path = t->path + "/count";
    json_t* body = filter ? json_pack("{s:O}", "filter", filter) : nullptr;
    if (filter && !body) return -1;
    VekRequest request;
    request.method = VEK_GET;
    request.path = path.c_str();
    request.body = body;
    request.quiet = true;
    SUGARRESPONSE* reply = nullptr;
    int64_t rows = -1;
    if (vek_rest_request(conn, request, &reply) == DAL_OK && reply && reply->body) {
        json_error_t error;
        json_t* root = json_loadb(reply->body, static_cast<size_t>(reply->size), 0, &error);
        json_t* count = json_object_get(root, "record_count");
        if (json_is_integer(count) && json_integer_value(count) >= 0) rows = json_integer_value(count);
        json_decref(root);
    }
    sugar_release_response(reply);
    json_decref(body);
    return rows;
}

int64_t vek_module_row_count(VEKCONN* conn, const char* name) {
    VEKTABLE* t = vek_find_table(conn, name);
    if (!t) return -1;
    // Modules only: the tables made of other requests have no count.
    if (t->row_count == -1 && t->path == "rest/" + conn->rest_version + "/" + t->name) {
        t->row_count = -2;
        const int64_t rows = vek_count_request(conn, t, nullptr);
        if (rows >= 0) t->row_count = rows;
    }
    return t->row_count >= 0 ? t->row_count : -1;
}

bool build_tables(VEKCONN* conn, json_t* root) {
    json_t* modules = json_object_get(root, "modules");
    if (!json_is_object(modules)) return false;
    std::vector<VEKTABLE> tables;
    tables.reserve(json_object_size(modules) + 2);
    const char* key;
    json_t* module;
    json_object_foreach(modules, key, module) {
        if (key[0] == '_' || std::strcmp(key, "Audit") == 0) continue;
        VEKTABLE t;
        if (build_module(conn, key, module, &t)) tables.push_back(std::move(t));
    }
    bool links = conn->include_links != 0;
    tables.push_back(static_table("audit", "rest/v10", VEK_TABLE_AUDIT, audit_columns, std::size(audit_columns),
                                  links));
    tables.push_back(static_table("Relationships", "rest/v10", VEK_TABLE_RELATIONSHIPS, relationship_columns,
                                  std::size(relationship_columns), links));
    conn->tables = std::move(tables);
    return true;
}

DAL_RESULT load_metadata(VEKCONN* conn, std::string* reason) {
    std::string path = "rest/" + conn->rest_version + "/metadata?type_filter=full_module_list,modules";
    VekRequest request;
    request.method = VEK_GET;
    request.path = path.c_str();
    request.quiet = true;
    request.retry_invalid_token = false;
    SUGARRESPONSE* failed = nullptr;
    request.failed_reply = &failed;
    SUGARRESPONSE* reply = nullptr;
    auto fail = [reason](const std::string& why) {
        if (reason) *reason = why;
        return DAL_ERROR;
    };
    if (vek_rest_request(conn, request, &reply) != DAL_OK || !reply || !reply->body) {
        sugar_release_response(reply);
        if (!failed) {
            const SUGARCONTEXT* ctx = conn->settings && conn->settings->context ? conn->settings->context : nullptr;
            return fail(ctx && ctx->read_error[0] ? ctx->read_error : "");
        }
        // The server refused: its status, and its fault code and message.
        FAULTREPLY* fault = nullptr;
        sugar_response_decode_fault_reply(failed, &fault);
        std::string why = "return code " + std::to_string(failed->status);
        if (fault && fault->code) why += std::string(", ") + fault->code;
        if (fault && fault->message && *fault->message) why += std::string(": ") + fault->message;
        release_fault_reply(fault);
        sugar_release_response(failed);
        return fail(why);
    }
    json_error_t error;
    json_t* root = json_loadb(reply->body, static_cast<size_t>(reply->size), 0, &error);
    sugar_release_response(reply);
    if (!root) return fail("the reply is not JSON");
    bool ok = build_tables(conn, root);
    json_decref(root);
    return ok ? DAL_OK : fail("the reply holds no module list");
}

DAL_RESULT VEKGetTableInfo(void* caller, void* h, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT table,
                           int32_t table_len, DAL_TABLEINFO* info) {
    auto* conn = static_cast<VEKCONN*>(h);
    VEKTABLE* t = vek_find_table(conn, table_argument(table, table_len).c_str());
    if (!t) return DAL_NOT_FOUND;
    if (!copy_name(conn, caller, info->table, t->name)) return DAL_ERROR;
    set_text(info->catalog, sizeof info->catalog, "SUGAR");
    set_text(info->schema, sizeof info->schema, "DBO");
    info->column_count = t->column_count;
    info->key_count = 0;
    if (!t->columns.empty() && (t->columns[0].flags & VEK_COL_KEY))
        for (const VEKCOLUMN& c : t->columns)
            if (c.flags & VEK_COL_KEY) ++info->key_count;
    return DAL_OK;
}

DAL_RESULT VEKGetColumnInfo(void* caller, void* h, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT table,
                            int32_t table_len, int32_t count, DAL_COLUMNINFO* columns) {
    auto* conn = static_cast<VEKCONN*>(h);
    VEKTABLE* t = vek_find_table(conn, table_argument(table, table_len).c_str());
    if (!t) return DAL_NOT_FOUND;
    if (count != t->column_count || !columns) {
        CBPostDalError(conn, caller, VEK_ORIGIN, 2498, "HY000", "dci_size != tptr -> coumn_count");
        return DAL_ERROR;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (static_cast<size_t>(i) >= t->columns.size()) {
            CBPostDalError(conn, caller, VEK_ORIGIN, 2507, "HY000", "Unexpected end to column_info");
            return DAL_ERROR;
        }
        const VEKCOLUMN& c = t->columns[static_cast<size_t>(i)];
        DAL_COLUMNINFO& row = columns[i];
        if (!copy_name(conn, caller, row.table, t->name) || !copy_name(conn, caller, row.column, c.name))
            return DAL_ERROR;
        set_text(row.catalog, sizeof row.catalog, "SUGAR");
        set_text(row.schema, sizeof row.schema, "DBO");
        row.ordinal = i + 1;
        // A "bool" field, described as TINYINT, is a flag: the server keeps
        // true or false.
        row.flag = c.sql_type == SQL_TINYINT ? 1 : 0;
        if (!describe_type(conn, c, &row.type))
            CBPostDalError(conn, caller, VEK_ORIGIN, c.sql_type, "HY000", "Unexpected type in GetColumnInfo");
    }
    if (t->columns.size() > static_cast<size_t>(count)) {
        CBPostDalError(conn, caller, VEK_ORIGIN, 2516, "HY000", "Unexpected extracolumn_info");
        return DAL_ERROR;
    }
    return DAL_OK;
}

DAL_RESULT VEKTablePKInfo(void* caller, void* h, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT table,
                          int32_t table_len, int32_t count, DAL_PKINFO* keys, DAL_TABLEINFO*, void*) {
    auto* conn = static_cast<VEKCONN*>(h);
    VEKTABLE* t = vek_find_table(conn, table_argument(table, table_len).c_str());
    if (!t || t->columns.empty() || !(t->columns[0].flags & VEK_COL_KEY) || !keys) return DAL_OK;
    int32_t n = 0;
    for (size_t i = 0; i < t->columns.size() && n < count; ++i) {
        const VEKCOLUMN& c = t->columns[i];
        if (!(c.flags & VEK_COL_KEY)) continue;
        if (!copy_name(conn, caller, keys[n].column, c.name)) return DAL_ERROR;
        keys[n].position = static_cast<int32_t>(i) + 1;
        ++n;
    }
    return DAL_OK;
}
