#pragma once
#include <string_view>

namespace corvid::core {

// The scanner's version, as reports and the window title show it.
inline constexpr std::string_view SCANNER_VERSION = "1.0.0";

}  // namespace corvid::core
