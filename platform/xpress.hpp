#pragma once
// Xpress Huffman decompression, the format Windows 8 and later use for compressed
// Prefetch files. On Windows it is the ntdll routine pair, looked up at run time because
// older systems (and Wine) lack them; elsewhere a library stands in for it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace corvid::platform {

class XpressHuffman {
 public:
  virtual ~XpressHuffman() = default;
  // Decompresses `payload` into `out` (zero-filled by the caller, exactly the size the
  // container promises) and answers how many bytes were produced; a failure is its text.
  virtual std::expected<std::size_t, std::string> decompress(std::span<const std::uint8_t> payload,
                                                             std::span<std::uint8_t> out) const = 0;
};

const XpressHuffman& real_xpress_huffman();

// "<routine>: 0x<status>", the status as eight lower-case hexadecimal digits.
std::string ntstatus_text(std::string_view routine, std::uint32_t status);

// What a decompressor reports when the payload is not valid Xpress Huffman.
inline constexpr std::uint32_t STATUS_BAD_COMPRESSION_BUFFER = 0xC0000242u;

}  // namespace corvid::platform
