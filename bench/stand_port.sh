#!/usr/bin/env bash
# Runs bench_stand_port against a freshly mounted stand-in printer port.
#   bench/stand_port.sh BUILD_BENCH_DIR BUILD_DIR [stand options, e.g. --busy=3000]
# BUILD_BENCH_DIR holds bench_stand_port, BUILD_DIR ppdev_stand and the shim.
set -euo pipefail
bench=${1:?usage: $0 BUILD_BENCH_DIR BUILD_DIR [stand options]}
build=${2:?usage: $0 BUILD_BENCH_DIR BUILD_DIR [stand options]}
shift 2
dir=$(mktemp -d "${TMPDIR:-/tmp}/wirelark-bench.XXXXXX")
mkdir "$dir/mnt"
"$build/ppdev_stand" "$dir/mnt" --part=4 "$@" 2> "$dir/stderr" &
stand=$!
cleanup() {
    kill "$stand" 2>/dev/null || true
    wait "$stand" 2>/dev/null || true
    if mountpoint -q "$dir/mnt"; then fusermount3 -u -z "$dir/mnt" || true; fi
    rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -e "$dir/mnt/parport0" ] && break; sleep 0.05; done
[ -e "$dir/mnt/parport0" ] || { cat "$dir/stderr" >&2; exit 1; }
LD_PRELOAD=$(readlink -f "$build/libppdev_shim.so") WIRELARK_STAND_DEVICE=$dir/mnt/parport0 \
    WIRELARK_BENCH_PORT=$dir/mnt/parport0 "$bench/bench_stand_port"
