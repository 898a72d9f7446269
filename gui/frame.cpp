#include "gui/frame.hpp"

#ifdef _WIN32
#include <windows.h>
#endif
#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <utility>

#include <fmt/format.h>

#include "core/version.hpp"
#include "gui/fonts.hpp"
#include "platform/files.hpp"

namespace corvid::gui {
namespace {

ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

// The dark theme with the product's changes.
void install_style() {
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.Colors[ImGuiCol_TextSelectedBg] = rgb(140, 30, 30);
  // Behind text fields and scroll areas.
  style.Colors[ImGuiCol_FrameBg] = rgb(0, 0, 0);
  style.Colors[ImGuiCol_FrameBgHovered] = rgb(0, 0, 0);
  style.Colors[ImGuiCol_FrameBgActive] = rgb(0, 0, 0);
  style.Colors[ImGuiCol_ScrollbarBg] = rgb(0, 0, 0);
  // The text cursor takes the text colour, white in this theme; this toolkit draws it
  // one point wide and has no setting for its width.
  style.Colors[ImGuiCol_Text] = rgb(255, 255, 255);
  // No corner radius anywhere but on pop-ups, which keep the theme's.
  style.WindowRounding = 0;
  style.ChildRounding = 0;
  style.FrameRounding = 0;
  style.GrabRounding = 0;
  style.ScrollbarRounding = 0;
  style.TabRounding = 0;
  style.PopupRounding = 2;
  style.ScrollbarSize = 8;
}

std::string_view shot_name(Screen screen) {
  switch (screen) {
    case Screen::Start: return "start";
    case Screen::Scanning: return "skan";
    case Screen::Results: return "wynik";
  }
  return "start";
}

void screenshot_hook(ScannerApp& app, FrameIo& io) {
  if (io.screenshot) {
    const std::filesystem::path file =
        *app.shot_folder / platform::path_from_utf8(fmt::format("{}.bmp", shot_name(app.screen)));
    (void)platform::write_whole_file(file, encode_bmp(*io.screenshot));  // a failed write is skipped
    io.screenshot.reset();
  }
  const int frame = ImGui::GetFrameCount();
  if (frame == 20) {
    io.request_screenshot = true;
    if (app.screen == Screen::Results) app.results_shot_taken = true;
  } else if (app.screen == Screen::Results && !app.results_shot_taken) {
    io.request_screenshot = true;
    app.results_shot_taken = true;
  } else if (app.screen == Screen::Scanning && frame % 200 == 100) {
    io.request_screenshot = true;
  }
  io.redraw_now = true;
}

}  // namespace

bool FrameLoop::run_frame(ScannerApp& app, int width, int height) {
  ImGui::NewFrame();
  FrameIo io;
  io.screenshot = std::exchange(captured, std::nullopt);
  update_frame(app, io);
  ImGui::Render();
  glViewport(0, 0, width, height);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  if (io.request_screenshot) captured = read_framebuffer(width, height);
  redraw_now = io.redraw_now;
  redraw_after_ms = io.redraw_after_ms;
  return io.close;
}

std::string window_title() { return fmt::format("{} {}", APP_NAME, core::SCANNER_VERSION); }

ScannerApp create_app(const run::Options& options, ScanEnvironment environment, RedrawRequest redraw) {
  ImGui::GetIO().IniFilename = nullptr;  // no state is kept between runs
  install_fonts();
  install_style();
  return make_scanner_app(options, std::move(environment), std::move(redraw));
}

void update_frame(ScannerApp& app, FrameIo& io) {
  poll_messages(app);
  if (!app.background) app.background = create_texture(make_background());
  if (app.shot_folder) screenshot_hook(app, io);
  // Before the first draw, so the Start screen is never shown; the receiver's presence
  // keeps it from firing twice.
  if (app.autostart && app.screen == Screen::Start && !app.receiver) start_scan(app, app.pin_text);
  if (app.screen == Screen::Scanning) io.redraw_after_ms = 120;

  const ImGuiIO& imgui_io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(imgui_io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin("##corvid", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar(2);
  draw_screen(app, io, Region{0, imgui_io.DisplaySize.x, imgui_io.DisplaySize.y});
  ImGui::End();
}

}  // namespace corvid::gui
