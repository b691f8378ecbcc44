#!/usr/bin/env bash
# The board on the terminal: the loop on two simulated sockets, a row a
# socket, the counts and yield at the foot, the last lines beneath; a chip
# put in and taken out through each socket file; Ctrl+C ends it, and the
# result lines and the summary are left on the terminal.
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh" "$1"

put() {
    printf '%s\n' "$2" > "$E2E_DIR/$1.new" && mv "$E2E_DIR/$1.new" "$E2E_DIR/$1"
}
head -c 128 /dev/zero | tr '\0' '\132' > "$E2E_DIR/img.bin"
echo 100 > "$E2E_DIR/serial"
put s1 "93C46 c1.bin"
put s2 empty

e2e_start -s 100x30 -- write --repeat --settle=0 -t 93C46 --busy=10 --socket-file=s1 \
    --socket-file=s2 --serial=3 --serial-file=serial img.bin
e2e_expect_row 1 "wirelark write --repeat  (Ctrl+C ends)"
e2e_expect_row 3 "socket 1  sim   ok 100; take it out"
e2e_expect_row 4 "socket 2  sim   waiting"
e2e_expect_row 6 "chips 1  passed 1  failed 0  yield 100.0 %"
e2e_wait_text "socket 1  chip 1  serial 100  ok"
# The dialogs' colours: a socket that passed in light green on blue, one
# waiting in yellow.
e2e_expect_cell_colors 1 3 10 1
e2e_expect_cell_colors 1 4 14 1

put s2 "93C46 protected c2.bin"
e2e_expect_row 4 "socket 2  sim   failed: 64 of 64 words differ after writing; take it out"
e2e_expect_row 6 "chips 2  passed 1  failed 1  yield 50.0 %"
e2e_expect_cell_colors 1 4 12 1
put s1 empty
e2e_expect_row 3 "socket 1  sim   waiting"
e2e_wait_text "socket 1: waiting for a 93C46 (Ctrl+C ends)"

e2e_keys C-c
e2e_expect_exit 1
e2e_wait_text "write --repeat: 2 chips, 1 passed, 1 failed (chip 2); serial number 100"
e2e_wait_text "socket 2: 1 chip, 0 passed, 1 failed (chip 2)"
e2e_wait_text "socket 1  chip 1  serial 100  ok"
[ "$(cat "$E2E_DIR/serial")" = 101 ] || e2e_fail "serial file holds $(cat "$E2E_DIR/serial")"
e2e_pass
