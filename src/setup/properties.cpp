// The setup library: tells unixODBC's configuration tools which property of a
// data source of this driver to prompt for (the server's address).
#include <odbcinstext.h>

#include <cstdlib>
#include <cstring>

extern "C" int ODBCINSTGetProperties(HODBCINSTPROPERTY last) {
    if (!last) return 0;
    auto* prop = static_cast<HODBCINSTPROPERTY>(std::malloc(sizeof(ODBCINSTPROPERTY)));
    if (!prop) return 0;  // nothing linked: the list stays as it was
    std::memset(prop, 0, sizeof *prop);
    prop->nPromptType = ODBCINST_PROMPTTYPE_TEXTEDIT;
    std::strncpy(prop->szName, "URI", INI_MAX_PROPERTY_NAME);
    prop->szValue[0] = '\0';
    static const char help[] = "URL of SUGAR .";
    prop->pszHelp = static_cast<char*>(std::malloc(sizeof help));
    if (prop->pszHelp) std::memcpy(prop->pszHelp, help, sizeof help);
    last->pNext = prop;
    return 1;
}
