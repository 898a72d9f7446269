// Linux has no Windows service manager: every question answers that it is unavailable.
#include "platform/service_manager.hpp"

namespace corvid::platform {
namespace {

class NoServiceManager final : public ServiceManager {
 public:
  std::expected<ServiceStatus, ServiceError> query_service(std::string_view) const override {
    return std::unexpected(
        ServiceError{ServiceErrorKind::unavailable, "menedzer uslug Windows niedostepny na tym systemie"});
  }
};

}  // namespace

const ServiceManager& real_service_manager() {
  static const NoServiceManager manager;
  return manager;
}

}  // namespace corvid::platform
