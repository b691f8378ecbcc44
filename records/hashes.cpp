/*
 * Turns an image's bytes into digests: a CRC-32 from zlib, as a number or as hex text, and a
 * SHA-256 from OpenSSL, as hex text only.
 */
#include "records/hashes.h"
#include <algorithm>
#include <climits>
#include <cstdio>
#include <openssl/evp.h>
#include <zlib.h>

uint32_t image_crc32(const uint8_t* data, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes a uInt length; feed a long buffer in pieces.
    while (size > 0) {
        uInt n = static_cast<uInt>(std::min<size_t>(size, UINT_MAX));
        // The value so far goes back in, so the pieces together give the CRC of the whole buffer.
        crc = crc32(crc, data, n);
        data += n;
        size -= n;
    }
    return static_cast<uint32_t>(crc);
}

std::string image_crc32_hex(const uint8_t* data, size_t size) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(image_crc32(data, size)));
    return text;
}

std::string image_sha256_hex(const uint8_t* data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // When OpenSSL fails the result is an empty string, not a partial digest.
    if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1) return {};
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += "0123456789abcdef"[digest[i] >> 4];
        text += "0123456789abcdef"[digest[i] & 0x0F];
    }
    return text;
}
