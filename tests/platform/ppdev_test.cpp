#include "platform/ppdev.h"
#include "tests/support/scratch_dir.h"
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
struct Ppdev : ::testing::Test {
    ScratchDir scratch{"ppdev"};
    fs::path dir = scratch.path;
    void TearDown() override { fs::remove_all(dir); }

    static std::string open_error(const std::string& path) {
        std::string error;
        auto port = PpdevPort::open(path, error);
        return port ? "opened" : error;
    }

    // What open_error gives in a child process after prepare, which may
    // return a reason to give instead.
    static std::string open_error_in_child(const std::string& path, const char* (*prepare)()) {
        int pipe_fd[2];
        if (pipe(pipe_fd) != 0) return "no pipe";
        pid_t child = fork();
        if (child == 0) {
            close(pipe_fd[0]);
            const char* failed = prepare();
            std::string e = failed ? failed : open_error(path);
            ssize_t ignored = ::write(pipe_fd[1], e.data(), e.size());
            (void)ignored;
            _exit(0);
        }
        close(pipe_fd[1]);
        std::string out;
        char buf[256];
        for (ssize_t n; (n = ::read(pipe_fd[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        close(pipe_fd[0]);
        waitpid(child, nullptr, 0);
        return out;
    }

    // Opens as an unprivileged user, so that file permissions apply even when
    // the tests run as root.
    static std::string open_error_unprivileged(const std::string& path) {
        if (geteuid() != 0) return open_error(path);
        return open_error_in_child(
            path, [] { return setgid(65534) == 0 && setuid(65534) == 0 ? nullptr : "setuid"; });
    }
};

TEST_F(Ppdev, PathsThatAreNotPortsFailWithTheirOwnLine) {
    fs::path file = dir / "regular";
    std::ofstream(file) << "not a port";
    fs::path locked = dir / "locked";
    std::ofstream(locked) << "x";
    fs::permissions(locked, fs::perms::none);

    struct Case {
        std::string path;
        std::string line;
    };
    const Case cases[] = {
        {(dir / "parport9").string(), (dir / "parport9").string() + ": no such device"},
        {file.string(), file.string() + ": not a parallel port (ppdev) device"},
        {"/dev/null", "/dev/null: not a parallel port (ppdev) device"},
        {dir.string(), dir.string() + ": cannot open: Is a directory"},
    };
    for (const Case& c : cases) EXPECT_EQ(open_error(c.path), c.line);
    EXPECT_EQ(open_error_unprivileged(locked.string()),
              locked.string() +
                  ": permission denied (the device belongs to group lp; add your user to that "
                  "group and log in again)");
    EXPECT_EQ(fs::file_size(file), 10u) << "left as it was";

    // Without a controlling terminal, opening /dev/tty would fail as if no
    // device were there: the device is refused before it is opened.
    EXPECT_EQ(open_error_in_child("/dev/tty", [] { return setsid() < 0 ? "setsid" : nullptr; }),
              "/dev/tty: not a parallel port (ppdev) device");
}

TEST_F(Ppdev, FailuresOfARealPortSayWhatHappened) {
    struct Case {
        PpdevStep step;
        int err;
        std::string line;
    };
    const Case cases[] = {
        {PpdevStep::open, EACCES,
         "/dev/parport0: permission denied (the device belongs to group lp; add your user to "
         "that group and log in again)"},
        {PpdevStep::open, ENXIO, "/dev/parport0: no such device (is the ppdev module loaded?)"},
        {PpdevStep::open, ENODEV, "/dev/parport0: no such device (is the ppdev module loaded?)"},
        {PpdevStep::exclusive, EBUSY,
         "/dev/parport0: the port is busy (another program is using it)"},
        {PpdevStep::claim, EBUSY, "/dev/parport0: the port is busy (another program is using it)"},
        {PpdevStep::claim, ENXIO,
         "/dev/parport0: claim refused (another driver such as lp holds the port, or no port is "
         "behind this device)"},
        {PpdevStep::claim, EIO, "/dev/parport0: claim refused: Input/output error"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ppdev_failure("/dev/parport0", c.step, c.err), c.line) << c.err;
}
} // namespace
