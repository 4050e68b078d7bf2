// Private temporary files for spills ("work files"): unnamed files
// (O_TMPFILE) where the file system offers them, so that no name ever
// appears in the directory, else created exclusively (O_CREAT|O_EXCL|
// O_NOFOLLOW, mode 0600) under a name from a process-wide atomic counter and
// unlinked at once, so that nothing is left behind and nobody else can open
// or pre-create them.
#pragma once
#include <cstdio>
#include <string>

// The directory work files go to: work_dir when given and not empty (the
// connection's work_dir_path), else $TMPDIR when set and not empty, else
// /tmp. Never the current directory: a service or a cron job runs in "/" or
// in a folder it cannot write.
std::string work_directory(const char* work_dir);

// Opens a work file in dir (empty: work_directory(nullptr)) for reading and
// writing; the name of the exclusive create is
// "<dir>/<prefix><pid:%05x><counter:%05x><suffix>". Returns none on failure
// with errno set. The name used is stored in *name_out when given (empty for
// an unnamed file).
FILE* open_private_temp(const std::string& dir, const char* prefix, const char* suffix,
                        std::string* name_out = nullptr);

// What was being done with a work file when it failed.
enum WORK_FILE_STEP { WORK_FILE_CREATE, WORK_FILE_WRITE, WORK_FILE_READ };

// What to tell the user when a work file in dir (empty: the default
// directory) cannot be created, written or read for the system's error
// error_number (0: an input/output error): what failed, the directory, the
// reason and the key that sets the directory, for example
// cannot write a work file in "/srv/tmp": No space left on device
// (work_dir_path sets the directory of work files).
std::string work_file_failure(const std::string& dir, int error_number, WORK_FILE_STEP step = WORK_FILE_CREATE);

// Tests: true makes every later work file take the named create-and-unlink
// way, as on a file system without unnamed files.
void force_named_work_files(bool on);

// Opens a log or trace file for appending: created with mode 0600 when
// missing; refused (-1) when the path is a symbolic link or names anything but
// a regular file of this user, so that a link or file planted under a
// predictable name never receives the lines. Returns the descriptor.
int open_private_append(const char* path);
