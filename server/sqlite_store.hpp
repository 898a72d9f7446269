#pragma once
// The embedded store: one SQLite file in WAL mode, so readers never wait for the
// writer. Writers of this process take turns on a mutex (SQLite has one writer at a
// time anyway, and waiting on a mutex is fairer than the busy handler's sleeps); a busy
// time-out covers the command line writing while the server runs.
#include <memory>
#include <string>

#include "server/store.hpp"

namespace corvid::server {

Result<std::unique_ptr<Store>> open_sqlite_store(const std::string& path);

}  // namespace corvid::server
