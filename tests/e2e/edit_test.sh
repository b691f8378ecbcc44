#!/usr/bin/env bash
# The hex editor through a real terminal: digits typed across a page end,
# the checksum refreshed only at a redraw, Esc back to page 0.
. "$(dirname "$0")/lib.sh" "$1"

e2e_start
e2e_wait_text "CheckSum:7F80"
e2e_keys t
e2e_wait_text "TYPE SELECT"
e2e_keys 5
e2e_expect_row_has 22 "CheckSum:F800"

e2e_keys d
e2e_expect_cursor 11 5
# Shifted and lower-case keys type their digit, always shown in capitals.
e2e_type "a!"
e2e_expect_row_has 5 "│0000-A1 FF"
e2e_expect_cursor 14 5
e2e_expect_cell_attr 11 5 0x70
e2e_expect_row_has 22 "CheckSum:F800" # no redraw inside the page

# To the last digit of page 0 with the keypad (application mode) and arrows.
for _ in $(seq 15); do e2e_keys KP2; done
for _ in $(seq 29); do e2e_keys Right; done
e2e_expect_cursor 57 20
# 1 ends page 0 and turns to page 1 (a redraw), 2 lands on its first digit.
e2e_type "12"
e2e_expect_row 5 "    │0100-2F FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ││Type          │"
e2e_expect_row_has 20 "│01F0-FF"
e2e_expect_cursor 12 5
e2e_expect_row_has 22 "CheckSum:F794" # summed at the page turn, before the 2
e2e_keys Escape
e2e_expect_row_has 5 "│0000-A1 FF"
e2e_expect_row 20 "    │00F0-FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF F1 ││              │"
e2e_expect_row_has 22 "CheckSum:F6C4"
e2e_pass
