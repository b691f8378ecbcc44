#!/usr/bin/env bash
# Standard output a pipe whose reader has gone (head, a tee that died): the
# write fails, it does not end the program. The chip's record is kept: its
# log line (result=output-failed), the serial file moved on for a chip that
# holds its number; exit status 2.
set -u
# shellcheck source=tests/e2e/cli_lib.sh
. "$(dirname "$0")/cli_lib.sh"

# Runs the program with standard output a pipe whose reading end is closed.
to_gone_reader() {
    python3 -c '
import os, subprocess, sys
r, w = os.pipe()
os.close(r)
sys.exit(subprocess.call(sys.argv[1:], stdout=w, stdin=subprocess.DEVNULL))
' "$@"
}
last_log() { tail -n 1 run.log; }

head -c 128 /dev/zero | tr '\0' '\132' >img.bin
chip=(-t 93C46 --busy=1 --chip-file=chip.bin)

# Each case: the command's words; what its log line ends with.
while IFS='|' read -r words ending; do
    echo 500 >serial
    rm -f chip.bin
    # shellcheck disable=SC2086 # the words of each case
    to_gone_reader "$bin" $words "${chip[@]}" --log=run.log 2>err.txt
    status=$?
    [ "$status" = 2 ] || fail "$words to a reader that is gone: status $status (wanted 2): $(cat err.txt)"
    last_log | grep -q "$ending\$" || fail "$words to a reader that is gone logged: $(last_log)"
    grep -q "Broken pipe" err.txt || fail "$words to a reader that is gone said: $(cat err.txt)"
    case $words in
    *--serial*)
        [ "$(cat serial)" = 501 ] || fail "$words: the serial file holds $(cat serial)"
        [ "$(od -An -tx2 -j 4 -N 4 chip.bin | tr -d ' ')" = 000001f4 ] ||
            fail "$words: the chip holds $(od -An -tx2 chip.bin)"
        ;;
    esac
done <<'EOF'
write --serial=2 --serial-file=serial img.bin| serial=500 result=output-failed
write --json --serial=2 --serial-file=serial img.bin| serial=500 result=output-failed
read -| file=- crc32=- sha256=- result=output-failed
verify img.bin| result=output-failed
EOF

# A tray into head: chip 1's line is read, head is gone before chip 2, whose
# line then fails. Chip 2 holds its number and has its log line; the loop ends.
put() { printf '%s\n' "$1" >socket.new && mv socket.new socket; }
wait_for() {
    for _ in $(seq 400); do
        eval "$1" && return 0
        sleep 0.025
    done
    fail "never came: $1"
}
echo 1000 >serial
rm -f run.log status.txt
# A loop left behind by a failing check is ended with the scenario.
trap 'kill "$(cat "$dir/loop.pid" 2>/dev/null)" 2>/dev/null; rm -rf "$dir"' EXIT
put "93C46 c1.bin"
(
    "$bin" write --repeat --settle=0 -t 93C46 --busy=1 --socket-file=socket --serial=2 \
        --serial-file=serial --log=run.log img.bin 2>err.txt </dev/null &
    echo $! >loop.pid
    wait $!
    echo $? >status.txt
) | head -n 1 >head.txt &
reader=$!
wait_for "grep -q 'take chip 1 out' err.txt"
wait_for "! kill -0 $reader 2>/dev/null"
put empty
wait_for "grep -q 'waiting for chip 2' err.txt"
put "93C46 c2.bin"
wait_for "[ -s status.txt ]"
[ "$(cat status.txt)" = 2 ] || fail "the loop into a gone reader: status $(cat status.txt): $(cat err.txt)"
grep -q '^chip 1  serial 1000  ok ' head.txt || fail "head read: $(cat head.txt)"
[ "$(wc -l <run.log)" = 2 ] || fail "log: $(cat run.log)"
last_log | grep -q ' chip=2 serial=1001 result=output-failed$' || fail "chip 2 logged: $(last_log)"
[ "$(cat serial)" = 1002 ] || fail "the serial file holds $(cat serial)"
[ "$(od -An -tx2 -j 4 -N 4 c2.bin | tr -d ' ')" = 000003e9 ] || fail "chip 2 holds $(od -An -tx2 c2.bin)"
grep -q "waiting for chip 3" err.txt && fail "the loop went on after its output failed"
exit 0
