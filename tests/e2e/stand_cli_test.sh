#!/usr/bin/env bash
# The command line on the real ppdev backend, through the stand-in printer
# port: write, read back and verify; a signal in the middle of a write; a
# port that fails during a read is status 2 and writes no file.
. "$(dirname "$0")/lib.sh" "$1"
. "$(dirname "$0")/stand_lib.sh"

work=$E2E_DIR/work
mkdir -p "$work"
cd "$work" || e2e_fail "no work folder"
perl -e 'print map { chr(($_ * 3 + 1) & 255) } 0 .. 127' > image.bin

wl() { # the command line as a script runs it, no terminal anywhere
    "${STAND_EXEC[@]}" "$E2E_BIN" "$@" < /dev/null > out.txt 2> err.txt
    status=$?
}

stand_start --part=0 --busy=20
wl write -t 93C46 --port="$STAND_DEV" image.bin
[ "$status" = 0 ] || e2e_fail "write: status $status: $(cat err.txt)"
grep -q "write 93C46: 64 words written, all 64 verified" out.txt || e2e_fail "write: $(cat out.txt)"
stand_wait_log "close write-enabled=0 data=(3e|be)"

wl read -t 93C46 --port="$STAND_DEV" back.bin
[ "$status" = 0 ] || e2e_fail "read: status $status: $(cat err.txt)"
cmp -s image.bin back.bin || e2e_fail "read back other bytes than were written"

printf '\x00' | dd of=back.bin bs=1 seek=9 conv=notrunc 2>/dev/null
wl verify -t 93C46 --port="$STAND_DEV" back.bin
[ "$status" = 1 ] || e2e_fail "verify of a changed file: status $status"
grep -qx "0004  1C19  0019" out.txt || e2e_fail "verify listed: $(cat out.txt)"

# Every ioctl fails from the middle of the first read on (the claim's three,
# the idle pattern, then 77 a word for 30 words): the backend's line names
# the cause, ours the pass that did not finish.
stand_start --part=0 --eio-after=$((4 + 30 * 77))
wl read -t 93C46 --port="$STAND_DEV" lost.bin
[ "$status" = 2 ] || e2e_fail "read on a failing port: status $status: $(cat err.txt)"
grep -qx "wirelark: the port failed: read 1/2 did not finish; check the port and the cable" err.txt ||
    e2e_fail "read on a failing port said: $(cat err.txt)"
[ ! -e lost.bin ] || e2e_fail "a read on a failing port wrote its file"
[ ! -s out.txt ] || e2e_fail "a read on a failing port printed: $(cat out.txt)"

# A signal while the chip takes its writes: the port is released, the chip
# write-disabled.
# An AT93C86 at 3 ms a write cycle: the write lasts seconds.
head -c 2048 /dev/zero > zeros.bin
stand_start --part=4 --busy=3000
"${STAND_EXEC[@]}" "$E2E_BIN" write -t 93C86 --port="$STAND_DEV" zeros.bin < /dev/null > out.txt 2> err.txt &
pid=$!
# The probe and the set-up come first; on a loaded machine that takes a while.
E2E_TIMEOUT=60 e2e_until stand_log_has "PPWDATA .*" || e2e_fail "the write never began"
sleep 0.5 # past the probe: the signal is to land in the write itself
kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" = 130 ] || e2e_fail "write stopped by SIGTERM: status $status: $(cat err.txt)"
grep -q "^wirelark: interrupted: write stopped after [0-9]* of 1024 words" err.txt ||
    e2e_fail "write stopped by SIGTERM said: $(cat err.txt)"
stand_wait_log "close write-enabled=0 data=(3e|be)"
stand_log_has "PPRELEASE" || e2e_fail "the port was not released"
e2e_pass
