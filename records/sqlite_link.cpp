// The record store in a file: SQLite.
#include "platform/files.h"
#include "records/sql_link.h"
#include <cerrno>
#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {
// Several stations on one file wait for each other's transactions this long.
constexpr int busy_ms = 30000;

const SqlDialect sqlite_dialect = {
    // IMMEDIATE: the write lock at the start, so that two transactions never
    // both read a pool and then find they cannot write it.
    "BEGIN IMMEDIATE", "", "CAST(strftime('%s', 'now') AS INTEGER)", "INTEGER PRIMARY KEY", nullptr,
};

class SqliteLink final : public SqlLink {
  public:
    explicit SqliteLink(sqlite3* db) : db_(db) {}
    ~SqliteLink() override { sqlite3_close_v2(db_); }
    const SqlDialect& dialect() const override { return sqlite_dialect; }

    bool exec(const char* sql, const std::vector<SqlValue>& values, std::vector<SqlRow>* rows,
              std::string& error) override {
        // Removed or replaced while open, it takes writes that no later run
        // finds: the store is lost, not a success.
        int moved = 0;
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
            moved) {
            error = "its file was removed or replaced during the run";
            return false;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) return fail(error, st);
        // $1 ... by name: a number may stand more than once, in any order.
        for (size_t k = 0; k < values.size(); ++k) {
            const int at = sqlite3_bind_parameter_index(st, ("$" + std::to_string(k + 1)).c_str());
            if (at == 0) continue;
            const SqlValue& v = values[k];
            int rc = SQLITE_OK;
            if (const auto* s = std::get_if<std::string>(&v))
                rc = sqlite3_bind_text(st, at, s->data(), int(s->size()), SQLITE_TRANSIENT);
            else if (const auto* i = std::get_if<int64_t>(&v))
                rc = sqlite3_bind_int64(st, at, *i);
            else if (const auto* d = std::get_if<double>(&v))
                rc = sqlite3_bind_double(st, at, *d);
            else
                rc = sqlite3_bind_null(st, at);
            if (rc != SQLITE_OK) return fail(error, st);
        }
        if (rows) rows->clear();
        for (;;) {
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return fail(error, st);
            if (!rows) continue;
            SqlRow row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                if (t)
                    row.emplace_back(std::string(reinterpret_cast<const char*>(t),
                                                 size_t(sqlite3_column_bytes(st, c))));
                else
                    row.emplace_back(std::nullopt);
            }
            rows->push_back(std::move(row));
        }
        sqlite3_finalize(st);
        return true;
    }

  private:
    bool fail(std::string& error, sqlite3_stmt* st) {
        error = sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        return false;
    }
    sqlite3* db_;
};
} // namespace

std::unique_ptr<SqlLink> sqlite_link(const std::string& path, std::string& error, bool create) {
    const std::string name = "the record store " + path;
    // SQLite follows links itself: another user's link in a shared folder is
    // refused here as for every file the program names, and its target opened.
    std::string target;
    if (!resolve_target(path.c_str(), target)) {
        error = "cannot open " + name + ": " + file_error_text(errno);
        return nullptr;
    }
    // A FIFO or a device named by a slip is never opened as a database.
    struct stat st;
    if (!create && stat(target.c_str(), &st) != 0 && errno == ENOENT) {
        error = name + " does not exist (pool create, or a chip command with --records, makes it)";
        return nullptr;
    }
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = name + " is not a regular file";
        return nullptr;
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(target.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                       SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                                   nullptr);
    if (rc != SQLITE_OK) {
        error = "cannot open " + name + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return nullptr;
    }
    // Opened read-only by SQLite itself when the file is: refused now, not at the first chip.
    if (sqlite3_db_readonly(db, "main") == 1) {
        error = name + " is read-only";
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busy_ms);
    sqlite3_extended_result_codes(db, 1);
    auto link = std::make_unique<SqliteLink>(db);
    std::vector<SqlRow> rows;
    // WAL: readers do not wait for the writer; a file that is no database fails here.
    // The switch to WAL answers "locked" at once, without the busy handler,
    // while another station makes the same switch on a new file: asked again.
    bool wal = link->exec("PRAGMA journal_mode = WAL", {}, &rows, error);
    for (int waited = 0; !wal && (sqlite3_errcode(db) & 0xff) == SQLITE_BUSY && waited < busy_ms;
         waited += 5) {
        sqlite3_sleep(5);
        wal = link->exec("PRAGMA journal_mode = WAL", {}, &rows, error);
    }
    if (!wal || !link->exec("PRAGMA foreign_keys = ON", {}, nullptr, error)) {
        error = name + ": " + error;
        return nullptr;
    }
    return link;
}
