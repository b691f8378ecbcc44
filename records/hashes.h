#pragma once
// Digests printed and logged for every image a command reads or writes.
#include "state/image.h"
#include <cstddef>
#include <cstdint>
#include <string>

uint32_t image_crc32(const uint8_t* data, size_t size);         // the zip/PNG CRC-32
std::string image_crc32_hex(const uint8_t* data, size_t size);  // eight upper-case digits
std::string image_sha256_hex(const uint8_t* data, size_t size); // 64 lower-case digits
