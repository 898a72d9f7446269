#pragma once
// The see-through test for block textures: just enough of PNG for the textures X-ray
// packs ship (8-bit grey+alpha and RGBA, not interlaced). Anything else is "not
// transparent", never an error.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvid::scan {

// The blocks whose textures an X-ray pack empties, in the order folder packs read them.
inline constexpr std::array<std::string_view, 16> TRACKED_BLOCKS = {
    "stone",  "deepslate", "dirt",        "netherrack", "andesite", "diorite", "granite",     "tuff",
    "cobblestone", "gravel", "grass_block_side", "sand", "end_stone", "calcite", "basalt_side", "blackstone"};

bool is_tracked_block(std::string_view block_name);

// Textures above this many pixels are not examined.
inline constexpr std::uint64_t MAX_TEXTURE_PIXELS = 16'777'216;
// A pixel is see-through below this alpha; a texture is transparent above this share.
inline constexpr std::uint8_t SEE_THROUGH_ALPHA = 25;
inline constexpr float TRANSPARENT_SHARE = 0.9f;

struct PngSummary {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 0;
  std::uint8_t colour_type = 0;
  std::uint8_t interlace = 0;
  // Share of see-through pixels; nothing when the image is outside the examined subset.
  std::optional<float> see_through_share;
  bool transparent = false;
};

PngSummary examine_png(std::span<const std::uint8_t> bytes);

// Appends `block_name` to `transparent_blocks` when it is tracked and the texture is
// transparent.
void check_block_texture(std::vector<std::string>& transparent_blocks, std::string_view block_name,
                         std::span<const std::uint8_t> png_bytes);

}  // namespace corvid::scan
