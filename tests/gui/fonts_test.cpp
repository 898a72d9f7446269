#include "gui/fonts.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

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

}  // namespace
}  // namespace corvid::gui
