#include "support/tempfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<unsigned> g_counter{0};
}

FILE* open_private_temp(const std::string& dir, const char* prefix, const char* suffix,
                        std::string* name_out) {
    std::string base = dir.empty() ? "." : dir;
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned n = g_counter.fetch_add(1) + 1;
        char tail[64];
        std::snprintf(tail, sizeof tail, "%05x%05x", static_cast<unsigned>(getpid()), n);
        std::string name = base + "/" + (prefix ? prefix : "") + tail + (suffix ? suffix : "");
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;  // a leftover of an earlier process: take the next name
            return nullptr;
        }
        ::unlink(name.c_str());
        FILE* f = ::fdopen(fd, "w+");
        if (!f) {
            int e = errno;
            ::close(fd);
            errno = e;
            return nullptr;
        }
        if (name_out) *name_out = name;
        return f;
    }
    errno = EEXIST;
    return nullptr;
}

int open_private_append(const char* path) {
    if (!path || !*path) return -1;
    // Non-blocking, so that a FIFO under the name cannot hold the caller.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    ::fcntl(fd, F_SETFL, O_APPEND);
    return fd;
}
