#pragma once
// A port device between the driver and the simulated programmer that records
// every access with its time, and turns the record into a line-level story.
#include "platform/ports.h"
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct WireProbe : PortDevice {
    using Clock = std::chrono::steady_clock;
    struct Access {
        bool is_write;
        uint16_t port;
        uint8_t value; // written, or read back
        Clock::time_point at;
    };

    PortDevice* inner;
    std::vector<Access> log;

    explicit WireProbe(PortDevice* next) : inner(next) {}
    void write(uint16_t port, uint8_t value) override {
        log.push_back({true, port, value, Clock::now()});
        inner->write(port, value);
    }
    uint8_t read(uint16_t port) override {
        Clock::time_point at = Clock::now();
        uint8_t v = inner->read(port);
        log.push_back({false, port, v, at});
        return v;
    }
    void clear() { log.clear(); }

    // "[" CS rises, "]" CS falls, "0"/"1" the DI level at an SK rising edge,
    // "r" a status read. Writes that change no line show nothing.
    std::string story(uint8_t before = 0x3E) const {
        std::string s;
        uint8_t prev = before;
        for (const Access& a : log) {
            if (!a.is_write) {
                s += 'r';
                continue;
            }
            uint8_t v = a.value;
            if (!(prev & 0x01) && (v & 0x01)) s += '[';
            if ((prev & 0x01) && !(v & 0x01)) s += ']';
            if (!(prev & 0x40) && (v & 0x40)) s += (v & 0x80) ? '1' : '0';
            prev = v;
        }
        return s;
    }

    // What holds for every access of the driver: only the data register is
    // written and only the status register read, data bits 1 to 5 stay high,
    // one line changes at a time, and CS and DI change only while SK is low.
    std::string broken_rule(uint8_t before = 0x3E) const {
        uint8_t prev = before;
        for (size_t i = 0; i < log.size(); ++i) {
            const Access& a = log[i];
            std::string at = " at access " + std::to_string(i);
            if (!a.is_write) {
                if (a.port != 0x379) return "read of port " + std::to_string(a.port) + at;
                continue;
            }
            if (a.port != 0x378) return "write to port " + std::to_string(a.port) + at;
            if ((a.value & 0x3E) != 0x3E) return "data bits 1 to 5 not all high" + at;
            uint8_t changed = a.value ^ prev;
            if (changed & (changed - 1)) return "more than one line changed" + at;
            if ((changed & 0x81) && (prev & 0x40)) return "CS or DI changed with SK high" + at;
            prev = a.value;
        }
        return "";
    }
};
