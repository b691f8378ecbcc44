#pragma once
// A board's GPIO lines through the kernel's GPIO character device (v2 line
// ioctls): CS, SK and DI driven, DO read, each step one ioctl (a fall of SK
// and the next bit's DI together one).
#include "platform/adapters/adapter_lines.h"
#include <algorithm>
#include <memory>
#include <string>

// The calls GpioLines makes, in one table so that tests can stand in for the
// kernel; delay_us is the minimum phase's busy wait.
struct GpioCalls {
    int (*open)(const char* path, int flags);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    int (*close)(int fd);
    void (*delay_us)(unsigned us);
};
extern GpioCalls gpio_calls;

struct GpioPins {
    unsigned cs = 8, sk = 11, di = 10,
             dout = 9; // a Raspberry Pi's SPI0 pins (header 24, 23, 19, 21)
};

class GpioLines : public AdapterLines {
  public:
    // chip: a path, or a name under /dev. nullptr after setting error to one line.
    static std::unique_ptr<GpioLines> open(const std::string& chip, const GpioPins& pins,
                                           unsigned bit_delay, std::string& error);
    ~GpioLines() override; // lines low, then given back
    GpioLines(const GpioLines&) = delete;
    GpioLines& operator=(const GpioLines&) = delete;

    void set(bool cs, bool sk, bool di) override;
    void hold() override;
    void wait(unsigned us) override;
    void sample() override;
    void flush(std::vector<bool>& samples) override;
    // Waits of whole microseconds: an ioctl takes about one anyway.
    void set_phase_ns(unsigned ns) override { bit_delay_us_ = std::max(1u, (ns + 999) / 1000); }

  private:
    GpioLines(int fd, const std::string& path, unsigned bit_delay)
        : fd_(fd), path_(path), bit_delay_us_(bit_delay) {}
    void run();
    void put(const LineStep& s); // one SET_VALUES of all three lines
    void put_fall();             // the fall of SK held back, if any

    int fd_;
    std::string path_;
    unsigned bit_delay_us_;
    std::vector<bool> samples_;
    bool sk_ = false; // SK as the last step left it
    bool fall_held_ = false;
    LineStep fall_{};
};

// Parses "[CHIP][:CS,SK,DI,DO]" (what follows "gpio:"); false after setting
// error to one line.
bool gpio_parse(const std::string& arg, std::string& chip, GpioPins& pins, std::string& error);
// One line for each GPIO chip there is, as --list-ports shows them.
void gpio_list(std::vector<std::string>& lines);
