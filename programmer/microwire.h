#pragma once
// The Microwire lines on the printer port, one port access per line change.
#include <cstdint>

void cs_high();
void cs_low();
void sk_high();
void sk_low();
void di_high();
void di_low();
uint8_t do_level(); // 0x10 when DO is high, 0 when low

void bit_delay();
// Length of bit_delay in microseconds, 1 to bit_delay_max_us.
extern unsigned bit_delay_us;
constexpr unsigned bit_delay_max_us = 1000;

uint16_t mw_read(uint16_t word);
int8_t mw_write(uint16_t word, uint16_t value); // 0, or -1 when the chip never got ready
void mw_ewen();
void mw_ewds();
int8_t mw_erase_all();

// Polls of DO found low after which the ready wait gives up with -1.
constexpr uint32_t mw_ready_poll_limit = 100000;
