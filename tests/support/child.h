#pragma once
// Runs a piece of a test in a child process, for what must not touch the
// test process itself (resource limits, user ids, a fatal end). The child
// passes its own words back: "" when all went as the test wanted.
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

inline std::string in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe for the child";
    pid_t child = fork();
    if (child < 0) return "no child process";
    if (child == 0) {
        close(fds[0]);
        const std::string said = body();
        size_t done = 0;
        while (done < said.size()) {
            ssize_t n = ::write(fds[1], said.data() + done, said.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child) return out + " (child lost)";
    if (WIFSIGNALED(status))
        out += " (child ended by signal " + std::to_string(WTERMSIG(status)) + ")";
    return out;
}
