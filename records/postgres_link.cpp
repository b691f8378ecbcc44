// The record store on a PostgreSQL server, for several stations: libpq.
#include "records/sql_link.h"
#include <cstdio>
#include <libpq-fe.h>
#include <string_view>

namespace {
const SqlDialect postgres_dialect = {
    "BEGIN",
    // The pool's row stays locked until the transaction ends: stations take turns.
    " FOR UPDATE",
    "CAST(EXTRACT(EPOCH FROM now()) AS BIGINT)",
    "BIGSERIAL PRIMARY KEY",
    // Two stations making the schema at once would trip over each other's tables.
    "SELECT pg_advisory_xact_lock(2027102700)",
};

// libpq's messages run over several lines; a line of ours is one.
std::string one_line(const char* message) {
    std::string s = message ? message : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    for (char& c : s)
        if (c == '\n' || c == '\t') c = ' ';
    return s.empty() ? "no answer from the server" : s;
}

class PostgresLink final : public SqlLink {
  public:
    explicit PostgresLink(PGconn* c) : conn_(c) {}
    ~PostgresLink() override { PQfinish(conn_); }
    const SqlDialect& dialect() const override { return postgres_dialect; }

    bool exec(const char* sql, const std::vector<SqlValue>& values, std::vector<SqlRow>* rows,
              std::string& error) override {
        const std::string_view word(sql);
        // A server restarted since is met again, but never within a
        // transaction: what it did so far went with the old connection. Its
        // parting words, read first, and the end after them tell a
        // connection it closed.
        if (!in_transaction_) {
            if (PQconsumeInput(conn_)) PQconsumeInput(conn_);
            if (PQstatus(conn_) == CONNECTION_BAD) PQreset(conn_);
        }
        if (word == "COMMIT" || word == "ROLLBACK") in_transaction_ = false;
        // Every value as text; the server takes each as its column or cast says.
        std::vector<std::string> texts(values.size());
        std::vector<const char*> params(values.size(), nullptr);
        for (size_t k = 0; k < values.size(); ++k) {
            const SqlValue& v = values[k];
            if (const auto* s = std::get_if<std::string>(&v))
                texts[k] = *s;
            else if (const auto* i = std::get_if<int64_t>(&v))
                texts[k] = std::to_string(*i);
            else if (const auto* d = std::get_if<double>(&v)) {
                char buf[40];
                std::snprintf(buf, sizeof buf, "%.17g", *d);
                texts[k] = buf;
            } else
                continue;
            params[k] = texts[k].c_str();
        }
        PGresult* res = PQexecParams(conn_, sql, int(values.size()), nullptr, params.data(),
                                     nullptr, nullptr, 0);
        const ExecStatusType status = PQresultStatus(res);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            error = one_line(res ? PQresultErrorMessage(res) : PQerrorMessage(conn_));
            if (PQstatus(conn_) == CONNECTION_BAD) error = one_line(PQerrorMessage(conn_));
            PQclear(res);
            return false;
        }
        if (word == "BEGIN") in_transaction_ = true;
        if (rows) {
            rows->clear();
            for (int r = 0; r < PQntuples(res); ++r) {
                SqlRow row;
                for (int c = 0; c < PQnfields(res); ++c) {
                    if (PQgetisnull(res, r, c))
                        row.emplace_back(std::nullopt);
                    else
                        row.emplace_back(
                            std::string(PQgetvalue(res, r, c), size_t(PQgetlength(res, r, c))));
                }
                rows->push_back(std::move(row));
            }
        }
        PQclear(res);
        return true;
    }

  private:
    PGconn* conn_;
    bool in_transaction_ = false;
};

// Notices (a table there already) are for a person at a terminal, not a bench's standard error.
void quiet_notice(void*, const char*) {}
} // namespace

std::unique_ptr<SqlLink> postgres_link(const std::string& uri, const std::string& shown,
                                       std::string& error) {
    // The URI's own settings win over ours: they come after.
    const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"10", "wirelark", uri.c_str(), nullptr};
    PGconn* c = PQconnectdbParams(keys, values, 1);
    if (!c || PQstatus(c) != CONNECTION_OK) {
        error = "cannot reach the record store " + shown + ": " +
                one_line(c ? PQerrorMessage(c) : "out of memory");
        PQfinish(c);
        return nullptr;
    }
    PQsetNoticeProcessor(c, quiet_notice, nullptr);
    return std::make_unique<PostgresLink>(c);
}
