#!/usr/bin/env bash
# The terminal is restored when the program is ended by a signal, and the
# signal still ends it (the shell sees 128 + its number).
. "$(dirname "$0")/lib.sh" "$1"

for sig in TERM HUP INT QUIT SEGV; do
    e2e_start --demo
    e2e_wait_text "Wirelark terminal test"
    e2e_signal $sig
    e2e_expect_exit $((128 + $(kill -l $sig)))
    e2e_wait_text "[program ended]"
done

# exit() from anywhere (other layers end so when memory runs out) restores
# the terminal, and the line said on standard error is there to read after.
e2e_start --demo
e2e_wait_text "Wirelark terminal test"
e2e_keys F9
e2e_expect_exit 1
e2e_wait_text "wirelark: leaving through exit(1)"

# Suspended, the terminal is the shell's again; brought back, so is the screen.
e2e_start -j --demo
e2e_wait_text "Wirelark terminal test"
e2e_expect_modes "$E2E_RUNNING"
e2e_signal TSTP
e2e_expect_modes "$E2E_RESTORED"
e2e_wait_gone "Wirelark terminal test"
e2e_fg
e2e_wait_text "Wirelark terminal test"
e2e_expect_modes "$E2E_RUNNING"
e2e_keys F1
e2e_expect_row_has 13 "Last key:   3B00"
e2e_keys Escape
e2e_expect_exit 0
e2e_pass
