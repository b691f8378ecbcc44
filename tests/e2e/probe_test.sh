#!/bin/sh
# wirelark probe and the check before every chip command, as a user runs
# them: from a pipe, on the simulated programmer.
set -u
bin=${1:?usage: probe_test.sh WIRELARK}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fails=0

fail() {
    echo "FAIL: $*" >&2
    fails=$((fails + 1))
}

# expect STATUS TEXT ARGS...: the exit status, and TEXT somewhere in the output.
expect() {
    want=$1 text=$2
    shift 2
    out=$("$bin" "$@" </dev/null 2>&1)
    got=$?
    [ "$got" = "$want" ] || fail "wirelark $*: exit $got, not $want: $out"
    case $out in
    *"$text"*) ;;
    *) fail "wirelark $*: no '$text' in: $out" ;;
    esac
}

expect 0 "dummy 0 after 6 address bits: a 93C46" probe --part=93C46
expect 0 "dummy 0 after 8 address bits: a 93C56 or 93C66" probe --part=93C56
expect 0 "dummy 0 after 8 address bits: a 93C56 or 93C66" probe --part=93C66
expect 0 "dummy 0 after 10 address bits: a 93C76 or 93C86" probe --part=93C76
expect 0 "dummy 0 after 10 address bits: a 93C76 or 93C86" probe --part=93C86
expect 3 "no chip" probe --empty-socket
expect 3 "DO stuck low" probe --do-stuck-low
expect 0 "strapped for 8-bit organisation" probe --x8
expect 0 "writes are not taken" probe --write-test --write-protected --busy=5

# A chip file with distinct halves tells the 93C66 from the 93C56.
chip=$dir/c66.bin
awk 'BEGIN { for (i = 0; i < 512; i++) printf "%c", i % 251 + 1 }' >"$chip"
expect 0 "a 93C66: its two halves are distinct" probe --part=93C66 --chip-file="$chip"

# The wrong type stops write before anything reaches the chip.
img=$dir/f.bin
awk 'BEGIN { for (i = 0; i < 2048; i++) printf "%c", 0 }' >"$img"
c46=$dir/c46.bin
expect 3 "the chip answers with 6 address bits (a 93C46), not 10 as a 93C86 would" \
    write -t 93C86 --part=93C46 --chip-file="$c46" "$img"
if [ -n "$(tr -d '\377' <"$c46")" ]; then fail "the 93C46 was written"; fi
expect 1 "differ" write -t 93C86 --part=93C46 --chip-file="$c46" --force --busy=0 "$img"

# A verify against the same image laid out the other way says so.
good=$dir/good.bin
awk 'BEGIN { for (i = 0; i < 128; i++) printf "%c", i + 1 }' >"$good"
c=$dir/c.bin
expect 0 "" write -t 93C46 --chip-file="$c" --busy=0 "$good"
dd if="$good" of="$dir/swapped.bin" conv=swab 2>/dev/null
expect 1 "the other byte order (try --byte-order=high-first)" \
    verify -t 93C46 --chip-file="$c" "$dir/swapped.bin"
expect 1 "try --byte-order=low-first" verify -t 93C46 --chip-file="$c" --byte-order=high-first "$good"

exit "$fails"
