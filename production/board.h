#pragma once
// The board on the terminal while several sockets (or the loop) run: a row
// a socket with its port and what it is doing, the counts and the yield at
// the foot, the last lines beneath. It is redrawn by a thread of its own
// that sleeps in poll(2) until something changed.
#include "production/progress.h"
#include "production/repeat.h"
#include <memory>
#include <string>
#include <vector>

class Board : public RepeatWatch {
  public:
    // The socket threads' side.
    virtual ProgressWatch& progress(unsigned socket) = 0;
    // A result line that would have gone to standard output: shown beneath
    // the sockets, and printed once the board is gone.
    virtual void line(const std::string& text) = 0;
    // Takes the board off the terminal and prints the result lines it kept.
    virtual void close() = 0;
};

// title: "write --repeat"; ports: each socket's, 1 to N. nullptr when the
// terminal cannot be had: then the lines as without a board.
std::unique_ptr<Board> board_open(const std::string& title, const std::vector<std::string>& ports);

// The board's rows as text, for the given states (also what the tests read).
struct BoardSocket {
    std::string port;
    RepeatState state = RepeatState::waiting;
    std::string pass; // while working: "write", "verify", "read 1/2"
    unsigned percent = 0;
    bool started = false; // a pass has begun since it was put to work
    std::string text;     // the verdict of the chip done, why the loop stopped
};
struct BoardCounts {
    unsigned chips = 0, passed = 0, failed = 0;
    unsigned interrupted = 0; // by a signal or a port that failed: neither passed nor failed
};
std::vector<std::string> board_rows(const std::string& title,
                                    const std::vector<BoardSocket>& sockets,
                                    const BoardCounts& counts,
                                    const std::vector<std::string>& last_lines);
