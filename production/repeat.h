#pragma once
// --repeat: one command on chip after chip. After each chip the loop waits
// for the socket to empty, then for a chip that answers with the type's
// width and keeps answering for the settling time (the probe's presence
// check: nothing is written), and runs the command on it.
#include "programmer/socket.h"
#include "state/chips.h"
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct RepeatSettings {
    std::string command; // for the summary
    int type = 0;        // what each chip must answer as, in this organisation
    ChipOrg org = ChipOrg::x16;
    unsigned count = 0; // chips before the loop ends; 0: until a signal
    unsigned first = 1; // the first chip's count
    unsigned settle_ms = 500;
    unsigned poll_ms = 50;    // between two looks at the socket, asleep
    bool json = false;        // the summary as one JSON object
    bool quiet = false;       // no notes on standard error, no summary but errors
    bool serial = false;      // chips get serial numbers: the summary names those used
    bool serial_mac = false;  // and they are MAC addresses
    uint64_t serial_step = 1; // what one number moves on by, for the runs the summary names
};

// What one chip's run gave; its line is already printed.
struct RepeatChip {
    int status = 0;
    bool serial_used = false; // the chip holds serial, written and verified
    uint64_t serial = 0;
    // A signal or the port stopped its passes: not a chip that failed.
    bool interrupted = false;
    bool unverified = false;  // and it was written, not verified: serial (if any) is given again
    bool has_serial = false;  // serial is the number the image carried
    bool port_failed = false; // the port stopped it: with several sockets, that socket's loop ends
    std::string verdict;      // the chip's verdict, for the board
};

// What each socket is doing, for the board on the terminal.
enum class RepeatState : uint8_t {
    waiting,     // for a chip
    settling,    // a chip answers; it must keep answering
    working,     // its pass runs (the progress watch says how far)
    passed,      // take it out
    failed,      // take it out
    interrupted, // a signal or its port stopped the chip: counted apart, as the summary does
    stopped,     // its loop ended (a port that failed)
};
struct RepeatWatch {
    virtual ~RepeatWatch() = default;
    // socket 1 to N; text: the verdict of a chip done, why a loop stopped.
    virtual void state(unsigned socket, RepeatState state, const std::string& text) = 0;
    // A note that would go to standard error ("socket 2: take chip 5 out").
    virtual void note(const std::string& line) = 0;
    // The loop's summary, as it ends.
    virtual void finished(const std::string& summary) = 0;
};

// Asked before each wait, with the chip's count: false with error ends the
// loop before the next chip (a serial number that no longer fits).
using RepeatReady = std::function<bool(unsigned chip, std::string& error)>;
// socket: 1 to N with several sockets, 0 with one.
using RepeatRun = std::function<RepeatChip(unsigned chip, unsigned socket)>;

// Runs the loop on the socket; the exit status: 0 when every chip
// passed, 1 when one failed, 130 when a signal stopped a chip, 2 when the
// port or a file failed.
int repeat_chips(SocketContext& socket, const RepeatSettings& settings, const RepeatReady& ready,
                 const RepeatRun& run);
// Several sockets, each watched and worked on its own thread: a chip runs
// as soon as its socket has one, and takes the next count as it begins.
// The summary counts per socket and in all. A port that fails ends its own
// socket's loop; a signal, a file that failed, or --count, every socket's.
int repeat_chips(const std::vector<SocketContext*>& sockets, const RepeatSettings& settings,
                 const RepeatReady& ready, const RepeatRun& run, RepeatWatch* watch = nullptr);

// The sleep between two looks; tests put in their own (no real sleeps there),
// which may change the socket.
extern void (*repeat_sleep)(unsigned ms);
// The socket whose loop runs on this thread: 1 to N with several, 0 with one.
unsigned repeat_socket();

// A read's FILE under --repeat: exactly one %d (%3d, %03d) for the chip's
// count; %% is a '%'; with several sockets at most one %s for the socket.
bool repeat_name_check(const std::string& pattern, std::string& error, unsigned sockets = 1);
// A read's FILE on several sockets without --repeat: exactly one %s.
bool socket_name_check(const std::string& pattern, unsigned sockets, std::string& error);
// The name with the chip's count and the socket's number put in.
std::string repeat_name(const std::string& pattern, unsigned chip, unsigned socket = 0);
