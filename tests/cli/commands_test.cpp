// The commands against the simulated programmer: exit statuses, what they
// print, the files they write and what reaches the chip.
#include "cli/cli.h"
#include "platform/ports.h"
#include "platform/sim/sim_programmer.h"
#include "programmer/microwire.h"
#include "records/hashes.h"
#include "records/image_file.h"
#include "records/json.h"
#include "state/state.h"
#include "tests/support/command_line_run.h"
#include "tests/support/port_tap.h"
#include "tests/support/scratch_dir.h"
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
// Sits between the driver and the chip: counts the WRITE frames on the wire
// and can raise a signal after a number of data-register writes.
struct Tap : PortDevice {
    // Not owned: in the fixture it points at the simulator that `sim` holds. Values are passed on
    // unchanged, so a command sees the same chip with or without the tap.
    PortDevice* inner;
    // The last value written to the data register. Bit 0x01 is CS and bit 0x40 is SK, as the tests
    // below read it once a command has ended; both are 0 in the starting value 0x3E. It must stay
    // in step with the wire, because the frame detector is given the old value together with the
    // new one.
    uint8_t data = 0x3E;
    // Keeps its place in the frame between writes, so it must see every data-register write in
    // order. A skipped one would spoil the count of WRITE frames.
    FrameHead frame;
    unsigned write_frames = 0;
    // Counts writes to the data register alone. Traffic on other registers and reads pass
    // uncounted, so "the port was touched" in the tests below means that this number moved.
    uint64_t writes = 0;
    // Compared for equality after the count has gone up, so the signal is raised once, at that
    // very write, and 0 can never match. Setting `writes` back to 0 would arm it again.
    uint64_t signal_after = 0; // 0: never
    int signal = SIGINT;
    // Unlike the signal, the failure is reported again at each write from this one on, so a
    // command cannot get past it by carrying on.
    uint64_t fail_after = 0; // the port reports a failure from then on; 0: never

    explicit Tap(PortDevice* next) : inner(next) {}
    // The bookkeeping comes before the value is forwarded. A signal is therefore raised while a
    // write is under way, and since raise() returns once the handler has run, that write still
    // reaches the chip. The same holds for a reported failure: the simulator keeps receiving what
    // the driver sends, and it is up to the command to notice and stop.
    void write(uint16_t port, uint8_t value) override {
        if (port == data_port) {
            if (frame.write_after(data, value)) ++write_frames;
            data = value;
            if (++writes == signal_after) std::raise(signal);
            if (fail_after && writes >= fail_after) port_report_failure();
        }
        inner->write(port, value);
    }
    uint8_t read(uint16_t port) override { return inner->read(port); }
};

// Each test runs whole command lines in this process against one simulated chip. The chip can be
// set up and inspected in two ways: through the commands, which go over the tapped port, and
// directly through `sim`, which leaves the tap's counts alone. Expectations about the chip's
// contents use the direct way, so a fault in the read path cannot hide one in the write path.
struct Commands : ::testing::Test {
    ScratchDir scratch{"cli"};
    std::unique_ptr<SimProgrammer> sim;
    std::unique_ptr<Tap> tap;

    // Puts a fresh chip in the socket. The part numbers 0 to 4 stand for 93C46, 93C56, 93C66,
    // 93C76 and 93C86 and also index device_sizes. The part, latency and busy time in `o` are
    // overwritten here, so a test that needs another busy time must build `sim` and `tap` itself.
    // The new tap starts with zero counts and no signal or failure armed, so those are set after
    // this call. References to the previous chip or tap are dead afterwards.
    SimProgrammer& insert(int part, SimOptions o = {}) {
        o.part = part;
        o.latency_ns = 0;
        o.busy_polls = 1;
        sim = std::make_unique<SimProgrammer>(o);
        tap = std::make_unique<Tap>(sim.get());
        return *sim;
    }
    // A 93C46 is the default chip; tests that need another part or a faulty one call insert()
    // again.
    void SetUp() override { insert(0); }
    // The commands run inside the test process, so what they leave in its global state would
    // otherwise carry over into the next test.
    void TearDown() override { state_reset(); }

    // Only joins the names. Nothing is created, so a path below a missing folder can be formed on
    // purpose.
    std::string path(const char* name) const { return (scratch.path / name).string(); }

    // The command line as typed, run on the chip in the socket.
    CliResult run(std::vector<std::string> args) { return run_cli(std::move(args), tap.get()); }

    // A recognisable image: word w = 0x1100 * (w % 15) + w.
    static std::vector<uint8_t> pattern(size_t bytes) {
        // Stored low byte first, the order in which a 16-bit image lies in a file by default. Word
        // 5 is 0x1100 * 5 + 5 = 0x5505, so bytes 10 and 11 are 05 55. The factor w % 15 makes the
        // two halves of the larger parts differ: word 0x0080 is 0x8880 and word 0x0200 is 0x2400,
        // while word 0 is 0x0000. Up to 2048 bytes no word reaches 0xFFFF, so a loaded chip has no
        // blank word, and the tests can expect "64 of 64 words not blank".
        std::vector<uint8_t> v(bytes);
        for (size_t w = 0; w < bytes / 2; ++w) {
            uint16_t x = uint16_t(0x1100 * (w % 15) + w);
            v[2 * w] = uint8_t(x);
            v[2 * w + 1] = uint8_t(x >> 8);
        }
        return v;
    }
    // Sets the words in the simulator directly, low byte first, without a write enable or any
    // traffic on the port. It therefore works on a write-protected chip too and leaves the tap's
    // counts as they were. The bytes must not outnumber those of the chip in the socket.
    void load_chip(const std::vector<uint8_t>& bytes) {
        for (unsigned w = 0; w < bytes.size() / 2; ++w)
            sim->set_word(w, uint16_t(bytes[2 * w] | bytes[2 * w + 1] << 8));
    }
    // The inverse of load_chip(): the low byte of each word first. On a chip strapped for 8 bits
    // this is also the order of the byte addresses, so the result can be compared with a file in
    // either organisation.
    std::vector<uint8_t> chip_bytes() const {
        std::vector<uint8_t> v;
        for (unsigned w = 0; w < sim->word_total(); ++w) {
            v.push_back(uint8_t(sim->word(w)));
            v.push_back(uint8_t(sim->word(w) >> 8));
        }
        return v;
    }
};

// The verdict is the last line a command prints, so most tests look at just this. One trailing
// newline is dropped before the search: "a\nb\n" has end 3, finds the newline at 1 and gives "b".
// With no newline left, start is npos and start + 1 wraps to 0, which makes the length the whole
// of `end`. Empty text, or a lone newline, gives an empty string.
std::string last_line(const std::string& text) {
    size_t end = text.size() && text.back() == '\n' ? text.size() - 1 : text.size();
    size_t start = text.rfind('\n', end ? end - 1 : 0);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

// The largest part, 1024 words, goes from chip to file, from the file to a blank chip, and is then
// compared with an altered file. The type is given in three spellings on the way: as a separate
// word, as --type= in lower case, and joined to -t. The verdict repeats the marking in capitals.
TEST_F(Commands, ReadWriteVerifyRoundTrip) {
    insert(4);
    const auto image = pattern(2048);
    load_chip(image);
    CliResult r = run({"read", "-t", "93C86", path("a.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(path("a.bin")), image);
    EXPECT_EQ(last_line(r.out), "read 93C86: 2 reads agree; written to " + path("a.bin"));

    // A new, blank chip: the image found on it afterwards can have come only from the file.
    insert(4);
    r = run({"write", "--type=at93c86", path("a.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(chip_bytes(), image);
    EXPECT_EQ(tap->write_frames, 1024u);
    EXPECT_EQ(last_line(r.out), "write AT93C86: 1024 words written, all 1024 verified");
    // A write has to leave the chip write-disabled again, or noise on the lines could still alter
    // it later.
    EXPECT_FALSE(sim->write_enabled());

    // One changed byte: exactly that word is listed, chip value then file value.
    auto changed = image;
    // Byte 77 is the high byte of word 38, which is 0x0026. The pattern holds 0x1100 * 8 + 0x26 =
    // 0x8826 there, and with 0x12 as its high byte the file's word becomes 0x1226.
    changed[77] = 0x12;
    write_bytes(path("a.bin"), changed);
    r = run({"verify", "-t93C86", path("a.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("word  chip  file\n0026  8826  1226\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\n0027"), std::string::npos);
    EXPECT_EQ(last_line(r.out), "verify 93C86: 1 of 1024 words differ");
}

TEST_F(Commands, ExitStatusesAndVerdicts) {
    // One command line on one chip. Where `line` is checked depends on the status: with 2 it is
    // the whole of standard error, otherwise the last line of standard output.
    struct Case {
        std::vector<std::string> args;
        SimOptions chip;
        bool loaded; // the chip holds the pattern, else it is blank
        int status;
        std::string line; // the verdict, or the error line
    };
    // Four faulty chips shared by the table: one that refuses writes, one whose DO never goes
    // high, one that ignores ERAL, and one with a bit of word 5 that does not read the same every
    // time.
    SimOptions protect;
    protect.write_protected = true;
    SimOptions stuck;
    stuck.do_stuck_low = true;
    SimOptions no_eral;
    no_eral.no_eral = true;
    SimOptions flaky;
    flaky.flaky_word = 5;
    flaky.flaky_bit = 3;
    // Kept in a variable because several expected messages quote the path that stands in for FILE.
    const std::string in = path("in.bin");
    // The word FILE is a placeholder that the loop replaces by a path in the scratch folder. An
    // empty line, as for missing.bin, means that the wording is not compared, but something must
    // still be said on standard error. The same fault can end in different statuses: DO stuck low
    // stops a write with 3, and under --force the write goes on and fails with 1 at its first
    // word. The flaky chip fails a double read with 1 but passes with --reads=1, since one read
    // has nothing to disagree with.
    const Case cases[] = {
        {{"blank", "-t", "93C46"}, {}, false, 0, "blank 93C46: all 64 words blank"},
        {{"blank", "-t", "93C46"}, {}, true, 1, "blank 93C46: 64 of 64 words not blank"},
        {{"blank", "-t", "93lc46b-i/sn"}, {}, false, 0, "blank 93LC46B: all 64 words blank"},
        {{"types"}, {}, false, 0, "Parts with one organisation take no other --org."},
        {{"erase", "-t", "93C46"}, {}, true, 0, "erase 93C46: erased; all 64 words blank"},
        // Below 4.5 V most parts take no ERAL: each word is erased on its own.
        {{"erase", "-t", "93LC46B", "--vcc=3.3"},
         {},
         true,
         0,
         "erase 93LC46B: ERAL needs 4.5 to 5.5 V: erased word by word; all 64 words blank"},
        // A chip that ignored the ERAL (a supply lower than it was told).
        {{"erase", "-t", "93C46"},
         no_eral,
         true,
         0,
         "erase 93C46: ERAL left words unerased: erased word by word; all 64 words blank"},
        {{"erase", "-t", "93C46B", "--vcc=3.3"},
         {},
         true,
         2,
         "wirelark: --vcc=3.3: a 93C46B is not made to run at 2.7 to 4.5 V"},
        {{"erase", "-t", "93C46"},
         protect,
         true,
         1,
         "erase 93C46: 64 of 64 words not blank after the erase; the chip took no writes: "
         "write-protected (a PE or WP pin low, or a protection the part has) or its write "
         "enable not reaching it"},
        {{"verify", "-t", "93C46", "FILE"}, {}, true, 0, "verify 93C46: all 64 words match"},
        {{"write", "-t", "93C46", "FILE"},
         stuck,
         false,
         3,
         "write 93C46: DO low with the chip deselected and on every clock after it was "
         "selected: DO stuck low, or the chip has no power; nothing done (--force goes on "
         "regardless)"},
        {{"write", "-t", "93C46", "--force", "FILE"},
         stuck,
         false,
         1,
         "write 93C46: word 0000 timed out (the chip never signalled ready); 0 of 64 words "
         "written"},
        {{"write", "-t", "93C46", "FILE"},
         protect,
         false,
         1,
         "write 93C46: 64 of 64 words differ after writing; the chip took no writes: "
         "write-protected (a PE or WP pin low, or a protection the part has) or its write "
         "enable not reaching it"},
        {{"read", "-t", "93C46", "FILE"},
         flaky,
         true,
         1,
         "read 93C46: 1 word read differently over 2 reads; nothing written"},
        {{"read", "-t", "93C46", "--reads=1", "FILE"},
         flaky,
         true,
         0,
         "read 93C46: read once; written to " + path("out.bin")},
        {{"diff", "FILE", "FILE"}, {}, false, 0, "diff " + in + " " + in + ": all 64 words match"},
        {{"read", "FILE"},
         {},
         false,
         2,
         "wirelark: read needs the chip type: -t 93C46 ... 93C86 (see wirelark read --help)"},
        {{"verify", "-t", "93C56", "FILE"},
         {},
         false,
         2,
         "wirelark: " + in +
             ": holds 128 bytes, the chip 256 bytes (--pad fills the rest with "
             "0xFF)"},
        {{"verify", "-t", "93C46", "missing.bin"}, {}, false, 2, ""},
        {{"frob"}, {}, false, 2, "wirelark: unknown command 'frob' (see --help)"},
        {{"erase", "-t", "93C99"},
         {},
         false,
         2,
         "wirelark: --type: unknown chip '93C99': not a marking of 93C46, 93C56, 93C66, 93C76 "
         "or 93C86 (93AA, 93LC, 93C, AT93C, BR93L, BR93LC, BR93A, BR93H, BR93C, S-93C, S-93L, "
         "NM93C, FM93C, M93C, CAT93C; see --list-types)"},
        {{"blank", "-t", "93LC66B", "--org=8"},
         {},
         false,
         2,
         "wirelark: --org=8: a 93LC66B is 16-bit only (it has no ORG pin)"},
        {{"blank", "-t", "93C46", "--org=9"},
         {},
         false,
         2,
         "wirelark: --org: '9' is neither 8 nor 16"},
        {{"diff", "--org=8", "--byte-order=high-first", "FILE", "FILE"},
         {},
         false,
         2,
         "wirelark: --byte-order has no use in 8-bit organisation: the file holds the bytes in "
         "address order"},
        {{"diff", "--org=8", "FILE", "FILE"},
         {},
         false,
         0,
         "diff " + in + " " + in + ": all 128 bytes match"},
        {{"erase", "-t", "93C46", "x.bin"},
         {},
         false,
         2,
         "wirelark: erase takes no file (see wirelark erase --help)"},
        {{"blank", "-t", "93C46", "--pad"},
         {},
         false,
         2,
         "wirelark: blank takes no --pad (see wirelark blank --help)"},
        // The table is all types prints: no report to quieten, log or put in JSON.
        {{"types", "--log=x.log"},
         {},
         false,
         2,
         "wirelark: types takes no --log (see wirelark types --help)"},
        {{"types", "-t", "93C46"},
         {},
         false,
         2,
         "wirelark: types takes no --type (see wirelark types --help)"},
        {{"read", "-t", "93C46", "--reads=0", "FILE"},
         {},
         false,
         2,
         "wirelark: --reads: '0' is not a number of reads (1 to 100)"},
        {{"write", "-t", "93C46", "--reads=3", "FILE"},
         {},
         false,
         2,
         "wirelark: write takes --reads only with --backup (see wirelark write --help)"},
        {{"read", "-t", "93C46", "--json", "-"},
         {},
         false,
         2,
         "wirelark: --json and read to '-' would both use standard output"},
        {{"diff", "--pad", "FILE", "FILE"},
         {},
         false,
         2,
         "wirelark: diff takes --pad only with -t, the chip whose size a file is filled up to "
         "(see wirelark diff --help)"},
        {{"blank", "-t", "93C46", "--log=-"},
         {},
         false,
         2,
         "wirelark: --log needs a file name, not '-'"},
        {{"write", "-t", "93C46", "--serial=0", "--serial-file=-", "--serial-start=1", "FILE"},
         {},
         false,
         2,
         "wirelark: --serial-file needs a file name, not '-'"},
        {{"blank", "-t", "93C46", "--socket-file=-"},
         {},
         false,
         2,
         "wirelark: --socket-file needs a file name, not '-'"},
        {{"erase", "-t", "93C46", "--port=/dev/null", "--busy=5"},
         {},
         false,
         2,
         "wirelark: --busy applies only to the simulated programmer"},
    };
    const auto image = pattern(128);
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        // The input is written anew and the output removed for each case, so that no case depends
        // on the files an earlier one left behind.
        write_bytes(path("in.bin"), image);
        fs::remove(path("out.bin"));
        insert(0, c.chip);
        if (c.loaded) load_chip(image);
        std::vector<std::string> args = c.args;
        // A read gets the output path and every other command the input path, so both operands of
        // a diff become the same file. The choice looks at the command in c.args, not in the copy
        // that is being changed.
        for (auto& a : args)
            if (a == "FILE") a = c.args[0] == "read" ? path("out.bin") : path("in.bin");
        CliResult r = run(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // A usage or setup error must leave standard output empty, so that a script reading it
        // never takes a message for data. In the other cases the verdict is on standard output,
        // also when the command failed.
        if (c.status == 2) {
            if (!c.line.empty()) {
                EXPECT_EQ(r.err, c.line + "\n");
            }
            EXPECT_NE(r.err, "");
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(last_line(r.out), c.line);
        }
    }
}
} // namespace

// What main() asks before the full-screen options: an empty line means the
// arguments go on to them unchanged.
TEST(CommandLine, OptionsBeforeTheCommandWordAreSentAfterIt) {
    // Pairs of the words typed and the line expected. In the corrected command, chip options such
    // as -p and -c turn into -t, the flag that stood for the command goes away and the file moves
    // to the end: "-r dump.bin -t 93C66" becomes "read -t 93C66 dump.bin". Where a file is needed
    // but was not given, the word FILE takes its place. The value of an option is not taken for a
    // command, so "--trace read" is left alone, as is "-p usbasp", which names no chip.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-t", "93C86", "read", "x.bin"},
         "wirelark: options go after the command: wirelark read [options] FILE\n"},
        {{"--json", "diff", "a", "b"},
         "wirelark: options go after the command: wirelark diff [options] A B\n"},
        {{"--part=93C86", "erase", "-t", "93C86"},
         "wirelark: options go after the command: wirelark erase [options]\n"},
        // Another tool's action flags: the command word they stand for.
        {{"-r", "dump.bin", "-t", "93C66"},
         "wirelark: commands are words: wirelark read -t 93C66 dump.bin\n"},
        {{"-w", "in.bin", "-p", "93LC66B", "--port=ch341a"},
         "wirelark: commands are words: wirelark write -t 93LC66B --port=ch341a in.bin\n"},
        {{"-E", "-c", "93C46"}, "wirelark: commands are words: wirelark erase -t 93C46\n"},
        {{"--trace", "t.vcd", "-v", "-t", "93C46"},
         "wirelark: commands are words: wirelark verify --trace t.vcd -t 93C46 FILE\n"},
        {{"-b", "--part=93C56"}, "wirelark: commands are words: wirelark blank --part=93C56\n"},
        {{"-p", "93C46"},
         "wirelark: commands are words: wirelark COMMAND -t 93C46 (COMMAND: read, write, verify, "
         "erase, blank, dump, diff, probe, types, pool or records)\n"},
        // A command's option, and no command word.
        {{"-t", "93C66", "dump.bin"},
         "wirelark: commands are words: wirelark COMMAND -t 93C66 dump.bin (COMMAND: read, write, "
         "verify, erase, blank, dump, diff, probe, types, pool or records)\n"},
        {{"-t93C66", "--json"},
         "wirelark: commands are words: wirelark COMMAND -t93C66 --json (COMMAND: read, write, "
         "verify, erase, blank, dump, diff, probe, types, pool or records)\n"},
        {{"-p", "usbasp"}, ""}, // no chip: left to the full-screen options
        {{"-r", "read", "x.bin"},
         "wirelark: options go after the command: wirelark read [options] FILE\n"},
        {{"--trace", "read"}, ""}, // a trace file named "read"
        {{"--help", "read"}, ""},
        {{"--list-types", "--json"}, ""}, // the listing answers in JSON
        {{"--json", "--list-ports"}, ""},
        {{"--part=93C56", "--demo"}, ""},
    };
    // The trace message uses the first two words, so each case needs at least two.
    for (const auto& [words, line] : cases) {
        SCOPED_TRACE(words[0] + " " + words[1]);
        const CliResult r = run_captured(words, cli_options_first);
        EXPECT_EQ(r.err, line);
        // The function answers -1 when it has no objection and the words are to go on unchanged,
        // and 2, the status of a usage error, once it has printed its line.
        EXPECT_EQ(r.status, line.empty() ? -1 : 2);
    }
}

namespace {
// Turns a low-byte-first image into a high-byte-first one and back. Writing the bound as i + 1 <
// size() keeps an empty vector from wrapping the subtraction, and a last odd byte would stay where
// it is.
std::vector<uint8_t> swapped(std::vector<uint8_t> v) {
    for (size_t i = 0; i + 1 < v.size(); i += 2) std::swap(v[i], v[i + 1]);
    return v;
}

// Moves on by one character after a match, so overlapping matches count separately: "aa" is found
// twice in "aaa". The tests use it to count lines and listing rows, where overlaps do not arise.
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// With --json a usage error is an object on standard output as well as its line.
TEST(CommandLine, JsonAnswersAUsageErrorToo) {
    // The errors come from different stages: a missing or unknown type, an unknown option, a
    // missing operand, an unknown command and options ahead of the command. --json has to be
    // noticed in each, even where it stands after the word that is wrong or where parsing never
    // got as far as a command.
    const std::vector<std::vector<std::string>> cases = {
        {"read", "--json", "x.bin"},                         // no -t
        {"read", "-t", "93C99", "--json", "x.bin"},          // unknown type
        {"verify", "--bogus", "--json", "-t", "93C46", "x"}, // unknown option, --json after it
        {"diff", "--json", "a.bin"},                         // an operand missing
        {"frob", "--json"},                                  // no such command
        {"--json", "diff", "a", "b"},                        // options before the command
        {"read", "-t", "93C46", "--json", "-"},              // both on standard output
        {"-t", "93C66", "--json", "dump.bin"},               // no command word
    };
    for (const std::vector<std::string>& words : cases) {
        SCOPED_TRACE(words[0] + " " + words[1]);
        // Both ways into the program are covered. If the first word is taken for a command,
        // cli_main() gives the answer; otherwise cli_options_first() judges the words, and its
        // status is handed to cli_usage_answer(), which adds the JSON object. The arguments are
        // evaluated first, so the line on standard error is out before the object is printed.
        const auto [status, out, err] = run_captured(words, [](int argc, char** argv) {
            return cli_is_command(argv[1])
                       ? cli_main(argc, argv)
                       : cli_usage_answer(argc, argv, cli_options_first(argc, argv));
        });
        EXPECT_EQ(status, 2);
        // Has to stop the test here, because the next line cuts by position: "wirelark: " is 10
        // characters, and the 11 taken off the length are those and the final newline. What is
        // left must be the object's message, word for word.
        ASSERT_EQ(err.rfind("wirelark: ", 0), 0u) << err;
        const std::string message = err.substr(10, err.size() - 11);
        // The object names the command that was meant, if one could be found. After a leading
        // --json that is "diff" further along; with a leading -t there is none and the name is
        // empty. An unknown word such as "frob" is repeated as it was given.
        const std::string command = words[0] == "--json" ? "diff"
                                    : words[0] == "-t"   ? ""
                                                         : words[0];
        // The whole output is compared, so a second line or an extra field would fail. The lists
        // of files and images are empty even though some of these command lines name files, since
        // nothing was opened.
        EXPECT_EQ(out, "{\"command\":\"" + command +
                           "\",\"files\":[],\"result\":\"usage-error\",\"exit_status\":2,"
                           "\"message\":" +
                           json_quote(message) + ",\"images\":[]}\n");
    }
}

// One chip is read into three files: raw with the low byte first, raw with the high byte first,
// and Intel HEX. Each file is then written to a blank chip of its own with the options it was made
// with.
TEST_F(Commands, FilesInBothByteOrdersAndIntelHex) {
    const auto image = pattern(128);
    load_chip(image);
    CliResult r = run({"read", "-t", "93C46", path("low.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(path("low.bin")), image);

    r = run({"read", "-t", "93C46", "--byte-order=high-first", path("high.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Word 5, 0x5505, lies in this file as 55 05 instead of 05 55. The digest in the report must
    // be of these swapped bytes and not of the chip's image, or it would not match what another
    // program computes from the file.
    const auto high = read_bytes(path("high.bin"));
    EXPECT_EQ(high, swapped(image));
    // The digests are the file's, as any other tool computes them.
    EXPECT_NE(r.out.find("SHA-256 " + image_sha256_hex(high.data(), high.size())),
              std::string::npos)
        << r.out;

    r = run({"read", "-t", "93C46", "--format=ihex", path("a.hex")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(path("a.hex"))[0], ':');

    // Back onto blank chips: each file gives the same chip.
    for (std::vector<std::string> extra : {std::vector<std::string>{path("low.bin")},
                                           {"--byte-order", "high-first", path("high.bin")},
                                           {"--format=ihex", path("a.hex")}}) {
        // The last word is the file name, which tells the three rounds apart in a failure message.
        SCOPED_TRACE(extra.back());
        // Without a new chip the second and third round would find the image already there and
        // pass even if they wrote nothing.
        insert(0);
        std::vector<std::string> args{"write", "-t", "93C46"};
        args.insert(args.end(), extra.begin(), extra.end());
        r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(chip_bytes(), image);
    }
}

// Without --format, a file read is what its content shows and a file written
// what its name says; --format=raw on Intel HEX text is refused untouched.
TEST_F(Commands, TheFormatOfAFileIsNotMistaken) {
    // Covers both directions of the choice: the ending .hex or .ihx selects Intel HEX for an
    // output, while for an input the content decides, whatever the ending.
    const auto image = pattern(128);
    load_chip(image);
    CliResult r = run({"read", "-t", "93C46", path("dump.hex")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto hex = read_bytes(path("dump.hex"));
    EXPECT_EQ(std::string(hex.begin(), hex.end()), ihex_format(image));
    r = run({"read", "-t", "93C46", path("dump.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Two files of different size and format, but of the same image. The diff must decode the hex
    // file first and then find no difference.
    r = run({"diff", path("dump.hex"), path("dump.bin")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    // A short hex file under --pad: its data, padded, not its characters.
    const std::vector<uint8_t> start(image.begin(), image.begin() + 32);
    // Holds 32 bytes of data, but its text is longer than that. Under the neutral name short.txt
    // nothing but the content shows that it is hex. Taken as raw bytes, the characters themselves
    // would end up on the chip.
    const std::string short_hex = ihex_format(start);
    write_bytes(path("short.txt"), std::vector<uint8_t>(short_hex.begin(), short_hex.end()));
    insert(0);
    // One run with three conversions: the input is recognised as hex, padded from 32 to 128 bytes
    // with 0xFF, and the backup is written as hex because of its ending. The chip was blank, so
    // the backup holds 128 bytes of 0xFF.
    r = run({"write", "-t", "93C46", "--pad", "--backup=" + path("old.ihx"), path("short.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    auto expected = start;
    expected.resize(128, 0xFF);
    EXPECT_EQ(chip_bytes(), expected);
    const auto old = read_bytes(path("old.ihx"));
    EXPECT_EQ(std::string(old.begin(), old.end()), ihex_format(std::vector<uint8_t>(128, 0xFF)));

    // Taken after the successful write. The two refused writes below have to leave this count and
    // the chip's contents as they are, which shows that the files are judged before the port is
    // used.
    const uint64_t writes = tap->writes;
    r = run({"write", "-t", "93C46", "--pad", "--format=raw", path("short.txt")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "wirelark: " + path("short.txt") +
                         ": begins as Intel HEX records, which --format=raw would take as the "
                         "image's bytes (leave --format out, or give --format=ihex)\n");
    EXPECT_EQ(tap->writes, writes) << "the port was touched";
    EXPECT_EQ(chip_bytes(), expected);

    // Records, then binary bytes: refused at that line, the text never programmed.
    std::string mixed = short_hex;
    mixed.insert(mixed.find('\n') + 1, std::string("\0\x7F\xFE\n", 4));
    write_bytes(path("mixed.hex"), std::vector<uint8_t>(mixed.begin(), mixed.end()));
    r = run({"write", "-t", "93C46", "--pad", path("mixed.hex")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "wirelark: " + path("mixed.hex") +
                         ": line 2: byte 0x00 (a NUL), not Intel HEX text\n");
    EXPECT_EQ(tap->writes, writes) << "the port was touched";
    EXPECT_EQ(chip_bytes(), expected);
}

// Two words are altered in different ways. Bit 0 of word 9 is flipped, which makes 0x9909 into
// 0x9908, and the high byte of word 40 is cleared, which makes 0xAA28 into 0x0028. Two WRITE
// frames are therefore expected out of 64 words. The verify still covers the whole chip.
TEST_F(Commands, OnlyChangedWritesOnlyTheDifferingWords) {
    auto image = pattern(128);
    load_chip(image);
    image[2 * 9] ^= 0x01;
    image[2 * 40 + 1] = 0x00;
    write_bytes(path("edit.bin"), image);
    CliResult r = run({"write", "-t", "93C46", "--only-changed", path("edit.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tap->write_frames, 2u);
    EXPECT_EQ(chip_bytes(), image);
    EXPECT_EQ(last_line(r.out), "write 93C46: 2 words written, all 64 verified");

    // Nothing to change: no write at all.
    tap->write_frames = 0;
    // The chip now equals the file, so the same command again has nothing to write. The count was
    // reset above, because the tap lives on with the chip from the first run.
    r = run({"write", "-t", "93C46", "--only-changed", path("edit.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tap->write_frames, 0u);
    EXPECT_EQ(last_line(r.out), "write 93C46: 0 words written, all 64 verified");
}

// The backup is the sole copy of what the write destroys, hence three rules: it must come from
// reads that agree, it must exist before the first WRITE, and it must not replace an older file.
// The three parts of the test take them in turn.
TEST_F(Commands, BackupIsAnAgreeingReadAndNeverOverwrites) {
    const auto old_chip = pattern(128);
    load_chip(old_chip);
    const std::vector<uint8_t> fresh(128, 0x5A);
    write_bytes(path("new.bin"), fresh);

    CliResult r = run({"write", "-t", "93C46", "--backup", path("old.bin"), path("new.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(path("old.bin")), old_chip);
    EXPECT_EQ(chip_bytes(), fresh);
    EXPECT_NE(r.out.find("backup " + path("old.bin") + ": 128 bytes"), std::string::npos);

    // The backup exists now: refused before the chip is touched.
    load_chip(old_chip);
    tap->write_frames = 0;
    // All data-register writes are compared here, not just WRITE frames. Even the check of the
    // socket or a read would move this count, and the refusal has to come before those.
    const uint64_t writes = tap->writes;
    r = run({"write", "-t", "93C46", "--backup=" + path("old.bin"), path("new.bin")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "wirelark: backup file " + path("old.bin") + " exists; not overwriting it\n");
    EXPECT_EQ(tap->writes, writes);
    EXPECT_EQ(chip_bytes(), old_chip);

    // Reads that disagree: neither a backup nor a write.
    SimOptions flaky;
    // One unstable word is enough to spoil the backup. Without a backup there must be no write
    // either, so no WRITE frame may appear and no file may be left behind.
    flaky.flaky_word = 3;
    insert(0, flaky);
    load_chip(old_chip);
    r = run({"write", "-t", "93C46", "--backup=" + path("b2.bin"), path("new.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(path("b2.bin")));
    EXPECT_EQ(tap->write_frames, 0u);
    EXPECT_EQ(last_line(r.out), "write 93C46: 1 word read differently over 2 reads; no backup "
                                "made, nothing written");
}

// The log line's digests are those of the file programmed; the backup's
// stand beside them under its own name, however the write ended.
TEST_F(Commands, TheLogNamesTheFileProgrammedAndTheBackupApart) {
    // The old contents and the new file have different digests, so if the log mixed the two up,
    // the comparison would show it.
    const auto old_chip = pattern(128);
    const std::vector<uint8_t> fresh(128, 0x5A);
    write_bytes(path("new.bin"), fresh);
    // Stopped early in the write pass: after the probe and the backup's two reads.
    CliResult r = run({"read", "-t", "93C46", path("reads.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    // A plain read checks the socket and reads the chip twice, as a write with --backup does
    // before it starts to write. The traffic of that read plus 100 more writes therefore lands
    // early in the write pass, when the backup already exists but the chip is only partly
    // programmed.
    const uint64_t in_write_pass = tap->writes + 100;
    const std::string log = path("bench.log"), backup = path("old.bin");
    // The part of the log line that must be the same in all three runs, up to the result. The
    // file's digests come before the backup's, under their own names, so a search for sha256=
    // cannot give the old contents by mistake.
    const std::string fields =
        " file=" + path("new.bin") + " crc32=" + image_crc32_hex(fresh.data(), fresh.size()) +
        " sha256=" + image_sha256_hex(fresh.data(), fresh.size()) + " backup=" + backup +
        " backup_crc32=" + image_crc32_hex(old_chip.data(), old_chip.size()) +
        " backup_sha256=" + image_sha256_hex(old_chip.data(), old_chip.size()) + " result=";
    struct Case {
        const char* option;
        uint64_t signal_after;
        int status;
        const char* result;
    };
    // The first option just limits listings and serves as the plain case. With --only-changed the
    // digests must still be those of the whole file and not of the words written. The third run is
    // interrupted and has to log the same fields with its own result.
    for (const Case& c : {Case{"--max-list=5", 0, 0, "ok"}, Case{"--only-changed", 0, 0, "ok"},
                          Case{"--max-list=5", in_write_pass, 130, "interrupted"}}) {
        SCOPED_TRACE(std::string(c.option) + " " + c.result);
        insert(0);
        load_chip(old_chip);
        // An existing backup would be refused, so each run needs the name free. The log is kept on
        // purpose: every run appends to it, and the check looks at its last line.
        fs::remove(backup);
        // Set after insert(), which made a new tap with the signal off.
        tap->signal_after = c.signal_after;
        r = run({"write", "-t", "93C46", c.option, "--log=" + log, "--backup=" + backup,
                 path("new.bin")});
        EXPECT_EQ(r.status, c.status) << r.err;
        const auto bytes = read_bytes(log);
        EXPECT_NE(last_line(std::string(bytes.begin(), bytes.end()))
                      .find(" write type=93C46 port=sim" + fields + c.result),
                  std::string::npos)
            << std::string(bytes.begin(), bytes.end());
    }
}

// A file a run would lose (a log appended to the image, an image over the
// chip file) or could not write is refused before the port is touched, and
// every file stays as it was.
TEST_F(Commands, FilesThatCollideOrCannotBeWrittenAreRefusedFirst) {
    // Both files hold an image whose loss would show. They are compared again after every refused
    // command, because the harm these checks prevent is done at the moment a file is opened for
    // writing or appended to.
    const auto image = pattern(128);
    write_bytes(path("in.bin"), image);
    write_bytes(path("chip.bin"), image);
    fs::create_directory(path("dir"));
    const std::string in = path("in.bin"), chip = path("chip.bin");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Pairs of roles that would write to one file, or write to a file that is being read.
    // "./in.bin" is caught although it is spelled differently, so it is the files that are
    // compared and not the strings; the message quotes the option's spelling. With --repeat the
    // number is filled in first: new%d.bin collides with new1.bin.
    const Case cases[] = {
        {{"write", "--log=" + in, in}, "FILE and --log name the same file, " + in},
        {{"verify", "--log", path("./in.bin"), in},
         "FILE and --log name the same file, " + path("./in.bin")},
        {{"read", "--log=" + path("new.bin"), path("new.bin")},
         "FILE and --log name the same file, " + path("new.bin")},
        {{"read", "--chip-file=" + chip, chip}, "FILE and --chip-file name the same file, " + chip},
        {{"read", "--trace=" + path("t.vcd"), path("t.vcd")},
         "FILE and --trace name the same file, " + path("t.vcd")},
        {{"blank", "--log=" + chip, "--chip-file=" + chip},
         "--log and --chip-file name the same file, " + chip},
        {{"write", "--backup=" + chip, "--chip-file=" + chip, in},
         "--backup and --chip-file name the same file, " + chip},
        // Chip 1's file of the loop would be replaced, then appended to.
        {{"read", "--repeat", "--count=1", "--log=" + path("new1.bin"), path("new%d.bin")},
         "FILE and --log name the same file, " + path("new1.bin")},
        {{"read", "--repeat", "--count=1", "--trace=" + path("t1.vcd"), path("t%d.vcd")},
         "FILE and --trace name the same file, " + path("t1.vcd")},
        {{"read", "--socket-file=" + chip, chip},
         "FILE and --socket-file name the same file, " + chip},
        // The store's database would replace the dump, or the log line go into it.
        {{"read", "--records=" + path("new.bin"), path("new.bin")},
         "FILE and --records name the same file, " + path("new.bin")},
        {{"write", "--records=" + in, in}, "FILE and --records name the same file, " + in},
        {{"blank", "--log=" + path("t.vcd"), "--records=" + path("t.vcd")},
         "--log and --records name the same file, " + path("t.vcd")},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // The type goes in right after the command word, so args[3] in the trace message is the
        // first word of the case itself.
        args.insert(args.begin() + 1, {"-t", "93C46"});
        SCOPED_TRACE(args[0] + " " + args[3]);
        // The same chip and tap serve all cases, so the count starts again for each one.
        tap->writes = 0;
        CliResult r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "wirelark: " + c.error + "; each needs a file of its own\n");
        EXPECT_EQ(tap->writes, 0u) << "the port was touched";
        EXPECT_EQ(read_bytes(in), image);
        EXPECT_EQ(read_bytes(chip), image);
        EXPECT_FALSE(fs::exists(path("new.bin")));
        EXPECT_FALSE(fs::exists(path("new1.bin")));
        EXPECT_FALSE(fs::exists(path("t.vcd")));
        EXPECT_FALSE(fs::exists(path("t1.vcd")));
    }

    // Where nothing is lost the files may be one, as the manual says.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"diff", in, in},
          std::vector<std::string>{"write", "-t", "93C46", "--chip-file=" + chip, chip}}) {
        SCOPED_TRACE(args[0]);
        // Sharing a file is fine when both sides read it, as in a diff of a file with itself. It
        // also works for a write whose FILE is the chip file as well. The check for collisions
        // must not refuse these two.
        const CliResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("same file"), std::string::npos);
    }

    // Places a read could not write to, said once, before a single pass.
    const std::pair<std::vector<std::string>, std::string> unwritable[] = {
        {{"read", "-t", "93C46", path("dir")}, path("dir") + ": not a regular file"},
        {{"read", "-t", "93C46", path("none/x.bin")},
         "cannot write " + path("none/x.bin") + ": No such file or directory"},
        {{"read", "-t", "93C46", "--log=" + path("dir"), path("x.bin")},
         "the log " + path("dir") + ": not a regular file"},
        {{"write", "-t", "93C46", "--backup=" + path("none/b.bin"), in},
         "cannot write the backup " + path("none/b.bin") + ": No such file or directory"},
        {{"read", "-t", "93C46", "--log", chip, path("x.bin")},
         "the log " + chip +
             " is neither empty nor a log (its last line is no log line); not appending to it"},
        {{"diff", "--log", chip, in, in},
         "the log " + chip +
             " is neither empty nor a log (its last line is no log line); not appending to it"},
    };
    // The faults are a folder in place of a file, a folder that does not exist, and a log option
    // pointing at an image. The image is not empty and does not end in a log line, so appending to
    // it is refused. The exact text is compared, so the fault is reported once. x.bin must not
    // appear even in the cases where that name itself could have been written.
    for (const auto& [args, error] : unwritable) {
        SCOPED_TRACE(error);
        tap->writes = 0;
        CliResult r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "wirelark: " + error + "\n");
        EXPECT_EQ(tap->writes, 0u);
        EXPECT_FALSE(fs::exists(path("x.bin")));
        EXPECT_EQ(read_bytes(chip), image);
    }

    // With --json the refusal is the object's message as well.
    CliResult r = run({"read", "-t", "93C46", "--json", path("dir")});
    // The command line itself was correct, so the result is "setup-error" and not "usage-error",
    // although both exit with 2.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("\"result\":\"setup-error\",\"exit_status\":2,\"message\":\"" +
                         path("dir") + ": not a regular file\""),
              std::string::npos)
        << r.out;
}

// Root reading a chip into a name another user has linked, in a shared
// folder, to a file of its own choosing: refused before the chip is touched,
// the file untouched, whichever of the files the link stands for.
TEST_F(Commands, ALinkAnotherUserPlantedInASharedFolderIsRefused) {
    // Giving a link to another user takes root's rights. Without them the situation cannot be set
    // up, so the test is skipped and not failed.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user (lchown)";
    const fs::path shared = scratch.path / "x";
    fs::create_directory(shared);
    // World-writable with the sticky bit, like /tmp. The mode is set with chmod because the folder
    // was created under the process's umask, which may have taken bits away.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::vector<uint8_t> kept{'r', 'o', 'o', 't', ':', '*', '\n'};
    const std::string shadow = path("shadow"), link = (shared / "dump.bin").string();
    write_bytes(shadow, kept);
    fs::create_symlink(shadow, link);
    // lchown() changes the owner of the link and not that of the file it points to. The uid need
    // not exist on the system; it merely has to differ from root's, who runs the test and owns the
    // folder.
    ASSERT_EQ(lchown(link.c_str(), 4242, 4242), 0);
    const std::string why = ": a symbolic link that uid 4242 made in the shared folder " +
                            shared.string() +
                            ", neither yours nor the folder owner's; not followed";
    // The link stands in turn for the file to be written, the file to be read, the log and the
    // record store. The reason given is the same each time and just the beginning names the role,
    // so every way of opening a file has to make this check.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"read", "-t", "93C46", link}, "cannot write " + link + why},
        {{"write", "-t", "93C46", "--pad", link}, "cannot open " + link + why},
        {{"read", "-t", "93C46", "--log=" + link, path("out.bin")},
         "cannot write the log " + link + why},
        // SQLite would follow it itself, and make a database where it points.
        {{"blank", "-t", "93C46", "--records=" + link},
         "cannot open the record store " + link + why},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        tap->writes = 0;
        CliResult r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "wirelark: " + c.error + "\n");
        EXPECT_EQ(tap->writes, 0u) << "the port was touched";
        // Being refused is not enough: the target must keep its bytes, and the link must still be
        // there and not have been replaced by a file.
        EXPECT_EQ(read_bytes(shadow), kept);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_FALSE(fs::exists(path("out.bin")));
    }
}

// A digest line holds its whole path, however deep, and a name's control
// characters cannot split a line or act on the terminal.
TEST_F(Commands, NamesOfAnyLengthAndCharactersKeepTheirLines) {
    // Twelve folder names of 26 or 27 characters, each with a slash, add 326 characters to the
    // scratch path. A report line put together in a buffer of fixed size would lose its end, which
    // is where the digests stand.
    fs::path deep = scratch.path;
    for (int i = 0; i < 12; ++i) deep /= "a_folder_named_at_length_" + std::to_string(i);
    fs::create_directories(deep);
    // The digest of a blank 93C46, that is 128 bytes of 0xFF. The CheckSum on the same line is the
    // sum of these bytes: 128 * 255 = 32640 = 0x7F80.
    const std::string sha = "e9175db65a9789096ca9cb5524d3abc2107df03e3c9ba3af1aca628f9c5d3bd2";
    const struct {
        // The name on disk and the name as printed. In the second case the newline and the escape
        // character each become a question mark, while the harmless characters after the escape
        // are kept.
        std::string file, shown;
    } cases[] = {
        {(deep / "x.bin").string(), (deep / "x.bin").string()},
        {path("a\nb\x1b[2Jc.bin"), path("a?b?[2Jc.bin")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        CliResult r = run({"read", "-t", "93C46", c.file});
        ASSERT_EQ(r.status, 0) << r.err;
        // The whole output is compared, so it must be exactly two lines: the digests and the
        // verdict, with the same cleaned name in both.
        EXPECT_EQ(r.out, c.shown + ": 128 bytes  CRC32 652D544C  SHA-256 " + sha +
                             "  CheckSum 7F80\nread 93C46: 2 reads agree; written to " + c.shown +
                             "\n");
    }
}

TEST_F(Commands, UnstableWordsAreListedWithEveryValueSeen) {
    // Bit 3 of word 5 reads wrongly every second time, so 0x5505 turns into 0x550D in the second
    // of three reads. The listing gives one column to each read, since the values themselves show
    // which bit is weak.
    SimOptions flaky;
    flaky.flaky_word = 5;
    flaky.flaky_bit = 3;
    insert(0, flaky);
    load_chip(pattern(128)); // word 5 holds 0x5505
    CliResult r = run({"read", "-t", "93C46", "--reads=3", path("out.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("word  read 1  read 2  read 3\n0005  5505    550D    5505\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(path("out.bin")));
    // A digest would describe an image that was never saved, so none may be printed.
    EXPECT_EQ(r.out.find("SHA-256"), std::string::npos) << "no data was kept";
}

// --majority keeps a marginal chip's dump, still failing the run; a word
// with no majority, or too few reads to have one, keeps nothing.
TEST_F(Commands, MajorityReadsSaveAMarginalChipAndSayItIsUnstable) {
    // The same fault as in the test before. It alternates from read to read, and that decides the
    // cases below.
    SimOptions flaky;
    flaky.flaky_word = 5;
    flaky.flaky_bit = 3;
    const auto image = pattern(128);
    // Three reads give 5505, 550D, 5505, so 5505 has two of three votes and the dump is saved.
    // Four reads give each value twice, no value has more than half, and nothing is written. With
    // two reads, disagreement can never leave a majority, so fewer than three is a usage error,
    // also when --reads is not given and the default of two applies.
    const struct {
        std::vector<std::string> options;
        int status;
        bool written;
        std::string line; // the verdict, or the error line
    } cases[] = {
        {{"--reads=3", "--majority"},
         1,
         true,
         "read 93C46: 1 word read differently over 3 reads; each taken as most reads gave it; "
         "written to " +
             path("out.bin")},
        {{"--majority", "--reads=4"},
         1,
         false,
         "read 93C46: 1 word read differently over 4 reads; 1 word with no value most reads "
         "agree on (0005); nothing written"},
        {{"--reads=2", "--majority"},
         2,
         false,
         "wirelark: --majority needs --reads of 3 or more (see wirelark read --help)"},
        {{"--majority"},
         2,
         false,
         "wirelark: --majority needs --reads of 3 or more (see wirelark read --help)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        insert(0, flaky);
        load_chip(image);
        fs::remove(path("out.bin"));
        std::vector<std::string> args{"read", "-t", "93C46"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(path("out.bin"));
        CliResult r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // A usage error prints its line on standard error and a finished run its verdict on
        // standard output.
        EXPECT_EQ(last_line(c.status == 2 ? r.err : r.out), c.line);
        EXPECT_EQ(fs::exists(path("out.bin")), c.written);
        if (c.written) {
            // The majority value here is the one loaded into the chip, so the saved file equals
            // the image. The status is still 1: a script must not take such a dump for a clean
            // read.
            EXPECT_EQ(read_bytes(path("out.bin")), image);
            EXPECT_NE(r.out.find("word  read 1  read 2  read 3\n0005  5505    550D    5505\n"),
                      std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find(path("out.bin") + ": 128 bytes"), std::string::npos) << r.out;
        }
    }
    // The option belongs to reading; a write refuses it, and does not ignore it silently.
    CliResult r = run({"write", "-t", "93C46", "--majority", path("out.bin")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "wirelark: write takes no --majority (see wirelark write --help)\n");
}

TEST_F(Commands, ListingsHoldEveryDifferenceUnlessShortened) {
    std::vector<uint8_t> image(128, 0xFF);
    // The low bytes of five words are set, so word 1 is 0xFF01 and word 63 is 0xFF3F. The last two
    // are neighbours at the very end of the chip, where a listing that stops too early would lose
    // them.
    for (unsigned w : {1u, 2u, 30u, 62u, 63u}) image[2 * w] = uint8_t(w);
    write_bytes(path("f.bin"), image);
    CliResult r = run({"verify", "-t", "93C46", path("f.bin")});
    EXPECT_EQ(r.status, 1);
    // Each row shows the blank chip's FFFF followed by a file value that begins with FF, so this
    // text counts the rows. The heading does not contain it.
    EXPECT_EQ(count_of(r.out, "  FFFF  FF"), 5u) << r.out;
    EXPECT_NE(r.out.find("003E  FFFF  FF3E\n003F  FFFF  FF3F\n"), std::string::npos);
    EXPECT_EQ(last_line(r.out), "verify 93C46: 5 of 64 words differ");

    // The limit shortens the listing and nothing else: two rows are shown, the rest is given as "3
    // more", and the verdict still counts five.
    r = run({"verify", "-t", "93C46", "--max-list=2", path("f.bin")});
    EXPECT_EQ(count_of(r.out, "  FFFF  FF"), 2u) << r.out;
    EXPECT_NE(r.out.find("0002  FFFF  FF02\n... and 3 more\n"), std::string::npos);
    EXPECT_EQ(last_line(r.out), "verify 93C46: 5 of 64 words differ");

    // The blank check lists the same way, and diff compares two files.
    load_chip(image);
    // With a limit of 0 the heading and the "more" line go as well, and the verdict stands alone.
    r = run({"blank", "-t", "93C46", "--max-list=0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("word  chip"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("more\n"), std::string::npos) << r.out;
    EXPECT_EQ(last_line(r.out), "blank 93C46: 5 of 64 words not blank");
    write_bytes(path("g.bin"), std::vector<uint8_t>(128, 0xFF));
    r = run({"diff", path("f.bin"), path("g.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("word  a     b\n0001  FF01  FFFF\n"), std::string::npos) << r.out;
}

TEST_F(Commands, LogLinesAndJson) {
    std::vector<uint8_t> image(128, 0xFF);
    // Byte 76 is the low byte of word 38, so the file holds 0xFF00 there. The JSON further down
    // gives this as word 38 with 65535 on the chip and 65280 in the file, since JSON has no
    // hexadecimal numbers.
    image[76] = 0x00;
    write_bytes(path("f.bin"), image);
    const std::string log = path("bench.log");
    // Three commands share one log, and each must add one line to it, whatever its result. The
    // first ends in a mismatch and the other two in ok.
    CliResult r = run({"verify", "-t", "93C46", "--log", log, path("f.bin")});
    EXPECT_EQ(r.status, 1);
    r = run({"diff", "--log=" + log, path("f.bin"), path("f.bin")});
    EXPECT_EQ(r.status, 0);
    r = run({"blank", "-t", "AT93C46", "--log=" + log, "--json"});
    EXPECT_EQ(r.status, 0);

    const auto bytes = read_bytes(log);
    const std::string lines(bytes.begin(), bytes.end());
    ASSERT_EQ(count_of(lines, "\n"), 3u) << lines;
    EXPECT_NE(lines.find(" file=" + path("f.bin") + " file2=" + path("f.bin") + " crc32="),
              std::string::npos)
        << lines;
    // The digest logged for the verify is that of the file. The blank check has no file, so its
    // line says file=- and gives the digest of what the chip held.
    const std::string crc = image_crc32_hex(image.data(), image.size());
    EXPECT_NE(lines.find(" verify type=93C46 port=sim file=" + path("f.bin") + " crc32=" + crc),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find(" result=mismatch\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(" blank type=93C46 marking=AT93C46 port=sim file=- crc32=652D544C"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find(" result=ok\n"), std::string::npos) << lines;

    // With --json, standard output holds the object and nothing else. The usual report lines would
    // make it unreadable for a parser, so the count of newlines is part of the contract. The log
    // line was written all the same.
    EXPECT_EQ(count_of(r.out, "\n"), 1u) << "one object, one line: " << r.out;
    EXPECT_EQ(r.out.rfind("{\"command\":\"blank\",\"type\":\"93C46\",\"marking\":\"AT93C46\","
                          "\"port\":\"sim\",\"files\":[],"
                          "\"result\":\"ok\",\"exit_status\":0,",
                          0),
              0u)
        << r.out;

    r = run({"verify", "-t", "93C46", "--json", path("f.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"result\":\"mismatch\",\"exit_status\":1"), std::string::npos);
    EXPECT_NE(r.out.find("\"differences_count\":1,\"differences\":[{\"word\":38,\"chip\":65535,"
                         "\"file\":65280}]}"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"crc32\":\"" + crc + "\""), std::string::npos);
}

// A byte image must not pass for a word image in a bench's records; the
// 16-bit records stay as they were.
// The marking table for a script: each family's types, sizes and organisations.
// The part as marked names the chip in the verdict, the JSON and the log;
// the type stays its family, and only an Atmel part is called AT93Cxx.
TEST_F(Commands, TheRecordsKeepTheMarking) {
    // In the log, marking= appears only where the marking differs from the family name, so a plain
    // 93C66 leaves it out. The JSON has both fields in every case. Suffixes for package and grade
    // are dropped and letters become capitals: BR93L66RF-W is shown as BR93L66 and fm93c46 as
    // FM93C46.
    const struct {
        int part;
        const char* given;
        std::string verdict, logged, json;
    } cases[] = {
        {2, "BR93L66RF-W", "blank BR93L66: all 256 words blank",
         " type=93C66 marking=BR93L66 port=", "\"type\":\"93C66\",\"marking\":\"BR93L66\","},
        {2, "93C66", "blank 93C66: all 256 words blank",
         " type=93C66 port=", "\"type\":\"93C66\",\"marking\":\"93C66\","},
        {0, "fm93c46", "blank FM93C46: all 64 words blank",
         " type=93C46 marking=FM93C46 port=", "\"type\":\"93C46\",\"marking\":\"FM93C46\","},
        {4, "AT93C86", "blank AT93C86: all 1024 words blank",
         " type=93C86 marking=AT93C86 port=", "\"type\":\"93C86\",\"marking\":\"AT93C86\","},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        insert(c.part);
        const std::string log = path("bench.log");
        // With the old log gone, the file holds one line, and a match cannot come from an earlier
        // case.
        fs::remove(log);
        CliResult r = run({"blank", "-t", c.given, "--log=" + log});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(last_line(r.out), c.verdict);
        const auto bytes = read_bytes(log);
        const std::string line(bytes.begin(), bytes.end());
        EXPECT_NE(line.find(" blank" + c.logged), std::string::npos) << line;
        r = run({"blank", "-t", c.given, "--json"});
        EXPECT_NE(r.out.find(c.json), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"message\":\"" + c.verdict + "\""), std::string::npos) << r.out;
    }
}

TEST_F(Commands, TypesAsJson) {
    CliResult r = run({"types", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.out, "\n"), 1u) << "one object, one line: " << r.out;
    EXPECT_EQ(r.out.rfind("{\"command\":\"types\",\"result\":\"ok\",\"exit_status\":0,", 0), 0u);
    // Compared with the count in the program's own table, so a marking added there must show up
    // here without this test being changed.
    EXPECT_EQ(count_of(r.out, "\"marking\":"), size_t(chip_marking_count()));
    // Three rows picked for their differences: a family that exists in 8-bit organisation only, a
    // marking with a single size, and one that allows both organisations. The lists of types and
    // bytes run in parallel: 93C46 goes with 128.
    for (const char* row :
         {"{\"marking\":\"93LCxxA\",\"types\":[\"93C46\",\"93C56\",\"93C66\",\"93C76\",\"93C86\"],"
          "\"bytes\":[128,256,512,1024,2048],\"org\":[8],\"maker\":\"Microchip\"}",
          "{\"marking\":\"AT93CxxE\",\"types\":[\"93C46\"],\"bytes\":[128],\"org\":[16],"
          "\"maker\":\"Atmel\"}",
          "{\"marking\":\"FM93CxxA\",\"types\":[\"93C46\",\"93C56\",\"93C66\"],"
          "\"bytes\":[128,256,512],\"org\":[8,16],\"maker\":\"Fairchild\"}"})
        EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
}

TEST_F(Commands, TheRecordsNameAnEightBitOrganisation) {
    // The 8-bit case gives no --org, because the marking 93LC56A implies it. The log names the
    // organisation only when it is 8, while the JSON does so in both cases.
    struct Case {
        bool x8;
        const char* type;
        std::string logged, named;
        const char* org;
    } cases[] = {
        {true, "93LC56A", " read type=93C56 marking=93LC56A org=8 port=sim file=",
         "read 93LC56A (8-bit): ", "\"org\":8,"},
        {false, "93C56", " read type=93C56 port=sim file=", "read 93C56: ", "\"org\":16,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SimOptions chip;
        chip.org8 = c.x8;
        insert(1, chip);
        const std::string log = path("bench.log");
        fs::remove(log);
        fs::remove(path("out.bin"));
        CliResult r = run({"read", "-t", c.type, "--log=" + log, path("out.bin")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(last_line(r.out).rfind(c.named, 0), 0u) << r.out;
        const auto bytes = read_bytes(log);
        const std::string line(bytes.begin(), bytes.end());
        EXPECT_NE(line.find(c.logged + path("out.bin") + " crc32="), std::string::npos) << line;
        fs::remove(path("out.bin"));
        r = run({"read", "-t", c.type, "--json", path("out.bin")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.org), std::string::npos) << r.out;
    }
}

TEST_F(Commands, ASignalStopsAfterTheInstructionInProgress) {
    // The counts are chosen to hit different places: well into a write pass, just after it has
    // begun, inside the first of two reads, and shortly after an erase was started.
    struct Case {
        const char* command;
        int signal;
        uint64_t after; // data-register writes before the signal
    };
    const std::vector<uint8_t> image(128, 0x00);
    // The check of the socket comes first: two width scans and an EWDS of a
    // 93C46, 29 data-register writes each.
    const uint64_t probe = 3 * 29;
    for (const Case& c : {Case{"write", SIGINT, probe + 2000}, Case{"write", SIGTERM, probe + 5},
                          Case{"read", SIGHUP, probe + 3000}, Case{"erase", SIGINT, probe + 30}}) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.signal));
        insert(0);
        // A value that is neither blank nor the file's 0x0000. Afterwards each word shows whether
        // it was written, left alone or erased.
        sim->fill(0x1234);
        write_bytes(path("in.bin"), image);
        fs::remove(path("out.bin"));
        tap->signal = c.signal;
        tap->signal_after = c.after;
        std::vector<std::string> args{c.command, "-t", "93C46"};
        if (std::string(c.command) != "erase")
            args.push_back(c.command == std::string("read") ? path("out.bin") : path("in.bin"));
        CliResult r = run(args);
        EXPECT_EQ(r.status, 130) << r.out << r.err;
        // The last value seen on the wire. A command that quit straight from the signal could
        // leave the chip selected in the middle of a frame, with the clock high and writes still
        // enabled. It must finish the instruction, send the write disable and then release the
        // lines.
        EXPECT_FALSE(tap->data & 0x01) << "CS low";
        EXPECT_FALSE(tap->data & 0x40) << "SK low";
        EXPECT_FALSE(sim->write_enabled());
        EXPECT_FALSE(fs::exists(path("out.bin")));
        EXPECT_EQ(r.out, "");

        // The message says how many words were done, and the chip agrees.
        unsigned done = 0;
        // The message names the pass that was cut short. A read makes two passes by default, so
        // its first is "read 1/2". In an erase the chip is erased as a whole, so what has a count
        // of words is the blank check after it.
        const std::string pass = c.command == std::string("erase")  ? "erased, then the blank check"
                                 : c.command == std::string("read") ? "read 1/2"
                                                                    : c.command;
        // The pass name becomes part of the scanf format, so it must not contain a percent sign.
        // Matching up to the number also checks the wording before it.
        ASSERT_EQ(std::sscanf(r.err.c_str(),
                              ("wirelark: interrupted: " + pass + " stopped after %u").c_str(),
                              &done),
                  1)
            << r.err;
        EXPECT_NE(r.err.find(" of 64 words; the chip is deselected and write-disabled\n"),
                  std::string::npos)
            << r.err;
        if (std::string(c.command) == "write") {
            // Words are written in ascending order, so exactly the first `done` words hold the
            // file's zeros, and the word after them still has its old value. If the count were
            // raised before a write had finished, or a word were left half programmed, these
            // checks would disagree.
            unsigned zeros = 0;
            for (unsigned w = 0; w < 64; ++w) zeros += sim->word(w) == 0;
            EXPECT_EQ(zeros, done);
            EXPECT_LT(done, 64u);
            EXPECT_EQ(sim->word(done), 0x1234);
        }
    }

    // Stopped after the backup was made: the one line says where it is.
    insert(0);
    CliResult r = run({"write", "-t", "93C46", "--backup=" + path("b1.bin"), path("in.bin")});
    // The traffic of a write with a backup, less that of the same write without one, is the cost
    // of the backup's reads. It is measured and not written down as a number, so a change in the
    // driver's timing does not break the test.
    const uint64_t with_backup = tap->writes;
    insert(0);
    r = run({"write", "-t", "93C46", path("in.bin")});
    const uint64_t backup_reads = with_backup - tap->writes;
    insert(0);
    sim->fill(0x1234);
    tap->signal = SIGINT;
    // After the socket check and the backup's reads, 100 writes into the programming. The user has
    // a partly written chip at this point and needs to be told where the old contents are.
    tap->signal_after = probe + backup_reads + 100;
    r = run({"write", "-t", "93C46", "--backup=" + path("old.bin"), path("in.bin")});
    EXPECT_EQ(r.status, 130);
    std::vector<uint8_t> old_chip;
    // 0x1234 with its low byte first, as a raw file holds it.
    for (unsigned w = 0; w < 64; ++w) old_chip.insert(old_chip.end(), {0x34, 0x12});
    EXPECT_EQ(read_bytes(path("old.bin")), old_chip);
    EXPECT_NE(r.err.find("interrupted: write stopped after "), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find("write-disabled; the chip's old contents are in " + path("old.bin") + "\n"),
        std::string::npos)
        << r.err;
}
} // namespace

namespace {
// The help is built from the table of commands. The test goes through the same table, so a command
// missing from the overview is noticed.
TEST(CommandHelp, ListsEveryCommandItsOptionsAndTheExitStatuses) {
    const std::string usage = usage_text();
    for (const CommandInfo& c : cli_commands())
        EXPECT_NE(usage.find(std::string("\n  ") + c.name + " "), std::string::npos) << c.name;
    for (const char* s : {"0 done", "1 the chip failed", "2 usage", "3 no chip", "130 interrupted",
                          "--bit-delay=US", "--port=DEVICE"})
        EXPECT_NE(usage.find(s), std::string::npos) << s;

    // The help of one command lists the options it takes and no others. A write shows the options
    // for files, the chip and the report; a diff must show neither --only-changed nor --port.
    const std::string write = command_help(*find_command("write"));
    EXPECT_EQ(write.rfind("Usage: wirelark write [options] FILE\n", 0), 0u) << write;
    for (const char* s : {"--pad", "--backup=FILE", "--only-changed", "--reads=N", "--max-list=N",
                          "--byte-order=", "--format=", "--log=FILE", "--json", "-q", "-t,",
                          "--chip-file", "130 interrupted"})
        EXPECT_NE(write.find(s), std::string::npos) << s;
    const std::string diff = command_help(*find_command("diff"));
    EXPECT_EQ(diff.find("--only-changed"), std::string::npos);
    EXPECT_EQ(diff.find("--port"), std::string::npos) << "diff never touches a chip";
}
} // namespace

namespace {
// The line names the pass that did not finish, never a count of words the
// failed port seemed to go through.
TEST_F(Commands, APortThatFailsStopsThePassAndKeepsNothing) {
    // Zeros, so that on the blank chip each word of a write would have to change.
    write_bytes(path("in.bin"), std::vector<uint8_t>(128, 0x00));
    // The data-register writes of the probe and of one whole read.
    insert(0);
    run({"read", "-t", "93C46", "--reads=1", path("out.bin")});
    // The traffic of one read is the socket check plus one pass, and that of two reads is the
    // check plus two passes. The difference is therefore one pass, and taking that from the first
    // figure leaves the check. The failures below can then be placed in the middle of a chosen
    // pass.
    const uint64_t one = tap->writes;
    insert(0);
    run({"read", "-t", "93C46", "--reads=2", path("out.bin")});
    const uint64_t per_read = tap->writes - one, probe = one - per_read;
    fs::remove(path("out.bin"));
    // The second case fails after one and a half passes, hence "read 2/3", and the third after two
    // and a half. With a single read the name has no fraction; there the port fails 20 writes
    // before the end, when nearly the whole chip has been read, and still nothing may be kept.
    const struct {
        std::vector<std::string> args;
        uint64_t fail_after;
        const char* pass;
    } cases[] = {
        {{"read", path("out.bin")}, 1000, "read 1/2"},
        {{"read", "--reads=3", path("out.bin")}, probe + per_read + per_read / 2, "read 2/3"},
        {{"read", "--reads=3", path("out.bin")}, probe + 2 * per_read + per_read / 2, "read 3/3"},
        {{"read", "--reads=1", path("out.bin")}, probe + per_read - 20, "read"},
        {{"write", path("in.bin")}, 1000, "write"},
        {{"verify", path("in.bin")}, 1000, "verify"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pass);
        insert(0);
        // Armed on the new tap. The tap goes on forwarding to a chip that works, so the data read
        // would look plausible; the report of the failure is the sole sign that it cannot be
        // relied on.
        tap->fail_after = c.fail_after;
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, {"-t", "93C46"});
        CliResult r = run(args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_EQ(r.err, "wirelark: the port failed: " + std::string(c.pass) +
                             " did not finish; check the port and the cable\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(path("out.bin")));
        // A write that ignored the failure would send 64 WRITE frames; fewer than half of them
        // show that it stopped on the way.
        EXPECT_LT(tap->write_frames, 64u / 2) << "the pass stopped at the failure";
        // The failure is remembered outside the tap, so a new tap does not clear it. Left set, it
        // would make the next case fail from its start.
        port_clear_failure();
    }
}
} // namespace

namespace {
TEST_F(Commands, TheSocketIsCheckedBeforeTheChipIsTouched) {
    SimOptions empty;
    empty.empty_socket = true;
    SimOptions x8;
    x8.org8 = true;
    // `socket` is the part that is really there, while the type in `args` is what the user claims.
    // A case passes when the two are told apart before any WRITE frame, or when --force lets the
    // command go on.
    struct Case {
        int socket;
        SimOptions chip;
        std::vector<std::string> args;
        int status;
        std::string says; // the verdict, or for the cases that go on a line of the text
        bool writes;      // WRITE frames reach the wire
    };
    // The check counts the address bits the chip takes before it answers with a 0. A 93C46 takes
    // 6, enough for 64 words, and 7 when strapped for 128 bytes. A 93C56 and a 93C66 both take 8,
    // or 9 for bytes, and a 93C76 and a 93C86 both take 10. A count off by one can therefore mean
    // the other organisation, and the message then names the --org that would work.
    const Case cases[] = {
        {0,
         {},
         {"write", "-t", "93C86", "FILE"},
         3,
         "write 93C86: the chip answers with 6 address bits (a 93C46), not 10 as a 93C86 "
         "would; nothing done (--force goes on regardless)",
         false},
        {4,
         {},
         {"erase", "-t", "93c46"},
         3,
         "erase 93C46: the chip answers with 10 address bits (a 93C76 or 93C86), not 6 as a "
         "93C46 would; nothing done (--force goes on regardless)",
         false},
        {0,
         empty,
         {"verify", "-t", "93C46", "FILE"},
         3,
         "verify 93C46: DO high on every clock, no dummy 0 within 16 address bits: no chip (an "
         "empty socket, no chip, or a wrong pin-out); nothing done (--force goes on regardless)",
         false},
        {0,
         x8,
         {"write", "-t", "93C46", "FILE"},
         3,
         "write 93C46: the chip answers with 7 address bits, as a 93C46 in 8-bit organisation "
         "does (ORG low), not 6 as in 16-bit; --org=8 works on it so (or its DO answers one "
         "clock late: try a longer --bit-delay); nothing done (--force goes on regardless)",
         false},
        {0,
         x8,
         {"write", "-t", "93C46", "--force", "FILE"},
         1,
         "--org=8 works on it so (or its DO answers one clock late: try a longer --bit-delay): "
         "going on as --force says\n",
         true},
        // An 8-bit command on a chip whose ORG pin selects 16 bits.
        {2,
         {},
         {"write", "-t", "93LC66A", "FILE"},
         3,
         "write 93LC66A (8-bit): the chip answers with 8 address bits, as a 93C66 in 16-bit "
         "organisation does, not 9 as in 8-bit: its ORG pin selects 16 bits, or the part has 16 "
         "bits only; --org=16 works on it so; nothing done (--force goes on regardless)",
         false},
        {2,
         {},
         {"write", "-t", "93C66", "--org=8", "--force", "FILE"},
         1,
         "--org=16 works on it so: going on as --force says\n",
         true},
        {0,
         {},
         {"write", "-t", "93C86", "--force", "FILE"},
         1,
         "the chip answers with 6 address bits (a 93C46), not 10 as a 93C86 would: going on as "
         "--force says\n",
         true},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        insert(c.socket, c.chip);
        const std::vector<uint8_t> before = chip_bytes();
        // The file fits the type that was claimed, not the chip. Otherwise the command would be
        // refused for the file's size and never get as far as the socket check. This relies on the
        // type being the third word in each case.
        write_bytes(path("in.bin"), pattern(device_sizes[chip_by_marking(c.args[2]).type]));
        std::vector<std::string> args = c.args;
        for (auto& a : args)
            if (a == "FILE") a = path("in.bin");
        CliResult r = run(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        // What --force goes on past is said before the passes and their listing.
        if (c.says.find("--force says") != std::string::npos) {
            // The warning has to come first, because it explains the mismatches that are listed
            // after it.
            EXPECT_LT(r.out.find(c.says), r.out.find("word  chip")) << r.out;
        }
        EXPECT_EQ(tap->write_frames > 0, c.writes);
        // A refusal must leave no trace: the contents unchanged, writes disabled and the chip
        // deselected, since the check itself has already sent frames to it.
        if (c.status == 3) {
            EXPECT_EQ(last_line(r.out), c.says);
            EXPECT_EQ(chip_bytes(), before);
            EXPECT_FALSE(sim->write_enabled());
            EXPECT_FALSE(tap->data & 0x01) << "CS low";
        }
    }
}

// In 8-bit organisation the file holds the bytes in address order, and
// listings and verdicts count bytes.
TEST_F(Commands, FilesIn8BitOrganisationAreListedByByte) {
    // The files differ in one byte at 0x1A3, which is 419 in the JSON. Listed by word this would
    // be word 00D1 with a neighbour that did not change; by byte it is the address that a user
    // finds in the file.
    std::vector<uint8_t> a(512, 0x5A), b(512, 0x5A);
    for (size_t i = 0; i < 16; ++i) a[i] = b[i] = uint8_t(0x41 + i);
    b[0x1A3] = 0x5B;
    write_bytes(path("a.bin"), a);
    write_bytes(path("b.bin"), b);
    CliResult r = run({"diff", "--org=8", path("a.bin"), path("b.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("byte 01A3: a 5A, b 5B\n", 0), 0u) << r.out;
    EXPECT_EQ(last_line(r.out),
              "diff " + path("a.bin") + " " + path("b.bin") + ": 1 of 512 bytes differ");
    r = run({"diff", "--org=8", "--json", path("a.bin"), path("b.bin")});
    EXPECT_NE(r.out.find("{\"byte\":419,\"a\":90,\"b\":91}"), std::string::npos) << r.out;

    // The first 16 bytes are the letters A to P, so both the hex columns and the text column of
    // the dump can be checked. Addresses count bytes, and the last row of 512 bytes begins at
    // 0x01F0.
    r = run({"dump", "--org=8", path("a.bin")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "0000  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  |ABCDEFGHIJKLMNOP|");
    EXPECT_NE(r.out.find("\n01F0  5A 5A"), std::string::npos);
}

// Every command in 8-bit organisation on each of the five sizes, the
// organisation taken from the marking or from --org.
TEST_F(Commands, EveryCommandWorksIn8BitOrganisation) {
    // `name` is how reports show the part: without the package suffix and with the organisation
    // added. Two of the markings imply 8 bits by their A; the others need --org=8, given once as a
    // separate word.
    struct Size {
        int part;
        std::vector<std::string> type; // the -t and --org words
        const char* name;
    } sizes[] = {
        {0, {"-t", "93AA46A"}, "93AA46A (8-bit)"},
        {1, {"-t", "93LC56A-I/SN"}, "93LC56A (8-bit)"},
        {2, {"-t", "93C66C", "--org=8"}, "93C66C (8-bit)"},
        {3, {"-t", "M93C76-W", "--org=8"}, "M93C76 (8-bit)"},
        {4, {"-t", "CAT93C86", "--org", "8"}, "CAT93C86 (8-bit)"},
    };
    // A fixed seed, and a generator whose sequence the standard lays down: a failure can be
    // repeated with the same images.
    std::mt19937 random(18);
    for (const Size& z : sizes) {
        SCOPED_TRACE(z.name);
        SimOptions x8;
        x8.org8 = true;
        insert(z.part, x8);
        const size_t n = device_sizes[z.part];
        const std::string bytes = std::to_string(n) + " bytes";
        // Puts the type and organisation right after the command word, so the calls below read the
        // same for every size.
        auto command = [&](std::vector<std::string> words) {
            words.insert(words.begin() + 1, z.type.begin(), z.type.end());
            return run(words);
        };
        std::vector<uint8_t> image(n);
        for (uint8_t& b : image) b = uint8_t(random());
        write_bytes(path("in.bin"), image);

        CliResult r = command({"write", path("in.bin")});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(last_line(r.out), std::string("write ") + z.name + ": " + bytes +
                                        " written, all " + std::to_string(n) + " verified");
        EXPECT_EQ(chip_bytes(), image) << "the chip holds the file's bytes in address order";
        // One frame for each byte. In 16-bit organisation the same chip would take half as many.
        EXPECT_EQ(tap->write_frames, n);

        r = command({"read", "--reads=1", path("out.bin")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_bytes(path("out.bin")), image);
        fs::remove(path("out.bin"));

        // One byte planted in the file: listed by byte, chip value then file value.
        const size_t at = n * 3 / 4 + 5;
        auto planted = image;
        planted[at] = uint8_t(~planted[at]);
        write_bytes(path("b.bin"), planted);
        r = command({"verify", path("b.bin")});
        EXPECT_EQ(r.status, 1);
        char line[64];
        // The chip still holds the image, and the file has the inverted byte. No other line may
        // come before this one.
        std::snprintf(line, sizeof line, "byte %04zX: chip %02X, file %02X\n", at, image[at],
                      planted[at]);
        EXPECT_EQ(r.out.rfind(line, 0), 0u) << r.out;
        EXPECT_EQ(last_line(r.out),
                  std::string("verify ") + z.name + ": 1 of " + bytes + " differ");

        // The chip is brought to the altered file with a single frame, which shows that the
        // comparison also goes by byte and does not rewrite the other half of the word.
        tap->write_frames = 0;
        r = command({"write", "--only-changed", path("b.bin")});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(last_line(r.out), std::string("write ") + z.name + ": 1 byte written, all " +
                                        std::to_string(n) + " verified");
        EXPECT_EQ(tap->write_frames, 1u);
        EXPECT_EQ(chip_bytes(), planted);

        r = command({"blank"});
        EXPECT_EQ(r.status, 1);
        // Random bytes can happen to be 0xFF and then count as blank, so the expected number is
        // worked out from the data instead of being taken as n.
        const auto unerased = size_t(n - size_t(std::count(planted.begin(), planted.end(), 0xFF)));
        EXPECT_EQ(last_line(r.out), std::string("blank ") + z.name + ": " +
                                        std::to_string(unerased) + " of " + bytes + " not blank");
        r = command({"erase"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(last_line(r.out),
                  std::string("erase ") + z.name + ": erased; all " + bytes + " blank");
        EXPECT_EQ(chip_bytes(), std::vector<uint8_t>(n, 0xFF));
        r = command({"blank"});
        EXPECT_EQ(r.status, 0);

        r = command({"dump"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("0000  FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF  |", 0), 0u)
            << r.out;
        EXPECT_EQ(command({"probe"}).status, 0);
    }
}

// A 93C56 shares its width with a 93C66, a 93C76 with a 93C86: a command on
// the smaller part first reads both halves, and halves that differ stop it.
TEST_F(Commands, TheSmallerPartOfAPairIsToldFromTheLarger) {
    // `socket` is the part that is present and `type` the one claimed. The expected text is the
    // beginning of the verdict, as the file name follows it where a read succeeds.
    struct Case {
        int socket;
        const char* type;
        bool loaded; // distinct halves; blank halves are equal
        bool force;
        int status;
        std::string says;
        bool x8 = false; // the chip strapped for bytes, the command in 8-bit organisation
    } cases[] = {
        {2, "93C56", true, false, 3,
         "read 93C56: the chip answers as a 93C66 (word 0000 reads 0x0000, word 0080 reads "
         "0x8880): its two halves differ, as only a 93C66's can; not a 93C56; nothing done "
         "(--force goes on regardless)"},
        {4, "93C76", true, false, 3,
         "read 93C76: the chip answers as a 93C86 (word 0000 reads 0x0000, word 0200 reads "
         "0x2400): its two halves differ, as only a 93C86's can; not a 93C76; nothing done "
         "(--force goes on regardless)"},
        {2, "93C56", false, false, 0, "read 93C56: 2 reads agree; written to "},
        {1, "93C56", true, false, 0, "read 93C56: 2 reads agree; written to "},
        {2, "93C56", true, true, 0, "read 93C56: 2 reads agree; written to "},
        {2, "93C56", true, false, 3,
         "read 93C56 (8-bit): the chip answers as a 93C66 (byte 0000 reads 0x00, byte 0100 "
         "reads "
         "0x80): its two halves differ, as only a 93C66's can; not a 93C56; nothing done",
         true},
        {4, "93C76", false, false, 0, "read 93C76 (8-bit): 2 reads agree; written to ", true},
        {1, "93C56", true, false, 0, "read 93C56 (8-bit): 2 reads agree; written to ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " in socket " + std::to_string(c.socket) +
                     (c.force ? " --force" : "") + (c.x8 ? " --org=8" : ""));
        SimOptions chip;
        chip.org8 = c.x8;
        insert(c.socket, chip);
        // The size is that of the chip in the socket and not of the claimed type, so that both
        // halves of the larger part are filled.
        if (c.loaded) load_chip(pattern(device_sizes[c.socket]));
        fs::remove(path("out.bin"));
        std::vector<std::string> args{"read", "-t", c.type, path("out.bin")};
        if (c.x8) args.push_back("--org=8");
        if (c.force) args.push_back("--force");
        CliResult r = run(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(last_line(r.out).substr(0, c.says.size()), c.says);
        // A refused read must not leave a file, since it would be half of a larger image with
        // nothing to show it.
        EXPECT_EQ(fs::exists(path("out.bin")), c.status == 0);
    }
}

// The larger type on the smaller part of a pair: the width cannot tell them
// apart, but the writes to the upper half land on the lower, and the
// differences after writing (and in a verify after it) show that pattern.
TEST_F(Commands, TheLargerTypeOnTheSmallerChipIsNamedByItsHalves) {
    const std::string alias = "; the chip answers as a ";
    // With a 93C66 claimed and a 93C56 present, the word for address 0x80 + k lands on word k and
    // replaces what was written there before. Afterwards the upper 128 words verify and the lower
    // 128 do not. Half the addresses differ, and the chip's lower half equals the file's upper
    // half. That is what the verdict recognises and reports with status 3, the wrong chip, not as
    // a failed write.
    const struct {
        int socket;
        const char* type;
        bool x8;
        std::string write, verify; // the verdicts
    } cases[] = {
        {1, "93C66", false,
         "write 93C66: 128 of 256 words differ after writing" + alias +
             "93C56: its upper half is its lower half (its words 0000-007F hold the file's words "
             "0080-00FF)",
         "verify 93C66: 128 of 256 words differ" + alias + "93C56: its upper half"},
        {3, "93C86", false,
         "write 93C86: 512 of 1024 words differ after writing" + alias +
             "93C76: its upper half is its lower half (its words 0000-01FF hold the file's words "
             "0200-03FF)",
         "verify 93C86: 512 of 1024 words differ" + alias + "93C76: its upper half"},
        {1, "93C66", true,
         "write 93C66 (8-bit): 256 of 512 bytes differ after writing" + alias +
             "93C56: its upper half is its lower half (its bytes 0000-00FF hold the file's bytes "
             "0100-01FF)",
         "verify 93C66 (8-bit): 256 of 512 bytes differ" + alias + "93C56: its upper half"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.write);
        SimOptions chip;
        chip.org8 = c.x8;
        insert(c.socket, chip);
        const int type = chip_by_marking(c.type).type;
        const std::vector<uint8_t> image = pattern(device_sizes[type]);
        write_bytes(path("in.bin"), image);
        // The order matters: the verify meets the chip as the write has left it and must reach the
        // same conclusion without having written anything itself.
        for (const char* command : {"write", "verify"}) {
            std::vector<std::string> args{command, "-t", c.type, path("in.bin")};
            if (c.x8) args.push_back("--org=8");
            CliResult r = run(args);
            EXPECT_EQ(r.status, 3) << r.out << r.err;
            const std::string& says = command == std::string("write") ? c.write : c.verify;
            EXPECT_EQ(last_line(r.out).substr(0, says.size()), says);
        }
        // The chip holds the file's upper half in the one half it has.
        const std::vector<uint8_t> upper(image.begin() + long(image.size() / 2), image.end());
        EXPECT_EQ(chip_bytes(), upper);
    }

    // A 93C66 whose write failed otherwise is no 93C56.
    SimOptions stuck;
    // A bit that sticks also gives many differences, but the lower half does not equal the file's
    // upper half. This must remain an ordinary failure with status 1.
    stuck.stuck_bit = 3;
    insert(2, stuck);
    write_bytes(path("in.bin"), pattern(512));
    CliResult r = run({"write", "-t", "93C66", path("in.bin")});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("answers as"), std::string::npos) << r.out;

    // Nor is an erased 93C66, or a write-protected one, against a file erased
    // in its upper half: one value throughout proves no aliasing.
    std::vector<uint8_t> low = pattern(256);
    low.resize(512, 0xFF);
    write_bytes(path("low.bin"), low);
    for (const bool protect : {false, true}) {
        SCOPED_TRACE(protect ? "write-protected" : "erased");
        SimOptions chip;
        chip.write_protected = protect;
        insert(2, chip);
        r = run({protect ? "write" : "verify", "-t", "93C66", path("low.bin")});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out.find("answers as"), std::string::npos) << r.out;
        if (protect) {
            EXPECT_NE(r.out.find("the chip took no writes"), std::string::npos) << r.out;
        }
    }
}

// A read cannot tell the pair apart when the halves are alike: it says so
// once, and how the probe tells, and the read still succeeds.
TEST_F(Commands, AReadWhoseHalvesAreAlikeSaysTheSmallerPartReadsSoToo) {
    // The same text is expected from a real 93C56 and from a blank 93C66, since a read sees no
    // difference between them.
    const std::string note93c56 =
        "words 0000-007F and 0080-00FF read alike: a 93C56 reads so too, its upper half its lower "
        "half (wirelark probe --write-test -t 93C66 tells them apart)\n";
    // The note depends on the claimed type and on the data. It appears when the larger of a pair
    // is claimed and the halves are equal. Different halves settle the question, with the smaller
    // type claimed there is nothing to warn of, and a 93C46 has no partner of the same width.
    const struct {
        int socket;
        const char* type;
        bool loaded;
        std::string note; // empty: none
    } cases[] = {
        {1, "93C66", true, note93c56},
        {2, "93C66", false, note93c56}, // a blank 93C66 is alike too
        {4, "93C86", false,
         "words 0000-01FF and 0200-03FF read alike: a 93C76 reads so too, its upper half its "
         "lower half (wirelark probe --write-test -t 93C86 tells them apart)\n"},
        {2, "93C66", true, ""},
        {1, "93C56", true, ""},
        {0, "93C46", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " in socket " + std::to_string(c.socket));
        insert(c.socket);
        if (c.loaded) load_chip(pattern(device_sizes[c.socket]));
        fs::remove(path("out.bin"));
        CliResult r = run({"read", "-t", c.type, "--reads=3", path("out.bin")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(path("out.bin")));
        if (c.note.empty()) {
            EXPECT_EQ(r.out.find("read alike"), std::string::npos) << r.out;
        } else {
            // Three reads are made but the note comes once, as it is about the image and not about
            // a pass.
            EXPECT_EQ(count_of(r.out, "read alike"), 1u) << r.out;
            EXPECT_NE(r.out.find(c.note), std::string::npos) << r.out;
        }
    }
    // The way the note names tells them apart: the test write lands on word 0000.
    insert(1);
    CliResult r = run({"probe", "--write-test", "-t", "93C66"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(last_line(r.out), "probe: the chip is a 93C56, not a 93C66");
}

TEST_F(Commands, ProbeSaysWhatIsInTheSocket) {
    // Builds the options for one chip inside the table: it starts from the defaults and lets the
    // given function change what matters for the case.
    auto with = [](auto set) {
        SimOptions o;
        set(o);
        return o;
    };
    struct Case {
        int socket;
        SimOptions chip;
        std::vector<std::string> extra;
        int status;
        std::vector<std::string> lines; // each somewhere in the text
    };
    // A late DO adds one clock to the count, so a 93C76 with 10 address bits seems to take 11. A
    // 93C86 strapped for bytes takes 11, and a late DO makes that 12, which no part has; the probe
    // then reports a contradiction and does not guess. With -t the finding is also held against
    // the claimed type, and a conflict gives status 3.
    const Case cases[] = {
        {0, {}, {}, 0, {"dummy 0 after 6 address bits: a 93C46\n", "suggested type: 93C46\n"}},
        {1, {}, {}, 0, {"dummy 0 after 8 address bits: a 93C56 or 93C66\n"}},
        {2, {}, {}, 0, {"a 93C66: its two halves are distinct\n", "suggested type: 93C66\n"}},
        {3, {}, {}, 0, {"dummy 0 after 10 address bits: a 93C76 or 93C86\n"}},
        {4, {}, {"--write-test"}, 0, {"suggested type: 93C86\n", "writes are taken"}},
        {0,
         with([](SimOptions& o) { o.empty_socket = true; }),
         {},
         3,
         {"no chip (an empty socket, no chip, or a wrong pin-out)\n", "probe: no chip answered\n"}},
        {0,
         with([](SimOptions& o) { o.do_stuck_low = true; }),
         {"--write-test"},
         3,
         {": DO stuck low, or the chip has no power\n"}},
        {0,
         with([](SimOptions& o) { o.write_protected = true; }),
         {"--write-test"},
         0,
         {"writes are not taken: a write-protected chip"}},
        {2,
         with([](SimOptions& o) { o.org8 = true; }),
         {"--write-test"},
         0,
         {"dummy 0 after 9 address bits", "a chip strapped for 8-bit organisation (ORG low)",
          "byte 0000 reads 0x00, byte 0100 reads 0x80: a 93C66: its two halves are distinct\n",
          "suggested type: 93C66 with --org=8\n"}},
        {3,
         with([](SimOptions& o) { o.late_do = true; }),
         {},
         0,
         {"dummy 0 after 11 address bits", "whose DO answers one clock late"}},
        {4,
         with([](SimOptions& o) { o.org8 = o.late_do = true; }),
         {},
         3,
         {"no chip takes 12 address bits\n", "probe: the chip's answers contradict each other\n"}},
        {0,
         {},
         {"-t", "93C56"},
         3,
         {"probe: the chip answers with 6 address bits (a 93C46), not 8 as a 93C56 would\n"}},
        {4, {}, {"-t", "AT93C86"}, 0, {"probe: a chip answered\n"}},
        {4,
         {},
         {"-t", "93C76"},
         3,
         {"probe: the chip answers as a 93C86 (word 0000 reads 0x0000, word 0200 reads 0x2400): "
          "its two halves differ, as only a 93C86's can; not a 93C76\n"}},
        {2,
         {},
         {"-t", "93C66", "--org=8"},
         3,
         {"probe: the chip answers with 8 address bits, as a 93C66 in 16-bit organisation does, "
          "not 9 as in 8-bit: its ORG pin selects 16 bits, or the part has 16 bits only; "
          "--org=16 works on it so\n"}},
        {2, with([](SimOptions& o) { o.org8 = true; }), {"-t", "93C66", "--org=8"}, 0, {}},
        {2,
         with([](SimOptions& o) { o.org8 = true; }),
         {"-t", "93C46", "--org=8"},
         3,
         {"probe: the chip answers with 9 address bits, not 7 as a 93C46 in 8-bit organisation "
          "would\n"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"probe"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::string shown = "socket " + std::to_string(c.socket) + ":";
        for (const auto& a : args) shown += " " + a;
        SCOPED_TRACE(shown);
        insert(c.socket, c.chip);
        // The pattern makes the halves of a 93C66 or 93C86 differ, so the probe can tell them from
        // the smaller part without writing.
        load_chip(pattern(device_sizes[c.socket]));
        const std::vector<uint8_t> before = chip_bytes();
        CliResult r = run(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
        // Also checked for the cases without a write test, where the probe must not change
        // anything in the first place.
        EXPECT_EQ(chip_bytes(), before) << "the write test puts the word back";
        EXPECT_FALSE(sim->write_enabled());
    }

    // A write cycle that never ends leaves the test word changed: a failure, even with -q.
    SimOptions endless;
    // Built by hand because insert() would set the busy time to one poll. Ten times the driver's
    // limit means that each wait for the chip runs out, including the one for putting the old word
    // back.
    endless.latency_ns = 0;
    endless.busy_polls = 10 * mw_ready_poll_limit;
    sim = std::make_unique<SimProgrammer>(endless);
    tap = std::make_unique<Tap>(sim.get());
    CliResult r = run({"probe", "--write-test", "-q"});
    EXPECT_EQ(r.status, 1);
    // -q silences the findings, but a changed word on the chip is damage the user has to hear of,
    // so it is reported on standard error and the status is 1 although a chip did answer.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("the word could not be put back: it held 0x"), std::string::npos) << r.err;
    EXPECT_EQ(last_line(r.err),
              "wirelark: probe: a chip answered, but the write test left its word changed");

    insert(1);
    CliResult json = run({"probe", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"findings\":[{\"evidence\":\"dummy 0 after 8 address bits\","
                            "\"meaning\":\"a 93C56 or 93C66\"}"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"address_bits\":8"), std::string::npos) << json.out;
    // A probe takes no file, and --force has no meaning for it, since it is itself the check that
    // --force overrides elsewhere.
    EXPECT_EQ(run({"probe", "x.bin"}).status, 2);
    EXPECT_EQ(run({"probe", "--force"}).status, 2);

    // Ctrl+C in the middle of the write test: the probe ends its frames first.
    insert(0);
    // A known value in word 0, the word the write test uses. After the interruption it must be
    // there again, or never have been changed.
    sim->fill(0x1234);
    tap->signal_after = 400;
    CliResult stopped = run({"probe", "--write-test"});
    EXPECT_EQ(stopped.status, 130);
    EXPECT_EQ(stopped.err, "wirelark: interrupted: probe; the chip is deselected and "
                           "write-disabled\n");
    EXPECT_FALSE(tap->data & 0x01) << "CS low";
    EXPECT_FALSE(sim->write_enabled());
    EXPECT_EQ(sim->word(0), 0x1234);
}

// A chip that answers but takes no write is named so, blank or not; a chip
// that takes writes but holds them wrongly is not.
TEST_F(Commands, AChipThatTakesNoWritesIsNamedSo) {
    // The tail shared by the verdicts below. The whole line is compared each time, so the cases
    // without it also show that it was not added wrongly.
    const std::string took_none =
        "; the chip took no writes: write-protected (a PE or WP pin low, "
        "or a protection the part has) or its write enable not reaching it";
    write_bytes(path("in.bin"), pattern(128));
    SimOptions chip;
    chip.write_protected = true;
    // A blank chip that refuses writes reads 0xFFFF throughout, just like an empty socket. Trying
    // a write of 0x0000 over word 0 and reading it back settles that writes are not taken, so the
    // vaguer explanation must not be printed.
    insert(0, chip);
    CliResult r = run({"write", "-t", "93C46", path("in.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(last_line(r.out), "write 93C46: 64 of 64 words differ after writing" + took_none);
    EXPECT_NE(r.out.find("word 0000 still reads 0xFFFF after writing 0x0000 over it: writes are "
                         "not taken\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("an erased chip or an empty socket"), std::string::npos) << r.out;
    EXPECT_EQ(sim->word(0), 0xFFFF);

    // The same protected chip, now with data. load_chip() goes round the protection, and the erase
    // has to leave the pattern in place.
    load_chip(pattern(128));
    r = run({"erase", "-t", "93C46"});
    EXPECT_EQ(last_line(r.out),
              "erase 93C46: 64 of 64 words not blank after the erase" + took_none);
    EXPECT_EQ(chip_bytes(), pattern(128));

    chip = {};
    // This chip takes writes, but bit 9 always reads 1, so each zero word comes back as 0x0200.
    // All 64 words differ as in the first case, and yet the verdict must not speak of write
    // protection.
    chip.stuck_bit = 9;
    chip.stuck_level = true;
    insert(0, chip);
    write_bytes(path("zeros.bin"), std::vector<uint8_t>(128, 0x00));
    r = run({"write", "-t", "93C46", path("zeros.bin")});
    EXPECT_EQ(last_line(r.out), "write 93C46: 64 of 64 words differ after writing");

    // In 8-bit organisation a 16-bit chip whose DO is late passes the width
    // check; unless the probe proved 8 bits, the verdict names it too.
    const std::string late = ", or a 16-bit chip whose DO answers one clock late (try --org=16)";
    chip = {};
    chip.late_do = true;
    // A 93C66 in 16-bit organisation takes 8 address bits, and the late DO makes them look like 9,
    // which is right for 8 bits. The width check lets it pass, and the mistake shows when no byte
    // takes its new value.
    insert(2, chip);
    write_bytes(path("bytes.bin"), std::vector<uint8_t>(512, 0x00));
    r = run({"write", "-t", "93C66", "--org=8", path("bytes.bin")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(last_line(r.out),
              "write 93C66 (8-bit): 512 of 512 bytes differ after writing" + took_none + late);
    chip = {};
    chip.org8 = true;
    chip.write_protected = true;
    insert(0, chip);
    load_chip(pattern(128));
    r = run({"write", "-t", "93C46", "--org=8", path("zeros.bin")});
    EXPECT_EQ(r.status, 1) << r.err;
    // Here the chip really is strapped for bytes, so the verdict must end with the plain
    // explanation; with the remark about a late DO behind it, the last characters would not match.
    const std::string proven = last_line(r.out);
    EXPECT_EQ(proven.substr(proven.size() - took_none.size()), took_none) << proven;
}

TEST_F(Commands, AFailedVerifySaysWhatItLooksLike) {
    const auto image = pattern(128);
    // This local vector hides the helper function of the same name, so the swap is written out
    // below.
    std::vector<uint8_t> swapped = image;
    for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    write_bytes(path("good.bin"), image);
    write_bytes(path("swapped.bin"), swapped);
    const std::string other_order = "the other byte order (try --byte-order=high-first)\n";

    insert(0);
    load_chip(image);
    CliResult r = run({"verify", "-t", "93C46", path("swapped.bin")});
    EXPECT_EQ(r.status, 1);
    // Word 0 is 0x0000, alike in both orders.
    EXPECT_NE(r.out.find("all 63 differing words hold the file's word with its bytes swapped: " +
                         other_order),
              std::string::npos)
        << r.out;
    // The reverse mistake: a file with its low byte first is read as high-first, and the hint has
    // to name the order that is not in use now.
    r = run({"verify", "-t", "93C46", "--byte-order=high-first", path("good.bin")});
    EXPECT_NE(r.out.find("(try --byte-order=low-first)"), std::string::npos) << r.out;
    // Quiet output drops the report, but the hint explains a failure and goes to standard error
    // instead.
    r = run({"verify", "-t", "93C46", "-q", path("swapped.bin")});
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(other_order), std::string::npos) << r.err;
    r = run({"verify", "-t", "93C46", path("good.bin")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("differing"), std::string::npos);

    // A chip that does not hold what it is given: the write's own verify says why.
    SimOptions stuck;
    // Bit 9 always reads 1, so each word of a file of zeros comes back as 0x0200. One bit that is
    // wrong in the same direction in every differing word points to the data path and not to a
    // failed write.
    stuck.stuck_bit = 9;
    stuck.stuck_level = true;
    insert(0, stuck);
    write_bytes(path("zeros.bin"), std::vector<uint8_t>(128, 0x00));
    r = run({"write", "-t", "93C46", path("zeros.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("all 64 differing words have data bit 9 at 1 where the file has 0: a "
                         "stuck data bit\n"),
              std::string::npos)
        << r.out;

    // In 8-bit organisation the pattern is one of bytes (the simulated fault
    // sits in the even bytes, the low halves of its words).
    stuck.stuck_bit = 3;
    stuck.org8 = true;
    insert(0, stuck);
    r = run({"write", "-t", "93C46A", path("zeros.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("all 64 differing bytes have data bit 3 at 1 where the file has 0: a "
                         "stuck data bit\n"),
              std::string::npos)
        << r.out;
}
} // namespace

namespace {
TEST_F(Commands, PadFillsAShortFileWithErasedWords) {
    // The chip is filled with zeros first, so that the padding can be seen: a tail that was
    // skipped and not written as 0xFFFF would still read 0x0000.
    insert(1);
    sim->fill(0x0000);
    write_bytes(path("short.bin"), pattern(100));
    // The file has 100 bytes and the chip 256. Without --pad that is refused before anything is
    // written, since a short file may just as well be a damaged one.
    CliResult r = run({"write", "-t", "93C56", path("short.bin")});
    EXPECT_EQ(r.status, 2) << "nothing truncates or pads unasked";
    EXPECT_EQ(sim->word(0), 0x0000);

    r = run({"write", "-t", "93C56", "--pad", path("short.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    // 50 words from the file, then words 50 to 127 erased.
    auto expected = pattern(100);
    expected.resize(256, 0xFF);
    EXPECT_EQ(chip_bytes(), expected);
    EXPECT_EQ(read_bytes(path("short.bin")).size(), 100u) << "the file itself is left alone";
}
} // namespace
