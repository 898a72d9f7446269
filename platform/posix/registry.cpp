#include "platform/registry.hpp"

namespace corvid::platform {
namespace {

class NoRegistry final : public Registry {
 public:
  std::expected<std::unique_ptr<RegistryKey>, RegistryError> open(RegistryHive, std::string_view) const override {
    return std::unexpected(RegistryError{RegistryErrorKind::unavailable, "rejestr Windows niedostepny na tym systemie"});
  }
};

}  // namespace

const Registry& real_registry() {
  static const NoRegistry registry;
  return registry;
}

}  // namespace corvid::platform
