#pragma once
// A driver instruction runs to its end even when an end signal (SIGTERM,
// SIGHUP, SIGINT, SIGQUIT) arrives meanwhile: a word write cut short would
// leave the chip selected and write-enabled. The signal is kept and raised
// again once the outermost instruction is complete.

void instruction_begin();
void instruction_end();

// For a signal handler: true when sig is one of the end signals and an
// instruction is running; it is then kept, and the handler should return.
bool signal_deferred(int sig);

// An end signal kept for the end of the running instruction: a long one
// that can stop early (writes sent ahead) looks here.
bool signal_waiting();

struct InstructionScope {
    InstructionScope() { instruction_begin(); }
    ~InstructionScope() { instruction_end(); }
    InstructionScope(const InstructionScope&) = delete;
    InstructionScope& operator=(const InstructionScope&) = delete;
};
