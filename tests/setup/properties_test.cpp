// The setup library as the installer's tools load it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <odbcinstext.h>

#include <cstdlib>
#include <cstring>
#include <string>

TEST(SetupLibrary, AppendsTheUriProperty) {
    std::string path = std::string(TV_BINARY_DIR) + "/lib/libtvcrmsetup.so";
    // RTLD_NOW resolves the library's symbols at once, so a missing one fails here and not at a
    // later call.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using GetProperties = int (*)(HODBCINSTPROPERTY);
    auto fn = reinterpret_cast<GetProperties>(dlsym(lib, "ODBCINSTGetProperties"));
    ASSERT_NE(fn, nullptr);

    // The function hangs its new entry on the pNext of the entry it is given, so a zeroed one on
    // the stack is enough of a list.
    ODBCINSTPROPERTY last{};
    std::strcpy(last.szName, "Driver");
    ASSERT_EQ(fn(&last), 1);
    HODBCINSTPROPERTY added = last.pNext;
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(added->szName, "URI");
    EXPECT_STREQ(added->szValue, "");
    EXPECT_EQ(added->nPromptType, ODBCINST_PROMPTTYPE_TEXTEDIT);
    ASSERT_NE(added->pszHelp, nullptr);
    EXPECT_STREQ(added->pszHelp, "URL of SUGAR .");
    EXPECT_EQ(added->pNext, nullptr);
    EXPECT_EQ(added->aPromptData, nullptr);
    // The help text goes first, because its pointer is stored in the entry.
    std::free(added->pszHelp);
    std::free(added);
    dlclose(lib);
}
