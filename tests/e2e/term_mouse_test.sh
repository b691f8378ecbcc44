#!/usr/bin/env bash
# Mouse reports through a real terminal into the driver model.
. "$(dirname "$0")/lib.sh" "$1"

e2e_start --demo
e2e_wait_text "Left presses: 0"
e2e_expect_modes "$E2E_RUNNING"

# Press and release in one write still count as one press.
e2e_click 10 5
e2e_expect_row_has 19 "Left presses: 1 "
e2e_expect_row_has 18 "Mouse: col 10 row 5  buttons 0 "
e2e_expect_cell_colors 10 5 1 2 # the pointer over grid cell 12

# Buttons held: left, then right with it, then let go one by one.
e2e_mouse 0 12 6 M
e2e_expect_row_has 18 "Mouse: col 12 row 6  buttons 1 "
e2e_mouse 2 12 6 M
e2e_expect_row_has 18 "buttons 3 "
e2e_mouse 0 12 6 m
e2e_expect_row_has 18 "buttons 2 "
e2e_mouse 2 12 6 m
e2e_expect_row_has 18 "buttons 0 "
e2e_expect_row_has 19 "Left presses: 2 "

# Dragging moves the pointer with the button held; the wheel only moves it.
e2e_mouse 0 3 3 M
e2e_mouse 32 9 9 M
e2e_expect_row_has 18 "Mouse: col 9  row 9  buttons 1 "
e2e_mouse 0 9 9 m
e2e_mouse 64 30 12 M
e2e_expect_row_has 18 "Mouse: col 30 row 12 buttons 0 "
e2e_expect_row_has 19 "Left presses: 3 "
e2e_expect_row_has 14 "Keys seen:  0 " # nothing of the reports leaked as keys

e2e_keys Escape
e2e_expect_exit 0
e2e_pass
