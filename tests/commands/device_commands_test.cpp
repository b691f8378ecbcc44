/*
 * Drives the device commands (program, auto, erase, blank check, verify, read) against a simulated
 * programmer and checks the dialog text, colours, beeps, chip contents and the screen left behind.
 * A test typically queues keys and checks on the presenter, then calls the command, which consumes
 * them as it waits for input; a queued check therefore sees the dialog while it is still open. The
 * final script_done() check shows that the command asked for as much input as was queued. Faults
 * are injected by attaching another port device in front of the simulator, which the fixture
 * attaches by default. The commands share global state with the tests, such as the image, the
 * device type and the attached port, so loops that run several cases reset what the last case
 * left.
 */
#include "commands/device_commands.h"
#include "platform/console.h"
#include "platform/headless.h"
#include "platform/keyboard.h"
#include "platform/keymap.h"
#include "platform/mouse.h"
#include "platform/ports.h"
#include "platform/screen.h"
#include "platform/sim/sim_programmer.h"
#include "programmer/passes.h"
#include "state/state.h"
#include "tests/support/port_tap.h"
#include "tests/support/program_test.h"
#include "tests/support/recording_presenter.h"
#include "tests/support/screen_snapshot.h"
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// The simulated chip with one fault added at a chosen word.
struct FaultyChip : PortTap {
    enum Fault {
        never_ready_after, // once word `at` is written, DO stays low: the write never ends
        loses_word,        // word `at` flips its bits once the next word is written
    };
    bool struck = false;

    // written: the value that marks the word as written.
    FaultyChip(SimProgrammer& sim, Fault fault, unsigned at, uint16_t written) : PortTap(&sim) {
        // Both faults compare the chip's word with the value about to be written there, so the
        // chip must start with something else. The tests fill it with 0xFFFF first, which no
        // pattern word they use equals.
        if (fault == loses_word)
            after_write = [this, &sim, at, written](uint16_t, uint8_t) {
                // The hook runs after every port write, and the next word keeps its value once
                // written. Without struck the word would flip back and forth, and half the time it
                // would look intact.
                if (struck || sim.word(at + 1) != written) return;
                // Inverting all sixteen bits guarantees a mismatch: 0x2212 becomes 0xDDED.
                sim.set_word(at, uint16_t(~sim.word(at)));
                struck = true;
            };
        else
            on_read = [&sim, at, written](uint16_t port, uint8_t v) {
                // Clearing the DO bit on status reads hides the ready signal while the chip itself
                // still holds the written word. Other ports and other bits pass through unchanged.
                return port == status_port && sim.word(at) == written ? uint8_t(v & ~adapter_do)
                                                                      : v;
            };
    }
};

// A quick simulated programmer: no port latency, a short busy time.
SimOptions sim_options(int part, bool do_stuck_low = false) {
    SimOptions o = quick_sim(part, 5);
    o.do_stuck_low = do_stuck_low;
    return o;
}

// The multiplier is odd, so different word numbers below 65536 give different values, and a word
// stored at the wrong address shows up. Word 0 is 0x1000, word 1 is 0x1101 and word 0x12 is
// 0x2212. The two bytes of a word below 256 differ too, so swapped bytes are noticed.
uint16_t pattern(unsigned w) { return uint16_t(0x1000 + w * 0x0101); }

struct DeviceCommands : ProgramTest {
    RecordingPresenter p{22, 10, 29, 5}; // the dialog's interior
    SimProgrammer sim{sim_options(0)};

    void SetUp() override {
        ProgramTest::SetUp();
        // Tests that attach a device of their own replace this one. The attachment is a plain
        // pointer, so in loops the simulator is put back before a per-case device goes out of
        // scope.
        port_attach(&sim);
    }
    // Stores the low byte first: word 1, 0x1101, becomes image[2] = 0x01 and image[3] = 0x11.
    // word_count() follows device_type, so set the type before calling this or chip_pattern().
    void image_pattern() {
        for (unsigned w = 0; w < word_count(); ++w) {
            image[2 * w] = uint8_t(pattern(w));
            image[2 * w + 1] = uint8_t(pattern(w) >> 8);
        }
    }
    void chip_pattern() {
        for (unsigned w = 0; w < word_count(); ++w) sim.set_word(w, pattern(w));
    }
    // Joins two image bytes, low byte first, and compares them with the chip over the current
    // type's word count. Image bytes past that count do not matter.
    bool chip_holds_image() const {
        for (unsigned w = 0; w < word_count(); ++w)
            if (sim.word(w) != (image[2 * w] | image[2 * w + 1] << 8)) return false;
        return true;
    }
    // The 29 x 5 interior of the dialog, row by row.
    std::vector<std::string> dialog() const { return p.grab().rows; }
    // Column and row count from 1 inside the dialog, while the presenter takes screen positions,
    // also from 1. Cell (1, 1) is therefore screen column 22, row 10.
    uint8_t dialog_attr(int col, int row) const { return p.attr(21 + col, 9 + row); }
    // Reads the top border, one row above the interior and one column wider on both sides: 29 + 2
    // = 31 cells.
    std::string dialog_title() const { return p.text(21, 9, 31); }
};

// The text must be at most 29 characters long. A longer one makes the unsigned subtraction wrap,
// and the string constructor throws. Length is counted in bytes, so this suits plain ASCII rows
// but not the box-drawing border.
std::string pad(const std::string& s) { return s + std::string(29 - s.size(), ' '); }
std::string blank_row() { return std::string(29, ' '); }
// "text" at column col of an otherwise blank row.
std::string at(int col, const std::string& s, std::string row = blank_row()) {
    // col counts from 1 as on the screen, and the text overwrites what is there, keeping the row
    // at 29 characters as long as it fits. at(24, "FAILE!") fills columns 24 to 29 exactly.
    row.replace(static_cast<std::size_t>(col - 1), s.size(), s);
    return row;
}

struct ProgramCommand {
    const char* name;
    void (*run)();
    const char* title; // as the top border shows it
    const char* question;
};
const ProgramCommand program_commands[] = {
    {"Program", cmd_program, "╔══════════PROGRAM════════════╗", "  Program?  <Y/N> "},
    {"Auto", cmd_auto, "╔════════════AUTO═════════════╗", "  Auto Program? <Y/N> "},
};

TEST_F(DeviceCommands, ProgramAndAutoSuccess) {
    for (const ProgramCommand& c : program_commands) {
        SCOPED_TRACE(c.name);
        // The chip starts blank in each round, so the match checked later comes from this command
        // and not from the previous one.
        sim.fill(0xFFFF);
        image_pattern();
        Cells before = snapshot();
        // Runs at the first question, before the y queued below is handed over.
        p.then([&] {
            EXPECT_EQ(dialog_title(), c.title);
            EXPECT_EQ(dialog()[0], pad(c.question));
            // The interior starts at screen column 22, so after n characters the cursor stands at
            // 22 + n. The 18 characters of "  Program?  <Y/N> " put it at column 40.
            EXPECT_EQ(p.cursor_col(), 22 + int(strlen(c.question)));
        });
        p.keys("y");
        p.then([&] {
            // The question has scrolled the interior up by one row.
            std::vector<std::string> expected = {
                blank_row(),
                at(22, "OK!", pad("  Programing...")),
                at(22, "OK!", pad("  Verifying...")),
                blank_row(),
                pad(" >> Program another<Y/N> <<"),
            };
            EXPECT_EQ(dialog(), expected);
            // The closing question has 27 characters, which leaves the cursor at column 49. Row 14
            // is the last of the five interior rows that start at row 10.
            EXPECT_EQ(p.cursor_col(), 22 + 27);
            EXPECT_EQ(p.cursor_row(), 14);
            EXPECT_EQ(dialog_attr(22, 2), 0x1E);
            EXPECT_TRUE(chip_holds_image());
            EXPECT_TRUE(p.tones.empty());
        });
        p.keys("n");
        c.run();
        EXPECT_TRUE(p.script_done());
        // The dialog must put back the screen it covered, cell for cell.
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(DeviceCommands, ProgramAndAutoReportTheFailingWord) {
    struct Outcome {
        const char* name;
        std::function<std::unique_ptr<PortDevice>(SimProgrammer&)> device;
        std::vector<std::string> rows;
        int red_row; // the failure line
        std::vector<Tone> tones;
        std::vector<std::string> rows_at_tone; // the beep comes before the error line
    };
    // In the first case word 0x12 is written correctly and goes bad when word 0x13 lands, so
    // programming ends with OK! and the verify pass finds the damage. In the second the wait after
    // word 0x12 does not end, so programming itself reports the error. The "/" there is the
    // spinner's first shape, drawn after word 0; the next would come only after word 64.
    const Outcome outcomes[] = {
        {"verify fails at 0012",
         [](SimProgrammer& s) {
             return std::make_unique<FaultyChip>(s, FaultyChip::loses_word, 0x12, pattern(0x13));
         },
         {at(22, "OK!", pad("  Programing...")), pad("  Verifying..."), pad("  Error at 0012!"),
          blank_row(), pad(" >> Program another<Y/N> <<")},
         3,
         {{1000, 0, 500}},
         {blank_row(), blank_row(), at(22, "OK!", pad("  Programing...")), pad("  Verifying..."),
          blank_row()}},
        {"programming stops at 0012",
         [](SimProgrammer& s) {
             return std::make_unique<FaultyChip>(s, FaultyChip::never_ready_after, 0x12,
                                                 pattern(0x12));
         },
         {blank_row(), at(23, "/", pad("  Programing...")), pad("  Programing Error at 0012!"),
          blank_row(), pad(" >> Program another<Y/N> <<")},
         3,
         {},
         {}},
    };
    for (const ProgramCommand& c : program_commands)
        for (const Outcome& o : outcomes) {
            SCOPED_TRACE(std::string(c.name) + ": " + o.name);
            sim.fill(0xFFFF);
            image_pattern();
            // at_tone[0] below must belong to this case, so both records are emptied together.
            p.tones.clear();
            p.at_tone.clear();
            // Owned by this loop round, and it must outlive c.run(), because the port refers to it
            // by address.
            auto device = o.device(sim);
            port_attach(device.get());
            p.keys("y");
            p.then([&] {
                EXPECT_EQ(dialog(), o.rows);
                EXPECT_EQ(dialog_attr(3, o.red_row), 0x1C);
                EXPECT_EQ(dialog_attr(3, 5), 0x1E); // back to yellow
                ASSERT_EQ(p.tones.size(), o.tones.size());
                // Compares pitch and length; the middle number of a Tone is not checked.
                for (size_t i = 0; i < o.tones.size(); ++i) {
                    EXPECT_EQ(p.tones[i].hz, o.tones[i].hz);
                    EXPECT_EQ(p.tones[i].length_ms, o.tones[i].length_ms);
                }
                // With no beep there is no recorded screen, and at_tone[0] would not exist.
                if (!o.tones.empty()) {
                    EXPECT_EQ(p.at_tone[0].rows, o.rows_at_tone);
                }
            });
            p.key(keys::esc);
            c.run();
            EXPECT_TRUE(p.script_done());
            // Has to come before device is destroyed at the end of the round, or the port would
            // keep a dangling pointer.
            port_attach(&sim);
        }
}

TEST_F(DeviceCommands, ProgramOnAChipWhoseDoIsStuckLow) {
    SimProgrammer stuck(sim_options(0, true));
    port_attach(&stuck);
    image_pattern();
    p.keys("y");
    p.then([&] {
        // The first write never ends, before the spinner was ever drawn.
        EXPECT_EQ(dialog(),
                  (std::vector<std::string>{blank_row(), pad("  Programing..."),
                                            pad("  Programing Error at 0000!"), blank_row(),
                                            pad(" >> Program another<Y/N> <<")}));
        EXPECT_EQ(dialog_attr(3, 3), 0x1C);
        EXPECT_TRUE(p.tones.empty());
    });
    // The closing question takes any key as an answer, and one other than Y ends the command.
    p.keys("x");
    cmd_program();
    EXPECT_TRUE(p.script_done());
}

TEST_F(DeviceCommands, ProgramAnotherStartsANewCycleOnYOnly) {
    image_pattern();
    p.keys("y");
    p.then([&] {
        EXPECT_TRUE(chip_holds_image());
        // Blanking the chip between cycles makes the next match prove that a second programming
        // pass ran.
        sim.fill(0xFFFF); // the next chip goes in
    });
    // This y answers "Program another" and starts the next cycle directly. The next check already
    // finds a full chip, so the opening question is not asked again.
    p.keys("y");
    p.then([&] {
        EXPECT_TRUE(chip_holds_image());
        EXPECT_EQ(dialog()[2], at(22, "OK!", pad("  Verifying...")));
        sim.fill(0xFFFF);
    });
    p.keys("Y");
    p.then([&] { EXPECT_TRUE(chip_holds_image()); });
    p.key(keys::enter); // any key but Y ends the cycles, with no further wait
    cmd_program();
    EXPECT_TRUE(p.script_done());
}

TEST_F(DeviceCommands, YesNoPromptsIgnoreOtherKeysAndNoClosesAtOnce) {
    struct Prompt {
        const char* name;
        void (*run)();
        int row;
        const char* text;
    };
    const Prompt prompts[] = {
        {"Erase", cmd_erase, 2, "   Erase?  <Y/N>"},
        {"Program", cmd_program, 1, "  Program?  <Y/N> "},
        {"Auto", cmd_auto, 1, "  Auto Program? <Y/N> "},
    };
    // Enter and Esc count as No, just like the letter in either case.
    const uint16_t no_answers[] = {key_word_for_char('n'), key_word_for_char('N'), keys::enter,
                                   keys::esc};
    chip_pattern();
    for (const Prompt& pr : prompts)
        for (uint16_t answer : no_answers) {
            SCOPED_TRACE(std::string(pr.name) + " " + std::to_string(answer));
            Cells before = snapshot();
            // None of these keys, the letters below or the click may answer the prompt or change
            // its row. The check queued after them sees the question still standing alone and the
            // chip untouched.
            for (uint16_t k : {keys::up, keys::left, keys::f1, keys::del, keys::tab}) p.key(k);
            p.keys("xZ7 q");
            p.click(30, 12);
            p.then([&] {
                EXPECT_EQ(dialog()[static_cast<std::size_t>(pr.row - 1)], pad(pr.text));
                for (unsigned w = 0; w < word_count(); ++w) ASSERT_EQ(sim.word(w), pattern(w));
            });
            p.key(answer);
            pr.run();
            EXPECT_TRUE(p.script_done());
            EXPECT_EQ(snapshot(), before);
            // Repeated after the command returns, because the check inside the script ran before
            // the No was given.
            for (unsigned w = 0; w < word_count(); ++w) ASSERT_EQ(sim.word(w), pattern(w));
        }
}

// An echo shows only until the dialog is cleared or closed, so the rows are
// looked for among everything the dialog showed.
TEST_F(DeviceCommands, EchoesOfTheAnswers) {
    struct Case {
        const char* name;
        void (*run)();
        // Holds the answers in order: in "yq" the y starts the pass and the q ends the closing
        // prompt.
        const char* typed;
        int row;
        std::string before; // the row as the question left it
        std::string echo;   // the row with the answer echoed
        // False means that the echo must not appear in any recorded frame, so the table pins down
        // missing echoes as well as present ones.
        bool echoed;
    };
    const std::string program = "  Program?  <Y/N> ", another = " >> Program another<Y/N> <<";
    const std::string auto_program = "  Auto Program? <Y/N> ";
    const Case cases[] = {
        {"Program no", cmd_program, "n", 1, program, program + "N", true},
        {"Program yes", cmd_program, "yq", 1, program, program + "Y", true},
        {"Program another, upper-cased", cmd_program, "yy\r", 5, another, another + "Y", true},
        {"Program another, any key", cmd_program, "yq", 5, another, another + "Q", true},
        {"Auto no", cmd_auto, "n", 1, auto_program, auto_program + "N", false},
        {"Auto yes", cmd_auto, "yq", 1, auto_program, auto_program + "Y", true},
        {"Erase no", cmd_erase, "n", 3, " ", " N", false},
        {"Erase yes", cmd_erase, "y ", 3, " ", " Y", false},
    };
    image_pattern();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The search covers every recorded frame, so an echo left from an earlier case would count
        // for this one.
        p.frames.clear();
        p.keys(c.typed);
        c.run();
        EXPECT_TRUE(p.script_done());
        // Shows that the row was recorded in its state before the answer, which gives weight to a
        // missing echo on the next line.
        EXPECT_TRUE(p.ever_showed(c.row, pad(c.before)));
        EXPECT_EQ(p.ever_showed(c.row, pad(c.echo)), c.echoed);
    }
}

// Watches the spinner cell while the pass runs: each time it has changed, the
// number of finished words tells after which word it was drawn.
struct SpinnerWatch {
    PortTap tap; // three chip selects a word: EWEN, WRITE, the ready wait
    uint8_t last = ' ';
    std::vector<std::pair<unsigned, char>> draws;
    explicit SpinnerWatch(PortDevice* next) : tap(next) {
        // The hook holds the address of this object, so a SpinnerWatch must stay where it was
        // built and not be copied or moved.
        tap.after_write = [this](uint16_t, uint8_t) { look(); };
    }
    void look() {
        uint8_t c = screen.cells[11][43].ch;
        // After word 0 there have been 3 chip selects, and 3 / 3 - 1 = 0; after word 64 there have
        // been 195, giving 64. The change is noticed at the port write that follows the draw. If
        // that write already raises the select for the next word, 196 / 3 - 1 is still 64, thanks
        // to integer division.
        if (c != last) draws.push_back({tap.cs_rises / 3 - 1, char(c)});
        last = c;
    }
};

TEST_F(DeviceCommands, SpinnerTurnsEvery64WordsAfterTheWord) {
    // One small and one larger chip: the first ends before the spinner can turn, the second takes
    // it round its four shapes several times.
    for (int t : {0, 4}) {
        SCOPED_TRACE("type " + std::to_string(t));
        HeadlessPresenter fresh;
        con_window(22, 10, 50, 14);
        con_attr(0x1E);
        SimProgrammer chip(sim_options(t));
        // Must agree with the type given to the simulator, since the pass takes its word count
        // from here.
        device_type = int16_t(t);
        SpinnerWatch watch(&chip);
        port_attach(&watch.tap);
        ScreenMemory before = screen;
        // Calls program_all() without a command around it, so the test connects the spinner itself
        // and disconnects it afterwards.
        screen_socket().progress = spinner_progress;
        ASSERT_EQ(program_all(), word_count());
        screen_socket().progress = nullptr;
        // The hook looks only after port writes. One more look catches a draw made after the last
        // of them.
        watch.look();

        std::vector<std::pair<unsigned, char>> expected;
        for (unsigned w = 0; w < word_count(); w += 64)
            expected.push_back({w, "/\\-|"[w % 256 / 64]});
        EXPECT_EQ(watch.draws, expected);
        EXPECT_EQ(watch.draws.size(), t == 0 ? 1u : 16u);
        EXPECT_EQ(fresh.attr(44, 12), 0x1E);
        // The spinner sits at column 44 and the cursor is left just after it.
        EXPECT_EQ(fresh.cursor_col(), 45);
        EXPECT_EQ(fresh.cursor_row(), 12);
        // Nothing else on the screen changed.
        before.cells[11][43] = screen.cells[11][43];
        EXPECT_EQ(std::memcmp(before.cells, screen.cells, sizeof screen.cells), 0);
    }
}

TEST_F(DeviceCommands, EraseSucceeds) {
    // Gives the erase something to remove; on a blank chip the check for 0xFFFF would prove
    // nothing.
    chip_pattern();
    p.keys("y");
    p.then([&] {
        EXPECT_EQ(dialog(), (std::vector<std::string>{blank_row(), pad("   Erase?  <Y/N>"),
                                                      at(24, "OK!", pad("   Erasing...")),
                                                      blank_row(), pad("     >> Hit Any Key <<")}));
        EXPECT_TRUE(p.tones.empty());
        for (unsigned w = 0; w < word_count(); ++w) ASSERT_EQ(sim.word(w), 0xFFFF) << w;
    });
    p.keys(" ");
    cmd_erase();
    EXPECT_TRUE(p.script_done());
}

TEST_F(DeviceCommands, EraseFailsOnAChipWhoseDoIsStuckLow) {
    SimProgrammer stuck(sim_options(0, true));
    port_attach(&stuck);
    p.keys("y");
    p.then([&] {
        // "FAILE!" fills the last six columns; the line feeds then scroll once.
        EXPECT_EQ(dialog(), (std::vector<std::string>{
                                pad("   Erase?  <Y/N>"), at(24, "FAILE!", pad("   Erasing...")),
                                blank_row(), blank_row(), pad("     >> Hit Any Key <<")}));
        for (int col = 24; col <= 29; ++col) EXPECT_EQ(dialog_attr(col, 2), 0x1C) << col;
        EXPECT_EQ(dialog_attr(6, 5), 0x1E);
        ASSERT_EQ(p.tones.size(), 1u);
        EXPECT_EQ(p.tones[0].hz, 500u);
        EXPECT_EQ(p.tones[0].length_ms, 200u);
        // The beep sounds before "FAILE!" is written.
        EXPECT_EQ(p.at_tone[0].rows,
                  (std::vector<std::string>{blank_row(), pad("   Erase?  <Y/N>"),
                                            pad("   Erasing..."), blank_row(), blank_row()}));
        EXPECT_FALSE(p.at_tone[0].pointer);
    });
    // A left press ends the wait as a key does.
    p.mouse_move(23, 11);
    p.mouse_buttons(1);
    cmd_erase();
    EXPECT_TRUE(p.script_done());
}

TEST_F(DeviceCommands, BlankCheck) {
    p.then([&] {
        EXPECT_EQ(dialog(), (std::vector<std::string>{blank_row(), pad("  Blank checking... OK!"),
                                                      blank_row(), pad("     >> Hit Any Key <<"),
                                                      blank_row()}));
        EXPECT_TRUE(p.tones.empty());
    });
    p.keys(" ");
    cmd_blank();

    // Word 63 tests the end of the range, and its high byte stays 0xFF, so the check has to look
    // at the low byte as well.
    sim.set_word(63, 0xFF00); // only the last word holds a zero byte
    p.then([&] {
        EXPECT_EQ(dialog(), (std::vector<std::string>{blank_row(), pad("  Blank checking... "),
                                                      pad("  Device is not blank!"), blank_row(),
                                                      pad("     >> Hit Any Key <<")}));
        EXPECT_EQ(dialog_attr(3, 3), 0x1C);
        EXPECT_EQ(dialog_attr(6, 5), 0x1E);
        // The count covers both runs, so this also confirms that the successful check made no
        // sound.
        ASSERT_EQ(p.tones.size(), 1u);
        EXPECT_EQ(p.tones[0].hz, 500u); // the done beep, not the error beep
        EXPECT_EQ(p.tones[0].length_ms, 200u);
        EXPECT_EQ(p.at_tone[0].rows,
                  (std::vector<std::string>{blank_row(), pad("  Blank checking... "), blank_row(),
                                            blank_row(), blank_row()}));
    });
    p.keys(" ");
    // A blank check reads the chip but must not load what it reads into the image.
    std::vector<uint8_t> image_before = image;
    cmd_blank();
    EXPECT_EQ(image, image_before);
    EXPECT_TRUE(p.script_done());
}

TEST_F(DeviceCommands, VerifyReportsTheFirstDifferingWord) {
    image_pattern();
    chip_pattern();
    p.then([&] {
        EXPECT_EQ(dialog(), (std::vector<std::string>{
                                blank_row(), at(23, "OK!", pad("  Verifying...")), blank_row(),
                                pad("     >>  Hit Any Key  <<"), blank_row()}));
    });
    p.keys(" ");
    cmd_verify();

    sim.set_word(0, 0x0000);
    // A second bad word further on: the report must name word 0 and stop there.
    sim.set_word(9, 0x0000);
    p.then([&] {
        EXPECT_EQ(dialog(), (std::vector<std::string>{blank_row(), pad("  Verifying..."),
                                                      pad("  Error at 0000!"), blank_row(),
                                                      pad("     >>  Hit Any Key  <<")}));
        EXPECT_EQ(dialog_attr(3, 3), 0x1C);
    });
    p.keys(" ");
    cmd_verify();

    // The number is the chip's word, not the byte offset: bytes 0x20 and 0x21 are word 0x10.
    sim.set_word(0, pattern(0));
    sim.set_word(9, pattern(9));
    // Flips one bit of a high byte and on the image side this time, so a comparison of low bytes
    // alone would miss it.
    image[0x21] ^= 0x80;
    p.then([&] { EXPECT_EQ(dialog()[2], pad("  Error at 0010!")); });
    p.keys(" ");
    cmd_verify();
    EXPECT_TRUE(p.tones.empty()); // Verify never beeps
    EXPECT_TRUE(p.script_done());
}

TEST_F(DeviceCommands, ReadFillsTheImageAndReturnsToPageZero) {
    SimProgrammer c66(sim_options(2));
    port_attach(&c66);
    device_type = 2;
    // Starts away from page 0, so that the return to it can be seen.
    current_page = 1;
    for (unsigned w = 0; w < word_count(); ++w) c66.set_word(w, pattern(w));
    cmd_read(); // asks nothing and waits for nothing: an empty script proves it
    for (unsigned w = 0; w < word_count(); ++w) {
        ASSERT_EQ(image[2 * w], uint8_t(pattern(w))) << w;
        ASSERT_EQ(image[2 * w + 1], uint8_t(pattern(w) >> 8)) << w;
    }
    // A chip of 256 words fills bytes 0 to 511, so this is the first byte beyond it.
    EXPECT_EQ(image[512], 0xFF); // past the chip
    EXPECT_EQ(current_page, 0);
    // The editor behind the dialog has been redrawn from the new image: word 0, 0x1000, shows as
    // 00 10, and word 1, 0x1101, begins with 01.
    EXPECT_EQ(p.text(6, 5, 14), "0000-00 10 01 ");
    ASSERT_EQ(p.tones.size(), 1u);
    EXPECT_EQ(p.tones[0].hz, 500u);
    EXPECT_EQ(p.tones[0].length_ms, 200u);
    // The beep sounds under "OK!", before the dialog closes.
    EXPECT_EQ(p.at_tone[0].rows, (std::vector<std::string>{blank_row(), pad("   Reading......OK!"),
                                                           blank_row(), blank_row(), blank_row()}));
    EXPECT_FALSE(p.at_tone[0].pointer);

    // Verify against the chip just read.
    p.then([&] { EXPECT_EQ(dialog()[1], at(23, "OK!", pad("  Verifying..."))); });
    p.keys(" ");
    cmd_verify();
    EXPECT_TRUE(p.script_done());
}

TEST_F(DeviceCommands, KeysTypedDuringAPassEndTheKeyWait) {
    struct Case {
        const char* name;
        void (*run)();
        const char* typed;
    };
    const Case cases[] = {
        {"Blank check", cmd_blank, " "},
        {"Erase", cmd_erase, "yq"},
        {"Verify", cmd_verify, "\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cells before = snapshot();
        // These keys go straight into the keyboard queue before the command starts, as if typed
        // ahead. A pass that emptied the queue would lose the key that ends the final wait.
        for (const char* k = c.typed; *k; ++k) key_push(key_word_for_char(uint8_t(*k)));
        c.run(); // the script is empty: any wait for new input would abort
        EXPECT_EQ(snapshot(), before);
    }
}
} // namespace

namespace {
// A port that stops reaching the programmer part-way through a pass, as a
// ppdev port does when its ioctls start failing: writes are lost, status
// reads give 0, and every failed access is reported.
struct FailingPort : PortDevice {
    SimProgrammer& sim;
    // Asked on each access until it first holds, and not again afterwards.
    std::function<bool()> armed; // counting starts once this holds
    unsigned after;              // accesses that still succeed once armed
    unsigned seen = 0;

    FailingPort(SimProgrammer& s, std::function<bool()> a, unsigned n)
        : sim(s), armed(std::move(a)), after(n) {}
    bool fails() {
        // Counting begins at the first access for which armed() holds; seen > 0 then keeps it
        // going even if the condition later turns false. With after = 3, the first two counted
        // accesses pass and the third fails. seen stops at after, so the port does not recover.
        if (seen < after && (seen > 0 || armed())) ++seen;
        if (seen < after) return false;
        port_report_failure();
        return true;
    }
    void write(uint16_t port, uint8_t value) override {
        // A lost write leaves the simulator's lines as they were, possibly in the middle of a
        // word.
        if (!fails()) sim.write(port, value);
    }
    uint8_t read(uint16_t port) override { return fails() ? 0 : sim.read(port); }
};

TEST_F(DeviceCommands, APortThatFailsDuringAPassGivesNoVerdict) {
    struct Case {
        const char* name;
        void (*run)();
        const char* answer;   // to the question, before the failure shows
        const char* last;     // the key that ends the command
        // When set, the failure count starts once the chip holds the whole image, which places the
        // fault in the verify pass.
        bool chip_programmed; // the failure comes in the pass after programming
        std::vector<std::string> rows;
        int red_row, red_col;
    };
    const std::string failure = pad("  Port failure!"), hit = pad("     >> Hit Any Key <<");
    const std::string another = pad(" >> Program another<Y/N> <<");
    const Case cases[] = {
        {"Read",
         cmd_read,
         "",
         " ",
         false,
         {blank_row(), pad("   Reading......Port failure!"), blank_row(), hit, blank_row()},
         2,
         17},
        {"Blank check",
         cmd_blank,
         "",
         " ",
         false,
         {blank_row(), pad("  Blank checking... "), failure, blank_row(), hit},
         3,
         3},
        {"Erase",
         cmd_erase,
         "y",
         " ",
         false,
         {pad("   Erase?  <Y/N>"), pad("   Erasing..."), failure, blank_row(), hit},
         3,
         3},
        {"Verify",
         cmd_verify,
         "",
         " ",
         false,
         {blank_row(), pad("  Verifying..."), failure, blank_row(),
          pad("     >>  Hit Any Key  <<")},
         3,
         3},
        {"Program, while programming",
         cmd_program,
         "y",
         "n",
         false,
         {blank_row(), at(23, "/", pad("  Programing...")), failure, blank_row(), another},
         3,
         3},
        {"Auto, while verifying",
         cmd_auto,
         "y",
         "n",
         true,
         {at(22, "OK!", pad("  Programing...")), pad("  Verifying..."), failure, blank_row(),
          another},
         3,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On a port that kept working, every pass would run to its end with OK!.
        sim.fill(0xFFFF);
        // Differs from both the blank chip and the pattern, so a Read that copied words before the
        // failure would leave visible traces in the image.
        for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
        // Verify needs a chip that matches the image. Otherwise it would report a differing word
        // before the port fails.
        if (c.run == cmd_verify) {
            image_pattern();
            chip_pattern();
        }
        const std::vector<uint8_t> image_before = image;
        p.tones.clear();
        sim.write(adapter_data_register, idle_data); // the last case's lost writes left CS high
        // The line above writes to the simulator directly, past the port layer, so the remembered
        // output value is set to match.
        port_shadow = idle_data;
        // The count is 77 * 20 = 1540, so the 1540th access after arming is the first to fail,
        // part-way through the pass.
        FailingPort port(
            sim, [&] { return !c.chip_programmed || chip_holds_image(); }, 77 * 20);
        port_attach(&port);
        port_clear_failure();
        p.keys(c.answer);
        p.then([&] {
            EXPECT_EQ(dialog(), c.rows);
            EXPECT_EQ(dialog_attr(c.red_col, c.red_row), 0x1C);
            // "Port failure!" has 13 characters, so the first and the last of them are checked. In
            // the Read row they are columns 17 and 29.
            EXPECT_EQ(dialog_attr(c.red_col + 12, c.red_row), 0x1C);
            EXPECT_EQ(dialog_attr(1, 5), 0x1E); // back to yellow
            // Each command must sound the error beep here, including those that use the 500 Hz
            // beep or none for their own results.
            ASSERT_EQ(p.tones.size(), 1u);
            EXPECT_EQ(p.tones[0].hz, 1000u);
            EXPECT_EQ(p.tones[0].length_ms, 500u);
        });
        p.keys(c.last);
        c.run();
        EXPECT_TRUE(p.script_done());
        EXPECT_EQ(image, image_before) << "a failed Read leaves the image as it was";
        port_attach(&sim);
    }
}

TEST_F(DeviceCommands, AFailureBeforeThePassIsNotCharged) {
    port_report_failure(); // left over from an earlier pass
    chip_pattern();
    image_pattern();
    // The command must drop the old report when its pass begins. If it did not, this row would be
    // followed by "Port failure!" instead of carrying OK!.
    p.then([&] { EXPECT_EQ(dialog()[1], at(23, "OK!", pad("  Verifying..."))); });
    p.keys(" ");
    cmd_verify();
    EXPECT_TRUE(p.script_done());
}

TEST_F(DeviceCommands, AClickDuringThePassDoesNotEndHitAnyKey) {
    struct Case {
        const char* name;
        void (*run)();
        const char* answer; // to the question before the pass, if any
    } cases[] = {
        {"Erase", cmd_erase, "y"},
        {"Blank check", cmd_blank, ""},
        {"Verify", cmd_verify, ""},
    };
    for (const Case& c : cases) {
        PortTap port(&sim); // the user clicks while the pass runs
        port.after_write = [&](uint16_t, uint8_t) {
            // The write count passes 200 once, so exactly one click arrives while the pass is
            // busy.
            if (port.writes == 200) p.click_arrives(30, 12);
        };
        port_attach(&port);
        p.keys(c.answer);
        bool waited = false;
        // This check runs when the command waits for new input. Had the earlier click been kept,
        // the wait would have ended at once and waited would still be false.
        p.then([&] {
            waited = true;
            // Confirms that the pass was long enough for the click to have happened.
            EXPECT_GT(port.writes, 200u) << c.name;
            std::string shown;
            for (const std::string& row : dialog()) shown += row;
            EXPECT_NE(shown.find("Hit Any Key"), std::string::npos) << c.name;
        });
        p.mouse_buttons(1); // a press made during the wait ends it
        c.run();
        // Releases the button, so the next case starts with it up and its press counts as a new
        // one.
        mouse_feed_buttons(0);
        EXPECT_TRUE(waited) << c.name << ": the click from the pass ended the wait";
        EXPECT_TRUE(p.script_done()) << c.name;
        port_attach(&sim);
    }
}
} // namespace
