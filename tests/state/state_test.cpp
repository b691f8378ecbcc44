#include "platform/ports.h"
#include "state/state.h"
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {
struct Recorder : PortDevice {
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    int reads = 0;
    void write(uint16_t port, uint8_t value) override { writes.push_back({port, value}); }
    uint8_t read(uint16_t) override { return ++reads, 0xFF; }
};

TEST(State, DeviceTableAndDerivedRules) {
    const uint16_t pages[] = {0, 0, 1, 3, 7};
    const uint16_t words[] = {64, 128, 256, 512, 1024};
    static_assert(std::size(pages) == device_count);
    static_assert(std::size(words) == device_count);
    for (int t = 0; t < device_count; ++t) {
        EXPECT_EQ(last_page(t), pages[t]) << t;
        device_type = int16_t(t);
        EXPECT_EQ(word_count(), words[t]) << t;
        EXPECT_EQ(std::strlen(device_names[t]), 9u);
    }
    EXPECT_STREQ(device_names[4], "AT93C86  ");
    state_reset();
}

TEST(State, StartupWritesTheIdlePatternFirstThenGetsTheBuffer) {
    Recorder port;
    port_attach(&port);
    state_reset();
    ASSERT_TRUE(state_startup());
    port_attach(nullptr);
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0], (std::pair<uint16_t, uint8_t>{0x378, 0x3E}));
    EXPECT_EQ(port.reads, 0);
    ASSERT_NE(image_buffer, nullptr);
    EXPECT_EQ(device_type, 0);
    EXPECT_EQ(current_page, 0);
    EXPECT_EQ(image_checksum, 0);
    EXPECT_EQ(port_shadow, 0x3E);
    EXPECT_EQ(std::string(display_file_name), "noname" + std::string(30, ' '));
    EXPECT_EQ(display_file_name[36], '\0');
    std::free(image_buffer);
    image_buffer = nullptr;
}

TEST(State, StartupFailsWithoutABuffer) {
    EXPECT_FALSE(state_startup([](size_t) -> void* { return nullptr; }));
}
} // namespace
