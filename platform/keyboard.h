#pragma once
// Keyboard: BIOS key words, scan code << 8 | character.
#include <cstdint>

int key_ready();     // nonzero while a key waits; removes nothing
uint16_t key_read(); // removes the next key, waiting for one
int key_getch();     // waits for a key and returns its character

// Takes in what arrived while nothing polled: keys join the queue, and every
// mouse press reaches the driver's count.
void input_take_arrived();

// Presenter side.
void key_push(uint16_t word);
void key_flush();
