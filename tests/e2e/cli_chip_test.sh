#!/usr/bin/env bash
# The command line as a script uses it: read, write and verify a simulated
# AT93C86 kept in a chip file, with no terminal anywhere (every stream a
# pipe or a file).
set -u
# shellcheck source=tests/e2e/cli_lib.sh
. "$(dirname "$0")/cli_lib.sh"

chip=(--chip-file=chip.bin --busy=1)

wl read -t 93C86 "${chip[@]}" a.bin
[ "$status" = 0 ] || fail "read: status $status: $err"
[ "$(stat -c %s a.bin)" = 2048 ] || fail "read: a.bin is not 2048 bytes"
[ "$err" = "" ] || fail "read: something on standard error: $err"
case $out in *"read 93C86: 2 reads agree; written to a.bin"*) ;; *) fail "read said: $out" ;; esac

# A pattern in the file, written and verified.
perl -e 'print map { chr(($_ * 7) & 255) } 0 .. 2047' > a.bin
wl write -t 93C86 "${chip[@]}" a.bin
[ "$status" = 0 ] || fail "write: status $status: $err"
cmp -s a.bin chip.bin || fail "write: the chip does not hold the file"
sha=$(sha256sum a.bin | cut -d' ' -f1)
case $out in *"SHA-256 $sha"*) ;; *) fail "write: no SHA-256 of the file: $out" ;; esac

wl verify -t 93C86 "${chip[@]}" a.bin
[ "$status" = 0 ] || fail "verify: status $status: $err"

# One changed byte: verify fails and lists exactly that word.
printf '\x00' | dd of=a.bin bs=1 seek=301 conv=notrunc 2>/dev/null
wl verify -t 93C86 "${chip[@]}" a.bin
[ "$status" = 1 ] || fail "verify of a changed file: status $status"
listed=$(echo "$out" | grep -cE '^[0-9A-F]{4}  [0-9A-F]{4}  [0-9A-F]{4}$')
[ "$listed" = 1 ] || fail "verify listed $listed words: $out"
echo "$out" | grep -qx '0096  3B34  0034' || fail "verify did not list word 0096: $out"

# Quiet: nothing on standard output, the verdict as an error.
wl verify -q -t 93C86 "${chip[@]}" a.bin
if [ "$status" != 1 ] || [ "$out" != "" ]; then fail "verify -q: status $status, said: $out"; fi
case $err in "wirelark: verify 93C86: 1 of 1024 words differ") ;; *) fail "verify -q: $err" ;; esac

# The image to standard output, the report to standard error.
"$bin" read -t 93C86 "${chip[@]}" - 2>err.txt | cmp -s - chip.bin || fail "read -: not the chip"
grep -q "written to standard output" err.txt || fail "read -: $(cat err.txt)"

# The image from a pipe: standard input as the file.
perl -e 'print map { chr(255 - ($_ & 255)) } 0 .. 2047' > b.bin
"$bin" write -q -t 93C86 "${chip[@]}" - < b.bin || fail "write from a pipe failed"
cmp -s b.bin chip.bin || fail "write from a pipe: the chip does not hold the image"

# The markings as printed on the part, listed by either name.
wl --list-types
[ "$status" = 0 ] || fail "--list-types: status $status: $err"
case $out in *"93LCxxB    46 56 66 76 86   16-bit only"*) ;; *) fail "--list-types said: $out" ;; esac
[ "$("$bin" types)" = "$out" ] || fail "types and --list-types differ"
wl verify -t at93c86-10pu "${chip[@]}" b.bin
[ "$status" = 0 ] || fail "verify -t at93c86-10pu: status $status: $err"

# An 8-bit-only part: the simulated socket is strapped for bytes, and the
# file holds the bytes in address order, as the chip file does.
perl -e 'print map { chr(($_ * 13 + 7) & 255) } 0 .. 127' > c.bin
wl write -t 93LC46A-I/P --chip-file=x8.bin --busy=1 c.bin
[ "$status" = 0 ] || fail "write -t 93LC46A: status $status: $err"
cmp -s c.bin x8.bin || fail "write -t 93LC46A: the chip file does not hold the file's bytes"
case $out in *"write 93LC46A (8-bit): 128 bytes written, all 128 verified"*) ;; *) fail "write x8 said: $out" ;; esac
wl verify -t 93C46 --x8 --chip-file=x8.bin c.bin
[ "$status" = 3 ] || fail "a 16-bit verify of a chip strapped for bytes: status $status"
case $out in *"--org=8 works on it so"*) ;; *) fail "the 16-bit verify said: $out" ;; esac

# The larger type of a pair on the smaller part: named by its halves.
head -c 512 /dev/urandom > big.bin
wl write -t 93C66 --part=93C56 --busy=1 big.bin
[ "$status" = 3 ] || fail "write -t 93C66 of a 93C56: status $status: $out"
case $out in *"the chip answers as a 93C56: its upper half is its lower half"*) ;;
*) fail "write -t 93C66 of a 93C56 said: $out" ;; esac

"$bin" types --json | python3 -c 'import json, sys; assert json.load(sys.stdin)["markings"]' ||
    fail "types --json is no JSON object with markings"

# dump and diff need no chip and no type.
first=$("$bin" dump b.bin | head -n 1)
[ "$first" = "0000  FEFF FCFD FAFB F8F9 F6F7 F4F5 F2F3 F0F1  |................|" ] ||
    fail "dump: $first"
wl diff a.bin b.bin --max-list=1
[ "$status" = 1 ] || fail "diff of two different files: status $status"
case $out in *"... and 1023 more"*"1024 of 1024 words differ"*) ;; *) fail "diff said: $out" ;; esac

# The platform options work here too: a trace of the wire.
wl read -t 93C46 --reads=1 --trace=t.vcd small.bin
[ "$status" = 0 ] || fail "read with a trace: status $status: $err"
head -c 5 t.vcd | grep -qF "\$date" || fail "no VCD trace: $(head -c 80 t.vcd)"
[ "$(grep -c '^1c$' t.vcd)" -ge 64 ] || fail "the trace has fewer CS rises than words"

# A usage error is one line and status 2, and touches nothing.
wl write -t 93C86 --chip-file=new.bin nothere.bin
[ "$status" = 2 ] || fail "write of a missing file: status $status"
[ ! -e new.bin ] || fail "a refused write created the chip file"
[ "$(echo "$err" | wc -l)" = 1 ] || fail "more than one error line: $err"

echo "PASS [cli_chip_test]"
