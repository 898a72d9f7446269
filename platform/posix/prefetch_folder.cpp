#include "platform/prefetch_folder.hpp"

namespace corvid::platform {
namespace {

class NoPrefetchFolder final : public PrefetchFolder {
 public:
  std::expected<std::vector<std::string>, FolderError> list_names() const override {
    return std::unexpected(FolderError{FolderErrorKind::unavailable, "Prefetch Windows niedostepny na tym systemie"});
  }
  std::expected<std::vector<std::uint8_t>, std::string> read(std::string_view) const override {
    return std::unexpected(std::string("Prefetch Windows niedostepny na tym systemie"));
  }
  std::optional<std::int64_t> creation_filetime(std::string_view) const override { return std::nullopt; }
  bool read_only(std::string_view) const override { return false; }
};

}  // namespace

const PrefetchFolder& real_prefetch_folder() {
  static const NoPrefetchFolder folder;
  return folder;
}

}  // namespace corvid::platform
