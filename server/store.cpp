#include "server/store.hpp"

#include <fmt/format.h>

#include "server/postgres_store.hpp"
#include "server/sqlite_store.hpp"

namespace corvid::server {

std::string_view role_name(Role role) { return role == Role::admin ? "admin" : "moderator"; }

std::optional<Role> role_from_name(std::string_view name) {
  if (name == "admin") return Role::admin;
  if (name == "moderator") return Role::moderator;
  return std::nullopt;
}

std::string_view scope_name(Scope scope) { return scope == Scope::staff ? "staff" : "pins"; }

std::optional<Scope> scope_from_name(std::string_view name) {
  if (name == "pins") return Scope::pins;
  if (name == "staff") return Scope::staff;
  return std::nullopt;
}

bool login_waits(const std::vector<std::int64_t>& recent_failures, std::int64_t now, const LoginLimit& limit) {
  if (limit.max_failures == 0 || recent_failures.size() < limit.max_failures) return false;
  const std::int64_t newest = recent_failures.front();
  const std::int64_t oldest = recent_failures[limit.max_failures - 1];
  return newest - oldest < limit.window_s && now < newest + limit.wait_s;
}

Result<std::unique_ptr<Store>> open_store(std::string_view database_url) {
  if (database_url.starts_with("sqlite:")) return open_sqlite_store(std::string(database_url.substr(7)));
  if (database_url.starts_with("postgresql://") || database_url.starts_with("postgres://"))
    return open_postgres_store(std::string(database_url));
  return std::unexpected(fmt::format("niepoprawny adres bazy danych `{}`: oczekiwano sqlite:SCIEZKA albo postgresql://...",
                                     masked_database_url(database_url)));
}

std::string masked_database_url(std::string_view database_url) {
  std::string masked(database_url);
  // postgresql://user:password@host/...: the password sits between the first ':' after
  // the scheme and the '@' that ends the user part.
  const std::size_t scheme_end = masked.find("://");
  if (scheme_end != std::string::npos) {
    const std::size_t authority = scheme_end + 3;
    const std::size_t at = masked.find('@', authority);
    const std::size_t slash = masked.find('/', authority);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
      const std::size_t colon = masked.find(':', authority);
      if (colon != std::string::npos && colon < at) masked.replace(colon + 1, at - colon - 1, "****");
    }
  }
  // ...?password=secret&...
  for (std::size_t key = masked.find("password="); key != std::string::npos; key = masked.find("password=", key + 1)) {
    const std::size_t value = key + 9;
    const std::size_t end = masked.find('&', value);
    masked.replace(value, (end == std::string::npos ? masked.size() : end) - value, "****");
  }
  return masked;
}

}  // namespace corvid::server
