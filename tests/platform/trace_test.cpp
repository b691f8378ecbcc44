#include "platform/ports.h"
#include "platform/sim/sim_programmer.h"
#include "platform/trace.h"
#include "programmer/microwire.h"
#include "state/state.h"
#include "tests/support/child.h"
#include "tests/support/quick_sim.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/timed_wire.h"
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
struct Change {
    uint64_t t;
    char id;
    char level;
};

struct Vcd {
    std::vector<std::string> header; // lines up to $enddefinitions
    std::vector<Change> changes;     // after the initial $dumpvars
    std::string problem;             // empty if well formed
};

Vcd parse(const fs::path& p) {
    Vcd vcd;
    std::ifstream in(p);
    std::string line;
    bool body = false, dumpvars = false;
    uint64_t t = 0;
    bool stamped = false;
    while (std::getline(in, line)) {
        if (!body) {
            vcd.header.push_back(line);
            if (line == "$enddefinitions $end") body = true;
            continue;
        }
        if (line == "$dumpvars")
            dumpvars = true;
        else if (line == "$end")
            dumpvars = false;
        else if (line.size() > 1 && line[0] == '#') {
            uint64_t next = std::stoull(line.substr(1));
            if (stamped && next <= t) vcd.problem = "time goes back or repeats at " + line;
            t = next;
            stamped = true;
        } else if (line.size() == 2 && std::string("01x").find(line[0]) != std::string::npos) {
            if (!dumpvars) vcd.changes.push_back({t, line[1], line[0]});
        } else {
            vcd.problem = "unexpected line '" + line + "'";
        }
    }
    if (!body) vcd.problem = "no $enddefinitions";
    return vcd;
}

struct Trace : ::testing::Test {
    TimedWire timed;
    ScratchDir scratch{"trace"};
    fs::path dir = scratch.path;
    SimProgrammer sim{quick_sim(0, 3)};
    void SetUp() override { state_reset(); }
    void TearDown() override {
        port_attach(nullptr);
        state_reset();
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(Trace, RecordsTheFourLinesOfADriverRun) {
    fs::path p = dir / "run.vcd";
    sim.set_word(0x25, 0xA55A);
    std::string error;
    {
        auto trace = TraceDevice::open(&sim, p.string(), error);
        ASSERT_TRUE(trace) << error;
        port_attach(trace.get());
        EXPECT_EQ(mw_read(0x25), 0xA55A) << "accesses pass through";
        EXPECT_EQ(mw_write(2, 0x0F0F), 0);
        port_attach(nullptr);
        trace->close();
        EXPECT_EQ(trace->io_error(), "");
    }
    EXPECT_EQ(sim.word(2), 0x0F0F);

    Vcd vcd = parse(p);
    ASSERT_EQ(vcd.problem, "");
    std::string header;
    for (auto& l : vcd.header) header += l + "\n";
    EXPECT_EQ(header.rfind("$date ", 0), 0u);
    for (const char* want :
         {"$timescale 1us $end", "$var wire 1 c CS $end", "$var wire 1 k SK $end",
          "$var wire 1 d DI $end", "$var wire 1 o DO $end"})
        EXPECT_NE(header.find(want), std::string::npos) << want;

    // Replay: DI at each SK rise, and DO as sampled after each fall.
    char sk = 'x', di = 'x';
    std::string story;
    uint64_t sk_rose = 0;
    int highs = 0;
    for (const Change& c : vcd.changes) {
        if (c.id == 'c') {
            story += c.level == '1' ? "[" : "]";
        } else if (c.id == 'd') {
            EXPECT_NE(sk, '1') << "DI changed with SK high at " << c.t;
            di = c.level;
        } else if (c.id == 'o') {
            story += c.level == '1' ? "^" : "v";
        } else if (c.id == 'k') {
            if (c.level == '1') {
                story += di;
                sk_rose = c.t;
            } else if (sk == '1') {
                EXPECT_GE(c.t - sk_rose, 1u) << "SK high shorter than 1 us at " << c.t;
                ++highs;
            }
            sk = c.level;
        }
    }
    EXPECT_EQ(highs, 25 + 9 + 25 + 9);
    // READ: DI stays at the last address bit while the 16 samples of 0xA55A
    // come in on DO; then the write, its busy polls (DO already low) and EWDS.
    EXPECT_EQ(story, "[110100101"
                     "1^1v1^1v11^1v1^1v1^1v1^11v1^1v]"
                     "[100110000][1010000100000111100001111][^100000000]");
}

// A logic analyser takes DO on SK's falling edge: the trace must give it the
// word the chip holds, from the simulated chip's own line and from samples alike.
TEST_F(Trace, DoAtEachSkFallIsTheBitTheChipDrove) {
    sim.set_word(0x25, 0x0A03);
    for (bool chip_line : {true, false}) {
        fs::path p = dir / (chip_line ? "chip.vcd" : "sampled.vcd");
        std::string error;
        std::function<bool()> chip_do;
        if (chip_line) chip_do = [this] { return sim.do_line(); };
        {
            auto trace = TraceDevice::open(&sim, p.string(), error, chip_do);
            ASSERT_TRUE(trace) << error;
            port_attach(trace.get());
            mw_read(0x25);
            mw_read(0x25);
            port_attach(nullptr);
        }
        Vcd vcd = parse(p);
        ASSERT_EQ(vcd.problem, "");
        // DO at every SK fall while CS is high, frame by frame.
        std::vector<std::string> frames;
        char cs = 'x', sk = 'x', dout = 'x';
        uint64_t clock_edge_at = 0;
        for (const Change& c : vcd.changes) {
            // The port here is far faster than the stamps: each edge still
            // gets a step of its own.
            if ((c.id == 'c' || c.id == 'k') && c.t != vcd.changes.front().t) { // past the start
                EXPECT_GT(c.t, clock_edge_at) << "two CS or SK edges share a step";
                clock_edge_at = c.t;
            }
            if (c.id == 'c' && c.level == '1') frames.emplace_back();
            if (c.id == 'c') cs = c.level;
            if (c.id == 'o') dout = c.level;
            if (c.id == 'k') {
                if (sk == '1' && c.level == '0' && cs == '1') frames.back() += dout;
                sk = c.level;
            }
        }
        ASSERT_EQ(frames.size(), 2u);
        // 9 bits of head and address, then 0x0A03.
        const std::string word = "0000101000000011";
        EXPECT_EQ(frames[1].substr(9), word) << (chip_line ? "chip line" : "samples");
        if (chip_line) {
            EXPECT_EQ(frames[0], std::string(8, '1') + "0" + word) << "the dummy 0 shows";
        }
    }
}

TEST_F(Trace, ReplacesOnlyFilesThatAreTraces) {
    std::string error;
    fs::path image = dir / "image.bin";
    std::ofstream(image) << "precious";
    EXPECT_FALSE(TraceDevice::open(&sim, image.string(), error));
    EXPECT_EQ(error,
              "trace file " + image.string() + " exists and is not a trace; not overwriting it");
    EXPECT_EQ(slurp(image), "precious");

    EXPECT_FALSE(TraceDevice::open(&sim, dir.string(), error));
    EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
    EXPECT_FALSE(TraceDevice::open(&sim, "/dev/null", error));
    EXPECT_EQ(error, "trace file /dev/null: not a regular file");
    EXPECT_FALSE(TraceDevice::open(&sim, (dir / "none" / "x.vcd").string(), error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

    fs::path old = dir / "old.vcd";
    std::ofstream(old) << "$date long ago $end\n" << std::string(5000, 'x');
    auto again = TraceDevice::open(&sim, old.string(), error);
    ASSERT_TRUE(again) << error;
    again.reset();
    EXPECT_EQ(parse(old).problem, "");
    EXPECT_LT(fs::file_size(old), 1000u);
}

TEST_F(Trace, ASecondRunLeavesATraceInUseAlone) {
    std::string error;
    fs::path p = dir / "run.vcd";
    auto first = TraceDevice::open(&sim, p.string(), error);
    ASSERT_TRUE(first) << error;
    // The header is on disk before the first access.
    EXPECT_NE(slurp(p).find("$enddefinitions $end\n"), std::string::npos);
    first->write(0x378, 0x3F);
    EXPECT_FALSE(TraceDevice::open(&sim, p.string(), error));
    EXPECT_EQ(error, "trace file " + p.string() + ": in use by another program");
    first->write(0x378, 0x3E);
    first.reset();
    Vcd vcd = parse(p);
    EXPECT_EQ(vcd.problem, "");
    EXPECT_EQ(vcd.changes.size(), 4u) << "CS, SK, DI set, then CS low";
}

long open_fds() {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
}

TEST_F(Trace, AFileThatCannotBeWrittenIsReportedAndStillClosed) {
    fs::path p = dir / "full.vcd";
    // In a child: the file-size limit stands in for a full disk, and the
    // changes overflow the stream's buffer, so a write fails before fclose.
    EXPECT_EQ(in_child([&]() -> std::string {
                  std::signal(SIGXFSZ, SIG_IGN);
                  rlimit limit{4096, 4096};
                  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "no file-size limit";
                  const long fds = open_fds();
                  std::string error;
                  auto trace = TraceDevice::open(&sim, p.string(), error);
                  if (!trace) return "not opened: " + error;
                  for (int i = 0; i < 100000; ++i)
                      trace->write(0x378, uint8_t(i & 1 ? 0x3F : 0x3E));
                  trace->close();
                  const std::string said = trace->io_error();
                  if (said.find("cannot write the trace file " + p.string()) != 0)
                      return "io_error said \"" + said + "\"";
                  return open_fds() == fds ? "" : "the file was left open";
              }),
              "");
}

TEST_F(Trace, ADiskTooFullForTheHeaderRefusesTheOpen) {
    fs::path p = dir / "full.vcd";
    pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64, 64};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
        const long fds = open_fds();
        std::string error;
        if (TraceDevice::open(&sim, p.string(), error)) _exit(11);
        if (error.find("cannot write the trace file " + p.string() + ": ") != 0) _exit(12);
        _exit(open_fds() == fds ? 0 : 13);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setrlimit, 11 opened, 12 message, 13 file left open";
    EXPECT_FALSE(fs::exists(p)) << "a file this run made goes again";
}
} // namespace

// An end signal waits for the instruction to complete and then ends the
// program with no flush: what the trace says of that instruction is on disk.
TEST_F(Trace, AnInstructionIsOnDiskWhenItEnds) {
    fs::path p = dir / "ended.vcd";
    EXPECT_EQ(in_child([&]() -> std::string {
                  std::string error;
                  auto trace = TraceDevice::open(&sim, p.string(), error);
                  if (!trace) return "not opened: " + error;
                  port_attach(trace.get());
                  if (mw_write(2, 0x0F0F) != 0) return "the write failed";
                  std::signal(SIGTERM, SIG_DFL);
                  std::raise(SIGTERM);
                  return "still running";
              }),
              " (child ended by signal " + std::to_string(SIGTERM) + ")");
    Vcd vcd = parse(p);
    ASSERT_EQ(vcd.problem, "");
    int frames_ended = 0;
    for (const Change& c : vcd.changes)
        if (c.id == 'c' && c.level == '0') ++frames_ended;
    EXPECT_EQ(frames_ended, 3) << "EWEN, WRITE and EWDS";
    ASSERT_FALSE(vcd.changes.empty());
    EXPECT_EQ(vcd.changes.back().id, 'c') << "the trace ends with CS falling after EWDS";
}
