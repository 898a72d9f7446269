#pragma once
// The schema as a list of numbered steps. A database records the last step applied;
// migrating applies the missing ones in order, all in one transaction, so a failed
// upgrade leaves the database as it was. Steps are only ever appended: a released step
// never changes.
#include <span>
#include <string>
#include <string_view>

namespace corvid::server {

enum class Dialect { sqlite, postgresql };

struct Migration {
  int version;
  std::string_view statements;  // separated by ";", with the dialect's words as $TOKENS
};

std::span<const Migration> migrations();
int newest_schema_version();
// The statements as the database of `dialect` reads them.
std::string migration_sql(const Migration& migration, Dialect dialect);

}  // namespace corvid::server
