// The three screens, drawn again from the app state every frame.
#include <imgui.h>

#include <fmt/format.h>

#include "core/version.hpp"
#include "gui/fonts.hpp"
#include "gui/frame.hpp"
#include "platform/files.hpp"
#include "report/report_file.hpp"
#include "run/scan_run.hpp"

namespace corvid::gui {
namespace {

constexpr std::string_view TITLE = "CORVID ANTI-CHEAT";
constexpr std::string_view SUBTITLE = "Skaner PC serwera CorvidSMP";
constexpr std::string_view VERSION_TEXT = "v{}";
constexpr std::string_view PIN_PROMPT = "Wpisz PIN od administracji";
constexpr const char* PIN_HINT = "------";
constexpr std::string_view PIN_WHERE = "PIN dostaniesz od ekipy w grze (/scan) albo na Discordzie.";
constexpr std::string_view SCAN_AND_SEND = "Skanuj i wyślij";
constexpr std::string_view NEED_SIX_DIGITS = "Wpisz 6 cyfr";
constexpr std::string_view SCAN_ONLY = "Skan bez wysyłania";
constexpr std::string_view ADMIN_NOTE = "Uruchomiony jako administrator - pełny skan.";
constexpr std::string_view NO_ADMIN = "Bez administratora część testów jest pomijana (ekipa to widzi).";
constexpr std::string_view RUN_AS_ADMIN = "Uruchom jako administrator";
constexpr std::string_view ELEVATION_FAILED = "Nie udało się uruchomić jako administrator.";
constexpr std::string_view SCANNING = "Skanowanie";
constexpr std::string_view NOTHING_FOUND = "Nic podejrzanego nie znaleziono.";
constexpr std::string_view SAVE_REPORT = "Zapisz raport";
constexpr std::string_view CLOSE_LABEL = "Zamknij";
constexpr std::string_view SAVED = "Zapisano: {}";
constexpr std::string_view NOT_SAVED = "Nie udało się zapisać: {}";

ImU32 col(Rgb c, int alpha = 255) { return IM_COL32(c.r, c.g, c.b, alpha); }
ImVec4 col4(Rgb c) { return ImGui::ColorConvertU32ToFloat4(col(c)); }

enum class Anchor { centre, left_middle, right_middle, bottom_right };

void text_at(ImDrawList* draw, std::string_view text, int size, ImVec2 at, Anchor anchor, ImU32 colour) {
  ImFont* font = font_at(size);
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  const ImVec2 extent = font->CalcTextSizeA(static_cast<float>(size), FLT_MAX, 0, begin, end);
  ImVec2 pos = at;
  switch (anchor) {
    case Anchor::centre: pos = ImVec2(at.x - extent.x / 2, at.y - extent.y / 2); break;
    case Anchor::left_middle: pos = ImVec2(at.x, at.y - extent.y / 2); break;
    case Anchor::right_middle: pos = ImVec2(at.x - extent.x, at.y - extent.y / 2); break;
    case Anchor::bottom_right: pos = ImVec2(at.x - extent.x, at.y - extent.y); break;
  }
  // Whole points keep the pixel font sharp.
  pos = ImVec2(static_cast<float>(static_cast<int>(pos.x)), static_cast<float>(static_cast<int>(pos.y)));
  draw->AddText(font, static_cast<float>(size), pos, colour, begin, end);
}

// The hard drop shadow: the text in the shadow colour moved right and down, then itself.
void shadowed(ImDrawList* draw, std::string_view text, int size, ImVec2 at, Rgb main, Rgb shadow,
              Anchor anchor = Anchor::centre, float offset = 2) {
  text_at(draw, text, size, ImVec2(at.x + offset, at.y + offset), anchor, col(shadow));
  text_at(draw, text, size, at, anchor, col(main));
}

void fill(ImDrawList* draw, ImVec2 a, ImVec2 b, ImU32 colour) { draw->AddRectFilled(a, b, colour); }

// An outline of the given thickness lying inside the rectangle.
void outline(ImDrawList* draw, ImVec2 a, ImVec2 b, float thickness, ImU32 colour) {
  fill(draw, a, ImVec2(b.x, a.y + thickness), colour);
  fill(draw, ImVec2(a.x, b.y - thickness), b, colour);
  fill(draw, a, ImVec2(a.x + thickness, b.y), colour);
  fill(draw, ImVec2(b.x - thickness, a.y), b, colour);
}

void panel(ImDrawList* draw, ImVec2 a, ImVec2 b) {
  fill(draw, a, b, IM_COL32(0, 0, 0, 170));
  outline(draw, a, b, 2, col({20, 20, 20}));
  outline(draw, ImVec2(a.x + 2, a.y + 2), ImVec2(b.x - 2, b.y - 2), 1, col({90, 90, 90}));
}

struct ButtonLook {
  Rgb face, light, shade, text, text_shadow;
};
constexpr ButtonLook ENABLED_LOOK{{112, 112, 112}, {168, 168, 168}, {60, 60, 60}, {255, 255, 255}, {63, 63, 63}};
constexpr ButtonLook HOVERED{{150, 62, 58}, {200, 110, 104}, {90, 30, 28}, {255, 255, 160}, {63, 63, 40}};
constexpr ButtonLook DISABLED_LOOK{{44, 44, 44}, {60, 60, 60}, {30, 30, 30}, {140, 140, 140}, {35, 35, 35}};

// A bevelled block; true when clicked while enabled.
bool block_button(ImDrawList* draw, const char* id, ImVec2 a, ImVec2 b, std::string_view text, bool enabled) {
  ImGui::SetCursorScreenPos(a);
  const bool pressed = ImGui::InvisibleButton(id, ImVec2(b.x - a.x, b.y - a.y));
  const bool hovered = ImGui::IsItemHovered();
  const ButtonLook& look = !enabled ? DISABLED_LOOK : hovered ? HOVERED : ENABLED_LOOK;
  if (enabled && hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  fill(draw, a, b, IM_COL32(0, 0, 0, 255));
  const ImVec2 fa(a.x + 2, a.y + 2), fb(b.x - 2, b.y - 2);
  fill(draw, fa, fb, col(look.face));
  fill(draw, fa, ImVec2(fb.x, fa.y + 2), col(look.light));
  fill(draw, fa, ImVec2(fa.x + 2, fb.y), col(look.light));
  fill(draw, ImVec2(fa.x, fb.y - 3), fb, col(look.shade));
  fill(draw, ImVec2(fb.x - 2, fa.y), fb, col(look.shade));
  shadowed(draw, text, 20, ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2 - 1), look.text, look.text_shadow);
  return enabled && pressed;
}

int pin_char_filter(ImGuiInputTextCallbackData* data) {
  return data->EventChar >= '0' && data->EventChar <= '9' ? 0 : 1;
}

bool enter_pressed() {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

void pin_field(ScannerApp& app, float cx) {
  char buffer[7] = {};  // six characters at most
  const std::size_t kept = std::min<std::size_t>(app.pin_text.size(), 6);
  app.pin_text.copy(buffer, kept);
  ImFont* font = font_at(34);
  const std::string_view shown = app.pin_text.empty() ? std::string_view(PIN_HINT) : app.pin_text;
  const float text_width = font->CalcTextSizeA(34, FLT_MAX, 0, shown.data(), shown.data() + shown.size()).x;
  // The toolkit's field has no centring; padding half the free width centres the text.
  const float pad_x = std::max(0.0f, (244 - text_width) / 2);
  ImGui::SetCursorScreenPos(ImVec2(cx - 122, 198));
  ImGui::PushFont(font);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad_x, 2));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, col4(colour::dim));
  ImGui::SetNextItemWidth(244);
  ImGui::InputTextWithHint("##pin", PIN_HINT, buffer, sizeof buffer, ImGuiInputTextFlags_CallbackCharFilter,
                           pin_char_filter);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  ImGui::PopFont();
  app.pin_text = filter_pin(buffer);
  // The caret waits in the field whenever it is empty.
  if (app.pin_text.empty() && !ImGui::IsItemActive()) ImGui::SetKeyboardFocusHere(-1);
}

void draw_start(ScannerApp& app, FrameIo& io, ImDrawList* draw, Region region, float cx) {
  panel(draw, ImVec2(cx - 280, 125), ImVec2(cx + 280, 455));
  shadowed(draw, PIN_PROMPT, 22, ImVec2(cx, 159), colour::white, colour::dim);
  fill(draw, ImVec2(cx - 130, 190), ImVec2(cx + 130, 244), col({160, 160, 160}));
  fill(draw, ImVec2(cx - 128, 192), ImVec2(cx + 128, 242), IM_COL32(0, 0, 0, 255));
  pin_field(app, cx);
  shadowed(draw, PIN_WHERE, 15, ImVec2(cx, 265), colour::grey, colour::dark);

  const bool pin_ready = app.pin_text.size() == 6;
  const bool clicked = block_button(draw, "##main", ImVec2(cx - 200, 299), ImVec2(cx + 200, 343),
                                    pin_ready ? SCAN_AND_SEND : NEED_SIX_DIGITS, pin_ready);
  if (clicked || (pin_ready && enter_pressed())) start_scan(app, app.pin_text);
  if (block_button(draw, "##scan-only", ImVec2(cx - 200, 355), ImVec2(cx + 200, 395), SCAN_ONLY, true)) {
    app.pin_text.clear();
    start_scan(app, app.pin_text);
  }

  if (app.is_admin) {
    shadowed(draw, ADMIN_NOTE, 15, ImVec2(cx, 485), colour::green, {23, 55, 23});
  } else {
    shadowed(draw, NO_ADMIN, 15, ImVec2(cx, 485), colour::amber, {63, 49, 16});
    if (block_button(draw, "##admin", ImVec2(cx - 160, 503), ImVec2(cx + 160, 539), RUN_AS_ADMIN, true)) {
      if (restart_elevated(app))
        io.close = true;  // the elevated copy takes over
      else
        app.elevation_message = std::string(ELEVATION_FAILED);
    }
  }
  if (app.elevation_message)
    shadowed(draw, *app.elevation_message, 15, ImVec2(cx, region.bottom - 30), colour::alert, {63, 18, 16});
}

void draw_progress_bar(ImDrawList* draw, float cx, float fraction) {
  const ImVec2 a(cx - 240, 439), b(cx + 240, 453);
  fill(draw, a, b, IM_COL32(0, 0, 0, 255));
  const ImVec2 ia(a.x + 2, a.y + 2), ib(b.x - 2, b.y - 2);
  fill(draw, ia, ib, col({30, 50, 20}));
  const float inner_width = ib.x - ia.x;
  if (fraction > 0) {
    const float filled_right = ia.x + fraction * inner_width;
    fill(draw, ia, ImVec2(filled_right, ib.y), col({128, 255, 32}));
    fill(draw, ia, ImVec2(filled_right, ia.y + 3), col({190, 255, 120}));
  }
  for (int i = 1; i <= 17; ++i) {
    const float x = ia.x + inner_width * static_cast<float>(i) / 18;
    fill(draw, ImVec2(x, ia.y), ImVec2(x + 1, ib.y), IM_COL32(0, 0, 0, 140));
  }
}

void draw_scanning(const ScannerApp& app, ImDrawList* draw, float cx) {
  panel(draw, ImVec2(cx - 280, 120), ImVec2(cx + 280, 480));
  const std::string dots = dots_text(ImGui::GetTime());
  shadowed(draw, std::string(SCANNING) + dots, 24, ImVec2(cx, 150), colour::white, colour::dim);
  for (std::size_t i = 0; i < app.step_states.size(); ++i) {
    // Eight rows end above the progress bar at 439.
    const float y = 190 + 30 * static_cast<float>(i);
    const ColouredText status = step_status(app.step_states[i], dots);
    fill(draw, ImVec2(cx - 240, y - 5), ImVec2(cx - 230, y + 5), col(status.colour));
    shadowed(draw, app.step_names[i], 18, ImVec2(cx - 218, y), colour::white, colour::dim, Anchor::left_middle);
    shadowed(draw, status.text, 18, ImVec2(cx + 240, y), status.colour, quarter(status.colour), Anchor::right_middle);
  }
  draw_progress_bar(draw, cx, progress_fraction(app.step_states));
  if (!app.log.empty())
    shadowed(draw, shorten_status(app.log.back()), 13, ImVec2(cx, 504), colour::grey, colour::dark);
}

void wrapped(std::string_view text, int size, Rgb colour) {
  ImGui::PushFont(font_at(size));
  ImGui::PushStyleColor(ImGuiCol_Text, col4(colour));
  ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void draw_findings(const core::ScanReport& report, Region region) {
  ImGui::SetCursorScreenPos(ImVec2(region.left + 50, 192));
  ImGui::BeginChild("##findings", ImVec2(region.right - region.left - 100, region.bottom - 128 - 192), false);
  if (listed_findings(report) == 0) {
    ImGui::Dummy(ImVec2(0, 30));
    ImFont* font = font_at(20);
    const float width = font->CalcTextSizeA(20, FLT_MAX, 0, NOTHING_FOUND.data(), NOTHING_FOUND.data() + NOTHING_FOUND.size()).x;
    ImGui::SetCursorPosX(std::max(0.0f, (ImGui::GetContentRegionAvail().x - width) / 2));
    wrapped(NOTHING_FOUND, 20, colour::green);
  }
  for (const core::Finding& f : report.findings) {
    if (f.severity == core::Severity::info) continue;
    ImGui::PushFont(font_at(14));
    ImGui::TextColored(col4(severity_colour(f.severity)), "[%s]", std::string(severity_window_label(f.severity)).c_str());
    ImGui::PopFont();
    ImGui::SameLine();
    wrapped(f.title + std::string(core::session_suffix(f)), 17, colour::white);
    wrapped(f.detail, 14, {200, 200, 200});
    if (f.evidence) wrapped(*f.evidence, 12, {130, 130, 130});
    ImGui::Dummy(ImVec2(0, 8));
  }
  ImGui::EndChild();
}

void draw_results(ScannerApp& app, FrameIo& io, ImDrawList* draw, Region region, float cx) {
  const core::ScanReport& report = *app.report;
  const Verdict verdict = verdict_line(report.verdict);
  shadowed(draw, verdict.text, 34, ImVec2(cx, 128), verdict.colour, quarter(verdict.colour), Anchor::centre, 3);
  shadowed(draw, summary_line(report), 16, ImVec2(cx, 160), colour::grey, colour::dark);
  panel(draw, ImVec2(region.left + 40, 182), ImVec2(region.right - 40, region.bottom - 118));
  draw_findings(report, region);

  const ColouredText upload = upload_line(app);
  shadowed(draw, upload.text, 15, ImVec2(cx, region.bottom - 96), upload.colour, quarter(upload.colour));
  if (app.save_message) shadowed(draw, *app.save_message, 13, ImVec2(cx, region.bottom - 74), colour::grey, colour::dark);

  const float top = region.bottom - 56;
  if (block_button(draw, "##save", ImVec2(cx - 260, top), ImVec2(cx - 10, top + 40), SAVE_REPORT, true)) {
    const std::filesystem::path path = report::desktop_report_path(report, app.userprofile);
    const auto saved = run::save_report(path, report);
    app.save_message = saved ? fmt::format(SAVED, platform::path_to_utf8(path))
                             : fmt::format(NOT_SAVED, saved.error());
  }
  if (block_button(draw, "##close", ImVec2(cx + 10, top), ImVec2(cx + 260, top + 40), CLOSE_LABEL, !app.upload_pending))
    io.close = true;
}

}  // namespace

void draw_screen(ScannerApp& app, FrameIo& io, Region region) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float cx = (region.left + region.right) / 2;
  // One texel covers 3 x 3 points.
  draw->AddImage(app.background, ImVec2(region.left, 0), ImVec2(region.right, region.bottom), ImVec2(0, 0),
                 ImVec2((region.right - region.left) / 48, region.bottom / 48));
  fill(draw, ImVec2(region.left, 0), ImVec2(region.right, region.bottom), IM_COL32(0, 0, 0, 60));

  shadowed(draw, TITLE, 46, ImVec2(cx, 46), colour::alert, {63, 18, 16}, Anchor::centre, 4);
  shadowed(draw, SUBTITLE, 18, ImVec2(cx, 84), colour::grey, colour::dark);
  shadowed(draw, fmt::format(VERSION_TEXT, core::SCANNER_VERSION), 14,
           ImVec2(region.right - 10, region.bottom - 10), colour::dim, {15, 15, 15}, Anchor::bottom_right);

  // The screen as it was when the frame began: a button that starts the scan still
  // finishes drawing the Start screen.
  switch (app.screen) {
    case Screen::Start: draw_start(app, io, draw, region, cx); break;
    case Screen::Scanning: draw_scanning(app, draw, cx); break;
    case Screen::Results:
      if (app.report) draw_results(app, io, draw, region, cx);
      break;
  }
}

}  // namespace corvid::gui
