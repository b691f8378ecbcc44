#!/usr/bin/env bash
# Closed standard streams. A closed descriptor is the number the next file
# opened gets: the chip file must never receive what was meant for standard
# output, nor the error lines meant for standard error.
set -u
# shellcheck source=tests/e2e/cli_lib.sh
. "$(dirname "$0")/cli_lib.sh"

perl -e 'print map { chr } 0 .. 127' >chip.bin
cp chip.bin kept.bin
chip=(-t 93C46 --chip-file=chip.bin --busy=1)

# High byte first, so that an image landing in the chip file would change it.
"$bin" read "${chip[@]}" --byte-order=high-first - >&- 2>err.txt
status=$?
[ "$status" = 2 ] || fail "read to a closed standard output: status $status (wanted 2)"
grep -q "standard output is closed" err.txt || fail "read to a closed standard output: $(cat err.txt)"
cmp -s chip.bin kept.bin || fail "read to a closed standard output changed the chip file"

"$bin" verify "${chip[@]}" - <&- 2>err.txt
status=$?
[ "$status" = 2 ] || fail "verify from a closed standard input: status $status (wanted 2)"
grep -q "standard input is closed" err.txt || fail "verify from a closed standard input: $(cat err.txt)"

# A pipe that never delivers still gives way to Ctrl+C: nothing is held yet.
set -m
sleep 30 | "$bin" verify "${chip[@]}" - 2>err.txt &
pid=$!
sleep 0.3
kill -s INT "$pid"
for _ in $(seq 40); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
done
if kill -0 "$pid" 2>/dev/null; then
    kill %1
    fail "verify waiting on standard input ignored Ctrl+C"
fi
kill %1 2>/dev/null
wait 2>/dev/null
set +m

# A failing verify with standard error closed: its lines go nowhere, not into the chip file.
head -c 128 /dev/zero >zero.bin
"$bin" verify "${chip[@]}" --byte-order=high-first -q zero.bin 2>&-
status=$?
[ "$status" = 1 ] || fail "verify with standard error closed: status $status (wanted 1)"
cmp -s chip.bin kept.bin || fail "verify with standard error closed changed the chip file"

# Raw bytes are not sent to a terminal; Intel HEX, being text, is.
script -qfec "'$bin' read ${chip[*]} -" typescript >/dev/null
grep -q "standard output is a terminal" typescript || fail "raw read to a terminal: $(cat -v typescript)"
script -qfec "'$bin' read ${chip[*]} --format=ihex -" typescript >/dev/null
grep -q "^:00000001FF" typescript || fail "hex read to a terminal: $(cat -v typescript)"

# A log that takes no line (a file size limit of 0): exit status 2, and the
# JSON object says so too.
: >bench.log
(
    trap '' XFSZ
    ulimit -f 0
    exec "$bin" verify "${chip[@]}" --log=bench.log --json kept.bin 2>&1
) | cat >out.json
status=${PIPESTATUS[0]}
[ "$status" = 2 ] || fail "a log that takes no line: status $status (wanted 2)"
grep -q '"exit_status":2' out.json || fail "a log that takes no line: $(cat out.json)"
grep -q "cannot write the log bench.log" out.json || fail "a log that takes no line: $(cat out.json)"

# Output that cannot be written is a failure, whatever the command did.
for args in "dump kept.bin" "probe --json" "verify ${chip[*]} kept.bin" "--help" "types"; do
    # shellcheck disable=SC2086 # the words of each case
    "$bin" $args >/dev/full 2>err.txt
    status=$?
    [ "$status" = 2 ] || fail "$args to a full disk: status $status (wanted 2)"
    [ "$(cat err.txt)" = "wirelark: cannot write standard output: No space left on device" ] ||
        fail "$args to a full disk: $(cat err.txt)"
done
# The log line says how the run ended: its text did not arrive.
rm -f bench.log
"$bin" verify "${chip[@]}" --log=bench.log kept.bin >/dev/full 2>err.txt
status=$?
[ "$status" = 2 ] || fail "verify --log to a full disk: status $status (wanted 2)"
grep -q " result=output-failed\$" bench.log || fail "verify --log to a full disk logged: $(cat bench.log)"
[ "$(wc -l <err.txt)" = 1 ] || fail "verify --log to a full disk said: $(cat err.txt)"
"$bin" verify "${chip[@]}" -q --log=bench.log kept.bin >/dev/full || fail "verify -q --log to a full disk: status $?"
[ "$(tail -n 1 bench.log | sed 's/.* result=//')" = ok ] || fail "verify -q --log to a full disk logged: $(cat bench.log)"
"$bin" verify "${chip[@]}" kept.bin >&- 2>err.txt
status=$?
[ "$status" = 2 ] || fail "verify with standard output closed: status $status (wanted 2)"
grep -q "standard output is closed" err.txt || fail "verify with standard output closed: $(cat err.txt)"
# Quiet, nothing is written there: nothing lost.
"$bin" verify "${chip[@]}" -q kept.bin >&- || fail "verify -q with standard output closed: status $?"

# And the image still goes where it should when the streams are open.
"$bin" read "${chip[@]}" - >out.bin 2>/dev/null || fail "read to standard output failed"
cmp -s out.bin kept.bin || fail "read to standard output: not the chip's words"
exit 0
