#!/usr/bin/env bash
# The main screen right after start-up: title, rule, device line, page 0 of
# an all-0xFF image, the menu with Type selected, the status line, shadows.
. "$(dirname "$0")/lib.sh" "$1"

# Background colour of a cell (blank cells show no foreground worth checking).
bg_is() { [ "$(e2e_cell_colors "$1" "$2" | cut -d' ' -f2)" = "$3" ]; }
expect_bg() {
    e2e_until bg_is "$1" "$2" "$3" ||
        e2e_fail "cell ($1,$2) shows $(e2e_cell_colors "$1" "$2"), expected background $3"
}

e2e_start
e2e_wait_text "CheckSum:7F80"

ff="FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"
items=("Type          " "Read          " "Auto          " "Blank check   " "Erase         "
    "Program       " "Verify        " "lock bit      " "Load          " "Save          "
    "eDit          " "clearMemory   " "unlock        " "abOut         " "Quit          "
    "              ")
e2e_expect_row 1 ""
e2e_expect_row 2 "    WIRELARK VER1.0"
e2e_expect_row 3 "    ════════════════════════                  Mfr:ATMEL    Type:AT93C46"
e2e_expect_row 4 "    ╒═════════════════════CODE LIST═══════════════════════╕╒══FUNCTION════╕"
for i in $(seq 0 15); do
    e2e_expect_row $((5 + i)) "$(printf '    │%04X-%s ││%s│' $((i * 16)) "$ff" "${items[$i]}")"
done
e2e_expect_row 21 "    ╒═════════════════════════════════════↑PgUp═↓PgDn═════════════════════╕"
e2e_expect_row 22 "    │ FileName:NONAME        StartAddr:0000  EndAddr:007F  CheckSum:7F80  │"
e2e_expect_row 23 "    ╘═════════════════════════════════════════════════════════════════════╛"
e2e_expect_row 24 ""
e2e_expect_row 25 ""

e2e_expect_cell_attr 5 2 0x1E   # title
e2e_expect_cell_attr 19 2 0x1E
e2e_expect_cell_attr 5 3 0x1C   # rule
e2e_expect_cell_attr 47 3 0x1E  # "Mfr:"
e2e_expect_cell_attr 51 3 0x1C  # "ATMEL"
e2e_expect_cell_attr 60 3 0x1E  # "Type:"
e2e_expect_cell_attr 65 3 0x1C  # "AT93C46"
e2e_expect_cell_attr 5 4 0x7E   # CODE LIST frame
e2e_expect_cell_attr 27 4 0x7E  # its title
e2e_expect_cell_attr 6 5 0x74   # row address
e2e_expect_cell_attr 11 5 0x70  # bytes
e2e_expect_cell_attr 63 4 0x3E  # FUNCTION title
e2e_expect_cell_attr 61 5 0x64  # the T of the selected Type
e2e_expect_cell_attr 62 5 0x60
e2e_expect_cell_attr 61 8 0x34  # the B of Blank check
e2e_expect_cell_attr 62 8 0x30
e2e_expect_cell_attr 43 21 0x3E # up arrow
e2e_expect_cell_attr 7 22 0x30  # status label
e2e_expect_cell_attr 16 22 0x34 # file name
e2e_expect_cell_attr 69 22 0x34 # checksum
# The shadows of FUNCTION and status that stay visible, and the blue around them.
for row in 5 12 20 21 23 24; do expect_bg 76 $row 0; expect_bg 77 $row 0; done
for col in 7 30 75; do expect_bg $col 24 0; done
for cell in "6 24" "78 24" "78 10" "40 1" "50 2" "80 25"; do expect_bg "${cell% *}" "${cell#* }" 1; done

case $(e2e_modes) in *cursor=0*) ;; *) e2e_fail "text cursor shown: $(e2e_modes)" ;; esac

e2e_keys q y
e2e_expect_exit 0
e2e_pass
