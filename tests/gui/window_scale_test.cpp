#include "gui/window_scale.hpp"

#include <gtest/gtest.h>

namespace corvid::gui {
namespace {

constexpr PixelSize CLIENT_AREA{760, 560};
constexpr PixelSize FRAME96{16, 39};    // caption and borders of Windows 10 at 100 %
constexpr PixelSize FRAME144{24, 54};   // at 150 %
constexpr PixelSize FRAME192{32, 70};   // at 200 %

TEST(WindowScale, NearestWholeMultipleOfTheMonitorsDpiThatFits) {
  struct Case {
    int dpi;
    PixelSize work_area, frame;
    int scale;
  };
  const Case cases[] = {
      {96, {1920, 1040}, FRAME96, 1},
      {120, {1920, 1040}, FRAME96, 1},    // 125 % stays at 1
      {144, {2560, 1400}, FRAME144, 2},   // 150 % rounds up where it fits
      {144, {1920, 1040}, FRAME144, 1},   // a 1080p laptop at 150 %: 1120 rows do not fit
      {168, {2560, 1400}, FRAME144, 2},   // 175 %
      {192, {3840, 2100}, FRAME192, 2},   // 4K at 200 %
      {192, {1536, 1200}, FRAME192, 1},   // 1520 + frame is wider than the work area
      {288, {3840, 2100}, FRAME192, 3},   // 300 %: 1680 + 70 rows fit
      {384, {3840, 2100}, FRAME192, 3},   // 400 % would need 2240 rows; 3 is the largest that fits
      {72, {1920, 1040}, FRAME96, 1},     // below 96 never shrinks the window
      {0, {1920, 1040}, FRAME96, 1},
      {192, {0, 0}, FRAME192, 1},         // an unknown monitor keeps the smallest size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_EQ(window_scale(c.dpi, CLIENT_AREA, c.work_area, c.frame), c.scale);
  }
}

TEST(WindowScale, AHalfRoundsUp) {
  EXPECT_EQ(scale_for_dpi(96), 1);
  EXPECT_EQ(scale_for_dpi(143), 1);
  EXPECT_EQ(scale_for_dpi(144), 2);
  EXPECT_EQ(scale_for_dpi(239), 2);
  EXPECT_EQ(scale_for_dpi(240), 3);
}

}  // namespace
}  // namespace corvid::gui
