#pragma once
// Standard error goes to a log while the screen is up, and to the terminal
// again, log first, when it is restored: a last message stays readable.

struct StderrCapture {
    int saved = -1; // the terminal's standard error
    int log = -1;
};

// Nothing is captured when standard error is not a terminal or no log can
// be had.
void stderr_capture_start(StderrCapture& c);
// Standard error back on the terminal, and what the log holds written there
// and taken out of it. Async-signal-safe.
void stderr_capture_replay(const StderrCapture& c);
// Into the log again, as the screen comes back after a stop. Async-signal-safe.
void stderr_capture_resume(const StderrCapture& c);
void stderr_capture_end(StderrCapture& c);
