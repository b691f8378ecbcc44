// The record store: records a second (a chip's record begun and completed)
// and reservations a second (a number reserved and used, each its own
// transaction) on an SQLite file and on a PostgreSQL server, with 1, 4 and
// 16 stations at once, each station its own connection. The server is one
// of Debian's package, started for the run by the tests' script; without the
// package its rows are skipped.
#include "records/store.h"
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
namespace fs = std::filesystem;

struct Stores {
    fs::path dir;
    std::string sqlite, postgres, why_no_postgres;

    Stores() {
        std::string tmpl = (fs::temp_directory_path() / "wirelark-bench-store-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        dir = tmpl;
        sqlite = (dir / "records.db").string();
        const std::string script = std::string(WIRELARK_SOURCE_DIR) + "/tests/records/pg_server.sh";
        const std::string state = (dir / "pg-server").string();
        if (std::system((script + " start " + state + " >/dev/null").c_str()) != 0) {
            why_no_postgres = "the PostgreSQL server did not start";
            return;
        }
        std::ifstream in(state);
        std::string server;
        std::getline(in, server);
        if (server.rfind("skip", 0) == 0 || server.empty()) {
            why_no_postgres = "no PostgreSQL server here (Debian's postgresql package)";
            return;
        }
        postgres = "postgresql:///line1?host=" + server + "&user=wirelark";
    }
    ~Stores() {
        if (dir.empty()) return;
        const std::string script = std::string(WIRELARK_SOURCE_DIR) + "/tests/records/pg_server.sh";
        std::system((script + " stop " + (dir / "pg-server").string()).c_str());
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Stores& stores() {
    static Stores s;
    return s;
}

const std::string& where(bool postgres) { return postgres ? stores().postgres : stores().sqlite; }

std::unique_ptr<RecordStore> station_store(benchmark::State& state, bool postgres) {
    if (where(postgres).empty()) {
        state.SkipWithError(postgres ? stores().why_no_postgres.c_str() : "no scratch folder");
        return nullptr;
    }
    std::string error;
    auto s = RecordStore::open(where(postgres), error);
    if (!s) state.SkipWithError(error.c_str());
    return s;
}

void records(benchmark::State& state, bool postgres) {
    auto store = station_store(state, postgres);
    ChipRecord r;
    r.station = "bench-" + std::to_string(state.thread_index());
    r.command = "write";
    r.type = "93C86";
    r.file = "image.bin";
    r.sha256 = std::string(64, 'a');
    r.crc32 = "01234567";
    std::string error;
    for (auto _ : state) {
        if (!store) break;
        r.time = record_time(0);
        r.result = "running";
        if (!store->begin_record(r, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        r.result = "ok";
        if (!store->end_record(r, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

std::atomic<unsigned> pools{0};
std::string pool_name; // thread 0 makes it before the stations start

void reservations(benchmark::State& state, bool postgres) {
    auto store = station_store(state, postgres);
    std::string error;
    if (state.thread_index() == 0 && store) {
        pool_name = "bench-" + std::to_string(pools++) + "-" + std::to_string(state.threads());
        Pool p;
        p.name = pool_name;
        if (!store->pool_create(p, error)) state.SkipWithError(error.c_str());
    }
    const Holder h = this_run("bench-" + std::to_string(state.thread_index()));
    for (auto _ : state) {
        if (!store) break;
        uint64_t n = 0;
        if (store->reserve(pool_name, h, n, error) != Reserved::number ||
            !store->mark_used(pool_name, n, h, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void stations(benchmark::internal::Benchmark* b) {
    b->Threads(1)->Threads(4)->Threads(16)->UseRealTime()->MinTime(0.3);
}
} // namespace

BENCHMARK_CAPTURE(records, sqlite, false)->Apply(stations);
BENCHMARK_CAPTURE(reservations, sqlite, false)->Apply(stations);
BENCHMARK_CAPTURE(records, postgres, true)->Apply(stations);
BENCHMARK_CAPTURE(reservations, postgres, true)->Apply(stations);
