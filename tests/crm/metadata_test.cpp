// Module metadata to tables and typed columns, read back through the
// multiplexor's description operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crm_fixture.h"

namespace {

using crmtest::Link;

// Accounts has its id in the middle, names in mixed case, and one field for each type that
// TypeCase checks. The other modules are the awkward ones: a clash with a static table, no id,
// nothing but an underscore field, no fields at all, and an underscore name. The "_hash" strings
// sit among the modules and fields and must be taken for neither.
const char* const METADATA = R"({
  "_hash": "h",
  "modules": {
    "_hash": "m",
    "Audit": {"fields": {"id": {"name": "id", "type": "id"}}},
    "Accounts": {"fields": {
      "_hash": "f",
      "name": {"name": "name", "type": "name"},
      "Zeta": {"name": "Zeta", "type": "varchar"},
      "id": {"name": "id", "type": "id"},
      "alpha": {"name": "alpha", "type": "int"},
      "Beta": {"name": "Beta", "type": "datetime"},
      "notes": {"name": "notes", "type": "text"},
      "contacts": {"name": "contacts", "type": "link"},
      "_private": {"name": "_private", "type": "varchar"},
      "amount": {"name": "amount", "type": "currency"},
      "big": {"name": "big", "type": "long"},
      "flag": {"name": "flag", "type": "bool"},
      "odd": {"name": "odd", "type": "Varchar"},
      "tags": {"name": "tags", "type": "tag"},
      "born": {"name": "born", "type": "date"},
      "rate": {"name": "rate", "type": "float"},
      "tiny": {"name": "tiny", "type": "short"}
    }},
    "NoId": {"fields": {"b": {"name": "b", "type": "varchar"}, "a": {"name": "a", "type": "varchar"},
                        "B": {"name": "B", "type": "int"}}},
    "Hidden": {"fields": {"_x": {"name": "_x", "type": "varchar"}}},
    "Fieldless": {"isBwcEnabled": true},
    "_private": {"fields": {"id": {"name": "id", "type": "id"}}}
  }
})";

// Covers which modules become tables, where the static tables go, and how a name is looked up. The
// same metadata serves the column tests below, so a new module there changes the list expected
// here.
TEST(Metadata, UsableModulesBecomeTablesAndTheStaticTablesFollow) {
    Link link;
    link.load(METADATA);
    EXPECT_EQ((std::vector<std::string>{"Accounts", "NoId", "audit", "Relationships"}), link.table_names());
    DAL_TABLEINFO info;
    // Hidden is left without a column once its underscore field is dropped, and Fieldless has no
    // fields object. The other two begin with an underscore, and "_hash" is a string rather than a
    // module.
    for (const char* missing : {"Hidden", "Fieldless", "_private", "_hash"})
        EXPECT_EQ(DAL_NOT_FOUND, link.table(missing, &info)) << missing;
    // The server's own "Audit" module gives way to the static audit table.
    ASSERT_EQ(DAL_OK, link.table("Audit", &info));
    // The lower-case spelling shows which table answered: the static one is "audit", while the
    // server's module is "Audit".
    EXPECT_STREQ("audit", info.table);
    ASSERT_EQ(DAL_OK, link.table("accounts", &info)) << "names are found without regard to case";
    EXPECT_STREQ("Accounts", info.table);
    EXPECT_STREQ("SUGAR", info.catalog);
    EXPECT_STREQ("DBO", info.schema);
    // The index is the link's slot in the multiplexor, which the fixture sets to 2.
    EXPECT_EQ(2, info.link_index);
    EXPECT_EQ(1, info.key_count);
    // Accounts is the first table, and its path ends in the module's own name. The static tables
    // stand behind the modules, so index 0 is a module here.
    EXPECT_EQ("rest/v11_4/Accounts", link.conn->tables[0].path);
}

TEST(Metadata, IdComesFirstAndTheOtherColumnsAreSortedWithoutRegardToCase) {
    Link link;
    link.load(METADATA);
    // Beta falls between amount and big, where a sort by byte value would put Beta and Zeta ahead
    // of the lower-case names. The "contacts" field is absent because link fields are left out
    // unless include_links is set, and "_private" is dropped for its underscore.
    EXPECT_EQ((std::vector<std::string>{"id", "alpha", "amount", "Beta", "big", "born", "flag", "name", "notes",
                                        "odd", "rate", "tags", "tiny", "Zeta"}),
              link.column_names("Accounts"));
    // Without an id column nothing is a key and equal names keep their order.
    EXPECT_EQ((std::vector<std::string>{"a", "b", "B"}), link.column_names("NoId"));
    DAL_TABLEINFO info;
    ASSERT_EQ(DAL_OK, link.table("NoId", &info));
    EXPECT_EQ(0, info.key_count);
    // Two slots for at most one key column, so the slot after the last key can be checked too.
    DAL_PKINFO keys[2]{};
    // A table without a key is not an error: the call succeeds and leaves the first name blank.
    EXPECT_EQ(DAL_OK, DALTablePKInfo(nullptr, &link.dal, nullptr, 0, nullptr, 0, "NoId", SQL_NTS, 2, keys, &info,
                                     nullptr));
    EXPECT_STREQ("", keys[0].column);
    ASSERT_EQ(DAL_OK, link.table("Accounts", &info));
    EXPECT_EQ(DAL_OK, DALTablePKInfo(nullptr, &link.dal, nullptr, 0, nullptr, 0, "Accounts", SQL_NTS, 2, keys,
                                     &info, nullptr));
    // The key's position counts from 1, and the blank name in the next slot ends the list.
    EXPECT_STREQ("id", keys[0].column);
    EXPECT_EQ(1, keys[0].position);
    EXPECT_STREQ("", keys[1].column);
}

// The description of a column among a table's, none when it has no such column.
const DAL_COLUMNINFO* column_row(const std::vector<DAL_COLUMNINFO>& rows, const char* name) {
    // Names are compared with regard to case, unlike table lookup. The result points into rows, so
    // it is good only while that vector lives and is not resized.
    for (const auto& r : rows)
        if (std::strcmp(r.column, name) == 0) return &r;
    return nullptr;
}

// One expected column description. The octet_length is checked against type.length, type_name is
// the SQL name, and local_name is the SugarCRM type as the metadata spells it, checked against
// type.constant_name.
struct TypeCase {
    const char* column;
    int32_t sql_type;
    int32_t octet_length;
    int32_t column_size;
    int32_t display_size;
    const char* type_name;
    const char* local_name;
};

TEST(Metadata, FieldTypesBecomeColumnDescriptions) {
    Link link;
    link.load(METADATA);
    // Display sizes of the integers allow for a sign where they exceed the column size: 10 digits
    // give 11 for "alpha", 19 give 20 for "big". A numeric is measured as text, so "amount" with
    // 26 digits, a sign and a point takes 28 for both display and octet length. The "odd" field
    // keeps its capital in the local name and is described like a plain varchar.
    const TypeCase cases[] = {
        {"id", SQL_VARCHAR, 36, 36, 36, "NVARCHAR", "id"},
        {"alpha", SQL_INTEGER, 4, 10, 11, "INTEGER", "int"},
        {"amount", SQL_NUMERIC, 28, 26, 28, "NUMERIC", "currency"},  // currency's decimal(26,6)
        {"Beta", SQL_TYPE_TIMESTAMP, 16, 19, 19, "TIMESTAMP", "datetime"},  // kept to the second
        {"big", SQL_BIGINT, 8, 19, 20, "BIGINT", "long"},
        {"born", SQL_TYPE_DATE, 6, 10, 10, "DATE", "date"},
        {"flag", SQL_TINYINT, 1, 3, 4, "TINYINT", "bool"},
        {"name", SQL_VARCHAR, 256, 256, 256, "NVARCHAR", "name"},
        {"notes", SQL_LONGVARCHAR, 2147483647, 2147483647, 2147483647, "LONGNVARCHAR", "text"},
        {"odd", SQL_VARCHAR, 256, 256, 256, "NVARCHAR", "Varchar"},
        {"rate", SQL_DOUBLE, 8, 15, 22, "DOUBLE", "float"},
        {"tags", SQL_VARCHAR, 4000, 4000, 4000, "NVARCHAR", "tag"},
        {"tiny", SQL_SMALLINT, 2, 5, 5, "SMALLINT", "short"},
    };
    // Fetched once for all cases. The row pointers taken in the loop stay valid because the vector
    // is not changed afterwards.
    std::vector<DAL_COLUMNINFO> rows = link.columns("Accounts");
    for (const TypeCase& c : cases) {
        const DAL_COLUMNINFO* row = column_row(rows, c.column);
        ASSERT_NE(nullptr, row) << c.column;
        EXPECT_EQ(c.sql_type, row->type.sql_type) << c.column;
        EXPECT_EQ(c.octet_length, row->type.length) << c.column;
        EXPECT_EQ(c.column_size, row->type.column_size) << c.column;
        EXPECT_EQ(c.display_size, row->type.display_size) << c.column;
        EXPECT_STREQ(c.type_name, row->type.type_name) << c.column;
        EXPECT_STREQ(c.local_name, row->type.constant_name) << c.column;
        // The id is the one column here that can't be null. The metadata says nothing about nulls,
        // so this follows from the column being the id.
        EXPECT_EQ(std::strcmp(c.column, "id") == 0 ? SQL_NO_NULLS : SQL_NULLABLE, row->type.nullable) << c.column;
        // In ODBC's terms 1 means a column that can be searched with LIKE alone, which is what
        // long text gets, and 3 means one usable with any comparison.
        EXPECT_EQ(c.sql_type == SQL_LONGVARCHAR ? 1 : 3, row->type.searchable) << c.column;
        EXPECT_STREQ("SUGAR", row->catalog);
        EXPECT_STREQ("Accounts", row->table);
        EXPECT_EQ(2, row->link_index);
    }
    // Ordinals count from 1 in the sorted order, not the order of the metadata: "id" is 1 and
    // "alpha" is 2, though "name" and "Zeta" are written before them.
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(static_cast<int32_t>(i) + 1, rows[i].ordinal);
}

// A plain text field longer than 256 characters by its "len" is described
// at that length; shorter, unreadable or absurd lengths and other kinds of
// field keep their usual size.
TEST(Metadata, LongTextFieldsAreDescribedAtTheirOwnLength) {
    // The "len" comes both as a number and as a string, since both forms must be read.
    Link link;
    link.load(R"({"modules": {"Contacts": {"fields": {
      "id": {"name": "id", "type": "id"},
      "full_name": {"name": "full_name", "type": "fullname", "len": 510, "source": "non-db"},
      "as_text": {"name": "as_text", "type": "varchar", "len": "1000"},
      "short": {"name": "short", "type": "varchar", "len": 100},
      "bad": {"name": "bad", "type": "varchar", "len": "12abc"},
      "absurd": {"name": "absurd", "type": "varchar", "len": 100000000},
      "negative": {"name": "negative", "type": "varchar", "len": -5},
      "related": {"name": "related", "type": "relate", "len": 5000},
      "ident": {"name": "ident", "type": "id", "len": 500}
    }}}})");
    // Here 510 and "1000" exceed 256 and are taken over, while 100 does not and leaves 256. The
    // value 100000000 is too large to be believed and also gives 256. The last two show that "len"
    // is ignored for other types: "relate" stays at 1000 despite 5000, and "id" at 36 despite 500.
    const struct {
        const char* column;
        int32_t column_size;
    } cases[] = {
        {"full_name", 510}, {"as_text", 1000}, {"short", 256}, {"bad", 256},
        {"absurd", 256},    {"negative", 256}, {"related", 1000}, {"ident", 36},
    };
    std::vector<DAL_COLUMNINFO> rows = link.columns("Contacts");
    for (const auto& c : cases) {
        const DAL_COLUMNINFO* row = column_row(rows, c.column);
        ASSERT_NE(nullptr, row) << c.column;
        EXPECT_EQ(SQL_VARCHAR, row->type.sql_type) << c.column;
        EXPECT_EQ(c.column_size, row->type.column_size) << c.column;
    }
}

// A decimal or currency field is described with the digits of the database
// column SugarCRM makes of its definition: decimal(len,precision), a len
// that holds its scale ("26,6"), a len alone of scale 0, and without a len
// currency's decimal(26,6) and a plain decimal's decimal(10,0); the
// database type ("dbType") decides, and one that holds doubles is a DOUBLE.
// Past 38 digits the scale gives way, so that the whole digits are kept.
// Its display size holds its longest value as text (a sign, a point, and
// the zero before the point when every digit is after it); a currency of
// decimals is money, of a fixed precision and scale.
TEST(Metadata, DecimalFieldsAreDescribedWithTheDigitsOfTheirDefinition) {
    Link link;
    // The fields differ in where the digits come from: "len" and "precision" as numbers or
    // strings, a scale inside "len", values that can't be read, and a "dbType" that overrules
    // "type".
    link.load(R"({"modules": {"Deals": {"fields": {
      "id": {"name": "id", "type": "id"},
      "ratio": {"name": "ratio", "type": "decimal", "len": 30, "precision": 12},
      "texts": {"name": "texts", "type": "decimal", "len": "18", "precision": "4"},
      "in_len": {"name": "in_len", "type": "currency", "len": "26,2"},
      "in_len_wins": {"name": "in_len_wins", "type": "decimal", "len": "20,3", "precision": 7},
      "no_scale": {"name": "no_scale", "type": "decimal", "len": 9},
      "zero_scale": {"name": "zero_scale", "type": "decimal", "len": 9, "precision": 0},
      "bad_scale": {"name": "bad_scale", "type": "decimal", "len": 9, "precision": "x"},
      "money": {"name": "money", "type": "currency"},
      "plain": {"name": "plain", "type": "decimal"},
      "as_currency": {"name": "as_currency", "type": "decimal", "dbType": "currency"},
      "as_decimal": {"name": "as_decimal", "type": "currency", "dbType": "decimal", "len": 12, "precision": 2},
      "wide": {"name": "wide", "type": "decimal", "len": 65, "precision": 30},
      "wide_in_len": {"name": "wide_in_len", "type": "currency", "len": "40,6"},
      "wide_whole": {"name": "wide_whole", "type": "decimal", "len": 65, "precision": 10},
      "fraction": {"name": "fraction", "type": "decimal", "len": "2,2"},
      "bad_len": {"name": "bad_len", "type": "currency", "len": "26x"},
      "budget": {"name": "budget", "type": "currency", "dbType": "double"}
    }}}})");
    // The scale is cut by as much as the digits exceed 38, but not below 0. For "40,6" there are
    // 40 - 6 = 34 whole digits, leaving 38 - 34 = 4 for the scale. For 65 and 10 the 55 whole
    // digits already fill 38, so the scale is 0. Display adds 2 for sign and point, 30 to 32 for
    // "ratio", and "fraction" needs one more for its leading zero: 2 + 2 + 1 = 5.
    const struct {
        const char* column;
        int32_t sql_type, precision, scale, display;
        int32_t money;  // SQL_DESC_FIXED_PREC_SCALE
    } cases[] = {
        {"ratio", SQL_NUMERIC, 30, 12, 32, SQL_FALSE},
        {"texts", SQL_NUMERIC, 18, 4, 20, SQL_FALSE},
        {"in_len", SQL_NUMERIC, 26, 2, 28, SQL_TRUE},
        {"in_len_wins", SQL_NUMERIC, 20, 3, 22, SQL_FALSE},
        {"no_scale", SQL_NUMERIC, 9, 0, 11, SQL_FALSE},
        {"zero_scale", SQL_NUMERIC, 9, 0, 11, SQL_FALSE},
        {"bad_scale", SQL_NUMERIC, 9, 0, 11, SQL_FALSE},
        {"money", SQL_NUMERIC, 26, 6, 28, SQL_TRUE},
        {"plain", SQL_NUMERIC, 10, 0, 12, SQL_FALSE},
        {"as_currency", SQL_NUMERIC, 26, 6, 28, SQL_FALSE},  // a decimal kept in a currency's column
        {"as_decimal", SQL_NUMERIC, 12, 2, 14, SQL_TRUE},    // a currency kept in a decimal column
        // 38 digits at most: decimal(65,30) keeps its 35 whole digits.
        {"wide", SQL_NUMERIC, 38, 3, 40, SQL_FALSE},
        {"wide_in_len", SQL_NUMERIC, 38, 4, 40, SQL_TRUE},
        {"wide_whole", SQL_NUMERIC, 38, 0, 40, SQL_FALSE},  // 55 whole digits: 38 of them
        {"fraction", SQL_NUMERIC, 2, 2, 5, SQL_FALSE},      // -0.25
        {"bad_len", SQL_NUMERIC, 26, 6, 28, SQL_TRUE},
        {"budget", SQL_DOUBLE, 15, 0, 22, SQL_FALSE},
    };
    std::vector<DAL_COLUMNINFO> rows = link.columns("Deals");
    for (const auto& c : cases) {
        const DAL_COLUMNINFO* row = column_row(rows, c.column);
        ASSERT_NE(nullptr, row) << c.column;
        EXPECT_EQ(c.sql_type, row->type.sql_type) << c.column;
        EXPECT_EQ(c.precision, row->type.precision) << c.column;
        // The double has been checked for type and precision by now. The scale, display and money
        // values in the "budget" row are not compared.
        if (c.sql_type != SQL_NUMERIC) continue;
        // For a numeric the column size is its precision, so both are held to the same expected
        // number.
        EXPECT_EQ(c.precision, row->type.column_size) << c.column;
        EXPECT_EQ(c.scale, row->type.scale) << c.column;
        EXPECT_EQ(c.display, row->type.display_size) << c.column;
        EXPECT_EQ(c.display, row->type.length) << c.column << ": the octet length of its text";
        // Money follows "type", not "dbType": "as_decimal" is a currency stored as a decimal and
        // counts, while "as_currency" is a decimal stored as a currency and does not.
        EXPECT_EQ(c.money, row->type.fixed_prec_scale) << c.column;
        EXPECT_EQ(10, row->type.radix) << c.column;
    }
}

// A long text field kept in a varchar (an address's street: "text" with
// "dbType" varchar and a "len") is described as the long text its type
// says; its length limits what is written (see the link's change tests). A
// "bool" field is a flag, and no other column is.
TEST(Metadata, ALongTextKeptInAVarcharStaysALongTextAndBoolsAreFlags) {
    Link link;
    // The "street" and "notes" fields differ in "dbType" and "len" alone, so equal results show
    // that neither changes the described type. The "tiny" field is a small integer that must not
    // pass for a flag.
    link.load(R"({"modules": {"Accounts": {"fields": {
      "id": {"name": "id", "type": "id"},
      "street": {"name": "street", "type": "text", "dbType": "varchar", "len": 150},
      "notes": {"name": "notes", "type": "text"},
      "flag": {"name": "flag", "type": "bool"},
      "tiny": {"name": "tiny", "type": "tinyint"}
    }}}})");
    const struct {
        const char* column;
        int32_t sql_type;
        int32_t flag;
    } cases[] = {
        {"street", SQL_LONGVARCHAR, 0}, {"notes", SQL_LONGVARCHAR, 0}, {"flag", SQL_TINYINT, 1},
        {"tiny", SQL_SMALLINT, 0},      {"id", SQL_VARCHAR, 0},
    };
    std::vector<DAL_COLUMNINFO> rows = link.columns("Accounts");
    for (const auto& c : cases) {
        const DAL_COLUMNINFO* row = nullptr;
        for (const auto& r : rows)
            if (std::strcmp(r.column, c.column) == 0) row = &r;
        // Stops before the null row is read when the column is missing.
        ASSERT_NE(nullptr, row) << c.column;
        EXPECT_EQ(c.sql_type, row->type.sql_type) << c.column;
        EXPECT_EQ(c.flag, row->flag) << c.column;
    }
}

// Each case opens a fresh link, because the switches and the ODBC version belong to the connection
// and would otherwise carry over from the case before.
TEST(Metadata, SwitchesChangeTheColumnsOfLinksLongTextsAndDatetimes) {
    // The first four values are the settings and the rest is what they must lead to. The size of
    // Relationships is not in the table because it is 21 in each case.
    struct Case {
        int32_t include_links, disguise_long, ts_as_varchar, odbc_version;
        bool has_contacts;
        int32_t notes_type, notes_size, beta_type, beta_size;
        size_t audit_columns;
    } cases[] = {
        {0, 0, 0, 3, false, SQL_LONGVARCHAR, 2147483647, SQL_TYPE_TIMESTAMP, 19, 13},
        {1, 0, 0, 3, true, SQL_LONGVARCHAR, 2147483647, SQL_TYPE_TIMESTAMP, 19, 14},
        {1, 1, 1, 3, true, SQL_VARCHAR, 2000, SQL_VARCHAR, 25, 14},
        {0, 0, 0, 2, false, SQL_LONGVARCHAR, 2147483647, SQL_TIMESTAMP, 19, 13},
    };
    for (const Case& c : cases) {
        Link link;
        // Set before the metadata is loaded, so that both the building of the tables and their
        // later description see the same switches.
        link.conn->include_links = c.include_links;
        link.conn->disguise_long = c.disguise_long;
        link.conn->ts_as_varchar = c.ts_as_varchar;
        // Replaces the version 3 that the Link constructor declared.
        VEKSetInfo(link.conn, 0, c.odbc_version);
        link.load(METADATA);
        std::string where = "links " + std::to_string(c.include_links) + " disguise " +
                            std::to_string(c.disguise_long) + " odbc " + std::to_string(c.odbc_version);
        std::vector<DAL_COLUMNINFO> rows = link.columns("Accounts");
        // Records that the column was met at all. Without it, a missing "contacts" would skip the
        // type check below unnoticed.
        bool contacts = false;
        for (const auto& r : rows) {
            if (std::strcmp(r.column, "contacts") == 0) {
                contacts = true;
                // A link field is described with the type of long text, so it follows
                // disguise_long just as "notes" does.
                EXPECT_EQ(c.notes_type, r.type.sql_type) << where;
            }
            if (std::strcmp(r.column, "notes") == 0) {
                EXPECT_EQ(c.notes_type, r.type.sql_type) << where;
                EXPECT_EQ(c.notes_size, r.type.column_size) << where;
            }
            if (std::strcmp(r.column, "Beta") == 0) {
                EXPECT_EQ(c.beta_type, r.type.sql_type) << where;
                EXPECT_EQ(c.beta_size, r.type.column_size) << where;
            }
        }
        EXPECT_EQ(c.has_contacts, contacts) << where;
        EXPECT_EQ(c.audit_columns, link.columns("audit").size()) << where;
        EXPECT_EQ(21u, link.columns("Relationships").size()) << where;
    }
}

TEST(Metadata, StaticTablesHaveTheirFixedColumnsAndNoKey) {
    Link link;
    link.conn->include_links = 1;
    // An empty module list is still metadata: the load succeeds and the static tables are all
    // there is.
    link.load(R"({"modules": {}})");
    // These columns keep a fixed order. Unlike in a module's table, "id" is not moved to the front
    // and nothing is sorted.
    EXPECT_EQ((std::vector<std::string>{"parent_id", "module", "id", "date_created", "created_by", "data_type",
                                        "after", "field_name", "created_by_username", "event_id", "source_link",
                                        "date_updated", "event_type", "before"}),
              link.column_names("audit"));
    // With no modules ahead of it, audit is table 0 and Relationships is table 1. The indexes used
    // below rely on that.
    const VEKTABLE& audit = link.conn->tables[0];
    EXPECT_EQ(VEK_TABLE_AUDIT, audit.flags);
    // Column 10 is "source_link" in the list above, yet its value is looked up under "source". A
    // static column's name and its JSON key may differ, so both have to be kept.
    EXPECT_EQ("source", audit.columns[10].json_key);
    EXPECT_EQ(8u, audit.columns[10].flags);
    EXPECT_EQ(0x30u, audit.columns[0].flags);
    std::vector<std::string> rel = link.column_names("Relationships");
    EXPECT_EQ("Name", rel.front());
    EXPECT_EQ("Workflow", rel.back());
    EXPECT_EQ("rhs_vname", link.conn->tables[1].columns[17].json_key);
    DAL_TABLEINFO info;
    for (const char* t : {"audit", "Relationships"}) {
        ASSERT_EQ(DAL_OK, link.table(t, &info));
        // The audit table has an "id" column, but unlike in a module's table it is not reported as
        // a key.
        EXPECT_EQ(0, info.key_count) << t;
    }
}

TEST(Metadata, AColumnCountThatDiffersFromTheTableIsRefused) {
    Link link;
    link.load(METADATA);
    DAL_TABLEINFO info;
    ASSERT_EQ(DAL_OK, link.table("NoId", &info));
    // NoId has three columns (a, b and B), so a caller offering two rows disagrees with the table.
    std::vector<DAL_COLUMNINFO> rows(2);
    // A mark that would be overwritten if the row were filled before the count is checked.
    rows[0].column[0] = 'x';
    EXPECT_EQ(DAL_ERROR,
              DALGetColumnInfo(nullptr, &link.dal, nullptr, 0, nullptr, 0, "NoId", SQL_NTS, 2, rows.data(), &info));
    // The Link constructor emptied the list and the table lookup posts nothing, so the refusal is
    // the single entry.
    ASSERT_EQ(1u, crmtest::posted.size());
    EXPECT_EQ(2498, crmtest::posted[0].native);
    EXPECT_EQ("dci_size != tptr -> coumn_count", crmtest::posted[0].message);
    EXPECT_EQ("Tavelin Marlpit Driver", crmtest::posted[0].origin);
    EXPECT_EQ('x', rows[0].column[0]) << "nothing is filled";
}

TEST(Metadata, AnOverlongNameIsRefusedInsteadOfCut) {
    Link link;
    // At 200 bytes the name is well past the 127 that an identifier may have.
    std::string name(200, 'n');
    // The long text is the field's "name" value while its key is just "f", so the refusal also
    // shows that the column is named by the value.
    link.load(R"({"modules": {"M": {"fields": {"f": {"name": ")" + name + R"(", "type": "varchar"}}}}})");
    DAL_TABLEINFO info;
    // Loading the metadata and finding the table both succeed. The name is not refused until the
    // columns are described.
    ASSERT_EQ(DAL_OK, link.table("M", &info));
    std::vector<DAL_COLUMNINFO> rows(1);
    // The count of 1 matches the table, so the error can't be the one for a differing count.
    EXPECT_EQ(DAL_ERROR,
              DALGetColumnInfo(nullptr, &link.dal, nullptr, 0, nullptr, 0, "M", SQL_NTS, 1, rows.data(), &info));
    ASSERT_FALSE(crmtest::posted.empty());
    // Just a part of the message is looked for, so text around it may change without breaking the
    // test.
    EXPECT_NE(std::string::npos, crmtest::posted[0].message.find("Identifier longer than 127 bytes"));
}

TEST(Metadata, AReplyWithoutModulesIsNotMetadata) {
    Link link;
    // Valid JSON, but without the "modules" object. The test calls build_tables itself because
    // Link::load expects it to succeed.
    json_t* root = json_loads(R"({"full_module_list": {}})", 0, nullptr);
    EXPECT_FALSE(build_tables(link.conn, root));
    // The caller still owns the root after a refusal and has to release it.
    json_decref(root);
}

}  // namespace

namespace {

// Asks the link for its capabilities through DALGetInfo. No metadata is loaded, so the answers
// can't depend on any table.
TEST(LinkInformation, CapabilityAnswers) {
    crmtest::Link link;
    struct Case {
        int32_t item;
        int32_t answer;
    } cases[] = {{1, 4}, {3, 0}, {4, 1}, {5, 1}, {7, 1}, {6, -9}, {99, -9}};
    DAL_TABLEINFO info{};
    // The link is chosen by the index in the table description, and the iterator leads to the
    // multiplexor that holds it. The rest of both structures stays zeroed.
    info.link_index = 2;
    DAL_ITERATOR it{};
    it.dal = &link.dal;
    for (const Case& c : cases) {
        // Preset anew for each item to a number no real answer uses, so an answer left over from
        // the item before can't pass.
        int32_t answer = -9;
        EXPECT_EQ(DAL_OK, DALGetInfo(&it, &info, c.item, &answer)) << c.item;
        EXPECT_EQ(c.answer, answer) << c.item;
    }
    // Item 2 is asked apart from the others because it writes a double, which would not fit the
    // int32_t used in the loop.
    double factor = 0;
    EXPECT_EQ(DAL_OK, DALGetInfo(&it, &info, 2, &factor));
    EXPECT_EQ(1.0, factor);
}

}  // namespace
