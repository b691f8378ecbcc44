#!/usr/bin/env bash
# The trace as a logic analyser reads it: sigrok's Microwire and 93xx
# decoders take DO on SK's falling edge, and must find the chip's words in a
# Read and the image's words in a Program and its Verify.
. "$(dirname "$0")/lib.sh" "$1"

command -v sigrok-cli >/dev/null || e2e_fail "sigrok-cli is not installed (Debian package sigrok-cli)"

work=$E2E_DIR/work
mkdir -p "$work"
# words BYTES SEED: a chip or image file of BYTES with a pattern of its own.
words() { perl -e "print map { chr((\$_ * 7 + $2) & 255) } 0 .. $1 - 1"; }
# listing FILE COUNT: "0xWWWW 0xDDDD" for the first COUNT words of FILE.
listing() {
    perl -e 'local $/; my @w = unpack("v*", <STDIN>);
             printf "0x%04x 0x%04x\n", $_, $w[$_] for 0 .. $ARGV[0] - 1' "$2" < "$1"
}
# decoded VCD ADDRESS_BITS KIND: the words of every "Read word" or "Write word".
decoded() {
    sigrok-cli -I vcd -i "$1" \
        -P "microwire:cs=CS:sk=SK:si=DI:so=DO,eeprom93xx:addresssize=$2" -A eeprom93xx 2>/dev/null |
        awk -v kind="$3" '
            / word$/ { op = $2 " " $3; next }
            /Address:/ { address = $3; next }
            /Data:/ { if (op == kind) print address, $3; op = "" }'
}
# expect_words WHAT GOT WANT
expect_words() {
    [ -s "$2" ] || e2e_fail "$1: the decoders found no words"
    diff -u "$3" "$2" >"$work/diff" || e2e_fail "$1: $(head -20 "$work/diff")"
}

# Read of an AT93C86: ten address bits; the decoder stops at word 255, so
# the words below 256 are judged.
words 2048 3 >"$work/chip86.bin"
e2e_start -C "$work" --part=93C86 --chip-file=chip86.bin --trace=read.vcd
e2e_wait_text "CheckSum:7F80"
e2e_keys t
e2e_wait_text "Select(1-5)"
e2e_keys 5
e2e_wait_text "Type:AT93C86"
e2e_keys r
e2e_wait_gone "READ"
e2e_keys q y
e2e_expect_exit 0
listing "$work/chip86.bin" 256 >"$work/want"
decoded "$work/read.vcd" 10 "Read word" | head -256 >"$work/got"
expect_words "Read" "$work/got" "$work/want"

# Program and Verify of an AT93C66 (eight address bits, 256 words): every
# word written carries the image, every word read back shows it.
words 512 5 >"$work/image.bin"
e2e_start -C "$work" --part=93C66 --busy=30 --trace=program.vcd
e2e_wait_text "CheckSum:7F80"
e2e_keys t
e2e_wait_text "Select(1-5)"
e2e_keys 3
e2e_wait_text "Type:AT93C66"
e2e_keys l
e2e_wait_text "LOAD file name:"
e2e_type image.bin
e2e_keys Enter
e2e_wait_text "Load file to buffer?"
e2e_keys y
e2e_wait_gone "Load file"
e2e_keys p
e2e_wait_text "Program?"
e2e_keys y
e2e_wait_text "Program another"
e2e_expect_row_has 12 "║  Verifying...       OK!     ║"
e2e_keys n
e2e_wait_gone "PROGRAM"
e2e_keys q y
e2e_expect_exit 0
listing "$work/image.bin" 256 >"$work/want"
decoded "$work/program.vcd" 8 "Write word" >"$work/got"
expect_words "Program" "$work/got" "$work/want"
decoded "$work/program.vcd" 8 "Read word" >"$work/got"
expect_words "Verify" "$work/got" "$work/want"
e2e_pass
