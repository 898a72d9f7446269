#include "platform/event_log.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvid::platform::event_render {
namespace {

TEST(EventRender, BufferIsTheSizeMadeEvenPlusRoomForNul) {
  struct Case {
    std::uint32_t reported;
    std::optional<std::size_t> buffer;
  };
  const Case cases[] = {{0, std::nullopt}, {1, 4}, {2, 4}, {7, 10}, {1'048'575, 1'048'578},
                        {1'048'576, 1'048'578}, {1'048'577, std::nullopt}, {UINT32_MAX, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    EXPECT_EQ(render_buffer_bytes(c.reported), c.buffer);
  }
}

TEST(EventRender, TextEndsAtTheFirstNulAndDecodesLeniently) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  const Case cases[] = {
      {{'<', 0, 'E', 0, 0, 0, 'X', 0}, "<E"},
      {{'a', 0, 'b', 0}, "ab"},                  // no NUL: the whole buffer
      {{'a', 0, 'b'}, "a"},                      // an odd last byte is no unit
      {{0x00, 0xD8, 'a', 0, 0, 0}, "\xEF\xBF\xBD" "a"},  // unpaired surrogate
      {{0x7C, 0x01, 0, 0}, "\xC5\xBC"},          // a Polish letter
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(rendered_text(c.bytes), c.text);
}

TEST(EventRender, QueryErrorsReadWellWithOrWithoutTheSystemsText) {
  EXPECT_EQ(query_error("System", 5, "Access is denied."), "System: Access is denied. (os error 5)");
  EXPECT_EQ(query_error("Security", 15007, ""), "Security: nieznany blad (os error 15007)");
  EXPECT_EQ(query_error("System", 0, "The operation completed successfully."),
            "System: zapytanie nie powiodlo sie, system nie podal przyczyny");
}

}  // namespace
}  // namespace corvid::platform::event_render
