#include "run/options.hpp"

#include <algorithm>

namespace corvid::run {

bool is_pin(std::string_view text) {
  return text.size() == 6 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Options parse_options(std::span<const std::string> args) {
  Options options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--cli") {
      options.cli = true;
    } else if (arg == "--json") {
      options.cli = true;
      if (i + 1 < args.size()) {
        options.json_path = args[++i];
      } else {
        options.json_path.reset();
      }
    } else if (arg == "--server") {
      if (i + 1 < args.size()) {
        std::string url = args[++i];
        while (!url.empty() && url.back() == '/') url.pop_back();
        options.server = std::move(url);
      }
    } else if (arg == "--offline") {
      options.cli = true;
      options.offline = true;
    } else if (arg == "--no-pause") {
      options.no_pause = true;
    } else if (is_pin(arg)) {
      options.pin = arg;
    }
  }
  return options;
}

}  // namespace corvid::run
