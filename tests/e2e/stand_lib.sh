# shellcheck shell=bash
# The stand-in printer port for the scenarios named stand_*: a FUSE file that
# answers the ppdev ioctls with the simulated adapter and chip behind it.
# Sourced after lib.sh. CTest passes the stand and its stat shim in
# WIRELARK_STAND and WIRELARK_STAND_SHIM; exit status 77 is a skip.
#
#   stand_start --part=4 --busy=20 ...   # the stand's options (see ppdev_stand.cpp)
#   e2e_start "${STAND_ENV[@]}" -- --port="$STAND_DEV"
#   "${STAND_EXEC[@]}" "$E2E_BIN" read ...  # the same, run without the harness
#   stand_run_86 -C "$work"              # e2e_start on the port, an AT93C86 selected
#   stand_log_has "PPRELEASE"            # a line of the ioctl log (extended regex, whole line)
#   stand_stop

stand_skip() {
    echo "skipped: $*"
    exit 77
}

if [ -z "${WIRELARK_STAND:-}" ] || [ ! -x "$WIRELARK_STAND" ] || [ ! -e "${WIRELARK_STAND_SHIM:-}" ]; then
    stand_skip "the stand-in printer port is not built (it needs libfuse3)"
fi
[ "$(id -u)" -eq 0 ] || stand_skip "the stand-in printer port needs root to mount"
[ -c /dev/fuse ] || stand_skip "the stand-in printer port needs /dev/fuse"
command -v fusermount3 >/dev/null || stand_skip "the stand-in printer port needs fusermount3 (fuse3)"

STAND_DIR=$E2E_DIR/stand
STAND_MNT=$STAND_DIR/mnt
STAND_DEV=$STAND_MNT/parport0
STAND_LOG=$STAND_DIR/ioctl.log
STAND_PID=
# The shim and the file it stands for: as e2e_start options, and as a command
# prefix for a run of the program without the harness.
STAND_ENV=(-e "LD_PRELOAD=$WIRELARK_STAND_SHIM" -e "WIRELARK_STAND_DEVICE=$STAND_DEV")
# shellcheck disable=SC2034 # for the scenarios
STAND_EXEC=(env "LD_PRELOAD=$WIRELARK_STAND_SHIM" "WIRELARK_STAND_DEVICE=$STAND_DEV")

# No mountpoint check first: a mount whose server was killed fails every
# stat ("Transport endpoint is not connected") yet still has to go.
stand_unmount() {
    fusermount3 -u -z "$STAND_MNT" 2>/dev/null || umount -l "$STAND_MNT" 2>/dev/null
    true
}

stand_stop() {
    if [ -n "$STAND_PID" ]; then
        kill "$STAND_PID" 2>/dev/null
        wait "$STAND_PID" 2>/dev/null
        STAND_PID=
    fi
    stand_unmount
}

stand_cleanup() {
    stand_stop
    e2e_cleanup
}
trap stand_cleanup EXIT

stand_settled() { [ -e "$STAND_DEV" ] || ! kill -0 "$STAND_PID" 2>/dev/null; }

stand_start() {
    stand_stop
    mkdir -p "$STAND_MNT"
    : > "$STAND_LOG"
    "$WIRELARK_STAND" "$STAND_MNT" --log="$STAND_LOG" "$@" 2> "$STAND_DIR/stderr" &
    STAND_PID=$!
    # Up, or gone: /dev/fuse may be there and mounting still not allowed.
    e2e_until stand_settled
    [ -e "$STAND_DEV" ] ||
        stand_skip "the stand-in printer port would not mount: $(cat "$STAND_DIR/stderr")"
}

# The process is gone for good: the program's calls find no one to answer.
stand_kill() {
    kill -9 "$STAND_PID"
    wait "$STAND_PID" 2>/dev/null
    STAND_PID=
}

stand_log_has() { grep -qxE -- "$1" "$STAND_LOG"; }
stand_wait_log() { e2e_until stand_log_has "$1" || e2e_fail "no \"$1\" in the ioctl log: $(tail -5 "$STAND_LOG")"; }

# The program on the stand's port with an AT93C86 selected; the arguments are
# e2e_start's own options.
stand_run_86() {
    e2e_start "$@" "${STAND_ENV[@]}" -- --port="$STAND_DEV"
    e2e_wait_text "CheckSum:7F80"
    e2e_select_type 5 AT93C86
    e2e_expect_row_has 22 "EndAddr:07FF"
}
