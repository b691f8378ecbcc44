/*
 * Reads and writes chip images as raw bytes or Intel HEX text, on a file or, for the path "-", on
 * standard input and output. A read takes the bytes in under a bound, settles the format, parses
 * hex records into a map that knows which addresses were set, then pads and last puts the bytes in
 * order. A write swaps a copy, formats it and sends it out. Failures return false with a message
 * in error; image_file_read and ihex_parse fill the caller's out only on success.
 */
#include "records/image_file.h"
#include "platform/fd_io.h"
#include "platform/files.h"
#include "records/hex_dump.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A directory, FIFO or device is never an image file, for reading or writing.
bool regular_or_missing(const std::string& path, std::string& error) {
    struct stat st;
    std::string target;
    // A name that does not resolve is for the open to refuse, with its reason.
    if (resolve_target(path.c_str(), target) && stat(target.c_str(), &st) == 0 &&
        !S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    // A path with nothing there passes as well, since a write may be about to create it.
    return true;
}

// The longest hex text a 32 KiB image plausibly comes as; more is refused
// rather than read into memory without end.
constexpr size_t max_hex_text = 4u << 20;

// "0x01A3": the addresses of the hex text's messages.
std::string hex_address(size_t v) { return "0x" + hex_digits(v, 4); }

std::string line_prefix(size_t line) { return "line " + std::to_string(line) + ": "; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Its own inverse, so reading and writing share it. An odd last byte stays where it is.
void swap_pairs(std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
}

// Up to limit + 1 bytes, so that the caller can tell a file that is too long;
// length is the whole length when it is known (0 for standard input).
bool read_bytes(const std::string& path, size_t limit, std::vector<uint8_t>& out, size_t& length,
                std::string& error) {
    out.clear();
    length = 0;
    if (path == "-") {
        uint8_t buf[16384];
        // A read is appended whole, so out can end up to 16383 bytes past limit + 1; the callers
        // only ask whether it is over.
        while (out.size() <= limit) {
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            // A signal broke into the read before any byte came; the read is simply tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = std::string("cannot read standard input: ") + std::strerror(errno);
                return false;
            }
            if (n == 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return true;
    }
    if (!regular_or_missing(path, error)) return false;
    // Cleared so that an old error is not taken for this open's; if the open fails and sets none,
    // the message falls back to ENOENT.
    errno = 0;
    ByteFile* f = file_open_read(path.c_str());
    if (!f) {
        error = "cannot open " + path + ": " + file_error_text(errno ? errno : ENOENT);
        return false;
    }
    // Only for the messages: whether a file is too long is judged by the bytes actually read.
    length = static_cast<size_t>(file_length(f));
    int b;
    while (out.size() <= limit && (b = file_read_byte(f)) >= 0)
        out.push_back(static_cast<uint8_t>(b));
    file_close(f);
    return true;
}

std::string size_words(size_t bytes) {
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string describe_errno(int e) { return file_error_text(e); }

} // namespace

bool parse_byte_order(std::string_view text, ByteOrder& out) {
    if (text == "low-first")
        out = ByteOrder::low_first;
    else if (text == "high-first")
        out = ByteOrder::high_first;
    else
        return false;
    return true;
}

bool parse_file_format(std::string_view text, FileFormat& out) {
    if (text == "raw")
        out = FileFormat::raw;
    else if (text == "ihex")
        out = FileFormat::ihex;
    else
        return false;
    return true;
}

bool ihex_begins(std::string_view bytes) {
    size_t i = bytes.find_first_not_of(" \t\r\n");
    // Nine characters are the colon and the eight digits of count, address and type, as in
    // :10000000. The checksum is not looked at, so a damaged hex file is still treated as hex and
    // gets its error from the parser.
    if (i == std::string_view::npos || bytes[i] != ':' || bytes.size() - i < 9) return false;
    for (size_t k = i + 1; k < i + 9; ++k)
        if (hex_value(bytes[k]) < 0) return false;
    return true;
}

FileFormat image_file_format_for_name(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // In a path like out.d/image the last dot belongs to a directory, so the name has no
    // extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return FileFormat::raw;
    std::string ext = path.substr(dot + 1);
    // The cast matters: tolower is undefined for a negative char, which a non-ASCII byte can be.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "hex" || ext == "ihx" || ext == "ihex" ? FileFormat::ihex : FileFormat::raw;
}

namespace {
// A byte no text holds: binary data after the records, or a raw image that
// happens to begin like them.
std::string binary_in(std::string_view line) {
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 0x20 && u < 0x7F) || c == '\t') continue;
        char text[64];
        std::snprintf(text, sizeof text, "byte 0x%02X%s, not Intel HEX text", unsigned(u),
                      u == 0 ? " (a NUL)" : "");
        return text;
    }
    return "";
}

// One line as a record's bytes: count, address, type, data, checksum, each
// checked. Empty why when it is one.
std::vector<uint8_t> record_of(std::string_view line, std::string& why) {
    std::vector<uint8_t> rec;
    if (line[0] != ':') {
        why = "does not start with ':'";
        return rec;
    }
    // The shortest record, :00000001FF, has eleven characters. A colon and whole pairs always make
    // an odd length, which also keeps line[i + 1] below inside the line.
    if (line.size() < 11 || line.size() % 2 == 0) {
        why = "too short or an odd number of digits";
        return rec;
    }
    for (size_t i = 1; i < line.size(); i += 2) {
        int hi = hex_value(line[i]), lo = hex_value(line[i + 1]);
        if (hi < 0 || lo < 0) {
            why = "not a hexadecimal digit";
            return rec;
        }
        rec.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    // Five bytes stand around the data: the count, two of address, the type and the checksum. From
    // here on, rec[0] can be trusted as the length of the data.
    if (rec.size() != size_t(rec[0]) + 5) {
        why = "the byte count " + std::to_string(rec[0]) + " does not match the line";
        return rec;
    }
    uint8_t sum = 0;
    // The checksum byte brings the sum to 0 modulo 256: for :00000001FF, 0x01 + 0xFF is 0x100,
    // which leaves 0.
    for (uint8_t b : rec) sum = static_cast<uint8_t>(sum + b);
    if (sum != 0) why = "bad checksum";
    return rec;
}

// The image the records build, record by record.
struct HexImage {
    // Starting at 0xFF means a gap that --pad allows needs no filling later; set tells such a gap
    // from a 0xFF that a record really gave.
    explicit HexImage(size_t size) : limit(size), bytes(size, 0xFF), set(size, false) {}
    struct Start {
        size_t address, line;
    };
    size_t limit;
    std::vector<uint8_t> bytes;
    std::vector<bool> set;
    std::vector<Start> starts; // where each data record begins, to name the line after a gap
    // base is what the last extended address record said, added to the offset of each data record
    // after it. end is one past the highest byte set, whatever order the records come in.
    size_t base = 0, end = 0;
    bool seen_end = false;

    bool data(size_t first, const uint8_t* data, size_t count, size_t line, std::string& why) {
        if (count == 0) return true;
        if (first + count > limit) {
            why = "data at " + hex_address(first) + "-" + hex_address(first + count - 1) +
                  " lies past the chip's " + size_words(limit);
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            // Overlaps are refused even when both records agree on the byte. The bytes before the
            // clash are already stored by then, which does no harm because ihex_parse gives up the
            // whole image.
            if (set[first + i]) {
                why = "address " + hex_address(first + i) + " is already set by an earlier record";
                return false;
            }
            set[first + i] = true;
            bytes[first + i] = data[i];
        }
        starts.push_back({first, line});
        end = std::max(end, first + count);
        return true;
    }

    // Expects a record that record_of passed, so that count bytes surely follow the four of the
    // header. Each false return comes with a reason in why, and ihex_parse goes by why alone.
    bool take(const std::vector<uint8_t>& rec, size_t line, std::string& why) {
        const size_t count = rec[0], offset = static_cast<size_t>(rec[1]) << 8 | rec[2];
        const uint8_t type = rec[3];
        const uint8_t* payload = rec.data() + 4;
        switch (type) {
        case 0x00: return data(base + offset, payload, count, line, why);
        case 0x01:
            if (count != 0) why = "an end-of-file record with data";
            seen_end = true;
            return count == 0;
        case 0x02:
        case 0x04:
            if (count != 2) {
                why = "an extended address record must hold two bytes";
                return false;
            }
            // Type 0x02 gives a segment, in units of 16 bytes; type 0x04 gives the upper 16 bits
            // of the address. So 0x1000 in the first and 0x0001 in the second both make the base
            // 0x10000.
            base = (static_cast<size_t>(payload[0]) << 8 | payload[1]) << (type == 0x02 ? 4 : 16);
            return true;
        case 0x03:
        case 0x05: return true; // a start address means nothing to a chip image
        default: why = "unknown record type " + std::to_string(type); return false;
        }
    }

    // The first gap below the end, named by the line of the record after it.
    bool whole(std::string& error) const {
        // The scan starts at address 0, so an image whose first record lies higher has a gap too.
        // With records at 0x0000-0x000F and 0x0020-0x002F, a stops at 0x10 and b at 0x20, and the
        // message names 0x0010-0x001F.
        for (size_t a = 0; a < end; ++a) {
            if (set[a]) continue;
            size_t b = a;
            while (b < end && !set[b]) ++b;
            // Records need not be in address order, so the one after the gap is the lowest start
            // from b up, not the next in the file. There is always one: the byte below end is set,
            // so b stops on a set byte.
            size_t next_line = 0, next_address = SIZE_MAX;
            for (const Start& s : starts)
                if (s.address >= b && s.address < next_address)
                    next_address = s.address, next_line = s.line;
            error = line_prefix(next_line) + "no record sets " + hex_address(a) + "-" +
                    hex_address(b - 1) + " before this one (--pad fills gaps with 0xFF)";
            return false;
        }
        return true;
    }
};
} // namespace

bool ihex_parse(std::string_view text, size_t limit, bool pad, std::vector<uint8_t>& out,
                std::string& error) {
    HexImage image(limit);
    size_t line_no = 0, pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        // Blank lines count as well, so the number matches what an editor shows.
        ++line_no;
        // CR LF line ends and trailing blanks, as editors leave them, are not part of a record.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line.empty()) continue;
        // The checks run in turn and the first to fill why wins; the later ones are skipped, so
        // take never sees a record that failed.
        std::string why = binary_in(line);
        if (why.empty() && image.seen_end)
            why =
                std::string(line[0] == ':' ? "a record" : "text") + " after the end-of-file record";
        const std::vector<uint8_t> rec =
            why.empty() ? record_of(line, why) : std::vector<uint8_t>{};
        if (why.empty()) image.take(rec, line_no, why);
        if (!why.empty()) {
            error = line_prefix(line_no) + why;
            return false;
        }
    }
    // Without the end record the text may have been cut short, so it is refused even if every
    // record so far was good.
    if (!image.seen_end) {
        error = "no end-of-file record";
        return false;
    }
    // end stays 0 unless some record held at least one byte; data records with a count of 0 do not
    // move it.
    if (image.end == 0) {
        error = "no data records";
        return false;
    }
    if (!pad && !image.whole(error)) return false;
    // Cut to the last byte set, not filled to limit: image_file_read decides whether a short image
    // may be padded.
    image.bytes.resize(image.end);
    out.swap(image.bytes);
    return true;
}

namespace {
// Takes at most 255 bytes of data: the count is a single byte and rec has no room for more. Only
// the low 16 bits of address go in.
void append_record(std::string& text, uint8_t type, size_t address, const uint8_t* data, size_t n) {
    uint8_t rec[4 + 255];
    rec[0] = static_cast<uint8_t>(n);
    rec[1] = static_cast<uint8_t>(address >> 8);
    rec[2] = static_cast<uint8_t>(address);
    rec[3] = type;
    // The end-of-file record passes a null pointer, which memcpy must not be given even for a
    // length of 0.
    if (n) std::memcpy(rec + 4, data, n);
    uint8_t sum = 0;
    char field[16];
    text += ':';
    for (size_t i = 0; i < 4 + n; ++i) {
        std::snprintf(field, sizeof field, "%02X", static_cast<unsigned>(rec[i]));
        text += field;
        sum = static_cast<uint8_t>(sum + rec[i]);
    }
    // The two's complement of the sum, which makes all the bytes add up to 0: the end record sums
    // to 0x01 and gets 0xFF.
    std::snprintf(field, sizeof field, "%02X", static_cast<unsigned>(static_cast<uint8_t>(-sum)));
    text += field;
    text += '\n';
}
} // namespace

std::string ihex_format(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (size_t a = 0; a < bytes.size(); a += 16) {
        // Record addresses are 16 bits; past 64 KiB a linear base record says where.
        if (a > 0 && a % 0x10000 == 0) {
            // The upper 16 bits of the address, high byte first: 00 01 at 0x10000. Steps of 16
            // land exactly on each 64 KiB boundary, so no record straddles one.
            uint8_t base[2] = {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16)};
            append_record(text, 0x04, 0, base, 2);
        }
        append_record(text, 0x00, a & 0xFFFF, bytes.data() + a,
                      std::min<size_t>(16, bytes.size() - a));
    }
    append_record(text, 0x01, 0, nullptr, 0);
    return text;
}

bool image_file_read(const std::string& path, FileFormat format, ByteOrder order, size_t chip_bytes,
                     bool pad, std::vector<uint8_t>& out, std::string& error, bool x8) {
    const std::string name = path == "-" ? "standard input" : path;
    const size_t limit = chip_bytes ? chip_bytes : image_file_max_bytes;
    std::vector<uint8_t> raw;
    size_t length = 0;
    // The bound for hex text is used for both formats, because the format may be known only from
    // the bytes themselves. Raw images are held to limit further down.
    if (!read_bytes(path, max_hex_text, raw, length, error)) return false;
    const bool hex_text =
        ihex_begins(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    if (format == FileFormat::raw && hex_text) {
        error = name +
                ": begins as Intel HEX records, which --format=raw would take as the image's bytes "
                "(leave --format out, or give --format=ihex)";
        return false;
    }
    if (format == FileFormat::automatic) format = hex_text ? FileFormat::ihex : FileFormat::raw;

    std::vector<uint8_t> bytes;
    if (format == FileFormat::ihex) {
        if (raw.size() > max_hex_text) {
            error = name + ": too long for a hex file of a chip image";
            return false;
        }
        std::string text(raw.begin(), raw.end());
        if (!ihex_parse(text, limit, pad, bytes, error)) {
            error = name + ": " + error;
            return false;
        }
    } else {
        if (raw.size() > limit) {
            // From a pipe the length is not known: only that it is too much.
            error = name + ": holds " + (length ? size_words(length) + ", " : std::string()) +
                    "more than " +
                    (chip_bytes ? "the chip's " + size_words(chip_bytes)
                                : "the largest image, " + size_words(limit)) +
                    "; nothing is cut off";
            return false;
        }
        bytes.swap(raw);
    }

    if (bytes.empty()) {
        error = name + ": holds no data";
        return false;
    }
    // Hex images pass through here too: records ending at byte 100 of a 128-byte chip leave 28
    // bytes to fill. When chip_bytes is given, the size equals it after this step.
    if (chip_bytes && bytes.size() < chip_bytes) {
        if (!pad) {
            error = name + ": holds " + size_words(bytes.size()) + ", the chip " +
                    size_words(chip_bytes) + " (--pad fills the rest with 0xFF)";
            return false;
        }
        bytes.resize(chip_bytes, 0xFF);
    }
    if (!x8 && bytes.size() % 2 != 0) {
        if (!pad) {
            error = name + ": holds " + size_words(bytes.size()) + ", not a whole number of words";
            return false;
        }
        bytes.push_back(0xFF);
    }
    // Comes after the padding, so a filler byte moves with its pair: 12 34 56 padded to 12 34 56
    // FF becomes 34 12 FF 56.
    if (order == ByteOrder::high_first) swap_pairs(bytes);
    out.swap(bytes);
    return true;
}

bool image_file_write(const std::string& path, FileFormat format, ByteOrder order,
                      const std::vector<uint8_t>& image, std::string& error) {
    // A copy, because the swap below must not reach the caller's image.
    std::vector<uint8_t> bytes = image;
    if (order == ByteOrder::high_first) {
        if (bytes.size() % 2 != 0) {
            error = "an image of " + size_words(bytes.size()) + " cannot be written word by word";
            return false;
        }
        swap_pairs(bytes);
    }
    // Declared out here because data may point into it until the last byte is written.
    std::string text;
    const uint8_t* data = bytes.data();
    size_t size = bytes.size();
    // Standard output has no extension to go by, so "-" comes out as raw here.
    if (format == FileFormat::automatic) format = image_file_format_for_name(path);
    if (format == FileFormat::ihex) {
        text = ihex_format(bytes);
        data = reinterpret_cast<const uint8_t*>(text.data());
        size = text.size();
    }

    if (path == "-") {
        if (!write_all(STDOUT_FILENO, data, size)) {
            error = "cannot write standard output: " + describe_errno(errno);
            return false;
        }
        return true;
    }
    if (!regular_or_missing(path, error)) return false;
    errno = 0;
    ByteFile* f = file_create(path.c_str());
    if (!f) {
        error = "cannot write " + path + ": " + describe_errno(errno);
        return false;
    }
    int failed = 0;
    for (size_t i = 0; i < size; ++i) failed |= file_write_byte(f, data[i]);
    // Kept before the close, which may change errno.
    int e = errno;
    // A single | so that the file is closed even after a failed write. The close's own errno is
    // reported only when every write went through.
    if ((file_close(f) | failed) != 0) {
        if (!failed) e = errno;
        error = "cannot write " + path + ": " + describe_errno(e) + "; nothing was replaced";
        return false;
    }
    return true;
}
