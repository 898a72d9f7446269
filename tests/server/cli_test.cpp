// The command line, run in this process on a temporary SQLite file. serve itself runs in
// the whole-run tests (tests/e2e/staff_server.sh), as a separate process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "server/cli.hpp"
#include "server/schema.hpp"
#include "server/secrets.hpp"
#include "server/store.hpp"
#include "server/test_database.hpp"

namespace corvid::server {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::TestDatabase;

struct CliRun {
  int status = 0;
  std::string out;
  std::string err;
};

CliRun run(std::vector<std::string_view> args, const std::string& input = "", const char* env_database = nullptr) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  CliIo io{in, out, err, false, [env_database](const char* name) {
             return std::string_view(name) == DATABASE_ENV ? env_database : nullptr;
           }};
  CliRun result;
  result.status = run_cli(args, io);
  result.out = out.str();
  result.err = err.str();
  return result;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(init_secrets()); }
  std::unique_ptr<Store> open() {
    auto store = open_store(database.url());
    EXPECT_TRUE(store);
    return std::move(*store);
  }
  TestDatabase database{"sqlite"};
};

TEST_F(CliTest, UsageAndUnknownCommands) {
  EXPECT_EQ(run({"--help"}).status, 0);
  EXPECT_THAT(run({"--help"}).out, HasSubstr("pin issue GRACZ"));
  const CliRun bare = run({});
  EXPECT_EQ(bare.status, 1);
  EXPECT_THAT(bare.err, HasSubstr("Uzycie:"));
  struct Case {
    std::vector<std::string_view> args;
    std::string said;
  };
  const Case cases[] = {
      {{"fly"}, "nieznane polecenie `fly`"},
      {{"pin", "revoke", "123456"}, "nieznane polecenie `pin revoke`"},
      {{"pin", "issue", "Nick", "--role", "admin"}, "nieznana opcja --role polecenia pin"},
      {{"pin", "issue", "Nick", "--ttl"}, "brak wartosci opcji --ttl"},
      {{"--database", "mysql://x", "pin", "issue", "Nick"}, "niepoprawny adres bazy danych `mysql://x`"},
      {{"pin", "issue", "Nick!", "--database", "sqlite:/nonexistent/x.db"}, "niepoprawna nazwa gracza `Nick!`"},
      {{"pin", "issue", "Nick", "--ttl", "0"}, "niepoprawny --ttl `0`"},
      {{"pin", "issue", "Nick", "--ttl=1441"}, "niepoprawny --ttl `1441`"},
      {{"pin", "issue", "Nick", "--database", "sqlite:/nonexistent/x.db"}, "nie mozna otworzyc bazy /nonexistent/x.db"},
      {{"token", "add", "bot"}, "podaj --scope pins albo --scope staff"},
      {{"token", "add", "bot", "--scope", "all"}, "niepoprawny zakres `all`"},
      {{"staff", "add", "Kuba", "--role", "owner"}, "niepoprawna rola `owner`"},
      {{"serve", "--listen", "8080"}, "niepoprawny adres --listen `8080`"},
      {{"serve", "--tls-cert", "c.pem"}, "HTTPS wymaga obu opcji"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    const CliRun result = run(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, MatchesRegex("^corvidac-server: [^\n]*\n$"));
    EXPECT_THAT(result.err, HasSubstr(c.said));
  }
}

TEST_F(CliTest, PinIssuePrintsSixDigitsForThePlayer) {
  const CliRun issued = run({"pin", "issue", "Nick_1", "--ttl", "5", "--database", database.url()});
  ASSERT_EQ(issued.status, 0) << issued.err;
  EXPECT_THAT(issued.out, MatchesRegex("^[0-9]{6}\n$"));
  auto store = open();
  const std::string pin = issued.out.substr(0, 6);
  const std::int64_t now = std::time(nullptr);
  EXPECT_EQ(store->check_pin("a", pin, now, {})->status, PinStatus::active);
  EXPECT_EQ(store->check_pin("a", pin, now + 5 * 60 + 5, {})->status, PinStatus::unknown);
}

TEST_F(CliTest, TheDatabaseComesFromTheEnvironmentUnlessGiven) {
  ASSERT_EQ(run({"pin", "issue", "Nick"}, "", database.url().c_str()).status, 0);
  TestDatabase other("sqlite");
  ASSERT_EQ(run({"pin", "issue", "Nick", "--database=" + other.url()}, "", database.url().c_str()).status, 0);
  auto count = [](const std::string& url) {
    auto store = open_store(url);
    return (*store)->schema_version().value_or(-1);
  };
  EXPECT_EQ(count(database.url()), newest_schema_version());
  EXPECT_EQ(count(other.url()), newest_schema_version());
}

TEST_F(CliTest, StaffAddHashesThePasswordFromOneLine) {
  const CliRun added = run({"staff", "add", "Kuba", "--role", "admin", "--database", database.url()}, "dluge haslo 1\r\nreszta\n");
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "Dodano konto Kuba (admin).\n");
  auto kuba = open()->find_staff("Kuba");
  ASSERT_TRUE(kuba && *kuba);
  EXPECT_EQ((*kuba)->staff.role, Role::admin);
  EXPECT_THAT((*kuba)->password_hash, ::testing::StartsWith("$argon2id$"));
  EXPECT_TRUE(password_matches((*kuba)->password_hash, "dluge haslo 1"));
  EXPECT_FALSE(password_matches((*kuba)->password_hash, "dluge haslo 1\r"));

  EXPECT_EQ(run({"staff", "add", "Ola", "--database", database.url()}, "haslo-ola\n").status, 0);
  EXPECT_EQ((*open()->find_staff("Ola"))->staff.role, Role::moderator);

  const CliRun again = run({"staff", "add", "Kuba", "--database", database.url()}, "inne haslo\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "corvidac-server: konto `Kuba` juz istnieje\n");
  EXPECT_THAT(run({"staff", "add", "Ewa", "--database", database.url()}, "krotkie\n").err, HasSubstr("co najmniej 8"));
  EXPECT_THAT(run({"staff", "add", "Ewa", "--database", database.url()}, "").err, HasSubstr("brak hasla"));
  EXPECT_FALSE(*open()->find_staff("Ewa"));
}

TEST_F(CliTest, TokenAddPrintsTheTokenOnceAndStoresOnlyItsHash) {
  const CliRun added = run({"token", "add", "discord-bot", "--scope", "pins", "--database", database.url()});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_THAT(added.out, MatchesRegex("^corvid_[A-Za-z0-9_-]{43}\n$"));
  const std::string token = added.out.substr(0, added.out.size() - 1);
  auto found = open()->find_token(secret_hash(token));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->scope, Scope::pins);
  std::ifstream file(database.sqlite_file(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::ifstream wal(database.sqlite_file().string() + "-wal", std::ios::binary);
  const std::string wal_bytes((std::istreambuf_iterator<char>(wal)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find(token.substr(7)), std::string::npos);
  EXPECT_EQ(wal_bytes.find(token.substr(7)), std::string::npos);
  EXPECT_EQ(run({"token", "add", "discord-bot", "--scope", "staff", "--database", database.url()}).status, 1);
}

}  // namespace
}  // namespace corvid::server
