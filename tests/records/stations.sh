# Sourced by the record-store scenarios: four stations on one pool of the
# store $1 at once, six chips each, every fourth write-protected (it gives its
# number back). No number in two chips, every record complete, each chip
# holding the number its record gives, none lost.
# shellcheck shell=bash disable=SC2154 # bin, status, out, err: cli_lib.sh sets them
four_stations() {
    head -c 128 /dev/zero | tr '\0' '\132' >img.bin
    # Four stations, six chips each, at once; every fourth chip is write-protected
    # and gives its number back.
    wl pool create stations "--records=$1" --start=02:00:00:00:00:F0 --end=02:00:00:00:01:FF \
        --serial-format=mac
    [ "$status" = 0 ] || fail "pool create: $status $err"
    for s in 1 2 3 4; do
        (
            for c in 1 2 3 4 5 6; do
                protect=()
                [ $((c % 4)) = 0 ] && protect=(--write-protected)
                "$bin" write -t 93C46 img.bin --serial=2 --serial-pool=stations "--records=$1" \
                    "--station=st$s" --busy=1 "--chip-file=chip-$s-$c.bin" "${protect[@]}" -q \
                    </dev/null 2>>"err-$s.txt"
                echo "$?" >>"status-$s.txt"
            done
        ) &
    done
    wait
    wl records "--records=$1" --json
    [ "$status" = 0 ] || fail "records: $status $err"
    echo "$out" >records.json
    python3 - "$PWD" <<'PY' || fail "the stations' records: $(cat err-*.txt)"
import json, os, sys
os.chdir(sys.argv[1])
recs = [r for r in json.load(open("records.json"))["records"] if r["pool"] == "stations"]
assert len(recs) == 24, len(recs)
assert all(r["result"] != "running" for r in recs), "a record left incomplete"
ok = [r for r in recs if r["result"] == "ok"]
assert len(ok) == 20, [r["result"] for r in recs]
serials = [r["serial"] for r in ok]
assert len(set(serials)) == len(serials), "a number in two chips: %s" % sorted(serials)
# Each chip holds the number its record gives, six bytes from byte 4.
for s in range(1, 5):
    for c in range(1, 7):
        if c % 4 == 0:
            continue
        chip = open("chip-%d-%d.bin" % (s, c), "rb").read()
        held = int.from_bytes(chip[4:10], "big")
        assert held in serials, (s, c, hex(held))
# Given back by the protected chips, then taken: nothing lost, nothing beyond.
assert sorted(serials) == list(range(0x0200000000F0, 0x0200000000F0 + 20)), sorted(serials)
PY
    grep -qv '^0$' status-1.txt || fail "the protected chips did not fail"
    wl pool show stations "--records=$1" --json
    case $out in *'"used":20,"reserved":0,"given_back":0,"left":252,'*) ;;
    *) fail "pool show after the stations: $out" ;; esac

}
