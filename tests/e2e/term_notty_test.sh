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

# A name from outside reaches the terminal with its control characters as '?'.
real_bin=$E2E_BIN
printf '#!/bin/sh\nexec %q "$@" 2>%q\n' "$real_bin" "$E2E_DIR/term.err" >"$E2E_DIR/errto"
chmod +x "$E2E_DIR/errto"
E2E_BIN=$E2E_DIR/errto
e2e_start -e "TERM=bad"$'\e'"[7mterm"
e2e_expect_exit 2
E2E_BIN=$real_bin
[ "$(cat "$E2E_DIR/term.err")" = 'wirelark: unknown terminal type "bad?[7mterm"' ] ||
    e2e_fail "standard error: $(cat -v "$E2E_DIR/term.err")"
e2e_pass
