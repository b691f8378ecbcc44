#pragma once
// Serial numbers: a number laid into a few words of the image, and the file
// that holds the next number for a bench, locked while a run uses it.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// bin: the number in binary; bcd: four digits a word; dec, hex: ASCII digits,
// zero-padded, two a word; mac: a MAC-48, its six octets in byte order.
enum class SerialFormat { bin, bcd, dec, hex, mac };

struct SerialLayout {
    unsigned first = 0; // the first word (a byte in 8-bit organisation)
    unsigned count = 2; // words (bytes) from there, most significant first
    SerialFormat format = SerialFormat::bin;
    bool count_given = false;
};

// "WORD[:COUNT]", each decimal or 0x hex; COUNT within what out.format takes
// (1 to 4 words of bin, 1 to 8 bytes in 8-bit organisation), or within what
// any format takes when the format is not known yet.
bool parse_serial_layout(std::string_view text, bool org8, SerialLayout& out, std::string& error,
                         bool format_known = true);
// Once the format is known: COUNT within what the format takes (a MAC's
// six bytes when no COUNT was given).
bool serial_layout_check(SerialLayout& layout, bool org8, std::string& error);
bool parse_serial_format(std::string_view text, SerialFormat& out); // "bin", "bcd", ...
const char* serial_format_name(SerialFormat format);
// Decimal, hex after 0x, or a MAC-48 as 02:00:00:00:00:FE; up to 2^64 - 1.
bool parse_serial_number(std::string_view text, uint64_t& out);
// The number as a person reads it: a MAC as 02:00:00:00:00:FE, else decimal.
std::string serial_text(uint64_t number, SerialFormat format);
// The largest number the format can hold at all (a MAC's 48 bits).
uint64_t serial_format_limit(SerialFormat format);

// Whether number fits the layout on a chip of chip_bytes bytes, and whether
// the number after it (number + step) can still be counted; error says why not.
bool serial_check(const SerialLayout& layout, bool org8, size_t chip_bytes, uint64_t number,
                  uint64_t step, std::string& error);
// The words (bytes in 8-bit organisation) that hold number, most significant first.
std::vector<uint16_t> serial_units(const SerialLayout& layout, bool org8, uint64_t number);
// Puts number into image, in the chip's order (word w at bytes 2w low, 2w+1
// high; in 8-bit organisation byte w). serial_check has passed.
void serial_put(std::vector<uint8_t>& image, const SerialLayout& layout, bool org8,
                uint64_t number);
// "words 0010-0011" or "byte 0007": where the number went, for the texts.
std::string serial_place(const SerialLayout& layout, bool org8);

// Where a run's serial numbers come from: the serial file of one bench, a
// pool of the record store that stations share, and (several sockets in one
// process) one pool the sockets share. A number is taken as a chip's pass
// begins, used once the chip holds it, written and verified, and given back
// otherwise; each call is safe from several threads.
class SerialSource {
  public:
    virtual ~SerialSource() = default;
    // The number the next chip would get, as the source stands now: asked
    // before a chip is waited for. false with the reason (a pool used up).
    virtual bool peek(uint64_t& number, std::string& error) = 0;
    // The number for the chip about to be worked on.
    virtual bool take(uint64_t& number, std::string& error) = 0;
    // The chip holds the number taken: it is never given again.
    virtual bool use(uint64_t number, std::string& error) = 0;
    // The number taken went into no chip: the next chip gets it.
    virtual bool give_back(uint64_t number, std::string& error) = 0;
    // The pool the numbers come from, for the records; empty for a file.
    virtual std::string pool() const { return ""; }
};

// The serial file of one run: the file the name leads to (through links),
// locked from the start to the end of the run. Another run that opens it
// meanwhile is refused, by whichever name. The number is read again before
// each chip, so a number written into the file between chips is the next one,
// and a file put in the name's place (mv) is followed and locked.
class SerialFile : public SerialSource {
  public:
    explicit SerialFile(uint64_t step = 1) : step_(step) {}
    ~SerialFile() override;
    SerialFile(const SerialFile&) = delete;
    SerialFile& operator=(const SerialFile&) = delete;

    // create: make the file holding start when it is missing, in hex of at
    // least start_hex_digits digits when that is above 0 (as it was given),
    // or as a MAC address.
    bool open(const std::string& path, bool create, uint64_t start, std::string& error,
              size_t start_hex_digits = 0, bool start_mac = false);
    bool peek(uint64_t& number, std::string& error) override;
    bool take(uint64_t& number, std::string& error) override;
    // Rewrites the file in place with the number taken + step, unless it
    // holds another number by now (written there during the chip): that
    // one comes next. On failure the file stays as it was.
    bool use(uint64_t number, std::string& error) override;
    bool give_back(uint64_t number, std::string& error) override;
    void close();

  private:
    struct Number {
        uint64_t value = 0;
        bool hex = false;  // written back as it was found: 0x... or decimal
        size_t digits = 0; // hex digits it had, kept as the least
        bool mac = false;  // or a MAC-48: 02:00:00:00:00:FE
    };
    bool follow(std::string& error);
    bool read(Number& n, std::string& error) const;
    // v moved on by the step past every number held or used: false where it
    // cannot be.
    bool past_taken(uint64_t& v, std::string& error) const;

    std::string path_;
    int fd_ = -1; // the locked file the name leads to
    uint64_t step_;
    uint64_t seen_ = 0; // what the file held when last read or written here
    std::mutex mutex_;
    std::vector<uint64_t> held_; // taken, for chips still being worked on
    std::vector<uint64_t> used_; // numbers this run's chips hold
};
