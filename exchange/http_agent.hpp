#pragma once
// The one HTTP agent configuration for both server requests, and the texts their
// failures become.
#include <optional>
#include <string>
#include <string_view>

#include "core/json_reader.hpp"
#include "platform/http.hpp"

namespace corvid::exchange {

inline constexpr std::string_view USER_AGENT = "CorvidAC/1.0.0";
// Texts made from transport, status and JSON-reading failures are cut to this.
inline constexpr std::size_t UPLOAD_ERROR_MAX_BYTES = 160;

struct Agent {
  const platform::HttpClient* client = nullptr;
  platform::HttpSettings settings;
};

// User-Agent "CorvidAC/1.0.0", 8 s to connect, 30 s in all, up to 5 redirects.
Agent make_agent(const platform::HttpClient& client);

// At most 160 bytes, cut before a character that would be split; broken UTF-8 replaced.
std::string cut_server_text(std::string_view text);

// "{final url}: status code {n}", with " (redirected from {first url})" after a redirect.
std::string status_error_text(const platform::HttpResponse& response);

// Feeds a response body to the JSON reader piece by piece and remembers a transport
// failure (a broken stream or the overall time-out), which then replaces the reader's
// own complaint about the cut-off document.
class BodySource {
 public:
  explicit BodySource(platform::HttpResponse& response) : response_(response) {}
  core::JsonSource source();
  const std::optional<platform::HttpError>& failure() const { return failure_; }

 private:
  platform::HttpResponse& response_;
  std::optional<platform::HttpError> failure_;
};

// The error text of a body that could not be read as JSON.
std::string json_failure_text(const BodySource& body, std::string_view reader_message);

}  // namespace corvid::exchange
