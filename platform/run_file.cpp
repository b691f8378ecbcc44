#include "platform/run_file.h"
#include "platform/files.h"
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
    // Made here, or found: a file this run made goes again if the start is
    // refused, by its name, so only when the name is no link.
    std::string target;
    int fd = -1;
    made = false;
    if (resolve_target(path.c_str(), target)) {
        fd = ::open(target.c_str(), flags | O_EXCL | O_NOFOLLOW, 0666);
        struct stat named;
        made = fd >= 0 && lstat(path.c_str(), &named) == 0 && !S_ISLNK(named.st_mode);
        if (fd < 0 && errno == EEXIST) fd = ::open(target.c_str(), flags | O_NOFOLLOW, 0666);
    }
    if (fd < 0) {
        error = name + ": " + file_error_text(errno);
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
