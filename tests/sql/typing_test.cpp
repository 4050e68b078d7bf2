// Expression typing, type descriptions and the validator's error exits,
// through the validator's API on a real statement handle (trees built by
// hand until statements can be parsed here).
#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/handles.h"
#include "frame/typeinfo.h"
#include "sql/function_catalogue.h"
#include "sql/names.h"
#include "sql/parser.h"
#include "sql/promote.h"
#include "sql/validated.h"
#include "support/diag.h"
#include "util/odbc_env.h"

namespace {

// Checks how the validator types expressions, describes their results and reports errors, by
// building trees by hand and calling its functions on them. The fixture allocates a real
// statement, and its builder methods make nodes in that statement's stmt_pool. Tests of plain
// types go through type_or_error, which clears the diagnostics before each call; tests of
// descriptions call extract_extended_type directly. The statement tests lend the statement a
// PARSE_HANDLE from the stack and take it back before the fixture is torn down. Numeric promotion
// and name printing need no statement and are plain tests.
class Typing : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure inside a called function leaves just that function, so without this
        // wrapper SetUp would go on with handles that were not opened.
        ASSERT_NO_FATAL_FAILURE(odbc_.open());
        static_cast<DBC*>(dbc_)->state = C4_CONNECTED;  // statements belong to an open connection
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
        // The builders allocate from this pool, so it must exist before a test makes its first
        // node.
        stmt()->stmt_pool = tv_mem_alloc_handle(stmt()->pool);
        ctx_.stmt = stmt();
    }
    void TearDown() override {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        // stmt_ is a reference to odbc_.stmt, so clearing it here means that close() does not find
        // a handle already freed.
        stmt_ = SQL_NULL_HSTMT;
        static_cast<DBC*>(dbc_)->state = C2_ALLOCATED;  // nothing to disconnect
        odbc_.close();
    }
    STMT* stmt() { return static_cast<STMT*>(stmt_); }
    MEM_HANDLE pool() { return stmt()->stmt_pool; }

    // T and kind must belong together, since nothing checks the pair. Nodes live in the pool and
    // are not deleted one by one. The builders set just the fields they need and count on newNode
    // to leave the others zero: list, for one, starts from an unset l->list.
    template <typename T>
    T* make(int32_t kind) {
        return static_cast<T*>(newNode(sizeof(T), kind, pool()));
    }
    NODE* integer(int32_t v) {
        auto* n = make<VALUE>(NODE_VALUE);
        n->type = VT_INTEGER;
        n->data.i = v;
        return reinterpret_cast<NODE*>(n);
    }
    NODE* real(double v) {
        auto* n = make<VALUE>(NODE_VALUE);
        n->type = VT_DOUBLE;
        n->data.d = v;
        return reinterpret_cast<NODE*>(n);
    }
    // The characters are copied into the pool, so the caller's string may go away after the call.
    // The length leaves out the terminating zero.
    NODE* text(const char* s) {
        auto* n = make<VALUE>(NODE_VALUE);
        n->type = VT_CHAR;
        n->data.s = tv_mem_strdup(pool(), s);
        n->length = static_cast<int64_t>(strlen(s));
        return reinterpret_cast<NODE*>(n);
    }
    NODE* date() {
        auto* n = make<VALUE>(NODE_VALUE);
        n->type = VT_DATE;
        n->data.date = {2001, 2, 3};  // a date that exists
        return reinterpret_cast<NODE*>(n);
    }
    // The digits are not set, so this suits tests that look at precision and scale but not at the
    // value.
    NODE* numeric(int32_t p, int32_t s) {
        auto* n = make<VALUE>(NODE_VALUE);
        n->type = VT_NUMERIC;
        n->precision = p;
        n->scale = s;
        return reinterpret_cast<NODE*>(n);
    }
    NODE* param(int32_t number) {
        auto* p = make<PARAM_MARKER>(NODE_PARAM_MARKER);
        p->number = number;
        return reinterpret_cast<NODE*>(p);
    }
    // A unary operator passes null as l. The class is fixed, so AND, OR and NOT cannot be built
    // with this.
    NODE* op(int32_t code, NODE* l, NODE* r) {
        auto* n = make<OPERATOR_NODE>(NODE_OPERATOR);
        n->op_class = OPC_OPERATOR;
        n->op = code;
        n->left = l;
        n->right = r;
        return reinterpret_cast<NODE*>(n);
    }
    IDENTIFIER* ident(const char* s) {
        auto* id = make<IDENTIFIER>(NODE_IDENTIFIER);
        id->text = tv_mem_strdup(pool(), s);
        return id;
    }
    LIST_NODE* list(std::vector<NODE*> items) {
        auto* l = make<LIST_NODE>(NODE_LIST);
        // ListAppend returns the list to keep, so its result must be stored each time. An empty
        // vector leaves the inner list null.
        for (NODE* n : items) l->list = ListAppend(n, l->list, pool());
        return l;
    }
    // For functions with a syntax of their own, such as POSITION: the operands sit in operand1 and
    // operand2, not in args, and the catalogue entry is found by id.
    NODE* syntax_fn(int32_t id, NODE* a, NODE* b = nullptr) {
        auto* f = make<FUNCTION_NODE>(NODE_FUNCTION);
        f->id = id;
        f->operand1 = a;
        f->operand2 = b;
        f->entry = sql92_get_function_info(id);
        return reinterpret_cast<NODE*>(f);
    }
    // For functions called by name with an argument list. The id is looked up from the name first,
    // because the entry is then found by that id.
    NODE* fn(const char* name, std::vector<NODE*> args) {
        auto* f = make<FUNCTION_NODE>(NODE_FUNCTION);
        f->id = sql92_get_function_id(name, 0);
        f->entry = sql92_get_function_info(f->id);
        f->args = list(args);
        return reinterpret_cast<NODE*>(f);
    }
    // An interval word such as SQL_TSI_DAY is given as a column reference that has a column name
    // and no table.
    NODE* keyword(const char* name) {
        auto* c = make<COLUMN_REF>(NODE_COLUMN_REF);
        c->column = ident(name);
        return reinterpret_cast<NODE*>(c);
    }
    NODE* coalesce(std::vector<NODE*> args) {
        auto* c = make<COALESCE_NODE>(NODE_COALESCE);
        c->args = list(args);
        return reinterpret_cast<NODE*>(c);
    }
    // A null operand gives the form whose WHEN parts are conditions, and a null otherwise means
    // there is no ELSE.
    NODE* simple_case(NODE* operand, std::vector<std::pair<NODE*, NODE*>> whens, NODE* otherwise) {
        auto* c = make<CASE_NODE>(NODE_CASE);
        c->operand = operand;
        std::vector<NODE*> ws;
        for (auto& [cond, result] : whens) {
            auto* w = make<WHEN_NODE>(NODE_WHEN);
            w->condition = cond;
            w->result = result;
            ws.push_back(reinterpret_cast<NODE*>(w));
        }
        c->whens = list(ws);
        c->else_expr = otherwise;
        return reinterpret_cast<NODE*>(c);
    }

    // The type, or the message of the one diagnostic posted.
    std::string type_or_error(NODE* e, int32_t* type) {
        // Clears what an earlier row left behind; otherwise the count of one below would fail from
        // the second error on.
        SetupErrorHeader(stmt()->diag, 0);
        // A copy, so that anything typing changes in the context's own fields does not carry over
        // to the next call.
        VALIDATE_CTX c = ctx_;
        *type = extract_type_from_node(e, &c);
        DiagRecordView r;
        // No record means success and gives an empty string. The type is handed back through the
        // pointer either way, so callers check both.
        if (!DiagGetRecord(stmt()->diag, 1, &r)) return "";
        EXPECT_EQ(DiagRecordCount(stmt()->diag), 1);
        EXPECT_EQ(r.sqlstate, "S1000");
        EXPECT_EQ(r.origin, "ODBC3.0");
        EXPECT_EQ(r.level, 1);
        return r.message;
    }

    tvtest::OdbcEnv odbc_;
    // These are references into odbc_, so odbc_ must be declared above them. Allocating through
    // stmt_ therefore fills odbc_.stmt.
    SQLHENV& env_ = odbc_.env;
    SQLHDBC& dbc_ = odbc_.dbc;
    SQLHSTMT& stmt_ = odbc_.stmt;
    VALIDATE_CTX ctx_{};
};

// Pins the basic type of each kind of expression. The order of operands counts: date + integer
// stays a date, while integer + date gives a timestamp. ABS follows its argument, and TIMESTAMPADD
// on a date stays a date for a day step but becomes a timestamp for an hour step. In COALESCE the
// markers take no part, so the single integer decides.
TEST_F(Typing, ExpressionTypes) {
    struct {
        const char* name;
        NODE* expression;
        int32_t type;
    } rows[] = {
        {"integer + double", op(OP_ADD, integer(1), real(1.5)), SQL_DOUBLE},
        {"date + integer", op(OP_ADD, date(), integer(1)), SQL_TYPE_DATE},
        {"text || text", op(OP_CONCAT, text("a"), text("b")), SQL_VARCHAR},
        {"comparison", op(OP_LT, integer(1), real(2)), TYPE_TRUTH},
        {"UPPER", syntax_fn(FN_UPPER_SYNTAX, text("x")), SQL_VARCHAR},
        {"CHAR_LENGTH", syntax_fn(FN_CHAR_LENGTH_SYNTAX, text("x")), SQL_INTEGER},
        {"POSITION", syntax_fn(FN_POSITION_SYNTAX, text("x"), text("y")), SQL_INTEGER},
        {"ABS of integer", fn("ABS", {integer(-1)}), SQL_INTEGER},
        {"ABS of double", fn("ABS", {real(-1.5)}), SQL_DOUBLE},
        {"date - integer", op(OP_SUB, date(), integer(1)), SQL_TYPE_DATE},
        {"integer + date", op(OP_ADD, integer(1), date()), SQL_TYPE_TIMESTAMP},
        {"LEFT", fn("LEFT", {text("abc"), integer(1)}), SQL_VARCHAR},
        {"TIMESTAMPADD day of date", fn("TIMESTAMPADD", {keyword("SQL_TSI_DAY"), integer(1), date()}), SQL_TYPE_DATE},
        {"TIMESTAMPADD hour of date", fn("TIMESTAMPADD", {keyword("sql_tsi_hour"), integer(1), date()}),
         SQL_TYPE_TIMESTAMP},
        {"COALESCE with markers", coalesce({param(0), integer(3), param(1)}), SQL_INTEGER},
        {"NULL literal operand", op(OP_ADD, integer(1), [&] {
             // A NULL literal brings no type of its own, so integer + NULL is typed by the
             // integer.
             auto* v = make<VALUE>(NODE_VALUE);
             v->type = VT_NULL;
             return reinterpret_cast<NODE*>(v);
         }()),
         SQL_INTEGER},
        {"CASE", simple_case(integer(1), {{integer(1), text("a")}, {integer(2), text("bb")}}, text("c")), SQL_VARCHAR},
    };
    for (auto& r : rows) {
        int32_t t = 0;
        // The name goes into the failure message, since a row's expression cannot be printed.
        EXPECT_EQ(type_or_error(r.expression, &t), "") << r.name;
        EXPECT_EQ(t, r.type) << r.name;
    }
}

// Each row must post exactly one diagnostic and come back as TYPE_CONFLICT. The text is compared
// in full, prefix included, so a change of wording in the validator shows up here. The two rows
// with a bad interval word differ on purpose: an unknown word is quoted in the message, a literal
// in its place is not.
TEST_F(Typing, TypingErrors) {
    struct {
        NODE* expression;
        const char* message;
    } rows[] = {
        {op(OP_EQ, param(0), param(1)), "General error can't have dynamic parameters on both sides"},
        {op(OP_NEG, nullptr, date()), "General error expression type conflict"},
        {op(OP_CONCAT, integer(1), integer(2)), "General error expression type conflict"},
        {syntax_fn(FN_UPPER_SYNTAX, integer(1)), "General error argument to UPPER must be of type 'string'"},
        {syntax_fn(FN_POSITION_SYNTAX, text("a"), integer(1)),
         "General error second argument to POSITION must be of type 'string'"},
        {fn("TIMESTAMPADD", {keyword("SQL_TSI_DECADE"), integer(1), date()}),
         "General error First argument to TIMESTAPADD must be a interval specifier not 'SQL_TSI_DECADE'"},
        {fn("TIMESTAMPADD", {integer(1), integer(1), date()}),
         "General error First argument to TIMESTAPADD must be a interval specifier"},
        {fn("LEFT", {date(), integer(1)}), "General error argument 1 to LEFT() invalid type"},
        {coalesce({param(0), param(1)}), "General error can't have dynamic parameters in all parts of a COALESCE"},
        {coalesce({integer(1), text("a")}), "General error Unmatched types in COALESCE"},
        {simple_case(integer(1), {{integer(1), text("a")}}, integer(2)),
         "General error type mismatch between then and else clauses in CASE"},
        {simple_case(integer(1), {{text("x"), text("a")}}, nullptr),
         "General error type mismatch between operand and when clause in CASE"},
        {simple_case(nullptr, {{integer(1), text("a")}}, nullptr),
         "General error can't have non search_condition in CASE without operand"},
    };
    for (auto& r : rows) {
        int32_t t = 0;
        EXPECT_EQ(type_or_error(r.expression, &t), r.message);
        // Checked besides the message, because callers of the typing function see the failure
        // through this value.
        EXPECT_EQ(t, TYPE_CONFLICT) << r.message;
    }
}

// The marker is tried on the right of "=" and then on the left. type_source must be the very node
// on the other side, which is why the literals are kept in variables and compared as pointers.
TEST_F(Typing, MarkersTakeTheOtherSideAsTypeSource) {
    NODE* p0 = param(0);
    NODE* p1 = param(1);
    NODE* three = integer(3);
    int32_t t = 0;
    NODE* one = real(1);
    EXPECT_EQ(type_or_error(op(OP_EQ, one, p0), &t), "");
    EXPECT_EQ(t, TYPE_TRUTH);
    EXPECT_EQ(node_as<PARAM_MARKER>(p0)->type_source, one);
    NODE* cmp = op(OP_EQ, p1, three);
    EXPECT_EQ(type_or_error(cmp, &t), "");
    EXPECT_EQ(node_as<PARAM_MARKER>(p1)->type_source, three);
    TYPEINFO d{};
    // This works after the comparison has been typed, as that step set type_source. The marker is
    // then described as its source, the integer 3.
    extract_extended_type(p1, &ctx_, &d);
    EXPECT_EQ(d.sql_type, SQL_INTEGER);
}

// Two TIMESTAMPADD calls of different result types keep their own types.
TEST_F(Typing, TimestampaddKeepsItsTypeInTheCall) {
    NODE* a = fn("TIMESTAMPADD", {keyword("SQL_TSI_DAY"), integer(1), date()});
    NODE* b = fn("TIMESTAMPADD", {keyword("SQL_TSI_SECOND"), integer(1), date()});
    int32_t t = 0;
    type_or_error(a, &t);
    // Both calls are typed before either is checked. If the type were kept in the catalogue entry
    // they share, the second call would overwrite the first one's date with a timestamp.
    type_or_error(b, &t);
    EXPECT_EQ(node_as<FUNCTION_NODE>(a)->result_type, SQL_TYPE_DATE);
    EXPECT_EQ(node_as<FUNCTION_NODE>(b)->result_type, SQL_TYPE_TIMESTAMP);
    TYPEINFO da{}, db{};
    // The fuller description must agree with the type stored in each call, again with both calls
    // already typed.
    extract_extended_type(a, &ctx_, &da);
    extract_extended_type(b, &ctx_, &db);
    EXPECT_EQ(da.sql_type, SQL_TYPE_DATE);
    EXPECT_EQ(db.sql_type, SQL_TYPE_TIMESTAMP);
}

TEST_F(Typing, DescriptionsOfLiteralsAndOperators) {
    TYPEINFO d{};
    extract_extended_type(numeric(5, 3), &ctx_, &d);
    EXPECT_EQ(d.sql_type, SQL_NUMERIC);
    // Five digits, a sign and a decimal point make 7.
    EXPECT_EQ(d.display_size, 7);
    TYPEINFO c{};
    extract_extended_type(op(OP_CONCAT, text("abc"), text("de")), &ctx_, &c);
    // Two literals of known length give a fixed type here, 3 + 2 = 5 characters, while the plain
    // typing of the same operator in ExpressionTypes gives SQL_VARCHAR.
    EXPECT_EQ(c.sql_type, SQL_CHAR);
    EXPECT_EQ(c.length, 5);
    TYPEINFO dt{};
    extract_extended_type(date(), &ctx_, &dt);
    EXPECT_EQ(dt.sql_type, SQL_TYPE_DATE);
    // The application's ODBC version selects the date code: the same kind of literal is
    // SQL_TYPE_DATE before this line and SQL_DATE after it. The fixture is built anew for each
    // test, so the change does not reach the others.
    static_cast<ENV*>(env_)->odbc_version = SQL_OV_ODBC2;
    extract_extended_type(date(), &ctx_, &dt);
    EXPECT_EQ(dt.sql_type, SQL_DATE);
}

// A character function's declared length holds its longest result (in
// characters): one over a long text, or with a count that is not a literal,
// is declared long; otherwise the length stays as the catalogue's rules give
// it unless a result could exceed it (rows kept for a sort or DISTINCT are cut
// to it).
TEST_F(Typing, CharacterFunctionResultsFitTheirDeclaredLength) {
    // A long text with neither data nor length, so the result's length has to come from the other
    // arguments or stay open.
    auto long_text = [&]() {
        auto* n = make<VALUE>(NODE_VALUE);
        n->type = VT_LONG_CHAR;
        return reinterpret_cast<NODE*>(n);
    };
    const std::string hundred(100, 'a'), three_hundred(300, 'b');
    // The row pairs show where the rule turns. RIGHT of a long text with count 20 keeps 255, which
    // is enough, but MID with count 1000 needs 1000. REPEAT multiplies, 2 * 3 = 6. REPLACE can
    // turn each of 100 letters into three, so it needs 300, while 'abc' can grow to no more than 3
    // and stays at 255. LEFT('abc', 2) is declared 3, the length of its text and not the count.
    struct Case {
        const char* label;
        NODE* call;
        int32_t sql_type;
        // The rows of type SQL_LONGVARCHAR carry 0 as a filler, and the loop below does not
        // compare it.
        int32_t length;  // for VARCHAR results
    } cases[] = {
        {"LEFT(long, 5000)", fn("LEFT", {long_text(), integer(5000)}), SQL_VARCHAR, 5000},
        {"LEFT(long, ?)", fn("LEFT", {long_text(), param(0)}), SQL_LONGVARCHAR, 0},
        {"LEFT('abc', 2)", fn("LEFT", {text("abc"), integer(2)}), SQL_VARCHAR, 3},
        {"RIGHT(long, 20)", fn("RIGHT", {long_text(), integer(20)}), SQL_VARCHAR, 255},
        {"RIGHT(300 chars, 2)", fn("RIGHT", {text(three_hundred.c_str()), integer(2)}), SQL_VARCHAR, 255},
        {"RIGHT(300 chars, ?)", fn("RIGHT", {text(three_hundred.c_str()), param(0)}), SQL_VARCHAR, 300},
        {"MID(long, 2, 10)", fn("MID", {long_text(), integer(2), integer(10)}), SQL_VARCHAR, 255},
        {"MID(long, 2, 1000)", fn("MID", {long_text(), integer(2), integer(1000)}), SQL_VARCHAR, 1000},
        {"MID(long, 2)", fn("MID", {long_text(), integer(2)}), SQL_LONGVARCHAR, 0},
        {"UCASE(long)", fn("UCASE", {long_text()}), SQL_LONGVARCHAR, 0},
        {"LTRIM('ab')", fn("LTRIM", {text("ab")}), SQL_VARCHAR, 2},
        {"CONCAT(long, 'x')", fn("CONCAT", {long_text(), text("x")}), SQL_LONGVARCHAR, 0},
        {"INSERT('ab', 1, 1, long)", fn("INSERT", {text("ab"), integer(1), integer(1), long_text()}),
         SQL_LONGVARCHAR, 0},
        {"REPEAT('ab', 3)", fn("REPEAT", {text("ab"), integer(3)}), SQL_VARCHAR, 6},
        {"REPEAT('ab', ?)", fn("REPEAT", {text("ab"), param(0)}), SQL_LONGVARCHAR, 0},
        {"SPACE(4)", fn("SPACE", {integer(4)}), SQL_VARCHAR, 4},
        {"SPACE(?)", fn("SPACE", {param(0)}), SQL_LONGVARCHAR, 0},
        {"REPLACE(100 chars, 'a', 'xyz')", fn("REPLACE", {text(hundred.c_str()), text("a"), text("xyz")}),
         SQL_VARCHAR, 300},
        {"REPLACE('abc', 'b', 'x')", fn("REPLACE", {text("abc"), text("b"), text("x")}), SQL_VARCHAR, 255},
    };
    for (const Case& c : cases) {
        TYPEINFO d{};
        extract_extended_type(c.call, &ctx_, &d);
        EXPECT_EQ(d.sql_type, c.sql_type) << c.label;
        if (c.sql_type == SQL_VARCHAR) {
            EXPECT_EQ(d.length, c.length) << c.label;
        }
    }
}

// Each call's arguments are described once: 200 nested calls (each of which
// looks at its argument's description more than once) are described at once.
TEST_F(Typing, NestedCharacterFunctionsAreDescribedOnce) {
    NODE* call = text("abc");
    // Even steps wrap the call in CONCAT and odd steps in LEFT. The 100 CONCATs add one character
    // each, and LEFT with 1000 cuts nothing because the text stays far shorter: 3 + 100 = 103. If
    // each level described its argument twice, the work would double 200 times and the test would
    // not end.
    for (int i = 0; i < 200; ++i)
        call = fn(i % 2 ? "LEFT" : "CONCAT", {call, i % 2 ? integer(1000) : text("d")});
    TYPEINFO d{};
    extract_extended_type(call, &ctx_, &d);
    EXPECT_EQ(d.sql_type, SQL_VARCHAR);
    EXPECT_EQ(d.length, 103);  // 'abc' and 100 'd's
}

// Exact numerics: "+" and "-" leave room for the larger integral part, the
// larger fraction and a carry; "*" adds precisions and scales; "/" has the
// scale the evaluator's quotient has (the sum of the scales, at least six)
// and room for the integral digits a divisor's fraction moves up.
TEST(PromoteOperation, PrecisionAndScale) {
    TYPEINFO n{}, i{}, f{};
    // The call fills in the defaults of the type, so precision and scale must be set after it or
    // they would be overwritten.
    get_extended_type_info(&n, SQL_NUMERIC);
    n.precision = 10;
    n.scale = 2;
    get_extended_type_info(&f, SQL_NUMERIC);
    f.precision = 5;
    f.scale = 4;
    get_extended_type_info(&i, SQL_INTEGER);
    // Here n has 8 integral digits and 2 of fraction, i has 10 and 0, f has 1 and 4. So n + i
    // needs 10 + 2 + 1 = 13. n / i has scale 6 and precision 8 + 0 + 6 = 14. n / f moves up 4
    // digits, giving 8 + 4 + 6 = 18, and f / f has scale 4 + 4 = 8 and precision 1 + 4 + 8 = 13.
    struct {
        const TYPEINFO* l;
        int32_t op;
        const TYPEINFO* r;
        int32_t precision, scale;
    } rows[] = {
        {&n, OP_ADD, &i, 13, 2}, {&i, OP_SUB, &n, 13, 2}, {&n, OP_MUL, &i, 20, 2},
        {&n, OP_DIV, &n, 16, 6}, {&n, OP_DIV, &i, 14, 6}, {&i, OP_DIV, &n, 18, 6},
        {&n, OP_DIV, &f, 18, 6}, {&f, OP_DIV, &f, 13, 8}, {&n, OP_ADD, &n, 11, 2},
    };
    for (auto& r : rows) {
        TYPEINFO out{};
        // The operator comes third in the call but stands between the operands in the rows. Left
        // and right must keep their places, since n / i and i / n give different precisions.
        EXPECT_EQ(promote_operation(r.l, r.r, r.op, &out), SQL_NUMERIC);
        EXPECT_EQ(out.precision, r.precision) << r.op;
        EXPECT_EQ(out.scale, r.scale) << r.op;
    }
    // Adding the precisions would give 60, which is cut to 38. The scale is not pinned to a
    // number; it just must not exceed the precision.
    TYPEINFO big = n;
    big.precision = 30;
    big.scale = 10;
    TYPEINFO out{};
    promote_operation(&big, &big, OP_MUL, &out);
    EXPECT_EQ(out.precision, 38);
    EXPECT_LE(out.scale, out.precision);
    // Interval precisions: the larger of the operands'.
    TYPEINFO d1{}, d2{};
    get_extended_type_info(&d1, SQL_INTERVAL_DAY);
    get_extended_type_info(&d2, SQL_INTERVAL_HOUR_TO_SECOND);
    // Each operand carries one of the two values, a leading precision of 5 on the days and a
    // fraction of 3 on the seconds, so the result has to take one from each side. The joined type
    // spans from the larger unit, day, to the smaller, second.
    d1.interval_precision = 5;
    d2.scale = 3;
    EXPECT_EQ(promote_operation(&d1, &d2, OP_ADD, &out), SQL_INTERVAL_DAY_TO_SECOND);
    EXPECT_EQ(out.interval_precision, 5);
    EXPECT_EQ(out.scale, 3);
}

TEST(Names, CompareAndPrint) {
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    auto id = [&](const char* s) {
        auto* i = static_cast<IDENTIFIER*>(newNode(sizeof(IDENTIFIER), NODE_IDENTIFIER, pool));
        i->text = tv_mem_strdup(pool, s);
        return i;
    };
    // Null leaves a part out, except for table, which is passed on without a test and must be
    // given.
    auto name = [&](const char* link, const char* catalog, const char* schema, const char* table) {
        auto* q = static_cast<QUALIFIED_NAME*>(newNode(sizeof(QUALIFIED_NAME), NODE_QUALIFIED_NAME, pool));
        if (link) q->link = id(link);
        if (catalog) q->catalog = id(catalog);
        if (schema) q->schema = id(schema);
        q->table = id(table);
        return q;
    };
    auto n = [](QUALIFIED_NAME* q) { return reinterpret_cast<NODE*>(q); };
    // Zero means equal, and case does not count.
    EXPECT_EQ(compare_names(n(name(nullptr, nullptr, "S1", "Accounts")), n(name(nullptr, nullptr, "s1", "ACCOUNTS"))), 0);
    // A schema on one side only makes the names differ, even though the tables match.
    EXPECT_EQ(compare_names(n(name(nullptr, nullptr, "S1", "Accounts")), n(name(nullptr, nullptr, nullptr, "Accounts"))), 1);
    // A bare identifier can be compared with a qualified name that has just a table.
    EXPECT_EQ(compare_names(n(name(nullptr, nullptr, nullptr, "x")), reinterpret_cast<NODE*>(id("X"))), 0);
    struct {
        QUALIFIED_NAME* q;
        const char* printed;
    } rows[] = {
        {name("L", "C", "S", "T"), "L.C.S.T"}, {name("L", "C", nullptr, "T"), "L.C..T"},
        {name("L", nullptr, "S", "T"), "L..S.T"}, {name("L", nullptr, nullptr, "T"), "L...T"},
        {name(nullptr, "C", "S", "T"), "C.S.T"}, {name(nullptr, "C", nullptr, "T"), "C..T"},
        {name(nullptr, nullptr, "S", "T"), "S.T"}, {name(nullptr, nullptr, nullptr, "T"), "T"},
    };
    // From the first part given onwards each missing part keeps its dot, so "L...T" still shows
    // four places, while parts missing at the front leave nothing.
    for (auto& r : rows) EXPECT_STREQ(create_name(r.q).c_str(), r.printed);
    // A name of any length is cut to the buffer, never overrun.
    std::string huge(5000, 'a');
    PRINTED_NAME p = create_name(name(nullptr, nullptr, huge.c_str(), huge.c_str()));
    // The full name would have 5000 + 1 + 5000 = 10001 characters. The result fills the text array
    // up to its last byte, which holds the terminating zero.
    EXPECT_EQ(strlen(p.c_str()), sizeof p.text - 1);
    // The names built by the lambdas live in this pool, so it is released after the last of them
    // has been used.
    tv_mem_release_handle(pool);
}

// A statement text whose table no link knows: 42S02 with the dotted name and
// -1 from sql92_validate; records already made stay in the pool.
TEST_F(Typing, UnknownTableGives42S02) {
    // The tree is built from the inside out: table reference, FROM list, query, query expression
    // and statement. It has no select list, which stands for the star.
    auto* spec = make<QUERY_SPEC_NODE>(NODE_QUERY_SPEC);
    auto* tref = make<TABLE_REF_NODE>(NODE_TABLE_REF);
    tref->table = make<QUALIFIED_NAME>(NODE_QUALIFIED_NAME);
    tref->table->schema = ident("crm");
    tref->table->table = ident("nosuch");
    spec->from = list({reinterpret_cast<NODE*>(tref)});
    auto* query = make<QUERY_NODE>(NODE_QUERY);
    query->spec = spec;
    auto* expr = make<QUERY_EXPR_NODE>(NODE_QUERY_EXPR);
    expr->query = query;
    auto* select = make<QUERY_STMT_NODE>(NODE_QUERY_STMT);
    select->query = expr;
    // The handle lives on this test's stack and the statement merely points to it.
    PARSE_HANDLE parse{};
    parse.statements = list({reinterpret_cast<NODE*>(select)});
    stmt()->parse = &parse;
    // Starts from a pointer that is not null, so that the check for null below proves that a
    // failed call clears it.
    VALIDATED_LIST* validated = reinterpret_cast<VALIDATED_LIST*>(&parse);
    EXPECT_EQ(sql92_validate(stmt(), &validated), -1);
    EXPECT_EQ(validated, nullptr) << "a failed text hands back no list";
    DiagRecordView r;
    ASSERT_TRUE(DiagGetRecord(stmt()->diag, 1, &r));
    // The failure must post one record, not a second one from a later step.
    EXPECT_EQ(DiagRecordCount(stmt()->diag), 1);
    EXPECT_EQ(r.sqlstate, "42S02");
    EXPECT_EQ(r.message, "Base table or view crm.nosuch not found");
    EXPECT_EQ(r.origin, "ISO 9075");
    // Failure leaves the statement's parse handle in place, and the one who set it takes it away.
    EXPECT_EQ(stmt()->parse, &parse);
    // Must be undone before the local handle goes out of scope, because TearDown still frees the
    // statement.
    stmt()->parse = nullptr;
}

// Each row is refused by the kind of its node alone, with a return of -1, no list and a message of
// its own. The last row uses a kind that the validator does not know, to reach its general answer.
TEST_F(Typing, RefusedAndUnknownStatements) {
    struct {
        int32_t kind;
        const char* sqlstate;
        const char* message;
    } rows[] = {
        {NODE_GRANT, "HY000", "GRANT not supported at this time"},
        {NODE_REVOKE, "HY000", "REVOKE not supported at this time"},
        {NODE_CREATE_VIEW, "HY000", "Current driver is read only, CREATE VIEW not supported"},
        {NODE_DROP_VIEW, "HY000", "Current driver is read only, DROP VIEW not supported"},
        {NODE_CALL, "HY000", "Stored procedures not supported in the release"},
        {NODE_DELETE_POSITIONED, "HY000", "Current driver is read only, DELETE WHERE CURRENT not supported"},
        {999, "S1000", "General error UNKNOWN STMT statement not supported"},
    };
    for (auto& r : rows) {
        PARSE_HANDLE parse{};
        // The nodes are bare blocks of 64 bytes with nothing set but the kind, which leaves room
        // behind the node's header for fields that may be read.
        parse.statements = list({static_cast<NODE*>(newNode(64, r.kind, pool()))});
        stmt()->parse = &parse;
        VALIDATED_LIST* validated = nullptr;
        EXPECT_EQ(sql92_validate(stmt(), &validated), -1) << r.message;
        EXPECT_EQ(validated, nullptr) << r.message;
        DiagRecordView d;
        ASSERT_TRUE(DiagGetRecord(stmt()->diag, 1, &d));
        EXPECT_EQ(d.sqlstate, r.sqlstate);
        EXPECT_EQ(d.message, r.message);
        // The handle is local to one turn of the loop, so the pointer is cleared before the next
        // turn makes a new one.
        stmt()->parse = nullptr;
    }
    // COMMIT validates into its record.
    PARSE_HANDLE parse{};
    parse.statements = list({static_cast<NODE*>(newNode(sizeof(COMMIT_NODE), NODE_COMMIT, pool()))});
    stmt()->parse = &parse;
    // Drops the records of the refused statements, so that COMMIT starts with clean diagnostics.
    SetupErrorHeader(stmt()->diag, 0);
    VALIDATED_LIST* validated = nullptr;
    ASSERT_EQ(sql92_validate(stmt(), &validated), 0);
    // A fatal check, since the next lines read through the pointer.
    ASSERT_NE(validated, nullptr);
    EXPECT_EQ(validated->count, 1);
    // The one statement gives one record, whose kind is a validated kind (VK_), not the NODE_ kind
    // of the parse tree.
    EXPECT_EQ(node_kind(ListNth(validated->records, 0)), VK_COMMIT);
    stmt()->parse = nullptr;
}

}  // namespace
