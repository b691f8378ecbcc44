#!/usr/bin/env bash
# A start refused for want of a terminal, after the port was had: the port is
# released without a write and no trace file is left.
. "$(dirname "$0")/lib.sh" "$1"
. "$(dirname "$0")/stand_lib.sh"

stand_start
"${STAND_EXEC[@]}" "$E2E_BIN" --port="$STAND_DEV" --trace="$E2E_DIR/new.vcd" \
    < /dev/null > "$E2E_DIR/out" 2> "$E2E_DIR/err"
status=$?
[ $status = 2 ] || e2e_fail "exit status $status, expected 2"
[ "$(cat "$E2E_DIR/err")" = "wirelark: needs an interactive terminal" ] ||
    e2e_fail "said \"$(cat "$E2E_DIR/err")\""
[ ! -e "$E2E_DIR/new.vcd" ] || e2e_fail "the trace file was left"
stand_wait_log "close .*"
stand_log_has "PPCLAIM" || e2e_fail "the port was never claimed: $(cat "$STAND_LOG")"
stand_log_has "PPWDATA.*" && e2e_fail "the port was written: $(grep PPWDATA "$STAND_LOG" | head -3)"
e2e_pass
