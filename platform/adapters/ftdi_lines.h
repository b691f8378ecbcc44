#pragma once
// An FT232H, FT2232H or FT4232H (interface A) through libftdi1 in MPSSE mode:
// SK on ADBUS0, DI on ADBUS1 (the MPSSE's data out), DO on ADBUS2 (its data
// in), CS on ADBUS3. Clock pulses go out as clock-data commands, CS and lone
// samples as GPIO commands; a flush is one write and one read (a frame that
// reads back more than 512 bytes, one for each 512).
#include "platform/adapters/adapter_lines.h"
#include <deque>
#include <ftdi.h>
#include <memory>
#include <string>

constexpr uint16_t ftdi_vendor = 0x0403;
constexpr uint8_t ftdi_sk = 0x01, ftdi_di = 0x02, ftdi_do = 0x04, ftdi_cs = 0x08;
// MPSSE opcodes used: bits out on the falling edge (and in on it), MSB first.
constexpr uint8_t mpsse_bits_out = 0x13, mpsse_bits_io = 0x37, mpsse_set_low = 0x80,
                  mpsse_get_low = 0x81, mpsse_loopback_off = 0x85, mpsse_divisor = 0x86,
                  mpsse_send_now = 0x87, mpsse_no_div5 = 0x8A, mpsse_no_3phase = 0x8D,
                  mpsse_clocks = 0x8E, mpsse_no_adaptive = 0x97, mpsse_bad_echo = 0xFA;
// The 60 MHz base clock: SK high lasts (1 + divisor) / 60 us.
constexpr unsigned ftdi_clocks_per_us = 60;

// The libftdi1 calls the adapter makes, in one table so that tests can stand
// in for the device.
struct FtdiCalls {
    ftdi_context* (*create)();
    void (*destroy)(ftdi_context* ftdi);
    int (*set_interface)(ftdi_context* ftdi, ftdi_interface interface);
    int (*find_all)(ftdi_context* ftdi, ftdi_device_list** list, int vendor, int product);
    void (*list_free)(ftdi_device_list** list);
    int (*get_strings)(ftdi_context* ftdi, libusb_device* dev, char* manufacturer, int mnf_len,
                       char* description, int desc_len, char* serial, int serial_len);
    int (*open_dev)(ftdi_context* ftdi, libusb_device* dev);
    int (*close)(ftdi_context* ftdi);
    int (*usb_reset)(ftdi_context* ftdi);
    int (*flush_buffers)(ftdi_context* ftdi);
    int (*set_latency_timer)(ftdi_context* ftdi, unsigned char latency);
    int (*set_bitmode)(ftdi_context* ftdi, unsigned char bitmask, unsigned char mode);
    int (*write_data)(ftdi_context* ftdi, const unsigned char* buf, int size);
    int (*read_data)(ftdi_context* ftdi, unsigned char* buf, int size);
    const char* (*error_string)(ftdi_context* ftdi);
};
extern FtdiCalls ftdi_calls;

class FtdiLines : public AdapterLines {
  public:
    // serial empty: the only one attached. nullptr after setting error to one line.
    static std::unique_ptr<FtdiLines> open(const std::string& serial, unsigned bit_delay,
                                           std::string& error);
    // Lines low and still driven: leaving the MPSSE would hand ADBUS0 back to
    // the UART, whose TXD idles high, and let CS float.
    ~FtdiLines() override;
    FtdiLines(const FtdiLines&) = delete;
    FtdiLines& operator=(const FtdiLines&) = delete;

    void flush(std::vector<bool>& samples) override;
    bool last_try_begin() override;
    // A round trip is about 125 us at high speed; the polls cost a byte each.
    unsigned polls_per_flush() const override { return 64; }
    // Three answers or so a READ frame: 128 of them fit one write's 512.
    unsigned reads_per_flush() const override { return 128; }
    // Whole idle clocks between polls.
    unsigned poll_gap_us() const override {
        const unsigned period_ns = 2 * phase_ns_;
        return ((25000 + period_ns - 1) / period_ns * period_ns + 999) / 1000;
    }
    // The divisor goes out at once.
    void set_phase_ns(unsigned ns) override;

    // A round trip is well under a write cycle; two words would do, three
    // leave room for a slow host.
    unsigned writes_ahead() const override { return 3; }
    void send() override;
    void collect(std::vector<bool>& samples) override;

    // A sample: the answer byte it is in, and its bit there.
    struct AnswerBit {
        size_t answer;
        uint8_t mask;
    };

  private:
    FtdiLines(ftdi_context* ftdi, const std::string& name, unsigned bit_delay)
        : ftdi_(ftdi), name_(name), phase_ns_(1000 * bit_delay) {}
    static unsigned divisor_of(unsigned phase_ns);
    // One write, then the answers read, allowing clock_ms for the clocks;
    // false after setting why to one line.
    bool exchange(const std::vector<uint8_t>& out, std::vector<uint8_t>& in, size_t answers,
                  std::string& why, unsigned clock_ms);
    bool write_commands(const std::vector<uint8_t>& out, std::string& why);
    bool read_answers(std::vector<uint8_t>& in, size_t answers, std::string& why,
                      unsigned clock_ms);
    // The queue as commands, cut where a write's answers would fill the
    // engine's buffer to the host.
    struct Commands {
        std::vector<uint8_t> out;
        size_t answers = 0;
        std::vector<AnswerBit> bits;
        struct Cut {
            size_t out, answers;
            uint64_t clocks;
        };
        std::vector<Cut> cuts;
    };
    Commands commands_of_queue();
    void run(const Commands& c, std::vector<bool>& samples);
    // A batch sent: its answers until they are read, then its samples.
    struct Batch {
        size_t answers = 0;
        std::vector<AnswerBit> bits;
        unsigned clock_ms = 0;
        bool read = false;
        std::vector<bool> samples;
    };
    std::deque<Batch> batches_;
    void read_batches(size_t n);

    ftdi_context* ftdi_;
    std::string name_;
    unsigned phase_ns_;   // SK high and SK low
    uint8_t pins_ = 0;    // ADBUS as last set
    bool di_pin_ = false; // the DI pin, which a change of DI alone leaves for the next clock
};

// One line for each chip attached, as --list-ports shows them.
void ftdi_list(std::vector<std::string>& lines);
