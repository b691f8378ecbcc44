#include "platform/adapters/adapters.h"
#include "platform/adapters/ch341a.h"
#include "platform/adapters/ftdi_lines.h"
#include "platform/adapters/gpio_lines.h"
#include "platform/ports.h"
#include <string_view>
#include <sys/stat.h>

// Shared by every adapter: the first error of a pass is the one told.
void AdapterLines::failed(const std::string& what) {
    report_failure();
    if (io_error_.empty()) io_error_ = what;
}

bool AdapterLines::last_try_begin() {
    if (io_error_.empty() || tried_) return false;
    tried_ = true;
    first_error_ = std::move(io_error_);
    io_error_.clear();
    return true;
}

void AdapterLines::last_try_end() {
    if (!tried_ || first_error_.empty()) return;
    io_error_ = std::move(first_error_);
    first_error_.clear();
}

namespace {
struct AdapterKind {
    const char* name;
    std::unique_ptr<AdapterLines> (*open)(std::string_view arg, unsigned bit_delay,
                                          std::string& error);
    void (*list)(std::vector<std::string>& lines);
};

bool parse_index(std::string_view v, unsigned& out) {
    if (v.empty() || v.size() > 3) return false;
    out = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + unsigned(c - '0');
    }
    return true;
}

const AdapterKind kinds[] = {
    {"ch341a",
     [](std::string_view arg, unsigned delay, std::string& error) -> std::unique_ptr<AdapterLines> {
         unsigned index = 0;
         if (!arg.empty() && !parse_index(arg, index)) {
             error =
                 "--port=ch341a:" + std::string(arg) + ": not a number of the CH341A (0 the first)";
             return nullptr;
         }
         return Ch341aLines::open(index, delay, error);
     },
     ch341a_list},
    {"gpio",
     [](std::string_view arg, unsigned delay, std::string& error) -> std::unique_ptr<AdapterLines> {
         std::string chip;
         GpioPins pins;
         if (!gpio_parse(std::string(arg), chip, pins, error)) return nullptr;
         return GpioLines::open(chip, pins, delay, error);
     },
     gpio_list},
    {"ftdi",
     [](std::string_view arg, unsigned delay, std::string& error) -> std::unique_ptr<AdapterLines> {
         return FtdiLines::open(std::string(arg), delay, error);
     },
     ftdi_list},
};

const AdapterKind* kind_of(const std::string& port, std::string_view& arg) {
    for (const AdapterKind& k : kinds) {
        const std::string_view name = k.name;
        if (port == name || (port.size() > name.size() && port.compare(0, name.size(), name) == 0 &&
                             port[name.size()] == ':')) {
            arg = std::string_view(port).substr(std::min(port.size(), name.size() + 1));
            return &k;
        }
    }
    return nullptr;
}
} // namespace

std::vector<std::string> adapter_names() {
    std::vector<std::string> names;
    for (const AdapterKind& k : kinds) names.emplace_back(k.name);
    return names;
}

bool adapter_named(const std::string& port) {
    std::string_view arg;
    return kind_of(port, arg) != nullptr;
}

std::unique_ptr<AdapterLines> adapter_open(const std::string& port, unsigned bit_delay,
                                           std::string& error) {
    std::string_view arg;
    const AdapterKind* k = kind_of(port, arg);
    if (!k) {
        error = "--port=" + port + ": not an adapter";
        return nullptr;
    }
    return k->open(arg, bit_delay, error);
}

std::vector<std::string> adapter_list() {
    std::vector<std::string> lines = {"sim  the simulated programmer"};
    for (const AdapterKind& k : kinds) k.list(lines);
    for (unsigned n = 0; n < 4; ++n) {
        const std::string path = "/dev/parport" + std::to_string(n);
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
            lines.push_back(path + "  printer port (ppdev)");
    }
    return lines;
}
