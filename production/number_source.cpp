/*
 * Two suppliers of serial numbers behind one interface: a serial file guarded by a mutex, and a
 * pool whose reservations the record store keeps. A number is reserved first, then either marked
 * used or given back. The file moves on only at use, while the pool passes all three steps to the
 * store under one holder.
 */
#include "production/number_source.h"
#include "records/store.h"

namespace {
class FileNumbers final : public NumberSource {
  public:
    FileNumbers(SerialFile& file, uint64_t step) : file_(file), step_(step) {}
    bool ready(std::string&) override { return true; }
    // The file is locked for the run: its number is this run's until it moves on.
    bool reserve(uint64_t& number, std::string&) override {
        std::lock_guard lock(mutex_);
        number = file_.next();
        return true;
    }
    bool used(uint64_t number, std::string& error) override {
        std::lock_guard lock(mutex_);
        // If 12 was reserved and the file now stands at 13, this fails and leaves the file as it
        // is.
        if (number != file_.next()) {
            error = "the serial file has moved on past " + std::to_string(number);
            return false;
        }
        return file_.advance(step_, error);
    }
    // Nothing to undo: reserve left the file where it was, so the number is still the next one.
    bool give_back(uint64_t, std::string&) override { return true; }

  private:
    SerialFile& file_;
    uint64_t step_;
    std::mutex mutex_;
};

class PoolNumbers final : public NumberSource {
  public:
    PoolNumbers(RecordStore& store, std::string pool, const std::string& station)
        : store_(store), pool_(std::move(pool)), holder_(this_run(station)) {}
    bool ready(std::string& error) override {
        PoolState state;
        if (!store_.pool_state(pool_, state, error)) {
            // A failure without a reason is taken to mean the pool does not exist; a reason from
            // the store is kept.
            if (error.empty()) error = "no pool " + pool_ + " in " + store_.name();
            return false;
        }
        // Only a known count of zero stops here; a pool that reports no count passes.
        if (state.left && *state.left == 0) {
            error = "pool " + pool_ + " is used up";
            return false;
        }
        return true;
    }
    bool reserve(uint64_t& number, std::string& error) override {
        return store_.reserve(pool_, holder_, number, error) == Reserved::number;
    }
    bool used(uint64_t number, std::string& error) override {
        return store_.mark_used(pool_, number, holder_, error);
    }
    bool give_back(uint64_t number, std::string& error) override {
        return store_.give_back(pool_, number, holder_, error);
    }
    std::string pool() const override { return pool_; }

  private:
    RecordStore& store_; // thread-safe itself
    std::string pool_;
    Holder holder_;
};
} // namespace

std::unique_ptr<NumberSource> file_numbers(SerialFile& file, uint64_t step) {
    return std::make_unique<FileNumbers>(file, step);
}

std::unique_ptr<NumberSource> pool_numbers(RecordStore& store, const std::string& pool,
                                           const std::string& station) {
    return std::make_unique<PoolNumbers>(store, pool, station);
}
