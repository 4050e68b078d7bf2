// Shared helpers of the test programs.
#pragma once
#include <string>

namespace tvtest {

// A private temporary directory, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

std::string read_file(const std::string& path);

// The built driver library and the source tree.
std::string driver_path();
std::string source_dir();

// Writes odbcinst.ini (a driver named "TVCRM" pointing at the built driver)
// and odbc.ini (the given data source sections, verbatim) into dir, and points
// ODBCINI of this process at that odbc.ini, and ODBCSYSINI and ODBCINSTINI at
// an odbcinst.ini that lasts as long as the process (the driver manager keeps
// the first system directory it sees). Call it before the first connection
// of a suite, whichever way the suite connects.
void setup_odbc_ini(const TempDir& dir, const std::string& odbc_ini_sections);

}  // namespace tvtest
