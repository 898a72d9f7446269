#include "gui/fonts.hpp"

#include <imgui.h>

#include <map>

namespace corvid::gui {
namespace {

// Latin with all its extensions (Polish letters among them), general punctuation, the
// euro sign and the replacement character that stands for undecodable text.
constexpr ImWchar RANGES[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x20AC, 0x20AC, 0xFFFD, 0xFFFD, 0};

std::map<int, ImFont*>& fonts_by_size() {
  static std::map<int, ImFont*> fonts;
  return fonts;
}

ImFontConfig pixel_config(bool merge) {
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;  // the bytes are the program's own
  config.MergeMode = merge;
  // Pixel fonts stay sharp only without oversampling and on whole pixels.
  config.OversampleH = 1;
  config.OversampleV = 1;
  config.PixelSnapH = true;
  return config;
}

// Makes every atlas pixel a scale x scale block and grows the glyph metrics to match;
// the texture coordinates are fractions of the atlas and stay as they are.
void enlarge_atlas(ImFontAtlas* atlas, int scale) {
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas->GetTexDataAsAlpha8(&pixels, &width, &height);
  const int large_width = width * scale, large_height = height * scale;
  auto* large = static_cast<unsigned char*>(IM_ALLOC(static_cast<std::size_t>(large_width) * large_height));
  for (int y = 0; y < large_height; ++y)
    for (int x = 0; x < large_width; ++x)
      large[static_cast<std::size_t>(y) * large_width + x] = pixels[static_cast<std::size_t>(y / scale) * width + x / scale];
  atlas->ClearTexData();
  atlas->TexPixelsAlpha8 = large;
  atlas->TexWidth = large_width;
  atlas->TexHeight = large_height;
  atlas->TexUvScale = ImVec2(1.0f / static_cast<float>(large_width), 1.0f / static_cast<float>(large_height));
  const auto factor = static_cast<float>(scale);
  for (ImFont* font : atlas->Fonts) {
    font->FontSize *= factor;
    font->Ascent *= factor;
    font->Descent *= factor;
    font->FallbackAdvanceX *= factor;
    for (float& advance : font->IndexAdvanceX) advance *= factor;
    for (ImFontGlyph& glyph : font->Glyphs) {
      glyph.X0 *= factor, glyph.Y0 *= factor, glyph.X1 *= factor, glyph.Y1 *= factor;
      glyph.AdvanceX *= factor;
    }
    font->Scale = 1.0f / factor;  // widgets size their text in points
  }
}

}  // namespace

void install_fonts(int scale) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  atlas->Clear();
  // The lines baked into the atlas for thick strokes would grow with it; strokes are
  // drawn as shapes instead when scaled.
  atlas->Flags = scale > 1 ? ImFontAtlasFlags_NoBakedLines : ImFontAtlasFlags_None;
  for (int size : FONT_SIZES) {
    const auto px = static_cast<float>(size);
    ImFontConfig mc = pixel_config(false);
    ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<char*>(font_mc().data()), static_cast<int>(font_mc().size()),
                                               px, &mc, RANGES);
    ImFontConfig pixel = pixel_config(true);
    atlas->AddFontFromMemoryTTF(const_cast<char*>(font_pixel().data()), static_cast<int>(font_pixel().size()), px,
                                &pixel, RANGES);
    ImFontConfig fallback = pixel_config(true);
    fallback.SizePixels = px;
    atlas->AddFontDefault(&fallback);
    fonts_by_size()[size] = font;
  }
  ImGui::GetIO().FontDefault = fonts_by_size()[BODY_SIZE];
  atlas->Build();
  if (scale > 1) enlarge_atlas(atlas, scale);
}

ImFont* font_at(int size) {
  auto& fonts = fonts_by_size();
  auto it = fonts.find(size);
  return it != fonts.end() ? it->second : ImGui::GetFont();
}

}  // namespace corvid::gui
