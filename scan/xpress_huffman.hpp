#pragma once
// Xpress Huffman (LZ77 with canonical Huffman codes), the compression inside the MAM
// container of Windows 8 and later Prefetch files. Our own decoder serves every build:
// the bytes come from the inspected PC and may be made to break a decoder, so every
// table and length is checked and nothing is read or written outside the two buffers.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace corvid::scan {

// Fills `out` (exactly the size the container promises) from `payload` and answers how
// many bytes were produced: all of `out` on success. It stops once `out` is full, even
// when the payload goes on; a payload that ends first, or breaks the format, is a Polish
// error text.
std::expected<std::size_t, std::string> xpress_huffman_decompress(std::span<const std::uint8_t> payload,
                                                                  std::span<std::uint8_t> out);

// The decoder as an object, so the container's checks can be tried with a stand-in.
class XpressHuffman {
 public:
  virtual ~XpressHuffman() = default;
  virtual std::expected<std::size_t, std::string> decompress(std::span<const std::uint8_t> payload,
                                                             std::span<std::uint8_t> out) const = 0;
};

const XpressHuffman& xpress_huffman();

}  // namespace corvid::scan
