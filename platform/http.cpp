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

std::optional<HttpError> check_url(std::string_view url) {
  const auto bad = [&](std::string detail) { return HttpError{std::string(url), HttpErrorKind::bad_url, std::move(detail), {}}; };
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return bad("brak schematu");
  const std::string scheme = core::ascii_lower(url.substr(0, scheme_end));
  for (char c : scheme) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return bad("zly schemat");
  }
  if (scheme != "http" && scheme != "https") return HttpError{std::string(url), HttpErrorKind::unknown_scheme, {}, {}};
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view port;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return bad("zly adres IPv6");
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(":")) return bad("zly adres IPv6");
    if (!rest.empty()) port = rest.substr(1);
  } else {
    const auto colon = authority.find(':');
    if (colon == 0 || authority.empty()) return bad("brak hosta");
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    for (char c : authority.substr(0, colon)) {
      if (static_cast<unsigned char>(c) <= 0x20 || c == '[' || c == ']') return bad("zly host");
    }
  }
  if (!port.empty()) {
    if (port.size() > 5) return bad("zly port");
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return bad("zly port");
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return bad("zly port");
  }
  return std::nullopt;
}

std::string resolve_redirect(std::string_view base, std::string_view location) {
  const auto scheme_end = base.find("://");
  if (location.find("://") != std::string_view::npos || scheme_end == std::string_view::npos) {
    return std::string(location);
  }
  const std::string_view scheme = base.substr(0, scheme_end);
  if (location.starts_with("//")) return std::string(scheme) + ":" + std::string(location);
  const auto path_start = base.find('/', scheme_end + 3);
  const std::string_view origin = path_start == std::string_view::npos ? base : base.substr(0, path_start);
  if (location.starts_with("/")) return std::string(origin) + std::string(location);
  // Relative to the folder of the current path (without its query).
  std::string_view path = path_start == std::string_view::npos ? std::string_view("/") : base.substr(path_start);
  path = path.substr(0, path.find_first_of("?#"));
  path = path.substr(0, path.rfind('/') + 1);
  return std::string(origin) + std::string(path) + std::string(location);
}

}  // namespace corvid::platform
