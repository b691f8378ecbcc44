#!/usr/bin/env bash
# Traces of the simulated programmer, where the chip's own DO line is
# recorded: a Read gives the chip's words, a Program and its Verify the
# image's.
. "$(dirname "$0")/lib.sh" "$1"
. "$(dirname "$0")/trace_lib.sh"

work=$E2E_DIR/work
mkdir -p "$work"

# Read of an AT93C86: ten address bits; the decoder stops at word 255, so
# the words below 256 are judged.
trace_words 2048 3 > "$work/chip86.bin"
e2e_start -C "$work" --part=93C86 --chip-file=chip86.bin --trace=read.vcd
e2e_wait_text "CheckSum:7F80"
e2e_select_type 5 AT93C86
e2e_keys r
e2e_wait_gone "READ"
e2e_keys q y
e2e_expect_exit 0
trace_listing "$work/chip86.bin" 256 > "$work/want"
trace_decoded "$work/read.vcd" 10 "Read word" | head -256 > "$work/got"
trace_expect_words "Read" "$work/got" "$work/want"

# Program and Verify of an AT93C66 (eight address bits, 256 words): every
# word written carries the image, every word read back shows it.
trace_words 512 5 > "$work/image.bin"
e2e_start -C "$work" --part=93C66 --busy=30 --trace=program.vcd
e2e_wait_text "CheckSum:7F80"
e2e_select_type 3 AT93C66
e2e_load image.bin
e2e_keys p
e2e_wait_text "Program?"
e2e_keys y
e2e_wait_text "Program another"
e2e_expect_row_has 12 "║  Verifying...       OK!     ║"
e2e_keys n
e2e_wait_gone "PROGRAM"
e2e_keys q y
e2e_expect_exit 0
trace_listing "$work/image.bin" 256 > "$work/want"
trace_decoded "$work/program.vcd" 8 "Write word" > "$work/got"
trace_expect_words "Program" "$work/got" "$work/want"
trace_decoded "$work/program.vcd" 8 "Read word" > "$work/got"
trace_expect_words "Verify" "$work/got" "$work/want"
e2e_pass
