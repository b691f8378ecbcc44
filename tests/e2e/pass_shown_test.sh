#!/usr/bin/env bash
# A pass that writes nothing while it runs still has its dialog on the
# screen: on a slow clock Read and Verify of an AT93C86 last a second or more.
. "$(dirname "$0")/lib.sh" "$1"

e2e_start --part=93C86 --bit-delay=50
e2e_wait_text "CheckSum:7F80"
e2e_select_type 5 AT93C86

e2e_keys r
e2e_wait_text "Reading......"
e2e_lacks_text "OK!" || e2e_fail "\"Reading......\" showed only once the pass had ended"
e2e_wait_gone "READ"

e2e_keys v
e2e_wait_text "Verifying..."
e2e_lacks_text "OK!" || e2e_fail "\"Verifying...\" showed only once the pass had ended"
e2e_wait_text "Hit Any Key"
e2e_expect_row_has 11 "║  Verifying...        OK!    ║"
e2e_keys Space
e2e_wait_gone "VERIFY"
e2e_keys q y
e2e_expect_exit 0
e2e_pass
