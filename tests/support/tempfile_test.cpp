// Private temporary files and the append-only opening of log and trace files:
// nothing planted under a predictable name (a link to another file, a file of
// someone else) is ever written through.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

TEST(PrivateTemp, IsUnlinkedAtOnceReadableAndWritableAndOnlyOurs) {
    tvtest::TempDir dir;
    std::string name;
    FILE* f = open_private_temp(dir.path(), "sort", ".tmp", &name);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(0u, name.find(dir.path() + "/sort"));
    EXPECT_TRUE(entries(dir.path()).empty()) << "unlinked at once";
    struct stat info;
    ASSERT_EQ(0, fstat(fileno(f), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    EXPECT_EQ(5, static_cast<int>(fwrite("hello", 1, 5, f)));
    rewind(f);
    char back[6] = "";
    EXPECT_EQ(5u, fread(back, 1, 5, f));
    EXPECT_STREQ("hello", back);
    fclose(f);
}

TEST(PrivateTemp, NamesTakenBeforeAreSkippedAndLinksNeverFollowed) {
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
