#include <cstdio>
#include <iostream>

#include "platform/console.hpp"

namespace corvid::platform {
namespace {

class StdioConsole final : public Console {
 public:
  void write(std::string_view utf8) override { std::fwrite(utf8.data(), 1, utf8.size(), stdout); }
  void flush() override { std::fflush(stdout); }
  std::optional<std::string> read_line() override {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
  }
};

}  // namespace

std::unique_ptr<Console> open_console() { return std::make_unique<StdioConsole>(); }

}  // namespace corvid::platform
