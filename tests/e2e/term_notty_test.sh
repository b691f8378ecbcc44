#!/usr/bin/env bash
# Without a usable terminal the program says so and ends with status 2.
. "$(dirname "$0")/lib.sh" "$1"

# A refused start leaves no chip or trace file behind.
files=(--chip-file="$E2E_DIR/new.bin" --trace="$E2E_DIR/new.vcd")
no_files() {
    if [ -e "$E2E_DIR/new.bin" ] || [ -e "$E2E_DIR/new.vcd" ]; then e2e_fail "a file was left: $*"; fi
}

for args in "--demo" ""; do
    # shellcheck disable=SC2086
    "$E2E_BIN" $args "${files[@]}" </dev/null >"$E2E_DIR/out" 2>"$E2E_DIR/err"
    status=$?
    [ $status -eq 2 ] || e2e_fail "status $status without a terminal"
    [ "$(cat "$E2E_DIR/err")" = "wirelark: needs an interactive terminal" ] ||
        e2e_fail "standard error: $(cat "$E2E_DIR/err")"
    [ ! -s "$E2E_DIR/out" ] || e2e_fail "standard output: $(cat -v "$E2E_DIR/out")"
    no_files "$args"
done

# A terminal, but not one a full screen can be drawn on.
for case in "nonexistent|wirelark: unknown terminal type \"nonexistent\"" \
    "dumb|wirelark: the terminal type \"dumb\" cannot place the cursor" \
    "|wirelark: TERM is not set"; do
    e2e_start -e "TERM=${case%%|*}" -- "${files[@]}"
    e2e_wait_text "${case#*|}"
    e2e_expect_exit 2
    no_files "TERM=${case%%|*}"
done
e2e_pass
