#pragma once
// An image as the chip holds it: word w = byte 2w | byte 2w+1 << 8.
#include <cstddef>
#include <cstdint>

inline uint16_t image_word(const uint8_t* bytes, size_t word) {
    return static_cast<uint16_t>(bytes[2 * word] | bytes[2 * word + 1] << 8);
}

// Unit w of an image in either organisation: in 8-bit a unit is a byte and
// the image holds the bytes in address order.
inline uint16_t image_unit(const uint8_t* bytes, size_t unit, bool x8) {
    return x8 ? bytes[unit] : image_word(bytes, unit);
}

inline void set_image_unit(uint8_t* bytes, size_t unit, uint16_t value, bool x8) {
    if (x8) {
        bytes[unit] = static_cast<uint8_t>(value);
        return;
    }
    bytes[2 * unit] = static_cast<uint8_t>(value);
    bytes[2 * unit + 1] = static_cast<uint8_t>(value >> 8);
}

// The status line's CheckSum: every byte added up, modulo 65536.
inline uint16_t image_sum16(const uint8_t* data, size_t size) {
    uint16_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum = static_cast<uint16_t>(sum + data[i]);
    return sum;
}
