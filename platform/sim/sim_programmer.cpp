#include "platform/sim/sim_programmer.h"
#include "platform/files.h"
#include "platform/mw_opcodes.h"
#include "platform/run_file.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The five parts in 16-bit organisation, from their data sheets. The 93C56
// and 93C76 take one address bit more than they decode; the top one is ignored.
struct Part {
    const char* name;
    unsigned words;
    unsigned address_bits;
};
constexpr Part parts[] = {
    {"AT93C46", 64, 6},   {"AT93C56", 128, 8},   {"AT93C66", 256, 8},
    {"AT93C76", 512, 10}, {"AT93C86", 1024, 10},
};
constexpr int part_count = int(std::size(parts));

bool full_write(int fd, const void* buf, size_t n, off_t at) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t got = pwrite(fd, p, n, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
        at += got;
    }
    return true;
}

bool full_read(int fd, void* buf, size_t n) {
    char* p = static_cast<char*>(buf);
    off_t at = 0;
    while (n > 0) {
        ssize_t got = pread(fd, p, n, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
        at += got;
    }
    return true;
}
} // namespace

SimProgrammer::SimProgrammer(const SimOptions& options) : options_(options) {
    options_.part = std::clamp(options_.part, 0, part_count - 1);
    const Part& part = parts[options_.part];
    // Strapped for bytes, the same cells take one more address bit.
    address_bits_ = part.address_bits + (options_.org8 ? 1 : 0);
    data_bits_ = options_.org8 ? 8 : 16;
    if (options_.stuck_bit > 15) options_.stuck_bit = -1;
    memory_.assign(part.words, 0xFFFF);
    if (!options_.socket_file.empty()) {
        struct stat st;
        std::string error;
        if (stat(options_.socket_file.c_str(), &st) != 0)
            error_ = "socket file " + options_.socket_file + ": " + std::strerror(errno);
        else if (!read_socket(error))
            error_ = error;
        else if (!socket_error_.empty())
            error_ = socket_error_;
        return;
    }
    if (!options_.contents_file.empty()) open_contents(options_.contents_file);
}

bool parse_socket_text(const std::string& text, SocketChip& chip, std::string& error) {
    SocketChip c;
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size() && words.empty()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            const size_t from = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            if (i > from) words.push_back(line.substr(from, i - from));
        }
        if (!words.empty() && words[0][0] == '#') words.clear();
    }
    const std::string said = "socket file line '" + [&] {
        std::string all;
        for (const std::string& w : words) all += (all.empty() ? "" : " ") + w;
        return all;
    }() + "': ";
    if (words.empty() || (words.size() == 1 && words[0] == "empty")) {
        chip = c;
        return true;
    }
    bool part_given = false;
    for (const std::string& w : words) {
        std::string up;
        for (char ch : w) up += char(std::toupper(static_cast<unsigned char>(ch)));
        if (up.rfind("AT", 0) == 0) up.erase(0, 2);
        int part = -1;
        for (int p = 0; p < part_count; ++p)
            if (up == parts[p].name + 2) part = p;
        if (part >= 0 && !part_given) {
            c.part = part;
            part_given = true;
        } else if (w == "x8" && !c.org8) {
            c.org8 = true;
        } else if (w == "protected" && !c.write_protected) {
            c.write_protected = true;
        } else if (part < 0 && w != "x8" && w != "protected" && w != "empty" &&
                   c.contents_file.empty()) {
            c.contents_file = w;
        } else {
            error = said + "'" + w + "' " +
                    (w == "empty" ? "with a chip" : "said twice (one part, one chip file)");
            return false;
        }
    }
    if (!part_given) {
        struct stat st;
        if (c.contents_file.empty()) {
            error = said + "no part named (93C46 ... 93C86)";
            return false;
        }
        if (stat(c.contents_file.c_str(), &st) != 0) {
            error = said + "no part named, and chip file " + c.contents_file +
                    " is not there to tell it by its size";
            return false;
        }
        for (int p = 0; p < part_count; ++p)
            if (st.st_size == off_t(parts[p].words * 2)) {
                c.part = p;
                part_given = true;
            }
        if (!part_given) {
            error = said + "no part named, and no part holds the " + std::to_string(st.st_size) +
                    " bytes of " + c.contents_file;
            return false;
        }
    }
    c.empty = false;
    chip = c;
    return true;
}

// The socket file as it stands now: a new chip when its text has changed. A
// missing file is an empty socket (a test may be replacing it). Read whole
// each time: a rewrite within one tick of the file clock keeps its size and time.
bool SimProgrammer::read_socket(std::string& error) {
    const std::string& path = options_.socket_file;
    std::string text;
    const int fd = file_open_named(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = "socket file " + path + ": not a regular file";
            close(fd);
            socket_read_ = false;
            put_in(SocketChip{});
            return false;
        }
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 65536)
            text.append(buf, size_t(n));
        close(fd);
    } else if (errno != ENOENT) {
        error = "socket file " + path + ": " + file_error_text(errno);
        socket_read_ = false;
        put_in(SocketChip{});
        return false;
    }
    if (socket_read_ && text == socket_text_) return true;
    socket_read_ = true;
    socket_text_ = text;
    SocketChip chip;
    if (!parse_socket_text(text, chip, error)) {
        put_in(SocketChip{});
        return false;
    }
    put_in(chip);
    return true;
}

void SimProgrammer::put_in(const SocketChip& chip) {
    if (fd_ >= 0) close(fd_); // written through already: the file keeps the chip
    fd_ = -1;
    made_file_ = false;
    path_.clear();
    options_.empty_socket = chip.empty;
    options_.part = std::clamp(chip.part, 0, part_count - 1);
    options_.org8 = chip.org8;
    options_.write_protected = chip.write_protected;
    options_.contents_file = chip.contents_file;
    const Part& part = parts[options_.part];
    address_bits_ = part.address_bits + (options_.org8 ? 1 : 0);
    data_bits_ = options_.org8 ? 8 : 16;
    memory_.assign(part.words, 0xFFFF);
    // A fresh power-up: write-disabled, deselected, no cycle running.
    enabled_ = false;
    phase_ = Phase::idle;
    field_bits_ = opcode_ = address_ = read_word_ = 0;
    data_ = 0;
    read_value_ = 0xFFFF;
    flaky_reads_ = 0;
    read_bit_ = 0;
    do_out_ = do_late_ = true;
    busy_left_ = 0;
    cs_ = sk_ = false;
    if (chip.empty || chip.contents_file.empty()) return;
    const std::string kept = error_;
    error_.clear();
    open_contents(chip.contents_file);
    if (!error_.empty()) {
        // A chip whose file cannot be had is not put in.
        if (socket_error_.empty()) socket_error_ = error_;
        options_.empty_socket = true;
    }
    error_ = kept;
}

std::unique_ptr<SimProgrammer> SimProgrammer::open(const SimOptions& options, std::string& error) {
    auto sim = std::make_unique<SimProgrammer>(options);
    if (sim->ok()) return sim;
    error = sim->error();
    return nullptr;
}

SimProgrammer::~SimProgrammer() {
    if (fd_ >= 0) close(fd_);
}

void SimProgrammer::open_contents(const std::string& path) {
    const std::string name = "chip contents file " + path;
    bool made = false;
    const int fd = open_run_file(path, name, made, error_);
    if (fd < 0) return;
    struct stat st;
    fstat(fd, &st);
    const size_t bytes = memory_.size() * 2;
    std::vector<uint8_t> raw(bytes, 0xFF);
    if (st.st_size == 0) {
        // A new chip: erased, and on disk at once so later writes cannot find it missing.
        if (!full_write(fd, raw.data(), bytes, 0)) {
            error_ = name + ": cannot write: " + std::strerror(errno ? errno : ENOSPC);
            if (made) unlink(path.c_str());
            close(fd);
            return;
        }
    } else if (size_t(st.st_size) != bytes) {
        error_ = name + " holds " + std::to_string(st.st_size) + " bytes; an " +
                 parts[options_.part].name + " holds " + std::to_string(bytes);
        close(fd);
        return;
    } else if (!full_read(fd, raw.data(), bytes)) {
        error_ = name + ": cannot read: " + std::strerror(errno ? errno : EIO);
        close(fd);
        return;
    }
    for (size_t w = 0; w < memory_.size(); ++w)
        memory_[w] = uint16_t(raw[2 * w] | raw[2 * w + 1] << 8);
    fd_ = fd;
    path_ = path;
    made_file_ = made;
}

void SimProgrammer::remove_made_file() {
    if (fd_ < 0 || !made_file_) return;
    unlink(path_.c_str()); // still locked by us: nobody else has it open for the chip
    close(fd_);
    fd_ = -1;
}

void SimProgrammer::write_through(unsigned first, unsigned count) {
    if (fd_ < 0) return;
    std::vector<uint8_t> raw(size_t(count) * 2);
    for (unsigned i = 0; i < count; ++i) {
        raw[2 * i] = uint8_t(memory_[first + i]);
        raw[2 * i + 1] = uint8_t(memory_[first + i] >> 8);
    }
    if (!full_write(fd_, raw.data(), raw.size(), off_t(first) * 2) && write_error_.empty())
        write_error_ = "cannot write the chip contents file " + path_ + ": " +
                       std::strerror(errno ? errno : ENOSPC);
}

void SimProgrammer::store(unsigned w, uint16_t v) {
    memory_[w] = v;
    write_through(w, 1);
}

void SimProgrammer::store_all(uint16_t v) {
    std::fill(memory_.begin(), memory_.end(), v);
    write_through(0, unsigned(memory_.size()));
}

uint16_t SimProgrammer::word(unsigned w) const { return w < memory_.size() ? memory_[w] : 0xFFFF; }
void SimProgrammer::set_word(unsigned w, uint16_t v) {
    if (w < memory_.size()) store(w, v);
}
void SimProgrammer::fill(uint16_t v) { store_all(v); }
unsigned SimProgrammer::word_total() const { return unsigned(memory_.size()); }
bool SimProgrammer::write_enabled() const { return enabled_; }
bool SimProgrammer::busy() const { return busy_left_ > 0; }
uint64_t SimProgrammer::port_accesses() const { return accesses_; }

void SimProgrammer::wait_latency() {
    if (options_.latency_ns == 0) return;
    using SteadyClock = std::chrono::steady_clock;
    const SteadyClock::duration latency = std::chrono::nanoseconds(options_.latency_ns);
    const SteadyClock::duration limit = 100 * latency, none{};
    const SteadyClock::time_point now = SteadyClock::now();
    // The accesses keep a schedule, one latency each, so that neither the
    // spin's overshoot nor a stall of the machine inside it adds up over a
    // pass: an access right after the last one is due one latency after that
    // one was. After a gap outside this device (the driver's own waits, idle
    // time) an access takes its latency from its own start; the gap is never
    // made up, as a real port's access cannot overlap the wait before it.
    // What an access overran is paid back by the next ones, none of which is
    // shorter than half the latency, so the lines never race ahead of what a
    // port could do. A stall too long to pay back soon starts afresh.
    const bool follows = now - ended_ < latency / 2;
    SteadyClock::time_point due;
    if (follows && now - deadline_ < limit) {
        due = deadline_ + latency;
    } else {
        owed_ = follows ? none : std::min(owed_ + std::max(ended_ - deadline_, none), limit);
        due = now + latency;
    }
    const SteadyClock::time_point earliest = now + latency / 2;
    if (due < earliest) {
        owed_ = std::min(owed_ + (earliest - due), limit);
        due = earliest;
    }
    const SteadyClock::duration take = std::min(due - earliest, owed_);
    deadline_ = due - take;
    owed_ -= take;
    while ((ended_ = SteadyClock::now()) < deadline_) {
    }
}

// Units are words, or bytes when strapped for 8-bit organisation.
unsigned SimProgrammer::unit_total() const {
    return unsigned(memory_.size()) * (options_.org8 ? 2 : 1);
}

uint16_t SimProgrammer::unit_read(unsigned u) const {
    uint16_t v = memory_[options_.org8 ? u / 2 : u];
    if (options_.stuck_bit >= 0) {
        const auto mask = uint16_t(1u << options_.stuck_bit);
        v = options_.stuck_level ? uint16_t(v | mask) : uint16_t(v & ~mask);
    }
    if (!options_.org8) return v;
    return u % 2 ? uint16_t(v >> 8) : uint16_t(v & 0xFF);
}

void SimProgrammer::unit_store(unsigned u, uint16_t v) {
    if (!options_.org8) return store(u, v);
    const uint16_t old = memory_[u / 2];
    store(u / 2, u % 2 ? uint16_t((old & 0x00FF) | (v & 0xFF) << 8)
                       : uint16_t((old & 0xFF00) | (v & 0xFF)));
}

void SimProgrammer::unit_store_all(uint16_t v) {
    store_all(options_.org8 ? uint16_t((v & 0xFF) * 0x0101) : v);
}

void SimProgrammer::write(uint16_t port, uint8_t value) {
    ++accesses_;
    wait_latency();
    if (port != adapter_data_register) return;
    data_latch_ = value;
    const bool cs = value & adapter_cs, sk = value & adapter_sk, di = value & adapter_di;
    if (!options_.socket_file.empty() && cs && !socket_cs_) {
        std::string error;
        if (!read_socket(error) && socket_error_.empty()) socket_error_ = error;
    }
    socket_cs_ = cs;
    if (options_.empty_socket) return;
    const bool sk_rising = sk && !sk_;
    if (cs_ && !cs) cs_fell();
    if (!cs_ && cs) {
        phase_ = Phase::idle;
        do_out_ = do_late_ = true;
    }
    cs_ = cs;
    sk_ = sk;
    if (cs && sk_rising) {
        const bool shown = phase_ == Phase::reading ? do_out_ : true;
        sk_rose(di);
        do_late_ = shown;
    }
}

uint8_t SimProgrammer::read(uint16_t port) {
    ++accesses_;
    wait_latency();
    if (port == adapter_data_register) return data_latch_;
    if (port != adapter_status_register) return 0xFF;
    if (options_.empty_socket) return idle_status | adapter_do; // the adapter's pull-up
    bool line = chip_do(); // also when DO is stuck: the chip's cycle still runs
    if (options_.do_stuck_low) line = false;
    return idle_status | (line ? adapter_do : 0);
}

// The chip's DO as one status read finds it. While a programming cycle runs
// and CS is high, DO shows busy; each such read is one step of the cycle.
bool SimProgrammer::chip_do() {
    const bool line = driven_do();
    if (cs_ && busy_left_ > 0) --busy_left_;
    return line;
}

bool SimProgrammer::driven_do() const {
    if (!cs_) return true; // high impedance
    if (busy_left_ > 0) return false;
    if (options_.late_do) return do_late_;
    return phase_ == Phase::reading ? do_out_ : true;
}

bool SimProgrammer::do_line() const {
    if (options_.empty_socket) return true; // the adapter's pull-up
    return !options_.do_stuck_low && driven_do();
}

void SimProgrammer::sk_rose(bool di) {
    if (busy_left_ > 0) return; // the chip ignores its inputs while it programs
    switch (phase_) {
    case Phase::idle:
        if (!di) return; // leading zeros before the start bit
        phase_ = Phase::opcode;
        field_bits_ = 0;
        opcode_ = 0;
        return;
    case Phase::opcode:
        opcode_ = opcode_ << 1 | di;
        if (++field_bits_ == 2) {
            phase_ = Phase::address;
            field_bits_ = 0;
            address_ = 0;
        }
        return;
    case Phase::address:
        address_ = address_ << 1 | di;
        if (++field_bits_ < address_bits_) return;
        field_bits_ = 0;
        data_ = 0;
        if (opcode_ == mw_op_read) {
            // Dummy 0 on the last address edge, then the top data bit on the next.
            phase_ = Phase::reading;
            start_read_word(address_ % unit_total());
            do_out_ = false;
        } else if (opcode_ == mw_op_write) {
            phase_ = Phase::data;
        } else if (opcode_ == mw_op_erase) {
            phase_ = Phase::done;
        } else {
            unsigned ext = address_ >> (address_bits_ - 2);
            if (ext == mw_ext_ewen) enabled_ = true;
            if (ext == mw_ext_ewds) enabled_ = false;
            phase_ = ext == mw_ext_wral ? Phase::data : Phase::done;
        }
        return;
    case Phase::data:
        data_ = uint16_t(data_ << 1 | di);
        if (++field_bits_ == data_bits_) phase_ = Phase::done;
        return;
    case Phase::reading:
        if (read_bit_ == 0) start_read_word((read_word_ + 1) % unit_total()); // sequential read
        --read_bit_;
        do_out_ = read_value_ >> read_bit_ & 1;
        return;
    case Phase::done: return; // clocks past the end of an instruction change nothing
    }
}

void SimProgrammer::start_read_word(unsigned w) {
    read_word_ = w;
    read_bit_ = int(data_bits_);
    read_value_ = unit_read(w);
    if (options_.flaky_word >= 0 && w == unsigned(options_.flaky_word) && ++flaky_reads_ % 2 == 0)
        read_value_ = uint16_t(read_value_ ^ 1u << (options_.flaky_bit & 15));
}

// CS falling ends an instruction: a complete programming frame starts its
// self-timed cycle; anything shorter is dropped.
void SimProgrammer::cs_fell() {
    const bool complete = phase_ == Phase::done;
    phase_ = Phase::idle;
    do_out_ = do_late_ = true;
    // A protected chip takes the frames but starts no cycle.
    if (!complete || !enabled_ || options_.write_protected) return;
    const unsigned unit = address_ % unit_total();
    bool programs = true;
    if (opcode_ == mw_op_write)
        unit_store(unit, data_);
    else if (opcode_ == mw_op_erase)
        unit_store(unit, 0xFFFF);
    else if (opcode_ == mw_op_extended && address_ >> (address_bits_ - 2) == mw_ext_eral)
        options_.no_eral ? void() : unit_store_all(0xFFFF);
    else if (opcode_ == mw_op_extended && address_ >> (address_bits_ - 2) == mw_ext_wral)
        options_.no_eral ? void() : unit_store_all(data_);
    else
        programs = false; // EWEN, EWDS
    if (programs) busy_left_ = options_.busy_polls;
}
