#pragma once
// The simulated programmer: the printer-port adapter and a 93Cxx chip in
// 16-bit organisation (or strapped for 8-bit), driven bit by bit through the
// port registers, with the faults the diagnostics must tell apart.
#include "platform/adapter.h"
#include "platform/ports.h"
#include "platform/sim/sim_options.h"
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What a socket file's first line (blank lines and '#' lines aside) says:
// "empty" (or no line at all), or a part with any of "x8", "protected" and the
// name of a chip contents file; a chip file alone is a part of its size.
struct SocketChip {
    bool empty = true;
    int part = 0;
    bool org8 = false;
    bool write_protected = false;
    std::string contents_file;
};
bool parse_socket_text(const std::string& text, SocketChip& chip, std::string& error);

class SimProgrammer : public PortDevice {
  public:
    // The simulator with its contents file, as a port backend is opened:
    // nullptr after setting error to one line when the file cannot be used.
    static std::unique_ptr<SimProgrammer> open(const SimOptions& options, std::string& error);
    // Tests build it directly; a file it cannot use is then only reported.
    explicit SimProgrammer(const SimOptions& options = {});
    ~SimProgrammer() override;
    SimProgrammer(const SimProgrammer&) = delete;
    SimProgrammer& operator=(const SimProgrammer&) = delete;

    void write(uint16_t port,
               uint8_t value) override; // 0x378: data register (CS bit 0, SK bit 6, DI bit 7)
    uint8_t read(uint16_t port)
        override; // 0x379: status, DO on bit 4; other bits as an idle printer port reads

    // The chip's memory, as if read out of the socket: what the cells hold,
    // without the stuck data bit of the read path. Out-of-range words read
    // 0xFFFF and ignore writes; changes go through to the contents file.
    // Strapped for bytes, byte 2w is the low half of word w, as in the file.
    uint16_t word(unsigned w) const;
    void set_word(unsigned w, uint16_t v);
    void fill(uint16_t v);
    // The chip's write cycle from the next programming instruction on, as a
    // chip that warms up or cools down.
    void set_busy_polls(unsigned polls) { options_.busy_polls = polls; }
    unsigned word_total() const;
    bool write_enabled() const;
    bool busy() const;
    uint64_t port_accesses() const;
    // DO at the status register now, as the next read would find it; the
    // read itself may then step a programming cycle on.
    bool do_line() const;

    // False when the contents file could not be used; error() says why in one
    // line, and the chip runs on without the file.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The first failure to write the contents file during the run, if any.
    const std::string& write_error() const { return write_error_; }
    // A start that is refused leaves no trace: the contents file goes if this
    // run made it; the chip runs on without it.
    void remove_made_file();

    // Takes the chip out and puts this one in: a fresh power-up, with its
    // contents file if it names one.
    void put_in(const SocketChip& chip);
    // The first socket file that could not be used while running (then the
    // socket reads as empty), if any.
    const std::string& socket_error() const { return socket_error_; }

  private:
    enum class Phase { idle, opcode, address, data, reading, done };

    void open_contents(const std::string& path);
    void store(unsigned w, uint16_t v);
    void store_all(uint16_t v);
    void write_through(unsigned first, unsigned count);
    void wait_latency();
    void sk_rose(bool di);
    void cs_fell();
    bool chip_do();
    bool driven_do() const;
    unsigned unit_total() const;
    uint16_t unit_read(unsigned u) const;
    void unit_store(unsigned u, uint16_t v);
    void unit_store_all(uint16_t v);
    void start_read_word(unsigned u);
    bool read_socket(std::string& error);

    SimOptions options_;
    unsigned address_bits_;
    unsigned data_bits_; // 16, or 8 strapped for bytes
    std::vector<uint16_t> memory_;
    uint64_t accesses_ = 0;
    // When the last access was due to end, when it did, and what earlier
    // ones overran that is still to be made up.
    std::chrono::steady_clock::time_point deadline_{}, ended_{};
    std::chrono::steady_clock::duration owed_{};
    uint8_t data_latch_ = 0;
    bool cs_ = false, sk_ = false;

    bool enabled_ = false; // power-up is write-disabled
    Phase phase_ = Phase::idle;
    unsigned field_bits_ = 0;
    unsigned opcode_ = 0;
    unsigned address_ = 0;
    uint16_t data_ = 0;
    unsigned read_word_ = 0;
    uint16_t read_value_ = 0xFFFF; // the word on its way out
    uint64_t flaky_reads_ = 0;
    int read_bit_ = 0;
    bool do_out_ = true;
    bool do_late_ = true; // what DO showed before the last SK edge
    unsigned busy_left_ = 0;

    int fd_ = -1;
    bool made_file_ = false; // the contents file did not exist before this run
    std::string path_;
    std::string error_;
    std::string write_error_;

    bool socket_cs_ = false; // CS as last written, also while the socket is empty
    bool socket_read_ = false;
    std::string socket_text_;
    std::string socket_error_;
};
