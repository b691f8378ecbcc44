# shellcheck shell=bash
# Traces read as a logic analyser reads them: sigrok's Microwire and 93xx
# decoders, which take DO on SK's falling edge. Sourced after lib.sh.
#
#   trace_words 2048 3 > chip.bin          # BYTES with a pattern of their own (SEED)
#   trace_listing chip.bin 256 > want      # "0xWWWW 0xDDDD" for the first COUNT words
#   trace_decoded read.vcd 10 "Read word"  # the same for each word the decoders find
#   trace_expect_words Read got want

command -v sigrok-cli >/dev/null || e2e_fail "sigrok-cli is not installed (Debian package sigrok-cli)"

trace_words() { perl -e "print map { chr((\$_ * 7 + $2) & 255) } 0 .. $1 - 1"; }

trace_listing() {
    perl -e 'local $/; my @w = unpack("v*", <STDIN>);
             printf "0x%04x 0x%04x\n", $_, $w[$_] for 0 .. $ARGV[0] - 1' "$2" < "$1"
}

# KIND is "Read word" or "Write word".
trace_decoded() {
    sigrok-cli -I vcd -i "$1" \
        -P "microwire:cs=CS:sk=SK:si=DI:so=DO,eeprom93xx:addresssize=$2" -A eeprom93xx 2>/dev/null |
        awk -v kind="$3" '
            / word$/ { op = $2 " " $3; next }
            /Address:/ { address = $3; next }
            /Data:/ { if (op == kind) print address, $3; op = "" }'
}

trace_expect_words() {
    [ -s "$2" ] || e2e_fail "$1: the decoders found no words"
    diff -u "$3" "$2" > "$E2E_DIR/trace.diff" || e2e_fail "$1: $(head -20 "$E2E_DIR/trace.diff")"
}
