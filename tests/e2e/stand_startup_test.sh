#!/usr/bin/env bash
# A port that cannot be had is one line naming it on standard error and exit
# status 2, before anything is drawn: missing, not a ppdev device, busy, the
# claim refused while another program holds the port, permission denied.
. "$(dirname "$0")/lib.sh" "$1"
. "$(dirname "$0")/stand_lib.sh"

p=$STAND_DEV

# Standard input is no terminal: a start that got past the port would end
# with a line about the terminal instead.
refused() { # expected line, then the command
    local line=$1
    shift
    "$@" < /dev/null > "$E2E_DIR/out" 2> "$E2E_DIR/err"
    local status=$?
    [ $status = 2 ] || e2e_fail "$*: exit status $status, expected 2 ($(cat "$E2E_DIR/err"))"
    [ ! -s "$E2E_DIR/out" ] || e2e_fail "$*: drew $(head -c 80 "$E2E_DIR/out" | od -c | head -2)"
    [ "$(cat "$E2E_DIR/err")" = "$line" ] ||
        e2e_fail "$*: said \"$(cat "$E2E_DIR/err")\", expected \"$line\""
}

stand_start
refused "wirelark: $STAND_MNT/parport9: no such device" \
    "${STAND_EXEC[@]}" "$E2E_BIN" --port="$STAND_MNT/parport9"
# Without the shim the file is what it is, a regular file.
refused "wirelark: $p: not a parallel port (ppdev) device" "$E2E_BIN" --port="$p"
stand_wait_log "close .*"
stand_log_has "PPEXCL" && e2e_fail "a file that is no ppdev device got an ioctl"

stand_start --fail-claim=EBUSY
refused "wirelark: $p: the port is busy (another program is using it)" \
    "${STAND_EXEC[@]}" "$E2E_BIN" --port="$p"

stand_start --fail-open=EACCES
refused "wirelark: $p: permission denied (the device belongs to group lp; add your user to that group and log in again)" \
    "${STAND_EXEC[@]}" "$E2E_BIN" --port="$p"

# A second program while the first holds the port.
stand_start --busy=20
e2e_start "${STAND_ENV[@]}" -- --port="$p"
e2e_wait_text "CheckSum:7F80"
refused "wirelark: $p: claim refused (another driver such as lp holds the port, or no port is behind this device)" \
    "${STAND_EXEC[@]}" "$E2E_BIN" --port="$p"
e2e_keys q y
e2e_expect_exit 0
# Its claim ended when it closed the port.
e2e_start "${STAND_ENV[@]}" -- --port="$p"
e2e_wait_text "CheckSum:7F80"
e2e_keys q y
e2e_expect_exit 0
e2e_pass
