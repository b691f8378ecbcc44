#!/usr/bin/env bash
# A trace through the real ppdev path, where DO is known only from the
# status reads: each sample is drawn from the SK rise after which the chip
# drove it, so the decoders still find the chip's words.
. "$(dirname "$0")/lib.sh" "$1"
. "$(dirname "$0")/stand_lib.sh"
. "$(dirname "$0")/trace_lib.sh"

work=$E2E_DIR/work
mkdir -p "$work"
trace_words 512 9 > "$STAND_DIR/chip.bin"
stand_start --part=2 --chip-file="$STAND_DIR/chip.bin"
e2e_start -C "$work" "${STAND_ENV[@]}" -- --port="$STAND_DEV" --trace=read.vcd
e2e_wait_text "CheckSum:7F80"
e2e_select_type 3 AT93C66
e2e_keys r
E2E_TIMEOUT=60 e2e_wait_gone "READ"
e2e_keys q y
e2e_expect_exit 0
trace_listing "$STAND_DIR/chip.bin" 256 > "$work/want"
trace_decoded "$work/read.vcd" 8 "Read word" > "$work/got"
trace_expect_words "Read" "$work/got" "$work/want"
e2e_pass
