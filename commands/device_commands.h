#pragma once
#include <cstdint>

void cmd_read();
void cmd_blank();
void cmd_erase();
void cmd_program();
void cmd_auto();
void cmd_verify();

// The programming pass's progress hook: turns the spinner at (23, 3) of the
// dialog every 64 words, once the word is written ("/" after word 0).
bool spinner_progress(uint16_t done);
