// write --serial and the --repeat loop on the simulated programmer: the socket
// file is rewritten at each of the loop's sleeps, as hands at a bench would
// take one chip out and put the next in.
#include "cli/cli.h"
#include "platform/sim/sim_programmer.h"
#include "production/repeat.h"
#include "production/serial_number.h"
#include "records/store.h"
#include "state/state.h"
#include "tests/support/command_line_run.h"
#include "tests/support/port_tap.h"
#include "tests/support/quick_sim.h"
#include "tests/support/scratch_dir.h"
#include <csignal>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
// What the socket holds at each sleep of the loop; once there is nothing
// left, Ctrl+C.
std::deque<std::string> script;
fs::path socket_path;
unsigned sleeps = 0;

void put_socket(const std::string& text) {
    const fs::path next = socket_path.string() + ".new";
    std::ofstream(next) << text;
    fs::rename(next, socket_path);
}

void scripted_sleep(unsigned) {
    ++sleeps;
    if (script.empty()) {
        std::raise(SIGINT);
        return;
    }
    put_socket(script.front());
    script.pop_front();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Word w of a chip file, as the chip holds it.
uint16_t word_of(const fs::path& chip, unsigned w) {
    const std::vector<uint8_t> b = read_bytes(chip);
    return b.size() > 2 * w + 1 ? uint16_t(b[2 * w] | b[2 * w + 1] << 8) : 0;
}

struct Repeat : ::testing::Test {
    ScratchDir scratch{"repeat"};
    std::unique_ptr<SimProgrammer> sim;
    void (*real_sleep)(unsigned) = repeat_sleep;

    void SetUp() override {
        socket_path = scratch.path / "socket";
        script.clear();
        sleeps = 0;
        repeat_sleep = scripted_sleep;
    }
    void TearDown() override {
        repeat_sleep = real_sleep;
        state_reset();
    }
    std::string path(const std::string& name) const { return (scratch.path / name).string(); }

    CliResult run(const std::string& socket, std::vector<std::string> args,
                  PortDevice* (*wrap)(PortDevice*) = nullptr) {
        put_socket(socket);
        SimOptions o = quick_sim();
        o.socket_file = socket_path.string();
        sim.reset(); // its chip file, if any, goes free
        sim = std::make_unique<SimProgrammer>(o);
        EXPECT_TRUE(sim->ok()) << sim->error();
        return run_cli(std::move(args), wrap ? wrap(sim.get()) : sim.get());
    }
    void image(const std::string& name, uint8_t fill) {
        write_bytes(path(name), std::vector<uint8_t>(128, fill));
    }
};

TEST_F(Repeat, ThreeChipsOneFailingThenCtrlC) {
    image("img.bin", 0x5A);
    std::ofstream(path("serial")) << "100\n";
    const std::string c1 = path("c1.bin"), c2 = path("c2.bin"), c3 = path("c3.bin");
    script = {"empty", "93C46 protected " + c2, "empty", "93C46 " + c3, "empty"};
    CliResult r = run("93C46 " + c1,
                      {"write", "--repeat", "--settle=0", "-t", "93C46", "--serial=3",
                       "--serial-file", path("serial"), "--log", path("log"), path("img.bin")});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;
    EXPECT_EQ(out[0].substr(0, 24), "chip 1  serial 100  ok  ");
    EXPECT_NE(out[0].find("write 93C46: 64 words written, all 64 verified"), std::string::npos);
    EXPECT_EQ(out[1].substr(0, 20), "chip 2  serial 101  ") << out[1];
    EXPECT_EQ(out[1].find("  ok  "), std::string::npos) << out[1];
    EXPECT_EQ(out[2].substr(0, 24), "chip 3  serial 101  ok  ") << "the failed chip used no number";
    EXPECT_EQ(out[3], "write --repeat: 3 chips, 2 passed, 1 failed (chip 2); serial numbers 100 "
                      "to 101");
    EXPECT_EQ(read_text(path("serial")), "102\n");
    // Each chip holds the image and its own number, most significant word first.
    EXPECT_EQ(word_of(c1, 0), 0x5A5A);
    EXPECT_EQ(word_of(c1, 3), 0);
    EXPECT_EQ(word_of(c1, 4), 100);
    EXPECT_EQ(word_of(c3, 4), 101);
    EXPECT_EQ(read_bytes(c2), std::vector<uint8_t>(128, 0xFF));
    // One log line a chip, with its count and its number.
    const auto log = lines(read_text(path("log")));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[1].find(" chip=2 serial=101 result=mismatch"), std::string::npos) << log[1];
    EXPECT_NE(log[2].find(" chip=3 serial=101 result=ok"), std::string::npos) << log[2];
    EXPECT_NE(r.err.find("take chip 1 out"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("waiting for chip 4, a 93C46 (Ctrl+C ends)"), std::string::npos);
}

// Each chip's line, object and log line say a loop works on bytes.
TEST_F(Repeat, EachChipsRecordNamesAnEightBitOrganisation) {
    CliResult r = run("93C46 x8", {"blank", "--repeat", "--settle=0", "--count=1", "-t", "93LC46A",
                                   "--log", path("log")});
    EXPECT_EQ(r.status, 0) << r.err;
    auto out = lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    EXPECT_NE(out[0].find("  ok  "), std::string::npos) << out[0];
    EXPECT_NE(out[0].find("  blank 93LC46A (8-bit): all 128 bytes blank"), std::string::npos)
        << out[0];
    r = run("93C46 x8", {"blank", "--repeat", "--settle=0", "--count=1", "-t", "93LC46A", "--json",
                         "--log", path("log")});
    EXPECT_EQ(r.status, 0) << r.err;
    out = lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    EXPECT_NE(out[0].find("\"org\":8,"), std::string::npos) << out[0];
    const auto log = lines(read_text(path("log")));
    ASSERT_EQ(log.size(), 2u);
    for (const std::string& line : log)
        EXPECT_NE(line.find(" blank type=93C46 marking=93LC46A org=8 port=sim "), std::string::npos)
            << line;
}

TEST_F(Repeat, AChipIsTakenOnlyAnsweringAsTheTypeForTheSettlingTime) {
    const std::string c1 = path("c1.bin");
    // 50 ms a look: 100 ms steady is three looks that find the chip.
    script = {"93C46 " + c1, "empty", "93C66", "93C46 " + c1, "93C46 " + c1, "93C46 " + c1};
    CliResult r = run("empty", {"erase", "--repeat", "--settle=100", "--count=1", "-t", "93C46"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sleeps, 6u) << "worked on before the chip had settled";
    EXPECT_EQ(script.size(), 0u);
    EXPECT_NE(r.err.find("the chip answers with 8 address bits (a 93C56 or 93C66), not 6 as a "
                         "93C46 would; waiting for a 93C46"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(lines(r.out).back(), "erase --repeat: 1 chip, 1 passed, 0 failed");
}

TEST_F(Repeat, ReadNamesEachChipsFileByItsCount) {
    const std::string a = path("a.bin"), b = path("b.bin");
    image("a.bin", 0x11);
    image("b.bin", 0x22);
    script = {"empty", "93C46 " + b};
    CliResult r = run("93C46 " + a, {"read", "--repeat", "--settle=0", "--count=2", "--json", "-t",
                                     "93C46", path("dump-%03d.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(path("dump-001.bin")), read_bytes(a));
    EXPECT_EQ(read_bytes(path("dump-002.bin")), read_bytes(b));
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 3u) << r.out;
    EXPECT_NE(out[1].find("\"files\":[\"" + path("dump-002.bin") + "\"]"), std::string::npos);
    EXPECT_NE(out[1].find("\"chip\":2,"), std::string::npos) << out[1];
    EXPECT_EQ(out[2], "{\"command\":\"read\",\"result\":\"summary\",\"exit_status\":0,\"message\":"
                      "\"read --repeat: 2 chips, 2 passed, 0 failed\",\"chips\":2,\"passed\":2,"
                      "\"failed\":0,\"failed_chips\":[],\"interrupted\":0,\"interrupted_chips\":[],"
                      "\"unverified_chips\":[]}");
}

// A tray's dumps are kept: a name that exists is refused before its chip is
// waited for (before the port for the first), and --first=N goes on from N.
TEST_F(Repeat, ReadKeepsEveryDumpAndGoesOnFromFirst) {
    const std::vector<uint8_t> kept(5, 0x42);
    const struct {
        std::vector<std::string> there; // dumps made before the run
        std::vector<std::string> args;  // after read --repeat --count=2
        int status;
        std::vector<std::string> made; // the chips' lines begin "chip N"
        std::string refused;           // the name refused, or none
    } cases[] = {
        {{}, {}, 0, {"d-001.bin", "d-002.bin"}, ""},
        {{"d-001.bin"}, {}, 2, {}, "d-001.bin"},
        {{"d-002.bin"}, {}, 2, {"d-001.bin"}, "d-002.bin"},
        {{"d-001.bin", "d-002.bin"}, {"--first=3"}, 0, {"d-003.bin", "d-004.bin"}, ""},
        {{"d-004.bin"}, {"--first", "3"}, 2, {"d-003.bin"}, "d-004.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.there.empty() ? "none there" : c.there.back());
        for (const auto& e : fs::directory_iterator(scratch.path))
            if (e.path().filename().string().rfind("d-", 0) == 0) fs::remove(e.path());
        for (const std::string& name : c.there) write_bytes(path(name), kept);
        script = {"empty", "93C46"};
        std::vector<std::string> args = {"read", "--repeat", "--count=2", "--settle=0",
                                         "-t",   "93C46",    "--log",     path("log")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(path("d-%03d.bin"));
        fs::remove(path("log"));
        CliResult r = run("93C46", args);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& name : c.there) EXPECT_EQ(read_bytes(path(name)), kept) << name;
        for (const std::string& name : c.made)
            EXPECT_EQ(read_bytes(path(name)).size(), 128u) << name;
        const auto out = lines(r.out);
        for (size_t k = 0; k < c.made.size() && k < out.size(); ++k)
            EXPECT_EQ(out[k].substr(0, 7), "chip " + c.made[k].substr(4, 1) + " ") << out[k];
        if (c.refused.empty()) continue;
        EXPECT_NE(
            r.err.find("wirelark: read --repeat: " + path(c.refused) +
                       " exists; not overwriting it (--first=N starts the count elsewhere)\n"),
            std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("waiting for chip " + c.refused.substr(4, 1)), std::string::npos)
            << r.err;
        if (c.made.empty()) {
            EXPECT_EQ(sim->port_accesses(), 0u) << "the chip was touched";
        }
    }
    // The log counts from --first too.
    std::vector<std::string> args = {"read",      "--repeat",        "--count=1",  "--settle=0",
                                     "-t",        "93C46",           "--first=40", "--log",
                                     path("log"), path("d-%03d.bin")};
    fs::remove(path("log"));
    ASSERT_EQ(run("93C46", args).status, 0);
    EXPECT_NE(read_text(path("log")).find(" chip=40 result=ok"), std::string::npos)
        << read_text(path("log"));
}

// A chip's file name that cannot be written ends the loop before that chip
// is waited for and read, not after its pass.
TEST_F(Repeat, EachChipsNameIsCheckedBeforeItsPass) {
    fs::create_directory(path("d2.bin"));
    script = {"empty", "93C46"};
    CliResult r = run(
        "93C46", {"read", "--repeat", "--settle=0", "--count=2", "-t", "93C46", path("d%d.bin")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(read_bytes(path("d1.bin")).size(), 128u);
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    EXPECT_EQ(out[0].substr(0, 10), "chip 1  ok");
    EXPECT_EQ(out[1], "read --repeat: 1 chip, 1 passed, 0 failed");
    EXPECT_NE(r.err.find(path("d2.bin")), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("waiting for chip 2"), std::string::npos) << r.err;
}

// The pattern is longer than the names it makes: a name the file system
// takes is not refused for the pattern's sake.
TEST_F(Repeat, ALongestNameIsTakenThoughItsPatternIsLonger) {
    const std::string name(size_t(pathconf(scratch.path.c_str(), _PC_NAME_MAX)) - 7, 'd');
    CliResult r = run("93C46", {"read", "--repeat", "--settle=0", "--count=1", "-q", "-t", "93C46",
                                path(name + "%03d.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(path(name + "001.bin")).size(), 128u);
}

// Raises SIGTERM after a number of port accesses from the moment it is
// armed, counted once it has seen as many WRITE frames as it waits for.
struct Stopper : PortDevice {
    PortDevice* inner;
    uint64_t left = 0;   // 0: not armed
    unsigned frames = 0; // WRITE frames still to come before counting
    uint8_t data = 0;    // the data register as last written
    FrameHead frame;
    explicit Stopper(PortDevice* next) : inner(next) {}
    void write(uint16_t port, uint8_t value) override {
        if (port == data_port) {
            if (frame.write_after(data, value) && left && frames) --frames;
            data = value;
        }
        if (left && !frames && --left == 0) std::raise(SIGTERM);
        inner->write(port, value);
    }
    uint8_t read(uint16_t port) override { return inner->read(port); }
};
Stopper* stopper = nullptr;

// A chip stopped is counted apart from those that failed; stopped after its
// write, before its verify ended, it is named so, with the number it holds,
// which the file still gives.
TEST_F(Repeat, AStopDuringAChipEndsTheLoopAndUsesUpNoNumber) {
    static const struct {
        const char* where;
        uint64_t left;
        unsigned frames;
        bool json;
        std::string line, summary; // the chip's verdict begins so; the summary holds
    } cases[] = {
        {"in the write", 3000, 0, false, "interrupted: write stopped after ",
         "write --repeat: 2 chips, 1 passed, 0 failed, 1 interrupted (chip 2); serial number 255"},
        {"in the verify", 200, 64, true,
         "interrupted: written, not verified: the verify stopped after ",
         "\"message\":\"write --repeat: 2 chips, 1 passed, 0 failed, 1 interrupted (chip 2: "
         "written, not verified, serial 256 given again); serial number 255\",\"chips\":2,"
         "\"passed\":1,\"failed\":0,\"failed_chips\":[],\"interrupted\":1,\"interrupted_chips\":[2]"
         ","
         "\"unverified_chips\":[{\"chip\":2,\"serial\":256}],\"serials\":[255]}"},
    };
    static size_t k;
    for (k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.where);
        image("img.bin", 0);
        std::ofstream(path("serial")) << "0x00FF\n";
        const std::string c1 = path("c1.bin"), c2 = path("c2.bin");
        fs::remove(c2);
        script = {"empty", "93C46 " + c2};
        repeat_sleep = [](unsigned ms) {
            // Chip 2 goes in.
            if (script.size() == 1) {
                stopper->left = cases[k].left;
                stopper->frames = cases[k].frames;
            }
            scripted_sleep(ms);
        };
        std::vector<std::string> args = {
            "write",        "--repeat",      "--settle=0",   "-t",           "93C46",
            "--serial=0:1", "--serial-file", path("serial"), path("img.bin")};
        if (c.json) args.push_back("--json");
        CliResult r = run("93C46 " + c1, args, [](PortDevice* chip) {
            static std::unique_ptr<Stopper> s;
            s = std::make_unique<Stopper>(chip);
            stopper = s.get();
            return static_cast<PortDevice*>(s.get());
        });
        EXPECT_EQ(r.status, 130) << r.out << r.err;
        const auto out = lines(r.out);
        ASSERT_EQ(out.size(), 3u) << r.out;
        const std::string verdict = c.json ? "\"message\":\"" + c.line : "  " + c.line;
        EXPECT_NE(out[1].find(verdict), std::string::npos) << out[1];
        if (!c.json) {
            EXPECT_EQ(out[1].substr(0, 31), "chip 2  serial 256  interrupted") << out[1];
        }
        EXPECT_NE(out[2].find(c.summary), std::string::npos) << out[2];
        EXPECT_EQ(read_text(path("serial")), "0x0100\n");
        EXPECT_EQ(word_of(c1, 0), 0x00FF);
        // Written before it stopped in the verify: it holds the number given again.
        if (c.frames) {
            EXPECT_EQ(word_of(c2, 0), 0x0100);
        }
        EXPECT_FALSE(sim->write_enabled());
    }
}

// The serial file through a link, written into by hand while the loop waits
// for chip 2: chip 2 gets that number, the link stays a link.
TEST_F(Repeat, TheSerialFileIsReadAgainBeforeEachChip) {
    image("img.bin", 0);
    std::ofstream(path("serial")) << "10\n";
    fs::create_symlink("serial", path("link"));
    static std::string serial_path;
    serial_path = path("serial");
    const std::string c1 = path("c1.bin"), c2 = path("c2.bin");
    script = {"empty", "93C46 " + c2};
    repeat_sleep = [](unsigned ms) {
        if (script.size() == 1) std::ofstream(serial_path) << "70\n";
        scripted_sleep(ms);
    };
    CliResult r =
        run("93C46 " + c1, {"write", "--repeat", "--settle=0", "--count=2", "-t", "93C46",
                            "--serial=0:1", "--serial-file", path("link"), path("img.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(word_of(c1, 0), 10);
    EXPECT_EQ(word_of(c2, 0), 70);
    // Not "10 to 70": the numbers between went into no chip of this loop.
    EXPECT_EQ(lines(r.out).back(), "write --repeat: 2 chips, 2 passed, 0 failed; serial numbers 10 "
                                   "and 70");
    EXPECT_TRUE(fs::is_symlink(path("link")));
    EXPECT_EQ(read_text(path("serial")), "71\n");
}

// A run that finds the serial file locked, by whichever name, is refused
// before the port and logs nothing.
TEST_F(Repeat, ALockedSerialFileIsRefusedAndLogsNothing) {
    image("img.bin", 0);
    std::ofstream(path("serial")) << "10\n";
    fs::create_hard_link(path("serial"), path("hard"));
    SerialFile held;
    std::string error;
    ASSERT_TRUE(held.open(path("hard"), false, 0, error)) << error;
    CliResult r = run("93C46", {"write", "-t", "93C46", "--serial=0:1", "--serial-file",
                                path("serial"), "--log", path("log"), path("img.bin")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "wirelark: the serial file " + path("serial") + " is in use by another run\n");
    EXPECT_FALSE(fs::exists(path("log"))) << read_text(path("log"));
    EXPECT_EQ(sim->port_accesses(), 0u);
}

TEST_F(Repeat, WhatTheLoopAndTheSerialNumbersRefuse) {
    image("img.bin", 0);
    std::ofstream(path("serial")) << "65536\n";
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"erase", "--count=2", "-t", "93C46"}, "--count, --settle and --first go with --repeat"},
        {{"erase", "--first=2", "-t", "93C46"}, "--count, --settle and --first go with --repeat"},
        {{"erase", "--operator=kim", "-t", "93C46"},
         "--station, --operator and --job go with --records"},
        {{"write", "--station=line1-a", "--job=PO-4711", "-t", "93C46", path("img.bin")},
         "--station, --operator and --job go with --records"},
        {{"read", "--repeat", "--first=0", "-t", "93C46", path("d%d.bin")},
         "--first: '0' is not a number of chips (1 to 1000000)"},
        {{"erase", "--repeat", "--force", "-t", "93C46"}, "--repeat and --force exclude"},
        {{"write", "--repeat", "--backup=b", "-t", "93C46", path("img.bin")},
         "--repeat and --backup exclude each other"},
        {{"read", "--repeat", "-t", "93C46", path("dump.bin")}, "needs %d for the chip's count"},
        {{"read", "--repeat", "-t", "93C46", path("d%s.bin")}, "a '%' starts neither"},
        {{"read", "--repeat", "-t", "93C46", path("%d-%d.bin")}, "holds %d more than once"},
        {{"read", "--repeat", "-t", "93C46", "-"}, "a file name for each chip, not '-'"},
        {{"dump", "--repeat", "-t", "93C46"}, "dump takes no --repeat"},
        {{"write", "--serial=2", "-t", "93C46", path("img.bin")}, "--serial needs --serial-file"},
        {{"write", "--serial-step=2", "-t", "93C46", path("img.bin")}, "need --serial=WORD"},
        {{"write", "--serial=2", "--serial-step=0", "--serial-file", path("serial"), "-t", "93C46",
          path("img.bin")},
         "--serial-step: '0' is not a number above 0"},
        {{"write", "--serial=2:5", "--serial-file", path("serial"), "-t", "93C46", path("img.bin")},
         "(the first word, then 1 to 4 words)"},
        {{"write", "--serial=2:9", "--serial-file", path("serial"), "-t", "93C46", "--org=8",
          path("img.bin")},
         "(the first byte, then 1 to 8 bytes)"},
        {{"write", "--serial=63", "--serial-file", path("serial"), "-t", "93C46", path("img.bin")},
         "words 003F to 0040 are beyond the chip's 64 words"},
        {{"write", "--serial=0:1", "--serial-file", path("serial"), "-t", "93C46", path("img.bin")},
         "serial number 65536 does not fit 1 word (at most 65535)"},
        {{"write", "--serial=0", "--serial-file", path("none"), "-t", "93C46", path("img.bin")},
         "does not exist (--serial-start=N makes it)"},
        {{"write", "--serial=0", "--serial-file", path("img.bin"), "-t", "93C46", path("img.bin")},
         "--serial-file names the file being written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        CliResult r = run("93C46", c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Refused before the port: the chip was never selected.
        EXPECT_EQ(sim->port_accesses(), 0u);
    }
    EXPECT_EQ(read_text(path("serial")), "65536\n");
}
// A pool of MAC addresses in the record store instead of the file: a failed
// chip gives its number back and the next takes it; each chip has its record.
TEST_F(Repeat, APoolGivesAFailedChipsNumberToTheNextAndEachChipHasItsRecord) {
    image("img.bin", 0x5A);
    const std::string db = path("records.db");
    const CliResult made =
        run_cli({"pool", "create", "macs", "--records", db, "--start=02:00:00:00:00:FF",
                 "--end=02:00:00:00:01:01", "--serial-format=mac"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string c1 = path("c1.bin"), c2 = path("c2.bin"), c3 = path("c3.bin");
    script = {"empty", "93C46 protected " + c2, "empty", "93C46 " + c3, "empty"};
    CliResult r =
        run("93C46 " + c1,
            {"write", "--repeat", "--settle=0", "-t", "93C46", "--serial=4", "--serial-pool=macs",
             "--records", db, "--station=line-1", "--operator=ann", "--job=J7", path("img.bin")});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;
    EXPECT_EQ(out[0].substr(0, 38), "chip 1  serial 02:00:00:00:00:FF  ok  ");
    EXPECT_EQ(out[1].substr(0, 34), "chip 2  serial 02:00:00:00:01:00  ") << out[1];
    EXPECT_EQ(out[2].substr(0, 38), "chip 3  serial 02:00:00:00:01:00  ok  ") << out[2];
    EXPECT_EQ(out[3], "write --repeat: 3 chips, 2 passed, 1 failed (chip 2); serial numbers "
                      "02:00:00:00:00:FF to 02:00:00:00:01:00");
    // Six bytes in order from byte 8.
    const std::vector<uint8_t> chip3 = read_bytes(c3);
    ASSERT_EQ(chip3.size(), 128u);
    EXPECT_EQ(std::vector<uint8_t>(chip3.begin() + 8, chip3.begin() + 14),
              (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(chip3[7], 0x5A);
    EXPECT_EQ(chip3[14], 0x5A);

    CliResult show = run_cli({"pool", "show", "macs", "--records", db, "--json"});
    EXPECT_NE(show.out.find("\"next\":2199023255809,\"step\":1,\"end\":2199023255809,"
                            "\"used\":2,\"reserved\":0,\"given_back\":0,\"left\":1"),
              std::string::npos)
        << show.out;
    CliResult records = run_cli({"records", "--records", db, "--csv"});
    const auto rows = lines(records.out);
    ASSERT_EQ(rows.size(), 4u) << records.out << records.err;
    EXPECT_EQ(rows[0].substr(0, 39), "id,time,station,socket,operator,job,com");
    for (size_t k = 1; k < 4; ++k)
        EXPECT_NE(rows[k].find(",line-1,1,ann,J7,write,93C46,93C46,16,"), std::string::npos)
            << rows[k];
    EXPECT_NE(rows[1].find(",02:00:00:00:00:FF,macs,ok,0,"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find(",02:00:00:00:01:00,macs,mismatch,1,"), std::string::npos) << rows[2];
    EXPECT_NE(rows[3].find(",02:00:00:00:01:00,macs,ok,0,"), std::string::npos) << rows[3];
    CliResult summary = run_cli({"records", "--records", db, "--summary", "--station=line-1"});
    EXPECT_NE(summary.out.find("line-1                     3       2       1   66.7%"),
              std::string::npos)
        << summary.out;

    // The last number, then a pool used up: refused before the chip is touched.
    script.clear();
    r = run("93C46 " + c1, {"write", "-t", "93C46", "--serial=4", "--serial-pool=macs", "--records",
                            db, path("img.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run("93C46 " + c1, {"write", "-t", "93C46", "--serial=4", "--serial-pool=macs", "--records",
                            db, path("img.bin")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("pool macs is used up"), std::string::npos) << r.err;
    EXPECT_EQ(sim->port_accesses(), 0u);
}

// A run killed holding a pool's last number: the next chip is not told the
// pool is used up, it gets that number.
TEST_F(Repeat, APoolsLastNumberHeldByARunGoneGoesToTheNextChip) {
    image("img.bin", 0);
    const std::string db = path("records.db"), c1 = path("c1.bin");
    ASSERT_EQ(run_cli({"pool", "create", "last", "--records", db, "--start=7", "--end=7"}).status,
              0);
    {
        std::string error;
        auto store = RecordStore::open(db, error);
        ASSERT_TRUE(store) << error;
        // This host and boot, a process that is not there (its start time differs).
        Holder gone = this_run("bench-0");
        std::istringstream fields(gone.process);
        std::string pid, start, boot;
        fields >> pid >> start >> boot;
        gone.process = pid + " 1 " + boot;
        uint64_t n = 0;
        ASSERT_EQ(store->reserve("last", gone, n, error), Reserved::number) << error;
    }
    CliResult r = run("93C46 " + c1, {"write", "-t", "93C46", "--serial=0:1", "--serial-pool=last",
                                      "--records", db, path("img.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(word_of(c1, 0), 7);
    r = run("93C46 " + path("c2.bin"), {"write", "-t", "93C46", "--serial=0:1",
                                        "--serial-pool=last", "--records", db, path("img.bin")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "wirelark: pool last is used up\n");
}

TEST_F(Repeat, WhatAPoolRefusesBeforeThePort) {
    image("img.bin", 0);
    const std::string db = path("records.db");
    ASSERT_EQ(
        run_cli({"pool", "create", "dec", "--records", db, "--start=100", "--serial-format=dec"})
            .status,
        0);
    std::ofstream(path("not-a-store")) << "42\n";
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--serial-pool=dec"}, "--serial-pool needs --records=WHERE"},
        {{"--serial-pool=none", "--records", db}, "no pool none in"},
        {{"--serial-pool=dec", "--records", db, "--serial-format=bin"},
         "--serial-format=bin, yet pool dec holds dec numbers"},
        {{"--serial-pool=dec", "--records", path("not-a-store")}, "not-a-store"},
        {{"--serial-pool=dec", "--records", db, "--serial-file", path("s")},
         "--serial-file and --serial-pool exclude each other"},
        // A pool moves on by its own --step: one given here would be ignored.
        {{"--serial-pool=dec", "--records", db, "--serial-step=2"},
         "--serial-step goes with --serial-file (a pool moves on by its own --step)"},
        {{"--serial-pool=dec", "--records", db, "--serial-start=5"},
         "--serial-start goes with --serial-file"},
        {{"--serial-pool=dec", "--records", "postgresql://u:secret@127.0.0.1:1/x"},
         "a password does not go in the URI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = {"write", "-t", "93C46", "--serial=0:1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(path("img.bin"));
        CliResult r = run("93C46", args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
        EXPECT_EQ(sim->port_accesses(), 0u);
    }
    EXPECT_EQ(read_text(path("not-a-store")), "42\n");
    // The pool's layout is checked once its format is known: dec needs two digits a word.
    CliResult r = run("93C46", {"write", "-t", "93C46", "--serial=0:1", "--serial-pool=dec",
                                "--records", db, path("img.bin")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("serial number 100 does not fit 1 word of decimal digits (at most 99)"),
              std::string::npos)
        << r.err;
    CliResult show = run_cli({"pool", "show", "dec", "--records", db});
    EXPECT_NE(show.out.find("  next      100\n"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("  reserved  0\n  left"), std::string::npos) << show.out;
}
} // namespace
