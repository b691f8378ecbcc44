#include "platform/options.h"
#include "platform/ports.h"
#include "tests/support/child.h"
#include "tests/support/scratch_dir.h"
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
struct Attach : ::testing::Test {
    ScratchDir scratch{"options"};
    fs::path dir = scratch.path;
    void TearDown() override { detach_port_devices(); }
    static std::string attach(const PlatformOptions& o, bool expect) {
        testing::internal::CaptureStderr();
        bool ok = attach_port_devices(o);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, expect) << err;
        EXPECT_EQ(port_attached() != nullptr, ok);
        return err;
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(Attach, ATraceThatCouldNotBeWrittenMakesTheDetachFail) {
    PlatformOptions o;
    o.trace_file = (dir / "full.vcd").string();
    // In a child: the file-size limit stands in for a disk that fills.
    EXPECT_EQ(in_child([&]() -> std::string {
                  std::signal(SIGXFSZ, SIG_IGN);
                  rlimit limit{4096, 4096};
                  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "no file-size limit";
                  if (!attach_port_devices(o)) return "the devices did not attach";
                  for (int i = 0; i < 100000; ++i) port_out(0x378, uint8_t(i & 1 ? 0x3F : 0x3E));
                  return detach_port_devices() ? "the detach reported success" : "";
              }),
              "");
}

TEST_F(Attach, TheSimulatorBehindTheTraceWithItsContentsFile) {
    PlatformOptions o;
    o.sim.part = 1;
    o.sim.contents_file = (dir / "chip.bin").string();
    o.trace_file = (dir / "run.vcd").string();
    EXPECT_EQ(attach(o, true), "");
    EXPECT_EQ(port_in(0x379), 0xDF) << "the idle adapter";
    port_out(0x378, 0x3F);
    EXPECT_TRUE(detach_port_devices());
    EXPECT_EQ(port_attached(), nullptr);
    EXPECT_EQ(fs::file_size(dir / "chip.bin"), 256u);
    std::string vcd = slurp(dir / "run.vcd");
    EXPECT_EQ(vcd.rfind("$date", 0), 0u);
    EXPECT_NE(vcd.find("\n1c\n"), std::string::npos);
}

TEST_F(Attach, FailuresAreOneLineAndLeaveNothingAttached) {
    const std::string image(128, '\x42');
    fs::path chip = dir / "chip.bin";
    std::ofstream(chip, std::ios::binary) << image;

    PlatformOptions wrong_size;
    wrong_size.sim.part = 4;
    wrong_size.sim.contents_file = chip.string();
    EXPECT_EQ(attach(wrong_size, false), "wirelark: chip contents file " + chip.string() +
                                             " holds 128 bytes; an AT93C86 holds 2048\n");

    PlatformOptions same_file;
    same_file.sim.contents_file = chip.string();
    same_file.trace_file = chip.string();
    EXPECT_EQ(attach(same_file, false), "wirelark: trace file " + chip.string() +
                                            " exists and is not a trace; not overwriting it\n");
    EXPECT_EQ(slurp(chip), image);

    PlatformOptions not_a_port;
    not_a_port.port = "/dev/null";
    not_a_port.trace_file = (dir / "t.vcd").string();
    EXPECT_EQ(attach(not_a_port, false),
              "wirelark: /dev/null: not a parallel port (ppdev) device\n");
    EXPECT_FALSE(fs::exists(dir / "t.vcd")) << "nothing is created for a port that failed";

    PlatformOptions no_folder;
    no_folder.sim.contents_file = (dir / "new.bin").string();
    no_folder.trace_file = (dir / "none" / "t.vcd").string();
    attach(no_folder, false);
    EXPECT_FALSE(fs::exists(dir / "new.bin")) << "the chip file made for a refused start";
}

TEST_F(Attach, AbandoningRemovesOnlyTheFilesThisRunMade) {
    const std::string image(128, '\x42');
    fs::path old_chip = dir / "old.bin";
    std::ofstream(old_chip, std::ios::binary) << image;
    for (const char* chip : {"old.bin", "new.bin"}) {
        PlatformOptions o;
        o.sim.contents_file = (dir / chip).string();
        o.trace_file = (dir / "t.vcd").string();
        EXPECT_EQ(attach(o, true), "");
        ASSERT_TRUE(fs::exists(dir / chip));
        ASSERT_TRUE(fs::exists(dir / "t.vcd"));
        abandon_port_devices();
        EXPECT_EQ(port_attached(), nullptr);
        EXPECT_FALSE(fs::exists(dir / "t.vcd")) << chip;
    }
    EXPECT_EQ(slurp(old_chip), image);
    EXPECT_FALSE(fs::exists(dir / "new.bin"));
}
} // namespace
