// The screen's device commands on an adapter that goes away after a good
// Read: each shows "Port failure!" where its verdict would stand, none
// reaches the chip or changes the image, and once the adapter is back the
// next command opens it anew and works.
#include "commands/device_commands.h"
#include "platform/options.h"
#include "platform/ports.h"
#include "programmer/socket.h"
#include "state/state.h"
#include "tests/support/fake_ch341a.h"
#include "tests/support/fake_ftdi.h"
#include "tests/support/fake_gpio.h"
#include "tests/support/program_test.h"
#include "tests/support/recording_presenter.h"
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace port_gone_test {

struct Rig {
    virtual ~Rig() = default;
    virtual SimProgrammer& chip() = 0;
    virtual void unplug() = 0;
    virtual void plug() = 0;
};

// On a fake that is unplugged at the next call of the kind count counts.
template <class Fake, auto count>
struct RigOn : Rig {
    Fake fake{quick_sim(0, 5)};
    SimProgrammer& chip() override { return fake.chip; }
    void unplug() override { fake.unplug_at = fake.*count + 1; }
    void plug() override { fake.unplug_at = 0; }
};
using Ch341aRig = RigOn<FakeCh341a, &FakeCh341a::transfers>;
using FtdiRig = RigOn<FakeFtdi, &FakeFtdi::writes>;
using GpioRig = RigOn<FakeGpio, &FakeGpio::ioctls>;

struct Adapter {
    const char* port;
    std::function<std::unique_ptr<Rig>()> make;
};
const Adapter adapters[] = {
    {"ch341a", [] { return std::make_unique<Ch341aRig>(); }},
    {"ftdi", [] { return std::make_unique<FtdiRig>(); }},
    {"gpio", [] { return std::make_unique<GpioRig>(); }},
};

std::string pad(const std::string& s) { return s + std::string(29 - s.size(), ' '); }
const std::string blank(29, ' ');
const std::string failure = pad("  Port failure!"), hit = pad("     >> Hit Any Key <<");
const std::string another = pad(" >> Program another<Y/N> <<");

struct Command {
    const char* name;
    void (*run)();
    const char* keys; // the answer to its question, then the key that ends it
    std::vector<std::string> rows;
    int red_row; // where "Port failure!" starts, at column 3 unless Read's
};
const Command commands[] = {
    {"Read", cmd_read, " ", {blank, pad("   Reading......Port failure!"), blank, hit, blank}, 2},
    {"Blank check", cmd_blank, " ", {blank, pad("  Blank checking... "), failure, blank, hit}, 3},
    {"Erase",
     cmd_erase,
     "y ",
     {pad("   Erase?  <Y/N>"), pad("   Erasing..."), failure, blank, hit},
     3},
    {"Program", cmd_program, "yn", {blank, pad("  Programing..."), failure, blank, another}, 3},
    {"Auto", cmd_auto, "yn", {blank, pad("  Programing..."), failure, blank, another}, 3},
    {"Verify",
     cmd_verify,
     " ",
     {blank, pad("  Verifying..."), failure, blank, pad("     >>  Hit Any Key  <<")},
     3},
    {"Read again",
     cmd_read,
     " ",
     {blank, pad("   Reading......Port failure!"), blank, hit, blank},
     2},
};

struct PortGone : ProgramTest {
    RecordingPresenter p{22, 10, 29, 5}; // the dialog's interior

    void TearDown() override {
        screen_socket().attach(nullptr);
        detach_port_devices();
        ProgramTest::TearDown();
    }
    std::vector<std::string> dialog() const { return p.grab().rows; }
};

uint16_t pattern(unsigned w) { return uint16_t(0x2000 + w * 0x0301); }

TEST_F(PortGone, EveryCommandShowsPortFailureUntilTheAdapterIsBack) {
    for (const Adapter& a : adapters) {
        SCOPED_TRACE(a.port);
        auto rig = a.make();
        SimProgrammer& chip = rig->chip();
        for (unsigned w = 0; w < 64; ++w) chip.set_word(w, pattern(w));
        PlatformOptions o;
        o.port = a.port;
        ASSERT_TRUE(attach_port_devices(o));
        screen_socket().attach(opened_lines());
        cmd_read();
        EXPECT_TRUE(p.script_done());
        for (unsigned w = 0; w < 64; ++w) ASSERT_EQ(image_word(w), pattern(w)) << w;
        // Something else in the image, as after an edit: no command may change it.
        image[0] = 0x5A;
        const std::vector<uint8_t> image_before = image;

        rig->unplug();
        for (const Command& c : commands) {
            SCOPED_TRACE(c.name);
            const size_t at = std::string(c.keys).size() - 1;
            p.keys(std::string(c.keys, at));
            p.then([&] {
                EXPECT_EQ(dialog(), c.rows);
                const int col = c.red_row == 2 ? 17 : 3;
                EXPECT_EQ(p.attr(21 + col, 9 + c.red_row), 0x1C);
            });
            p.keys(std::string(c.keys + at));
            c.run();
            EXPECT_TRUE(p.script_done());
            EXPECT_EQ(image, image_before);
        }
        for (unsigned w = 0; w < 64; ++w) ASSERT_EQ(chip.word(w), pattern(w)) << w;

        // Back, with another chip in the socket: the next Read reads it.
        rig->plug();
        for (unsigned w = 0; w < 64; ++w) chip.set_word(w, uint16_t(~pattern(w)));
        cmd_read();
        EXPECT_TRUE(p.script_done());
        for (unsigned w = 0; w < 64; ++w) ASSERT_EQ(image_word(w), uint16_t(~pattern(w))) << w;
        screen_socket().attach(nullptr);
        EXPECT_FALSE(detach_port_devices()) << "the failure is told at the end";
    }
}
} // namespace port_gone_test
