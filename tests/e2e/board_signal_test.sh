#!/usr/bin/env bash
# The board while every socket waits: a resize draws it again at the new
# size (nothing else would wake it), and a crash or SIGQUIT leaves the
# terminal as the shell had it, ending the program by that signal; in the
# background, lines and no board; an error line outlives the board.
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh" "$1"

head -c 128 /dev/zero | tr '\0' '\132' > "$E2E_DIR/img.bin"
echo empty > "$E2E_DIR/s1"
echo empty > "$E2E_DIR/s2"
board() {
    e2e_start -- write --repeat --settle=0 -t 93C46 --socket-file=s1 --socket-file=s2 img.bin
    e2e_expect_row 4 "socket 2  sim   waiting"
}

board
for size in 60x7 100x30 80x25; do
    e2e_resize "${size%x*}" "${size#*x}"
    e2e_expect_row 1 "wirelark write --repeat  (Ctrl+C ends)"
    e2e_expect_row 3 "socket 1  sim   waiting"
    e2e_expect_row 6 "chips 0  passed 0  failed 0  yield -"
done
e2e_keys C-c
e2e_expect_exit 0

for sig in QUIT SEGV ABRT BUS; do
    board
    e2e_signal $sig
    e2e_expect_exit $((128 + $(kill -l $sig)))
    e2e_wait_text "[program ended]"
done
# An error line said while the board is up (the log gone bad) is shown
# beneath and stays on the terminal once the board is gone, rather than
# being wiped with the board's screen.
: > "$E2E_DIR/log"
e2e_start -- write --repeat --settle=0 -t 93C46 --socket-file=s1 --socket-file=s2 \
    --log=log img.bin
e2e_expect_row 4 "socket 2  sim   waiting"
rm "$E2E_DIR/log" && mkdir "$E2E_DIR/log"
printf '93C46\n' > "$E2E_DIR/s1.new" && mv "$E2E_DIR/s1.new" "$E2E_DIR/s1"
e2e_expect_exit 2
e2e_wait_text "wirelark: cannot open the log log: Is a directory"
rmdir "$E2E_DIR/log"
echo empty > "$E2E_DIR/s1"

# Not in the terminal's foreground (here under timeout, which puts itself in
# a group of its own): taking the terminal would stop the program, so lines.
bin=$E2E_BIN
E2E_BIN=timeout
e2e_start -- 60 "$bin" write --repeat --settle=0 -t 93C46 --socket-file=s1 --socket-file=s2 \
    img.bin
E2E_BIN=$bin
e2e_wait_text "socket 2: waiting for a 93C46 (Ctrl+C ends)"
e2e_lacks_text "socket 2  sim   waiting" || e2e_fail "a board in the background"
e2e_signal INT
e2e_expect_exit 0
e2e_wait_text "write --repeat: 0 chips, 0 passed, 0 failed"
e2e_pass
