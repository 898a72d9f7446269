// The signature download and the report upload against a loopback game server, through
// the build's real HTTP client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "run/pipeline.hpp"
#include "exchange/http_agent.hpp"
#include "report/report_json.hpp"
#include "exchange/upload.hpp"
#include "exchange/signature_download.hpp"
#include "support/fakes.hpp"
#include "support/loopback_server.hpp"

namespace corvid::exchange {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

const platform::HttpClient& client() { return platform::system_http_client(); }

// The product's agent with short time-outs, so the time-out cases finish quickly.
Agent quick_agent() {
  Agent agent = make_agent(client());
  agent.settings.connect_timeout = 1s;
  agent.settings.overall_timeout = 1500ms;
  return agent;
}

std::string database(std::uint32_t version) {
  return R"({"version": )" + std::to_string(version) +
         R"(, "clients": [{"name": "Serwerowy", "severity": "high", "names": ["zly-klient"]}]})";
}

core::ScanReport sample_report() {
  core::ScanReport r;
  r.scanner_version = "1.0.0";
  r.started = 1'700'000'000;
  r.machine = {"Windows 11 Pro (build 22631)", 10, true};
  r.verdict = "suspicious";
  r.score = 20;
  r.findings.push_back({core::Severity::medium, core::Category::mod, "Podejrzany mod", "Plik \"x\"", std::string("C:\\m.jar"), {}, {}});
  return r;
}

class ServerExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }
  void serve(const std::string& path, int status, const std::string& body, const char* type = "application/json") {
    auto handler = [=](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, type);
    };
    server.server.Get(path, handler);
    server.server.Post(path, handler);
  }
  std::expected<signatures::Signatures, std::string> fetch() {
    return exchange::fetch_signatures(quick_agent(), server.base());
  }
  std::expected<std::string, std::string> upload(const std::string& pin = "123456") {
    return upload_report(quick_agent(), server.base(), pin, sample_report());
  }
  testing::LoopbackServer server;
};

TEST_F(ServerExchangeTest, SignatureStageUsesServerCopiesThatAreNotOlder) {
  for (std::uint32_t version : {1u, 2u, 3u}) {
    SCOPED_TRACE(version);
    ServerExchangeTest::TearDown();
    testing::LoopbackServer fresh;
    fresh.server.Get("/api/ac/signatures", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(database(version), "application/json");
    });
    fresh.start();
    testing::FakeServices fake;
    std::vector<std::string> statuses;
    const scan::ScanContext context = run::build_context(
        fake.services, fresh.base(), false,
        [&](const run::ProgressEvent& e) { statuses.push_back(std::get<run::progress::StatusText>(e).text); },
        [](std::string_view base) { return exchange::fetch_signatures(quick_agent(), base); });
    if (version == 1) {
      EXPECT_EQ(context.signatures.clients.size(), 26u);
      EXPECT_TRUE(statuses.empty());
    } else {
      EXPECT_EQ(context.signatures.version, version);
      EXPECT_EQ(context.signatures.clients.at(0).name, "Serwerowy");
      EXPECT_THAT(statuses, ElementsAre("Sygnatury z serwera: wersja " + std::to_string(version)));
    }
    const auto requests = fresh.received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/api/ac/signatures");
    EXPECT_EQ(requests[0].user_agent, "CorvidAC/1.0.0");
  }
}

TEST_F(ServerExchangeTest, BadBodiesAreJsonFailures) {
  struct Case {
    std::string path;
    std::string body;
    std::string expected_start;
  };
  const Case cases[] = {
      {"/html", "<html><body>502</body></html>", "Failed to read JSON: expected value at line 1 column 1"},
      {"/two", database(3) + " {}", "Failed to read JSON: trailing characters at line 1 column "},
      {"/variant", R"({"version": 3, "clients": [{"name": "x", "severity": "fatal"}]})",
       "Failed to read JSON: unknown variant `fatal`, expected one of `info`, `low`, `medium`, `high`, `critical`"},
      {"/empty", "", "Failed to read JSON: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    serve(c.path + "/api/ac/signatures", 200, c.body, "text/html");
    auto result = exchange::fetch_signatures(quick_agent(), server.base() + c.path);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), StartsWith(c.expected_start));
  }
}

TEST_F(ServerExchangeTest, ErrorStatusesNameTheUrl) {
  serve("/api/ac/signatures", 404, "brak");
  auto fetched = fetch();
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error(), server.base() + "/api/ac/signatures: status code 404");

  serve("/api/ac/report", 403, R"({"error": "nie czytam"})");
  auto uploaded = upload("654321");
  ASSERT_FALSE(uploaded.has_value());
  EXPECT_EQ(uploaded.error(), server.base() + "/api/ac/report?pin=654321: status code 403");
}

TEST_F(ServerExchangeTest, RedirectsAreFollowedUpToFive) {
  server.server.Get(R"(/hop/(\d+)/api/ac/signatures)", [&](const httplib::Request& request, httplib::Response& response) {
    const int hop = std::stoi(request.matches[1]);
    if (hop == 0) {
      response.set_content(database(2), "application/json");
    } else {
      response.set_redirect("/hop/" + std::to_string(hop - 1) + "/api/ac/signatures", 301);
    }
  });
  auto five = exchange::fetch_signatures(quick_agent(), server.base() + "/hop/5");
  ASSERT_TRUE(five.has_value()) << five.error();

  auto six = exchange::fetch_signatures(quick_agent(), server.base() + "/hop/6");
  ASSERT_FALSE(six.has_value());
  EXPECT_THAT(six.error(), HasSubstr(": Too Many Redirects"));

  server.server.Get("/moved/api/ac/signatures", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/gone/api/ac/signatures", 301);
  });
  serve("/gone/api/ac/signatures", 404, "");
  auto redirected = exchange::fetch_signatures(quick_agent(), server.base() + "/moved");
  ASSERT_FALSE(redirected.has_value());
  EXPECT_EQ(redirected.error(), server.base() + "/gone/api/ac/signatures: status code 404 (redirected from " +
                                    server.base() + "/moved/api/ac/signatures)");
}

TEST_F(ServerExchangeTest, UploadSendsTheCompactReportAndReadsTheAnswer) {
  struct Case {
    std::string answer;
    bool success;
    std::string text;
  };
  const Case cases[] = {
      {R"({"message": "Dzięki, sprawdzimy."})", true, "Dzięki, sprawdzimy."},
      {R"({"message": "", "extra": [1, 2]})", true, ""},
      {R"({"error": "Zły PIN", "message": "ok"})", false, "Zły PIN"},
      {R"({"error": 5, "message": "przyjęto"})", true, "przyjęto"},
      {R"({"error": ""})", false, ""},
      {R"({})", true, "Raport przyjety."},
      {R"([1, 2])", true, "Raport przyjety."},
      {"true", true, "Raport przyjety."},
      {R"({"message": 7})", true, "Raport przyjety."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ServerExchangeTest::TearDown();
    testing::LoopbackServer fresh;
    fresh.server.Post("/api/ac/report", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(c.answer, "application/json");
    });
    fresh.start();
    auto result = upload_report(quick_agent(), fresh.base(), "123456", sample_report());
    EXPECT_EQ(result.has_value(), c.success);
    EXPECT_EQ(result.has_value() ? *result : result.error(), c.text);
    const auto requests = fresh.received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/ac/report");
    EXPECT_EQ(requests[0].query_pin, "123456");
    EXPECT_EQ(requests[0].user_agent, "CorvidAC/1.0.0");
    EXPECT_EQ(requests[0].content_type, "application/json");
    EXPECT_EQ(requests[0].body, report::report_json_compact(sample_report()));
  }
}

TEST_F(ServerExchangeTest, HtmlAnswerToTheUploadIsAJsonFailure) {
  serve("/api/ac/report", 200, "<!doctype html><p>ok</p>", "text/html");
  auto result = upload();
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith("Failed to read JSON: "));
}

TEST_F(ServerExchangeTest, SilentAndDrippingServersEndAtTheTimeOut) {
  testing::SilentServer silent;
  const auto started = std::chrono::steady_clock::now();
  auto result = exchange::fetch_signatures(quick_agent(), silent.base());
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith(silent.base() + "/api/ac/signatures: Network Error"));

  // The body starts like a database and then arrives a byte at a time, forever.
  server.server.Get("/drip/api/ac/signatures", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
      const std::string piece = offset == 0 ? std::string(R"({"version": 2, "clients": [], "x": ")") : "a";
      std::this_thread::sleep_for(50ms);
      return sink.write(piece.data(), piece.size());
    });
  });
  auto dripped = exchange::fetch_signatures(quick_agent(), server.base() + "/drip");
  ASSERT_FALSE(dripped.has_value());
  EXPECT_THAT(dripped.error(), StartsWith(server.base() + "/drip/api/ac/signatures: Network Error"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
}

TEST(ServerExchangeFailures, TransportFailuresHaveTheirKinds) {
  struct Case {
    std::string base;
    std::string expected_start;
  };
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  const Case cases[] = {
      {refused, refused + "/api/ac/signatures: Connection Failed"},
      {"ftp://127.0.0.1", "ftp://127.0.0.1/api/ac/signatures: Unknown Scheme"},
      {"http://[::1", "http://[::1/api/ac/signatures: Bad URL"},
      {"", "/api/ac/signatures: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    auto result = exchange::fetch_signatures(quick_agent(), c.base);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), StartsWith(c.expected_start));
    EXPECT_LE(result.error().size(), UPLOAD_ERROR_MAX_BYTES);
  }
}

TEST(ServerTexts, CutAt160BytesWithoutSplittingALetter) {
  const std::string polish = [] {
    std::string s = "x";  // one byte first, so byte 160 falls inside a two-byte letter
    for (int i = 0; i < 200; ++i) s += "ż";
    return s;
  }();
  const std::string cut = cut_server_text(polish);
  EXPECT_EQ(cut.size(), 159u);
  EXPECT_EQ(cut, polish.substr(0, 159));
  EXPECT_EQ(cut_server_text(std::string(160, 'a')).size(), 160u);
  EXPECT_EQ(cut_server_text("zły\xFF"), "zły\xEF\xBF\xBD");
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
TEST(ServerExchangeTls, SelfSignedCertificateIsRefused) {
  const auto dir = std::filesystem::temp_directory_path() / "corvid-tls-test";
  std::filesystem::create_directories(dir);
  const std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  const std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 -keyout '" +
                                key + "' -out '" + cert + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make_cert.c_str()), 0);
  httplib::SSLServer tls(cert.c_str(), key.c_str());
  tls.Get("/api/ac/signatures", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(database(9), "application/json");
  });
  const int port = tls.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { tls.listen_after_bind(); });
  while (!tls.is_running()) std::this_thread::sleep_for(1ms);
  auto result = exchange::fetch_signatures(quick_agent(), "https://localhost:" + std::to_string(port));
  tls.stop();
  thread.join();
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith("https://localhost:" + std::to_string(port) + "/api/ac/signatures: Connection Failed"));
}
#endif

}  // namespace
}  // namespace corvid::exchange
