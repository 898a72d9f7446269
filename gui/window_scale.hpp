#pragma once
// How large the window is drawn on a monitor: a whole multiple of its 760 x 560 points,
// so that every pixel of the pixel-art look becomes a square block of pixels and nothing
// is stretched by a fraction.
#include <algorithm>

namespace corvid::gui {

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The whole multiple nearest to dpi / 96, at least 1. A half (144 DPI, 150 %) rounds
// up: by ratio 2 is nearer to 1.5 than 1 is (1.33 against 1.5), and a player who chose
// 150 % wants larger text, not a window two thirds of the intended size.
constexpr int scale_for_dpi(int dpi) { return std::max(1, (dpi + 48) / 96); }

// The multiple the window is drawn at: scale_for_dpi, lowered while the client area at
// that multiple plus the frame (caption and borders at this DPI) would not fit the
// monitor's work area. A 1920 x 1080 laptop at 150 % therefore keeps 1: 1120 rows and a
// caption do not fit on it.
constexpr int window_scale(int dpi, PixelSize client_points, PixelSize work_area, PixelSize frame) {
  int scale = scale_for_dpi(dpi);
  while (scale > 1 && (client_points.width * scale + frame.width > work_area.width ||
                       client_points.height * scale + frame.height > work_area.height))
    --scale;
  return scale;
}

}  // namespace corvid::gui
