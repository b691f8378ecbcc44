#pragma once
// The chip probe: what is in the socket, told from the wire alone. A READ
// with its address bits sent one clock at a time shows the chip's dummy 0 on
// the clock after its last address bit; with nothing driving DO the line
// floats high. The probe is bounded in clocks, leaves CS low and the chip
// write-disabled, and writes only when asked to.
#include "programmer/microwire.h"
#include "programmer/socket.h"
#include <cstdint>
#include <string>
#include <vector>

enum class ProbePresence {
    chip,          // a dummy 0 where a chip puts it
    no_chip,       // DO high throughout
    stuck_low,     // DO low throughout
    contradictory, // answers no chip gives, or that change from one try to the next
};

struct ProbeFinding {
    std::string evidence; // what the wire showed
    std::string meaning;  // what that says about the chip
};

struct ProbeResult {
    ProbePresence presence = ProbePresence::no_chip;
    int address_bits = 0; // clocks after the opcode until the dummy 0; 0 none
    // An odd count: a chip strapped for 8-bit organisation, or a 16-bit chip
    // whose DO answers one clock late. Both are of the family one bit narrower.
    bool odd_width = false;
    bool org8_proven = false;
    int type_low = -1, type_high = -1; // the device types the answers allow
    int suggested_type = -1;           // -1: none to suggest
    std::string suggestion;            // the suggested type in words
    std::vector<ProbeFinding> findings;

    bool write_tested = false;
    bool writes_taken = false;
    uint32_t write_polls = 0;  // busy polls of the test write's cycle
    uint32_t write_us = 0;     // and its length
    bool not_put_back = false; // the test left its word (or byte) changed

    // A READ clocked on past its word gave the next words, as single READs
    // gave them (only with ProbeSettings::check_sequential).
    bool sequential_ok = false;
};

struct ProbeSettings {
    bool tell_pairs = true;        // read both halves to tell 93C56/66 and 93C76/86 apart
    bool write_test = false;       // change one word and put it back
    bool check_sequential = false; // a few words read both singly and in one READ
};

ProbeResult probe_chip(SocketContext& s, const ProbeSettings& settings);

// The probe's write test on one unit (a word, or a byte in 8-bit frames) in
// any width: what it holds written its complement and read back, then put
// back and read again. The probe runs it on its test word; a command runs it
// on a word a write left wrong, to tell a chip that takes no writes.
struct WriteTest {
    int width = 0; // address bits
    unsigned address = 0;
    int data_bits = 16;
    unsigned old = 0, flipped = 0, got = 0, again = 0;
    MwReady cycle{}, back{}; // the test write's cycle, and the one that put old back

    void flip(SocketContext& s, unsigned held); // held's complement written, read back into got
    void put_back(SocketContext& s);            // old written back, read again into again
};
// Both halves on `address` holding `held`, in the socket's widths; a signal
// waits until the unit is put back.
WriteTest probe_write_test(SocketContext& s, unsigned address, unsigned held);

// Presence and width only, for a command that is about to work on `type`:
// false when the chip is missing, a line is stuck, or the width contradicts
// the type; `why` then holds the finding in one line.
bool probe_allows(const ProbeResult& result, int type, std::string& why);

// "93C46" for device type 0.
std::string part_name(int type);

// Address clocks watched for the dummy 0: the widest chip takes 11.
constexpr int probe_scan_limit = 16;
