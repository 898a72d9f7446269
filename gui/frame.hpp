#pragma once
// What the window backends share: creating the app with its fonts and style, and the
// per-frame routine. The backends (glfw/, win32/) own the window, the GL context, the
// event wait and the screenshot read-back; they exchange one FrameIo per frame.
#include <optional>

#include "gui/app_state.hpp"
#include "gui/model.hpp"
#include "run/options.hpp"

namespace corvid::gui {

inline constexpr int WINDOW_WIDTH = 760;
inline constexpr int WINDOW_HEIGHT = 560;
inline constexpr std::string_view APP_NAME = "Corvid Anti-Cheat";
// "Corvid Anti-Cheat 1.0.0"
std::string window_title();

struct FrameIo {
  // In: the window's image, when an earlier frame asked for it.
  std::optional<Image> screenshot;
  // Out: what the frame asks of the backend.
  bool request_screenshot = false;           // read the image back after this frame is drawn
  std::optional<int> redraw_after_ms;        // draw again after this long at the latest
  bool redraw_now = false;                   // draw again without waiting for events
  bool close = false;                        // close the window
};

// Called once the window and the toolkit's context exist: fonts, style, initial state.
ScannerApp create_app(const run::Options& options, ScanEnvironment environment, RedrawRequest redraw);

// Messages, background texture, hooks, redraw timing, then the current screen.
void update_frame(ScannerApp& app, FrameIo& io);

// The background, header and current screen over the given region; performs the
// buttons' actions.
struct Region {
  float left = 0, right = 0, bottom = 0;
};
void draw_screen(ScannerApp& app, FrameIo& io, Region region);

// GL helpers shared by both backends (the toolkit's texture handle is a GL name).
void* create_texture(const Image& image);
Image read_framebuffer(int width, int height);

// The part of the event loop both backends share: what the last frame asked for, and
// the image it read back.
struct FrameLoop {
  bool redraw_now = false;
  std::optional<int> redraw_after_ms;
  std::optional<Image> captured;
  // After the backend's own NewFrame: one frame of the app, drawn into a framebuffer of
  // this size and read back when asked. True when the window is to close.
  bool run_frame(ScannerApp& app, int width, int height);
};

// Runs the window until it is closed (implemented per backend).
void run_window(const run::Options& options, const platform::Services& services);

}  // namespace corvid::gui
