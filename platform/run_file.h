#pragma once
// A file a run keeps open and writes as it goes (the chip contents, a trace).
#include <functional>
#include <string>

// Opens path to read and write, making it when missing, as a regular file
// locked for this run alone. -1 after setting error ("NAME: why"); made: this
// run made it (so that a refused start can remove it again). refuse, if
// given, is asked before the lock: what follows NAME when the file found is
// not one to take, else empty.
int open_run_file(const std::string& path, const std::string& name, bool& made, std::string& error,
                  const std::function<std::string(int fd)>& refuse = {});
