#include "core/calendar.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string_view>

namespace corvid::core {
namespace {

TEST(DateText, ProlepticGregorianForAnySecond) {
  struct Case {
    std::int64_t seconds;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "1970-01-01 00:00 UTC"},
      {1'709'834'700, "2024-03-07 18:05 UTC"},
      {951'782'400, "2000-02-29 00:00 UTC"},
      {-1, "1969-12-31 23:59 UTC"},
      {-11'644'473'600, "1601-01-01 00:00 UTC"},
      {-62'135'596'800, "0001-01-01 00:00 UTC"},
      {253'402'300'799, "9999-12-31 23:59 UTC"},
      {std::numeric_limits<std::int64_t>::max(), "292277026596-12-04 15:30 UTC"},
      {std::numeric_limits<std::int64_t>::min(), "-292277022657-01-27 08:29 UTC"},
  };
  for (const Case& c : cases) EXPECT_EQ(date_text(c.seconds), c.text) << c.seconds;
}

TEST(Calendar, DaysAndDatesRoundTripAcrossEras) {
  EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
  EXPECT_EQ(days_from_civil({2000, 3, 1}), 11'017);
  EXPECT_EQ(days_from_civil({1969, 12, 31}), -1);
  for (std::int64_t days = -800'000; days <= 800'000; days += 997) {
    const CivilDate date = civil_from_days(days);
    ASSERT_EQ(days_from_civil(date), days) << date.year << "-" << date.month << "-" << date.day;
  }
}

TEST(AgeText, UnitsSwitchAtTheGivenCutoffs) {
  struct Case {
    std::int64_t age_s;
    AgeCutoffs cutoffs;
    std::string_view text;
  };
  const Case cases[] = {
      {-30, {}, "0 min temu"},          // a time after now
      {3'599, {}, "59 min temu"},
      {3'600, {}, "1 h temu"},
      {86'399, {}, "23 h temu"},
      {86'400, {}, "1 dni temu"},
      {86'400, {3'600, 2 * 86'400}, "24 h temu"},
      {2 * 86'400, {3'600, 2 * 86'400}, "2 dni temu"},
      {400 * 86'400, NEVER_DAYS, "9600 h temu"},
  };
  for (const Case& c : cases) EXPECT_EQ(age_text(c.age_s, c.cutoffs), c.text) << c.age_s;
}

}  // namespace
}  // namespace corvid::core
