// Private temporary files for spills: created exclusively (O_CREAT|O_EXCL|
// O_NOFOLLOW, mode 0600) under a name from a process-wide atomic counter and
// unlinked at once, so that nothing is left behind and nobody else can open
// or pre-create them.
#pragma once
#include <cstdio>
#include <string>

// Opens "<dir>/<prefix><pid:%05x><counter:%05x><suffix>" for reading and
// writing and unlinks it. dir empty means ".". Returns none on failure (errno
// set). The name used is stored in *name_out when given.
FILE* open_private_temp(const std::string& dir, const char* prefix, const char* suffix,
                        std::string* name_out = nullptr);

// Opens a log or trace file for appending: created with mode 0600 when
// missing; refused (-1) when the path is a symbolic link or names anything but
// a regular file of this user, so that a link or file planted under a
// predictable name never receives the lines. Returns the descriptor.
int open_private_append(const char* path);
