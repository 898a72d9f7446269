#pragma once
// Seed inputs per fuzz target, made by the tests' own fixture builders.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvid::fuzz {

using Seeds = std::map<std::string, std::vector<std::string>>;  // target name -> inputs

void add_prefetch_seeds(Seeds& seeds);

}  // namespace corvid::fuzz
