#include "programmer/passes.h"
#include "programmer/microwire.h"
#include "programmer/write_ahead.h"
#include "state/image.h"
#include <algorithm>

namespace {
// Every pass starts with a clean port mark and ends by recording its outcome:
// a port failure stands over whatever else the pass found.
void pass_begin(SocketContext& s) { s.clear_failure(); }

uint16_t pass_end(SocketContext& s, PassEnd kind, uint16_t at) {
    s.outcome = s.port_failed() ? PassOutcome{PassEnd::port_failed, at} : PassOutcome{kind, at};
    return at;
}

// In 8-bit organisation a word is a byte and the image holds the bytes in
// address order; in 16-bit word w is bytes 2w (low) and 2w+1 (high).
bool bytes(const SocketContext& s) { return s.org == ChipOrg::x8; }
uint16_t units(const SocketContext& s) { return uint16_t(chip_units(s.type, s.org)); }
uint16_t erased(const SocketContext& s) { return bytes(s) ? 0xFF : 0xFFFF; }

uint16_t image_word(const SocketContext& s, uint16_t w) { return image_unit(s.image, w, bytes(s)); }
void set_image_word(SocketContext& s, uint16_t w, uint16_t v) {
    set_image_unit(s.image, w, v, bytes(s));
}
// The words of a pass that only reads, in order, read a batch ahead as the
// adapter takes them. A pass that stops leaves the rest of a batch read but
// unreported: reading changes nothing on the chip.
class WordsAhead {
  public:
    WordsAhead(SocketContext& s, uint16_t n) : s_(s), n_(n), batch_(mw_reads_per_flush(s)) {}
    uint16_t operator[](uint16_t w) {
        if (w < first_ || size_t(w - first_) >= words_.size()) {
            first_ = w;
            words_.clear();
            mw_read_words(s_, w, uint16_t(std::min<unsigned>(batch_, n_ - w)), words_);
        }
        return words_[w - first_];
    }

  private:
    SocketContext& s_;
    uint16_t n_;
    unsigned batch_;
    uint16_t first_ = 0;
    std::vector<uint16_t> words_;
};

// Every word of the chip against the image, one written again on its own
// where it differs: the word whose write never got ready, or -1.
int rewrite_differing(SocketContext& s) {
    const uint16_t n = units(s);
    WordsAhead chip(s, n);
    for (uint16_t w = 0; w < n; ++w)
        if (chip[w] != image_word(s, w) && mw_write(s, w, image_word(s, w)) == -1) return w;
    return -1;
}
} // namespace

uint16_t read_all(SocketContext& s) {
    const uint16_t n = units(s);
    pass_begin(s);
    WordsAhead chip(s, n);
    for (uint16_t w = 0; w < n; ++w) {
        set_image_word(s, w, chip[w]);
        if (!s.go_on(uint16_t(w + 1))) return pass_end(s, PassEnd::stopped, uint16_t(w + 1));
    }
    return pass_end(s, PassEnd::complete, n);
}

uint16_t read_all_sequential(SocketContext& s) {
    const uint16_t n = units(s);
    pass_begin(s);
    std::vector<uint16_t> words;
    mw_read_run(s, 0, n, words);
    for (uint16_t w = 0; w < n; ++w) set_image_word(s, w, words[w]);
    if (!s.go_on(n)) return pass_end(s, PassEnd::stopped, n);
    return pass_end(s, PassEnd::complete, n);
}

namespace {
// Every word read against the one expected of it, up to the first that
// differs: how the loop ended, before a port failure stands over it.
template <class Expected>
PassOutcome check_all(SocketContext& s, Expected expected) {
    const uint16_t n = units(s);
    pass_begin(s);
    WordsAhead chip(s, n);
    PassOutcome ended{PassEnd::complete, n};
    for (uint16_t w = 0; w < n && ended.kind == PassEnd::complete; ++w) {
        if (chip[w] != expected(w))
            ended = {PassEnd::differs, w};
        else if (!s.go_on(uint16_t(w + 1)))
            ended = {PassEnd::stopped, uint16_t(w + 1)};
    }
    pass_end(s, ended.kind, ended.at);
    return ended;
}
} // namespace

uint16_t verify_all(SocketContext& s) {
    return check_all(s, [&s](uint16_t w) { return image_word(s, w); }).at;
}

uint16_t blank_check_all(SocketContext& s) {
    return check_all(s, [&s](uint16_t) { return erased(s); }).kind == PassEnd::complete;
}

uint16_t compare_all(SocketContext& s, std::vector<WordDifference>& differences) {
    const uint16_t n = units(s);
    const size_t before = differences.size();
    pass_begin(s);
    WordsAhead chip(s, n);
    for (uint16_t w = 0; w < n; ++w) {
        const uint16_t v = chip[w], expected = image_word(s, w);
        if (v != expected) differences.push_back({w, v, expected});
        if (!s.go_on(uint16_t(w + 1))) return pass_end(s, PassEnd::stopped, uint16_t(w + 1));
    }
    if (differences.size() > before)
        return pass_end(s, PassEnd::differs, differences[before].word), n;
    return pass_end(s, PassEnd::complete, n);
}

uint16_t program_all(SocketContext& s) {
    const uint16_t n = units(s);
    pass_begin(s);
    if (write_ahead_possible(s)) {
        std::vector<WordWrite> words(n);
        for (uint16_t w = 0; w < n; ++w) words[w] = {w, image_word(s, w)};
        const WriteAheadEnd e = write_ahead(s, words);
        if (e.never_ready) return pass_end(s, PassEnd::timed_out, e.written);
        if (e.written < n) return pass_end(s, PassEnd::stopped, e.written);
        return pass_end(s, PassEnd::complete, n);
    }
    for (uint16_t w = 0; w < n; ++w) {
        if (mw_write(s, w, image_word(s, w)) == -1) return pass_end(s, PassEnd::timed_out, w);
        if (!s.go_on(uint16_t(w + 1))) return pass_end(s, PassEnd::stopped, uint16_t(w + 1));
    }
    return pass_end(s, PassEnd::complete, n);
}

uint16_t program_changed(SocketContext& s, const std::vector<WordDifference>& differences) {
    pass_begin(s);
    if (write_ahead_possible(s)) {
        std::vector<WordWrite> words;
        for (const WordDifference& d : differences) words.push_back({d.word, d.image});
        const WriteAheadEnd e = write_ahead(s, words);
        if (e.never_ready)
            return pass_end(s, PassEnd::timed_out,
                            s.port_failed() ? e.written : words[e.written].word),
                   e.written;
        // The words written again were read back, not the ones off the list,
        // which an instruction the chip made of a stray frame reaches too.
        if (e.redone)
            if (const int w = rewrite_differing(s); w >= 0)
                return pass_end(s, PassEnd::timed_out, s.port_failed() ? e.written : uint16_t(w)),
                       e.written;
        if (e.written < words.size()) return pass_end(s, PassEnd::stopped, e.written);
        return pass_end(s, PassEnd::complete, e.written);
    }
    uint16_t written = 0;
    for (const WordDifference& d : differences) {
        // On a failed port the words written are what a caller needs.
        if (mw_write(s, d.word, d.image) == -1)
            return pass_end(s, PassEnd::timed_out, s.port_failed() ? written : d.word), written;
        ++written;
        if (!s.go_on(written)) return pass_end(s, PassEnd::stopped, written);
    }
    return pass_end(s, PassEnd::complete, written);
}

uint16_t erase_all(SocketContext& s) {
    if (s.erase_by_words) return erase_words(s);
    pass_begin(s);
    // Judged by the caller's blank check, whatever the wait said.
    const bool ready = mw_erase_all(s) == 0;
    pass_end(s, ready ? PassEnd::complete : PassEnd::timed_out, ready ? 1 : 0);
    return 1;
}

uint16_t erase_words(SocketContext& s) {
    const uint16_t n = units(s);
    pass_begin(s);
    for (uint16_t w = 0; w < n; ++w) {
        if (mw_erase(s, w) == -1) return pass_end(s, PassEnd::timed_out, w), 1;
        if (!s.go_on(uint16_t(w + 1))) return pass_end(s, PassEnd::stopped, uint16_t(w + 1)), 1;
    }
    pass_end(s, PassEnd::complete, n);
    return 1;
}

uint16_t read_all() { return read_all(screen_socket()); }
uint16_t verify_all() { return verify_all(screen_socket()); }
uint16_t blank_check_all() { return blank_check_all(screen_socket()); }
uint16_t program_all() { return program_all(screen_socket()); }
uint16_t erase_all() { return erase_all(screen_socket()); }
