// pool and records: the record store's pools and the chips on record.
#include "cli/commands.h"
#include "cli/run.h"
#include "platform/error_line.h"
#include "records/exit_status.h"
#include "records/json.h"
#include "records/report.h"
#include "records/store.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

namespace {
// A column of the tables, as wide as width at least: a name of any length
// keeps the rest of its line.
std::string left(const std::string& s, size_t width) {
    return s.size() < width ? s + std::string(width - s.size(), ' ') : s;
}
std::string right(const std::string& s, size_t width) {
    return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

std::string shown_number(uint64_t n, const std::string& format) {
    SerialFormat f = SerialFormat::bin;
    parse_serial_format(format, f);
    return serial_text(n, f);
}

bool pool_name_ok(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

// A --start, --step or --end value: the error line, or empty.
std::string pool_number(const char* option, const std::string& text, uint64_t limit,
                        uint64_t& out) {
    if (!parse_serial_number(text, out))
        return std::string(option) + ": '" + text +
               "' is not a number (decimal, 0x hex, or a MAC address as 02:00:00:00:00:00)";
    if (out > limit)
        return std::string(option) + ": " + text + " is beyond what the pool can hold (at most " +
               std::to_string(limit) + ")";
    return "";
}

int pool_create(Run& run, RecordStore& store) {
    const CliOptions& o = run.opt;
    Pool p;
    p.name = o.files[1];
    p.format = serial_format_name(o.serial_layout.format);
    const uint64_t limit = std::min(pool_number_limit, serial_format_limit(o.serial_layout.format));
    std::string error = pool_number("--start", o.pool_start, limit, p.start);
    if (error.empty() && !o.pool_step.empty())
        error = pool_number("--step", o.pool_step, limit, p.step);
    if (error.empty() && p.step == 0) error = "--step: 0 would give every chip the same number";
    if (error.empty() && !o.pool_end.empty()) {
        uint64_t end = 0;
        error = pool_number("--end", o.pool_end, limit, end);
        if (error.empty() && end < p.start) error = "--end comes before --start";
        p.end = end;
    }
    if (!error.empty()) return cli_error(error);
    if (!store.pool_create(p, error)) return cli_error(error);
    if (!o.quiet)
        std::printf("pool %s: %s numbers from %s%s\n", p.name.c_str(), p.format.c_str(),
                    shown_number(p.start, p.format).c_str(),
                    p.end ? (" to " + shown_number(*p.end, p.format)).c_str() : ", no end");
    return exit_ok;
}

int pool_show(Run& run, RecordStore& store) {
    const CliOptions& o = run.opt;
    const std::string& name = o.files[1];
    PoolState st;
    std::string error;
    if (!store.pool_state(name, st, error))
        return cli_error(error.empty() ? "no pool " + name + " in " + store.name() : error);
    const Pool& p = st.pool;
    const auto num = [&](uint64_t n) { return shown_number(n, p.format); };
    if (o.json) {
        JsonWriter j = json_listing("pool");
        j.key("pool").string(p.name);
        j.key("format").string(p.format);
        j.key("start").integer(p.start);
        j.key("next").integer(p.next);
        j.key("step").integer(p.step);
        j.key("end").integer(p.end);
        j.key("used").integer(p.used);
        j.key("reserved").integer(st.reserved.size());
        j.key("given_back").integer(st.given_back.size());
        j.key("left").integer(st.left);
        j.key("reservations").begin_array();
        for (const Reservation& r : st.reserved) {
            j.begin_object();
            j.key("number").integer(r.number);
            j.key("station").string(r.holder.station);
            j.key("host").string(r.holder.host);
            j.key("process").string(r.holder.process);
            j.key("since").string(record_time(r.since));
            j.end_object();
        }
        j.end_array();
        j.end_object();
        std::fputs((j.text() + "\n").c_str(), stdout);
        return exit_ok;
    }
    std::string out = "pool " + p.name + " (" + p.format + ")\n";
    out += "  next      " + num(p.next) + "\n";
    out += "  step      " + std::to_string(p.step) + "\n";
    out += "  start     " + num(p.start) + "\n";
    out += "  end       " + (p.end ? num(*p.end) : std::string("none")) + "\n";
    out += "  used      " + std::to_string(p.used) + "\n";
    out += "  reserved  " + std::to_string(st.reserved.size()) + "\n";
    if (!st.given_back.empty())
        out += "  given back " + std::to_string(st.given_back.size()) +
               " (the next chips take them)\n";
    out += "  left      " + (st.left ? std::to_string(*st.left) : std::string("no end")) + "\n";
    for (const Reservation& r : st.reserved)
        out += "  reserved " + num(r.number) + " by " + r.holder.station + " (host " +
               r.holder.host + ", process " +
               r.holder.process.substr(0, r.holder.process.find(' ')) + ") since " +
               record_time(r.since) + "\n";
    std::fputs(printable_lines(out).c_str(), stdout);
    return exit_ok;
}

int pool_list(Run& run, RecordStore& store) {
    std::vector<std::string> names;
    std::string error;
    if (!store.pool_names(names, error)) return cli_error(error);
    JsonWriter j = json_listing("pool");
    j.key("pools").begin_array();
    std::string out;
    for (const std::string& name : names) {
        PoolState st;
        if (!store.pool_state(name, st, error)) return cli_error(error);
        const Pool& p = st.pool;
        const std::string left = st.left ? std::to_string(*st.left) + " left" : "no end";
        char line[256];
        std::snprintf(line, sizeof line, "%-20s %-4s next %-20s used %-8llu %s\n", name.c_str(),
                      p.format.c_str(), shown_number(p.next, p.format).c_str(),
                      static_cast<unsigned long long>(p.used), left.c_str());
        out += line;
        j.begin_object();
        j.key("pool").string(name);
        j.key("format").string(p.format);
        j.key("next").integer(p.next);
        j.key("used").integer(p.used);
        j.key("left").integer(st.left);
        j.end_object();
    }
    j.end_array();
    j.end_object();
    std::fputs(run.opt.json ? (j.text() + "\n").c_str() : printable_lines(out).c_str(), stdout);
    return exit_ok;
}

// 2026-12-26, 2026-12-26T08:00, 2026-12-26T08:00:00, each with or without Z:
// as the records hold it (UTC).
bool since_time(std::string text, std::string& out) {
    if (!text.empty() && text.back() == 'Z') text.pop_back();
    if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    if (text.size() != 10 && text.size() != 16 && text.size() != 19) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                            : text[i] != shape[i])
            return false;
    out = text + std::string("T00:00:00").substr(text.size() - 10) + "Z";
    return true;
}

std::string csv_field(const std::string& v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string q = "\"";
    for (char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string seconds_text(double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", s);
    return b;
}

struct Day {
    unsigned chips = 0, passed = 0;
};

int records_summary(const CliOptions& o, const std::vector<ChipRecord>& records) {
    std::map<std::pair<std::string, std::string>, Day> days; // (day, station)
    for (const ChipRecord& r : records) {
        Day& d = days[{r.time.substr(0, 10), r.station}];
        ++d.chips;
        if (r.exit_status == 0 && r.result != "running") ++d.passed;
    }
    const auto yield = [](const Day& d) { return d.chips ? 100.0 * d.passed / d.chips : 0.0; };
    std::string out;
    if (o.json) {
        JsonWriter j = json_listing("records");
        j.key("summary").begin_array();
        for (const auto& [key, d] : days) {
            j.begin_object();
            j.key("day").string(key.first);
            j.key("station").string(key.second);
            j.key("chips").integer(d.chips);
            j.key("passed").integer(d.passed);
            j.key("failed").integer(d.chips - d.passed);
            j.key("yield").real(yield(d));
            j.end_object();
        }
        j.end_array();
        j.end_object();
        out = j.text() + "\n";
    } else if (o.csv) {
        out = "day,station,chips,passed,failed,yield\n";
        for (const auto& [key, d] : days)
            out += key.first + "," + csv_field(key.second) + "," + std::to_string(d.chips) + "," +
                   std::to_string(d.passed) + "," + std::to_string(d.chips - d.passed) + "," +
                   seconds_text(yield(d)) + "\n";
    } else {
        const auto row = [](const std::string& day, const std::string& station,
                            const std::string& chips, const std::string& passed,
                            const std::string& failed, const std::string& yield_text) {
            return left(day, 10) + "  " + left(station, 20) + " " + right(chips, 7) + " " +
                   right(passed, 7) + " " + right(failed, 7) + " " + right(yield_text, 7) + "\n";
        };
        out = row("day", "station", "chips", "passed", "failed", "yield");
        for (const auto& [key, d] : days) {
            char y[32];
            std::snprintf(y, sizeof y, "%.1f%%", yield(d));
            out += row(key.first, key.second, std::to_string(d.chips), std::to_string(d.passed),
                       std::to_string(d.chips - d.passed), y);
        }
        out = printable_lines(out);
    }
    std::fputs(out.c_str(), stdout);
    return exit_ok;
}
} // namespace

int do_pool(Run& run) {
    std::string error;
    const std::string& what = run.opt.files[0];
    // A name mistyped for show or list must not pass for an empty store.
    const std::unique_ptr<RecordStore> store =
        RecordStore::open(run.opt.records, error, what == "create");
    if (!store) return cli_error(error);
    if (what == "create") {
        if (!pool_name_ok(run.opt.files[1]))
            return cli_error("pool create: '" + run.opt.files[1] +
                             "' is no pool name (1 to 64 letters, digits, '-', '_', '.')");
        return pool_create(run, *store);
    }
    return what == "show" ? pool_show(run, *store) : pool_list(run, *store);
}

int do_records(Run& run) {
    const CliOptions& o = run.opt;
    RecordFilter f;
    if (o.serial) {
        uint64_t n = 0;
        if (!parse_serial_number(o.serial_text, n))
            return cli_error("--serial: '" + o.serial_text +
                             "' is not a number (decimal, 0x hex, or a MAC address)");
        f.serial = n;
    }
    if (!o.since.empty() && !since_time(o.since, f.since))
        return cli_error("--since: '" + o.since +
                         "' is not a time (UTC: 2026-12-26, 2026-12-26T08:00 or "
                         "2026-12-26T08:00:00)");
    f.station = o.station;
    f.result = o.result_filter;
    std::string error;
    const std::unique_ptr<RecordStore> store = RecordStore::open(o.records, error, false);
    if (!store) return cli_error(error);
    std::vector<ChipRecord> records;
    if (!store->records(f, records, error)) return cli_error(error);
    if (o.summary) return records_summary(o, records);
    std::string out;
    if (o.json) {
        JsonWriter j = json_listing("records");
        j.key("records").begin_array();
        for (const ChipRecord& r : records) {
            j.begin_object();
            j.key("id").integer(r.id);
            j.key("time").string(r.time);
            j.key("station").string(r.station);
            j.key("socket").string(r.socket);
            j.key("operator").string(r.operator_name);
            j.key("job").string(r.job);
            j.key("command").string(r.command);
            j.key("type").string(r.type);
            j.key("marking").string(r.marking);
            j.key("org").integer(r.org);
            j.key("file").string(r.file);
            j.key("crc32").string(r.crc32);
            j.key("sha256").string(r.sha256);
            j.key("serial").integer(r.serial);
            j.key("serial_text").string(r.serial_text);
            j.key("pool").string(r.pool);
            j.key("result").string(r.result);
            j.key("exit_status").integer(r.exit_status);
            j.key("seconds").real(r.seconds);
            j.key("adapter_port").string(r.adapter_port);
            j.key("adapter_serial").string(r.adapter_serial);
            j.end_object();
        }
        j.end_array();
        j.end_object();
        out = j.text() + "\n";
    } else if (o.csv) {
        out = "id,time,station,socket,operator,job,command,type,marking,org,file,crc32,sha256,"
              "serial,pool,result,exit_status,seconds,adapter_port,adapter_serial\n";
        for (const ChipRecord& r : records) {
            const std::vector<std::string> fields = {std::to_string(r.id),
                                                     r.time,
                                                     r.station,
                                                     r.socket,
                                                     r.operator_name,
                                                     r.job,
                                                     r.command,
                                                     r.type,
                                                     r.marking,
                                                     std::to_string(r.org),
                                                     r.file,
                                                     r.crc32,
                                                     r.sha256,
                                                     r.serial_text,
                                                     r.pool,
                                                     r.result,
                                                     std::to_string(r.exit_status),
                                                     seconds_text(r.seconds),
                                                     r.adapter_port,
                                                     r.adapter_serial};
            for (size_t k = 0; k < fields.size(); ++k) out += (k ? "," : "") + csv_field(fields[k]);
            out += "\n";
        }
    } else {
        const auto row = [](const std::string& time, const std::string& station,
                            const std::string& command, const std::string& type,
                            const std::string& serial, const std::string& result,
                            const std::string& seconds, const std::string& file) {
            return left(time, 20) + "  " + left(station, 12) + " " + left(command, 6) + " " +
                   left(type, 6) + " " + left(serial, 17) + " " + left(result, 12) + " " +
                   right(seconds, 7) + "  " + file + "\n";
        };
        out = row("time", "station", "command", "type", "serial", "result", "seconds", "file");
        for (const ChipRecord& r : records)
            out += row(r.time, r.station, r.command, r.type,
                       r.serial_text.empty() ? "-" : r.serial_text, r.result,
                       seconds_text(r.seconds), r.file);
        out = printable_lines(out);
    }
    std::fputs(out.c_str(), stdout);
    return exit_ok;
}
