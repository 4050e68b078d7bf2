// Queries of the SugarCRM link against the fake server: the JSON bodies,
// paging, the token retry mid-scan, the reply cache, the audit and
// relationships queries, FetchRow, and values read back against the
// server's own SQLite data.
#include <gtest/gtest.h>

#include <jansson.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "crm/row_page.h"
#include "http/response.h"
#include "query_fixture.h"
#include "support/numeric.h"

namespace {

// Puts a reply page, decoded for the cursor's table, on a cursor of our own
// and steps onto its first record.
void put_page(VEKITERATOR* cursor, const std::string& reply) {
    // The keys follow the table's column order, one per column even when two columns share a key,
    // so a key's position corresponds to a column number less one. The page is decoded against
    // them, so the cursor's table must be set, with all its columns, before this call.
    ROW_KEYS keys;
    keys.owner = cursor->table;
    for (const VEKCOLUMN& c : cursor->table->columns) keys.keys.emplace_back(c.json_key);
    ROW_PAGE* page = row_page_from_body(reply.data(), reply.size(), keys);
    // An ASSERT leaves only this helper, not the test that called it. A reply that fails to decode
    // is therefore reported here, and the caller carries on with a cursor that has no page.
    ASSERT_NE(nullptr, page) << reply;
    vek_set_page(cursor, page);
    // Callers find the cursor already on the first record. They read it straight away with
    // VEKGetData and call VEKFetch only for the records after it.
    ASSERT_EQ(DAL_OK, VEKFetch(cursor)) << reply;
}

using crmtest::Link;
using crmtest::posted;
using crmtest::posted_messages;
using crmtest::Scan;

// Tests on this fixture share one server but open a link each. connect() clears the request log as
// its last step, so the login's own requests are not in the counts that the tests compare.
class LinkQuery : public crmtest::QueryTest {};

TEST_F(LinkQuery, BodiesWithoutRestrictionWithConjunctsAndWithAlternatives) {
    Link link;
    connect(link);
    {
        // With no column marked as used, the query still asks for "id", as the first expected body
        // shows. Each scan has its own block, so its cursor is closed before the next one is
        // opened on the same link.
        Scan scan(link, "Accounts");
        ASSERT_EQ(DAL_OK, scan.start()) << posted_messages();
    }
    {
        Scan scan(link, "Accounts");
        scan.use({"name", "headcount_c", "score_c"});
        scan.restrict("name", DAL_OP_EQ, scan.text("Acme"));
        scan.restrict("headcount_c", DAL_OP_GT, scan.integer(5));
        // score_c is marked as used, so it appears in the field list of the second body although
        // its comparison is missing from that body's filter. What is fetched and what is filtered
        // are decided separately.
        scan.restrict("score_c", DAL_OP_LE, scan.real(0.1));
        ASSERT_EQ(DAL_OK, scan.start()) << posted_messages();
    }
    {
        Scan scan(link, "Accounts");
        scan.use({"name", "headcount_c"});
        scan.restrict("name", DAL_OP_EQ, scan.text("Acme"));
        scan.restrict("headcount_c", DAL_OP_LT, scan.integer(7));
        ASSERT_EQ(DAL_OK, scan.start(true)) << posted_messages();
    }
    std::vector<std::string> bodies = query_bodies();
    ASSERT_EQ(3u, bodies.size());
    // The bodies are compared as whole strings, so spacing and member order count too. The field
    // list starts with "id" and does not follow the order in which use() named the columns: name,
    // headcount_c, score_c are sent as "id,headcount_c,name,score_c".
    EXPECT_EQ(R"({"fields": "id", "max_num": 1000})", bodies[0]);
    // A float field's comparison is the engine's (see below).
    EXPECT_EQ(R"({"filter": [{"name": {"$equals": "Acme"}}, {"headcount_c": {"$gt": "5"}}], )"
              R"("fields": "id,headcount_c,name,score_c", "max_num": 1000})",
              bodies[1]);
    // Alternatives become one $or object inside the filter array, where conjuncts are separate
    // elements of that array. An integer goes out as a quoted text, so 7 is sent as "7".
    EXPECT_EQ(R"({"filter": [{"$or": [{"name": {"$equals": "Acme"}}, {"headcount_c": {"$lt": "7"}}]}], )"
              R"("fields": "id,headcount_c,name", "max_num": 1000})",
              bodies[2]);
}

// Conditions the server would judge differently from the engine are never
// sent: ranges and inequality on texts (the server folds case and trailing
// blanks), order on flags, bounds with a fraction of a second, comparisons
// of float fields (the server rounds them), fields that are no database
// column (the server ignores them), a decimal compared with a double, and a
// decimal or currency comparison among alternatives (the server takes it out
// of the $or). Among conjuncts they are left out; among alternatives they
// drop the whole filter.
TEST_F(LinkQuery, ConditionsTheServerJudgesDifferentlyAreNotSent) {
    Link link;
    connect(link);
    struct Case {
        const char* name;
        const char* column;
        int op;
        bool alternatives;
        char kind;  // value: 't' text, 'i' integer, 'r' double, 's' timestamp
    } cases[] = {
        {"text range", "name", DAL_OP_LT, false, 't'},
        {"text inequality", "name", DAL_OP_NE, false, 't'},
        {"flag order", "verified_c", DAL_OP_LT, false, 'i'},
        {"relate field", "parent_name", DAL_OP_EQ, false, 't'},
        {"fraction upper bound", "last_audit_c", DAL_OP_LE, false, 's'},
        {"is null", "name", DAL_OP_IS_NULL, false, 't'},
        {"text range among alternatives", "name", DAL_OP_GT, true, 't'},
        {"float order", "score_c", DAL_OP_LT, false, 'r'},
        {"float equality", "score_c", DAL_OP_EQ, false, 'i'},
        {"float among alternatives", "score_c", DAL_OP_GE, true, 'r'},
        {"non-db flag", "following", DAL_OP_EQ, false, 'i'},
        {"non-db flag among alternatives", "my_favorite", DAL_OP_EQ, true, 'i'},
        {"non-db text", "email1", DAL_OP_EQ, false, 't'},
        {"decimal with a double", "credit_limit_c", DAL_OP_LT, false, 'r'},
        {"decimal among alternatives", "credit_limit_c", DAL_OP_GT, true, 'i'},
    };
    for (const Case& c : cases) {
        sugar().clear_log();
        // Several cases end in the same request: "text range" and "text inequality" both lose
        // their condition on name and send only the one on headcount_c. Without this flush the
        // second would be answered from the cache, no body would be logged, and the count of one
        // below would fail.
        in_cache_query_update(link.conn);
        Scan scan(link, "Accounts");
        scan.use({c.column, "headcount_c"});
        VALUE* v;
        // The value's type matters as much as the column's. The decimal column is paired with a
        // double in one case and with an integer in another, and the timestamp carries 500000000
        // nanoseconds, half a second, to give the bound its fraction.
        if (c.kind == 'i')
            v = scan.integer(1);
        else if (c.kind == 'r')
            v = scan.real(4.5);
        else if (c.kind == 's')
            v = scan.timestamp({2020, 1, 2, 3, 4, 5, 500000000});
        else
            v = scan.text("M");
        scan.restrict(c.column, c.op, v);
        // This condition is one the server may judge. It is the probe: its presence in the body
        // tells whether the rest of the filter survived the condition that was left out.
        scan.restrict("headcount_c", DAL_OP_EQ, scan.integer(3));
        ASSERT_EQ(DAL_OK, scan.start(c.alternatives)) << c.name << posted_messages();
        std::vector<std::string> bodies = query_bodies();
        ASSERT_EQ(1u, bodies.size()) << c.name;
        bool keeps_other = bodies[0].find(R"({"headcount_c": {"$equals": "3"}})") != std::string::npos;
        // Leaving out a conjunct only lets more rows through, but leaving out an alternative would
        // lose rows. For name > "M" OR headcount_c = 3, sending the second half alone would miss a
        // record named "Zeta" with a headcount of 7. So the other condition must stay among
        // conjuncts and must go among alternatives.
        EXPECT_EQ(!c.alternatives, keeps_other) << c.name << ": " << bodies[0];
        // The search includes the colon and the opening brace because the column's name may still
        // appear in the "fields" list. Only a filter clause has the form "name": {.
        EXPECT_EQ(std::string::npos, bodies[0].find(std::string("\"") + c.column + "\": {")) << c.name;
        if (c.alternatives) {
            EXPECT_EQ(std::string::npos, bodies[0].find("filter")) << bodies[0];
        }
    }
}

// A decimal or currency comparison is sent with more decimals than such a
// field holds: the server rounds the field to the value's decimals, which
// then leaves it as it is (a whole 5 would compare ROUND(field, 0)). The
// server reads the value as a double and compares its own value of the
// field, with any number of decimals, with that double's exact value
// printed with those decimals; the driver reads the field at its scale
// (amount 6 decimals, credit_limit_c 8, ratio 12). So a bound is widened by
// half a unit of the field's last decimal and moved outward to the
// neighbouring double when its literal would cut into it (never stricter
// than the condition), an equality becomes the range between two such
// bounds, and an inequality is sent only when the value's literal is exact.
TEST_F(LinkQuery, DecimalValuesAreSentWithEveryDecimalAndNeverNarrowed) {
    Link link;
    connect(link);
    // The literals expected below have 30 decimals. zeros.substr(n) fills up a number already
    // written with n decimals: 4.627999995 has nine, so substr(9) adds the missing 21 zeros.
    const std::string zeros(30, '0');
    // For amount > 99999999999.99, half a unit of the sixth decimal widens the bound to
    // 99999999999.9899995. Doubles of that size lie 2^-16 apart, about 0.000015, and the nearest
    // one is above the bound, near .9900055. It would cut into the range, so the bound steps down
    // to the double below, .989990234375.
    struct Case {
        const char* name;
        const char* table;
        const char* column;
        int op;
        // For credit_limit_c = -0.00000001 the scale is 8 and half a unit is 0.000000005, so the
        // range runs from -0.000000015 to -0.000000005. Both literals sent lie just outside those
        // ends: the lower ends in ...001968200 and the upper starts with -0.000000004999.
        const char* digits;  // a NUMERIC value; nullptr: the integer 50000
        // The inequality on 12345678901234567890.5 sends nothing. Doubles of that size lie 2048
        // apart, so no literal can stand for the value exactly, while 0.5 is a double and its
        // inequality can be sent.
        std::vector<std::string> sent;  // the clauses on the column; none: not sent
    } cases[] = {
        {"whole number", "Opportunities", "amount", DAL_OP_LT, nullptr,
         {"{\"$lte\": \"50000.000000500003807246685028076172\"}"}},
        {"a half is a double", "Accounts", "credit_limit_c", DAL_OP_EQ, "0.5",
         {"{\"$gte\": \"0.499999995000000000000000000000\"}",
          "{\"$lte\": \"0.500000005000000080634947607905\"}"}},
        {"lower bound widened", "Accounts", "credit_limit_c", DAL_OP_GE, "4.628",
         {"{\"$gte\": \"4.627999995" + zeros.substr(9) + "\"}"}},
        {"lower bound moved down past a double's digits", "Opportunities", "amount", DAL_OP_GT, "99999999999.99",
         {"{\"$gte\": \"99999999999.989990234375000000000000000000\"}"}},
        {"upper bound", "Opportunities", "amount", DAL_OP_LE, "99999999999.99",
         {"{\"$lte\": \"99999999999.9900005" + zeros.substr(7) + "\"}"}},
        {"every digit of a scale of 12", "tvx_Specimens", "ratio", DAL_OP_EQ, "2305235.916589165865",
         {"{\"$gte\": \"2305235.916589165572077035903930664062\"}",
          "{\"$lte\": \"2305235.9165891658655" + zeros.substr(13) + "\"}"}},
        {"equality as the range around it", "Accounts", "credit_limit_c", DAL_OP_EQ, "-0.00000001",
         {"{\"$gte\": \"-0.000000015000000000000001968200\"}",
          "{\"$lte\": \"-0.000000004999999999999999277432\"}"}},
        {"exact inequality", "Accounts", "credit_limit_c", DAL_OP_NE, "0.5",
         {"{\"$not_equals\": \"0.5" + zeros.substr(1) + "\"}"}},
        {"inexact inequality not sent", "Opportunities", "amount", DAL_OP_NE, "12345678901234567890.5", {}},
    };
    for (const Case& c : cases) {
        sugar().clear_log();
        // The log and the cache are both emptied for each case, so the single body found below
        // belongs to this case and was really asked of the server.
        in_cache_query_update(link.conn);
        Scan scan(link, c.table);
        scan.use({c.column});
        scan.restrict(c.column, c.op, c.digits ? scan.numeric(c.digits) : scan.integer(50000));
        ASSERT_EQ(DAL_OK, scan.start()) << c.name << posted_messages();
        std::vector<std::string> bodies = query_bodies(std::string("/") + c.table);
        ASSERT_EQ(1u, bodies.size()) << c.name;
        // An equality sends two clauses, each with the column's name in front, so they are looked
        // for one by one. The check does not depend on their order or on what stands between them.
        for (const std::string& clause : c.sent) {
            EXPECT_NE(std::string::npos, bodies[0].find(std::string("\"") + c.column + "\": " + clause))
                << c.name << ": " << bodies[0];
        }
        if (c.sent.empty()) {
            // The column is still fetched, but there it stands inside one quoted list such as
            // "id,amount". The name with a quote on both sides would occur only as the key of a
            // filter clause.
            EXPECT_EQ(std::string::npos, bodies[0].find(std::string("\"") + c.column + "\""))
                << c.name << ": " << bodies[0];
        }
    }
}

TEST_F(LinkQuery, FilterLocalSendsNoFilter) {
    Link link;
    connect(link, "filter_local=1");
    Scan scan(link, "Accounts");
    // The restriction is accepted and the scan starts, but the body equals that of a scan without
    // restrictions. The column is missing from the field list too, because it was not marked with
    // use(): a restriction alone does not add its column.
    scan.restrict("headcount_c", DAL_OP_EQ, scan.integer(3));
    ASSERT_EQ(DAL_OK, scan.start()) << posted_messages();
    std::vector<std::string> bodies = query_bodies();
    ASSERT_EQ(1u, bodies.size());
    EXPECT_EQ(R"({"fields": "id", "max_num": 1000})", bodies[0]);
}

TEST_F(LinkQuery, PagesAreFollowedByOffsetAndEveryRecordComesOnce) {
    Link link;
    connect(link, "max_num=40");
    Scan scan(link, "Accounts");
    ASSERT_EQ(DAL_OK, scan.start()) << posted_messages();
    std::vector<std::string> ids = scan.all("id");
    std::vector<std::string> bodies = query_bodies();
    // The 100 records at 40 a page take three requests: the first without an offset, then offsets
    // 40 and 80. The last page holds 20 records, and the scan ends there without a fourth request.
    ASSERT_EQ(3u, bodies.size());
    EXPECT_EQ(R"({"fields": "id", "offset": 40, "max_num": 40})", bodies[1]);
    EXPECT_EQ(R"({"fields": "id", "offset": 80, "max_num": 40})", bodies[2]);
    std::vector<std::string> expected;
    for (auto& row : tvtest::sqlite_rows(sugar().database_path(), "SELECT id FROM accounts WHERE deleted = 0"))
        expected.push_back(row[0]);
    // Both lists are sorted because neither the scan nor the SELECT promises an order. Comparing
    // the sorted lists still catches a record that came twice or was left out.
    std::sort(ids.begin(), ids.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, ids);
    EXPECT_EQ(100u, ids.size());
}

TEST_F(LinkQuery, MaxNumTwentyLeavesThePageSizeToTheServer) {
    Link link;
    connect(link, "max_num=20");
    Scan scan(link, "Accounts");
    ASSERT_EQ(DAL_OK, scan.start()) << posted_messages();
    EXPECT_EQ(100u, scan.all("id").size());
    std::vector<std::string> bodies = query_bodies();
    // The body names no page size here, and the server then answers with 20 records at a time: 100
    // records take five requests. The link still sends the offsets itself, as the second body
    // shows.
    ASSERT_EQ(5u, bodies.size());
    EXPECT_EQ(R"({"fields": "id"})", bodies[0]);
    EXPECT_EQ(R"({"fields": "id", "offset": 20})", bodies[1]);
}

TEST_F(LinkQuery, AnInvalidTokenMidScanIsRenewedAndThePageAskedAgainOnce) {
    Link link;
    connect(link, "max_num=40");
    Scan scan(link, "Accounts");
    ASSERT_EQ(DAL_OK, scan.start()) << posted_messages();
    // The fault is added once start() has fetched the first page, so it strikes the request for
    // the second page, which is made in the middle of the scan by VEKFetch.
    sugar().add_fault(R"({"mode":"invalid_token","path":"/Accounts"})");
    std::vector<std::string> ids = scan.all("id");
    EXPECT_EQ(100u, ids.size());
    EXPECT_EQ(100u, std::set<std::string>(ids.begin(), ids.end()).size());
    int tokens = 0, second_page = 0;
    for (const auto& r : sugar().requests()) {
        if (r.path.find("oauth2/token") != std::string::npos) ++tokens;
        if (r.body.find("\"offset\": 40") != std::string::npos) ++second_page;
    }
    // One token request is the renewal alone, since connect() cleared the login from the log. The
    // page at offset 40 shows up twice, once refused and once repeated with the new token, and the
    // set of 100 distinct ids shows that the repeat delivered no record twice.
    EXPECT_EQ(1, tokens);
    EXPECT_EQ(2, second_page);
    EXPECT_TRUE(posted.empty()) << posted_messages();
}

TEST_F(LinkQuery, ANextOffsetThatDoesNotAdvanceEndsTheScanWithAnError) {
    Link link;
    connect(link, "max_num=40");
    Scan scan(link, "Accounts");
    ASSERT_EQ(DAL_OK, scan.start()) << posted_messages();
    // The first page was fetched before the fault was set, so its next_offset is good. The second
    // page comes with its records but with a next_offset of 40 again, so the error falls due only
    // when those records are used up: 40 + 40 = 80 rows. The limit of 1000 rows in the loop stops
    // the test if the link kept reading the same page.
    sugar().add_fault(R"({"mode":"stuck_offset","path":"/Accounts","times":0})");
    DAL_RESULT rc;
    int rows = 0;
    while ((rc = VEKFetch(scan.cursor)) == DAL_OK && rows < 1000) ++rows;
    // The server outlives this test, so faults still set on it would strike the requests of the
    // tests that follow.
    sugar().clear_faults();
    EXPECT_EQ(DAL_ERROR, rc);
    EXPECT_EQ(80, rows);
    ASSERT_FALSE(posted.empty());
    EXPECT_NE(std::string::npos, posted.back().message.find("next_offset that does not advance"))
        << posted_messages();
}

// A page the link refuses (its paging, its decoding) is never answered from
// the cache: the same scan run again asks the server for it, and reads every
// row once the server answers properly.
TEST_F(LinkQuery, ARefusedPageIsAskedOfTheServerAgainNotTakenFromTheCache) {
    struct Case {
        const char* fault;  // applies once, to the page at offset 40
        const char* message;
    } cases[] = {
        {R"({"mode":"stuck_offset"})", "server returned a next_offset that does not advance (40 after 40)"},
        {R"({"mode":"malformed_json"})", "fails to decode reply"},
        {R"({"mode":"status","status":200,"body":"{\"next_offset\": 80, \"records\": 5}",)"
         R"("content_type":"application/json"})",
         "fails to decode reply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Link link;
        connect(link, "max_num=40");
        std::string fault = c.fault;
        // The extra members go in before the closing brace, the last character of the text:
        // {"mode":"stuck_offset"} becomes {"mode":"stuck_offset","path":"/Accounts",...}. The
        // condition on the body lets the first page through, so that page reaches the cache and
        // only the second one is refused.
        fault.insert(fault.size() - 1, R"(,"path":"/Accounts","body_has":"\"offset\": 40")");
        sugar().add_fault(fault);
        posted.clear();
        {
            Scan scan(link, "Accounts");
            ASSERT_EQ(DAL_OK, scan.start()) << posted_messages();
            DAL_RESULT rc;
            while ((rc = VEKFetch(scan.cursor)) == DAL_OK) {
            }
            EXPECT_EQ(DAL_ERROR, rc);
            ASSERT_FALSE(posted.empty());
            // A result of 0 means that the message starts with the expected text, which leaves
            // room for details after it. The scan's own block closes this cursor before the query
            // is run again.
            EXPECT_EQ(0u, posted.back().message.find(c.message)) << posted_messages();
        }
        posted.clear();
        Scan again(link, "Accounts");
        ASSERT_EQ(DAL_OK, again.start()) << posted_messages();
        std::vector<std::string> ids = again.all("id");
        EXPECT_TRUE(posted.empty()) << posted_messages();
        EXPECT_EQ(100u, std::set<std::string>(ids.begin(), ids.end()).size());
        std::vector<std::string> bodies = query_bodies();
        EXPECT_EQ(2, std::count_if(bodies.begin(), bodies.end(), [](const std::string& b) {
                      return b.find("\"offset\": 40") != std::string::npos;
                  })) << "the refused page is asked for again, the first page is not";
        // A body without "offset" is the first page's. One such request for two scans shows that
        // good pages of a failed scan stay in the cache, while only the refused page is asked for
        // again.
        EXPECT_EQ(1, std::count_if(bodies.begin(), bodies.end(), [](const std::string& b) {
                      return b.find("\"offset\"") == std::string::npos;
                  }));
        sugar().clear_faults();
    }
}

// A refused page is reported with the server's code and message, the same
// on a further page as on the first: a JSON fault by its own code and
// message, any other reply (a proxy's HTML page) by its status and reason.
TEST_F(LinkQuery, EveryPageIsRefusedWithTheServersCodeAndMessageAsTheFirstIs) {
    struct Case {
        const char* fault;
        const char* message;
    } cases[] = {
        {R"({"mode":"status","status":500,"message":"Simulated failure of the Sugar application"})",
         "fails to connect <fatal_error: Simulated failure of the Sugar application>"},
        {R"({"mode":"status","status":500,"body":"<html>oops</html>","content_type":"text/html"})",
         "fails to connect <return code 500: Internal Server Error>"},
        {R"({"mode":"status","status":501,"error":"not_implemented","message":"no such thing"})",
         "fails to connect <not_implemented: no such thing>"},
        {R"({"mode":"status","status":404,"body":"<html>gone</html>","content_type":"text/html"})",
         "fails to connect <return code 404: Not Found>"},
        {R"({"mode":"status","status":422,"error":"invalid_parameter","message":"bad"})",
         "fails to connect <invalid_parameter: bad>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::string fault = c.fault;
        fault.insert(fault.size() - 1, R"(,"path":"/Accounts")");
        Link link;
        connect(link, "max_num=40");
        posted.clear();
        sugar().add_fault(fault);
        {
            // start() fetches the first page itself, so a refusal shows up as its own result.
            // Further pages are fetched by VEKFetch, and the second half of the loop checks that
            // this other path reports the same text.
            Scan first(link, "Accounts");
            EXPECT_EQ(DAL_ERROR, first.start());
        }
        ASSERT_EQ(1u, posted.size()) << posted_messages();
        EXPECT_EQ(c.message, posted.back().message) << "on the first page";
        posted.clear();
        Scan scan(link, "Accounts");
        ASSERT_EQ(DAL_OK, scan.start()) << posted_messages();
        // The fault set earlier struck one request and is used up, which is why start() succeeds
        // just above. Setting it again now, with the first page already in hand, aims it at the
        // page at offset 40, so exactly 40 rows are read before the error.
        sugar().add_fault(fault);
        DAL_RESULT rc;
        int rows = 0;
        while ((rc = VEKFetch(scan.cursor)) == DAL_OK) ++rows;
        EXPECT_EQ(DAL_ERROR, rc);
        EXPECT_EQ(40, rows);
        ASSERT_EQ(1u, posted.size()) << posted_messages();
        EXPECT_EQ(c.message, posted.back().message) << "on a further page";
        EXPECT_EQ("HY000", posted.back().sqlstate);
        sugar().clear_faults();
    }
}

TEST_F(LinkQuery, AFailedFurtherPageLeavesTheCursorOnItsRecordAndIsAskedAgain) {
    Link link;
    connect(link, "max_num=40");
    Scan scan(link, "Accounts");
    scan.use({"name"});
    ASSERT_EQ(DAL_OK, scan.start()) << posted_messages();
    std::vector<std::string> ids;
    // Exactly one page is read. The cursor then stands on the last record of that page, and the
    // next VEKFetch has to ask the server.
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(DAL_OK, VEKFetch(scan.cursor)) << posted_messages();
        ids.push_back(scan.read_text("id"));
    }
    const std::string name = scan.read_text("name");
    sugar().add_fault(R"({"mode":"status","status":500,"path":"/Accounts"})");
    // A failed request must not release the page the cursor stands on. If it did, the reads below
    // would have no record to answer from, and the next fetch would not know where to go on.
    EXPECT_EQ(DAL_ERROR, VEKFetch(scan.cursor));
    sugar().clear_faults();
    // The record read before the failure still answers.
    EXPECT_EQ(ids.back(), scan.read_text("id"));
    EXPECT_EQ(name, scan.read_text("name"));
    // The next fetch asks for the page again and the scan goes on to its end.
    posted.clear();
    // The 60 records left come from the pages at offsets 40 and 80. Together with the 40 read
    // before they make 100 distinct ids, so the failure neither skipped nor repeated a record.
    std::vector<std::string> rest = scan.all("id");
    EXPECT_TRUE(posted.empty()) << posted_messages();
    ids.insert(ids.end(), rest.begin(), rest.end());
    EXPECT_EQ(100u, ids.size());
    EXPECT_EQ(100u, std::set<std::string>(ids.begin(), ids.end()).size());
}

TEST_F(LinkQuery, ARepeatedQueryIsAnsweredFromTheCacheUntilAChangeFlushesIt) {
    Link link;
    connect(link, "max_num=40");
    // Each run opens a new cursor with the same table, columns and page size, so its requests are
    // the same. Three pages are asked for at first, the second run adds none, and after the flush
    // the three are asked for again, which makes six.
    auto run = [&] {
        Scan scan(link, "Accounts");
        scan.use({"name"});
        EXPECT_EQ(DAL_OK, scan.start()) << posted_messages();
        return scan.all("name");
    };
    std::vector<std::string> first = run();
    size_t asked = query_bodies().size();
    EXPECT_EQ(3u, asked);
    EXPECT_EQ(first, run());
    EXPECT_EQ(asked, query_bodies().size()) << "the second scan was answered from the cache";
    in_cache_query_update(link.conn);
    EXPECT_EQ(first, run());
    EXPECT_EQ(2 * asked, query_bodies().size());
}

// The cache keeps the pages decoded: a repeated query reads the very pages
// the first one decoded, not a new decoding of their text.
TEST_F(LinkQuery, ARepeatedQueryReadsThePagesDecodedTheFirstTime) {
    Link link;
    connect(link, "max_num=40");
    std::vector<ROW_PAGE*> held;  // every page stays alive, so that a new one cannot reuse its address
    auto pages = [&] {
        Scan scan(link, "Accounts");
        scan.use({"name"});
        EXPECT_EQ(DAL_OK, scan.start()) << posted_messages();
        std::vector<const ROW_PAGE*> seen;
        auto* cursor = static_cast<VEKITERATOR*>(scan.cursor);
        size_t rows = 0;
        while (VEKFetch(scan.cursor) == DAL_OK) {
            ++rows;
            // A page serves many records, so it is noted only when the cursor's pointer changes.
            // 100 records at 40 a page give three entries, in scan order.
            if (cursor->page && (seen.empty() || cursor->page != seen.back())) {
                seen.push_back(cursor->page);
                // The reference taken here belongs to the test, not to the cursor, and is given
                // back at the end with row_page_release. Pages seen by both scans are held twice
                // and therefore released twice.
                held.push_back(row_page_ref(cursor->page));
            }
        }
        EXPECT_EQ(100u, rows);
        return seen;
    };
    std::vector<const ROW_PAGE*> first = pages();
    ASSERT_EQ(3u, first.size());
    EXPECT_EQ(first, pages()) << "every page of the second scan is the page of the first";
    EXPECT_EQ(3u, query_bodies().size());
    for (ROW_PAGE* p : held) row_page_release(p);
}

TEST_F(LinkQuery, WithoutFlushingAChangeKeepsTheCache) {
    Link link;
    connect(link, "flush_on_update=0");
    for (int i = 0; i < 2; ++i) {
        Scan scan(link, "Accounts");
        ASSERT_EQ(DAL_OK, scan.start());
        // The change is announced while the scan is still open, and twice over in the loop. The
        // second scan is still answered without a request, so the one request in the log serves
        // both. All 100 records fit in one page of the default 1000.
        in_cache_query_update(link.conn);
    }
    EXPECT_EQ(1u, query_bodies().size());
}

TEST_F(LinkQuery, AnAuditQueryAsksForTheRecordsHistoryByPath) {
    Link link;
    connect(link);
    std::string id = tvtest::sqlite_rows(sugar().database_path(), "SELECT id FROM accounts LIMIT 1")[0][0];
    Scan scan(link, "audit");
    scan.use({"module", "parent_id", "field_name"});
    // The module's name may be given in any case here: "accounts" turns into "Accounts" in the
    // request's path. The rows read back "accounts", the text of the restriction, and not the
    // server's spelling.
    scan.restrict("module", DAL_OP_EQ, scan.text("accounts"));
    scan.restrict("parent_id", DAL_OP_EQ, scan.text(id.c_str()));
    ASSERT_EQ(DAL_OK, scan.start()) << posted_messages();
    std::vector<tvtest::LoggedRequest> log = sugar().requests();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ("/rest/v10/Accounts/" + id + "/audit", log[0].path);
    // The keys travel in the path alone. There is no filter and no field list, unlike a module
    // query, whose body carries both.
    EXPECT_EQ("", log[0].body);
    while (VEKFetch(scan.cursor) == DAL_OK) {
        EXPECT_EQ("accounts", scan.read_text("module"));
        EXPECT_EQ(id, scan.read_text("parent_id"));
    }
}

TEST_F(LinkQuery, AuditQueriesWithoutTheirKeysAreRefused) {
    Link link;
    connect(link);
    struct Case {
        std::vector<std::pair<const char*, const char*>> restrictions;
        const char* message;
    } cases[] = {
        {{}, "Module field is not specified"},
        {{{"parent_id", "x"}}, "Module field is not specified"},
        {{{"module", "Accounts"}}, "parent_id field is not specified"},
        {{{"module", "Calls"}, {"parent_id", "x"}},
         "Module field doesn't have one of the following values: [Contacts, Accounts, KBDocuments, "
         "RevenueLineItems, Opportunities, Leads]"},
    };
    for (const Case& c : cases) {
        posted.clear();
        Scan scan(link, "audit");
        for (auto& [column, value] : c.restrictions) scan.restrict(column, DAL_OP_EQ, scan.text(value));
        EXPECT_EQ(DAL_ERROR, scan.start()) << c.message;
        ASSERT_EQ(1u, posted.size()) << c.message;
        EXPECT_EQ(c.message, posted[0].message);
    }
    // All four refusals come from the link itself, before anything is sent.
    EXPECT_TRUE(sugar().requests().empty());
}

TEST_F(LinkQuery, AnAuditParentIdCannotLeaveItsPathSegment) {
    Link link;
    connect(link);
    Scan scan(link, "audit");
    scan.restrict("module", DAL_OP_EQ, scan.text("Accounts"));
    scan.restrict("parent_id", DAL_OP_EQ, scan.text("../Users/x?y=1"));
    // The result of start() is left unchecked because no record has such an id; what matters is
    // the request that was sent. The "?" must not begin a query string, and the slashes must not
    // make new path segments, so the path still starts with the Accounts module and has no segment
    // named Users.
    scan.start();
    std::vector<tvtest::LoggedRequest> log = sugar().requests();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ("", log[0].query);
    EXPECT_EQ(0u, log[0].path.find("/rest/v10/Accounts/")) << log[0].path;
    EXPECT_EQ(std::string::npos, log[0].path.find("/Users/")) << log[0].path;
}

TEST_F(LinkQuery, TheRelationshipsTableListsTheServersRelationships) {
    Link link;
    connect(link);
    Scan scan(link, "Relationships");
    scan.use({"Name", "LhsModule", "RhsModule"});
    ASSERT_EQ(DAL_OK, scan.start()) << posted_messages();
    std::vector<tvtest::LoggedRequest> log = sugar().requests();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ("/rest/v10/metadata", log[0].path);
    // The whole list comes in one request to the metadata endpoint. Its entries are then read as
    // rows through the same VEKFetch and VEKGetData as the records of a module.
    EXPECT_EQ("type_filter=relationships", log[0].query);
    int rows = 0;
    bool found = false;
    while (VEKFetch(scan.cursor) == DAL_OK) {
        ++rows;
        if (scan.read_text("Name") == "accounts_contacts") {
            found = true;
            EXPECT_EQ("Accounts", scan.read_text("LhsModule"));
            EXPECT_EQ("Contacts", scan.read_text("RhsModule"));
        }
    }
    EXPECT_GT(rows, 3);
    EXPECT_TRUE(found);
}

TEST_F(LinkQuery, FetchRowRereadsOneRecordByItsKey) {
    Link link;
    connect(link);
    auto row = tvtest::sqlite_rows(sugar().database_path(),
                                    "SELECT id, name FROM accounts WHERE deleted = 0 AND name IS NOT NULL LIMIT 1")[0];
    Scan scan(link, "Accounts");
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    VALUE* id = NewValue(pool, 0);
    set_value_to_text(id, row[0].c_str(), -1, pool);
    // The key is built by hand instead of through restrict(), because VEKFetchRow takes its
    // restrictions directly and needs no scan started before it. Column 1 of the table is "id", as
    // the expected filter shows.
    RESTRICTION key{};
    key.column = &scan.columns[0];
    key.column_number = 1;
    key.op = DAL_OP_EQ;
    key.value = id;
    ASSERT_EQ(DAL_OK, VEKFetchRow(scan.cursor, &scan.info, scan.columns.data(), 1, &key, 0, nullptr))
        << posted_messages();
    // The name can be read although use() was not called. VEKFetchRow is given the columns without
    // any of them marked, and its field list still goes on past "id" with account_type. It also
    // leaves the cursor on the record, so no VEKFetch is needed.
    EXPECT_EQ(row[1], scan.read_text("name"));
    std::vector<std::string> bodies = query_bodies();
    ASSERT_EQ(1u, bodies.size());
    EXPECT_EQ(0u, bodies[0].find(R"({"filter": [{"id": {"$equals": ")" + row[0] + R"("}}], "fields": "id,account_type,)"))
        << bodies[0];

    // Without a usable key nothing is asked and nothing is found.
    sugar().clear_log();
    // key.value points to this same VALUE, so changing its text changes the key for the calls that
    // follow. An empty text and a missing restriction both give DAL_NO_DATA rather than an error.
    set_value_to_text(id, "", -1, pool);
    EXPECT_EQ(DAL_NO_DATA, VEKFetchRow(scan.cursor, &scan.info, scan.columns.data(), 1, &key, 0, nullptr));
    EXPECT_EQ(DAL_NO_DATA, VEKFetchRow(scan.cursor, &scan.info, scan.columns.data(), 0, nullptr, 0, nullptr));
    EXPECT_TRUE(sugar().requests().empty());

    // A key nobody has.
    set_value_to_text(id, "no-such-id", -1, pool);
    EXPECT_EQ(DAL_NO_DATA, VEKFetchRow(scan.cursor, &scan.info, scan.columns.data(), 1, &key, 0, nullptr));
    tv_mem_release_handle(pool);

    Scan audit(link, "audit");
    posted.clear();
    // No key is passed here either, yet the result is an error and not DAL_NO_DATA as for
    // Accounts. For the audit table the refusal takes precedence over the missing key.
    EXPECT_EQ(DAL_ERROR, VEKFetchRow(audit.cursor, &audit.info, audit.columns.data(), 0, nullptr, 0, nullptr));
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ("Table can not be updated", posted[0].message);
}

// Values read through the link equal the server's stored data: texts (long
// ones in chunks), 32- and 64-bit integers, doubles, dates and datetimes
// written with UTC offsets.
TEST_F(LinkQuery, ValuesEqualTheServersStoredData) {
    Link link;
    connect(link);
    Scan scan(link, "Accounts");
    scan.use({"name", "description", "headcount_c", "market_cap_c", "founded_c", "date_modified", "verified_c"});
    ASSERT_EQ(DAL_OK, scan.start()) << posted_messages();
    // The stored rows are keyed by id because the scan's order need not match the SELECT's. The
    // row count at the end, together with the lookup of each id, shows whether the two sides hold
    // the same number of records.
    std::map<std::string, std::vector<std::string>> stored;
    for (auto& row : tvtest::sqlite_rows(sugar().database_path(),
                                          "SELECT id, name, description, headcount_c, market_cap_c, founded_c, "
                                          "date_modified, verified_c FROM accounts WHERE deleted = 0"))
        stored[row[0]] = row;
    int rows = 0, long_texts = 0;
    while (VEKFetch(scan.cursor) == DAL_OK) {
        ++rows;
        std::string id = scan.read_text("id");
        ASSERT_TRUE(stored.count(id)) << id;
        const std::vector<std::string>& s = stored[id];
        EXPECT_EQ(s[1], scan.read_text("name")) << id;
        // The small chunk makes long descriptions arrive over several VEKGetData calls, which
        // read_text joins. A text of more than 5000 characters takes at least five. The count of
        // such texts is checked after the loop, so the test cannot pass on short data alone.
        std::string description = scan.read_text("description", 1024);
        if (description.size() > 5000) ++long_texts;
        EXPECT_EQ(s[2], description) << id;
        SQLLEN length = 0;
        int32_t i32 = 0;
        int64_t i64 = 0;
        ASSERT_EQ(DAL_OK, VEKGetData(scan.cursor, scan.number("headcount_c"), SQL_C_LONG, &i32, 4, &length));
        // NULL is reported through the length while the call itself returns DAL_OK, and the target
        // variable then means nothing. The length must be looked at before the number is used.
        EXPECT_EQ(s[3], length == SQL_NULL_DATA ? "<NULL>" : std::to_string(i32)) << id;
        ASSERT_EQ(DAL_OK, VEKGetData(scan.cursor, scan.number("market_cap_c"), SQL_C_SBIGINT, &i64, 8, &length));
        EXPECT_EQ(s[4], length == SQL_NULL_DATA ? "<NULL>" : std::to_string(i64)) << id;
        EXPECT_EQ(s[4], scan.read_text("market_cap_c")) << "64-bit integers as text";
        SQL_DATE_STRUCT d{};
        // The size of 6 is that of the three 16-bit fields year, month and day. The timestamp
        // further down takes 16 bytes, and its length is checked because that column must not be
        // NULL.
        ASSERT_EQ(DAL_OK, VEKGetData(scan.cursor, scan.number("founded_c"), SQL_C_TYPE_DATE, &d, 6, &length));
        char text[64] = "<NULL>";
        if (length != SQL_NULL_DATA) std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
        EXPECT_EQ(s[5], text) << id;
        SQL_TIMESTAMP_STRUCT ts{};
        ASSERT_EQ(DAL_OK,
                  VEKGetData(scan.cursor, scan.number("date_modified"), SQL_C_TYPE_TIMESTAMP, &ts, 16, &length));
        ASSERT_EQ(16, length);
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", ts.year, ts.month, ts.day, ts.hour,
                      ts.minute, ts.second);
        // The reply's text may carry an offset from UTC while the database holds UTC, so the two
        // agree only if the driver has applied the offset. The message shows the text as it came,
        // which tells a wrong shift from wrong data.
        EXPECT_EQ(s[6], text) << "UTC of " << scan.read_text("date_modified");
    }
    EXPECT_EQ(static_cast<int>(stored.size()), rows);
    EXPECT_GT(long_texts, 0) << "the data has long texts";
}

// ---------------------------------------------------------------------------
// Conversions of single members, on a record of our own.

struct MemberCase {
    // The text is put into the record as it stands, so a JSON string must bring its own quotes:
    // R"("12")" is a string, while 12 would be a number.
    const char* json;     // the member's value
    int32_t c_type;
    const char* expected; // text form of what arrives, "<NULL>" for NULL
};

class MemberConversion : public ::testing::Test {
protected:
    // A one-column table and a cursor on the stack stand in for a connected link, so a conversion
    // is tested without any server. The value goes through the same page decoding and the same
    // VEKGetData as a real reply, and comes back as text so that one table can cover all target
    // types.
    std::string read(const MemberCase& c) {
        VEKTABLE table;
        VEKCOLUMN col;
        col.name = col.json_key = "v";
        table.columns.push_back(col);
        VEKITERATOR cursor{};
        cursor.mode = VEK_MODE_ROWS;
        cursor.table = &table;
        std::string record = std::string(R"({"records": [{"v": )") + c.json + "}]}";
        put_page(&cursor, record);
        unsigned char buffer[256] = {};
        SQLLEN length = 0;
        // The return code is not looked at: a value that cannot be converted is told by a length
        // of SQL_NULL_DATA. For the fixed-size types the length has no other use here, while for
        // text it gives the number of bytes to take.
        VEKGetData(&cursor, 1, c.c_type, buffer, sizeof buffer, &length);
        // The cursor points to the local table and holds the page, so it is reset before they go
        // out of scope. The value has already been copied into the buffer and can still be read
        // afterwards.
        VEKResetIterator(&cursor);
        if (length == SQL_NULL_DATA) return "<NULL>";
        char text[128];
        switch (c.c_type) {
            case SQL_C_CHAR: return std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(length));
            case SQL_C_LONG: return std::to_string(*reinterpret_cast<int32_t*>(buffer));
            case SQL_C_SBIGINT: return std::to_string(*reinterpret_cast<int64_t*>(buffer));
            case SQL_C_DOUBLE:
                // Seventeen digits tell any two doubles apart, so a result that is off by one bit
                // would show. The values used, 2.5 and 3, are exact and print short.
                std::snprintf(text, sizeof text, "%.17g", *reinterpret_cast<double*>(buffer));
                return text;
            case SQL_C_TYPE_DATE: {
                auto* d = reinterpret_cast<SQL_DATE_STRUCT*>(buffer);
                std::snprintf(text, sizeof text, "%04d-%02d-%02d", d->year, d->month, d->day);
                return text;
            }
            case SQL_C_TYPE_TIME: {
                auto* t = reinterpret_cast<SQL_TIME_STRUCT*>(buffer);
                std::snprintf(text, sizeof text, "%02d:%02d:%02d", t->hour, t->minute, t->second);
                return text;
            }
            case SQL_C_TYPE_TIMESTAMP: {
                auto* t = reinterpret_cast<SQL_TIMESTAMP_STRUCT*>(buffer);
                std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t->year, t->month, t->day,
                              t->hour, t->minute, t->second);
                return text;
            }
            default: return "?";
        }
    }
};

// Records of one page need not share their members' order or set: each
// value is read from its own record, whatever the shape of the one before,
// and two columns of one key both read it.
TEST(RecordMembers, RecordsOfDifferentShapesReadTheirOwnValues) {
    // The key "b" is there twice, so columns 2 and 4 must both read the same member. A decoder
    // that filled only one column for each key would leave the other NULL.
    VEKTABLE table;
    for (const char* key : {"a", "b", "c", "b"}) {
        VEKCOLUMN col;
        col.name = col.json_key = key;
        table.columns.push_back(col);
    }
    VEKITERATOR cursor{};
    cursor.mode = VEK_MODE_ROWS;
    cursor.table = &table;
    const char* page = R"({"records": [{"a": "1", "b": "2", "c": "3"},
                                       {"c": "6", "a": "4", "x": "y", "b": "5"},
                                       {"b": "8"},
                                       {"x": "a", "a": "9", "b": "10", "c": "11"},
                                       {"a": "12", "b": "13", "c": "14"}]})";
    put_page(&cursor, page);
    // The same text is parsed a second time with jansson alone, which gives the expected values
    // independently of the page decoder under test.
    json_t* root = json_loads(page, 0, nullptr);
    json_t* records = json_object_get(root, "records");
    for (size_t r = 0; r < json_array_size(records); ++r) {
        json_t* record = json_array_get(records, r);
        // put_page has already moved the cursor onto the first record, so fetching here for r = 0
        // would skip it.
        if (r > 0) {
            ASSERT_EQ(DAL_OK, VEKFetch(&cursor));
        }
        // Columns read out of order, some twice.
        for (int32_t column : {3, 1, 4, 2, 3}) {
            SCOPED_TRACE("record " + std::to_string(r) + " column " + std::to_string(column));
            char buffer[32] = {};
            SQLLEN length = 0;
            // Repeated calls for one column go on with its text where the last call stopped.
            // Clearing this makes each read start from the beginning of the value, whatever was
            // read before it.
            cursor.last_column = 0;
            ASSERT_EQ(DAL_OK, VEKGetData(&cursor, column, SQL_C_CHAR, buffer, sizeof buffer, &length));
            const char* expected = json_string_value(
                json_object_get(record, table.columns[static_cast<size_t>(column - 1)].json_key.c_str()));
            // A member the record lacks must read as NULL and not as the value of the record
            // before. The third record has only "b", so columns 1 and 3 are NULL there, although
            // the second record had both.
            if (!expected) {
                EXPECT_EQ(SQL_NULL_DATA, length);
            } else {
                EXPECT_STREQ(expected, buffer);
            }
        }
    }
    EXPECT_EQ(DAL_NO_DATA, VEKFetch(&cursor));
    // Only the root is released: records and record are borrowed from it, and so are the expected
    // strings, so it has to live until the last comparison.
    json_decref(root);
    VEKResetIterator(&cursor);
}

// Numbers are cut toward zero, not rounded: -5.9 gives -5 and 2.9 gives 2. An integer too large
// for 32 bits stops at the limit, so 4294967296 arrives as 2147483647. A text is parsed as a
// double but not as an integer. Objects come out compact with sorted keys, and an empty array
// counts as NULL.
TEST_F(MemberConversion, EachJsonKindToEachTargetType) {
    // An offset is taken off to reach UTC, and the date moves along: 23:30 at -02:00 becomes 01:30
    // of the next day, and 00:30 at +01:00 on 1 March 2016 becomes 23:30 on 29 February, a leap
    // day. A time without an offset stays as it is, and a text that is cut short gives NULL
    // instead of a partial value.
    const MemberCase cases[] = {
        {R"("abc")", SQL_C_CHAR, "abc"},
        {R"("")", SQL_C_CHAR, ""},
        {"null", SQL_C_CHAR, "<NULL>"},
        {"[]", SQL_C_CHAR, "<NULL>"},
        {"[1, 2]", SQL_C_CHAR, "[1,2]"},
        {R"({"b": 1, "a": [true]})", SQL_C_CHAR, R"({"a":[true],"b":1})"},
        {"true", SQL_C_CHAR, "True"},
        {"false", SQL_C_CHAR, "False"},
        {"1099511627776", SQL_C_CHAR, "1099511627776"},
        {"-9223372036854775808", SQL_C_CHAR, "-9223372036854775808"},
        {"0.1", SQL_C_CHAR, "0.1"},
        {"1e-10", SQL_C_CHAR, "1e-10"},
        {"1099511627776", SQL_C_SBIGINT, "1099511627776"},
        {"-5.9", SQL_C_SBIGINT, "-5"},
        {"true", SQL_C_SBIGINT, "1"},
        {R"("12")", SQL_C_SBIGINT, "<NULL>"},
        {"42", SQL_C_LONG, "42"},
        {"4294967296", SQL_C_LONG, "2147483647"},
        {"2.9", SQL_C_LONG, "2"},
        {"false", SQL_C_LONG, "0"},
        {"[3]", SQL_C_LONG, "<NULL>"},
        {R"("2.5")", SQL_C_DOUBLE, "2.5"},
        {R"("")", SQL_C_DOUBLE, "<NULL>"},
        {"3", SQL_C_DOUBLE, "3"},
        {"true", SQL_C_DOUBLE, "<NULL>"},
        {R"("2014-03-31")", SQL_C_TYPE_DATE, "2014-03-31"},
        {R"("2014-03-3")", SQL_C_TYPE_DATE, "<NULL>"},
        {"20140331", SQL_C_TYPE_DATE, "<NULL>"},
        {R"("10:20:30")", SQL_C_TYPE_TIME, "10:20:30"},
        {R"("2014-03-31T23:30:00+02:00")", SQL_C_TYPE_TIMESTAMP, "2014-03-31 21:30:00"},
        {R"("2014-03-31T23:30:00-02:00")", SQL_C_TYPE_TIMESTAMP, "2014-04-01 01:30:00"},
        {R"("2016-03-01T00:30:00+01:00")", SQL_C_TYPE_TIMESTAMP, "2016-02-29 23:30:00"},
        {R"("2014-12-31T23:59:59-00:30")", SQL_C_TYPE_TIMESTAMP, "2015-01-01 00:29:59"},
        {R"("2014-03-31 10:00:00")", SQL_C_TYPE_TIMESTAMP, "2014-03-31 10:00:00"},
        {R"("2014-03-31 10:0")", SQL_C_TYPE_TIMESTAMP, "<NULL>"},
    };
    for (const MemberCase& c : cases) EXPECT_EQ(c.expected, read(c)) << c.json << " as " << c.c_type;
}

TEST(LongText, ArrivesInChunksOfTheBufferLessOne) {
    VEKTABLE table;
    VEKCOLUMN col;
    col.name = col.json_key = "d";
    table.columns.push_back(col);
    VEKITERATOR cursor{};
    cursor.mode = VEK_MODE_ROWS;
    cursor.table = &table;
    std::string text;
    // The letters repeat every 26 characters, which does not divide the 1023 characters of a chunk
    // evenly. A chunk that was lost, repeated or started at the wrong place would therefore change
    // the joined text.
    for (int i = 0; i < 2500; ++i) text += static_cast<char>('a' + i % 26);
    std::string record = R"({"records": [{"d": ")" + text + R"("}]})";
    put_page(&cursor, record);
    char buffer[1024];
    std::vector<std::pair<DAL_RESULT, SQLLEN>> pieces;
    std::string joined;
    for (;;) {
        SQLLEN length = 0;
        DAL_RESULT rc = VEKGetData(&cursor, 1, SQL_C_CHAR, buffer, sizeof buffer, &length);
        pieces.push_back({rc, length});
        // The length counts the piece just delivered and not what is still to come, and the piece
        // ends with a zero byte. That is why a buffer of 1024 takes 1023 characters.
        ASSERT_EQ(static_cast<size_t>(length), std::strlen(buffer));
        joined += buffer;
        if (rc != DAL_INFO) break;
    }
    VEKResetIterator(&cursor);
    // The 2500 characters split into 1023 + 1023 + 454. DAL_INFO says that more is waiting and
    // DAL_OK marks the last piece, so a reader can stop without an extra empty call.
    std::vector<std::pair<DAL_RESULT, SQLLEN>> expected = {{DAL_INFO, 1023}, {DAL_INFO, 1023}, {DAL_OK, 454}};
    EXPECT_EQ(expected, pieces);
    EXPECT_EQ(text, joined);
}

TEST(ValueText, FilterTextsOfEngineValues) {
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    VALUE* v = NewValue(pool, 0);
    struct Case {
        // The lambdas capture nothing and so convert to plain function pointers. One VALUE is used
        // for all cases and keeps what the case before left in it, NULL included, which is why
        // those that fill the fields directly set both the type and the indicator.
        void (*set)(VALUE*);
        const char* expected;
    } cases[] = {
        {[](VALUE* x) { set_value_to_double(x, 0.10); }, "0.1"},
        {[](VALUE* x) { set_value_to_double(x, 2.5); }, "2.5"},
        {[](VALUE* x) { set_value_to_double(x, 3.0); }, "3"},
        {[](VALUE* x) { set_value_to_double(x, 1e-7); }, "1e-07"},
        {[](VALUE* x) { set_value_to_double(x, 0.1 + 0.2); }, "0.30000000000000004"},
        {[](VALUE* x) { set_value_to_int(x, -42); }, "-42"},
        {[](VALUE* x) { set_value_to_bigint(x, 1099511627776LL); }, "1099511627776"},
        {[](VALUE* x) { set_value_to_null(x, VT_INTEGER); }, "NULL"},
        {[](VALUE* x) {
             x->type = VT_DATE;
             x->indicator = 0;
             x->data.date = {2014, 3, 1};
         },
         "2014-03-01"},
        {[](VALUE* x) {
             x->type = VT_TIMESTAMP;
             x->indicator = 0;
             x->data.ts = {2014, 3, 1, 4, 5, 6, 700};
         },
         "2014-03-01T04:05:06+00:00"},
        {[](VALUE* x) {
             x->type = VT_NUMERIC;
             x->indicator = 0;
             string_to_numeric("-12.50", &x->data.num, 10, 2);
         },
         "-12.50"},
    };
    // A double gets as few digits as still give the same double back: 0.10 is "0.1", but 0.1 + 0.2
    // needs all of 0.30000000000000004. A decimal keeps the zeros of its scale, "-12.50", and a
    // timestamp loses its fraction and gains the offset +00:00.
    for (const Case& c : cases) {
        c.set(v);
        EXPECT_EQ(c.expected, sugar_value_as_text_key(nullptr, v));
    }
    set_value_to_text(v, "a b", -1, pool);
    EXPECT_EQ("a b", sugar_value_as_text_key(nullptr, v));
    tv_mem_release_handle(pool);
}

// ---------------------------------------------------------------------------
// The reply cache on its own.

TEST(ReplyCache, EntriesInUseTurnStaleAndGoWithTheirLastUser) {
    Link link;
    VEKCONN* conn = link.conn;
    // The last argument turns on flushing when a change is announced; the tests below pass 0 to
    // keep entries through in_cache_query_update.
    setup_cache(conn, 0, 1);
    // The length decides what is stored and not the end of the string: of "reply-1xx" only seven
    // characters are kept, and the lookup returns "reply-1" with its own terminating zero.
    EXPECT_EQ(1, add_to_cache_query(conn, "GET /a", "{}", "reply-1xx", 7));
    EXPECT_EQ(1, add_to_cache_query(conn, "GET /b", nullptr, "reply-2", 7));
    const char* body = nullptr;
    EXPECT_EQ(0, in_cache_query(conn, "GET /a", nullptr, &body)) << "a body-less lookup matches body-less entries";
    EXPECT_EQ(0, in_cache_query(conn, "GET /b", "{}", &body));
    // A successful lookup marks the entry as in use until cache_release_body is called with the
    // same pointer. The flush below can therefore free /b at once but has to leave /a, which
    // becomes stale instead.
    ASSERT_EQ(1, in_cache_query(conn, "GET /a", "{}", &body));
    EXPECT_STREQ("reply-1", body);
    in_cache_query_update(conn);
    int stale = 0;
    EXPECT_EQ(1, cache_entry_count(conn, &stale)) << "the entry in use stays";
    EXPECT_EQ(1, stale);
    const char* again = nullptr;
    EXPECT_EQ(0, in_cache_query(conn, "GET /a", "{}", &again)) << "a stale entry is not found";
    // This was the last user of a stale entry, so the release frees it. The pointer must not be
    // read after this call.
    cache_release_body(conn, body);
    EXPECT_EQ(0, cache_entry_count(conn, &stale));
}

// The cache holds at most its budget: storing beyond it frees the entries
// least recently stored or found, down to three quarters of the budget, and
// never one a cursor is reading.
TEST(ReplyCache, ABudgetBoundsTheBytesKept) {
    Link link;
    VEKCONN* conn = link.conn;
    setup_cache(conn, 0, 0);
    // An entry is counted as reply plus request plus body: "GET /p0" has seven characters, so each
    // takes 1000 + 7 + 2 = 1009 bytes. Nine make 9081 and fit, a tenth brings 10090 and passes the
    // budget.
    set_cache_budget(10000);
    const std::string reply(1000, 'r');
    auto request = [](int i) { return "GET /p" + std::to_string(i); };
    auto store = [&](int i) { return add_to_cache_query(conn, request(i).c_str(), "{}", reply.data(), 1000); };
    for (int i = 0; i < 9; ++i) ASSERT_EQ(1, store(i));
    EXPECT_EQ(9, cache_entry_count(conn, nullptr)) << "within the budget nothing goes";
    const char* body = nullptr;
    ASSERT_EQ(1, in_cache_query(conn, request(0).c_str(), "{}", &body));  // found: now the most recent
    cache_release_body(conn, body);
    const char* held = nullptr;
    ASSERT_EQ(1, in_cache_query(conn, request(1).c_str(), "{}", &held));  // in use while the next is stored
    // Freeing goes on down to 7500 bytes, from 10090 to 7063, which takes three entries. The
    // oldest is 1, but it is in use, and 0 has just been found, so 2, 3 and 4 go.
    ASSERT_EQ(1, store(9));
    EXPECT_LE(cache_bytes(conn), 10000);
    std::vector<int> kept;
    for (int i = 0; i < 10; ++i) {
        // Entry 1 is skipped because it is still held, and the list below shows only the others.
        // The entry count, seven, includes it.
        if (i == 1) continue;
        if (in_cache_query(conn, request(i).c_str(), "{}", &body)) {
            kept.push_back(i);
            cache_release_body(conn, body);
        }
    }
    EXPECT_EQ((std::vector<int>{0, 5, 6, 7, 8, 9}), kept) << "the least recently used went, the one in use stayed";
    EXPECT_EQ(7, cache_entry_count(conn, nullptr));
    cache_release_body(conn, held);
    for (int i = 10; i < 100; ++i) store(i);
    EXPECT_LE(cache_bytes(conn), 10000);
    EXPECT_GE(cache_bytes(conn), 6000) << "the cache keeps what fits";
    // A budget of 0 restores the default. "GET /p100" has nine characters, so each new entry now
    // takes 1000 + 9 + 2 bytes, and the total grows by exactly 100 of them because nothing is
    // freed.
    set_cache_budget(0);
    const int64_t before = cache_bytes(conn);
    const int entries = cache_entry_count(conn, nullptr);
    for (int i = 100; i < 200; ++i) store(i);
    EXPECT_EQ(before + 100 * (1000 + 9 + 2), cache_bytes(conn)) << "the default budget holds them all";
    EXPECT_EQ(entries + 100, cache_entry_count(conn, nullptr));
    in_cache_query_update(conn);
    EXPECT_EQ(entries + 100, cache_entry_count(conn, nullptr)) << "flushing is off";
    setup_cache(conn, 0, 1);
    in_cache_query_update(conn);
    EXPECT_EQ(0, cache_bytes(conn)) << "a flush frees every byte";
}

// The caches of all connections of the process share one budget: whichever
// connection stores a reply, the total stays within it, the entries least
// recently stored or found go first whichever connection holds them, an
// entry a cursor of another connection reads stays valid (a text until it is
// released, a parsed reply while referenced), a reply larger than the budget
// is not kept, and a connection that closes gives its bytes back.
TEST(ReplyCache, OneBudgetBoundsTheCachesOfAllConnections) {
    // Two of the links are on the heap so that they can be closed in the middle of the test, while
    // the third stays open to its end.
    auto a = std::make_unique<Link>();
    auto b = std::make_unique<Link>();
    Link c;
    VEKCONN* conns[] = {a->conn, b->conn, c.conn};
    for (VEKCONN* conn : conns) setup_cache(conn, 0, 0);
    // Other connections of the process may hold replies already. Setting the budget on top of what
    // is in use now gives the three links 10000 bytes between them.
    const int64_t idle = cache_total_bytes();
    set_cache_budget(idle + 10000);
    const std::string reply(1000, 'r');
    auto request = [](int i) { return "GET /q" + std::to_string(i); };
    auto store = [&](VEKCONN* conn, int i) {
        return add_to_cache_query(conn, request(i).c_str(), "{}", reply.data(), 1000);
    };
    auto has = [](VEKCONN* conn, int i) {
        const char* body = nullptr;
        if (!in_cache_query(conn, ("GET /q" + std::to_string(i)).c_str(), "{}", &body)) return false;
        cache_release_body(conn, body);
        return true;
    };
    // A parsed reply that a cursor of c holds a reference to, then seven
    // replies over the three connections: within the budget.
    json_t* tree = json_pack("{s:s}", "name", std::string(2000, 't').c_str());
    ASSERT_EQ(1, add_parsed_to_cache_query(conns[2], "GET /tree", nullptr, tree));
    json_decref(tree);
    json_t* kept = nullptr;
    const char* none = nullptr;
    ASSERT_EQ(1, in_cache_query_reply(conns[2], "GET /tree", nullptr, &kept, nullptr, nullptr, &none));
    const int64_t with_tree = cache_total_bytes();
    // Reply i belongs to connection i % 3 throughout the test, which is how has() is later asked
    // in the right cache.
    for (int i = 0; i < 7; ++i) ASSERT_EQ(1, store(conns[i % 3], i));
    EXPECT_EQ(with_tree + 7 * (1000 + 7 + 2), cache_total_bytes());
    ASSERT_TRUE(has(conns[0], 0)) << "found: now the most recent";
    const char* held = nullptr;
    ASSERT_EQ(1, in_cache_query(conns[1], request(1).c_str(), "{}", &held));  // read by a cursor of b
    // Connection b stores one more: the oldest unused entries go, c's tree
    // and c's reply 2; the one b's cursor reads stays.
    ASSERT_EQ(1, store(conns[1], 7));
    EXPECT_LE(cache_total_bytes(), idle + 10000);
    std::vector<int> left;
    for (int i = 0; i < 8; ++i)
        if (i != 1 && has(conns[i % 3], i)) left.push_back(i);
    EXPECT_EQ((std::vector<int>{0, 3, 4, 5, 6, 7}), left) << "the least recently used of any connection went";
    json_t* again = nullptr;
    EXPECT_EQ(0, in_cache_query_reply(conns[2], "GET /tree", nullptr, &again, nullptr, nullptr, &none));
    EXPECT_STREQ(std::string(1000, 'r').c_str(), held) << "an entry in use stays whole";
    EXPECT_EQ(std::string(2000, 't'), json_string_value(json_object_get(kept, "name")))
        << "a parsed reply dropped from the cache lives while referenced";
    json_decref(kept);
    // The text must be given back while its connection is still open, since b is closed further
    // down and its cache goes with it.
    cache_release_body(conns[1], held);
    // Many more, from every connection in turn: the total never passes the budget.
    for (int i = 10; i < 200; ++i) {
        ASSERT_EQ(1, store(conns[i % 3], i));
        ASSERT_LE(cache_total_bytes(), idle + 10000) << i;
    }
    EXPECT_GE(cache_total_bytes(), idle + 6000) << "the caches keep what fits";
    // The total is kept apart from the counts of the single connections, so the two are checked
    // against each other after many stores and evictions.
    EXPECT_EQ(cache_total_bytes(), idle + cache_bytes(conns[0]) + cache_bytes(conns[1]) + cache_bytes(conns[2]));
    const std::string huge(20000, 'h');
    EXPECT_EQ(0, add_to_cache_query(conns[0], "GET /huge", nullptr, huge.data(), 20000))
        << "a reply larger than the budget is not kept";
    const char* body = nullptr;
    EXPECT_EQ(0, in_cache_query(conns[0], "GET /huge", nullptr, &body));
    const int64_t of_b = cache_bytes(conns[1]);
    const int64_t total = cache_total_bytes();
    b.reset();
    EXPECT_EQ(total - of_b, cache_total_bytes()) << "a closed connection gives its bytes back";
    a.reset();
    // The budget belongs to the process and not to a link, so it is put back for the tests that
    // run later.
    set_cache_budget(0);
}

// A parsed reply is shared with no one: the cache keeps its own tree, and
// each reader gets a tree of its own (no reference count another thread's
// eviction could drop at the same time), so what the storer or a reader
// does with its tree shows neither in the cache nor to the next reader.
TEST(ReplyCache, AParsedReplyIsEachReadersOwn) {
    Link link;
    VEKCONN* conn = link.conn;
    setup_cache(conn, 0, 0);
    json_t* stored = json_pack("{s:s,s:[i,i]}", "name", "first", "ids", 1, 2);
    ASSERT_EQ(1, add_parsed_to_cache_query(conn, "GET /meta", nullptr, stored));
    // A new jansson value starts with a count of one. If the cache had kept the storer's tree
    // instead of copying it, the count would be two, and the change made on the next line would
    // show in the cache.
    EXPECT_EQ(1u, stored->refcount) << "the cache took no reference of the storer's tree";
    json_object_set_new(stored, "name", json_string("changed by the storer"));
    json_decref(stored);
    const char* none = nullptr;
    json_t* one = nullptr;
    json_t* two = nullptr;
    ASSERT_EQ(1, in_cache_query_reply(conn, "GET /meta", nullptr, &one, nullptr, nullptr, &none));
    ASSERT_EQ(1, in_cache_query_reply(conn, "GET /meta", nullptr, &two, nullptr, nullptr, &none));
    ASSERT_NE(one, two);
    EXPECT_EQ(1u, one->refcount);
    // A shallow copy would give each reader its own outer object but share "ids" between them, and
    // the count of that array would be above one. Only a deep copy passes.
    EXPECT_EQ(1u, json_object_get(one, "ids")->refcount) << "no member is shared either";
    EXPECT_STREQ("first", json_string_value(json_object_get(one, "name")));
    json_array_append_new(json_object_get(one, "ids"), json_integer(3));
    json_decref(one);
    EXPECT_EQ(2u, json_array_size(json_object_get(two, "ids"))) << "one reader's change is its own";
    json_decref(two);
    // The third read comes after both the storer and a reader have changed their trees. It still
    // finds "first" and two ids, so the cached tree itself was left alone.
    json_t* three = nullptr;
    ASSERT_EQ(1, in_cache_query_reply(conn, "GET /meta", nullptr, &three, nullptr, nullptr, &none));
    EXPECT_STREQ("first", json_string_value(json_object_get(three, "name")));
    EXPECT_EQ(2u, json_array_size(json_object_get(three, "ids")));
    json_decref(three);
}

TEST(ReplyCache, OldEntriesArePurgedWhenTheNextReplyIsStored) {
    Link link;
    VEKCONN* conn = link.conn;
    // Entries live for one second here. The wait below is longer than two, so the age is more than
    // one even if it is counted in whole seconds.
    setup_cache(conn, 1, 0);
    add_to_cache_query(conn, "GET /a", nullptr, "old", 3);
    const char* held = nullptr;
    add_to_cache_query(conn, "GET /h", nullptr, "held", 4);
    ASSERT_EQ(1, in_cache_query(conn, "GET /h", nullptr, &held));
    // An entry counts as old once more than its lifetime has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const char* body = nullptr;
    EXPECT_EQ(0, in_cache_query(conn, "GET /a", nullptr, &body)) << "a reply past its lifetime is never served";
    EXPECT_EQ(nullptr, body);
    // Storing a reply is what clears out the old ones: /a is freed, while /h is held by a reader
    // and only turns stale. With the new /c that makes two entries, one of them stale.
    add_to_cache_query(conn, "GET /c", nullptr, "new", 3);
    int stale = 0;
    EXPECT_EQ(2, cache_entry_count(conn, &stale));
    EXPECT_EQ(1, stale);
    EXPECT_EQ(0, in_cache_query(conn, "GET /a", nullptr, &body));
    in_cache_query_update(conn);
    EXPECT_EQ(2, cache_entry_count(conn, nullptr)) << "flushing is off";
    // Flushing is off, but that does not matter to a stale entry: /h goes as soon as its last
    // reader lets go, and only /c is left.
    cache_release_body(conn, held);
    EXPECT_EQ(1, cache_entry_count(conn, nullptr));
}

}  // namespace

// The link tells the engine a module's size from the server's count
// request, asked once per connection; a table the server cannot count (not
// a module) has none.
TEST_F(LinkQuery, RowCountsComeFromTheServersCountOnce) {
    Link link;
    connect(link);
    const struct {
        const char* table;
        const char* sql;  // the records the server counts
    } cases[] = {
        {"Accounts", "SELECT COUNT(*) FROM accounts WHERE deleted = 0"},
        {"Contacts", "SELECT COUNT(*) FROM contacts WHERE deleted = 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        sugar().clear_log();
        DAL_TABLEINFO info{};
        // Only the table's name is filled in, and the rest of the structure stays zero: the name
        // is enough for the link to know which module to count.
        std::snprintf(info.table, sizeof info.table, "%s", c.table);
        const int64_t expected = std::stoll(tvtest::sqlite_rows(sugar().database_path(), c.sql).at(0).at(0));
        for (int ask = 0; ask < 2; ++ask) {
            // The count starts at -1 for each ask, so a right number can only have been written by
            // this call. The second ask must be answered too, although the log then still shows a
            // single request.
            DAL_ROW_COUNT count{&info, -1};
            ASSERT_EQ(DAL_OK, VEKGetInfo(link.conn, DAL_INFO_ROW_COUNT, &count));
            EXPECT_EQ(expected, count.rows);
        }
        ASSERT_EQ(1u, sugar().requests().size());
        EXPECT_EQ("GET", sugar().requests()[0].method);
        EXPECT_NE(std::string::npos, sugar().requests()[0].path.find(std::string(c.table) + "/count"));
    }
    DAL_TABLEINFO none{};
    std::snprintf(none.table, sizeof none.table, "%s", "NoSuchModule");
    DAL_ROW_COUNT count{&none, -1};
    // An unknown size is not an error: the call returns DAL_OK and leaves the -1 in place, so a
    // caller has to look at the count and not only at the result.
    EXPECT_EQ(DAL_OK, VEKGetInfo(link.conn, DAL_INFO_ROW_COUNT, &count));
    EXPECT_EQ(-1, count.rows);
}
