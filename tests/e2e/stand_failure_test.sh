#!/usr/bin/env bash
# A port that stops answering in the middle of a pass: Read shows "Port
# failure!" where "OK!" would stand and keeps the image it had; Program shows
# it in place of a verdict when the port's server is killed. The cause is one
# line on standard error at exit, and the exit status is 1.
. "$(dirname "$0")/lib.sh" "$1"
. "$(dirname "$0")/stand_lib.sh"

work=$E2E_DIR/work
mkdir -p "$work"
perl -e 'print map { chr(($_ * 5 + 1) & 255) } 0 .. 2047' > "$work/image.bin"
row0="│0000-01 06 0B 10 15 1A 1F 24 29 2E 33 38 3D 42 47 4C"

# Wide, so that the line at exit, with its long path, stays on one row.
start_86() { stand_run_86 -s 160x25 -C "$work"; }

# Every ioctl fails from word 0x151 of the Read on: the claim's three, the
# idle pattern's write, then 89 a word.
stand_start --part=4 --eio-after=$((4 + 0x151 * 89))
start_86
e2e_load image.bin
e2e_expect_row_has 5 "$row0"
sum=$(e2e_checksum)
e2e_keys r
E2E_TIMEOUT=30 e2e_expect_row_has 11 "║   Reading......Port failure!║"
e2e_expect_row_has 13 "║     >> Hit Any Key <<       ║"
e2e_expect_cell_attr 38 11 0x1C
e2e_expect_cell_attr 50 11 0x1C
e2e_keys Space
e2e_wait_gone "READ"
e2e_expect_row_has 5 "$row0"
e2e_expect_row_has 22 "CheckSum:$sum"
e2e_keys q y
e2e_expect_exit 1
e2e_wait_text "wirelark: $STAND_DEV: writing the data register failed: Input/output error"

# The port's server dies while Program waits for the chip.
stand_start --part=4 --busy=3000
start_86
e2e_keys p
e2e_wait_text "Program?"
e2e_keys y
e2e_wait_text "Programing..."
sleep 0.5
stand_kill
E2E_TIMEOUT=30 e2e_wait_text "Program another"
e2e_expect_row_has 11 "║  Programing..."
e2e_expect_row_has 12 "║  Port failure!              ║"
e2e_expect_cell_attr 24 12 0x1C
e2e_keys n
e2e_wait_gone "PROGRAM"
e2e_keys q y
e2e_expect_exit 1
# The kernel says "connection abort" or "not connected", by when it noticed.
e2e_expect_row_has 1 "wirelark: $STAND_DEV: "
e2e_expect_row_has 1 " register failed: "
e2e_pass
