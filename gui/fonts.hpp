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
// first font holding a glyph draws it.
void install_fonts();
// The font rasterised at this size (one of FONT_SIZES).
ImFont* font_at(int size);

}  // namespace corvid::gui
