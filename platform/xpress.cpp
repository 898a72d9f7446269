#include "platform/xpress.hpp"

#include <fmt/format.h>

namespace corvid::platform {

std::string ntstatus_text(std::string_view routine, std::uint32_t status) {
  return fmt::format("{}: 0x{:08x}", routine, status);
}

}  // namespace corvid::platform
