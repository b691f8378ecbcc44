#!/usr/bin/env bash
# Type from the menu: only 1 to 5 leave the dialog; the status line follows.
. "$(dirname "$0")/lib.sh" "$1"

e2e_start
e2e_wait_text "CheckSum:7F80"
e2e_keys t
e2e_expect_row 9 "    │0040-FF FF FF FF F╔═════════TYPE SELECT═══════════╗F ││Erase         │"
e2e_expect_row 15 "    │00A0-FF FF FF FF F║   Select(1-5)                 ║  ││eDit          │"
e2e_expect_cell_attr 30 10 0x1E

# Neither Esc, Enter, 0, 6 nor a letter is a type.
e2e_keys Escape
sleep 0.1
e2e_keys Enter 0 6 9 x
sleep 0.3
e2e_expect_row_has 15 "Select(1-5)"
e2e_expect_row_has 3 "Type:AT93C46"

e2e_keys 5
e2e_wait_gone "TYPE SELECT"
e2e_expect_row 3 "    ════════════════════════                  Mfr:ATMEL    Type:AT93C86"
e2e_expect_cell_attr 65 3 0x1C
e2e_expect_row 22 "    │ FileName:NONAME        StartAddr:0000  EndAddr:07FF  CheckSum:F800  │"
e2e_expect_row 9 "    │0040-FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF ││Erase         │"

# PgDn shows the AT93C86's second page; choosing a type goes back to page 0.
e2e_keys NPage
e2e_expect_row_has 5 "│0100-FF"
e2e_keys t
e2e_wait_text "TYPE SELECT"
e2e_keys 1
e2e_wait_gone "TYPE SELECT"
e2e_expect_row_has 5 "│0000-FF"
e2e_expect_row 22 "    │ FileName:NONAME        StartAddr:0000  EndAddr:007F  CheckSum:7F80  │"
e2e_pass
