#!/usr/bin/env bash
# A PostgreSQL server of Debian's own package for the record-store tests,
# started once for the suite: initdb into a temporary folder, a Unix socket
# there and no TCP port, run as nobody when the tests run as root.
#   pg_server.sh start STATE   the folder's name goes into the file STATE
#   pg_server.sh stop STATE    stops it and removes the folder
# Without the package, start writes "skip" into STATE with the reason.
set -euo pipefail
# The server's tools, run as nobody, need a folder they may enter.
cd /
what=${1:?usage: $0 start|stop STATE}
state=${2:?usage: $0 start|stop STATE}

# The newest server Debian installed.
bin=""
for d in /usr/lib/postgresql/*/bin; do
    [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && bin=$d
done
as=()
if [ "$(id -u)" = 0 ]; then as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --); fi

case $what in
start)
    if [ -z "$bin" ]; then
        echo "skip: no PostgreSQL server here (Debian's postgresql package)" >"$state"
        echo "the PostgreSQL tests skip: Debian's postgresql package is not installed"
        exit 0
    fi
    dir=$(mktemp -d "${TMPDIR:-/tmp}/wirelark-pg.XXXXXX")
    [ ${#as[@]} -gt 0 ] && chown nobody:nogroup "$dir"
    "${as[@]}" "$bin/initdb" -D "$dir/data" -U wirelark -A trust --no-sync >"$dir/initdb.log" 2>&1 ||
        { cat "$dir/initdb.log"; exit 1; }
    # One role signs in with a password, for the tests of a wrong one.
    cat >"$dir/data/pg_hba.conf" <<'HBA'
local all station scram-sha-256
local all all trust
HBA
    "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -s \
        -o "-k $dir -c listen_addresses= -c fsync=off -c synchronous_commit=off -c max_connections=100" \
        start || { cat "$dir/server.log"; exit 1; }
    "$bin/psql" -X -q -h "$dir" -U wirelark -d postgres -v ON_ERROR_STOP=1 -c "CREATE ROLE station LOGIN PASSWORD 'right-one'" \
        -c "CREATE DATABASE line1" -c "CREATE DATABASE fresh" -c "CREATE DATABASE secured OWNER station" >/dev/null
    echo "$dir" >"$state"
    ;;
stop)
    dir=$(cat "$state" 2>/dev/null || true)
    rm -f "$state"
    case $dir in "" | skip*) exit 0 ;; esac
    if [ -d "$dir/data" ]; then
        "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -w -s -m fast stop || true
    fi
    rm -rf "$dir"
    ;;
*)
    echo "usage: $0 start|stop STATE" >&2
    exit 2
    ;;
esac
