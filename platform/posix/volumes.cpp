// Linux keeps no NTFS change journal: every volume open answers "not supported", which
// the journal analysis reports like any other open failure.
#include "platform/volumes.hpp"

namespace corvid::platform {
namespace {

class PosixVolumes final : public Volumes {
 public:
  std::expected<std::unique_ptr<Volume>, std::uint32_t> open_volume(char) const override {
    return std::unexpected(ERROR_CODE_NOT_SUPPORTED);
  }
};

}  // namespace

const Volumes& real_volumes() {
  static const PosixVolumes volumes;
  return volumes;
}

}  // namespace corvid::platform
