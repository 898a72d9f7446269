#include "server/postgres_store.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <fmt/format.h>
#include <initializer_list>
#include <limits>
#include <type_traits>
#include <utility>

#include "server/connection_pool.hpp"
#include "server/schema.hpp"

namespace corvid::server {
namespace {

constexpr std::size_t POOL_SIZE = 8;
constexpr int MAX_PIN_DRAWS = 64;
constexpr int MAX_TRANSACTION_TRIES = 3;
// Failures older than a day count for no window any more.
constexpr std::int64_t FAILURE_KEEP_S = 86'400;
// Any fixed number: the advisory lock that lets one server at a time upgrade the schema.
constexpr std::string_view MIGRATION_LOCK = "4242170001";

// libpq's messages run over several lines, with tabs; one line is shown.
std::string one_line(const char* message) {
  std::string line;
  for (const char* c = message != nullptr ? message : ""; *c != '\0'; ++c) {
    const bool space = *c == '\n' || *c == '\t' || *c == ' ';
    if (space && (line.empty() || line.back() == ' ')) continue;
    line.push_back(space ? ' ' : *c);
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// A parameter: text, or raw bytes for a bytea column.
struct Param {
  std::string value;
  bool binary = false;
  Param(std::string text) : value(std::move(text)) {}
  Param(const char* text) : value(text) {}
  Param(std::string_view text) : value(text) {}
  Param(std::int64_t number) : value(std::to_string(number)) {}
  static Param bytes(std::string_view raw) {
    Param param{std::string(raw)};
    param.binary = true;
    return param;
  }
};

class Rows {
 public:
  explicit Rows(PGresult* result) : result_(result) {}
  Rows(Rows&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
  Rows(const Rows&) = delete;
  ~Rows() { PQclear(result_); }
  PGresult* result() const { return result_; }
  int count() const { return PQntuples(result_); }
  bool is_null(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
  std::string text(int row, int column) const {
    return std::string(PQgetvalue(result_, row, column), static_cast<std::size_t>(PQgetlength(result_, row, column)));
  }
  std::int64_t integer(int row, int column) const {
    std::int64_t value = 0;
    const char* begin = PQgetvalue(result_, row, column);
    std::from_chars(begin, begin + PQgetlength(result_, row, column), value);
    return value;
  }

 private:
  PGresult* result_;
};

struct Failure {
  std::string text;
  std::string sqlstate;
};

class Connection {
 public:
  explicit Connection(PGconn* conn) : conn_(conn) {}
  Connection(const Connection&) = delete;
  ~Connection() { PQfinish(conn_); }

  static Result<std::unique_ptr<Connection>> open(const std::string& url) {
    // Later entries win, so a connect_timeout in the URL overrides this default.
    const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"10", "corvidac-server", url.c_str(), nullptr};
    auto connection = std::make_unique<Connection>(PQconnectdbParams(keywords, values, 1));
    if (connection->conn_ == nullptr) return std::unexpected(std::string("baza danych: brak pamieci"));
    if (PQstatus(connection->conn_) != CONNECTION_OK)
      return std::unexpected(fmt::format("baza danych: {}", one_line(PQerrorMessage(connection->conn_))));
    // Notices ("table already exists, skipping") are no faults; they would only clutter
    // the server's output.
    PQsetNoticeProcessor(connection->conn_, [](void*, const char*) {}, nullptr);
    return connection;
  }

  bool broken() const { return PQstatus(conn_) != CONNECTION_OK; }

  // One statement with parameters; `binary_rows` asks for the columns as raw bytes
  // (used for bytea bodies).
  std::expected<Rows, Failure> run(const char* sql, std::initializer_list<Param> params = {}, bool binary_rows = false) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const Param& param : params) {
      values.push_back(param.value.data());
      lengths.push_back(static_cast<int>(param.value.size()));
      formats.push_back(param.binary ? 1 : 0);
    }
    Rows rows(PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(), lengths.data(),
                           formats.data(), binary_rows ? 1 : 0));
    return check(std::move(rows));
  }

  // Several statements without parameters (the schema steps).
  std::expected<Rows, Failure> run_script(const std::string& sql) { return check(Rows(PQexec(conn_, sql.c_str()))); }

 private:
  std::expected<Rows, Failure> check(Rows rows) {
    PGresult* result = rows.result();
    const ExecStatusType status = result == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return rows;
    Failure failure;
    failure.text = fmt::format("baza danych: {}",
                               one_line(result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(conn_)));
    if (result != nullptr) {
      const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
      if (state != nullptr) failure.sqlstate = state;
    }
    return std::unexpected(failure);
  }
  PGconn* conn_;
};

bool is_unique_violation(const Failure& failure) { return failure.sqlstate == "23505"; }
// Deadlocks and serialization failures are worth one more try of the same transaction.
bool is_retryable(const Failure& failure) { return failure.sqlstate == "40P01" || failure.sqlstate == "40001"; }

using Tx = std::expected<void, Failure>;

template <typename T, typename Expected>
Result<T> value_of(Expected& result) {
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

class PostgresStore final : public Store {
 public:
  explicit PostgresStore(std::string url)
      : url_(std::move(url)), pool_(POOL_SIZE, [this] { return Connection::open(url_); }) {}

  std::string_view kind() const override { return "postgresql"; }

  Result<void> check_reachable() {
    return plain<void>([&](Connection& db) -> std::expected<void, Failure> {
      auto rows = db.run("SELECT 1");
      if (!rows) return std::unexpected(rows.error());
      return {};
    });
  }

  Result<void> migrate() override {
    return transaction<void>([&](Connection& db) -> std::expected<void, Failure> {
      if (auto locked = db.run(fmt::format("SELECT pg_advisory_xact_lock({})", MIGRATION_LOCK).c_str()); !locked)
        return std::unexpected(locked.error());
      if (auto made = db.run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"); !made)
        return std::unexpected(made.error());
      auto current = db.run("SELECT version FROM schema_version");
      if (!current) return std::unexpected(current.error());
      const int version = current->count() > 0 ? static_cast<int>(current->integer(0, 0)) : 0;
      if (version > newest_schema_version())
        return std::unexpected(Failure{fmt::format("baza ma schemat w wersji {}, nowszej niz ten program zna ({})", version,
                                                   newest_schema_version()),
                                       ""});
      if (current->count() == 0) {
        if (auto inserted = db.run("INSERT INTO schema_version (version) VALUES (0)"); !inserted)
          return std::unexpected(inserted.error());
      }
      for (const Migration& step : migrations()) {
        if (step.version <= version) continue;
        if (auto applied = db.run_script(migration_sql(step, Dialect::postgresql)); !applied) return std::unexpected(applied.error());
        if (auto updated = db.run("UPDATE schema_version SET version = $1", {Param(std::int64_t{step.version})}); !updated)
          return std::unexpected(updated.error());
      }
      return {};
    });
  }

  Result<int> schema_version() override {
    return plain<int>([&](Connection& db) -> std::expected<int, Failure> {
      auto exists = db.run("SELECT to_regclass('schema_version') IS NOT NULL");
      if (!exists) return std::unexpected(exists.error());
      if (exists->text(0, 0) != "t") return 0;
      auto current = db.run("SELECT version FROM schema_version");
      if (!current) return std::unexpected(current.error());
      return current->count() > 0 ? static_cast<int>(current->integer(0, 0)) : 0;
    });
  }

  Result<void> add_staff(const std::string& name, Role role, const std::string& password_hash,
                         std::int64_t now) override {
    auto added = plain<void>([&](Connection& db) -> std::expected<void, Failure> {
      auto rows = db.run("INSERT INTO staff (name, role, password_hash, created) VALUES ($1, $2, $3, $4)",
                         {name, role_name(role), password_hash, now});
      if (!rows) {
        if (is_unique_violation(rows.error())) return std::unexpected(Failure{fmt::format("konto `{}` juz istnieje", name), ""});
        return std::unexpected(rows.error());
      }
      return {};
    });
    return added;
  }

  Result<std::optional<StaffCredentials>> find_staff(const std::string& name) override {
    return plain<std::optional<StaffCredentials>>(
        [&](Connection& db) -> std::expected<std::optional<StaffCredentials>, Failure> {
          auto rows = db.run("SELECT id, name, role, password_hash FROM staff WHERE name = $1", {name});
          if (!rows) return std::unexpected(rows.error());
          if (rows->count() == 0) return std::nullopt;
          return StaffCredentials{
              {rows->integer(0, 0), rows->text(0, 1), role_from_name(rows->text(0, 2)).value_or(Role::moderator)},
              rows->text(0, 3)};
        });
  }

  Result<void> add_token(const std::string& name, const std::string& token_hash, Scope scope,
                         std::int64_t now) override {
    return plain<void>([&](Connection& db) -> std::expected<void, Failure> {
      auto rows = db.run("INSERT INTO api_tokens (name, token_hash, scope, created) VALUES ($1, $2, $3, $4)",
                         {name, token_hash, scope_name(scope), now});
      if (!rows) {
        if (is_unique_violation(rows.error())) return std::unexpected(Failure{fmt::format("token `{}` juz istnieje", name), ""});
        return std::unexpected(rows.error());
      }
      return {};
    });
  }

  Result<std::optional<TokenInfo>> find_token(const std::string& token_hash) override {
    return plain<std::optional<TokenInfo>>([&](Connection& db) -> std::expected<std::optional<TokenInfo>, Failure> {
      auto rows = db.run("SELECT id, name, scope FROM api_tokens WHERE token_hash = $1", {token_hash});
      if (!rows) return std::unexpected(rows.error());
      if (rows->count() == 0) return std::nullopt;
      auto scope = scope_from_name(rows->text(0, 2));
      if (!scope) return std::nullopt;
      return TokenInfo{rows->integer(0, 0), rows->text(0, 1), *scope};
    });
  }

  Result<void> add_session(const std::string& id_hash, std::int64_t staff_id, std::int64_t now,
                           std::int64_t idle_limit_s) override {
    return plain<void>([&](Connection& db) -> std::expected<void, Failure> {
      if (auto pruned = db.run("DELETE FROM sessions WHERE last_seen <= $1", {now - idle_limit_s}); !pruned)
        return std::unexpected(pruned.error());
      auto rows = db.run("INSERT INTO sessions (id_hash, staff_id, created, last_seen) VALUES ($1, $2, $3, $3)",
                         {id_hash, staff_id, now});
      if (!rows) return std::unexpected(rows.error());
      return {};
    });
  }

  Result<std::optional<StaffInfo>> touch_session(const std::string& id_hash, std::int64_t now,
                                                 std::int64_t idle_limit_s) override {
    return plain<std::optional<StaffInfo>>([&](Connection& db) -> std::expected<std::optional<StaffInfo>, Failure> {
      auto rows = db.run(
          "UPDATE sessions SET last_seen = $1 FROM staff WHERE sessions.id_hash = $2 AND sessions.last_seen > $3 "
          "AND staff.id = sessions.staff_id RETURNING staff.id, staff.name, staff.role",
          {now, id_hash, now - idle_limit_s});
      if (!rows) return std::unexpected(rows.error());
      if (rows->count() == 0) {
        if (auto forgotten = db.run("DELETE FROM sessions WHERE id_hash = $1", {id_hash}); !forgotten)
          return std::unexpected(forgotten.error());
        return std::nullopt;
      }
      return StaffInfo{rows->integer(0, 0), rows->text(0, 1), role_from_name(rows->text(0, 2)).value_or(Role::moderator)};
    });
  }

  Result<void> end_session(const std::string& id_hash) override {
    return plain<void>([&](Connection& db) -> std::expected<void, Failure> {
      if (auto forgotten = db.run("DELETE FROM sessions WHERE id_hash = $1", {id_hash}); !forgotten)
        return std::unexpected(forgotten.error());
      return {};
    });
  }

  Result<bool> begin_login(const std::string& name, std::int64_t now, const LoginLimit& limit) override {
    return transaction<bool>([&](Connection& db) -> std::expected<bool, Failure> {
      // Attempts for one name take turns on every server sharing this database.
      if (auto locked = db.run("SELECT pg_advisory_xact_lock(hashtextextended($1, 1))", {name}); !locked)
        return std::unexpected(locked.error());
      if (auto pruned = db.run("DELETE FROM login_failures WHERE at <= $1", {now - limit.window_s - limit.wait_s});
          !pruned)
        return std::unexpected(pruned.error());
      auto rows = db.run("SELECT at FROM login_failures WHERE name = $1 ORDER BY at DESC LIMIT $2",
                         {name, static_cast<std::int64_t>(limit.max_failures)});
      if (!rows) return std::unexpected(rows.error());
      std::vector<std::int64_t> recent;
      for (int row = 0; row < rows->count(); ++row) recent.push_back(rows->integer(row, 0));
      if (login_waits(recent, now, limit)) return false;
      if (auto recorded = db.run("INSERT INTO login_failures (name, at) VALUES ($1, $2)", {name, now}); !recorded)
        return std::unexpected(recorded.error());
      return true;
    });
  }

  Result<void> login_succeeded(const std::string& name) override {
    return plain<void>([&](Connection& db) -> std::expected<void, Failure> {
      if (auto forgotten = db.run("DELETE FROM login_failures WHERE name = $1", {name}); !forgotten)
        return std::unexpected(forgotten.error());
      return {};
    });
  }

  Result<std::vector<ActivePin>> active_pins(std::int64_t now) override {
    return plain<std::vector<ActivePin>>([&](Connection& db) -> std::expected<std::vector<ActivePin>, Failure> {
      auto rows = db.run(
          "SELECT pin, player, expires, issued_by FROM pins WHERE used_at IS NULL AND expires > $1 ORDER BY expires, pin",
          {now});
      if (!rows) return std::unexpected(rows.error());
      std::vector<ActivePin> pins;
      for (int row = 0; row < rows->count(); ++row)
        pins.push_back({rows->text(row, 0), rows->text(row, 1), rows->integer(row, 2), rows->text(row, 3)});
      return pins;
    });
  }

  Result<bool> revoke_pin(const std::string& pin, std::int64_t now) override {
    return plain<bool>([&](Connection& db) -> std::expected<bool, Failure> {
      auto rows = db.run("UPDATE pins SET expires = $1 WHERE pin = $2 AND used_at IS NULL AND expires > $1 RETURNING pin",
                         {now, pin});
      if (!rows) return std::unexpected(rows.error());
      return rows->count() == 1;
    });
  }

  Result<IssuedPin> issue_pin(const std::string& player, std::int64_t ttl_s, std::int64_t now,
                              const std::string& issued_by, const PinSource& next_candidate) override {
    return plain<IssuedPin>([&](Connection& db) -> std::expected<IssuedPin, Failure> {
      // Attempt counters of addresses that stopped trying are dropped here, now and then.
      if (auto pruned = db.run("DELETE FROM pin_failures WHERE at <= $1", {now - FAILURE_KEEP_S}); !pruned)
        return std::unexpected(pruned.error());
      for (int draw = 0; draw < MAX_PIN_DRAWS; ++draw) {
        std::string candidate = next_candidate();
        // A number is free when no PIN holding it is still valid, used or not; the row
        // of an expired one is taken over. One statement, so two servers cannot both
        // claim a number.
        auto claimed = db.run(
            "INSERT INTO pins (pin, player, issued_by, created, expires, used_at) VALUES ($1, $2, $3, $4, $5, NULL) "
            "ON CONFLICT (pin) DO UPDATE SET player = excluded.player, issued_by = excluded.issued_by, "
            "created = excluded.created, expires = excluded.expires, used_at = NULL WHERE pins.expires <= $4 "
            "RETURNING pin",
            {candidate, player, issued_by, now, now + ttl_s});
        if (!claimed) return std::unexpected(claimed.error());
        if (claimed->count() == 1) return IssuedPin{std::move(candidate), player, now + ttl_s};
      }
      return std::unexpected(Failure{"brak wolnego PIN-u, sprobuj ponownie", ""});
    });
  }

  Result<PinCheck> check_pin(const std::string& address, const std::optional<std::string>& pin, std::int64_t now,
                             const AttemptLimit& limit) override {
    return transaction<PinCheck>([&](Connection& db) -> std::expected<PinCheck, Failure> {
      // Attempts from one address take turns, on every server sharing this database,
      // so a burst of guesses cannot slip past the count.
      if (auto locked = db.run("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {address}); !locked)
        return std::unexpected(locked.error());
      if (auto pruned = db.run("DELETE FROM pin_failures WHERE address = $1 AND at <= $2", {address, now - limit.window_s});
          !pruned)
        return std::unexpected(pruned.error());
      auto counted = db.run("SELECT count(*) FROM pin_failures WHERE address = $1", {address});
      if (!counted) return std::unexpected(counted.error());
      if (static_cast<std::size_t>(counted->integer(0, 0)) >= limit.max_failures) return PinCheck{true, PinStatus::unknown};
      PinStatus status = PinStatus::unknown;
      if (pin) {
        auto rows = db.run("SELECT expires, used_at FROM pins WHERE pin = $1", {*pin});
        if (!rows) return std::unexpected(rows.error());
        if (rows->count() == 1) {
          if (!rows->is_null(0, 1)) {
            status = PinStatus::used;
          } else if (rows->integer(0, 0) > now) {
            status = PinStatus::active;
          }
        }
      }
      if (status != PinStatus::active) {
        if (auto recorded = db.run("INSERT INTO pin_failures (address, at) VALUES ($1, $2)", {address, now}); !recorded)
          return std::unexpected(recorded.error());
      }
      return PinCheck{false, status};
    });
  }

  Result<StoredReport> store_report(const std::string& pin, std::int64_t now, const ReportSummary& summary,
                                    std::string_view raw_json) override {
    return transaction<StoredReport>([&](Connection& db) -> std::expected<StoredReport, Failure> {
      // The row lock of this update makes a second upload for the same PIN wait, and then
      // find the PIN used.
      auto used = db.run("UPDATE pins SET used_at = $1 WHERE pin = $2 AND used_at IS NULL AND expires > $1 RETURNING player",
                         {now, pin});
      if (!used) return std::unexpected(used.error());
      if (used->count() == 0) {
        auto rows = db.run("SELECT used_at FROM pins WHERE pin = $1", {pin});
        if (!rows) return std::unexpected(rows.error());
        const bool was_used = rows->count() == 1 && !rows->is_null(0, 0);
        return StoredReport{was_used ? UploadOutcome::used : UploadOutcome::unknown, 0};
      }
      auto inserted = db.run(
          "INSERT INTO reports (pin, player, received, verdict, score, findings, body, top_title) "
          "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id",
          {pin, used->text(0, 0), now, summary.verdict, static_cast<std::int64_t>(summary.score),
           static_cast<std::int64_t>(summary.findings), Param::bytes(raw_json), summary.top_title});
      if (!inserted) return std::unexpected(inserted.error());
      return StoredReport{UploadOutcome::stored, inserted->integer(0, 0)};
    });
  }

  Result<std::vector<ReportRow>> list_reports(const ReportQuery& query) override {
    // Absent filters are passed as NULL-free sentinels so one statement serves all.
    return plain<std::vector<ReportRow>>([&](Connection& db) -> std::expected<std::vector<ReportRow>, Failure> {
      auto rows = db.run(
          "SELECT id, pin, player, received, verdict, score, findings, top_title FROM reports "
          "WHERE ($1 = '' OR player = $2) AND ($3 = '' OR verdict = $4) AND id < $5 ORDER BY id DESC LIMIT $6",
          {query.player ? "1" : "", query.player.value_or(""), query.verdict ? "1" : "", query.verdict.value_or(""),
           query.before.value_or(std::numeric_limits<std::int64_t>::max()), static_cast<std::int64_t>(query.limit)});
      if (!rows) return std::unexpected(rows.error());
      std::vector<ReportRow> reports;
      for (int row = 0; row < rows->count(); ++row) {
        reports.push_back(ReportRow{rows->integer(row, 0), rows->text(row, 1), rows->text(row, 2), rows->integer(row, 3),
                                    ReportSummary{rows->text(row, 4), static_cast<std::uint32_t>(rows->integer(row, 5)),
                                                  static_cast<std::uint64_t>(rows->integer(row, 6)), rows->text(row, 7)}});
      }
      return reports;
    });
  }

  Result<std::optional<std::string>> report_body(std::int64_t id) override {
    return plain<std::optional<std::string>>([&](Connection& db) -> std::expected<std::optional<std::string>, Failure> {
      auto rows = db.run("SELECT body FROM reports WHERE id = $1", {id}, true);
      if (!rows) return std::unexpected(rows.error());
      if (rows->count() == 0) return std::nullopt;
      return rows->text(0, 0);
    });
  }

  Result<std::optional<std::string>> newest_signatures() override {
    return plain<std::optional<std::string>>([&](Connection& db) -> std::expected<std::optional<std::string>, Failure> {
      auto rows = db.run("SELECT body FROM signatures ORDER BY version DESC LIMIT 1", {}, true);
      if (!rows) return std::unexpected(rows.error());
      if (rows->count() == 0) return std::nullopt;
      return rows->text(0, 0);
    });
  }

  Result<PublishOutcome> publish_signatures(std::uint32_t version, std::string_view document, std::int64_t now,
                                            const std::string& published_by) override {
    return transaction<PublishOutcome>([&](Connection& db) -> std::expected<PublishOutcome, Failure> {
      // Publishers take turns, so "higher than the newest" holds across servers.
      if (auto locked = db.run("LOCK TABLE signatures IN SHARE ROW EXCLUSIVE MODE"); !locked)
        return std::unexpected(locked.error());
      auto newest = db.run("SELECT max(version) FROM signatures");
      if (!newest) return std::unexpected(newest.error());
      if (!newest->is_null(0, 0) && newest->integer(0, 0) >= static_cast<std::int64_t>(version))
        return PublishOutcome::not_newer;
      auto inserted = db.run("INSERT INTO signatures (version, published, published_by, body) VALUES ($1, $2, $3, $4)",
                             {static_cast<std::int64_t>(version), now, published_by, Param::bytes(document)});
      if (!inserted) return std::unexpected(inserted.error());
      return PublishOutcome::published;
    });
  }

  Result<std::vector<SignatureRelease>> signature_releases() override {
    return plain<std::vector<SignatureRelease>>([&](Connection& db) -> std::expected<std::vector<SignatureRelease>, Failure> {
      auto rows = db.run("SELECT version, published, published_by FROM signatures ORDER BY version DESC");
      if (!rows) return std::unexpected(rows.error());
      std::vector<SignatureRelease> releases;
      for (int row = 0; row < rows->count(); ++row)
        releases.push_back({static_cast<std::uint32_t>(rows->integer(row, 0)), rows->integer(row, 1), rows->text(row, 2)});
      return releases;
    });
  }

  Result<std::vector<std::uint32_t>> signature_versions() override {
    return plain<std::vector<std::uint32_t>>([&](Connection& db) -> std::expected<std::vector<std::uint32_t>, Failure> {
      auto rows = db.run("SELECT version FROM signatures ORDER BY version DESC");
      if (!rows) return std::unexpected(rows.error());
      std::vector<std::uint32_t> versions;
      for (int row = 0; row < rows->count(); ++row) versions.push_back(static_cast<std::uint32_t>(rows->integer(row, 0)));
      return versions;
    });
  }

 private:
  // One statement or a few that need no transaction of their own.
  template <typename T, typename Work>
  Result<T> plain(Work&& work) {
    auto lease = pool_.acquire();
    if (!lease) return std::unexpected(lease.error());
    auto result = work(**lease);
    if ((*lease)->broken()) lease->discard();
    if (!result) return std::unexpected(result.error().text);
    return value_of<T>(result);
  }

  template <typename T, typename Work>
  Result<T> transaction(Work&& work) {
    auto lease = pool_.acquire();
    if (!lease) return std::unexpected(lease.error());
    Connection& db = **lease;
    std::string last_error;
    for (int attempt = 0; attempt < MAX_TRANSACTION_TRIES; ++attempt) {
      auto begun = db.run("BEGIN");
      if (!begun) {
        if (db.broken()) lease->discard();
        return std::unexpected(begun.error().text);
      }
      auto result = work(db);
      if (result) {
        auto committed = db.run("COMMIT");
        if (committed) return value_of<T>(result);
        result = std::unexpected(committed.error());
      }
      (void)db.run("ROLLBACK");
      if (db.broken()) {
        lease->discard();
        return std::unexpected(result.error().text);
      }
      if (!is_retryable(result.error())) return std::unexpected(result.error().text);
      last_error = result.error().text;
    }
    return std::unexpected(last_error);
  }

  std::string url_;
  ConnectionPool<Connection> pool_;
};

}  // namespace

Result<std::unique_ptr<Store>> open_postgres_store(const std::string& url) {
  auto store = std::make_unique<PostgresStore>(url);
  if (auto ok = store->check_reachable(); !ok) return std::unexpected(ok.error());
  return store;
}

}  // namespace corvid::server
