/*
 * Turns serial numbers into text and chip image bytes, and hands them out from a counter file
 * locked against other runs. A layout is parsed, fitted to its format by serial_layout_check, and
 * tested with the number by serial_check before serial_put writes into the image. SerialFile holds
 * an exclusive flock from open() to close(). take() reserves a number in memory; then use() moves
 * the file on, or give_back() drops the reservation. Those calls guard held_, used_ and seen_ with
 * mutex_; open() and close() do not take it, so no other thread may be using the object then.
 */
#include "production/serial_number.h"
#include "platform/fd_io.h"
#include "platform/files.h"
#include "records/hex_dump.h"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr uint64_t no_limit = std::numeric_limits<uint64_t>::max();

unsigned unit_bits(bool org8) { return org8 ? 8 : 16; }

// The formats that write characters, one a byte: how many at most.
bool as_text(SerialFormat f) { return f == SerialFormat::dec || f == SerialFormat::hex; }
// The caps come from 64-bit numbers: 18446744073709551615 has 20 decimal digits, and its hex form
// 16. The last case gives bin and bcd 8 bytes, so BCD ends at 16 digits, well below what a
// uint64_t holds.
unsigned max_bytes(SerialFormat f) {
    return f == SerialFormat::dec   ? 20
           : f == SerialFormat::hex ? 16
           : f == SerialFormat::mac ? 6
                                    : 8;
}
// The division leaves no remainder, as the caps are even: dec gets 20 bytes or 10 words, mac 6
// bytes or 3 words.
unsigned max_units(bool org8, SerialFormat f) { return max_bytes(f) / (org8 ? 1 : 2); }

// The largest number count units hold.
uint64_t largest(const SerialLayout& l, bool org8) {
    const unsigned bits = unit_bits(org8) * l.count;
    // The count plays no part here: serial_layout_check has set it to six bytes.
    if (l.format == SerialFormat::mac) return (uint64_t(1) << 48) - 1;
    if (l.format == SerialFormat::bin || l.format == SerialFormat::hex) {
        // A hex character fills a byte but carries four bits: two words are four characters, so 16
        // bits and at most 65535.
        const unsigned value_bits = l.format == SerialFormat::hex ? bits / 2 : bits;
        // Shifting a 64-bit value by 64 is undefined, so the full width is answered apart.
        return value_bits >= 64 ? no_limit : (uint64_t(1) << value_bits) - 1;
    }
    // BCD: four bits a digit; dec: a byte a digit.
    const unsigned digits = l.format == SerialFormat::bcd ? bits / 4 : bits / 8;
    uint64_t top = 1;
    for (unsigned d = 0; d < digits; ++d) {
        // Stops before the product wraps. 19 digits still give 10^19 - 1; with 20 the type's own
        // largest number is the limit.
        if (top > no_limit / 10) return no_limit;
        top *= 10;
    }
    return top - 1;
}

// The bytes dec, hex and mac write, in address order.
std::vector<uint8_t> serial_bytes(const SerialLayout& l, bool org8, uint64_t number) {
    std::vector<uint8_t> bytes(l.count * (org8 ? 1 : 2));
    const unsigned base = l.format == SerialFormat::dec   ? 10
                          : l.format == SerialFormat::hex ? 16
                                                          : 256;
    // Filled from the last byte back, so the most significant digit gets the lowest address and
    // spare places become zeros: 42 as dec in two words is "0042". Digits that find no room are
    // dropped silently, so serial_check has to come first.
    for (size_t k = bytes.size(); k-- > 0;) {
        const unsigned digit = unsigned(number % base);
        number /= base;
        // A MAC address is stored as raw bytes, the other two formats as characters.
        bytes[k] = base == 256 ? uint8_t(digit) : uint8_t("0123456789ABCDEF"[digit]);
    }
    return bytes;
}

// Indexed by SerialFormat's value, and parse_serial_format casts the index back, so both tables
// must keep the order of the enum.
constexpr const char* format_names[] = {"bin", "bcd", "dec", "hex", "mac"};
constexpr const char* format_words[] = {"", " of BCD", " of decimal digits", " of hex digits",
                                        " of a MAC address"};

// A new file in path's folder holding text, synced and already locked by us,
// so that the name stands for a locked file from the moment it is given.
// The short temporary name fits wherever the final one does.
int locked_temporary(const std::string& path, const std::string& text, mode_t mode,
                     std::string& temp, std::string& error) {
    // The same folder keeps the later link() within one filesystem. mkostemp replaces the X's in
    // temp itself, which is how the caller learns the name to link and unlink.
    temp = folder_of(path) + "/.wlXXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write the serial file " + path + ": " + std::strerror(errno);
        return -1;
    }
    // mkostemp makes the file for its owner alone, hence fchmod. The text is synced before the
    // file gets its final name, so a crash cannot leave that name on a half-written number. On
    // success the caller owns the descriptor, the lock and the temporary name.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fchmod(fd, mode) == 0 &&
        write_all(fd, text.data(), text.size()) && fsync(fd) == 0)
        return fd;
    // The message is built before close and unlink, which may change errno. A failure that left
    // errno at 0 is reported as a full disk.
    error = "cannot write the serial file " + path + ": " + std::strerror(errno ? errno : ENOSPC);
    ::close(fd);
    unlink(temp.c_str());
    return -1;
}

// A new name lasts through a crash only once its folder is synced too. Failure is passed over, as
// the file is already made and locked by then.
void sync_folder(const std::string& path) {
    const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    fsync(dir);
    ::close(dir);
}
} // namespace

namespace {
// 02:00:00:00:00:FE
bool parse_mac(std::string_view text, uint64_t& out) {
    if (text.size() != 17) return false;
    uint64_t n = 0;
    for (size_t i = 0; i < 17; ++i) {
        const char c = text[i];
        // Places 2, 5, 8, 11 and 14 must be colons. The twelve others are digits of four bits
        // each, 48 in all, so n cannot overflow.
        if (i % 3 == 2) {
            if (c != ':') return false;
            continue;
        }
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) return false;
        n = n << 4 | unsigned(d);
    }
    out = n;
    return true;
}
} // namespace

// The MAC form reads back through parse_serial_number, which the serial file relies on. Bits above
// the 48th would be lost here, so use() tests the limit before it writes.
std::string serial_text(uint64_t number, SerialFormat format) {
    if (format != SerialFormat::mac) return std::to_string(number);
    char s[24];
    std::snprintf(s, sizeof s, "%02X:%02X:%02X:%02X:%02X:%02X", unsigned(number >> 40 & 0xFF),
                  unsigned(number >> 32 & 0xFF), unsigned(number >> 24 & 0xFF),
                  unsigned(number >> 16 & 0xFF), unsigned(number >> 8 & 0xFF),
                  unsigned(number & 0xFF));
    return s;
}

uint64_t serial_format_limit(SerialFormat format) {
    return format == SerialFormat::mac ? (uint64_t(1) << 48) - 1 : no_limit;
}

const char* serial_format_name(SerialFormat format) { return format_names[size_t(format)]; }

// Takes a MAC address, hex after 0x, or decimal; out changes only on success. A bare "0x" is too
// short to count as hex and fails at its x.
bool parse_serial_number(std::string_view text, uint64_t& out) {
    if (text.size() == 17 && text[2] == ':') return parse_mac(text, out);
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex) text.remove_prefix(2);
    if (text.empty()) return false;
    const unsigned base = hex ? 16 : 10;
    uint64_t n = 0;
    for (char c : text) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = unsigned(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            d = unsigned(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            d = unsigned(c - 'A' + 10);
        else
            return false;
        // Tests n * base + d without computing it. After 1844674407370955161 a digit 5 still
        // passes, as it gives the largest 64-bit number; a 6 lowers the quotient to
        // 1844674407370955160 and is refused.
        if (n > (no_limit - d) / base) return false;
        n = n * base + d;
    }
    out = n;
    return true;
}

bool parse_serial_layout(std::string_view text, bool org8, SerialLayout& out, std::string& error,
                         bool format_known) {
    const size_t colon = text.find(':');
    // Without a colon the count stays at 2 units, whichever the organisation.
    uint64_t word = 0, count = 2;
    // While the format is unknown the widest one, dec, sets the limit. The caller then has to run
    // serial_layout_check once it knows the format, since 10 words pass here but bin takes 4.
    const unsigned most = max_units(org8, format_known ? out.format : SerialFormat::dec);
    const bool ok = parse_serial_number(text.substr(0, colon), word) && word < 65536 &&
                    (colon == text.npos || (parse_serial_number(text.substr(colon + 1), count) &&
                                            count >= 1 && count <= most));
    if (!ok) {
        const std::string unit = org8 ? "byte" : "word";
        error = "--serial: '" + std::string(text) + "' is not WORD[:COUNT] (the first " + unit +
                ", then 1 to " + std::to_string(most) + " " + unit + "s)";
        return false;
    }
    out.first = unsigned(word);
    out.count = unsigned(count);
    // Lets serial_layout_check tell a default 2 from a typed one: for a MAC address in words the
    // default becomes 3, while a typed 2 is an error.
    out.count_given = colon != text.npos;
    return format_known ? serial_layout_check(out, org8, error) : true;
}

// Can change the layout, not just judge it: a MAC address without a given count gets its six bytes
// here. Run it before the count is used for places or limits.
bool serial_layout_check(SerialLayout& l, bool org8, std::string& error) {
    const std::string unit = org8 ? "byte" : "word";
    if (l.format == SerialFormat::mac) {
        const unsigned six = org8 ? 6 : 3;
        if (l.count_given && l.count != six) {
            error = "--serial: a MAC address takes six bytes: " + std::to_string(six) + " " + unit +
                    "s, not " + std::to_string(l.count);
            return false;
        }
        l.count = six;
        return true;
    }
    if (l.count < 1 || l.count > max_units(org8, l.format)) {
        error = "--serial: " + std::to_string(l.count) + " " + unit + "s of " +
                serial_format_name(l.format) + "; it takes 1 to " +
                std::to_string(max_units(org8, l.format)) + " " + unit + "s";
        return false;
    }
    return true;
}

bool parse_serial_format(std::string_view text, SerialFormat& out) {
    for (size_t k = 0; k < std::size(format_names); ++k)
        if (text == format_names[k]) {
            out = SerialFormat(k);
            return true;
        }
    return false;
}

// The count is tested first, because the range and the largest number are worked out from it.
// serial_put cuts off what does not fit without an error, so this check is what reports it.
bool serial_check(const SerialLayout& l, bool org8, size_t chip_bytes, uint64_t number,
                  uint64_t step, std::string& error) {
    const char* unit = org8 ? "byte" : "word";
    const size_t units = org8 ? chip_bytes : chip_bytes / 2;
    if (l.count < 1 || l.count > max_units(org8, l.format)) {
        error = "--serial: " + std::to_string(l.count) + " " + unit +
                "s; a serial number takes 1 to " + std::to_string(max_units(org8, l.format)) + " " +
                unit + "s";
        return false;
    }
    // A chip of 128 bytes has 64 words: two words from 62 end exactly at 64 and fit, two from 63
    // come to 65 and are refused.
    if (size_t(l.first) + l.count > units) {
        error = "--serial: " + std::string(unit) + "s " + hex_digits(l.first, 4) + " to " +
                hex_digits(l.first + l.count - 1, 4) + " are beyond the chip's " +
                std::to_string(units) + " " + unit + "s";
        return false;
    }
    const uint64_t top = largest(l, org8);
    if (number > top) {
        error = "serial number " + std::to_string(number) + " does not fit " +
                std::to_string(l.count) + " " + unit + (l.count == 1 ? "" : "s") +
                format_words[size_t(l.format)] + " (at most " + serial_text(top, l.format) + ")";
        return false;
    }
    // Guards the 64-bit sum number + step, not the layout: 65535 in one bin word passes with step
    // 1, though 65536 would not fit that word.
    if (step > no_limit - number) {
        error = "serial number " + std::to_string(number) + " leaves no next number to count to";
        return false;
    }
    return true;
}

// For bin and BCD; a format other than bin is treated as BCD, so serial_put sends the text and MAC
// formats elsewhere. The last unit gets the lowest digits: bin 0x12345678 in two words gives
// 0x1234, 0x5678, and BCD 12345678 gives the same.
std::vector<uint16_t> serial_units(const SerialLayout& l, bool org8, uint64_t number) {
    const unsigned bits = unit_bits(org8);
    std::vector<uint16_t> units(l.count);
    for (size_t k = l.count; k-- > 0;) {
        uint16_t v = 0;
        if (l.format == SerialFormat::bin) {
            v = uint16_t(number & ((1u << bits) - 1));
            number >>= bits;
        } else {
            // Each decimal digit takes the next four bits up: 5678 builds 0x0008, 0x0078, 0x0678,
            // 0x5678.
            for (unsigned d = 0; d < bits / 4; ++d) {
                v = uint16_t(v | (number % 10) << (4 * d));
                number /= 10;
            }
        }
        units[k] = v;
    }
    return units;
}

void serial_put(std::vector<uint8_t>& image, const SerialLayout& l, bool org8, uint64_t number) {
    if (as_text(l.format) || l.format == SerialFormat::mac) {
        // In address order from byte 2 x WORD (byte WORD in 8-bit organisation).
        const size_t at = org8 ? l.first : 2 * size_t(l.first);
        const std::vector<uint8_t> bytes = serial_bytes(l, org8, number);
        // Bytes past the end of a short image are left out; the image is never grown.
        for (size_t k = 0; k < bytes.size() && at + k < image.size(); ++k) image[at + k] = bytes[k];
        return;
    }
    const std::vector<uint16_t> units = serial_units(l, org8, number);
    for (size_t k = 0; k < units.size(); ++k) {
        const size_t at = l.first + k;
        if (org8) {
            if (at < image.size()) image[at] = uint8_t(units[k]);
        } else if (2 * at + 1 < image.size()) {
            // The image keeps a word's low byte first: 0x1234 is stored as 0x34, 0x12. The formats
            // written in address order above do not swap.
            image[2 * at] = uint8_t(units[k]);
            image[2 * at + 1] = uint8_t(units[k] >> 8);
        }
    }
}

std::string serial_place(const SerialLayout& l, bool org8) {
    const std::string unit = org8 ? "byte" : "word";
    if (l.count == 1) return unit + " " + hex_digits(l.first, 4);
    return unit + "s " + hex_digits(l.first, 4) + "-" + hex_digits(l.first + l.count - 1, 4);
}

SerialFile::~SerialFile() { close(); }

// Closing the descriptor lets the flock go. Reservations end with it, but used_ stays until the
// next open(). A second call does nothing more.
void SerialFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    held_.clear();
}

namespace {
// Inode numbers are unique only within one device, so both must match.
bool same_inode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class Lookup { locked, held, missing, failed };

// The file path leads to now, opened for writing and locked. The lock is on
// the file itself, so every name and link of it shares it; the name may be
// given to another file (mv) between the open and the lock, and then the
// file locked is no longer it. held: the file this run has locked already.
Lookup lock_named(const std::string& path, const struct stat* held, int& out, std::string& error) {
    const std::string name = "serial file " + path;
    // A name that changes between two steps sends the loop round again; ten tries keep a file
    // replaced over and over from holding the run here for good.
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string target;
        struct stat st;
        if (!resolve_target(path.c_str(), target) || lstat(target.c_str(), &st) != 0) {
            // No error text is set for a missing file: open() may create it, and follow() has its
            // own message.
            if (errno == ENOENT) return Lookup::missing;
            error = "cannot open the " + name + ": " + file_error_text(errno);
            return Lookup::failed;
        }
        // Looked at before it is opened: opening a device can act on it.
        if (!S_ISREG(st.st_mode)) {
            error = "the " + name + " is not a regular file";
            return Lookup::failed;
        }
        // This must come before the lock. A second open of the same file has a lock of its own, so
        // flock would clash with the one this run holds and report another run.
        if (held && same_inode(st, *held)) return Lookup::held;
        // O_NOFOLLOW: a link put there since it was resolved is looked at again.
        const int fd =
            ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0 && (errno == ENOENT || errno == ELOOP)) continue;
        if (fd < 0) {
            error = "cannot open the " + name + ": " + std::strerror(errno);
            return Lookup::failed;
        }
        struct stat opened, named;
        if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            continue;
        }
        // Asked again on the opened file, since the name may have come to lead to the held file
        // after lstat.
        if (held && same_inode(opened, *held)) {
            ::close(fd);
            return Lookup::held;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            error = "the " + name + " is in use by another run";
            return Lookup::failed;
        }
        // The lock is on the inode, so the name is compared once more: if a mv slipped in before
        // flock, the locked file is no longer the one that counts.
        if (stat(target.c_str(), &named) != 0 || !same_inode(named, opened)) {
            ::close(fd);
            continue;
        }
        out = fd;
        return Lookup::locked;
    }
    error = "the " + name + " keeps being replaced; is another run moving it on?";
    return Lookup::failed;
}

// Writes from the start of the file at explicit offsets, leaving the file position alone. Short
// writes go on where they stopped. A write of 0 bytes is a failure that may leave errno unset.
bool pwrite_whole(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t k = pwrite(fd, text.data() + done, text.size() - done, off_t(done));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        done += size_t(k);
    }
    return true;
}
} // namespace

bool SerialFile::open(const std::string& path, bool create, uint64_t start, std::string& error,
                      size_t start_hex_digits, bool start_mac) {
    close();
    used_.clear();
    const std::string name = "serial file " + path;
    for (int attempt = 0; attempt < 10; ++attempt) {
        int fd = -1;
        const Lookup found = lock_named(path, nullptr, fd, error);
        if (found == Lookup::failed) return false;
        if (found == Lookup::missing && !create) {
            error = name + " does not exist (--serial-start=N makes it)";
            return false;
        }
        if (found == Lookup::missing) {
            // Made under the name the path leads to: through a link to nothing
            // yet, the link's target.
            std::string target;
            if (!resolve_target(path.c_str(), target)) {
                error = "cannot make the " + name + ": " + file_error_text(errno);
                return false;
            }
            std::string temp;
            // The mask can be read only by setting it, so it is put back at once. It is applied by
            // hand because fchmod ignores it: with 022 the file gets mode 0644.
            const mode_t mask = umask(0);
            umask(mask);
            const std::string text = start_hex_digits
                                         ? "0x" + hex_digits(start, int(start_hex_digits))
                                     : start_mac ? serial_text(start, SerialFormat::mac)
                                                 : std::to_string(start);
            fd = locked_temporary(target, text + "\n", 0666 & ~mask, temp, error);
            if (fd < 0) return false;
            // Never over a file another run has made meanwhile.
            if (link(temp.c_str(), target.c_str()) != 0) {
                // Kept because close and unlink may overwrite it. With EEXIST the next round tries
                // to lock the file that was there first.
                const int e = errno;
                ::close(fd);
                unlink(temp.c_str());
                if (e == EEXIST) continue;
                error = "cannot make the " + name + ": " + std::strerror(e);
                return false;
            }
            // The lock belongs to the file, not to a name, so it survives the loss of the
            // temporary one.
            unlink(temp.c_str());
            sync_folder(target);
        }
        path_ = path;
        fd_ = fd;
        Number n;
        // A new file is read back like an existing one, so open() succeeds only when the file
        // holds a number that parses.
        if (!read(n, error)) {
            close();
            return false;
        }
        return true;
    }
    error = "the " + name + " keeps being replaced; is another run moving it on?";
    return false;
}

// The file the name leads to now: the one locked, or one put in its place,
// which is locked before the old one goes.
bool SerialFile::follow(std::string& error) {
    // The caller holds mutex_. held_, used_ and seen_ are kept across a change of file, so numbers
    // this run has given out stay known.
    struct stat held;
    if (fd_ < 0 || fstat(fd_, &held) != 0) {
        error = "the serial file " + path_ + " is not open";
        return false;
    }
    int fd = -1;
    switch (lock_named(path_, &held, fd, error)) {
    case Lookup::held: return true;
    case Lookup::locked:
        ::close(fd_);
        fd_ = fd;
        return true;
    case Lookup::missing:
        error = "the serial file " + path_ + " is gone (moved or removed during the run)";
        return false;
    case Lookup::failed: break;
    }
    error += " (it was replaced during the run)";
    return false;
}

bool SerialFile::read(Number& n, std::string& error) const {
    const std::string name = "serial file " + path_;
    char buf[64];
    ssize_t got;
    do got = pread(fd_, buf, sizeof buf, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        error = "cannot read the " + name + ": " + std::strerror(errno);
        return false;
    }
    std::string_view text(buf, size_t(got));
    while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.remove_suffix(1);
    while (!text.empty() && std::strchr(" \t\r\n", text.front())) text.remove_prefix(1);
    // A full buffer may mean more text follows, so it is refused rather than read as a cut-off
    // number. A blank file fails in the parser.
    if (size_t(got) == sizeof buf || !parse_serial_number(text, n.value)) {
        error = "the " + name + " holds no number (decimal, hex after 0x, or a MAC address)";
        return false;
    }
    // The notation is remembered so that use() writes the next number in the same form: 0x0010
    // counts as hex with 4 digits.
    n.hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    n.digits = n.hex ? text.size() - 2 : 0;
    n.mac = !n.hex && text.size() == 17 && text[2] == ':';
    return true;
}

// Moves v on by whole steps until no chip of this run holds or has used it: with 5 held, 6 used
// and step 1, 5 becomes 7. Fails rather than wrap past 64 bits.
bool SerialFile::past_taken(uint64_t& v, std::string& error) const {
    const auto in = [](const std::vector<uint64_t>& list, uint64_t n) {
        return std::find(list.begin(), list.end(), n) != list.end();
    };
    while (in(held_, v) || in(used_, v)) {
        if (step_ > no_limit - v) {
            error = "the serial file " + path_ + " cannot be moved on";
            return false;
        }
        v += step_;
    }
    return true;
}

// Reserves nothing and does not skip held numbers, so a later take() may give a different one.
bool SerialFile::peek(uint64_t& number, std::string& error) {
    std::lock_guard lock(mutex_);
    Number n;
    if (!follow(error) || !read(n, error)) return false;
    number = n.value;
    return true;
}

// Nothing is written to the file: a run that ends before use() leaves its number there. With 100
// in the file and step 1, a second socket's take() gets 101 while 100 is held.
bool SerialFile::take(uint64_t& number, std::string& error) {
    std::lock_guard lock(mutex_);
    Number n;
    if (!follow(error) || !read(n, error)) return false;
    // use() compares the file with this to notice a number written by someone else.
    seen_ = n.value;
    // Written back by hand, say: a number a chip of this run holds is not given twice.
    if (std::find(used_.begin(), used_.end(), n.value) != used_.end()) {
        error = "the serial file " + path_ + " holds " + std::to_string(n.value) +
                ", which a chip of this run holds already";
        return false;
    }
    // Another socket's chip holds the file's number while it is worked on: the next one.
    uint64_t v = n.value;
    if (!past_taken(v, error)) return false;
    held_.push_back(v);
    number = v;
    return true;
}

// take() left the file alone, so removing the reservation is enough. A number that is not held is
// ignored.
bool SerialFile::give_back(uint64_t number, std::string&) {
    std::lock_guard lock(mutex_);
    if (auto at = std::find(held_.begin(), held_.end(), number); at != held_.end()) held_.erase(at);
    return true;
}

// Call it once the chip holds the number. Success means the file's next number is past it, or that
// a number put there from outside was left standing.
bool SerialFile::use(uint64_t number, std::string& error) {
    std::lock_guard lock(mutex_);
    const auto at = std::find(held_.begin(), held_.end(), number);
    if (at == held_.end() || step_ > no_limit - number) {
        error = "the serial file " + path_ + " cannot be moved on";
        return false;
    }
    Number now;
    // If the file cannot be followed or read, the number stays held, so this run does not give it
    // to another chip.
    if (!follow(error) || !read(now, error)) return false;
    held_.erase(at);
    // Held by the chip whatever comes: never given again in this run.
    used_.push_back(number);
    // Another number written there since it was last read is the next one: it stays.
    if (now.value != seen_) {
        seen_ = now.value;
        return true;
    }
    // Chips can finish out of order. With 100 and 101 held, using 101 first writes 102; using 100
    // later gives max(102, 101), so the file does not go back. Using 100 first gives 101, which is
    // still held, so past_taken makes it 102.
    uint64_t moved = std::max(now.value, number + step_);
    if (!past_taken(moved, error)) return false;
    if (moved == now.value) return true;
    if (now.mac && moved > serial_format_limit(SerialFormat::mac)) {
        error = "the serial file " + path_ + " has come to the last MAC address";
        return false;
    }
    const std::string text = (now.hex   ? "0x" + hex_digits(moved, int(now.digits))
                              : now.mac ? serial_text(moved, SerialFormat::mac)
                                        : std::to_string(moved)) +
                             "\n";
    // In place, never by a new file: the lock is on this file, and its other
    // names (hard links) must read the new number too. The number is a few
    // bytes within one block, and never shorter but for blanks cut off.
    if (!pwrite_whole(fd_, text) || ftruncate(fd_, off_t(text.size())) != 0 || fsync(fd_) != 0) {
        error =
            "cannot write the serial file " + path_ + ": " + std::strerror(errno ? errno : ENOSPC);
        return false;
    }
    // Without this the next use() would take this run's own write for a number put there by hand.
    seen_ = moved;
    return true;
}
