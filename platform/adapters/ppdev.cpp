#include "platform/adapters/ppdev.h"
#include "platform/adapter.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/major.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

PpdevCalls ppdev_calls = {
    [](const char* path, struct stat* st) { return ::stat(path, st); },
    [](const char* path, int flags) { return ::open(path, flags); },
    [](int fd, struct stat* st) { return ::fstat(fd, st); },
    [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); },
    [](int fd) { return ::close(fd); },
};

std::string ppdev_failure(const std::string& path, PpdevStep step, int err) {
    const std::string p = path + ": ";
    if (err == EACCES || err == EPERM)
        return p + "permission denied (the device belongs to group lp; add your user to that "
                   "group and log in again)";
    if (err == EBUSY) return p + "the port is busy (another program is using it)";
    switch (step) {
    case PpdevStep::open:
        if (err == ENOENT) return p + "no such device";
        if (err == ENXIO || err == ENODEV)
            return p + "no such device (is the ppdev module loaded?)";
        return p + "cannot open: " + std::strerror(err);
    case PpdevStep::exclusive:
        if (err == ENOTTY || err == EINVAL) return p + "not a parallel port (ppdev) device";
        return p + "cannot get exclusive use of the port: " + std::strerror(err);
    case PpdevStep::claim:
        if (err == ENXIO)
            return p + "claim refused (another driver such as lp holds the port, or no port is "
                       "behind this device)";
        return p + "claim refused: " + std::strerror(err);
    case PpdevStep::direction: return p + "cannot drive the data lines: " + std::strerror(err);
    }
    return p + std::strerror(err);
}

std::unique_ptr<PpdevPort> PpdevPort::open(const std::string& path, std::string& error) {
    const PpdevCalls& sys = ppdev_calls;
    // Another character device is not even opened: opening some (a watchdog,
    // a tape drive) acts on the hardware behind them.
    if (struct stat st;
        sys.stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) != PP_MAJOR) {
        error = ppdev_failure(path, PpdevStep::exclusive, ENOTTY);
        return nullptr;
    }
    int fd = sys.open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = ppdev_failure(path, PpdevStep::open, errno);
        return nullptr;
    }
    auto fail = [&](PpdevStep step, int err) {
        error = ppdev_failure(path, step, err);
        sys.close(fd);
        return nullptr;
    };
    struct stat st;
    if (sys.fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) != PP_MAJOR)
        return fail(PpdevStep::exclusive, ENOTTY);
    // Exclusive use keeps other drivers off the lines between our accesses,
    // and makes a port already in use fail here instead of blocking in the claim.
    if (sys.ioctl(fd, PPEXCL, nullptr) != 0) return fail(PpdevStep::exclusive, errno);
    if (sys.ioctl(fd, PPCLAIM, nullptr) != 0) return fail(PpdevStep::claim, errno);
    // Drive the data lines, whatever the last user left the port in: reading
    // them back instead would leave the chip's inputs floating.
    int forward = 0;
    if (sys.ioctl(fd, PPDATADIR, &forward) != 0) {
        int err = errno;
        sys.ioctl(fd, PPRELEASE, nullptr);
        return fail(PpdevStep::direction, err);
    }
    return std::unique_ptr<PpdevPort>(new PpdevPort(fd, path));
}

PpdevPort::~PpdevPort() {
    ppdev_calls.ioctl(fd_, PPRELEASE, nullptr);
    ppdev_calls.close(fd_);
}

void PpdevPort::failed(const char* what, int err) {
    report_failure();
    if (io_error_.empty()) io_error_ = path_ + ": " + what + " failed: " + std::strerror(err);
}

void PpdevPort::write(uint16_t port, uint8_t value) {
    if (port != adapter_data_register) return;
    unsigned char v = value;
    if (ppdev_calls.ioctl(fd_, PPWDATA, &v) != 0) failed("writing the data register", errno);
}

uint8_t PpdevPort::read(uint16_t port) {
    unsigned char v = 0xFF;
    if (port == adapter_status_register) {
        // A failed read gives DO low: the passes then report failures, never
        // a chip that looks blank.
        if (ppdev_calls.ioctl(fd_, PPRSTATUS, &v) != 0) {
            failed("reading the status register", errno);
            v = 0;
        }
    } else if (port == adapter_data_register) {
        if (ppdev_calls.ioctl(fd_, PPRDATA, &v) != 0) failed("reading the data register", errno);
    }
    return v;
}
