#include "server/schema.hpp"

#include <array>
#include <string>

namespace corvid::server {
namespace {

// One text for both databases; the words that differ are written as $ID (an own
// number), $SERIAL (an own number never used again), $INT (64-bit) and $BYTES.
// Times are Unix seconds. Report ids only grow, so "before" pages through the list
// without skipping or repeating a report.
constexpr std::string_view FIRST_SCHEMA = R"SQL(
CREATE TABLE staff (
  id $ID,
  name TEXT NOT NULL UNIQUE,
  role TEXT NOT NULL CHECK (role IN ('admin', 'moderator')),
  password_hash TEXT NOT NULL,
  created $INT NOT NULL
);
CREATE TABLE api_tokens (
  id $ID,
  name TEXT NOT NULL UNIQUE,
  token_hash TEXT NOT NULL UNIQUE,
  scope TEXT NOT NULL CHECK (scope IN ('pins', 'staff')),
  created $INT NOT NULL
);
CREATE TABLE sessions (
  id_hash TEXT PRIMARY KEY,
  staff_id $INT NOT NULL REFERENCES staff(id) ON DELETE CASCADE,
  created $INT NOT NULL,
  last_seen $INT NOT NULL
);
CREATE INDEX sessions_last_seen ON sessions(last_seen);
CREATE TABLE login_failures (
  name TEXT NOT NULL,
  at $INT NOT NULL
);
CREATE INDEX login_failures_name_at ON login_failures(name, at);
CREATE TABLE pins (
  pin TEXT PRIMARY KEY,
  player TEXT NOT NULL,
  issued_by TEXT NOT NULL,
  created $INT NOT NULL,
  expires $INT NOT NULL,
  used_at $INT
);
CREATE INDEX pins_expires ON pins(expires);
CREATE TABLE pin_failures (
  address TEXT NOT NULL,
  at $INT NOT NULL
);
CREATE INDEX pin_failures_address_at ON pin_failures(address, at);
CREATE INDEX pin_failures_at ON pin_failures(at);
CREATE TABLE reports (
  id $SERIAL,
  pin TEXT NOT NULL,
  player TEXT NOT NULL,
  received $INT NOT NULL,
  verdict TEXT NOT NULL,
  score $INT NOT NULL,
  findings $INT NOT NULL,
  body $BYTES NOT NULL
);
CREATE INDEX reports_pin ON reports(pin);
CREATE INDEX reports_player ON reports(player, id);
CREATE INDEX reports_received ON reports(received);
CREATE INDEX reports_verdict ON reports(verdict, id);
CREATE INDEX reports_score ON reports(score);
CREATE INDEX reports_findings ON reports(findings);
CREATE TABLE signatures (
  version $INT PRIMARY KEY,
  published $INT NOT NULL,
  published_by TEXT NOT NULL,
  body $BYTES NOT NULL
)
)SQL";

// The inbox shows the strongest finding's title without reading every report.
constexpr std::string_view TOP_TITLE = R"SQL(
ALTER TABLE reports ADD COLUMN top_title TEXT NOT NULL DEFAULT ''
)SQL";

constexpr std::array MIGRATIONS = {
    Migration{1, FIRST_SCHEMA},
    Migration{2, TOP_TITLE},
};

struct Word {
  std::string_view token;
  std::string_view sqlite;
  std::string_view postgresql;
};
constexpr std::array<Word, 4> WORDS = {{
    {"$SERIAL", "INTEGER PRIMARY KEY AUTOINCREMENT", "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"},
    {"$ID", "INTEGER PRIMARY KEY", "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"},
    {"$INT", "INTEGER", "BIGINT"},
    {"$BYTES", "BLOB", "BYTEA"},
}};

}  // namespace

std::span<const Migration> migrations() { return MIGRATIONS; }

int newest_schema_version() { return MIGRATIONS.back().version; }

std::string migration_sql(const Migration& migration, Dialect dialect) {
  std::string sql(migration.statements);
  for (const Word& word : WORDS) {
    const std::string_view replacement = dialect == Dialect::sqlite ? word.sqlite : word.postgresql;
    for (std::size_t at = sql.find(word.token); at != std::string::npos; at = sql.find(word.token, at + replacement.size()))
      sql.replace(at, word.token.size(), replacement);
  }
  return sql;
}

}  // namespace corvid::server
