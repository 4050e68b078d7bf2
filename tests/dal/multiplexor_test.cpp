// The multiplexor with a memory link in each slot: connection life cycle,
// table lookups, iterators, catalog routing, DDL routing and transactions.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dal/dal.h"
#include "frame/handles.h"
#include "support/connattr.h"
#include "support/diag.h"
#include "util/memory_link.h"
#include "util/odbc_env.h"

namespace {

using memlink::calls_of;
using memlink::journal;
using memlink::states;

// n rows of a catalog call (their values do not matter here).
std::vector<memlink::ScriptRow> rows(size_t n) { return std::vector<memlink::ScriptRow>(n); }

// Argument n of link's last catalog call of that kind ("<null>" for none).
std::string argument(int link, const char* call, size_t n) {
    const auto& arguments = states[link].script.arguments;
    auto it = arguments.find(call);
    if (it == arguments.end() || n >= it->second.size()) return "(not called)";
    return it->second[n];
}

class Multiplexor : public ::testing::Test {
protected:
    void SetUp() override {
        memlink::reset();
        ASSERT_NO_FATAL_FAILURE(odbc_.open());
        dbc_ = as_dbc(hdbc_);
        ASSERT_NE(nullptr, dbc_->dal);
        dal_set_link_tables(dbc_->dal, {memlink::slot_ops(0), memlink::slot_ops(1), memlink::slot_ops(2)}, {});
        attributes_ = init_con_str(nullptr);
    }
    void TearDown() override {
        if (it_) DALCloseIterator(it_);
        if (hstmt_) _SQLFreeHandle(SQL_HANDLE_STMT, hstmt_);
        if (dbc_->state == C4_CONNECTED) dbc_state_transition(1, dbc_, SQL_API_SQLDISCONNECT);
        DALDisconnect(dbc_->dal);
        delete attributes_;
        odbc_.close();
    }

    DAL_RESULT connect(const char* text = "") {
        parse_connection_string(attributes_, nullptr, text, SQL_NTS, 0);
        return DALConnect(dbc_->dal, attributes_, nullptr);
    }
    STMT* stmt() {
        if (!hstmt_) {
            // Statements belong to an open connection.
            if (dbc_->state != C4_CONNECTED && dbc_->state != C5_STATEMENTS)
                dbc_state_transition(1, dbc_, SQL_API_SQLDRIVERCONNECT);
            EXPECT_EQ(SQL_SUCCESS, _SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &hstmt_));
        }
        return as_stmt(hstmt_);
    }
    DAL_ITERATOR* iterator() {
        if (!it_) it_ = DALOpenIterator(stmt(), dbc_->dal);
        return it_;
    }
    static DiagRecordView diag(DIAG_HEADER* header, int n = 1) {
        DiagRecordView v;
        EXPECT_TRUE(DiagGetRecord(header, n, &v)) << "no diagnostic record " << n;
        return v;
    }
    int fetch_all(std::vector<int>* links = nullptr) {
        int n = 0;
        DAL_RESULT r;
        while ((r = DALFetch(it_)) == DAL_OK || r == DAL_INFO) {
            ++n;
            if (links) links->push_back(it_->current);
        }
        EXPECT_EQ(DAL_NO_DATA, r);
        return n;
    }

    tvtest::OdbcEnv odbc_;
    SQLHENV& env_ = odbc_.env;
    SQLHDBC& hdbc_ = odbc_.dbc;
    SQLHANDLE hstmt_ = nullptr;
    DBC* dbc_ = nullptr;
    CONN_ATTR_LIST* attributes_ = nullptr;
    DAL_ITERATOR* it_ = nullptr;
};

// ---------------------------------------------------------------------------
// Life cycle

TEST_F(Multiplexor, ConnectOpensAndConnectsTheLinksInOrderAndDisconnectReleasesThem) {
    ASSERT_EQ(DAL_OK, connect("DSN=crm"));
    std::vector<std::string> expected = {"L0:Open", "L0:Connect", "L1:Open", "L1:Connect",
                                         "L2:Open", "L2:SetInfo", "L2:Connect"};
    EXPECT_EQ(expected, journal);
    EXPECT_EQ(3, dbc_->dal->link_count);
    EXPECT_STREQ("$$$VIEWS$$$", dbc_->dal->links[0]->name);
    EXPECT_STREQ("$$$INFO_SCHEMA$$$", dbc_->dal->links[1]->name);
    EXPECT_STREQ("", dbc_->dal->links[2]->name);
    EXPECT_EQ(3, states[2].odbc_version);
    for (const auto& l : states) EXPECT_EQ("crm", l.dsn.value_or("(null)"));

    journal.clear();
    EXPECT_EQ(DAL_OK, DALDisconnect(dbc_->dal));
    expected = {"L0:Disconnect", "L0:Close", "L1:Disconnect", "L1:Close", "L2:Disconnect", "L2:Close"};
    EXPECT_EQ(expected, journal);
    EXPECT_TRUE(dbc_->dal->links.empty());
}

TEST_F(Multiplexor, WithoutDsnEveryLinkOpensWithNoName) {
    ASSERT_EQ(DAL_OK, connect("uri=http://x"));
    for (const auto& l : states) EXPECT_FALSE(l.dsn.has_value());
}

TEST_F(Multiplexor, LinkTwoReceivesTheSeedAndTheForwardedKeysOnly) {
    ASSERT_EQ(DAL_OK, connect("DSN=crm;URI=http://h;Pwd={a;b}}c};UID=me;relational_opt=1;VEKTarget1=mine;"
                              "include_links=1;proxy_pass=pp;Description=x"));
    const CONN_ATTR_LIST& got = states[2].attributes;
    std::vector<std::pair<std::string, std::string>> expected = {
        {"VEKTarget1", "Dummy"}, {"uri", "http://h"}, {"pwd", "a;b}c"}, {"uid", "me"},
        {"proxy_pass", "pp"},    {"include_links", "1"}};
    EXPECT_EQ(expected, got.items);
    EXPECT_TRUE(states[0].attributes.items.empty());
    EXPECT_TRUE(states[1].attributes.items.empty());
}

TEST_F(Multiplexor, OutputOfLinkTwoRenamesDsnAndIsMergedIntoTheConnection) {
    states[2].connect_output = "DSN=inner;server=s1";
    ASSERT_EQ(DAL_OK, connect("DSN=outer"));
    EXPECT_STREQ("inner", get_attribute_value(attributes_, "TARGETDSN"));
    EXPECT_STREQ("s1", get_attribute_value(attributes_, "server"));
    EXPECT_STREQ("outer", get_attribute_value(attributes_, "DSN"));
}

TEST_F(Multiplexor, AnyLinkAnsweringWithInformationMakesTheConnectAnswerSo) {
    states[1].connect_result = DAL_INFO;
    EXPECT_EQ(DAL_INFO, connect());
    DALDisconnect(dbc_->dal);
    memlink::reset();
    states[0].open_result = DAL_INFO;
    EXPECT_EQ(DAL_INFO, connect());
}

TEST_F(Multiplexor, AFailingConnectClosesEveryLinkWithoutDisconnecting) {
    states[2].connect_result = DAL_ERROR;
    EXPECT_EQ(DAL_ERROR, connect());
    EXPECT_TRUE(calls_of("Disconnect").empty());
    std::vector<std::string> closes = {"L0:Close", "L1:Close", "L2:Close"};
    EXPECT_EQ(closes, calls_of("Close"));
    EXPECT_TRUE(dbc_->dal->links.empty());
    EXPECT_EQ(0, DiagRecordCount(dbc_->diag)) << "the link posts its own diagnostic";

    // The handle connects again.
    memlink::reset();
    EXPECT_EQ(DAL_OK, connect());
    EXPECT_EQ(3u, dbc_->dal->links.size());
}

TEST_F(Multiplexor, AFailingOpenPostsAGeneralErrorAndClosesTheLinksOpenedBefore) {
    states[1].open_result = DAL_ERROR;
    EXPECT_EQ(DAL_ERROR, connect());
    std::vector<std::string> expected = {"L0:Open", "L0:Connect", "L1:Open", "L0:Close"};
    EXPECT_EQ(expected, journal);
    DiagRecordView v = diag(dbc_->diag);
    EXPECT_EQ("HY000", v.sqlstate);
    EXPECT_EQ("General error: DALOpen failed", v.message);
    EXPECT_EQ("ISO 9075", v.origin);
}

// ---------------------------------------------------------------------------
// Tables and columns

TEST_F(Multiplexor, TablesAreLookedUpFromTheLastLinkDownAndANameRestrictsTheLink) {
    states[0].tables = {{"shared", {}}, {"viewonly", {}}};
    states[2].tables = {{"shared", {}}};
    ASSERT_EQ(DAL_OK, connect());
    struct Case {
        const char* link;
        const char* table;
        DAL_RESULT result;
        int32_t index;
    } cases[] = {
        {nullptr, "shared", DAL_OK, 2},
        {"", "viewonly", DAL_OK, 0},
        {"$$$views$$$", "shared", DAL_OK, 0},
        {"$$$INFO_SCHEMA$$$", "shared", DAL_NOT_FOUND, -1},
        {nullptr, "missing", DAL_NOT_FOUND, -1},
    };
    for (const Case& c : cases) {
        DAL_TABLEINFO info{};
        info.link_index = -1;
        DAL_RESULT r = DALGetTableInfo(dbc_, dbc_->dal, c.link, 0, nullptr, 0, nullptr, 0, c.table, SQL_NTS, &info);
        EXPECT_EQ(c.result, r) << c.table << " via " << (c.link ? c.link : "(none)");
        EXPECT_EQ(c.index, info.link_index) << c.table;
        if (r == DAL_OK) {
            EXPECT_STREQ(dbc_->dal->links[static_cast<size_t>(c.index)]->name, info.link_name);
        }
        EXPECT_EQ(0, info.pass_through);
    }
}

TEST_F(Multiplexor, ColumnRowsAreTaggedWithTheTableLinkOnlyWhenTheLinkAnswers) {
    states[2].tables["t"].columns = {{"a", SQL_INTEGER}, {"b", SQL_VARCHAR}};
    ASSERT_EQ(DAL_OK, connect());
    DAL_TABLEINFO info{};
    ASSERT_EQ(DAL_OK, DALGetTableInfo(dbc_, dbc_->dal, nullptr, 0, nullptr, 0, nullptr, 0, "t", SQL_NTS, &info));
    DAL_COLUMNINFO rows[2]{};
    for (auto& row : rows) {
        row.link_index = -7;  // what the link leaves there is overwritten
        row.used = 1;
    }
    ASSERT_EQ(DAL_OK, DALGetColumnInfo(dbc_, dbc_->dal, nullptr, 0, nullptr, 0, "t", SQL_NTS, 2, rows, &info));
    for (const auto& row : rows) {
        EXPECT_EQ(2, row.link_index);
        EXPECT_EQ(0, row.used);
    }
    DAL_COLUMNINFO untouched[2]{};
    untouched[0].link_index = untouched[1].link_index = 9;
    EXPECT_EQ(DAL_NOT_FOUND,
              DALGetColumnInfo(dbc_, dbc_->dal, nullptr, 0, nullptr, 0, "other", SQL_NTS, 2, untouched, &info));
    EXPECT_EQ(9, untouched[0].link_index);
}

// ---------------------------------------------------------------------------
// Iterators

TEST_F(Multiplexor, AQueryRunsOnTheTableLinkAndReadsNullOnceItEnds) {
    using memlink::i;
    states[2].tables["t"] = {{{"a", SQL_INTEGER}, {"b", SQL_INTEGER}, {"c", SQL_INTEGER}},
                             {{i(201), i(202), i(203)}, {i(211), i(212), i(213)}}};
    states[2].start_result = DAL_INFO;
    ASSERT_EQ(DAL_OK, connect());
    DAL_TABLEINFO info{};
    ASSERT_EQ(DAL_OK, DALGetTableInfo(dbc_, dbc_->dal, nullptr, 0, nullptr, 0, nullptr, 0, "t", SQL_NTS, &info));
    ASSERT_NE(nullptr, iterator());
    EXPECT_TRUE(calls_of("OpenIterator").empty()) << "cursors open on first use";
    RESTRICTION a{}, b{};
    RESTRICTION* pair[] = {&a, &b};
    RESTRICTION either{};
    either.op = DAL_OP_OR;
    either.alternative_count = 2;
    either.alternatives = pair;
    RESTRICTION* sent[] = {&either};
    EXPECT_EQ(DAL_INFO, DALStartQuery(it_, &info, nullptr, nullptr, 1, sent)) << "the link's result";
    EXPECT_EQ(std::vector<std::string>{"t: ? ? ? OR ? ? ?"}, states[2].starts) << "the OR node's two alternatives";
    std::vector<std::string> opened = {"L2:OpenIterator"};
    EXPECT_EQ(opened, calls_of("OpenIterator"));
    int32_t value = 0;
    SQLLEN length = 0;
    EXPECT_EQ(DAL_OK, DALFetch(it_));
    EXPECT_EQ(DAL_OK, DALGetData(it_, 3, SQL_C_SLONG, &value, 4, &length));
    EXPECT_EQ(203, value);
    EXPECT_EQ(DAL_OK, DALFetch(it_));
    EXPECT_EQ(DAL_NO_DATA, DALFetch(it_));
    length = 0;
    size_t data_calls = calls_of("GetData").size();
    EXPECT_EQ(DAL_OK, DALGetData(it_, 1, SQL_C_SLONG, &value, 4, &length));
    EXPECT_EQ(SQL_NULL_DATA, length);
    EXPECT_EQ(data_calls, calls_of("GetData").size()) << "the link is not asked after the end";

    DALResetIterator(it_);
    EXPECT_EQ(0, it_->single);
    EXPECT_EQ(0, it_->at_end);
    DALCloseIterator(it_);
    it_ = nullptr;
    EXPECT_EQ(std::vector<std::string>{"L2:CloseIterator"}, calls_of("CloseIterator"));
}

// Fresh reads are the iterator's: handed to a link cursor when it opens and
// whenever they change while it is open, kept across a reset, and another
// iterator's cursors are not told.
TEST_F(Multiplexor, FreshReadsReachTheLinkCursorsOfTheirIteratorOnly) {
    states[2].tables["t"] = {};
    ASSERT_EQ(DAL_OK, connect());
    DAL_TABLEINFO info{};
    info.link_index = 2;
    std::snprintf(info.table, sizeof info.table, "t");
    DAL_ITERATOR* other = DALOpenIterator(stmt(), dbc_->dal);
    ASSERT_NE(nullptr, other);
    struct Step {
        const char* what;
        DAL_ITERATOR* it;
        int32_t fresh;      // DALSetFreshReads before the start; -1 none
        bool reset;         // DALResetIterator before it
        bool started_fresh;
        size_t told;        // SetFreshReads calls so far
    };
    DAL_ITERATOR* it = iterator();
    const Step steps[] = {
        {"set before the cursor opens: given at its opening", it, 1, false, true, 1},
        {"the same again: the link is not told twice", it, 1, false, true, 1},
        {"kept across a reset", it, -1, true, true, 1},
        {"another iterator's cursor", other, -1, false, false, 1},
        {"cleared while open: the open cursor is told", it, 0, true, false, 2},
        {"set while open", it, 1, true, true, 3},
    };
    for (const Step& step : steps) {
        if (step.reset) DALResetIterator(step.it);
        if (step.fresh >= 0) DALSetFreshReads(step.it, step.fresh);
        states[2].starts.clear();
        states[2].fresh_starts.clear();
        ASSERT_EQ(DAL_OK, DALStartQuery(step.it, &info, nullptr, nullptr, 0, nullptr)) << step.what;
        EXPECT_EQ(std::vector<std::string>{"t: -"}, states[2].starts) << step.what;
        EXPECT_EQ(step.started_fresh ? 1u : 0u, states[2].fresh_starts.size()) << step.what;
        EXPECT_EQ(step.told, calls_of("SetFreshReads").size()) << step.what;
    }
    EXPECT_EQ(1, it->fresh_reads);
    EXPECT_EQ(0, other->fresh_reads);
    DALCloseIterator(other);
}

TEST_F(Multiplexor, InformationItemsComeFromTheTableLinkOrAreNotAvailable) {
    states[2].info[4] = 104;
    states[0].info[4] = 4;
    ASSERT_EQ(DAL_OK, connect());
    DAL_TABLEINFO sugar{}, view{};
    sugar.link_index = 2;
    view.link_index = 0;
    int32_t answer = -1;
    EXPECT_EQ(DAL_OK, DALGetInfo(iterator(), &sugar, 4, &answer));
    EXPECT_EQ(104, answer);
    answer = -1;
    EXPECT_EQ(DAL_NO_DATA, DALGetInfo(it_, &view, 4, &answer));
    EXPECT_EQ(-1, answer);
    EXPECT_TRUE(calls_of("OpenIterator").empty());
}

TEST_F(Multiplexor, ACursorThatCannotOpenFailsTheOperationAndStaysPending) {
    states[2].fail_open_iterator = true;
    states[2].tables["t"] = {};
    ASSERT_EQ(DAL_OK, connect());
    DAL_TABLEINFO info{};
    info.link_index = 2;
    std::snprintf(info.table, sizeof info.table, "t");
    EXPECT_EQ(DAL_ERROR, DALStartQuery(iterator(), &info, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(1, it_->pending[2]);
    states[2].fail_open_iterator = false;
    EXPECT_EQ(DAL_OK, DALStartQuery(it_, &info, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(0, it_->pending[2]);
    EXPECT_EQ(std::vector<std::string>{"t: -"}, states[2].starts);
}

TEST_F(Multiplexor, PrepareIsRefusedByLinksWithoutThatOperation) {
    ASSERT_EQ(DAL_OK, connect());
    DAL_TABLEINFO info{};
    info.link_index = 2;
    EXPECT_EQ(DAL_ERROR, DALPrepare(iterator(), &info, nullptr, 2, nullptr, nullptr, 0));
    EXPECT_EQ(0, DiagRecordCount(stmt()->diag));
}

// ---------------------------------------------------------------------------
// Catalog routing

struct RouteCase {
    const char* name;
    std::string catalog;
    int32_t length;
    std::vector<std::string> called;      // links asked, in order
    std::string received;                 // catalog argument link 2 received ("<null>" for none)
};

TEST_F(Multiplexor, CatalogArgumentsNameALinkWithADollar) {
    ASSERT_EQ(DAL_OK, connect());
    const RouteCase cases[] = {
        {"named sugar", "$SUGAR", SQL_NTS, {"L2:Tables"}, "SUGAR"},
        {"dollar alone", "$", SQL_NTS, {"L2:Tables"}, "<null>"},
        {"view name as rest", "$$$VIEWS$$$x", SQL_NTS, {"L2:Tables"}, "$$VIEWS$$$x"},
        {"unknown link", "abc$def", SQL_NTS, {"L0:Tables", "L1:Tables", "L2:Tables"}, "abc$def"},
        {"no dollar", "SUGAR", SQL_NTS, {"L0:Tables", "L1:Tables", "L2:Tables"}, "SUGAR"},
        {"counted length", "$SUGARjunk", 6, {"L2:Tables"}, "SUGAR"},
    };
    for (const RouteCase& c : cases) {
        journal.clear();
        ASSERT_NE(nullptr, iterator());
        DAL_RESULT r = DALTables(it_, c.catalog.c_str(), c.length, nullptr, 0, nullptr, 0, nullptr, 0);
        EXPECT_EQ(DAL_OK, r) << c.name;
        EXPECT_EQ(c.called, calls_of("Tables")) << c.name;
        EXPECT_EQ(c.received, argument(2, "Tables", 0)) << c.name;
        EXPECT_EQ(DAL_CATALOG_TABLES, it_->catalog_code);
        DALCloseIterator(it_);
        it_ = nullptr;
    }
}

TEST_F(Multiplexor, ALinkNameIsMatchedWithoutRegardToCase) {
    dal_set_link_tables(dbc_->dal, {memlink::slot_ops(0), memlink::slot_ops(1), memlink::slot_ops(2)}, {"views", "Info", ""});
    ASSERT_EQ(DAL_OK, connect());
    EXPECT_EQ(DAL_OK, DALColumns(iterator(), "INFO$cat", SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ(std::vector<std::string>{"L1:Columns"}, calls_of("Columns"));
    EXPECT_EQ("cat", argument(1, "Columns", 0));
}

TEST_F(Multiplexor, AnOverlongCatalogArgumentIsRefusedCleanly) {
    ASSERT_EQ(DAL_OK, connect());
    std::string catalog(300, 'c');
    catalog[5] = '$';
    EXPECT_EQ(DAL_ERROR, DALTables(iterator(), catalog.c_str(), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0));
    EXPECT_TRUE(calls_of("Tables").empty());
    DiagRecordView v = diag(stmt()->diag);
    EXPECT_EQ("HY090", v.sqlstate);
    // A 127-byte argument still fits.
    std::string fits(127, 'c');
    EXPECT_EQ(DAL_OK, DALTables(it_, fits.c_str(), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0));
}

TEST_F(Multiplexor, FanOutRowsFollowInLinkOrderAndFailingLinksAreDropped) {
    states[0].script.rows["Tables"] = rows(1);
    states[1].script.rows["Tables"] = rows(2);
    states[1].script.result = DAL_ERROR;
    states[2].script.rows["Tables"] = rows(3);
    ASSERT_EQ(DAL_OK, connect());
    EXPECT_EQ(DAL_OK, DALTables(iterator(), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
    std::vector<int> from;
    EXPECT_EQ(4, fetch_all(&from));
    EXPECT_EQ((std::vector<int>{0, 2, 2, 2}), from);
}

TEST_F(Multiplexor, AFanOutInWhichEveryLinkFailedIsAnError) {
    for (auto& l : states) l.script.result = DAL_ERROR;
    ASSERT_EQ(DAL_OK, connect());
    EXPECT_EQ(DAL_ERROR, DALColumns(iterator(), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
}

TEST_F(Multiplexor, AnyLinkAnsweringWithInformationMakesTheFanOutAnswerSo) {
    states[1].script.result = DAL_INFO;
    states[1].script.rows["Tables"] = rows(1);
    ASSERT_EQ(DAL_OK, connect());
    EXPECT_EQ(DAL_INFO, DALTables(iterator(), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ(1, fetch_all());
}

TEST_F(Multiplexor, ANamedLinkAnsweringWithInformationStillDeliversItsRows) {
    states[2].script.result = DAL_INFO;
    states[2].script.rows["Tables"] = rows(2);
    states[0].script.rows["Tables"] = rows(5);
    ASSERT_EQ(DAL_OK, connect());
    EXPECT_EQ(DAL_INFO, DALTables(iterator(), "$x", SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0));
    std::vector<int> from;
    EXPECT_EQ(2, fetch_all(&from));
    EXPECT_EQ((std::vector<int>{2, 2}), from);
}

TEST_F(Multiplexor, StatisticsForOneLinkAsksOnlyThatLink) {
    states[1].script.rows["Statistics"] = rows(1);
    ASSERT_EQ(DAL_OK, connect());
    EXPECT_EQ(DAL_OK, DALStatistics(iterator(), "cat", SQL_NTS, nullptr, 0, "t", SQL_NTS, 99, 0, 1));
    EXPECT_EQ(std::vector<std::string>{"L1:Statistics"}, calls_of("Statistics"));
    EXPECT_EQ(std::vector<std::string>{"L1:OpenIterator"}, calls_of("OpenIterator"));
    EXPECT_EQ("cat", argument(1, "Statistics", 0));
    EXPECT_EQ(1, fetch_all());
}

TEST_F(Multiplexor, ForeignKeysRouteByEitherCatalogAndRefuseTwoLinks) {
    dal_set_link_tables(dbc_->dal, {memlink::slot_ops(0), memlink::slot_ops(1), memlink::slot_ops(2)}, {"A", "B", ""});
    ASSERT_EQ(DAL_OK, connect());
    EXPECT_EQ(DAL_OK, DALForeignKeys(iterator(), "$A", SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                     nullptr, 0));
    EXPECT_EQ(std::vector<std::string>{"L2:ForeignKeys"}, calls_of("ForeignKeys"));
    EXPECT_EQ("A", argument(2, "ForeignKeys", 0));
    EXPECT_EQ("<null>", argument(2, "ForeignKeys", 3));

    journal.clear();
    EXPECT_EQ(DAL_OK, DALForeignKeys(it_, "pk", SQL_NTS, nullptr, 0, nullptr, 0, "b$fk", SQL_NTS, nullptr, 0,
                                     nullptr, 0));
    EXPECT_EQ(std::vector<std::string>{"L1:ForeignKeys"}, calls_of("ForeignKeys"));
    EXPECT_EQ("pk", argument(1, "ForeignKeys", 0));
    EXPECT_EQ("fk", argument(1, "ForeignKeys", 3));

    EXPECT_EQ(DAL_ERROR, DALForeignKeys(it_, "A$x", SQL_NTS, nullptr, 0, nullptr, 0, "B$y", SQL_NTS, nullptr, 0,
                                        nullptr, 0));
    DiagRecordView v = diag(stmt()->diag);
    EXPECT_EQ("IM001", v.sqlstate);
    EXPECT_EQ("SQLForeignKeys not currently supported across LINKS", v.message);
    EXPECT_EQ("Brantel", v.origin);
}

TEST_F(Multiplexor, ProceduresGiveNoRows) {
    ASSERT_EQ(DAL_OK, connect());
    EXPECT_EQ(DAL_OK, DALProcedures(iterator(), nullptr, 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ(DAL_NO_DATA, DALFetch(it_));
}

// ---------------------------------------------------------------------------
// DDL, users and transactions

TEST_F(Multiplexor, DdlGoesToTheNamedLinkOrToLinkTwo) {
    states[DAL_LINK_INFO_SCHEMA].create_table_result = DAL_ERROR;
    ASSERT_EQ(DAL_OK, connect());
    struct Case {
        const char* link_name;
        DAL_RESULT result;
        const char* called;
        const char* message;
    } cases[] = {
        {"", DAL_OK, "L2:CreateTable", nullptr},
        {"$$$info_schema$$$", DAL_ERROR, "L1:CreateTable", nullptr},
        {"nolink", DAL_ERROR, nullptr, "Unable to match LINK specification"},
    };
    for (const Case& c : cases) {
        journal.clear();
        SetupErrorHeader(stmt()->diag, 0);
        DAL_TABLEINFO info{};
        std::snprintf(info.link_name, sizeof info.link_name, "%s", c.link_name);
        EXPECT_EQ(c.result, DALCreateTable(iterator(), &info, 0, nullptr, 0, nullptr, 0, nullptr)) << c.link_name;
        std::vector<std::string> called;
        if (c.called) called.push_back(c.called);
        EXPECT_EQ(called, calls_of("CreateTable")) << c.link_name;
        if (c.message) {
            DiagRecordView v = diag(stmt()->diag);
            EXPECT_EQ("IM001", v.sqlstate);
            EXPECT_EQ(c.message, v.message);
            EXPECT_EQ("Brantel", v.origin);
        }
    }
}

TEST_F(Multiplexor, OperationsNoLinkSupportsPostTheirMessages) {
    ASSERT_EQ(DAL_OK, connect());
    struct Case {
        const char* name;
        DAL_RESULT (*call)(DAL_ITERATOR*);
        const char* message;
    } cases[] = {
        {"constraint",
         [](DAL_ITERATOR* it) {
             DAL_TABLEINFO info{};
             return DALAddConstraint(it, &info, 0, nullptr, nullptr, nullptr);
         },
         "DDL operation not supported"},
        {"create user", [](DAL_ITERATOR* it) { return DALCreateUser(it, "u", "p", nullptr); },
         "VEKCreateUser not supported in VEK Driver"},
        {"drop user", [](DAL_ITERATOR* it) { return DALDropUser(it, "u", nullptr); },
         "VEKDropUser not supported in VEK Driver"},
        {"user on unknown link", [](DAL_ITERATOR* it) { return DALDropUser(it, "u", "nolink"); },
         "Unable to match LINK specification"},
    };
    for (const Case& c : cases) {
        SetupErrorHeader(stmt()->diag, 0);
        EXPECT_EQ(DAL_ERROR, c.call(iterator())) << c.name;
        DiagRecordView v = diag(stmt()->diag);
        EXPECT_EQ("IM001", v.sqlstate) << c.name;
        EXPECT_EQ(c.message, v.message) << c.name;
    }
}

TEST_F(Multiplexor, UserOperationsReachALinkThatHasThem) {
    dal_set_link_tables(dbc_->dal, {memlink::slot_ops(0), memlink::slot_ops(1), memlink::slot_ops_with_users()}, {});
    ASSERT_EQ(DAL_OK, connect());
    EXPECT_EQ(DAL_OK, DALCreateUser(iterator(), "u", "p", nullptr));
    EXPECT_EQ(std::vector<std::string>{"L2:CreateUser"}, calls_of("CreateUser"));
}

TEST_F(Multiplexor, TransactionsStartOnceAndEndOnEveryLink) {
    ASSERT_EQ(DAL_OK, connect());
    EXPECT_EQ(DAL_OK, DALEndTransaction(dbc_, dbc_->dal, 0)) << "nothing to end";
    EXPECT_TRUE(calls_of("EndTransaction").empty());
    EXPECT_EQ(DAL_OK, DALStartTransaction(dbc_, dbc_->dal));
    EXPECT_EQ(DAL_OK, DALStartTransaction(dbc_, dbc_->dal));
    EXPECT_EQ(3u, calls_of("StartTransaction").size());
    EXPECT_EQ(DAL_OK, DALEndTransaction(dbc_, dbc_->dal, 1));
    EXPECT_EQ(3u, calls_of("EndTransaction").size());
    EXPECT_EQ(0, dbc_->dal->transaction_active);
}

// Rows changed while the application commits by hand start the work its
// COMMIT or ROLLBACK ends; in autocommit mode, and when no row changed,
// nothing is started.
TEST_F(Multiplexor, ChangedRowsStartTheWorkOfAManualCommit) {
    ASSERT_EQ(DAL_OK, connect());
    DAL_TABLEINFO info{};
    info.link_index = 2;
    int64_t rows = 0;
    states[2].changed_rows = 1;
    ASSERT_EQ(SQL_AUTOCOMMIT_ON, dbc_->autocommit);
    EXPECT_EQ(DAL_OK, DALInsert(iterator(), &info, 0, nullptr, &rows, nullptr));
    EXPECT_EQ(0, dbc_->dal->transaction_active) << "autocommit";
    dbc_->autocommit = SQL_AUTOCOMMIT_OFF;
    states[2].changed_rows = 0;
    EXPECT_EQ(DAL_OK, DALUpdateRow(it_, &info, 0, nullptr, 0, nullptr, &rows, nullptr));
    EXPECT_EQ(DAL_OK, DALDeleteRow(it_, &info, 0, nullptr, &rows));
    EXPECT_EQ(0, dbc_->dal->transaction_active) << "no row changed";
    EXPECT_TRUE(calls_of("StartTransaction").empty());
    struct Change {
        const char* name;
        std::function<DAL_RESULT()> call;
    } changes[] = {
        {"insert", [&] { return DALInsert(it_, &info, 0, nullptr, &rows, nullptr); }},
        {"update", [&] { return DALUpdateRow(it_, &info, 0, nullptr, 0, nullptr, &rows, nullptr); }},
        {"delete", [&] { return DALDeleteRow(it_, &info, 0, nullptr, &rows); }},
    };
    states[2].changed_rows = 1;
    for (const Change& c : changes) {
        journal.clear();
        EXPECT_EQ(DAL_OK, c.call()) << c.name;
        EXPECT_EQ(1, dbc_->dal->transaction_active) << c.name;
        EXPECT_EQ(3u, calls_of("StartTransaction").size()) << c.name;
        EXPECT_EQ(DAL_OK, DALEndTransaction(dbc_, dbc_->dal, SQL_COMMIT)) << c.name;
        EXPECT_EQ(0, dbc_->dal->transaction_active) << c.name;
    }
}

TEST_F(Multiplexor, ATransactionStopsAtTheFirstFailingLinkAndTheFlagFollows) {
    states[1].transaction_result = DAL_ERROR;
    ASSERT_EQ(DAL_OK, connect());
    EXPECT_EQ(DAL_ERROR, DALStartTransaction(dbc_, dbc_->dal));
    EXPECT_EQ(2u, calls_of("StartTransaction").size());
    EXPECT_EQ(1, dbc_->dal->transaction_active);
    EXPECT_EQ(DAL_ERROR, DALEndTransaction(dbc_, dbc_->dal, 0));
    EXPECT_EQ(0, dbc_->dal->transaction_active);
}

// ---------------------------------------------------------------------------
// The service callback

TEST_F(Multiplexor, CredentialsAreGivenWhenTheyFitAndRefusedOtherwise) {
    parse_connection_string(dbc_->attributes, nullptr, "UID=me;PWD=secret", SQL_NTS, 0);
    DAL_REQUEST req{};
    req.credentials.dbc = dbc_;
    dal_link_request(DAL_REQUEST_CREDENTIALS, &req);
    EXPECT_EQ(0, req.credentials.result);
    EXPECT_STREQ("me", req.credentials.user);
    EXPECT_STREQ("secret", req.credentials.password);

    set_attribute_value(dbc_->attributes, "PWD", std::string(128, 'p').c_str());
    dal_link_request(DAL_REQUEST_CREDENTIALS, &req);
    EXPECT_EQ(-1, req.credentials.result);
    EXPECT_STREQ("", req.credentials.password);
    EXPECT_STREQ("", req.credentials.user);
}

TEST_F(Multiplexor, LinksPostDiagnosticsAndDescribeTypesThroughTheCallback) {
    DAL_REQUEST req{};
    req.post = DAL_REQ_POST{dbc_, "Tavelin Marlpit Driver", 7, "HY000", "link says no"};
    dal_link_request(DAL_REQUEST_POST_ERROR, &req);
    DiagRecordView v = diag(dbc_->diag);
    EXPECT_EQ("link says no", v.message);
    EXPECT_EQ(7, v.native);
    EXPECT_EQ("Tavelin Marlpit Driver", v.origin);

    TYPEINFO type{};
    req = DAL_REQUEST{};
    req.type.type = &type;
    req.type.sql_type = SQL_VARCHAR;
    dal_link_request(DAL_REQUEST_DESCRIBE_TYPE, &req);
    EXPECT_EQ(0, req.type.result);
    EXPECT_STREQ("CHARACTER VARYING", type.type_name);
    req.type.sql_type = 0;
    dal_link_request(DAL_REQUEST_DESCRIBE_TYPE, &req);
    EXPECT_EQ(-1, req.type.result);
}

TEST_F(Multiplexor, LinksLearnTheBoundsOfTheirWorkThroughTheCallback) {
    struct Case {
        const char* what;
        void* handle;
        int64_t deadline;
        bool cancel;
        int32_t login_wait;
    };
    STMT* s = stmt();
    s->deadline = 123456;
    dbc_->login_timeout = 0;
    dbc_->connection_timeout = 9;
    int dummy = 0;
    const Case cases[] = {
        {"statement", s, 123456, true, 0},
        {"connection: its connection time-out bounds the login", dbc_, 0, false, 9},
        {"no handle", nullptr, 0, false, 0},
        {"not a handle record", &dummy, 0, false, 0},
    };
    for (const Case& c : cases) {
        DAL_REQUEST req{};
        req.state.handle = c.handle;
        req.state.deadline = -1;  // every answer is written
        req.state.login_wait = -1;
        dal_link_request(DAL_REQUEST_HANDLE_STATE, &req);
        EXPECT_EQ(c.deadline, req.state.deadline) << c.what;
        EXPECT_EQ(c.login_wait, req.state.login_wait) << c.what;
        if (c.cancel)
            EXPECT_EQ(stmt_cancel_flag(s), req.state.cancel) << c.what;
        else
            EXPECT_EQ(nullptr, req.state.cancel) << c.what;
    }
    // The login time-out, when set, comes before the connection time-out.
    dbc_->login_timeout = 4;
    DAL_REQUEST req{};
    req.state.handle = dbc_;
    dal_link_request(DAL_REQUEST_HANDLE_STATE, &req);
    EXPECT_EQ(4, req.state.login_wait);
    s->deadline = 0;
}

}  // namespace
