#pragma once
// The simulated programmer's settings: the chip in its socket and its faults.
#include <string>

struct SimOptions {
    int part = 0;              // device type in the socket, 0..4 (AT93C46..AT93C86)
    bool empty_socket = false; // DO floats high
    bool do_stuck_low = false;
    unsigned busy_polls = 3000; // status reads that find the chip busy after WRITE/ERASE/ERAL/WRAL
                                // (about 3 ms at 1 us an access)
    unsigned latency_ns = 1000; // per port access; tests use 0
    // A marginal cell: every second read of word flaky_word (-1: none) comes
    // out with bit flaky_bit flipped; the stored word stays as it is.
    int flaky_word = -1;
    unsigned flaky_bit = 0;
    std::string
        contents_file; // empty: none; else read at start (missing: a new all-0xFF chip), written
                       // through as words change; word w at bytes 2w (low), 2w+1 (high)
    // Faults for the diagnostics.
    bool write_protected = false; // programming instructions change nothing, start no cycle
    bool no_eral = false;         // ERAL and WRAL change nothing, as most parts below 4.5 V
    bool org8 = false;            // ORG strapped low: 8-bit frames, one more address bit
    int stuck_bit = -1;           // a data bit of every word read stuck at stuck_level; -1 none
    bool stuck_level = false;
    bool late_do = false; // DO shows on each SK edge what it should have on the one before
    // A file naming what the socket holds, read again each time CS rises, so
    // that a test can take the chip out and put another in while the program
    // runs (its line overrides part, empty_socket, org8, write_protected and
    // contents_file). See SocketChip.
    std::string socket_file;
};
