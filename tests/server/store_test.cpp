// One suite, run against both stores: what the server relies on must hold the same on
// SQLite and on PostgreSQL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "server/schema.hpp"
#include "server/store.hpp"
#include "server/test_database.hpp"

namespace corvid::server {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TestDatabase;

constexpr std::int64_t NOW_SECONDS = 1'700'000'000;
constexpr AttemptLimit ATTEMPT_LIMIT{10, 600};

// Hands out the given PINs in order, then the last one again and again.
PinSource fixed_pins(std::vector<std::string> pins) {
  auto state = std::make_shared<std::pair<std::vector<std::string>, std::size_t>>(std::move(pins), 0);
  return [state] {
    auto& [list, next] = *state;
    return list[std::min(next++, list.size() - 1)];
  };
}

ReportQuery by(std::optional<std::string> player = {}, std::optional<std::string> verdict = {}, std::size_t limit = 50,
               std::optional<std::int64_t> before = {}) {
  ReportQuery query;
  query.player = std::move(player);
  query.verdict = std::move(verdict);
  query.limit = limit;
  query.before = before;
  return query;
}

class StoreTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    database = std::make_unique<TestDatabase>(GetParam());
    if (!database->available()) GTEST_SKIP() << testing::SKIP_WITHOUT_POSTGRES;
    auto opened = open_store(database->url());
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
    ASSERT_TRUE(store->migrate());
  }
  void TearDown() override {
    store.reset();
    database.reset();
  }

  IssuedPin issue(const std::string& pin, const std::string& player = "Gracz", std::int64_t ttl_s = 1800,
                  std::int64_t now = NOW_SECONDS) {
    auto issued = store->issue_pin(player, ttl_s, now, "test", fixed_pins({pin}));
    EXPECT_TRUE(issued) << issued.error();
    return issued.value_or(IssuedPin{});
  }

  std::unique_ptr<TestDatabase> database;
  std::unique_ptr<Store> store;
};

TEST_P(StoreTest, MigratingTwiceKeepsTheSchemaAndANewerSchemaIsRefused) {
  ASSERT_TRUE(store->migrate());
  EXPECT_EQ(store->schema_version(), newest_schema_version());
  ASSERT_EQ(database->exec(fmt::format("UPDATE schema_version SET version = {}", newest_schema_version() + 1)), "");
  auto refused = store->migrate();
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("nowszej niz ten program zna"));
}

TEST_P(StoreTest, ADatabaseOfTheFirstSchemaIsUpgradedWithItsReports) {
  ASSERT_EQ(database->exec("ALTER TABLE reports DROP COLUMN top_title; UPDATE schema_version SET version = 1; "
                           "INSERT INTO reports (pin, player, received, verdict, score, findings, body) "
                           "VALUES ('123456', 'Stary', 1, 'clean', 0, 0, 'x')"),
            "");
  ASSERT_TRUE(store->migrate());
  EXPECT_EQ(store->schema_version(), newest_schema_version());
  auto rows = store->list_reports(by());
  ASSERT_TRUE(rows && rows->size() == 1) << (rows ? "" : rows.error());
  EXPECT_EQ(rows->front().player, "Stary");
  EXPECT_EQ(rows->front().summary.top_title, "");
}

TEST_P(StoreTest, PinIsActiveThenUsedByTheOneStoredReport) {
  const IssuedPin issued = issue("123456", "Nick_1");
  EXPECT_EQ(issued.pin, "123456");
  EXPECT_EQ(issued.player, "Nick_1");
  EXPECT_EQ(issued.expires, NOW_SECONDS + 1800);

  auto check = store->check_pin("10.0.0.1", std::string("123456"), NOW_SECONDS + 1, ATTEMPT_LIMIT);
  ASSERT_TRUE(check);
  EXPECT_FALSE(check->limited);
  EXPECT_EQ(check->status, PinStatus::active);

  const std::string raw = R"({"verdict":"suspicious","tytuł":"żółć"})";
  auto stored = store->store_report("123456", NOW_SECONDS + 2, {"suspicious", 20, 1}, raw);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->outcome, UploadOutcome::stored);

  EXPECT_EQ(store->check_pin("10.0.0.1", std::string("123456"), NOW_SECONDS + 3, ATTEMPT_LIMIT)->status, PinStatus::used);
  auto again = store->store_report("123456", NOW_SECONDS + 3, {"clean", 0, 0}, "{}");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->outcome, UploadOutcome::used);

  auto rows = store->list_reports({});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].id, stored->id);
  EXPECT_EQ((*rows)[0].pin, "123456");
  EXPECT_EQ((*rows)[0].player, "Nick_1");
  EXPECT_EQ((*rows)[0].received, NOW_SECONDS + 2);
  EXPECT_EQ((*rows)[0].summary.verdict, "suspicious");
  EXPECT_EQ((*rows)[0].summary.score, 20u);
  EXPECT_EQ((*rows)[0].summary.findings, 1u);
  EXPECT_EQ(store->report_body(stored->id).value(), std::optional<std::string>(raw));
  EXPECT_EQ(store->report_body(stored->id + 1).value(), std::optional<std::string>());
}

TEST_P(StoreTest, PinExpiresAtItsTime) {
  issue("222222", "Gracz", 60);
  EXPECT_EQ(store->check_pin("a", std::string("222222"), NOW_SECONDS + 59, ATTEMPT_LIMIT)->status, PinStatus::active);
  EXPECT_EQ(store->check_pin("a", std::string("222222"), NOW_SECONDS + 60, ATTEMPT_LIMIT)->status, PinStatus::unknown);
  auto late = store->store_report("222222", NOW_SECONDS + 60, {"clean", 0, 0}, "{}");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->outcome, UploadOutcome::unknown);
  EXPECT_EQ(store->check_pin("a", std::string("999999"), NOW_SECONDS, ATTEMPT_LIMIT)->status, PinStatus::unknown);
  EXPECT_TRUE(store->list_reports({})->empty());
}

TEST_P(StoreTest, PinNumbersAreUniqueUntilTheyExpire) {
  // The source offers a taken number first; the store draws again.
  issue("111111");
  auto second = store->issue_pin("Drugi", 1800, NOW_SECONDS, "test", fixed_pins({"111111", "111111", "333333"}));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->pin, "333333");

  // A used PIN still holds its number until it expires.
  ASSERT_EQ(store->store_report("111111", NOW_SECONDS + 1, {"clean", 0, 0}, "{}")->outcome, UploadOutcome::stored);
  auto while_used = store->issue_pin("Trzeci", 1800, NOW_SECONDS + 2, "test", fixed_pins({"111111", "444444"}));
  EXPECT_EQ(while_used->pin, "444444");

  // Once expired, the number is issued again, fresh and unused.
  auto reissued = store->issue_pin("Czwarty", 1800, NOW_SECONDS + 1800, "test", fixed_pins({"111111"}));
  ASSERT_TRUE(reissued) << reissued.error();
  EXPECT_EQ(reissued->pin, "111111");
  EXPECT_EQ(store->check_pin("a", std::string("111111"), NOW_SECONDS + 1801, ATTEMPT_LIMIT)->status, PinStatus::active);
  auto stored = store->store_report("111111", NOW_SECONDS + 1802, {"clean", 0, 0}, "{}");
  EXPECT_EQ(stored->outcome, UploadOutcome::stored);
  EXPECT_EQ(store->list_reports(by({"Czwarty"}))->size(), 1u);
}

TEST_P(StoreTest, IssuingGivesUpWhenEveryDrawIsTaken) {
  issue("555555");
  auto refused = store->issue_pin("Gracz", 1800, NOW_SECONDS, "test", fixed_pins({"555555"}));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("brak wolnego PIN-u"));
}

TEST_P(StoreTest, RacingUploadsForOnePinStoreExactlyOne) {
  issue("777777");
  constexpr int RACERS = 8;
  std::atomic<int> stored{0};
  std::atomic<int> refused{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < RACERS; ++i) {
    racers.emplace_back([&, i] {
      auto outcome = store->store_report("777777", NOW_SECONDS + 1, {"clean", 0, 0}, fmt::format("{{\"racer\":{}}}", i));
      if (!outcome) {
        ++failed;
      } else if (outcome->outcome == UploadOutcome::stored) {
        ++stored;
      } else if (outcome->outcome == UploadOutcome::used) {
        ++refused;
      }
    });
  }
  for (auto& racer : racers) racer.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(refused, RACERS - 1);
  EXPECT_EQ(store->list_reports({})->size(), 1u);
}

TEST_P(StoreTest, FailedAttemptsFromOneAddressAreLimitedForTheWindow) {
  issue("654321");
  // An active PIN is no failure; malformed, unknown and used ones are.
  EXPECT_EQ(store->check_pin("10.0.0.9", std::string("654321"), NOW_SECONDS, ATTEMPT_LIMIT)->status, PinStatus::active);
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::optional<std::string> pin = attempt % 2 == 0 ? std::optional<std::string>() : std::string("000000");
    auto check = store->check_pin("10.0.0.9", pin, NOW_SECONDS + attempt, ATTEMPT_LIMIT);
    ASSERT_TRUE(check) << check.error();
    EXPECT_FALSE(check->limited) << "attempt " << attempt;
  }
  // Now even the right PIN is refused from that address, but not from another one.
  EXPECT_TRUE(store->check_pin("10.0.0.9", std::string("654321"), NOW_SECONDS + 10, ATTEMPT_LIMIT)->limited);
  EXPECT_EQ(store->check_pin("10.0.0.8", std::string("654321"), NOW_SECONDS + 10, ATTEMPT_LIMIT)->status, PinStatus::active);
  // The oldest failure (at NOW_SECONDS) leaves the window 600 s later.
  EXPECT_TRUE(store->check_pin("10.0.0.9", std::string("654321"), NOW_SECONDS + 599, ATTEMPT_LIMIT)->limited);
  auto later = store->check_pin("10.0.0.9", std::string("654321"), NOW_SECONDS + 600, ATTEMPT_LIMIT);
  EXPECT_FALSE(later->limited);
  EXPECT_EQ(later->status, PinStatus::active);
}

TEST_P(StoreTest, ConcurrentGuessesCannotSlipPastTheLimit) {
  constexpr int THREADS = 16;
  constexpr int GUESSES_EACH = 4;
  std::atomic<int> answered{0};
  std::atomic<int> limited{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> guessers;
  for (int t = 0; t < THREADS; ++t) {
    guessers.emplace_back([&, t] {
      for (int g = 0; g < GUESSES_EACH; ++g) {
        auto check = store->check_pin("192.0.2.7", fmt::format("{:06}", t * 100 + g), NOW_SECONDS, ATTEMPT_LIMIT);
        if (!check) {
          ++failed;
        } else if (check->limited) {
          ++limited;
        } else {
          ++answered;
        }
      }
    });
  }
  for (auto& guesser : guessers) guesser.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(answered, 10);
  EXPECT_EQ(limited, THREADS * GUESSES_EACH - 10);
}

TEST_P(StoreTest, TokensAreFoundByHashWithTheirScope) {
  ASSERT_TRUE(store->add_token("discord-bot", "hash-a", Scope::pins, NOW_SECONDS));
  ASSERT_TRUE(store->add_token("panel", "hash-b", Scope::staff, NOW_SECONDS));
  auto bot = store->find_token("hash-a");
  ASSERT_TRUE(bot && *bot);
  EXPECT_EQ((*bot)->name, "discord-bot");
  EXPECT_EQ((*bot)->scope, Scope::pins);
  EXPECT_EQ((*store->find_token("hash-b"))->scope, Scope::staff);
  EXPECT_FALSE(*store->find_token("hash-c"));
  auto duplicate = store->add_token("panel", "hash-d", Scope::staff, NOW_SECONDS);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "token `panel` juz istnieje");
}

TEST_P(StoreTest, StaffAccountsKeepRoleAndHash) {
  ASSERT_TRUE(store->add_staff("Kuba", Role::admin, "$argon2id$...", NOW_SECONDS));
  ASSERT_TRUE(store->add_staff("Ola", Role::moderator, "$argon2id$...2", NOW_SECONDS));
  auto kuba = store->find_staff("Kuba");
  ASSERT_TRUE(kuba && *kuba);
  EXPECT_EQ((*kuba)->staff.role, Role::admin);
  EXPECT_EQ((*kuba)->password_hash, "$argon2id$...");
  EXPECT_EQ((*store->find_staff("Ola"))->staff.role, Role::moderator);
  EXPECT_FALSE(*store->find_staff("kuba"));
  auto duplicate = store->add_staff("Kuba", Role::moderator, "x", NOW_SECONDS);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "konto `Kuba` juz istnieje");
}

TEST_P(StoreTest, SessionsLastWhileUsedAndEndWhenIdle) {
  ASSERT_TRUE(store->add_staff("Ola", Role::moderator, "h", NOW_SECONDS));
  const std::int64_t staff_id = (*store->find_staff("Ola"))->staff.id;
  ASSERT_TRUE(store->add_session("session-hash", staff_id, NOW_SECONDS, 3600));
  auto seen = store->touch_session("session-hash", NOW_SECONDS + 100, 3600);
  ASSERT_TRUE(seen && *seen);
  EXPECT_EQ((*seen)->name, "Ola");
  EXPECT_EQ((*seen)->role, Role::moderator);
  // Each use moves the idle limit on.
  EXPECT_TRUE(*store->touch_session("session-hash", NOW_SECONDS + 100 + 3599, 3600));
  EXPECT_FALSE(*store->touch_session("session-hash", NOW_SECONDS + 100 + 3599 + 3600, 3600));
  // An ended session stays ended.
  EXPECT_FALSE(*store->touch_session("session-hash", NOW_SECONDS + 200, 3600));
  EXPECT_FALSE(*store->touch_session("other", NOW_SECONDS, 3600));
}

TEST_P(StoreTest, AbandonedSessionsAndOldLoginFailuresAreNotKept) {
  ASSERT_TRUE(store->add_staff("Ola", Role::moderator, "h", NOW_SECONDS));
  const std::int64_t staff_id = (*store->find_staff("Ola"))->staff.id;
  // Sessions never used again are dropped once they are idle past the limit and another starts.
  ASSERT_TRUE(store->add_session("left-open", staff_id, NOW_SECONDS, 3600));
  ASSERT_TRUE(store->add_session("recent", staff_id, NOW_SECONDS + 3000, 3600));
  ASSERT_TRUE(store->add_session("newest", staff_id, NOW_SECONDS + 3600, 3600));
  EXPECT_EQ(database->first_value("SELECT id_hash FROM sessions ORDER BY last_seen"), "recent");
  EXPECT_EQ(database->first_value("SELECT COUNT(*) FROM sessions"), "2");
  // One failure for each of many guessed names: those too old to count for any name go.
  const LoginLimit limit{5, 600, 600};
  for (int name = 0; name < 50; ++name)
    ASSERT_TRUE(*store->begin_login(fmt::format("gracz{}", name), NOW_SECONDS + name, limit));
  ASSERT_TRUE(*store->begin_login("Ola", NOW_SECONDS + 1200 + 10, limit));
  EXPECT_EQ(database->first_value("SELECT COUNT(*) FROM login_failures"), "40");
}

TEST_P(StoreTest, LoginFailuresMakeANameWaitFromTheLastOne) {
  const LoginLimit limit{5, 600, 600};
  // Four failures spread over more than the window do not count together with a fifth.
  for (std::int64_t at : {0, 10, 20, 30}) ASSERT_TRUE(*store->begin_login("Ola", NOW_SECONDS + at, limit));
  ASSERT_TRUE(*store->begin_login("Ola", NOW_SECONDS + 40, limit));  // the fifth within 600 s
  EXPECT_FALSE(*store->begin_login("Ola", NOW_SECONDS + 41, limit));
  EXPECT_TRUE(*store->begin_login("Kuba", NOW_SECONDS + 41, limit)) << "another name does not wait";
  // Refused attempts are not counted: the wait ends 600 s after the fifth failure.
  EXPECT_FALSE(*store->begin_login("Ola", NOW_SECONDS + 639, limit));
  EXPECT_TRUE(*store->begin_login("Ola", NOW_SECONDS + 640, limit));
  // One failure after the wait: the last five no longer fall within one window.
  EXPECT_TRUE(*store->begin_login("Ola", NOW_SECONDS + 641, limit));
  // A success forgets the name's failures.
  for (int at = 0; at < 3; ++at) ASSERT_TRUE(*store->begin_login("Ola", NOW_SECONDS + 642 + at, limit));
  ASSERT_TRUE(store->login_succeeded("Ola"));
  for (int at = 0; at < 5; ++at) EXPECT_TRUE(*store->begin_login("Ola", NOW_SECONDS + 700 + at, limit)) << at;
  EXPECT_FALSE(*store->begin_login("Ola", NOW_SECONDS + 705, limit));
}

TEST_P(StoreTest, ConcurrentLoginsCannotSlipPastTheLimit) {
  constexpr int THREADS = 12;
  std::atomic<int> allowed{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> guessers;
  for (int t = 0; t < THREADS; ++t) {
    guessers.emplace_back([&] {
      auto begun = store->begin_login("Ola", NOW_SECONDS, LoginLimit{});
      if (!begun) ++failed;
      if (begun && *begun) ++allowed;
    });
  }
  for (auto& guesser : guessers) guesser.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(allowed, 5);
}

TEST_P(StoreTest, ActivePinsListAndRevoke) {
  issue("111111", "Alfa", 600);
  issue("222222", "Beta", 60);
  issue("333333", "Gamma", 60, NOW_SECONDS - 120);  // expired
  issue("444444", "Delta", 600);
  ASSERT_EQ(store->store_report("444444", NOW_SECONDS, {"suspicious", 20, 1, "Podejrzany mod"}, "{}")->outcome,
            UploadOutcome::stored);
  EXPECT_EQ(store->list_reports(by())->at(0).summary.top_title, "Podejrzany mod");
  auto active = store->active_pins(NOW_SECONDS);
  ASSERT_TRUE(active) << active.error();
  ASSERT_EQ(active->size(), 2u);
  EXPECT_EQ((*active)[0].pin, "222222");
  EXPECT_EQ((*active)[0].player, "Beta");
  EXPECT_EQ((*active)[0].expires, NOW_SECONDS + 60);
  EXPECT_EQ((*active)[1].pin, "111111");
  // Revoking ends the PIN for uploads; a used, expired or unknown PIN is not revoked.
  EXPECT_TRUE(*store->revoke_pin("111111", NOW_SECONDS + 1));
  for (const char* pin : {"111111", "333333", "444444", "999999"}) EXPECT_FALSE(*store->revoke_pin(pin, NOW_SECONDS + 1)) << pin;
  EXPECT_EQ(store->check_pin("10.0.0.1", std::string("111111"), NOW_SECONDS + 1, ATTEMPT_LIMIT)->status, PinStatus::unknown);
  EXPECT_EQ(store->store_report("111111", NOW_SECONDS + 1, {"clean", 0, 0}, "{}")->outcome, UploadOutcome::unknown);
  EXPECT_EQ(store->active_pins(NOW_SECONDS + 1)->size(), 1u);
}

TEST_P(StoreTest, SessionsEndOnLogout) {
  ASSERT_TRUE(store->add_staff("Ola", Role::moderator, "h", NOW_SECONDS));
  ASSERT_TRUE(store->add_session("session-hash", (*store->find_staff("Ola"))->staff.id, NOW_SECONDS, 3600));
  ASSERT_TRUE(store->end_session("session-hash"));
  EXPECT_FALSE(*store->touch_session("session-hash", NOW_SECONDS + 1, 3600));
}

TEST_P(StoreTest, SignatureVersionsOnlyGrowAndAllAreKept) {
  EXPECT_EQ(store->newest_signatures().value(), std::optional<std::string>());
  EXPECT_EQ(store->publish_signatures(3, "{\"version\":3}", NOW_SECONDS, "token:a"), PublishOutcome::published);
  EXPECT_EQ(store->publish_signatures(3, "{\"version\":3,\"x\":1}", NOW_SECONDS, "token:a"), PublishOutcome::not_newer);
  EXPECT_EQ(store->publish_signatures(2, "{\"version\":2}", NOW_SECONDS, "token:a"), PublishOutcome::not_newer);
  EXPECT_EQ(store->newest_signatures().value(), std::optional<std::string>("{\"version\":3}"));
  EXPECT_EQ(store->publish_signatures(4294967295u, "{\"version\":4294967295}", NOW_SECONDS, "staff:Kuba"),
            PublishOutcome::published);
  EXPECT_EQ(store->newest_signatures().value(), std::optional<std::string>("{\"version\":4294967295}"));
  EXPECT_THAT(*store->signature_versions(), ElementsAre(4294967295u, 3u));
  auto releases = store->signature_releases();
  ASSERT_TRUE(releases && releases->size() == 2);
  EXPECT_EQ((*releases)[0].version, 4294967295u);
  EXPECT_EQ((*releases)[0].published_by, "staff:Kuba");
  EXPECT_EQ((*releases)[1].published, NOW_SECONDS);
}

TEST_P(StoreTest, ReportListFiltersAndPagesNewestFirst) {
  struct Upload {
    const char* pin;
    const char* player;
    const char* verdict;
  };
  const Upload uploads[] = {{"100001", "Ala", "clean"},      {"100002", "Bob", "cheating"},
                            {"100003", "Ala", "suspicious"}, {"100004", "Ala", "cheating"},
                            {"100005", "Bob", "clean"}};
  std::vector<std::int64_t> ids;
  for (const Upload& upload : uploads) {
    issue(upload.pin, upload.player);
    auto stored = store->store_report(upload.pin, NOW_SECONDS + 10 + static_cast<std::int64_t>(ids.size()),
                                      {upload.verdict, 5, 1}, "{}");
    ASSERT_EQ(stored->outcome, UploadOutcome::stored);
    ids.push_back(stored->id);
  }
  auto pins_of = [&](const ReportQuery& query) {
    std::vector<std::string> pins;
    auto rows = store->list_reports(query);
    for (const ReportRow& row : rows.value()) pins.push_back(row.pin);
    return pins;
  };
  EXPECT_THAT(pins_of(by()), ElementsAre("100005", "100004", "100003", "100002", "100001"));
  EXPECT_THAT(pins_of(by("Ala")), ElementsAre("100004", "100003", "100001"));
  EXPECT_THAT(pins_of(by({}, "cheating")), ElementsAre("100004", "100002"));
  EXPECT_THAT(pins_of(by("Bob", "clean")), ElementsAre("100005"));
  EXPECT_THAT(pins_of(by({}, {}, 2)), ElementsAre("100005", "100004"));
  EXPECT_THAT(pins_of(by({}, {}, 2, ids[3])), ElementsAre("100003", "100002"));
  EXPECT_THAT(pins_of(by("Nikt")), ElementsAre());
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

TEST(OpenStore, RefusesAnUnknownUrlAndMasksItsPassword) {
  auto refused = open_store("mysql://root:tajne@localhost/db");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("niepoprawny adres bazy danych"));
  EXPECT_THAT(refused.error(), ::testing::Not(HasSubstr("tajne")));
  struct Case {
    const char* url;
    const char* shown;
  };
  for (const Case& c : {Case{"postgresql://corvid:tajne@db:5432/ac", "postgresql://corvid:****@db:5432/ac"},
                        Case{"postgresql://db/ac?user=x&password=tajne&sslmode=require",
                             "postgresql://db/ac?user=x&password=****&sslmode=require"},
                        Case{"postgresql://corvid@db/ac", "postgresql://corvid@db/ac"},
                        Case{"sqlite:/var/lib/ac/baza.db", "sqlite:/var/lib/ac/baza.db"}}) {
    EXPECT_EQ(masked_database_url(c.url), c.shown);
  }
}

TEST(OpenStore, SqliteFileIsPrivateToItsOwner) {
  TestDatabase database("sqlite");
  ASSERT_TRUE(open_store(database.url()));
  const auto permissions = std::filesystem::status(database.sqlite_file()).permissions();
  EXPECT_EQ(permissions & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

TEST(OpenStore, UnreachablePostgresIsAnError) {
  auto refused = open_store("postgresql://nikt@127.0.0.1:1/ac?connect_timeout=2");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("baza danych:"));
}

}  // namespace
}  // namespace corvid::server
