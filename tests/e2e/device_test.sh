#!/usr/bin/env bash
# The device commands on the simulated chip: Program then Verify then Read of
# a loaded image; Erase with DO stuck low; Verify against a differing chip.
. "$(dirname "$0")/lib.sh" "$1"

work=$E2E_DIR/work
mkdir -p "$work"
perl -e 'print map { chr(($_ * 7 + 3) & 255) } 0 .. 127' > "$work/image.bin"
sum=$(perl -e 'my $s = 0; $s += ($_ * 7 + 3) & 255 for 0 .. 127; printf "%04X", $s & 0xFFFF')
row0="│0000-03 0A 11 18 1F 26 2D 34 3B 42 49 50 57 5E 65 6C"

e2e_start -C "$work" --port=sim --chip-file=chip.bin
e2e_wait_text "CheckSum:7F80"
e2e_load image.bin
e2e_expect_row_has 5 "$row0"
e2e_expect_row_has 22 "CheckSum:$sum"

# Program: the question, then both passes and the next-chip question.
e2e_keys p
e2e_expect_row 9 "    │0040-C3 CA D1 D╔══════════PROGRAM════════════╗ 25 2C ││Erase         │"
e2e_expect_row_has 10 "║  Program?  <Y/N>            ║"
e2e_keys y
e2e_wait_text "Program another"
e2e_expect_row_has 10 "║                             ║"
e2e_expect_row_has 11 "║  Programing...      OK!     ║"
e2e_expect_row_has 12 "║  Verifying...       OK!     ║"
e2e_expect_row_has 13 "║                             ║"
e2e_expect_row_has 14 "║ >> Program another<Y/N> <<  ║"
e2e_expect_cell_attr 43 11 0x1E
e2e_expect_cursor 49 14
e2e_keys n
e2e_wait_gone "PROGRAM"
e2e_expect_row_has 9 "│0040-C3 CA D1 D8 DF E6 ED F4 FB 02 09 10 17 1E 25 2C"
e2e_until cmp -s "$work/chip.bin" "$work/image.bin" ||
    e2e_fail "the chip holds $(od -An -tx1 "$work/chip.bin" | head -2)"

e2e_keys v
e2e_wait_text "Hit Any Key"
e2e_expect_row_has 11 "║  Verifying...        OK!    ║"
e2e_expect_row_has 13 "║     >>  Hit Any Key  <<     ║"
e2e_keys Space
e2e_wait_gone "VERIFY"

# Clear the image, page on, then Read brings the chip back and page 0 with it.
e2e_keys m
e2e_wait_text "Clear buffer?"
e2e_keys y
e2e_wait_gone "Clear buffer?"
e2e_expect_row_has 5 "│0000-FF FF FF"
e2e_expect_row_has 22 "CheckSum:7F80"
e2e_keys r
e2e_expect_row_has 5 "$row0"
e2e_wait_gone "READ"
e2e_expect_row_has 22 "CheckSum:$sum"
e2e_keys q y
e2e_expect_exit 0

# Erase on a chip whose DO is stuck low: the blank check after it fails.
e2e_start --port=sim --do-stuck-low
e2e_wait_text "CheckSum:7F80"
e2e_keys e
e2e_expect_row_has 11 "║   Erase?  <Y/N>             ║"
e2e_keys y
e2e_wait_text "FAILE!"
e2e_expect_row_has 10 "║   Erase?  <Y/N>             ║"
e2e_expect_row_has 11 "║   Erasing...          FAILE!║"
e2e_expect_row_has 12 "║                             ║"
e2e_expect_row_has 13 "║                             ║"
e2e_expect_row_has 14 "║     >> Hit Any Key <<       ║"
e2e_expect_cell_attr 45 11 0x1C
e2e_expect_cell_attr 50 11 0x1C
e2e_expect_cell_attr 30 14 0x1E
e2e_click 30 12
e2e_wait_gone "ERASE"
e2e_keys q y
e2e_expect_exit 0

# Verify of the all-0xFF image against a chip whose first word is 0x0000.
perl -e 'print "\0\0", chr(255) x 126' > "$work/differs.bin"
e2e_start -C "$work" --port=sim --chip-file=differs.bin
e2e_wait_text "CheckSum:7F80"
e2e_keys v
e2e_wait_text "Hit Any Key"
e2e_expect_row_has 11 "║  Verifying...               ║"
e2e_expect_row_has 12 "║  Error at 0000!             ║"
e2e_expect_row_has 14 "║     >>  Hit Any Key  <<     ║"
e2e_expect_cell_attr 24 12 0x1C
e2e_expect_cell_attr 30 14 0x1E
e2e_keys x
e2e_wait_gone "VERIFY"
e2e_keys q y
e2e_expect_exit 0
e2e_pass
