#!/usr/bin/env bash
# Glyphs, colours, the pointer overlay and the cursor of the test screen, on a
# 256-colour terminal and on the Linux console's 8 colours with bold for bright.
. "$(dirname "$0")/lib.sh" "$1"

default_term=$E2E_TERM
for term in "$default_term" linux; do
    E2E_TERM=$term
    e2e_start --demo
    e2e_wait_text "Wirelark terminal test"
    e2e_expect_row 1 "╔═══════════════════════════ Wirelark terminal test ═══════════════════════════╗"
    e2e_expect_row 4 "║  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F     C9 ╔  CD ═  BB ╗  BA ║  ║"
    e2e_expect_row 5 "║  10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F     B3 │  D5 ╒  B8 ╕  D4 ╘  ║"
    e2e_expect_row 6 "║  20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F     BE ╛  18 ↑  19 ↓  DF ▀  ║"
    e2e_expect_row 9 "║  50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F         ║↑↓║  │↑↓│          ║"
    # 0x00 and 0xFF blank, 0x01..0x1F their glyphs, 0x7F the house.
    e2e_expect_row_has 14 "║ 00  ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼ "
    e2e_expect_row_has 17 "║ 60 \`abcdefghijklmnopqrstuvwxyz{|}~⌂ "
    e2e_expect_row_has 21 "║ E0 αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■  "
    e2e_expect_row 24 "╚══════════════════════════════════════════════════════════════════════════════╝"
    e2e_expect_row 25 " Esc leaves  F5 cursor shape  F6 beep  F9 exit(1)  keys and mouse show above"

    # The grid: cell "bf" at column 4 + 3f, row 4 + b shows attribute 0xbf.
    for attr in 0x00 0x07 0x08 0x0F 0x1E 0x34 0x4F 0x5D 0x6E 0x70 0x7F 0x21 0x19; do
        a=$((attr))
        e2e_expect_cell_attr $((4 + (a & 15) * 3)) $((4 + (a >> 4))) "$attr"
    done
    e2e_expect_cell_attr 3 3 0x17
    e2e_expect_cell_attr 40 1 0x1E
    e2e_expect_cell_attr 10 25 0x70

    # The pointer starts on the top-left cell: its colours swapped (without
    # bright backgrounds the yellow comes back dark).
    if [ "$term" = linux ]; then e2e_expect_cell_colors 1 1 1 6; else e2e_expect_cell_colors 1 1 1 14; fi
    e2e_mouse 35 20 8 M # over grid cell 45
    e2e_expect_row_has 18 "Mouse: col 20 row 8  buttons 0"
    e2e_expect_cell_colors 20 8 4 5
    e2e_mouse 35 19 3 M
    e2e_expect_cell_colors 19 3 1 7
    e2e_expect_cell_attr 20 8 0x45
    e2e_expect_cell_attr 1 1 0x1E

    # The cursor sits on the shape's name.
    e2e_expect_cursor 50 21
    e2e_keys Escape
    e2e_expect_exit 0
done
# Without UTF-8 the glyphs fall back to ASCII look-alikes.
E2E_TERM=$default_term
e2e_start -e LANG=C -e LC_ALL=C --demo
e2e_wait_text "Wirelark terminal test"
e2e_expect_row 1 "+=========================== Wirelark terminal test ===========================+"
e2e_expect_row_has 6 "BE +  18 ^  19 v  DF #"
e2e_keys Escape
e2e_expect_exit 0
e2e_pass
