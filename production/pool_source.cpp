#include "production/pool_source.h"
#include "records/store.h"
#include <algorithm>

namespace {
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
        return store_.mark_used(pool_, number, holder_, error);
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
