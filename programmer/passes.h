#pragma once
// Whole-device passes over the word count of the selected type.
#include <cstdint>

uint16_t read_all();        // N, always
uint16_t verify_all();      // first differing word, or N
uint16_t blank_check_all(); // 1 if every word reads 0xFFFF, else 0
uint16_t program_all();     // N, or the first word whose write failed
uint16_t erase_all();       // 1, always
