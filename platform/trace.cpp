#include "platform/trace.h"
#include "platform/adapter.h"
#include "platform/run_file.h"
#include "version.h"
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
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
                                               std::string& error, std::function<bool()> chip_do,
                                               const char* wiring) {
    const std::string name = "trace file " + path;
    bool made = false;
    const int fd = open_run_file(path, name, made, error, [](int file) {
        return replaceable(file) ? "" : " exists and is not a trace; not overwriting it";
    });
    if (fd < 0) return nullptr;
    std::FILE* file = ftruncate(fd, 0) == 0 ? fdopen(fd, "w") : nullptr;
    if (!file) {
        error = name + ": " + std::strerror(errno);
        if (made) unlink(path.c_str());
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<TraceDevice> trace(new TraceDevice(inner, file, path));
    trace->made_file_ = made;
    trace->chip_do_ = std::move(chip_do);

    char date[64] = "";
    std::time_t t = std::time(nullptr);
    if (std::tm tm; localtime_r(&t, &tm))
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
    std::fprintf(file, "%s %s $end\n", trace_magic, date);
    std::fprintf(file, "$version wirelark %s $end\n", WIRELARK_VERSION);
    std::fprintf(file, "$comment %s, %s $end\n",
                 wiring ? wiring : "CS, SK, DI: printer-port data bits 0, 6, 7; DO: status bit 4",
                 trace->chip_do_ ? "as the chip drives it"
                                 : "each sample from the SK rise after which the chip drove it");
    std::fprintf(file, "$timescale 1us $end\n$scope module programmer $end\n");
    for (int i = 0; i < 4; ++i)
        std::fprintf(file, "$var wire 1 %c %s $end\n", line_ids[i], line_names[i]);
    std::fprintf(file, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    for (char id : line_ids) std::fprintf(file, "x%c\n", id);
    std::fprintf(file, "$end\n");
    // On disk now: a full disk is a refused start, not a message after Quit.
    if (std::fflush(file) != 0 || std::ferror(file)) {
        error = "cannot write the trace file " + path + ": " + std::strerror(errno ? errno : EIO);
        trace->remove_made_file();
        return nullptr;
    }
    return trace;
}

void TraceDevice::remove_made_file() {
    if (!file_) return;
    if (made_file_) unlink(path_.c_str()); // still locked by us
    std::fclose(file_);
    file_ = nullptr;
}

TraceDevice::TraceDevice(PortDevice* inner, std::FILE* file, const std::string& path)
    : inner_(inner), file_(file), path_(path), start_(std::chrono::steady_clock::now()) {
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

TraceDevice::~TraceDevice() { close(); }

void TraceDevice::close() {
    release_held();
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

// A decoder sees the lines once a step: two accesses that change lines
// within one microsecond get steps of their own, in order, or an SK pulse
// or a CS edge could vanish between them.
uint64_t TraceDevice::access_stamp(uint64_t at, bool changes) {
    if (!changes) return at;
    if (at <= last_access_) at = last_access_ + 1;
    last_access_ = at;
    return at;
}

void TraceDevice::emit(const Change& c) {
    if (!file_) return;
    if (c.at_us > last_stamp_) {
        std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(c.at_us));
        last_stamp_ = c.at_us;
    }
    std::fprintf(file_, "%c%c\n", c.level ? '1' : '0', line_ids[c.line]);
}

void TraceDevice::change(int line, bool level, uint64_t at_us) {
    if (level_[line] == (level ? 1 : 0)) return;
    level_[line] = level;
    if (holding_)
        held_.push_back({at_us, line, level});
    else
        emit({at_us, line, level});
}

void TraceDevice::release_held() {
    for (const Change& c : held_) emit(c);
    held_.clear();
    holding_ = false;
}

void TraceDevice::write(uint16_t port, uint8_t value) {
    if (port == adapter_data_register) {
        const bool cs = value & adapter_cs, sk = value & adapter_sk, di = value & adapter_di;
        const bool sk_rises = sk && level_[1] != 1, cs_moves = level_[0] != (cs ? 1 : 0);
        const uint64_t at = access_stamp(now_us(), cs_moves || level_[1] != (sk ? 1 : 0) ||
                                                       level_[2] != (di ? 1 : 0));
        if (!chip_do_ && (sk_rises || cs_moves)) {
            // A new SK rise opens the next bit; a CS edge ends the frame, and
            // a status read after it is the chip's answer to CS.
            release_held();
            holding_ = sk_rises;
        }
        change(0, cs, at);
        change(1, sk, at);
        change(2, di, at);
        inner_->write(port, value);
        if (chip_do_) change(3, chip_do_(), at); // the chip answers SK rising and CS
        // An end signal waits for the instruction, then ends us without a
        // flush: each frame goes to disk as it ends, the last one included.
        if (cs_moves && !cs && file_) std::fflush(file_);
        return;
    }
    inner_->write(port, value);
}

uint8_t TraceDevice::read(uint16_t port) {
    uint64_t at = now_us();
    uint8_t v = inner_->read(port);
    if (port != adapter_status_register) return v;
    const bool level = v & adapter_do;
    if (holding_ && !held_.empty()) {
        // The chip drove this bit after the SK rise that opened the hold.
        if (level_[3] != (level ? 1 : 0)) {
            level_[3] = level;
            held_.insert(held_.begin() + 1, {held_.front().at_us, 3, level});
        }
        release_held();
        return v;
    }
    change(3, level, access_stamp(at, level_[3] != (level ? 1 : 0)));
    return v;
}

std::unique_ptr<TraceLines> TraceLines::open(Lines* inner, const std::string& path,
                                             std::string& error) {
    std::unique_ptr<TraceLines> lines(new TraceLines(inner));
    lines->trace_ = TraceDevice::open(&lines->replay_, path, error, nullptr,
                                      "CS, SK, DI as the adapter's lines were set; DO");
    if (!lines->trace_) return nullptr;
    return lines;
}

uint8_t TraceLines::Replay::read(uint16_t) {
    const bool high = samples && next < samples->size() && (*samples)[next];
    ++next;
    return uint8_t(idle_status | (high ? adapter_do : 0));
}

void TraceLines::set(bool cs, bool sk, bool di) {
    steps_.push_back(adapter_data(cs, sk, di));
    inner_->set(cs, sk, di);
}

void TraceLines::hold() { inner_->hold(); }

void TraceLines::sample() {
    steps_.push_back(-1);
    inner_->sample();
}

void TraceLines::draw(const std::vector<int>& steps, const std::vector<bool>& samples,
                      size_t first) {
    replay_.samples = &samples;
    replay_.next = first;
    for (int v : steps) {
        if (v < 0)
            trace_->read(adapter_status_register);
        else
            trace_->write(adapter_data_register, uint8_t(v));
    }
    replay_.samples = nullptr;
}

void TraceLines::flush(std::vector<bool>& samples) {
    const size_t first = samples.size();
    inner_->flush(samples);
    draw(steps_, samples, first);
    steps_.clear();
}

void TraceLines::send() {
    sent_.push_back(std::move(steps_));
    steps_.clear();
    inner_->send();
}

void TraceLines::collect(std::vector<bool>& samples) {
    if (sent_.empty()) {
        flush(samples);
        return;
    }
    const size_t first = samples.size();
    inner_->collect(samples);
    draw(sent_.front(), samples, first);
    sent_.pop_front();
}
