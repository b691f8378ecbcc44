#pragma once
// Whole-device passes over the words of the socket's type: in 8-bit
// organisation its bytes, which the image holds in address order. Each ends
// by setting the socket's outcome, and reports every word to its progress hook.
#include "programmer/socket.h"
#include <cstdint>
#include <vector>

uint16_t read_all(SocketContext& s); // N, always
// As read_all, in one READ that clocks on through the chip: for a chip the
// probe found to continue into the next word (ProbeResult::sequential_ok).
// The hook is asked once, at the end.
uint16_t read_all_sequential(SocketContext& s);
uint16_t verify_all(SocketContext& s); // first differing word, or N
uint16_t
blank_check_all(SocketContext& s); // 1 if every word reads erased (0xFFFF, a byte 0xFF), else 0
uint16_t program_all(SocketContext& s); // N, or the first word whose write failed
uint16_t erase_all(SocketContext& s);   // 1, always
// Each word with ERASE and its own ready wait, for a supply at which the
// chip takes no ERAL (erase_all on a socket whose erase_by_words is set), or
// after an ERAL that left words unerased. 1, always; the outcome tells the
// word that never got ready, or the words done when the hook stopped it.
uint16_t erase_words(SocketContext& s);

struct WordDifference {
    uint16_t word;
    uint16_t chip;  // as read
    uint16_t image; // image bytes 2w (low) and 2w+1 (high); byte w in 8-bit
};
// Reads every word and lists each one that differs from the image, in order.
// N (or the words done when the progress hook stopped it).
uint16_t compare_all(SocketContext& s, std::vector<WordDifference>& differences);
// Writes the image's value of each listed word, in order: the words written.
// Its progress counts the words written, not word numbers.
uint16_t program_changed(SocketContext& s, const std::vector<WordDifference>& differences);

// The passes as the screen's commands call them: on the screen's socket,
// which holds their outcome and progress hook.
uint16_t read_all();
uint16_t verify_all();
uint16_t blank_check_all();
uint16_t program_all();
uint16_t erase_all();
