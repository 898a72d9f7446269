// Linux keeps no Windows event logs: every query answers that they are unavailable.
#include <fmt/format.h>

#include "platform/event_log.hpp"

namespace corvid::platform {
namespace {

class UnavailableEventLog final : public EventLog {
 public:
  std::expected<std::vector<std::string>, std::string> read_event_log(std::string_view channel, std::string_view,
                                                                      std::size_t) const override {
    return std::unexpected(fmt::format("{}: dzienniki zdarzen Windows sa niedostepne w tym systemie", channel));
  }
};

}  // namespace

const EventLog& real_event_log() {
  static const UnavailableEventLog event_log;
  return event_log;
}

}  // namespace corvid::platform
