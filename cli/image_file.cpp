#include "cli/image_file.h"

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

bool image_file_read(const std::string& path, FileFormat, ByteOrder, size_t, bool,
                     std::vector<uint8_t>&, std::string& error) {
    error = path + ": cannot be read yet";
    return false;
}

bool image_file_write(const std::string& path, FileFormat, ByteOrder, const std::vector<uint8_t>&,
                      std::string& error) {
    error = path + ": cannot be written yet";
    return false;
}

bool ihex_parse(std::string_view, size_t, bool, std::vector<uint8_t>&, std::string& error) {
    error = "hex files cannot be read yet";
    return false;
}

std::string ihex_format(const std::vector<uint8_t>&) { return {}; }
