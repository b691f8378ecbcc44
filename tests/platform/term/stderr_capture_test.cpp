// Standard error held while the screen is up, shown when the terminal is
// restored; each case in a child whose standard error is a pseudo-terminal.
#include "platform/term/stderr_capture.h"
#include "tests/support/child.h"
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <unistd.h>

namespace {
void say(const char* s) {
    if (write(2, s, std::strlen(s)) < 0) _exit(3);
}

// What reached the terminal so far.
std::string shown(int master) {
    std::string out;
    char buf[256];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 20) > 0) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Runs steps with standard error on a fresh pseudo-terminal; each step
// returns "" or what went wrong.
std::string on_a_terminal(const std::function<std::string(int master)>& steps) {
    return in_child([&]() -> std::string {
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "no pty";
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t); // no "\r\n" for "\n"
        tcsetattr(slave, TCSANOW, &t);
        dup2(slave, 2);
        return steps(master);
    });
}

std::string expect(const std::string& got, const std::string& want, const char* when) {
    return got == want ? "" : std::string(when) + ": \"" + got + "\", not \"" + want + "\"";
}
} // namespace

TEST(StderrCapture, HeldWhileTheScreenIsUpThenShownOnce) {
    EXPECT_EQ(on_a_terminal([](int master) {
                  StderrCapture c;
                  stderr_capture_start(c);
                  if (c.log < 0) return std::string("nothing captured");
                  say("one\n");
                  std::string e = expect(shown(master), "", "while up");
                  stderr_capture_replay(c);
                  if (e.empty()) e = expect(shown(master), "one\n", "restored");
                  stderr_capture_end(c);
                  say("two\n");
                  if (e.empty()) e = expect(shown(master), "two\n", "after the end");
                  return e;
              }),
              "");
}

TEST(StderrCapture, AStopShowsWhatCameAndTheRunGoesOnCapturing) {
    EXPECT_EQ(on_a_terminal([](int master) {
                  StderrCapture c;
                  stderr_capture_start(c);
                  say("before the stop\n");
                  stderr_capture_replay(c); // the stop
                  std::string e = expect(shown(master), "before the stop\n", "at the stop");
                  stderr_capture_resume(c); // continued: the screen is up again
                  say("after\n");
                  if (e.empty()) e = expect(shown(master), "", "up again");
                  stderr_capture_replay(c); // the end
                  if (e.empty()) e = expect(shown(master), "after\n", "at the end");
                  stderr_capture_end(c);
                  return e;
              }),
              "");
}

TEST(StderrCapture, NothingIsTakenWhenStandardErrorIsNoTerminal) {
    EXPECT_EQ(in_child([]() -> std::string {
                  int fds[2];
                  if (pipe(fds) != 0) return "no pipe";
                  dup2(fds[1], 2);
                  StderrCapture c;
                  stderr_capture_start(c);
                  if (c.saved >= 0 || c.log >= 0) return "captured a pipe";
                  stderr_capture_replay(c);
                  stderr_capture_end(c);
                  say("x");
                  char got = 0;
                  return read(fds[0], &got, 1) == 1 && got == 'x' ? "" : "the pipe lost its byte";
              }),
              "");
}
