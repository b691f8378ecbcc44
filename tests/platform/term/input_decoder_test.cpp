#include "platform/keyboard.h"
#include "platform/keymap.h"
#include "platform/mouse.h"
#include "platform/presenter.h"
#include "platform/term/input_decoder.h"
#include "platform/term/input_feed.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
std::string hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned char>(c));
        out += b;
    }
    return out;
}

std::string words(const std::vector<InputEvent>& events) {
    std::string out;
    char b[8];
    for (const InputEvent& e : events) {
        if (e.kind == InputEvent::key)
            std::snprintf(b, sizeof b, "%04X ", e.word);
        else
            std::snprintf(b, sizeof b, "M ");
        out += b;
    }
    return out;
}

// Every event in full, mouse reports with their cell and buttons.
std::string events_in_full(const std::vector<InputEvent>& events) {
    std::string out;
    for (const InputEvent& e : events)
        out += e.kind == InputEvent::key
                   ? std::to_string(e.word) + " "
                   : "M" + std::to_string(e.col) + "," + std::to_string(e.row) + "," +
                         std::to_string(e.buttons) + " ";
    return out;
}

// The bytes read in pieces ending at the set bits of cuts, then the Esc delay
// running out.
std::vector<InputEvent> decode_split(const std::string& bytes, uint64_t cuts, bool utf8) {
    InputDecoder d;
    d.utf8 = utf8;
    std::vector<InputEvent> events;
    size_t from = 0;
    for (size_t i = 1; i < bytes.size(); ++i)
        if (i - 1 < 64 && (cuts >> (i - 1) & 1)) {
            decode_input(d, std::string_view(bytes).substr(from, i - from), false, events);
            from = i;
        }
    decode_input(d, std::string_view(bytes).substr(from), false, events);
    decode_input(d, {}, true, events);
    return events;
}

// The bytes as one read, then the Esc delay running out. The same events
// must come whatever way read() splits the bytes: every split of a short
// input, every split in two or three pieces of a longer one.
std::string decode_all(const std::string& bytes, bool utf8 = true) {
    const std::vector<InputEvent> events = decode_split(bytes, 0, utf8);
    const std::string whole = events_in_full(events);
    const size_t n = bytes.size();
    std::vector<uint64_t> splits;
    if (n <= 13) {
        for (uint64_t cuts = 1; cuts < uint64_t(1) << (n ? n - 1 : 0); ++cuts)
            splits.push_back(cuts);
    } else {
        for (size_t a = 0; a + 1 < n && a < 64; ++a)
            for (size_t b = a; b + 1 < n && b < 64; ++b)
                splits.push_back(uint64_t(1) << a | uint64_t(1) << b);
    }
    int mismatches = 0;
    for (uint64_t cuts : splits)
        if (events_in_full(decode_split(bytes, cuts, utf8)) != whole && ++mismatches <= 3)
            ADD_FAILURE() << "bytes " << hex(bytes) << "cut after bytes " << std::hex << cuts
                          << " (bit k: byte k+1)";
    return words(events);
}

TEST(TermKeys, SequencesBecomeBiosKeyWords) {
    struct Case {
        const char* bytes;
        const char* words;
    } cases[] = {
        // Printable characters carry their key's scan code, Shift kept in the character.
        {"a", "1E61 "},
        {"A", "1E41 "},
        {"1!", "0231 0221 "},
        {" ", "3920 "},
        {"~", "297E "},
        // Ctrl and Alt forms of a letter share its scan code.
        {"\x13", "1F13 "},
        {"\033s", "1F00 "},
        {"\033S", "1F00 "},
        {"\033\x13", "1F00 "},
        {"\0331", "7800 "},
        {"\033=", "8300 "},
        {"\033\r", "1C00 "},
        {"\033\x7f", "0E00 "},
        // Control keys.
        {"\r", "1C0D "},
        {"\t", "0F09 "},
        {"\x7f", "0E08 "},
        {"\x08", "0E08 "},
        {"\x1b", "011B "},
        {"\033\033", "011B 011B "},
        {"\033\033[A", "011B 4800 "},
        // Cursor keys, normal and application cursor mode.
        {"\033[A\033[B\033[C\033[D", "4800 5000 4D00 4B00 "},
        {"\033OA\033OB\033OC\033OD", "4800 5000 4D00 4B00 "},
        {"\033[H\033[F\033OH\033OF", "4700 4F00 4700 4F00 "},
        {"\033[1~\033[4~\033[7~\033[8~", "4700 4F00 4700 4F00 "},
        {"\033[2~\033[3~\033[5~\033[6~", "5200 5300 4900 5100 "},
        // The keypad in application mode: navigation keys whatever Num Lock says.
        {"\033Ow\033Ox\033Oy", "4700 4800 4900 "},
        {"\033Ot\033Ou\033Ov", "4B00 4C00 4D00 "},
        {"\033Oq\033Or\033Os", "4F00 5000 5100 "},
        {"\033Op\033On\033OM", "5200 5300 1C0D "},
        {"\033Oj\033Om\033Ok\033Oo", "372A 4A2D 4E2B 352F "},
        {"\033[E\033[G\033OE", "4C00 4C00 4C00 "},
        // Function keys: xterm, VT220, rxvt and the Linux console.
        {"\033OP\033OQ\033OR\033OS", "3B00 3C00 3D00 3E00 "},
        {"\033[11~\033[12~\033[13~\033[14~\033[15~", "3B00 3C00 3D00 3E00 3F00 "},
        {"\033[17~\033[18~\033[19~\033[20~\033[21~", "4000 4100 4200 4300 4400 "},
        {"\033[[A\033[[E", "3B00 3F00 "},
        {"\033[23~\033[24~", "8500 8600 "},
        // Modifiers as xterm reports them.
        {"\033[1;5D\033[1;5C", "7300 7400 "},
        {"\033[1;2A\033[1;3A\033[1;5A", "4800 9800 8D00 "},
        {"\033[5;5~\033[6;5~", "8400 7600 "},
        {"\033[1;2P\033[1;5Q\033[15;3~", "5400 5F00 6C00 "},
        {"\033O2P", "5400 "},
        {"\033[Z", "0F00 "},
        {"\033Oa\033[b\033[2^\033[3$", "8D00 5000 9200 5300 "},
        // Unknown sequences go whole: nothing of them leaks as keys.
        {"\033[99~x", "2D78 "},
        {"\033[200~", ""},
        {"\033[?1;2c", ""},
        {"\033[I\033[O", ""},
        {"\033O~", ""},
        {"\033[1;5u", ""},
        {"\033[<0;2M", ""}, // a mouse report missing its row
        // Characters beyond ASCII: their code page 437 byte, scan code 0.
        {"\xC3\xA9", "0082 "},
        {"\xC3\x84\xE2\x96\x91", "008E 00B0 "},
        {"\xE2\x98\xBA", "0001 "},
        {"\xE2\x82\xAC", ""},      // the euro sign: not in the code page
        {"\xF0\x9F\x98\x80", ""},  // nor emoji
        {"\xFF\xC3(", "0A28 "},    // broken UTF-8 is dropped, what follows stays
        {"\xE0\x80\xA9", ""},      // an overlong form
        {"\033\xC3\xA9", "0082 "}, // Alt with it: the character alone
        // Alt+[ and Alt+O when what follows cannot continue a sequence.
        {"\033[\033[A", "1A00 4800 "},
        {"\033O\r", "1800 1C0D "},
        // A fragment left when the Esc delay runs out.
        {"\033[", "1A00 "},
        {"\033O", "1800 "},
        {"\033[1;", ""},
        {"\xC3", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("bytes " + hex(c.bytes));
        std::string bytes = c.bytes;
        EXPECT_EQ(decode_all(bytes), c.words) << "bytes " << hex(bytes);
    }
    EXPECT_EQ(decode_all(std::string(1, '\0')), "0300 "); // Ctrl+@
}

TEST(TermKeys, Latin1BytesWithoutUtf8) {
    EXPECT_EQ(decode_all("\xE9\xC4", false), "0082 008E ");
    EXPECT_EQ(decode_all("\xA4", false), ""); // the currency sign: not in the code page
}

TEST(TermKeys, SplitReadsWaitForTheRest) {
    InputDecoder d;
    std::vector<InputEvent> events;
    decode_input(d, "\033", false, events);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(decoder_waiting(d)); // a lone Esc might begin a sequence
    decode_input(d, "[1;", false, events);
    EXPECT_TRUE(events.empty());
    decode_input(d, "5D\xE2\x96", false, events);
    EXPECT_EQ(words(events), "7300 ");
    decode_input(d, "\x91q", false, events);
    EXPECT_EQ(words(events), "7300 00B0 1071 ");
    EXPECT_FALSE(decoder_waiting(d));
}

TEST(TermKeys, AnOverlongSequenceIsDroppedToItsEnd) {
    InputDecoder d;
    std::vector<InputEvent> events;
    std::string digits(100, '1');
    decode_input(d, "\033[" + digits.substr(0, 60), false, events);
    decode_input(d, digits.substr(60) + "~k", false, events);
    EXPECT_EQ(words(events), "256B ");
    EXPECT_FALSE(decoder_waiting(d));
    // Cut short as shorter ones are, where a parameter follows an
    // intermediate, or rxvt's $ ends it; read whole or in pieces.
    EXPECT_EQ(decode_all("\033[" + digits.substr(0, 50) + " ;5A"), "273B 0635 1E41 ");
    EXPECT_EQ(decode_all("\033[" + digits.substr(0, 50) + "$k"), "256B ");
    EXPECT_EQ(decode_all("\033[" + std::string(50, ' ') + "A\033[" + digits + "\x01"), "1E01 ");
}

TEST(TermKeys, AltTableFollowsTheBios) {
    struct Case {
        uint8_t ch;
        uint16_t word;
    } cases[] = {{'a', 0x1E00}, {'Z', 0x2C00}, {'0', 0x8100},  {'-', 0x8200}, {'[', 0x1A00},
                 {'/', 0x3500}, {' ', 0x3920}, {0x09, 0xA500}, {0x80, 0}};
    for (auto c : cases) EXPECT_EQ(key_word_for_alt_char(c.ch), c.word) << "char " << int(c.ch);
}

// Decoded reports through the feed to the driver, one poll at a time.
struct TermMouse : ::testing::Test {
    InputDecoder d;
    InputFeed f;
    void SetUp() override {
        presenter_attach(nullptr);
        key_flush();
        mouse_power_on();
    }
    void TearDown() override { key_flush(); }
    void read(const std::string& bytes) {
        std::vector<InputEvent> events;
        decode_input(d, bytes, false, events);
        feed_queue(f, events);
    }
    int poll(bool accept = true) {
        feed_deliver(f, accept);
        int x, y;
        return mouse_status(&x, &y);
    }
    // The click rule: status exactly 1 and exactly one new left press.
    bool click_seen() {
        int x, y, bits;
        if (poll() != 1) return false;
        return mouse_press_info(&bits, &x, &y) == 1;
    }
};

TEST_F(TermMouse, PressAndReleaseInOneReadIsStillAClick) {
    read("\033[<0;10;5M\033[<0;10;5m");
    EXPECT_TRUE(click_seen());
    int x, y;
    EXPECT_EQ(poll(), 0); // the release waits for the next poll
    mouse_status(&x, &y);
    EXPECT_EQ(x, 9 * 8);
    EXPECT_EQ(y, 4 * 8);
    EXPECT_FALSE(feed_pending(f));
}

TEST_F(TermMouse, RightButtonHeldDuringALeftPressIsNoClick) {
    read("\033[<2;3;3M\033[<0;3;3M\033[<0;3;3m\033[<2;3;3m");
    EXPECT_EQ(poll(), 2);
    EXPECT_EQ(poll(), 3);
    int x, y, bits;
    EXPECT_EQ(mouse_press_info(&bits, &x, &y), 1);
    EXPECT_EQ(bits, 3);
    EXPECT_EQ(poll(), 2);
    EXPECT_EQ(poll(), 0);
    EXPECT_EQ(mouse_press_info(&bits, &x, &y), 0);
}

TEST_F(TermMouse, MotionMovesThePointerAndHealsAMissedRelease) {
    read("\033[<0;4;4M");
    EXPECT_EQ(poll(), 1);
    read("\033[<32;6;4M"); // dragging
    EXPECT_EQ(poll(), 1);
    read("\033[<35;80;25M"); // moving with nothing held: the release was lost
    EXPECT_EQ(poll(), 0);
    int x, y;
    mouse_status(&x, &y);
    EXPECT_EQ(x, 79 * 8);
    EXPECT_EQ(y, 24 * 8);
    read("\033[<64;2;2M\033[<65;3;3M"); // the wheel only moves
    EXPECT_EQ(poll(), 0);
    mouse_status(&x, &y);
    EXPECT_EQ(x, 2 * 8);
    EXPECT_EQ(y, 2 * 8);
}

TEST_F(TermMouse, KeysKeepTheirPlaceAmongButtonChanges) {
    read("a\033[<0;1;1Mb\033[<0;1;1mc");
    poll();
    EXPECT_EQ(key_read(), 0x1E61);
    EXPECT_EQ(key_read(), 0x3062);
    EXPECT_FALSE(key_ready()); // c waits behind the release
    poll();
    EXPECT_EQ(key_read(), 0x2E63);
}

TEST_F(TermMouse, PressesOffTheScreenOrUnseenDoNotCount) {
    read("\033[<0;90;5M\033[<32;10;5M\033[<0;10;5m"); // pressed right of column 80, dragged in
    EXPECT_EQ(poll(), 0);
    EXPECT_EQ(poll(), 0);
    int x, y, bits;
    EXPECT_EQ(mouse_press_info(&bits, &x, &y), 0);
    read("x\033[<0;10;5M");
    EXPECT_EQ(poll(false), 0); // the screen cannot be seen: the press and the key go
    EXPECT_FALSE(key_ready());
    read("\033[<0;10;5m\033[<0;10;5M"); // the release changes nothing the driver knew
    EXPECT_EQ(poll(), 1);
}

TEST_F(TermMouse, OlderReportFormats) {
    read("\033[M !!"); // X10: left press at (1, 1)
    EXPECT_EQ(poll(), 1);
    read("\033[M#!!"); // X10 release
    EXPECT_EQ(poll(), 0);
    read("\033[34;5;6M"); // rxvt's decimal form: right press
    EXPECT_EQ(poll(), 2);
    int x, y;
    mouse_status(&x, &y);
    EXPECT_EQ(x, 4 * 8);
    EXPECT_EQ(y, 5 * 8);
}

TEST_F(TermMouse, MotionIsFoldedSoTheQueueStaysSmall) {
    std::string bytes;
    for (int i = 1; i <= 500; ++i) bytes += "\033[<35;" + std::to_string(i % 80 + 1) + ";3M";
    bytes += "\033[<0;7;3M";
    read(bytes);
    EXPECT_LE(f.events.size(), 3u);
    EXPECT_EQ(poll(), 1);
    int x, y, bits;
    EXPECT_EQ(mouse_press_info(&bits, &x, &y), 1);
    EXPECT_EQ(x, 6 * 8); // the press keeps its own place
}
} // namespace
