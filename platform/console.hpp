#pragma once
// The text console of a console run: UTF-8 in, UTF-8 out.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvid::platform {

class Console {
 public:
  virtual ~Console() = default;
  virtual void write(std::string_view utf8) = 0;
  virtual void flush() = 0;
  // One line without its line ending; nothing when input ended or cannot be read.
  virtual std::optional<std::string> read_line() = 0;
};

// Attaches to the parent's console or opens one, and switches on colour sequences.
std::unique_ptr<Console> open_console();

}  // namespace corvid::platform
