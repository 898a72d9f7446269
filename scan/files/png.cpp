#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "core/byte_reader.hpp"
#include "scan/files/png.hpp"

namespace corvid::scan {

namespace {

constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t MIN_PNG_BYTES = 33;  // "longer than 32 bytes"

std::optional<std::uint32_t> u32_be_at(const core::ByteReader& reader, std::size_t offset) {
  const auto bytes = reader.exact(offset, 4);
  if (!bytes) return std::nullopt;
  return (std::uint32_t{(*bytes)[0]} << 24) | (std::uint32_t{(*bytes)[1]} << 16) |
         (std::uint32_t{(*bytes)[2]} << 8) | std::uint32_t{(*bytes)[3]};
}

// The IDAT chunks' data joined in file order.
std::vector<std::uint8_t> joined_idat(const core::ByteReader& reader) {
  std::vector<std::uint8_t> idat;
  std::size_t header = 8;
  for (;;) {
    const std::size_t data_start = header + 8;
    if (data_start > reader.size()) break;
    const std::uint32_t length = *u32_be_at(reader, header);
    if (length > reader.size() - data_start) break;
    const auto type = reader.slice(header + 4, 4);
    const std::string_view type_text(reinterpret_cast<const char*>(type.data()), type.size());
    if (type_text == "IEND") break;
    if (type_text == "IDAT") {
      const auto data = reader.slice(data_start, length);
      idat.insert(idat.end(), data.begin(), data.end());
    }
    header = data_start + length + 4;  // the CRC is not checked
  }
  return idat;
}

// Inflates a zlib stream into at most `max_output` bytes. Nothing on a decoding error.
std::optional<std::vector<std::uint8_t>> inflate_limited(std::span<const std::uint8_t> input,
                                                         std::size_t max_output) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  std::vector<std::uint8_t> output;
  stream.next_in = const_cast<Bytef*>(input.data());
  std::size_t input_left = input.size();
  bool failed = false;
  // Grow as output arrives, so a header that promises a huge image costs nothing until
  // the compressed data really delivers it. The room is reserved once (address space, not
  // memory, until written) and filled in steps: growing by doubling would copy and hold
  // the old and the new buffer at once, half again more than the image.
  constexpr std::size_t GROWTH_BYTES = 1 << 20;
  output.reserve(max_output);
  while (output.size() < max_output) {
    const std::size_t old_size = output.size();
    output.resize(std::min(max_output, old_size + GROWTH_BYTES));
    stream.next_out = output.data() + old_size;
    stream.avail_out = static_cast<uInt>(output.size() - old_size);
    if (stream.avail_in == 0) {
      const std::size_t piece = std::min<std::size_t>(input_left, 1u << 30);
      stream.avail_in = static_cast<uInt>(piece);
      input_left -= piece;
    }
    const int status = inflate(&stream, Z_NO_FLUSH);
    output.resize(output.size() - stream.avail_out);
    if (status == Z_STREAM_END) break;
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && input_left == 0) break;  // input ran out
    if (status != Z_OK && status != Z_BUF_ERROR) {
      failed = true;
      break;
    }
  }
  inflateEnd(&stream);
  if (failed) return std::nullopt;
  return output;
}

std::uint8_t paeth(std::uint8_t left, std::uint8_t up, std::uint8_t up_left) {
  const int estimate = int{left} + int{up} - int{up_left};
  const int to_left = std::abs(estimate - int{left});
  const int to_up = std::abs(estimate - int{up});
  const int to_up_left = std::abs(estimate - int{up_left});
  if (to_left <= to_up && to_left <= to_up_left) return left;
  if (to_up <= to_up_left) return up;
  return up_left;
}

// Reverses the scanline filters in place; false at an unknown filter type.
bool unfilter(std::vector<std::uint8_t>& data, std::size_t row_bytes, std::size_t rows, std::size_t pixel_bytes) {
  const std::size_t stride = row_bytes + 1;
  for (std::size_t row = 0; row < rows; ++row) {
    std::uint8_t* line = data.data() + row * stride + 1;
    const std::uint8_t* above = row > 0 ? data.data() + (row - 1) * stride + 1 : nullptr;
    const std::uint8_t filter = line[-1];
    for (std::size_t i = 0; i < row_bytes; ++i) {
      const std::uint8_t left = i >= pixel_bytes ? line[i - pixel_bytes] : 0;
      const std::uint8_t up = above != nullptr ? above[i] : 0;
      const std::uint8_t up_left = above != nullptr && i >= pixel_bytes ? above[i - pixel_bytes] : 0;
      switch (filter) {
        case 0: break;
        case 1: line[i] = static_cast<std::uint8_t>(line[i] + left); break;
        case 2: line[i] = static_cast<std::uint8_t>(line[i] + up); break;
        case 3: line[i] = static_cast<std::uint8_t>(line[i] + ((int{left} + int{up}) >> 1)); break;
        case 4: line[i] = static_cast<std::uint8_t>(line[i] + paeth(left, up, up_left)); break;
        default: return false;
      }
    }
  }
  return true;
}

}  // namespace

bool is_tracked_block(std::string_view block_name) {
  return std::find(TRACKED_BLOCKS.begin(), TRACKED_BLOCKS.end(), block_name) != TRACKED_BLOCKS.end();
}

PngSummary examine_png(std::span<const std::uint8_t> bytes) {
  PngSummary summary;
  const core::ByteReader reader(bytes);
  if (bytes.size() < MIN_PNG_BYTES || !std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), bytes.begin())) {
    return summary;
  }
  // The first chunk is taken to be the image header without checking its type.
  summary.width = *u32_be_at(reader, 16);
  summary.height = *u32_be_at(reader, 20);
  summary.bit_depth = *reader.u8_at(24);
  summary.colour_type = *reader.u8_at(25);
  summary.interlace = *reader.u8_at(28);
  const std::uint64_t pixels = std::uint64_t{summary.width} * summary.height;
  if (pixels == 0 || pixels > MAX_TEXTURE_PIXELS) return summary;

  std::size_t pixel_bytes = 0;
  if (summary.colour_type == 4) pixel_bytes = 2;
  if (summary.colour_type == 6) pixel_bytes = 4;
  if (pixel_bytes == 0 || summary.bit_depth != 8 || summary.interlace != 0) return summary;

  const std::size_t row_bytes = std::size_t{summary.width} * pixel_bytes;
  const std::size_t image_bytes = (row_bytes + 1) * summary.height;
  auto pixels_data = inflate_limited(joined_idat(reader), image_bytes + 16);
  if (!pixels_data || pixels_data->size() < image_bytes) return summary;
  if (!unfilter(*pixels_data, row_bytes, summary.height, pixel_bytes)) return summary;

  std::uint64_t see_through = 0;
  for (std::size_t row = 0; row < summary.height; ++row) {
    const std::uint8_t* line = pixels_data->data() + row * (row_bytes + 1) + 1;
    for (std::size_t alpha = pixel_bytes - 1; alpha < row_bytes; alpha += pixel_bytes) {
      if (line[alpha] < SEE_THROUGH_ALPHA) ++see_through;
    }
  }
  const float share = static_cast<float>(see_through) / static_cast<float>(pixels);
  summary.see_through_share = share;
  summary.transparent = share > TRANSPARENT_SHARE;
  return summary;
}

void check_block_texture(std::vector<std::string>& transparent_blocks, std::string_view block_name,
                         std::span<const std::uint8_t> png_bytes) {
  if (!is_tracked_block(block_name)) return;
  if (examine_png(png_bytes).transparent) transparent_blocks.emplace_back(block_name);
}

}  // namespace corvid::scan
