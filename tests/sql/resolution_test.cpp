// Name resolution, wildcard expansion, ORDER BY and the link's answers,
// through sql92_validate on a connection whose links are fakes behind the
// multiplexor's link seam. Statements are built as parse trees by hand.
#include <gtest/gtest.h>
#include <sqlext.h>


#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "dal/dal.h"
#include "engine/execution.h"
#include "frame/handles.h"
#include "frame/typeinfo.h"
#include "sql/parser.h"
#include "sql/promote.h"
#include "sql/validated.h"
#include "support/connattr.h"
#include "support/diag.h"
#include "util/memory_link.h"

namespace {

using memlink::state;

class Resolution : public ::testing::Test {
protected:
    void SetUp() override {
        // The in-memory link's tables, without rows: "u" is keyed by its row
        // numbers, "broken" refuses its columns.
        state.tables.clear();
        state.tables["t"] = {.columns = {{"a", SQL_INTEGER, 0}, {"b", SQL_VARCHAR, 20}, {"c", SQL_TYPE_DATE, 0}},
                             .keys = {"a"}};
        state.tables["u"] = {.columns = {{"a", SQL_INTEGER, 0}, {"x", SQL_DOUBLE, 0}}, .keys = {"#-1"}};
        state.tables["nokeys"] = {.columns = {{"k", SQL_INTEGER, 0}}};
        state.tables["broken"] = {.columns = {{"k", SQL_INTEGER, 0}}, .column_result = DAL_ERROR};
        ASSERT_NO_FATAL_FAILURE(odbc_.open());
        DBC* dbc = as_dbc(dbc_);
        dal_set_link_tables(dbc->dal, {memlink::empty_ops(), memlink::empty_ops(), memlink::ops()},
                            {"$$$VIEWS$$$", "$$$INFO_SCHEMA$$$", ""});
        attributes_ = init_con_str(nullptr);
        ASSERT_EQ(DAL_OK, DALConnect(dbc->dal, attributes_, nullptr));
        dbc->state = C4_CONNECTED;  // statements belong to an open connection
        ASSERT_EQ(SQL_SUCCESS, _SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_));
        stmt()->stmt_pool = tv_mem_alloc_handle(stmt()->pool);
    }
    void TearDown() override {
        stmt()->parse = nullptr;
        _SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        DALDisconnect(as_dbc(dbc_)->dal);
        delete attributes_;
        as_dbc(dbc_)->state = C2_ALLOCATED;
        odbc_.close();
    }
    STMT* stmt() { return as_stmt(stmt_); }
    MEM_HANDLE pool() { return stmt()->stmt_pool; }

    template <typename T>
    T* make(int32_t kind) {
        return static_cast<T*>(newNode(sizeof(T), kind, pool()));
    }
    IDENTIFIER* id(const char* s) {
        if (!s) return nullptr;
        auto* i = make<IDENTIFIER>(NODE_IDENTIFIER);
        i->text = tv_mem_strdup(pool(), s);
        return i;
    }
    LIST_NODE* list(std::vector<void*> items) {
        auto* l = make<LIST_NODE>(NODE_LIST);
        for (void* n : items) l->list = ListAppend(n, l->list, pool());
        return l;
    }
    // "t.a" or "a".
    NODE* col(const char* dotted) {
        auto* c = make<COLUMN_REF>(NODE_COLUMN_REF);
        std::string s(dotted);
        size_t dot = s.find('.');
        if (dot != std::string::npos) {
            c->table = id(s.substr(0, dot).c_str());
            c->column = id(s.substr(dot + 1).c_str());
        } else {
            c->column = id(dotted);
        }
        return reinterpret_cast<NODE*>(c);
    }
    NODE* integer(int v) {
        auto* n = make<VALUE>(NODE_VALUE);
        n->type = VT_INTEGER;
        n->data.i = v;
        return reinterpret_cast<NODE*>(n);
    }
    NODE* item(NODE* e, const char* alias = nullptr) {
        auto* i = make<SELECT_ITEM_NODE>(NODE_SELECT_ITEM);
        i->expr = e;
        i->alias = id(alias);
        return reinterpret_cast<NODE*>(i);
    }
    NODE* wildcard(const char* table) {
        auto* i = make<SELECT_ITEM_NODE>(NODE_SELECT_ITEM);
        i->wildcard_table = make<QUALIFIED_NAME>(NODE_QUALIFIED_NAME);
        i->wildcard_table->table = id(table);
        return reinterpret_cast<NODE*>(i);
    }
    NODE* table(const char* name, const char* correlation = nullptr) {
        auto* t = make<TABLE_REF_NODE>(NODE_TABLE_REF);
        t->table = make<QUALIFIED_NAME>(NODE_QUALIFIED_NAME);
        t->table->table = id(name);
        t->correlation = id(correlation);
        return reinterpret_cast<NODE*>(t);
    }
    NODE* cmp(NODE* l, NODE* r, int32_t op = OP_GT) {
        auto* n = make<OPERATOR_NODE>(NODE_OPERATOR);
        n->op_class = OPC_OPERATOR;
        n->op = op;
        n->left = l;
        n->right = r;
        return reinterpret_cast<NODE*>(n);
    }
    QUERY_NODE* query(std::vector<void*> items, std::vector<void*> from, NODE* where = nullptr) {
        auto* spec = make<QUERY_SPEC_NODE>(NODE_QUERY_SPEC);
        spec->select_list = items.empty() ? nullptr : list(items);
        spec->from = list(from);
        spec->where = where;
        auto* q = make<QUERY_NODE>(NODE_QUERY);
        q->spec = spec;
        return q;
    }
    NODE* select(QUERY_NODE* q, std::vector<void*> order = {}) {
        auto* e = make<QUERY_EXPR_NODE>(NODE_QUERY_EXPR);
        e->query = q;
        auto* s = make<QUERY_STMT_NODE>(NODE_QUERY_STMT);
        s->query = e;
        if (!order.empty()) {
            std::vector<void*> items;
            for (void* o : order) {
                auto* it = make<ORDER_ITEM_NODE>(NODE_ORDER_ITEM);
                it->expr = static_cast<NODE*>(o);
                it->direction = ORDER_ASC;
                items.push_back(it);
            }
            s->order_by = list(items);
        }
        return reinterpret_cast<NODE*>(s);
    }
    NODE* join(NODE* left, NODE* right, NODE* on, bool natural = false, std::vector<const char*> using_cols = {}) {
        auto* j = make<JOINED_TABLE_NODE>(NODE_JOINED_TABLE);
        j->left = node_as<TABLE_REF_NODE>(left);
        j->right = node_as<TABLE_REF_NODE>(right);
        j->on = on;
        j->natural = natural;
        j->join_kind = JOIN_INNER_OR_LEFT;
        j->outer = JOIN_IS_INNER;
        if (!using_cols.empty()) {
            std::vector<void*> ids;
            for (const char* c : using_cols) ids.push_back(id(c));
            j->using_columns = list(ids);
        }
        auto* t = make<TABLE_REF_NODE>(NODE_TABLE_REF);
        t->join = j;
        return reinterpret_cast<NODE*>(t);
    }
    NODE* exists(QUERY_NODE* q) {
        auto* e = make<EXISTS_NODE>(NODE_EXISTS);
        e->query = q;
        return reinterpret_cast<NODE*>(e);
    }
    NODE* derived(QUERY_NODE* q, const char* correlation) {
        auto* t = make<TABLE_REF_NODE>(NODE_TABLE_REF);
        t->derived = q;
        t->correlation = id(correlation);
        return reinterpret_cast<NODE*>(t);
    }
    QUALIFIED_NAME* qname(const char* table) {
        auto* q = make<QUALIFIED_NAME>(NODE_QUALIFIED_NAME);
        q->table = id(table);
        return q;
    }
    NODE* insert(const char* table, std::vector<const char*> columns, std::vector<void*> values) {
        auto* src = make<INSERT_SOURCE_NODE>(NODE_INSERT_SOURCE);
        if (!columns.empty()) {
            std::vector<void*> ids;
            for (const char* c : columns) ids.push_back(id(c));
            src->columns = list(ids);
        }
        src->values = list(values);
        auto* n = make<INSERT_NODE>(NODE_INSERT);
        n->table = qname(table);
        n->source = src;
        return reinterpret_cast<NODE*>(n);
    }
    NODE* update(const char* table, const char* column, NODE* value, QUERY_NODE* sub = nullptr) {
        auto* set = make<SET_ITEM_NODE>(NODE_SET_ITEM);
        set->column = id(column);
        set->value = value;
        set->query = sub;
        auto* n = make<UPDATE_SEARCHED_NODE>(NODE_UPDATE_SEARCHED);
        n->table = qname(table);
        n->set_list = list({set});
        return reinterpret_cast<NODE*>(n);
    }
    NODE* remove(const char* table) {
        auto* n = make<DELETE_SEARCHED_NODE>(NODE_DELETE_SEARCHED);
        n->table = qname(table);
        return reinterpret_cast<NODE*>(n);
    }
    NODE* date() {
        auto* n = make<VALUE>(NODE_VALUE);
        n->type = VT_DATE;
        n->data.date = {2001, 2, 3};  // a date that exists
        return reinterpret_cast<NODE*>(n);
    }
    NODE* text(const char* s) {
        auto* n = make<VALUE>(NODE_VALUE);
        n->type = VT_CHAR;
        n->data.s = tv_mem_strdup(pool(), s);
        n->length = static_cast<int64_t>(strlen(s));
        return reinterpret_cast<NODE*>(n);
    }
    NODE* column_def(const char* name, int32_t type, std::vector<int32_t> constraints = {}) {
        auto* d = make<COLUMN_DEF_NODE>(NODE_COLUMN_DEF);
        d->column = id(name);
        d->type = make<DATA_TYPE_NODE>(NODE_DATA_TYPE);
        d->type->sql_type = type;
        d->type->is_signed = 1;
        std::vector<void*> cs;
        for (int32_t c : constraints) {
            auto* k = make<COLUMN_CONSTRAINT_NODE>(NODE_COLUMN_CONSTRAINT);
            k->constraint = c;
            cs.push_back(k);
        }
        if (!cs.empty()) d->constraints = list(cs);
        auto* e = make<TABLE_ELEMENT_NODE>(NODE_TABLE_ELEMENT);
        e->column = d;
        return reinterpret_cast<NODE*>(e);
    }
    NODE* table_key(int32_t constraint, std::vector<const char*> columns) {
        auto* k = make<TABLE_CONSTRAINT_NODE>(NODE_TABLE_CONSTRAINT);
        k->constraint = constraint;
        std::vector<void*> ids;
        for (const char* c : columns) ids.push_back(id(c));
        k->columns = list(ids);
        auto* e = make<TABLE_ELEMENT_NODE>(NODE_TABLE_ELEMENT);
        e->constraint = k;
        return reinterpret_cast<NODE*>(e);
    }
    NODE* create_table(const char* name, std::vector<void*> elements) {
        auto* n = make<CREATE_TABLE_NODE>(NODE_CREATE_TABLE);
        n->table = qname(name);
        n->elements = list(elements);
        return reinterpret_cast<NODE*>(n);
    }
    // Parses and validates a statement text.
    int validate_sql(const char* sql, STMT* on = nullptr) {
        if (!on) on = stmt();
        texts_.emplace_back(sql);
        PARSE_HANDLE* p = sql92_alloc_handle(on->stmt_pool);
        if (!p || sql92_parse(p, texts_.back().data()) != 0) {
            ADD_FAILURE() << sql << ": " << (p ? sql92_geterror(p) : "no parse handle");
            return -2;
        }
        on->parse = p;
        SetupErrorHeader(on->diag, 0);
        VALIDATED_LIST* list = nullptr;
        int rc = sql92_validate(on, &list);
        (on == stmt() ? validated : other_validated) = list;
        DiagRecordView r;
        sqlstate.clear();
        message.clear();
        if (DiagGetRecord(on->diag, 1, &r)) {
            sqlstate = r.sqlstate;
            message = r.message;
        }
        records = DiagRecordCount(on->diag);
        return rc;
    }
    std::list<std::string> texts_;  // parsed texts stay while their trees are used
    // Validates one statement: 0 or -1; message holds the first diagnostic.
    int validate(NODE* statement) {
        parse_ = PARSE_HANDLE{};
        parse_.statements = list({statement});
        stmt()->parse = &parse_;
        SetupErrorHeader(stmt()->diag, 0);
        int rc = sql92_validate(stmt(), &validated);
        DiagRecordView r;
        sqlstate.clear();
        message.clear();
        if (DiagGetRecord(stmt()->diag, 1, &r)) {
            sqlstate = r.sqlstate;
            message = r.message;
        }
        records = DiagRecordCount(stmt()->diag);
        return rc;
    }
    // The statements the last validation of stmt() (of another statement)
    // handed back; none after a failure.
    VALIDATED_LIST* validated = nullptr;
    VALIDATED_LIST* other_validated = nullptr;
    QUERY_SPEC* result() {
        return validated ? static_cast<QUERY_SPEC*>(ListNth(validated->records, 0)) : nullptr;
    }
    static COLUMN_REF* item_ref(QUERY_SPEC* q, int i) {
        return node_as<COLUMN_REF>(node_as<SELECT_ITEM_NODE>(q->items[i]->item)->expr);
    }

    tvtest::OdbcEnv odbc_;
    SQLHDBC& dbc_ = odbc_.dbc;
    SQLHANDLE stmt_ = nullptr;
    CONN_ATTR_LIST* attributes_ = nullptr;
    PARSE_HANDLE parse_{};
    std::string sqlstate, message;
    int records = 0;
};

TEST_F(Resolution, StarExpandsEveryColumnTyped) {
    ASSERT_EQ(validate(select(query({}, {table("t")}))), 0) << message;
    QUERY_SPEC* q = result();
    ASSERT_EQ(q->item_count, 3);
    const char* names[] = {"a", "b", "c"};
    const int32_t types[] = {SQL_INTEGER, SQL_VARCHAR, SQL_TYPE_DATE};
    for (int i = 0; i < 3; ++i) {
        COLUMN_REF* r = item_ref(q, i);
        EXPECT_STREQ(r->column->text, names[i]);
        EXPECT_EQ(r->column_number, i);
        EXPECT_EQ(r->slot, 0);
        EXPECT_EQ(r->column_info, &q->tables[0]->columns[i]);
        EXPECT_EQ(q->items[i]->sql_type, types[i]);
        EXPECT_TRUE(q->items[i]->typed);
        EXPECT_EQ(q->tables[0]->columns[i].used, 1);
    }
    EXPECT_EQ(q->items[1]->type.length, 20);
    // Key a found at position 0 and flagged; the query can serve a keyset.
    ASSERT_NE(q->tables[0]->key_positions, nullptr);
    EXPECT_EQ(q->tables[0]->key_positions[0], 0);
    EXPECT_EQ(q->tables[0]->column_flags[0], COLUMN_FLAG_KEY);
    EXPECT_EQ(q->keyset_capable, 1);
    EXPECT_EQ(stmt()->result_sets_validated, 1);
}

TEST_F(Resolution, QualifiedWildcardThenItem) {
    ASSERT_EQ(validate(select(query({wildcard("t"), item(col("x"))}, {table("t"), table("u")}))), 0) << message;
    QUERY_SPEC* q = result();
    ASSERT_EQ(q->item_count, 4);
    EXPECT_STREQ(item_ref(q, 2)->column->text, "c");
    EXPECT_EQ(q->items[3]->sql_type, SQL_DOUBLE);
    EXPECT_EQ(item_ref(q, 3)->slot, 1);
    // u's key is a row identifier; only t's a, b, c and u's x are read.
    EXPECT_EQ(q->tables[1]->key_positions[0], KEY_ROW_ID_INT);
    EXPECT_EQ(q->tables[1]->columns[0].used, 0);
    EXPECT_EQ(q->tables[1]->columns[1].used, 1);
}

TEST_F(Resolution, ErrorTable) {
    struct Row {
        const char* name;
        NODE* statement;
        const char* sqlstate;
        const char* message;
    };
    std::vector<Row> rows = {
        {"unknown table", select(query({}, {table("nosuch")})), "42S02", "Base table or view nosuch not found"},
        {"unknown column", select(query({item(col("zz"))}, {table("t")})), "42S22",
         "Column 'zz' not found in specified tables"},
        {"ambiguous column", select(query({item(col("a"))}, {table("t"), table("u")})), "S1000",
         "General error column 'a' not unique in specified tables"},
        {"table name hidden by correlation", select(query({item(col("t.a"))}, {table("t", "x")})), "42S22",
         "Column 't.a' not found in specified tables"},
        {"wildcard of unknown table", select(query({wildcard("x")}, {table("t")})), "42S02",
         "Base table or view x not found for wildcard expansion"},
        {"ORDER BY 0", select(query({item(col("a")), item(col("b"))}, {table("t")}), {integer(0)}), "S1000",
         "General error ORDER BY column number out of range"},
        {"ORDER BY 3", select(query({item(col("a")), item(col("b"))}, {table("t")}), {integer(3)}), "S1000",
         "General error ORDER BY column number out of range"},
        {"alias inside the select list", select(query({item(col("a"), "z"), item(col("z"))}, {table("t")})), "42S22",
         "Column 'z' not found in specified tables"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(validate(r.statement), -1) << r.name;
        EXPECT_EQ(sqlstate, r.sqlstate) << r.name;
        EXPECT_EQ(message, r.message) << r.name;
        EXPECT_EQ(records, 1) << r.name;
    }
}

TEST_F(Resolution, QualifiersAliasesAndOrderBy) {
    // t1.a is unique where a alone is not.
    ASSERT_EQ(validate(select(query({item(col("t.a"))}, {table("t"), table("u")}))), 0) << message;
    EXPECT_EQ(item_ref(result(), 0)->slot, 0);
    // With FROM t x, x.a resolves.
    ASSERT_EQ(validate(select(query({item(col("x.a"))}, {table("t", "x")}))), 0) << message;
    // An alias is visible in WHERE, resolving to its select item.
    NODE* where_ref = col("z");
    ASSERT_EQ(validate(select(query({item(col("a"), "z")}, {table("t")}, cmp(where_ref, integer(1))))), 0) << message;
    auto* w = node_as<COLUMN_REF>(where_ref);
    EXPECT_EQ(w->select_item, result()->items[0]);
    EXPECT_EQ(w->slot, SLOT_SELECT_ALIAS);
    EXPECT_EQ(w->column_number, 1);
    // ORDER BY by position and by name.
    NODE* by_name = col("b");
    ASSERT_EQ(validate(select(query({item(col("a")), item(col("b"))}, {table("t")}), {integer(2), by_name})), 0)
        << message;
    QUERY_SPEC* q = result();
    ASSERT_EQ(ListCount(q->order_by), 2);
    EXPECT_EQ(node_as<ORDER_ITEM_NODE>(ListNth(q->order_by, 0))->column_number, 2);
    EXPECT_EQ(node_as<ORDER_ITEM_NODE>(ListNth(q->order_by, 1))->column_number, -1);
    EXPECT_EQ(node_as<COLUMN_REF>(by_name)->column_info, &q->tables[0]->columns[1]);
}

// A link that fails GetColumnInfo: -1 with the link's diagnostic alone.
TEST_F(Resolution, LinkFailureKeepsOnlyTheLinksDiagnostic) {
    EXPECT_EQ(validate(select(query({}, {table("broken")}))), -1);
    EXPECT_EQ(records, 1);
    EXPECT_EQ(message, "link refused the columns");
}

TEST_F(Resolution, ParametersAreCollectedAndTyped) {
    auto* marker = make<PARAM_MARKER>(NODE_PARAM_MARKER);
    NODE* a = col("a");
    ASSERT_EQ(validate(select(query({item(col("b"))}, {table("t")}, cmp(a, reinterpret_cast<NODE*>(marker), OP_EQ)))), 0)
        << message;
    QUERY_SPEC* q = result();
    ASSERT_EQ(ListCount(q->parameters), 1);
    EXPECT_EQ(ListNth(q->parameters, 0), marker);
    EXPECT_EQ(marker->type_source, a);
    // Not in the select list.
    auto* m2 = make<PARAM_MARKER>(NODE_PARAM_MARKER);
    EXPECT_EQ(validate(select(query({item(reinterpret_cast<NODE*>(m2))}, {table("t")}))), -1);
    EXPECT_EQ(message, "General error parameter not allowed in select list");
}

TEST_F(Resolution, JoinsAndDerivedTables) {
    // NATURAL JOIN: t's columns, then u's without the merged a.
    ASSERT_EQ(validate(select(query({}, {join(table("t"), table("u"), nullptr, true)}))), 0) << message;
    QUERY_SPEC* q = result();
    ASSERT_EQ(q->item_count, 4);
    EXPECT_STREQ(item_ref(q, 3)->column->text, "x");
    EXPECT_EQ(item_ref(q, 3)->slot, SLOT_JOIN_RIGHT);
    // USING keeps both columns.
    ASSERT_EQ(validate(select(query({}, {join(table("t"), table("u"), nullptr, false, {"a"})}))), 0) << message;
    EXPECT_EQ(result()->item_count, 5);
    // An unqualified column of both sides in ON.
    EXPECT_EQ(validate(select(query({}, {join(table("t"), table("u"), cmp(col("a"), integer(1), OP_EQ))}))), -1);
    EXPECT_EQ(message, "General error column 'a' not unique in either join sources");
    EXPECT_EQ(validate(select(query({}, {join(table("t"), table("u"), exists(query({}, {table("t")})))}))), -1);
    EXPECT_EQ(sqlstate, "HY000");
    EXPECT_EQ(message, "EXISTS predicate not allowed in joining expr");
    EXPECT_EQ(validate(select(query({}, {join(table("t"), table("nokeys"), nullptr, true)}))), -1);
    EXPECT_EQ(message, "No joinable columns");
    // A marker in ON reaches the statement's parameter list.
    auto* marker = make<PARAM_MARKER>(NODE_PARAM_MARKER);
    ASSERT_EQ(validate(select(query({}, {join(table("t"), table("u"),
                                              cmp(col("u.x"), reinterpret_cast<NODE*>(marker), OP_EQ))}))),
              0)
        << message;
    EXPECT_EQ(ListCount(result()->parameters), 1);
    EXPECT_EQ(ListNth(result()->parameters, 0), marker);
    // A derived table marks only the columns its items read.
    auto* sum = cmp(col("a"), col("a"), OP_ADD);
    ASSERT_EQ(validate(select(query({item(col("y"))}, {derived(query({item(sum, "y")}, {table("t")}), "d")}))), 0)
        << message;
    QUERY_SPEC* d = static_cast<QUERY_SPEC*>(ListNth(result()->derived, 0));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->tables[0]->columns[0].used, 1);
    EXPECT_EQ(d->tables[0]->columns[1].used, 0);
    EXPECT_EQ(result()->items[0]->sql_type, SQL_INTEGER);
    // d.y: an alias is matched by unqualified references only.
    EXPECT_EQ(validate(select(query({item(col("d.y"))}, {derived(query({item(col("a"), "y")}, {table("t")}), "d")}))), -1);
    // A qualified column of another table is not a derived table's column of
    // the same name that has no qualifier of its own.
    ASSERT_EQ(validate(select(query({item(col("t.a")), item(col("d.a"))},
                                    {table("t"), derived(query({item(col("a"))}, {table("t")}), "d")}))),
              0)
        << message;
    EXPECT_EQ(item_ref(result(), 0)->slot, 0);
    EXPECT_EQ(item_ref(result(), 1)->slot, SLOT_DERIVED);
    EXPECT_EQ(validate(select(query({item(col("e.a"))}, {derived(query({item(col("a"))}, {table("t")}), "d")}))), -1);
}

// A sub-query two levels deep that refers to the outermost query makes the
// intermediate one correlated as well, and the parse handle is restored.
TEST_F(Resolution, CorrelatedTwoLevelsDeep) {
    QUERY_NODE* inner = query({item(col("x"))}, {table("u")}, cmp(col("u.x"), col("outer_t.a"), OP_EQ));
    QUERY_NODE* middle = query({item(col("x"))}, {table("u")}, exists(inner));
    ASSERT_EQ(validate(select(query({item(col("b"))}, {table("t", "outer_t")}, exists(middle)))), 0) << message;
    QUERY_SPEC* top = result();
    QUERY_SPEC* m = middle->validated;
    QUERY_SPEC* i = inner->validated;
    ASSERT_TRUE(m && i);
    EXPECT_EQ(i->outer, m);
    EXPECT_EQ(m->outer, top);
    EXPECT_EQ(i->correlated, 1);
    EXPECT_EQ(m->correlated, 1);
    bool has_m = false, has_i = false;
    for (void* x : ListItems(top->correlated_inner)) {
        has_m |= x == m;
        has_i |= x == i;
    }
    EXPECT_TRUE(has_m);
    EXPECT_TRUE(has_i);
    EXPECT_EQ(stmt()->parse, &parse_);
    EXPECT_EQ(top->tables[0]->columns[0].used, 1);  // read by the inner query
    // An error inside a sub-query still restores the statement's parse handle.
    QUERY_NODE* bad = query({item(col("nosuch"))}, {table("u")});
    EXPECT_EQ(validate(select(query({item(col("b"))}, {table("t")}, exists(bad)))), -1);
    EXPECT_EQ(stmt()->parse, &parse_);
}

TEST_F(Resolution, DataChangeErrors) {
    struct Row {
        const char* name;
        NODE* statement;
        const char* sqlstate;
        const char* message;
    };
    std::vector<Row> rows = {
        {"too few values", insert("t", {}, {integer(1), integer(2)}), "21S01", "Insert value list does not match column list"},
        {"list longer than values", insert("t", {"a", "b"}, {integer(1)}), "21S01",
         "Insert value list does not match column list"},
        {"column in values", insert("t", {"a"}, {col("b")}), "HY000", "Unexpected column name found in Value list"},
        {"date into integer", insert("t", {"a"}, {date()}), "S1000",
         "General error Insert value list type does not match column list"},
        {"unknown insert column", insert("t", {"zz"}, {integer(1)}), "42S22",
         "Column 'zz' not found in specified tables"},
        {"unknown SET column", update("t", "nosuch", integer(1)), "42S22",
         "Column 'nosuch' not found in specified tables"},
        {"unknown column in SET value", update("t", "a", col("nosuch")), "42S22",
         "Column 'nosuch' not found in specified tables"},
        {"sub-query degree", update("t", "a", nullptr, query({item(col("a")), item(col("x"))}, {table("u")})), "21S01",
         "Degree of sub query does not match column list"},
        {"delete without keys", remove("nokeys"), "HY000", "Base table has no distinct key information, so is not updatable"},
        {"unknown target", remove("nosuch"), "42S02", "Base table or view nosuch not found"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(validate(r.statement), -1) << r.name;
        EXPECT_EQ(sqlstate, r.sqlstate) << r.name;
        EXPECT_EQ(message, r.message) << r.name;
    }
}

TEST_F(Resolution, DataChangeRecords) {
    // Column names are found without regard to case; text fits a date column;
    // a lone marker is described by its target column.
    auto* marker = make<PARAM_MARKER>(NODE_PARAM_MARKER);
    ASSERT_EQ(validate(insert("t", {"A", "c", "b"}, {integer(1), text("2001-01-01"), reinterpret_cast<NODE*>(marker)})), 0)
        << message;
    auto* ins = static_cast<INSERT_RECORD*>(ListNth(validated->records, 0));
    ASSERT_EQ(node_kind(ins), VK_INSERT);
    ASSERT_EQ(ListCount(ins->values), 3);
    EXPECT_EQ(static_cast<VALUE_RECORD*>(ListNth(ins->values, 0))->column_index, 0);
    EXPECT_EQ(marker->type_column, &ins->columns[1]);
    EXPECT_EQ(ListNth(ins->parameters, 0), marker);
    // Searched DELETE: a keyset query over the target.
    ASSERT_EQ(validate(remove("t")), 0) << message;
    auto* del = static_cast<DELETE_RECORD*>(ListNth(validated->records, 0));
    ASSERT_EQ(node_kind(del), VK_DELETE);
    ASSERT_NE(del->keyset, nullptr);
    EXPECT_EQ(del->keyset->item_count, 3);
    EXPECT_EQ(del->keyset->keyset_capable, 1);
    ASSERT_EQ(del->keyset->table_count, 1) << "the keyset query reads the target alone";
    EXPECT_STRCASEEQ(del->keyset->tables[0]->info.table, "t");
    // Searched UPDATE: SET b = b resolves against the target.
    NODE* rhs = col("b");
    ASSERT_EQ(validate(update("t", "B", rhs)), 0) << message;
    auto* upd = static_cast<UPDATE_RECORD*>(ListNth(validated->records, 0));
    EXPECT_EQ(node_as<COLUMN_REF>(rhs)->column_info, &upd->columns[1]);
}

TEST_F(Resolution, DefinitionStatements) {
    ASSERT_EQ(validate(create_table("fresh", {column_def("a", SQL_INTEGER, {CC_NOT_NULL}), column_def("b", SQL_CHAR),
                                              table_key(TC_PRIMARY_KEY, {"a", "b"})})),
              0)
        << message;
    auto* ct = static_cast<CREATE_TABLE_RECORD*>(ListNth(validated->records, 0));
    ASSERT_EQ(node_kind(ct), VK_CREATE_TABLE);
    EXPECT_STREQ(ct->info.table, "fresh");
    ASSERT_EQ(ListCount(ct->primary_key), 2);
    EXPECT_STREQ(static_cast<COLUMN_DEF_RECORD*>(ListNth(ct->primary_key, 1))->name, "b");
    EXPECT_EQ(static_cast<COLUMN_DEF_RECORD*>(ListNth(ct->columns, 0))->not_null, 1);

    struct Row {
        const char* name;
        NODE* statement;
        const char* sqlstate;
        const char* message;
    };
    auto* drop_col = make<ALTER_DROP_NODE>(NODE_ALTER_DROP);
    drop_col->table = qname("t");
    drop_col->column = id("x");
    auto* drop_index = make<DROP_INDEX_NODE>(NODE_DROP_INDEX);
    drop_index->index = qname("i");
    std::vector<Row> rows = {
        {"existing table", create_table("t", {column_def("a", SQL_INTEGER)}), "42S01", "Base table or view already exists"},
        {"two column keys",
         create_table("fresh", {column_def("a", SQL_INTEGER, {CC_PRIMARY_KEY}), column_def("b", SQL_CHAR, {CC_PRIMARY_KEY})}),
         "HY000", "Column constraint primary key on more than one column"},
        {"key not a column", create_table("fresh", {column_def("a", SQL_INTEGER), table_key(TC_PRIMARY_KEY, {"z"})}),
         "HY000", "Primary key column not in table"},
        {"long table name", create_table(std::string(128, 'n').c_str(), {column_def("a", SQL_INTEGER)}), "HY000",
         "Table name exceeds limit"},
        {"long column name", create_table("fresh", {column_def(std::string(128, 'c').c_str(), SQL_INTEGER)}), "HY000",
         "Column name exceeds limits"},
        {"drop missing column", reinterpret_cast<NODE*>(drop_col), "42S22", "Column x not found in table t"},
        {"drop index without table", reinterpret_cast<NODE*>(drop_index), "HY000",
         "General error: Tablename must be specified to drop a index"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(validate(r.statement), -1) << r.name;
        EXPECT_EQ(sqlstate, r.sqlstate) << r.name;
        EXPECT_EQ(message, r.message) << r.name;
    }
}

TEST_F(Resolution, StatementTextErrors) {
    struct {
        const char* sql;
        const char* sqlstate;
        const char* message;
    } rows[] = {
        {"SELECT a FROM t UNION SELECT a, x FROM u", "S1000", "General error select list count differs across UNION"},
        {"SELECT c FROM t UNION SELECT a FROM u", "S1000", "General error incompatible types via UNION"},
        {"SELECT a FROM t HAVING a > 1", "S1000", "General error HAVING clause only valid after GROUP BY"},
        {"SELECT a FROM t WHERE SUM(a) > 1", "S1000",
         "General error set functions only allowed in select list or having clause"},
        {"SELECT * FROM t WHERE a IN (SELECT a, x FROM u)", "S1000", "General error IN ( sub_query ) degree not one"},
        {"SELECT * FROM t WHERE a = ? AND ? = ?", "S1000", "General error can't have dynamic parameters on both sides"},
        {"SELECT AVG(b) FROM t", "S1000", "General error AVG() requires numeric argument"},
        {"SELECT a AS z FROM t FOR UPDATE OF z", "42S22", "Column 'Z' not found in specified tables"},
        // Without GROUP BY, set functions make one row: a column beside them has no one value.
        {"SELECT a, SUM(a) FROM t", "42000",
         "Syntax error or access violation: column 'A' is neither in GROUP BY nor in a set function"},
        {"SELECT COUNT(*) + a FROM t", "42000",
         "Syntax error or access violation: column 'A' is neither in GROUP BY nor in a set function"},
    };
    for (auto& r : rows) {
        EXPECT_EQ(validate_sql(r.sql), -1) << r.sql;
        EXPECT_EQ(sqlstate, r.sqlstate) << r.sql;
        EXPECT_EQ(message, r.message) << r.sql;
        EXPECT_EQ(records, 1) << r.sql;
    }
}

// HAVING SUM(a) BETWEEN 1 AND 5: one accumulator per set-function node.
TEST_F(Resolution, HavingBetweenRegistersOneAggregatePerSetFunction) {
    ASSERT_EQ(validate_sql("SELECT a, SUM(a) FROM t GROUP BY a HAVING SUM(a) BETWEEN 1 AND 5"), 0) << message;
    QUERY_SPEC* q = result();
    EXPECT_EQ(ListCount(q->select_aggregates), 1);
    EXPECT_EQ(q->group_count, 1);
    std::vector<void*> functions;
    for (void* x : ListItems(q->having_aggregates)) {
        auto* agg = static_cast<AGGREGATE_RECORD*>(x);
        auto* sf = node_as<SET_FUNCTION_NODE>(agg->function);
        EXPECT_EQ(sf->aggregate, agg);
        EXPECT_EQ(sf->result_type, SQL_BIGINT);
        for (void* f : functions) EXPECT_NE(f, agg->function);
        functions.push_back(agg->function);
    }
    EXPECT_EQ(functions.size(), 2u) << "BETWEEN gives two comparisons, each with its own SUM";
}

TEST_F(Resolution, StatementTexts) {
    // LIKE with a marker: compiled later, the marker typed from the operand.
    ASSERT_EQ(validate_sql("SELECT * FROM t WHERE b LIKE ?"), 0) << message;
    EXPECT_EQ(ListCount(result()->like_params), 1);
    ASSERT_EQ(ListCount(result()->parameters), 1);
    // FOR UPDATE OF b: only b may be changed by a positioned UPDATE.
    ASSERT_EQ(validate_sql("SELECT * FROM t FOR UPDATE OF b"), 0) << message;
    QUERY_SPEC* q = result();
    EXPECT_EQ(q->for_update, 1);
    EXPECT_EQ(q->tables[0]->update_flags[0], 0);
    EXPECT_EQ(q->tables[0]->update_flags[1], 1);
    // FOR UPDATE alone: every column may be changed.
    ASSERT_EQ(validate_sql("SELECT a FROM t FOR UPDATE"), 0) << message;
    q = result();
    EXPECT_EQ(q->for_update, 1);
    EXPECT_EQ(q->tables[0]->update_flags[0], 1);
    EXPECT_EQ(q->tables[0]->update_flags[1], 1);
    // Two statements: two records; the result-set flag describes the last.
    ASSERT_EQ(validate_sql("SELECT a FROM t; DELETE FROM t"), 0) << message;
    EXPECT_EQ(validated->count, 2);
    EXPECT_EQ(stmt()->result_sets_validated, 0);
    // SUM over INTEGER is BIGINT, AVG is DOUBLE, COUNT(*) INTEGER; an
    // INTEGER plus an exact literal is exact: ten integral digits, one of
    // fraction and a carry.
    ASSERT_EQ(validate_sql("SELECT SUM(a), AVG(a), COUNT(*), MAX(a + 1.5), UPPER(MIN(b)) FROM t"), 0) << message;
    q = result();
    EXPECT_EQ(q->items[0]->sql_type, SQL_BIGINT);
    EXPECT_EQ(q->items[0]->type.sql_type, SQL_BIGINT);
    EXPECT_EQ(q->items[1]->sql_type, SQL_DOUBLE);
    EXPECT_EQ(q->items[2]->sql_type, SQL_INTEGER);
    EXPECT_EQ(q->items[3]->sql_type, SQL_NUMERIC);
    EXPECT_EQ(q->items[3]->type.precision, 12);
    EXPECT_EQ(q->items[3]->type.scale, 1);
    EXPECT_EQ(q->items[4]->sql_type, SQL_VARCHAR);
    // A correlated scalar sub-query.
    ASSERT_EQ(validate_sql("SELECT a FROM t WHERE a < (SELECT MAX(x) FROM u WHERE u.a = t.a)"), 0) << message;
    q = result();
    ASSERT_EQ(ListCount(q->subqueries), 1);
    auto* sub = static_cast<QUERY_SPEC*>(ListNth(q->subqueries, 0));
    EXPECT_EQ(sub->correlated, 1);
    EXPECT_EQ(ListNth(q->correlated_inner, 0), sub);
    EXPECT_EQ(ListCount(sub->outer_refs), 1);
}

// TOP 0 is a query that yields no rows; without TOP every row comes back. The
// validated query keeps the two apart for the executor.
// A number written with a point is exact: NUMERIC with its significant
// digits as precision and the digits after its point as scale; arithmetic,
// CASE, COALESCE, ABS, ROUND, TRUNCATE and set functions of exact numbers
// stay exact. An exponent, or a DOUBLE operand (u.x), makes a DOUBLE.
TEST_F(Resolution, NumbersWithAPointAreTypedExact) {
    struct Case {
        const char* item;
        int32_t type, precision, scale;
    } cases[] = {
        {"0.25", SQL_NUMERIC, 2, 2},
        {"-0.25", SQL_NUMERIC, 2, 2},
        {"5.", SQL_NUMERIC, 1, 0},
        {".5", SQL_NUMERIC, 1, 1},
        {"0.0", SQL_NUMERIC, 1, 1},
        {"1234567.5", SQL_NUMERIC, 8, 1},
        {"4503599627370495.50", SQL_NUMERIC, 18, 2},
        {"1.00000000000000000000000000000000000000000", SQL_NUMERIC, 38, 37},
        {"1234567", SQL_NUMERIC, 7, 0},
        {"123456", SQL_INTEGER, 0, 0},
        {"0.1 + 0.2", SQL_NUMERIC, 2, 1},
        {"a * 1.5", SQL_NUMERIC, 12, 1},
        {"0.25 / 2", SQL_NUMERIC, 6, 6},
        {"-(0.25)", SQL_NUMERIC, 2, 2},
        {"CASE WHEN a > 0 THEN 0.5 ELSE a END", SQL_NUMERIC, 11, 1},
        {"COALESCE(0.25, 1234567.5)", SQL_NUMERIC, 9, 2},
        {"{fn ABS(-0.25)}", SQL_NUMERIC, 2, 2},
        {"{fn ROUND(1.2345, 2)}", SQL_NUMERIC, 4, 2},
        {"{fn TRUNCATE(1.2345, 2)}", SQL_NUMERIC, 3, 2},
        {"{fn ROUND(1.2345, a)}", SQL_NUMERIC, 6, 4},
        {"CAST(0.25 AS NUMERIC(5,3))", SQL_NUMERIC, 5, 3},
        {"1e3", SQL_DOUBLE, 0, 0},
        {"0.5 * 2E0", SQL_DOUBLE, 0, 0},
        {"x * 1.5", SQL_DOUBLE, 0, 0},
        {"COALESCE(0.25, x)", SQL_DOUBLE, 0, 0},
        {"{fn ROUND(x, 2)}", SQL_DOUBLE, 0, 0},
        {"{fn SQRT(0.25)}", SQL_DOUBLE, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string sql = std::string("SELECT ") + c.item + " FROM u";
        ASSERT_EQ(validate_sql(sql.c_str()), 0) << sql << ": " << message;
        const SELECT_ITEM* item = result()->items[0];
        EXPECT_EQ(item->sql_type, c.type) << sql;
        EXPECT_EQ(item->type.sql_type, c.type) << sql;
        if (c.type == SQL_NUMERIC) {
            EXPECT_EQ(item->type.precision, c.precision) << sql;
            EXPECT_EQ(item->type.scale, c.scale) << sql;
        }
    }
    // Set functions: a total has room for 38 digits at its terms' scale, an
    // average is a DOUBLE, the largest keeps the type.
    ASSERT_EQ(validate_sql("SELECT SUM(0.5), AVG(0.5), MAX(1234567.5) FROM u"), 0) << message;
    QUERY_SPEC* q = result();
    EXPECT_EQ(q->items[0]->type.sql_type, SQL_NUMERIC);
    EXPECT_EQ(q->items[0]->type.precision, 38);
    EXPECT_EQ(q->items[0]->type.scale, 1);
    EXPECT_EQ(q->items[1]->type.sql_type, SQL_DOUBLE);
    EXPECT_EQ(q->items[2]->type.sql_type, SQL_NUMERIC);
    EXPECT_EQ(q->items[2]->type.precision, 8);
    EXPECT_EQ(q->items[2]->type.scale, 1);
    // More significant digits than an exact numeric holds: refused, in a
    // condition as in a select list.
    for (const char* sql : {"SELECT 123456789012345678901234567890123456789 FROM u",
                            "SELECT a FROM u WHERE x < 0.123456789012345678901234567890123456789"}) {
        EXPECT_EQ(validate_sql(sql), -1) << sql;
        EXPECT_EQ(sqlstate, "22003") << sql;
    }
}

TEST_F(Resolution, TopZeroStaysDistinctFromNoTop) {
    struct Row {
        const char* sql;
        int32_t top;
        int32_t given;
    };
    const Row rows[] = {
        {"SELECT a FROM t", 0, 0},
        {"SELECT TOP 0 a FROM t", 0, 1},
        {"SELECT TOP 7 a FROM t", 7, 1},
        {"SELECT TOP 0 1", 0, 1},
        {"SELECT 1", 0, 0},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(validate_sql(r.sql), 0) << r.sql << ": " << message;
        QUERY_SPEC* q = result();
        ASSERT_NE(q, nullptr) << r.sql;
        EXPECT_EQ(q->top, r.top) << r.sql;
        EXPECT_EQ(q->top_given, r.given) << r.sql;
    }
}

// Conditions of the WHERE clause reach a join's left side only from its
// AND-conjuncts: nothing under OR, CASE, COALESCE or a function argument.
TEST_F(Resolution, OnlyWhereConjunctsArePushedIntoAJoinSide) {
    auto left_where = [this]() -> NODE* {
        QUERY_SPEC* q = result();
        if (!q || q->table_count != 1) return nullptr;
        auto* jn = node_as<JOINED_TABLE_NODE>(q->tables[0]->source);
        if (!jn || !jn->record) return nullptr;
        QUERY_SPEC* left = node_as<QUERY_NODE>(jn->record->left)->validated;
        return node_as<QUERY_SPEC_NODE>(left->query_node)->where;
    };
    ASSERT_EQ(validate_sql("SELECT * FROM t LEFT OUTER JOIN u ON t.a = u.a WHERE t.a = 5 AND u.x > 1"), 0) << message;
    NODE* pushed = left_where();
    ASSERT_NE(pushed, nullptr) << "a conjunct of the left side is pushed";
    ASSERT_EQ(node_kind(pushed), NODE_OPERATOR);
    EXPECT_EQ(node_as<OPERATOR_NODE>(pushed)->op, OP_EQ);
    EXPECT_STREQ(node_as<COLUMN_REF>(node_as<OPERATOR_NODE>(pushed)->left)->column->text, "a");
    const char* kept[] = {
        "SELECT * FROM t LEFT OUTER JOIN u ON t.a = u.a WHERE t.a = 5 OR u.x > 1",
        "SELECT * FROM t LEFT OUTER JOIN u ON t.a = u.a WHERE NOT (t.a = 5)",
        "SELECT * FROM t LEFT OUTER JOIN u ON t.a = u.a WHERE CASE WHEN t.a = 5 THEN 1 ELSE 0 END = 1",
        "SELECT * FROM t LEFT OUTER JOIN u ON t.a = u.a WHERE COALESCE(t.a, 5) = 5",
        "SELECT * FROM t LEFT OUTER JOIN u ON t.a = u.a WHERE ABS(t.a) = 5",
        "SELECT * FROM t LEFT OUTER JOIN u ON t.a = u.a WHERE u.x > 1 AND (t.a = 5 OR t.a = 6)",
    };
    for (const char* sql : kept) {
        ASSERT_EQ(validate_sql(sql), 0) << sql << ": " << message;
        EXPECT_EQ(left_where(), nullptr) << sql;
    }
}

// Positioned UPDATE: the cursor's statement must be positioned on a row of a
// FOR UPDATE query; the table must be one of its FROM items and the column one
// named by FOR UPDATE OF.
TEST_F(Resolution, PositionedUpdateChecksTheCursorsQuery) {
    SQLHANDLE cursor_handle = nullptr;
    ASSERT_EQ(SQL_SUCCESS, _SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &cursor_handle));
    STMT* cursor = as_stmt(cursor_handle);
    cursor->stmt_pool = tv_mem_alloc_handle(cursor->pool);
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(cursor_handle, (SQLCHAR*)"c1", SQL_NTS));
    // A statement that never ran has no query open, whatever its state says.
    cursor->state = S6;
    EXPECT_EQ(validate_sql("UPDATE t SET b = 1 WHERE CURRENT OF c1"), -1);
    EXPECT_EQ(sqlstate, "34000");
    auto open_cursor = [&](const char* sql) {
        ASSERT_EQ(validate_sql(sql, cursor), 0) << sql << ": " << message;
        ASSERT_NE(nullptr, open_execution(cursor));
        cursor->execution->current_exec = static_cast<NODE*>(ListNth(other_validated->records, 0));
        cursor->state = S6;
    };
    struct Row {
        const char* sql;
        int rc;
        const char* sqlstate;
        const char* message;
    };
    open_cursor("SELECT * FROM t FOR UPDATE OF b");
    const Row rows[] = {
        {"UPDATE t SET b = 1 WHERE CURRENT OF c1", 0, "", ""},
        {"UPDATE t SET b = ? WHERE CURRENT OF C1", 0, "", ""},
        {"UPDATE t SET a = 1 WHERE CURRENT OF c1", -1, "HY000", "Column not updatable"},
        {"UPDATE t SET nosuch = 1 WHERE CURRENT OF c1", -1, "42S22", "Column 'NOSUCH' not found in specified tables"},
        {"UPDATE u SET a = 1 WHERE CURRENT OF c1", -1, "HY000", "Table name not in cursor"},
        {"UPDATE t SET b = 1 WHERE CURRENT OF c2", -1, "34000", "Invalid cursor name"},
        {"DELETE FROM t WHERE CURRENT OF c1", -1, "HY000",
         "Current driver is read only, DELETE WHERE CURRENT not supported"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(validate_sql(r.sql), r.rc) << r.sql;
        EXPECT_EQ(sqlstate, r.sqlstate) << r.sql;
        EXPECT_EQ(message, r.message) << r.sql;
    }
    // The record names the cursor, so that execution can find it again.
    ASSERT_EQ(validate_sql("UPDATE t SET b = 1 WHERE CURRENT OF c1"), 0) << message;
    auto* rec = static_cast<UPDATE_POS_RECORD*>(ListNth(validated->records, 0));
    EXPECT_STRCASEEQ(rec->cursor_name, "c1");
    EXPECT_EQ(rec->table_index, 0);

    // Not positioned on a row, or not a FOR UPDATE query.
    cursor->state = S5;
    EXPECT_EQ(validate_sql("UPDATE t SET b = 1 WHERE CURRENT OF c1"), -1);
    EXPECT_EQ(sqlstate, "34000");
    open_cursor("SELECT * FROM t");
    EXPECT_EQ(validate_sql("UPDATE t SET b = 1 WHERE CURRENT OF c1"), -1);
    EXPECT_EQ(message, "Cursor not updatable");

    // Its execution runs no query (between executions, a catalog function).
    cursor->state = S6;
    clear_current_exec(cursor);
    EXPECT_EQ(validate_sql("UPDATE t SET b = 1 WHERE CURRENT OF c1"), -1);
    EXPECT_EQ(sqlstate, "34000");
    cursor->state = S1;
    cursor->parse = nullptr;
    EXPECT_EQ(SQL_SUCCESS, _SQLFreeHandle(SQL_HANDLE_STMT, cursor_handle));
}

// A table of the view link cannot be changed.
TEST_F(Resolution, ViewsAreNotUpdatable) {
    state.tables["vwt"] = {.columns = {{"a", SQL_INTEGER, 0}}, .keys = {"a"}, .view = true};
    DBC* dbc = as_dbc(dbc_);
    DALDisconnect(dbc->dal);
    dal_set_link_tables(dbc->dal, {memlink::view_ops(), memlink::empty_ops(), memlink::ops()},
                        {"$$$VIEWS$$$", "$$$INFO_SCHEMA$$$", ""});
    ASSERT_EQ(DAL_OK, DALConnect(dbc->dal, attributes_, nullptr));
    for (const char* sql : {"DELETE FROM vwt", "UPDATE vwt SET a = 1", "INSERT INTO vwt VALUES (1)"}) {
        EXPECT_EQ(validate_sql(sql), -1) << sql;
        EXPECT_EQ(sqlstate, "HY000") << sql;
        EXPECT_EQ(message, "General error: Views are not updatable") << sql;
    }
    // The CRM link's tables still are.
    EXPECT_EQ(validate_sql("DELETE FROM t"), 0) << message;
}

}  // namespace
