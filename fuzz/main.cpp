// libFuzzer's entry for the target named at compile time (CORVID_FUZZ_TARGET).
#ifdef CORVID_FUZZ_SERVER_TARGET
#include "fuzz/server_targets.hpp"
#else
#include "fuzz/targets.hpp"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvid::fuzz::CORVID_FUZZ_TARGET(corvid::fuzz::Input(data, size));
  return 0;
}
