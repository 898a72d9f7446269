#include "gui/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "gui/app_state.hpp"
#include "support/fakes.hpp"

namespace corvid::gui {
namespace {

using testing::FakeServices;

// What the fake server side saw; shared with detached workers, so held by pointer.
struct ServerSide {
  std::atomic<int> fetches{0};
  std::atomic<int> uploads{0};
  std::atomic<int> redraws{0};
  std::string uploaded_pin;
};

ScanEnvironment fake_environment(const platform::Services& services, std::shared_ptr<ServerSide> server,
                                 bool upload_fails = false) {
  return ScanEnvironment{
      &services,
      run::ServerEnvironment{[server](std::string_view) -> std::expected<signatures::Signatures, std::string> {
        ++server->fetches;
        return std::unexpected(std::string("brak"));
      },
      [server, upload_fails](std::string_view, std::string_view pin,
                             const core::ScanReport&) -> std::expected<std::string, std::string> {
        server->uploaded_pin = std::string(pin);
        ++server->uploads;
        if (upload_fails) return std::unexpected(std::string("polaczenie odrzucone"));
        return std::string("Raport zapisany.");
      }}};
}

std::vector<WorkerMessage> drain(Receiver<WorkerMessage>& receiver) {
  std::vector<WorkerMessage> messages;
  while (auto m = receiver.try_receive()) messages.push_back(std::move(*m));
  return messages;
}

// The kind of each message: S status text, B step started, F step finished, R report, U upload.
std::string kinds(const std::vector<WorkerMessage>& messages) {
  std::string out;
  for (const WorkerMessage& m : messages) {
    if (const auto* p = std::get_if<run::ProgressEvent>(&m))
      out += std::holds_alternative<run::progress::StatusText>(*p)    ? 'S'
             : std::holds_alternative<run::progress::StepStarted>(*p) ? 'B'
                                                                      : 'F';
    else
      out += std::holds_alternative<core::ScanReport>(m) ? 'R' : 'U';
  }
  return out;
}

TEST(ScanWorker, WithoutPinProgressThenReportAndNoUpload) {
  FakeServices fake;
  auto server = std::make_shared<ServerSide>();
  auto [sender, receiver] = make_channel<WorkerMessage>();
  scan_worker(ScanJob{std::move(sender), "http://127.0.0.1:1", std::nullopt, [server] { ++server->redraws; },
                      fake_environment(fake.services, server)});
  const std::vector<WorkerMessage> messages = drain(receiver);
  EXPECT_EQ(kinds(messages), "SBFBFBFBFBFBFBFBFR");
  EXPECT_EQ(server->redraws, static_cast<int>(messages.size()));
  EXPECT_EQ(server->fetches, 1);
  EXPECT_EQ(server->uploads, 0);
  EXPECT_EQ(std::get<run::progress::StatusText>(std::get<run::ProgressEvent>(messages[0])).text,
            "Sygnatury z serwera niedostepne (brak) - uzywam wbudowanych");
}

TEST(ScanWorker, WithPinReportFirstThenOneUploadEvenWhenTheWindowIsGone) {
  FakeServices fake;
  auto server = std::make_shared<ServerSide>();
  {
    auto [sender, receiver] = make_channel<WorkerMessage>();
    scan_worker(ScanJob{std::move(sender), "http://s", "123456", nullptr, fake_environment(fake.services, server)});
    EXPECT_EQ(kinds(drain(receiver)).substr(17), "RU");
  }
  // The receiving end dropped before the run: sends fail silently, the upload still happens.
  auto [sender, receiver] = make_channel<WorkerMessage>();
  { Receiver<WorkerMessage> gone = std::move(receiver); }
  scan_worker(ScanJob{std::move(sender), "http://s", "654321", nullptr, fake_environment(fake.services, server)});
  EXPECT_EQ(server->uploads, 2);
  EXPECT_EQ(server->uploaded_pin, "654321");
}

// Lives for the whole test program: detached workers may still hold it.
const platform::Services& shared_fake_services() {
  static FakeServices* fake = new FakeServices();
  return fake->services;
}

TEST(StartScan, WindowNeverWaitsForABusyWorker) {
  auto server = std::make_shared<ServerSide>();
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  ScanEnvironment environment = fake_environment(shared_fake_services(), server, /*upload_fails=*/true);
  // The signature request hangs until the test lets it go, like a server that does not answer.
  environment.server.fetch_signatures = [released](std::string_view) -> std::expected<signatures::Signatures, std::string> {
    released.wait();
    return std::unexpected(std::string("brak"));
  };
  run::Options options;
  ScannerApp app = make_scanner_app(options, std::move(environment), [server] { ++server->redraws; });
  app.pin_text = "123456";
  start_scan(app, app.pin_text);
  EXPECT_EQ(app.screen, Screen::Scanning);
  EXPECT_TRUE(app.upload_pending);
  EXPECT_TRUE(app.receiver.has_value());

  // A thousand frames' worth of polling while the worker is stuck: each returns at once.
  for (int frame = 0; frame < 1000; ++frame) poll_messages(app);
  EXPECT_EQ(app.screen, Screen::Scanning);
  EXPECT_TRUE(app.log.empty());

  release->set_value();
  for (int frame = 0; frame < 60'000 && app.upload_pending; ++frame) {
    poll_messages(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(app.screen, Screen::Results);
  EXPECT_FALSE(app.upload_pending);
  EXPECT_EQ(app.upload_outcome, UploadOutcome(std::unexpected("polaczenie odrzucone")));
  EXPECT_EQ(app.log, std::vector<std::string>{"Sygnatury z serwera niedostepne (brak) - uzywam wbudowanych"});
  for (const StepState& s : app.step_states) EXPECT_TRUE(std::holds_alternative<step::Done>(s));
}

TEST(StartScan, PinOnlyWithSixCharactersAndTheCommandLinePinPrefills) {
  auto server = std::make_shared<ServerSide>();
  run::Options options;
  options.pin = "111222";
  ScannerApp app = make_scanner_app(options, fake_environment(shared_fake_services(), server), nullptr);
  EXPECT_EQ(app.pin_text, "111222");
  EXPECT_EQ(app.screen, Screen::Start);
  EXPECT_EQ(app.step_names[6], "Dziennik zdarzeń");
  start_scan(app, "12345");
  EXPECT_FALSE(app.upload_pending);
  for (int frame = 0; frame < 60'000 && app.screen != Screen::Results; ++frame) {
    poll_messages(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(app.screen, Screen::Results);
  EXPECT_FALSE(app.upload_outcome.has_value());
  EXPECT_EQ(server->uploads, 0);
}

TEST(ElevatedRestart, KeepsTheServerAndTheFullPin) {
  auto server = std::make_shared<ServerSide>();
  testing::FakeServices fake;
  fake.system.accept_relaunch = true;
  run::Options options = run::parse_options(std::vector<std::string>{"CorvidAC.exe", "--server", "http://127.0.0.1:9"});
  ScannerApp app = make_scanner_app(options, fake_environment(fake.services, server), nullptr);
  app.pin_text = "123456";
  EXPECT_TRUE(restart_elevated(app));
  app.pin_text = "12345";
  fake.system.accept_relaunch = false;
  EXPECT_FALSE(restart_elevated(app));
  ASSERT_EQ(fake.system.relaunch_requests.size(), 2u);
  EXPECT_EQ(fake.system.relaunch_requests[0], "--server http://127.0.0.1:9 123456 --elevated");
  EXPECT_EQ(fake.system.relaunch_requests[1], "--server http://127.0.0.1:9 --elevated");

  // The restarted copy reads the same server and PIN back.
  std::vector<std::string> restarted{"CorvidAC.exe", "--server", "http://127.0.0.1:9", "123456", "--elevated"};
  const run::Options again = run::parse_options(restarted);
  EXPECT_EQ(again.server, "http://127.0.0.1:9");
  EXPECT_EQ(again.pin, "123456");
}

}  // namespace
}  // namespace corvid::gui
