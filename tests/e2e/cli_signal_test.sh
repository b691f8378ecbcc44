#!/usr/bin/env bash
# A command stopped by a signal while it writes: exit status 130, a line that
# says how far it got, and a chip (kept in a chip file) that holds exactly
# the words written before the stop. Then the progress bar, which shows only
# on a terminal.
set -u
# shellcheck source=tests/e2e/cli_lib.sh
. "$(dirname "$0")/cli_lib.sh"

# Words written so far: the chip file starts erased, the image is all zeros.
written() { od -An -v -tx2 -w2 chip.bin | grep -c 0000; }

head -c 2048 /dev/zero > zeros.bin
# Job control: a background job keeps SIGINT, as a program run from a shell.
set -m
for sig in INT TERM HUP; do
    rm -f chip.bin
    "$bin" write -t 93C86 --chip-file=chip.bin zeros.bin > out.txt 2> err.txt &
    pid=$!
    # Into the pass: some words on the chip already.
    for _ in $(seq 100); do
        [ -s chip.bin ] && [ "$(written)" -gt 10 ] && break
        sleep 0.05
    done
    kill -s "$sig" "$pid"
    wait "$pid"
    status=$?
    [ "$status" = 130 ] || fail "SIG$sig: status $status, $(cat err.txt)"
    [ ! -s out.txt ] || fail "SIG$sig: something on standard output: $(cat out.txt)"
    line=$(cat err.txt)
    done=$(echo "$line" | sed -n 's/^wirelark: interrupted: write stopped after \([0-9]*\) of 1024 words; the chip is deselected and write-disabled$/\1/p')
    [ -n "$done" ] || fail "SIG$sig: said: $line"
    [ "$(written)" = "$done" ] || fail "SIG$sig: the chip holds $(written) written words, the line says $done"
done
set +m

# On a terminal the bar runs on standard error and is erased at the end.
script -qfec "'$bin' write -t 93C86 --chip-file=chip.bin --busy=1000 zeros.bin" typescript > /dev/null ||
    fail "write under a terminal failed: $(cat typescript)"
grep -q 'write \[#*\.*\] [0-9]*/1024 words, [0-9]* words/s, [0-9]* s left' typescript ||
    fail "no progress bar: $(cat -v typescript)"
grep -q 'verify \[' typescript || fail "no bar for the verify pass: $(cat -v typescript)"
# Erased before the report: the last bar is followed by a carriage return
# and an erase to the end of the line.
tr '\r' '\n' < typescript | grep -q $'^\e\\[Kzeros.bin: 2048 bytes' ||
    fail "the bar was not erased before the report: $(cat -v typescript)"
# At most ten redraws a second (the write takes about 1.5 s).
draws=$(tr '\r' '\n' < typescript | grep -c '^write \[\|^verify \[')
[ "$draws" -le 30 ] || fail "$draws redraws"

# -q: only errors, so no bar either, terminal or not.
script -qfec "'$bin' write -q -t 93C86 --chip-file=chip.bin --busy=1000 zeros.bin" typescript > /dev/null ||
    fail "quiet write under a terminal failed: $(cat typescript)"
! grep -q 'words/s\|\[[#.]*\]' typescript || fail "-q on a terminal drew a bar: $(cat -v typescript)"

echo "PASS [cli_signal_test]"
