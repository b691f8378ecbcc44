#pragma once
// Exit statuses of the command line: what a run ends with, as its report,
// its JSON object and its log line give it, and what the loop sums up.
constexpr int exit_ok = 0;
constexpr int exit_check_failed = 1; // the chip (or a file) failed the check
constexpr int exit_usage = 2;        // bad option, file or port
constexpr int exit_no_chip = 3;      // no chip, or not the chip the type says
constexpr int exit_interrupted = 130;
