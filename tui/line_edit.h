#pragma once
#include <cstdint>

// Edits the NUL-terminated buffer in place on row 1 of the active window.
// 0 after Enter (text cut at its end), -1 after Esc (field kept whole).
int16_t line_edit(char* buffer);
