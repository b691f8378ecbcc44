# Sourced by the command-line scenarios: the binary as an absolute path, a
# scratch folder of the scenario's own as the current folder, fail().
# These scenarios need no tmux: every stream is a pipe or a file.
# shellcheck shell=bash
CLI_TEST=$(basename "$0" .sh)
bin=${1:?usage: $0 path/to/wirelark}
case $bin in /*) ;; *) bin=$PWD/$bin ;; esac
dir=$(mktemp -d "${TMPDIR:-/tmp}/wirelark-$CLI_TEST.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1

fail() {
    echo "FAIL [$CLI_TEST]: $*" >&2
    exit 1
}

# Runs the program with stdin from a pipe; $status, $out and $err hold what
# came back (read by the scenario, hence no use here).
# shellcheck disable=SC2034
wl() {
    out=$(echo | "$bin" "$@" 2>err.txt)
    status=$?
    err=$(cat err.txt)
}
