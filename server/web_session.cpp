#include "server/web_session.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include "server/http_api.hpp"
#include "server/secrets.hpp"

namespace corvid::server {

std::optional<std::string> session_cookie(const httplib::Request& request) {
  const std::string header = request.get_header_value("Cookie");
  std::string_view rest = header;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.starts_with(SESSION_COOKIE) && pair.size() > SESSION_COOKIE.size() && pair[SESSION_COOKIE.size()] == '=')
      return std::string(pair.substr(SESSION_COOKIE.size() + 1));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// No Max-Age: the browser forgets the cookie when it closes; the server ends the
// session after the idle limit either way.
std::string session_cookie_value(std::string_view session_id, bool secure) {
  return fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict{}", SESSION_COOKIE, session_id, secure ? "; Secure" : "");
}

std::string expired_session_cookie_value(bool secure) {
  return fmt::format("{}=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict{}", SESSION_COOKIE, secure ? "; Secure" : "");
}

std::string csrf_token(std::string_view session_id) { return secret_hash(fmt::format("csrf\n{}", session_id)); }

bool csrf_matches(std::string_view session_id, std::string_view offered) {
  const std::string expected = csrf_token(session_id);
  return offered.size() == expected.size() && sodium_memcmp(offered.data(), expected.data(), expected.size()) == 0;
}

}  // namespace corvid::server
