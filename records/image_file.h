#pragma once
// Image files for the command line: raw bytes or Intel HEX, either byte order.
// Errors are whole sentences that name the file, ready to print.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How a 16-bit word sits in the file. low_first is the program's own (Load and
// Save); high_first swaps every byte pair on the way in and out.
enum class ByteOrder { low_first, high_first };
// automatic: a file read is taken as its content shows (Intel HEX records,
// else raw), a file written as its name says (.hex, .ihx, .ihex: Intel HEX).
enum class FileFormat { automatic, raw, ihex };

// The largest image a file may hold: the image buffer.
constexpr size_t image_file_max_bytes = 32768;

bool parse_byte_order(std::string_view text, ByteOrder& out);   // "low-first", "high-first"
bool parse_file_format(std::string_view text, FileFormat& out); // "raw", "ihex"

// Whether bytes begin as Intel HEX: past blank lines, a ':' and the eight hex
// digits of a record's count, address and type. Raw chip bytes practically
// never do; a file that does is read as records to its end, so whatever else
// it holds is refused, never taken for the image's bytes.
bool ihex_begins(std::string_view bytes);
// What a written file is, from its name alone ("-": raw).
FileFormat image_file_format_for_name(const std::string& path);

// Reads a whole image ("-" is standard input). Intel HEX given as raw is
// refused: its characters are not the image. With chip_bytes set the file
// must hold exactly that many bytes; pad fills a short file (or the gaps of a
// hex file) with 0xFF. chip_bytes 0 takes any even size up to
// image_file_max_bytes, any size at all with x8 (a unit is a byte). On
// failure out is left as it was.
bool image_file_read(const std::string& path, FileFormat format, ByteOrder order, size_t chip_bytes,
                     bool pad, std::vector<uint8_t>& out, std::string& error, bool x8 = false);

// Writes the image ("-" is standard output). A named file is replaced
// atomically, as Save replaces it: the old file stays if anything fails.
bool image_file_write(const std::string& path, FileFormat format, ByteOrder order,
                      const std::vector<uint8_t>& image, std::string& error);

// The text forms behind the two above. ihex_parse's error starts "line N: "
// when a line is at fault; limit is the highest byte address plus one.
bool ihex_parse(std::string_view text, size_t limit, bool pad, std::vector<uint8_t>& out,
                std::string& error);
std::string ihex_format(const std::vector<uint8_t>& bytes); // 16-byte data records, then EOF
