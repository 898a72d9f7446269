#include "gui/icon.hpp"

#include <cstdlib>
#include <string_view>

namespace corvid::gui {

std::array<std::uint8_t, 4> Image::pixel(int x, int y) const {
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

Image make_icon() {
  struct Rgb {
    std::uint8_t r, g, b;
  };
  constexpr int ICON_SIZE = 32;
  Image icon{ICON_SIZE, ICON_SIZE, std::vector<std::uint8_t>(ICON_SIZE * ICON_SIZE * 4, 0)};
  auto half_width = [](int y) { return y <= 17 ? 13 : 31 - y; };
  static constexpr std::array<std::string_view, 7> GLYPH_ROWS = {".###.", "#...#", "#....", "#....",
                                                             "#....", "#...#", ".###."};
  auto in_glyph = [](int x, int y) {
    if (x < 8 || y < 6) return false;
    const int c = (x - 8) / 3, r = (y - 6) / 3;
    return c < 5 && r < 7 && GLYPH_ROWS[r][c] == '#';
  };
  for (int y = 3; y <= 29; ++y) {
    for (int x = 0; x < ICON_SIZE; ++x) {
      const int d = x < 16 ? 16 - x : x - 16;
      const int w = half_width(y);
      if (d > w) continue;
      const bool outline = std::abs(x - 17) > w || std::abs(x - 15) > w || d > half_width(y - 1) ||
                           d > half_width(y + 1) || y == 3 || y == 29;
      Rgb c = outline ? Rgb{40, 0, 0}
              : in_glyph(x, y) ? Rgb{255, 235, 235}
              : y < 10 ? Rgb{235, 60, 50}
                       : Rgb{190, 30, 25};
      std::uint8_t* p = &icon.rgba[(static_cast<std::size_t>(y) * ICON_SIZE + x) * 4];
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
    }
  }
  return icon;
}

}  // namespace corvid::gui
