#pragma once
// Terminal input bytes to BIOS key words and mouse reports. Pure: no terminal,
// no clock; the caller says when the Esc delay has passed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct InputEvent {
    enum Kind : uint8_t { key, mouse };
    Kind kind;
    uint16_t word; // key
    int col, row;  // mouse: 0-based cell, may lie outside the 80 x 25 screen
    int buttons;   // mouse: driver bits held after this report (1 left, 2 right, 4 middle)
};

struct InputDecoder {
    std::string pending; // bytes of an item not yet complete
    int buttons = 0;     // SGR reports name one button each; the set held is ours to keep
    bool utf8 = true;    // else bytes beyond ASCII are Latin-1
    // Inside an overlong control sequence, dropping up to its end: where in it
    // the last read stopped, so its end is found as in one read.
    enum Skip : uint8_t { none, in_parameters, in_intermediates } skipping = none;
};

// Decodes every complete item of pending + bytes. An incomplete rest stays in
// pending unless flush is set (the Esc delay passed with nothing more
// arriving): then a lone Esc is the Esc key, Esc with one more byte that
// key with Alt, and any other fragment is dropped.
void decode_input(InputDecoder& d, std::string_view bytes, bool flush,
                  std::vector<InputEvent>& out);
// Bytes are held back waiting for the rest of an item.
inline bool decoder_waiting(const InputDecoder& d) { return !d.pending.empty(); }
