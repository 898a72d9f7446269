// libfwnt's LZXPRESS Huffman decoder does what the ntdll pair does on Windows. Its
// failures carry no status, so they are reported as the status Windows gives for a
// corrupt payload.
#include <libfwnt.h>

#include "platform/xpress.hpp"

namespace corvid::platform {
namespace {

class LibfwntXpress final : public XpressHuffman {
 public:
  std::expected<std::size_t, std::string> decompress(std::span<const std::uint8_t> payload,
                                                     std::span<std::uint8_t> out) const override {
    std::size_t produced = out.size();
    libfwnt_error_t* error = nullptr;
    const int ok = libfwnt_lzxpress_huffman_decompress(payload.data(), payload.size(), out.data(), &produced, &error);
    if (error != nullptr) libfwnt_error_free(&error);
    if (ok != 1) return std::unexpected(ntstatus_text("RtlDecompressBufferEx", STATUS_BAD_COMPRESSION_BUFFER));
    return produced;
  }
};

}  // namespace

const XpressHuffman& real_xpress_huffman() {
  static const LibfwntXpress xpress;
  return xpress;
}

}  // namespace corvid::platform
