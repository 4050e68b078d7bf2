#include "support/tempfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<unsigned> g_counter{0};
std::atomic<bool> g_force_named{false};

// Wraps a descriptor in a stream; none (errno kept, descriptor closed) when
// that fails.
FILE* stream_of(int fd) {
    FILE* f = ::fdopen(fd, "w+");
    if (!f) {
        int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

// The exclusive create under a fresh name, unlinked at once.
FILE* open_named(const std::string& base, const char* prefix, const char* suffix, std::string* name_out) {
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
        FILE* f = stream_of(fd);
        if (f && name_out) *name_out = name;
        return f;
    }
    errno = EEXIST;
    return nullptr;
}

}  // namespace

std::string work_directory(const char* work_dir) {
    if (work_dir && *work_dir) return work_dir;
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && *tmp) return tmp;
    return "/tmp";
}

FILE* open_private_temp(const std::string& dir, const char* prefix, const char* suffix,
                        std::string* name_out) {
    const std::string base = work_directory(dir.c_str());
    if (name_out) name_out->clear();
#ifdef O_TMPFILE
    // An unnamed file is never seen in the directory, not even by a process
    // killed before it could unlink a name. O_EXCL: it can never be given a
    // name afterwards. A file system (or kernel) without them refuses, and
    // the named way follows.
    if (!g_force_named.load(std::memory_order_relaxed)) {
        int fd = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return stream_of(fd);
    }
#endif
    return open_named(base, prefix, suffix, name_out);
}

std::string work_file_failure(const std::string& dir, int error_number, WORK_FILE_STEP step) {
    const char* what = step == WORK_FILE_WRITE ? "write" : step == WORK_FILE_READ ? "read" : "create";
    return std::string("cannot ") + what + " a work file in \"" + work_directory(dir.c_str()) +
           "\": " + std::strerror(error_number ? error_number : EIO) +
           " (work_dir_path sets the directory of work files)";
}

void force_named_work_files(bool on) { g_force_named.store(on); }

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
