#pragma once
// Dates of the proleptic Gregorian calendar for any signed Unix second count, and the
// short texts the findings show for times and ages.
#include <cstdint>
#include <string>

namespace corvid::core {

inline constexpr std::int64_t SECONDS_PER_MINUTE = 60;
inline constexpr std::int64_t SECONDS_PER_HOUR = 3'600;
inline constexpr std::int64_t SECONDS_PER_DAY = 86'400;

struct CivilDate {
  std::int64_t year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
};

// Days from 1970-01-01 to the date (negative before it).
std::int64_t days_from_civil(CivilDate date);
// The date of a day counted from 1970-01-01.
CivilDate civil_from_days(std::int64_t days);

// "2024-03-07 18:05 UTC".
std::string date_text(std::int64_t unix_seconds);

// Where an age text switches from minutes to hours and from hours to days.
struct AgeCutoffs {
  std::int64_t hours_from_s = SECONDS_PER_HOUR;
  std::int64_t days_from_s = SECONDS_PER_DAY;
};
inline constexpr AgeCutoffs NEVER_DAYS{SECONDS_PER_HOUR, INT64_MAX};

// "{} min temu", "{} h temu" or "{} dni temu", in whole units rounded down; a negative
// age (a time after now) reads as 0 minutes.
std::string age_text(std::int64_t age_s, AgeCutoffs cutoffs = {});

}  // namespace corvid::core
