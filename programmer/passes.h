#pragma once
// Whole-device passes over the words of the selected type: in 8-bit
// organisation (device_org) its bytes, which the image holds in address order.
#include <cstdint>
#include <vector>

uint16_t read_all(); // N, always
// As read_all, in one READ that clocks on through the chip: for a chip the
// probe found to continue into the next word (ProbeResult::sequential_ok).
// The hook is asked once, at the end.
uint16_t read_all_sequential();
uint16_t verify_all();      // first differing word, or N
uint16_t blank_check_all(); // 1 if every word reads erased (0xFFFF, a byte 0xFF), else 0
uint16_t program_all();     // N, or the first word whose write failed
uint16_t erase_all();       // 1, always

struct WordDifference {
    uint16_t word;
    uint16_t chip;  // as read
    uint16_t image; // image bytes 2w (low) and 2w+1 (high); byte w in 8-bit
};
// Reads every word and lists each one that differs from the image, in order.
// N (or the words done when the progress hook stopped it).
uint16_t compare_all(std::vector<WordDifference>& differences);
// Writes the image's value of each listed word, in order: the words written.
// Its progress counts the words written, not word numbers.
uint16_t program_changed(const std::vector<WordDifference>& differences);

// How the last pass ended, with the word it ended at.
enum class PassEnd : uint8_t {
    complete,    // every word; `at` is the count
    differs,     // the first word that differs from the image (or is not blank)
    timed_out,   // the word whose write never got ready
    stopped,     // the progress hook stopped it; `at` is the words done
    port_failed, // some access never reached the chip; `at` is the words done
};
struct PassOutcome {
    PassEnd kind = PassEnd::complete;
    uint16_t at = 0;
};
extern PassOutcome pass_outcome;

// Called once a word's instruction is complete, with the words done so far.
// Returning false ends the pass there (outcome stopped). The screen draws its
// spinner from here; a pass draws nothing itself.
extern bool (*pass_progress)(uint16_t done);
