#!/usr/bin/env bash
# Stations on one PostgreSQL pool: several processes at once never put a
# number into two chips and leave every record complete; a pool used up
# refuses the chip before it is touched; a wrong password or a password in
# the URI is one line and never shown; a server stopped in the middle of a
# chip leaves the number reserved and the chip's verdict on standard output.
# Runs against the suite's server (pg_server.sh); $2 is its state file.
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/cli_lib.sh
source "$here/../e2e/cli_lib.sh"
server=$(cat "${2:?usage: $0 wirelark STATE}" 2>/dev/null) || fail "no server state in $2"
case $server in skip*)
    echo "$server"
    exit 77
    ;;
esac
uri="postgresql:///line1?host=$server&user=wirelark"

# Stations opening a new store at once: the schema is made once.
for s in 1 2 3 4 5 6; do
    "$bin" records "--records=postgresql:///fresh?host=$server&user=wirelark" \
        >/dev/null 2>"fresh-$s.txt" </dev/null &
done
wait
cat fresh-*.txt >fresh.txt
[ ! -s fresh.txt ] || fail "a new store opened at once: $(cat fresh.txt)"

# shellcheck source=tests/records/stations.sh
source "$here/stations.sh"
four_stations "$uri"

# A pool used up refuses the chip before it is touched.
wl pool create two "--records=$uri" --start=7 --end=8
for _ in 1 2; do wl write -t 93C46 img.bin --serial=0:1 --serial-pool=two "--records=$uri" \
    --chip-file=two.bin -q; done
[ "$status" = 0 ] || fail "the second of two numbers: $status $err"
cp two.bin before.bin
wl write -t 93C46 img.bin --serial=0:1 --serial-pool=two "--records=$uri" --chip-file=two.bin --trace=t.vcd
[ "$status" = 2 ] || fail "a pool used up: $status"
[ "$err" = "wirelark: pool two is used up" ] || fail "used up said: $err"
cmp -s two.bin before.bin || fail "the chip was touched"

# Passwords: a wrong one is one line, never shown; none goes in the URI.
secured="postgresql:///secured?host=$server&user=station"
PGPASSWORD=not-it wl pool list "--records=$secured"
[ "$status" = 2 ] || fail "a wrong password: $status"
case $err in *"password authentication failed"*) ;; *) fail "a wrong password said: $err" ;; esac
[ "$(echo "$err" | wc -l)" = 1 ] || fail "more than one line: $err"
case $err in *not-it*) fail "the password shown: $err" ;; esac
PGPASSWORD=right-one wl pool list "--records=$secured"
[ "$status" = 0 ] || fail "the right password: $status $err"
wl write -t 93C46 img.bin "--records=postgresql://station:right-one@/secured?host=$server"
[ "$status" = 2 ] || fail "a password in the URI: $status"
case $err in *right-one*) fail "the password shown: $err" ;; *"PGPASSWORD"*) ;;
*) fail "a password in the URI said: $err" ;; esac

# The server stopped in the middle of a slow chip.
wl pool create slow "--records=$uri" --start=500
"$bin" write -t 93C46 img.bin --serial=0:1 --serial-pool=slow "--records=$uri" --station=late \
    --bit-delay=200 --chip-file=slow.bin >slow.out 2>slow.err </dev/null &
pid=$!
for _ in $(seq 100); do
    wl pool show slow "--records=$uri"
    case $out in *"reserved  1"*) break ;; esac
    sleep 0.05
done
case $out in *"reserved  1"*) ;; *) fail "no reservation while the chip is written: $out" ;; esac
for d in /usr/lib/postgresql/*/bin; do [ -x "$d/pg_ctl" ] && bindir=$d; done
as=()
[ "$(id -u)" = 0 ] && as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
(cd / && "${as[@]}" "$bindir/pg_ctl" -D "$server/data" -w -s -m fast stop)
wait "$pid"
st=$?
(cd / && "${as[@]}" "$bindir/pg_ctl" -D "$server/data" -l "$server/server.log" -w -s \
    -o "-k $server -c listen_addresses= -c fsync=off" start)
[ "$st" = 2 ] || fail "a store lost mid-chip: $st $(cat slow.err)"
grep -q "write 93C46: 64 words written, all 64 verified" slow.out ||
    fail "the chip's verdict: $(cat slow.out) / $(cat slow.err)"
wl pool show slow "--records=$uri"
case $out in *"reserved 500 by late"*) ;; *) fail "the number not left reserved: $out" ;; esac
exit 0
