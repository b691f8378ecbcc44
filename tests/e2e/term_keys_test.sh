#!/usr/bin/env bash
# The key table through a real terminal: tmux turns its key names into the
# sequences a terminal sends, the test screen shows the key words it got.
. "$(dirname "$0")/lib.sh" "$1"

e2e_start --demo
e2e_wait_text "Keys seen:  0"

seen=0
# expect N WORD...: the last N keys, oldest first, and nothing more arrived.
expect() {
    seen=$((seen + $#))
    e2e_expect_row_has 16 "$* "
    e2e_expect_row_has 14 "Keys seen:  $seen "
}

e2e_keys Up Down Left Right Home End PPage
expect 4800 5000 4B00 4D00 4700 4F00 4900
e2e_keys NPage IC DC F1 F2 F10 F12
expect 5100 5200 5300 3B00 3C00 4400 8600
# The keypad in application mode, as tmux sends it whatever Num Lock says.
e2e_keys KP7 KP8 KP9 KP4 KP5 KP6 KP1
expect 4700 4800 4900 4B00 4C00 4D00 4F00
e2e_keys KP2 KP3 KP0 KP. KPEnter BSpace Tab
expect 5000 5100 5200 5300 1C0D 0E08 0F09
e2e_keys Enter M-s C-s S a A C-Left
expect 1C0D 1F00 1F13 1F53 1E61 1E41 7300
# A character beyond ASCII comes as its code page byte; one the code page
# lacks and an unknown sequence leave nothing behind.
e2e_type "é"
e2e_type "€"
e2e_bytes $'\e[99~'
e2e_type "1!"
e2e_bytes $'\e[1;2P\x01\e1~'
expect 0082 0231 0221 5400 1E01 7800 297E
e2e_expect_row_has 13 "Last key:   297E"

# A lone Esc, once the Esc delay has passed, leaves the test screen.
e2e_keys Escape
e2e_expect_exit 0
e2e_pass
