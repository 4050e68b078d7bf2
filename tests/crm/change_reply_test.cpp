// Reading the reply to a change: whether it is the record (or a deleted
// record's id), and whether the record holds each value sent, as SugarCRM
// writes back the values it took.
#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "crm/vek_change_reply.h"
#include "http/response.h"

namespace {

json_t* parse(const char* text) {
    json_error_t error;
    json_t* v = json_loads(text, JSON_DECODE_ANY | JSON_ALLOW_NUL, &error);
    EXPECT_NE(nullptr, v) << text << ": " << error.text;
    return v;
}

VEKCOLUMN column(const char* name, int32_t sql_type, const char* crm_type, uint32_t flags = 0) {
    VEKCOLUMN c;
    c.name = name;
    c.json_key = name;
    c.sql_type = sql_type;
    c.crm_type = crm_type;
    c.flags = flags;
    return c;
}

// A decimal or currency column of that precision and scale.
VEKCOLUMN decimal_column(const char* name, const char* crm_type, int32_t precision, int32_t scale) {
    VEKCOLUMN c = column(name, SQL_NUMERIC, crm_type);
    c.size = precision;
    c.scale = scale;
    return c;
}

// A reply as the reader hands it on: the body followed by a NUL.
struct Reply {
    explicit Reply(const std::string& body, int kind = SUGAR_CONTENT_JSON) {
        r.status = 200;
        r.content_kind = kind;
        r.body = static_cast<char*>(std::malloc(body.size() + 1));
        std::memcpy(r.body, body.data(), body.size());
        r.body[body.size()] = '\0';
        r.size = static_cast<int32_t>(body.size());
    }
    ~Reply() { std::free(r.body); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    SUGARRESPONSE r;
};

TEST(ChangeReply, ValuesTheServerWritesBackDifferentlyAreTakenOthersAreNot) {
    const struct {
        const char* name;
        VEKCOLUMN column;
        const char* sent;
        const char* held;
        bool taken;
    } cases[] = {
        {"same text", column("name", SQL_VARCHAR, "name"), R"("Acme")", R"("Acme")", true},
        {"other text", column("name", SQL_VARCHAR, "name"), R"("Acme")", R"("Old name")", false},
        {"name trimmed", column("name", SQL_VARCHAR, "name"), R"("  Acme \t")", R"("Acme")", true},
        {"varchar trimmed", column("city", SQL_VARCHAR, "varchar"), R"(" Köln ")", R"("Köln")", true},
        {"text not trimmed", column("description", SQL_LONGVARCHAR, "text"), R"(" a ")", R"("a")", false},
        {"text with NUL", column("description", SQL_LONGVARCHAR, "text"), R"("a\u0000b")", R"("a\u0000b")", true},
        {"text cut at NUL", column("description", SQL_LONGVARCHAR, "text"), R"("a\u0000b")", R"("a")", false},
        {"text case", column("name", SQL_VARCHAR, "name"), R"("acme")", R"("ACME")", false},
        {"relate id", column("assigned_user_id", SQL_VARCHAR, "relate"), R"("seed_sally_id")",
         R"("seed_sally_id")", true},
        {"relate id kept", column("assigned_user_id", SQL_VARCHAR, "relate"), R"("seed_sally_id")", R"("1")", false},
        {"integer as number", column("headcount_c", SQL_INTEGER, "int"), R"("42")", "42", true},
        {"integer other", column("headcount_c", SQL_INTEGER, "int"), R"("42")", "41", false},
        {"bigint", column("market_cap_c", SQL_BIGINT, "long"), R"("9007199254740993")", "9007199254740993", true},
        {"bigint off by one", column("market_cap_c", SQL_BIGINT, "long"), R"("9007199254740993")",
         "9007199254740992", false},
        {"double", column("score_c", SQL_DOUBLE, "float"), R"("0.1")", "0.1", true},
        {"double in single precision", column("score_c", SQL_DOUBLE, "float"), R"("0.1")", "0.10000000149", true},
        {"double other", column("score_c", SQL_DOUBLE, "float"), R"("0.1")", "0.2", false},
        // Subnormal doubles are numbers like any other (strtod says ERANGE
        // for them), and a small number is compared to its own digits.
        {"subnormal double", column("score_c", SQL_DOUBLE, "float"), R"("1E-310")", "1e-310", true},
        {"smallest subnormal", column("score_c", SQL_DOUBLE, "float"), R"("5E-324")", "5e-324", true},
        {"subnormal below the normals", column("score_c", SQL_DOUBLE, "float"), R"("2.225073858507201E-308")",
         "2.225073858507201e-308", true},
        {"subnormal held as text", column("score_c", SQL_DOUBLE, "float"), R"("1E-310")", R"("1e-310")", true},
        {"subnormal held as 0", column("score_c", SQL_DOUBLE, "float"), R"("1E-310")", "0.0", false},
        {"another subnormal", column("score_c", SQL_DOUBLE, "float"), R"("1E-310")", "2e-310", false},
        {"small double held as 0", column("score_c", SQL_DOUBLE, "float"), R"("1E-7")", "0.0", false},
        {"largest double", column("score_c", SQL_DOUBLE, "float"), R"("1.7976931348623157E308")",
         "1.7976931348623157e308", true},
        {"most negative double", column("score_c", SQL_DOUBLE, "float"), R"("-1.7976931348623157E308")",
         "-1.7976931348623157e308", true},
        {"past the largest double", column("score_c", SQL_DOUBLE, "float"), R"("1.7976931348623157E308")",
         R"("1e309")", false},
        {"decimal padded", decimal_column("credit_limit_c", "decimal", 26, 8), R"("12.5")", R"("12.50000000")",
         true},
        {"decimal rounded to its scale", decimal_column("amount", "currency", 26, 6), R"("1.23456789")",
         R"("1.234568")", true},
        {"decimal cut to its scale", decimal_column("amount", "currency", 26, 6), R"("1.23456789")",
         R"("1.234567")", false},
        {"decimal other", decimal_column("amount", "currency", 26, 6), R"("1.23456789")", R"("1.234500")", false},
        {"decimal negative zero", decimal_column("amount", "currency", 26, 6), R"("-0")", R"("0.000000")", true},
        {"decimal sign", decimal_column("amount", "currency", 26, 6), R"("-5")", R"("5.000000")", false},
        {"decimal carry", decimal_column("amount", "currency", 26, 6), R"("9.9999999")", R"("10.000000")", true},
        {"decimal at its scale", decimal_column("ratio", "decimal", 30, 12), R"("2305235.916589165865")",
         R"("2305235.916589165865")", true},
        // Digits the field's scale keeps and the server did not: a lost change.
        {"decimal short of its scale", decimal_column("ratio", "decimal", 30, 12), R"("1046652.555657157531")",
         R"("1046652.555657160000")", false},
        {"decimal rounded short of its scale", decimal_column("ratio", "decimal", 30, 12),
         R"("2305235.916589165865")", R"("2305235.91658917")", false},
        {"decimal of no scale", decimal_column("units", "decimal", 10, 0), R"("7.5")", R"("8")", true},
        {"empty decimal", decimal_column("amount", "currency", 26, 6), "null", R"("")", true},
        {"flag", column("verified_c", SQL_TINYINT, "bool"), "true", "true", true},
        {"flag as number", column("verified_c", SQL_TINYINT, "bool"), "true", "1", true},
        {"flag kept", column("verified_c", SQL_TINYINT, "bool"), "true", "false", false},
        {"no flag", column("verified_c", SQL_TINYINT, "bool"), "null", "false", true},
        {"date", column("founded_c", SQL_TYPE_DATE, "date"), R"("2001-02-03")", R"("2001-02-03")", true},
        {"date other", column("founded_c", SQL_TYPE_DATE, "date"), R"("2001-02-03")", R"("2001-02-04")", false},
        {"time", column("opening_time_c", SQL_TYPE_TIME, "time"), R"("09:30:00")", R"("09:30:00")", true},
        {"time other", column("opening_time_c", SQL_TYPE_TIME, "time"), R"("09:30:00")", R"("09:30:01")", false},
        {"instant in another zone", column("last_audit_c", SQL_TYPE_TIMESTAMP, "datetimecombo"),
         R"("2001-01-01T00:00:00+00:00")", R"("2001-01-01T02:00:00+02:00")", true},
        {"instant across a day", column("last_audit_c", SQL_TYPE_TIMESTAMP, "datetimecombo"),
         R"("2001-01-01T00:30:00+00:00")", R"("2000-12-31T19:00:00-05:30")", true},
        {"server's own time", column("date_modified", SQL_TYPE_TIMESTAMP, "datetime"),
         R"("2001-01-01T00:00:00+00:00")", R"("2024-05-06T07:08:09+00:00")", false},
        {"datetime as text", column("last_audit_c", SQL_VARCHAR, "datetimecombo"), R"("2001-01-01 00:00:00")",
         R"("2001-01-01T01:00:00+01:00")", true},
        {"addresses", column("email", SQL_VARCHAR, "email", VEK_COL_JSON_ARRAY),
         R"([{"email_address": "a@x.org"}, {"email_address": "b@x.org", "primary_address": true}])",
         R"([{"email_address": "b@x.org", "primary_address": false, "opt_out": false},
             {"email_address": "a@x.org", "primary_address": true, "email_address_id": "e1"}])",
         true},
        {"addresses kept", column("email", SQL_VARCHAR, "email", VEK_COL_JSON_ARRAY),
         R"([{"email_address": "new@x.org"}])", R"([{"email_address": "old@x.org"}])", false},
        {"one address more", column("email", SQL_VARCHAR, "email", VEK_COL_JSON_ARRAY),
         R"([{"email_address": "a@x.org"}])", R"([{"email_address": "a@x.org"}, {"email_address": "b@x.org"}])",
         false},
        {"tags as names", column("tag", SQL_VARCHAR, "tag", VEK_COL_JSON_ARRAY), R"(["red", "blue"])",
         R"([{"id": "", "name": "blue"}, {"id": "", "name": "red"}])", true},
        {"choices", column("regions_c", SQL_VARCHAR, "multienum", VEK_COL_JSON_ARRAY), R"(["emea"])",
         R"(["emea", "apac"])", false},
        {"no choices", column("regions_c", SQL_VARCHAR, "multienum", VEK_COL_JSON_ARRAY), "[]", "[]", true},
        {"no addresses", column("email", SQL_VARCHAR, "email", VEK_COL_JSON_ARRAY), "[]", "null", true},
        {"an object", column("invitees", SQL_LONGVARCHAR, "collection", VEK_COL_JSON_OBJECT),
         R"({"records": [{"id": "x"}]})", R"({"records": [], "next_offset": {}})", false},
        {"an object kept as its text", column("settings_json", SQL_LONGVARCHAR, "json", VEK_COL_JSON_ANY),
         R"({"a": [1, "x"]})", R"("{\"a\": [1, \"x\"]}")", true},
        {"another object's text", column("settings_json", SQL_LONGVARCHAR, "json", VEK_COL_JSON_ANY),
         R"({"a": [1, "x"]})", R"("{\"a\": [2, \"y\"]}")", false},
        {"a number kept as text", column("employees", SQL_VARCHAR, "varchar"), R"("12")", "12", true},
        {"a flag kept as text", column("flag_text", SQL_VARCHAR, "varchar"), R"("1")", "true", true},
        {"null for a text", column("website", SQL_VARCHAR, "url"), "null", "null", true},
        {"null kept", column("website", SQL_VARCHAR, "url"), "null", R"("https://x.org/")", false},
    };
    for (const auto& c : cases) {
        json_t* sent = parse(c.sent);
        json_t* held = parse(c.held);
        EXPECT_EQ(c.taken, vek_value_taken(c.column, sent, held)) << c.name << ": " << c.sent << " / " << c.held;
        json_decref(sent);
        json_decref(held);
    }
}

TEST(ChangeReply, AReplyThatIsNotTheRecordSaysWhy) {
    VEKTABLE table;
    table.name = "Accounts";
    table.columns = {column("id", SQL_VARCHAR, "id", VEK_COL_KEY), column("name", SQL_VARCHAR, "name")};
    json_t* body = parse(R"({"name": "Acme"})");
    const struct {
        const char* name;
        VekMethod method;
        std::string reply;
        int kind;
        const char* not_record;  // prefix; empty: the reply is the record
    } cases[] = {
        {"the record", VEK_PUT, R"({"id": "a1", "name": "Acme", "_module": "Accounts"})", SUGAR_CONTENT_JSON, ""},
        {"html", VEK_PUT, "<html><body>Bad gateway</body></html>", SUGAR_CONTENT_HTML, "the reply is an HTML page"},
        {"html without its type", VEK_PUT, "\n<!DOCTYPE html><p>", SUGAR_CONTENT_OTHER, "the reply is an HTML page"},
        {"empty", VEK_PUT, "", SUGAR_CONTENT_JSON, "the reply is empty"},
        {"blank", VEK_PUT, " \r\n", SUGAR_CONTENT_JSON, "the reply is empty"},
        {"truncated", VEK_PUT, R"({"id": "a1", "name": "Ac)", SUGAR_CONTENT_JSON,
         "the reply is cut short or malformed JSON ("},
        {"text", VEK_PUT, "OK", SUGAR_CONTENT_OTHER, "the reply is not JSON"},
        {"array", VEK_PUT, "[]", SUGAR_CONTENT_JSON, "the reply is an array, not the record"},
        {"no id", VEK_PUT, R"({"name": "Acme"})", SUGAR_CONTENT_JSON, "the reply has no id"},
        {"id not a text", VEK_PUT, R"({"id": 7, "name": "Acme"})", SUGAR_CONTENT_JSON,
         "the reply's id is a number, not a string"},
        {"another record", VEK_PUT, R"({"id": "b2", "name": "Acme"})", SUGAR_CONTENT_JSON,
         "the reply is the record 'b2', another record"},
        {"deleted", VEK_DELETE, R"({"id": "a1"})", SUGAR_CONTENT_JSON, ""},
        {"another deleted", VEK_DELETE, R"({"id": "a2"})", SUGAR_CONTENT_JSON,
         "the reply is the record 'a2', another record"},
        {"deleted without id", VEK_DELETE, R"({"success": true})", SUGAR_CONTENT_JSON,
         "the reply has no id, so it is not the record's id"},
        {"a new record", VEK_POST, R"({"id": "new-1", "name": "Acme"})", SUGAR_CONTENT_JSON, ""},
    };
    for (const auto& c : cases) {
        Reply reply(c.reply, c.kind);
        VekSentChange change;
        change.method = c.method;
        change.table = &table;
        change.id = c.method == VEK_POST ? "" : "a1";
        change.body = body;
        VekReplyCheck check = vek_check_change_reply(change, &reply.r);
        EXPECT_EQ(0u, check.not_record.rfind(c.not_record, 0)) << c.name << ": " << check.not_record;
        EXPECT_EQ(std::string(c.not_record).empty(), check.not_record.empty()) << c.name;
        EXPECT_TRUE(check.mismatches.empty()) << c.name;
    }
    // An insert of a given id names that record; the new record's id is kept.
    Reply other(R"({"id": "x9", "name": "Acme"})");
    VekSentChange insert{VEK_POST, &table, "given-id", body};
    EXPECT_EQ("the reply is the record 'x9', another record", vek_check_change_reply(insert, &other.r).not_record);
    insert.id.clear();
    EXPECT_EQ("x9", vek_check_change_reply(insert, &other.r).record_id);
    json_decref(body);
}

// Each sent value the record does not hold is named with what it holds; a
// member the reply leaves out cannot be compared.
TEST(ChangeReply, ValuesNotTakenAreNamed) {
    VEKTABLE table;
    table.name = "Contacts";
    table.columns = {column("id", SQL_VARCHAR, "id", VEK_COL_KEY), column("full_name", SQL_VARCHAR, "fullname"),
                     column("last_name", SQL_VARCHAR, "varchar"), column("secret", SQL_VARCHAR, "varchar"),
                     column("description", SQL_LONGVARCHAR, "text")};
    const std::string sent = R"({"full_name": "Ann Smith", "last_name": "Smith", "secret": "x",
                                 "description": ")" + std::string(200, 'd') + R"("})";
    json_t* body = parse(sent.c_str());
    Reply reply(R"({"id": "c1", "full_name": "Ann Jones", "last_name": "Smith", "description": "short"})");
    VekReplyCheck check = vek_check_change_reply(VekSentChange{VEK_PUT, &table, "c1", body}, &reply.r);
    EXPECT_TRUE(check.not_record.empty()) << check.not_record;
    ASSERT_EQ(2u, check.mismatches.size());
    EXPECT_EQ("full_name", check.mismatches[0].column);
    EXPECT_EQ(R"("Ann Smith")", check.mismatches[0].sent);
    EXPECT_EQ(R"("Ann Jones")", check.mismatches[0].held);
    EXPECT_EQ("description", check.mismatches[1].column);
    EXPECT_EQ("\"" + std::string(79, 'd') + "...", check.mismatches[1].sent) << "long values are cut";
    json_decref(body);
}

// A new record given no value (null, an empty text or list) for a field
// holds what the server gave it (its owner, team or default): taken. The same
// members in a change of a record, or values given to a new one, are
// compared as ever.
TEST(ChangeReply, NoValueForANewRecordTakesTheServersOwn) {
    VEKTABLE table;
    table.name = "tvx_Specimens";
    table.columns = {column("id", SQL_VARCHAR, "id", VEK_COL_KEY), column("name", SQL_VARCHAR, "name"),
                     column("assigned_user_id", SQL_VARCHAR, "relate"), column("team_id", SQL_VARCHAR, "team_list"),
                     column("currency_id", SQL_VARCHAR, "currency_id"), column("entry_source", SQL_VARCHAR, "enum"),
                     column("regions_c", SQL_VARCHAR, "multienum", VEK_COL_JSON_ARRAY)};
    json_t* empty = parse(R"({"name": "N", "assigned_user_id": null, "team_id": "", "currency_id": null,
                              "entry_source": "", "regions_c": []})");
    Reply filled(R"({"id": "s1", "name": "N", "assigned_user_id": "1", "team_id": "1", "currency_id": "-99",
                     "entry_source": "internal", "regions_c": ["emea"]})");
    const struct {
        const char* name;
        VekMethod method;
        size_t mismatches;  // the five members without a value
    } cases[] = {
        {"insert", VEK_POST, 0},
        {"update", VEK_PUT, 5},
    };
    for (const auto& c : cases) {
        VekReplyCheck check =
            vek_check_change_reply(VekSentChange{c.method, &table, c.method == VEK_PUT ? "s1" : "", empty}, &filled.r);
        EXPECT_TRUE(check.not_record.empty()) << c.name << ": " << check.not_record;
        EXPECT_EQ(c.mismatches, check.mismatches.size()) << c.name;
    }
    // A value given to a new record is still compared: the server must keep it.
    json_t* given = parse(R"({"name": "N", "assigned_user_id": "seed_sally_id", "currency_id": "-99"})");
    VekReplyCheck check = vek_check_change_reply(VekSentChange{VEK_POST, &table, "", given}, &filled.r);
    ASSERT_EQ(1u, check.mismatches.size());
    EXPECT_EQ("assigned_user_id", check.mismatches[0].column);
    EXPECT_EQ(R"("1")", check.mismatches[0].held);
    json_decref(given);
    json_decref(empty);
}

}  // namespace
