#pragma once
// The service manager's answers about one service or driver: its state, how it starts,
// and the process it runs in. win32/ asks the system; posix/ has no such manager.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvid::platform {

// The manager's numbers, which the rules use on every system.
inline constexpr std::uint32_t SERVICE_STATE_STOPPED = 1;
inline constexpr std::uint32_t SERVICE_STATE_STOP_PENDING = 3;
inline constexpr std::uint32_t SERVICE_STATE_RUNNING = 4;
inline constexpr std::uint32_t SERVICE_START_DISABLED_TYPE = 4;

struct ServiceStatus {
  std::uint32_t state = 0;       // 1 stopped ... 7 paused, as the manager answers
  std::uint32_t start_type = 0;  // 0 boot, 1 system, 2 automatic, 3 on demand, 4 disabled
  std::uint32_t process_id = 0;  // 0 when it runs in no process (stopped, a driver)
  bool operator==(const ServiceStatus&) const = default;
};

enum class ServiceErrorKind : std::uint8_t {
  unavailable,  // this system has no service manager
  missing,      // no service of that name on this system
  failed,       // the manager or the service could not be asked
};

struct ServiceError {
  ServiceErrorKind kind = ServiceErrorKind::failed;
  std::string text;  // the system's text
  bool operator==(const ServiceError&) const = default;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  virtual std::expected<ServiceStatus, ServiceError> query_service(std::string_view name) const = 0;
};

const ServiceManager& real_service_manager();

}  // namespace corvid::platform
