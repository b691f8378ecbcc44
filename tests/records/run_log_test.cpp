#include "records/run_log.h"
#include "tests/support/scratch_dir.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {
struct RunLog : ::testing::Test {
    ScratchDir scratch{"run-log"};
    std::string saved_tz;
    bool had_tz = false;
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) had_tz = true, saved_tz = tz;
    }
    void TearDown() override {
        if (had_tz)
            setenv("TZ", saved_tz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    static RunLogEntry entry() {
        RunLogEntry e;
        e.command = "write";
        e.type = "93C86";
        e.port = "sim";
        e.file = "a.bin";
        e.has_data = true;
        e.crc32 = 0xCBF43926;
        e.sha256 = "ba7816bf";
        e.result = "ok";
        return e;
    }
};

TEST_F(RunLog, LocalTimeWithItsOffset) {
    const std::time_t t = 1798000000; // 2026-12-23T04:26:40Z
    zone("UTC0");
    EXPECT_EQ(run_log_time(t), "2026-12-23T04:26:40+00:00");
    zone("CET-1");
    EXPECT_EQ(run_log_time(t), "2026-12-23T05:26:40+01:00");
    zone("<-0330>3:30");
    EXPECT_EQ(run_log_time(t), "2026-12-23T00:56:40-03:30");
}

TEST_F(RunLog, OneLineWhateverTheFieldsHold) {
    zone("UTC0");
    RunLogEntry e = entry();
    EXPECT_EQ(run_log_line(e, 1798000000),
              "2026-12-23T04:26:40+00:00 write type=93C86 port=sim file=a.bin crc32=CBF43926 "
              "sha256=ba7816bf result=ok\n");
    e.command = "diff";
    e.file2 = "b.bin";
    EXPECT_EQ(run_log_line(e, 1798000000),
              "2026-12-23T04:26:40+00:00 diff type=93C86 port=sim file=a.bin file2=b.bin "
              "crc32=CBF43926 sha256=ba7816bf result=ok\n");
    e.command = "write";
    e.file2.clear();
    e.file = "my dump\n\"2\"\\x\t.bin";
    e.type.clear();
    e.has_data = false;
    e.result = "mismatch\x1b";
    EXPECT_EQ(
        run_log_line(e, 1798000000),
        "2026-12-23T04:26:40+00:00 write type=\"\" port=sim "
        "file=\"my dump\\n\\\"2\\\"\\\\x\\t.bin\" crc32=- sha256=- result=\"mismatch\\u001B\"\n");
    // Bytes past ASCII as the JSON object writes them: a line stays ASCII.
    e.file = "t\xc3\xa9st.bin";
    e.result = "ok";
    EXPECT_NE(run_log_line(e, 1798000000).find(" file=\"t\\u00E9st.bin\" "), std::string::npos);
    // A command with no file (erase, blank, probe): '-', as the digests.
    e.file.clear();
    EXPECT_NE(run_log_line(e, 1798000000).find(" port=sim file=- crc32=- "), std::string::npos)
        << run_log_line(e, 1798000000);
}

// A log named by a slip (--log victim.bin) must never grow a line.
TEST_F(RunLog, OnlyAnEmptyFileOrALogTakesALine) {
    const std::string line = run_log_line(entry(), 1798000000);
    std::string many;
    while (many.size() < 70000) many += line; // the last line lies past the first 64 KiB
    std::string binary;
    for (int i = 0; i < 2048; ++i) binary += char(i * 37);
    const struct {
        const char* what;
        bool exists;
        std::string text;
        bool taken;
    } cases[] = {
        {"missing", false, "", true},
        {"empty", true, "", true},
        {"one log line", true, line, true},
        {"a long log", true, many, true},
        {"an image", true, binary, false},
        {"an image ending in a newline", true, binary + "\n", false},
        {"text", true, "hello\n", false},
        {"a log and then other text", true, line + "notes\n", false},
        {"a log line cut short", true, line.substr(0, line.size() - 5), false},
        {"a log line with a control character", true, line.substr(0, 30) + "\x01" + line.substr(30),
         false},
        {"a newline alone", true, "\n", false},
    };
    const std::string log = (scratch.path / "bench.log").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(log.c_str());
        if (c.exists) write_bytes(log, std::vector<uint8_t>(c.text.begin(), c.text.end()));
        std::string error;
        EXPECT_EQ(run_log_check(log, error), c.taken) << error;
        if (!c.taken) {
            EXPECT_EQ(error, "the log " + log +
                                 " is neither empty nor a log (its last line is no log line); "
                                 "not appending to it");
        }
    }
}

TEST_F(RunLog, AppendsAndRefusesWhatIsNotAFile) {
    std::string log = (scratch.path / "bench.log").string(), error;
    ASSERT_TRUE(run_log_append(log, entry(), error)) << error;
    RunLogEntry e = entry();
    e.command = "verify";
    ASSERT_TRUE(run_log_append(log, e, error)) << error;
    std::vector<uint8_t> bytes = read_bytes(log);
    std::string text(bytes.begin(), bytes.end());
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    size_t second = text.find('\n') + 1;
    EXPECT_NE(text.substr(0, second).find(" write type=93C86"), std::string::npos) << text;
    EXPECT_NE(text.substr(second).find(" verify type=93C86"), std::string::npos) << text;

    std::string fifo = (scratch.path / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& bad : {fifo, scratch.path.string(), std::string("/dev/null"),
                                   (scratch.path / "no/folder").string()}) {
        error.clear();
        EXPECT_FALSE(run_log_append(bad, entry(), error)) << bad;
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
}
} // namespace
