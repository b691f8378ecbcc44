#pragma once
// The record store's two backends behind one narrow seam: a statement with
// its values bound as parameters ($1, $2 ...), rows back as text. The store
// writes its SQL once for both; only what differs between them is asked here.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

using SqlValue = std::variant<std::monostate, std::string, int64_t, double>; // monostate: NULL
using SqlRow = std::vector<std::optional<std::string>>;                      // nullopt: NULL

struct SqlDialect {
    const char* begin_write; // a transaction that takes the write lock at once
    const char* for_update;  // after a SELECT whose rows the transaction will change
    const char* now_seconds; // the store's clock, seconds since the epoch
    const char* id_column;   // a column of ids the store counts up
    const char* schema_lock; // taken inside the schema's transaction, or nullptr
};

class SqlLink {
  public:
    virtual ~SqlLink() = default;
    virtual const SqlDialect& dialect() const = 0;
    // One statement; the values go in as parameters, never into the text.
    // rows, when given, receives what it returns. false with error.
    virtual bool exec(const char* sql, const std::vector<SqlValue>& values,
                      std::vector<SqlRow>* rows, std::string& error) = 0;
};

// A file: an SQLite database, made when missing if create. nullptr with error.
std::unique_ptr<SqlLink> sqlite_link(const std::string& path, std::string& error,
                                     bool create = true);
// postgresql://...: a server through libpq. shown is the URI as it may be
// shown (no password). nullptr with error.
std::unique_ptr<SqlLink> postgres_link(const std::string& uri, const std::string& shown,
                                       std::string& error);
