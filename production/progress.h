#pragma once
// Progress of a pass on standard error.
#include "programmer/socket.h"
#include <cstdint>
#include <string>

// From progress_begin to progress_end the passes on the socket report every
// word through its progress hook, which stops the pass once a signal came or
// the socket's port reported a failure. A bar is drawn only when standard error is
// a terminal, at most ten times a second, and erased at the end.
// later: the words of the passes still to come at this one's pace (the other
// reads of --reads), so that the time left is the command's.
void progress_begin(SocketContext& socket, const std::string& pass, uint16_t total,
                    unsigned later = 0);
// "read 1/3 [####................] 12/64 words, 4 words/s, 41 s left"
std::string progress_text(const std::string& pass, uint16_t done, uint16_t total, unsigned later,
                          double seconds);
// -q: no bar at all, terminal or not.
void progress_quiet(bool quiet);
void progress_end(SocketContext& socket);

// Several sockets: each socket's thread hands its passes' progress to its
// own watcher (the board's row) instead of the bar, which is one socket's.
// The watcher is called at every word; nullptr: the bar again.
struct ProgressWatch {
    virtual ~ProgressWatch() = default;
    virtual void pass_begun(const std::string& pass, uint16_t total) = 0;
    virtual void words_done(uint16_t done) = 0;
};
void progress_watch(ProgressWatch* watch);
