#pragma once
// The staff server's parsers of outside bytes (Linux only, as the server is): the same
// shape as the scanner's targets in targets.hpp.
#include "fuzz/targets.hpp"

namespace corvid::fuzz {

void report(Input);  // an uploaded report: the server's check, its summary, and a round trip

inline constexpr NamedTarget SERVER_TARGETS[] = {{"report", report}};

}  // namespace corvid::fuzz
