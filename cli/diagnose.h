#pragma once
// What a verify's differences look like: the common faults each leave their
// own pattern over every differing word.
#include "programmer/passes.h"
#include <cstddef>
#include <string>
#include <vector>

enum class DifferenceKind {
    none,         // no pattern, or too few words to show one
    all_ones,     // every chip word 0xFFFF: an erased chip or an empty socket
    all_zeros,    // every chip word 0x0000: DO stuck low, no power
    swapped,      // the file word with its bytes swapped: the other byte order
    one_byte,     // one byte of each word right, the other wrong: strapped for bytes
    stuck_bit,    // one bit wrong in the same place and the same way everywhere
    shifted,      // the file word one bit to the right or left: DO sampled a clock off
    dummy_on_top, // 0x7FFF: a dummy 0 taken for D15 of a blank chip (x8, or DO late)
};

struct Diagnosis {
    DifferenceKind kind = DifferenceKind::none;
    size_t count = 0;     // the differing words that show it
    std::string evidence; // "all 5 differing words read 0xFFFF"; empty for none
    std::string meaning;  // "an erased chip or an empty socket"
};

// A chip of half the size answering for the whole: every difference in the
// lower half, each unit there holding expected's unit half the chip above it,
// as the writes to the upper half landed on the lower. `units`: the chip's
// words (bytes with `bytes`) as the type has them.
bool upper_half_aliased(const std::vector<WordDifference>& differences,
                        const std::vector<uint8_t>& expected, unsigned units, bool bytes);

// `high_first`: the byte order the file was taken in, so that the other one
// is suggested. `bytes`: 8-bit organisation, where each difference is a byte.
Diagnosis diagnose_differences(const std::vector<WordDifference>& differences,
                               bool high_first = false, bool bytes = false);
