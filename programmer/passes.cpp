#include "programmer/passes.h"
#include "platform/ports.h"
#include "programmer/microwire.h"
#include "programmer/write_ahead.h"
#include "state/image.h"
#include "state/state.h"
#include <algorithm>

namespace {
// Every pass starts with a clean port mark and ends by recording its outcome:
// a port failure stands over whatever else the pass found.
void pass_begin() { port_clear_failure(); }

uint16_t pass_end(PassEnd kind, uint16_t at) {
    pass_outcome = port_failed() ? PassOutcome{PassEnd::port_failed, at} : PassOutcome{kind, at};
    return at;
}

// After `done` words: true to go on.
bool go_on(uint16_t done) { return !pass_progress || pass_progress(done); }

// In 8-bit organisation a word is a byte and the image holds the bytes in
// address order; in 16-bit word w is bytes 2w (low) and 2w+1 (high).
bool bytes() { return device_org == ChipOrg::x8; }
uint16_t units() { return uint16_t(chip_units(device_type, device_org)); }
uint16_t erased() { return bytes() ? 0xFF : 0xFFFF; }

uint16_t image_word(uint16_t w) { return image_unit(image_buffer, w, bytes()); }
void set_image_word(uint16_t w, uint16_t v) { set_image_unit(image_buffer, w, v, bytes()); }
// The words of a pass that only reads, in order, read a batch ahead as the
// adapter takes them. A pass that stops leaves the rest of a batch read but
// unreported: reading changes nothing on the chip.
class WordsAhead {
  public:
    explicit WordsAhead(uint16_t n) : n_(n), batch_(mw_reads_per_flush()) {}
    uint16_t operator[](uint16_t w) {
        if (w < first_ || size_t(w - first_) >= words_.size()) {
            first_ = w;
            words_.clear();
            mw_read_words(w, uint16_t(std::min<unsigned>(batch_, n_ - w)), words_);
        }
        return words_[w - first_];
    }

  private:
    uint16_t n_;
    unsigned batch_;
    uint16_t first_ = 0;
    std::vector<uint16_t> words_;
};
} // namespace

bool (*pass_progress)(uint16_t done) = nullptr;
PassOutcome pass_outcome;

uint16_t read_all() {
    const uint16_t n = units();
    pass_begin();
    WordsAhead chip(n);
    for (uint16_t w = 0; w < n; ++w) {
        set_image_word(w, chip[w]);
        if (!go_on(uint16_t(w + 1))) return pass_end(PassEnd::stopped, uint16_t(w + 1));
    }
    return pass_end(PassEnd::complete, n);
}

uint16_t read_all_sequential() {
    const uint16_t n = units();
    pass_begin();
    std::vector<uint16_t> words;
    mw_read_run(0, n, words);
    for (uint16_t w = 0; w < n; ++w) set_image_word(w, words[w]);
    if (!go_on(n)) return pass_end(PassEnd::stopped, n);
    return pass_end(PassEnd::complete, n);
}

uint16_t verify_all() {
    const uint16_t n = units();
    pass_begin();
    WordsAhead chip(n);
    for (uint16_t w = 0; w < n; ++w) {
        if (chip[w] != image_word(w)) return pass_end(PassEnd::differs, w);
        if (!go_on(uint16_t(w + 1))) return pass_end(PassEnd::stopped, uint16_t(w + 1));
    }
    return pass_end(PassEnd::complete, n);
}

uint16_t blank_check_all() {
    const uint16_t n = units();
    pass_begin();
    WordsAhead chip(n);
    for (uint16_t w = 0; w < n; ++w) {
        if (chip[w] != erased()) return pass_end(PassEnd::differs, w), 0;
        if (!go_on(uint16_t(w + 1))) return pass_end(PassEnd::stopped, uint16_t(w + 1)), 0;
    }
    return pass_end(PassEnd::complete, n), 1;
}

uint16_t compare_all(std::vector<WordDifference>& differences) {
    const uint16_t n = units();
    const size_t before = differences.size();
    pass_begin();
    WordsAhead chip(n);
    for (uint16_t w = 0; w < n; ++w) {
        const uint16_t v = chip[w], expected = image_word(w);
        if (v != expected) differences.push_back({w, v, expected});
        if (!go_on(uint16_t(w + 1))) return pass_end(PassEnd::stopped, uint16_t(w + 1));
    }
    if (differences.size() > before) return pass_end(PassEnd::differs, differences[before].word), n;
    return pass_end(PassEnd::complete, n);
}

uint16_t program_all() {
    const uint16_t n = units();
    pass_begin();
    if (write_ahead_possible()) {
        std::vector<WordWrite> words(n);
        for (uint16_t w = 0; w < n; ++w) words[w] = {w, image_word(w)};
        const WriteAheadEnd e = write_ahead(words, go_on);
        if (e.never_ready) return pass_end(PassEnd::timed_out, e.written);
        if (e.written < n) return pass_end(PassEnd::stopped, e.written);
        return pass_end(PassEnd::complete, n);
    }
    for (uint16_t w = 0; w < n; ++w) {
        if (mw_write(w, image_word(w)) == -1) return pass_end(PassEnd::timed_out, w);
        if (!go_on(uint16_t(w + 1))) return pass_end(PassEnd::stopped, uint16_t(w + 1));
    }
    return pass_end(PassEnd::complete, n);
}

uint16_t program_changed(const std::vector<WordDifference>& differences) {
    pass_begin();
    if (write_ahead_possible()) {
        std::vector<WordWrite> words;
        for (const WordDifference& d : differences) words.push_back({d.word, d.image});
        const WriteAheadEnd e = write_ahead(words, go_on);
        if (e.never_ready)
            return pass_end(PassEnd::timed_out, port_failed() ? e.written : words[e.written].word),
                   e.written;
        if (e.written < words.size()) return pass_end(PassEnd::stopped, e.written);
        return pass_end(PassEnd::complete, e.written);
    }
    uint16_t written = 0;
    for (const WordDifference& d : differences) {
        // On a failed port the words written are what a caller needs.
        if (mw_write(d.word, d.image) == -1)
            return pass_end(PassEnd::timed_out, port_failed() ? written : d.word), written;
        ++written;
        if (!go_on(written)) return pass_end(PassEnd::stopped, written);
    }
    return pass_end(PassEnd::complete, written);
}

uint16_t erase_all() {
    pass_begin();
    // Judged by the caller's blank check, whatever the wait said.
    const bool ready = mw_erase_all() == 0;
    pass_end(ready ? PassEnd::complete : PassEnd::timed_out, ready ? 1 : 0);
    return 1;
}
