// What the frame, the multiplexor and the validator call in the layers above
// them is registered by those layers while the driver loads (frame/upcalls.h,
// dal/internal_stmt.h, sql/expression_service.h): every part is there before
// the first handle is made, in a program that links the driver's code as the
// driver does, and a connection gets its multiplexor through it.
#include <gtest/gtest.h>

#include "crm/vek.h"
#include "dal/internal_stmt.h"
#include "frame/upcalls.h"
#include "sql/expression_service.h"
#include "util/odbc_env.h"

TEST(Upcalls, EveryLayerAboveHasRegisteredItsPart) {
    const MULTIPLEXOR_HOOKS& m = multiplexor_hooks();
    EXPECT_TRUE(m.open && m.close && m.end_transaction) << "the multiplexor (dal)";
    const STATEMENT_HOOKS& h = statement_hooks();
    EXPECT_TRUE(h.release_execution && h.bookmark && h.free_parse) << "the statement layer, for the frame";
    EXPECT_NE(replica_loader(), nullptr) << "replication (engine)";
    const STATEMENT_SERVICE& s = statement_service();
    EXPECT_TRUE(s.load && s.forget && s.start && s.fetch_next && s.get_data && s.release && s.catalog)
        << "the statement layer, for internal statements";
    const EXPRESSION_SERVICE& e = expression_service();
    EXPECT_TRUE(e.compile_like && e.check_like && e.evaluate && e.test) << "the engine, for the layers below";
    EXPECT_EQ(dal_server_link()->StartQuery, vek_link_ops.StartQuery) << "the SugarCRM link, for the multiplexor";
}

TEST(Upcalls, AConnectionGetsItsMultiplexorAndGivesItBack) {
    tvtest::OdbcEnv odbc;
    ASSERT_NO_FATAL_FAILURE(odbc.open());
    EXPECT_NE(as_dbc(odbc.dbc)->dal, nullptr);
    EXPECT_EQ(odbc.close(), SQL_SUCCESS);
}
