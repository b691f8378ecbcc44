#!/usr/bin/env bash
# Clicks made while a pass runs are dropped when it ends: they neither close
# the "Hit Any Key" wait nor choose a menu item afterwards.
. "$(dirname "$0")/lib.sh" "$1"

# A long erase cycle (the ready wait alone lasts some 90 ms) and a slow clock:
# the passes last long enough for a click to land inside them.
e2e_start --part=93C86 --busy=90000 --bit-delay=10
e2e_wait_text "CheckSum:7F80"
e2e_keys t
e2e_wait_text "Select(1-5)"
e2e_keys 5
e2e_wait_text "Type:AT93C86"

e2e_keys e
e2e_wait_text "Erase?"
e2e_keys y
e2e_wait_text "Erasing..."
e2e_click 30 12
e2e_wait_text "Hit Any Key"
sleep 0.5
e2e_expect_row_has 12 "║   Erasing...          OK!   ║"
e2e_expect_row_has 14 "║     >> Hit Any Key <<       ║"
e2e_click 30 12 # made during the wait: this one counts
e2e_wait_gone "ERASE"

# A click on Erase while Read runs (and its beep sounds) is not acted on.
e2e_keys r
e2e_wait_text "Reading"
e2e_click 65 9
e2e_wait_gone "READ"
sleep 0.5
e2e_lacks_text "ERASE" || e2e_fail "the click made during Read opened Erase"
e2e_click 65 9
e2e_wait_text "Erase?"
e2e_keys n
e2e_wait_gone "ERASE"
e2e_keys q y
e2e_expect_exit 0
e2e_pass
