// Writes the exe's icon file from the window's own shield drawing. A native program run
// by the Windows build, so the icon Explorer shows and the one the window draws come from
// the same source.
//
// Usage: make_ico OUT.ico
//
// Sizes that are whole multiples of the 32-pixel drawing keep its pixels as square
// blocks; the others (16, 24, 48) average the covered area, which keeps the outline and
// the letter readable where whole pixels cannot line up.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "gui/icon.hpp"

namespace {

using corvid::gui::Image;

constexpr std::array ICON_SIZES = {16, 24, 32, 48, 64, 256};
// Images this large are stored as PNG, as Windows has read them in icons since Vista;
// the small ones as plain bitmaps, which every reader takes.
constexpr int PNG_FROM = 256;

// Each pixel becomes a factor x factor block.
Image enlarge(const Image& image, int factor) {
  Image out{image.width * factor, image.height * factor, {}};
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < 4; ++c)
        out.rgba[(static_cast<std::size_t>(y) * out.width + x) * 4 + c] =
            image.rgba[(static_cast<std::size_t>(y / factor) * image.width + x / factor) * 4 + c];
  return out;
}

// Each output pixel is the mean of the factor x factor block it covers, with colours
// weighted by their alpha so transparent pixels lend no colour to the edge.
Image reduce(const Image& image, int factor) {
  Image out{image.width / factor, image.height / factor, {}};
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  const int area = factor * factor;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      std::uint32_t sum[3] = {}, alpha = 0;
      for (int dy = 0; dy < factor; ++dy) {
        for (int dx = 0; dx < factor; ++dx) {
          const std::uint8_t* p =
              &image.rgba[(static_cast<std::size_t>(y * factor + dy) * image.width + x * factor + dx) * 4];
          for (int c = 0; c < 3; ++c) sum[c] += p[c] * p[3];
          alpha += p[3];
        }
      }
      std::uint8_t* q = &out.rgba[(static_cast<std::size_t>(y) * out.width + x) * 4];
      for (int c = 0; c < 3; ++c) q[c] = alpha ? static_cast<std::uint8_t>((sum[c] + alpha / 2) / alpha) : 0;
      q[3] = static_cast<std::uint8_t>((alpha + area / 2) / area);
    }
  }
  return out;
}

// The drawing at `size` pixels: enlarged by whole pixels to the least common multiple of
// both sizes, then each output pixel averaged over the block it covers.
Image at_size(const Image& drawing, int size) {
  const int common = std::lcm(drawing.width, size);
  const Image large = enlarge(drawing, common / drawing.width);
  return common == size ? large : reduce(large, common / size);
}

void put_u16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put_u32(std::string& out, std::uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}
void put_u32_be(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// An icon bitmap: the header with the doubled height of colour plus mask, the BGRA
// rows from the bottom, then the 1-bit mask (set where fully transparent, for readers
// that ignore alpha), each mask row padded to four bytes.
std::string icon_bitmap(const Image& image) {
  const int mask_row = (image.width + 31) / 32 * 4;
  std::string out;
  put_u32(out, 40);
  put_u32(out, static_cast<std::uint32_t>(image.width));
  put_u32(out, static_cast<std::uint32_t>(image.height * 2));
  put_u16(out, 1);
  put_u16(out, 32);
  put_u32(out, 0);
  put_u32(out, static_cast<std::uint32_t>(image.width * image.height * 4 + mask_row * image.height));
  put_u32(out, 0), put_u32(out, 0), put_u32(out, 0), put_u32(out, 0);
  for (int y = image.height - 1; y >= 0; --y) {
    for (int x = 0; x < image.width; ++x) {
      const auto p = image.pixel(x, y);
      out += static_cast<char>(p[2]), out += static_cast<char>(p[1]), out += static_cast<char>(p[0]);
      out += static_cast<char>(p[3]);
    }
  }
  for (int y = image.height - 1; y >= 0; --y) {
    std::string row(static_cast<std::size_t>(mask_row), '\0');
    for (int x = 0; x < image.width; ++x)
      if (image.pixel(x, y)[3] == 0) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    out += row;
  }
  return out;
}

void png_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32_be(out, static_cast<std::uint32_t>(data.size()));
  const std::string typed = std::string(type, 4) + data;
  out += typed;
  put_u32_be(out, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// An RGBA PNG with no filtering, compressed at zlib's highest level (the same bytes on
// every build with the same zlib).
std::string png(const Image& image) {
  std::string raw;
  for (int y = 0; y < image.height; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(&image.rgba[static_cast<std::size_t>(y) * image.width * 4]),
               static_cast<std::size_t>(image.width) * 4);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
    return {};
  packed.resize(packed_size);
  std::string header;
  put_u32_be(header, static_cast<std::uint32_t>(image.width));
  put_u32_be(header, static_cast<std::uint32_t>(image.height));
  header += "\x08\x06\x00\x00\x00";  // 8 bits per channel, RGBA, deflate, no filter choice, no interlace
  std::string out = "\x89PNG\r\n\x1a\n";
  png_chunk(out, "IHDR", header);
  png_chunk(out, "IDAT", packed);
  png_chunk(out, "IEND", "");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_ico OUT.ico\n", stderr);
    return 2;
  }
  const Image drawing = corvid::gui::make_icon();
  std::vector<std::string> images;
  for (int size : ICON_SIZES) {
    const Image image = at_size(drawing, size);
    images.push_back(size >= PNG_FROM ? png(image) : icon_bitmap(image));
    if (images.back().empty()) {
      std::fputs("make_ico: compression failed\n", stderr);
      return 1;
    }
  }
  // ICONDIR, one ICONDIRENTRY per image (a size of 256 is written as 0), then the images.
  std::string out;
  put_u16(out, 0);
  put_u16(out, 1);
  put_u16(out, ICON_SIZES.size());
  std::uint32_t offset = 6 + 16 * ICON_SIZES.size();
  for (std::size_t i = 0; i < ICON_SIZES.size(); ++i) {
    out += static_cast<char>(ICON_SIZES[i] & 0xFF);
    out += static_cast<char>(ICON_SIZES[i] & 0xFF);
    out += '\0';  // no palette
    out += '\0';
    put_u16(out, 1);   // planes
    put_u16(out, 32);  // bits per pixel
    put_u32(out, static_cast<std::uint32_t>(images[i].size()));
    put_u32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const std::string& image : images) out += image;
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  if (std::fclose(file) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
