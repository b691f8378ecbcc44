#include "platform/sim/sim_programmer.h"
#include "tests/support/quick_sim.h"
#include "tests/support/scratch_dir.h"
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
// Drives the adapter's lines by hand, one register write per line change, and
// samples DO, independently of the driver.
struct Wire {
    SimProgrammer& sim;
    uint8_t latch = 0x3E;

    void set(uint8_t mask, bool on) {
        latch = on ? uint8_t(latch | mask) : uint8_t(latch & ~mask);
        sim.write(0x378, latch);
    }
    void cs(bool on) { set(0x01, on); }
    void clock(bool di) {
        set(0x80, di);
        set(0x40, true);
        set(0x40, false);
    }
    // '0' and '1' are clocked in; anything else is only for reading.
    void send(const std::string& bits) {
        for (char c : bits)
            if (c == '0' || c == '1') clock(c == '1');
    }
    bool dout() { return sim.read(0x379) & 0x10; }
    bool clock_in() {
        set(0x40, true);
        set(0x40, false);
        return dout();
    }
    uint16_t in16() {
        uint16_t v = 0;
        for (int i = 0; i < 16; ++i) v = uint16_t(v << 1 | clock_in());
        return v;
    }
    void frame(const std::string& bits) {
        cs(true);
        send(bits);
        cs(false);
    }
};

std::string bits(unsigned v, int n) {
    std::string s;
    for (int b = n - 1; b >= 0; --b) s += (v >> b & 1) ? '1' : '0';
    return s;
}

struct Part {
    int type;
    int a; // address bits
    unsigned words;
};
const Part parts[] = {{0, 6, 64}, {1, 8, 128}, {2, 8, 256}, {3, 10, 512}, {4, 10, 1024}};

std::string ewen(int a) { return "100" + bits(3u << (a - 2), a); }
std::string ewds(int a) { return "100" + bits(0, a); }
std::string eral(int a) { return "100" + bits(2u << (a - 2), a); }
std::string wral(int a, uint16_t v) { return "100" + bits(1u << (a - 2), a) + bits(v, 16); }
std::string write(int a, unsigned w, uint16_t v) { return "101" + bits(w, a) + bits(v, 16); }
std::string erase(int a, unsigned w) { return "111" + bits(w, a); }
std::string read(int a, unsigned w) { return "110" + bits(w, a); }

TEST(SimChip, EveryInstructionOnEveryPart) {
    for (const Part& p : parts) {
        SCOPED_TRACE("part " + std::to_string(p.type));
        SimProgrammer sim(quick_sim(p.type, 0));
        Wire wire{sim};
        ASSERT_EQ(sim.word_total(), p.words);
        const unsigned last = p.words - 1;

        // Power-up is write-disabled: WRITE, ERASE, WRAL and ERAL change nothing.
        sim.set_word(last, 0x0000);
        wire.frame(write(p.a, 3, 0x1234));
        wire.frame(erase(p.a, last));
        wire.frame(wral(p.a, 0x5555));
        wire.frame(eral(p.a));
        EXPECT_FALSE(sim.write_enabled());
        EXPECT_EQ(sim.word(3), 0xFFFF);
        EXPECT_EQ(sim.word(last), 0x0000);

        wire.frame(ewen(p.a));
        EXPECT_TRUE(sim.write_enabled());
        wire.frame(write(p.a, 3, 0x1234));
        wire.frame(write(p.a, last, 0xBEEF)); // WRITE replaces, no erase needed
        EXPECT_EQ(sim.word(3), 0x1234);
        EXPECT_EQ(sim.word(last), 0xBEEF);

        wire.cs(true);
        wire.send(read(p.a, last));
        EXPECT_FALSE(wire.dout()) << "dummy 0 after the last address bit";
        EXPECT_EQ(wire.in16(), 0xBEEF);
        EXPECT_EQ(wire.in16(), 0xFFFF) << "sequential read wraps to word 0";
        wire.cs(false);

        wire.frame(erase(p.a, 3));
        EXPECT_EQ(sim.word(3), 0xFFFF);
        wire.frame(wral(p.a, 0xA5C3));
        EXPECT_EQ(sim.word(0), 0xA5C3);
        EXPECT_EQ(sim.word(last), 0xA5C3);
        wire.frame(eral(p.a));
        EXPECT_EQ(sim.word(0), 0xFFFF);
        EXPECT_EQ(sim.word(last), 0xFFFF);

        wire.frame(ewds(p.a));
        EXPECT_FALSE(sim.write_enabled());
        wire.frame(write(p.a, 3, 0x1234));
        EXPECT_EQ(sim.word(3), 0xFFFF);
    }
}

TEST(SimChip, SequentialReadRunsOnIntoTheNextWords) {
    SimProgrammer sim(quick_sim(0, 0));
    Wire wire{sim};
    sim.set_word(0x25, 0xA55A);
    sim.set_word(0x26, 0x0001);
    sim.set_word(0x27, 0x8000);
    wire.cs(true);
    wire.send("000" + read(6, 0x25)); // leading zeros before the start bit are ignored
    EXPECT_EQ(wire.in16(), 0xA55A);
    EXPECT_EQ(wire.in16(), 0x0001);
    EXPECT_EQ(wire.in16(), 0x8000);
    wire.cs(false);
    EXPECT_TRUE(wire.dout()) << "DO floats once CS is low";
}

TEST(SimChip, FramesCutByCsAreDropped) {
    SimProgrammer sim(quick_sim(0, 0));
    Wire wire{sim};
    wire.frame(ewen(6));
    sim.set_word(3, 0x0000);

    wire.frame(write(6, 3, 0x1234).substr(0, 3 + 6 + 15)); // one data bit short
    EXPECT_EQ(sim.word(3), 0x0000);
    wire.frame(erase(6, 3).substr(0, 3 + 5)); // partial ERASE
    EXPECT_EQ(sim.word(3), 0x0000);
    wire.frame(eral(6).substr(0, 7));
    EXPECT_EQ(sim.word(3), 0x0000);
    EXPECT_FALSE(sim.busy());

    // The chip is back at the start bit: a whole frame works.
    wire.frame(write(6, 3, 0x1234));
    EXPECT_EQ(sim.word(3), 0x1234);
    // A cut EWDS leaves the chip enabled.
    wire.frame(ewds(6).substr(0, 5));
    EXPECT_TRUE(sim.write_enabled());
}

TEST(SimChip, BusyAfterProgrammingThenReady) {
    for (std::string op : {"write", "erase", "eral", "wral"}) {
        SCOPED_TRACE(op);
        SimProgrammer sim(quick_sim(0, 5));
        Wire wire{sim};
        wire.frame(ewen(6));
        EXPECT_FALSE(sim.busy()) << "EWEN has no cycle";
        std::string frame = op == "write"   ? write(6, 9, 0x0F0F)
                            : op == "erase" ? erase(6, 9)
                            : op == "eral"  ? eral(6)
                                            : wral(6, 0x0F0F);
        wire.frame(frame);
        EXPECT_TRUE(sim.busy());
        EXPECT_TRUE(wire.dout()) << "with CS low DO floats";
        wire.cs(true);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(sim.read(0x379), idle_status) << "poll " << i;
        EXPECT_EQ(sim.read(0x379), idle_status | 0x10);
        EXPECT_FALSE(sim.busy());
        // Still CS high after the ready status: the next start bit begins a frame.
        wire.send(ewds(6));
        wire.cs(false);
        EXPECT_FALSE(sim.write_enabled());
    }
}

TEST(SimChip, StartBitsWhileBusyAreIgnored) {
    SimProgrammer sim(quick_sim(0, 4));
    Wire wire{sim};
    wire.frame(ewen(6));
    wire.frame(write(6, 1, 0x1111));
    wire.frame(write(6, 2, 0x2222)); // chip busy: ignored
    wire.frame(ewds(6));             // ignored too
    EXPECT_EQ(sim.word(2), 0xFFFF);
    EXPECT_TRUE(sim.write_enabled());
    wire.cs(true);
    int busy_reads = 0;
    while (!wire.dout()) ++busy_reads;
    EXPECT_EQ(busy_reads, 4);
}

// Sequences the driver never makes but a careless host or a glitch could.
TEST(SimChip, OddSequencesOnTheWire) {
    SimProgrammer sim(quick_sim(0, 3));
    Wire wire{sim};
    wire.frame(ewen(6));

    // DI is taken on the rising edge only: flipping it while SK is high
    // changes nothing.
    wire.cs(true);
    for (char c : write(6, 7, 0x5AC3)) {
        const bool bit = c == '1';
        wire.set(0x80, bit);
        wire.set(0x40, true);
        wire.set(0x80, !bit);
        wire.set(0x40, false);
    }
    // Clocks after the sixteenth data bit, DI high as for a start bit, are
    // ignored; CS low starts the cycle with the word as sent.
    wire.send("1111");
    wire.cs(false);
    EXPECT_EQ(sim.word(7), 0x5AC3);
    EXPECT_TRUE(sim.busy());

    // A start bit while the chip is busy is no start bit: with CS held high,
    // the ready status comes after the busy polls and the chip takes the next
    // frame only then.
    wire.cs(true);
    wire.send(read(6, 7));
    int busy_reads = 0;
    while (!wire.dout() && busy_reads < 10) ++busy_reads;
    EXPECT_EQ(busy_reads, 3);
    wire.send(read(6, 7));
    EXPECT_EQ(wire.in16(), 0x5AC3);
    wire.cs(false);

    // A READ cut in the middle of its data: the next frame starts afresh.
    sim.set_word(8, 0x1234);
    wire.cs(true);
    wire.send(read(6, 7));
    for (int i = 0; i < 5; ++i) wire.clock_in();
    wire.cs(false);
    wire.cs(true);
    wire.send(read(6, 8));
    EXPECT_EQ(wire.in16(), 0x1234);
    wire.cs(false);
}

TEST(SimChip, AChipOfAnotherTypeCountsItsOwnAddressWidth) {
    SimProgrammer sim(quick_sim(4, 0)); // AT93C86, 10 address bits
    Wire wire{sim};
    wire.frame(ewen(6)); // nine bits: one short of the 93C86's EWEN, dropped
    EXPECT_FALSE(sim.write_enabled());

    for (unsigned w = 0; w < sim.word_total(); ++w) sim.set_word(w, uint16_t(w * 0x0101 ^ 0x5A3C));
    // A READ of word 0x25 framed for 6 bits: the chip takes four more address
    // bits from the first data clocks (DI still 1), drives its dummy 0 on the
    // fourth, and the rest are the top of word 0x25F.
    wire.cs(true);
    wire.send(read(6, 0x25));
    uint16_t got = wire.in16();
    wire.cs(false);
    EXPECT_EQ(got, uint16_t(0xE000 | sim.word(0x25F) >> 4));
}

TEST(SimAdapter, StatusLinesAndFaults) {
    {
        SimProgrammer sim(quick_sim(0, 0));
        EXPECT_EQ(sim.read(0x379), 0xDF) << "idle port, DO floating high";
        sim.write(0x378, 0x3E);
        EXPECT_EQ(sim.read(0x378), 0x3E) << "data register reads back its latch";
        EXPECT_EQ(sim.read(0x37A), 0xFF);
        EXPECT_EQ(sim.port_accesses(), 4u);
    }
    {
        SimOptions o = quick_sim(0, 0);
        o.empty_socket = true;
        SimProgrammer sim(o);
        Wire wire{sim};
        wire.frame(ewen(6));
        wire.frame(write(6, 0, 0x0000));
        EXPECT_EQ(sim.word(0), 0xFFFF);
        wire.cs(true);
        wire.send(read(6, 0));
        EXPECT_EQ(wire.in16(), 0xFFFF);
        EXPECT_EQ(sim.read(0x379), 0xDF);
    }
    {
        SimOptions o = quick_sim(0, 3);
        o.do_stuck_low = true;
        SimProgrammer sim(o);
        Wire wire{sim};
        EXPECT_EQ(sim.read(0x379), 0xCF);
        wire.frame(ewen(6));
        wire.frame(write(6, 0, 0x1234)); // the chip still takes the frame
        EXPECT_EQ(sim.word(0), 0x1234);
        wire.cs(true);
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(wire.dout());
        EXPECT_FALSE(sim.busy()) << "the chip's cycle ran out behind the stuck line";
    }
}

TEST(SimFaults, WriteProtectedChipTakesFramesButChangesNothing) {
    SimOptions o = quick_sim(1, 5);
    o.write_protected = true;
    SimProgrammer sim(o);
    Wire wire{sim};
    sim.set_word(3, 0x1234);
    wire.frame(ewen(8));
    for (const std::string& f : {write(8, 3, 0x0000), erase(8, 3), wral(8, 0), eral(8)}) {
        wire.frame(f);
        EXPECT_FALSE(sim.busy()) << f;
        wire.cs(true);
        EXPECT_TRUE(wire.dout()) << "no write cycle shows busy";
        wire.cs(false);
    }
    EXPECT_EQ(sim.word(3), 0x1234);
    wire.cs(true);
    wire.send(read(8, 3));
    EXPECT_EQ(wire.in16(), 0x1234) << "reads still work";
    wire.cs(false);
}

TEST(SimFaults, ChipStrappedForBytesOnEveryPart) {
    for (const Part& p : parts) {
        SCOPED_TRACE("part " + std::to_string(p.type));
        SimOptions o = quick_sim(p.type, 0);
        o.org8 = true;
        SimProgrammer sim(o);
        Wire wire{sim};
        const int a = p.a + 1;
        const unsigned last_byte = p.words * 2 - 1;

        // The 16-bit EWEN is one address bit short: dropped.
        wire.frame(ewen(p.a));
        EXPECT_FALSE(sim.write_enabled());
        wire.frame(ewen(a));
        EXPECT_TRUE(sim.write_enabled());

        // WRITE takes 8 data bits; byte 2w is the low half of word w.
        wire.frame("101" + bits(6, a) + bits(0x12, 8));
        wire.frame("101" + bits(7, a) + bits(0x34, 8));
        wire.frame("101" + bits(last_byte, a) + bits(0xA5, 8));
        EXPECT_EQ(sim.word(3), 0x3412);
        EXPECT_EQ(sim.word(p.words - 1), 0xA5FF);

        // READ: dummy 0 on the last address edge, then bytes in sequence,
        // wrapping at the end.
        wire.cs(true);
        wire.send(read(a, last_byte));
        EXPECT_FALSE(wire.dout());
        EXPECT_EQ(wire.in16(), 0xA5FF) << "byte at the end, then byte 0";
        wire.cs(false);
        wire.cs(true);
        wire.send(read(a, 6));
        EXPECT_EQ(wire.in16(), 0x1234) << "bytes 6 and 7, one after the other";
        wire.cs(false);

        wire.frame("100" + bits(1u << (a - 2), a) + bits(0x5A, 8)); // WRAL with a byte
        EXPECT_EQ(sim.word(0), 0x5A5A);
        wire.frame(eral(a));
        EXPECT_EQ(sim.word(p.words - 1), 0xFFFF);
    }
}

TEST(SimFaults, StuckDataBitShowsOnEveryReadNotInTheCells) {
    struct Case {
        int bit;
        bool level;
        uint16_t cell, seen;
    };
    const Case cases[] = {
        {0, true, 0x1234, 0x1235}, {15, false, 0x8001, 0x0001}, {7, false, 0x00FF, 0x007F},
        {9, true, 0x0000, 0x0200}, {9, true, 0x0200, 0x0200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("bit " + std::to_string(c.bit) + " level " + std::to_string(c.level));
        SimOptions o = quick_sim(0, 0);
        o.stuck_bit = c.bit;
        o.stuck_level = c.level;
        SimProgrammer sim(o);
        Wire wire{sim};
        sim.set_word(5, c.cell);
        sim.set_word(6, c.cell);
        wire.cs(true);
        wire.send(read(6, 5));
        EXPECT_EQ(wire.in16(), c.seen);
        EXPECT_EQ(wire.in16(), c.seen) << "sequential read too";
        wire.cs(false);
        EXPECT_EQ(sim.word(5), c.cell);
    }
}

TEST(SimFaults, LateDoShowsEveryBitOneClockLater) {
    SimOptions o = quick_sim(0, 2);
    o.late_do = true;
    SimProgrammer sim(o);
    Wire wire{sim};
    sim.set_word(0x25, 0xA55A);
    sim.set_word(0x26, 0x0001);
    wire.cs(true);
    wire.send(read(6, 0x25));
    EXPECT_TRUE(wire.dout()) << "no dummy 0 yet on the last address edge";
    EXPECT_FALSE(wire.clock_in()) << "the dummy 0, one clock late";
    EXPECT_EQ(wire.in16(), 0xA55A);
    EXPECT_EQ(wire.in16(), 0x0001);
    wire.cs(false);

    // A 16-bit read as the driver clocks it loses the last bit.
    wire.cs(true);
    wire.send(read(6, 0x25));
    EXPECT_EQ(wire.in16(), 0xA55A >> 1);
    wire.cs(false);

    // The busy status is no clocked output: it is not delayed.
    wire.frame(ewen(6));
    wire.frame(write(6, 1, 0x1111));
    wire.cs(true);
    EXPECT_FALSE(wire.dout());
    EXPECT_FALSE(wire.dout());
    EXPECT_TRUE(wire.dout());
    wire.cs(false);
    EXPECT_EQ(sim.word(1), 0x1111);
}

struct SimFile : ::testing::Test {
    ScratchDir scratch{"sim"};
    fs::path dir = scratch.path;
    SimOptions with_file(const fs::path& p, int part = 0) {
        SimOptions o = quick_sim(part, 0);
        o.contents_file = p.string();
        return o;
    }
};

TEST_F(SimFile, NewChipIsErasedAndWrittenThrough) {
    fs::path p = dir / "chip.bin";
    {
        SimProgrammer sim(with_file(p, 1));
        ASSERT_TRUE(sim.ok()) << sim.error();
        EXPECT_EQ(read_bytes(p), std::vector<uint8_t>(256, 0xFF));
        Wire wire{sim};
        wire.frame(ewen(8));
        wire.frame(write(8, 3, 0x1234));
        std::vector<uint8_t> bytes = read_bytes(p);
        EXPECT_EQ(bytes[6], 0x34);
        EXPECT_EQ(bytes[7], 0x12);
        wire.frame(wral(8, 0xA0B1));
        EXPECT_EQ(read_bytes(p)[255], 0xA0);
        sim.set_word(127, 0x0102);
        EXPECT_TRUE(sim.write_error().empty());
    }
    SimProgrammer again(with_file(p, 1));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again.word(0), 0xA0B1);
    EXPECT_EQ(again.word(127), 0x0102);
}

TEST_F(SimFile, UnusableFilesAreRefusedAndLeftAlone) {
    std::vector<uint8_t> image(128, 0x42);
    fs::path big = dir / "c86.bin";
    write_bytes(big, std::vector<uint8_t>(2048, 0x11));
    fs::path ok = dir / "c46.bin";
    write_bytes(ok, image);

    struct Case {
        fs::path path;
        int part;
        std::string says;
    };
    std::vector<Case> cases = {
        {big, 0, "holds 2048 bytes; an AT93C46 holds 128"},
        {ok, 4, "holds 128 bytes; an AT93C86 holds 2048"},
        {dir, 0, "Is a directory"},
        {"/dev/null", 0, "not a regular file"},
        {dir / "no" / "such" / "dir", 0, "No such file or directory"},
    };
    if (geteuid() != 0) {
        fs::path locked = dir / "locked.bin";
        write_bytes(locked, image);
        fs::permissions(locked, fs::perms::none);
        cases.push_back({locked, 0, "Permission denied"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        SimProgrammer sim(with_file(c.path, c.part));
        EXPECT_FALSE(sim.ok()) << c.path;
        EXPECT_NE(sim.error().find(c.says), std::string::npos) << sim.error();
        EXPECT_NE(sim.error().find(c.path.string()), std::string::npos) << sim.error();
        EXPECT_EQ(sim.word(0), 0xFFFF) << "runs on as a blank chip";
    }
    EXPECT_EQ(read_bytes(big), std::vector<uint8_t>(2048, 0x11));
    EXPECT_EQ(read_bytes(ok), image);

    // One file, one chip: a second simulator is turned away.
    SimProgrammer first(with_file(ok));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.word(5), 0x4242);
    SimProgrammer second(with_file(ok));
    EXPECT_FALSE(second.ok());
    EXPECT_NE(second.error().find("in use"), std::string::npos);
}
} // namespace

namespace {
// The address clocks until the dummy 0 of a READ; 0 when DO stays high.
int dummy_at(Wire& wire) {
    wire.cs(true);
    wire.send("110");
    int at = 0;
    for (int n = 1; n <= 16 && !at; ++n) {
        wire.clock(false);
        if (!wire.dout()) at = n;
    }
    wire.cs(false);
    return at;
}

struct SimSocket : SimFile {
    fs::path socket = dir / "socket";
    void put(const std::string& text) { std::ofstream(socket) << text; }
    SimOptions options() {
        SimOptions o = quick_sim(0, 0);
        o.socket_file = socket.string();
        return o;
    }
};

TEST_F(SimSocket, ChipsComeAndGoAsTheFileSays) {
    put("# the bench\n\nempty\n");
    SimProgrammer sim(options());
    ASSERT_TRUE(sim.ok()) << sim.error();
    Wire wire{sim};
    EXPECT_EQ(dummy_at(wire), 0);
    put("AT93C66\n");
    EXPECT_EQ(dummy_at(wire), 8);
    EXPECT_EQ(sim.word_total(), 256u);
    // Each chip its own: one with a file keeps what was written to it.
    const fs::path chip = dir / "chip.bin";
    put("93c46 " + chip.string() + "\n");
    EXPECT_EQ(dummy_at(wire), 6);
    wire.frame(ewen(6));
    wire.frame(write(6, 1, 0x1234));
    EXPECT_EQ(sim.word(1), 0x1234);
    put("");
    EXPECT_EQ(dummy_at(wire), 0) << "an empty file is an empty socket";
    put("93C86 x8 protected\n");
    EXPECT_EQ(dummy_at(wire), 11);
    wire.frame(ewen(11));
    wire.frame("101" + bits(0, 11) + bits(0x12, 8));
    EXPECT_EQ(sim.word(0), 0xFFFF) << "write-protected";
    // The chip file alone: the part its size holds, as it was left.
    put(chip.string());
    EXPECT_EQ(dummy_at(wire), 6);
    EXPECT_EQ(sim.word(1), 0x1234);
    EXPECT_FALSE(sim.write_enabled()) << "put in again, it powers up write-disabled";
    fs::remove(socket);
    EXPECT_EQ(dummy_at(wire), 0) << "a missing file is an empty socket";
    EXPECT_TRUE(sim.socket_error().empty()) << sim.socket_error();
}

TEST_F(SimSocket, TheChipChangesOnlyAsCsRises) {
    put("93C46\n");
    SimProgrammer sim(options());
    Wire wire{sim};
    wire.cs(true);
    wire.send("110");
    put("empty\n");
    wire.send("00000");
    wire.clock(false);
    EXPECT_FALSE(wire.dout()) << "the frame begun goes on with the chip it began with";
    wire.cs(false);
    EXPECT_EQ(dummy_at(wire), 0);
}

TEST_F(SimSocket, LinesThatSayNoChipAreRefused) {
    const struct {
        std::string text, says;
    } cases[] = {
        {"93C99\n", "no part holds"}, // a file name, then: none of that name
        {"x8\n", "no part named"},
        {"93C46 93C56\n", "'93C56' said twice"},
        {"93C46 a.bin b.bin\n", "'b.bin' said twice"},
        {"empty 93C46\n", "'empty' with a chip"},
        {"93C46 x8 x8\n", "'x8' said twice"},
    };
    write_bytes(dir / "93C99", std::vector<uint8_t>(100, 0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        if (text.rfind("93C99", 0) == 0) text = (dir / "93C99").string();
        put(text);
        SimProgrammer sim(options());
        EXPECT_FALSE(sim.ok());
        EXPECT_NE(sim.error().find(c.says), std::string::npos) << sim.error();
    }
    fs::remove(socket);
    SimProgrammer none(options());
    EXPECT_NE(none.error().find("No such file"), std::string::npos) << none.error();

    // Gone bad while running: an empty socket, and the first error kept.
    put("93C46\n");
    SimProgrammer sim(options());
    ASSERT_TRUE(sim.ok());
    Wire wire{sim};
    put("93C46 x8 x8\n");
    EXPECT_EQ(dummy_at(wire), 0);
    EXPECT_NE(sim.socket_error().find("'x8' said twice"), std::string::npos);
    put("93C46\n");
    EXPECT_EQ(dummy_at(wire), 6);
}
} // namespace
