// Driver information: SQLGetInfo from one fixed table (the data source name
// and the user name come from the connection's attributes), SQLGetFunctions
// from the list of supported functions.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "frame/connect.h"
#include "frame/handles.h"
#include "frame/wide.h"
#include "support/connattr.h"
#include "support/strcopy.h"

namespace {

// SHORT and LONG take their answer from InfoAnswer::number, TEXT from InfoAnswer::text, and
// DSN_NAME, USER_NAME and DRIVER_FILE find theirs when asked. WRITE_BACK stores nothing in the
// caller's buffer. wide_info_answer treats every kind it does not name as text, so a new numeric
// kind must be added to its test as well as to the switch in _SQLGetInfo.
enum AnswerKind { TEXT, SHORT, LONG, DSN_NAME, USER_NAME, WRITE_BACK, DRIVER_FILE };

// One row of the answers table. A row fills the member its kind reads and leaves the other at 0 or
// nullptr.
struct InfoAnswer {
    // The search key of find_answer: rows must ascend by it, with no value twice.
    uint16_t type;
    AnswerKind kind;
    // Read for SHORT and LONG only. A SHORT row is cut to 16 bits when answered, so its number
    // must not exceed 65535.
    uint32_t number;
    // Read for TEXT only. A nullptr here would be answered as an empty string.
    const char* text;
};

// The pieces join into one string, so each piece but the last must end with its comma; without it
// the words on either side of the break would merge into one. This is the longest text of the
// table and must fit the scratch buffer of wide_info_answer.
constexpr const char* KEYWORDS =
    "ADD,ALL,ALTER,AND,ANY,AS,ASC,AUTHORIZATION,AUTO_INCREMENT,AVG,BETWEEN,BIGINT,BINARY,BIT,BIT_LENGTH,BOTH,BY,"
    "CASCADE,CASE,CAST,CHAR,CHARACTER,CHARACTER_LENGTH,CHAR_LENGTH,CHECK,COALESCE,COLUMN,COMMITCOUNT,CREATE,"
    "CURRENT,CURRENT_DATE,CURRENT_TIME,CURRENT_TIMESTAMP,CURRENT_USER,DATETIME,DAY,DEC,DECIMAL,DEFAULT,DELETE,"
    "DESC,DISTINCT,DOUBLE,DROP,ELSE,END,ESCAPE,EXISTS,FIRST,FLOAT,FOR,FOREIGN,FROM,FULL,GRANT,GROUP,HAVING,HOUR,"
    "IDENTITY,IN,INDEX,INNER,INSERT,INT,INTEGER,INTERVAL,INTO,IS,JOIN,KEY,LEADING,LEFT,LIKE,LONG,LONGBLOB,MAX,"
    "MEDIUMBLOB,MIDDLEINT,MIN,MINUTE,MONTH,NATURAL,NO,NOT,NULL,NULLIF,NUMERIC,OCTET_LENGTH,OF,ON,OPTION,OR,ORDER,"
    "OUTER,OVERLAPS,POSITION,PRECISION,PRIMARY,PRIVILEGES,PUBLIC,REAL,REFERENCES,REVOKE,RIGHT,ROLLBACK,SECOND,"
    "SELECT,SET,SMALLINT,SIGNED,SUBSTRING,SUM,TABLE,TEXT,THEN,TIME,TIMESTAMP,TINYBLOB,TINYINT,TO,TRAILING,TRIM,"
    "UNSIGNED,UNION,UNIQUE,UPDATE,UPPER,USER,USING,VALUE,VALUES,VARBINARY,VARCHAR,VARYING,VIEW,WHEN,WHERE,WITH,"
    "WORK,YEAR";

// Shared by types 7, 10 and 18, which therefore change together. ODBC expects versions to begin in
// the form ##.##.####, so the leading zeros matter.
constexpr const char* VERSION = "01.00.0017";

// What each cursor type offers. Forward-only: fetching forward, and a
// positioned UPDATE of a SELECT ... FOR UPDATE (a positioned DELETE is
// refused). Static and keyset-driven: every fetch orientation, SQLSetPos and
// SQLBulkOperations' SQL_ADD; a keyset also takes row locks. Dynamic
// cursors are never given (a keyset-driven or static one is instead).
// Positioned changes find their row by its key, so each changes one row.
constexpr uint32_t kForwardOnly1 = SQL_CA1_NEXT | SQL_CA1_POSITIONED_UPDATE | SQL_CA1_SELECT_FOR_UPDATE;
// Each level includes the one before it, so a bit added to kForwardOnly1 is also announced for
// static and keyset-driven cursors (types 146, 167 and 150).
constexpr uint32_t kStatic1 = kForwardOnly1 | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE | SQL_CA1_BOOKMARK |
                              SQL_CA1_LOCK_NO_CHANGE | SQL_CA1_POS_POSITION | SQL_CA1_POS_UPDATE |
                              SQL_CA1_POS_DELETE | SQL_CA1_POS_REFRESH | SQL_CA1_BULK_ADD;
// Only the keyset-driven cursor adds the bits for taking and releasing row locks;
// SQL_CA1_LOCK_NO_CHANGE, which asks for no change of lock, is already in the static set.
constexpr uint32_t kKeyset1 = kStatic1 | SQL_CA1_LOCK_EXCLUSIVE | SQL_CA1_LOCK_UNLOCK;
// SQL_ATTR_MAX_ROWS limits queries and catalog results (a catalog result is
// never keyset-driven). A static cursor shows no change made after its
// execution; a keyset-driven one shows updates, and a deleted row as a hole.
constexpr uint32_t kAnyCursor2 = SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_MAX_ROWS_SELECT | SQL_CA2_SIMULATE_UNIQUE;
// Announces locking but no optimistic concurrency, the reverse of kStatic2.
constexpr uint32_t kForwardOnly2 = kAnyCursor2 | SQL_CA2_LOCK_CONCURRENCY | SQL_CA2_MAX_ROWS_CATALOG;
// Compares values instead of locking, in line with kStatic1, which has no exclusive-lock bit.
constexpr uint32_t kStatic2 = kAnyCursor2 | SQL_CA2_OPT_VALUES_CONCURRENCY | SQL_CA2_MAX_ROWS_CATALOG;
// Offers both ways of concurrency. SQL_CA2_MAX_ROWS_CATALOG is left out because a catalog result
// never has this cursor type.
constexpr uint32_t kKeyset2 =
    kAnyCursor2 | SQL_CA2_LOCK_CONCURRENCY | SQL_CA2_OPT_VALUES_CONCURRENCY | SQL_CA2_SENSITIVITY_UPDATES;
// The answer for type 80. It has no positioned-delete bit and must agree with the positioned bits
// of kForwardOnly1, since an application may consult either answer.
constexpr uint32_t kPositioned = SQL_PS_POSITIONED_UPDATE | SQL_PS_SELECT_FOR_UPDATE;
// The answer for type 43: the union of the concurrency bits in the three cursor masks above, 1 + 2
// + 8 = 11. Row-version concurrency (4) is in none of them and so is absent here too.
constexpr uint32_t kScrollConcurrency = SQL_SCCO_READ_ONLY | SQL_SCCO_LOCK | SQL_SCCO_OPT_VALUES;

// Every answer of SQLGetInfo, sorted by information type. The server keeps
// no transactions: SQL_TXN_CAPABLE (46) is SQL_TC_NONE, so there is no
// default isolation level (26) and none to choose (72), and a commit leaves
// cursors as they are (23, 24: SQL_CB_PRESERVE).
constexpr InfoAnswer answers[] = {
    {0, SHORT, 0, nullptr},        {1, SHORT, 0, nullptr},        {2, DSN_NAME, 0, nullptr},
    {5, WRITE_BACK, 0, nullptr},   {6, DRIVER_FILE, 0, nullptr}, {7, TEXT, 0, VERSION},
    {8, LONG, 191, nullptr},       {9, SHORT, 1, nullptr},        {10, TEXT, 0, VERSION},
    {11, TEXT, 0, "N"},            {12, SHORT, 0, nullptr},       {13, TEXT, 0, "Sugar"},
    {14, TEXT, 0, "\\"},           {15, SHORT, 2, nullptr},       {16, TEXT, 0, "KW"},
    {17, TEXT, 0, "Tavelin Marlpit Driver"}, {18, TEXT, 0, VERSION}, {19, TEXT, 0, "Y"},
    {20, TEXT, 0, "N"},            {21, TEXT, 0, "N"},            {22, SHORT, 0, nullptr},
    {23, SHORT, 2, nullptr},       {24, SHORT, 2, nullptr},       {25, TEXT, 0, "N"},
    {26, LONG, 0, nullptr},        {27, TEXT, 0, "Y"},            {28, SHORT, 4, nullptr},
    {29, TEXT, 0, "\""},           {30, SHORT, 64, nullptr},      {31, SHORT, 64, nullptr},
    {32, SHORT, 25, nullptr},      {33, SHORT, 0, nullptr},       {34, SHORT, 16, nullptr},
    {35, SHORT, 64, nullptr},      {36, TEXT, 0, "Y"},            {37, TEXT, 0, "N"},
    {38, TEXT, 0, "Y"},            {39, TEXT, 0, "SCHEMA"},       {40, TEXT, 0, "QUERY"},
    {41, TEXT, 0, "."},            {42, TEXT, 0, "DATABASE"},     {43, LONG, kScrollConcurrency, nullptr},
    {44, LONG, 19, nullptr},       {45, TEXT, 0, "table"},        {46, SHORT, 0, nullptr},
    {47, USER_NAME, 0, nullptr},   {48, LONG, 3, nullptr},        {49, LONG, 16777215, nullptr},
    {50, LONG, 16777215, nullptr}, {51, LONG, 7, nullptr},        {52, LONG, 2097151, nullptr},
    {53, LONG, 16547839, nullptr}, {54, LONG, 16777215, nullptr}, {55, LONG, 16547839, nullptr},
    {56, LONG, 16777215, nullptr}, {57, LONG, 15109889, nullptr}, {58, LONG, 16547839, nullptr},
    {59, LONG, 16547839, nullptr}, {60, LONG, 16547839, nullptr}, {61, LONG, 16547839, nullptr},
    {62, LONG, 16777215, nullptr}, {63, LONG, 16547839, nullptr}, {64, LONG, 16547839, nullptr},
    {65, LONG, 16547839, nullptr}, {66, LONG, 15142657, nullptr}, {67, LONG, 15175425, nullptr},
    {68, LONG, 14970367, nullptr}, {69, LONG, 16777215, nullptr}, {70, LONG, 16777215, nullptr},
    {71, LONG, 16777215, nullptr}, {72, LONG, 0, nullptr},        {73, TEXT, 0, "Y"},
    {74, SHORT, 2, nullptr},       {75, SHORT, 1, nullptr},       {76, LONG, 0, nullptr},
    {77, TEXT, 0, "03.51"},        {78, LONG, 7, nullptr},        {79, LONG, 31, nullptr},
    {80, LONG, kPositioned, nullptr},        {81, LONG, 11, nullptr},       {82, LONG, 18, nullptr},
    {83, LONG, 0, nullptr},        {84, SHORT, 0, nullptr},       {85, SHORT, 0, nullptr},
    {86, LONG, 0, nullptr},        {87, TEXT, 0, "Y"},            {88, SHORT, 3, nullptr},
    {89, TEXT, 0, KEYWORDS},       {90, TEXT, 0, "N"},            {91, LONG, 1, nullptr},
    {92, LONG, 1, nullptr},        {93, SHORT, 4, nullptr},       {94, TEXT, 0, " $"},
    {95, LONG, 31, nullptr},       {96, LONG, 3, nullptr},        {97, SHORT, 0, nullptr},
    {98, SHORT, 10, nullptr},      {99, SHORT, 0, nullptr},       {100, SHORT, 0, nullptr},
    {101, SHORT, 0, nullptr},      {102, LONG, 83, nullptr},      {103, TEXT, 0, "N"},
    {104, LONG, 0, nullptr},       {105, LONG, 0, nullptr},   {106, SHORT, 0, nullptr},
    {107, SHORT, 64, nullptr},     {108, LONG, 255, nullptr},     {109, LONG, 511, nullptr},
    {110, LONG, 511, nullptr},     {111, TEXT, 0, "N"},           {112, LONG, 255, nullptr},
    {113, TEXT, 0, "Y"},           {114, SHORT, 1, nullptr},      {115, LONG, 127, nullptr},
    {116, SHORT, 1, nullptr},      {117, LONG, 0, nullptr},       {118, LONG, 1, nullptr},
    {119, LONG, 65535, nullptr},   {120, LONG, 0, nullptr},       {121, LONG, 0, nullptr},
    {122, LONG, 16777215, nullptr}, {123, LONG, 15494937, nullptr}, {124, LONG, 15494937, nullptr},
    {125, LONG, 16777215, nullptr}, {126, LONG, 16777215, nullptr}, {127, LONG, 0, nullptr},
    {128, LONG, 0, nullptr},       {129, LONG, 0, nullptr},       {130, LONG, 0, nullptr},
    {131, LONG, 0, nullptr},       {132, LONG, 0, nullptr},       {133, LONG, 0, nullptr},
    {134, LONG, 0, nullptr},       {136, LONG, 0, nullptr},       {137, LONG, 0, nullptr},
    {138, LONG, 0, nullptr},       {139, LONG, 0, nullptr},       {140, LONG, 0, nullptr},
    {141, LONG, 0, nullptr},       {142, LONG, 0, nullptr},       {143, LONG, 0, nullptr},
    {144, LONG, 0, nullptr},   {145, LONG, 0, nullptr},   {146, LONG, kForwardOnly1, nullptr},
    {147, LONG, kForwardOnly2, nullptr},       {148, LONG, 0, nullptr},       {149, LONG, 4939878, nullptr},
    {150, LONG, kKeyset1, nullptr},   {151, LONG, kKeyset2, nullptr},   {152, LONG, 2, nullptr},
    {153, LONG, 2, nullptr},       {154, LONG, 2, nullptr},       {155, LONG, 7, nullptr},
    {156, LONG, 15, nullptr},      {157, LONG, 15, nullptr},      {158, LONG, 8176, nullptr},
    {159, LONG, 63, nullptr},      {160, LONG, 16007, nullptr},   {161, LONG, 472, nullptr},
    {162, LONG, 32160, nullptr},   {163, LONG, 15, nullptr},      {164, LONG, 239, nullptr},
    {165, LONG, 15, nullptr},      {166, LONG, 0, nullptr},       {167, LONG, kStatic1, nullptr},
    {168, LONG, kStatic2, nullptr},   {169, LONG, 127, nullptr},     {170, LONG, 0, nullptr},
    {172, LONG, 7, nullptr},       {10000, TEXT, 0, "1994"},      {10001, LONG, 0, nullptr},
    {10002, TEXT, 0, "Y"},         {10003, TEXT, 0, "Y"},         {10004, TEXT, 0, "ISO 8859-1"},
    {10005, SHORT, 64, nullptr},   {10021, LONG, 1, nullptr},     {10022, LONG, 0, nullptr},
    {65003, LONG, 127, nullptr},
};

// SQL_DRIVER_NAME: the base name of the file the driver was loaded from
// (the object holding this function). Code linked into a program rather than
// loaded as a library (the unit tests) has no file of its own to name, and
// answers with the name the driver is built as.
std::string loaded_file_name() {
    // The answer whenever the lookup fails, yields no path, or yields a path with nothing after
    // its last slash.
    constexpr const char* kBuiltName = "libtvcrm.so";
    Dl_info info{};
    link_map* object = nullptr;
    // The address of this function identifies the object that contains it. RTLD_DL_LINKMAP also
    // asks for the link map, because dli_fname alone would give a path for the main program as
    // well; the main program is told apart by its empty l_name. The order of the tests matters:
    // object stays null when the call fails and must be checked before it is dereferenced.
    if (!dladdr1(reinterpret_cast<void*>(&loaded_file_name), &info, reinterpret_cast<void**>(&object),
                 RTLD_DL_LINKMAP) ||
        !object || !object->l_name || !*object->l_name || !info.dli_fname || !*info.dli_fname)
        return kBuiltName;
    // "/usr/lib/libtvcrm.so" gives "libtvcrm.so", and a name without a slash is used whole. A copy
    // of the library loaded under another file name answers with that name.
    const char* slash = std::strrchr(info.dli_fname, '/');
    const char* base = slash ? slash + 1 : info.dli_fname;
    return *base ? base : kBuiltName;
}

const char* driver_file_name() {
    // The static keeps the string alive, so the pointer returned stays valid after the call. It is
    // built once, on first use, and the language makes that initialisation safe when several
    // threads arrive together.
    static const std::string name = loaded_file_name();
    return name.c_str();
}

// Both the narrow and the wide call classify a type through this lookup, so they agree on which
// types exist. A null result becomes HY096.
const InfoAnswer* find_answer(SQLUSMALLINT type) {
    // The binary search relies on the order of the table: a row out of place could be missed
    // without any error.
    auto it = std::lower_bound(std::begin(answers), std::end(answers), type,
                               [](const InfoAnswer& a, SQLUSMALLINT t) { return a.type < t; });
    // lower_bound stops at the first row not below the type, which need not be a match. Type 135
    // has no row, so the search lands on 136 and the comparison turns that into nullptr; a type
    // above 65003 ends past the last row, which must be tested before it is read.
    return it != std::end(answers) && it->type == type ? it : nullptr;
}

}  // namespace

// SQLCopyDesc (1004) is exported but only refuses: it is not reported.
const SQLUSMALLINT supported_functions[70] = {
    1001, 73, 3,  4,  72, 24,   5,    1003, 6,    40, 7,    41, 8,    58,   9,    1005, 11,
    12,   59, 13, 1021, 60, 1006, 16, 1007, 17, 43, 1008, 1009, 1010, 1011, 1012, 44, 45, 1014,
    47,   61, 62, 63, 18, 67,   66,   48,   49,   19, 65,   20,   1017, 1018, 1016, 21, 1019, 68,
    1020, 52, 53, 54, 1,  2,    51,   50,   46,   10, 14,   15,   69,   64,   42,   1002, 22,
};

// Numbers are stored at their fixed size and buffer_length is ignored for them; texts are copied
// within buffer_length. A null value is accepted and leaves only the length to be reported.
// is_text, when given, tells the caller which of the two it received.
SQLRETURN _SQLGetInfo(DBC* dbc, SQLUSMALLINT info_type, SQLPOINTER value, SQLSMALLINT buffer_length,
                      SQLSMALLINT* string_length, int* is_text) {
    // Must come first: every later failure posts on dbc->diag.
    if (!dbc || node_kind(dbc) != KIND_DBC) return SQL_INVALID_HANDLE;
    // Cleared before the lookup, so an unknown type also reports no text.
    if (is_text) *is_text = 0;
    const InfoAnswer* a = find_answer(info_type);
    if (!a) {
        post_error(dbc->diag, "HY096", "Information type out of range");
        return SQL_ERROR;
    }
    const char* text = nullptr;
    switch (a->kind) {
        case SHORT:
            // Exactly two bytes are written. The application must pass a 16-bit variable for these
            // types, as a wider one would keep its old upper bytes.
            if (value) *static_cast<SQLUSMALLINT*>(value) = static_cast<SQLUSMALLINT>(a->number);
            if (string_length) *string_length = sizeof(SQLUSMALLINT);
            return SQL_SUCCESS;
        case LONG:
            // Four bytes are written here, so turning a row from SHORT to LONG changes how much of
            // the application's memory is overwritten.
            if (value) *static_cast<SQLUINTEGER*>(value) = a->number;
            if (string_length) *string_length = sizeof(SQLUINTEGER);
            return SQL_SUCCESS;
        // value is left untouched, so whatever the application placed there before the call is
        // what it reads afterwards.
        case WRITE_BACK:
            // The application's own handle is answered back to it.
            if (string_length) *string_length = sizeof(SQLUINTEGER);
            return SQL_SUCCESS;
        case TEXT: text = a->text; break;
        case DRIVER_FILE: text = driver_file_name(); break;
        // The result may be null when the connection has no such attribute; the fallback after the
        // switch covers this case and the user name alike.
        case DSN_NAME: text = get_attribute_value(dbc->attributes, "DSN"); break;
        case USER_NAME: text = get_attribute_value(dbc->attributes, "UID"); break;
    }
    if (!text) text = "";  // a connection without a data source or user name answers ""
    if (is_text) *is_text = 1;
    // Tested only after the numeric kinds have returned, so a negative length cannot fail a
    // numeric answer. With a null value no text is stored, and the length is not examined.
    if (buffer_length < 0 && value) {
        post_error(dbc->diag, "HY090", "Invalid string or buffer length");
        return SQL_ERROR;
    }
    // A non-zero result means the text did not fit. The call still succeeds, with warning 01004,
    // so callers must not take SQL_SUCCESS_WITH_INFO for a failure.
    if (copy_str_buffer(static_cast<SQLCHAR*>(value), buffer_length, string_length, text)) {
        post_warning(dbc->diag, "01004", "String data, right truncated");
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// SQLGetInfoW: numeric answers as they are, text answers as UTF-16 with
// their byte lengths.
static SQLRETURN wide_info_answer(DBC* dbc, SQLUSMALLINT info_type, SQLPOINTER value, SQLSMALLINT buffer_length,
                                  SQLSMALLINT* string_length) {
    // Looked up here only to learn the kind, before deciding whether any conversion is needed.
    const InfoAnswer* a = find_answer(info_type);
    // An unknown type is passed on so that the narrow body posts HY096. Numbers go straight into
    // the application's buffer, because converting their bytes as characters would destroy them.
    if (!a || a->kind == SHORT || a->kind == LONG || a->kind == WRITE_BACK)
        return _SQLGetInfo(dbc, info_type, value, buffer_length, string_length, nullptr);
    // This repeats the check of the narrow body, which below is given the size of scratch and
    // never sees the application's length.
    if (buffer_length < 0 && value) {
        post_error(dbc->diag, "HY090", "Invalid string or buffer length");
        return SQL_ERROR;
    }
    // Holds the narrow text with its terminator, so at most 4095 bytes of text. Its size must also
    // stay within SQLSMALLINT, the type in which it is passed on.
    char scratch[4096];
    SQLSMALLINT length = 0;
    SQLRETURN rc = _SQLGetInfo(dbc, info_type, scratch, sizeof scratch, &length, nullptr);
    if (rc != SQL_SUCCESS) return rc;
    SQLLEN full = 0;
    // The length is raised to 0 before the cast, since a negative one would become a huge size_t,
    // and is then held to 4095 so that the conversion cannot read past scratch.
    size_t n = std::min(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)), sizeof scratch - 1);
    // Truncation is judged again here against the application's buffer: the narrow call succeeded
    // with scratch and posted no warning.
    if (write_wide(value, buffer_length, false, scratch, n, &full)) {
        post_warning(dbc->diag, "01004", "String data, right truncated");
        rc = SQL_SUCCESS_WITH_INFO;
    }
    // full counts bytes, so the five characters of "table" report 10. It is capped because a
    // larger count would wrap in 16 bits: 40000 would come back as -25536.
    if (string_length) *string_length = static_cast<SQLSMALLINT>(std::min<SQLLEN>(full, 32767));
    return rc;
}

// function selects the form of the answer and with it the size the caller must provide:
// SQL_API_ODBC3_ALL_FUNCTIONS fills a bitmap of SQL_API_ODBC3_ALL_FUNCTIONS_SIZE words,
// SQL_API_ALL_FUNCTIONS an array of 100 entries, and any other value a single entry. A function
// number that is not in the list is no error; it answers SQL_FALSE.
SQLRETURN _SQLGetFunctions(DBC* dbc, SQLUSMALLINT function, SQLUSMALLINT* supported) {
    // Checked ahead of all three forms, since each of them writes through the pointer.
    if (!supported) {
        post_error(dbc->diag, "HY009", "Invalid use of null pointer");
        return SQL_ERROR;
    }
    if (function == SQL_API_ODBC3_ALL_FUNCTIONS) {
        // Bits are only ever set below, so the words must start at zero or leftovers in the
        // caller's array would read as supported functions.
        std::memset(supported, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT));
        // The upper bits of the number choose the word and the lowest four the bit: 1001 is 62 *
        // 16 + 9, so it sets bit 9 (0x200) of word 62. This is the layout that the SQL_FUNC_EXISTS
        // macro of ODBC reads.
        for (SQLUSMALLINT id : supported_functions)
            supported[id >> 4] = static_cast<SQLUSMALLINT>(supported[id >> 4] | (1u << (id & 0xF)));
    } else if (function == SQL_API_ALL_FUNCTIONS) {
        // The older form has one entry per function, indexed by the number itself.
        std::memset(supported, 0, 100 * sizeof(SQLUSMALLINT));
        // Numbers from 1001 up have no entry in this form, and without the limit they would be
        // written far beyond the 100 entries.
        for (SQLUSMALLINT id : supported_functions)
            if (id < 100) supported[id] = SQL_TRUE;
    } else {
        *supported = std::find(std::begin(supported_functions), std::end(supported_functions), function) !=
                             std::end(supported_functions)
                         ? SQL_TRUE
                         : SQL_FALSE;
    }
    return SQL_SUCCESS;
}

extern "C" {

// The lambdas capture the arguments by reference, which holds because they run before this
// function returns. No is_text is requested, as the application has no parameter for it.
SQLRETURN SQL_API SQLGetInfo(SQLHDBC hdbc, SQLUSMALLINT info_type, SQLPOINTER value, SQLSMALLINT buffer_length,
                             SQLSMALLINT* string_length) {
    return traced_call("SQLGetInfo", hdbc, info_type, value, buffer_length, string_length)([&]() -> SQLRETURN {
        return call_frame<DBC>(hdbc, FrameSpec{SQL_API_SQLGETINFO, FRAME_PHASE0_ONLY, info_type}, [&](DBC* dbc) {
            return _SQLGetInfo(dbc, info_type, value, buffer_length, string_length, nullptr);
        });
    });
}

// Uses the same function number and phase flag as the narrow form, so the frame handles both
// alike; only the body differs. Changes to the frame settings belong in both.
SQLRETURN SQL_API SQLGetInfoW(SQLHDBC hdbc, SQLUSMALLINT info_type, SQLPOINTER value, SQLSMALLINT buffer_length,
                              SQLSMALLINT* string_length) {
    return traced_call("SQLGetInfoW", hdbc, info_type, value, buffer_length, string_length)([&]() -> SQLRETURN {
        return call_frame<DBC>(hdbc, FrameSpec{SQL_API_SQLGETINFO, FRAME_PHASE0_ONLY, info_type}, [&](DBC* dbc) {
            return wide_info_answer(dbc, info_type, value, buffer_length, string_length);
        });
    });
}

// The list is fixed, so the answer does not vary with the connection; the handle serves the frame
// and receives the diagnostic when supported is null.
SQLRETURN SQL_API SQLGetFunctions(SQLHDBC hdbc, SQLUSMALLINT function, SQLUSMALLINT* supported) {
    return traced_call("SQLGetFunctions", hdbc, function,
                       supported)([&]() -> SQLRETURN {
        return call_frame<DBC>(hdbc, FrameSpec{SQL_API_SQLGETFUNCTIONS, FRAME_PHASE1_BEFORE}, [&](DBC* dbc) {
            return _SQLGetFunctions(dbc, function, supported);
        });
    });
}

}  // extern "C"
