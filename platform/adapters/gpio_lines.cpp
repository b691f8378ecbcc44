/*
 * Turns the steps of a serial bus (CS, SK and DI out, DO in) into ioctls on four lines of a kernel
 * GPIO chip. open() asks the kernel for the four lines as one request and hands its descriptor to
 * the object. After that set, hold, wait and sample each queue their step and let run() carry it
 * out before they return, while samples gather until flush. A fall of SK may stay held back from
 * one call to the next, so whatever depends on the lines' real levels puts it out first. Once
 * broken() is true, sets are dropped and samples read as false.
 */
#include "platform/adapters/gpio_lines.h"
#include "platform/ports.h"
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

GpioCalls gpio_calls = {
    [](const char* path, int flags) { return ::open(path, flags); },
    [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); },
    [](int fd) { return ::close(fd); },
    [](unsigned us) {
        // Spins instead of sleeping, as a sleep can overshoot a few microseconds by far; the
        // steady clock keeps a change of the system time out of the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
        while (std::chrono::steady_clock::now() < end) {
        }
    },
};

namespace {
// The request's line order: CS, SK, DI (outputs), DO (input).
constexpr uint64_t out_mask = 0x7, do_bit = 0x8;

// "4" and "gpiochip4" both give /dev/gpiochip4. The empty name must be tested first: it would pass
// the digits test too and give a path without a number.
std::string chip_path(const std::string& chip) {
    if (chip.empty()) return "/dev/gpiochip0";
    if (chip[0] == '/') return chip;
    if (chip.find_first_not_of("0123456789") == std::string::npos) return "/dev/gpiochip" + chip;
    return "/dev/" + chip;
}

// A signal that comes in during a line ioctl is no fault of the lines.
int line_ioctl(int fd, unsigned long request, void* arg) {
    // Only EINTR is tried again; after another error errno is left for the caller to report.
    int r;
    while ((r = gpio_calls.ioctl(fd, request, arg)) != 0 && errno == EINTR) {
    }
    return r;
}

// Four digits at most, so stoul can neither throw nor overflow; the digits test also refuses the
// signs and spaces stoul would take.
bool parse_number(const std::string& s, unsigned& out) {
    if (s.empty() || s.size() > 4 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = unsigned(std::stoul(s));
    return true;
}
} // namespace

// "4:8,11,10,9" gives chip "4" and its lines, "8,11,10,9" lines alone with an empty chip, and
// "gpiochip4" a chip with the default pins. After false, chip may already be set but pins are
// still the defaults.
bool gpio_parse(const std::string& arg, std::string& chip, GpioPins& pins, std::string& error) {
    chip.clear();
    pins = {};
    std::string rest = arg;
    // The lines are the part with commas; a chip path may hold colons of its own.
    if (size_t colon = rest.rfind(':'); colon != rest.npos || rest.find(',') != rest.npos) {
        std::string list = colon == rest.npos ? rest : rest.substr(colon + 1);
        // Without a comma after the last colon, that colon belongs to the chip's path, and the
        // whole argument is the chip.
        if (list.find(',') != list.npos) {
            chip = colon == rest.npos ? "" : rest.substr(0, colon);
            unsigned n[4];
            size_t at = 0;
            for (int i = 0; i < 4; ++i) {
                size_t comma = list.find(',', at);
                // The first three numbers need a comma after them and the fourth must have none:
                // "8,11,10" fails at i = 2, "8,11,10,9,7" at i = 3.
                if ((i < 3) != (comma != list.npos) ||
                    !parse_number(list.substr(at, i < 3 ? comma - at : list.npos), n[i])) {
                    error = "--port=gpio:" + arg +
                            ": the lines are CS,SK,DI,DO, four line numbers of the chip";
                    return false;
                }
                at = comma + 1;
            }
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < i; ++j)
                    if (n[i] == n[j]) {
                        error = "--port=gpio:" + arg + ": line " + std::to_string(n[i]) +
                                " is named twice";
                        return false;
                    }
            pins = {n[0], n[1], n[2], n[3]};
            return true;
        }
    }
    chip = rest;
    return true;
}

std::unique_ptr<GpioLines> GpioLines::open(const std::string& chip, const GpioPins& pins,
                                           unsigned bit_delay, std::string& error) {
    const std::string path = chip_path(chip);
    const std::string lines = std::to_string(pins.cs) + "," + std::to_string(pins.sk) + "," +
                              std::to_string(pins.di) + "," + std::to_string(pins.dout);
    const std::string p = "gpio: " + path + ": ";
    int fd = gpio_calls.open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, since building the message may change errno.
        const int err = errno;
        if (err == ENOENT || err == ENODEV || err == ENXIO)
            error = p + "no such GPIO chip";
        else if (err == EACCES || err == EPERM)
            error = p + "permission denied (the GPIO chips belong to group gpio; add your user "
                        "to that group and log in again)";
        else
            error = p + "cannot open: " + std::strerror(err);
        return nullptr;
    }
    // Zeroed whole because the kernel refuses a request whose padding is not zero.
    gpio_v2_line_request req;
    std::memset(&req, 0, sizeof req);
    // A line's index here is its bit in every later values ioctl, so this order must match
    // out_mask, do_bit and the bits in put().
    req.offsets[0] = pins.cs;
    req.offsets[1] = pins.sk;
    req.offsets[2] = pins.di;
    req.offsets[3] = pins.dout;
    req.num_lines = 4;
    std::strncpy(req.consumer, "wirelark", sizeof req.consumer - 1);
    // Input is the default for lines no attribute covers, which leaves DO; the first attribute
    // makes the other three outputs.
    req.config.flags = GPIO_V2_LINE_FLAG_INPUT;
    req.config.num_attrs = 2;
    req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
    req.config.attrs[0].attr.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    req.config.attrs[0].mask = out_mask;
    // Driven low from the request on: CS low keeps the chip in reset.
    req.config.attrs[1].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    req.config.attrs[1].attr.values = 0;
    req.config.attrs[1].mask = out_mask;
    const int r = gpio_calls.ioctl(fd, GPIO_V2_GET_LINE_IOCTL, &req);
    const int err = errno;
    // The request has a descriptor of its own, so the chip's is closed on success and failure
    // alike, after errno is saved.
    gpio_calls.close(fd);
    if (r != 0) {
        if (err == EBUSY)
            error = p + "lines " + lines +
                    ": one is in use (by a kernel driver such as SPI, or another program)";
        else if (err == EINVAL)
            error = p + "lines " + lines + ": not lines of this chip";
        else if (err == ENOTTY)
            error = p + "not a GPIO chip (or the kernel has no GPIO v2 ioctls)";
        else if (err == EACCES || err == EPERM)
            error = p + "permission denied (the GPIO chips belong to group gpio; add your user "
                        "to that group and log in again)";
        else
            error = p + "cannot take lines " + lines + ": " + std::strerror(err);
        return nullptr;
    }
    return std::unique_ptr<GpioLines>(new GpioLines(req.fd, path, bit_delay));
}

GpioLines::~GpioLines() {
    if (!broken()) {
        // All three low covers a fall still held back, so no put_fall() is needed.
        gpio_v2_line_values v{0, out_mask};
        line_ioctl(fd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &v);
    }
    gpio_calls.close(fd_);
}

void GpioLines::set(bool cs, bool sk, bool di) {
    queue_.set(cs, sk, di);
    run();
}
void GpioLines::hold() {
    queue_.hold();
    run();
}
void GpioLines::wait(unsigned us) {
    queue_.wait(us);
    run();
}
void GpioLines::sample() {
    queue_.sample();
    run();
}

void GpioLines::put(const LineStep& s) {
    if (broken()) return;
    gpio_v2_line_values v{};
    // CS and DI high with SK low give 1 + 4 = 5.
    v.bits = (s.cs ? 1u : 0u) | (s.sk ? 2u : 0u) | (s.di ? 4u : 0u);
    v.mask = out_mask;
    if (line_ioctl(fd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &v) != 0)
        failed("gpio: " + path_ + ": setting the lines failed: " + std::strerror(errno));
}

void GpioLines::put_fall() {
    if (fall_held_) put(fall_);
    fall_held_ = false;
}

// Each step at once, but for a fall of SK: it waits for the next step, and a
// change of DI alone goes out with it in one ioctl (the chip takes DI only
// as SK rises, a hold later). The samples wait only for the flush.
void GpioLines::run() {
    for (const LineStep& s : queue_.steps()) {
        if (s.kind == LineStep::set) {
            // This step has SK low as well, so it replaces the held fall: a fall with DI 0, then
            // DI 1, becomes one write. If CS differs, the fall goes out alone first, and CS
            // changes after it.
            if (fall_held_ && !s.sk && s.cs == fall_.cs) {
                fall_held_ = false;
                put(s);
            } else if (sk_ && !s.sk) {
                put_fall();
                fall_ = s;
                fall_held_ = true;
            } else {
                put_fall();
                put(s);
            }
            // Follows the steps, not the wire: false already while the fall is held back.
            sk_ = s.sk;
            continue;
        }
        // A delay or a sample must find SK really low; otherwise the hold would be timed with SK
        // still high.
        put_fall();
        if (s.kind == LineStep::hold) {
            gpio_calls.delay_us(bit_delay_us_);
            continue;
        }
        if (s.kind == LineStep::idle) {
            gpio_calls.delay_us(s.us);
            continue;
        }
        if (broken()) {
            // Keeps one entry for each sample asked for, so later ones don't shift.
            samples_.push_back(false);
            continue;
        }
        gpio_v2_line_values v{};
        v.mask = do_bit;
        const bool ok = line_ioctl(fd_, GPIO_V2_LINE_GET_VALUES_IOCTL, &v) == 0;
        if (!ok) failed("gpio: " + path_ + ": reading DO failed: " + std::strerror(errno));
        samples_.push_back(ok && (v.bits & do_bit));
    }
    queue_.clear();
}

void GpioLines::flush(std::vector<bool>& samples) {
    // With no step to follow it, a held fall would otherwise not reach the chip.
    put_fall();
    samples.insert(samples.end(), samples_.begin(), samples_.end());
    samples_.clear();
}

void gpio_list(std::vector<std::string>& lines) {
    DIR* d = opendir("/dev");
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (std::strncmp(e->d_name, "gpiochip", 8) == 0) names.push_back(e->d_name);
    closedir(d);
    // Directory order is arbitrary; this one goes by characters, so gpiochip10 comes before
    // gpiochip2.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::string line = "gpio:" + n;
        int fd = gpio_calls.open(("/dev/" + n).c_str(), O_RDONLY | O_CLOEXEC);
        // A chip that can't be opened or queried is still listed, by name alone.
        if (fd >= 0) {
            gpiochip_info info{};
            if (gpio_calls.ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) == 0)
                line +=
                    "  " + std::string(info.label) + ", " + std::to_string(info.lines) + " lines";
            gpio_calls.close(fd);
        }
        lines.push_back(line);
    }
}
