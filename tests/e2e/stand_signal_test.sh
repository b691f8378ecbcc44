#!/usr/bin/env bash
# An end signal in the middle of Program ends the program only once the word
# write under way is complete: at close the chip is write-disabled and CS and
# SK are low. The terminal is restored and the status is the signal's.
. "$(dirname "$0")/lib.sh" "$1"
. "$(dirname "$0")/stand_lib.sh"

for sig in TERM HUP INT QUIT; do
    stand_start --part=4 --busy=200
    stand_run_86
    e2e_keys p
    e2e_wait_text "Program?"
    e2e_keys y
    e2e_wait_text "Programing..."
    # A random moment of the pass, which lasts some seconds here.
    sleep "0.$((RANDOM % 9 + 1))"
    e2e_lacks_text "Program another" || e2e_fail "Program ended before the signal"
    e2e_signal $sig
    e2e_expect_exit $((128 + $(kill -l $sig)))
    stand_wait_log "close .*"
    stand_log_has "close write-enabled=0 data=(3e|be)" ||
        e2e_fail "SIG$sig left $(grep '^close' "$STAND_LOG"): CS or SK high, or the chip write-enabled"
done
e2e_pass
