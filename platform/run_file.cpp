#include "platform/run_file.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

int open_run_file(const std::string& path, const std::string& name, bool& made, std::string& error,
                  const std::function<std::string(int fd)>& refuse) {
    // Non-blocking so that a FIFO given by mistake cannot stall the start.
    constexpr int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // Made here, or found: a file this run made goes again if the start is refused.
    int fd = ::open(path.c_str(), flags | O_EXCL, 0666);
    made = fd >= 0;
    if (!made && errno == EEXIST) fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        error = name + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st;
    std::string why;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        why = ": not a regular file";
    else if (refuse)
        why = refuse(fd);
    // A second run must not change the file a running one is using.
    if (why.empty() && flock(fd, LOCK_EX | LOCK_NB) != 0) why = ": in use by another program";
    if (why.empty()) return fd;
    error = name + why;
    ::close(fd);
    return -1;
}
