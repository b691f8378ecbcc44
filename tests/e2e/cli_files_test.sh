#!/usr/bin/env bash
# Image files through the real binary: both byte orders, Intel HEX out and
# in, hex files refused with their line, short files and --pad, files from a
# pipe. A simulated AT93C46 kept in a chip file holds word w at bytes 2w (low)
# and 2w+1, so the chip file shows exactly what reached the chip.
set -u
# shellcheck source=tests/e2e/cli_lib.sh
. "$(dirname "$0")/cli_lib.sh"


expect() { # status, what ran
    [ "$status" = "$1" ] || fail "$2: status $status (wanted $1): $out $err"
}

chip=(-t 93C46 --chip-file=chip.bin --busy=1)

# Bytes 0 to 127; swapped.bin holds the same words high byte first.
perl -e 'print map { chr } 0 .. 127' >img.bin
dd if=img.bin of=swapped.bin conv=swab 2>/dev/null

wl write "${chip[@]}" img.bin
expect 0 "write low-first"
cmp -s img.bin chip.bin || fail "write low-first: the chip does not hold the file's words"

wl write "${chip[@]}" --byte-order=high-first img.bin
expect 0 "write high-first"
cmp -s swapped.bin chip.bin || fail "write high-first: the words were not swapped"
wl read "${chip[@]}" --byte-order=high-first back.bin
expect 0 "read high-first"
cmp -s img.bin back.bin || fail "read high-first: not the file that was written"
wl verify "${chip[@]}" swapped.bin
expect 0 "verify low-first of the swapped words"

# Intel HEX out: 16-byte records and the end record, read back as the same words.
wl read "${chip[@]}" --format=ihex chip.hex
expect 0 "read ihex"
[ "$(head -n1 chip.hex)" = ":10000000010003020504070609080B0A0D0C0F0E78" ] ||
    fail "read ihex: first record $(head -n1 chip.hex)"
[ "$(wc -l <chip.hex)" = 9 ] || fail "read ihex: $(wc -l <chip.hex) lines, wanted 8 records and the end"
[ "$(tail -n1 chip.hex)" = ":00000001FF" ] || fail "read ihex: no end record"
wl verify "${chip[@]}" --format=ihex chip.hex
expect 0 "verify ihex"
wl verify "${chip[@]}" --format=ihex --byte-order=high-first chip.hex
expect 1 "verify ihex in the other order"

# Intel HEX in, from a pipe, high-first: the chip gets the original bytes back.
out=$("$bin" write "${chip[@]}" --format=ihex --byte-order=high-first - <chip.hex 2>err.txt)
status=$? err=$(cat err.txt)
expect 0 "write ihex from a pipe"
cmp -s img.bin chip.bin || fail "write ihex from a pipe: the chip does not hold the words"

# A dump of a hex file shows the words as the chip holds them.
wl dump --format=ihex chip.hex
expect 0 "dump ihex"
case $out in *"0000  0001 0203 0405 0607 0809 0A0B 0C0D 0E0F  |................|"*) ;;
*) fail "dump ihex: $out" ;; esac

# Damaged hex files are refused with their line; the chip keeps what it held.
cp chip.bin before.bin
sed "3s/^:10002000../:10002000FF/" chip.hex >badsum.hex
sed '4d' chip.hex >gap.hex
{ head -n 8 chip.hex; echo ":02008000AAAA2A"; echo ":00000001FF"; } >past.hex
for case in "badsum.hex|line 3: bad checksum" \
    "gap.hex|line 4: no record sets 0x0030-0x003F" \
    "past.hex|line 9: data at 0x0080-0x0081 lies past the chip"; do
    file=${case%%|*}
    wl write "${chip[@]}" --format=ihex "$file"
    expect 2 "write $file"
    case $err in *"${case#*|}"*) ;; *) fail "write $file said: $err" ;; esac
    cmp -s before.bin chip.bin || fail "write $file changed the chip"
done

# A short file is refused unless padded with 0xFF; a long one always.
head -c 100 img.bin >short.bin
wl write "${chip[@]}" short.bin
expect 2 "write short"
case $err in *"holds 100 bytes, the chip 128 bytes"*) ;; *) fail "write short said: $err" ;; esac
wl write "${chip[@]}" --pad short.bin
expect 0 "write short --pad"
{ cat short.bin; perl -e 'print "\xff" x 28'; } | cmp -s - chip.bin ||
    fail "write --pad: the chip is not the file and 0xFF"
cat img.bin img.bin >long.bin
wl write "${chip[@]}" --pad long.bin
expect 2 "write long"
case $err in *"nothing is cut off"*) ;; *) fail "write long said: $err" ;; esac

echo "PASS [cli_files_test]"
