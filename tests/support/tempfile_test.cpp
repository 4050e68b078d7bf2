// Private temporary files and the append-only opening of log and trace files:
// work files leave nothing in their directory, and nothing planted under a
// predictable name (a link to another file, a file of someone else) is ever
// written through.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/tempfile.h"
#include "support/trace.h"
#include "util/test_util.h"

namespace {

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// Work files take the named way while one of these lives.
struct NamedWorkFiles {
    NamedWorkFiles() { force_named_work_files(true); }
    ~NamedWorkFiles() { force_named_work_files(false); }
    NamedWorkFiles(const NamedWorkFiles&) = delete;
    NamedWorkFiles& operator=(const NamedWorkFiles&) = delete;
};

// Names created in (IN_CREATE) and removed from (IN_DELETE) a directory while
// it is watched.
class DirectoryWatch {
public:
    explicit DirectoryWatch(const std::string& dir) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) watch_ = inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_DELETE);
    }
    ~DirectoryWatch() {
        if (fd_ >= 0) close(fd_);
    }
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;
    bool ok() const { return fd_ >= 0 && watch_ >= 0; }
    // The events so far: "+name" for a creation, "-name" for a removal.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (char* at = buffer; at < buffer + n;) {
                auto* e = reinterpret_cast<inotify_event*>(at);
                out.push_back(std::string(e->mask & IN_CREATE ? "+" : "-") + (e->len ? e->name : ""));
                at += sizeof(inotify_event) + e->len;
            }
        }
        return out;
    }

private:
    int fd_ = -1;
    int watch_ = -1;
};

bool unnamed_files_supported(const std::string& dir) {
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// A work file is private (0600), readable and writable, and leaves nothing
// in its directory. Where the file system offers unnamed files no name ever
// appears there, so that a process killed at any moment leaves nothing
// behind; without them (forced here) a name appears and goes at once.
TEST(PrivateTemp, LeavesNoNameInItsDirectoryEitherWay) {
    tvtest::TempDir dir;
    ASSERT_TRUE(unnamed_files_supported(dir.path())) << "the test directory's file system has no unnamed files";
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named, unlinked at once" : "unnamed");
        std::unique_ptr<NamedWorkFiles> force;
        if (named) force = std::make_unique<NamedWorkFiles>();
        DirectoryWatch watch(dir.path());
        ASSERT_TRUE(watch.ok());
        std::string name;
        FILE* f = open_private_temp(dir.path(), "sort", ".tmp", &name);
        ASSERT_NE(nullptr, f);
        EXPECT_TRUE(entries(dir.path()).empty()) << "nothing is left in the directory";
        const std::vector<std::string> seen = watch.events();
        if (named) {
            EXPECT_EQ(0u, name.find(dir.path() + "/sort")) << name;
            ASSERT_EQ(2u, seen.size());
            EXPECT_EQ("+" + name.substr(dir.path().size() + 1), seen[0]);
            EXPECT_EQ("-" + name.substr(dir.path().size() + 1), seen[1]);
        } else {
            EXPECT_EQ("", name);
            EXPECT_TRUE(seen.empty()) << "a name appeared: " << seen.front();
        }
        struct stat info;
        ASSERT_EQ(0, fstat(fileno(f), &info));
        EXPECT_EQ(0600u, info.st_mode & 0777);
        EXPECT_EQ(0u, info.st_nlink) << "no name refers to the file";
        EXPECT_EQ(5, static_cast<int>(fwrite("hello", 1, 5, f)));
        rewind(f);
        char back[6] = "";
        EXPECT_EQ(5u, fread(back, 1, 5, f));
        EXPECT_STREQ("hello", back);
        fclose(f);
        EXPECT_TRUE(entries(dir.path()).empty());
    }
}

// Without a directory of their own work files go to $TMPDIR, else /tmp, never
// to the current directory; a directory where none can be made gives a
// message naming it, the reason and the key that sets it.
TEST(PrivateTemp, TheDefaultDirectoryAndWhyAFileCannotBeMade) {
    tvtest::TempDir dir;
    const char* saved = std::getenv("TMPDIR");
    const std::string before = saved ? saved : "";
    setenv("TMPDIR", dir.path().c_str(), 1);
    EXPECT_EQ(dir.path(), work_directory(nullptr));
    EXPECT_EQ(dir.path(), work_directory(""));
    EXPECT_EQ("/elsewhere", work_directory("/elsewhere"));
    unsetenv("TMPDIR");
    EXPECT_EQ("/tmp", work_directory(nullptr));
    setenv("TMPDIR", "", 1);
    EXPECT_EQ("/tmp", work_directory(nullptr));
    setenv("TMPDIR", dir.path().c_str(), 1);
    for (const bool named : {false, true}) {
        std::unique_ptr<NamedWorkFiles> force;
        if (named) force = std::make_unique<NamedWorkFiles>();
        DirectoryWatch watch(dir.path());
        FILE* f = open_private_temp("", "rs", ".tmp");
        ASSERT_NE(nullptr, f);
        fclose(f);
        EXPECT_EQ(named ? 2u : 0u, watch.events().size()) << "made in $TMPDIR";

        errno = 0;
        EXPECT_EQ(nullptr, open_private_temp(dir.file("missing"), "rs", ".tmp"));
        EXPECT_EQ(ENOENT, errno);
    }
    if (saved) setenv("TMPDIR", before.c_str(), 1);
    else unsetenv("TMPDIR");
    EXPECT_EQ("cannot create a work file in \"/x/y\": No such file or directory (work_dir_path sets the "
              "directory of work files)",
              work_file_failure("/x/y", ENOENT));
}

// Where files are named: names taken before are skipped, links never
// followed.
TEST(PrivateTemp, NamesTakenBeforeAreSkippedAndLinksNeverFollowed) {
    NamedWorkFiles force;
    tvtest::TempDir dir;
    std::string first;
    FILE* f = open_private_temp(dir.path(), "rs", ".tmp", &first);
    ASSERT_NE(nullptr, f);
    fclose(f);
    // The next names, predicted from the first: links to a victim file, and
    // a plain file of the same kind.
    std::string victim = dir.file("victim");
    dir.write("victim", "untouched");
    unsigned pid = 0, counter = 0;
    ASSERT_EQ(2, sscanf(first.c_str() + dir.path().size() + 3, "%5x%5x", &pid, &counter)) << first;
    for (unsigned n = counter + 1; n <= counter + 3; ++n) {
        char tail[32];
        snprintf(tail, sizeof tail, "rs%05x%05x.tmp", pid, n);
        if (n == counter + 3)
            dir.write(tail, "planted");
        else
            ASSERT_EQ(0, symlink(victim.c_str(), dir.file(tail).c_str()));
    }
    std::string second;
    f = open_private_temp(dir.path(), "rs", ".tmp", &second);
    ASSERT_NE(nullptr, f);
    fputs("spill", f);
    fclose(f);
    EXPECT_NE(first, second);
    EXPECT_EQ("untouched", tvtest::read_file(victim));
    EXPECT_EQ(4u, entries(dir.path()).size()) << "only the planted names remain";
}

TEST(PrivateAppend, CreatesPrivateFilesAndRefusesLinksAndOtherKinds) {
    tvtest::TempDir dir;
    std::string log = dir.file("client.log");
    int fd = open_private_append(log.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(4, static_cast<int>(write(fd, "one\n", 4)));
    close(fd);
    fd = open_private_append(log.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(4, static_cast<int>(write(fd, "two\n", 4)));
    close(fd);
    EXPECT_EQ("one\ntwo\n", tvtest::read_file(log));
    struct stat info;
    ASSERT_EQ(0, stat(log.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);

    dir.write("victim", "untouched");
    ASSERT_EQ(0, symlink(dir.file("victim").c_str(), dir.file("link.log").c_str()));
    ASSERT_EQ(0, symlink(dir.file("nowhere").c_str(), dir.file("dangling.log").c_str()));
    ASSERT_EQ(0, mkfifo(dir.file("fifo.log").c_str(), 0600));
    ASSERT_EQ(0, mkdir(dir.file("dir.log").c_str(), 0700));
    for (const char* name : {"link.log", "dangling.log", "fifo.log", "dir.log"})
        EXPECT_EQ(-1, open_private_append(dir.file(name).c_str())) << name;
    EXPECT_EQ("untouched", tvtest::read_file(dir.file("victim")));
    EXPECT_NE(0, access(dir.file("nowhere").c_str(), F_OK)) << "a dangling link creates nothing";
    EXPECT_EQ(-1, open_private_append(""));
    EXPECT_EQ(-1, open_private_append(nullptr));
}

TEST(PrivateAppend, TheCallTraceNeverWritesThroughALink) {
    tvtest::TempDir dir;
    dir.write("victim", "untouched");
    std::string link = dir.file("trace.log");
    ASSERT_EQ(0, symlink(dir.file("victim").c_str(), link.c_str()));
    setenv("TVCRM_TRACE", link.c_str(), 1);
    setenv("TVCRM_TRACE_LEVEL", "12", 1);
    trace_reconfigure();
    log_message("here", 1, TRACE_ENTRY, "SQLConnect( %s )", "x");
    EXPECT_EQ("untouched", tvtest::read_file(dir.file("victim")));

    std::string plain = dir.file("plain.log");
    setenv("TVCRM_TRACE", plain.c_str(), 1);
    trace_reconfigure();
    log_message("here", 1, TRACE_ENTRY, "SQLConnect( %s )", "x");
    unsetenv("TVCRM_TRACE");
    unsetenv("TVCRM_TRACE_LEVEL");
    trace_reconfigure();
    EXPECT_NE(std::string::npos, tvtest::read_file(plain).find("SQLConnect( \"x\" )"));
    struct stat info;
    ASSERT_EQ(0, stat(plain.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
}

}  // namespace
