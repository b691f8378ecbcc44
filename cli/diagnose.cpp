#include "cli/diagnose.h"
#include "state/image.h"
#include <algorithm>
#include <bit>
#include <cstdio>

namespace {
uint16_t swap_bytes(uint16_t v) { return uint16_t(v << 8 | v >> 8); }

// A single word fits too many patterns by chance to prove any.
constexpr size_t min_words = 2;
} // namespace

bool upper_half_aliased(const std::vector<WordDifference>& differences,
                        const std::vector<uint8_t>& expected, unsigned units, bool bytes) {
    const unsigned half = units / 2;
    if (differences.size() < min_words || expected.size() < (bytes ? units : 2u * units))
        return false;
    // One value throughout (an erased or write-protected chip) matches any
    // file whose upper half holds that fill: it proves no aliasing.
    const bool varied =
        std::any_of(differences.begin(), differences.end(),
                    [&](const WordDifference& d) { return d.chip != differences[0].chip; });
    return varied &&
           std::all_of(differences.begin(), differences.end(), [&](const WordDifference& d) {
               return d.word < half && d.chip == image_unit(expected.data(), d.word + half, bytes);
           });
}

Diagnosis diagnose_differences(const std::vector<WordDifference>& differences, bool high_first,
                               bool bytes) {
    Diagnosis d;
    const size_t n = differences.size();
    if (n < min_words) return d;
    auto every = [&](auto pred) {
        return std::all_of(differences.begin(), differences.end(), pred);
    };
    auto all_read = [&](uint16_t word) {
        return every([word](const WordDifference& x) { return x.chip == word; });
    };
    const std::string all =
        "all " + std::to_string(n) + " differing " + (bytes ? "bytes " : "words ");
    // In 8-bit organisation a unit is a byte: its top bit is bit 7.
    const uint16_t ones = bytes ? 0xFF : 0xFFFF;
    const uint16_t dummy_top = bytes ? 0x7F : 0x7FFF;
    auto hex = [bytes](uint16_t v) {
        char text[8];
        std::snprintf(text, sizeof text, bytes ? "0x%02X" : "0x%04X", unsigned(v));
        return std::string(text);
    };
    auto found = [&](DifferenceKind kind, const std::string& text) {
        const size_t colon = text.find(": ");
        d.kind = kind;
        d.count = n;
        d.evidence = text.substr(0, colon);
        d.meaning = text.substr(colon + 2);
        return d;
    };

    if (all_read(ones))
        return found(DifferenceKind::all_ones,
                     all + "read " + hex(ones) + ": an erased chip or an empty socket");
    if (all_read(0x0000))
        return found(DifferenceKind::all_zeros,
                     all + "read " + hex(0) + ": DO stuck low, or no power");
    if (!bytes && every([](const WordDifference& x) { return x.chip == swap_bytes(x.image); }))
        return found(DifferenceKind::swapped,
                     all +
                         "hold the file's word with its bytes swapped: the other byte order "
                         "(try --byte-order=" +
                         (high_first ? "low-first" : "high-first") + ")");

    // Before the stuck bit: a blank check against 0x7FFF everywhere fits both.
    // What an x16 READ gets from a blank chip that is strapped for bytes or
    // answers late: the dummy 0 where D15 should be, ones after it.
    if (bytes && all_read(dummy_top))
        return found(DifferenceKind::dummy_on_top,
                     all + "read 0x7F, a dummy 0 where the top bit should be: a blank chip "
                           "whose DO answers one clock late (try a longer --bit-delay), or "
                           "data bit 7 stuck at 0");
    if (all_read(dummy_top))
        return found(DifferenceKind::dummy_on_top,
                     all + "read 0x7FFF, a dummy 0 where the top bit should be: a blank chip "
                           "strapped for 8-bit organisation, or DO one clock late (see "
                           "wirelark probe), or data bit 15 stuck at 0");
    const uint16_t first_diff = uint16_t(differences[0].chip ^ differences[0].image);
    if (std::has_single_bit(first_diff) && every([&](const WordDifference& x) {
            return (x.chip ^ x.image) == first_diff &&
                   (x.chip & first_diff) == (differences[0].chip & first_diff);
        })) {
        const int bit = std::countr_zero(first_diff);
        const bool level = differences[0].chip & first_diff;
        return found(DifferenceKind::stuck_bit,
                     all + "have data bit " + std::to_string(bit) + " at " + (level ? "1" : "0") +
                         " where the file has " + (level ? "0" : "1") + ": a stuck data bit");
    }
    // Sampled a clock late, DO gives the dummy 0 and then D15..D1; early, D14..D0
    // and whatever follows.
    if (every([](const WordDifference& x) { return x.chip == x.image >> 1; }) ||
        every([ones](const WordDifference& x) {
            return ((x.chip ^ uint16_t(x.image << 1)) & ones & 0xFFFE) == 0;
        }))
        return found(DifferenceKind::shifted,
                     all + "hold the file's " + (bytes ? "byte" : "word") +
                         " shifted by one bit: a timing fault on DO (try a longer "
                         "--bit-delay)");
    if (!bytes && every([](const WordDifference& x) {
            return ((x.chip ^ x.image) & 0x00FF) == 0 || ((x.chip ^ x.image) & 0xFF00) == 0;
        }))
        return found(DifferenceKind::one_byte,
                     all + "have one byte right and the other wrong: a chip strapped for 8-bit "
                           "organisation (ORG low)");
    return d;
}
