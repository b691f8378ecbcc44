#include "production/board.h"
#include "platform/error_line.h"
#include "platform/term/board_screen.h"
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {
// A resize wakes the drawer through its pipe: the signal may go to any of
// the sockets' threads, and would not end the drawer's poll.
volatile sig_atomic_t board_wake_fd = -1;
void on_board_resize(int) {
    const int fd = board_wake_fd;
    const char c = 1;
    if (fd >= 0) (void)!::write(fd, &c, 1);
}

class TermBoard;
TermBoard* diverting = nullptr; // the board that keeps the error lines
void divert_error(const std::string& line);

// A verdict's first words: what fits beside the socket's port.
std::string first_words(const std::string& verdict, size_t room) {
    // "write 93C66: 256 of 256 words differ ...": the command is the row's already.
    const size_t colon = verdict.find(": ");
    std::string text = colon == std::string::npos ? verdict : verdict.substr(colon + 2);
    // Its first clause says what happened; the rest is in the line beneath.
    text = text.substr(0, text.find("; "));
    if (text.size() <= room) return text;
    text.resize(room);
    const size_t space = text.rfind(' ');
    if (space != std::string::npos && space > room / 2) text.resize(space);
    return text + "...";
}

// A pass as the row says it is under way: "write" is "writing", "read 1/2"
// "reading 1/2".
struct Doing {
    const char* pass;
    const char* doing;
};
constexpr Doing doings[] = {{"write", "writing"},
                            {"verify", "verifying"},
                            {"read", "reading"},
                            {"compare", "comparing"},
                            {"blank check", "checking blank"}};

std::string doing(const std::string& pass) {
    for (const Doing& d : doings) {
        const std::string verb = d.pass;
        if (pass.compare(0, verb.size(), verb) == 0 &&
            (pass.size() == verb.size() || pass[verb.size()] == ' '))
            return d.doing + pass.substr(verb.size());
    }
    return pass;
}

std::string state_text(const BoardSocket& s) {
    switch (s.state) {
    case RepeatState::waiting: return "waiting";
    case RepeatState::settling: return "settling";
    case RepeatState::working:
        if (!s.started) return "checking the chip"; // the check of the socket before the passes
        return doing(s.pass) + " " + std::to_string(s.percent) + " %";
    case RepeatState::passed: return "ok" + (s.text.empty() ? "" : " " + s.text) + "; take it out";
    case RepeatState::failed: return "failed: " + first_words(s.text, 40) + "; take it out";
    case RepeatState::interrupted:
        return "interrupted: " + first_words(s.text, 40) + "; take it out";
    case RepeatState::stopped: return "stopped: " + s.text;
    }
    return "";
}

} // namespace

std::vector<std::string> board_rows(const std::string& title,
                                    const std::vector<BoardSocket>& sockets, const BoardCounts& c,
                                    const std::vector<std::string>& last_lines) {
    std::vector<std::string> rows;
    rows.push_back("wirelark " + title + "  (Ctrl+C ends)");
    rows.emplace_back();
    size_t width = 4;
    for (const BoardSocket& s : sockets) width = std::max(width, s.port.size());
    for (size_t k = 0; k < sockets.size(); ++k) {
        std::string port = sockets[k].port;
        port.resize(width, ' ');
        rows.push_back("socket " + std::to_string(k + 1) + "  " + port + "  " +
                       state_text(sockets[k]));
    }
    rows.emplace_back();
    char yield[32] = "-";
    if (c.passed + c.failed)
        std::snprintf(yield, sizeof yield, "%.1f %%", 100.0 * c.passed / (c.passed + c.failed));
    rows.push_back("chips " + std::to_string(c.chips) + "  passed " + std::to_string(c.passed) +
                   "  failed " + std::to_string(c.failed) +
                   (c.interrupted ? "  interrupted " + std::to_string(c.interrupted) : "") +
                   "  yield " + yield);
    rows.emplace_back();
    for (const std::string& l : last_lines) rows.push_back(l);
    return rows;
}

namespace {
class TermBoard;

// One socket's passes, as the progress hook reports them.
struct RowProgress final : ProgressWatch {
    TermBoard* board = nullptr;
    unsigned socket = 0;
    void pass_begun(const std::string& pass, uint16_t total) override;
    void words_done(uint16_t done) override;
    uint16_t total = 0;
};

class TermBoard final : public Board {
  public:
    TermBoard(std::unique_ptr<BoardScreen> shown_on, std::string title,
              const std::vector<std::string>& ports, int wake[2])
        : screen_(std::move(shown_on)), title_(std::move(title)), wake_{wake[0], wake[1]} {
        sockets_.resize(ports.size());
        rows_.resize(ports.size());
        for (size_t k = 0; k < ports.size(); ++k) {
            sockets_[k].port = ports[k];
            rows_[k].board = this;
            rows_[k].socket = unsigned(k + 1);
        }
        board_wake_fd = wake_[1];
        struct sigaction sa {};
        sa.sa_handler = on_board_resize;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &sa, &resize_before_);
        diverting = this;
        error_line_divert = divert_error;
        drawer_ = std::thread([this] { draw_loop(); });
    }
    ~TermBoard() override { close(); }

    ProgressWatch& progress(unsigned socket) override { return rows_[socket - 1]; }

    void state(unsigned socket, RepeatState st, const std::string& text) override {
        {
            std::lock_guard lock(mutex_);
            BoardSocket& s = sockets_[socket - 1];
            if (st == RepeatState::passed || st == RepeatState::failed ||
                st == RepeatState::interrupted) {
                ++counts_.chips;
                ++(st == RepeatState::passed   ? counts_.passed
                   : st == RepeatState::failed ? counts_.failed
                                               : counts_.interrupted);
            }
            s.state = st;
            s.text = text;
            s.started = false;
        }
        wake();
    }
    void note(const std::string& text) override { add_line(text); }
    void finished(const std::string&) override { close(); }
    // An error line said while the board is up: shown beneath, and on
    // standard error once the board is gone.
    void error(const std::string& text) {
        {
            std::lock_guard lock(mutex_);
            kept_errors_ += text;
        }
        add_line(text.substr(0, text.size() - 1));
    }
    void line(const std::string& text) override {
        std::string one = text;
        while (!one.empty() && one.back() == '\n') one.pop_back();
        {
            std::lock_guard lock(mutex_);
            kept_ += text;
        }
        add_line(one);
    }

    void pass(unsigned socket, const std::string& name) {
        {
            std::lock_guard lock(mutex_);
            BoardSocket& s = sockets_[socket - 1];
            s.pass = name;
            s.percent = 0;
            s.started = true;
        }
        wake();
    }
    void percent(unsigned socket, unsigned p) {
        {
            std::lock_guard lock(mutex_);
            BoardSocket& s = sockets_[socket - 1];
            // Only a new percentage is worth a redraw.
            if (s.percent == p) return;
            s.percent = p;
        }
        wake();
    }

    void close() override {
        if (closed_) return;
        closed_ = true;
        done_ = true;
        wake();
        drawer_.join();
        sigaction(SIGWINCH, &resize_before_, nullptr);
        board_wake_fd = -1;
        screen_.reset();
        ::close(wake_[0]);
        ::close(wake_[1]);
        error_line_divert = nullptr;
        diverting = nullptr;
        std::fputs(kept_.c_str(), stdout);
        std::fflush(stdout);
        std::fputs(kept_errors_.c_str(), stderr);
    }

  private:
    void add_line(const std::string& text) {
        {
            std::lock_guard lock(mutex_);
            last_.push_back(text);
            if (last_.size() > 8) last_.erase(last_.begin());
        }
        wake();
    }
    void wake() {
        const char c = 1;
        // A full pipe has a wake-up waiting already.
        (void)!::write(wake_[1], &c, 1);
    }
    void draw_loop() {
        for (;;) {
            pollfd p{wake_[0], POLLIN, 0};
            // A resize writes to the pipe as a change does.
            if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
            std::vector<BoardLine> lines;
            {
                std::lock_guard lock(mutex_);
                const std::vector<std::string> rows = board_rows(title_, sockets_, counts_, last_);
                for (size_t k = 0; k < rows.size(); ++k) {
                    BoardInk ink = k == 0 ? BoardInk::title : BoardInk::text;
                    if (k >= 2 && k - 2 < sockets_.size()) {
                        const RepeatState st = sockets_[k - 2].state;
                        ink = st == RepeatState::passed ? BoardInk::good
                              : st == RepeatState::failed || st == RepeatState::stopped ||
                                      st == RepeatState::interrupted
                                  ? BoardInk::bad
                              : st == RepeatState::working ? BoardInk::busy
                                                           : BoardInk::text;
                    }
                    lines.push_back({rows[k], ink});
                }
            }
            screen_->show(lines);
            if (done_) return;
        }
    }

    std::unique_ptr<BoardScreen> screen_;
    std::string title_;
    int wake_[2];
    std::mutex mutex_;
    std::vector<BoardSocket> sockets_;
    std::vector<RowProgress> rows_;
    BoardCounts counts_;
    std::vector<std::string> last_;
    std::string kept_;
    std::string kept_errors_;
    std::thread drawer_;
    std::atomic<bool> done_{false};
    bool closed_ = false;
    struct sigaction resize_before_ {};
};

void divert_error(const std::string& line) {
    if (diverting) diverting->error(line);
}

void RowProgress::pass_begun(const std::string& pass, uint16_t words) {
    total = words;
    board->pass(socket, pass);
}
void RowProgress::words_done(uint16_t done) {
    board->percent(socket, total ? unsigned(done) * 100u / total : 100u);
}
} // namespace

std::unique_ptr<Board> board_open(const std::string& title, const std::vector<std::string>& ports) {
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    std::unique_ptr<BoardScreen> terminal = BoardScreen::open();
    if (!terminal) {
        ::close(wake[0]);
        ::close(wake[1]);
        return nullptr;
    }
    return std::make_unique<TermBoard>(std::move(terminal), title, ports, wake);
}
