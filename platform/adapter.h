#pragma once
// The programmer's adapter on the PC printer port: where the four Microwire
// lines sit in the port's registers, and what the registers hold at rest.
#include <cstdint>

constexpr uint16_t adapter_data_register = 0x378;
constexpr uint16_t adapter_status_register = 0x379;

// CS, SK, DI on data bits 0, 6, 7 (connector pins 2, 8, 9); DO on the status
// register's Select line, bit 4 (pin 13).
constexpr uint8_t adapter_cs = 0x01;
constexpr uint8_t adapter_sk = 0x40;
constexpr uint8_t adapter_di = 0x80;
constexpr uint8_t adapter_do = 0x10;

// CS, SK and DI low, data bits 1 to 5 (pins 3 to 7) high; nothing touches
// those five afterwards.
constexpr uint8_t idle_data = 0x3E;
// Status lines of an idle printer port other than Select: not busy, no ack in
// progress, paper present, no error; the reserved low bits read 1.
constexpr uint8_t idle_status = 0xCF;

// The data register with CS, SK and DI at these levels.
constexpr uint8_t adapter_data(bool cs, bool sk, bool di) {
    return uint8_t(idle_data | (cs ? adapter_cs : 0) | (sk ? adapter_sk : 0) |
                   (di ? adapter_di : 0));
}
