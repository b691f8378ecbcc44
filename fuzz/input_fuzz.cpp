// libFuzzer target for the key decoder and the input feed. The first byte
// picks the character set and how the reads split the rest; the events, and
// the feed's queue, must be the same as when the bytes come in one read.
#include "platform/keyboard.h"
#include "platform/mouse.h"
#include "platform/term/input_decoder.h"
#include "platform/term/input_feed.h"
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {
bool same(const InputEvent& a, const InputEvent& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == InputEvent::key) return a.word == b.word;
    return a.col == b.col && a.row == b.row && a.buttons == b.buttons;
}

bool same(const std::vector<InputEvent>& a, const std::vector<InputEvent>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const InputEvent& x, const InputEvent& y) { return same(x, y); });
}

void check(bool ok) {
    if (!ok) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool utf8 = (control & 1) == 0;

    InputDecoder whole;
    whole.utf8 = utf8;
    std::vector<InputEvent> one_read;
    decode_input(whole, bytes, false, one_read);
    decode_input(whole, {}, true, one_read);
    check(!decoder_waiting(whole)); // the Esc delay leaves nothing held back
    InputFeed whole_feed;
    feed_queue(whole_feed, one_read);

    // Pieces of 1 to 64 bytes, from a small generator the control byte seeds.
    InputDecoder split;
    split.utf8 = utf8;
    InputFeed split_feed;
    std::vector<InputEvent> all, batch;
    uint32_t seed = control;
    const size_t longest = size_t(control >> 2) + 1;
    for (size_t at = 0; at < bytes.size();) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = std::min(bytes.size() - at, 1 + (seed >> 16) % longest);
        batch.clear();
        decode_input(split, bytes.substr(at, n), false, batch);
        feed_queue(split_feed, batch);
        all.insert(all.end(), batch.begin(), batch.end());
        at += n;
    }
    batch.clear();
    decode_input(split, {}, true, batch);
    feed_queue(split_feed, batch);
    all.insert(all.end(), batch.begin(), batch.end());
    check(same(one_read, all));
    check(whole_feed.events.size() == split_feed.events.size());
    for (size_t i = 0; i < whole_feed.events.size(); ++i)
        check(same(whole_feed.events[i], split_feed.events[i]));

    // Every poll hands on at least one event, so the queue drains.
    key_flush();
    mouse_power_on();
    for (size_t poll = 0; feed_pending(whole_feed); ++poll) {
        check(poll <= feed_limit);
        feed_deliver(whole_feed, (control & 2) == 0 || poll % 2 == 0);
        key_flush();
    }
    return 0;
}
