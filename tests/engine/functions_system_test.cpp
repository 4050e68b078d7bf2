// System and conversion functions, and the dispatch of calls to handlers:
// every catalogue row has a handler, the visit mode runs IFNULL alone.
#include <strings.h>

#include <cstring>

#include "functions_fixture.h"
#include "support/connattr.h"

namespace {

using fntest::Case;

// Checks the functions that report on the connection, test for NULL or turn values into text and
// numbers, and the way execute_function reaches handlers through the catalogue rows. Tables pass
// ready-made values to call(); an argument that a handler evaluates itself goes to the fixture's
// fake_evaluate, which counts its calls and raises for a failing node. Some tests change the
// connection or the static evaluation counter in place, so they put back or reset what they use.
class SystemFunctions : public fntest::FunctionTest {};

TEST_F(SystemFunctions, EveryCatalogueRowHasAHandler) {
    // Registration comes first because the loop reads the handler pointers straight from the rows,
    // without making a call.
    register_scalar_functions();
    size_t named = 0, syntax = 0;
    const FUNCTION_ENTRY* rows = sql92_function_rows(&named, &syntax);
    // One array holds the named and the syntax rows, so the loop runs to the sum of both counts.
    for (size_t i = 0; i < named + syntax; ++i) EXPECT_NE(rows[i].handler, nullptr) << rows[i].name;
    // Synonyms share their handler.
    auto handler = [](const char* name) { return sql92_get_function_info(sql92_get_function_id(name, 0))->handler; };
    EXPECT_EQ(handler("CHAR_LENGTH"), handler("OCTET_LENGTH"));
    EXPECT_EQ(handler("LCASE"), handler("LOWER"));
    EXPECT_EQ(handler("MID"), handler("SUBSTRING"));
    EXPECT_EQ(handler("WEEKDAY"), handler("DAYOFWEEK"));
    // The syntax form has a row of its own, found by its constant, and must lead to the same
    // handler as the named function.
    EXPECT_EQ(sql92_get_function_info(FN_SUBSTRING_SYNTAX)->handler, handler("SUBSTRING"));
    // A pair that must differ shows that the equalities above do not hold just because all rows
    // share one handler.
    EXPECT_NE(handler("LEFT"), handler("RIGHT"));
}

TEST_F(SystemFunctions, UserAndDatabase) {
    // A new connection has no attribute list, and USER then gives a NULL of character type.
    EXPECT_EQ(call("USER", {}), "NULL chr");
    // The connection's catalog, as SQL_ATTR_CURRENT_CATALOG answers it.
    EXPECT_EQ(call("DATABASE", {}), "'SUGAR'");
    CONN_ATTR_LIST attributes;
    set_attribute_value(&attributes, "uid", "sugar admin");
    // The connection only points at this local list and at the catalog array below, so both
    // pointers are cleared before the test ends and the locals go away.
    dbc->attributes = &attributes;
    char catalog[] = "SUGAR";
    dbc->current_catalog = catalog;
    EXPECT_EQ(call("USER", {}), "'sugar admin'");
    EXPECT_EQ(call("DATABASE", {}), "'SUGAR'");
    dbc->attributes = nullptr;
    dbc->current_catalog = nullptr;
    // Without a connection at all.
    stmt->dbc = nullptr;
    EXPECT_EQ(call("USER", {}), "NULL chr");
    // No connection gives NULL, unlike a connection without a current catalog, which still answers
    // with a name.
    EXPECT_EQ(call("DATABASE", {}), "NULL chr");
    stmt->dbc = dbc;
}

TEST_F(SystemFunctions, IfNullAndIsNull) {
    // The result takes the type of the argument it comes from: a NULL INTEGER followed by a NULL
    // DOUBLE gives "NULL dbl". An empty string is not NULL for ISNULL, but a long value marked as
    // NULL is, even though its text is empty too.
    std::vector<Case> cases = {
        {"IFNULL", {NUL(), I(3)}, "3"},
        {"IFNULL", {NUL(VT_INTEGER), NUL(VT_DOUBLE)}, "NULL dbl"},
        {"IFNULL", {S("a"), S("b")}, "'a'"},
        // The second argument is not evaluated when the first is not NULL.
        {"IFNULL", {I(2), FAILS()}, "2"},
        {"IFNULL", {NUL(), FAILS()}, "22012 Division by hsp"},
        {"ISNULL", {NUL()}, "1"},
        {"ISNULL", {S("")}, "0"},
        {"ISNULL", {LONG("", false, true)}, "1"},
        {"ISNULL", {I(0)}, "0"},
    };
    RUN_CASES(cases);
}

TEST_F(SystemFunctions, Val) {
    // VAL skips blanks, even between digits, and stops at the first character that does not fit:
    // "1 2 3abc" gives 123, "&o78" stops at the 8 and gives 7, and "-5" gives 0 because a minus
    // sign is not read. Hexadecimal FFFF is taken as a signed 16-bit number, -1, while 10000 needs
    // more bits and stays 65536. With 4,094 blanks in front of "12", the 1 is character 4,095 and
    // the 2 is cut off.
    std::vector<Case> cases = {
        {"VAL", {S("  1 2 3abc")}, "dbl 123"},
        {"VAL", {S("3.5.1")}, "dbl 3.5"},
        {"VAL", {S("&HFF")}, "dbl 255"},
        {"VAL", {S("&hff")}, "dbl 255"},
        {"VAL", {S("&O17")}, "dbl 15"},
        {"VAL", {S("&o78")}, "dbl 7"},
        {"VAL", {S("&HFFFF")}, "dbl -1"},
        {"VAL", {S("&H10000")}, "dbl 65536"},
        {"VAL", {S("&H")}, "dbl 0"},
        {"VAL", {S("")}, "dbl 0"},
        {"VAL", {S("-5")}, "dbl 0"},
        {"VAL", {S("1e3")}, "dbl 1"},
        {"VAL", {S("\t\n 42\t")}, "dbl 42"},
        {"VAL", {S(".5")}, "dbl 0.5"},
        {"VAL", {S("12&H1")}, "dbl 12"},
        {"VAL", {S("&")}, "dbl 0"},
        {"VAL", {LONG("  7 7")}, "dbl 77"},
        {"VAL", {NUL()}, "NULL dbl"},
        {"VAL", {LONG("", false, true)}, "NULL dbl"},
        // Only the first 4,095 characters count.
        {"VAL", {S(std::string(4094, ' ') + "12")}, "dbl 1"},
        // 4,095 nines overflow a double.
        {"VAL", {LONG(std::string(5000, '9'))}, "dbl inf"},
    };
    RUN_CASES(cases);
}

TEST_F(SystemFunctions, StrIsSizedToItsText) {
    std::vector<Case> cases = {
        {"STR", {I(12)}, "'12'"},
        {"STR", {D(2.5)}, "'2.5'"},
        {"STR", {D(1e308)}, "'1e+308'"},
        {"STR", {DATE(2001, 2, 3)}, "'2001-02-03'"},
        {"STR", {NUM("-123.45", 10, 2)}, "'-123.45'"},
        {"STR", {NUL()}, "NULL chr"},
        {"STR", {LONG("long text")}, "'long text'"},
    };
    RUN_CASES(cases);
    // A text form far longer than any fixed buffer: binary data as hex.
    std::string bytes(2000, '\xab');
    // The call is made directly because the checks need the length and single stretches of the
    // text.
    const FUNCTION_ENTRY* row = sql92_get_function_info(sql92_get_function_id("STR", 0));
    void* arg = BIN(bytes);
    VALUE* v = execute_function(row, &ctx, 1, &arg, nullptr, nullptr);
    ASSERT_NE(v, nullptr);
    // Each byte becomes two hex digits, so 2,000 bytes give 4,000 characters.
    ASSERT_EQ(v->length, 4000);
    EXPECT_EQ(std::string(v->data.s, 4), "ABAB");
    // This string is read up to its NUL, so it matches only if the last four digits are right and
    // a NUL follows them.
    EXPECT_EQ(std::string(v->data.s + 3996), "ABAB");
}

TEST_F(SystemFunctions, FormatRaisesForEveryValue) {
    // A NULL source gives NULL before the format matters. Otherwise the source type decides how a
    // letter is read: "d" gives the D message for a number but Short Date for a date, where "D"
    // means Long Date. A text source is refused whatever the format. Messages are compared letter
    // by letter, so their spelling is part of the test.
    std::vector<Case> cases = {
        {"FORMAT", {NUL(), K("G")}, "NULL chr"},
        {"FORMAT", {I(1), S("General Number")}, "HY000 FORMAT Genarl Number not supported"},
        {"FORMAT", {D(1), K("G")}, "HY000 FORMAT Genarl Number not supported"},
        {"FORMAT", {D(1), S("g")}, "HY000 FORMAT Genarl Number not supported"},
        {"FORMAT", {I(1), S("Currency")}, "HY000 FORMAT Currency not supported"},
        {"FORMAT", {I(1), K("CURRENCY")}, "HY000 FORMAT Currency not supported"},
        {"FORMAT", {B(1), S("f")}, "HY000 FORMAT Fixed not supported"},
        {"FORMAT", {I(1), S("P")}, "HY000 FORMAT P not supported"},
        {"FORMAT", {I(1), S("Scientific")}, "HY000 FORMAT Scientific not supported"},
        {"FORMAT", {I(1), S("e")}, "HY000 FORMAT E not supported"},
        {"FORMAT", {I(1), S("d")}, "HY000 FORMAT D not supported"},
        {"FORMAT", {I(1), S("X")}, "HY000 FORMAT X not supported"},
        {"FORMAT", {I(1), S("Yes/No")}, "HY000 FORMAT Yes/No not supported"},
        {"FORMAT", {I(1), S("True/False")}, "HY000 FORMAT True/False not supported"},
        {"FORMAT", {NUM("1", 5, 0), S("On/Off")}, "HY000 FORMAT On/Off not supported"},
        {"FORMAT", {I(1), S("zzz")}, "HY000 FORMAT unknown argument for numeric source"},
        {"FORMAT", {DATE(2001, 2, 3), S("General Date")}, "HY000 FORMAT General Date not supported"},
        {"FORMAT", {TS(2001, 2, 3), K("G")}, "HY000 FORMAT General Date not supported"},
        {"FORMAT", {DATE(2001, 2, 3), S("Long Date")}, "HY000 FORMAT Long Date not supported"},
        {"FORMAT", {DATE(2001, 2, 3), S("D")}, "HY000 FORMAT Long Date not supported"},
        {"FORMAT", {DATE(2001, 2, 3), S("d")}, "HY000 FORMAT Short Date not supported"},
        {"FORMAT", {TIME(1, 2, 3), S("Medium Time")}, "HY000 FORMAT Long Time not supported"},
        {"FORMAT", {TIME(1, 2, 3), S("t")}, "HY000 FORMAT Short Time not supported"},
        {"FORMAT", {TIME(1, 2, 3), S("f")}, "HY000 FORMAT f not supported"},
        {"FORMAT", {TIME(1, 2, 3), S("F")}, "HY000 FORMAT F not supported"},
        {"FORMAT", {TIME(1, 2, 3), S("m")}, "HY000 FORMAT M, m not supported"},
        {"FORMAT", {TIME(1, 2, 3), S("R")}, "HY000 FORMAT R, r not supported"},
        {"FORMAT", {TIME(1, 2, 3), S("s")}, "HY000 FORMAT s not supported"},
        {"FORMAT", {TIME(1, 2, 3), S("zzz")}, "HY000 FORMAT unknown argument for datetime source"},
        {"FORMAT", {S("text"), S("G")}, "HY000 FORMAT invalid source type"},
    };
    RUN_CASES(cases);
}

TEST_F(SystemFunctions, ConvertNeverReachesAValue) {
    // "none" means a null pointer came back without an error, since outcome() also expects that no
    // record was posted.
    EXPECT_EQ(call("CONVERT", {I(1), K("SQL_CHAR")}), "none");
}

// In the visit mode only IFNULL runs, and it walks only its first argument.
TEST_F(SystemFunctions, VisitModeRunsIfNullAlone) {
    // Nodes are kept as pointers, so the check is that the very first argument was visited, not
    // one with an equal name.
    std::vector<void*> seen;
    auto visit = [](void* node, void* arg) { static_cast<std::vector<void*>*>(arg)->push_back(node); };
    NODE* first = K("A");
    NODE* second = K("B");
    void* args[] = {first, second};
    // Row 28 must stay IFNULL, as the call is by number.
    const FUNCTION_ENTRY* ifnull = sql92_get_function_info(28);
    EXPECT_EQ(execute_function(ifnull, &ctx, 2, args, visit, &seen), nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], first);
    seen.clear();
    // The counter is static and the IFNULL walk may have raised it, so it starts again from zero
    // for the loop.
    evaluations = 0;
    for (const char* name : {"ISNULL", "STR", "INT", "CDATE", "UPPER", "NOW"}) {
        const FUNCTION_ENTRY* row = sql92_get_function_info(sql92_get_function_id(name, 0));
        void* arg = first;
        EXPECT_EQ(execute_function(row, &ctx, 1, &arg, visit, &seen), nullptr) << name;
    }
    EXPECT_TRUE(seen.empty());
    // An empty list alone would miss a handler that evaluates its argument without passing the
    // visit function on; the counter catches that.
    EXPECT_EQ(evaluations, 0);
    // A null row gives no value and is not followed to a handler.
    EXPECT_EQ(execute_function(nullptr, &ctx, 0, nullptr, nullptr, nullptr), nullptr);
}

}  // namespace
