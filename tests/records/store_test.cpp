// The record store on SQLite: the schema, pools and their reservations from
// one and several stations, the records and what the store refuses.
#include "records/store.h"
#include "tests/support/scratch_dir.h"
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace {
struct Store : ::testing::Test {
    ScratchDir scratch{"store"};
    std::string db = (scratch.path / "records.db").string();
    const Holder me = this_run("bench-1");

    std::unique_ptr<RecordStore> open() {
        std::string error;
        auto s = RecordStore::open(db, error);
        EXPECT_TRUE(s) << error;
        return s;
    }
    static Pool pool(const char* name, uint64_t start, std::optional<uint64_t> end = {},
                     uint64_t step = 1) {
        Pool p;
        p.name = name;
        p.start = start;
        p.step = step;
        p.end = end;
        return p;
    }
};

uint64_t take(RecordStore& s, const Holder& h, const char* pool = "p") {
    uint64_t n = 0;
    std::string error;
    EXPECT_EQ(s.reserve(pool, h, n, error), Reserved::number) << error;
    return n;
}

TEST_F(Store, NumbersComeInOrderAndAGivenBackOneGoesToTheNextChip) {
    auto s = open();
    std::string error;
    ASSERT_TRUE(s->pool_create(pool("p", 100, 106, 2), error)) << error;
    EXPECT_FALSE(s->pool_create(pool("p", 1), error));
    EXPECT_NE(error.find("pool p exists already"), std::string::npos) << error;
    EXPECT_EQ(take(*s, me), 100u);
    EXPECT_EQ(take(*s, me), 102u);
    ASSERT_TRUE(s->mark_used("p", 100, me, error)) << error;
    ASSERT_TRUE(s->give_back("p", 102, me, error)) << error;
    PoolState st;
    ASSERT_TRUE(s->pool_state("p", st, error)) << error;
    EXPECT_EQ(st.pool.next, 104u);
    EXPECT_EQ(st.pool.used, 1u);
    EXPECT_TRUE(st.reserved.empty());
    EXPECT_EQ(st.given_back, std::vector<uint64_t>{102});
    EXPECT_EQ(st.left, 3u); // 102 again, 104, 106
    // Used once is used for good: it cannot be used again nor given back.
    EXPECT_FALSE(s->mark_used("p", 100, me, error));
    EXPECT_EQ(take(*s, me), 102u);
    EXPECT_EQ(take(*s, me), 104u);
    EXPECT_EQ(take(*s, me), 106u);
    uint64_t n = 0;
    EXPECT_EQ(s->reserve("p", me, n, error), Reserved::used_up);
    EXPECT_NE(error.find("pool p is used up"), std::string::npos) << error;
    EXPECT_EQ(s->reserve("none", me, n, error), Reserved::failed);
    EXPECT_NE(error.find("no pool none"), std::string::npos) << error;
    ASSERT_TRUE(s->pool_state("p", st, error));
    EXPECT_EQ(st.reserved.size(), 3u);
    EXPECT_EQ(st.left, 0u);
    // A store opened again is the same store, its schema made once.
    auto again = open();
    std::vector<std::string> names;
    ASSERT_TRUE(again->pool_names(names, error));
    EXPECT_EQ(names, std::vector<std::string>{"p"});
    EXPECT_FALSE(again->pool_state("q", st, error));
    EXPECT_TRUE(error.empty()) << error;
}

TEST_F(Store, ARunKnownGoneGivesItsNumberBack) {
    auto s = open();
    std::string error;
    ASSERT_TRUE(s->pool_create(pool("p", 1), error));
    // A process of this host and boot that is no longer there (its start time differs).
    const std::string pid = me.process.substr(0, me.process.find(' '));
    std::string boot;
    std::ifstream("/proc/sys/kernel/random/boot_id") >> boot;
    ASSERT_EQ(boot.size(), 36u);
    const Holder gone{"bench-1", me.host, pid + " 1 " + boot};
    // The same host name in another boot: a board cloned from this one's card,
    // alive, whose process numbers mean nothing here.
    const Holder twin{"bench-4", me.host, pid + " 1 00000000-0000-0000-0000-000000000000"};
    // A run on another host, heard of within its lease, and one whose lease ran out.
    const Holder elsewhere{"bench-2", "another-host", "4242 77"};
    EXPECT_EQ(take(*s, elsewhere), 1u);
    EXPECT_EQ(take(*s, twin), 2u);
    EXPECT_EQ(take(*s, gone), 3u);
    PoolState st;
    ASSERT_TRUE(s->pool_state("p", st, error));
    ASSERT_EQ(st.reserved.size(), 3u);
    EXPECT_EQ(st.reserved[0].holder.station, "bench-2");
    // The gone run's number comes back; those within their lease stay reserved.
    EXPECT_EQ(take(*s, me), 3u);
    EXPECT_EQ(take(*s, me), 4u);
    // Nor can another run use them.
    for (uint64_t n : {1u, 2u}) {
        EXPECT_FALSE(s->mark_used("p", n, me, error));
        EXPECT_NE(error.find("no longer this run's"), std::string::npos) << error;
    }
    EXPECT_TRUE(s->mark_used("p", 2, twin, error)) << error;
    s->set_lease(0);
    const Holder third{"bench-3", "third-host", "1 1"};
    EXPECT_EQ(take(*s, third), 5u);
    // Its lease has run out at once: the next chip takes its number, and it cannot use it.
    EXPECT_EQ(take(*s, me), 5u);
    EXPECT_FALSE(s->mark_used("p", 5, third, error));
    EXPECT_TRUE(s->mark_used("p", 5, me, error)) << error;
}

// Stations on one file at once: every number once, none lost.
TEST_F(Store, SeveralStationsAtOnceNeverShareANumber) {
    {
        auto s = open();
        std::string error;
        ASSERT_TRUE(s->pool_create(pool("p", 1000), error));
    }
    constexpr int stations = 4, chips = 25;
    std::vector<std::vector<uint64_t>> got(stations);
    std::vector<std::thread> threads;
    for (int k = 0; k < stations; ++k)
        threads.emplace_back([&, k] {
            std::string error;
            auto s = RecordStore::open(db, error);
            ASSERT_TRUE(s) << error;
            const Holder h{"bench-" + std::to_string(k), me.host, me.process};
            for (int c = 0; c < chips; ++c) {
                uint64_t n = 0;
                ASSERT_EQ(s->reserve("p", h, n, error), Reserved::number) << error;
                // Every third chip fails and gives its number back.
                if (c % 3 == 2) {
                    ASSERT_TRUE(s->give_back("p", n, h, error)) << error;
                    continue;
                }
                ASSERT_TRUE(s->mark_used("p", n, h, error)) << error;
                got[size_t(k)].push_back(n);
            }
        });
    for (auto& t : threads) t.join();
    std::set<uint64_t> all;
    size_t count = 0;
    for (const auto& g : got) {
        all.insert(g.begin(), g.end());
        count += g.size();
    }
    EXPECT_EQ(all.size(), count) << "a number in two chips";
    auto s = open();
    PoolState st;
    std::string error;
    ASSERT_TRUE(s->pool_state("p", st, error));
    EXPECT_EQ(st.pool.used, count);
    // What was given back is either taken again or waiting: none is lost.
    EXPECT_EQ(st.pool.next - 1000, count + st.given_back.size());
    EXPECT_TRUE(st.reserved.empty());
}

// The first use from several stations at once makes the schema once.
TEST_F(Store, StationsOpeningANewStoreAtOnceMakeOneSchema) {
    std::vector<std::thread> threads;
    std::atomic<int> opened{0};
    for (int k = 0; k < 6; ++k)
        threads.emplace_back([&] {
            std::string error;
            auto s = RecordStore::open(db, error);
            EXPECT_TRUE(s) << error;
            ChipRecord r;
            r.time = "2026-12-26T00:00:00Z";
            if (s && s->begin_record(r, error)) ++opened;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(opened, 6);
    std::vector<ChipRecord> out;
    std::string error;
    ASSERT_TRUE(open()->records({}, out, error)) << error;
    EXPECT_EQ(out.size(), 6u);
}

TEST_F(Store, RecordsAreKeptAndFound) {
    auto s = open();
    std::string error;
    const auto add = [&](const char* station, const char* time, std::optional<uint64_t> serial,
                         const char* result) {
        ChipRecord r;
        r.time = time;
        r.station = station;
        r.command = "write";
        r.type = "93C46";
        r.serial = serial;
        ASSERT_TRUE(s->begin_record(r, error)) << error;
        r.result = result;
        r.exit_status = std::string(result) == "ok" ? 0 : 1;
        r.seconds = 1.5;
        r.operator_name = "O'Brien; DROP TABLE records; --";
        ASSERT_TRUE(s->end_record(r, error)) << error;
    };
    add("a", "2026-12-25T10:00:00Z", 7, "ok");
    add("b", "2026-12-26T09:00:00Z", 8, "mismatch");
    add("a", "2026-12-26T10:00:00Z", 8, "ok");
    ChipRecord running;
    running.time = "2026-12-26T11:00:00Z";
    ASSERT_TRUE(s->begin_record(running, error));
    std::vector<ChipRecord> out;
    ASSERT_TRUE(s->records({}, out, error)) << error;
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].operator_name, "O'Brien; DROP TABLE records; --");
    EXPECT_EQ(out[0].seconds, 1.5);
    EXPECT_EQ(out[3].result, "running");
    const struct {
        RecordFilter filter;
        size_t found;
    } cases[] = {
        {{8, "", "", ""}, 2},
        {{8, "", "a", ""}, 1},
        {{{}, "2026-12-26T00:00:00Z", "", ""}, 3},
        {{{}, "", "", "mismatch"}, 1},
        {{9, "", "", ""}, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(s->records(c.filter, out, error)) << error;
        EXPECT_EQ(out.size(), c.found);
    }
}

TEST_F(Store, WhatIsNoStoreIsRefusedAndKept) {
    std::string error;
    // An image named by a slip.
    std::ofstream(db, std::ios::binary) << std::string(128, '\x5A');
    EXPECT_FALSE(RecordStore::open(db, error));
    EXPECT_NE(error.find("records.db"), std::string::npos) << error;
    EXPECT_EQ(read_text(db), std::string(128, '\x5A'));
    EXPECT_FALSE(RecordStore::open(scratch.path.string(), error));
    EXPECT_FALSE(RecordStore::open((scratch.path / "no" / "such.db").string(), error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    EXPECT_FALSE(RecordStore::open("/dev/null", error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

// A file removed or moved away while a run has it open would take the
// number used and the record, and no later run would find them.
TEST_F(Store, AStoreRemovedDuringTheRunIsLostNotASuccess) {
    for (const char* how : {"removed", "moved"}) {
        SCOPED_TRACE(how);
        auto s = open();
        std::string error;
        ASSERT_TRUE(s->pool_create(pool("p", 1), error)) << error;
        const uint64_t n = take(*s, me);
        for (const char* tail : {"", "-wal", "-shm"}) {
            const std::string f = db + tail;
            if (std::string(how) == "removed")
                std::filesystem::remove(f);
            else
                std::filesystem::rename(f, f + ".old");
        }
        EXPECT_FALSE(s->mark_used("p", n, me, error));
        EXPECT_NE(error.find("removed or replaced during the run"), std::string::npos) << error;
        ChipRecord r;
        r.time = "2026-12-26T00:00:00Z";
        EXPECT_FALSE(s->begin_record(r, error));
        s.reset();
        for (const char* tail : {"", "-wal", "-shm"}) std::filesystem::remove(db + tail + ".old");
    }
}

TEST(StoreNames, APasswordIsNeverShownNorTaken) {
    const struct {
        const char* where;
        const char* shown;
    } cases[] = {
        {"postgresql://station:secret@db.example/line1", "postgresql://station@db.example/line1"},
        {"postgres://u:p@h:5432/d?sslmode=require", "postgres://u@h:5432/d?sslmode=require"},
        {"postgresql:///line1?host=/run/pg&password=x&user=u",
         "postgresql:///line1?host=/run/pg&user=u"},
        {"postgresql:///line1?password=x", "postgresql:///line1"},
        // libpq decodes the parameter's name as well.
        {"postgresql:///line1?user=u&passw%6Frd=x", "postgresql:///line1?user=u"},
        {"postgresql:///line1?%70assword=x&user=u", "postgresql:///line1?user=u"},
        {"postgresql://h/d?sslkey=k.pem&sslpassword=x", "postgresql://h/d?sslkey=k.pem"},
        {"postgresql://u@h/d", "postgresql://u@h/d"},
        {"records.db", "records.db"},
    };
    for (const auto& c : cases) EXPECT_EQ(record_store_shown(c.where), c.shown) << c.where;
    std::string error;
    EXPECT_FALSE(RecordStore::open("postgresql://station:secret@127.0.0.1:1/line1", error));
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    EXPECT_NE(error.find("PGPASSWORD"), std::string::npos) << error;
}
} // namespace
