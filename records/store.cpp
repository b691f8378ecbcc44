#include "records/store.h"
#include "records/sql_link.h"
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {
// Each step takes the schema one version up; a store is made by running
// them all. A step is never changed once released: a new one is added.
// Made for each store: the two backends differ in their id column.
std::vector<std::vector<std::string>> schema_steps(const SqlDialect& d) {
    return {
        {
            "CREATE TABLE pools (name TEXT PRIMARY KEY, start_number BIGINT NOT NULL, "
            "next_number BIGINT NOT NULL, step BIGINT NOT NULL, end_number BIGINT, "
            "format TEXT NOT NULL, used BIGINT NOT NULL)",
            // state: 'reserved' by a run, or 'free' (given back, for the next chip).
            "CREATE TABLE reservations (pool TEXT NOT NULL REFERENCES pools (name), "
            "number BIGINT NOT NULL, state TEXT NOT NULL, station TEXT, host TEXT, "
            "process TEXT, since BIGINT, lease_until BIGINT, PRIMARY KEY (pool, number))",
            std::string("CREATE TABLE records (id ") + d.id_column +
                ", time TEXT NOT NULL, station TEXT, socket TEXT, operator TEXT, job TEXT, "
                "command TEXT, type TEXT, marking TEXT, org INTEGER, file TEXT, crc32 TEXT, "
                "sha256 TEXT, serial BIGINT, serial_text TEXT, pool TEXT, result TEXT, "
                "exit_status INTEGER, seconds DOUBLE PRECISION, adapter_port TEXT, "
                "adapter_serial TEXT)",
            "CREATE INDEX records_by_serial ON records (serial)",
            "CREATE INDEX records_by_time ON records (time)",
        },
    };
}
constexpr int64_t schema_version() { return 1; }

SqlValue text(const std::string& s) { return s; }
SqlValue text_or_null(const std::string& s) { return s.empty() ? SqlValue{} : SqlValue{s}; }
SqlValue number(uint64_t n) { return int64_t(n); }

bool to_u64(const std::optional<std::string>& v, uint64_t& out) {
    if (!v) return false;
    // A signed column: a negative value is no number of ours.
    const char* end = v->data() + v->size();
    return std::from_chars(v->data(), end, out).ptr == end;
}
uint64_t u64(const std::optional<std::string>& v) {
    uint64_t n = 0;
    return to_u64(v, n) ? n : 0;
}
int64_t i64(const std::optional<std::string>& v) {
    int64_t n = 0;
    if (v) std::from_chars(v->data(), v->data() + v->size(), n);
    return n;
}
std::string str(const std::optional<std::string>& v) { return v.value_or(""); }

// A transaction that is rolled back unless committed.
class Transaction {
  public:
    Transaction(SqlLink& link, std::string& error) : link_(link) {
        ok_ = link_.exec(link_.dialect().begin_write, {}, nullptr, error);
    }
    ~Transaction() {
        if (ok_ && !done_) {
            std::string ignored;
            link_.exec("ROLLBACK", {}, nullptr, ignored);
        }
    }
    bool ok() const { return ok_; }
    bool commit(std::string& error) {
        done_ = true;
        if (link_.exec("COMMIT", {}, nullptr, error)) return true;
        std::string ignored;
        link_.exec("ROLLBACK", {}, nullptr, ignored);
        return false;
    }

  private:
    SqlLink& link_;
    bool ok_ = false, done_ = false;
};

std::string process_start(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The start time is field 22; the name before it, in parentheses, may hold spaces.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int k = 3; k <= 22 && fields >> field; ++k)
        if (k == 22) return field;
    return "";
}

// This boot of this machine: a process's number and start time mean
// something only within it.
std::string boot_id() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    in >> id;
    return id;
}

int64_t store_now(SqlLink& link, std::string& error, bool& ok) {
    std::vector<SqlRow> rows;
    ok = link.exec((std::string("SELECT ") + link.dialect().now_seconds).c_str(), {}, &rows,
                   error) &&
         !rows.empty() && !rows[0].empty();
    return ok ? i64(rows[0][0]) : 0;
}

// A pool's number $2 given back: free for the next chip, held by no one.
constexpr const char* free_number =
    "UPDATE reservations SET state = 'free', station = NULL, host = NULL, process = NULL, "
    "since = NULL, lease_until = NULL WHERE pool = $1 AND number = $2";

constexpr const char* record_columns =
    "time, station, socket, operator, job, command, type, marking, org, file, crc32, sha256, "
    "serial, serial_text, pool, result, exit_status, seconds, adapter_port, adapter_serial";

std::vector<SqlValue> record_values(const ChipRecord& r) {
    SqlValue serial;
    if (r.serial && *r.serial <= pool_number_limit) serial = number(*r.serial);
    return {text(r.time),
            text_or_null(r.station),
            text_or_null(r.socket),
            text_or_null(r.operator_name),
            text_or_null(r.job),
            text_or_null(r.command),
            text_or_null(r.type),
            text_or_null(r.marking),
            int64_t(r.org),
            text_or_null(r.file),
            text_or_null(r.crc32),
            text_or_null(r.sha256),
            serial,
            text_or_null(r.serial_text),
            text_or_null(r.pool),
            text(r.result),
            int64_t(r.exit_status),
            r.seconds,
            text_or_null(r.adapter_port),
            text_or_null(r.adapter_serial)};
}
} // namespace

namespace {
// The name of the URI parameter from at on, %XX decoded.
std::string uri_key(const std::string& s, size_t at) {
    std::string key;
    for (; at < s.size() && s[at] != '=' && s[at] != '&'; ++at) {
        unsigned v = 0;
        if (s[at] == '%' && at + 2 < s.size() &&
            std::from_chars(s.data() + at + 1, s.data() + at + 3, v, 16).ptr == s.data() + at + 3) {
            key += char(v);
            at += 2;
        } else {
            key += s[at];
        }
    }
    return key;
}
} // namespace

bool record_store_is_server(const std::string& where) {
    return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

std::string record_store_shown(const std::string& where) {
    if (!record_store_is_server(where)) return where;
    std::string s = where;
    // user:password@ in the authority.
    const size_t scheme = s.find("://") + 3;
    const size_t slash = s.find_first_of("/?", scheme);
    const size_t at = s.rfind('@', slash == std::string::npos ? s.size() : slash);
    if (at != std::string::npos && at >= scheme) {
        const size_t colon = s.find(':', scheme);
        if (colon != std::string::npos && colon < at) s.erase(colon, at - colon);
    }
    // password=... among the parameters, its name percent-encoded or not (libpq decodes it).
    for (size_t q = s.find('?'); q != std::string::npos;) {
        const size_t start = q + 1;
        const size_t amp = s.find('&', start);
        // sslpassword unlocks the client's key: a secret as much.
        if (const std::string key = uri_key(s, start); key == "password" || key == "sslpassword") {
            s.erase(start, amp == std::string::npos ? std::string::npos : amp - start + 1);
            if (s.back() == '&' || s.back() == '?') s.pop_back();
            q = s.size() > start ? start - 1 : std::string::npos;
            continue;
        }
        q = amp;
    }
    return s;
}

std::string host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
    return name;
}

Holder this_run(const std::string& station) {
    const long pid = long(getpid());
    std::string process = std::to_string(pid) + " " + process_start(pid);
    if (const std::string boot = boot_id(); !boot.empty()) process += " " + boot;
    return {station, host_name(), process};
}

bool holder_gone(const Holder& h) {
    if (h.host != host_name()) return false;
    std::istringstream fields(h.process);
    std::string pid_text, start_then, boot;
    fields >> pid_text >> start_then >> boot;
    // Boards cloned from one card share a host name: a process of another
    // boot may be another machine's, alive. Its lease tells.
    if (!boot.empty() && boot != boot_id()) return false;
    long pid = 0;
    if (std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid).ec !=
            std::errc{} ||
        pid <= 0)
        return false;
    // The same number may have come back to another process since: the start time tells.
    const std::string start = process_start(pid);
    return start.empty() || start != start_then;
}

bool reservation_lapsed(const Reservation& r, int64_t now) {
    return holder_gone(r.holder) || r.lease_until <= now;
}

std::string record_time(int64_t seconds) {
    const std::time_t t = std::time_t(seconds);
    struct tm utc;
    if (!gmtime_r(&t, &utc)) return "1970-01-01T00:00:00Z";
    char s[32];
    std::strftime(s, sizeof s, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return s;
}

RecordStore::RecordStore(std::unique_ptr<SqlLink> link, std::string shown)
    : link_(std::move(link)), shown_(std::move(shown)) {}
RecordStore::~RecordStore() = default;

bool RecordStore::failed(std::string& error) const {
    error = "the record store " + shown_ + ": " + error;
    return false;
}

std::unique_ptr<RecordStore> RecordStore::open(const std::string& where, std::string& error,
                                               bool create) {
    const std::string shown = record_store_shown(where);
    std::unique_ptr<SqlLink> link;
    if (record_store_is_server(where)) {
        // On the command line a password is there for every user of the machine to read.
        if (shown != where) {
            error = "--records: " + shown +
                    ": a password does not go in the URI; give it in PGPASSWORD or ~/.pgpass";
            return nullptr;
        }
        link = postgres_link(where, shown, error);
    } else {
        link = sqlite_link(where, error, create);
    }
    if (!link) return nullptr;
    std::unique_ptr<RecordStore> store(new RecordStore(std::move(link), shown));
    if (!store->schema(error)) return nullptr;
    return store;
}

bool RecordStore::schema(std::string& error) {
    const auto read_version = [&](int64_t& version, std::string& why) {
        std::vector<SqlRow> rows;
        if (!link_->exec("SELECT version FROM wirelark_schema", {}, &rows, why)) return false;
        version = rows.empty() ? 0 : i64(rows[0][0]);
        return true;
    };
    int64_t version = 0;
    std::string why;
    // Most opens find it as it should be, and take no lock.
    if (read_version(version, why) && version == schema_version()) return true;
    const auto fail = [&](const std::string& what) {
        error = what;
        return failed(error);
    };
    Transaction t(*link_, why);
    if (!t.ok()) return fail(why);
    const SqlDialect& d = link_->dialect();
    if (d.schema_lock && !link_->exec(d.schema_lock, {}, nullptr, why)) return fail(why);
    if (!link_->exec("CREATE TABLE IF NOT EXISTS wirelark_schema (version BIGINT NOT NULL)", {},
                     nullptr, why) ||
        !read_version(version, why))
        return fail(why);
    if (version > schema_version())
        return fail("made by a newer wirelark (schema version " + std::to_string(version) +
                    "; this one knows up to " + std::to_string(schema_version()) + ")");
    const auto steps = schema_steps(d);
    for (int64_t v = version; v < schema_version(); ++v)
        for (const std::string& sql : steps[size_t(v)])
            if (!link_->exec(sql.c_str(), {}, nullptr, why)) return fail(why);
    if (version != schema_version() &&
        !link_->exec(version == 0 ? "INSERT INTO wirelark_schema (version) VALUES ($1)"
                                  : "UPDATE wirelark_schema SET version = $1",
                     {schema_version()}, nullptr, why))
        return fail(why);
    return t.commit(why) || fail(why);
}

bool RecordStore::begin_record(ChipRecord& r, std::string& error) {
    std::lock_guard lock(mutex_);
    const std::string sql = std::string("INSERT INTO records (") + record_columns +
                            ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, "
                            "$14, $15, $16, $17, $18, $19, $20) RETURNING id";
    std::vector<SqlRow> rows;
    if (!link_->exec(sql.c_str(), record_values(r), &rows, error) || rows.empty()) {
        if (error.empty()) error = "no record id came back";
        return failed(error);
    }
    r.id = i64(rows[0][0]);
    return true;
}

bool RecordStore::end_record(const ChipRecord& r, std::string& error) {
    std::lock_guard lock(mutex_);
    std::vector<SqlValue> values = record_values(r);
    values.emplace_back(r.id);
    std::vector<SqlRow> rows;
    if (!link_->exec("UPDATE records SET time = $1, station = $2, socket = $3, operator = $4, "
                     "job = $5, command = $6, type = $7, marking = $8, org = $9, file = $10, "
                     "crc32 = $11, sha256 = $12, serial = $13, serial_text = $14, pool = $15, "
                     "result = $16, exit_status = $17, seconds = $18, adapter_port = $19, "
                     "adapter_serial = $20 WHERE id = $21 RETURNING id",
                     values, &rows, error) ||
        rows.empty()) {
        if (error.empty()) error = "its record " + std::to_string(r.id) + " is gone";
        return failed(error);
    }
    return true;
}

bool RecordStore::records(const RecordFilter& f, std::vector<ChipRecord>& out, std::string& error) {
    std::lock_guard lock(mutex_);
    SqlValue serial;
    if (f.serial) serial = number(*f.serial);
    std::vector<SqlRow> rows;
    const std::string sql =
        std::string("SELECT id, ") + record_columns +
        " FROM records WHERE (CAST($1 AS BIGINT) IS NULL OR serial = CAST($1 AS BIGINT)) "
        "AND (CAST($2 AS TEXT) IS NULL OR time >= CAST($2 AS TEXT)) "
        "AND (CAST($3 AS TEXT) IS NULL OR station = CAST($3 AS TEXT)) "
        "AND (CAST($4 AS TEXT) IS NULL OR result = CAST($4 AS TEXT)) ORDER BY time, id";
    if (!link_->exec(
            sql.c_str(),
            {serial, text_or_null(f.since), text_or_null(f.station), text_or_null(f.result)}, &rows,
            error))
        return failed(error);
    out.clear();
    for (const SqlRow& row : rows) {
        if (row.size() < 21) continue;
        ChipRecord r;
        r.id = i64(row[0]);
        r.time = str(row[1]);
        r.station = str(row[2]);
        r.socket = str(row[3]);
        r.operator_name = str(row[4]);
        r.job = str(row[5]);
        r.command = str(row[6]);
        r.type = str(row[7]);
        r.marking = str(row[8]);
        r.org = unsigned(i64(row[9]));
        r.file = str(row[10]);
        r.crc32 = str(row[11]);
        r.sha256 = str(row[12]);
        if (uint64_t n = 0; to_u64(row[13], n)) r.serial = n;
        r.serial_text = str(row[14]);
        r.pool = str(row[15]);
        r.result = str(row[16]);
        r.exit_status = int(i64(row[17]));
        r.seconds = row[18] ? std::strtod(row[18]->c_str(), nullptr) : 0;
        r.adapter_port = str(row[19]);
        r.adapter_serial = str(row[20]);
        out.push_back(std::move(r));
    }
    return true;
}

bool RecordStore::pool_create(const Pool& p, std::string& error) {
    std::lock_guard lock(mutex_);
    Transaction t(*link_, error);
    std::vector<SqlRow> rows;
    if (t.ok() &&
        link_->exec("SELECT name FROM pools WHERE name = $1", {text(p.name)}, &rows, error) &&
        !rows.empty()) {
        error = "pool " + p.name + " exists already in " + shown_;
        return false;
    }
    SqlValue end;
    if (p.end) end = number(*p.end);
    if (!t.ok() ||
        !link_->exec(
            "INSERT INTO pools (name, start_number, next_number, step, end_number, "
            "format, used) VALUES ($1, $2, $3, $4, $5, $6, 0)",
            {text(p.name), number(p.start), number(p.start), number(p.step), end, text(p.format)},
            nullptr, error) ||
        !t.commit(error))
        return failed(error);
    return true;
}

namespace {
// The pool's row, within a transaction when for_update is given.
bool read_pool(SqlLink& link, const std::string& name, const char* for_update, Pool& p, bool& found,
               std::string& error) {
    std::vector<SqlRow> rows;
    const std::string sql = std::string("SELECT start_number, next_number, step, end_number, "
                                        "format, used FROM pools WHERE name = $1") +
                            for_update;
    if (!link.exec(sql.c_str(), {text(name)}, &rows, error)) return false;
    found = !rows.empty() && rows[0].size() >= 6;
    if (!found) return true;
    const SqlRow& r = rows[0];
    p.name = name;
    p.start = u64(r[0]);
    p.next = u64(r[1]);
    p.step = u64(r[2]);
    p.end.reset();
    if (r[3]) p.end = u64(r[3]);
    p.format = str(r[4]);
    p.used = u64(r[5]);
    return true;
}

bool read_reservations(SqlLink& link, const std::string& pool, std::vector<Reservation>& reserved,
                       std::vector<uint64_t>& given_back, std::string& error) {
    std::vector<SqlRow> rows;
    if (!link.exec("SELECT number, state, station, host, process, since, lease_until FROM "
                   "reservations WHERE pool = $1 ORDER BY number",
                   {text(pool)}, &rows, error))
        return false;
    reserved.clear();
    given_back.clear();
    for (const SqlRow& r : rows) {
        if (r.size() < 7) continue;
        if (str(r[1]) == "free") {
            given_back.push_back(u64(r[0]));
            continue;
        }
        reserved.push_back({u64(r[0]), {str(r[2]), str(r[3]), str(r[4])}, i64(r[5]), i64(r[6])});
    }
    return true;
}

} // namespace

// The pool's last number: its end, or what its format and the store can hold
// (the number after it still a number of the store).
uint64_t pool_last(const Pool& p) {
    uint64_t last = p.format == "mac" ? (uint64_t(1) << 48) - 1 : pool_number_limit - p.step;
    if (last > pool_number_limit - p.step) last = pool_number_limit - p.step;
    if (p.end && *p.end < last) last = *p.end;
    return last;
}

bool RecordStore::pool_state(const std::string& name, PoolState& out, std::string& error) {
    std::lock_guard lock(mutex_);
    error.clear();
    bool found = false;
    if (!read_pool(*link_, name, "", out.pool, found, error) ||
        (found && !read_reservations(*link_, name, out.reserved, out.given_back, error)))
        return failed(error);
    if (!found) return false;
    const Pool& p = out.pool;
    out.left.reset();
    if (p.end) {
        const uint64_t last = pool_last(p);
        const uint64_t ahead = p.next > last ? 0 : (last - p.next) / p.step + 1;
        out.left = ahead + out.given_back.size();
    }
    return true;
}

bool RecordStore::pool_names(std::vector<std::string>& out, std::string& error) {
    std::lock_guard lock(mutex_);
    std::vector<SqlRow> rows;
    if (!link_->exec("SELECT name FROM pools ORDER BY name", {}, &rows, error))
        return failed(error);
    out.clear();
    for (const SqlRow& r : rows) out.push_back(str(r.at(0)));
    return true;
}

Reserved RecordStore::reserve(const std::string& name, const Holder& holder, uint64_t& number_out,
                              std::string& error) {
    std::lock_guard lock(mutex_);
    const auto fail = [&] {
        failed(error);
        return Reserved::failed;
    };
    Transaction t(*link_, error);
    if (!t.ok()) return fail();
    Pool p;
    bool found = false;
    if (!read_pool(*link_, name, link_->dialect().for_update, p, found, error)) return fail();
    if (!found) {
        error = "no pool " + name + " in " + shown_ + " (wirelark pool create makes it)";
        return Reserved::failed;
    }
    bool ok = false;
    const int64_t now = store_now(*link_, error, ok);
    if (!ok) return fail();
    std::vector<Reservation> reserved;
    std::vector<uint64_t> given_back;
    if (!read_reservations(*link_, name, reserved, given_back, error)) return fail();
    // A run known gone gives its number back: its process on this host, or a
    // lease that ran out for one on another.
    for (const Reservation& r : reserved)
        if (reservation_lapsed(r, now)) {
            if (!link_->exec(free_number, {text(name), number(r.number)}, nullptr, error))
                return fail();
            given_back.push_back(r.number);
        }
    uint64_t n = 0;
    std::vector<SqlValue> holder_values = {text(holder.station), text(holder.host),
                                           text(holder.process), int64_t(now),
                                           int64_t(now + lease_seconds_)};
    if (!given_back.empty()) {
        n = *std::min_element(given_back.begin(), given_back.end());
        std::vector<SqlValue> v = holder_values;
        v.push_back(text(name));
        v.push_back(number(n));
        if (!link_->exec("UPDATE reservations SET state = 'reserved', station = $1, host = $2, "
                         "process = $3, since = $4, lease_until = $5 WHERE pool = $6 AND "
                         "number = $7",
                         v, nullptr, error))
            return fail();
    } else {
        if (p.next > pool_last(p)) {
            // What was given back above stays given back.
            if (!t.commit(error)) return fail();
            error = "pool " + name + " is used up";
            return Reserved::used_up;
        }
        n = p.next;
        std::vector<SqlValue> v = {text(name), number(n)};
        v.insert(v.end(), holder_values.begin(), holder_values.end());
        if (!link_->exec("INSERT INTO reservations (pool, number, state, station, host, process, "
                         "since, lease_until) VALUES ($1, $2, 'reserved', $3, $4, $5, $6, $7)",
                         v, nullptr, error) ||
            !link_->exec("UPDATE pools SET next_number = $1 WHERE name = $2",
                         {number(n + p.step), text(name)}, nullptr, error))
            return fail();
    }
    if (!t.commit(error)) return fail();
    number_out = n;
    return Reserved::number;
}

bool RecordStore::mark_used(const std::string& name, uint64_t n, const Holder& h,
                            std::string& error, bool* not_ours) {
    std::lock_guard lock(mutex_);
    if (not_ours) *not_ours = false;
    Transaction t(*link_, error);
    if (!t.ok()) return failed(error);
    std::vector<SqlRow> rows;
    if (!link_->exec("DELETE FROM reservations WHERE pool = $1 AND number = $2 AND state = "
                     "'reserved' AND host = $3 AND process = $4 RETURNING number",
                     {text(name), number(n), text(h.host), text(h.process)}, &rows, error))
        return failed(error);
    if (rows.empty()) {
        if (not_ours) *not_ours = true;
        error = "the reservation of " + std::to_string(n) + " in pool " + name +
                " is no longer this run's";
        return false;
    }
    if (!link_->exec("UPDATE pools SET used = used + 1 WHERE name = $1", {text(name)}, nullptr,
                     error) ||
        !t.commit(error))
        return failed(error);
    return true;
}

bool RecordStore::give_back(const std::string& name, uint64_t n, const Holder& h,
                            std::string& error) {
    std::lock_guard lock(mutex_);
    const std::string sql =
        std::string(free_number) + " AND state = 'reserved' AND host = $3 AND process = $4";
    if (!link_->exec(sql.c_str(), {text(name), number(n), text(h.host), text(h.process)}, nullptr,
                     error))
        return failed(error);
    return true;
}
