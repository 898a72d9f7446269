#include "gui/fonts.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <vector>

namespace corvid::gui {
namespace {

// The atlas is built on the CPU; no window is needed.
TEST(Fonts, EverySizeHasThePolishLettersFromThePixelFonts) {
  ImGui::CreateContext();
  install_fonts();
  ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
  for (int size : FONT_SIZES) {
    ImFont* font = font_at(size);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->FontSize, static_cast<float>(size));
    for (ImWchar letter : {u'ą', u'ć', u'ę', u'ł', u'ń', u'ó', u'ś', u'ź', u'ż', u'Ą', u'Ć', u'Ę', u'Ł', u'Ń', u'Ó',
                           u'Ś', u'Ź', u'Ż'}) {
      const ImFontGlyph* glyph = font->FindGlyphNoFallback(letter);
      ASSERT_NE(glyph, nullptr) << size << " " << letter;
      EXPECT_GT(glyph->X1 - glyph->X0, 0) << size << " " << letter;  // drawn, not blank
    }
  }
  EXPECT_EQ(ImGui::GetIO().FontDefault, font_at(BODY_SIZE));
  ImGui::DestroyContext();
}

// One glyph as the atlas holds it: its metrics and its coverage pixels, row by row.
struct GlyphImage {
  float x0, y0, x1, y1, advance;
  int width, height;
  std::vector<unsigned char> pixels;
};

GlyphImage glyph_image(ImFont* font, ImWchar letter) {
  unsigned char* atlas = nullptr;
  int atlas_width = 0, atlas_height = 0;
  ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&atlas, &atlas_width, &atlas_height);
  const ImFontGlyph* glyph = font->FindGlyphNoFallback(letter);
  GlyphImage image{glyph->X0, glyph->Y0, glyph->X1, glyph->Y1, glyph->AdvanceX, 0, 0, {}};
  const int left = static_cast<int>(std::lround(glyph->U0 * atlas_width));
  const int top = static_cast<int>(std::lround(glyph->V0 * atlas_height));
  image.width = static_cast<int>(std::lround(glyph->U1 * atlas_width)) - left;
  image.height = static_cast<int>(std::lround(glyph->V1 * atlas_height)) - top;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) image.pixels.push_back(atlas[(top + y) * atlas_width + left + x]);
  return image;
}

// On a high-DPI monitor every glyph is the 96 DPI glyph with each pixel made a block, so
// the text looks the same and lays out the same in points.
TEST(Fonts, ScaledAtlasHoldsEachGlyphAsWholePixelBlocks) {
  ImGui::CreateContext();
  constexpr int SCALE = 2;
  const std::u16string letters = u"CORVIDąŁż0?";
  std::vector<std::vector<GlyphImage>> plain;
  install_fonts();
  for (int size : FONT_SIZES) {
    plain.emplace_back();
    for (char16_t letter : letters) plain.back().push_back(glyph_image(font_at(size), letter));
  }
  install_fonts(SCALE);
  for (std::size_t s = 0; s < std::size(FONT_SIZES); ++s) {
    const int size = FONT_SIZES[s];
    ImFont* font = font_at(size);
    EXPECT_EQ(font->FontSize * font->Scale, static_cast<float>(size));  // sizes stay in points
    for (std::size_t l = 0; l < letters.size(); ++l) {
      SCOPED_TRACE(testing::Message() << size << " U+" << std::hex << static_cast<int>(letters[l]));
      const GlyphImage& small = plain[s][l];
      const GlyphImage large = glyph_image(font, letters[l]);
      EXPECT_EQ(large.x0, small.x0 * SCALE);
      EXPECT_EQ(large.y0, small.y0 * SCALE);
      EXPECT_EQ(large.x1, small.x1 * SCALE);
      EXPECT_EQ(large.y1, small.y1 * SCALE);
      EXPECT_EQ(large.advance, small.advance * SCALE);
      ASSERT_EQ(large.width, small.width * SCALE);
      ASSERT_EQ(large.height, small.height * SCALE);
      for (int y = 0; y < large.height; ++y)
        for (int x = 0; x < large.width; ++x)
          ASSERT_EQ(large.pixels[y * large.width + x], small.pixels[(y / SCALE) * small.width + x / SCALE])
              << x << "," << y;
    }
  }
  ImGui::DestroyContext();
}

}  // namespace
}  // namespace corvid::gui
