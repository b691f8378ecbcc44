#include "platform/trace.h"
#include "platform/adapter.h"
#include "version.h"
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char line_ids[4] = {'c', 'k', 'd', 'o'};
constexpr const char* line_names[4] = {"CS", "SK", "DI", "DO"};
constexpr char trace_magic[] = "$date";

// True if the open file is empty or starts like a trace of ours.
bool replaceable(int fd) {
    char head[sizeof trace_magic - 1];
    ssize_t got = pread(fd, head, sizeof head, 0);
    return got == 0 ||
           (got == ssize_t(sizeof head) && std::memcmp(head, trace_magic, sizeof head) == 0);
}
} // namespace

std::unique_ptr<TraceDevice> TraceDevice::open(PortDevice* inner, const std::string& path,
                                               std::string& error) {
    const std::string name = "trace file " + path;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        error = name + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = name + ": not a regular file";
        return nullptr;
    }
    if (!replaceable(fd)) {
        ::close(fd);
        error = name + " exists and is not a trace; not overwriting it";
        return nullptr;
    }
    std::FILE* file = ftruncate(fd, 0) == 0 ? fdopen(fd, "w") : nullptr;
    if (!file) {
        error = name + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<TraceDevice> trace(new TraceDevice(inner, file, path));

    char date[64] = "";
    std::time_t t = std::time(nullptr);
    if (std::tm tm; localtime_r(&t, &tm))
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
    std::fprintf(file, "%s %s $end\n", trace_magic, date);
    std::fprintf(file, "$version wirelark %s $end\n", WIRELARK_VERSION);
    std::fprintf(file, "$comment CS, SK, DI: printer-port data bits 0, 6, 7; DO: status bit 4 "
                       "as sampled $end\n");
    std::fprintf(file, "$timescale 1us $end\n$scope module programmer $end\n");
    for (int i = 0; i < 4; ++i)
        std::fprintf(file, "$var wire 1 %c %s $end\n", line_ids[i], line_names[i]);
    std::fprintf(file, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    for (char id : line_ids) std::fprintf(file, "x%c\n", id);
    std::fprintf(file, "$end\n");
    return trace;
}

TraceDevice::TraceDevice(PortDevice* inner, std::FILE* file, const std::string& path)
    : inner_(inner), file_(file), path_(path), start_(std::chrono::steady_clock::now()) {
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

TraceDevice::~TraceDevice() { close(); }

void TraceDevice::close() {
    if (!file_) return;
    // A last stamp gives the final levels a length in a viewer.
    uint64_t end = now_us();
    if (end > last_stamp_) std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(end));
    // fclose even after a failed write, so the file is never left open.
    const bool failed = std::ferror(file_);
    const bool close_failed = std::fclose(file_) != 0;
    if ((failed || close_failed) && io_error_.empty())
        io_error_ =
            "cannot write the trace file " + path_ + ": " + std::strerror(errno ? errno : EIO);
    file_ = nullptr;
}

uint64_t TraceDevice::now_us() const {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count());
}

void TraceDevice::change(int line, bool level, uint64_t at_us) {
    if (level_[line] == (level ? 1 : 0)) return;
    level_[line] = level;
    if (!file_) return;
    if (at_us > last_stamp_) {
        std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(at_us));
        last_stamp_ = at_us;
    }
    std::fprintf(file_, "%c%c\n", level ? '1' : '0', line_ids[line]);
}

void TraceDevice::write(uint16_t port, uint8_t value) {
    if (port == adapter_data_register) {
        uint64_t at = now_us();
        change(0, value & adapter_cs, at);
        change(1, value & adapter_sk, at);
        change(2, value & adapter_di, at);
    }
    inner_->write(port, value);
}

uint8_t TraceDevice::read(uint16_t port) {
    uint64_t at = now_us();
    uint8_t v = inner_->read(port);
    if (port == adapter_status_register) change(3, v & adapter_do, at);
    return v;
}
