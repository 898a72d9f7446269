#include "run/options.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace corvid::run {
namespace {

std::vector<std::string> split(std::string_view line) {
  std::vector<std::string> args{"CorvidAC.exe"};
  std::istringstream in{std::string(line)};
  for (std::string word; in >> word;) args.push_back(word);
  return args;
}

Options with(auto change) {
  Options o;
  change(o);
  return o;
}

TEST(ParseOptions, TableOfArgumentLists) {
  struct Case {
    std::string_view args;
    Options expected;
  };
  const Case cases[] = {
      {"", Options{}},
      {"--cli", with([](Options& o) { o.cli = true; })},
      {"--offline", with([](Options& o) { o.cli = o.offline = true; })},
      {"--no-pause", with([](Options& o) { o.no_pause = true; })},
      {"--json out.json", with([](Options& o) { o.cli = true; o.json_path = "out.json"; })},
      {"--json", with([](Options& o) { o.cli = true; })},
      {"--json a.json --json", with([](Options& o) { o.cli = true; })},  // the later one drops the path
      {"--json --cli", with([](Options& o) { o.cli = true; o.json_path = "--cli"; })},
      {"--server https://x.pl///", with([](Options& o) { o.server = "https://x.pl"; })},
      {"--server https://x.pl/a/b/", with([](Options& o) { o.server = "https://x.pl/a/b"; })},
      {"--server ///", with([](Options& o) { o.server = ""; })},
      {"--server", Options{}},
      {"--server a --server b", with([](Options& o) { o.server = "b"; })},
      {"123456", with([](Options& o) { o.pin = "123456"; })},
      {"123456 654321", with([](Options& o) { o.pin = "654321"; })},
      {"12345 1234567 12a456 --elevated --CLI --cli=1 cli", Options{}},
      {"--offline 123456", with([](Options& o) { o.cli = o.offline = true; o.pin = "123456"; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(parse_options(split(c.args)), c.expected);
  }
}

TEST(ParseOptions, ProgramPathIsNotExaminedAndOddArgumentsAreIgnored) {
  EXPECT_EQ(parse_options(std::vector<std::string>{"--cli"}), Options{});
  EXPECT_EQ(parse_options(std::vector<std::string>{}), Options{});
  // Arabic-Indic digits are not ASCII digits; bytes that are not UTF-8 match nothing.
  EXPECT_EQ(parse_options(std::vector<std::string>{"x", "١٢٣٤٥٦", "\xFF\xFE", ""}), Options{});

  std::vector<std::string> many{"x"};
  for (int i = 0; i < 20000; ++i) many.push_back(i % 2 ? "--json" : "p" + std::to_string(i));
  many.push_back("000000");
  const Options o = parse_options(many);
  EXPECT_TRUE(o.cli);
  EXPECT_EQ(o.json_path, "000000");  // the last --json takes the next argument whatever it is
  EXPECT_EQ(o.pin, std::nullopt);
}

}  // namespace
}  // namespace corvid::run
