#include "commands/device_commands.h"
#include "platform/console.h"
#include "platform/headless.h"
#include "platform/ports.h"
#include "platform/screen.h"
#include "platform/sim/sim_programmer.h"
#include "programmer/passes.h"
#include "state/state.h"
#include "tests/support/port_tap.h"
#include "tests/support/program_test.h"
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {
struct Passes : ProgramTest {
    HeadlessPresenter presenter;
    std::unique_ptr<SimProgrammer> sim;

    SimProgrammer& insert(int part, SimOptions o = {}) {
        o.part = part;
        o.busy_polls = 1;
        o.latency_ns = 0;
        sim = std::make_unique<SimProgrammer>(o);
        port_attach(sim.get());
        device_type = int16_t(part);
        return *sim;
    }
    void SetUp() override {
        ProgramTest::SetUp();
        // The device commands' dialog: the spinner cell (23, 3) is screen cell (44, 12).
        con_window(22, 10, 50, 14);
        con_attr(0x1E);
        insert(0);
    }
};

TEST_F(Passes, RoundTripOnEveryType) {
    for (int t = 0; t < device_count; ++t) {
        SCOPED_TRACE("type " + std::to_string(t));
        insert(t);
        const uint16_t n = uint16_t(device_sizes[t] / 2);
        // Exactly the chip's bytes: under ASan a touch of byte 2N is a fault.
        std::vector<uint8_t> exact(2 * n);
        for (unsigned i = 0; i < exact.size(); ++i) exact[i] = uint8_t(i * 7 + i / 256 + 1);
        image_buffer = exact.data();

        EXPECT_EQ(program_all(), n);
        for (unsigned w = 0; w < n; ++w)
            ASSERT_EQ(sim->word(w), uint16_t(exact[2 * w] | exact[2 * w + 1] << 8)) << w;
        EXPECT_EQ(verify_all(), n);
        EXPECT_EQ(blank_check_all(), 0);

        std::vector<uint8_t> written = exact;
        std::fill(exact.begin(), exact.end(), 0);
        EXPECT_EQ(read_all(), n);
        EXPECT_EQ(exact, written);

        EXPECT_EQ(erase_all(), 1);
        EXPECT_EQ(blank_check_all(), 1);
        EXPECT_EQ(sim->word(0), 0xFFFF);
        EXPECT_EQ(sim->word(n - 1u), 0xFFFF);
        EXPECT_EQ(verify_all(), 0);
    }
}

// Strapped for bytes every pass works on the chip's bytes, which the image
// holds in address order.
TEST_F(Passes, EightBitOrganisationOnEveryType) {
    for (int t = 0; t < device_count; ++t) {
        SCOPED_TRACE("type " + std::to_string(t));
        SimOptions o;
        o.org8 = true;
        insert(t, o);
        device_org = ChipOrg::x8;
        const uint16_t n = device_sizes[t];
        const auto chip_byte = [&](unsigned b) { return sim->word(b / 2) >> (b % 2 * 8) & 0xFF; };
        std::vector<uint8_t> exact(n);
        for (unsigned i = 0; i < n; ++i) exact[i] = uint8_t(i * 37 + i / 256 + 3);
        image_buffer = exact.data();

        EXPECT_EQ(program_all(), n);
        for (unsigned b = 0; b < n; ++b) ASSERT_EQ(chip_byte(b), exact[b]) << b;
        EXPECT_EQ(verify_all(), n);
        const std::vector<uint8_t> written = exact;
        std::fill(exact.begin(), exact.end(), 0);
        EXPECT_EQ(read_all(), n);
        EXPECT_EQ(exact, written);

        exact[n - 3] ^= 0x10;
        std::vector<WordDifference> d;
        EXPECT_EQ(compare_all(screen_socket(), d), n);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ((std::vector<uint16_t>{d[0].word, d[0].chip, d[0].image}),
                  (std::vector<uint16_t>{uint16_t(n - 3), written[n - 3], exact[n - 3]}));
        EXPECT_EQ(program_changed(screen_socket(), d), 1);
        EXPECT_EQ(chip_byte(n - 3u), exact[n - 3]);
        EXPECT_EQ(chip_byte(n - 4u), exact[n - 4]) << "the other byte of its word stays";

        EXPECT_EQ(erase_all(), 1);
        EXPECT_EQ(blank_check_all(), 1);
        sim->set_word(0, 0xFF7F);
        EXPECT_EQ(blank_check_all(), 0);
        EXPECT_EQ(screen_socket().outcome.kind, PassEnd::differs);
        EXPECT_EQ(screen_socket().outcome.at, 0);
    }
}

TEST_F(Passes, LeaveTheRestOfTheImageAlone) {
    insert(0);
    image[128] = 0x5A;
    image[129] = 0xA5;
    EXPECT_EQ(read_all(), 64);
    EXPECT_EQ(program_all(), 64);
    EXPECT_EQ(verify_all(), 64);
    EXPECT_EQ(image[128], 0x5A);
    EXPECT_EQ(image[129], 0xA5);
}

TEST_F(Passes, ByteOrderIsLowByteFirst) {
    sim->set_word(0, 0x1234);
    read_all();
    EXPECT_EQ(image[0], 0x34);
    EXPECT_EQ(image[1], 0x12);
    image[2] = 0x34;
    image[3] = 0x12;
    program_all();
    EXPECT_EQ(sim->word(1), 0x1234);
}

TEST_F(Passes, VerifyReportsTheFirstDifferenceAndReadsNoFurther) {
    struct Case {
        unsigned word;
        uint16_t chip; // the image holds 0xFFFF everywhere
    };
    const Case cases[] = {{0, 0xFFFE}, {37, 0x7FFF}, {37, 0x00FF}, {63, 0xFF00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "word " << c.word << ", chip " << std::hex << c.chip);
        insert(0);
        sim->set_word(c.word, c.chip);
        if (c.word < 63) sim->set_word(c.word + 1, 0x0000);
        const uint64_t before = sim->port_accesses();
        EXPECT_EQ(verify_all(), c.word) << c.word;
        EXPECT_EQ(sim->port_accesses() - before, 77u * (c.word + 1)) << c.word;
    }
    insert(0);
    EXPECT_EQ(verify_all(), 64);
}

TEST_F(Passes, BlankCheckStopsAtTheFirstNonBlankWord) {
    for (uint16_t v : {uint16_t{0xFF00}, uint16_t{0x00FF}, uint16_t{0x0000}}) {
        insert(0);
        sim->set_word(10, v);
        const uint64_t before = sim->port_accesses();
        EXPECT_EQ(blank_check_all(), 0) << v;
        EXPECT_EQ(sim->port_accesses() - before, 77u * 11) << v;
    }
    insert(0);
    EXPECT_EQ(blank_check_all(), 1);
}

// The screen draws the spinner and the erase text; the passes draw nothing.
TEST_F(Passes, DrawNothing) {
    for (unsigned w = 0; w < 64; ++w) set_image_word(w, 0x1234);
    const ScreenMemory before = screen;
    program_all();
    verify_all();
    erase_all();
    blank_check_all();
    read_all();
    EXPECT_EQ(std::memcmp(before.cells, screen.cells, sizeof screen.cells), 0);
}

TEST_F(Passes, ProgramStopsAtTheFirstFailingWrite) {
    insert(2);
    for (unsigned w = 0; w < 256; ++w) {
        image[2 * w] = uint8_t(w);
        image[2 * w + 1] = 0x00;
    }
    // DO reads low from word 70's ready wait on, as a chip that dies.
    PortTap dying(sim.get());
    dying.on_read = [&dying](uint16_t, uint8_t v) {
        return dying.cs_rises >= 3 * 70 + 3 ? uint8_t(v & ~adapter_do) : v;
    };
    port_attach(&dying);
    screen_socket().progress = spinner_progress;
    EXPECT_EQ(program_all(), 70);
    screen_socket().progress = nullptr;
    EXPECT_EQ(screen_socket().outcome.kind, PassEnd::timed_out);
    EXPECT_EQ(screen_socket().outcome.at, 70);
    EXPECT_EQ(sim->word(69), 69);
    EXPECT_EQ(sim->word(70), 70) << "the failing word was sent";
    EXPECT_EQ(sim->word(71), 0xFFFF) << "the words after it are not touched";
    EXPECT_EQ(presenter.ch(44, 12), '\\') << "spinner of word 64; none for word 70";
}

TEST_F(Passes, EmptySocketReadsBlank) {
    SimOptions o;
    o.empty_socket = true;
    insert(0, o);
    EXPECT_EQ(read_all(), 64);
    for (unsigned w = 0; w < 64; ++w) ASSERT_EQ(image_word(w), 0xFFFF);
    EXPECT_EQ(blank_check_all(), 1);
    image[10] = 0x34;
    image[11] = 0x12;
    EXPECT_EQ(verify_all(), 5);
    EXPECT_EQ(program_all(), 64) << "DO floats high, so every write looks ready";
    EXPECT_EQ(verify_all(), 5);
}

TEST_F(Passes, DoStuckLowFailsBoundedly) {
    SimOptions o;
    o.do_stuck_low = true;
    insert(4, o);
    EXPECT_EQ(read_all(), 1024);
    for (unsigned w = 0; w < 1024; ++w) ASSERT_EQ(image_word(w), 0x0000);
    EXPECT_EQ(blank_check_all(), 0);
    EXPECT_EQ(program_all(), 0);
    EXPECT_EQ(erase_all(), 1);
    EXPECT_EQ(blank_check_all(), 0);
}

TEST_F(Passes, CompareListsEveryDifferenceInOrder) {
    insert(0);
    sim->set_word(0, 0x0000);
    sim->set_word(37, 0xFF7F);
    sim->set_word(63, 0x1234);
    image[2 * 37] = 0x7F; // word 37 matches
    image[2 * 50 + 1] = 0x00;
    std::vector<WordDifference> d;
    const uint64_t before = sim->port_accesses();
    EXPECT_EQ(compare_all(screen_socket(), d), 64);
    EXPECT_EQ(sim->port_accesses() - before, 77u * 64) << "every word read once";
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ((std::vector<uint16_t>{d[0].word, d[0].chip, d[0].image}),
              (std::vector<uint16_t>{0, 0x0000, 0xFFFF}));
    EXPECT_EQ((std::vector<uint16_t>{d[1].word, d[1].chip, d[1].image}),
              (std::vector<uint16_t>{50, 0xFFFF, 0x00FF}));
    EXPECT_EQ((std::vector<uint16_t>{d[2].word, d[2].chip, d[2].image}),
              (std::vector<uint16_t>{63, 0x1234, 0xFFFF}));
}

// The hook sees every word once its instruction is done, and stops a pass
// between two instructions.
uint16_t hook_stop_after = 0;
std::vector<uint16_t> hook_seen;
bool hook(uint16_t done) {
    hook_seen.push_back(done);
    return done != hook_stop_after;
}

TEST_F(Passes, TheProgressHookSeesEveryWordAndCanStopThePass) {
    struct Case {
        const char* pass;
        uint16_t (*run)();
    };
    static std::vector<WordDifference> differences;
    const Case cases[] = {
        {"read_all", read_all},
        {"verify_all", verify_all},
        {"blank_check_all", blank_check_all},
        {"program_all", program_all},
        {"compare_all", [] { return compare_all(screen_socket(), differences); }},
    };
    screen_socket().progress = hook;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pass);
        const bool blank = std::string(c.pass) == "blank_check_all";
        const bool program = std::string(c.pass) == "program_all";
        // Chip and image alike (all zeros, blank for the blank check): no
        // pass ends early on its own. Programming starts from a blank chip.
        auto prepare = [&] {
            insert(0);
            std::fill(image.begin(), image.end(), blank ? 0xFF : 0x00);
            if (!blank && !program) sim->fill(0x0000);
        };
        prepare();
        hook_seen.clear();
        hook_stop_after = 0;
        c.run();
        EXPECT_EQ(screen_socket().outcome.kind, PassEnd::complete);
        ASSERT_EQ(hook_seen.size(), 64u);
        EXPECT_EQ(hook_seen.front(), 1);
        EXPECT_EQ(hook_seen.back(), 64);

        prepare();
        hook_seen.clear();
        hook_stop_after = 10;
        const uint16_t result = c.run();
        EXPECT_EQ(screen_socket().outcome.kind, PassEnd::stopped);
        EXPECT_EQ(screen_socket().outcome.at, 10);
        EXPECT_EQ(hook_seen.size(), 10u);
        if (!blank) {
            EXPECT_EQ(result, 10);
        }
        EXPECT_FALSE(sim->write_enabled());
        if (program) {
            EXPECT_EQ(sim->word(9), 0x0000);
            EXPECT_EQ(sim->word(10), 0xFFFF) << "no word after the stop";
        }
    }
    screen_socket().progress = nullptr;
}
} // namespace

namespace {
// One READ for the whole chip, in either organisation, gives what a READ a
// word gives.
TEST_F(Passes, SequentialReadIsOneFrameThatReadsAsWordByWord) {
    for (int t = 0; t < device_count; ++t)
        for (ChipOrg org : {ChipOrg::x16, ChipOrg::x8}) {
            SCOPED_TRACE(::testing::Message() << "type " << t << (org == ChipOrg::x8 ? " x8" : ""));
            SimOptions o;
            o.org8 = org == ChipOrg::x8;
            insert(t, o);
            device_org = org;
            for (unsigned w = 0; w < sim->word_total(); ++w)
                sim->set_word(w, uint16_t(w * 0x9E37 + 1));
            const size_t bytes = device_sizes[t];
            read_all();
            const std::vector<uint8_t> by_word(image.begin(), image.begin() + long(bytes));
            std::fill(image.begin(), image.end(), 0);
            PortTap tap(sim.get());
            port_attach(&tap);
            EXPECT_EQ(read_all_sequential(screen_socket()), chip_units(t, org));
            EXPECT_EQ(screen_socket().outcome.kind, PassEnd::complete);
            EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + long(bytes)), by_word);
            EXPECT_EQ(tap.cs_rises, 1u);
            EXPECT_EQ(image[bytes], 0) << "nothing past the chip";
        }
}
} // namespace
