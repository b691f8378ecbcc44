#!/usr/bin/env bash
# Too small a terminal shows one line until it is large enough; then the
# screen comes back whole. A larger one shows the screen at its top-left.
. "$(dirname "$0")/lib.sh" "$1"

frame_top="╔═══════════════════════════ Wirelark terminal test ═══════════════════════════╗"

e2e_start --demo
e2e_wait_text "Wirelark terminal test"
e2e_resize 60 20
e2e_expect_row 1 "Terminal too small (60 x 20): wirelark needs 80 x 25"
e2e_expect_row 2 ""
e2e_keys a b # typed blind: dropped
e2e_resize 79 25
e2e_expect_row 1 "Terminal too small (79 x 25): wirelark needs 80 x 25"
e2e_resize 80 25
e2e_expect_row 1 "$frame_top"
e2e_expect_row 25 " Esc leaves  F5 cursor shape  F6 beep  F9 exit(1)  keys and mouse show above"
e2e_expect_row_has 14 "Keys seen:  0 "
e2e_keys c
e2e_expect_row_has 13 "Last key:   2E63"

# Larger: the 80 x 25 screen top-left, nothing beyond it; presses beyond it
# are no clicks.
e2e_resize 100 30
e2e_expect_row 1 "$frame_top"
e2e_expect_row 26 ""
e2e_expect_cell_colors 81 1 d d
e2e_click 90 10
e2e_click 40 28
e2e_expect_row_has 18 "Mouse: col 40 row 25 buttons 0 " # clamped to the screen
e2e_expect_row_has 19 "Left presses: 0 "
e2e_click 70 2
e2e_expect_row_has 19 "Left presses: 1 "
e2e_keys Escape
e2e_expect_exit 0

# Starting too small.
e2e_start -s 40x10 --demo
e2e_wait_text "Terminal too small (40 x 10)"
e2e_resize 80 25
e2e_expect_row 1 "$frame_top"
e2e_keys Escape
e2e_expect_exit 0
e2e_pass
