#pragma once
// What --reads reads of the whole chip say together: the image to keep and
// the words that read differently.
#include <cstdint>
#include <vector>

struct ReadsCompared {
    // The first read; with majority, every word as more than half the reads gave it.
    std::vector<uint8_t> image;
    std::vector<std::vector<uint16_t>> unstable; // the word, then its value in each read
    std::vector<uint16_t> no_majority;           // majority: words no value has half the reads of
};

// reads: images of the chip, each word low byte first, all of one size;
// `bytes`: 8-bit organisation, where the unit is a byte.
ReadsCompared compare_reads(const std::vector<std::vector<uint8_t>>& reads, bool majority,
                            bool bytes = false);
