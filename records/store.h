#pragma once
// The record store: a record of every chip attempt, and the pools stations
// draw serial numbers from. --records names it: a file is an SQLite
// database, postgresql:// (or postgres://) a PostgreSQL server. The schema is
// the same on both and made and upgraded by the program. Each call is safe
// from several threads.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class SqlLink;

struct ChipRecord {
    int64_t id = 0;
    std::string time; // UTC: 2026-12-26T08:00:00Z
    std::string station, socket, operator_name, job, command, type, marking;
    unsigned org = 16;
    std::string file, crc32, sha256; // digests empty when there is no data
    std::optional<uint64_t> serial;
    std::string serial_text; // as written: a MAC as 02:00:00:00:00:FE
    std::string pool;
    std::string result = "running"; // until the attempt ends
    int exit_status = 0;
    double seconds = 0;
    std::string adapter_port, adapter_serial;
};

struct RecordFilter {
    std::optional<uint64_t> serial;
    std::string since; // UTC, as records hold it; empty: all
    std::string station, result;
};

struct Pool {
    std::string name;
    uint64_t start = 0, next = 0, step = 1;
    std::optional<uint64_t> end; // the last number it may give
    std::string format = "bin";
    uint64_t used = 0; // numbers now in chips
};

// Who holds a reserved number: a run on a station.
struct Holder {
    std::string station, host, process; // process: "PID START BOOT" on its host
};

struct Reservation {
    uint64_t number = 0;
    Holder holder;
    int64_t since = 0, lease_until = 0; // seconds since the epoch, the store's clock
};

struct PoolState {
    Pool pool;
    std::vector<Reservation> reserved;
    std::vector<uint64_t> given_back; // the next chips take these first
    std::optional<uint64_t> left;     // none: no end
};

enum class Reserved { number, used_up, failed };

// The largest number a pool holds: the stores' integers are signed 64-bit.
constexpr uint64_t pool_number_limit = uint64_t(INT64_MAX);
// How long a reservation of a run on another host holds once nothing is heard of it.
constexpr int64_t reservation_lease_seconds = 900;

class RecordStore {
  public:
    // Opens (and makes, or upgrades) the store; nullptr with one line. A file
    // that is missing is made only if create: one only looked at is not.
    static std::unique_ptr<RecordStore> open(const std::string& where, std::string& error,
                                             bool create = true);
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    const std::string& name() const { return shown_; }
    // How long a reservation holds for a run on another host (0 in tests: not at all).
    void set_lease(int64_t seconds) { lease_seconds_ = seconds; }

    // A record for an attempt as it begins (result "running"), and its end.
    bool begin_record(ChipRecord& record, std::string& error);
    bool end_record(const ChipRecord& record, std::string& error);
    bool records(const RecordFilter& filter, std::vector<ChipRecord>& out, std::string& error);

    bool pool_create(const Pool& pool, std::string& error);
    // false with an empty error: no such pool.
    bool pool_state(const std::string& name, PoolState& out, std::string& error);
    bool pool_names(std::vector<std::string>& out, std::string& error);

    // A number for a chip whose pass begins: the lowest given back, else the
    // pool's next. Reservations of runs known gone are given back first.
    Reserved reserve(const std::string& pool, const Holder& holder, uint64_t& number,
                     std::string& error);
    // The chip holds it, written and verified. not_ours, when given, tells a
    // reservation this run no longer holds from a store that failed.
    bool mark_used(const std::string& pool, uint64_t number, const Holder& holder,
                   std::string& error, bool* not_ours = nullptr);
    // The chip does not: the next chip takes it.
    bool give_back(const std::string& pool, uint64_t number, const Holder& holder,
                   std::string& error);

  private:
    RecordStore(std::unique_ptr<SqlLink> link, std::string shown);
    bool schema(std::string& error);
    // error as a line that names the store; false.
    bool failed(std::string& error) const;
    std::unique_ptr<SqlLink> link_;
    std::string shown_; // the store as it may be shown: no password
    std::mutex mutex_;
    int64_t lease_seconds_ = reservation_lease_seconds;
};

// The last number a pool gives: its end, or what its format and the store hold.
uint64_t pool_last(const Pool& pool);
// The URI or path as it may be shown: a password in a URI is left out.
std::string record_store_shown(const std::string& where);
// Whether WHERE names a PostgreSQL server.
bool record_store_is_server(const std::string& where);
// This process as a holder: the station, the host name, "PID START BOOT"
// (the kernel's boot id).
Holder this_run(const std::string& station);
// Whether a holder's process on this host, in this boot, has gone (or its
// number came back to another). A host of the same name in another boot may
// be another machine: not known gone.
bool holder_gone(const Holder& holder);
// A reservation whose run is known gone, its number free for the next chip:
// the holder's process gone on this host, or its lease run out by now.
bool reservation_lapsed(const Reservation& r, int64_t now);
// The host name, the default station.
std::string host_name();
// time as UTC: 2026-12-26T08:00:00Z
std::string record_time(int64_t seconds_since_epoch);
