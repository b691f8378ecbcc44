// pool and records on an SQLite store: what pool create refuses, and the
// records as a table, CSV and JSON, chosen by serial, time, station, result.
#include "records/store.h"
#include "tests/support/command_line_run.h"
#include "tests/support/scratch_dir.h"
#include <filesystem>
#include <gtest/gtest.h>

namespace {
struct StoreCommands : ::testing::Test {
    ScratchDir scratch{"store-cli"};
    std::string db = (scratch.path / "line.db").string();

    CliResult run(std::vector<std::string> args) {
        args.push_back("--records=" + db);
        return run_cli(std::move(args));
    }
};

TEST_F(StoreCommands, PoolCreateRefusesWhatCannotBeAPool) {
    // Only looked at, a store that is not there is not made: a name mistyped
    // must not read as a store with no records.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"records"},
                                                 {"records", "--summary"},
                                                 {"pool", "list"},
                                                 {"pool", "show", "p"}}) {
        SCOPED_TRACE(args.back());
        const CliResult r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "wirelark: the record store " + db +
                             " does not exist (pool create, or a chip command with --records, "
                             "makes it)\n");
        EXPECT_FALSE(std::filesystem::exists(db));
    }
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"pool", "create", "p"}, "pool create needs --start=N"},
        {{"pool", "create", "p", "--start=x"}, "--start: 'x' is not a number"},
        {{"pool", "create", "p", "--start=5", "--end=4"}, "--end comes before --start"},
        {{"pool", "create", "p", "--start=5", "--step=0"}, "0 would give every chip the same"},
        {{"pool", "create", "p", "--start=9223372036854775808"}, "beyond what the pool can hold"},
        {{"pool", "create", "p", "--start=0x1000000000000", "--serial-format=mac"},
         "beyond what the pool can hold"},
        {{"pool", "create", "a b", "--start=1"}, "'a b' is no pool name"},
        {{"pool", "create", "p';--", "--start=1"}, "is no pool name"},
        {{"pool", "show"}, "pool show needs the pool's NAME"},
        {{"pool", "show", "p", "--start=1"}, "go with pool create"},
        {{"pool", "drop", "p"}, "'drop' is none of create, show and list"},
        {{"pool", "show", "nowhere"}, "no pool nowhere in"},
        {{"records", "--since=yesterday"}, "--since: 'yesterday' is not a time"},
        {{"records", "--json", "--csv"}, "--json and --csv exclude each other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const CliResult r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(run_cli({"pool", "list"}).status, 2) << "no store named";
    const CliResult made = run({"pool", "create", "p", "--start=0x10", "--end=0x1F", "--step=3"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "pool p: bin numbers from 16 to 31\n");
    EXPECT_EQ(run({"pool", "create", "p", "--start=1"}).status, 2);
    const CliResult list = run({"pool", "list"});
    EXPECT_EQ(list.out.substr(0, 33), "p                    bin  next 16") << list.out;
    EXPECT_NE(list.out.find("6 left"), std::string::npos) << list.out; // 16, 19 ... 31
}

TEST_F(StoreCommands, RecordsAreChosenAndShownEachWay) {
    {
        std::string error;
        auto store = RecordStore::open(db, error);
        ASSERT_TRUE(store) << error;
        const struct {
            const char* time;
            const char* station;
            uint64_t serial;
            const char* result;
        } rows[] = {{"2026-12-25T23:59:59Z", "a", 1, "ok"},
                    {"2026-12-26T00:00:00Z", "b, east", 2, "mismatch"},
                    {"2026-12-26T08:00:00Z", "a", 3, "ok"}};
        for (const auto& row : rows) {
            ChipRecord r;
            r.time = row.time;
            r.station = row.station;
            r.command = "write";
            r.serial = row.serial;
            r.serial_text = std::to_string(row.serial);
            r.file = "say \"hi\".bin";
            ASSERT_TRUE(store->begin_record(r, error)) << error;
            r.result = row.result;
            r.exit_status = r.result == "ok" ? 0 : 1;
            ASSERT_TRUE(store->end_record(r, error)) << error;
        }
    }
    const struct {
        std::vector<std::string> args;
        size_t rows;
    } cases[] = {
        {{"records", "--csv"}, 3},
        {{"records", "--csv", "--since=2026-12-26"}, 2},
        {{"records", "--csv", "--since=2026-12-26T08:00"}, 1},
        {{"records", "--csv", "--since=2026-12-26T00:00:01Z"}, 1},
        {{"records", "--csv", "--station=a"}, 2},
        {{"records", "--csv", "--result=mismatch"}, 1},
        {{"records", "--csv", "--serial=3"}, 1},
        {{"records", "--csv", "--serial=0x3", "--station=b, east"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CliResult r = run(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(size_t(std::count(r.out.begin(), r.out.end(), '\n')), c.rows + 1) << r.out;
    }
    // A comma or a quote in a field keeps the line's columns.
    const CliResult csv = run({"records", "--csv", "--result=mismatch"});
    EXPECT_NE(csv.out.find(",\"b, east\",,,,write,,,16,\"say \"\"hi\"\".bin\",,,2,,mismatch,1,"),
              std::string::npos)
        << csv.out;
    const CliResult json = run({"records", "--json", "--serial=1"});
    EXPECT_NE(json.out.find("\"records\":[{\"id\":1,\"time\":\"2026-12-25T23:59:59Z\",\"station\":"
                            "\"a\","),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"serial\":1,"), std::string::npos) << json.out;
    const CliResult summary = run({"records", "--summary", "--csv"});
    EXPECT_EQ(summary.out, "day,station,chips,passed,failed,yield\n"
                           "2026-12-25,a,1,1,0,100.00\n"
                           "2026-12-26,a,1,1,0,100.00\n"
                           "2026-12-26,\"b, east\",1,0,1,0.00\n");
}
// A station or a file name of any length keeps its line whole, and the
// columns after it.
TEST_F(StoreCommands, LongNamesKeepTheirLines) {
    const std::string station(300, 's'), file = std::string(600, 'f') + ".bin";
    {
        std::string error;
        auto store = RecordStore::open(db, error);
        ASSERT_TRUE(store) << error;
        for (int k = 0; k < 2; ++k) {
            ChipRecord r;
            r.time = "2026-12-26T08:00:0" + std::to_string(k) + "Z";
            r.station = station;
            r.command = "write";
            r.type = "93C46";
            r.file = file;
            ASSERT_TRUE(store->begin_record(r, error)) << error;
            r.result = "ok";
            ASSERT_TRUE(store->end_record(r, error)) << error;
        }
    }
    const CliResult table = run({"records"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out.substr(table.out.find('\n') + 1),
              "2026-12-26T08:00:00Z  " + station +
                  " write  93C46  -                 ok              0.00  " + file +
                  "\n2026-12-26T08:00:01Z  " + station +
                  " write  93C46  -                 ok              0.00  " + file + "\n");
    const CliResult summary = run({"records", "--summary"});
    EXPECT_EQ(summary.out.substr(summary.out.find('\n') + 1),
              "2026-12-26  " + station + "       2       2       0  100.0%\n");
}
} // namespace
