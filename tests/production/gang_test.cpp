// Several simulated sockets in one run: a socket file each, so that every
// socket holds a chip of its own. Each socket's line, exit status and chip
// read back; the loop's serial numbers chip by chip.
#include "platform/ports.h"
#include "platform/socket_port.h"
#include "production/board.h"
#include "production/repeat.h"
#include "tests/support/command_line_run.h"
#include "tests/support/scratch_dir.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {
std::vector<std::string> gang_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

uint16_t chip_word(const fs::path& chip, unsigned w) {
    const std::vector<uint8_t> b = read_bytes(chip);
    return b.size() > 2 * w + 1 ? uint16_t(b[2 * w] | b[2 * w + 1] << 8) : 0xFFFF;
}

void put_file(const fs::path& path, const std::string& text) {
    const fs::path next = path.string() + ".new";
    std::ofstream(next) << text;
    fs::rename(next, path);
}

// What each socket holds: "ok", "protected", "empty".
struct GangCase {
    const char* name;
    std::vector<const char*> sockets;
    int status;
};

struct Gang : ::testing::Test {
    ScratchDir scratch{"gang"};
    std::string path(const std::string& name) const { return (scratch.path / name).string(); }

    // The socket files for a case; the chip files start erased.
    std::vector<std::string> sockets(const std::vector<const char*>& holds) {
        std::vector<std::string> args;
        for (size_t k = 0; k < holds.size(); ++k) {
            const std::string chip = path("chip" + std::to_string(k + 1) + ".bin");
            write_bytes(chip, std::vector<uint8_t>(128, 0xFF));
            const std::string what = holds[k];
            const std::string file = path("socket" + std::to_string(k + 1));
            put_file(file, what == "empty"       ? "empty\n"
                           : what == "protected" ? "93C46 protected " + chip + "\n"
                                                 : "93C46 " + chip + "\n");
            args.push_back("--socket-file=" + file);
        }
        return args;
    }
};

TEST_F(Gang, EverySocketItsLineItsChipAndTheWorstStatus) {
    const GangCase cases[] = {
        {"two, all pass", {"ok", "ok"}, 0},
        {"two, one write-protected", {"ok", "protected"}, 1},
        {"four, all pass", {"ok", "ok", "ok", "ok"}, 0},
        {"four, one write-protected", {"ok", "protected", "ok", "ok"}, 1},
        {"four, one empty", {"ok", "ok", "empty", "ok"}, 3},
    };
    std::vector<uint8_t> image(128);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 1);
    write_bytes(path("img.bin"), image);
    for (const GangCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path("log"));
        std::vector<std::string> args = {"write", "-t", "93C46", "--busy=1", "--log", path("log")};
        for (const std::string& a : sockets(c.sockets)) args.push_back(a);
        args.push_back(path("img.bin"));
        const CliResult r = run_cli(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        std::vector<std::string> out = gang_lines(r.out);
        std::sort(out.begin(), out.end());
        ASSERT_EQ(out.size(), c.sockets.size()) << r.out;
        const std::vector<std::string> log = gang_lines(read_text(path("log")));
        ASSERT_EQ(log.size(), c.sockets.size());
        for (size_t k = 0; k < c.sockets.size(); ++k) {
            const std::string label = "socket " + std::to_string(k + 1) + "  ";
            EXPECT_EQ(out[k].substr(0, label.size()), label) << out[k];
            const std::string what = c.sockets[k];
            if (what == "ok")
                EXPECT_EQ(out[k], label + "write 93C46: 64 words written, all 64 verified");
            else if (what == "protected")
                EXPECT_NE(out[k].find("the chip took no writes"), std::string::npos) << out[k];
            else
                EXPECT_NE(out[k].find("no chip"), std::string::npos) << out[k];
            // The chip itself: written where the socket held one that takes writes.
            const fs::path chip = path("chip" + std::to_string(k + 1) + ".bin");
            EXPECT_EQ(chip_word(chip, 5),
                      what == "ok" ? uint16_t(image[10] | image[11] << 8) : uint16_t(0xFFFF));
            const std::string field = " socket=" + std::to_string(k + 1) + " ";
            EXPECT_EQ(std::count_if(
                          log.begin(), log.end(),
                          [&](const std::string& l) { return l.find(field) != std::string::npos; }),
                      1)
                << read_text(path("log"));
        }
    }
}

// A socket with no chip, or a chip of another type, takes no serial number:
// the chips that passed hold the file's next ones, and the file moves on by
// them alone, run after run.
TEST_F(Gang, ASocketThatFindsNoChipTakesNoSerialNumber) {
    write_bytes(path("img.bin"), std::vector<uint8_t>(128, 0x66));
    for (const char* other : {"empty", "93C66"}) {
        SCOPED_TRACE(other);
        std::ofstream(path("serial")) << "100\n";
        std::vector<std::string> args = {"write",       "-t",    "93C46",     "--busy=1",
                                         "--serial=3",  "--log", path("log"), "--serial-file",
                                         path("serial")};
        for (const std::string& a : sockets({"ok", "empty", "ok"})) args.push_back(a);
        put_file(path("socket2"), std::string(other) + "\n");
        args.push_back(path("img.bin"));
        for (int run = 0; run < 2; ++run) {
            fs::remove(path("log"));
            const CliResult r = run_cli(args);
            EXPECT_EQ(r.status, 3) << r.out << r.err;
            const std::set<uint16_t> held = {chip_word(path("chip1.bin"), 4),
                                             chip_word(path("chip3.bin"), 4)};
            const uint16_t first = uint16_t(100 + 2 * run);
            EXPECT_EQ(held, (std::set<uint16_t>{first, uint16_t(first + 1)}));
            EXPECT_EQ(read_text(path("serial")), std::to_string(first + 2) + "\n");
            const std::string log = read_text(path("log"));
            const size_t line = log.find(" socket=2 ");
            ASSERT_NE(line, std::string::npos) << log;
            EXPECT_EQ(log.substr(line, log.find('\n', line) - line).find("serial="),
                      std::string::npos)
                << log;
        }
    }
}

// What several sockets cannot have, each refused with its own line.
TEST(GangOptions, WhatSeveralSocketsCannotHaveIsRefused) {
    struct Case {
        std::vector<std::string> ports, socket_files;
        std::string chip_file, refusal;
    };
    const Case cases[] = {
        {{"ch341a:0", "ch341a:0"}, {}, "", "--port=ch341a:0 given twice: a port is one socket"},
        {{}, {"a", "a"}, "", "--socket-file=a given twice"},
        {{"", ""}, {"a"}, "", "--socket-file given once for 2 simulated sockets: one for each"},
        {{"", "", ""}, {"a", "b"}, "", "--socket-file given 2 times for 3 simulated sockets"},
        {{"", ""}, {}, "chip.bin", "--chip-file keeps one chip"},
        {{"", ""}, {"a", "b"}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        PlatformOptions o;
        o.ports = c.ports;
        o.socket_files = c.socket_files;
        o.sim.contents_file = c.chip_file;
        const std::string said = socket_setups_check(o);
        EXPECT_EQ(said.substr(0, c.refusal.size()), c.refusal);
        EXPECT_EQ(said.empty(), c.refusal.empty()) << said;
    }
}

TEST_F(Gang, AReadNamesEachSocketsFileAndRefusesOneFileForAll) {
    const std::vector<std::string> socks = sockets({"ok", "ok"});
    CliResult r = run_cli({"read", "-t", "93C46", socks[0], socks[1], path("dump.bin")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("needs %s for the socket"), std::string::npos) << r.err;
    r = run_cli({"read", "-t", "93C46", socks[0], socks[1], path("dump-s%s.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(path("dump-s1.bin")), std::vector<uint8_t>(128, 0xFF));
    EXPECT_EQ(read_bytes(path("dump-s2.bin")), std::vector<uint8_t>(128, 0xFF));
    // A pattern is the program's own: a printf conversion stays text that is refused.
    r = run_cli({"read", "-t", "93C46", socks[0], socks[1], path("d-%s-%n.bin")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("starts neither"), std::string::npos) << r.err;
    r = run_cli({"read", "-t", "93C46", socks[0], socks[0], path("d%s.bin")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("given twice"), std::string::npos) << r.err;
}

// Ctrl+C once both sockets are 1500 accesses into their run: the one that
// gets there first waits for the other, so that both are mid-pass.
std::atomic<unsigned> gang_arrived{0};
struct SignalMidPass final : PortDevice {
    PortDevice* inner;
    unsigned accesses = 0;
    explicit SignalMidPass(PortDevice* d) : inner(d) {}
    void write(uint16_t port, uint8_t value) override {
        if (++accesses == 1500) {
            const unsigned order = ++gang_arrived;
            if (order == 2) std::raise(SIGINT);
            while (gang_arrived < 2) std::this_thread::yield();
            // The first there (most likely the first chip begun) ends last.
            if (order == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        inner->write(port, value);
    }
    uint8_t read(uint16_t port) override { return inner->read(port); }
};
std::deque<SignalMidPass> gang_wraps;
std::mutex wraps_mutex;

TEST_F(Gang, CtrlCMidPassStopsEverySocketsChip) {
    write_bytes(path("img.bin"), std::vector<uint8_t>(128, 0x12));
    struct Case {
        const char* name;
        bool loop;
    };
    for (const Case c : {Case{"one chip a socket", false}, Case{"the loop", true}}) {
        SCOPED_TRACE(c.name);
        gang_arrived = 0;
        gang_wraps.clear();
        socket_port_wrap = [](unsigned, PortDevice* d) -> PortDevice* {
            std::lock_guard lock(wraps_mutex);
            return &gang_wraps.emplace_back(d);
        };
        std::vector<std::string> args = {"write", "-t", "93C46", "--busy=1"};
        if (c.loop) args.insert(args.end(), {"--repeat", "--settle=0", "--json"});
        for (const std::string& a : sockets({"ok", "ok"})) args.push_back(a);
        args.push_back(path("img.bin"));
        const CliResult r = run_cli(args);
        socket_port_wrap = nullptr;
        EXPECT_EQ(r.status, 130) << r.out << r.err;
        const std::vector<std::string> out = gang_lines(r.out);
        ASSERT_EQ(out.size(), c.loop ? 3u : 2u) << r.out;
        for (size_t k = 0; k < 2; ++k)
            EXPECT_NE(out[k].find("interrupted"), std::string::npos) << out[k];
        // Each socket's JSON object names it; the summary counts both.
        if (c.loop) {
            EXPECT_NE(r.out.find("\"socket\":1,"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\"socket\":2,"), std::string::npos) << r.out;
            EXPECT_NE(out[2].find("\"interrupted\":2,"), std::string::npos) << out[2];
            // By count, whichever socket's chip ended first.
            EXPECT_NE(out[2].find("\"interrupted_chips\":[1,2]"), std::string::npos) << out[2];
            EXPECT_NE(out[2].find("2 interrupted (chips 1, 2)"), std::string::npos) << out[2];
            EXPECT_NE(out[2].find("\"sockets\":[{\"socket\":1,\"chips\":1,"), std::string::npos)
                << out[2];
        }
    }
}

// The loop: each socket's own script of what it holds, one step at each of
// its own sleeps; Ctrl+C once every socket's script has run out.
std::mutex script_mutex;
std::vector<std::deque<std::string>> scripts;
std::vector<std::string> script_files;

void gang_sleep(unsigned) {
    const unsigned socket = repeat_socket();
    {
        std::lock_guard lock(script_mutex);
        std::deque<std::string>& mine = scripts[socket - 1];
        if (!mine.empty()) {
            put_file(script_files[socket - 1], mine.front());
            mine.pop_front();
            return;
        }
        if (std::all_of(scripts.begin(), scripts.end(), [](auto& s) { return s.empty(); })) {
            std::raise(SIGINT);
            return;
        }
    }
    std::this_thread::yield();
}

TEST_F(Gang, TheLoopSharesOneSerialPoolWithoutGapsOrTwins) {
    write_bytes(path("img.bin"), std::vector<uint8_t>(128, 0x5A));
    std::ofstream(path("serial")) << "100\n";
    // Socket 1: chips a and c; socket 2: b (write-protected), then d; socket 3 e, 4 f.
    const auto chip = [&](const std::string& n) { return path(n + ".bin"); };
    const std::vector<std::string> first = {"93C46 " + chip("a"), "93C46 protected " + chip("b"),
                                            "93C46 " + chip("e"), "93C46 " + chip("f")};
    scripts = {{"empty", "93C46 " + chip("c"), "empty"},
               {"empty", "93C46 " + chip("d"), "empty"},
               {"empty"},
               {"empty"}};
    script_files.clear();
    std::vector<std::string> args = {"write",        "--repeat", "--settle=0", "-t",
                                     "93C46",        "--busy=1", "--serial=3", "--serial-file",
                                     path("serial"), "--log",    path("log")};
    for (size_t k = 0; k < first.size(); ++k) {
        script_files.push_back(path("socket" + std::to_string(k + 1)));
        put_file(script_files.back(), first[k] + "\n");
        args.push_back("--socket-file=" + script_files.back());
    }
    args.push_back(path("img.bin"));
    void (*before)(unsigned) = repeat_sleep;
    repeat_sleep = gang_sleep;
    const CliResult r = run_cli(args);
    repeat_sleep = before;
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> out = gang_lines(r.out);
    ASSERT_GE(out.size(), 6u) << r.out;
    EXPECT_EQ(out.back(), "write --repeat: 6 chips, 5 passed, 1 failed (chip " +
                              out.back().substr(out.back().find("(chip ") + 6, 1) +
                              "); serial numbers 100 to 104")
        << r.out;
    // Chip by chip: the five that passed hold 100 to 104, each another.
    std::set<uint16_t> held;
    for (const char* n : {"a", "c", "d", "e", "f"}) {
        EXPECT_EQ(chip_word(chip(n), 0), 0x5A5A) << n;
        EXPECT_EQ(chip_word(chip(n), 3), 0) << n;
        held.insert(chip_word(chip(n), 4));
    }
    EXPECT_EQ(held, (std::set<uint16_t>{100, 101, 102, 103, 104}));
    EXPECT_EQ(read_bytes(chip("b")), std::vector<uint8_t>(128, 0xFF)) << "it took no writes";
    EXPECT_EQ(read_text(path("serial")), "105\n");
    const std::vector<std::string> log = gang_lines(read_text(path("log")));
    EXPECT_EQ(log.size(), 6u);
    EXPECT_NE(r.out.find("socket 2: 2 chips, 1 passed, 1 failed"), std::string::npos) << r.out;
}

TEST(Board, RowsASocketCountsAndTheLastLines) {
    std::vector<BoardSocket> s(4);
    s[0] = {"sim", RepeatState::working, "write", 43, true, ""};
    s[1] = {"ch341a:0", RepeatState::passed, "", 0, false, "20260003"};
    s[2] = {"ftdi:FT0XYZ",
            RepeatState::failed,
            "",
            0,
            false,
            "write 93C66: 256 of 256 words differ after writing; the chip took no writes"};
    s[3] = {"ch341a:1", RepeatState::working, "read 2/3", 7, true, ""};
    const std::vector<std::string> rows =
        board_rows("write --repeat", s, {4, 3, 1}, {"socket 2: take chip 4 out"});
    const std::vector<std::string> want = {
        "wirelark write --repeat  (Ctrl+C ends)",
        "",
        "socket 1  sim          writing 43 %",
        "socket 2  ch341a:0     ok 20260003; take it out",
        "socket 3  ftdi:FT0XYZ  failed: 256 of 256 words differ after writing; take it out",
        "socket 4  ch341a:1     reading 2/3 7 %",
        "",
        "chips 4  passed 3  failed 1  yield 75.0 %",
        "",
        "socket 2: take chip 4 out",
    };
    EXPECT_EQ(rows, want);
}

// A chip a signal or its port stopped is neither passed nor failed, as the
// summary counts it; the yield is of the chips that came to a verdict.
TEST(Board, AnInterruptedChipIsCountedApart) {
    std::vector<BoardSocket> s(2);
    s[0] = {"ch341a:0", RepeatState::passed, "", 0, false, "7"};
    s[1] = {
        "ch341a:1", RepeatState::interrupted,
        "",         0,
        false,      "interrupted: write stopped after 175 of 256 words; the chip is deselected"};
    const std::vector<std::string> rows = board_rows("write --repeat", s, {2, 1, 0, 1}, {});
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[3],
              "socket 2  ch341a:1  interrupted: write stopped after 175 of 256 words; take it out");
    EXPECT_EQ(rows[5], "chips 2  passed 1  failed 0  interrupted 1  yield 100.0 %");
}
} // namespace

namespace {
// --count is chips in all: the socket still waiting when the last one
// begins elsewhere ends too, rather than waiting for a chip never needed.
// One socket's file goes bad while the loop runs: the other socket goes on,
// and the loop's end says which socket and why, as with one socket.
TEST_F(Gang, ASocketFileGoneBadIsSaidAtTheEnd) {
    write_bytes(path("img.bin"), std::vector<uint8_t>(128, 0x44));
    std::vector<std::string> args = {"write", "--repeat", "--settle=0", "-t", "93C46", "--busy=1"};
    for (const std::string& a : sockets({"empty", "empty"})) args.push_back(a);
    args.push_back(path("img.bin"));
    script_files = {path("socket1"), path("socket2")};
    scripts = {{"93C46 " + path("chip1.bin") + "\n", "empty\n"}, {"93C46 93C56\n"}};
    void (*before)(unsigned) = repeat_sleep;
    repeat_sleep = gang_sleep;
    const CliResult r = run_cli(args);
    repeat_sleep = before;
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("socket 1  chip 1  ok  "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("wirelark: socket 2: socket file line '93C46 93C56'"), std::string::npos)
        << r.err;
    EXPECT_EQ(chip_word(path("chip1.bin"), 0), 0x4444);
}

TEST_F(Gang, TheCountEndsTheSocketsStillWaiting) {
    write_bytes(path("img.bin"), std::vector<uint8_t>(128, 0x33));
    std::vector<std::string> args = {"write", "--repeat", "--count=1", "--settle=0",
                                     "-t",    "93C46",    "--busy=1"};
    for (const std::string& a : sockets({"ok", "empty"})) args.push_back(a);
    args.push_back(path("img.bin"));
    const CliResult r = run_cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("socket 1  chip 1  ok  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("write --repeat: 1 chip, 1 passed, 0 failed"), std::string::npos) << r.out;
    EXPECT_EQ(chip_word(path("chip1.bin"), 0), 0x3333);
}
} // namespace
