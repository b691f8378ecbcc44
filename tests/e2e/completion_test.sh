#!/usr/bin/env bash
# The bash completion as bash runs it: the words of a command line in
# COMP_WORDS, _wirelark called, its candidates read from COMPREPLY. The script
# is the one built beside the program, or the one named second.
set -u
# shellcheck source=tests/e2e/cli_lib.sh
. "$(dirname "$0")/cli_lib.sh"
script=${2:-$(dirname "$bin")/wirelark.bash}
case $script in /*) ;; *) script=$OLDPWD/$script ;; esac
[ -f "$script" ] || fail "no completion script at $script"

touch chip.bin chip.hex notes.txt -- --backu.bin
mkdir folder

# Prints the candidates for the words given (the last one is being typed), sorted.
candidates() {
    bash -c '. "$1" || exit 1; shift
        COMP_WORDS=(wirelark "$@"); COMP_CWORD=$#
        _wirelark; [ ${#COMPREPLY[@]} = 0 ] || printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' _ "$script" "$@"
}

# The words typed | the candidates expected, in sorted order
while IFS='|' read -r words want; do
    read -ra typed <<<"$words"
    [ "${words: -1}" = " " ] && typed+=("")
    got=$(candidates "${typed[@]}" | tr '\n' ' ')
    [ "$got" = "$want" ] || fail "'wirelark $words': got '$got', wanted '$want'"
done <<'EOF_CASES'
rea|read 
di|diff 
--li|--list-ports --list-types 
--port =|ch341a ftdi gpio sim 
--port = |ch341a ftdi gpio sim 
write --org =|16 8 
read --port = s|sim 
read --port |ch341a ftdi gpio sim 
read -t 93LC46|93LC46 93LC46A 93LC46B 93LC46C 
read --type = at93c8|
read --type = AT93C8|AT93C86 AT93C86A 
write --serial-format = |bcd bin dec hex mac 
pool create --serial-format = m|mac 
write --org = |16 8 
write --byte-order = h|high-first 
dump --format = |ihex raw 
--part = 93C8|93C86 
write chip.|chip.bin chip.hex 
write --log = n|notes.txt 
write --backup f|folder 
write --serial-f|--serial-file= --serial-format= 
read --serial|
types --|--help --json 
diff --js|--json 
diff --par|
probe --write-|--write-protected --write-test 
erase c|
pool c|
erase -- -|
write --backu|--backup= 
write -- --backu|--backu.bin 
EOF_CASES

# Without '=' among the word breaks the option and its value are one word.
got=$(candidates read --port=f | tr '\n' ' ')
[ "$got" = "--port=ftdi " ] || fail "'read --port=f' as one word: got '$got'"

# Every command word the program lists is offered first.
mapfile -t commands < <("$bin" --help | sed -n '/^Commands/,/^$/s/^  \([a-z]*\) .*/\1/p')
[ ${#commands[@]} -ge 9 ] || fail "wirelark --help lists ${#commands[@]} commands"
got=" $(candidates "" | tr '\n' ' ')"
for c in "${commands[@]}"; do
    [[ $got == *" $c "* ]] || fail "'wirelark ' does not offer $c: $got"
done
exit 0
