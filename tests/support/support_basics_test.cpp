// Pools, lists, diagnostics, connection strings and output-string copies.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "support/connattr.h"
#include "support/diag.h"
#include "support/list.h"
#include "support/pool.h"
#include "support/strcopy.h"

namespace {

// Tests memory pools, lists, diagnostic records, connection strings, bounded string copies and the
// trimming of cut UTF-8. A test that needs a pool makes its own and releases it at the end, which
// also ends the life of the list, header or attributes in it. Pools and diagnostics get a further
// run with four threads on one shared object. g_cleanups is shared state: count_cleanup raises it,
// and the pool test resets it before registering cleanups.
int g_cleanups = 0;
void count_cleanup(void*) { ++g_cleanups; }

TEST(Pool, ChildPoolsAndCleanupsGoWithTheParent) {
    MEM_HANDLE root = tv_mem_alloc_handle(nullptr);
    MEM_HANDLE child = tv_mem_alloc_handle(root);
    MEM_HANDLE grandchild = tv_mem_alloc_handle(child);
    ASSERT_TRUE(root && child && grandchild);
    g_cleanups = 0;
    tv_mem_on_release(grandchild, count_cleanup, nullptr);
    tv_mem_on_release(root, count_cleanup, nullptr);
    // The first 32-bit word holds the tag 154, and the other 15 words of the 64 bytes must be
    // zero.
    auto* node = static_cast<int32_t*>(newNode(64, 154, child));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node[0], 154);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(node[i], 0) << "newNode must zero-fill, word " << i;
    void* freed = tv_mem_alloc(child, 100);
    tv_mem_free(child, freed);
    EXPECT_EQ(tv_mem_pool_bytes(child), 64u);
    // Releasing a child first, then the root, must not release it twice (ASan).
    tv_mem_release_handle(grandchild);
    EXPECT_EQ(g_cleanups, 1);
    tv_mem_release_handle(root);
    // The root's own cleanup brings the count to 2; a second run of the grandchild's would make it
    // 3.
    EXPECT_EQ(g_cleanups, 2);
}

TEST(Pool, ConcurrentAllocationInOnePool) {
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([pool] {
            // The threads take no lock of their own, so allocating, freeing and adding or
            // releasing child pools must be guarded inside the pool.
            for (int i = 0; i < 2000; ++i) {
                void* p = tv_mem_alloc(pool, 32);
                if (i % 2) tv_mem_free(pool, p);
                MEM_HANDLE child = tv_mem_alloc_handle(pool);
                tv_mem_alloc(child, 8);
                if (i % 3 == 0) tv_mem_release_handle(child);
            }
        });
    for (auto& t : threads) t.join();
    // Odd turns free their block, so 1000 blocks of 32 bytes remain per thread, 128000 bytes in
    // total. The 8 bytes in a child pool do not count towards the parent, whether the child was
    // released or not.
    EXPECT_EQ(tv_mem_pool_bytes(pool), 4u * 1000u * 32u);
    tv_mem_release_handle(pool);
}

TEST(List, OrderPositionsAndDeletion) {
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    int a = 1, b = 2, c = 3;
    // A null pointer is an empty list, and the first append creates the list, so the returned
    // pointer must be kept.
    LIST* l = nullptr;
    EXPECT_EQ(ListCount(l), 0);
    EXPECT_EQ(ListFirst(l), nullptr);
    l = ListAppend(&b, l, pool);
    l = ListAppend(&c, l, pool);
    l = ListPrepend(&a, l, pool);
    ASSERT_EQ(ListCount(l), 3);
    std::vector<int> seen;
    for (void* item : ListItems(l)) seen.push_back(*static_cast<int*>(item));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    // ListFirst, ListLast, ListPrior and ListNext give nodes, whose item ListData fetches. ListNth
    // below gives the item itself, counted from 0.
    EXPECT_EQ(ListData(ListPrior(ListLast(l))), &b);
    EXPECT_EQ(ListNext(ListLast(l)), nullptr);
    // Deletes by node: the second one, holding 2, goes, and 1 and 3 remain for the sum of 4 below.
    l = ListDelete(l, ListNext(ListFirst(l)));
    EXPECT_EQ(ListCount(l), 2);
    EXPECT_EQ(ListNth(l, 1), &c);
    EXPECT_EQ(ListNth(l, 2), nullptr);
    int sum = 0;
    ListEnumerate(l, [](void* item, void* user) { *static_cast<int*>(user) += *static_cast<int*>(item); return 0; }, &sum);
    EXPECT_EQ(sum, 4);
    tv_mem_release_handle(pool);
}

TEST(Diagnostics, RecordsComeBackInOrderWithEveryField) {
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    DIAG_HEADER* h = CreateErrorHeader(pool, nullptr);
    SetupErrorHeader(h, 0);
    SetReturnCode(h, SQL_ERROR);
    PostError(h, 2, 0, 0, 0, 0, "ISO 9075", "HY010", "Function sequence error");
    PostError(h, 1, 0, 0, 182, 0, "ODBC 3.0", "42000", "Syntax error %s near '%s'", "x", "FROM");
    SetReturnCode(h, SQL_SUCCESS_WITH_INFO);  // never downgrades an error
    EXPECT_EQ(GetReturnCode(h), SQL_ERROR);
    // The number does not fit 32 bits, so the row count must stay 64 bits wide until
    // SQL_DIAG_ROW_COUNT returns it.
    SetErrorCount(h, 5000000000LL);

    SQLCHAR state[6], msg[64];
    SQLINTEGER native = -1;
    SQLSMALLINT len = 0;
    ASSERT_EQ(GetDiagRec(h, 1, state, &native, msg, sizeof msg, &len), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HY010");
    EXPECT_STREQ(reinterpret_cast<char*>(msg), "Function sequence error");
    EXPECT_EQ(native, 0);
    ASSERT_EQ(GetDiagRec(h, 2, state, &native, msg, sizeof msg, &len), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(msg), "Syntax error x near 'FROM'");
    EXPECT_EQ(native, 182);
    // Records count from 1. Asking past the last gives SQL_NO_DATA, while 0 is an error here,
    // although GetDiagField below takes 0 for the header fields.
    EXPECT_EQ(GetDiagRec(h, 3, state, &native, msg, sizeof msg, &len), SQL_NO_DATA);
    EXPECT_EQ(GetDiagRec(h, 0, state, &native, msg, sizeof msg, &len), SQL_ERROR);
    // A short buffer: cut, full length, 01004-style answer.
    ASSERT_EQ(GetDiagRec(h, 1, state, &native, msg, 9, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(reinterpret_cast<char*>(msg), "Function");
    EXPECT_EQ(len, 23);

    SQLINTEGER count = 0;
    ASSERT_EQ(GetDiagField(SQL_HANDLE_STMT, h, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 2);
    SQLLEN rows = 0;
    ASSERT_EQ(GetDiagField(SQL_HANDLE_STMT, h, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(rows, 5000000000LL);
    EXPECT_EQ(GetDiagField(SQL_HANDLE_DBC, h, 0, SQL_DIAG_ROW_COUNT, &rows, 0, nullptr), SQL_ERROR);
    char text[32];
    SQLSMALLINT tl;
    ASSERT_EQ(GetDiagField(SQL_HANDLE_STMT, h, 2, SQL_DIAG_CLASS_ORIGIN, text, sizeof text, &tl), SQL_SUCCESS);
    EXPECT_STREQ(text, "ODBC 3.0");
    ASSERT_EQ(GetDiagField(SQL_HANDLE_STMT, h, 1, SQL_DIAG_SUBCLASS_ORIGIN, text, sizeof text, &tl), SQL_SUCCESS);
    EXPECT_STREQ(text, "ODBC 3.0");  // HY010 is an ODBC state
    SQLINTEGER nat = 0;
    ASSERT_EQ(GetDiagField(SQL_HANDLE_STMT, h, 2, SQL_DIAG_NATIVE, &nat, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(nat, 182);
    EXPECT_EQ(GetDiagField(SQL_HANDLE_STMT, h, 3, SQL_DIAG_SQLSTATE, text, sizeof text, &tl), SQL_NO_DATA);

    // The call that prepared the header at the start also empties it for reuse, records and return
    // code alike.
    SetupErrorHeader(h, 0);
    EXPECT_EQ(DiagRecordCount(h), 0);
    EXPECT_EQ(GetReturnCode(h), SQL_SUCCESS);
    tv_mem_release_handle(pool);
}

TEST(Diagnostics, ConcurrentPosting) {
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    DIAG_HEADER* h = CreateErrorHeader(pool, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([h] {
            for (int i = 0; i < 500; ++i) PostError(h, 2, 0, 0, i, 0, "ISO 9075", "HY000", "n%d", i);
        });
    for (auto& t : threads) t.join();
    // Four threads post 500 records each. Their order across threads is left open, so the count is
    // what gets checked.
    EXPECT_EQ(DiagRecordCount(h), 2000);
    tv_mem_release_handle(pool);
}

// One row of the parser table: result is 0 for well-formed text and 1 otherwise, and the listed
// keys are looked up even after a failure.
struct ConnCase {
    const char* name;
    const char* text;
    int result;
    std::vector<std::pair<const char*, const char*>> expect;  // key, value (none: absent)
};

TEST(ConnectionString, ParseTable) {
    // Keys match without regard to case. Inside braces }} stands for one }, so {a}}b} gives a}b. A
    // failing parse keeps the pairs read before the bad one, as "DSN=x;garbage" shows.
    const std::vector<ConnCase> cases = {
        {"plain", "DSN=crm;UID=bob;PWD=secret", 0, {{"dsn", "crm"}, {"Uid", "bob"}, {"pwd", "secret"}}},
        {"braces keep ; and =", "PWD={a;b=c};uid=x", 0, {{"PWD", "a;b=c"}, {"uid", "x"}}},
        {"doubled closing brace", "pwd={a}}b};x=1", 0, {{"pwd", "a}b"}, {"x", "1"}}},
        {"empty value", "uri=;uid=u", 0, {{"uri", ""}, {"uid", "u"}}},
        {"blanks and empty pairs", " ; DSN = crm ;; ", 0, {{"dsn", "crm"}}},
        {"first value wins", "uid=a;UID=b", 0, {{"uid", "a"}}},
        {"unterminated brace", "pwd={abc", 1, {{"pwd", nullptr}}},
        {"no equals sign", "DSN=x;garbage", 1, {{"dsn", "x"}}},
        {"empty key", "=value", 1, {}},
        {"text after closing brace", "pwd={a}b;uid=c", 1, {}},
    };
    for (const auto& c : cases) {
        MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
        CONN_ATTR_LIST* l = init_con_str(pool);
        EXPECT_EQ(parse_connection_string(l, pool, c.text, SQL_NTS, 0), c.result) << c.name;
        for (auto& [k, v] : c.expect) {
            const char* got = get_attribute_value(l, k);
            if (!v)
                EXPECT_EQ(got, nullptr) << c.name << " key " << k;
            else {
                ASSERT_NE(got, nullptr) << c.name << " key " << k;
                EXPECT_STREQ(got, v) << c.name << " key " << k;
            }
        }
        tv_mem_release_handle(pool);
    }
}

TEST(ConnectionString, GenerateThenParseRoundTrips) {
    // These values contain separators, braces, or blanks at the ends, which the parser strips when
    // a value is not in braces.
    const std::vector<std::string> values = {"", "plain", "a;b", "}", "{x}", "a}}b", "=", " lead", "trail ",
                                             "p@ss;w}rd={1}"};
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    CONN_ATTR_LIST* l = init_con_str(pool);
    for (size_t i = 0; i < values.size(); ++i)
        set_attribute_value(l, ("k" + std::to_string(i)).c_str(), values[i].c_str());
    std::string text = generate_connection_string(l);
    CONN_ATTR_LIST* back = init_con_str(pool);
    ASSERT_EQ(parse_connection_string(back, pool, text.c_str(), static_cast<SQLINTEGER>(text.size()), 0), 0) << text;
    // An equal count shows that no value was lost or split into further pairs.
    ASSERT_EQ(back->items.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(std::string(get_attribute_value(back, ("K" + std::to_string(i)).c_str())), values[i]) << text;
    tv_mem_release_handle(pool);
}

TEST(ConnectionString, SecretsAreMasked) {
    const char* text = "DSN=x;PWD={a;b};uid=me;Token=t0k;client_secret=cs;proxy_pass=pp;password=pw";
    std::string masked = mask_secrets(text, std::strlen(text));
    // The short secrets are searched with their equals sign, so that a match comes from a value
    // and not from a key name.
    for (const char* secret : {"a;b", "t0k", "=cs", "=pp", "=pw"})
        EXPECT_EQ(masked.find(secret), std::string::npos) << masked;
    EXPECT_NE(masked.find("uid=me"), std::string::npos) << masked;
    EXPECT_NE(masked.find("DSN=x"), std::string::npos) << masked;
    // Every way the parser reads a value hides it whole.
    for (const char* t : {"PWD= {se;cret}", "PWD =\t{se;cret};uid=me", " pwd={se}};cret}", "Pwd={se;cret",
                          "uid=me; PASSWORD = secret ;x=1"}) {
        std::string m = mask_secrets(t, std::strlen(t));
        // Both halves are searched, because a mask that stops at the semicolon inside the braces
        // would leave "cret" behind. The unterminated value must be hidden too, although the
        // parser refuses it.
        EXPECT_EQ(m.find("se"), std::string::npos) << t << " -> " << m;
        EXPECT_EQ(m.find("cret"), std::string::npos) << t << " -> " << m;
    }
}

TEST(CopyStrBuffer, SizesZeroOneExactAndShort) {
    struct Case { SQLSMALLINT size; int cut; const char* content; };
    // Size 5 has room for 4 characters and the NUL, and size 6 is the exact fit. Size 0 writes
    // nothing, not even the NUL, yet counts as cut.
    const Case cases[] = {{0, 1, ""}, {1, 1, ""}, {5, 1, "abcd"}, {6, 0, "abcde"}, {20, 0, "abcde"}};
    for (const auto& c : cases) {
        char buf[32];
        std::memset(buf, '#', sizeof buf);
        SQLSMALLINT len = -7;
        int r = copy_str_buffer(reinterpret_cast<SQLCHAR*>(buf), c.size, &len, "abcde");
        EXPECT_EQ(r, c.cut) << "size " << c.size;
        EXPECT_EQ(len, 5) << "size " << c.size;
        // With size 0 the buffer holds no NUL, and EXPECT_STREQ would run off its end.
        if (c.size > 0) {
            EXPECT_STREQ(buf, c.content) << "size " << c.size;
        }
        EXPECT_EQ(buf[c.size], '#') << "wrote past the buffer, size " << c.size;
    }
    SQLLEN l64 = 0;
    // A null buffer with size 0 asks for the length alone and is not reported as cut.
    EXPECT_EQ(copy_str_bufferl(nullptr, 0, &l64, "xyz"), 0);
    EXPECT_EQ(l64, 3);
    SQLINTEGER l32 = 0;
    char one[2] = {'#', '#'};
    EXPECT_EQ(copy_str_bufferi(reinterpret_cast<SQLCHAR*>(one), 1, &l32, "xyz"), 1);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(one[1], '#');
    char field[4];
    EXPECT_FALSE(copy_fixed(field, sizeof field, "toolong"));
    EXPECT_STREQ(field, "too");
    EXPECT_TRUE(copy_fixed(field, sizeof field, "abc"));
}

TEST(StrCopy, TrimPartialUtf8DropsOnlyACutLastCharacter) {
    // A lead byte at the end with too few continuation bytes is dropped together with them: E4 B8
    // lacks its third byte. E0 A0 goes as well, since one more byte would complete it, but E0 80
    // stays because no third byte could make it a character.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"a\xC3\xA9", "a\xC3\xA9"},                  // é whole
        {"a\xC3", "a"},                               // é cut after its lead byte
        {"a\xE4\xB8\xAD", "a\xE4\xB8\xAD"},            // 中 whole
        {"a\xE4\xB8", "a"},
        {"a\xE4", "a"},
        {"a\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80"},    // 😀 whole
        {"a\xF0\x9F\x98", "a"},
        {"a\xF0\x9F", "a"},
        {"\xF0", ""},
        {"a\x80\x80\x80\x80", "a\x80\x80\x80\x80"},  // stray continuation bytes are not a cut character
        {"a\x80", "a\x80"},
        // Bytes that start no well-formed sequence were not cut from a character.
        {"a\xC0", "a\xC0"},
        {"a\xC1", "a\xC1"},
        {"a\xF5", "a\xF5"},
        {"a\xE0\x80", "a\xE0\x80"},      // an overlong form
        {"a\xED\xA0", "a\xED\xA0"},      // a surrogate
        {"a\xF4\x90", "a\xF4\x90"},      // above U+10FFFF
        {"a\xE0\xA0", "a"},              // the start of U+0800, cut
    };
    for (const Case& c : cases) {
        char buffer[16];
        std::strcpy(buffer, c.text);
        trim_partial_utf8(buffer);
        EXPECT_STREQ(buffer, c.expected) << c.text;
    }
    // A null pointer must be accepted; the check is that the call returns.
    trim_partial_utf8(nullptr);
}

}  // namespace
