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

# The server stopped in the middle of a slow chip, whose number then goes
# into the chip: the run keeps trying to take it as used, and does so once
# the server is back. Given up (SIGTERM) while it is down, the number stays
# reserved and the line says to keep the chip apart.
wl pool create slow "--records=$uri" --start=500
for d in /usr/lib/postgresql/*/bin; do [ -x "$d/pg_ctl" ] && bindir=$d; done
as=()
[ "$(id -u)" = 0 ] && as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
server_stop() { (cd / && "${as[@]}" "$bindir/pg_ctl" -D "$server/data" -w -s -m fast stop); }
server_start() {
    (cd / && "${as[@]}" "$bindir/pg_ctl" -D "$server/data" -l "$server/server.log" -w -s \
        -o "-k $server -c listen_addresses= -c fsync=off" start)
}
for station in back gave-up; do
    "$bin" write -t 93C46 img.bin --serial=0:1 --serial-pool=slow "--records=$uri" \
        "--station=$station" --bit-delay=200 --chip-file=slow.bin >slow.out 2>slow.err </dev/null &
    pid=$!
    for _ in $(seq 100); do
        wl pool show slow "--records=$uri"
        case $out in *"reserved  1"*) break ;; esac
        sleep 0.05
    done
    case $out in *"reserved  1"*) ;; *) fail "no reservation while the chip is written: $out" ;; esac
    server_stop
    for _ in $(seq 100); do
        grep -q "trying for 60 s" slow.err && break
        sleep 0.1
    done
    grep -q "trying for 60 s" slow.err || fail "$station: no retry said: $(cat slow.err)"
    if [ $station = back ]; then server_start; else kill -TERM "$pid"; fi
    wait "$pid"
    st=$?
    [ $station = back ] || server_start
    grep -q "write 93C46: 64 words written, all 64 verified" slow.out ||
        fail "$station: the chip's verdict: $(cat slow.out) / $(cat slow.err)"
    wl pool show slow "--records=$uri"
    if [ $station = back ]; then
        [ "$st" = 0 ] || fail "the store back: $st $(cat slow.err)"
        case $out in *"used      1"*"reserved  0"*) ;; *) fail "500 not used: $out" ;; esac
        wl records "--records=$uri" --station=back --csv
        case $out in *",500,slow,ok,0,"*) ;; *) fail "the record of 500: $out" ;; esac
    else
        [ "$st" = 2 ] || fail "given up: $st $(cat slow.err)"
        grep -q "the chip holds 501, which the pool could not take as used: keep the chip apart" \
            slow.err || fail "given up said: $(cat slow.err)"
        case $out in *"reserved 501 by gave-up"*) ;; *) fail "501 not left reserved: $out" ;; esac
    fi
done

# A server restarted between two chips is met again: the loop goes on.
printf '93C46\n' >socket
"$bin" write --repeat --count=2 --settle=0 -t 93C46 img.bin --serial=0:1 --serial-pool=slow \
    "--records=$uri" --station=loop --socket-file=socket >loop.out 2>loop.err </dev/null &
pid=$!
for _ in $(seq 100); do
    grep -q "take chip 1 out" loop.err && break
    sleep 0.05
done
server_stop
server_start
printf 'empty\n' >s.new && mv s.new socket
for _ in $(seq 100); do
    grep -q "waiting for chip 2" loop.err && break
    sleep 0.05
done
printf '93C46\n' >s.new && mv s.new socket
wait "$pid"
st=$?
[ "$st" = 0 ] || fail "a server restarted between chips: $st $(cat loop.out loop.err)"
grep -q "2 chips, 2 passed" loop.out || fail "the loop: $(cat loop.out)"
exit 0
