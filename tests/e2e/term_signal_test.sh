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
e2e_pass
