// libFuzzer's entry for the target named at compile time (CORVID_FUZZ_TARGET).
#include "fuzz/server_targets.hpp"  // the scanner's targets come with it

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvid::fuzz::CORVID_FUZZ_TARGET(corvid::fuzz::Input(data, size));
  return 0;
}
