#include "app/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fakes.hpp"

namespace corvid::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Case {
  const char* name;
  std::vector<std::string> args;
  bool elevated;
  bool accept;
  Startup expected;
  std::vector<std::string> requests;
};

TEST(Startup, ConsoleWindowOrElevatedRestart) {
  const Case cases[] = {
      {"--cli never elevates", {"C:\\CorvidAC.exe", "--cli"}, false, true, Startup::console, {}},
      {"--json never elevates", {"C:\\CorvidAC.exe", "--json", "r.json"}, false, true, Startup::console, {}},
      {"no arguments, accepted", {"C:\\CorvidAC.exe"}, false, true, Startup::elevated_copy_started, {"--elevated"}},
      {"PIN argument, accepted", {"C:\\CorvidAC.exe", "123456"}, false, true, Startup::elevated_copy_started,
       {"123456 --elevated"}},
      {"arguments kept unquoted", {"C:\\CorvidAC.exe", "--server", "http://a b", "--no-pause"}, false, true,
       Startup::elevated_copy_started, {"--server http://a b --no-pause --elevated"}},
      {"refused", {"C:\\CorvidAC.exe"}, false, false, Startup::window, {"--elevated"}},
      {"already the elevated copy", {"C:\\CorvidAC.exe", "--elevated"}, false, true, Startup::window, {}},
      {"marker as program path", {"--elevated"}, false, true, Startup::window, {}},
      {"already elevated", {"C:\\CorvidAC.exe", "123456"}, true, true, Startup::window, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeSystem system;
    system.elevated = c.elevated;
    system.accept_relaunch = c.accept;
    EXPECT_EQ(choose_startup(c.args, run::parse_options(c.args), system), c.expected);
    EXPECT_EQ(system.relaunch_requests, c.requests);
  }
}

}  // namespace
}  // namespace corvid::app
