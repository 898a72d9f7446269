#include "platform/http.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace corvid::platform {
namespace {

std::string_view kind_text(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::bad_url: return "Bad URL";
    case HttpErrorKind::unknown_scheme: return "Unknown Scheme";
    case HttpErrorKind::dns_failed: return "Dns Failed";
    case HttpErrorKind::connection_failed: return "Connection Failed";
    case HttpErrorKind::too_many_redirects: return "Too Many Redirects";
    case HttpErrorKind::bad_status: return "Bad Status";
    case HttpErrorKind::bad_header: return "Bad Header";
    case HttpErrorKind::network_error: return "Network Error";
  }
  return "Network Error";
}

}  // namespace

std::string describe_http_error(const HttpError& error) {
  std::string text = fmt::format("{}: {}", error.url, kind_text(error.kind));
  if (!error.detail.empty()) text += ": " + error.detail;
  if (!error.system_text.empty()) text += ": " + error.system_text;
  // URLs and system texts come from outside: never pass on broken UTF-8.
  return core::sanitize_utf8(text);
}

}  // namespace corvid::platform
