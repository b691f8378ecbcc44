#!/usr/bin/env bash
# The real ppdev path through the stand-in printer port: an AT93C86 is
# programmed from a loaded file, read back into a cleared buffer and saved;
# the port is claimed before the first write and released before close, and
# data lines 1 to 5 stay high on every write.
. "$(dirname "$0")/lib.sh" "$1"
. "$(dirname "$0")/stand_lib.sh"

work=$E2E_DIR/work
mkdir -p "$work"
perl -e 'print map { chr(($_ * 7 + 3 + ($_ >> 8)) & 255) } 0 .. 2047' > "$work/image.bin"
row0="│0000-03 0A 11 18 1F 26 2D 34 3B 42 49 50 57 5E 65 6C"

stand_start --part=4 --busy=20 --chip-file="$STAND_DIR/chip.bin"
stand_run_86 -C "$work"
e2e_load image.bin
e2e_expect_row_has 5 "$row0"
sum=$(e2e_checksum)

e2e_keys p
e2e_wait_text "Program?"
e2e_keys y
E2E_TIMEOUT=60 e2e_wait_text "Program another"
e2e_expect_row_has 11 "║  Programing...      OK!     ║"
e2e_expect_row_has 12 "║  Verifying...       OK!     ║"
e2e_keys n
e2e_wait_gone "PROGRAM"
cmp -s "$STAND_DIR/chip.bin" "$work/image.bin" ||
    e2e_fail "the chip holds $(od -An -tx1 "$STAND_DIR/chip.bin" | head -2)"

e2e_keys m
e2e_wait_text "Clear buffer?"
e2e_keys y
e2e_expect_row_has 22 "CheckSum:F800"
e2e_keys r
E2E_TIMEOUT=30 e2e_wait_gone "READ"
e2e_expect_row_has 5 "$row0"
e2e_expect_row_has 22 "CheckSum:$sum"

e2e_keys s
e2e_wait_text "Save to file?"
e2e_keys y
e2e_wait_text "SAVE file name:"
e2e_type saved.bin
e2e_keys Enter
e2e_wait_gone "SAVE file name:"
e2e_until cmp -s "$work/saved.bin" "$work/image.bin" ||
    e2e_fail "saved.bin holds $(od -An -tx1 "$work/saved.bin" | head -2)"

e2e_keys q y
e2e_expect_exit 0
# CS and SK low; DI keeps bit 0 of the last word read.
stand_wait_log "close write-enabled=0 data=(3e|be)"

# The order the kernel's driver asks for, and nothing refused on the way.
head -5 "$STAND_LOG" > "$E2E_DIR/head"
printf '%s\n' open PPEXCL PPCLAIM "PPDATADIR 0" "PPWDATA 3e" | cmp -s - "$E2E_DIR/head" ||
    e2e_fail "the port was opened with: $(tr '\n' ',' < "$E2E_DIR/head")"
tail -2 "$STAND_LOG" | head -1 | grep -qx PPRELEASE ||
    e2e_fail "no PPRELEASE before close: $(tail -3 "$STAND_LOG" | tr '\n' ',')"
! grep -q " = " "$STAND_LOG" || e2e_fail "refused: $(grep -m3 " = " "$STAND_LOG" | tr '\n' ',')"
bad=$(perl -ne 'print if /^PPWDATA (\w\w)/ && (hex($1) & 0x3e) != 0x3e' "$STAND_LOG" | head -3)
[ -z "$bad" ] || e2e_fail "data lines 1 to 5 not all high: $bad"
grep -q "^PPRSTATUS" "$STAND_LOG" || e2e_fail "the status register was never read"
e2e_pass
