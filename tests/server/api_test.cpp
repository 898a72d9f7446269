// The HTTP contract of the server, through a real loopback connection, on both stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "report/report_json.hpp"
#include "server/http_api.hpp"
#include "server/http_server.hpp"
#include "server/pins.hpp"
#include "server/secrets.hpp"
#include "server/loopback_server.hpp"
#include "server/test_database.hpp"
#include "signatures/signatures.hpp"

namespace corvid::server {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::LoopbackServer;
using testing::TestDatabase;
using Json = nlohmann::json;

constexpr std::int64_t START = 1'700'000'000;
constexpr std::size_t CAP_BYTES = 4096;

core::ScanReport sample_report(const std::string& verdict = "suspicious", std::uint32_t score = 20) {
  core::ScanReport report;
  report.scanner_version = "1.0.0";
  report.started = 1'700'000'000;
  report.duration_ms = 1234;
  report.machine = {"Windows 11 Pro", 3600, true};
  report.verdict = verdict;
  report.score = score;
  report.findings.push_back({core::Severity::medium, core::Category::mod, "Podejrzany mod", "Plik \"x\"",
                             std::string("C:\\mods\\x.jar"), std::int64_t{1'699'999'000}, std::string("żółć")});
  report.stats = {{"jars", 3}};
  report.errors = {"Prefetch: brak"};
  return report;
}

std::string error_json(std::string_view text) { return Json{{"error", text}}.dump(); }

class ApiTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    database = std::make_unique<TestDatabase>(GetParam());
    if (!database->available()) GTEST_SKIP() << testing::SKIP_WITHOUT_POSTGRES;
    ASSERT_TRUE(init_secrets());
    auto opened = open_store(database->url());
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
    ASSERT_TRUE(store->migrate());
    pins_token = random_secret();
    staff_token = random_secret();
    ASSERT_TRUE(store->add_token("discord-bot", secret_hash(pins_token), Scope::pins, START));
    ASSERT_TRUE(store->add_token("panel", secret_hash(staff_token), Scope::staff, START));

    ServerLimits limits;
    limits.threads = 8;
    limits.request_deadline = std::chrono::seconds(3);
    sessions = store_sessions(*store, [this] { return now.load(); });
    ApiOptions options;
    options.clock = [this] { return now.load(); };
    options.max_report_bytes = CAP_BYTES;
    options.pin_source = [this] { return fmt::format("{:06}", 100000 + next_pin++); };
    server = std::make_unique<LoopbackServer>(
        limits,
        [this](std::string_view line) {
          std::lock_guard lock(log_mutex);
          log.emplace_back(line);
        },
        [&](httplib::Server& routes) { install_routes(routes, *store, *sessions, options); });
    ASSERT_EQ(server->error(), "");
    port = server->port();
  }

  void TearDown() override {
    server.reset();
    sessions.reset();
    store.reset();
    database.reset();
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(std::chrono::seconds(10));
    return c;
  }

  httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

  std::string issue(const std::string& player = "Gracz") {
    auto issued = store->issue_pin(player, 1800, now, "test", [this] { return fmt::format("{:06}", 200000 + next_pin++); });
    EXPECT_TRUE(issued);
    return issued ? issued->pin : "";
  }

  httplib::Result upload(const std::string& query, const std::string& body) {
    return client().Post("/api/ac/report" + query, body, "application/json");
  }

  std::unique_ptr<TestDatabase> database;
  std::unique_ptr<Store> store;
  std::unique_ptr<SessionAuth> sessions;
  std::unique_ptr<LoopbackServer> server;
  int port = 0;
  std::atomic<std::int64_t> now{START};
  std::atomic<int> next_pin{0};
  std::string pins_token;
  std::string staff_token;
  std::mutex log_mutex;
  std::vector<std::string> log;
};

TEST_P(ApiTest, HealthAndTheBuiltInSignaturesBeforeAnyIsPublished) {
  auto health = client().Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok");
  auto signatures = client().Get("/api/ac/signatures");
  ASSERT_TRUE(signatures);
  EXPECT_EQ(signatures->status, 200);
  EXPECT_EQ(signatures->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(signatures->body, signatures::builtin_signatures_text());
}

TEST_P(ApiTest, AnActivePinTakesOneReportAndRefusesTheNext) {
  const std::string pin = issue("Nick_1");
  const std::string body = report::report_json_compact(sample_report());
  auto accepted = upload("?pin=" + pin, body);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200);
  EXPECT_EQ(accepted->body, R"({"message":"Raport przyjety. Dziekujemy!"})");
  auto again = upload("?pin=" + pin, body);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);
  EXPECT_EQ(again->body, error_json("Raport z tym PIN-em zostal juz wyslany."));

  auto list = client().Get("/api/staff/reports", bearer(staff_token));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->status, 200);
  const Json rows = Json::parse(list->body);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].dump(), Json::parse(fmt::format(R"({{"findings":1,"id":{},"pin":"{}","player":"Nick_1",)"
                                                    R"("received":{},"score":20,"verdict":"suspicious"}})",
                                                    rows[0]["id"].get<std::int64_t>(), pin, START))
                                .dump());
  // Members in the documented order.
  EXPECT_THAT(list->body, StartsWith(R"([{"id":)"));
  auto raw = client().Get(fmt::format("/api/staff/reports/{}", rows[0]["id"].get<std::int64_t>()), bearer(staff_token));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 200);
  EXPECT_EQ(raw->body, body);
}

TEST_P(ApiTest, MalformedAndUnknownPinsAreNotFound) {
  const std::string pin = issue();
  const std::string body = report::report_json_compact(sample_report());
  for (const std::string& query : std::vector<std::string>{"?pin=1234567", "?pin=abcdef", "?pin=", "", "?pin=12345", "?pin=999999",
                                  "?pin=" + pin + "&pin=111111", "?pin=%31%32%33%34%35%36%37"}) {
    SCOPED_TRACE(query);
    auto answer = upload(query, body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
    EXPECT_EQ(answer->body, error_json("Nieznany lub wygasly PIN."));
  }
  EXPECT_TRUE(store->list_reports({})->empty());
}

TEST_P(ApiTest, AfterTenFailedAttemptsEvenTheRightPinWaits) {
  const std::string pin = issue();
  const std::string body = report::report_json_compact(sample_report());
  for (int guess = 0; guess < 10; ++guess) EXPECT_EQ(upload(fmt::format("?pin={:06}", guess), body)->status, 404);
  auto refused = upload("?pin=" + pin, body);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->body, error_json("Zbyt wiele prob. Sprobuj ponownie za kilka minut."));
  EXPECT_TRUE(store->list_reports({})->empty());
  now += 600;
  EXPECT_EQ(upload("?pin=" + pin, body)->status, 200);
}

TEST_P(ApiTest, BodiesThatAreNotReportsAreRefusedAndKeepThePin) {
  const std::string pin = issue();
  struct Case {
    std::string body;
    std::string said;
  };
  Json missing = Json::parse(report::report_json_compact(sample_report()));
  missing.erase("verdict");
  Json wrong_type = Json::parse(report::report_json_compact(sample_report()));
  wrong_type["score"] = "20";
  Json bad_finding = Json::parse(report::report_json_compact(sample_report()));
  bad_finding["findings"][0]["severity"] = "Critical";
  const Case cases[] = {
      {"", "pusta tresc"},
      {"to nie json", "to nie jest poprawny JSON"},
      {"[1,2]", "oczekiwano obiektu JSON"},
      {missing.dump(), "brak pola `verdict`"},
      {wrong_type.dump(), "pole `score` ma zly typ"},
      {bad_finding.dump(), "pole `findings[0].severity` ma nieznana wartosc `Critical`"},
      {report::report_json_compact(sample_report()) + "x", "dane po koncu dokumentu"},
      {report::report_json_compact(sample_report()).substr(0, 40), "to nie jest poprawny JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto answer = upload("?pin=" + pin, c.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    const Json error = Json::parse(answer->body);
    EXPECT_THAT(error["error"].get<std::string>(), StartsWith("Niepoprawny raport: "));
    EXPECT_THAT(error["error"].get<std::string>(), HasSubstr(c.said));
  }
  EXPECT_TRUE(store->list_reports({})->empty());
  EXPECT_EQ(upload("?pin=" + pin, report::report_json_compact(sample_report()))->status, 200);
}

TEST_P(ApiTest, BodiesOverTheCapAreRefusedWhileReading) {
  const std::string pin = issue();
  const std::string big(CAP_BYTES + 1, ' ');
  auto declared = upload("?pin=" + pin, big);
  ASSERT_TRUE(declared);
  EXPECT_EQ(declared->status, 413);
  EXPECT_EQ(declared->body, error_json("Raport jest za duzy."));
  // Without a declared length (chunked), the cap stops the reading.
  auto chunked = client().Post(
      "/api/ac/report?pin=" + pin,
      [&](size_t offset, httplib::DataSink& sink) {
        if (offset < 3 * CAP_BYTES) {
          sink.write(big.data(), 1024);
        } else {
          sink.done();
        }
        return true;
      },
      "application/json");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 413);
  EXPECT_TRUE(store->list_reports({})->empty());
  EXPECT_EQ(upload("?pin=" + pin, report::report_json_compact(sample_report()))->status, 200);
}

TEST_P(ApiTest, StaffEndpointsNeedATokenOfTheRightScope) {
  struct Case {
    const char* method;
    const char* path;
    std::string authorization;
    int status;
  };
  const std::string pins = "Bearer " + pins_token;
  const std::string staff = "Bearer " + staff_token;
  const std::string document = R"({"version":3,"clients":[]})";
  const Case cases[] = {
      {"POST", "/api/staff/pins", "", 401},
      {"POST", "/api/staff/pins", "Bearer corvid_wrong", 401},
      {"POST", "/api/staff/pins", "Basic " + pins_token, 401},
      {"GET", "/api/staff/reports", "", 401},
      {"GET", "/api/staff/reports/1", "", 401},
      {"PUT", "/api/staff/signatures", "", 401},
      {"POST", "/api/staff/pins", pins, 201},
      {"GET", "/api/staff/reports", pins, 403},
      {"GET", "/api/staff/reports/1", pins, 403},
      {"PUT", "/api/staff/signatures", pins, 403},
      {"POST", "/api/staff/pins", "bearer " + staff_token, 201},
      {"GET", "/api/staff/reports", staff, 200},
      {"GET", "/api/staff/reports/1", staff, 404},
      {"PUT", "/api/staff/signatures", staff, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.method, c.path, c.authorization.substr(0, 8)));
    httplib::Headers headers;
    if (!c.authorization.empty()) headers.emplace("Authorization", c.authorization);
    const std::string_view method = c.method;
    httplib::Result answer = method == "GET"    ? client().Get(c.path, headers)
                             : method == "POST" ? client().Post(c.path, headers, R"({"player":"Nick"})", "application/json")
                                                : client().Put(c.path, headers, document, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(answer->get_header_value("WWW-Authenticate"), "Bearer");
      EXPECT_THAT(answer->body, HasSubstr("\"error\""));
    }
    if (c.status == 403) {
      EXPECT_EQ(answer->body, error_json("Brak uprawnien do tej operacji."));
    }
  }
}

TEST_P(ApiTest, IssuingAPinChecksThePlayerAndTheValidity) {
  struct Case {
    std::string body;
    int status;
    std::string said;
  };
  const std::string bad_player = "Niepoprawna nazwa gracza";
  const std::string bad_ttl = "Niepoprawny czas waznosci";
  const std::string bad_request = "Niepoprawne zadanie";
  const Case cases[] = {
      {R"({"player":"Nick"})", 201, ""},
      {R"({"player":"a_B_9","ttl_minutes":1})", 201, ""},
      {R"({"player":")" + std::string(32, 'x') + R"(","ttl_minutes":1440})", 201, ""},
      {R"({"player":""})", 400, bad_player},
      {R"({"player":")" + std::string(33, 'x') + R"("})", 400, bad_player},
      {R"({"player":"Nick!"})", 400, bad_player},
      {R"({"player":"Żółw"})", 400, bad_player},
      {R"({"player":5})", 400, bad_player},
      {R"({"player":"Nick","ttl_minutes":0})", 400, bad_ttl},
      {R"({"player":"Nick","ttl_minutes":1441})", 400, bad_ttl},
      {R"({"player":"Nick","ttl_minutes":"30"})", 400, bad_ttl},
      {R"({"player":"Nick","ttl_minutes":1.5})", 400, bad_ttl},
      {R"({"ttl_minutes":30})", 400, bad_request},
      {R"(["Nick"])", 400, bad_request},
      {"nie json", 400, bad_request},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto answer = client().Post("/api/staff/pins", bearer(pins_token), c.body, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    if (c.status != 201) {
      EXPECT_THAT(Json::parse(answer->body)["error"].get<std::string>(), HasSubstr(c.said));
      continue;
    }
    const Json issued = Json::parse(answer->body);
    const Json request = Json::parse(c.body);
    EXPECT_EQ(issued["player"], request["player"]);
    EXPECT_EQ(issued["expires"].get<std::int64_t>(), START + 60 * request.value("ttl_minutes", 30));
    EXPECT_EQ(store->check_pin("127.0.0.9", issued["pin"].get<std::string>(), now, {})->status, PinStatus::active);
  }
  // PINs come from the server's source; the answer lists them in the documented order.
  auto answer = client().Post("/api/staff/pins", bearer(pins_token), R"({"player":"Nick"})", "application/json");
  EXPECT_EQ(answer->body, fmt::format(R"({{"pin":"{:06}","player":"Nick","expires":{}}})", 100000 + next_pin - 1, START + 1800));
}

TEST_P(ApiTest, TheReportListFiltersAndPages) {
  std::vector<std::int64_t> ids;
  struct Upload {
    const char* player;
    const char* verdict;
    std::uint32_t score;
  };
  for (const Upload& u : {Upload{"Ala", "clean", 0}, Upload{"Bob", "cheating", 100}, Upload{"Ala", "cheating", 150}}) {
    ASSERT_EQ(upload("?pin=" + issue(u.player), report::report_json_compact(sample_report(u.verdict, u.score)))->status, 200);
  }
  auto ids_of = [&](const std::string& query) {
    auto answer = client().Get("/api/staff/reports" + query, bearer(staff_token));
    std::vector<std::string> players;
    if (!answer || answer->status != 200) return std::vector<std::string>{answer ? std::to_string(answer->status) : "x"};
    for (const Json& row : Json::parse(answer->body)) players.push_back(fmt::format("{}:{}", row["player"].get<std::string>(), row["score"].get<int>()));
    return players;
  };
  EXPECT_THAT(ids_of(""), ::testing::ElementsAre("Ala:150", "Bob:100", "Ala:0"));
  EXPECT_THAT(ids_of("?player=Ala"), ::testing::ElementsAre("Ala:150", "Ala:0"));
  EXPECT_THAT(ids_of("?verdict=cheating&limit=1"), ::testing::ElementsAre("Ala:150"));
  const Json all = Json::parse(client().Get("/api/staff/reports", bearer(staff_token))->body);
  EXPECT_THAT(ids_of(fmt::format("?before={}", all[0]["id"].get<std::int64_t>())), ::testing::ElementsAre("Bob:100", "Ala:0"));
  for (const char* bad : {"?limit=0", "?limit=501", "?limit=x", "?verdict=CLEAN", "?player=Ala!", "?before=-1"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(ids_of(bad), ::testing::ElementsAre("400"));
  }
  EXPECT_EQ(client().Get("/api/staff/reports/999999", bearer(staff_token))->status, 404);
  EXPECT_EQ(client().Get("/api/staff/reports/abc", bearer(staff_token))->status, 404);
}

TEST_P(ApiTest, PublishedSignaturesReplaceTheBuiltInOnesAndOnlyGrow) {
  const auto publish = [&](const std::string& document) {
    return client().Put("/api/staff/signatures", bearer(staff_token), document, "application/json");
  };
  // The scanner's own mapping error, word for word.
  for (const std::string& bad : std::vector<std::string>{R"({"version":3})", R"({"version":3,"clients":[{"name":"X","severity":"Critical"}]})",
                                "nie json", R"({"version":-1,"clients":[]})"}) {
    SCOPED_TRACE(bad);
    auto refused = publish(bad);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body, error_json(signatures::parse_signatures(std::string_view(bad)).error()));
  }
  const std::string v3 = "{\"version\": 3, \"clients\": [{\"name\": \"Nowy\", \"severity\": \"high\", \"names\": [\"nowy\"]}]}\n";
  auto published = publish(v3);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->status, 200);
  EXPECT_EQ(published->body, R"({"version":3})");
  EXPECT_EQ(client().Get("/api/ac/signatures")->body, v3);
  EXPECT_EQ(publish(v3)->status, 409);
  EXPECT_EQ(publish(R"({"version":2,"clients":[]})")->status, 409);
  EXPECT_EQ(publish(R"({"version":4,"clients":[]})")->status, 200);
  EXPECT_THAT(*store->signature_versions(), ::testing::ElementsAre(4u, 3u));
}

TEST_P(ApiTest, ASessionReadsButChangesNothingWithoutACsrfCheck) {
  ASSERT_TRUE(store->add_staff("Kuba", Role::admin, "x", START));
  ASSERT_TRUE(store->add_staff("Ola", Role::moderator, "x", START));
  const std::string admin_session = random_secret();
  const std::string moderator_session = random_secret();
  ASSERT_TRUE(store->add_session(secret_hash(admin_session), (*store->find_staff("Kuba"))->staff.id, START, SESSION_IDLE_LIMIT_S));
  ASSERT_TRUE(store->add_session(secret_hash(moderator_session), (*store->find_staff("Ola"))->staff.id, START, SESSION_IDLE_LIMIT_S));
  const httplib::Headers admin = {{"Cookie", fmt::format("theme=dark; {}={}", SESSION_COOKIE, admin_session)}};
  const httplib::Headers moderator = {{"Cookie", fmt::format("{}={}", SESSION_COOKIE, moderator_session)}};

  EXPECT_EQ(client().Get("/api/staff/reports", admin)->status, 200);
  EXPECT_EQ(client().Get("/api/staff/reports", moderator)->status, 200);
  auto pin = client().Post("/api/staff/pins", admin, R"({"player":"Nick"})", "application/json");
  EXPECT_EQ(pin->status, 403);
  EXPECT_EQ(pin->body, error_json("Zmiana z sesji wymaga tokenu CSRF."));
  auto publish = client().Put("/api/staff/signatures", moderator, R"({"version":3,"clients":[]})", "application/json");
  EXPECT_EQ(publish->status, 403);
  EXPECT_EQ(publish->body, error_json("Brak uprawnien do tej operacji."));
  now += SESSION_IDLE_LIMIT_S + 1;
  EXPECT_EQ(client().Get("/api/staff/reports", admin)->status, 401);
}

TEST_P(ApiTest, TheLogHasOneLinePerRequestWithoutPinsOrTokens) {
  // A line is written once its answer is out, so it may trail the answer: each request
  // waits for the line before it, which keeps the lines in request order.
  auto wait_for_lines = [&](std::size_t count) {
    for (int wait = 0; wait < 200; ++wait) {
      std::lock_guard lock(log_mutex);
      if (log.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  const std::string pin = issue();
  ASSERT_EQ(upload("?pin=" + pin, report::report_json_compact(sample_report()))->status, 200);
  wait_for_lines(1);
  ASSERT_EQ(client().Get("/api/staff/reports", bearer(staff_token))->status, 200);
  wait_for_lines(2);
  ASSERT_EQ(client().Get("/healthz")->status, 200);
  wait_for_lines(3);
  std::lock_guard lock(log_mutex);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_THAT(log[0], ::testing::MatchesRegex(
                          R"(^20[0-9-]+T[0-9:]+Z 127\.0\.0\.1 POST /api/ac/report\?pin=)" + pin.substr(0, 2) +
                          R"(\*\*\*\* 200 [0-9]+ms$)"));
  EXPECT_THAT(log[1], HasSubstr(" GET /api/staff/reports 200 "));
  for (const std::string& line : log) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr(pin)));
    EXPECT_THAT(line, ::testing::Not(HasSubstr(staff_token)));
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, ApiTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

TEST(RequestLog, TargetsAreMaskedAndPrintable) {
  struct Case {
    const char* target;
    const char* logged;
  };
  const Case cases[] = {
      {"/api/ac/report?pin=123456", "/api/ac/report?pin=12****"},
      {"/api/ac/report?x=1&pin=9&y=2", "/api/ac/report?x=1&pin=9****&y=2"},
      {"/api/ac/report?p%69n=123456", "/api/ac/report?p%69n=12****"},
      {"/api/ac/report?pin=", "/api/ac/report?pin=****"},
      {"/a\nb c", "/a\\x0ab\\x20c"},
      {"/\\", "/\\x5c"},
  };
  for (const Case& c : cases) EXPECT_EQ(loggable_target(c.target), c.logged) << c.target;
  EXPECT_EQ(request_log_line(0, "10.0.0.1", "GET", "/healthz", 200, 3), "1970-01-01T00:00:00Z 10.0.0.1 GET /healthz 200 3ms");
  EXPECT_EQ(loggable_target(std::string(1000, 'a')).size(), 303u);
}

}  // namespace
}  // namespace corvid::server
