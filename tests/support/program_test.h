#pragma once
// The program's state around a test: everything as at power-up and an image
// buffer of the test's own; at the end the port is let go and the buffer
// pointer put back, so no test leaves a pointer into its freed image or to a
// device it destroyed.
#include "platform/ports.h"
#include "platform/sim/sim_programmer.h"
#include "state/state.h"
#include "tests/support/quick_sim.h"
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

struct ProgramTest : ::testing::Test {
    explicit ProgramTest(uint8_t fill = 0xFF) : image(image_size, fill) {}

    void SetUp() override {
        state_reset();
        image_buffer = image.data();
    }
    void TearDown() override {
        port_attach(nullptr);
        image_buffer = saved_buffer;
        state_reset();
    }
    uint16_t image_word(unsigned w) const { return uint16_t(image[2 * w] | image[2 * w + 1] << 8); }
    void set_image_word(unsigned w, uint16_t v) {
        image[2 * w] = uint8_t(v);
        image[2 * w + 1] = uint8_t(v >> 8);
    }

    std::vector<uint8_t> image;
    uint8_t* saved_buffer = image_buffer;
};
