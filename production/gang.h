#pragma once
// Several sockets at once: one thread a socket, each on its own context,
// sharing only the serial numbers, the log and store, standard output and
// the signal flag.
#include "production/serial_number.h"
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The serial file shared by several sockets: a number a chip gave back
// (failed, interrupted) goes to the next chip to begin, the lowest first,
// before any the file would give, so that the chips that passed hold numbers
// without gaps. Meanwhile the file keeps it as held: no other chip gets it.
class SharedSerials final : public SerialSource {
  public:
    explicit SharedSerials(SerialSource& source) : source_(source) {}
    // The numbers still given back go back to the file.
    ~SharedSerials() override;
    SharedSerials(const SharedSerials&) = delete;
    SharedSerials& operator=(const SharedSerials&) = delete;

    bool peek(uint64_t& number, std::string& error) override;
    bool take(uint64_t& number, std::string& error) override;
    bool use(uint64_t number, std::string& error) override;
    bool give_back(uint64_t number, std::string& error) override;
    std::string pool() const override { return source_.pool(); }

  private:
    SerialSource& source_;
    std::mutex mutex_;
    std::vector<uint64_t> back_; // given back, not yet taken again
};

// Runs work(socket) for the sockets 1 to count at once, each on a thread of
// its own, and waits for them all; the highest of their exit statuses.
int gang_run(unsigned count, const std::function<int(unsigned socket)>& work);

// Held while one socket's result goes out (its log line, its record, its
// line or JSON object), so that lines from several sockets never mix.
std::mutex& gang_output_lock();
