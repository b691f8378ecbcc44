#pragma once
// Cursor shape, single cells, the mouse in text cells, beeps, any-input wait.
#include <cstdint>

struct MouseState {
    int16_t cell_col; // 1-based
    int16_t cell_row;
    int16_t button_bits;
};

extern int16_t pointer_ready;

void set_cursor_shape(uint8_t start, uint8_t end);
void put_cell(uint8_t ch, int x, int y, uint8_t attr);

void pointer_reset();
void pointer_move(int col, int row); // 0-based cell
int pointer_status(MouseState* state);
int pointer_press_info(MouseState* state);
void pointer_show();
void pointer_hide();
void pointer_init();
// One poll of the left-click rule; on a click `at` holds the status query's cell.
bool pointer_left_click(MouseState* at);

void beep_error();
void beep_done();
void wait_any_input();
