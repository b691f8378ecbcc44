#include "production/pool_source.h"
#include "platform/error_line.h"
#include "production/interrupt.h"
#include "records/store.h"
#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

namespace {
// How long a run whose chip holds its number tries to tell the store so.
constexpr int use_retry_seconds = 60;

class PoolSource final : public SerialSource {
  public:
    PoolSource(RecordStore& store, std::string pool, const std::string& station)
        : store_(store), pool_(std::move(pool)), holder_(this_run(station)) {}

    bool peek(uint64_t& number, std::string& error) override {
        PoolState state;
        if (!store_.pool_state(pool_, state, error)) {
            if (error.empty())
                error = "no pool " + pool_ + " in " + store_.name() +
                        " (wirelark pool create makes it)";
            return false;
        }
        if (state.left && *state.left == 0) {
            // A run known gone may hold the last numbers: the chip's
            // reservation gives them back, so the pool is not used up yet.
            const int64_t now = std::time(nullptr);
            for (const Reservation& r : state.reserved)
                if (reservation_lapsed(r, now)) {
                    number = r.number;
                    return true;
                }
            error = "pool " + pool_ + " is used up";
            return false;
        }
        number = state.given_back.empty()
                     ? state.pool.next
                     : *std::min_element(state.given_back.begin(), state.given_back.end());
        return true;
    }
    bool take(uint64_t& number, std::string& error) override {
        return store_.reserve(pool_, holder_, number, error) == Reserved::number;
    }
    bool use(uint64_t number, std::string& error) override {
        bool not_ours = false;
        if (store_.mark_used(pool_, number, holder_, error, &not_ours) || not_ours)
            return !not_ours;
        // The chip holds the number, and once this run is gone the number goes
        // back to the pool. While the run lives nobody takes it: it keeps
        // trying a while, for a server restarted or a disk given room.
        error_line(error + "; trying for " + std::to_string(use_retry_seconds) +
                   " s to take the chip's number as used (Ctrl+C gives up)");
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::seconds(use_retry_seconds);
        while (!interrupt_signal() && std::chrono::steady_clock::now() < until) {
            for (int k = 0; k < 10 && !interrupt_signal(); ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (interrupt_signal()) break;
            if (store_.mark_used(pool_, number, holder_, error, &not_ours)) {
                error_line("the record store " + store_.name() +
                           " answers again: the chip's number is taken as used");
                return true;
            }
            if (not_ours) break;
        }
        return false;
    }
    bool give_back(uint64_t number, std::string& error) override {
        return store_.give_back(pool_, number, holder_, error);
    }
    std::string pool() const override { return pool_; }

  private:
    RecordStore& store_; // safe from several threads itself
    std::string pool_;
    Holder holder_;
};
} // namespace

std::unique_ptr<SerialSource> pool_source(RecordStore& store, const std::string& pool,
                                          const std::string& station) {
    return std::make_unique<PoolSource>(store, pool, station);
}
