#pragma once
// Word writes on an adapter that can queue them (Lines::writes_ahead): each
// word's frames and its ready polls, spaced over the write cycle last seen,
// go out behind the previous word's, and the polls are read back
// afterwards, so a word costs its write cycle and not a round trip as well.
// The chip ignores instructions while it is busy: a word whose polls still
// find it busy, and the words sent behind it, are written again one at a
// time, and a chip slower than the cycle seen costs a redo, never a word
// left unwritten.
#include "programmer/socket.h"
#include <cstdint>
#include <vector>

struct WordWrite {
    uint16_t word, value;
};

struct WriteAheadEnd {
    uint16_t written = 0;     // the words found written, from the first, in order
    bool never_ready = false; // the word after them never got ready
    bool stopped = false;     // the progress hook or an end signal stopped it
    // A word was written again: the chip may have taken the rest of a frame
    // it ignored the start of for an instruction of its own.
    bool redone = false;
};

// Whether the socket's lines can take writes ahead.
bool write_ahead_possible(SocketContext& s);
// Writes the words in order, telling the socket's progress hook each word
// found written; it returns false to stop there.
WriteAheadEnd write_ahead(SocketContext& s, const std::vector<WordWrite>& words);
