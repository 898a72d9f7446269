#pragma once
// Everything the staff server keeps: staff accounts, API tokens, web sessions, PINs with
// the attempt counter, reports and published signature documents. One interface, two
// databases: SQLite for one machine, PostgreSQL when several server instances share one
// database. Every state that must hold across instances (PIN use, attempt counters,
// sessions) lives here, never in a server's memory.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvid::server {

// A value or a short error text (the database's own words after a Polish prefix).
template <typename T>
using Result = std::expected<T, std::string>;

enum class Role { admin, moderator };
enum class Scope { pins, staff };

std::string_view role_name(Role role);
std::optional<Role> role_from_name(std::string_view name);
std::string_view scope_name(Scope scope);
std::optional<Scope> scope_from_name(std::string_view name);

struct StaffInfo {
  std::int64_t id = 0;
  std::string name;
  Role role = Role::moderator;
};

struct StaffCredentials {
  StaffInfo staff;
  std::string password_hash;  // Argon2id, in libsodium's string form
};

struct TokenInfo {
  std::int64_t id = 0;
  std::string name;
  Scope scope = Scope::pins;
};

struct IssuedPin {
  std::string pin;
  std::string player;
  std::int64_t expires = 0;  // Unix seconds
};

// A PIN reads as unknown when it was never issued, has expired or is malformed; a used
// PIN stays used until its number is issued again.
enum class PinStatus { active, used, unknown };

struct PinCheck {
  bool limited = false;  // too many failed attempts from this address: nothing was looked up
  PinStatus status = PinStatus::unknown;
};

struct AttemptLimit {
  std::size_t max_failures = 10;
  std::int64_t window_s = 600;
};

// What the list shows of a report; the uploaded bytes are kept beside it.
struct ReportSummary {
  std::string verdict;
  std::uint32_t score = 0;
  std::uint64_t findings = 0;
  std::string top_title;  // the title of the strongest finding, empty without findings
};

struct ReportRow {
  std::int64_t id = 0;
  std::string pin;
  std::string player;
  std::int64_t received = 0;
  ReportSummary summary;
};

enum class UploadOutcome { stored, used, unknown };

struct StoredReport {
  UploadOutcome outcome = UploadOutcome::unknown;
  std::int64_t id = 0;  // when stored
};

struct ReportQuery {
  std::optional<std::string> player;
  std::optional<std::string> verdict;
  std::size_t limit = 50;
  std::optional<std::int64_t> before;  // only ids below this one
};

enum class PublishOutcome { published, not_newer };

struct SignatureRelease {
  std::uint32_t version = 0;
  std::int64_t published = 0;
  std::string published_by;
};

// A PIN still waiting for its report.
struct ActivePin {
  std::string pin;
  std::string player;
  std::int64_t expires = 0;
  std::string issued_by;
};

// After `max_failures` failed logins for one name within `window_s`, the name waits
// `wait_s` from the last of them.
struct LoginLimit {
  std::size_t max_failures = 5;
  std::int64_t window_s = 600;
  std::int64_t wait_s = 600;
};

// Whether a name waits, given its latest failed logins (newest first, at most
// `max_failures` of them): the last `max_failures` fell within the window, and the
// newest is less than `wait_s` ago. Both stores decide by this one rule.
bool login_waits(const std::vector<std::int64_t>& recent_failures, std::int64_t now, const LoginLimit& limit);

// Draws a candidate PIN; the store asks again while the candidate is taken.
using PinSource = std::function<std::string()>;

class Store {
 public:
  virtual ~Store() = default;

  virtual std::string_view kind() const = 0;  // "sqlite" or "postgresql"

  // Creates the schema or brings it up to date; a database written by a newer program
  // is refused rather than touched.
  virtual Result<void> migrate() = 0;
  virtual Result<int> schema_version() = 0;

  virtual Result<void> add_staff(const std::string& name, Role role, const std::string& password_hash,
                                 std::int64_t now) = 0;
  virtual Result<std::optional<StaffCredentials>> find_staff(const std::string& name) = 0;

  // Tokens are stored as hashes only; a name labels what the token is for.
  virtual Result<void> add_token(const std::string& name, const std::string& token_hash, Scope scope,
                                 std::int64_t now) = 0;
  virtual Result<std::optional<TokenInfo>> find_token(const std::string& token_hash) = 0;

  // Web sessions, keyed by the hash of their id. A lookup refreshes last_seen, and a
  // session idle for longer than `idle_limit_s` is gone. Adding a session also drops
  // every session already idle that long, so sessions never come back to are not kept.
  virtual Result<void> add_session(const std::string& id_hash, std::int64_t staff_id, std::int64_t now,
                                   std::int64_t idle_limit_s) = 0;
  virtual Result<std::optional<StaffInfo>> touch_session(const std::string& id_hash, std::int64_t now,
                                                         std::int64_t idle_limit_s) = 0;
  virtual Result<void> end_session(const std::string& id_hash) = 0;

  // One login attempt for `name`: false while the name waits, nothing counted. Otherwise
  // the attempt counts as failed at once, so parallel guesses cannot slip past the
  // count, until login_succeeded clears the name's failures. Failures too old to count
  // for any name are dropped, so guessing many names does not grow the table.
  virtual Result<bool> begin_login(const std::string& name, std::int64_t now, const LoginLimit& limit) = 0;
  virtual Result<void> login_succeeded(const std::string& name) = 0;

  // A new PIN for `player`, unique among the PINs that have not expired.
  virtual Result<IssuedPin> issue_pin(const std::string& player, std::int64_t ttl_s, std::int64_t now,
                                      const std::string& issued_by, const PinSource& next_candidate) = 0;
  // One upload attempt from `address`: refused outright after too many failures in the
  // window; otherwise the PIN's status, and a failure is counted unless it is active.
  // `pin` is empty for a malformed PIN, which counts as a failure too.
  // PINs neither used nor expired, soonest expiry first.
  virtual Result<std::vector<ActivePin>> active_pins(std::int64_t now) = 0;
  // Ends an active PIN now; false when it was not active.
  virtual Result<bool> revoke_pin(const std::string& pin, std::int64_t now) = 0;
  virtual Result<PinCheck> check_pin(const std::string& address, const std::optional<std::string>& pin,
                                     std::int64_t now, const AttemptLimit& limit) = 0;
  // Uses the PIN and stores the report in one transaction: of two uploads racing for
  // one PIN exactly one is stored.
  virtual Result<StoredReport> store_report(const std::string& pin, std::int64_t now, const ReportSummary& summary,
                                            std::string_view raw_json) = 0;
  virtual Result<std::vector<ReportRow>> list_reports(const ReportQuery& query) = 0;
  virtual Result<std::optional<std::string>> report_body(std::int64_t id) = 0;

  // The newest published signature document, as published.
  virtual Result<std::optional<std::string>> newest_signatures() = 0;
  virtual Result<PublishOutcome> publish_signatures(std::uint32_t version, std::string_view document,
                                                    std::int64_t now, const std::string& published_by) = 0;
  virtual Result<std::vector<std::uint32_t>> signature_versions() = 0;  // newest first
  virtual Result<std::vector<SignatureRelease>> signature_releases() = 0;  // newest first
};

// "sqlite:PATH" or "postgresql://..." (also "postgres://"). Connects and checks that the
// database answers; the schema is not touched.
Result<std::unique_ptr<Store>> open_store(std::string_view database_url);

// The URL as it may be shown: a password in it is replaced by stars.
std::string masked_database_url(std::string_view database_url);

}  // namespace corvid::server
