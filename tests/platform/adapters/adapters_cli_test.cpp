// The command line on each adapter, as typed: options, attach, probe,
// passes and detach all on the adapter's fake.
#include "cli/cli.h"
#include "cli/command_line.h"
#include "platform/lines.h"
#include "state/state.h"
#include "tests/support/command_line_run.h"
#include "tests/support/fake_ch341a.h"
#include "tests/support/fake_ftdi.h"
#include "tests/support/fake_gpio.h"
#include "tests/support/quick_sim.h"
#include "tests/support/scratch_dir.h"
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>

namespace {
// The command line runs inside the test's own process, so state_reset() follows every run here to
// keep one command's settings out of the next. The result is held in r first and returned
// unchanged.
CliResult run(std::vector<std::string> args) {
    CliResult r = run_cli(std::move(args));
    state_reset();
    return r;
}

// A fake adapter and the simulated chip behind it, as --port names it.
struct Bench {
    const char* port;
    // Puts a new fake in this adapter's slot and returns its chip. The reference holds until the
    // same bench is installed again or TearDown() empties the slot.
    std::function<SimProgrammer&(const SimOptions&)> install;
};

// One slot for each kind of adapter, at namespace scope so that the captureless lambdas below can
// fill it and a test can set a fault on the fake afterwards. Fakes of different kinds may stand at
// the same time, as the four-socket test needs.
std::unique_ptr<FakeCh341a> ch341a;
std::unique_ptr<FakeGpio> gpio;
std::unique_ptr<FakeFtdi> ftdi;

// The order matters: tests use the index, 0 for the CH341A and 2 for the FTDI, and the four-socket
// test finds bench k at socket k + 2.
const Bench benches[] = {
    {"ch341a",
     [](const SimOptions& o) -> SimProgrammer& {
         // The reset must come before make_unique. In a plain assignment the new fake would be
         // built while the old one still stood, and the old one, destroyed last, would put back
         // its own findings over the new one.
         ch341a.reset(); // a fake puts back what it found when it goes
         return (ch341a = std::make_unique<FakeCh341a>(o))->chip;
     }},
    {"gpio:gpiochip0:8,11,10,9",
     [](const SimOptions& o) -> SimProgrammer& {
         gpio.reset(); // a fake puts back what it found when it goes
         return (gpio = std::make_unique<FakeGpio>(o))->chip;
     }},
    {"ftdi:FT1",
     [](const SimOptions& o) -> SimProgrammer& {
         ftdi.reset(); // a fake puts back what it found when it goes
         return (ftdi = std::make_unique<FakeFtdi>(o))->chip;
     }},
};

struct AdaptersCli : ::testing::Test {
    ScratchDir scratch{"adapters-cli"};
    std::string path(const char* name) const { return (scratch.path / name).string(); }
    void TearDown() override {
        ch341a.reset();
        gpio.reset();
        ftdi.reset();
    }
};

TEST_F(AdaptersCli, WriteReadAndVerifyAChip) {
    std::string image(256, '\0');
    // 7 is odd, so the 256 bytes take every value once, and a shifted or swapped byte shows up as
    // a difference.
    for (size_t i = 0; i < image.size(); ++i) image[i] = char(i * 7 + 1);
    std::ofstream(path("in.bin"), std::ios::binary) << image;
    for (const Bench& b : benches) {
        SCOPED_TRACE(b.port);
        SimProgrammer& chip = b.install(quick_sim(1, 4));
        const std::string port = std::string("--port=") + b.port;
        CliResult r = run({"write", port, "-t", "93C56", path("in.bin")});
        EXPECT_EQ(r.status, 0) << r.err;
        // Words lie in the file low byte first. Bytes 254 and 255 are 0xF3 and 0xFA, so word 0x7F
        // is 0xFAF3. The uint8_t casts keep a negative char from spreading its sign into the high
        // byte.
        EXPECT_EQ(chip.word(0x7F), uint16_t(uint8_t(image[254]) | uint8_t(image[255]) << 8));
        r = run({"read", port, "-t", "93C56", "--trace", path("read.vcd"), path("out.bin")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_text(path("out.bin")), image);
        EXPECT_NE(read_text(path("read.vcd")).find("$enddefinitions"), std::string::npos);
        r = run({"verify", port, "-t", "93C56", path("in.bin")});
        EXPECT_EQ(r.status, 0) << r.err;
        // Word 5 came from bytes 10 and 11, 0x47 and 0x4E, so zero is a real difference. A
        // mismatch gives status 1, apart from the 2 of an adapter that cannot be opened.
        chip.set_word(5, 0);
        r = run({"verify", port, "-t", "93C56", path("in.bin")});
        EXPECT_EQ(r.status, 1) << r.err;
    }
}

// What the probe says of the socket does not depend on the adapter.
TEST_F(AdaptersCli, ProbeTellsTheSocketOnEveryAdapter) {
    struct Case {
        const char* what;
        std::function<void(SimOptions&)> apply;
        int status;
    } cases[] = {
        {"93C66", [](SimOptions& o) { o.part = 2; }, 0},
        {"empty socket", [](SimOptions& o) { o.empty_socket = true; }, 3},
        {"DO stuck low", [](SimOptions& o) { o.do_stuck_low = true; }, 3},
    };
    for (const Case& c : cases) {
        // Options start afresh for every case, so an empty socket does not carry over into the
        // stuck DO case.
        SimOptions o = quick_sim();
        c.apply(o);
        std::string on_port;
        for (const Bench& b : benches) {
            SCOPED_TRACE(std::string(c.what) + " on " + b.port);
            b.install(o);
            CliResult r = run({"probe", std::string("--port=") + b.port});
            EXPECT_EQ(r.status, c.status) << r.err;
            // The first bench's output becomes the reference, so the comparison below tells
            // something from the second bench on.
            if (on_port.empty()) on_port = r.out;
            EXPECT_EQ(r.out, on_port);
        }
    }
}

// An adapter that cannot be had: one line, exit status 2, nothing made.
TEST_F(AdaptersCli, AnAdapterThatCannotBeHadIsOneLineAndStatus2) {
    struct Case {
        const char* port;
        std::function<void()> install;
        const char* line;
    } cases[] = {
        {"--port=ch341a", [] { ch341a = std::make_unique<FakeCh341a>(quick_sim(), 0); },
         "wirelark: ch341a: no CH341A (USB 1a86:5512) is attached\n"},
        {"--port=gpio",
         [] {
             gpio = std::make_unique<FakeGpio>(quick_sim());
             gpio->busy_lines = {8};
         },
         "wirelark: gpio: /dev/gpiochip0: lines 8,11,10,9: one is in use (by a kernel driver "
         "such as SPI, or another program)\n"},
        {"--port=ftdi:X", [] { ftdi = std::make_unique<FakeFtdi>(quick_sim()); },
         "wirelark: ftdi:X: no FTDI chip with that serial is attached\n"},
        {"--port=ch341a:two", [] {},
         "wirelark: --port=ch341a:two: not a number of the CH341A (0 the first)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        // The install lambdas here do not empty the slots and the last one installs nothing, so
        // the fake of the case before is taken down by hand.
        TearDown();
        c.install();
        CliResult r =
            run({"read", c.port, "-t", "93C46", "--trace", path("t.vcd"), path("out.bin")});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.line);
        // The cases share these two file names, so a file made by one case would also fail those
        // after it.
        EXPECT_FALSE(std::filesystem::exists(path("out.bin")));
        EXPECT_FALSE(std::filesystem::exists(path("t.vcd")));
    }
}

TEST_F(AdaptersCli, AnAdapterUnpluggedMidPassFailsTheRun) {
    SimProgrammer& chip = benches[0].install(quick_sim(4, 4));
    (void)chip;
    // The count is of the fake's transfers, those of the open included, so it must be high enough
    // to let the open through and low enough to fall within the 1024 words of a 93C86.
    ch341a->unplug_at = 60;
    CliResult r = run({"read", "--port=ch341a", "-t", "93C86", path("out.bin")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("wirelark: ch341a: the CH341A was unplugged\n"), std::string::npos)
        << r.err;
}
} // namespace

namespace {
// Four sockets, one on each fake and one on the simulator, a chip each; an
// adapter unplugged in the middle of its pass fails its own socket alone.
TEST_F(AdaptersCli, FourSocketsOneOnEachAdapterOneUnpluggedMidPass) {
    struct Case {
        const char* name;
        int unplugged; // the bench unplugged, -1 none
        // The exit status of the whole run: one failed socket makes it 2 even though the other
        // three finish.
        int status;
    };
    const Case cases[] = {{"all pass", -1, 0},
                          {"the CH341A unplugged mid-pass", 0, 2},
                          {"the FTDI unplugged mid-pass", 2, 2}};
    std::string image(256, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = char(i * 5 + 3);
    std::ofstream(path("in.bin"), std::ios::binary) << image;
    // The last word of the file: bytes 0xF9 and 0xFE make 0xFEF9. Finding it in a chip shows that
    // the write got to the end.
    const uint16_t last = uint16_t(uint8_t(image[254]) | uint8_t(image[255]) << 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SimProgrammer*> chips;
        // New fakes for every case also clear the unplug_at set by the case before. The pointers
        // follow the order of benches and hold until the next round.
        for (const Bench& b : benches) chips.push_back(&b.install(quick_sim(1, 4)));
        // The two numbers are in different units: transfers on the CH341A, writes on the FTDI.
        if (c.unplugged == 0) ch341a->unplug_at = 1700;
        if (c.unplugged == 2) ftdi->unplug_at = 300;
        // The simulator is named first and so becomes socket 1, which moves the benches to sockets
        // 2 to 4.
        std::vector<std::string> args = {"write", "-t", "93C56", "--busy=4", "--port=sim"};
        for (const Bench& b : benches) args.push_back(std::string("--port=") + b.port);
        args.push_back(path("in.bin"));
        const CliResult r = run(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (size_t k = 0; k < std::size(benches); ++k) {
            const std::string label = "socket " + std::to_string(k + 2) + "  ";
            const size_t at = r.out.find(label);
            ASSERT_NE(at, std::string::npos) << r.out;
            // If the report's last line had no newline, find() would give npos and substr() would
            // simply run to the end of the text.
            const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
            // With -1 no k matches, so every bench must then report a full write.
            if (int(k) == c.unplugged) {
                EXPECT_NE(line.find("did not finish"), std::string::npos) << line;
            } else {
                EXPECT_EQ(line, label + "write 93C56: 128 words written, all 128 verified");
                EXPECT_EQ(chips[k]->word(0x7F), last);
            }
        }
        EXPECT_NE(r.out.find("socket 1  write 93C56: 128 words written, all 128 verified"),
                  std::string::npos)
            << r.out;
    }
}
} // namespace

namespace {
// Two CH341As, a fake and a chip each: the one unplugged mid-pass fails
// alone; the other's chip holds the file.
TEST_F(AdaptersCli, TwoCh341asOneUnpluggedMidPass) {
    std::string image(128, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = char(i * 3 + 1);
    std::ofstream(path("in.bin"), std::ios::binary) << image;
    // Local fakes, because the ch341a slot holds just one. The order of construction numbers them,
    // first as ch341a:0 and second as ch341a:1, and they are destroyed in reverse, so each puts
    // back what it found.
    FakeCh341a first(quick_sim(0, 4)), second(quick_sim(0, 4));
    second.unplug_at = 400;
    const CliResult r =
        run({"write", "-t", "93C46", "--port=ch341a:0", "--port=ch341a:1", path("in.bin")});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("socket 1  write 93C46: 64 words written, all 64 verified"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("socket 2  the port failed: "), std::string::npos) << r.out;
    EXPECT_EQ(first.chip.word(63), uint16_t(uint8_t(image[126]) | uint8_t(image[127]) << 8));
}
} // namespace
