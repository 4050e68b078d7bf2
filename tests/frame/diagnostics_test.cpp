// Reading diagnostics: SQLGetDiagRec, SQLGetDiagField and the ODBC 2 SQLError.
#include <cstring>
#include <string>

#include "frame_fixture.h"

using frametest::Handles;

namespace {

// Posts one error on a handle's diagnostics. The return code goes into the header, where
// SQL_DIAG_RETURNCODE reads it back, and the record is appended, so two calls leave two records.
// The text travels through "%s", so a percent sign in it would stay plain text.
void post(DIAG_HEADER* diag, const char* state, const char* message, int native = 0) {
    SetReturnCode(diag, SQL_ERROR);
    PostError(diag, 2, 0, 0, native, 0, "ISO 9075", state, "%s", message);
}

struct Odbc2Record {
    SQLRETURN rc;
    std::string state, message;
};

Odbc2Record sql_error(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt) {
    SQLCHAR state[6] = "?????";
    SQLCHAR message[128] = "unchanged";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLError(env, dbc, stmt, state, &native, message, sizeof message, &length);
    return {rc, reinterpret_cast<char*>(state), reinterpret_cast<char*>(message)};
}

}  // namespace

TEST_F(Handles, DiagRecordsAndFields) {
    connect();
    SQLHSTMT s = new_statement();
    DIAG_HEADER* diag = as_stmt(s)->diag;
    // The first record carries native code 17 and the second the default 0, so reading 17 from
    // record 1 also shows that records are numbered in posting order.
    post(diag, "42S02", "Base table or view not found", 17);
    post(diag, "HY000", "General error: second");

    SQLINTEGER count = 0;
    // Record number 0 addresses the header rather than a record. Header fields are written at
    // their own width, so the count needs a SQLINTEGER and the return code a SQLRETURN.
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    SQLRETURN code = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, 0, SQL_DIAG_RETURNCODE, &code, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(code, SQL_ERROR);

    SQLCHAR state[6];
    SQLINTEGER native = 0;
    SQLCHAR text[64];
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "42S02");
    EXPECT_EQ(native, 17);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "Base table or view not found");
    // Eight bytes hold "General" and the terminator, so the text is cut and the call answers
    // SQL_SUCCESS_WITH_INFO. The length still reports the whole text, 21 characters, which tells a
    // caller how large a buffer to bring.
    ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, s, 2, state, &native, text, 8, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HY000");
    EXPECT_STREQ(reinterpret_cast<char*>(text), "General");
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen("General error: second")));
    // One past the last record is the normal end of a reading loop, not an error.
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, s, 3, state, &native, text, sizeof text, &length), SQL_NO_DATA);

    char field[32];
    SQLSMALLINT field_length = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, 2, SQL_DIAG_SQLSTATE, field, sizeof field, &field_length),
              SQL_SUCCESS);
    EXPECT_STREQ(field, "HY000");
    // This reads back the origin that post() passed to PostError.
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, 1, SQL_DIAG_CLASS_ORIGIN, field, sizeof field, &field_length),
              SQL_SUCCESS);
    EXPECT_STREQ(field, "ISO 9075");
    SQLINTEGER native_field = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, 1, SQL_DIAG_NATIVE, &native_field, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(native_field, 17);

    // Handle selection.
    EXPECT_EQ(SQLGetDiagRec(5, s, 1, state, &native, text, sizeof text, &length), SQL_ERROR);
    // A connection passed as a statement is rejected by its kind, whereas the unknown handle type
    // 5 above gives SQL_ERROR.
    EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, dbc, 1, state, &native, text, sizeof text, &length), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_DESC, s, 1, SQL_DIAG_SQLSTATE, field, sizeof field, nullptr),
              SQL_INVALID_HANDLE);
    // Reading does not clear.
    EXPECT_EQ(frametest::record_count(SQL_HANDLE_STMT, s), 2);
}

// SQLError takes no record number, so the driver keeps the position between calls. The newest
// record comes first, and states are translated on the way out: 42S02 reads as S0001 and HY010 as
// S1010.
TEST_F(Handles, SQLErrorWalksRecordsBackwardsWithOdbc2States) {
    connect();
    SQLHSTMT s = new_statement();
    DIAG_HEADER* diag = as_stmt(s)->diag;
    post(diag, "HY010", "first");
    post(diag, "42S02", "second");

    // The second round shows that reaching SQL_NO_DATA rewinds the walk and that reading removes
    // nothing: the same two records come back in the same order.
    for (int round = 0; round < 2; ++round) {
        Odbc2Record r = sql_error(nullptr, nullptr, s);
        EXPECT_EQ(r.rc, SQL_SUCCESS);
        EXPECT_EQ(r.state, "S0001");
        EXPECT_EQ(r.message, "second");
        r = sql_error(nullptr, nullptr, s);
        EXPECT_EQ(r.rc, SQL_SUCCESS);
        EXPECT_EQ(r.state, "S1010");
        EXPECT_EQ(r.message, "first");
        r = sql_error(nullptr, nullptr, s);
        EXPECT_EQ(r.rc, SQL_NO_DATA);
        // At the end the buffers are still written, with "00000" and an empty text in place of the
        // presets from sql_error().
        EXPECT_EQ(r.state, "00000");
        EXPECT_EQ(r.message, "");
    }
    // With no handle at all there is nothing to read from, which is SQL_ERROR. A connection in the
    // statement position is an invalid handle instead.
    EXPECT_EQ(SQLError(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLError(nullptr, nullptr, dbc, nullptr, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
}

// Each handle keeps its own position. Statement a is read once, then b and the connection are
// read, and the next call on a must continue with "a1" rather than start over at "a2".
TEST_F(Handles, SQLErrorWalksArePerHandle) {
    connect();
    SQLHSTMT a = new_statement();
    SQLHSTMT b = new_statement();
    post(as_stmt(a)->diag, "HY001", "a1");
    post(as_stmt(a)->diag, "HY009", "a2");
    post(as_stmt(b)->diag, "07009", "b1");
    post(as_dbc(dbc)->diag, "08003", "c1");

    EXPECT_EQ(sql_error(nullptr, nullptr, a).message, "a2");
    // Another handle's walk does not disturb this one.
    Odbc2Record rb = sql_error(nullptr, nullptr, b);
    EXPECT_EQ(rb.message, "b1");
    EXPECT_EQ(rb.state, "S1002");
    EXPECT_EQ(sql_error(nullptr, dbc, nullptr).message, "c1");
    // With three handles given, the statement wins over the connection and the environment. The
    // call also continues the walk that was begun with the statement alone.
    Odbc2Record ra = sql_error(env, dbc, a);
    EXPECT_EQ(ra.message, "a1");
    EXPECT_EQ(ra.state, "S1001");
    EXPECT_EQ(sql_error(nullptr, nullptr, a).rc, SQL_NO_DATA);

    // New diagnostics start a new walk.
    EXPECT_EQ(sql_error(nullptr, nullptr, b).rc, SQL_NO_DATA);
    post(as_stmt(a)->diag, "HY024", "again");
    SetupErrorHeader(as_stmt(a)->diag, 0);
    // The walk over a had run out, and the header has been set up again, so the next read begins
    // with this record. HY024 comes out as S1009.
    post(as_stmt(a)->diag, "HY024", "fresh");
    Odbc2Record fresh = sql_error(nullptr, nullptr, a);
    EXPECT_EQ(fresh.message, "fresh");
    EXPECT_EQ(fresh.state, "S1009");
}

// Checks the translation table directly. Several ODBC 3 states may share one ODBC 2 state, as
// HY010 and HY007 share S1010, so the mapping cannot be turned round.
TEST(Diagnostics, Odbc2StateMap) {
    struct Case {
        const char* odbc3;
        const char* odbc2;
    };
    const Case cases[] = {
        {"01001", "01S03"}, {"42S02", "S0001"}, {"HY092", "S1009"}, {"07009", "S1002"}, {"HY010", "S1010"},
        {"HY007", "S1010"}, {"22018", "22005"}, {"42000", "37000"}, {"07008", "S1000"}, {"HYT00", "S1T00"},
        {"HYC00", "S1C00"}, {"HY111", "S1111"}, {"HY018", "70100"},
    };
    for (const Case& c : cases) {
        const char* mapped = map32_sql_state(c.odbc3);
        // A missing entry ends the test here and names the state, while a wrong one is recorded
        // below and the loop goes on.
        ASSERT_NE(mapped, nullptr) << c.odbc3;
        EXPECT_STREQ(mapped, c.odbc2) << c.odbc3;
    }
    // Null is the answer for a state without an entry, so a caller has to test the result before
    // using it as a string.
    EXPECT_EQ(map32_sql_state("24000"), nullptr);
    EXPECT_EQ(map32_sql_state("01004"), nullptr);
}

// PostDalError accepts the three handle kinds but leaves records on connections and statements
// alone. The call on the environment must be harmless and post nothing.
TEST_F(Handles, PostDalErrorReachesConnectionsAndStatements) {
    connect();
    SQLHSTMT s = new_statement();
    PostDalError(as_dbc(dbc), "ODBC 3.0", 42, "08S01", "Communication link failure");
    // The origin may be null; the record is posted all the same.
    PostDalError(as_stmt(s), nullptr, 7, "HY000", "General error: link");
    PostDalError(as_env(env), "ISO 9075", 1, "HY000", "ignored");
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_DBC, dbc), "08S01");
    EXPECT_EQ(frametest::message(SQL_HANDLE_DBC, dbc), "Communication link failure");
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, s), "HY000");
    // record_count() starts from -1, so 0 here is a count the driver really reported.
    EXPECT_EQ(frametest::record_count(SQL_HANDLE_ENV, env), 0);
}

// call_frame must not let an exception out to the application, which calls through a C interface.
// It turns the exception into SQL_ERROR and a record: bad_alloc gives HY001, and another standard
// exception gives HY000 with its what() text after "General error: ".
TEST_F(Handles, ExceptionsBecomeDiagnostics) {
    connect();
    SQLHSTMT s = new_statement();
    SQLRETURN rc = call_frame<STMT>(s, {SQL_API_SQLROWCOUNT, FRAME_NO_MACHINE}, [](STMT*) -> SQLRETURN {
        throw std::bad_alloc();
    });
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, s), "HY001");
    rc = call_frame<STMT>(s, {SQL_API_SQLROWCOUNT, FRAME_NO_MACHINE}, [](STMT*) -> SQLRETURN {
        throw std::runtime_error("boom");
    });
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, s), "HY000");
    EXPECT_EQ(frametest::message(SQL_HANDLE_STMT, s), "General error: boom");
    // EngineError stands for a failure that the body has already described, so the body posts its
    // record before throwing.
    rc = call_frame<STMT>(s, {SQL_API_SQLROWCOUNT, FRAME_NO_MACHINE}, [](STMT* st) -> SQLRETURN {
        post_error(st->diag, "22012", "Division by zero");
        throw EngineError{};
    });
    EXPECT_EQ(rc, SQL_ERROR);
    // A count of 1 shows two things: EngineError adds no record of its own, and the "boom" record
    // of the call before is gone.
    EXPECT_EQ(frametest::record_count(SQL_HANDLE_STMT, s), 1);
    EXPECT_EQ(frametest::sqlstate(SQL_HANDLE_STMT, s), "22012");
}
