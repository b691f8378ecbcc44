/*
 * Checks what probe_chip concludes about a simulated chip and what it does on the wire to get
 * there. The Probe fixture puts a WireProbe in front of a SimProgrammer and attaches it as the
 * port, so a test can hold the returned ProbeResult against the recorded line changes and the
 * simulator's cells. A test must call insert first, since sim and wire are null until then, and
 * must fill the cells before it probes. The table tests insert a new part for each case, so no
 * case sees what an earlier one wrote or logged. Many checks match the wording of the findings, so
 * a reworded message in the probe needs the same change here.
 */
#include "platform/ports.h"
#include "platform/sim/sim_programmer.h"
#include "programmer/probe.h"
#include "state/state.h"
#include "tests/programmer/wire_probe.h"
#include "tests/support/one_word_reader.h"
#include "tests/support/quick_sim.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {
// A part in the simulated socket, without the port's latency; the write
// cycle keeps its default length, which the write test measures.
SimOptions in_socket(int part) { return quick_sim(part, SimOptions{}.busy_polls); }

struct Probe : ::testing::Test {
    // Declared before wire and so destroyed after it: the wire holds a plain pointer to the
    // simulator.
    std::unique_ptr<SimProgrammer> sim;
    std::unique_ptr<WireProbe> wire;

    void insert(const SimOptions& o) {
        // The simulator comes first because the wire takes its address. On a second insert the
        // port still leads to the old wire, whose simulator is gone after this line, so nothing
        // may use the port before port_attach below.
        sim = std::make_unique<SimProgrammer>(o);
        wire = std::make_unique<WireProbe>(sim.get());
        port_attach(wire.get());
        state_reset();
    }
    void TearDown() override {
        // Detached here, because the fixture's destructor then frees the wire that the port points
        // to.
        port_attach(nullptr);
        state_reset();
    }
    std::vector<uint16_t> cells() const {
        std::vector<uint16_t> v;
        // Read straight from the simulator, past the wire, so taking a snapshot adds no access to
        // the log that the story and the clock count are built from.
        for (unsigned w = 0; w < sim->word_total(); ++w) v.push_back(sim->word(w));
        return v;
    }
    size_t clocks() const {
        const std::string s = wire->story();
        // The story holds one digit for each rising edge of SK, 0 or 1 by the level of DI, so the
        // two counts together are the clocks.
        return size_t(std::count(s.begin(), s.end(), '0') + std::count(s.begin(), s.end(), '1'));
    }
};

// Words that differ between the halves of every part, and between the two
// bytes of every word.
void fill_pattern(SimProgrammer& sim) {
    // The multiplier is odd, so no two words are equal after the cut to 16 bits. Word 0000 is
    // 0x5A3C; word 0080, the first of a 93C66's upper half, is 0x8080 ^ 0x5A3C = 0xDABC, so a
    // probe that compares the halves sees them differ.
    for (unsigned w = 0; w < sim.word_total(); ++w) sim.set_word(w, uint16_t(w * 0x0301 ^ 0x5A3C));
}

std::string all_findings(const ProbeResult& r) {
    std::string s;
    // Evidence and meaning are joined with ": ", which lets a case match text that runs across
    // both, such as "dummy 0 after 6 address bits: a 93C46".
    for (const ProbeFinding& f : r.findings) s += f.evidence + ": " + f.meaning + "\n";
    return s;
}

TEST_F(Probe, TellsWhatIsInTheSocket) {
    enum Fill { blank, pattern };
    struct Case {
        const char* name;
        SimOptions sim;
        Fill fill;
        bool write_test;
        ProbePresence presence;
        // 0 where no width was found, as with an empty socket or DO stuck low.
        int bits;
        // Index of the part, 0 for the 93C46 up to 4 for the 93C86, or -1 where the probe must not
        // name one.
        int suggested;
        const char* says; // in some finding
    };
    auto part = [](int p) {
        SimOptions o = in_socket(p);
        // A known cycle length, so that the write test's finding can be matched with its number,
        // "took 7 busy polls".
        o.busy_polls = 7;
        return o;
    };
    // Starts from part(p) and lets the closure change single options, so a faulty chip differs
    // from the plain one just in what its case names.
    auto with = [&](int p, auto set) {
        SimOptions o = part(p);
        set(o);
        return o;
    };
    using P = ProbePresence;
    // A width of 8 or 10 bits fits two parts. If the halves read alike the smaller is suggested: a
    // blank 93C66 gives 1, and 2 once the write test has told the halves apart. Byte organisation
    // adds an address bit, 6 to 7 on a 93C46, and a DO one clock late gives the same 7, so those
    // cases expect -1.
    const Case cases[] = {
        {"93C46", part(0), pattern, false, P::chip, 6, 0, "dummy 0 after 6 address bits: a 93C46"},
        {"93C56", part(1), pattern, false, P::chip, 8, 1,
         "read alike for every w: a 93C56, or a 93C66 whose halves are equal (a blank chip is "
         "one)"},
        {"93C66", part(2), pattern, false, P::chip, 8, 2, "a 93C66: its two halves are distinct"},
        {"blank 93C66", part(2), blank, false, P::chip, 8, 1, "a blank chip is one"},
        {"93C76", part(3), pattern, false, P::chip, 10, 3, "a 93C76, or a 93C86 whose halves"},
        {"93C86", part(4), pattern, false, P::chip, 10, 4, "a 93C86: its two halves are distinct"},
        {"93C86 with a write test", part(4), pattern, true, P::chip, 10, 4,
         "writes are taken; the write cycle took 7 busy polls"},
        // A blank chip's halves are alike; a write to the upper half tells.
        {"blank 93C66, write test", part(2), blank, true, P::chip, 8, 2,
         "writing word 0080 left word 0000 as it was: a 93C66"},
        {"blank 93C76, write test", part(3), blank, true, P::chip, 10, 3,
         "writing word 0200 changed word 0000 as well: a 93C76: its top address bit is not "
         "decoded"},
        {"empty socket", with(0, [](SimOptions& o) { o.empty_socket = true; }), blank, true,
         P::no_chip, 0, -1, "no chip (an empty socket, no chip, or a wrong pin-out)"},
        {"DO stuck low", with(0, [](SimOptions& o) { o.do_stuck_low = true; }), pattern, true,
         P::stuck_low, 0, -1, "DO stuck low, or the chip has no power"},
        {"write-protected", with(0, [](SimOptions& o) { o.write_protected = true; }), pattern, true,
         P::chip, 6, 0, "writes are not taken: a write-protected chip"},
        {"stuck data bit", with(1, [](SimOptions& o) { o.stuck_bit = 4, o.stuck_level = true; }),
         pattern, true, P::chip, 8, 1, "data bit 4 reads 1 whatever is written"},
        {"x8 93C46", with(0, [](SimOptions& o) { o.org8 = true; }), pattern, false, P::chip, 7, -1,
         "the last address bit picks"},
        {"blank x8 93C86", with(4, [](SimOptions& o) { o.org8 = true; }), blank, false, P::chip, 11,
         -1, "an 8-bit chip whose byte pairs are equal (a blank chip is one), or a 16-bit"},
        {"blank x8 93C56, write test", with(1, [](SimOptions& o) { o.org8 = true; }), blank, true,
         P::chip, 9, -1, "after an 8-bit write of 0x00: a chip strapped for 8-bit organisation"},
        {"late DO 93C46", with(0, [](SimOptions& o) { o.late_do = true; }), pattern, false, P::chip,
         7, -1,
         "a 93C46 strapped for 8-bit organisation (ORG low), or a 93C46 whose DO answers one "
         "clock late"},
        {"late DO 93C66, write test", with(2, [](SimOptions& o) { o.late_do = true; }), pattern,
         true, P::chip, 9, -1, "the 8-bit write was not taken: a 16-bit chip whose DO answers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        insert(c.sim);
        if (c.fill == pattern) fill_pattern(*sim);
        // Taken after the fill and before the probe, so that the comparison below shows whether
        // the write test put back what it changed.
        const std::vector<uint16_t> before = cells();
        const ProbeResult r = probe_chip(screen_socket(), {true, c.write_test});
        const std::string found = all_findings(r);
        SCOPED_TRACE(found);
        EXPECT_EQ(r.presence, c.presence);
        EXPECT_EQ(r.address_bits, c.bits);
        EXPECT_EQ(r.suggested_type, c.suggested) << r.suggestion;
        EXPECT_NE(found.find(c.says), std::string::npos) << c.says;

        // Every probe: the driver's line rules, bounded, the chip deselected
        // and write-disabled, its contents as they were.
        EXPECT_EQ(wire->broken_rule(), "");
        // The longest: 1024 pairs of byte reads of 22 clocks on an 11-bit chip.
        EXPECT_LE(clocks(), 2u * 1024 * 22 + 2 * 19 + 8 * 30);
        // Bit 0 of the data register is CS; low means the chip is left deselected.
        EXPECT_EQ(port_shadow & 0x01, 0);
        EXPECT_FALSE(sim->write_enabled());
        EXPECT_EQ(cells(), before);
        const std::string story = wire->story();
        // EWDS is the start bit, opcode 00 and an address that begins with 00, here zeros
        // throughout. Its length must fit the chip: 6 zeros for a 93C46 in words. Where no width
        // was found the probe is expected to send 11, the width of a 93C86 in bytes.
        const std::string ewds = "[100" + std::string(size_t(c.bits ? c.bits : 11), '0') + "]";
        EXPECT_EQ(story.substr(story.size() - ewds.size()), ewds) << "ends with EWDS";
        // "[101" is the start bit and opcode 01 of a WRITE. It must be missing also when a write
        // test was asked for but no chip answered, hence the second condition.
        EXPECT_EQ(story.find("[101") != std::string::npos, c.write_test && c.bits)
            << "writes only when asked";
    }
}

TEST_F(Probe, WriteTestMeasuresTheCycleAndEndsEachWriteWithEwds) {
    SimOptions o = in_socket(0);
    o.busy_polls = 25;
    insert(o);
    // Word 0 is the one this write test uses; a known value makes the exact bits on the wire
    // predictable.
    sim->set_word(0, 0x1234);
    const ProbeResult r = probe_chip(screen_socket(), {false, true});
    EXPECT_TRUE(r.write_tested);
    EXPECT_TRUE(r.writes_taken);
    EXPECT_EQ(r.write_polls, 25u);
    EXPECT_EQ(sim->word(0), 0x1234);
    // Each write: EWEN, WRITE, CS low for the cycle, the ready polls with CS
    // high again, then EWDS straight on.
    const std::string s = wire->story();
    // 25 busy answers and then the one that reads ready, so one more than write_polls.
    const std::string polls(26, 'r');
    // EWEN is 100 11 0000. The WRITE is 101, address 000000 and 1110110111001011 = 0xEDCB, the
    // complement of 0x1234, so each data bit has to change.
    EXPECT_NE(s.find("[100110000][1010000001110110111001011][" + polls + "100000000]"),
              std::string::npos)
        << s;
    // The second WRITE carries 0001001000110100 = 0x1234 and restores the word. It has its own
    // EWEN, because the first write already ended with EWDS.
    EXPECT_NE(s.find("[100110000][1010000000001001000110100][" + polls + "100000000]"),
              std::string::npos)
        << s;
}

TEST_F(Probe, PresenceOnlyIsTwoScansAndEwds) {
    insert(in_socket(0));
    fill_pattern(*sim);
    const ProbeResult r = probe_chip(screen_socket(), {false, false});
    EXPECT_EQ(r.address_bits, 6);
    // DO sampled with CS low, once after CS rose, then after every clock until
    // the dummy 0 on the sixth address bit.
    const std::string scan = "r[r1r1r0r" + std::string("0r0r0r0r0r0r") + "]";
    // The second scan must repeat the first exactly, as a single one could be a glitch. The
    // closing EWDS is clocked without a status read, so it shows digits alone.
    EXPECT_EQ(wire->story(), scan + scan + "[100000000]");
}

// Holds DO low on one status read, counted from the first: a glitch or a
// loose contact.
struct Glitch : PortDevice {
    PortDevice* inner;
    // reads is raised before it is compared, so the first read is number 1 and a low_at of 0
    // stands for no glitch.
    unsigned low_at, reads = 0;
    Glitch(PortDevice* next, unsigned at) : inner(next), low_at(at) {}
    void write(uint16_t port, uint8_t value) override { inner->write(port, value); }
    uint8_t read(uint16_t port) override {
        const uint8_t v = inner->read(port);
        // Bit 4 of the status register carries DO; the other status bits pass through as the
        // simulator gave them.
        return ++reads == low_at ? uint8_t(v & ~0x10) : v;
    }
};

TEST_F(Probe, AnswersNoChipGivesAreContradictions) {
    struct Case {
        const char* name;
        SimOptions sim;
        unsigned glitch_at; // 0: none
        const char* says;
    };
    const SimOptions plain = in_socket(0);
    SimOptions both = plain; // strapped for bytes and late: one clock more again
    both.part = 4;
    // 10 address bits, one more for bytes and one more for the late DO make the 12 that the last
    // case expects.
    both.org8 = both.late_do = true;
    // A scan of a 93C46 reads DO 11 times: deselected, ready, 3 head clocks, 6 address clocks.
    const Case cases[] = {
        {"low on the head", plain, 3, "DO fell on clock 1 of the READ, before its address"},
        {"second scan differs", plain, 11 + 7,
         "the dummy 0 came after 6 address bits, then after 2"},
        {"12 address bits", both, 0, "dummy 0 after 12 address bits: no chip takes 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        insert(c.sim);
        // Wraps the simulator and not the wire, so in the glitch cases the probe's accesses are
        // missing from the wire's log.
        Glitch glitch(sim.get(), c.glitch_at);
        if (c.glitch_at) port_attach(&glitch);
        const ProbeResult r = probe_chip(screen_socket(), {true, true});
        EXPECT_EQ(r.presence, ProbePresence::contradictory);
        EXPECT_NE(all_findings(r).find(c.says), std::string::npos) << all_findings(r);
        EXPECT_EQ(r.suggested_type, -1);
        EXPECT_FALSE(r.write_tested) << "no write on a chip that is not understood";
        EXPECT_FALSE(sim->write_enabled());
        // The glitch lives for one round of the loop, so the port is led away from it before it
        // goes. The checks above are EXPECTs, which let a failing case still reach this line.
        port_attach(wire.get());
    }
}

TEST_F(Probe, TypeAgainstWhatTheChipAnswers) {
    struct Case {
        int socket;
        // A plain function pointer; the lambdas below convert to it because they capture nothing.
        SimOptions (*tweak)(SimOptions);
        int type;
        const char* why; // empty: allowed
    };
    auto same = [](SimOptions o) { return o; };
    auto empty = [](SimOptions o) {
        o.empty_socket = true;
        return o;
    };
    auto low = [](SimOptions o) {
        o.do_stuck_low = true;
        return o;
    };
    auto x8 = [](SimOptions o) {
        o.org8 = true;
        return o;
    };
    const Case cases[] = {
        {0, same, 0, ""},
        {1, same, 2, ""}, // the width alone cannot tell the pair apart
        {2, same, 1, ""},
        {4, same, 3, ""},
        {0, same, 4, "the chip answers with 6 address bits (a 93C46), not 10 as a 93C86 would"},
        {4, same, 0,
         "the chip answers with 10 address bits (a 93C76 or 93C86), not 6 as a 93C46 would"},
        {0, empty, 0,
         "DO high on every clock, no dummy 0 within 16 address bits: no chip (an empty socket, "
         "no chip, or a wrong pin-out)"},
        {0, low, 0,
         "DO low with the chip deselected and on every clock after it was selected: DO stuck "
         "low, or the chip has no power"},
        {0, x8, 0,
         "the chip answers with 7 address bits, not 6 as a 93C46 would: strapped for 8-bit "
         "organisation, or DO one clock late"},
    };
    for (const Case& c : cases) {
        insert(c.tweak(in_socket(c.socket)));
        SCOPED_TRACE("socket " + std::to_string(c.socket) + ", type " + std::to_string(c.type));
        std::string why;
        const bool allowed = probe_allows(probe_chip(screen_socket(), {false, false}), c.type, why);
        // An empty reason and permission go together: a refusal without a text, or a text beside a
        // permission, fails here.
        EXPECT_EQ(allowed, std::string(c.why).empty());
        EXPECT_EQ(why, c.why);
        // Checking a type against the socket must not write to the chip.
        EXPECT_EQ(wire->story().find("[101"), std::string::npos);
    }
}
} // namespace

namespace {
// A chip reads on into the next word only where a run read in one READ
// matches the same words read singly, and the run is not all alike.
TEST_F(Probe, SequentialReadIsCheckedOnlyWhenAsked) {
    struct Case {
        const char* name;
        int part;
        bool org8, patterned, one_word;
        bool sequential_ok;
    };
    const Case cases[] = {
        {"93C46", 0, false, true, false, true},
        {"93C86", 4, false, true, false, true},
        {"x8 93C66", 2, true, true, false, true},
        {"blank 93C56: words alike prove nothing", 1, false, false, false, false},
        {"a chip that does not read on", 0, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions o = in_socket(c.part);
        o.org8 = c.org8;
        insert(o);
        if (c.patterned) fill_pattern(*sim);
        // One address bit more in bytes: a 93C66 takes 8 in words and 9 in bytes.
        const unsigned a = device_address_bits[c.part] + (c.org8 ? 1u : 0u);
        // The clocks of a READ of one word: 3 of head, the address, then the data. A 93C46 in
        // words gives 3 + 6 + 16 = 25, a 93C66 in bytes 3 + 9 + 8 = 20. It sits in front of the
        // wire, so the line rules are checked in that case too.
        OneWordReader one_word(wire.get(), 3 + a + (c.org8 ? 8 : 16));
        if (c.one_word) port_attach(&one_word);
        // The same chip is probed twice through the same device, so a difference between the two
        // results comes from the third flag.
        EXPECT_FALSE(probe_chip(screen_socket(), {false, false}).sequential_ok) << "not asked";
        const ProbeResult r = probe_chip(screen_socket(), {false, false, true});
        EXPECT_EQ(r.presence, ProbePresence::chip);
        EXPECT_EQ(r.sequential_ok, c.sequential_ok);
        EXPECT_EQ(wire->broken_rule(), "");
    }
}
} // namespace
