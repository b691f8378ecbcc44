#!/usr/bin/env bash
# Load and Save from the menu: a 100-byte file, a missing file, and the
# bytes Save writes for the selected type.
. "$(dirname "$0")/lib.sh" "$1"

work=$E2E_DIR/work
mkdir -p "$work"
perl -e 'print map { chr } 0 .. 99' > "$work/short.bin"

e2e_start -C "$work"
e2e_wait_text "CheckSum:7F80"

e2e_keys l
e2e_expect_row 11 "    │0060-FF FF FF FF F╔═══════LOAD file name:═════════╗F ││Verify        │"
e2e_type "short.bin"
e2e_keys Enter
e2e_expect_row 12 "    │0070-FF FF FF║Load file to buffer?  <Y/N>         ║  ││lock bit      │"
e2e_keys y
e2e_wait_gone "Load file"
e2e_expect_row 5 "    │0000-00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ││Type          │"
e2e_expect_row 11 "    │0060-60 61 62 63 FF FF FF FF FF FF FF FF FF FF FF FF ││Verify        │"
e2e_expect_row 22 "    │ FileName:SHORT.BIN     StartAddr:0000  EndAddr:007F  CheckSum:2F3A  │"

# A missing file: the message, then a click closes it and nothing changed.
e2e_keys l
e2e_wait_text "LOAD file name:"
e2e_type "nothere.bin"
e2e_keys Enter
e2e_wait_text "Load file to buffer?"
e2e_keys Y
e2e_expect_row_has 12 "║        FILE NOT FOUND!!!           ║"
e2e_expect_cell_attr 28 12 0x1E
sleep 0.6 # a click during the 500 ms beep is dropped with the presses before the wait
e2e_click 30 12
e2e_wait_gone "FILE NOT FOUND"
e2e_expect_row 22 "    │ FileName:SHORT.BIN     StartAddr:0000  EndAddr:007F  CheckSum:2F3A  │"
e2e_expect_row_has 5 "│0000-00 01 02"

save() {
    e2e_keys s
    e2e_expect_row_has 11 "║Save to file?  <Y/N>           ║"
    e2e_keys y
    e2e_wait_text "SAVE file name:"
    e2e_type "$1"
    e2e_keys Enter
    e2e_wait_gone "SAVE file name:"
}
expect_file() { # name, then the bytes as perl builds them
    perl -e "print $2" > "$E2E_DIR/want"
    e2e_until cmp -s "$work/$1" "$E2E_DIR/want" ||
        e2e_fail "$1 holds $(od -An -tx1 "$work/$1" 2>&1 | head -3)"
}

save out46.bin
expect_file out46.bin 'map({ chr } 0 .. 99), chr(255) x 28'
e2e_expect_row_has 22 "FileName:SHORT.BIN"

# After Type 5 the whole AT93C86 goes out, whatever the loaded file's size.
e2e_keys t
e2e_wait_text "TYPE SELECT"
e2e_keys 5
e2e_expect_row_has 22 "EndAddr:07FF"
save out86.bin
expect_file out86.bin 'map({ chr } 0 .. 99), chr(255) x 1948'

# Saving over an existing file replaces it whole.
printf 'old contents that are longer than nothing' > "$work/out46.bin"
e2e_keys t
e2e_wait_text "TYPE SELECT"
e2e_keys 1
e2e_expect_row_has 22 "EndAddr:007F"
save out46.bin
expect_file out46.bin 'map({ chr } 0 .. 99), chr(255) x 28'
[ "$(find "$work" -mindepth 1 -maxdepth 1 | wc -l)" = 3 ] || e2e_fail "stray files: $(ls -A "$work")"
e2e_pass
