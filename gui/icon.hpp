#pragma once
// The shield icon as pixels. It depends on nothing but the standard library, so the
// Windows build's icon-file generator (a native program) compiles this same drawing and
// the exe's icon can never differ from the window's.
#include <array>
#include <cstdint>
#include <vector>

namespace corvid::gui {

// A picture as RGBA bytes, rows from the top.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  std::array<std::uint8_t, 4> pixel(int x, int y) const;
};

Image make_icon();  // the 32 x 32 shield with the C

}  // namespace corvid::gui
