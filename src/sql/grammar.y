/* SQL grammar: an LALR(1) parser over the scanner's tokens whose actions
   build the parse tree (sql/nodes.h) in the parse's pool. Pure and
   reentrant: all state is in the PARSE_HANDLE and the scanner object. */
%require "3.0"
%define api.pure full
%define api.prefix {sql92}
%define api.token.prefix {TK_}
%define parse.error simple
%parse-param {PARSE_HANDLE* ph} {void* scanner}
%lex-param {void* scanner}
%expect 0

%code requires {
#include "sql/actions.h"
#include "sql/function_catalogue.h"
#include "sql/literals.h"
}

%code provides {
int sql92lex(SQL92STYPE* value, void* scanner);
void sql92error(PARSE_HANDLE* ph, void* scanner, const char* message);
}

%code {
using namespace sql92;

// The state stack starts at 200 entries and doubles up to 10,000; it lives
// in the parse's pool so that an abandoned parse leaves nothing behind.
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000
#define YYMALLOC(size) tv_mem_alloc(ph->pool, size)
#define YYFREE(block) tv_mem_free(ph->pool, block)

#define N(x) as_node(x)
template <typename T>
static T* K(NODE* n) { return reinterpret_cast<T*>(n); }

// Every token passes through here, so that a message can tell what came
// before the token it names.
static int read_token(PARSE_HANDLE* ph, SQL92STYPE* value, void* scanner) {
    ph->previous_kind = ph->token_kind;
    ph->token_kind = sql92lex(value, scanner);
    return ph->token_kind;
}
#undef yylex
#define yylex(value, scanner) read_token(ph, value, scanner)
}

%union {
    char* str;
    int num;
    NODE* node;
    LIST_NODE* list;
    IDENTIFIER* id;
    QUALIFIED_NAME* qname;
    DATA_TYPE_NODE* dtype;
    PREC_SCALE_NODE* prec;
    INTERVAL_FIELD_NODE* ifield;
    INTERVAL_QUALIFIER_NODE* iqual;
    QUERY_SPEC_NODE* spec;
    QUERY_NODE* query;
    QUERY_EXPR_NODE* qexpr;
    TABLE_REF_NODE* tref;
    JOINED_TABLE_NODE* join;
    JOIN_TYPE_NODE* jtype;
    JOIN_SPEC_NODE* jspec;
    FROM_CLAUSE_NODE* from;
    INSERT_SOURCE_NODE* source;
    COLUMN_CONSTRAINT_NODE* ccons;
    TABLE_CONSTRAINT_NODE* tcons;
    COLUMN_DEF_NODE* coldef;
}

/* Keywords. */
%token ADD ALL ALTER AND ANY AS ASC AT_IDENTITY AUTHORIZATION AUTOINCREMENT AUTONUMBER AUTO_INCREMENT AVG
%token BETWEEN BIGINT BINARY BIT BIT_LENGTH BOTH BY BYTE CASCADE CASE CAST CHAR CHARACTER CHARACTER_LENGTH
%token CHAR_LENGTH CHECK COALESCE COLLATE COLUMN COMMIT CONSTRAINT CONVERT COUNT COUNTER CREATE CURRENT
%token CURRENT_DATE CURRENT_TIME CURRENT_TIMESTAMP CURRENT_USER DATE DATETIME DAY DEC DECIMAL DEFAULT DELETE
%token DESC DISTINCT DOUBLE DROP ELSE END ESCAPE EXISTS FALSE FIRST FLOAT FOR FOREIGN FROM FULL GRANT GROUP
%token HAVING HOUR IDENTITY IIF IMAGE IN INDEX INNER INSERT INTEGER INTERVAL INTO IS JOIN KEY LAST LEADING
%token LEFT LIKE LONG LONGBLOB LONGCHAR LOWER MAX MEDIUMBLOB MEMO MIDDLEINT MIN MINUTE MONTH NATURAL NO NOT
%token NULL NULLIF NUMERIC OCTET_LENGTH OF ON OPTION OR ORDER OUTER OVERLAPS POSITION PRECISION PRIMARY
%token PRIVILEGES PUBLIC REAL REFERENCES RESTRICT REVOKE RIGHT ROLLBACK SECOND SELECT SET SIGNED SMALLINT SOME
%token SUBSTRING SUM TABLE TEXT THEN TIME TIMESTAMP TINYBLOB TINYINT TO TOP TRAILING TRIM TRUE UNION UNIQUE
%token UNSIGNED UPDATE UPPER USER USING VALUE VALUES VARBINARY VARCHAR VARYING VIEW WHEN WHERE WITH WORK YEAR
%token YES

/* Names, literals and operators. */
%token <str> IDENT DELIM_IDENT BRACKET_IDENT QUALIFIER DELIM_QUALIFIER BRACKET_QUALIFIER
%token <str> UINT APPROXNUM STRING BITSTRING HEXSTRING HASHDATE INTERVAL_STRING
%token CONCAT LE GE NE INTERVAL_LIT
%token ESC_FN ESC_D ESC_T ESC_TS ESC_INTERVAL ESC_ESCAPE ESC_OJ ESC_CALL ESC_RETCALL

%type <list> statement_list path_prefix name_path name_list paren_name_list opt_paren_names
%type <list> expr_list opt_args args order_list opt_order_by select_list select_items from_list opt_group_by
%type <list> set_list values_row index_cols table_elements column_defs opt_constraints privileges priv_list
%type <list> grantees call_args opt_call_args when_list searched_when_list as_list opt_as_list
%type <list> opt_column_refs column_ref_list row_ctor
%type <node> statement expr term factor primary literal column_ref condition cond_term cond_factor predicate
%type <node> function_call set_function opt_else like_pattern opt_escape escape_char opt_where opt_having
%type <node> order_item values_item set_item opt_expr default_value as_entry trim_char case_expr
%type <node> select_item call_stmt privilege
%type <id> name opt_alias opt_corr qualifier
%type <qname> table_name
%type <num> comp_op opt_not opt_quantifier opt_top opt_all quantifier opt_asc_desc opt_drop opt_unique
%type <num> opt_on_key opt_signed ref_action opt_on_delete set_fn opt_all_distinct opt_with_check
%type <num> opt_grant_option trim_side datetime_field field_kw opt_paren_uint
%type <str> keyword_function
%type <dtype> data_type cast_type
%type <prec> opt_prec_scale opt_sec_prec
%type <ifield> start_field end_field single_field
%type <iqual> interval_qualifier
%type <spec> query_spec
%type <query> query
%type <qexpr> query_expr query_term
%type <tref> table_ref table_primary
%type <join> joined_table
%type <jtype> join_type
%type <jspec> join_spec
%type <from> opt_from
%type <source> insert_source
%type <ccons> column_constraint
%type <tcons> table_constraint table_constraint_body
%type <coldef> column_def
%type <node> table_element

%%

start:
    statement_list                      { ph->statements = $1; }
    ;

statement_list:
    statement                           { $$ = list_new(ph, $1); }
  | statement_list ';' statement        { $$ = list_add(ph, $1, $3); }
    ;

statement:
    query_expr opt_order_by             {
                                            QUERY_STMT_NODE* s = mk<QUERY_STMT_NODE>(ph, NODE_QUERY_STMT);
                                            s->query = $1; s->order_by = $2; $$ = N(s);
                                        }
  | query_spec FOR UPDATE               {
                                            FOR_UPDATE_NODE* s = mk<FOR_UPDATE_NODE>(ph, NODE_FOR_UPDATE);
                                            s->spec = $1; $$ = N(s);
                                        }
  | query_spec FOR UPDATE OF opt_column_refs {
                                            FOR_UPDATE_NODE* s = mk<FOR_UPDATE_NODE>(ph, NODE_FOR_UPDATE);
                                            s->spec = $1; s->columns = $5; $$ = N(s);
                                        }
  | ALTER TABLE table_name ADD opt_column table_element {
                                            ALTER_ADD_NODE* s = mk<ALTER_ADD_NODE>(ph, NODE_ALTER_ADD);
                                            s->table = $3; s->elements = list_new(ph, $6); $$ = N(s);
                                        }
  | ALTER TABLE table_name ADD opt_column '(' column_defs ')' {
                                            ALTER_ADD_NODE* s = mk<ALTER_ADD_NODE>(ph, NODE_ALTER_ADD);
                                            s->table = $3; s->elements = $7; $$ = N(s);
                                        }
  | ALTER TABLE table_name DROP opt_column name opt_drop {
                                            ALTER_DROP_NODE* s = mk<ALTER_DROP_NODE>(ph, NODE_ALTER_DROP);
                                            s->table = $3; s->column = $6; s->drop_behaviour = $7; $$ = N(s);
                                        }
  | CREATE opt_unique INDEX table_name ON table_name '(' index_cols ')' opt_on_key {
                                            CREATE_INDEX_NODE* s = mk<CREATE_INDEX_NODE>(ph, NODE_CREATE_INDEX);
                                            s->unique = $2; s->index = $4; s->table = $6; s->columns = $8;
                                            s->on_key = $10; $$ = N(s);
                                        }
  | CREATE TABLE table_name '(' table_elements ')' {
                                            CREATE_TABLE_NODE* s = mk<CREATE_TABLE_NODE>(ph, NODE_CREATE_TABLE);
                                            s->table = $3; s->elements = $5; $$ = N(s);
                                        }
  | CREATE TABLE table_name ON name '(' table_elements ')' {
                                            CREATE_TABLE_NODE* s = mk<CREATE_TABLE_NODE>(ph, NODE_CREATE_TABLE);
                                            s->table = $3; s->on_name = $5; s->elements = $7; $$ = N(s);
                                        }
  | CREATE TABLE table_name ON STRING '(' table_elements ')' {
                                            CREATE_TABLE_NODE* s = mk<CREATE_TABLE_NODE>(ph, NODE_CREATE_TABLE);
                                            s->table = $3; s->on_text = K<VALUE>(literal(ph, 3, $5));
                                            s->elements = $7; $$ = N(s);
                                        }
  | CREATE TABLE table_name AS name '(' table_elements ')' {
                                            CREATE_TABLE_NODE* s = mk<CREATE_TABLE_NODE>(ph, NODE_CREATE_TABLE);
                                            s->table = $3; s->as_name = $5; s->elements = $7; $$ = N(s);
                                        }
  | CREATE VIEW table_name opt_paren_names AS query_expr opt_with_check {
                                            CREATE_VIEW_NODE* s = mk<CREATE_VIEW_NODE>(ph, NODE_CREATE_VIEW);
                                            s->view = $3; s->columns = $4; s->query = $6; s->check_option = $7;
                                            $$ = N(s);
                                        }
  | CREATE USER name                    { $$ = user_node(ph, $3, nullptr, nullptr); }
  | CREATE USER name AUTHORIZATION name { $$ = user_node(ph, $3, $5, nullptr); }
  | CREATE USER name IN name            { $$ = user_node(ph, $3, nullptr, $5); }
  | CREATE USER name AUTHORIZATION name IN name { $$ = user_node(ph, $3, $5, $7); }
  | DROP USER name                      {
                                            DROP_USER_NODE* s = mk<DROP_USER_NODE>(ph, NODE_DROP_USER);
                                            s->user = $3; $$ = N(s);
                                        }
  | DROP USER name IN name              {
                                            DROP_USER_NODE* s = mk<DROP_USER_NODE>(ph, NODE_DROP_USER);
                                            s->user = $3; s->in = $5; $$ = N(s);
                                        }
  | DELETE FROM table_name WHERE CURRENT OF name {
                                            DELETE_POSITIONED_NODE* s = mk<DELETE_POSITIONED_NODE>(ph, NODE_DELETE_POSITIONED);
                                            s->table = $3; s->cursor = $7; $$ = N(s);
                                        }
  | DELETE FROM table_name opt_where    {
                                            DELETE_SEARCHED_NODE* s = mk<DELETE_SEARCHED_NODE>(ph, NODE_DELETE_SEARCHED);
                                            s->table = $3; s->where = $4; $$ = N(s);
                                        }
  | DROP INDEX table_name ON table_name {
                                            DROP_INDEX_NODE* s = mk<DROP_INDEX_NODE>(ph, NODE_DROP_INDEX);
                                            s->index = $3; s->table = $5; $$ = N(s);
                                        }
  | DROP TABLE table_name opt_drop      {
                                            DROP_TABLE_NODE* s = mk<DROP_TABLE_NODE>(ph, NODE_DROP_TABLE);
                                            s->table = $3; s->drop_behaviour = $4; $$ = N(s);
                                        }
  | DROP VIEW table_name opt_drop       {
                                            DROP_VIEW_NODE* s = mk<DROP_VIEW_NODE>(ph, NODE_DROP_VIEW);
                                            s->view = $3; s->drop_behaviour = $4; $$ = N(s);
                                        }
  | GRANT privileges ON opt_table table_name TO grantees opt_grant_option {
                                            GRANT_NODE* s = mk<GRANT_NODE>(ph, NODE_GRANT);
                                            s->privileges = $2; s->table = $5; s->grantees = $7;
                                            s->grant_option = $8; $$ = N(s);
                                        }
  | REVOKE privileges ON opt_table table_name FROM grantees opt_drop {
                                            REVOKE_NODE* s = mk<REVOKE_NODE>(ph, NODE_REVOKE);
                                            s->privileges = $2; s->table = $5; s->grantees = $7;
                                            s->drop_behaviour = $8; $$ = N(s);
                                        }
  | INSERT INTO table_name insert_source {
                                            INSERT_NODE* s = mk<INSERT_NODE>(ph, NODE_INSERT);
                                            s->table = $3; s->source = $4; $$ = N(s);
                                        }
  | UPDATE table_name SET set_list WHERE CURRENT OF name {
                                            UPDATE_POSITIONED_NODE* s = mk<UPDATE_POSITIONED_NODE>(ph, NODE_UPDATE_POSITIONED);
                                            s->table = $2; s->set_list = $4; s->cursor = $8; $$ = N(s);
                                        }
  | UPDATE table_name SET set_list opt_where {
                                            UPDATE_SEARCHED_NODE* s = mk<UPDATE_SEARCHED_NODE>(ph, NODE_UPDATE_SEARCHED);
                                            s->table = $2; s->set_list = $4; s->where = $5; $$ = N(s);
                                        }
  | call_stmt                           { $$ = $1; }
  | COMMIT opt_work                     { $$ = N(mk<COMMIT_NODE>(ph, NODE_COMMIT)); }
  | ROLLBACK opt_work                   { $$ = N(mk<ROLLBACK_NODE>(ph, NODE_ROLLBACK)); }
    ;

opt_work: %empty | WORK ;
opt_column: %empty | COLUMN ;
opt_table: %empty | TABLE ;

opt_drop:
    %empty                              { $$ = DROP_NONE; }
  | CASCADE                             { $$ = DROP_CASCADE; }
  | RESTRICT                            { $$ = DROP_RESTRICT; }
    ;

opt_unique:
    %empty                              { $$ = 0; }
  | UNIQUE                              { $$ = 1; }
    ;

opt_on_key:
    %empty                              { $$ = 0; }
  | ON KEY '(' UINT ')'                 { $$ = to_int($4); }
    ;

opt_with_check:
    %empty                              { $$ = 0; }
  | WITH CHECK OPTION                   { $$ = 1; }
    ;

opt_grant_option:
    %empty                              { $$ = 0; }
  | WITH GRANT OPTION                   { $$ = 1; }
    ;

index_cols:
    name opt_asc_desc                   { $$ = list_new(ph, index_column(ph, $1, $2)); }
  | index_cols ',' name opt_asc_desc    { $$ = list_add(ph, $1, index_column(ph, $3, $4)); }
    ;

opt_asc_desc:
    %empty                              { $$ = ORDER_ASC; }
  | ASC                                 { $$ = ORDER_ASC; }
  | DESC                                { $$ = ORDER_DESC; }
    ;

privileges:
    ALL                                 { $$ = nullptr; }
  | ALL PRIVILEGES                      { $$ = nullptr; }
  | priv_list                           { $$ = $1; }
    ;

priv_list:
    privilege                           { $$ = list_new(ph, $1); }
  | priv_list ',' privilege             { $$ = list_add(ph, $1, $3); }
    ;

privilege:
    DELETE                              { $$ = privilege(ph, PRIV_DELETE, nullptr); }
  | INSERT                              { $$ = privilege(ph, PRIV_INSERT, nullptr); }
  | SELECT                              { $$ = privilege(ph, PRIV_SELECT, nullptr); }
  | UPDATE opt_paren_names              { $$ = privilege(ph, PRIV_UPDATE, $2); }
  | REFERENCES opt_paren_names          { $$ = privilege(ph, PRIV_REFERENCES, $2); }
    ;

grantees:
    PUBLIC                              { $$ = nullptr; }
  | name_list                           { $$ = $1; }
    ;

insert_source:
    DEFAULT VALUES                      { $$ = insert_source(ph, 1, nullptr, nullptr, nullptr); }
  | query                               { $$ = insert_source(ph, 0, nullptr, $1, nullptr); }
  | paren_name_list query               { $$ = insert_source(ph, 0, $1, $2, nullptr); }
  | VALUES '(' values_row ')'           { $$ = insert_source(ph, 0, nullptr, nullptr, $3); }
  | paren_name_list VALUES '(' values_row ')' { $$ = insert_source(ph, 0, $1, nullptr, $4); }
    ;

values_row:
    values_item                         { $$ = list_new(ph, $1); }
  | values_row ',' values_item          { $$ = list_add(ph, $1, $3); }
    ;

values_item:
    expr                                { $$ = $1; }
  | NULL                                { $$ = values_entry(ph, VALUES_NULL); }
  | DEFAULT                             { $$ = values_entry(ph, VALUES_DEFAULT); }
    ;

set_list:
    set_item                            { $$ = list_new(ph, $1); }
  | set_list ',' set_item               { $$ = list_add(ph, $1, $3); }
    ;

set_item:
    name '=' expr                       { $$ = set_item(ph, $1, 0, 0, $3, nullptr); }
  | name '=' NULL                       { $$ = set_item(ph, $1, 1, 0, nullptr, nullptr); }
  | name '=' DEFAULT VALUE              { $$ = set_item(ph, $1, 0, 1, nullptr, nullptr); }
  | name '=' '(' query ')'              { $$ = set_item(ph, $1, 0, 0, nullptr, $4); }
    ;

call_stmt:
    ESC_CALL table_name opt_call_args '}'    { $$ = call_node(ph, $2, $3, nullptr); }
  | ESC_RETCALL table_name opt_call_args '}' { $$ = call_node(ph, $2, $3, K<PARAM_MARKER>(param(ph))); }
    ;

opt_call_args:
    %empty                              { $$ = nullptr; }
  | '(' call_args ')'                   { $$ = $2; }
    ;

call_args:
    opt_expr                            { $$ = list_new(ph, $1); }
  | call_args ',' opt_expr              { $$ = list_add(ph, $1, $3); }
    ;

opt_expr:
    %empty                              { $$ = nullptr; }
  | expr                                { $$ = $1; }
    ;

/* ---- Tables, columns and constraints ---- */

table_elements:
    table_element                       { $$ = list_new(ph, $1); }
  | table_elements ',' table_element    { $$ = list_add(ph, $1, $3); }
    ;

table_element:
    column_def                          { $$ = table_element(ph, $1, nullptr); }
  | table_constraint                    { $$ = table_element(ph, nullptr, $1); }
    ;

column_defs:
    column_def                          { $$ = list_new(ph, $1); }
  | column_defs ',' column_def          { $$ = list_add(ph, $1, $3); }
    ;

column_def:
    name data_type opt_constraints      {
                                            $$ = mk<COLUMN_DEF_NODE>(ph, NODE_COLUMN_DEF);
                                            $$->column = $1; $$->type = $2; $$->constraints = $3;
                                        }
    ;

opt_constraints:
    %empty                              { $$ = nullptr; }
  | opt_constraints column_constraint   { $$ = $1 ? list_add(ph, $1, $2) : list_new(ph, $2); }
    ;

column_constraint:
    CHECK '(' condition ')'             { $$ = column_constraint(ph, CC_CHECK); $$->check = $3; }
  | auto_increment                      { $$ = column_constraint(ph, CC_AUTO_INCREMENT); }
  | auto_increment '(' UINT ')'         { $$ = column_constraint(ph, CC_AUTO_INCREMENT); $$->seed = to_int($3); }
  | auto_increment '(' UINT ',' UINT ')' {
                                            $$ = column_constraint(ph, CC_AUTO_INCREMENT);
                                            $$->seed = to_int($3); $$->step = to_int($5);
                                        }
  | NOT NULL                            { $$ = column_constraint(ph, CC_NOT_NULL); }
  | NULL                                { $$ = column_constraint(ph, CC_NULL); }
  | PRIMARY KEY opt_on_key              { $$ = column_constraint(ph, CC_PRIMARY_KEY); $$->on_key = $3; }
  | REFERENCES table_name               { $$ = column_constraint(ph, CC_REFERENCES); $$->ref_table = $2; }
  | REFERENCES table_name '(' name ')'  {
                                            $$ = column_constraint(ph, CC_REFERENCES);
                                            $$->ref_table = $2; $$->ref_column = $4;
                                        }
  | UNIQUE                              { $$ = column_constraint(ph, CC_UNIQUE); }
  | DEFAULT default_value               { $$ = column_constraint(ph, CC_DEFAULT); $$->default_value = $2; }
  | AS name opt_as_list                 { $$ = column_constraint(ph, CC_AS); $$->as_name = $2; $$->as_list = $3; }
  | AS STRING                           {
                                            $$ = column_constraint(ph, CC_AS);
                                            $$->as_text = K<VALUE>(literal(ph, 3, $2));
                                        }
    ;

auto_increment: AUTO_INCREMENT | AUTONUMBER | IDENTITY ;

default_value:
    NULL                                { $$ = N(MakeNull(ph->pool)); if (!$$) sql92_out_of_memory(ph); }
  | literal                             { $$ = $1; }
  | '+' literal                         { $$ = $2; }
  | '-' literal                         { $$ = op(ph, OPC_OPERATOR, OP_NEG, nullptr, $2); }
    ;

opt_as_list:
    %empty                              { $$ = nullptr; }
  | '(' as_list ')'                     { $$ = $2; }
    ;

as_list:
    as_entry                            { $$ = list_new(ph, $1); }
  | as_list ',' as_entry                { $$ = list_add(ph, $1, $3); }
    ;

as_entry:
    name '=' expr                       { $$ = as_entry(ph, $1, $3); }
  | expr                                { $$ = as_entry(ph, nullptr, $1); }
    ;

table_constraint:
    table_constraint_body               { $$ = $1; }
  | CONSTRAINT name table_constraint_body { $$ = $3; }
    ;

table_constraint_body:
    UNIQUE paren_name_list              { $$ = table_constraint(ph, TC_UNIQUE); $$->columns = $2; }
  | PRIMARY KEY paren_name_list opt_on_key {
                                            $$ = table_constraint(ph, TC_PRIMARY_KEY);
                                            $$->columns = $3; $$->on_key = $4;
                                        }
  | CHECK '(' condition ')'             { $$ = table_constraint(ph, TC_CHECK); $$->check = $3; }
  | FOREIGN KEY paren_name_list REFERENCES table_name opt_paren_names opt_on_delete {
                                            $$ = table_constraint(ph, TC_FOREIGN_KEY);
                                            $$->columns = $3; $$->ref_table = $5; $$->ref_columns = $6;
                                            $$->on_delete = $7;
                                        }
    ;

opt_on_delete:
    %empty                              { $$ = ON_DELETE_NO_ACTION; }
  | ON DELETE ref_action                { $$ = $3; }
    ;

ref_action:
    NO name                             { $$ = ON_DELETE_NO_ACTION; }
  | CASCADE                             { $$ = ON_DELETE_CASCADE; }
  | SET NULL                            { $$ = ON_DELETE_SET_NULL; }
  | SET DEFAULT                         { $$ = ON_DELETE_SET_DEFAULT; }
    ;

/* ---- Data types ---- */

data_type:
    CHAR opt_paren_uint                 { $$ = data_type(ph, 1, $2 ? $2 : 1); }
  | CHARACTER opt_paren_uint            { $$ = data_type(ph, 1, $2 ? $2 : 1); }
  | CHARACTER VARYING '(' UINT ')'      { $$ = data_type(ph, 12, to_int($4)); }
  | IDENT CHARACTER opt_paren_uint      { $$ = national_type(ph, $1, -8, $3 ? $3 : 1); }
  | IDENT CHAR opt_paren_uint           { $$ = national_type(ph, $1, -8, $3 ? $3 : 1); }
  | IDENT CHARACTER VARYING '(' UINT ')' { $$ = national_type(ph, $1, -9, to_int($5)); }
  | IDENT CHAR VARYING '(' UINT ')'     { $$ = national_type(ph, $1, -9, to_int($5)); }
  | CHAR VARYING '(' UINT ')'           { $$ = data_type(ph, 12, to_int($4)); }
  | VARCHAR '(' UINT ')'                { $$ = data_type(ph, 12, to_int($3)); }
  | LONG VARCHAR                        { $$ = data_type(ph, -1, 0); }
  | LONG IDENT                          { $$ = long_national_type(ph, $2); }
  | MEMO                                { $$ = data_type(ph, -1, 0); }
  | LONGCHAR                            { $$ = data_type(ph, -1, 0); }
  | TEXT                                { $$ = data_type(ph, -1, 0); }
  | TEXT '(' UINT ')'                   { $$ = data_type(ph, 12, to_int($3)); }
  | DECIMAL opt_prec_scale              { $$ = data_type(ph, 3, 0); $$->prec_scale = $2; }
  | DEC opt_prec_scale                  { $$ = data_type(ph, 3, 0); $$->prec_scale = $2; }
  | NUMERIC opt_prec_scale              { $$ = data_type(ph, 2, 0); $$->prec_scale = $2; }
  | SMALLINT opt_signed                 { $$ = data_type(ph, 5, 0); $$->is_signed = $2; }
  | MIDDLEINT opt_signed                { $$ = data_type(ph, 5, 0); $$->is_signed = $2; }
  | INTEGER opt_signed                  { $$ = data_type(ph, 4, 0); $$->is_signed = $2; }
  | TINYINT opt_signed                  { $$ = data_type(ph, -6, 0); $$->is_signed = $2; }
  | BYTE opt_signed                     { $$ = data_type(ph, -6, 0); $$->is_signed = $2; }
  | BIGINT opt_signed                   { $$ = data_type(ph, -5, 0); $$->is_signed = $2; }
  | AUTOINCREMENT opt_signed            { $$ = data_type(ph, 4, 0); $$->is_signed = $2; $$->auto_increment = 1; }
  | COUNTER                             { $$ = data_type(ph, 4, 0); $$->auto_increment = 1; }
  | REAL                                { $$ = data_type(ph, 7, 0); }
  | FLOAT opt_paren_uint                { $$ = data_type(ph, 6, $2); }
  | DOUBLE                              { $$ = data_type(ph, 8, 0); }
  | DOUBLE PRECISION                    { $$ = data_type(ph, 8, 0); }
  | BIT                                 { $$ = data_type(ph, -7, 0); }
  | BINARY '(' UINT ')'                 { $$ = data_type(ph, -2, to_int($3)); }
  | VARBINARY '(' UINT ')'              { $$ = data_type(ph, -3, to_int($3)); }
  | LONG VARBINARY                      { $$ = data_type(ph, -4, 0); }
  | TINYBLOB                            { $$ = data_type(ph, -4, 0); }
  | MEDIUMBLOB                          { $$ = data_type(ph, -4, 0); }
  | LONGBLOB                            { $$ = data_type(ph, -4, 0); }
  | IMAGE                               { $$ = data_type(ph, -4, 0); }
  | DATE                                { $$ = data_type(ph, 91, 0); }
  | TIME opt_paren_uint                 { $$ = data_type(ph, 92, $2); }
  | TIMESTAMP opt_paren_uint            { $$ = data_type(ph, 93, $2); }
  | DATETIME                            { $$ = data_type(ph, 93, 0); }
  | INTERVAL interval_qualifier         { $$ = interval_type(ph, $2); }
    ;

/* What a CAST or CONVERT converts to: every data type, and the names of
   SQLGetTypeInfo that name no column type of their own (INTEGER AUTONUMBER
   is an INTEGER). */
cast_type:
    data_type                           { $$ = $1; }
  | INTEGER AUTONUMBER                  { $$ = data_type(ph, 4, 0); }
    ;

opt_paren_uint:
    %empty                              { $$ = 0; }
  | '(' UINT ')'                        { $$ = to_int($2); }
    ;

opt_prec_scale:
    %empty                              { $$ = nullptr; }
  | '(' UINT ')'                        { $$ = prec_scale(ph, to_int($2), 0); }
  | '(' UINT ',' UINT ')'               { $$ = prec_scale(ph, to_int($2), to_int($4)); }
    ;

opt_signed:
    %empty                              { $$ = 1; }
  | SIGNED                              { $$ = 1; }
  | UNSIGNED                            { $$ = 0; }
    ;

interval_qualifier:
    start_field TO end_field            { $$ = interval_qualifier(ph, $1, $3, nullptr); }
  | single_field                        { $$ = interval_qualifier(ph, nullptr, nullptr, $1); }
    ;

start_field:
    field_kw opt_paren_uint             { $$ = interval_field(ph, $1, $2, nullptr); }
    ;

end_field:
    field_kw                            { $$ = interval_field(ph, $1, 0, nullptr); }
  | SECOND opt_paren_uint               { $$ = interval_field(ph, IF_SECOND_END, $2, nullptr); }
    ;

single_field:
    field_kw opt_paren_uint             { $$ = interval_field(ph, $1, $2, nullptr); }
  | SECOND opt_sec_prec                 {
                                            $$ = interval_field(ph, IF_SECOND_SINGLE, $2 ? $2->precision : 0, $2);
                                        }
    ;

field_kw:
    YEAR                                { $$ = IF_YEAR; }
  | MONTH                               { $$ = IF_MONTH; }
  | DAY                                 { $$ = IF_DAY; }
  | HOUR                                { $$ = IF_HOUR; }
  | MINUTE                              { $$ = IF_MINUTE; }
    ;

opt_sec_prec:
    %empty                              { $$ = nullptr; }
  | '(' UINT ')'                        { $$ = prec_scale(ph, to_int($2), 0); }
  | '(' UINT ',' UINT ')'               { $$ = prec_scale(ph, to_int($2), to_int($4)); }
    ;

/* ---- Queries ---- */

query_expr:
    query_term                          { $$ = $1; }
  | query_term UNION opt_all query_expr { $$ = query_expr(ph, $1, $4, $3, nullptr); }
    ;

opt_all:
    %empty                              { $$ = 0; }
  | ALL                                 { $$ = 1; }
    ;

query_term:
    query                               { $$ = query_expr(ph, nullptr, nullptr, 0, $1); }
  | '(' query_expr ')'                  { $$ = $2; }
    ;

query:
    query_spec opt_group_by opt_having  {
                                            $$ = mk<QUERY_NODE>(ph, NODE_QUERY);
                                            $$->spec = $1; $$->group_by = $2; $$->having = $3;
                                        }
    ;

query_spec:
    SELECT { ++ph->queries; } opt_quantifier opt_top select_list opt_from {
                                            $$ = mk<QUERY_SPEC_NODE>(ph, NODE_QUERY_SPEC);
                                            $$->quantifier = $3;
                                            $$->top_given = $4 >= 0;
                                            $$->top = $4 >= 0 ? $4 : 0;
                                            $$->select_list = $5;
                                            if ($6) { $$->from = $6->from; $$->where = $6->where; }
                                        }
    ;

opt_quantifier:
    %empty                              { $$ = QUANT_NONE; }
  | ALL                                 { $$ = QUANT_ALL; }
  | DISTINCT                            { $$ = QUANT_DISTINCT; }
    ;

opt_top:
    %empty                              { $$ = -1; }
  | TOP UINT                            { $$ = to_int($2); }
  | TOP '(' UINT ')'                    { $$ = to_int($3); }
    ;

select_list:
    '*'                                 { $$ = nullptr; }
  | select_items                        { $$ = $1; }
    ;

select_items:
    select_item                         { $$ = list_new(ph, $1); }
  | select_items ',' select_item        { $$ = list_add(ph, $1, $3); }
    ;

select_item:
    { $<num>$ = select_item_begin(ph); } expr opt_alias { $$ = N(select_item_end(ph, $2, $3, $<num>1)); }
    ;

opt_alias:
    %empty                              { $$ = nullptr; }
  | name                                { $$ = $1; }
  | AS name                             { $$ = $2; }
    ;

opt_from:
    %empty                              { $$ = nullptr; }
  | FROM from_list opt_where            {
                                            $$ = mk<FROM_CLAUSE_NODE>(ph, NODE_FROM_CLAUSE);
                                            $$->from = $2; $$->where = $3;
                                        }
    ;

opt_where:
    %empty                              { $$ = nullptr; }
  | WHERE condition                     { $$ = $2; }
    ;

opt_group_by:
    %empty                              { $$ = nullptr; }
  | GROUP BY expr_list                  { $$ = $3; }
    ;

opt_having:
    %empty                              { $$ = nullptr; }
  | HAVING condition                    { $$ = $2; }
    ;

opt_order_by:
    %empty                              { $$ = nullptr; }
  | ORDER BY order_list                 { $$ = $3; }
    ;

order_list:
    order_item                          { $$ = list_new(ph, $1); }
  | order_list ',' order_item           { $$ = list_add(ph, $1, $3); }
    ;

order_item:
    expr opt_asc_desc                   {
                                            ORDER_ITEM_NODE* o = mk<ORDER_ITEM_NODE>(ph, NODE_ORDER_ITEM);
                                            o->expr = $1; o->direction = $2; $$ = N(o);
                                        }
    ;

opt_column_refs:
    %empty                              { $$ = nullptr; }
  | column_ref_list                     { $$ = $1; }
    ;

column_ref_list:
    column_ref                          { $$ = list_new(ph, $1); }
  | column_ref_list ',' column_ref      { $$ = list_add(ph, $1, $3); }
    ;

from_list:
    table_ref                           { $$ = list_new(ph, $1); }
  | from_list ',' table_ref             { $$ = list_add(ph, $1, $3); }
    ;

table_ref:
    table_primary                       { $$ = $1; }
  | joined_table                        { $$ = table_ref(ph, nullptr, nullptr, $1, nullptr); }
    ;

table_primary:
    table_name opt_corr                 { $$ = table_ref(ph, $1, $2, nullptr, nullptr); }
  | '(' query ')' opt_corr              { $$ = table_ref(ph, nullptr, $4, nullptr, $2); }
  | '(' joined_table ')'                { $$ = table_ref(ph, nullptr, nullptr, $2, nullptr); }
  | ESC_OJ joined_table '}'             { $$ = table_ref(ph, nullptr, nullptr, $2, nullptr); }
    ;

joined_table:
    table_ref join_type table_primary join_spec { $$ = joined_table(ph, $1, 0, $2, $3, $4); }
  | table_ref NATURAL join_type table_primary   { $$ = joined_table(ph, $1, 1, $3, $4, nullptr); }
    ;

join_type:
    JOIN                                { $$ = join_type(ph, JOIN_INNER_OR_LEFT, JOIN_IS_INNER); }
  | INNER JOIN                          { $$ = join_type(ph, JOIN_INNER_OR_LEFT, JOIN_IS_INNER); }
  | LEFT opt_outer JOIN                 { $$ = join_type(ph, JOIN_INNER_OR_LEFT, JOIN_IS_OUTER); }
  | RIGHT opt_outer JOIN                { $$ = join_type(ph, JOIN_RIGHT, JOIN_IS_OUTER); }
  | FULL opt_outer JOIN                 { $$ = join_type(ph, JOIN_FULL, JOIN_IS_OUTER); }
    ;

opt_outer: %empty | OUTER ;

join_spec:
    ON condition                        { $$ = mk<JOIN_SPEC_NODE>(ph, NODE_JOIN_SPEC); $$->on = $2; }
  | USING paren_name_list               { $$ = mk<JOIN_SPEC_NODE>(ph, NODE_JOIN_SPEC); $$->using_columns = $2; }
    ;

opt_corr:
    %empty                              { $$ = nullptr; }
  | name                                { $$ = $1; }
  | AS name                             { $$ = $2; }
    ;

/* ---- Names ---- */

name:
    IDENT                               { $$ = ident(ph, $1, 0); }
  | DELIM_IDENT                         { $$ = ident(ph, $1, 1); }
  | BRACKET_IDENT                       { $$ = ident(ph, $1, 0); }
    ;

qualifier:
    QUALIFIER                           { $$ = ident(ph, $1, 0); }
  | DELIM_QUALIFIER                     { $$ = ident(ph, $1, 1); }
  | BRACKET_QUALIFIER                   { $$ = ident(ph, $1, 0); }
    ;

path_prefix:
    qualifier                           { $$ = list_new(ph, $1); }
  | path_prefix qualifier               { $$ = list_add(ph, $1, $2); }
  | path_prefix '.'                     { $$ = list_add(ph, $1, nullptr); }
    ;

name_path:
    name                                { $$ = list_new(ph, $1); }
  | path_prefix name                    { $$ = list_add(ph, $1, $2); }
    ;

table_name:
    name_path                           { $$ = table_name(ph, $1); }
    ;

column_ref:
    name_path                           { $$ = N(column_ref(ph, $1)); }
    ;

name_list:
    name                                { $$ = list_new(ph, $1); }
  | name_list ',' name                  { $$ = list_add(ph, $1, $3); }
    ;

paren_name_list:
    '(' name_list ')'                   { $$ = $2; }
    ;

opt_paren_names:
    %empty                              { $$ = nullptr; }
  | paren_name_list                     { $$ = $1; }
    ;

/* ---- Conditions ---- */

condition:
    cond_term                           { $$ = $1; }
  | cond_term OR condition              { $$ = op(ph, OPC_OR, OP_NONE, $1, $3); }
    ;

cond_term:
    cond_factor                         { $$ = $1; }
  | cond_factor AND cond_term           { $$ = op(ph, OPC_AND, OP_NONE, $1, $3); }
    ;

cond_factor:
    NOT cond_factor                     { $$ = negate(ph, $2); }
  | predicate                           { $$ = $1; }
  | '(' condition ')'                   { $$ = $2; }
    ;

predicate:
    expr comp_op expr                   { $$ = op(ph, OPC_OPERATOR, $2, $1, $3); }
  | expr comp_op '(' query ')'          { $$ = op(ph, OPC_OPERATOR, $2, $1, N($4)); }
  | expr comp_op quantifier '(' query ')' {
                                            QUANTIFIED_NODE* q = mk<QUANTIFIED_NODE>(ph, NODE_QUANTIFIED);
                                            q->expr = $1; q->comparison = $2; q->quantifier = $3; q->query = $5;
                                            $$ = N(q);
                                        }
  | expr opt_not BETWEEN expr AND expr  { $$ = between(ph, $1, $4, $6, $2); }
  | expr opt_not IN '(' expr_list ')'   { $$ = in_list(ph, $1, $5, $2); }
  | expr opt_not IN '(' query ')'       {
                                            IN_QUERY_NODE* in = mk<IN_QUERY_NODE>(ph, NODE_IN_QUERY);
                                            in->expr = $1; in->negated = $2; in->query = $5; $$ = N(in);
                                        }
  | expr opt_not LIKE like_pattern opt_escape {
                                            LIKE_NODE* l = mk<LIKE_NODE>(ph, NODE_LIKE);
                                            l->expr = $1; l->negated = $2; l->pattern = $4; l->escape = $5;
                                            $$ = N(l);
                                        }
  | expr IS opt_not NULL                {
                                            IS_NULL_NODE* n = mk<IS_NULL_NODE>(ph, NODE_IS_NULL);
                                            n->expr = $1; n->negated = $3; $$ = N(n);
                                        }
  | EXISTS '(' query ')'                {
                                            EXISTS_NODE* e = mk<EXISTS_NODE>(ph, NODE_EXISTS);
                                            e->query = $3; $$ = N(e);
                                        }
  | row_ctor OVERLAPS row_ctor          { $$ = overlaps(ph, $1, $3); }
    ;

row_ctor:
    '(' expr ',' expr_list ')'          { $$ = list_new(ph, $2); for (void* i : ListItems($4->list)) list_add(ph, $$, i); }
    ;

opt_not:
    %empty                              { $$ = 0; }
  | NOT                                 { $$ = 1; }
    ;

comp_op:
    '='                                 { $$ = OP_EQ; }
  | NE                                  { $$ = OP_NE; }
  | '<'                                 { $$ = OP_LT; }
  | '>'                                 { $$ = OP_GT; }
  | LE                                  { $$ = OP_LE; }
  | GE                                  { $$ = OP_GE; }
    ;

quantifier:
    ALL                                 { $$ = QC_ALL; }
  | ANY                                 { $$ = QC_ANY; }
  | SOME                                { $$ = QC_SOME; }
    ;

like_pattern:
    STRING                              { $$ = literal(ph, 3, $1); }
  | '?'                                 { $$ = param(ph); }
  | USER                                { $$ = literal(ph, 2, nullptr); }
    ;

opt_escape:
    %empty                              { $$ = nullptr; }
  | ESCAPE escape_char                  { $$ = $2; }
  | ESC_ESCAPE STRING '}'               { $$ = literal(ph, 3, $2); }   /* ODBC's own form */
    ;

escape_char:
    like_pattern                        { $$ = $1; }
  | ESC_ESCAPE STRING '}'               { $$ = literal(ph, 3, $2); }
    ;

/* ---- Value expressions ---- */

expr_list:
    expr                                { $$ = list_new(ph, $1); }
  | expr_list ',' expr                  { $$ = list_add(ph, $1, $3); }
    ;

expr:
    expr '+' term                       { $$ = op(ph, OPC_OPERATOR, OP_ADD, $1, $3); }
  | expr '-' term                       { $$ = op(ph, OPC_OPERATOR, OP_SUB, $1, $3); }
  | expr CONCAT term                    { $$ = op(ph, OPC_OPERATOR, OP_CONCAT, $1, $3); }
  | term                                { $$ = $1; }
    ;

term:
    term '*' factor                     { $$ = op(ph, OPC_OPERATOR, OP_MUL, $1, $3); }
  | term '/' factor                     { $$ = op(ph, OPC_OPERATOR, OP_DIV, $1, $3); }
  | factor                              { $$ = $1; }
    ;

factor:
    '+' factor                          { $$ = $2; }
  | '-' factor                          { $$ = op(ph, OPC_OPERATOR, OP_NEG, nullptr, $2); }
  | primary                             { $$ = $1; }
    ;

primary:
    literal                             { $$ = $1; }
  | column_ref                          { $$ = $1; }
  | path_prefix '*'                     { $$ = wildcard(ph, $1); }
  | '?'                                 { $$ = param(ph); }
  | function_call                       { $$ = $1; }
  | set_function                        { $$ = $1; }
  | '(' expr ')'                        { $$ = $2; }
  | case_expr                           { $$ = $1; }
  | NULLIF '(' expr ',' expr ')'        {
                                            NULLIF_NODE* n = mk<NULLIF_NODE>(ph, NODE_NULLIF);
                                            n->first = $3; n->second = $5; $$ = N(n);
                                        }
  | COALESCE '(' expr_list ')'          {
                                            COALESCE_NODE* c = mk<COALESCE_NODE>(ph, NODE_COALESCE);
                                            c->args = $3; $$ = N(c);
                                        }
  | IIF '(' condition ',' expr ',' expr ')' { $$ = iif(ph, $3, 1, $5, $7); }
  | IIF '(' expr ',' expr ',' expr ')'  { $$ = iif(ph, $3, 0, $5, $7); }
  | CAST '(' expr AS cast_type ')'      { $$ = cast(ph, $3, $5); }
  | CAST '(' NULL AS cast_type ')'      { $$ = cast(ph, nullptr, $5); }
  | CONVERT '(' cast_type ',' expr ')'  { $$ = cast(ph, $5, $3); }
  | CONVERT '(' cast_type ',' expr ',' expr ')' { $$ = cast(ph, $5, $3); }
    ;

case_expr:
    CASE expr when_list opt_else END    { $$ = case_node(ph, $2, $3, $4); }
  | CASE searched_when_list opt_else END { $$ = case_node(ph, nullptr, $2, $3); }
    ;

when_list:
    WHEN expr THEN expr                 { $$ = list_new(ph, when_node(ph, $2, $4)); }
  | when_list WHEN expr THEN expr       { $$ = list_add(ph, $1, when_node(ph, $3, $5)); }
    ;

searched_when_list:
    WHEN condition THEN expr            { $$ = list_new(ph, when_node(ph, $2, $4)); }
  | searched_when_list WHEN condition THEN expr { $$ = list_add(ph, $1, when_node(ph, $3, $5)); }
    ;

opt_else:
    %empty                              { $$ = nullptr; }
  | ELSE expr                           { $$ = $2; }
    ;

literal:
    STRING opt_collate                  { $$ = literal(ph, 3, $1); }
  | BITSTRING                           { $$ = literal(ph, 4, $1); }
  | HEXSTRING                           { $$ = literal(ph, 5, $1); }
  | TRUE                                { $$ = literal(ph, 14, "1"); }
  | YES                                 { $$ = literal(ph, 14, "1"); }
  | FALSE                               { $$ = literal(ph, 14, nullptr); }
  | NO                                  { $$ = literal(ph, 14, nullptr); }
  | ESC_D STRING '}'                    { $$ = literal(ph, 6, $2); }
  | DATE STRING                         { $$ = literal(ph, 6, $2); }
  | ESC_T STRING '}'                    { $$ = literal(ph, 7, $2); }
  | TIME STRING                         { $$ = literal(ph, 7, $2); }
  | ESC_TS STRING '}'                   { $$ = literal(ph, 8, $2); }
  | TIMESTAMP STRING                    { $$ = literal(ph, 8, $2); }
  | HASHDATE                            { $$ = literal(ph, 13, $1); }
  | INTERVAL_LIT INTERVAL_STRING interval_qualifier { $$ = interval_literal(ph, ' ', $2, $3); }
  | INTERVAL_LIT '+' INTERVAL_STRING interval_qualifier { $$ = interval_literal(ph, '+', $3, $4); }
  | INTERVAL_LIT '-' INTERVAL_STRING interval_qualifier { $$ = interval_literal(ph, '-', $3, $4); }
  | ESC_INTERVAL INTERVAL_STRING interval_qualifier '}' { $$ = interval_literal(ph, ' ', $2, $3); }
  | ESC_INTERVAL '+' INTERVAL_STRING interval_qualifier '}' { $$ = interval_literal(ph, '+', $3, $4); }
  | ESC_INTERVAL '-' INTERVAL_STRING interval_qualifier '}' { $$ = interval_literal(ph, '-', $3, $4); }
  | UINT                                { $$ = number(ph, $1, nullptr); }
  | UINT '.'                            { $$ = number(ph, $1, ""); }
  | '.' UINT                            { $$ = number(ph, "0", $2); }
  | UINT '.' UINT                       { $$ = number(ph, $1, $3); }
  | APPROXNUM                           { $$ = approx(ph, $1); }
  | CURRENT_DATE                        { $$ = current(ph, 12, 0); }
  | CURRENT DATE                        { $$ = current(ph, 12, 0); }
  | CURRENT_TIME opt_paren_uint         { $$ = current(ph, 11, $2); }
  | CURRENT TIME opt_paren_uint         { $$ = current(ph, 11, $3); }
  | CURRENT_TIMESTAMP opt_paren_uint    { $$ = current(ph, 10, $2); }
  | CURRENT TIMESTAMP opt_paren_uint    { $$ = current(ph, 10, $3); }
  | USER                                { $$ = literal(ph, 2, nullptr); }
  | CURRENT_USER                        { $$ = literal(ph, 2, nullptr); }
  | AT_IDENTITY                         { $$ = literal(ph, 15, nullptr); }
    ;

opt_collate:
    %empty
  | COLLATE name
    ;

/* ---- Functions ---- */

function_call:
    IDENT '(' opt_args ')'              { $$ = function_call(ph, $1, $3); }
  | ESC_FN IDENT '(' opt_args ')' '}'   { $$ = function_call(ph, $2, $4); }
  | keyword_function '(' opt_args ')'   { $$ = function_call(ph, $1, $3); }
  | LEFT '$' '(' opt_args ')'           { $$ = function_call(ph, "LEFT", $4); }
  | RIGHT '$' '(' opt_args ')'          { $$ = function_call(ph, "RIGHT", $4); }
  | CHAR_LENGTH '(' expr ')'            { $$ = syntax_function(ph, FN_CHAR_LENGTH_SYNTAX, $3, nullptr, nullptr); }
  | CHARACTER_LENGTH '(' expr ')'       { $$ = syntax_function(ph, FN_CHAR_LENGTH_SYNTAX, $3, nullptr, nullptr); }
  | OCTET_LENGTH '(' expr ')'           { $$ = syntax_function(ph, FN_OCTET_LENGTH_SYNTAX, $3, nullptr, nullptr); }
  | BIT_LENGTH '(' expr ')'             { $$ = syntax_function(ph, FN_BIT_LENGTH_SYNTAX, $3, nullptr, nullptr); }
  | LOWER '(' expr ')'                  { $$ = syntax_function(ph, FN_LOWER_SYNTAX, $3, nullptr, nullptr); }
  | UPPER '(' expr ')'                  { $$ = syntax_function(ph, FN_UPPER_SYNTAX, $3, nullptr, nullptr); }
  | POSITION '(' expr IN expr ')'       { $$ = syntax_function(ph, FN_POSITION_SYNTAX, $3, $5, nullptr); }
  | SUBSTRING '(' expr FROM expr ')'    { $$ = syntax_function(ph, FN_SUBSTRING_SYNTAX, $3, $5, nullptr); }
  | SUBSTRING '(' expr FROM expr FOR expr ')' { $$ = syntax_function(ph, FN_SUBSTRING_SYNTAX, $3, $5, $7); }
  | TRIM '(' trim_side trim_char FROM expr ')' { $$ = trim_spec(ph, $3, $4, $6); }
  | TRIM '(' trim_side FROM expr ')'    { $$ = trim_spec(ph, $3, nullptr, $5); }
  | TRIM '(' trim_side expr ')'         { $$ = trim_spec(ph, $3, nullptr, $4); }
  | TRIM '(' trim_char FROM expr ')'    { $$ = trim_spec(ph, TRIM_DEFAULT, $3, $5); }
  | TRIM '(' FROM expr ')'              { $$ = trim_spec(ph, TRIM_DEFAULT, nullptr, $4); }
  | TRIM '(' expr ')'                   { $$ = trim_spec(ph, TRIM_DEFAULT, nullptr, $3); }
    ;

keyword_function:
    CHAR                                { $$ = const_cast<char*>("CHAR"); }
  | YEAR                                { $$ = const_cast<char*>("YEAR"); }
  | MONTH                               { $$ = const_cast<char*>("MONTH"); }
  | HOUR                                { $$ = const_cast<char*>("HOUR"); }
  | MINUTE                              { $$ = const_cast<char*>("MINUTE"); }
  | SECOND                              { $$ = const_cast<char*>("SECOND"); }
  | INSERT                              { $$ = const_cast<char*>("INSERT"); }
  | LEFT                                { $$ = const_cast<char*>("LEFT"); }
  | RIGHT                               { $$ = const_cast<char*>("RIGHT"); }
    ;

trim_side:
    LEADING                             { $$ = TRIM_LEADING; }
  | TRAILING                            { $$ = TRIM_TRAILING; }
  | BOTH                                { $$ = TRIM_BOTH; }
    ;

trim_char:
    STRING                              { $$ = literal(ph, 3, $1); }
  | '?'                                 { $$ = param(ph); }
    ;

opt_args:
    %empty                              { $$ = nullptr; }
  | args                                { $$ = $1; }
    ;

args:
    expr_list                           { $$ = $1; }
  | expr FROM expr                      { $$ = list_add(ph, list_new(ph, $1), $3); }
  | datetime_field FROM expr            { $$ = list_add(ph, list_new(ph, field_literal(ph, $1)), $3); }
  | expr IN expr                        { $$ = list_add(ph, list_new(ph, $1), $3); }
    ;

datetime_field:
    YEAR                                { $$ = 0; }
  | MONTH                               { $$ = 1; }
  | HOUR                                { $$ = 3; }
  | MINUTE                              { $$ = 4; }
  | SECOND                              { $$ = 5; }
    ;

set_function:
    COUNT '(' '*' ')'                   { $$ = set_function(ph, SF_COUNT_STAR, 0, nullptr); }
  | COUNT '(' opt_all_distinct expr ')' { $$ = set_function(ph, SF_COUNT, $3, $4); }
  | set_fn '(' opt_all_distinct expr ')' { $$ = set_function(ph, $1, $3, $4); }
  | FIRST '(' expr ')'                  { $$ = set_function(ph, SF_FIRST, 0, $3); }
  | LAST '(' expr ')'                   { $$ = set_function(ph, SF_LAST, 0, $3); }
    ;

set_fn:
    MAX                                 { $$ = SF_MAX; }
  | MIN                                 { $$ = SF_MIN; }
  | SUM                                 { $$ = SF_SUM; }
  | AVG                                 { $$ = SF_AVG; }
    ;

opt_all_distinct:
    %empty                              { $$ = 0; }
  | ALL                                 { $$ = 0; }
  | DISTINCT                            { $$ = 1; }
    ;

%%

// A query opened by a parenthesis where the grammar takes none (a scalar
// sub-query used as a value) is refused by name rather than as a bare syntax
// error, saying where sub-queries are accepted.
void sql92error(PARSE_HANDLE* ph, void*, const char* message) {
    if (ph->token_kind == TK_SELECT && ph->previous_kind == '(') {
        sql92_set_error(ph, ph->in_select_list
                                ? "Sub-query not accepted as a column of a select list, nor inside one; sub-queries "
                                  "are accepted in conditions (IN, EXISTS, ANY/ALL, the right side of a comparison)"
                                : "Sub-query not accepted as a value here; sub-queries are accepted in conditions "
                                  "(IN, EXISTS, ANY/ALL, the right side of a comparison), in FROM, and as the whole "
                                  "value of an UPDATE's SET item");
        return;
    }
    sql92_set_error(ph, message);
}
