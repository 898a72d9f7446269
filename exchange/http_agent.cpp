#include "exchange/http_agent.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace corvid::exchange {

Agent make_agent(const platform::HttpClient& client) {
  Agent agent;
  agent.client = &client;
  agent.settings.user_agent = std::string(USER_AGENT);
  agent.settings.connect_timeout = std::chrono::seconds(8);
  agent.settings.overall_timeout = std::chrono::seconds(30);
  agent.settings.max_redirects = 5;
  return agent;
}

std::string cut_server_text(std::string_view text) {
  const std::string clean = core::sanitize_utf8(text);
  return std::string(core::utf8_prefix_bytes(clean, UPLOAD_ERROR_MAX_BYTES));
}

std::string status_error_text(const platform::HttpResponse& response) {
  std::string text = fmt::format("{}: status code {}", response.final_url(), response.status());
  if (response.final_url() != response.first_url()) text += fmt::format(" (redirected from {})", response.first_url());
  return cut_server_text(text);
}

core::JsonSource BodySource::source() {
  return [this]() -> std::optional<std::string_view> {
    if (failure_) return std::nullopt;
    auto piece = response_.read_some();
    if (!piece) {
      failure_ = piece.error();
      return std::nullopt;
    }
    return *piece;
  };
}

std::string json_failure_text(const BodySource& body, std::string_view reader_message) {
  if (body.failure()) return cut_server_text(platform::describe_http_error(*body.failure()));
  return cut_server_text(fmt::format("Failed to read JSON: {}", reader_message));
}

}  // namespace corvid::exchange
