#!/usr/bin/env bash
# clearMemory with each answer: no, Enter and Esc keep the image, yes fills
# it with 0xFF and keeps the page on view.
. "$(dirname "$0")/lib.sh" "$1"

e2e_start
e2e_wait_text "CheckSum:7F80"
# Two bytes changed in the editor, on the second page of an AT93C86.
e2e_keys t
e2e_wait_text "TYPE SELECT"
e2e_keys 5
e2e_expect_row_has 22 "CheckSum:F800"
e2e_keys NPage
e2e_expect_row_has 5 "│0100-FF"
e2e_keys d
e2e_expect_cursor 11 5
e2e_type "0000"
e2e_expect_row_has 5 "│0100-00 00 FF"
e2e_keys Escape
e2e_expect_row_has 22 "CheckSum:F602"
e2e_keys NPage
e2e_expect_row_has 5 "│0100-00 00 FF"

for answer in n Enter Escape; do
    e2e_keys m
    e2e_expect_row 11 "    │0160-FF FF FF FF F║Clear buffer?  <Y/N>           ║  ││Verify        │"
    e2e_keys $answer
    e2e_wait_gone "Clear buffer?"
    e2e_expect_row_has 5 "│0100-00 00 FF"
    e2e_expect_row_has 22 "CheckSum:F602"
done

e2e_keys m
e2e_wait_text "Clear buffer?"
e2e_keys x 1 Space
sleep 0.3
e2e_expect_row_has 11 "Clear buffer?"
e2e_keys y
e2e_wait_gone "Clear buffer?"
e2e_expect_row_has 5 "│0100-FF FF FF"
e2e_expect_row 22 "    │ FileName:NONAME        StartAddr:0000  EndAddr:07FF  CheckSum:F800  │"
e2e_pass
