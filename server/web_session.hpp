#pragma once
// The staff's web session: a random id in an HttpOnly, SameSite=Strict cookie (Secure
// under TLS), stored only as its hash, and the CSRF token bound to it. The token is a
// keyless hash of the session id under its own label, so it differs from the stored
// hash and cannot be computed from the database; a form proves it came from the
// staff's own page by carrying it.
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

namespace corvid::server {

inline constexpr std::string_view CSRF_FIELD = "csrf";
inline constexpr std::string_view CSRF_HEADER = "X-CSRF-Token";

// The session id the request's cookie carries, if any.
std::optional<std::string> session_cookie(const httplib::Request& request);
// Set-Cookie values that start and end a session.
std::string session_cookie_value(std::string_view session_id, bool secure);
std::string expired_session_cookie_value(bool secure);

std::string csrf_token(std::string_view session_id);
// Compared in constant time.
bool csrf_matches(std::string_view session_id, std::string_view offered);

}  // namespace corvid::server
