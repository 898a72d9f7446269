#pragma once
// The embedded pixel fonts, rasterised at every size the screens use.
#include <string_view>

struct ImFont;

namespace corvid::gui {

// The merged TTF files, embedded at build time.
std::string_view font_mc();
std::string_view font_pixel();

// The sizes, in points, that the screens draw text at.
inline constexpr int FONT_SIZES[] = {12, 13, 14, 15, 16, 17, 18, 20, 22, 24, 34, 46};
inline constexpr int BODY_SIZE = 17;

// Adds `mc`, then `pixel`, then the toolkit's own font at each size, merged so that the
// first font holding a glyph draws it, and builds the atlas.
//
// At a scale above 1 (a high-DPI monitor) the atlas holds every glyph at `scale` times
// its size: each pixel the rasteriser made at the point size becomes a scale x scale
// block, and the metrics grow with it. The fonts then lay text out in points exactly as
// at 96 DPI and draw it with one atlas pixel per screen pixel, so the pixel fonts keep
// their look, block for block, instead of being rasterised anew into other shapes and
// widths. Sizes stay in points: font_at(17) draws 17-point text at any scale.
void install_fonts(int scale = 1);
// The font rasterised at this size (one of FONT_SIZES).
ImFont* font_at(int size);

}  // namespace corvid::gui
