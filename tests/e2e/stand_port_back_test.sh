#!/usr/bin/env bash
# The port's server dies after a good Read: every device command shows "Port
# failure!" where its verdict would stand, and the image and its checksum
# stay. With the server back (another chip in the socket), the next Read
# opens the port anew, from the idle pattern, and reads that chip.
. "$(dirname "$0")/lib.sh" "$1"
. "$(dirname "$0")/stand_lib.sh"

work=$E2E_DIR/work
mkdir -p "$work"
chip=$STAND_DIR/chip.bin
mkdir -p "$STAND_DIR"
perl -e 'print map { chr(($_ * 5 + 1) & 255) } 0 .. 127' > "$chip"
row0="│0000-01 06 0B 10 15 1A 1F 24 29 2E 33 38 3D 42 47 4C"

stand_start --chip-file="$chip"
# Wide, so that the line at exit, with its long path, stays on one row.
e2e_start -s 160x25 -C "$work" "${STAND_ENV[@]}" -- --port="$STAND_DEV"
e2e_wait_text "CheckSum:7F80"
e2e_keys r
e2e_wait_text "$row0"
e2e_wait_gone "READ"
sum=$(e2e_checksum)

stand_kill
failure="║  Port failure!              ║"
hit="║     >> Hit Any Key <<       ║"
another="║ >> Program another<Y/N> <<  ║"

# The key that starts it, the answer to its question (- none), its title,
# the rows 10 to 14 of its dialog, the key that ends it.
while IFS='|' read -r key answer title r10 r11 r12 r13 r14 last; do
    e2e_keys "$key"
    e2e_wait_text "$title"
    [ "$answer" = - ] || e2e_keys "$answer"
    E2E_TIMEOUT=30 e2e_wait_text "Port failure!"
    e2e_until e2e_row_has 14 "$r14" || e2e_fail "$title: row 14 is not \"$r14\""
    row=10
    for want in "$r10" "$r11" "$r12" "$r13"; do
        e2e_expect_row_has $row "$want"
        row=$((row + 1))
    done
    # "Port failure!" in light red on blue.
    if [ "$r12" = "$failure" ]; then
        e2e_expect_cell_attr 24 12 0x1C
    else
        e2e_expect_cell_attr 38 11 0x1C
    fi
    e2e_keys "$last"
    e2e_wait_gone "$title"
    e2e_expect_row_has 5 "$row0"
    e2e_expect_row_has 22 "CheckSum:$sum"
done <<EOF
r|-|READ|║                             ║|║   Reading......Port failure!║|║                             ║|$hit|║                             ║|Space
b|-|BLANK|║                             ║|║  Blank checking...          ║|$failure|║                             ║|$hit|Space
e|y|ERASE|║   Erase?  <Y/N>             ║|║   Erasing...                ║|$failure|║                             ║|$hit|Space
p|y|PROGRAM|║                             ║|║  Programing...              ║|$failure|║                             ║|$another|n
a|y|AUTO|║                             ║|║  Programing...              ║|$failure|║                             ║|$another|n
v|-|VERIFY|║                             ║|║  Verifying...               ║|$failure|║                             ║|║     >>  Hit Any Key  <<     ║|Space
r|-|READ|║                             ║|║   Reading......Port failure!║|║                             ║|$hit|║                             ║|Space
EOF
cmp -s "$chip" <(perl -e 'print map { chr(($_ * 5 + 1) & 255) } 0 .. 127') ||
    e2e_fail "a command reached the chip: $(od -An -tx1 "$chip" | head -2)"

# Back, with another chip.
perl -e 'print map { chr(($_ * 3 + 7) & 255) } 0 .. 127' > "$chip"
stand_start --chip-file="$chip"
e2e_keys r
e2e_wait_text "CheckSum:$(perl -e 'my $s = 0; $s += ($_ * 3 + 7) & 255 for 0 .. 127; printf "%04X", $s & 0xFFFF')"
e2e_expect_row_has 5 "│0000-07 0A 0D 10 13 16 19 1C 1F 22 25 28 2B 2E 31 34"
e2e_expect_row_has 22 "CheckSum:$(perl -e 'my $s = 0; $s += ($_ * 3 + 7) & 255 for 0 .. 127; printf "%04X", $s & 0xFFFF')"

# The failure is still told at the end.
e2e_keys q y
e2e_expect_exit 1
e2e_expect_row_has 1 "wirelark: $STAND_DEV: "
stand_wait_log "close write-enabled=0 data=(3e|be)"
head -5 "$STAND_LOG" > "$E2E_DIR/head"
printf '%s\n' open PPEXCL PPCLAIM "PPDATADIR 0" "PPWDATA 3e" | cmp -s - "$E2E_DIR/head" ||
    e2e_fail "the port was opened again with: $(tr '\n' ',' < "$E2E_DIR/head")"
e2e_pass
