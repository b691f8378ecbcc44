#!/usr/bin/env bash
# The production loop end to end: three chips put in and taken out through
# the simulator's socket file, the second one write-protected, then Ctrl+C
# while the loop waits. One JSON object a chip and a summary, the exit
# status, a serial number in each good chip and the serial file moved on by
# those alone, one log line a chip. Then the text lines and --count.
set -u
# shellcheck source=tests/e2e/cli_lib.sh
. "$(dirname "$0")/cli_lib.sh"

# A chip goes in or out at once, as the socket file is replaced whole.
put() {
    printf '%s\n' "$1" > socket.new && mv socket.new socket
}
# Waits for a line in a file: the loop has got that far.
wait_for() {
    for _ in $(seq 400); do
        grep -q "$2" "$1" 2> /dev/null && return 0
        sleep 0.025
    done
    fail "never saw '$2' in $1: $(cat "$1" 2> /dev/null)"
}
# Word w of a chip file, as four hex digits.
word() { od -An -v -tx2 -w2 -j $(($2 * 2)) -N 2 "$1" | tr -d ' '; }

head -c 128 /dev/zero | tr '\0' '\132' > img.bin
echo 1000 > serial
put "93C46 c1.bin"
# Job control: a background job keeps SIGINT, as a program run from a shell.
set -m
"$bin" write --repeat --settle=50 -t 93C46 --busy=10 --socket-file=socket \
    --serial=4 --serial-file=serial --log=run.log --json img.bin > out.jsonl 2> err.txt &
pid=$!
wait_for out.jsonl '"chip":1,'
put empty
wait_for err.txt 'waiting for chip 2'
put "93C46 protected c2.bin"
wait_for out.jsonl '"chip":2,'
put empty
wait_for err.txt 'waiting for chip 3'
put "93C46 c3.bin"
wait_for out.jsonl '"chip":3,'
put empty
wait_for err.txt 'waiting for chip 4'
kill -INT "$pid"
wait "$pid"
status=$?
set +m
[ "$status" = 1 ] || fail "status $status after a failed chip, $(cat err.txt)"

# Every line one JSON object: three chips, then the summary.
python3 - out.jsonl << 'EOF' || fail "JSON lines: $(cat out.jsonl)"
import json, sys
objs = [json.loads(line) for line in open(sys.argv[1])]
assert len(objs) == 4, objs
assert [o.get("chip") for o in objs[:3]] == [1, 2, 3], objs
assert [o["serial"] for o in objs[:3]] == [1000, 1001, 1001], objs
assert [o["exit_status"] for o in objs[:3]] == [0, 1, 0], objs
assert objs[0]["result"] == "ok" and objs[1]["result"] != "ok", objs
s = objs[3]
assert s["result"] == "summary" and s["exit_status"] == 1, s
assert (s["chips"], s["passed"], s["failed"]) == (3, 2, 1), s
assert s["failed_chips"] == [2] and s["serials"] == [1000, 1001], s
assert s["message"] == ("write --repeat: 3 chips, 2 passed, 1 failed (chip 2); "
                        "serial numbers 1000 to 1001"), s
EOF

# The numbers are in the chips, most significant word first; the file moved
# on once for each chip that was written and verified.
[ "$(word c1.bin 4)$(word c1.bin 5)" = "000003e8" ] || fail "chip 1 holds $(od -An -tx2 c1.bin)"
[ "$(word c3.bin 4)$(word c3.bin 5)" = "000003e9" ] || fail "chip 3 holds $(od -An -tx2 c3.bin)"
[ "$(word c1.bin 0)" = "5a5a" ] || fail "chip 1 lacks the image"
[ "$(tr -d '\377' < c2.bin | wc -c)" = 0 ] || fail "the protected chip changed"
[ "$(cat serial)" = 1002 ] || fail "serial file holds $(cat serial)"
[ "$(wc -l < run.log)" = 3 ] || fail "log: $(cat run.log)"
grep -q ' chip=3 serial=1001 result=ok$' run.log || fail "log: $(cat run.log)"

# Text: one line a chip, --count ends the loop without a signal.
put "93C46 c4.bin"
wl write --repeat --count=1 --settle=0 -t 93C46 --busy=10 --socket-file=socket \
    --serial=4 --serial-file=serial img.bin
[ "$status" = 0 ] || fail "--count=1: status $status, $err"
echo "$out" | head -n 1 | grep -q '^chip 1  serial 1002  ok  [0-9.]* s  write 93C46: 64 words written, all 64 verified$' ||
    fail "chip line: $out"
[ "$(echo "$out" | tail -n 1)" = "write --repeat: 1 chip, 1 passed, 0 failed; serial number 1002" ] ||
    fail "summary: $out"

# Two runs on one serial file: the second is refused before it touches a chip.
set -m
"$bin" write --repeat --settle=0 -t 93C46 --socket-file=socket --serial=4 \
    --serial-file=serial img.bin > /dev/null 2> first.txt &
pid=$!
wait_for first.txt 'take chip 1 out'
wl write -t 93C46 --serial=4 --serial-file=serial img.bin
if [ "$status" != 2 ] || [ "$err" != "wirelark: the serial file serial is in use by another run" ]; then
    fail "second run: $status $err"
fi
kill -INT "$pid"
wait "$pid"
set +m
[ "$(cat serial)" = 1004 ] || fail "serial file holds $(cat serial)"

echo "PASS [cli_repeat_test]"
