#pragma once
// Every route of the staff server, installed in one place: the scanner's two endpoints,
// the staff API and the health check. The staff pages are installed beside them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <httplib.h>

#include "server/store.hpp"

namespace corvid::server {

inline constexpr std::size_t MAX_REPORT_BYTES = 16u << 20;

// Who sent a staff request, and what they may do.
struct Principal {
  std::string name;  // "token:NAME" or "staff:NAME", as recorded with what they did
  bool via_session = false;
  bool may_issue_pins = false;
  bool may_read_reports = false;
  bool may_publish_signatures = false;
};

Principal token_principal(const TokenInfo& token);
Principal staff_principal(const StaffInfo& staff);

// The staff pages' web session as the API sees it: the session cookie read against the
// store, and a change allowed only with the session's CSRF token.
class SessionAuth {
 public:
  virtual ~SessionAuth() = default;
  virtual Result<std::optional<Principal>> find(const httplib::Request& request) = 0;
  // Whether a request that changes state carries proof that the staff's own page sent it.
  virtual bool may_change_state(const httplib::Request& request, const Principal& principal) = 0;
};

inline constexpr std::string_view SESSION_COOKIE = "corvidac_sesja";
inline constexpr std::int64_t SESSION_IDLE_LIMIT_S = 12 * 3600;

std::unique_ptr<SessionAuth> store_sessions(Store& store, std::function<std::int64_t()> clock);

struct ApiOptions {
  std::function<std::int64_t()> clock;  // Unix seconds
  AttemptLimit attempt_limit;
  std::size_t max_report_bytes = MAX_REPORT_BYTES;
  PinSource pin_source;
  // Faults of the server itself (a database error); never a secret.
  std::function<void(std::string_view)> report_fault;
};

// The options the program runs with: the system clock, random PINs, faults to stderr.
ApiOptions default_api_options();

void install_routes(httplib::Server& server, Store& store, SessionAuth& sessions, ApiOptions options);

}  // namespace corvid::server
