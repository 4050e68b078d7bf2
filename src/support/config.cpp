/*
 * Keeps a profile reader and a data-source name under one mutex and answers setting lookups
 * through that reader. A lookup falls back to the default when there is no registry, reader,
 * section or key, or when the reader returns a negative number.
 */
#include "support/config.h"

#include <mutex>
#include <new>
#include <string>

#include "support/strcopy.h"

struct REGISTRY {
    std::mutex lock;
    PROFILE_READER reader = nullptr;
    std::string dsn;
};

REGISTRY* open_registry() { return new (std::nothrow) REGISTRY; }

void close_registry(REGISTRY* r) { delete r; }

void set_ini_function(REGISTRY* r, PROFILE_READER reader) {
    if (!r) return;
    std::lock_guard<std::mutex> g(r->lock);
    r->reader = reader;
}

void set_dsn(REGISTRY* r, const char* dsn) {
    if (!r) return;
    std::lock_guard<std::mutex> g(r->lock);
    r->dsn = dsn ? dsn : "";
}

std::string get_dsn(REGISTRY* r) {
    if (!r) return {};
    std::lock_guard<std::mutex> g(r->lock);
    return r->dsn;
}

int get_profile_string(REGISTRY* r, int mode, const char* section, const char* key,
                       const char* default_value, char* buffer, int length) {
    if (!buffer || length <= 0) return 0;
    const char* def = default_value ? default_value : "";
    PROFILE_READER reader = nullptr;
    if (r) {
        // The lock covers only the copying of the pointer, so a slow reader does not hold up other
        // threads.
        std::lock_guard<std::mutex> g(r->lock);
        reader = r->reader;
    }
    if (reader && section && *section && key) {
        const char* file = mode == PROFILE_ODBCINST ? "ODBCINST.INI" : "ODBC.INI";
        int n = reader(section, key, def, buffer, length, file);
        if (n >= 0) {
            buffer[length - 1] = '\0';
            // Measured again, because the reader's own count could exceed what fits the buffer.
            return static_cast<int>(std::char_traits<char>::length(buffer));
        }
    }
    copy_fixed(buffer, static_cast<size_t>(length), def);
    return static_cast<int>(std::char_traits<char>::length(buffer));
}
