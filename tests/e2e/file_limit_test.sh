#!/usr/bin/env bash
# Past the file-size limit (ulimit -f) a write fails with its own message:
# the program goes on, the old file stays, no temporary file is left.
. "$(dirname "$0")/lib.sh" "$1"

work=$E2E_DIR/work
mkdir -p "$work"
printf 'old' > "$work/kept.bin"
no_temporary() {
    [ -z "$(find "$work" -name '.*' -type f)" ] || e2e_fail "left behind: $(find "$work" -name '.*' -type f)"
}

e2e_start -C "$work"
e2e_wait_text "CheckSum:7F80"
prlimit --pid "$E2E_PID" --fsize=0: || e2e_fail "prlimit could not set the limit"
e2e_keys s
e2e_wait_text "Save to file?"
e2e_keys y
e2e_wait_text "SAVE file name:"
e2e_type kept.bin
e2e_keys Enter
e2e_expect_row_has 12 "║Cannot write save_file!!       ║"
e2e_keys Space
e2e_wait_gone "SAVE file name:"
[ "$(cat "$work/kept.bin")" = old ] || e2e_fail "kept.bin holds $(od -An -tx1 "$work/kept.bin")"
no_temporary
e2e_keys q y
e2e_expect_exit 0

# The command line: a usage or set-up failure, exit 2.
# The limit is the program's alone: its message goes through a pipe.
err=$( (cd "$work" && ulimit -f 0 && exec "$E2E_BIN" read -t 93C46 kept.bin) 2>&1)
status=$?
[ $status = 2 ] || e2e_fail "read past the limit: status $status, $err"
case $err in *kept.bin*) ;; *) e2e_fail "read past the limit said \"$err\"" ;; esac
[ "$(cat "$work/kept.bin")" = old ] || e2e_fail "the read replaced kept.bin"
no_temporary
e2e_pass
