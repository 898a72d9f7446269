#include "app/console_labels.hpp"

#include <gtest/gtest.h>

namespace corvid::app {
namespace {

TEST(ConsoleLabels, SeverityLabelsAndVerdictColours) {
  EXPECT_EQ(severity_console_label(core::Severity::medium), "SREDNI");
  EXPECT_EQ(severity_console_label(core::Severity::critical), "KRYTYCZNY");
  EXPECT_EQ(verdict_colour_code("clean"), "32");
  EXPECT_EQ(verdict_colour_code("suspicious"), "33");
  EXPECT_EQ(verdict_colour_code("cheating"), "31");
  for (std::string_view other : {"", "Cheating", "unknown"}) EXPECT_EQ(verdict_colour_code(other), "32");
}

}  // namespace
}  // namespace corvid::app
