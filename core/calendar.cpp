#include "core/calendar.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace corvid::core {
namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Years are counted in 400-year eras from 0000-03-01, so each leap day falls at the end
// of its year.
constexpr std::int64_t DAYS_PER_ERA = 146'097;
constexpr std::int64_t DAYS_0000_03_01_TO_1970 = 719'468;

}  // namespace

std::int64_t days_from_civil(CivilDate date) {
  const std::int64_t year = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(year, 400);
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * DAYS_PER_ERA + day_of_era - DAYS_0000_03_01_TO_1970;
}

CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + DAYS_0000_03_01_TO_1970;
  const std::int64_t era = floor_div(z, DAYS_PER_ERA);
  const std::int64_t day_of_era = z - era * DAYS_PER_ERA;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
  const auto month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
  return CivilDate{year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::string date_text(std::int64_t unix_seconds) {
  const std::int64_t days = floor_div(unix_seconds, SECONDS_PER_DAY);
  // The remainder taken directly: days * SECONDS_PER_DAY overflows for the earliest
  // seconds an int64 holds (a time read from a hostile file can be anything).
  std::int64_t second_of_day = unix_seconds % SECONDS_PER_DAY;
  if (second_of_day < 0) second_of_day += SECONDS_PER_DAY;
  const CivilDate date = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", date.year, date.month, date.day,
                     second_of_day / SECONDS_PER_HOUR, second_of_day % SECONDS_PER_HOUR / SECONDS_PER_MINUTE);
}

std::string age_text(std::int64_t age_s, AgeCutoffs cutoffs) {
  const std::int64_t elapsed = std::max<std::int64_t>(age_s, 0);
  if (age_s < cutoffs.hours_from_s) return fmt::format("{} min temu", elapsed / SECONDS_PER_MINUTE);
  if (age_s < cutoffs.days_from_s) return fmt::format("{} h temu", elapsed / SECONDS_PER_HOUR);
  return fmt::format("{} dni temu", elapsed / SECONDS_PER_DAY);
}

}  // namespace corvid::core
