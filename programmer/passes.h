#pragma once
// Whole-device passes over the word count of the selected type.
#include <cstdint>
#include <vector>

uint16_t read_all();        // N, always
uint16_t verify_all();      // first differing word, or N
uint16_t blank_check_all(); // 1 if every word reads 0xFFFF, else 0
uint16_t program_all();     // N, or the first word whose write failed
uint16_t erase_all();       // 1, always

struct WordDifference {
    uint16_t word;
    uint16_t chip;  // as read
    uint16_t image; // image bytes 2w (low) and 2w+1 (high)
};
// Reads every word and lists each one that differs from the image, in order.
// N (or the words done when the progress hook stopped it).
uint16_t compare_all(std::vector<WordDifference>& differences);

// Called once a word's instruction is complete, with the words done so far.
// Returning false ends the pass there: it returns that count and sets
// pass_stopped. The screen sets no hook, so its passes always run to the end.
extern bool (*pass_progress)(uint16_t done);
extern bool pass_stopped; // the last pass was ended by the hook
