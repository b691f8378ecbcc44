#pragma once
// Where each chip's serial number comes from: the serial file of one bench,
// a pool in the record store that stations share, and (with several sockets
// in one process) one pool the sockets share. A number is reserved when a
// chip's pass begins, used once the chip is written and verified, given back
// otherwise; every call is safe from several threads.
#include "cli/serial_number.h"
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class RecordStore;
class SerialFile;

class NumberSource {
  public:
    virtual ~NumberSource() = default;
    // Whether a chip can have a number now, asked before it is waited for:
    // false with the reason (a pool used up, a store out of reach).
    virtual bool ready(std::string& error) = 0;
    // A number for the chip whose pass begins: false with the reason, and the
    // chip is not touched.
    virtual bool reserve(uint64_t& number, std::string& error) = 0;
    // The chip holds it, written and verified.
    virtual bool used(uint64_t number, std::string& error) = 0;
    // The chip failed or was stopped: the next chip takes the number.
    virtual bool give_back(uint64_t number, std::string& error) = 0;
    // The pool the numbers come from, for the record; empty for a file.
    virtual std::string pool() const { return ""; }
};

// The serial file, locked for the run: its number, moved on by step once used.
std::unique_ptr<NumberSource> file_numbers(SerialFile& file, uint64_t step);
// A pool of the record store; the holder is this run on its station.
std::unique_ptr<NumberSource> pool_numbers(RecordStore& store, const std::string& pool,
                                           const std::string& station);
