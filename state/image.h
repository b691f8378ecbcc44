#pragma once
// An image as the chip holds it: word w = byte 2w | byte 2w+1 << 8.
#include <cstddef>
#include <cstdint>

inline uint16_t image_word(const uint8_t* bytes, size_t word) {
    return static_cast<uint16_t>(bytes[2 * word] | bytes[2 * word + 1] << 8);
}

// The status line's CheckSum: every byte added up, modulo 65536.
inline uint16_t image_sum16(const uint8_t* data, size_t size) {
    uint16_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum = static_cast<uint16_t>(sum + data[i]);
    return sum;
}
