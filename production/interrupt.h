#pragma once
// The signals that stop a pass.
// From interrupt_catch to interrupt_release SIGINT, SIGTERM and SIGHUP only
// set a flag: a pass stops at the next word boundary, so the instruction in
// progress is always finished and the chip is left deselected and
// write-disabled.
void interrupt_catch();
void interrupt_release(); // only what interrupt_catch set, so at most once
int interrupt_signal();   // the signal that came, or 0
