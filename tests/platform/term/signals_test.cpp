// The terminal's signal path on its own: each case runs in a child with a
// restore that writes what it was asked to a pipe.
#include "platform/files.h"
#include "platform/term/signals.h"
#include "tests/support/scratch_dir.h"
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
struct PipeRestore final : TermRestore {
    int fd;
    explicit PipeRestore(int out) : fd(out) {}
    void leave() override { note("leave "); }
    void reenter() override { note("reenter "); }
    void note(const char* s) const {
        if (write(fd, s, std::strlen(s)) < 0) _exit(3);
    }
};

struct Child {
    pid_t pid = -1;
    int out = -1; // what the restore and the body wrote
};

// body runs in the child after the handlers are installed; returning ends it with 0.
Child spawn(const std::function<void(PipeRestore&)>& before,
            const std::function<void(PipeRestore&)>& body) {
    int p[2];
    if (pipe(p) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none); // the fatal signals would leave core files
        // A group of its own, so a stop is not discarded as for an orphaned group.
        setpgid(0, 0);
        PipeRestore r(p[1]);
        before(r);
        term_signals_install(&r);
        body(r);
        _exit(0);
    }
    close(p[1]);
    return {pid, p[0]};
}

std::string read_child(int fd) {
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

// How a child ended, in words: "exit 0", "signal 15".
std::string ending(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return "lost";
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

void nothing(PipeRestore&) {}
} // namespace

TEST(TermSignals, AnEndSignalRestoresThenEndsByThatSignal) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(sig));
        Child c = spawn(nothing, [sig](PipeRestore& r) {
            raise(sig);
            r.note("survived ");
        });
        ASSERT_GT(c.pid, 0);
        EXPECT_EQ(read_child(c.out), "leave ");
        EXPECT_EQ(ending(c.pid), "signal " + std::to_string(sig));
    }
}

TEST(TermSignals, AnEndSignalDuringASaveLeavesTheOldFileAndNothingElse) {
    ScratchDir scratch("signals");
    const auto image = scratch.path / "image.bin";
    write_bytes(image, {1, 2, 3});
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        Child c = spawn(nothing, [&](PipeRestore& r) {
            ByteFile* f = file_create(image.c_str());
            if (!f) _exit(4);
            file_write_byte(f, 9);
            raise(sig);
            r.note("survived ");
        });
        ASSERT_GT(c.pid, 0);
        EXPECT_EQ(read_child(c.out), "leave ");
        int status = 0;
        ASSERT_EQ(waitpid(c.pid, &status, 0), c.pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(scratch.path))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"image.bin"});
        EXPECT_EQ(read_bytes(image), (std::vector<uint8_t>{1, 2, 3}));
    }
}

TEST(TermSignals, EndSignalsIgnoredAtStartStayIgnored) {
    Child c = spawn([](PipeRestore&) { signal(SIGHUP, SIG_IGN); },
                    [](PipeRestore& r) {
                        raise(SIGHUP);
                        r.note("survived ");
                    });
    ASSERT_GT(c.pid, 0);
    EXPECT_EQ(read_child(c.out), "survived ");
    EXPECT_EQ(ending(c.pid), "exit 0");
}

TEST(TermSignals, AfterReleaseNothingIsRestored) {
    Child c = spawn(nothing, [](PipeRestore&) {
        term_signals_release();
        raise(SIGTERM);
    });
    ASSERT_GT(c.pid, 0);
    EXPECT_EQ(read_child(c.out), "");
    EXPECT_EQ(ending(c.pid), "signal " + std::to_string(SIGTERM));
}

TEST(TermSignals, AStopRestoresAndAContinueTakesTheTerminalBackAndRedraws) {
    Child c = spawn(nothing, [](PipeRestore& r) {
        raise(SIGTSTP);
        r.note(term_take_resized() ? "redraw " : "stale ");
        r.note(term_take_resized() ? "again " : "once ");
        raise(SIGTSTP); // the handler is back for a second stop
    });
    ASSERT_GT(c.pid, 0);
    for (int stop = 0; stop < 2; ++stop) {
        SCOPED_TRACE("stop " + std::to_string(stop + 1));
        int status = 0;
        ASSERT_EQ(waitpid(c.pid, &status, WUNTRACED), c.pid);
        ASSERT_TRUE(WIFSTOPPED(status));
        EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
        kill(c.pid, SIGCONT);
    }
    EXPECT_EQ(read_child(c.out), "leave reenter redraw once leave reenter ");
    EXPECT_EQ(ending(c.pid), "exit 0");
}

TEST(TermSignals, AResizeIsNotedOnceForTheNextShow) {
    term_signals_watch_size();
    term_take_resized();
    EXPECT_FALSE(term_resized());
    raise(SIGWINCH);
    EXPECT_TRUE(term_resized());
    EXPECT_TRUE(term_resized()) << "looking does not clear it";
    EXPECT_TRUE(term_take_resized());
    EXPECT_FALSE(term_take_resized());
    signal(SIGWINCH, SIG_DFL);
}
