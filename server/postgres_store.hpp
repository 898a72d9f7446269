#pragma once
// The store for a network of servers: PostgreSQL through libpq, with a pool of
// connections. Several server instances may share one database; what must hold across
// them is enforced by the database itself (row locks, per-address advisory locks,
// conditional updates), never by a lock in one process.
#include <memory>
#include <string>

#include "server/store.hpp"

namespace corvid::server {

// `url` is a libpq connection URI (postgresql://...).
Result<std::unique_ptr<Store>> open_postgres_store(const std::string& url);

}  // namespace corvid::server
