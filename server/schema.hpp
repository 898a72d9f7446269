#pragma once
// The schema as a list of numbered steps. A database records the last step applied;
// migrating applies the missing ones in order, all in one transaction, so a failed
// upgrade leaves the database as it was. Steps are only ever appended: a released step
// never changes.
#include <span>
#include <string_view>

namespace corvid::server {

struct Migration {
  int version;
  std::string_view sqlite;      // statements separated by ";"
  std::string_view postgresql;  // statements separated by ";"
};

std::span<const Migration> migrations();
int newest_schema_version();

}  // namespace corvid::server
