#!/usr/bin/env bash
# Paging the code list from the menu with PgUp/PgDn and the labels of the
# status window, and choosing an item with a click.
. "$(dirname "$0")/lib.sh" "$1"

e2e_start --port=sim --part=93C86
e2e_wait_text "CheckSum:7F80"
# The AT93C46 has one page: PgDn stays on it.
e2e_keys NPage
sleep 0.3
e2e_expect_row_has 5 "│0000-FF"
e2e_expect_row_has 20 "│00F0-FF"

e2e_keys t
e2e_wait_text "TYPE SELECT"
e2e_keys 5
e2e_wait_gone "TYPE SELECT"
e2e_keys PPage # nothing above page 0
sleep 0.3
e2e_expect_row_has 5 "│0000-FF"
for page in 1 2 3 4 5 6 7; do
    e2e_keys NPage
    e2e_expect_row_has 5 "│0${page}00-FF"
done
e2e_keys NPage # page 7 is the last
sleep 0.3
e2e_expect_row_has 5 "│0700-FF"
e2e_expect_row_has 20 "│07F0-FF"
e2e_keys PPage
e2e_expect_row_has 5 "│0600-FF"
e2e_keys KP9 # the keypad's PgUp, whatever Num Lock says
e2e_expect_row_has 5 "│0500-FF"
e2e_expect_cell_attr 61 5 0x64 # paging leaves the menu alone
e2e_expect_row_has 22 "CheckSum:F800"

# The labels: the down arrow and "PgDn", the up arrow and "PgUp".
e2e_click 49 21
e2e_expect_row_has 5 "│0600-FF"
e2e_click 53 21
e2e_expect_row_has 5 "│0700-FF"
e2e_click 43 21
e2e_expect_row_has 5 "│0600-FF"
e2e_click 47 21
e2e_expect_row_has 5 "│0500-FF"
# Neither the frame nor the row below the last item is a target.
e2e_click 48 21
e2e_click 75 10
e2e_click 65 20
sleep 0.3
e2e_expect_row_has 5 "│0500-FF"
e2e_expect_cell_attr 61 5 0x64

# A click on an item chooses it: Verify runs at once.
e2e_click 70 11
e2e_wait_text "VERIFY"
e2e_expect_row_has 11 "║  Verifying...        OK!    ║"
e2e_click 30 13
e2e_wait_gone "VERIFY"
e2e_expect_cell_attr 61 11 0x64
e2e_expect_cell_attr 61 5 0x34
e2e_expect_row_has 5 "│0500-FF"
e2e_keys q y
e2e_expect_exit 0
e2e_pass
