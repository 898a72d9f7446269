// The staff pages through a real loopback connection, on both stores: logging in, the
// session cookie, the login wait, CSRF tokens, roles, escaping and the headers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "report/report_json.hpp"
#include "server/http_api.hpp"
#include "server/http_server.hpp"
#include "server/secrets.hpp"
#include "server/loopback_server.hpp"
#include "server/test_database.hpp"
#include "server/web_pages.hpp"
#include "server/web_session.hpp"

namespace corvid::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::LoopbackServer;
using testing::TestDatabase;

constexpr std::int64_t START = 1'700'000'000;
constexpr std::string_view PASSWORD = "haslo-do-panelu";

class PagesTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    database = std::make_unique<TestDatabase>(GetParam());
    if (!database->available()) GTEST_SKIP() << testing::SKIP_WITHOUT_POSTGRES;
    ASSERT_TRUE(init_secrets());
    auto opened = open_store(database->url());
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
    ASSERT_TRUE(store->migrate());
    static const std::string hash = hash_password(PASSWORD).value();
    ASSERT_TRUE(store->add_staff("Kuba", Role::admin, hash, START));
    ASSERT_TRUE(store->add_staff("Ola", Role::moderator, hash, START));

    ServerLimits limits;
    limits.threads = 4;
    sessions = store_sessions(*store, [this] { return now.load(); });
    ApiOptions api;
    api.clock = [this] { return now.load(); };
    PageOptions pages;
    pages.clock = [this] { return now.load(); };
    pages.pin_source = [this] { return fmt::format("{:06}", 300000 + next_pin++); };
    server = std::make_unique<LoopbackServer>(limits, [](std::string_view) {}, [&](httplib::Server& routes) {
      install_routes(routes, *store, *sessions, api);
      install_pages(routes, *store, pages);
      install_security_headers(routes);
    });
    ASSERT_EQ(server->error(), "");
    port = server->port();
  }

  void TearDown() override {
    server.reset();
    sessions.reset();
    store.reset();
    database.reset();
  }

  httplib::Client client() { return httplib::Client("127.0.0.1", port); }

  httplib::Result post_form(const std::string& path, const std::string& body, const std::string& session) {
    httplib::Headers headers;
    if (!session.empty()) headers.emplace("Cookie", fmt::format("{}={}", SESSION_COOKIE, session));
    return client().Post(path, headers, body, "application/x-www-form-urlencoded");
  }

  httplib::Result get(const std::string& path, const std::string& session) {
    return client().Get(path, {{"Cookie", fmt::format("{}={}", SESSION_COOKIE, session)}});
  }

  // The session id from a successful login, or empty.
  std::string log_in(const std::string& name, std::string_view password = PASSWORD) {
    auto answer = post_form("/login", fmt::format("name={}&password={}", name, password), "");
    if (!answer || answer->status != 303) return "";
    const std::string cookie = answer->get_header_value("Set-Cookie");
    const std::string prefix = std::string(SESSION_COOKIE) + "=";
    if (!cookie.starts_with(prefix)) return "";
    return cookie.substr(prefix.size(), cookie.find(';') - prefix.size());
  }

  // The CSRF token a page's forms carry.
  std::string form_token(const std::string& session, const std::string& path = "/piny") {
    auto page = get(path, session);
    std::smatch match;
    if (!page || !std::regex_search(page->body, match, std::regex(R"(name="csrf" value="([0-9a-f]+)\")"))) return "";
    return match[1];
  }

  std::unique_ptr<TestDatabase> database;
  std::unique_ptr<Store> store;
  std::unique_ptr<SessionAuth> sessions;
  std::unique_ptr<LoopbackServer> server;
  int port = 0;
  std::atomic<std::int64_t> now{START};
  std::atomic<int> next_pin{0};
};

TEST_P(PagesTest, PagesRedirectToLoginAndTheApiAnswers401) {
  for (const char* path : {"/", "/piny", "/sygnatury", "/raport/1", "/raport/1.json", "/logout"}) {
    SCOPED_TRACE(path);
    auto page = client().Get(path);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 303);
    EXPECT_EQ(page->get_header_value("Location"), "/login");
  }
  EXPECT_EQ(post_form("/piny", "player=Nick&ttl=30", "")->get_header_value("Location"), "/login");
  EXPECT_EQ(get("/", "corvid_unknown")->get_header_value("Location"), "/login");
  EXPECT_EQ(client().Get("/api/staff/reports")->status, 401);
  EXPECT_EQ(client().Get("/login")->status, 200);
}

TEST_P(PagesTest, LoginGivesAHardenedSessionThatEndsIdleOrOnLogout) {
  auto wrong = post_form("/login", "name=Kuba&password=zle-haslo", "");
  EXPECT_EQ(wrong->status, 401);
  EXPECT_THAT(wrong->body, HasSubstr("Nieprawidlowa nazwa lub haslo."));
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));
  EXPECT_EQ(post_form("/login", "name=Nikt&password=haslo-do-panelu", "")->status, 401);

  auto right = post_form("/login", fmt::format("name=Kuba&password={}", PASSWORD), "");
  ASSERT_EQ(right->status, 303);
  EXPECT_EQ(right->get_header_value("Location"), "/");
  const std::string cookie = right->get_header_value("Set-Cookie");
  EXPECT_THAT(cookie, HasSubstr("; HttpOnly"));
  EXPECT_THAT(cookie, HasSubstr("; SameSite=Strict"));
  EXPECT_THAT(cookie, Not(HasSubstr("Secure"))) << "plain HTTP";
  const std::string session = log_in("Kuba");
  ASSERT_FALSE(session.empty());
  // Only the hash of the id is kept.
  EXPECT_FALSE(*store->touch_session(session, now, SESSION_IDLE_LIMIT_S));
  EXPECT_TRUE(*store->touch_session(secret_hash(session), now, SESSION_IDLE_LIMIT_S));

  auto inbox = get("/", session);
  EXPECT_EQ(inbox->status, 200);
  EXPECT_THAT(inbox->body, HasSubstr("Kuba"));
  EXPECT_EQ(get("/login", session)->get_header_value("Location"), "/");
  // GET changes nothing: the logout page only offers the button.
  EXPECT_EQ(get("/logout", session)->status, 200);
  EXPECT_EQ(get("/", session)->status, 200);

  // Idle for 12 hours: gone.
  now += SESSION_IDLE_LIMIT_S - 1;
  EXPECT_EQ(get("/", session)->status, 200);
  now += SESSION_IDLE_LIMIT_S;
  EXPECT_EQ(get("/", session)->get_header_value("Location"), "/login");

  const std::string second = log_in("Ola");
  auto out = post_form("/logout", "csrf=" + form_token(second), second);
  EXPECT_EQ(out->status, 303);
  EXPECT_THAT(out->get_header_value("Set-Cookie"), HasSubstr("Max-Age=0"));
  EXPECT_EQ(get("/", second)->get_header_value("Location"), "/login");
}

TEST_P(PagesTest, FiveFailedLoginsMakeTheNameWaitTenMinutes) {
  for (int attempt = 0; attempt < 5; ++attempt) EXPECT_EQ(post_form("/login", "name=Ola&password=zgadywane", "")->status, 401);
  auto waiting = post_form("/login", fmt::format("name=Ola&password={}", PASSWORD), "");
  EXPECT_EQ(waiting->status, 429);
  EXPECT_THAT(waiting->body, HasSubstr("Sprobuj ponownie za 10 minut."));
  EXPECT_FALSE(log_in("Kuba").empty()) << "another name does not wait";
  now += 599;
  EXPECT_TRUE(log_in("Ola").empty());
  now += 1;
  EXPECT_FALSE(log_in("Ola").empty());
}

TEST_P(PagesTest, EveryStateChangingFormNeedsItsSessionsToken) {
  const std::string admin = log_in("Kuba");
  const std::string other = log_in("Ola");
  const std::string token = form_token(admin);
  ASSERT_EQ(token.size(), 64u);
  EXPECT_NE(token, form_token(other));
  ASSERT_TRUE(store->issue_pin("Gracz", 600, now, "test", [] { return std::string("123456"); }));
  struct Case {
    std::string path;
    std::string fields;
  };
  const std::vector<Case> forms = {{"/piny", "player=Nick&ttl=30"}, {"/piny/uniewaznij", "pin=123456"}, {"/logout", ""}};
  for (const Case& form : forms) {
    for (const std::string& offered : {std::string(), "csrf=" + form_token(other), "csrf=" + token.substr(0, 63)}) {
      SCOPED_TRACE(form.path + " " + offered);
      auto refused = post_form(form.path, form.fields + "&" + offered, admin);
      EXPECT_EQ(refused->status, 403);
      EXPECT_THAT(refused->body, HasSubstr("Formularz wygasl"));
    }
    // A token in the address instead of the form is not taken either.
    EXPECT_EQ(post_form(form.path + "?csrf=" + token, form.fields, admin)->status, 403);
  }
  EXPECT_EQ(store->active_pins(now)->size(), 1u) << "nothing changed";
  EXPECT_EQ(get("/", admin)->status, 200) << "still logged in";

  auto issued = post_form("/piny", "player=Nick&ttl=30&csrf=" + token, admin);
  EXPECT_EQ(issued->status, 201);
  EXPECT_THAT(issued->body, HasSubstr(R"(<output class="pin" id="nowy-pin">300000</output>)"));
  EXPECT_EQ(post_form("/piny/uniewaznij", "pin=123456&csrf=" + token, admin)->status, 303);
  ASSERT_EQ(store->active_pins(now)->size(), 1u);
  EXPECT_EQ(store->active_pins(now)->front().player, "Nick");

  // The API takes the same token in a header from a session.
  const httplib::Headers api = {{"Cookie", fmt::format("{}={}", SESSION_COOKIE, admin)}, {std::string(CSRF_HEADER), token}};
  EXPECT_EQ(client().Post("/api/staff/pins", api, R"({"player":"Nick"})", "application/json")->status, 201);
}

TEST_P(PagesTest, OnlyAnAdminPublishesSignaturesAndARefusalShowsTheScannersText) {
  auto upload = [&](const std::string& session, const std::string& document) {
    httplib::MultipartFormDataItems items = {{"csrf", form_token(session, "/sygnatury"), "", ""},
                                             {"dokument", document, "sygnatury.json", "application/json"}};
    return client().Post("/sygnatury", {{"Cookie", fmt::format("{}={}", SESSION_COOKIE, session)}}, items);
  };
  const std::string moderator = log_in("Ola");
  const std::string admin = log_in("Kuba");
  EXPECT_THAT(get("/sygnatury", moderator)->body, Not(HasSubstr(R"(name="dokument")")));
  EXPECT_THAT(get("/sygnatury", admin)->body, HasSubstr(R"(name="dokument")"));
  EXPECT_EQ(upload(moderator, R"({"version":7,"clients":[]})")->status, 403);
  EXPECT_TRUE(store->signature_versions()->empty());

  auto rejected = upload(admin, R"({"clients":[]})");
  EXPECT_EQ(rejected->status, 400);
  EXPECT_THAT(rejected->body, HasSubstr("missing field `version`"));
  auto published = upload(admin, R"({"version":7,"clients":[{"name":"A","severity":"high"}]})");
  EXPECT_EQ(published->status, 200);
  EXPECT_THAT(published->body, HasSubstr("Opublikowano wersje 7."));
  EXPECT_THAT(published->body, HasSubstr(R"(<p class="big">7</p>)"));
  EXPECT_THAT(published->body, HasSubstr(R"(Klientow w bazie: <span class="num">1</span>)"));
  EXPECT_EQ(upload(admin, R"({"version":7,"clients":[]})")->status, 409);
}

TEST_P(PagesTest, ReportTextsAreEscapedInTextAndAttributes) {
  const std::vector<std::string> payloads = {"<script>alert(1)</script>", R"("><img src=x onerror=alert(2)>)",
                                             "javascript:alert(3)", "x' onmouseover='alert(4)"};
  core::ScanReport report;
  report.scanner_version = "1.0.0";
  report.machine = {"<b>Windows</b>", 1, false};
  report.verdict = "cheating";
  report.score = 100;
  for (const std::string& payload : payloads)
    report.findings.push_back({core::Severity::critical, core::Category::mod, payload, payload, payload, std::nullopt, payload});
  report.errors = {payloads[0]};
  report.stats = {{payloads[1], 1}};
  auto pin = store->issue_pin("Gracz", 600, now, "test", [] { return std::string("555555"); });
  ASSERT_TRUE(pin);
  ASSERT_EQ(client().Post("/api/ac/report?pin=555555", report::report_json_compact(report), "application/json")->status, 200);
  const std::int64_t id = store->list_reports({})->front().id;

  const std::string session = log_in("Ola");
  for (const std::string& path : {std::string("/"), fmt::format("/raport/{}", id)}) {
    SCOPED_TRACE(path);
    auto page = get(path, session);
    ASSERT_EQ(page->status, 200);
    EXPECT_THAT(page->body, Not(HasSubstr("<script>alert")));
    EXPECT_THAT(page->body, Not(HasSubstr("<img")));
    EXPECT_THAT(page->body, Not(HasSubstr("' onmouseover")));
    EXPECT_THAT(page->body, Not(HasSubstr("<b>")));
    EXPECT_THAT(page->body, HasSubstr("&lt;script&gt;alert(1)&lt;&#x2F;script&gt;"));
    // No script or style of the page's own inside it: only the files the server serves.
    EXPECT_THAT(page->body, Not(HasSubstr(" style=")));
    EXPECT_THAT(page->body, Not(HasSubstr("<style")));
    std::smatch match;
    const std::regex script_tag("<script[^>]*>");
    for (auto at = std::sregex_iterator(page->body.begin(), page->body.end(), script_tag); at != std::sregex_iterator(); ++at)
      EXPECT_EQ(at->str(), R"(<script src="/static/app.js" defer>)");
  }
  // The inbox's title attribute holds the strongest finding's title, escaped.
  EXPECT_THAT(get("/", session)->body, HasSubstr("title=\"&lt;script&gt;"));
  auto download = get(fmt::format("/raport/{}.json", id), session);
  EXPECT_EQ(download->get_header_value("Content-Disposition"), fmt::format("attachment; filename=\"raport-{}.json\"", id));
  EXPECT_EQ(download->get_header_value("Content-Type"), "application/json");
}

TEST_P(PagesTest, SecurityHeadersOnEveryAnswer) {
  const std::string session = log_in("Ola");
  for (const char* path : {"/login", "/", "/piny", "/sygnatury", "/raport/999", "/static/style.css", "/static/app.js",
                           "/healthz", "/api/staff/reports", "/nie-ma-takiej"}) {
    SCOPED_TRACE(path);
    auto answer = get(path, session);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get_header_value("Content-Security-Policy"),
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
    EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(answer->get_header_value("Referrer-Policy"), "same-origin");
  }
  EXPECT_EQ(get("/raport/999", session)->status, 404);
  EXPECT_EQ(get("/static/style.css", session)->get_header_value("Content-Type"), "text/css; charset=utf-8");
}

INSTANTIATE_TEST_SUITE_P(Stores, PagesTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace corvid::server
