#!/usr/bin/env bash
# Without a usable terminal the program says so and ends with status 2.
. "$(dirname "$0")/lib.sh" "$1"

for args in "--demo" ""; do
    # shellcheck disable=SC2086
    "$E2E_BIN" $args </dev/null >"$E2E_DIR/out" 2>"$E2E_DIR/err"
    status=$?
    [ $status -eq 2 ] || e2e_fail "status $status without a terminal"
    [ "$(cat "$E2E_DIR/err")" = "wirelark: needs an interactive terminal" ] ||
        e2e_fail "standard error: $(cat "$E2E_DIR/err")"
    [ ! -s "$E2E_DIR/out" ] || e2e_fail "standard output: $(cat -v "$E2E_DIR/out")"
done

# A terminal, but not one a full screen can be drawn on.
for case in "nonexistent|wirelark: unknown terminal type \"nonexistent\"" \
    "dumb|wirelark: the terminal type \"dumb\" cannot place the cursor" \
    "|wirelark: TERM is not set"; do
    e2e_start -e "TERM=${case%%|*}" --demo
    e2e_wait_text "${case#*|}"
    e2e_expect_exit 2
done
e2e_pass
