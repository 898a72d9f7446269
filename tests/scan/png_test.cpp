#include <gtest/gtest.h>

#include "scan/files/png.hpp"
#include "support/game_fixtures.hpp"

namespace corvid::scan {
namespace {

using testing::Bytes;
using testing::PngRecipe;

PngRecipe spec_with(std::uint8_t colour_type, std::uint8_t filter, std::size_t see_through) {
  PngRecipe recipe;
  recipe.colour_type = colour_type;
  recipe.filter = filter;
  recipe.pixels = testing::alpha_pixels(recipe, see_through);
  return recipe;
}

TEST(Png, GreyAlphaAndRgbaUnderEveryFilterAreReadExactly) {
  for (std::uint8_t colour_type : {4, 6}) {
    for (std::uint8_t filter = 0; filter <= 4; ++filter) {
      SCOPED_TRACE(colour_type * 10 + filter);  // colour type, then filter
      const PngSummary transparent = examine_png(testing::make_png(spec_with(colour_type, filter, 243)));
      EXPECT_EQ(transparent.width, 16u);
      EXPECT_EQ(transparent.colour_type, colour_type);
      ASSERT_TRUE(transparent.see_through_share.has_value());
      EXPECT_FLOAT_EQ(*transparent.see_through_share, 243.0f / 256.0f);
      EXPECT_TRUE(transparent.transparent);
      const PngSummary opaque = examine_png(testing::make_png(spec_with(colour_type, filter, 100)));
      EXPECT_FALSE(opaque.transparent);
    }
  }
}

TEST(Png, ExactlyNinetyPercentIsNotTransparentButMoreIs) {
  PngRecipe recipe;
  recipe.width = 10;
  recipe.height = 10;
  recipe.pixels = testing::alpha_pixels(recipe, 90);
  EXPECT_FALSE(examine_png(testing::make_png(recipe)).transparent);
  recipe.pixels = testing::alpha_pixels(recipe, 91);
  EXPECT_TRUE(examine_png(testing::make_png(recipe)).transparent);
}

TEST(Png, AlphaBelowTwentyFiveIsSeeThrough) {
  PngRecipe recipe;
  recipe.pixels = testing::alpha_pixels(recipe, 256);
  for (std::size_t i = 3; i < recipe.pixels.size(); i += 4) recipe.pixels[i] = 24;
  EXPECT_TRUE(examine_png(testing::make_png(recipe)).transparent);
  for (std::size_t i = 3; i < recipe.pixels.size(); i += 4) recipe.pixels[i] = 25;
  EXPECT_FALSE(examine_png(testing::make_png(recipe)).transparent);
}

TEST(Png, IdatSplitOverSeveralChunksAndOtherChunksSkipped) {
  PngRecipe recipe = spec_with(6, 4, 250);
  recipe.idat_pieces = 5;
  recipe.extra_chunks = {{"tEXt", testing::bytes_of("Comment\0x")}, {"gAMA", Bytes(4, 0)}};
  EXPECT_TRUE(examine_png(testing::make_png(recipe)).transparent);
}

TEST(Png, ImagesOutsideTheSubsetAreNeverTransparent) {
  struct Case {
    const char* what;
    PngRecipe recipe;
  };
  std::vector<Case> cases;
  {
    PngRecipe palette;
    palette.colour_type = 3;
    palette.pixels = Bytes(256, 0);
    palette.extra_chunks = {{"PLTE", Bytes{0, 0, 0}}, {"tRNS", Bytes{0}}};
    cases.push_back({"palette with tRNS", palette});
  }
  {
    PngRecipe wide = spec_with(6, 0, 256);
    wide.bit_depth = 16;
    wide.pixels.insert(wide.pixels.end(), wide.pixels.begin(), wide.pixels.end());
    cases.push_back({"16-bit", wide});
  }
  {
    PngRecipe interlaced = spec_with(6, 0, 256);
    interlaced.interlace = 1;
    cases.push_back({"interlaced", interlaced});
  }
  {
    PngRecipe rgb;
    rgb.colour_type = 2;
    rgb.pixels = Bytes(256 * 3, 0);
    rgb.extra_chunks = {{"tRNS", Bytes{0, 0, 0, 0, 0, 0}}};
    cases.push_back({"RGB with tRNS", rgb});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PngSummary summary = examine_png(testing::make_png(c.recipe));
    EXPECT_FALSE(summary.transparent);
    EXPECT_FALSE(summary.see_through_share.has_value());
  }
}

TEST(Png, DamagedOrAbsurdFilesAreNotTransparent) {
  const Bytes good = testing::texture(256);
  ASSERT_TRUE(examine_png(good).transparent);

  std::vector<std::pair<const char*, Bytes>> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"32 bytes", Bytes(good.begin(), good.begin() + 32)});
  Bytes bad_signature = good;
  bad_signature[1] = 'Q';
  cases.push_back({"bad signature", bad_signature});
  Bytes absurd_size = good;
  for (int i = 16; i < 24; ++i) absurd_size[i] = 0x7F;  // 2139062143 x 2139062143
  cases.push_back({"absurd size", absurd_size});
  Bytes zero_width = good;
  for (int i = 16; i < 20; ++i) zero_width[i] = 0;
  cases.push_back({"zero width", zero_width});
  Bytes huge_chunk = good;
  for (int i = 33; i < 37; ++i) huge_chunk[i] = 0xFF;  // the IDAT length
  cases.push_back({"chunk length past the end", huge_chunk});
  cases.push_back({"truncated IDAT", Bytes(good.begin(), good.end() - 40)});
  Bytes bad_filter = testing::make_png([] {
    PngRecipe recipe;
    recipe.filter = 5;
    recipe.pixels = testing::alpha_pixels(recipe, 256);
    return recipe;
  }());
  cases.push_back({"filter type 5", bad_filter});
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(examine_png(bytes).transparent);
  }
}

TEST(Png, HugeClaimedImageWithTinyDataCostsLittle) {
  // 4096 x 4096 promised, one row delivered: the check ends without the full buffer.
  PngRecipe recipe;
  recipe.width = 4096;
  recipe.height = 1;
  recipe.pixels = testing::alpha_pixels(recipe, 4096);
  Bytes png = testing::make_png(recipe);
  png[20] = 0, png[21] = 0, png[22] = 0x10, png[23] = 0;  // height 4096
  EXPECT_FALSE(examine_png(png).transparent);
}

TEST(Png, CheckBlockTextureAppendsTrackedTransparentBlocksOnly) {
  std::vector<std::string> transparent;
  check_block_texture(transparent, "stone", testing::texture(256));
  check_block_texture(transparent, "diamond_ore", testing::texture(256));
  check_block_texture(transparent, "dirt", testing::texture(10));
  check_block_texture(transparent, "Stone", testing::texture(256));
  EXPECT_EQ(transparent, std::vector<std::string>{"stone"});
  for (std::string_view block : TRACKED_BLOCKS) EXPECT_TRUE(is_tracked_block(block));
}

}  // namespace
}  // namespace corvid::scan
