#pragma once
// Windows stores times as FILETIME: 100-nanosecond units since 1601-01-01 UTC.
// The program works in signed Unix seconds.
#include <cstdint>

namespace corvid::core {

inline constexpr std::uint64_t FILETIME_UNIX_EPOCH = 116'444'736'000'000'000ULL;
inline constexpr std::uint64_t FILETIME_TICKS_PER_SECOND = 10'000'000ULL;
inline constexpr std::int64_t SECONDS_1601_TO_1970 = 11'644'473'600LL;

// FILETIME / 10,000,000 - 11,644,473,600 with integer division: times before 1970
// come out negative.
constexpr std::int64_t filetime_to_unix(std::uint64_t filetime) {
  return static_cast<std::int64_t>(filetime / FILETIME_TICKS_PER_SECOND) - SECONDS_1601_TO_1970;
}

// The same conversion for the clock: a time before 1970 reads as 0.
constexpr std::int64_t clock_filetime_to_unix(std::uint64_t filetime) {
  return filetime < FILETIME_UNIX_EPOCH ? 0 : filetime_to_unix(filetime);
}

}  // namespace corvid::core
