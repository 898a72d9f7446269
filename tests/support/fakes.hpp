#pragma once
// Recorded answers for the platform services, and a scripted console.
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/console.hpp"
#include "platform/services.hpp"

namespace corvid::testing {

class FakeSystem final : public platform::SystemFacts {
 public:
  bool elevated = false;
  std::uint64_t filetime = 116'444'736'000'000'000ULL + 1'700'000'000ULL * 10'000'000ULL;
  std::uint64_t ticks_ms = 90'500;
  std::optional<platform::OsVersion> version = platform::OsVersion{"Windows 10 Pro", "19045"};
  std::map<std::string, std::filesystem::path> environment;
  bool accept_relaunch = false;
  mutable std::vector<std::string> relaunch_requests;

  bool is_elevated() const override { return elevated; }
  std::uint64_t now_filetime() const override { return filetime; }
  std::uint64_t tick_count_ms() const override { return ticks_ms; }
  std::optional<platform::OsVersion> os_version() const override { return version; }
  std::optional<std::filesystem::path> env_path(std::string_view name) const override {
    auto it = environment.find(std::string(name));
    if (it == environment.end()) return std::nullopt;
    return it->second;
  }
  bool relaunch_elevated(std::string_view parameters) const override {
    relaunch_requests.emplace_back(parameters);
    return accept_relaunch;
  }
};

class ScriptedConsole final : public platform::Console {
 public:
  explicit ScriptedConsole(std::deque<std::string> input = {}) : input_(std::move(input)) {}

  void write(std::string_view utf8) override { output += utf8; }
  void flush() override { ++flushes; }
  std::optional<std::string> read_line() override {
    if (input_.empty()) return std::nullopt;
    std::string line = std::move(input_.front());
    input_.pop_front();
    return line;
  }

  std::string output;
  int flushes = 0;

 private:
  std::deque<std::string> input_;
};

// A network that is never there: every request fails to connect.
class NoNetwork final : public platform::HttpClient {
 public:
  std::expected<std::unique_ptr<platform::HttpResponse>, platform::HttpError> send(
      const platform::HttpRequest& request, const platform::HttpSettings&) const override {
    return std::unexpected(platform::HttpError{request.url, platform::HttpErrorKind::connection_failed, {}, {}});
  }
};

struct FakeServices {
  FakeSystem system;
  NoNetwork http;
  platform::Services services{system, http};
};

}  // namespace corvid::testing
