#!/usr/bin/env bash
# Stations on one SQLite file at once: no number twice, every record
# complete; a store that refuses (no folder, not a database) is one line
# before the chip is touched, and what was there stays.
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/cli_lib.sh
source "$here/../e2e/cli_lib.sh"
# shellcheck source=tests/records/stations.sh
source "$here/stations.sh"
four_stations "$PWD/line.db"

wl records --records=line.db --summary --csv
[ "$(echo "$out" | sed -n 2p | cut -d, -f3-5)" = "6,5,1" ] || fail "summary: $out"

# A run killed in the middle of its chip: its record names the number the
# chip may hold, which the next chip gets once the run is gone.
wl pool create killed --records=line.db --start=700
"$bin" write -t 93C46 img.bin --serial=0:1 --serial-pool=killed --records=line.db \
    --bit-delay=200 --chip-file=killed.bin -q </dev/null &
pid=$!
for _ in $(seq 100); do
    wl pool show killed --records=line.db
    case $out in *"reserved  1"*) break ;; esac
    sleep 0.05
done
kill -KILL "$pid"
wait "$pid" 2>/dev/null
wl write -t 93C46 img.bin --serial=0:1 --serial-pool=killed --records=line.db -q
[ "$status" = 0 ] || fail "the chip after the killed run: $status $err"
wl records --records=line.db --serial=700 --csv
case $out in *",700,killed,running,"*",700,killed,ok,"*) ;;
*) fail "the killed run's record of 700: $out" ;; esac

# Refused before the chip: the chip file is never made.
echo "not a database" >note.txt
for store in note.txt no/such/folder/line.db; do
    wl write -t 93C46 img.bin "--records=$store" --chip-file=untouched.bin
    [ "$status" = 2 ] || fail "$store: $status"
    [ "$(echo "$err" | wc -l)" = 1 ] || fail "$store said more than one line: $err"
    [ ! -e untouched.bin ] || fail "$store: the chip was touched"
done
[ "$(cat note.txt)" = "not a database" ] || fail "note.txt was changed"
# A read-only store, for a user whom the file's mode binds.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    chmod 755 . && chmod 444 line.db
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$bin" write -t 93C46 img.bin \
        --records=line.db --chip-file=/dev/null/x >ro.out 2>ro.err </dev/null
    st=$?
    [ "$st" = 2 ] || fail "a read-only store: $st $(cat ro.err)"
    grep -q "read-only" ro.err || fail "a read-only store said: $(cat ro.err)"
fi
exit 0
