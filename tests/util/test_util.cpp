#include "util/test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tvtest {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tvcrm-test-XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out << content;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string driver_path() { return TV_DRIVER_PATH; }
std::string source_dir() { return TV_SOURCE_DIR; }

namespace {

std::string odbcinst_ini() {
    return "[TVCRM]\nDescription=SugarCRM ODBC driver\nDriver=" + driver_path() + "\nSetup=\nThreading=0\n";
}

// The driver manager reads ODBCSYSINI once, at its first use, and keeps that
// directory for the life of the process: the driver's odbcinst.ini lives in
// one directory for the whole test program, whichever suite comes first.
const TempDir& system_ini_dir() {
    static TempDir dir;
    static const bool written = (dir.write("odbcinst.ini", odbcinst_ini()), true);
    (void)written;
    return dir;
}

}  // namespace

void setup_odbc_ini(const TempDir& dir, const std::string& sections) {
    dir.write("odbcinst.ini", odbcinst_ini());
    dir.write("odbc.ini", sections);
    setenv("ODBCSYSINI", system_ini_dir().path().c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", dir.file("odbc.ini").c_str(), 1);
}

}  // namespace tvtest
