#pragma once
// Signals while the screen is up: a resize is noted for the next show, an end
// signal puts the terminal back before the program ends as the signal would,
// a stop puts it back and takes it again on continue.

// All the signal path needs of the screen. Both are called from signal
// handlers, so they may do only async-signal-safe things.
struct TermRestore {
    virtual void leave() = 0;   // the terminal as the shell had it
    virtual void reenter() = 0; // the program's modes and screen again, after a stop

  protected:
    ~TermRestore() = default;
};

// SIGWINCH only: sets the flag read below.
void term_signals_watch_size();
bool term_resized();      // a resize (or a continue) is waiting to be shown
bool term_take_resized(); // the same, and clears it

// End and stop signals restore through restore. Signals ignored when the
// program started (nohup) stay ignored.
void term_signals_install(TermRestore* restore);
// The fatal signals and SIGQUIT only, for a screen whose program ends on
// SIGINT, SIGTERM and SIGHUP through handlers of its own (the board).
void term_signals_install_fatal(TermRestore* restore);
// From here on the handlers find nothing to restore.
void term_signals_release();
