#include "server/sqlite_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <mutex>

#include "server/connection_pool.hpp"
#include "server/schema.hpp"

namespace corvid::server {
namespace {

constexpr int BUSY_TIMEOUT_MS = 10'000;
constexpr std::size_t POOL_SIZE = 16;
constexpr int MAX_PIN_DRAWS = 64;

// A number is free when no PIN holding it is still valid, used or not; the row of an
// expired one is taken over.
const std::string CLAIM_PIN_SQL =
    "INSERT INTO pins (pin, player, issued_by, created, expires, used_at) VALUES (?, ?, ?, ?, ?, NULL) "
    "ON CONFLICT (pin) DO UPDATE SET player = excluded.player, issued_by = excluded.issued_by, "
    "created = excluded.created, expires = excluded.expires, used_at = NULL WHERE pins.expires <= ?";

std::unexpected<std::string> db_error(sqlite3* db) {
  return std::unexpected(fmt::format("baza danych: {}", sqlite3_errmsg(db)));
}

class Connection;

// One statement in use: values are bound in order, and it is reset when it goes out of
// scope, ready for the next call from the connection's cache.
class Query {
 public:
  Query(Connection& connection, sqlite3_stmt* statement) : connection_(connection), statement_(statement) {}
  Query(const Query&) = delete;
  ~Query() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Query& bind(std::int64_t value) {
    sqlite3_bind_int64(statement_, ++index_, value);
    return *this;
  }
  Query& bind(std::string_view text) {
    sqlite3_bind_text64(statement_, ++index_, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
  }
  Query& bind_blob(std::string_view bytes) {
    sqlite3_bind_blob64(statement_, ++index_, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    return *this;
  }
  // True with a row to read, false when done.
  Result<bool> step();
  Result<void> run() {
    auto stepped = step();
    if (!stepped) return std::unexpected(stepped.error());
    return {};
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  bool is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::string text(int column) const {
    const auto* bytes = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return bytes == nullptr ? std::string() : std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
  }

 private:
  Connection& connection_;
  sqlite3_stmt* statement_;
  int index_ = 0;
};

class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(const Connection&) = delete;
  ~Connection() {
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close_v2(db_);
  }

  static Result<std::unique_ptr<Connection>> open(const std::string& path) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
    auto connection = std::make_unique<Connection>(db);
    if (opened != SQLITE_OK) {
      if (db == nullptr) return std::unexpected(std::string("baza danych: brak pamieci"));
      return db_error(db);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    // FULL: an accepted report survives a power cut, not only a crash of the server.
    if (auto ok = connection->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON"); !ok)
      return std::unexpected(ok.error());
    return connection;
  }

  Result<void> exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = fmt::format("baza danych: {}", message != nullptr ? message : sqlite3_errmsg(db_));
      sqlite3_free(message);
      return std::unexpected(text);
    }
    return {};
  }

  Result<Query> query(const std::string& sql) {
    auto found = statements_.find(sql);
    if (found == statements_.end()) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                             nullptr) != SQLITE_OK)
        return db_error(db_);
      found = statements_.emplace(sql, statement).first;
    }
    return Result<Query>(std::in_place, *this, found->second);
  }

  sqlite3* db() const { return db_; }
  std::int64_t last_id() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }

 private:
  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*> statements_;
};

Result<bool> Query::step() {
  const int stepped = sqlite3_step(statement_);
  if (stepped == SQLITE_ROW) return true;
  if (stepped == SQLITE_DONE) return false;
  return db_error(connection_.db());
}

bool is_unique_violation(sqlite3* db) {
  const int code = sqlite3_extended_errcode(db);
  return code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY;
}

class SqliteStore final : public Store {
 public:
  explicit SqliteStore(std::string path)
      : path_(std::move(path)), pool_(POOL_SIZE, [this] { return Connection::open(path_); }) {}

  std::string_view kind() const override { return "sqlite"; }

  Result<void> check_reachable() {
    auto lease = pool_.acquire();
    if (!lease) return std::unexpected(lease.error());
    auto query = (*lease)->query("SELECT count(*) FROM sqlite_master");
    if (!query) return std::unexpected(query.error());
    return query->run();
  }

  Result<void> migrate() override {
    return write<void>([&](Connection& db) -> Result<void> {
      if (auto ok = db.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"); !ok) return ok;
      auto current = read_schema_version(db);
      if (!current) return std::unexpected(current.error());
      if (*current > newest_schema_version())
        return std::unexpected(fmt::format("baza ma schemat w wersji {}, nowszej niz ten program zna ({})", *current,
                                           newest_schema_version()));
      if (*current == 0) {
        if (auto ok = db.exec("INSERT INTO schema_version (version) VALUES (0)"); !ok) return ok;
      }
      for (const Migration& step : migrations()) {
        if (step.version <= *current) continue;
        if (auto ok = db.exec(migration_sql(step, Dialect::sqlite).c_str()); !ok) return ok;
        auto update = db.query("UPDATE schema_version SET version = ?");
        if (!update) return std::unexpected(update.error());
        if (auto ok = update->bind(step.version).run(); !ok) return ok;
      }
      return {};
    });
  }

  Result<int> schema_version() override {
    return read<int>([&](Connection& db) -> Result<int> {
      auto exists = db.query("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
      if (!exists) return std::unexpected(exists.error());
      auto row = exists->step();
      if (!row) return std::unexpected(row.error());
      if (exists->integer(0) == 0) return 0;
      return read_schema_version(db);
    });
  }

  Result<void> add_staff(const std::string& name, Role role, const std::string& password_hash,
                         std::int64_t now) override {
    return write<void>([&](Connection& db) -> Result<void> {
      auto insert = db.query("INSERT INTO staff (name, role, password_hash, created) VALUES (?, ?, ?, ?)");
      if (!insert) return std::unexpected(insert.error());
      auto ok = insert->bind(name).bind(role_name(role)).bind(password_hash).bind(now).run();
      if (!ok && is_unique_violation(db.db())) return std::unexpected(fmt::format("konto `{}` juz istnieje", name));
      return ok;
    });
  }

  Result<std::optional<StaffCredentials>> find_staff(const std::string& name) override {
    return read<std::optional<StaffCredentials>>([&](Connection& db) -> Result<std::optional<StaffCredentials>> {
      auto select = db.query("SELECT id, name, role, password_hash FROM staff WHERE name = ?");
      if (!select) return std::unexpected(select.error());
      auto row = select->bind(name).step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return std::nullopt;
      return StaffCredentials{{select->integer(0), select->text(1), role_from_name(select->text(2)).value_or(Role::moderator)},
                              select->text(3)};
    });
  }

  Result<void> add_token(const std::string& name, const std::string& token_hash, Scope scope,
                         std::int64_t now) override {
    return write<void>([&](Connection& db) -> Result<void> {
      auto insert = db.query("INSERT INTO api_tokens (name, token_hash, scope, created) VALUES (?, ?, ?, ?)");
      if (!insert) return std::unexpected(insert.error());
      auto ok = insert->bind(name).bind(token_hash).bind(scope_name(scope)).bind(now).run();
      if (!ok && is_unique_violation(db.db())) return std::unexpected(fmt::format("token `{}` juz istnieje", name));
      return ok;
    });
  }

  Result<std::optional<TokenInfo>> find_token(const std::string& token_hash) override {
    return read<std::optional<TokenInfo>>([&](Connection& db) -> Result<std::optional<TokenInfo>> {
      auto select = db.query("SELECT id, name, scope FROM api_tokens WHERE token_hash = ?");
      if (!select) return std::unexpected(select.error());
      auto row = select->bind(token_hash).step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return std::nullopt;
      auto scope = scope_from_name(select->text(2));
      if (!scope) return std::nullopt;
      return TokenInfo{select->integer(0), select->text(1), *scope};
    });
  }

  Result<void> add_session(const std::string& id_hash, std::int64_t staff_id, std::int64_t now,
                           std::int64_t idle_limit_s) override {
    return write<void>([&](Connection& db) -> Result<void> {
      auto prune = db.query("DELETE FROM sessions WHERE last_seen <= ?");
      if (!prune) return std::unexpected(prune.error());
      if (auto ok = prune->bind(now - idle_limit_s).run(); !ok) return std::unexpected(ok.error());
      auto insert = db.query("INSERT INTO sessions (id_hash, staff_id, created, last_seen) VALUES (?, ?, ?, ?)");
      if (!insert) return std::unexpected(insert.error());
      return insert->bind(id_hash).bind(staff_id).bind(now).bind(now).run();
    });
  }

  Result<std::optional<StaffInfo>> touch_session(const std::string& id_hash, std::int64_t now,
                                                 std::int64_t idle_limit_s) override {
    return write<std::optional<StaffInfo>>([&](Connection& db) -> Result<std::optional<StaffInfo>> {
      auto touch = db.query("UPDATE sessions SET last_seen = ? WHERE id_hash = ? AND last_seen > ? RETURNING staff_id");
      if (!touch) return std::unexpected(touch.error());
      auto row = touch->bind(now).bind(id_hash).bind(now - idle_limit_s).step();
      if (!row) return std::unexpected(row.error());
      if (!*row) {
        auto forget = db.query("DELETE FROM sessions WHERE id_hash = ?");
        if (!forget) return std::unexpected(forget.error());
        if (auto ok = forget->bind(id_hash).run(); !ok) return std::unexpected(ok.error());
        return std::nullopt;
      }
      const std::int64_t staff_id = touch->integer(0);
      if (auto done = touch->step(); !done) return std::unexpected(done.error());
      auto select = db.query("SELECT id, name, role FROM staff WHERE id = ?");
      if (!select) return std::unexpected(select.error());
      auto staff = select->bind(staff_id).step();
      if (!staff) return std::unexpected(staff.error());
      if (!*staff) return std::nullopt;
      return StaffInfo{select->integer(0), select->text(1), role_from_name(select->text(2)).value_or(Role::moderator)};
    });
  }

  Result<void> end_session(const std::string& id_hash) override {
    return write<void>([&](Connection& db) -> Result<void> {
      auto forget = db.query("DELETE FROM sessions WHERE id_hash = ?");
      if (!forget) return std::unexpected(forget.error());
      return forget->bind(id_hash).run();
    });
  }

  Result<bool> begin_login(const std::string& name, std::int64_t now, const LoginLimit& limit) override {
    return write<bool>([&](Connection& db) -> Result<bool> {
      {
        auto prune = db.query("DELETE FROM login_failures WHERE at <= ?");
        if (!prune) return std::unexpected(prune.error());
        if (auto ok = prune->bind(now - limit.window_s - limit.wait_s).run(); !ok) return std::unexpected(ok.error());
      }
      std::vector<std::int64_t> recent;
      {
        auto select = db.query("SELECT at FROM login_failures WHERE name = ? ORDER BY at DESC LIMIT ?");
        if (!select) return std::unexpected(select.error());
        select->bind(name).bind(static_cast<std::int64_t>(limit.max_failures));
        for (;;) {
          auto row = select->step();
          if (!row) return std::unexpected(row.error());
          if (!*row) break;
          recent.push_back(select->integer(0));
        }
      }
      if (login_waits(recent, now, limit)) return false;
      auto insert = db.query("INSERT INTO login_failures (name, at) VALUES (?, ?)");
      if (!insert) return std::unexpected(insert.error());
      if (auto ok = insert->bind(name).bind(now).run(); !ok) return std::unexpected(ok.error());
      return true;
    });
  }

  Result<void> login_succeeded(const std::string& name) override {
    return write<void>([&](Connection& db) -> Result<void> {
      auto forget = db.query("DELETE FROM login_failures WHERE name = ?");
      if (!forget) return std::unexpected(forget.error());
      return forget->bind(name).run();
    });
  }

  Result<std::vector<ActivePin>> active_pins(std::int64_t now) override {
    return read<std::vector<ActivePin>>([&](Connection& db) -> Result<std::vector<ActivePin>> {
      auto select = db.query(
          "SELECT pin, player, expires, issued_by FROM pins WHERE used_at IS NULL AND expires > ? ORDER BY expires, pin");
      if (!select) return std::unexpected(select.error());
      select->bind(now);
      std::vector<ActivePin> pins;
      for (;;) {
        auto row = select->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        pins.push_back({select->text(0), select->text(1), select->integer(2), select->text(3)});
      }
      return pins;
    });
  }

  Result<bool> revoke_pin(const std::string& pin, std::int64_t now) override {
    return write<bool>([&](Connection& db) -> Result<bool> {
      auto revoke = db.query("UPDATE pins SET expires = ? WHERE pin = ? AND used_at IS NULL AND expires > ?");
      if (!revoke) return std::unexpected(revoke.error());
      if (auto ok = revoke->bind(now).bind(pin).bind(now).run(); !ok) return std::unexpected(ok.error());
      return db.changes() == 1;
    });
  }

  Result<IssuedPin> issue_pin(const std::string& player, std::int64_t ttl_s, std::int64_t now,
                              const std::string& issued_by, const PinSource& next_candidate) override {
    return write<IssuedPin>([&](Connection& db) -> Result<IssuedPin> {
      // Attempt counters of addresses that stopped trying are dropped here, now and then.
      auto prune = db.query("DELETE FROM pin_failures WHERE at <= ?");
      if (!prune) return std::unexpected(prune.error());
      if (auto ok = prune->bind(now - FAILURE_KEEP_S).run(); !ok) return std::unexpected(ok.error());
      for (int draw = 0; draw < MAX_PIN_DRAWS; ++draw) {
        std::string candidate = next_candidate();
        {
          auto claim = db.query(CLAIM_PIN_SQL);
          if (!claim) return std::unexpected(claim.error());
          if (auto ok = claim->bind(candidate).bind(player).bind(issued_by).bind(now).bind(now + ttl_s).bind(now).run(); !ok)
            return std::unexpected(ok.error());
        }
        if (db.changes() == 1) return IssuedPin{std::move(candidate), player, now + ttl_s};
      }
      return std::unexpected(std::string("brak wolnego PIN-u, sprobuj ponownie"));
    });
  }

  Result<PinCheck> check_pin(const std::string& address, const std::optional<std::string>& pin, std::int64_t now,
                             const AttemptLimit& limit) override {
    return write<PinCheck>([&](Connection& db) -> Result<PinCheck> {
      auto prune = db.query("DELETE FROM pin_failures WHERE address = ? AND at <= ?");
      if (!prune) return std::unexpected(prune.error());
      if (auto ok = prune->bind(address).bind(now - limit.window_s).run(); !ok) return std::unexpected(ok.error());
      auto count = db.query("SELECT count(*) FROM pin_failures WHERE address = ?");
      if (!count) return std::unexpected(count.error());
      auto counted = count->bind(address).step();
      if (!counted) return std::unexpected(counted.error());
      if (static_cast<std::size_t>(count->integer(0)) >= limit.max_failures) return PinCheck{true, PinStatus::unknown};
      PinStatus status = PinStatus::unknown;
      if (pin) {
        auto lookup = db.query("SELECT expires, used_at FROM pins WHERE pin = ?");
        if (!lookup) return std::unexpected(lookup.error());
        auto row = lookup->bind(*pin).step();
        if (!row) return std::unexpected(row.error());
        if (*row) {
          if (!lookup->is_null(1)) {
            status = PinStatus::used;
          } else if (lookup->integer(0) > now) {
            status = PinStatus::active;
          }
        }
      }
      if (status != PinStatus::active) {
        auto failure = db.query("INSERT INTO pin_failures (address, at) VALUES (?, ?)");
        if (!failure) return std::unexpected(failure.error());
        if (auto ok = failure->bind(address).bind(now).run(); !ok) return std::unexpected(ok.error());
      }
      return PinCheck{false, status};
    });
  }

  Result<StoredReport> store_report(const std::string& pin, std::int64_t now, const ReportSummary& summary,
                                    std::string_view raw_json) override {
    return write<StoredReport>([&](Connection& db) -> Result<StoredReport> {
      std::string player;
      bool claimed = false;
      {
        auto use = db.query("UPDATE pins SET used_at = ? WHERE pin = ? AND used_at IS NULL AND expires > ? RETURNING player");
        if (!use) return std::unexpected(use.error());
        auto row = use->bind(now).bind(pin).bind(now).step();
        if (!row) return std::unexpected(row.error());
        if (*row) {
          claimed = true;
          player = use->text(0);
          if (auto done = use->step(); !done) return std::unexpected(done.error());
        }
      }
      if (!claimed) {
        auto lookup = db.query("SELECT used_at FROM pins WHERE pin = ?");
        if (!lookup) return std::unexpected(lookup.error());
        auto row = lookup->bind(pin).step();
        if (!row) return std::unexpected(row.error());
        return StoredReport{(*row && !lookup->is_null(0)) ? UploadOutcome::used : UploadOutcome::unknown, 0};
      }
      auto insert = db.query(
          "INSERT INTO reports (pin, player, received, verdict, score, findings, body, top_title) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
      if (!insert) return std::unexpected(insert.error());
      if (auto ok = insert->bind(pin)
                        .bind(player)
                        .bind(now)
                        .bind(summary.verdict)
                        .bind(static_cast<std::int64_t>(summary.score))
                        .bind(static_cast<std::int64_t>(summary.findings))
                        .bind_blob(raw_json)
                        .bind(summary.top_title)
                        .run();
          !ok)
        return std::unexpected(ok.error());
      return StoredReport{UploadOutcome::stored, db.last_id()};
    });
  }

  Result<std::vector<ReportRow>> list_reports(const ReportQuery& query) override {
    std::string sql = "SELECT id, pin, player, received, verdict, score, findings, top_title FROM reports WHERE 1 = 1";
    if (query.player) sql += " AND player = ?";
    if (query.verdict) sql += " AND verdict = ?";
    if (query.before) sql += " AND id < ?";
    sql += " ORDER BY id DESC LIMIT ?";
    return read<std::vector<ReportRow>>([&](Connection& db) -> Result<std::vector<ReportRow>> {
      auto select = db.query(sql);
      if (!select) return std::unexpected(select.error());
      if (query.player) select->bind(*query.player);
      if (query.verdict) select->bind(*query.verdict);
      if (query.before) select->bind(*query.before);
      select->bind(static_cast<std::int64_t>(query.limit));
      std::vector<ReportRow> rows;
      for (;;) {
        auto row = select->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        rows.push_back(ReportRow{select->integer(0), select->text(1), select->text(2), select->integer(3),
                                 ReportSummary{select->text(4), static_cast<std::uint32_t>(select->integer(5)),
                                               static_cast<std::uint64_t>(select->integer(6)), select->text(7)}});
      }
      return rows;
    });
  }

  Result<std::optional<std::string>> report_body(std::int64_t id) override {
    return read<std::optional<std::string>>([&](Connection& db) -> Result<std::optional<std::string>> {
      auto select = db.query("SELECT body FROM reports WHERE id = ?");
      if (!select) return std::unexpected(select.error());
      auto row = select->bind(id).step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return std::nullopt;
      return select->text(0);
    });
  }

  Result<std::optional<std::string>> newest_signatures() override {
    return read<std::optional<std::string>>([&](Connection& db) -> Result<std::optional<std::string>> {
      auto select = db.query("SELECT body FROM signatures ORDER BY version DESC LIMIT 1");
      if (!select) return std::unexpected(select.error());
      auto row = select->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return std::nullopt;
      return select->text(0);
    });
  }

  Result<PublishOutcome> publish_signatures(std::uint32_t version, std::string_view document, std::int64_t now,
                                            const std::string& published_by) override {
    return write<PublishOutcome>([&](Connection& db) -> Result<PublishOutcome> {
      {
        auto newest = db.query("SELECT max(version) FROM signatures");
        if (!newest) return std::unexpected(newest.error());
        auto row = newest->step();
        if (!row) return std::unexpected(row.error());
        if (!newest->is_null(0) && newest->integer(0) >= static_cast<std::int64_t>(version))
          return PublishOutcome::not_newer;
      }
      auto insert = db.query("INSERT INTO signatures (version, published, published_by, body) VALUES (?, ?, ?, ?)");
      if (!insert) return std::unexpected(insert.error());
      if (auto ok = insert->bind(static_cast<std::int64_t>(version)).bind(now).bind(published_by).bind_blob(document).run(); !ok)
        return std::unexpected(ok.error());
      return PublishOutcome::published;
    });
  }

  Result<std::vector<SignatureRelease>> signature_releases() override {
    return read<std::vector<SignatureRelease>>([&](Connection& db) -> Result<std::vector<SignatureRelease>> {
      auto select = db.query("SELECT version, published, published_by FROM signatures ORDER BY version DESC");
      if (!select) return std::unexpected(select.error());
      std::vector<SignatureRelease> releases;
      for (;;) {
        auto row = select->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        releases.push_back({static_cast<std::uint32_t>(select->integer(0)), select->integer(1), select->text(2)});
      }
      return releases;
    });
  }

  Result<std::vector<std::uint32_t>> signature_versions() override {
    return read<std::vector<std::uint32_t>>([&](Connection& db) -> Result<std::vector<std::uint32_t>> {
      auto select = db.query("SELECT version FROM signatures ORDER BY version DESC");
      if (!select) return std::unexpected(select.error());
      std::vector<std::uint32_t> versions;
      for (;;) {
        auto row = select->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        versions.push_back(static_cast<std::uint32_t>(select->integer(0)));
      }
      return versions;
    });
  }

 private:
  // Failures older than a day count for no window any more.
  static constexpr std::int64_t FAILURE_KEEP_S = 86'400;

  static Result<int> read_schema_version(Connection& db) {
    auto select = db.query("SELECT version FROM schema_version");
    if (!select) return std::unexpected(select.error());
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    return *row ? static_cast<int>(select->integer(0)) : 0;
  }

  template <typename T, typename Work>
  Result<T> read(Work&& work) {
    auto lease = pool_.acquire();
    if (!lease) return std::unexpected(lease.error());
    return work(**lease);
  }

  // One write transaction: BEGIN IMMEDIATE takes the write lock at once, so the reads
  // inside it see the state the writes are based on.
  template <typename T, typename Work>
  Result<T> write(Work&& work) {
    auto lease = pool_.acquire();
    if (!lease) return std::unexpected(lease.error());
    Connection& db = **lease;
    std::lock_guard writer(write_mutex_);
    if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
    Result<T> result = work(db);
    if (!result) {
      (void)db.exec("ROLLBACK");
      return result;
    }
    if (auto committed = db.exec("COMMIT"); !committed) {
      (void)db.exec("ROLLBACK");
      return std::unexpected(committed.error());
    }
    return result;
  }

  std::string path_;
  ConnectionPool<Connection> pool_;
  std::mutex write_mutex_;
};

}  // namespace

Result<std::unique_ptr<Store>> open_sqlite_store(const std::string& path) {
  if (path.empty()) return std::unexpected(std::string("pusta sciezka bazy SQLite"));
  // The file holds password and token hashes and the players' reports: only the server's
  // own user may read it. SQLite gives its journal files the same mode.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("nie mozna otworzyc bazy {}: {}", path, std::strerror(errno)));
  ::close(fd);
  auto store = std::make_unique<SqliteStore>(path);
  if (auto ok = store->check_reachable(); !ok) return std::unexpected(ok.error());
  return store;
}

}  // namespace corvid::server
