#pragma once
// A real printer port through the kernel's ppdev driver (/dev/parportN).
#include "platform/ports.h"
#include <memory>
#include <string>

struct stat;

// The system calls PpdevPort makes, in one table so that tests can stand in
// for the kernel.
struct PpdevCalls {
    int (*stat)(const char* path, struct stat* st);
    int (*open)(const char* path, int flags);
    int (*fstat)(int fd, struct stat* st);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    int (*close)(int fd);
};
extern PpdevCalls ppdev_calls;

class PpdevPort : public PortDevice {
  public:
    // Opens the device, asks for exclusive use and claims the port, before
    // anything is written to it. nullptr after setting error to one line.
    static std::unique_ptr<PpdevPort> open(const std::string& path, std::string& error);
    ~PpdevPort() override; // releases the port and closes the device
    PpdevPort(const PpdevPort&) = delete;
    PpdevPort& operator=(const PpdevPort&) = delete;

    // 0x378 is the port's data register, 0x379 its status register (raw, as
    // the port reads it); other addresses are not the programmer's.
    void write(uint16_t port, uint8_t value) override;
    uint8_t read(uint16_t port) override;

    // The first access that failed after the claim, if any; each failure is
    // also marked on the device (report_failure).
    const std::string& io_error() const { return io_error_; }

  private:
    PpdevPort(int fd, const std::string& path) : fd_(fd), path_(path) {}
    void failed(const char* what, int err);

    int fd_;
    std::string path_;
    std::string io_error_;
};

enum class PpdevStep { open, exclusive, claim, direction };
// The line for a failed step, as open() reports it.
std::string ppdev_failure(const std::string& path, PpdevStep step, int err);
