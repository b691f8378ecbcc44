#pragma once
// Program state shared by every layer: the device table and the process-wide
// variables, read and written directly.
#include <cstddef>
#include <cstdint>

#include "state/chips.h"

// The device table, column by column from the catalogue's rows.
constexpr int device_count = chip_type_count;
inline constexpr auto device_names = chip_column(&ChipType::device_name);
inline constexpr auto device_sizes = chip_column(&ChipType::bytes);
inline constexpr auto device_address_bits = chip_column(&ChipType::address_bits);

constexpr size_t image_size = 32768;
constexpr bool chips_fit_image() {
    for (const ChipType& c : chip_types)
        if (c.bytes > image_size) return false;
    return true;
}
static_assert(chips_fit_image(), "a chip larger than the image buffer");
constexpr size_t file_name_size = 37; // 36 characters and a terminating zero

extern int16_t device_type;
// x16 at power-up; the screen has no command that selects x8 (the ORG pin
// tied low): its socket takes the organisation from here.
extern ChipOrg device_org;
extern uint16_t current_page;
extern uint8_t* image_buffer;
extern char display_file_name[file_name_size];
extern uint16_t image_checksum;
extern const uint16_t data_port;
extern const uint16_t status_port;
extern uint8_t port_shadow;

uint16_t last_page(int type);
uint16_t word_count(); // of the selected type

// Variables back to their values at power-up (the image buffer is kept).
void state_reset();
// Start-up steps 1 and 2: the port's idle pattern, then the image buffer.
// false if the buffer cannot be had. The allocator is replaceable for tests.
bool state_startup(void* (*allocate)(size_t) = nullptr);
