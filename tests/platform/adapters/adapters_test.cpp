// Each adapter with its fake behind the call seam: the program's passes and
// probe run on it as they run on the printer port, whatever the simulated
// chip does, and its failures come out as one line or as a port failure.
#include "platform/adapters/adapters.h"
#include "platform/adapters/ch341a.h"
#include "platform/adapters/ftdi_lines.h"
#include "platform/adapters/gpio_lines.h"
#include "platform/lines.h"
#include "platform/mw_opcodes.h"
#include "platform/trace.h"
#include "programmer/microwire.h"
#include "programmer/passes.h"
#include "programmer/probe.h"
#include "state/state.h"
#include "tests/support/fake_ch341a.h"
#include "tests/support/fake_ftdi.h"
#include "tests/support/fake_gpio.h"
#include "tests/support/program_test.h"
#include "tests/support/scratch_dir.h"
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>

namespace {
struct Rig {
    virtual ~Rig() = default;
    virtual SimProgrammer& chip() = 0;
    virtual std::unique_ptr<AdapterLines> open(std::string& error) = 0;
};

struct Ch341aRig : Rig {
    FakeCh341a fake;
    explicit Ch341aRig(const SimOptions& o) : fake(o) {}
    SimProgrammer& chip() override { return fake.chip; }
    std::unique_ptr<AdapterLines> open(std::string& error) override {
        return Ch341aLines::open(0, 1, error);
    }
};

struct GpioRig : Rig {
    FakeGpio fake;
    explicit GpioRig(const SimOptions& o) : fake(o) {}
    SimProgrammer& chip() override { return fake.chip; }
    std::unique_ptr<AdapterLines> open(std::string& error) override {
        return GpioLines::open("gpiochip0", {}, 1, error);
    }
};

struct FtdiRig : Rig {
    FakeFtdi fake;
    explicit FtdiRig(const SimOptions& o) : fake(o) {}
    SimProgrammer& chip() override { return fake.chip; }
    std::unique_ptr<AdapterLines> open(std::string& error) override {
        return FtdiLines::open("", 1, error);
    }
};

struct Kind {
    const char* name;
    std::function<std::unique_ptr<Rig>(const SimOptions&)> make;
};
const Kind kinds[] = {
    {"ch341a", [](const SimOptions& o) { return std::make_unique<Ch341aRig>(o); }},
    {"gpio", [](const SimOptions& o) { return std::make_unique<GpioRig>(o); }},
    {"ftdi", [](const SimOptions& o) { return std::make_unique<FtdiRig>(o); }},
};

// What a session does with a chip: the probe (with its test write), a
// program, a verify and a read back, told in one text to compare.
std::string session(int type, ProgramTest& t) {
    std::ostringstream out;
    device_type = uint8_t(type);
    ProbeSettings ps;
    ps.write_test = true;
    const ProbeResult p = probe_chip(screen_socket(), ps);
    out << "probe " << int(p.presence) << " bits " << p.address_bits << " odd " << p.odd_width
        << " type " << p.suggested_type << " taken " << p.writes_taken << " polls " << p.write_polls
        << "\n";
    for (unsigned w = 0; w < 1024; ++w) t.set_image_word(w, uint16_t(w * 0x9E37u + 0x1234u));
    out << "program " << program_all() << " end " << int(screen_socket().outcome.kind) << "@"
        << screen_socket().outcome.at << "\n";
    out << "verify " << verify_all() << "\n";
    std::fill(t.image.begin(), t.image.end(), 0);
    read_all();
    out << "read";
    for (unsigned w = 0; w < 1024; ++w) out << ' ' << t.image_word(w);
    out << "\nerase " << erase_all() << " blank " << blank_check_all() << "\n";
    return out.str();
}

struct Setting {
    const char* name;
    int type; // the type the program is set to
    std::function<void(SimOptions&)> apply;
};
const Setting settings[] = {
    {"93C46", 0, [](SimOptions&) {}},
    {"93C86", 4, [](SimOptions& o) { o.part = 4; }},
    {"empty socket", 0, [](SimOptions& o) { o.empty_socket = true; }},
    {"DO stuck low", 0, [](SimOptions& o) { o.do_stuck_low = true; }},
    {"late DO", 0, [](SimOptions& o) { o.late_do = true; }},
    {"8-bit", 0, [](SimOptions& o) { o.org8 = true; }},
    {"write-protected", 0, [](SimOptions& o) { o.write_protected = true; }},
    {"long busy", 0, [](SimOptions& o) { o.busy_polls = 700; }},
    {"stuck data bit", 0, [](SimOptions& o) { o.stuck_bit = 3, o.stuck_level = true; }},
    {"other type in the socket", 1, [](SimOptions& o) { o.part = 3; }},
};

// A fault apply sets in the middle of a read: the pass ends as a port
// failure, the adapter says error once, and the verify after it sends
// nothing (sent counts what the fake was sent).
template <class Fake>
void fault_mid_pass(Fake& fake, std::unique_ptr<AdapterLines> lines, const std::string& open_error,
                    unsigned Fake::*sent, int type, const std::function<void(Fake&)>& apply,
                    const char* error) {
    ASSERT_TRUE(lines) << open_error;
    screen_socket().attach(lines.get());
    screen_socket().clear_failure();
    apply(fake);
    device_type = uint8_t(type);
    read_all();
    EXPECT_EQ(screen_socket().outcome.kind, PassEnd::port_failed);
    EXPECT_TRUE(screen_socket().port_failed());
    EXPECT_EQ(lines->io_error(), error);
    const unsigned before = fake.*sent;
    verify_all();
    EXPECT_EQ(fake.*sent, before);
    screen_socket().attach(nullptr);
}

struct Adapters : ProgramTest {
    void TearDown() override {
        screen_socket().attach(nullptr);
        ProgramTest::TearDown();
    }
};

TEST_F(Adapters, EverySimulatorSettingRunsAsOnThePrinterPort) {
    for (const Setting& s : settings) {
        SimOptions o = quick_sim(0, 5);
        s.apply(o);
        std::string expected;
        {
            SimProgrammer port(o);
            port_attach(&port);
            expected = session(s.type, *this);
            port_attach(nullptr);
        }
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(k.name) + ", " + s.name);
            auto rig = k.make(o);
            std::string error;
            auto lines = rig->open(error);
            ASSERT_TRUE(lines) << error;
            screen_socket().attach(lines.get());
            screen_socket().clear_failure();
            EXPECT_EQ(session(s.type, *this), expected);
            EXPECT_FALSE(screen_socket().port_failed());
            EXPECT_EQ(lines->io_error(), "");
            screen_socket().attach(nullptr);
        }
    }
}

// The passes that only read take READ frames a batch a flush on the USB
// adapters; the hook still sees each word in order, a stop ends the pass at
// its word, and what they find is what the printer port finds.
std::vector<uint16_t> hook_calls;
uint16_t stop_after = 0;
bool record_progress(uint16_t done) {
    hook_calls.push_back(done);
    return done != stop_after;
}

TEST_F(Adapters, ReadPassesInBatchesStopAtAWordAndFindWhatThePortFinds) {
    const SimOptions o = quick_sim(4);
    auto fill = [&](SimProgrammer& chip) {
        for (unsigned w = 0; w < 1024; ++w) chip.set_word(w, uint16_t(w * 0x9E37u + 1));
        for (unsigned w : {3u, 130u, 199u, 200u, 700u, 1023u}) chip.set_word(w, uint16_t(~w));
    };
    for (unsigned w = 0; w < 1024; ++w) set_image_word(w, uint16_t(w * 0x9E37u + 1));
    device_type = 4;
    struct Run {
        std::vector<WordDifference> found;
        uint16_t done;
        PassOutcome end;
        std::vector<uint16_t> calls;
    };
    // The whole compare, and one stopped after word 200 (word 199 differs,
    // word 200 too, and neither is at a batch's end).
    auto passes = [&] {
        std::vector<Run> runs;
        for (uint16_t stop : {uint16_t(0), uint16_t(200)}) {
            hook_calls.clear();
            stop_after = stop;
            screen_socket().progress = record_progress;
            Run r;
            r.done = compare_all(screen_socket(), r.found);
            r.end = screen_socket().outcome;
            r.calls = hook_calls;
            screen_socket().progress = nullptr;
            runs.push_back(r);
        }
        return runs;
    };
    std::vector<Run> expected;
    {
        SimProgrammer port(o);
        fill(port);
        port_attach(&port);
        expected = passes();
        port_attach(nullptr);
    }
    ASSERT_EQ(expected[0].found.size(), 6u);
    ASSERT_EQ(expected[1].done, 200);
    ASSERT_EQ(expected[1].found.size(), 3u) << "words 3, 130 and 199";
    ASSERT_EQ(expected[1].end.kind, PassEnd::stopped);
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        auto rig = k.make(o);
        fill(rig->chip());
        std::string error;
        auto lines = rig->open(error);
        ASSERT_TRUE(lines) << error;
        screen_socket().attach(lines.get());
        const std::vector<Run> got = passes();
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].done, expected[i].done);
            EXPECT_EQ(got[i].end.kind, expected[i].end.kind);
            EXPECT_EQ(got[i].end.at, expected[i].end.at);
            EXPECT_EQ(got[i].calls, expected[i].calls) << "once a word, in order";
            ASSERT_EQ(got[i].found.size(), expected[i].found.size());
            for (size_t d = 0; d < got[i].found.size(); ++d) {
                EXPECT_EQ(got[i].found[d].word, expected[i].found[d].word);
                EXPECT_EQ(got[i].found[d].chip, expected[i].found[d].chip);
            }
        }
        EXPECT_EQ(verify_all(), 3);
        EXPECT_FALSE(rig->chip().write_enabled());
        EXPECT_EQ(rig->chip().word(200), uint16_t(~200u)) << "reading wrote nothing";
        screen_socket().attach(nullptr);
    }
}

// On the modelled clock, where a poll sees the chip as it stands at that
// moment: once the write cycle is known, the ready wait's polls span the
// next one, so a write is one round trip (the EWDS goes ahead with it).
TEST_F(Adapters, Ch341aWriteCostsOneRoundTripOnceItsCycleIsKnown) {
    SimOptions o = quick_sim(0, 3000); // 3 ms in modelled microseconds
    FakeCh341a fake(o);
    fake.round_trip_us = 1000;
    fake.us_per_byte = 1.6;
    fake.polls_in_time = true;
    std::string error;
    auto lines = Ch341aLines::open(0, 1, error);
    ASSERT_TRUE(lines) << error;
    screen_socket().attach(lines.get());
    state_reset();
    std::vector<unsigned> trips;
    for (uint16_t w = 0; w < 12; ++w) {
        const unsigned before = fake.round_trips;
        ASSERT_EQ(mw_write(w, uint16_t(w * 0x1111u ^ 0x8001u)), 0) << w;
        trips.push_back(fake.round_trips - before);
    }
    // The first polls at once, then over the slowest cycle; the next few
    // learn the round trip before the wait that they could not see.
    EXPECT_GE(trips[0], 2u);
    for (size_t w = 3; w < trips.size(); ++w) EXPECT_EQ(trips[w], 1u) << w;
    screen_socket().attach(nullptr);
    lines.reset();
    for (uint16_t w = 0; w < 12; ++w) EXPECT_EQ(fake.chip.word(w), uint16_t(w * 0x1111u ^ 0x8001u));
    EXPECT_FALSE(fake.chip.write_enabled());
}

// The lines in a VCD as the printer port's trace tells them: "[" "]" CS,
// DI at each SK rise, "^" "v" DO.
std::string trace_story(const std::string& path) {
    std::ifstream in(path);
    std::string line, story;
    bool body = false, dumpvars = false;
    char di = 'x';
    while (std::getline(in, line)) {
        if (!body) {
            body = line == "$enddefinitions $end";
            continue;
        }
        if (line == "$dumpvars") dumpvars = true;
        if (line == "$end") dumpvars = false;
        if (dumpvars || line.size() != 2 || line[0] == '#') continue;
        if (line[1] == 'c') story += line[0] == '1' ? "[" : "]";
        if (line[1] == 'd') di = line[0];
        if (line[1] == 'o') story += line[0] == '1' ? "^" : "v";
        if (line[1] == 'k' && line[0] == '1') story += di;
    }
    return story;
}

// The instructions run on the rig's lines traced to a VCD at path: what the
// trace tells.
std::string traced(Rig& rig, const std::string& path, const std::function<void()>& instructions) {
    std::string error;
    auto lines = rig.open(error);
    if (!lines) {
        ADD_FAILURE() << error;
        return "";
    }
    auto trace = TraceLines::open(lines.get(), path, error);
    if (!trace) {
        ADD_FAILURE() << error;
        return "";
    }
    screen_socket().attach(trace.get());
    state_reset();
    instructions();
    screen_socket().attach(nullptr);
    trace->close();
    EXPECT_EQ(trace->io_error(), "");
    return trace_story(path);
}

TEST_F(Adapters, EveryAdapterIsTracedAtTheLineLevel) {
    ScratchDir scratch("adapter-trace");
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        auto rig = k.make(quick_sim(0, 3));
        rig->chip().set_word(0x25, 0xA55A);
        const std::string story =
            traced(*rig, (scratch.path / (std::string(k.name) + ".vcd")).string(), [] {
                EXPECT_EQ(mw_read(0x25), 0xA55A);
                EXPECT_EQ(mw_write(2, 0x0F0F), 0);
            });
        EXPECT_EQ(rig->chip().word(2), 0x0F0F);
        // As the printer port's trace of the same instructions reads.
        EXPECT_EQ(story, "[110100101"
                         "1^1v1^1v11^1v1^1v1^1v1^11v1^1v]"
                         "[100110000][1010000100000111100001111][^100000000]");
    }
}

// Words written ahead are drawn as they went, once their polls are back:
// each WRITE behind its EWEN, in order.
TEST_F(Adapters, WritesAheadAreTracedInOrder) {
    ScratchDir scratch("adapter-trace-ahead");
    auto bits = [](unsigned v, unsigned n) {
        std::string b;
        for (unsigned i = n; i-- > 0;) b += v >> i & 1 ? '1' : '0';
        return b;
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        auto rig = k.make(quick_sim(0, 3));
        const std::vector<WordDifference> words = {{5, 0, 0x1234}, {6, 0, 0x4321}, {9, 0, 0xBEEF}};
        const std::string story =
            traced(*rig, (scratch.path / (std::string(k.name) + ".vcd")).string(),
                   [&] { EXPECT_EQ(program_changed(screen_socket(), words), 3); });
        for (const WordDifference& d : words) EXPECT_EQ(rig->chip().word(d.word), d.image);
        size_t at = 0;
        for (const WordDifference& d : words) {
            at = story.find("[100110000][101" + bits(d.word, 6) + bits(d.image, 16) + "]", at);
            EXPECT_NE(at, std::string::npos) << d.word << " in " << story;
        }
    }
}

// Set-up failures: one line, nothing left claimed or open.
TEST(Ch341a, OpenFailsWithOneLine) {
    struct Case {
        const char* what;
        std::function<void(FakeCh341a&)> apply;
        unsigned index;
        const char* line;
    } cases[] = {
        {"none attached", [](FakeCh341a& f) { f.devices = 0; }, 0,
         "ch341a: no CH341A (USB 1a86:5512) is attached"},
        {"index past the last", [](FakeCh341a&) {}, 1,
         "ch341a:1: there is no such CH341A (1 attached, numbered from 0)"},
        {"no USB", [](FakeCh341a& f) { f.init_error = LIBUSB_ERROR_NO_MEM; }, 0,
         "ch341a: cannot use USB: LIBUSB_ERROR_NO_MEM"},
        {"permission", [](FakeCh341a& f) { f.open_error = LIBUSB_ERROR_ACCESS; }, 0,
         "ch341a:0 (USB bus 3 device 10): permission denied (a udev rule gives access: "
         "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1a86\", ATTR{idProduct}==\"5512\", "
         "MODE=\"0660\", GROUP=\"plugdev\"; see the manual page)"},
        {"kernel driver that stays",
         [](FakeCh341a& f) { f.kernel_driver = true, f.detach_error = LIBUSB_ERROR_ACCESS; }, 0,
         "ch341a:0 (USB bus 3 device 10): claimed by a kernel driver (unbind it, or unload "
         "its module, first)"},
        {"claimed elsewhere", [](FakeCh341a& f) { f.claim_error = LIBUSB_ERROR_BUSY; }, 0,
         "ch341a:0 (USB bus 3 device 10): in use by another program or a kernel driver"},
        {"no bulk endpoints", [](FakeCh341a& f) { f.no_bulk_endpoints = true; }, 0,
         "ch341a:0 (USB bus 3 device 10): not a CH341A in its 5512 mode (no bulk endpoints)"},
        {"unplugged at once", [](FakeCh341a& f) { f.unplug_at = 1; }, 0,
         "ch341a:0 (USB bus 3 device 10): does not take commands: LIBUSB_ERROR_NO_DEVICE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeCh341a fake(quick_sim());
        c.apply(fake);
        std::string error;
        EXPECT_FALSE(Ch341aLines::open(c.index, 1, error));
        EXPECT_EQ(error, c.line);
        EXPECT_FALSE(fake.claimed);
        EXPECT_TRUE(fake.exited);
    }
}

TEST(Ch341a, TheSecondOneIsTakenByItsNumber) {
    FakeCh341a fake(quick_sim(), 2);
    std::string error;
    auto lines = Ch341aLines::open(1, 1, error);
    ASSERT_TRUE(lines) << error;
    std::vector<std::string> listed;
    ch341a_list(listed);
    EXPECT_EQ(listed, (std::vector<std::string>{"ch341a:0  CH341A at USB bus 3 device 10",
                                                "ch341a:1  CH341A at USB bus 3 device 11"}));
    lines.reset();
    EXPECT_FALSE(fake.claimed);
    EXPECT_TRUE(fake.closed);
}

// What --list-ports prints: the simulator, then each adapter attached (this
// machine's own GPIO chips and printer ports are left out of the check).
TEST(ListPorts, NamesEachAdapterAsPortTakesIt) {
    FakeCh341a ch341a(quick_sim(), 2);
    FakeFtdi ftdi(quick_sim(), {{0x6014, "FT1"}, {0x6011, ""}});
    std::vector<std::string> listed;
    for (const std::string& line : adapter_list())
        if (line.rfind("gpio:", 0) != 0 && line.rfind("/dev/parport", 0) != 0)
            listed.push_back(line);
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "sim  the simulated programmer",
                          "ch341a:0  CH341A at USB bus 3 device 10",
                          "ch341a:1  CH341A at USB bus 3 device 11",
                          "ftdi:FT1  FT232H",
                          "ftdi  FT4232H (serial unreadable: permission?)",
                      }));
}

// --bit-delay stretches every minimum phase: the CH341A's delay sub-commands
// and the GPIO lines' waits add up to the same count of phases times it.
TEST(BitDelay, ScalesEveryPhaseOnTheAdapter) {
    auto waited = [](const char* kind, unsigned delay) {
        std::unique_ptr<FakeCh341a> ch341a;
        std::unique_ptr<FakeGpio> gpio;
        std::unique_ptr<AdapterLines> lines; // goes before its fake
        std::string error;
        if (std::string(kind) == "ch341a") {
            ch341a = std::make_unique<FakeCh341a>(quick_sim());
            lines = Ch341aLines::open(0, delay, error);
        } else {
            gpio = std::make_unique<FakeGpio>(quick_sim());
            lines = GpioLines::open("", {}, delay, error);
        }
        EXPECT_TRUE(lines) << error;
        if (!lines) return 0.0;
        screen_socket().attach(lines.get());
        state_reset();
        mw_read(0x25);
        EXPECT_EQ(mw_write(3, 0x1234), 0);
        screen_socket().attach(nullptr);
        return ch341a ? ch341a->now_us : gpio->now_us;
    };
    for (const char* kind : {"ch341a", "gpio"}) {
        SCOPED_TRACE(kind);
        const double one = waited(kind, 1);
        // READ, EWEN, WRITE, EWDS: SK high for each of 25 + 9 + 25 + 9
        // clocks, SK low between the clocks of a frame, CS low before EWEN,
        // before WRITE and in the ready wait.
        EXPECT_EQ(one, 68 + 64 + 3);
        EXPECT_EQ(waited(kind, 100), 100 * one);
        EXPECT_EQ(waited(kind, 1000), 1000 * one);
    }
}

// A read of word 0x25 of a 93C46 is one transfer out, its answers queued:
// every packet whole, closed by its end mark.
TEST(Ch341a, AFrameIsOneTransferOut) {
    FakeCh341a fake(quick_sim());
    fake.chip.set_word(0x25, 0xA55A);
    std::string error;
    auto lines = Ch341aLines::open(0, 1, error);
    ASSERT_TRUE(lines) << error;
    screen_socket().attach(lines.get());
    state_reset();
    const unsigned before = fake.out_transfers;
    EXPECT_EQ(mw_read(0x25), 0xA55A);
    EXPECT_EQ(fake.out_transfers - before, 1u);
    EXPECT_EQ(fake.packet_errors, std::vector<uint8_t>{});
    EXPECT_EQ(fake.direction, ch341a_cs | ch341a_sk | ch341a_di);
    screen_socket().attach(nullptr);
}

// A kernel driver bound to the CH341A is let go for the run and given the
// device back at the close.
TEST(Ch341a, AKernelDriverIsLetGoAndGivenBack) {
    FakeCh341a fake(quick_sim());
    fake.kernel_driver = true;
    fake.chip.set_word(0x25, 0xA55A);
    std::string error;
    auto lines = Ch341aLines::open(0, 1, error);
    ASSERT_TRUE(lines) << error;
    EXPECT_TRUE(fake.claimed);
    EXPECT_FALSE(fake.kernel_driver);
    screen_socket().attach(lines.get());
    state_reset();
    EXPECT_EQ(mw_read(0x25), 0xA55A);
    screen_socket().attach(nullptr);
    lines.reset();
    EXPECT_FALSE(fake.claimed);
    EXPECT_TRUE(fake.kernel_driver);
}

// The pins' latch holds what another program left, CS high among them: the
// open clears it before it makes the pins outputs, so CS never rises, and the
// close leaves every line low.
TEST(Ch341a, OpenAndCloseNeverRaiseCs) {
    FakeCh341a fake(quick_sim());
    std::string error;
    auto lines = Ch341aLines::open(0, 1, error);
    ASSERT_TRUE(lines) << error;
    EXPECT_EQ(fake.cs_rises, 0u);
    EXPECT_EQ(fake.outputs & fake.direction, 0);
    lines.reset();
    EXPECT_EQ(fake.cs_rises, 0u);
    EXPECT_EQ(fake.outputs & fake.direction, 0);
}

// A fault in the middle of a pass: the pass ends as a port failure, the
// adapter says what happened once, and sends nothing more.
TEST_F(Adapters, Ch341aFaultMidPassIsAPortFailure) {
    struct Case {
        const char* what;
        std::function<void(FakeCh341a&)> apply;
        const char* error;
    } cases[] = {
        {"transfer fails", [](FakeCh341a& f) { f.fail_at = f.transfers + 40; },
         "ch341a: a transfer failed"},
        {"unplugged", [](FakeCh341a& f) { f.unplug_at = f.transfers + 40; },
         "ch341a: the CH341A was unplugged"},
        {"short answer", [](FakeCh341a& f) { f.short_at = f.in_transfers + 20; },
         "ch341a: a short transfer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeCh341a fake(quick_sim());
        std::string error;
        fault_mid_pass(fake, Ch341aLines::open(0, 1, error), error, &FakeCh341a::transfers, 0,
                       c.apply, c.error);
    }
    screen_socket().clear_failure();
}
// A fault in the middle of a write on an adapter that still answers: the
// pass ends as a port failure, and the chip is left deselected and
// write-disabled, so that a WRITE without EWEN changes nothing. An
// interrupted line ioctl is made again.
std::function<void()> at_word_3;
bool arm_at_word_3(uint16_t done) {
    if (done == 3) at_word_3();
    return true;
}

TEST_F(Adapters, AFaultMidWriteLeavesTheChipDeselectedAndWriteDisabled) {
    struct Case {
        int kind; // in kinds
        const char* what;
        std::function<void(Rig&)> arm; // as word 3's write begins
        bool fails = true;
    };
    auto ch341a = [](std::function<void(FakeCh341a&)> f) {
        return [f](Rig& r) { f(static_cast<Ch341aRig&>(r).fake); };
    };
    auto gpio = [](std::function<void(FakeGpio&)> f) {
        return [f](Rig& r) { f(static_cast<GpioRig&>(r).fake); };
    };
    auto ftdi = [](std::function<void(FakeFtdi&)> f) {
        return [f](Rig& r) { f(static_cast<FtdiRig&>(r).fake); };
    };
    const Case cases[] = {
        {0, "a transfer fails",
         ch341a([](FakeCh341a& f) { f.answer_fails_at = f.in_transfers + 1; })},
        {0, "a transfer times out", ch341a([](FakeCh341a& f) {
             f.answer_fails_at = f.in_transfers + 1;
             f.answer_fault = LIBUSB_TRANSFER_TIMED_OUT;
         })},
        {0, "a short transfer", ch341a([](FakeCh341a& f) { f.short_at = f.in_transfers + 1; })},
        {1, "setting the lines fails", gpio([](FakeGpio& f) { f.fail_at = f.ioctls + 40; })},
        {1, "reading DO fails", gpio([](FakeGpio& f) { f.fail_get_at = f.gets + 1; })},
        {1, "an ioctl interrupted", gpio([](FakeGpio& f) { f.eintr_at = f.ioctls + 40; }), false},
        {2, "a read fails", ftdi([](FakeFtdi& f) { f.fail_read_at = f.reads + 1; })},
        {2, "the chip stops answering", ftdi([](FakeFtdi& f) { f.short_read_at = f.reads + 1; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kinds[c.kind].name) + ", " + c.what);
        auto rig = kinds[c.kind].make(quick_sim(0, 50));
        SimProgrammer& chip = rig->chip();
        chip.fill(0xFFFF);
        std::string error;
        auto lines = rig->open(error);
        ASSERT_TRUE(lines) << error;
        screen_socket().attach(lines.get());
        screen_socket().clear_failure();
        device_type = 0;
        for (unsigned w = 0; w < 64; ++w) set_image_word(w, uint16_t(w * 0x0101u));
        at_word_3 = [&] { c.arm(*rig); };
        screen_socket().progress = arm_at_word_3;
        program_all();
        screen_socket().progress = nullptr;
        EXPECT_EQ(screen_socket().outcome.kind, c.fails ? PassEnd::port_failed : PassEnd::complete);
        EXPECT_EQ(chip.word(63), c.fails ? 0xFFFF : 0x3F3F);
        EXPECT_FALSE(chip.write_enabled());
        EXPECT_EQ(chip.read(adapter_data_register) & (adapter_cs | adapter_sk), 0)
            << "CS and SK low";
        // A WRITE of word 10 without EWEN, the chip driven from the printer port.
        screen_socket().attach(nullptr);
        port_attach(&chip);
        port_shadow = idle_data;
        mw_head(screen_socket(), mw_op_write);
        mw_field(screen_socket(), 10, 6);
        mw_field(screen_socket(), 0x1234, 16);
        mw_ready_wait(screen_socket());
        mw_deselect(screen_socket());
        mw_run_queued(screen_socket());
        EXPECT_EQ(chip.word(10), c.fails ? 0xFFFF : 0x0A0A);
        port_attach(nullptr);
    }
    screen_socket().clear_failure();
}

TEST(Gpio, PortArgumentNamesTheChipAndTheLines) {
    struct Case {
        const char* arg;
        const char* chip;
        GpioPins pins;
        const char* error;
    } cases[] = {
        {"", "", {8, 11, 10, 9}, ""},
        {"gpiochip4", "gpiochip4", {8, 11, 10, 9}, ""},
        {"17,27,22,23", "", {17, 27, 22, 23}, ""},
        {"/dev/gpiochip1:1,2,3,4", "/dev/gpiochip1", {1, 2, 3, 4}, ""},
        {"1,2,3",
         "",
         {},
         "--port=gpio:1,2,3: the lines are CS,SK,DI,DO, four line numbers of the chip"},
        {"1,2,3,x",
         "",
         {},
         "--port=gpio:1,2,3,x: the lines are CS,SK,DI,DO, four line numbers of the chip"},
        {"1,2,3,4,5",
         "",
         {},
         "--port=gpio:1,2,3,4,5: the lines are CS,SK,DI,DO, four line numbers of the chip"},
        {"0:5,6,5,7", "", {}, "--port=gpio:0:5,6,5,7: line 5 is named twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        std::string chip, error;
        GpioPins pins;
        EXPECT_EQ(gpio_parse(c.arg, chip, pins, error), !*c.error);
        EXPECT_EQ(error, c.error);
        if (*c.error) continue;
        EXPECT_EQ(chip, c.chip);
        EXPECT_EQ((std::vector<unsigned>{pins.cs, pins.sk, pins.di, pins.dout}),
                  (std::vector<unsigned>{c.pins.cs, c.pins.sk, c.pins.di, c.pins.dout}));
    }
}

TEST(Gpio, OpenFailsWithOneLine) {
    struct Case {
        const char* what;
        std::function<void(FakeGpio&)> apply;
        const char* chip;
        GpioPins pins;
        const char* line;
    } cases[] = {
        {"no such chip",
         [](FakeGpio&) {},
         "gpiochip3",
         {},
         "gpio: /dev/gpiochip3: no such GPIO chip"},
        {"permission",
         [](FakeGpio& f) { f.open_errno = EACCES; },
         "0",
         {},
         "gpio: /dev/gpiochip0: permission denied (the GPIO chips belong to group gpio; add your "
         "user to that group and log in again)"},
        {"line held by SPI",
         [](FakeGpio& f) { f.busy_lines = {10}; },
         "",
         {},
         "gpio: /dev/gpiochip0: lines 8,11,10,9: one is in use (by a kernel driver such as SPI, "
         "or another program)"},
        {"line past the chip",
         [](FakeGpio&) {},
         "",
         {1, 2, 3, 60},
         "gpio: /dev/gpiochip0: lines 1,2,3,60: not lines of this chip"},
        {"old kernel",
         [](FakeGpio& f) { f.v1_kernel = true; },
         "",
         {},
         "gpio: /dev/gpiochip0: not a GPIO chip (or the kernel has no GPIO v2 ioctls)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeGpio fake(quick_sim());
        c.apply(fake);
        std::string error;
        EXPECT_FALSE(GpioLines::open(c.chip, c.pins, 1, error));
        EXPECT_EQ(error, c.line);
        EXPECT_FALSE(fake.requested);
    }
}

TEST(Gpio, TheLinesAreRequestedInOrderAndLeftLow) {
    FakeGpio fake(quick_sim());
    std::string error;
    auto lines = GpioLines::open("", {17, 27, 22, 23}, 1, error);
    ASSERT_TRUE(lines) << error;
    EXPECT_EQ(fake.request_error, "");
    EXPECT_EQ((std::vector<unsigned>(fake.offsets, fake.offsets + 4)),
              (std::vector<unsigned>{17, 27, 22, 23}));
    lines->set(true, false, true);
    lines.reset();
    EXPECT_TRUE(fake.released);
    EXPECT_EQ(fake.last_set, 0u); // CS went low again: the chip is in reset
}

// A fall of SK and the next bit's DI go out in one ioctl: no SET changes DI
// alone right after one that lowered SK, and the chip still takes every bit.
TEST_F(Adapters, GpioSendsAFallOfSkWithTheNextDi) {
    FakeGpio fake(quick_sim());
    fake.chip.set_word(0x25, 0xA5C3);
    std::string error;
    auto lines = GpioLines::open("", {}, 1, error);
    ASSERT_TRUE(lines) << error;
    screen_socket().attach(lines.get());
    struct Case {
        const char* what;
        std::function<void()> run;
        unsigned ioctls; // one a line change and a sample: 77 and 138
    } cases[] = {
        {"READ of 0x25", [] { EXPECT_EQ(mw_read(0x25), 0xA5C3); }, 69},
        {"write of 0x1234 to word 3", [] { EXPECT_EQ(mw_write(3, 0x1234), 0); }, 98},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.sets.clear();
        const unsigned before = fake.ioctls;
        c.run();
        EXPECT_EQ(fake.ioctls - before, c.ioctls);
        for (size_t i = 2; i < fake.sets.size(); ++i) {
            const unsigned a = fake.sets[i - 2], b = fake.sets[i - 1], n = fake.sets[i];
            const bool sk_fell = (a & 2) && !(b & 2), di_alone = (n ^ b) == 4;
            EXPECT_FALSE(sk_fell && di_alone) << i;
        }
    }
    EXPECT_EQ(fake.chip.word(3), 0x1234);
    screen_socket().attach(nullptr);
}

TEST_F(Adapters, GpioFaultMidPassIsAPortFailure) {
    struct Case {
        const char* what;
        std::function<void(FakeGpio&)> apply;
        const char* error;
    } cases[] = {
        {"ioctl fails", [](FakeGpio& f) { f.fail_at = f.ioctls + 300; },
         "gpio: /dev/gpiochip0: setting the lines failed: Input/output error"},
        {"chip gone", [](FakeGpio& f) { f.unplug_at = f.ioctls + 299; },
         "gpio: /dev/gpiochip0: reading DO failed: No such device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeGpio fake(quick_sim());
        std::string error;
        fault_mid_pass(fake, GpioLines::open("", {}, 1, error), error, &FakeGpio::ioctls, 0,
                       c.apply, c.error);
    }
    screen_socket().clear_failure();
}
TEST(Ftdi, OpenFailsWithOneLine) {
    using Chips = std::vector<FakeFtdi::Chip>;
    struct Case {
        const char* what;
        Chips chips;
        std::function<void(FakeFtdi&)> apply;
        const char* serial;
        const char* line;
    } cases[] = {
        {"none attached",
         {},
         [](FakeFtdi&) {},
         "",
         "ftdi: no FT232H, FT2232H or FT4232H (USB 0403:6014, 6010, 6011) is attached"},
        {"two, none named",
         {{0x6014, "A"}, {0x6010, "B"}},
         [](FakeFtdi&) {},
         "",
         "ftdi: 2 FTDI chips are attached: name one, --port=ftdi:SERIAL (see --list-ports)"},
        {"serial not there",
         {{0x6014, "A"}},
         [](FakeFtdi&) {},
         "Z",
         "ftdi:Z: no FTDI chip with that serial is attached"},
        {"permission",
         {{0x6014, "A"}},
         [](FakeFtdi& f) { f.open_error = -4; },
         "",
         "ftdi:A (FT232H): cannot open (permission denied? a udev rule gives access: "
         "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"0403\", MODE=\"0660\", GROUP=\"plugdev\"; see "
         "the manual page)"},
        {"kernel driver",
         {{0x6011, "Q"}},
         [](FakeFtdi& f) { f.open_error = -5; },
         "Q",
         "ftdi:Q (FT4232H): claimed by a kernel driver or in use by another program"},
        {"no MPSSE",
         {{0x6014, "A"}},
         [](FakeFtdi& f) { f.no_mpsse = true; },
         "",
         "ftdi:A (FT232H): the MPSSE does not answer"},
        {"unplugged at once",
         {{0x6014, "A"}},
         [](FakeFtdi& f) { f.unplug_at = 1; },
         "",
         "ftdi:A (FT232H): the MPSSE does not answer"},
        {"an FT2232D",
         {{0x6010, "D", false}},
         [](FakeFtdi&) {},
         "",
         "ftdi:D: an FT2232C or FT2232D, not an FT2232H: its MPSSE lacks the H series' commands"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFtdi fake(quick_sim(), c.chips);
        c.apply(fake);
        std::string error;
        EXPECT_FALSE(FtdiLines::open(c.serial, 1, error));
        EXPECT_EQ(error, c.line);
        EXPECT_FALSE(fake.opened);
        EXPECT_EQ(fake.lists_out, 0u);
    }
}

// Interface A in MPSSE mode at the 60 MHz clock, SK high for the bit delay;
// a read of a word is one write and one read.
// A clock faster than the bit delay's (--vcc): the MPSSE's divisor gives
// SK high as asked; the CH341A drops the delay sub-commands its own pace
// covers and rounds longer phases up to whole microseconds.
TEST_F(Adapters, APhaseFromTheSupplySetsTheClock) {
    for (unsigned ns : {250u, 500u, 2000u}) {
        SCOPED_TRACE(ns);
        {
            FakeFtdi fake(quick_sim());
            fake.chip.set_word(0x25, 0xA55A);
            std::string error;
            auto lines = FtdiLines::open("", 1, error);
            ASSERT_TRUE(lines) << error;
            lines->set_phase_ns(ns);
            EXPECT_DOUBLE_EQ(fake.sk_high_us(), ns / 1000.0);
            screen_socket().attach(lines.get());
            EXPECT_EQ(mw_read(0x25), 0xA55A);
            screen_socket().attach(nullptr);
        }
        FakeCh341a fake(quick_sim());
        fake.chip.set_word(0x25, 0xA55A);
        std::string error;
        auto lines = Ch341aLines::open(0, 1, error);
        ASSERT_TRUE(lines) << error;
        lines->set_phase_ns(ns);
        screen_socket().attach(lines.get());
        const double before = fake.now_us;
        EXPECT_EQ(mw_read(0x25), 0xA55A);
        // 25 clocks: SK high in each, SK low between them: 49 phases, each a
        // delay sub-command or none.
        EXPECT_EQ(fake.now_us - before, ns <= 750 ? 0.0 : 49.0 * ((ns + 999) / 1000));
        screen_socket().attach(nullptr);
    }
}

TEST(Ftdi, TheClockFollowsTheBitDelayAndAFrameIsOneWrite) {
    for (unsigned delay : {1u, 7u, 1000u}) {
        SCOPED_TRACE(delay);
        FakeFtdi fake(quick_sim(), {{0x6010, "B"}, {0x6014, "A"}});
        fake.chip.set_word(0x25, 0xA55A);
        std::string error;
        auto lines = FtdiLines::open("A", delay, error);
        ASSERT_TRUE(lines) << error;
        EXPECT_EQ(fake.interface, int(INTERFACE_A));
        EXPECT_DOUBLE_EQ(fake.sk_high_us(), double(delay));
        screen_socket().attach(lines.get());
        state_reset();
        const unsigned writes = fake.writes;
        EXPECT_EQ(mw_read(0x25), 0xA55A);
        EXPECT_EQ(fake.writes - writes, 1u);
        // The syncs before and after the set-up.
        EXPECT_EQ(fake.bad_commands, (std::vector<uint8_t>{0xAA, 0xAB}));
        screen_socket().attach(nullptr);
    }
}

// A sequential read of a 93C86 asks for 2048 bytes back, more than the
// engine holds: the frame goes in writes of 512 answers.
TEST_F(Adapters, FtdiLongFrameFitsTheEnginesBuffer) {
    FakeFtdi fake(quick_sim(4));
    for (unsigned w = 0; w < 1024; ++w) fake.chip.set_word(w, uint16_t(w * 0x3B1 + 7));
    std::string error;
    auto lines = FtdiLines::open("", 1, error);
    ASSERT_TRUE(lines) << error;
    screen_socket().attach(lines.get());
    device_type = 4;
    const unsigned writes = fake.writes;
    EXPECT_EQ(read_all_sequential(screen_socket()), 1024);
    EXPECT_EQ(screen_socket().outcome.kind, PassEnd::complete) << lines->io_error();
    EXPECT_EQ(fake.writes - writes, 5u); // 2048 answers and the head's
    for (unsigned w = 0; w < 1024; ++w) ASSERT_EQ(image_word(w), uint16_t(w * 0x3B1 + 7)) << w;
    screen_socket().attach(nullptr);
}

TEST_F(Adapters, FtdiFaultMidPassIsAPortFailure) {
    struct Case {
        const char* what;
        std::function<void(FakeFtdi&)> apply;
        const char* error;
    } cases[] = {
        {"write fails", [](FakeFtdi& f) { f.fail_write_at = f.writes + 4; },
         "ftdi:FT1 (FT232H): writing failed: the fake's error"},
        {"unplugged", [](FakeFtdi& f) { f.unplug_at = f.writes + 4; },
         "ftdi:FT1 (FT232H): writing failed: the fake's error"},
        {"short read", [](FakeFtdi& f) { f.short_read_at = f.reads + 4; },
         "ftdi:FT1 (FT232H): the chip stopped answering"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A 93C86: its read takes several flushes of READ frames.
        FakeFtdi fake(quick_sim(4));
        std::string error;
        fault_mid_pass(fake, FtdiLines::open("", 1, error), error, &FakeFtdi::writes, 4, c.apply,
                       c.error);
    }
    screen_socket().clear_failure();
}
} // namespace
