#include "platform/adapter.h"
#include "platform/adapters/ppdev.h"
#include "platform/ports.h"
#include "tests/support/child.h"
#include "tests/support/scratch_dir.h"
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/major.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
        return in_child([&]() -> std::string {
            const char* failed = prepare();
            return failed ? failed : open_error(path);
        });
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

// The kernel as PpdevPort sees it through its call table: every call is
// logged by name, and the one named in fail_at fails with fail_errno.
struct FakeKernel {
    static inline std::vector<std::string> calls;
    static inline std::string fail_at;
    static inline int fail_errno = 0;
    static inline bool is_ppdev = true;
    static inline unsigned char status = 0xFF;
    static inline std::vector<int> written;
    static inline int direction = -1;

    static bool fails(const std::string& name) {
        calls.push_back(name);
        if (name != fail_at) return false;
        errno = fail_errno;
        return true;
    }
    static void device(struct stat* st) {
        *st = {};
        st->st_mode = S_IFCHR | 0660;
        st->st_rdev = is_ppdev ? makedev(PP_MAJOR, 0) : makedev(1, 3);
    }
    static std::string ioctl_name(unsigned long request) {
        switch (request) {
        case PPEXCL: return "PPEXCL";
        case PPCLAIM: return "PPCLAIM";
        case PPRELEASE: return "PPRELEASE";
        case PPDATADIR: return "PPDATADIR";
        case PPWDATA: return "PPWDATA";
        case PPRSTATUS: return "PPRSTATUS";
        case PPRDATA: return "PPRDATA";
        }
        return "ioctl?";
    }
    static PpdevCalls table() {
        return {
            [](const char*, struct stat* st) {
                if (fails("stat")) return -1;
                device(st);
                return 0;
            },
            [](const char*, int) { return fails("open") ? -1 : 7; },
            [](int, struct stat* st) {
                if (fails("fstat")) return -1;
                device(st);
                return 0;
            },
            [](int, unsigned long request, void* arg) {
                const std::string name = ioctl_name(request);
                if (fails(name)) return -1;
                if (request == PPDATADIR) direction = *static_cast<int*>(arg);
                if (request == PPWDATA) written.push_back(*static_cast<unsigned char*>(arg));
                if (request == PPRSTATUS) *static_cast<unsigned char*>(arg) = status;
                return 0;
            },
            [](int fd) { return fails(fd == 7 ? "close" : "close?") ? -1 : 0; },
        };
    }
};

struct PpdevCallOrder : ::testing::Test {
    PpdevCalls saved = ppdev_calls;
    void SetUp() override {
        ppdev_calls = FakeKernel::table();
        FakeKernel::calls.clear();
        FakeKernel::fail_at.clear();
        FakeKernel::is_ppdev = true;
        FakeKernel::status = 0xFF;
        FakeKernel::written.clear();
        FakeKernel::direction = -1;
        port_clear_failure();
    }
    void TearDown() override {
        ppdev_calls = saved;
        port_clear_failure();
    }
    static std::string joined() {
        std::string s;
        for (const std::string& c : FakeKernel::calls) s += (s.empty() ? "" : " ") + c;
        return s;
    }
};

TEST_F(PpdevCallOrder, ClaimsBeforeTheFirstWriteAndReleasesBeforeClose) {
    std::string error;
    auto port = PpdevPort::open("/dev/parport0", error);
    ASSERT_TRUE(port) << error;
    EXPECT_EQ(joined(), "stat open fstat PPEXCL PPCLAIM PPDATADIR");
    EXPECT_EQ(FakeKernel::direction, 0) << "forward";
    port->write(adapter_data_register, 0x3E);
    port->write(adapter_status_register, 0x01); // not a register the program writes
    EXPECT_EQ(port->read(adapter_status_register) & 0x10, 0x10);
    port.reset();
    EXPECT_EQ(joined(),
              "stat open fstat PPEXCL PPCLAIM PPDATADIR PPWDATA PPRSTATUS PPRELEASE close");
    EXPECT_EQ(FakeKernel::written, std::vector<int>{0x3E});
    EXPECT_FALSE(port_failed());
}

TEST_F(PpdevCallOrder, EachFailingStepEndsTheOpenWithItsLine) {
    struct Case {
        const char* fail_at;
        int err;
        bool is_ppdev;
        std::string calls;
        std::string line;
    };
    const std::string p = "/dev/parport0: ";
    const Case cases[] = {
        {"stat", ENOENT, true, "stat open fstat PPEXCL PPCLAIM PPDATADIR", ""}, // open decides
        {"open", ENOENT, true, "stat open", p + "no such device"},
        {"open", EACCES, true, "stat open",
         p + "permission denied (the device belongs to group lp; add your user to that group "
             "and log in again)"},
        {"", 0, false, "stat", p + "not a parallel port (ppdev) device"},
        {"fstat", EIO, true, "stat open fstat close", p + "not a parallel port (ppdev) device"},
        {"PPEXCL", ENOTTY, true, "stat open fstat PPEXCL close",
         p + "not a parallel port (ppdev) device"},
        {"PPEXCL", EBUSY, true, "stat open fstat PPEXCL close",
         p + "the port is busy (another program is using it)"},
        {"PPCLAIM", ENXIO, true, "stat open fstat PPEXCL PPCLAIM close",
         p + "claim refused (another driver such as lp holds the port, or no port is behind "
             "this device)"},
        {"PPDATADIR", EIO, true, "stat open fstat PPEXCL PPCLAIM PPDATADIR PPRELEASE close",
         p + "cannot drive the data lines: Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fail_at) + " " + c.line);
        SetUp();
        FakeKernel::fail_at = c.fail_at;
        FakeKernel::fail_errno = c.err;
        FakeKernel::is_ppdev = c.is_ppdev;
        std::string error;
        auto port = PpdevPort::open("/dev/parport0", error);
        EXPECT_EQ(joined(), c.calls);
        EXPECT_EQ(error, c.line);
        EXPECT_EQ(bool(port), c.line.empty());
    }
}

// A failed access after the claim is marked for the pass that made it; a
// failed status read shows DO low, so no pass can take it for an erased word.
TEST_F(PpdevCallOrder, FailedAccessesAreMarkedAndReadDoLow) {
    std::string error;
    auto port = PpdevPort::open("/dev/parport0", error);
    ASSERT_TRUE(port);
    FakeKernel::fail_errno = EIO;
    FakeKernel::fail_at = "PPRSTATUS";
    EXPECT_EQ(port->read(adapter_status_register) & 0x10, 0);
    EXPECT_TRUE(port->failure_reported());
    EXPECT_EQ(port->io_error(), "/dev/parport0: reading the status register failed: "
                                "Input/output error");
    port->clear_failure();
    FakeKernel::fail_at = "PPWDATA";
    port->write(adapter_data_register, 0x3F);
    EXPECT_TRUE(port->failure_reported());
    EXPECT_EQ(port->io_error(), "/dev/parport0: reading the status register failed: "
                                "Input/output error")
        << "the first failure is the one kept";
}
} // namespace
