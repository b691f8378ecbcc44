#pragma once
// A CH341A (USB 1a86:5512) through libusb-1.0, its pins bit-banged in the
// UIO stream (command 0xAB). 93Cxx adapters wire the chip to the 25xx
// socket: CS on D0, SK on D3 (DCK), DI on D5 (DOUT), DO on D7 (DIN).
#include "platform/adapters/adapter_lines.h"
#include <deque>
#include <libusb.h>
#include <memory>
#include <string>

constexpr uint16_t ch341a_vendor = 0x1a86, ch341a_product = 0x5512;
constexpr uint8_t ch341a_uio_stream = 0xAB;
// Sub-commands: the low six bits are D0..D5 (OUT, DIR) or microseconds (US);
// IN answers one byte, D0..D7.
constexpr uint8_t ch341a_stm_in = 0x00, ch341a_stm_dir = 0x40, ch341a_stm_out = 0x80,
                  ch341a_stm_us = 0xC0, ch341a_stm_end = 0x20;
constexpr uint8_t ch341a_cs = 0x01, ch341a_sk = 0x08, ch341a_di = 0x20, ch341a_do = 0x80;
constexpr unsigned ch341a_packet = 32;

// The libusb calls the adapter makes, in one table so that tests can stand in
// for the device.
struct Ch341Calls {
    int (*init)(libusb_context** ctx);
    void (*exit)(libusb_context* ctx);
    ssize_t (*get_device_list)(libusb_context* ctx, libusb_device*** list);
    void (*free_device_list)(libusb_device** list, int unref);
    int (*get_device_descriptor)(libusb_device* dev, libusb_device_descriptor* desc);
    int (*get_active_config_descriptor)(libusb_device* dev, libusb_config_descriptor** config);
    void (*free_config_descriptor)(libusb_config_descriptor* config);
    uint8_t (*get_bus_number)(libusb_device* dev);
    uint8_t (*get_device_address)(libusb_device* dev);
    int (*open)(libusb_device* dev, libusb_device_handle** handle);
    void (*close)(libusb_device_handle* handle);
    int (*kernel_driver_active)(libusb_device_handle* handle, int interface);
    int (*detach_kernel_driver)(libusb_device_handle* handle, int interface);
    int (*attach_kernel_driver)(libusb_device_handle* handle, int interface);
    int (*claim_interface)(libusb_device_handle* handle, int interface);
    int (*release_interface)(libusb_device_handle* handle, int interface);
    int (*bulk_transfer)(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                         int length, int* transferred, unsigned int timeout);
    libusb_transfer* (*alloc_transfer)(int iso_packets);
    void (*free_transfer)(libusb_transfer* transfer);
    int (*submit_transfer)(libusb_transfer* transfer);
    int (*cancel_transfer)(libusb_transfer* transfer);
    int (*handle_events_timeout_completed)(libusb_context* ctx, struct timeval* tv, int* completed);
};
extern Ch341Calls ch341_calls;

class Ch341aLines : public AdapterLines {
  public:
    // The index-th CH341A attached (0 the first), claimed and its lines set
    // low. nullptr after setting error to one line.
    static std::unique_ptr<Ch341aLines> open(unsigned index, unsigned bit_delay,
                                             std::string& error);
    ~Ch341aLines() override; // lines low, interface released
    Ch341aLines(const Ch341aLines&) = delete;
    Ch341aLines& operator=(const Ch341aLines&) = delete;

    void flush(std::vector<bool>& samples) override;
    bool last_try_begin() override;
    // The stream holds no poll back for the answer; a round trip is about a
    // millisecond, so a batch costs little more than one poll.
    unsigned polls_per_flush() const override { return 32; }
    // A READ frame is about five packets: 64 of them take some 15 ms on the
    // bus against the millisecond a flush adds.
    unsigned reads_per_flush() const override { return 64; }
    // A delay sub-command and an IN: two bytes a poll.
    unsigned poll_gap_us() const override { return 25; }
    // A round trip is about half a write cycle: three words keep the chip busy.
    unsigned writes_ahead() const override { return 3; }
    void send() override;
    void collect(std::vector<bool>& samples) override;
    void set_phase_ns(unsigned ns) override { phase_ns_ = ns; }

  private:
    Ch341aLines(libusb_context* ctx, libusb_device_handle* handle, uint8_t ep_out, uint8_t ep_in,
                unsigned bit_delay, bool detached)
        : ctx_(ctx), handle_(handle), ep_out_(ep_out), ep_in_(ep_in), bit_delay_us_(bit_delay),
          detached_(detached) {}
    bool exchange(const std::vector<uint8_t>& out, const std::vector<unsigned>& answers,
                  std::vector<uint8_t>& in);
    // A flush with nothing to read back goes out without waiting: the next
    // flush, or the end, waits for it.
    void send_ahead(const std::vector<uint8_t>& out);
    void finish_ahead();
    // One transfer on its way, with the buffer it reads or writes.
    struct Transfer {
        libusb_transfer* t = nullptr;
        bool done = false, seen = false;
        unsigned want = 0; // the bytes of an answer; 0 for an OUT
        std::vector<unsigned char> buf;
    };
    std::unique_ptr<Transfer> ahead_;
    // The queue as the stream's packets.
    struct Stream {
        std::vector<uint8_t> bytes;
        std::vector<unsigned> answers; // INs a packet
        size_t wanted;                 // samples
    };
    Stream stream_of_queue();
    // A batch sent: its transfers until they are over, then its answers.
    struct Batch {
        std::unique_ptr<Transfer> out;
        std::vector<std::unique_ptr<Transfer>> ins;
        size_t wanted = 0;
        bool done = false;
        std::vector<uint8_t> in;
    };
    std::deque<std::unique_ptr<Batch>> batches_;
    void wait_batch(Batch& b);
    void finish_batches();
    void cancel_batches();

    libusb_context* ctx_;
    libusb_device_handle* handle_;
    uint8_t ep_out_, ep_in_;
    unsigned bit_delay_us_;
    unsigned phase_ns_ = 0; // 0: bit_delay_us_
    unsigned hold_us() const;
    unsigned transfer_timeout_ms_ = 1000;
    bool detached_; // from a kernel driver, which gets it back at the close
};

// One line for each CH341A attached, as --list-ports shows them.
void ch341a_list(std::vector<std::string>& lines);
