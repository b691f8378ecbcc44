#pragma once
// The least time the wire could take for what the driver did since a start:
// every port access at the simulated port's latency, every wait the driver
// makes on its own (bit_delay) at its full length, and of each minimum SK low
// or CS low phase the part that the accesses inside it did not already fill.
// The driver's own instructions, the clock reads and the screen count as
// nothing: no program could do less on this wire.
#include "platform/sim/sim_programmer.h"
#include "programmer/microwire.h"
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>

class WireFloor {
  public:
    WireFloor(const SimProgrammer& sim, const SimOptions& options)
        : sim_(sim), access_ns_(options.latency_ns) {
        restart();
    }

    void restart() {
        counts_ = screen_socket().wait_counts;
        accesses_ = sim_.port_accesses();
    }

    double ns() const {
        const MwWaitCounts& now = screen_socket().wait_counts;
        const double phase = double(mw_min_phase_ns) * screen_socket().bit_delay_us;
        double floor = double(sim_.port_accesses() - accesses_) * access_ns_ +
                       double(now.bit_delays - counts_.bit_delays) * phase;
        // The last count lumps longer phases together: taken as filled, so the
        // floor stays one.
        for (size_t k = 0; k + 1 < std::size(now.phases); ++k) {
            double unfilled = std::max(0.0, phase - double(k) * access_ns_);
            floor += double(now.phases[k] - counts_.phases[k]) * unfilled;
        }
        return floor;
    }
    double us() const { return ns() / 1000; }

  private:
    const SimProgrammer& sim_;
    double access_ns_;
    MwWaitCounts counts_;
    uint64_t accesses_ = 0;
};

// Passes timed against the floor. Interrupts and other work on the machine
// stall the spinning clock now and then: the best pass is the one they
// disturbed least, the mean shows them all.
class FloorTally {
  public:
    explicit FloorTally(WireFloor& floor) : floor_(floor) {}

    void start() {
        floor_.restart();
        start_ = std::chrono::steady_clock::now();
    }
    void stop() {
        const double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - start_)
                                     .count());
        const double ratio = ns / floor_.ns();
        if (best_ == 0 || ratio < best_) best_ = ratio;
        taken_ns_ += ns;
        floor_ns_ += floor_.ns();
    }
    // floor_ms, ratio (the best pass) and ratio_mean.
    template <class State>
    void report(State& state) const {
        state.counters["floor_ms"] = floor_ns_ / double(state.iterations()) / 1e6;
        state.counters["ratio"] = best_;
        state.counters["ratio_mean"] = taken_ns_ / floor_ns_;
    }

  private:
    WireFloor& floor_;
    std::chrono::steady_clock::time_point start_;
    double best_ = 0, taken_ns_ = 0, floor_ns_ = 0;
};
