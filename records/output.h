#pragma once
// Standard output as a result that must arrive: every failed write to it,
// its flush or its close turns the exit status into 2.

// Before anything is written: into a file or a pipe, the whole output goes
// out in one write at the end, so that a failure comes with its reason.
void output_start();
// Standard output was closed when the program started; what is written to it
// then fails (it stands open on /dev/full, so the number goes to no file).
void output_was_closed();
// Flushes standard output; false when it failed (the first reason is kept).
bool output_flush();
// Standard output is a pipe (or socket) whose reader has gone: anything
// written there now fails.
bool output_gone();
// At exit: flushes and closes standard output. The status, or 2 after one
// line on standard error when anything written to it did not arrive.
int output_finish(int status);
