#include "gui/fonts.hpp"

#include <imgui.h>

#include <map>

namespace corvid::gui {
namespace {

// Latin with all its extensions (Polish letters among them), general punctuation, the
// euro sign and the replacement character that stands for undecodable text.
constexpr ImWchar kRanges[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x20AC, 0x20AC, 0xFFFD, 0xFFFD, 0};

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

}  // namespace

void install_fonts() {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  atlas->Clear();
  for (int size : FONT_SIZES) {
    const auto px = static_cast<float>(size);
    ImFontConfig mc = pixel_config(false);
    ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<char*>(font_mc().data()), static_cast<int>(font_mc().size()),
                                               px, &mc, kRanges);
    ImFontConfig pixel = pixel_config(true);
    atlas->AddFontFromMemoryTTF(const_cast<char*>(font_pixel().data()), static_cast<int>(font_pixel().size()), px,
                                &pixel, kRanges);
    ImFontConfig fallback = pixel_config(true);
    fallback.SizePixels = px;
    atlas->AddFontDefault(&fallback);
    fonts_by_size()[size] = font;
  }
  ImGui::GetIO().FontDefault = fonts_by_size()[BODY_SIZE];
}

ImFont* font_at(int size) {
  auto& fonts = fonts_by_size();
  auto it = fonts.find(size);
  return it != fonts.end() ? it->second : ImGui::GetFont();
}

}  // namespace corvid::gui
