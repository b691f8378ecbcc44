#!/usr/bin/env bash
# Quit: n, Esc and Enter leave the screen as it was, other keys and clicks
# are ignored; y ends the program and gives the terminal back.
. "$(dirname "$0")/lib.sh" "$1"

# The whole screen with its colours.
screen_colours() { e2e_tmux capture-pane -p -e -t main; }
same_screen() { [ "$(screen_colours)" = "$1" ]; }

e2e_start
e2e_wait_text "CheckSum:7F80"
e2e_keys End # Quit highlighted, as the dialog will leave it
e2e_expect_cell_attr 61 19 0x64
# The pointer waits where the clicks below go, so it shows in the same cell.
e2e_mouse 35 62 6 M
sleep 0.3
before=$(screen_colours)

for answer in n Escape Enter N; do
    e2e_keys q
    e2e_expect_row 10 "    │0050-FF FF FF FF F╔═══════════════════════════════╗F ││Program       │"
    e2e_expect_row 11 "    │0060-FF FF FF FF F║   Quit?  <Y/N>                ║  ││Verify        │"
    e2e_expect_row 12 "    │0070-FF FF FF FF F╚═══════════════════════════════╝  ││lock bit      │"
    e2e_expect_cell_attr 28 11 0x1E
    e2e_expect_row 13 "    │0080-FF FF FF FF FF                                  ││Load          │"
    e2e_expect_cell_attr 24 10 0x1E
    for cell in "57 11" "58 12" "26 13" "58 13"; do # the dialog's shadow
        [ "$(e2e_cell_colors "${cell% *}" "${cell#* }" | cut -d' ' -f2)" = 0 ] || e2e_fail "no shadow at $cell"
    done
    # Neither yes nor no: arrows, letters, a digit, a function key, a click on an item.
    e2e_keys Up Down x q 7 F1 Space
    e2e_click 62 6
    sleep 0.3
    e2e_expect_row_has 11 "║   Quit?  <Y/N>                ║"
    e2e_keys "$answer"
    e2e_wait_gone "Quit?"
    e2e_until same_screen "$before" || e2e_fail "the screen changed after Quit answered $answer"
done

e2e_keys q
e2e_wait_text "Quit?"
e2e_keys y
e2e_expect_exit 0

# Capital Y as well.
e2e_start
e2e_wait_text "CheckSum:7F80"
e2e_keys q
e2e_wait_text "Quit?"
e2e_keys Y
e2e_expect_exit 0
e2e_pass
