#pragma once
// The checks of the files a run names, made before the chip is touched.
#include "cli/options.h"
#include <string>

// Whether two names are one file: the same inode when both exist, the same
// name in the same folder when neither does yet.
bool same_file(const std::string& a, const std::string& b);
// Whether this run can write the file (what names it in a message: "the log ").
bool can_write(const std::string& path, const char* what, std::string& error);
// read --repeat keeps every chip's dump: a name that exists is refused.
bool repeat_file_new(const std::string& path, std::string& error);
// Whether every file the run names that it writes is a file of its own;
// reads_into: the command reads the chip into FILE.
bool files_apart(const CliOptions& options, bool reads_into, std::string& error);
