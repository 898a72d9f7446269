#include "server/schema.hpp"

#include <array>

namespace corvid::server {
namespace {

// Times are Unix seconds. Report ids only grow (AUTOINCREMENT, identity), so "before"
// pages through the list without skipping or repeating a report.
constexpr std::string_view kFirstSqlite = R"SQL(
CREATE TABLE staff (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  role TEXT NOT NULL CHECK (role IN ('admin', 'moderator')),
  password_hash TEXT NOT NULL,
  created INTEGER NOT NULL
);
CREATE TABLE api_tokens (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  token_hash TEXT NOT NULL UNIQUE,
  scope TEXT NOT NULL CHECK (scope IN ('pins', 'staff')),
  created INTEGER NOT NULL
);
CREATE TABLE sessions (
  id_hash TEXT PRIMARY KEY,
  staff_id INTEGER NOT NULL REFERENCES staff(id) ON DELETE CASCADE,
  created INTEGER NOT NULL,
  last_seen INTEGER NOT NULL
);
CREATE INDEX sessions_last_seen ON sessions(last_seen);
CREATE TABLE login_failures (
  name TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX login_failures_name_at ON login_failures(name, at);
CREATE TABLE pins (
  pin TEXT PRIMARY KEY,
  player TEXT NOT NULL,
  issued_by TEXT NOT NULL,
  created INTEGER NOT NULL,
  expires INTEGER NOT NULL,
  used_at INTEGER
);
CREATE INDEX pins_expires ON pins(expires);
CREATE TABLE pin_failures (
  address TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX pin_failures_address_at ON pin_failures(address, at);
CREATE INDEX pin_failures_at ON pin_failures(at);
CREATE TABLE reports (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  pin TEXT NOT NULL,
  player TEXT NOT NULL,
  received INTEGER NOT NULL,
  verdict TEXT NOT NULL,
  score INTEGER NOT NULL,
  findings INTEGER NOT NULL,
  body BLOB NOT NULL
);
CREATE INDEX reports_pin ON reports(pin);
CREATE INDEX reports_player ON reports(player, id);
CREATE INDEX reports_received ON reports(received);
CREATE INDEX reports_verdict ON reports(verdict, id);
CREATE INDEX reports_score ON reports(score);
CREATE INDEX reports_findings ON reports(findings);
CREATE TABLE signatures (
  version INTEGER PRIMARY KEY,
  published INTEGER NOT NULL,
  published_by TEXT NOT NULL,
  body BLOB NOT NULL
)
)SQL";

constexpr std::string_view kFirstPostgresql = R"SQL(
CREATE TABLE staff (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  role TEXT NOT NULL CHECK (role IN ('admin', 'moderator')),
  password_hash TEXT NOT NULL,
  created BIGINT NOT NULL
);
CREATE TABLE api_tokens (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  token_hash TEXT NOT NULL UNIQUE,
  scope TEXT NOT NULL CHECK (scope IN ('pins', 'staff')),
  created BIGINT NOT NULL
);
CREATE TABLE sessions (
  id_hash TEXT PRIMARY KEY,
  staff_id BIGINT NOT NULL REFERENCES staff(id) ON DELETE CASCADE,
  created BIGINT NOT NULL,
  last_seen BIGINT NOT NULL
);
CREATE INDEX sessions_last_seen ON sessions(last_seen);
CREATE TABLE login_failures (
  name TEXT NOT NULL,
  at BIGINT NOT NULL
);
CREATE INDEX login_failures_name_at ON login_failures(name, at);
CREATE TABLE pins (
  pin TEXT PRIMARY KEY,
  player TEXT NOT NULL,
  issued_by TEXT NOT NULL,
  created BIGINT NOT NULL,
  expires BIGINT NOT NULL,
  used_at BIGINT
);
CREATE INDEX pins_expires ON pins(expires);
CREATE TABLE pin_failures (
  address TEXT NOT NULL,
  at BIGINT NOT NULL
);
CREATE INDEX pin_failures_address_at ON pin_failures(address, at);
CREATE INDEX pin_failures_at ON pin_failures(at);
CREATE TABLE reports (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  pin TEXT NOT NULL,
  player TEXT NOT NULL,
  received BIGINT NOT NULL,
  verdict TEXT NOT NULL,
  score BIGINT NOT NULL,
  findings BIGINT NOT NULL,
  body BYTEA NOT NULL
);
CREATE INDEX reports_pin ON reports(pin);
CREATE INDEX reports_player ON reports(player, id);
CREATE INDEX reports_received ON reports(received);
CREATE INDEX reports_verdict ON reports(verdict, id);
CREATE INDEX reports_score ON reports(score);
CREATE INDEX reports_findings ON reports(findings);
CREATE TABLE signatures (
  version BIGINT PRIMARY KEY,
  published BIGINT NOT NULL,
  published_by TEXT NOT NULL,
  body BYTEA NOT NULL
)
)SQL";

constexpr std::array kMigrations = {
    Migration{1, kFirstSqlite, kFirstPostgresql},
};

}  // namespace

std::span<const Migration> migrations() { return kMigrations; }

int newest_schema_version() { return kMigrations.back().version; }

}  // namespace corvid::server
