// Windows answers for services: the service control manager, opened for connecting only,
// and each service opened for querying its status and configuration. Both handles are
// closed on every path.
#include <fmt/format.h>

#include <vector>

#include "platform/service_manager.hpp"
#include "platform/win32/win.hpp"

namespace corvid::platform {
namespace {

struct CloseServiceHandleOwner {
  static bool valid(SC_HANDLE h) { return h != nullptr; }
  void operator()(SC_HANDLE h) const { CloseServiceHandle(h); }
};
using ServiceHandle = win32::Owned<SC_HANDLE, CloseServiceHandleOwner>;

// A configuration holds a few paths and names; a larger one is not believed.
constexpr DWORD MAX_CONFIG_BYTES = 64 * 1024;

ServiceError failure(DWORD code) {
  const std::string text = win32::system_message(code);
  return ServiceError{ServiceErrorKind::failed,
                      text.empty() ? fmt::format("nieznany blad (os error {})", code)
                                   : fmt::format("{} (os error {})", text, code)};
}

class Win32ServiceManager final : public ServiceManager {
 public:
  std::expected<ServiceStatus, ServiceError> query_service(std::string_view name) const override {
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return std::unexpected(failure(GetLastError()));
    ServiceHandle service(
        OpenServiceW(manager.get(), win32::widen(name).c_str(), SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
    if (!service) {
      const DWORD code = GetLastError();
      if (code == ERROR_SERVICE_DOES_NOT_EXIST) {
        return std::unexpected(ServiceError{ServiceErrorKind::missing, win32::system_message(code)});
      }
      return std::unexpected(failure(code));
    }

    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed)) {
      return std::unexpected(failure(GetLastError()));
    }

    // Asked once without a buffer for its size, then with a buffer of that size.
    QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    const DWORD sizing_error = GetLastError();
    if (sizing_error != ERROR_INSUFFICIENT_BUFFER) return std::unexpected(failure(sizing_error));
    if (needed < sizeof(QUERY_SERVICE_CONFIGW) || needed > MAX_CONFIG_BYTES)
      return std::unexpected(failure(ERROR_INVALID_DATA));
    // Whole QUERY_SERVICE_CONFIGW units, so the start of the buffer is aligned for it.
    std::vector<QUERY_SERVICE_CONFIGW> config(needed / sizeof(QUERY_SERVICE_CONFIGW) + 1);
    const DWORD buffer_bytes = static_cast<DWORD>(config.size() * sizeof(QUERY_SERVICE_CONFIGW));
    if (!QueryServiceConfigW(service.get(), config.data(), buffer_bytes, &needed))
      return std::unexpected(failure(GetLastError()));

    return ServiceStatus{status.dwCurrentState, config.front().dwStartType, status.dwProcessId};
  }
};

}  // namespace

const ServiceManager& real_service_manager() {
  static const Win32ServiceManager manager;
  return manager;
}

}  // namespace corvid::platform
