# shellcheck shell=bash
# End-to-end harness: the real wirelark in a private tmux server.
#
# A scenario is tests/e2e/NAME_test.sh; CTest runs it with the binary as $1:
#
#   #!/usr/bin/env bash
#   . "$(dirname "$0")/lib.sh" "$1"
#   e2e_start --demo                      # 80 x 25; -s 100x30, -C dir, -e VAR=value, -j, -- args
#   e2e_wait_text "Wirelark terminal test"
#   e2e_keys Up KP8 M-s C-s F1            # tmux key names
#   e2e_type "été"                        # literal characters (UTF-8)
#   e2e_bytes $'\e[99~'                   # raw bytes, exactly as given
#   e2e_click 10 5                        # left press and release at column 10, row 5
#   e2e_mouse 0 10 5 M                    # one SGR report: button code, column, row, M or m
#   e2e_expect_row 13 "║ Code page 437:"  # whole row, trailing blanks ignored
#   e2e_expect_row_has 13 "Last key"      # part of a row
#   e2e_expect_cell_attr 4 4 0x1E         # visible colours as a PC attribute
#   e2e_expect_cell_colors 4 4 14 1       # visible PC foreground and background
#   e2e_expect_cursor 50 21               # the terminal's cursor, 1-based
#   e2e_load image.bin                    # Load, the file name, the question
#   e2e_select_type 5 AT93C86             # Type, its key, the name on row 3
#   sum=$(e2e_checksum)                   # "CheckSum:" of row 22
#   e2e_resize 60 20
#   e2e_signal TERM                       # e2e_signal TSTP, then e2e_fg with e2e_start -j
#   e2e_expect_modes "$E2E_RUNNING"       # mouse reporting, keypad modes, alternate screen
#   e2e_expect_exit 0                     # ended with this status, terminal restored
#   e2e_pass
#
# Positions are 1-based, column first, as the program's own. Every wait is
# bounded by E2E_TIMEOUT seconds (default 10); a failure prints the screen.
# E2E_TERM picks the terminal type inside tmux (default tmux-256color when
# its terminfo entry is there, else screen-256color).

set -u

E2E_BIN=${1:?usage: $0 path/to/wirelark}
case $E2E_BIN in /*) ;; *) E2E_BIN=$PWD/$E2E_BIN ;; esac
E2E_NAME=$(basename "$0" .sh)
E2E_TIMEOUT=${E2E_TIMEOUT:-10}
E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/wirelark-e2e.XXXXXX")
E2E_SOCKET="wirelark-$E2E_NAME-$$"
E2E_RUNS=0
if [ -z "${E2E_TERM:-}" ]; then
    if infocmp tmux-256color >/dev/null 2>&1; then E2E_TERM=tmux-256color; else E2E_TERM=screen-256color; fi
fi
export LANG=C.UTF-8 LC_ALL=C.UTF-8

e2e_tmux() { tmux -u -L "$E2E_SOCKET" -f /dev/null "$@"; }

e2e_cleanup() {
    e2e_tmux kill-server >/dev/null 2>&1
    rm -rf "$E2E_DIR"
}
trap e2e_cleanup EXIT

e2e_screen() { e2e_tmux capture-pane -p -t main 2>/dev/null; }

e2e_fail() {
    echo "FAIL [$E2E_NAME]: $*" >&2
    echo "--- screen ---" >&2
    e2e_screen | nl -ba -w2 -s'|' >&2
    echo "--------------" >&2
    exit 1
}

e2e_pass() { echo "PASS [$E2E_NAME]"; exit 0; }

# Runs until cond succeeds or the time is up; cond is a command and its words.
e2e_until() {
    local limit=$((SECONDS + E2E_TIMEOUT))
    while ! "$@"; do
        [ $SECONDS -ge $limit ] && return 1
        sleep 0.05
    done
}

# e2e_start [-s WxH] [-C dir] [-e VAR=value]... [-j] [--] [program arguments]
e2e_start() {
    local size=80x25 dir=$E2E_DIR envs=() jobs=0
    while [ $# -gt 0 ]; do
        case $1 in
        -s) size=$2; shift 2 ;;
        -j) jobs=1; shift ;;
        -C) dir=$2; shift 2 ;;
        -e) envs+=("$2"); shift 2 ;;
        --) shift; break ;;
        *) break ;;
        esac
    done
    e2e_tmux kill-server >/dev/null 2>&1
    E2E_RUNS=$((E2E_RUNS + 1))
    # A fresh server name for every run: the old server may still be going
    # away, and a new one on its socket can die with it.
    E2E_SOCKET="wirelark-$E2E_NAME-$$-$E2E_RUNS"
    E2E_RUN=$E2E_DIR/run$E2E_RUNS
    mkdir -p "$E2E_RUN"
    # shellcheck disable=SC2016 # the inner shell's script, expanded there
    {
        echo '#!/usr/bin/env bash'
        printf 'export TERM=%q LANG=C.UTF-8 LC_ALL=C.UTF-8\n' "$E2E_TERM"
        for e in ${envs[@]+"${envs[@]}"}; do printf 'export %q\n' "$e"; done
        printf 'cd %q || exit 1\n' "$dir"
        printf 'r=%q\n' "$E2E_RUN"
        echo 'ulimit -c 0'
        echo 'stty -g > "$r/stty.before"'
        # The inner shell tells its pid, then becomes the program.
        [ $jobs = 1 ] && echo 'set -m'
        printf 'bash -c %q _ "$r/pid" %q' 'echo $$ > "$1"; shift; exec "$@"' "$E2E_BIN"
        [ $# -eq 0 ] || printf ' %q' "$@" # none at all: not one empty argument
        printf '\n'
        echo 'st=$?'
        if [ $jobs = 1 ]; then
            # Stopped: the shell has the terminal back until e2e_fg.
            echo 'while jobs %1 >/dev/null 2>&1; do'
            echo '    while [ ! -e "$r/fg" ]; do sleep 0.05; done; rm -f "$r/fg"'
            echo '    fg %1 >/dev/null; st=$?'
            echo 'done'
        fi
        echo 'echo $st > "$r/status.part"'
        echo 'stty -g > "$r/stty.after"'
        echo 'mv "$r/status.part" "$r/status"'
        echo 'echo "[program ended]"'
        echo 'exec sleep 86400'
    } > "$E2E_RUN/runner"
    chmod +x "$E2E_RUN/runner"
    local w=${size%x*} h=${size#*x}
    e2e_tmux start-server \; set -g default-terminal "$E2E_TERM" \; \
        set -g escape-time 0 \; \
        new-session -d -s main -x "$w" -y "$h" "$E2E_RUN/runner" ||
        e2e_fail "tmux would not start"
    e2e_until test -s "$E2E_RUN/pid" || e2e_fail "the program did not start"
    E2E_PID=$(cat "$E2E_RUN/pid")
}

e2e_keys() { e2e_tmux send-keys -t main "$@"; }
e2e_type() { e2e_tmux send-keys -t main -l -- "$1"; }
e2e_bytes() {
    local hex
    hex=$(printf '%s' "$1" | od -An -tx1 -v)
    # shellcheck disable=SC2086
    e2e_tmux send-keys -t main -H $hex
}
e2e_mouse() { e2e_bytes $'\e'"[<$1;$2;$3$4"; }
e2e_click() { e2e_bytes $'\e'"[<0;$1;$2M"$'\e'"[<0;$1;$2m"; }
e2e_resize() { e2e_tmux resize-window -t main -x "$1" -y "$2"; }
e2e_signal() { kill -s "$1" "$E2E_PID"; }
# With e2e_start -j the program runs as a job of a job-control shell; a
# stopped one is brought back as the user's fg would.
e2e_fg() { touch "$E2E_RUN/fg"; }

# Text with its trailing blanks removed. The checks below run many times a
# scenario: shell expansions, not a sed or grep started for each.
e2e_trimmed() { printf '%s' "${1%"${1##*[! ]}"}"; }

# A row as text, trailing blanks removed.
e2e_row() {
    local r
    r=$(e2e_tmux capture-pane -p -t main -S $(($1 - 1)) -E $(($1 - 1)))
    e2e_trimmed "$r"
    echo
}

e2e_has_text() { [[ $(e2e_screen) == *"$1"* ]]; }
e2e_wait_text() { e2e_until e2e_has_text "$1" || e2e_fail "no \"$1\" on the screen"; }
e2e_lacks_text() { ! e2e_has_text "$1"; }
e2e_wait_gone() { e2e_until e2e_lacks_text "$1" || e2e_fail "\"$1\" stays on the screen"; }

e2e_row_is() { [ "$(e2e_row "$1")" = "$(e2e_trimmed "$2")" ]; }
e2e_expect_row() {
    e2e_until e2e_row_is "$1" "$2" ||
        e2e_fail "row $1 is \"$(e2e_row "$1")\", expected \"$2\""
}
e2e_row_has() { [[ $(e2e_row "$1") == *"$2"* ]]; }
e2e_expect_row_has() {
    e2e_until e2e_row_has "$1" "$2" ||
        e2e_fail "row $1 is \"$(e2e_row "$1")\", expected it to hold \"$2\""
}

# Visible colours of a cell as PC colour numbers "fg bg": reverse video
# swapped in, bold on a dark foreground counted bright (the 8-colour
# terminals' way); "d" for the terminal's default colour.
e2e_cell_colors() {
    e2e_tmux capture-pane -p -e -N -t main -S $(($2 - 1)) -E $(($2 - 1)) | perl -e '
        use strict; use warnings;
        binmode STDIN, ":encoding(UTF-8)";
        my $col = shift; my $line = <STDIN> // ""; chomp $line;
        my ($fg, $bg, $bold, $rev) = (-1, -1, 0, 0);
        my $x = 0;
        sub pc { my $v = shift; return "d" if $v < 0; return "c$v" if $v > 15;
                 my @p = (0, 4, 2, 6, 1, 5, 3, 7); return $p[$v & 7] + ($v & 8); }
        while (length $line) {
            if ($line =~ s/^\e\[([0-9;:]*)m//) {
                my @p = split /[;:]/, $1; @p = (0) unless @p;
                while (@p) {
                    my $p = shift @p; $p = 0 if $p eq "";
                    if ($p == 0) { ($fg, $bg, $bold, $rev) = (-1, -1, 0, 0) }
                    elsif ($p == 1) { $bold = 1 } elsif ($p == 22) { $bold = 0 }
                    elsif ($p == 7) { $rev = 1 } elsif ($p == 27) { $rev = 0 }
                    elsif ($p >= 30 && $p <= 37) { $fg = $p - 30 } elsif ($p == 39) { $fg = -1 }
                    elsif ($p >= 40 && $p <= 47) { $bg = $p - 40 } elsif ($p == 49) { $bg = -1 }
                    elsif ($p >= 90 && $p <= 97) { $fg = $p - 82 }
                    elsif ($p >= 100 && $p <= 107) { $bg = $p - 92 }
                    elsif ($p == 38 || $p == 48) {
                        my $k = shift @p // 0; my $v = -1;
                        if ($k == 5) { $v = shift @p // -1 } elsif ($k == 2) { splice @p, 0, 3; $v = 99 }
                        if ($p == 38) { $fg = $v } else { $bg = $v }
                    }
                }
                next;
            }
            next if $line =~ s/^\e[^a-zA-Z]*[a-zA-Z]//;
            substr($line, 0, 1, "");
            next unless ++$x == $col;
            my $f = ($bold && $fg >= 0 && $fg < 8) ? $fg + 8 : $fg;
            my $b = $bg;
            ($f, $b) = ($b, $f) if $rev;
            print pc($f), " ", pc($b), "\n";
            exit 0;
        }
        print "d d\n";' "$1"
}
e2e_colors_are() { [ "$(e2e_cell_colors "$1" "$2")" = "$3 $4" ]; }
e2e_expect_cell_colors() {
    e2e_until e2e_colors_are "$@" ||
        e2e_fail "cell ($1,$2) shows colours $(e2e_cell_colors "$1" "$2"), expected $3 $4"
}
e2e_expect_cell_attr() {
    local a=$(($3))
    e2e_expect_cell_colors "$1" "$2" $((a & 15)) $(((a >> 4) & 7))
}

# Loads FILE into the buffer through Load and its question.
e2e_load() {
    e2e_keys l
    e2e_wait_text "LOAD file name:"
    e2e_type "$1"
    e2e_keys Enter
    e2e_wait_text "Load file to buffer?"
    e2e_keys y
    e2e_wait_gone "Load file"
}

# Selects a type by its key (1 to 5) and waits for its NAME (AT93C86) on row 3.
e2e_select_type() {
    e2e_keys t
    e2e_wait_text "Select(1-5)"
    e2e_keys "$1"
    e2e_wait_text "Type:$2"
}

# The buffer's checksum as row 22 shows it, four hex digits.
e2e_checksum() { e2e_row 22 | sed 's/.*CheckSum:\(....\).*/\1/'; }

e2e_cursor() { e2e_tmux display -p -t main '#{e|+:#{cursor_x},1} #{e|+:#{cursor_y},1}'; }
e2e_cursor_is() { [ "$(e2e_cursor)" = "$1 $2" ]; }
e2e_expect_cursor() {
    e2e_until e2e_cursor_is "$1" "$2" || e2e_fail "cursor at $(e2e_cursor), expected $1 $2"
}

# The pane's modes: mouse reporting, keypad modes, alternate screen, cursor shown.
E2E_RESTORED="mouse=00 keypad=00 alt=0 cursor=1"
# shellcheck disable=SC2034 # for the scenarios that source this file
E2E_RUNNING="mouse=11 keypad=11 alt=1 cursor=1"
e2e_modes() {
    e2e_tmux display -p -t main \
        'mouse=#{mouse_any_flag}#{mouse_sgr_flag} keypad=#{keypad_flag}#{keypad_cursor_flag} alt=#{alternate_on} cursor=#{cursor_flag}'
}

e2e_modes_are() { [ "$(e2e_modes)" = "$1" ]; }
e2e_expect_modes() { e2e_until e2e_modes_are "$1" || e2e_fail "terminal modes $(e2e_modes), expected $1"; }

e2e_exited() { [ -s "$E2E_RUN/status" ]; }
e2e_expect_exit() {
    e2e_until e2e_exited || e2e_fail "the program did not end"
    local status
    status=$(cat "$E2E_RUN/status")
    [ "$status" = "$1" ] || e2e_fail "exit status $status, expected $1"
    cmp -s "$E2E_RUN/stty.before" "$E2E_RUN/stty.after" ||
        e2e_fail "terminal settings not restored: $(cat "$E2E_RUN/stty.after")"
    e2e_modes_are "$E2E_RESTORED" || e2e_fail "terminal modes left: $(e2e_modes)"
}
